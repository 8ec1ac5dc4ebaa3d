// Secured sessions on the air without the driver: the OS's supplicant, run by a test station, against
// a simulated access point's authenticator. WPA2-PSK connects and exchanges CCMP data that the access
// point echoes; tshark decrypts the air's capture from the passphrase (complete EAPOL handshake, data
// payloads); a wrong passphrase never gets message 3 nor any data through; a group rekey in the middle
// of traffic loses no frame; protected management frames are negotiated as the access point's policy
// says; unprotected and replayed data on a keyed link are dropped.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "air/access_point.h"
#include "air/ap_rsn.h"
#include "air/ap_blockack.h"
#include "air/ap_rsn_cipher.h"
#include "air/medium.h"
#include "air/pcap.h"
#include "kshim/host/control.h"
#include "kshim/host/supplicant.h"
#include "tshark.h"
#include "vectors.h"
#include "chip/our_address.h"

namespace security {
namespace {

using sim::air::AccessPoint;
using sim::air::ApConfig;
using sim::air::Band;
using sim::air::Channel;
using sim::air::Mac;
namespace wpa = kshim::host::wpa;
namespace rsn = sim::air::rsn;

// Every header the tests build carries this address, and `Receive` keeps just the frames sent to
// it, so the supplicant's `spa` in `Config` has to be the same one.
const Mac kSta = sim::chip::OurAddress(0x35, 0x00, 0x01);
const Mac kHost{0x02, 0x00, 0x00, 0x00, 0x0E, 0xC0};  // the host behind the access point
const Channel kChannel{Band::B5G, 36};

// The SSID "Home" and the passphrase are repeated as literals in `Associate`, in `Config` and in
// tshark's key option. Changing them here alone breaks the key derivation on one side.
ApConfig Home(sim::air::Security security, sim::air::Pmf pmf)
{
    ApConfig c;
    c.ssid = Str("Home");
    c.bssid = Mac{0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
    c.channel = kChannel;
    c.security = security;
    c.pmf = pmf;
    c.passphrase = "home network";
    return c;
}

// The station's RSN element: CCMP-128 pairwise and group, one AKM, MFPC/MFPR as asked.
Bytes StationRsn(uint8_t akm, bool mfpc, bool mfpr)
{
    // The two protection bits are added to a fixed base: with MFPC and MFPR both asked the value
    // is 0x00CC, which goes on the air low byte first as CC 00.
    uint16_t caps = 0x000C;
    caps |= mfpc ? 0x0080 : 0;
    caps |= mfpr ? 0x0040 : 0;
    // The length 0x14 is 20 bytes: version 2, group suite 4, pairwise count 2 and suite 4, AKM
    // count 2 and suite 4, capabilities 2. Counted from the element id, the pairwise suite's type
    // is byte 13 and the AKM's is byte 19; the TKIP case further down relies on byte 13.
    Bytes b = Cat({Hex("30 14 0100 000fac04 0100 000fac04 0100 000fac"), Bytes{akm},
                   Bytes{static_cast<uint8_t>(caps), static_cast<uint8_t>(caps >> 8)}});
    return b;
}

// A station on the air that runs the supplicant: the test sends its frames, it keeps what reaches it.
class SupplicantStation : public sim::air::Party {
public:
    // Joining hands the medium a pointer to this object, so the medium must outlive the station
    // and the station must not move. The destructor takes the pointer back.
    explicit SupplicantStation(sim::air::Medium& air, Channel channel = kChannel) : air_(air), channel_(channel)
    {
        air_.Join(this);
    }
    ~SupplicantStation() override { air_.Leave(this); }

    // Each frame leaves 2 ms after the last, after the access point's answers to the one before.
    void Send(const Bytes& frame)
    {
        kshim::host::ClockAdvanceMs(2);
        air_.Transmit(this, channel_, kshim::host::ClockNow(), frame);
    }
    // Swapping empties the store under the lock, so a frame is handed out once. A test that calls
    // this after each `Send` therefore sees just what arrived since its previous call.
    std::vector<Bytes> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Bytes> out;
        out.swap(got_);
        return out;
    }
    bool Hears(Channel c, int64_t) const override { return c == channel_; }
    bool IsDevice() const override { return true; }
    void Receive(const Bytes& frame, const sim::air::Reception&) override
    {
        const uint16_t fc = sim::air::Le16(frame.data());
        // Address 1, at offset 4, is the receiver. Broadcast and multicast frames are dropped here
        // along with beacons and probe responses, so the counts the tests make cover unicast
        // answers to this station.
        if (fc == sim::air::kFcBeacon || fc == sim::air::kFcProbeResp || sim::air::MacAt(frame.data() + 4) != kSta) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(frame);
    }

private:
    sim::air::Medium& air_;
    Channel channel_;
    std::mutex mutex_;
    std::vector<Bytes> got_;
};

// A test calls `Start`, then `Associate`, which queues message 1 in `pending_`, then
// `RunHandshake`, which fills `keys_`, then `SendData`, whose echoes gather in `echoed_`.
// `Collect` feeds both queues from what the station received. These members survive a `TearDown`
// and `SetUp` called inside a test, so a test that starts a second link has to clear the ones it
// uses.
class SecuredAir : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        // On the manual clock time moves when a test advances it, which `Send` does by 2 ms a
        // frame. The millisecond arithmetic of the retry and rekey tests depends on this.
        kshim::host::ClockSetManual();
    }
    void TearDown() override
    {
        // The station goes first because its destructor still calls into `air_`. The access point
        // was joined by `Start`, so it has to leave the medium before it is destroyed. The null
        // check covers tests that call `TearDown` themselves before their first `Start`.
        sta_.reset();
        if (ap_) {
            air_.Leave(ap_.get());
        }
        ap_.reset();
        kshim::host::ResetDefaults();
    }

    void Start(const ApConfig& c)
    {
        capture_ = std::make_shared<sim::air::PcapWriter>();
        pcapPath_ = ::testing::TempDir() + "secured_air_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        std::string error;
        ASSERT_TRUE(capture_->Open(pcapPath_, &error)) << error;
        // The capture is attached before either party joins, so that it holds the whole handshake;
        // without the nonces exchanged there tshark could not derive the session's keys from the
        // passphrase.
        air_.SetCapture(capture_);
        // The clock value passed here is the start that the access point's configured events count
        // from: the rekey test's `at = 100` means 100 ms after this call.
        ap_ = std::make_unique<AccessPoint>(c, kshim::host::ClockNow());
        ap_->SetMedium(&air_);
        // The echo is how the tests prove delivery: a payload that comes back was accepted and
        // decrypted by the access point, and decrypted again by `Collect`.
        ap_->SetEchoData(true);
        air_.Join(ap_.get());
        sta_ = std::make_unique<SupplicantStation>(air_, c.channel);
    }

    // Open authentication and association with `rsnElement`; the association status.
    uint16_t Associate(const Bytes& rsnElement)
    {
        // The value stays 0xFFFF when no association response arrives, so silence cannot be taken
        // for success (0) or for one of the refusal codes the tests expect.
        status_ = 0xFFFF;
        Bytes auth = sim::air::MgmtHeader(sim::air::kFcAuth, ap_->Bssid(), kSta, ap_->Bssid(), 1);
        // The body is algorithm 0 (open), transaction 1 and status 0, each two bytes, low byte
        // first.
        auth.insert(auth.end(), {0, 0, 1, 0, 0, 0});
        sta_->Send(auth);
        Bytes assoc = sim::air::MgmtHeader(sim::air::kFcAssocReq, ap_->Bssid(), kSta, ap_->Bssid(), 2);
        assoc.insert(assoc.end(), {0x11, 0x04, 0x0A, 0x00});
        sim::air::PutElement(assoc, 0, Str("Home"));
        sim::air::PutElement(assoc, 1, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
        assoc.insert(assoc.end(), rsnElement.begin(), rsnElement.end());
        sta_->Send(assoc);
        // One `Take` returns the answers to both frames. The authentication response matches
        // neither branch and is passed over; message 1 is queued for `RunHandshake`.
        for (const Bytes& f : sta_->Take()) {
            if (sim::air::Le16(f.data()) == sim::air::kFcAssocResp) {
                // The status follows the 24-byte header and the 2 capability bytes, hence offset
                // 26.
                status_ = sim::air::Le16(f.data() + 26);
            } else if (auto eapol = sim::air::EapolOf(f)) {
                pending_.push_back(*eapol);
            }
        }
        return status_;
    }

    // Answers every EAPOL frame the access point sent until none is left; keys go to `keys_`.
    void RunHandshake(wpa::Supplicant& s)
    {
        // The queue refills while the loop runs: sending message 2 makes the access point send
        // message 3, which `Collect` appends, and after message 4 nothing more comes and the loop
        // ends. If the access point refuses message 2, the queue is empty at once and the loop
        // ends there.
        while (!pending_.empty()) {
            const Bytes eapol = pending_.front();
            pending_.erase(pending_.begin());
            const auto r = s.Receive(eapol);
            if (r.step == wpa::Supplicant::Step::Dropped) {
                continue;
            }
            for (const auto& k : r.keys) {
                // Keys are appended in the order the supplicant yields them, and the tests index
                // them by it: pairwise at 0, group at 1, then the integrity key or the renewed
                // group key at 2.
                keys_.push_back(k);
            }
            // The frame control 08 01 is a data frame towards the access point, without QoS.
            // Address 3, the final destination, is the access point itself, and the LLC header's
            // type 888E marks EAPOL.
            Bytes f = Cat({Hex("0801 0000"), Bytes(ap_->Bssid().begin(), ap_->Bssid().end()), Bytes(kSta.begin(), kSta.end()),
                           Bytes(ap_->Bssid().begin(), ap_->Bssid().end()), Hex("0000 aaaa03 000000 888e"), r.reply});
            // Group-key answers go under the pairwise key; message 4 goes plain.
            if (r.step == wpa::Supplicant::Step::GroupMessage2) {
                // The counter is shared with `SendData`, so packet numbers keep rising across data
                // and EAPOL under the one pairwise key. A separate counter would repeat numbers
                // and the access point would drop the frames as replays.
                f = *rsn::Protect(rsn::Cipher::Ccmp128, Tk(), 0, ++pn_, f);
            }
            sta_->Send(f);
            Collect();
        }
    }

    // Sorts what the station received: EAPOL frames go to `pending_`, other data payloads to
    // `echoed_`. Protected frames are opened with the pairwise key first, and one that does not
    // open is counted and skipped, so that a key mismatch shows up in `undecryptable_`.
    void Collect()
    {
        for (const Bytes& f : sta_->Take()) {
            Bytes plain = f;
            if ((sim::air::Le16(f.data()) & rsn::kFcProtected) != 0) {
                auto open = rsn::Unprotect(rsn::Cipher::Ccmp128, Tk(), f);
                if (!open) {
                    ++undecryptable_;
                    continue;
                }
                plain = open->frame;
            }
            if (auto eapol = sim::air::EapolOf(plain)) {
                pending_.push_back(*eapol);
            } else if (sim::air::FrameType(sim::air::Le16(plain.data())) == 2) {
                // The payload starts behind the 24-byte header and the 8-byte LLC header, the same
                // layout `SendData` builds, so an echo compares equal to what was sent.
                echoed_.push_back(Bytes(plain.begin() + 24 + 8, plain.end()));
            }
        }
    }

    Bytes Tk() const
    {
        // The first pairwise key wins. A test that sets up another link must clear `keys_` first,
        // or its frames would be sealed with the previous link's key. The group keys a rekey
        // appends do not change the result.
        for (const auto& k : keys_) {
            if (k.pairwise) {
                return k.key;
            }
        }
        return Bytes(16);
    }

    // A data frame to the host behind the access point, protected unless `plain`.
    void SendData(const Bytes& payload, bool plain = false, std::optional<uint64_t> pn = std::nullopt)
    {
        Bytes f = Cat({Hex("0801 0000"), Bytes(ap_->Bssid().begin(), ap_->Bssid().end()), Bytes(kSta.begin(), kSta.end()),
                       Bytes(kHost.begin(), kHost.end()), Hex("1000 aaaa03 000000 88b5"), payload});
        if (!plain) {
            // An explicit `pn` is used as it is and leaves `pn_` alone, so a test can repeat an
            // old number without disturbing the sequence. Otherwise the counter is raised before
            // use, which makes the first number 1.
            f = *rsn::Protect(rsn::Cipher::Ccmp128, Tk(), 0, pn ? *pn : ++pn_, f);
        }
        sta_->Send(f);
        Collect();
    }

    wpa::HandshakeConfig Config(const std::string& passphrase, const Bytes& stationRsn, uint8_t mgmt = 0)
    {
        wpa::HandshakeConfig c;
        c.akm = wpa::Akm::Psk;
        // For WPA2-PSK the master key depends on the passphrase and the SSID together, so a wrong
        // passphrase still gives a well-formed key; the mismatch first shows at the access point,
        // in message 2's MIC.
        c.pmk = *wpa::PassphraseToPmk(passphrase, Str("Home"));
        std::copy(ap_->Bssid().begin(), ap_->Bssid().end(), c.aa.begin());
        std::copy(kSta.begin(), kSta.end(), c.spa.begin());
        c.groupMgmtSuite = mgmt;
        c.supplicantRsn = stationRsn;
        const Bytes beacon = ap_->BeaconAt(kshim::host::ClockNow());
        // The elements of a beacon begin after the 24-byte header and 12 fixed bytes (timestamp 8,
        // interval 2, capabilities 2). The result points into `beacon`, so that buffer has to stay
        // alive until the copy below. The access point must be started and must advertise RSN.
        const auto e = sim::air::FindElement(beacon.data() + 36, beacon.size() - 36, sim::air::kEidRsn);
        // Stepping back 2 bytes takes in the element's id and length, so this holds the complete
        // element, the same form as `supplicantRsn`.
        c.authenticatorRsn.assign(e->body - 2, e->body + e->length);
        return c;
    }

    // Declared before the access point and the station, so it is destroyed after them; the
    // station's destructor still uses it.
    sim::air::Medium air_;
    std::shared_ptr<sim::air::PcapWriter> capture_;
    std::string pcapPath_;
    std::unique_ptr<AccessPoint> ap_;
    std::unique_ptr<SupplicantStation> sta_;
    uint16_t status_ = 0xFFFF;
    std::vector<Bytes> pending_;
    std::vector<wpa::InstallKey> keys_;
    std::vector<Bytes> echoed_;
    unsigned undecryptable_ = 0;
    uint64_t pn_ = 0;
};

TEST_F(SecuredAir, Wpa2PskConnectsExchangesDataAndTsharkDecryptsTheCapture)
{
    Start(Home(sim::air::Security::Wpa2Psk, sim::air::Pmf::Off));
    const Bytes rsnElement = StationRsn(2, false, false);
    ASSERT_EQ(Associate(rsnElement), 0);
    ASSERT_EQ(pending_.size(), 1u) << "message 1 follows the association response";
    wpa::Supplicant s(Config("home network", rsnElement));
    RunHandshake(s);
    ASSERT_TRUE(s.Complete());
    ASSERT_EQ(keys_.size(), 2u);
    // Suite type 4 is CCMP-128. The group key that follows it has key id 1, and a rekey moves on
    // to id 2.
    EXPECT_EQ(keys_[0].suite, 4);
    EXPECT_EQ(keys_[1].keyId, 1);
    EXPECT_EQ(ap_->RsnCounters().handshakes, 1u);
    const std::vector<Bytes> payloads = {Str("first secured payload"), Str("second secured payload, a little longer")};
    for (const Bytes& p : payloads) {
        SendData(p);
    }
    ASSERT_EQ(echoed_, payloads);
    EXPECT_EQ(undecryptable_, 0u);
    // Plain data and a replayed packet number are dropped, not echoed.
    SendData(Str("plain"), true);
    // The handshake used no packet number, since message 4 goes in the clear, so the two payloads
    // took 1 and 2. Sending 1 again is a replay. `dataDropped` counts this frame and the plain
    // one, hence 2, while `replays` counts just this one.
    SendData(Str("replayed"), false, 1);
    EXPECT_EQ(echoed_.size(), 2u);
    EXPECT_EQ(ap_->RsnCounters().replays, 1u);
    EXPECT_EQ(ap_->RsnCounters().dataDropped, 2u);

    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // tshark reads the file from another process, so what the writer still buffers has to reach
    // the disk first.
    capture_->Flush();
    const std::string out = RunCommand(
        "tshark -r " + pcapPath_ +
        " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"home network:Home\"' "
        "-Y 'eapol || data.data' -T fields -e wlan_rsna_eapol.keydes.key_info -e wlan_rsna_eapol.keydes.msgnr -e data.data 2>/dev/null");
    // The fields are printed with tabs between them: key information, message number, data. The
    // number of an EAPOL row therefore stands between two tabs, which keeps a digit inside the
    // other columns from matching.
    for (const char* msg : {"\t1\t", "\t2\t", "\t3\t", "\t4\t"}) {
        EXPECT_NE(out.find(msg), std::string::npos) << "EAPOL message " << msg << "\n" << out;
    }
    for (const Bytes& p : payloads) {
        // Sent by the station and echoed by the access point: both decrypt.
        const std::string hex = ToHex(p);
        const size_t first = out.find(hex);
        EXPECT_NE(first, std::string::npos) << out;
        EXPECT_NE(out.find(hex, first + 1), std::string::npos) << out;
    }
    std::remove(pcapPath_.c_str());
}

// A retry of the access point's handshake belongs to the handshake that armed it: a station that
// completed a handshake and associates again half a second later, and answers message 1 but not yet
// message 3, gets message 3 again 1 s after it was sent, not when the first handshake's retry falls due
// (1 s after that handshake's message 2), which would have it install its keys a second time.
TEST_F(SecuredAir, AHandshakeRetryDoesNotOutliveItsHandshake)
{
    Start(Home(sim::air::Security::Wpa2Psk, sim::air::Pmf::Off));
    const Bytes rsnElement = StationRsn(2, false, false);
    ASSERT_EQ(Associate(rsnElement), 0);
    wpa::Supplicant first(Config("home network", rsnElement));
    RunHandshake(first);
    ASSERT_TRUE(first.Complete());
    // Counted from `Start`, the first handshake's message 2 leaves at 6 ms, so its retry would
    // fall due at 1006 ms. After this pause the second association ends at 512 ms and its message
    // 2 leaves at 514 ms, so message 3 is due again at 1514 ms. The quiet window checked below
    // runs to 1414 ms and covers the stale time; the next 150 ms cover the right one.
    kshim::host::ClockAdvanceMs(500);
    ASSERT_EQ(Associate(rsnElement), 0);
    ASSERT_EQ(pending_.size(), 1u) << "message 1 of the second handshake";
    wpa::Supplicant second(Config("home network", rsnElement));
    // The supplicant is driven by hand because `RunHandshake` would also answer message 3, and an
    // answered message 3 gives no retry to observe.
    const auto answer = second.Receive(pending_.front());
    pending_.clear();
    ASSERT_EQ(answer.step, wpa::Supplicant::Step::Message2);
    sta_->Send(Cat({Hex("0801 0000"), Bytes(ap_->Bssid().begin(), ap_->Bssid().end()), Bytes(kSta.begin(), kSta.end()),
                    Bytes(ap_->Bssid().begin(), ap_->Bssid().end()), Hex("0000 aaaa03 000000 888e"), answer.reply}));
    Collect();
    ASSERT_EQ(pending_.size(), 1u) << "message 3 of the second handshake";
    pending_.clear();
    for (int step = 0; step < 90; ++step) {  // 900 ms
        kshim::host::ClockAdvanceMs(10);
        Collect();
    }
    EXPECT_TRUE(pending_.empty()) << "message 3 again before its 1 s was up";
    for (int step = 0; step < 15; ++step) {  // to 1,050 ms
        kshim::host::ClockAdvanceMs(10);
        Collect();
    }
    EXPECT_EQ(pending_.size(), 1u) << "message 3 again 1 s after it was sent";
}

TEST_F(SecuredAir, AWrongPassphraseGetsNoMessage3AndNoData)
{
    Start(Home(sim::air::Security::Wpa2Psk, sim::air::Pmf::Off));
    const Bytes rsnElement = StationRsn(2, false, false);
    ASSERT_EQ(Associate(rsnElement), 0);
    wpa::Supplicant s(Config("not the network", rsnElement));
    RunHandshake(s);
    EXPECT_FALSE(s.Complete());
    EXPECT_TRUE(keys_.empty());
    // One message 2 was sent and refused. The clock moved just 2 ms for it, so no repeated message
    // 1 arrives to raise the count.
    EXPECT_EQ(ap_->RsnCounters().eapolDropped, 1u);
    EXPECT_EQ(ap_->RsnCounters().handshakes, 0u);
    SendData(Str("nobody hears this"));
    EXPECT_TRUE(echoed_.empty());
}

TEST_F(SecuredAir, AGroupRekeyInTheMiddleOfTrafficLosesNoFrame)
{
    ApConfig c = Home(sim::air::Security::Wpa2Psk, sim::air::Pmf::Off);
    sim::air::ApEvent rekey;
    // The handshake ends at 8 ms and each round takes 12 ms (2 for the send, 10 after it). Frame 7
    // leaves at 94 ms and its round ends at 104 ms, so the rekey falls between frames 7 and 8,
    // with traffic on both sides of it.
    rekey.at = 100;  // ms after the world's start
    rekey.kind = sim::air::ApEventKind::GroupRekey;
    c.events = {rekey};
    Start(c);
    const Bytes rsnElement = StationRsn(2, false, false);
    ASSERT_EQ(Associate(rsnElement), 0);
    wpa::Supplicant s(Config("home network", rsnElement));
    RunHandshake(s);
    ASSERT_TRUE(s.Complete());
    std::vector<Bytes> sent;
    for (int i = 0; i < 20; ++i) {
        sent.push_back(Str("frame " + std::to_string(i)));
        SendData(sent.back());
        kshim::host::ClockAdvanceMs(10);
        Collect();
        RunHandshake(s);  // the group-key message 1 when it comes
    }
    EXPECT_EQ(echoed_, sent);
    EXPECT_EQ(ap_->RsnCounters().groupRekeys, 1u);
    ASSERT_EQ(keys_.size(), 3u);
    EXPECT_FALSE(keys_[2].pairwise);
    EXPECT_EQ(keys_[2].keyId, 2);
    // A new id alone would not prove a renewal; the key bytes must differ from the first group
    // key's too.
    EXPECT_NE(keys_[2].key, keys_[1].key);
}

TEST_F(SecuredAir, ProtectedManagementFramesFollowTheAccessPointsPolicy)
{
    struct Row {
        sim::air::Pmf pmf;
        bool mfpc, mfpr;
        uint16_t status;  // 31: robust management frame policy violation
        bool igtk;
    };
    // Two rows are refused: a station without protection on a network that requires it, and one
    // that requires protection on a network that has it off. The integrity key is expected just
    // where both sides are capable.
    for (const Row r : {Row{sim::air::Pmf::Required, false, false, 31, false}, Row{sim::air::Pmf::Required, true, true, 0, true},
                        Row{sim::air::Pmf::Capable, true, false, 0, true}, Row{sim::air::Pmf::Capable, false, false, 0, false},
                        Row{sim::air::Pmf::Off, true, true, 31, false}}) {
        SCOPED_TRACE(testing::Message() << "pmf " << int(r.pmf) << " mfpc " << r.mfpc << " mfpr " << r.mfpr);
        // Each row needs a new access point with its own policy and counters. The fixture object
        // stays the same, so the keys and pending frames of the previous row are cleared by hand.
        TearDown();
        SetUp();
        keys_.clear();
        pending_.clear();
        Start(Home(sim::air::Security::Wpa2Psk, r.pmf));
        const Bytes rsnElement = StationRsn(2, r.mfpc, r.mfpr);
        ASSERT_EQ(Associate(rsnElement), r.status);
        if (r.status != 0) {
            EXPECT_TRUE(pending_.empty());
            continue;
        }
        wpa::Supplicant s(Config("home network", rsnElement, r.igtk ? wpa::kSuiteBipCmac128 : 0));
        RunHandshake(s);
        ASSERT_TRUE(s.Complete());
        ASSERT_EQ(keys_.size(), r.igtk ? 3u : 2u);
        if (r.igtk) {
            // Key id 4 with suite type 6 is the BIP-CMAC-128 integrity group key, which protects
            // broadcast and multicast management frames.
            EXPECT_EQ(keys_[2].keyId, 4);
            EXPECT_EQ(keys_[2].suite, 6);
        }
    }
    // An AKM the access point does not offer (SAE on a PSK network) and a TKIP pairwise suite.
    TearDown();
    SetUp();
    Start(Home(sim::air::Security::Wpa2Psk, sim::air::Pmf::Off));
    EXPECT_EQ(Associate(StationRsn(8, false, false)), 43);
    Bytes tkip = StationRsn(2, false, false);
    // Byte 13 is the type of the pairwise suite, and 2 is TKIP. The group suite stays CCMP, so the
    // refusal 42 (invalid pairwise cipher) can come from this byte alone.
    tkip[13] = 2;
    EXPECT_EQ(Associate(tkip), 42);
    // These two elements end early: the first holds just the version, the second one byte more,
    // which is too short for a group suite. Both are refused with 72, invalid RSN element.
    EXPECT_EQ(Associate(Hex("3002 0100")), 72);
    EXPECT_EQ(Associate(Hex("3003 010000")), 72);
}

// SAE authentication frame from the station: algorithm 3, sequence, status, body.
Bytes SaeFrame(const Mac& bssid, uint16_t seq, uint16_t status, const Bytes& body)
{
    Bytes f = sim::air::MgmtHeader(sim::air::kFcAuth, bssid, kSta, bssid, seq);
    // Sequence and status are two-byte fields, low byte first. The sequence's high byte is fixed
    // at 0, as SAE uses just 1 (commit) and 2 (confirm). Status 126 becomes 7E 00.
    f.insert(f.end(), {3, 0, static_cast<uint8_t>(seq), 0, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)});
    return Cat({f, body});
}

TEST_F(SecuredAir, SaeBothDerivationsWithAntiCloggingThenTheHandshakeAndData)
{
    namespace sae = wpa::sae;
    for (const bool h2e : {false, true}) {
        SCOPED_TRACE(h2e ? "hash-to-element" : "hunting-and-pecking");
        TearDown();
        SetUp();
        keys_.clear();
        pending_.clear();
        echoed_.clear();
        // The new link has a new pairwise key, so its packet numbers start over. `keys_` must be
        // empty as well, since `Tk` returns the first pairwise key it finds.
        pn_ = 0;
        ApConfig c = Home(sim::air::Security::Wpa3Sae, sim::air::Pmf::Required);
        c.saeAntiClogging = true;
        Start(c);
        wpa::MacAddress own{}, peer{};
        std::copy(kSta.begin(), kSta.end(), own.begin());
        std::copy(ap_->Bssid().begin(), ap_->Bssid().end(), peer.begin());
        auto session = sae::Session::Create(h2e ? sae::PasswordElement::HashToElement : sae::PasswordElement::HuntingAndPecking,
                                            "home network", Str("Home"), own, peer);
        ASSERT_TRUE(session && session->MakeCommit());
        // The commit's status field announces the derivation: 126 for hash-to-element, 0 for
        // hunting-and-pecking. The access point's commit must carry the same value.
        const uint16_t status = h2e ? 126 : 0;
        sae::Commit commit;
        commit.scalar = session->Scalar();
        commit.element = session->Element();
        // First commit: the access point asks for a token (76) and takes the commit carrying it.
        sta_->Send(SaeFrame(ap_->Bssid(), 1, status, sae::BuildCommit(commit, h2e)));
        auto got = sta_->Take();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(sim::air::Le16(got[0].data() + 28), 76);
        // Behind the 24-byte header come algorithm at 24, sequence at 26 and status at 28, so the
        // SAE body starts at 30.
        const auto token = sae::ParseAntiCloggingRequest(Bytes(got[0].begin() + 30, got[0].end()), h2e);
        ASSERT_TRUE(token);
        // The token is added to the same scalar and element. A new `MakeCommit` here is not
        // needed, and the session's secrets still belong to the commit the access point accepts.
        commit.token = *token;
        sta_->Send(SaeFrame(ap_->Bssid(), 1, status, sae::BuildCommit(commit, h2e)));
        got = sta_->Take();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(sim::air::Le16(got[0].data() + 26), 1);
        ASSERT_EQ(sim::air::Le16(got[0].data() + 28), status);
        const auto apCommit = sae::ParseCommit(Bytes(got[0].begin() + 30, got[0].end()), h2e, 0);
        ASSERT_TRUE(apCommit);
        ASSERT_TRUE(session->ProcessPeerCommit(apCommit->scalar, apCommit->element));
        // The confirm counter is given twice, once for the frame's field and once for the hash
        // over it. The two must agree, or the access point's check fails.
        sta_->Send(SaeFrame(ap_->Bssid(), 2, 0, sae::BuildConfirm(1, session->Confirm(1))));
        got = sta_->Take();
        ASSERT_EQ(got.size(), 1u);
        const auto apConfirm = sae::ParseConfirm(Bytes(got[0].begin() + 30, got[0].end()));
        ASSERT_TRUE(apConfirm);
        EXPECT_TRUE(session->CheckPeerConfirm(apConfirm->first, apConfirm->second));
        EXPECT_EQ(ap_->RsnCounters().saeTokensAsked, 1u);
        EXPECT_EQ(ap_->RsnCounters().saeConfirmed, 1u);
        // Association with AKM 8 and MFPC/MFPR, then the 4-way handshake on the SAE PMK.
        const Bytes rsnElement = StationRsn(8, true, true);
        // `Associate` cannot be used here because it begins with an open authentication, while
        // this station has to associate on the SAE authentication just completed.
        Bytes assoc = sim::air::MgmtHeader(sim::air::kFcAssocReq, ap_->Bssid(), kSta, ap_->Bssid(), 3);
        assoc.insert(assoc.end(), {0x11, 0x04, 0x0A, 0x00});
        sim::air::PutElement(assoc, 0, Str("Home"));
        assoc.insert(assoc.end(), rsnElement.begin(), rsnElement.end());
        sta_->Send(assoc);
        for (const Bytes& f : sta_->Take()) {
            if (sim::air::Le16(f.data()) == sim::air::kFcAssocResp) {
                EXPECT_EQ(sim::air::Le16(f.data() + 26), 0);
            } else if (auto eapol = sim::air::EapolOf(f)) {
                pending_.push_back(*eapol);
            }
        }
        wpa::HandshakeConfig hc = Config("home network", rsnElement, wpa::kSuiteBipCmac128);
        hc.akm = wpa::Akm::Sae;
        // `Config` fills in the PSK method and a key derived from the passphrase. SAE's master key
        // comes out of the exchange itself, so both fields are replaced before the supplicant is
        // built.
        hc.pmk = session->Pmk();
        wpa::Supplicant s(hc);
        RunHandshake(s);
        ASSERT_TRUE(s.Complete());
        SendData(Str("over SAE"));
        EXPECT_EQ(echoed_, std::vector<Bytes>{Str("over SAE")});
    }
    // A wrong password fails at the confirm: no answer, the station is not authenticated.
    TearDown();
    SetUp();
    Start(Home(sim::air::Security::Wpa3Sae, sim::air::Pmf::Required));
    wpa::MacAddress own{}, peer{};
    std::copy(kSta.begin(), kSta.end(), own.begin());
    std::copy(ap_->Bssid().begin(), ap_->Bssid().end(), peer.begin());
    auto wrong = wpa::sae::Session::Create(wpa::sae::PasswordElement::HuntingAndPecking, "not the network", Str("Home"), own, peer);
    ASSERT_TRUE(wrong && wrong->MakeCommit());
    wpa::sae::Commit commit;
    commit.scalar = wrong->Scalar();
    commit.element = wrong->Element();
    sta_->Send(SaeFrame(ap_->Bssid(), 1, 0, wpa::sae::BuildCommit(commit, false)));
    auto got = sta_->Take();
    ASSERT_EQ(got.size(), 1u);
    const auto apCommit = wpa::sae::ParseCommit(Bytes(got[0].begin() + 30, got[0].end()), false, 0);
    // Processing the access point's commit succeeds even with the wrong password, because a commit
    // does not reveal the mismatch. It shows at the confirm, whose hash depends on the shared key.
    ASSERT_TRUE(apCommit && wrong->ProcessPeerCommit(apCommit->scalar, apCommit->element));
    sta_->Send(SaeFrame(ap_->Bssid(), 2, 0, wpa::sae::BuildConfirm(1, wrong->Confirm(1))));
    EXPECT_TRUE(sta_->Take().empty());
    EXPECT_EQ(ap_->RsnCounters().saeFailed, 1u);
    EXPECT_TRUE(ap_->Stations().empty());
}

// In 6 GHz the access point takes SAE by hash-to-element only: a hunting-and-pecking commit (status 0)
// gets no answer and counts as failed; a hash-to-element commit (status 126) is answered in kind.
TEST_F(SecuredAir, A6GhzAccessPointTakesSaeByHashToElementOnly)
{
    namespace sae = wpa::sae;
    ApConfig c = Home(sim::air::Security::Wpa3Sae, sim::air::Pmf::Required);
    c.channel = Channel{Band::B6G, 37};
    // 6 GHz has no HT or VHT operation, so the settings meant for 5 GHz are switched off and HE is
    // used.
    c.ht = false;
    c.vht = false;
    c.he = true;
    Start(c);
    wpa::MacAddress own{}, peer{};
    std::copy(kSta.begin(), kSta.end(), own.begin());
    std::copy(ap_->Bssid().begin(), ap_->Bssid().end(), peer.begin());
    // Both rounds run against the same access point, so the order matters: the refused commit
    // leaves `saeCommits` at 0, and the accepted one then brings it to 1.
    for (const bool h2e : {false, true}) {
        SCOPED_TRACE(h2e ? "hash-to-element" : "hunting-and-pecking");
        auto session = sae::Session::Create(h2e ? sae::PasswordElement::HashToElement : sae::PasswordElement::HuntingAndPecking,
                                            "home network", Str("Home"), own, peer);
        ASSERT_TRUE(session && session->MakeCommit());
        sae::Commit commit;
        commit.scalar = session->Scalar();
        commit.element = session->Element();
        sta_->Send(SaeFrame(ap_->Bssid(), 1, h2e ? 126 : 0, sae::BuildCommit(commit, h2e)));
        const auto got = sta_->Take();
        if (!h2e) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(ap_->RsnCounters().saeFailed, 1u);
            EXPECT_EQ(ap_->RsnCounters().saeCommits, 0u);
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(sim::air::Le16(got[0].data() + 28), 126);
            EXPECT_EQ(ap_->RsnCounters().saeCommits, 1u);
        }
    }
}

// A station with protected management frames and its keys in place: its ADDBA request in the clear is
// dropped unanswered; the same request protected under its pairwise key gets a protected answer.
TEST_F(SecuredAir, AProtectedStationsBlockAckActionFramesGoProtected)
{
    Start(Home(sim::air::Security::Wpa2Psk, sim::air::Pmf::Required));
    const Bytes rsnElement = StationRsn(2, true, true);
    ASSERT_EQ(Associate(rsnElement), 0);
    wpa::Supplicant s(Config("home network", rsnElement, wpa::kSuiteBipCmac128));
    RunHandshake(s);
    ASSERT_TRUE(s.Complete());
    const Bytes request = sim::air::AddbaRequestFrame(ap_->Bssid(), kSta, ap_->Bssid(), 9, 2, 64, 0, 100, 40);
    sta_->Send(request);
    EXPECT_TRUE(sta_->Take().empty());
    EXPECT_EQ(ap_->GetRecord().unprotectedRobustDropped, 1u);
    EXPECT_EQ(ap_->GetRecord().addbaRequests, 0u);
    // The same request is sealed with the next packet number, so protection is the one difference
    // from the refused attempt. `addbaRequests` ends at 1, which shows that the clear copy was
    // never counted as a request.
    sta_->Send(*rsn::Protect(rsn::Cipher::Ccmp128, Tk(), 0, ++pn_, request));
    const auto got = sta_->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(sim::air::Le16(got[0].data()) & rsn::kFcProtected, 0);
    const auto open = rsn::Unprotect(rsn::Cipher::Ccmp128, Tk(), got[0]);
    ASSERT_TRUE(open);
    // The answer is read from the opened frame, as its body is encrypted on the air. Token 9 ties
    // it to the request.
    const auto answer = sim::air::ReadAddba(open->frame.data(), open->frame.size());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->action, sim::air::kBaActionAddbaResponse);
    EXPECT_EQ(answer->token, 9);
    EXPECT_EQ(answer->status, 0);
    EXPECT_EQ(ap_->GetRecord().addbaRequests, 1u);
}

}  // namespace
}  // namespace security
