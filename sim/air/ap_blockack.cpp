// Block ack on the access point's side.
#include "air/ap_blockack.h"

#include <algorithm>
#include <random>

#include "air/access_point.h"
#include "air/ap_rsn.h"

namespace sim::air {

namespace {

// A data frame of the access point (From-DS) to `to` carrying an LLC/SNAP header of the ether type and
// the payload; sequence number 0.
Bytes FromDsData(const Mac& to, const Mac& bssid, uint16_t etherType, const Bytes& payload)
{
    // Zero-filling leaves the duration and sequence control fields at 0; SendGroupPayload writes
    // its own number into bytes 22 and 23 afterwards. The BSSID goes in twice, as transmitter and
    // as source, so the payload appears to come from the access point itself.
    Bytes f(24, 0);
    f[0] = 0x08;  // data
    f[1] = 0x02;  // From-DS
    std::copy(to.begin(), to.end(), f.begin() + 4);
    std::copy(bssid.begin(), bssid.end(), f.begin() + 10);
    std::copy(bssid.begin(), bssid.end(), f.begin() + 16);
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uint8_t>(etherType >> 8),
                            static_cast<uint8_t>(etherType)};
    f.insert(f.end(), llc, llc + sizeof(llc));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

constexpr uint16_t kBaPolicyImmediate = 0x0002;
constexpr uint16_t kBaAmsdu = 0x0001;

// Packs the 16-bit block ack parameter set: two flag bits, the TID in bits 2 to 5, the window in
// bits 6 to 15. TID 5 with window 64 gives 3 + 20 + 4096 = 0x1017. A window of 1024 would be
// masked to 0.
uint16_t ParameterSet(uint8_t tid, uint16_t window)
{
    return static_cast<uint16_t>(kBaAmsdu | kBaPolicyImmediate | ((tid & 0x0F) << 2) | ((window & 0x03FF) << 6));
}

// The header, category, action and dialog token of a block-ack action frame.
Bytes BaAction(const Mac& to, const Mac& from, const Mac& bssid, uint8_t action, uint8_t token, uint16_t seq)
{
    Bytes f = MgmtHeader(kFcAction, to, from, bssid, seq);
    f.push_back(kCategoryBlockAck);
    f.push_back(action);
    f.push_back(token);
    return f;
}

}  // namespace

Bytes AddbaRequestFrame(const Mac& to, const Mac& from, const Mac& bssid, uint8_t token, uint8_t tid,
                        uint16_t window, uint16_t timeout, uint16_t startSequence, uint16_t seq)
{
    Bytes f = BaAction(to, from, bssid, kBaActionAddbaRequest, token, seq);
    PutLe16(f, ParameterSet(tid, window));
    PutLe16(f, timeout);
    // The low four bits are the fragment number, always 0 here, so sequence 0x123 is sent as
    // 0x1230.
    PutLe16(f, static_cast<uint16_t>((startSequence & 0x0FFF) << 4));
    return f;
}

Bytes AddbaResponseFrame(const Mac& to, const Mac& from, const Mac& bssid, uint8_t token, uint16_t status,
                         uint8_t tid, uint16_t window, uint16_t timeout, uint16_t seq)
{
    Bytes f = BaAction(to, from, bssid, kBaActionAddbaResponse, token, seq);
    PutLe16(f, status);
    PutLe16(f, ParameterSet(tid, window));
    PutLe16(f, timeout);
    return f;
}

// A control frame with a 16-byte header and no sequence number of its own, so unlike the ADDBA
// builders it takes no seq argument. The TID sits in the top four bits of the control field.
Bytes BlockAckRequestFrame(const Mac& to, const Mac& from, uint8_t tid, uint16_t startSequence)
{
    Bytes f;
    PutLe16(f, kFcBlockAckReq);
    PutLe16(f, 0);
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    PutLe16(f, static_cast<uint16_t>(0x0004 | ((tid & 0x0F) << 12)));  // compressed bitmap
    PutLe16(f, static_cast<uint16_t>((startSequence & 0x0FFF) << 4));
    return f;
}

// Reads both the request and the response; fields the other kind carries keep their defaults in
// the result. Any other block ack action, or a truncated body, yields nullopt.
std::optional<AddbaFields> ReadAddba(const uint8_t* frame, size_t length)
{
    // The length test must come before the reads: it guarantees the category, action and token
    // bytes that are accessed before the body size is checked again.
    if (frame == nullptr || length < kMgmtHeaderLength + 3 || Le16(frame) != kFcAction ||
        frame[kMgmtHeaderLength] != kCategoryBlockAck) {
        return std::nullopt;
    }
    const uint8_t* b = frame + kMgmtHeaderLength;
    const size_t n = length - kMgmtHeaderLength;
    AddbaFields out;
    out.action = b[1];
    out.token = b[2];
    uint16_t parameters = 0;
    // Both bodies are 9 bytes: three single bytes and three 16-bit fields. Only their order
    // differs, as the response has its status ahead of the parameters and no starting sequence.
    if (out.action == kBaActionAddbaRequest && n >= 9) {
        parameters = Le16(b + 3);
        out.timeout = Le16(b + 5);
        out.startSequence = static_cast<uint16_t>(Le16(b + 7) >> 4);
    } else if (out.action == kBaActionAddbaResponse && n >= 9) {
        out.status = Le16(b + 3);
        parameters = Le16(b + 5);
        out.timeout = Le16(b + 7);
    } else {
        return std::nullopt;
    }
    out.tid = static_cast<uint8_t>((parameters >> 2) & 0x0F);
    out.window = static_cast<uint16_t>(parameters >> 6);
    return out;
}

// Cuts the numbers 0 to count - 1 into bursts and reorders only inside a burst, so no frame strays
// further from its place than the burst length.
std::vector<StreamFrame> PlanReorderedStream(const StreamPlan& plan)
{
    std::vector<StreamFrame> out;
    std::mt19937 rng(plan.seed);
    // At least 1, because a burst of 0 would keep the loop below from advancing.
    const uint32_t burst = std::clamp<uint32_t>(plan.burst, 1, kMaxBaWindow);
    for (uint32_t first = 0; first < plan.count; first += burst) {
        const uint32_t n = std::min(burst, plan.count - first);
        std::vector<uint32_t> order(n);
        for (uint32_t i = 0; i < n; ++i) {
            order[i] = first + i;
        }
        std::shuffle(order.begin(), order.end(), rng);
        // The held-back numbers (the gap) go to the end of the burst.
        const uint32_t held = std::min<uint32_t>(plan.holdBack, n > 1 ? n - 1 : 0);
        std::rotate(order.begin(), order.begin() + held, order.end());
        for (uint32_t k : order) {
            // The sequence number wraps at 4096 while the tag does not: with start 4095, k = 1
            // gives sequence 0 and tag 1. The tag therefore still tells apart frames whose
            // sequence numbers repeat in a long stream.
            const StreamFrame f{static_cast<uint16_t>((plan.start + k) & 0x0FFF), k};
            out.push_back(f);
            // A duplicate follows its original directly, with the same sequence and tag. The
            // generator is drawn once per number whatever the rate, so changing duplicatePerMille
            // leaves the order of later bursts as it was.
            if (rng() % 1000 < plan.duplicatePerMille) {
                out.push_back(f);
            }
        }
    }
    return out;
}

// ---- the access point's share --------------------------------------------------------------------------
bool AccessPoint::ManagementProtectedLocked(const Mac& station) const
{
    // All three must hold: an access point with RSN, a station that uses protected management
    // frames, and keys in place. Until the station is keyed its action frames are accepted in the
    // clear.
    return rsn_ && rsn_->Pmf(station) && rsn_->Keyed(station);
}

Bytes AccessPoint::RobustToStationLocked(const Mac& station, Bytes frame)
{
    if (ManagementProtectedLocked(station)) {
        if (std::optional<Bytes> sealed = rsn_->ToStation(station, frame)) {
            return std::move(*sealed);
        }
    }
    return frame;
}

// Returns true when the frame has been dealt with, false when it is not a block ack action.
// Replies are appended to out for the caller to send. It takes no lock itself but uses the Locked
// helpers, so the caller must hold mutex_.
bool AccessPoint::OnBlockAckAction(const FrameAddresses& a, const Bytes& frame, std::vector<Bytes>* out,
                                   bool wasProtected)
{
    const bool blockAck = frame.size() > kMgmtHeaderLength && frame[kMgmtHeaderLength] == kCategoryBlockAck;
    if (blockAck && !wasProtected && ManagementProtectedLocked(a.a2)) {
        // A robust action frame of a station with protected management frames comes protected.
        ++record_.unprotectedRobustDropped;
        return true;
    }
    std::optional<AddbaFields> f = ReadAddba(frame.data(), frame.size());
    if (!f) {
        // A block ack action that is neither a request nor a response, or is too short, counts as
        // handled but changes nothing.
        return blockAck;
    }
    if (f->action == kBaActionAddbaRequest) {
        ++record_.addbaRequests;
        // A window of 0 leaves the choice to this side, so it becomes the maximum, as does one
        // that is too large. The reply and the stored agreement carry this same value.
        const uint16_t window = f->window == 0 || f->window > kMaxBaWindow ? kMaxBaWindow : f->window;
        out->push_back(RobustToStationLocked(a.a2, AddbaResponseFrame(a.a2, bssid_, bssid_, f->token, kStatusSuccess,
                                                                      f->tid, window, f->timeout, NextSeq())));
        baAgreements_[{a.a2, f->tid}] = window;
    } else {
        ++record_.addbaResponses;
        if (f->status == kStatusSuccess) {
            baAccepted_[{a.a2, f->tid}] = f->window;
        }
    }
    return true;
}

// Asks a station for an agreement at most once per TID until EndAgreementsLocked clears the mark.
void AccessPoint::OriginateLocked(const Mac& station, uint8_t tid, uint16_t start, std::vector<Bytes>* out)
{
    auto it = stations_.find(station);
    // The insert has to stay last in the chain: it records the request, and must not do so for a
    // TID or station that the earlier tests turn away.
    if (tid >= 8 || it == stations_.end() || it->second.state != StationState::Associated ||
        !baAsked_.insert({station, tid}).second) {
        return;
    }
    ++record_.addbaSent;
    out->push_back(RobustToStationLocked(
        station, AddbaRequestFrame(station, bssid_, bssid_, ++baToken_, tid, kMaxBaWindow, 0, start, NextSeq())));
}

// Forgets the agreements in both directions and the marks of what was asked, so that
// OriginateLocked can ask this station again.
void AccessPoint::EndAgreementsLocked(const Mac& station)
{
    for (auto* agreements : {&baAgreements_, &baAccepted_}) {
        for (auto it = agreements->begin(); it != agreements->end();) {
            // Erasing invalidates the iterator, so the loop continues from the one erase returns.
            it = it->first.first == station ? agreements->erase(it) : std::next(it);
        }
    }
    for (auto it = baAsked_.begin(); it != baAsked_.end();) {
        it = it->first == station ? baAsked_.erase(it) : std::next(it);
    }
}

// Sends a request on demand, without OriginateLocked's checks for association or an earlier
// request, and without marking baAsked_. The token and sequence number are taken under the lock;
// sending happens after its release.
void AccessPoint::SendAddba(const Mac& station, uint8_t tid, uint16_t startSequence, uint16_t window, int64_t at,
                            bool inTheClear)
{
    Channel c;
    Bytes frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c = StateLocked(at).channel;
        frame = AddbaRequestFrame(station, bssid_, bssid_, ++baToken_, tid, window, 0, startSequence, NextSeq());
        if (!inTheClear) {
            frame = RobustToStationLocked(station, std::move(frame));
        }
    }
    Send(c, at, {frame});
}

void AccessPoint::SendBar(const Mac& station, uint8_t tid, uint16_t startSequence, int64_t at)
{
    Channel c;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c = StateLocked(at).channel;
    }
    Send(c, at, {BlockAckRequestFrame(station, bssid_, tid, startSequence)});
}

// Sends a planned stream, such as PlanReorderedStream's, in the order given. Sequence numbers come
// from the plan and not from NextSeq, so repeats and gaps reach the air as planned.
void AccessPoint::SendStream(const Mac& station, uint8_t tid, const std::vector<StreamFrame>& frames, int64_t at,
                             int64_t spacing, size_t body)
{
    static constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};  // local experimental
    Channel c;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c = StateLocked(at).channel;
    }
    std::vector<Bytes> out;
    out.reserve(frames.size());
    for (const StreamFrame& s : frames) {
        // The body has at least 4 bytes, as the tag is written there: a body of 0 still makes a 26
        // + 8 + 4 = 38 byte frame.
        Bytes f(26 + sizeof(kLlc) + std::max<size_t>(body, 4), 0);
        f[0] = 0x88;  // QoS data
        f[1] = 0x02;  // From-DS
        std::copy(station.begin(), station.end(), f.begin() + 4);
        std::copy(bssid_.begin(), bssid_.end(), f.begin() + 10);
        std::copy(bssid_.begin(), bssid_.end(), f.begin() + 16);
        // The number fills the upper 12 bits of a little-endian field: 0xABC becomes the bytes
        // 0xC0, 0xAB.
        f[22] = static_cast<uint8_t>((s.seq & 0x0F) << 4);
        f[23] = static_cast<uint8_t>(s.seq >> 4);
        f[24] = static_cast<uint8_t>(tid & 0x0F);
        std::copy(kLlc, kLlc + sizeof(kLlc), f.begin() + 26);
        for (int i = 0; i < 4; ++i) {
            // Offset 34 is the first byte after the QoS header and LLC; the tag is stored low byte
            // first.
            f[34 + i] = static_cast<uint8_t>(s.tag >> (8 * i));
        }
        out.push_back(std::move(f));
    }
    Medium* medium;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        medium = medium_;
        record_.streamFrames += out.size();
    }
    if (medium == nullptr) {
        return;
    }
    // Start times are evenly spaced: at, at + spacing, at + 2 * spacing, and so on.
    int64_t t = at;
    for (const Bytes& f : out) {
        medium->Transmit(this, c, t, f);
        t += spacing;
    }
}

void AccessPoint::SendPayload(const Mac& station, uint16_t etherType, const Bytes& payload, int64_t at)
{
    // Through the outbox, so that it waits while the station dozes.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QueueLocked(StateLocked(at).channel, at, {FromDsData(station, bssid_, etherType, payload)}, false);
    }
    Flush();
}

void AccessPoint::SendGroupPayload(uint16_t etherType, const Bytes& payload, int64_t at)
{
    // Goes straight to the medium, unlike SendPayload, which queues in the outbox.
    Bytes f = FromDsData(kBroadcast, bssid_, etherType, payload);
    Channel c;
    Medium* medium;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The sequence number is written before sealing, since f is then replaced by the sealed
        // frame.
        const uint16_t seq = NextSeq();
        f[22] = static_cast<uint8_t>(seq << 4);
        f[23] = static_cast<uint8_t>(seq >> 4);
        if (rsn_) {
            std::optional<Bytes> sealed = rsn_->ProtectGroupData(f);
            if (!sealed) {
                // Without a sealed frame nothing is sent, though the sequence number is used up.
                return;
            }
            f = std::move(*sealed);
        }
        c = StateLocked(at).channel;
        medium = medium_;
    }
    if (medium != nullptr) {
        medium->Transmit(this, c, at, f);
    }
}

// Returns a copy made under the lock. With opened set, it holds the agreements stations accepted
// at this side's request; otherwise those the stations asked for.
std::map<std::pair<Mac, uint8_t>, uint16_t> AccessPoint::BlockAckAgreements(bool opened) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened ? baAccepted_ : baAgreements_;
}

}  // namespace sim::air
