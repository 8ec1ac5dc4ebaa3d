// Spatial streams between a station and its access point, end to end.
// The station's own notices: a change of its stream count goes to the access point as a VHT operating
// mode notification on a VHT link off 2.4 GHz (category 21, action 2, the operating mode field: the
// link's channel width in bits 0-1, streams minus one in bits 4-6) and as an SM power save frame
// otherwise, an HE link on 2.4 GHz included (category 7, action 1, power save enabled for one stream).
// tshark reads the frames.
// The access point's notices: its VHT operating mode notification (27 bytes exactly, not for 160 MHz)
// and its SM power save frame reach the firmware as new BSS information; frames of another transmitter,
// of another length or for 160 MHz change nothing. Both generations.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Common/mlme/mlmeaction.h"
#include "connect/air_steps.h"
#include "e2e/e2e_support.h"
#include "support/tshark.h"

namespace {

using sim::air::Bytes;
using sim::air::Channel;

const char kStreamsWorld[] = R"(
[[ap]]
ssid = "Wide"
bssid = "02:00:00:05:24:11"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht"]
signal = -40

[[ap]]
ssid = "Narrow"
bssid = "02:00:00:24:06:11"
band = "2.4"
channel = 6
phy = ["ht"]
signal = -40

[[ap]]
ssid = "NarrowHe"
bssid = "02:00:00:24:0b:11"
band = "2.4"
channel = 11
phy = ["ht", "he"]
signal = -40
)";

const sim::air::Mac kWide = {0x02, 0x00, 0x00, 0x05, 0x24, 0x11};
const sim::air::Mac kNarrow = {0x02, 0x00, 0x00, 0x24, 0x06, 0x11};

class StreamNotices : public e2e::EndToEnd {
protected:
    void TearDown() override
    {
        if (world_) {
            world_->Air().Leave(&sender_);
        }
        e2e::EndToEnd::TearDown();
    }

    // The firmware's BSS information commands taken so far for `bssid`.
    unsigned BssUpdates(const sim::air::Mac& bssid)
    {
        unsigned updates = 0;
        for (const sim::fw::BssRecord& b : Ram().Records().Connected()) {
            if (b.bssid == std::array<uint8_t, 6>{bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]}) {
                updates = b.updates;
            }
        }
        return updates;
    }

    // Lets the simulated time run on for `ms` with the link up.
    void RunFor(int64_t ms)
    {
        EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                      kshim::host::ClockNow() + ms * 10000));
    }

    sim::air::Mac Station() const
    {
        const kshim::host::MacAddress own = StationAddress();
        return {own[0], own[1], own[2], own[3], own[4], own[5]};
    }

    // An action frame `body` from `from` to the station on the channel of `to`.
    void FromAir(const sim::air::Mac& from, const Bytes& body, Channel on)
    {
        Bytes f = sim::air::MgmtHeader(sim::air::kFcAction, Station(), from, from, sequence_++);
        f.insert(f.end(), body.begin(), body.end());
        world_->Air().Transmit(&sender_, on, kshim::host::ClockNow(), f);
    }

    // The station changes its stream count (to one stream: selector 0; two: 1) as the dual-band
    // decision asks, on a thread of the simulation; the notices it sends are on the air meanwhile,
    // captured into `pcap`.
    void CaptureNotices(UCHAR selector, const std::string& pcap)
    {
        std::string error;
        EXPECT_TRUE(world_->StartCapture(pcap, &error)) << error;
        MP_ADAPTER* adapter = Adapter();
        kshim::host::SimThread decision([&] { ChangeConnectionNSS(adapter, adapter->PortList[0], selector, 0); });
        decision.Join();
        RunFor(100);
        world_->StopCapture();
    }

    conn_test::AirSender sender_;
    uint16_t sequence_ = 300;
};

TEST_P(StreamNotices, TheStationsChangeGoesOutAsTheLinkAllows)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kStreamsWorld));
    ASSERT_TRUE(ScanAll());
    const struct {
        const char* ssid;
        UCHAR selector;
        std::vector<std::string> fields;  // category, VHT action, operating mode, SM power control
    } rows[] = {
        // 80 MHz (width code 2), one stream (0 in bits 4-6); two streams (1 in bits 4-6).
        {"Wide", 0, {"21", "2", "02", ""}},
        {"Wide", 1, {"21", "2", "12", ""}},
        // SM power save enabled (bit 0) for one stream, disabled for two.
        {"Narrow", 0, {"7", "", "", "0x01"}},
        {"Narrow", 1, {"7", "", "", "0x00"}},
        // An HE link on 2.4 GHz (PHY mode 13) still sends the SM power save frame.
        {"NarrowHe", 0, {"7", "", "", "0x01"}},
    };
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed (scripts/test installs it)";
    }
    char dir[] = "/tmp/qzl-nss-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr) << "no temporary folder";
    const std::unique_ptr<char, void (*)(char*)> removeDir(dir, [](char* d) { std::filesystem::remove_all(d); });
    std::vector<std::string> captures;  // one a row
    std::string linked;
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.ssid << " selector " << int(row.selector));
        if (linked != row.ssid) {
            if (!linked.empty()) {
                ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
                ASSERT_TRUE(wifi_->WaitTask(20000));
            }
            ASSERT_NO_FATAL_FAILURE(ConnectToScanned(row.ssid));
            linked = row.ssid;
        }
        captures.push_back(std::string(dir) + "/nss" + std::to_string(captures.size()) + ".pcap");
        CaptureNotices(row.selector, captures.back());
    }
    // tshark's fields of the action frames to the access point, each row's capture read in one run:
    // category, VHT action, operating mode field (hex), SM power control (hex).
    const std::vector<std::vector<std::string>> lines = qzl_test::TsharkEach(
        captures, std::string(dir) + "/all.pcap",
        "wlan.fc.type_subtype == 0x000d && (wlan.fixed.category_code == 21 || wlan.fixed.category_code == 7)",
        "-e wlan.fixed.category_code -e wlan.vht.action -e wlan.vht.operation_mode_notification -e wlan.fixed.sm.powercontrol");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << rows[i].ssid << " selector " << int(rows[i].selector));
        ASSERT_FALSE(lines[i].empty()) << "no notice on the air";
        for (const std::string& line : lines[i]) {
            std::vector<std::string> n = qzl_test::TsharkFields(line);
            n.resize(4);
            EXPECT_EQ(n, rows[i].fields);
        }
    }
}

TEST_P(StreamNotices, TheAccessPointsNoticesReachTheFirmware)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kStreamsWorld));
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Wide"));
    world_->Air().Join(&sender_);
    RunFor(500);  // the first beacons may refresh the BSS information once
    const Channel thirtySix{sim::air::Band::B5G, 36};
    // The link's beacons bring the station back to the access point's two streams after a notice that
    // changed them, with BSS information of their own: the rows that change nothing come first, while the
    // link is steady, and each change is given the time of a few beacons before the next row.
    const struct {
        const char* what;
        const sim::air::Mac& from;
        Bytes body;
        bool update;
    } rows[] = {
        {"SM power save, two streams: no change", kWide, {7, 1, 0x00}, false},
        {"operating mode with an extra byte", kWide, {21, 2, 0x01, 0}, false},
        {"operating mode for 160 MHz", kWide, {21, 2, 0x03}, false},
        {"operating mode of another transmitter", kNarrow, {21, 2, 0x01}, false},
        {"operating mode, 20 MHz, one stream", kWide, {21, 2, 0x00}, true},
        {"SM power save, one stream", kWide, {7, 1, 0x01}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const unsigned before = BssUpdates(kWide);
        FromAir(row.from, row.body, thirtySix);
        RunFor(50);
        EXPECT_EQ(BssUpdates(kWide) > before, row.update);
        if (row.update) {
            RunFor(400);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, StreamNotices, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
