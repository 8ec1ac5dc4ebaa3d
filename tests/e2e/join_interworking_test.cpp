// The station's own Extended Capabilities after a join of an HT access point, as the association
// request carries them (tshark reads them from the air): with "Hotspot20Enable" and the OS's Hotspot 2.0
// data in its connect, the join marks interworking (bit 31); the 20/40 coexistence management bit (0)
// follows bit 27 of "BACapability" (set by default) on 2.4 GHz.
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/tshark.h"

namespace {

const char kHotspotWorld[] =
    "[[ap]]\nssid = \"HsJoin\"\nbssid = \"02:00:00:24:01:0b\"\nband = \"2.4\"\nchannel = 6\nphy = [\"ht\"]\n"
    "signal = -45\n";

class JoinInterworking : public e2e::EndToEnd {};

TEST_P(JoinInterworking, TheAssociationRequestAnnouncesInterworkingWithTheOsHotspotData)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    SetConfig("Hotspot20Enable", 1);
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kHotspotWorld));
    const std::string pcap = root_ + "/join_interworking.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    kshim::host::ConnectParameters parameters;
    parameters.accessNetworkType = 2;
    parameters.hotspotIndication = {221, 5, 0x50, 0x6F, 0x9A, 0x10, 0x10};  // Hotspot 2.0 release 2
    const e2e::EndToEnd::Outcome o = ScanAndConnect("HsJoin", parameters);
    world_->StopCapture();
    ASSERT_TRUE(o.completed) << o.stoppedAt;
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y 'wlan.fc.type_subtype == 0x0000' -T fields -e wlan.extcap.b0 -e wlan.extcap.b31");
    ASSERT_FALSE(lines.empty()) << "no association request on the air";
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "1\t1") << "20/40 coexistence management and interworking";
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, JoinInterworking, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
