// An access point's EAPOL frame that comes before the association's link is up, end to end on both
// generations. The receive path keeps it (the registry's "Hlk_feature_optional" has bit 0x800 by
// default; a station port of an RSNA-PSK connection before its keys) and the connect machine hands it
// to the OS at the link up of that association; a frame kept from an access point whose association
// did not complete is dropped by the next association request, so the OS never sees it at the link up
// of the access point it joins instead. The access point puts the frame on the air right after the
// station's association request, ahead of its answer (the frame overtakes the answer: the receive path
// takes it while the port is still closed); its own handshake starts 20 ms after its answer, once the
// link is up, so the kept frame is the only one the link up can hand over. An access point whose
// handshake overtakes its answer ("handshake_ahead") has its message 1 kept and handed over the same way.
#include <mutex>
#include <string>
#include <vector>

#include "air/access_point.h"
#include "e2e_support.h"
#include "support/eventually.h"
#include "platform/ndiscommon/adapter.h"

namespace {

const sim::air::Mac kFirstBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
const sim::air::Mac kSecondBssid = {0x02, 0x00, 0x00, 0x05, 0x24, 0x08};
const kshim::host::MacAddress kFirstMac = {0x02, 0x00, 0x00, 0x05, 0x24, 0x07};
const kshim::host::MacAddress kSecondMac = {0x02, 0x00, 0x00, 0x05, 0x24, 0x08};

// The network: two access points of "Home" (WPA2-PSK), the first one the stronger; `firstExtra`
// follows the first one's lines.
std::string HomeWorld(const std::string& firstExtra)
{
    return "[[ap]]\nname = \"home-a\"\nssid = \"Home\"\nbssid = \"02:00:00:05:24:07\"\nband = \"5\"\nchannel = 36\n"
           "signal = -45\nphy = [\"ht\", \"vht\"]\nsecurity = \"wpa2-psk\"\npassphrase = \"home network\"\n" +
           firstExtra +
           "[[ap]]\nname = \"home-b\"\nssid = \"Home\"\nbssid = \"02:00:00:05:24:08\"\nband = \"5\"\nchannel = 44\n"
           "signal = -60\nphy = [\"ht\", \"vht\"]\nsecurity = \"wpa2-psk\"\npassphrase = \"home network\"\n";
}

// The early frame's EAPOL bytes: an EAPOL-Key frame (version 2, type 3, RSN descriptor) with a nonce
// no handshake makes. Its key information lacks the Ack bit, so the OS's supplicant drops it without
// a change of state and the access point's own handshake runs as it would without it.
std::vector<uint8_t> EarlyKeyFrame(uint8_t nonce = 0xE0)
{
    std::vector<uint8_t> e = {0x02, 0x03, 0x00, 0x5F, 0x02, 0x00, 0x0A, 0x00, 0x10};
    e.resize(4 + 0x5F, 0);
    for (size_t i = 0; i < 32; ++i) {
        e[17 + i] = static_cast<uint8_t>(nonce + i);  // key nonce
    }
    return e;
}

// The second early frame of `EarlySender::Then::GroupFrame`: another nonce.
std::vector<uint8_t> LaterKeyFrame() { return EarlyKeyFrame(0x40); }

// An EAP-Request/Identity (EAPOL version 2, type 0; EAP code 1, identifier 7, length 5, type 1).
std::vector<uint8_t> IdentityRequest() { return {0x02, 0x00, 0x00, 0x05, 0x01, 0x07, 0x00, 0x05, 0x01}; }

// A listener on an access point's channel: at each association request to the access point, the
// access point sends the early frame to the requesting station in the first idle time after the
// request, ahead of its answer (which comes 0.3 ms after the request at the earliest), From-DS,
// unprotected, under a sequence number of its own. With `Then::GroupFrame` a second EAPOL-Key frame
// follows it, still ahead of the answer, to the broadcast address (the group path gives it to the OS at
// once). With `Then::Identity` the one frame is an EAP-Request/Identity in place of the key frame.
// With `Then::Nothing`, nothing at all is sent.
class EarlySender : public sim::air::Party {
public:
    enum class Then : uint8_t { Kept, GroupFrame, Identity, Nothing };
    EarlySender(sim::air::Medium& air, sim::air::AccessPoint* ap, Then then) : air_(air), ap_(ap), then_(then) {}
    bool Hears(sim::air::Channel c, int64_t) const override { return c == ap_->OperatingChannel(); }
    void Receive(const sim::air::Bytes& frame, const sim::air::Reception& rx) override
    {
        const auto a = sim::air::ReadAddresses(frame.data(), frame.size());
        if (then_ == Then::Nothing || !a || a->fc != sim::air::kFcAssocReq || a->a1 != ap_->Bssid()) {
            return;
        }
        uint16_t sequence = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sequence = static_cast<uint16_t>(0x0A00 + sent_++);
        }
        sim::air::Bytes f = Frame(a->a2, sequence, then_ == Then::Identity ? IdentityRequest() : EarlyKeyFrame());
        int64_t end = air_.TransmitAhead(ap_, rx.channel, rx.time, f);
        if (then_ == Then::GroupFrame) {
            std::fill(f.begin() + 4, f.begin() + 10, 0xFF);
            const uint16_t next = static_cast<uint16_t>(sequence + 0x100);
            f[22] = static_cast<uint8_t>(next << 4);
            f[23] = static_cast<uint8_t>(next >> 4);
            const std::vector<uint8_t> later = LaterKeyFrame();
            std::copy(later.begin(), later.end(), f.begin() + 32);
            end = air_.TransmitAhead(ap_, rx.channel, end, f);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        lastEnd_ = end;
    }
    // A frame of the access point to `station`, later (the link is up): under a sequence number of
    // its own.
    void SendLater(const sim::air::Mac& station, const std::vector<uint8_t>& eapol)
    {
        air_.Transmit(ap_, ap_->OperatingChannel(), kshim::host::ClockNow(), Frame(station, 0x0B00, eapol));
    }
    // The end of the last frame sent (stand-in clock).
    int64_t LastEnd() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastEnd_;
    }
    unsigned Sent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }

private:
    // A data frame of the access point (From-DS, unprotected) carrying `eapol` after the EAPOL LLC/SNAP header.
    sim::air::Bytes Frame(const sim::air::Mac& station, uint16_t sequence, const std::vector<uint8_t>& eapol) const
    {
        sim::air::Bytes f(24, 0);
        f[0] = 0x08;  // data
        f[1] = 0x02;  // From-DS
        std::copy(station.begin(), station.end(), f.begin() + 4);
        std::copy(ap_->Bssid().begin(), ap_->Bssid().end(), f.begin() + 10);
        std::copy(ap_->Bssid().begin(), ap_->Bssid().end(), f.begin() + 16);
        f[22] = static_cast<uint8_t>(sequence << 4);
        f[23] = static_cast<uint8_t>(sequence >> 4);
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
        f.insert(f.end(), eapol.begin(), eapol.end());
        return f;
    }

    sim::air::Medium& air_;
    sim::air::AccessPoint* ap_;
    const Then then_;
    mutable std::mutex mutex_;
    unsigned sent_ = 0;
    int64_t lastEnd_ = 0;
};

class EarlyEapol : public e2e::EndToEnd {
protected:
    void TearDown() override
    {
        if (sender_ && world_) {
            world_->Air().Leave(sender_.get());
        }
        e2e::EndToEnd::TearDown();
        sender_.reset();
    }

    // The device on the home world, the first access point sending the early frame; both start their
    // handshakes 20 ms after their answers. The OS connects to "Home" with its passphrase.
    void ConnectHome(const std::string& firstExtra, EarlySender::Then then = EarlySender::Then::Kept)
    {
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), HomeWorld(firstExtra)));
        for (const sim::air::Mac& bssid : {kFirstBssid, kSecondBssid}) {
            ASSERT_NE(world_->FindAccessPoint(bssid), nullptr);
            world_->FindAccessPoint(bssid)->DelayHandshake(20);
        }
        const ULONG buffersBefore = MlmeBuffersInUse();
        sender_ = std::make_unique<EarlySender>(world_->Air(), world_->FindAccessPoint(kFirstBssid), then);
        world_->Air().Join(sender_.get());
        kshim::host::ConnectParameters c;
        c.authAlgorithms = {kshim::host::kWdiAuthRsnaPsk};
        c.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        c.passphrase = "home network";
        const Outcome o = ScanAndConnect("Home", c);
        E2E_REQUIRE(o.completed, o.stoppedAt, E2E_CONNECT);
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        if (then != EarlySender::Then::Nothing) {
            ASSERT_GE(sender_->Sent(), 1u) << "no association request reached the first access point";
        }
        // The handshake of the access point joined completes: the early frame changed nothing of it.
        EXPECT_TRUE(wifi_->WaitHandshake(10000));
        ASSERT_TRUE(qzl_test::Settle());
        wifi_->Poll();
        // Every early frame went to the OS or was dropped: the early store gave back its MLME buffer.
        EXPECT_EQ(MlmeBuffersInUse(), buffersBefore) << "MLME buffers in use once the link is up";
    }

    // The MLME buffers in use (the early store holds one while it keeps a frame).
    ULONG MlmeBuffersInUse() const
    {
        MLME_BUFFER_POOL& pool = Adapter()->Mlme.BufferPool;
        KIRQL irql;
        KeAcquireSpinLock(&pool.Lock, &irql);
        const ULONG used = pool.UsedCount;
        KeReleaseSpinLock(&pool.Lock, irql);
        return used;
    }

    // The EAPOL frames the OS received from this access point, with the time it took each.
    std::vector<kshim::host::WifiService::ReceivedEapol> From(const kshim::host::MacAddress& ap) const
    {
        std::vector<kshim::host::WifiService::ReceivedEapol> out;
        for (const auto& r : wifi_->EapolReceived()) {
            if (r.from == ap) {
                out.push_back(r);
            }
        }
        return out;
    }

    // The frames the first access point sent to the station: its association answers and its EAPOL
    // frames (the EAPOL bytes after the LLC/SNAP header), in the order they went on the air.
    struct ApFrame {
        int64_t time = 0;
        bool answer = false;
        std::vector<uint8_t> eapol;
    };
    std::vector<ApFrame> FirstApFrames() const
    {
        static const uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
        std::vector<ApFrame> out;
        for (const auto& sent : world_->FindAccessPoint(kFirstBssid)->GetRecord().sent) {
            const auto a = sim::air::ReadAddresses(sent.frame.data(), sent.frame.size());
            if (!a) {
                continue;
            }
            if (a->fc == sim::air::kFcAssocResp) {
                out.push_back({sent.time, true, {}});
                continue;
            }
            const size_t header = (a->fc & 0x0080) != 0 ? 26 : 24;  // a QoS data frame's control field
            if (sim::air::FrameType(a->fc) == 2 && sent.frame.size() > header + 8 &&
                std::equal(kLlc, kLlc + 8, sent.frame.begin() + static_cast<long>(header))) {
                out.push_back({sent.time, false, std::vector<uint8_t>(sent.frame.begin() + static_cast<long>(header) + 8, sent.frame.end())});
            }
        }
        return out;
    }
    // When the first access point's first association answer was due on the air.
    int64_t FirstAnswerTime() const
    {
        for (const ApFrame& f : FirstApFrames()) {
            if (f.answer) {
                return f.time;
            }
        }
        ADD_FAILURE() << "the first access point sent no association answer";
        return 0;
    }

    std::unique_ptr<EarlySender> sender_;
};

// The association completes: the frame kept before its link was up reaches the OS once, after the
// association result, as it came (not before: the port was not open for data).
TEST_P(EarlyEapol, TheFrameKeptBeforeTheLinkReachesTheOsAtLinkUp)
{
    ASSERT_NO_FATAL_FAILURE(ConnectHome(""));
    EXPECT_EQ(wifi_->Connection().bssid, kFirstMac);
    EXPECT_EQ(sender_->Sent(), 1u);
    ASSERT_EQ(wifi_->AssociationResults().size(), 1u);
    const int64_t associated = wifi_->AssociationResults()[0].time;
    size_t early = 0;
    for (const auto& r : From(kFirstMac)) {
        if (r.eapol == EarlyKeyFrame()) {
            ++early;
            EXPECT_GE(r.time, associated);
        }
    }
    EXPECT_EQ(early, 1u) << "the early frame reached the OS once";
    EXPECT_EQ(wifi_->HandshakeDropped(), 1u) << "the supplicant took the early frame and dropped it";
    EXPECT_LE(sender_->LastEnd(), FirstAnswerTime()) << "the early frame overtook the answer";
}

// A second early frame that is not kept (a group-addressed one goes to the OS at once) empties the
// store: the older kept frame does not reach the OS at the link up behind the newer one.
TEST_P(EarlyEapol, ALaterEarlyFrameLeavesNoOlderKeptFrameForTheLinkUp)
{
    ASSERT_NO_FATAL_FAILURE(ConnectHome("", EarlySender::Then::GroupFrame));
    EXPECT_EQ(wifi_->Connection().bssid, kFirstMac);
    EXPECT_EQ(sender_->Sent(), 1u);
    EXPECT_LE(sender_->LastEnd(), FirstAnswerTime()) << "both early frames overtook the answer";
    size_t kept = 0;
    size_t later = 0;
    for (const auto& r : From(kFirstMac)) {
        kept += r.eapol == EarlyKeyFrame() ? 1 : 0;
        later += r.eapol == LaterKeyFrame() ? 1 : 0;
    }
    EXPECT_EQ(later, 1u) << "the group-addressed early frame reached the OS once";
    EXPECT_EQ(kept, 0u) << "the kept frame reached the OS after the newer one";
}

// The port's connection state decides what becomes of an EAP-Request/Identity: while the connection is
// being made (joining, state 2) one that overtakes the association answer is taken off the data path
// (the identity capture is off before the first link: it is dropped) and never reaches the OS, not
// even at the link up; once the link is up (state 5) one reaches the OS as any EAPOL frame.
TEST_P(EarlyEapol, AnEapIdentityReachesTheOsOnlyOnceTheLinkIsUp)
{
    ASSERT_NO_FATAL_FAILURE(ConnectHome("", EarlySender::Then::Identity));
    EXPECT_EQ(wifi_->Connection().bssid, kFirstMac);
    EXPECT_EQ(sender_->Sent(), 1u);
    EXPECT_LE(sender_->LastEnd(), FirstAnswerTime()) << "the identity request overtook the answer";
    auto identities = [this] {
        size_t n = 0;
        for (const auto& r : From(kFirstMac)) {
            n += r.eapol == IdentityRequest() ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(identities(), 0u) << "the identity request of the joining phase reached the OS";
    sender_->SendLater(StationAddress(), IdentityRequest());
    EXPECT_TRUE(qzl_test::Eventually([&] { wifi_->Poll(); return identities() == 1; }, 5000))
        << "the identity request of the link reached the OS " << identities() << " times";
}

// The access point's message 1 overtakes its association answer ("handshake_ahead"): it is kept and
// handed to the OS at the link up, once, and the handshake completes on it, without the access
// point's repeat of message 1 (due 1 s after the answer).
TEST_P(EarlyEapol, AMessageOneAheadOfTheAnswerReachesTheOsOnceAndCompletesTheHandshake)
{
    ASSERT_NO_FATAL_FAILURE(ConnectHome("handshake_ahead = true\n", EarlySender::Then::Nothing));
    EXPECT_EQ(wifi_->Connection().bssid, kFirstMac);
    const std::vector<ApFrame> sent = FirstApFrames();
    ASSERT_GE(sent.size(), 3u);
    ASSERT_FALSE(sent[0].answer) << "message 1 went on the air ahead of the answer";
    ASSERT_TRUE(sent[1].answer);
    const std::vector<uint8_t> message1 = sent[0].eapol;
    size_t eapolSent = 0;
    for (const ApFrame& f : sent) {
        eapolSent += f.answer ? 0 : 1;
    }
    EXPECT_EQ(eapolSent, 2u) << "messages 1 and 3, no repeat";
    ASSERT_EQ(wifi_->AssociationResults().size(), 1u);
    size_t received = 0;
    for (const auto& r : From(kFirstMac)) {
        if (r.eapol == message1) {
            ++received;
            EXPECT_GE(r.time, wifi_->AssociationResults()[0].time);
        }
    }
    EXPECT_EQ(received, 1u) << "message 1 reached the OS once";
}

// The first access point refuses each association (status 17) after sending the early frame; the OS's
// candidate list goes on to the second one. Each new association request drops the frame kept before
// it: at the second access point's link up the OS gets nothing of the first one's, and the handshake
// it runs is the second one's.
TEST_P(EarlyEapol, AFrameOfAnAccessPointLeftBeforeItsLinkDoesNotReachTheOsAtTheNextLinkUp)
{
    ASSERT_NO_FATAL_FAILURE(ConnectHome("assoc_status = 17\n"));
    EXPECT_EQ(wifi_->Connection().bssid, kSecondMac);
    const auto first = world_->FindAccessPoint(kFirstBssid)->GetRecord();
    EXPECT_GE(first.assocRequests, 1u);
    EXPECT_EQ(sender_->Sent(), first.assocRequests) << "an early frame behind each request";
    ASSERT_FALSE(wifi_->AssociationResults().empty());
    for (size_t i = 0; i + 1 < wifi_->AssociationResults().size(); ++i) {
        EXPECT_EQ(wifi_->AssociationResults()[i].bssid, kFirstMac);
        EXPECT_EQ(wifi_->AssociationResults()[i].associationStatus, 2u) << "a failed association";
    }
    EXPECT_EQ(wifi_->AssociationResults().back().bssid, kSecondMac);
    EXPECT_EQ(wifi_->AssociationResults().back().associationStatus, 0u);
    EXPECT_TRUE(From(kFirstMac).empty()) << "the OS received " << From(kFirstMac).size()
                                          << " EAPOL frames of the access point it did not join";
    EXPECT_FALSE(From(kSecondMac).empty());
    EXPECT_EQ(wifi_->HandshakeDropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, EarlyEapol, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
