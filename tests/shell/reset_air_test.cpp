// The port reset of a connected station as the access point and the OS see it: the OS's dot11 reset
// sends the access point a disassociation with reason 8 (the station leaves) over the air, and the OS
// is told of the disassociation from that access point.
#include <string>
#include <vector>

#include "bringup/bringup_support.h"
#include "support/tshark.h"

namespace {

class PortResetOnAir : public bringup::BringUpTest, public ::testing::WithParamInterface<USHORT> {};

TEST_P(PortResetOnAir, AConnectedStationsResetDisassociatesWithReasonEight)
{
    AddDevice(GetParam());
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    std::string error;
    std::unique_ptr<sim::air::World> world = sim::air::World::FromText(
        "[[ap]]\nssid = \"home\"\nbssid = \"02:a0:00:00:00:01\"\nband = \"2.4\"\nchannel = 1\n", &error);
    ASSERT_TRUE(world) << error;
    world->Attach(*firmware_);
    kshim::host::WifiService wifi(os_, device_);
    ASSERT_NO_FATAL_FAILURE(ConnectOpen(wifi, "home"));
    const kshim::host::MacAddress home{0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(wifi.Connection().bssid, home);
    const size_t toldBefore = wifi.Disassociations().size();

    const std::string pcap = ::testing::TempDir() + "port-reset-" + std::to_string(GetParam()) + ".pcap";
    ASSERT_TRUE(world->StartCapture(pcap, &error)) << error;
    ASSERT_EQ(wifi.Reset(), STATUS_SUCCESS);
    ASSERT_TRUE(wifi.WaitTask(10000));
    ASSERT_TRUE(kshim::host::WaitIdle());
    ASSERT_TRUE(world->StopCapture(&error)) << error;

    // The OS learnt of the disassociation from the access point.
    ASSERT_EQ(wifi.Disassociations().size(), toldBefore + 1);
    EXPECT_EQ(wifi.Disassociations().back().peer, home);
    EXPECT_NE(wifi.Connection().state, kshim::host::ConnectionState::Connected);

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // Exactly one disassociation on the air: to the access point, reason 8.
    const std::vector<std::string> frames =
        qzl_test::Tshark("-r " + pcap + " -Y \"wlan.fc.type_subtype == 0x000a\" -T fields -e wlan.da -e wlan.bssid" +
                         " -e wlan.fixed.reason_code");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "02:a0:00:00:00:01\t02:a0:00:00:00:01\t0x0008");
}

INSTANTIATE_TEST_SUITE_P(Chips, PortResetOnAir, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
