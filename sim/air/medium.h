// The radio medium: channels of the 2.4, 5 and 6 GHz bands carrying 802.11 frames between parties
// (our simulated devices, access points, later stations and Wi-Fi Direct devices).
//
// Time is the stand-in's clock (100 ns units). The medium itself keeps no clock and runs nothing on
// its own: a transmission reaches, at once and stamped with the time of its last bit, every other
// party on that channel then; frames a party sends on its own schedule (beacons) are computed for the
// window a receiver listens in (Listen), so nothing happens while nobody listens. A party answers
// through the medium from inside Receive (Transmit with a later time stamp); the receiver decides
// when to act on a frame (a device hands it to its host at the frame's time).
//
// Air time: a transmission occupies its channel for the duration of its PPDU (air/air_time.h) at the
// rate it is sent at: an individually addressed data frame between two parties whose link is
// registered (SetLinkRate: an access point registers each station it associates) at the link's
// rate, every other frame at the band's basic rate. A frame given at a time the channel is taken
// waits for the first idle stretch long enough for it after that time and after the sender's own
// frames before it (the channel's bookings are kept, so a frame booked ahead leaves the air before it
// idle for others); no collisions. A frame
// sent at its fixed time (TransmitFixed: a beacon at its TBTT) takes the air then whatever is booked.
//
// Signal: a peer knows its signal at our devices' antennas (PathSignalDbm), the same in both
// directions; frames between two peers arrive at -60 dBm. Several of our devices may share the air:
// each has a signal at which the others hear it (SetDeviceSignal, -40 dBm when none is set), and a
// frame between two devices arrives at the weaker of their two signals, the same both ways. A frame
// below a receiver's sensitivity (-95 dBm) is not received.
//
// Capture: every frame a device sends or receives can go to a capture (the air as our devices'
// antennas see it), once however many of our devices take part: a frame a device sends is captured
// as sent, at its first bit; a frame of a peer at the first device that receives it, with the signal
// there, at its last bit; a frame a peer sends on its own schedule (a beacon) once, whichever devices
// listen to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "air/air_time.h"
#include "air/ieee80211.h"

namespace sim::air {

// A frame as one receiver got it.
struct Reception {
    Channel channel;
    int64_t time = 0;                 // stand-in clock, 100 ns units: the frame's last bit
    int64_t start = 0;                // its first bit (a beacon's time stamp is its time then)
    int8_t signalDbm = 0;             // at the receiver
    std::array<int8_t, 4> chainDbm{};  // per receive chain
};

// A frame a party sends on its own schedule.
struct Emission {
    int64_t time = 0;
    Bytes frame;
    std::optional<int8_t> signalDbm;  // this frame's own signal at our devices (replayed frames)
};

class Medium;

// Anything with an antenna on the medium.
class Party {
public:
    virtual ~Party() = default;
    // The party's own addresses are its business; the medium only needs to know where it listens.
    // True when the party hears channel `c` at time `t`.
    virtual bool Hears(Channel c, int64_t t) const = 0;
    // True when `address` is one of the party's own: the addressee of an individually addressed frame
    // acknowledges it when it heard it, and a sender that asks learns that it did not (Transmit's
    // `unheard`). A party that names none of its addresses is never missed.
    virtual bool Owns(const Mac& address) const { return false; }
    // The one entry point of every frame that reaches the party (it filters by address itself).
    virtual void Receive(const Bytes& frame, const Reception& rx) = 0;
    // Frames the party sends on its own schedule on channel `c` in [from, to) (beacons).
    virtual void Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out) {}
    // A peer's signal at our devices' antennas; devices answer nullopt.
    virtual std::optional<int8_t> PathSignalDbm(int64_t t) const { return std::nullopt; }
    // Per-chain offsets added to the signal of frames this party sends to a device.
    virtual std::array<int8_t, 4> ChainOffsets() const { return {}; }
    // A device (our chip's radio): its frames and receptions go to the capture.
    virtual bool IsDevice() const { return false; }
    // The medium goes away while the party is still on it.
    virtual void MediumGone() {}
};

// Where captured frames go (air/pcap.h writes them to a file).
class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    // `signalDbm` is set for frames a device received.
    virtual void Captured(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signalDbm) = 0;
};

constexpr int8_t kSensitivityDbm = -95;
constexpr int8_t kDeviceToDeviceDbm = -40;
constexpr int8_t kPeerToPeerDbm = -60;

class Medium {
public:
    Medium() = default;
    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    void Join(Party* party);
    void Leave(Party* party);

    // `from` sends `frame` on channel `c` from the first time at or after `time` the channel is idle
    // for the frame's air time (at `rate`; none: the rate the medium gives the frame, see above):
    // every other party that hears c at the frame's end receives it then. Returns that end.
    // `unheard`, when given, is set when the frame is individually addressed to a party on the medium
    // (one that owns its address 1) that did not hear it: no acknowledgement came (cleared otherwise).
    int64_t Transmit(Party* from, Channel c, int64_t time, const Bytes& frame, std::optional<TxRate> rate = std::nullopt,
                     bool* unheard = nullptr);
    // The same at exactly `time` (a beacon at its TBTT), whatever the channel holds then.
    int64_t TransmitFixed(Party* from, Channel c, int64_t time, const Bytes& frame, std::optional<TxRate> rate = std::nullopt);
    // The same only when the frame starts at exactly `time`: the channel idle for its air time then,
    // behind the sender's own frames. A sender that chose that start by rules of its own (EarliestStart,
    // then its absences and shares) may find the air taken since by another party, whose frames are
    // booked from threads of their own; the frame then goes nowhere, nothing is booked, and the sender
    // chooses again. Returns the frame's end; none when it did not go. `unheard` as for Transmit.
    std::optional<int64_t> TransmitAt(Party* from, Channel c, int64_t time, const Bytes& frame, bool* unheard = nullptr);
    // As Transmit, but not behind the sender's own frames: a frame the sender's radio sends at its
    // moment (a power-management null frame as the radio's share of a channel ends or starts) goes in
    // the first idle stretch from `time`, ahead of the frames the sender has placed in a later share.
    int64_t TransmitAhead(Party* from, Channel c, int64_t time, const Bytes& frame);
    // The time a frame of `units` that `from` gave at `time` would start at on `c` (nothing booked).
    int64_t EarliestStart(const Party* from, Channel c, int64_t time, int64_t units) const;
    // The rate of individually addressed data frames between `a` and `b` (both ways); none forgets it.
    void SetLinkRate(const Mac& a, const Mac& b, std::optional<TxRate> rate);
    std::optional<TxRate> LinkRate(const Mac& a, const Mac& b) const;
    // The rate `frame` goes at on channel `c` when no rate is given: its link's, else the basic rate.
    TxRate RateOf(Channel c, const Bytes& frame) const;
    // Air time booked on a channel within [from, to) (100 ns units).
    int64_t BusyUnits(Channel c, int64_t from, int64_t to) const;
    // `receiver` listens on `c` over [from, to): the scheduled frames of the other parties on c in
    // that window reach it, in time order.
    void Listen(Party* receiver, Channel c, int64_t from, int64_t to);

    // How strongly the other devices hear this device, and it hears them (dBm).
    void SetDeviceSignal(const Party* device, int8_t dbm);

    void SetCapture(std::shared_ptr<CaptureSink> sink);
    // The capture frames go to now (none: nullptr); a sink of its own can pass them on to it.
    std::shared_ptr<CaptureSink> CaptureInUse() const;
    uint64_t Transmissions() const;

private:
    std::vector<Party*> Parties() const;
    Reception ReceptionOf(const Party* from, const Party* to, Channel c, int64_t time) const;
    void Capture(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signal) const;
    int8_t DeviceSignal(const Party* device) const;
    // True the first time a scheduled frame of `sender` at `time` is offered to the capture.
    bool FirstScheduledCapture(const Party* sender, int64_t time);
    enum class Start { kFirstIdle, kFixed, kExactlyIdle, kFirstIdleAhead };
    std::optional<int64_t> Send(Party* from, Channel c, int64_t time, const Bytes& frame, std::optional<TxRate> rate,
                                Start how, bool* unheard = nullptr);
    // Books `units` of air on `c` at the first idle stretch from `time` (or at `time` when fixed);
    // returns the start (mutex_ held).
    int64_t BookLocked(const Party* from, Channel c, int64_t time, int64_t units, Start how);
    // `behindOwn`: not before the end of the sender's own last frame on `c`.
    int64_t StartLocked(const Party* from, Channel c, int64_t time, int64_t units, bool behindOwn = true) const;

    mutable std::mutex mutex_;  // the party list and the capture; never held across a call to a party
    std::vector<Party*> parties_;
    std::shared_ptr<CaptureSink> capture_;
    uint64_t transmissions_ = 0;
    std::vector<std::pair<const Party*, int8_t>> deviceSignals_;
    // Scheduled frames captured lately (sender, time), to capture each once when several devices
    // listen to them; entries a minute older than the newest go.
    std::set<std::pair<int64_t, const Party*>> scheduledCaptured_;
    // Per channel, the air booked: disjoint stretches in time order. Bookings that ended a second
    // before the latest booking's time go. Kept in a vector, not a tree: a booking then allocates
    // nothing once the vector has grown to the channel's second of traffic.
    struct Booking {
        int64_t start;
        int64_t end;
    };
    std::map<Channel, std::vector<Booking>> booked_;
    // Per sender and channel, the end of its latest frame: a party's frames leave in the order it
    // gives them (a short frame never overtakes a longer one in a stretch the other did not fit).
    std::map<std::pair<const Party*, Channel>, int64_t> senderEnd_;
    std::map<std::pair<Mac, Mac>, TxRate> links_;  // (lower address, higher address)
};

}  // namespace sim::air
