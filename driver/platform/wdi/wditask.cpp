// The handlers of the WDI task rows. Each comes with its own task's code (the connect, roam,
// disconnect and reset tasks in wdiconnect.cpp, the radio and operation-mode tasks in wdiradio.cpp).
#include "platform/wdi/wditask.h"

#include <cstring>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/ap/apstatus.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdievent.h"
#include "Common/mlme/mlmemem.h"
#include "kshim/wditlv.h"

NTSTATUS WdiTaskScan(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    const NTSTATUS status =
        NdisWdiSetOidDot11ScanRequest(adapter, request, static_cast<const WDI_SCAN_PARAMETERS*>(parameters));
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

namespace {

constexpr ULONG kResponseDelayUs = 10000;

// Both access-point port types answer their stations through the OS: a group owner and a soft
// access point, whose association requests are handed to the OS the same way.
bool AnswersThroughOs(PMP_PORT port) { return port->PortType == WFD_GO || port->PortType == EXTAP; }

}  // namespace

NTSTATUS WdiTaskSendApAssociationResponse(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    const auto* p = static_cast<const WDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS*>(parameters);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!AnswersThroughOs(port)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedBssid(port, p->PeerMacAddress);
    if (entry == nullptr || !ApIsStationEntry(port, entry)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "association response for a station the port does not hold");
        return STATUS_UNSUCCESSFUL;
    }
    // The OS's elements for the response, held by the port while the response is built.
    AP_PORT_BLOCK& ap = port->Ap;
    PVOID extra = nullptr;
    ULONG extraLength = p->VendorIes.ElementCount;
    if (extraLength != 0 && (p->VendorIes.pElements == nullptr ||
                             !NT_SUCCESS(PlatformReallocateMemory(adapter, &extra, 0, extraLength, FALSE, TRUE,
                                                                  TAG_ZV51)))) {
        extra = nullptr;
        extraLength = 0;
    }
    if (extra != nullptr) {
        std::memcpy(extra, p->VendorIes.pElements, extraLength);
    }
    ap.OsAssocRspIe = static_cast<const UCHAR*>(extra);
    ap.OsAssocRspIeLen = extraLength;
    // The OS's decision.
    entry->Ap.OsAccepted = p->AcceptRequest != 0 ? 1 : 0;
    entry->Ap.OsStatus = p->StatusCode;
    USHORT status = DOT11_STATUS_AP_FULL;
    if (p->AcceptRequest != 0) {
        entry->Dot11State = MAC_ENTRY_DOT11_ASSOCIATED;
        entry->Ap.WaitingForOs = 0;
        status = p->StatusCode;
    }
    const UCHAR reassoc = p->IsReassociationRequest != 0 ? 1 : 0;
    bool ht = false;
    for (UCHAR b : entry->PeerHtCapability) {
        ht = ht || b != 0;
    }
    ApAssocSendAssocRspAction(adapter, port, entry, reassoc, &status, 1, entry->Ap.P2pClient, ht ? 1 : 0,
                              entry->VhtPresent, entry->Ap.HeFlag, static_cast<const UCHAR*>(extra), extraLength);
    ApAssocPostAssocProc(adapter, port, entry, reassoc, status);
    ap.OsAssocRspIe = nullptr;
    ap.OsAssocRspIeLen = 0;
    if (extra != nullptr) {
        PlatformFreeMemory(extra, extraLength);
    }
    NdisCommonGenericDelay(kResponseDelayUs);
    if (p->AcceptRequest != 0 && status == AP_STATUS_SUCCESS) {
        SetBitsOnce(ap.Flags, AP_PORT_CLIENT_CONNECTED);  // the transmit-stall watch reads it at dispatch level
        // A group owner has a link: its connected bit, which the deletion of its last client clears
        // again and the power-down's per-port disconnection looks for.
        if (port->PortType == WFD_GO) {
            SetBitsOnce(port->ConnectionFlags, PORT_STATUS_MEDIA_CONNECTED);
        }
        (void)QzCmdSendStaRecUpdate(adapter, port, entry, nullptr);
        // Once per start of the access point: the stop-AP task clears the flag again.
        if (port->Go.BssInfoSent == 0) {
            (void)QzCmdSetBssInfo(adapter, port, FALSE);
            port->Go.BssInfoSent = 1;
        }
    }
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    // The response's construction sends the task's completion. A response that was never built (no
    // frame buffer, or a port not running its access point) leaves nothing to end the task: it ends
    // here, through the handler's failure.
    if (WdiTaskIsPending(adapter, WDI_TASK_SEND_AP_ASSOCIATION_RESPONSE)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "association response not built (status %u): the task fails",
                 static_cast<unsigned>(status));
        return status == AP_STATUS_NO_BUFFER ? STATUS_INSUFFICIENT_RESOURCES : STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

VOID WdiTaskSendApAssociationResponseLost(PMP_ADAPTER adapter, PMP_PORT port, WIFIREQUEST request)
{
    if (adapter == nullptr || port == nullptr || request == nullptr || !AnswersThroughOs(port) ||
        AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    UINT inputLength = 0;
    const auto* buffer = static_cast<const UCHAR*>(WifiRequestGetInOutBuffer(request, &inputLength, nullptr));
    if (buffer == nullptr || inputLength <= WDI_MESSAGE_HEADER_SIZE) {
        return;
    }
    // The station is named in the request-information container: {peer address, reassociation}.
    WDI_TLV_CURSOR outer;
    WdiTlvCursorInit(&outer, buffer + WDI_MESSAGE_HEADER_SIZE, WdiTlvLength(inputLength));
    USHORT type = 0;
    const UCHAR* value = nullptr;
    USHORT length = 0;
    while (WdiTlvNext(&outer, &type, &value, &length)) {
        if (type != WDI_TLV_INCOMING_ASSOCIATION_REQUEST_INFO) {
            continue;
        }
        WDI_TLV_CURSOR inner;
        WdiTlvCursorInit(&inner, value, length);
        while (WdiTlvNext(&inner, &type, &value, &length)) {
            if (type == WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS &&
                length >= WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS_SIZE) {
                ApAssocOsAnswerLost(adapter, port, value);
                return;
            }
        }
        return;
    }
}

namespace {

// The largest body an MLME buffer holds behind the 24-byte header.
constexpr ULONG kActionBodyMax = MLME_BUFFER_SIZE - MGMT_HEADER_SIZE;

using ActionSender = NTSTATUS (*)(PMP_ADAPTER, PMP_PORT, const WDI_SEND_ACTION_FRAME_PARAMETERS*);

// Both action-frame tasks: the request is completed at once; a frame not sent ends the task with
// its send-complete indication, a frame sent ends it when its transmit status comes back.
NTSTATUS SendActionFrameTask(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters, ActionSender send,
                             UCHAR direction)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_SEND_ACTION_FRAME_PARAMETERS*>(parameters);
    NTSTATUS status;
    if (p == nullptr || p->FrameBody.pElements == nullptr || p->FrameBody.ElementCount < 2 ||
        p->FrameBody.ElementCount > kActionBodyMax) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "action frame with a body of %u bytes refused",
                 p != nullptr ? static_cast<unsigned>(p->FrameBody.ElementCount) : 0u);
        status = NDIS_STATUS_INVALID_DATA;
    } else {
        status = send(adapter, port, p);
    }
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        WdiEventIndicationSendActionComplete(adapter, port, direction, STATUS_UNSUCCESSFUL);
    }
    return status;
}

}  // namespace

NTSTATUS WdiTaskSendRequestActionFrame(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    return SendActionFrameTask(adapter, request, parameters, NdisWdiSendRequestActionFrame, 1);
}

NTSTATUS WdiTaskSendResponseActionFrame(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    return SendActionFrameTask(adapter, request, parameters, NdisWdiSendResponseActionFrame, 0);
}

NTSTATUS WdiTaskAbortScanRequest(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_OS_SCAN) && !WdiTaskIsPending(adapter, WDI_TASK_SCAN)) {
        return STATUS_UNSUCCESSFUL;
    }
    if (WdiTaskIsPending(adapter, WDI_TASK_P2P_DISCOVER) && AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        (void)MlmeSyncP2pSetListenState(adapter, port, port->P2pListenChannel, 0, 0, 0);
        UCHAR cancelled = 0;
        PlatformCancelTimer(&port->P2pListenSTASwitchTimer, &cancelled);
    }
    ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
    WriteOnce(adapter->Mlme.Scan.RoamingNeeded, 0);
    UCHAR cancelled = 0;
    PlatformCancelTimer(&adapter->Mlme.Scan.ScanTimer, &cancelled);
    const bool p2p = port->PortType >= WFD_DEVICE && port->PortType <= WFD_CLIENT;
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    if (adapter->RegistryBlock.RebootScanEnhancement && !p2p &&
        (scan.RebootScanState == REBOOT_SCAN_SENT || scan.RebootScanState == REBOOT_SCAN_DONE)) {
        scan.RebootScanState = REBOOT_SCAN_IDLE;
    }
    // The firmware is told to cancel while the adapter still marks the scan running: the scan-done
    // confirm queued below ends the scan on the MLME thread and clears that mark, after which the
    // cancel would be refused and the firmware would scan on. The aborted byte is set first so the
    // confirm starts no follow-up scan.
    adapter->Wdi.ScanAbortRequested.store(1);
    const NTSTATUS status = QzCmdSendAbortScan(adapter);
    (void)MlmeSyncScanDone(adapter, port, 0);
    return status;
}
