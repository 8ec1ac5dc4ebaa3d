// A hotspot the OS asks to start on a radar channel (52, then 100 once it stopped): the channel must
// be watched for radar before anything is sent on it, which the access point does not do, so it is
// not taken: the start is not refused, the driver runs the network on a channel of its own that is no
// radar channel, tells the OS which in its group operating channel indication, and a station finds
// the hotspot there. The air carries no frame of the hotspot on the radar channel.
#include <string>

#include "kshim/host/softap.h"
#include "support/tshark.h"
#include "twodev_support.h"

namespace softap_radar {
namespace {

constexpr uint16_t kApPort = 1;
constexpr uint16_t kDevicePort = 2;
const char kSsid[] = "QzRadarHotspot";
const char kPassphrase[] = "radar secret";

bool IsRadarChannel(unsigned channel) { return (channel >= 50 && channel <= 64) || (channel >= 100 && channel <= 144); }

class RadarHotspot : public twodev::Devices {
protected:
    void TearDown() override
    {
        round_.Clear();
        hotspot_.reset();
        twodev::Devices::TearDown();
    }

    // The OS's start of the hotspot on `channel` (WPA2-PSK); the channel the driver told it it runs on.
    uint8_t Start(uint8_t channel)
    {
        kshim::host::SoftApSettings s;
        s.portId = kApPort;
        s.ssid.assign(kSsid, kSsid + sizeof(kSsid) - 1);
        s.channel = channel;
        s.passphrase = kPassphrase;
        EXPECT_EQ(hotspot_->Start(s), STATUS_SUCCESS) << twodev::StepsText(hotspot_->Steps());
        EXPECT_TRUE(round_.WaitUntil([&] { return hotspot_->OperatingChannel().has_value(); }, 10000))
            << "the OS was not told the channel\n" << twodev::StepsText(hotspot_->Steps());
        return hotspot_->OperatingChannel().value_or(0);
    }

    std::unique_ptr<kshim::host::SoftApService> hotspot_;
};

TEST_P(RadarHotspot, ARadarChannelIsNotTakenAndTheHotspotRunsWhereItSaysItDoes)
{
    const auto [apChip, stationChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"hotspot", apChip}, {"laptop", stationChip}})));
    const std::string pcap = ::testing::TempDir() + "softap-radar-" + std::to_string(apChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    twodev::Node& ap = NodeOf("hotspot");
    twodev::Node& laptop = NodeOf("laptop");
    ASSERT_EQ(os_.CreateWifiDirectDevice(ap.device, kDevicePort), STATUS_SUCCESS);
    ASSERT_EQ(ap.wifi->SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS);
    ASSERT_TRUE(ap.wifi->WaitTask(10000));
    ASSERT_EQ(os_.CreateAdapter(ap.device, kApPort, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
    ASSERT_EQ(ap.wifi->SetOperationMode(0x20, kApPort), STATUS_SUCCESS);
    ASSERT_TRUE(ap.wifi->WaitTask(10000));
    hotspot_ = std::make_unique<kshim::host::SoftApService>(os_, ap.device, *ap.wifi);
    kshim::host::SoftApService* hotspot = hotspot_.get();
    round_.Add([hotspot] { hotspot->Poll(); });

    for (const uint8_t asked : {uint8_t{52}, uint8_t{100}}) {
        SCOPED_TRACE("asked for channel " + std::to_string(asked));
        const uint8_t used = Start(asked);
        ASSERT_NE(used, 0);
        EXPECT_NE(used, asked);
        EXPECT_FALSE(IsRadarChannel(used)) << static_cast<unsigned>(used);
        ASSERT_TRUE(ScanAll(laptop));
        const kshim::host::BssListEntry* found = laptop.wifi->FindBss(hotspot_->Address());
        ASSERT_NE(found, nullptr) << "the laptop did not find the hotspot";
        EXPECT_EQ(found->channel, used) << "the hotspot beacons on another channel than the OS was told";
        ASSERT_EQ(hotspot_->Stop(), STATUS_SUCCESS) << twodev::StepsText(hotspot_->Steps());
    }

    // The air: no frame of the hotspot on a radar channel (52 is 5260 MHz, 100 is 5500 MHz).
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string own = sim::air::MacText(hotspot_->Address());
    // One run of tshark: every frame of the hotspot, with its channel's frequency.
    std::vector<std::string> sent;
    std::vector<std::string> onRadar;
    for (const qzl_test::TsharkRow& row :
         qzl_test::TsharkTable(pcap, "wlan.ta == " + own, {"frame.number", "radiotap.channel.freq"})) {
        sent.push_back(qzl_test::TsharkText(row, "frame.number"));
        if (qzl_test::TsharkHas(row, "radiotap.channel.freq", 5260) || qzl_test::TsharkHas(row, "radiotap.channel.freq", 5500)) {
            onRadar.push_back(sent.back());
        }
    }
    EXPECT_TRUE(onRadar.empty()) << onRadar.size() << " frames of the hotspot on a radar channel, the first frame "
                                 << onRadar.front();
    EXPECT_FALSE(sent.empty()) << "the capture holds no frame of the hotspot at all";
}

INSTANTIATE_TEST_SUITE_P(Pairs, RadarHotspot, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace softap_radar
