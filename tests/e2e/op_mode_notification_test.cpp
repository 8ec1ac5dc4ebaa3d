// A VHT access point whose beacons carry an Operating Mode Notification (80 MHz, one receive stream):
// the connected station takes the announcements to its firmware as new BSS information; beacons of an
// access point that announces none leave the firmware's BSS information as the link left it. Both
// generations.
#include <array>
#include <string>

#include "e2e_support.h"

namespace {

const char kAnnouncingWorld[] = R"(
[[ap]]
ssid = "Quiet"
bssid = "02:00:00:05:95:2a"
band = "5"
channel = 149
width = 80
phy = ["ht", "vht"]
signal = -40

[[ap]]
ssid = "OneStream"
bssid = "02:00:00:05:24:2a"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht"]
signal = -40
op_mode_notification = 0x02
)";

constexpr int64_t kSettleMs = 500;
constexpr int64_t kHoldMs = 1000;  // ten beacon intervals

class OpModeNotification : public e2e::EndToEnd {
protected:
    // The firmware's BSS information and radio-link commands taken so far for this BSSID.
    unsigned BssUpdates(const kshim::host::MacAddress& bssid)
    {
        unsigned updates = 0;
        for (const sim::fw::BssRecord& b : Ram().Records().Connected()) {
            if (b.bssid == std::array<uint8_t, 6>{bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]}) {
                updates = b.updates;
            }
        }
        return updates;
    }
};

TEST_P(OpModeNotification, AnnouncingBeaconsReachTheFirmwareAsBssInformation)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kAnnouncingWorld));
    ASSERT_TRUE(ScanAll());
    const struct {
        const char* ssid;
        bool announces;
    } rows[] = {{"Quiet", false}, {"OneStream", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ssid);
        ASSERT_NO_FATAL_FAILURE(ConnectToScanned(row.ssid));
        const kshim::host::MacAddress bssid = wifi_->Connection().bssid;
        ASSERT_GT(BssUpdates(bssid), 0u) << "the link gave the firmware its BSS information";
        // The first beacons after the link may refresh the radio-link parameters once: counted from
        // half a second on.
        EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                      kshim::host::ClockNow() + kSettleMs * 10000));
        const unsigned before = BssUpdates(bssid);
        EXPECT_FALSE(wifi_->WaitState(kshim::host::ConnectionState::Disconnected, 20000,
                                      kshim::host::ClockNow() + kHoldMs * 10000));
        const unsigned after = BssUpdates(bssid);
        if (row.announces) {
            EXPECT_GE(after - before, 5u) << "one update for each announcing beacon";
        } else {
            EXPECT_EQ(after, before);
        }
        ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, OpModeNotification, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
