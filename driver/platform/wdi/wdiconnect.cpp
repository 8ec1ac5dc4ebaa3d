// The OS's connect, roam, disconnect and dot11 reset tasks, their abort handlers, and the setters of
// the connection settings they share.
#include "platform/wdi/wdiconnect.h"

#include <cstring>

#include "Common/ap/apmlme.h"
#include "Common/ap/apwpa.h"
#include "Common/byteorder.h"
#include "Common/common.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/fwsettings.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wditask.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// WdiSetAuthenticationAlgorithm swaps this code for the RSNA pre-shared-key one before it stores
// anything, on access-point and station ports alike, so later comparisons need to know only the
// standard code.
constexpr ULONG kAuthIhvRsnaPsk = 0x80000009u;
// The station unicast setter and a one-entry multicast list turn this code into
// DOT11_CIPHER_ALGO_CCMP. A soft access point's port keeps it as given, and so does the raw list
// in cfg.MulticastCiphers, so readers of those must accept both codes.
constexpr ULONG kCipherIhvCcmp = 0x80000008u;
constexpr UCHAR kRoamRefusedCode = 0x74;
constexpr ULONG kDisassocReasonRoam = 2;
constexpr ULONG kDisassocCodeRoam = 0x6B;
constexpr USHORT kOwnPeerRole = 1;
constexpr ULONG kDeferredWaitPolls = 80000;  // 800 ms in 10-microsecond waits
// The connect task takes both protection bits from this registry word. The roam task consults only
// the required bit.
constexpr ULONG kMfpCapableBit = 0x2;     // "Hlk_feature_optional" bits
constexpr ULONG kMfpRequiredBit = 0x40;
constexpr ULONG kCertRegOwe = 0x2;        // "CertReg" bit 1
constexpr UCHAR kNativeDisassocPeerType = 0x80;
constexpr UCHAR kNativeDisassocPeerRevision = 1;
// One type byte, one revision byte and two size bytes, then six address bytes and two reason
// bytes: 1 + 1 + 2 + 6 + 2 = 12. NdisWdiSetOidDot11DisassociatePeerRequest writes these offsets by
// hand, so a change of layout has to be made in both places.
constexpr USHORT kNativeDisassocPeerSize = 12;


bool IsZero(const UCHAR* a, ULONG n)
{
    // A length of 0 counts as all zero. The callers use the test for "no address given" (six
    // bytes) and "no PMK-R0 name given" (sixteen bytes).
    for (ULONG i = 0; i < n; ++i) {
        if (a[i] != 0) {
            return false;
        }
    }
    return true;
}

// From DISPATCH_LEVEL upwards a thread must not block, so the disconnect and reset paths ask this
// first and hand their work to an internal command instead of doing it in place.
bool AtDispatch() { return KeGetCurrentIrql() >= DISPATCH_LEVEL; }

// The station and Wi-Fi Direct ports the station setters serve: subtype 0 or 1, or types 3 to 5.
bool StationLike(PMP_PORT port)
{
    // The range test relies on the Wi-Fi Direct types having consecutive values from WFD_DEVICE to
    // WFD_CLIENT. A new type numbered between them would be served here as well.
    return port->OpMode == PORT_OP_MODE_STATION || port->OpMode == PORT_OP_MODE_CLIENT ||
           (port->PortType >= WFD_DEVICE && port->PortType <= WFD_CLIENT);
}

// The setters ask this before StationLike, so a soft access point's port takes the access-point
// branch whatever its OpMode says.
bool SoftAp(PMP_PORT port) { return port->PortType == HELPER || port->PortType == EXTAP; }

void FreeOwned(PUCHAR* buffer, ULONG* length)
{
    // The length has to be the size that was allocated, because the platform's free takes it.
    // Pointer and length are cleared together through their addresses, so a second call on the
    // same pair does nothing.
    if (*buffer != nullptr) {
        PlatformFreeMemory(*buffer, *length);
    }
    *buffer = nullptr;
    *length = 0;
}

// A copy of `length` bytes (pool tag "ZV51"); length 0 and no buffer when it cannot be allocated.
void CopyOwned(PMP_ADAPTER adapter, PUCHAR* buffer, ULONG* length, const UCHAR* bytes, ULONG size)
{
    // The old block goes first, so a failed allocation leaves the setting empty and never holding
    // the previous connection's bytes. For the same reason `bytes` must not point into the block
    // being replaced.
    FreeOwned(buffer, length);
    if (size == 0 || bytes == nullptr) {
        // An empty source therefore clears the setting.
        return;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV51) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "connection settings: no copy of %u element bytes", static_cast<unsigned>(size));
        return;
    }
    std::memcpy(block, bytes, size);
    *buffer = static_cast<PUCHAR>(block);
    *length = size;
}

void FreeFtSlot(PORT_FT_CANDIDATE& slot)
{
    // Both blocks are released before the slot is zeroed. The other way round, the zeroing would
    // erase the only pointers to them and leak the memory.
    FreeOwned(&slot.Mde, &slot.MdeLength);
    FreeOwned(&slot.Fte, &slot.FteLength);
    std::memset(&slot, 0, sizeof(slot));
}

// The PHY mode a host-FIPS connection runs with.
UCHAR FipsPhyMode(UCHAR mode)
{
    // The result is right only for the mode from before the lowering. PHY_11GN_MIXED gives
    // PHY_11G, but passing that PHY_11G in again would fall to the default and give
    // PHY_11ABG_MIXED. This is why WdiTaskConnect passes cfg.SavedPhyMode and not the current
    // mode.
    switch (mode) {
    case PHY_11GN_MIXED: return PHY_11G;
    case PHY_11BGN_MIXED: return PHY_11BG_MIXED;
    case PHY_11AN_MIXED:
    case PHY_11VHT5G_ONLY: return PHY_11A;
    default: return PHY_11ABG_MIXED;
    }
}

// The PHY mode without HT for WEP and TKIP.
UCHAR NonHtPhyMode(UCHAR mode)
{
    // The only caller, the unicast cipher setter, passes modes from PHY_11ABGN_MIXED upwards, so a
    // mode that is already without HT is not mapped a second time. HT and later modes with no case
    // of their own get PHY_11BG_MIXED.
    switch (mode) {
    case PHY_11ABGN_MIXED:
    case PHY_11AGN_MIXED:
    case PHY_11VHT:
    case PHY_11He:
    case PHY_11BE: return PHY_11ABG_MIXED;
    case PHY_11N:
    case PHY_11GN_MIXED: return PHY_11G;
    case PHY_11AN_MIXED: return PHY_11A;
    default: return PHY_11BG_MIXED;
    }
}

// The extra association-request elements hold a WPS vendor element (00:50:F2 type 4).
bool ExtraIesHoldWps(const PORT_CONNECT_CONFIG& cfg)
{
    // Walks the elements as an identifier byte, a length byte and that many payload bytes. For the
    // six bytes DD 04 00 50 F2 04 the length is 4, 2 + 4 fits the 6 bytes left, and the four
    // payload bytes match the WPS type.
    const UCHAR* p = cfg.ExtraAssocIes;
    ULONG left = p != nullptr ? cfg.ExtraAssocIesLength : 0;
    while (left >= 2) {
        const ULONG length = p[1];
        // An element that claims more bytes than are left ends the walk. Without this test the
        // comparison could read past the block, and the unsigned `left` would wrap round to a huge
        // value in the subtraction below.
        if (2u + length > left) {
            break;
        }
        if (p[0] == 0xDD && length >= 4 && std::memcmp(p + 2, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS)) == 0) {
            return true;
        }
        p += 2 + length;
        left -= 2 + length;
    }
    return false;
}

// Restarts the port's 100 ms MLME job and 1000 ms transmit-hang check.
void RestartPeriodicTimers(PMP_PORT port)
{
    // A timer that was never initialised must not be started, so each one is tested on its own.
    // Connect and roam both call this just before they hand over to MlmeConnectRequest.
    if (port->MlmePeriodicTimer.Initialized) {
        (void)PlatformSetTimer(port, &port->MlmePeriodicTimer, 100);
    }
    if (port->TxHangTimer.Initialized) {
        (void)PlatformSetTimer(port, &port->TxHangTimer, 1000);
    }
}

// The first SSID of the list as a record (an empty one when longer than 32 bytes), to the port.
void ApplySsid(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    // A request without an SSID list keeps the SSID the port already has. A list whose first SSID
    // has length 0 is different: it goes on as an empty record and clears the stored SSID.
    if (p.SsidList.ElementCount == 0 || p.SsidList.pElements == nullptr) {
        return;
    }
    const WDI_BYTE_ARRAY& first = p.SsidList.pElements[0];
    PORT_SSID_RECORD record{};
    // The length is tested before the copy because the record's slot holds 32 bytes. An SSID of 33
    // bytes leaves the zeroed record with length 0 and is not cut short, since a shortened name
    // would be a different network.
    if (first.ElementCount <= PORT_CONNECT_SSID_MAX) {
        record.SsidLength = first.ElementCount;
        if (first.ElementCount != 0) {
            std::memcpy(record.Ssid, first.pElements, first.ElementCount);
        }
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "connect: SSID of %u bytes taken as empty",
                 static_cast<unsigned>(first.ElementCount));
    }
    WdiSetDesiredSsidList(adapter, port, &record);
}

void ApplyAlgorithms(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    // Only the first algorithm of the OS's list counts, and a missing list leaves the port's
    // algorithm alone.
    if (p.AuthAlgorithms.ElementCount != 0 && p.AuthAlgorithms.pElements != nullptr) {
        WdiSetAuthenticationAlgorithm(adapter, port, p.AuthAlgorithms.pElements[0]);
    }
}

void ApplyCiphers(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    if (p.UnicastCiphers.ElementCount != 0 && p.UnicastCiphers.pElements != nullptr) {
        WdiSettUnicastCipherAlgorithm(adapter, port, p.UnicastCiphers.pElements[0]);
    }
    // The whole list goes to the setter, unlike the unicast ciphers, because one value and several
    // values mean different things there.
    if (p.MulticastCiphers.ElementCount != 0 && p.MulticastCiphers.pElements != nullptr) {
        WdiSetMulticastCipherAlgorithm(adapter, port, p.MulticastCiphers.ElementCount, p.MulticastCiphers.pElements);
    }
}

void ApplyExtraIes(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    // Absent or empty elements keep those stored earlier. The connect task calls this ahead of
    // ApplyCiphers, because the unicast cipher setter searches the stored elements for WPS.
    if ((p.Presence & WDI_CONNECT_PRESENT_EXTRA_IES) == 0 || p.ExtraAssociationRequestIes.ElementCount == 0) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    CopyOwned(adapter, &cfg.ExtraAssocIes, &cfg.ExtraAssocIesLength, p.ExtraAssociationRequestIes.pElements,
              p.ExtraAssociationRequestIes.ElementCount);
    // Remembers which access point the elements came with: the first BSS entry, or all zeros when
    // the request names none.
    std::memset(cfg.ExtraAssocIesBssid, 0, sizeof(cfg.ExtraAssocIesBssid));
    if (p.BssEntries.ElementCount != 0 && p.BssEntries.pElements != nullptr) {
        std::memcpy(cfg.ExtraAssocIesBssid, p.BssEntries.pElements[0].Bssid, 6);
    }
}

void ApplyPhyType(PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    if ((p.Presence & WDI_CONNECT_PRESENT_PHY_TYPES) != 0 && p.PhyTypes.ElementCount != 0 && p.PhyTypes.pElements != nullptr) {
        port->ConnectConfig.PhyType = p.PhyTypes.pElements[0];
    }
}

void ApplyDisallowed(PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    if ((p.Presence & WDI_CONNECT_PRESENT_DISALLOWED) == 0 || p.DisallowedBssids.pElements == nullptr) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // A longer list from the OS keeps its first PORT_CONNECT_DISALLOWED addresses, so the copies
    // stay inside the array.
    const ULONG count = p.DisallowedBssids.ElementCount < PORT_CONNECT_DISALLOWED ? p.DisallowedBssids.ElementCount
                                                                                   : PORT_CONNECT_DISALLOWED;
    for (ULONG i = 0; i < count; ++i) {
        std::memcpy(cfg.DisallowedBssids[i], p.DisallowedBssids.pElements[i].Address, 6);
        cfg.DisallowedCounter++;
    }
}

// The candidate list from the first eight BSS entries; `requirePmkid` asks for one entry with a PMKID.
void ApplyCandidates(PMP_PORT port, const WDI_CONNECT_PARAMETERS& p, bool requirePmkid)
{
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const ULONG entries = p.BssEntries.pElements != nullptr ? p.BssEntries.ElementCount : 0;
    const ULONG count = entries < PORT_CONNECT_CANDIDATES ? entries : PORT_CONNECT_CANDIDATES;
    // The first entry decides for the whole list: a zero or broadcast address there means "any
    // network", even if real addresses follow. `count` is tested first because it is 0 for a null
    // list, which keeps the later terms from reading through the null pointer.
    bool take = count != 0 && !IsZero(p.BssEntries.pElements[0].Bssid, 6) &&
                std::memcmp(p.BssEntries.pElements[0].Bssid, DOT11_BROADCAST_ADDRESS, 6) != 0;
    // The connect task sets this flag, so a connect whose entries carry no PMKID is treated as
    // "any BSSID" even when they name access points. The roam task passes false and takes the
    // addresses as they are.
    if (take && requirePmkid) {
        bool pmkid = false;
        for (ULONG i = 0; i < count && !pmkid; ++i) {
            const WDI_CONNECT_BSS_ENTRY& e = p.BssEntries.pElements[i];
            pmkid = !IsZero(e.Bssid, 6) && (e.Presence & WDI_CONNECT_BSS_PRESENT_PMKID) != 0;
        }
        take = pmkid;
    }
    if (!take) {
        // CandidateBssids and CandidateCount keep their earlier contents on this path. They mean
        // something only while AnyBssid is 0, so readers check that first, as ApplyPmkidCache
        // does.
        cfg.AnyBssid = 1;
        return;
    }
    // Clearing all slots first keeps addresses of a longer earlier list from remaining behind a
    // shorter new one.
    std::memset(cfg.CandidateBssids, 0, sizeof(cfg.CandidateBssids));
    for (ULONG i = 0; i < count; ++i) {
        std::memcpy(cfg.CandidateBssids[i], p.BssEntries.pElements[i].Bssid, 6);
    }
    cfg.CandidateCount = count;
    cfg.AnyBssid = 0;
}

// The PMKID cache from the first eight BSS entries; with `certRule` an entry without a PMKID moves
// the store position back to the recorded count.
void ApplyPmkidCache(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p, bool certRule)
{
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const ULONG entries = p.BssEntries.pElements != nullptr ? p.BssEntries.ElementCount : 0;
    const ULONG walk = entries < PMKID_CACHE_ENTRIES ? entries : PMKID_CACHE_ENTRIES;
    // `position` is both the next slot to fill and, at the end, the new entry count. With three
    // cached entries and a request that carries no PMKID, it ends at 0 and the cache counts as
    // empty. With `certRule` the first such entry sets it to 3 and the cached entries stay.
    ULONG position = 0;
    for (ULONG i = 0; i < walk; ++i) {
        const WDI_CONNECT_BSS_ENTRY& e = p.BssEntries.pElements[i];
        if (!IsZero(e.Bssid, 6) && (e.Presence & WDI_CONNECT_BSS_PRESENT_PMKID) != 0) {
            // The old cache is wiped when the first usable PMKID arrives and not before the loop.
            // This lets `certRule` still find the old count when the list begins with entries that
            // have no PMKID.
            if (position == 0) {
                sta.PmkidCount = 0;
                std::memset(sta.PmkidCache, 0, sizeof(sta.PmkidCache));
            }
            // The position never passes the cache (it counts stored entries, at most eight).
            if (position < PMKID_CACHE_ENTRIES) {
                std::memcpy(sta.PmkidCache[position].Bssid, e.Bssid, 6);
                std::memcpy(sta.PmkidCache[position].Pmkid, e.Pmkid, PMKID_LENGTH);
                position++;
            }
        } else if (certRule) {
            position = sta.PmkidCount < PMKID_CACHE_ENTRIES ? sta.PmkidCount : PMKID_CACHE_ENTRIES;
        }
    }
    sta.PmkidCount = position;
    // Without a list of particular access points there is nothing to filter by, so the cache keeps
    // all the entries just stored.
    if (cfg.AnyBssid != 0 || cfg.CandidateCount == 0) {
        return;
    }
    ULONG i = 0;
    while (i < sta.PmkidCount) {
        bool candidate = false;
        for (ULONG c = 0; c < cfg.CandidateCount && c < PORT_CONNECT_CANDIDATES && !candidate; ++c) {
            candidate = std::memcmp(cfg.CandidateBssids[c], sta.PmkidCache[i].Bssid, 6) == 0;
        }
        if (!candidate) {
            // The last entry takes the place of the one removed, and the index stays put so that
            // the moved entry is checked too. With three entries and no match at 0, entry 2 moves
            // to 0, the count drops to 2 and index 0 is examined again. The order of entries is
            // not kept.
            sta.PmkidCache[i] = sta.PmkidCache[sta.PmkidCount - 1];
            std::memset(&sta.PmkidCache[sta.PmkidCount - 1], 0, sizeof(PMKID_CACHE_ENTRY));
            sta.PmkidCount--;
            continue;
        }
        // A cached PMKID for a candidate replaces the value 1 that WdiSetAuthenticationAlgorithm
        // stored for SAE. The algorithm therefore has to be applied before the cache, or its 1
        // would overwrite this value.
        if (port->Cfg.AuthAlgorithm == WDI_AUTH_ALGO_WPA3_SAE) {
            cfg.SaeWord = 0x100;
        }
        ++i;
    }
}

void ClearFtSlots(PMP_PORT port, bool bothFurtherBuffers)
{
    // Releases what the previous attempt left behind before new slots are filled. The connect task
    // frees only the first of the port's further FT element buffers, while the roam task and
    // WdiConnectFreePortBuffers free them all.
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    for (PORT_FT_CANDIDATE& slot : cfg.FtCandidates) {
        FreeFtSlot(slot);
    }
    cfg.FtCandidateCount = 0;
    const ULONG buffers = bothFurtherBuffers ? PORT_FT_ELEMENT_BUFFERS : 1;
    for (ULONG i = 0; i < buffers; ++i) {
        FreeOwned(&port->Ind.FtElements[i], &port->Ind.FtElementLengths[i]);
    }
}

// One FT slot from a mobility domain element of exactly five bytes.
void FillFtMde(PMP_ADAPTER adapter, PORT_FT_CANDIDATE& slot, const UCHAR* bssid, const WDI_BYTE_ARRAY& mde)
{
    // The address is stored before the element is checked, so a slot can name an access point and
    // have no mobility domain.
    std::memcpy(slot.Bssid, bssid, 6);
    if (mde.ElementCount != 5 || mde.pElements == nullptr) {
        return;
    }
    // Skips the identifier and length bytes: offsets 2 and 3 hold the mobility domain identifier
    // and offset 4 the capability byte.
    std::memcpy(slot.MdIdAndCapability, mde.pElements + 2, 3);
    CopyOwned(adapter, &slot.Mde, &slot.MdeLength, mde.pElements, 5);
}

// The connect task's FT slots: entries whose initial-association parameters carry a 5-byte MDE.
void ApplyFtConnect(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    ClearFtSlots(port, false);
    const ULONG entries = p.BssEntries.pElements != nullptr ? p.BssEntries.ElementCount : 0;
    // The old slots are already gone at this point, so a request without entries, or with fast
    // transition switched off in the registry, leaves the port with no FT candidates.
    if (entries == 0 || adapter->RegistryBlock.FastTransition != 1) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const ULONG walk = entries < PORT_CONNECT_FT_SLOTS ? entries : PORT_CONNECT_FT_SLOTS;
    for (ULONG i = 0; i < walk; ++i) {
        const WDI_CONNECT_BSS_ENTRY& e = p.BssEntries.pElements[i];
        if ((e.Presence & WDI_CONNECT_BSS_PRESENT_FT_INITIAL) == 0 || (e.FtInitial.Presence & WDI_FT_PRESENT_MDE) == 0 ||
            e.FtInitial.Mde.ElementCount != 5) {
            continue;
        }
        // The count is also the index of the next free slot, so skipped entries leave no gaps: if
        // entries 0 and 2 qualify, they fill slots 0 and 1. The index stays in range because the
        // walk is limited to the number of slots.
        FillFtMde(adapter, cfg.FtCandidates[cfg.FtCandidateCount], e.Bssid, e.FtInitial.Mde);
        cfg.FtCandidateCount++;
    }
}

// The roam task's FT slots: entries that carry reassociation parameters.
void ApplyFtRoam(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    ClearFtSlots(port, true);
    const ULONG entries = p.BssEntries.pElements != nullptr ? p.BssEntries.ElementCount : 0;
    if (entries == 0 || adapter->RegistryBlock.FastTransition != 1) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const ULONG walk = entries < PORT_CONNECT_FT_SLOTS ? entries : PORT_CONNECT_FT_SLOTS;
    for (ULONG i = 0; i < walk; ++i) {
        const WDI_CONNECT_BSS_ENTRY& e = p.BssEntries.pElements[i];
        if ((e.Presence & WDI_CONNECT_BSS_PRESENT_FT_REASSOC) == 0) {
            continue;
        }
        // An entry takes a slot as soon as it has reassociation parameters, even if some of them
        // are absent. ClearFtSlots zeroed the slot, so each absent part reads as empty.
        PORT_FT_CANDIDATE& slot = cfg.FtCandidates[cfg.FtCandidateCount];
        std::memcpy(slot.Bssid, e.Bssid, 6);
        if ((e.FtReassoc.Presence & WDI_FT_PRESENT_MDE) != 0) {
            FillFtMde(adapter, slot, e.Bssid, e.FtReassoc.Mde);
        }
        if ((e.FtReassoc.Presence & WDI_FT_PRESENT_FTE) != 0) {
            CopyOwned(adapter, &slot.Fte, &slot.FteLength, e.FtReassoc.Fte.pElements, e.FtReassoc.Fte.ElementCount);
        }
        if ((e.FtReassoc.Presence & WDI_FT_PRESENT_PMKR0_NAME) != 0 && !IsZero(e.FtReassoc.PmkR0Name, 16)) {
            std::memcpy(slot.PmkR0Name, e.FtReassoc.PmkR0Name, 16);
        }
        cfg.FtCandidateCount++;
    }
}

// Hotspot 2.0 data of the connect task.
void ApplyHotspot(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    if ((p.Presence & WDI_CONNECT_PRESENT_HESSID_INFO) == 0 || adapter->RegistryBlock.Hotspot20Enable == 0) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    cfg.AccessNetworkType = p.HessidInfo.AccessNetworkType;
    const WDI_BYTE_ARRAY& element = p.HessidInfo.HotspotIndicationElement;
    if (element.ElementCount != 0 && element.pElements != nullptr) {
        // WdiSetHS20IE copies the given length without a check of its own, so the limit has to be
        // enforced here, before the length is narrowed to a byte.
        if (element.ElementCount <= PORT_CONNECT_HS20_IE_MAX) {
            WdiSetHS20IE(port, element.pElements, static_cast<UCHAR>(element.ElementCount));
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "Hotspot 2.0 element of %u bytes not taken",
                     static_cast<unsigned>(element.ElementCount));
        }
    }
    const WDI_MAC_ADDRESS_LIST& hessids = p.HessidInfo.Hessids;
    if (hessids.ElementCount != 0 && hessids.pElements != nullptr) {
        // The count travels as a byte: a longer list keeps its first 255 entries.
        const UCHAR count = static_cast<UCHAR>(hessids.ElementCount < 255 ? hessids.ElementCount : 255);
        WdiSetHS20HESSID(adapter, port, hessids.pElements[0].Address, count);
        // After a failed allocation cfg.Hessids is null and the count must be 0 with it. The count
        // times 6 is later used as the size of the block to free.
        cfg.HessidCount = cfg.Hessids != nullptr ? count : 0;
    }
}

// The certification test flag: "Wi-Fi-5.2.1" with SAE or "Wi-Fi-5.2.2" with OWE.
void ApplyCertFlag(PMP_PORT port)
{
    // Reads the SSID and algorithm stored in the port and not those in the request, so ApplySsid
    // and ApplyAlgorithms must have run. The comparison covers the 11 bytes of the name and leaves
    // the SSID's length out.
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const ULONG algorithm = port->Cfg.AuthAlgorithm;
    const bool sae = std::memcmp(cfg.DesiredSsid, "Wi-Fi-5.2.1", 11) == 0 && algorithm == WDI_AUTH_ALGO_WPA3_SAE;
    const bool owe = std::memcmp(cfg.DesiredSsid, "Wi-Fi-5.2.2", 11) == 0 && algorithm == WDI_AUTH_ALGO_OWE;
    cfg.CertTestFlag = (sae || owe) ? 1 : 0;
}

void ApplyOweElement(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS& p)
{
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    if ((p.Presence & WDI_CONNECT_PRESENT_OWE_DH) != 0 && p.OweDhIe.ElementCount != 0) {
        CopyOwned(adapter, &cfg.OweDhIe, &cfg.OweDhIeLength, p.OweDhIe.pElements, p.OweDhIe.ElementCount);
    }
    const bool cert = (adapter->RegistryBlock.CertReg & kCertRegOwe) != 0 && cfg.DesiredSsidLength == 11 &&
                      std::memcmp(cfg.DesiredSsid, "Wi-Fi-5.2.5", 11) == 0;
    if (!cert) {
        // A connection to any other network, or with the registry bit off, starts the cycle of
        // three again from 0.
        sta.OweCertCounter = 0;
        return;
    }
    // The counter runs 0, 1, 2 and back to 0 over successive connects to the test network, so the
    // second connect of each three gets byte 3 of its stored copy changed. The length must be
    // above 3 for that byte to exist.
    if (sta.OweCertCounter == 1 && cfg.OweDhIe != nullptr && cfg.OweDhIeLength > 3) {
        cfg.OweDhIe[3] = 32;
    }
    sta.OweCertCounter = static_cast<UCHAR>((sta.OweCertCounter + 1) % 3);
}

// Clears the port's per-attempt connect state.
void ResetAttemptState(PMP_PORT port)
{
    // The connect task calls this before it applies its settings, and the station reset calls it
    // near its end. The roam task does not use it and sets LinkChange to 1 itself.
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    cfg.AttemptFlag = 0;
    cfg.AttemptCounter = 0;
    std::memset(cfg.AttemptAddress, 0, sizeof(cfg.AttemptAddress));
    cfg.LinkChange = 0;
}

// Disconnects the port: from dispatch level through the control thread (then an 800 ms wait),
// otherwise at once. `parameters` are the 8 bytes {peer, reason} of an OS disconnect, or none.
NTSTATUS Disconnect(PMP_ADAPTER adapter, PMP_PORT port, const void* parameters, ULONG length)
{
    if (AtDispatch()) {
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_DISCONNECT, parameters, length);
        // A busy wait, because the processor cannot be given up at this level. Nothing in the loop
        // looks for the end of the command, so the wait always lasts its full length, and
        // STATUS_SUCCESS on this path does not report how the disconnect went.
        for (ULONG i = 0; i < kDeferredWaitPolls; ++i) {
            KeStallExecutionProcessor(10);
        }
        return STATUS_SUCCESS;
    }
    ULONG written = 0;
    ULONG needed = 0;
    return DisconnectRequest(adapter, port, &written, &needed, 0, parameters);
}

// How far a roam task went: the "Roam Info" entry carries only what the task itself set (an early
// end leaves the later fields 0, not the values of the connection before it).
enum class RoamStage { None, Candidates, Accepted, Applied };

// The 28-byte "Roam Info" entry.
void WriteRoamInfo(PMP_ADAPTER adapter, PMP_PORT port, const WDI_CONNECT_PARAMETERS* p, bool refused, RoamStage stage)
{
    // The offsets are the entry's fixed layout and add up to 28: the count in bytes 0 to 3, single
    // bytes at 4 and 5, the unaligned reason in 6 to 9, bytes 10 to 13, the refusal count in 14
    // and 15, two words in 16 to 23 and four bytes from 24. Starting from zeros keeps stages that
    // were not reached at 0.
    UCHAR record[ROAM_INFO_RECORD_SIZE] = {};
    if (port != nullptr && stage != RoamStage::None) {
        const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
        WriteLe32(record + 0, cfg.CandidateCount);
        record[4] = cfg.AnyBssid;
        record[13] = refused ? 1 : 0;
        // Only the low 16 bits of the refusal count fit the entry, low byte first: 300 is written
        // as 2C 01.
        record[14] = static_cast<UCHAR>(cfg.RefusedRoamCount);
        record[15] = static_cast<UCHAR>(cfg.RefusedRoamCount >> 8);
        if (stage != RoamStage::Candidates) {
            record[5] = cfg.RoamRequest;
        }
        if (stage == RoamStage::Applied) {
            record[11] = cfg.FinalSettings;
            WriteLe32(record + 16, port->Cfg.AuthAlgorithm);
            WriteLe32(record + 20, adapter->StaConnect.PmkidCount);
            record[24] = cfg.FtCandidateCount;
            record[25] = port->HiddenNetwork;
            record[26] = port->ExcludeUnencrypted;
            record[27] = cfg.HostFips;
        }
    }
    // These fields come from the request itself, so they are logged even when the task ended
    // before it touched the port.
    if (p != nullptr) {
        WriteLe32(record + 6, p->Settings.RoamingNeededReason);
        record[10] = static_cast<UCHAR>(p->Settings.RoamTrigger);
        record[12] = p->Settings.MfpEnabled;
    }
    (void)WriteSystemEventLog(adapter, EVENT_LOG_ROAM_INFO, 0, record, sizeof(record));
}

// The Miracast mode of a group owner or client port goes off with a disconnect or reset. The mode is
// the one the firmware was last given (the connection-quality hint of a display session, a group
// owner's join period): the end of the session switches it off.
void MiracastOff(PMP_ADAPTER adapter, PMP_PORT port)
{
    if ((port->PortType == WFD_GO || port->PortType == WFD_CLIENT) && adapter->StaConnect.MiracastMode != 0) {
        port->ConnectConfig.MiracastOn = 0;
        (void)QZCmdUpdateMiracastMode(adapter, 0);
    }
}

}  // namespace

// ================================================================================================
// setters
// ================================================================================================
UCHAR WdiEncryptionStatusOfCipher(ULONG cipher)
{
    // The vendor CCMP code is folded here as well, so a caller may pass the OS's raw value. A
    // cipher without a case gives ENCRYPTION_STATUS_NONE.
    switch (cipher == kCipherIhvCcmp ? DOT11_CIPHER_ALGO_CCMP : cipher) {
    case DOT11_CIPHER_ALGO_CCMP: return ENCRYPTION_STATUS_CCMP;
    case DOT11_CIPHER_ALGO_TKIP: return ENCRYPTION_STATUS_TKIP;
    case DOT11_CIPHER_ALGO_WEP40: return ENCRYPTION_STATUS_WEP40;
    case DOT11_CIPHER_ALGO_WEP104:
    case DOT11_CIPHER_ALGO_WEP: return ENCRYPTION_STATUS_WEP104;
    case WDI_CIPHER_ALGO_GCMP_256: return ENCRYPTION_STATUS_GCMP256;
    default: return ENCRYPTION_STATUS_NONE;
    }
}

VOID WdiSetAuthenticationAlgorithm(PMP_ADAPTER adapter, PMP_PORT port, ULONG algorithm)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    if (SoftAp(port)) {
        // The soft access point's security is the OS's: its algorithm decides the elements its
        // unicast cipher builds next (ApSetWpaRsnIE), the ones its beacons carry and the checks of its
        // stations' elements. Kept as the OS gives it (the mixed WPA and RSN codes included).
        const ULONG stored = algorithm == kAuthIhvRsnaPsk ? DOT11_AUTH_ALGO_RSNA_PSK : algorithm;
        // The algorithm is kept in three places that have to agree. The one in port->Mlme is
        // written with WriteOnce because other threads may read it at the same time.
        port->Cfg.AuthAlgorithm = stored;
        WriteOnce(port->Mlme.AuthAlgorithm, stored);
        port->AuthMode = stored;
        return;
    }
    if (!StationLike(port)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "authentication algorithm 0x%X for port type %u not taken",
                 static_cast<unsigned>(algorithm), static_cast<unsigned>(port->PortType));
        return;
    }
    const ULONG stored = algorithm == kAuthIhvRsnaPsk ? 7 : algorithm;
    // Sending the same algorithm again does not put the ciphers back to their defaults. The
    // comparison uses the value before the mapping below: WPA3-Enterprise is kept as RSNA, so a
    // repeated WPA3-Enterprise request counts as a change each time.
    if (stored != port->Cfg.AuthAlgorithm) {
        port->Cfg.AuthAlgorithm = stored;
        KOVASetDefaultCipher(adapter, port);
    }
    // Cleared on each call, so that the flag is 1 only when the RSNA now stored stands for a
    // requested WPA3-Enterprise, and 0 when the OS asked for RSNA itself.
    port->Ind.AuthMappedFrom11 = 0;
    if (algorithm == DOT11_AUTH_ALGO_WPA3_ENT) {
        port->Cfg.AuthAlgorithm = DOT11_AUTH_ALGO_RSNA;
        port->Ind.AuthMappedFrom11 = 1;
    } else if (algorithm == WDI_AUTH_ALGO_WPA3_SAE) {
        port->ConnectConfig.SaeWord = 1;
    }
    // Published after the mapping, so readers of the MLME's copy never see the WPA3-Enterprise
    // code from this setter.
    WriteOnce(port->Mlme.AuthAlgorithm, port->Cfg.AuthAlgorithm);
    port->AuthMode = port->Cfg.AuthAlgorithm;  // the receive checks' copy
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "port %u authentication algorithm 0x%X stored as %u",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(algorithm),
             static_cast<unsigned>(port->Cfg.AuthAlgorithm));
}

VOID WdiSettUnicastCipherAlgorithm(PMP_ADAPTER adapter, PMP_PORT port, ULONG cipher)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    if (SoftAp(port)) {
        port->Cfg.PairwiseCipher = cipher;
        WriteOnce(port->Mlme.UnicastCipher, cipher);
        PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
        const bool groupStarted = device != nullptr && device->P2pGoActive != 0;
        // The elements are built from the algorithm already stored, so the authentication
        // algorithm has to be set before the cipher. The build is skipped only when both hold: the
        // Wi-Fi Direct device port has a group owner running and the adapter is in group-owner
        // mode.
        if (!(groupStarted && adapter->OpMode == ADAPTER_OP_MODE_GO)) {
            ApSetWpaRsnIE(adapter, port, port->Cfg.AuthAlgorithm, cipher);
        }
        return;
    }
    if (!StationLike(port)) {
        return;
    }
    // Folding the vendor code first means that each copy written below holds plain CCMP.
    const ULONG stored = cipher == kCipherIhvCcmp ? DOT11_CIPHER_ALGO_CCMP : cipher;
    port->Cfg.PairwiseCipher = stored;
    // The receive path reads the cipher (protected management frames) while a roam sets it.
    WriteOnce(port->Mlme.UnicastCipher, stored);
    // The three copies the key handling reads: the cipher setting of the connection and the
    // pairwise and group suites of the transmit paths.
    port->CipherSetting = stored;
    port->Xmit.PairwiseSuite = stored;
    port->Xmit.GroupSuite = stored;
    cfg.KeyStateWord = 0;
    cfg.EncryptionStatus = WdiEncryptionStatusOfCipher(stored);
    // A station whose request carries WPS elements next to the WEP cipher keeps its PHY mode. The
    // test reads the stored extra elements, so in the connect task they must be applied before the
    // ciphers.
    if (port->PortType == EXTSTA && stored == DOT11_CIPHER_ALGO_WEP && ExtraIesHoldWps(cfg)) {
        return;
    }
    // Wi-Fi Direct ports take the cipher but not the PHY-mode handling below, which also changes
    // adapter-wide settings.
    if (port->PortType >= WFD_DEVICE && port->PortType <= WFD_CLIENT) {
        return;
    }
    // The rest applies only when the registry forbids TKIP together with HT. A stored length above
    // 32 is passed as 0, so that the validation does not read past the SSID slot.
    if (port->Cfg.ProhibitTKIPonHT == 0 ||
        !MlmeValidateSsid(cfg.DesiredSsidRecord.Ssid,
                          cfg.DesiredSsidRecord.SsidLength <= PORT_CONNECT_SSID_MAX ? cfg.DesiredSsidRecord.SsidLength : 0)) {
        return;
    }
    const bool legacy = stored == DOT11_CIPHER_ALGO_WEP40 || stored == DOT11_CIPHER_ALGO_WEP104 || stored == DOT11_CIPHER_ALGO_WEP ||
                        cfg.EncryptionStatus == ENCRYPTION_STATUS_TKIP ||
                        cfg.EncryptionStatus == ENCRYPTION_STATUS_TKIP_FAMILY;
    // The adapter's ad hoc HT mode (its working copy of "AdhocNMode") is off with a legacy cipher and
    // back at the configured value otherwise.
    if (legacy) {
        // For example, WEP on PHY_11AN_MIXED saves that mode and applies PHY_11A. A later
        // connection with CCMP finds LegacyCipherLowered set and gets PHY_11AN_MIXED back.
        if (port->WirelessMode >= PHY_11ABGN_MIXED) {
            // The PHY-mode change writes the configured mode too: the mode it replaces is kept, so
            // that the next connection with another cipher gets HT back.
            if (cfg.LegacyCipherLowered == 0) {
                cfg.LegacyCipherSavedPhyMode = port->WirelessMode;
                cfg.LegacyCipherLowered = 1;
            }
            (void)MlmeInfoApplyPhyMode(adapter, port, NonHtPhyMode(port->WirelessMode));
        }
        // The connect and roam tasks set NetworkType to 1 before they apply ciphers, so this step
        // does not act on their calls.
        if (adapter->WorkingCfg.NetworkType == 2) {
            adapter->WorkingCfg.AdhocNMode = 0;
        }
    } else {
        // The mode is chosen before LegacyCipherLowered is cleared below. In the other order the
        // saved mode would never be picked, and the port would stay in the mode without HT.
        const UCHAR configured =
            cfg.LegacyCipherLowered != 0 ? cfg.LegacyCipherSavedPhyMode : adapter->WorkingCfg.WirelessMode;
        cfg.LegacyCipherLowered = 0;
        (void)MlmeInfoApplyPhyMode(adapter, port, configured);
        if (adapter->WorkingCfg.NetworkType == 2) {
            adapter->WorkingCfg.AdhocNMode = adapter->RegistryBlock.AdhocNMode;
        }
    }
}

VOID WdiSetMulticastCipherAlgorithm(PMP_ADAPTER adapter, PMP_PORT port, ULONG count, const ULONG* list)
{
    if (adapter == nullptr || port == nullptr || list == nullptr || count == 0) {
        return;
    }
    if (SoftAp(port)) {
        // A soft access point has one group cipher, so the first value is taken as it is and the
        // rest of the list is ignored.
        port->Cfg.GroupCipher = list[0];
        port->Ind.MulticastCipher = list[0];
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // The list has room for six values: a longer one keeps its first six.
    const ULONG kept = count < PORT_CONNECT_MULTICAST_CIPHERS ? count : PORT_CONNECT_MULTICAST_CIPHERS;
    if (count > kept) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "multicast cipher list of %u values: the first %u kept",
                 static_cast<unsigned>(count), static_cast<unsigned>(kept));
    }
    std::memset(cfg.MulticastCiphers, 0, sizeof(cfg.MulticastCiphers));
    std::memcpy(cfg.MulticastCiphers, list, kept * sizeof(ULONG));
    cfg.MulticastCipherCount = kept;
    // A single value fixes the group cipher, while several leave it at 0 and the choice stays open
    // in cfg.MulticastCiphers. A list of CCMP alone gives CCMP; CCMP with TKIP gives 0.
    ULONG group = count == 1 ? list[0] : 0;
    if (group == kCipherIhvCcmp) {
        group = DOT11_CIPHER_ALGO_CCMP;
    }
    port->Cfg.GroupCipher = group;
    port->Ind.MulticastCipher = group;
}

VOID WdiSetDesiredSsidList(PMP_ADAPTER adapter, PMP_PORT port, const PORT_SSID_RECORD* ssid)
{
    if (adapter == nullptr || port == nullptr || ssid == nullptr) {
        return;
    }
    // Working on a copy allows the length to be corrected without touching the caller's record.
    PORT_SSID_RECORD record = *ssid;
    if (record.SsidLength > PORT_CONNECT_SSID_MAX) {
        record.SsidLength = 0;
    }
    if (port->OpMode == PORT_OP_MODE_AP || port->PortType == EXTAP || port->PortType == WFD_GO) {
        std::memcpy(port->P2pSsid, record.Ssid, record.SsidLength);
        port->P2pSsidLen = static_cast<UCHAR>(record.SsidLength);
    }
    // An access point's port (soft access point or group owner) takes the SSID as its own: its beacons and
    // probe responses carry it and its stations' association requests are checked against it.
    if (port->PortType == EXTAP || port->PortType == WFD_GO) {
        std::memset(port->Ap.Ssid, 0, sizeof(port->Ap.Ssid));
        std::memcpy(port->Ap.Ssid, record.Ssid, record.SsidLength);
        port->Ap.SsidLen = static_cast<UCHAR>(record.SsidLength);
    }
    // A soft access point runs once it has its SSID: its intake answers probe requests and its transmit
    // path relays from then on. A group owner's own mark is set by its start instead.
    if (port->PortType == EXTAP) {
        WriteOnce(port->Mlme.ApStarted, record.SsidLength != 0 ? 1 : 0);  // the receive path reads it
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // The SSID is kept twice and both forms have to change together: the certification checks read
    // DesiredSsid, while the unicast cipher setter reads DesiredSsidRecord.
    std::memset(cfg.DesiredSsid, 0, sizeof(cfg.DesiredSsid));
    std::memcpy(cfg.DesiredSsid, record.Ssid, record.SsidLength);
    cfg.DesiredSsidLength = static_cast<UCHAR>(record.SsidLength);
    cfg.DesiredSsidRecord = record;
}

VOID DumpHessid(const UCHAR* hessids, ULONG count)
{
    // The addresses lie back to back, six bytes each. A null list ends the loop before the first
    // read.
    for (ULONG i = 0; hessids != nullptr && i < count; ++i) {
        const UCHAR* h = hessids + 6 * i;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "HESSID %u: %02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(i),
                 h[0], h[1], h[2], h[3], h[4], h[5]);
    }
}

VOID WdiSetHS20HESSID(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* hessids, UCHAR count)
{
    if (adapter == nullptr || port == nullptr || port->PortType != EXTSTA || hessids == nullptr || count == 0) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // The block's size is not stored anywhere and is worked out from the count, 6 bytes per
    // address and at most 255 * 6 = 1530. FreeOwned clears only this local length, so HessidCount
    // is set to 0 separately.
    ULONG oldLength = cfg.HessidCount * 6u;
    FreeOwned(&cfg.Hessids, &oldLength);
    cfg.HessidCount = 0;
    const ULONG size = count * 6u;
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV99) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "no room for %u HESSIDs", static_cast<unsigned>(count));
        return;
    }
    std::memcpy(block, hessids, size);
    cfg.Hessids = static_cast<PUCHAR>(block);
    // Set only once the block is filled, so a failed allocation leaves a null pointer with count
    // 0.
    cfg.HessidCount = count;
    DumpHessid(cfg.Hessids, count);
}

VOID WdiSetHS20IE(PMP_PORT port, const UCHAR* element, UCHAR length)
{
    if (port == nullptr || port->PortType != EXTSTA || element == nullptr) {
        return;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    cfg.Hs20IePresent = 1;
    cfg.Hs20IeLength = length;
    // The length is not checked here. The caller must have limited it to PORT_CONNECT_HS20_IE_MAX,
    // as ApplyHotspot does.
    std::memcpy(cfg.Hs20Ie, element, length);
}

VOID WdiConnectFreePortBuffers(PMP_PORT port)
{
    if (port == nullptr) {
        return;
    }
    // Releases each block that the setters and FT helpers allocated for the port. Pointers and
    // lengths are cleared on the way, so a second call finds nothing to free.
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    FreeOwned(&cfg.ExtraAssocIes, &cfg.ExtraAssocIesLength);
    FreeOwned(&cfg.OweDhIe, &cfg.OweDhIeLength);
    ULONG hessidLength = cfg.HessidCount * 6u;
    FreeOwned(&cfg.Hessids, &hessidLength);
    cfg.HessidCount = 0;
    ClearFtSlots(port, true);
}

// ================================================================================================
// the connect task
// ================================================================================================
NTSTATUS WdiTaskConnect(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // Copies the OS's parameters into the port and adapter, then starts the connection with
    // MlmeConnectRequest. Each way out completes the OS request exactly once, the early one for a
    // missing port or missing parameters included.
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_CONNECT_PARAMETERS*>(parameters);
    if (port == nullptr || p == nullptr) {
        (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
        return port == nullptr ? STATUS_UNSUCCESSFUL : NDIS_STATUS_INVALID_DATA;
    }
    PlatformForgetOwedDeparture(port);
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    adapter->Mlme.Scan.ResumeReconnect = 0;
    WriteOnce(port->Ind.BeaconLost, 0);
    adapter->WorkingCfg.NetworkType = 1;
    cfg.HostFips = p->Settings.HostFipsMode == 1 ? 1 : 0;
    // A host-FIPS connection's lower PHY mode ends with it: a connection without host FIPS runs with
    // the mode that connection replaced.
    if (cfg.FipsLowered != 0 && cfg.HostFips == 0) {
        // The mode is restored before the ciphers are applied and before a PHY mode is saved again
        // below. Otherwise the lowered mode of the host-FIPS connection could be taken for the
        // configured one.
        cfg.FipsLowered = 0;
        (void)MlmeInfoSetPhyMode(adapter, port, cfg.SavedPhyMode, 0);
    }
    ApplyHotspot(adapter, port, *p);
    ResetAttemptState(port);
    WriteOnce(adapter->Mlme.Scan.RoamingNeeded, 0);
    cfg.FinalSettings = p->Settings.FinalSettings == 1 ? 1 : 0;
    cfg.MfpEnabled = p->Settings.MfpEnabled;
    cfg.RoamingNeededReason = p->Settings.RoamingNeededReason;
    cfg.RoamRequest = 0;
    cfg.RoamInProgress = 0;
    // The order of these steps matters. A changed algorithm resets the ciphers to defaults, so the
    // requested ciphers must come after it, and the unicast cipher setter looks into the extra
    // elements, so those are stored in between.
    ApplyAlgorithms(adapter, port, *p);
    ApplyExtraIes(adapter, port, *p);
    ApplyCiphers(adapter, port, *p);
    ApplyPhyType(port, *p);
    ApplySsid(adapter, port, *p);
    // This step and the next compare the stored SSID with test network names, so they follow
    // ApplySsid.
    ApplyCertFlag(port);
    ApplyOweElement(adapter, port, *p);
    // Has to run before ApplyPmkidCache, which drops cached PMKIDs of access points that are not
    // in this candidate list.
    ApplyCandidates(port, *p, true);
    ApplyDisallowed(port, *p);
    ApplyFtConnect(adapter, port, *p);
    // A request without BSS entries leaves the PMKID cache as it is, whereas entries without
    // PMKIDs can empty it.
    if (p->BssEntries.ElementCount != 0) {
        ApplyPmkidCache(adapter, port, *p, (adapter->RegistryBlock.CertReg & kCertRegOwe) != 0);
    }
    port->HiddenNetwork = p->Settings.HiddenNetwork;
    port->ExcludeUnencrypted = p->Settings.ExcludeUnencrypted;
    // Comes after the ciphers because their setter may apply a PHY mode of its own, which would
    // undo the lowering.
    if (cfg.HostFips) {
        // Saved once: a host-FIPS connection after another lowers, and later restores, the mode the
        // first one replaced.
        if (cfg.FipsLowered == 0) {
            cfg.SavedPhyMode = port->WirelessMode;
            cfg.FipsLowered = 1;
        }
        (void)MlmeInfoSetPhyMode(adapter, port, FipsPhyMode(cfg.SavedPhyMode), 0);
    }
    const ULONG hlk = ReadOnce(adapter->RegistryBlock.Hlk_feature_optional);
    // The receive path reads the protection byte meanwhile: its bits change in atomic steps.
    if (p->Settings.MfpEnabled) {
        // With both registry bits set (0x42) the station becomes capable and required; with 0x2
        // alone it becomes capable only and an earlier required bit is removed.
        const UCHAR wanted = static_cast<UCHAR>(((hlk & kMfpCapableBit) != 0 ? STA_MFP_CAPABLE : 0) |
                                                ((hlk & kMfpRequiredBit) != 0 ? STA_MFP_REQUIRED : 0));
        // Only the unwanted bits are cleared, so a bit that is set before and after never reads as
        // 0 in between.
        ClearBitsOnce(sta.MfpByte, (STA_MFP_CAPABLE | STA_MFP_REQUIRED) & ~wanted);
        SetBitsOnce(sta.MfpByte, wanted);
    } else {
        ClearBitsOnce(sta.MfpByte, STA_MFP_CAPABLE);
    }
    // The timers are running again before the connection starts.
    RestartPeriodicTimers(port);
    const NTSTATUS status = MlmeConnectRequest(adapter, port);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "connect on port %u: SSID of %u bytes, %u candidates, status 0x%08X",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(cfg.DesiredSsidLength),
             static_cast<unsigned>(cfg.CandidateCount), static_cast<unsigned>(status));
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

NTSTATUS WdiTaskAbortConnectRequest(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    // A channel switch announced by the group owner is dropped before the pending test below, so
    // this happens even when no connect task is running and the call then returns
    // STATUS_UNSUCCESSFUL.
    if (go != nullptr && go->P2pCsaNotifyArmed.load() != 0) {
        // The switch is dropped, and with it the transmission hold it set (adapter flag 0x20).
        go->P2pCsaNotifyArmed.store(0);
        AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
    }
    if (!WdiTaskIsPending(adapter, WDI_TASK_CONNECT)) {
        return STATUS_UNSUCCESSFUL;
    }
    // The state machine is reset, and the reset waited for, before the OS hears that the task is
    // over, so that the old attempt is not still running when the OS goes on.
    MlmeCntlSetSmReset(adapter, port);
    (void)MlmeCntlWaitSmResetDone(adapter, port);
    // The completion is sent with the header kept for the running task, which tells the OS which
    // task and port it belongs to.
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    WdiEventSendStatusIndicationEx(adapter, &header, header.PortId, WDI_INDICATION_CONNECT_COMPLETE, STATUS_SUCCESS,
                                   nullptr, 0, WDI_INDICATION_MODE_TASK_COMPLETION);
    return STATUS_SUCCESS;
}

// ================================================================================================
// the roam task
// ================================================================================================
NTSTATUS WdiTaskRoam(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // Chooses candidates, may refuse, tells the OS that the station departs, disconnects, applies
    // the new settings and reconnects. Each path ends in the log entry and the request's
    // completion at the bottom.
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_CONNECT_PARAMETERS*>(parameters);
    NTSTATUS status = STATUS_SUCCESS;
    bool refused = false;
    RoamStage stage = RoamStage::None;
    if (port == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        LARGE_INTEGER now;
        PlatformForgetOwedDeparture(port);
        KeQuerySystemTime(&now);
        // System time counts in units of 100 nanoseconds, so differences from this start value
        // have to be scaled before they are read as milliseconds.
        adapter->StaConnect.RoamStartTime = static_cast<ULONG64>(now.QuadPart);
        std::memset(adapter->StaConnect.RoamStats, 0, sizeof(adapter->StaConnect.RoamStats));
        port->ConnectConfig.LinkQualityRoam = 0;
        if (p == nullptr) {
            // This failure keeps the block below from running, which is the only part here that
            // reads through `p` without a test. WriteRoamInfo accepts the null pointer.
            status = NDIS_STATUS_INVALID_DATA;
        }
    }
    // Runs at most once, since each path through the body ends in a break. The loop form gives the
    // failing steps a common way out to the logging and completion below.
    while (NT_SUCCESS(status)) {
        PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
        const ULONG entries = p->BssEntries.pElements != nullptr ? p->BssEntries.ElementCount : 0;
        // After a beacon loss the OS's list is not used and any BSSID is allowed. The flag is
        // cleared only further down, once this decision has been made.
        if (ReadOnce(port->Ind.BeaconLost) != 1 && entries != 0 && !IsZero(p->BssEntries.pElements[0].Bssid, 6) &&
            std::memcmp(p->BssEntries.pElements[0].Bssid, DOT11_BROADCAST_ADDRESS, 6) != 0) {
            ApplyCandidates(port, *p, false);
        } else {
            cfg.AnyBssid = 1;
        }
        stage = RoamStage::Candidates;
        // The roam is refused only if all three hold: no better access point was found, the
        // trigger is not 1, and no reconnect is being resumed. `status` stays STATUS_SUCCESS on a
        // refusal, so the OS learns of the failure from the indication and not from the return
        // value.
        if (!CheckHasBetterAp(adapter, port) && p->Settings.RoamTrigger != 1 && adapter->Mlme.Scan.ResumeReconnect != 1) {
            cfg.RefusedRoamCount++;
            port->Ind.RefusedRoam = 1;
            refused = true;
            // The roam did not happen: the station stays on its access point, and the OS is told that
            // its roam failed rather than that the station moved.
            (void)PlatformIndicateConnectionCompletion(adapter, port, STATUS_UNSUCCESSFUL, kRoamRefusedCode);
            break;
        }
        port->Ind.RefusedRoam = 0;
        // The counter covers refusals in a row, so an accepted roam starts it again at 0.
        cfg.RefusedRoamCount = 0;
        // Cleared only after the refusal test above has read it; earlier, a resumed reconnect
        // could be refused.
        adapter->Mlme.Scan.ResumeReconnect = 0;
        WriteOnce(port->Ind.BeaconLost, 0);
        WriteOnce(adapter->Mlme.Scan.RoamingNeeded, 0);
        cfg.RoamRequest = p->Settings.RoamRequest;
        cfg.RoamTrigger = p->Settings.RoamTrigger;
        cfg.RoamingNeeded = 0;
        cfg.RoamInProgress = 1;
        stage = RoamStage::Accepted;
        // Has to precede the disconnect, while port->Bssid still names the access point being
        // left.
        const NTSTATUS departure =
            WdiEventIndicationDisassociation(adapter, port, port->Bssid, kDisassocReasonRoam, kDisassocCodeRoam);
        if (!NT_SUCCESS(departure)) {
            // The OS was not told that the station leaves its access point: leaving it now would leave the
            // OS with a link that is gone. The roam ends here as failed and the link stays as it is.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "roam on port %u: the departure did not reach the OS (0x%08X)",
                     static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(departure));
            cfg.RoamInProgress = 0;
            status = departure;
            break;
        }
        // A copy is kept because port->Bssid belongs to the current link and that link is about to
        // end.
        std::memcpy(port->Ind.DepartedBssid, port->Bssid, sizeof(port->Ind.DepartedBssid));
        port->Ind.DepartureIndicated = 1;
        adapter->StaConnect.GoPreferredBand = 0;
        if (MlmeSyncMacTabMatchedRoleType(port, kOwnPeerRole) == nullptr) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        if ((ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0) {
            // The task started this disconnect itself. With the flag at 0 it is not taken for a
            // disconnect task of the OS that still waits for its completion.
            port->Ind.DisconnectWaiting = 0;
            (void)Disconnect(adapter, port, nullptr, 0);
        }
        // A particular target is recorded only when the OS asked for the roam and its list named
        // real access points. In the other cases the earlier value stays.
        if (cfg.RoamRequest == 1 && cfg.AnyBssid == 0 && entries != 0) {
            std::memcpy(port->Ind.RoamTarget, p->BssEntries.pElements[0].Bssid, 6);
        }
        std::memset(cfg.RoamSecondAddress, 0, sizeof(cfg.RoamSecondAddress));
        adapter->Mlme.Scan.RoamScanAtOnce = 0;
        cfg.LinkChange = 1;
        // The connection parameters, as the connect task takes them.
        stage = RoamStage::Applied;
        cfg.FinalSettings = p->Settings.FinalSettings == 1 ? 1 : 0;
        cfg.MfpEnabled = p->Settings.MfpEnabled;
        cfg.RoamingNeededReason = p->Settings.RoamingNeededReason;
        adapter->WorkingCfg.NetworkType = 1;
        // The algorithm goes before the ciphers for the same reason as in the connect task.
        // Hotspot 2.0 data, the certification flag and the OWE element are not touched by a roam.
        ApplyAlgorithms(adapter, port, *p);
        ApplyCiphers(adapter, port, *p);
        ApplyPhyType(port, *p);
        ApplySsid(adapter, port, *p);
        ApplyExtraIes(adapter, port, *p);
        ApplyDisallowed(port, *p);
        // The candidates were already chosen at the top of the loop, so the cache can be filtered
        // by them. Entries without any PMKID empty the cache here, because the certification rule
        // is off.
        if (entries != 0) {
            ApplyPmkidCache(adapter, port, *p, false);
        }
        ApplyFtRoam(adapter, port, *p);
        port->HiddenNetwork = p->Settings.HiddenNetwork;
        port->ExcludeUnencrypted = p->Settings.ExcludeUnencrypted;
        cfg.HostFips = p->Settings.HostFipsMode == 1 ? 1 : 0;
        STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
        if (p->Settings.MfpEnabled) {
            // Unlike the connect task, a roam sets the capable bit without looking at
            // kMfpCapableBit; the registry decides only whether protection is required.
            const bool required = (ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & kMfpRequiredBit) != 0;
            // The receive path reads the protection byte meanwhile: its bits change in atomic steps.
            if (required) {
                SetBitsOnce(sta.MfpByte, STA_MFP_CAPABLE | STA_MFP_REQUIRED);
            } else {
                ClearBitsOnce(sta.MfpByte, STA_MFP_REQUIRED);
                SetBitsOnce(sta.MfpByte, STA_MFP_CAPABLE);
            }
        } else {
            ClearBitsOnce(sta.MfpByte, STA_MFP_CAPABLE);
        }
        RestartPeriodicTimers(port);
        status = MlmeConnectRequest(adapter, port);
        break;
    }
    // Written on each path, with `stage` telling how many of the port's fields may be filled in.
    WriteRoamInfo(adapter, port, p, refused, stage);
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

NTSTATUS WdiTaskAbortRoamRequest(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Succeeds only while a roam task is pending. As with an aborted connect, the state machine
    // comes to rest first and the completion follows with the stored task header.
    if (adapter == nullptr || !WdiTaskIsPending(adapter, WDI_TASK_ROAM)) {
        return STATUS_UNSUCCESSFUL;
    }
    MlmeCntlSetSmReset(adapter, port);
    (void)MlmeCntlWaitSmResetDone(adapter, port);
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    WdiEventSendStatusIndicationEx(adapter, &header, header.PortId, WDI_INDICATION_ROAM_COMPLETE, STATUS_SUCCESS,
                                   nullptr, 0, WDI_INDICATION_MODE_TASK_COMPLETION);
    return STATUS_SUCCESS;
}

// ================================================================================================
// the disconnect task
// ================================================================================================
NTSTATUS NdisWdiSetOidDot11DisassociatePeerRequest(PMP_ADAPTER adapter, WIFIREQUEST request, const UCHAR* peer,
                                                   USHORT reason)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr || peer == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Only a group owner has peers to remove here, so other ports succeed with nothing done.
    if (port->PortType != WFD_GO) {
        return STATUS_SUCCESS;
    }
    UCHAR native[kNativeDisassocPeerSize] = {};
    native[0] = kNativeDisassocPeerType;
    native[1] = kNativeDisassocPeerRevision;
    // Multi-byte fields go low byte first: the size 12 becomes 0C 00 and a reason of 0x0102
    // becomes 02 01.
    native[2] = static_cast<UCHAR>(kNativeDisassocPeerSize);
    native[3] = static_cast<UCHAR>(kNativeDisassocPeerSize >> 8);
    std::memcpy(native + 4, peer, 6);
    native[10] = static_cast<UCHAR>(reason);
    native[11] = static_cast<UCHAR>(reason >> 8);
    ULONG read = 0;
    return ApOidDisassociatePeerRequest(adapter, port->PortNumber, native, sizeof(native), &read);
}

NTSTATUS WdiTaskDisconnect(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // Disconnects one peer, or on a group owner all of them. DisconnectWaiting tells whether the
    // task still owes the OS its completion, and the branches below keep that flag and the
    // completion in step.
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_DISCONNECT_PARAMETERS*>(parameters);
    if (port == nullptr || p == nullptr) {
        (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
        return STATUS_UNSUCCESSFUL;
    }
    PlatformForgetOwedDeparture(port);
    const bool broadcast = std::memcmp(p->MacAddress, DOT11_BROADCAST_ADDRESS, 6) == 0;
    NTSTATUS status = STATUS_SUCCESS;
    do {
        // The broadcast address has no peer entry of its own, so it is let through separately and
        // only for a group owner. An unknown peer has nothing to disconnect: the task completes at
        // once and reports failure.
        if (MlmeSyncMacTabMatchedBssid(port, p->MacAddress) == nullptr && !(broadcast && port->PortType == WFD_GO)) {
            WdiEventIndicationDisconnectComplete(adapter, port);
            port->Ind.DisconnectWaiting = 0;
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        // Set before the disconnect begins, because the branches below read it afterwards to see
        // whether the completion is still owed.
        port->Ind.DisconnectWaiting = 1;
        MiracastOff(adapter, port);
        if (port->PortType == WFD_GO) {
            status = NdisWdiSetOidDot11DisassociatePeerRequest(adapter, request, p->MacAddress, p->Reason);
            if (NT_SUCCESS(status) && broadcast) {
                if (port->Ind.DisconnectWaiting) {
                    WdiEventIndicationDisconnectComplete(adapter, port);
                }
            } else {
                // Only a real failure below dispatch level clears the waiting flag. A pending or
                // successful removal of a single peer sends the completion too but leaves the flag
                // set.
                const bool clear = !NT_SUCCESS(status) && status != STATUS_PENDING && !AtDispatch();
                WdiEventIndicationDisconnectComplete(adapter, port);
                if (clear) {
                    port->Ind.DisconnectWaiting = 0;
                }
            }
        } else {
            // The 8-byte form that Disconnect takes: the address first, then the reason with its
            // low byte first, so reason 3 ends in 03 00.
            UCHAR deferred[8];
            std::memcpy(deferred, p->MacAddress, 6);
            deferred[6] = static_cast<UCHAR>(p->Reason);
            deferred[7] = static_cast<UCHAR>(p->Reason >> 8);
            // A port still joining (a peer entry, no link yet) is disconnected without a
            // disassociation, so none will complete the task: it completes here.
            const bool linked = (ReadOnce(port->ConnectionFlags) & (PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_ADHOC_LINK_UP)) != 0;
            // The link state was read before this call because the disconnect may clear the link
            // bits. Reading it afterwards could make a linked port look like one that was still
            // joining.
            status = Disconnect(adapter, port, deferred, sizeof(deferred));
            if (status == STATUS_INVALID_DEVICE_STATE) {
                // Nothing to disconnect: no disassociation will complete the task, it completes here.
                WdiEventIndicationDisconnectComplete(adapter, port);
                port->Ind.DisconnectWaiting = 0;
            } else if (!NT_SUCCESS(status) && status != STATUS_PENDING) {
                port->Ind.DisconnectWaiting = 0;
            } else if (status == STATUS_SUCCESS && !linked && port->Ind.DisconnectWaiting == 1) {
                WdiEventIndicationDisconnectComplete(adapter, port);
                port->Ind.DisconnectWaiting = 0;
            }
            // Pending means the disconnect is under way, which the OS request counts as success;
            // the end of the task is indicated separately.
            if (status == STATUS_PENDING) {
                status = STATUS_SUCCESS;
            }
        }
        STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
        // Reached for each peer that was accepted, even when its disconnect failed. An unknown
        // peer leaves the block earlier and changes no power limits.
        sta.PowerLimitRefresh = 1;
        // Whether the association used HE is what the join's HE check left in the join record: it
        // still describes the network just left.
        if (adapter->Mlme.JoinTargetInfo.HePresent != 0 && adapter->RegistryBlock.AFCEnable &&
            adapter->RegistryBlock.CountryRoamingEn) {
            (void)skuTableSendPwrLimitCmd(adapter, 1);
        }
    } while (false);
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

// ================================================================================================
// the dot11 reset task
// ================================================================================================
NTSTATUS NdisWdiMPInfoResetRequest(PMP_ADAPTER adapter, PMP_PORT port, UCHAR setDefaultMib)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_SUCCESS;
    }
    adapter->StaConnect.ResetRequest = 1;
    RepositTableMarkUpdateNeeded(adapter);
    // The adapter's configuration is shared by all ports, so only the station on port 0 may reset
    // it. Other ports reset just their own settings below.
    if (port->PortNumber == 0 && port->PortType == EXTSTA) {
        NdisCommonResetAdapterCfg(adapter, nullptr, setDefaultMib);
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    std::memset(&cfg.DesiredSsidRecord, 0, sizeof(cfg.DesiredSsidRecord));
    std::memset(cfg.DesiredSsid, 0, sizeof(cfg.DesiredSsid));
    cfg.DesiredSsidLength = 0;
    std::memset(cfg.CandidateBssids, 0, sizeof(cfg.CandidateBssids));
    // "Any network" is written as a list with the broadcast address as its single candidate,
    // together with AnyBssid, so both ways of reading the settings agree.
    std::memcpy(cfg.CandidateBssids[0], DOT11_BROADCAST_ADDRESS, 6);
    cfg.CandidateCount = 1;
    cfg.AnyBssid = 1;
    cfg.DisassocPending = 0;
    cfg.SaeWord = 0;
    cfg.AssocRetryWord = 0;
    std::memset(cfg.DisallowedBssids, 0, sizeof(cfg.DisallowedBssids));
    if (adapter->TlvContext.PeerVersion > 0x60027u) {
        std::memset(adapter->Mlme.Req.JoinSsid, 0, sizeof(adapter->Mlme.Req.JoinSsid));
        adapter->Mlme.Req.JoinSsidLen = 32;
    }
    Ndis6CommonPortFreeVariableIE(port);
    Ndis6CommonPortFreePrivacyExemptionList(port);
    N6ResetPortConnectFlags(port);
    PlatformIndicateResetAllStatus(adapter, port);
    // The reset handler runs in place only below dispatch level. Otherwise the command gets the
    // port number and the reset itself may happen after this function has returned.
    if (AtDispatch()) {
        const ULONG number = port->PortNumber;
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_RESET, &number, sizeof(number));
    } else {
        NdisCommonInfoResetHandler(port);
    }
    ResetAttemptState(port);
    std::memset(cfg.FtReassocWords, 0, sizeof(cfg.FtReassocWords));
    // The MLME frame buffer the port holds: an action frame of the OS still waiting for its channel.
    // The buffer goes back to the pool and the wait ends with it, so that a later grant posts nothing
    // and the OS's next action frame is taken.
    PVOID held = InterlockedExchangePointer(&port->PendingActionBody, nullptr);
    // The pointer was taken out of the port in one atomic step, so this code alone owns the frame
    // now. PendingActionFrame has to go back to 0 as well, because ActionSendActionFrame refuses
    // new frames while it is set.
    if (held != nullptr) {
        port->PendingActionFrame = 0;
        port->PendingActionLength = 0;
        MlmeFreeMemory(adapter, held);
    }
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiApInfoResetRequest(PMP_ADAPTER adapter, PMP_PORT port, ULONG portNumber)
{
    UNREFERENCED_PARAMETER(portNumber);
    if (adapter == nullptr || port == nullptr) {
        return STATUS_SUCCESS;
    }
    PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    std::memset(cfg.ApAssocResult, 0, sizeof(cfg.ApAssocResult));
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    // The PMKID cache belongs to the adapter, so an access-point reset also empties it for the
    // station. ExcludeUnencrypted is reset only when there were entries to drop.
    if (sta.PmkidCount != 0) {
        sta.PmkidCount = 0;
        std::memset(sta.PmkidCache, 0, sizeof(sta.PmkidCache));
        port->ExcludeUnencrypted = 0;
    }
    // With MPolicy set to 2 the stored access-point elements survive the reset.
    if (adapter->RegistryBlock.MPolicy != 2) {
        std::memset(cfg.ApElements, 0, sizeof(cfg.ApElements));
        cfg.ApElementsLength = 0;
    }
    AdapterClearFlag(adapter, 0x80000000u, __func__);
    // The flags are shared with other threads, so the two bits are cleared in an atomic step that
    // leaves neighbouring bits intact.
    ClearBitsOnce(port->ConnectionFlags, (1u << 7) | (1u << 18));
    return STATUS_SUCCESS;
}

NTSTATUS WdiTaskDot11Reset(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_DOT11_RESET_PARAMETERS*>(parameters);
    if (port == nullptr || p == nullptr) {
        (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
        return STATUS_UNSUCCESSFUL;
    }
    PlatformForgetOwedDeparture(port);
    // The network is restarted only when it is active and the address really differs. It goes down
    // under the old address and comes up with the new one, so the address never changes under an
    // active network.
    if ((p->Presence & WDI_RESET_PRESENT_CONFIGURED_MAC) != 0 && port->NetworkActivation[0] != 0 &&
        std::memcmp(p->ConfiguredMacAddress, port->MacAddress, 6) != 0) {
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 0);
        std::memcpy(port->MacAddress, p->ConfiguredMacAddress, 6);
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1);
    }
    NTSTATUS result;
    // Only soft access points take the access-point side. A Wi-Fi Direct group owner is reset
    // through the station side like the other ports.
    if (SoftAp(port)) {
        result = NdisWdiApInfoResetRequest(adapter, port, port->PortNumber);
    } else {
        MiracastOff(adapter, port);
        // A scan left running would carry on into the reset station. The neighbour list is
        // emptied, the firmware is told to stop, and the flag and split-scan progress are cleared
        // so that the next scan starts afresh.
        if (port->PortType == EXTSTA && AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
            ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
            (void)QzCmdSendAbortScan(adapter);
            MlmeSyncArmScanTimer(adapter, 0);
            AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
            adapter->Mlme.SplitScanProgress = 0;
        }
        result = NdisWdiMPInfoResetRequest(adapter, port, p->SetDefaultMib);
    }
    // Copied before the request is completed, so the indication below still carries this task's
    // header whatever the control block holds by then.
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    // Sent after the request's completion, with the result of the reset as its status. The port
    // number comes from the port itself, where the abort handlers use the one in the header.
    WdiEventSendStatusIndicationEx(adapter, &header, static_cast<USHORT>(port->PortNumber),
                                   WDI_INDICATION_DOT11_RESET_COMPLETE, result, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    return result;
}
