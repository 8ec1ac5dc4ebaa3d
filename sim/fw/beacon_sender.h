// The firmware's beacons for the host's own BSSs (docs/hardware.md, "Beacons of the host's BSS"): for
// each active BSS with a beacon template the chip sends, every beacon period from one millisecond
// after the template first came, a beacon on the BSS's channel: the management header (broadcast,
// the BSSID as transmitter and BSSID), the time stamp (air time in microseconds), the beacon period,
// the template's capability and the template's elements as they stand. A group owner's BSS (its
// template carries a P2P element) counts the chip's own absences (fw/absence) from its first beacon
// and announces them in each beacon; a beacon due inside an absence is not sent, and the host hears of
// each absence as it starts and ends (the BSS's absence and presence reports).
//
// A channel switch the host announces in a template (Extended Channel Switch Announcement, else Channel
// Switch Announcement, naming another channel than the BSS's) is counted down by the chip: from the
// template's count, each beacon sent takes one off (a beacon time the chip spends away on an absence
// takes nothing) and each beacon carries the count as it stands;
// at the beacon time after the one that carried count 1 (at once for 0) the BSS beacons on the new
// channel, without the announcement, and the host is told (the switch-done report). A template that
// brings the same announcement again does not start the count anew; one without it ends the count.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "air/ieee80211.h"
#include "air/timeline.h"
#include "fw/absence.h"

namespace sim::fw {

struct BeaconSource {
    uint8_t bssIndex = 0;
    sim::air::Mac bssid{};
    sim::air::Channel channel;
    uint16_t periodTu = 0;
    uint16_t capability = 0;
    sim::air::Bytes elements;
};

// The switch a beacon's elements announce: the Extended Channel Switch Announcement {mode, operating
// class, channel, count}, else the Channel Switch Announcement {mode, channel, count}. None without one.
struct SwitchAnnouncement {
    uint8_t channel = 0;
    uint8_t count = 0;
};
std::optional<SwitchAnnouncement> SwitchAnnouncementIn(const sim::air::Bytes& elements);

struct SentBeacon {
    uint8_t bssIndex = 0;
    int64_t time = 0;
    sim::air::Channel channel;
    sim::air::Bytes frame;
};

constexpr int64_t kUnitsPerTu = 10240;           // 1024 us in clock units of 0.1 us
constexpr int64_t kFirstBeaconUnits = 10000;     // 1 ms after the template first came
constexpr size_t kSentBeaconsKept = 512;         // the record keeps the latest beacons

class BeaconSender {
public:
    // Puts a frame on the air on a channel at a time (the chip's radio).
    using Send = std::function<void(sim::air::Channel, int64_t, const sim::air::Bytes&)>;
    // Told (outside the sender's lock) when a BSS moved to the channel its announcement named.
    using Switched = std::function<void(uint8_t bssIndex, sim::air::Channel from, sim::air::Channel to)>;
    // Told (outside the sender's lock) when the chip's own absence starts (true) or ends (false) for a
    // group owner's BSS.
    using AbsenceReport = std::function<void(uint8_t bssIndex, bool absent)>;
    // `absence` (the chip's own absences) must outlive it.
    BeaconSender(Send send, OwnAbsence& absence);
    void SetSwitched(Switched switched);
    void SetAbsenceReport(AbsenceReport report);
    ~BeaconSender();
    BeaconSender(const BeaconSender&) = delete;
    BeaconSender& operator=(const BeaconSender&) = delete;

    // The BSSs to beacon for from now on. A BSS kept on the same BSSID, channel and period keeps its
    // beacon times; its capability and elements are taken for the next beacon. Only queues work.
    void Set(const std::vector<BeaconSource>& sources);
    // The firmware went back to its boot ROM: no beacons.
    void Reset();

    std::vector<SentBeacon> Sent() const;
    void ClearSent();

private:
    struct Countdown {
        sim::air::Channel to;
        uint8_t count = 0;  // the count the next beacon carries
    };
    struct Entry {
        BeaconSource source;
        uint64_t generation = 0;
        uint16_t sequence = 0;
        std::optional<Countdown> countdown;
        bool switched = false;  // the switch is done: the template's announcement is left out
    };
    void Fire(uint8_t bssIndex, uint64_t generation, int64_t due);
    // The entry's countdown after its (new) template (lock held).
    static void UpdateCountdown(Entry& e);
    // The reports of the chip's own absences that start or end in [from, to) (lock held).
    void ReportAbsencesLocked(uint8_t bssIndex, uint64_t generation, int64_t from, int64_t to);

    Send send_;
    Switched switched_;
    AbsenceReport absenceReport_;
    OwnAbsence& absence_;
    mutable std::mutex mutex_;
    std::map<uint8_t, Entry> entries_;
    uint64_t nextGeneration_ = 1;
    std::vector<SentBeacon> sent_;
    sim::air::Timeline timeline_;  // late: its thread ends before the members it uses go
    // The absence reports, on a timeline of their own: a report waits for the chip's lock, the beacons
    // never do. Last: its thread ends first.
    sim::air::Timeline reports_;
};

}  // namespace sim::fw
