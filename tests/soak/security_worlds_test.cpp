// Networks of mixed security as people meet them, each run as a person runs it: the OS scans, finds
// the network in its BSS list with the security its beacons advertise, connects with the profile a
// user would have for it, and data flows; or the network refuses the connection for the reason its
// access point gives. Both chip generations; simulated time.
#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "air/access_point.h"
#include "air/ap_rsn.h"
#include "e2e/e2e_support.h"
#include "hal/common/hal_postdl.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/registry.h"
#include "kshim/host/wake.h"
#include "platform/ndiscommon/adapter.h"
#include "support/eventually.h"
#include "support/tshark.h"

namespace securityworlds {
namespace {

using kshim::host::ConnectionState;

const sim::air::Mac kApBssid = {0x02, 0x00, 0x00, 0x0C, 0xAF, 0xE0};
const kshim::host::MacAddress kApMac = {0x02, 0x00, 0x00, 0x0C, 0xAF, 0xE0};
const kshim::host::MacAddress kRemote = {0x02, 0x00, 0x00, 0x00, 0x0E, 0xC1};  // a host behind the access point

// One access point "Cafe" of this security on 2.4 GHz channel 6; `extra` adds keys of its table.
std::string CafeWorld(const std::string& security, const std::string& extra = {})
{
    return "[[ap]]\nname = \"cafe\"\nssid = \"Cafe\"\nbssid = \"02:00:00:0c:af:e0\"\nband = \"2.4\"\nchannel = 6\n"
           "signal = -45\nphy = [\"ht\"]\npassphrase = \"espresso please\"\nsecurity = \"" +
           security + "\"\n" + extra;
}

class SecurityWorld : public e2e::EndToEnd {
protected:
    // The driver loads with its system event log on, as a diagnosing installation sets it.
    void SetUp() override
    {
        e2e::EndToEnd::SetUp();
        ReloadWithSystemEventLog();
    }

    sim::air::AccessPoint* Cafe() { return world_->FindAccessPoint(kApBssid); }

    // The device started in the world, the access point echoing data, the air captured.
    void StartWorld(const std::string& worldText)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), worldText));
        ASSERT_NE(Cafe(), nullptr);
        Cafe()->SetEchoData(true);
        pcap_ = root_ + "/security_world.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
    }

    // The access point's entry of the OS's BSS list after a scan of every channel.
    const kshim::host::BssListEntry* ScannedCafe()
    {
        if (!ScanAll()) {
            return nullptr;
        }
        for (const auto& e : wifi_->BssList()) {
            if (e.bssid == kApMac) {
                return &e;
            }
        }
        return nullptr;
    }

    // An OS data frame to the host behind the access point carrying `payload` behind an LLC header.
    std::vector<uint8_t> ToRemote(const std::string& payload) const
    {
        PMP_PORT port = Adapter()->PortList[0];
        std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
        f.insert(f.end(), kApMac.begin(), kApMac.end());
        f.insert(f.end(), port->MacAddress, port->MacAddress + 6);
        f.insert(f.end(), kRemote.begin(), kRemote.end());
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0xB5});
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }
    // Sends the payloads and gives the echoes that came back (behind the LLC header).
    std::vector<std::string> RoundTrip(const std::vector<std::string>& payloads)
    {
        std::vector<std::vector<uint8_t>> frames;
        for (const std::string& p : payloads) {
            frames.push_back(ToRemote(p));
        }
        if (wifi_->SendData(frames) != frames.size()) {
            return {};
        }
        (void)wifi_->WaitReceivedData(payloads.size(), 10000);
        std::vector<std::string> out;
        for (const auto& f : wifi_->TakeReceivedData()) {
            const size_t header = (f[0] & 0x80) != 0 ? 26 : 24;
            if (f.size() > header + 8 && std::equal(kRemote.begin(), kRemote.end(), f.begin() + 16)) {
                out.emplace_back(f.begin() + static_cast<long>(header + 8), f.end());
            }
        }
        return out;
    }

    // What the driver made of the network it joined, as its "Connect Info" event-log record says:
    // the authentication algorithm and the cipher it took the network to run (0, 0 without one).
    static std::pair<uint32_t, uint32_t> ConnectInfo()
    {
        std::pair<uint32_t, uint32_t> out{0, 0};
        for (const auto& e : kshim::host::ErrorLogSnapshot()) {
            if (e.errorCode == 0x40020406u && e.dumpData.size() >= 51) {
                out = {U32(e.dumpData, 43), U32(e.dumpData, 47)};
            }
        }
        return out;
    }
    static uint32_t U32(const std::vector<uint8_t>& b, size_t at)
    {
        return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
               static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    }

    std::string StepsText() const
    {
        std::ostringstream out;
        for (const auto& step : wifi_->Steps()) {
            out << step.time << " " << step.what << " " << std::hex << step.status << std::dec << " " << step.detail << "\n";
        }
        return out.str();
    }

    // tshark's fields of the frames of the capture that pass `filter`, one line each.
    std::vector<std::vector<std::string>> AirFields(const std::string& filter, const std::string& fields)
    {
        world_->StopCapture();
        std::vector<std::vector<std::string>> out;
        for (const std::string& line : qzl_test::Tshark("-r " + pcap_ + " -Y '" + filter + "' -T fields " + fields)) {
            out.push_back(qzl_test::TsharkFields(line));
        }
        return out;
    }

    // The authentication frames of the air, one line each: time, sequence, status.
    static std::string AuthText(const std::vector<std::vector<std::string>>& frames)
    {
        std::ostringstream out;
        for (const auto& f : frames) {
            for (size_t i = 0; i < f.size() && i < 3; ++i) {
                out << f[i] << " ";
            }
            out << "\n";
        }
        return out.str();
    }

    std::string pcap_;
};

// ---- a WPA/WPA2 access point whose group cipher is TKIP ----------------------------------------------------
// The café's old access point runs WPA and WPA2 side by side: pairwise CCMP or TKIP, and a TKIP group
// key for everyone. The OS lists it with its RSN element naming the TKIP group; the user's WPA2-Personal
// profile (CCMP) connects: the association request names the group cipher the access point runs, the
// OS is told it with the association's result, its supplicant installs the 32-byte TKIP group key as
// TKIP, and data flows under the CCMP pairwise key.
class TkipGroupNetwork : public SecurityWorld {};

TEST_P(TkipGroupNetwork, AWpa2ProfileConnectsNamingTheTkipGroupAndDataFlows)
{
    ASSERT_NO_FATAL_FAILURE(StartWorld(CafeWorld("wpa-wpa2")));
    const kshim::host::BssListEntry* cafe = ScannedCafe();
    ASSERT_NE(cafe, nullptr) << "the scan did not list the access point";
    const auto rsn = cafe->Element(48);
    ASSERT_TRUE(rsn.has_value());
    ASSERT_GE(rsn->size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(rsn->begin() + 2, rsn->begin() + 6), (std::vector<uint8_t>{0x00, 0x0F, 0xAC, 0x02}))
        << "the group suite the OS lists: TKIP";
    EXPECT_TRUE(cafe->Element(221).has_value()) << "the WPA element beside it";

    kshim::host::ConnectParameters c;
    c.ssid = {'C', 'a', 'f', 'e'};
    c.authAlgorithms = {7};     // RSNA-PSK
    c.unicastCiphers = {4};     // CCMP
    c.multicastCiphers = {4};   // the profile's own cipher
    c.passphrase = "espresso please";
    ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000));
    ASSERT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();

    // The keys as the OS installed them: pairwise CCMP, group key 1 as TKIP (16 key bytes, 16 MIC
    // bytes); the firmware received the group key with cipher 2 and 32 bytes.
    const auto& installed = wifi_->InstalledKeys();
    ASSERT_EQ(installed.size(), 2u) << StepsText();
    EXPECT_TRUE(installed[0].pairwise);
    EXPECT_EQ(installed[0].cipher, 4u);
    EXPECT_FALSE(installed[1].pairwise);
    EXPECT_EQ(installed[1].keyId, 1u);
    EXPECT_EQ(installed[1].cipher, 2u);
    for (const auto& k : installed) {
        EXPECT_EQ(k.status, STATUS_SUCCESS);
    }
    bool tkipGroup = false;
    for (const auto& k : Ram().Cipher().Keys()) {
        if (!k.command.pairwise && k.command.keyIndex == 1) {
            tkipGroup = k.command.cipher == 2 && k.command.key.size() == 32;
        }
    }
    EXPECT_TRUE(tkipGroup) << "the firmware's group key 1: TKIP, 32 bytes";

    const std::vector<std::string> payloads = {"a latte to go", "and a croissant"};
    EXPECT_EQ(RoundTrip(payloads), payloads);
    EXPECT_EQ(Cafe()->RsnCounters().dataDropped, 0u);

    if (GetParam() == 0x3602) {
        // The laptop sleeps with the group-key rekey offloaded: the third generation's firmware is told
        // the link's ciphers, pairwise CCMP (0x10) and group TKIP (0x08).
        const size_t before = Ram().Unified().Record().wakeItems.size();
        kshim::host::SetRsnRekeyOffloads(device_->Handle(), {{1, 1, std::vector<uint8_t>(16, 0x4B), std::vector<uint8_t>(16, 0x4E)}});
        kshim::host::SleepOptions sleep;
        sleep.wake = kshim::host::SleepOptions::Wake::Arm;
        ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
        const auto items = Ram().Unified().Record().wakeItems;
        const sim::fw::UnifiedRamRecord::WakeItem* rekey = nullptr;
        for (size_t i = before; i < items.size(); ++i) {
            if (items[i].cmdId == 0x06 && items[i].tag == 2) {
                rekey = &items[i];
            }
        }
        ASSERT_NE(rekey, nullptr) << "no group-key rekey offload reached the firmware";
        ASSERT_GE(rekey->value.size(), 56u);
        EXPECT_EQ(U32(rekey->value, 48), 0x10u) << "pairwise cipher bits";
        EXPECT_EQ(U32(rekey->value, 52), 0x08u) << "group cipher bits";
        ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    }

    // The request on the air as tshark reads it: group TKIP, pairwise CCMP, PSK.
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // One run of tshark: the association requests to the network and every association response.
    std::vector<std::vector<std::string>> requests;
    std::vector<std::vector<std::string>> responses;
    for (std::vector<std::string> f :
         AirFields("(wlan.fc.type_subtype == 0x0000 && wlan.bssid == 02:00:00:0c:af:e0) || wlan.fc.type_subtype == 0x0001",
                   "-e wlan.fc.type_subtype -e wlan.rsn.gcs.type -e wlan.rsn.pcs.type -e wlan.rsn.akms.type -e wlan.fixed.status_code")) {
        f.resize(5);
        if (f[0] == "0x0000") {
            requests.push_back({f[1], f[2], f[3], f[4]});
        } else {
            responses.push_back({f[4]});
        }
    }
    ASSERT_FALSE(requests.empty());
    for (const auto& f : requests) {
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f[0], "2") << "group suite";
        EXPECT_EQ(f[1], "4") << "pairwise suite";
        EXPECT_EQ(f[2], "2") << "AKM";
    }
    ASSERT_FALSE(responses.empty());
    EXPECT_TRUE(responses.back()[0] == "0x0000" || responses.back()[0] == "0") << responses.back()[0];
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, TkipGroupNetwork, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);


// ---- an access point that offers fast transition with a pre-shared key only -----------------------------
// The office's roaming network offers FT-PSK alone (AKM 4, with its Mobility Domain element). The OS
// lists it with that AKM; the driver reads it as the PSK network it is (not as an open one) and takes it
// as a candidate for the user's WPA2-Personal profile. A first association names the PSK AKM (fast
// transition is for roams within the mobility domain), which an access point offering FT-PSK alone
// refuses with status 43 (invalid AKMP).
class FtPskOnlyNetwork : public SecurityWorld {};

TEST_P(FtPskOnlyNetwork, IsFoundAsAPskNetworkAndRefusesTheFirstAssociationForItsAkm)
{
    ASSERT_NO_FATAL_FAILURE(StartWorld(CafeWorld("wpa2-psk", "akms = [\"ft-psk\"]\n")));
    const kshim::host::BssListEntry* cafe = ScannedCafe();
    ASSERT_NE(cafe, nullptr) << "the scan did not list the access point";
    const auto rsn = cafe->Element(48);
    ASSERT_TRUE(rsn.has_value());
    ASSERT_GE(rsn->size(), 18u);
    EXPECT_EQ(std::vector<uint8_t>(rsn->begin() + 12, rsn->begin() + 18), (std::vector<uint8_t>{1, 0, 0x00, 0x0F, 0xAC, 4}))
        << "one AKM the OS lists: FT-PSK";
    EXPECT_TRUE(cafe->Element(54).has_value()) << "the Mobility Domain element";

    kshim::host::ConnectParameters c;
    c.ssid = {'C', 'a', 'f', 'e'};
    c.authAlgorithms = {7};
    c.unicastCiphers = {4};
    c.multicastCiphers = {4};
    c.passphrase = "espresso please";
    ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(60000));
    EXPECT_NE(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_EQ(ConnectInfo(), (std::pair<uint32_t, uint32_t>{7, 4})) << "the driver joined it as RSNA-PSK with CCMP";
    EXPECT_GE(Cafe()->GetRecord().assocRequests, 1u) << StepsText();
    EXPECT_TRUE(Cafe()->Stations().empty() || Cafe()->Stations()[0].state != sim::air::StationState::Associated);

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // One run of tshark: the association requests to the network and every association response.
    const auto frames = AirFields("(wlan.fc.type_subtype == 0x0000 && wlan.bssid == 02:00:00:0c:af:e0) || wlan.fc.type_subtype == 0x0001",
                                  "-e wlan.fc.type_subtype -e wlan.rsn.akms.type -e wlan.fixed.status_code");
    std::vector<std::vector<std::string>> requests;
    std::vector<std::vector<std::string>> responses;
    for (std::vector<std::string> f : frames) {
        f.resize(3);
        if (f[0] == "0x0000") {
            requests.push_back({f[1]});
        } else {
            responses.push_back({f[2]});
        }
    }
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0][0], "2") << "the request names the PSK AKM";
    ASSERT_FALSE(responses.empty());
    for (const auto& f : responses) {
        EXPECT_EQ(std::stoul(f[0], nullptr, 0), 43u) << "invalid AKMP";
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, FtPskOnlyNetwork, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

// ---- protected management frames -------------------------------------------------------------------------
// A home network that requires protected management frames (WPA2-PSK), its integrity group key under
// BIP-CMAC-128, or under BIP-GMAC-256 where the access point runs that.
class ProtectedManagementNetwork : public SecurityWorld {
protected:
    // The integrity cipher of the world, as the world file names it, and its OS cipher value.
    virtual const char* IntegrityCipher() const { return "bip-cmac-128"; }
    virtual uint32_t IntegrityOsCipher() const { return 6; }

    void ConnectProtected()
    {
        ASSERT_NO_FATAL_FAILURE(StartWorld(CafeWorld(
            "wpa2-psk", std::string("pmf = \"required\"\npmf_cipher = \"") + IntegrityCipher() + "\"\n")));
        ASSERT_NE(ScannedCafe(), nullptr);
        ASSERT_NO_FATAL_FAILURE(JoinProtected(Cafe(), "Cafe", IntegrityOsCipher()));
    }
    // Connects to the network `ssid` of access point `ap` with protected management frames required,
    // its integrity group key of OS cipher `integrityCipher`.
    void JoinProtected(sim::air::AccessPoint* ap, const std::string& ssid, uint32_t integrityCipher)
    {
        ASSERT_NE(ap, nullptr);
        const size_t keysBefore = wifi_->InstalledKeys().size();
        kshim::host::ConnectParameters c;
        c.ssid.assign(ssid.begin(), ssid.end());
        c.authAlgorithms = {7};
        c.unicastCiphers = {4};
        c.multicastCiphers = {4};
        c.mfpEnabled = true;
        c.passphrase = "espresso please";
        ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(30000));
        ASSERT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();
        ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();
        ASSERT_TRUE(qzl_test::Eventually([&] { return ap->RsnCounters().handshakes >= 1; }, 10000));
        bool integrity = false;
        const auto& installed = wifi_->InstalledKeys();
        for (size_t i = keysBefore; i < installed.size(); ++i) {
            const auto& k = installed[i];
            integrity = integrity || (!k.pairwise && k.cipher == integrityCipher && k.keyId == 4 && k.status == 0);
        }
        ASSERT_TRUE(integrity) << "the OS installed the integrity group key 4\n" << StepsText();
    }
    // Lets `ms` of simulated time pass, the OS reading what it is told meanwhile.
    void LetTimePass(int64_t ms)
    {
        (void)wifi_->WaitState(ConnectionState::Roaming, 20000, kshim::host::ClockNow() + ms * 10000);
    }
    void BroadcastDeauth(bool forged, bool forgedMic) { BroadcastDeauthBy(Cafe(), forged, forgedMic); }
    void BroadcastDeauthBy(sim::air::AccessPoint* ap, bool forged, bool forgedMic)
    {
        sim::air::ApEvent e;
        e.kind = sim::air::ApEventKind::Deauth;
        e.reason = 3;
        e.broadcast = true;
        e.forged = forged;
        e.forgedMic = forgedMic;
        e.at = kshim::host::ClockNow() + 100 * 10000;
        ap->Schedule(e);
    }
    // Payloads of the broadcast data frames the OS received from the access point.
    std::vector<std::string> GroupPayloads()
    {
        std::vector<std::string> out;
        for (const auto& f : wifi_->TakeReceivedData()) {
            const size_t header = (f[0] & 0x80) != 0 ? 26 : 24;
            if (f.size() > header + 8 && f[4] == 0xFF && f[5] == 0xFF) {
                out.emplace_back(f.begin() + static_cast<long>(header + 8), f.end());
            }
        }
        return out;
    }

    // Anyone on the air can send a deauthentication to the broadcast address in the access point's
    // name. On a link with protected management frames such a frame counts only with the Management
    // MIC element under the integrity group key: without one, or with a MIC no key made, it is ignored
    // and the link stays; the access point's own protected one ends it.
    void ForgedBroadcastDeauthenticationsAreIgnored()
    {
        ASSERT_NO_FATAL_FAILURE(ConnectProtected());
        for (const bool mic : {false, true}) {
            SCOPED_TRACE(mic ? "a forged MIC element" : "no MIC element");
            BroadcastDeauth(true, mic);
            LetTimePass(2000);
            EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();
            EXPECT_TRUE(wifi_->Disassociations().empty());
            EXPECT_EQ(RoundTrip({"still here"}), std::vector<std::string>{"still here"});
        }
        BroadcastDeauth(false, false);
        EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 20000)) << StepsText();
        ASSERT_EQ(wifi_->Disassociations().size(), 1u);
        EXPECT_EQ(wifi_->Disassociations().back().peer, kApMac);
        if (!qzl_test::HaveTshark()) {
            GTEST_SKIP() << "tshark is not installed";
        }
        // The air: three deauthentications to the broadcast address, the first without an element, the
        // others with a Management MIC element (id 76) of the cipher's length (16 or 24).
        const auto deauths = AirFields("wlan.fc.type_subtype == 0x000c && wlan.da == ff:ff:ff:ff:ff:ff",
                                       "-e wlan.fixed.reason_code -e wlan.tag.number -e wlan.tag.length");
        ASSERT_EQ(deauths.size(), 3u);
        EXPECT_EQ(deauths[0].size() < 2 ? std::string() : deauths[0][1], "");
        const std::string length = IntegrityOsCipher() == 6 ? "16" : "24";
        for (size_t i = 1; i < deauths.size(); ++i) {
            ASSERT_GE(deauths[i].size(), 3u);
            EXPECT_EQ(deauths[i][1], "76");
            EXPECT_EQ(deauths[i][2], length);
        }
    }
};

TEST_P(ProtectedManagementNetwork, AForgedBroadcastDeauthenticationIsIgnored)
{
    ForgedBroadcastDeauthenticationsAreIgnored();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ProtectedManagementNetwork,
                         ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}), e2e::ChipName);

// The same under BIP-GMAC-256: the chip holds no bytes of that key, the driver checks the element.
class GmacProtectedNetwork : public ProtectedManagementNetwork {
protected:
    const char* IntegrityCipher() const override { return "bip-gmac-256"; }
    uint32_t IntegrityOsCipher() const override { return 12; }
};

TEST_P(GmacProtectedNetwork, AForgedBroadcastDeauthenticationIsIgnored)
{
    ForgedBroadcastDeauthenticationsAreIgnored();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, GmacProtectedNetwork, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

// An integrity key goes with its link. The laptop leaves the café's BIP-GMAC-256 network and joins the
// home network next to it, which protects its management frames under BIP-CMAC-128: the home access
// point's own broadcast deauthentication checks out under the home key and ends the link (no check
// under the café's key is left over from before).
TEST_P(GmacProtectedNetwork, TheIntegrityKeyOfALinkLeftChecksNothingOnTheNext)
{
    const sim::air::Mac homeBssid = {0x02, 0x00, 0x00, 0x0C, 0xAF, 0xE1};
    ASSERT_NO_FATAL_FAILURE(StartWorld(
        CafeWorld("wpa2-psk", "pmf = \"required\"\npmf_cipher = \"bip-gmac-256\"\n") +
        "[[ap]]\nname = \"home\"\nssid = \"Home\"\nbssid = \"02:00:00:0c:af:e1\"\nband = \"2.4\"\nchannel = 11\n"
        "signal = -45\nphy = [\"ht\"]\npassphrase = \"espresso please\"\nsecurity = \"wpa2-psk\"\npmf = \"required\"\n"));
    sim::air::AccessPoint* home = world_->FindAccessPoint(homeBssid);
    ASSERT_NE(ScannedCafe(), nullptr);
    ASSERT_NO_FATAL_FAILURE(JoinProtected(Cafe(), "Cafe", 12));
    ASSERT_EQ(wifi_->Disconnect(kApMac, 3), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(20000));
    ASSERT_EQ(wifi_->Connection().state, ConnectionState::Disconnected);

    ASSERT_NO_FATAL_FAILURE(JoinProtected(home, "Home", 6));
    BroadcastDeauthBy(home, true, true);
    LetTimePass(2000);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected) << "a forged one is still ignored\n" << StepsText();
    BroadcastDeauthBy(home, false, false);
    EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 20000)) << StepsText();
    ASSERT_FALSE(wifi_->Disassociations().empty());
    EXPECT_EQ(wifi_->Disassociations().back().peer, (kshim::host::MacAddress{0x02, 0x00, 0x00, 0x0C, 0xAF, 0xE1}));
}

// The second generation brings a connection back into new firmware after a recovery and installs
// its keys again: the pairwise, the group and the integrity group key, each with its own bytes, also
// after the access point has handed out a new group key. The firmware stops answering a command, the
// driver recovers the chip, and the access point's broadcast traffic reaches the OS right after, while
// the restored integrity key still guards the link.
class RecoveredProtectedLink : public ProtectedManagementNetwork {};

TEST_P(RecoveredProtectedLink, GroupTrafficFlowsRightAfterAFirmwareRecovery)
{
    ASSERT_NO_FATAL_FAILURE(ConnectProtected());
    const sim::air::Bytes before = {'b', 'e', 'f', 'o', 'r', 'e'};
    Cafe()->SendGroupPayload(0x88B5, before, kshim::host::ClockNow() + 10 * 10000);
    ASSERT_TRUE(wifi_->WaitReceivedData(1, 10000));
    ASSERT_EQ(GroupPayloads(), std::vector<std::string>{"before"});

    // The access point hands out a new group key (index 2); the OS installs it.
    const size_t keysInstalled = wifi_->InstalledKeys().size();
    sim::air::ApEvent rekey;
    rekey.kind = sim::air::ApEventKind::GroupRekey;
    rekey.at = kshim::host::ClockNow() + 10 * 10000;
    Cafe()->Schedule(rekey);
    for (int i = 0; i < 50 && Cafe()->RsnCounters().groupRekeys == 0; ++i) {
        LetTimePass(20);  // the OS answers the group handshake meanwhile
    }
    ASSERT_EQ(Cafe()->RsnCounters().groupRekeys, 1u) << StepsText();
    LetTimePass(100);
    const auto& installed = wifi_->InstalledKeys();
    ASSERT_GT(installed.size(), keysInstalled);
    EXPECT_TRUE(std::any_of(installed.begin() + static_cast<long>(keysInstalled), installed.end(),
                            [](const auto& k) { return !k.pairwise && k.keyId == 2 && k.cipher == 4; }))
        << "the OS installed group key 2\n" << StepsText();

    // The firmware leaves a query unanswered: the driver recovers the chip.
    MP_ADAPTER* a = Adapter();
    Quiesce();
    Ram().Arm(sim::fw::Knob::Drop, sim::fw::kAnyCommand, 1);
    EXPECT_NE(HalPostDlQueryCapability(a), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] {
        return __atomic_load_n(&a->Recovery.FwRecoveryCount, __ATOMIC_ACQUIRE) >= 1 &&
               __atomic_load_n(&a->Recovery.FwRecoveryState, __ATOMIC_ACQUIRE) == 0;
    }, 60000)) << "no firmware recovery";
    // The keys went into the new firmware: pairwise 0, the group key 2, the integrity key 4, each with
    // its own bytes.
    std::map<std::pair<bool, int>, sim::air::Bytes> restored;
    for (const auto& k : Ram().Cipher().Keys()) {
        restored[{k.command.pairwise, k.command.keyIndex}] = k.command.key;
    }
    EXPECT_EQ(restored.count({true, 0}), 1u);
    ASSERT_EQ(restored.count({false, 2}), 1u) << "the group key";
    ASSERT_EQ(restored.count({false, 4}), 1u) << "the integrity group key";
    const sim::air::Bytes group = restored[{false, 2}];
    const sim::air::Bytes integrity = restored[{false, 4}];
    EXPECT_NE(group, integrity) << "the group key is not the integrity key";

    const sim::air::Bytes after = {'a', 'f', 't', 'e', 'r'};
    Cafe()->SendGroupPayload(0x88B5, after, kshim::host::ClockNow() + 10 * 10000);
    EXPECT_TRUE(wifi_->WaitReceivedData(1, 10000));
    EXPECT_EQ(GroupPayloads(), std::vector<std::string>{"after"});
    EXPECT_EQ(Ram().Cipher().Record().micFailures, 0u);
    // The restored integrity key guards the link: a forged broadcast deauthentication is ignored, the
    // access point's own one checks out and ends the link.
    BroadcastDeauth(true, true);
    LetTimePass(2000);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();
    BroadcastDeauth(false, false);
    EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 20000)) << StepsText();
}

INSTANTIATE_TEST_SUITE_P(SecondGeneration, RecoveredProtectedLink, ::testing::Values(uint16_t{0x3502}), e2e::ChipName);


// ---- a WEP access point that takes shared-key authentication only ------------------------------------------
// The old router in the cellar: WEP-40 with the key "abcde", shared-key authentication only. The OS
// gives the driver the static key, then connects with shared-key authentication: the access point's
// challenge comes back WEP-encrypted under that key in the third frame, the access point's fourth
// frame (status 0) ends the exchange, and the association follows at once, long before the 200 ms
// the exchange would otherwise wait.
class SharedKeyNetwork : public SecurityWorld {};

TEST_P(SharedKeyNetwork, ASharedKeyConnectCompletesOnTheFourthFrame)
{
    ASSERT_NO_FATAL_FAILURE(StartWorld("[[ap]]\nname = \"cellar\"\nssid = \"Cafe\"\nbssid = \"02:00:00:0c:af:e0\"\n"
                                       "band = \"2.4\"\nchannel = 6\nsignal = -45\nphy = [\"ht\"]\nsecurity = \"wep\"\n"
                                       "passphrase = \"abcde\"\nauth_algorithms = [\"shared\"]\n"));
    const kshim::host::BssListEntry* cafe = ScannedCafe();
    ASSERT_NE(cafe, nullptr);
    ASSERT_GE(cafe->Body().size(), 12u);
    EXPECT_NE(cafe->Body()[10] & 0x10, 0) << "the Privacy bit the OS lists";
    EXPECT_FALSE(cafe->Element(48).has_value()) << "no RSN element";

    kshim::host::CipherKey key;
    key.cipher = 1;  // WEP-40
    key.pairwise = false;
    key.keyId = 0;
    key.key = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_EQ(wifi_->AddCipherKeys({key}), STATUS_SUCCESS);
    ASSERT_EQ(wifi_->SetDefaultKeyId(0), STATUS_SUCCESS);
    kshim::host::ConnectParameters c;
    c.ssid = {'C', 'a', 'f', 'e'};
    c.authAlgorithms = {2};  // shared key
    c.unicastCiphers = {1};
    c.multicastCiphers = {1};
    ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000));
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();
    EXPECT_GE(Cafe()->GetRecord().assocRequests, 1u);
    EXPECT_EQ(ConnectInfo(), (std::pair<uint32_t, uint32_t>{1, 0x101})) << "joined as an open-system network with WEP";

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The exchange on the air, the third frame read by tshark after it opened it under the WEP key
    // "abcde": four frames of algorithm 1, the fourth with status 0, then the association request
    // within a few milliseconds of it.
    // One run of tshark reads the authentication frames and the association requests (the key opens only
    // the third frame; the requests' times do not depend on it).
    std::vector<std::vector<std::string>> auth;
    std::vector<std::vector<std::string>> assoc;
    for (std::vector<std::string> f : AirFields("wlan.fc.type_subtype == 0x000b || wlan.fc.type_subtype == 0x0000",
                                                "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"6162636465\"' "
                                                "-e wlan.fc.type_subtype -e frame.time_epoch -e wlan.fixed.auth_seq "
                                                "-e wlan.fixed.status_code -e wlan.fc.protected")) {
        const bool request = !f.empty() && f[0] == "0x0000";
        f.erase(f.begin());
        if (request) {
            assoc.push_back({f.empty() ? std::string() : f[0]});
        } else {
            auth.push_back(f);
        }
    }
    ASSERT_GE(auth.size(), 4u);
    std::vector<std::string> seqs;
    for (const auto& f : auth) {
        seqs.push_back(f.size() > 1 ? f[1] : "");
    }
    EXPECT_EQ(std::vector<std::string>(seqs.begin(), seqs.begin() + 4),
              (std::vector<std::string>{"0x0001", "0x0002", "0x0003", "0x0004"}));
    EXPECT_TRUE(auth[3][2] == "0x0000" || auth[3][2] == "0") << auth[3][2];
    ASSERT_GE(auth[2].size(), 4u);
    EXPECT_TRUE(auth[2][3] == "1" || auth[2][3] == "True") << "the third frame goes protected: " << auth[2][3];
    ASSERT_FALSE(assoc.empty());
    EXPECT_LT(std::stod(assoc[0][0]) - std::stod(auth[3][0]), 0.1) << "the association follows the fourth frame\n" << AuthText(auth) << StepsText();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SharedKeyNetwork, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

// ---- a WEP access point with open-system authentication ----------------------------------------------------
// The same router set to open-system authentication with the WEP-104 key "0123456789abc". The OS gives
// the driver the static key and connects; the data it sends goes out WEP-encrypted, the access point
// opens it under its key and echoes it encrypted, and the OS gets the echoes and every packet back as
// sent. tshark opens the data frames of the air under the key.
class WepNetwork : public SecurityWorld {};

TEST_P(WepNetwork, DataGoesOutEncryptedUnderTheStaticKeyAndItsEchoComesBack)
{
    ASSERT_NO_FATAL_FAILURE(StartWorld("[[ap]]\nname = \"cellar\"\nssid = \"Cafe\"\nbssid = \"02:00:00:0c:af:e0\"\n"
                                       "band = \"2.4\"\nchannel = 6\nsignal = -45\nphy = [\"ht\"]\nsecurity = \"wep\"\n"
                                       "passphrase = \"0123456789abc\"\n"));
    ASSERT_NE(ScannedCafe(), nullptr);
    kshim::host::CipherKey key;
    key.cipher = 5;  // WEP-104
    key.pairwise = false;
    key.keyId = 0;
    key.key = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c'};
    ASSERT_EQ(wifi_->AddCipherKeys({key}), STATUS_SUCCESS);
    ASSERT_EQ(wifi_->SetDefaultKeyId(0), STATUS_SUCCESS);
    kshim::host::ConnectParameters c;
    c.ssid = {'C', 'a', 'f', 'e'};
    c.authAlgorithms = {1};  // open system
    c.unicastCiphers = {5};
    c.multicastCiphers = {5};
    ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(30000));
    ASSERT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();

    const uint64_t completedBefore = wifi_->TxCompleted();
    const uint64_t unsentBefore = wifi_->TxUnsent();
    const std::vector<std::string> payloads = {"a bottle from the cellar", "and two glasses", "and the cork"};
    EXPECT_EQ(RoundTrip(payloads), payloads);
    const sim::air::AccessPoint::Record r = Cafe()->GetRecord();
    EXPECT_EQ(r.dataFrames, payloads.size()) << "data the access point opened under its key";
    EXPECT_EQ(r.wepDropped, 0u);
    EXPECT_EQ(r.dataEchoed, payloads.size());
    // Each packet is reported sent once its frame has left the air (the chip gathers its transmit-done
    // reports every 2 ms): the OS's service reads its queue until all are back.
    ASSERT_TRUE(qzl_test::Eventually([&] {
        wifi_->Poll();
        return wifi_->TxCompleted() - completedBefore == payloads.size();
    }));
    EXPECT_EQ(wifi_->TxUnsent() - unsentBefore, 0u) << "every packet went out";

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // Every data frame with a body of the air is protected and opens under the key: the payloads both ways.
    const auto data = AirFields("wlan.fc.type == 2 && wlan.fc.subtype != 4 && wlan.fc.subtype != 12",
                                "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"30313233343536373839616263\"' "
                                "-e wlan.fc.protected -e wlan.fc.ds -e data.data");
    std::vector<std::string> up;
    std::vector<std::string> down;
    for (const auto& f : data) {
        ASSERT_GE(f.size(), 3u);
        EXPECT_TRUE(f[0] == "1" || f[0] == "True") << "a data frame in the clear";
        std::string text;
        for (size_t i = 0; i + 1 < f[2].size(); i += 2) {
            text.push_back(static_cast<char>(std::stoi(f[2].substr(i, 2), nullptr, 16)));
        }
        (f[1] == "0x01" || f[1] == "1" ? up : down).push_back(text);
    }
    EXPECT_EQ(up, payloads) << "to the access point, opened by tshark";
    EXPECT_EQ(down, payloads) << "the echoes, opened by tshark";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, WepNetwork, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
}  // namespace securityworlds
