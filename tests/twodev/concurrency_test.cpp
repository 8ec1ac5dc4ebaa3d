// One of our devices in two connections at once: the owner of a Wi-Fi Direct group on channel 6 with
// a second of our devices as its client, and a station of an access point on channel 36 (5 GHz,
// WPA2-PSK). Both links carry frames at the same time; the device's quotas reach its firmware as
// chip-configuration texts, and the air shows the device on both channels, its frames of the two
// links interleaved. Each generation is the concurrent device once.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "p2p_support.h"
#include "support/tshark.h"

namespace concurrency {
namespace {

using kshim::host::MacAddress;
using sim::air::NumberedFrames;
using sim::air::TrafficTally;

const char kGroupPassphrase[] = "group secret 42";

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

class Concurrency : public twodev::P2pDevices {
protected:
    // The phone finds the listening laptop and asks it to negotiate with intent 3; the laptop answers
    // with 12 and owns the group on channel 6. The phone joins it with the group's passphrase.
    void FormGroup()
    {
        Direct(0).SetGroupSsid(Bytes("DIRECT-qz-Laptop"));
        Direct(1).SetGroupSsid(Bytes("DIRECT-qz-Phone"));
        ASSERT_EQ(Direct(0).Listen(true), STATUS_SUCCESS);
        ASSERT_TRUE(Discover(1, Direct(0).DeviceAddress())) << "the phone's OS never learnt of the laptop";
        Direct(0).SetAnswerIntent(12);
        ASSERT_EQ(Direct(1).Negotiate(Direct(0).DeviceAddress(), 3, false), STATUS_SUCCESS);
        ASSERT_TRUE(round_.WaitUntil([&] { return Direct(0).Negotiation().done && Direct(1).Negotiation().done; }, 20000))
            << "laptop:\n" << twodev::StepsText(Direct(0).Steps()) << "phone:\n" << twodev::StepsText(Direct(1).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return nodes_[0].wifi->TaskRunning() == 0 && nodes_[1].wifi->TaskRunning() == 0; }));
        ASSERT_TRUE(Direct(0).Negotiation().weAreOwner);
        ASSERT_EQ(Direct(0).Listen(false), STATUS_SUCCESS);
        group_.ssid = Direct(0).Negotiation().groupSsid;
        group_.passphrase = kGroupPassphrase;
        group_.channel = 6;
        ASSERT_EQ(Direct(0).StartGroup(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(0).Steps());
        kshim::host::SoftApService& owner = *Direct(0).Group();
        twodev::Node& phone = nodes_[1];
        ASSERT_EQ(Direct(1).SeekGroup(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return !phone.wifi->ScanRunning(); }, 20000));
        ASSERT_TRUE(NT_SUCCESS(phone.wifi->RefreshBssList()));
        ASSERT_NE(phone.wifi->FindBss(owner.Address()), nullptr) << "the phone did not find the group";
        ASSERT_EQ(Direct(1).JoinFound(group_), STATUS_SUCCESS) << twodev::StepsText(Direct(1).Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->TaskRunning() == 0; }, 30000))
            << twodev::StepsText(phone.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_EQ(phone.wifi->Connection().state, kshim::host::ConnectionState::Connected)
            << twodev::StepsText(phone.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
        ASSERT_TRUE(round_.WaitUntil([&] { return phone.wifi->HandshakeComplete() && owner.KeyedStations() == 1; }, 20000))
            << twodev::StepsText(phone.wifi->Steps()) << "owner:\n" << twodev::StepsText(owner.Steps());
    }

    // The chip-configuration texts the device's firmware received, in either command format.
    static std::vector<std::string> ConfigTexts(twodev::Node& n)
    {
        std::vector<std::string> texts = n.fw->Ram().ChipConfigTexts();
        const std::vector<std::string>& unified = n.fw->Ram().Unified().Record().chipConfigTexts;
        texts.insert(texts.end(), unified.begin(), unified.end());
        return texts;
    }

    kshim::host::P2pGroupSettings group_;
};

TEST_P(Concurrency, StationOnChannel36AndGroupOwnerOnChannel6CarryFramesAtOnce)
{
    const auto [laptopChip, phoneChip] = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartBoth(twodev::kOfficeWorld));
    sim::air::AccessPoint* office = world_->FindAccessPoint(sim::air::Mac{0x02, 0x00, 0x00, 0x05, 0x36, 0x01});
    ASSERT_NE(office, nullptr);
    office->SetEchoData(true);
    const std::string pcap = ::testing::TempDir() + "concurrency-" + std::to_string(laptopChip) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    twodev::Node& laptop = nodes_[0];
    twodev::Node& phone = nodes_[1];

    ASSERT_NO_FATAL_FAILURE(ScanOffice(0));
    ASSERT_NO_FATAL_FAILURE(FormGroup());
    ASSERT_NO_FATAL_FAILURE(JoinOffice(0));
    kshim::host::SoftApService& owner = *Direct(0).Group();
    const MacAddress goBssid = owner.Address();
    const MacAddress client = Direct(1).ClientAddress();
    MacAddress station{};
    std::memcpy(station.data(), twodev::AdapterOf(laptop)->PortList[0]->MacAddress, 6);
    const MacAddress officeBssid = laptop.wifi->Connection().bssid;
    ASSERT_EQ(officeBssid, (MacAddress{0x02, 0x00, 0x00, 0x05, 0x36, 0x01}));

    // The second connection's quotas went to the laptop's firmware as the station linked beside the
    // group owner, as chip-configuration texts in this order: the group owner's 120 ms, its 5 ms absence
    // margin, the station's 120 ms. (A client's join period, whose 320 ms and 30 ms would go instead
    // within 15 s of the phone's join, is not started by the group owner's authentication.)
    const std::vector<std::string> texts = ConfigTexts(laptop);
    const std::vector<std::string> quotas = {"MccP2pGoQuotaTimeInUs 120000", "CnmAbsenceMarginInUs 5000",
                                             "MccStaQuotaTimeInUs 120000"};
    EXPECT_NE(std::search(texts.begin(), texts.end(), quotas.begin(), quotas.end()), texts.end())
        << "quota texts the firmware received: " << ::testing::PrintToString(texts);

    // Both links at once: the laptop's frames to the office come back from it (its echo), and the
    // laptop's group owner and the phone send each other frames.
    constexpr uint32_t kFrames = 500;
    const auto toOffice = NumberedFrames(0x01, officeBssid, station, officeBssid, 0x60, kFrames);
    const auto up = NumberedFrames(0x01, goBssid, client, goBssid, 0x70, kFrames);          // the phone to the owner
    const auto down = NumberedFrames(0x02, client, goBssid, goBssid, 0x71, kFrames);        // the owner to the phone
    TrafficTally echoes(kFrames);
    TrafficTally atOwner(kFrames);
    TrafficTally atPhone(kFrames);
    size_t sentOffice = 0;
    size_t sentUp = 0;
    size_t sentDown = 0;
    const auto slice = [](const std::vector<std::vector<uint8_t>>& all, size_t from) {
        return std::vector<std::vector<uint8_t>>(all.begin() + static_cast<long>(from),
                                                 all.begin() + static_cast<long>(std::min<size_t>(all.size(), from + 32)));
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    size_t moved = 0;
    while ((echoes.distinct < kFrames || atOwner.distinct < kFrames || atPhone.distinct < kFrames) &&
           std::chrono::steady_clock::now() < deadline) {
        const size_t now = sentOffice + sentUp + sentDown + echoes.distinct + atOwner.distinct + atPhone.distinct;
        if (now != moved) {
            moved = now;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        if (sentOffice < kFrames) {
            sentOffice += laptop.wifi->SendData(slice(toOffice, sentOffice));
        }
        if (sentUp < kFrames) {
            sentUp += phone.wifi->SendData(slice(up, sentUp));
        }
        if (sentDown < kFrames) {
            sentDown += owner.SendData(client, slice(down, sentDown));
        }
        (void)round_.WaitUntil([] { return false; }, 50, kshim::host::ClockNow() + 2 * 10000);
        echoes.Take(laptop.wifi->TakeReceivedData(), 0x60);
        atOwner.Take(owner.TakeReceivedData(), 0x70);
        atPhone.Take(phone.wifi->TakeReceivedData(), 0x71);
    }
    EXPECT_EQ(echoes.distinct, kFrames) << "the office's echoes at the laptop: sent " << sentOffice;
    EXPECT_EQ(atOwner.distinct, kFrames) << "the phone's frames at the owner: sent " << sentUp;
    EXPECT_EQ(atPhone.distinct, kFrames) << "the owner's frames at the phone: sent " << sentDown;
    EXPECT_EQ(echoes.duplicates + atOwner.duplicates + atPhone.duplicates, 0u);
    EXPECT_EQ(laptop.wifi->Connection().state, kshim::host::ConnectionState::Connected);
    EXPECT_EQ(owner.KeyedStations(), 1u);

    // The air: the laptop's station frames all on channel 36 (5180 MHz), its group owner's all on
    // channel 6 (2437 MHz), and its data frames of the two links interleaved in time.
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const auto text = [](const MacAddress& m) { return sim::air::MacText(sim::air::MacAt(m.data())); };
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.ta == " + text(station) + " || wlan.ta == " + text(goBssid) +
        "\" -T fields -e wlan.ta -e radiotap.channel.freq -e wlan.fc.type");
    size_t stationFrames = 0;
    size_t ownerFrames = 0;
    size_t switches = 0;
    int last = -1;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_GE(f.size(), 3u) << line;
        const bool fromStation = f[0] == text(station);
        EXPECT_EQ(f[1], fromStation ? "5180" : "2437") << line;
        (fromStation ? stationFrames : ownerFrames) += 1;
        if (f[2] == "2") {
            const int link = fromStation ? 0 : 1;
            switches += last >= 0 && link != last ? 1 : 0;
            last = link;
        }
    }
    EXPECT_GE(stationFrames, kFrames);
    EXPECT_GE(ownerFrames, kFrames);
    EXPECT_GE(switches, 10u) << "the two links' data frames follow each other on the air";
}

INSTANTIATE_TEST_SUITE_P(Pairs, Concurrency, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace concurrency
