// The access point's authentication: open system and shared key answered on the air, the station
// records the firmware gets, the refusals with their statuses, the stations' and the driver's
// deauthentications, the class-2 pace, and frames whose lengths lie.
#include "ap/ap_fixture.h"

#include "Common/p2p/p2p_ctrl.h"
#include "kshim/wditlv.h"

namespace aptest {
namespace {

// Port algorithms (the OS's numbering) and the authentication frame's.
constexpr ULONG kPortOpen = 1, kPortShared = 2;
constexpr unsigned kOpen = 0, kShared = 1;

// The answer's fixed fields: algorithm, sequence, status.
struct AuthAnswer {
    unsigned alg, seq, status;
};
AuthAnswer Answer(const Bytes& f) { return {U16(f, 24), U16(f, 26), U16(f, 28)}; }

class Auth : public ApTest {
protected:
    // The one authentication answer sent to the station (checked as a frame of the access point).
    AuthAnswer OneAnswer(const uint8_t* sta)
    {
        std::vector<Bytes> sent = SentTo(sta);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) {
            return {99, 99, 99};
        }
        const Bytes& f = sent[0];
        EXPECT_EQ(f[0], 0xB0);  // management, subtype 11
        EXPECT_EQ(std::memcmp(&f[10], port_->MacAddress, 6), 0);
        EXPECT_EQ(std::memcmp(&f[16], port_->MacAddress, 6), 0);
        return Answer(f);
    }
};

TEST_P(Auth, OpenSystemIsAnsweredAndTheStationRecordSaysAuthenticated)
{
    Receive(AuthFrame(kSta1, kOpen, 1));
    const std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 30u);
    const AuthAnswer a = Answer(sent[0]);
    EXPECT_EQ(a.alg, 0u);
    EXPECT_EQ(a.seq, 2u);
    EXPECT_EQ(a.status, 0u);
    PMAC_TABLE_ENTRY e = Entry(kSta1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->AssocState, 1u);
    EXPECT_EQ(e->Ap.AuthState, 1u);
    const auto record = FirmwareRecord(kSta1);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->wlanIndex, e->WlanIdx);
    EXPECT_EQ(record->state, 1);  // authenticated
}

TEST_P(Auth, RefusedAlgorithmsGetStatus13AndNoEntry)
{
    struct Row {
        ULONG portAlg;
        unsigned alg;
    };
    for (const Row& r : {Row{kPortShared, kOpen}, Row{kPortOpen, kShared}}) {
        UseAlgorithm(r.portAlg);
        Receive(AuthFrame(kSta1, r.alg, 1));
        const AuthAnswer a = OneAnswer(kSta1);
        EXPECT_EQ(a.alg, r.alg);
        EXPECT_EQ(a.seq, 2u);
        EXPECT_EQ(a.status, 13u);
        EXPECT_EQ(Entry(kSta1), nullptr);
    }
}

TEST_P(Auth, SharedKeySendsAChallengeAndTakesItsEchoOnlyWhenProtected)
{
    UseAlgorithm(kPortShared);
    Receive(AuthFrame(kSta1, kShared, 1));
    std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& challengeFrame = sent[0];
    ASSERT_EQ(challengeFrame.size(), 30u + 2 + 128);
    EXPECT_EQ(Answer(challengeFrame).seq, 2u);
    EXPECT_EQ(challengeFrame[30], 16);
    EXPECT_EQ(challengeFrame[31], 128);
    const Bytes text(challengeFrame.begin() + 32, challengeFrame.end());
    ASSERT_NE(Entry(kSta1), nullptr);
    EXPECT_EQ(Entry(kSta1)->Ap.AuthState, 3u);
    EXPECT_EQ(Entry(kSta1)->AssocState, 0u);

    // The echo without the Protected bit fails and removes the entry.
    Receive(AuthFrame(kSta1, kShared, 3, Cat({{16, 128}, text})));
    AuthAnswer a = OneAnswer(kSta1);
    EXPECT_EQ(a.seq, 4u);
    EXPECT_EQ(a.status, 15u);
    EXPECT_EQ(Entry(kSta1), nullptr);

    // Again, protected: accepted.
    Receive(AuthFrame(kSta1, kShared, 1));
    sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes text2(sent[0].begin() + 32, sent[0].end());
    Receive(AuthFrame(kSta1, kShared, 3, Cat({{16, 128}, text2}), 0x40));
    a = OneAnswer(kSta1);
    EXPECT_EQ(a.status, 0u);
    ASSERT_NE(Entry(kSta1), nullptr);
    EXPECT_EQ(Entry(kSta1)->Ap.AuthState, 2u);
    EXPECT_EQ(Entry(kSta1)->AssocState, 1u);
}

// A station the access point turns away at authentication reaches the OS as a station that left, its
// status the refused answer's in the association-response family (0x30000 + status), on an access
// point whose OS decides on associations; one that answers stations itself tells the OS nothing.
TEST_P(Auth, ARefusedStationIsToldToTheOsAsGone)
{
    struct Row {
        const char* what;
        ULONG portAlg;
        bool osDecides;
        unsigned alg;
        bool failsChallenge;  // a shared-key exchange whose echo comes back unprotected
        uint32_t told;        // the status the OS gets; 0: no indication
    };
    const Row rows[] = {
        {"open system at a shared-key port", kPortShared, true, kOpen, false, 0x3000D},
        {"shared key at an open port", kPortOpen, true, kShared, false, 0x3000D},
        {"a failed challenge", kPortShared, true, kShared, true, 0x3000F},
        {"an access point that answers itself", kPortShared, false, kOpen, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        UseAlgorithm(r.portAlg);
        if (r.osDecides) {
            ASSERT_NO_FATAL_FAILURE(OsAnswers());
            ASSERT_EQ(port_->OpMode, 2u);
            ASSERT_EQ(port_->Mlme.AuthAlgorithm, r.portAlg);
        }
        kshim::host::WifiClearIndications();
        Receive(AuthFrame(kSta1, r.alg, 1));
        if (r.failsChallenge) {
            const std::vector<Bytes> sent = SentTo(kSta1);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(Indications(0x0033).empty()) << "a challenge sent is no refusal";
            const Bytes text(sent[0].begin() + 32, sent[0].end());
            Receive(AuthFrame(kSta1, kShared, 3, Cat({{16, 128}, text})));
        }
        (void)TakeAir();
        const std::vector<kshim::host::WdiIndication> seen = Indications(0x0033);
        if (r.told == 0) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].PortId(), port_->PortNumber);
        const Bytes status = {static_cast<uint8_t>(r.told), static_cast<uint8_t>(r.told >> 8),
                              static_cast<uint8_t>(r.told >> 16), 0};
        const Bytes expected = kshim::host::WdiTlv(WDI_TLV_DISASSOCIATION_PARAMS, Cat({Bytes(kSta1, kSta1 + 6), status}));
        EXPECT_EQ(Bytes(seen[0].bytes.begin() + 16, seen[0].bytes.end()), expected);
        EXPECT_EQ(Entry(kSta1), nullptr);
    }
}

// The same on a group owner's port (type 4): the station refused at authentication is told to its OS.
TEST_P(Auth, AGroupOwnerPortTellsItsOsOfARefusedStation)
{
    UseAlgorithm(kPortShared);
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    ASSERT_EQ(port_->Mlme.AuthAlgorithm, kPortShared);
    kshim::host::WifiClearIndications();
    Receive(AuthFrame(kSta2, kOpen, 1));
    EXPECT_EQ(OneAnswer(kSta2).status, 13u);
    const std::vector<kshim::host::WdiIndication> seen = Indications(0x0033);
    ASSERT_EQ(seen.size(), 1u);
    const Bytes expected =
        kshim::host::WdiTlv(WDI_TLV_DISASSOCIATION_PARAMS, Cat({Bytes(kSta2, kSta2 + 6), {0x0D, 0x00, 0x03, 0x00}}));
    EXPECT_EQ(Bytes(seen[0].bytes.begin() + 16, seen[0].bytes.end()), expected);
}

TEST_P(Auth, InterleavedSharedKeyStationsLeaveTheFirstWithStatus1)
{
    UseAlgorithm(kPortShared);
    Receive(AuthFrame(kSta1, kShared, 1));
    const std::vector<Bytes> first = SentTo(kSta1);
    ASSERT_EQ(first.size(), 1u);
    Receive(AuthFrame(kSta2, kShared, 1));
    (void)TakeAir();
    const Bytes text(first[0].begin() + 32, first[0].end());
    Receive(AuthFrame(kSta1, kShared, 3, Cat({{16, 128}, text}), 0x40));
    EXPECT_EQ(OneAnswer(kSta1).status, 1u);
}

TEST_P(Auth, FramesThatLieAboutTheirLengthGetNoAnswer)
{
    UseAlgorithm(kPortShared);
    Receive(AuthFrame(kSta1, kShared, 1));
    const std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    const Bytes text(sent[0].begin() + 32, sent[0].end());
    Bytes cutFixed = AuthFrame(kSta2, kOpen, 1);
    cutFixed.resize(29);
    Bytes cutChallenge = AuthFrame(kSta1, kShared, 3, Cat({{16, 128}, text}), 0x40);
    cutChallenge.resize(159);
    const Bytes wrongElement = AuthFrame(kSta1, kShared, 3, Cat({{16, 127}, Bytes(text.begin(), text.end() - 1)}), 0x40);
    for (const Bytes& f : {cutFixed, cutChallenge, wrongElement}) {
        Receive(f);
        EXPECT_TRUE(SentTo(kSta1).empty());
        EXPECT_TRUE(SentTo(kSta2).empty());
    }
    EXPECT_EQ(Entry(kSta2), nullptr);
    ASSERT_NE(Entry(kSta1), nullptr);
    EXPECT_EQ(Entry(kSta1)->Ap.AuthState, 3u);  // still waiting for its echo
}

TEST_P(Auth, IgnoredWhileTheAdapterScans)
{
    AdapterSetFlag(Adapter(), 0x4000u, "test");
    Receive(AuthFrame(kSta1, kOpen, 1));
    AdapterClearFlag(Adapter(), 0x4000u, "test");
    EXPECT_TRUE(SentTo(kSta1).empty());
    EXPECT_EQ(Entry(kSta1), nullptr);
}

TEST_P(Auth, AStationsDeauthenticationRemovesItsEntryAndRecord)
{
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    const uint8_t index = e->WlanIdx;
    ASSERT_TRUE(FirmwareRecord(kSta1).has_value());
    // From another index, or too short: nothing happens.
    Bytes shortFrame = FromStation(kDeauth, kSta1, Le16(3));
    shortFrame.resize(25);
    Receive(shortFrame, index);
    Receive(FromStation(kDeauth, kSta1, Le16(3)), static_cast<uint8_t>(index + 1));
    EXPECT_NE(Entry(kSta1), nullptr);
    Receive(FromStation(kDeauth, kSta1, Le16(3)), index);
    EXPECT_EQ(Entry(kSta1), nullptr);
    bool removed = false;
    for (const auto& r : firmware_->Ram().Records().Removals()) {
        removed = removed || (!r.all && r.wlanIndex == index);
    }
    EXPECT_TRUE(removed);
}

// A group-owner port (type 4) the OS made while no group owner is up: a station's deauthentication
// removes its entry but leaves the Wi-Fi Direct group alone (the group owner's one-second timer is not
// restarted for it).
TEST_P(Auth, AStationLeavingAGroupOwnerPortWithoutAGroupLeavesTheGroupAlone)
{
    ASSERT_NO_FATAL_FAILURE(MakeGroupOwnerPort());
    PMAC_TABLE_ENTRY e = Authenticate(kSta1);
    ASSERT_NE(e, nullptr);
    const uint8_t index = e->WlanIdx;
    ASSERT_TRUE(port_->Active);
    ASSERT_EQ(Adapter()->P2pBlock->P2pRoleFlags & P2P_ROLE_GO_UP, 0u);
    PlatformCancelTimer(&port_->P2pGrp.GoTimer, nullptr);
    Receive(FromStation(kDeauth, kSta1, Le16(3)), index);
    EXPECT_EQ(Entry(kSta1), nullptr);
    EXPECT_EQ(port_->P2pGrp.GoTimer.Pending.load(), 0) << "the group owner's 1000 ms timer";
}

TEST_P(Auth, TheDriversDeauthenticationSendsTheReasonAndRemovesTheEntry)
{
    ASSERT_NE(Authenticate(kSta1), nullptr);
    const Bytes body = Cat({Bytes(kSta1, kSta1 + 6), Le16(3)});
    ASSERT_TRUE(MlmeEnqueue(Adapter(), port_, MLME_AP_AUTH_STATE_MACHINE, 0, static_cast<ULONG>(body.size()), body.data()));
    ASSERT_TRUE(Run([] { return true; }));
    const std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xC0);
    EXPECT_EQ(U16(sent[0], 24), 3u);
    EXPECT_EQ(Entry(kSta1), nullptr);
}

TEST_P(Auth, Class2FramesGetOneDeauthenticationASecondPerPort)
{
    ApAuthClass2ErrorAction(Adapter(), port_, kSta1);
    ASSERT_TRUE(Run([] { return true; }));
    std::vector<Bytes> sent = SentTo(kSta1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0xC0);
    EXPECT_EQ(U16(sent[0], 24), 6u);
    // The first frame has left: only the port's one-second pace holds the second station's back.
    ApAuthClass2ErrorAction(Adapter(), port_, kSta2);
    ASSERT_TRUE(Run([] { return true; }));
    EXPECT_TRUE(SentTo(kSta2).empty());
    kshim::host::ClockAdvanceMs(1000);
    ApAuthClass2ErrorAction(Adapter(), port_, kSta2);
    ASSERT_TRUE(Run([] { return true; }));
    sent = SentTo(kSta2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(U16(sent[0], 24), 6u);
}

TEST_P(Auth, TsharkReadsTheAnswersAsAuthenticationFrames)
{
    if (!qzl_test::HaveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    UseAlgorithm(kPortShared);
    Receive(AuthFrame(kSta1, kShared, 1));
    Receive(AuthFrame(kSta2, kOpen, 1));
    std::vector<Bytes> frames;
    for (const sim::fw::SentDataFrame& f : TakeAir()) {
        if (f.bytes.size() >= 24 && f.bytes[0] == 0xB0) {
            frames.push_back(f.bytes);
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    bool malformed = true;
    const auto rows = Decode(frames, {"wlan.fc.subtype", "wlan.fixed.auth.alg", "wlan.fixed.auth_seq",
                                      "wlan.fixed.status_code", "wlan.tag.length"},
                         &malformed);
    EXPECT_FALSE(malformed);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].size(), 5u);
    ASSERT_EQ(rows[1].size(), 5u);
    const std::vector<unsigned long> shared = {Number(rows[0][0]), Number(rows[0][1]), Number(rows[0][2]),
                                               Number(rows[0][3]), Number(rows[0][4])};
    EXPECT_EQ(shared, (std::vector<unsigned long>{11, 1, 2, 0, 128}));
    EXPECT_EQ(Number(rows[1][0]), 11u);
    EXPECT_EQ(Number(rows[1][3]), 13u);
}

INSTANTIATE_TEST_SUITE_P(Chips, Auth, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
}  // namespace aptest
