// The certification tests' rewrite of an EAP response on its way out, end to end on both generations.
// The server-certificate test ("fgCertSCV" 1): on a network whose SSID begins with
// "SCV-11.1.17_PEAP0_", a key the OS installs through its add-key request arms a one-shot rewrite, and
// the next EAP response carrying a TLS ClientKeyExchange (byte 51 = 16) goes on the air as a TLS fatal
// alert "unknown CA" (description 48) instead; the responses after it go as the OS sent them. Each
// frame is the OS's (the transmit queue of its data path) and is read back from the air's capture,
// byte by byte and as tshark decodes it. The fake-CA test ("BlockEAPStart" 1) shares the rewrite: once
// the access point's EAP request carried the certificate of the Hotspot 2.0 test authority, the OS's
// next EAP response goes out as the same alert.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "air/pcap.h"
#include "e2e/e2e_support.h"
#include "platform/ndiscommon/adapter.h"
#include "support/eventually.h"
#include "support/tshark.h"

namespace security {
namespace {

using OsFrame = std::vector<uint8_t>;

const sim::air::Mac kLabBssid = {0x02, 0x00, 0x00, 0x5C, 0x11, 0x17};
const kshim::host::MacAddress kLabMac = {0x02, 0x00, 0x00, 0x5C, 0x11, 0x17};
const sim::air::Mac kOtherBssid = {0x02, 0x00, 0x00, 0x5C, 0x11, 0x18};
const kshim::host::MacAddress kOtherMac = {0x02, 0x00, 0x00, 0x5C, 0x11, 0x18};

// The test network, one whose SSID differs from the prefix in its last character only, and one whose
// SSID is the prefix alone.
constexpr char kLabSsid[] = "SCV-11.1.17_PEAP0_lab";
constexpr char kOtherSsid[] = "SCV-11.1.17_PEAP0-lab";
constexpr char kPrefixSsid[] = "SCV-11.1.17_PEAP0_";

std::string LabWorld()
{
    return std::string("[[ap]]\nname = \"lab\"\nssid = \"") + kLabSsid +
           "\"\nbssid = \"02:00:00:5c:11:17\"\nband = \"5\"\nchannel = 36\nsignal = -45\nphy = [\"ht\", \"vht\"]\n"
           "security = \"open\"\n"
           "[[ap]]\nname = \"other\"\nssid = \"" +
           kOtherSsid +
           "\"\nbssid = \"02:00:00:5c:11:18\"\nband = \"5\"\nchannel = 44\nsignal = -50\nphy = [\"ht\", \"vht\"]\n"
           "security = \"open\"\n"
           "[[ap]]\nname = \"prefix\"\nssid = \"" +
           kPrefixSsid +
           "\"\nbssid = \"02:00:00:5c:11:19\"\nband = \"5\"\nchannel = 48\nsignal = -50\nphy = [\"ht\", \"vht\"]\n"
           "security = \"open\"\n";
}

// An EAPOL frame of the OS's supplicant to the access point `bssid` (To-DS), `size` bytes long with
// its 802.11 header: EAPOL version 1 of `eapolType`, an EAP response (code 2) of identifier `id` and
// type 25 (PEAP) with the TLS flags "length included" (0x80) and the message length, then one TLS
// handshake record (22, version 3.3) whose message type, byte 51 of the frame, is `handshakeType`
// (16 ClientKeyExchange), its body bytes counting up.
OsFrame EapResponse(const kshim::host::MacAddress& bssid, const kshim::host::MacAddress& own, uint8_t id,
                  uint8_t eapolType, uint8_t handshakeType, size_t size = 160)
{
    OsFrame f = {0x08, 0x01, 0, 0};
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), own.begin(), own.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), {0, 0, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E});
    const size_t eap = size - 36;       // the EAP message: bytes 36 to the end
    const size_t tls = size - 46;       // the TLS record: bytes 46 to the end
    const size_t handshake = size - 51;  // the handshake message: bytes 51 to the end
    f.insert(f.end(), {1, eapolType, static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap)});
    f.insert(f.end(), {2, id, static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap), 25, 0x80});
    f.insert(f.end(), {0, 0, static_cast<uint8_t>(tls >> 8), static_cast<uint8_t>(tls)});
    f.insert(f.end(), {22, 3, 3, static_cast<uint8_t>((handshake) >> 8), static_cast<uint8_t>(handshake)});
    f.insert(f.end(), {handshakeType, 0, static_cast<uint8_t>((handshake - 4) >> 8), static_cast<uint8_t>(handshake - 4)});
    for (size_t i = f.size(); i < size; ++i) {
        f.push_back(static_cast<uint8_t>(i));
    }
    f.resize(size);  // a frame shorter than the headers ends inside them
    return f;
}

// The alert both rewrites write: TLS message length 7 (bytes 42-45), the alert record 21, 3.3, length
// 2, level 2, description 48 (46-52).
const std::map<size_t, uint8_t> kAlert = {{42, 0}, {43, 0}, {44, 0}, {45, 7},  {46, 21}, {47, 3},
                                          {48, 3}, {49, 0}, {50, 2}, {51, 2}, {52, 48}};
// The server-certificate test's own bytes: EAPOL and EAP lengths 17 (34-35, 38-39).
const std::map<size_t, uint8_t> kServerCertHead = {{34, 0}, {35, 17}, {38, 0}, {39, 17}};
// The fake-CA test's: EAPOL version 1, type 0, length 17; EAP code 2 (response), length 17; TLS
// flags 0x80 (length included).
const std::map<size_t, uint8_t> kFakeCaHead = {{32, 1}, {33, 0}, {34, 0},  {35, 17},
                                               {36, 2}, {38, 0}, {39, 17}, {41, 0x80}};

// The frame as a rewrite with this head leaves it; the rest as it was.
OsFrame AsUnknownCaAlert(OsFrame f, const std::map<size_t, uint8_t>& head = kServerCertHead)
{
    for (const auto* bytes : {&head, &kAlert}) {
        for (const auto& [offset, value] : *bytes) {
            f[offset] = value;
        }
    }
    return f;
}

// The authentication server behind the test network's access point, on the air: the station's EAP
// identity response (EAP code 2, type 1) is answered 0.1 ms later by the access point's EAP request
// of 600 bytes (PEAP, TLS flags 0: the last fragment of the server's certificate message, no length)
// whose bytes 203-234 hold the issuer name of the Hotspot 2.0 test authority followed by the start of
// the next TLS handshake record (0x16 0x03 0x03 0x00 0x04). From-DS, unprotected, once per identity
// response identifier.
class CertificateServer : public sim::air::Party {
public:
    CertificateServer(sim::air::Medium& air, sim::air::AccessPoint* ap) : air_(air), ap_(ap) {}
    bool Hears(sim::air::Channel c, int64_t) const override { return c == ap_->OperatingChannel(); }
    void Receive(const sim::air::Bytes& frame, const sim::air::Reception& rx) override
    {
        const auto a = sim::air::ReadAddresses(frame.data(), frame.size());
        const size_t h = !frame.empty() && (frame[0] & 0x80) != 0 ? 26 : 24;
        if (!a || a->a1 != ap_->Bssid() || (a->fc & 0x0C) != 0x08 || frame.size() < h + 17 ||
            frame[h + 6] != 0x88 || frame[h + 7] != 0x8E || frame[h + 9] != 0 || frame[h + 12] != 2 ||
            frame[h + 16] != 1) {
            return;
        }
        const uint8_t id = frame[h + 13];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (answered_.count(id) != 0) {
                return;  // a retry of the same response
            }
            answered_[id] = true;
        }
        sim::air::Bytes f = {0x08, 0x02, 0, 0};
        f.insert(f.end(), a->a2.begin(), a->a2.end());
        f.insert(f.end(), ap_->Bssid().begin(), ap_->Bssid().end());
        f.insert(f.end(), ap_->Bssid().begin(), ap_->Bssid().end());
        f.insert(f.end(), {0x00, 0x0B, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E});
        const size_t size = 600;
        const size_t eap = size - 36;
        const uint8_t request = static_cast<uint8_t>(id + 1);
        f.insert(f.end(), {1, 0, static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap)});
        f.insert(f.end(), {1, request, static_cast<uint8_t>(eap >> 8), static_cast<uint8_t>(eap), 25, 0x00});
        while (f.size() < size) {
            f.push_back(static_cast<uint8_t>(f.size()));
        }
        static constexpr char kIssuer[] = "Hotspot 2.0 Intermediate CA";
        std::copy(kIssuer, kIssuer + sizeof(kIssuer) - 1, f.begin() + 203);
        const uint8_t next[] = {0x16, 0x03, 0x03, 0x00, 0x04};
        std::copy(next, next + sizeof(next), f.begin() + 203 + static_cast<long>(sizeof(kIssuer) - 1));
        air_.Transmit(ap_, rx.channel, rx.time + sim::air::kUnitsPerMs / 10, f);
    }
    size_t Answered() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return answered_.size();
    }

private:
    sim::air::Medium& air_;
    sim::air::AccessPoint* ap_;
    mutable std::mutex mutex_;
    std::map<uint8_t, bool> answered_;
};

class ServerCertRewrite : public e2e::EndToEnd {
protected:
    void TearDown() override
    {
        if (server_ && world_) {
            world_->Air().Leave(server_.get());
        }
        e2e::EndToEnd::TearDown();
        server_.reset();
    }
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("fgCertSCV", certScv_);
        SetConfig("BlockEAPStart", blockEapStart_);
    }

    // The device started with "fgCertSCV" as set, the air captured, the OS connected to `ssid`.
    void ConnectTo(const std::string& ssid)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), LabWorld()));
        pcap_ = root_ + "/cert.pcap";
        std::string error;
        ASSERT_TRUE(world_->StartCapture(pcap_, &error)) << error;
        const Outcome o = ScanAndConnect(ssid);
        E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        ASSERT_TRUE(wifi_->DataPathOpen());
        const MP_PORT* port = Adapter()->PortList[0];
        own_ = {port->MacAddress[0], port->MacAddress[1], port->MacAddress[2],
                port->MacAddress[3], port->MacAddress[4], port->MacAddress[5]};
        bssid_ = wifi_->Connection().bssid;
    }

    // The OS's add-key request with one CCMP key for the access point (the property completes with
    // success).
    void AddKey(bool pairwise, uint32_t keyId)
    {
        kshim::host::CipherKey key;
        key.cipher = kshim::host::kWdiCipherCcmp;
        key.pairwise = pairwise;
        key.keyId = keyId;
        key.peer = bssid_;
        key.key = OsFrame(16, static_cast<uint8_t>(0xA0 + keyId));
        key.receiveSequenceCount = std::array<uint8_t, 6>{1, 0, 0, 0, 0, 0};
        ASSERT_EQ(wifi_->AddCipherKeys({key}), STATUS_SUCCESS);
    }

    // The OS sends the frame through its transmit queue; it is on the air once the access point has
    // taken it.
    void Send(const OsFrame& f)
    {
        sim::air::AccessPoint* ap = world_->FindAccessPoint(bssid_);
        ASSERT_NE(ap, nullptr);
        const uint64_t before = ap->GetRecord().dataFrames;
        ASSERT_EQ(wifi_->SendData({f}), 1u);
        ASSERT_TRUE(qzl_test::Eventually([&] {
            wifi_->Poll();
            return ap->GetRecord().dataFrames > before;
        }, 10000)) << "EAP response " << static_cast<int>(f[37]) << " did not reach the access point";
        sent_.push_back(f);
    }

    // The EAPOL frames our station put on the air, by EAP identifier (byte 37 of the OS's frame), each
    // from its LLC header on (the air's header may carry a QoS control field the OS's did not).
    std::map<uint8_t, std::vector<OsFrame>> OnTheAir()
    {
        world_->StopCapture();
        std::string error;
        const auto file = sim::air::ReadPcapFile(pcap_, &error);
        EXPECT_TRUE(file.has_value()) << error;
        std::map<uint8_t, std::vector<OsFrame>> out;
        if (!file) {
            return out;
        }
        static constexpr uint8_t kLlcEapol[] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E};
        for (const sim::air::PcapRecord& r : file->records) {
            const OsFrame& f = r.frame;
            const size_t header = f.size() >= 2 && (f[0] & 0x80) != 0 ? 26 : 24;
            if (f.size() < header + 14 || (f[0] & 0x0C) != 0x08 || (f[1] & 0x03) != 0x01 ||
                !std::equal(own_.begin(), own_.end(), f.begin() + 10) ||
                !std::equal(kLlcEapol, kLlcEapol + 8, f.begin() + static_cast<long>(header))) {
                continue;
            }
            out[f[header + 13]].emplace_back(f.begin() + static_cast<long>(header), f.end());
        }
        return out;
    }

    // Every frame the OS sent is on the air (each transmission of it), from its LLC header on, as
    // `expected` gives it.
    void ExpectOnTheAir(const std::vector<OsFrame>& expected)
    {
        const auto air = OnTheAir();
        ASSERT_EQ(air.size(), expected.size());
        for (const OsFrame& e : expected) {
            const auto it = air.find(e[37]);
            ASSERT_NE(it, air.end()) << "EAP response " << static_cast<int>(e[37]);
            for (const OsFrame& f : it->second) {
                EXPECT_EQ(f, OsFrame(e.begin() + 24, e.end())) << "EAP response " << static_cast<int>(e[37]);
            }
        }
    }

    // tshark's reading of our station's EAPOL frames on the air, one line each (identifier, EAPOL
    // type, EAPOL length, EAP code, EAP type, TLS content type, alert level, alert description), once
    // per EAP identifier.
    std::map<std::string, std::vector<std::string>> TsharkEap()
    {
        std::map<std::string, std::vector<std::string>> out;
        char filter[64];
        std::snprintf(filter, sizeof(filter), "eapol && wlan.sa == %02x:%02x:%02x:%02x:%02x:%02x", own_[0], own_[1],
                      own_[2], own_[3], own_[4], own_[5]);
        for (const std::string& line :
             qzl_test::Tshark("-r " + pcap_ + " -Y '" + filter +
                              "' -T fields -e eap.id -e eapol.type -e eapol.len -e eap.code -e eap.type "
                              "-e tls.record.content_type -e tls.alert_message.level -e tls.alert_message.desc")) {
            const std::vector<std::string> f = qzl_test::TsharkFields(line);
            out.emplace(f[0], f);
        }
        return out;
    }

    void ExpectOneResponse(uint32_t certScv, const char* ssid, bool rewritten);

    uint32_t certScv_ = 1;
    uint32_t blockEapStart_ = 0;
    std::unique_ptr<CertificateServer> server_;
    std::string pcap_;
    kshim::host::MacAddress own_{};
    kshim::host::MacAddress bssid_{};
    std::vector<OsFrame> sent_;
};

// On the test network: no rewrite before a key is in; the add-key request arms it; an EAPOL frame of
// another type, a response with another TLS message and one too short to hold the alert leave it
// armed; the ClientKeyExchange goes out as the alert, the next one as it was. Each key installed arms it again; a frame of 1024 bytes is
// not looked at (the EAPOL check sees only shorter ones while "BlockEAPStart" is 0) and leaves it
// armed, one of 1023 bytes is rewritten.
TEST_P(ServerCertRewrite, TheClientKeyExchangeAfterAKeyGoesOutOnceAsTheUnknownCaAlert)
{
    ASSERT_NO_FATAL_FAILURE(ConnectTo(kLabSsid));
    struct Step {
        const char* what;
        int addKey;  // -1 none; else the key id of the key the OS adds first (0 pairwise)
        uint8_t eapolType;
        uint8_t handshakeType;
        size_t size;
        bool rewritten;
    };
    const Step steps[] = {
        {"no key added yet", -1, 0, 16, 160, false},
        {"EAPOL type 1 after the key", 0, 1, 16, 160, false},
        {"a TLS Certificate message (11)", -1, 0, 11, 160, false},
        {"a frame that ends before byte 52, the alert's last", -1, 0, 16, 52, false},
        {"the ClientKeyExchange", -1, 0, 16, 160, true},
        {"the next ClientKeyExchange (one shot)", -1, 0, 16, 160, false},
        {"the group key arms it again: 1023 bytes", 1, 0, 16, 1023, true},
        {"the next group key: 1024 bytes are not looked at", 2, 0, 16, 1024, false},
        {"and the arm stayed", -1, 0, 16, 200, true},
    };
    std::vector<OsFrame> expected;
    uint8_t id = 0x41;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.addKey >= 0) {
            ASSERT_NO_FATAL_FAILURE(AddKey(s.addKey == 0, static_cast<uint32_t>(s.addKey)));
        }
        const OsFrame f = EapResponse(bssid_, own_, id++, s.eapolType, s.handshakeType, s.size);
        ASSERT_NO_FATAL_FAILURE(Send(f));
        expected.push_back(s.rewritten ? AsUnknownCaAlert(f) : f);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectOnTheAir(expected));

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // tshark's decoding: the rewritten ones an EAP response of 17 bytes in an EAPOL body of 17, a TLS
    // alert record, level 2 (fatal), description 48 (unknown CA); the others no alert.
    const auto eap = TsharkEap();
    id = 0x41;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.eapolType != 0) {
            ++id;  // no EAP message for tshark to read
            continue;
        }
        const auto it = eap.find(std::to_string(id++));
        ASSERT_NE(it, eap.end());
        std::vector<std::string> f = it->second;
        f.resize(8);
        EXPECT_EQ(f[1], std::to_string(s.eapolType));
        if (s.rewritten) {
            EXPECT_EQ(f[2], "17");
            EXPECT_EQ(f[3], "2");
            EXPECT_EQ(f[4], "25");
            EXPECT_EQ(f[5], "21");
            EXPECT_EQ(f[6], "2");
            EXPECT_EQ(f[7], "48");
        } else {
            EXPECT_EQ(f[2], std::to_string(s.size - 36));
            EXPECT_EQ(f[7], "");
        }
    }
}

// One network and setting: a key added and a ClientKeyExchange sent, it goes on the air rewritten or
// as the OS sent it.
void ServerCertRewrite::ExpectOneResponse(uint32_t certScv, const char* ssid, bool rewritten)
{
    certScv_ = certScv;
    ASSERT_NO_FATAL_FAILURE(ConnectTo(ssid));
    ASSERT_NO_FATAL_FAILURE(AddKey(true, 0));
    const OsFrame f = EapResponse(bssid_, own_, 0x51, 0, 16);
    ASSERT_NO_FATAL_FAILURE(Send(f));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTheAir({rewritten ? AsUnknownCaAlert(f) : f}));
}

TEST_P(ServerCertRewrite, NotWithTheSwitchOff) { ExpectOneResponse(0, kLabSsid, false); }

TEST_P(ServerCertRewrite, NotOnANetworkWhoseSsidLacksThePrefix) { ExpectOneResponse(1, kOtherSsid, false); }

TEST_P(ServerCertRewrite, OnANetworkWhoseSsidIsThePrefixAlone) { ExpectOneResponse(1, kPrefixSsid, true); }

// The fake-CA test on the same writer ("BlockEAPStart" 1, "fgCertSCV" 0): the identity response goes
// out as it was; the access point's request with the test authority's certificate reaches the OS,
// and the OS's next EAP response goes on the air as the alert with the fake-CA test's head (EAPOL
// version 1, TLS flags 0x80); the one after it as the OS sent it.
TEST_P(ServerCertRewrite, TheResponseAfterTheTestAuthoritysCertificateGoesOutOnceAsTheUnknownCaAlert)
{
    certScv_ = 0;
    blockEapStart_ = 1;
    ASSERT_NO_FATAL_FAILURE(ConnectTo(kLabSsid));
    server_ = std::make_unique<CertificateServer>(world_->Air(), world_->FindAccessPoint(kLabBssid));
    world_->Air().Join(server_.get());

    // The identity response (EAPOL version 2, EAP type 1).
    OsFrame identity = EapResponse(bssid_, own_, 0x61, 0, 16);
    identity[32] = 2;
    identity[40] = 1;
    ASSERT_NO_FATAL_FAILURE(Send(identity));
    ASSERT_TRUE(qzl_test::Eventually([&] {
        wifi_->Poll();
        for (const auto& r : wifi_->EapolReceived()) {
            if (r.eapol.size() == 600 - 32 && r.eapol[4] == 1 && r.eapol[5] == 0x62) {
                return true;
            }
        }
        return false;
    }, 10000)) << "the access point's request with the certificate did not reach the OS";
    EXPECT_EQ(server_->Answered(), 1u);
    // Two responses, the TLS flags 0 (no length), EAPOL version 2.
    std::vector<OsFrame> expected = {identity};
    for (uint8_t id : {uint8_t{0x62}, uint8_t{0x63}}) {
        OsFrame f = EapResponse(bssid_, own_, id, 0, 16);
        f[32] = 2;
        f[41] = 0;
        ASSERT_NO_FATAL_FAILURE(Send(f));
        expected.push_back(id == 0x62 ? AsUnknownCaAlert(f, kFakeCaHead) : f);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectOnTheAir(expected));

    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const auto eap = TsharkEap();
    const auto it = eap.find(std::to_string(0x62));
    ASSERT_NE(it, eap.end());
    std::vector<std::string> f = it->second;
    f.resize(8);
    EXPECT_EQ(f, (std::vector<std::string>{"98", "0", "17", "2", "25", "21", "2", "48"}));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ServerCertRewrite, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
}  // namespace security
