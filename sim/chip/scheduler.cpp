// The chip's firmware thread.
#include "chip/scheduler.h"

#include <pthread.h>

#include "kshim/host/control.h"

namespace sim::chip {

namespace {

// The clock counts 100 ns steps, so RunAfterMs with 5 ms adds 50,000 to the current time.
constexpr int64_t kSchedulerUnitsPerMs = 10000;

}  // namespace

// Tasks still queued are dropped unrun, while one already running finishes first, because Main
// looks at stop_ only between tasks.
Scheduler::~Scheduler()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.NotifyAll();
    thread_.Join();
}

// The caller holds mutex_. A thread started here blocks on that mutex in Main until the caller
// lets go, so it finds the work just queued. Once stop_ is set no thread is started.
void Scheduler::StartLocked()
{
    if (!thread_.Joinable() && !stop_) {
        thread_ = kshim::host::SimThread([this] { Main(); });
    }
}

void Scheduler::RunAt(const void* owner, int64_t due, Task task)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A multimap puts a new entry behind those with an equal key, which keeps tasks of one
        // time in the order given.
        timed_.emplace(due, Timed{owner, std::move(task)});
        StartLocked();
        // The thread wakes by itself at the deadline it waits for, and looks at the tasks again after
        // each one it runs: only a task due before that deadline needs it woken.
        wake = due < waitingUntil_;
    }
    // With the thread waiting until 5000, a task due at 3000 wakes it and one due at 7000 does
    // not. While it runs a task, waitingUntil_ is INT64_MIN and no due time is below that.
    if (wake) {
        changed_.NotifyAll();
    }
}

void Scheduler::RunAfterMs(const void* owner, uint32_t ms, Task task)
{
    RunAt(owner, kshim::host::ClockNow() + static_cast<int64_t>(ms) * kSchedulerUnitsPerMs, std::move(task));
}

size_t Scheduler::Pending() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_.size();
}

void Scheduler::OnRingWrite(const void* owner, Task handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.push_back(Handler{owner, std::move(handler)});
}

void Scheduler::ArmRingWrite(const void* owner, bool armed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Handler& h : handlers_) {
        if (h.owner == owner) {
            h.armed = armed;
        }
    }
}

void Scheduler::RingWritten()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool any = false;
        for (Handler& h : handlers_) {
            // Arming counts at the moment of the write: disarming afterwards does not take back a
            // run already marked due. Further writes before that run only set the same flag again.
            if (h.armed) {
                h.due = true;
                any = true;
            }
        }
        if (!any) {
            return;
        }
        handlersDue_ = true;
        StartLocked();
        if (doorbellsHeld_) {
            return;
        }
    }
    changed_.NotifyAll();
}

void Scheduler::HoldDoorbells(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        doorbellsHeld_ = hold;
        // handlersDue_ stays set through a hold, so it tells whether anything was written that
        // still needs a run.
        if (hold || !handlersDue_) {
            return;
        }
    }
    changed_.NotifyAll();
}

// Blocks until a running task of this owner returns, so the caller must not hold a lock which that
// task takes.
void Scheduler::Cancel(const void* owner)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = timed_.begin(); it != timed_.end();) {
        it = it->second.owner == owner ? timed_.erase(it) : std::next(it);
    }
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        it = it->owner == owner ? handlers_.erase(it) : std::next(it);
    }
    // On the firmware thread the running task is the caller itself, and waiting for it would never
    // end.
    if (std::this_thread::get_id() == thread_id_) {
        return;
    }
    kshim::host::WaitUntil(lock, changed_, INT64_MAX, [&] { return !running_ || runningOwner_ != owner; });
}

void Scheduler::Main()
{
    pthread_setname_np(pthread_self(), "sim firmware");  // named, for profiles (perf report --sort comm)
    std::unique_lock<std::mutex> lock(mutex_);
    thread_id_ = std::this_thread::get_id();
    for (;;) {
        int64_t next = timed_.empty() ? INT64_MAX : timed_.begin()->first;
        // Handlers queued while the doorbells are held wait for the release, also when the thread
        // starts (or wakes for a timed task) meanwhile.
        waitingUntil_ = next;
        kshim::host::WaitUntil(lock, changed_, next, [&] {
            return stop_ || (handlersDue_ && !doorbellsHeld_) ||
                   (!timed_.empty() && timed_.begin()->first < next);
        });
        waitingUntil_ = INT64_MIN;
        if (stop_) {
            return;
        }
        Task task;
        const void* owner = nullptr;
        // Due doorbell handlers go before timed tasks, one per pass. The flag is cleared first and
        // set again when a handler is found, so it ends up false only after a pass that finds
        // none.
        if (handlersDue_ && !doorbellsHeld_) {
            handlersDue_ = false;
            for (Handler& h : handlers_) {
                if (h.due) {
                    h.due = false;
                    handlersDue_ = true;  // more may be due after this one: look again
                    // Copied, since the handler stays registered for later writes and Cancel may
                    // erase its entry while the copy runs unlocked.
                    task = h.task;
                    owner = h.owner;
                    break;
                }
            }
        }
        if (!task && !timed_.empty() && timed_.begin()->first <= kshim::host::ClockNow()) {
            auto first = timed_.begin();
            task = std::move(first->second.task);
            owner = first->second.owner;
            timed_.erase(first);
        }
        // Nothing is ready when the wake came from an earlier task being queued that is not due
        // yet; the next pass waits with its shorter deadline.
        if (!task) {
            continue;
        }
        running_ = true;
        runningOwner_ = owner;
        lock.unlock();
        task();
        lock.lock();
        running_ = false;
        runningOwner_ = nullptr;
        // Wakes a Cancel waiting for this task to end.
        changed_.NotifyAll();
    }
}

}  // namespace sim::chip
