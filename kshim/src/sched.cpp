// The simulation's threads and their waits (kshim/host/wait.h): which threads run, which wait and until
// when, and what happens when none runs.
//
// `running` counts the threads that take part and are not blocked. A wait registers its record (Block)
// and takes one off the count; whoever makes a blocked thread runnable takes its record off the lists
// and counts it back at once, under the same lock (a notify, a move of the clock), so that the count
// never reads zero while a thread is about to run. A thread that wakes by itself (a real-time limit)
// takes its record back and counts itself. The thread whose block (or end) brings the count to zero
// acts for the simulation at rest, under the same lock, before it sleeps: it wakes the idle waits that
// asked for that point, and on the automatic clock moves time on to the earliest deadline and wakes
// the waits it reached. Time moves at no other point, so a wait never outruns one with an earlier
// deadline; and a thread whose own deadline is the earliest does not sleep at all, nor does any other
// thread run for it: a simulated instant costs one hand-off from the thread that finished it to the
// thread that is due next.
//
// A waiter sleeps on a word of its own record (a futex), which a waker sets under the scheduler's
// lock as it takes the record off: a wake-up that comes between the waiter's check and its sleep
// finds the word set, so the waker needs neither the waiter's mutex nor the waiter's record after it
// lets go of the scheduler's lock (the system call that wakes the sleeper follows then, only when the
// waiter has gone to sleep; a wake of a record that has gone meanwhile is a spurious wake-up of
// whatever sleeps there, which looks at its own word and sleeps on). One hand-off costs the sleeper's
// wait and the waker's wake, and the woken thread takes its mutex back as an ordinary lock (a
// condition variable's waiter takes it back as a contended one, which costs every unlock after a wait
// a system call). The wakes a blocking thread makes are delivered once it has let go of its own mutex,
// so a woken thread that wants that mutex does not block on it at once.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "internal.h"
#include "kshim/host/wait.h"

namespace kshim::host::waitdetail {
namespace {

// An idle wait's `idleEpoch` once it was woken at rest: nothing ran (kIdleReached), or nothing ran and
// nothing can happen by itself (kIdleStuck). Before, it holds the epoch the wait wants changed, or
// kIdleAny (any point where nothing runs will do).
constexpr uint64_t kIdleStuck = ~0ull;
constexpr uint64_t kIdleAny = ~0ull - 1;
constexpr uint64_t kIdleReached = ~0ull - 2;

// A record's word: registered, woken, or its thread asleep on it (a waker then makes the system call).
constexpr uint32_t kWordRegistered = 0;
constexpr uint32_t kWordWoken = 1;
constexpr uint32_t kWordAsleep = 2;

struct List {
    Waiter head;
    List() { head.prev = head.next = &head; }
};

void Link(Waiter* head, Waiter* w)
{
    w->next = head;
    w->prev = head->prev;
    head->prev->next = w;
    head->prev = w;
}

void Unlink(Waiter* w)
{
    w->prev->next = w->next;
    w->next->prev = w->prev;
    w->prev = w->next = nullptr;
}

struct Sched {
    std::mutex lock;
    List blocked;  // every wait registered and not woken
    unsigned running = 0;
    unsigned blockedCount = 0;
    // No blocked wait has an earlier deadline (INT64_MAX: none has one). A registration lowers it; a
    // record taken off leaves it as it is, so it may be earlier than the earliest left, never later.
    // A move of the clock that reaches no deadline looks at no record (a driver's poll stalls the
    // processor for a few microseconds at a time, each a move of the automatic clock).
    int64_t earliest = INT64_MAX;
    uint64_t epoch = 0;  // counts the times a thread (not an idle wait) became runnable
};

Sched& S()
{
    static Sched* s = new Sched();
    return *s;
}

thread_local bool t_counted = false;

// Counts a thread that ends without SchedLeave (a thread that only called into the stand-in).
struct Leaver {
    ~Leaver()
    {
        if (t_counted) {
            kshim::SchedLeave();
        }
    }
};

// The named points: how many waits block at each. Its mutex is taken after a waiter's own (never the
// other way round) and under no lock of the scheduler. The names are the literals of the waits (a
// dozen of them), looked up by address first and by text when the address differs.
struct Point {
    const char* name;
    unsigned blocked;
};

struct Points {
    std::mutex lock;
    kshim::host::WaitCond changed;
    std::vector<Point> points;

    Point* Find(const char* name)
    {
        for (Point& p : points) {
            if (p.name == name) {
                return &p;
            }
        }
        for (Point& p : points) {
            if (std::strcmp(p.name, name) == 0) {
                return &p;
            }
        }
        return nullptr;
    }
    unsigned Blocked(const char* name)
    {
        Point* p = Find(name);
        return p != nullptr ? p->blocked : 0;
    }
};

Points& ThePoints()
{
    static Points* p = new Points();
    return *p;
}

// `point` is a literal: the table keeps the pointer.
void NotePoint(const char* point, int delta)
{
    Points& p = ThePoints();
    {
        std::lock_guard<std::mutex> guard(p.lock);
        Point* at = p.Find(point);
        if (at == nullptr) {
            p.points.push_back(Point{point, 0});
            at = &p.points.back();
        }
        at->blocked += static_cast<unsigned>(delta);
    }
    p.changed.NotifyAll();
}

// ---- sleeping on a record's word -------------------------------------------------------------------
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

uint32_t* Word(Waiter* w) { return reinterpret_cast<uint32_t*>(&w->signal); }

// Sleeps while the word reads asleep, at most until `limit` (CLOCK_MONOTONIC, the steady clock's own).
void FutexWait(uint32_t* word, const timespec* limit)
{
    syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, kWordAsleep, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// Wake-ups collected under the scheduler's lock, delivered after it: the words of the records woken
// whose threads sleep on them. Beyond its room a record is woken at once, under the lock.
class Wakes {
public:
    void Add(Waiter* w)
    {
        if (w->signal.exchange(kWordWoken, std::memory_order_acq_rel) != kWordAsleep) {
            return;  // not asleep yet: the thread sees the word before it would sleep
        }
        if (count_ < kRoom) {
            words_[count_++] = Word(w);
        } else {
            FutexWake(Word(w));
        }
    }
    // The scheduler's lock released.
    void Deliver()
    {
        for (unsigned i = 0; i < count_; ++i) {
            FutexWake(words_[i]);
        }
        count_ = 0;
    }

private:
    static constexpr unsigned kRoom = 16;
    uint32_t* words_[kRoom];
    unsigned count_ = 0;
};

// The wakes a thread made as it blocked: delivered once it has let go of its mutex (Sleep).
thread_local Wakes t_wakes;

void NoteRunningLocked(Sched& s, const Waiter* w)
{
    ++s.running;
    if (!w->idleWaiter) {
        ++s.epoch;
    }
}

void UnlinkLocked(Sched& s, Waiter* w)
{
    Unlink(w);
    --s.blockedCount;
    w->cond->UnlinkLocked(w);
}

// Takes a blocked record off the lists, counts it running and sets its word; the sleeper is woken by
// `wakes`. The waker touches the record no more after the word is set.
void WakeLocked(Sched& s, Waiter* w, Wakes& wakes)
{
    UnlinkLocked(s, w);
    w->woken = true;
    if (w->counted) {
        NoteRunningLocked(s, w);
    }
    wakes.Add(w);
}

// Nothing of the simulation runs (the count is zero, the lock held): the idle waits that want this
// point are woken; else, on the automatic clock, time moves on to the earliest deadline and the waits
// it reached are woken; else nothing will happen by itself (the manual clock stands, or the automatic
// clock has no deadline left) and the idle waits that want progress learn so. In real time a thread
// the stand-in does not see may still act, and time runs towards the deadlines.
void AtRestLocked(Sched& s, Wakes& woken)
{
    while (s.running == 0) {
        bool any = false;
        for (Waiter* w = s.blocked.head.next; w != &s.blocked.head;) {
            Waiter* next = w->next;
            if (w->idleWaiter && w->idleEpoch != s.epoch) {
                w->idleEpoch = kIdleReached;
                WakeLocked(s, w, woken);
                any = true;
            }
            w = next;
        }
        if (any) {
            continue;
        }
        int64_t earliest = INT64_MAX;
        for (Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
            earliest = std::min(earliest, w->deadline);
        }
        kshim::ClockMode mode = kshim::ClockCurrentMode();
        if (mode == kshim::ClockMode::Auto && earliest != INT64_MAX) {
            kshim::ClockJumpTo(earliest);
            int64_t now = kshim::ClockNow();
            for (Waiter* w = s.blocked.head.next; w != &s.blocked.head;) {
                Waiter* next = w->next;
                if (w->deadline <= now) {
                    WakeLocked(s, w, woken);
                }
                w = next;
            }
            continue;
        }
        if (mode == kshim::ClockMode::Real) {
            return;
        }
        for (Waiter* w = s.blocked.head.next; w != &s.blocked.head;) {
            Waiter* next = w->next;
            if (w->idleWaiter) {
                w->idleEpoch = kIdleStuck;  // tells WaitProgress that nothing can happen
                WakeLocked(s, w, woken);
                any = true;
            }
            w = next;
        }
        if (!any) {
            return;
        }
    }
}

// A counted thread stops running (it blocks or ends), the lock held.
void NoteBlockedLocked(Sched& s, Wakes& woken)
{
    --s.running;
    if (s.running == 0) {
        AtRestLocked(s, woken);
    }
}

}  // namespace

void Block(Waiter* w)
{
    kshim::SchedParticipate();
    if (w->point != nullptr) {
        NotePoint(w->point, +1);
    }
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    w->counted = t_counted;
    if (w->deadline != INT64_MAX && w->deadline <= kshim::ClockNow()) {
        // The clock passed the deadline after the waiter looked and before it registered: a move of the
        // clock wakes only the waits it finds registered. The wait ends at once.
        w->woken = true;
        w->signal.store(kWordWoken, std::memory_order_relaxed);
        if (w->counted) {
            ++s.epoch;
        }
        return;
    }
    Link(&s.blocked.head, w);
    ++s.blockedCount;
    s.earliest = std::min(s.earliest, w->deadline);
    w->cond->LinkLocked(w);
    if (w->counted) {
        NoteBlockedLocked(s, t_wakes);
    }
}

void Sleep(Waiter* w, std::unique_lock<std::mutex>& lock)
{
    uint32_t word = w->signal.load(std::memory_order_acquire);
    if (word == kWordWoken) {
        // Woken as it blocked (its own deadline was the earliest when nothing else ran): no sleep.
        lock.unlock();
        t_wakes.Deliver();
        lock.lock();
        return;
    }
    auto limit = w->realLimit;
    if (w->deadline != INT64_MAX) {
        std::chrono::nanoseconds span = kshim::ClockRealSpan(w->deadline - kshim::ClockNow());
        if (span != std::chrono::nanoseconds::max()) {
            auto now = std::chrono::steady_clock::now();
            auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(kNoRealLimit - now);
            auto at = span >= room ? kNoRealLimit : now + span;
            limit = std::min(limit, at);
        }
    }
    lock.unlock();
    t_wakes.Deliver();
    for (;;) {
        word = kWordRegistered;
        if (!w->signal.compare_exchange_strong(word, kWordAsleep, std::memory_order_acq_rel) && word == kWordWoken) {
            break;
        }
        if (limit == kNoRealLimit) {
            FutexWait(Word(w), nullptr);
            continue;
        }
        auto left = limit - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            break;
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit.time_since_epoch()).count();
        timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        FutexWait(Word(w), &at);
    }
    lock.lock();
}

void Unblock(Waiter* w, std::unique_lock<std::mutex>& lock)
{
    (void)lock;
    if (w->point != nullptr) {
        NotePoint(w->point, -1);
    }
    if (w->signal.load(std::memory_order_acquire) == kWordWoken) {
        return;  // the waker took the record off and counted the thread running
    }
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!w->woken) {
        // It woke by itself (its real-time limit).
        UnlinkLocked(s, w);
        if (w->counted) {
            NoteRunningLocked(s, w);
        }
    }
}

int64_t Now() { return kshim::ClockNow(); }

}  // namespace kshim::host::waitdetail

namespace kshim {

using kshim::host::waitdetail::S;
using kshim::host::waitdetail::Sched;
using kshim::host::waitdetail::t_counted;

void SchedParticipate()
{
    if (t_counted) {
        return;
    }
    static thread_local kshim::host::waitdetail::Leaver leaver;
    (void)&leaver;
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    t_counted = true;
    ++s.running;
    ++s.epoch;
}

void SchedPrecount()
{
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.running;
    ++s.epoch;
}

namespace {

// The count loses a thread that is not blocked in a wait (it ended, or was never started).
void Uncount()
{
    kshim::host::waitdetail::Wakes woken;
    {
        Sched& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        kshim::host::waitdetail::NoteBlockedLocked(s, woken);
    }
    woken.Deliver();
}

}  // namespace

void SchedUncount() { Uncount(); }

void SchedAdopt()
{
    static thread_local kshim::host::waitdetail::Leaver leaver;
    (void)&leaver;
    t_counted = true;
}

void SchedLeave()
{
    if (!t_counted) {
        return;
    }
    t_counted = false;
    Uncount();
}

void SchedNotePoint(const char* point, int delta) { kshim::host::waitdetail::NotePoint(point, delta); }

void SchedTimeMoved(bool all)
{
    using kshim::host::waitdetail::Waiter;
    kshim::host::waitdetail::Wakes woken;
    {
        Sched& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.blockedCount == 0) {
            return;
        }
        // The waits whose deadline the clock reached wake; with `all` every timed wait does, to compute
        // its sleep again. A wait that registers after this look checks its deadline against the clock
        // itself (Block). The walk gives the earliest deadline of the waits left.
        int64_t now = kshim::ClockNow();
        if (all || s.earliest <= now) {
            int64_t earliest = INT64_MAX;
            for (Waiter* w = s.blocked.head.next; w != &s.blocked.head;) {
                Waiter* next = w->next;
                bool timed = w->deadline != INT64_MAX || w->realLimit != kshim::host::kNoRealLimit;
                if ((all && timed) || w->deadline <= now) {
                    kshim::host::waitdetail::WakeLocked(s, w, woken);
                } else {
                    earliest = std::min(earliest, w->deadline);
                }
                w = next;
            }
            s.earliest = earliest;
        }
        if (s.running == 0) {
            kshim::host::waitdetail::AtRestLocked(s, woken);
        }
    }
    woken.Deliver();
}

}  // namespace kshim

namespace kshim::host {

using waitdetail::S;
using waitdetail::Sched;
using waitdetail::Waiter;

void WaitCond::NotifyAll()
{
    if (waiters_.load(std::memory_order_acquire) == 0) {
        return;
    }
    waitdetail::Wakes wakes;
    {
        Sched& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        for (Waiter* w = head_.condNext; w != &head_;) {
            Waiter* next = w->condNext;
            waitdetail::WakeLocked(s, w, wakes);
            w = next;
        }
    }
    wakes.Deliver();
}

void WaitCond::LinkLocked(Waiter* w)
{
    if (head_.condNext == nullptr) {
        head_.condNext = head_.condPrev = &head_;
    }
    w->condNext = &head_;
    w->condPrev = head_.condPrev;
    head_.condPrev->condNext = w;
    head_.condPrev = w;
    waiters_.fetch_add(1, std::memory_order_release);
}

void WaitCond::UnlinkLocked(Waiter* w)
{
    w->condPrev->condNext = w->condNext;
    w->condNext->condPrev = w->condPrev;
    w->condPrev = w->condNext = nullptr;
    waiters_.fetch_sub(1, std::memory_order_release);
}

SimThread::SimThread(std::function<void()> body)
{
    kshim::SchedPrecount();
    try {
        thread_ = std::thread([body = std::move(body)] {
            kshim::SchedAdopt();
            body();
            kshim::SchedLeave();
        });
    } catch (...) {
        kshim::SchedUncount();
        throw;
    }
}

SimThread::~SimThread() { Join(); }

SimThread& SimThread::operator=(SimThread&& other) noexcept
{
    Join();
    thread_ = std::move(other.thread_);
    return *this;
}

void SimThread::Join()
{
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StartDetachedThread(std::function<void()> body)
{
    kshim::SchedPrecount();
    try {
        std::thread([body = std::move(body)] {
            kshim::SchedAdopt();
            body();
            kshim::SchedLeave();
        }).detach();
    } catch (...) {
        kshim::SchedUncount();
        throw;
    }
}

namespace {

// An idle wait: the caller's record asks the thread that brings the simulation to rest to wake it when
// nothing runs (and, with `wantChange`, only when something ran since `*epoch`).
bool IdleWait(uint64_t* epoch, bool wantChange, int64_t deadline, std::chrono::steady_clock::time_point realLimit,
              bool* stuck)
{
    static std::mutex mutex;  // the idle waits' own: nothing else waits under it
    static WaitCond* cond = new WaitCond();
    std::unique_lock<std::mutex> lock(mutex);
    *stuck = false;
    Waiter w;
    w.cond = cond;
    w.mutex = &mutex;
    w.deadline = deadline;
    w.realLimit = realLimit;
    w.idleWaiter = true;
    w.idleEpoch = wantChange ? *epoch : waitdetail::kIdleAny;
    waitdetail::Block(&w);
    waitdetail::Sleep(&w, lock);
    bool woken;
    {
        Sched& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        // Only the finding that nothing runs ends the wait as settled: a time change
        // (a sweep of every timed wait, a deadline reached) wakes the record too, while the threads
        // of the simulation may still be running.
        woken = w.woken && (w.idleEpoch == waitdetail::kIdleReached || w.idleEpoch == waitdetail::kIdleStuck);
        *stuck = w.idleEpoch == waitdetail::kIdleStuck;
        *epoch = s.epoch;
    }
    waitdetail::Unblock(&w, lock);
    return woken;
}

}  // namespace

bool WaitIdle(unsigned realLimitMs)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realLimitMs);
    uint64_t epoch = 0;
    for (;;) {
        bool stuck = false;
        if (IdleWait(&epoch, false, INT64_MAX, limit, &stuck)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
    }
}

uint64_t ProgressEpoch()
{
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.epoch;
}

Progress WaitProgress(uint64_t* epoch, int64_t deadline, std::chrono::steady_clock::time_point realLimit)
{
    for (;;) {
        if (deadline != INT64_MAX && kshim::ClockNow() >= deadline) {
            return Progress::TimeUp;
        }
        if (std::chrono::steady_clock::now() >= realLimit) {
            return Progress::HostLimit;
        }
        bool stuck = false;
        uint64_t seen = *epoch;
        bool woken = IdleWait(epoch, true, deadline, realLimit, &stuck);
        if (stuck) {
            return Progress::Nothing;
        }
        if (woken && *epoch != seen) {
            return Progress::Settled;
        }
    }
}

bool WaitBlockedAt(const char* point, unsigned count, unsigned realLimitMs)
{
    waitdetail::Points& p = waitdetail::ThePoints();
    std::unique_lock<std::mutex> lock(p.lock);
    return WaitUntil(lock, p.changed, INT64_MAX, [&] { return p.Blocked(point) >= count; },
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(realLimitMs));
}

unsigned BlockedAt(const char* point)
{
    waitdetail::Points& p = waitdetail::ThePoints();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.Blocked(point);
}

unsigned SimThreadsRunning()
{
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.running;
}

}  // namespace kshim::host
