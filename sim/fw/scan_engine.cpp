// The RAM code's scan engine and the chip's radio on the air.
#include "fw/scan_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "air/access_point.h"
#include "air/ap_blockack.h"
#include "air/kept.h"
#include "chip/rx_build.h"
#include "fw/events.h"
#include "fw/link_events.h"
#include "fw/unified_events.h"
#include "kshim/host/control.h"

namespace sim::fw {

using sim::air::Band;
using sim::air::Element;
using sim::air::ElementReader;
using sim::air::FindElement;
using sim::air::kBroadcast;
using sim::air::kUnitsPerMs;
using sim::air::kZeroMac;
using sim::air::PutElement;
using sim::air::PutExtElement;
using sim::air::PutLe16;
using sim::air::PutLe32;
using sim::chip::RxRole;

namespace {

constexpr uint16_t kFcProtectedBit = 0x4000;  // the Protected bit of the frame control
constexpr uint8_t kFcRetryBit = 0x08;          // the Retry bit, in the frame control's second byte

// The receiver hears a frame at its last bit: to a peer that goes away on its notice of absence, the
// last bit must come before the absence begins (the radio itself may send until the moment it leaves).
constexpr int64_t kHeardBeforeAbsence = 1;
// How far ahead of their start the radio books its own data frames (100 ns units): 2 ms.
constexpr int64_t kOwnDataAhead = 20000;

constexpr uint8_t kStatusComplete = 0;
constexpr uint8_t kStatusAborted = 1;
constexpr size_t kReportChannels = 64;
constexpr size_t kLegacyScanDoneLength = 340;
constexpr int64_t kBeaconProbeDelayUnits = 2000;  // probes 0.2 ms after the beacon of a passive channel
constexpr unsigned kMaxProbeCount = 3;
constexpr uint8_t kNloStatusNormal = 1;
constexpr uint32_t kNloDefaultPeriodS = 30;
constexpr uint16_t kMaxDwellMs = 1000;

sim::chip::RxdGeneration RxdGen(sim::chip::Generation g)
{
    switch (g) {
    case sim::chip::Generation::Older:
        return sim::chip::RxdGeneration::Older;
    case sim::chip::Generation::Third:
        return sim::chip::RxdGeneration::Third;
    default:
        return sim::chip::RxdGeneration::Second;
    }
}

uint8_t Rcpi(int dbm) { return static_cast<uint8_t>(std::clamp((dbm + 110) * 2, 0, 220)); }

// The receive descriptor's channel byte: the channel, or in 6 GHz 181 + (channel - 1) / 4.
uint8_t ChannelByte(Channel c)
{
    return c.band == Band::B6G ? static_cast<uint8_t>(181 + (c.number - 1) / 4) : c.number;
}

bool BeaconOrProbeResponse(uint16_t fc) { return fc == sim::air::kFcBeacon || fc == sim::air::kFcProbeResp; }

// HT/VHT/HE maps of `streams` spatial streams, 2 bits per stream, `value` for each supported one.
uint16_t StreamMap(uint8_t streams, uint16_t value)
{
    uint16_t map = 0xFFFF;
    for (unsigned s = 0; s < streams && s < 8; ++s) {
        map = static_cast<uint16_t>((map & ~(3u << (2 * s))) | (value << (2 * s)));
    }
    return map;
}

uint16_t ParseDwellText(const std::string& text, const char* key, bool* found)
{
    const size_t n = std::strlen(key);
    *found = false;
    if (text.compare(0, n, key) != 0 || text.size() <= n || text[n] != ' ') {
        return 0;
    }
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + n + 1, &end, 10);
    if (end == text.c_str() + n + 1) {
        return 0;
    }
    *found = true;
    return static_cast<uint16_t>(std::clamp<long>(v, 0, kMaxDwellMs));
}

// The value of a "Key n" chip-configuration text in microseconds (at most 1 s), none for another key.
std::optional<uint32_t> ParseQuotaText(const std::string& text, const char* key)
{
    const size_t n = std::strlen(key);
    if (text.compare(0, n, key) != 0 || text.size() <= n || text[n] != ' ') {
        return std::nullopt;
    }
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + n + 1, &end, 10);
    if (end == text.c_str() + n + 1) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::clamp<long>(v, 0, 1000000));
}

}  // namespace

// ================================================================================================
// ChannelSharing
// ================================================================================================
Channel ChannelSharing::At(int64_t t) const
{
    const int64_t cycle = Cycle();
    if (cycle <= 0) {
        return station;
    }
    if (t >= stayFrom && t < stayUntil) {
        return owner;
    }
    const int64_t phase = ((t - anchor) % cycle + cycle) % cycle;
    return phase < ownerUnits ? owner : station;
}

int64_t ChannelSharing::NextSend(Channel c, int64_t t) const
{
    const int64_t cycle = Cycle();
    if (cycle <= 0) {
        return t;
    }
    if (c == station && t >= stayFrom && t < stayUntil) {
        t = stayUntil;  // the radio is still on the group's channel
    }
    // The window of the cycle in which a frame may start on `c`.
    int64_t from = 0;
    int64_t to = ownerUnits;
    if (c == owner) {
        // A client's frames follow the null frame that tells its owner it is back.
        from = groupOwner && to > kClientWakeUnits ? kClientWakeUnits : 0;
        const int64_t cut = std::max(marginUnits, kShareGuardUnits);
        if (to > cut) {
            to -= cut;
        }
    } else {
        from = ownerUnits;
        to = cycle;
        if (to - from > kShareGuardUnits) {
            to -= kShareGuardUnits;
        }
    }
    const int64_t phase = ((t - anchor) % cycle + cycle) % cycle;
    if (phase >= from && phase < to) {
        return t;
    }
    return phase < from ? t + (from - phase) : t + (cycle - phase) + from;
}

AbsenceWindows ChannelSharing::OwnerAbsence() const
{
    AbsenceWindows w;
    w.start = anchor + ownerUnits - marginUnits;
    w.duration = stationUnits + marginUnits;
    w.interval = Cycle();
    w.count = 255;
    return w;
}

// ================================================================================================
// ChipScanHost
// ================================================================================================
ChipScanHost::ChipScanHost(sim::chip::Chip& chip)
    : chip_(chip), frameRing_(chip.rings().RxRing(RxRole::Frames)), eventRing_(chip.rings().RxRing(RxRole::Events))
{
}

bool ChipScanHost::PushFrame(const Bytes& buffer)
{
    return chip_.PushRx(frameRing_, buffer.data(), buffer.size()) == sim::chip::RxResult::Ok;
}

bool ChipScanHost::PushEvent(const Bytes& buffer)
{
    return chip_.PushRx(eventRing_, buffer.data(), buffer.size()) == sim::chip::RxResult::Ok;
}

bool ChipScanHost::Gone() { return chip_.Gone(); }

bool ChipScanHost::FramesTaken()
{
    const uint32_t base = sim::chip::kRxRingBase + 0x10 * frameRing_;
    const uint32_t count = chip_.Peek(base + sim::chip::kRingRegCount) & sim::chip::kRingIndexMask;
    if (count == 0) {
        return true;
    }
    const uint32_t cpu = chip_.Peek(base + sim::chip::kRingRegCpuIndex) & sim::chip::kRingIndexMask;
    const uint32_t dma = chip_.Peek(base + sim::chip::kRingRegDmaIndex) & sim::chip::kRingIndexMask;
    return (cpu + 1) % count == dma;
}

// ================================================================================================
// ScanEngine: intake
// ================================================================================================
ScanEngine::ScanEngine(sim::chip::Generation generation, ScanHost& host)
    : generation_(generation), host_(host), domain_(DefaultDomain())
{
}

ScanEngine::~ScanEngine() { AttachAir(nullptr); }

bool ScanEngine::OnAir()
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    return medium_ != nullptr;
}

void ScanEngine::AttachAir(sim::air::Medium* medium)
{
    sim::air::Medium* old;
    {
        std::lock_guard<std::recursive_mutex> air(airMutex_);
        old = medium_;
        medium_ = medium;
    }
    if (old != nullptr && old != medium) {
        old->Leave(this);
    }
    if (medium != nullptr && medium != old) {
        medium->Join(this);
        ResumeHome(kshim::host::ClockNow());
    }
}

void ScanEngine::SetDataHandler(DataHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    dataHandler_ = std::move(handler);
}

void ScanEngine::SetProtectedActionHandler(ProtectedActionHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    protectedActionHandler_ = std::move(handler);
}

void ScanEngine::SetHomeFilter(HomeFilter filter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    homeFilter_ = std::move(filter);
}

bool ScanEngine::SendFrame(const Bytes& frame, int64_t* leftAt)
{
    return SendFrameAt(frame, kshim::host::ClockNow(), leftAt);
}

bool ScanEngine::AwaitsSwitchLocked(const Mac& bssid) const
{
    for (const auto& [index, w] : watched_) {
        if (w.watch.bssid == bssid && w.switchTo && record_.home == w.switchTo) {
            return true;
        }
    }
    return false;
}

bool ScanEngine::SendFrameAt(const Bytes& frame, int64_t now, int64_t* leftAt)
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    int64_t given = now;
    if (leftAt == nullptr) {
        leftAt = &given;
    }
    *leftAt = now;
    std::optional<Channel> home;
    int64_t until = now;
    uint64_t order = 0;
    int64_t units = 0;  // the frame's air time
    // A management or control frame goes ahead of the data frames the radio holds: the device keeps
    // them in queues of their own, so an answer (an ADDBA response, an action frame) never waits behind
    // a data backlog. Held data frames are given to the air one by one, at most kOwnDataAhead before
    // each would start, so the air the radio has taken never lies further ahead than that.
    const bool data = frame.size() >= 2 && sim::air::FrameType(sim::air::Le16(frame.data())) == 2;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        home = ChannelForLocked(frame);
        order = ++framesGiven_;
        // A dozing peer of the host's BSS: the frame waits until it wakes.
        if (frame.size() >= 10 && medium_ != nullptr && home) {
            if (auto d = dozing_.find(sim::air::MacAt(frame.data() + 4)); d != dozing_.end()) {
                d->second.frames.emplace(order, frame);
                ++record_.heldForDozing;
                return true;
            }
        }
        // A BSS being followed to its new channel that has not been heard there: the frame waits for it.
        if (std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
            a && medium_ != nullptr && home && AwaitsSwitchLocked(a->a1)) {
            awaiting_[a->a1].emplace(order, frame);
            ++record_.heldForSwitch;
            return true;
        }
        if (medium_ != nullptr && home) {
            RegisterOwnLinkLocked(frame, *home);
        }
        // The frame's air time: it goes only where it ends before an absence begins.
        units = medium_ != nullptr && home ? sim::air::AirTimeUnits(medium_->RateOf(*home, frame), frame.size() + 4) : 0;
        const bool shared = sharing_ && home && (*home == sharing_->owner || *home == sharing_->station);
        if (shared) {
            until = sharing_->NextSend(*home, now);
            if (sharing_->groupOwner && *home == sharing_->owner && clientDozeGen_ == sharingGen_ && until >= clientDozedAt_) {
                // The client told its owner it dozes: the frame goes in its next share, after its wake.
                const int64_t cycleStart = sharing_->anchor + (clientDozedAt_ - sharing_->anchor) / sharing_->Cycle() * sharing_->Cycle();
                until = sharing_->NextSend(*home, std::max(until, cycleStart + sharing_->Cycle()));
            }
        } else if (ownAbsence_ != nullptr) {
            until = std::max(until, ownAbsence_->FirstFit(now, units));
        }
        std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
        if (a) {
            if (auto it = absentBss_.find(a->a1); it != absentBss_.end()) {
                // The peer's absence, and again the channel's share after it ends (a few rounds).
                for (int round = 0; round < 4; ++round) {
                    int64_t next = it->second.FirstFit(until, units + kHeardBeforeAbsence);
                    if (shared) {
                        next = sharing_->NextSend(*home, next);
                    }
                    if (next == until) {
                        break;
                    }
                    until = next;
                }
            }
        }
        if (medium_ != nullptr && home) {
            until = FitLocked(frame, *home, until, units);
        }
    }
    if (medium_ == nullptr || !home) {
        return false;
    }
    {
        // Frames keep their order on their channel: while held frames of it wait, a later data frame
        // waits behind them (its number would otherwise reach the receiver before theirs).
        std::lock_guard<std::mutex> lock(mutex_);
        if (until > now) {
            ++record_.heldForAbsence;
        }
        Held& held = held_[*home];
        if (until > now || (held.waiting > 0 && data)) {
            held.until = std::max(held.until, until);
            ++held.waiting;
            const int64_t start = std::max(held.left, held.until);
            held.left = start + units;
            *leftAt = held.left;
            const int64_t release = data ? std::max(held.until, start - kOwnDataAhead) : held.until;
            const Channel channel = *home;
            heldFrames_.emplace(order, frame);
            timeline_.At(release, [this, channel, order](int64_t due) {
                TransmitHome(due, order);
                std::lock_guard<std::mutex> lock(mutex_);
                --held_[channel].waiting;
            });
            return true;
        }
    }
    *leftAt = TransmitFitted(frame, *home, now, order);
    return true;
}

void ScanEngine::RegisterOwnLinkLocked(const Bytes& frame, Channel channel)
{
    constexpr size_t kFixed = sim::air::kMgmtHeaderLength + 6;  // capability, status, association id
    if (frame.size() < kFixed) {
        return;
    }
    const uint16_t fc = sim::air::Le16(frame.data()) & 0x00FC;
    if (fc != sim::air::kFcAssocResp && fc != sim::air::kFcReassocResp) {
        return;
    }
    const Mac station = sim::air::MacAt(frame.data() + 4);
    const Mac bssid = sim::air::MacAt(frame.data() + 10);
    auto asked = assocAsked_.find(station);
    if (asked == assocAsked_.end()) {
        return;
    }
    const Bytes request = std::move(asked->second);
    assocAsked_.erase(asked);
    if (sim::air::Le16(frame.data() + sim::air::kMgmtHeaderLength + 2) != 0) {
        return;  // refused
    }
    // What the host's BSS is: the PHYs whose capabilities its answer carries, and its width (HT
    // operation: a secondary channel; VHT operation: 80 MHz and wider).
    const uint8_t* elements = frame.data() + kFixed;
    const size_t length = frame.size() - kFixed;
    sim::air::ApConfig c;
    c.ht = sim::air::FindElement(elements, length, sim::air::kEidHtCaps).has_value();
    c.vht = sim::air::FindElement(elements, length, sim::air::kEidVhtCaps).has_value();
    c.he = sim::air::FindElement(elements, length, sim::air::kEidExtension, sim::air::kExtHeCaps).has_value();
    c.eht = sim::air::FindElement(elements, length, sim::air::kEidExtension, sim::air::kExtEhtCaps).has_value();
    sim::air::ApState state;
    state.channel = channel;
    if (auto op = sim::air::FindElement(elements, length, sim::air::kEidHtOperation); op && op->length >= 2 && (op->body[1] & 0x03) != 0) {
        state.widthMhz = 40;
    }
    if (auto op = sim::air::FindElement(elements, length, sim::air::kEidVhtOperation); op && op->length >= 3 && op->body[0] != 0) {
        state.widthMhz = op->body[2] != 0 ? 160 : 80;
    }
    const sim::air::StationLink link = sim::air::AgreedLink(c, state, request.data(), request.size());
    medium_->SetLinkRate(bssid, station, link.rate);
}

int64_t ScanEngine::FitLocked(const Bytes& frame, Channel home, int64_t from, int64_t units) const
{
    // The frame starts where the channel is free for it, behind the radio's own frames: that moment,
    // not the one it was given at, must lie outside the absences and in the channel's share.
    const bool shared = sharing_ && (home == sharing_->owner || home == sharing_->station);
    const std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
    const auto peer = a ? absentBss_.find(a->a1) : absentBss_.end();
    int64_t until = from;
    for (int round = 0; round < 8; ++round) {
        const int64_t free = medium_->EarliestStart(this, home, until, units);
        int64_t next = free;
        if (shared) {
            next = sharing_->NextSend(home, next);
        } else if (ownAbsence_ != nullptr) {
            next = ownAbsence_->FirstFit(next, units);
        }
        if (peer != absentBss_.end()) {
            next = peer->second.FirstFit(next, units + kHeardBeforeAbsence);
        }
        if (next == free) {
            return free;
        }
        until = next;
    }
    return until;
}

void ScanEngine::TransmitHome(int64_t t, uint64_t order)
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    std::optional<Channel> home;
    Bytes frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto held = heldFrames_.find(order);
        if (held == heldFrames_.end()) {
            return;  // a followed BSS's arrival took it along with the frames that waited for it
        }
        frame = std::move(held->second);
        heldFrames_.erase(held);
        home = ChannelForLocked(frame);
        // Held for an absence, it finds its peer dozing (the peer's doze, heard from before the absence,
        // came after the frame was given): it waits again until the peer wakes.
        if (frame.size() >= 10) {
            if (auto d = dozing_.find(sim::air::MacAt(frame.data() + 4)); d != dozing_.end()) {
                d->second.frames.emplace(order, std::move(frame));
                ++record_.heldForDozing;
                return;
            }
        }
        // Held for an absence, it finds the radio following its BSS to a channel the BSS has not reached.
        if (std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
            a && home && AwaitsSwitchLocked(a->a1)) {
            awaiting_[a->a1].emplace(order, frame);
            ++record_.heldForSwitch;
            return;
        }
    }
    // Released at the end of what held it, the frame may still find the channel taken: where the
    // channel is free for it must again lie outside the absences and in the channel's share.
    if (medium_ != nullptr && home) {
        (void)TransmitFitted(frame, *home, t, order);
    }
}

int64_t ScanEngine::TransmitFitted(const Bytes& frame, Channel home, int64_t from, uint64_t order)
{
    // The other devices on the air book it from their own threads: one may take the stretch chosen
    // here before the frame is booked in it, and the frame would then go behind it, into an absence
    // (where its peer hears nothing, or this radio is away) or out of the channel's share. The medium
    // books the frame only at the start chosen; when that is taken by then, the frame is fitted again
    // from there.
    const int64_t units = sim::air::AirTimeUnits(medium_->RateOf(home, frame), frame.size() + 4);
    constexpr int kTries = 64;
    int64_t t = from;
    for (int tries = 0; tries < kTries; ++tries) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            t = FitLocked(frame, home, t, units);
        }
        bool unheard = false;
        if (const std::optional<int64_t> end = medium_->TransmitAt(this, home, t, frame, &unheard)) {
            if (unheard) {
                std::lock_guard<std::mutex> lock(mutex_);
                (void)KeepUnheardLocked(frame, order);
            }
            return *end;
        }
    }
    // The air never stayed free for it that long: it goes at the first idle stretch.
    bool unheard = false;
    const int64_t end = medium_->Transmit(this, home, t, frame, std::nullopt, &unheard);
    if (unheard) {
        std::lock_guard<std::mutex> lock(mutex_);
        (void)KeepUnheardLocked(frame, order);
    }
    return end;
}

bool ScanEngine::KeepUnheardLocked(const Bytes& frame, uint64_t order)
{
    if (frame.size() < sim::air::kMgmtHeaderLength) {
        return false;
    }
    const unsigned type = sim::air::FrameType(sim::air::Le16(frame.data()));
    const Mac addressee = sim::air::MacAt(frame.data() + 4);
    Bytes retry = frame;
    retry[1] = static_cast<uint8_t>(retry[1] | kFcRetryBit);
    // A followed BSS that announced its switch left its channel before the count's end the radio
    // follows it at, and the frame went there in between: no acknowledgement came. The device sends
    // it again on the new channel with the frames that wait for the BSS there, in the order given.
    if (type == 0 || type == 2) {
        for (const auto& [index, w] : watched_) {
            if (w.watch.bssid == addressee && w.switchTo) {
                awaiting_[addressee].emplace(order, std::move(retry));
                ++record_.heldForSwitch;
                ++record_.unheardKept;
                return true;
            }
        }
    }
    // The device took the frame for the air before the peer's doze reached it, and the frame went
    // behind that doze: the peer had left and sent no acknowledgement. The device keeps it for the
    // peer's wake with what it holds for it (the frames given after it follow it), marked as a retry.
    if (type != 2) {
        return false;
    }
    auto d = dozing_.find(addressee);
    if (d == dozing_.end()) {
        return false;
    }
    d->second.frames.emplace(order, std::move(retry));
    ++record_.heldForDozing;
    ++record_.unheardKept;
    return true;
}

void ScanEngine::WakePeer(const Mac& peer, uint64_t change, int64_t t)
{
    // The air stays taken while the held frames go, so that a frame the device gives meanwhile follows them.
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    std::map<uint64_t, Bytes> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto d = dozing_.find(peer);
        if (d == dozing_.end() || d->second.wake != change) {
            return;  // it dozes again
        }
        frames = std::move(d->second.frames);
        dozing_.erase(d);
    }
    for (const auto& [order, f] : frames) {
        (void)SendFrameAt(f, t);
    }
}

std::optional<Channel> ScanEngine::ChannelForLocked(const Bytes& frame) const
{
    std::optional<Channel> home = record_.home;
    // A client's sharing: frames to its group owner go on the group's channel, the others on the
    // station's.
    if (home && sharing_ && sharing_->groupOwner && frame.size() >= 16) {
        return sim::air::MacAt(frame.data() + 4) == *sharing_->groupOwner ? sharing_->owner : sharing_->station;
    }
    // A frame of an own BSS served in the other band, or sharing the radio's time with home, goes out
    // on that BSS's channel.
    if (home && frame.size() >= 16) {
        const Mac sender = sim::air::MacAt(frame.data() + 10);
        const std::optional<Channel> here = home;
        for (const auto& [bssid, channel] : ownBss_) {
            if (bssid == sender && (channel.band != here->band || (sharing_ && channel == sharing_->owner))) {
                home = channel;
            }
        }
    }
    return home;
}

bool ScanEngine::SendFrameOn(Channel channel, int64_t time, const Bytes& frame)
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    if (medium_ == nullptr) {
        return false;
    }
    medium_->TransmitFixed(this, channel, time, frame);
    return true;
}

void ScanEngine::SetHome(Channel channel)
{
    Tune(static_cast<uint8_t>(channel.band), channel.number, kshim::host::ClockNow());
}

bool ScanEngine::HasHome() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_.home.has_value();
}

void ScanEngine::MediumGone()
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    medium_ = nullptr;
}

void ScanEngine::OnCommand(int64_t due, const std::function<void(int64_t)>& work) { timeline_.At(due, work); }

void ScanEngine::TakeLegacy(const LegacyCommand& c, const RadioIdentity& identity)
{
    if (TakeAddresses(c, identity)) {
        return;
    }
    if (c.cmdId == kLegacyCmdScanAbort && !c.payload.empty() && AbortAtOnce(c.payload[0])) {
        return;
    }
    switch (c.cmdId) {
    case kLegacyCmdScanV2:
    case kLegacyCmdScanV1:
    case kLegacyCmdScanAbort:
    case kLegacyCmdNloConfig:
    case kLegacyCmdNloEnable:
    case kLegacyCmdDomain:
    case 0x1C:  // channel privilege: the radio is on the channel when the grant is reported
        if (c.payload.size() >= 6 && c.payload[2] == 0) {
            Granted(c.payload[5], c.payload[3]);
        }
        [[fallthrough]];
    case 0xCA:  // chip configuration text
        OnCommand(kshim::host::ClockNow(), [this, c](int64_t due) { HandleLegacy(c, due); });
        break;
    default:
        break;
    }
}

void ScanEngine::TakeUnified(const UnifiedCommand& c, const RadioIdentity& identity)
{
    if (TakeAddresses(c, identity)) {
        return;
    }
    if (c.cmdId == kUniCmdScan && c.Find(0x01) == nullptr && c.Find(0x02) != nullptr && !c.fixed.empty() &&
        AbortAtOnce(c.fixed[0])) {
        return;
    }
    switch (c.cmdId) {
    case kUniCmdScan:
    case kUniCmdDomain:
    case 0x27:  // channel privilege: the radio is on the channel when the grant is reported
        if (const UniTlv* t = c.Find(0); t != nullptr && t->value.size() >= 5) {
            Granted(t->value[4], t->value[2]);
        }
        [[fallthrough]];
    case 0x0E:  // chip configuration
        OnCommand(kshim::host::ClockNow(), [this, c](int64_t due) { HandleUnified(c, due); });
        break;
    default:
        break;
    }
}

bool ScanEngine::TakeAddresses(const LegacyCommand& c, const RadioIdentity& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = id;
    if (c.cmdId != kLegacyCmdBssActivate) {
        return false;
    }
    const Bytes& p = c.payload;
    if (p.size() >= 10) {
        if (p[1] != 0) {
            bssAddress_[p[0]] = sim::air::MacAt(p.data() + 4);
        } else {
            bssAddress_.erase(p[0]);
        }
    }
    return true;
}

bool ScanEngine::TakeAddresses(const UnifiedCommand& c, const RadioIdentity& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = id;
    if (c.cmdId == kUniCmdDevInfo) {
        if (const UniTlv* t = c.Find(0); t != nullptr && t->value.size() >= 8 && !c.fixed.empty()) {
            if (t->value[0] != 0) {
                ownMac_[c.fixed[0]] = sim::air::MacAt(t->value.data() + 2);
            } else {
                ownMac_.erase(c.fixed[0]);
            }
        }
        return true;
    }
    if (c.cmdId == kUniCmdBssInfo) {
        if (const UniTlv* t = c.Find(0); t != nullptr && t->value.size() >= 2 && !c.fixed.empty()) {
            if (t->value[0] != 0) {
                bssOwnMac_[c.fixed[0]] = t->value[1];
            } else {
                bssOwnMac_.erase(c.fixed[0]);
            }
        }
        return true;
    }
    return false;
}

void ScanEngine::Reset()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bssAddress_.clear();
        ownMac_.clear();
        bssOwnMac_.clear();
        absentBss_.clear();
        awaiting_.clear();
        groupOwners_.clear();
        dozing_.clear();
    }
    OnCommand(kshim::host::ClockNow(), [this](int64_t) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++scanGen_;
        ++homeGen_;
        ++nloGen_;
        if (current_) {
            record_.scans.push_back(current_->run);
            sim::air::KeepLatest(&record_.scans, kKeptScans);
            current_.reset();
        }
        record_.home.reset();
        record_.stationQuotaUs = 0;
        record_.ownerQuotaUs = 0;
        record_.clientQuotaUs = 0;
        record_.absenceMarginUs = 0;
        UpdateSharingLocked();
        record_.nloRunning = false;
        record_.nlo.reset();
        record_.domain.reset();
        record_.minDwellMs = 0;
        record_.dfsDwellMs = 0;
        domain_ = DefaultDomain();
        watched_.clear();
    });
}

void ScanEngine::SetBeaconWatches(const std::vector<BeaconWatch>& watches)
{
    const int64_t now = kshim::host::ClockNow();
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<uint8_t, Watched> next;
    for (const BeaconWatch& w : watches) {
        auto old = watched_.find(w.bssIndex);
        if (old != watched_.end() && old->second.watch.bssid == w.bssid) {
            next[w.bssIndex] = old->second;
            next[w.bssIndex].watch = w;
        } else {
            next[w.bssIndex] = Watched{w, now, false, std::nullopt};
        }
    }
    watched_ = std::move(next);
    UpdateSharingLocked();  // a client's sharing needs both of its connections
    // Frames that waited for a BSS no longer watched (its link is gone) are dropped with it.
    for (auto it = awaiting_.begin(); it != awaiting_.end();) {
        const bool kept = std::any_of(watched_.begin(), watched_.end(),
                                      [&](const auto& w) { return w.second.watch.bssid == it->first; });
        it = kept ? std::next(it) : awaiting_.erase(it);
    }
}

constexpr uint8_t kEidChannelSwitchAnnouncement = 37;

void ScanEngine::FollowSwitchLocked(uint8_t bssIndex, Watched& w, const Bytes& frame, const sim::air::Reception& rx,
                                    std::optional<Retune>* retune)
{
    constexpr size_t kFixed = sim::air::kMgmtHeaderLength + 12;  // time stamp, interval, capability
    if (frame.size() <= kFixed) {
        return;
    }
    std::optional<sim::air::Element> csa =
        sim::air::FindElement(frame.data() + kFixed, frame.size() - kFixed, kEidChannelSwitchAnnouncement);
    if (!csa || csa->length != 3) {
        return;
    }
    const Channel to{rx.channel.band, csa->body[1]};
    if (to == rx.channel || !sim::air::ValidChannel(to)) {
        return;
    }
    // The BSS goes on on the new channel at the beacon time its count ends at: this beacon carried
    // `count`, each later beacon time at which it is present takes one off (one inside an absence it
    // announced takes nothing off: it sends no beacon then), and the time after the beacon of count 1
    // is the switch (count 0: at once).
    const uint8_t count = csa->body[2];
    const int64_t interval = static_cast<int64_t>(w.watch.intervalTu) * sim::air::kUnitsPerTu;
    int64_t at = rx.start;  // the beacon's time
    if (count > 0 && interval > 0) {
        const auto absent = absentBss_.find(w.watch.bssid);
        unsigned left = count - 1u;
        // Bounded: an absence is shorter than its interval, so beacon times between absences come.
        for (int64_t k = 1; k <= 256 * static_cast<int64_t>(count); ++k) {
            at = rx.start + k * interval;
            if (left == 0) {
                break;
            }
            if (absent == absentBss_.end() || !absent->second.AbsentAt(at)) {
                --left;
            }
        }
    }
    w.switchTo = to;
    w.switchPlan = ++switchPlans_;
    const int64_t patience = static_cast<int64_t>(kBeaconLossIntervals) * std::max(interval, sim::air::kUnitsPerTu);
    *retune = Retune{at, to, bssIndex, w.switchPlan, patience};
}

void ScanEngine::FinishSwitch(uint8_t bssIndex, uint64_t plan, int64_t t)
{
    // The air stays taken from the moment the switch is over until the frames that waited for it went:
    // a frame the device gives meanwhile no longer waits for the BSS, and would otherwise go before them
    // with a later packet number, so that the BSS would drop them as replays.
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    std::map<uint64_t, Bytes> frames;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = watched_.find(bssIndex);
        if (it == watched_.end() || it->second.switchPlan != plan || !it->second.switchTo) {
            return;  // over already, or reckoned anew
        }
        it->second.switchTo.reset();
        const Mac bssid = it->second.watch.bssid;
        if (auto wait = awaiting_.find(bssid); wait != awaiting_.end()) {
            frames = std::move(wait->second);
            awaiting_.erase(wait);
        }
        // Frames to it still held for an absence were given before some of those: they go with them,
        // in order.
        for (auto held = heldFrames_.begin(); held != heldFrames_.end();) {
            const std::optional<sim::air::FrameAddresses> a =
                sim::air::ReadAddresses(held->second.data(), held->second.size());
            if (a && a->a1 == bssid) {
                frames.emplace(held->first, std::move(held->second));
                held = heldFrames_.erase(held);
            } else {
                ++held;
            }
        }
    }
    for (const auto& [order, f] : frames) {
        (void)SendFrameAt(f, t);
    }
}

void ScanEngine::CheckBeacons(uint64_t gen, int64_t t)
{
    std::vector<uint8_t> lost;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != homeGen_ || current_ || !record_.home) {
            return;  // the radio is away: nothing can be heard, nothing counts
        }
        for (auto& [index, w] : watched_) {
            int64_t limit = static_cast<int64_t>(kBeaconLossIntervals) * w.watch.intervalTu * sim::air::kUnitsPerTu;
            // While the radio shares its time, only the time on the BSS's channel counts.
            if (sharing_ && w.watch.channel && sharing_->Cycle() > 0) {
                const int64_t share = *w.watch.channel == sharing_->owner     ? sharing_->ownerUnits
                                      : *w.watch.channel == sharing_->station ? sharing_->stationUnits
                                                                              : sharing_->Cycle();
                if (share > 0) {
                    limit = limit * sharing_->Cycle() / share;
                }
            }
            if (!w.raised && t - w.lastHeard >= limit) {
                w.raised = true;
                lost.push_back(index);
                record_.beaconTimeouts.push_back(index);
                sim::air::KeepLatest(&record_.beaconTimeouts, kKeptEntries);
            }
        }
    }
    for (uint8_t index : lost) {
        EmitEvent(BeaconTimeoutEvent(generation_, index, kBeaconLossReason), 0, t);
    }
}

void ScanEngine::HandleText(const std::string& text)
{
    bool found = false;
    uint16_t v = ParseDwellText(text, "ScnChannelDwellTimeMin", &found);
    std::lock_guard<std::mutex> lock(mutex_);
    // The quotas of time sharing (a group owner's, a client's, the station's) and the owner's absence margin.
    const std::pair<const char*, uint32_t*> quotas[] = {{"MccStaQuotaTimeInUs", &record_.stationQuotaUs},
                                                        {"MccP2pGoQuotaTimeInUs", &record_.ownerQuotaUs},
                                                        {"MccP2pGcQuotaTimeInUs", &record_.clientQuotaUs},
                                                        {"CnmAbsenceMarginInUs", &record_.absenceMarginUs}};
    for (const auto& [key, field] : quotas) {
        if (const std::optional<uint32_t> us = ParseQuotaText(text, key)) {
            *field = *us;
            UpdateSharingLocked();
            return;
        }
    }
    if (found) {
        record_.minDwellMs = v;
        return;
    }
    v = ParseDwellText(text, "ScnChannelDFSTime", &found);
    if (found) {
        record_.dfsDwellMs = v;
    }
}

void ScanEngine::SetDomain(std::optional<Domain> domain)
{
    if (domain) {
        std::lock_guard<std::mutex> lock(mutex_);
        domain_ = *domain;
        record_.domain = std::move(*domain);
    }
}

std::optional<Channel> ScanEngine::GrantedChannel(uint8_t band, uint8_t number)
{
    const Channel ch{static_cast<Band>(band), number};
    if (band < 1 || band > 3 || !sim::air::ValidChannel(ch)) {
        return std::nullopt;
    }
    return ch;
}

void ScanEngine::Granted(uint8_t band, uint8_t number)
{
    if (std::optional<Channel> ch = GrantedChannel(band, number)) {
        std::lock_guard<std::mutex> lock(mutex_);
        MoveHomeLocked(*ch);
    }
}

bool ScanEngine::AtHomeLocked(Channel c) const
{
    if (!record_.home) {
        return false;
    }
    if (*record_.home == c || (sharing_ && (sharing_->owner == c || sharing_->station == c))) {
        return true;
    }
    for (const Channel& other : OtherBandLocked()) {
        if (other == c) {
            return true;
        }
    }
    return false;
}

std::vector<Channel> ScanEngine::OtherBandLocked() const
{
    std::vector<Channel> out;
    if (!record_.home) {
        return out;
    }
    for (const auto& [bssid, channel] : ownBss_) {
        if (channel.band != record_.home->band && std::find(out.begin(), out.end(), channel) == out.end()) {
            out.push_back(channel);
        }
    }
    return out;
}

bool ScanEngine::OnChannelLocked(Channel c, int64_t t) const
{
    if (!AtHomeLocked(c)) {
        return false;
    }
    if (!sharing_ || (c != sharing_->owner && c != sharing_->station)) {
        return true;
    }
    if (sharing_->groupOwner && clientDozeDueGen_ == sharingGen_ && t >= clientShareEnd_ &&
        t < clientShareEnd_ + sharing_->stationUnits) {
        // The client's doze has yet to go: the radio stays on the group's channel until it has, and
        // the doze goes behind the owner's frames heard meanwhile.
        if (c == sharing_->owner) {
            clientHeardUntil_ = std::max(clientHeardUntil_, t);
            return true;
        }
        return false;
    }
    return sharing_->At(t) == c;
}

void ScanEngine::UpdateSharingLocked()
{
    std::optional<ChannelSharing> next;
    if (record_.home && record_.stationQuotaUs != 0 && record_.ownerQuotaUs != 0) {
        for (const auto& [bssid, channel] : ownBss_) {
            if (channel.band == record_.home->band && channel != *record_.home) {
                next = ChannelSharing{};
                next->owner = channel;
                next->station = *record_.home;
                next->ownerUnits = static_cast<int64_t>(record_.ownerQuotaUs) * 10;
                next->stationUnits = static_cast<int64_t>(record_.stationQuotaUs) * 10;
                // The margin is taken from the owner's share, of which it leaves at least half.
                next->marginUnits = std::min<int64_t>(static_cast<int64_t>(record_.absenceMarginUs) * 10,
                                                      next->ownerUnits / 2);
                break;
            }
        }
    }
    if (!next && record_.home && record_.stationQuotaUs != 0 && record_.clientQuotaUs != 0) {
        // A client: a connected group owner and a connected BSS on another channel of its band, one of
        // the two channels home.
        for (const auto& [groupIndex, group] : watched_) {
            if (next || !group.watch.channel || groupOwners_.count(group.watch.bssid) == 0) {
                continue;
            }
            const Channel g = *group.watch.channel;
            for (const auto& [stationIndex, station] : watched_) {
                if (stationIndex == groupIndex || !station.watch.channel || groupOwners_.count(station.watch.bssid) != 0) {
                    continue;
                }
                const Channel c = *station.watch.channel;
                if (c.band != g.band || c == g || (*record_.home != c && *record_.home != g)) {
                    continue;
                }
                next = ChannelSharing{};
                next->owner = g;
                next->station = c;
                next->groupOwner = group.watch.bssid;
                next->client = ScanAddress(groupIndex);
                next->stationBss = station.watch.bssid;
                next->stationAddress = ScanAddress(stationIndex);
                next->ownerUnits = static_cast<int64_t>(record_.clientQuotaUs) * 10;
                next->stationUnits = static_cast<int64_t>(record_.stationQuotaUs) * 10;
                break;
            }
        }
    }
    if (!next) {
        if (sharing_ && ownAbsence_ != nullptr) {
            ownAbsence_->SetShared(std::nullopt);
        }
        std::optional<Channel> remaining;
        if (sharing_) {
            ++sharingGen_;
            ClientStaysLocked();
            StationStaysLocked();
            remaining = RemainingChannelLocked();
        }
        sharing_.reset();
        if (remaining) {
            // The radio is on the remaining connection's channel from now on, as the sharing ends: a
            // frame the host gives for that connection from this moment goes out there, and its peer's
            // frames are heard there. The home listening there starts in the engine's turn.
            MoveHomeLocked(*remaining);
            const uint64_t gen = homeGen_;
            timeline_.At(kshim::host::ClockNow(), [this, gen](int64_t due) { HomeListen(gen, due); });
        }
        return;
    }
    if (sharing_ && sharing_->owner == next->owner && sharing_->station == next->station &&
        sharing_->ownerUnits == next->ownerUnits && sharing_->stationUnits == next->stationUnits &&
        sharing_->marginUnits == next->marginUnits && sharing_->groupOwner == next->groupOwner &&
        sharing_->client == next->client && sharing_->stationBss == next->stationBss &&
        sharing_->stationAddress == next->stationAddress) {
        return;  // the cycle goes on as it runs
    }
    if (sharing_ && sharing_->groupOwner != next->groupOwner) {
        ClientStaysLocked();  // (a client's new cycle starts with its wake)
    }
    if (sharing_ && (sharing_->stationBss != next->stationBss || sharing_->stationAddress != next->stationAddress)) {
        StationStaysLocked();  // (a station's new cycle starts with its doze)
    }
    // A new cycle, from now, the group's share first.
    next->anchor = kshim::host::ClockNow();
    sharing_ = next;
    ++sharingGen_;
    record_.sharings.push_back(*next);
    sim::air::KeepLatest(&record_.sharings, kKeptEntries);
    if (ownAbsence_ != nullptr) {
        ownAbsence_->SetShared(next->groupOwner ? std::nullopt : std::optional<AbsenceWindows>(next->OwnerAbsence()));
    }
    if (next->groupOwner) {
        const uint64_t gen = sharingGen_;
        // The station dozes at its BSS before the radio leaves for the group's share, and that null
        // frame goes ahead of the client's wake.
        timeline_.At(next->anchor, [this, gen](int64_t due) { StationTurn(gen, due, false); });
        timeline_.At(next->anchor, [this, gen](int64_t due) { ClientTurn(gen, due, true); });
    }
}

void ScanEngine::StationStaysLocked()
{
    if (!sharing_ || !sharing_->stationBss || !stationDozing_) {
        return;
    }
    stationDozing_ = false;
    const Mac bss = *sharing_->stationBss;
    const bool stillConnected =
        std::any_of(watched_.begin(), watched_.end(), [&](const auto& w) { return w.second.watch.bssid == bss; });
    if (!stillConnected || current_) {
        return;
    }
    const int64_t now = kshim::host::ClockNow();
    const Bytes frame = NullFrame(bss, sharing_->stationAddress, false);
    const Channel channel = sharing_->station;
    record_.stationPowerSave.push_back({now, false});
    sim::air::KeepLatest(&record_.stationPowerSave, kKeptEntries);
    timeline_.At(now, [this, channel, frame](int64_t due) {
        std::lock_guard<std::recursive_mutex> air(airMutex_);
        if (medium_ != nullptr) {
            medium_->Transmit(this, channel, due, frame);
        }
    });
}

void ScanEngine::StationTurn(uint64_t gen, int64_t t, bool awake)
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    Bytes frame;
    Channel channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != sharingGen_ || !sharing_ || !sharing_->stationBss || sharing_->Cycle() <= 0) {
            return;
        }
        const ChannelSharing& s = *sharing_;
        channel = s.station;
        if (awake && t >= s.stayFrom && t < s.stayUntil) {
            // The radio is still on the group's channel, its client's doze having gone late.
            const int64_t at = s.stayUntil;
            timeline_.At(at, [this, gen](int64_t due) { StationTurn(gen, due, true); });
            return;
        }
        // Awake as the station's share starts; dozing from the last moment a frame of it may start on.
        const int64_t cycleStart = s.anchor + (t - s.anchor) / s.Cycle() * s.Cycle();
        const int64_t guard = s.stationUnits > kShareGuardUnits ? kShareGuardUnits : 0;  // as NextSend cuts it
        const int64_t shareStart = cycleStart + s.ownerUnits;
        const int64_t next = awake ? cycleStart + s.Cycle() - guard : (t < shareStart ? shareStart : shareStart + s.Cycle());
        timeline_.At(next, [this, gen, awake](int64_t due) { StationTurn(gen, due, !awake); });
        if (current_) {
            return;  // a scan holds the radio
        }
        frame = NullFrame(*s.stationBss, s.stationAddress, !awake);
        stationDozing_ = !awake;
        record_.stationPowerSave.push_back({t, !awake});
        sim::air::KeepLatest(&record_.stationPowerSave, kKeptEntries);
    }
    if (medium_ != nullptr) {
        medium_->TransmitAhead(this, channel, t, frame);  // at its moment, as the client's
    }
}

void ScanEngine::ClientStaysLocked()
{
    // A client's sharing ends (or starts anew, awake first) while it is still its owner's client: the
    // owner must not go on holding its frames for a turn at the station that does not come.
    if (!sharing_ || !sharing_->groupOwner) {
        return;
    }
    const bool stillClient = std::any_of(watched_.begin(), watched_.end(),
                                         [&](const auto& w) { return w.second.watch.bssid == *sharing_->groupOwner; });
    if (!stillClient || current_) {
        return;
    }
    const int64_t now = kshim::host::ClockNow();
    const Bytes frame = NullFrame(*sharing_->groupOwner, sharing_->client, false);
    const Channel channel = sharing_->owner;
    record_.powerSave.push_back({now, false});
    sim::air::KeepLatest(&record_.powerSave, kKeptEntries);
    timeline_.At(now, [this, channel, frame](int64_t due) {
        std::lock_guard<std::recursive_mutex> air(airMutex_);
        if (medium_ != nullptr) {
            medium_->Transmit(this, channel, due, frame);
        }
    });
}

std::optional<Channel> ScanEngine::RemainingChannelLocked() const
{
    if (!sharing_ || !sharing_->groupOwner || !record_.home) {
        return std::nullopt;
    }
    const auto connectedOn = [&](Channel c) {
        return std::any_of(watched_.begin(), watched_.end(), [&](const auto& w) { return w.second.watch.channel == c; });
    };
    if (connectedOn(*record_.home)) {
        return std::nullopt;
    }
    for (const Channel c : {sharing_->owner, sharing_->station}) {
        if (connectedOn(c)) {
            return c;
        }
    }
    return std::nullopt;
}

Bytes ScanEngine::NullFrame(const Mac& bss, const Mac& from, bool dozing)
{
    // Null data to the BSS (To-DS), the power-management bit telling whether the sender dozes.
    Bytes frame(sim::air::kMgmtHeaderLength, 0);
    frame[0] = 0x48;
    frame[1] = static_cast<uint8_t>(0x01 | (dozing ? 0x10 : 0x00));
    std::copy(bss.begin(), bss.end(), frame.begin() + 4);
    std::copy(from.begin(), from.end(), frame.begin() + 10);
    std::copy(bss.begin(), bss.end(), frame.begin() + 16);
    const uint16_t seq = static_cast<uint16_t>(nullSequence_++ & 0x0FFF);
    frame[22] = static_cast<uint8_t>((seq & 0x0F) << 4);
    frame[23] = static_cast<uint8_t>(seq >> 4);
    return frame;
}

void ScanEngine::ClientTurn(uint64_t gen, int64_t t, bool awake)
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    Bytes frame;
    Channel channel;
    int64_t heardUntil = 0;  // the end of the owner's last frame heard past the share's end
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != sharingGen_ || !sharing_ || !sharing_->groupOwner || sharing_->Cycle() <= 0) {
            return;
        }
        heardUntil = clientHeardUntil_;
        const ChannelSharing& s = *sharing_;
        channel = s.owner;
        // The cycle this turn belongs to; the client dozes from the last moment a frame of its share may
        // start on.
        const int64_t cycleStart = s.anchor + (t - s.anchor) / s.Cycle() * s.Cycle();
        const int64_t guard = s.ownerUnits > kShareGuardUnits ? kShareGuardUnits : 0;  // as NextSend cuts it
        int64_t next = awake ? cycleStart + s.ownerUnits - guard : cycleStart + s.Cycle();
        // The owner hears nothing while it is away on its notice of absence: a null frame that would go
        // then goes where the owner hears it. The doze goes just before the owner's absence starts, its
        // last bit the owner's last moment there (it sends nothing until the absence ends, when the radio
        // has left); the wake as the absence ends, while the group's share lasts.
        if (auto w = absentBss_.find(*s.groupOwner); w != absentBss_.end() && w->second.AbsentAt(next)) {
            const int64_t end = w->second.EndOf(next);
            const int64_t start = end - w->second.duration;
            const int64_t nullUnits = sim::air::AirTimeUnits(sim::air::BasicRate(s.owner.band == sim::air::Band::B2G4),
                                                             sim::air::kMgmtHeaderLength + 4);
            if (awake && start - nullUnits > t) {
                next = start - nullUnits;
            } else if (!awake && end < cycleStart + s.Cycle() + s.ownerUnits - guard) {
                next = end;
            }
        }
        timeline_.At(next, [this, gen, awake](int64_t due) { ClientTurn(gen, due, !awake); });
        if (awake) {
            // The doze to come keeps the radio on the group's channel until it has gone.
            clientDozeDueGen_ = gen;
            clientShareEnd_ = cycleStart + s.ownerUnits;
            clientHeardUntil_ = 0;
        }
        if (current_) {
            clientDozeDueGen_ = ~uint64_t{0};
            return;  // a scan holds the radio
        }
        frame = NullFrame(*s.groupOwner, s.client, !awake);
        if (awake) {
            clientDozeGen_ = ~uint64_t{0};
        } else {
            clientDozedAt_ = t;
            clientDozeGen_ = gen;
        }
        record_.powerSave.push_back({t, !awake});
        sim::air::KeepLatest(&record_.powerSave, kKeptEntries);
    }
    if (medium_ == nullptr) {
        return;
    }
    // A null frame goes at its moment, ahead of the client's own frames placed in a later share; a
    // doze goes behind the owner's frames heard past the share's end, and the radio leaves the group's
    // channel only once it has gone.
    const int64_t from = awake ? t : std::max(t, heardUntil);
    const int64_t end = medium_->TransmitAhead(this, channel, from, frame);
    if (!awake) {
        std::lock_guard<std::mutex> lock(mutex_);
        clientDozeDueGen_ = ~uint64_t{0};  // gone: the radio leaves once it has
        if (gen == sharingGen_ && sharing_) {
            const int64_t shareEnd = sharing_->anchor + (t - sharing_->anchor) / sharing_->Cycle() * sharing_->Cycle() +
                                     sharing_->ownerUnits;
            if (end > shareEnd) {
                sharing_->stayFrom = shareEnd;
                sharing_->stayUntil = end;
            }
        }
    }
}

void ScanEngine::SetOwnBss(const std::vector<std::pair<Mac, Channel>>& bss)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ownBss_ = bss;
    UpdateSharingLocked();
}

void ScanEngine::MoveHomeLocked(Channel ch)
{
    if (record_.home != ch) {
        record_.home = ch;
        ++homeGen_;  // the radio left its channel: what was on its way from there is lost
        UpdateSharingLocked();
    }
}

void ScanEngine::Tune(uint8_t band, uint8_t number, int64_t due)
{
    const std::optional<Channel> ch = GrantedChannel(band, number);
    if (!ch) {
        return;
    }
    uint64_t gen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        MoveHomeLocked(*ch);
        // A scan holds the radio (it comes back after it), or it listens there already: the frames
        // on their way to the host still arrive.
        if (current_ || listeningGen_ == homeGen_) {
            return;
        }
        gen = homeGen_;
    }
    HomeListen(gen, due);
}

void ScanEngine::HandleLegacy(const LegacyCommand& c, int64_t due)
{
    const Bytes& p = c.payload;
    std::vector<std::string> faults;
    switch (c.cmdId) {
    case kLegacyCmdScanV2:
    case kLegacyCmdScanV1: {
        std::optional<ScanRequest> r = c.cmdId == kLegacyCmdScanV2 ? DecodeScanV2(p, &faults) : DecodeScanV1(p, &faults);
        if (r) {
            StartScan(std::move(*r), false, due);
        }
        break;
    }
    case kLegacyCmdScanAbort:
        if (!p.empty()) {
            AbortScan(p[0], due);
        }
        break;
    case kLegacyCmdNloConfig:
        if (std::optional<NloRequest> r = DecodeNloConfig(p, &faults)) {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.nlo = std::move(*r);
        }
        break;
    case kLegacyCmdNloEnable:
        if (!p.empty()) {
            const bool start = p[0] == 0;
            uint64_t gen = 0;
            std::optional<uint64_t> home;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++nloGen_;
                if (current_ && current_->run.offload) {
                    record_.scans.push_back(current_->run);
                    sim::air::KeepLatest(&record_.scans, kKeptScans);
                    current_.reset();
                    ++scanGen_;
                }
                record_.nloRunning = start && record_.nlo.has_value();
                if (start && !record_.nlo) {
                    faults.push_back("network list offload started without profiles");
                }
                gen = nloGen_;
                if (!start) {
                    home = ReturnHomeLocked(due);
                }
            }
            if (start) {
                NloCycle(gen, 0, due);
            } else if (home) {
                HomeListen(*home, due);
            }
        }
        break;
    case kLegacyCmdDomain:
        SetDomain(DecodeDomain(p, &faults));
        break;
    case 0x1C:
        if (p.size() >= 6 && p[2] == 0) {
            Tune(p[5], p[3], due);
        }
        break;
    case 0xCA:
        if (p.size() >= 8) {
            const char* text = reinterpret_cast<const char*>(p.data() + 8);
            HandleText(std::string(text, strnlen(text, p.size() - 8)));
        }
        break;
    default:
        break;
    }
    KeepFaults(faults);
}

void ScanEngine::KeepFaults(const std::vector<std::string>& faults)
{
    if (!faults.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.faults.insert(record_.faults.end(), faults.begin(), faults.end());
    }
}

void ScanEngine::HandleUnified(const UnifiedCommand& c, int64_t due)
{
    std::vector<std::string> faults;
    switch (c.cmdId) {
    case kUniCmdScan:
        if (c.Find(0x01) != nullptr) {
            if (std::optional<ScanRequest> r = DecodeUnifiedScan(c, &faults)) {
                StartScan(std::move(*r), false, due);
            }
        } else if (c.Find(0x02) != nullptr) {
            if (!c.fixed.empty()) {
                AbortScan(c.fixed[0], due);
            }
        } else if (const UniTlv* t = c.Find(0x04)) {
            LegacyCommand enable;
            enable.cmdId = kLegacyCmdNloEnable;
            enable.payload = {t->value.empty() ? uint8_t{1} : t->value[0], 0, 0, 0};
            HandleLegacy(enable, due);
        } else if (std::optional<NloRequest> r = DecodeUnifiedNlo(c, &faults)) {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.nlo = std::move(*r);
        }
        break;
    case kUniCmdDomain:
        SetDomain(DecodeUnifiedDomain(c, &faults));
        break;
    case 0x27:
        if (const UniTlv* t = c.Find(0); t != nullptr && t->value.size() >= 5) {
            Tune(t->value[4], t->value[2], due);
        }
        break;
    case 0x0E:
        if (const UniTlv* t = c.Find(2); t != nullptr && t->value.size() >= 8) {
            const size_t n = std::min<size_t>(sim::air::Le16(t->value.data() + 4), t->value.size() - 8);
            const char* text = reinterpret_cast<const char*>(t->value.data() + 8);
            HandleText(std::string(text, strnlen(text, n)));
        }
        break;
    default:
        break;
    }
    KeepFaults(faults);
}

// ================================================================================================
// ScanEngine: scans
// ================================================================================================
std::vector<ScanEngine::Plan> ScanEngine::PlanFor(const ScanRequest& r) const
{
    std::vector<Channel> channels;
    if (r.channelType == kChannelsListed || !r.channels.empty()) {
        channels = r.channels;
    } else {
        for (const DomainChannel& d : domain_.channels) {
            const Band b = d.channel.band;
            const bool take = r.channelType == kChannels2G4   ? b == Band::B2G4
                              : r.channelType == kChannels5G  ? b == Band::B5G
                              : r.channelType == kChannelsSocial
                                  ? b == Band::B2G4 && (d.channel.number == 1 || d.channel.number == 6 ||
                                                        d.channel.number == 11)
                                  : true;
            if (take) {
                channels.push_back(d.channel);
            }
        }
    }
    std::vector<Plan> plan;
    const bool activeScan = r.scanType != 0;
    for (const Channel& c : channels) {
        if (c.band == Band::B6G && !identity_.sixGhz) {
            continue;  // the radio has no 6 GHz
        }
        uint32_t flags = sim::air::IsDfs(c) ? kDomainRadar : 0;
        for (const DomainChannel& d : domain_.channels) {
            if (d.channel == c) {
                flags |= d.flags;
                break;
            }
        }
        const bool passiveChannel = (flags & (kDomainPassive | kDomainRadar)) != 0;
        Plan p{c, activeScan && !passiveChannel, activeScan && passiveChannel, 0, 0};
        if (p.active) {
            const uint16_t min = r.minDwellMs != 0   ? r.minDwellMs
                                 : record_.minDwellMs != 0 ? record_.minDwellMs
                                                           : kDefaultMinDwellMs;
            const uint16_t max = std::max<uint16_t>(r.dwellMs != 0 ? r.dwellMs : kDefaultDwellMs, min);
            p.minUnits = min * kUnitsPerMs;
            p.maxUnits = max * kUnitsPerMs;
        } else {
            uint16_t d = r.dwellMs != 0 ? r.dwellMs : kDefaultPassiveDwellMs;
            if (passiveChannel && record_.dfsDwellMs != 0) {
                d = record_.dfsDwellMs;
            }
            p.minUnits = p.maxUnits = static_cast<int64_t>(d) * kUnitsPerMs;
        }
        plan.push_back(p);
    }
    return plan;
}

void ScanEngine::WithholdScanDone(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    withholdScanDone_ = on;
}

void ScanEngine::EndCurrentLocked(bool aborted, int64_t t, std::vector<Bytes>* events)
{
    if (!current_) {
        return;
    }
    ScanRun& run = current_->run;
    if (!run.visits.empty() && run.visits.back().end == 0) {
        run.visits.back().end = t;
    }
    run.end = t;
    run.aborted = aborted;
    run.done = true;
    if (!run.offload && !withholdScanDone_) {
        events->push_back(ScanDoneEvent(run));
    }
    record_.scans.push_back(run);
    sim::air::KeepLatest(&record_.scans, kKeptScans);
    current_.reset();
}

void ScanEngine::StartScan(ScanRequest request, bool offload, int64_t due)
{
    std::vector<Bytes> events;
    uint64_t gen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_) {
            // A new scan takes over from a running one, which ends as aborted; an offload scan that
            // gives way looks again a second later.
            if (current_->run.offload && !offload) {
                const uint64_t nloGen = nloGen_;
                const unsigned cycle = current_->offloadCycle;
                timeline_.At(due + 1000 * kUnitsPerMs,
                             [this, nloGen, cycle](int64_t at) { NloCycle(nloGen, cycle, at); });
            }
            EndCurrentLocked(true, due, &events);
        }
        ++scanGen_;
        ++homeGen_;
        gen = scanGen_;
        current_.emplace();
        current_->plan = PlanFor(request);
        current_->run.request = std::move(request);
        current_->run.offload = offload;
        current_->run.start = due;
    }
    for (Bytes& e : events) {
        EmitEvent(std::move(e), 0, due);
    }
    StartChannel(gen, due);
}

// An abort of the running scan takes the radio back as the command arrives, as a channel grant does
// (a grant that follows the abort is reported at once, and the host sends on the granted channel
// then): the scan ends and the radio is home before any later command. The scan done and the home
// listening follow on the timeline. An abort of a scan that is not running (yet) waits its turn
// behind the commands before it.
bool ScanEngine::AbortAtOnce(uint8_t seq)
{
    const int64_t now = kshim::host::ClockNow();
    std::vector<Bytes> events;
    std::optional<uint64_t> home;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!current_ || current_->run.offload || current_->run.request.seq != seq) {
            return false;
        }
        record_.aborts.push_back(seq);
        sim::air::KeepLatest(&record_.aborts, kKeptEntries);
        EndCurrentLocked(true, now, &events);
        ++scanGen_;
        home = ReturnHomeLocked(now);
    }
    timeline_.At(now, [this, events = std::move(events), home](int64_t due) mutable {
        for (Bytes& e : events) {
            EmitEvent(std::move(e), 0, due);
        }
        if (home) {
            HomeListen(*home, due);
        }
    });
    return true;
}

void ScanEngine::AbortScan(uint8_t seq, int64_t due)
{
    std::vector<Bytes> events;
    std::optional<uint64_t> home;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.aborts.push_back(seq);
        sim::air::KeepLatest(&record_.aborts, kKeptEntries);
        if (!current_ || current_->run.offload || current_->run.request.seq != seq) {
            return;  // nothing of that scan runs
        }
        EndCurrentLocked(true, due, &events);
        ++scanGen_;
        // The radio is home again the moment the scan ends, before the host hears of the end: a
        // frame it hears there once the host acts on the scan done is not lost to a later return.
        home = ReturnHomeLocked(due);
    }
    for (Bytes& e : events) {
        EmitEvent(std::move(e), 0, due);
    }
    if (home) {
        HomeListen(*home, due);
    }
}

void ScanEngine::StartChannel(uint64_t gen, int64_t t)
{
    Plan p{};
    size_t index = 0;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != scanGen_ || !current_) {
            return;
        }
        Current& cur = *current_;
        const uint16_t budget = cur.run.request.budgetMs;
        const bool spent = budget != 0 && t - cur.run.start >= static_cast<int64_t>(budget) * kUnitsPerMs;
        if (cur.index >= cur.plan.size() || spent) {
            cur.listening = false;
            finished = true;
        } else {
            index = cur.index;
            p = cur.plan[index];
            cur.visitStart = t;
            cur.minEnd = t + p.minUnits;
            cur.maxEnd = t + p.maxUnits;
            cur.cutoff = cur.maxEnd;
            cur.heardBeforeMin = 0;
            cur.probedOnBeacon = false;
            cur.listening = true;
            cur.run.visits.push_back({p.channel, p.active, t, 0, 0});
        }
    }
    if (finished) {
        // Every channel done (or the time spent): the scan ends once the host has its frames.
        Finish(gen, 0, t);
        return;
    }
    timeline_.At(t + p.minUnits, [this, gen, index](int64_t due) { Decide(gen, index, due); });
    if (p.active) {
        timeline_.At(t + kProbeDelayUnits, [this, gen, index](int64_t due) { SendProbes(gen, index, due); });
    }
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    if (medium_ != nullptr) {
        medium_->Listen(this, p.channel, t, t + p.minUnits);
    }
}

void ScanEngine::SendProbes(uint64_t gen, size_t index, int64_t t)
{
    std::vector<Bytes> probes;
    Channel channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != scanGen_ || !current_ || current_->index != index || !current_->listening) {
            return;
        }
        const Plan& p = current_->plan[index];
        channel = p.channel;
        probes = ProbesFor(p, current_->run.request);
        for (size_t k = 0; k < probes.size(); ++k) {
            record_.transmitted.push_back({channel, t + static_cast<int64_t>(k) * kProbeSpacingUnits, probes[k]});
            sim::air::KeepLatest(&record_.transmitted, kKeptFrames);
        }
    }
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    for (size_t k = 0; k < probes.size() && medium_ != nullptr; ++k) {
        medium_->Transmit(this, channel, t + static_cast<int64_t>(k) * kProbeSpacingUnits, probes[k]);
    }
}

void ScanEngine::Decide(uint64_t gen, size_t index, int64_t t)
{
    Channel channel;
    int64_t from = 0;
    int64_t to = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != scanGen_ || !current_ || current_->index != index) {
            return;
        }
        Current& cur = *current_;
        const Plan& p = cur.plan[index];
        const bool extend = p.active && cur.heardBeforeMin != 0 && cur.maxEnd > cur.minEnd;
        cur.cutoff = extend ? cur.maxEnd : cur.minEnd;
        if (extend) {
            channel = p.channel;
            from = cur.minEnd;
            to = cur.maxEnd;
        }
    }
    if (to == 0) {
        EndChannel(gen, index, t);
        return;
    }
    timeline_.At(to, [this, gen, index](int64_t due) { EndChannel(gen, index, due); });
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    if (medium_ != nullptr) {
        medium_->Listen(this, channel, from, to);
    }
}

void ScanEngine::EndChannel(uint64_t gen, size_t index, int64_t t)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != scanGen_ || !current_ || current_->index != index) {
            return;
        }
        current_->run.visits.back().end = t;
        current_->listening = false;
        ++current_->index;
    }
    StartChannel(gen, t);
}

void ScanEngine::Finish(uint64_t gen, unsigned check, int64_t t)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != scanGen_ || !current_) {
            return;
        }
    }
    // The scan done follows the scan's frames: the host takes them from the frame ring first.
    if (check < kFramesTakenChecks && !host_.FramesTaken()) {
        timeline_.At(t + kUnitsPerMs, [this, gen, check](int64_t due) { Finish(gen, check + 1, due); });
        return;
    }
    std::vector<Bytes> events;
    bool offload = false;
    bool matched = false;
    unsigned cycle = 0;
    uint64_t nloGen = 0;
    uint8_t seq = 0;
    std::optional<uint64_t> home;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != scanGen_ || !current_) {
            return;
        }
        offload = current_->run.offload;
        matched = current_->matched != 0;
        cycle = current_->offloadCycle;
        seq = current_->run.request.seq;
        EndCurrentLocked(false, t, &events);
        ++scanGen_;
        home = ReturnHomeLocked(t);  // home before the scan done leaves, as for an abort
        nloGen = nloGen_;
        if (offload && matched) {
            // The offload found a network: the host is told and the offload ends.
            record_.nloRunning = false;
            ++nloGen_;
            if (generation_ != sim::chip::Generation::Third) {
                EventHeader h;
                h.id = kLegacyEventNlo;
                events.push_back(EncodeRamEvent(generation_, h, {seq, kNloStatusNormal, 0, 0}));
            }
        }
    }
    for (Bytes& e : events) {
        EmitEvent(std::move(e), 0, t);
    }
    if (home) {
        HomeListen(*home, t);
    }
    if (offload && !matched) {
        uint32_t period = kNloDefaultPeriodS;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (record_.nlo) {
                const auto& prm = record_.nlo->params;  // fast period, slow period, fast iterations, -
                const uint32_t fast = prm[0] != 0 ? prm[0] : kNloDefaultPeriodS;
                const uint32_t slow = prm[1] != 0 ? prm[1] : fast;
                period = prm[2] == 0 || cycle + 1 < prm[2] ? fast : slow;
            }
        }
        timeline_.At(t + static_cast<int64_t>(period) * 1000 * kUnitsPerMs,
                     [this, nloGen, cycle](int64_t due) { NloCycle(nloGen, cycle + 1, due); });
    }
}

void ScanEngine::NloCycle(uint64_t gen, unsigned cycle, int64_t t)
{
    ScanRequest r;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != nloGen_ || !record_.nloRunning || !record_.nlo) {
            return;
        }
        if (current_) {
            // The host's scan goes first; the offload looks again a second later.
            timeline_.At(t + 1000 * kUnitsPerMs, [this, gen, cycle](int64_t due) { NloCycle(gen, cycle, due); });
            return;
        }
        const NloRequest& n = *record_.nlo;
        r.format = generation_ == sim::chip::Generation::Third ? ScanRequest::Format::Unified
                                                               : ScanRequest::Format::LegacyV2;
        r.seq = n.seq;
        r.bssIndex = n.bssIndex;
        r.scanType = 1;
        r.ssids = n.hiddenSsids;
        r.ssids.push_back({});
        r.channelType = n.hints.empty() ? kChannelsAll : kChannelsListed;
        r.channels = n.hints;
        ++record_.nloScans;
    }
    StartScan(std::move(r), true, t);
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_) {
        current_->offloadCycle = cycle;
    }
}

// ================================================================================================
// ScanEngine: the radio
// ================================================================================================
bool ScanEngine::Hears(Channel c, int64_t t) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (current_) {
        return current_->listening && current_->plan[current_->index].channel == c && t >= current_->visitStart &&
               t < current_->maxEnd;
    }
    if (sharing_) {
        return OnChannelLocked(c, t);  // on one of the two channels by the shares, beside the other band
    }
    if (ownAbsence_ != nullptr && ownAbsence_->AbsentAt(t)) {
        return false;  // away on its own absence
    }
    return AtHomeLocked(c);
}

bool ScanEngine::Owns(const Mac& address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return OwnAddress(address);
}

bool ScanEngine::OwnAddress(const Mac& a) const
{
    if (a == identity_.address) {
        return true;
    }
    for (const auto& [index, mac] : bssAddress_) {
        if (mac == a) {
            return true;
        }
    }
    for (const auto& [index, mac] : ownMac_) {
        if (mac == a) {
            return true;
        }
    }
    return false;
}

Mac ScanEngine::ScanAddress(uint8_t bssIndex) const
{
    if (auto it = bssAddress_.find(bssIndex); it != bssAddress_.end()) {
        return it->second;
    }
    if (auto it = bssOwnMac_.find(bssIndex); it != bssOwnMac_.end()) {
        if (auto mac = ownMac_.find(it->second); mac != ownMac_.end()) {
            return mac->second;
        }
    }
    return identity_.address;
}

bool ScanEngine::MatchesProfile(const Bytes& frame) const
{
    if (!record_.nlo || frame.size() < 36 || !BeaconOrProbeResponse(sim::air::Le16(frame.data()))) {
        return false;
    }
    std::optional<Element> ssid = FindElement(frame.data() + 36, frame.size() - 36, sim::air::kEidSsid);
    if (!ssid) {
        return false;
    }
    for (const NloProfile& p : record_.nlo->profiles) {
        if (p.ssid.size() == ssid->length && std::equal(p.ssid.begin(), p.ssid.end(), ssid->body)) {
            return true;
        }
    }
    return false;
}

void ScanEngine::Receive(const Bytes& frame, const sim::air::Reception& rx)
{
    std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
    // Block ack at home goes to the data path: a peer's Block Ack Request (a 20-byte control frame)
    // and its block-ack action frames, which the RAM code answers itself.
    const bool bar = frame.size() >= sim::air::kBlockAckReqLength && sim::air::Le16(frame.data()) == sim::air::kFcBlockAckReq;
    const bool blockAckAction = a && a->fc == sim::air::kFcAction && frame.size() > sim::air::kMgmtHeaderLength &&
                                frame[sim::air::kMgmtHeaderLength] == sim::air::kCategoryBlockAck;
    if (bar || blockAckAction) {
        DataHandler blockAck;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!current_ && OnChannelLocked(rx.channel, rx.time) && !OwnAddress(sim::air::MacAt(frame.data() + 10))) {
                blockAck = dataHandler_;
            }
        }
        if (blockAck) {
            blockAck(frame, rx);
        }
        return;
    }
    if (!a) {
        return;  // control frames: nothing the host sees
    }
    if (a->fc == (sim::air::kFcAction | kFcProtectedBit)) {
        // Protected block-ack action frames at home are the RAM code's too (opened to tell).
        ProtectedActionHandler robust;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!current_ && OnChannelLocked(rx.channel, rx.time) && OwnAddress(a->a1) && !OwnAddress(a->a2)) {
                robust = protectedActionHandler_;
            }
        }
        if (robust && robust(frame, rx)) {
            return;
        }
    }
    bool home = false;
    bool wake = false;
    uint64_t gen;
    DataHandler handler;
    std::optional<Retune> retune;  // a channel switch of a watched BSS to follow
    std::vector<std::pair<uint8_t, uint64_t>> arrived;  // followed BSSs heard on their new channel: index, plan
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool inScan = current_ && current_->listening &&
                            current_->plan[current_->index].channel == rx.channel && rx.time >= current_->visitStart &&
                            rx.time < current_->maxEnd;
        home = !current_ && OnChannelLocked(rx.channel, rx.time);
        if (!inScan && !home) {
            ++record_.framesFiltered;
            return;
        }
        if (OwnAddress(a->a2)) {
            return;  // our own transmission
        }
        // A station asks one of the host's BSSs for a link: its elements, for the host's answer.
        if ((a->fc == sim::air::kFcAssocReq || a->fc == sim::air::kFcReassocReq) && home) {
            const size_t fixed = sim::air::kMgmtHeaderLength + (a->fc == sim::air::kFcReassocReq ? 10 : 4);
            const bool ours = std::any_of(ownBss_.begin(), ownBss_.end(), [&](const auto& b) { return b.first == a->a1; });
            if (ours && frame.size() >= fixed) {
                constexpr size_t kAssocAskedKept = 64;
                if (assocAsked_.size() >= kAssocAskedKept && assocAsked_.count(a->a2) == 0) {
                    assocAsked_.erase(assocAsked_.begin());
                }
                assocAsked_[a->a2] = Bytes(frame.begin() + static_cast<long>(fixed), frame.end());
            }
        }
        if (a->fc == sim::air::kFcBeacon) {  // at home or on a scan's channel
            if (std::optional<AbsenceWindows> w = AbsencesInBeacon(frame, rx.start)) {
                absentBss_[a->a3] = *w;
            } else {
                absentBss_.erase(a->a3);
            }
            constexpr size_t kBeaconFixed = sim::air::kMgmtHeaderLength + 12;
            const bool owner = frame.size() > kBeaconFixed && HasP2pElement(Bytes(frame.begin() + kBeaconFixed, frame.end()));
            if (owner != (groupOwners_.count(a->a3) != 0)) {
                if (owner) {
                    groupOwners_.insert(a->a3);
                } else {
                    groupOwners_.erase(a->a3);
                }
                UpdateSharingLocked();
            }
        }
        const bool toDs = sim::air::FrameType(a->fc) == 2 && (a->fc & 0x0300) == 0x0100;
        const bool management = sim::air::FrameType(a->fc) == 0 && (a->fc & 0x0300) == 0;
        if (home && (toDs || management) && OwnAddress(a->a1) &&
            std::any_of(ownBss_.begin(), ownBss_.end(), [&](const auto& b) { return b.first == a->a1; })) {
            // A peer of the host's own BSS: the power-management bit of its data and management frames to
            // the BSS says whether it dozes from now on (one that comes back to join again is awake).
            const bool dozes = (a->fc & 0x1000) != 0;
            auto d = dozing_.find(a->a2);
            if (dozes) {
                dozing_[a->a2].wake = ++dozeChanges_;  // a wake still on its way is called off
            } else if (!dozes && d != dozing_.end()) {
                const uint64_t change = ++dozeChanges_;
                d->second.wake = change;
                const Mac peer = a->a2;
                timeline_.At(rx.time, [this, peer, change](int64_t due) { WakePeer(peer, change, due); });
            }
        }
        if (home && a->fc == sim::air::kFcBeacon) {
            for (auto& [index, w] : watched_) {
                if (w.watch.bssid == a->a2) {
                    w.lastHeard = rx.time;
                    w.raised = false;
                    if (w.switchTo && rx.channel == *w.switchTo) {
                        // The BSS is on its new channel: the switch is over, what waited for it goes (frames
                        // given until then join them).
                        arrived.emplace_back(index, w.switchPlan);
                    }
                    FollowSwitchLocked(index, w, frame, rx, &retune);
                }
            }
        }
        if (home && sim::air::FrameType(a->fc) == 2 && dataHandler_) {
            // A data frame to another device's individual address is not the chip's.
            if (!sim::air::IsGroup(a->a1) && !OwnAddress(a->a1)) {
                ++record_.framesFiltered;
                return;
            }
            handler = dataHandler_;
        } else if (sim::air::FrameType(a->fc) != 0 || !(sim::air::IsGroup(a->a1) || OwnAddress(a->a1))) {
            ++record_.framesFiltered;
            return;
        }
        if (inScan) {
            Current& cur = *current_;
            if (cur.run.offload) {
                if (!MatchesProfile(frame)) {
                    return;  // the host sleeps: only a network it asked for wakes it
                }
                wake = true;
                ++cur.matched;
            }
            if (rx.time < cur.minEnd) {
                ++cur.heardBeforeMin;
            }
            const Plan& p = cur.plan[cur.index];
            if (p.dfsPassive && !cur.probedOnBeacon && a->fc == sim::air::kFcBeacon) {
                cur.probedOnBeacon = true;
                const uint64_t g = scanGen_;
                const size_t index = cur.index;
                timeline_.At(rx.time + kBeaconProbeDelayUnits,
                             [this, g, index](int64_t due) { SendProbes(g, index, due); });
            }
            gen = scanGen_;
        } else {
            gen = homeGen_;
        }
    }
    if (retune) {
        timeline_.At(retune->at, [this, r = *retune](int64_t due) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = watched_.find(r.bssIndex);
                if (it == watched_.end() || it->second.switchPlan != r.plan || it->second.switchTo != r.to) {
                    return;  // reckoned anew since, or over
                }
                record_.switches.push_back({due, r.to});
                sim::air::KeepLatest(&record_.switches, kKeptEntries);
            }
            Tune(static_cast<uint8_t>(r.to.band), r.to.number, due);
            // A BSS that never shows there: after the beacon time-out's patience the frames go anyway.
            timeline_.At(due + r.patience, [this, r](int64_t at) { FinishSwitch(r.bssIndex, r.plan, at); });
        });
    }
    for (const auto& [index, plan] : arrived) {
        timeline_.At(rx.time, [this, index = index, plan = plan](int64_t due) { FinishSwitch(index, plan, due); });
    }
    if (handler) {
        handler(frame, rx);  // the data path decides when the frame reaches the host
        return;
    }
    AirFrame f{rx.channel, rx.time, frame};
    const std::array<int8_t, 4> chains = rx.chainDbm;
    timeline_.At(rx.time, [this, gen, home, f, chains, wake](int64_t) { Deliver(gen, home, f, chains, wake); });
}

void ScanEngine::Deliver(uint64_t gen, bool home, AirFrame f, std::array<int8_t, 4> chains, bool wake)
{
    Bytes buffer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (home) {
            if (gen != homeGen_ || current_) {
                return;
            }
        } else if (gen != scanGen_ || !current_ || !current_->listening || f.time >= current_->cutoff) {
            return;  // the scan ended, or the radio left the channel before the frame came
        }
        std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(f.frame.data(), f.frame.size());
        if (!a) {
            return;
        }
        sim::chip::RxdFields fields;
        fields.channel = ChannelByte(f.channel);
        fields.group = sim::air::IsGroup(a->a1);
        fields.unicast = !fields.group;
        fields.wake = wake;
        uint32_t rcpi = 0;
        for (size_t i = 0; i < 4; ++i) {
            rcpi |= static_cast<uint32_t>(Rcpi(chains[i])) << (8 * i);
        }
        // Management frames go at the lowest rate of the band: CCK 1 Mb/s in 2.4 GHz, OFDM 6 Mb/s
        // elsewhere (rate code 0x0B).
        const bool ofdm = f.channel.band != Band::B2G4;
        const uint32_t mode = ofdm ? 1 : 0;
        const uint32_t rate = ofdm ? 0x0B : 0;
        if (generation_ == sim::chip::Generation::Third) {
            fields.rxVector = std::array<uint32_t, 3>{rate, rcpi, mode << 11};
        } else {
            fields.rxVector = std::array<uint32_t, 3>{rate | (mode << 24), rcpi, 0};
        }
        if (home && homeFilter_ && !homeFilter_(&f.frame, &fields)) {
            return;
        }
        buffer = sim::chip::BuildRxFrame(RxdGen(generation_), fields, f.frame);
    }
    const bool ok = host_.PushFrame(buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
        ++record_.framesRefused;
        return;
    }
    if (!home && current_) {
        ++current_->run.visits.back().frames;
    }
    record_.delivered.push_back(std::move(f));
    sim::air::KeepLatest(&record_.delivered, kKeptFrames);
}

void ScanEngine::EmitEvent(Bytes event, unsigned attempt, int64_t due)
{
    if (host_.PushEvent(event)) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.events.push_back(std::move(event));
        sim::air::KeepLatest(&record_.events, kKeptFrames);
        return;
    }
    if (host_.Gone()) {
        return;  // the function is gone: the event goes nowhere
    }
    if (attempt >= kEventRetries) {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.faults.push_back("the event ring had no room for a scan event for " + std::to_string(kEventRetries) +
                                 " ms: the event is lost");
        return;
    }
    timeline_.At(due + kUnitsPerMs,
                 [this, event = std::move(event), attempt](int64_t at) mutable { EmitEvent(std::move(event), attempt + 1, at); });
}

std::optional<uint64_t> ScanEngine::ReturnHomeLocked(int64_t t)
{
    if (!record_.home || current_) {
        return std::nullopt;
    }
    const uint64_t gen = ++homeGen_;
    // Beacons the radio could not hear while it was away do not count as lost.
    for (auto& [index, w] : watched_) {
        w.lastHeard = std::max(w.lastHeard, t);
    }
    return gen;
}

void ScanEngine::ResumeHome(int64_t t)
{
    {
        std::lock_guard<std::recursive_mutex> air(airMutex_);
        if (medium_ == nullptr) {
            return;
        }
    }
    std::optional<uint64_t> gen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gen = ReturnHomeLocked(t);
    }
    if (gen) {
        HomeListen(*gen, t);
    }
}

void ScanEngine::HomeListen(uint64_t gen, int64_t t)
{
    std::lock_guard<std::recursive_mutex> air(airMutex_);
    if (medium_ == nullptr) {
        return;
    }
    std::vector<Channel> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gen != homeGen_ || current_ || !record_.home) {
            return;
        }
        channels.push_back(*record_.home);
        if (sharing_) {
            for (const Channel& c : {sharing_->owner, sharing_->station}) {
                if (std::find(channels.begin(), channels.end(), c) == channels.end()) {
                    channels.push_back(c);
                }
            }
        }
        const std::vector<Channel> other = OtherBandLocked();
        channels.insert(channels.end(), other.begin(), other.end());
        listeningGen_ = gen;
    }
    timeline_.At(t + kHomeWindowUnits, [this, gen](int64_t due) {
        CheckBeacons(gen, due);
        HomeListen(gen, due);
    });
    for (const Channel& channel : channels) {
        medium_->Listen(this, channel, t, t + kHomeWindowUnits);
    }
}

// ================================================================================================
// ScanEngine: frames and events it makes
// ================================================================================================
std::vector<Bytes> ScanEngine::ProbesFor(const Plan& p, const ScanRequest& r) const
{
    std::vector<Bytes> probes;
    const Mac own = ScanAddress(r.bssIndex);
    const unsigned copies = std::clamp<unsigned>(r.probeCount, 1, kMaxProbeCount);
    if (!r.targets.empty()) {
        for (const ScanTarget& t : r.targets) {
            if (t.channel != 0 && t.channel != p.channel.number) {
                continue;
            }
            const Bytes ssid = t.ssidIndex < r.ssids.size() ? r.ssids[t.ssidIndex] : Bytes{};
            for (unsigned k = 0; k < copies; ++k) {
                probes.push_back(ProbeRequest(p.channel, t.bssid, own, t.bssid, ssid, r.extraIes));
            }
        }
        return probes;
    }
    std::vector<Bytes> ssids;
    for (const Bytes& s : r.ssids) {
        if (std::find(ssids.begin(), ssids.end(), s) == ssids.end()) {
            ssids.push_back(s);
        }
    }
    if (ssids.empty()) {
        ssids.push_back({});
    }
    const Mac a3 = r.filterAddress != kZeroMac ? r.filterAddress : kBroadcast;
    for (const Bytes& s : ssids) {
        for (unsigned k = 0; k < copies; ++k) {
            probes.push_back(ProbeRequest(p.channel, kBroadcast, own, a3, s, r.extraIes));
        }
    }
    return probes;
}

Bytes ScanEngine::ProbeRequest(Channel c, const Mac& a1, const Mac& a2, const Mac& a3, const Bytes& ssid,
                               const Bytes& extra) const
{
    seqCounter_ = static_cast<uint16_t>((seqCounter_ + 1) & 0xFFF);
    Bytes f = sim::air::MgmtHeader(sim::air::kFcProbeReq, a1, a2, a3, seqCounter_);
    auto extraHas = [&](uint8_t id, uint8_t ext) { return FindElement(extra.data(), extra.size(), id, ext).has_value(); };
    const bool g24 = c.band == Band::B2G4;
    const uint8_t streams = std::clamp<uint8_t>(identity_.streams, 1, 4);
    PutElement(f, sim::air::kEidSsid, ssid);
    if (g24) {
        PutElement(f, sim::air::kEidRates, {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24});
        PutElement(f, sim::air::kEidExtRates, {0x30, 0x48, 0x60, 0x6C});
        PutElement(f, sim::air::kEidDsParams, {c.number});
    } else {
        PutElement(f, sim::air::kEidRates, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
    }
    if (c.band != Band::B6G && !extraHas(sim::air::kEidHtCaps, 0)) {
        Bytes ht;
        PutLe16(ht, 0x01EF);  // LDPC, 20/40 MHz, SM power save off, SGI 20/40, transmit STBC
        ht.push_back(0x17);
        Bytes mcs(16, 0);
        for (unsigned s = 0; s < streams; ++s) {
            mcs[s] = 0xFF;
        }
        ht.insert(ht.end(), mcs.begin(), mcs.end());
        PutLe16(ht, 0);
        PutLe32(ht, 0);
        ht.push_back(0);
        PutElement(f, sim::air::kEidHtCaps, ht);
    }
    if (!extraHas(sim::air::kEidExtCaps, 0)) {
        Bytes ext(8, 0);
        ext[2] = 0x08;  // BSS transition
        PutElement(f, sim::air::kEidExtCaps, ext);
    }
    const bool third = generation_ == sim::chip::Generation::Third;
    if (c.band == Band::B5G && !extraHas(sim::air::kEidVhtCaps, 0)) {
        Bytes vht;
        uint32_t info = 2 | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 12) | (3u << 13) | (7u << 23);
        if (third) {
            info |= (1u << 2) | (1u << 6);  // 160 MHz
        }
        PutLe32(vht, info);
        PutLe16(vht, StreamMap(streams, 2));
        PutLe16(vht, 0);
        PutLe16(vht, StreamMap(streams, 2));
        PutLe16(vht, 0);
        PutElement(f, sim::air::kEidVhtCaps, vht);
    }
    if (!extraHas(sim::air::kEidExtension, sim::air::kExtHeCaps)) {
        Bytes he(6, 0);
        Bytes phy(11, 0);
        phy[0] = g24 ? 0x02 : static_cast<uint8_t>(0x04 | (third ? 0x08 : 0));
        he.insert(he.end(), phy.begin(), phy.end());
        PutLe16(he, StreamMap(streams, 2));
        PutLe16(he, StreamMap(streams, 2));
        if (!g24 && third) {
            PutLe16(he, StreamMap(streams, 2));
            PutLe16(he, StreamMap(streams, 2));
        }
        PutExtElement(f, sim::air::kExtHeCaps, he);
    }
    if (c.band == Band::B6G && !extraHas(sim::air::kEidExtension, sim::air::kExtHe6GhzCaps)) {
        Bytes b6;
        PutLe16(b6, static_cast<uint16_t>((7u << 3) | (2u << 6) | (3u << 9)));
        PutExtElement(f, sim::air::kExtHe6GhzCaps, b6);
    }
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
}

Bytes ScanEngine::ScanDoneEvent(const ScanRun& run) const
{
    const ScanRequest& r = run.request;
    const uint8_t status = run.aborted ? kStatusAborted : kStatusComplete;
    const size_t n = std::min(run.visits.size(), kReportChannels);
    if (r.format == ScanRequest::Format::Unified) {
        Bytes entries = {static_cast<uint8_t>(n), 0, 0, 0};
        for (size_t i = 0; i < n; ++i) {
            const ScanVisit& v = run.visits[i];
            entries.push_back(v.channel.number);
            entries.push_back(static_cast<uint8_t>(v.channel.band));
            entries.push_back(v.active ? 1 : 0);
            entries.push_back(0);
            PutLe16(entries, static_cast<uint16_t>(std::min<unsigned>(v.frames, 0xFFFF)));
            PutLe16(entries, 0);
        }
        return EncodeUnifiedEvent(kUniEventScanDone, 0, {r.seq, 0, 0, 0},
                                  {{1, {r.bssIndex, status, 0, static_cast<uint8_t>(n)}}, {2, entries}});
    }
    Bytes p(kLegacyScanDoneLength, 0);
    p[0] = r.seq;
    p[1] = r.bssIndex;
    p[2] = status;
    p[16] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < n; ++i) {
        const ScanVisit& v = run.visits[i];
        p[20 + i] = v.channel.number;
        const uint16_t frames = static_cast<uint16_t>(std::min<unsigned>(v.frames, 0xFFFF));
        p[84 + 2 * i] = static_cast<uint8_t>(frames);
        p[85 + 2 * i] = static_cast<uint8_t>(frames >> 8);
        p[276 + i] = v.active ? 1 : 0;
    }
    EventHeader h;
    h.id = kLegacyEventScanDone;
    return EncodeRamEvent(generation_, h, p);
}

// ================================================================================================
// ScanEngine: records
// ================================================================================================
ScanEngineRecord ScanEngine::Record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    ScanEngineRecord r = record_;
    if (current_) {
        r.scans.push_back(current_->run);
    }
    return r;
}

void ScanEngine::ClearRecord()
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_.scans.clear();
    record_.transmitted.clear();
    record_.delivered.clear();
    record_.events.clear();
    record_.framesRefused = 0;
    record_.framesFiltered = 0;
    record_.aborts.clear();
    record_.faults.clear();
    record_.nloScans = 0;
}

bool ScanEngine::Scanning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return current_ && !current_->run.offload;
}

}  // namespace sim::fw
