// The join's grant routine probes the target, waits for its answer and then fires the beacon
// time-out at once; the time-out ends a join that nothing confirmed, and only the join that armed it.
#include "connect/join_fixture.h"
#include "kshim/host/control.h"
#include "kshim/host/wait.h"

namespace jointest {
namespace {

class JoinTimeoutTest : public JoinMachineTest {
protected:
    void SetUpGrant()
    {
        SetUpJoin();
        kshim::host::ClockSetManual();
        PlatformInitTimer(port0_, &port0_->Mlme.BeaconTimeoutTimer, MlmeSyncBeaconTimeoutTimerCallback, FALSE,
                          "BeaconTimeoutTimer");
        // The previous join ended with its target's beacon: the sync machine is idle again.
        Deliver(kBssid, 6);
        ASSERT_EQ(Drain().size(), 1u);
        ASSERT_EQ(port0_->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_IDLE));
        ClearSent();
        ASSERT_NO_FATAL_FAILURE(Candidate(6));
    }
    void TearDown() override
    {
        PlatformFreeTimer(&port0_->Mlme.BeaconTimeoutTimer);
        kshim::host::ClockSetAuto();  // the tear-down waits on the clock
        JoinMachineTest::TearDown();
    }

    // The grant routine on the control thread's behalf, stopped at its first 3 ms pause.
    kshim::host::SimThread StartGrant()
    {
        kshim::host::SimThread grant([this] { (void)MlmeCntlProcPendConnectHdlr(adapter_.get(), port0_, nullptr); });
        EXPECT_TRUE(kshim::host::WaitBlockedAt("sleep"));
        EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 1u) << "the grant puts the sync machine into its join state";
        EXPECT_EQ(port0_->Mlme.Scan.JoinProbing, 1);
        return grant;
    }
    // Runs the clock until the grant routine has returned and its time-out has fired.
    void FinishGrant(kshim::host::SimThread& grant, int64_t ms)
    {
        for (int64_t t = 0; t < ms; ++t) {
            kshim::host::ClockAdvanceMs(1);
            ASSERT_TRUE(kshim::host::WaitIdle());
        }
        grant.Join();
        ASSERT_TRUE(kshim::host::WaitIdle());
    }

    // The sync machine's messages taken from the queue; the rest stay in `others`.
    std::vector<Posted> SyncMessages(std::vector<Posted>* others)
    {
        std::vector<Posted> sync;
        for (Posted& p : Drain()) {
            (p.machine == MLME_SYNC_STATE_MACHINE ? sync : *others).push_back(p);
        }
        return sync;
    }
    // Hands a posted message to the sync machine's time-out action, as the machine does in its join state.
    void RunTimeOut(const Posted& p)
    {
        MLME_QUEUE_ELEM elem{};
        elem.Machine = p.machine;
        elem.MsgType = p.msg;
        elem.PortIndex = 0;
        if (!p.body.empty()) {
            std::memcpy(elem.Msg, p.body.data(), p.body.size());
        }
        elem.MsgLen = static_cast<ULONG>(p.body.size());
        MlmeSyncBeaconTimeoutAtJoinAction(adapter_.get(), &elem);
    }
};

TEST_F(JoinTimeoutTest, ATargetThatNeverAnswersEndsTheJoinWithStatusSixteenAfterTheWaits)
{
    SetUpGrant();
    JoinRequest(0);
    (void)Drain();
    AdapterSetFlag(adapter_.get(), 0x4000, __func__);
    auto grant = StartGrant();
    // Three probe requests 3 ms apart, then ten waits of 10 ms.
    FinishGrant(grant, 3 * 3 + 10 * 10);
    EXPECT_FALSE(AdapterTestFlags(adapter_.get(), 0x4000)) << "the firmware-scanning flag is cleared";
    EXPECT_EQ(port0_->Mlme.Scan.JoinProbing, 0) << "the time-out stops the probing";
    std::vector<Posted> others;
    const auto sync = SyncMessages(&others);
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(sync[0].msg, 7u);
    RunTimeOut(sync[0]);
    const auto confirms = Drain();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].machine, 5u);
    EXPECT_EQ(confirms[0].msg, 40u);
    EXPECT_EQ(confirms[0].body, (Bytes{16, 0})) << "join confirm, status 16";
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 0u);
}

TEST_F(JoinTimeoutTest, ATimeOutLeftByAnEarlierJoinEndsNeitherTheNextJoinNorItsProbing)
{
    SetUpGrant();
    JoinRequest(0);
    (void)Drain();
    auto first = StartGrant();
    Deliver(kBssid, 6);  // the target answers the first probe request: join confirm 0
    // The connect control moves on (here: refused, next try) while the first grant still waits for
    // its next poll: the next join request comes first.
    JoinRequest(0);
    FinishGrant(first, 10);
    std::vector<Posted> others;
    const auto stale = SyncMessages(&others);
    ASSERT_EQ(stale.size(), 1u) << "the first grant's time-out";
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].body[0], 0) << "the first join was confirmed with status 0";

    // The next grant: the sync machine is in its join state again when the old time-out comes.
    auto second = StartGrant();
    RunTimeOut(stale[0]);
    EXPECT_TRUE(Drain().empty()) << "no join confirm for the second join";
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 1u);
    EXPECT_EQ(port0_->Mlme.Scan.JoinProbing, 1) << "the second join still probes";

    // The second join's own time-out does end it.
    FinishGrant(second, 3 * 3 + 10 * 10);
    const auto own = SyncMessages(&others);
    ASSERT_EQ(own.size(), 1u);
    RunTimeOut(own[0]);
    const auto confirms = Drain();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].body, (Bytes{16, 0}));
}

// A start request (an ad hoc start of the connect control) while the join waits: the sync machine's
// join-state cell answers it with a start confirm of status 83 and goes back to idle, and the grant
// still running finds its join ended.
TEST_F(JoinTimeoutTest, AStartRequestDuringTheJoinIsAnsweredWithStatus83AndEndsTheJoinState)
{
    SetUpGrant();
    // The sync machine's table, as the port's machines are built.
    MlmeSyncStateMachineInit(adapter_.get(), port0_, &port0_->Mlme.SyncMachine);
    const STATE_MACHINE& sync = port0_->Mlme.SyncMachine;
    ASSERT_NE(sync.TransFunc, nullptr);
    PSTATE_MACHINE_FUNC action = sync.TransFunc[SYNC_JOIN * sync.NrMsg + MT2_SYNC_START_REQ];
    ASSERT_NE(action, nullptr);
    JoinRequest(0);
    (void)Drain();
    auto grant = StartGrant();
    MLME_QUEUE_ELEM elem{};
    elem.Machine = MLME_SYNC_STATE_MACHINE;
    elem.MsgType = MT2_SYNC_START_REQ;
    elem.PortIndex = 0;
    action(adapter_.get(), &elem);
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 0u);
    const auto confirms = Drain();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].machine, 5u);
    EXPECT_EQ(confirms[0].msg, 42u);
    EXPECT_EQ(confirms[0].body, (Bytes{83, 0})) << "start confirm, status 83";
    FinishGrant(grant, 3 * 3 + 10 * 10);
    (void)Drain();
}

}  // namespace
}  // namespace jointest
