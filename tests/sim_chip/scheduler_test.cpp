// The chip's firmware thread: doorbell handlers run after the host's ring writes only while their
// owner has them armed, once for a burst of writes; timed tasks run when the clock reaches them.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "chip/scheduler.h"
#include "kshim/host/control.h"
#include "kshim/host/wait.h"
#include "support/eventually.h"

namespace {

TEST(FirmwareThread, ADoorbellHandlerRunsForRingWritesOnlyWhileArmed)
{
    sim::chip::Scheduler thread;
    const int owner = 0;
    const int other = 0;
    std::atomic<int> runs{0};
    std::atomic<int> otherRuns{0};
    thread.OnRingWrite(&owner, [&] { ++runs; });
    thread.OnRingWrite(&other, [&] { ++otherRuns; });

    // A new handler starts disarmed: writes wake nobody.
    thread.RingWritten();
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(otherRuns.load(), 0);

    // Armed: a burst of writes runs the handler once; the other owner's stays disarmed. The first
    // armed write starts the thread: while the doorbells are held it runs nothing, even once it has
    // started and settled.
    thread.ArmRingWrite(&owner, true);
    thread.HoldDoorbells(true);
    thread.RingWritten();
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(runs.load(), 0);
    thread.RingWritten();
    thread.RingWritten();
    thread.HoldDoorbells(false);
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(otherRuns.load(), 0);

    thread.RingWritten();
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(runs.load(), 2);

    // Disarmed again: nothing more runs.
    thread.ArmRingWrite(&owner, false);
    thread.RingWritten();
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(otherRuns.load(), 0);
    thread.Cancel(&owner);
    thread.Cancel(&other);
}

// On the automatic clock the thread's wait is what brings time to its tasks: a task given while it
// waits for a later one runs at its own time (the clock reads its due time), one given behind it at
// its own time too.
TEST(FirmwareThread, ATaskGivenWhileTheThreadWaitsRunsAtItsOwnTimeBeforeOrBehindTheAwaitedOne)
{
    kshim::host::ResetDefaults();
    sim::chip::Scheduler thread;
    const int owner = 0;
    const int64_t start = kshim::host::ClockNow();
    std::mutex m;
    std::vector<std::pair<int, int64_t>> ran;  // id, the clock when it ran (from the start)
    auto note = [&](int id) {
        return [&, id] {
            std::lock_guard<std::mutex> lock(m);
            ran.push_back({id, kshim::host::ClockNow() - start});
        };
    };
    thread.RunAt(&owner, start + 100 * 10000, note(1));
    ASSERT_TRUE(kshim::host::WaitIdle());  // the thread waits for the task at 100 ms
    thread.RunAt(&owner, start + 10 * 10000, note(2));
    thread.RunAt(&owner, start + 200 * 10000, note(3));
    ASSERT_TRUE(qzl_test::Eventually([&] { return thread.Pending() == 0; }, 1000));
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(ran, (std::vector<std::pair<int, int64_t>>{{2, 100000}, {1, 1000000}, {3, 2000000}}));
    }
    thread.Cancel(&owner);
}

}  // namespace
