// The driver's own group formation with one peer of the group table: the provision discovery,
// invitation, GO negotiation and discoverability steps that follow when a peer is heard or answers,
// the role decision by GO intent, and the hand-over to the group start.
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr ULONG kCfgFormationTiming = 0x00200000u;   // P2pCfgControl bit 21
constexpr UCHAR kGroupCapPersistent = 0x02;
constexpr UCHAR kDevCapInvitation = 0x20;
// Equals P2P_PERSIST_TABLE_SIZE, the first index past the persistent-group table, so
// P2pInvitePersistentGroup can tell it from the record indexes 0 to 7.
constexpr UCHAR kRunningGroup = 8;  // record index of an invitation into the running group
constexpr UCHAR kJoinComebackDelay = 250;

// Returns null for a missing adapter or control block and for an index of 30 or more. A
// GoEntryIndex of P2P_NO_ENTRY (0xFF) therefore needs no test of its own, and a caller that got an
// entry may use adapter->P2pBlock without checking it again.
PP2P_GROUP_ENTRY FormationEntryAt(PMP_ADAPTER adapter, UCHAR index)
{
    if (adapter == nullptr || adapter->P2pBlock == nullptr || index >= P2P_TABLE_LIMIT) {
        return nullptr;
    }
    return &adapter->P2pBlock->GroupTable[index];
}

// Falls back to the given port when the role port index names no port, so the result is null only
// if the caller passed null.
PMP_PORT FormationRolePortOf(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMP_PORT role = GetPortByIndex(adapter, port->P2pRolePortIndex);
    return role != nullptr ? role : port;
}

bool CertificationMode(const MP_PORT* port) { return port->P2pCertLevel >= P2P_CERT_LEVEL; }
bool Connecting(const MP_PORT* port)
{
    // The second value is 14, which has no name in the port state set. Both count as a port that
    // is free to begin a formation.
    return port->P2pConnectState == P2P_CONNECT_IDLE || port->P2pConnectState == P2P_CONNECT_IDLE + 1;
}
bool InvitingOrNegotiating(const P2P_GROUP_ENTRY& entry)
{
    return entry.State == P2PSTATE_INVITE_COMMAND || entry.State == P2PSTATE_CONNECT_COMMAND;
}

void ClearChosenTarget(PMP_PORT port)
{
    // The index may lie outside the target list when no target is chosen; then nothing is cleared.
    // The index itself stays as it is.
    if (port->P2pConnectTargetIndex < P2P_CONNECT_TARGETS_MAX) {
        PlatformZeroMemory(port->P2pConnectTargets[port->P2pConnectTargetIndex], P2P_ADDR_LEN);
    }
}

void CopySsid(PUCHAR to, PUCHAR toLen, const UCHAR* from, UCHAR fromLen)
{
    const UCHAR length = fromLen <= P2P_SSID_MAX ? fromLen : P2P_SSID_MAX;
    // The whole field is cleared first so that a shorter SSID leaves no tail of the former one.
    // For the same reason the source must not be the destination buffer.
    PlatformZeroMemory(to, P2P_SSID_MAX);
    PlatformMoveMemory(to, from, length);
    *toLen = length;
}

// The configuration method the port asks a peer for in a provision discovery request; 0 when the
// user's choice and the peer's methods do not meet.
USHORT ProvisionMethod(const MP_PORT* role, const P2P_GROUP_ENTRY& entry)
{
    const USHORT peer = entry.ConfigMethods;
    // In certification mode only the port's own method counts and the peer's advertised methods
    // are not looked at. Display and keypad are swapped because a PIN shown on one side is typed
    // in on the other.
    if (CertificationMode(role)) {
        switch (role->P2pConfigMethod) {
        case WSC_CONFIG_DISPLAY:
            return WSC_CONFIG_KEYPAD;
        case WSC_CONFIG_PUSH_BUTTON:
            return WSC_CONFIG_PUSH_BUTTON;
        case WSC_CONFIG_KEYPAD:
            return WSC_CONFIG_DISPLAY;
        default:
            return 0;
        }
    }
    switch (role->P2pWpsDevicePasswordId) {
    case WSC_DPID_NONE:
        // The order is the preference: a peer that offers label and keypad is asked for label, and
        // keypad is taken only when neither display nor label is offered.
        for (USHORT method : {WSC_CONFIG_DISPLAY, WSC_CONFIG_LABEL, WSC_CONFIG_KEYPAD}) {
            if ((peer & method) != 0) {
                return method;
            }
        }
        return 0;
    case WSC_DPID_USER_SPECIFIED:
        return (peer & WSC_CONFIG_DISPLAY) != 0 ? WSC_CONFIG_DISPLAY : 0;
    case WSC_DPID_PUSH_BUTTON:
        return (peer & WSC_CONFIG_PUSH_BUTTON) != 0 ? WSC_CONFIG_PUSH_BUTTON : 0;
    case WSC_DPID_REGISTRAR_SPECIFIED:
        return (peer & WSC_CONFIG_KEYPAD) != 0 ? WSC_CONFIG_KEYPAD : 0;
    default:
        return 0;
    }
}

// Sends the provision discovery request with the chosen method (the entry then waits for the answer)
// or, without one, with the peer's own methods.
void SendProvisionRequest(PMP_ADAPTER adapter, P2P_GROUP_ENTRY& entry, USHORT method)
{
    // With method 0 the entry keeps its state, so it does not count as waiting for an answer to a
    // chosen method.
    if (method != 0) {
        entry.State = P2PSTATE_SENT_PROVISION_REQ;
    }
    ULONG length = 0;
    (void)P2PSendProvisionReq(adapter, method != 0 ? method : entry.ConfigMethods, entry.DialogToken,
                              entry.DeviceAddress, &length);
}

// Re-invokes the persistent group kept for the peer; without a record of it nothing is sent (an index
// of 8 would invite the peer into the running group instead).
void InviteWithRecord(PMP_ADAPTER adapter, PMP_PORT port, P2P_GROUP_ENTRY& entry, UCHAR entryIndex)
{
    const UCHAR record = P2pReturnFalse(adapter, entry.DeviceAddress);
    if (record >= P2P_PERSIST_TABLE_SIZE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "peer %u: no persistent group of it to re-invoke",
                 static_cast<unsigned>(entryIndex));
        return;
    }
    // The port enters P2P_INVITE only once an invitation frame was built. Otherwise this helper
    // leaves the connect state alone, and the port can still try another formation step.
    if (P2pInvitePersistentGroup(adapter, port, entry.DeviceAddress, record, entryIndex) == 1) {
        port->P2pConnectState = P2P_INVITE;
    }
}

}  // namespace

// Finds the persistent-group record of a peer by its device address and returns the index of the
// first match, 0 to 7. P2P_PERSIST_TABLE_SIZE means no record. Callers must test for that value
// before they pass the result on, because P2pInvitePersistentGroup reads 8 as an invitation into
// the running group.
UCHAR P2pReturnFalse(PMP_ADAPTER adapter, const UCHAR* deviceAddress)
{
    // A persistent group is re-invoked only with the record kept for that very peer.
    if (adapter == nullptr || adapter->P2pBlock == nullptr || deviceAddress == nullptr) {
        return P2P_PERSIST_TABLE_SIZE;
    }
    static const UCHAR kNoAddress[P2P_ADDR_LEN] = {};
    // A peer whose address is not known must not match a record whose peer address was left at
    // zero.
    if (PlatformEqualMemory(deviceAddress, kNoAddress, P2P_ADDR_LEN)) {
        return P2P_PERSIST_TABLE_SIZE;
    }
    for (UCHAR i = 0; i < P2P_PERSIST_TABLE_SIZE; ++i) {
        const P2P_PERSIST_ENTRY& record = adapter->P2pBlock->PersistTable[i];
        if (record.Role != 0 && PlatformEqualMemory(record.PeerAddress, deviceAddress, P2P_ADDR_LEN)) {
            return i;
        }
    }
    return P2P_PERSIST_TABLE_SIZE;
}

// Chooses the next formation step for a peer from its entry state and the role port's state, moves
// the entry to the matching command state and starts the step. FALSE means only that the entry or
// port does not exist; TRUE is also returned when there was nothing to do. The flag is passed
// unchanged to P2pConnectAfterProvision.
BOOLEAN P2pConnectFoundPeer(PMP_ADAPTER adapter, PMP_PORT port, UCHAR flag, UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY found = FormationEntryAt(adapter, entryIndex);
    if (found == nullptr || port == nullptr) {
        return FALSE;
    }
    P2P_GROUP_ENTRY& entry = *found;
    PMP_PORT role = FormationRolePortOf(adapter, port);
    if (entry.State == P2PSTATE_PROVISION_COMMAND) {
        entry.DialogToken = static_cast<UCHAR>(entry.DialogToken + 1);
        // The token wraps from 255 to 0, and 0 is not a permitted dialog token, so it goes on at
        // 1.
        if (entry.DialogToken == 0) {
            entry.DialogToken = 1;
        }
        SendProvisionRequest(adapter, entry, ProvisionMethod(role, entry));
        P2pUpdateSearchChannel(adapter, role);
    }
    const bool osIdle = role->P2pMsState == P2pMs_STATE_IDLE;
    const bool persistentAllowed = (role->P2pCfgControl & P2P_CFG_PERSISTENT_GROUPS) != 0;
    const bool refusedBefore = (entry.FormFlags & P2P_FORM_FLAG_GO_NEG_STATUS1) != 0;
    // The state is read again here because the provision step above may have changed it to
    // P2PSTATE_SENT_PROVISION_REQ. While P2pMsState is idle this branch is taken whatever the
    // entry's state, so the later branches run only when it is not idle.
    if (entry.State == P2PSTATE_DISCOVERY || osIdle) {
        // A port that already runs in a group invites the peer instead of negotiating a new group.
        // P2P_FORM_FLAG_GO_NEG_STATUS1 rules out both invitation cases; a connecting port then
        // goes to P2PSTATE_CONNECT_COMMAND, provided the peer is not a group owner.
        if ((role->P2pConnectState == P2P_I_AM_CLIENT_OP || role->OpMode == PORT_OP_MODE_GO) && !refusedBefore) {
            entry.State = P2PSTATE_INVITE_COMMAND;
        } else if (!Connecting(role) && !osIdle) {
            return TRUE;
        } else if (persistentAllowed && !refusedBefore && (entry.GroupCapability & kGroupCapPersistent) != 0) {
            entry.State = P2PSTATE_INVITE_COMMAND;
        } else if (Connecting(role) && entry.Role != P2P_ROLE_GO) {
            entry.State = P2PSTATE_CONNECT_COMMAND;
        } else {
            return TRUE;
        }
        // Only the branches that set the invite or connect command state get here. These are the
        // two states P2pConnectAfterProvision acts on for flag 0.
        P2pUpdateSearchChannel(adapter, role);
        ClearChosenTarget(role);
        P2pConnectAfterProvision(adapter, role, flag, entryIndex);
    } else if (entry.State == P2PSTATE_DISCOVERY_GO || entry.State == P2PSTATE_SENT_PROVISION_REQ) {
        // Joining may move the entry on to P2PSTATE_PROVISION_COMMAND or P2PSTATE_GO_WPS. The next
        // test then fails and no second step starts in the same pass. If the port is not
        // connecting, the join changes nothing and the entry can still be handled below.
        if (CertificationMode(role)) {
            (void)P2pConnectJoinGroup(adapter, role, entryIndex);
        }
        if (entry.State == P2PSTATE_DISCOVERY_GO && persistentAllowed) {
            if ((entry.GroupCapability & kGroupCapPersistent) != 0) {
                entry.State = P2PSTATE_INVITE_COMMAND;
                P2pUpdateSearchChannel(adapter, role);
                ClearChosenTarget(role);
                InviteWithRecord(adapter, role, entry, entryIndex);
            } else {
                // Only these three password ids pick a method. With any other, WSC_DPID_NONE
                // included, ProvisionMethod is not asked: the request carries the peer's own
                // methods and the entry stays in P2PSTATE_DISCOVERY_GO.
                const USHORT password = role->P2pWpsDevicePasswordId;
                const bool known =
                    password == WSC_DPID_USER_SPECIFIED || password == WSC_DPID_PUSH_BUTTON || password == WSC_DPID_REGISTRAR_SPECIFIED;
                SendProvisionRequest(adapter, entry, known ? ProvisionMethod(role, entry) : 0);
            }
        }
    } else if (entry.State == P2PSTATE_DISCOVERY_CLIENT) {
        // This peer is a client in another device's group, so it is reached through its group
        // owner.
        ClearChosenTarget(role);
        P2pConnectGoDiscovery(adapter, entryIndex);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "peer %u found in state %s", static_cast<unsigned>(entryIndex),
                 p2pGroupStateName(entry.State));
    }
    return TRUE;
}

// Carries out the step chosen for the peer. Flag 1 goes straight to the formation's end, or asks a
// group owner for its client; flag 0 picks between invitation, joining and GO negotiation. Any
// other flag only clears the tick count.
void P2pConnectAfterProvision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR flag, UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY found = FormationEntryAt(adapter, entryIndex);
    if (found == nullptr || port == nullptr) {
        return;
    }
    P2P_GROUP_ENTRY& entry = *found;
    if (flag == 1) {
        if (InvitingOrNegotiating(entry)) {
            port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            P2pGoFormationDone(adapter, port, &entry);
        } else if (entry.State == P2PSTATE_GO_DISCO_COMMAND) {
            (void)P2pClientDiscoveryRequest(adapter, port, entry.DeviceAddress, entryIndex);
        }
    } else if (flag == 0 && InvitingOrNegotiating(entry)) {
        const bool persistent = (port->P2pCfgControl & P2P_CFG_PERSISTENT_GROUPS) != 0 &&
                                (entry.GroupCapability & kGroupCapPersistent) != 0;
        // The running group is tested first, as a port in a group must not negotiate another. If
        // both sides allow persistent groups only the stored record is used, and without one
        // nothing is sent; otherwise the peer is invited into the running group.
        if (port->OpMode == PORT_OP_MODE_GO || port->P2pConnectState == P2P_I_AM_CLIENT_OP) {
            if (persistent) {
                InviteWithRecord(adapter, port, entry, entryIndex);
            } else {
                (void)P2pInvitePersistentGroup(adapter, port, entry.DeviceAddress, kRunningGroup, entryIndex);
            }
        } else if (entry.Role == P2P_ROLE_GO) {
            port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            P2pGoFormationDone(adapter, port, &entry);
        } else if (Connecting(port)) {
            // Certification mode tries the stored record even if the peer does not show the
            // persistent capability. P2P_FORM_FLAG_GO_NEG_STATUS1 overrides both reasons and leads
            // to negotiation.
            const bool invite = (CertificationMode(port) || persistent) &&
                                (entry.FormFlags & P2P_FORM_FLAG_GO_NEG_STATUS1) == 0;
            if (invite) {
                InviteWithRecord(adapter, port, entry, entryIndex);
            } else {
                (void)P2pStartNegotiation(adapter, port, entry.DeviceAddress, entryIndex);
            }
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "after provision: peer %u left in %s, port in %s",
                     static_cast<unsigned>(entryIndex), p2pGroupStateName(entry.State),
                     p2pStateName(port->P2pConnectState));
        }
    }
    port->P2pExtraTicks[0] = 0;
}

// Prepares the way to a client through its group owner: it marks both entries and sends port 0
// searching. The request itself goes out later, when P2pConnectAfterProvision runs with flag 1 for
// the owner's entry. Nothing changes unless port 0 is connecting and the owner's entry is in
// P2PSTATE_DISCOVERY_GO.
void P2pConnectGoDiscovery(PMP_ADAPTER adapter, UCHAR entryIndex)
{
    PMP_PORT port0 = adapter != nullptr ? GetPortByIndex(adapter, 0) : nullptr;
    PP2P_GROUP_ENTRY client = FormationEntryAt(adapter, entryIndex);
    if (port0 == nullptr || client == nullptr || !Connecting(port0)) {
        return;
    }
    PP2P_GROUP_ENTRY owner = FormationEntryAt(adapter, client->GoEntryIndex);
    if (owner == nullptr || owner->State != P2PSTATE_DISCOVERY_GO) {
        return;
    }
    // The two states belong together. The owner's state triggers the request, and
    // P2pClientDiscoveryRequest finds the wanted client solely by P2PSTATE_CLIENT_DISCO_COMMAND.
    client->State = P2PSTATE_CLIENT_DISCO_COMMAND;
    owner->State = P2PSTATE_GO_DISCO_COMMAND;
    port0->P2pFormationTicks = 0;
    // Search for the group owner first.
    P2pGotoIdle(adapter, port0, 0, 2);
}

// Asks the group owner at entryIndex to make its client discoverable. The owner's address comes
// from the entry, not from the address parameter. FALSE means that no client is marked or no frame
// was built.
BOOLEAN P2pClientDiscoveryRequest(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY owner = FormationEntryAt(adapter, entryIndex);
    if (owner == nullptr || port == nullptr) {
        return FALSE;
    }
    UNREFERENCED_PARAMETER(address);
    PP2P_GROUP_ENTRY client = nullptr;
    // The search does not stop at the first match: with entries 3 and 9 both marked, entry 9 is
    // used.
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        if (adapter->P2pBlock->GroupTable[i].State == P2PSTATE_CLIENT_DISCO_COMMAND) {
            client = &adapter->P2pBlock->GroupTable[i];
        }
    }
    if (client == nullptr) {
        return FALSE;
    }
    ULONG length = 0;
    (void)P2PSendDevDiscReq(adapter, port, owner->DeviceAddress, owner->DeviceAddress, client->DeviceAddress, &length);
    return length != 0 ? TRUE : FALSE;
}

// Sends one of two invitations and returns 1 when a frame was built, otherwise 0. A recordIndex of
// 0 to 7 re-invokes that stored group and changes the port's SSID, group BSSID and the entry's
// role; 8 and above invites the peer into the group running now and leaves the entry's state
// alone. The address parameter is not used.
UCHAR P2pInvitePersistentGroup(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR recordIndex,
                               UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY entry = FormationEntryAt(adapter, entryIndex);
    UNREFERENCED_PARAMETER(address);
    if (entry == nullptr || port == nullptr) {
        return 0;
    }
    if (recordIndex >= P2P_PERSIST_TABLE_SIZE) {
        // An invitation into the group that runs now.
        if ((entry->DeviceCapability & kDevCapInvitation) == 0) {
            return 0;
        }
        // This is the port's own role in the running group: 1 as group owner, 2 as connected
        // client. Without a running group there is nothing to invite into.
        UCHAR role = 0;
        if (port->OpMode == PORT_OP_MODE_GO) {
            role = P2P_ROLE_GO;
        } else if (port->P2pConnectState == P2P_I_AM_CLIENT_OP) {
            role = P2P_ROLE_DEVICE;
        } else {
            return 0;
        }
        return P2pInviteToOwnGroup(adapter, port, role, entryIndex) ? 1 : 0;
    }
    const P2P_PERSIST_ENTRY& record = adapter->P2pBlock->PersistTable[recordIndex];
    // The record's passphrase and credentials, then its SSID as the port's.
    P2pCopyPersistentGroup(adapter, port, recordIndex);
    // The limit is applied while the length is still a ULONG. Cast first, a length of 260 would
    // become 4 and pass CopySsid's own check as a short SSID.
    const UCHAR ssidLen = static_cast<UCHAR>(record.SsidLen <= P2P_SSID_MAX ? record.SsidLen : P2P_SSID_MAX);
    CopySsid(port->P2pSsid, &port->P2pSsidLen, record.Ssid, ssidLen);
    CopySsid(port->CurrentSsid, &port->CurrentSsidLen, record.Ssid, ssidLen);
    const UCHAR* group = port->MacAddress;
    // Role 2 means the peer owns the stored group, so its address becomes the group BSSID;
    // otherwise the port owns the group and uses its own address. The entry's role describes the
    // peer and is thus the opposite of the port's.
    if (record.Role == 2) {
        group = record.GoAddress;
        entry->Role = P2P_ROLE_GO;
        entry->State = P2PSTATE_GO_WPS;
    } else {
        entry->Role = P2P_ROLE_DEVICE;
        entry->State = P2PSTATE_CLIENT_WPS;
    }
    PlatformMoveMemory(port->P2pGroupBssid, group, P2P_ADDR_LEN);
    ULONG length = 0;
    (void)P2PMakeInviteReq(adapter, port, record.Role, 1, record.GoAddress, &length);
    if (length == 0) {
        return 0;
    }
    // Replaces the WPS state set above, which remains only when no frame could be built.
    entry->State = P2PSTATE_SENT_INVITE_REQ;
    return 1;
}

// Invites the peer into the group the port is running, through the role port. Neither the entry's
// state nor the port's connect state changes here; the result tells only whether a frame was
// built.
BOOLEAN P2pInviteToOwnGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR role, UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY entry = FormationEntryAt(adapter, entryIndex);
    if (entry == nullptr || port == nullptr) {
        return FALSE;
    }
    port->P2pMsInvitationByte = 0;
    PMP_PORT rolePort = FormationRolePortOf(adapter, port);
    ULONG length = 0;
    (void)P2PMakeInviteReq(adapter, rolePort, role, 0, entry->DeviceAddress, &length);
    return length != 0 ? TRUE : FALSE;
}

// Starts GO negotiation with a peer whose entry is in the connect command or discovery state; any
// other state gives FALSE. TRUE does not prove that a request went out, since it is also returned
// when the OS does the negotiation.
BOOLEAN P2pStartNegotiation(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerAddress, UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY entry = FormationEntryAt(adapter, entryIndex);
    if (entry == nullptr || port == nullptr || peerAddress == nullptr ||
        (entry->State != P2PSTATE_CONNECT_COMMAND && entry->State != P2PSTATE_DISCOVERY)) {
        return FALSE;
    }
    port->P2pStateTicks = 0;
    if ((port->P2pCfgControl & kCfgFormationTiming) != 0) {
        port->P2pExtListenPeriod = 1000;
        port->P2pExtListenInterval = 4000;
    }
    // The OS negotiates itself, so no frame is built and neither the entry's state nor the connect
    // state moves. The tick count and listen timing above are already set for this case too.
    if (port->P2pMsNegotiationByOs != 0) {
        return TRUE;
    }
    // The client side is provisional: the roles are not decided yet, and P2pSetRoleByIntent sets
    // the final state from the peer's intent.
    port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    PUCHAR frame = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_STATE_MACHINE, &frame)) || frame == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "GO negotiation request: no frame buffer");
        return FALSE;
    }
    entry->State = P2PSTATE_SENT_GO_NEG_REQ;
    entry->FormByte = 0;
    ULONG length = 0;
    P2PMakeGONegoReq(adapter, port, entryIndex, peerAddress, frame, &length);
    if (length != 0 && length <= MLME_BUFFER_SIZE) {
        (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, frame, length, 0);
    } else {
        // A frame that was not handed over for sending must go back to the MLME pool here.
        MlmeFreeMemory(adapter, frame);
    }
    P2pUpdateSearchChannel(adapter, port);
    return TRUE;
}

// Decides who becomes group owner and fills the port's BSSID, group addresses, channel and
// formation state to match. The peer's values are used when the peer wins, the port's own when it
// does not. A null argument or unknown entry leaves everything unchanged.
void P2pSetRoleByIntent(PMP_ADAPTER adapter, UCHAR entryIndex, PMP_PORT port, const UCHAR* peerInterfaceAddress,
                        UCHAR peerIntent, UCHAR peerOpChannel, const UCHAR* peerGroupAddress)
{
    PP2P_GROUP_ENTRY entry = FormationEntryAt(adapter, entryIndex);
    if (entry == nullptr || port == nullptr || peerInterfaceAddress == nullptr || peerGroupAddress == nullptr) {
        return;
    }
    const UCHAR own = port->P2pGroupMode;
    // The intent byte holds the tie breaker in bit 0 and the intent above it. A byte of 15 gives
    // intent 7 with the tie breaker set, 14 gives intent 7 without it.
    const UCHAR intent = static_cast<UCHAR>(peerIntent >> 1);
    const bool tieBreaker = (peerIntent & 1) != 0;
    entry->GoIntent = intent;
    // The higher intent wins, and on equal intents the peer's tie breaker decides. With an own
    // intent of 7, a peer byte of 15 makes the peer group owner, while 14 leaves that role to this
    // port.
    if (intent > own || (intent == own && tieBreaker)) {
        entry->Role = P2P_ROLE_GO;
        PlatformMoveMemory(port->Bssid, peerInterfaceAddress, P2P_ADDR_LEN);
        PlatformMoveMemory(port->P2pGroupBssid, peerInterfaceAddress, P2P_ADDR_LEN);
        PlatformMoveMemory(port->P2pGroupDeviceAddr, peerGroupAddress, P2P_ADDR_LEN);
        CopySsid(port->P2pSsid, &port->P2pSsidLen, entry->Ssid, entry->SsidLen);
        port->P2pOpChannel = peerOpChannel;
        port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    } else {
        entry->Role = P2P_ROLE_DEVICE;
        PlatformMoveMemory(port->Bssid, port->MacAddress, P2P_ADDR_LEN);
        PlatformMoveMemory(port->P2pGroupBssid, port->MacAddress, P2P_ADDR_LEN);
        PlatformMoveMemory(port->P2pGroupDeviceAddr, port->MacAddress, P2P_ADDR_LEN);
        port->P2pOpChannel = port->P2pGroupChannel;
        port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    }
}

// Joins the group of a peer that is its owner, either at once or by way of provision discovery.
// FALSE means the entry or port is missing or the port is not connecting, and then nothing has
// changed.
BOOLEAN P2pConnectJoinGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR entryIndex)
{
    PP2P_GROUP_ENTRY entry = FormationEntryAt(adapter, entryIndex);
    if (entry == nullptr || port == nullptr || !Connecting(port)) {
        return FALSE;
    }
    const bool invited = (entry->FormFlags & P2P_FORM_FLAG_INVITED_TO_GO) != 0;
    // The methods are compared as whole values, not tested as bits: a peer that offers display and
    // push button together does not qualify.
    const bool shown = entry->ConfigMethods == WSC_CONFIG_DISPLAY || entry->ConfigMethods == WSC_CONFIG_PUSH_BUTTON;
    // All three conditions are needed to skip provision discovery. Otherwise the entry only moves
    // to P2PSTATE_PROVISION_COMMAND, and the request goes out at the next P2pConnectFoundPeer for
    // this peer.
    if (!CertificationMode(port) || !invited || !shown) {
        CopySsid(port->P2pSsid, &port->P2pSsidLen, entry->Ssid, entry->SsidLen);
        entry->ComebackDelay = kJoinComebackDelay;
        entry->State = P2PSTATE_PROVISION_COMMAND;
        return TRUE;
    }
    port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
    entry->State = P2PSTATE_GO_WPS;
    PMP_PORT role = FormationRolePortOf(adapter, port);
    // The BSSID and current SSID go to the role port, which may differ from the given port; the
    // group BSSID, P2P SSID and channel go to the given port. All are set before
    // P2pGoFormationDone takes over.
    PlatformMoveMemory(role->Bssid, entry->GroupBssid, P2P_ADDR_LEN);
    PlatformMoveMemory(port->P2pGroupBssid, entry->GroupBssid, P2P_ADDR_LEN);
    CopySsid(role->CurrentSsid, &role->CurrentSsidLen, entry->Ssid, entry->SsidLen);
    CopySsid(port->P2pSsid, &port->P2pSsidLen, entry->Ssid, entry->SsidLen);
    port->P2pOpChannel = entry->OpChannel;
    P2pGoFormationDone(adapter, port, entry);
    entry->FormFlags |= P2P_FORM_FLAG_PD_ACCEPTED;
    return TRUE;
}
