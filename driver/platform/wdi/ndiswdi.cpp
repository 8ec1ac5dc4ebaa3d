// Operation modes between the driver's codes and the OS's WDI values.
#include "platform/wdi/ndiswdi.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/decoders.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_probe.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/p2p/p2p.h"
#include "Common/recv.h"
#include "Common/time_units.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// OS WDI versions above this one take the newer operation-mode values.
constexpr ULONG kNewOpModeWdiVersion = 0x60027;

}  // namespace

namespace {

// Zero doubles as "no value", so no valid mapping may ever give 0. The same number can mean
// different modes in the two sets: code 1 gives 0x8 for the older set, while code 8 gives 0x8 for
// the newer one. The `newer` choice must therefore match the one used on the way back.
ULONG OpModeWdiValueOf(bool newer, ULONG code)
{
    switch (code) {
    case 1: return newer ? 0 : 0x8;
    case 2: return newer ? 0x1 : 0x4;
    case 4: return newer ? 0 : 0x80000000u;
    case 8: return newer ? 0x8 : 0x10;
    case 16: return 0x20;
    case 32: return newer ? 0x10 : 0x40;
    default: return 0;
    }
}

// Reverse of OpModeWdiValueOf under the same `newer` choice; 0 means the value has no code. It is
// not a strict inverse: under the newer set both 0x20 and 0x30 give 16, but 16 goes back out as
// 0x20.
ULONG OpModeCodeOf(bool newer, ULONG value)
{
    switch (value) {
    case 0x1: return newer ? 2 : 0;
    case 0x4: return newer ? 0 : 2;
    case 0x8: return newer ? 8 : 1;
    case 0x10: return newer ? 32 : 8;
    case 0x20: return 16;
    case 0x30: return newer ? 16 : 0;
    case 0x40: return newer ? 0 : 32;
    case 0x80000000u: return newer ? 0 : 4;
    default: return 0;
    }
}

}  // namespace

// A value that does not map under the OS's WDI version gives 0, with a trace.
ULONG NdisWdiGetOpModeValue(PMP_ADAPTER adapter, ULONG code)
{
    // The comparison is strict, so a peer at exactly 0x60027 still takes the older values.
    const ULONG value = OpModeWdiValueOf(adapter->TlvContext.PeerVersion > kNewOpModeWdiVersion, code);
    if (value == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "operation-mode code 0x%X has no WDI value", static_cast<unsigned>(code));
    }
    return value;
}

// Uses the same version test as NdisWdiGetOpModeValue, so a mode sent to the OS and one received
// from it are read from the same set. The caller gets 0 for an unknown value and has to handle it.
ULONG NdisWdiGetQzlOpModeValue(PMP_ADAPTER adapter, ULONG value)
{
    const ULONG code = OpModeCodeOf(adapter->TlvContext.PeerVersion > kNewOpModeWdiVersion, value);
    if (code == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "WDI operation mode 0x%X has no operation-mode code",
                 static_cast<unsigned>(value));
    }
    return code;
}

// ================================================================================================
// the scan task's conversion
// ================================================================================================
namespace {

// Bytes before the first SSID slot of the flat scan request.
constexpr ULONG kRequestHeader = 0x38;
// One SSID slot: a 4-byte length followed by room for 32 bytes of SSID.
constexpr ULONG kScanSsidSlot = 36;
// A second bit of ConnectionFlags, separate from PORT_CONN_CONNECTED: the busy-link test wants
// both bits, the BSS list flush looks at this one alone.
constexpr ULONG kPortConnectedBit = 0x80;

// A null port counts as not linked, so the result of a port lookup can be passed without a check
// of its own.
bool LinkUp(const MP_PORT* port) { return port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0; }

// A refusal or skip of the request: the OS sees its scan complete at once with the status.
NTSTATUS EndAtOnce(PMP_ADAPTER adapter, PMP_PORT port, NTSTATUS status, PCSTR why)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "scan ends at once (0x%08X): %s", static_cast<unsigned>(status), why);
    // The completion is indicated before the request routine returns, so a caller of EndAtOnce
    // must return its status directly and not start a scan afterwards.
    PlatformIndicateScanStatus(adapter, port, static_cast<ULONG>(status), 1, 0);
    return status;
}

// Gives the reason to end the scan at once, or null to go on. The first match wins, and *status
// starts as success, so a check that only returns a reason makes the OS see a scan that completed
// normally.
PCSTR AtOnceCheck(PMP_ADAPTER adapter, PMP_PORT port, NTSTATUS* status)
{
    *status = STATUS_SUCCESS;
    PMP_PORT port0 = adapter->PortList[0];
    if (port->PortType == HELPER) {
        *status = NDIS_STATUS_INVALID_OID;
        return "the port has no role";
    }
    if (port->OpMode == PORT_OP_MODE_AP) {
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return "a running group owner";
    }
    if (port->OpModeCode == PORT_OP_CODE_MONITOR) {
        *status = NDIS_STATUS_DOT11_MEDIA_IN_USE;
        return "network monitor mode";
    }
    // Only port 0 scans. Requests on other ports end with success, and the checks below can take
    // the request to be on port 0.
    if (port->PortNumber != 0) {
        return "not port 0";
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        *status = NDIS_STATUS_DOT11_POWER_STATE_INVALID;
        return "the radio is off";
    }
    if (adapter->Mlme.Scan.RfTestMode) {
        return "RF test mode";
    }
    // This check has side effects: both table resets run before the request is reported as
    // complete, although no scan follows.
    if (adapter->SnifferMode) {
        MlmeClearScanTableBesideMerge(adapter);
        MlmeResetRepositTable(adapter);
        return "sniffer mode";
    }
    // A request that arrives during a scan is neither queued nor refused; it completes with
    // success while the running scan goes on.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        return "a scan is running";
    }
    if (!P2PIsScanAllowed(adapter, port)) {
        return "a Wi-Fi Direct group forms";
    }
    // These two Wi-Fi Direct checks apply only while the first port has a link; without one, a
    // listening device or a client waiting for its key does not hold back the scan.
    if (LinkUp(port0)) {
        PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
        if (device != nullptr && device->P2pDiscoState == P2P_LISTEN) {
            return "the Wi-Fi Direct device listens";
        }
        PMP_PORT client = MlmeSyncGetPortByType(adapter, WFD_CLIENT);
        if (LinkUp(client)) {
            PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedWlanIdx(client, P2pGetClientWcid(adapter, client));
            // A client whose peer entry is not found does not block the scan; only a found peer
            // without a key does.
            if (peer != nullptr && peer->KeyReady == 0) {
                return "the Wi-Fi Direct client has no key yet";
            }
        }
    }
    return nullptr;
}

// Gives the reason to skip a scan because of what triggered it, or null. It can change state,
// since it uses up the one-shot roam skip, so call it once for each request.
PCSTR TriggerSkip(PMP_ADAPTER adapter, PMP_PORT port, ULONG trigger)
{
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // Lost beacons override both roam skips below, because the port then needs a new access point.
    const bool lost = adapter->BeaconTimeoutMark == 1;
    if (trigger == SCAN_TRIGGER_ROAM && port->Mlme.Scan.SkipNextRoamScan && scan.ResumeReconnect != 1 && !lost) {
        // One-shot: the flag is used up by the roam scan it skips. A roam scan let through by lost
        // beacons or a resumed reconnect leaves it set for a later one.
        port->Mlme.Scan.SkipNextRoamScan = 0;
        return "the roam scan after a connect request";
    }
    // All these conditions must hold together, so a disallowed roam is skipped only while
    // RoamingNeeded is 1; otherwise the scan goes on.
    if ((trigger == SCAN_TRIGGER_ROAM || trigger == SCAN_TRIGGER_ROAM_2) && !IsRoamingAllowed(adapter, port) &&
        scan.ResumeReconnect != 1 && !lost && ReadOnce(scan.RoamingNeeded) == 1) {
        return "roaming is not allowed";
    }
    if (trigger == SCAN_TRIGGER_BACKGROUND) {
        const ULONG64 now = SystemTimeStamp();
        if (IsAnyPortLowLatency(adapter)) {
            // BckScanInterval is in seconds and the clock in 100-nanosecond units, so an interval
            // of 30 becomes 300,000,000. A scan that ended exactly one interval ago no longer
            // blocks.
            const ULONG64 interval = static_cast<ULONG64>(adapter->RegistryBlock.BckScanInterval) * 10000000ull;
            if (now - port->Mlme.Scan.LastScanDoneTime < interval) {
                return "a low-latency port and a recent scan";
            }
        } else {
            // Reached only when no port is low-latency, so the two background rules never combine.
            PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
            PREPOSIT_TABLE reposit = RepositTableGet(adapter);
            const ULONG64 second = static_cast<ULONG64>(kUnitsPerSecond);
            bool stationLinked = false;
            for (PMP_PORT p : adapter->PortList) {
                stationLinked = stationLinked || (p != nullptr && p->PortType == EXTSTA && LinkUp(p));
            }
            // A BSS list flush or query within the last second defeats this skip, so the scan can
            // refill the list. NdisWdiFlushBssList writes the flush time for port 0.
            if (go != nullptr && adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & 0x10u) != 0 &&
                now - port->Mlme.Scan.LastBssListFlushTime >= second && now - port->Mlme.Scan.LastBssListQueryTime >= second &&
                reposit != nullptr && reposit->RepositCount != 0 && stationLinked && adapter->GoClientCount != 0) {
                return "a group owner serves clients beside the station";
            }
        }
    }
    return nullptr;
}

// Gives the reason to skip a scan during a key handshake or a pending BSS transition, or null.
// Roam triggers pass both checks, and FillChannelFields relies on that to scan the transition
// candidates.
PCSTR HandshakeSkip(PMP_ADAPTER adapter, PMP_PORT port, ULONG trigger)
{
    const bool roam = trigger == SCAN_TRIGGER_ROAM || trigger == SCAN_TRIGGER_ROAM_2;
    // The host-FIPS flag and the encryption-status code are the connection settings the connect and
    // roam tasks wrote: a TKIP or stronger connection whose peer has no key yet is in its handshake.
    if (port->OpMode == PORT_OP_MODE_STATION && port->ConnectConfig.HostFips == 0 && LinkUp(port) && !roam) {
        PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
        // The test relies on the order of the encryption codes: those below TKIP never count as a
        // handshake, even when KeyReady is 0.
        if (own != nullptr && own->KeyReady == 0 && port->ConnectConfig.EncryptionStatus >= ENCRYPTION_STATUS_TKIP) {
            return "a key handshake runs";
        }
    }
    // The candidate channels of the last BSS transition management request (the WNM action keeps them).
    const ADAPTER_ACTION_BLOCK& btm = adapter->Action;
    // The mark alone is not enough: a zero first channel means an empty candidate list, and then
    // nothing is waited for.
    if (ReadOnce(adapter->Action.BtmCandidate) == 1 && !roam && btm.BtmChannels[0] != 0) {
        return "a BSS transition waits";
    }
    return nullptr;
}

// Maps a wireless mode to the class MlmeIgnoreScanByThroughput takes. The thresholds are tested
// from the highest down and rely on the numeric order of the PHY codes; a mode that meets several
// takes the first class.
ULONG PhyClass(UCHAR mode)
{
    if (mode >= PHY_11He) {
        return 5;
    }
    if (mode >= PHY_11VHT) {
        return 4;
    }
    return mode >= PHY_11ABGN_MIXED ? 2 : 0;
}

// A channel that no longer fits is dropped without a sign to the caller, so the channels appended
// first are the ones that survive.
void AppendChannel(MLME_SCAN_REQ& request, ULONG band, UCHAR channel)
{
    if (request.ChannelCount < SCAN_REQ_CHANNEL_MAX) {
        request.Channels[request.ChannelCount].Band = band;
        request.Channels[request.ChannelCount].Channel = channel;
        ++request.ChannelCount;
    }
}

// Builds the channel part of the adapter's shared scan request in stages: the OS's lists, then
// transition candidates or the known channels of the current SSID, then the filter and fixed
// channels. Later stages may extend or replace what earlier ones left, and the last one to set
// ChannelType wins, so their order matters.
void FillChannelFields(PMP_ADAPTER adapter, PMP_PORT port, const WDI_SCAN_PARAMETERS* p)
{
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    const ULONG trigger = p->ScanMode.ScanTrigger;
    // The request structure is reused between scans, and without this reset the channels of the
    // last one would be scanned again.
    request.ChannelCount = 0;
    request.Trigger = trigger;
    if ((p->Presence & WDI_SCAN_PRESENT_BAND_CHANNEL) != 0) {
        for (ULONG b = 0; b < p->BandChannelList.ElementCount && p->BandChannelList.pElements != nullptr; ++b) {
            const WDI_BAND_CHANNEL_ENTRY& entry = p->BandChannelList.pElements[b];
            const ULONG band = NdisWdiGetBandFromWdiBandId(entry.BandId);
            for (ULONG c = 0; c < entry.ChannelList.ElementCount && entry.ChannelList.pElements != nullptr; ++c) {
                AppendChannel(request, band, static_cast<UCHAR>(entry.ChannelList.pElements[c]));
            }
        }
        request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
    }
    if ((p->Presence & WDI_SCAN_PRESENT_6GHZ) != 0) {
        request.BssidCount = 0;
        // The OS's count is clamped before the loop, so extra 6 GHz targets are ignored.
        const ULONG targets = p->SixGhzList.ElementCount < SCAN_TARGET_BSSIDS ? p->SixGhzList.ElementCount : SCAN_TARGET_BSSIDS;
        for (ULONG i = 0; i < targets && p->SixGhzList.pElements != nullptr; ++i) {
            const WDI_6GHZ_CHANNEL_ENTRY& e = p->SixGhzList.pElements[i];
            AppendChannel(request, BAND_6G, e.ChannelNumber);
            // The BSSID list has its own limit: once it is full, further targets still add their
            // channel but lose their BSSID.
            if (request.BssidCount < SCAN_REQ_BSSID_MAX) {
                std::memcpy(request.Bssid[request.BssidCount], e.Bssid, 6);
                request.BssidScanParams[request.BssidCount] = e.ChannelNumber;
                ++request.BssidCount;
            }
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_WDI, "6 GHz target on %u (%u, %u)", static_cast<unsigned>(e.ChannelNumber),
                     static_cast<unsigned>(e.ChannelInfo[0]), static_cast<unsigned>(e.ChannelInfo[1]));
        }
        // When the OS gives both lists, the channels of both stay in the request but this type
        // replaces the plain list type.
        request.ChannelType = SCAN_CHANNEL_TYPE_RNR;
    }
    const bool roam = trigger == SCAN_TRIGGER_ROAM || trigger == SCAN_TRIGGER_ROAM_2;
    // A roam after a BSS transition management request scans its candidate channels.
    const ADAPTER_ACTION_BLOCK& btm = adapter->Action;
    if (ReadOnce(adapter->Action.BtmCandidate) == 1 && roam && btm.BtmChannels[0] != 0 && request.ChannelCount < 114) {
        // The candidate list ends at the first zero channel or when all its places are used.
        for (ULONG k = 0; k < BTM_CANDIDATE_CHANNELS && btm.BtmChannels[k] != 0; ++k) {
            const UCHAR channel = btm.BtmChannels[k];
            const UCHAR band = btm.BtmBands[k];
            bool known = false;
            for (UCHAR i = 0; i < request.ChannelCount; ++i) {
                // Band and channel are compared together, because channel 1 exists in both the 2.4
                // GHz and 6 GHz bands.
                known = known || (request.Channels[i].Channel == channel && request.Channels[i].Band == band);
            }
            if (!known) {
                AppendChannel(request, band, channel);
            }
        }
        request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
    } else {
        const bool lost = adapter->BeaconTimeoutMark == 1;
        const ULONG limit = adapter->RegistryBlock.SsidCLNum;
        // SsidCLNum 0 turns this narrowing off. Otherwise it serves roam scans, and connect scans
        // after lost beacons.
        if (limit != 0 && (roam || (lost && trigger == SCAN_TRIGGER_CONNECT))) {
            (void)MlmeUpdatePreferSsidTab(adapter, TRUE, TRUE);
            SCAN_REQ_CHANNEL found[SCAN_REQ_CHANNEL_MAX];
            // The current list goes in and the result comes out in a separate array, so the
            // request stays intact if the result is rejected below.
            const ULONG n = scanCalculateSsidChnlList(adapter, port->CurrentSsid, port->CurrentSsidLen,
                                                      port->Mlme.AuthAlgorithm, port->Mlme.UnicastCipher,
                                                      request.ChannelCount, request.Channels, found, SCAN_REQ_CHANNEL_MAX);
            const ULONG cap = limit < SCAN_REQ_CHANNEL_MAX ? limit : SCAN_REQ_CHANNEL_MAX;
            // The result must be strictly shorter than the cap: with SsidCLNum 5, four channels
            // replace the list and five leave it alone. This also keeps the copy inside the
            // request's array.
            if (n > 0 && n < cap &&
                (ReadOnce(scan.RoamingNeeded) == 1 || request.ChannelCount != 0 || (lost && trigger == SCAN_TRIGGER_CONNECT))) {
                std::memcpy(request.Channels, found, n * sizeof(found[0]));
                request.ChannelCount = static_cast<UCHAR>(n);
                request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
            }
        }
    }
    // Replaces the whole list with one channel. The band comes from the number alone, 11 giving
    // 2.4 GHz and 36 giving 5 GHz, so a 6 GHz channel cannot be chosen here.
    auto single = [&](UCHAR channel) {
        request.ChannelCount = 0;
        AppendChannel(request, channel <= 14 ? BAND_24G : BAND_5G, channel);
        request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
    };
    if (scan.ScanFilterChannelSet) {
        // A filter that is set with channel 0 empties the list, which differs from a filter that
        // is not set and leaves the list alone.
        if (scan.ScanFilterChannel == 0) {
            request.ChannelCount = 0;
            request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
        } else {
            single(scan.ScanFilterChannel);
        }
    }
    // Comes last so that a fixed channel overrides the filter and every list before it.
    if (scan.FixedScanChannel != 0) {
        single(scan.FixedScanChannel);
    }
}

}  // namespace

ULONG NdisWdiGetBandFromWdiBandId(ULONG wdiBandId)
{
    switch (wdiBandId) {
    case 2:
        return BAND_5G;
    case 5:
        return BAND_6G;
    default:
        return BAND_24G;
    }
}

// Reverse of NdisWdiGetBandFromWdiBandId: an unknown band becomes id 1, so the caller never gets
// an error value.
ULONG NdisWdiGetWdiBandIdFromBand(PMP_ADAPTER adapter, ULONG band)
{
    UNREFERENCED_PARAMETER(adapter);
    switch (band) {
    case BAND_5G:
        return 2;
    case BAND_6G:
        return 5;
    default:
        return 1;
    }
}

// Bytes NdisWdiFillDot11ScanRequest needs; the two must count alike. Without SSIDs one slot is
// still reserved: two SSIDs and 10 bytes of vendor elements give 56 + 72 + 10 = 138, no SSID and
// the same elements 56 + 36 + 10 = 102. `p` must not be null.
ULONG NdisWdiDot11ScanRequestSize(const WDI_SCAN_PARAMETERS* p)
{
    const ULONG ssids = p->SsidList.ElementCount != 0 ? p->SsidList.ElementCount : 1;
    const ULONG ies = (p->Presence & WDI_SCAN_PRESENT_VENDOR_IES) != 0 ? p->VendorIes.ElementCount : 0;
    return kRequestHeader + kScanSsidSlot * ssids + ies;
}

// Flattens the WDI parameters into one block: header, SSID slots, then vendor elements. Multi-byte
// fields are written little-endian at fixed offsets, so the layout does not depend on a
// structure's packing.
NTSTATUS NdisWdiFillDot11ScanRequest(const WDI_SCAN_PARAMETERS* p, PUCHAR buffer, ULONG size)
{
    if (p == nullptr || buffer == nullptr || size < NdisWdiDot11ScanRequestSize(p)) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG ssids = p->SsidList.ElementCount != 0 ? p->SsidList.ElementCount : 1;
    // Every SSID is checked before the buffer is touched, so a refused request leaves it
    // unchanged.
    for (ULONG i = 0; i < p->SsidList.ElementCount; ++i) {
        if (p->SsidList.pElements == nullptr || p->SsidList.pElements[i].ElementCount > 32) {
            return NDIS_STATUS_INVALID_LENGTH;  // an SSID that does not fit its slot is refused
        }
    }
    // Clears the fields not written below and the unused tail of each slot. With no SSIDs it also
    // turns the one reserved slot into an SSID of length 0.
    std::memset(buffer, 0, size);
    WriteLe32(buffer + 0x00, 3);
    std::memcpy(buffer + 0x04, p->Bssid, 6);
    WriteLe32(buffer + 0x0C, WdiConvertScanType(p->ScanMode.ScanType));
    WriteLe32(buffer + 0x18, ssids);
    // Offset of the vendor elements counted from the end of the header, not from the start of the
    // buffer: two SSIDs give 72, and the elements start at byte 56 + 72 = 128.
    WriteLe32(buffer + 0x30, kScanSsidSlot * ssids);
    const ULONG ies = (p->Presence & WDI_SCAN_PRESENT_VENDOR_IES) != 0 ? p->VendorIes.ElementCount : 0;
    WriteLe32(buffer + 0x34, ies);
    for (ULONG i = 0; i < p->SsidList.ElementCount; ++i) {
        const WDI_BYTE_ARRAY& ssid = p->SsidList.pElements[i];
        PUCHAR slot = buffer + kRequestHeader + kScanSsidSlot * i;
        WriteLe32(slot, ssid.ElementCount);
        if (ssid.ElementCount != 0) {
            std::memcpy(slot + 4, ssid.pElements, ssid.ElementCount);
        }
    }
    if (ies != 0) {
        std::memcpy(buffer + kRequestHeader + kScanSsidSlot * ssids, p->VendorIes.pElements, ies);
    }
    return STATUS_SUCCESS;
}

// Runs a scan request of the OS: the skip checks first, then the channel fields, the flat request
// and the MLME scan. `result` starts as a failure, so a request without a matching port falls
// through to the refusal at the end.
NTSTATUS NdisWdiSetOidDot11ScanRequest(PMP_ADAPTER adapter, WIFIREQUEST request, const WDI_SCAN_PARAMETERS* parameters)
{
    AdapterSetFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
    adapter->OsScanRequest = 1;
    NTSTATUS result = STATUS_UNSUCCESSFUL;
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port != nullptr) {
        NTSTATUS status = STATUS_SUCCESS;
        // Runs before the parameters are looked at, so a port that may not scan gets its own
        // status even when they are missing.
        if (PCSTR why = AtOnceCheck(adapter, port, &status)) {
            return EndAtOnce(adapter, port, status, why);
        }
        if (parameters == nullptr) {
            result = NDIS_STATUS_INVALID_DATA;
        } else {
            const ULONG trigger = parameters->ScanMode.ScanTrigger;
            if (PCSTR why = TriggerSkip(adapter, port, trigger)) {
                return EndAtOnce(adapter, port, STATUS_SUCCESS, why);
            }
            if (PCSTR why = HandshakeSkip(adapter, port, trigger)) {
                return EndAtOnce(adapter, port, STATUS_SUCCESS, why);
            }
            if ((ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 && (ReadOnce(port->ConnectionFlags) & kPortConnectedBit) != 0 &&
                MlmeIgnoreScanByThroughput(adapter, port, PhyClass(port->WirelessMode), trigger)) {
                return EndAtOnce(adapter, port, STATUS_SUCCESS, "the link is busy");
            }
            // Done only after every check has passed, so a skipped scan does not disturb the
            // shared request fields.
            FillChannelFields(adapter, port, parameters);
            const ULONG size = NdisWdiDot11ScanRequestSize(parameters);
            PVOID block = nullptr;
            if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV46) != STATUS_SUCCESS || block == nullptr) {
                result = STATUS_UNSUCCESSFUL;
            } else {
                auto* core = static_cast<PUCHAR>(block);
                result = NdisWdiFillDot11ScanRequest(parameters, core, size);
                if (NT_SUCCESS(result)) {
                    const ULONG ies =
                        NdisWdiDot11ScanRequestSize(parameters) - kRequestHeader -
                        kScanSsidSlot *
                            (parameters->SsidList.ElementCount != 0 ? parameters->SsidList.ElementCount : 1);
                    if (adapter->RegistryBlock.WpsQtTestEnable && ies != 0) {
                        // The vendor elements are the last part of the block, so they start `ies`
                        // bytes before its end.
                        MlmeProbeRspSanityWpsQtTest(core + size - ies, ies);
                    }
                    (void)MlmeSyncBuildChannelListForScan(adapter, port);
                    ScanTblApNumInit(adapter);
                    // Cleared before the scan is handed over; clearing it afterwards could wipe
                    // out the mark of a scan that had already finished.
                    WriteOnce(adapter->ScanDoneSinceRequest, static_cast<UCHAR>(0));
                    ULONG written = 0;
                    ULONG needed = 0;
                    result = MlmeScanRequest(adapter, port, core, size, &written, &needed);
                    // Such a roam scan, for a named SSID and with no channel of its own in the
                    // request, is reported complete right away with the result of the scan call.
                    if (adapter->Mlme.Scan.RoamScanAtOnce == 1 && trigger == SCAN_TRIGGER_ROAM &&
                        parameters->SsidList.ElementCount != 0 && adapter->Mlme.ScanRequest.ChannelCount == 0) {
                        PlatformIndicateScanStatus(adapter, port, static_cast<ULONG>(result), 1, 0);
                    }
                }
                // The block is freed as soon as MlmeScanRequest returns, so that routine must copy
                // whatever it needs later. It is freed on the fill's failure path too.
                PlatformFreeMemory(block, size);
            }
        }
    }
    // Takes back the flag set at the start when no scan began. On success it stays set for the
    // scan that is now under way.
    if (!NT_SUCCESS(result)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "scan request refused 0x%08X", static_cast<unsigned>(result));
        AdapterClearFlag(adapter, ADAPTER_FLAG_OS_SCAN, __func__);
    }
    return result;
}

// Sends the OS the completion of its scan task. The return value only says whether there was an
// adapter; it does not carry the result of the indication.
NTSTATUS WdiScanComplete(PMP_ADAPTER adapter, PMP_PORT port, NTSTATUS status)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The header saved from the task is sent back with the completion, from a local copy so that
    // the saved one is not handed out. A null port is reported as port id 0.
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    const USHORT portId = static_cast<USHORT>(port != nullptr ? port->PortNumber : 0);
    WdiEventSendStatusIndicationEx(adapter, &header, portId, WDI_INDICATION_SCAN_COMPLETE, status, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    return STATUS_SUCCESS;
}

// Empties the scan table but keeps the access point the port is connected to. Nothing happens
// while P2PIsScanAllowed refuses scans, since the table could not be refilled then.
VOID NdisWdiFlushBssList(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || !P2PIsScanAllowed(adapter, port)) {
        return;
    }
    adapter->Mlme.Scan.BssListFlushed = 1;
    PVOID block = nullptr;
    // Room for the kept entry is taken before the table is touched, so a failed allocation leaves
    // the table whole instead of losing the current access point.
    if (PlatformAllocateMemory(adapter, &block, sizeof(BSS_ENTRY), TAG_ZV46) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "BSS list flush: no room for the current access point, table kept");
        return;
    }
    auto* kept = static_cast<PBSS_ENTRY>(block);
    LONG found = BSS_NOT_FOUND;
    if ((ReadOnce(port->ConnectionFlags) & kPortConnectedBit) != 0) {
        found = BssSearchWithSsid(adapter->ScanTable, port->Bssid, port->CurrentSsid, port->CurrentSsidLen,
                                  port->Channel.PrimaryChannel);
        if (found != BSS_NOT_FOUND) {
            // A copy is needed because MlmeBssTableInit resets the table the entry lives in.
            std::memcpy(kept, &adapter->ScanTable->BssEntry[found], sizeof(*kept));
        }
    }
    MlmeBssTableInit(adapter);
    // From here `found` only says that an entry was saved; as an index it no longer means anything
    // after the reset.
    if (found != BSS_NOT_FOUND) {
        BssTableRestoreEntry(adapter->ScanTable, kept);
    }
    PlatformFreeMemory(block, sizeof(BSS_ENTRY));
    // Only port 0 records the time; TriggerSkip reads it to let a background scan through within a
    // second of a flush.
    if (port->PortNumber == 0) {
        port->Mlme.Scan.LastBssListFlushTime = SystemTimeStamp();
    }
}
