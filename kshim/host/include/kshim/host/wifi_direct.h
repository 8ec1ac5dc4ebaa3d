// The OS's side of Wi-Fi Direct above one device's Wi-Fi Direct device port, as the real OS runs it:
// the advertisement (name, primary type), listen and discovery, and the group-owner negotiation
// through the send-request and send-response tasks: it asks a peer with a GO negotiation request,
// answers a peer's request with a response and a peer's response with a confirmation, each from the
// public action frames the driver indicates, and decides the owner by the intent rule (the higher
// intent; on equal intents the requester's tie breaker).
//
//     kshim::host::WifiDirectService direct(os, device, wifi, address);  // the Wi-Fi service carries the tasks
//     direct.Advertise("Laptop", 1, 1);  direct.Listen(true);
//     direct.Negotiate(peer, 7);                                    // the request
//     round.WaitUntil([&] { return direct.Negotiation().done; });   // poll_round.h, with the peer's OS
//     direct.Negotiation().weAreOwner;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    bool done = false;                       // confirmation sent (requester) or received (responder)
    bool weAreOwner = false;                 // the intent rule's outcome, once done
};

class WifiDirectService {
public:
    // `address`: the Wi-Fi Direct device's address, as the adapter's capabilities gave it to the OS.
    WifiDirectService(Os& os, OsDevice* device, WifiService& wifi, const MacAddress& address, uint16_t devicePort = 2);

    // The advertisement property: capability 0x25, WPS 2, config methods 0x0188, the primary type
    // (category, OUI 00 50 F2 04, subcategory) and the name.
    NTSTATUS Advertise(const std::string& name, uint16_t category, uint16_t subcategory);
    NTSTATUS Listen(bool on);
    MacAddress DeviceAddress() const { return own_; }

    // Starts the negotiation with `peer` (the GO negotiation request, intent 0 to 15); the peer's
    // answer and this OS's confirmation follow from Poll.
    NTSTATUS Negotiate(const MacAddress& peer, uint8_t intent, bool tieBreaker = true);
    // The intent this OS answers a peer's request with.
    void SetAnswerIntent(uint8_t intent) { answerIntent_ = intent; }
    const P2pNegotiation& Negotiation() const { return negotiation_; }

    // Reads the port's indications: incoming public action frames are kept and answered.
    void Poll();
    const std::vector<P2pActionFrame>& Received() const { return received_; }
    const std::vector<ServiceStep>& Steps() const { return steps_; }

private:
    void Take(const WdiIndication& indication);
    NTSTATUS Send(uint32_t frameType, const MacAddress& peer, uint8_t token, WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p,
                  bool response);
    void Decide();
    void Step(int64_t time, std::string what, uint32_t status, std::string detail = {});

    Os& os_;
    OsDevice* device_;
    WifiService& wifi_;
    uint16_t port_;
    MacAddress own_{};
    size_t indicationsSeen_ = 0;
    uint8_t answerIntent_ = 0;
    uint8_t nextToken_ = 1;
    P2pNegotiation negotiation_;
    std::vector<std::pair<uint32_t, P2pActionFrame>> toAnswer_;  // frame type to send, for the frame
    std::vector<P2pActionFrame> received_;
    std::vector<ServiceStep> steps_;
};

}  // namespace kshim::host
