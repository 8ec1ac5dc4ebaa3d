// Wi-Fi Direct frames: the P2P public action frames (GO negotiation, invitation, device
// discoverability and provision discovery) of the driver's own group formation, the frames the OS
// asks the driver to build for its own exchanges, and the status checks of a received invitation.
#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_scan.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr UCHAR kAutonomousGoMode = 16;  // P2pGroupMode of an autonomous group owner
// The two invitation checks write this value into the caller's status byte when channels fit but
// the group data do not.
constexpr UCHAR kStatusInvalidParameters = 4;
constexpr UCHAR kDisplayAdapterChannel = 165;
constexpr char kDisplayAdapterName[] = "MSDisplayAdapter";
// The terminator is left out, so 16 characters are compared and a longer name that starts with
// them matches too.
constexpr ULONG kDisplayAdapterNameLen = sizeof(kDisplayAdapterName) - 1;
constexpr UCHAR kAutoBandFixedChannel = 36;
constexpr ULONG kAutoBandFixedGoBand = 3;
// P2PCheckInviteGroup reads the length from the four bytes before this offset and compares the
// SSID from here on.
constexpr ULONG kCredentialSsidOffset = 4;  // the credential data begins {u32 SSID length, SSID}

// The band comes from the number alone: 14 gives the 2.4 GHz band, 36 the 5 GHz band. A 6 GHz
// channel cannot be told apart here, so a caller that may hold one has to look at the port's own
// band field, as ChooseOsRequestChannel does.
ULONG BandOf(UCHAR channel) { return channel <= 14 ? BAND_24G : BAND_5G; }

bool ActionIsWfdPort(PMP_PORT port)
{
    return port->PortType == WFD_DEVICE || port->PortType == WFD_GO || port->PortType == WFD_CLIENT;
}

// A null port counts as not connected, which lets callers pass the result of StationPortOf or a
// control block field without a check of their own.
bool PortConnected(PMP_PORT port)
{
    return port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
}

PMP_PORT StationPortOf(PMP_ADAPTER adapter)
{
    return adapter->P2pBlock != nullptr ? adapter->P2pBlock->StationPort : nullptr;
}

// Without a P2P block the result is 0, the same as a block in which no role flag is set.
ULONG RoleFlags(PMP_ADAPTER adapter) { return adapter->P2pBlock != nullptr ? ReadOnce(adapter->P2pBlock->P2pRoleFlags) : 0; }

// The address a P2P Device Info attribute of an OS frame names: the Wi-Fi Direct device port's.
const UCHAR* DeviceAddressOf(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Before the device port exists, the address of the port that sends the frame stands in, so
    // the attribute has an address either way.
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    return device != nullptr ? device->MacAddress : port->MacAddress;
}

// The 32 fixed bytes of a P2P public action frame: header, category, action, OUI and type, subtype,
// dialog token.
void WriteActionHead(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, const UCHAR* receiver, const UCHAR* bssid,
                     UCHAR subtype, UCHAR token)
{
    // Requests here mostly pass the receiver as the BSSID as well, while several responses pass
    // the port's own address. The caller decides, because nothing below derives one address from
    // the other.
    BuildActionMacHeader(adapter, port, frame, receiver, bssid);
    frame[MGMT_HEADER_SIZE] = DOT11_CATEGORY_PUBLIC;
    frame[MGMT_HEADER_SIZE + 1] = DOT11_PUBLIC_VENDOR_SPECIFIC;
    memcpy(frame + MGMT_HEADER_SIZE + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    frame[P2P_ACTION_SUBTYPE_OFFSET] = subtype;
    frame[P2P_ACTION_TOKEN_OFFSET] = token;
}

// The P2P element of an action frame, from byte `start` of the frame: attributes go behind its
// 6-byte head; Finish wraps them into one element (several when they outgrow one element's length).
struct P2pElementWriter {
    // AttrLen counts the attribute bytes written so far, without the element head. Start and
    // AttrLen together give the place of the next attribute, so both must stay untouched between
    // the first Put and Finish.
    PMP_ADAPTER Adapter;
    PMP_PORT Port;
    PUCHAR Frame;
    ULONG Start;
    ULONG AttrLen;
    bool Full;

    // Appends one attribute. What `source` must point to depends on `id`: a single byte for the
    // intent, two bytes for the capability, an address for the device info. With Start at 32 and a
    // 6-byte head, the first attribute goes to byte 38; if it takes 5 bytes, the next goes to byte
    // 43.
    void Put(UCHAR id, const void* source)
    {
        if (Full) {
            return;
        }
        const ULONG at = Start + P2P_IE_HEAD_LEN + AttrLen;
        // The comparison comes before the subtraction because both are unsigned: a position past
        // the buffer would otherwise turn into a huge remaining size.
        const ULONG written = at < MLME_BUFFER_SIZE
                                  ? InsertP2PAttribute(Adapter, Port, id, source, Frame + at, MLME_BUFFER_SIZE - at)
                                  : 0;
        if (written == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "public action frame: attribute %u not written", id);
            // One failed attribute closes the element. Later ones are dropped even if they would
            // fit, so the element holds an unbroken leading part of the intended order.
            Full = true;
            return;
        }
        AttrLen += written;
    }
    // An Operating Channel attribute naming `channel`: a Wi-Fi Direct port takes the whole body.
    void PutChannel(UCHAR channel)
    {
        if (ActionIsWfdPort(Port)) {
            // The body is three country bytes, the operating class and the channel number. The
            // channel is therefore byte 4, the index at which the invitation functions read it
            // from the OS's copy.
            const UCHAR body[5] = {'G', 'L', 0x04, P2pOpClassFromChannel(channel, BandOf(channel), 4), channel};
            Put(P2P_ATTR_OPERATING_CHANNEL, body);
        } else {
            Put(P2P_ATTR_OPERATING_CHANNEL, &channel);
        }
    }
    // A Channel List of the one channel (a device port's list; other ports list the adapter's table).
    void PutSingleChannelList(UCHAR channel)
    {
        // The list starts zeroed, so nothing but the first entry and the count carry data.
        P2P_CHANNEL_LIST list{};
        list.Count = 1;
        list.Channels[0] = channel;
        Put(P2P_ATTR_CHANNEL_LIST, &list);
    }
    // The frame length with the element, or the start alone when nothing fit.
    ULONG Finish()
    {
        // Call this after the last Put. Wrapping into several elements adds heads between the
        // attributes, and Put's position arithmetic knows only the one head at the start. The
        // result is the offset at which a following element, such as the WPS one, can begin.
        const ULONG wrapped = P2pWrapP2pElements(Frame + Start, AttrLen, MLME_BUFFER_SIZE - Start);
        return Start + wrapped;
    }
};

P2pElementWriter ElementAt(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG start)
{
    return P2pElementWriter{adapter, port, frame, start, 0, false};
}

void ConfigTimeouts(PMP_PORT port, PUCHAR out)
{
    // The group owner's timeout comes first and the client's second; P2PMakeInviteReq clears them
    // by these positions.
    out[0] = port->P2pMsOs.GoConfigTimeout;
    out[1] = port->P2pMsOs.ClientConfigTimeout;
}

// Group capability of a negotiation response or confirmation, and the port's stored formation bit.
UCHAR AnswerGroupCapability(PMP_PORT port, UCHAR status)
{
    // This changes the port as well as computing a byte. On success as the forming group owner,
    // the formation bit is stored and sent, while the owner bit is added to the sent byte only. In
    // every other case, a refused negotiation or a client role, the stored bit is cleared and the
    // sent byte is 0.
    if (status == 0 && port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        port->P2pCapability[1] |= P2P_GROUPCAP_GROUP_FORMATION;
        return static_cast<UCHAR>(port->P2pCapability[1] | P2P_GROUPCAP_GROUP_OWNER | P2P_GROUPCAP_GROUP_FORMATION);
    }
    port->P2pCapability[1] &= static_cast<UCHAR>(~P2P_GROUPCAP_GROUP_FORMATION);
    return 0;
}

// Takes a frame buffer, lets `build` fill it and sends it; the pool's status when none can be had.
template <typename Build>
NTSTATUS BuildAndSend(PMP_ADAPTER adapter, PULONG outLength, Build&& build)
{
    // `build` gets a zeroed buffer of MLME_BUFFER_SIZE bytes and returns the frame length. It runs
    // before this function returns, so the callers' lambdas can capture their parameters by
    // reference.
    PUCHAR frame = nullptr;
    NTSTATUS status = MlmeAllocateMemoryEx(adapter, MLME_ACTION_STATE_MACHINE, &frame);
    if (!NT_SUCCESS(status) || frame == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "public action frame: no frame buffer (0x%08X)",
                 static_cast<unsigned>(status));
        // A success status with a null buffer must not reach the caller as success, so it becomes
        // an error of its own.
        return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
    }
    // Bytes that a builder leaves out are then zero and not remains of the buffer's former use.
    PlatformZeroMemory(frame, MLME_BUFFER_SIZE);
    const ULONG length = build(frame);
    // The length is reported before the send, so the caller has it even when the returned status
    // is a failure.
    if (outLength != nullptr) {
        *outLength = length;
    }
    // The buffer is handed over with this call, and nothing here touches it afterwards.
    return NdisCommonHifMiniportMMRequest(adapter->HifContext, frame, length, 0);
}

PMP_PORT ActionPort0(PMP_ADAPTER adapter) { return adapter->PortList[0]; }

// The intent byte a Group Owner Intent attribute of our own formation carries.
UCHAR OwnIntentByte(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The intent sits in the upper seven bits and the tie-breaker in bit 0. Intent 7 gives 14, or
    // 15 when the random octet is even. At P2P_INTENT_MAX the tie-breaker stays 0 whatever the
    // octet.
    const UCHAR intent = port->P2pGroupMode;
    UCHAR value = static_cast<UCHAR>(intent * 2);
    if ((RandomOctetGet(adapter) % 2) == 0 && intent != P2P_INTENT_MAX) {
        value |= 1;
    }
    return value;
}

bool ChannelListShares(PMP_ADAPTER adapter, const UCHAR* channelList)
{
    return P2pCheckChannelList(adapter, channelList) != FALSE;
}

// ---- the OS's frames -----------------------------------------------------------------------------------

// The channel a GO negotiation request of the OS announces, also taken by the group and operating
// channels.
UCHAR ChooseOsRequestChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The order of preference is the station's channel, then the automatic choice, then the port's
    // earlier or configured channel. A station on a 6 GHz or DFS channel is passed over as if it
    // were not connected, because the group cannot simply follow it there.
    PMP_PORT station = StationPortOf(adapter);
    const WORKING_P2P_MCC_CFG& cfg = port->Cfg.P2pMcc;
    if (PortConnected(station) && station->Channel.Band != BAND_6G && !ScanIsDfsChannel(station->Channel.PrimaryChannel)) {
        // With the automatic band off, a station in another band does not pull the group along.
        // For a station on channel 40 and a port in the 2.4 GHz band, the configured group owner
        // channel is returned; with AutoWfdBandEnable at 1 the result is 40.
        if (cfg.AutoWfdBandEnable != 1 && station->Channel.Band != port->Channel.Band) {
            return static_cast<UCHAR>(cfg.WfdGOOperatingChannel);
        }
        return station->Channel.PrimaryChannel;
    }
    if (cfg.AutoWfdBandEnable == 1) {
        return cfg.P2pGoBand == kAutoBandFixedGoBand ? kAutoBandFixedChannel : ReadOnce(adapter->ChannelLists.AbCleanChannel);
    }
    // Zero means that no operating channel has been set on the port yet, so the configured one is
    // used.
    return port->P2pOpChannel != 0 ? port->P2pOpChannel : static_cast<UCHAR>(cfg.WfdGOOperatingChannel);
}

// A peer that names itself a display adapter gets its group on channel 165 unless a 2.4 GHz channel
// was chosen.
UCHAR DisplayAdapterChannel(PMP_ADAPTER adapter, const UCHAR* peer, UCHAR channel)
{
    // The range test keeps a 2.4 GHz choice such as 6 without a table search. A 5 GHz choice such
    // as 36 goes on to the peer's name, and so does 0.
    if ((channel >= 1 && channel <= 14) || adapter->P2pBlock == nullptr) {
        return channel;
    }
    // An index at or above the limit means that the peer was not found in the discovery table; the
    // entry may be read only after this test.
    const UCHAR index = P2pDiscoTabSearch(adapter, nullptr, peer, nullptr);
    if (index >= P2P_TABLE_LIMIT) {
        return channel;
    }
    const P2P_DISCO_ENTRY& entry = adapter->P2pBlock->DiscoTable[index];
    // The length test keeps the comparison inside the received name, and a name with more
    // characters after the 16 still matches.
    if (entry.DeviceNameLen >= kDisplayAdapterNameLen &&
        memcmp(entry.DeviceName, kDisplayAdapterName, kDisplayAdapterNameLen) == 0) {
        return kDisplayAdapterChannel;
    }
    return channel;
}

// The Channel List of a response or confirmation: the one group channel while the station is connected
// and no Wi-Fi Direct role runs, else the port's whole list.
void PutAnswerChannelList(PMP_ADAPTER adapter, PMP_PORT port, P2pElementWriter& p2p)
{
    // With a connected station and no role flag, the answer leaves the peer no choice but the
    // group channel. Callers fill P2pChannelList beforehand, because the other branch sends it as
    // it stands.
    if (PortConnected(StationPortOf(adapter)) && RoleFlags(adapter) == 0) {
        p2p.PutSingleChannelList(port->P2pGroupChannel);
    } else {
        p2p.Put(P2P_ATTR_CHANNEL_LIST, &port->P2pChannelList);
    }
}

// The OS's group id: the port's group SSID takes the OS's, then the attribute carries both.
void PutOsGroupId(PMP_PORT port, const P2P_MS_GROUP_ID* groupId, P2pElementWriter& p2p)
{
    // The OS's length is cut to P2P_SSID_MAX so that the copy stays within the port's SSID field.
    // The copy has to precede Put, which is given the port and the address but no SSID.
    const UCHAR ssidLen = groupId->SsidLength > P2P_SSID_MAX ? P2P_SSID_MAX : groupId->SsidLength;
    memcpy(port->P2pSsid, groupId->Ssid, ssidLen);
    port->P2pSsidLen = ssidLen;
    p2p.Put(P2P_ATTR_GROUP_ID, groupId->DeviceAddress);
}

// The station counts as concurrent for the invitation frames.
bool StationConcurrent(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Besides a connected station, an active group owner or a connected client or group owner port
    // counts. When this is true, the invitation builders do not take over the channel the OS asks
    // for, since the radio is already in use on another link.
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (PortConnected(StationPortOf(adapter)) || port->P2pGoActive) {
        return true;
    }
    return block != nullptr && (PortConnected(block->ClientPort) || PortConnected(block->GoPort));
}

// A length of 0 yields true. P2pMsMakeInviteRsp uses this to treat a zeroed channel body as
// absent.
bool ActionAllZero(const UCHAR* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ================================================================================================
// the driver's own formation
// ================================================================================================
VOID P2PMakeGONegoReq(PMP_ADAPTER adapter, PMP_PORT port, UCHAR groupIndex, const UCHAR* receiver, PUCHAR frame,
                      PULONG outLength)
{
    // On a bad argument the function returns without writing the length, so a caller should preset
    // it. The frame buffer must hold MLME_BUFFER_SIZE bytes, the bound against which the writer
    // and the WPS element are checked.
    if (adapter == nullptr || port == nullptr || receiver == nullptr || frame == nullptr || outLength == nullptr ||
        groupIndex >= P2P_TABLE_LIMIT || adapter->P2pBlock == nullptr) {
        return;
    }
    const P2P_GROUP_ENTRY& entry = adapter->P2pBlock->GroupTable[groupIndex];
    WriteActionHead(adapter, port, frame, receiver, receiver, GO_NEGOCIATION_REQ, 1);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    // The work is done on a copy, so the port's stored capability does not change. A stale owner
    // bit is removed first and comes back only while the port is forming a group as its owner.
    UCHAR capability[2] = {port->P2pCapability[0], port->P2pCapability[1]};
    capability[1] = static_cast<UCHAR>((capability[1] & ~P2P_GROUPCAP_GROUP_OWNER) | P2P_GROUPCAP_GROUP_FORMATION);
    if (port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        capability[1] |= P2P_GROUPCAP_GROUP_OWNER;
    }
    p2p.Put(P2P_ATTR_CAPABILITY, capability);
    const UCHAR intent = OwnIntentByte(adapter, port);
    p2p.Put(P2P_ATTR_GO_INTENT, &intent);
    UCHAR timeouts[2];
    ConfigTimeouts(port, timeouts);
    p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
    p2p.Put(P2P_ATTR_LISTEN_CHANNEL, &port->P2pListenChannel);
    p2p.Put(P2P_ATTR_INTENDED_INTERFACE_ADDR, port->MacAddress);
    // A device port's list is rebuilt just before it is sent; on other port types this function
    // leaves the list as it is.
    if (port->PortType == WFD_DEVICE) {
        P2pMsFillSupportedChList(adapter, port);
    }
    p2p.Put(P2P_ATTR_CHANNEL_LIST, &port->P2pChannelList);
    p2p.Put(P2P_ATTR_DEVICE_INFO, port->MacAddress);
    p2p.PutChannel(port->P2pGroupChannel);
    // Extended listen timing is announced only when both the period and the interval are set and
    // the configuration allows it.
    if (port->P2pExtListenPeriod != 0 && port->P2pExtListenInterval != 0 &&
        (adapter->WorkingCfg.P2pMcc.WifiDirectControl & P2P_CFG_EXT_LISTEN_TIMING) != 0) {
        p2p.Put(P2P_ATTR_EXT_LISTEN_TIMING, nullptr);
    }
    // The P2P element has to be closed here, because the WPS element is appended behind it at the
    // returned length.
    ULONG length = p2p.Finish();
    // The port's own password id, unless a provision discovery with this peer agreed a configuration
    // method: the methods a peer merely advertised (its probe response fills ConfigMethods too) name
    // no agreement.
    USHORT passwordId = port->P2pWpsDevicePasswordId;
    if ((entry.FormFlags & P2P_FORM_FLAG_PD_ACCEPTED) != 0) {
        // The whole value is compared, not single bits. 0x0008 gives password id 1 and 0x0080
        // gives 4, but a combination such as 0x0088 matches no case and gives 0.
        switch (entry.ConfigMethods) {
        case 0x0004:
        case 0x0008:
            passwordId = 1;
            break;
        case 0x0080:
            passwordId = 4;
            break;
        default:
            passwordId = 0;
            break;
        }
    }
    length += P2pMakeActionWpsIE(adapter, WSC_ID_DEVICE_PWD_ID, passwordId, TRUE, frame + length,
                                 MLME_BUFFER_SIZE - length);
    *outLength = length;
}

// Builds the answer to a peer's request from the port's state and the peer's token and intent
// byte. It also updates the port's formation bit through AnswerGroupCapability. As in the request,
// bad arguments leave the length unwritten.
VOID P2PMakeGONegoRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* receiver, USHORT devicePasswordId, UCHAR token,
                      UCHAR peerIntent, UCHAR status, PUCHAR frame, PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, receiver, receiver, GO_NEGOCIATION_RSP, token);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    p2p.Put(P2P_ATTR_STATUS, &status);
    const UCHAR capability[2] = {port->P2pCapability[0], AnswerGroupCapability(port, status)};
    p2p.Put(P2P_ATTR_CAPABILITY, capability);
    // Equal intents: the peer's byte with its tie-breaker inverted, so that one side wins the tie.
    // Otherwise the intents decide alone and the own intent goes without a tie-breaker.
    const UCHAR intent = port->P2pGroupMode == (peerIntent >> 1) ? static_cast<UCHAR>(peerIntent ^ 1)
                                                                 : static_cast<UCHAR>(port->P2pGroupMode * 2);
    // With an own intent of 7, a peer byte of 15 (intent 7, tie-breaker 1) is answered with 14. A
    // peer byte of 20 (intent 10) differs, so the answer is 7 * 2, also 14.
    p2p.Put(P2P_ATTR_GO_INTENT, &intent);
    UCHAR timeouts[2];
    ConfigTimeouts(port, timeouts);
    p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
    p2p.PutChannel(port->P2pGroupChannel);
    p2p.Put(P2P_ATTR_LISTEN_CHANNEL, &port->P2pListenChannel);
    p2p.Put(P2P_ATTR_INTENDED_INTERFACE_ADDR, port->MacAddress);
    if (port->PortType == WFD_DEVICE) {
        P2pMsFillSupportedChList(adapter, port);
    }
    p2p.Put(P2P_ATTR_CHANNEL_LIST, &port->P2pChannelList);
    p2p.Put(P2P_ATTR_DEVICE_INFO, port->MacAddress);
    // The group's id is sent by the side that is becoming the group owner, so a prospective client
    // leaves it out.
    if (port->P2pConnectState == P2P_ANY_IN_FORMATION_AS_GO) {
        p2p.Put(P2P_ATTR_GROUP_ID, port->MacAddress);
    }
    ULONG length = p2p.Finish();
    length += P2pMakeActionWpsIE(adapter, WSC_ID_DEVICE_PWD_ID, devicePasswordId, TRUE, frame + length,
                                 MLME_BUFFER_SIZE - length);
    *outLength = length;
}

// Writes the fixed bytes and an element head without attributes. P2PSendGONegoCfm uses it for the
// start of its frame and then places its own attributes behind the same head.
VOID P2PMakeGONegoCfmHeader(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* receiver, UCHAR token, PUCHAR frame,
                            PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, receiver, receiver, GO_NEGOCIATION_CONFIRM, token);
    PUCHAR element = frame + P2P_ACTION_TOKEN_OFFSET + 1;
    element[0] = P2P_IE_ID;
    // The element length counts the bytes after itself, here just the OUI and type; it would have
    // to grow with each attribute that is added.
    element[1] = sizeof(DOT11_OUI_TYPE_P2P);
    memcpy(element + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    *outLength = P2P_ACTION_TOKEN_OFFSET + 1 + P2P_IE_HEAD_LEN;
}

// Sends the confirmation that ends the three-frame negotiation. The group table entry supplies the
// peer's role and channel, so the index must be in range before anything is written.
NTSTATUS P2PSendGONegoCfm(PMP_ADAPTER adapter, PMP_PORT port, UCHAR token, UCHAR groupIndex, const UCHAR* receiver,
                          UCHAR status)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr || adapter->P2pBlock == nullptr ||
        groupIndex >= P2P_TABLE_LIMIT) {
        return STATUS_INVALID_PARAMETER;
    }
    P2P_GROUP_ENTRY& entry = adapter->P2pBlock->GroupTable[groupIndex];
    // The entry waits for the confirmation's acknowledgement before the frame is handed over: a port
    // that does not check acknowledgements counts it acknowledged right then.
    entry.State = P2PSTATE_WAIT_GO_COMFIRM_ACK;
    const NTSTATUS result = BuildAndSend(adapter, nullptr, [&](PUCHAR frame) {
        ULONG headLength = 0;
        P2PMakeGONegoCfmHeader(adapter, port, receiver, token, frame, &headLength);
        // The writer starts at the element that the header call just wrote, not behind it. Finish
        // wraps from that same offset and returns the full length, so headLength is not needed
        // further.
        P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
        p2p.Put(P2P_ATTR_STATUS, &status);
        const UCHAR capability[2] = {port->P2pCapability[0], AnswerGroupCapability(port, status)};
        p2p.Put(P2P_ATTR_CAPABILITY, capability);
        // An entry with the plain device role means that this port provides the group: the port's
        // own channel and a group id with its own address are sent. For other roles the channel
        // recorded for the peer is repeated and no group id goes out.
        const UCHAR channel = entry.Role == P2P_ROLE_DEVICE ? port->P2pGroupChannel : entry.OpChannel;
        p2p.PutChannel(channel);
        // The list is narrowed to the channel named just above, so both attributes agree.
        p2p.PutSingleChannelList(channel);
        if (entry.Role == P2P_ROLE_DEVICE) {
            p2p.Put(P2P_ATTR_GROUP_ID, port->MacAddress);
        }
        return p2p.Finish();
    });
    return result;
}

// Builds and sends an invitation with a fresh token. `kind` and `flags` select which optional
// attributes go in, and the port's connection state selects whose group is described.
NTSTATUS P2PMakeInviteReq(PMP_ADAPTER adapter, PMP_PORT port, UCHAR kind, UCHAR flags, const UCHAR* receiver,
                          PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The token advances before the buffer is requested, so a failed allocation uses one up as
    // well. It is one byte and wraps from 255 to 0.
    const UCHAR token = ++port->P2pDialogToken;
    return BuildAndSend(adapter, outLength, [&](PUCHAR frame) {
        WriteActionHead(adapter, port, frame, receiver, receiver, P2P_INVITE_REQ, token);
        P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
        UCHAR timeouts[2];
        ConfigTimeouts(port, timeouts);
        // A port that already runs as an autonomous owner, or is in a state beyond
        // P2P_I_AM_CLIENT_OP, announces no group owner configuration time. A port in the client
        // state clears the client's time instead.
        if (port->P2pGroupMode == kAutonomousGoMode || port->P2pConnectState > P2P_I_AM_CLIENT_OP) {
            timeouts[0] = 0;
        }
        if (port->P2pConnectState == P2P_I_AM_CLIENT_OP) {
            timeouts[1] = 0;
        }
        p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
        // The flags are kept on the port as well as sent, so that the port's state matches the
        // last invitation.
        port->P2pMsOs.InvitationFlags = flags;
        p2p.Put(P2P_ATTR_INVITATION_FLAGS, &flags);
        // A client names the channel it currently works on. Otherwise kind 1 names the operating
        // channel, and any other kind carries no Operating Channel attribute.
        if (port->P2pConnectState == P2P_I_AM_CLIENT_OP) {
            p2p.PutChannel(port->Channel.PrimaryChannel);
        } else if (kind == 1) {
            p2p.PutChannel(port->P2pOpChannel);
        }
        // The BSSID is left out for kind 2 with flags 1. In the remaining cases a client names the
        // BSSID of the group it belongs to, and any other port names its own address.
        if (!(kind == 2 && flags == 1)) {
            p2p.Put(P2P_ATTR_GROUP_BSSID,
                    port->P2pConnectState == P2P_I_AM_CLIENT_OP ? port->P2pGroupBssid : port->MacAddress);
        }
        p2p.PutSingleChannelList(port->P2pOpChannel);
        p2p.Put(P2P_ATTR_GROUP_ID, port->P2pGroupDeviceAddr);
        p2p.Put(P2P_ATTR_DEVICE_INFO, port->MacAddress);
        return p2p.Finish();
    });
}

// The token is the one given by the caller, so that the peer can match the answer to its request.
NTSTATUS P2PMakeInviteRsp(PMP_ADAPTER adapter, PMP_PORT port, UCHAR kind, UCHAR token, const UCHAR* receiver,
                          const UCHAR* groupBssid, UCHAR channel, UCHAR status, PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return BuildAndSend(adapter, outLength, [&](PUCHAR frame) {
        WriteActionHead(adapter, port, frame, receiver, receiver, P2P_INVITE_RSP, token);
        P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
        p2p.Put(P2P_ATTR_STATUS, &status);
        UCHAR timeouts[2];
        ConfigTimeouts(port, timeouts);
        p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
        // The channel and BSSID describe a group to join, so they are sent only on an accepted
        // kind 1 invitation. The channel list follows in either case.
        if (kind == 1 && status == 0) {
            p2p.PutChannel(channel);
            if (groupBssid != nullptr) {
                p2p.Put(P2P_ATTR_GROUP_BSSID, groupBssid);
            }
        }
        p2p.PutSingleChannelList(channel);
        return p2p.Finish();
    });
}

// Receiver and BSSID are separate parameters here, unlike in most requests of this group. The
// client that is asked about travels in the Device ID attribute and not in the header.
NTSTATUS P2PSendDevDiscReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* receiver, const UCHAR* bssid,
                           const UCHAR* clientDeviceAddress, PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr || bssid == nullptr ||
        clientDeviceAddress == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const UCHAR token = ++port->P2pDialogToken;
    return BuildAndSend(adapter, outLength, [&](PUCHAR frame) {
        WriteActionHead(adapter, port, frame, receiver, bssid, P2P_DEV_DISC_REQ, token);
        P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
        p2p.Put(P2P_ATTR_DEVICE_ID, clientDeviceAddress);
        return p2p.Finish();
    });
}

// The answer consists of the status alone, under the token passed in by the caller.
NTSTATUS P2PSendDevDiscRsp(PMP_ADAPTER adapter, PMP_PORT port, UCHAR status, UCHAR token, const UCHAR* receiver,
                           PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || receiver == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return BuildAndSend(adapter, outLength, [&](PUCHAR frame) {
        WriteActionHead(adapter, port, frame, receiver, receiver, P2P_DEV_DISC_RSP, token);
        P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
        p2p.Put(P2P_ATTR_STATUS, &status);
        return p2p.Finish();
    });
}

// There is no port parameter: the request goes out on the adapter's first port. The null test on
// the adapter comes before the list is read.
NTSTATUS P2PSendProvisionReq(PMP_ADAPTER adapter, USHORT configMethod, UCHAR token, const UCHAR* receiver,
                             PULONG outLength)
{
    PMP_PORT port = adapter != nullptr ? ActionPort0(adapter) : nullptr;
    if (port == nullptr || receiver == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return BuildAndSend(adapter, outLength, [&](PUCHAR frame) {
        WriteActionHead(adapter, port, frame, receiver, receiver, P2P_PROVISION_REQ, token);
        ULONG length = P2P_ACTION_TOKEN_OFFSET + 1;
        // Here the WPS element comes first, and the P2P element starts where it ends. The writer
        // therefore gets the running length as its start and not the offset behind the token.
        length += P2pMakeActionWpsIE(adapter, WSC_ID_CONFIG_METHODS, configMethod, TRUE, frame + length,
                                     MLME_BUFFER_SIZE - length);
        P2pElementWriter p2p = ElementAt(adapter, port, frame, length);
        p2p.Put(P2P_ATTR_CAPABILITY, port->P2pCapability);
        p2p.Put(P2P_ATTR_DEVICE_INFO, port->MacAddress);
        // Without a P2P block no search takes place and P2P_NO_ENTRY is used. That value must not
        // be below P2P_TABLE_LIMIT, or the next test would read the table through a null block.
        const UCHAR index = adapter->P2pBlock != nullptr ? P2pGroupTabSearch(adapter, receiver) : P2P_NO_ENTRY;
        if (index < P2P_TABLE_LIMIT && adapter->P2pBlock->GroupTable[index].Role == P2P_ROLE_GO) {
            const P2P_GROUP_ENTRY& entry = adapter->P2pBlock->GroupTable[index];
            const UCHAR ssidLen = entry.SsidLen > P2P_SSID_MAX ? P2P_SSID_MAX : entry.SsidLen;
            // The lengths are compared first, so the bytes are looked at only when both SSIDs have
            // the same clamped length. The port must hold the peer's SSID before the group id is
            // put, as in PutOsGroupId.
            if (port->P2pSsidLen != ssidLen || memcmp(port->P2pSsid, entry.Ssid, ssidLen) != 0) {
                memcpy(port->P2pSsid, entry.Ssid, ssidLen);
                port->P2pSsidLen = ssidLen;
            }
            p2p.Put(P2P_ATTR_GROUP_ID, entry.DeviceAddress);
        }
        return p2p.Finish();
    });
}

// Answers on the first port with its own address as BSSID. The frame carries only a WPS element
// and no P2P element.
NTSTATUS P2PSendProvisionRsp(PMP_ADAPTER adapter, USHORT configMethod, UCHAR token, const UCHAR* receiver,
                             PULONG outLength)
{
    PMP_PORT port = adapter != nullptr ? ActionPort0(adapter) : nullptr;
    if (port == nullptr || receiver == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return BuildAndSend(adapter, outLength, [&](PUCHAR frame) {
        WriteActionHead(adapter, port, frame, receiver, port->MacAddress, P2P_PROVISION_RSP, token);
        ULONG length = P2P_ACTION_TOKEN_OFFSET + 1;
        // The flag that the request passes as TRUE depends on the method here: a method of 0
        // passes it as false.
        length += P2pMakeActionWpsIE(adapter, WSC_ID_CONFIG_METHODS, configMethod, configMethod != 0,
                                     frame + length, MLME_BUFFER_SIZE - length);
        return length;
    });
}

// Compares an invitation with a stored credential and reports through `status`. The channel test
// runs first, so a missing common channel is reported even if the group data would not match
// either.
VOID P2PCheckInviteGroup(PMP_ADAPTER adapter, UCHAR flag, UCHAR credentialIndex, const UCHAR* channelList,
                         const UCHAR* groupBssid, UCHAR operatingChannel, const UCHAR* ssid, UCHAR ssidLength,
                         PUCHAR status)
{
    UNREFERENCED_PARAMETER(operatingChannel);
    if (status == nullptr) {
        return;
    }
    *status = 0;
    if (adapter == nullptr) {
        return;
    }
    if (!ChannelListShares(adapter, channelList)) {
        *status = P2P_STATUS_NO_COMMON_CHANNELS;
        return;
    }
    // With no block or an index outside the table there is nothing to compare, and the status
    // stays 0.
    if (adapter->P2pBlock == nullptr || credentialIndex >= P2P_CREDN_TABLE_SIZE) {
        return;
    }
    const P2P_CREDN_ENTRY& credential = adapter->P2pBlock->CredentialTable[credentialIndex];
    // The address comparison applies when `flag` is 0 and a BSSID was given; any other flag value
    // goes straight to the SSID.
    if (flag == 0 && groupBssid != nullptr && memcmp(groupBssid, credential.PeerAddress, P2P_ADDR_LEN) != 0) {
        *status = kStatusInvalidParameters;
        return;
    }
    if (ssid != nullptr && ssidLength != 0) {
        // The length is copied out byte by byte because the credential data need not be aligned
        // for a 32-bit read.
        ULONG storedLen = 0;
        memcpy(&storedLen, credential.Data, sizeof(storedLen));
        // The length tests come first and keep the comparison within both buffers. A stored length
        // of 9 against a received 8 sets status 4 without looking at the characters.
        if (storedLen > P2P_SSID_MAX || storedLen != ssidLength ||
            memcmp(credential.Data + kCredentialSsidOffset, ssid, ssidLength) != 0) {
            *status = kStatusInvalidParameters;
        }
    }
}

// Decides on an invitation by its channels and by whether it carried a group id. Unlike
// P2PCheckInviteGroup, it reports a null adapter as having no common channel.
VOID P2PCheckOperatingChannel(PMP_ADAPTER adapter, const UCHAR* channelList, UCHAR unused1, UCHAR operatingChannel,
                              UCHAR unused2, UCHAR groupIdPresent, PUCHAR status)
{
    UNREFERENCED_PARAMETER(unused1);
    UNREFERENCED_PARAMETER(unused2);
    if (status == nullptr) {
        return;
    }
    // An operating channel of 0 means that none was named and skips the table test. Past this
    // point only the group id matters: present gives 0, absent gives 4.
    if (adapter == nullptr || !ChannelListShares(adapter, channelList) ||
        (operatingChannel != 0 && !ChannelIsInChannelList(adapter, operatingChannel, CHANNEL_SEL_ALL))) {
        *status = P2P_STATUS_NO_COMMON_CHANNELS;
        return;
    }
    *status = groupIdPresent != 0 ? 0 : kStatusInvalidParameters;
}

// ================================================================================================
// the OS's frames
// ================================================================================================
VOID P2pMsMakeGONegoReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR intent,
                        UCHAR tieBreaker, const UCHAR* interfaceAddress, UCHAR groupCapability, PUCHAR frame,
                        PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    // The choice is stored in both channel fields before any attribute is written, because the
    // Operating Channel attribute at the end starts from P2pGroupChannel.
    const UCHAR channel = ChooseOsRequestChannel(adapter, port);
    port->P2pGroupChannel = channel;
    port->P2pOpChannel = channel;
    WriteActionHead(adapter, port, frame, peer, peer, GO_NEGOCIATION_REQ, token);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    // The device half comes from the capability the OS set on the port, the group half from this
    // call's argument.
    const UCHAR capability[2] = {port->P2pOsCapability[0], groupCapability};
    p2p.Put(P2P_ATTR_CAPABILITY, capability);
    // Intent 7 with tie-breaker 1 gives 15. The mask keeps higher bits of the tie-breaker from
    // altering the intent.
    const UCHAR intentByte = static_cast<UCHAR>((intent << 1) | (tieBreaker & 1));
    p2p.Put(P2P_ATTR_GO_INTENT, &intentByte);
    UCHAR timeouts[2];
    ConfigTimeouts(port, timeouts);
    p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
    p2p.Put(P2P_ATTR_LISTEN_CHANNEL, &port->P2pListenChannel);
    p2p.Put(P2P_ATTR_INTENDED_INTERFACE_ADDR, interfaceAddress);
    // The list must be refreshed before the next line sends it.
    P2pMsFillSupportedChList(adapter, port);
    p2p.Put(P2P_ATTR_CHANNEL_LIST, &port->P2pChannelList);
    // The device address identifies the peer device as a whole and may differ from the interface
    // address written above, which the group will use.
    p2p.Put(P2P_ATTR_DEVICE_INFO, DeviceAddressOf(adapter, port));
    p2p.PutChannel(DisplayAdapterChannel(adapter, peer, port->P2pGroupChannel));
    *outLength = p2p.Finish();
}

// Builds the negotiation answer from values the OS decided. The channel is not chosen here: the
// frame names whatever P2pGroupChannel already holds.
VOID P2pMsMakeGONegoRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR status,
                        UCHAR intent, UCHAR tieBreaker, const UCHAR* interfaceAddress, UCHAR groupIdPresent,
                        const P2P_MS_GROUP_ID* groupId, UCHAR groupCapability, PUCHAR frame, PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, peer, port->MacAddress, GO_NEGOCIATION_RSP, token);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    p2p.Put(P2P_ATTR_STATUS, &status);
    const UCHAR capability[2] = {port->P2pOsCapability[0], groupCapability};
    p2p.Put(P2P_ATTR_CAPABILITY, capability);
    const UCHAR intentByte = static_cast<UCHAR>((intent << 1) | (tieBreaker & 1));
    p2p.Put(P2P_ATTR_GO_INTENT, &intentByte);
    UCHAR timeouts[2];
    ConfigTimeouts(port, timeouts);
    p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
    p2p.PutChannel(port->P2pGroupChannel);
    p2p.Put(P2P_ATTR_INTENDED_INTERFACE_ADDR, interfaceAddress);
    P2pMsFillSupportedChList(adapter, port);
    PutAnswerChannelList(adapter, port, p2p);
    p2p.Put(P2P_ATTR_DEVICE_INFO, DeviceAddressOf(adapter, port));
    const bool hasGroup = groupIdPresent != 0 && groupId != nullptr;
    if (hasGroup) {
        PutOsGroupId(port, groupId, p2p);
        // The operating channel follows the group channel only for an accepted negotiation with a
        // group id, and a group channel of 0 never overwrites it.
        if (status == 0 && port->P2pGroupChannel != 0) {
            port->P2pOpChannel = port->P2pGroupChannel;
        }
    }
    *outLength = p2p.Finish();
}

// Builds the confirmation and, before that, may settle the group channel from the refreshed
// channel list.
VOID P2pMsMakeGONegoConf(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR status,
                         UCHAR groupIdPresent, const P2P_MS_GROUP_ID* groupId, UCHAR groupCapability, PUCHAR frame,
                         PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    P2pMsFillSupportedChList(adapter, port);
    PMP_PORT station = StationPortOf(adapter);
    const bool stationConnected = PortConnected(station);
    const P2P_CHANNEL_LIST& list = port->P2pChannelList;
    // A list with one entry leaves no choice, so it is adopted when nothing else is active or when
    // the port is already on that channel. With the list at 40, the port on 36 and a connected
    // station, the stored channels stay as they are.
    if (list.Count == 1 && ((!stationConnected && RoleFlags(adapter) == 0) ||
                            list.Channels[0] == port->Channel.PrimaryChannel)) {
        port->P2pGroupChannel = list.Channels[0];
        port->P2pOpChannel = list.Channels[0];
    }
    UCHAR channel = port->P2pGroupChannel;
    const WORKING_P2P_MCC_CFG& cfg = port->Cfg.P2pMcc;
    // This fallback fills the local value only, leaving P2pGroupChannel at 0. An accepted
    // confirmation with a group id stores the value as the operating channel further down.
    if (channel == 0 && cfg.AutoWfdBandEnable == 1 && !stationConnected) {
        channel = cfg.P2pGoBand == kAutoBandFixedGoBand ? kAutoBandFixedChannel : ReadOnce(adapter->ChannelLists.AbCleanChannel);
    }
    WriteActionHead(adapter, port, frame, peer, peer, GO_NEGOCIATION_CONFIRM, token);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    p2p.Put(P2P_ATTR_STATUS, &status);
    const UCHAR capability[2] = {port->P2pOsCapability[0], groupCapability};
    p2p.Put(P2P_ATTR_CAPABILITY, capability);
    p2p.PutChannel(channel);
    PutAnswerChannelList(adapter, port, p2p);
    if (groupIdPresent != 0 && groupId != nullptr) {
        PutOsGroupId(port, groupId, p2p);
        if (status == 0 && channel != 0) {
            port->P2pOpChannel = channel;
        }
    }
    *outLength = p2p.Finish();
}

// Turns the OS's request structure into an invitation frame. It also stores the flags, the group
// SSID and possibly the channel on the port.
VOID P2pMsMakeInviteReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_INVITE_REQUEST* request, PUCHAR frame,
                        PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || request == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, request->PeerAddress, request->PeerAddress, P2P_INVITE_REQ,
                    request->DialogToken);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    UCHAR timeouts[2];
    ConfigTimeouts(port, timeouts);
    p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
    port->P2pMsOs.InvitationFlags = request->InvitationFlags;
    p2p.Put(P2P_ATTR_INVITATION_FLAGS, &request->InvitationFlags);
    const UCHAR osChannel = request->OperatingChannel[4];
    // The OS's channel is adopted only if it is in the adapter's 2.4 or 5 GHz list and no other
    // link is up. Its 5-byte body is then sent unchanged, country bytes and class included.
    // Otherwise the port's existing operating channel is named.
    if (request->OperatingChannelPresent && ChannelIsInChannelList(adapter, osChannel, CHANNEL_SEL_24G_5G) &&
        !StationConcurrent(adapter, port)) {
        port->P2pGroupChannel = osChannel;
        port->P2pOpChannel = osChannel;
        p2p.Put(P2P_ATTR_OPERATING_CHANNEL, request->OperatingChannel);
    } else {
        p2p.PutChannel(port->P2pOpChannel);
    }
    if (request->GroupBssidPresent) {
        p2p.Put(P2P_ATTR_GROUP_BSSID, request->GroupBssid);
    }
    P2pMsFillSupportedChList(adapter, port);
    p2p.Put(P2P_ATTR_CHANNEL_LIST, &port->P2pChannelList);
    PutOsGroupId(port, &request->GroupId, p2p);
    p2p.Put(P2P_ATTR_DEVICE_INFO, DeviceAddressOf(adapter, port));
    *outLength = p2p.Finish();
}

// Builds the answer to an invitation. It may also move the port to the channel on which the group
// is to run.
VOID P2pMsMakeInviteRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR status,
                        UCHAR operatingChannelPresent, const UCHAR* operatingChannel, UCHAR groupBssidPresent,
                        const UCHAR* groupBssid, PUCHAR frame, PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, peer, port->MacAddress, P2P_INVITE_RSP, token);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    p2p.Put(P2P_ATTR_STATUS, &status);
    UCHAR timeouts[2];
    ConfigTimeouts(port, timeouts);
    p2p.Put(P2P_ATTR_CONFIG_TIMEOUT, timeouts);
    // A refusal ends with the status and timeouts, and the port's channels are not touched.
    if (status == 0) {
        const bool concurrent = StationConcurrent(adapter, port);
        if (operatingChannelPresent && operatingChannel != nullptr && !ActionAllZero(operatingChannel, 5) &&
            ChannelIsInChannelList(adapter, operatingChannel[4], CHANNEL_SEL_24G_5G) && !concurrent) {
            port->P2pGroupChannel = operatingChannel[4];
            port->P2pOpChannel = operatingChannel[4];
            p2p.Put(P2P_ATTR_OPERATING_CHANNEL, operatingChannel);
        } else {
            // With another link up, the group has to share that link's channel. If the port is on
            // 44 and the operating channel was 6, both stored channels become 44 and the attribute
            // names 44.
            if (concurrent && port->Channel.PrimaryChannel != port->P2pOpChannel) {
                port->P2pGroupChannel = port->Channel.PrimaryChannel;
                port->P2pOpChannel = port->Channel.PrimaryChannel;
            }
            p2p.PutChannel(port->P2pOpChannel);
        }
        if (groupBssidPresent && groupBssid != nullptr) {
            p2p.Put(P2P_ATTR_GROUP_BSSID, groupBssid);
        }
        P2pMsFillSupportedChList(adapter, port);
        p2p.Put(P2P_ATTR_CHANNEL_LIST, &port->P2pChannelList);
    }
    *outLength = p2p.Finish();
}

// Builds the OS's provision discovery request with its P2P element; in contrast to
// P2PSendProvisionReq, no WPS element is added here. A group id also replaces the SSID stored on
// the port.
VOID P2pMsMakeProvDiscoReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR groupIdPresent,
                           const P2P_MS_GROUP_ID* groupId, UCHAR groupCapability, PUCHAR frame, PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, peer, peer, P2P_PROVISION_REQ, token);
    P2pElementWriter p2p = ElementAt(adapter, port, frame, P2P_ACTION_TOKEN_OFFSET + 1);
    const UCHAR capability[2] = {port->P2pOsCapability[0], groupCapability};
    p2p.Put(P2P_ATTR_CAPABILITY, capability);
    p2p.Put(P2P_ATTR_DEVICE_INFO, DeviceAddressOf(adapter, port));
    if (groupIdPresent != 0 && groupId != nullptr) {
        PutOsGroupId(port, groupId, p2p);
    }
    *outLength = p2p.Finish();
}

// The frame ends right after the dialog token, so the reported length is 32 and the frame holds no
// element.
VOID P2pMsMakeProvDiscoRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, PUCHAR frame,
                           PULONG outLength)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr || frame == nullptr || outLength == nullptr) {
        return;
    }
    WriteActionHead(adapter, port, frame, peer, port->MacAddress, P2P_PROVISION_RSP, token);
    *outLength = P2P_ACTION_TOKEN_OFFSET + 1;
}
