// The OS's Wi-Fi Direct discovery, listen state, advertisement information and WPS-enabled requests of
// a Wi-Fi Direct port, turned into the core's scan and listen requests and the port's P2P records.
#include <cstring>

#include "Common/byteorder.h"
#include "Common/cnm.h"
#include "Common/cnm_types.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ie.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync_scan.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/recv.h"
#include "Common/time_units.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Bits tested in the CertReg registry value. 0x4 makes a discovery start with P2pDiscoTabInit
// instead of P2pDiscoTabClearNewFlag; 0x10 calls P2pDiscoTabFlush once for each SSID copied from
// the request, so a wildcard discovery never reaches that flush.
constexpr ULONG kCertRegFlushDiscovery = 0x4u;
constexpr ULONG kCertRegFlushPerSsid = 0x10u;
// Longest block of vendor elements KeepVendorElements copies into the port; a longer one is
// dropped whole, not cut.
constexpr ULONG kVendorIesMax = P2P_MS_EXTRA_IES_SIZE;
constexpr ULONG kOsDiscoveryScanType = 1;  // the Wi-Fi Direct scan list of an OS discovery
// Passed to MlmeSyncP2pSetListenState for stopping as well as for starting; its start argument
// tells the two apart.
constexpr ULONG kListenDurationMs = 4000;
// Keeps bits 0 to 5 of the OS's device capability bitmap, so 0xFF is stored as 0x3F.
constexpr UCHAR kDeviceCapabilityMask = 0x3F;
constexpr UCHAR kGroupCapabilityCopied = 0xFA;  // bits 1 and 3-7
// The owner and limit bits are the two that 0xFA masks out of the OS's bitmap:
// NdisWdiSetP2pGroupOwnerCapability sets them itself, from the port type and the group limit.
constexpr UCHAR kGroupCapabilityOwner = 0x01;
constexpr UCHAR kGroupCapabilityLimit = 0x04;
constexpr UCHAR kMaxClients = 8;
constexpr USHORT kSsidSlot = 32;

// Step 2 of a discover request: why the port cannot discover, or 0.
NTSTATUS CheckDiscoverPort(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The null test must stay first, as the tests below read the port. The first test that fails
    // decides the status the OS sees, so their order is part of the behaviour.
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!IsWfdPort(port)) {
        return NDIS_STATUS_INVALID_OID;
    }
    if (port->OpMode == PORT_OP_MODE_AP) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (port->OpModeCode == PORT_OP_CODE_MONITOR) {
        return NDIS_STATUS_DOT11_MEDIA_IN_USE;
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        return NDIS_STATUS_DOT11_POWER_STATE_INVALID;
    }
    return STATUS_SUCCESS;
}

// Step 4: why the discovery ends at once with success, or null.
PCSTR SkipReason(PMP_ADAPTER adapter)
{
    // The OS asked for low latency (its connection-quality hint, stamped into the adapter) less than
    // "BckScanInterval" seconds ago: a discovery would take the radio off the link.
    if (IsAnyPortLowLatency(adapter)) {
        // Seconds turned into the 100 ns units of the time stamp: 5 gives 50,000,000. The product
        // is taken in 64 bits because 430 seconds would already pass the 32-bit range.
        const ULONG64 interval = static_cast<ULONG64>(adapter->RegistryBlock.BckScanInterval) * 10000000ull;
        // The comparison is unsigned, so an interval of 0 never skips a discovery.
        if (SystemTimeStamp() - adapter->StaConnect.LowLatencyTime < interval) {
            return "a low-latency hint given recently";
        }
    }
    // A discovery is not queued behind a running scan; the caller reports it complete at once.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        return "a scan is running";
    }
    if (adapter->NicShutDown || AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return "the driver shuts down";
    }
    return nullptr;
}

void AppendScanChannel(MLME_SCAN_REQ& request, UCHAR channel)
{
    if (request.ChannelCount < SCAN_REQ_CHANNEL_MAX) {
        request.Channels[request.ChannelCount].Band = channel < 15 ? BAND_24G : BAND_5G;
        request.Channels[request.ChannelCount].Channel = channel;
        ++request.ChannelCount;
    }
}

// Step 7: the OS scan channel request of the discovery.
void FillDiscoverChannels(PMP_ADAPTER adapter, const WDI_P2P_DISCOVER_PARAMETERS* p)
{
    // The request record lives in the adapter and is reused, so its count has to be reset here;
    // otherwise the channels of an earlier scan would stay in front of the new ones.
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    request.ChannelCount = 0;
    request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
    // A fixed channel overrides the OS's choice: it becomes the whole list and the request's
    // channel settings are not read.
    if (adapter->Mlme.Scan.FixedP2pScanChannel != 0) {
        AppendScanChannel(request, adapter->Mlme.Scan.FixedP2pScanChannel);
        return;
    }
    // Without channel settings the request stays a list with no entries.
    if ((p->Presence & WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS) == 0) {
        return;
    }
    const WDI_BAND_CHANNEL_LIST& settings = p->ChannelSettings;
    for (ULONG b = 0; b < settings.ElementCount && settings.pElements != nullptr; ++b) {
        const WDI_U32_LIST& channels = settings.pElements[b].ChannelList;
        for (ULONG c = 0; c < channels.ElementCount && channels.pElements != nullptr; ++c) {
            AppendScanChannel(request, static_cast<UCHAR>(channels.pElements[c]));
        }
    }
}

// The length is compared before the bytes, so a group's SSID that merely begins with the wildcard
// text does not count as the wildcard.
bool IsWildcardSsid(const WDI_BYTE_ARRAY& ssid)
{
    return ssid.ElementCount == kP2pWildcardSsidLen && ssid.pElements != nullptr &&
           std::memcmp(ssid.pElements, kP2pWildcardSsid, kP2pWildcardSsidLen) == 0;
}

// Both the broadcast address and the zero address stand for no formation peer; another address
// means one is known.
bool HasFormationPeer(PMP_PORT port)
{
    const UCHAR* peer = port->P2pMsOs.FormationPeer.PeerAddress;
    static const UCHAR kZero[6] = {};
    return std::memcmp(peer, DOT11_BROADCAST_ADDRESS, 6) != 0 && std::memcmp(peer, kZero, 6) != 0;
}

// Step 11: the request's vendor elements kept in the port and searched for requested device types.
void KeepVendorElements(PMP_PORT port, const WDI_P2P_DISCOVER_PARAMETERS* p)
{
    P2P_MS_BLOCK& ms = port->P2pMs;
    const ULONG length = (p->Presence & WDI_P2P_DISCOVER_PRESENT_VENDOR_IES) != 0 ? p->VendorIes.ElementCount : 0;
    // Cleared ahead of the early return, so a request without elements cannot inherit the device
    // types of the previous one when KeepDiscoveryFilter reads this count.
    ms.RequestedTypeCount = 0;
    // Empty, too long and missing elements end alike, with a stored length of 0. The old bytes
    // stay in ExtraIes, so readers have to go by the length.
    if (length == 0 || length > kVendorIesMax || p->VendorIes.pElements == nullptr) {
        if (length > kVendorIesMax) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "discover: %u bytes of vendor elements not kept",
                     static_cast<unsigned>(length));
        }
        ms.ExtraIesLen = 0;
        return;
    }
    std::memcpy(ms.ExtraIes, p->VendorIes.pElements, length);
    ms.ExtraIesLen = length;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "WFDProprietaryIEs: %u bytes", static_cast<unsigned>(length));
    // The walk runs over the port's copy, not over the request's memory.
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, ms.ExtraIes, length);
    while (Dot11IeWalkNextVendor(&walk, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS))) {
        UCHAR found = 0;
        UCHAR types[WSC_REQUESTED_TYPES_MAX * P2P_DEVICE_TYPE_LEN] = {};
        // The walk yields the body of an element, while the WPS parser takes the element from its
        // header on. Pointer and length are therefore both moved by the header size; with the
        // usual id and length bytes a 40-byte body is passed as 42 bytes.
        const UCHAR* element = walk.Body - DOT11_IE_HEADER_SIZE;
        if (P2PParseWPSIE(element, walk.Length + DOT11_IE_HEADER_SIZE, nullptr, nullptr, nullptr, nullptr, nullptr,
                          &found, types) &&
            found != 0) {
            // The parser's buffer has room for WSC_REQUESTED_TYPES_MAX types, the port for
            // P2P_MS_REQUESTED_TYPE_MAX. The clamped number is used for both the copy and the
            // stored count, so the two agree.
            const UCHAR kept = found < P2P_MS_REQUESTED_TYPE_MAX ? found : P2P_MS_REQUESTED_TYPE_MAX;
            std::memcpy(ms.RequestedTypes, types, kept * P2P_DEVICE_TYPE_LEN);
            ms.RequestedTypeCount = kept;
            // This flag survives because the discover request clears SpecificGroupFlags before
            // StartDiscoveryScan gets here. It also makes StartDiscoveryScan stamp
            // SpecificGroupTime once the scan is accepted.
            port->P2pMsOs.SpecificGroupFlags |= P2P_MS_SPECIFIC_DEVICE_TYPES;
        }
        // The loop body runs at most once: the first WPS element decides, even when it fails to
        // parse or names no device type.
        break;
    }
}

// The discovery filter of the request: its requested devices (the OS's count, and the first records the
// port holds: the address, what is looked for there, and the group's SSID when one is named, which
// also makes the record's match one of device and SSID) and the device types found in its elements.
// Only devices that pass it are reported while the discovery runs.
void KeepDiscoveryFilter(PMP_PORT port, const WDI_P2P_DISCOVER_PARAMETERS* p)
{
    P2P_MS_BLOCK& ms = port->P2pMs;
    ms.DiscoverFilterFlags = 0;
    ms.DeviceFilterCount = 0;
    PlatformZeroMemory(ms.DeviceFilters, sizeof(ms.DeviceFilters));
    const ULONG count = (p->Presence & WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS) != 0 && p->DeviceFilters.pElements != nullptr
                            ? p->DeviceFilters.ElementCount
                            : 0;
    if (count != 0) {
        // The count is stored as the OS gave it and may exceed the records held. A reader must
        // bound its index by P2P_MS_DEVICE_FILTER_MAX as well as by this count.
        ms.DeviceFilterCount = count;
        for (ULONG i = 0; i < count && i < P2P_MS_DEVICE_FILTER_MAX; ++i) {
            const WDI_P2P_DEVICE_FILTER& from = p->DeviceFilters.pElements[i];
            P2P_MS_DEVICE_FILTER& to = ms.DeviceFilters[i];
            std::memcpy(to.DeviceAddress, from.DeviceAddress, sizeof(to.DeviceAddress));
            to.KindBitmap = from.DiscoveryFilterBitmask;
            // An SSID longer than an SSID can be names no group.
            const ULONG ssidLength = from.GroupSsid.pElements != nullptr && from.GroupSsid.ElementCount <= P2P_SSID_MAX
                                         ? from.GroupSsid.ElementCount
                                         : 0;
            // With no usable SSID the field keeps the zeros written above, and the record matches
            // by device alone.
            if (ssidLength != 0) {
                std::memcpy(to.Ssid, from.GroupSsid.pElements, ssidLength);
            }
            to.SsidLen = ssidLength;
            to.MatchKind = ssidLength != 0 ? 2 : 1;
        }
        ms.DiscoverFilterFlags |= P2P_MS_FILTER_DEVICE_ID;
    }
    // Relies on KeepVendorElements having run for the same request, since that is where the count
    // is set.
    if (ms.RequestedTypeCount != 0) {
        ms.DiscoverFilterFlags |= P2P_MS_FILTER_DEVICE_TYPE;
    }
}

// Steps 8 and 9: the core scan request, as the scan task builds it, from a scan view of the request.
NTSTATUS StartDiscoveryScan(PMP_ADAPTER adapter, PMP_PORT port, const WDI_P2P_DISCOVER_PARAMETERS* p)
{
    WDI_BYTE_ARRAY wildcard{static_cast<ULONG>(kP2pWildcardSsidLen),
                            reinterpret_cast<PUCHAR>(const_cast<char*>(kP2pWildcardSsid)), 0};
    const ULONG given = p->SsidList.pElements != nullptr ? p->SsidList.ElementCount : 0;
    // The first entry alone decides. An empty list, or a wildcard followed by other names, becomes
    // a single wildcard SSID; a name followed by the wildcard is passed on as two entries.
    const bool useWildcard = given == 0 || IsWildcardSsid(p->SsidList.pElements[0]);
    const ULONG ssidCount = useWildcard ? 1 : given;
    PVOID ssidBlock = nullptr;
    // This array holds only descriptors and is temporary. It has to live until
    // NdisWdiFillDot11ScanRequest has read it through the scan view, and is freed right after that
    // or when the second allocation fails.
    if (PlatformAllocateMemory(adapter, &ssidBlock, sizeof(WDI_BYTE_ARRAY) * ssidCount, TAG_ZV46) != STATUS_SUCCESS ||
        ssidBlock == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* ssids = static_cast<PWDI_BYTE_ARRAY>(ssidBlock);
    if (useWildcard) {
        ssids[0] = wildcard;
    } else {
        for (ULONG i = 0; i < given; ++i) {
            // A shallow copy: the bytes still belong to the request. Clearing the ownership mark
            // on the copy keeps them from being released through it.
            ssids[i] = p->SsidList.pElements[i];
            ssids[i].MemoryInternallyAllocated = 0;
            if (ssids[i].ElementCount > kSsidSlot) {
                ssids[i].ElementCount = kSsidSlot;  // an SSID holds at most 32 bytes
            }
            if ((adapter->RegistryBlock.CertReg & kCertRegFlushPerSsid) != 0) {
                P2pDiscoTabFlush(adapter);
            }
        }
    }
    P2P_MS_OS_STATE& os = port->P2pMsOs;
    // A known formation peer together with an SSID from the OS marks this as a search for one
    // group. The SSID is stored only when its length lies between P2P_MS_TARGET_SSID_MIN and
    // P2P_SSID_MAX. The test reads the request's own entry, not the copy cut to 32 bytes above.
    if (HasFormationPeer(port) && given != 0) {
        os.SpecificGroupFlags |= P2P_MS_SPECIFIC_TARGET_GROUP;
        const WDI_BYTE_ARRAY& first = p->SsidList.pElements[0];
        if (first.ElementCount >= P2P_MS_TARGET_SSID_MIN && first.ElementCount <= P2P_SSID_MAX) {
            std::memcpy(os.TargetSsid, first.pElements, first.ElementCount);
            os.TargetSsidLen = static_cast<UCHAR>(first.ElementCount);
        }
    }
    WDI_SCAN_PARAMETERS scan{};
    std::memcpy(scan.Bssid, DOT11_BROADCAST_ADDRESS, 6);
    scan.ScanMode = p->ScanMode;
    // Type 2 is passed on and every other value becomes 1, so 0 and 3 both scan as type 1.
    scan.ScanMode.ScanType = p->ScanMode.ScanType == 2 ? 2 : 1;
    scan.SsidList.ElementCount = ssidCount;
    scan.SsidList.pElements = ssids;
    // The request's own elements win. Without them the scan carries the ones the OS gave earlier
    // in its advertisement information, which WdiPropertySetAdvertisementInfo keeps in
    // ProbeRequestIes. With neither, the presence bit stays clear.
    if ((p->Presence & WDI_P2P_DISCOVER_PRESENT_VENDOR_IES) != 0 && p->VendorIes.ElementCount != 0) {
        scan.VendorIes = p->VendorIes;
        scan.Presence |= WDI_SCAN_PRESENT_VENDOR_IES;
    } else if (os.ProbeRequestIes != nullptr && os.ProbeRequestIesLength != 0) {
        scan.VendorIes.ElementCount = os.ProbeRequestIesLength;
        scan.VendorIes.pElements = os.ProbeRequestIes;
        scan.Presence |= WDI_SCAN_PRESENT_VENDOR_IES;
    }
    // In both cases the elements are borrowed, from the request or from the port, so the view must
    // not own them.
    scan.VendorIes.MemoryInternallyAllocated = 0;
    // The size is computed from the same view that fills the block below; the view must not change
    // between the two calls.
    const ULONG size = NdisWdiDot11ScanRequestSize(&scan);
    PVOID block = nullptr;
    NTSTATUS status = PlatformAllocateMemory(adapter, &block, size, TAG_ZV46);
    if (status != STATUS_SUCCESS || block == nullptr) {
        PlatformFreeMemory(ssidBlock, sizeof(WDI_BYTE_ARRAY) * ssidCount);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* core = static_cast<PUCHAR>(block);
    status = NdisWdiFillDot11ScanRequest(&scan, core, size);
    PlatformFreeMemory(ssidBlock, sizeof(WDI_BYTE_ARRAY) * ssidCount);
    // The port's discovery state is changed only once the core request could be built. A failed
    // fill goes straight to the release at the end and returns its status.
    if (NT_SUCCESS(status)) {
        // Step 10: the discover parameters the Wi-Fi Direct scan reads.
        // The discover mode's flag byte goes with the request's elements: with 1 the P2P probe
        // requests carry them in the WPS element's place, else after the P2P element.
        port->P2pMs.ExtraIesFlag = p->DiscoverMode.Flags;
        os.DiscoverModeLast = p->DiscoverMode.LastMember;
        os.DiscoverType = p->DiscoverMode.DiscoverType;
        // The discovery state is written under the port's P2P state lock and set before the scan
        // is requested, so the scan starts with the port already searching.
        KIRQL irql = P2pStateLockAcquire(port);
        port->P2pDiscoState = P2P_SEARCH_COMMAND;
        P2pStateLockRelease(port, irql);
        // The third dwell time value is taken as the longest scan time; the budget is that time
        // less a margin.
        port->Mlme.Req.DiscoveryBudgetMs = NdisWdiP2pDiscoveryBudget(p->DwellTime.Values[2]);
        // Has to precede the channel rebuild, which looks at the requested devices, and the
        // SpecificGroupFlags test after the scan request, since storing the elements can set one
        // of those flags.
        NdisWdiP2pKeepDiscoverFilter(port, p);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "discover: forced %u, third member %u",
                 static_cast<unsigned>(p->DiscoverMode.ForcedDiscovery),
                 static_cast<unsigned>(p->DiscoverMode.ThirdMember));
        // Step 12: the port's Wi-Fi Direct scan channels rebuilt as those of an OS discovery (scan type
        // 1), which narrows the scan to the channel a requested device was heard on.
        port->P2pScanType = kOsDiscoveryScanType;
        P2pScanChannelUpdate(adapter, port);
        (void)MlmeSyncBuildChannelListForScan(adapter, port);
        // Set before the request so that it already holds for whatever the request starts; a
        // refused scan takes it back.
        adapter->P2pDiscoveryRunning = 1;
        ULONG written = 0;
        ULONG needed = 0;
        status = MlmeScanRequest(adapter, port, core, size, &written, &needed);
        if (!NT_SUCCESS(status)) {
            adapter->P2pDiscoveryRunning = 0;
        } else if (os.SpecificGroupFlags != 0) {
            os.SpecificGroupTime = SystemTimeStamp();
        }
    }
    // The block is freed whether or not the scan was accepted, so its pointer must not be used
    // after MlmeScanRequest returns.
    PlatformFreeMemory(block, size);
    return status;
}

// Replaces an owned element buffer of the port by a copy of `bytes`; an empty copy releases it.
NTSTATUS ReplaceBuffer(PMP_ADAPTER adapter, PUCHAR* buffer, PULONG length, const WDI_BYTE_ARRAY& bytes)
{
    // The old buffer goes before the new one is allocated. When that allocation fails the port is
    // left without these elements, not with the earlier ones.
    P2pMsFreeBuffer(buffer, length);
    if (bytes.ElementCount == 0 || bytes.pElements == nullptr) {
        return STATUS_SUCCESS;
    }
    PVOID copy = nullptr;
    if (PlatformAllocateMemory(adapter, &copy, bytes.ElementCount, TAG_ZV43) != STATUS_SUCCESS || copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(copy, bytes.pElements, bytes.ElementCount);
    *buffer = static_cast<PUCHAR>(copy);
    *length = bytes.ElementCount;
    return STATUS_SUCCESS;
}

// A device type in the OS's order (little-endian category and subcategory) in wire order (big-endian).
void DeviceTypeToWire(const UCHAR* os, PUCHAR wire)
{
    // The two 16-bit ends are swapped and the four bytes between them copied as they are: 01 00 AA
    // BB CC DD 05 00 becomes 00 01 AA BB CC DD 00 05. Both pointers must cover 8 bytes.
    WriteBe16(wire, ReadLe16(os));
    std::memcpy(wire + 2, os + 2, 4);
    WriteBe16(wire + 6, ReadLe16(os + 6));
}

// Queues a beacon update when the port is a group owner by type and also operates as one. On other
// ports the new values just stay stored. The result of the queueing is ignored, so callers do not
// learn of a failure.
void PostBeaconUpdate(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port->PortType == WFD_GO && port->OpMode == PORT_OP_MODE_GO) {
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_GO_UPDATE_BEACON, nullptr, 0);
    }
}

}  // namespace

// ================================================================================================
// discover
// ================================================================================================
VOID NdisWdiP2pKeepDiscoverFilter(PMP_PORT port, const WDI_P2P_DISCOVER_PARAMETERS* parameters)
{
    if (port == nullptr || parameters == nullptr) {
        return;
    }
    // The elements come first because the filter reads the device types found in them.
    KeepVendorElements(port, parameters);
    KeepDiscoveryFilter(port, parameters);
}

// Leaves a margin between the discovery's own end and the OS's maximum scan time. The cut is 100
// below 1000, 200 from 1000 to 5000 and 1000 above that: 500 gives 400, 1000 gives 800, 5000 gives
// 4800 and 6000 gives 5000. A maximum no larger than the cut, such as 80, gives 0 instead of
// wrapping around.
ULONG NdisWdiP2pDiscoveryBudget(ULONG maximumScanTime)
{
    ULONG cut = 1000;
    if (maximumScanTime < 1000) {
        cut = 100;
    } else if (maximumScanTime <= 5000) {
        cut = 200;
    }
    return maximumScanTime > cut ? maximumScanTime - cut : 0;
}

NTSTATUS NdisWdiSetOidDot11P2PDiscoverRequest(PMP_ADAPTER adapter, WIFIREQUEST request,
                                              const WDI_P2P_DISCOVER_PARAMETERS* parameters)
{
    // The flag is raised before anything else and every exit that leaves no scan running lowers it
    // again: a refusal, a skipped discovery and a scan that did not start. After a successful
    // start it stays set. A new exit path has to keep to this.
    AdapterSetFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    NTSTATUS status = CheckDiscoverPort(adapter, port);
    if (NT_SUCCESS(status) && parameters == nullptr) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (NT_SUCCESS(status)) {
        port->P2pMsOs.DiscoverTime = SystemTimeStamp();
        // A port that has no BSS index yet gets one, and its network is activated, before it can
        // scan; a port that has one is left as it is. A failure here takes the same refusal path
        // as a failed port check.
        if (port->BssIndex == BSS_INDEX_NONE) {
            if (cnmInitAndGetBssIndexForPort(adapter, port, 1, port->PortType == WFD_DEVICE) == nullptr) {
                status = STATUS_UNSUCCESSFUL;
            } else {
                status = QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1);
            }
        }
    }
    if (!NT_SUCCESS(status)) {
        // The task work item ends the OS's discover task with this status.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "discover refused 0x%08X", static_cast<unsigned>(status));
        AdapterClearFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
        return status;
    }
    if (PCSTR why = SkipReason(adapter)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "discover ends at once: %s", why);
        // No scan will run to record its port, so the port is noted here, and the OS scan flag is
        // lowered, before the completion is reported.
        WriteOnce(adapter->PendingScanPort, static_cast<ULONG>(port->PortNumber));
        AdapterClearFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
        WdiP2pDiscoverComplete(adapter, port);
        return STATUS_SUCCESS;
    }
    // Step 5.
    UCHAR cancelled = 0;
    // Ends a listen period still in progress: its timer is cancelled, the channel privilege given
    // back and the listen state cleared further down, so that listening does not compete with the
    // scan.
    PlatformCancelTimer(&port->P2pListenSTASwitchTimer, &cancelled);
    (void)QzCmdChPrivilegeRelease(adapter, port);
    P2pGroupTabInit(adapter);
    if ((adapter->RegistryBlock.CertReg & kCertRegFlushDiscovery) != 0) {
        P2pDiscoTabInit(adapter);
    } else {
        P2pDiscoTabClearNewFlag(adapter);
    }
    port->P2pListenState = 0;
    // Must be cleared before StartDiscoveryScan, which sets the flags anew from this request;
    // clearing them later would lose those.
    port->P2pMsOs.SpecificGroupFlags = 0;
    adapter->P2pScanRequest.ChannelCount = 0;
    // Steps 6 and 7.
    LogEventDiscoveryStart(adapter);
    FillDiscoverChannels(adapter, parameters);
    status = StartDiscoveryScan(adapter, port, parameters);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "discovery scan not started 0x%08X", static_cast<unsigned>(status));
        AdapterClearFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
    }
    return status;
}

NTSTATUS WdiTaskP2pDiscover(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // The work is done first and the request completed afterwards with a bare header, whose status
    // is 0 even for a refused discovery. The refusal travels in the return value.
    const NTSTATUS status = NdisWdiSetOidDot11P2PDiscoverRequest(
        adapter, request, static_cast<const WDI_P2P_DISCOVER_PARAMETERS*>(parameters));
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

// ================================================================================================
// listen state
// ================================================================================================
NTSTATUS NdisWdiSetP2pListenState(PMP_ADAPTER adapter, PMP_PORT port, ULONG listenState)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR start = 0;
    LONG discoState = P2P_IDLE;
    // 0 stops listening; 8, 16 and 24 start it. Other values are refused before the port's state
    // is touched.
    switch (listenState) {
    case 0:
        port->P2pListenState = 0;
        port->P2pMsOs.ListenCounter = 0;
        break;
    case 16:
        // 16 differs from 8 and 24 only in restarting the listen counter; the rest of the start is
        // shared.
        port->P2pMsOs.ListenCounter = 0;
        [[fallthrough]];
    case 8:
    case 24:
        port->P2pListenState = 1;
        discoState = P2P_ENABLE_LISTEN_ONLY;
        start = 1;
        break;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "listen state %u refused", static_cast<unsigned>(listenState));
        return NDIS_STATUS_INVALID_DATA;
    }
    KIRQL irql = P2pStateLockAcquire(port);
    port->P2pDiscoState = discoState;
    P2pStateLockRelease(port, irql);
    port->P2pMs.ListenStateValue = listenState;
    NTSTATUS status = MlmeSyncP2pSetListenState(adapter, port, 0, 0, kListenDurationMs, start);
    irql = P2pStateLockAcquire(port);
    // The lock is not held across the MLME call, so it is taken a second time. The backup copies
    // the state as it stands after that call, which need not be the one written above.
    port->P2pDiscoStateBackup = port->P2pDiscoState;
    P2pStateLockRelease(port, irql);
    // A listen change that is still under way counts as success, so the property request does not
    // wait for it.
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS WdiPropertySetP2pListenState(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_P2P_LISTEN_STATE_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    return NdisWdiSetP2pListenState(adapter, port, p->ListenState);
}

// ================================================================================================
// advertisement information
// ================================================================================================
VOID NdisWdiSetP2pDeviceCapability(PMP_ADAPTER adapter, PMP_PORT port, UCHAR bitmap, ULONG wpsVersions)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    port->P2pOsCapability[0] = static_cast<UCHAR>(bitmap & kDeviceCapabilityMask);
    // Version 2 wins when both bits are set: 3 and 2 give version 2, and 1 gives version 1. With
    // neither bit the version stored before stays.
    if ((wpsVersions & 0x2u) != 0) {
        port->P2pMsOs.WpsVersion = 2;
    } else if ((wpsVersions & 0x1u) != 0) {
        port->P2pMsOs.WpsVersion = 1;
    }
    PostBeaconUpdate(adapter, port);
}

VOID NdisWdiSetP2pGroupOwnerCapability(PMP_ADAPTER adapter, PMP_PORT port, UCHAR bitmap, ULONG maximumGroupLimit)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // Worked through for a group owner with bitmap 0x0F: the mask leaves 0x0A. A limit of 0 adds
    // 0x04 and the owner bit 0x01, giving 0x0F; a limit of 5 adds only the owner bit, giving 0x0B.
    UCHAR capability = static_cast<UCHAR>(bitmap & kGroupCapabilityCopied);
    if (maximumGroupLimit == 0) {
        capability |= kGroupCapabilityLimit;
    }
    if (port->PortType == WFD_GO) {
        capability |= kGroupCapabilityOwner;
        // The OS's limit is capped at 8: 5 stays 5, 20 becomes 8, and 0 stays 0, so no clients are
        // counted as allowed. Ports that are not group owners keep their old value.
        port->P2pMsOs.MaxClients =
            static_cast<UCHAR>(maximumGroupLimit < kMaxClients ? maximumGroupLimit : kMaxClients);
    }
    port->P2pOsCapability[1] = capability;
    if (port->PortType == WFD_GO) {
        PostBeaconUpdate(adapter, port);
    }
}

NTSTATUS NdisWdiSetP2pSecondaryDeviceTypeList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* types, ULONG count)
{
    // A null list is accepted with a count of 0, which empties the stored list.
    if (adapter == nullptr || port == nullptr || (count != 0 && types == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto& list = port->P2pOsSecondaryDeviceTypes;
    PVOID copy = nullptr;
    // The advertisement handler gets the count by dividing a byte length by the type length, so
    // the product cannot exceed that length: 20 bytes give 2 types and 16 bytes, and the rest is
    // ignored. Another caller must likewise pass a count whose product fits in 32 bits.
    const ULONG bytes = count * P2P_DEVICE_TYPE_LEN;
    // Unlike ReplaceBuffer, this allocates before it releases the old list, so the port keeps its
    // earlier types when memory runs out.
    if (count != 0 && (PlatformAllocateMemory(adapter, &copy, bytes, TAG_ZV43) != STATUS_SUCCESS || copy == nullptr)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (list.Types != nullptr) {
        PlatformFreeMemory(list.Types, list.ByteLength);
    }
    list.Types = static_cast<PUCHAR>(copy);
    // Kept beside the pointer because the release needs the size of the allocation.
    list.ByteLength = bytes;
    list.Count = count;
    for (ULONG i = 0; i < count; ++i) {
        DeviceTypeToWire(types + i * P2P_DEVICE_TYPE_LEN, list.Types + i * P2P_DEVICE_TYPE_LEN);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "SecondaryDeviceIEs: %u types", static_cast<unsigned>(count));
    return STATUS_SUCCESS;
}

NTSTATUS WdiPropertySetAdvertisementInfo(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_P2P_ADVERTISEMENT_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Each part is applied only when its presence bit is set. An absent part leaves what the port
    // holds, whereas a part that is present but empty releases the stored buffer.
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_BEACON_IES) != 0) {
        status = ReplaceBuffer(adapter, &port->OsFrameIes.Beacon, &port->OsFrameIes.BeaconLength, p->BeaconIes);
        // A group owner's beacon is rebuilt only after the new elements are in place.
        if (NT_SUCCESS(status) && port->PortType == WFD_GO) {
            (void)GOUpdateBeaconFrame(adapter, port, 0);
        }
    }
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_PROBE_RESPONSE_IES) != 0) {
        status = ReplaceBuffer(adapter, &port->P2pOsProbeRspIe, &port->P2pOsProbeRspIeLength, p->ProbeResponseIes);
    }
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_REQUEST_IES) != 0) {
        // These are the elements StartDiscoveryScan falls back on when a discover request brings
        // none of its own.
        status = ReplaceBuffer(adapter, &port->P2pMsOs.ProbeRequestIes, &port->P2pMsOs.ProbeRequestIesLength,
                               p->RequestIes);
    }
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY) != 0) {
        NdisWdiSetP2pDeviceCapability(adapter, port, p->DeviceCapabilityBitmap, p->WpsVersions);
    }
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY) != 0) {
        NdisWdiSetP2pGroupOwnerCapability(adapter, port, p->GroupCapabilityBitmap, p->MaximumGroupLimit);
    }
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO) != 0) {
        const WDI_P2P_DEVICE_INFO& info = p->DeviceInfo;
        PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
        // A differing address is only traced; nothing is copied from it, and the device port keeps
        // its own. Without a device port there is nothing to compare.
        if (device != nullptr && std::memcmp(info.DeviceAddress, device->MacAddress, 6) != 0) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "device info names another device address: kept ours");
        }
        port->P2pWpsConfigMethods = info.ConfigMethods;
        DeviceTypeToWire(info.PrimaryDeviceType, port->P2pPrimaryDeviceType);
        // A name longer than the field is cut to it, so 40 bytes from the OS are stored as the
        // first 32.
        const ULONG nameLen = info.DeviceName.ElementCount < P2P_DEVICE_NAME_MAX ? info.DeviceName.ElementCount
                                                                                 : P2P_DEVICE_NAME_MAX;
        // The whole name field is the name: the WPS device information sends all 32 bytes, so nothing
        // of an earlier, longer name may stay behind the new one.
        std::memset(port->P2pDeviceName, 0, sizeof(port->P2pDeviceName));
        if (nameLen != 0 && info.DeviceName.pElements != nullptr) {
            std::memcpy(port->P2pDeviceName, info.DeviceName.pElements, nameLen);
        }
        port->P2pDeviceNameLen = static_cast<UCHAR>(nameLen);
    }
    if ((p->Presence & WDI_ADVERTISEMENT_PRESENT_SECONDARY_TYPES) != 0) {
        status = NdisWdiSetP2pSecondaryDeviceTypeList(adapter, port, p->SecondaryDeviceTypes.pElements,
                                                      p->SecondaryDeviceTypes.ElementCount / P2P_DEVICE_TYPE_LEN);
    }
    return status;
}

// ================================================================================================
// WPS enabled, radio state, port teardown
// ================================================================================================
NTSTATUS WdiPropertySetP2pWpsEnabled(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_P2P_WPS_ENABLED_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // A port of the plain station type is refused before the setting is stored. The other types
    // keep it, but only a group owner's state machine reacts to it below.
    if (port->PortType == EXTSTA) {
        return STATUS_NOT_SUPPORTED;
    }
    port->P2pWpsEnabled = p->Enabled;
    if (port->PortType == WFD_GO) {
        const KIRQL irql = P2pStateLockAcquire(port);
        // Enabling moves the group owner to provisioning only from a state between idle and
        // invitation, and restarts the counter for it. A state outside that range is left alone,
        // so enabling again does not restart a provisioning that lies beyond it.
        if (p->Enabled == 1 && port->P2pMsState >= P2pMs_STATE_IDLE && port->P2pMsState <= P2pMs_STATE_INVITATION) {
            WriteOnce(port->P2pMsState, P2pMs_STATE_PROVISIONING);
            port->P2pMsOs.ProvisioningCounter = 0;
        } else if (p->Enabled == 0) {
            // Disabling returns to idle from whatever state the port is in. An Enabled value other
            // than 0 or 1 is stored but changes no state.
            WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
        }
        P2pStateLockRelease(port, irql);
    }
    return STATUS_SUCCESS;
}

UCHAR NdisWdiRadioStateIsOn(const WDI_SET_RADIO_STATE_PARAMETERS* parameters)
{
    // Missing parameters read as radio off, and every nonzero value is normalised to 1.
    return parameters != nullptr && parameters->RadioOn != 0 ? 1 : 0;
}

VOID NdisWdiP2pFreePortBuffers(PMP_PORT port)
{
    if (port == nullptr) {
        return;
    }
    // Releases the buffers that the advertisement handler fills. The helper takes the address of
    // both pointer and length, as in ReplaceBuffer, so that the port's own fields are updated.
    P2pMsFreeBuffer(&port->OsFrameIes.Beacon, &port->OsFrameIes.BeaconLength);
    P2pMsFreeBuffer(&port->P2pOsProbeRspIe, &port->P2pOsProbeRspIeLength);
    P2pMsFreeBuffer(&port->P2pMsOs.ProbeRequestIes, &port->P2pMsOs.ProbeRequestIesLength);
    auto& types = port->P2pOsSecondaryDeviceTypes;
    P2pMsFreeBuffer(&types.Types, &types.ByteLength);
    // The helper knows nothing of the count. Left nonzero, it would announce device types that no
    // longer have a buffer behind them.
    types.Count = 0;
}
