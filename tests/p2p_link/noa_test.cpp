// A client follows its group owner's notice of absence: the attribute's checks, the schedule's switches
// on the manual clock (transmit held during each absence, held management frames kept in order), the
// end of a schedule, opportunistic power save, and attributes whose lengths lie.
#include "p2p_link/p2plink_fixture.h"

namespace {

using p2plinktest::Bytes;
using p2plinktest::NoaAttribute;
using p2plinktest::P2pElement;
using p2plinktest::P2pLinkTest;

// An action frame of port 0 to the group owner (header only, then a body byte).
Bytes MgmtFrame(const p2ptest::Address& to, UCHAR tag)
{
    Bytes f{0xD0, 0, 0, 0};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), 6, 0x02);
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), {0, 0, 127, tag});
    return f;
}

std::vector<UCHAR> HeldTags(PP2P_CTRL_BLOCK block)
{
    std::vector<UCHAR> tags;
    for (PMGMT_TX_REQUEST n = block->NoaHoldHead; n != nullptr; n = n->Next) {
        tags.push_back(n->Frame[n->Length - 1]);
    }
    return tags;
}

class Noa : public P2pLinkTest {
protected:
    // The attribute as the checked walk hands it over: its announced body lies in the buffer.
    BOOLEAN Apply(Bytes attribute)
    {
        const size_t announced = 3u + (attribute[1] | (attribute[2] << 8));
        if (attribute.size() < announced) {
            attribute.resize(announced);
        }
        return P2pHandleNoAAttribute(A(), port0_, go_, attribute.data());
    }
};

TEST_F(Noa, AttributeChecksDecideWhetherAScheduleStarts)
{
    struct Case {
        const char* what;
        Bytes attribute;
        BOOLEAN started;
    };
    const Case cases[] = {
        {"count 2, 30 ms absent every 100 ms", NoaAttribute(1, 0, {2, 30000, 100000, 50000}), TRUE},
        {"the same index again", NoaAttribute(1, 0, {3, 30000, 100000, 50000}), FALSE},
        {"duration 64", NoaAttribute(2, 0, {2, 64, 100000, 50000}), FALSE},
        {"interval 64", NoaAttribute(3, 0, {2, 30000, 64, 50000}), FALSE},
        {"duration not below interval, count 2", NoaAttribute(4, 0, {2, 50000, 40000, 50000}), FALSE},
        {"duration not below interval, count 1", NoaAttribute(5, 0, {1, 50000, 40000, 50000}), TRUE},
        {"duration equal to interval, count 2", NoaAttribute(11, 0, {2, 40000, 40000, 50000}), FALSE},
        {"duration 65, interval 65, count 1", NoaAttribute(12, 0, {1, 65, 65, 50000}), TRUE},
        {"start 0, interval 100: armed once the start passed 1024", NoaAttribute(13, 0, {2, 80, 100, 0}), TRUE},
        {"a length that is no whole descriptor", NoaAttribute(6, 0, {2, 30000, 100000, 50000}, 14), FALSE},
        {"two descriptors: the first is taken", NoaAttribute(7, 0, {2, 30000, 100000, 50000}, 28), TRUE},
        {"no room for the index", NoaAttribute(8, 0, {}, 1), FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Apply(c.attribute), c.started) << c.what;
    }
    // The repeated index changed the stored values and started nothing.
    Bytes again = NoaAttribute(9, 0, {2, 30000, 100000, 50000});
    ASSERT_TRUE(Apply(again));
    again = NoaAttribute(9, 0, {7, 20000, 90000, 50000});
    EXPECT_FALSE(Apply(again));
    EXPECT_EQ(go_->P2pNoa.Count, 7);
    EXPECT_EQ(go_->P2pNoa.Duration, 20000u);
    EXPECT_EQ(go_->P2pNoa.Interval, 90000u);
    // A CTWindow-only attribute stops the followed schedule and keeps the CTWindow.
    EXPECT_FALSE(Apply(NoaAttribute(10, 0x80 | 25)));
    EXPECT_EQ(go_->P2pNoa.Active, 0);
    EXPECT_EQ(port0_->P2pCtWindow, 0x80 | 25);
}

// The absence timer runs one millisecond (of 1024 us) past the delay; ahead of an absence of the own
// schedule the pre-absence timer runs 9 ms before it, unless the caller asks for none or the delay is
// 9 ms or less.
TEST_F(Noa, ThePreAbsenceTimerRunsNineMillisecondsAheadOfAnAbsence)
{
    struct Case {
        ULONG delayUs;
        UCHAR startsAbsence;  // the own schedule's next switch begins an absence (0) or ends one (1)
        UCHAR noPreAbsence;
        BOOLEAN armed;
        ULONG noaMs, preMs;  // preMs 0: not armed
    };
    const Case cases[] = {
        {20480, 0, 0, TRUE, 21, 11}, {20480, 0, 1, TRUE, 21, 0}, {20480, 1, 0, TRUE, 21, 0},
        {9216, 0, 0, TRUE, 10, 0},   {10240, 0, 0, TRUE, 11, 1}, {1023, 0, 0, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayUs);
        SCOPED_TRACE(static_cast<int>(c.startsAbsence * 2 + c.noPreAbsence));
        PlatformCancelTimer(&port0_->P2pNoaTimer, nullptr);
        PlatformCancelTimer(&port0_->P2pPreAbsenceTimer, nullptr);
        port0_->P2pNoaStartsAbsence = c.startsAbsence;  // a row input: the schedule's switches alternate it
        EXPECT_EQ(P2pResetNoATimer(A(), c.delayUs, c.noPreAbsence), c.armed);
        EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), c.armed ? 1 : 0);
        if (c.armed) {
            EXPECT_EQ(port0_->P2pNoaTimer.PeriodMs, c.noaMs);
        }
        EXPECT_EQ(port0_->P2pPreAbsenceTimer.Pending.load(), c.preMs != 0 ? 1 : 0);
        if (c.preMs != 0) {
            EXPECT_EQ(port0_->P2pPreAbsenceTimer.PeriodMs, c.preMs);
        }
    }
    PlatformCancelTimer(&port0_->P2pNoaTimer, nullptr);
    PlatformCancelTimer(&port0_->P2pPreAbsenceTimer, nullptr);
}

TEST_F(Noa, WithoutTheSoftwareTimersTheValuesAreKeptAndNothingStarts)
{
    port0_->P2pCfgControl &= ~0x80000000u;  // port 0's copy is the fixture's (see there): written
    EXPECT_FALSE(Apply(NoaAttribute(1, 0, {2, 30000, 100000, 50000})));
    EXPECT_EQ(go_->P2pNoa.Duration, 30000u);
    EXPECT_EQ(go_->P2pNoa.Active, 0);
    EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), 0);
    // A start time of 0 gives up as soon as the timer cannot be armed: after the first interval.
    EXPECT_FALSE(Apply(NoaAttribute(2, 0, {2, 30000, 100000, 0})));
    EXPECT_EQ(port0_->P2pNoaPrevSwitch, 100000u);
}

// The client holds its transmit from each announced absence start to its end, keeps the management
// frames handed over meanwhile in order, sends them when the group owner is back, and stops after
// the announced count of absences.
TEST_F(Noa, ClientFollowsTheScheduleOnTheClock)
{
    Hear(P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 50000})));
    ASSERT_EQ(go_->P2pNoa.Active, 1);
    EXPECT_EQ(port0_->P2pGoWlanIndex, go_->WlanIdx);
    EXPECT_EQ(DrainCommands(), std::vector<ULONG>{0x2000000E});  // the wake that the new schedule posts
    // 50 000 us (48 ms of 1024 us) plus one.
    EXPECT_EQ(AdvanceAndTick(48), 0u);
    EXPECT_TRUE(Free());
    EXPECT_EQ(AdvanceAndTick(1), 1u);
    EXPECT_TRUE(Held());
    // Frames handed to the hardware during the absence wait, in order.
    for (UCHAR tag : {1, 2, 3}) {
        const Bytes f = MgmtFrame(goAddress_, tag);
        EXPECT_TRUE(P2pNoaHoldMgmtFrame(A(), port0_, f.data(), static_cast<ULONG>(f.size())));
    }
    EXPECT_EQ(HeldTags(Block()), (std::vector<UCHAR>{1, 2, 3}));
    EXPECT_EQ(Block()->NoaHoldCount, 3u);
    // The client's absence ends 819 us before the announced 30 ms are over.
    EXPECT_EQ(AdvanceAndTick(28), 0u);
    EXPECT_TRUE(Held());
    EXPECT_EQ(AdvanceAndTick(2), 1u);
    EXPECT_TRUE(Free());
    EXPECT_EQ(Block()->NoaHoldCount, 0u) << "the held frames went to the hardware";
    EXPECT_EQ(Block()->NoaHoldHead, nullptr);
    // A frame now is not held.
    const Bytes now = MgmtFrame(goAddress_, 4);
    EXPECT_FALSE(P2pNoaHoldMgmtFrame(A(), port0_, now.data(), static_cast<ULONG>(now.size())));
    // The second absence: the queue keeps 64 frames, not one beyond, and a flush empties it.
    EXPECT_EQ(AdvanceAndTick(70), 1u);
    EXPECT_TRUE(Held());
    for (UCHAR tag = 0; tag < 64; ++tag) {
        const Bytes f = MgmtFrame(goAddress_, tag);
        ASSERT_TRUE(P2pNoaHoldMgmtFrame(A(), port0_, f.data(), static_cast<ULONG>(f.size())));
    }
    const Bytes over = MgmtFrame(goAddress_, 64);
    EXPECT_FALSE(P2pNoaHoldMgmtFrame(A(), port0_, over.data(), static_cast<ULONG>(over.size())));
    EXPECT_EQ(Block()->NoaHoldCount, 64u);
    P2pNoaHoldFlush(A());
    EXPECT_EQ(Block()->NoaHoldCount, 0u);
    EXPECT_EQ(Block()->NoaHoldHead, nullptr);
    // Then the count is used up.
    EXPECT_EQ(AdvanceAndTick(30), 1u);
    EXPECT_TRUE(Free());
    EXPECT_EQ(go_->P2pNoa.Active, 0);
    EXPECT_EQ(port0_->P2pGoWlanIndex, P2P_GO_WLAN_INDEX_NONE);
    EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), 0);
    EXPECT_EQ(AdvanceAndTick(1000), 0u);
}

// A schedule announced with start time 0 begins at the first whole interval, and its first absence lasts
// the announced duration, as the group owner's does (not the rest of the interval).
TEST_F(Noa, AStartTimeOfZeroKeepsTheClientInStepWithTheGroupOwner)
{
    Hear(P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 0})));
    ASSERT_EQ(go_->P2pNoa.Active, 1);
    EXPECT_EQ(DrainCommands(), std::vector<ULONG>{0x2000000E});
    // 100 000 us (97 ms of 1024 us) plus one.
    EXPECT_EQ(AdvanceAndTick(97), 0u);
    EXPECT_TRUE(Free());
    EXPECT_EQ(AdvanceAndTick(1), 1u);
    EXPECT_TRUE(Held());
    // The absence ends 819 us before the announced 30 ms are over (31 ms of timer from its start).
    EXPECT_EQ(AdvanceAndTick(28), 0u);
    EXPECT_TRUE(Held());
    EXPECT_EQ(AdvanceAndTick(3), 1u);
    EXPECT_TRUE(Free());
}

// Count 255 never runs out; a beacon without the attribute ends the schedule and frees the transmit.
TEST_F(Noa, ABeaconWithoutTheAttributeStopsAnEndlessSchedule)
{
    Hear(P2pElement(NoaAttribute(1, 0, {255, 30000, 100000, 50000})));
    ASSERT_EQ(AdvanceAndTick(49), 1u);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(AdvanceAndTick(i % 2 == 0 ? 30 : 70), 1u) << i;
        EXPECT_EQ(go_->P2pNoa.Count, 255);
    }
    EXPECT_TRUE(Held());
    const Bytes f = MgmtFrame(goAddress_, 9);
    ASSERT_TRUE(P2pNoaHoldMgmtFrame(A(), port0_, f.data(), static_cast<ULONG>(f.size())));
    (void)DrainCommands();
    Hear(P2pElement({}));
    EXPECT_TRUE(Free());
    EXPECT_EQ(go_->P2pNoa.Active, 0);
    EXPECT_EQ(Block()->NoaHoldCount, 0u);
    EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), 0);
    EXPECT_EQ(AdvanceAndTick(500), 0u);
    // The next beacon with the attribute starts it again: a new index is taken.
    Hear(P2pElement(NoaAttribute(1, 0, {255, 30000, 100000, 50000})));
    EXPECT_EQ(go_->P2pNoa.Active, 1);
}

// An absence shorter than the client's guard does not hold the transmit for a wrapped-around delay.
TEST_F(Noa, AVeryShortAbsenceDoesNotHoldTheTransmitForLong)
{
    Hear(P2pElement(NoaAttribute(1, 0, {255, 100, 100000, 50000})));
    ASSERT_EQ(AdvanceAndTick(49), 1u);
    EXPECT_TRUE(Held());
    EXPECT_EQ(AdvanceAndTick(2), 1u);
    EXPECT_TRUE(Free());
}

TEST_F(Noa, AttributesThatLieAboutTheirLengthAreDropped)
{
    struct Case {
        const char* what;
        Bytes elements;
    };
    const Bytes whole = NoaAttribute(1, 0, {2, 30000, 100000, 50000});
    Bytes split = P2pElement(Bytes(whole.begin(), whole.begin() + 8));
    const Bytes restElement = P2pElement(Bytes(whole.begin() + 8, whole.end()));
    split.insert(split.end(), restElement.begin(), restElement.end());
    Bytes cut = P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 50000}));
    cut[1] = static_cast<UCHAR>(cut[1] + 20);  // the element runs past the frame
    const Case cases[] = {
        {"length 14", P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 50000}, 14))},
        {"length 16", P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 50000}, 16))},
        {"length 0", P2pElement(NoaAttribute(1, 0, {}, 0))},
        {"an attribute past its element", P2pElement(NoaAttribute(1, 0, {2, 30000, 100000, 50000}, 200))},
        {"an element past the frame", cut},
        {"split over two elements", split},
    };
    for (const Case& c : cases) {
        Hear(c.elements);
        EXPECT_EQ(go_->P2pNoa.Active, 0) << c.what;
        EXPECT_TRUE(Free()) << c.what;
        EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), 0) << c.what;
    }
}

// Opportunistic power save: every beacon opens the client traffic window (the first hold goes), the
// change is posted once, and the hold queue gives out CTWindow / 10 frames per release.
TEST_F(Noa, OpportunisticPowerSaveReleasesTheFirstHoldAtEveryBeacon)
{
    (void)DrainCommands();
    Hear(P2pElement(NoaAttribute(1, 0x80 | 25)));
    EXPECT_EQ(port0_->P2pGoOppPsOn, 1);
    EXPECT_EQ(port0_->P2pCtWindow, 0x80 | 25);
    // The holds are those an absence sets (this group owner announces none, so they are written).
    port0_->P2pTxHold[0] = 1;
    Hear(P2pElement(NoaAttribute(1, 0x80 | 25)));
    EXPECT_EQ(port0_->P2pTxHold[0], 0);
    EXPECT_EQ(DrainCommands(), std::vector<ULONG>{0x2000000E});
    // Three frames held; with OppPS announced and a CTWindow of 25, two go per release.
    port0_->P2pTxHold[1] = 1;
    for (UCHAR tag : {1, 2, 3}) {
        const Bytes f = MgmtFrame(goAddress_, tag);
        ASSERT_TRUE(P2pNoaHoldMgmtFrame(A(), port0_, f.data(), static_cast<ULONG>(f.size())));
    }
    EXPECT_EQ(QZDeQueueNoAMgmtPacket(A()), STATUS_UNSUCCESSFUL);  // a hold is set: nothing goes
    EXPECT_EQ(Block()->NoaHoldCount, 3u);
    port0_->P2pTxHold[1] = 0;
    (void)QZDeQueueNoAMgmtPacket(A());
    EXPECT_EQ(HeldTags(Block()), std::vector<UCHAR>{3});
    // OppPS ends with a beacon whose attribute no longer carries it; the change is posted once.
    Hear(P2pElement(NoaAttribute(1, 0)));
    EXPECT_EQ(port0_->P2pGoOppPsOn, 0);
    EXPECT_EQ(DrainCommands(), std::vector<ULONG>{0x2000000E});
}

TEST_F(Noa, StopKeepsTheOwnScheduleOnlyWhenHeld)
{
    // Port 0's own schedule and its hold: the hold has no step that sets it, and port 0 runs no group of
    // its own here (an owner's schedule starts as it accepts a presence request: tests/twodev), so they
    // are written to see what the stop keeps.
    port0_->P2pNoaCount = 9;
    port0_->P2pNoaInterval = 5000;
    port0_->P2pNoaHold = 1;
    P2pStopNoA(A(), nullptr);
    EXPECT_EQ(port0_->P2pNoaCount, 9);
    EXPECT_EQ(port0_->P2pNoaInterval, 5000u);
    port0_->P2pNoaHold = 0;
    P2pStopNoA(A(), nullptr);
    EXPECT_EQ(port0_->P2pNoaCount, 1);
    EXPECT_EQ(port0_->P2pNoaInterval, 102400u);
    // OppPS stop leaves the first hold alone while the own schedule runs (written, as above, as is the
    // hold an absence of it would set).
    port0_->P2pNoaActive = 1;
    port0_->P2pTxHold[0] = 1;
    port0_->P2pCtWindow = 0x80 | 10;
    P2pStopOppPs(A(), port0_);
    EXPECT_EQ(port0_->P2pTxHold[0], 1);
    EXPECT_EQ(port0_->P2pOppPsWasOn, 1);
    EXPECT_EQ(port0_->P2pCtWindow, 0);
}

}  // namespace

namespace {

// A group owner without an absence schedule of its own (it starts one only as it accepts a presence
// request): a tick on port 0 as group owner ends any absence handling, so its transmit is free and no
// absence timer runs.
TEST_F(P2pLinkTest, AGroupOwnersTickWithoutAScheduleOfItsOwnEndsAbsenceHandling)
{
    port0_->P2pConnectState = P2P_I_AM_GO_OP;  // port 0 as group owner: no step of the legacy flow enters it
    ASSERT_EQ(P2pGPTimeOutHandle(A()), STATUS_SUCCESS);
    EXPECT_EQ(port0_->P2pNoaActive, 0);
    EXPECT_EQ(port0_->P2pNoaAbsent, 0);
    EXPECT_TRUE(Free());
    EXPECT_EQ(port0_->P2pNoaCount, 1);
    EXPECT_EQ(port0_->P2pNoaInterval, 102400u);
    EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), 0);
    // In any other state a tick does nothing.
    port0_->P2pConnectState = P2P_CONNECT_IDLE;  // written, as above
    port0_->P2pNoaActive = 1;  // the own schedule: port 0 runs no group to start one (see above)
    ASSERT_EQ(P2pGPTimeOutHandle(A()), STATUS_SUCCESS);
    EXPECT_EQ(port0_->P2pNoaActive, 1);
}

}  // namespace
