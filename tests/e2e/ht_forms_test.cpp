// The HT capabilities of the association request follow each access point's own form: after a
// connection to an 802.11g access point (whose answer sets the link's PHY mode without HT) and one to
// an access point that announces them in the pre-standard vendor element (and gets them so), a
// connection to an access point of the HT Capabilities element gets that element again. The air as
// tshark reads it. Both generations.
#include <string>

#include "e2e_support.h"
#include "support/chip_name.h"
#include "support/tshark.h"

namespace {

const char kThreeForms[] = R"(
[[ap]]
ssid = "Legacy"
bssid = "02:00:00:24:0b:71"
band = "2.4"
channel = 11
phy = []
signal = -45

[[ap]]
ssid = "Vendor"
bssid = "02:00:00:24:01:71"
band = "2.4"
channel = 1
phy = ["ht"]
ht_prestandard = true
signal = -45

[[ap]]
ssid = "Standard"
bssid = "02:00:00:24:06:71"
band = "2.4"
channel = 6
phy = ["ht"]
signal = -45
)";

class HtForms : public e2e::EndToEnd {};

TEST_P(HtForms, EachAssociationRequestCarriesTheHtFormOfItsAccessPoint)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kThreeForms));
    const std::string pcap = root_ + "/ht_forms.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    const struct {
        const char* ssid;
        kshim::host::MacAddress bssid;
    } order[] = {{"Legacy", {0x02, 0x00, 0x00, 0x24, 0x0b, 0x71}},
                 {"Vendor", {0x02, 0x00, 0x00, 0x24, 0x01, 0x71}},
                 {"Standard", {0x02, 0x00, 0x00, 0x24, 0x06, 0x71}}};
    for (const auto& ap : order) {
        const Outcome o = ScanAndConnect(ap.ssid);
        E2E_REQUIRE(o.completed && wifi_->Connection().state == kshim::host::ConnectionState::Connected, o.stoppedAt,
                    E2E_CONNECT);
        ASSERT_EQ(wifi_->Disconnect(ap.bssid, 3), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
    }
    world_->StopCapture();
    // Per association request: its access point, the element ids it carries, the vendor OUIs.
    const std::vector<std::string> lines = qzl_test::Tshark(
        "-r " + pcap + " -Y 'wlan.fc.type_subtype == 0x0000' -T fields -e wlan.da -e wlan.tag.number -e wlan.tag.oui");
    ASSERT_EQ(lines.size(), 3u);
    struct Row {
        const char* ap;
        bool htElement;   // element 45
        bool preStandard;  // vendor element of OUI 00:90:4c (0x00904c = 36940)
    } rows[] = {{"02:00:00:24:0b:71", false, false}, {"02:00:00:24:01:71", false, true}, {"02:00:00:24:06:71", true, false}};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<std::string> f = qzl_test::TsharkFields(lines[i]);
        ASSERT_EQ(f.size(), 3u) << lines[i];
        EXPECT_EQ(f[0], rows[i].ap);
        const std::string ids = "," + f[1] + ",";
        const std::string ouis = "," + f[2] + ",";
        EXPECT_EQ(ids.find(",45,") != std::string::npos, rows[i].htElement) << lines[i];
        EXPECT_EQ(ouis.find(",36940,") != std::string::npos, rows[i].preStandard) << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, HtForms, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
