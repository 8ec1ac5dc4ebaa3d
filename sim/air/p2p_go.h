// A simulated Wi-Fi Direct group owner: a peer on the medium that beacons on its operating channel
// with a P2P element, announces its notice of absence (and opportunistic power save) in a second P2P
// element as a conformant group owner does, stays silent during its absences, and can announce an
// extended channel switch (Channel Switch Announcement and Extended Channel Switch Announcement
// elements with a count of beacons) after which it beacons on the new channel.
//
// Beacon: broadcast, BSSID = the group owner's interface address, capability ESS and privacy, SSID
// "DIRECT-xy...", the OFDM rates, DS Parameter Set = the channel, a P2P element (P2P Capability with
// group capability bit 0 "group owner", P2P Device ID), and, with a schedule, a P2P element holding the
// Notice of Absence attribute (id 12: index, CTWindow/OppPS, then count, duration, interval, start time
// little-endian; start time in microseconds of the group owner's clock, 0 at the world's start).
// While a switch is announced, the beacons carry element 37 (mode 1, new channel, count) and
// element 60 (mode 1, operating class, new channel, count); the count falls by one per beacon and the
// group owner is on the new channel from the beacon after the one with count 1.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "air/ieee80211.h"
#include "air/medium.h"

namespace sim::air {

struct P2pGoNoa {
    uint8_t index = 1;
    uint8_t ctWindowOppPs = 0;   // CTWindow (bits 0-6) and OppPS (bit 7)
    bool descriptor = true;      // false: the attribute carries the CTWindow byte alone
    uint8_t count = 255;
    uint32_t durationUs = 30000;
    uint32_t intervalUs = 102400;
    uint32_t startTimeUs = 51200;
};

struct P2pGoSwitch {
    int64_t announceMs = 0;  // the first beacon at or after this carries the announcement
    uint8_t newChannel = 0;
    uint8_t count = 3;       // beacons with the announcement before the switch
};

struct P2pGoConfig {
    Mac address{};                 // interface address (BSSID)
    Mac deviceAddress{};           // P2P device address
    std::string ssid = "DIRECT-go";
    Channel channel{Band::B2G4, 6};
    uint32_t beaconIntervalTu = 100;
    int8_t signalDbm = -45;
    std::optional<P2pGoNoa> noa;
    std::optional<P2pGoSwitch> channelSwitch;
};

// None, or the reason the configuration is not usable.
std::string ValidateP2pGoConfig(const P2pGoConfig& config);

struct P2pGoRecord {
    uint64_t beacons = 0;            // sent
    uint64_t framesForIt = 0;        // frames addressed to it that it heard
    std::vector<Bytes> received;     // those frames, in order
};

class P2pGo : public Party {
public:
    // `epoch` is the world's start on the stand-in clock.
    P2pGo(P2pGoConfig config, int64_t epoch);
    const P2pGoConfig& Config() const { return config_; }
    P2pGoRecord Record() const;

    // Where the group owner is at time t (stand-in clock), and whether it is absent then.
    Channel ChannelAt(int64_t t) const;
    bool AbsentAt(int64_t t) const;
    // The beacon of target beacon time t.
    Bytes BeaconAt(int64_t t) const;

    bool Hears(Channel c, int64_t t) const override;
    void Receive(const Bytes& frame, const Reception& rx) override;
    void Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out) override;
    std::optional<int8_t> PathSignalDbm(int64_t t) const override { return config_.signalDbm; }

private:
    int64_t Period() const { return static_cast<int64_t>(config_.beaconIntervalTu) * kUnitsPerTu; }
    // Index of the first beacon carrying the announcement, or -1.
    int64_t AnnounceIndex() const;

    P2pGoConfig config_;
    int64_t epoch_;
    mutable std::mutex mutex_;
    P2pGoRecord record_;
};

}  // namespace sim::air
