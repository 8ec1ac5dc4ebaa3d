// The link speed the OS is told once the firmware reports the link's quality: each report that
// changes the quality or the speed reaches the OS as a link-state indication. A strong link (quality
// above 75) is told at the maximum speed of the port's PHY mode and the link's width (HE-MCS 11 or
// EHT-MCS 13 on two streams with the 0.8 us guard interval), which is the rate the air runs; a weak
// one at the firmware's reported link rate. A 320 MHz link is told at its own width.
#include <array>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fw/link_events.h"
#include "support/eventually.h"

namespace {

const char kSpeedWorld[] = R"(
[[ap]]
ssid = "Wide80"
bssid = "02:00:00:05:95:2a"
band = "5"
channel = 149
width = 80
phy = ["ht", "vht", "he"]
signal = -40

[[ap]]
ssid = "Narrow24"
bssid = "02:00:00:24:06:2a"
band = "2.4"
channel = 6
width = 20
phy = ["ht", "he"]
signal = -40

[[ap]]
ssid = "Widest6"
bssid = "02:00:00:06:25:2a"
band = "6"
channel = 37
width = 320
phy = ["he", "eht"]
signal = -40
)";

struct SpeedRow {
    const char* ssid;
    uint32_t linkUpKbps;  // the rate of the transmit word the link up chose (HE-MCS 11)
    uint32_t maxKbps;     // the maximum link speed of the port's PHY mode and the link's width
};

// Two streams, in 100 kbit/s: HE-MCS 11 (1024-QAM 5/6) with 0.8 us at 20, 80 and 160 MHz 286.8, 1201.0
// and 2402.0 Mb/s, and at 320 MHz (the EHT table) with 1.6 us 4537.0 (the transmit word's short guard
// interval is given for 20 to 160 MHz only); EHT-MCS 13 (4096-QAM 5/6) with 0.8 us at 320 MHz 5764.7
// Mb/s, the rate the air runs.
std::vector<SpeedRow> RowsOf(uint16_t chip)
{
    if (HalIsThirdGeneration(chip)) {
        // The third generation joins the HE access points in PHY mode 13 (802.11ax) and the EHT one in
        // 14 (802.11be), on its whole 320 MHz.
        return {{"Wide80", 1201000, 1201000}, {"Narrow24", 286800, 286800}, {"Widest6", 4537000, 5764700}};
    }
    // The second generation runs PHY mode 13 and joins the 320 MHz access point at 160 MHz.
    return {{"Wide80", 1201000, 1201000}, {"Narrow24", 286800, 286800}, {"Widest6", 2402000, 2402000}};
}

class LinkSpeedTold : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        if (!HalIsThirdGeneration(deviceId)) {
            Ram().Settings().capabilities.sixGhz = 1;
        }
    }

    // The firmware's link-quality report for the station's BSS (index 0).
    void Report(int8_t rssi, uint16_t rate500k)
    {
        std::array<sim::fw::LinkQualityRecord, 4> records{};
        records[0] = {rssi, rate500k, true};
        Ram().Raise(sim::fw::LinkQualityEvent(sim::chip::ModelForDeviceId(GetParam()).generation, records));
    }

    // Waits for a link state other than `before` records; its transmit speed.
    uint32_t NextTxKbps(size_t before)
    {
        EXPECT_TRUE(qzl_test::Eventually([&] {
            wifi_->Poll();
            return wifi_->LinkStates().size() > before;
        }));
        return wifi_->LinkStates().empty() ? 0 : wifi_->LinkStates().back().txKbps;
    }
};

TEST_P(LinkSpeedTold, LinkQualityReportsTellTheOsTheSpeedOfTheLink)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kSpeedWorld));
    ASSERT_TRUE(ScanAll());
    for (const SpeedRow& row : RowsOf(GetParam())) {
        SCOPED_TRACE(row.ssid);
        ASSERT_NO_FATAL_FAILURE(ConnectToScanned(row.ssid));
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_TRUE(wifi_->Connection().link.has_value());
        EXPECT_EQ(wifi_->Connection().link->txKbps, row.linkUpKbps) << "at link up";
        // Weak (-80 dBm: quality 45): the firmware's link rate, 2401 x 500 kbit/s.
        size_t before = wifi_->LinkStates().size();
        Report(-80, 2401);
        EXPECT_EQ(NextTxKbps(before), 1200500u);
        EXPECT_EQ(wifi_->LinkStates().back().quality, 45);
        // Strong (-40 dBm: quality 94): the maximum link speed.
        before = wifi_->LinkStates().size();
        Report(-40, 2401);
        EXPECT_EQ(NextTxKbps(before), row.maxKbps);
        EXPECT_EQ(wifi_->LinkStates().back().quality, 94);
        ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, LinkSpeedTold, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace

namespace {

// "LinkSpeedStatus" 1: a station linked without HT or HE is told the legacy speed of its highest usable
// rate, 54 Mb/s when the rates the access point and the port share reach the OFDM rates (11 Mb/s when
// they end with the CCK rates).
const char kLegacyWorld[] = R"(
[[ap]]
ssid = "Legacy24"
bssid = "02:00:00:24:01:2b"
band = "2.4"
channel = 1
phy = []
signal = -40
)";

class LegacyLinkSpeed : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        (void)deviceId;
        SetConfig("LinkSpeedStatus", 1);
    }
};

TEST_P(LegacyLinkSpeed, ALegacyLinkIsToldTheSpeedOfItsHighestRate)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kLegacyWorld));
    ASSERT_EQ(Adapter()->RegistryBlock.LinkSpeedStatus, 1);
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Legacy24"));
    ASSERT_TRUE(wifi_->Connection().link.has_value());
    EXPECT_EQ(wifi_->Connection().link->txKbps, 54000u);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, LegacyLinkSpeed, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
