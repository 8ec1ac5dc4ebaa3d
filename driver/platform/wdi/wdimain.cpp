// The WDI layer's core: dispatch rows, the task control block, request completion, the indication
// sender and the abort of the pending task.
#include "platform/wdi/wdimain.h"

#include <cstring>

#include "Common/mlme/mlmesync_rnr.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdiproperty.h"
#include "platform/wdi/wditask.h"
#include "kshim/wditlv_p2p.h"
#include "platform/ndiscommon/shared_field.h"

// ================================================================================================
// dispatch rows
// ================================================================================================
const WDI_TASK_DISPATCH_ENTRY g_WdiTaskTable[WDI_TASK_ROW_COUNT] = {
    {WDI_TASK_SCAN, "QZ_WDI_TASK_SCAN", WdiTaskScan, WdiTaskAbortScanRequest, WDI_INDICATION_SCAN_COMPLETE,
     WdiTlvParseTaskScan, WdiTlvCleanupTaskScan, sizeof(WDI_SCAN_PARAMETERS)},
    {WDI_TASK_P2P_DISCOVER, "QZ_WDI_TASK_P2P_DISCOVER", WdiTaskP2pDiscover, WdiTaskAbortScanRequest,
     WDI_INDICATION_P2P_DISCOVERY_COMPLETE, WdiTlvParseTaskP2pDiscover, WdiTlvCleanupTaskP2pDiscover,
     sizeof(WDI_P2P_DISCOVER_PARAMETERS)},
    {WDI_TASK_CONNECT, "QZ_WDI_TASK_CONNECT", WdiTaskConnect, WdiTaskAbortConnectRequest,
     WDI_INDICATION_CONNECT_COMPLETE, WdiTlvParseTaskConnect, WdiTlvCleanupTaskConnect, sizeof(WDI_CONNECT_PARAMETERS)},
    {WDI_TASK_DOT11_RESET, "QZ_WDI_TASK_DOT11_RESET", WdiTaskDot11Reset, nullptr, WDI_INDICATION_DOT11_RESET_COMPLETE,
     WdiTlvParseTaskDot11Reset, WdiTlvCleanup, sizeof(WDI_DOT11_RESET_PARAMETERS)},
    {WDI_TASK_DISCONNECT, "QZ_WDI_TASK_DISCONNECT", WdiTaskDisconnect, nullptr, WDI_INDICATION_DISCONNECT_COMPLETE,
     WdiTlvParseTaskDisconnect, WdiTlvCleanup, sizeof(WDI_DISCONNECT_PARAMETERS)},
    {WDI_TASK_P2P_SEND_REQUEST_ACTION_FRAME, "QZ_WDI_TASK_P2P_SEND_REQUEST_ACTION_FRAME",
     WdiTaskP2pSendRequestActionFrame, nullptr, 0x40050041u, WdiTlvParseTaskP2pSendRequestActionFrame,
     WdiTlvCleanupTaskP2pSendActionFrame, sizeof(WDI_P2P_SEND_ACTION_FRAME_PARAMETERS)},
    {WDI_TASK_P2P_SEND_RESPONSE_ACTION_FRAME, "QZ_WDI_TASK_P2P_SEND_RESPONSE_ACTION_FRAME",
     WdiTaskP2pSendResponseActionFrame, nullptr, 0x40050042u, WdiTlvParseTaskP2pSendResponseActionFrame,
     WdiTlvCleanupTaskP2pSendActionFrame, sizeof(WDI_P2P_SEND_ACTION_FRAME_PARAMETERS)},
    {WDI_TASK_SET_RADIO_STATE, "QZ_WDI_TASK_SET_RADIO_STATE", WdiTaskSetRadioState, nullptr,
     WDI_INDICATION_SET_RADIO_STATE_COMPLETE, WdiTlvParseTaskSetRadioState, WdiTlvCleanup,
     sizeof(WDI_SET_RADIO_STATE_PARAMETERS)},
    {WDI_TASK_START_AP, "QZ_WDI_TASK_START_AP", WdiTaskStartAp, nullptr, 0x40050046u, WdiTlvParseTaskStartAp,
     WdiTlvCleanupTaskStartAp, sizeof(WDI_START_AP_PARAMETERS)},
    {WDI_TASK_STOP_AP, "QZ_WDI_TASK_STOP_AP", WdiTaskStopAp, nullptr, 0x40050047u, nullptr, nullptr, 0},
    {WDI_TASK_SEND_AP_ASSOCIATION_RESPONSE, "QZ_WDI_TASK_SEND_AP_ASSOCIATION_RESPONSE",
     WdiTaskSendApAssociationResponse, nullptr, 0x40050049u, WdiTlvParseTaskSendApAssociationResponse,
     WdiTlvCleanupTaskSendApAssociationResponse, sizeof(WDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS)},
    {WDI_TASK_CHANGE_OPERATION_MODE, "QZ_WDI_TASK_CHANGE_OPERATION_MODE", WdiTaskChangeOperationMode, nullptr,
     WDI_INDICATION_CHANGE_OPERATION_MODE_COMPLETE, WdiTlvParseTaskChangeOperationMode, WdiTlvCleanup,
     sizeof(WDI_OPERATION_MODE_PARAMETERS)},
    {WDI_TASK_ROAM, "QZ_WDI_TASK_ROAM", WdiTaskRoam, WdiTaskAbortRoamRequest, WDI_INDICATION_ROAM_COMPLETE,
     WdiTlvParseTaskConnect, WdiTlvCleanupTaskConnect, sizeof(WDI_CONNECT_PARAMETERS)},
    {WDI_TASK_SEND_REQUEST_ACTION_FRAME, "QZ_WDI_TASK_SEND_REQUEST_ACTION_FRAME", WdiTaskSendRequestActionFrame,
     nullptr, 0x4005006Au, WdiTlvParseTaskSendRequestActionFrame, WdiTlvCleanupTaskSendActionFrame,
     sizeof(WDI_SEND_ACTION_FRAME_PARAMETERS)},
    {WDI_TASK_SEND_RESPONSE_ACTION_FRAME, "QZ_WDI_TASK_SEND_RESPONSE_ACTION_FRAME", WdiTaskSendResponseActionFrame,
     nullptr, 0x4005006Bu, WdiTlvParseTaskSendResponseActionFrame, WdiTlvCleanupTaskSendActionFrame,
     sizeof(WDI_SEND_ACTION_FRAME_PARAMETERS)},
    {WDI_TASK_DUMMY_ID, "QZ_WDI_TASK_DUMMY", nullptr, nullptr, WDI_INDICATION_NONE, nullptr, nullptr, 0},
};

// Each row pairs a message id with its handler, TLV parser, cleanup routine and parameter size. A
// row's position is also its index into Wdi.PropertyRowBuffers, so a row whose parser needs a
// buffer must carry the matching size. Rows with no parser have a null cleanup and size 0, and no
// buffer is allocated for them. The lookup is linear, so the rows need no particular order, but
// with a duplicated id the first row would win.
const WDI_PROPERTY_DISPATCH_ENTRY g_WdiPropertyTable[WDI_PROPERTY_ROW_COUNT] = {
    {26, "QZ_WDI_SET_P2P_LISTEN_STATE", WdiPropertySetP2pListenState, WdiTlvParseSetP2pListenState, WdiTlvCleanup,
     sizeof(WDI_P2P_LISTEN_STATE_PARAMETERS)},
    {28, "QZ_WDI_SET_PRIVACY_EXEMPTION_LIST", WdiPropertySetPrivacyExemptionList, WdiTlvParsePrivacyExemptionList,
     WdiTlvCleanupPrivacyExemptionList, sizeof(WDI_PRIVACY_EXEMPTION_PARAMETERS)},
    {29, "QZ_WDI_SET_ADD_CIPHER_KEYS", WdiPropertySetAddCipherKeys, WdiTlvParseSetAddCipherKeys,
     WdiTlvCleanupSetAddCipherKeys, sizeof(WDI_SET_ADD_CIPHER_KEYS_PARAMETERS)},
    {30, "QZ_WDI_SET_DELETE_CIPHER_KEYS", WdiPropertySetDeleteCipherKeys, nullptr, nullptr, 0},
    {31, "QZ_WDI_SET_DEFAULT_KEY_ID", WdiPropertySetDefaultKeyId, WdiTlvParseSetDefaultKeyId, WdiTlvCleanup,
     sizeof(WDI_DEFAULT_KEY_ID_PARAMETERS)},
    {32, "QZ_WDI_SET_CONNECTION_QUALITY", WdiPropertySetConnectionQuality, WdiTlvParseSetConnectionQuality,
     WdiTlvCleanup, sizeof(WDI_CONNECTION_QUALITY_PARAMETERS)},
    {WDI_GET_STATISTICS, "QZ_WDI_GET_STATISTICS", WdiPropertyGetStatistics, nullptr, nullptr, 0},
    {41, "QZ_WDI_SET_NETWORK_LIST_OFFLOAD", WdiPropertySetNetworkListOffload, WdiTlvParseNetworkListOffload,
     WdiTlvCleanupNetworkListOffload, sizeof(WDI_NLO_PARAMETERS)},
    {47, "QZ_WDI_GET_BSS_ENTRY_LIST", WdiPropertyGetBssEntryList, nullptr, nullptr, 0},
    {WDI_ABORT_TASK, "QZ_WDI_ABORT_TASK", WdiPropertySetTaskAbort, WdiTlvParseTaskAbort, WdiTlvCleanup,
     sizeof(WDI_TASK_ABORT_PARAMETERS)},
    {85, "QZ_WDI_SET_ADAPTER_CONFIGURATION", WdiPropertySetAdapterConfiguration, WdiTlvParseAdapterConfiguration,
     WdiTlvCleanup, sizeof(WDI_ADAPTER_CONFIGURATION_PARAMETERS)},
    {88, "QZ_WDI_GET_PM_PROTOCOL_OFFLOAD", WdiPropertyGetPmProtocolOffload, nullptr, nullptr, 0},
    {89, "QZ_WDI_SET_ADVERTISEMENT_INFORMATION", WdiPropertySetAdvertisementInfo,
     WdiTlvParseSetAdvertisementInformation, WdiTlvCleanupSetAdvertisementInformation,
     sizeof(WDI_P2P_ADVERTISEMENT_PARAMETERS)},
    {97, "QZ_WDI_SET_FLUSH_BSS_ENTRY", WdiPropertySetFlushBssEntry, nullptr, nullptr, 0},
    {99, "QZ_WDI_SET_ASSOCIATION_PARAMETERS", WdiPropertySetAssociationParameters, WdiTlvParseSetAssociationParameters,
     WdiTlvCleanupSetAssociationParameters, sizeof(WDI_ASSOCIATION_PARAMETERS)},
    {WDI_GET_NEXT_ACTION_FRAME_DIALOG_TOKEN, "QZ_WDI_GET_NEXT_ACTION_FRAME_DIALOG_TOKEN",
     WdiPropertyGetNextActionFrameDialogToken, nullptr, nullptr, 0},
    {123, "QZ_WDI_SET_P2P_WPS_ENABLED", WdiPropertySetP2pWpsEnabled, WdiTlvParseSetP2pWpsEnabled, WdiTlvCleanup,
     sizeof(WDI_P2P_WPS_ENABLED_PARAMETERS)},
    {127, "QZ_WDI_SET_FAST_BSS_TRANSITION_PARAMETERS", WdiPropertySetFastBssTransitionParameters,
     WdiTlvParseSetFastBssTransitionParameters, WdiTlvCleanupSetFastBssTransitionParameters,
     sizeof(WDI_FAST_BSS_TRANSITION_PARAMETERS)},
    {128, "QZ_WDI_SET_NEIGHBOR_REPORT_ENTRIES", WdiPropertySetNeighborReportEntries, WdiTlvParseSetNeighborReportEntries,
     WdiTlvCleanupSetNeighborReportEntries, sizeof(WDI_NEIGHBOR_REPORT_PARAMETERS)},
    {135, "QZ_WDI_SET_SAE_AUTH_PARAMS", WdiPropertySetSAEParams, WdiTlvParseSetSaeParams, WdiTlvCleanupSetSaeParams,
     sizeof(WDI_SAE_PARAMETERS)},
    {138, "QZ_WDI_SET_LOCATION_PRIVACY", WdiPropertySetLocationPrivacy, WdiTlvParseLocationPrivacy, WdiTlvCleanup,
     sizeof(WDI_LOCATION_PRIVACY_PARAMETERS)},
};

// Turns a task's message id into its row index, which also selects the task's buffer in
// Wdi.TaskRowBuffers and its completion code. Callers must compare the result with
// WDI_TASK_ROW_NONE before they index the table.
USHORT WdiFindTaskRow(ULONG messageId)
{
    for (USHORT i = 0; i < WDI_TASK_ROW_COUNT; ++i) {
        // The dummy row is in the table but has no handler, parser or completion code, so its id
        // is reported as not found.
        if (g_WdiTaskTable[i].MessageId == messageId && messageId != WDI_TASK_DUMMY_ID) {
            return i;
        }
    }
    return WDI_TASK_ROW_NONE;
}

// Property counterpart of WdiFindTaskRow. It uses the same WDI_TASK_ROW_NONE value for a miss, so
// one check serves both lookups, but an index from here is valid only for g_WdiPropertyTable and
// PropertyRowBuffers.
USHORT WdiFindPropertyRow(ULONG messageId)
{
    for (USHORT i = 0; i < WDI_PROPERTY_ROW_COUNT; ++i) {
        if (g_WdiPropertyTable[i].MessageId == messageId) {
            return i;
        }
    }
    return WDI_TASK_ROW_NONE;
}

namespace {

PWDI_CNTL_BLOCK Block(PMP_ADAPTER adapter) { return &adapter->Wdi.CntlBlock; }

// The completion code of a task row; WDI_INDICATION_NONE for none.
ULONG RowCompletionCode(USHORT row)
{
    // The range test keeps WDI_TASK_ROW_NONE, which the control block holds while idle, from being
    // used as an index into the table.
    return row < WDI_TASK_ROW_COUNT ? g_WdiTaskTable[row].CompletionCode : WDI_INDICATION_NONE;
}

// Hands one built indication to the OS through a memory object over the buffer; false when it was lost.
bool DeliverIndication(PMP_ADAPTER adapter, ULONG code, PVOID buffer, ULONG length)
{
    // A lost indication is only traced and reported as false; nothing is queued for a later try.
    // WdiEventSendStatusIndicationEx turns false into STATUS_UNSUCCESSFUL.
    if (adapter->Device == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "indication %s (0x%08X) lost: the adapter has no device",
                 DecodeWdiIndication(code), static_cast<unsigned>(code));
        return false;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parenting the object to the device bounds its lifetime even though it is normally deleted a
    // few lines below.
    attributes.ParentObject = adapter->Device;
    WDFMEMORY memory = nullptr;
    // The memory object only wraps the caller's buffer and does not own it. The buffer may be pool
    // memory or a header on the caller's stack, so it has to stay valid until the object has been
    // deleted, and the caller remains responsible for freeing it.
    NTSTATUS status = WdfMemoryCreatePreallocated(&attributes, buffer, length, &memory);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "indication %s (0x%08X) lost: no memory object (0x%08X)",
                 DecodeWdiIndication(code), static_cast<unsigned>(code), static_cast<unsigned>(status));
        return false;
    }
    // Only the low 16 bits of the code travel as the message id: 0x4005003C, scan complete, goes
    // out as 0x003C.
    WifiDeviceReceiveIndication(adapter->Device, static_cast<USHORT>(code & 0xFFFF), memory);
    // Deleted here, before the return, because the caller frees or leaves the wrapped buffer right
    // afterwards.
    WdfObjectDelete(memory);
    return true;
}

// What the abort of a connect does while the firmware scans: empties the neighbour-AP list and sends
// the firmware scan abort.
void AbortScanOfConnect(PMP_ADAPTER adapter)
{
    ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
    (void)QzCmdSendAbortScan(adapter);
    // The flag is dropped whether or not the firmware command succeeded, since its result is
    // ignored. It comes after the send, because the scan has to count as running for the firmware
    // abort to go out.
    AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
}

// What the abort of an action-frame task does while the adapter holds a channel privilege: stops the
// port's two action-frame timers (the exchange's time-out and the channel time) and gives the held
// channel back (QzCmdChPrivilage, abort form; nothing goes out when no grant is held yet).
void AbortActionFramePrivilege(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The timers are stopped before the channel is given back, so that a time-out still to come
    // does not act on an exchange that is being torn down.
    PlatformCancelTimer(&port->Action.ActionTimer, nullptr);
    PlatformCancelTimer(&port->Action.ChannelSwitchTimer, nullptr);
    const NTSTATUS status = QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand,
                                             CH_PRIVILEGE_RELEASE, 0, 0, nullptr, nullptr, 0, 0);
    // The release status is only traced. A failure here does not stop the abort, which goes on to
    // end the task in WdiTaskAbort.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "action-frame task aborted: channel privilege released (0x%08X)",
             static_cast<unsigned>(status));
}

}  // namespace

// ================================================================================================
// the task control block
// ================================================================================================
VOID WdiInitCntlBlock(PMP_ADAPTER adapter)
{
    // This has to run before any other function that touches the control block, since they all
    // take locks that are created here.
    PWDI_CNTL_BLOCK block = Block(adapter);
    PlatformAllocateSpinLock(&block->PendingLock);
    PlatformAllocateSpinLock(&block->CopyLock);
    PlatformAllocateSpinLock(&adapter->Wdi.History.Lock);
    // Idle is WDI_TASK_ROW_NONE and not 0, because row 0 is a real row, the scan task.
    block->RowIndex = WDI_TASK_ROW_NONE;
    block->TaskPending = 0;
    block->PendingRequest = nullptr;
    block->PrivateCopy = nullptr;
    block->PrivateCopyLength = 0;
}

// Works in two ways. With a request it records that request as the pending task: a private copy of
// the input, the header, the message id and the row. With a null request it clears the record and
// stores rowIndex, for which the completion path passes WDI_TASK_ROW_NONE. Recording can fail on a
// short buffer or lack of memory, and then the earlier record is left untouched; clearing always
// succeeds. The caller must not hold PendingLock or CopyLock, as both are taken here.
NTSTATUS WdiUpdateCntlBlock(PMP_ADAPTER adapter, WIFIREQUEST request, USHORT rowIndex)
{
    PWDI_CNTL_BLOCK block = Block(adapter);
    KIRQL irql;
    if (request != nullptr) {
        ULONG messageId = WifiRequestGetMessageId(request);
        UINT inputLength = 0;
        auto* buffer = static_cast<PUCHAR>(WifiRequestGetInOutBuffer(request, &inputLength, nullptr));
        // The recorded copy begins with the WDI header: a request without one records nothing.
        if (buffer == nullptr || inputLength < WDI_MESSAGE_HEADER_SIZE) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "task %u: no WDI header to record (%u bytes)",
                     static_cast<unsigned>(messageId), static_cast<unsigned>(inputLength));
            return STATUS_INVALID_PARAMETER;
        }
        PVOID copy = nullptr;
        // The allocation and the copy are done before CopyLock is taken, so the lock covers
        // nothing more than the exchange of pointer and length.
        if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &copy, inputLength, TAG_ZV51))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "task %u not recorded: no copy of %u bytes",
                     static_cast<unsigned>(messageId), static_cast<unsigned>(inputLength));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(copy, buffer, inputLength);
        KeAcquireSpinLock(&block->CopyLock, &irql);
        // Pointer and length change together under CopyLock, so a reader holding the lock never
        // pairs one task's copy with another's length. The old copy is unreachable once the lock
        // is released and can then be freed outside it.
        PUCHAR old = block->PrivateCopy;
        ULONG oldLength = block->PrivateCopyLength;
        block->PrivateCopy = static_cast<PUCHAR>(copy);
        block->PrivateCopyLength = inputLength;
        KeReleaseSpinLock(&block->CopyLock, irql);
        PlatformFreeMemory(old, oldLength);

        block->PendingRequest = request;
        // The header is kept apart from the private copy because WdiTaskAbort needs its port and
        // transaction ids when it completes a task itself.
        std::memcpy(&block->HeaderCopy, buffer, WDI_MESSAGE_HEADER_SIZE);
        WriteOnce(block->PendingMessageId, messageId);  // read by the periodic work and the MLME thread
        WriteOnce(block->RequestRecorded, static_cast<UCHAR>(1));  // the transmit completion reads it
        // Clears an abort request left from an earlier task before the new one becomes pending;
        // otherwise the new task would start out as already aborted.
        block->AbortRequested.store(0);
        KeAcquireSpinLock(&block->PendingLock, &irql);
        // TaskPending is raised last. Starting from an idle block, whoever takes PendingLock and
        // sees it set also finds the request, header and message id of this task in place.
        block->TaskPending = 1;
        block->RowIndex = rowIndex;
        // The sequence number moves only when a task is recorded, not when one is cleared, so it
        // differs between two successive tasks even if they share a message id.
        block->Sequence++;
        block->RequestCompleted = 0;
        KeReleaseSpinLock(&block->PendingLock, irql);
        return STATUS_SUCCESS;
    }

    // Clearing detaches the copy under the lock and frees it after the release, so a holder of
    // CopyLock sees either the whole copy or none.
    KeAcquireSpinLock(&block->CopyLock, &irql);
    PUCHAR copy = block->PrivateCopy;
    ULONG copyLength = block->PrivateCopyLength;
    block->PrivateCopy = nullptr;
    block->PrivateCopyLength = 0;
    KeReleaseSpinLock(&block->CopyLock, irql);
    PlatformFreeMemory(copy, copyLength);
    block->PendingRequest = nullptr;
    // WriteOnce is used here, as in the recording path, because these two fields have readers that
    // do not take PendingLock.
    WriteOnce(block->PendingMessageId, 0);
    WriteOnce(block->RequestRecorded, static_cast<UCHAR>(0));
    KeAcquireSpinLock(&block->PendingLock, &irql);
    block->TaskPending = 0;
    block->RowIndex = rowIndex;
    block->RequestCompleted = 0;
    KeReleaseSpinLock(&block->PendingLock, irql);
    block->AbortRequested.store(0);
    std::memset(&block->HeaderCopy, 0, sizeof(block->HeaderCopy));
    return STATUS_SUCCESS;
}

// ================================================================================================
// completions and indications
// ================================================================================================
NTSTATUS WdiEventCompleteOid(PMP_ADAPTER adapter, WIFIREQUEST request, const void* payload, ULONG payloadLength)
{
    // Completes a request with an optional payload behind the WDI header. The request is completed
    // exactly once on each path, including the failing ones, so the caller must not use or
    // complete it again whatever is returned. The return value only tells whether the payload
    // reached the output buffer.
    PWDI_CNTL_BLOCK block = Block(adapter);
    // The recorded task's request is marked completed before its handle goes away.
    KIRQL irql;
    KeAcquireSpinLock(&block->PendingLock, &irql);
    // The handle is compared because property requests are completed through the same kind of call
    // while a task is pending; completing one of those must not mark the task's request as done.
    if (block->TaskPending != 0 && block->PendingRequest == request) {
        block->RequestCompleted = 1;
    }
    KeReleaseSpinLock(&block->PendingLock, irql);

    UINT outputLength = 0;
    auto* buffer = static_cast<PUCHAR>(WifiRequestGetInOutBuffer(request, nullptr, &outputLength));
    if (buffer == nullptr) {
        WifiRequestComplete(request, STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_UNSUCCESSFUL;
    }
    // A null payload counts as empty whatever length came with it, so the copy below never reads
    // from null.
    if (payload == nullptr) {
        payloadLength = 0;
    }
    // Computed in 64 bits: a payload length near the top of its range does not wrap.
    ULONG64 needed = static_cast<ULONG64>(payloadLength) + WDI_MESSAGE_HEADER_SIZE;
    if (outputLength < needed) {
        // The size the sender should provide is reported along with the overflow status. It is
        // capped to the 32-bit field: a payload length of 0xFFFFFFFF plus the header exceeds that
        // range, so 0xFFFFFFFF is reported instead of a small wrapped number.
        WifiRequestSetBytesNeeded(request, static_cast<UINT>(needed > 0xFFFFFFFFull ? 0xFFFFFFFFull : needed));
        WifiRequestComplete(request, STATUS_BUFFER_OVERFLOW, 0);
        return STATUS_UNSUCCESSFUL;
    }
    auto* header = reinterpret_cast<PWDI_MESSAGE_HEADER>(buffer);
    // Only the status is written. The other header fields stay as they already are in the
    // request's buffer.
    header->Status = STATUS_SUCCESS;
    if (payloadLength != 0) {
        std::memcpy(buffer + WDI_MESSAGE_HEADER_SIZE, payload, payloadLength);
    }
    WifiRequestComplete(request, STATUS_SUCCESS, static_cast<UINT>(needed));
    return STATUS_SUCCESS;
}

// Builds one indication and sends it if the mode allows. In task-completion mode it goes out only
// when a task is pending and the code is that task's completion code, and sending it ends the
// task. In unsolicited mode it goes out regardless of tasks, and any other mode sends nothing. It
// returns STATUS_UNSUCCESSFUL when nothing was delivered, STATUS_INSUFFICIENT_RESOURCES when only
// the header went out in place of a payload, and STATUS_SUCCESS otherwise.
NTSTATUS WdiEventSendStatusIndicationEx(PMP_ADAPTER adapter, const WDI_MESSAGE_HEADER* header, USHORT portId,
                                        ULONG code, NTSTATUS status, const void* payload, ULONG payloadLength,
                                        ULONG mode)
{
    PWDI_CNTL_BLOCK block = Block(adapter);
    if (payload == nullptr) {
        payloadLength = 0;
    }
    UCHAR headerOnly[WDI_MESSAGE_HEADER_SIZE];
    PUCHAR buffer = nullptr;
    ULONG length = WDI_MESSAGE_HEADER_SIZE;
    bool allocated = false;
    bool cut = false;
    // The range test comes first, because the sum is computed in 32 bits: a payload length of
    // 0xFFFFFFFF would wrap to one less than the header size and give a buffer far too small for
    // the copy.
    if (payloadLength <= 0xFFFFFFFFu - WDI_MESSAGE_HEADER_SIZE &&
        NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&buffer),
                                          payloadLength + WDI_MESSAGE_HEADER_SIZE, TAG_ZV42))) {
        allocated = true;
        length = payloadLength + WDI_MESSAGE_HEADER_SIZE;
    } else {
        // Without its payload the indication still goes out, as a bare header: a task completion still
        // ends its task, and the OS still learns that something happened. It does not carry success,
        // which would tell the OS that what it cannot read went well: a successful status becomes
        // the shortage, and the caller hears of it.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "indication 0x%08X: no buffer for %u payload bytes, header only",
                 static_cast<unsigned>(code), static_cast<unsigned>(payloadLength));
        buffer = headerOnly;
        // An indication that had no payload loses nothing by going out as a bare header, so it
        // keeps its status and is not reported as cut.
        if (payloadLength != 0) {
            cut = true;
            if (NT_SUCCESS(status)) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    // The caller's header is copied to the stack before the control block is cleared further down,
    // so the ids survive even if the pointer refers to the block's own HeaderCopy.
    WDI_MESSAGE_HEADER source{};
    if (header != nullptr) {
        std::memcpy(&source, header, sizeof(source));
    } else {
        source.PortId = portId;
    }
    source.Status = status;
    std::memcpy(buffer, &source, sizeof(source));
    if (allocated && payloadLength != 0) {
        std::memcpy(buffer + WDI_MESSAGE_HEADER_SIZE, payload, payloadLength);
    }
    auto* out = reinterpret_cast<PWDI_MESSAGE_HEADER>(buffer);

    bool send = false;
    bool release = false;
    KIRQL irql;
    // The check for a matching task and the clearing of TaskPending happen under one hold of the
    // lock. Of two completions that race for the same task, one claims it and the other finds
    // nothing pending and is not sent.
    KeAcquireSpinLock(&block->PendingLock, &irql);
    if (mode == WDI_INDICATION_MODE_TASK_COMPLETION && block->TaskPending != 0) {
        // The code has to belong to the pending row: while a scan is pending,
        // WDI_INDICATION_SCAN_COMPLETE ends it, whereas WDI_INDICATION_CONNECT_COMPLETE is dropped
        // and leaves the scan pending.
        if (RowCompletionCode(block->RowIndex) == code) {
            block->TaskPending = 0;
            // A completion echoes the transaction id of the task's header, which ties it to the
            // request that started the task.
            out->TransactionId = header != nullptr ? source.TransactionId : 0;
            out->PortId = portId;
            out->Status = status;
            send = true;
            release = true;
        }
    } else if (mode == WDI_INDICATION_MODE_UNSOLICITED) {
        // An unsolicited indication answers no request, so its transaction id is 0 even when the
        // caller supplied a header with another value.
        out->TransactionId = 0;
        out->PortId = portId;
        out->Status = status;
        send = true;
    }
    KeReleaseSpinLock(&block->PendingLock, irql);

    // The record is cleared after PendingLock is released, because WdiUpdateCntlBlock takes that
    // lock itself and a spin lock cannot be taken twice by its holder. It is cleared before
    // delivery, because the OS may answer the completion with its next task, and a later clear
    // would wipe that task's record.
    if (release) {
        (void)WdiUpdateCntlBlock(adapter, nullptr, WDI_TASK_ROW_NONE);
    }
    bool delivered = false;
    if (send) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "indication %s (0x%08X) port %u status 0x%08X transaction %u",
                 DecodeWdiIndication(code), static_cast<unsigned>(code), static_cast<unsigned>(portId),
                 static_cast<unsigned>(status), static_cast<unsigned>(out->TransactionId));
        delivered = DeliverIndication(adapter, code, buffer, length);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "indication %s (0x%08X) mode %u not sent: no matching task",
                 DecodeWdiIndication(code), static_cast<unsigned>(code), static_cast<unsigned>(mode));
    }
    if (allocated) {
        PlatformFreeMemory(buffer, length);
    }
    // A failed delivery outranks a cut payload. When the task was already claimed above, it stays
    // ended even though the OS did not get the indication.
    if (!delivered) {
        return STATUS_UNSUCCESSFUL;
    }
    return cut ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
}

// ================================================================================================
// abort
// ================================================================================================
NTSTATUS WdiPropertySetTaskAbort(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // Handler for the abort-task property. It parses the parameters again from the request's
    // buffer instead of using the argument, and passes the outcome to WdiTaskAbort.
    UNREFERENCED_PARAMETER(parameters);
    USHORT row = WdiFindPropertyRow(WifiRequestGetMessageId(request));
    if (row == WDI_TASK_ROW_NONE) {
        return STATUS_UNSUCCESSFUL;
    }
    UINT inputLength = 0;
    auto* buffer = static_cast<PUCHAR>(WifiRequestGetInOutBuffer(request, &inputLength, nullptr));
    if (buffer == nullptr || inputLength < WDI_MESSAGE_HEADER_SIZE) {
        return STATUS_UNSUCCESSFUL;
    }
    const WDI_PROPERTY_DISPATCH_ENTRY& entry = g_WdiPropertyTable[row];
    PVOID own = adapter->Wdi.PropertyRowBuffers[row];
    // Stays null when the row has no buffer or the parse fails. WdiTaskAbort then answers
    // NDIS_STATUS_INVALID_DATA without touching the pending task, and the trace below shows task
    // 0.
    PWDI_TASK_ABORT_PARAMETERS abort = nullptr;
    if (own != nullptr) {
        // The row's buffer is reused by each request, so it is zeroed first; otherwise fields the
        // parser does not fill would still hold values from the previous abort.
        std::memset(own, 0, entry.ParameterSize);
        NTSTATUS parsed = WdiTlvParseTaskAbort(WdiTlvLength(inputLength), buffer + WDI_MESSAGE_HEADER_SIZE,
                                               &adapter->TlvContext, own);
        if (NT_SUCCESS(parsed)) {
            abort = static_cast<PWDI_TASK_ABORT_PARAMETERS>(own);
        } else {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "abort-task parameters not parsed: 0x%08X", static_cast<unsigned>(parsed));
        }
    }
    NTSTATUS status = WdiTaskAbort(adapter, request, abort);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "abort of task %u: 0x%08X",
             static_cast<unsigned>(abort != nullptr ? abort->MessageId : 0), static_cast<unsigned>(status));
    // The cleanup follows the trace because abort points into this buffer. It also runs after a
    // failed parse, which may have filled part of the structure.
    if (own != nullptr) {
        WdiTlvCleanup(own);
    }
    // Once the request's buffer has been accepted, the result is success even if the abort was
    // refused; the real status appears only in the trace.
    return STATUS_SUCCESS;
}

// Accepts an abort only if it names the task that is recorded and pending, so a late abort for a
// finished task cannot hit its successor. For the two scan tasks it has a side effect: it sets the
// scan flags, so it is not a pure check.
NTSTATUS WdiAbortCmdSanity(PMP_ADAPTER adapter, WIFIREQUEST request, ULONG messageId)
{
    UNREFERENCED_PARAMETER(request);
    PWDI_CNTL_BLOCK block = Block(adapter);
    if (block->TaskPending == 0 || block->RequestRecorded == 0 || block->PendingMessageId != messageId) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "abort of task %u refused: pending %u (recorded %u, pending %u)",
                 static_cast<unsigned>(messageId), static_cast<unsigned>(block->PendingMessageId),
                 static_cast<unsigned>(block->RequestRecorded), static_cast<unsigned>(block->TaskPending));
        return STATUS_UNSUCCESSFUL;
    }
    if (messageId == WDI_TASK_SCAN || messageId == WDI_TASK_P2P_DISCOVER) {
        // Marks the scan as running so that the firmware scan abort goes out.
        AdapterSetFlag(adapter, ADAPTER_FLAG_SCANNING | ADAPTER_FLAG_OS_SCAN, __func__);
    }
    return STATUS_SUCCESS;
}

// Aborts the pending task in stages: validate, stop the radio activity tied to the task type,
// raise AbortRequested, then either complete the task here or pass it to the row's abort handler.
// A refused abort returns before any of these side effects.
NTSTATUS WdiTaskAbort(PMP_ADAPTER adapter, WIFIREQUEST request, PWDI_TASK_ABORT_PARAMETERS parameters)
{
    if (parameters == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = WdiAbortCmdSanity(adapter, request, parameters->MessageId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A connect may be in its scanning phase, which is stopped here first; the connect itself is
    // left to the row's abort handler below.
    if (parameters->MessageId == WDI_TASK_CONNECT && AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        AbortScanOfConnect(adapter);
    }
    if ((parameters->MessageId == WDI_TASK_SEND_REQUEST_ACTION_FRAME ||
         parameters->MessageId == WDI_TASK_SEND_RESPONSE_ACTION_FRAME) &&
        AdapterTestFlags(adapter, ADAPTER_FLAG_CH_PRIVILEGE)) {
        AbortActionFramePrivilege(adapter, port);
    }
    PWDI_CNTL_BLOCK block = Block(adapter);
    // Raised before the pending state is read again, so code that polls the flag can see it before
    // the handler runs. It stays set until WdiUpdateCntlBlock records or clears a task.
    block->AbortRequested.store(1);

    KIRQL irql;
    // TaskPending and the row are read as a pair under the lock. The task may have completed since
    // the sanity check, in which case there is nothing left to abort and the result is success.
    KeAcquireSpinLock(&block->PendingLock, &irql);
    bool pending = block->TaskPending != 0;
    USHORT row = block->RowIndex;
    KeReleaseSpinLock(&block->PendingLock, irql);
    if (!pending) {
        return STATUS_SUCCESS;
    }
    WDI_TASK_ABORT_HANDLER* handler = row < WDI_TASK_ROW_COUNT ? g_WdiTaskTable[row].AbortHandler : nullptr;
    // With the adapter halting or not responding, or with no handler in the row, the task is
    // completed at once. For example, a pending WDI_TASK_DOT11_RESET has a null abort handler, so
    // its WDI_INDICATION_DOT11_RESET_COMPLETE is sent from here with STATUS_SUCCESS.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NOT_RESPONDING) ||
        row == WDI_TASK_ROW_NONE || handler == nullptr) {
        // A copy on the stack, because sending the completion clears the control block and zeroes
        // HeaderCopy.
        WDI_MESSAGE_HEADER header = block->HeaderCopy;
        WdiEventSendStatusIndicationEx(adapter, &header, header.PortId, RowCompletionCode(row), STATUS_SUCCESS, nullptr,
                                       0, WDI_INDICATION_MODE_TASK_COMPLETION);
        return STATUS_SUCCESS;
    }
    return handler(adapter, port);
}

// ================================================================================================
// parameter buffers and ports
// ================================================================================================
NTSTATUS WdiAllocateOidParamBuffer(PMP_ADAPTER adapter)
{
    // Allocates one buffer for each row with a nonzero parameter size, for tasks and then for
    // properties. It is all or nothing: a failure at any row frees what was obtained so far.
    // Existing pointers are overwritten unseen, so a second call needs WdiFreeOidParamBuffer in
    // between.
    for (ULONG i = 0; i < WDI_TASK_ROW_COUNT; ++i) {
        ULONG size = g_WdiTaskTable[i].ParameterSize;
        if (size != 0 && !NT_SUCCESS(PlatformAllocateMemory(adapter, &adapter->Wdi.TaskRowBuffers[i], size, TAG_ZV50))) {
            WdiFreeOidParamBuffer(adapter);
            return STATUS_UNSUCCESSFUL;
        }
    }
    for (ULONG i = 0; i < WDI_PROPERTY_ROW_COUNT; ++i) {
        ULONG size = g_WdiPropertyTable[i].ParameterSize;
        if (size != 0 &&
            !NT_SUCCESS(PlatformAllocateMemory(adapter, &adapter->Wdi.PropertyRowBuffers[i], size, TAG_ZV50))) {
            WdiFreeOidParamBuffer(adapter);
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

// Frees the buffers of both tables and also serves as the rollback of a partial allocation, so it
// walks rows that have no buffer as well. No request may still be using its row's buffer at this
// point.
VOID WdiFreeOidParamBuffer(PMP_ADAPTER adapter)
{
    for (ULONG i = 0; i < WDI_TASK_ROW_COUNT; ++i) {
        // The size comes from the table and has to be the same one the buffer was allocated with.
        PlatformFreeMemory(adapter->Wdi.TaskRowBuffers[i], g_WdiTaskTable[i].ParameterSize);
        adapter->Wdi.TaskRowBuffers[i] = nullptr;
    }
    for (ULONG i = 0; i < WDI_PROPERTY_ROW_COUNT; ++i) {
        PlatformFreeMemory(adapter->Wdi.PropertyRowBuffers[i], g_WdiPropertyTable[i].ParameterSize);
        // Resetting the pointer keeps a repeated call from freeing the buffer twice and lets
        // WdiPropertySetTaskAbort see that its buffer is gone.
        adapter->Wdi.PropertyRowBuffers[i] = nullptr;
    }
}

// Finds the port a request is addressed to from the port id at the start of its WDI header. The
// result is null for a missing or too short buffer and also when the chosen PortList entry is
// empty, so callers have to check it.
PMP_PORT NdisWdiGetMpPortPtr(PMP_ADAPTER adapter, WIFIREQUEST request)
{
    UINT inputLength = 0;
    auto* buffer = static_cast<PUCHAR>(WifiRequestGetInOutBuffer(request, &inputLength, nullptr));
    if (buffer == nullptr || inputLength < sizeof(USHORT)) {
        return nullptr;
    }
    // The id is put together from two bytes, low byte first, which needs no alignment: the bytes
    // 01 00 give port 1. An id of MP_MAX_PORTS or more falls back to entry 0 instead of reading
    // past the list.
    USHORT portId = static_cast<USHORT>(buffer[0] | (buffer[1] << 8));
    return adapter->PortList[portId < MP_MAX_PORTS ? portId : 0];
}

// ================================================================================================
// trace names
// ================================================================================================
PCSTR DecodeWdiMessageId(ULONG id)
{
    // Tries the tasks, then the properties, then the indication codes, so one trace helper can
    // name any of the three. The strings returned are static and must not be freed.
    USHORT row = WdiFindTaskRow(id);
    if (row != WDI_TASK_ROW_NONE) {
        return g_WdiTaskTable[row].Name;
    }
    row = WdiFindPropertyRow(id);
    if (row != WDI_TASK_ROW_NONE) {
        return g_WdiPropertyTable[row].Name;
    }
    PCSTR indication = DecodeWdiIndication(id);
    // DecodeWdiIndication marks an unknown code with a string that begins with '<', and no real
    // name does. A new name added there must keep to that, or it would be shown as unknown here.
    return indication[0] != '<' ? indication : "<** UNKNOWN OID/INDICATION **>";
}

// Names an indication by its full 32-bit code, not by the 16-bit id that DeliverIndication sends:
// 0x40050040 is found, 0x0040 is not. The result is never null, so it can go straight into a %s
// trace argument.
PCSTR DecodeWdiIndication(ULONG code)
{
    switch (code) {
    case 0x40050015: return "NDIS_STATUS_WDI_INDICATION_DISCONNECT_COMPLETE";
    case 0x40050016: return "NDIS_STATUS_WDI_INDICATION_SET_RADIO_STATE_COMPLETE";
    case 0x40050033: return "NDIS_STATUS_WDI_INDICATION_DISASSOCIATION";
    case 0x40050034: return "NDIS_STATUS_WDI_INDICATION_ROAMING_NEEDED";
    case 0x40050035: return "NDIS_STATUS_WDI_INDICATION_LINK_STATE_CHANGE";
    case 0x40050036: return "NDIS_STATUS_WDI_INDICATION_P2P_ACTION_FRAME_RECEIVED";
    case 0x40050037: return "NDIS_STATUS_WDI_INDICATION_AP_ASSOCIATION_REQUEST_RECEIVED";
    case 0x40050038: return "NDIS_STATUS_WDI_INDICATION_NLO_DISCOVERY";
    case 0x40050039: return "NDIS_STATUS_WDI_INDICATION_WAKE_REASON";
    case 0x4005003B: return "NDIS_STATUS_WDI_INDICATION_TKIP_MIC_FAILURE";
    case 0x4005003C: return "NDIS_STATUS_WDI_INDICATION_SCAN_COMPLETE";
    case 0x4005003D: return "NDIS_STATUS_WDI_INDICATION_P2P_DISCOVERY_COMPLETE";
    case 0x4005003E: return "NDIS_STATUS_WDI_INDICATION_BSS_ENTRY_LIST";
    case 0x4005003F: return "NDIS_STATUS_WDI_INDICATION_DOT11_RESET_COMPLETE";
    case 0x40050040: return "NDIS_STATUS_WDI_INDICATION_CONNECT_COMPLETE";
    case 0x40050041: return "NDIS_STATUS_WDI_INDICATION_P2P_SEND_REQUEST_ACTION_FRAME_COMPLETE";
    case 0x40050042: return "NDIS_STATUS_WDI_INDICATION_P2P_SEND_RESPONSE_ACTION_FRAME_COMPLETE";
    case 0x40050043: return "NDIS_STATUS_WDI_INDICATION_RADIO_STATUS";
    case 0x40050046: return "NDIS_STATUS_WDI_INDICATION_START_AP_COMPLETE";
    case 0x40050047: return "NDIS_STATUS_WDI_INDICATION_STOP_AP_COMPLETE";
    case 0x40050049: return "NDIS_STATUS_WDI_INDICATION_SEND_AP_ASSOCIATION_RESPONSE_COMPLETE";
    case 0x4005004C: return "NDIS_STATUS_WDI_INDICATION_ASSOCIATION_RESULT";
    case 0x40050054: return "NDIS_STATUS_WDI_INDICATION_P2P_GROUP_OPERATING_CHANNEL";
    case 0x4005005B: return "NDIS_STATUS_WDI_INDICATION_CHANGE_OPERATION_MODE_COMPLETE";
    case 0x4005005E: return "NDIS_STATUS_WDI_INDICATION_IHV_EVENT";
    case 0x40050062: return "NDIS_STATUS_WDI_INDICATION_ASSOCIATION_PARAMETERS_REQUEST";
    case 0x40050065: return "NDIS_STATUS_WDI_INDICATION_ROAM_COMPLETE";
    case 0x40050067: return "NDIS_STATUS_WDI_INDICATION_ACTION_FRAME_RECEIVED";
    case 0x4005006A: return "NDIS_STATUS_WDI_INDICATION_SEND_REQUEST_ACTION_FRAME_COMPLETE";
    case 0x4005006B: return "NDIS_STATUS_WDI_INDICATION_SEND_RESPONSE_ACTION_FRAME_COMPLETE";
    case 0x40050079: return "NDIS_STATUS_WDI_INDICATION_FIRMWARE_STALLED";
    case 0x4005007E: return "NDIS_STATUS_WDI_INDICATION_FT_ASSOC_PARAMS_NEEDED";
    case 0x40050086: return "NDIS_STATUS_WDI_INDICATION_SAE_AUTH_PARAMS_NEEDED";
    default: return "<** UNKNOWN **>";
    }
}

// Tells whether the given task is the one pending right now. The answer is a snapshot: the task
// may complete as soon as the lock is released. A null adapter counts as nothing pending.
BOOLEAN WdiTaskIsPending(PMP_ADAPTER adapter, ULONG messageId)
{
    if (adapter == nullptr) {
        return FALSE;
    }
    WDI_CNTL_BLOCK* block = &adapter->Wdi.CntlBlock;
    KIRQL irql;
    KeAcquireSpinLock(&block->PendingLock, &irql);
    // Both tests are needed. A completion lowers TaskPending first and clears PendingMessageId a
    // little later, so for a moment the id still names a task that has already ended.
    BOOLEAN pending = block->TaskPending != 0 && block->PendingMessageId == messageId ? TRUE : FALSE;
    KeReleaseSpinLock(&block->PendingLock, irql);
    return pending;
}
