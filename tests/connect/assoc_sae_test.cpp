// The SAE exchange (machine 20) with the SAE parameters property that feeds it, and the SA Query
// machine (18): frames kept and indications the OS received, confirms to the connect machine, timers
// on the manual clock.
#include "connect/assoc_fixture.h"

#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmepmf.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesae.h"
#include "kshim/host/wifi.h"
#include "kshim/wditlv.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wdiproperty.h"

namespace assoctest {
namespace {

constexpr ULONG kSaeMachine = 20;
constexpr ULONG kPmfMachine = 18;
constexpr uint16_t kSaeIndication = 0x0086;

struct OsSae {
    ULONG type = 0;  // 0 commit, 4 commit H2E, 1 confirm, 2 failure
    Bytes scalar = Bytes(32, 0x5C);
    Bytes element = Bytes(64, 0xE1);
    Bytes token = {};
    Bytes rejected = {};
    Bytes confirm = Bytes(32, 0xC0);
    USHORT sendConfirm = 1;
    int status = -1;  // -1: none
};

class Sae : public AssocTest {
protected:
    void SetUp() override
    {
        AssocTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SaeTO", 200}}));
        kshim::host::WifiClearIndications();
    }
    void TearDown() override
    {
        MlmeSAEFreeParams(port_);
        AssocTest::TearDown();
    }

    // A confirm of message type `msg` with status `status` handed to the port's connect machine.
    void ToConnectMachine(ULONG msg, UCHAR status)
    {
        MLME_QUEUE_ELEM elem{};
        elem.Machine = MLME_CNTL_STATE_MACHINE;
        elem.MsgType = msg;
        elem.PortIndex = port_->PortNumber;
        elem.MsgLen = 2;
        elem.Msg[0] = status;
        MlmeCntlMachinePerformAction(A(), &port_->Mlme.CntlMachine, &elem);
    }

    // The OS's association parameters name a PMKID for the access point (a PMKSA of an earlier SAE
    // exchange): the connect machine tries to resume it before any SAE exchange.
    void CachedPmksa()
    {
        WDI_CONNECT_BSS_ENTRY entry{};
        std::memcpy(entry.Bssid, kAp, 6);
        entry.Presence = WDI_CONNECT_BSS_PRESENT_PMKID;
        std::memset(entry.Pmkid, 0x5A, sizeof(entry.Pmkid));
        ASSERT_NO_FATAL_FAILURE(connect_test::OsSetsAssociationParameters(A(), &entry, 1));
        Pump();
        (void)TakeConfirms();
    }

    // The join's confirm to the connect machine, whose authentication request (open system, for the
    // cached PMKSA) the access point accepts; that confirm to the connect machine sends the association
    // request.
    void Authenticated()
    {
        ToConnectMachine(CNTL_MSG_JOIN_CONFIRM, 0);
        Pump();
        ASSERT_EQ(port_->Mlme.AuthMachine.CurrState, 1u) << "the authentication request is out";
        Run(MLME_AUTH_STATE_MACHINE, MT2_PEER_AUTH_EVEN, Frame(11, Cat({Le16(0), Le16(2), Le16(0)})));
        ASSERT_EQ(TakeConfirms(), (std::vector<Confirm>{{CNTL_MSG_AUTH_CONFIRM, 0}}));
        ToConnectMachine(CNTL_MSG_AUTH_CONFIRM, 0);
        Pump();
    }

    // The OS's verdict on the exchange (SAE parameters of request type 1 with this status).
    void OsVerdict(int status)
    {
        OsSae verdict;
        verdict.type = 1;
        verdict.status = status;
        Os(verdict);
    }

    // The OS's SAE parameters through the property, then the machines run.
    void Os(const OsSae& o, bool pump = true)
    {
        WDI_SAE_PARAMETERS p{};
        std::memcpy(p.Bssid, kAp, 6);
        p.RequestType = o.type;
        auto array = [](const Bytes& b) {
            return WDI_BYTE_ARRAY{static_cast<ULONG>(b.size()), const_cast<PUCHAR>(b.data()), 0};
        };
        if (o.type == 0 || o.type == 4) {
            p.Presence |= WDI_SAE_PRESENT_COMMIT;
            p.Commit.FiniteCyclicGroup = 19;
            p.Commit.Scalar = array(o.scalar);
            p.Commit.Element = array(o.element);
            if (!o.token.empty()) {
                p.Commit.Presence |= WDI_SAE_COMMIT_PRESENT_TOKEN;
                p.Commit.AntiCloggingToken = array(o.token);
            }
            if (!o.rejected.empty()) {
                p.Commit.Presence |= WDI_SAE_COMMIT_PRESENT_REJECTED_GROUPS;
                p.Commit.RejectedGroups = array(o.rejected);
            }
        } else if (o.type == 1) {
            p.Presence |= WDI_SAE_PRESENT_CONFIRM;
            p.Confirm.SendConfirm = o.sendConfirm;
            p.Confirm.Confirm = array(o.confirm);
        }
        if (o.status >= 0) {
            p.Presence |= WDI_SAE_PRESENT_STATUS;
            p.Status = static_cast<ULONG>(o.status);
        }
        // Through the TLV library, as the dispatch hands it over.
        PUCHAR tlvs = nullptr;
        ULONG length = 0;
        ASSERT_EQ(WdiTlvGenerateSetSaeParams(&p, 0, nullptr, &length, &tlvs), STATUS_SUCCESS);
        WDI_SAE_PARAMETERS parsed{};
        ASSERT_EQ(WdiTlvParseSetSaeParams(length, tlvs, nullptr, &parsed), STATUS_SUCCESS);
        WdiTlvFreeGenerated(tlvs);
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(135, kshim::host::WdiMessage(0, 1), 0);
        EXPECT_EQ(WdiPropertySetSAEParams(A(), kshim::host::WdiRequestHandle(r), &parsed), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(r), STATUS_SUCCESS, 0);
        WdiTlvCleanupSetSaeParams(&parsed);
        if (pump) {
            Pump();
        }
    }

    // An authentication frame of the access point {algorithm 3, sequence, status, rest}.
    void Peer(unsigned seq, unsigned status, const Bytes& rest = Bytes(96, 0x77), const UCHAR* from = kAp)
    {
        Run(kSaeMachine, seq == 1 ? 1 : 3, Frame(11, Cat({Le16(3), Le16(seq), Le16(status), rest}), from));
    }

    ULONG State() const { return port_->Mlme.SaeMachine.CurrState; }
    Bytes Kept() const
    {
        const SAE_PORT_STATE& s = port_->Mlme.Sae;
        return Bytes(s.KeptCommit, s.KeptCommit + s.KeptCommitLength);
    }
    // The types of the SAE indications the OS received, in order.
    static std::vector<uint32_t> SaeIndications()
    {
        std::vector<uint32_t> types;
        for (const auto& i : kshim::host::WifiIndications()) {
            if (i.code != kSaeIndication) {
                continue;
            }
            WDI_TLV_CURSOR c;
            WdiTlvCursorInit(&c, i.bytes.data() + 16, static_cast<ULONG>(i.bytes.size() - 16));
            USHORT type = 0;
            const UCHAR* v = nullptr;
            USHORT l = 0;
            while (WdiTlvNext(&c, &type, &v, &l)) {
                if (type == WDI_TLV_SAE_INDICATION_TYPE && l >= 4) {
                    types.push_back(v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24));
                }
            }
        }
        return types;
    }
};

TEST_F(Sae, TheCommitFrameFollowsTheTokenAndHashToElementRules)
{
    const Bytes scalar(32, 0x5C);
    const Bytes element(64, 0xE1);
    const Bytes token32(32, 0x70);
    const Bytes token33(33, 0x71);
    const Bytes rejected{0xFF, 3, 92, 20, 0};
    struct Case {
        ULONG type;
        Bytes token;
        Bytes rejected;
        UCHAR containerLength;
        USHORT status;
        Bytes fields;  // after the group
    } cases[] = {
        {0, {}, {}, 0, 0, Cat({scalar, element})},
        {0, token32, {}, 0, 0, Cat({token32, scalar, element})},
        {0, {}, rejected, 0, 0, Cat({scalar, element})},  // rejected groups only with H2E
        {4, {}, rejected, 0, 126, Cat({scalar, element, rejected})},
        {4, token32, {}, 33, 126, Cat({scalar, element, {255, 33, 93}, token32})},
        {4, token33, {}, 33, 126, Cat({scalar, element, {255, 33}, token33})},
        {4, token32, rejected, 33, 126, Cat({scalar, element, {255, 33, 93}, token32})},  // no rejected groups
    };
    for (const Case& c : cases) {
        // Each row is the first exchange of a fresh adapter.
        TearDown();
        SetUp();
        if (c.containerLength != 0) {
            // The access point asked for an anti-clogging token in a container of this length: its
            // answer to a first commit (status 76, group 19, the container element).
            OsSae h2e;
            h2e.type = 4;
            Os(h2e);
            Peer(1, 76, Cat({Le16(19), Bytes{255, c.containerLength, 93}, Bytes(c.containerLength - 1u, 0x70)}));
            ASSERT_EQ(port_->Ind.SaeH2eElementLength, c.containerLength);
            ASSERT_EQ(State(), 0u);
            kshim::host::WifiClearIndications();
            (void)TakeConfirms();
        }
        OsSae o;
        o.type = c.type;
        o.token = c.token;
        o.rejected = c.rejected;
        Os(o);
        EXPECT_EQ(State(), 1u);
        const Bytes kept = Kept();
        ASSERT_GE(kept.size(), 32u);
        EXPECT_EQ(kept[0], 0xB0) << "authentication";
        EXPECT_EQ(Bytes(kept.begin() + 4, kept.begin() + 10), Bytes(kAp, kAp + 6));
        EXPECT_EQ(Bytes(kept.begin() + 24, kept.end()), Cat({Le16(3), Le16(1), Le16(c.status), Le16(19), c.fields}))
            << "type " << c.type << " token " << c.token.size() << " rejected " << c.rejected.size();
        EXPECT_EQ(port_->Ind.SaeH2eElementLength, c.type == 4 && !c.token.empty() ? 0 : c.containerLength);
        EXPECT_EQ(std::memcmp(A()->Mlme.Cntl.MlmeBssid, kAp, 6), 0);
        EXPECT_EQ(A()->Mlme.Conn.MlmeAuthAlgorithm, 3);
        EXPECT_EQ(port_->Mlme.CntlMachine.CurrState, 5u);
    }
    EXPECT_EQ(LogIds().back(), 0x40020407u);
}

TEST_F(Sae, TheCommitIsRetransmittedOnceThenTheExchangeEndsWith16)
{
    Os({});
    EXPECT_EQ(port_->Mlme.Sae.CommitResent, 0);
    AdvanceMs(199);
    EXPECT_EQ(port_->Mlme.Sae.CommitResent, 0);
    AdvanceMs(1);
    EXPECT_EQ(port_->Mlme.Sae.CommitResent, 1);
    EXPECT_TRUE(TakeConfirms().empty());
    AdvanceMs(200);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));
    EXPECT_EQ(State(), 0u);
    EXPECT_TRUE(SaeIndications().empty()) << "no ERROR indication after a commit";

    // A commit of 256 bytes or more is not kept: the first expiry ends the exchange.
    OsSae big;
    big.element = Bytes(200, 0xE2);
    Os(big);
    EXPECT_EQ(port_->Mlme.Sae.KeptCommitLength, 0u);
    EXPECT_EQ(port_->Mlme.Sae.CommitResent, 1);
    AdvanceMs(200);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));
}

TEST_F(Sae, StatusThirtyWaitsASecondBeforeTheRetransmission)
{
    Os({});
    Peer(1, 30);
    EXPECT_EQ(State(), 1u);
    AdvanceMs(999);
    EXPECT_EQ(port_->Mlme.Sae.CommitResent, 0);
    AdvanceMs(1);
    EXPECT_EQ(port_->Mlme.Sae.CommitResent, 1);
    AdvanceMs(200);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));
    EXPECT_TRUE(SaeIndications().empty());
}

TEST_F(Sae, PeerCommitsGoToTheOsByTheirStatusAndHashToElement)
{
    struct Case {
        ULONG type;
        unsigned status;
        ULONG state;
    } cases[] = {{0, 0, 2}, {4, 126, 2}, {4, 0, 2}, {0, 126, 0}, {0, 76, 0}};
    for (const Case& c : cases) {
        // Each row is the first exchange of a fresh adapter.
        TearDown();
        SetUp();
        OsSae o;
        o.type = c.type;
        Os(o);
        Peer(1, 0, Bytes(96, 0x77), kOtherAp);  // another sender changes nothing
        Peer(2, 0);                             // neither does a confirm now
        EXPECT_EQ(State(), 1u);
        Peer(1, c.status);
        EXPECT_EQ(State(), c.state) << c.type << " " << c.status;
        EXPECT_EQ(SaeIndications(), (std::vector<uint32_t>{1})) << c.type << " " << c.status;
    }
    // Short frames are refused without a read past them (a commit is out).
    Os({});
    ASSERT_EQ(State(), 1u);
    Bytes cut = Frame(11, Cat({Le16(3), Le16(1)}));
    Run(kSaeMachine, 1, cut);
    EXPECT_EQ(State(), 1u);
}

TEST_F(Sae, TheConfirmExchangeAndTheOsResendAndErrorOnSilence)
{
    Os({});
    Peer(1, 0);
    ASSERT_EQ(State(), 2u);
    OsSae confirm;
    confirm.type = 1;
    Os(confirm);
    EXPECT_EQ(State(), 3u);
    EXPECT_EQ(LogIds().back(), 0x40020409u);
    // No answer: the OS is asked to resend the confirm, then the exchange fails with ERROR and 16.
    AdvanceMs(200);
    AdvanceMs(200);
    EXPECT_EQ(SaeIndications(), (std::vector<uint32_t>{1, 4, 3}));
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));

    // With the peer's confirm: passed up, the timer stopped, the OS's verdict ends the exchange.
    kshim::host::WifiClearIndications();
    Os({});
    Peer(1, 0);
    Os(confirm);
    Peer(2, 0);
    Peer(2, 0);  // a repeated confirm goes up again
    EXPECT_EQ(SaeIndications(), (std::vector<uint32_t>{1, 2, 2}));
    EXPECT_EQ(port_->Mlme.AuthMachine.CurrState, 2u);
    AdvanceMs(5000);
    EXPECT_TRUE(TakeConfirms().empty());
    OsVerdict(126);
    EXPECT_EQ(State(), 0u);
    EXPECT_EQ(port_->Mlme.AuthMachine.CurrState, 0u);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 0}}));
}

TEST_F(Sae, TheOsVerdictAndTheHashToElementFlag)
{
    OsSae failure;
    failure.type = 2;
    Os(failure);
    EXPECT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}}));
    EXPECT_EQ(port_->Mlme.Cntl.SaeCommitCount, 1);
    // The failure counter wrapping to 0 restarts the exchange instead: after 255 failures.
    for (unsigned n = 2; n <= 255; ++n) {
        Os(failure);
        ASSERT_EQ(TakeConfirms(), (std::vector<Confirm>{{kAuthConfirm, 16}})) << n;
    }
    ASSERT_EQ(port_->Mlme.Cntl.SaeCommitCount, 255);
    kshim::host::WifiClearIndications();
    Os(failure);
    EXPECT_TRUE(TakeConfirms().empty());
    EXPECT_EQ(SaeIndications(), (std::vector<uint32_t>{0}));

    OsSae h2e;
    h2e.type = 4;
    Os(h2e);
    EXPECT_EQ(port_->Ind.SaeH2e, 1);
    // The OS's verdict ends that exchange.
    OsVerdict(126);
    ASSERT_EQ(State(), 0u);
    (void)TakeConfirms();
    Os({});
    EXPECT_EQ(port_->Ind.SaeH2e, 0);
}

// An OS connect to a WPA3-SAE network whose only access point fails the exchange (it never answers
// the commit, or the OS's verdict is a failure) after a first association was announced: the exchange
// confirms 16, the connect machine finds no other candidate and goes idle, and 100 ms later the
// connection-completion timer ends the attempt within the OS's dialogue: the association and then the
// OS's connect task complete with a failure.
TEST_F(Sae, AFailedExchangeWithNoOtherCandidateEndsTheConnectTask)
{
    // The connect task's completions the OS received: status and transaction.
    auto connectDone = [] {
        std::vector<std::pair<uint32_t, uint32_t>> done;
        for (const auto& i : kshim::host::WifiIndications()) {
            if (i.code == 0x0040) {
                done.emplace_back(i.Status(), i.TransactionId());
            }
        }
        return done;
    };
    const struct {
        const char* what;
        bool silent;
    } rows[] = {{"the access point is silent", true}, {"the OS's verdict is a failure", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row on an adapter that starts afresh: an infrastructure connection ("NetworkType" 1) to
        // an SAE network with CCMP.
        TearDown();
        SetUp();
        kshim::host::WifiClearIndications();
        ASSERT_NO_FATAL_FAILURE(PortSetting({{"NetworkType", 1}, {"SaeTO", 200}}));
        ASSERT_NO_FATAL_FAILURE(Secure(9, 4));
        // The OS's connect task is pending; the connect request announced the attempt.
        kshim::host::WdiRequest task = kshim::host::NewWdiRequest(6, kshim::host::WdiMessage(0, 77), 64);
        ASSERT_EQ(WdiUpdateCntlBlock(A(), kshim::host::WdiRequestHandle(task), WdiFindTaskRow(6)), STATUS_SUCCESS);
        WifiRequestComplete(kshim::host::WdiRequestHandle(task), STATUS_SUCCESS, 0);
        PlatformIndicateResetAllStatus(A(), port_);  // the indication dialogue idle
        ASSERT_EQ(MlmeConnectRequest(A(), port_), STATUS_SUCCESS);
        Pump();
        (void)TakeConfirms();  // the connect request's message: the machine takes it below
        ASSERT_NO_FATAL_FAILURE(ConnectRequest());
        PlatformIndicateConnectionStart(A(), port_, 1, nullptr, nullptr, 0, 71);
        ASSERT_EQ(port_->Ind.State.ConnectionStarted, 1);
        // The only candidate's join (CCMP, SAE, protection capable), its confirms and the first
        // association request, which announced the association within the OS's dialogue.
        ASSERT_NO_FATAL_FAILURE(CachedPmksa());
        ASSERT_NO_FATAL_FAILURE(Join(Cat({Bytes{48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00,
                                                0x0F, 0xAC, 8},
                                          Le16(0x0080)})));
        (void)TakeConfirms();
        ASSERT_NO_FATAL_FAILURE(Authenticated());
        ASSERT_EQ(port_->Mlme.CntlMachine.CurrState, 6u);
        PlatformIndicateAssociationStart(A(), port_, &A()->Mlme.JoinTargetInfo, A()->Ind.ConnectRequest.OsInitiated, 0);
        ASSERT_EQ(port_->Ind.State.AssociationStarted, 1);
        // The access point refuses it with 53 (it does not know the cached PMKSA): a full SAE exchange.
        Run(MLME_ASSOC_STATE_MACHINE, MT2_PEER_ASSOC_RSP, Frame(1, Cat({Le16(0x0431), Le16(53), Le16(0)})));
        ASSERT_EQ(TakeConfirms(), (std::vector<Confirm>{{CNTL_MSG_ASSOC_CONFIRM, 53}}));
        ToConnectMachine(CNTL_MSG_ASSOC_CONFIRM, 53);
        Pump();
        ASSERT_EQ(port_->Mlme.Cntl.FullSaeNeeded, 1);
        ASSERT_EQ(A()->Mlme.Cntl.CandidateIndex, 0u);
        // The OS's commit moves the connect machine to the authentication wait.
        Os({});
        EXPECT_EQ(port_->Mlme.CntlMachine.CurrState, 5u);
        if (row.silent) {
            AdvanceMs(200);
            AdvanceMs(200);
        } else {
            OsSae failure;
            failure.type = 2;
            Os(failure);
        }
        const std::vector<Confirm> confirms = TakeConfirms();
        ASSERT_EQ(confirms, (std::vector<Confirm>{{kAuthConfirm, 16}}));
        ToConnectMachine(kAuthConfirm, 16);
        EXPECT_EQ(port_->Mlme.CntlMachine.CurrState, 0u);
        EXPECT_EQ(A()->Mlme.Cntl.CandidateIndex, 1u);
        AdvanceMs(99);
        EXPECT_TRUE(connectDone().empty());
        AdvanceMs(1);
        EXPECT_EQ(connectDone(), (std::vector<std::pair<uint32_t, uint32_t>>{{0xC0000001u, 77u}}));
        EXPECT_EQ(port_->Ind.State.ConnectionStarted, 0);
        EXPECT_EQ(port_->Ind.State.AssociationStarted, 0) << "the association was completed as failed first";
        // Nothing more comes of the attempt.
        AdvanceMs(9000);
        EXPECT_EQ(connectDone().size(), 1u);
        EXPECT_TRUE(TakeConfirms().empty());
        (void)WdiUpdateCntlBlock(A(), nullptr, WDI_TASK_ROW_NONE);
    }
}

// An SAE association the access point refuses with status 53 (it does not know the PMKID of the
// cached PMKSA) makes the connect machine ask the OS for a full SAE exchange with that access point,
// once: a second refusal with 53 asks for nothing more.
TEST_F(Sae, AnAssociationRefusedForItsPmkidAsksTheOsForAFullSaeOnce)
{
    ASSERT_NE(MacTableInsertEntry(A(), port_, kAp, TRUE), nullptr);
    // An infrastructure connection ("NetworkType" 1) to the SAE network: the OS's connect request, the
    // candidate's join, then the join's and the authentication's confirms: the association request is out.
    ASSERT_NO_FATAL_FAILURE(PortSetting({{"NetworkType", 1}, {"SaeTO", 200}}));
    ASSERT_NO_FATAL_FAILURE(Secure(9, 4));
    ASSERT_NO_FATAL_FAILURE(ConnectRequest());
    ASSERT_EQ(A()->Mlme.Cntl.NetworkType, 1u);
    // The network's RSN element: CCMP, SAE (AKM 8), protection capable; the OS knows a PMKSA of it.
    ASSERT_NO_FATAL_FAILURE(CachedPmksa());
    ASSERT_NO_FATAL_FAILURE(Join(Cat({Bytes{48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F,
                                            0xAC, 8},
                                      Le16(0x0080)})));
    (void)TakeConfirms();
    ASSERT_NO_FATAL_FAILURE(Authenticated());
    kshim::host::WifiClearIndications();
    // The access point refuses the association with 53; the association machine's confirm goes to the
    // connect machine.
    auto refused = [&] {
        ASSERT_EQ(port_->Mlme.CntlMachine.CurrState, 6u);  // the association wait
        if (port_->Mlme.AssocMachine.CurrState == 0) {
            AssociationRequest();  // the request out again
        }
        Run(MLME_ASSOC_STATE_MACHINE, MT2_PEER_ASSOC_RSP, Frame(1, Cat({Le16(0x0431), Le16(53), Le16(0)})));
        ASSERT_EQ(TakeConfirms(), (std::vector<Confirm>{{CNTL_MSG_ASSOC_CONFIRM, 53}}));
        ToConnectMachine(CNTL_MSG_ASSOC_CONFIRM, 53);
        Pump();
    };
    refused();
    const std::vector<uint32_t> asked = SaeIndications();
    EXPECT_EQ(asked.size(), 1u) << "the OS is asked for a full exchange";
    EXPECT_EQ(port_->Mlme.Cntl.FullSaeNeeded, 1);
    refused();
    EXPECT_EQ(SaeIndications(), asked) << "only once";
}

TEST_F(Sae, AQueuedCommitKeepsItsBytesWhenTheOsSendsNewParameters)
{
    OsSae first;
    first.scalar = Bytes(32, 0x11);
    OsSae second;
    second.scalar = Bytes(32, 0x22);
    Os(first, false);
    Os(second, false);
    Pump();
    const Bytes kept = Kept();
    ASSERT_GE(kept.size(), 64u);
    EXPECT_EQ(Bytes(kept.begin() + 32, kept.begin() + 64), Bytes(32, 0x11));
}

TEST_F(Sae, TestNetworksSkipEverySecondPlainCommitAndFallBackToOpenSystem)
{
    // The OS connects to the certification's SAE network ("Wi-Fi-5.2.1"): its test mark.
    ASSERT_NO_FATAL_FAILURE(OsConnect(9, 4, 1, false, "Wi-Fi-5.2.1"));
    ASSERT_EQ(port_->ConnectConfig.CertTestFlag, 1);
    Os({});
    EXPECT_NE(port_->Mlme.Sae.KeptCommitLength, 0u);
    // The OS's verdict ends that exchange; the next plain commit is skipped.
    OsVerdict(126);
    ASSERT_EQ(State(), 0u);
    (void)TakeConfirms();
    Os({});
    EXPECT_EQ(port_->Mlme.Sae.KeptCommitLength, 0u) << "skipped";
    EXPECT_EQ(State(), 1u);
    // The full exchange the connect machine asked for (after a refusal with 53): written to see the
    // fallback clear it.
    port_->Mlme.Cntl.FullSaeNeeded = 1;
    kshim::host::ClockAdvanceMs(200);
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_EQ(port_->Mlme.Cntl.FullSaeNeeded, 0);
    EXPECT_EQ(port_->Mlme.Cntl.PmksaCachingAttempted, 1);
    EXPECT_EQ(port_->Mlme.CntlMachine.CurrState, 5u);
    Pump();
    EXPECT_EQ(port_->Mlme.AuthMachine.CurrState, 1u) << "open-system authentication started";
}

// ---- SA Query ---------------------------------------------------------------------------------------------------
class SaQuery : public AssocTest {
protected:
    void SetUp() override
    {
        AssocTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The working power state, as the device's power-up leaves it (this adapter was not powered up).
        A()->CurrentPowerState = 1;
        ASSERT_NO_FATAL_FAILURE(Link());
    }
    void Response(USHORT id) { Run(kPmfMachine, 2, Frame(13, Cat({{8, 1}, Le16(id)}))); }
    // The disconnect commands (0x10000400) for the port posted to the control thread since the last
    // call; the queue is emptied.
    size_t Disconnects()
    {
        size_t n = 0;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&A()->Cmd.ControlQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&A()->Cmd.ControlQueue)) {
            n += cmd->CmdId == 0x10000400u && cmd->PortIndex == port_->PortNumber ? 1 : 0;
            QzReturnInternalCmdBuffer(A(), cmd);
        }
        return n;
    }
    USHORT Id() { return A()->Mlme.SaQueryTransactionId; }
};

TEST_F(SaQuery, RequestsRepeatEvery201MsAndOnlyTheLatestIdKeepsTheAssociation)
{
    Run(kPmfMachine, 0, Frame(12, Le16(6)));
    EXPECT_EQ(port_->Mlme.Pmf.State, 1u);
    EXPECT_EQ(Id(), 1);
    AdvanceMs(201);
    EXPECT_EQ(Id(), 2);
    Response(1);  // an earlier retry's id
    EXPECT_EQ(port_->Mlme.Pmf.State, 1u);
    Response(2);
    EXPECT_EQ(port_->Mlme.Pmf.State, 0u);
    AdvanceMs(2000);
    EXPECT_EQ(Id(), 2) << "both timers were cancelled";
    EXPECT_EQ(port_->Mlme.Pmf.StopRetry, 0);
}

TEST_F(SaQuery, SilenceForOneSecondEndsTheAssociation)
{
    std::memset(port_->Mlme.Req.DesiredBssid, 0x11, 6);
    Run(kPmfMachine, 0, Frame(12, Le16(6)));
    AdvanceMs(201);
    AdvanceMs(201);
    Response(1);  // stale
    AdvanceMs(201);
    AdvanceMs(201);
    AdvanceMs(195);
    EXPECT_EQ(port_->Mlme.Pmf.State, 1u);
    EXPECT_EQ(Id(), 5) << "the request and its repeats at 201, 402, 603 and 804 ms";
    EXPECT_EQ(Disconnects(), 0u);
    AdvanceMs(1);
    EXPECT_EQ(port_->Mlme.Pmf.State, 0u);
    EXPECT_EQ(port_->Mlme.Pmf.StopRetry, 1);
    EXPECT_EQ(Bytes(port_->Mlme.Req.DesiredBssid, port_->Mlme.Req.DesiredBssid + 6), Bytes(6, 0xFF));
    // The timer (at dispatch level) ends the association through the control thread: one disconnect
    // command (0x10000400) for the port.
    EXPECT_EQ(Disconnects(), 1u);
    const USHORT last = Id();
    AdvanceMs(1000);
    EXPECT_EQ(Id(), last) << "no more requests";
}

TEST_F(SaQuery, NothingStartsOutsideTheWorkingPowerState)
{
    A()->CurrentPowerState = 4;  // a sleeping state: this adapter's power steps do not run (see the fixture)
    Run(kPmfMachine, 0, Frame(12, Le16(6)));
    EXPECT_EQ(port_->Mlme.Pmf.State, 0u);
    EXPECT_EQ(Id(), 0);
    // A response while idle changes nothing; a short request is dropped.
    Response(0);
    Run(kPmfMachine, 1, Frame(13, {8, 0}));
    EXPECT_EQ(port_->Mlme.Pmf.State, 0u);
}

}  // namespace
}  // namespace assoctest
