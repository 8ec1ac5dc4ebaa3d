// Target wake time: the requester's machine, its frames, the firmware agreement slots and the TSF.
#include "Common/dot11_frame.h"
#include "Common/byteorder.h"
#include "Common/dot11_ids.h"
#include "Common/he/twt.h"

#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/qzevent.h"
#include "Common/rlm_bits.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Negotiates target wake time agreements between a station port and its access point and mirrors
// them in the firmware. A request enters as a machine message; setup, resume and local requests
// first query the firmware's TSF, whose answer supplies the wake time. twtSetFlowState sends the
// frame belonging to a new state; transmit reports and received frames move the state on and post
// a done message, whose handler updates slots and firmware. Requests and responses are kept per
// flow, but TwtState and TwtCurrentFlowId exist once per entry, so one exchange is tracked at a
// time. Slots are found by BSS index and flow id.
constexpr UCHAR kActionSetup = 6;
constexpr UCHAR kActionTeardown = 7;
constexpr UCHAR kActionInformation = 11;
// Control 1, request type 2, target wake time 8, duration 1, mantissa 2 and channel 1 make 15.
constexpr UCHAR kTwtElementLength = 15;
constexpr ULONG kFrameOwner = TAG_ZV42;

// Offsets of a received action frame.
constexpr ULONG kCategoryAt = 24;
constexpr ULONG kActionAt = 25;
constexpr ULONG kTeardownFlowAt = 26;
// In a setup frame octet 26 is the dialog token, so the element starts at 27: id, length at 28,
// control at 29, request type at 30. A teardown frame has its flow octet at 26 instead.
constexpr ULONG kTwtElementAt = 27;
constexpr ULONG kRequestTypeAt = 30;
constexpr ULONG kTargetWakeTimeAt = 32;
constexpr ULONG kDurationAt = 40;
constexpr ULONG kMantissaAt = 41;
// 43 octets: the last one read is the second of the mantissa, at 42. The channel octet after it is
// not needed.
constexpr ULONG kSetupMinimum = kMantissaAt + 2;

// Firmware commands.
constexpr ULONG kTsfQueryLength = 8;
constexpr ULONG kTsfArgument = 24;
constexpr ULONG kTsfAnswerMinimum = 24;
// The TSF counts microseconds, so this sets a local agreement one second ahead. A negotiated one
// gets five, as frames have to be exchanged first.
constexpr ULONG64 kLocalAgreementDelayUs = 1000000;
constexpr ULONG64 kSetupDelayUs = 5000000;
// Code 3 selects the full 8-octet next TWT in twtBuildInfoFrame.
constexpr UCHAR kResumeSizeCode = 3;

// HE MAC capability bits of the access point's entry.

constexpr ULONG kEntryTypeStationPeer = 0x40;  // the access point's entry of a station port

PMP_PORT TwtPortOfBssIndex(PMP_ADAPTER adapter, UCHAR bssIndex)
{
    for (PMP_PORT port : adapter->PortList) {
        if (port != nullptr && port->BssIndex == bssIndex) {
            return port;
        }
    }
    return nullptr;
}

// The access point's entry of a station port.
PMAC_TABLE_ENTRY TwtAccessPointEntry(PMP_PORT port)
{
    if (port == nullptr) {
        return nullptr;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
    // The kind alone does not settle it; the entry must also carry the station-peer bit, otherwise
    // the port counts as having no access point.
    return (entry != nullptr && (entry->EntryType & kEntryTypeStationPeer) != 0) ? entry : nullptr;
}

BOOLEAN IsStationPortsAccessPoint(const MAC_TABLE_ENTRY* entry)
{
    return static_cast<BOOLEAN>((entry->EntryType & kEntryTypeStationPeer) != 0);
}

// Falls back to the first port if there is no entry or it has no owner. That slot of the list can
// be null, so the result may be null too.
PMP_PORT PortOfEntry(PMP_ADAPTER adapter, const MAC_TABLE_ENTRY* entry)
{
    return entry != nullptr && entry->OwnerPort != nullptr ? entry->OwnerPort : adapter->PortList[0];
}

// The entry a flow reference names: the port's entry with that WLAN index.
PMAC_TABLE_ENTRY EntryOfReference(PMP_PORT port, ULONG64 reference)
{
    // The range is checked on the 64-bit value before the cast, because a reference of 257 would
    // otherwise turn into index 1. Messages carry an index and not a pointer, so an entry that has
    // gone by the time the message runs is simply not found.
    return reference < RLM_WLAN_INDEX_LIMIT ? MlmeSyncMacTabMatchedWlanIdx(port, static_cast<UCHAR>(reference)) : nullptr;
}

// Packs the request type field, with bit 5 (implicit) set in every case. Request 1, command 1,
// trigger 1, flow type 0, flow 2, exponent 10 and protection 0 give 1 + 2 + 16 + 32 + 256 + 10240
// = 0x2933. twtRecvSetupResponse takes the same layout apart.
USHORT RequestType(const TWT_PARAMS& p, UCHAR flowId)
{
    return static_cast<USHORT>((p.Request & 1u) | ((p.SetupCommand & 7u) << 1) | ((p.Trigger & 1u) << 4) | (1u << 5) |
                               ((p.FlowType & 1u) << 6) | ((flowId & 7u) << 7) | ((p.WakeIntervalExp & 0x1Fu) << 10) |
                               ((p.Protection & 1u) << 15));
}

// Hands a built frame to the management transmit path; the buffer goes back to the pool when the
// frame is not taken.
NTSTATUS SendFrame(PMP_ADAPTER adapter, PUCHAR buffer, ULONG length, UCHAR packetId)
{
    // A builder returning 0 has produced nothing to send. This is the one case in which the buffer
    // is freed here; after the request below it must not be touched again.
    if (length == 0) {
        MlmeFreeMemory(adapter, buffer);
        return STATUS_UNSUCCESSFUL;
    }
    // The transmit path takes the buffer, sent or not.
    NTSTATUS status = NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, length, packetId);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT frame %u of %u bytes: 0x%08X", static_cast<unsigned>(packetId),
             static_cast<unsigned>(length), static_cast<unsigned>(status));
    return status;
}

// An MLME frame buffer, when there is a bus context to send it on.
NTSTATUS FrameBuffer(PMP_ADAPTER adapter, PUCHAR* buffer)
{
    // Tested before allocating, so that this failure leaves no buffer behind to be released.
    if (adapter->HifContext == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "TWT frame without a bus context");
        return STATUS_UNSUCCESSFUL;
    }
    return MlmeAllocateMemoryEx(adapter, kFrameOwner, buffer);
}

ULONG ActionHeader(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, PUCHAR buffer)
{
    BuildMgmtMacHeader(adapter, port, reinterpret_cast<PHEADER_802_11>(buffer), DOT11_SUBTYPE_ACTION, 0, entry->Addr,
                       entry->Addr);
    return MGMT_HEADER_SIZE;
}

// The firmware agreement update.
NTSTATUS SendAgreementUpdate(PMP_PORT port, const UCHAR* payload)
{
    return QzCmdSendSetQuery(port, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, TWT_EXT_CMD_AGRT_UPDATE, 1,
                             FW_CMD_FLAGS_NO_ANSWER_8, payload, TWT_AGRT_UPDATE_LEN, nullptr, 0, 0);
}

USHORT WlanIndexOf(const MAC_TABLE_ENTRY* entry) { return entry != nullptr ? entry->WlanIdx : 1; }

// Action 0 (add) with the parameters of a slot.
NTSTATUS SendAdd(PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR slotIndex, UCHAR flowId, const TWT_PARAMS& p)
{
    // The octets not set below stay zero. The slot index goes first and has to be the one used
    // again for deleting or re-adding the agreement.
    UCHAR payload[TWT_AGRT_UPDATE_LEN] = {};
    payload[0] = slotIndex;
    payload[1] = TWT_AGRT_ACTION_ADD;
    payload[2] = port->OwnMacIndex;
    payload[3] = flowId;
    WriteLe16(payload + 4, WlanIndexOf(entry));
    payload[6] = p.MinWakeDuration;
    payload[7] = port->BssIndex;
    WriteLe32(payload + 8, static_cast<ULONG>(p.TargetWakeTime));
    WriteLe32(payload + 12, static_cast<ULONG>(p.TargetWakeTime >> 32));
    WriteLe16(payload + 16, p.WakeIntervalMantissa);
    payload[18] = p.WakeIntervalExp;
    // The flow type is inverted: 0 in the frame means announced, and the command has a bit that is
    // set for announced. Trigger 1, flow type 0 and protection 0 give 0x3.
    payload[20] = static_cast<UCHAR>((p.Trigger ? 0x1 : 0) | (p.FlowType == 0 ? 0x2 : 0) | (p.Protection ? 0x4 : 0));
    return SendAgreementUpdate(port, payload);
}

// A message body copied out of the element (whose body has no particular alignment); FALSE when the
// element is shorter than the body.
template <typename T>
BOOLEAN MessageBody(PMLME_QUEUE_ELEM elem, T* body)
{
    // A longer message is accepted. FlowTarget depends on this when it reads the head of a
    // TWT_RESUME_MSG as a TWT_FLOW_MSG, so the two types must begin with the same fields.
    if (elem->MsgLen < sizeof(T)) {
        return FALSE;
    }
    PlatformMoveMemory(body, elem->Msg, sizeof(T));
    return TRUE;
}

// The port and entry of a flow-reference message; FALSE (traced) when either is gone or the flow id is
// out of range.
BOOLEAN FlowTarget(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, PMP_PORT* port, PMAC_TABLE_ENTRY* entry, UCHAR* flowId)
{
    TWT_FLOW_MSG msg{};
    const BOOLEAN present = MessageBody(elem, &msg);
    *port = GetPortByIndex(adapter, elem->PortIndex);
    *entry = (present && *port != nullptr) ? EntryOfReference(*port, msg.EntryRef) : nullptr;
    // A null entry covers a short message and a missing port as well. The flow test matters to the
    // handlers, which use the id as an index into TwtFlows. On FALSE flowId is not written.
    if (*entry == nullptr || msg.FlowId >= TWT_FLOWS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "TWT message %u: no entry or flow", static_cast<unsigned>(elem->MsgType));
        return FALSE;
    }
    *flowId = msg.FlowId;
    return TRUE;
}

void FreeRecord(PTWT_REQUEST_RECORD record)
{
    // The size passed here has to match the one given at allocation in twtActTestRequest.
    PlatformFreeMemory(record, sizeof(*record));
}

}  // namespace

// ================================================================================================
// the machine
// ================================================================================================
VOID TwtStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    // The handlers are all registered under state 0, because the progress of an exchange lives in
    // entry->Rlm.TwtState and not in the machine. Messages without a handler go to Drop.
    StateMachineInit(machine, port->Mlme.TwtFunc, TWT_MACHINE_STATES, TWT_MACHINE_MSGS, Drop, 0, 0);
    StateMachineSetAction(machine, 0, TWT_MSG_SEND_SETUP, twtActSendSetup);
    StateMachineSetAction(machine, 0, TWT_MSG_SEND_TEARDOWN, twtActSendTeardown);
    StateMachineSetAction(machine, 0, TWT_MSG_SUSPEND, twtActSuspend);
    StateMachineSetAction(machine, 0, TWT_MSG_RESUME, twtActResume);
    StateMachineSetAction(machine, 0, TWT_MSG_SETUP_DONE, twtActSetupDone);
    StateMachineSetAction(machine, 0, TWT_MSG_SUSPEND_DONE, twtActSuspendDone);
    StateMachineSetAction(machine, 0, TWT_MSG_RESUME_DONE, twtActResumeDone);
    StateMachineSetAction(machine, 0, TWT_MSG_TEARDOWN_DONE, twtActTeardownDone);
    StateMachineSetAction(machine, 0, TWT_MSG_SET_TWT, twtActSetTwt);
    StateMachineSetAction(machine, 0, TWT_MSG_TEST_REQUEST, twtActTestRequest);
}

// Queues the next step, so a handler finishes before the step it asked for begins. The entry must
// not be null, since its WLAN index is read at once.
BOOLEAN twtPostMsg(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry, ULONG msg, UCHAR flowId)
{
    TWT_FLOW_MSG body{};
    body.EntryRef = entry->WlanIdx;
    body.FlowId = flowId;
    return MlmeEnqueue(adapter, PortOfEntry(adapter, entry), MLME_TWT_STATE_MACHINE, msg, sizeof(body), &body);
}

// The central step of an exchange: stores the new state, then sends its frame or posts its
// message. The state has to be stored before the frame goes out, because twtTxDoneHandler decides
// by it what the transmit report means.
VOID twtSetFlowState(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry, ULONG newState, UCHAR flowId, const void* data)
{
    const ULONG left = entry->Rlm.TwtState;
    entry->Rlm.TwtState = newState;
    PMP_PORT port = PortOfEntry(adapter, entry);
    NTSTATUS sent = STATUS_SUCCESS;
    // Going idle means different things depending on the state left, so that state picks the done
    // message. Leaving TWT_STATE_SETUP_SENT posts none, as no agreement came about.
    switch (newState) {
    case TWT_STATE_IDLE:
        if (left == TWT_STATE_SETUP_DELIVERED) {
            (void)twtPostMsg(adapter, entry, TWT_MSG_SETUP_DONE, flowId);
        } else if (left == TWT_STATE_RESUME_SENT) {
            (void)twtPostMsg(adapter, entry, TWT_MSG_RESUME_DONE, flowId);
        } else if (left == TWT_STATE_TEARDOWN_SENT) {
            (void)twtPostMsg(adapter, entry, TWT_MSG_TEARDOWN_DONE, flowId);
        }
        return;
    case TWT_STATE_SETUP_SENT:
        if (data == nullptr) {
            return;
        }
        sent = twtSendSetupFrame(adapter, port, entry, flowId, static_cast<const TWT_PARAMS*>(data));
        break;
    case TWT_STATE_SUSPEND_SENT:
        // Size code 0 sends no next TWT at all, which is what makes the information frame a
        // suspension.
        sent = twtSendInfoFrame(adapter, port, entry, flowId, 0, 0);
        break;
    case TWT_STATE_RESUME_SENT:
        sent = data != nullptr ? twtSendInfoFrame(adapter, port, entry, flowId, kResumeSizeCode,
                                                  *static_cast<const ULONG64*>(data))
                               : STATUS_INVALID_PARAMETER;
        break;
    case TWT_STATE_TEARDOWN_SENT:
        sent = twtSendTeardownFrame(adapter, port, entry, flowId);
        break;
    case TWT_STATE_SUSPEND_DELIVERED:
        (void)twtPostMsg(adapter, entry, TWT_MSG_SUSPEND_DONE, flowId);
        return;
    case TWT_STATE_TEARDOWN_RECEIVED:
        (void)twtPostMsg(adapter, entry, TWT_MSG_TEARDOWN_DONE, flowId);
        return;
    default:
        // TWT_STATE_SETUP_DELIVERED ends up here: nothing is sent, and the flow waits for the
        // access point's response.
        return;
    }
    if (!NT_SUCCESS(sent)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "TWT flow %u: frame of state %u not sent (0x%08X)",
                 static_cast<unsigned>(flowId), static_cast<unsigned>(newState), static_cast<unsigned>(sent));
        // The recursion ends after one level, since the idle case returns before this test. It
        // passes through the same switch, so an unsent teardown or resume still posts its done
        // message, while an unsent setup or suspend posts none.
        twtSetFlowState(adapter, entry, TWT_STATE_IDLE, flowId, nullptr);
    }
}

VOID twtActSendSetup(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port;
    PMAC_TABLE_ENTRY entry;
    UCHAR flow;
    if (FlowTarget(adapter, elem, &port, &entry, &flow)) {
        // The request must already be in TwtFlows; twtGetTsfDone or twtActSetupDone stores it
        // before posting the message that leads here.
        twtSetFlowState(adapter, entry, TWT_STATE_SETUP_SENT, flow, &entry->Rlm.TwtFlows[flow].Request);
    }
}

namespace {

// The flow of a flow-reference message moves to the state (whose frame goes out).
void FlowToState(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, ULONG state)
{
    PMP_PORT port;
    PMAC_TABLE_ENTRY entry;
    UCHAR flow;
    if (FlowTarget(adapter, elem, &port, &entry, &flow)) {
        // Passes no data, so this suits teardown and suspend but not setup or resume, whose frames
        // need parameters or a time.
        twtSetFlowState(adapter, entry, state, flow, nullptr);
    }
}

}  // namespace

VOID twtActSendTeardown(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem) { FlowToState(adapter, elem, TWT_STATE_TEARDOWN_SENT); }

VOID twtActSuspend(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem) { FlowToState(adapter, elem, TWT_STATE_SUSPEND_SENT); }

VOID twtActResume(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port;
    PMAC_TABLE_ENTRY entry;
    UCHAR flow;
    TWT_RESUME_MSG msg{};
    // Reads the same message twice, once in full for the next TWT and once through FlowTarget for
    // entry and flow.
    if (!MessageBody(elem, &msg) || !FlowTarget(adapter, elem, &port, &entry, &flow)) {
        return;
    }
    const ULONG64 next = msg.NextTwt;
    // The address of a local is enough, since twtSetFlowState reads the time before it returns.
    twtSetFlowState(adapter, entry, TWT_STATE_RESUME_SENT, flow, &next);
}

VOID twtActSetupDone(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port;
    PMAC_TABLE_ENTRY entry;
    UCHAR flow;
    if (!FlowTarget(adapter, elem, &port, &entry, &flow)) {
        return;
    }
    TWT_FLOW& f = entry->Rlm.TwtFlows[flow];
    // Decides by the response that twtRecvSetupResponse stored. Accept turns it into a slot and a
    // firmware agreement, with the access point's values and not the ones requested.
    switch (f.Response.SetupCommand) {
    case TWT_SETUP_CMD_ACCEPT:
        (void)twtAgrtAdd(adapter, port, entry, &f.Response, flow);
        break;
    case TWT_SETUP_CMD_ALTERNATE:
    case TWT_SETUP_CMD_DICTATE:
        // A new request with the access point's values.
        f.Request = f.Response;
        // The copied response has its request bit clear, and it must be set again for the new
        // frame to count as a request. The command becomes a suggestion, and the exchange goes
        // round until the access point accepts or gives another command.
        f.Request.Request = 1;
        f.Request.SetupCommand = TWT_SETUP_CMD_SUGGEST;
        (void)twtPostMsg(adapter, entry, TWT_MSG_SEND_SETUP, flow);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT flow %u: setup command %u from the access point",
                 static_cast<unsigned>(flow), static_cast<unsigned>(f.Response.SetupCommand));
        break;
    }
}

namespace {

// The firmware forgets the flow's agreement (the slot stays for a resume unless `clear`), then the peer
// action; the transient state that led here ends: the flow is idle again (else no later response or
// teardown of the access point would be taken).
void AgreementGone(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, BOOLEAN clear, ULONG transientState)
{
    PMP_PORT port;
    PMAC_TABLE_ENTRY entry;
    UCHAR flow;
    if (FlowTarget(adapter, elem, &port, &entry, &flow)) {
        (void)twtAgrtDelete(adapter, port, entry, flow, clear);
        (void)twtAgrtPeerCmd(adapter, entry);
        // Reset applies if the entry is still in the state that led here. After a teardown of our
        // own the flow is already idle and a new exchange may have begun, whose state must not be
        // overwritten.
        if (entry->Rlm.TwtState == transientState) {
            entry->Rlm.TwtState = TWT_STATE_IDLE;
        }
    }
}

}  // namespace

VOID twtActSuspendDone(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    // Keeping the slot lets twtActResumeDone add the agreement again under the same index.
    AgreementGone(adapter, elem, FALSE, TWT_STATE_SUSPEND_DELIVERED);
}

VOID twtActResumeDone(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port;
    PMAC_TABLE_ENTRY entry;
    UCHAR flow;
    if (FlowTarget(adapter, elem, &port, &entry, &flow)) {
        (void)twtAgrtReAdd(adapter, port, entry, flow);
    }
}

VOID twtActTeardownDone(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    // Serves both directions: our own teardown once delivered, and one received from the access
    // point.
    AgreementGone(adapter, elem, TRUE, TWT_STATE_TEARDOWN_RECEIVED);
}

VOID twtActSetTwt(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = GetPortByIndex(adapter, elem->PortIndex);
    TWT_SET_TWT_MSG msg{};
    if (port == nullptr || !MessageBody(elem, &msg)) {
        return;
    }
    // twtAgrtSlotFind refuses null outputs, so index and params exist just to satisfy it. The new
    // time lands in the slot; no firmware command is sent from here.
    UCHAR index = 0;
    TWT_PARAMS params{};
    (void)twtAgrtSlotSetTwt(adapter, port->BssIndex, msg.FlowId, msg.TargetWakeTime, msg.SizeCode, &index, &params);
}

VOID twtActTestRequest(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = GetPortByIndex(adapter, elem->PortIndex);
    TWT_TEST_MSG body{};
    if (port == nullptr || !MessageBody(elem, &body)) {
        return;
    }
    const TWT_TEST_MSG* msg = &body;
    PMAC_TABLE_ENTRY entry = TwtAccessPointEntry(port);
    // The link is judged when the message runs and not when it was queued, as twtTestRequest does
    // not look at the connection.
    if (port->OpMode != PORT_OP_MODE_STATION || (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) == 0 ||
        entry == nullptr || msg->FlowId >= TWT_FLOWS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT request %u: port %u is no connected station",
                 static_cast<unsigned>(msg->Command), static_cast<unsigned>(port->PortNumber));
        return;
    }
    // Allocates the record that carries the request across the firmware query. twtGetTsf takes it
    // over, on failure too, so it must not be used after that call. A failed allocation drops the
    // request.
    auto query = [&](ULONG kind, const TWT_PARAMS* params) {
        PTWT_REQUEST_RECORD record = nullptr;
        if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&record), sizeof(*record), TAG_ZV42))) {
            return;
        }
        record->Kind = kind;
        record->BssIndex = msg->BssIndex;
        record->FlowId = msg->FlowId;
        // A resume passes null and leaves Params unset, which works because twtGetTsfDone does not
        // read them for that kind.
        if (params != nullptr) {
            record->Params = *params;
        }
        entry->Rlm.TwtCurrentFlowId = msg->FlowId;
        (void)twtGetTsf(adapter, port, record);
    };
    // Handled before the responder test, because a local agreement goes to the firmware alone and
    // needs no answer from the access point.
    if (msg->Command == TWT_TEST_LOCAL_AGREEMENT) {
        query(TWT_REQUEST_LOCAL, &msg->Params);
        return;
    }
    // This bit comes from the entry's negotiated capabilities, where the HE check keeps the access
    // point's responder role as announced.
    if (!RlmGetBit(entry->Rlm.HeMacCap, HE_MAC_TWT_RESPONDER)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT request %u: the access point is no TWT responder",
                 static_cast<unsigned>(msg->Command));
        return;
    }
    UCHAR index = 0;
    TWT_PARAMS stored{};
    // The slot tells whether an agreement exists: setup is for flows without one; teardown,
    // suspend and resume need one. The stored parameters are not used here.
    const BOOLEAN slot = static_cast<BOOLEAN>(NT_SUCCESS(twtAgrtSlotFind(adapter, msg->BssIndex, msg->FlowId, &index, &stored)));
    switch (msg->Command) {
    case TWT_TEST_SETUP:
        if (!slot) {
            query(TWT_REQUEST_SETUP, &msg->Params);
        }
        break;
    case TWT_TEST_TEARDOWN:
        if (slot) {
            // Set before the message is posted, since twtTxDoneHandler takes the flow of the frame
            // from it.
            entry->Rlm.TwtCurrentFlowId = msg->FlowId;
            (void)twtPostMsg(adapter, entry, TWT_MSG_SEND_TEARDOWN, msg->FlowId);
        }
        break;
    case TWT_TEST_SUSPEND:
        if (slot) {
            entry->Rlm.TwtCurrentFlowId = msg->FlowId;
            (void)twtPostMsg(adapter, entry, TWT_MSG_SUSPEND, msg->FlowId);
        }
        break;
    case TWT_TEST_RESUME:
        if (slot) {
            query(TWT_REQUEST_RESUME, nullptr);
        }
        break;
    default:
        break;
    }
}

// ================================================================================================
// entry points
// ================================================================================================
BOOLEAN twtTestRequest(PMP_ADAPTER adapter, const UCHAR* request, ULONG length)
{
    PMP_PORT port0 = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port0 == nullptr || request == nullptr || length < TWT_TEST_REQUEST_MIN) {
        return FALSE;
    }
    // Octet 0 is the argument count, 1 the command and 2 the flow. Octet 3 is not used.
    const UCHAR count = request[0];
    const UCHAR command = request[1];
    const UCHAR flow = request[2];
    TWT_TEST_MSG msg{};
    msg.BssIndex = port0->BssIndex;
    msg.Command = command;
    msg.FlowId = flow;
    if (count == 3 && (command == TWT_TEST_TEARDOWN || command == TWT_TEST_SUSPEND || command == TWT_TEST_RESUME) &&
        flow < TWT_FLOWS) {
        // The parameters stay zero.
    } else if (count == 10 && flow < TWT_FLOWS && request[7] <= TWT_SETUP_CMD_DEMAND && request[9] <= 31) {
        // Octets 4 to 11 of 01 00 00 00 40 0A 00 02 ask for a triggered flow of type 0 with wake
        // duration 64, exponent 10 and mantissa 512, an interval of 512 << 10 = 524288
        // microseconds. The exponent limit of 31 is that of its five bits in the request type.
        msg.Params.Request = 1;
        msg.Params.Trigger = request[4] != 0 ? 1 : 0;
        msg.Params.Protection = request[5] != 0 ? 1 : 0;
        msg.Params.FlowType = request[6] != 0 ? 1 : 0;
        msg.Params.SetupCommand = request[7];
        msg.Params.MinWakeDuration = request[8];
        msg.Params.WakeIntervalExp = request[9];
        msg.Params.WakeIntervalMantissa = ReadLe16(request + 10);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT request of %u arguments, command %u, flow %u dropped",
                 static_cast<unsigned>(count), static_cast<unsigned>(command), static_cast<unsigned>(flow));
        return FALSE;
    }
    return MlmeEnqueue(adapter, port0, MLME_TWT_STATE_MACHINE, TWT_MSG_TEST_REQUEST, sizeof(msg), &msg);
}

VOID twtRecvActionFrame(PMP_ADAPTER adapter, ULONG portIndex, const UCHAR* frame, ULONG length)
{
    PMP_PORT port = adapter != nullptr ? GetPortByIndex(adapter, portIndex) : nullptr;
    if (port == nullptr || frame == nullptr || length <= kActionAt || frame[kCategoryAt] != DOT11_CATEGORY_UNPROTECTED_S1G) {
        return;
    }
    // Offset 10 is the transmitter address, after frame control, duration and the receiver address
    // (2 + 2 + 6). It has to belong to an associated entry of this port.
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedBssid(port, frame + 10);
    if (entry == nullptr || entry->AssocState != MAC_ENTRY_ASSOCIATED) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT frame from a station that is not associated");
        return;
    }
    // Information frames from the peer have no case here and are ignored.
    switch (frame[kActionAt]) {
    case kActionSetup:
        twtRecvSetupResponse(adapter, port, entry, frame, length);
        break;
    case kActionTeardown:
        twtRecvTeardown(adapter, port, entry, frame, length);
        break;
    default:
        break;
    }
}

VOID twtRecvSetupResponse(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(port);
    // Checks the frame and the element separately: a length octet of 14 or more makes the element
    // reach 27 + 2 + 14 = 43. The missing channel octet of a 14-octet element does no harm, as it
    // is not read.
    if (length < kSetupMinimum || frame[kTwtElementAt] != DOT11_IE_TWT ||
        kTwtElementAt + 2u + frame[kTwtElementAt + 1] < kSetupMinimum) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT setup frame of %u bytes without a whole TWT element",
                 static_cast<unsigned>(length));
        return;
    }
    const USHORT requestType = ReadLe16(frame + kRequestTypeAt);
    const UCHAR flow = static_cast<UCHAR>((requestType >> 7) & 0x7);
    // The flow id has three bits and is used as it comes, so TwtFlows needs room for ids 0 to 7.
    // The response is stored before the request bit is looked at.
    TWT_PARAMS& r = entry->Rlm.TwtFlows[flow].Response;
    r.Request = static_cast<UCHAR>(requestType & 0x1);
    r.SetupCommand = static_cast<UCHAR>((requestType >> 1) & 0x7);
    r.Trigger = static_cast<UCHAR>((requestType >> 4) & 0x1);
    r.FlowType = static_cast<UCHAR>((requestType >> 6) & 0x1);
    r.WakeIntervalExp = static_cast<UCHAR>((requestType >> 10) & 0x1F);
    r.Protection = static_cast<UCHAR>((requestType >> 15) & 0x1);
    r.TargetWakeTime = ReadLe64(frame + kTargetWakeTimeAt);
    r.MinWakeDuration = frame[kDurationAt];
    r.WakeIntervalMantissa = ReadLe16(frame + kMantissaAt);
    if (r.Request) {
        return;  // a request of the access point's own: nothing this side answers
    }
    // A response counts once the setup frame was reported delivered. Going idle from that state
    // makes twtSetFlowState post TWT_MSG_SETUP_DONE, whose handler reads the values stored above.
    if (IsStationPortsAccessPoint(entry) && entry->Rlm.TwtState == TWT_STATE_SETUP_DELIVERED) {
        entry->Rlm.TwtCurrentFlowId = flow;
        twtSetFlowState(adapter, entry, TWT_STATE_IDLE, flow, nullptr);
    }
}

VOID twtRecvTeardown(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* frame, ULONG length)
{
    if (length <= kTeardownFlowAt) {
        return;
    }
    const UCHAR flowByte = frame[kTeardownFlowAt];
    // Bits 0 to 2 are the flow, bits 5 and 6 the negotiation type and bit 7 means every agreement:
    // 0x03 ends flow 3, 0x80 ends them all.
    if ((flowByte & 0x60) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TWT teardown of negotiation type %u ignored",
                 static_cast<unsigned>((flowByte >> 5) & 3));
        return;  // not an individual agreement
    }
    // Taken from the access point of a station port, and just while idle, so that a teardown does
    // not break into an exchange under way.
    if (!IsStationPortsAccessPoint(entry) || entry->Rlm.TwtState != TWT_STATE_IDLE) {
        return;
    }
    if ((flowByte & 0x80) == 0) {
        twtSetFlowState(adapter, entry, TWT_STATE_TEARDOWN_RECEIVED, static_cast<UCHAR>(flowByte & 0x7), nullptr);
        return;
    }
    // Teardown of every agreement with the access point.
    for (UCHAR flow = 0; flow < TWT_FLOWS; ++flow) {
        UCHAR index = 0;
        TWT_PARAMS params{};
        // Flows without a slot are passed over. The entry leaves idle with the first hit, but
        // later hits still post their message, since twtSetFlowState does so for this state
        // whatever was there before.
        if (NT_SUCCESS(twtAgrtSlotFind(adapter, port->BssIndex, flow, &index, &params))) {
            twtSetFlowState(adapter, entry, TWT_STATE_TEARDOWN_RECEIVED, flow, nullptr);
        }
    }
}

// Moves the exchange on when a frame's transmit report arrives; status 0 means delivered. The
// report names a WLAN index but no flow, so the flow is the entry's current one, which whoever
// starts an exchange must have set.
NTSTATUS twtTxDoneHandler(PMP_ADAPTER adapter, UCHAR wlanIndex, UCHAR status)
{
    PMP_PORT port = adapter != nullptr ? MlmeSyncGetPortByWlanIdx(adapter, wlanIndex) : nullptr;
    PMAC_TABLE_ENTRY entry = port != nullptr ? MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex) : nullptr;
    if (entry == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR flow = entry->Rlm.TwtCurrentFlowId;
    const BOOLEAN delivered = static_cast<BOOLEAN>(status == 0);
    switch (entry->Rlm.TwtState) {
    case TWT_STATE_SETUP_SENT:
        // Delivery is not agreement: the flow now waits for the response. A lost setup frame goes
        // back to idle, and the request has to be made again.
        twtSetFlowState(adapter, entry, delivered ? TWT_STATE_SETUP_DELIVERED : TWT_STATE_IDLE, flow, nullptr);
        break;
    case TWT_STATE_SUSPEND_SENT:
        // Delivered: the suspension takes effect; lost: the information frame goes again.
        twtSetFlowState(adapter, entry, delivered ? TWT_STATE_SUSPEND_DELIVERED : TWT_STATE_SUSPEND_SENT, flow, nullptr);
        break;
    case TWT_STATE_RESUME_SENT:
        // A lost resume cannot be rebuilt (its next TWT is not kept): the flow waits in state 5.
        if (delivered) {
            twtSetFlowState(adapter, entry, TWT_STATE_IDLE, flow, nullptr);
        }
        break;
    case TWT_STATE_TEARDOWN_SENT:
        // Passing the same state again sends the frame again. Once delivered, going idle posts the
        // message that deletes the agreement and clears its slot.
        twtSetFlowState(adapter, entry, delivered ? TWT_STATE_IDLE : TWT_STATE_TEARDOWN_SENT, flow, nullptr);
        break;
    default:
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS twtTeardownAllAgreements(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry)
{
    BOOLEAN any = FALSE;
    for (const TWT_AGRT_SLOT& slot : adapter->Rlm.TwtSlots) {
        any = static_cast<BOOLEAN>(any || slot.Used);
    }
    // With no slot in use there is nothing to tell the firmware, and the caller gets a failure
    // status.
    if (!any) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port = PortOfEntry(adapter, entry);
    UCHAR payload[TWT_AGRT_UPDATE_LEN] = {};
    payload[1] = TWT_AGRT_ACTION_ALL;
    WriteLe16(payload + 4, WlanIndexOf(entry));
    payload[7] = port != nullptr ? port->BssIndex : 0;
    const NTSTATUS status = SendAgreementUpdate(port, payload);
    // Clears the slots of the whole adapter, not just those of this entry's port, and does so
    // whatever the command returned.
    for (TWT_AGRT_SLOT& slot : adapter->Rlm.TwtSlots) {
        slot = TWT_AGRT_SLOT{};
    }
    return status;
}

// ================================================================================================
// slots and firmware commands
// ================================================================================================
NTSTATUS twtAgrtSlotAlloc(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR flowId, const TWT_PARAMS* params, PUCHAR index)
{
    // Takes the lowest free slot and stores its own position in Index, which twtAgrtSlotFind later
    // hands out. Duplicates are not looked for: a second call with the same BSS index and flow
    // takes another slot.
    for (UCHAR i = 0; i < TWT_AGRT_SLOTS; ++i) {
        TWT_AGRT_SLOT& slot = adapter->Rlm.TwtSlots[i];
        if (!slot.Used) {
            slot.Used = 1;
            slot.Index = i;
            slot.BssIndex = bssIndex;
            slot.FlowId = flowId;
            slot.Params = *params;
            *index = i;
            return STATUS_SUCCESS;
        }
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "no free TWT agreement slot");
    return STATUS_UNSUCCESSFUL;
}

// Returns copies, so the results stay good after the slot is cleared; twtAgrtDelete relies on
// that. If two slots match, the lower one wins.
NTSTATUS twtAgrtSlotFind(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR flowId, PUCHAR index, PTWT_PARAMS params)
{
    if (index == nullptr || params == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (const TWT_AGRT_SLOT& slot : adapter->Rlm.TwtSlots) {
        if (slot.Used && slot.FlowId == flowId && slot.BssIndex == bssIndex) {
            *index = slot.Index;
            *params = slot.Params;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS twtAgrtSlotSetTwt(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR flowId, ULONG64 targetWakeTime, UCHAR sizeCode,
                           PUCHAR index, PTWT_PARAMS params)
{
    // Size code 0 stands for no time at all and is refused. The lookup runs last in this test, so
    // index is valid whenever the lines below are reached.
    if (sizeCode < 1 || sizeCode > 3 || !NT_SUCCESS(twtAgrtSlotFind(adapter, bssIndex, flowId, index, params))) {
        return STATUS_UNSUCCESSFUL;
    }
    adapter->Rlm.TwtSlots[*index].Params.TargetWakeTime = targetWakeTime;
    params->TargetWakeTime = targetWakeTime;
    return STATUS_SUCCESS;
}

// The slot is taken first because its index is part of the command.
NTSTATUS twtAgrtAdd(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const TWT_PARAMS* params, UCHAR flowId)
{
    UCHAR index = 0;
    if (!NT_SUCCESS(twtAgrtSlotAlloc(adapter, port->BssIndex, flowId, params, &index))) {
        return STATUS_UNSUCCESSFUL;
    }
    return SendAdd(port, entry, index, flowId, *params);
}

// Uses the slot left by a suspension: same index, and the parameters it holds at this moment.
// Without such a slot nothing is sent.
NTSTATUS twtAgrtReAdd(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId)
{
    UCHAR index = 0;
    TWT_PARAMS params{};
    if (!NT_SUCCESS(twtAgrtSlotFind(adapter, port->BssIndex, flowId, &index, &params))) {
        return STATUS_UNSUCCESSFUL;
    }
    return SendAdd(port, entry, index, flowId, params);
}

NTSTATUS twtAgrtDelete(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId, BOOLEAN clear)
{
    UCHAR index = 0;
    TWT_PARAMS params{};
    if (!NT_SUCCESS(twtAgrtSlotFind(adapter, port->BssIndex, flowId, &index, &params))) {
        return STATUS_UNSUCCESSFUL;
    }
    // Clearing before the command is built is possible because index is already a local copy. The
    // slot is then free even if the command fails.
    if (clear) {
        adapter->Rlm.TwtSlots[index] = TWT_AGRT_SLOT{};
    }
    UCHAR payload[TWT_AGRT_UPDATE_LEN] = {};
    payload[0] = index;
    payload[1] = TWT_AGRT_ACTION_DELETE;
    payload[2] = port->OwnMacIndex;
    payload[3] = flowId;
    WriteLe16(payload + 4, WlanIndexOf(entry));
    payload[7] = port->BssIndex;
    return SendAgreementUpdate(port, payload);
}

// Speaks for the peer as a whole: it carries WLAN index and BSS index, but neither slot nor flow.
NTSTATUS twtAgrtPeerCmd(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry)
{
    PMP_PORT port = PortOfEntry(adapter, entry);
    UCHAR payload[TWT_AGRT_UPDATE_LEN] = {};
    payload[1] = TWT_AGRT_ACTION_PEER;
    WriteLe16(payload + 4, WlanIndexOf(entry));
    payload[7] = port != nullptr ? port->BssIndex : 0;
    return SendAgreementUpdate(port, payload);
}

// Takes ownership of the record, which travels as the callback's context. After a successful call
// twtGetTsfDone frees it, so the caller must not touch it whatever the status.
NTSTATUS twtGetTsf(PMP_ADAPTER adapter, PMP_PORT port, PTWT_REQUEST_RECORD record)
{
    UCHAR payload[kTsfQueryLength] = {};
    WriteLe16(payload, 2);
    payload[4] = record->BssIndex;
    const NTSTATUS status =
        QzCmdSendSetQuery(port, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, TWT_EXT_CMD_GET_TSF, 0, FW_CMD_FLAGS_WAIT_ANSWER_13, payload,
                          kTsfQueryLength, FwCmdAnswerCallback(twtGetTsfDone), reinterpret_cast<ULONG64>(record),
                          kTsfArgument);
    if (!NT_SUCCESS(status)) {
        // A refused or failed query never reaches its answer callback: the record goes here.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "TSF query: 0x%08X", static_cast<unsigned>(status));
        FreeRecord(record);
    }
    UNREFERENCED_PARAMETER(adapter);
    return status;
}

// Runs when the TSF answer arrives and must free the record on every path past the null test. Port
// and entry are looked up afresh, since the link can have gone while the query was out.
NTSTATUS twtGetTsfDone(PMP_ADAPTER adapter, ULONG64 context, ULONG argument, PUCHAR answerEvent)
{
    UNREFERENCED_PARAMETER(argument);
    auto* record = reinterpret_cast<PTWT_REQUEST_RECORD>(context);
    if (record == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port = adapter != nullptr ? TwtPortOfBssIndex(adapter, record->BssIndex) : nullptr;
    PMAC_TABLE_ENTRY entry = TwtAccessPointEntry(port);
    const ULONG payloadLength = answerEvent != nullptr ? FwEventViewPayloadLength(answerEvent) : 0;
    const BOOLEAN third = static_cast<BOOLEAN>(adapter != nullptr && QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X);
    // The TSF sits at payload offset 24 (two u32) on the third generation, at 32 (u64) on the others.
    const ULONG tsfEnd = third ? 32 : 40;
    // The answer has to reach the end of the TSF: 24 + 8 = 32 octets on the third generation, 32 +
    // 8 = 40 on the others.
    if (port == nullptr || entry == nullptr || payloadLength < kTsfAnswerMinimum || payloadLength < tsfEnd ||
        record->FlowId >= TWT_FLOWS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "TSF answer of %u bytes dropped (kind %u)", static_cast<unsigned>(payloadLength),
                 static_cast<unsigned>(record->Kind));
        FreeRecord(record);
        return STATUS_UNSUCCESSFUL;
    }
    const PUCHAR payload = answerEvent + FW_EVENT_VIEW_PAYLOAD_OFFSET;
    const ULONG64 tsf = third ? (ReadLe32(payload + 24) | (static_cast<ULONG64>(ReadLe32(payload + 28)) << 32))
                              : ReadLe64(payload + 32);
    const UCHAR flow = record->FlowId;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "TSF %llu for TWT request %u of flow %u",
             static_cast<unsigned long long>(tsf), static_cast<unsigned>(record->Kind), static_cast<unsigned>(flow));
    switch (record->Kind) {
    case TWT_REQUEST_LOCAL: {
        TWT_PARAMS params = record->Params;
        // No frames are involved: the agreement goes straight into a slot and to the firmware.
        params.TargetWakeTime = tsf + kLocalAgreementDelayUs;
        (void)twtAgrtAdd(adapter, port, entry, &params, flow);
        break;
    }
    case TWT_REQUEST_SETUP:
        // Stored before the message is posted, because twtActSendSetup builds its frame from this
        // place.
        entry->Rlm.TwtFlows[flow].Request = record->Params;
        entry->Rlm.TwtFlows[flow].Request.TargetWakeTime = tsf + kSetupDelayUs;
        (void)twtPostMsg(adapter, entry, TWT_MSG_SEND_SETUP, flow);
        break;
    case TWT_REQUEST_RESUME: {
        ULONG64 next = tsf + kSetupDelayUs;
        // A peer with flexible TWT accepts any next wake time. For others the time has to fall on
        // the agreement's own schedule, so it is moved to the next point of it.
        if (!RlmGetBit(entry->Rlm.HeMacCap, HE_MAC_FLEXIBLE_TWT)) {
            next = twtGetNextTwt(adapter, record->BssIndex, flow, next);
        }
        TWT_RESUME_MSG msg{};
        msg.EntryRef = entry->WlanIdx;
        msg.FlowId = flow;
        msg.SizeCode = kResumeSizeCode;
        msg.NextTwt = next;
        (void)MlmeEnqueue(adapter, port, MLME_TWT_STATE_MACHINE, TWT_MSG_RESUME, sizeof(msg), &msg);
        break;
    }
    default:
        break;
    }
    FreeRecord(record);
    return STATUS_SUCCESS;
}

// Gives the first wake time of the schedule after t. A flow without a slot keeps zeroed
// parameters, hence interval 0 and result 0, which also keeps the modulo below from dividing by
// zero.
ULONG64 twtGetNextTwt(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR flowId, ULONG64 t)
{
    UCHAR index = 0;
    TWT_PARAMS params{};
    (void)twtAgrtSlotFind(adapter, bssIndex, flowId, &index, &params);
    // Computed in 64 bits: an exponent up to 31 shifts the mantissa past 32 bits.
    const ULONG64 interval = params.WakeIntervalExp < 48
                                 ? static_cast<ULONG64>(params.WakeIntervalMantissa) << params.WakeIntervalExp
                                 : 0;
    if (interval == 0) {
        return 0;
    }
    // The schedule has not begun yet, and the unsigned subtraction below would wrap.
    if (t < params.TargetWakeTime) {
        return params.TargetWakeTime;
    }
    // With target 1000, interval 1024 and t = 3500 the remainder is 2500 % 1024 = 452, giving 3500
    // + 1024 - 452 = 4072, which is 1000 + 3 * 1024. A t exactly on the schedule gives the
    // following point, not t itself.
    return t + interval - ((t - params.TargetWakeTime) % interval);
}

// ================================================================================================
// frames
// ================================================================================================
ULONG twtBuildSetupFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId,
                         const TWT_PARAMS* params, PUCHAR buffer)
{
    UCHAR header[MGMT_HEADER_SIZE];
    (void)ActionHeader(adapter, port, entry, header);
    // Five octets of category, action, token, element id and length, then the 15 of the element:
    // 20 in all, the last at index 19.
    UCHAR body[TWT_SETUP_FRAME_LEN - MGMT_HEADER_SIZE] = {};
    body[0] = DOT11_CATEGORY_UNPROTECTED_S1G;
    body[1] = kActionSetup;
    body[2] = 0;  // dialog token
    body[3] = DOT11_IE_TWT;
    body[4] = kTwtElementLength;
    body[5] = 0;  // control
    WriteLe16(body + 6, RequestType(*params, flowId));
    WriteLe64(body + 8, params->TargetWakeTime);
    body[16] = params->MinWakeDuration;
    WriteLe16(body + 17, params->WakeIntervalMantissa);
    body[19] = 0;  // TWT channel
    ULONG length = 0;
    // The parts are variable arguments, so the lengths are cast to ULONG; a plain sizeof would
    // pass a wider type on 64-bit builds. END_OF_ARGS must close the list.
    return BuildFrameFromParts(buffer, &length, static_cast<ULONG>(MGMT_HEADER_SIZE), header,
                               static_cast<ULONG>(sizeof(body)), body, END_OF_ARGS);
}

ULONG twtBuildInfoFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId, UCHAR sizeCode,
                        ULONG64 nextTwt, PUCHAR buffer)
{
    // Octets of next TWT for size codes 0 to 3.
    static const UCHAR kNextTwtBytes[4] = {0, 4, 6, 8};
    UCHAR header[MGMT_HEADER_SIZE];
    (void)ActionHeader(adapter, port, entry, header);
    UCHAR body[3 + 8] = {};
    body[0] = DOT11_CATEGORY_UNPROTECTED_S1G;
    body[1] = kActionInformation;
    // Flow 2 with size code 3 gives 0x62; as a suspension, with code 0, it gives 0x02.
    body[2] = static_cast<UCHAR>((flowId & 0x7) | ((sizeCode & 0x3) << 5));
    // All eight octets are written, but the length below sends just as many as the size code
    // names. Being little-endian, a shorter form keeps the low part of the time.
    WriteLe64(body + 3, nextTwt);
    ULONG length = 0;
    return BuildFrameFromParts(buffer, &length, static_cast<ULONG>(MGMT_HEADER_SIZE), header,
                               static_cast<ULONG>(3 + kNextTwtBytes[sizeCode & 0x3]), body, END_OF_ARGS);
}

ULONG twtBuildTeardownFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId, PUCHAR buffer)
{
    UCHAR header[MGMT_HEADER_SIZE];
    (void)ActionHeader(adapter, port, entry, header);
    // The flow id goes in unmasked and must be below 8, because the upper bits of this octet carry
    // the negotiation type and the teardown of every agreement.
    const UCHAR body[3] = {DOT11_CATEGORY_UNPROTECTED_S1G, kActionTeardown, flowId};
    ULONG length = 0;
    return BuildFrameFromParts(buffer, &length, static_cast<ULONG>(MGMT_HEADER_SIZE), header,
                               static_cast<ULONG>(sizeof(body)), body, END_OF_ARGS);
}

// The three senders work alike: get a buffer, build into it, hand it to SendFrame with the frame's
// own packet id. The buffer is SendFrame's from then on, so nothing is freed here.
NTSTATUS twtSendSetupFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId,
                           const TWT_PARAMS* params)
{
    PUCHAR buffer = nullptr;
    NTSTATUS status = FrameBuffer(adapter, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return SendFrame(adapter, buffer, twtBuildSetupFrame(adapter, port, entry, flowId, params, buffer), TWT_PID_SETUP);
}

NTSTATUS twtSendInfoFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId, UCHAR sizeCode,
                          ULONG64 nextTwt)
{
    PUCHAR buffer = nullptr;
    NTSTATUS status = FrameBuffer(adapter, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // nextTwt matters only with a nonzero size code; the suspension passes 0 for both.
    return SendFrame(adapter, buffer, twtBuildInfoFrame(adapter, port, entry, flowId, sizeCode, nextTwt, buffer),
                     TWT_PID_INFORMATION);
}

NTSTATUS twtSendTeardownFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR flowId)
{
    PUCHAR buffer = nullptr;
    NTSTATUS status = FrameBuffer(adapter, &buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The outcome on the air comes later through twtTxDoneHandler; this status covers just the
    // handing over.
    return SendFrame(adapter, buffer, twtBuildTeardownFrame(adapter, port, entry, flowId, buffer), TWT_PID_TEARDOWN);
}
