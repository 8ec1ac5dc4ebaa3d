// The chip's firmware thread: doorbell handlers run after the host's ring writes only while their
// owner has them armed, once for a burst of writes.
#include <gtest/gtest.h>

#include <atomic>

#include "chip/scheduler.h"
#include "kshim/host/wait.h"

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

}  // namespace
