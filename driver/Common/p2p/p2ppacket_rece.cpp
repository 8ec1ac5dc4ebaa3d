// Receive handlers of the driver's own group formation: GO negotiation, invitation, provision
// discovery and device discoverability requests and responses, and the GAS frames of service
// discovery. Each reads the fixed head of the frame only when the frame holds it and walks the
// frame's elements with the P2P attribute parser.
#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/ap/apwpa.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Address 2 of an 802.11 management header: 2 bytes of frame control, 2 of duration and 6 of
// address 1 come before it, so it covers bytes 10 to 15.
constexpr ULONG kTransmitterOffset = 10;
// The 24-byte management header is followed by category, action, a three-byte OUI, OUI type,
// subtype and dialog token: 24 + 8 = 32. This is also the shortest length Intake accepts, so a
// frame of exactly 32 bytes passes with an empty element area.
constexpr ULONG kElementsOffset = 32;  // its first element
constexpr ULONG kCfgIntraBss = 0x00008000u;  // P2pCfgControl bit 15
constexpr UCHAR kGroupCapIntraBss = 0x08;
// The sum of label 0x0004, display 0x0008, push button 0x0080 and keypad 0x0100. The provision
// discovery handler compares for equality, so this is the one combination of methods it accepts.
constexpr USHORT kMethodsLabelDisplayPbcKeypad = 0x018C;
constexpr UCHAR kInviteKindOwner = 1;
constexpr UCHAR kInviteKindClient = 2;

// Status codes of P2P frames.
constexpr UCHAR kStatusUnavailable = 1;
constexpr UCHAR kStatusIncompatible = 2;
constexpr UCHAR kStatusLimitReached = 3;
constexpr UCHAR kStatusNoResponse = 8;  // preset: a response without Status is no success
constexpr UCHAR kStatusBothIntent15 = 9;
constexpr UCHAR kStatusRejectedByUser = 11;
constexpr UCHAR kStatusNone = 12;  // preset: a confirmation without Status is dropped

// All zero, which HasAddress takes for "no address". A parsed record starts cleared, so an address
// attribute that was absent from the frame compares equal to this.
const UCHAR kNoAddress[P2P_ADDR_LEN] = {};

// The head of a received P2P public action frame: transmitter, dialog token and its elements.
struct ReceivedFrame {
    // Transmitter and Elements point into the received frame and are not copies, so a
    // ReceivedFrame must not outlive the buffer the handler was given.
    const UCHAR* Transmitter;
    UCHAR Token;
    const UCHAR* Elements;
    ULONG ElementsLen;
};

// Gatekeeper of the public action handlers. It walks all elements once without storing anything,
// so a malformed frame is turned away before a handler has changed a port or a table entry. `out`
// is filled only when the result is true.
bool Intake(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PCSTR handler, ReceivedFrame* out)
{
    // The length test comes before the walk because the subtraction below is unsigned: a frame of
    // 20 bytes would otherwise give a huge element length.
    if (adapter == nullptr || adapter->P2pBlock == nullptr || port == nullptr || frame == nullptr ||
        length < kElementsOffset) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: frame of %u bytes without a port or its head dropped", handler,
                 static_cast<unsigned>(length));
        return false;
    }
    // Elements or P2P attributes that run past what holds them: the frame lies about its lengths.
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, frame + kElementsOffset, length - kElementsOffset);
    while (Dot11IeWalkNext(&walk)) {
        // The length is compared first, so that the OUI and type are read only from a body long
        // enough to hold them.
        if (walk.Id != DOT11_IE_VENDOR || walk.Length < sizeof(DOT11_OUI_TYPE_P2P) ||
            !PlatformEqualMemory(walk.Body, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P))) {
            continue;
        }
        P2P_ATTR_WALK attrs;
        P2pAttrWalkInit(&attrs, walk.Body + sizeof(DOT11_OUI_TYPE_P2P), walk.Length - sizeof(DOT11_OUI_TYPE_P2P));
        // The empty body is intended: the attributes are only stepped over, and what counts is the
        // Truncated flag the walk leaves behind.
        while (P2pAttrWalkNext(&attrs)) {
        }
        if (attrs.Truncated) {
            // A bad attribute list is reported through the flag of the outer walk, so the single
            // test below covers both levels. The remaining elements no longer matter.
            walk.Truncated = TRUE;
            break;
        }
    }
    if (walk.Truncated) {
        // Counts frames with inconsistent lengths only; frames refused at the top for a missing
        // port or a short head are not counted here.
        ++adapter->P2pBlock->MalformedFrames;
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%s: frame of %u bytes with an element or attribute past its end",
                 handler, static_cast<unsigned>(length));
        return false;
    }
    out->Transmitter = frame + kTransmitterOffset;
    out->Token = frame[P2P_ACTION_TOKEN_OFFSET];
    out->Elements = frame + kElementsOffset;
    out->ElementsLen = length - kElementsOffset;
    return true;
}

// The callers clear the record and fill in Wanted before this call, and also Status where a
// missing attribute must be told from a received one.
void Parse(PMP_ADAPTER adapter, const ReceivedFrame& f, PP2P_PARSED_ATTRS rec)
{
    P2pParseSubElmt(adapter, f.Elements, f.ElementsLen, 0, rec);
}

// Intake, then the wanted attributes parsed into a cleared record (Status preset as given).
bool IntakeParsed(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PCSTR handler, ULONG wanted,
                  UCHAR presetStatus, ReceivedFrame* out, PP2P_PARSED_ATTRS rec)
{
    // On false neither `out` nor `rec` has been written, so the caller has to return without
    // reading them.
    if (!Intake(adapter, port, frame, length, handler, out)) {
        return false;
    }
    *rec = {};
    rec->Wanted = wanted;
    // Must precede Parse: a Status attribute in the frame replaces the preset, and without one the
    // preset is what the handler sees.
    rec->Status = presetStatus;
    Parse(adapter, *out, rec);
    return true;
}

// The peer's Channel List channels as a list that a 0 ends.
struct ChannelList {
    // One slot more than the parser can deliver, so that a full list still ends in 0.
    UCHAR Channels[P2P_PARSED_CHANNELS_MAX + 1];
};
void ChannelsOf(const P2P_PARSED_ATTRS& rec, ChannelList* list)
{
    PlatformZeroMemory(list->Channels, sizeof(list->Channels));
    // The clamp keeps the terminator: with the largest count the copy fills every slot but the
    // last, which stays 0 from the clearing above.
    const ULONG count = rec.ChannelCount <= P2P_PARSED_CHANNELS_MAX ? rec.ChannelCount : P2P_PARSED_CHANNELS_MAX;
    PlatformMoveMemory(list->Channels, rec.ChannelNumbers, count);
}

// Turns a table index into a pointer, and the out-of-range index of a failed search or insert into
// null. That lets handlers pass the result of either call straight in and test only the pointer.
PP2P_GROUP_ENTRY EntryAt(PMP_ADAPTER adapter, UCHAR index)
{
    return index < P2P_TABLE_LIMIT ? &adapter->P2pBlock->GroupTable[index] : nullptr;
}

// The port that carries the group itself may differ from the one that negotiates. When the index
// leads to no port, the negotiating port serves as both, so the result is null only if `port` is.
PMP_PORT RolePortOf(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMP_PORT role = GetPortByIndex(adapter, port->P2pRolePortIndex);
    return role != nullptr ? role : port;
}

// Idle or the state numbered directly after it. The test relies on the order of the connect
// states, so inserting a new state behind P2P_CONNECT_IDLE changes its meaning.
bool ReceConnecting(const MP_PORT* port)
{
    return port->P2pConnectState == P2P_CONNECT_IDLE || port->P2pConnectState == P2P_CONNECT_IDLE + 1;
}

bool HasAddress(const UCHAR* address) { return !PlatformEqualMemory(address, kNoAddress, P2P_ADDR_LEN); }

// The port runs its group as owner: the group start (own formation or the OS's start) put its
// operation state to 3; a client's is 1.
bool ReceOperatesAsGroupOwner(const MP_PORT* port) { return ReadOnce(port->OpMode) == PORT_OP_MODE_GO; }

void StoreName(P2P_GROUP_ENTRY& entry, const P2P_PARSED_ATTRS& rec)
{
    const UCHAR length = rec.DeviceNameLength <= P2P_DEVICE_NAME_MAX ? rec.DeviceNameLength : P2P_DEVICE_NAME_MAX;
    // Cleared in full first, so a shorter name leaves no tail of the longer one stored before it.
    PlatformZeroMemory(entry.DeviceName, sizeof(entry.DeviceName));
    PlatformMoveMemory(entry.DeviceName, rec.DeviceName, length);
    entry.DeviceNameLen = length;
}

void StoreSsid(PUCHAR to, PUCHAR toLen, const UCHAR* from, UCHAR fromLen)
{
    // `to` must have room for P2P_SSID_MAX bytes whatever the length is, because all of them are
    // cleared. For the same reason `from` must not be the destination buffer itself: it would be
    // wiped before the copy.
    const UCHAR length = fromLen <= P2P_SSID_MAX ? fromLen : P2P_SSID_MAX;
    PlatformZeroMemory(to, P2P_SSID_MAX);
    PlatformMoveMemory(to, from, length);
    *toLen = length;
}

// The peer's entry, inserted in P2PSTATE_DISCOVERY when it has none; `inserted` tells which.
UCHAR FindOrInsert(PMP_ADAPTER adapter, const UCHAR* address, bool* inserted)
{
    *inserted = false;
    UCHAR index = P2pGroupTabSearch(adapter, address);
    if (index < P2P_TABLE_LIMIT) {
        return index;
    }
    // With a full table the insert returns an index outside the table. `inserted` then stays false
    // and the caller learns of the failure through EntryAt.
    index = P2pGroupTabInsert(adapter, address, P2PSTATE_DISCOVERY, nullptr, 0);
    *inserted = index < P2P_TABLE_LIMIT;
    return index;
}

// The port's channel would clash with the station's: the group would be joined as client on another
// channel than the connected port 0 while only one channel can be served.
bool ChannelConflict(PMP_ADAPTER adapter, PMP_PORT port, const P2P_GROUP_ENTRY& entry)
{
    PMP_PORT port0 = GetPortByIndex(adapter, 0);
    // Reads the decided role and connect state, so both callers run it after P2pSetRoleByIntent.
    // Example: port 0 is connected on channel 6 and this port would join a peer's group on channel
    // 11, which is a conflict. On channel 6 it would be none, and neither would it be if this port
    // became the owner.
    return adapter->OpMode == ADAPTER_OP_MODE_GO && port->Active && port->PortNumber != 0 && port0 != nullptr &&
           (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 &&
           port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT && entry.Role == P2P_ROLE_GO &&
           port->P2pOpChannel != port0->Channel.PrimaryChannel;
}

// Intra-BSS distribution of the coming group by the decided role.
void SetIntraBss(PMP_PORT port, const P2P_GROUP_ENTRY& entry)
{
    // entry.Role is the peer's role, so P2P_ROLE_DEVICE means that this port becomes the owner.
    // Only then does the configuration bit count; as a client the port withdraws the capability. A
    // role that is still undecided leaves both fields as they were.
    if (entry.Role == P2P_ROLE_DEVICE && (port->P2pCfgControl & kCfgIntraBss) != 0) {
        port->P2pCapability[1] = static_cast<UCHAR>(port->P2pCapability[1] | kGroupCapIntraBss);
        port->P2pIntraBssBlock = 0;
    } else if (entry.Role == P2P_ROLE_DEVICE || entry.Role == P2P_ROLE_GO) {
        // Only this one bit is cleared and the other group capabilities survive: 0x29 becomes
        // 0x21.
        port->P2pCapability[1] = static_cast<UCHAR>(port->P2pCapability[1] & ~kGroupCapIntraBss);
        port->P2pIntraBssBlock = 1;
    }
}

// After a channel conflict: the formation ends and the port returns to idle.
void ResetAfterConflict(PMP_ADAPTER adapter, PMP_PORT port)
{
    (void)P2pDisconnectReset(adapter, port);
    // Every entry beyond P2PSTATE_DISCOVERY_UNKNOWN goes, not just the peer that caused the
    // conflict. Callers must therefore have sent their answer first and must not use an entry
    // pointer afterwards.
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        if (adapter->P2pBlock->GroupTable[i].State > P2PSTATE_DISCOVERY_UNKNOWN) {
            (void)P2pGroupTabDelete(adapter, i, nullptr);
        }
    }
    P2pGotoIdle(adapter, port, 2, 0);
}

// The device password id the GO negotiation response announces.
USHORT AnsweredPasswordId(const MP_PORT* port, PP2P_GROUP_ENTRY entry, USHORT peerPasswordId)
{
    // Once provision discovery was accepted, the method agreed there decides and the id in the
    // peer's request is ignored. Without an entry, or without that agreement, the answer is
    // derived from the peer's id below.
    if (entry != nullptr && (entry->FormFlags & P2P_FORM_FLAG_PD_ACCEPTED) != 0) {
        switch (port->P2pWpsConfigMethods) {
        case WSC_CONFIG_DISPLAY:
            return WSC_DPID_REGISTRAR_SPECIFIED;
        case WSC_CONFIG_PUSH_BUTTON:
            return WSC_DPID_PUSH_BUTTON;
        case WSC_CONFIG_KEYPAD:
            return WSC_DPID_USER_SPECIFIED;
        default:
            return WSC_DPID_PIN;
        }
    }
    // PIN methods are mirrored, since one side shows the PIN and the other enters it: a peer
    // announcing user-specified is answered with registrar-specified and the reverse. Push button
    // needs the same id on both sides.
    switch (peerPasswordId) {
    case WSC_DPID_USER_SPECIFIED:
        return WSC_DPID_REGISTRAR_SPECIFIED;
    case WSC_DPID_REGISTRAR_SPECIFIED:
        return WSC_DPID_USER_SPECIFIED;
    case WSC_DPID_PUSH_BUTTON:
        return WSC_DPID_PUSH_BUTTON;
    default:
        return WSC_DPID_PIN;
    }
}

bool DevicePortEnabled(PMP_ADAPTER adapter)
{
    PMP_PORT device = adapter->P2pBlock->DevicePort;
    // A device port that does not exist counts as disabled, which makes the GO negotiation handler
    // refuse with kStatusRejectedByUser.
    return device != nullptr && device->Active && device->P2pDiscoState != P2P_DISABLE;
}

// Hands work to the P2P action state machine of the role port instead of answering from the
// receive path. A message that cannot be queued is only traced; the caller is not told.
void QueueToMachine(PMP_ADAPTER adapter, PMP_PORT port, ULONG msg, UCHAR index, const UCHAR* address)
{
    // Layout of the message: byte 0 is the group table index, followed by the six address bytes.
    // P2P_ACTION_SEND_BODY_LEN has to be at least 7.
    UCHAR body[P2P_ACTION_SEND_BODY_LEN];
    body[0] = index;
    PlatformMoveMemory(body + 1, address, P2P_ADDR_LEN);
    if (!MlmeEnqueue(adapter, RolePortOf(adapter, port), MLME_P2P_ACTION_STATE_MACHINE, msg, sizeof(body), body)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2P action message %u not queued", static_cast<unsigned>(msg));
    }
}

void KeepDevDiscRequest(PMP_PORT port, const UCHAR* frame)
{
    // The size comes from the field and not from the frame, so the field may not be larger than
    // the 32 bytes that Intake has checked.
    PlatformMoveMemory(port->P2pDevDiscRequest, frame, sizeof(port->P2pDevDiscRequest));
}

// The certification level that governs device discoverability: the device port's, which the OS's
// operation-mode change sets, also for the frames port 0 hears in the driver's own formation.
UCHAR DevDiscCertLevel(PMP_ADAPTER adapter, const MP_PORT* port)
{
    const MP_PORT* device = ReadOnce(adapter->P2pBlock->DevicePort);
    const UCHAR own = port->P2pCertLevel;
    // The higher of the two levels wins: with 0 on this port and 2 on the device port the result
    // is 2. Without a device port the port's own level stands.
    return device != nullptr && device->P2pCertLevel > own ? device->P2pCertLevel : own;
}

}  // namespace

// ================================================================================================
// GO negotiation
// ================================================================================================
VOID P2pReceGoNegoReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // Takes the peer into the table, settles a crossing with the driver's own request, picks a
    // status and answers. Only a success moves the entry on to P2PSTATE_WAIT_GO_COMFIRM, where
    // P2pReceGoNegoConfirmAction picks it up. The early returns send no response at all.
    ReceivedFrame f;
    if (!Intake(adapter, port, frame, length, __func__, &f)) {
        return;
    }
    // In these two states a formation is already past negotiation, so a late or repeated request
    // must not disturb it.
    if (port->P2pConnectState == P2P_WPS_REGISTRA || port->P2pConnectState == P2P_GO_ASSOC_AUTH) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation request ignored in %s",
                 p2pStateName(port->P2pConnectState));
        return;
    }
    P2P_PARSED_ATTRS rec = {};
    rec.Wanted = P2P_WANT_DEVICE_PASSWORD_ID | P2P_WANT_DEVICE_NAME | P2P_WANT_DEVICE_ADDRESS |
                 P2P_WANT_INTERFACE_ADDRESS | P2P_WANT_CONFIG_METHODS | P2P_WANT_LISTEN_CHANNEL |
                 P2P_WANT_OPERATING_CHANNEL | P2P_WANT_CHANNEL_NUMBERS | P2P_WANT_GO_INTENT;
    Parse(adapter, f, &rec);
    // The intent sits above the tie breaker in bit 0: 0x1F is intent 15 with the tie breaker set.
    // The comparison below needs the bare intent, while P2pSetRoleByIntent and the response get
    // the whole byte.
    const UCHAR peerIntent = static_cast<UCHAR>(rec.GoIntent >> 1);
    ChannelList channels;
    ChannelsOf(rec, &channels);
    // Runs before the checks on the peer's entry, so it also happens for a request that is ignored
    // further down.
    P2pCheckAndUpdateGroupChannel(adapter, port, channels.Channels);
    // A request without a P2P Device Info is answered to its transmitter.
    const UCHAR* peer = HasAddress(rec.DeviceAddress) ? rec.DeviceAddress : f.Transmitter;

    UCHAR index = P2pGroupTabSearch(adapter, peer);
    if (index >= P2P_TABLE_LIMIT) {
        // If the table is full, `entry` stays null from here on, which is why each later use of it
        // is guarded.
        index = P2pGroupTabInsert(adapter, peer, P2PSTATE_DISCOVERY, nullptr, 0);
        if (PP2P_GROUP_ENTRY added = EntryAt(adapter, index)) {
            StoreName(*added, rec);
            added->ConfigMethods = rec.ConfigMethods;
            port->P2pPeerIndex = index;
        }
    }
    PP2P_GROUP_ENTRY entry = EntryAt(adapter, index);
    if (entry != nullptr) {
        // A method agreed in provision discovery takes precedence over the one in the request, and
        // a request that names none does not erase what is known.
        if ((entry->FormFlags & P2P_FORM_FLAG_PD_ACCEPTED) == 0 && rec.ConfigMethods != 0) {
            entry->ConfigMethods = rec.ConfigMethods;
        }
        // Depends on the order of the entry states: from P2PSTATE_GO_WPS on the roles are settled,
        // and a new negotiation would pull the entry back.
        if (entry->State >= P2PSTATE_GO_WPS) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation request of a peer in %s ignored",
                     p2pGroupStateName(entry->State));
            return;
        }
        // Both sides have asked at the same time and only one exchange may go on. If the peer's
        // address is the greater or equal one, its request is dropped and its response to ours is
        // awaited; if it is lower, its request is answered. With own address ending in 10 and the
        // peer's in 20, and the rest equal, the request is ignored.
        if (entry->State == P2PSTATE_SENT_GO_NEG_REQ && MacAddrGreaterOrEqual(peer, port->MacAddress)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation request crossing ours ignored: ours goes on");
            return;
        }
    }

    UCHAR status = P2P_STATUS_SUCCESS;
    // The first of two rounds of status choice. The connect states are ordered, so this covers
    // P2P_I_AM_GO_OP and whatever is numbered after it.
    if (port->P2pConnectState >= P2P_I_AM_GO_OP) {
        status = P2P_STATUS_INVALID_PARAMETERS;
    } else if (port->P2pWpsDevicePasswordId == WSC_DPID_NONE || port->P2pFormationPending == 1) {
        // The user decides first; the peer is remembered for the driver's own request.
        status = kStatusUnavailable;
        if (entry != nullptr) {
            port->P2pPeerIndex = index;
            StoreName(*entry, rec);
            // A peer noted as an owner that now negotiates itself is treated as a plain device
            // again, so that its role can be decided anew.
            if (entry->State == P2PSTATE_DISCOVERY_GO) {
                entry->State = P2PSTATE_DISCOVERY;
                entry->Role = P2P_ROLE_DEVICE;
            }
            entry->FormFlags |= P2P_FORM_FLAG_GO_NEG_STATUS1;
        }
        port->P2pGoNegoReqHold = 0;
        // The target list is reduced to this one peer, so that a later connect is aimed at it and
        // not at targets of an earlier attempt.
        PlatformZeroMemory(port->P2pConnectTargets, sizeof(port->P2pConnectTargets));
        PlatformMoveMemory(port->P2pConnectTargets[0], peer, P2P_ADDR_LEN);
        // 0xFF is not a position in the list. P2pReceProvisionRspAction compares the index with
        // P2P_CONNECT_TARGETS_MAX before it clears a slot.
        port->P2pConnectTargetIndex = 0xFF;
    }
    // The second round overrides whatever the first one chose. At the maximum intent neither side
    // may give way, so a tie breaker cannot help: own mode 15 against a peer byte of 0x1E (intent
    // 15) gives status 9. Common channels come next, then the state of the device port.
    if (peerIntent == port->P2pGroupMode && peerIntent == P2P_INTENT_MAX) {
        status = kStatusBothIntent15;
    } else if (!P2pCheckChannelList(adapter, channels.Channels)) {
        status = P2P_STATUS_NO_COMMON_CHANNELS;
    } else if (!DevicePortEnabled(adapter)) {
        status = kStatusRejectedByUser;
    }

    // Allocated before the entry is moved to P2PSTATE_WAIT_GO_COMFIRM, so without a buffer the
    // entry does not wait for a confirmation to a response that was never sent.
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_STATE_MACHINE, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "GO negotiation response: no frame buffer");
        return;
    }
    bool conflict = false;
    if (status == P2P_STATUS_SUCCESS && entry != nullptr) {
        entry->State = P2PSTATE_WAIT_GO_COMFIRM;
        entry->FormByte = 0;
        P2pUpdateSearchChannel(adapter, port);
        entry->ListenChannel = rec.ListenChannel;
        entry->OpChannel = rec.OperatingChannel;
        // Decides the roles from both intents. ChannelConflict and SetIntraBss read its outcome,
        // so they have to follow it.
        P2pSetRoleByIntent(adapter, index, port, rec.InterfaceAddress, rec.GoIntent, rec.OperatingChannel, peer);
        if (ChannelConflict(adapter, port, *entry)) {
            // The peer is told through the status of the response. The reset itself waits until
            // the frame is out, because building the response still reads the entry that the reset
            // deletes.
            status = P2P_STATUS_NO_COMMON_CHANNELS;
            conflict = true;
        } else {
            SetIntraBss(port, *entry);
            // Comes after SetIntraBss and only without a conflict: the response then announces
            // that this port is forming a group.
            port->P2pCapability[1] = static_cast<UCHAR>(port->P2pCapability[1] | P2P_GROUPCAP_GROUP_FORMATION);
        }
    }
    ULONG built = 0;
    P2PMakeGONegoRsp(adapter, port, peer, AnsweredPasswordId(port, entry, rec.DevicePasswordId), f.Token,
                           rec.GoIntent, status, buffer, &built);
    // The buffer is given up exactly once: a frame of valid length goes to the transmit path and
    // is not touched here again, and one that was not built, or has an impossible length, is
    // freed.
    if (built != 0 && built <= MLME_BUFFER_SIZE) {
        (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, built, 0);
    } else {
        MlmeFreeMemory(adapter, buffer);
    }
    if (conflict) {
        ResetAfterConflict(adapter, port);
    }
}

VOID P2pReceGoNegoRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // The peer's answer to the driver's own request. A refusal returns the entry to discovery; a
    // success stores the peer's parameters, decides the roles and is answered with a confirmation.
    // The confirmation carries a refusal if the channel turns out to clash.
    ReceivedFrame f;
    P2P_PARSED_ATTRS rec;
    if (!IntakeParsed(adapter, port, frame, length, __func__,
                      P2P_WANT_DEVICE_PASSWORD_ID | P2P_WANT_DEVICE_ADDRESS | P2P_WANT_INTERFACE_ADDRESS |
                      P2P_WANT_GROUP_SSID | P2P_WANT_LISTEN_CHANNEL | P2P_WANT_OPERATING_CHANNEL |
                      P2P_WANT_CHANNEL_NUMBERS | P2P_WANT_GO_INTENT | P2P_WANT_STATUS,
                      kStatusNoResponse, &f, &rec)) {
        return;
    }
    ChannelList channels;
    ChannelsOf(rec, &channels);
    P2pCheckAndUpdateGroupChannel(adapter, port, channels.Channels);
    const UCHAR* peer = HasAddress(rec.DeviceAddress) ? rec.DeviceAddress : f.Transmitter;
    const UCHAR index = P2pGroupTabSearch(adapter, peer);
    PP2P_GROUP_ENTRY entry = EntryAt(adapter, index);
    // An answer to the driver's own request: a formation that waited for the user has gone on (the
    // driver asked again), so the wait is over; a keypad user's status 1 below starts a new one.
    port->P2pFormationPending = 0;

    // Also taken when the frame had no Status attribute, since the preset kStatusNoResponse then
    // remains.
    if (rec.Status != P2P_STATUS_SUCCESS) {
        // Both at intent 15 ends the formation even without an entry; other refusals need the peer's.
        if (entry == nullptr && rec.Status != kStatusBothIntent15) {
            return;
        }
        // Back to discovery, so that the same peer can be negotiated with again.
        if (entry != nullptr) {
            entry->State = P2PSTATE_DISCOVERY;
        }
        // Only a port still in formation falls back to idle; any other connect state is left
        // alone.
        if (port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_GO ||
            port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT) {
            port->P2pConnectState = P2P_CONNECT_IDLE;
        }
        // Ends here without touching the scan timer below. It is also the only status that can
        // arrive with a null entry, so the code after it may use `entry` without a test.
        if (rec.Status == kStatusBothIntent15) {
            return;
        }
        // The peer is waiting for its user while the user here has to type the PIN. The peer is
        // therefore recorded as the side that displays it, and the formation is marked as pending
        // again after being cleared above.
        if (rec.Status == kStatusUnavailable && port->P2pWpsDevicePasswordId == WSC_DPID_USER_SPECIFIED &&
            port->P2pWpsConfigMethods == WSC_CONFIG_KEYPAD) {
            port->P2pPeerIndex = index;
            entry->ConfigMethods = WSC_CONFIG_DISPLAY;
            port->P2pFormationPending = 1;
        }
        port->P2pScanListTicks = 150;
        return;
    }
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation response of an unknown peer");
        return;
    }
    // Stored without the tie breaker bit, whereas P2pSetRoleByIntent below gets the raw byte
    // because it may need that bit.
    entry->GoIntent = static_cast<UCHAR>(rec.GoIntent >> 1);
    entry->ListenChannel = rec.ListenChannel;
    entry->OpChannel = rec.OperatingChannel;
    // A response without a group SSID keeps the one already in the entry.
    if (rec.GroupSsidLength != 0) {
        StoreSsid(entry->Ssid, &entry->SsidLen, rec.GroupSsid, rec.GroupSsidLength);
    }
    if ((entry->FormFlags & P2P_FORM_FLAG_PD_ACCEPTED) != 0) {
        const USHORT pwd = rec.DevicePasswordId;
        const USHORT method = entry->ConfigMethods;
        // entry->ConfigMethods is the peer's side of the agreed method. A peer that shows a PIN
        // must announce registrar-specified or the default PIN, and one that enters it
        // user-specified. Example: display was agreed and the push button id arrives, so it is a
        // mismatch. The comparison is for equality, so push button and combined methods are not
        // checked.
        const bool mismatch = ((method == WSC_CONFIG_LABEL || method == WSC_CONFIG_DISPLAY) &&
                               pwd != WSC_DPID_REGISTRAR_SPECIFIED && pwd != WSC_DPID_PIN) ||
                              (method == WSC_CONFIG_KEYPAD && pwd != WSC_DPID_USER_SPECIFIED);
        if (mismatch) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation response: password id %u against method 0x%x",
                     static_cast<unsigned>(pwd), static_cast<unsigned>(method));
            // No confirmation is sent and the roles stay undecided.
            return;
        }
    }
    P2pSetRoleByIntent(adapter, index, port, rec.InterfaceAddress, rec.GoIntent, rec.OperatingChannel, peer);
    SetIntraBss(port, *entry);
    // As owner, a response that does not belong to an outstanding request, such as a repeated one,
    // gets no further confirmation.
    if (port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_GO && entry->State != P2PSTATE_SENT_GO_NEG_REQ) {
        return;
    }
    // Evaluated before the confirmation because the result goes into its status. The reset has to
    // come after it, since it deletes the entry whose address is being used.
    const bool conflict = ChannelConflict(adapter, port, *entry);
    (void)P2PSendGONegoCfm(adapter, port, f.Token, index, entry->DeviceAddress,
                           conflict ? P2P_STATUS_NO_COMMON_CHANNELS : P2P_STATUS_SUCCESS);
    if (conflict) {
        ResetAfterConflict(adapter, port);
    }
}

VOID P2pReceGoNegoConfirmAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // Last step of a negotiation the peer started. It fixes the channel and the roles and hands
    // the entry to P2pGoFormationDone.
    ReceivedFrame f;
    P2P_PARSED_ATTRS rec;
    if (!IntakeParsed(adapter, port, frame, length, __func__,
                      P2P_WANT_GROUP_SSID | P2P_WANT_OPERATING_CHANNEL | P2P_WANT_STATUS,
                      kStatusNone, &f, &rec)) {
        return;
    }
    // Refusals, and confirmations left at the preset kStatusNone, end here with the entry
    // unchanged.
    if (rec.Status != P2P_STATUS_SUCCESS) {
        return;
    }
    // No device address is parsed from this frame, so the entry is found by the transmitter
    // address alone.
    PP2P_GROUP_ENTRY entry = EntryAt(adapter, P2pGroupTabSearch(adapter, f.Transmitter));
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation confirmation of an unknown peer");
        return;
    }
    // As owner, the port accepts a confirmation only while one is awaited. The branch below moves
    // the entry on to P2PSTATE_GOT_GO_COMFIRM, so a repeated frame is stopped here and the
    // formation is not completed twice.
    if (port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_GO && entry->State != P2PSTATE_WAIT_GO_COMFIRM) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "GO negotiation confirmation of a peer in %s ignored",
                 p2pGroupStateName(entry->State));
        return;
    }
    if (rec.GroupSsidLength != 0) {
        StoreSsid(entry->Ssid, &entry->SsidLen, rec.GroupSsid, rec.GroupSsidLength);
    }
    // As client the port follows the owner: the confirmed channel becomes both its group and its
    // operating channel.
    if (port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_CLIENT) {
        entry->OpChannel = rec.OperatingChannel;
        entry->Role = P2P_ROLE_GO;
        entry->State = P2PSTATE_GO_WPS;
        port->P2pGroupChannel = rec.OperatingChannel;
        port->P2pOpChannel = rec.OperatingChannel;
        // Taken from the entry and not from the frame, so an SSID stored earlier still serves when
        // the confirmation names none.
        StoreSsid(port->P2pSsid, &port->P2pSsidLen, entry->Ssid, entry->SsidLen);
    } else {
        // As owner the port stays on its own group channel; the channel named in the confirmation
        // is not used.
        entry->Role = P2P_ROLE_DEVICE;
        port->P2pOpChannel = port->P2pGroupChannel;
        entry->State = P2PSTATE_GOT_GO_COMFIRM;
    }
    P2pGoFormationDone(adapter, port, entry);
}

// ================================================================================================
// invitation
// ================================================================================================
VOID P2pReceInviteReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // Every invitation that passes the intake is answered. The branches only settle `status`,
    // `kind` and `channel` for the one response at the end.
    ReceivedFrame f;
    P2P_PARSED_ATTRS rec;
    if (!IntakeParsed(adapter, port, frame, length, __func__,
                      P2P_WANT_GROUP_BSSID | P2P_WANT_GROUP_SSID | P2P_WANT_CONFIG_METHODS |
                      P2P_WANT_PRIMARY_DEVICE_TYPE | P2P_WANT_OPERATING_CHANNEL | P2P_WANT_CHANNEL_NUMBERS |
                      P2P_WANT_STATUS | P2P_WANT_INVITATION_FLAGS,
                      P2P_STATUS_SUCCESS, &f, &rec)) {
        return;
    }
    ChannelList channels;
    ChannelsOf(rec, &channels);
    const UCHAR* inviter = f.Transmitter;
    // Remains in force when no branch applies: a persistent invitation without a record, or an
    // invitation to a running group that lacks the group's BSSID or meets the port in an
    // unsuitable state.
    UCHAR status = P2P_STATUS_INVALID_PARAMETERS;
    UCHAR kind = kInviteKindOwner;
    UCHAR channel = rec.OperatingChannel;

    // Bit 0 of the invitation flags separates the two kinds of invitation: set for bringing back a
    // persistent group, clear for joining one that is already running.
    if ((rec.InvitationFlags & 1) != 0) {
        // Re-invocation of a persistent group: only with the record kept for this peer.
        const UCHAR record = P2pReturnFalse(adapter, inviter);
        if (record >= P2P_PERSIST_TABLE_SIZE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "persistent invitation without a record of the inviter");
        } else {
            const P2P_PERSIST_ENTRY& persist = adapter->P2pBlock->PersistTable[record];
            // A record with role 1 means this device owned the group, so it has to start it again;
            // otherwise it rejoins as client.
            const bool owned = persist.Role == 1;
            status = P2P_STATUS_SUCCESS;
            // Gets the record, the channels and the SSID and reports through `status`, which is
            // set to success beforehand so that only an objection changes it.
            P2PCheckInviteGroup(adapter, owned ? 1 : 0, record, channels.Channels, inviter, rec.OperatingChannel,
                                rec.GroupSsidLength != 0 ? rec.GroupSsid : nullptr, rec.GroupSsidLength, &status);
            if (status == P2P_STATUS_SUCCESS && owned) {
                // An owner busy with another formation answers "unavailable". The pending mark set
                // below makes a second invitation end here while the first is still in progress.
                if (port->P2pConnectState == P2P_INVITE || port->P2pConnectState == P2P_GO_ASSOC_AUTH ||
                    port->P2pFormationPending != 0) {
                    status = kStatusUnavailable;
                } else {
                    port->P2pFormationPending = 1;
                    // The owner chooses the channel, so the response names this port's group
                    // channel and not the one the inviter proposed.
                    channel = port->P2pGroupChannel;
                    port->P2pOpChannel = port->P2pGroupChannel;
                    P2pCopyPersistentGroup(adapter, port, record);
                    PP2P_GROUP_ENTRY entry = EntryAt(adapter, P2pGroupTabInsert(adapter, inviter, P2PSTATE_CLIENT_WPS,
                                                                               rec.GroupSsid, rec.GroupSsidLength));
                    if (entry == nullptr) {
                        status = kStatusLimitReached;
                    } else {
                        PlatformMoveMemory(entry->PrimaryDeviceType, rec.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
                        entry->FormByte = 5;
                        // Replaces the state given at the insert: the entry first has to get past
                        // the response that is sent at the end of this handler.
                        entry->State = P2PSTATE_WAIT_REVOKEINVITE_RSP_ACK;
                        PMAC_TABLE_ENTRY station = MacTableLookup(adapter, port, rec.GroupBssid);
                        if (station != nullptr) {
                            station->PortSecured = 2;
                        }
                    }
                }
            } else if (status == P2P_STATUS_SUCCESS) {
                // As client the port takes the operating channel from the inviter, which owns the
                // group.
                port->P2pGroupChannel = rec.OperatingChannel;
                port->P2pOpChannel = rec.OperatingChannel;
                P2pCopyPersistentGroup(adapter, port, record);
                port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
                PP2P_GROUP_ENTRY entry = EntryAt(
                    adapter, P2pGroupTabInsert(adapter, inviter, P2PSTATE_GO_WPS, rec.GroupSsid, rec.GroupSsidLength));
                if (entry == nullptr) {
                    status = kStatusLimitReached;
                } else {
                    PlatformMoveMemory(entry->PrimaryDeviceType, rec.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
                    port->P2pConnectState = P2P_DO_WPS_ENROLLEE;
                    // Set only once the entry exists, so every failure before this is answered
                    // with kInviteKindOwner.
                    kind = kInviteKindClient;
                }
            }
        }
    } else if (HasAddress(rec.GroupBssid) && port->P2pConnectState >= P2P_CONNECT_IDLE &&
               port->P2pConnectState <= P2P_INVITE) {
        status = P2P_STATUS_SUCCESS;
        // As with the persistent check, success is preset and the call withdraws it if the group's
        // channel cannot be used.
        P2PCheckOperatingChannel(adapter, channels.Channels, 0, rec.OperatingChannel, 0, rec.GroupSsidLength, &status);
        if (status == P2P_STATUS_SUCCESS) {
            // From this certification level on only the target of a later connect is noted. Below
            // it the group's owner gets a table entry of its own, found under the group's BSSID.
            if (port->P2pCertLevel >= P2P_CERT_LEVEL) {
                PlatformMoveMemory(port->P2pConnectTargets[0], rec.GroupBssid, P2P_ADDR_LEN);
                port->P2pConnectTargetIndex = 0xFF;
            } else {
                const UCHAR index = P2pGroupTabInsert(adapter, rec.GroupBssid, P2PSTATE_DISCOVERY_GO, rec.GroupSsid,
                                                      rec.GroupSsidLength);
                if (PP2P_GROUP_ENTRY owner = EntryAt(adapter, index)) {
                    if (rec.ConfigMethods != 0) {
                        owner->ConfigMethods = rec.ConfigMethods;
                    }
                    // Read by P2pReceProvisionRspAction: for an owner that invited this device, a
                    // PIN method does not send the entry back to discovery.
                    owner->FormFlags |= P2P_FORM_FLAG_INVITED_TO_GO;
                    PlatformMoveMemory(owner->GroupBssid, rec.GroupBssid, P2P_ADDR_LEN);
                    // The BSSID of the group is the owner's interface address, so one value from
                    // the invitation fills both fields.
                    PlatformMoveMemory(owner->InterfaceAddress, rec.GroupBssid, P2P_ADDR_LEN);
                    port->P2pPeerIndex = index;
                }
            }
            // The port that will connect gets the BSSID and SSID to join, while the negotiating
            // port keeps the group's identity. Both can be the same port.
            PMP_PORT role = RolePortOf(adapter, port);
            PlatformMoveMemory(role->Bssid, rec.GroupBssid, P2P_ADDR_LEN);
            StoreSsid(role->CurrentSsid, &role->CurrentSsidLen, rec.GroupSsid, rec.GroupSsidLength);
            PlatformMoveMemory(port->P2pGroupBssid, rec.GroupBssid, P2P_ADDR_LEN);
            // The inviter may be a client of the group, so its address is kept apart from the
            // BSSID.
            PlatformMoveMemory(port->P2pGroupDeviceAddr, inviter, P2P_ADDR_LEN);
            port->P2pOpChannel = rec.OperatingChannel;
            kind = kInviteKindClient;
        }
    }
    ULONG built = 0;
    (void)P2PMakeInviteRsp(adapter, port, kind, f.Token, inviter, port->MacAddress, channel, status, &built);
}

VOID P2pReceInviteRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // Outcome of an invitation this device sent. For a persistent group an acceptance starts the
    // group or the rejoin; for a running group it only moves the invited peer's entry.
    ReceivedFrame f;
    P2P_PARSED_ATTRS rec;
    if (!IntakeParsed(adapter, port, frame, length, __func__,
                      P2P_WANT_GROUP_SSID | P2P_WANT_PRIMARY_DEVICE_TYPE | P2P_WANT_OPERATING_CHANNEL |
                      P2P_WANT_STATUS,
                      kStatusNoResponse, &f, &rec)) {
        return;
    }
    const UCHAR* invitee = f.Transmitter;
    // Whether the invitation was a persistent one is read from the flags kept on the port, because
    // the response itself is not asked for them.
    if (rec.Status == P2P_STATUS_SUCCESS && (port->P2pMsOs.InvitationFlags & 1) != 0) {
        const UCHAR record = P2pReturnFalse(adapter, invitee);
        if (record >= P2P_PERSIST_TABLE_SIZE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "persistent invitation accepted by a peer without a record");
            return;
        }
        port->P2pExtListenPeriod = 1000;
        port->P2pExtListenInterval = 4000;
        // The same split as on the receiving side: the former owner starts the group at once on
        // its own channel, and the former client goes to the channel the response names.
        if (adapter->P2pBlock->PersistTable[record].Role == 1) {
            port->P2pOpChannel = port->P2pGroupChannel;
            P2pCopyPersistentGroup(adapter, port, record);
            if (PP2P_GROUP_ENTRY entry =
                    EntryAt(adapter, P2pGroupTabInsert(adapter, invitee, P2PSTATE_CLIENT_WPS, nullptr, 0))) {
                PlatformMoveMemory(entry->PrimaryDeviceType, rec.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
            }
            // The persistent group needs no WPS exchange: the one the group start set up ends.
            (void)P2pStartAutoGo(adapter, port);
            WriteOnce(port->WpsMode, 0);
            // A group mode of 16 is kept; any other value becomes the maximum intent, because the
            // port now runs as owner.
            if (port->P2pGroupMode != 16) {
                port->P2pGroupMode = P2P_INTENT_MAX;
            }
        } else {
            port->P2pGroupChannel = rec.OperatingChannel;
            port->P2pOpChannel = rec.OperatingChannel;
            P2pCopyPersistentGroup(adapter, port, record);
            port->P2pConnectState = P2P_DO_WPS_ENROLLEE;
            if (PP2P_GROUP_ENTRY entry = EntryAt(
                    adapter, P2pGroupTabInsert(adapter, invitee, P2PSTATE_REINVOKEINVITE_TILLCONFIGTIME, nullptr, 0))) {
                PlatformMoveMemory(entry->PrimaryDeviceType, rec.PrimaryDeviceType, P2P_DEVICE_TYPE_LEN);
            }
        }
        return;
    }
    PP2P_GROUP_ENTRY entry = EntryAt(adapter, P2pGroupTabSearch(adapter, invitee));
    // A success counts only while this port runs the group. The entry then gets the state a
    // finished negotiation gives an owner's peer, and the port keeps listening. Statuses other
    // than success and invalid parameters, the preset included, change nothing.
    if (rec.Status == P2P_STATUS_SUCCESS) {
        if (entry != nullptr && ReceOperatesAsGroupOwner(port)) {
            entry->State = P2PSTATE_GOT_GO_COMFIRM;
            P2pSetDiscoState(port, P2P_ENABLE_LISTEN_ONLY);
        }
    } else if (rec.Status == P2P_STATUS_INVALID_PARAMETERS) {
        (void)P2pDisconnectOneConnection(adapter, port, P2P_ADDR_LEN, invitee);
        // Taking a client's connection down empties the forming entries; one deleted meanwhile is not
        // brought back.
        if (PP2P_GROUP_ENTRY left = EntryAt(adapter, P2pGroupTabSearch(adapter, invitee))) {
            left->State = P2PSTATE_DISCOVERY;
        }
    }
}

// ================================================================================================
// provision discovery
// ================================================================================================
VOID P2pReceProvisionReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // The requested method names what this device is to do: display, enter a PIN or push a button.
    // The entry therefore records the counterpart as the peer's method, and the port the method
    // itself.
    ReceivedFrame f;
    P2P_PARSED_ATTRS rec;
    if (!IntakeParsed(adapter, port, frame, length, __func__,
                      P2P_WANT_DEVICE_NAME | P2P_WANT_WPS_CONFIG_METHODS,
                      P2P_STATUS_SUCCESS, &f, &rec)) {
        return;
    }
    const USHORT method = rec.WpsConfigMethods;
    const UCHAR* requester = f.Transmitter;
    bool accepted = false;
    USHORT answer = 0;
    bool checked = false;
    // A running group has one password id, so a method is accepted only if it fits that id.
    // Example: push button asked of a group set to push button is accepted; display asked of that
    // group is refused, with the method echoed.
    if (ReceOperatesAsGroupOwner(port)) {
        const USHORT pwd = port->P2pWpsDevicePasswordId;
        if ((method == WSC_CONFIG_PUSH_BUTTON && pwd == WSC_DPID_PUSH_BUTTON) ||
            (method == WSC_CONFIG_DISPLAY && pwd == WSC_DPID_REGISTRAR_SPECIFIED) ||
            (method == WSC_CONFIG_KEYPAD && pwd == WSC_DPID_USER_SPECIFIED) ||
            (method == WSC_CONFIG_LABEL && pwd == WSC_DPID_PIN)) {
            accepted = true;
            checked = true;
        } else if (method == WSC_CONFIG_PUSH_BUTTON || method == WSC_CONFIG_DISPLAY || method == WSC_CONFIG_KEYPAD) {
            // Answered with the method, but this group does not use it.
            answer = method;
            checked = true;
        }
    }
    // Reached outside a group, and in a group for methods the block above left undecided, such as
    // a label request that does not fit the password id.
    if (!checked) {
        // Each comparison is for equality, so the request must name one method or exactly 0x018C.
        // A value of 0x0088, display plus push button, is refused with answer 0.
        accepted = method == WSC_CONFIG_LABEL || method == WSC_CONFIG_DISPLAY || method == WSC_CONFIG_PUSH_BUTTON ||
                   method == WSC_CONFIG_KEYPAD || method == kMethodsLabelDisplayPbcKeypad;
    }
    ULONG built = 0;
    // A refusal goes out before the table is touched, so it reaches the requester even when the
    // table is full. An acceptance is sent last, once the entry holds the agreement; with a full
    // table none is sent.
    if (!accepted) {
        (void)P2PSendProvisionRsp(adapter, answer, f.Token, requester, &built);
    }
    bool inserted = false;
    const UCHAR index = FindOrInsert(adapter, requester, &inserted);
    PP2P_GROUP_ENTRY entry = EntryAt(adapter, index);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "provision discovery request: group table full");
        return;
    }
    // Only a new entry takes the name; a known peer keeps the one it has. A refused requester
    // stays in the table as a discovered peer.
    if (inserted) {
        StoreName(*entry, rec);
    }
    if (!accepted) {
        return;
    }
    port->P2pWpsConfigMethods = method;
    if (method == WSC_CONFIG_KEYPAD) {
        // This device enters the PIN, so the peer is the side that shows it.
        entry->ConfigMethods = WSC_CONFIG_DISPLAY;
        if (ReceOperatesAsGroupOwner(port)) {
            port->P2pPeerIndex = index;
        }
    } else if (method == WSC_CONFIG_PUSH_BUTTON) {
        entry->ConfigMethods = WSC_CONFIG_PUSH_BUTTON;
    } else {
        // Covers label, display and the combined value: the PIN is on this device, so the peer
        // enters it.
        entry->ConfigMethods = WSC_CONFIG_KEYPAD;
        if (ReceConnecting(port)) {
            // The device will own the group and shows its PIN.
            static const UCHAR kSsid[] = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'b', 'b'};
            // The array has no terminating zero, so sizeof is exactly the nine characters of the
            // SSID.
            StoreSsid(port->P2pSsid, &port->P2pSsidLen, kSsid, sizeof(kSsid));
            ApSetWpaRsnIE(adapter, port, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
        }
    }
    // From now on the agreed method rules the negotiation: AnsweredPasswordId goes by the port's
    // method, and the request handler no longer overwrites the entry's methods.
    entry->FormFlags |= P2P_FORM_FLAG_PD_ACCEPTED;
    (void)P2PSendProvisionRsp(adapter, method, f.Token, requester, &built);
}

VOID P2pReceProvisionRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // Answer to the driver's own provision discovery request. It translates the method into this
    // side's part and then either joins the peer's group or goes on to the negotiation, depending
    // on the peer's role.
    ReceivedFrame f;
    if (!Intake(adapter, port, frame, length, __func__, &f)) {
        return;
    }
    const UCHAR index = P2pGroupTabSearch(adapter, f.Transmitter);
    PP2P_GROUP_ENTRY entry = EntryAt(adapter, index);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "provision discovery response of an unknown peer");
        return;
    }
    // Only a WPS element in first place answers the request.
    USHORT method = 0;
    // An element is two header bytes plus its length: a length of 20 needs 22 bytes. With no
    // elements at all the method stays 0, which is treated as a refusal below.
    if (f.ElementsLen >= 2 && 2u + f.Elements[1] <= f.ElementsLen) {
        USHORT parsed = 0;
        if (P2PParseWPSIE(f.Elements, 2u + f.Elements[1], nullptr, &parsed, nullptr, nullptr, nullptr, nullptr,
                          nullptr)) {
            method = parsed;
        }
    }
    // An acceptance echoes exactly one method. Zero or a combination counts as a refusal and
    // leaves the entry and the port as they were.
    if (method != WSC_CONFIG_LABEL && method != WSC_CONFIG_DISPLAY && method != WSC_CONFIG_PUSH_BUTTON &&
        method != WSC_CONFIG_KEYPAD) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "provision discovery refused (method 0x%x)",
                 static_cast<unsigned>(method));
        return;
    }
    // Ends the wait for this response. An entry in any other state keeps it, since the response
    // may be late or repeated.
    if (entry->State == P2PSTATE_SENT_PROVISION_REQ) {
        entry->State = entry->Role == P2P_ROLE_GO ? P2PSTATE_DISCOVERY_GO : P2PSTATE_DISCOVERY;
    }
    entry->ConfigMethods = method;
    if (method == WSC_CONFIG_LABEL || method == WSC_CONFIG_DISPLAY) {
        // The peer shows the PIN, so this side enters it.
        port->P2pWpsConfigMethods = WSC_CONFIG_KEYPAD;
    } else if (method == WSC_CONFIG_KEYPAD) {
        port->P2pWpsConfigMethods = WSC_CONFIG_LABEL;
        // For a peer that already owns a group, the port's password id is not changed here.
        if (entry->Role != P2P_ROLE_GO) {
            port->P2pWpsDevicePasswordId = WSC_DPID_PIN;
        }
    } else {
        port->P2pWpsDevicePasswordId = WSC_DPID_PUSH_BUTTON;
        port->P2pWpsConfigMethods = WSC_CONFIG_PUSH_BUTTON;
    }
    if (entry->Role == P2P_ROLE_GO) {
        if ((method == WSC_CONFIG_LABEL || method == WSC_CONFIG_DISPLAY) &&
            (entry->FormFlags & P2P_FORM_FLAG_INVITED_TO_GO) == 0) {
            port->P2pPeerIndex = index;
            // Lasts only if the port is not ready to connect; otherwise the block below sets
            // P2PSTATE_GO_WPS straight away.
            entry->State = P2PSTATE_DISCOVERY;
        }
        // Joining an existing group needs no negotiation. Role port, group BSSID, SSID and channel
        // must all be in place before P2pGoFormationDone runs on the role port.
        if (ReceConnecting(port)) {
            PMP_PORT role = RolePortOf(adapter, port);
            port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
            entry->State = P2PSTATE_GO_WPS;
            PlatformMoveMemory(role->Bssid, entry->GroupBssid, P2P_ADDR_LEN);
            PlatformMoveMemory(port->P2pGroupBssid, entry->GroupBssid, P2P_ADDR_LEN);
            StoreSsid(role->CurrentSsid, &role->CurrentSsidLen, entry->Ssid, entry->SsidLen);
            port->P2pOpChannel = entry->OpChannel;
            P2pGoFormationDone(adapter, role, entry);
        }
        entry->FormFlags |= P2P_FORM_FLAG_PD_ACCEPTED;
    } else if (entry->Role == P2P_ROLE_DEVICE) {
        // Read before the flag is set below, so a repeated response finds the agreement settled
        // and does not start a second connect.
        const bool settled = (entry->FormFlags & P2P_FORM_FLAG_PD_ACCEPTED) != 0;
        if (ReceConnecting(port) && !settled && port->P2pCertLevel < P2P_CERT_LEVEL) {
            entry->State = P2PSTATE_CONNECT_COMMAND;
            // The target is being served now, so its slot is cleared. The test keeps an index such
            // as 0xFF from reaching outside the list.
            if (port->P2pConnectTargetIndex < P2P_CONNECT_TARGETS_MAX) {
                PlatformZeroMemory(port->P2pConnectTargets[port->P2pConnectTargetIndex], P2P_ADDR_LEN);
            }
            P2pConnectAfterProvision(adapter, port, 0, index);
        }
        entry->FormFlags |= P2P_FORM_FLAG_PD_ACCEPTED;
    }
}

// ================================================================================================
// device discoverability
// ================================================================================================
VOID P2pReceDevDiscReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // As group owner, the port is asked to make one of its clients available to the requester. An
    // acceptable request is passed to the state machine and no response is sent from here;
    // otherwise the refusal goes out at once.
    ReceivedFrame f;
    P2P_PARSED_ATTRS rec;
    if (!IntakeParsed(adapter, port, frame, length, __func__,
                      P2P_WANT_DEVICE_ADDRESS,
                      P2P_STATUS_SUCCESS, &f, &rec)) {
        return;
    }
    const UCHAR index = P2pGroupTabSearch(adapter, rec.DeviceAddress);
    // A request without a device address matches no client, whatever the search for the zero
    // address returned.
    PP2P_GROUP_ENTRY client = HasAddress(rec.DeviceAddress) ? EntryAt(adapter, index) : nullptr;
    // Below the certification level there is no limit. From that level on a request is accepted
    // only while the count is zero, and each accepted one raises it.
    const bool allowed = DevDiscCertLevel(adapter, port) < P2P_CERT_LEVEL || port->P2pDevDiscCount == 0;
    // Has to come before both outcomes: the refusal below takes the dialog token and the
    // requester's address from this copy, not from the frame.
    KeepDevDiscRequest(port, frame);
    // Relies on the order of the entry states: only a client that has reached
    // P2PSTATE_CLIENT_OPERATING can be asked.
    if (client != nullptr && client->State >= P2PSTATE_CLIENT_OPERATING && allowed) {
        QueueToMachine(adapter, port, P2P_ACTION_MSG_GO_DISC_REQ, index, client->InterfaceAddress);
        ++port->P2pDevDiscCount;
        return;
    }
    ULONG built = 0;
    (void)P2PSendDevDiscRsp(adapter, port, kStatusIncompatible, port->P2pDevDiscRequest[P2P_ACTION_TOKEN_OFFSET],
                            port->P2pDevDiscRequest + kTransmitterOffset, &built);
}

VOID P2pReceDevDiscRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    ReceivedFrame f;
    if (!Intake(adapter, port, frame, length, __func__, &f)) {
        return;
    }
    const UCHAR ownerIndex = P2pGroupTabSearch(adapter, f.Transmitter);
    PP2P_GROUP_ENTRY owner = EntryAt(adapter, ownerIndex);
    // Only an owner that was asked and has not answered yet is accepted, so stray and repeated
    // responses stop here.
    if (owner == nullptr || owner->State != P2PSTATE_GO_DISCO_COMMAND) {
        return;
    }
    // Done before the status is looked at, so a refusal ends the wait as well.
    owner->State = P2PSTATE_DISCOVERY_GO;
    P2P_PARSED_ATTRS rec = {};
    rec.Wanted = P2P_WANT_STATUS;
    Parse(adapter, f, &rec);
    if (rec.Status != P2P_STATUS_SUCCESS) {
        return;
    }
    UCHAR clientIndex = P2P_NO_ENTRY;
    // Starts at the owner's own position, so a waiting client stored before it is not found. The
    // last match wins: with the owner at 2 and waiting clients at 4 and 6, 6 is taken. The owner
    // cannot match itself, since its state was changed above.
    for (UCHAR i = ownerIndex; i < P2P_GROUP_TABLE_SIZE; ++i) {
        if (adapter->P2pBlock->GroupTable[i].State == P2PSTATE_CLIENT_DISCO_COMMAND) {
            clientIndex = i;
        }
    }
    PP2P_GROUP_ENTRY client = EntryAt(adapter, clientIndex);
    // The negotiation with the client is started only from the certification level on.
    // P2P_NO_ENTRY from a fruitless search must lie outside the table, so that EntryAt gives null
    // here.
    if (client != nullptr && DevDiscCertLevel(adapter, port) >= P2P_CERT_LEVEL) {
        client->State = P2PSTATE_CONNECT_COMMAND;
        (void)P2pStartNegotiation(adapter, port, client->DeviceAddress, clientIndex);
    }
}

// ================================================================================================
// service discovery (GAS frames)
// ================================================================================================
namespace {

// The sender's entry of a GAS frame, inserted when the frame may create one.
PP2P_GROUP_ENTRY GasPeer(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, bool insert,
                         PUCHAR index)
{
    // GAS frames have a different head from the P2P action frames, so Intake does not apply. This
    // test vouches for the bytes up to and including the dialog token, which the handlers read;
    // what follows is left to the GAS parsers, which get the length.
    if (adapter == nullptr || adapter->P2pBlock == nullptr || port == nullptr || frame == nullptr ||
        length <= DOT11_ACTION_TOKEN_OFFSET) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "GAS frame of %u bytes dropped", static_cast<unsigned>(length));
        return nullptr;
    }
    // Needed only as an argument: service discovery does not care whether the entry is new.
    bool inserted = false;
    *index = insert ? FindOrInsert(adapter, frame + kTransmitterOffset, &inserted)
                    : P2pGroupTabSearch(adapter, frame + kTransmitterOffset);
    return EntryAt(adapter, *index);
}

}  // namespace

VOID P2pReceServDiscInitReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // A query may come from a peer not seen before, so it creates an entry. The transaction id and
    // dialog token are kept on the port for the answer, which the state machine sends later.
    UCHAR index = P2P_NO_ENTRY;
    PP2P_GROUP_ENTRY entry = GasPeer(adapter, port, frame, length, true, &index);
    if (entry == nullptr) {
        return;
    }
    (void)P2PParseGasInitialReq(adapter, frame, length, &port->P2pServDiscTransId);
    port->P2pServDiscToken = frame[DOT11_ACTION_TOKEN_OFFSET];  // the answer carries the query's dialog token
    QueueToMachine(adapter, port, P2P_ACTION_MSG_GAS_INIT_RSP, index, entry->DeviceAddress);
}

VOID P2pReceServDiscInitRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // The transaction id kept on the port is passed along with the response, so the parser can
    // relate the frame to the exchange.
    UCHAR index = P2P_NO_ENTRY;
    PP2P_GROUP_ENTRY entry = GasPeer(adapter, port, frame, length, true, &index);
    if (entry == nullptr) {
        return;
    }
    (void)P2PParseGasInitialRsp(adapter, port, entry, index, frame, length, port->P2pServDiscTransId);
}

VOID P2pReceServDiscComebackReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UCHAR index = P2P_NO_ENTRY;
    PP2P_GROUP_ENTRY entry = GasPeer(adapter, port, frame, length, true, &index);
    // The peer is looked up or inserted first, then the frame is parsed. If parsing fails, the
    // token kept on the port is not overwritten and nothing is queued.
    if (entry == nullptr || !P2PParseGasComebackReq(adapter, frame, length)) {
        return;
    }
    port->P2pServDiscToken = frame[DOT11_ACTION_TOKEN_OFFSET];  // the answer carries the request's dialog token
    QueueToMachine(adapter, port, P2P_ACTION_MSG_GAS_COMEBACK_RSP, index, entry->DeviceAddress);
}

VOID P2pReceServDiscComebackRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UCHAR index = P2P_NO_ENTRY;
    // Unlike the other three GAS handlers this one does not insert: a comeback response continues
    // an exchange, so one from an unknown peer is dropped.
    PP2P_GROUP_ENTRY entry = GasPeer(adapter, port, frame, length, false, &index);
    if (entry == nullptr) {
        return;
    }
    // The index is published only after the parser has accepted the response, so a rejected frame
    // leaves the previous index in place.
    if (P2PParseGasComebackRsp(adapter, entry, frame, length)) {
        port->P2pServDiscEntryIndex = index;
    }
}
