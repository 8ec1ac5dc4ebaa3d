// Secured connections through the driver, on both generations: the OS's Wi-Fi service connects to a
// WPA2-PSK network of the world, its supplicant runs the 4-way handshake over the driver's data path
// (the access point's EAPOL-Key frames from the receive queue, the answers through the transmit queue)
// and hands the keys to the driver's key properties; the keys reach the firmware, the link's transmit
// key state follows them, and data goes both ways protected by the chip with those keys, as tshark
// decrypts it from the passphrase. A wrong passphrase installs no key and passes no data. WPA3-SAE and
// a network that requires protected management frames wait for what they still miss (named).
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "air/access_point.h"
#include "air/ap_rsn.h"
#include "e2e/e2e_support.h"
#include "platform/ndiscommon/adapter.h"
#include "support/eventually.h"
#include "support/run_command.h"
#include "tshark.h"
#include "support/chip_name.h"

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
    void TearDown() override
    {
        kshim::host::ClockSetAuto(1);  // a test that stopped on the manual clock
        e2e::EndToEnd::TearDown();
    }

    sim::air::AccessPoint* Home() { return world_->FindAccessPoint(kHomeBssid); }

    // Someone other than the access point sends a deauthentication in its name, in the clear, reason 7, 100 ms
    // from now.
    void ForgeDeauthenticationIn100Ms()
    {
        sim::air::ApEvent forged;
        forged.kind = sim::air::ApEventKind::Deauth;
        forged.reason = 7;
        forged.forged = true;
        forged.at = kshim::host::ClockNow() + 100 * 10000;
        Home()->Schedule(forged);
    }

    // The OS connects to the home network of this security with the passphrase the user typed, its
    // supplicant running over the driver's data path; the access point echoes data; the air is captured.
    void Connect(const char* security, const char* pmf, const char* passphrase, uint32_t auth = 7, bool h2e = false,
                 const std::string& worldExtra = {})
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), HomeWorld(security, pmf) + worldExtra));
        ASSERT_NE(Home(), nullptr);
        Home()->SetEchoData(true);
        pcap_ = root_ + "/secured.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
        kshim::host::ConnectParameters c;
        c.authAlgorithms = {auth};  // 7 RSNA-PSK, 9 WPA3-SAE
        c.saeHashToElement = h2e;
        c.unicastCiphers = {4};  // CCMP
        c.multicastCiphers = {4};
        c.mfpEnabled = osMfp_.value_or(std::string(pmf) != "off");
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
        const MP_PORT* port = Adapter()->PortList[0];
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

    void SaeConnects(bool h2e, bool antiClogging);
    void ProtectionSettingsReachTheRequest(uint32_t hlk, bool osMfp, bool expectMfpc);

    // The registry's "Hlk_feature_optional" of the next start (the driver's default when unset).
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        if (hlk_) {
            SetConfig("Hlk_feature_optional", *hlk_);
        }
    }
    std::optional<uint32_t> hlk_;
    std::optional<bool> osMfp_;  // the OS's protected-management setting (default: on unless the network has none)

    // The keys of a link with protected management frames as the OS handed them over: pairwise 0 and
    // group 1 (CCMP, OS cipher 4), and the integrity group key 4 (BIP-CMAC-128, OS cipher 6), each
    // property completed with success; the firmware received the 16-byte integrity key 4.
    void ExpectKeysWithIntegrity()
    {
        const auto& installed = wifi_->InstalledKeys();
        ASSERT_EQ(installed.size(), 3u) << StepsText();
        EXPECT_TRUE(installed[0].pairwise);
        EXPECT_EQ(installed[0].cipher, 4u);
        EXPECT_FALSE(installed[1].pairwise);
        EXPECT_EQ(installed[1].keyId, 1u);
        EXPECT_EQ(installed[1].cipher, 4u);
        EXPECT_FALSE(installed[2].pairwise);
        EXPECT_EQ(installed[2].keyId, 4u);
        EXPECT_EQ(installed[2].cipher, 6u);
        for (const auto& k : installed) {
            EXPECT_EQ(k.status, STATUS_SUCCESS);
        }
        bool integrity = false;
        for (const auto& k : Ram().Cipher().Keys()) {
            integrity = integrity || (!k.command.pairwise && k.command.keyIndex == 4 && k.command.key.size() == 16);
        }
        EXPECT_TRUE(integrity) << "the firmware received the integrity group key 4";
    }

    // A connect to the WPA3-SAE network whose access point lets the first commits and confirms go
    // unanswered; the air is captured. The scan runs on the automatic clock, the connect on the manual
    // one (StepUntil moves it).
    void StartSae(unsigned ignoreCommits, unsigned ignoreConfirms)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), HomeWorld("wpa3-sae", "required")));
        Home()->IgnoreSae(ignoreCommits, ignoreConfirms);
        pcap_ = root_ + "/sae.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
        ASSERT_TRUE(ScanAll());
        ASSERT_TRUE(qzl_test::Settle());
        kshim::host::ClockSetManual();
        kshim::host::ConnectParameters c;
        c.ssid = {'H', 'o', 'm', 'e'};
        c.authAlgorithms = {9};
        c.unicastCiphers = {4};
        c.multicastCiphers = {4};
        c.mfpEnabled = true;
        c.passphrase = "home network";
        ASSERT_EQ(wifi_->Connect(c), STATUS_SUCCESS);
    }
    // The manual clock moves on 1 ms at a time; at each step the simulation settles and the OS's
    // service reads what it was told and answers it (until its answers set off nothing more), then
    // `done` is asked. False when it does not hold within `limitMs` of simulated time.
    bool StepUntil(const std::function<bool()>& done, int limitMs)
    {
        for (int ms = 0;; ++ms) {
            uint64_t seen = 0;
            do {
                seen = kshim::host::WifiIndicationsEnd();
                wifi_->Poll();
                if (!qzl_test::Settle()) {
                    return false;
                }
            } while (kshim::host::WifiIndicationsEnd() != seen);
            if (done()) {
                return true;
            }
            if (ms == limitMs) {
                return false;
            }
            kshim::host::ClockAdvanceMs(1);
        }
    }
    // SAE commits (sequence 1) and confirms (2) of the station the access point left unanswered.
    uint64_t Unanswered() const { return world_->FindAccessPoint(kHomeBssid)->GetRecord().unanswered; }
    ULONG SaeState() const { return Adapter()->PortList[0]->Mlme.SaeMachine.CurrState; }
    // Waits until the access point has taken the station's message 4: the supplicant is done once it
    // has sent it, while the frame may still be on its way through the driver and the air.
    bool ApKeyedTheStation()
    {
        return qzl_test::Eventually([&] { return Home()->RsnCounters().handshakes >= 1; }, 10000);
    }
    // Lets `ms` of simulated time pass (the automatic clock runs on to it), indications read meanwhile.
    void LetTimePass(int64_t ms)
    {
        (void)wifi_->WaitState(ConnectionState::Roaming, 20000, kshim::host::ClockNow() + ms * 10000);  // no roam here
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
    const MP_PORT* port = adapter->PortList[0];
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
    const MP_PORT* port = adapter->PortList[0];
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << "the 4-way handshake over the driver did not complete\n" << StepsText();
    EXPECT_TRUE(ApKeyedTheStation());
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

// The SAE indications the OS received as their types, each with the request type it answered with.
std::string SaeTypes(const std::vector<kshim::host::SaeIndicationRecord>& r)
{
    std::string out;
    for (const auto& i : r) {
        out += std::to_string(i.type) + (i.answer ? ">" + std::to_string(*i.answer) : std::string()) + " ";
    }
    return out;
}

// WPA3-SAE through the driver: an open authentication and an association that the access point
// refuses with 53 (no PMKSA for SAE) make the driver ask the OS for a full SAE exchange; the driver
// sends the OS's commit (again with the access point's anti-clogging token when it asks for one) and
// confirm as authentication frames of algorithm 3 and passes the access point's up; the OS's verdict
// ends the authentication, the association follows and the 4-way handshake runs on the SAE PMK, with
// the integrity group key of the protected management frames the network requires.
void SecuredDriver::SaeConnects(bool h2e, bool antiClogging)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa3-sae", "required", "home network", 9, h2e,
                                    antiClogging ? "sae_anti_clogging = true\n" : ""));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << "the 4-way handshake on the SAE PMK did not complete\n" << StepsText();
    // The OS's side: commit needed (0) answered with a commit (0, or 4 with hash-to-element); a token
    // request (1) answered with the commit again; the peer's commit (1) with the confirm (1); the
    // peer's confirm (2) with success (3).
    const std::string commit = h2e ? "4" : "0";
    const std::string expected =
        "0>" + commit + " " + (antiClogging ? "1>" + commit + " " : "") + "1>1 2>3 ";
    EXPECT_EQ(SaeTypes(wifi_->SaeIndications()), expected) << StepsText();
    for (const auto& i : wifi_->SaeIndications()) {
        EXPECT_EQ(i.peer, kHomeMac);
        EXPECT_EQ(i.answerStatus, STATUS_SUCCESS);
    }
    if (antiClogging) {
        ASSERT_GE(wifi_->SaeIndications().size(), 2u);
        const auto& ask = wifi_->SaeIndications()[1].frame;
        ASSERT_GE(ask.size(), 6u);
        EXPECT_EQ(ask[4] | (ask[5] << 8), 76) << "the access point's token request as the OS received it";
    }
    EXPECT_EQ(Home()->RsnCounters().saeTokensAsked, antiClogging ? 1u : 0u);
    EXPECT_EQ(Home()->RsnCounters().saeCommits, 1u);
    EXPECT_EQ(Home()->RsnCounters().saeConfirmed, 1u);
    EXPECT_EQ(Home()->RsnCounters().saeFailed, 0u);
    EXPECT_TRUE(ApKeyedTheStation());
    EXPECT_EQ(Home()->RsnCounters().handshakes, 1u);
    ASSERT_EQ(wifi_->SaePmk().size(), 32u);

    ASSERT_NO_FATAL_FAILURE(ExpectKeysWithIntegrity());
    bool pairwise = false;
    for (const auto& k : Ram().Cipher().Keys()) {
        if (k.command.pairwise) {
            pairwise = true;
            EXPECT_EQ(k.command.peer, kHomeBssid);
            EXPECT_EQ(k.command.cipher, 4);
        }
    }
    EXPECT_TRUE(pairwise);
    EXPECT_EQ(Adapter()->Mlme.Cntl.PortSecured, 1);

    const std::vector<std::string> payloads = {"data over an SAE link", "and its echo"};
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& p : payloads) {
        frames.push_back(ToRemote(OwnAddress(), p));
    }
    ASSERT_EQ(wifi_->SendData(frames), frames.size());
    EXPECT_TRUE(wifi_->WaitReceivedData(payloads.size(), 10000));
    EXPECT_EQ(Echoes(wifi_->TakeReceivedData()), payloads);
    EXPECT_EQ(Home()->RsnCounters().dataDropped, 0u);

    // The air as tshark reads it: the commits (group 19, 32-byte scalar, 64-byte element) and
    // confirms both ways, algorithm 3; the handshake and the data decrypted with the SAE PMK.
    world_->StopCapture();
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // One decrypting pass of tshark (a run costs more than a second of start-up) reads both: the SAE
    // authentication frames' fields (`sae`) and the EAPOL message numbers and data (`out`).
    std::string sae = "\n";
    std::string out = "\n";
    {
        std::istringstream frames(RunCommand(
            "tshark -r " + pcap_ + " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-psk\",\"" +
            ToHex(Bytes(wifi_->SaePmk().begin(), wifi_->SaePmk().end())) +
            "\"' -Y 'wlan.fixed.auth.alg == 3 || eapol || data.data' -T fields -e wlan.fixed.auth.alg -e wlan.sa "
            "-e wlan.fixed.auth_seq -e wlan.fixed.status_code -e wlan.fixed.finite_cyclic_group -e wlan.fixed.scalar "
            "-e wlan.fixed.finite_field_element -e wlan.fixed.confirm -e wlan_rsna_eapol.keydes.msgnr -e data.data "
            "2>/dev/null"));
        for (std::string frame; std::getline(frames, frame);) {
            std::vector<std::string> f;
            std::istringstream fields(frame);
            for (std::string field; std::getline(fields, field, '\t');) {
                f.push_back(field);
            }
            f.resize(10);
            if (f[0] == "3") {
                sae += f[1] + "\t" + f[2] + "\t" + f[3] + "\t" + f[4] + "\t" + f[5] + "\t" + f[6] + "\t" + f[7] + "\n";
            } else {
                out += f[8] + "\t" + f[9] + "\n";
            }
        }
    }
    const std::string ap = "02:00:00:05:24:07";
    size_t commits[2] = {0, 0}, confirms[2] = {0, 0};
    std::istringstream lines(sae);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) {
            f.push_back(field);
        }
        if (f.size() < 3) {
            continue;
        }
        const int from = f[0] == ap ? 1 : 0;
        if (f[1] == "0x0001" || f[1] == "1") {
            if (f[2] == "0x004c" || f[2] == "76") {
                continue;  // the token request
            }
            ASSERT_GE(f.size(), 6u) << line;
            EXPECT_TRUE(f[3] == "19" || f[3] == "0x0013") << line;
            EXPECT_EQ(f[4].size(), 64u) << line;
            EXPECT_EQ(f[5].size(), 128u) << line;
            ++commits[from];
        } else if (f[1] == "0x0002" || f[1] == "2") {
            ++confirms[from];
        }
    }
    EXPECT_EQ(commits[0], antiClogging ? 2u : 1u) << sae;
    EXPECT_EQ(commits[1], 1u) << sae;
    EXPECT_EQ(confirms[0], 1u) << sae;
    EXPECT_EQ(confirms[1], 1u) << sae;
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

TEST_P(SecuredDriver, Wpa3SaeHuntingAndPeckingConnectsAndExchangesData) { SaeConnects(false, false); }

TEST_P(SecuredDriver, Wpa3SaeHashToElementWithAntiCloggingConnectsAndExchangesData) { SaeConnects(true, true); }

// The station's SAE authentication frames on the air (algorithm 3, from the station), each with
// its capture time in seconds and its body.
struct SaeOnAir {
    double time = 0;
    uint16_t seq = 0;
    std::string body;  // hex, after the fixed fields' algorithm
};
std::vector<SaeOnAir> StationSae(const std::string& pcap, const std::string& ownText)
{
    std::vector<SaeOnAir> out;
    std::istringstream lines(RunCommand("tshark -r " + pcap + " -Y 'wlan.fixed.auth.alg == 3 && wlan.sa == " + ownText +
                                        "' -T fields -e frame.time_epoch -e wlan.fixed.auth_seq -e wlan.fixed.scalar "
                                        "-e wlan.fixed.finite_field_element -e wlan.fixed.confirm 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) {
            f.push_back(field);
        }
        if (f.size() >= 2) {
            SaeOnAir a;
            a.time = std::stod(f[0]);
            a.seq = static_cast<uint16_t>(std::stoul(f[1], nullptr, 0));
            for (size_t i = 2; i < f.size(); ++i) {
                a.body += f[i];
            }
            out.push_back(a);
        }
    }
    return out;
}

std::string MacText(const std::vector<uint8_t>& m)
{
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

// An access point that hears no commit: the kept commit goes out again unchanged once, "SaeTO" (200
// ms) after the first; 200 ms later the exchange ends (status 16 to the connect machine) without an
// error indication. On the manual clock, to the millisecond. The connect machine then tries the rest of
// its candidate list (the one access point, repeated to five entries): each attempt ends alike, and
// then the OS's connect task completes as failed.
TEST_P(SecuredDriver, Wpa3SaeCommitIsRetransmittedOnceThenTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(StartSae(10, 0));  // every commit of the five attempts
    ASSERT_TRUE(StepUntil([&] { return Unanswered() >= 1; }, 10000)) << StepsText();
    const int64_t first = kshim::host::ClockNow();
    ASSERT_EQ(SaeState(), 1u) << "commit sent";
    ASSERT_TRUE(StepUntil([&] { return Unanswered() >= 2; }, 1000));
    EXPECT_EQ(kshim::host::ClockNow() - first, 200 * 10000) << "the retransmission one SaeTO after the commit";
    EXPECT_EQ(SaeState(), 1u) << "the retransmission waits a second period";
    ASSERT_TRUE(StepUntil([&] { return SaeState() == 0; }, 1000));
    EXPECT_EQ(kshim::host::ClockNow() - first, 400 * 10000) << "the exchange ends at the second expiry";
    EXPECT_EQ(SaeTypes(wifi_->SaeIndications()), "0>0 ") << "no error indication after a commit time-out\n" << StepsText();
    // The other four attempts, then the task's completion.
    ASSERT_TRUE(StepUntil([&] { return wifi_->TaskStatus(kshim::host::kWdiTaskConnect).has_value(); }, 20000))
        << StepsText();
    EXPECT_NE(*wifi_->TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS);
    (void)StepUntil([] { return false; }, 600);  // 600 ms more pass: nothing more goes on the air
    EXPECT_EQ(Unanswered(), 10u);
    EXPECT_EQ(SaeTypes(wifi_->SaeIndications()), "0>0 0>0 0>0 0>0 0>0 ") << StepsText();
    EXPECT_EQ(Home()->RsnCounters().saeCommits, 0u);
    EXPECT_NE(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_TRUE(wifi_->InstalledKeys().empty());
    kshim::host::ClockSetAuto(1);
    world_->StopCapture();
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::vector<SaeOnAir> sent = StationSae(pcap_, MacText(OwnAddress()));
    ASSERT_EQ(sent.size(), 10u) << "each attempt's commit and its one retransmission";
    EXPECT_EQ(sent[0].seq, 1);
    EXPECT_EQ(sent[1].seq, 1);
    EXPECT_EQ(sent[0].body, sent[1].body) << "the kept commit, unchanged";
    EXPECT_NEAR(sent[1].time - sent[0].time, 0.200, 1e-6);
}

// The access point's commit comes, the station's confirm is lost: on the first expiry (200 ms after
// the confirm) the driver asks the OS to resend the confirm (indication 4, for the access point); the
// SAE machine waits for the peer's confirm and sends no second confirm, so on the next expiry (200 ms
// later) it indicates an error (3) and ends the exchange. On the manual clock, to the millisecond. Every
// further attempt of the candidate list (the one access point, repeated to five entries) ends alike,
// and then the OS's connect task completes as failed.
TEST_P(SecuredDriver, Wpa3SaeLostConfirmAsksTheOsToResendThenEnds)
{
    ASSERT_NO_FATAL_FAILURE(StartSae(0, 10));  // every confirm of the five attempts
    // The peer's commit reached the OS, whose confirm went out at once and was lost.
    ASSERT_TRUE(StepUntil([&] { return Unanswered() >= 1; }, 10000)) << StepsText();
    const int64_t confirmSent = kshim::host::ClockNow();
    ASSERT_EQ(wifi_->SaeIndications().size(), 2u) << StepsText();
    EXPECT_EQ(wifi_->SaeIndications()[1].time, confirmSent) << "the confirm follows the peer's commit at once";
    EXPECT_EQ(SaeState(), 3u) << "confirm sent";
    ASSERT_TRUE(StepUntil([&] { return wifi_->SaeIndications().size() >= 3; }, 1000));
    EXPECT_EQ(kshim::host::ClockNow() - confirmSent, 200 * 10000) << "the resend request one SaeTO after the confirm";
    ASSERT_TRUE(StepUntil([&] { return wifi_->SaeIndications().size() >= 4; }, 1000));
    EXPECT_EQ(kshim::host::ClockNow() - confirmSent, 400 * 10000) << "the error one SaeTO later";
    ASSERT_TRUE(StepUntil([&] { return SaeState() == 0; }, 0));
    EXPECT_EQ(SaeTypes(wifi_->SaeIndications()), "0>0 1>1 4>1 3 ") << StepsText();
    EXPECT_EQ(Unanswered(), 1u) << "one confirm, not sent again";
    // The other four attempts, then the task's completion.
    ASSERT_TRUE(StepUntil([&] { return wifi_->TaskStatus(kshim::host::kWdiTaskConnect).has_value(); }, 20000))
        << StepsText();
    EXPECT_NE(*wifi_->TaskStatus(kshim::host::kWdiTaskConnect), STATUS_SUCCESS);
    (void)StepUntil([] { return false; }, 600);  // 600 ms more pass
    std::string five;
    for (int i = 0; i < 5; ++i) {
        five += "0>0 1>1 4>1 3 ";
    }
    EXPECT_EQ(SaeTypes(wifi_->SaeIndications()), five) << StepsText();
    const auto& indications = wifi_->SaeIndications();
    ASSERT_EQ(indications.size(), 20u);
    EXPECT_EQ(indications[2].peer, kHomeMac);
    EXPECT_TRUE(indications[2].frame.empty());
    EXPECT_EQ(indications[3].peer, kHomeMac);
    EXPECT_EQ(indications[2].time - indications[1].time, 200 * 10000);
    EXPECT_EQ(indications[3].time - indications[2].time, 200 * 10000);
    EXPECT_EQ(Home()->RsnCounters().saeCommits, 5u);
    EXPECT_EQ(Home()->RsnCounters().saeConfirmed, 0u);
    EXPECT_EQ(Unanswered(), 5u) << "one confirm per attempt, none sent again";
    EXPECT_NE(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_TRUE(wifi_->InstalledKeys().empty());
    kshim::host::ClockSetAuto(1);
    world_->StopCapture();
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::vector<SaeOnAir> sent = StationSae(pcap_, MacText(OwnAddress()));
    ASSERT_EQ(sent.size(), 10u) << "one commit and one confirm per attempt";
    EXPECT_EQ(sent[0].seq, 1);
    EXPECT_EQ(sent[1].seq, 2);
}

// A network that requires protected management frames (WPA2-PSK): the handshake hands the driver the
// integrity group key (BIP-CMAC-128, key 4) beside the pairwise and group keys, and data flows. An SA
// Query of the access point is answered, protected, with its transaction id. A deauthentication in the
// clear with reason 7 (a forger's: the access point did not send it) does not take the link down: the
// driver asks the access point with its own SA Query, whose answer keeps the link. A protected
// deauthentication of the access point takes the link down.
TEST_P(SecuredDriver, APmfRequiredNetworkConnectsAndExchangesData)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "required", "home network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();
    ASSERT_NO_FATAL_FAILURE(ExpectKeysWithIntegrity());
    ASSERT_EQ(wifi_->SendData({ToRemote(OwnAddress(), "protected management frames")}), 1u);
    EXPECT_TRUE(wifi_->WaitReceivedData(1, 10000));
    EXPECT_EQ(Echoes(wifi_->TakeReceivedData()), std::vector<std::string>{"protected management frames"});

    // The access point's SA Query: answered with its id (the access point takes protected answers only).
    sim::air::ApEvent query;
    query.kind = sim::air::ApEventKind::SaQuery;
    query.at = kshim::host::ClockNow() + 100 * 10000;
    Home()->Schedule(query);
    LetTimePass(500);
    auto record = Home()->GetRecord();
    ASSERT_EQ(record.saQueriesSent.size(), 1u);
    EXPECT_EQ(record.saQueryAnswers, record.saQueriesSent);
    EXPECT_EQ(Home()->RsnCounters().managementDropped, 0u);

    // A forged deauthentication in the clear, reason 7: the link stays; the driver's SA Query was
    // answered within its 1000 ms.
    ForgeDeauthenticationIn100Ms();
    LetTimePass(2000);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected);
    EXPECT_TRUE(wifi_->Disassociations().empty());
    EXPECT_GE(Home()->GetRecord().saQueryRequests, 1u) << "the driver asked the access point";
    EXPECT_EQ(Adapter()->PortList[0]->Mlme.Pmf.State, 0u) << "the answer ended the query";
    ASSERT_EQ(wifi_->SendData({ToRemote(OwnAddress(), "still linked")}), 1u);
    EXPECT_TRUE(wifi_->WaitReceivedData(1, 10000));
    EXPECT_EQ(Echoes(wifi_->TakeReceivedData()), std::vector<std::string>{"still linked"});

    // The access point's own deauthentication, protected: the link goes down.
    sim::air::ApEvent deauth;
    deauth.kind = sim::air::ApEventKind::Deauth;
    deauth.reason = 3;
    deauth.at = kshim::host::ClockNow() + 100 * 10000;
    Home()->Schedule(deauth);
    EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 20000)) << StepsText();
    ASSERT_EQ(wifi_->Disassociations().size(), 1u);
    EXPECT_EQ(wifi_->Disassociations().back().peer, kHomeMac);
}

// The access point no longer answers SA Query: after a deauthentication in the clear (reason 7) the
// driver asks, and asks again every 201 ms with the next transaction id; 1000 ms of silence end the
// link and the OS is told of the disassociation.
TEST_P(SecuredDriver, AnUnansweredSaQueryIsAskedAgainAndEndsTheLink)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "required", "home network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();
    ASSERT_TRUE(wifi_->Disassociations().empty());
    Home()->IgnoreSaQueries(true);
    ForgeDeauthenticationIn100Ms();
    // Still linked while the queries run (the first 800 ms after the deauthentication).
    LetTimePass(100 + 800);
    EXPECT_EQ(wifi_->Connection().state, ConnectionState::Connected) << StepsText();
    EXPECT_TRUE(wifi_->Disassociations().empty());
    EXPECT_TRUE(wifi_->WaitState(ConnectionState::Disconnected, 5000)) << StepsText();
    ASSERT_FALSE(wifi_->Disassociations().empty());
    EXPECT_EQ(wifi_->Disassociations().front().peer, kHomeMac);
    // A request at 0 ms and its repeats at 201, 402, 603 and 804 ms, each with the next id.
    const std::vector<uint16_t> ids = Home()->GetRecord().saQueryRequestIds;
    ASSERT_GE(ids.size(), 4u);
    EXPECT_LE(ids.size(), 6u);
    for (size_t i = 1; i < ids.size(); ++i) {
        EXPECT_EQ(static_cast<uint16_t>(ids[i] - ids[i - 1]), 1u) << i;
    }
}

// The OS's protected-management setting and the registry's "Hlk_feature_optional" (bit 1: capable)
// decide the adapter's MFPC (bit 7 of the RSN capabilities): it reaches the association request on the
// air, and with MFPC on both sides (the access point offers protection without requiring it) the link
// protects management frames: the integrity group key reaches the firmware, and the access point's SA
// Query gets an answer the access point takes (it takes protected answers only).
void SecuredDriver::ProtectionSettingsReachTheRequest(uint32_t hlk, bool osMfp, bool expectMfpc)
{
    hlk_ = hlk;
    osMfp_ = osMfp;
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "capable", "home network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();
    bool integrity = false;
    for (const auto& k : Ram().Cipher().Keys()) {
        integrity = integrity || (!k.command.pairwise && k.command.keyIndex == 4);
    }
    EXPECT_EQ(integrity, expectMfpc) << "the integrity group key 4 in the firmware";
    if (expectMfpc) {
        // The station's action frames as the chip got them: the answer's transmit descriptor asks the
        // chip to protect it (DW3 bit 1).
        std::mutex mutex;
        std::vector<bool> protectedByChip;
        firmware_->DataRadio().SetObserver([&](const sim::fw::SentDataFrame& f) {
            if (f.bytes.size() >= 24 && f.bytes[0] == 0xD0) {
                std::lock_guard<std::mutex> lock(mutex);
                protectedByChip.push_back((f.txd[12] & 0x02) != 0);
            }
        });
        sim::air::ApEvent query;
        query.kind = sim::air::ApEventKind::SaQuery;
        query.at = kshim::host::ClockNow() + 100 * 10000;
        Home()->Schedule(query);
        LetTimePass(500);
        firmware_->DataRadio().SetObserver(nullptr);
        const auto record = Home()->GetRecord();
        ASSERT_EQ(record.saQueriesSent.size(), 1u);
        EXPECT_EQ(record.saQueryAnswers, record.saQueriesSent);
        EXPECT_EQ(Home()->RsnCounters().managementDropped, 0u);
        EXPECT_EQ(protectedByChip, std::vector<bool>{true}) << "the answer's descriptor protection";
    }
    world_->StopCapture();
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::string fields =
        RunCommand("tshark -r " + pcap_ + " -Y 'wlan.fc.type_subtype == 0x0000 && wlan.sa == " + MacText(OwnAddress()) +
                   "' -T fields -e wlan.rsn.capabilities.mfpc -e wlan.rsn.capabilities.mfpr 2>/dev/null");
    std::istringstream lines(fields);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "no association request on the air";
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const auto set = [](const std::string& f) { return f == "1" || f == "True"; };
    EXPECT_EQ(set(line.substr(0, tab)), expectMfpc) << "MFPC of the association request: " << line;
    EXPECT_FALSE(set(line.substr(tab + 1))) << "MFPR of the association request: " << line;
}

TEST_P(SecuredDriver, OsProtectionSettingWithTheRegistryCapableBitSetsMfpc)
{
    ProtectionSettingsReachTheRequest(0x81F, true, true);
}

TEST_P(SecuredDriver, OsProtectionSettingOffLeavesMfpcClear) { ProtectionSettingsReachTheRequest(0x81F, false, false); }

TEST_P(SecuredDriver, RegistryWithoutTheCapableBitLeavesMfpcClear)
{
    ProtectionSettingsReachTheRequest(0x81D, true, false);
}

// The access point renews its group key while data flows both ways: its group message 1 comes
// through the driver's receive path under the pairwise key, the OS answers through the transmit
// path and hands the new group key (index 2) to the driver, which the firmware receives and which
// becomes the default key; every frame sent around the rekey comes back.
TEST_P(SecuredDriver, AGroupRekeyMidTrafficLosesNoFrame)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "off", "home network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();
    // The access point rekeys only the stations whose message 4 it has taken.
    ASSERT_TRUE(ApKeyedTheStation()) << StepsText();
    const size_t keysBefore = wifi_->InstalledKeys().size();
    sim::air::ApEvent rekey;
    rekey.kind = sim::air::ApEventKind::GroupRekey;
    rekey.at = kshim::host::ClockNow() + 30 * 10000;
    Home()->Schedule(rekey);
    std::vector<std::string> payloads;
    for (int batch = 0; batch < 6; ++batch) {
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 5; ++i) {
            payloads.push_back("frame " + std::to_string(batch * 5 + i) + " around the rekey");
            frames.push_back(ToRemote(OwnAddress(), payloads.back()));
        }
        ASSERT_EQ(wifi_->SendData(frames), frames.size());
        LetTimePass(10);
    }
    for (int i = 0; i < 50 && Home()->RsnCounters().groupRekeys == 0; ++i) {
        LetTimePass(20);
    }
    EXPECT_TRUE(wifi_->WaitReceivedData(payloads.size(), 10000));
    EXPECT_EQ(Echoes(wifi_->TakeReceivedData()), payloads);
    EXPECT_EQ(Home()->RsnCounters().groupRekeys, 1u) << StepsText();
    // The access point's frames reach the chip in the order of their packet numbers: none falls to
    // the replay check (the group message behind an echo sealed after it was the flaw).
    EXPECT_EQ(Ram().Cipher().Record().replays, 0u);
    // The OS sends its group message 2 before it hands the new key to the driver: the access point's
    // count moves first, the installation ends on the OS's own thread.
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(Home()->RsnCounters().dataDropped, 0u);
    EXPECT_EQ(Home()->RsnCounters().eapolDropped, 0u);
    const auto& installed = wifi_->InstalledKeys();
    ASSERT_EQ(installed.size(), keysBefore + 1) << StepsText();
    EXPECT_FALSE(installed.back().pairwise);
    EXPECT_EQ(installed.back().keyId, 2u);
    EXPECT_EQ(installed.back().cipher, 4u);
    EXPECT_EQ(installed.back().status, STATUS_SUCCESS);
    bool renewed = false;
    for (const auto& k : Ram().Cipher().Keys()) {
        renewed = renewed || (!k.command.pairwise && k.command.keyIndex == 2 && k.command.cipher == 4);
    }
    EXPECT_TRUE(renewed) << "the firmware received group key 2";
    const MP_PORT* port = Adapter()->PortList[0];
    EXPECT_EQ(port->Xmit.DefaultKeyIndex, 2);
    EXPECT_EQ(port->Xmit.KeyValid[2], 1);
    EXPECT_EQ(Adapter()->Mlme.Cntl.PortSecured, 1);
}

// The station's pairwise EAPOL-Key frames are protected as the access point's last EAPOL frame was:
// in the clear after the handshake (its message 3 came in the clear), under the pairwise key once the
// group message 1 of a rekey came protected. The OS sends an EAPOL-Key request (key information
// 0x0B0A: pairwise, request, secure, MIC) before and after the rekey; tshark reads each one's
// protected bit by its replay counter, and decrypts the second with the passphrase.
TEST_P(SecuredDriver, PairwiseEapolKeyFramesAreProtectedAsTheAccessPointsLastEapolFrameWas)
{
    ASSERT_NO_FATAL_FAILURE(Connect("wpa2-psk", "off", "home network"));
    E2E_REQUIRE(outcome_.completed && wifi_->Connection().state == ConnectionState::Connected, outcome_.stoppedAt,
                E2E_CONNECT);
    ASSERT_TRUE(wifi_->WaitHandshake(20000)) << StepsText();
    ASSERT_TRUE(ApKeyedTheStation()) << StepsText();
    auto keyRequest = [this](uint8_t replayCounter) {
        std::vector<uint8_t> f = {0x08, 0x01, 0, 0};
        f.insert(f.end(), kHomeMac.begin(), kHomeMac.end());
        const std::vector<uint8_t> own = OwnAddress();
        f.insert(f.end(), own.begin(), own.end());
        f.insert(f.end(), kHomeMac.begin(), kHomeMac.end());
        f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E});
        // EAPOL version 2, key (3), body 95 bytes: descriptor 2, key information, key length 16, the
        // replay counter (8 bytes), nonce, IV, RSC, reserved and MIC all zero, no key data.
        const size_t eapol = f.size();
        f.insert(f.end(), {0x02, 0x03, 0x00, 0x5F, 0x02, 0x0B, 0x0A, 0x00, 0x10});
        f.resize(eapol + 4 + 0x5F, 0);
        f[eapol + 16] = replayCounter;
        return f;
    };
    ASSERT_EQ(wifi_->SendData({keyRequest(0x51)}), 1u);
    LetTimePass(20);
    sim::air::ApEvent rekey;
    rekey.kind = sim::air::ApEventKind::GroupRekey;
    rekey.at = kshim::host::ClockNow() + 10 * 10000;
    Home()->Schedule(rekey);
    for (int i = 0; i < 50 && Home()->RsnCounters().groupRekeys == 0; ++i) {
        LetTimePass(20);
    }
    ASSERT_EQ(Home()->RsnCounters().groupRekeys, 1u) << StepsText();
    ASSERT_TRUE(qzl_test::Settle());
    ASSERT_EQ(wifi_->SendData({keyRequest(0x52)}), 1u);
    LetTimePass(20);

    world_->StopCapture();
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    std::istringstream lines(RunCommand(
        "tshark -r " + pcap_ +
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"home network:Home\"' "
        "-Y 'eapol.keydes.replay_counter == 81 || eapol.keydes.replay_counter == 82' "
        "-T fields -e eapol.keydes.replay_counter -e wlan.fc.protected 2>/dev/null"));
    std::map<std::string, std::string> protectedBit;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) {
            const std::string bit = line.substr(tab + 1);
            protectedBit[line.substr(0, tab)] = bit == "1" || bit == "True" ? "protected" : "clear";
        }
    }
    EXPECT_EQ(protectedBit["81"], "clear") << "after the handshake";
    EXPECT_EQ(protectedBit["82"], "protected") << "after the protected group message 1";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, SecuredDriver, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
}  // namespace security
