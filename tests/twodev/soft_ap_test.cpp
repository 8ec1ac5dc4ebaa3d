// Our soft access point with our own stations, over the air: one device's OS starts a hotspot
// (WPA2-PSK), two other devices find it by scanning and connect with the passphrase; each exchanges
// frames with the hotspot's OS, one station's frames reach the other through the access point's
// relay, a station leaves and the hotspot's OS hears it; tshark decrypts the capture with the
// passphrase.
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "air/traffic.h"
#include "kshim/host/softap.h"
#include "support/tshark.h"
#include "twodev_support.h"

namespace softap {
namespace {

using kshim::host::MacAddress;

constexpr uint16_t kApPort = 1;
constexpr uint16_t kDevicePort = 2;
const char kSsid[] = "QzHotspot";
const char kPassphrase[] = "hotspot secret";

using sim::air::NumberedFrames;
using Tally = sim::air::TrafficTally;

class SoftAp : public twodev::Devices {
protected:
    void TearDown() override
    {
        round_.Clear();
        hotspot_.reset();  // its queues go before the devices
        twodev::Devices::TearDown();
    }

    // The hotspot's ports as the OS makes them (the Wi-Fi Direct device, then the access point's
    // port), and the hotspot started with WPA2-PSK on `channel`.
    void StartHotspot(twodev::Node& ap, uint8_t channel = 6)
    {
        ASSERT_EQ(os_.CreateWifiDirectDevice(ap.device, kDevicePort), STATUS_SUCCESS);
        ASSERT_EQ(ap.wifi->SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS);
        ASSERT_TRUE(ap.wifi->WaitTask(10000));
        ASSERT_EQ(os_.CreateAdapter(ap.device, kApPort, WIFI_ADAPTER_WLAN_SOFTAP), STATUS_SUCCESS);
        ASSERT_EQ(ap.wifi->SetOperationMode(0x20, kApPort), STATUS_SUCCESS);
        ASSERT_TRUE(ap.wifi->WaitTask(10000));
        hotspot_ = std::make_unique<kshim::host::SoftApService>(os_, ap.device, *ap.wifi);
        kshim::host::SoftApSettings s;
        s.portId = kApPort;
        s.ssid.assign(kSsid, kSsid + sizeof(kSsid) - 1);
        s.channel = channel;
        s.passphrase = kPassphrase;
        ASSERT_EQ(hotspot_->Start(s), STATUS_SUCCESS) << twodev::StepsText(hotspot_->Steps());
        kshim::host::SoftApService* hotspot = hotspot_.get();
        round_.Add([hotspot] { hotspot->Poll(); });
    }

    // The station finds the hotspot on `channel` by scanning and connects with the passphrase.
    void Join(twodev::Node& station, uint32_t channel = 6)
    {
        ASSERT_TRUE(ScanAll(station)) << station.id;
        const kshim::host::BssListEntry* found = nullptr;
        for (const kshim::host::BssListEntry& e : station.wifi->BssList()) {
            const std::vector<uint8_t> ssid = e.Ssid();
            if (std::string(ssid.begin(), ssid.end()) == kSsid) {
                found = &e;
            }
        }
        ASSERT_NE(found, nullptr) << station.id << " did not find the hotspot";
        EXPECT_EQ(found->bssid, hotspot_->Address());
        EXPECT_EQ(found->channel, channel);
        kshim::host::ConnectParameters c;
        c.ssid.assign(kSsid, kSsid + sizeof(kSsid) - 1);
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = kPassphrase;
        ASSERT_EQ(station.wifi->Connect(c), STATUS_SUCCESS) << station.id;
        ASSERT_TRUE(round_.WaitUntil([&] { return station.wifi->TaskRunning() == 0; }, 30000)) << station.id;
        ASSERT_EQ(station.wifi->Connection().state, kshim::host::ConnectionState::Connected)
            << station.id << "\n" << twodev::StepsText(station.wifi->Steps()) << "hotspot:\n" << twodev::StepsText(hotspot_->Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return station.wifi->HandshakeComplete(); }, 20000))
            << station.id << "\n" << twodev::StepsText(station.wifi->Steps()) << "hotspot:\n" << twodev::StepsText(hotspot_->Steps());
    }

    // The station's OS and the hotspot's OS: `count` frames each to the other at once.
    void ExchangeWithHotspot(twodev::Node& station, uint8_t tag, uint32_t count)
    {
        ExchangeWithAccessPoint(*hotspot_, station, OwnAddress(station), tag, count);
    }

    static MacAddress OwnAddress(const twodev::Node& n)
    {
        MacAddress m{};
        const MP_ADAPTER* a = twodev::AdapterOf(n);
        std::memcpy(m.data(), a->PortList[0]->MacAddress, 6);
        return m;
    }

    std::unique_ptr<kshim::host::SoftApService> hotspot_;
};

TEST_P(SoftAp, TwoStationsJoinExchangeFramesAndOneLeaves)
{
    const auto [apChip, stationChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"hotspot", apChip}, {"laptop", stationChip}, {"tablet", stationChip}})));
    const std::string pcap = ::testing::TempDir() + "softap-" + std::to_string(apChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    twodev::Node& ap = NodeOf("hotspot");
    twodev::Node& laptop = NodeOf("laptop");
    twodev::Node& tablet = NodeOf("tablet");
    ASSERT_NO_FATAL_FAILURE(StartHotspot(ap));
    ASSERT_NO_FATAL_FAILURE(Join(laptop));
    ASSERT_NO_FATAL_FAILURE(Join(tablet));
    ASSERT_TRUE(round_.WaitUntil([&] { return hotspot_->KeyedStations() == 2; })) << twodev::StepsText(hotspot_->Steps());

    // Each station and the hotspot's OS: 1,000 frames each way.
    ExchangeWithHotspot(laptop, 0x10, 1000);
    ExchangeWithHotspot(tablet, 0x20, 1000);

    // The laptop's frames to the tablet go through the access point's relay.
    const MacAddress bssid = hotspot_->Address();
    const MacAddress laptopAddress = OwnAddress(laptop);
    const MacAddress tabletAddress = OwnAddress(tablet);
    constexpr uint32_t kRelayed = 100;
    const auto relay = NumberedFrames(0x01, bssid, laptopAddress, tabletAddress, 0x30, kRelayed);
    // The laptop's OS posts them as its transmit queue takes them: packets of its exchange that the
    // driver completed after the exchange's last poll of the laptop's service still hold their places
    // (a post takes back none; the service's poll does).
    size_t posted = 0;
    ASSERT_TRUE(round_.WaitUntil(
        [&] {
            posted += laptop.wifi->SendData(
                std::vector<std::vector<uint8_t>>(relay.begin() + static_cast<long>(posted), relay.end()));
            return posted == kRelayed;
        },
        20000, kshim::host::ClockNow() + 5000 * 10000))
        << posted << " of " << kRelayed << " frames taken by the laptop's queue";
    Tally atTablet(kRelayed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::vector<uint8_t>> relayedFrames;
    while (atTablet.distinct < kRelayed && std::chrono::steady_clock::now() < deadline) {
        (void)round_.WaitUntil([] { return false; }, 50, kshim::host::ClockNow() + 20 * 10000);
        std::vector<std::vector<uint8_t>> got = tablet.wifi->TakeReceivedData();
        atTablet.Take(got, 0x30);
        relayedFrames.insert(relayedFrames.end(), got.begin(), got.end());
    }
    EXPECT_EQ(atTablet.distinct, kRelayed) << "frames of the laptop at the tablet";
    EXPECT_EQ(atTablet.duplicates, 0u);
    ASSERT_FALSE(relayedFrames.empty());
    // As the tablet's OS gets them: from the distribution system, sent by the access point; the
    // hotspot's OS relayed each once and kept none for itself.
    const std::vector<uint8_t>& f = relayedFrames.front();
    ASSERT_GE(f.size(), 24u);
    EXPECT_EQ(f[1] & 0x03, 0x02) << "From-DS";
    EXPECT_EQ(sim::air::MacAt(f.data() + 10), sim::air::MacAt(bssid.data()));
    // Each names the laptop, its sender, as its source (address 3), not the access point.
    size_t fromLaptop = 0;
    for (const std::vector<uint8_t>& r : relayedFrames) {
        fromLaptop += r.size() >= 24 && sim::air::MacAt(r.data() + 16) == sim::air::MacAt(laptopAddress.data()) ? 1 : 0;
    }
    EXPECT_EQ(fromLaptop, static_cast<size_t>(kRelayed)) << "relayed frames at the tablet whose source is the laptop";
    EXPECT_EQ(hotspot_->Relayed(), kRelayed);
    EXPECT_EQ(hotspot_->RelayDropped(), 0u);
    Tally atAp(kRelayed);
    atAp.Take(hotspot_->TakeReceivedData(), 0x30);
    EXPECT_EQ(atAp.distinct, 0u);

    // The tablet leaves: the hotspot's OS hears of it, and the laptop stays.
    ASSERT_EQ(tablet.wifi->Disconnect(), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] { return tablet.wifi->TaskRunning() == 0; }));
    ASSERT_TRUE(round_.WaitUntil([&] {
        const kshim::host::SoftApStation* s = hotspot_->Find(tabletAddress);
        return s != nullptr && s->left.has_value();
    })) << twodev::StepsText(hotspot_->Steps());
    const kshim::host::SoftApStation* gone = hotspot_->Find(tabletAddress);
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->left.has_value());
    const kshim::host::SoftApStation* stays = hotspot_->Find(laptopAddress);
    ASSERT_NE(stays, nullptr);
    EXPECT_FALSE(stays->left.has_value());

    // The air, read by tshark with the passphrase: every data frame decrypts (a frame it misreads as
    // carrying a Mesh Control field is decrypted here under its handshake's key), nothing is malformed.
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string keys = " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"" + std::string(kPassphrase) +
                             ":" + kSsid + "\"' ";
    // One decrypting pass over the capture (each pass dissects every frame again): the protected data
    // frames, and the frames malformed or with an expert note of error severity (0x00800000).
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " " + keys +
        " -Y \"(wlan.fc.type == 2 && wlan.fc.protected == 1) || _ws.malformed || _ws.expert.severity == error ||"
        " wlan.fc.type_subtype == 4\""
        " -T fields -e frame.number -e wlan.fc.type -e wlan.fc.protected -e llc.type -e _ws.malformed -e _ws.expert.severity"
        " -e wlan.mesh.control_field -e wlan.qos.mesh_ctl_present -e wlan.fc.ds -e wlan.sa -e wlan.da"
        " -e wlan.fc.type_subtype -e radiotap.channel.freq");
    size_t protectedFrames = 0;
    size_t decrypted = 0;
    size_t laptopToTablet = 0;  // from the access point to the tablet, source the laptop
    std::vector<std::string> malformed;
    std::vector<size_t> meshGuesses;  // frame numbers
    // A second-generation chip reports no 6 GHz band: its stations probe 2.4 and 5 GHz only, also
    // once they have taken the hotspot's country, whose plan has 6 GHz channels.
    const bool stationsWithout6Ghz = stationChip == 0x3502;
    const std::set<std::string> stations = {sim::air::MacText(laptopAddress), sim::air::MacText(tabletAddress)};
    size_t stationProbes = 0;
    std::vector<std::string> probes6Ghz;  // frame numbers
    for (const std::string& line : lines) {
        std::vector<std::string> f = qzl_test::TsharkFields(line);
        f.resize(13);
        if ((f[11] == "4" || f[11] == "0x0004") && stations.count(f[9]) != 0) {
            ++stationProbes;
            if (!f[12].empty() && std::stoul(f[12]) > 5925) {
                probes6Ghz.push_back(f[0]);
            }
        }
        if (f[1] == "2" && (f[2] == "1" || f[2] == "True")) {
            ++protectedFrames;
            const bool fromDs = f[8] == "0x02" || f[8] == "0x2";
            laptopToTablet +=
                fromDs && f[9] == sim::air::MacText(laptopAddress) && f[10] == sim::air::MacText(tabletAddress) ? 1 : 0;
            decrypted += f[3].empty() ? 0 : 1;
            if (f[3].empty() && twodev::TsharkGuessedMeshControl(f[6], f[7], f[8])) {
                meshGuesses.push_back(std::stoul(f[0]));
            }
        }
        if (!f[4].empty() || f[5].find("8388608") != std::string::npos) {
            malformed.push_back(f[0]);
        }
    }
    const std::string ssid = kSsid;
    for (const size_t number : meshGuesses) {
        const bool decrypts =
            twodev::DecryptsUnderItsHandshake(pcap, number, kPassphrase, std::vector<uint8_t>(ssid.begin(), ssid.end()));
        EXPECT_TRUE(decrypts) << "frame " << number << ", which tshark read with a Mesh Control field";
        decrypted += decrypts ? 1 : 0;
    }
    EXPECT_GE(protectedFrames, 4000u + kRelayed);
    EXPECT_GE(laptopToTablet, static_cast<size_t>(kRelayed)) << "relayed frames on the air whose source is the laptop";
    EXPECT_GT(stationProbes, 0u);
    if (stationsWithout6Ghz) {
        EXPECT_TRUE(probes6Ghz.empty()) << probes6Ghz.size() << " probe requests of the stations on 6 GHz, the first frame "
                                        << probes6Ghz.front();
    }
    EXPECT_EQ(decrypted, protectedFrames) << "protected data frames tshark could not decrypt";
    EXPECT_TRUE(malformed.empty()) << malformed.size() << " malformed frames, the first " << malformed.front();
}

// A hotspot on 5 GHz channel 36 (80 MHz wide, its centre channel 42) listens on channel 36, where it
// beacons: a station finds it, joins with the passphrase, and frames go both ways.
TEST_P(SoftAp, AHotspotOnChannel36IsJoinedThere)
{
    const auto [apChip, stationChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"hotspot", apChip}, {"laptop", stationChip}})));
    twodev::Node& ap = NodeOf("hotspot");
    twodev::Node& laptop = NodeOf("laptop");
    ASSERT_NO_FATAL_FAILURE(StartHotspot(ap, 36));
    EXPECT_TRUE(round_.WaitUntil([&] { return ap.fw->Ram().Scan().Record().home.has_value(); }, 10000))
        << "the hotspot's radio was given no channel";
    const std::optional<sim::air::Channel> home = ap.fw->Ram().Scan().Record().home;
    EXPECT_EQ(home ? home->number : 0, 36) << "the hotspot's radio is not on the channel it beacons on";
    ASSERT_NO_FATAL_FAILURE(Join(laptop, 36));
    ASSERT_TRUE(round_.WaitUntil([&] { return hotspot_->KeyedStations() == 1; })) << twodev::StepsText(hotspot_->Steps());
    ExchangeWithHotspot(laptop, 0x40, 100);
}

// The OS asks for a channel the hotspot's country does not allow (14 is not among the 2.4 GHz channels
// of its plan), then, once it stopped the hotspot, for one that no 20 MHz network uses (50): neither
// start is refused; the driver takes a channel of its own and tells the OS which in its group
// operating channel indication, and that is the channel the hotspot beacons on, where a station finds
// it (and joins it).
TEST_P(SoftAp, AHotspotAskedForAChannelItCannotUseTellsTheOsTheChannelItRunsOn)
{
    const auto [apChip, stationChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"hotspot", apChip}, {"laptop", stationChip}})));
    twodev::Node& ap = NodeOf("hotspot");
    twodev::Node& laptop = NodeOf("laptop");
    ASSERT_NO_FATAL_FAILURE(StartHotspot(ap, 14));
    ASSERT_TRUE(round_.WaitUntil([&] { return hotspot_->OperatingChannel().has_value(); }, 10000))
        << "the OS was not told the channel\n" << twodev::StepsText(hotspot_->Steps());
    const uint8_t used = *hotspot_->OperatingChannel();
    EXPECT_TRUE(used >= 1 && used <= 13) << static_cast<unsigned>(used);
    ASSERT_NO_FATAL_FAILURE(Join(laptop, used));
    ASSERT_TRUE(round_.WaitUntil([&] { return hotspot_->KeyedStations() == 1; })) << twodev::StepsText(hotspot_->Steps());
    ExchangeWithHotspot(laptop, 0x50, 20);
    ASSERT_EQ(laptop.wifi->Disconnect(), STATUS_SUCCESS);
    ASSERT_TRUE(round_.WaitUntil([&] { return laptop.wifi->TaskRunning() == 0; }));
    ASSERT_EQ(hotspot_->Stop(), STATUS_SUCCESS) << twodev::StepsText(hotspot_->Steps());

    kshim::host::SoftApSettings s;
    s.portId = kApPort;
    s.ssid.assign(kSsid, kSsid + sizeof(kSsid) - 1);
    s.channel = 50;
    s.passphrase = kPassphrase;
    ASSERT_EQ(hotspot_->Start(s), STATUS_SUCCESS) << twodev::StepsText(hotspot_->Steps());
    ASSERT_TRUE(round_.WaitUntil([&] { return hotspot_->OperatingChannel().has_value(); }, 10000))
        << "the OS was not told the channel\n" << twodev::StepsText(hotspot_->Steps());
    const uint8_t again = *hotspot_->OperatingChannel();
    EXPECT_NE(again, 50);
    ASSERT_TRUE(ScanAll(laptop));
    const kshim::host::BssListEntry* found = laptop.wifi->FindBss(hotspot_->Address());
    ASSERT_NE(found, nullptr) << "the laptop did not find the restarted hotspot";
    EXPECT_EQ(found->channel, again) << "the hotspot beacons on another channel than the OS was told";
}

INSTANTIATE_TEST_SUITE_P(Pairs, SoftAp, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace softap
