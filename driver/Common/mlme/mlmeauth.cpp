// The station authentication machines: the authentication exchange (machine 2: open system, shared
// key, fast BSS transition), the deauthentication frames the station sends, and the received
// deauthentication of the linked access point (machine 3).
#include "Common/mlme/mlmeauth.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeinfo_types.h"
#include "Common/mlme/mlmewep.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

namespace {

constexpr ULONG kOwnerAuth = 0x41555448;  // "AUTH"
constexpr ULONG kLogSendAuthSeq1 = 0x40020407u;
constexpr ULONG kLogRecvAuthSeq2 = 0x40020408u;
constexpr ULONG kLogSendAuthSeq3 = 0x40020409u;
constexpr ULONG kLogRecvAuthSeq4 = 0x4002040Au;
// The first wait, for frame 2, runs on the timeout the request carries. This value covers the two
// later waits: the one after an FT response was saved and the one after the shared-key third frame
// went out.
constexpr ULONG kFrameSeq2Timeout = 200;          // ms: FT answer of the OS, shared-key fourth frame
constexpr ULONG64 kClass2DeauthGap = kUnitsPerSecond;  // 1 s in 100 ns units
// Counts the fixed fields, the 2-byte element header and the 128-byte text. With the elements
// starting at byte 30 (a 24-byte header and three 16-bit fields) that is 160 bytes, the least
// length from which a challenge can be copied.
constexpr ULONG kChallengeFrameLen = DOT11_AUTH_ELEMENTS_OFFSET + 2 + CHALLENGE_TEXT_LEN;

// MlmeStaSetIotVendor compares these with the first three bytes of the MLME BSSID.
const UCHAR kIotVendorOuis[][3] = {
    {0x00, 0x1E, 0x58}, {0x00, 0x00, 0x11}, {0x00, 0x03, 0x7F}, {0x00, 0x40, 0xF4}, {0x00, 0x1C, 0xF0},
};

// The log call's result is dropped on purpose of flow: an event that could not be written does not
// change the exchange.
void MlmeAuthLogStep(PMP_ADAPTER adapter, ULONG id) { (void)WriteSystemEventLog(adapter, id, 0, nullptr, 0); }

// Ends the exchange: state idle and one authentication confirm.
void AuthEnd(PMP_ADAPTER adapter, PMP_PORT port, USHORT status)
{
    // Idle comes before the confirm is queued, so a new request that follows the confirm finds the
    // machine ready for it. The timer is not touched here: callers that end a running wait on a
    // received frame cancel it first, and a timeout message handled in the idle state has no
    // action there and goes to Drop.
    port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
    MlmeStaConfirm(adapter, port, CNTL_MSG_AUTH_CONFIRM, status);
}

// A received authentication frame of the access point being joined, as PeerAuthSanity reads it.
struct PEER_AUTH_FRAME {
    UCHAR Addr2[6];
    USHORT Alg;
    USHORT Seq;
    USHORT Status;
    UCHAR Challenge[CHALLENGE_TEXT_LEN];
};

// Takes the frame of the message when it is the access point's frame of this transaction sequence
// number; anything else is dropped (traced) and the exchange goes on waiting.
bool TakePeerAuth(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, USHORT sequence, PEER_AUTH_FRAME* f)
{
    // Cleared first because PeerAuthSanity can return before it writes a field, and the trace
    // below prints Seq in that case too. It also leaves Challenge zeroed for the frames that carry
    // none.
    std::memset(f, 0, sizeof(*f));
    // PeerAuthSanity has to run first, since the two comparisons read what it fills in. A repeated
    // frame 2 that arrives while frame 4 is awaited fails the last test and is dropped.
    if (!PeerAuthSanity(adapter, elem->Msg, elem->MsgLen, f->Addr2, &f->Alg, &f->Seq, &f->Status, f->Challenge) ||
        std::memcmp(f->Addr2, adapter->Mlme.Cntl.MlmeBssid, 6) != 0 || f->Seq != sequence) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "authentication frame dropped (sequence %u, frame %u awaited)",
                 static_cast<unsigned>(f->Seq), static_cast<unsigned>(sequence));
        return false;
    }
    return true;
}

// Stops the wait for the next frame, whether it was started by the request, by the FT response or
// by the shared-key third frame.
void CancelAuthTimer(PMP_PORT port)
{
    // The result is not looked at. If the callback already ran, its timeout message is in the
    // queue, and the machine's state when that message is handled decides what happens to it.
    UCHAR cancelled = FALSE;
    PlatformCancelTimer(&port->Mlme.AuthTimeoutTimer, &cancelled);
}

// A deauthentication frame {addr1, addr3 the MLME BSSID, reason} into a new MLME buffer; null without one.
PUCHAR BuildDeauth(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* addr1, USHORT reason, BOOLEAN protect,
                   PULONG length)
{
    // The caller owns the returned buffer and passes it on to MlmeStaSendMgmtFrame, which disposes
    // of it.
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerAuth, &buffer)) || buffer == nullptr) {
        return nullptr;
    }
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_DEAUTH, 0, addr1, adapter->Mlme.Cntl.MlmeBssid);
    // This marks the header and no more; the reason code in the body is written in plain form
    // below.
    if (protect) {
        header.FrameControl = static_cast<USHORT>(header.FrameControl | DOT11_FC_PROTECTED);
    }
    UCHAR body[2];
    WriteLe16(body, reason);
    // The parts are pairs of length and pointer closed by END_OF_ARGS, and the casts keep each
    // length a ULONG in the argument list. With a 24-byte header the frame is 26 bytes long.
    BuildFrameFromParts(buffer, length, static_cast<ULONG>(sizeof(header)), &header, static_cast<ULONG>(sizeof(body)),
                        body, END_OF_ARGS);
    return buffer;
}

// The FT authentication request's elements after the fixed fields: the RSN element carrying the PMK-R0
// name as its one PMKID, the mobility domain element and the fast BSS transition element.
BOOLEAN FtElementsReady(const MLME_CONN_PORT_BLOCK& c)
{
    // Both lengths must lie between 1 and 257, because MlmeAuthReqAction uses them as copy lengths
    // from arrays of FT_ELEMENT_MAX bytes.
    return c.FtEnabled != 0 && c.MobilityDomainIeLen != 0 && c.FtIeLen != 0 && c.MobilityDomainIeLen <= FT_ELEMENT_MAX &&
           c.FtIeLen <= FT_ELEMENT_MAX;
}

// The shared-key third frame: the challenge text returned under the port's default WEP key, the
// shared key slot of the default key index the OS chose (the key installation fills the slot).
void SendSharedKeySeq3(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* addr2, const UCHAR* challenge)
{
    const UCHAR keyIndex = port->Xmit.DefaultKeyIndex;
    // The index is tested before the slot's address is formed; an index outside the table gives
    // null and takes the same exit as an empty slot. A usable key has 1 to 16 bytes. This happens
    // before the allocation, so that exit has no buffer to free.
    const CIPHER_KEY* key = keyIndex < SHARED_KEY_SLOTS ? &port->Keys.SharedKey.Slot[keyIndex] : nullptr;
    if (key == nullptr || key->KeyLen == 0 || key->KeyLen > WEP_KEY_MAX) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "shared-key authentication without a default key");
        AuthEnd(adapter, port, MLME_STATUS_INVALID);
        return;
    }
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerAuth, &buffer)) || buffer == nullptr) {
        AuthEnd(adapter, port, MLME_STATUS_NO_RESOURCE);
        return;
    }
    MlmeAuthLogStep(adapter, kLogSendAuthSeq3);
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_AUTH, 0, addr2, adapter->Mlme.Cntl.MlmeBssid);
    // The receiver has to know that the body is WEP-encrypted, so the bit goes in before the frame
    // is put together.
    header.FrameControl = static_cast<USHORT>(header.FrameControl | DOT11_FC_PROTECTED);
    UCHAR iv[WEP_IV_HEADER_SIZE] = {};
    // 6 bytes of fixed fields, the 2-byte element header and the 128-byte challenge: 136 bytes,
    // all of which are encrypted.
    UCHAR body[6 + 2 + CHALLENGE_TEXT_LEN];
    WriteLe16(body, AUTH_ALG_SHARED_KEY);
    // Transaction sequence number 3, followed by a zero status, both little-endian like the
    // algorithm before them.
    WriteLe16(body + 2, 3);
    WriteLe16(body + 4, 0);
    body[6] = DOT11_IE_CHALLENGE;
    body[7] = CHALLENGE_TEXT_LEN;
    std::memcpy(body + 8, challenge, CHALLENGE_TEXT_LEN);
    UCHAR icv[WEP_ICV_SIZE] = {};
    // No cipher context is passed between the three calls beyond the adapter, so their order
    // matters: key setup, encryption of the body in place, then the integrity value over what was
    // encrypted. The first failure skips the rest, and the buffer must be freed here because it
    // was not handed to the transmit path.
    if (!NT_SUCCESS(WepKeySetup(adapter, key->Key, keyIndex, key->KeyLen, iv)) ||
        !NT_SUCCESS(WepEncryptData(adapter, body, body, sizeof(body))) || !NT_SUCCESS(WepFinishIcv(adapter, icv))) {
        MlmeFreeMemory(adapter, buffer);
        AuthEnd(adapter, port, MLME_STATUS_INVALID);
        return;
    }
    ULONG length = 0;
    // WEP frame layout: the IV header stays in clear between the MAC header and the encrypted
    // body, and the ICV closes the frame.
    BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, static_cast<ULONG>(sizeof(iv)),
                        iv, static_cast<ULONG>(sizeof(body)), body, static_cast<ULONG>(sizeof(icv)), icv, END_OF_ARGS);
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    (void)PlatformSetTimer(port, &port->Mlme.AuthTimeoutTimer, kFrameSeq2Timeout);
    // From here the peer's frame 4 or the 200 ms timer ends the exchange. A failed send is not
    // reported at this point; it shows up as that timeout.
    port->Mlme.AuthMachine.CurrState = AUTH_STATE_WAIT_SEQ4;
}

}  // namespace

// ================================================================================================
// shared by the station's exchanges
// ================================================================================================
BOOLEAN MlmeStaMfpInUse(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN withKey)
{
    // Answers FALSE without an adapter or a port, so callers then build unprotected frames.
    if (adapter == nullptr || port == nullptr) {
        return FALSE;
    }
    const ULONG auth = ReadOnce(port->Mlme.AuthAlgorithm);
    // Either the cipher or one of the three authentication values is enough for this part of the
    // test.
    const bool suite = ReadOnce(port->Mlme.UnicastCipher) == 4 || auth == 8 || auth == 9 || auth == 0x80000006u;
    // Both capability values must have the MFPC bit, 0x80. A value of 0x40, MFPR alone, does not
    // count.
    const bool caps = (ReadOnce(adapter->StaConnect.MfpByte) & RSN_CAP_MFPC) != 0 &&
                      (ReadOnce(port->Mlme.Cntl.RsnCapability) & RSN_CAP_MFPC) != 0;
    // With withKey set the port must also be secured. MlmeAuthDeauthReq asks this way, so a
    // deauthentication sent before that point goes out without the protected bit.
    const bool key = !withKey || ReadOnce(adapter->Mlme.Cntl.PortSecured) == 1;
    return static_cast<BOOLEAN>(caps && suite && key);
}

// Takes over the buffer whatever the outcome: it is freed here when there is nothing to send or no
// bus context, and otherwise belongs to the transmit path. Callers must not read or free it
// afterwards, and must copy what they want to keep beforehand.
NTSTATUS MlmeStaSendMgmtFrame(PMP_ADAPTER adapter, PUCHAR buffer, ULONG length, BOOLEAN packetNumber)
{
    // Callers start their length at 0, so a frame that was not built ends up here as well. The
    // context pointer is tested before its Adapter member is read.
    if (length == 0 || adapter->HifContext == nullptr || adapter->HifContext->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "management frame of %u bytes not sent (no bus context or frame)",
                 static_cast<unsigned>(length));
        MlmeFreeMemory(adapter, buffer);
        return STATUS_UNSUCCESSFUL;
    }
    // Without a packet number the request carries 0 and no number is drawn from the counter.
    const UCHAR sequence = packetNumber ? GetNextSeqNum(adapter, SEQ_NUM_CLASS_TX_DONE, TRUE) : 0;
    // The transmit path takes the buffer, sent or not.
    NTSTATUS status = NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, length, sequence);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "management frame not sent: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

// Posts the two-byte status as a message to the connect machine's queue, so the result reaches
// that machine as a message of its own and not as a return value of the exchange.
VOID MlmeStaConfirm(PMP_ADAPTER adapter, PMP_PORT port, ULONG message, USHORT status)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "confirm %u status %u to the connect machine", static_cast<unsigned>(message),
             static_cast<unsigned>(status));
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, message, sizeof(status), &status);
}

// ================================================================================================
// machine 2: the authentication exchange
// ================================================================================================
VOID MlmeAuthStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    // Drop is the default for every state and message pair, so this has to come before the actions
    // are set. Pairs not listed below keep it: a peer's authentication frame or a late timeout in
    // the idle state is dropped.
    StateMachineInit(machine, port->Mlme.AuthFunc, AUTH_MACHINE_STATES, AUTH_MACHINE_MSGS, Drop, AUTH_STATE_IDLE, 0);
    StateMachineSetAction(machine, AUTH_STATE_IDLE, MT2_MLME_AUTH_REQ, MlmeAuthReqAction);
    StateMachineSetAction(machine, AUTH_STATE_WAIT_SEQ2, MT2_MLME_AUTH_REQ, MlmeAuthInvalidStateAuthReq);
    StateMachineSetAction(machine, AUTH_STATE_WAIT_SEQ2, MT2_PEER_AUTH_EVEN, MlmeAuthPeerAuthRspAtSeq2Action);
    StateMachineSetAction(machine, AUTH_STATE_WAIT_SEQ2, MT2_AUTH_TIMEOUT, MlmeAuthTimeoutAction);
    StateMachineSetAction(machine, AUTH_STATE_WAIT_SEQ4, MT2_MLME_AUTH_REQ, MlmeAuthInvalidStateAuthReq);
    StateMachineSetAction(machine, AUTH_STATE_WAIT_SEQ4, MT2_PEER_AUTH_EVEN, MlmeAuthPeerAuthRspAtSeq4Action);
    StateMachineSetAction(machine, AUTH_STATE_WAIT_SEQ4, MT2_AUTH_TIMEOUT, MlmeAuthTimeoutAction);
}

// Unpacks the request body and judges it. Once the length is sufficient the outputs are written
// even if the answer is FALSE, so callers must test the result before using them.
BOOLEAN MlmeAuthReqSanity(const void* body, ULONG length, PUCHAR addr, PUSHORT alg, PULONG timeout)
{
    MLME_AUTH_REQ request;
    if (body == nullptr || length < sizeof(request)) {
        return FALSE;
    }
    // Copied into a local first, so the packed fields are not read straight from the message
    // buffer, whose alignment is unknown here.
    std::memcpy(&request, body, sizeof(request));
    std::memcpy(addr, request.Addr, 6);
    *alg = request.Alg;
    *timeout = request.Timeout;
    // Algorithms 0 to 2 pass, so AUTH_ALG_SAE (3) is refused by this machine. The low bit of the
    // first address byte marks a group address: 01:00:5E:00:00:01 fails, 00:1E:58:00:00:01 passes.
    return static_cast<BOOLEAN>(request.Alg <= AUTH_ALG_FT && (request.Addr[0] & 0x01) == 0);
}

// Starts an exchange: checks the request, records the peer and algorithm that the later actions
// rely on, sends frame 1, arms the timer and waits for frame 2. Each refusal after the port lookup
// ends in AuthEnd, so the connect machine gets its confirm in those cases too.
VOID MlmeAuthReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    UCHAR addr[6] = {};
    USHORT alg = 0;
    ULONG timeout = 0;
    if (!MlmeAuthReqSanity(elem->Msg, elem->MsgLen, addr, &alg, &timeout)) {
        AuthEnd(adapter, port, MLME_STATUS_INVALID);
        return;
    }
    // The TKIP countermeasure: the transmit path set its byte with the reason-14 disassociation.
    if (std::memcmp(adapter->Mlme.Cntl.MlmeBssid, port->LastBssid, 6) == 0 && MlmeInfoTkipCountermeasureActive(adapter)) {
        AuthEnd(adapter, port, MLME_STATUS_REFUSED);
        return;
    }
    // A timer left from an earlier exchange must not run out during this one.
    CancelAuthTimer(port);
    // The BSSID has to be stored before MlmeStaSetIotVendor, which reads it, and before the header
    // is built. TakePeerAuth later compares the sender of each answer with it.
    std::memcpy(adapter->Mlme.Cntl.MlmeBssid, addr, 6);
    a.MlmeAuthAlgorithm = alg;
    MlmeStaSetIotVendor(adapter, port);

    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerAuth, &buffer)) || buffer == nullptr) {
        AuthEnd(adapter, port, MLME_STATUS_NO_RESOURCE);
        return;
    }
    MlmeAuthLogStep(adapter, kLogSendAuthSeq1);
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_AUTH, 0, addr, adapter->Mlme.Cntl.MlmeBssid);
    UCHAR fixed[6];
    WriteLe16(fixed, alg);
    // Transaction sequence number 1 and status 0.
    WriteLe16(fixed + 2, 1);
    WriteLe16(fixed + 4, 0);
    ULONG length = 0;
    // Open system and shared key start with the same short frame, 24 + 6 = 30 bytes; the algorithm
    // field alone differs.
    if (alg != AUTH_ALG_FT) {
        BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header,
                            static_cast<ULONG>(sizeof(fixed)), fixed, END_OF_ARGS);
    } else {
        if (!FtElementsReady(c)) {
            MlmeFreeMemory(adapter, buffer);
            AuthEnd(adapter, port, MLME_STATUS_INVALID);
            return;
        }
        // Completes the RSN element for one PMKID. Its length byte covers the 22 prefix bytes
        // after the element header plus the 16-byte name, 22 + 16 = 38, and the last two prefix
        // bytes are the PMKID count 1, little-endian.
        c.RsnPrefix[1] = 38;
        c.RsnPrefix[FT_RSN_PREFIX_LEN - 2] = 1;
        c.RsnPrefix[FT_RSN_PREFIX_LEN - 1] = 0;
        BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header,
                            static_cast<ULONG>(sizeof(fixed)), fixed, static_cast<ULONG>(FT_RSN_PREFIX_LEN), c.RsnPrefix,
                            static_cast<ULONG>(FT_PMK_R0_NAME_LEN), c.PmkR0Name, c.MobilityDomainIeLen,
                            c.MobilityDomainIe, c.FtIeLen, c.FtIe, END_OF_ARGS);
        // The first test keeps the subtraction from wrapping when nothing was built. The second
        // bounds the copy below; with both elements at their largest the body is 6 + 24 + 16 + 257
        // + 257 = 560 bytes, well within the 2024.
        if (length <= MGMT_HEADER_SIZE || length - MGMT_HEADER_SIZE > FT_SAVED_FRAME_MAX) {
            MlmeFreeMemory(adapter, buffer);
            AuthEnd(adapter, port, MLME_STATUS_NO_RESOURCE);
            return;
        }
        // The copy, fixed fields included, must be taken before the send, because the buffer is
        // given away there.
        std::memcpy(c.SavedFtAuthReq, buffer + MGMT_HEADER_SIZE, length - MGMT_HEADER_SIZE);
        c.SavedFtAuthReqLen = static_cast<USHORT>(length - MGMT_HEADER_SIZE);
    }
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    (void)PlatformSetTimer(port, &port->Mlme.AuthTimeoutTimer, timeout);
    // The send result is not used: a frame that did not go out brings no answer, and the request's
    // timeout then ends the exchange.
    port->Mlme.AuthMachine.CurrState = AUTH_STATE_WAIT_SEQ2;
}

// Reads the fixed fields and, for shared key, the challenge, and tells whether the frame is well
// formed for its algorithm. It does not know which exchange is running; TakePeerAuth adds the
// sender and sequence tests.
BOOLEAN PeerAuthSanity(PMP_ADAPTER adapter, const void* frame, ULONG length, PUCHAR addr2, PUSHORT alg,
                       PUSHORT seq, PUSHORT status, PUCHAR challenge)
{
    UNREFERENCED_PARAMETER(adapter);
    const auto* f = static_cast<const UCHAR*>(frame);
    // The fixed fields must be there before they are read.
    if (f == nullptr || length < DOT11_AUTH_ELEMENTS_OFFSET) {
        return FALSE;
    }
    // The sender's address follows frame control (2), duration (2) and the first address (6),
    // hence offset 10. The fixed fields start right after the 24-byte header.
    std::memcpy(addr2, f + 10, 6);
    *alg = ReadLe16(f + 24);
    *seq = ReadLe16(f + 26);
    *status = ReadLe16(f + 28);
    switch (*alg) {
    case AUTH_ALG_OPEN:
        return static_cast<BOOLEAN>(*seq == 1 || *seq == 2);
    case AUTH_ALG_SHARED_KEY:
        // Shared key has four frames; those numbered 1 and 4 carry no challenge and leave the
        // caller's buffer as it was.
        if (*seq < 1 || *seq > 4) {
            return FALSE;
        }
        if (*seq == 2 || *seq == 3) {
            // A refusing access point sends no challenge; an accepting one sends the whole text.
            if (*seq == 2 && *status != 0 && length < kChallengeFrameLen) {
                // Such a short refusal, for example 30 bytes with a nonzero status, is accepted so
                // that the status can reach the connect machine at once instead of the exchange
                // running into its timeout.
                std::memset(challenge, 0, CHALLENGE_TEXT_LEN);
                return TRUE;
            }
            // The length is tested before the element header is read. The element must announce
            // exactly 128 bytes, which the copy below takes without another check.
            if (length < kChallengeFrameLen || f[DOT11_AUTH_ELEMENTS_OFFSET] != DOT11_IE_CHALLENGE ||
                f[DOT11_AUTH_ELEMENTS_OFFSET + 1] != CHALLENGE_TEXT_LEN) {
                return FALSE;
            }
            std::memcpy(challenge, f + DOT11_AUTH_ELEMENTS_OFFSET + 2, CHALLENGE_TEXT_LEN);
        }
        return TRUE;
    // Sequence numbers are not limited for FT here; TakePeerAuth still demands the awaited one.
    case AUTH_ALG_FT:
        return TRUE;
    default:
        return FALSE;
    }
}

// Handles frame 2. A refusal or an open-system success ends the exchange; FT keeps the response
// and asks for the OS's parameters; shared key goes on with frame 3.
VOID MlmeAuthPeerAuthRspAtSeq2Action(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    PEER_AUTH_FRAME f;
    if (!TakePeerAuth(adapter, elem, 2, &f)) {
        return;
    }
    // Cancelled after the frame was accepted, not before: a dropped frame leaves the timer
    // running, so the exchange still comes to an end.
    CancelAuthTimer(port);
    MlmeAuthLogStep(adapter, kLogRecvAuthSeq2);
    if (f.Status != 0) {
        // The access point's own status code is passed on unchanged.
        AuthEnd(adapter, port, f.Status);
        return;
    }
    switch (a.MlmeAuthAlgorithm) {
    case AUTH_ALG_OPEN:
        AuthEnd(adapter, port, MLME_STATUS_SUCCESS);
        break;
    case AUTH_ALG_FT: {
        c.FtSecondAuth = 1;
        port->Mlme.Cntl.FtSecondAuth = 1;  // the connect machine's copy
        // Cannot wrap, since PeerAuthSanity already demanded the header and the fixed fields. The
        // saved part begins with those fixed fields.
        const ULONG body = elem->MsgLen - MGMT_HEADER_SIZE;
        if (body > FT_SAVED_FRAME_MAX) {
            AuthEnd(adapter, port, MLME_STATUS_NO_RESOURCE);
            return;
        }
        std::memcpy(c.SavedFtAuthRsp, elem->Msg + MGMT_HEADER_SIZE, body);
        c.SavedFtAuthRspLen = static_cast<USHORT>(body);
        // No confirm is sent and the state remains AUTH_STATE_WAIT_SEQ2, where a timeout still has
        // its action. The 200 ms timer therefore bounds the wait for the answer to this request.
        MlmeCntlFT2ndAssocParamRequest(adapter, port);
        (void)PlatformSetTimer(port, &port->Mlme.AuthTimeoutTimer, kFrameSeq2Timeout);
        break;
    }
    case AUTH_ALG_SHARED_KEY:
        // Either moves the machine to AUTH_STATE_WAIT_SEQ4 or ends the exchange itself, so nothing
        // is left to do here.
        SendSharedKeySeq3(adapter, port, f.Addr2, f.Challenge);
        break;
    default:
        AuthEnd(adapter, port, MLME_STATUS_INVALID);
        break;
    }
}

VOID MlmeAuthPeerAuthRspAtSeq4Action(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    // The access point's verdict on the challenge text: the fourth frame of the shared-key exchange.
    // Anything else leaves the exchange waiting.
    PEER_AUTH_FRAME f;
    if (!TakePeerAuth(adapter, elem, 4, &f)) {
        return;
    }
    // PeerAuthSanity lets an FT frame with sequence 4 through, so the algorithm needs its own
    // test. It stands before the cancel so that the timer keeps covering the wait.
    if (f.Alg != AUTH_ALG_SHARED_KEY) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "fourth authentication frame of algorithm %u dropped",
                 static_cast<unsigned>(f.Alg));
        return;
    }
    CancelAuthTimer(port);
    MlmeAuthLogStep(adapter, kLogRecvAuthSeq4);
    // Zero equals MLME_STATUS_SUCCESS, so the frame's status serves directly as the result.
    AuthEnd(adapter, port, f.Status);
}

// Serves both waiting states. The timer has already expired when this message arrives, so there is
// nothing to cancel.
VOID MlmeAuthTimeoutAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        AuthEnd(adapter, port, MLME_STATUS_TIMEOUT);
    }
}

// A request during a running exchange ends that exchange and is not started itself; the one
// refusal confirm stands for both.
VOID MlmeAuthInvalidStateAuthReq(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "authentication request while an exchange runs");
        AuthEnd(adapter, port, MLME_STATUS_REFUSED);
    }
}

VOID MlmeAuthTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // Nothing may be sent or queued once the adapter is halting or removed.
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    const ULONG linked = PORT_LINKED_INFRA | PORT_MEDIA_CONNECTED;
    // Both bits must be set, 0x81 together, for the port to count as connected; the timeout is
    // then ignored. With 0x01 alone it is still processed.
    if ((ReadOnce(port->ConnectionFlags) & linked) == linked) {
        return;
    }
    // The deauthentication is sent when frame 2 did not come; a missing frame 4 brings the timeout
    // message without it. The stall counts microseconds, so the message is queued about 10 ms
    // after the frame was handed over. The state itself is changed later, by
    // MlmeAuthTimeoutAction.
    if (port->Mlme.AuthMachine.CurrState == AUTH_STATE_WAIT_SEQ2) {
        MlmeAuthClass2ErrDeauth(adapter, port, adapter->Mlme.Cntl.MlmeBssid);
        KeStallExecutionProcessor(10000);
    }
    (void)MlmeEnqueue(adapter, port, MLME_AUTH_STATE_MACHINE, MT2_AUTH_TIMEOUT, 0, nullptr);
}

// Sends an unprotected deauthentication with the class-2 reason to the address, at most one per
// second for the port.
VOID MlmeAuthClass2ErrDeauth(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address)
{
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    const ULONG64 now = SystemTimeStamp();
    // Zero means none was sent yet. After one sent at 10.0 s, a call at 10.6 s returns here, and
    // one at 11.0 s sends again because the gap is no longer below 1 s.
    if (c.Class2DeauthTime != 0 && now - c.Class2DeauthTime < kClass2DeauthGap) {
        return;
    }
    ULONG length = 0;
    PUCHAR buffer = BuildDeauth(adapter, port, address, DOT11_REASON_CLASS2_FRAME_FROM_NONAUTH, FALSE, &length);
    if (buffer == nullptr) {
        return;
    }
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    // Recorded after the buffer was obtained, so a failed allocation does not hold back the next
    // attempt.
    c.Class2DeauthTime = now;
}

// Sends a deauthentication on request, protected when management-frame protection is in use, and
// reports to the connect machine. Null arguments are turned away without a confirm.
NTSTATUS MlmeAuthDeauthReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, USHORT reason)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG length = 0;
    PUCHAR buffer = BuildDeauth(adapter, port, peer, reason, MlmeStaMfpInUse(adapter, port, TRUE), &length);
    USHORT status = MLME_STATUS_SUCCESS;
    if (buffer == nullptr) {
        status = MLME_STATUS_NO_RESOURCE;
    } else {
        (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    }
    // The machine goes idle and the confirm is queued even if no buffer was available, so the
    // connect machine is not left waiting. Success means that the frame was built and handed over;
    // the send result is not part of it.
    port->Mlme.AuthMachine.CurrState = AUTH_STATE_IDLE;
    MlmeStaConfirm(adapter, port, CNTL_MSG_DEAUTH_CONFIRM, status);
    return status == MLME_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// ================================================================================================
// machine 3: the linked access point's deauthentication
// ================================================================================================
VOID MlmeAuthRspStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    StateMachineInit(machine, port->Mlme.AuthRspFunc, AUTH_RSP_MACHINE_STATES, AUTH_RSP_MACHINE_MSGS, Drop, 0, 0);
    // Both states used here share one action, so the state has no influence on how a
    // deauthentication is handled.
    StateMachineSetAction(machine, 0, MT2_PEER_DEAUTH, MlmeAuthRspPeerDeauthAction);
    StateMachineSetAction(machine, 1, MT2_PEER_DEAUTH, MlmeAuthRspPeerDeauthAction);
    // The low 32 bits of the system time serve as the seed, so it differs from one initialization
    // to the next.
    LfsrSeedSet(adapter, static_cast<ULONG>(SystemTimeStamp() & 0xFFFFFFFFu));
}

// A deauthentication carries its sender and reason where a disassociation does.
BOOLEAN PeerDeauthSanity(PMP_ADAPTER adapter, const void* frame, ULONG length, PUCHAR addr2, PUSHORT reason)
{
    return PeerDisassocSanity(adapter, frame, length, addr2, reason);
}

VOID MlmeStaPeerLeftAssocParams(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN request)
{
    // The association parameters the OS set (its PMKID cache) belong to the link the access point ended.
    STA_CONNECT_ADAPTER_STATE& sta = adapter->StaConnect;
    // With no cached PMKIDs there is nothing to forget, and the record is left as it is.
    if (sta.PmkidCount != 0) {
        std::memset(port->Mlme.Conn.AssocParamsRecord, 0, sizeof(port->Mlme.Conn.AssocParamsRecord));
        std::memset(sta.PmkidCache, 0, sizeof(sta.PmkidCache));
        sta.PmkidCount = 0;
    }
    if (request) {
        // Written after the clearing above, which would otherwise wipe it, and before the request
        // flag is raised. It fills bytes 4 to 9 of the record, and port->Bssid must still name the
        // access point that left.
        std::memcpy(port->Mlme.Conn.AssocParamsRecord + 4, port->Bssid, 6);
        adapter->Ind.AssocParamsRequest = 1;
    }
}

// Takes the link down when the linked access point deauthenticates the station: first the
// association parameters, then the link, the time of loss and the indication to the OS.
VOID MlmeAuthRspPeerDeauthAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    UCHAR addr2[6] = {};
    USHORT reason = 0;
    const BOOLEAN sane = PeerDeauthSanity(adapter, elem->Msg, elem->MsgLen, addr2, &reason);
    adapter->Mlme.ConnectRetryCount = 1;
    // A deauthentication counts when it is well formed, the port is linked and the sender is the
    // port's own BSSID. Frames from other stations do not end the link.
    if (!sane || (ReadOnce(port->ConnectionFlags) & PORT_LINKED_INFRA) == 0 || std::memcmp(addr2, port->Bssid, 6) != 0) {
        return;
    }
    // Runs before MlmeCntLinkDown because it copies port->Bssid, the address of the link being
    // ended. New parameters are requested for an EXTSTA port with bit 0x2 of CertReg set.
    MlmeStaPeerLeftAssocParams(adapter, port,
                               port->PortType == EXTSTA && (adapter->RegistryBlock.CertReg & 0x2u) != 0);
    adapter->Mlme.ConnectRetryCount = 1;
    (void)MlmeCntLinkDown(port, 1);
    a.LastLinkLossTime = SystemTimeStamp();
    // While a disconnect is already in progress, this path sends no disassociation indication of
    // its own.
    if (port->Mlme.Req.DisconnectInProgress == 0) {
        PlatformIndicateDisassociation(adapter, port, addr2, 0x10000, 104);
    }
}

VOID MlmeStaSetIotVendor(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // Cleared first so that the mark of the previous access point does not carry over. A BSSID
    // beginning 00:1E:58 sets it to 1, and one that matches no entry leaves it 0.
    port->Mlme.Conn.IotVendor = 0;
    for (const auto& oui : kIotVendorOuis) {
        if (std::memcmp(adapter->Mlme.Cntl.MlmeBssid, oui, 3) == 0) {
            port->Mlme.Conn.IotVendor = 1;
        }
    }
}
