// The SAE authentication machine (machine 20): the station's commit and confirm frames over the air.
// The OS computes the SAE values and hands them over with the SAE parameters property; this machine
// frames and sends them, keeps the commit for one retransmission, passes the access point's commit
// and confirm up to the OS, asks the OS once to resend the confirm, and times the exchange out.
#include "Common/mlme/mlmesae.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kOwnerSae = 0x53414531;  // "SAE1"
// Event log ids for the four steps of the exchange, numbered in the order the frames cross the
// air: commit out, commit in, confirm out, confirm in.
constexpr ULONG kLogSendSeq1 = 0x40020407u;
constexpr ULONG kLogRecvSeq2 = 0x40020408u;
constexpr ULONG kLogSendSeq3 = 0x40020409u;
constexpr ULONG kLogRecvSeq4 = 0x4002040Au;
// Wait after an access point refuses the commit temporarily, used only while the kept commit has
// not gone out a second time.
constexpr ULONG kTryLaterMs = 1000;
constexpr ULONG kDefaultPeriodMs = 2000;
constexpr UCHAR kTokenContainerId = 93;

// SAE states and messages.
constexpr ULONG kIdle = 0;
// States and messages index the action table set up in MlmeSAEStateMachineInit, so their values
// must stay below SAE_MACHINE_STATES and SAE_MACHINE_MSGS. In kPeerCommit the peer's commit has
// been passed up and the OS's confirm is awaited.
constexpr ULONG kCommitSent = 1;
constexpr ULONG kPeerCommit = 2;
constexpr ULONG kConfirmSent = 3;
constexpr ULONG kMsgSendCommit = 0;
constexpr ULONG kMsgPeerCommit = 1;
constexpr ULONG kMsgSendConfirm = 2;
constexpr ULONG kMsgPeerConfirm = 3;
constexpr ULONG kMsgTimeout = 4;

void LogStep(PMP_ADAPTER adapter, ULONG id) { (void)WriteSystemEventLog(adapter, id, 0, nullptr, 0); }

void SaeSetState(PMP_PORT port, ULONG state) { port->Mlme.SaeMachine.CurrState = state; }

// A registry value of 0 means unset and gives 2000 ms; other values are taken as they are, with no
// range check.
ULONG Period(PMP_ADAPTER adapter)
{
    const ULONG ms = adapter->RegistryBlock.SaeTO;
    return ms == 0 ? kDefaultPeriodMs : ms;
}

// Leaving out ms, or passing 0, selects the configured period. This is why the busy case in
// MlmeSAEReceiveCommitRequest can pass 0 to mean the normal wait.
void Arm(PMP_ADAPTER adapter, PMP_PORT port, ULONG ms = 0)
{
    (void)PlatformSetTimer(port, &port->Mlme.SaeTimeoutTimer, ms != 0 ? ms : Period(adapter));
}

// The call wants a place for its result, but the callers go on the same way whether or not a timer
// was pending.
void CancelSaeTimer(PMP_PORT port)
{
    UCHAR cancelled = FALSE;
    PlatformCancelTimer(&port->Mlme.SaeTimeoutTimer, &cancelled);
}

// The address compared with is the one StartSaeFrame stored for the frame last sent, so frames
// from other access points can be told apart.
bool IsMlmeBssid(PMP_ADAPTER adapter, const UCHAR* addr) { return std::memcmp(addr, adapter->Mlme.Cntl.MlmeBssid, 6) == 0; }

// A view of a packed SAE message body whose every length was checked against the body.
struct SaeView {
    // The header is a copy, but the pointers below lead into the message body itself: a view must
    // not be used after its queue element is gone.
    SAE_MSG_HEADER h;
    const UCHAR* scalar;
    const UCHAR* element;
    const UCHAR* token;
    const UCHAR* rejected;
    const UCHAR* confirm;
};

// Reads what MlmeSaePackParams wrote. The parts have no markers of their own, so both must keep
// the same order: scalar, element, token, rejected groups, confirm. With a scalar of 32 and an
// element of 64 bytes and nothing else, the scalar starts right after the header, the element 32
// bytes further, and the three empty parts all point 96 bytes after the header.
bool ViewBody(const void* body, ULONG length, SaeView* v)
{
    if (body == nullptr || length < sizeof(SAE_MSG_HEADER) || length > MLME_MSG_SIZE) {
        return false;
    }
    // Copied rather than cast, so the body needs no particular alignment.
    std::memcpy(&v->h, body, sizeof(v->h));
    const ULONG total = sizeof(SAE_MSG_HEADER) + static_cast<ULONG>(v->h.ScalarLength) + v->h.ElementLength +
                        v->h.TokenLength + v->h.RejectedGroupsLength + v->h.ConfirmLength;
    // The lengths are 16 bits each, so the 32-bit sum cannot wrap. Bytes left over after the last
    // part are tolerated.
    if (total > length) {
        return false;
    }
    const UCHAR* p = static_cast<const UCHAR*>(body) + sizeof(SAE_MSG_HEADER);
    v->scalar = p;
    v->element = v->scalar + v->h.ScalarLength;
    v->token = v->element + v->h.ElementLength;
    v->rejected = v->token + v->h.TokenLength;
    v->confirm = v->rejected + v->h.RejectedGroupsLength;
    return true;
}

// Builds the commit frame of the view into `buffer`; 0 when it does not fit.
ULONG BuildCommit(PMP_ADAPTER adapter, PMP_PORT port, const SaeView& v, PUCHAR buffer)
{
    HEADER_802_11 header;
    // StartSaeFrame must have run before this, since it stores the peer as MlmeBssid; both
    // addresses passed here are then the same access point.
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_AUTH, 0, v.h.PeerBssid, adapter->Mlme.Cntl.MlmeBssid);
    const bool h2e = port->Ind.SaeH2e == 1;
    UCHAR fixed[8];
    WriteLe16(fixed, AUTH_ALG_SAE);
    WriteLe16(fixed + 2, 1);
    // The status field of a commit tells the access point which way the password element was
    // derived: the hash-to-element code, or 0 for hunting and pecking.
    WriteLe16(fixed + 4, h2e ? DOT11_STATUS_SAE_HASH_TO_ELEMENT : 0);
    WriteLe16(fixed + 6, v.h.FiniteCyclicGroup);
    const bool token = (v.h.CommitOptions & SAE_COMMIT_OPTION_TOKEN) != 0;
    // Rejected groups belong to hash-to-element alone. Without it the option bit is ignored and
    // the list is left out.
    const bool rejected = h2e && (v.h.CommitOptions & SAE_COMMIT_OPTION_REJECTED_GROUPS) != 0;
    const ULONG rejectedLength = rejected ? v.h.RejectedGroupsLength : 0;
    ULONG length = 0;
    if (!token) {
        BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, 8u, fixed,
                            static_cast<ULONG>(v.h.ScalarLength), v.scalar, static_cast<ULONG>(v.h.ElementLength),
                            v.element, rejectedLength, v.rejected, END_OF_ARGS);
    } else if (!h2e) {
        // Without hash-to-element the token has no container and stands between the group and the
        // scalar, not after the element.
        BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, 8u, fixed,
                            static_cast<ULONG>(v.h.TokenLength), v.token, static_cast<ULONG>(v.h.ScalarLength),
                            v.scalar, static_cast<ULONG>(v.h.ElementLength), v.element, END_OF_ARGS);
    } else {
        // Hash-to-element: the token travels in its container element after the element; the
        // commit that answers a token request carries no rejected groups.
        const UCHAR l = port->Ind.SaeH2eElementLength;
        const UCHAR container[3] = {DOT11_IE_EXTENSION, l, kTokenContainerId};
        // An element's length byte counts everything after it, the container id included. For a
        // token of 32 bytes and l = 33, three header bytes plus 32 make 35, which is 2 + 33. With
        // l = 32 the id byte is left out, and 2 + 32 again agrees with the length byte.
        const ULONG containerLength = l == v.h.TokenLength ? 2u : 3u;
        BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, 8u, fixed,
                            static_cast<ULONG>(v.h.ScalarLength), v.scalar, static_cast<ULONG>(v.h.ElementLength),
                            v.element, containerLength, container, static_cast<ULONG>(v.h.TokenLength), v.token,
                            END_OF_ARGS);
        // The stored length serves one commit only; the next token commit needs it set again.
        port->Ind.SaeH2eElementLength = 0;
    }
    return length;
}

}  // namespace

// Flattens the parameters into one message body, so the queued request holds copies and does not
// depend on the buffers in params. On failure after the null checks *length is 0 and nothing has
// been written to out.
BOOLEAN MlmeSaePackParams(const SAE_PARAMS* params, PUCHAR out, ULONG room, PULONG length)
{
    if (params == nullptr || out == nullptr || length == nullptr) {
        return FALSE;
    }
    *length = 0;
    // This order is the layout of the body and must match the pointer arithmetic in ViewBody.
    const SAE_BUFFER* parts[] = {&params->Scalar, &params->Element, &params->AntiCloggingToken,
                                 &params->RejectedGroups, &params->Confirm};
    ULONG total = sizeof(SAE_MSG_HEADER);
    for (const SAE_BUFFER* b : parts) {
        const ULONG n = b->Buffer != nullptr ? b->Length : 0;
        // The 16-bit limit is tested first: it keeps the sum from wrapping and makes the USHORT
        // casts below lossless. The header counts in total from the start, so a room too small for
        // it fails even when all the parts are empty.
        if (n > 0xFFFFu || total + n > room) {
            return FALSE;
        }
        total += n;
    }
    SAE_MSG_HEADER h{};
    h.Presence = params->Presence;
    std::memcpy(h.PeerBssid, params->PeerBssid, 6);
    h.RequestType = params->RequestType;
    h.CommitOptions = params->CommitOptions;
    h.FiniteCyclicGroup = params->FiniteCyclicGroup;
    // A part without a buffer counts as empty whatever its Length says, as in the size loop above.
    auto len = [](const SAE_BUFFER& b) { return static_cast<USHORT>(b.Buffer != nullptr ? b.Length : 0); };
    h.ScalarLength = len(params->Scalar);
    h.ElementLength = len(params->Element);
    h.TokenLength = len(params->AntiCloggingToken);
    h.RejectedGroupsLength = len(params->RejectedGroups);
    h.SendConfirm = params->SendConfirm;
    h.ConfirmLength = len(params->Confirm);
    h.Status = params->Status;
    std::memcpy(out, &h, sizeof(h));
    ULONG at = sizeof(h);
    for (const SAE_BUFFER* b : parts) {
        const ULONG n = len(*b);
        if (n != 0) {
            std::memcpy(out + at, b->Buffer, n);
            at += n;
        }
    }
    *length = at;
    return TRUE;
}

// Checks the whole packed body, not just the address. Either output may be null; addr is filled
// even when the result is FALSE because of a group address.
BOOLEAN MlmeSaeAuthReqSanity(const void* body, ULONG length, PUCHAR addr, PUSHORT alg)
{
    SaeView v;
    if (!ViewBody(body, length, &v)) {
        return FALSE;
    }
    if (addr != nullptr) {
        std::memcpy(addr, v.h.PeerBssid, 6);
    }
    if (alg != nullptr) {
        *alg = AUTH_ALG_SAE;
    }
    // The lowest bit of the first byte marks a group address, which cannot be an access point to
    // authenticate with: 0x01 is refused, 0x02 passes.
    return static_cast<BOOLEAN>((v.h.PeerBssid[0] & 0x01) == 0);
}

// FALSE does not mean the outputs are empty. Once the length has passed, address, algorithm,
// sequence and status are filled before the verdict, and MlmeSAEReceiveCommitRequest relies on
// that to handle a refused commit. A frame of bad length leaves them untouched, so callers start
// them at zero.
BOOLEAN PeerSAEAuthSanity(PMP_ADAPTER adapter, PMP_PORT port, const void* frame, ULONG length, PUCHAR addr2,
                          PUSHORT alg, PUSHORT seq, PUSHORT status)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || frame == nullptr || length < DOT11_AUTH_ELEMENTS_OFFSET || length > MLME_MSG_SIZE) {
        return FALSE;
    }
    const auto* f = static_cast<const UCHAR*>(frame);
    // Offsets into the management frame: the transmitter address at byte 10, then after the
    // 24-byte header the algorithm, the sequence number and the status, two bytes each.
    std::memcpy(addr2, f + 10, 6);
    *alg = ReadLe16(f + 24);
    *seq = ReadLe16(f + 26);
    *status = ReadLe16(f + 28);
    switch (*alg) {
    case AUTH_ALG_OPEN:
        return static_cast<BOOLEAN>(*seq == 1 || *seq == 2);
    case AUTH_ALG_SHARED_KEY:
        return static_cast<BOOLEAN>(*seq >= 1 && *seq <= 4);
    case AUTH_ALG_SAE: {
        // Only a commit is judged by its status. A confirm passes with any status, so a refusal at
        // that step also reaches the OS.
        if (*seq != 1) {
            return TRUE;
        }
        const UCHAR h2e = port->Ind.SaeH2e;
        // Without hash-to-element only status 0 is a good commit. A request for a token or a
        // temporary refusal therefore gives FALSE here and is sorted out by the caller.
        if (h2e == 0) {
            return static_cast<BOOLEAN>(*status == 0);
        }
        if (h2e == 1) {
            return static_cast<BOOLEAN>(*status == 0 || *status == DOT11_STATUS_SAE_HASH_TO_ELEMENT);
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Gives a new exchange its one commit retransmission and its one confirm resend request again.
// Sending a commit renews only the first of them; ConfirmResend is left alone there.
VOID MlmeSAEResendReset(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    SAE_PORT_STATE& sae = port->Mlme.Sae;
    std::memset(sae.KeptCommit, 0, sizeof(sae.KeptCommit));
    sae.KeptCommitLength = 0;
    sae.CommitResent = 0;
    sae.ConfirmResend = 0;
    CancelSaeTimer(port);
}

VOID MlmeSAEFreeParams(PMP_PORT port)
{
    if (port == nullptr) {
        return;
    }
    SAE_PARAMS& p = port->Mlme.Sae.Params;
    for (SAE_BUFFER* b : {&p.Scalar, &p.Element, &p.AntiCloggingToken, &p.RejectedGroups, &p.Confirm}) {
        // Only buffers marked as owned are freed; borrowed ones are just forgotten. The clearing
        // that follows makes a second call harmless.
        if (b->Owned != 0 && b->Buffer != nullptr) {
            PlatformFreeMemory(b->Buffer, b->Length);
        }
        *b = {};
    }
}

// Pairs without an action here go to Drop. A commit request is thus taken only in Idle and a
// confirm request only after the peer's commit, which is why the handlers must set the state
// before the OS is told to go on.
VOID MlmeSAEStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    StateMachineInit(machine, port->Mlme.SaeFunc, SAE_MACHINE_STATES, SAE_MACHINE_MSGS, Drop, kIdle, 0);
    StateMachineSetAction(machine, kIdle, kMsgSendCommit, MlmeSAESendCommitRequest);
    StateMachineSetAction(machine, kCommitSent, kMsgPeerCommit, MlmeSAEReceiveCommitRequest);
    StateMachineSetAction(machine, kCommitSent, kMsgTimeout, MlmeSAETimeoutAction);
    StateMachineSetAction(machine, kPeerCommit, kMsgSendConfirm, MlmeSAESendConfirmRequest);
    StateMachineSetAction(machine, kPeerCommit, kMsgTimeout, MlmeSAETimeoutAction);
    StateMachineSetAction(machine, kConfirmSent, kMsgPeerConfirm, MlmeSAEReceiveConfirmRequest);
    StateMachineSetAction(machine, kConfirmSent, kMsgTimeout, MlmeSAETimeoutAction);
}

namespace {

// The OS's request to send a commit or a confirm: its peer and parameters, with the exchange's timer
// stopped. A request that cannot be read sends the machine back to Idle.
bool TakeSendRequest(PMP_PORT port, const MLME_QUEUE_ELEM* elem, PUCHAR peer, SaeView* v)
{
    USHORT alg = 0;
    // The first check fetches the peer and refuses a group address; the second call is needed
    // because the first keeps its view to itself.
    if (!MlmeSaeAuthReqSanity(elem->Msg, elem->MsgLen, peer, &alg) || !ViewBody(elem->Msg, elem->MsgLen, v)) {
        SaeSetState(port, kIdle);
        return false;
    }
    CancelSaeTimer(port);
    return true;
}

// The exchange's access point and algorithm, and the buffer of its next frame (none: back to Idle).
PUCHAR StartSaeFrame(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer)
{
    // Set before the frame is built: the header is made from this address, and the receive
    // handlers later use both values to decide whether an answer belongs to this exchange. The
    // caller owns the returned buffer until it frees it or hands it to MlmeStaSendMgmtFrame.
    std::memcpy(adapter->Mlme.Cntl.MlmeBssid, peer, 6);
    adapter->Mlme.Conn.MlmeAuthAlgorithm = AUTH_ALG_SAE;
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerSae, &buffer)) || buffer == nullptr) {
        SaeSetState(port, kIdle);
        return nullptr;
    }
    return buffer;
}

}  // namespace

VOID MlmeSAESendCommitRequest(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    UCHAR peer[6];
    SaeView v;
    if (!TakeSendRequest(port, elem, peer, &v)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "SAE commit request refused");
        return;
    }
    if (port->Channel.Band == BAND_6G && port->Ind.SaeH2e != 1) {
        // In 6 GHz the password element is derived by hash-to-element only: a hunting-and-pecking
        // commit is not sent, and the authentication with this access point fails.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "SAE commit without hash-to-element refused in 6 GHz");
        SaeSetState(port, kIdle);
        // Both machines are put back to idle before the connect-control machine hears of the
        // failure.
        port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
        MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, MLME_STATUS_INVALID);
        return;
    }
    PUCHAR buffer = StartSaeFrame(adapter, port, peer);
    if (buffer == nullptr) {
        return;
    }
    const ULONG length = BuildCommit(adapter, port, v, buffer);
    if (length == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "SAE commit does not fit a frame: not sent");
        MlmeFreeMemory(adapter, buffer);
        SaeSetState(port, kIdle);
        return;
    }
    SAE_PORT_STATE& sae = port->Mlme.Sae;
    const bool token = (v.h.CommitOptions & SAE_COMMIT_OPTION_TOKEN) != 0;
    const bool rejected = port->Ind.SaeH2e == 1 && (v.h.CommitOptions & SAE_COMMIT_OPTION_REJECTED_GROUPS) != 0;
    bool send = true;
    // On a test network plain commits alternate: the first is sent and sets the toggle, the next
    // is built but not sent and clears it. Commits with a token or rejected groups always go out
    // and leave the toggle as it is. The toggle belongs to the adapter, not to the port.
    if (!token && !rejected) {
        UCHAR& toggle = adapter->Mlme.SaeCommitSkip;
        if (toggle == 0) {
            if (port->ConnectConfig.CertTestFlag == 1) {
                toggle = 1;
            }
        } else {
            toggle = 0;
            send = false;
        }
    }
    if (send) {
        // Kept before the send: the transmit path takes the buffer.
        if (length < SAE_KEPT_COMMIT_ROOM) {
            std::memcpy(sae.KeptCommit, buffer, length);
            sae.KeptCommitLength = length;
            sae.CommitResent = 0;
        } else {
            // A commit too long to keep counts as already resent, so the first expiry ends the
            // exchange. At the default period that is after 2000 ms; a kept commit goes out again
            // at 2000 ms and times out at 4000 ms.
            sae.KeptCommitLength = 0;
            sae.CommitResent = 1;
        }
        (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
        LogStep(adapter, kLogSendSeq1);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "SAE commit skipped on the test network");
        MlmeFreeMemory(adapter, buffer);
        // With no kept commit but the retry still open, the first expiry sends nothing and only
        // starts the timer again, so the wait is as long as for a commit that was sent.
        sae.KeptCommitLength = 0;
        sae.CommitResent = 0;
    }
    Arm(adapter, port);
    SaeSetState(port, kCommitSent);
}

// Runs only in kCommitSent. A good commit leads on to the confirm, a temporary refusal keeps the
// state and waits, and any other refusal returns to Idle and goes up to the OS.
VOID MlmeSAEReceiveCommitRequest(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    UCHAR addr2[6] = {};
    USHORT alg = 0;
    USHORT seq = 0;
    USHORT status = 0;
    const bool accepted = PeerSAEAuthSanity(adapter, port, elem->Msg, elem->MsgLen, addr2, &alg, &seq, &status);
    // The outputs of a frame too short to read are still zero, so it cannot pass as the access
    // point's answer.
    const bool ours = elem->MsgLen >= DOT11_AUTH_ELEMENTS_OFFSET && IsMlmeBssid(adapter, addr2) && seq == 1;
    const bool sae = adapter->Mlme.Conn.MlmeAuthAlgorithm == AUTH_ALG_SAE;
    if (accepted) {
        LogStep(adapter, kLogRecvSeq2);
        if (!ours) {
            return;
        }
        CancelSaeTimer(port);
        // The state changes before the indication because the OS may answer it with a confirm
        // request, which is taken only in kPeerCommit. The timer started afterwards limits the
        // wait for that answer.
        if (sae) {
            SaeSetState(port, kPeerCommit);
            (void)WdiGeneratorEventIndicateSAE(adapter, port, elem->Msg, elem->MsgLen, nullptr,
                                               WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE);
        }
        Arm(adapter, port);
        return;
    }
    if (!ours) {
        return;
    }
    CancelSaeTimer(port);
    if (!sae) {
        Arm(adapter, port);
        return;
    }
    // The state stays kCommitSent. First refusal: 1000 ms, then the timer callback resends the
    // commit. Refused again, the normal period runs and its expiry ends the exchange.
    if (status == DOT11_STATUS_REFUSED_TEMPORARILY) {
        // The access point is busy: wait (the kept commit goes out again at the first expiry).
        Arm(adapter, port, port->Mlme.Sae.CommitResent == 0 ? kTryLaterMs : 0);
        return;
    }
    // Idle comes first, since it is the one state that takes a new commit request: the OS can
    // answer the refusal, for example a demand for a token, with another commit.
    SaeSetState(port, kIdle);
    (void)WdiGeneratorEventIndicateSAE(adapter, port, elem->Msg, elem->MsgLen, nullptr,
                                       WDI_SAE_INDICATION_TYPE_COMMIT_RESPONSE);
    Arm(adapter, port);
}

VOID MlmeSAESendConfirmRequest(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    UCHAR peer[6];
    SaeView v;
    if (!TakeSendRequest(port, elem, peer, &v)) {
        return;
    }
    PUCHAR buffer = StartSaeFrame(adapter, port, peer);
    if (buffer == nullptr) {
        return;
    }
    HEADER_802_11 header;
    // The fixed fields have the commit's layout except for the last: transaction sequence 2,
    // status 0, and the OS's send-confirm counter where the commit carries the group.
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_AUTH, 0, peer, adapter->Mlme.Cntl.MlmeBssid);
    UCHAR fixed[8];
    WriteLe16(fixed, AUTH_ALG_SAE);
    WriteLe16(fixed + 2, 2);
    WriteLe16(fixed + 4, 0);
    WriteLe16(fixed + 6, v.h.SendConfirm);
    ULONG length = 0;
    BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, 8u, fixed,
                        static_cast<ULONG>(v.h.ConfirmLength), v.confirm, END_OF_ARGS);
    // Nothing was sent, so the buffer is still owned here and must be freed; after a send it
    // belongs to the transmit path.
    if (length == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "SAE confirm does not fit a frame: not sent");
        MlmeFreeMemory(adapter, buffer);
        SaeSetState(port, kIdle);
        return;
    }
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    LogStep(adapter, kLogSendSeq3);
    Arm(adapter, port);
    SaeSetState(port, kConfirmSent);
}

VOID MlmeSAEReceiveConfirmRequest(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    UCHAR addr2[6] = {};
    USHORT alg = 0;
    USHORT seq = 0;
    USHORT status = 0;
    if (!PeerSAEAuthSanity(adapter, port, elem->Msg, elem->MsgLen, addr2, &alg, &seq, &status)) {
        return;
    }
    LogStep(adapter, kLogRecvSeq4);
    // Checked before the timer is touched, so a stray frame or a late repeat of the commit cannot
    // stop the wait for the real confirm.
    if (!IsMlmeBssid(adapter, addr2) || seq != 2) {
        return;
    }
    CancelSaeTimer(port);
    if (adapter->Mlme.Conn.MlmeAuthAlgorithm == AUTH_ALG_SAE) {
        // The OS checks the confirm; its verdict through the SAE parameters ends the exchange. Until
        // then the machine stays here without a timer, and a repeated confirm goes up again.
        port->Mlme.AuthMachine.CurrState = AUTH_STATE_WAIT_SEQ4;
        (void)WdiGeneratorEventIndicateSAE(adapter, port, elem->Msg, elem->MsgLen, nullptr,
                                           WDI_SAE_INDICATION_TYPE_CONFIRM_RESPONSE);
    }
}

// Ends the exchange for good: both machines return to idle and the connect-control machine gets
// the authentication confirm with a timeout status.
VOID MlmeSAETimeoutAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    SaeSetState(port, kIdle);
    port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
    MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, MLME_STATUS_TIMEOUT);
}

// Each expiry does one of three things: resend the commit once, ask the OS once for a new confirm,
// or give up by posting kMsgTimeout. The first two start the timer again.
VOID MlmeSAETimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // Returning without starting the timer again lets it die out while the adapter is going away.
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    SAE_PORT_STATE& sae = port->Mlme.Sae;
    const ULONG state = port->Mlme.SaeMachine.CurrState;
    if (sae.CommitResent == 0 && state == kCommitSent) {
        // Marked before the attempt, so a failed allocation also uses up the single retry and the
        // next expiry gives up.
        sae.CommitResent = 1;
        PUCHAR buffer = nullptr;
        if (sae.KeptCommitLength != 0 && sae.KeptCommitLength <= SAE_KEPT_COMMIT_ROOM &&
            NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerSae, &buffer)) && buffer != nullptr) {
            // A fresh buffer is filled for each send because the transmit path takes it; the kept
            // copy stays with the port.
            std::memcpy(buffer, sae.KeptCommit, sae.KeptCommitLength);
            (void)MlmeStaSendMgmtFrame(adapter, buffer, sae.KeptCommitLength, TRUE);
        }
        Arm(adapter, port);
    } else if (state == kConfirmSent && sae.ConfirmResend == 0) {
        sae.ConfirmResend = 1;
        (void)WdiGeneratorEventIndicateSAE(adapter, port, nullptr, 0, port->Mlme.Sae.Params.PeerBssid,
                                           WDI_SAE_INDICATION_TYPE_CONFIRM_REQUEST_RESEND_REQUEST);
        Arm(adapter, port);
    } else {
        // Only an exchange that fails after the confirm was sent is reported to the OS as an error
        // here; in the other states the timeout message alone ends it.
        if (state == kConfirmSent) {
            (void)WdiGeneratorEventIndicateSAE(adapter, port, nullptr, 0, adapter->Mlme.Cntl.MlmeBssid,
                                               WDI_SAE_INDICATION_TYPE_ERROR);
        }
        (void)MlmeEnqueue(adapter, port, MLME_SAE_STATE_MACHINE, kMsgTimeout, 0, nullptr);
    }
    // Tested after whichever branch ran above, not only when the exchange is given up.
    if (port->ConnectConfig.CertTestFlag == 1) {
        // The test networks fall back to open system with PMKSA caching.
        MLME_AUTH_REQ request;
        // The request goes to the same access point as the SAE exchange, with only the algorithm
        // changed to open system.
        MlmeCntAuthParamFill(port, &request, adapter->Mlme.Cntl.MlmeBssid, AUTH_ALG_OPEN);
        port->Mlme.Cntl.FullSaeNeeded = 0;
        port->Mlme.Cntl.PmksaCachingAttempted = 1;
        (void)MlmeEnqueue(adapter, port, MLME_AUTH_STATE_MACHINE, MT2_MLME_AUTH_REQ, sizeof(request), &request);
        port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
        WriteOnce(port->Mlme.CntlMachine.CurrState, CNTL_WAIT_AUTH);
    }
}
