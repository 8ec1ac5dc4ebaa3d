// Wake patterns, protocol offloads and wake reasons: the capabilities a station net adapter declares,
// the OS's wake sources and offloads copied into the adapter's tables and installed in the firmware
// when wake is armed, their removal when it is disarmed, and the report of why the device woke.
#include "platform/wificx/wificxmain.h"

#include <cstring>

#include "Common/logevent.h"
#include "Common/wowlan.h"
#include "Common/wowlan_recv.h"
#include "kshim/netadapter_wake.h"
#include "kshim/wificx_wake.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kEventLogBitmapPattern = 0x400207D7;  // "Bitmap Pattern and Mask"
// These maxima are declared to the OS in QZCxSetOffloadCapabilities. One ARP, two NS and one rekey
// offload can ask for four slots, so raising a value here also calls for a look at
// WOW_OFFLOAD_SLOTS.
constexpr ULONG kArpOffloadMaximum = 1;
constexpr ULONG kNsOffloadMaximum = 2;

#pragma pack(push, 1)
// The event data is written as raw bytes, so the layout is part of the record's format. Packed, it
// is 1 + 4 + 16 + 4 + 128 = 153 bytes; with natural alignment three padding bytes would follow the
// first field and make it 156.
typedef struct _BITMAP_PATTERN_LOG {
    UCHAR InstalledPatterns;
    ULONG MaskSize;
    UCHAR Mask[WOW_PATTERN_MASK_MAX];
    ULONG PatternSize;
    UCHAR Pattern[WOW_PATTERN_MAX];
} BITMAP_PATTERN_LOG;
#pragma pack(pop)
static_assert(sizeof(BITMAP_PATTERN_LOG) == 153, "the bitmap-pattern event record is 153 bytes");

// 0xFF stands for "no port 0", so that the offload commands can be built without a null check at
// each caller.
UCHAR Port0BssIndex(PMP_ADAPTER adapter) { return adapter->PortList[0] != nullptr ? adapter->PortList[0]->BssIndex : 0xFF; }

// Stops at 0. A plain decrement of an unsigned byte would turn 0 into 255, and QZCxSetPowerState
// would take that for installed patterns or offloads.
void CountDown(UCHAR* count)
{
    if (*count != 0) {
        --*count;
    }
}

void LogBitmapPattern(PMP_ADAPTER adapter, const WOW_PATTERN_ENTRY& slot)
{
    // The record starts zeroed, so mask and pattern bytes beyond the real sizes are logged as 0.
    // The sizes must already be within the slot's arrays, which AddBitmapPattern checks before it
    // fills the slot.
    BITMAP_PATTERN_LOG record{};
    record.InstalledPatterns = adapter->Wake.WowPatternCount;
    record.MaskSize = slot.MaskSize;
    std::memcpy(record.Mask, slot.Mask, slot.MaskSize);
    record.PatternSize = slot.PatternSize;
    std::memcpy(record.Pattern, slot.Pattern, slot.PatternSize);
    (void)WriteSystemEventLog(adapter, kEventLogBitmapPattern, 0, &record, sizeof(record));
}

// ---- the wake sources ---------------------------------------------------------------------------------------
// Each returns TRUE when the source failed (a skipped source is not a failure).
BOOLEAN AddMagicPacket(PMP_ADAPTER adapter)
{
    WAKE_BLOCK& w = adapter->Wake;
    // A result of WOW_PATTERN_SLOTS or more means that no slot is free. The source is then skipped
    // and not counted as a failure, in the other pattern helpers too.
    const UCHAR slot = SearchFreePatternID(adapter);
    if (slot >= WOW_PATTERN_SLOTS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "magic packet: no free pattern slot");
        return FALSE;
    }
    // A second magic source is only remarked on; it still takes a slot of its own and raises the
    // counts again.
    if (w.MagicPacketCount != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "magic packet armed %u times already", static_cast<unsigned>(w.MagicPacketCount));
    }
    WOW_PATTERN_ENTRY& e = w.WowPatterns[slot];
    std::memset(&e, 0, sizeof(e));
    e.InUse = 1;
    e.Kind = WOW_PATTERN_KIND_MAGIC;
    // A magic source carries no pattern number that is read here, so the entry gets the fixed id
    // 1, as the disconnect entry does.
    e.OsPatternId = 1;
    // The slot, counts and feature bit are in place before the firmware is told, so the receive
    // path's check already sees the magic packet as armed when the first one can arrive. If the
    // firmware refuses, all of them are taken back below.
    ++w.WowPatternCount;
    WriteOnce(w.MagicPacketCount, w.MagicPacketCount + 1);  // the receive path's wake check reads it
    w.WakeFeatureBits |= WOW_FEATURE_MAGIC;
    if (WowMagicPktConfig(adapter, 1) == STATUS_SUCCESS) {
        return FALSE;
    }
    std::memset(&e, 0, sizeof(e));
    CountDown(&w.WowPatternCount);
    WriteOnce(w.MagicPacketCount, w.MagicPacketCount - 1);
    w.WakeFeatureBits &= ~WOW_FEATURE_MAGIC;
    return TRUE;
}

BOOLEAN AddMediaChange(PMP_ADAPTER adapter, NETWAKESOURCE source)
{
    NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS p;
    NET_WAKE_SOURCE_MEDIA_CHANGE_PARAMETERS_INIT(&p);
    NetWakeSourceGetMediaChangeParameters(source, &p);
    // Only the loss of the link can be armed, in line with the capabilities, which declare
    // MediaConnect as FALSE. A source that asks for anything else is skipped without counting as a
    // failure.
    if (!p.MediaDisconnect) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "media change without disconnect: nothing to arm");
        return FALSE;
    }
    WAKE_BLOCK& w = adapter->Wake;
    // The slot is looked for before the firmware is told, because disarming walks the slots: a
    // disconnect wake armed without one would not be switched off again.
    const UCHAR slot = SearchFreePatternID(adapter);
    if (slot >= WOW_PATTERN_SLOTS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "media disconnect: no free pattern slot");
        return FALSE;
    }
    // Here the firmware comes first and the slot is filled only after it agreed, so a refusal
    // leaves nothing to undo.
    if (WowDisconnectConfig(adapter, 1) != STATUS_SUCCESS) {
        return TRUE;
    }
    WOW_PATTERN_ENTRY& e = w.WowPatterns[slot];
    std::memset(&e, 0, sizeof(e));
    e.InUse = 1;
    e.Kind = WOW_PATTERN_KIND_DISCONNECT;
    e.OsPatternId = 1;
    ++w.WowPatternCount;
    w.WakeFeatureBits |= WOW_FEATURE_DISCONNECT;
    return FALSE;
}

BOOLEAN AddBitmapPattern(PMP_ADAPTER adapter, NETWAKESOURCE source)
{
    NET_WAKE_SOURCE_BITMAP_PARAMETERS p;
    NET_WAKE_SOURCE_BITMAP_PARAMETERS_INIT(&p);
    NetWakeSourceGetBitmapParameters(source, &p);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "bitmap pattern %u: %u pattern bytes, %u mask bytes",
             static_cast<unsigned>(p.Id), static_cast<unsigned>(p.PatternSize), static_cast<unsigned>(p.MaskSize));
    // The slot holds 128 pattern and 16 mask bytes (what the capability declared): a larger pattern
    // cannot be armed as asked.
    if (p.PatternSize > WOW_PATTERN_MAX || p.MaskSize > WOW_PATTERN_MASK_MAX || (p.PatternSize != 0 && p.Pattern == nullptr) ||
        (p.MaskSize != 0 && p.Mask == nullptr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "bitmap pattern %u refused: %u pattern and %u mask bytes",
                 static_cast<unsigned>(p.Id), static_cast<unsigned>(p.PatternSize), static_cast<unsigned>(p.MaskSize));
        // Counted as a failure, unlike a missing slot: the request itself cannot be met.
        return TRUE;
    }
    WAKE_BLOCK& w = adapter->Wake;
    const UCHAR slot = SearchFreePatternID(adapter);
    if (slot >= WOW_PATTERN_SLOTS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "bitmap pattern %u: no free pattern slot", static_cast<unsigned>(p.Id));
        return FALSE;
    }
    // The entry keeps its own copy of the pattern and mask, and the firmware command below is
    // built from that copy. Nothing depends on the OS's buffers once this function has returned.
    WOW_PATTERN_ENTRY& e = w.WowPatterns[slot];
    std::memset(&e, 0, sizeof(e));
    e.InUse = 1;
    e.Kind = WOW_PATTERN_KIND_BITMAP;
    // Two numbers identify a pattern: the OS's id, kept here, and the slot index, which the
    // firmware commands for installing and removing use. They need not be equal.
    e.OsPatternId = p.Id;
    // The sizes were checked against 128 and 16 above, so the narrowing casts lose nothing. A mask
    // holds one bit for each pattern byte: 128 pattern bytes need 128 / 8 = 16 mask bytes.
    e.PatternSize = static_cast<ULONG>(p.PatternSize);
    e.MaskSize = static_cast<ULONG>(p.MaskSize);
    if (p.PatternSize != 0) {
        std::memcpy(e.Pattern, p.Pattern, p.PatternSize);
    }
    if (p.MaskSize != 0) {
        std::memcpy(e.Mask, p.Mask, p.MaskSize);
    }
    w.WakeFeatureBits |= WOW_FEATURE_BITMAP;
    ++w.WowPatternCount;
    if (WowBitmapConfig(adapter, slot, e.Mask, e.MaskSize, e.Pattern, e.PatternSize) != STATUS_SUCCESS) {
        w.WakeFeatureBits &= ~WOW_FEATURE_BITMAP;
        CountDown(&w.WowPatternCount);
        std::memset(&e, 0, sizeof(e));
        return TRUE;
    }
    // Logged only after the firmware accepted the pattern, so the count in the record includes
    // this one.
    LogBitmapPattern(adapter, e);
    return FALSE;
}

// ---- the offloads -------------------------------------------------------------------------------------------
void CopyLinkLayer(const NET_ADAPTER_LINK_LAYER_ADDRESS& from, UCHAR (&to)[6])
{
    // At most six bytes are taken. A shorter address leaves the rest of the target as it was,
    // which is zero here because TakeOffloadSlot clears the entry. The array reference in the
    // signature is what makes sizeof give 6 and not the size of a pointer.
    const USHORT n = from.Length < sizeof(to) ? from.Length : static_cast<USHORT>(sizeof(to));
    std::memcpy(to, from.Address, n);
}

// Takes a free offload slot for `kind`; null when none is free (traced).
PWOW_OFFLOAD_ENTRY TakeOffloadSlot(PMP_ADAPTER adapter, ULONG kind, ULONG id)
{
    const UCHAR slot = SearchFreeProtocolID(adapter);
    if (slot >= WOW_OFFLOAD_SLOTS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "offload %u of kind %u: no free slot", static_cast<unsigned>(id),
                 static_cast<unsigned>(kind));
        return nullptr;
    }
    // The slot is marked in use at once, so the next search passes over it, but it is not yet
    // counted. A caller that gets a slot must go on to InstallOffload, which either counts it or
    // frees it again.
    WOW_OFFLOAD_ENTRY& e = adapter->Wake.WowOffloads[slot];
    std::memset(&e, 0, sizeof(e));
    e.InUse = 1;
    e.Kind = kind;
    e.OsOffloadId = id;
    return &e;
}

// Installs a filled slot: the flag and count first, undone with the slot when the firmware refuses.
template <typename Install>
BOOLEAN InstallOffload(PMP_ADAPTER adapter, PWOW_OFFLOAD_ENTRY e, ULONG bit, Install install)
{
    WAKE_BLOCK& w = adapter->Wake;
    w.OffloadProtocolBits |= bit;
    ++w.WowOffloadCount;
    // The callable runs exactly once and before this function returns, so the lambdas of the
    // callers may capture their locals by reference.
    if (install() == STATUS_SUCCESS) {
        return FALSE;
    }
    w.OffloadProtocolBits &= ~bit;
    CountDown(&w.WowOffloadCount);
    std::memset(e, 0, sizeof(*e));
    return TRUE;
}

BOOLEAN AddArp(PMP_ADAPTER adapter, NETPOWEROFFLOAD offload)
{
    NET_POWER_OFFLOAD_ARP_PARAMETERS p;
    NET_POWER_OFFLOAD_ARP_PARAMETERS_INIT(&p);
    NetPowerOffloadGetArpParameters(offload, &p);
    PWOW_OFFLOAD_ENTRY e = TakeOffloadSlot(adapter, WOW_OFFLOAD_KIND_ARP, p.Id);
    // No free slot means skipped, not failed; the trace was already written when the slot was
    // searched.
    if (e == nullptr) {
        return FALSE;
    }
    // The entry must be complete before InstallOffload is called, because the command takes its
    // addresses from the entry. Disarming reads the same two addresses from it again.
    std::memcpy(e->Arp.RemoteAddress, p.RemoteIPv4Address, 4);
    std::memcpy(e->Arp.HostAddress, p.HostIPv4Address, 4);
    CopyLinkLayer(p.LinkLayerAddress, e->Arp.MacAddress);
    return InstallOffload(adapter, e, WOW_OFFLOAD_BIT_ARP, [&] {
        return WowARPOffloadConfig(adapter, 1, Port0BssIndex(adapter), e->Arp.RemoteAddress, e->Arp.HostAddress);
    });
}

BOOLEAN AddNs(PMP_ADAPTER adapter, NETPOWEROFFLOAD offload)
{
    NET_POWER_OFFLOAD_NS_PARAMETERS p;
    NET_POWER_OFFLOAD_NS_PARAMETERS_INIT(&p);
    NetPowerOffloadGetNSParameters(offload, &p);
    PWOW_OFFLOAD_ENTRY e = TakeOffloadSlot(adapter, WOW_OFFLOAD_KIND_NS, p.Id);
    if (e == nullptr) {
        return FALSE;
    }
    std::memcpy(e->Ns.RemoteAddress, p.RemoteIPv6Address, 16);
    std::memcpy(e->Ns.SolicitedNodeAddress, p.SolicitedNodeIPv6Address, 16);
    // The whole array of target addresses is copied in one step, and the command is given a
    // pointer to its first row.
    std::memcpy(e->Ns.TargetAddress, p.TargetIPv6Addresses, sizeof(e->Ns.TargetAddress));
    CopyLinkLayer(p.LinkLayerAddress, e->Ns.MacAddress);
    return InstallOffload(adapter, e, WOW_OFFLOAD_BIT_NS, [&] {
        return WowNSOffloadConfig(adapter, 1, Port0BssIndex(adapter), e->Ns.RemoteAddress, e->Ns.SolicitedNodeAddress,
                                  e->Ns.MacAddress, e->Ns.TargetAddress[0]);
    });
}

BOOLEAN AddRekey(PMP_ADAPTER adapter, WIFIPOWEROFFLOAD offload)
{
    WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS p;
    WIFI_POWER_OFFLOAD_RSN_REKEY_PARAMETERS_INIT(&p);
    WifiPowerOffloadGetRsnRekeyParameters(offload, &p);
    // The slot and the key lengths are checked before a slot is taken, so an offload with too long
    // a key leaves none occupied. This check is also why the result of TakeOffloadSlot is used
    // without a null test below; nothing may claim a slot in between.
    if (SearchFreeProtocolID(adapter) >= WOW_OFFLOAD_SLOTS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "rekey offload %u: no free slot", static_cast<unsigned>(p.Id));
        return FALSE;
    }
    // The entry has room for WOW_REKEY_KEY_MAX bytes of each key. A longer one is skipped as a
    // whole, since a shortened key would be of no use for the handshake.
    if (p.KckLength > WOW_REKEY_KEY_MAX || p.KekLength > WOW_REKEY_KEY_MAX) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "rekey offload %u skipped: KCK %u, KEK %u bytes",
                 static_cast<unsigned>(p.Id), static_cast<unsigned>(p.KckLength), static_cast<unsigned>(p.KekLength));
        return FALSE;
    }
    PWOW_OFFLOAD_ENTRY e = TakeOffloadSlot(adapter, WOW_OFFLOAD_KIND_REKEY, p.Id);
    std::memcpy(e->Rekey.Kck, p.Kck, p.KckLength);
    std::memcpy(e->Rekey.Kek, p.Kek, p.KekLength);
    e->Rekey.ReplayCounter = p.ReplayCounter;
    // The entry stores the keys but not how long they are, so the lengths come from the OS's
    // parameters, which are still in scope while the command is built.
    return InstallOffload(adapter, e, WOW_OFFLOAD_BIT_REKEY, [&] {
        return WowSecuritySetting(adapter, adapter->PortList[0], e->Rekey.Kck, e->Rekey.Kek, e->Rekey.ReplayCounter,
                                  p.KckLength, p.KekLength);
    });
}

// The end of one slot's removal: a failure is only traced, the slot goes anyway.
void EndRemoval(PCSTR what, ULONG slot, ULONG kind, BOOLEAN known, NTSTATUS status, UCHAR* count)
{
    // An entry of unknown kind had no firmware command, so its status means nothing and the kind
    // is traced instead. The count goes down in all three cases, because the caller clears the
    // slot whatever happened.
    if (!known) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "%s slot %u of kind %u", what, static_cast<unsigned>(slot),
                 static_cast<unsigned>(kind));
    } else if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "%s slot %u not removed: 0x%08X", what, static_cast<unsigned>(slot),
                 static_cast<unsigned>(status));
    }
    CountDown(count);
}

void ClearWakeReport(PMP_ADAPTER adapter)
{
    // Run once a report has been dealt with, so that the next disarm does not report the same wake
    // again. The lock is the one the report is read under, which keeps a reader from seeing a
    // half-cleared record.
    WAKE_BLOCK& w = adapter->Wake;
    KIRQL irql;
    KeAcquireSpinLock(&w.ReportLock, &irql);
    std::memset(w.WakePacketCopy, 0, sizeof(w.WakePacketCopy));
    w.WakePacketCopyLength = 0;
    w.Report.Class = 0;
    w.Report.Code = 0;
    w.Report.PatternId = 0;
    KeReleaseSpinLock(&w.ReportLock, irql);
}

}  // namespace

// ================================================================================================
// capabilities
// ================================================================================================
NTSTATUS QZCxSetWakeUpCapabilities(PMP_ADAPTER adapter, NETADAPTER netAdapter)
{
    WIFI_ADAPTER_WAKE_CAPABILITIES wifi{};
    // The framework tells the version of each of these structures by its Size, so it has to be set
    // before the call; the braces leave every field not named here at zero.
    wifi.Size = sizeof(wifi);
    wifi.WakeOnApAssociationLost = TRUE;
    wifi.WakeOnGtkHandshakeError = TRUE;
    wifi.WakeOnFourWayHandshakeRequest = TRUE;
    wifi.WakeOnNloDiscovery = TRUE;
    WifiAdapterSetWakeCapabilities(netAdapter, &wifi);
    NET_ADAPTER_WAKE_MAGIC_PACKET_CAPABILITIES magic{};
    magic.Size = sizeof(magic);
    magic.MagicPacket = TRUE;
    NetAdapterWakeSetMagicPacketCapabilities(netAdapter, &magic);
    NET_ADAPTER_WAKE_BITMAP_CAPABILITIES bitmap{};
    bitmap.Size = sizeof(bitmap);
    bitmap.BitmapPattern = TRUE;
    // The OS is told the adapter's own limits, while AddBitmapPattern checks against the slot's
    // array sizes. The declared size must therefore not exceed WOW_PATTERN_MAX, or patterns the OS
    // was promised would be refused.
    bitmap.MaximumPatternCount = adapter->Wake.MaxPatternCount;
    bitmap.MaximumPatternSize = adapter->Wake.MaxPatternSize;
    NetAdapterWakeSetBitmapCapabilities(netAdapter, &bitmap);
    NET_ADAPTER_WAKE_MEDIA_CHANGE_CAPABILITIES media{};
    media.Size = sizeof(media);
    // Must agree with AddMediaChange, which arms the disconnect only.
    media.MediaConnect = FALSE;
    media.MediaDisconnect = TRUE;
    NetAdapterWakeSetMediaChangeCapabilities(netAdapter, &media);
    NET_ADAPTER_WAKE_EAPOL_PACKET_CAPABILITIES eapol{};
    eapol.Size = sizeof(eapol);
    // Declared as not supported, and the arming loop has no case for such a source either.
    eapol.EapolPacket = FALSE;
    NetAdapterWakeSetEapolPacketCapabilities(netAdapter, &eapol);
    return STATUS_SUCCESS;
}

NTSTATUS QZCxSetOffloadCapabilities(PMP_ADAPTER adapter, NETADAPTER netAdapter)
{
    UNREFERENCED_PARAMETER(adapter);
    NET_ADAPTER_POWER_OFFLOAD_ARP_CAPABILITIES arp{};
    arp.Size = sizeof(arp);
    // The count is a promise to the OS about how many offloads it may hand down; each of them
    // needs a free slot when wake is armed.
    arp.MaximumArpOffloadCount = kArpOffloadMaximum;
    NetAdapterPowerOffloadSetArpCapabilities(netAdapter, &arp);
    NET_ADAPTER_POWER_OFFLOAD_NS_CAPABILITIES ns{};
    ns.Size = sizeof(ns);
    ns.MaximumNSOffloadCount = kNsOffloadMaximum;
    NetAdapterPowerOffloadSetNSCapabilities(netAdapter, &ns);
    WIFI_ADAPTER_POWER_OFFLOAD_RSN_REKEY_CAPABILITIES rekey{};
    rekey.Size = sizeof(rekey);
    rekey.RsnRekeyOffload = TRUE;
    WifiAdapterPowerOffloadSetRsnRekeyCapabilities(netAdapter, &rekey);
    return STATUS_SUCCESS;
}

// ================================================================================================
// arming
// ================================================================================================
NTSTATUS QZCxAddWowWakeupPattern(WDFDEVICE device)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // The counterpart of the keeping step in QZCxRemoveWowWakeupPattern: the patterns remembered
    // from the last disarm, for a wake packet that arrives late, give way to the ones armed now.
    WoWLANForgetDisarmedPatterns(adapter);
    NET_WAKE_SOURCE_LIST list;
    NET_WAKE_SOURCE_LIST_INIT(&list);
    NetDeviceGetWakeSourceList(device, &list);
    // Only refused sources count. With a magic packet that installs, a bitmap pattern of 200 bytes
    // and a packet filter, the result is one failure and STATUS_UNSUCCESSFUL, and the magic packet
    // still stays armed.
    ULONG failures = 0;
    const SIZE_T count = NetWakeSourceListGetCount(&list);
    for (SIZE_T i = 0; i < count; ++i) {
        NETWAKESOURCE source = NetWakeSourceListGetElement(&list, i);
        switch (NetWakeSourceGetType(source)) {
        case NetWakeSourceTypeMagicPacket:
            failures += AddMagicPacket(adapter) ? 1 : 0;
            break;
        case NetWakeSourceTypeMediaChange:
            failures += AddMediaChange(adapter, source) ? 1 : 0;
            break;
        case NetWakeSourceTypeBitmapPattern:
            failures += AddBitmapPattern(adapter, source) ? 1 : 0;
            break;
        case NetWakeSourceTypePacketFilterMatch:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "packet-filter wake source ignored");
            break;
        default:
            break;
        }
    }
    const UCHAR zero[4] = {};
    (void)WowIpConfig(adapter, 1, 0, zero, zero, 0, 0);
    // The IPv4 filter goes with every arming and takes no slot. It is not part of WowPatternCount,
    // so it does not by itself make QZCxSetPowerState treat wake as armed.
    adapter->Wake.WakeFeatureBits |= WOW_FEATURE_IPV4_FILTER;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "%u wake patterns installed, %u failed",
             static_cast<unsigned>(adapter->Wake.WowPatternCount), static_cast<unsigned>(failures));
    return failures != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS QZCxAddWowOffloadProtocol(WDFDEVICE device)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    ULONG failures = 0;
    NET_POWER_OFFLOAD_LIST list;
    NET_POWER_OFFLOAD_LIST_INIT(&list);
    NetDeviceGetPowerOffloadList(device, &list);
    const SIZE_T count = NetPowerOffloadListGetCount(&list);
    for (SIZE_T i = 0; i < count; ++i) {
        NETPOWEROFFLOAD offload = NetPowerOffloadListGetElement(&list, i);
        // ARP and NS offloads come from this list and the rekey offload from the Wi-Fi list
        // further down. All of them share one set of slots and one count, so the earlier ones are
        // served first when slots run short.
        switch (NetPowerOffloadGetType(offload)) {
        case NetPowerOffloadTypeArp:
            failures += AddArp(adapter, offload) ? 1 : 0;
            break;
        case NetPowerOffloadTypeNS:
            failures += AddNs(adapter, offload) ? 1 : 0;
            break;
        default:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "power offload of another type ignored");
            break;
        }
    }
    WIFI_POWER_OFFLOAD_LIST wifiList;
    WIFI_POWER_OFFLOAD_LIST_INIT(&wifiList);
    WifiDeviceGetPowerOffloadList(device, &wifiList);
    const SIZE_T wifiCount = WifiPowerOffloadListGetCount(&wifiList);
    for (SIZE_T i = 0; i < wifiCount; ++i) {
        WIFIPOWEROFFLOAD offload = WifiPowerOffloadListGetElement(&wifiList, i);
        if (WifiPowerOffloadGetType(offload) == WifiPowerOffloadTypeRsnRekey) {
            failures += AddRekey(adapter, offload) ? 1 : 0;
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "Wi-Fi power offload of another type ignored");
        }
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "%u offloads installed, %u failed",
             static_cast<unsigned>(adapter->Wake.WowOffloadCount), static_cast<unsigned>(failures));
    // As with the patterns, the offloads that did install stay in place when another one failed.
    return failures != 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

// ================================================================================================
// disarming
// ================================================================================================
VOID QZCxRemoveWowWakeupPattern(PMP_ADAPTER adapter)
{
    WAKE_BLOCK& w = adapter->Wake;
    // Has to come before the loop, which clears the slots the patterns are kept from.
    WoWLANKeepDisarmedPatterns(adapter);  // the wake packet is served after this disarm
    for (UCHAR slot = 0; slot < WOW_PATTERN_SLOTS; ++slot) {
        WOW_PATTERN_ENTRY& e = w.WowPatterns[slot];
        if (e.InUse == 0) {
            continue;
        }
        NTSTATUS status = STATUS_SUCCESS;
        BOOLEAN known = TRUE;
        switch (e.Kind) {
        case WOW_PATTERN_KIND_BITMAP:
            status = WowRemoveBitmap(adapter, slot);
            w.WakeFeatureBits &= ~WOW_FEATURE_BITMAP;
            break;
        case WOW_PATTERN_KIND_MAGIC:
            status = WowMagicPktConfig(adapter, 0);
            w.WakeFeatureBits &= ~WOW_FEATURE_MAGIC;
            // Set straight to 0 rather than counted down, so the receive path's check stops at the
            // first magic slot even when several were armed.
            WriteOnce(w.MagicPacketCount, 0);
            break;
        case WOW_PATTERN_KIND_DISCONNECT:
            status = WowDisconnectConfig(adapter, 0);
            w.WakeFeatureBits &= ~WOW_FEATURE_DISCONNECT;
            break;
        default:
            // There is no command to send for such an entry. It is still freed below, so that it
            // cannot occupy a slot for good.
            known = FALSE;
            break;
        }
        // Must run before the slot is cleared, as it still reads the entry's kind.
        EndRemoval("pattern", slot, e.Kind, known, status, &w.WowPatternCount);
        std::memset(&e, 0, sizeof(e));
    }
    // The filter has no slot, so the loop does not reach it and it is switched off separately,
    // even when no pattern was installed.
    const UCHAR zero[4] = {};
    (void)WowIpConfig(adapter, 0, 0, zero, zero, 0, 0);
    w.WakeFeatureBits &= ~WOW_FEATURE_IPV4_FILTER;
}

VOID QZCxRemoveWowOffloadProtocol(PMP_ADAPTER adapter)
{
    WAKE_BLOCK& w = adapter->Wake;
    // The removal command takes the same target argument as the installing one; 32 zero bytes are
    // room for two IPv6 addresses of 16 bytes.
    const UCHAR noTargets[32] = {};
    for (ULONG slot = 0; slot < WOW_OFFLOAD_SLOTS; ++slot) {
        WOW_OFFLOAD_ENTRY& e = w.WowOffloads[slot];
        if (e.InUse == 0) {
            continue;
        }
        NTSTATUS status = STATUS_SUCCESS;
        BOOLEAN known = TRUE;
        switch (e.Kind) {
        case WOW_OFFLOAD_KIND_ARP:
            // The command names the offload by the addresses it was installed with, so it has to
            // be sent before the entry is cleared.
            status = WowARPOffloadConfig(adapter, 0, Port0BssIndex(adapter), e.Arp.RemoteAddress, e.Arp.HostAddress);
            w.OffloadProtocolBits &= ~WOW_OFFLOAD_BIT_ARP;
            break;
        case WOW_OFFLOAD_KIND_NS:
            status = WowNSOffloadConfig(adapter, 0, Port0BssIndex(adapter), e.Ns.RemoteAddress, e.Ns.SolicitedNodeAddress,
                                        e.Ns.MacAddress, noTargets);
            w.OffloadProtocolBits &= ~WOW_OFFLOAD_BIT_NS;
            break;
        case WOW_OFFLOAD_KIND_REKEY:
            // No command is sent for the rekey offload: its flag goes here, and clearing the entry
            // below also wipes the stored KCK and KEK.
            w.OffloadProtocolBits &= ~WOW_OFFLOAD_BIT_REKEY;
            break;
        default:
            known = FALSE;
            break;
        }
        EndRemoval("offload", slot, e.Kind, known, status, &w.WowOffloadCount);
        std::memset(&e, 0, sizeof(e));
    }
}

// ================================================================================================
// the wake reason
// ================================================================================================
VOID QZCxIndicateWowWakeReasonToNetAdapterCx(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Returning here leaves the report in place, since nothing could be told to the OS.
    if (adapter == nullptr || port == nullptr || port->NetAdapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "wake reason: no net adapter of port 0");
        return;
    }
    WAKE_BLOCK& w = adapter->Wake;
    NETADAPTER netAdapter = port->NetAdapter;
    // The report as the receive path left it, taken whole (a wake packet may be in its hands now).
    KIRQL irql;
    // The lock covers only the copy, so that class, code, pattern id and length belong to the same
    // wake. The calls into the framework are made after its release, at the caller's own interrupt
    // level.
    KeAcquireSpinLock(&w.ReportLock, &irql);
    const WAKE_REPORT_RECORD report = w.Report;
    const ULONG copyLength = w.WakePacketCopyLength;
    KeReleaseSpinLock(&w.ReportLock, irql);
    // Classes 1 and 2 are wakes by a packet, reported together with its bytes; for the other
    // classes the code alone decides what is reported.
    if (report.Class == 1 || report.Class == 2) {
        // A length beyond the buffer is treated like 0. Both lead to STATUS_INVALID_PARAMETER
        // below, and the wake is traced without a packet report.
        const ULONG length = copyLength <= sizeof(w.WakePacketCopy) ? copyLength : 0;
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
        attributes.ParentObject = adapter->Device;
        WDFMEMORY memory = nullptr;
        // The memory object wraps the adapter's buffer without copying it, so the bytes must stay
        // in place until the report has been made. That is why the buffer is cleared only at the
        // end of this function.
        NTSTATUS status = length != 0 ? WdfMemoryCreatePreallocated(&attributes, w.WakePacketCopy, length, &memory)
                                      : STATUS_INVALID_PARAMETER;
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "wake packet of %u bytes not wrapped: 0x%08X",
                     static_cast<unsigned>(copyLength), static_cast<unsigned>(status));
        } else {
            NET_ADAPTER_WAKE_REASON_PACKET reason;
            NET_ADAPTER_WAKE_REASON_PACKET_INIT(&reason);
            reason.PatternId = report.PatternId;
            reason.OriginalPacketSize = length;
            reason.WakePacket = memory;
            NetAdapterReportWakeReasonPacket(netAdapter, &reason);
            // Deletes the wrapper only: the framework does not free a preallocated buffer, which
            // stays part of the adapter block. Without this, each packet wake would leave one more
            // object under the device until the device goes.
            WdfObjectDelete(memory);
        }
    } else {
        switch (report.Code) {
        case kWakeReasonNloDiscovery:
            WifiAdapterReportWakeReason(netAdapter, WifiAdapterWakeReasonTypeNloDiscovery);
            break;
        case kWakeReasonApAssociationLost:
            WifiAdapterReportWakeReason(netAdapter, WifiAdapterWakeReasonTypeApAssociationLost);
            break;
        case kWakeReasonGtkHandshakeError:
            WifiAdapterReportWakeReason(netAdapter, WifiAdapterWakeReasonTypeGtkHandshakeError);
            break;
        case kWakeReasonMediaDisconnect:
            NetAdapterReportWakeReasonMediaChange(netAdapter, MediaConnectStateDisconnected);
            break;
        default:
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "wake reason 0x%X not reported", static_cast<unsigned>(report.Code));
            // Leaves without clearing, so a record whose code has no counterpart at the OS stays
            // as the receive path wrote it.
            return;
        }
    }
    // Reached after a report was made and also when the packet could not be wrapped; in that case
    // the wake is not tried again at the next disarm.
    ClearWakeReport(adapter);
}
