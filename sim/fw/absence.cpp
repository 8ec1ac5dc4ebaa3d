/*
 * Computes when a group owner is off its channel and when a frame can go out around that.
 * AbsenceWindows holds the arithmetic on a repeating window; AbsencesInBeacon fills one from a
 * received beacon, while OwnAbsence::Windows derives the chip's own from a schedule plus an
 * anchor, or takes the shared one. OwnAbsence guards its state with a mutex and answers its time
 * queries from the copy Windows returns. Set has to come before Anchor, since an anchor without a
 * schedule is dropped.
 */
#include "fw/absence.h"

#include <algorithm>

namespace sim::fw {
namespace {

constexpr uint8_t kP2pOuiType[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr uint8_t kAttrNoa = 12;
constexpr size_t kNoaWithDescriptor = 15;  // index, CTWindow/OppPS, count, duration, interval, start
constexpr uint8_t kCountEndless = 255;
constexpr int64_t kAbsenceUnitsPerUs = 10;
constexpr size_t kBeaconFixed = 36;  // header, time stamp, interval, capability
constexpr int64_t kBeaconRoomUnits = 10240;  // one TU after a beacon time before an absence may start

bool IsP2p(const sim::air::Element& e)
{
    return e.id == sim::air::kEidVendor && e.length >= 4 && std::equal(kP2pOuiType, kP2pOuiType + 4, e.body);
}

}  // namespace

bool AbsenceWindows::AbsentAt(int64_t t) const
{
    if (interval <= 0 || t < start) {
        return false;
    }
    // k numbers the interval that holds t. With start 1000, interval 500, duration 100 and count
    // 2, t = 1550 gives k = 1 and a remainder of 50, so it is absent; t = 2050 gives k = 2, past
    // the last window.
    const int64_t k = (t - start) / interval;
    if (count != kCountEndless && k >= count) {
        return false;
    }
    return (t - start) % interval < duration;
}

int64_t AbsenceWindows::EndOf(int64_t t) const
{
    if (!AbsentAt(t)) {
        return t;
    }
    // The integer division rounds down to the window's start: with start 1000, interval 500 and
    // duration 100, 1550 gives 1000 + 500 + 100 = 1600. The end itself counts as present.
    return start + (t - start) / interval * interval + duration;
}

int64_t AbsenceWindows::FirstFit(int64_t t, int64_t units) const
{
    t = EndOf(t);
    if (interval <= 0 || duration <= 0) {
        return t;
    }
    // Outside an absence now: the next one starts at the first window start after `t`.
    const int64_t k = t < start ? 0 : (t - start) / interval + 1;
    if (count != kCountEndless && k >= count) {
        return t;
    }
    const int64_t next = start + k * interval;
    // A frame that ends exactly when the window opens still fits. With a window from 1500 to 1600
    // and t = 1450, 50 units stay at 1450 and 60 units move to 1600.
    return next < t + units ? next + duration : t;
}

std::optional<AbsenceWindows> AbsencesInBeacon(const sim::air::Bytes& beacon, int64_t heardAt)
{
    // Also covers the time stamp read below, which lies inside these fixed 36 bytes.
    if (beacon.size() <= kBeaconFixed) {
        return std::nullopt;
    }
    const uint32_t tsfLow = sim::air::Le32(beacon.data() + sim::air::kMgmtHeaderLength);
    sim::air::ElementReader elements(beacon.data() + kBeaconFixed, beacon.size() - kBeaconFixed);
    sim::air::Element e;
    while (elements.Next(&e)) {
        if (!IsP2p(e)) {
            continue;
        }
        // The attributes of this element that fit whole.
        size_t at = 4;
        while (at + 3 <= e.length) {
            const uint8_t id = e.body[at];
            const size_t length = sim::air::Le16(e.body + at + 1);
            if (at + 3 + length > e.length) {
                break;
            }
            const uint8_t* a = e.body + at + 3;
            if (id == kAttrNoa && length >= kNoaWithDescriptor) {
                AbsenceWindows w;
                w.count = a[2];
                w.duration = static_cast<int64_t>(sim::air::Le32(a + 3)) * kAbsenceUnitsPerUs;
                w.interval = static_cast<int64_t>(sim::air::Le32(a + 7)) * kAbsenceUnitsPerUs;
                // The start time is on the group owner's TSF; the beacon's time stamp ties it to now.
                const int32_t fromBeacon = static_cast<int32_t>(sim::air::Le32(a + 11) - tsfLow);
                // The 32-bit subtraction wraps and is then read as signed, so a TSF rollover
                // between the two still gives the short distance: start 0x10 against time stamp
                // 0xFFFFFFF0 gives 32 us, or 320 units. A start already past comes out negative.
                w.start = heardAt + static_cast<int64_t>(fromBeacon) * kAbsenceUnitsPerUs;
                // A returned window thus has a positive interval and a gap between absences.
                if (w.duration <= 0 || w.duration >= w.interval) {
                    return std::nullopt;
                }
                return w;
            }
            at += 3 + length;
        }
    }
    return std::nullopt;
}

bool HasP2pElement(const sim::air::Bytes& elements)
{
    sim::air::ElementReader reader(elements.data(), elements.size());
    sim::air::Element e;
    while (reader.Next(&e)) {
        if (IsP2p(e)) {
            return true;
        }
    }
    return false;
}

void OwnAbsence::Set(std::optional<AbsenceSchedule> schedule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    schedule_ = schedule;
}

void OwnAbsence::Anchor(int64_t firstBeacon, int64_t beaconPeriod)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (schedule_ && !anchor_) {
        anchor_ = firstBeacon;
        beaconPeriod_ = beaconPeriod;
    }
}

void OwnAbsence::Release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // beaconPeriod_ may stay, as Windows uses it only with an anchor set and Anchor writes both
    // together.
    anchor_.reset();
}

void OwnAbsence::SetShared(std::optional<AbsenceWindows> windows)
{
    std::lock_guard<std::mutex> lock(mutex_);
    shared_ = windows;
}

std::optional<AbsenceWindows> OwnAbsence::Windows() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (shared_) {
        return shared_;
    }
    if (!schedule_ || !anchor_) {
        return std::nullopt;
    }
    AbsenceWindows w;
    w.duration = static_cast<int64_t>(schedule_->durationUs) * kAbsenceUnitsPerUs;
    w.interval = static_cast<int64_t>(schedule_->intervalUs) * kAbsenceUnitsPerUs;
    w.count = kCountEndless;
    int64_t offset = static_cast<int64_t>(schedule_->offsetUs) * kAbsenceUnitsPerUs;
    if (beaconPeriod_ > 0) {
        // Clear of the beacon times: within its beacon period, an absence starts after the room for
        // the beacon and ends at the next beacon time at the latest.
        if (w.interval % beaconPeriod_ != 0 || w.duration > beaconPeriod_ - kBeaconRoomUnits) {
            return std::nullopt;
        }
        const int64_t periods = offset / beaconPeriod_;
        int64_t phase = offset % beaconPeriod_;
        // With a period of 1024000 and a duration of 300000, phase 0 becomes 10240 and phase
        // 1000000 becomes 724000, which ends right at the next beacon time. The check above keeps
        // the upper bound from falling below the beacon room.
        phase = std::min(std::max(phase, kBeaconRoomUnits), beaconPeriod_ - w.duration);
        offset = periods * beaconPeriod_ + phase;
    }
    w.start = *anchor_ + offset;
    return w;
}

bool OwnAbsence::AbsentAt(int64_t t) const
{
    const std::optional<AbsenceWindows> w = Windows();
    return w && w->AbsentAt(t);
}

int64_t OwnAbsence::EndOf(int64_t t) const
{
    const std::optional<AbsenceWindows> w = Windows();
    return w ? w->EndOf(t) : t;
}

int64_t OwnAbsence::FirstFit(int64_t t, int64_t units) const
{
    const std::optional<AbsenceWindows> w = Windows();
    return w ? w->FirstFit(t, units) : t;
}

sim::air::Bytes OwnAbsence::NoaElement() const
{
    const std::optional<AbsenceWindows> w = Windows();
    if (!w) {
        return {};
    }
    sim::air::Bytes body(kP2pOuiType, kP2pOuiType + 4);
    body.push_back(kAttrNoa);
    // The length must match the 15 bytes pushed below: three single bytes and three 32-bit fields.
    sim::air::PutLe16(body, static_cast<uint16_t>(kNoaWithDescriptor));
    body.push_back(1);  // index
    body.push_back(0);  // CTWindow/OppPS
    body.push_back(w->count);
    sim::air::PutLe32(body, static_cast<uint32_t>(w->duration / kAbsenceUnitsPerUs));
    sim::air::PutLe32(body, static_cast<uint32_t>(w->interval / kAbsenceUnitsPerUs));
    sim::air::PutLe32(body, static_cast<uint32_t>(w->start / kAbsenceUnitsPerUs));  // the TSF's low 32 bits
    sim::air::Bytes e;
    sim::air::PutElement(e, sim::air::kEidVendor, body);
    return e;
}

}  // namespace sim::fw
