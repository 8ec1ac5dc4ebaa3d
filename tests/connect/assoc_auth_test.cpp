// The station authentication machine (open system, shared key, fast BSS transition), its time-out and
// class-2 deauthentication, and the deauthentication of the linked access point.
#include "connect/assoc_fixture.h"
#include "kshim/host/wait.h"

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmereq.h"

namespace assoctest {
namespace {

// The driver's machine and message numbers the tests post.
constexpr ULONG kAuthMachine = 2;
constexpr ULONG kAuthRspMachine = 3;
constexpr ULONG kDeauthConfirm = 36;

// MLME_AUTH_REQ: address, u16 algorithm, u32 time-out.
Bytes AuthReq(const UCHAR* addr, unsigned alg, unsigned timeoutMs = 200)
{
    Bytes b(addr, addr + 6);
    b = Cat({b, Le16(alg), Le16(timeoutMs & 0xFFFF), Le16(timeoutMs >> 16)});
    return b;
}

// An authentication frame {algorithm, sequence, status}.
Bytes AuthFrame(unsigned alg, unsigned seq, unsigned status, const UCHAR* from = kAp, const Bytes& rest = {})
{
    return Frame(11, Cat({Le16(alg), Le16(seq), Le16(status), rest}), from);
}

Bytes Challenge()
{
    Bytes b{16, 128};
    for (unsigned i = 0; i < 128; ++i) {
        b.push_back(static_cast<UCHAR>(i * 7 + 1));
    }
    return b;
}

// The values of TLV `type` in each indication `code` the OS received.
std::vector<Bytes> IndicationTlvValues(uint16_t code, uint16_t type)
{
    std::vector<Bytes> out;
    for (const auto& i : kshim::host::WifiIndications()) {
        if (i.code != code) {
            continue;
        }
        const Bytes& b = i.bytes;
        for (size_t at = 16; at + 4 <= b.size();) {  // the TLVs {u16 type, u16 length} behind the header
            const size_t length = static_cast<size_t>(b[at + 2] | (b[at + 3] << 8));
            if (static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) == type && at + 4 + length <= b.size()) {
                out.emplace_back(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + length));
            }
            at += 4 + length;
        }
    }
    return out;
}

class Auth : public AssocTest {
protected:
    ULONG State() const { return port_->Mlme.AuthMachine.CurrState; }
    void Request(unsigned alg, const UCHAR* addr = kAp) { Run(kAuthMachine, 0, AuthReq(addr, alg)); }
    void Peer(const Bytes& frame) { Run(kAuthMachine, 1, frame); }
};

TEST_F(Auth, OpenSystemConfirmsTheAccessPointsStatusAndLogsBothSteps)
{
    for (unsigned status : {0u, 17u}) {
        kshim::host::ErrorLogClear();
        Request(0);
        EXPECT_EQ(State(), 1u);
        EXPECT_TRUE(TakeConfirms().empty());
        EXPECT_EQ(std::memcmp(A()->Mlme.Cntl.MlmeBssid, kAp, 6), 0);
        Peer(AuthFrame(0, 2, status));
        EXPECT_EQ(State(), 0u);
        EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, static_cast<USHORT>(status)}}));
        EXPECT_EQ(LogIds(), (std::vector<uint32_t>{0x40020407u, 0x40020408u}));
        // The timer was cancelled: nothing more arrives.
        AdvanceMs(1000);
        EXPECT_TRUE(TakeConfirms().empty());
    }
}

TEST_F(Auth, FramesThatAreNotTheAnswerAreIgnoredAndTheTimeOutEndsWith16)
{
    Request(0);
    Bytes shortFrame = AuthFrame(0, 2, 0);
    shortFrame.resize(29);  // the status field is cut
    for (const Bytes& f : {AuthFrame(0, 4, 0), AuthFrame(0, 2, 0, kOtherAp), shortFrame, AuthFrame(5, 2, 0)}) {
        Peer(f);
        EXPECT_EQ(State(), 1u);
    }
    AdvanceMs(199);
    EXPECT_TRUE(TakeConfirms().empty());
    AdvanceMs(1);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));
    EXPECT_EQ(State(), 0u);
    // The time-out sent the class-2 deauthentication and stamped the port.
    EXPECT_NE(port_->Mlme.Conn.Class2DeauthTime, 0u);
}

TEST_F(Auth, AClass2DeauthenticationGoesOutAtMostOncePerSecond)
{
    Request(0);
    AdvanceMs(200);
    const ULONG64 first = port_->Mlme.Conn.Class2DeauthTime;
    ASSERT_NE(first, 0u);
    Request(0);
    AdvanceMs(200);  // 200 ms plus the 10 ms wait later: within the second, nothing new
    EXPECT_EQ(port_->Mlme.Conn.Class2DeauthTime, first);
    AdvanceMs(1000);
    Request(0);
    AdvanceMs(200);
    EXPECT_GT(port_->Mlme.Conn.Class2DeauthTime, first);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}, {kAuthConfirm, 16}, {kAuthConfirm, 16}}));
}

TEST_F(Auth, RequestsThatFailTheirChecksAreRefused)
{
    const UCHAR group[6] = {0x03, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    Request(3);  // SAE is not this machine's
    Request(0, group);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 81}, {kAuthConfirm, 81}}));

    // TKIP countermeasures toward the last BSSID: the link to the access point was lost, and the
    // station joins it again.
    ASSERT_NO_FATAL_FAILURE(Link());
    ASSERT_NO_FATAL_FAILURE(LoseLink());
    ASSERT_NO_FATAL_FAILURE(Join());
    (void)TakeConfirms();
    ASSERT_EQ(std::memcmp(A()->Mlme.Cntl.MlmeBssid, kAp, 6), 0);
    ASSERT_EQ(std::memcmp(port_->LastBssid, kAp, 6), 0);
    kshim::host::ErrorLogClear();  // the link's own entries
    MlmeInfoTkipCountermeasureTaken(A());  // the transmit path's reason-14 disassociation
    Request(0);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 83}}));
    AdvanceMs(59000);
    Request(0);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 83}})) << "59 s after the countermeasure";
    // 60 s after it the access point may be joined again: the requests below run an exchange.
    AdvanceMs(1000);
    kshim::host::ErrorLogClear();

    // A request while an exchange runs: 83, back to idle; the running timer still ends it.
    Request(0);
    Request(0);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 83}}));
    EXPECT_EQ(State(), 0u);
    EXPECT_TRUE(LogIds().size() == 1u && LogIds()[0] == 0x40020407u);
}

TEST_F(Auth, TheIotVendorFlagFollowsTheAccessPointsOui)
{
    const UCHAR iot[6] = {0x00, 0x03, 0x7F, 0x01, 0x02, 0x03};
    Request(0, iot);
    EXPECT_EQ(port_->Mlme.Conn.IotVendor, 1);
    AdvanceMs(200);
    Request(0);
    EXPECT_EQ(port_->Mlme.Conn.IotVendor, 0);
}

TEST_F(Auth, FastTransitionNeedsItsElementsAndWaitsForTheOsAfterTheAnswer)
{
    const Bytes fte = Cat({{55, 4}, {1, 2, 3, 4}});
    {
        // No step of the driver gives fast transition with an FT element and no mobility domain element
        // (the OS's parameters carry both, the key needs the mobility domain): written to see the check.
        MLME_CONN_PORT_BLOCK& first = port_->Mlme.Conn;
        first.FtEnabled = 1;
        std::memcpy(first.FtIe, fte.data(), fte.size());
        first.FtIeLen = static_cast<ULONG>(fte.size());
    }
    Request(2);  // no mobility domain element
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 81}}));
    EXPECT_EQ(State(), 0u);

    // With them, on an adapter that starts afresh: an RSNA-PSK (CCMP) association in the mobility
    // domain, whose association request kept its RSN element as the FT authentication's prefix.
    TearDown();
    SetUp();
    const Bytes mde{54, 3, 0x34, 0x12, 0x01};
    UCHAR pmkR0Name[16];
    for (UCHAR i = 0; i < 16; ++i) {
        pmkR0Name[i] = static_cast<UCHAR>(0xA0 + i);
    }
    ASSERT_NO_FATAL_FAILURE(Secure(7, 4));
    ASSERT_NO_FATAL_FAILURE(FtAssociation(mde, fte, pmkR0Name));
    MLME_CONN_PORT_BLOCK& c = port_->Mlme.Conn;
    Run(MLME_ASSOC_STATE_MACHINE, MT2_MLME_ASSOC_REQ, Cat({Bytes(kAp, kAp + 6), Le16(0x0431), Le16(10), Le16(250), Le16(0)}));
    AdvanceMs(250);  // no answer: the request's wait ends
    (void)TakeConfirms();
    kshim::host::ErrorLogClear();
    const Bytes prefix(c.RsnPrefix, c.RsnPrefix + 24);
    ASSERT_EQ(prefix[0], 48);
    ASSERT_EQ(prefix[1], 22);  // the PMKID count (0) included
    EXPECT_EQ(prefix[19], 3) << "the fast-transition AKM the association request names";
    Request(2);
    EXPECT_EQ(State(), 1u);
    // The saved request body: algorithm 2, sequence 1, status 0, RSN element of length 38 with one
    // PMKID (the PMK-R0 name), the mobility domain element, the fast BSS transition element.
    Bytes rsn = prefix;
    rsn[1] = 38;
    rsn[22] = 1;
    Bytes name;
    for (UCHAR i = 0; i < 16; ++i) {
        name.push_back(static_cast<UCHAR>(0xA0 + i));
    }
    const Bytes expected = Cat({Le16(2), Le16(1), Le16(0), rsn, name, mde, fte});
    EXPECT_EQ(Bytes(c.SavedFtAuthReq, c.SavedFtAuthReq + c.SavedFtAuthReqLen), expected);

    Peer(AuthFrame(2, 2, 0, kAp, Cat({mde, fte})));
    EXPECT_EQ(State(), 1u);
    EXPECT_EQ(c.FtSecondAuth, 1);
    EXPECT_EQ(Bytes(c.SavedFtAuthRsp, c.SavedFtAuthRsp + c.SavedFtAuthRspLen), Cat({Le16(2), Le16(2), Le16(0), mde, fte}));
    EXPECT_TRUE(TakeConfirms().empty());
    AdvanceMs(200);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));
}

TEST_F(Auth, TheFtAnswerOfARoamAsksTheOsForTheAssociationParameters)
{
    const auto asked = [] {
        size_t n = 0;
        for (const auto& i : kshim::host::WifiIndications()) {
            n += i.code == 0x007E ? 1 : 0;  // FT association parameters needed
        }
        return n;
    };
    const auto logged = [] {
        std::vector<Bytes> out;
        for (const auto& e : kshim::host::ErrorLogSnapshot()) {
            if (e.errorCode == 0x40020444u) {
                out.emplace_back(e.dumpData.begin(), e.dumpData.begin() + 6);
            }
        }
        return out;
    };
    // The authentication machine's answer of a roam with fast transition enabled: the association in
    // the mobility domain enabled it and gave the FT elements; the OS's roam task marks the roam.
    const Bytes fte = Cat({{55, 4}, {1, 2, 3, 4}});
    const Bytes mde{54, 3, 0x34, 0x12, 0x01};
    const UCHAR name[16] = {};
    ASSERT_NO_FATAL_FAILURE(FtAssociation(mde, fte, name));
    MLME_CNTL_PORT_BLOCK& p = port_->Mlme.Cntl;
    ASSERT_EQ(std::memcmp(A()->Mlme.Cntl.MlmeBssid, kAp, 6), 0);  // the joined access point
    ASSERT_NO_FATAL_FAILURE(OsRoam());
    kshim::host::ErrorLogClear();
    kshim::host::WifiClearIndications();
    Request(2);
    Run(kAuthMachine, 1, AuthFrame(2, 2, 0, kAp, Cat({mde, fte})));
    EXPECT_EQ(p.FtSecondAuth, 1);
    EXPECT_EQ(asked(), 1u);
    EXPECT_EQ(logged(), (std::vector<Bytes>{Bytes(kAp, kAp + 6)}));
    EXPECT_EQ(asked(), 1u);
    EXPECT_EQ(logged().size(), 1u);
    AdvanceMs(200);

    // Without any one of the three (no step of the driver blocks fast transition) nothing is asked; each
    // on an adapter that starts afresh.
    enum Missing { kNoRoam, kNoFt, kNoSecondAuth };
    for (Missing missing : {kNoRoam, kNoFt, kNoSecondAuth}) {
        SCOPED_TRACE(static_cast<int>(missing));
        TearDown();
        SetUp();
        MLME_CNTL_PORT_BLOCK& q = port_->Mlme.Cntl;
        if (missing == kNoFt) {
            // An association outside a mobility domain: fast transition stays off.
            ASSERT_NO_FATAL_FAILURE(Link());
            ASSERT_EQ(q.FtEnabled, 0);
        } else {
            ASSERT_NO_FATAL_FAILURE(FtAssociation(mde, fte, name));
        }
        if (missing != kNoRoam) {
            ASSERT_NO_FATAL_FAILURE(OsRoam());
        }
        ASSERT_EQ(port_->ConnectConfig.RoamRequest, missing == kNoRoam ? 0 : 1);
        kshim::host::ErrorLogClear();
        kshim::host::WifiClearIndications();
        if (missing == kNoSecondAuth) {
            // The roam before its FT authentication's answer.
            ASSERT_EQ(q.FtSecondAuth, 0);
            MlmeCntlFT2ndAssocParamRequest(A(), port_);
        } else {
            Request(2);
            Run(kAuthMachine, 1, AuthFrame(2, 2, 0, kAp, Cat({mde, fte})));
            if (missing == kNoRoam) {
                EXPECT_EQ(q.FtSecondAuth, 1) << "only the roam is missing";
            }
        }
        EXPECT_EQ(asked(), 0u);
        EXPECT_TRUE(logged().empty());
        AdvanceMs(200);
    }
}

TEST_F(Auth, SharedKeyAnswersTheChallengeAndTheFourthFrameEndsIt)
{
    // The OS's WEP key of the default index 0, installed by the key installation into its shared slot
    // (the port's own entries, as its creation makes them, take the group key).
    ASSERT_EQ(MlmeSyncInitMacTab(port_, TRUE), STATUS_SUCCESS);
    const UCHAR key[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(MlmeInfoAddKey(A(), port_, nullptr, 0, DOT11_CIPHER_ALGO_WEP40, sizeof(key), key, 0, 0), STATUS_SUCCESS);
    Request(1);
    Bytes truncated = AuthFrame(1, 2, 0, kAp, Challenge());
    truncated.resize(159);
    Peer(truncated);  // a challenge cut short is refused
    Bytes wrongId = AuthFrame(1, 2, 0, kAp, Challenge());
    wrongId[30] = 17;
    Peer(wrongId);
    EXPECT_EQ(State(), 1u);
    Peer(AuthFrame(1, 2, 0, kAp, Challenge()));
    EXPECT_EQ(State(), 2u);
    // After the key installation's own record (0x4002040F): the three steps of the exchange.
    EXPECT_EQ(LogIds(), (std::vector<uint32_t>{0x4002040Fu, 0x40020407u, 0x40020408u, 0x40020409u}));
    Peer(AuthFrame(1, 4, 0));  // the fourth frame is not examined
    // It is now: the access point's fourth frame (status 0) ends the exchange at once.
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 0}}));
    EXPECT_EQ(LogIds(), (std::vector<uint32_t>{0x4002040Fu, 0x40020407u, 0x40020408u, 0x40020409u, 0x4002040Au}));
    AdvanceMs(400);
    EXPECT_TRUE(TakeConfirms().empty()) << "the timer was cancelled: one confirm";

    // Only the access point's fourth frame of the shared-key algorithm counts; its refusal of the text
    // (15) ends the exchange with that status.
    Request(1);
    Peer(AuthFrame(1, 2, 0, kAp, Challenge()));
    Peer(AuthFrame(1, 4, 0, kOtherAp));
    Peer(AuthFrame(0, 4, 0));
    Peer(AuthFrame(1, 2, 0, kAp, Challenge()));
    EXPECT_EQ(State(), 2u);
    EXPECT_TRUE(TakeConfirms().empty());
    Peer(AuthFrame(1, 4, 15));
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 15}}));
    // Without a fourth frame the time-out ends it (16).
    Request(1);
    Peer(AuthFrame(1, 2, 0, kAp, Challenge()));
    EXPECT_TRUE(TakeConfirms().empty());
    AdvanceMs(200);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));

    // A refusal in the second frame needs no challenge text.
    Request(1);
    Peer(AuthFrame(1, 2, 13));
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 13}}));
}

TEST_F(Auth, PeerAuthSanityRefusesFramesShorterThanTheirFields)
{
    struct Row {
        Bytes frame;
        BOOLEAN ok;
    };
    Bytes cut = AuthFrame(0, 2, 0);
    cut.resize(28);
    Bytes challengeCut = AuthFrame(1, 3, 0, kAp, Challenge());
    challengeCut.resize(150);
    const Row rows[] = {
        {AuthFrame(0, 1, 0), TRUE},      {AuthFrame(0, 2, 0), TRUE},   {AuthFrame(0, 3, 0), FALSE},
        {AuthFrame(1, 1, 0), TRUE},      {AuthFrame(1, 4, 0), TRUE},   {AuthFrame(1, 5, 0), FALSE},
        {AuthFrame(1, 2, 0), FALSE},     {AuthFrame(1, 3, 0, kAp, Challenge()), TRUE},
        {challengeCut, FALSE},           {AuthFrame(2, 9, 0), TRUE},   {AuthFrame(3, 1, 0), FALSE},
        {cut, FALSE},                    {Bytes(10, 0), FALSE},
    };
    for (const Row& row : rows) {
        UCHAR addr2[6];
        USHORT alg = 0, seq = 0, status = 0;
        UCHAR challenge[128];
        EXPECT_EQ(PeerAuthSanity(A(), row.frame.data(), static_cast<ULONG>(row.frame.size()), addr2, &alg, &seq,
                                 &status, challenge),
                  row.ok)
            << row.frame.size() << " bytes, algorithm " << alg << " sequence " << seq;
    }
}

TEST_F(Auth, TheDeauthenticationRequestConfirms36AndIdlesTheMachine)
{
    Request(0);
    ASSERT_EQ(State(), 1u);
    EXPECT_EQ(MlmeAuthDeauthReq(A(), port_, kAp, 3), STATUS_SUCCESS);
    EXPECT_EQ(State(), 0u);
    Pump();
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kDeauthConfirm, 0}}));
}

class PeerDeauth : public AssocTest {
protected:
    void Deauth(const UCHAR* from, unsigned reason = 7) { Run(kAuthRspMachine, 2, Frame(12, Le16(reason), from)); }
    // The disassociation parameters (TLV 0x010A: the peer's address, the u32 WDI status) of each
    // disassociation indication (0x0033) the OS received.
    static std::vector<Bytes> Disassociations() { return IndicationTlvValues(0x0033, 0x010A); }
};

TEST_F(PeerDeauth, OnlyTheLinkedAccessPointTakesTheLinkDown)
{
    EXPECT_EQ(A()->Mlme.ConnectRetryCount, 0u);
    Deauth(kAp);  // not linked
    EXPECT_EQ(A()->Mlme.ConnectRetryCount, 1u);
    EXPECT_EQ(A()->Mlme.Conn.LastLinkLossTime, 0u);

    ASSERT_NO_FATAL_FAILURE(Link());
    EXPECT_EQ(A()->Mlme.ConnectRetryCount, 3u);  // as the accepted association leaves it
    Deauth(kOtherAp);
    EXPECT_EQ(A()->Mlme.ConnectRetryCount, 1u);
    EXPECT_EQ(A()->Mlme.Conn.LastLinkLossTime, 0u);

    kshim::host::ClockAdvanceMs(5);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"CertReg", 2}}));
    // Without PMKIDs from the OS the record keeps its start values but for the access point's address.
    EXPECT_EQ(Disassociations(), std::vector<Bytes>{}) << "neither frame above was the linked access point's";
    Deauth(kAp);
    EXPECT_EQ(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u) << "the link is down";
    EXPECT_EQ(port_->Bssid[0] | port_->Bssid[5], 0);
    // One disassociation told to the OS: the access point's address and the WDI status of a
    // deauthentication by the peer (13), whatever the frame's reason code (7).
    EXPECT_EQ(Disassociations(), std::vector<Bytes>{Cat({Bytes(kAp, kAp + 6), Bytes{13, 0, 0, 0}})});
    EXPECT_NE(A()->Mlme.Conn.LastLinkLossTime, 0u);
    EXPECT_EQ(port_->Mlme.Conn.AssocParamsRecord[0], 0);
    EXPECT_EQ(std::memcmp(port_->Mlme.Conn.AssocParamsRecord + 4, kAp, 6), 0);
    // The OS is then asked for association parameters (0x0062) for that access point: the BSSID TLV
    // (0x0113) carries its address and the values 10 and 1.
    EXPECT_EQ(IndicationTlvValues(0x0062, 0x0113),
              std::vector<Bytes>{Cat({Bytes(kAp, kAp + 6), Bytes{10, 0, 0, 0, 1, 0, 0, 0}})});
    EXPECT_EQ(A()->Ind.AssocParamsRequest, 0);
    // A frame too short for its reason code is not taken.
    const ULONG64 lost = A()->Mlme.Conn.LastLinkLossTime;
    kshim::host::ClockAdvanceMs(5);
    Bytes shortFrame = Frame(12, {});
    Run(kAuthRspMachine, 2, shortFrame);
    EXPECT_EQ(A()->Mlme.Conn.LastLinkLossTime, lost);
}

// Without "CertReg" bit 1 the linked access point's deauthentication takes the link down and tells
// the OS once, but prepares no request for association parameters.
TEST_F(PeerDeauth, WithoutCertRegBitOneNoAssociationParametersAreAsked)
{
    ASSERT_NO_FATAL_FAILURE(Link());
    Deauth(kAp);
    EXPECT_EQ(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    EXPECT_EQ(Disassociations(), std::vector<Bytes>{Cat({Bytes(kAp, kAp + 6), Bytes{13, 0, 0, 0}})});
    EXPECT_EQ(IndicationTlvValues(0x0062, 0x0113), std::vector<Bytes>{});
}

// The access point's deauthentication while the OS's disconnect runs (held in its wait after the
// disassociation): the link goes down, and the OS is told once, by the disconnect.
TEST_F(PeerDeauth, DuringTheOsDisconnectOnlyTheDisconnectTellsTheOs)
{
    ASSERT_EQ(MlmeConnectRequest(A(), port_), STATUS_SUCCESS);  // the OS's connect request behind the link
    Pump();
    (void)TakeConfirms();
    ASSERT_NO_FATAL_FAILURE(Link());
    kshim::host::SimThread disconnect([&] {
        ULONG written = 0;
        ULONG needed = 0;
        (void)DisconnectRequest(A(), port_, &written, &needed, 0, nullptr);
    });
    ASSERT_TRUE(kshim::host::WaitBlockedAt("sleep"));
    Deauth(kAp);
    EXPECT_EQ(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    EXPECT_EQ(Disassociations(), std::vector<Bytes>{}) << "the deauthentication told the OS";
    kshim::host::ClockAdvanceMs(100);
    disconnect.Join();
    const std::vector<Bytes> told = Disassociations();
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 10u);
    uint32_t status = 0;
    std::memcpy(&status, told[0].data() + 6, sizeof(status));
    EXPECT_NE(status, 13u) << "the disconnect's status, not that of a deauthentication by the peer";
}

// The mobility-domain check at join: the OS's fast-transition record of the joined access point and
// mobility domain fills the port's FT buffers (the roam also takes the FT element and the key name);
// without a matching record, or with FT blocked, nothing is used.
TEST_F(Auth, TheMobilityDomainCheckTakesTheOsRecordOfTheJoinedDomain)
{
    const UCHAR kOther[6] = {0x02, 0, 0, 0, 0, 0x77};
    const Bytes mde{54, 3, 0x34, 0x12, 0x01};
    const Bytes fte{55, 4, 0xA1, 0xA2, 0xA3, 0xA4};
    // The access point's beacon: the Mobility Domain element of 0x1234 and an RSN element offering FT
    // (AKM 3), which lets the candidate step choose FT.
    const Bytes beacon = Cat({mde, Bytes{48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F,
                                          0xAC, 3, 0x00, 0x00}});
    const struct {
        const UCHAR* bssid;
        UCHAR mdId0;  // low byte of the record's mobility-domain id (the joined one is 0x1234)
        UCHAR roam;
        UCHAR useFt;
        size_t first, second;
    } rows[] = {
        {kAp, 0x34, 0, 1, 5, 0},     // a first association in the domain: the MDE only
        {kAp, 0x34, 1, 1, 5, 6},     // a roam with FT: the MDE, the FTE and the key name
        {kAp, 0x35, 1, 0, 0, 0},     // another mobility domain
        {kOther, 0x34, 1, 0, 0, 0},  // another access point
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.mdId0));
        SCOPED_TRACE(int(r.roam));
        // Each row on an adapter that starts afresh. The OS's record for the access point `bssid`: its
        // mobility domain element (of the row's domain), with the FT element and the PMK-R0 name for a roam.
        TearDown();
        SetUp();
        Bytes recordMde = mde;
        recordMde[2] = r.mdId0;
        UCHAR name[16];
        std::memset(name, 0x5A, sizeof(name));
        WDI_CONNECT_BSS_ENTRY entry{};
        std::memcpy(entry.Bssid, r.bssid, 6);
        auto array = [](const Bytes& b) {
            return WDI_BYTE_ARRAY{static_cast<ULONG>(b.size()), const_cast<PUCHAR>(b.data()), 0};
        };
        if (r.roam == 0) {
            // The OS's connect task with the record, then the join of the access point (the check runs
            // at the join).
            entry.Presence = WDI_CONNECT_BSS_PRESENT_FT_INITIAL;
            entry.FtInitial.Presence = WDI_FT_PRESENT_MDE;
            entry.FtInitial.Mde = array(recordMde);
            ASSERT_NO_FATAL_FAILURE(OsConnect(6, 4, 0, false, "qzl", {entry}));
            ASSERT_EQ(port_->ConnectConfig.FtCandidateCount, 1u);
            ASSERT_NO_FATAL_FAILURE(Join(beacon));
        } else {
            // An association in the domain (fast transition enabled), the OS's roam task with the
            // record, then the roam's join of the access point.
            ASSERT_NO_FATAL_FAILURE(OsConnect(6, 4));
            const UCHAR none[16] = {};
            ASSERT_NO_FATAL_FAILURE(FtAssociation(mde, fte, none, Bytes(beacon.begin() + 5, beacon.end())));
            entry.Presence = WDI_CONNECT_BSS_PRESENT_FT_REASSOC;
            entry.FtReassoc.Presence = WDI_FT_PRESENT_MDE | WDI_FT_PRESENT_FTE | WDI_FT_PRESENT_PMKR0_NAME;
            entry.FtReassoc.Mde = array(recordMde);
            entry.FtReassoc.Fte = array(fte);
            std::memcpy(entry.FtReassoc.PmkR0Name, name, 16);
            ASSERT_NO_FATAL_FAILURE(OsRoam({entry}));
            ASSERT_EQ(port_->ConnectConfig.FtCandidateCount, 1u);
            ASSERT_EQ(port_->Mlme.Cntl.FtEnabled, 1);
            ASSERT_NO_FATAL_FAILURE(Join(beacon));
        }
        (void)TakeConfirms();
        const MLME_CNTL_PORT_BLOCK& p = port_->Mlme.Cntl;
        EXPECT_EQ(p.UseFt, r.useFt);
        EXPECT_EQ(p.FtIeLength, r.first);
        EXPECT_EQ(p.FtSecondLength, r.second);
        if (r.first != 0) {
            EXPECT_EQ(Bytes(p.FtIeBuffer, p.FtIeBuffer + p.FtIeLength), mde);
        }
        if (r.second != 0) {
            EXPECT_EQ(Bytes(p.FtSecondBuffer, p.FtSecondBuffer + p.FtSecondLength), fte);
            EXPECT_EQ(p.FtKeyName[15], 0x5A);
            // The FT authentication's answer then asks the OS for the association parameters (0x007E):
            // the target (0x0117) and those two buffers (0x0118) in their order.
            kshim::host::WifiClearIndications();
            Request(2);
            Run(kAuthMachine, 1, AuthFrame(2, 2, 0, kAp, Cat({mde, fte})));
            EXPECT_EQ(IndicationTlvValues(0x007E, 0x0117), std::vector<Bytes>{Bytes(kAp, kAp + 6)});
            EXPECT_EQ(IndicationTlvValues(0x007E, 0x0118), (std::vector<Bytes>{mde, fte}));
            AdvanceMs(200);
        }
    }
}

}  // namespace
}  // namespace assoctest
