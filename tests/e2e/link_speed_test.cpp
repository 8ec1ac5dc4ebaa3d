// The link as the OS learns of it, on both generations: a person connects in turn to access points of
// each PHY and width, and each time the link speed the OS is told at link up is the rate of the link
// the access point agreed with the station (its PHY, width, two streams, the highest MCS both sides
// support, the shortest guard interval), read from the rate table of that PHY.
#include <array>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "air/air_time.h"
#include "e2e_support.h"

namespace {

using sim::air::LinkPhy;

// Open access points of every PHY of the 2.4 and 5 GHz bands, in the United States (the
// configuration's country), where 802.11be is allowed on channels 36 to 48 up to 80 MHz and on 149 and
// above, but not on channels 100 to 144: there an EHT access point is joined as an HE one.
const char kRatesWorld[] = R"(
[[ap]]
ssid = "Ht20"
bssid = "02:00:00:24:01:0a"
band = "2.4"
channel = 1
phy = ["ht"]
signal = -40

[[ap]]
ssid = "He40"
bssid = "02:00:00:24:06:0a"
band = "2.4"
channel = 6
width = 40
phy = ["ht", "he"]
signal = -40

[[ap]]
ssid = "Vht80"
bssid = "02:00:00:05:24:0a"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht"]
signal = -40

[[ap]]
ssid = "He80"
bssid = "02:00:00:05:95:0a"
band = "5"
channel = 149
width = 80
phy = ["ht", "vht", "he"]
signal = -40

[[ap]]
ssid = "Eht80"
bssid = "02:00:00:05:95:0b"
band = "5"
channel = 157
width = 80
phy = ["ht", "vht", "he", "eht"]
signal = -40

[[ap]]
ssid = "Eht160"
bssid = "02:00:00:05:64:0a"
band = "5"
channel = 100
width = 160
phy = ["ht", "vht", "he", "eht"]
signal = -40

[[ap]]
ssid = "He160"
bssid = "02:00:00:05:24:0b"
band = "5"
channel = 36
width = 160
phy = ["ht", "vht", "he"]
signal = -40
)";

struct Case {
    const char* ssid;
    LinkPhy phy;        // of the link the access point agreed
    unsigned widthMhz;
    uint32_t kbps;      // the table's rate for that link
    uint64_t airKbps;   // the rate the link's data frames take on the air, both ways
};

// The rates, from the tables of 802.11 data rates the link speed is read from: HT and VHT in units of
// 500 kbit/s, HE and EHT in units of 100 kbit/s, each the standard's rate rounded to the unit.
//   HT-MCS 15 (two streams, 64-QAM 5/6), 20 MHz, 400 ns guard interval: 144.4 Mb/s, 144.5 in 500 kbit/s
//   VHT-MCS 9 (256-QAM 5/6), two streams, 80 MHz, 400 ns: 866.7 Mb/s, 866.5 in 500 kbit/s
//   HE-MCS 11 (1024-QAM 5/6), two streams, 0.8 us: 40 MHz 573.5, 80 MHz 1201.0, 160 MHz 2402.0 Mb/s
//   EHT-MCS 11, two streams, 80 MHz, 0.8 us: 1201.0 Mb/s (the EHT table's rate of the link's MCS)
constexpr uint32_t kHt15At20 = 144500;
constexpr uint32_t kVht9At80 = 866500;
constexpr uint32_t kHe11At40 = 573500;
constexpr uint32_t kHe11At80 = 1201000;
constexpr uint32_t kHe11At160 = 2402000;
constexpr uint32_t kEht11At80 = 1201000;

// On the air (the data symbols' rate, rounded down): HT-MCS 15 at 20 MHz with the 400 ns guard
// interval 144.444 Mb/s, HE-MCS 11 on two streams at 40, 80 and 160 MHz 573.529, 1200.882 and 2401.911
// Mb/s, VHT-MCS 9 on two streams at 80 MHz, 400 ns, 866.666 Mb/s; EHT-MCS 13 (4096-QAM 5/6, which both
// sides announce) on two streams at 80 MHz 1441.176 Mb/s.
constexpr uint64_t kAirHt15At20 = 144444;
constexpr uint64_t kAirHe11At40 = 573529;
constexpr uint64_t kAirVht9At80 = 866666;
constexpr uint64_t kAirHe11At80 = 1200882;
constexpr uint64_t kAirHe11At160 = 2401911;
constexpr uint64_t kAirEht13At80 = 1441176;
constexpr uint16_t kUniBssTagEht = 0x1E;  // the unified BSS information's EHT tag

std::vector<Case> CasesOf(uint16_t chip)
{
    // The third generation offers EHT; the second does not and links HE with an EHT access point.
    const bool third = HalIsThirdGeneration(chip);
    return {
        {"Ht20", LinkPhy::Ht, 20, kHt15At20, kAirHt15At20},
        {"He40", LinkPhy::He, 40, kHe11At40, kAirHe11At40},
        {"Vht80", LinkPhy::Vht, 80, kVht9At80, kAirVht9At80},
        {"He80", LinkPhy::He, 80, kHe11At80, kAirHe11At80},
        {"Eht80", third ? LinkPhy::Eht : LinkPhy::He, 80, third ? kEht11At80 : kHe11At80, third ? kAirEht13At80 : kAirHe11At80},
        {"Eht160", LinkPhy::He, 160, kHe11At160, kAirHe11At160},
        {"He160", LinkPhy::He, 160, kHe11At160, kAirHe11At160},
    };
}

class LinkSpeed : public e2e::EndToEnd {
protected:
    // The second generation reports the 6 GHz band too, as the chips of its table are 6 GHz chips: the
    // HE rates then serve its HE links as they serve the third generation's.
    void BeforeStart(uint16_t deviceId) override
    {
        if (!HalIsThirdGeneration(deviceId)) {
            Ram().Settings().capabilities.sixGhz = 1;
        }
    }
};

TEST_P(LinkSpeed, EachLinkIsToldAtTheRateOfItsPhyWidthAndMcs)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kRatesWorld));
    ASSERT_TRUE(ScanAll());
    for (const Case& c : CasesOf(GetParam())) {
        SCOPED_TRACE(c.ssid);
        ASSERT_NO_FATAL_FAILURE(ConnectToScanned(c.ssid));
        const kshim::host::MacAddress bssid = wifi_->Connection().bssid;
        const sim::air::AccessPoint* ap = world_->FindAccessPoint(sim::air::MacAt(bssid.data()));
        ASSERT_NE(ap, nullptr);
        const std::vector<sim::air::StationInfo> stations = ap->Stations();
        ASSERT_EQ(stations.size(), 1u);
        EXPECT_EQ(sim::air::LinkPhyName(stations[0].link.phy), std::string(sim::air::LinkPhyName(c.phy)));
        EXPECT_EQ(stations[0].link.widthMhz, c.widthMhz);
        const std::optional<sim::air::TxRate> air = world_->Air().LinkRate(ap->Bssid(), stations[0].address);
        ASSERT_TRUE(air.has_value()) << "the access point registered the link's rate";
        EXPECT_EQ(sim::air::RateKbps(*air), c.airKbps);
        ASSERT_TRUE(wifi_->Connection().link.has_value());
        EXPECT_EQ(wifi_->Connection().link->txKbps, c.kbps);
        // The chip is told of the link in its BSS information: the EHT tag of an EHT link carries the
        // access point's EHT operation (operation information present, 80 MHz, centre channel 155); a
        // link the country keeps from EHT (channel 100 in the United States) has none, though the link
        // before it had one.
        if (HalIsThirdGeneration(GetParam())) {
            const sim::fw::BssRecord* bss = nullptr;
            const std::vector<sim::fw::BssRecord> connected = Ram().Records().Connected();
            for (const sim::fw::BssRecord& b : connected) {
                if (b.bssid == std::array<uint8_t, 6>{bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]}) {
                    bss = &b;
                }
            }
            ASSERT_NE(bss, nullptr);
            const auto eht = bss->tags.find(kUniBssTagEht);
            ASSERT_EQ(eht != bss->tags.end(), c.phy == LinkPhy::Eht) << "the EHT tag of the BSS information";
            if (c.phy == LinkPhy::Eht) {
                ASSERT_GE(eht->second.size(), 5u);
                EXPECT_EQ(eht->second[0], 1);
                EXPECT_EQ(eht->second[2] & 0x7, 2);
                EXPECT_EQ(eht->second[3], 155);
            }
        }
        ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, LinkSpeed, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
