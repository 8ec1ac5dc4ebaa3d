// The Wi-Fi Direct device end to end on both generations: the OS makes port 2 the Wi-Fi Direct device,
// which listens on its social channel; a Wi-Fi Direct peer of the world searching there gets the P2P
// probe response on the air, and the peer's GO negotiation request for the device reaches the OS as an
// incoming action frame.
#include <cstdio>
#include <sstream>

#include "Common/mlme/mlmereq.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/memory.h"
#include "e2e_support.h"
#include "support/eventually.h"
#include "support/tshark.h"
#include "wdi_indications/wdiind_support.h"
#include "support/chip_name.h"

namespace {

const sim::air::Mac kPeer{0x02, 0x99, 0x88, 0x77, 0x66, 0x01};

class P2pListen : public e2e::EndToEnd {
protected:
    // The device's Wi-Fi Direct listen channel is 6 ("WfdListenChannel").
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WfdListenChannel", 6);
    }

    // The device started in an empty world with its Wi-Fi Direct device port (port 2) listening on
    // channel 6: the OS's operation-mode change makes port 2 the device, its listen-state property
    // (8: listen) sends it to its listen channel.
    void StartListening()
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), "name = \"p2p\"\n"));
        ASSERT_EQ(os_.CreateWifiDirectDevice(device_, 2), STATUS_SUCCESS);
        // The OS makes port 2 the Wi-Fi Direct device (WDI operation mode 0x8).
        ASSERT_EQ(wifi_->SetOperationMode(0x8, 2), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(10000));
        MP_ADAPTER* a = Adapter();
        dev_ = a->PortList[2];
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(dev_->PortType, WFD_DEVICE);
        ASSERT_EQ(a->P2pBlock->DevicePort, dev_);
        ASSERT_EQ(wifi_->P2pSetListenState(8, 2), STATUS_SUCCESS);
        own_ = sim::air::MacAt(dev_->MacAddress);
    }

    // A peer on channel 6: searching from 100 ms every 100 ms, or sending one GO negotiation request
    // (token 9) to the device at 200 ms after now.
    sim::air::P2pDevice* AddPeer(bool search, bool negotiate)
    {
        sim::air::P2pDeviceConfig c;
        c.name = "peer-tv";
        c.address = kPeer;
        c.listenChannel = 6;
        const int64_t nowMs = (kshim::host::ClockNow() - world_->Epoch()) / sim::air::kUnitsPerMs;
        if (search) {
            c.searchIntervalMs = 100;
            c.searchStartMs = static_cast<uint32_t>(nowMs + 100);
        }
        if (negotiate) {
            c.actions.push_back({nowMs + 200, sim::air::kP2pSubtypeGoNegReq, 9, own_});
        }
        std::string error;
        sim::air::P2pDevice* peer = world_->AddP2pDevice(c, &error);
        EXPECT_NE(peer, nullptr) << error;
        return peer;
    }

    PMP_PORT dev_ = nullptr;
    sim::air::Mac own_{};
};

TEST_P(P2pListen, ASearchingPeerGetsTheP2pProbeResponse)
{
    ASSERT_NO_FATAL_FAILURE(StartListening());
    sim::air::P2pDevice* peer = AddPeer(true, false);
    ASSERT_NE(peer, nullptr);
    const bool answered =
        qzl_test::Eventually([&] { return !peer->Record().probeResponsesHeard.empty(); }, 10000);
    E2E_REQUIRE(answered, "the device answered the peer's probe request", "PeerP2pProbeReq");
    const sim::air::Bytes f = peer->Record().probeResponsesHeard[0];
    ASSERT_GE(f.size(), 36u);
    EXPECT_EQ(sim::air::MacAt(f.data() + 10), own_);
    EXPECT_EQ(f[34] & 0x01, 0);  // a device, not a group owner: ESS clear
    auto ssid = sim::air::FindElement(f.data() + 36, f.size() - 36, 0);
    ASSERT_TRUE(ssid);
    EXPECT_EQ(std::string(ssid->body, ssid->body + ssid->length), "DIRECT-");
    auto ds = sim::air::FindElement(f.data() + 36, f.size() - 36, 3);
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->body[0], 6);
}

// Listening gives the firmware the listen filter 0xC000000C (with the bits the firmware always gets);
// when the OS ends the listen state (0) the filter the device port had before goes back to the firmware.
TEST_P(P2pListen, TheEndOfListeningGivesTheFirmwareTheDevicesFilterBack)
{
    ASSERT_NO_FATAL_FAILURE(StartListening());
    auto listening = [](uint32_t f) { return (f & 0xC000000Cu) == 0xC000000Cu; };
    ASSERT_TRUE(qzl_test::Eventually([&] {
        const std::vector<uint32_t> f = Ram().Filters().PacketFilters();
        return !f.empty() && listening(f.back());
    })) << "no listen filter: " << ::testing::PrintToString(Ram().Filters().PacketFilters());
    const std::vector<uint32_t> before = Ram().Filters().PacketFilters();
    ASSERT_GE(before.size(), 2u) << "the device port's own filter never reached the firmware";
    const uint32_t own = before[before.size() - 2];
    ASSERT_FALSE(listening(own));
    ASSERT_EQ(wifi_->P2pSetListenState(0, 2), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return Ram().Filters().PacketFilters().size() > before.size(); }))
        << "the end of listening sent no filter";
    EXPECT_EQ(Ram().Filters().PacketFilters().back(), own)
        << ::testing::PrintToString(Ram().Filters().PacketFilters());
}

TEST_P(P2pListen, APeersGoNegotiationRequestReachesTheOs)
{
    ASSERT_NO_FATAL_FAILURE(StartListening());
    kshim::host::WifiClearIndications();
    ASSERT_NE(AddPeer(false, true), nullptr);
    const bool indicated = qzl_test::Eventually(
        [&] {
            for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
                if (i.code == 0x0036) {
                    return true;
                }
            }
            return false;
        },
        10000);
    E2E_REQUIRE(indicated, "the peer's GO negotiation request reached the OS", "P2pMsEnable");
    // WDI action frame type 1 (GO negotiation request) from the peer with its dialog token.
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        if (i.code != 0x0036) {
            continue;
        }
        const std::vector<uint8_t> info = wdiind_test::Tlv(i, 0x0121);
        ASSERT_EQ(info.size(), 12u);
        EXPECT_EQ(info[0], 1);
        EXPECT_EQ(sim::air::MacAt(info.data() + 4), kPeer);
        EXPECT_EQ(info[10], 9);
        EXPECT_FALSE(wdiind_test::Tlv(i, 0x011A).empty());
    }
}

// The OS's GO negotiation request (its send task) goes on the air through the public-action-frame
// machine; the peer answers with the same dialog token, and its response reaches
// the OS as an incoming action frame of WDI type 2.
TEST_P(P2pListen, TheDevicesGoNegotiationRequestIsAnsweredAndTheAnswerReachesTheOs)
{
    ASSERT_NO_FATAL_FAILURE(StartListening());
    sim::air::P2pDeviceConfig c;
    c.name = "peer-tv";
    c.address = kPeer;
    c.answerRequests = true;
    std::string error;
    sim::air::P2pDevice* peer = world_->AddP2pDevice(c, &error);
    ASSERT_NE(peer, nullptr) << error;
    kshim::host::WifiClearIndications();
    // The OS's send task: a GO negotiation request to the peer with dialog token 0x31. The dwell after
    // the acknowledgement keeps the device on the channel for the answer; the clock runs with the
    // host's time, so it leaves room for a loaded machine's delays.
    WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
    p.Frame.FrameType = WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST;
    std::memcpy(p.Frame.PeerDeviceAddress, kPeer.data(), 6);
    p.Frame.DialogToken = 0x31;
    p.Frame.SendTimeout = 2000;
    p.Frame.DwellTime = 1000;
    p.Presence = WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST;
    p.GoNegotiation.GoIntent = 7;
    p.GoNegotiation.TieBreaker = 1;
    p.GoNegotiation.GroupCapability = 0x0A;
    ASSERT_EQ(wifi_->P2pSendActionFrame(p, false, 2), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return peer->Record().actionFrames == 1; }, 10000));
    const sim::air::Bytes heard = peer->Record().received[0];
    ASSERT_GE(heard.size(), 32u);
    EXPECT_EQ(sim::air::MacAt(heard.data() + 4), kPeer);
    EXPECT_EQ(sim::air::MacAt(heard.data() + 10), own_);
    // A public action frame, Wi-Fi Direct, GO negotiation request (subtype 0) with the OS's token.
    EXPECT_EQ(sim::air::Bytes(heard.begin() + 24, heard.begin() + 32), (sim::air::Bytes{4, 9, 0x50, 0x6F, 0x9A, 0x09, 0, 0x31}));
    const bool indicated = qzl_test::Eventually(
        [&] {
            for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
                if (i.code == 0x0036) {
                    return true;
                }
            }
            return false;
        },
        10000);
    ASSERT_TRUE(indicated) << "the peer's GO negotiation response reached the OS";
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        if (i.code == 0x0036) {
            const std::vector<uint8_t> info = wdiind_test::Tlv(i, 0x0121);
            ASSERT_EQ(info.size(), 12u);
            EXPECT_EQ(info[0], 2);
            EXPECT_EQ(info[10], 0x31);
        }
    }
    // The response completed the send: nothing waits any more.
    EXPECT_TRUE(qzl_test::Eventually([&] { return dev_->P2pActPendingSignal == 9; }, 5000));
}

// The device's probe response as the air carried it, read by tshark: a probe response on 2437 MHz with
// SSID "DIRECT-", the P2P element, and neither a malformed part nor an expert note of warning severity.
TEST_P(P2pListen, TsharkReadsTheP2pProbeResponseOnTheAir)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    ASSERT_NO_FATAL_FAILURE(StartListening());
    // One file per chip: the instances of this test may run side by side.
    const std::string pcap = ::testing::TempDir() + "p2p_listen_" + std::to_string(GetParam()) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    sim::air::P2pDevice* peer = AddPeer(true, false);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(qzl_test::Eventually([&] { return !peer->Record().probeResponsesHeard.empty(); }, 10000));
    ASSERT_TRUE(qzl_test::Settle());
    world_->StopCapture();
    const std::string ours = sim::air::MacText(own_);
    const auto lines = qzl_test::Tshark("-r " + pcap + " -Y \"wlan.sa==" + ours +
                                        " && wlan.fc.type_subtype==5\" -T fields -E occurrence=a -E aggregator=,"
                                        " -e radiotap.channel.freq -e wlan.ssid -e wifi_p2p.type -e _ws.malformed"
                                        " -e _ws.expert.severity");
    std::remove(pcap.c_str());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_EQ(f.size(), 5u) << line;
        EXPECT_EQ(f[0], "2437");
        EXPECT_EQ(f[1], "4449524543542d");  // "DIRECT-"
        EXPECT_FALSE(f[2].empty()) << "no P2P element";
        EXPECT_EQ(f[3], "") << "malformed";
        std::stringstream severities(f[4]);
        for (std::string one; std::getline(severities, one, ',');) {
            EXPECT_LT(std::stoul(one, nullptr, 0), 0x800000u) << "expert note of severity " << one;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, P2pListen, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
