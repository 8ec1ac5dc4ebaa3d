// A simulated access point: a peer on the medium that sends beacons on time, answers probe
// requests as IEEE 802.11 says, and accepts stations: authentication, association, reassociation,
// and the frames an access point sends on its own (deauthentication, disassociation, channel switch).
//
// Beacons: target beacon transmission times (TBTT) every beacon interval (TU = 1024 us) from the
// world's start plus the access point's phase; the beacon leaves at its TBTT with the TSF of that
// moment in its time stamp. A hidden access point's beacons carry an empty SSID (or, with the
// zero-filled style, as many zero bytes as its SSID has).
//
// Probe requests (802.11-2020 11.1.4.3.4, 802.11ax 26.17.3): the access point answers a probe request
// heard on its channel when address 1 is broadcast or its BSSID, address 3 is broadcast or its BSSID,
// a DSSS Parameter Set element, when present, names its channel, and the request asks for it: an SSID
// element with its SSID, an SSID List element holding it, a Short SSID List element holding its
// short SSID, or the wildcard SSID (empty) without a Short SSID List, which a hidden access point
// does not answer. The probe response goes to the requester 0.3 ms to 1.2 ms after the request
// (a fixed delay of its own) and carries the real SSID.
//
// Stations (802.11-2020 11.3): authentication with the open-system or shared-key algorithm (the
// shared-key challenge text goes out in frame 2; frame 3 must arrive encrypted with WEP under the
// network's key, key index 0, and carry that text: else status 15), then association or
// reassociation answered with the status the configuration gives for that request (success with an association ID; refusals
// such as 10 or 17; 30 with an association comeback time when PMF is on). An association request
// from a station that is not authenticated is answered with a deauthentication (reason 6).
// Deauthentication and disassociation from a station end its state. Answers leave after the same
// fixed delay as probe responses. Every received frame's length is checked before it is read: a
// frame too short for its fixed fields, or longer than any 802.11 management frame, is dropped and
// counted.
//
// Timeline: the configuration carries events at times after the world's start (and Schedule adds
// more while the world runs): signal changes (at once or as a ramp), deauthentication or
// disassociation of the stations, a channel switch announced in the beacons with a countdown, the
// access point vanishing (beacons stop, nothing is answered) and coming back, and a new operating
// width (its operation elements change). What the access point is at a time (channel, width,
// signal, presence, a running countdown) is computed from the events up to that time, so beacons
// computed ahead for a listening window are what the air holds at their time.
//
// Power save (802.11-2020 11.2.3): the power-management bit of every data or management frame an
// associated station sends the access point tells whether the station dozes from that frame on. A frame
// for a dozing station (address 1: its answers, the frames of its timeline, echoes and SendPayload's; a
// SendStream keeps to its plan) waits at the access point, in order, at most kHeldFrames of them
// (an older one gives way); a frame of the station with the bit clear wakes it, and what waited goes
// then, behind the access point's answer delay and before anything sent later. A null data frame carries
// nothing beyond its bit. A new association starts awake.
//
// HE: an HE access point may carry a Spatial Reuse Parameter Set and a MU EDCA Parameter Set in its
// beacons, probe responses and association responses; the timeline changes them (the MU EDCA update
// count goes up with each change of the set). It may be a TWT responder (air/ap_twt.h): it then
// announces TWT Responder Support (HE MAC capabilities bit 2, Extended Capabilities bit 78), answers
// the TWT setup requests of associated stations as configured, follows their suspend, resume and
// teardown, and tears their agreements down on its timeline.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "air/ap_twt.h"
#include "air/ap_blockack.h"
#include "air/ieee80211.h"
#include "air/air_time.h"
#include "air/medium.h"
#include "air/timeline.h"

namespace sim::air {

class ApRsn;
struct ApRsnCounters;

enum class Security : uint8_t {
    Open,
    Wep,
    WpaWpa2,   // WPA (TKIP) and WPA2 (TKIP and CCMP) mixed, PSK
    Wpa2Psk,   // RSN, CCMP, PSK
    Wpa3Sae,   // RSN, CCMP, SAE
    Wpa2Wpa3,  // RSN transition mode: PSK and SAE
};
enum class Pmf : uint8_t { Off, Capable, Required };

// The frames an access point keeps for one dozing station; an older one gives way to a later one.
constexpr size_t kHeldFrames = 64;

// A fault the access point puts into every beacon and probe response it sends, for receivers'
// robustness (docs/world.md, "malformed"): the frame stays standard 802.11 up to the fault.
enum class FrameFault : uint8_t {
    None,
    SsidTooLong,      // the SSID element holds 33 octets (the SSID and one more)
    SsidPastEnd,      // the frame ends one octet into the SSID element, whose length says more
    ElementPastEnd,   // a last element whose length runs 40 octets past the end of the frame
    TruncatedHeader,  // a lone octet after the last element: an element header cut short
    ShortFrame,       // the frame ends inside its fixed fields (30 octets)
};

// Authentication algorithm numbers (802.11-2020 9.4.1.1).
constexpr uint16_t kAuthOpenSystem = 0;
constexpr uint16_t kAuthSharedKey = 1;
constexpr uint16_t kAuthSae = 3;

// Status codes an access point answers with (802.11-2020 9.4.1.9).
constexpr uint16_t kStatusSuccess = 0;
constexpr uint16_t kStatusUnspecified = 1;
constexpr uint16_t kStatusCapabilitiesUnsupported = 10;
constexpr uint16_t kStatusAlgorithmUnsupported = 13;
constexpr uint16_t kStatusSequenceUnexpected = 14;
constexpr uint16_t kStatusChallengeFailure = 15;
constexpr uint16_t kStatusApFull = 17;
constexpr uint16_t kStatusRefusedTemporarily = 30;

// Reason codes of the frames an access point sends on its own (802.11-2020 9.4.1.7).
constexpr uint16_t kReasonLeaving = 3;
constexpr uint16_t kReasonNotAuthenticated = 6;
constexpr uint16_t kReasonDisassocLeaving = 8;

constexpr uint8_t kEidChallenge = 16;
constexpr uint8_t kEidChannelSwitch = 37;
constexpr uint8_t kEidTimeoutInterval = 56;
constexpr uint8_t kTimeoutComeback = 3;  // Timeout Interval type: association comeback time (TU)
constexpr uint8_t kMboAttrApCapability = 1;     // MBO attribute: AP Capability Indication
constexpr uint8_t kMboAttrAssocRetryDelay = 8;  // MBO attribute: Association Retry Delay (seconds)
constexpr size_t kChallengeLength = 128;
// The longest management frame an access point takes (header, the largest MMPDU body of 2304 bytes).
constexpr size_t kMaxMgmtFrame = kMgmtHeaderLength + 2304;

// Something that happens to an access point at a time.
enum class ApEventKind : uint8_t {
    Signal,         // the signal at our antenna becomes signalDbm (over rampMs, linearly)
    Deauth,         // deauthenticates every station it knows (reason)
    Disassoc,       // disassociates every associated station (reason)
    ChannelSwitch,  // announces a switch to `channel` in `count` beacons (mode), then switches
    Vanish,         // beacons stop and nothing is answered
    Appear,         // back after Vanish
    Width,          // operates with this width from now on (operation elements change)
    GroupRekey,     // a new group key to every keyed station (group-key handshake)
    MuEdca,         // the MU EDCA timer of every access category becomes `value` (update count + 1)
    SpatialReuse,   // the non-SRG OBSS PD maximum offset becomes `value`
    TwtTeardown,    // tears down `flow` (every flow when none) of each station it holds TWT agreements with
    SaQuery,        // an SA Query request (protected) to every station with protected management frames
};
const char* ApEventText(ApEventKind k);

struct ApEvent {
    int64_t at = 0;  // stand-in clock; the world file gives milliseconds after the world's start
    ApEventKind kind = ApEventKind::Signal;
    int8_t signalDbm = 0;
    int64_t rampMs = 0;
    uint16_t reason = 0;
    uint8_t channel = 0;  // in the access point's band
    uint8_t count = 0;
    uint8_t mode = 0;     // 1: stations stop transmitting until the switch
    unsigned widthMhz = 20;
    uint8_t value = 0;            // MU EDCA timer (8 TU units), non-SRG offset
    std::optional<uint8_t> flow;  // TWT teardown: none for every flow
    // Deauth: sent in the clear even to stations with protected management frames, as a forger
    // would, and the access point keeps its stations (it did not send it). Otherwise a deauthentication
    // to such a station goes protected.
    bool forged = false;
    // Deauth: one frame to the broadcast address for every station. With protected management frames
    // it carries the Management MIC element under the integrity group key; a forged one carries none,
    // or with `forgedMic` an element whose MIC was not made with the key (a forger has none).
    bool broadcast = false;
    bool forgedMic = false;
};

const char* SecurityText(Security s);

struct ApConfig;
// The AKM suite types the RSN element of a network offers, in their order.
std::vector<uint8_t> OfferedAkms(const ApConfig& c);
// The WEP key of a WEP network, key index 0: its passphrase as the user types it, 5 or 13 characters
// (or 10 or 26 hexadecimal digits). Empty when it is none of these.
Bytes WepKey(const ApConfig& c);

struct ApConfig {
    std::string name;           // a label for people (world file), not on the air
    Bytes ssid;                 // 0-32 bytes
    bool hidden = false;
    FrameFault fault = FrameFault::None;  // malformed beacons and probe responses
    bool hiddenZeros = false;   // hidden with zero bytes in place of the SSID, not an empty SSID
    Mac bssid{};
    Channel channel{Band::B2G4, 1};
    unsigned widthMhz = 20;
    Security security = Security::Open;
    Pmf pmf = Pmf::Off;
    // The group management cipher suite with protected management frames: 6 BIP-CMAC-128 or 12
    // BIP-GMAC-256 (the integrity group key of 16 or 32 bytes).
    uint8_t pmfCipher = 6;
    // The AKM suites the RSN element offers, by suite type (2 PSK, 4 FT-PSK, 8 SAE); empty: those of
    // `security`. With FT-PSK the beacons carry a Mobility Domain element too.
    std::vector<uint8_t> akms;
    std::string passphrase;
    bool saeAntiClogging = false;  // SAE commits without a valid anti-clogging token are answered with one (76)
    bool ht = true;
    bool vht = false;
    bool he = false;
    bool eht = false;
    uint16_t beaconIntervalTu = 100;
    uint8_t dtimPeriod = 1;
    int8_t signalDbm = -50;                  // at our antenna
    std::array<int8_t, 4> chainOffsets{};   // added per receive chain
    int tbttOffsetTu = -1;                   // phase of the beacons; -1: derived from the BSSID
    std::string country = "US";
    uint16_t stationCount = 0;               // BSS Load element
    uint8_t channelUtilisation = 0;
    std::vector<Mac> neighbours;             // announced in the Reduced Neighbor Report

    // Stations.
    std::vector<uint16_t> authAlgorithms = {kAuthOpenSystem};  // shared key added for WEP by the world file
    uint16_t authStatus = kStatusSuccess;  // the status of authentication frame 2 (and 4)
    // The status of the answer to the Nth (re)association request; the last one repeats.
    std::vector<uint16_t> assocStatus = {kStatusSuccess};
    uint32_t comebackTu = 1000;  // association comeback time with status 30
    // MBO (Wi-Fi Agile Multi-Band): beacons and responses carry the MBO-OCE element; a refusal names the
    // association retry delay (seconds) when it is not 0 (which also makes the access point an MBO one).
    bool mbo = false;
    // 20/40 BSS coexistence management (Extended Capabilities bit 0): the stations it serves on 2.4 GHz
    // report the networks that keep it from 40 MHz.
    bool coexistence2040 = false;
    // HT: the capabilities go in the pre-standard vendor element (OUI 00:90:4C, type 0x33) in place of
    // the HT Capabilities element, and the access point takes them there from a station too.
    bool htPreStandard = false;
    // HT Capabilities information bit 14: the network does not allow 40 MHz BSSs beside it.
    bool fortyMhzIntolerant = false;
    // With 20/40 coexistence: an Overlapping BSS Scan Parameters element asking for a scan every this
    // many seconds (10..900; 0: no element).
    uint16_t obssScanIntervalS = 0;
    uint16_t assocRetryDelay = 0;
    bool silent = false;         // answers no authentication and no association request
    unsigned ignoreAuth = 0;     // the first N authentication requests (SAE: commits) go unanswered
    unsigned ignoreAssoc = 0;    // the first N (re)association requests go unanswered
    // RSN: message 1 of the 4-way handshake overtakes the association answer (it goes on the air ahead
    // of it, as frames of a busy access point's queues can); the handshake delay does not hold it back.
    bool handshakeAhead = false;
    std::vector<ApEvent> events;  // `at` in milliseconds after the world's start, as the file gives it

    // HE (802.11ax): the TWT responder's answer to setup requests, and the parameter sets the beacons
    // and association responses carry when given (the timeline changes them).
    TwtAnswer twt = TwtAnswer::None;
    std::optional<uint8_t> muEdcaTimer;  // MU EDCA Parameter Set: the timer of every AC (8 TU units)
    std::optional<uint8_t> srOffset;     // Spatial Reuse Parameter Set: the non-SRG OBSS PD maximum offset
    // VHT in 5 GHz: the operating mode field of an Operating Mode Notification element its beacons and
    // probe responses carry (bits 0-1 channel width, 4-6 receive streams minus one); none when absent.
    std::optional<uint8_t> opModeNotification;
};

// What a neighbour access point looks like in a Reduced Neighbor Report.
struct NeighbourInfo {
    Mac bssid{};
    Channel channel;
    unsigned widthMhz = 20;
    Bytes ssid;
    int tbttOffsetTu = 0;
    uint16_t beaconIntervalTu = 100;
};

// Checks a configuration: SSID length, channel and width, the phy set of the band (6 GHz: HE
// required, no HT/VHT; VHT only in 5 GHz), PMF against security, the answers to stations (status 30
// needs PMF) and the events (channels of the band, widths that fit). Empty when it is usable.
std::string ValidateApConfig(const ApConfig& c);

// A station as the access point knows it.
enum class StationState : uint8_t { Authenticating, Authenticated, Associated };
// The link an access point agrees with a station at its (re)association: the newest PHY that both
// the station's request and the access point announce, and the widest channel both can use in the
// band (the station's widest from its capability elements, at most the access point's width), and
// the rate data frames of the link go at both ways (registered with the medium): that PHY and width,
// the streams both have (the access point two), the highest MCS both announce for them, the short
// guard interval of HT and VHT where the station announces it (0.8 us for HE and EHT); 54 Mb/s OFDM
// for a legacy link.
enum class LinkPhy : uint8_t { Legacy, Ht, Vht, He, Eht };
struct StationLink {
    LinkPhy phy = LinkPhy::Legacy;
    unsigned widthMhz = 20;
    TxRate rate;
};
const char* LinkPhyName(LinkPhy phy);  // "legacy", "HT", "VHT", "HE", "EHT"
struct StationInfo {
    Mac address{};
    StationState state = StationState::Authenticated;
    uint16_t aid = 0;       // associated stations
    bool reassociated = false;
    uint16_t listenInterval = 0;
    StationLink link;       // associated stations: the link agreed at the last (re)association
};

// What an access point is at one time.
struct ApState {
    bool present = true;
    Channel channel;
    unsigned widthMhz = 20;
    int8_t signalDbm = 0;
    // A channel switch being announced: the new channel, the mode and the TBTT it happens before.
    bool switching = false;
    Channel switchTo;
    uint8_t switchMode = 0;
    int64_t switchTbtt = 0;  // beacon index before which the switch happens
    // The HE parameter sets on the air (none: the element is not sent); the MU EDCA update count goes
    // up by one (modulo 16) with each change.
    std::optional<uint8_t> muEdcaTimer;
    uint8_t muEdcaCount = 0;
    std::optional<uint8_t> srOffset;
};

// The link a (re)association request's elements (behind its fixed fields) agree with an access point
// of configuration `c` in state `s`: the PHY, the width and the rate its data frames take both ways
// (the access point has two streams).
StationLink AgreedLink(const ApConfig& c, const ApState& s, const uint8_t* elements, size_t length);

class AccessPoint : public Party {
public:
    // `epoch`: the world's start on the stand-in clock (TBTTs count from it). The events of the
    // configuration count from it too.
    AccessPoint(ApConfig config, int64_t epoch);
    ~AccessPoint() override;

    ApConfig Config() const;
    const Mac& Bssid() const { return bssid_; }
    Channel OperatingChannel() const;
    // Neighbours announced in the Reduced Neighbor Report (the world fills them from the BSSIDs listed).
    void SetNeighbours(std::vector<NeighbourInfo> neighbours);
    void SetSignal(int8_t dbm);
    // The air it is on.
    void SetMedium(Medium* medium);
    // While on, every data frame a station sends to the access point (To-DS) comes back to the
    // station From-DS with the same body, as if the host it named had sent it back: the addressed
    // host's address in address 3, the access point's own sequence numbers per TID.
    void SetEchoData(bool on);
    // The next `commits` SAE commits and `confirms` SAE confirms of stations go unanswered (counted
    // as unanswered), as if they were lost on the air.
    void IgnoreSae(unsigned commits, unsigned confirms);
    // The stations' SA Query requests are taken (recorded) and never answered, as an access point that
    // no longer holds the association does; on: answered again.
    void IgnoreSaQueries(bool on);
    // Message 1 of the 4-way handshake leaves `ms` after the association response instead of right
    // behind it (an authenticator that starts a little later; its retries count from then).
    void DelayHandshake(int64_t ms);
    // An event at stand-in time `e.at` (deauthentication and disassociation go out at that time).
    void Schedule(ApEvent e);
    // What it is at time `t` (channel, width, signal, presence, a running channel switch).
    ApState StateAt(int64_t t) const;
    // Told when a station associates here (the world lets the other access points of the network
    // forget it: it moved).
    void OnAssociated(std::function<void(const Mac& station)> hook);
    // Forgets a station without a frame (it went to another access point of the network).
    void Forget(const Mac& station);
    std::vector<StationInfo> Stations() const;

    // The frames as they go on the air.
    Bytes BeaconAt(int64_t time) const;
    Bytes ProbeResponseTo(const Mac& requester, int64_t time) const;
    int64_t Tbtt(int64_t index) const;  // stand-in time of beacon `index`
    uint64_t TsfAt(int64_t time) const;  // microseconds

    // Whether a probe request (a whole frame) asks this access point for an answer: on the channel
    // it has at `time` (without a time: its configured channel).
    bool AnswersProbe(const Bytes& frame, Channel heardOn, std::optional<int64_t> time = std::nullopt) const;

    // ---- block ack (ap_blockack.cpp) ----------------------------------------------------------------------
    // A station's ADDBA request is answered at once with success and a window of at most 64; the
    // frames below go out at stand-in time `at` on the channel the access point has then. Block-ack
    // action frames go protected to a station with protected management frames and its keys in place
    // (`inTheClear`: an ADDBA request forged in the clear all the same).
    void SendAddba(const Mac& station, uint8_t tid, uint16_t startSequence, uint16_t window, int64_t at,
                   bool inTheClear = false);
    void SendBar(const Mac& station, uint8_t tid, uint16_t startSequence, int64_t at);
    // The access point originates agreements for its own QoS traffic as a real one does: before its
    // first QoS data frame of a TID (0-7) to an associated station it sends an ADDBA request (window
    // 64, starting at that frame's number), once per station and TID until the station associates
    // again; the station's answer is kept (BlockAckAgreements(true)). A new association of the
    // station ends the agreements of both directions.
    // QoS data frames of the TID to the station (From-DS), one per entry, `spacing` apart from `at`,
    // each with an LLC header of the local experimental ether type and the entry's tag in the first 4
    // bytes of a `body`-byte payload.
    void SendStream(const Mac& station, uint8_t tid, const std::vector<StreamFrame>& frames, int64_t at,
                    int64_t spacing, size_t body = 40);
    // One data frame to the station (From-DS, not protected) carrying an LLC/SNAP header of the ether
    // type and the payload, at stand-in time `at`.
    void SendPayload(const Mac& station, uint16_t etherType, const Bytes& payload, int64_t at);
    // The same to the broadcast address, protected under the group key when the access point runs RSN
    // (its next packet number), at stand-in time `at`.
    void SendGroupPayload(uint16_t etherType, const Bytes& payload, int64_t at);
    // Agreements by (station, TID) with their window: those the access point accepted (opened false:
    // the station originates) or those the station accepted (opened true: the access point originates).
    std::map<std::pair<Mac, uint8_t>, uint16_t> BlockAckAgreements(bool opened) const;

    // A frame it sent to a station or on its own (not beacons or probe responses).
    struct Sent {
        int64_t time = 0;
        Channel channel;
        Bytes frame;
    };
    struct Record {
        uint64_t beacons = 0;
        uint64_t probeRequests = 0;     // heard on its channel
        uint64_t probeResponses = 0;
        uint64_t otherFrames = 0;       // addressed to it and not handled yet
        std::vector<uint16_t> otherFrameControls;
        uint64_t dataFrames = 0;        // data frames to it from a station (To-DS)
        uint64_t dataEchoed = 0;        // of them, sent back to their station
        uint64_t authRequests = 0;
        uint64_t assocRequests = 0;
        uint64_t reassocRequests = 0;
        uint64_t deauthsReceived = 0;
        uint64_t disassocsReceived = 0;
        uint64_t dropped = 0;           // too short for their fixed fields, or too long
        uint64_t wepDropped = 0;        // data to a WEP network not protected, or not opening under its key
        uint64_t unanswered = 0;        // requests left unanswered (silent, ignored, vanished)
        uint64_t addbaRequests = 0;     // ADDBA requests from stations (each answered)
        uint64_t addbaResponses = 0;    // answers to its own ADDBA requests
        uint64_t addbaSent = 0;         // its own ADDBA requests, before its QoS traffic of a TID
        uint64_t unprotectedRobustDropped = 0;  // block-ack action frames in the clear from a protected link
        uint64_t streamFrames = 0;      // data frames of SendStream
        std::vector<uint16_t> saQueriesSent;      // transaction ids of its SA Query requests
        std::vector<uint16_t> saQueryAnswers;     // transaction ids of the stations' SA Query responses
        uint64_t saQueryRequests = 0;             // SA Query requests of stations (answered unless ignored)
        std::vector<uint16_t> saQueryRequestIds;  // their transaction ids, in order
        uint64_t dozes = 0;             // a station's frame with the power-management bit began its doze
        uint64_t wakes = 0;             // a station's frame with the bit clear ended its doze
        uint64_t heldForDozing = 0;     // frames that waited for a dozing station
        uint64_t heldDropped = 0;       // of them, given way to later ones, or the station left meanwhile
        std::vector<Sent> sent;
    };
    Record GetRecord() const;
    // Forgets the frames it recorded as sent and the lists of its record (the counts stay): a long run
    // (a fuzz target's) keeps nothing of what went before.
    void ClearRecordedFrames();
    // The handshakes and protected data of an RSN access point (all zero for an open one).
    ApRsnCounters RsnCounters() const;
    // Target wake time: the agreements it holds, the TWT frames it took (with its answers), and the
    // TWT frames it dropped as malformed.
    std::vector<TwtAgreementInfo> TwtAgreements() const;
    std::vector<TwtExchange> TwtExchanges() const;
    uint64_t TwtDropped() const;

    // Party
    bool Hears(Channel c, int64_t t) const override;
    // Its BSSID: a frame to it that it did not hear goes unacknowledged.
    bool Owns(const Mac& address) const override { return address == bssid_; }
    void Receive(const Bytes& frame, const Reception& rx) override;
    void Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out) override;
    std::optional<int8_t> PathSignalDbm(int64_t t) const override;
    std::array<int8_t, 4> ChainOffsets() const override;
    void MediumGone() override;

private:
    void EchoData(const Bytes& frame, const FrameAddresses& a, const Reception& rx);  // lock not held
    Bytes Body(const ApState& s, bool beacon, int64_t time) const;  // fixed fields and elements; lock held
    Bytes Elements(const ApState& s, bool beacon, int64_t time) const;  // lock held
    uint16_t Capability() const;                  // lock held
    uint16_t NextSeq() const;                     // lock held
    int64_t PhaseUnits() const;                   // lock held
    int64_t TbttLocked(int64_t index) const;      // lock held
    int64_t BeaconIndexAtOrAfter(int64_t t) const;  // lock held
    ApState StateLocked(int64_t t) const;         // lock held

    // Stations (lock held); each returns the frames to send (to transmit after the lock is dropped).
    void OnAuth(const FrameAddresses& a, const Bytes& frame, int64_t at, std::vector<Bytes>* out);
    void OnAssoc(const FrameAddresses& a, const Bytes& frame, bool reassoc, int64_t at, std::vector<Bytes>* out,
                 std::optional<Mac>* joined);
    Bytes AuthFrame(const Mac& to, uint16_t algorithm, uint16_t seq, uint16_t status, const Bytes* challenge);
    Bytes AssocResponse(const Mac& to, bool reassoc, uint16_t status, uint16_t aid, const ApState& s, int64_t at);
    Bytes ReasonFrame(uint16_t fc, const Mac& to, uint16_t reason);
    uint16_t FreeAid() const;
    void RunEvent(const ApEvent& e, int64_t due);
    void ReasonFramesLocked(const ApEvent& e, std::vector<Bytes>* frames);  // deauth, disassoc; lock held
    void Send(Channel c, int64_t at, std::vector<Bytes> frames);  // lock not held
    // The access point's transmissions leave in the order they were queued: a frame sealed under a
    // station's pairwise key is queued in the same hold of mutex_ that gave it its packet number, and
    // one thread at a time empties the outbox in order, so that the station never receives a later
    // packet number before an earlier one (its replay check would drop the earlier frame).
    struct Outgoing {
        Channel channel;
        int64_t at;
        Bytes frame;
    };
    void QueueLocked(Channel c, int64_t at, std::vector<Bytes> frames, bool record);  // mutex_ held
    // Power save: the bit of an associated station's frame to the access point (a wake queues what
    // waited); true for a null data frame, which carries nothing more (mutex_ held).
    bool PowerSaveLocked(const FrameAddresses& a, const Reception& rx);
    // A frame for a dozing station waits for its wake (mutex_ held): true when it was kept.
    bool HoldForDozingLocked(Bytes& frame, bool record);
    void Flush();                                                                     // lock not held
    // RSN (ap_rsn.cpp): the keys and handshakes, made at the first association (lock held).
    ApRsn* RsnState();
    uint16_t RsnAssociate(const Mac& station, const uint8_t* elements, size_t length, std::vector<Bytes>* out);
    void SecuredData(const Bytes& frame, const FrameAddresses& a, const Reception& rx);  // lock not held
    void RekeyGroup(int64_t due);  // lock not held
    // The 4-way handshake's message 1 goes again while no message 2 checked out, a second apart, four
    // times in all; then the station is deauthenticated (reason 15, 4-way handshake time-out).
    // `awaited`: the handshake message whose absence the retry answers (2: message 1 again, 4: message 3).
    // A retry belongs to the handshake step that armed it: the next one armed for the station (the next
    // message sent, a new association) makes it stale, and a stale retry sends nothing.
    void ArmHandshakeRetry(const Mac& station, int64_t at, unsigned sent, unsigned awaited = 2);  // lock held
    void HandshakeRetry(const Mac& station, unsigned sent, unsigned awaited, uint64_t armed, int64_t due);  // lock not held
    // Unprotected S1G action frames of associated stations (TWT; lock held).
    void OnAction(const FrameAddresses& a, const Bytes& frame, int64_t time, std::vector<Bytes>* out);
    // A protected action frame of a station with protected management frames (lock held).
    void OnProtectedAction(const FrameAddresses& a, const Bytes& frame, int64_t time, std::vector<Bytes>* out);
    // A block-ack action frame from a station (lock held): true when it was one (answers in `out`).
    // A block-ack action frame (true when it is one; `wasProtected`: it came protected and `frame` is
    // its opened form). A station with protected management frames and its keys in place sends and
    // gets them protected; its unprotected ones are dropped.
    bool OnBlockAckAction(const FrameAddresses& a, const Bytes& frame, std::vector<Bytes>* out, bool wasProtected);
    bool ManagementProtectedLocked(const Mac& station) const;
    Bytes RobustToStationLocked(const Mac& station, Bytes frame);
    // Before its first QoS data frame of `tid` to `station`, numbered `start`: its ADDBA request into
    // `out` (mutex_ held).
    void OriginateLocked(const Mac& station, uint8_t tid, uint16_t start, std::vector<Bytes>* out);
    // A new association of the station: the agreements of both directions end (mutex_ held).
    void EndAgreementsLocked(const Mac& station);
    // SAE authentication (ap_sae.cpp; lock held).
    void OnSae(const Mac& station, uint16_t seq, uint16_t status, const uint8_t* body, size_t length, std::vector<Bytes>* out);

    mutable std::mutex mutex_;
    ApConfig config_;
    unsigned ignoreSaeCommits_ = 0;
    unsigned ignoreSaeConfirms_ = 0;
    bool ignoreSaQueries_ = false;
    int64_t handshakeDelay_ = 0;  // 100 ns units
    uint16_t saQueryId_ = 0;
    Mac bssid_;
    int64_t epoch_;
    uint64_t tsfBase_;
    int64_t responseDelay_;  // 100 ns units
    std::vector<NeighbourInfo> neighbours_;
    Medium* medium_ = nullptr;
    mutable uint16_t seq_ = 0;
    mutable Record record_;
    bool echoData_ = false;
    std::deque<Outgoing> outbox_;
    bool flushing_ = false;
    std::map<uint8_t, uint16_t> echoSequence_;  // next sequence number per TID (16: non-QoS)
    uint32_t wepIv_ = 0;                        // the IV of its next WEP-protected frame
    std::vector<ApEvent> events_;  // by time (stand-in clock)
    std::map<Mac, StationInfo> stations_;
    // Associated stations that doze, with the frames that wait for them (and whether each is recorded).
    struct Dozing {
        std::deque<std::pair<Bytes, bool>> held;
    };
    std::map<Mac, Dozing> dozing_;
    std::map<Mac, Bytes> challenges_;  // shared-key challenge texts sent, by station
    std::map<Mac, uint64_t> handshakeRetries_;  // by station: the number of the latest handshake retry armed
    uint64_t authSeen_ = 0;
    uint64_t assocSeen_ = 0;
    uint32_t challengeCounter_ = 0;
    std::function<void(const Mac&)> onAssociated_;
    std::unique_ptr<ApRsn> rsn_;
    ApTwt twt_;
    std::map<std::pair<Mac, uint8_t>, uint16_t> baAgreements_;  // the stations' agreements it accepted
    std::map<std::pair<Mac, uint8_t>, uint16_t> baAccepted_;    // its own agreements stations accepted
    std::set<std::pair<Mac, uint8_t>> baAsked_;                  // its own requests sent, answered or not
    uint8_t baToken_ = 0;
    // Last: its thread runs the events' frames and must stop before the members go.
    Timeline timeline_;
};

}  // namespace sim::air
