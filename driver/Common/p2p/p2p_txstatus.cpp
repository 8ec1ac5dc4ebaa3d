// Wi-Fi Direct on the management transmit path: transmit-status marking and acknowledgement states.
#include "Common/dot11_frame.h"
#include "Common/p2p/p2p_txstatus.h"

#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Recognises P2P action frames on the transmit path and moves the connection state along with
// them. P2PTxStatusCheck marks the tracked frames with a report id, and an invitation response may
// also move the port to P2P_INVITE. P2PUpdateAckState instead advances the waiting group entries
// without a report, and for a sent invitation request it returns the role's group owner to its
// channel through P2pBackToOpChannel. Frame offsets count from the 802.11 header, whose 24 bytes
// put the action body at byte 24.
constexpr UCHAR kPublicVendorAction = 9;
// Public action subtypes (byte 30) and the P2P action subtype (byte 29) that are tracked.
constexpr UCHAR kGoNegotiationConfirm = 2;
constexpr UCHAR kInvitationResponse = 4;
constexpr UCHAR kGoDiscoverabilityRequest = 3;
constexpr ULONG kCfgInviteAsGo = 0x4;  // P2pCfgControl bit 2

bool HasP2pOuiAt(const UCHAR* frame, ULONG length, ULONG at)
{
    // The length is checked before any byte is read: the four bytes at offset 26 need a frame of
    // at least 30 bytes.
    if (length < at + sizeof(DOT11_OUI_TYPE_P2P)) {
        return false;
    }
    for (ULONG i = 0; i < sizeof(DOT11_OUI_TYPE_P2P); ++i) {
        if (frame[at + i] != DOT11_OUI_TYPE_P2P[i]) {
            return false;
        }
    }
    return true;
}

// Category 4, action 9, then the P2P OUI and type at 26-29: the subtype follows at byte 30.
bool TxstatusIsP2pPublicAction(const UCHAR* frame, ULONG length)
{
    // More than 30 bytes are required, so the caller may read the subtype at byte 30 without a
    // check of its own.
    return length > DOT11_HEADER_LENGTH + 6 && frame[DOT11_HEADER_LENGTH] == DOT11_CATEGORY_PUBLIC &&
           frame[DOT11_HEADER_LENGTH + 1] == kPublicVendorAction && HasP2pOuiAt(frame, length, DOT11_HEADER_LENGTH + 2);
}

PMP_PORT RolePort(PMP_ADAPTER adapter, PMP_PORT port)
{
    const ULONG index = port->P2pRolePortIndex;
    return index < MP_MAX_PORTS ? adapter->PortList[index] : nullptr;
}

}  // namespace

// Only the OUI and type are compared, not the category, so the caller must already know that this
// is an action frame. The shortest match is 29 bytes, at the vendor offset 25.
BOOLEAN P2pIsP2pActionFrame(const UCHAR* frame, ULONG length)
{
    if (frame == nullptr) {
        return FALSE;
    }
    return static_cast<BOOLEAN>(HasP2pOuiAt(frame, length, DOT11_HEADER_LENGTH + 2) ||
                                HasP2pOuiAt(frame, length, DOT11_HEADER_LENGTH + 1));
}

// The caller sets *reportId beforehand, because an untracked frame or a null argument leaves it
// unchanged.
VOID P2PTxStatusCheck(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PUCHAR reportId)
{
    if (adapter == nullptr || port == nullptr || frame == nullptr || reportId == nullptr) {
        return;
    }
    if (TxstatusIsP2pPublicAction(frame, length)) {
        const UCHAR subtype = frame[DOT11_HEADER_LENGTH + 6];
        if (subtype == kGoNegotiationConfirm) {
            *reportId = P2P_TX_STATUS_REPORT_ID;
            return;
        }
        if (subtype == kInvitationResponse) {
            *reportId = P2P_TX_STATUS_REPORT_ID;
            PMP_PORT role = RolePort(adapter, port);
            // The response is reported in any case, but the state changes only if bit 2 of
            // P2pCfgControl is set and the role port runs as group owner. It changes before the
            // outcome of the transmission is known.
            if ((port->P2pCfgControl & kCfgInviteAsGo) != 0 && role != nullptr && role->OpMode == PORT_OP_MODE_GO) {
                port->P2pConnectState = P2P_INVITE;
            }
            return;
        }
    }
    // A P2P action frame (vendor category): OUI type at byte 28, subtype at byte 29.
    if (length > DOT11_HEADER_LENGTH + 5 && frame[DOT11_HEADER_LENGTH] == DOT11_CATEGORY_VENDOR &&
        frame[DOT11_HEADER_LENGTH + 4] == DOT11_OUI_TYPE_P2P[3] && frame[DOT11_HEADER_LENGTH + 5] == kGoDiscoverabilityRequest) {
        *reportId = P2P_TX_STATUS_REPORT_ID;
    }
}

VOID P2PUpdateAckState(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    // The whole table is walked without matching a peer, so every waiting entry advances, not just
    // that of the frame's receiver.
    for (P2P_GROUP_ENTRY& entry : adapter->P2pBlock->GroupTable) {
        switch (entry.State) {
        case P2PSTATE_WAIT_GO_COMFIRM_ACK: entry.State = P2PSTATE_GO_COMFIRM_ACK_SUCCESS; break;
        case P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK: entry.State = P2PSTATE_REVOKEINVITE_RSP_ACK_SUCCESS; break;
        case P2PSTATE_WAIT_GO_DISCO_ACK: entry.State = P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS; break;
        // The entry keeps its state here; only the channel is restored, once for each entry in
        // this state.
        case P2PSTATE_SENT_INVITE_REQ: P2pBackToOpChannel(adapter, port); break;
        default: break;
        }
    }
}

VOID P2pBackToOpChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // The switch applies to the role port, which may differ from the port passed in. Without a
    // group owner there, nothing happens.
    PMP_PORT role = RolePort(adapter, port);
    if (role != nullptr && role->OpMode == PORT_OP_MODE_GO) {
        P2pGoSwitchChannel(adapter, role);
    }
}
