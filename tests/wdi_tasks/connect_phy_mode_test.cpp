// The PHY mode a connection runs with after an earlier connection of the port lowered it, read from the
// association requests on the air: a WEP connection (with "ProhibitTKIPonHT" set) and a connection the
// OS made in host FIPS mode run without HT, and the next connection without either offers HT again.
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/tshark.h"

namespace {

using kshim::host::ConnectionState;
using kshim::host::MacAddress;

const MacAddress kCellar = {0x02, 0x00, 0x00, 0x0C, 0xE1, 0x01};
const MacAddress kLab = {0x02, 0x00, 0x00, 0x0C, 0xE1, 0x02};

// A WEP access point and an open one, both HT on 2.4 GHz.
const char kPhyWorld[] =
    "[[ap]]\nname = \"cellar\"\nssid = \"Cellar\"\nbssid = \"02:00:00:0c:e1:01\"\nband = \"2.4\"\nchannel = 6\n"
    "signal = -45\nphy = [\"ht\"]\nsecurity = \"wep\"\npassphrase = \"abcde\"\n"
    "[[ap]]\nname = \"lab\"\nssid = \"Lab\"\nbssid = \"02:00:00:0c:e1:02\"\nband = \"2.4\"\nchannel = 11\n"
    "signal = -45\nphy = [\"ht\"]\n";

class ConnectPhyMode : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        (void)deviceId;
        SetConfig("ProhibitTKIPonHT", 1);
    }

    // One connection the OS makes and ends: connected, then disconnected.
    void ConnectAndLeave(const std::string& ssid, const MacAddress& bssid, kshim::host::ConnectParameters c)
    {
        c.ssid.assign(ssid.begin(), ssid.end());
        ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS) << ssid;
        ASSERT_TRUE(wifi_->WaitTask(30000)) << ssid;
        ASSERT_EQ(wifi_->Connection().state, ConnectionState::Connected) << ssid;
        ASSERT_EQ(wifi_->Disconnect(bssid, 3), STATUS_SUCCESS) << ssid;
        ASSERT_TRUE(wifi_->WaitTask(20000)) << ssid;
    }

    // For each association request to `bssid`, in air order: whether it carries HT Capabilities.
    std::vector<bool> HtOffered(const std::string& pcap, const std::string& bssid) const
    {
        std::vector<bool> out;
        for (const std::string& line : qzl_test::Tshark("-r " + pcap + " -Y 'wlan.fc.type_subtype == 0x0000 && wlan.da == " +
                                                        bssid + "' -T fields -e wlan.ht.capabilities")) {
            out.push_back(!line.empty());  // the one field, empty when the element is absent
        }
        return out;
    }
};

TEST_P(ConnectPhyMode, AConnectionAfterAWepOrHostFipsConnectionOffersHtAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kPhyWorld));
    const std::string pcap = root_ + "/connect_phy_mode.pcap";
    std::string error;
    ASSERT_TRUE(world_->StartCapture(pcap, &error)) << error;
    ASSERT_TRUE(ScanAll());

    // WEP-40 (cipher 1) with open-system authentication: the port leaves HT for it.
    kshim::host::CipherKey key;
    key.cipher = 1;
    key.pairwise = false;
    key.keyId = 0;
    key.key = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_EQ(wifi_->AddCipherKeys({key}), STATUS_SUCCESS);
    ASSERT_EQ(wifi_->SetDefaultKeyId(0), STATUS_SUCCESS);
    kshim::host::ConnectParameters wep;
    wep.authAlgorithms = {1};
    wep.unicastCiphers = {1};
    wep.multicastCiphers = {1};
    ASSERT_NO_FATAL_FAILURE(ConnectAndLeave("Cellar", kCellar, wep));
    // An open network: HT again.
    ASSERT_NO_FATAL_FAILURE(ConnectAndLeave("Lab", kLab, {}));
    // The same network in host FIPS mode: without HT; then without host FIPS: HT again.
    kshim::host::ConnectParameters fips;
    fips.hostFips = true;
    ASSERT_NO_FATAL_FAILURE(ConnectAndLeave("Lab", kLab, fips));
    ASSERT_NO_FATAL_FAILURE(ConnectAndLeave("Lab", kLab, {}));
    world_->StopCapture();

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    EXPECT_EQ(HtOffered(pcap, "02:00:00:0c:e1:01"), (std::vector<bool>{false}));
    EXPECT_EQ(HtOffered(pcap, "02:00:00:0c:e1:02"), (std::vector<bool>{true, false, true}));
}

INSTANTIATE_TEST_SUITE_P(ThirdGeneration, ConnectPhyMode, ::testing::Values(uint16_t{0x3602}), e2e::ChipName);

}  // namespace
