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

    // One run of tshark reads the laptop's search and the phone's answers: each frame with every field
    // either question reads, told apart by type, transmitter and receiver as the filters did.
    const std::string search = "wlan.fc.type_subtype == 4 && wlan.ta == " + laptopText + " && wifi_p2p.type";
    const std::string answer = "wlan.fc.type_subtype == 5 && wlan.ta == " + phoneText + " && wlan.ra == " + laptopText;
    const std::vector<qzl_test::TsharkRow> air = qzl_test::TsharkTable(
        pcap, "(" + search + ") || (" + answer + ")",
        {"wlan.fc.type_subtype", "wlan.ta", "wlan.ra", "wifi_p2p.type", "wlan.ssid",
         "wifi_p2p.p2p_capability.group_capability", "wifi_p2p.listen_channel.channel_number",
         "wifi_p2p.listen_channel.operating_class", "radiotap.channel.freq", "wlan.fixed.capabilities.ess",
         "wlan.ds.current_channel", "wlan.supported_rates", "wps.version", "wifi_p2p.dev_info.p2p_dev_addr",
         "wifi_p2p.dev_info.dev_name", "wlan.bssid", "wlan.tag.number", "wlan.tag.oui", "_ws.malformed"});
    // A field's first value (tshark lists every one, with commas).
    auto first = [](const qzl_test::TsharkRow& row, const std::string& field) {
        const std::string all = qzl_test::TsharkText(row, field);
        return all.substr(0, all.find(','));
    };
    std::vector<qzl_test::TsharkRow> requests;
    std::vector<qzl_test::TsharkRow> answers;
    for (const qzl_test::TsharkRow& row : air) {
        const bool fromLaptop = qzl_test::TsharkText(row, "wlan.ta") == laptopText;
        if (qzl_test::TsharkHas(row, "wlan.fc.type_subtype", 4) && fromLaptop && !qzl_test::TsharkText(row, "wifi_p2p.type").empty()) {
            requests.push_back(row);
        } else if (qzl_test::TsharkHas(row, "wlan.fc.type_subtype", 5) && qzl_test::TsharkText(row, "wlan.ta") == phoneText &&
                   qzl_test::TsharkText(row, "wlan.ra") == laptopText) {
            answers.push_back(row);
        } else {
            ADD_FAILURE() << "tshark kept a frame neither question asked for: "
                          << qzl_test::TsharkLine(row, {"wlan.fc.type_subtype", "wlan.ta", "wlan.ra"});
        }
    }

    // The laptop's search: its probe requests with a P2P element.
    ASSERT_FALSE(requests.empty()) << "no search of the laptop on the air";
    for (const qzl_test::TsharkRow& row : requests) {
        const std::string line = qzl_test::TsharkLine(row, {"wlan.ssid", "wifi_p2p.p2p_capability.group_capability",
                                                            "wifi_p2p.listen_channel.channel_number",
                                                            "wifi_p2p.listen_channel.operating_class", "_ws.malformed"});
        EXPECT_TRUE(IsText(first(row, "wlan.ssid"), "DIRECT-")) << line;
        const std::string group = first(row, "wifi_p2p.p2p_capability.group_capability");
        EXPECT_TRUE(group == "0x00" || group == "0") << "a search names no group capability: " << line;
        EXPECT_EQ(first(row, "wifi_p2p.listen_channel.channel_number"), std::to_string(kListen)) << line;
        EXPECT_EQ(first(row, "wifi_p2p.listen_channel.operating_class"), "81") << line;
        EXPECT_TRUE(qzl_test::TsharkText(row, "_ws.malformed").empty()) << "malformed: " << line;
    }

    // The phone's answers to the laptop.
    ASSERT_FALSE(answers.empty()) << "the phone never answered the laptop's search";
    for (const qzl_test::TsharkRow& row : answers) {
        const std::string line = qzl_test::TsharkLine(
            row, {"radiotap.channel.freq", "wlan.ssid", "wlan.fixed.capabilities.ess", "wlan.ds.current_channel",
                  "wlan.supported_rates", "wps.version", "wifi_p2p.dev_info.p2p_dev_addr", "wifi_p2p.dev_info.dev_name",
                  "wlan.bssid", "_ws.malformed"});
        EXPECT_EQ(first(row, "radiotap.channel.freq"), MegaHertz(kListen)) << line;
        EXPECT_TRUE(IsText(first(row, "wlan.ssid"), "DIRECT-")) << line;
        const std::string ess = first(row, "wlan.fixed.capabilities.ess");
        EXPECT_TRUE(ess == "False" || ess == "0") << "a device is no access point: " << line;
        EXPECT_EQ(first(row, "wlan.ds.current_channel"), std::to_string(kListen)) << line;
        EXPECT_EQ(first(row, "wlan.supported_rates"), "0x8c") << "the first of the eight OFDM rates, 6 Mbit/s basic: " << line;
        EXPECT_FALSE(first(row, "wps.version").empty()) << "a WPS element: " << line;
        EXPECT_EQ(first(row, "wifi_p2p.dev_info.p2p_dev_addr"), phoneText) << line;
        EXPECT_TRUE(IsText(first(row, "wifi_p2p.dev_info.dev_name"), "Phone")) << line;
        EXPECT_EQ(first(row, "wlan.bssid"), phoneText) << "the phone's own address as BSSID: " << line;
        EXPECT_TRUE(qzl_test::TsharkText(row, "_ws.malformed").empty()) << "malformed: " << line;
    }
    // The WPS element comes before the P2P element, and the answer carries the eight OFDM rates only.
    const std::string layout = qzl_test::TsharkLine(answers[0], {"wlan.tag.number", "wlan.supported_rates", "wlan.tag.oui"});
    EXPECT_EQ(qzl_test::TsharkText(answers[0], "wlan.tag.number").rfind("0,1,3,", 0), 0u)
        << "SSID, rates, DS parameters first: " << layout;
    EXPECT_EQ(qzl_test::TsharkText(answers[0], "wlan.supported_rates"), "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c") << layout;
    EXPECT_EQ(qzl_test::TsharkText(answers[0], "wlan.tag.oui"), "20722,5271450")
        << "the WPS element (00-50-F2), then the P2P element (50-6F-9A): " << layout;
}

INSTANTIATE_TEST_SUITE_P(Pairs, DiscoveryOnAir, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace discoveryair
