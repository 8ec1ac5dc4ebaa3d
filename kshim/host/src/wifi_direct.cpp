// The OS's side of Wi-Fi Direct (see wifi_direct.h).
#include "kshim/host/wifi_direct.h"

#include <cstring>

#include "kshim/host/control.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/os.h"
#include "kshim/wditlv_p2p.h"
#include "wifi_reading.h"

namespace kshim::host {

namespace {

using namespace reading;

// Plays the OS's part in Wi-Fi Direct on top of WifiService: advertising, discovery, choosing a
// group owner, invitations, and running or joining a group. Poll drives what is received: it hands
// this port's indications to Take, which updates negotiation_ or invitation_ and queues answers in
// toAnswer_, then sends at most one answer while no task runs. Callers must therefore keep polling
// for an exchange to finish. Decide and Fail both end a negotiation. Joining a group takes two
// calls in order, SeekGroup to scan and JoinFound to connect.
constexpr uint8_t kP2pOui[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr uint8_t kAttrStatus = 0;
constexpr uint8_t kAttrGoIntent = 4;
constexpr uint8_t kAttrGroupId = 15;
// These frame types select the case in Take, name the queued answers, and index the table of names
// in Send, so all three must agree on the numbers.
constexpr uint32_t kGoNegotiationRequest = 1;
constexpr uint32_t kGoNegotiationResponse = 2;
constexpr uint32_t kGoNegotiationConfirmation = 3;
constexpr uint32_t kInvitationRequest = 4;
constexpr uint32_t kInvitationResponse = 5;
constexpr uint8_t kAttrInvitationFlags = 18;
constexpr uint8_t kInvitationReinvoke = 0x01;
constexpr uint8_t kGroupCapability = 0x0A;  // persistent group, intra-BSS distribution
constexpr uint8_t kMaxIntent = 15;
constexpr uint8_t kStatusBothIntent15 = 9;  // P2P status: both devices indicated intent 15
constexpr uint32_t kSendTimeoutMs = 2000;
constexpr uint32_t kDwellMs = 100;

// Returns the first attribute with this id, or nullptr. The pointer leads into attrs and is valid
// only as long as that list lives unchanged.
const std::vector<uint8_t>* AttributeOf(const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& attrs, uint8_t id)
{
    for (const auto& a : attrs) {
        if (a.first == id) {
            return &a.second;
        }
    }
    return nullptr;
}

}  // namespace

// Works in two passes, because an attribute may run on from one P2P element into the next: first
// the payloads of all P2P elements are joined, then the attributes are cut from the result.
// Truncated data ends a pass, and what was read before it is kept.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> P2pAttributes(const std::vector<uint8_t>& elements)
{
    std::vector<uint8_t> joined;
    for (size_t at = 0; at + 2 <= elements.size();) {
        const size_t length = elements[at + 1];
        if (at + 2 + length > elements.size()) {
            break;
        }
        // An element counts only if it is vendor specific (221) and starts with the four P2P
        // bytes. The length test comes first so that memcmp stays inside the element. The
        // attributes begin at 6, after id, length and those four bytes.
        if (elements[at] == 221 && length >= 4 && std::memcmp(&elements[at + 2], kP2pOui, 4) == 0) {
            joined.insert(joined.end(), elements.begin() + static_cast<long>(at + 6),
                          elements.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> attrs;
    for (size_t i = 0; i + 3 <= joined.size();) {
        // An attribute is an id, a two-byte length with the low byte first, and the value. The
        // bytes 04 01 00 0E give id 4, length 1 and the value 0E, which Take reads as intent 7
        // with the tie breaker clear.
        const size_t length = joined[i + 1] | (joined[i + 2] << 8);
        if (i + 3 + length > joined.size()) {
            break;
        }
        attrs.emplace_back(joined[i], std::vector<uint8_t>(joined.begin() + static_cast<long>(i + 3),
                                                           joined.begin() + static_cast<long>(i + 3 + length)));
        i += 3 + length;
    }
    return attrs;
}

WifiDirectService::WifiDirectService(Os& os, OsDevice* device, WifiService& wifi, const MacAddress& address,
                                     uint16_t devicePort)
    : os_(os), device_(device), wifi_(wifi), port_(devicePort), own_(address)
{
    // Starts at the end of the indications, so that frames received before this service existed
    // are not answered.
    indicationsSeen_ = WifiIndicationsEnd();
}

void WifiDirectService::Step(int64_t time, std::string what, uint32_t status, std::string detail)
{
    steps_.push_back({time, std::move(what), status, std::move(detail)});
}

NTSTATUS WifiDirectService::Advertise(const std::string& name, uint16_t category, uint16_t subcategory)
{
    WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
    ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY | WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO;
    ad.DeviceCapabilityBitmap = 0x25;
    ad.WpsVersions = 0x2;
    std::memcpy(ad.DeviceInfo.DeviceAddress, own_.data(), 6);
    ad.DeviceInfo.ConfigMethods = 0x0188;
    const uint8_t type[8] = {static_cast<uint8_t>(category), static_cast<uint8_t>(category >> 8), 0x00, 0x50, 0xF2, 0x04,
                             static_cast<uint8_t>(subcategory), static_cast<uint8_t>(subcategory >> 8)};
    std::memcpy(ad.DeviceInfo.PrimaryDeviceType, type, 8);
    // Holds the name's bytes for as long as the call below needs them, since the parameters carry
    // only a pointer.
    std::vector<uint8_t> bytes(name.begin(), name.end());
    ad.DeviceInfo.DeviceName.ElementCount = static_cast<ULONG>(bytes.size());
    ad.DeviceInfo.DeviceName.pElements = bytes.data();
    const NTSTATUS status = wifi_.P2pSetAdvertisement(ad, port_);
    Step(ClockNow(), "advertisement", static_cast<uint32_t>(status), name);
    return status;
}

NTSTATUS WifiDirectService::Listen(bool on)
{
    const NTSTATUS status = wifi_.P2pSetListenState(on ? 8 : 0, port_);
    Step(ClockNow(), on ? "listen" : "listen off", static_cast<uint32_t>(status));
    return status;
}

// Starts discovery as a task of the driver. While it runs, Poll sends no queued answers, so a
// negotiation can only go on once discovery has completed or EndDiscovery has stopped it.
NTSTATUS WifiDirectService::StartDiscovery()
{
    WDI_P2P_DISCOVER_PARAMETERS d{};
    d.DiscoverMode.DiscoverType = 1;
    d.ScanMode.ScanType = 1;
    d.DwellTime.Values[2] = 3000;
    // Both this array and band are reached through pointers and must outlive the P2pDiscover call.
    // The 3 in band is the number of channels here and has to change with them.
    ULONG social[] = {1, 6, 11};
    WDI_BAND_CHANNEL_ENTRY band{1, {3, social, 0}};
    d.Presence = WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS;
    d.ChannelSettings.ElementCount = 1;
    d.ChannelSettings.pElements = &band;
    const NTSTATUS status = wifi_.P2pDiscover(d, port_);
    Step(ClockNow(), "discovery", static_cast<uint32_t>(status), "social channels 1, 6, 11");
    return status;
}

// Returns once the abort is sent and does not wait for the discovery to complete. With no
// discovery running, AbortTask answers STATUS_INVALID_DEVICE_STATE.
NTSTATUS WifiDirectService::EndDiscovery()
{
    const NTSTATUS status = wifi_.AbortTask(kWdiTaskP2pDiscover, port_);
    Step(ClockNow(), "discovery ended", static_cast<uint32_t>(status));
    return status;
}

// Fills in what all action frames share. The caller has already set Presence and the part for its
// frame type; p is taken by value, so its own copy stays as it was.
NTSTATUS WifiDirectService::Send(uint32_t frameType, const MacAddress& peer, uint8_t token,
                                 WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p, bool response)
{
    p.Frame.FrameType = frameType;
    std::memcpy(p.Frame.PeerDeviceAddress, peer.data(), 6);
    p.Frame.DialogToken = token;
    p.Frame.SendTimeout = kSendTimeoutMs;
    p.Frame.DwellTime = kDwellMs;
    const NTSTATUS status = wifi_.P2pSendActionFrame(p, response, port_);
    const char* names[] = {"?", "GO negotiation request", "GO negotiation response", "GO negotiation confirmation",
                           "invitation request", "invitation response", "provision discovery request",
                           "provision discovery response"};
    // A type beyond the table is logged as "?" instead of reading past its end.
    Step(ClockNow(), std::string(names[frameType < 8 ? frameType : 0]) + " sent", static_cast<uint32_t>(status),
         MacText(peer) + " token " + std::to_string(token));
    return status;
}

// Opens a negotiation as the requester and returns when the request is handed over. The rest
// happens in Poll: the peer's response queues a confirmation, and sending that confirmation
// decides the owner.
NTSTATUS WifiDirectService::Negotiate(const MacAddress& peer, uint8_t intent, bool tieBreaker)
{
    // The state is set up before the request goes out, so that Take can recognise the response by
    // its peer.
    negotiation_ = {};
    negotiation_.peer = peer;
    negotiation_.requester = true;
    negotiation_.token = nextToken_++;
    negotiation_.ownIntent = intent;
    negotiation_.ownTieBreaker = tieBreaker;
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
    p.Presence = WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST;
    p.GoNegotiation.GoIntent = intent;
    p.GoNegotiation.TieBreaker = tieBreaker ? 1 : 0;
    p.GoNegotiation.GoConfigTimeout = 100;
    p.GoNegotiation.ClientConfigTimeout = 100;
    std::memcpy(p.GoNegotiation.IntendedInterfaceAddress, own_.data(), 6);
    p.GoNegotiation.GroupCapability = kGroupCapability;
    return Send(kGoNegotiationRequest, peer, negotiation_.token, p, false);
}

// Invites the peer to a group. The answer comes through Poll and sets invitation_.done, whatever
// its status.
NTSTATUS WifiDirectService::Invite(const MacAddress& peer, const MacAddress& groupOwner,
                                   const std::vector<uint8_t>& groupSsid, bool reinvoke,
                                   std::optional<MacAddress> groupBssid)
{
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
    // Checked before invitation_ is touched, so a refused call leaves an earlier invitation as it
    // was. It also keeps the copy of the SSID within its fixed field.
    if (groupSsid.size() > sizeof(p.GroupId.Ssid)) {
        return STATUS_INVALID_PARAMETER;
    }
    invitation_ = {};
    invitation_.peer = peer;
    invitation_.inviter = true;
    invitation_.token = nextToken_++;
    invitation_.reinvoke = reinvoke;
    invitation_.groupSsid = groupSsid;
    invitation_.groupOwner = groupOwner;
    p.Presence = WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST | WDI_P2P_ACTION_PRESENT_GROUP_ID;
    p.Invitation.GoConfigTimeout = 100;
    p.Invitation.ClientConfigTimeout = 100;
    p.Invitation.InvitationFlags = reinvoke ? kInvitationReinvoke : 0;
    p.Invitation.Persistent = reinvoke ? 1 : 0;
    std::memcpy(p.GroupId.DeviceAddress, groupOwner.data(), 6);
    p.GroupId.SsidLength = static_cast<UCHAR>(groupSsid.size());
    std::memcpy(p.GroupId.Ssid, groupSsid.data(), groupSsid.size());
    // The BSSID is sent only when the caller gave one; the presence bit tells the driver that the
    // field counts.
    if (groupBssid) {
        p.Presence |= WDI_P2P_ACTION_PRESENT_GROUP_BSSID;
        std::memcpy(p.GroupBssid, groupBssid->data(), 6);
    }
    return Send(kInvitationRequest, peer, invitation_.token, p, false);
}

// The intent rule: the higher intent owns the group; on equal intents the requester's tie breaker
// decides (set: the requester owns it).
bool WifiDirectService::OwnerIfDecided(uint8_t peerIntent, std::optional<bool> peerTieBreaker) const
{
    if (negotiation_.ownIntent != peerIntent) {
        return negotiation_.ownIntent > peerIntent;
    }
    // Only the requester's tie breaker matters, so a responder uses the peer's, and a missing one
    // counts as clear. With both intents at 7 and the bit set, the requester gets true == true and
    // owns the group, while the responder gets false == true and does not. With the bit clear both
    // results flip, so the two sides still agree.
    const bool requesterTie = negotiation_.requester ? negotiation_.ownTieBreaker : peerTieBreaker.value_or(false);
    return negotiation_.requester == requesterTie;
}

// Ends a negotiation with an owner. The requester gets here after its confirmation was sent, the
// responder after receiving one.
void WifiDirectService::Decide()
{
    // Without the peer's intent there is nothing to compare, and the negotiation stays open.
    if (!negotiation_.peerIntent) {
        return;
    }
    const uint8_t peer = *negotiation_.peerIntent;
    negotiation_.weAreOwner = OwnerIfDecided(peer, negotiation_.peerTieBreaker);
    // As owner, this device's own group replaces any that the peer named. Otherwise the group that
    // Take read from the peer's Group ID stands.
    if (negotiation_.weAreOwner) {
        negotiation_.groupSsid = groupSsid_;
        negotiation_.groupOwner = own_;
    }
    negotiation_.done = true;
    Step(ClockNow(), "negotiation done", 0,
         std::string(negotiation_.weAreOwner ? "this device owns the group" : "the peer owns the group") + " (intents " +
             std::to_string(negotiation_.ownIntent) + " here, " + std::to_string(peer) + " there), group " +
             std::string(negotiation_.groupSsid.begin(), negotiation_.groupSsid.end()));
}

// Ends a negotiation without an owner. Setting done makes Take ignore later responses and
// confirmations of it. The P2P status goes into the text, since the step's own status field holds
// NTSTATUS values elsewhere.
void WifiDirectService::Fail(uint8_t status, const std::string& why)
{
    negotiation_.status = status;
    negotiation_.weAreOwner = false;
    negotiation_.done = true;
    Step(ClockNow(), "negotiation failed", 0, "status " + std::to_string(status) + ": " + why);
}

// Reads one action frame and updates the negotiation or invitation it belongs to. It never sends:
// answers are queued for Poll, as a task may still be running.
void WifiDirectService::Take(const WdiIndication& indication)
{
    if (indication.code != kWdiIndicationP2pActionFrameReceived) {
        return;
    }
    std::vector<Tlv> tlvs;
    const bool wellFormed = ReadTlvs(indication, &tlvs);
    const Tlv* info = FindTlv(tlvs, WDI_TLV_P2P_ACTION_FRAME_INFO);
    // Four bytes of frame type, six of address and one of token make the 11.
    if (!wellFormed || info == nullptr || info->length < 11) {
        Step(indication.time, "action frame", STATUS_INVALID_PARAMETER, "indication not readable");
        return;
    }
    P2pActionFrame f;
    f.time = indication.time;
    f.frameType = U32(info->value);
    f.peer = MacOf(info->value + 4);
    f.token = info->value[10];
    if (const Tlv* body = FindTlv(tlvs, WDI_TLV_ACTION_FRAME_BODY)) {
        f.body.assign(body->value, body->value + body->length);
    }
    // A frame without a body simply yields no attributes, so each pointer below may be null and is
    // tested before use.
    const auto attrs = P2pAttributes(f.body);
    const std::vector<uint8_t>* intent = AttributeOf(attrs, kAttrGoIntent);
    const std::vector<uint8_t>* status = AttributeOf(attrs, kAttrStatus);
    const std::vector<uint8_t>* groupId = AttributeOf(attrs, kAttrGroupId);
    // The owner's Group ID: its device address and the group's SSID.
    const auto takeGroupId = [&] {
        // Accepts the six address bytes plus an SSID of 0 to 32 bytes. Any other size leaves the
        // group already noted unchanged.
        if (groupId != nullptr && groupId->size() >= 6 && groupId->size() <= 6 + 32) {
            std::memcpy(negotiation_.groupOwner.data(), groupId->data(), 6);
            negotiation_.groupSsid.assign(groupId->begin() + 6, groupId->end());
        }
    };
    Step(f.time, "action frame " + std::to_string(f.frameType) + " received", 0,
         MacText(f.peer) + " token " + std::to_string(f.token));
    switch (f.frameType) {
    case kGoNegotiationRequest:
        // A request starts afresh, with this device as the responder.
        negotiation_ = {};
        negotiation_.peer = f.peer;
        negotiation_.token = f.token;
        negotiation_.ownIntent = answerIntent_;
        // Has no influence on the outcome, because OwnerIfDecided reads the peer's tie breaker
        // when this side is the responder.
        negotiation_.ownTieBreaker = false;
        if (intent != nullptr && !intent->empty()) {
            // The upper seven bits are the intent and the lowest is the tie breaker: 0x0F means
            // intent 7 with the tie breaker set.
            negotiation_.peerIntent = static_cast<uint8_t>((*intent)[0] >> 1);
            negotiation_.peerTieBreaker = ((*intent)[0] & 1) != 0;
        }
        // The queue gets a copy of f, which is moved into received_ at the end.
        toAnswer_.push_back({kGoNegotiationResponse, f});
        break;
    case kGoNegotiationResponse:
        // Taken only if this device asked, the sender is the peer it asked, and the negotiation is
        // still open. Other responses are kept in received_ but change nothing.
        if (negotiation_.requester && f.peer == negotiation_.peer && !negotiation_.done) {
            if (intent != nullptr && !intent->empty()) {
                negotiation_.peerIntent = static_cast<uint8_t>((*intent)[0] >> 1);
            }
            // A missing status leaves peerStatus unset, which the test below treats as success.
            if (status != nullptr && !status->empty()) {
                negotiation_.peerStatus = (*status)[0];
            }
            // A response without success ends the negotiation: no confirmation follows.
            if (negotiation_.peerStatus.value_or(0) != 0) {
                Fail(*negotiation_.peerStatus, "the peer refused");
                break;
            }
            // The peer's group is noted before the confirmation is queued, because Decide, which
            // runs once that is sent, reports it if the peer is the owner.
            takeGroupId();
            toAnswer_.push_back({kGoNegotiationConfirmation, f});
        }
        break;
    case kGoNegotiationConfirmation:
        if (!negotiation_.requester && f.peer == negotiation_.peer && !negotiation_.done) {
            if (status != nullptr && !status->empty()) {
                negotiation_.peerStatus = (*status)[0];
            }
            if (negotiation_.peerStatus.value_or(0) != 0) {
                Fail(*negotiation_.peerStatus, "the peer's confirmation refused");
                break;
            }
            // Must precede Decide, which keeps this group if the peer is the owner and overwrites
            // it if this device is.
            takeGroupId();
            Decide();
        }
        break;
    case kInvitationRequest: {
        invitation_ = {};
        invitation_.peer = f.peer;
        invitation_.token = f.token;
        const std::vector<uint8_t>* flags = AttributeOf(attrs, kAttrInvitationFlags);
        invitation_.reinvoke = flags != nullptr && !flags->empty() && ((*flags)[0] & kInvitationReinvoke) != 0;
        // The same size rule as takeGroupId, but the result goes to the invitation and not to the
        // negotiation.
        if (groupId != nullptr && groupId->size() >= 6 && groupId->size() <= 6 + 32) {
            std::memcpy(invitation_.groupOwner.data(), groupId->data(), 6);
            invitation_.groupSsid.assign(groupId->begin() + 6, groupId->end());
        }
        toAnswer_.push_back({kInvitationResponse, f});
        break;
    }
    case kInvitationResponse:
        if (invitation_.inviter && f.peer == invitation_.peer) {
            if (status != nullptr && !status->empty()) {
                invitation_.peerStatus = (*status)[0];
            }
            invitation_.done = true;
            // 255 in the text stands for an answer that carried no status.
            Step(f.time, "invitation answered", 0, "status " + std::to_string(invitation_.peerStatus.value_or(0xFF)));
        }
        break;
    default:
        break;
    }
    // Every readable frame ends up here, including those ignored above. It comes last because the
    // move empties f.
    received_.push_back(std::move(f));
}

// Has to be called repeatedly: each call reads all new indications but sends at most one answer,
// so several queued answers need several calls.
void WifiDirectService::Poll()
{
    // Runs first so that completed tasks have left the service before TaskRunning is asked below.
    wifi_.Poll();
    if (group_) {
        group_->Poll();
    }
    const std::vector<WdiIndication> fresh = WifiIndicationsFrom(&indicationsSeen_);
    const WDFDEVICE handle = device_ != nullptr ? device_->Handle() : nullptr;
    for (const WdiIndication& indication : fresh) {
        // The indications are common to all devices and ports, so those meant for others are
        // passed over here.
        if (indication.device == handle && indication.PortId() == port_) {
            Take(indication);
        }
    }
    // The OS runs one task at a time: the answers go in turn.
    if (toAnswer_.empty() || wifi_.TaskRunning() != 0) {
        return;
    }
    // Copied out before the erase, which would destroy the element. The answer leaves the queue
    // before it is sent, so each one is tried once.
    const auto [type, frame] = toAnswer_.front();
    toAnswer_.erase(toAnswer_.begin());
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
    if (type == kInvitationResponse) {
        p.Presence = WDI_P2P_ACTION_PRESENT_INVITATION_RESPONSE;
        p.Invitation.Status = 0;
        p.Invitation.GoConfigTimeout = 100;
        p.Invitation.ClientConfigTimeout = 100;
        // The invitation counts as done only if the driver took the answer.
        if (NT_SUCCESS(Send(type, frame.peer, frame.token, p, true))) {
            invitation_.done = true;
        }
        return;
    }
    // The side the intent rule makes the owner names its group (Group ID) in its response or
    // confirmation.
    if (negotiation_.peerIntent && OwnerIfDecided(*negotiation_.peerIntent, negotiation_.peerTieBreaker) &&
        !groupSsid_.empty() && groupSsid_.size() <= sizeof(p.GroupId.Ssid)) {
        // Added with |= because the response or confirmation bit joins it further down; both parts
        // travel in the same frame.
        p.Presence |= WDI_P2P_ACTION_PRESENT_GROUP_ID;
        std::memcpy(p.GroupId.DeviceAddress, own_.data(), 6);
        p.GroupId.SsidLength = static_cast<UCHAR>(groupSsid_.size());
        std::memcpy(p.GroupId.Ssid, groupSsid_.data(), groupSsid_.size());
    }
    // Both devices indicating intent 15 cannot agree on an owner: the response says so (status 9)
    // and names no group, and the negotiation ends there.
    const uint8_t answer =
        type == kGoNegotiationResponse && negotiation_.ownIntent == kMaxIntent && negotiation_.peerIntent == kMaxIntent
            ? kStatusBothIntent15
            : 0;
    // Two intents of 15 tie, so the intent rule may have put a Group ID in above. Clearing the
    // bits takes it out again, and the response bit is set afterwards.
    if (answer != 0) {
        p.Presence = 0;
    }
    if (type == kGoNegotiationResponse) {
        p.Presence |= WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_RESPONSE;
        p.GoNegotiation.Status = answer;
        p.GoNegotiation.GoIntent = negotiation_.ownIntent;
        p.GoNegotiation.TieBreaker = 0;
        p.GoNegotiation.GoConfigTimeout = 100;
        p.GoNegotiation.ClientConfigTimeout = 100;
        std::memcpy(p.GoNegotiation.IntendedInterfaceAddress, own_.data(), 6);
        p.GoNegotiation.GroupCapability = kGroupCapability;
    } else {
        p.Presence |= WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_CONFIRMATION;
        // Always success here, since Take ends a negotiation that the peer refused before a
        // confirmation is queued.
        p.GoNegotiation.Status = 0;
        p.GoNegotiation.GroupCapability = kGroupCapability;
    }
    const NTSTATUS status = Send(type, frame.peer, frame.token, p, true);
    // The requester is finished once its confirmation is out. A responder stays open after its
    // response until the peer's confirmation reaches Take, unless the response itself was a
    // refusal.
    if (type == kGoNegotiationConfirmation && NT_SUCCESS(status)) {
        Decide();
    } else if (answer != 0) {
        Fail(answer, "both devices indicated intent 15");
    }
}

// Makes a port ready for its role: adapter first, then the operation mode, then the wait for that
// mode's task. softAp only chooses the text of the step.
NTSTATUS WifiDirectService::MakePort(uint16_t portId, uint32_t wdiMode, bool softAp)
{
    // A port made earlier is reported as success at once. Only a fully successful run is
    // remembered, so after a failure the next call goes through the steps again.
    for (uint16_t made : madePorts_) {
        if (made == portId) {
            return STATUS_SUCCESS;
        }
    }
    // Both role ports are made as the driver's non-station adapters (a station adapter is always its
    // port 0); the operation mode makes one the group owner, the other the client.
    NTSTATUS status = os_.CreateAdapter(device_, portId, WIFI_ADAPTER_WLAN_SOFTAP);
    if (NT_SUCCESS(status)) {
        status = wifi_.SetOperationMode(wdiMode, portId);
    }
    // The mode change is a task of its own, and StartTask would refuse the next one while it runs,
    // hence the wait of up to 10 seconds of real time.
    if (NT_SUCCESS(status) && !wifi_.WaitTask(10000)) {
        status = STATUS_TIMEOUT;
    }
    Step(ClockNow(), softAp ? "group-owner port" : "client port", static_cast<uint32_t>(status), "port " + std::to_string(portId));
    if (NT_SUCCESS(status)) {
        madePorts_.push_back(portId);
    }
    return status;
}

NTSTATUS WifiDirectService::StartGroup(const P2pGroupSettings& group)
{
    constexpr uint32_t kWdiModeGroupOwner = 0x20;
    NTSTATUS status = MakePort(goPort_, kWdiModeGroupOwner, true);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Created once and kept after StopGroup, so a later start reuses it. From here on Poll also
    // polls it.
    if (!group_) {
        group_ = std::make_unique<SoftApService>(os_, device_, wifi_);
    }
    SoftApSettings s;
    s.portId = goPort_;
    s.ssid = group.ssid;
    s.channel = group.channel;
    s.passphrase = group.passphrase;
    status = group_->Start(s);
    Step(ClockNow(), "group started", static_cast<uint32_t>(status),
         std::string(group.ssid.begin(), group.ssid.end()) + " on channel " + std::to_string(group.channel));
    return status;
}

NTSTATUS WifiDirectService::StopGroup()
{
    // No group was ever started, so there is nothing to stop.
    if (!group_) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const NTSTATUS status = group_->Stop();
    Step(ClockNow(), "group stopped", static_cast<uint32_t>(status));
    return status;
}

// First half of joining: prepares the client port and starts the scan for the group. JoinFound
// must wait until that scan has delivered its results.
NTSTATUS WifiDirectService::SeekGroup(const P2pGroupSettings& group)
{
    constexpr uint32_t kWdiModeClient = 0x10;
    NTSTATUS status = MakePort(clientPort_, kWdiModeClient, false);
    // The dot11 reset of the port before its first connect: the driver's connection dialogue with
    // the OS starts from it.
    if (NT_SUCCESS(status) && !clientReset_) {
        status = wifi_.Reset(true, std::nullopt, clientPort_);
        if (NT_SUCCESS(status) && !wifi_.WaitTask(10000)) {
            status = STATUS_TIMEOUT;
        }
        // Remembered only on success. A reset that failed or timed out is repeated by the next
        // call, while a good one is never repeated, even after LeaveGroup.
        clientReset_ = NT_SUCCESS(status);
        Step(ClockNow(), "client port reset", static_cast<uint32_t>(status));
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The driver scans from the station port only; its BSS list serves every port. The OS seeks the
    // group to join it: its scan is a connect scan (trigger 4), on which the driver stays on each of a
    // few channels longer than a beacon interval, so that it hears the owner also when the owner is
    // away as its probe request goes out.
    ScanParameters scan;
    scan.portId = 0;
    scan.scanTrigger = 4;
    scan.ssids = {group.ssid};
    // Channels up to 14 are scanned in the 2.4 GHz band and higher ones in the 5 GHz band, so 6
    // goes to the first and 36 to the second. Only the group's own channel is visited.
    scan.bands = {{group.channel <= 14 ? kWdiBand2G : kWdiBand5G, {group.channel}}};
    status = wifi_.StartScan(scan);
    Step(ClockNow(), "group sought", static_cast<uint32_t>(status), std::string(group.ssid.begin(), group.ssid.end()));
    return status;
}

// Second half of joining. The BSS list is refreshed first so that it holds what SeekGroup's scan
// found, and no connect is tried if that fails.
NTSTATUS WifiDirectService::JoinFound(const P2pGroupSettings& group)
{
    NTSTATUS status = wifi_.RefreshBssList();
    if (NT_SUCCESS(status)) {
        // No candidates are set, and for such parameters WifiService::Candidates chooses from the
        // BSS list by SSID. The security is fixed to WPA2-PSK with CCMP.
        ConnectParameters c;
        c.portId = clientPort_;
        c.ssid = group.ssid;
        c.authAlgorithms = {kWdiAuthRsnaPsk};
        c.unicastCiphers = {kWdiCipherCcmp};
        c.multicastCiphers = {kWdiCipherCcmp};
        c.passphrase = group.passphrase;
        status = wifi_.Connect(c);
    }
    Step(ClockNow(), "group joined", static_cast<uint32_t>(status), std::string(group.ssid.begin(), group.ssid.end()));
    return status;
}

// Disconnects the client port but keeps it. It remains in madePorts_ and stays marked as reset, so
// a later SeekGroup goes straight to its scan.
NTSTATUS WifiDirectService::LeaveGroup()
{
    const NTSTATUS status = wifi_.Disconnect(std::nullopt, 3, clientPort_);
    Step(ClockNow(), "group left", static_cast<uint32_t>(status));
    return status;
}

// Returns an all-zero address if there is no device, or if no adapter on the client port has a
// six-byte address.
MacAddress WifiDirectService::ClientAddress() const
{
    // The address the client port's net adapter declared.
    MacAddress m{};
    if (device_ == nullptr) {
        return m;
    }
    for (NETADAPTER adapter : NetAdaptersOf(device_->Handle())) {
        NetAdapterRecord record;
        if (DescribeNetAdapter(adapter, &record) && record.portId == clientPort_) {
            // The current address takes precedence, and the permanent one is used when the current
            // one is not six bytes long. The length is checked again below, as the permanent one
            // may not be either.
            const std::vector<uint8_t>& mac = record.currentAddress.size() == 6 ? record.currentAddress : record.permanentAddress;
            if (mac.size() == 6) {
                std::memcpy(m.data(), mac.data(), 6);
            }
        }
    }
    return m;
}

}  // namespace kshim::host
