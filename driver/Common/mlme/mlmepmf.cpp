// The management-frame protection machine: SA Query. A station port that got an unprotected
// deauthentication which may be forged asks its access point whether the association still stands:
// a request every 201 ms, each with a new transaction id; a response with the latest id keeps the
// association, none within 1000 ms ends it. Requests of the access point are answered.
#include "Common/mlme/mlmepmf.h"

#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmereq.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Asks the access point whether the association still holds, and runs as a two-state machine with
// two timers. PmfStartSAQueryAction sends the first request, arms the request timer and queues a
// message to the same machine, whose action arms the confirm timer. The request timer then repeats
// the request until a matching response cancels both timers or the confirm timer fires and starts
// a disconnect. The state is kept in both Pmf.State and PmfMachine.CurrState, which must change
// together. Requests share one transaction id counter on the adapter, while the timers and
// StopRetry belong to the port.
constexpr UCHAR kActionRequest = 0;
constexpr UCHAR kActionResponse = 1;
constexpr ULONG kMsgArmConfirm = 3;
constexpr ULONG kRequestPeriodMs = 201;
// Nominally this leaves room for five requests, at 0, 201, 402, 603 and 804 ms; the next one, at
// 1005 ms, would come after the limit.
constexpr ULONG kConfirmMs = 1000;
// The 24-byte management header, the category byte and the action byte come first, so the id lies
// in bytes 26 and 27.
constexpr ULONG kTransactionIdOffset = 26;
constexpr ULONG kOwnerPmf = 0x504D4653;  // "PMFS"
constexpr ULONG kStateIdle = 0;
constexpr ULONG kStateQuerying = 1;
constexpr ULONG kPowerWorking = 1;

// The transaction id of a received SA Query frame; FALSE for a frame too short to carry it.
bool FrameTransactionId(const MLME_QUEUE_ELEM* elem, USHORT* id)
{
    // A frame needs at least 28 bytes to hold the id. A length above MLME_MSG_SIZE is refused as
    // well, because it cannot describe data inside the element.
    if (elem->MsgLen < kTransactionIdOffset + 2 || elem->MsgLen > MLME_MSG_SIZE) {
        return false;
    }
    *id = static_cast<USHORT>(elem->Msg[kTransactionIdOffset] | (elem->Msg[kTransactionIdOffset + 1] << 8));
    return true;
}

void Cancel(PPLATFORM_TIMER timer)
{
    UCHAR cancelled = FALSE;
    PlatformCancelTimer(timer, &cancelled);
}

bool PmfPortConnected(const MP_PORT* port) { return (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0; }

}  // namespace

VOID PmfStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    StateMachineInit(machine, port->Mlme.PmfFunc, PMF_MACHINE_STATES, PMF_MACHINE_MSGS, Drop, kStateIdle, 0);
    // Four pairs get an action here: a start or a peer's request in idle, a response or the arm
    // message while querying. A start that arrives while querying has none, so it does not begin a
    // second query.
    StateMachineSetAction(machine, kStateIdle, MT2_PMF_SA_QUERY_START, PmfStartSAQueryAction);
    StateMachineSetAction(machine, kStateIdle, MT2_PMF_SA_QUERY_REQ, PmfPeerSAQueryReqAction);
    StateMachineSetAction(machine, kStateQuerying, MT2_PMF_SA_QUERY_RSP, PmfPeerSAQueryRspAction);
    StateMachineSetAction(machine, kStateQuerying, kMsgArmConfirm, PmfArmConfirmTimerAction);
    PMF_SA_QUERY_STATE& pmf = port->Mlme.Pmf;
    pmf.State = kStateIdle;
    pmf.StopRetry = 0;
}

// The id comes by pointer so that a request can advance the caller's counter. The request paths
// pass the adapter's counter, while PmfPeerSAQueryReqAction passes a local copy of the peer's id,
// which goes back unchanged.
VOID PmfSendSAQueryFrame(PMP_ADAPTER adapter, PMP_PORT port, UCHAR action, PUSHORT transactionId)
{
    if (adapter == nullptr || port == nullptr || transactionId == nullptr) {
        return;
    }
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerPmf, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "SA Query %u not sent: no frame buffer", static_cast<unsigned>(action));
        return;
    }
    // The counter moves only once a buffer is in hand, so a request that was never built does not
    // make the answer to the previous one stale. After 65535 the id wraps to 0.
    if (action == kActionRequest) {
        ++*transactionId;
    }
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_ACTION, 0, port->Bssid, port->Bssid);
    header.FrameControl = static_cast<USHORT>(header.FrameControl & ~DOT11_FC0_TYPE_MASK);
    // The protected bit has to be set before BuildFrameFromParts copies the header into the
    // buffer.
    if (MlmeStaMfpInUse(adapter, port, TRUE)) {
        header.FrameControl = static_cast<USHORT>(header.FrameControl | DOT11_FC_PROTECTED);
    }
    const USHORT id = *transactionId;
    // The id is sent low byte first, as FrameTransactionId reads it: 0x1234 goes out as 0x34,
    // 0x12.
    const UCHAR body[4] = {DOT11_CATEGORY_SA_QUERY, action, static_cast<UCHAR>(id & 0xFF), static_cast<UCHAR>(id >> 8)};
    ULONG length = 0;
    // The variable arguments are read as ULONG lengths, so each sizeof is cast; on a 64-bit build
    // it would otherwise be passed as 8 bytes. The total is 24 + 4 = 28 bytes.
    BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, static_cast<ULONG>(sizeof(body)),
                        body, END_OF_ARGS);
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
}

VOID PmfStopSAQuery(PMP_PORT port)
{
    if (port == nullptr) {
        return;
    }
    PMF_SA_QUERY_STATE& pmf = port->Mlme.Pmf;
    // Each timer is tested first, so this can also run on a port whose query timers were not set
    // up yet.
    if (pmf.RequestTimer.Initialized) {
        Cancel(&pmf.RequestTimer);
    }
    if (pmf.ConfirmTimer.Initialized) {
        Cancel(&pmf.ConfirmTimer);
    }
    pmf.State = kStateIdle;
    pmf.StopRetry = 0;
    port->Mlme.PmfMachine.CurrState = kStateIdle;
}

VOID PmfStartSAQueryAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    // Outside the working power state nothing is sent, no timer is armed and the machine stays
    // idle.
    if (port == nullptr || adapter->CurrentPowerState != kPowerWorking) {
        return;
    }
    PmfSendSAQueryFrame(adapter, port, kActionRequest, &adapter->Mlme.SaQueryTransactionId);
    PMF_SA_QUERY_STATE& pmf = port->Mlme.Pmf;
    // The state has to be querying before the arm message is handled, since that message has its
    // action bound in this state only.
    pmf.State = kStateQuerying;
    port->Mlme.PmfMachine.CurrState = kStateQuerying;
    // A confirm timeout leaves StopRetry at 1, which would make the request timer give up at its
    // first run.
    pmf.StopRetry = 0;
    (void)PlatformSetTimer(port, &pmf.RequestTimer, kRequestPeriodMs);
    const ULONG length = elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE;
    (void)MlmeEnqueue(adapter, port, MLME_PMF_STATE_MACHINE, kMsgArmConfirm, length, elem->Msg);
}

// The confirm time starts when this message is handled, a little after the first request was sent.
// The body of the message is not read.
VOID PmfArmConfirmTimerAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    (void)PlatformSetTimer(port, &port->Mlme.Pmf.ConfirmTimer, kConfirmMs);
}

VOID PmfPeerSAQueryRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    PMF_SA_QUERY_STATE& pmf = port->Mlme.Pmf;
    USHORT id = 0;
    if (pmf.State != kStateQuerying) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "SA Query response while not querying: ignored");
        return;
    }
    // Each retry advances the counter, so only the newest request can be answered: with requests 7
    // and 8 sent, a late response 7 is ignored and response 8 ends the query.
    if (!FrameTransactionId(elem, &id) || id != adapter->Mlme.SaQueryTransactionId) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "SA Query response with another transaction id: ignored");
        return;
    }
    // A confirm timer left running would end the association that has just been confirmed.
    Cancel(&pmf.RequestTimer);
    Cancel(&pmf.ConfirmTimer);
    pmf.State = kStateIdle;
    port->Mlme.PmfMachine.CurrState = kStateIdle;
}

VOID PmfPeerSAQueryReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    const ULONG assocState = port->Mlme.AssocMachine.CurrState;
    if (assocState == 1 || assocState == 2) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "SA Query request during an association: not answered");
        return;
    }
    USHORT id = 0;
    if (!FrameTransactionId(elem, &id)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "SA Query request of %u bytes: dropped",
                 static_cast<unsigned>(elem->MsgLen));
        return;
    }
    PmfSendSAQueryFrame(adapter, port, kActionResponse, &id);
}

VOID PmfReqTimeoutActionTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                      PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "SA Query request timer without a port");
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    if (!PmfPortConnected(port)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "SA Query request timer: port not connected");
        return;
    }
    // StopRetry catches a run of this callback that was already under way when the confirm timer
    // cancelled the request timer; without the test it would arm itself again.
    if (port->Mlme.Pmf.StopRetry == 1 || AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)PlatformSetTimer(port, &port->Mlme.Pmf.RequestTimer, kRequestPeriodMs);
    // The next run is armed before this send, so a request lost for want of a buffer does not end
    // the retries.
    PmfSendSAQueryFrame(adapter, port, kActionRequest, &adapter->Mlme.SaQueryTransactionId);
}

VOID PmfConfirmTimeoutActionTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                          PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "SA Query confirm timer without a port");
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    PMF_SA_QUERY_STATE& pmf = port->Mlme.Pmf;
    // The retries are stopped before the connection test, so they end even when the link is
    // already gone.
    Cancel(&pmf.RequestTimer);
    if (!PmfPortConnected(port)) {
        return;
    }
    pmf.StopRetry = 1;
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "SA Query confirm timer during halt: stopped");
        return;
    }
    pmf.State = kStateIdle;
    port->Mlme.PmfMachine.CurrState = kStateIdle;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "no SA Query response within 1000 ms: the association ends");
    // The connection target of port 0 goes back to "any", as a reset leaves it.
    MlmeCntlResetConnectTarget(adapter);
    // DisconnectRequest resets the connect target itself when this is 1; the target was reset just
    // above, so that is not repeated.
    adapter->Mlme.Req.ForgetLastNetwork = 0;
    // DisconnectRequest waits for 100 ms on a live link, which is not allowed at DISPATCH_LEVEL,
    // so there the disconnect is queued as an internal command instead.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_DISCONNECT, nullptr, 0);
    } else {
        ULONG written = 0;
        ULONG needed = 0;
        (void)DisconnectRequest(adapter, port, &written, &needed, 0, nullptr);
    }
}
