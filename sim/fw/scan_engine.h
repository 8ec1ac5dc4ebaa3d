// The RAM code's scan engine and the chip's radio on the air (docs/hardware.md, "The scan engine").
//
// The engine takes the scan, scan-abort, network-list-offload, domain, chip-configuration,
// BSS-activation and channel-privilege commands of both formats (legacy on the second generation,
// unified on the third; fw/scan_cmd) and works on its own timeline (air/timeline): the command
// intake only queues the command at the current time, so it may run under the chip's lock.
//
// A scan visits its channels in order. On an active channel the radio sends its probe requests
// 0.5 ms after it tunes (for each SSID slot, or to each listed BSSID, `probe count` times, 0.1 ms
// apart), stays the minimum dwell, and stays on to the full dwell when it heard anything by then. On
// a passive channel (a passive scan, a channel the domain marks passive or radar) it listens the
// passive dwell; in an active scan it probes there once it has heard a beacon. Frames heard on the
// channel (beacons, probe responses, other management frames to a group address or to one of the
// chip's own addresses) reach the host through the frame ring at their air time, as the generation's
// receive descriptor with the channel byte and the RCPI of each chain. When the last channel ends and
// the host has taken the scan's frames from the frame ring, the scan-done event goes out (legacy
// 0x0D, unified 0x0E) with the scan's sequence number and a report of the channels.
//
// Outside scans the radio stays on the channel it was last granted (channel privilege) and keeps
// receiving that channel's frames. An own BSS of the host's (access point, group owner) on a channel
// of the other band is served at the same time (dual-band concurrency, one band each): the radio hears
// that channel beside home and sends that BSS's frames on it. An own BSS on another channel of home's
// band shares the radio's time with home once the host gave both quotas (chip-configuration texts
// "MccP2pGoQuotaTimeInUs" and "MccStaQuotaTimeInUs", with "CnmAbsenceMarginInUs"): from the moment
// that holds, the radio stays the owner's quota on the BSS's channel, then the station's quota at home,
// and again (ChannelSharing). The BSS is away (fw/absence) from the absence margin before the radio
// leaves its channel until it is back, and says so in its beacons and to the host; a frame the device
// sends waits for its channel's next share (in order per channel) and starts no later than the margin
// (at least kShareGuardUnits) before the share ends, so that its answer still finds the radio there.
// Without both quotas only the home channel is heard.
//
// A Wi-Fi Direct client shares the radio the same way: with the client's quota
// ("MccP2pGcQuotaTimeInUs") and the station's given, and two connected BSSs on two channels of one
// band, one of them a group owner (its beacons carry a P2P element), the radio stays the client's
// quota on the group's channel, then the station's quota on the other, and again. A client cannot
// announce an absence: it tells its owner by power save. As the client's share ends (kShareGuardUnits
// before, after its last frame to the owner) the chip sends the owner a null data frame with the
// power-management bit set, and as the share starts again one with the bit clear; the owner holds its
// frames for the client in between. The client's own frames to the owner start no earlier than
// kClientWakeUnits into its share, after that null frame. The station beside it tells its access point
// the same way: a null frame with the bit set as the sharing starts and kShareGuardUnits before each
// of its shares ends (after its last frame may start), one with the bit clear as each starts, and one
// with the bit clear when the sharing ends while it is still connected.
//
// A peer of the host's own BSS (a station of its access point, a client of its group owner) whose
// frame to the BSS carries the power-management bit dozes from that frame on: the frames the chip
// would send to it wait, in order, until a frame of it with the bit clear is heard, and go then.
//
// Beacon watch: for each BSS whose connection power management knows (fw/bss_records), the radio
// counts the beacons of its BSSID heard at home. When none was heard for kBeaconLossIntervals beacon
// intervals of the BSS, the beacon time-out event goes out once (legacy 0x13, unified 0x0C; reason
// kBeaconLossReason) until a beacon is heard again. Time away on scans does not count: coming home
// starts the count anew. A watched BSS's beacon that announces a channel switch (Channel Switch
// Announcement {mode, new channel, count}) makes the radio follow: it retunes home to the new channel
// at the beacon time the count ends at (at once for count 0), reckoned anew from each announcing
// beacon it hears; a beacon time inside an absence the BSS announced takes nothing off the count, as
// a group owner away then sends no beacon. Once home is on the new channel (by that retune or a
// grant), frames to the BSS wait until its first beacon there, in order, so that none is sent to a
// BSS that has not arrived yet; after kBeaconLossIntervals intervals without it they go anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "air/medium.h"
#include "air/timeline.h"
#include "chip/chip.h"
#include "chip/rx_build.h"
#include "fw/absence.h"
#include "fw/legacy_cmd.h"
#include "fw/scan_cmd.h"
#include "fw/unified_cmd.h"
#include "chip/our_address.h"

namespace sim::fw {

// Where the engine's frames and events go (the chip's rings, or a test).
class ScanHost {
public:
    virtual ~ScanHost() = default;
    // A receive buffer for the frame ring / the event ring; false when the ring refused it.
    virtual bool PushFrame(const Bytes& buffer) = 0;
    virtual bool PushEvent(const Bytes& buffer) = 0;
    // True when the host has taken every buffer of the frame ring.
    virtual bool FramesTaken() = 0;
    // True once the function is gone (surprise removal): nothing reaches the host any more, and a
    // refused buffer is no fault of the host's.
    virtual bool Gone() { return false; }
};

// The chip's rings as the engine's host.
class ChipScanHost : public ScanHost {
public:
    explicit ChipScanHost(sim::chip::Chip& chip);
    bool PushFrame(const Bytes& buffer) override;
    bool PushEvent(const Bytes& buffer) override;
    bool FramesTaken() override;
    bool Gone() override;

private:
    sim::chip::Chip& chip_;
    unsigned frameRing_;
    unsigned eventRing_;
};

// Who the chip is on the air (from its capability report).
struct RadioIdentity {
    Mac address = sim::chip::OurAddress(0x35, 0x00, 0x01);
    uint8_t streams = 2;
    // The radio reaches 6 GHz (the chip reports it in its capability record 0x18): a chip without
    // it never tunes there, whatever channels its domain or a scan command names.
    bool sixGhz = true;
};

// Dwell times the engine uses when neither the command nor the chip configuration gives one.
constexpr uint16_t kDefaultMinDwellMs = 20;
constexpr uint16_t kDefaultDwellMs = 110;
constexpr uint16_t kDefaultPassiveDwellMs = 110;
constexpr int64_t kProbeDelayUnits = 5000;     // 0.5 ms after tuning
constexpr int64_t kProbeSpacingUnits = 1000;   // 0.1 ms between probe requests
constexpr int64_t kHomeWindowUnits = 100 * 10000;  // the home channel is listened to in 100 ms windows
constexpr unsigned kFramesTakenChecks = 50;    // 1 ms apart, before the scan done goes out anyway
constexpr unsigned kEventRetries = 200;        // 1 ms apart, while the event ring has no room
constexpr unsigned kBeaconLossIntervals = 20;  // beacon intervals without a beacon before a time-out
constexpr uint8_t kBeaconLossReason = 0;       // the beacon time-out's reason byte: beacons missed

constexpr int64_t kShareGuardUnits = 2 * 10000;  // no frame starts in the last 2 ms of a channel's share
constexpr int64_t kClientWakeUnits = 1000;       // a client's first 0.1 ms of its share: its null frame

// The radio's time shared between a group's channel and a station's in one band: from `anchor`, the
// group's share, then the station's, every cycle (clock units of 100 ns). The group is the host's own
// BSS (its owner's quota), or one the host is a client of (the client's quota).
struct ChannelSharing {
    Channel owner;    // the group's channel: the own BSS's, or the owner's of the client's group
    Channel station;  // the station's channel
    // A client's sharing: the group owner it is a client of, and the client's own address there; the
    // station's BSS on the other channel, and the station's own address there.
    std::optional<Mac> groupOwner;
    Mac client{};
    std::optional<Mac> stationBss;
    Mac stationAddress{};
    int64_t anchor = 0;
    int64_t ownerUnits = 0;
    int64_t stationUnits = 0;
    int64_t marginUnits = 0;  // the owner's absence starts this long before the radio leaves its channel
    // A client's radio leaves the group's channel only once its doze has gone out (the owner goes on
    // sending to a client it holds as awake): a doze that found the air taken keeps the radio on the
    // group's channel in [stayFrom, stayUntil), past its share's end.
    int64_t stayFrom = 0;
    int64_t stayUntil = 0;

    int64_t Cycle() const { return ownerUnits + stationUnits; }
    // The channel the radio is on at `t`.
    Channel At(int64_t t) const;
    // The first time from `t` on at which a frame may start on `c` (one of the two channels).
    int64_t NextSend(Channel c, int64_t t) const;
    // The owner's absences: the station's share and the margin before it.
    AbsenceWindows OwnerAbsence() const;
};

struct ScanVisit {
    Channel channel;
    bool active = false;
    int64_t start = 0;
    int64_t end = 0;
    unsigned frames = 0;  // frames handed to the host
};

struct ScanRun {
    ScanRequest request;
    bool offload = false;  // a network-list-offload scan
    int64_t start = 0;
    int64_t end = 0;
    bool aborted = false;
    bool done = false;
    std::vector<ScanVisit> visits;
};

struct AirFrame {
    Channel channel;
    int64_t time = 0;
    Bytes frame;
};

// How many of the latest entries each list of the record keeps at least (air/kept.h): scans, the
// frames sent, handed over and the events, and every other list.
constexpr size_t kKeptScans = 64;
constexpr size_t kKeptFrames = 1024;
constexpr size_t kKeptEntries = 256;

// What the engine did, its lists holding the latest entries (the counters count everything).
struct ScanEngineRecord {
    std::vector<ScanRun> scans;
    std::vector<AirFrame> transmitted;  // probe requests the radio sent
    std::vector<AirFrame> delivered;    // frames handed to the host
    std::vector<Bytes> events;          // event buffers handed to the host
    uint64_t framesRefused = 0;         // the frame ring had no room
    uint64_t framesFiltered = 0;        // not for us (address), or heard outside a listening window
    uint64_t heldForAbsence = 0;        // frames sent only when an absence (its own or the peer's) ended
    uint64_t heldForSwitch = 0;         // frames that waited for a followed BSS on its new channel
    std::vector<uint8_t> aborts;        // sequence numbers of abort commands
    std::optional<Domain> domain;
    std::optional<NloRequest> nlo;
    bool nloRunning = false;
    unsigned nloScans = 0;
    uint16_t minDwellMs = 0;  // "ScnChannelDwellTimeMin" (0: not set)
    uint16_t dfsDwellMs = 0;  // "ScnChannelDFSTime" (0: not set)
    std::optional<Channel> home;
    std::vector<uint8_t> beaconTimeouts;  // BSS indexes whose beacon time-out went out, in order
    struct Switch {
        int64_t at = 0;
        Channel to;
    };
    std::vector<Switch> switches;          // channel switches of watched BSSs the radio followed
    // The time-sharing quotas the host gave (chip-configuration texts; 0: not given), microseconds.
    uint32_t stationQuotaUs = 0;
    uint32_t ownerQuotaUs = 0;
    uint32_t clientQuotaUs = 0;
    uint32_t absenceMarginUs = 0;
    std::vector<ChannelSharing> sharings;  // each time sharing as it started (or changed)
    // A client's power-save frames to its owner as the chip sent them: time, power-management bit.
    struct PowerSave {
        int64_t at = 0;
        bool dozing = false;
    };
    std::vector<PowerSave> powerSave;
    // The station's power-save frames to its BSS in a client's sharing, as the chip sent them.
    std::vector<PowerSave> stationPowerSave;
    uint64_t heldForDozing = 0;  // frames to a peer of the host's BSS that waited until it woke
    // Frames that went on the air unheard and waited to go again: behind a peer's doze, for its wake
    // (the device had taken them for the air before the doze reached it), or to a followed BSS that had
    // left for its new channel, for its arrival there (these count in heldForSwitch too).
    uint64_t unheardKept = 0;
    std::vector<std::string> faults;
};

// A BSS whose beacons the radio watches (the connection power management knows).
struct BeaconWatch {
    uint8_t bssIndex = 0;
    Mac bssid{};
    uint16_t intervalTu = 0;
    std::optional<Channel> channel = std::nullopt;  // the BSS's channel as the host gave it
};

class ScanEngine : public sim::air::Party {
public:
    ScanEngine(sim::chip::Generation generation, ScanHost& host);
    ~ScanEngine() override;
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // The chip's radio joins this air (nullptr: leaves it).
    void AttachAir(sim::air::Medium* medium);
    // While set, a scan ends without its scan-done event (a firmware that never reports a scan's end).
    void WithholdScanDone(bool on);
    // Whether the radio is on an air.
    bool OnAir();

    // The data path's share of the radio. Data frames heard on the home channel outside scans (not
    // our own; to one of the chip's addresses or a group address) go to the handler, outside the
    // engine's locks; SendFrame puts a frame the device sends
    // on the home channel now (false without air or home channel). SetHome tunes the radio as a
    // channel grant does.
    using DataHandler = std::function<void(const Bytes& frame, const sim::air::Reception& rx)>;
    void SetDataHandler(DataHandler handler);
    // Sees each protected action frame heard on the home channel from a peer to one of the chip's
    // addresses, outside the engine's locks; true takes it (the host does not get it).
    using ProtectedActionHandler = std::function<bool(const Bytes& frame, const sim::air::Reception& rx)>;
    void SetProtectedActionHandler(ProtectedActionHandler handler);
    // Sees each management frame heard on the home channel before it reaches the host, with its
    // descriptor fields; it may change both, and false drops the frame. Runs under the engine's lock.
    using HomeFilter = std::function<bool(Bytes* frame, sim::chip::RxdFields* fields)>;
    void SetHomeFilter(HomeFilter filter);
    // While the chip is away on its own absence (fw/absence), or the frame is for a BSS whose last
    // beacon heard (at home or on a scan's channel) announced an absence that holds now, the frame waits on the timeline until the absence
    // ends (in order) and goes then.
    // `leftAt` (when given) is the time the frame left the air (its last bit); for a frame that waits
    // for an absence to end, when it will; for one that waits for a dozing peer or a BSS's arrival,
    // the time it was given (it waits in the firmware's buffers).
    bool SendFrame(const Bytes& frame, int64_t* leftAt = nullptr);
    // The chip's own absences as a group owner: the radio hears nothing while away. Set before use.
    void SetOwnAbsence(OwnAbsence* absence) { ownAbsence_ = absence; }
    // A frame the chip sends on a channel at a time (its own BSS's beacons: at that time whatever the
    // air holds); false without air.
    bool SendFrameOn(Channel channel, int64_t time, const Bytes& frame);
    void SetHome(Channel channel);
    bool HasHome() const;  // a grant (or SetHome) gave the radio a channel since the last reset
    // The BSSs to watch from now on; a watch kept from before (same BSS index and BSSID) keeps its
    // count. Called under the chip's lock: it only changes the engine's record.
    void SetBeaconWatches(const std::vector<BeaconWatch>& watches);
    // The host's own beaconing BSSs (BSSID, channel) from now on. Called under the chip's lock.
    void SetOwnBss(const std::vector<std::pair<Mac, Channel>>& bss);

    // Commands as the command ring delivered them; anything the engine does not take is ignored.
    // Called under the chip's lock: they only queue work, move the home channel of a grant and set
    // the addresses the radio answers to.
    void TakeLegacy(const LegacyCommand& command, const RadioIdentity& identity);
    void TakeUnified(const UnifiedCommand& command, const RadioIdentity& identity);
    // The firmware went back to its boot ROM: scans, offload, domain, home channel and the addresses
    // it answers to are gone.
    void Reset();

    ScanEngineRecord Record() const;
    void ClearRecord();
    bool Scanning() const;
    sim::air::Timeline& Timeline() { return timeline_; }

    // Party
    bool Hears(Channel c, int64_t t) const override;
    bool Owns(const Mac& address) const override;
    void Receive(const Bytes& frame, const sim::air::Reception& rx) override;
    bool IsDevice() const override { return true; }
    void MediumGone() override;

private:
    struct Plan {
        Channel channel;
        bool active;
        bool dfsPassive;  // passive only because the channel is; probes once a beacon is heard
        int64_t minUnits;
        int64_t maxUnits;
    };
    struct Current {
        Current() {}  // user-provided: default-constructible inside the class being defined
        ScanRun run;
        std::vector<Plan> plan;
        size_t index = 0;
        bool listening = false;
        int64_t visitStart = 0, minEnd = 0, maxEnd = 0, cutoff = 0;
        unsigned heardBeforeMin = 0;
        bool probedOnBeacon = false;
        unsigned offloadCycle = 0;
        unsigned matched = 0;  // offload: frames that matched a profile
    };

    void OnCommand(int64_t due, const std::function<void(int64_t)>& work);
    void HandleLegacy(const LegacyCommand& c, int64_t due);
    void HandleUnified(const UnifiedCommand& c, int64_t due);
    void HandleText(const std::string& text);
    // Faults of the sender a command showed, into the record (lock not held).
    void KeepFaults(const std::vector<std::string>& faults);
    void SetDomain(std::optional<Domain> domain);
    // A granted channel privilege: the radio's channel outside scans. Granted moves the radio as the
    // grant is reported (the command's intake); Tune, in timeline order, also starts the listening
    // there unless it runs. A grant of the channel the radio is on moves nothing: frames on their
    // way stay.
    static std::optional<Channel> GrantedChannel(uint8_t band, uint8_t number);
    void Granted(uint8_t band, uint8_t number);
    // The addresses the radio answers to (its own, and each BSS's and own-MAC index's), set as the
    // command that gives them is taken: a frame the host sends after that command may draw an
    // answer at once, before the timeline has come to the command. True when `c` was such a command.
    bool TakeAddresses(const LegacyCommand& c, const RadioIdentity& id);
    bool TakeAddresses(const UnifiedCommand& c, const RadioIdentity& id);
    void Tune(uint8_t band, uint8_t number, int64_t due);
    void MoveHomeLocked(Channel ch);  // lock held
    // Lock held: the channel is one the radio is on outside scans (home, or an own BSS's channel in
    // the other band); the channels of own BSSs in the other band than home.
    bool AtHomeLocked(Channel c) const;
    // Lock held: AtHomeLocked, and, while the radio shares its time, on that channel at `t`.
    bool OnChannelLocked(Channel c, int64_t t) const;
    // Lock held: time sharing starts, changes or ends after a change of home, the own BSSs or the quotas.
    void UpdateSharingLocked();
    std::vector<Channel> OtherBandLocked() const;
    // Lock not held: the held frame the device gave `order`-th goes now (unless a switch took it along).
    void TransmitHome(int64_t t, uint64_t order);
    // The first time from `from` at which `frame` (`units` of air) finds the home channel `home` free
    // for it, outside the chip's own and its receiver's absences and within the channel's share
    // (mutex_ held; a medium).
    int64_t FitLocked(const Bytes& frame, Channel home, int64_t from, int64_t units) const;
    // A (re)association response the host sends from its own BSS on `channel`: with status 0, the
    // link's rate agreed from the station's request and the response's own elements goes to the
    // medium (mutex_ held; a medium).
    void RegisterOwnLinkLocked(const Bytes& frame, Channel channel);
    // Lock held: where a frame the device sends goes (home, or its own BSS's channel in the other band).
    std::optional<Channel> ChannelForLocked(const Bytes& frame) const;
    void StartScan(ScanRequest request, bool offload, int64_t due);
    void AbortScan(uint8_t seq, int64_t due);
    bool AbortAtOnce(uint8_t seq);  // lock not held; false: the scan is not running
    void StartChannel(uint64_t gen, int64_t t);
    void SendProbes(uint64_t gen, size_t index, int64_t t);
    void Decide(uint64_t gen, size_t index, int64_t t);
    void EndChannel(uint64_t gen, size_t index, int64_t t);
    void Finish(uint64_t gen, unsigned check, int64_t t);
    void Deliver(uint64_t gen, bool home, AirFrame frame, std::array<int8_t, 4> chains, bool wake);
    void EmitEvent(Bytes event, unsigned attempt, int64_t due);
    void HomeListen(uint64_t gen, int64_t t);
    void CheckBeacons(uint64_t gen, int64_t t);  // lock not held
    void ResumeHome(int64_t t);  // lock not held
    // Lock held: the radio back on its home channel at `t` when no scan holds it (a new generation of
    // home listening, which the caller starts with HomeListen once the lock is released).
    std::optional<uint64_t> ReturnHomeLocked(int64_t t);
    void NloCycle(uint64_t gen, unsigned cycle, int64_t t);

    // Lock held.
    std::vector<Plan> PlanFor(const ScanRequest& r) const;
    std::vector<Bytes> ProbesFor(const Plan& p, const ScanRequest& r) const;
    Bytes ProbeRequest(Channel c, const Mac& a1, const Mac& a2, const Mac& a3, const Bytes& ssid,
                       const Bytes& extra) const;
    Bytes ScanDoneEvent(const ScanRun& run) const;
    bool OwnAddress(const Mac& a) const;
    Mac ScanAddress(uint8_t bssIndex) const;
    bool MatchesProfile(const Bytes& frame) const;
    void EndCurrentLocked(bool aborted, int64_t t, std::vector<Bytes>* events);

    sim::chip::Generation generation_;
    ScanHost& host_;
    // The air: held across every call into the medium, so that the medium cannot go (MediumGone)
    // while one runs. A frame coming back from the air (Receive) takes only mutex_.
    std::recursive_mutex airMutex_;
    sim::air::Medium* medium_ = nullptr;
    mutable std::mutex mutex_;  // everything below; never held across a call into the medium or the host
    bool withholdScanDone_ = false;
    RadioIdentity identity_;
    std::map<uint8_t, Mac> bssAddress_;     // BSS index -> own address (legacy activation, unified BSS info)
    std::map<uint8_t, Mac> ownMac_;         // own-MAC index -> address (unified device information)
    std::map<uint8_t, uint8_t> bssOwnMac_;  // BSS index -> own-MAC index (unified BSS information)
    Domain domain_;
    std::optional<Current> current_;
    uint64_t scanGen_ = 0;  // a new scan, an abort or a reset makes every item of the old one stale
    uint64_t homeGen_ = 0;
    // Frames held for an absence or their channel's share that have not gone yet, and the latest time
    // one of them goes, per channel.
    struct Held {
        size_t waiting = 0;
        int64_t until = 0;
        int64_t left = 0;  // when the last of them leaves the air, one after the other
    };
    std::map<Channel, Held> held_;
    std::optional<ChannelSharing> sharing_;
    uint64_t sharingGen_ = 0;  // a new or ended sharing makes the power-save turns of the old one stale
    // The client's last doze null frame to its owner went at this time (of sharing `clientDozeGen_`),
    // which may be before its share ends (its owner's absence): a frame to the owner from then on waits
    // for the client's next share, so that the owner, holding the client as dozing, never hears it.
    int64_t clientDozedAt_ = 0;
    uint64_t clientDozeGen_ = ~uint64_t{0};
    // The client's next doze, still to go (sharing `clientDozeDueGen_`), its share ending at
    // `clientShareEnd_`. Until it has gone the radio stays on the group's channel: frames of the owner
    // that end after the share's end are heard (the last of them ending at `clientHeardUntil_`), and
    // the doze goes behind them.
    uint64_t clientDozeDueGen_ = ~uint64_t{0};
    int64_t clientShareEnd_ = 0;
    mutable int64_t clientHeardUntil_ = 0;
    // A client's sharing: the power-save frame of the turn at `t` (awake as its share starts, dozing as
    // it ends), then the next turn.
    void ClientTurn(uint64_t gen, int64_t t, bool awake);
    // The same for the station beside the client: dozing as the sharing starts and 2 ms before each of
    // its shares ends, awake as each starts.
    void StationTurn(uint64_t gen, int64_t t, bool awake);
    // Null data to `bss` (To-DS) from `from`, the power-management bit set when it dozes.
    Bytes NullFrame(const Mac& bss, const Mac& from, bool dozing);
    // Lock held: the client's sharing ends or changes while the station dozes at its BSS; while it is
    // still connected there it says it is awake.
    void StationStaysLocked();
    bool stationDozing_ = false;  // the station's last power-save frame to its BSS set the bit
    // Lock held: the client's sharing ends or changes; while it is still the owner's client it says it
    // is awake.
    void ClientStaysLocked();
    // Lock held: the client's sharing ends with one of its connections: the channel of the one that
    // remains, where the radio stays whichever channel the last grant named (none when home serves a
    // connection).
    std::optional<Channel> RemainingChannelLocked() const;
    std::set<Mac> groupOwners_;  // BSSIDs whose last beacon heard carried a P2P element
    uint16_t nullSequence_ = 0;
    // Peers of the host's own BSSs that doze (their last frame to the BSS had the power-management
    // bit), with the frames held for them by the order the device gave them; `wake` counts changes.
    struct Dozing {
        std::map<uint64_t, Bytes> frames;
        uint64_t wake = 0;
    };
    std::map<Mac, Dozing> dozing_;
    uint64_t dozeChanges_ = 0;
    // The peer woke (change `change`): what was held for it goes, in order.
    void WakePeer(const Mac& peer, uint64_t change, int64_t t);
    uint64_t listeningGen_ = ~uint64_t{0};  // the generation of the home listening that runs
    uint64_t nloGen_ = 0;
    mutable uint16_t seqCounter_ = 0;
    ScanEngineRecord record_;
    DataHandler dataHandler_;
    ProtectedActionHandler protectedActionHandler_;
    HomeFilter homeFilter_;
    OwnAbsence* ownAbsence_ = nullptr;
    std::map<Mac, AbsenceWindows> absentBss_;  // by BSSID, from the last beacon heard
    struct Watched {
        BeaconWatch watch;
        int64_t lastHeard = 0;  // the last beacon, or the time the count started
        bool raised = false;    // the time-out went out; a beacon ends it
        std::optional<Channel> switchTo;  // an announced switch the radio follows, until the BSS is heard there
        uint64_t switchPlan = 0;          // the latest reckoning of the switch's time (its retune is the one that runs)
    };
    // A retune a watched BSS's switch asks for: at `at` to `to`, if `plan` is still the BSS's latest.
    struct Retune {
        int64_t at = 0;
        Channel to;
        uint8_t bssIndex = 0;
        uint64_t plan = 0;
        int64_t patience = 0;  // how long frames wait for the BSS on the new channel at most
    };
    // The switch of the watched BSS `bssIndex` (reckoning `plan`) is over: it was heard on its new channel,
    // or not in time. The frames to it that waited, and those still held for an absence, go in the order
    // the device gave them.
    void FinishSwitch(uint8_t bssIndex, uint64_t plan, int64_t t);
    void FollowSwitchLocked(uint8_t bssIndex, Watched& w, const Bytes& frame, const sim::air::Reception& rx,
                            std::optional<Retune>* retune);
    // Lock held: true when a frame to `bssid` must wait because home is the channel that BSS is switching to
    // and it has not been heard there yet.
    bool AwaitsSwitchLocked(const Mac& bssid) const;
    // Puts a frame on the air at home at the first moment from `from` that FitLocked allows, booked at
    // exactly that moment (airMutex_ held, mutex_ not); returns its end. `order`: the order the device
    // gave it in. A frame to a peer of an own BSS that its peer did not acknowledge, the peer dozing by
    // then, is sent again as it wakes (KeepUnheardLocked).
    int64_t TransmitFitted(const Bytes& frame, Channel home, int64_t from, uint64_t order);
    // Lock held: a frame that went on the air unheard by its addressee: when that is a dozing peer of an
    // own BSS (its doze was heard after the device had taken the frame for the air, and the frame went
    // behind it), the frame waits with the peer's others, by `order`, and goes again as a retry when it
    // wakes; when it is a followed BSS whose switch is under way (it left its channel before the radio
    // followed), the frame waits for it on its new channel and goes again as a retry there. True when
    // it waits.
    bool KeepUnheardLocked(const Bytes& frame, uint64_t order);
    // Sends a frame the device gives at `now` (SendFrame's work; also the release of frames that waited).
    bool SendFrameAt(const Bytes& frame, int64_t now, int64_t* leftAt = nullptr);
    // Frames to a followed BSS that wait for its first beacon on its new channel, by BSSID, by the order
    // the device gave them in (frames held for an absence join the wait later than ones given after them).
    std::map<Mac, std::map<uint64_t, Bytes>> awaiting_;
    std::map<uint64_t, Bytes> heldFrames_;  // frames held on the timeline (held_), by the order given
    uint64_t framesGiven_ = 0;
    uint64_t switchPlans_ = 0;
    std::map<uint8_t, Watched> watched_;  // by BSS index
    std::vector<std::pair<Mac, Channel>> ownBss_;  // the host's beaconing BSSs: BSSID, channel
    // The elements of the latest (re)association request to one of the host's BSSs, by station (at most
    // kAssocAskedKept): the host's successful answer registers the link's rate with the medium.
    std::map<Mac, Bytes> assocAsked_;
    // Last: the timeline's thread runs the engine's items and must stop before the members go.
    sim::air::Timeline timeline_;
};

}  // namespace sim::fw
