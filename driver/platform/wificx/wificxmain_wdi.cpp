// The WDI send-command entry point of the device: the command history, the decision between a
// task and a property, the message names of the traces, the intake's parameter buffers and the
// flush of the WDI work items at teardown.
#include <cstring>

#include "Common/qzcmd_scan.h"
#include "Common/time_units.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/wificxmain.h"

namespace {

// Waits of the flush while a task handler runs.
constexpr ULONG kFlushWaits = 20;
// Twenty waits of 10,000 us each bound the flush's wait loop at about 200 ms in total.
constexpr ULONG kFlushWaitUs = 10 * 1000;

// A channel privilege the firmware granted to the port's BSS is given back at a dot11 reset: the
// abort names the held channel and band, and clears the held-grant record.
void AbortChannelPrivilegeOfPort(PMP_ADAPTER adapter, PMP_PORT port)
{
    // A privilege held for another BSS stays untouched, so resetting one port does not take the
    // channel away from another.
    if (adapter->ChPrivilegeHeld == 0 || adapter->ChPrivilegeBssIndex != port->BssIndex) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "dot11 reset of port %u gives back the channel privilege on %u",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(adapter->ChPrivilegeChannel));
    (void)QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand, CH_PRIVILEGE_RELEASE,
                           0, 0, nullptr, nullptr, 0, 0);
}

// Before a dot11 reset: a granted channel privilege of the port goes back to the firmware, and the
// outstanding OS scan or discovery of the pending task ends as aborted.
void EndScanBeforeReset(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The port can be null when its slot in the port list is empty. Only the privilege step needs
    // it; the scan below is still aborted.
    if (port != nullptr) {
        AbortChannelPrivilegeOfPort(adapter, port);
    }
    const WDI_CNTL_BLOCK& block = adapter->Wdi.CntlBlock;
    // All conditions must hold: the pending message is a scan or a discovery, the task is still
    // outstanding, and the OS scan flag is set. Otherwise no scan status is indicated.
    if ((block.PendingMessageId == WDI_TASK_SCAN || block.PendingMessageId == WDI_TASK_P2P_DISCOVER) &&
        block.TaskPending != 0 && AdapterTestFlags(adapter, ADAPTER_FLAG_OS_SCAN)) {
        // Read a single time, so that the range check and the index use the same value even if the
        // field changes in between. A value outside the port range falls back to port 0. The
        // scanning port may differ from the port being reset.
        const ULONG pending = ReadOnce(adapter->PendingScanPort);
        ULONG scanPort = pending < MP_MAX_PORTS ? pending : 0;
        PlatformIndicateScanStatus(adapter, adapter->PortList[scanPort], static_cast<ULONG>(NDIS_STATUS_REQUEST_ABORTED),
                                   1, 0);
    }
}

// Name points to a string literal, so a returned name stays valid and nobody frees it.
struct MessageName {
    ULONG Id;
    PCSTR Name;
};

// The WDI names of the messages the traces name.
constexpr MessageName kMessageNames[] = {
    {4, "WDI_TASK_SCAN"},
    {5, "WDI_TASK_P2P_DISCOVER"},
    {6, "WDI_TASK_CONNECT"},
    {7, "WDI_TASK_DOT11_RESET"},
    {8, "WDI_TASK_DISCONNECT"},
    {9, "WDI_TASK_P2P_SEND_REQUEST_ACTION_FRAME"},
    {10, "WDI_TASK_P2P_SEND_RESPONSE_ACTION_FRAME"},
    {11, "WDI_TASK_SET_RADIO_STATE"},
    {14, "WDI_TASK_START_AP"},
    {15, "WDI_TASK_STOP_AP"},
    {17, "WDI_TASK_SEND_AP_ASSOCIATION_RESPONSE"},
    {26, "WDI_SET_P2P_LISTEN_STATE"},
    {28, "WDI_SET_PRIVACY_EXEMPTION_LIST"},
    {29, "WDI_SET_ADD_CIPHER_KEYS"},
    {30, "WDI_SET_DELETE_CIPHER_KEYS"},
    {31, "WDI_SET_DEFAULT_KEY_ID"},
    {32, "WDI_SET_CONNECTION_QUALITY"},
    {34, "WDI_GET_STATISTICS"},
    {41, "WDI_SET_NETWORK_LIST_OFFLOAD"},
    {47, "WDI_GET_BSS_ENTRY_LIST"},
    {75, "WDI_ABORT_TASK"},
    {85, "WDI_SET_ADAPTER_CONFIGURATION"},
    {88, "WDI_GET_PM_PROTOCOL_OFFLOAD"},
    {89, "WDI_SET_ADVERTISEMENT_INFORMATION"},
    {90, "WDI_TASK_CHANGE_OPERATION_MODE"},
    {97, "WDI_SET_FLUSH_BSS_ENTRY"},
    {99, "WDI_SET_ASSOCIATION_PARAMETERS"},
    {100, "WDI_TASK_ROAM"},
    {102, "WDI_TASK_SEND_REQUEST_ACTION_FRAME"},
    {105, "WDI_TASK_SEND_RESPONSE_ACTION_FRAME"},
    {108, "WDI_GET_NEXT_ACTION_FRAME_DIALOG_TOKEN"},
    {123, "WDI_SET_P2P_WPS_ENABLED"},
    {127, "WDI_SET_FAST_BSS_TRANSITION_PARAMETERS"},
    {128, "WDI_SET_NEIGHBOR_REPORT_ENTRIES"},
    {135, "WDI_SET_SAE_AUTH_PARAMS"},
    {138, "WDI_SET_LOCATION_PRIVACY"},
};

}  // namespace

// Chooses the road of a message: the listed ids go to the task intake, all others to the property
// intake. A new task id has to be added here, or it would be looked up among the properties. Ids
// 92, 109 and 136 are tasks without an entry in the name table, so traces show them as unknown.
BOOLEAN QZCxIsWdiTaskMessage(ULONG messageId)
{
    switch (messageId) {
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11:
    case 14: case 15: case 17: case 90: case 92: case 100: case 102: case 105: case 109: case 136:
        return TRUE;
    default:
        return FALSE;
    }
}

// Searches the table linearly and never returns null, so callers can pass the result straight to a
// %s format.
PCSTR QZCxGetWdiMessageName(ULONG messageId)
{
    for (const MessageName& entry : kMessageNames) {
        if (entry.Id == messageId) {
            return entry.Name;
        }
    }
    return "<** UNKNOWN OID **>";
}

PMP_PORT QZCxGetPortOfWdiHeader(PMP_ADAPTER adapter, const WDI_MESSAGE_HEADER* header)
{
    // Only ports 0 to 4 exist: 0xFFFF (the adapter) and any larger id mean port 0.
    USHORT portId = header != nullptr ? header->PortId : 0;
    // Port id 3 selects slot 3, while 0xFFFF selects slot 0. The slot itself may be empty, so
    // callers have to be ready for a null port.
    return adapter->PortList[portId < MP_MAX_PORTS ? portId : 0];
}

// The time stamp counts 100 ns units, so 25,000,000 units become 2,500 ms; the remainder is
// dropped.
ULONG64 QZCxTimeMs() { return SystemTimeStamp() / 10000u; }

// Completes the request with a failure status. The caller must not use the request or its buffer
// afterwards, so anything still needed, such as the transaction id, has to be copied first.
VOID QZCxRefuseRequest(WIFIREQUEST request, NTSTATUS status)
{
    UINT outputLength = 0;
    (void)WifiRequestGetInOutBuffer(request, nullptr, &outputLength);
    // The reported length is capped at one WDI header and never exceeds the output buffer that
    // came with the request.
    UINT written = outputLength < WDI_MESSAGE_HEADER_SIZE ? outputLength : WDI_MESSAGE_HEADER_SIZE;
    WifiRequestComplete(request, status, written);
}

// Finds the entry by message id and transaction id together and marks every match. If newer
// commands have already overwritten the entry, nothing is changed.
VOID QZCxHistoryDone(PMP_ADAPTER adapter, ULONG messageId, ULONG transactionId, NTSTATUS status)
{
    ULONG64 now = QZCxTimeMs();
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Wdi.History.Lock, &irql);
    for (WDI_COMMAND_HISTORY_ENTRY& entry : adapter->Wdi.History.Entries) {
        if (entry.MessageId == messageId && entry.TransactionId == transactionId) {
            entry.Done = 1;
            entry.Status = status;
            entry.CompletionTimeMs = now;
        }
    }
    KeReleaseSpinLock(&adapter->Wdi.History.Lock, irql);
}

// Hands one request to a work item. On failure nothing was queued and the request still belongs to
// the caller, who has to complete it. The property road passes a null taskRow.
NTSTATUS QZCxQueueWdiWorkItem(WDFWORKITEM workItem, PMP_ADAPTER adapter, PMP_PORT port, WIFIREQUEST request,
                              const WDI_TASK_DISPATCH_ENTRY* taskRow, const WDI_PROPERTY_DISPATCH_ENTRY* propertyRow)
{
    if (workItem == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PQZCX_TASK_WORKITEM context = QZCxGetTaskWorkItemContext(workItem);
    LONG idle = 0;
    // The change from 0 to 1 claims the context atomically. A second request that arrives while it
    // is 1 fails here and leaves the first one's fields intact. The property worker copies the
    // fields out before it stores 0 again.
    if (!context->Queued.compare_exchange_strong(idle, 1)) {
        return STATUS_UNSUCCESSFUL;
    }
    // The fields are filled in before the enqueue, because the worker may start as soon as the
    // item is queued.
    context->Adapter = adapter;
    context->Port = port;
    context->Request = request;
    context->Row = taskRow;
    context->PropertyRow = propertyRow;
    WdfWorkItemEnqueue(workItem);
    return STATUS_SUCCESS;
}

// Runs one table row: parse the TLVs into the shared parameter buffer, call the handler, release
// what the parse produced. It does not complete the request on its own; the returned status tells
// the caller how to do that.
NTSTATUS QZCxRunRow(PMP_ADAPTER adapter, WIFIREQUEST request, PCSTR name, WDI_TLV_PARSE_ROUTINE* parse,
                    WDI_MESSAGE_HANDLER* handler, WDI_TLV_FREE_ROUTINE* free, ULONG parameterSize, PVOID parameters,
                    ULONG parametersCapacity)
{
    if (handler == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UINT inputLength = 0;
    auto* buffer = static_cast<PUCHAR>(WifiRequestGetInOutBuffer(request, &inputLength, nullptr));
    if (parse != nullptr && parameters != nullptr && buffer != nullptr && inputLength != 0) {
        // The buffer is sized for the largest row, so only this row's part is cleared, capped at
        // the capacity. Clearing removes what the previous message left behind.
        std::memset(parameters, 0, parameterSize < parametersCapacity ? parameterSize : parametersCapacity);
        // The TLVs start right behind the header. EvtWiFiDeviceSendCommand has already refused any
        // input shorter than that header.
        NTSTATUS status = parse(WdiTlvLength(inputLength), buffer + WDI_MESSAGE_HEADER_SIZE, &adapter->TlvContext,
                                parameters);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "%s: parameters not parsed: 0x%08X", name, static_cast<unsigned>(status));
            // A parse that fails midway may have filled some fields, so they are released here
            // too. The handler is not run.
            if (free != nullptr) {
                free(parameters);
            }
            return status;
        }
    }
    NTSTATUS status = handler(adapter, request, parameters);
    // The release follows the handler whatever its status. A handler that needs a parameter after
    // it returns has to copy it.
    if (free != nullptr && parameters != nullptr) {
        free(parameters);
    }
    return status;
}

// Records each command in the history, refuses those without a header, saves the request and
// passes it to the task or property road. For a property, success here means only that it was
// queued; the work item completes it later.
VOID EvtWiFiDeviceSendCommand(WDFDEVICE device, WIFIREQUEST request)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    ULONG messageId = WifiRequestGetMessageId(request);
    UINT inputLength = 0;
    UINT outputLength = 0;
    auto* buffer = static_cast<PUCHAR>(WifiRequestGetInOutBuffer(request, &inputLength, &outputLength));
    const WDI_MESSAGE_HEADER* header = nullptr;
    if (buffer != nullptr && inputLength >= WDI_MESSAGE_HEADER_SIZE) {
        header = reinterpret_cast<const WDI_MESSAGE_HEADER*>(buffer);
    }
    ULONG transactionId = header != nullptr ? header->TransactionId : 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "%s (%u) port 0x%X request %p in %u out %u transaction %u",
             QZCxGetWdiMessageName(messageId), static_cast<unsigned>(messageId),
             static_cast<unsigned>(header != nullptr ? header->PortId : 0), static_cast<void*>(request),
             static_cast<unsigned>(inputLength), static_cast<unsigned>(outputLength),
             static_cast<unsigned>(transactionId));

    WDI_COMMAND_HISTORY& history = adapter->Wdi.History;
    const ULONG64 requestTime = QZCxTimeMs();
    KIRQL historyIrql;
    KeAcquireSpinLock(&history.Lock, &historyIrql);
    // The history is a ring: once it is full, the newest command overwrites the oldest, and the
    // index wraps from the last slot to 0.
    WDI_COMMAND_HISTORY_ENTRY& entry = history.Entries[history.NextIndex % WDI_COMMAND_HISTORY_SIZE];
    entry.RequestTimeMs = requestTime;
    entry.MessageId = messageId;
    entry.TransactionId = transactionId;
    // The entry counts as open, with a failure status as placeholder, until QZCxHistoryDone fills
    // in the result.
    entry.Done = 0;
    entry.CompletionTimeMs = 0;
    entry.Status = STATUS_UNSUCCESSFUL;
    history.NextIndex = (history.NextIndex + 1) % WDI_COMMAND_HISTORY_SIZE;
    KeReleaseSpinLock(&history.Lock, historyIrql);

    // Every message starts with its WDI header; one that does not carry a whole header is refused
    // before anything reads it.
    if (header == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_WDI, "%s: %u input bytes, no WDI header", QZCxGetWdiMessageName(messageId),
                 static_cast<unsigned>(inputLength));
        WifiRequestComplete(request, STATUS_INVALID_PARAMETER, 0);
        return;
    }

    PMP_PORT port = QZCxGetPortOfWdiHeader(adapter, header);
    // The cleanup comes before the dispatch, while the control block still describes the scan that
    // the reset interrupts.
    if (messageId == WDI_TASK_DOT11_RESET) {
        EndScanBeforeReset(adapter, port);
    }

    NTSTATUS status;
    BOOLEAN task = QZCxIsWdiTaskMessage(messageId);
    // Tasks and properties have separate slots, so a property arriving during a task does not
    // overwrite the saved task. Each slot holds only the latest message of its kind, which is why
    // the property worker takes its request from its work item.
    WDI_SAVED_REQUEST& saved = task ? adapter->Wdi.SavedTask : adapter->Wdi.SavedProperty;
    saved.Request = request;
    saved.MessageId = messageId;
    saved.Header = reinterpret_cast<PWDI_MESSAGE_HEADER>(buffer);
    saved.InputLength = inputLength;
    saved.OutputLength = outputLength;
    if (task) {
        status = QZCxTaskSendCommand(adapter, request, messageId, header);
    } else {
        status = QZCxPropertySendCommand(adapter, request, messageId, header);
    }
    // The request may already be completed at this point, so the trace uses only the local id and
    // status.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_WDI, "%s taken: 0x%08X", QZCxGetWdiMessageName(messageId),
             static_cast<unsigned>(status));
}

// ================================================================================================
// parameter buffers and the flush
// ================================================================================================
NTSTATUS QZCxAllocateOidParamBuffer(PMP_ADAPTER adapter)
{
    // One buffer per road serves all its rows, so it takes the largest row: sizes of 40, 512 and
    // 96 give 512 bytes.
    ULONG taskSize = 0;
    for (const WDI_TASK_DISPATCH_ENTRY& row : g_WdiTaskTable) {
        taskSize = row.ParameterSize > taskSize ? row.ParameterSize : taskSize;
    }
    ULONG propertySize = 0;
    for (const WDI_PROPERTY_DISPATCH_ENTRY& row : g_WdiPropertyTable) {
        propertySize = row.ParameterSize > propertySize ? row.ParameterSize : propertySize;
    }
    WDI_ADAPTER_STATE& wdi = adapter->Wdi;
    if (taskSize != 0 && !NT_SUCCESS(PlatformAllocateMemory(adapter, &wdi.TaskParamBuffer, taskSize, TAG_ZVA0))) {
        return STATUS_UNSUCCESSFUL;
    }
    // The size is stored only after the allocation succeeded. With a size of 0 no buffer is
    // allocated.
    wdi.TaskParamBufferSize = taskSize;
    if (propertySize != 0 &&
        !NT_SUCCESS(PlatformAllocateMemory(adapter, &wdi.PropertyParamBuffer, propertySize, TAG_ZVA0))) {
        // If the second allocation fails, the task buffer is given back, so a failed call leaves
        // neither behind.
        QZCxFreeOidParamBuffer(adapter);
        return STATUS_UNSUCCESSFUL;
    }
    wdi.PropertyParamBufferSize = propertySize;
    return STATUS_SUCCESS;
}

// The work items parse into these buffers, so they have to be finished before this runs. Clearing
// pointers and sizes keeps later code from using freed memory.
void QZCxFreeOidParamBuffer(PMP_ADAPTER adapter)
{
    WDI_ADAPTER_STATE& wdi = adapter->Wdi;
    PlatformFreeMemory(wdi.TaskParamBuffer, wdi.TaskParamBufferSize);
    wdi.TaskParamBuffer = nullptr;
    wdi.TaskParamBufferSize = 0;
    PlatformFreeMemory(wdi.PropertyParamBuffer, wdi.PropertyParamBufferSize);
    wdi.PropertyParamBuffer = nullptr;
    wdi.PropertyParamBufferSize = 0;
}

// Waits a limited time for a running task handler, then flushes both work items of each port. It
// has to run at PASSIVE_LEVEL and not from one of these work items, which would wait for itself.
// It does not keep new items from being queued.
NTSTATUS QZCxFlushWorkItem(PMP_ADAPTER adapter)
{
    // The loop ends early once the handler stops. After the last wait the flush goes on even if it
    // is still running.
    for (ULONG wait = 0; wait < kFlushWaits && adapter->Wdi.CntlBlock.HandlerRunning.load() == 1; ++wait) {
        NdisCommonGenericDelay(kFlushWaitUs);
    }
    for (PMP_PORT port : adapter->PortList) {
        if (port == nullptr) {
            continue;
        }
        for (WDFWORKITEM item : {port->TaskWorkItem, port->PropertyWorkItem}) {
            if (item != nullptr) {
                WdfWorkItemFlush(item);
            }
        }
    }
    return STATUS_SUCCESS;
}
