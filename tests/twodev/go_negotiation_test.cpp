// Wi-Fi Direct between two of our devices, over the air: each OS makes its Wi-Fi Direct device and
// gives it its advertisement (device name and primary type); one listens, the other discovers it and
// its OS learns the peer with the name and type the peer's OS gave; the two OSes negotiate the group
// owner through their send-request and send-response tasks and the intent rule decides it.
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "support/eventually.h"
#include "support/tshark.h"
#include "p2p_support.h"

namespace gonegotiation {
namespace {

using GoNeg = twodev::P2pDevices;

// The laptop's OS asks, the phone's OS answers, the laptop's OS confirms, each frame through the OS's
// send tasks and each received one as the driver indicates it; both OSes read the intents from the
// indicated frames and decide the same owner by the intent rule (the higher intent; on equal intents
// the requester's tie breaker). Two intents of 15 cannot be decided: the phone answers with status 9,
// no confirmation follows, neither owns a group, and both drivers are done with the exchange (each
// station port scans at once and finds the office). tshark reads every P2P public action frame of
// the air.
TEST_P(GoNeg, GoNegotiationEndsWithTheIntentRuleDecidingTheOwner)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth(twodev::kOfficeWorld));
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
        uint8_t status;  // of the phone's response; not 0: the negotiation fails
    };
    const Case cases[] = {{12, false, 3, true, 0}, {2, true, 9, false, 0},   {7, true, 7, true, 0},
                          {7, false, 7, false, 0}, {15, true, 15, false, 9}, {14, false, 15, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("intents " + std::to_string(c.laptopIntent) + "/" + std::to_string(c.phoneIntent) + " tie breaker " +
                     std::to_string(c.tieBreaker));
        Direct(1).SetAnswerIntent(c.phoneIntent);
        ASSERT_EQ(Direct(0).Negotiate(phone, c.laptopIntent, c.tieBreaker), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return Direct(0).Negotiation().done && Direct(1).Negotiation().done; }, 20000))
            << "laptop:\n" << twodev::StepsText(Direct(0).Steps()) << "phone:\n" << twodev::StepsText(Direct(1).Steps());
        EXPECT_EQ(Direct(0).Negotiation().status, c.status);
        EXPECT_EQ(Direct(1).Negotiation().status, c.status);
        EXPECT_EQ(Direct(0).Negotiation().weAreOwner, c.status == 0 && c.laptopOwns);
        EXPECT_EQ(Direct(1).Negotiation().weAreOwner, c.status == 0 && !c.laptopOwns);
        EXPECT_EQ(Direct(1).Negotiation().peer, laptop);
        EXPECT_EQ(Direct(0).Negotiation().peerIntent, std::optional<uint8_t>(c.phoneIntent));
        EXPECT_EQ(Direct(1).Negotiation().peerIntent, std::optional<uint8_t>(c.laptopIntent));
        EXPECT_EQ(Direct(1).Negotiation().peerTieBreaker, std::optional<bool>(c.tieBreaker));
        EXPECT_EQ(Direct(0).Negotiation().peerStatus, std::optional<uint8_t>(c.status));
        EXPECT_EQ(Direct(1).Negotiation().peerStatus, c.status == 0 ? std::optional<uint8_t>(0) : std::nullopt)
            << "a confirmation followed a refusing response";
        ASSERT_TRUE(round_.WaitUntil([&] { return nodes_[0].wifi->TaskRunning() == 0 && nodes_[1].wifi->TaskRunning() == 0; }));
        if (c.status != 0) {
            // Nothing of the refused negotiation stays behind: each device scans at once.
            ASSERT_NO_FATAL_FAILURE(ScanOffice(0));
            ASSERT_NO_FATAL_FAILURE(ScanOffice(1));
        }
    }

    // The air: each negotiation's request, response and confirmation, with the tokens the OSes chose,
    // decoded by tshark without a malformed frame or an expert warning.
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // One pass of tshark (a run costs more than a second of start-up): the fields' first occurrences,
    // and every expert note's severity (0x00600000 warning and above are faults).
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wifi_p2p.public_action.subtype\" -T fields -e wlan.sa"
        " -e wifi_p2p.public_action.subtype -e wifi_p2p.public_action.dialog_token -e wifi_p2p.go_intent"
        " -e frame.number -e _ws.malformed -e _ws.expert.severity -e wifi_p2p.status");
    std::vector<std::string> seen;
    std::vector<std::string> faults;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(8);
        for (size_t i = 0; i < 4; ++i) {
            f[i] = f[i].substr(0, f[i].find(','));
        }
        seen.push_back((f[0] == sim::air::MacText(laptop) ? "laptop " : "phone ") + f[1] + " " + f[2] + " " + f[3] +
                       (f[1] == "1" ? " status " + f[7] : ""));
        if (!f[5].empty() || twodev::WorstSeverity(f[6]) >= 0x00600000) {
            faults.push_back(f[4]);
        }
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string token = std::to_string(i + 1);
        expected.push_back("laptop 0 " + token + " " + std::to_string(cases[i].laptopIntent));
        expected.push_back("phone 1 " + token + " " + std::to_string(cases[i].phoneIntent) + " status " +
                           std::to_string(cases[i].status));
        if (cases[i].status == 0) {
            expected.push_back("laptop 2 " + token + " ");
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(faults.empty()) << faults.size() << " P2P frames malformed or with an expert warning";
}

INSTANTIATE_TEST_SUITE_P(Pairs, GoNeg, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace gonegotiation
