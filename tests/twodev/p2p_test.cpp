// Wi-Fi Direct between two of our devices, over the air: each OS makes its Wi-Fi Direct device and
// gives it its advertisement (device name and primary type); one listens, the other discovers it and
// its OS learns the peer with the name and type the peer's OS gave.
#include <string>

#include "p2p_support.h"

namespace wifidirect {
namespace {

using WifiDirect = twodev::P2pDevices;

TEST_P(WifiDirect, DiscoveryListsThePeerWithItsNameAndType)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    twodev::Node& laptop = NodeOf("laptop");
    ASSERT_EQ(Direct(1).Listen(true), STATUS_SUCCESS);
    const kshim::host::MacAddress phoneAddress = Direct(1).DeviceAddress();
    ASSERT_TRUE(Discover(0, phoneAddress)) << "the laptop's OS never learnt of the phone";
    const kshim::host::BssListEntry* entry = laptop.wifi->FindBss(phoneAddress);
    ASSERT_NE(entry, nullptr);
    const std::vector<uint8_t>& body = entry->Body();
    const std::string text(body.begin(), body.end());
    EXPECT_NE(text.find("Phone"), std::string::npos) << "the phone's device name";
    // The primary device type in wire order: category 10, OUI 00 50 F2 04, subcategory 5.
    const std::string type("\x00\x0A\x00\x50\xF2\x04\x00\x05", 8);
    EXPECT_NE(text.find(type), std::string::npos) << "the phone's primary device type";
}

INSTANTIATE_TEST_SUITE_P(Pairs, WifiDirect, ::testing::ValuesIn(twodev::kPairs), twodev::PairName);

}  // namespace
}  // namespace wifidirect
