// The OS-driven Wi-Fi Direct public action frames: the marking of a frame whose transmit status is
// wanted, the completion of the OS's send, and the received frames indicated to the OS.
#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Ties the OS's Wi-Fi Direct public action frames to the port's request flags and exchange state.
// On the way out, the subtype selects a bit in P2pRequestFlags and a transmit report is asked for;
// the completion looks up the same table row, clears the bits and tells the OS. On the way in, a
// subtype dispatcher leads to handlers that meet in IndicateRecv, and those for a negotiation
// response or confirmation can first put P2pMsState back to idle under the state lock. Device
// discoverability frames take a separate path that works on the group table and does not go
// through IndicateRecv.
constexpr ULONG kOuiOffset = 26;
constexpr UCHAR kTxStatusReportId = 13;
constexpr UCHAR kDevDiscStatusUnknownClient = 2;
constexpr UCHAR kP2pStatusInfoUnavailable = 1;
constexpr UCHAR kCertLevelCertification = 0x20;
// Message of the P2P action machine: a device discoverability request handed to the group owner.
constexpr ULONG kP2pActionMsgDevDiscHandOver = 7;

// Send and completion bits of P2pRequestFlags by subtype (0 for subtypes the OS does not send).
struct RequestBits {
    // ORed into the port's flags when a frame is marked; the other mask is tested and cleared when
    // the send completes.
    ULONG send;
    ULONG complete;
};
// The subtype byte is the index, so the row order is fixed. In each row in use the completion mask
// contains the send bit and may hold more: subtype 3 is marked with 0x10 and completed with 0x210,
// which clears 0x200 as well.
constexpr RequestBits kRequestBits[] = {
    {0x02, 0x1402}, {0x04, 0x04}, {0x08, 0x08}, {0x10, 0x210}, {0x20, 0x20},
    {0, 0},         {0, 0},       {0x40, 0x140}, {0x80, 0x80},
};

// The length test must come before the reads: a frame that includes the subtype byte also covers
// the category, action code and OUI in front of it. A true result therefore lets the caller read
// the subtype without a length test of its own.
bool IsP2pPublicAction(const UCHAR* frame, ULONG length)
{
    return frame != nullptr && length > P2P_ACTION_SUBTYPE_OFFSET &&
           frame[DOT11_ACTION_CATEGORY_OFFSET] == DOT11_CATEGORY_PUBLIC &&
           frame[DOT11_ACTION_CODE_OFFSET] == DOT11_PUBLIC_VENDOR_SPECIFIC &&
           PlatformEqualMemory(frame + kOuiOffset, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
}

// Returns null for a subtype past the last row, 8, and for the zero rows 5 and 6, so callers must
// test the result before using the masks.
const RequestBits* BitsOf(UCHAR subtype)
{
    if (subtype >= sizeof(kRequestBits) / sizeof(kRequestBits[0]) || kRequestBits[subtype].send == 0) {
        return nullptr;
    }
    return &kRequestBits[subtype];
}

// WDI action frame types of the received subtypes.
enum : ULONG {
    // These values go into the first four bytes of the indication. They are not the subtype bytes
    // of the frame; each receive handler supplies its own.
    kWdiGoNegoReq = 1,
    kWdiGoNegoRsp = 2,
    kWdiGoNegoConfirm = 3,
    kWdiInviteReq = 4,
    kWdiInviteRsp = 5,
    kWdiProvDiscoReq = 6,
    kWdiProvDiscoRsp = 7,
};

// One received frame to the OS: the event-log entry, the duplicate check against the port's own
// station entry, and the incoming-action-frame indication with the frame's P2P elements.
NTSTATUS IndicateRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, ULONG wdiType)
{
    // A frame that ends exactly at the elements offset passes and is indicated with zero element
    // bytes. A shorter one must stop here, because the unsigned subtraction for the element length
    // below would wrap to a huge value.
    if (adapter == nullptr || port == nullptr || frame == nullptr || length < P2P_ACTION_ELEMENTS_OFFSET) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "Wi-Fi Direct action frame of %u bytes not indicated",
                 static_cast<unsigned>(length));
        return STATUS_UNSUCCESSFUL;
    }
    // The log entry comes before the duplicate check, so a retransmitted frame is logged again
    // even though it is not indicated again.
    switch (wdiType) {
    case kWdiGoNegoReq:
        LogEventP2PGoNegoReqRecv(adapter);
        break;
    case kWdiGoNegoRsp:
        LogEventP2PGoNegoRspRecv(adapter);
        break;
    case kWdiGoNegoConfirm:
        LogEventP2PGoNegoCnfRecv(adapter);
        break;
    case kWdiInviteReq:
    case kWdiInviteRsp:
        LogEventP2PPersistentGroup(adapter);
        break;
    default:
        break;
    }
    // This entry holds the last sequence number seen, so without it a retransmission could not be
    // told from a new frame and the call fails.
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_STA);
    if (own == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u has no own station entry: frame not indicated",
                 static_cast<unsigned>(port->PortNumber));
        return STATUS_UNSUCCESSFUL;
    }
    // An invitation response also triggers a channel restore when the adapter is off the listen
    // channel. It works on the device port of the P2P block, which need not be the port the frame
    // came in on, and it is skipped when there is no such port.
    if (wdiType == kWdiInviteRsp) {
        PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
        if (device != nullptr && adapter->CurrentChannel != device->P2pListenChannel) {
            P2pMsRestoreChannel(adapter, device, adapter->CurrentChannel);
        }
    }
    // The 802.11 sequence control field holds the fragment number in its low four bits, and the
    // shift drops it: 0x1230 gives sequence number 0x123. A repeat returns success, since the OS
    // already has the frame.
    const ULONG sequence = ReadLe16(frame + 22) >> 4;
    if (own->LastRxSeq == sequence) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: retransmitted action frame %u not indicated again",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(sequence));
        return STATUS_SUCCESS;
    }
    own->LastRxSeq = sequence;
    // Layout of the fixed part: bytes 0 to 3 hold the type in little-endian order, bytes 4 to 9
    // the transmitter address taken from the 802.11 header, and byte 10 the dialog token. The
    // elements are passed separately and point into the frame, so the frame must stay valid during
    // the call.
    UCHAR info[WDI_P2P_ACTION_FRAME_INFO_SIZE] = {};
    WriteLe32(info, wdiType);
    PlatformMoveMemory(info + 4, frame + 10, P2P_ADDR_LEN);
    info[10] = frame[P2P_ACTION_TOKEN_OFFSET];
    WdiGeneratorP2PIncomingActionFrame(adapter, port, info, frame + P2P_ACTION_ELEMENTS_OFFSET,
                                       length - P2P_ACTION_ELEMENTS_OFFSET, nullptr, 0);
    return STATUS_SUCCESS;
}

}  // namespace

// Decides whether a frame about to be sent needs a transmit report. The report id is zeroed first,
// so every early return means that none is wanted; otherwise the subtype's bit is left in
// P2pRequestFlags for P2pMsIndicateFrameSendComplete to find. reportId must not be null.
void P2pMsAckRequiredCheck(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PUCHAR reportId)
{
    UNREFERENCED_PARAMETER(adapter);
    *reportId = 0;
    if (port == nullptr || !IsP2pPublicAction(frame, length)) {
        return;
    }
    const RequestBits* bits = BitsOf(frame[P2P_ACTION_SUBTYPE_OFFSET]);
    if (bits == nullptr) {
        return;
    }
    // ORed in rather than assigned, so marks for different subtypes can be pending together.
    port->P2pRequestFlags |= bits->send;
    *reportId = kTxStatusReportId;
}

// Second half of the exchange begun by P2pMsAckRequiredCheck: it reports the send result to the OS
// if the subtype is still marked, then ends the P2P exchange if the send failed. Only ports of
// type WFD_DEVICE are handled.
void P2pMsIndicateFrameSendComplete(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length,
                                    NTSTATUS status)
{
    if (adapter == nullptr || port == nullptr || port->PortType != WFD_DEVICE) {
        return;
    }
    // With no flag pending at all, the hold flag and the exchange state below stay as they are.
    if (frame == nullptr || length <= P2P_ACTION_ELEMENTS_OFFSET || port->P2pRequestFlags == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: send completion of %u bytes without a pending frame",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(length));
        return;
    }
    port->P2pActAckFrameHeld = 0;
    const UCHAR subtype = frame[P2P_ACTION_SUBTYPE_OFFSET];
    const RequestBits* bits = BitsOf(subtype);
    if (bits == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: completion of subtype %u is not indicated",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(subtype));
    } else if ((port->P2pRequestFlags & bits->complete) != 0) {
        // Cleared before the OS is told, so a new send of the same subtype that the indication
        // sets off keeps its fresh mark, and a second completion of this frame finds nothing left
        // to report.
        port->P2pRequestFlags &= ~bits->complete;
        WdiEventIndicationP2PSendFrameComplete(adapter, port, frame, length, status);
    }
    const KIRQL irql = P2pStateLockAcquire(port);
    const LONG state = port->P2pMsState;
    // This step does not depend on whether the completion was indicated above. Only a failed send
    // of one of the listed subtypes resets the state, and only from within the range of exchange
    // states; a state outside it belongs to other work and is left alone. The lock keeps the test
    // and the write together.
    if (status != STATUS_SUCCESS && state >= P2pMs_STATE_START_PROGRESS && state <= P2pMs_STATE_INVITATION &&
        (subtype < P2P_DEV_DISC_REQ || subtype == P2P_PROVISION_REQ || subtype == P2P_PROVISION_RSP)) {
        WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
    }
    P2pStateLockRelease(port, irql);
}

// Looks only at the subtype and does not test category or OUI, so the frame must already be known
// to be a P2P public action. The adapter and port are passed on untested; IndicateRecv rejects
// null ones.
NTSTATUS P2pMsIndicatePublicActionFrameRecv(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length)
{
    if (frame == nullptr || length <= P2P_ACTION_SUBTYPE_OFFSET) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "public action frame of %u bytes not indicated",
                 static_cast<unsigned>(length));
        return STATUS_UNSUCCESSFUL;
    }
    switch (frame[P2P_ACTION_SUBTYPE_OFFSET]) {
    case GO_NEGOCIATION_REQ:
        return P2pMsIndicateWdiGONegoReqRecv(adapter, port, frame, length);
    case GO_NEGOCIATION_RSP:
        return P2pMsIndicateWdiGONegoRspRecv(adapter, port, frame, length);
    case GO_NEGOCIATION_CONFIRM:
        return P2pMsIndicateWdiGONegoConfirmRecv(adapter, port, frame, length);
    case P2P_INVITE_REQ:
        return P2pMsIndicateWdiInviteReqRecv(adapter, port, frame, length);
    case P2P_INVITE_RSP:
        return P2pMsIndicateWdiInviteRspRecv(adapter, port, frame, length);
    case P2P_PROVISION_REQ:
        return P2pMsIndicateWdiProvDiscoReqRecv(adapter, port, frame, length);
    case P2P_PROVISION_RSP:
        return P2pMsIndicateWdiProvDiscoRspRecv(adapter, port, frame, length);
    // A subtype with no handler counts as handled, so the caller sees success although the OS
    // hears nothing.
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "public action subtype %u is not indicated",
                 static_cast<unsigned>(frame[P2P_ACTION_SUBTYPE_OFFSET]));
        return STATUS_SUCCESS;
    }
}

NTSTATUS P2pMsIndicateWdiGONegoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return IndicateRecv(adapter, port, frame, length, kWdiGoNegoReq);
}
NTSTATUS P2pMsIndicateWdiGONegoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // A response that refuses the negotiation (any status but 0, and 1 "information currently
    // unavailable", after which the peer may still ask) ends the exchange this device asked for: no
    // confirmation follows, so its exchange state goes back to idle. Left in the formation state,
    // the device would refuse every scan until the exchange timed out. The state changes before the
    // OS hears of the response: an OS that scans as soon as it has read the refusal finds the
    // device free.
    if (adapter != nullptr && port != nullptr && port->PortType == WFD_DEVICE && frame != nullptr &&
        length > P2P_ACTION_ELEMENTS_OFFSET) {
        P2P_PARSED_ATTRS attrs{};
        attrs.Wanted = P2P_WANT_STATUS;
        // The preset settles the case in which the parse stores no status: 0 means the response is
        // not taken as a refusal and the exchange goes on.
        attrs.Status = 0;
        P2pParseSubElmt(adapter, frame + P2P_ACTION_ELEMENTS_OFFSET, length - P2P_ACTION_ELEMENTS_OFFSET, 0, &attrs);
        if (attrs.Status != 0 && attrs.Status != kP2pStatusInfoUnavailable) {
            const KIRQL irql = P2pStateLockAcquire(port);
            // Only the formation state is reset, checked under the lock, so an exchange that has
            // already moved to another state is not cut short by a late refusal.
            if (ReadOnce(port->P2pMsState) == P2pMs_STATE_FORMATION) {
                WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
            }
            P2pStateLockRelease(port, irql);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: GO negotiation refused by the peer (status %u)",
                     static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(attrs.Status));
        }
    }
    // Accepted or refused, the response still goes to the OS, which has to learn the outcome.
    return IndicateRecv(adapter, port, frame, length, kWdiGoNegoRsp);
}
// Unlike the response handler, this one does not read the status: any confirmation ends the
// formation state. The reset also comes ahead of the checks in IndicateRecv, so it happens even if
// the frame is then dropped as a duplicate.
NTSTATUS P2pMsIndicateWdiGONegoConfirmRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // The confirmation ends the negotiation this device answered: its exchange state goes back to
    // idle, as the asking device's does once its confirmation is sent. Left in the formation state,
    // the device would refuse every scan until the exchange timed out, and the OS could not find the
    // group it has just agreed to join. The state changes before the OS hears of the confirmation,
    // for the OS may scan for the group at once.
    if (port != nullptr && port->PortType == WFD_DEVICE) {
        const KIRQL irql = P2pStateLockAcquire(port);
        if (ReadOnce(port->P2pMsState) == P2pMs_STATE_FORMATION) {
            WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
        }
        P2pStateLockRelease(port, irql);
    }
    return IndicateRecv(adapter, port, frame, length, kWdiGoNegoConfirm);
}
NTSTATUS P2pMsIndicateWdiInviteReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return IndicateRecv(adapter, port, frame, length, kWdiInviteReq);
}
NTSTATUS P2pMsIndicateWdiInviteRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return IndicateRecv(adapter, port, frame, length, kWdiInviteRsp);
}
NTSTATUS P2pMsIndicateWdiProvDiscoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return IndicateRecv(adapter, port, frame, length, kWdiProvDiscoReq);
}
NTSTATUS P2pMsIndicateWdiProvDiscoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return IndicateRecv(adapter, port, frame, length, kWdiProvDiscoRsp);
}

NTSTATUS P2pMsIndicateGONegoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiGONegoReqRecv(adapter, port, frame, length);
}
// Goes through the WDI handler rather than straight to IndicateRecv, so the reset after a refusal
// applies on this path too. The confirmation below depends on the same detour.
NTSTATUS P2pMsIndicateGONegoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiGONegoRspRecv(adapter, port, frame, length);
}
NTSTATUS P2pMsIndicateGONegoConfirmRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiGONegoConfirmRecv(adapter, port, frame, length);
}
NTSTATUS P2pMsIndicateInviteReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiInviteReqRecv(adapter, port, frame, length);
}
NTSTATUS P2pMsIndicateInviteRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiInviteRspRecv(adapter, port, frame, length);
}
NTSTATUS P2pMsIndicateProvDiscoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiProvDiscoReqRecv(adapter, port, frame, length);
}
NTSTATUS P2pMsIndicateProvDiscoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    return P2pMsIndicateWdiProvDiscoRspRecv(adapter, port, frame, length);
}

// Answers a request to make a group client discoverable, provided bit 0 of CertReg is set. The
// client is looked up by the device address in the elements; if it is found, the work is queued
// for the role port, and otherwise a response goes out directly from here.
VOID P2pMsIndicateDevDisReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    if (adapter == nullptr || port == nullptr || frame == nullptr || (adapter->RegistryBlock.CertReg & 0x1u) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "device discoverability request of %u bytes not answered",
                 static_cast<unsigned>(length));
        return;
    }
    if (length < P2P_ACTION_ELEMENTS_OFFSET || adapter->P2pBlock == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "device discoverability request of %u bytes dropped",
                 static_cast<unsigned>(length));
        return;
    }
    P2P_PARSED_ATTRS attrs{};
    attrs.Wanted = P2P_WANT_DEVICE_ADDRESS;
    P2pParseSubElmt(adapter, frame + P2P_ACTION_ELEMENTS_OFFSET, length - P2P_ACTION_ELEMENTS_OFFSET, 0, &attrs);
    const ULONG saved = sizeof(port->P2pDevDiscRequest);
    PlatformMoveMemory(port->P2pDevDiscRequest, frame, saved);
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    const UCHAR index = P2pGroupTabSearch(adapter, attrs.DeviceAddress);
    const ULONG roleIndex = port->P2pRolePortIndex;
    // An index outside the port list gives a null port, which leads to the "unknown client" answer
    // below instead of a read past the array.
    PMP_PORT rolePort = roleIndex < MP_MAX_PORTS ? adapter->PortList[roleIndex] : nullptr;
    // All three must hold: the client is in the group table, this device is running as group
    // owner, and the role port exists. If one fails, the requester gets status 2.
    if (index < P2P_TABLE_LIMIT && (ReadOnce(block->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0 && rolePort != nullptr) {
        UCHAR body[1 + P2P_ADDR_LEN];
        // The queued message is the table index in byte 0, followed by the client's interface
        // address.
        body[0] = index;
        PlatformMoveMemory(body + 1, block->GroupTable[index].InterfaceAddress, P2P_ADDR_LEN);
        (void)MlmeEnqueue(adapter, rolePort, MLME_P2P_ACTION_STATE_MACHINE, kP2pActionMsgDevDiscHandOver,
                          sizeof(body), body);
        ++port->P2pDevDiscCount;
        return;
    }
    // The wanted client is not ours: the requester learns at once that it is unknown.
    ULONG sent = 0;
    (void)P2PSendDevDiscRsp(adapter, port, kDevDiscStatusUnknownClient, frame[P2P_ACTION_TOKEN_OFFSET],
                            frame + 10, &sent);
}

// Continues a connection attempt that first asked a group owner to make its client discoverable.
// The responder is found by its transmitter address, its table entry moves on, and a waiting
// client may then be negotiated with.
VOID P2pMsIndicateDevDisRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    if (adapter == nullptr || port == nullptr || frame == nullptr || (adapter->RegistryBlock.CertReg & 0x1u) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "device discoverability response of %u bytes ignored",
                 static_cast<unsigned>(length));
        return;
    }
    if (length < P2P_ACTION_ELEMENTS_OFFSET || adapter->P2pBlock == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    const UCHAR index = P2pGroupTabSearch(adapter, frame + 10);
    // Only an owner with a request outstanding is accepted. Since the state changes just below, a
    // repeated response stops here and cannot start a second negotiation.
    if (index >= P2P_TABLE_LIMIT || block->GroupTable[index].State != P2PSTATE_GO_DISCO_COMMAND) {
        return;
    }
    block->GroupTable[index].State = P2PSTATE_DISCOVERY_GO;
    P2P_PARSED_ATTRS attrs{};
    attrs.Wanted = P2P_WANT_STATUS;
    // The preset is nonzero, so if the parse stores no status the response counts as a failure;
    // the negotiation response handler presets 0 for the opposite result.
    attrs.Status = 0xFF;
    P2pParseSubElmt(adapter, frame + P2P_ACTION_ELEMENTS_OFFSET, length - P2P_ACTION_ELEMENTS_OFFSET, 0, &attrs);
    if (attrs.Status != 0) {
        return;
    }
    UCHAR client = P2P_NO_ENTRY;
    // The search starts at the owner's entry and has no break, so among several waiting clients
    // the one with the highest index is taken: with the owner at 2 and clients waiting at 3 and 5,
    // entry 5 is chosen.
    for (UCHAR i = index; i < P2P_TABLE_LIMIT; ++i) {
        if (block->GroupTable[i].State == P2PSTATE_CLIENT_DISCO_COMMAND) {
            client = i;
        }
    }
    // P2P_NO_ENTRY fails the index test when no client was waiting. The state is set before the
    // negotiation starts, so code that runs from there already sees the connect command.
    if (client < P2P_TABLE_LIMIT && port->P2pCertLevel >= kCertLevelCertification) {
        block->GroupTable[client].State = P2PSTATE_CONNECT_COMMAND;
        (void)P2pStartNegotiation(adapter, port, block->GroupTable[client].DeviceAddress, client);
    }
}
