// A wake packet of the third generation reaches the OS: the connected station sleeps with a magic-packet
// wake armed, its access point sends a magic packet, the sleeping firmware passes the frame up with the
// wake word of its descriptor (DW5), and once the host is back the Wi-Fi service hears the wake reason
// with the packet, and the next disarm gives NetAdapterCx the packet wake.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "kshim/host/netadapter.h"
#include "kshim/host/wake.h"
#include "support/eventually.h"

namespace {

using kshim::host::SleepOptions;
using kshim::host::WakeReport;
using kshim::host::WakeSource;

const char kCove[] = R"(
[[ap]]
name = "cove"
ssid = "Cove"
bssid = "02:00:00:07:03:01"
band = "2.4"
channel = 6
phy = ["ht"]
signal = -45
)";

const sim::air::Mac kCoveBssid = {0x02, 0x00, 0x00, 0x07, 0x03, 0x01};
constexpr uint16_t kWdiIndicationWakeReason = 0x0039;
constexpr uint16_t kWakeEtherType = 0x0842;

class ThirdGenWakePacket : public e2e::EndToEnd {};

TEST_P(ThirdGenWakePacket, AMagicPacketWakesTheSleepingStationAndTheOsHearsWhy)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kCove));
    const Outcome o = ScanAndConnect("Cove");
    E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
    sim::air::AccessPoint* ap = world_->FindAccessPoint(kCoveBssid);
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(ap->Stations().size(), 1u);
    const sim::air::Mac station = ap->Stations()[0].address;
    NETADAPTER netAdapter = Adapter()->PortList[0]->NetAdapter;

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

    // The magic packet: six 0xFF bytes, then the station's address sixteen times.
    std::vector<uint8_t> payload(6, 0xFF);
    for (int i = 0; i < 16; ++i) {
        payload.insert(payload.end(), station.begin(), station.end());
    }
    ap->SendPayload(station, kWakeEtherType, payload, kshim::host::ClockNow() + 10 * 10000);
    ASSERT_TRUE(qzl_test::Eventually([&] { return firmware_->DataRadio().GetRecord().wakeFrames == 1; }, 20000));
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitIndication(kWdiIndicationWakeReason, 20000)) << "the OS heard no wake reason";
    const std::vector<kshim::host::WdiIndication> seen = kshim::host::WifiIndications();
    auto wake = std::find_if(seen.begin(), seen.end(),
                             [](const kshim::host::WdiIndication& i) { return i.code == kWdiIndicationWakeReason; });
    ASSERT_NE(wake, seen.end());
    EXPECT_NE(std::search(wake->bytes.begin(), wake->bytes.end(), payload.begin(), payload.end()), wake->bytes.end())
        << "the wake packet goes with the reason";

    // The next disarm gives NetAdapterCx the packet wake kept, with the packet.
    const size_t reportsBefore = kshim::host::WakeReportsOf(netAdapter).size();
    sleep.wakeTriggered = false;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    const std::vector<WakeReport> reports = kshim::host::WakeReportsOf(netAdapter);
    ASSERT_EQ(reports.size(), reportsBefore + 1);
    EXPECT_EQ(reports.back().kind, WakeReport::Kind::Packet);
    EXPECT_NE(std::search(reports.back().packet.begin(), reports.back().packet.end(), payload.begin(), payload.end()),
              reports.back().packet.end());
    EXPECT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected) << "the link survived the sleeps";
}

INSTANTIATE_TEST_SUITE_P(Chips, ThirdGenWakePacket, ::testing::Values(uint16_t{0x3602}), e2e::ChipName);

}  // namespace
