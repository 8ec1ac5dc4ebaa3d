// Wi-Fi Direct between two of our devices, over the air: each OS makes its Wi-Fi Direct device and
// gives it its advertisement (device name and primary type); one listens, the other discovers it and
// its OS learns the peer with the name and type the peer's OS gave; the two OSes negotiate the group
// owner through their send-request and send-response tasks and the intent rule decides it.
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "kshim/host/wifi_direct.h"
#include "support/eventually.h"
#include "support/tshark.h"
#include "twodev_support.h"

namespace gonegotiation {
namespace {

constexpr uint16_t kDevicePort = 2;

class GoNeg : public twodev::Devices {
protected:
    void TearDown() override
    {
        round_.Clear();
        direct_.clear();
        twodev::Devices::TearDown();
    }

    // Both devices with their Wi-Fi Direct device port and advertisement, as each OS makes them.
    void StartBoth()
    {
        const auto [first, second] = GetParam();
        ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"laptop", first}, {"phone", second}})));
        for (twodev::Node& n : nodes_) {
            ASSERT_EQ(os_.CreateWifiDirectDevice(n.device, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_EQ(n.wifi->SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_TRUE(n.wifi->WaitTask(10000)) << n.id;
            // The device's address as the adapter reported it.
            const kshim::host::MacAddress address = Address(sim::air::MacAt(n.Adapter()->PortList[kDevicePort]->MacAddress));
            direct_.push_back(std::make_unique<kshim::host::WifiDirectService>(os_, n.device, *n.wifi, address, kDevicePort));
            kshim::host::WifiDirectService* d = direct_.back().get();
            round_.Add([d] { d->Poll(); });
        }
        ASSERT_EQ(Direct(0).Advertise("Laptop", 1, 1), STATUS_SUCCESS);   // computer, PC
        ASSERT_EQ(Direct(1).Advertise("Phone", 10, 5), STATUS_SUCCESS);   // telephone, smartphone
    }

    kshim::host::WifiDirectService& Direct(size_t i) { return *direct_[i]; }

    // The discover task of device `who` on the social channels, ended by its OS once `peer` was
    // reported.
    bool Discover(size_t who, const kshim::host::MacAddress& peer)
    {
        twodev::Node& n = nodes_[who];
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.DiscoverMode.DiscoverType = 1;
        d.ScanMode.ScanType = 1;
        d.DwellTime.Values[2] = 3000;
        static ULONG social[] = {1, 6, 11};
        static WDI_BAND_CHANNEL_ENTRY band{1, {3, social, 0}};
        d.Presence = WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS;
        d.ChannelSettings.ElementCount = 1;
        d.ChannelSettings.pElements = &band;
        if (n.wifi->P2pDiscover(d, kDevicePort) != STATUS_SUCCESS) {
            return false;
        }
        const bool found = round_.WaitUntil([&] { return n.wifi->FindBss(peer) != nullptr; }, 20000);
        (void)n.wifi->AbortTask(kshim::host::kWdiTaskP2pDiscover, kDevicePort);
        (void)round_.WaitUntil([&] { return n.wifi->TaskRunning() == 0; }, 20000);
        return found;
    }

    static kshim::host::MacAddress Address(const sim::air::Mac& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

    std::vector<std::unique_ptr<kshim::host::WifiDirectService>> direct_;
};

std::string StepsText(const std::vector<kshim::host::ServiceStep>& steps)
{
    std::string out;
    for (const kshim::host::ServiceStep& s : steps) {
        char status[16];
        std::snprintf(status, sizeof(status), "0x%08X", s.status);
        out += "  " + std::to_string(s.time / 10000) + " ms " + s.what + " " + status + " " + s.detail + "\n";
    }
    return out;
}

// The laptop's OS asks, the phone's OS answers, the laptop's OS confirms, each frame through the OS's
// send tasks and each received one as the driver indicates it; both OSes read the intents from the
// indicated frames and decide the same owner by the intent rule (the higher intent; on equal intents
// the requester's tie breaker). tshark reads every P2P public action frame of the air.
TEST_P(GoNeg, GoNegotiationEndsWithTheIntentRuleDecidingTheOwner)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const std::string pcap = ::testing::TempDir() + "p2p-" + std::to_string(GetParam().first) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const kshim::host::MacAddress laptop = Direct(0).DeviceAddress();
    const kshim::host::MacAddress phone = Direct(1).DeviceAddress();
    ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
    ASSERT_TRUE(Discover(0, phone)) << "the laptop's OS never learnt of the phone";
    struct Case {
        uint8_t laptopIntent;
        bool tieBreaker;
        uint8_t phoneIntent;
        bool laptopOwns;
    };
    const Case cases[] = {{12, false, 3, true}, {2, true, 9, false}, {7, true, 7, true}, {7, false, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("intents " + std::to_string(c.laptopIntent) + "/" + std::to_string(c.phoneIntent) + " tie breaker " +
                     std::to_string(c.tieBreaker));
        Direct(1).SetAnswerIntent(c.phoneIntent);
        ASSERT_EQ(Direct(0).Negotiate(phone, c.laptopIntent, c.tieBreaker), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return Direct(0).Negotiation().done && Direct(1).Negotiation().done; }, 20000))
            << "laptop:\n" << StepsText(Direct(0).Steps()) << "phone:\n" << StepsText(Direct(1).Steps());
        EXPECT_EQ(Direct(0).Negotiation().weAreOwner, c.laptopOwns);
        EXPECT_EQ(Direct(1).Negotiation().weAreOwner, !c.laptopOwns);
        EXPECT_EQ(Direct(1).Negotiation().peer, laptop);
        EXPECT_EQ(Direct(0).Negotiation().peerIntent, std::optional<uint8_t>(c.phoneIntent));
        EXPECT_EQ(Direct(1).Negotiation().peerIntent, std::optional<uint8_t>(c.laptopIntent));
        EXPECT_EQ(Direct(1).Negotiation().peerTieBreaker, std::optional<bool>(c.tieBreaker));
        EXPECT_EQ(Direct(0).Negotiation().peerStatus, std::optional<uint8_t>(0));
        EXPECT_EQ(Direct(1).Negotiation().peerStatus, std::optional<uint8_t>(0));
        ASSERT_TRUE(round_.WaitUntil([&] { return nodes_[0].wifi->TaskRunning() == 0 && nodes_[1].wifi->TaskRunning() == 0; }));
    }

    // The air: each negotiation's request, response and confirmation, with the tokens the OSes chose,
    // decoded by tshark without a malformed frame or an expert warning.
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wifi_p2p.public_action.subtype\" -T fields -E occurrence=f -e wlan.sa"
        " -e wifi_p2p.public_action.subtype -e wifi_p2p.public_action.dialog_token -e wifi_p2p.go_intent");
    std::vector<std::string> seen;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), 4u) << line;
        seen.push_back((f[0] == sim::air::MacText(laptop) ? "laptop " : "phone ") + f[1] + " " + f[2] + " " + f[3]);
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string token = std::to_string(i + 1);
        expected.push_back("laptop 0 " + token + " " + std::to_string(cases[i].laptopIntent));
        expected.push_back("phone 1 " + token + " " + std::to_string(cases[i].phoneIntent));
        expected.push_back("laptop 2 " + token + " ");
    }
    EXPECT_EQ(seen, expected);
    const std::vector<std::string> faults = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wifi_p2p && (_ws.malformed || _ws.expert.severity >= warning)\" -T fields -e frame.number");
    EXPECT_TRUE(faults.empty()) << faults.size() << " P2P frames malformed or with an expert warning";
}

INSTANTIATE_TEST_SUITE_P(Pairs, GoNeg, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace gonegotiation
