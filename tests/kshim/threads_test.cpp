// System threads: start at PASSIVE_LEVEL, the thread object is signalled at exit, priority,
// creation failure, and a thread that ends holding a lock.
#include <gtest/gtest.h>

#include "kshim/host/control.h"
#include "kshim/ke.h"
#include "recorder.h"

namespace {

using kshim::test::ViolationCollector;

// Starts system threads with PsCreateSystemThread and follows them by waiting on the thread
// object. ThreadContext carries the event that holds Body back and the values Body records, which
// the test reads only after that wait has returned. The context, flag and lock passed to the
// routines live on the test's stack, so a started thread must end before its test does. The other
// tests force a creation failure and provoke a report that ViolationCollector picks up.
struct ThreadContext {
    KEVENT go;
    // The initial values differ from the expected ones, so a routine that did not run cannot pass.
    KIRQL irql = 0xFF;
    KPRIORITY before = -1;
    KPRIORITY after = -1;
};

VOID Body(PVOID p)
{
    auto* c = static_cast<ThreadContext*>(p);
    c->irql = KeGetCurrentIrql();
    // KeSetPriorityThread returns the previous priority, which gives the starting value without a
    // separate query.
    c->before = KeSetPriorityThread(KeGetCurrentThread(), LOW_REALTIME_PRIORITY);
    c->after = KeQueryPriorityThread(KeGetCurrentThread());
    KeWaitForSingleObject(&c->go, Executive, KernelMode, FALSE, nullptr);
}

TEST(Threads, ThreadObjectIsSignalledWhenTheRoutineReturns)
{
    ThreadContext c;
    KeInitializeEvent(&c.go, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Body, &c), STATUS_SUCCESS);
    PVOID thread = nullptr;
    // The pointer carries its own reference, so it stays valid after the handle is closed and
    // until ObDereferenceObject.
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);

    // A zero timeout polls: the wait returns at once instead of blocking.
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT)
        << "the routine is still waiting for its go";
    KeSetEvent(&c.go, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(c.irql, PASSIVE_LEVEL);
    EXPECT_EQ(c.before, 8) << "threads start at the default priority";
    EXPECT_EQ(c.after, LOW_REALTIME_PRIORITY);
}

TEST(Threads, CreationFaultReturnsItsStatusAndStartsNothing)
{
    kshim::host::FaultArm("thread.create", "", 1, STATUS_INSUFFICIENT_RESOURCES);
    HANDLE handle = nullptr;
    bool ran = false;
    EXPECT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](PVOID p) { *static_cast<bool*>(p) = true; }, &ran),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kshim::host::FaultFired("thread.create"), 1u);
    kshim::host::FaultClearAll();
    EXPECT_FALSE(ran);
}

// Acquiring raises the thread to DISPATCH_LEVEL. Returning without a release leaves the level
// raised and the lock held.
VOID EndsHoldingALock(PVOID p)
{
    KIRQL old;
    KeAcquireSpinLock(static_cast<PKSPIN_LOCK>(p), &old);
}

TEST(Threads, AThreadThatEndsHoldingASpinLockIsReported)
{
    ViolationCollector recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    HANDLE handle;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EndsHoldingALock, &lock),
              STATUS_SUCCESS);
    PVOID thread;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    // The thread has to be finished before Take, or its report might not be there yet.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    auto seen = recorder.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, "system thread ended above PASSIVE_LEVEL or holding a spin lock");
}

}  // namespace
