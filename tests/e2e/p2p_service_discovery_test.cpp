// P2P service discovery end to end on both generations: while the Wi-Fi Direct device listens on
// channel 6, a peer of the world sends it a service query (GAS initial request) or a comeback request,
// which the driver answers itself through the P2P action machine (immediate service response,
// comeback response). tshark reads every GAS frame of the air whole: no malformed frame, no note of
// warning or error severity.
#include <string>
#include <vector>

#include "Common/mlme/mlmereq.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "e2e_support.h"
#include "support/eventually.h"
#include "support/tshark.h"
#include "support/chip_name.h"

namespace {

const sim::air::Mac kServicePeer{0x02, 0x99, 0x88, 0x77, 0x66, 0x01};

class P2pServiceDiscovery : public e2e::EndToEnd {
protected:
    // The device's Wi-Fi Direct listen channel is 6 ("WfdListenChannel").
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WfdListenChannel", 6);
    }

    // Port 2 made the Wi-Fi Direct device by the OS and listening on channel 6 (its listen-state
    // property, 8: listen).
    void Start()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), "name = \"p2p\"\n"));
        ASSERT_EQ(os_.CreateWifiDirectDevice(device_, 2), STATUS_SUCCESS);
        ASSERT_EQ(wifi_->SetOperationMode(0x8, 2), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(10000));
        MP_ADAPTER* a = Adapter();
        dev_ = a->PortList[2];
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(wifi_->P2pSetListenState(8, 2), STATUS_SUCCESS);
        own_ = sim::air::MacAt(dev_->MacAddress);
    }

    // A peer on channel 6 that sends one frame to the device 200 ms after now.
    sim::air::P2pDevice* AddPeer(uint8_t subtype, uint8_t gasAction)
    {
        sim::air::P2pDeviceConfig c;
        c.name = "peer-tv";
        c.address = kServicePeer;
        c.listenChannel = 6;
        c.serviceTransactionId = 0x2C;
        const int64_t nowMs = (kshim::host::ClockNow() - world_->Epoch()) / sim::air::kUnitsPerMs;
        sim::air::P2pActionEvent e{nowMs + 200, subtype, 0x35, own_};
        e.gasAction = gasAction;
        c.actions.push_back(e);
        std::string error;
        sim::air::P2pDevice* peer = world_->AddP2pDevice(c, &error);
        EXPECT_NE(peer, nullptr) << error;
        return peer;
    }

    PP2P_GROUP_ENTRY Entry()
    {
        const UCHAR index = P2pGroupTabSearch(Adapter(), kServicePeer.data());
        return index < 30 ? &Adapter()->P2pBlock->GroupTable[index] : nullptr;
    }
    // The air from now on, into a capture of the test's folder.
    void Capture()
    {
        pcap_ = root_ + "/gas.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
    }
    // Every GAS frame (public action 10 to 13) of the capture as tshark decodes it: its fields split
    // at the tabs (the action, the malformed mark, the severities of its expert notes).
    std::vector<std::vector<std::string>> GasFramesAsTsharkReadsThem()
    {
        world_->StopCapture();
        std::vector<std::vector<std::string>> frames;
        for (const std::string& line : qzl_test::Tshark(
                 "-r " + pcap_ +
                 " -Y 'wlan.fixed.category_code == 4 && wlan.fixed.publicact >= 10 && wlan.fixed.publicact <= 13'"
                 " -T fields -e wlan.fixed.publicact -e _ws.malformed -e _ws.expert.severity")) {
            frames.push_back(qzl_test::TsharkFields(line));
        }
        return frames;
    }
    // The frames of these actions, in this order, none malformed and none with a note of warning
    // (6291456) or error (8388608) severity.
    static void ExpectWhole(const std::vector<std::vector<std::string>>& decoded, const std::vector<unsigned>& actions)
    {
        if (!qzl_test::HaveTshark()) {
            GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
        }
        ASSERT_EQ(decoded.size(), actions.size()) << ::testing::PrintToString(decoded);
        for (size_t i = 0; i < decoded.size(); ++i) {
            const std::vector<std::string>& f = decoded[i];
            ASSERT_EQ(f.size(), 3u) << ::testing::PrintToString(f);
            EXPECT_EQ(std::stoul(f[0], nullptr, 0), actions[i]) << ::testing::PrintToString(f);
            EXPECT_EQ(f[1], "") << "malformed: " << ::testing::PrintToString(f);
            EXPECT_EQ(f[2].find("6291456"), std::string::npos) << "a warning: " << ::testing::PrintToString(f);
            EXPECT_EQ(f[2].find("8388608"), std::string::npos) << "an error: " << ::testing::PrintToString(f);
        }
    }
    PMP_PORT dev_ = nullptr;
    sim::air::Mac own_{};
    std::string pcap_;
};

TEST_P(P2pServiceDiscovery, APeersServiceQueryIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Capture());
    sim::air::P2pDevice* peer = AddPeer(0, sim::air::kGasInitialRequest);
    ASSERT_NE(peer, nullptr);
    const bool answered = qzl_test::Eventually(
        [&] {
            for (const sim::air::Bytes& f : peer->Record().gasFrames) {
                if (f.size() > 25 && f[25] == sim::air::kGasInitialResponse) {
                    return true;
                }
            }
            return false;
        },
        10000);
    E2E_REQUIRE(answered, "the peer's service query was answered", "P2pReceServDiscInitReqAction");
    ASSERT_NE(Entry(), nullptr);
    EXPECT_EQ(Entry()->State, 1);
    for (const sim::air::Bytes& f : peer->Record().gasFrames) {
        // Status, comeback delay, the advertisement protocol element, the response length, the vendor
        // info of the P2P OUI, the service update indicator and one response TLV: length 3, protocol
        // type 0, the query's service transaction id, status 0.
        ASSERT_EQ(f.size(), 52u);
        EXPECT_EQ(sim::air::MacAt(f.data() + 10), own_);
        EXPECT_EQ(f[26], 0x35);  // the query's dialog token
        EXPECT_EQ(sim::air::Bytes(f.begin() + 27, f.begin() + 37), (sim::air::Bytes{0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 15, 0}));
        EXPECT_EQ(sim::air::Bytes(f.begin() + 37, f.begin() + 49),
                  (sim::air::Bytes{0xDD, 0xDD, 11, 0, 0x50, 0x6F, 0x9A, 0x09, 1, 0, 3, 0}));
        EXPECT_EQ(f[49], 0);
        EXPECT_EQ(f[50], 0x2C);  // the query's service transaction id
        EXPECT_EQ(f[51], 0);     // success
    }
    ExpectWhole(GasFramesAsTsharkReadsThem(), {10, 11});
}

TEST_P(P2pServiceDiscovery, APeersComebackRequestIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Capture());
    sim::air::P2pDevice* peer = AddPeer(0, sim::air::kGasComebackRequest);
    ASSERT_NE(peer, nullptr);
    const bool answered = qzl_test::Eventually([&] { return !peer->Record().gasFrames.empty(); }, 10000);
    E2E_REQUIRE(answered, "the peer's comeback request was answered", "P2pReceServDiscComebackReqAction");
    const sim::air::Bytes f = peer->Record().gasFrames[0];
    // Status 0, fragment id 0 (the last fragment), comeback delay 0, the advertisement protocol
    // element and the service response.
    ASSERT_EQ(f.size(), 53u);
    EXPECT_EQ(f[24], 4);
    EXPECT_EQ(f[25], sim::air::kGasComebackResponse);
    EXPECT_EQ(f[26], 0x35);  // the request's dialog token
    EXPECT_EQ(sim::air::Bytes(f.begin() + 27, f.begin() + 38),
              (sim::air::Bytes{0, 0, 0, 0, 0, 0x6C, 0x02, 0x00, 0x00, 15, 0}));
    EXPECT_EQ(sim::air::MacAt(f.data() + 4), kServicePeer);
    EXPECT_EQ(sim::air::MacAt(f.data() + 10), own_);
    ExpectWhole(GasFramesAsTsharkReadsThem(), {12, 13});
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, P2pServiceDiscovery, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
