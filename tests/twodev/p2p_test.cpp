// Wi-Fi Direct between two of our devices, over the air: each OS makes its Wi-Fi Direct device and
// gives it its advertisement (device name and primary type); one listens, the other discovers it and
// its OS learns the peer with the name and type the peer's OS gave.
#include <cstring>
#include <string>

#include "kshim/wditlv_p2p.h"
#include "twodev_support.h"

namespace wifidirect {
namespace {

constexpr uint16_t kDevicePort = 2;

// The advertisement an OS gives its Wi-Fi Direct device: capability 0x25, WPS 2, config methods
// 0x0188, the primary type (category, OUI 00 50 F2 04, subcategory) and the name.
void Advertise(twodev::Node& n, const std::string& name, uint16_t category, uint16_t subcategory)
{
    WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
    ad.Presence = WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY | WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO;
    ad.DeviceCapabilityBitmap = 0x25;
    ad.WpsVersions = 0x2;
    std::memcpy(ad.DeviceInfo.DeviceAddress, n.Adapter()->PortList[kDevicePort]->MacAddress, 6);
    ad.DeviceInfo.ConfigMethods = 0x0188;
    const uint8_t type[8] = {static_cast<uint8_t>(category), static_cast<uint8_t>(category >> 8), 0x00, 0x50, 0xF2, 0x04,
                             static_cast<uint8_t>(subcategory), static_cast<uint8_t>(subcategory >> 8)};
    std::memcpy(ad.DeviceInfo.PrimaryDeviceType, type, 8);
    std::vector<uint8_t> bytes(name.begin(), name.end());
    ad.DeviceInfo.DeviceName.ElementCount = static_cast<ULONG>(bytes.size());
    ad.DeviceInfo.DeviceName.pElements = bytes.data();
    ASSERT_EQ(n.wifi->P2pSetAdvertisement(ad, kDevicePort), STATUS_SUCCESS) << n.id;
}

class WifiDirect : public twodev::Devices {
protected:
    // Both devices with their Wi-Fi Direct device port, as each OS makes it.
    void StartBoth()
    {
        const auto [first, second] = GetParam();
        ASSERT_NO_FATAL_FAILURE(StartWorld(DevicesText({{"laptop", first}, {"phone", second}})));
        for (twodev::Node& n : nodes_) {
            ASSERT_EQ(os_.CreateWifiDirectDevice(n.device, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_EQ(n.wifi->SetOperationMode(0x8, kDevicePort), STATUS_SUCCESS) << n.id;
            ASSERT_TRUE(n.wifi->WaitTask(10000)) << n.id;
        }
        ASSERT_NO_FATAL_FAILURE(Advertise(NodeOf("laptop"), "Laptop", 1, 1));   // computer, PC
        ASSERT_NO_FATAL_FAILURE(Advertise(NodeOf("phone"), "Phone", 10, 5));    // telephone, smartphone
    }

    // The discover task of `who` on the social channels, ended by its OS once `peer` was reported.
    bool Discover(twodev::Node& who, const sim::air::Mac& peer)
    {
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.DiscoverMode.DiscoverType = 1;
        d.ScanMode.ScanType = 1;
        d.DwellTime.Values[2] = 3000;
        static ULONG social[] = {1, 6, 11};
        static WDI_BAND_CHANNEL_ENTRY band{1, {3, social, 0}};
        d.Presence = WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS;
        d.ChannelSettings.ElementCount = 1;
        d.ChannelSettings.pElements = &band;
        if (who.wifi->P2pDiscover(d, kDevicePort) != STATUS_SUCCESS) {
            return false;
        }
        const bool found = round_.WaitUntil([&] { return who.wifi->FindBss(Address(peer)) != nullptr; }, 20000);
        (void)who.wifi->AbortTask(kshim::host::kWdiTaskP2pDiscover, kDevicePort);
        (void)round_.WaitUntil([&] { return who.wifi->TaskRunning() == 0; }, 20000);
        return found;
    }

    static kshim::host::MacAddress Address(const sim::air::Mac& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }
    static sim::air::Mac DeviceAddress(const twodev::Node& n)
    {
        return sim::air::MacAt(n.Adapter()->PortList[kDevicePort]->MacAddress);
    }
};

TEST_P(WifiDirect, DiscoveryListsThePeerWithItsNameAndType)
{
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    twodev::Node& laptop = NodeOf("laptop");
    twodev::Node& phone = NodeOf("phone");
    ASSERT_EQ(phone.wifi->P2pSetListenState(8, kDevicePort), STATUS_SUCCESS);
    const sim::air::Mac phoneAddress = DeviceAddress(phone);
    ASSERT_TRUE(Discover(laptop, phoneAddress)) << "the laptop's OS never learnt of the phone";
    const kshim::host::BssListEntry* entry = laptop.wifi->FindBss(Address(phoneAddress));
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
