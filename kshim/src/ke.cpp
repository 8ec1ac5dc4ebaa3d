// Kernel services: spin locks, events and waits, system threads, handles and time.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "internal.h"
#include "io_internal.h"
#include "kshim/ex.h"
#include "kshim/ke.h"
#include "kshim/host/control.h"
#include "kshim/host/threads.h"

// ================================================================================================
// spin locks
// ================================================================================================
namespace {

// The owner token of the calling thread: the address of its level record.
ULONG_PTR Token() { return reinterpret_cast<ULONG_PTR>(&kshim::t_level); }

// The lock is held by another thread: spin on reads until it looks free, then try again; after a
// while give the processor up. A test may wait for a thread to be held here (the named point).
[[gnu::noinline]] void SpinContended(PKSPIN_LOCK lock, ULONG_PTR me)
{
    // Paired with the -1 after the loop, so the point counts the thread only while it is stuck
    // here.
    kshim::SchedNotePoint("spin lock", +1);
    unsigned spins = 0;
    for (;;) {
        // A plain read first: it lets waiting processors share the cache line, where repeated
        // exchanges would keep pulling it away from the owner.
        if (lock->Owner.load(std::memory_order_relaxed) == 0) {
            ULONG_PTR expected = 0;
            // The weak form may fail although the lock is free; the loop simply tries again.
            if (lock->Owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
                break;
            }
        }
        // The first 63 rounds only pause, which suits a short hold; from the 64th on the thread
        // yields, so that an owner that lost its processor can run and release.
        if (++spins < 64) {
            __builtin_ia32_pause();
        } else {
            std::this_thread::yield();
        }
    }
    kshim::SchedNotePoint("spin lock", -1);
}

// One atomic exchange when the lock is free; a lock the thread already holds is the strict-mode
// failure it always was, found from the value the exchange saw.
inline void SpinAcquire(PKSPIN_LOCK lock)
{
    // The token is an address, hence not zero, which leaves zero free to mean an unowned lock.
    const ULONG_PTR me = Token();
    ULONG_PTR seen = 0;
    if (!lock->Owner.compare_exchange_strong(seen, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange leaves the current owner in `seen`. Spinning on one's own lock would
        // never end, so this case returns without raising the count: the lock is still held once.
        if (seen == me) {
            KshimViolation("spin lock acquired twice by its owner", nullptr);
            return;
        }
        SpinContended(lock, me);
    }
    ++kshim::t_level.spinLocks;
}

inline void SpinRelease(PKSPIN_LOCK lock)
{
    // A relaxed read is enough: only the calling thread ever stores its own token, so no other
    // thread can make this comparison come out equal.
    if (lock->Owner.load(std::memory_order_relaxed) != Token()) {
        KshimViolation("spin lock released by a thread that does not hold it", nullptr);
        return;
    }
    // The release store pairs with the acquire in the exchange: the next owner sees everything
    // written while the lock was held.
    lock->Owner.store(0, std::memory_order_release);
    --kshim::t_level.spinLocks;
}

// Raises the calling thread to DISPATCH_LEVEL and takes the lock; the previous level comes back.
// (A thread that asks for its level takes part in the simulation, as KeGetCurrentIrql makes it.)
inline KIRQL RaiseAndAcquire(PKSPIN_LOCK lock)
{
    kshim::SchedParticipate();
    kshim::ThreadLevel& t = kshim::t_level;
    // Must be read before the raise, since this is the level the caller later hands back to the
    // release.
    const KIRQL old = t.irql;
    // A thread already above DISPATCH_LEVEL keeps its level; setting it here would lower it.
    if (old > DISPATCH_LEVEL) {
        KshimViolation("spin lock acquired above DISPATCH_LEVEL", nullptr);
    } else {
        t.irql = DISPATCH_LEVEL;
    }
    SpinAcquire(lock);
    return old;
}

inline void ReleaseAndLower(PKSPIN_LOCK lock, KIRQL newIrql)
{
    // The lock goes first and the level after it, so the thread does not hold the lock below
    // DISPATCH_LEVEL.
    SpinRelease(lock);
    kshim::ThreadLevel& t = kshim::t_level;
    // Compared with the level the thread has now: after an ordinary acquisition, PASSIVE_LEVEL or
    // DISPATCH_LEVEL passes and anything higher is reported.
    if (newIrql > t.irql) {
        KshimViolation("KeLowerIrql to a higher level", nullptr);
    }
    t.irql = newIrql;
}

}  // namespace

// Stores the free state whatever was there, so it must not run on a lock that is held or waited
// for.
void KeInitializeSpinLock(PKSPIN_LOCK lock) { lock->Owner.store(0, std::memory_order_relaxed); }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) { *oldIrql = RaiseAndAcquire(lock); }

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) { return RaiseAndAcquire(lock); }

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) { ReleaseAndLower(lock, newIrql); }

// For callers already at DISPATCH_LEVEL: the level is checked but not changed, so no old level has
// to be kept. Its partner is KeReleaseSpinLockFromDpcLevel, which leaves the level alone as well.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        KshimViolation("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL", nullptr);
    }
    SpinAcquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { SpinRelease(lock); }

// The raw pair neither checks nor changes the IRQL; ownership checks and the count of held locks
// still apply.
void KshimSpinAcquireRaw(PKSPIN_LOCK lock) { SpinAcquire(lock); }
void KshimSpinReleaseRaw(PKSPIN_LOCK lock) { SpinRelease(lock); }

// ---- interlocked lists: each operation holds the list's spin lock around the change -----------------
namespace {

// Inserts at the tail or the head under the lock; the old first entry, or null for an empty list.
PLIST_ENTRY InsertLocked(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock, bool atTail)
{
    const KIRQL old = RaiseAndAcquire(lock);
    // Has to be read before the insertion, which makes the list non-empty and, at the head,
    // replaces the first entry.
    PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
    if (atTail) {
        InsertTailList(head, entry);
    } else {
        InsertHeadList(head, entry);
    }
    ReleaseAndLower(lock, old);
    return first;
}

}  // namespace

// A null result tells the caller that its entry is the first one, which is the usual cue to start
// whatever drains the list.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock)
{
    return InsertLocked(head, entry, lock, true);
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock)
{
    return InsertLocked(head, entry, lock, false);
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock)
{
    const KIRQL old = RaiseAndAcquire(lock);
    // An empty list gives null; RemoveHeadList on it would return the head itself as if it were an
    // entry.
    PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
    ReleaseAndLower(lock, old);
    return entry;
}

// ================================================================================================
// dispatcher objects
// ================================================================================================
namespace {

// Dispatcher objects carry only a header, so the lock and condition to wait on come from this
// fixed table. Unrelated objects may share a bucket: a wake for one also wakes waiters of the
// other, which test their own object again and go on waiting.
struct Bucket {
    std::mutex lock;
    kshim::host::WaitCond cv;
};

Bucket g_buckets[64];

Bucket& BucketFor(const void* object)
{
    auto v = reinterpret_cast<uintptr_t>(object);
    // Mixes higher address bits into the low ones, then multiplies and takes the top six bits, so
    // that aligned or neighbouring addresses still spread over buckets 0 to 63.
    v ^= v >> 17;
    v *= 0x9E3779B97F4A7C15ULL;
    return g_buckets[(v >> 58) & 63];
}

// Reads the kind straight from the address it is given, so a waitable object must begin with its
// dispatcher header.
DISPATCHER_HEADER* HeaderOf(PVOID object)
{
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    if (header == nullptr || (header->ObjectKind != KSHIM_OBJ_EVENT && header->ObjectKind != KSHIM_OBJ_THREAD)) {
        KshimViolation("wait on an object that is not an initialised event or thread", nullptr);
        return nullptr;
    }
    return header;
}

}  // namespace

// Sets the kind that KeSetEvent and the waits check for. It takes no bucket lock and wakes nobody,
// so it belongs before the event is shared.
void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state)
{
    event->Header.ObjectKind = KSHIM_OBJ_EVENT;
    event->Header.EventType = static_cast<ULONG>(type);
    event->Header.SignalState.store(state ? 1 : 0, std::memory_order_release);
}

static LONG SignalObject(DISPATCHER_HEADER* header)
{
    Bucket& b = BucketFor(header);
    LONG previous;
    {
        // A waiter tests the state and goes to sleep under this same lock, so the signal cannot
        // slip in between the two and be lost.
        std::lock_guard<std::mutex> guard(b.lock);
        previous = header->SignalState.exchange(1, std::memory_order_acq_rel);
    }
    // After the lock: a woken waiter takes it without waiting for this thread (the object itself is
    // not touched again; it may be gone once a waiter has returned).
    b.cv.NotifyAll();
    // Nonzero when the object was already signalled; setting it again adds nothing, since the
    // state holds one signal and does not count them.
    return previous;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait)
{
    if (event->Header.ObjectKind != KSHIM_OBJ_EVENT) {
        KshimViolation("KeSetEvent on an uninitialised event", nullptr);
        return 0;
    }
    return SignalObject(&event->Header);
}

LONG KeResetEvent(PRKEVENT event)
{
    Bucket& b = BucketFor(&event->Header);
    // Keeps the reset from falling between a waiter's test of the state and its taking of the
    // signal.
    std::lock_guard<std::mutex> guard(b.lock);
    return event->Header.SignalState.exchange(0, std::memory_order_acq_rel);
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

// A snapshot without the bucket lock: the state may have changed by the time the caller looks at
// it.
LONG KeReadStateEvent(PRKEVENT event) { return event->Header.SignalState.load(std::memory_order_acquire); }

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout)
{
    DISPATCHER_HEADER* header = HeaderOf(object);
    if (header == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Every form of timeout becomes one absolute system time. A negative value is relative, in 100
    // ns units: -10000 means 1 ms and gives now + 10000. A positive value is already absolute, and
    // a null pointer waits for ever.
    int64_t deadline;
    if (timeout == nullptr) {
        deadline = INT64_MAX;
    } else if (timeout->QuadPart == 0) {
        deadline = 0;  // poll
    } else if (timeout->QuadPart < 0) {
        deadline = kshim::ClockNow() - timeout->QuadPart;
    } else {
        deadline = timeout->QuadPart;
    }
    // A poll does not block and so is allowed up to DISPATCH_LEVEL; every other timeout, even one
    // already past, has to meet the rules for blocking calls.
    if (timeout == nullptr || timeout->QuadPart != 0) {
        KshimMayBlock("KeWaitForSingleObject");
    } else if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KshimViolation("KeWaitForSingleObject above DISPATCH_LEVEL", nullptr);
    }
    // False for a thread, which therefore stays signalled after it ends and satisfies every later
    // wait.
    bool synchronization = header->ObjectKind == KSHIM_OBJ_EVENT && header->EventType == SynchronizationEvent;
    Bucket& b = BucketFor(header);
    std::unique_lock<std::mutex> lock(b.lock);
    bool signalled = kshim::ClockWaitUntil(
        lock, b.cv, deadline, [&] { return header->SignalState.load(std::memory_order_acquire) != 0; },
        "KeWaitForSingleObject");
    if (!signalled) {
        return STATUS_TIMEOUT;
    }
    // The lock is still held from the successful test, so exactly one waiter takes a
    // synchronization event's signal; others woken with it find the state 0 and wait on. A
    // notification event stays set until it is reset.
    if (synchronization) {
        header->SignalState.store(0, std::memory_order_release);
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// handles
// ================================================================================================
namespace {

// A null object marks the slot as free, so a handle has to be created with a non-null object.
struct HandleSlot {
    kshim::HandleKind kind;
    void* object;
    kshim::HandleCloser closer;
};

std::mutex g_handleLock;
std::vector<HandleSlot> g_handles;  // handle value = (index + 1) * 4

}  // namespace

namespace kshim {

HANDLE HandleCreate(HandleKind kind, void* object, HandleCloser closer)
{
    std::lock_guard<std::mutex> guard(g_handleLock);
    size_t index = 0;
    // Takes the lowest free slot, so a closed handle's value can soon name another object. The
    // first slot gives handle 4, the second 8.
    while (index < g_handles.size() && g_handles[index].object != nullptr) {
        ++index;
    }
    if (index == g_handles.size()) {
        g_handles.push_back({});
    }
    g_handles[index] = HandleSlot{kind, object, closer};
    return reinterpret_cast<HANDLE>((index + 1) * 4);
}

// Turns a handle value back into its slot: 8 gives index 1, while 0 and values that are not
// multiples of four are refused. The caller must hold g_handleLock, and keep it while it uses the
// index.
static bool HandleIndex(HANDLE handle, size_t* index)
{
    auto v = reinterpret_cast<uintptr_t>(handle);
    if (v == 0 || (v & 3) != 0) {
        return false;
    }
    *index = v / 4 - 1;
    return *index < g_handles.size() && g_handles[*index].object != nullptr;
}

void* HandleLookup(HANDLE handle, HandleKind kind)
{
    std::lock_guard<std::mutex> guard(g_handleLock);
    size_t index;
    if (!HandleIndex(handle, &index) || g_handles[index].kind != kind) {
        return nullptr;
    }
    // No reference is added, so the pointer is good only as long as something keeps the object
    // alive, such as the handle staying open.
    return g_handles[index].object;
}

size_t HandleCount()
{
    std::lock_guard<std::mutex> guard(g_handleLock);
    size_t n = 0;
    for (const HandleSlot& s : g_handles) {
        n += s.object != nullptr ? 1 : 0;
    }
    return n;
}

}  // namespace kshim

NTSTATUS ZwClose(HANDLE handle)
{
    HandleSlot slot;
    {
        std::lock_guard<std::mutex> guard(g_handleLock);
        size_t index;
        if (!kshim::HandleIndex(handle, &index)) {
            KshimViolation("ZwClose of an invalid handle", nullptr);
            return STATUS_INVALID_HANDLE;
        }
        // The slot is copied and emptied under the lock, so of two racing closes only one gets the
        // object. The closer runs after the lock is dropped and may therefore use the handle table
        // itself.
        slot = g_handles[index];
        g_handles[index] = HandleSlot{};
    }
    if (slot.closer != nullptr) {
        slot.closer(slot.object);
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// system threads
// ================================================================================================
struct _KTHREAD {
    DISPATCHER_HEADER Header;  // signalled when the thread ends
    // The record is deleted by whoever drops the last reference, be it the handle, the thread
    // itself or a caller that referenced it.
    std::atomic<LONG> References;
    std::atomic<KPRIORITY> Priority;
    // Thread ids are four times this number: number 3 has id 12.
    uint32_t Number;
    bool Foreign;  // a thread the stand-in did not create
};

namespace {

std::atomic<uint32_t> g_nextThreadNumber{1};
std::atomic<size_t> g_runningThreads{0};
// Set by a system thread's start code, or on the first KeGetCurrentThread call of any other
// thread; null until then.
thread_local PKTHREAD t_thread = nullptr;
thread_local _KTHREAD t_foreign;  // record of a thread the stand-in did not create

// Thrown by PsTerminateSystemThread and caught around the start routine, so that the thread
// unwinds its frames and still goes through the common ending.
struct ThreadExit {};

void DereferenceThread(PKTHREAD thread)
{
    if (thread->References.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete thread;
    }
}

void CloseThreadHandle(void* object) { DereferenceThread(static_cast<PKTHREAD>(object)); }

POBJECT_TYPE g_threadType = reinterpret_cast<POBJECT_TYPE>(0x5448);

}  // namespace

POBJECT_TYPE* PsThreadType = &g_threadType;

PKTHREAD KeGetCurrentThread()
{
    // A host thread gets its record on first use. The record is thread-local, not allocated, which
    // is why ObfDereferenceObject refuses foreign threads: they must not reach the delete.
    if (t_thread == nullptr) {
        t_foreign.Header.ObjectKind = KSHIM_OBJ_THREAD;
        t_foreign.Header.EventType = NotificationEvent;
        t_foreign.References.store(1);
        t_foreign.Priority.store(8);
        t_foreign.Number = g_nextThreadNumber.fetch_add(1);
        t_foreign.Foreign = true;
        t_thread = &t_foreign;
    }
    return t_thread;
}

namespace {

// The start contexts of the system threads created, for the tests (kshim/host/threads.h).
std::mutex g_createdLock;
std::vector<void*> g_created;
constexpr size_t kCreatedKept = 1024;

void NoteCreated(void* context)
{
    std::lock_guard<std::mutex> guard(g_createdLock);
    // Keeps the newest 1024 contexts: the 1025th creation drops the oldest.
    if (g_created.size() == kCreatedKept) {
        g_created.erase(g_created.begin());
    }
    g_created.push_back(context);
}

}  // namespace

namespace kshim::host {
std::vector<void*> SystemThreadsCreated()
{
    std::lock_guard<std::mutex> guard(g_createdLock);
    return g_created;
}
void SystemThreadsClear()
{
    std::lock_guard<std::mutex> guard(g_createdLock);
    g_created.clear();
}
}  // namespace kshim::host

namespace kshim {
size_t SystemThreadsRunning() { return g_runningThreads.load(); }
uint32_t CurrentThreadNumber() { return KeGetCurrentThread()->Number; }
}  // namespace kshim

// The same formula fills UniqueThread in PsCreateSystemThread, so the creator and the thread
// itself see one id.
HANDLE PsGetCurrentThreadId() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kshim::CurrentThreadNumber() * 4)); }

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID context)
{
    KshimMayBlock("PsCreateSystemThread");
    NTSTATUS status;
    // Checked before anything is allocated or counted, so an injected failure has nothing to undo.
    if (kshim::FaultCheck("thread.create", nullptr, &status)) {
        return status;
    }
    auto* thread = new _KTHREAD();
    thread->Header.ObjectKind = KSHIM_OBJ_THREAD;
    thread->Header.EventType = NotificationEvent;
    thread->Header.SignalState.store(0);
    thread->References.store(2);  // the handle and the running thread
    thread->Priority.store(8);
    thread->Number = g_nextThreadNumber.fetch_add(1);
    thread->Foreign = false;
    // Both counts rise before the thread exists; otherwise there would be a gap in which it is
    // started but nobody counts it.
    g_runningThreads.fetch_add(1);
    kshim::SchedPrecount();
    try {
        std::thread([thread, startRoutine, context] {
            kshim::SchedAdopt();
            // Must precede the start routine, or KeGetCurrentThread would give this thread a
            // foreign record and PsTerminateSystemThread would refuse it.
            t_thread = thread;
            try {
                startRoutine(context);
            } catch (const ThreadExit&) {
            }
            // Reached both by returning and by PsTerminateSystemThread, so neither way out skips
            // the check.
            if (KeGetCurrentIrql() != PASSIVE_LEVEL || kshim::HeldSpinLocks() != 0) {
                KshimViolation("system thread ended above PASSIVE_LEVEL or holding a spin lock", nullptr);
            }
            // Stop counting the thread before anyone waiting on it can run on.
            g_runningThreads.fetch_sub(1);
            // The thread's own reference keeps the record valid here, even if a waiter closes the
            // handle at once; it is dropped only below.
            SignalObject(&thread->Header);
            t_thread = nullptr;
            DereferenceThread(thread);
            kshim::SchedLeave();  // the thread has done all it will do
        }).detach();
    } catch (...) {
        // The host could not start the thread, so nothing else knows the record: the counts are
        // taken back and it is deleted outright, whatever its reference count.
        kshim::SchedUncount();
        g_runningThreads.fetch_sub(1);
        delete thread;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *threadHandle = kshim::HandleCreate(kshim::HandleThread, thread, CloseThreadHandle);
    NoteCreated(context);
    if (clientId != nullptr) {
        clientId->UniqueProcess = nullptr;
        clientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(thread->Number * 4));
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus)
{
    if (t_thread == nullptr || t_thread->Foreign) {
        KshimViolation("PsTerminateSystemThread outside a system thread", nullptr);
        return STATUS_INVALID_PARAMETER;
    }
    // In a system thread this call does not return. The exit status is not kept, and a catch-all
    // handler in the driver's code that swallows the exception would keep the thread running.
    throw ThreadExit{};
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority)
{
    // Records the value and returns the old one; the host thread's real scheduling is not touched.
    return thread->Priority.exchange(priority);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return thread->Priority.load(); }

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE mode, PVOID* object, PVOID handleInfo)
{
    std::lock_guard<std::mutex> guard(g_handleLock);
    size_t index;
    if (!kshim::HandleIndex(handle, &index)) {
        return STATUS_INVALID_HANDLE;
    }
    if (g_handles[index].kind != kshim::HandleThread) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    auto* thread = static_cast<PKTHREAD>(g_handles[index].object);
    // Taken while the handle lock is held: a concurrent ZwClose must first empty the slot under
    // that lock, so it cannot drop the last reference between the lookup and this step. The caller
    // owes one ObDereferenceObject.
    thread->References.fetch_add(1);
    *object = thread;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object)
{
    auto* thread = static_cast<PKTHREAD>(object);
    if (thread->Header.ObjectKind != KSHIM_OBJ_THREAD) {
        KshimViolation("ObReferenceObject on an object the stand-in does not reference-count", nullptr);
        return;
    }
    // The caller must already hold a reference or otherwise know that the object is alive; adding
    // one cannot revive a record being deleted.
    thread->References.fetch_add(1);
}

LONG_PTR ObfDereferenceObject(PVOID object)
{
    // Devices and WMI blocks are tried first, because only an object that neither claims may be
    // read as a thread record. Their result is always 0, not a remaining count.
    if (kshim::io::DereferenceDevice(object) || kshim::io::DereferenceWmiBlock(object)) {
        return 0;
    }
    auto* thread = static_cast<PKTHREAD>(object);
    if (thread == nullptr || thread->Header.ObjectKind != KSHIM_OBJ_THREAD || thread->Foreign) {
        KshimViolation("ObDereferenceObject on an object the stand-in does not reference-count", nullptr);
        return 0;
    }
    // Worked out before the reference is dropped, as the record may be gone afterwards: a count of
    // 2 returns 1.
    LONG_PTR left = thread->References.load() - 1;
    DereferenceThread(thread);
    return left;
}

void ObDereferenceObject(PVOID object) { ObfDereferenceObject(object); }

// ================================================================================================
// time
// ================================================================================================
void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = kshim::ClockNow(); }
void KeQuerySystemTimePrecise(PLARGE_INTEGER currentTime) { currentTime->QuadPart = kshim::ClockNow(); }

void ExSystemTimeToLocalTime(PLARGE_INTEGER systemTime, PLARGE_INTEGER localTime)
{
    // The offset is added, in 100 ns units: a local time one hour ahead needs +36000000000.
    localTime->QuadPart = systemTime->QuadPart + kshim::ClockLocalOffset();
}

static constexpr ULONG kTimeIncrement = 156250;  // 15.625 ms per tick

// Whole ticks of system time, rounded down: 312499 units are 1 tick, 312500 are 2. It follows the
// simulated clock, so it also moves when that clock is advanced.
void KeQueryTickCount(PLARGE_INTEGER tickCount) { tickCount->QuadPart = kshim::ClockNow() / kTimeIncrement; }

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency)
{
    if (performanceFrequency != nullptr) {
        // Ten million counts a second, that is one per 100 ns, matching the unit of ClockNow,
        // which serves as the counter.
        performanceFrequency->QuadPart = 10000000;
    }
    LARGE_INTEGER v;
    v.QuadPart = kshim::ClockNow();
    return v;
}

// Ten 100 ns units to the microsecond: 50 gives 500. Widening before the multiplication keeps
// large values from wrapping at 32 bits.
void KeStallExecutionProcessor(ULONG microseconds) { kshim::ClockStall(static_cast<int64_t>(microseconds) * 10); }

void YieldProcessor() { std::this_thread::yield(); }

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval)
{
    KshimMayBlock("KeDelayExecutionThread");
    // A negative interval is a span (-20000 is 2 ms), any other an absolute time from which the
    // present is subtracted. A time already past gives no positive span, and the call succeeds
    // without sleeping.
    int64_t span = interval->QuadPart < 0 ? -interval->QuadPart : interval->QuadPart - kshim::ClockNow();
    if (span > 0) {
        kshim::ClockSleep(span);
    }
    return STATUS_SUCCESS;
}
