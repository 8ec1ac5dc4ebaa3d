// 20/40 BSS coexistence end to end: a station joined to a 2.4 GHz HT access point that announces 20/40
// BSS coexistence management (Extended Capabilities bit 0) runs overlapping-BSS scanning from link up;
// when the OS's next scan ends, the station tells its access point what it heard: a public action
// frame (category 4, action 0) to the access point with the 20/40 BSS Coexistence element (id 72,
// length 1, flags 0x04, "20 MHz BSS width request", since a non-HT network was heard) and a 20/40 BSS
// Intolerant Channel Report (id 73, length 2) naming that network's channel 1 under operating class 0
// (its beacons name no operating class). An access point without that capability gets no such frame. tshark reads
// the frames off the air. Both generations.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/tshark.h"

namespace {

// "Coex" is the HT network joined; "Legacy" (no HT) on channel 1 is the network that keeps it from
// 40 MHz.
std::string World(bool coexistence)
{
    return std::string("[[ap]]\nssid = \"Coex\"\nbssid = \"02:00:00:24:06:2c\"\nband = \"2.4\"\nchannel = 6\n"
                       "phy = [\"ht\"]\nsignal = -40\ncoexistence_2040 = ") +
           (coexistence ? "true" : "false") +
           "\n[[ap]]\nssid = \"Legacy\"\nbssid = \"02:00:00:24:01:2c\"\nband = \"2.4\"\nchannel = 1\nphy = []\nsignal = -60\n";
}

class CoexistenceReport : public e2e::EndToEnd {
protected:
    // Joins "Coex" of a world whose access point does or does not announce 20/40 coexistence, then
    // runs one more OS scan with the air captured: the lines tshark gives for the public action frames
    // of 20/40 BSS coexistence management on the air during that scan (destination, element ids, the
    // coexistence flags, element lengths, the report's operating class and channels in hex).
    std::vector<std::string> ReportsAfterScan(bool coexistence)
    {
        std::vector<std::string> lines;
        StartIn(GetParam(), World(coexistence));
        if (HasFatalFailure()) {
            return lines;
        }
        const Outcome o = ScanAndConnect("Coex");
        EXPECT_TRUE(o.completed) << o.stoppedAt;
        EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        if (!o.completed) {
            return lines;
        }
        char dir[] = "/tmp/qzl-coex-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return lines;
        }
        const std::string pcap = std::string(dir) + "/coex.pcap";
        std::string error;
        EXPECT_TRUE(world_->StartCapture(pcap, &error)) << error;
        EXPECT_TRUE(ScanAll());
        EXPECT_TRUE(qzl_test::Settle());
        world_->StopCapture();
        if (!qzl_test::HaveTshark()) {
            std::filesystem::remove_all(dir);
            return lines;
        }
        lines = qzl_test::Tshark("-r " + pcap +
                                 " -Y \"wlan.fixed.category_code == 4 && wlan.fixed.publicact == 0\""
                                 " -T fields -e wlan.da -e wlan.tag.number -e wlan.20_40_bc -e wlan.tag.length"
                                 " -e wlan.tag.data");
        std::filesystem::remove_all(dir);
        return lines;
    }
};

TEST_P(CoexistenceReport, TheScanOfACoexistingLinkEndsWithTheReportToItsAccessPoint)
{
    const std::vector<std::string> lines = ReportsAfterScan(true);
    if (HasFatalFailure()) {
        return;
    }
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    ASSERT_FALSE(lines.empty()) << "no 20/40 BSS coexistence frame on the air after the scan";
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(5);
        EXPECT_EQ(f[0], "02:00:00:24:06:2c") << line;
        EXPECT_EQ(f[1], "72,73") << line;
        EXPECT_EQ(f[2], "0x04") << line;
        EXPECT_EQ(f[3], "1,2") << line;
        EXPECT_EQ(f[4], "0001") << line;  // operating class 0, channel 1
    }
}

TEST_P(CoexistenceReport, AnAccessPointWithoutCoexistenceManagementGetsNoReport)
{
    const std::vector<std::string> lines = ReportsAfterScan(false);
    if (HasFatalFailure()) {
        return;
    }
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    EXPECT_TRUE(lines.empty()) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, CoexistenceReport, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
