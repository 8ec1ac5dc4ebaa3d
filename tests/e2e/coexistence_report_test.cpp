// 20/40 BSS coexistence end to end: a station joined to a 2.4 GHz HT access point that announces 20/40
// BSS coexistence management (Extended Capabilities bit 0) runs overlapping-BSS scanning from link up;
// when the OS's next scan ends, the station tells its access point what it heard: a public action
// frame (category 4, action 0) to the access point with the 20/40 BSS Coexistence element (id 72,
// length 1, flags 0x04, "20 MHz BSS width request", since a non-HT network was heard) and a 20/40 BSS
// Intolerant Channel Report (id 73, length 2) naming that network's channel 1 under operating class 0
// (its beacons name no operating class). An access point without that capability gets no such frame.
// With no scan of the OS at all, the station scans by itself once each trigger scan interval the access
// point's Overlapping BSS Scan Parameters give (10 s here) and sends the same report after that scan;
// the OS is told of no scan. An HT network that announces 40 MHz intolerance (HT capability bit 14) is
// reason enough for the same width request, with no channel report. tshark reads the frames off the
// air. Both generations.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/tshark.h"

namespace {

// "Coex" is the HT network joined; "Legacy" (no HT) on channel 1 is the network that keeps it from
// 40 MHz. `obssIntervalS` not 0: "Coex" asks for an overlapping-BSS scan every that many seconds.
std::string World(bool coexistence, unsigned obssIntervalS = 0)
{
    std::string coex = "[[ap]]\nssid = \"Coex\"\nbssid = \"02:00:00:24:06:2c\"\nband = \"2.4\"\nchannel = 6\n"
                       "phy = [\"ht\"]\nsignal = -40\ncoexistence_2040 = ";
    coex += coexistence ? "true\n" : "false\n";
    if (obssIntervalS != 0) {
        coex += "obss_scan_interval = " + std::to_string(obssIntervalS) + "\n";
    }
    return coex + "[[ap]]\nssid = \"Legacy\"\nbssid = \"02:00:00:24:01:2c\"\nband = \"2.4\"\nchannel = 1\nphy = []\nsignal = -60\n";
}

// "Coex" beside an HT network on channel 11 that announces 40 MHz intolerance, and no legacy network.
const char kIntolerantWorld[] = R"(
[[ap]]
ssid = "Coex"
bssid = "02:00:00:24:06:2c"
band = "2.4"
channel = 6
phy = ["ht"]
signal = -40
coexistence_2040 = true

[[ap]]
ssid = "Intolerant"
bssid = "02:00:00:24:0b:2c"
band = "2.4"
channel = 11
phy = ["ht"]
signal = -60
forty_mhz_intolerant = true
)";

const sim::air::Mac kCoexBssid = {0x02, 0x00, 0x00, 0x24, 0x06, 0x2c};

// The reports a test expects, as tshark gives their fields: at least one, each the same.
void ExpectReports(const std::vector<std::string>& lines)
{
    ASSERT_FALSE(lines.empty()) << "no 20/40 BSS coexistence frame on the air";
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(6);
        EXPECT_EQ(f[0], "02:00:00:24:06:2c") << line;
        EXPECT_EQ(f[1], "72,73") << line;
        EXPECT_EQ(f[2], "0x04") << line;
        EXPECT_EQ(f[3], "1,2") << line;
        EXPECT_EQ(f[4], "0001") << line;  // operating class 0, channel 1
    }
}

class CoexistenceReport : public e2e::EndToEnd {
protected:
    // The scan-complete indications the OS received so far.
    static size_t ScanCompletions()
    {
        size_t n = 0;
        for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
            n += i.code == 0x003C ? 1 : 0;
        }
        return n;
    }

    // Joins "Coex" of a world whose access point does or does not announce 20/40 coexistence, then
    // runs one more OS scan with the air captured: the reports on the air during that scan (Reports).
    std::vector<std::string> ReportsAfterScan(bool coexistence)
    {
        return Reports(World(coexistence), [&] { EXPECT_TRUE(ScanAll()); });
    }

    // Joins "Coex" of `world`, then runs `during` with the air captured: the lines tshark gives for the
    // 20/40 BSS coexistence management frames on the air meanwhile (destination, element ids, the
    // coexistence flags, element lengths, the report's operating class and channels in hex, the seconds
    // since the capture's first frame).
    std::vector<std::string> Reports(const std::string& world, const std::function<void()>& during)
    {
        std::vector<std::string> lines;
        StartIn(GetParam(), world);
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
        during();
        EXPECT_TRUE(qzl_test::Settle());
        world_->StopCapture();
        if (!qzl_test::HaveTshark()) {
            std::filesystem::remove_all(dir);
            return lines;
        }
        lines = qzl_test::Tshark("-r " + pcap +
                                 " -Y \"wlan.fixed.category_code == 4 && wlan.fixed.publicact == 0\""
                                 " -T fields -e wlan.da -e wlan.tag.number -e wlan.20_40_bc -e wlan.tag.length"
                                 " -e wlan.tag.data -e frame.time_relative");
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
    ExpectReports(lines);
}

TEST_P(CoexistenceReport, TheStationScansEachTriggerIntervalAndReportsWithoutTheOs)
{
    size_t probesBefore = 0;
    size_t scanCompletionsBefore = 0;
    const std::vector<std::string> lines = Reports(World(true, 10), [&] {
        probesBefore = Ram().Scan().Record().transmitted.size();
        scanCompletionsBefore = ScanCompletions();
        // The access point hears an action frame (frame control 0x00D0) from the station.
        EXPECT_TRUE(qzl_test::Eventually(
            [&] {
                const std::vector<uint16_t> fcs = world_->FindAccessPoint(kCoexBssid)->GetRecord().otherFrameControls;
                return std::find(fcs.begin(), fcs.end(), uint16_t{0x00D0}) != fcs.end();
            },
            30000))
            << "no action frame reached the access point";
    });
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_GT(Ram().Scan().Record().transmitted.size(), probesBefore) << "the station scanned";
    EXPECT_EQ(ScanCompletions(), scanCompletionsBefore) << "the OS is told of no scan it did not ask for";
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    ExpectReports(lines);
    // The access point's interval, not the 900 s the station assumes without one: the first report
    // comes within two intervals of the capture's start (the first scan waits 10 s after the last).
    if (!lines.empty()) {
        std::vector<std::string> f = qzl_test::TsharkFields(lines.front());
        f.resize(6);
        EXPECT_LT(std::stod("0" + f[5]), 20.0) << lines.front();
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

TEST_P(CoexistenceReport, AFortyMhzIntolerantNetworkAsksForATwentyMhzWidth)
{
    const std::vector<std::string> lines = Reports(kIntolerantWorld, [&] { EXPECT_TRUE(ScanAll()); });
    if (HasFatalFailure()) {
        return;
    }
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    ASSERT_FALSE(lines.empty()) << "no 20/40 BSS coexistence frame on the air";
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(6);
        EXPECT_EQ(f[0], "02:00:00:24:06:2c") << line;
        EXPECT_EQ(f[1], "72") << line;  // no channel report: no legacy network was heard
        EXPECT_EQ(f[2], "0x04") << line;
        EXPECT_EQ(f[3], "1") << line;
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, CoexistenceReport, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
