// A connection the OS makes in host FIPS mode: the host protects its own data frames, so the station
// sends each as the OS wrote it, protected or not, where an ordinary connection protects every data
// frame once the keys are in. tshark reads the protection bit on the air.
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/ndiscommon/adapter.h"
#include "support/chip_name.h"
#include "support/eventually.h"
#include "tshark.h"

namespace security {
namespace {

using kshim::host::ConnectionState;

constexpr uint8_t kProtectedBit = 0x40;  // frame control, second byte

class HostFips : public e2e::EndToEnd {
protected:
    // The OS connects to the WPA2 network in host FIPS mode and, once the keys are in, sends two data
    // frames to the wired host: the first as the OS writes a frame, the second with the protection bit
    // set. The protection bit of each on the air, in order.
    std::vector<std::string> SendTwo()
    {
        const std::string pcap = root_ + "/host_fips.pcap";
        std::string error;
        EXPECT_TRUE(world_->StartCapture(pcap, &error)) << error;
        kshim::host::ConnectParameters c;
        c.authAlgorithms = {7};
        c.unicastCiphers = {4};
        c.multicastCiphers = {4};
        c.passphrase = "fips network";
        c.hostFips = true;
        const Outcome o = ScanAndConnect("Fips", c);
        EXPECT_TRUE(o.completed && wifi_->Connection().state == ConnectionState::Connected) << o.stoppedAt;
        EXPECT_TRUE(wifi_->WaitHandshake(20000));
        const MP_PORT* port = Adapter()->PortList[0];
        kshim::host::MacAddress own{};
        std::copy(port->MacAddress, port->MacAddress + 6, own.begin());
        std::vector<uint8_t> plain = e2e::ToWiredHost(kBssid, own, 1, 120);
        std::vector<uint8_t> marked = e2e::ToWiredHost(kBssid, own, 2, 120);
        marked[1] |= kProtectedBit;
        EXPECT_EQ(wifi_->SendData({plain, marked}), 2u);
        EXPECT_TRUE(qzl_test::Eventually([&] { return wifi_->TxOutstanding() == 0; }, 5000));
        world_->StopCapture();
        if (!qzl_test::HaveTshark()) {
            return {};
        }
        std::vector<std::string> bits;
        for (const std::string& line : qzl_test::Tshark(
                 "-r " + pcap + " -Y 'wlan.fc.type == 2 && wlan.da == 02:b0:00:00:00:02' -T fields -e wlan.fc.protected")) {
            bits.push_back(line == "1" || line == "True" ? "protected" : "clear");
        }
        return bits;
    }

    const kshim::host::MacAddress kBssid = {0x02, 0x00, 0x00, 0x0F, 0x1B, 0x01};
};

TEST_P(HostFips, DataFramesKeepTheProtectionBitTheOsGaveThem)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), R"(
[[ap]]
ssid = "Fips"
bssid = "02:00:00:0f:1b:01"
band = "2.4"
channel = 6
phy = ["ht"]
security = "wpa2-psk"
passphrase = "fips network"
signal = -45
)"));
    const std::vector<std::string> fips = SendTwo();
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    EXPECT_EQ(fips, (std::vector<std::string>{"clear", "protected"}));
}

INSTANTIATE_TEST_SUITE_P(Generations, HostFips, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

}  // namespace
}  // namespace security
