// The MBO WNM notification request end to end: on the control tool's request the linked station tells
// its MBO access point its non-preferred channels in a WNM notification request (category 10, action 26)
// whose dialog token grows by one with each request; a request for another BSSID sends nothing. tshark
// reads the frames off the air. Both generations.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "connect/air_steps.h"
#include "e2e/e2e_support.h"
#include "support/tshark.h"

namespace {

const char kMboWorld[] = R"(
[[ap]]
ssid = "Mbo"
bssid = "02:00:00:05:24:21"
band = "5"
channel = 36
signal = -40
mbo = true
)";

class MboNotification : public e2e::EndToEnd {
protected:
    // The control tool's MBO request with `record`.
    NTSTATUS MboRequest(const std::vector<uint8_t>& record) { return conn_test::PrivateRequest(os_, 0x0FFFC206, record); }
};

TEST_P(MboNotification, EachRequestGoesToTheAccessPointWithTheNextToken)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kMboWorld));
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Mbo"));
    const kshim::host::MacAddress bssid = wifi_->Connection().bssid;
    char dir[] = "/tmp/qzl-mbo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/mbo.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    // Channel 36 not preferred (preference 0, operating class 115, reason 1), then three notifications:
    // the access point's, another BSSID's, the access point's again.
    ASSERT_EQ(MboRequest({2, 36, 0, 115, 1, 0, 0}), STATUS_SUCCESS);
    std::vector<uint8_t> notify = {4};
    notify.insert(notify.end(), bssid.begin(), bssid.end());
    std::vector<uint8_t> other = notify;
    other[6] ^= 0x01;
    for (const std::vector<uint8_t>* record : {&notify, &other, &notify}) {
        ASSERT_EQ(MboRequest(*record), STATUS_SUCCESS);
        EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                      kshim::host::ClockNow() + 100 * 10000));
    }
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.fixed.category_code == 10 && wlan.fixed.action_code == 26\" -T fields -e wlan.da "
                       "-e wlan.fixed.dialog_token");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(lines.size(), 2u) << "one frame for each request to the access point";
    std::vector<unsigned> tokens;
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(2);
        char text[18];
        std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bssid[0], bssid[1], bssid[2], bssid[3],
                      bssid[4], bssid[5]);
        EXPECT_EQ(f[0], text);
        ASSERT_FALSE(f[1].empty()) << line;
        tokens.push_back(static_cast<unsigned>(std::stoul(f[1], nullptr, 16)));
    }
    EXPECT_EQ(tokens[1], (tokens[0] + 1) % 256) << "the token grows by one";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, MboNotification, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
