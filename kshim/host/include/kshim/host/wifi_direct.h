// The OS's side of Wi-Fi Direct above one device's Wi-Fi Direct device port, as the real OS runs it:
// the advertisement (name, primary type), listen and discovery, and the group-owner negotiation
// through the send-request and send-response tasks: it asks a peer with a GO negotiation request,
// answers a peer's request with a response and a peer's response with a confirmation, each from the
// public action frames the driver indicates, and decides the owner by the intent rule (the higher
// intent; on equal intents the requester's tie breaker). Invitations go the same way: a request
// through the send-request task, the answer through the send-response task.
//
//     kshim::host::WifiDirectService direct(os, device, wifi, address);  // the Wi-Fi service carries the tasks
//     direct.Advertise("Laptop", 1, 1);  direct.Listen(true);
//     direct.Negotiate(peer, 7);                                    // the request
//     round.WaitUntil([&] { return direct.Negotiation().done; });   // poll_round.h, with the peer's OS
//     direct.Negotiation().weAreOwner;
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kshim/host/softap.h"
#include "kshim/host/wifi_service.h"

namespace kshim::host {

// A public action frame the driver indicated: its WDI frame type (1 GO negotiation request, 2
// response, 3 confirmation, 4 invitation request, 5 response, 6 provision discovery request, 7
// response), sender, dialog token and body (its elements).
struct P2pActionFrame {
    int64_t time = 0;
    uint32_t frameType = 0;
    MacAddress peer{};
    uint8_t token = 0;
    std::vector<uint8_t> body;
};

// The P2P attributes of a frame body's P2P elements (vendor 50 6F 9A 09), joined: id and body each.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> P2pAttributes(const std::vector<uint8_t>& elements);

struct P2pNegotiation {
    MacAddress peer{};
    bool requester = false;
    uint8_t token = 0;
    uint8_t ownIntent = 0;
    bool ownTieBreaker = false;
    std::optional<uint8_t> peerIntent;       // from its request or response
    std::optional<bool> peerTieBreaker;
    std::optional<uint8_t> peerStatus;       // of its response or confirmation
    bool done = false;                       // confirmation sent (requester) or received (responder),
                                             // or the negotiation failed
    uint8_t status = 0;                      // once done: 0, or the P2P status that ended it without a
                                             // group (9: both devices indicated intent 15)
    bool weAreOwner = false;                 // the intent rule's outcome, once done (false when it failed)
    std::vector<uint8_t> groupSsid;          // the owner's group (its Group ID): ours or the peer's
    MacAddress groupOwner{};                 // the owner's device address
};

// An invitation: the inviting OS's request names the group (its Group ID: the owner's device address
// and SSID) and whether it reinvokes a persistent group; the invited OS answers with its status.
struct P2pInvitation {
    MacAddress peer{};
    bool inviter = false;
    uint8_t token = 0;
    bool reinvoke = false;                   // invitation flags bit 0: a persistent group comes back
    std::vector<uint8_t> groupSsid;          // from the request's Group ID
    MacAddress groupOwner{};
    std::optional<uint8_t> peerStatus;       // of its response (inviter)
    bool done = false;                       // response received (inviter) or sent (invited)
};

// The group this OS runs as owner or joins as client: its SSID ("DIRECT-" and two characters, as the
// owner chose it) and the passphrase of its credentials (the OS keeps them for a persistent group).
struct P2pGroupSettings {
    std::vector<uint8_t> ssid;
    std::string passphrase;
    uint8_t channel = 6;
};

class WifiDirectService {
public:
    // `address`: the Wi-Fi Direct device's address, as the adapter's capabilities gave it to the OS.
    WifiDirectService(Os& os, OsDevice* device, WifiService& wifi, const MacAddress& address, uint16_t devicePort = 2);

    // The advertisement property: capability 0x25, WPS 2, config methods 0x0188, the primary type
    // (category, OUI 00 50 F2 04, subcategory) and the name.
    NTSTATUS Advertise(const std::string& name, uint16_t category, uint16_t subcategory);
    NTSTATUS Listen(bool on);
    // The discover task on the social channels 1, 6 and 11 (the devices it finds come as BSS entries
    // of the Wi-Fi service); ended by the OS (EndDiscovery, the abort-task property) once it found
    // what it looked for.
    NTSTATUS StartDiscovery();
    NTSTATUS EndDiscovery();
    MacAddress DeviceAddress() const { return own_; }

    // Starts the negotiation with `peer` (the GO negotiation request, intent 0 to 15); the peer's
    // answer and this OS's confirmation follow from Poll.
    NTSTATUS Negotiate(const MacAddress& peer, uint8_t intent, bool tieBreaker = true);
    // The intent this OS answers a peer's request with.
    void SetAnswerIntent(uint8_t intent) { answerIntent_ = intent; }
    const P2pNegotiation& Negotiation() const { return negotiation_; }

    // Invites `peer` to the group whose owner's device address and SSID are given (reinvoke: a
    // persistent group both kept; `groupBssid`: the group's address, which an owner inviting names);
    // the peer's response follows from Poll. An invitation request of a peer is answered with status
    // 0 (success).
    NTSTATUS Invite(const MacAddress& peer, const MacAddress& groupOwner, const std::vector<uint8_t>& groupSsid,
                    bool reinvoke, std::optional<MacAddress> groupBssid = std::nullopt);
    const P2pInvitation& Invitation() const { return invitation_; }

    // The SSID this OS gives a group it owns; carried in its Group ID when the negotiation makes it
    // the owner.
    void SetGroupSsid(const std::vector<uint8_t>& ssid) { groupSsid_ = ssid; }

    // The group as owner: the group-owner port (made once, as the OS makes it: its net adapter and
    // operation mode), then the start-AP task with the group's SSID, channel and passphrase, run by
    // the OS's access-point service (answers, handshakes, departures; polled by Poll). Waited for.
    NTSTATUS StartGroup(const P2pGroupSettings& group);
    // The stop-AP task of the running group, waited for.
    NTSTATUS StopGroup();
    SoftApService* Group() { return group_.get(); }
    // The group as client: the client port (made once), a scan of the group's channel for its SSID
    // (from the station port, not waited for: the Wi-Fi service's scan), and, once it completed
    // (`JoinFound`), the connect task with the group's passphrase on that port.
    NTSTATUS SeekGroup(const P2pGroupSettings& group);
    NTSTATUS JoinFound(const P2pGroupSettings& group);
    // The disconnect task of the client port.
    NTSTATUS LeaveGroup();
    uint16_t ClientPort() const { return clientPort_; }
    // The client port's own address, once it was made.
    MacAddress ClientAddress() const;

    // Reads the port's indications: incoming public action frames are kept and answered.
    void Poll();
    const std::vector<P2pActionFrame>& Received() const { return received_; }
    const std::vector<ServiceStep>& Steps() const { return steps_; }

private:
    void Take(const WdiIndication& indication);
    NTSTATUS Send(uint32_t frameType, const MacAddress& peer, uint8_t token, WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p,
                  bool response);
    void Decide();
    // The negotiation ends without a group, with `status` (sent or received).
    void Fail(uint8_t status, const std::string& why);
    bool OwnerIfDecided(uint8_t peerIntent, std::optional<bool> peerTieBreaker) const;
    NTSTATUS MakePort(uint16_t portId, uint32_t wdiMode, bool softAp);
    void Step(int64_t time, std::string what, uint32_t status, std::string detail = {});

    Os& os_;
    OsDevice* device_;
    WifiService& wifi_;
    uint16_t port_;
    MacAddress own_{};
    uint64_t indicationsSeen_ = 0;  // the place of the first indication not read yet (wifi.h)
    uint8_t answerIntent_ = 0;
    uint8_t nextToken_ = 1;
    P2pNegotiation negotiation_;
    P2pInvitation invitation_;
    std::vector<uint8_t> groupSsid_;
    uint16_t goPort_ = 1;
    uint16_t clientPort_ = 3;
    bool clientReset_ = false;
    std::vector<uint16_t> madePorts_;
    std::unique_ptr<SoftApService> group_;
    std::vector<std::pair<uint32_t, P2pActionFrame>> toAnswer_;  // frame type to send, for the frame
    std::vector<P2pActionFrame> received_;
    std::vector<ServiceStep> steps_;
};

}  // namespace kshim::host
