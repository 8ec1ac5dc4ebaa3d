// The firmware's writer of the event ring.
#include "fw/event_writer.h"

#include <chrono>

#include "kshim/host/control.h"
#include "kshim/host/wait.h"

namespace sim::fw {

using sim::chip::RxResult;

namespace {

constexpr int64_t kEventWriterUnitsPerMs = 10000;

}  // namespace

EventRingWriter::EventRingWriter(sim::chip::Chip& chip, unsigned hwRing) : chip_(chip), hwRing_(hwRing)
{
    // A slot the host returns, a ring it programs or DMA it enables may let a waiting event out. The
    // handler is armed while an event that is due waits to go in (from the delivery that finds it
    // due until the ring has taken every due event): a write of the host while nothing waits for the
    // ring, or while the events wait only for their time (the transmit-done reports of the frames on
    // the air), costs the firmware thread nothing.
    chip_.FirmwareThread().OnRingWrite(this, [this] {
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting = !pending_.empty();
        }
        if (waiting) {
            Deliver();
        }
    });
}

EventRingWriter::~EventRingWriter() { chip_.FirmwareThread().Cancel(this); }

void EventRingWriter::ScheduleLocked()
{
    if (pending_.empty()) {
        return;
    }
    const int64_t due = pending_.front().due;
    if (due >= scheduledFor_) {
        return;  // a delivery no later is asked for already
    }
    scheduledFor_ = due;
    chip_.FirmwareThread().RunAt(this, due, [this] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            scheduledFor_ = INT64_MAX;
        }
        Deliver();
    });
}

void EventRingWriter::Write(std::vector<std::vector<uint8_t>> events, uint32_t delayMs)
{
    WriteAt(std::move(events), kshim::host::ClockNow() + static_cast<int64_t>(delayMs) * kEventWriterUnitsPerMs);
}

void EventRingWriter::WriteAt(std::vector<std::vector<uint8_t>> events, int64_t due)
{
    // A consumption runs under the chip's lock and writes its answers here: the writer's lock is
    // always taken inside the chip's, so a write from another thread takes the chip's lock first.
    chip_.UnderDeviceLock([&] { WriteUnderDeviceLock(events, due); });
}

void EventRingWriter::WriteUnderDeviceLock(std::vector<std::vector<uint8_t>>& events, int64_t due)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool now = due <= kshim::host::ClockNow();
    for (std::vector<uint8_t>& event : events) {
        // At once when nothing due waits before it and the ring has room, as part of what the chip's
        // lock covers (a consumption's answer lands with it).
        const bool dueBefore = !pending_.empty() && pending_.front().due <= due;
        if (now && !dueBefore && chip_.PushRx(hwRing_, event.data(), event.size()) == RxResult::Ok) {
            ++written_;
            continue;
        }
        // After everything due no later (looked for from the back: most come in order of due time).
        auto it = pending_.end();
        while (it != pending_.begin() && std::prev(it)->due > due) {
            --it;
        }
        pending_.insert(it, Pending{due, std::move(event)});
    }
    // A queued event goes in by a delivery on the firmware thread, asked for at its time.
    ScheduleLocked();
    cv_.NotifyAll();
}

void EventRingWriter::ArmLocked(bool armed)
{
    if (armed_ != armed) {
        armed_ = armed;
        chip_.FirmwareThread().ArmRingWrite(this, armed);
    }
}

void EventRingWriter::Deliver()
{
    std::lock_guard<std::mutex> order(deliverMutex_);
    for (;;) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty()) {
                ArmLocked(false);
                return;
            }
            if (pending_.front().due > kshim::host::ClockNow()) {
                ArmLocked(false);
                ScheduleLocked();
                return;
            }
            // Armed before the ring is tried: a slot the host returns after the try rings it again.
            ArmLocked(true);
            bytes = pending_.front().bytes;
        }
        // The front stays queued until written, so that a consumption meanwhile queues behind it.
        const RxResult result = chip_.PushRx(hwRing_, bytes.data(), bytes.size());
        std::lock_guard<std::mutex> lock(mutex_);
        if (result == RxResult::Full || result == RxResult::Disabled || result == RxResult::NotProgrammed) {
            return;  // tried again when the host next writes the ring engine
        }
        pending_.pop_front();
        if (result == RxResult::Ok) {
            ++written_;
        }
        cv_.NotifyAll();
    }
}

uint64_t EventRingWriter::Written() const
{
    // A delayed answer is counted after the chip wrote it, and the host may serve it in between: a
    // delivery under way is waited for, so that what the host has seen is counted.
    std::lock_guard<std::mutex> order(deliverMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

size_t EventRingWriter::Waiting() const
{
    std::lock_guard<std::mutex> order(deliverMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

bool EventRingWriter::WaitDelivered(unsigned ms) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return kshim::host::WaitUntil(lock, cv_, INT64_MAX, [this] { return pending_.empty(); },
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

}  // namespace sim::fw
