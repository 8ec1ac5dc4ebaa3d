// Platform timers over framework timers.
#include <atomic>
#include <string>
#include <thread>

#include "shell/shell_fixture.h"

namespace {

using shelltest::ShellTest;

// Arms platform timers on a clock the tests move by hand, then checks when callbacks run and what
// the timer record shows after arming, firing, cancelling and freeing. CountingCallback writes
// what it was given into the shared g_fired, and the tests read it back after moving the clock.
// SetUp clears the count, so a test starts from zero whatever ran before it. TearDown frees the
// fixture's timer_ before the base fixture is taken down; a timer armed in a test's own storage or
// in the port is freed by that test.
struct Fired {
    std::atomic<int> count{0};
    std::atomic<MP_PORT*> port{nullptr};
    std::atomic<PLATFORM_TIMER*> timer{nullptr};
    // -1 is no IRQL, so the value SetUp leaves here cannot pass for the level of a real call.
    std::atomic<int> irql{-1};
    std::atomic<bool> nullArguments{false};
};
Fired g_fired;

VOID CountingCallback(PVOID first, PMP_PORT port, PPLATFORM_TIMER timer, PVOID last)
{
    g_fired.port = port;
    g_fired.timer = timer;
    g_fired.irql = KeGetCurrentIrql();
    g_fired.nullArguments = first == nullptr && last == nullptr;
    // Raised last: these atomic stores are sequentially consistent, so a thread that sees the new
    // count also sees the port, timer and IRQL of that call.
    ++g_fired.count;
}

// Does nothing when called; its address alone matters, to show whether a second initialisation
// replaced the first callback.
VOID OtherCallback(PVOID, PMP_PORT, PPLATFORM_TIMER, PVOID) {}

class PlatformTimers : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        g_fired.count = 0;
        g_fired.irql = -1;
        port_ = CreateStationPort();
        // From here due times are exact: a 50 ms timer can be checked as silent at 49 ms and fired
        // at 50.
        kshim::host::ClockSetManual();
    }
    void TearDown() override
    {
        // Runs after every test, including those that never initialised timer_ or have already
        // freed it, so freeing has to accept a zeroed record and a second call.
        PlatformFreeTimer(&timer_);
        ShellTest::TearDown();
    }
    void AdvanceMs(int64_t ms) { kshim::host::ClockAdvanceMs(ms); }

    MP_PORT* port_ = nullptr;
    PLATFORM_TIMER timer_{};
};

TEST_F(PlatformTimers, OneShotFiresOnceAtItsDueTimeWithPortAndTimer)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, FALSE, "OneShot");
    EXPECT_EQ(timer_.Created, 0);  // nothing is created before the first arming
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 50), STATUS_SUCCESS);
    EXPECT_EQ(timer_.Created, 1);
    EXPECT_EQ(timer_.Pending.load(), 1);
    // A one-shot keeps its delay in PeriodMs too, although it does not repeat.
    EXPECT_EQ(timer_.PeriodMs, 50u);
    AdvanceMs(49);
    EXPECT_EQ(g_fired.count.load(), 0);
    AdvanceMs(1);
    EXPECT_EQ(g_fired.count.load(), 1);
    EXPECT_EQ(g_fired.port.load(), port_);
    EXPECT_EQ(g_fired.timer.load(), &timer_);
    EXPECT_TRUE(g_fired.nullArguments.load());
    EXPECT_EQ(g_fired.irql.load(), DISPATCH_LEVEL);
    EXPECT_EQ(timer_.Pending.load(), 0);
    // Ten times the delay passes without a second call, which separates a one-shot from a periodic
    // timer.
    AdvanceMs(500);
    EXPECT_EQ(g_fired.count.load(), 1);

    // Armed again, the same framework timer serves.
    WDFTIMER first = timer_.Timer;
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 10), STATUS_SUCCESS);
    EXPECT_EQ(timer_.Timer, first);
    AdvanceMs(10);
    EXPECT_EQ(g_fired.count.load(), 2);
}

TEST_F(PlatformTimers, PeriodicKeepsFiringUntilCancelled)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, TRUE, "Periodic");
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 100), STATUS_SUCCESS);
    // One period per step, so each step ends exactly on a due time and ten steps must give ten
    // calls.
    for (int i = 0; i < 10; ++i) {
        AdvanceMs(100);
    }
    EXPECT_EQ(g_fired.count.load(), 10);
    // 0xAA is neither TRUE nor FALSE, so it shows whether the cancel wrote to the caller's byte at
    // all.
    UCHAR cancelled = 0xAA;
    PlatformCancelTimer(&timer_, &cancelled);
    EXPECT_EQ(cancelled, TRUE);
    EXPECT_EQ(timer_.Started, 0);
    AdvanceMs(1000);
    EXPECT_EQ(g_fired.count.load(), 10);
}

TEST_F(PlatformTimers, PeriodicWithoutPeriodArmsNothing)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, TRUE, "Periodic");
    EXPECT_EQ(PlatformSetTimer(port_, &timer_, 0), STATUS_UNSUCCESSFUL);
    // The zero period is refused before a framework timer is created, so there is nothing to undo.
    EXPECT_EQ(timer_.Created, 0);
    EXPECT_EQ(timer_.Pending.load(), 0);
}

TEST_F(PlatformTimers, ReArmingAPendingTimerRestartsIt)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, FALSE, "Restart");
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 100), STATUS_SUCCESS);
    AdvanceMs(60);
    // The new due time replaces the old one: 60 + 100 = 160 ms. Had the first arming survived, a
    // call would come at 100 ms and the check at 120 ms would fail.
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 100), STATUS_SUCCESS);
    AdvanceMs(60);  // 120 ms after the first arming, 60 after the second
    EXPECT_EQ(g_fired.count.load(), 0);
    AdvanceMs(40);
    EXPECT_EQ(g_fired.count.load(), 1);
}

// A thread and the timer's own callback arm one periodic timer at the same moment: the record
// gets one framework timer, and the timer keeps its period.
TEST_F(PlatformTimers, TwoThreadsArmingAFreshTimerTogetherCreateOneFrameworkTimer)
{
    // Baseline for the rounds below: exactly one object more while a timer is armed, and back to
    // this number once it is freed.
    size_t objects = kshim::host::FrameworkObjectCount();
    for (int round = 0; round < 200; ++round) {
        PLATFORM_TIMER timer{};
        PlatformInitTimer(port_, &timer, CountingCallback, TRUE, "Together");
        std::atomic<int> ready{0};
        auto arm = [&](ULONG ms) {
            ready.fetch_add(1);
            // Neither thread leaves this spin until both have arrived, which makes their
            // PlatformSetTimer calls overlap as closely as possible. Without it the first thread
            // could finish before the second starts.
            while (ready.load() < 2) {
            }
            (void)PlatformSetTimer(port_, &timer, ms);
        };
        std::thread first(arm, 100);
        std::thread second(arm, 100);
        first.join();
        second.join();
        ASSERT_EQ(kshim::host::FrameworkObjectCount(), objects + 1) << "round " << round;
        EXPECT_EQ(timer.Started, 1);
        EXPECT_EQ(timer.PeriodMs, 100u);
        // Each round needs a record that has never been armed, since only the first arming creates
        // the framework timer; freeing here also keeps the object count comparable.
        PlatformFreeTimer(&timer);
        ASSERT_EQ(kshim::host::FrameworkObjectCount(), objects);
    }
    g_fired.count = 0;
    PlatformInitTimer(port_, &timer_, CountingCallback, TRUE, "Together");
    std::thread other([&] { (void)PlatformSetTimer(port_, &timer_, 100); });
    (void)PlatformSetTimer(port_, &timer_, 100);
    other.join();
    // Both armings happened at the same clock time, so three periods of 100 ms give three calls.
    // Two live framework timers would give six.
    AdvanceMs(300);
    EXPECT_EQ(g_fired.count.load(), 3);
}

TEST_F(PlatformTimers, HaltingOrRemovedRefusesArmingAndSilencesCallbacks)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, FALSE, "Halting");
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_SURPRISE_REMOVED}) {
        // One flag at a time, so each is shown to refuse the arming by itself.
        AdapterSetFlag(adapter_.get(), flag, __func__);
        EXPECT_EQ(PlatformSetTimer(port_, &timer_, 10), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(timer_.Pending.load(), 0);
        AdapterClearFlag(adapter_.get(), flag, __func__);
    }
    EXPECT_EQ(timer_.Created, 0);

    // Armed, then the adapter starts halting: the timer fires without calling back.
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 10), STATUS_SUCCESS);
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_HALT_IN_PROGRESS, __func__);
    AdvanceMs(10);
    // Pending drops although no callback is counted: a silenced fire still updates the record.
    EXPECT_EQ(timer_.Pending.load(), 0);
    EXPECT_EQ(g_fired.count.load(), 0);
    AdapterClearFlag(adapter_.get(), ADAPTER_FLAG_HALT_IN_PROGRESS, __func__);
}

TEST_F(PlatformTimers, ArmingNeedsPortAdapterDeviceAndAnInitialisedRecord)
{
    EXPECT_EQ(PlatformSetTimer(port_, &timer_, 10), STATUS_UNSUCCESSFUL);  // never initialised
    EXPECT_EQ(timer_.Created, 0);
    // A refused arming must not leave this mark set, because PlatformCancelTimer waits while an
    // arming is in progress.
    EXPECT_EQ(timer_.Arming.load(), 0);
    PlatformInitTimer(port_, &timer_, CountingCallback, FALSE, "T");
    EXPECT_EQ(PlatformSetTimer(nullptr, &timer_, 10), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(PlatformSetTimer(port_, nullptr, 10), STATUS_UNSUCCESSFUL);
    // Zeroed, so its adapter pointer is null while the port pointer itself is valid.
    MP_PORT orphan = {};
    EXPECT_EQ(PlatformSetTimer(&orphan, &timer_, 10), STATUS_UNSUCCESSFUL);
    // An adapter whose device is gone (the device add's handle taken back).
    WDFDEVICE device = adapter_->Device;
    adapter_->Device = nullptr;  // no writer takes it back: the timer's guard alone
    EXPECT_EQ(PlatformSetTimer(port_, &timer_, 10), STATUS_UNSUCCESSFUL);
    adapter_->Device = device;  // as above
    EXPECT_EQ(timer_.Created, 0);
}

TEST_F(PlatformTimers, CancelReportsOnlyForAStartedTimer)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, FALSE, "Cancel");
    UCHAR cancelled = 0xAA;
    PlatformCancelTimer(&timer_, &cancelled);  // never armed
    EXPECT_EQ(cancelled, 0xAA);

    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 30), STATUS_SUCCESS);
    // Cancelled at 0 ms of 30, while still pending, so the caller's byte becomes TRUE and the 100
    // ms below bring no call.
    PlatformCancelTimer(&timer_, &cancelled);
    EXPECT_EQ(cancelled, TRUE);
    EXPECT_EQ(timer_.Pending.load(), 0);
    AdvanceMs(100);
    EXPECT_EQ(g_fired.count.load(), 0);

    // A one-shot that has fired is neither pending nor periodic: cancelled keeps the caller's value.
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 30), STATUS_SUCCESS);
    AdvanceMs(30);
    ASSERT_EQ(g_fired.count.load(), 1);
    cancelled = 0xAA;
    PlatformCancelTimer(&timer_, &cancelled);
    EXPECT_EQ(cancelled, 0xAA);

    // Never passed to PlatformInitTimer: cancelling it must return without touching the caller's
    // byte, which still holds 0xAA.
    PLATFORM_TIMER uninitialised{};
    PlatformCancelTimer(&uninitialised, &cancelled);
    EXPECT_EQ(cancelled, 0xAA);
}

TEST_F(PlatformTimers, CancelWaitsAtMostOneSecondForAnArmingInProgress)
{
    kshim::host::ClockSetAuto();  // the 1 s of system time passes while nothing runs
    PlatformInitTimer(port_, &timer_, CountingCallback, FALSE, "Arming");
    timer_.Arming = 1;  // a PlatformSetTimer that never finishes
    int64_t start = kshim::host::ClockNow();
    UCHAR cancelled = 0xAA;
    PlatformCancelTimer(&timer_, &cancelled);
    int64_t waited = kshim::host::ClockNow() - start;
    // The clock counts in units of 100 ns, 10000 to the millisecond, so the lower bound is
    // 10,000,000 units, or one second.
    EXPECT_GE(waited, 1000 * 10000);
    EXPECT_LT(waited, 5000 * 10000);  // bounded: it gives up instead of waiting for ever
    // The bounded wait is checked above: the warning that it gave up is the trace line alone.
    EXPECT_TRUE(kshim::host::TraceContains("timer \"Arming\" still being armed after 1 s"));
    // Taken back so that TearDown frees a record with no arming in progress.
    timer_.Arming = 0;
}

TEST_F(PlatformTimers, SecondInitialisationKeepsTheFirstAndNamesFill40Characters)
{
    std::string longName(45, 'x');
    PlatformInitTimer(port_, &timer_, CountingCallback, TRUE, longName.c_str());
    // Port, callback, periodic flag and name all differ from the first call, so any field it
    // overwrote would show below.
    PlatformInitTimer(nullptr, &timer_, OtherCallback, FALSE, "second");
    EXPECT_EQ(timer_.Callback, CountingCallback);
    EXPECT_EQ(timer_.Periodic, TRUE);
    EXPECT_EQ(timer_.Port, port_);
    // Built from an explicit length because the 45 characters fill all 40 bytes of Name and leave
    // no terminator; reading it as a C string would run past the field.
    EXPECT_EQ(std::string(timer_.Name, sizeof(timer_.Name)), std::string(40, 'x'));
}

TEST_F(PlatformTimers, FreeDeletesTheFrameworkTimer)
{
    PlatformInitTimer(port_, &timer_, CountingCallback, TRUE, "Free");
    // Taken after the initialisation, which creates no framework object, so the arming accounts
    // for the whole difference of one.
    size_t objects = kshim::host::FrameworkObjectCount();
    ASSERT_EQ(PlatformSetTimer(port_, &timer_, 20), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::FrameworkObjectCount(), objects + 1);
    PlatformFreeTimer(&timer_);
    EXPECT_EQ(kshim::host::FrameworkObjectCount(), objects);
    EXPECT_EQ(timer_.Timer, nullptr);
    EXPECT_EQ(timer_.Port, nullptr);
    // Five periods of 20 ms: a timer that had outlived the free would have called back by now.
    AdvanceMs(100);
    EXPECT_EQ(g_fired.count.load(), 0);
}

TEST_F(PlatformTimers, ResetOfAStationPortCancelsItsTwoTimers)
{
    for (PLATFORM_TIMER& t : port_->StaStateTimers) {
        PlatformInitTimer(port_, &t, CountingCallback, FALSE, "Station");
        ASSERT_EQ(PlatformSetTimer(port_, &t, 100), STATUS_SUCCESS);
    }
    // Both timers are pending with 100 ms to go; the 200 ms that follow would fire any the reset
    // had missed.
    NdisCommonInfoResetHandler(port_);
    AdvanceMs(200);
    EXPECT_EQ(g_fired.count.load(), 0);
    // These records belong to the port, so TearDown's free of timer_ does not cover them.
    for (PLATFORM_TIMER& t : port_->StaStateTimers) {
        PlatformFreeTimer(&t);
    }
}

}  // namespace
