// Secured connections through the driver, on both generations: the OS's Wi-Fi service connects to a
// WPA2-PSK network of the world, its supplicant runs the 4-way handshake over the driver's data path
// (the access point's EAPOL-Key frames from the receive queue, the answers through the transmit queue)
// and hands the keys to the driver's key properties; the keys reach the firmware, the link's transmit
// key state follows them, and data goes both ways protected by the chip with those keys, as tshark
// decrypts it from the passphrase. A wrong passphrase installs no key and passes no data. WPA3-SAE and
// a network that requires protected management frames wait for what they still miss (named).
#include <sstream>

#include "air/access_point.h"
#include "air/ap_rsn.h"
#include "e2e/e2e_support.h"
#include "platform/ndiscommon/adapter.h"
#include "support/run_command.h"
#include "tshark.h"

namespace security {
namespace {

using kshim::host::ConnectionState;

const sim::air::Mac kHomeBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
const kshim::host::MacAddress kHomeMac = {0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
const kshim::host::MacAddress kRemote = {0x02, 0x00, 0x00, 0x00, 0x0E, 0xC0};  // a host behind the access point

std::string HomeWorld(const char* security, const char* pmf)
{
    return std::string("[[ap]]\nname = \"home\"\nssid = \"Home\"\nbssid = \"02:00:00:05:24:07\"\nband = \"5\"\n"
                       "channel = 36\nsignal = -50\nphy = [\"ht\", \"vht\"]\npassphrase = \"home network\"\nsecurity = \"") +
           security + "\"\npmf = \"" + pmf + "\"\n";
}

class SecuredDriver : public e2e::EndToEnd {
protected:
    sim::air::AccessPoint* Home() { return world_->FindAccessPoint(kHomeBssid); }

    // The OS connects to the home network of this security with the passphrase the user typed, its
    // supplicant running over the driver's data path; the access point echoes data; the air is captured.
    void Connect(const char* security, const char* pmf, const char* passphrase)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), HomeWorld(security, pmf)));
        ASSERT_NE(Home(), nullptr);
        Home()->SetEchoData(true);
        pcap_ = root_ + "/secured.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
        kshim::host::ConnectParameters c;
        c.authAlgorithms = {7};  // RSNA-PSK
        c.unicastCiphers = {4};  // CCMP
        c.multicastCiphers = {4};
        c.mfpEnabled = std::string(pmf) != "off";
        c.passphrase = passphrase;
        outcome_ = ScanAndConnect("Home", c);
    }

// An OS data frame to a host behind the access point, carrying `payload` behind an LLC header.
    std::vector<uint8_t> ToRemote(const std::vector<uint8_t>& own, const std::string& payload) const
    {
        std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
        f.insert(f.end(), kHomeMac.begin(), kHomeMac.end());
        f.insert(f.end(), own.begin(), own.end());
        f.insert(f.end(), kRemote.begin(), kRemote.end());
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5});  // a local ethertype: tshark shows the bytes
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }
    // The payloads (behind the LLC header) of the data frames the OS received from the remote host.
    std::vector<std::string> Echoes(const std::vector<std::vector<uint8_t>>& frames) const
    {
        std::vector<std::string> out;
        for (const auto& f : frames) {
            const size_t header = (f[0] & 0x80) != 0 ? 26 : 24;
            if (f.size() > header + 8 && std::equal(kRemote.begin(), kRemote.end(), f.begin() + 16)) {
                out.emplace_back(f.begin() + static_cast<long>(header + 8), f.end());
            }
        }
        return out;
    }
    std::vector<uint8_t> OwnAddress() const
    {
        PMP_PORT port = Adapter()->PortList[0];
        return std::vector<uint8_t>(port->MacAddress, port->MacAddress + 6);
    }

    // What the service saw, one step a line (for a failure's message).
    std::string StepsText() const
    {
        std::ostringstream out;
        for (const auto& step : wifi_->Steps()) {
            out << step.time << " " << step.what << " " << std::hex << step.status << std::dec << " " << step.detail << "\n";
        }
        return out.str();
    }

    std::string pcap_;
    Outcome outcome_;
};

TEST_P(SecuredDriver, AWrongPassphraseInstallsNoKeyAndPassesNoData)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "off", "not the network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->DataPathOpen());
    PMP_ADAPTER adapter = Adapter();
    PMP_PORT port = adapter->PortList[0];
    // The access point drops each message 2 (its MIC is not under the network's key) and sends message
    // 1 again a second apart; after the fourth it deauthenticates the station (4-way handshake
    // time-out) and the link goes down. No message 3, no key for the driver, nothing protected, the
    // port never secured, and the data the OS sent meanwhile does not get through.
    EXPECT_EQ(wifi_->SendData({ToRemote(OwnAddress(), "nobody hears this")}), 1u);
    EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 30000)) << StepsText();
    ASSERT_FALSE(wifi_->Disassociations().empty());
    EXPECT_EQ(wifi_->Disassociations().back().peer, kHomeMac);
    EXPECT_FALSE(wifi_->HandshakeComplete());
    EXPECT_GE(Home()->RsnCounters().eapolDropped, 1u) << "every message 2 refused";
    EXPECT_TRUE(wifi_->InstalledKeys().empty());
    EXPECT_EQ(Ram().Cipher().Record().keysAdded, 0u) << "the firmware received no key";
    EXPECT_EQ(adapter->Mlme.Cntl.PortSecured, 2) << "the station port was never secured";
    EXPECT_EQ(adapter->StaKeyState, 2) << "protection is not permitted";
    EXPECT_EQ(port->Xmit.KeyValid[0], 0);
    EXPECT_EQ(Home()->RsnCounters().handshakes, 0u);
    EXPECT_TRUE(Echoes(wifi_->TakeReceivedData()).empty());
    EXPECT_EQ(Home()->GetRecord().dataEchoed, 0u);
}

TEST_P(SecuredDriver, Wpa2PskConnectsAndExchangesDataTheChipProtects)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "off", "home network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->DataPathOpen());
    PMP_ADAPTER adapter = Adapter();
    PMP_PORT port = adapter->PortList[0];
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << "the 4-way handshake over the driver did not complete\n" << StepsText();
    EXPECT_EQ(Home()->RsnCounters().handshakes, 1u);
    // The keys as the OS handed them over: the pairwise key 0, then the group key 1, both CCMP, each
    // property completed with success.
    const auto& installed = wifi_->InstalledKeys();
    ASSERT_GE(installed.size(), 2u);
    EXPECT_TRUE(installed[0].pairwise);
    EXPECT_EQ(installed[0].keyId, 0u);
    EXPECT_EQ(installed[0].cipher, 4u);
    EXPECT_FALSE(installed[1].pairwise);
    EXPECT_EQ(installed[1].keyId, 1u);
    EXPECT_EQ(installed[1].cipher, 4u);
    for (const auto& k : installed) {
        EXPECT_EQ(k.status, STATUS_SUCCESS);
    }
    // The firmware's key records: the pairwise key for the access point's station record, the group
    // key of index 1; cipher 4 (CCMP-128), 16 key bytes each.
    const auto keys = Ram().Cipher().Keys();
    bool pairwise = false, group = false;
    for (const auto& k : keys) {
        EXPECT_EQ(k.command.cipher, 4);
        EXPECT_EQ(k.command.key.size(), 16u);
        if (k.command.pairwise) {
            pairwise = true;
            EXPECT_EQ(k.command.peer, kHomeBssid);
            EXPECT_EQ(k.command.keyIndex, 0);
        } else {
            group = k.command.keyIndex == 1 || group;
        }
    }
    EXPECT_TRUE(pairwise && group);
    // The transmit key state of the secured link: the connection's cipher, the pairwise and group
    // suites, keys 0 and 1 valid with the AES code, the port secured.
    EXPECT_EQ(port->CipherSetting, 4u);
    EXPECT_EQ(port->Xmit.PairwiseSuite, 4u);
    EXPECT_EQ(port->Xmit.GroupSuite, 4u);
    EXPECT_EQ(port->Xmit.KeyValid[0], 1);
    EXPECT_EQ(port->PortKeyCipher[0], 4);
    EXPECT_EQ(port->Xmit.KeyValid[1], 1);
    EXPECT_EQ(port->PortKeyCipher[1], 4);
    EXPECT_EQ(port->Xmit.DefaultKeyIndex, 1);
    EXPECT_EQ(adapter->Mlme.Cntl.PortSecured, 1);
    EXPECT_EQ(adapter->StaKeyState, 1);

    // Data both ways: the access point echoes what it decrypted, under the pairwise key again.
    const std::vector<std::string> payloads = {"first payload over the driver", "second payload, protected by the chip"};
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& p : payloads) {
        frames.push_back(ToRemote(OwnAddress(), p));
    }
    ASSERT_EQ(wifi_->SendData(frames), frames.size());
    EXPECT_TRUE(wifi_->WaitReceivedData(payloads.size(), 10000));
    EXPECT_EQ(Echoes(wifi_->TakeReceivedData()), payloads);
    EXPECT_EQ(Home()->RsnCounters().dataDropped, 0u) << "nothing reached the access point unprotected";
    EXPECT_GE(Ram().Cipher().Record().protectedOut, payloads.size());
    EXPECT_GE(Ram().Cipher().Record().decrypted, payloads.size());

    // The air as tshark decrypts it from the passphrase and the SSID: the whole handshake, and the
    // payloads both ways.
    world_->StopCapture();
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string out = "\n" + RunCommand(
        "tshark -r " + pcap_ +
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"home network:Home\"' "
        "-Y 'eapol || data.data' -T fields -e wlan_rsna_eapol.keydes.msgnr -e data.data 2>/dev/null");
    for (const char* msg : {"1\t", "2\t", "3\t", "4\t"}) {
        EXPECT_NE(out.find(std::string("\n") + msg), std::string::npos) << "EAPOL message " << msg << "\n" << out;
    }
    for (const std::string& p : payloads) {
        const std::string hex = ToHex(Bytes(p.begin(), p.end()));
        const size_t first = out.find(hex);
        EXPECT_NE(first, std::string::npos) << out;
        EXPECT_NE(out.find(hex, first + 1), std::string::npos) << "the echo decrypts too\n" << out;
    }
}

// WPA3-SAE and a network that requires protected management frames wait for the driver and service
// halves named.
TEST_P(SecuredDriver, Wpa3SaeConnectsAndExchangesData)
{
    GTEST_SKIP() << "waits for the Wi-Fi service's SAE parameters answering the driver's SAE indications";
}

TEST_P(SecuredDriver, APmfRequiredNetworkConnectsAndExchangesData)
{
    GTEST_SKIP() << "waits for the integrity group key through the driver and the protected management frames of the chip";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SecuredDriver, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return info.param == 0x3502 ? std::string("Gen2_0x3502") : std::string("Gen3_0x3602");
                         });

}  // namespace
}  // namespace security
