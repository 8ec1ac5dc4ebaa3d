// Notice of absence in the RAM code (docs/hardware.md, "Absences of a group owner").
//
// The chip's own absences as a group owner: a chip given an absence schedule (the world file's
// `[device.absence]`: duration, interval, and the offset of the first absence after the group
// owner's first beacon) leaves its channel for `duration` once every `interval`, counted from the
// first beacon of the first BSS whose beacon template carries a P2P element (a group owner). Every
// beacon of such a BSS carries the schedule in a second P2P element, as a conformant group owner
// announces it: Notice of Absence attribute (id 12) with index 1, CTWindow/OppPS 0, count 255
// (without end), duration, interval (microseconds) and the start time as the low 32 bits of the
// time stamp (TSF, microseconds) at the first absence. While absent the radio neither hears nor
// sends: frames the host gives it wait until the absence ends; a beacon due then is not sent.
//
// While the chip shares its time between two channels of one band (fw/scan_engine: a station's
// channel and its own group owner's), the group owner is away for the station's share and announces
// that instead (SetShared); the world file's schedule waits until the sharing ends.
//
// The absences of a group owner the chip follows: the Notice of Absence attribute of the last beacon
// of a BSS the radio heard, at home or scanning (fw/scan_engine), gives the windows in which that group owner is
// away; a frame the chip would send to that BSS inside one waits until it ends (the chip's share of a
// client's power save, with the host's software timers off).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "air/ieee80211.h"

namespace sim::fw {

struct AbsenceSchedule {
    uint32_t durationUs = 0;
    uint32_t intervalUs = 0;
    uint32_t offsetUs = 0;  // the first absence starts this long after the first beacon
};

// Absence windows on the stand-in's clock (units of 100 ns): from `start`, `duration` every
// `interval`, `count` times (255: without end).
struct AbsenceWindows {
    int64_t start = 0;
    int64_t duration = 0;
    int64_t interval = 0;
    uint8_t count = 255;

    bool AbsentAt(int64_t t) const;
    int64_t EndOf(int64_t t) const;  // the end of the absence that holds `t` (`t` when none does)
    // The first time at or after `t` from which `units` of air lie outside every absence: a frame
    // that would run into the next absence waits until that one ends.
    int64_t FirstFit(int64_t t, int64_t units) const;
};

// The windows a beacon's Notice of Absence announces: the attribute's first descriptor, its start
// time read against the beacon's time stamp (the beacon heard at `heardAt`). None without a
// descriptor, or with a duration not below the interval.
std::optional<AbsenceWindows> AbsencesInBeacon(const sim::air::Bytes& beacon, int64_t heardAt);

// True when these elements hold a P2P element (vendor element 50 6F 9A 09).
bool HasP2pElement(const sim::air::Bytes& elements);

class OwnAbsence {
public:
    void Set(std::optional<AbsenceSchedule> schedule);
    // The group owner's first beacon goes out at `firstBeacon`, and one every `beaconPeriod` (units of
    // 100 ns) after it: the absences count from there. A schedule already counting keeps counting;
    // Release ends it (no group owner beacons any more).
    //
    // A group owner is present at each of its target beacon times, where its clients look for its
    // beacon: an absence that would cover one starts earlier, so that it ends at that beacon time, and
    // none starts at a beacon time. A schedule that cannot be kept clear of them (an interval that is
    // not a whole number of beacon periods, or a duration that leaves no room for the beacon) is
    // refused: the chip keeps and announces no absence of its own.
    void Anchor(int64_t firstBeacon, int64_t beaconPeriod);
    void Release();
    // The group owner's absences while the radio shares its time (none: the schedule of Set again).
    void SetShared(std::optional<AbsenceWindows> windows);
    std::optional<AbsenceWindows> Windows() const;
    bool AbsentAt(int64_t t) const;
    int64_t EndOf(int64_t t) const;
    int64_t FirstFit(int64_t t, int64_t units) const;
    // The P2P element that announces the schedule (empty while none counts).
    sim::air::Bytes NoaElement() const;

private:
    mutable std::mutex mutex_;
    std::optional<AbsenceSchedule> schedule_;
    std::optional<int64_t> anchor_;
    int64_t beaconPeriod_ = 0;
    std::optional<AbsenceWindows> shared_;
};

}  // namespace sim::fw
