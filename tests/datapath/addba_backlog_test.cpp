// A management answer does not wait behind the data the device has queued: with 4,095 frames of 1,500
// bytes queued by the OS (half a second of air time at the link's rate), the access point's ADDBA
// request, sent with its first echo, is answered on the air within 50 ms, not behind the half second of
// queued data. Read back from the capture by tshark.
#include <cstdio>

#include "air/access_point.h"
#include "e2e/e2e_support.h"
#include "support/eventually.h"
#include "support/traffic_world.h"
#include "support/tshark.h"

namespace {

namespace host = kshim::host;

class AddbaBehindBacklog : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("WMMCapable", 1);
    }
};

TEST_P(AddbaBehindBacklog, TheAccessPointsAddbaRequestIsAnsweredAtOnce)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), qzl_test::kTrafficWorld));
    sim::air::AccessPoint* ap = world_->FindAccessPoint(qzl_test::kTrafficAp);
    ASSERT_NE(ap, nullptr);
    wifi_->SetTxQueueShape(4096, 8192);
    const Outcome o = ScanAndConnect("traffic");
    ASSERT_TRUE(o.completed && wifi_->Connection().state == host::ConnectionState::Connected) << o.stoppedAt;
    ASSERT_TRUE(wifi_->DataPathOpen());
    const std::string pcap = ::testing::TempDir() + "addba_backlog_" + std::to_string(GetParam()) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ap->SetEchoData(true);
    const host::MacAddress bssid = {qzl_test::kTrafficAp[0], qzl_test::kTrafficAp[1], qzl_test::kTrafficAp[2],
                                    qzl_test::kTrafficAp[3], qzl_test::kTrafficAp[4], qzl_test::kTrafficAp[5]};
    const host::MacAddress own = StationAddress();
    // The OS fills its transmit queue (4,095 packets outstanding): the device takes them off it as fast
    // as its rings let it, while the air carries them much more slowly (half a second of air time).
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < 4095; ++i) {
        frames.push_back(e2e::ToWiredHost(bssid, own, i, 1500));
    }
    ASSERT_EQ(wifi_->SendData(frames), frames.size());
    ASSERT_TRUE(qzl_test::Eventually([&] { return ap->BlockAckAgreements(true).size() == 1; }, 5000))
        << "the device never accepted the access point's agreement (" << ap->GetRecord().addbaSent << " asked, "
        << ap->GetRecord().dataFrames << " data frames received)";
    world_->StopCapture();
    // The access point's request (action code 0, from it) and the device's response (action code 1).
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r '" + pcap + "' -Y 'wlan.fixed.category_code == 3 && wlan.fixed.action_code <= 1' -T fields "
        "-e frame.time_relative -e wlan.sa -e wlan.fixed.action_code");
    double request = -1;
    double response = -1;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(3);
        const bool fromAp = f[1] == "02:a0:00:00:00:01";
        const unsigned long code = std::stoul(f[2].empty() ? "9" : f[2], nullptr, 0);
        if (fromAp && code == 0 && request < 0) {
            request = std::stod(f[0]);
        } else if (!fromAp && code == 1 && response < 0) {
            response = std::stod(f[0]);
        }
    }
    ASSERT_GE(request, 0) << "no ADDBA request of the access point on the air";
    ASSERT_GE(response, request) << "no ADDBA response of the device on the air";
    // The air is shared with the access point's echoes of the frames the device sent meanwhile; the
    // device's own backlog stays behind the answer.
    EXPECT_LT(response - request, 0.050) << "the answer waited " << (response - request) * 1000 << " ms";
    std::remove(pcap.c_str());
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, AddbaBehindBacklog, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
