// Wi-Fi Direct discovery between two of our devices as the air carries it, read by tshark: the laptop's
// search asks for Wi-Fi Direct devices (probe requests to "DIRECT-" with a P2P element that names its
// listen channel and no group capability), and the listening phone answers it with its P2P probe
// response on its listen channel (to the laptop alone, SSID "DIRECT-", no ESS, its DS channel, the
// eight OFDM rates, a WPS and then a P2P element with its device information); nothing is malformed.
#include <string>

#include "p2p_support.h"

namespace discoveryair {
namespace {

using DiscoveryOnAir = twodev::P2pDevices;

std::string MegaHertz(uint8_t channel) { return std::to_string(channel <= 14 ? 2407 + 5 * channel : 5000 + 5 * channel); }

bool IsText(const std::string& field, const std::string& text)
{
    std::string hex;
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    // tshark versions give an SSID or a name as text or as hex.
    return field == text || field == hex;
}

TEST_P(DiscoveryOnAir, TheSearchAndItsAnswerCarryTheirWiFiDirectElements)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const std::string pcap = ::testing::TempDir() + "p2p-discovery-" + std::to_string(GetParam().first) + "-" +
                             std::to_string(GetParam().second) + ".pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
    const kshim::host::MacAddress laptop = Direct(0).DeviceAddress();
    const kshim::host::MacAddress phone = Direct(1).DeviceAddress();
    ASSERT_TRUE(Discover(0, phone)) << "the laptop's OS never learnt of the phone";
    world_->StopCapture();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string laptopText = sim::air::MacText(sim::air::MacAt(laptop.data()));
    const std::string phoneText = sim::air::MacText(sim::air::MacAt(phone.data()));
    // The listen channel of both devices: the installation's "WfdListenChannel" (11).
    constexpr uint8_t kListen = 11;

    // The laptop's search: its probe requests with a P2P element.
    const std::vector<std::string> requests = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.fc.type_subtype == 4 && wlan.ta == " + laptopText +
        " && wifi_p2p.type\" -T fields -E occurrence=f -e wlan.ssid -e wifi_p2p.p2p_capability.group_capability"
        " -e wifi_p2p.listen_channel.channel_number -e wifi_p2p.listen_channel.operating_class -e _ws.malformed");
    ASSERT_FALSE(requests.empty()) << "no search of the laptop on the air";
    for (const std::string& line : requests) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_GE(f.size(), 4u) << line;
        EXPECT_TRUE(IsText(f[0], "DIRECT-")) << line;
        EXPECT_TRUE(f[1] == "0x00" || f[1] == "0") << "a search names no group capability: " << line;
        EXPECT_EQ(f[2], std::to_string(kListen)) << line;
        EXPECT_EQ(f[3], "81") << line;
        EXPECT_TRUE(f.size() < 5 || f[4].empty()) << "malformed: " << line;
    }

    // The phone's answers to the laptop.
    const std::vector<std::string> answers = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.fc.type_subtype == 5 && wlan.ta == " + phoneText + " && wlan.ra == " + laptopText +
        "\" -T fields -E occurrence=f -e radiotap.channel.freq -e wlan.ssid -e wlan.fixed.capabilities.ess"
        " -e wlan.ds.current_channel -e wlan.supported_rates -e wps.version -e wifi_p2p.dev_info.p2p_dev_addr"
        " -e wifi_p2p.dev_info.dev_name -e wlan.bssid -e _ws.malformed");
    ASSERT_FALSE(answers.empty()) << "the phone never answered the laptop's search";
    for (const std::string& line : answers) {
        const std::vector<std::string> f = qzl_test::TsharkFields(line);
        ASSERT_GE(f.size(), 9u) << line;
        EXPECT_EQ(f[0], MegaHertz(kListen)) << line;
        EXPECT_TRUE(IsText(f[1], "DIRECT-")) << line;
        EXPECT_TRUE(f[2] == "False" || f[2] == "0") << "a device is no access point: " << line;
        EXPECT_EQ(f[3], std::to_string(kListen)) << line;
        EXPECT_EQ(f[4], "0x8c") << "the first of the eight OFDM rates, 6 Mbit/s basic: " << line;
        EXPECT_FALSE(f[5].empty()) << "a WPS element: " << line;
        EXPECT_EQ(f[6], phoneText) << line;
        EXPECT_TRUE(IsText(f[7], "Phone")) << line;
        EXPECT_EQ(f[8], phoneText) << "the phone's own address as BSSID: " << line;
        EXPECT_TRUE(f.size() < 10 || f[9].empty()) << "malformed: " << line;
    }
    // The WPS element comes before the P2P element, and the answer carries the eight OFDM rates only.
    const std::vector<std::string> layout = qzl_test::Tshark(
        "-r " + pcap + " -Y \"wlan.fc.type_subtype == 5 && wlan.ta == " + phoneText + " && wlan.ra == " + laptopText +
        "\" -T fields -E occurrence=a -E aggregator=, -e wlan.tag.number -e wlan.supported_rates -e wlan.tag.oui");
    ASSERT_FALSE(layout.empty());
    const std::vector<std::string> f = qzl_test::TsharkFields(layout[0]);
    ASSERT_GE(f.size(), 3u) << layout[0];
    EXPECT_EQ(f[0].rfind("0,1,3,", 0), 0u) << "SSID, rates, DS parameters first: " << layout[0];
    EXPECT_EQ(f[1], "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c") << layout[0];
    EXPECT_EQ(f[2], "20722,5271450") << "the WPS element (00-50-F2), then the P2P element (50-6F-9A): " << layout[0];
}

INSTANTIATE_TEST_SUITE_P(Pairs, DiscoveryOnAir, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace discoveryair
