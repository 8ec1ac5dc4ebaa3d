// Wake-on-WLAN end to end on the second generation: the OS arms a magic-packet wake and an ARP
// offload, the connected station sleeps, its access point sends a magic packet, the sleeping firmware
// passes it to the host as the wake packet, and once the host is back the Wi-Fi service hears the
// wake reason with the packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/wake.h"
#include "support/eventually.h"

namespace {

using kshim::host::SleepOptions;
using kshim::host::WakeReport;
using kshim::host::WakeSource;

const char kHome[] = R"(
[[ap]]
name = "home"
ssid = "Home"
bssid = "02:00:00:07:01:01"
band = "2.4"
channel = 6
phy = ["ht"]
signal = -45
)";

const sim::air::Mac kHomeBssid = {0x02, 0x00, 0x00, 0x07, 0x01, 0x01};
constexpr uint16_t kWdiIndicationWakeReason = 0x0039;

class Wake : public e2e::EndToEnd {};

TEST_P(Wake, AMagicPacketWakesTheSleepingStationAndTheOsHearsWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHome));
    const Outcome o = ScanAndConnect("Home");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kHomeBssid);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    const sim::air::Mac station = ap->Stations()[0].address;

    WakeSource magic;
    magic.type = NetWakeSourceTypeMagicPacket;
    kshim::host::SetWakeSources(device_->Handle(), {magic});
    kshim::host::PowerOffload arp;
    arp.type = NetPowerOffloadTypeArp;
    arp.hostIPv4 = {192, 168, 1, 30};
    kshim::host::SetPowerOffloads(device_->Handle(), {arp});
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    sleep.wakeTriggered = true;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_TRUE(Ram().Wake().Suspended()) << "the firmware acknowledged the suspend";
    EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected) << "the link stays through the sleep";

    // The magic packet: six 0xFF bytes, then the station's address sixteen times.
    std::vector<uint8_t> payload(6, 0xFF);
    for (int i = 0; i < 16; ++i) {
        payload.insert(payload.end(), station.begin(), station.end());
    }
    ap->SendPayload(station, 0x0842, payload, kshim::host::ClockNow() + 10 * 10000);
    // The sleeping firmware takes the frame as the wake packet and passes it on; the host serves its
    // receive ring once it is back in D0.
    ASSERT_TRUE(qzl_test::Eventually([&] { return firmware_->DataRadio().GetRecord().wakeFrames == 1; }, 20000));
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitIndication(kWdiIndicationWakeReason, 20000)) << "the OS heard no wake reason";
    const std::vector<kshim::host::WdiIndication> seen = kshim::host::WifiIndications();
    auto wake = std::find_if(seen.begin(), seen.end(),
                             [](const kshim::host::WdiIndication& i) { return i.code == kWdiIndicationWakeReason; });
    ASSERT_NE(wake, seen.end());
    EXPECT_NE(std::search(wake->bytes.begin(), wake->bytes.end(), payload.begin(), payload.end()), wake->bytes.end())
        << "the wake packet goes with the reason";
    EXPECT_EQ(Adapter()->Wake.Report.Class, 2u) << "a magic packet, kept for the next NetAdapterCx report";
    EXPECT_FALSE(Ram().Wake().Suspended()) << "the firmware acknowledged the resume";
    EXPECT_EQ(Adapter()->Wake.WowPatternCount, 0) << "the disarm removed the patterns";
    EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected) << "the link survived the sleep";

    // The next disarm gives NetAdapterCx the reason kept: a magic packet is a packet wake, with the packet.
    NETADAPTER netAdapter = Adapter()->PortList[0]->NetAdapter;
    const size_t reportsBefore = kshim::host::WakeReportsOf(netAdapter).size();
    sleep.wakeTriggered = false;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    const std::vector<WakeReport> reports = kshim::host::WakeReportsOf(netAdapter);
    ASSERT_EQ(reports.size(), reportsBefore + 1);
    EXPECT_EQ(reports.back().kind, WakeReport::Kind::Packet);
    EXPECT_NE(std::search(reports.back().packet.begin(), reports.back().packet.end(), payload.begin(), payload.end()),
              reports.back().packet.end());
    EXPECT_EQ(Adapter()->Wake.Report.Class, 0u) << "reported once";
}

// The chip loses its firmware while the station sleeps with its link kept for wake-on-WLAN: the resume
// downloads the firmware again and asks the OS to roam (reason 10), and the roam the OS then asks for is
// taken even though the network has no better access point (a roam for a better one is refused where
// there is none): the roam task leaves the access point, which the OS hears, scans for the network
// again and links, and the access point takes the OS's data over the new link.
TEST_P(Wake, AResumeThatLostTheFirmwareTakesTheRoamTheOsAsksFor)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHome));
    const Outcome o = ScanAndConnect("Home");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);

    WakeSource magic;
    magic.type = NetWakeSourceTypeMagicPacket;
    kshim::host::SetWakeSources(device_->Handle(), {magic});
    kshim::host::PowerOffload arp;
    arp.type = NetPowerOffloadTypeArp;
    arp.hostIPv4 = {192, 168, 1, 30};
    kshim::host::SetPowerOffloads(device_->Handle(), {arp});
    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::Arm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    firmware_->PowerCycle();
    const size_t reasonsBefore = wifi_->RoamingNeededReasons().size();
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitIndication(kshim::host::kWdiIndicationRoamingNeeded, 20000)) << "no roaming-needed indication";
    ASSERT_GT(wifi_->RoamingNeededReasons().size(), reasonsBefore);
    EXPECT_EQ(wifi_->RoamingNeededReasons().back(), 10u) << "the roam after a lost firmware";

    ASSERT_TRUE(ScanAll());
    const size_t from = wifi_->Steps().size();
    kshim::host::ConnectParameters roam;
    roam.ssid = {'H', 'o', 'm', 'e'};
    roam.roamTrigger = 2;  // a better access point is wanted
    ASSERT_EQ(wifi_->Roam(roam), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000)) << "the roam task did not complete";
    std::vector<std::string> seen;
    for (size_t i = from; i < wifi_->Steps().size(); ++i) {
        const kshim::host::ServiceStep& s = wifi_->Steps()[i];
        if (s.what == "disassociation" || s.what == "roam complete") {
            seen.push_back(s.what + " " + s.detail);
        }
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "disassociation 02:00:00:07:01:01") << "the roam was taken: it left the access point";
    EXPECT_EQ(seen.back(), "roam complete ") << "the OS heard the roam end";
    ASSERT_TRUE(wifi_->TaskStatus(kshim::host::kWdiTaskRoam).has_value());
    EXPECT_EQ(static_cast<uint32_t>(*wifi_->TaskStatus(kshim::host::kWdiTaskRoam)), 0u) << "the roam linked";

    // The link the roam made carries data: the access point takes the OS's frames to the host behind it.
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kHomeBssid);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    ASSERT_TRUE(wifi_->DataPathOpen());
    const sim::air::Mac station = ap->Stations()[0].address;
    const kshim::host::MacAddress own = {station[0], station[1], station[2], station[3], station[4], station[5]};
    const kshim::host::MacAddress home = {kHomeBssid[0], kHomeBssid[1], kHomeBssid[2],
                                          kHomeBssid[3], kHomeBssid[4], kHomeBssid[5]};
    const uint64_t before = ap->GetRecord().dataFrames;
    ASSERT_EQ(wifi_->SendData({e2e::ToWiredHost(home, own, 1, 100), e2e::ToWiredHost(home, own, 2, 100)}), 2u);
    EXPECT_TRUE(qzl_test::Eventually([&] { return ap->GetRecord().dataFrames >= before + 2; }, 20000))
        << "the access point got no data after the roam";
}

INSTANTIATE_TEST_SUITE_P(Chips, Wake, ::testing::Values(uint16_t{0x3502}), e2e::ChipName);

}  // namespace
