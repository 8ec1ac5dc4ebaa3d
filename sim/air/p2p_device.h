// A simulated Wi-Fi Direct (P2P) device: a peer on the medium that stays on its listen channel,
// answers the probe requests of searching P2P devices with a P2P probe response, and sends, on its own
// schedule, probe requests of its own search and P2P public action frames (GO negotiation, invitation,
// provision discovery) to a target device.
//
// Frames are those a real Wi-Fi Direct device sends:
// - Probe request (its search): broadcast, SSID "DIRECT-", the eight OFDM rates, a WPS element
//   (Request Type, Config Methods) and a P2P element (P2P Capability, Listen Channel with country
//   "XX\x04" and class 81).
// - Probe response: to the requester, capability 0x0000 (ESS clear: no group owner), SSID "DIRECT-",
//   the OFDM rates, DS Parameter Set = the listen channel, a WPS element (Config Methods, Device
//   Name) and a P2P element (P2P Capability with device capability bit 5 for invitations, P2P Device
//   Info: device address, config methods big-endian, primary device type, the secondary types, the
//   name as WPS attribute 0x1011). A peer answers a probe request heard on its listen channel when its
//   SSID element begins with "DIRECT-", it carries a P2P element, and address 1 is broadcast or the
//   peer's own address.
// - Public action frame: category 4, action 9, OUI and type 50 6F 9A 09, the subtype, the dialog token,
//   then the elements a Wi-Fi Direct device sends in that frame:
//   GO negotiation request: P2P Capability, Group Owner Intent (intent << 1 | tie-breaker),
//     Configuration Timeout, Listen Channel, Intended P2P Interface Address, Channel List (class 81:
//     1, 6, 11), P2P Device Info, Operating Channel; then a WPS element with Device Password ID.
//   GO negotiation response: Status, P2P Capability, Group Owner Intent, Configuration Timeout,
//     Operating Channel, Intended P2P Interface Address, Channel List, P2P Device Info, and P2P Group
//     ID when the device's intent wins; WPS element with Device Password ID.
//   GO negotiation confirmation: Status, P2P Capability, Operating Channel, Channel List.
//   Invitation request: Configuration Timeout, Invitation Flags (0), Operating Channel, P2P Group
//     BSSID (its interface address), Channel List, P2P Group ID, P2P Device Info.
//   Invitation response: Status, Configuration Timeout, Channel List.
//   Provision discovery request: WPS element with Config Methods (`provisionMethod`), then a P2P
//     element with P2P Capability and P2P Device Info; its response: the WPS element with the method
//     asked for.
//   With `answerRequests` a request for it is answered with its response 0.5 ms later; with
//   `confirmResponses` a successful GO negotiation response to its own request is confirmed.
// - GAS frames of P2P service discovery (category 4, actions 10 to 13): with `answerServiceQueries` an
//   initial request with a P2P service query is answered with an immediate initial response (status
//   0, comeback delay 0, the query's service transaction id) and a comeback request with a comeback
//   response; a scheduled action with `gasAction` 10 sends a service query for all protocols.
//
// Schedule: a probe request every `searchIntervalMs` (0: none) from `searchStartMs`, and every
// configured action at its time (ms after the world's start). Every answer leaves 0.5 ms after the
// frame it answers. Received frames are counted in the record.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "air/ieee80211.h"
#include "air/medium.h"

namespace sim::air {

constexpr uint8_t kP2pSubtypeGoNegReq = 0;
constexpr uint8_t kP2pSubtypeGoNegRsp = 1;
constexpr uint8_t kP2pSubtypeGoNegConf = 2;
constexpr uint8_t kP2pSubtypeInviteReq = 3;
constexpr uint8_t kP2pSubtypeInviteRsp = 4;
constexpr uint8_t kP2pSubtypeProvDiscReq = 7;
constexpr uint8_t kP2pSubtypeProvDiscRsp = 8;

// One public action frame the peer sends on its own.
struct P2pActionEvent {
    int64_t atMs = 0;    // after the world's start
    uint8_t subtype = 0;
    uint8_t token = 1;
    Mac to{};            // the device it is for
    uint8_t gasAction = 0;  // 10 or 12: a GAS frame of service discovery instead of a P2P public action frame
};

constexpr uint8_t kGasInitialRequest = 10;
constexpr uint8_t kGasInitialResponse = 11;
constexpr uint8_t kGasComebackRequest = 12;
constexpr uint8_t kGasComebackResponse = 13;

struct P2pDeviceConfig {
    std::string name = "p2p-peer";  // the device name (at most 32 bytes)
    Mac address{};                  // its P2P device address
    uint8_t listenChannel = 6;      // a social channel: 1, 6 or 11
    uint16_t configMethods = 0x0188;
    std::array<uint8_t, 8> primaryType{0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05};
    std::vector<std::array<uint8_t, 8>> secondaryTypes;
    int8_t signalDbm = -45;
    uint32_t searchIntervalMs = 0;  // its own probe requests; 0 none
    uint32_t searchStartMs = 0;
    std::string searchSsid = "DIRECT-";  // the SSID its probe requests ask for (at most 32 bytes)
    std::vector<P2pActionEvent> actions;
    // Requests for it (GO negotiation, invitation, provision discovery) are answered with the matching
    // response (subtypes 1, 4, 8) and the request's dialog token.
    bool answerRequests = false;
    // Group formation values of its frames.
    uint8_t goIntent = 7;               // 0..15
    bool tieBreaker = false;
    uint8_t operatingChannel = 0;       // 0: the listen channel
    uint16_t devicePasswordId = 4;      // push button
    uint16_t provisionMethod = 0x0080;  // asked for in its provision discovery requests
    Mac interfaceAddress{};             // zero: the device address
    bool confirmResponses = false;
    bool answerServiceQueries = false;
    uint8_t serviceTransactionId = 1;   // of its own service queries
};

// None, or the reason the configuration is not usable.
std::string ValidateP2pDeviceConfig(const P2pDeviceConfig& config);

// What the peer heard and sent.
struct P2pDeviceRecord {
    uint64_t probeRequests = 0;   // heard on its listen channel
    uint64_t probeResponses = 0;  // sent
    uint64_t actionFrames = 0;    // P2P public action frames for it
    std::vector<Bytes> received;  // the P2P public action frames for it, in order
    std::vector<Bytes> probeResponsesHeard;  // probe responses to its address (its search's answers)
    std::vector<Bytes> gasFrames;            // the GAS frames for it, in order
};

class P2pDevice : public Party {
public:
    // `epoch` is the world's start on the stand-in clock.
    P2pDevice(P2pDeviceConfig config, int64_t epoch);
    const P2pDeviceConfig& Config() const { return config_; }
    void SetMedium(Medium* medium);
    P2pDeviceRecord Record() const;

    // The frames it sends.
    Bytes ProbeRequest() const;
    Bytes ProbeResponseTo(const Mac& to) const;
    Bytes ActionFrame(const P2pActionEvent& event, uint16_t sequence) const;
    // A GAS frame of service discovery to `to`; `transactionId` is the service transaction id of an
    // initial request or response.
    Bytes GasFrame(uint8_t action, uint8_t token, const Mac& to, uint8_t transactionId, uint16_t sequence) const;

    bool Hears(Channel c, int64_t t) const override;
    void Receive(const Bytes& frame, const Reception& rx) override;
    void Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out) override;
    std::optional<int8_t> PathSignalDbm(int64_t t) const override { return config_.signalDbm; }
    void MediumGone() override;

private:
    Channel ListenChannel() const { return Channel{Band::B2G4, config_.listenChannel}; }
    Bytes P2pElement(bool forAction, uint8_t subtype) const;
    Bytes WpsElement(bool request) const;
    Bytes ActionElements(uint8_t subtype) const;
    Bytes DeviceInfoBody() const;
    Mac InterfaceAddress() const;
    uint8_t OperatingChannel() const;
    void ReceiveGas(const Bytes& frame, const FrameAddresses& a, const Reception& rx);
    // The answers to a request: the GO negotiation response decides the roles against the request's
    // intent and tie-breaker; the provision discovery response names the method asked for.
    Bytes NegotiationResponse(const Bytes& request, const P2pActionEvent& answer, uint16_t sequence) const;
    Bytes ProvisionResponse(const Bytes& request, const P2pActionEvent& answer, uint16_t sequence) const;
    Bytes ActionHead(const P2pActionEvent& event, uint16_t sequence) const;

    P2pDeviceConfig config_;
    int64_t epoch_;
    mutable std::mutex mutex_;
    uint16_t answerSequence_ = 0x800;  // sequence numbers of its answers
    Medium* medium_ = nullptr;
    P2pDeviceRecord record_;
};

}  // namespace sim::air
