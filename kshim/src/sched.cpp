// The simulation's threads and their waits (kshim/host/wait.h): which threads run, which wait and until
// when, and the clock's own thread that acts when none runs.
//
// `running` counts the threads that take part and are not blocked. A wait registers its record (Block)
// and takes one off the count; whoever makes a blocked thread runnable counts it back at once, under
// the same lock (a notify, the clock's sweep), so that the count never reads zero while a thread is
// about to run. A thread that wakes by itself (a real-time limit, a spurious wake-up) counts itself
// back. When the count reaches zero, the clock thread wakes the idle waits that asked for that point,
// and on the automatic clock moves time on to the earliest deadline and wakes the waits it reached:
// there, time moves at no other point, so a wait never outruns one with an earlier deadline.
//
// A waiter sleeps on a word of its own record (a futex), which a waker sets under the scheduler's
// lock as it marks the record woken: a wake-up that comes between the waiter's check and its sleep
// finds the word set, so the waker needs neither the waiter's mutex nor the waiter's record after it
// lets go of the scheduler's lock (the system call that wakes the sleeper follows then; a wake of a
// record that has gone meanwhile is a spurious wake-up of whatever sleeps there, which looks at its
// own word and sleeps on). One hand-off costs the sleeper's wait and the waker's wake, and the woken
// thread takes its mutex back as an ordinary lock (a condition variable's waiter takes it back as a
// contended one, which costs every unlock after a wait a system call).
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

// An idle wait's `idleEpoch` once the clock thread has woken it: nothing ran (kIdleReached), or nothing
// ran and nothing can happen by itself (kIdleStuck). Before, it holds the epoch the wait wants changed,
// or kIdleAny (any point where nothing runs will do).
constexpr uint64_t kIdleStuck = ~0ull;
constexpr uint64_t kIdleAny = ~0ull - 1;
constexpr uint64_t kIdleReached = ~0ull - 2;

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
    std::condition_variable clockWake;  // the clock thread: the count reached zero, or time moved
    List blocked;                       // every registered wait
    unsigned running = 0;
    unsigned blockedCount = 0;
    uint64_t epoch = 0;     // counts the times a thread (not an idle wait) became runnable
    bool dirty = false;     // the count reached zero (or an idle wait came) since the clock thread looked
    bool sweepDue = false;  // time moved: wake the waits whose deadline passed
    bool sweepAll = false;  // the clock changed: every timed wait computes its sleep again
    bool started = false;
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

// Sleeps while the word is 0, at most until `limit` (CLOCK_MONOTONIC, the steady clock's own).
void FutexWait(uint32_t* word, const timespec* limit)
{
    syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, 0u, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

// Wake-ups collected under the scheduler's lock, delivered after it: the words of the records woken.
// Beyond its room a record is woken at once, under the lock.
class Wakes {
public:
    void Add(Waiter* w)
    {
        w->signal.store(1, std::memory_order_release);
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
    bool Empty() const { return count_ == 0; }

private:
    static constexpr unsigned kRoom = 16;
    uint32_t* words_[kRoom];
    unsigned count_ = 0;
};

void NoteRunningLocked(Sched& s, const Waiter* w)
{
    ++s.running;
    if (!w->idleWaiter) {
        ++s.epoch;
    }
}

void NoteBlockedLocked(Sched& s)
{
    --s.running;
    if (s.running == 0) {
        s.dirty = true;
        s.clockWake.notify_one();
    }
}

// Marks a blocked record runnable (counted back) and its word set; the sleeper is woken by `wakes`.
void WakeLocked(Sched& s, Waiter* w, Wakes& wakes)
{
    if (w->woken) {
        return;
    }
    w->woken = true;
    if (w->counted) {
        NoteRunningLocked(s, w);
    }
    wakes.Add(w);
}

void ClockThreadMain();

void StartClockThreadLocked(Sched& s)
{
    if (!s.started) {
        s.started = true;
        std::thread(ClockThreadMain).detach();
    }
}

// Wakes the sleepers of the records marked under the lock.
void Deliver(std::unique_lock<std::mutex>& lock, Wakes& woken)
{
    if (woken.Empty()) {
        return;
    }
    lock.unlock();
    woken.Deliver();
    lock.lock();
}

void Collect(Sched& s, Wakes& woken, Waiter* w) { WakeLocked(s, w, woken); }

void ClockThreadMain()
{
    Sched& s = S();
    Wakes woken;
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        s.clockWake.wait(lock, [&] { return s.sweepDue || s.sweepAll || (s.running == 0 && s.dirty); });
        if (s.sweepAll || s.sweepDue) {
            bool all = s.sweepAll;
            s.sweepAll = s.sweepDue = false;
            int64_t now = kshim::ClockNow();
            for (Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
                bool timed = w->deadline != INT64_MAX || w->realLimit != kNoRealLimit;
                if ((all && timed) || (w->deadline != INT64_MAX && w->deadline <= now)) {
                    Collect(s, woken, w);
                }
            }
            s.dirty = true;
            Deliver(lock, woken);
            continue;
        }
        // Nothing runs. First the idle waits that want this point.
        for (Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
            if (w->idleWaiter && !w->woken && w->idleEpoch != s.epoch) {
                w->idleEpoch = kIdleReached;
                Collect(s, woken, w);
            }
        }
        if (!woken.Empty()) {
            Deliver(lock, woken);
            continue;
        }
        // Then, on the automatic clock, time moves on to the earliest deadline.
        int64_t earliest = INT64_MAX;
        for (Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
            if (!w->woken && w->deadline < earliest) {
                earliest = w->deadline;
            }
        }
        kshim::ClockMode mode = kshim::ClockCurrentMode();
        if (mode == kshim::ClockMode::Auto && earliest != INT64_MAX) {
            kshim::ClockJumpTo(earliest);
            int64_t now = kshim::ClockNow();
            for (Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
                if (w->deadline <= now) {
                    Collect(s, woken, w);
                }
            }
            Deliver(lock, woken);
            continue;
        }
        // Nothing will happen by itself (the manual clock stands, or the automatic clock has no deadline
        // left): an idle wait that wants progress learns so. In real time a thread the stand-in does not
        // see may still act, and time runs towards the deadlines.
        bool stuck = mode == kshim::ClockMode::Manual || (mode == kshim::ClockMode::Auto && earliest == INT64_MAX);
        if (stuck) {
            for (Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
                if (w->idleWaiter) {
                    w->idleEpoch = kIdleStuck;  // tells WaitProgress that nothing can happen
                    Collect(s, woken, w);
                }
            }
        }
        s.dirty = false;
        Deliver(lock, woken);
    }
}

}  // namespace

void Block(Waiter* w)
{
    kshim::SchedParticipate();
    {
        Sched& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        StartClockThreadLocked(s);
        w->counted = t_counted;
        Link(&s.blocked.head, w);
        ++s.blockedCount;
        w->cond->LinkLocked(w);
        if (w->deadline != INT64_MAX && w->deadline <= kshim::ClockNow()) {
            // The clock passed the deadline after the waiter looked and before it registered: a move of
            // the clock wakes only the waits it finds registered, so the clock thread sweeps now.
            s.sweepDue = true;
            s.clockWake.notify_one();
        }
        if (w->counted) {
            NoteBlockedLocked(s);
        }
        if (w->idleWaiter && s.running == 0) {
            s.dirty = true;
            s.clockWake.notify_one();
        }
    }
    if (w->point != nullptr) {
        NotePoint(w->point, +1);
    }
}

void Sleep(Waiter* w, std::unique_lock<std::mutex>& lock)
{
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
    while (w->signal.load(std::memory_order_acquire) == 0) {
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
    if (w->point != nullptr) {
        NotePoint(w->point, -1);
    }
    Sched& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    Unlink(w);
    --s.blockedCount;
    w->cond->UnlinkLocked(w);
    if (w->counted && !w->woken) {
        NoteRunningLocked(s, w);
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

void SchedUncount()
{
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    kshim::host::waitdetail::NoteBlockedLocked(s);
}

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
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    kshim::host::waitdetail::NoteBlockedLocked(s);
}

void SchedNotePoint(const char* point, int delta) { kshim::host::waitdetail::NotePoint(point, delta); }

void SchedTimeMoved(bool all)
{
    Sched& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.blockedCount == 0) {
        return;
    }
    if (!all) {
        // A step that reaches no wait's deadline has nothing to wake: the clock thread is left asleep. A
        // processor stall moves the clock by microseconds at a time, and a driver that stalls for seconds
        // would otherwise wake that thread a hundred thousand times for nothing. A wait that registers
        // after this look checks its deadline against the clock itself (Block).
        int64_t now = kshim::ClockNow();
        bool due = false;
        for (kshim::host::waitdetail::Waiter* w = s.blocked.head.next; w != &s.blocked.head; w = w->next) {
            if (!w->woken && w->deadline <= now) {
                due = true;
                break;
            }
        }
        if (!due) {
            return;
        }
    }
    (all ? s.sweepAll : s.sweepDue) = true;
    kshim::host::waitdetail::StartClockThreadLocked(s);
    s.clockWake.notify_one();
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
        for (Waiter* w = head_.condNext; w != &head_; w = w->condNext) {
            waitdetail::WakeLocked(s, w, wakes);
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

// An idle wait: the caller's record asks the clock thread to wake it when nothing runs (and, with
// `wantChange`, only when something ran since `*epoch`).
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
        // Only the clock thread's finding that nothing runs ends the wait as settled: a time change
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
