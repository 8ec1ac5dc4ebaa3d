// The connect-control machine's scans: the OS scan request, its confirms, the neighbour-AP follow-up
// scans and the small scan-request fillers.
#include <cstring>

#include "Common/mlme/mlmeaction.h"
#include "Common/byteorder.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_probe.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6platformindicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/wdi/wdisend.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Length passed to MlmeSyncP2pSetListenState when a scan ends and listening is taken up again;
// both confirm handlers use it.
constexpr ULONG kListenRestartMs = 4000;
constexpr ULONG kBodyFixedFields = 12;  // time stamp, beacon interval, capability information
// Counted from the start of the frame body, so it includes the fixed fields: the element walk
// itself gets at most 1024 - 12 = 1012 bytes.
constexpr ULONG kRnrWalkLimit = 1024;

bool ScanAbortRequested(PMP_ADAPTER adapter) { return adapter->Wdi.CntlBlock.AbortRequested.load() != 0; }

// Appends the P2P element of a probe request to the request's extra elements when it fits.
void AppendP2pIe(PMP_ADAPTER adapter, PMP_PORT port, MLME_SCAN_REQ& request)
{
    // Keeps the subtraction below from wrapping: the element builder is handed exactly the bytes
    // left in ExtraIe, and a length that stays 0 leaves the request as it was.
    if (request.ExtraIeLength >= SCAN_REQ_EXTRA_IE_MAX) {
        return;
    }
    ULONG length = 0;
    P2pMakeP2pIE(adapter, port, 0, P2P_FRAME_PROBE_REQ, request.ExtraIe + request.ExtraIeLength,
                 SCAN_REQ_EXTRA_IE_MAX - request.ExtraIeLength, &length);
    request.ExtraIeLength = static_cast<USHORT>(request.ExtraIeLength + length);
}

// The room the OS's elements may take: the P2P element of a Wi-Fi Direct port stays behind them.
ULONG OsIeRoom(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (!IsWfdPort(port)) {
        return SCAN_REQ_EXTRA_IE_MAX;
    }
    // The element is built once into a scratch buffer just to learn its length. If it takes 60
    // bytes, the OS's elements may fill SCAN_REQ_EXTRA_IE_MAX - 60, and AppendP2pIe, which builds
    // with the same arguments, later finds its room behind them.
    UCHAR scratch[SCAN_REQ_EXTRA_IE_MAX];
    ULONG length = 0;
    P2pMakeP2pIE(adapter, port, 0, P2P_FRAME_PROBE_REQ, scratch, sizeof(scratch), &length);
    return length < SCAN_REQ_EXTRA_IE_MAX ? SCAN_REQ_EXTRA_IE_MAX - length : 0;
}

// Keeps a copy of the OS's elements in the port (a previous copy is freed first); false when no copy
// could be had.
bool KeepOsIes(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* ies, ULONG length)
{
    MLME_PORT_SCAN_STATE& ps = port->Mlme.Scan;
    // Pointer and length are cleared together right after the free. Should the allocation below
    // fail, the port then holds no stale pointer that the next call would free a second time.
    if (ps.OsScanIe != nullptr) {
        PlatformFreeMemory(ps.OsScanIe, ps.OsScanIeLength);
        ps.OsScanIe = nullptr;
        ps.OsScanIeLength = 0;
    }
    PVOID copy = nullptr;
    if (length == 0 || PlatformAllocateMemory(adapter, &copy, length, TAG_ZV06) != STATUS_SUCCESS || copy == nullptr) {
        return false;
    }
    std::memcpy(copy, ies, length);
    ps.OsScanIe = static_cast<PUCHAR>(copy);
    ps.OsScanIeLength = length;
    return true;
}

// Common last step of both confirm handlers. The scan results are merged and the control machine
// is idle before the OS hears that the scan ended; the port's transmit is kicked after that.
void ReportScanEnd(PMP_ADAPTER adapter, PMP_PORT port, ULONG status)
{
    (void)MlmeUpdateRepositTabFromScanTab(adapter, FALSE, TRUE);
    WriteOnce(port->Mlme.CntlMachine.CurrState, CNTL_IDLE);
    PlatformIndicateScanStatus(adapter, port, status, 1, 0);
    XmitKickPortTx(adapter, port);
    MlmeDumpScanTab(adapter, IsWfdPort(port) ? SCAN_TAB_DUMP_P2P : SCAN_TAB_DUMP_BOTH);
}

// Takes the status from the first four bytes of the confirm. A shorter message counts as status 0,
// and the copy avoids assuming that the message bytes are aligned for a ULONG.
ULONG ScanConfirmStatus(const MLME_QUEUE_ELEM* elem)
{
    ULONG status = 0;
    if (elem->MsgLen >= sizeof(status)) {
        std::memcpy(&status, elem->Msg, sizeof(status));
    }
    return status;
}

}  // namespace

// ================================================================================================
// the OS scan request
// ================================================================================================
UCHAR MlmeCntlGetScanSeqNum(PMP_ADAPTER adapter)
{
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // The number runs from 0 to 99 and starts over: after 98 comes 99, then (99 + 1) % 100 = 0.
    scan.ScanSeqNum = static_cast<UCHAR>((scan.ScanSeqNum + 1) % 100);
    return scan.ScanSeqNum;
}

// Resets a request to one SSID on every channel. It leaves the dwell fields, Version2 and the
// bytes of ExtraIe alone, so a caller that needs them sets them afterwards, as MlmeCntlOidScanProc
// does. A length of 0 gives one empty SSID, and an over-long one is cut to SCAN_REQ_SSID_LEN.
VOID MlmeCntScanReqParamFill(PMP_ADAPTER adapter, PMP_PORT port, PMLME_SCAN_REQ request, const UCHAR* ssid,
                             UCHAR ssidLen, UCHAR active)
{
    UNREFERENCED_PARAMETER(adapter);
    const UCHAR length = ssidLen <= SCAN_REQ_SSID_LEN ? ssidLen : SCAN_REQ_SSID_LEN;
    request->ScanType = active;
    request->SsidCount = 1;
    std::memset(request->SsidLength, 0, sizeof(request->SsidLength));
    std::memset(request->Ssid, 0, sizeof(request->Ssid));
    request->SsidLength[0] = length;
    if (length != 0 && ssid != nullptr) {
        std::memcpy(request->Ssid[0], ssid, length);
    }
    request->RequestKind = SCAN_KIND_DIRECTED;
    request->BssIndex = port != nullptr ? port->BssIndex : 0;
    request->ExtraIeLength = 0;
    request->BssidListByte = 0;
    // A new request: neither the previous scan's trigger nor its channel list carries over (a connect
    // scan after the OS's roam scan of three channels is neither a roam scan nor limited to them).
    request->Trigger = 0;
    request->ChannelType = SCAN_CHANNEL_TYPE_ALL;
    request->ChannelCount = 0;
    request->Option = 0;
    request->ProbeOption = 0;
}

// Narrows a request to a single channel and sets its dwell fields. SSIDs, trigger, request kind
// and extra elements are left as they are. If both fillers are used on one request this one must
// run second, because MlmeCntScanReqParamFill sets ChannelCount back to 0 and the channel type to
// all channels.
VOID MlmeScanReqParamFill(PMP_ADAPTER adapter, PMLME_SCAN_REQ request, UCHAR active, ULONG channelType,
                          UCHAR channel, ULONG band, UCHAR seqNum)
{
    UNREFERENCED_PARAMETER(adapter);
    request->ScanType = active;
    request->ChannelType = channelType;
    request->ChannelCount = 1;
    request->Channels[0].Band = band;
    request->Channels[0].Channel = channel;
    request->ChunkStart = 0;
    request->ChunkSize = 0;
    request->ScanSeqNum = seqNum;
    request->Version2 = 1;
    request->Timing1 = 130;
    request->Timing2 = 350;
    request->Timing3 = 110;
}

// Reads the OS's request without copying its elements: *ies points into body and is good only as
// long as body is. Every check comes before the first write to request, so a FALSE return leaves
// the request untouched.
BOOLEAN MlmeCntlParseOidScanRequest(const UCHAR* body, ULONG length, PMLME_SCAN_REQ request, ULONG ieRoom,
                                    const UCHAR** ies, PULONG iesLength)
{
    *ies = nullptr;
    *iesLength = 0;
    if (body == nullptr || length < OID_SCAN_REQUEST_HEADER) {
        return FALSE;
    }
    // Both lists lie inside the request.
    const ULONG variable = length - OID_SCAN_REQUEST_HEADER;
    const UCHAR* base = body + OID_SCAN_REQUEST_HEADER;
    // Both offsets count from the end of the fixed header, not from the start of the body.
    const ULONG ssidOffset = ReadLe32(body + OID_SCAN_SSID_OFFSET_OFFSET);
    const ULONG ssidCount = ReadLe32(body + OID_SCAN_SSID_COUNT_OFFSET);
    const ULONG ieOffset = ReadLe32(body + OID_SCAN_IE_OFFSET_OFFSET);
    const ULONG ieLength = ReadLe32(body + OID_SCAN_IE_LENGTH_OFFSET);
    // Each offset is checked before it is subtracted, and the SSID count is compared with a
    // quotient, so huge values cannot wrap. With 100 variable bytes and an SSID offset of 20, the
    // count may be at most 80 / OID_SCAN_REQUEST_SSID_ENTRY.
    if (ssidOffset > variable || ssidCount > (variable - ssidOffset) / OID_SCAN_REQUEST_SSID_ENTRY ||
        ieOffset > variable || ieLength > variable - ieOffset) {
        return FALSE;
    }
    // The forced flag shares this field with the type and has to be masked off, or a forced
    // request would match none of the types compared below.
    const ULONG scanType = ReadLe32(body + OID_SCAN_TYPE_OFFSET) & ~OID_SCAN_TYPE_FORCED;
    request->SsidCount = 0;
    std::memset(request->SsidLength, 0, sizeof(request->SsidLength));
    std::memset(request->Ssid, 0, sizeof(request->Ssid));
    // Types 1 and 3 scan actively for the listed SSIDs. Type 2 gives ScanType 0 and any other
    // value an active scan; in both of these the SSID list is ignored and SsidCount stays 0.
    if (scanType == 1 || scanType == 3) {
        request->ScanType = 1;
        // The limit applies to entries read, not to slots filled: with four slots and the list
        // empty, A, B, C, D the request gets A, B and C, and D is not looked at.
        for (ULONG i = 0; i < ssidCount && i < SCAN_REQ_SSID_MAX; ++i) {
            const UCHAR* entry = base + ssidOffset + i * OID_SCAN_REQUEST_SSID_ENTRY;
            const ULONG ssidLength = ReadLe32(entry);
            if (ssidLength == 0 || ssidLength > SCAN_REQ_SSID_LEN) {
                continue;  // an empty or over-long SSID takes no slot
            }
            request->SsidLength[request->SsidCount] = static_cast<UCHAR>(ssidLength);
            std::memcpy(request->Ssid[request->SsidCount], entry + 4, ssidLength);
            ++request->SsidCount;
        }
    } else {
        request->ScanType = scanType == 2 ? 0 : 1;
    }
    // The length is cut to the caller's room. With no room left *ies is set but *iesLength is 0,
    // so callers have to test the length and not the pointer.
    if (ieLength != 0) {
        *ies = base + ieOffset;
        *iesLength = ieLength < ieRoom ? ieLength : ieRoom;
    }
    return TRUE;
}

// Turns the OS's request into the adapter's shared ScanRequest and starts the sync machine on it.
// The queued message carries no data, so the request has to be complete before it is queued.
// Trigger, channel type and channel list are not parsed here; they are expected to be in
// ScanRequest already.
VOID MlmeCntlOidScanProc(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem)
{
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    const ULONG previous = ReadOnce(port->Mlme.CntlMachine.CurrState);
    // An empty message starts a scan with ScanRequest just as it stands. The state changes before
    // the message is queued, so that the confirm meets a machine that is already waiting; if
    // queueing fails, the previous state comes back.
    if (elem->MsgLen == 0) {
        WriteOnce(port->Mlme.CntlMachine.CurrState, CNTL_WAIT_OID_LIST_SCAN);
        if (!MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr)) {
            WriteOnce(port->Mlme.CntlMachine.CurrState, previous);
        }
        return;
    }
    const UCHAR* ies = nullptr;
    ULONG iesLength = 0;
    // The parser checks the lists against this length, so it is held to the size of the message
    // buffer first.
    const ULONG bodyLength = elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE;
    if (!MlmeCntlParseOidScanRequest(elem->Msg, bodyLength, &request, OsIeRoom(adapter, port), &ies, &iesLength)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "OS scan request of %u bytes with lists outside it: the scan ends",
                 static_cast<unsigned>(bodyLength));
        PlatformIndicateScanStatus(adapter, port, 0, 1, 0);
        return;
    }
    // 3. The private scan filter.
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    // The filter replaces the OS's SSIDs and makes the scan active. With an empty filter SSID the
    // count becomes 0, and the request is then handled like one that named no SSID.
    if (adapter->PrivateScanFilterOn) {
        request.ScanType = 1;
        std::memset(request.SsidLength, 0, sizeof(request.SsidLength));
        std::memset(request.Ssid, 0, sizeof(request.Ssid));
        if (scan.ScanFilterSsidLen != 0) {
            request.SsidCount = 1;
            request.SsidLength[0] = scan.ScanFilterSsidLen <= SCAN_REQ_SSID_LEN ? scan.ScanFilterSsidLen : SCAN_REQ_SSID_LEN;
            std::memcpy(request.Ssid[0], scan.ScanFilterSsid, request.SsidLength[0]);
        } else {
            request.SsidCount = 0;
        }
    }
    // 4. Four slots, the request kind.
    const UCHAR given = request.SsidCount;
    // Unused slots repeat the last SSID: A, B becomes A, B, B, B. With 0 there is nothing to
    // repeat, and 4 already fills every slot.
    if (given >= 1 && given <= 3) {
        for (UCHAR i = given; i < SCAN_REQ_SSID_MAX; ++i) {
            request.SsidLength[i] = request.SsidLength[given - 1];
            std::memcpy(request.Ssid[i], request.Ssid[given - 1], SCAN_REQ_SSID_LEN);
        }
        request.SsidCount = SCAN_REQ_SSID_MAX;
    }
    if (given == 0) {
        request.RequestKind = SCAN_KIND_WILDCARD;
    } else if (request.SsidLength[0] == kP2pWildcardSsidLen &&
               std::memcmp(request.Ssid[0], kP2pWildcardSsid, kP2pWildcardSsidLen) == 0) {
        request.RequestKind = SCAN_KIND_P2P_WILDCARD;
    } else {
        request.RequestKind = SCAN_KIND_DIRECTED;
    }
    // 5. The Wi-Fi Direct state moves on; without an SSID the request is one active wildcard.
    if (port->P2pDiscoState == P2P_SEARCH_COMMAND) {
        P2pSetDiscoState(port, P2P_SEARCH);
    } else if (port->P2pDiscoState == P2P_LISTEN_COMMAND) {
        P2pSetDiscoState(port, P2P_LISTEN);
    } else if (given == 0) {
        // One empty SSID; the trigger and the channel list remain the OS's.
        const ULONG trigger = request.Trigger;
        const ULONG channelType = request.ChannelType;
        const UCHAR channelCount = request.ChannelCount;
        // The filler overwrites more than the SSID: a scan type of 0 becomes active, the request
        // kind becomes SCAN_KIND_DIRECTED, and trigger, channel type and channel count are reset.
        // The last three are therefore saved before the call and put back after it.
        MlmeCntScanReqParamFill(adapter, port, &request, nullptr, 0, 1);
        request.Trigger = trigger;
        request.ChannelType = channelType;
        request.ChannelCount = channelCount;
    }
    // 6. The extra elements.
    std::memset(request.ExtraIe, 0, sizeof(request.ExtraIe));
    request.ExtraIeLength = 0;
    request.BssidListByte = 0;
    // Without the port's copy the OS's elements stay out of this scan as well.
    if (iesLength != 0 && KeepOsIes(adapter, port, ies, iesLength)) {
        std::memcpy(request.ExtraIe, ies, iesLength);
        request.ExtraIeLength = static_cast<USHORT>(iesLength);
        if (request.ChannelType == SCAN_CHANNEL_TYPE_RNR) {
            DOT11_IE_CURSOR cursor;
            Dot11IeCursorInit(&cursor, request.ExtraIe, request.ExtraIeLength);
            const UCHAR* element = nullptr;
            UCHAR length = 0;
            while (Dot11IeNext(&cursor, &element, &length)) {
                // The element's length includes the extension ID octet, and each short SSID takes
                // four octets. A length of 9 thus gives (9 - 1) / 4 = 2 entries, and requiring
                // more than 4 ensures at least one.
                if (element[0] == 255 && length > 4 && element[2] == SHORT_SSID_LIST_EXT_ID) {
                    request.BssidListByte = static_cast<UCHAR>((length - 1) / 4);
                    break;
                }
            }
        }
    }
    // 7-8. The P2P element, the dwell fields, the option, the port's BSS index.
    if (IsWfdPort(port)) {
        // Has to follow the copy of the OS's elements, since it appends at ExtraIeLength; OsIeRoom
        // kept the space for it.
        AppendP2pIe(adapter, port, request);
    }
    request.Timing1 = 0;
    request.Timing2 = 0;
    request.Timing3 = 0;
    if (IsWfdPort(port)) {
        const ULONG dwell = port->Mlme.Req.ListenDwellMs;
        // Only a dwell above 1000 is shortened: 1000 stays 1000, while 1500 becomes 1400.
        request.Timing2 = static_cast<USHORT>(dwell > 1000 ? dwell - 100 : dwell);
    } else {
        request.Option = 5;
    }
    request.BssIndex = port->BssIndex;
    request.Version2 = 1;
    // 9. The sync machine's scan.
    const ULONG listen = port->Mlme.Req.ListenState;
    // The state chosen here decides which handler gets the confirm: listen states 1 to 3 of a
    // Wi-Fi Direct port go to MlmeCntlWaitOidSplitScan, everything else to
    // MlmeCntlWaitOidListScan.
    WriteOnce(port->Mlme.CntlMachine.CurrState,
              IsWfdPort(port) && listen >= 1 && listen <= 3 ? CNTL_WAIT_OID_SPLIT_SCAN : CNTL_WAIT_OID_LIST_SCAN);
    if (!MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr)) {
        WriteOnce(port->Mlme.CntlMachine.CurrState, previous);
    }
}

// Handles the confirm of a list scan. It either starts a further scan and returns with the machine
// still waiting, so that the next confirm comes back here, or it winds the scan up and reports it.
// The OS hears of the end only on the second path.
VOID MlmeCntlWaitOidListScan(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem)
{
    if (elem->MsgType != CNTL_MSG_SCAN_CONFIRM) {
        return;
    }
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    const ULONG config = adapter->RegistryBlock.Config_6G;
    PNEIGHBOR_AP_INFO_LIST list = &adapter->NeighborApList;
    // 1. The neighbour-AP follow-up scans.
    if (WdiTaskIsPending(adapter, WDI_TASK_SCAN) && !ScanAbortRequested(adapter) &&
        ReadOnce(adapter->RegistryBlock.TpTestMode) == 0 && ReadOnce(scan.RoamingNeeded) == 0 &&
        ((config & 0x20) != 0 || ((config & 0x40) != 0 && list->PrivateRequest != 0))) {
        // Parsed keeps the scan table from being walked again on the confirm of each follow-up
        // scan; later confirms only take the next record from the list.
        if ((config & 0x20) != 0 && ReadOnce(list->Parsed) == 0) {
            MlmeCntCollectRnrFromScanTab(adapter, port, list);
        }
        // Success means another scan was started for one record, so nothing below may run yet. An
        // empty list or a Wi-Fi Direct port gives a failure status, and the scan ends.
        if (MlmeCntRnrScanProc(adapter, port, list) == STATUS_SUCCESS) {
            return;
        }
    }
    // 2. Neighbours left over are dropped.
    if (MlmeProbeChipHas6GhzElements(adapter) && scan.Disable6GScan == 0 && (config & 0x21) == 0x21 &&
        adapter->Cap.SixGCapable) {
        ScanNeighborAPInfoListReset(adapter, list);
    }
    // 3. The roaming-needed byte (the roam the 500 ms job asked for) survives only a roaming scan that
    // found a better access point: after any other scan the OS's next roam scan covers every channel.
    WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    scan.ScanInProgress = 0;
    scan.ConnectScan = 0;
    // The trigger tested here is still the OS's even after follow-up scans, because
    // MlmeCntRnrScanProc puts it back after refilling the request.
    if ((ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 && ReadOnce(scan.RoamingNeeded) == 1 &&
        (request.Trigger == SCAN_TRIGGER_ROAM || request.Trigger == SCAN_TRIGGER_ROAM_2)) {
        WriteOnce(scan.RoamingNeeded, static_cast<UCHAR>(CheckHasBetterAp(adapter, port) ? 1 : 0));
    } else {
        WriteOnce(scan.RoamingNeeded, 0);
    }
    // 4. The Wi-Fi Direct device goes back to what it did.
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (device != nullptr) {
        P2pSetDiscoState(device, static_cast<LONG>(device->Mlme.Req.P2pSavedState));
        // While a discovery is pending, not aborted and not told to stop, the next scan is queued
        // with the same request, extra elements included, and no scan end is reported.
        if (IsWfdPort(port) && WdiTaskIsPending(adapter, WDI_TASK_P2P_DISCOVER) && !ScanAbortRequested(adapter) &&
            device->Mlme.Req.ListenStop == 0) {
            (void)MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr);
            return;
        }
        // Listening is taken up again only if the saved state was 1 and the channel privilege is
        // not held.
        if (device->Mlme.Req.P2pSavedState == 1 && !adapter->ChPrivilegeHeld) {
            (void)MlmeSyncP2pSetListenState(adapter, device, device->P2pListenChannel, 1, kListenRestartMs, 1);
        }
    }
    // 5. The 20/40 coexistence report of a linked port, to its access point (a client's group owner).
    // The access point's entry is the port's station-role entry, as link up found it: WLAN index 1 is
    // the port's own entry here, so a report sent there would go to the station itself.
    request.ExtraIeLength = 0;
    if ((ReadOnce(port->Mlme.Scan.CoexScan) & 1) != 0 && (ReadOnce(port->ConnectionFlags) & 0x100000u) != 0 &&
        (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0) {
        // Stays WLAN_INDEX_NONE when the port has no station-role entry; the send below is still
        // called with it.
        UCHAR peer = WLAN_INDEX_NONE;
        if (port->PortType == WFD_CLIENT) {
            peer = P2pGetClientWcid(adapter, port);
        } else if (PMAC_TABLE_ENTRY ap = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_STA); ap != nullptr) {
            peer = ap->WlanIdx;
        }
        TriEventSend2040Coexist(adapter, port, peer, 1);
    }
    // 6. The end of the scan.
    ReportScanEnd(adapter, port, ScanConfirmStatus(elem));
}

// Handles the confirm of a split scan, which alternates scan parts with listen phases. As long as
// splitting is allowed and no abort is wanted, it starts the next part and returns; otherwise, or
// when listening cannot start, it falls through to the finish.
VOID MlmeCntlWaitOidSplitScan(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem)
{
    if (elem->MsgType != CNTL_MSG_SCAN_CONFIRM) {
        return;
    }
    // The abort flag counts only while a scan or discover task is pending; a flag left set without
    // either does not end the split scan.
    const bool aborted = (WdiTaskIsPending(adapter, WDI_TASK_SCAN) || WdiTaskIsPending(adapter, WDI_TASK_P2P_DISCOVER)) &&
                         ScanAbortRequested(adapter);
    if (!aborted && MlmeSyncIsSplitScanAllowed(adapter, port)) {
        WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_SCAN_LISTEN);
        if (!IsWfdPort(port)) {
            (void)MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr);
            return;
        }
        MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
        // Picks a dwell of 100, 200 or 300 at random: an octet of 7 gives (7 % 3 + 1) * 100 = 200.
        req.ListenDwellMs = (static_cast<ULONG>(RandomOctetGet(adapter)) % 3 + 1) * 100;
        if (req.ListenState == 1) {
            P2pSetDiscoState(port, P2P_SEARCH);
            // Unless KeepListen is set, state 1 allows a single search: moving to 4 makes the next
            // confirm skip this branch and try a listen phase instead.
            if (req.KeepListen == 0) {
                req.ListenState = 4;
            }
            (void)MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr);
            return;
        }
        // No scan request is queued on this path, as the port listens first. If listening is not
        // allowed or fails to start, the split scan finishes below.
        if (MlmeP2PIsListenAllowed(adapter, port) &&
            MlmeSyncP2pSetListenState(adapter, port, port->P2pListenChannel, 1, req.ListenDwellMs, 1) == STATUS_SUCCESS) {
            ++adapter->Mlme.Scan.ListenPhaseCount;
            P2pSetDiscoState(port, P2P_LISTEN);
            return;
        }
    }
    // Finish.
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    scan.ScanInProgress = 0;
    scan.ConnectScan = 0;
    WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    // Must come before the saved state is restored below, since that can overwrite the P2P_SEARCH
    // this test looks for when the port is itself the device.
    if (IsWfdPort(port) && port->P2pDiscoState == P2P_SEARCH) {
        ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
        (void)QzCmdSendAbortScan(adapter);
    }
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (device != nullptr) {
        P2pSetDiscoState(device, static_cast<LONG>(device->Mlme.Req.P2pSavedState));
        if (device->Mlme.Req.ListenRestart == 1) {
            (void)MlmeSyncP2pSetListenState(adapter, port, port->P2pListenChannel, 1, kListenRestartMs, 1);
        } else {
            (void)MlmeSyncP2pSetListenState(adapter, port, port->P2pListenChannel, 0, port->Mlme.Req.ListenDwellMs, 1);
        }
    }
    // Both flags must be set. The second is cleared before the indication, so a later scan end
    // does not repeat it until the flag is set again.
    if (!IsWfdPort(port) && adapter->TlvContext.PeerVersion >= NDIS_VERSION_630 && scan.SplitScanConcurrency[0] &&
        scan.SplitScanConcurrency[1]) {
        scan.SplitScanConcurrency[1] = 0;
        N6PlatformIndicateMlmeSplitScanDone(adapter, port);
    }
    // ScanRequest is shared and outlives the scan, so this scan's elements are dropped from it
    // here.
    adapter->Mlme.ScanRequest.ExtraIeLength = 0;
    ReportScanEnd(adapter, port, 0);
}

// ================================================================================================
// neighbour-AP follow-up scans
// ================================================================================================
VOID MlmeCntCollectRnrFromScanTab(PMP_ADAPTER adapter, PMP_PORT port, PNEIGHBOR_AP_INFO_LIST list)
{
    // Neighbour reports are of use only if the port and the chip can scan 6 GHz and it is enabled.
    // Leaving here does not set Parsed, so a later confirm checks again.
    if (port->HeEnabled != 1 || !MlmeProbeChipHas6GhzElements(adapter) || adapter->Mlme.Scan.Disable6GScan != 0 ||
        (adapter->RegistryBlock.Config_6G & 1) == 0 || !adapter->Cap.SixGCapable) {
        return;
    }
    const BSS_TABLE* table = adapter->ScanTable;
    const ULONG count = table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
    static const UCHAR kZero[6] = {};
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& entry = table->BssEntry[i];
        // Only 2.4 and 5 GHz entries with a non-zero BSSID are searched for reports.
        if ((entry.Band != BAND_24G && entry.Band != BAND_5G) || std::memcmp(entry.Bssid, kZero, 6) == 0) {
            continue;
        }
        const UCHAR* frame = nullptr;
        ULONG length = 0;
        // The beacon is preferred; the probe response serves only when no beacon of at least
        // header size is stored.
        if (entry.BeaconFrameLen >= MGMT_HEADER_SIZE) {
            frame = entry.BeaconFrame;
            length = entry.BeaconFrameLen;
        } else if (entry.ProbeRspFrameLen >= MGMT_HEADER_SIZE) {
            frame = entry.ProbeRspFrame;
            length = entry.ProbeRspFrameLen;
        }
        length = length <= BSS_IE_BUFFER_SIZE ? length : BSS_IE_BUFFER_SIZE;
        if (frame != nullptr && length > MGMT_HEADER_SIZE) {
            MlmeCntParseBcnRnrIE(adapter, port, &entry, frame + MGMT_HEADER_SIZE, length - MGMT_HEADER_SIZE);
        }
    }
    // Set even if no report was found, so the table is walked once per list. The release order
    // makes whatever the walk stored visible no later than the flag.
    __atomic_store_n(&list->Parsed, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
}

VOID MlmeCntParseBcnRnrIE(PMP_ADAPTER adapter, PMP_PORT port, const BSS_ENTRY* entry, const UCHAR* body,
                          ULONG bodyLength)
{
    if (bodyLength <= kBodyFixedFields) {
        return;
    }
    // A body of 300 bytes leaves 288 to walk; one of 2000 would leave 1988 and is cut to 1012. The
    // check above keeps the subtraction from wrapping.
    ULONG walked = bodyLength - kBodyFixedFields;
    walked = walked < kRnrWalkLimit - kBodyFixedFields ? walked : kRnrWalkLimit - kBodyFixedFields;
    DOT11_IE_CURSOR cursor;
    Dot11IeCursorInit(&cursor, body + kBodyFixedFields, walked);
    const UCHAR* element = nullptr;
    UCHAR length = 0;
    while (Dot11IeNext(&cursor, &element, &length)) {
        if (element[0] == RNR_ELEMENT_ID) {
            // The element is passed whole, hence the two header octets added to its length,
            // together with the SSID of the access point that sent it. Only the first such element
            // of a frame is used.
            scanParseRnrElement(adapter, port, element, 2u + length, entry->SsidLen <= 32 ? entry->SsidLen : 32,
                                entry->Ssid);
            return;
        }
    }
}

// Starts one follow-up scan per call. Each call takes a record off the list, so the chain of
// confirms through MlmeCntlWaitOidListScan ends once the list is empty. Wi-Fi Direct ports do no
// follow-up scans and drop the list.
NTSTATUS MlmeCntRnrScanProc(PMP_ADAPTER adapter, PMP_PORT port, PNEIGHBOR_AP_INFO_LIST list)
{
    if (IsWfdPort(port)) {
        ScanNeighborAPInfoListReset(adapter, list);
        return STATUS_UNSUCCESSFUL;
    }
    // Once off the list the record belongs to this function, which frees it at the end, after the
    // request has been filled from it.
    PNEIGHBOR_AP_INFO record = ScanNeighborAPInfoListRemoveHead(adapter, list);
    if (record == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    const ULONG trigger = request.Trigger;
    scanFillRnrScanRequest(adapter, port, record, &record->Params, &request);
    request.Trigger = trigger;
    WriteOnce(port->Mlme.CntlMachine.CurrState, CNTL_WAIT_OID_LIST_SCAN);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "neighbour-AP scan of %u BSSIDs on %u channels",
             static_cast<unsigned>(request.BssidCount), static_cast<unsigned>(request.ChannelCount));
    (void)MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr);
    ScanNeighborAPInfoListFreeEntry(adapter, record);
    return STATUS_SUCCESS;
}
