// The firmware's beacons for the host's own BSSs (docs/hardware.md, "Beacons of the host's BSS"): for
// each active BSS with a beacon template the chip sends, every beacon period from one millisecond
// after the template first came, a beacon on the BSS's channel: the management header (broadcast,
// the BSSID as transmitter and BSSID), the time stamp (air time in microseconds), the beacon period,
// the template's capability and the template's elements as they stand. A group owner's BSS (its
// template carries a P2P element) counts the chip's own absences (fw/absence) from its first beacon
// and announces them in each beacon; a beacon due inside an absence is not sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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
    // `absence` (the chip's own absences) must outlive it.
    BeaconSender(Send send, OwnAbsence& absence);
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
    struct Entry {
        BeaconSource source;
        uint64_t generation = 0;
        uint16_t sequence = 0;
    };
    void Fire(uint8_t bssIndex, uint64_t generation, int64_t due);

    Send send_;
    OwnAbsence& absence_;
    mutable std::mutex mutex_;
    std::map<uint8_t, Entry> entries_;
    uint64_t nextGeneration_ = 1;
    std::vector<SentBeacon> sent_;
    sim::air::Timeline timeline_;  // last: its thread ends before the members it uses go
};

}  // namespace sim::fw
