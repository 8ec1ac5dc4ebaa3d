// IRQL rules: spin locks raise and restore, blocking above APC_LEVEL is a strict-mode failure,
// busy-waits and polls are allowed at DISPATCH_LEVEL.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "kshim/ex.h"
#include "kshim/files.h"
#include "kshim/host/control.h"
#include "kshim/ke.h"
#include "kshim/ndis.h"
#include "kshim/registry.h"
#include "recorder.h"

namespace {

using kshim::test::ViolationCollector;

TEST(Irql, NestedSpinLocksRestoreTheLevelOnlyAtTheOutermostRelease)
{
    KSPIN_LOCK a, b;
    KeInitializeSpinLock(&a);
    KeInitializeSpinLock(&b);
    ASSERT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL oldA, oldB;
    KeAcquireSpinLock(&a, &oldA);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    oldB = KeAcquireSpinLockRaiseToDpc(&b);
    EXPECT_EQ(oldA, PASSIVE_LEVEL);
    EXPECT_EQ(oldB, DISPATCH_LEVEL);
    KeReleaseSpinLock(&b, oldB);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL) << "releasing the inner lock keeps DISPATCH_LEVEL";
    KeReleaseSpinLock(&a, oldA);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(Irql, ReaderWriterLockRaisesAndRestores)
{
    NDIS_RW_LOCK lock;
    NdisInitializeReadWriteLock(&lock);
    LOCK_STATE first, second;
    NdisAcquireReadWriteLock(&lock, FALSE, &first);
    NdisAcquireReadWriteLock(&lock, FALSE, &second);  // readers share
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    NdisReleaseReadWriteLock(&lock, &second);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    NdisReleaseReadWriteLock(&lock, &first);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// A thread that asks for a hold it would itself wait on for ever is reported and not made to wait:
// its write hold asked for again (for reading or writing), or its read hold asked to become a write
// hold. The lock is as it was afterwards, and the level comes back.
TEST(Irql, ReaderWriterLockRequestsThatWouldHangTheirThreadAreReported)
{
    struct Case {
        BOOLEAN firstWrite;
        BOOLEAN secondWrite;
        const char* what;
    };
    const Case cases[] = {
        {TRUE, FALSE, "reader-writer lock acquired for reading by its writer"},
        {TRUE, TRUE, "reader-writer lock acquired for writing by a thread that holds it"},
        {FALSE, TRUE, "reader-writer lock acquired for writing by a thread that holds it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViolationCollector recorder;
        NDIS_RW_LOCK lock;
        NdisInitializeReadWriteLock(&lock);
        LOCK_STATE first, second;
        NdisAcquireReadWriteLock(&lock, c.firstWrite, &first);
        const LONG held = lock.State.load();
        NdisAcquireReadWriteLock(&lock, c.secondWrite, &second);
        EXPECT_EQ(lock.State.load(), held);
        NdisReleaseReadWriteLock(&lock, &second);
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        NdisReleaseReadWriteLock(&lock, &first);
        EXPECT_EQ(lock.State.load(), 0);
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
        auto seen = recorder.Take();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].what, c.what);
        // Taken again afterwards, the lock behaves as before: another thread reads beside this reader.
        NdisAcquireReadWriteLock(&lock, FALSE, &first);
        std::thread([&] {
            LOCK_STATE other;
            NdisAcquireReadWriteLock(&lock, FALSE, &other);
            NdisReleaseReadWriteLock(&lock, &other);
        }).join();
        NdisReleaseReadWriteLock(&lock, &first);
        EXPECT_TRUE(recorder.Take().empty());
    }
}

// Every call that may block, made at DISPATCH_LEVEL, is reported once with its name. The objects
// are prepared so that the calls return at once after the report.
struct BlockingCall {
    const char* name;
    std::function<void()> call;
};

TEST(Irql, BlockingCallsAtDispatchLevelAreReported)
{
    static KEVENT set;
    KeInitializeEvent(&set, NotificationEvent, TRUE);
    static NDIS_EVENT ndisSet;
    NdisInitializeEvent(&ndisSet);
    NdisSetEvent(&ndisSet);
    static UNICODE_STRING missing = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\Nowhere");
    const BlockingCall calls[] = {
        {"KeWaitForSingleObject",
         [] {
             LARGE_INTEGER t;
             t.QuadPart = -10000;
             KeWaitForSingleObject(&set, Executive, KernelMode, FALSE, &t);
         }},
        {"NdisWaitEvent", [] { NdisWaitEvent(&ndisSet, 10); }},
        {"NdisMSleep", [] { NdisMSleep(1); }},
        {"KeDelayExecutionThread",
         [] {
             LARGE_INTEGER t;
             t.QuadPart = -1;
             KeDelayExecutionThread(KernelMode, FALSE, &t);
         }},
        {"ZwOpenKey",
         [] {
             OBJECT_ATTRIBUTES oa;
             InitializeObjectAttributes(&oa, &missing, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
             HANDLE h;
             ZwOpenKey(&h, KEY_READ, &oa);
         }},
        {"ZwCreateFile",
         [] {
             OBJECT_ATTRIBUTES oa;
             InitializeObjectAttributes(&oa, &missing, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
             HANDLE h;
             IO_STATUS_BLOCK io;
             ZwCreateFile(&h, GENERIC_READ, &oa, &io, nullptr, 0, FILE_SHARE_READ, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
         }},
    };
    for (const BlockingCall& c : calls) {
        SCOPED_TRACE(c.name);
        ViolationCollector recorder;
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        c.call();
        KeReleaseSpinLock(&lock, old);
        auto seen = recorder.Take();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].what, "blocking call above APC_LEVEL");
        EXPECT_NE(seen[0].detail.find(c.name), std::string::npos) << seen[0].detail;
    }
}

TEST(Irql, StallAndPollAreAllowedAtDispatchLevel)
{
    ViolationCollector recorder;
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    KIRQL old = KeRaiseIrqlToDpcLevel();
    KeStallExecutionProcessor(20);
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &poll), STATUS_TIMEOUT);
    KeSetEvent(&e, 0, FALSE);
    KeLowerIrql(old);
    EXPECT_TRUE(recorder.Take().empty());
}

TEST(Irql, SpinLockMisuseIsReported)
{
    ViolationCollector recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    std::thread([&] {
        KeReleaseSpinLockFromDpcLevel(&lock);  // not the owner
    }).join();
    KIRQL again;
    KeAcquireSpinLock(&lock, &again);  // the owner again: would hang a processor
    KeReleaseSpinLock(&lock, old);
    auto seen = recorder.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, "spin lock released by a thread that does not hold it");
    EXPECT_EQ(seen[1].what, "spin lock acquired twice by its owner");
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Two threads take one lock in turn, directly and through the interlocked lists: every change made
// under it survives, each holder runs at DISPATCH_LEVEL, and each thread is back at PASSIVE_LEVEL
// after its last release.
TEST(Irql, ContendedSpinLockAndInterlockedListsLoseNothing)
{
    ViolationCollector recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    LIST_ENTRY head;
    InitializeListHead(&head);
    constexpr int kRounds = 20000;
    long counter = 0;
    int wrongLevel = 0;
    LIST_ENTRY entries[2];
    // Each thread puts the entry it holds on the list and takes the head back (its own or the other
    // thread's): the list is never empty at a removal.
    auto worker = [&](PLIST_ENTRY held, KIRQL* after) {
        for (int i = 0; i < kRounds; ++i) {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            if (KeGetCurrentIrql() != DISPATCH_LEVEL) {
                ++wrongLevel;
            }
            ++counter;
            KeReleaseSpinLock(&lock, old);
            (void)ExInterlockedInsertTailList(&head, held, &lock);
            held = ExInterlockedRemoveHeadList(&head, &lock);
            if (held == nullptr) {
                ADD_FAILURE() << "an entry went missing";
                break;
            }
        }
        *after = KeGetCurrentIrql();
    };
    KIRQL afterA = HIGH_LEVEL, afterB = HIGH_LEVEL;
    std::thread a(worker, &entries[0], &afterA), b(worker, &entries[1], &afterB);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2 * kRounds);
    EXPECT_EQ(wrongLevel, 0);
    EXPECT_TRUE(IsListEmpty(&head));
    EXPECT_EQ(afterA, PASSIVE_LEVEL);
    EXPECT_EQ(afterB, PASSIVE_LEVEL);
    EXPECT_TRUE(recorder.Take().empty());
}

// Above DISPATCH_LEVEL a spin lock may not be taken, also not by an interlocked list operation; the
// operation itself is still carried out and the level is left as it was.
TEST(Irql, SpinLocksAboveDispatchLevelAreReported)
{
    ViolationCollector recorder;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    LIST_ENTRY head, entry;
    InitializeListHead(&head);
    KIRQL old;
    KeRaiseIrql(HIGH_LEVEL, &old);
    EXPECT_EQ(ExInterlockedInsertTailList(&head, &entry, &lock), nullptr);
    EXPECT_EQ(KeGetCurrentIrql(), HIGH_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(head.Flink, &entry);
    const auto seen = recorder.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, "spin lock acquired above DISPATCH_LEVEL");
}

}  // namespace
