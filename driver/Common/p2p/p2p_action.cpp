// The public-action-frame machine of the OS-driven Wi-Fi Direct exchanges (send, acknowledgement,
// response matched by its dialog token, one completion per send) and the listen phase of the
// device port between the chunks of a split scan. Every machine step runs on "P2PCmdThread".
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction_types.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_scan.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The signal of the last send step, shared by every port of every adapter: a send with another
// signal starts with fresh retry counters.
UCHAR P2pActLastSendSignal = P2P_NULL_STATE;

// The dialog token is the last byte the machine reads by a fixed offset, so the shortest usable
// frame ends right after it. Anything shorter would make the token comparisons read past the
// buffer.
constexpr ULONG kMinFrameLength = P2P_ACTION_TOKEN_OFFSET + 1;

// The port the exchange runs for: the one named by P2pRolePortIndex, else the machine's own.
PMP_PORT ActionRolePortOf(PMP_ADAPTER adapter, PMP_PORT port)
{
    // An index that names no existing port falls back to the machine's own port, so callers never
    // get null as long as they pass a valid port.
    PMP_PORT role = GetPortByIndex(adapter, port->P2pRolePortIndex);
    return role != nullptr ? role : port;
}

bool IsSendSignal(UCHAR signal)
{
    // This relies on the Wi-Fi Direct subtype numbers: 0 to 4 run from GO negotiation request to
    // invitation response, 7 and 8 are provision discovery. Device discoverability, 5 and 6, lies
    // between them and is refused, as is the acknowledgement signal. Renumbering the signals would
    // break the range test.
    return signal <= P2P_INVITE_RSP || signal == P2P_PROVISION_REQ || signal == P2P_PROVISION_RSP;
}

void SetBothStates(PMP_PORT port, UCHAR state)
{
    // The previous state is overwritten as well, so a later test for "came from the send state"
    // cannot succeed on what an earlier exchange left behind.
    port->P2pActPrevState = state;
    port->P2pActState = state;
}

// May be called with nothing held. The stored length doubles as the size given to the free call,
// so pointer and length must change together.
void ReleaseAckFrame(PMP_PORT port)
{
    if (port->P2pActAckFrame != nullptr) {
        PlatformFreeMemory(port->P2pActAckFrame, port->P2pActAckFrameLen);
    }
    port->P2pActAckFrame = nullptr;
    port->P2pActAckFrameLen = 0;
    port->P2pActAckFrameHeld = 0;
}

// The frame handed to the transmit path waits for its transmit status: a copy is held until the
// send completes. FALSE when no copy could be held.
bool HoldAckFrame(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // A resend arrives here with the copy of the earlier attempt possibly still held; it is freed
    // first, or the new pointer would leak it. A failed allocation then leaves pointer, length and
    // held mark all cleared.
    ReleaseAckFrame(port);
    PVOID copy = nullptr;
    if (PlatformAllocateMemory(adapter, &copy, length, TAG_ZV28) != STATUS_SUCCESS || copy == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: no copy of the frame waiting for its transmit status",
                 static_cast<unsigned>(port->PortNumber));
        return false;
    }
    PlatformMoveMemory(copy, frame, length);
    port->P2pActAckFrame = static_cast<PUCHAR>(copy);
    port->P2pActAckFrameLen = length;
    port->P2pActAckFrameHeld = 1;
    return true;
}

// Completes the OS's pending send once with `status`; nothing when no send is pending.
void CompleteSend(PMP_ADAPTER adapter, PMP_PORT port, ULONG status, bool clearStatus)
{
    // The pending signal is what makes completion happen once. The send step sets it, the first
    // completion resets it, and an acknowledgement, response or time-out that comes later returns
    // here without telling the OS again.
    if (port->P2pActPendingSignal == P2P_ACTION_NO_PENDING_SIGNAL) {
        return;
    }
    P2pMsIndicateFrameSendComplete(adapter, port, port->P2pActSendFrame, port->P2pActSendFrameLen,
                                   static_cast<NTSTATUS>(status));
    if (clearStatus) {
        port->P2pActSendStatus = 0;
    }
    port->P2pActLastSignal = port->P2pActPendingSignal;
    port->P2pActPendingSignal = P2P_ACTION_NO_PENDING_SIGNAL;
    // The time-out mark belongs to the send that has just ended; left set, it would make the send
    // step end the next frame unsent.
    WriteOnce(port->P2pActSendTimedOut, UCHAR{0});
    ReleaseAckFrame(port);
}

void CancelWaitTimer(PMP_PORT port)
{
    // Cancelling does not recall a time-out command that is already queued. That one is stopped
    // later by the state check in P2pMsPublicActionFrameWaitTimerTimeoutExec.
    UCHAR cancelled = 0;
    PlatformCancelTimer(&port->P2pActWaitTimer, &cancelled);
}

// Completes the OS's send of a frame that was not handed to the transmit path with `status`.
void CompleteUnsent(PMP_ADAPTER adapter, PMP_PORT port, NTSTATUS status)
{
    // The report id is only an output the check requires; it is not used, since nothing is being
    // transmitted. Unlike CompleteSend, this path neither looks at nor resets the pending signal.
    UCHAR reportId = 0;
    P2pMsAckRequiredCheck(adapter, port, port->P2pActSendFrame, port->P2pActSendFrameLen, &reportId);
    P2pMsIndicateFrameSendComplete(adapter, port, port->P2pActSendFrame, port->P2pActSendFrameLen, status);
    WriteOnce(port->P2pActSendTimedOut, UCHAR{0});
}

// The OS's send task timed out before the send step had the frame (making the frame waited for a
// channel the firmware never granted or answered): the time-out's acknowledgement found no frame
// waiting for its transmit status and completed nothing, and a frame handed over now would depend
// on a transmit status alone (none comes from a firmware that stopped, nor for a frame the recovery
// takes off the rings). The send ends here with the time-out's status, and the frame is not sent.
void CompleteTimedOutSend(PMP_ADAPTER adapter, PMP_PORT port)
{
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: %s not sent: the OS's send task timed out before it",
             static_cast<unsigned>(port->PortNumber), MlmeP2pMsSignalName(port->P2pActSignal));
    CancelWaitTimer(port);
    // A resend still has its pending signal from the first attempt and must go through
    // CompleteSend, which also resets that signal and frees the held copy. A first attempt has no
    // pending signal, so CompleteSend would return without completing anything and the unsent path
    // is needed.
    if (port->P2pActPendingSignal != P2P_ACTION_NO_PENDING_SIGNAL) {
        CompleteSend(adapter, port, static_cast<ULONG>(STATUS_UNSUCCESSFUL), true);
    } else {
        CompleteUnsent(adapter, port, STATUS_UNSUCCESSFUL);
        port->P2pActSendStatus = 0;
    }
    SetBothStates(port, P2P_NULL_STATE);
}

// A signal record of the pending signal through the command queue or the action machine.
void FillSignalRecord(PUCHAR record, UCHAR signal)
{
    // The record imitates a frame: the subtype lies at the same offset, so the machine reads its
    // signal the same way from both. The other bytes are zero and carry no addresses.
    PlatformZeroMemory(record, P2P_ACTION_SIGNAL_RECORD_SIZE);
    record[P2P_ACTION_SUBTYPE_OFFSET] = signal;
}

// Hands the received frame to the OS indications of its subtype.
void PassOn(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length)
{
    // The machine's state lives on `port`, but the indications go out on the role port, which may
    // be a different one.
    PMP_PORT role = ActionRolePortOf(adapter, port);
    switch (port->P2pActSignal) {
    // For a negotiation request or response the group channel is worked out from the peer's
    // channel list before the OS is told of the frame. The confirm below skips that step.
    case GO_NEGOCIATION_REQ:
        (void)MlmeP2pReceGoNegoAction(adapter, role, frame, length);
        (void)P2pMsIndicateGONegoReqRecv(adapter, role, frame, length);
        break;
    case GO_NEGOCIATION_RSP:
        (void)MlmeP2pReceGoNegoAction(adapter, role, frame, length);
        (void)P2pMsIndicateGONegoRspRecv(adapter, role, frame, length);
        break;
    case GO_NEGOCIATION_CONFIRM:
        (void)P2pMsIndicateGONegoConfirmRecv(adapter, role, frame, length);
        break;
    case P2P_INVITE_REQ:
        (void)P2pMsIndicateInviteReqRecv(adapter, role, frame, length);
        break;
    case P2P_INVITE_RSP:
        (void)P2pMsIndicateInviteRspRecv(adapter, role, frame, length);
        break;
    case P2P_DEV_DISC_REQ:
        P2pMsIndicateDevDisReqAction(adapter, role, frame, length);
        break;
    case P2P_DEV_DISC_RSP:
        P2pMsIndicateDevDisRspAction(adapter, role, frame, length);
        break;
    case P2P_PROVISION_REQ:
        (void)P2pMsIndicateProvDiscoReqRecv(adapter, role, frame, length);
        break;
    case P2P_PROVISION_RSP:
        (void)P2pMsIndicateProvDiscoRspRecv(adapter, role, frame, length);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: public action subtype %u not passed on",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(port->P2pActSignal));
        break;
    }
}

}  // namespace

// ================================================================================================
// posting into the machine
// ================================================================================================
NTSTATUS MlmeP2pMsPublicActionFrameSend(PMP_ADAPTER adapter, PMP_PORT port, UCHAR signal)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR record[P2P_ACTION_SIGNAL_RECORD_SIZE];
    // Only the signal travels with the command. The frame itself stays in the port's
    // P2pActSendFrame, which must be in place before the send step runs.
    FillSignalRecord(record, signal);
    return QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_SEND, record, sizeof(record));
}

NTSTATUS MlmeP2pMsPublicActionFrameGotAck(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR record[P2P_ACTION_SIGNAL_RECORD_SIZE];
    // The acknowledgement enters the machine as a signal like any other; MlmeP2pMsNullState tells
    // it from a frame by this value.
    FillSignalRecord(record, P2P_GOT_ACK);
    return QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_ACK, record, sizeof(record));
}

VOID MlmeP2pMsPublicActionFrameSignalRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* signal, ULONG length)
{
    if (adapter == nullptr || port == nullptr || signal == nullptr) {
        return;
    }
    // A frame (or record) without its subtype and dialog token is nothing the machine can use.
    if (length < kMinFrameLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: public action frame of %u bytes dropped",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(length));
        return;
    }
    (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_RECV, signal, length);
}

// ================================================================================================
// the machine
// ================================================================================================
NTSTATUS MlmeP2pMsPublicActionFrameStateMachineExec(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length)
{
    // Only the subtype must be readable here, because bare signal records pass too. Code that
    // needs the token checks the longer minimum itself.
    if (adapter == nullptr || port == nullptr || frame == nullptr || length <= P2P_ACTION_SUBTYPE_OFFSET) {
        return STATUS_SUCCESS;
    }
    // The handlers and PassOn take the signal from this field rather than from the frame, so it
    // must be set before the dispatch.
    port->P2pActSignal = frame[P2P_ACTION_SUBTYPE_OFFSET];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: %s in %s", static_cast<unsigned>(port->PortNumber),
             MlmeP2pMsSignalName(port->P2pActSignal), MlmeP2pMsStateName(port->P2pActState));
    // Waiting for an acknowledgement shares the idle handler, which first settles the wait and
    // then takes in the frame as it would when idle. The send state has its own handler.
    switch (port->P2pActState) {
    case P2P_NULL_STATE:
    case P2P_WAIT_ACK_STATE:
        return MlmeP2pMsNullState(adapter, port, frame, length);
    case P2P_SEND_STATE:
        return MlmeP2pMsSendState(adapter, port, frame, length);
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: public action machine in state %u",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(port->P2pActState));
        return STATUS_SUCCESS;
    }
}

NTSTATUS MlmeP2pMsSendState(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length)
{
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    // The record passed in serves only to name the signal; the bytes that go out are those of
    // P2pActSendFrame.
    const UCHAR signal = port->P2pActSignal;
    if (!IsSendSignal(signal)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: %s is not sent through the machine",
                 static_cast<unsigned>(port->PortNumber), MlmeP2pMsSignalName(signal));
        return STATUS_SUCCESS;
    }
    // A resend carries the same signal and so keeps its counters, which is what lets the retry
    // limits take effect. A change of signal, such as from invitation request to provision
    // request, starts both at 0.
    if (signal != P2pActLastSendSignal) {
        port->P2pActAckRetry = 0;
        port->P2pActRspRetry = 0;
        P2pActLastSendSignal = signal;
    }
    // With no OS frame there is nothing to send or complete, so the machine just goes idle.
    if (port->P2pActSendFrame == nullptr || port->P2pActSendFrameLen == 0) {
        SetBothStates(port, P2P_NULL_STATE);
        return STATUS_SUCCESS;
    }
    // Tested before a buffer is taken or the state moves on, so a send that has already timed out
    // never reaches the transmit path.
    if (ReadOnce(port->P2pActSendTimedOut) != 0) {
        CompleteTimedOutSend(adapter, port);
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG frameLength = port->P2pActSendFrameLen;
    if (frameLength > MLME_BUFFER_SIZE) {
        // A frame the transmit path cannot carry fails like one without a buffer.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: OS frame of %u bytes is too long to send",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(frameLength));
    } else {
        PUCHAR buffer = nullptr;
        UCHAR reportId = P2P_ACTION_TX_REPORT_ID;
        // A failed first allocation is tried once more, this time with report id 0. Such a frame
        // gets no transmit status, so its end has to come from the wait timer. If the second try
        // fails too, the send is completed as failed below.
        if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_STATE_MACHINE, &buffer)) || buffer == nullptr) {
            buffer = nullptr;
            reportId = 0;
            if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_STATE_MACHINE, &buffer))) {
                buffer = nullptr;
            }
        }
        if (buffer != nullptr) {
            PlatformMoveMemory(buffer, port->P2pActSendFrame, frameLength);
            // Without its copy the frame goes without a transmit report: the wait timer ends the send.
            if (reportId != 0 && !HoldAckFrame(adapter, port, port->P2pActSendFrame, frameLength)) {
                reportId = 0;
            }
            (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, frameLength, reportId);
            // Exactly one of two things watches the frame: its transmit report, or this timer when
            // no report was asked for. Without the timer an unreported frame would wait until the
            // OS's send task timed out.
            if (reportId == 0) {
                (void)PlatformSetTimer(port, &port->P2pActWaitTimer, P2P_ACTION_WAIT_MS);
            }
            // Reached through the machine, the state saved here is the send state. The
            // acknowledgement and early-response branches test for it before they go idle.
            port->P2pActPrevState = port->P2pActState;
            port->P2pActState = P2P_WAIT_ACK_STATE;
            // From here on CompleteSend has something to complete, and a received frame of this
            // same subtype counts as a sign that the peer missed ours.
            port->P2pActPendingSignal = signal;
            return STATUS_SUCCESS;
        }
    }
    CompleteUnsent(adapter, port, STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS MlmeP2pMsNullState(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length)
{
    const UCHAR signal = port->P2pActSignal;
    // Separates real frames from signal records: an acknowledgement is never treated as a frame,
    // nor is anything too short to hold a token. Every read of frame bytes below depends on this.
    const bool isFrame = frame != nullptr && length >= kMinFrameLength && signal != P2P_GOT_ACK;
    if (port->P2pActState == P2P_WAIT_ACK_STATE) {
        if (signal == P2P_GOT_ACK) {
            CancelWaitTimer(port);
            port->P2pActAckRetry = 0;
            if (port->P2pActPrevState == P2P_SEND_STATE) {
                SetBothStates(port, P2P_NULL_STATE);
            }
            // The status is 0 for a normal acknowledgement. If the OS's send task timed out first,
            // its callback has stored STATUS_UNSUCCESSFUL in the field and the send completes with
            // that. It is then cleared for the next send.
            CompleteSend(adapter, port, port->P2pActSendStatus, true);
            return STATUS_SUCCESS;
        }
        if (signal == port->P2pActPendingSignal) {
            // The peer sent a frame of the subtype just sent: it did not take ours, send it again.
            if (port->P2pActRspRetry < P2P_ACTION_RETRY_LIMIT) {
                ++port->P2pActRspRetry;
                port->P2pActPrevState = P2P_WAIT_ACK_STATE;
                port->P2pActState = P2P_SEND_STATE;
                // The resend gets a full set of acknowledgement retries; P2pActRspRetry alone
                // limits how often a repeated peer frame can cause another send.
                port->P2pActAckRetry = 0;
                UCHAR record[P2P_ACTION_SIGNAL_RECORD_SIZE];
                FillSignalRecord(record, port->P2pActPendingSignal);
                (void)MlmeEnqueue(adapter, ActionRolePortOf(adapter, port), MLME_ACTION_STATE_MACHINE, ACTION_MSG_P2P_SIGNAL,
                                  sizeof(record), record);
            } else {
                // The resend limit is used up: the send ends with status 0, the value of
                // STATUS_SUCCESS, and both counters go back to 0 for the next exchange.
                CompleteSend(adapter, port, 0, false);
                port->P2pActAckRetry = 0;
                port->P2pActRspRetry = 0;
                SetBothStates(port, P2P_NULL_STATE);
            }
        } else if (isFrame && frame[P2P_ACTION_TOKEN_OFFSET] == static_cast<UCHAR>(ReadOnce(port->P2pMsDialogToken))) {
            // The response came before the acknowledgement of the request.
            CancelWaitTimer(port);
            port->P2pActAckRetry = 0;
            if (port->P2pActPrevState == P2P_SEND_STATE) {
                SetBothStates(port, P2P_NULL_STATE);
            }
            if (port->P2pActPendingSignal != P2P_ACTION_NO_PENDING_SIGNAL) {
                // The mark goes first, while the copy itself is freed by CompleteSend below. A
                // response shows that the request arrived, so the send completes with 0 whatever
                // the transmit status would have been.
                port->P2pActAckFrameHeld = 0;
                (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_MATCHED, nullptr, 0);
                CompleteSend(adapter, port, 0, false);
            }
        }
    }
    // Signal records stop here. They hold no addresses, so the comparisons below would only read
    // filler bytes.
    if (!isFrame) {
        return STATUS_SUCCESS;
    }
    PMP_PORT role = ActionRolePortOf(adapter, port);
    // In an 802.11 management frame the receiver address starts at byte 4 and the transmitter
    // address at byte 10. This test drops frames this port sent itself.
    if (PlatformEqualMemory(frame + 10, role->MacAddress, P2P_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "port %u: own public action frame ignored",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_SUCCESS;
    }
    // The receiver address has to equal the role port's own address, so broadcast frames are
    // dropped as well.
    if (!PlatformEqualMemory(frame + 4, role->MacAddress, P2P_ADDR_LEN)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "port %u: public action frame for another device ignored",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_SUCCESS;
    }
    // The usual order, with the response after the acknowledgement, ends the exchange here. The
    // send was then already completed, here or in the early-response branch above, and
    // CompleteSend does nothing; it acts only if a send is still pending.
    if (frame[P2P_ACTION_TOKEN_OFFSET] == static_cast<UCHAR>(ReadOnce(port->P2pMsDialogToken))) {
        port->P2pActPrevState = port->P2pActState;
        port->P2pActState = P2P_NULL_STATE;
        CompleteSend(adapter, port, port->P2pActSendStatus, false);
    }
    PassOn(adapter, port, frame, length);
    return STATUS_SUCCESS;
}

NTSTATUS P2pMsPublicActionFrameWaitTimerTimeoutExec(PMP_PORT port)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The command may have been queued just before an acknowledgement or response ended the wait.
    // In any other state it must not start a resend.
    if (port->P2pActState != P2P_WAIT_ACK_STATE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: acknowledgement wait ended in %s",
                 static_cast<unsigned>(port->PortNumber), MlmeP2pMsStateName(port->P2pActState));
        return STATUS_SUCCESS;
    }
    // Each time-out below the limit sends the frame again. With a limit of 3, for example, the
    // first three time-outs resend and the fourth ends the send.
    if (port->P2pActAckRetry < P2P_ACTION_RETRY_LIMIT) {
        ++port->P2pActAckRetry;
        port->P2pActPrevState = P2P_WAIT_ACK_STATE;
        port->P2pActSignal = port->P2pActPendingSignal;
        // The state must be the send state before the machine is called, or the record would go to
        // the idle handler. The step runs directly, while the resend for a repeated peer frame
        // goes through the MLME queue.
        port->P2pActState = P2P_SEND_STATE;
        UCHAR record[P2P_ACTION_SIGNAL_RECORD_SIZE];
        FillSignalRecord(record, port->P2pActPendingSignal);
        return MlmeP2pMsPublicActionFrameStateMachineExec(adapter, port, record, sizeof(record));
    }
    CompleteSend(adapter, port, 0, false);
    SetBothStates(port, P2P_NULL_STATE);
    port->P2pActSignal = P2P_NULL_STATE;
    port->P2pActAckRetry = 0;
    return STATUS_SUCCESS;
}

void P2pActWaitTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    // The timer callback only queues a command, which keeps the machine's state to its own thread.
    // Nothing is queued once the adapter is halting or removed.
    if (adapter == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_WAIT_TIMEOUT, nullptr, 0);
}

void P2pPublicActionFrameSendTaskTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                                 PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    // The status is stored before the mark and before the command is queued, so whichever step
    // ends the send finds the failure already there.
    port->P2pActSendStatus = static_cast<ULONG>(STATUS_UNSUCCESSFUL);
    // Should the frame not have reached the send step yet, the step ends the send (its acknowledgement
    // below finds no frame to complete).
    WriteOnce(port->P2pActSendTimedOut, UCHAR{1});
    // Normally the queued abort ends the send. If it cannot be queued, the channel privilege is
    // released directly and an acknowledgement is queued instead, which completes a waiting send
    // with the status stored above.
    if (NT_SUCCESS(QZEnqueueInternalCmd(adapter, port, P2P_CMD_SEND_TASK_ABORT, nullptr, 0))) {
        return;
    }
    (void)QzCmdChPrivilegeRelease(adapter, port);
    (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_GOT_ACK, nullptr, 0);
}

BOOLEAN MlmeP2pGoDiscoAckDone(PMP_ADAPTER adapter, PMP_PORT port, UCHAR status)
{
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(status);
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    // Nothing is done without a P2P block, with bit 0 of CertReg clear, or while no group owner is
    // up. FALSE tells the caller that no entry was waiting.
    if (block == nullptr || (adapter->RegistryBlock.CertReg & 0x1u) == 0 ||
        (ReadOnce(block->P2pRoleFlags) & P2P_ROLE_GO_UP) == 0) {
        return FALSE;
    }
    // One acknowledgement settles one entry, the first one waiting in table order. Others that
    // wait keep their state until a further call.
    for (P2P_GROUP_ENTRY& entry : block->GroupTable) {
        if (entry.State == P2PSTATE_WAIT_GO_DISCO_ACK) {
            entry.State = P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS;
            return TRUE;
        }
    }
    return FALSE;
}

NTSTATUS MlmeP2pReceGoNegoAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    constexpr UCHAR kStatusInfoUnavailable = 1;
    // At least one byte of elements must follow the fixed part, or the length passed to the parser
    // would be 0 or wrap around. When this returns early, the port's channel fields keep their
    // values.
    if (adapter == nullptr || port == nullptr || frame == nullptr || length <= P2P_ACTION_ELEMENTS_OFFSET ||
        port->Cfg.P2pMcc.AutoWfdBandEnable != 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "GO negotiation frame of %u bytes: no group channel choice",
                 static_cast<unsigned>(length));
        return STATUS_SUCCESS;
    }
    // Cleared first, so that a shorter list from this peer does not end in channels left over from
    // the last one.
    PlatformZeroMemory(port->P2pPeerChannelList, sizeof(port->P2pPeerChannelList));
    P2P_PARSED_ATTRS attrs = {};
    attrs.Wanted = P2P_WANT_STATUS | P2P_WANT_CAPABILITY | P2P_WANT_DEVICE_ADDRESS | P2P_WANT_GO_INTENT |
                   P2P_WANT_CHANNEL_NUMBERS;
    // Marks the status as not found. The zeroed structure would otherwise read as status 0, which
    // means success in Wi-Fi Direct.
    attrs.Status = 0xFF;
    P2pParseSubElmt(adapter, frame + P2P_ACTION_ELEMENTS_OFFSET, length - P2P_ACTION_ELEMENTS_OFFSET, 0, &attrs);
    // The count is cut to the size of the port's list, so a long list from the peer cannot overrun
    // it; surplus channels are dropped.
    const ULONG count = attrs.ChannelCount < sizeof(port->P2pPeerChannelList) ? attrs.ChannelCount
                                                                              : sizeof(port->P2pPeerChannelList);
    PlatformMoveMemory(port->P2pPeerChannelList, attrs.ChannelNumbers, count);
    P2pAutoBandUpdateGroupChannel(adapter, port, port->P2pPeerChannelList);
    // P2pGroupChannel is read only after P2pAutoBandUpdateGroupChannel has run on the peer's list;
    // swapping the two lines would publish the earlier channel as the negotiated one.
    port->P2pOpChannel = port->P2pGroupChannel;
    port->P2pOpChannelNegotiated = 1;
    // Status 1 means the peer lacks information for now. With this registry setting on, the
    // channel timer is cancelled and the end of the dwell is queued at once.
    if (adapter->RegistryBlock.Enable_U4TVBOX_FIX != 0 && attrs.Status == kStatusInfoUnavailable) {
        UCHAR cancelled = 0;
        PlatformCancelTimer(&port->Action.ChannelSwitchTimer, &cancelled);
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_DWELL_END, nullptr, 0);
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// the listen phase
// ================================================================================================
ULONG P2pListenDuration(const MP_PORT* port) { return port != nullptr ? port->Mlme.Req.ListenDwellMs : 0; }

NTSTATUS MlmeP2PListenPhaseStartCallback(PMP_PORT devicePort, ULONG reserved)
{
    UNREFERENCED_PARAMETER(reserved);
    if (devicePort == nullptr || devicePort->Adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PMP_ADAPTER adapter = devicePort->Adapter;
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return STATUS_UNSUCCESSFUL;
    }
    const LONG state = devicePort->P2pDiscoState;
    // The scan may have ended or the discovery state changed before this callback runs. The timer
    // is then left alone and the call still reports success.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING) && (state == P2P_SEARCH || state == P2P_LISTEN)) {
        (void)PlatformSetTimer(devicePort, &adapter->Mlme.Scan.ListenPhaseTimer, P2pListenDuration(devicePort));
    }
    return STATUS_SUCCESS;
}

NTSTATUS p2pStopListenPhase(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS status = MlmeSyncP2pSetListenState(adapter, port, port->P2pListenChannel, 0,
                                                      P2pListenDuration(port), 0);
    // The scan also ends here when the listen call worked but no split is allowed any more. The
    // status returned is that of the listen call, so this can be a success.
    if (!NT_SUCCESS(status) || !MlmeSyncIsSplitScanAllowed(adapter, port)) {
        (void)MlmeSyncScanDone(adapter, port, 0);
        return status;
    }
    // The port goes back to searching before the next chunk is requested, and with no scan list
    // ready the scan kind becomes P2P. The request has no payload, so both must be set before it
    // is queued.
    P2pSetDiscoState(port, P2P_SEARCH);
    if (!port->P2pScanListReady) {
        port->P2pScanType = SCAN_KIND_P2P;
    }
    return MlmeEnqueue(adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr) ? STATUS_SUCCESS
                                                                                              : STATUS_UNSUCCESSFUL;
}

BOOLEAN MlmeP2PIsListenAllowed(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return FALSE;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const ULONG64 start = adapter->Mlme.Scan.ScanStartTime;
    const ULONG64 current = static_cast<ULONG64>(now.QuadPart);
    // System time counts in units of 100 ns, so 10000 make a millisecond: a difference of
    // 3,000,000 is 300 ms. A clock set back below the start gives 0 instead of a huge unsigned
    // value.
    const ULONG64 elapsed = current > start ? (current - start) / 10000 : 0;
    // Only the low 16 bits of the budget count, which caps it at 65535 ms; 70000 would be taken as
    // 4464.
    const ULONG64 limit = port->Mlme.Req.DiscoveryBudgetMs & 0xFFFFu;
    // This has to come before the subtraction below, which is unsigned and would wrap once the
    // budget is spent.
    if (elapsed >= limit) {
        return FALSE;
    }
    // The rest of the budget must cover the whole listen time plus the margin. With a budget of
    // 500 ms and 300 ms gone, 200 ms remain, so a 100 ms listen is allowed only if the margin is
    // at most 100 ms.
    return static_cast<BOOLEAN>(limit - elapsed >= static_cast<ULONG64>(P2pListenDuration(port)) + P2P_LISTEN_MARGIN_MS);
}

BOOLEAN P2PIsScanAllowed(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(port);
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    PMP_PORT device = block != nullptr ? block->DevicePort : nullptr;
    // Without an active device port in discovery there is no Wi-Fi Direct exchange to protect, so
    // the scan may go ahead.
    if (device == nullptr || !device->Active || device->P2pDiscoState == P2P_DISABLE) {
        return TRUE;
    }
    PMP_PORT deviceTyped = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    // Any state above idle counts as an exchange in progress, so the order of the state values
    // matters. One busy port, device or group owner, is enough to refuse the scan; a missing port
    // counts as idle.
    const bool busy = (deviceTyped != nullptr && deviceTyped->P2pMsState > P2pMs_STATE_IDLE) ||
                      (go != nullptr && go->P2pMsState > P2pMs_STATE_IDLE);
    return static_cast<BOOLEAN>(!busy);
}
