// The data path's frames on the air.
#include "fw/data_air.h"

#include "air/ap_blockack.h"
#include "kshim/host/control.h"

namespace sim::fw {

namespace {
// The Protected Frame bit of the 16-bit, little-endian frame control. In the frame's second byte
// it is 0x4000 >> 8 = 0x40, the form Robust sets and ProtectedAction clears.
constexpr uint16_t kDataAirFcProtected = 0x4000;
}  // namespace

DataAir::DataAir(DataPath& data, ScanEngine& radio) : data_(data), radio_(radio)
{
    // The hooks capture `this` and are set in the body, when all members, the timeline included,
    // are built and a frame may come in.
    data_.SetAirSender([this](const SentDataFrame& f) { return Sent(f); });
    radio_.SetDataHandler([this](const Bytes& frame, const sim::air::Reception& rx) { Heard(frame, rx); });
    radio_.SetProtectedActionHandler(
        [this](const Bytes& frame, const sim::air::Reception& rx) { return ProtectedAction(frame, rx); });
}

DataAir::~DataAir()
{
    // The data path holds its own lock through each call of the sender, and SetAirSender takes
    // that lock, so no Sent is still running once this returns.
    data_.SetAirSender(nullptr);
    radio_.SetDataHandler(nullptr);
    radio_.SetProtectedActionHandler(nullptr);
}

// A second call for the same address replaces its indices. A peer added here takes precedence over
// the station lookup.
void DataAir::AddPeer(const sim::air::Mac& peer, uint8_t wlanIndex, uint8_t bssIndex)
{
    std::lock_guard<std::mutex> lock(mutex_);
    peers_[peer] = {wlanIndex, bssIndex};
}

// The lookup runs with mutex_ held, so it must not call back into this object.
void DataAir::SetStationLookup(StationLookup lookup)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stations_ = std::move(lookup);
}

// The caller holds mutex_. An added peer gets serial 0 whatever the lookup would say, so its
// agreements are not renewed by a new station record.
std::optional<DataAir::Station> DataAir::StationLocked(const sim::air::Mac& peer) const
{
    auto it = peers_.find(peer);
    if (it != peers_.end()) {
        return Station{it->second.first, it->second.second, 0};
    }
    if (!stations_) {
        return std::nullopt;
    }
    return stations_(peer);
}

std::optional<std::pair<uint8_t, uint8_t>> DataAir::PeerLocked(const sim::air::Mac& peer) const
{
    const std::optional<Station> station = StationLocked(peer);
    return station ? std::optional<std::pair<uint8_t, uint8_t>>({station->wlanIndex, station->bssIndex}) : std::nullopt;
}

// Users copy the pointer under the lock and may call the cipher after releasing it, so the old
// cipher must outlive calls in progress when it is replaced.
void DataAir::SetCipher(FrameCipher* cipher)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cipher_ = cipher;
}

// The filter runs under mutex_ and sees the frame before sealing, so it can match on plain bytes.
void DataAir::SetLoss(LossFilter filter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    loss_ = std::move(filter);
}

void DataAir::SetObserver(DataPath::AirSink observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

DataAir::Record DataAir::GetRecord() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// The data path calls this with its own lock held, so only those of its methods that do not take
// that lock, such as ReportTxStatus, may be called from here. The cipher, the radio and Originate
// are called with mutex_ released.
DataPath::AirResult DataAir::Sent(const SentDataFrame& f)
{
    // This time stands for a frame that does not reach the radio. OnFrame takes a time no later
    // than its own clock reading as no air time and reports at once.
    int64_t leftAt = kshim::host::ClockNow();
    FrameCipher* cipher;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cipher = cipher_;
        lost = loss_ && loss_(f.bytes);
        record_.lost += lost ? 1 : 0;
    }
    // A frame the chip protects goes on the air (and to the observer) as protected.
    std::optional<SentDataFrame> sealed;
    bool sent = false;
    if (lost) {
        sent = false;
    } else if (cipher == nullptr || f.bytes.size() < sim::air::kMgmtHeaderLength ||
        (sim::air::Le16(f.bytes.data()) & kDataAirFcProtected) == 0) {
        // Goes out as it stands. The length is tested before the frame control is read, so a frame
        // too short to hold one is not read past its end.
        sent = radio_.SendFrame(f.bytes, &leftAt);
    } else {
        // Sealing changes the bytes in place, so it works on a copy: Originate below still needs
        // the plain frame. When Outgoing fails, the radio is not asked and the frame counts as not
        // sent.
        sealed = f;
        sent = cipher->Outgoing(f.txd, &sealed->bytes) && radio_.SendFrame(sealed->bytes, &leftAt);
    }
    // A management frame whose descriptor carries a packet id and asks for its status (DW5 bits 0-7
    // and 9-10) is reported: acknowledged when it went on the air.
    const uint8_t packetId = f.txd[20];
    // Bits 9-10 of DW5 are bits 1-2 of byte 21: 0x04 gives 2 and asks for a status, 0x01 gives 0
    // and does not.
    const bool statusAsked = ((f.txd[21] >> 1) & 3) != 0;
    if (f.bytes.size() >= 2 && sim::air::FrameType(sim::air::Le16(f.bytes.data())) == 0 && packetId != 0 && statusAsked) {
        data_.ReportTxStatus(packetId, sent ? 0 : 1, f.txd[4]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A lost frame counts in notSent as well as in lost, so sent plus notSent is the number of
        // frames handed in.
        ++(sent ? record_.sent : record_.notSent);
        // Runs for lost and refused frames too, and gets the sealed copy where one was made.
        if (observer_) {
            observer_(sealed ? *sealed : f);
        }
    }
    if (sent) {
        Originate(f.bytes);
    }
    // A frame the radio had no channel for never left; one lost on the air found no acknowledgement.
    // A radio on no air at all (a chip tested without a world) has nothing that could refuse it.
    const sim::chip::TxOutcome outcome = lost                         ? sim::chip::TxOutcome::DroppedByHw
                                         : sent || !radio_.OnAir() ? sim::chip::TxOutcome::Success
                                                                   : sim::chip::TxOutcome::DroppedByMcu;
    return {leftAt, outcome};
}

void DataAir::Originate(const Bytes& frame)
{
    // Unicast QoS data (subtype bit 3 of a data frame) carries its TID behind the 24-byte header.
    if (frame.size() < sim::air::kMgmtHeaderLength + 2 || (frame[0] & 0x8C) != 0x88) {
        // The mask keeps the type bits and subtype bit 3: a first byte of 0x88 passes, plain data
        // (0x08) returns here. The length test covers the two bytes of QoS control read below.
        return;
    }
    const sim::air::Mac peer = sim::air::MacAt(frame.data() + 4);
    if (sim::air::IsGroup(peer)) {
        return;
    }
    const uint8_t tid = static_cast<uint8_t>(frame[sim::air::kMgmtHeaderLength] & 0x07);
    // The sequence number is bits 4-15 of the sequence control: 0x1230 gives 0x123. The agreement
    // thus starts at the frame just sent.
    const uint16_t start = static_cast<uint16_t>(sim::air::Le16(frame.data() + 22) >> 4);
    Bytes request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::optional<Station> station = StationLocked(peer);
        if (!station) {
            return;
        }
        const uint64_t serial = station->serial;
        auto it = originated_.find({peer, tid});
        // An entry under the same serial, asked or accepted, means there is nothing to ask. One
        // under another serial belongs to an earlier station record and is overwritten below.
        if (it != originated_.end() && it->second.serial == serial) {
            return;
        }
        // Written before the request goes out, so that the peer's answer finds its entry and the
        // next frame of this TID does not ask again.
        originated_[{peer, tid}] = Originated{false, serial};
        ++record_.addbaRequests;
        const sim::air::Mac own = sim::air::MacAt(frame.data() + 10);
        const sim::air::Mac bssid = sim::air::MacAt(frame.data() + 16);
        // With To DS set (bit 0 of byte 1) the receiver is the access point, so its address is the
        // BSSID as well; otherwise address 3 is used. The token is incremented first, so the first
        // request carries 1.
        request = sim::air::AddbaRequestFrame(peer, own, (frame[1] & 0x01) != 0 ? peer : bssid, ++addbaToken_, tid,
                                              sim::air::kMaxBaWindow, 0, start, actionSequence_++ & 0x0FFF);
    }
    (void)radio_.SendFrame(Robust(peer, std::move(request)));
}

// Returns true on every path, since an answer to the firmware's own request is not for the host.
// Call it without mutex_ held.
bool DataAir::OriginatorAnswer(const sim::air::AddbaFields& f, const sim::air::FrameAddresses& a,
                               const sim::air::Reception& rx)
{
    uint8_t wlanIndex = 0;
    uint16_t window = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = originated_.find({a.a2, f.tid});
        const auto peer = PeerLocked(a.a2);
        // A repeated acceptance also ends here, so the host gets one report per agreement.
        if (it == originated_.end() || it->second.accepted || !peer) {
            return true;  // an answer to nothing asked: dropped
        }
        if (f.status != 0) {
            originated_.erase(it);  // refused: a later frame asks again
            return true;
        }
        it->second.accepted = true;
        ++record_.addbaAccepted;
        wlanIndex = peer->first;
        // The window the host is told: 0 or a value above the maximum becomes kMaxBaWindow, a
        // smaller one stays, so 32 is reported as 32.
        window = f.window == 0 || f.window > sim::air::kMaxBaWindow ? sim::air::kMaxBaWindow : f.window;
    }
    const uint8_t tid = f.tid;
    // The report waits for the frame's own time on the timeline and runs there without mutex_. Its
    // values are captured by copy because `f` is gone by then.
    timeline_.At(rx.time, [this, wlanIndex, tid, window](int64_t) { data_.ReportTxAddba(wlanIndex, tid, window); });
    return true;
}

namespace {

// The peer of a Block Ack Request (20 bytes: control frame of subtype 8) and its TID.
bool ReadBar(const Bytes& frame, sim::air::Mac* from, uint8_t* tid)
{
    // The outputs are written only on a match. The TID is the top four bits of byte 17: 0x50 gives
    // TID 5.
    if (frame.size() < sim::air::kBlockAckReqLength || sim::air::Le16(frame.data()) != sim::air::kFcBlockAckReq) {
        return false;
    }
    *from = sim::air::MacAt(frame.data() + 10);
    *tid = static_cast<uint8_t>(frame[17] >> 4);
    return true;
}

}  // namespace

// Takes mutex_ itself to fetch the cipher, so the caller must not hold it. Without a cipher, or
// for a peer without management protection, the frame comes back unchanged.
Bytes DataAir::Robust(const sim::air::Mac& peer, Bytes frame)
{
    FrameCipher* cipher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cipher = cipher_;
    }
    if (cipher != nullptr && cipher->ManagementProtected(peer)) {
        Bytes sealed = frame;
        // The bit is set before sealing, so the cipher gets the header as it will go on the air.
        // The frame comes from no ring, hence the null descriptor.
        sealed[1] = static_cast<uint8_t>(sealed[1] | (kDataAirFcProtected >> 8));
        if (cipher->Outgoing(nullptr, &sealed)) {
            return sealed;
        }
    }
    return frame;
}

bool DataAir::ProtectedAction(const Bytes& frame, const sim::air::Reception& rx)
{
    FrameCipher* cipher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cipher = cipher_;
    }
    if (cipher == nullptr) {
        return false;
    }
    // The frame is opened first just to see whose it is: the category byte is readable only in the
    // opened form, and other action frames must be left for the host.
    const std::optional<Bytes> open = cipher->Peek(frame);
    if (!open || open->size() <= sim::air::kMgmtHeaderLength || (*open)[sim::air::kMgmtHeaderLength] != sim::air::kCategoryBlockAck) {
        return false;  // another robust action frame: the host's
    }
    Bytes taken = frame;
    // Incoming needs a descriptor to fill; it is not used here, as the frame does not go into the
    // ring.
    sim::chip::RxdFields fields;
    if (!cipher->Incoming(&taken, &fields)) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.dropped;  // a replay
        return true;
    }
    // BlockAck compares the whole frame control with kFcAction, so the Protected bit must be
    // cleared for the opened frame to match.
    taken[1] = static_cast<uint8_t>(taken[1] & ~(kDataAirFcProtected >> 8));
    const std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(taken.data(), taken.size());
    if (a) {
        (void)BlockAck(taken, *a, rx, true);
    }
    return true;
}

// True means the frame is used up, even if it was dropped. The check for frames in the clear comes
// first, so such a frame can neither open nor end an agreement on a protected link. Call it
// without mutex_ held.
bool DataAir::BlockAck(const Bytes& frame, const sim::air::FrameAddresses& a, const sim::air::Reception& rx,
                       bool wasProtected)
{
    const bool category = frame.size() > sim::air::kMgmtHeaderLength && sim::air::Le16(frame.data()) == sim::air::kFcAction &&
                          frame[sim::air::kMgmtHeaderLength] == sim::air::kCategoryBlockAck;
    if (category && !wasProtected) {
        FrameCipher* cipher;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cipher = cipher_;
        }
        if (cipher != nullptr && cipher->ManagementProtected(a.a2)) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++record_.unprotectedRobustDropped;
            return true;
        }
    }
    std::optional<sim::air::AddbaFields> f = sim::air::ReadAddba(frame.data(), frame.size());
    if (f && f->action == sim::air::kBaActionAddbaResponse && !sim::air::IsGroup(a.a1)) {
        return OriginatorAnswer(*f, a, rx);
    }
    // At least 30 bytes: the 24-byte header, category, action, two bytes of parameters and two of
    // reason code.
    const bool delba = frame.size() >= sim::air::kMgmtHeaderLength + 6 && sim::air::Le16(frame.data()) == sim::air::kFcAction &&
                       frame[sim::air::kMgmtHeaderLength] == sim::air::kCategoryBlockAck &&
                       frame[sim::air::kMgmtHeaderLength + 1] == sim::air::kBaActionDelba;
    if ((!f || f->action != sim::air::kBaActionAddbaRequest) && !delba) {
        // Not the firmware's to handle: Heard goes on and writes the frame into the ring.
        return false;
    }
    uint8_t wlanIndex = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto peer = PeerLocked(a.a2);
        if (!peer || sim::air::IsGroup(a.a1)) {
            return true;  // the firmware answers only the peers it holds a station record of
        }
        wlanIndex = peer->first;
        ++record_.blockAckFrames;
    }
    if (delba) {
        // DELBA parameter set: initiator bit 11, TID bits 12-15.
        const uint16_t parameters = sim::air::Le16(frame.data() + sim::air::kMgmtHeaderLength + 2);
        // 0x5800 gives TID 5 with the initiator bit set, so the host's receive agreement ends;
        // 0x5000 gives TID 5 from the recipient, so the entry in originated_ goes.
        const uint8_t tid = static_cast<uint8_t>(parameters >> 12);
        if ((parameters & 0x0800) == 0) {
            // From the recipient: it ends an agreement this side originated; the next frame asks again.
            std::lock_guard<std::mutex> lock(mutex_);
            originated_.erase({a.a2, tid});
            return true;
        }
        timeline_.At(rx.time, [this, wlanIndex, tid](int64_t) { data_.ReportRxDelba(wlanIndex, tid); });
        return true;
    }
    // The same value goes into the answer and into the host's report, so peer and host agree on
    // the window.
    const uint16_t window = f->window == 0 || f->window > sim::air::kMaxBaWindow ? sim::air::kMaxBaWindow : f->window;
    const sim::air::Bytes answer =
        Robust(a.a2, sim::air::AddbaResponseFrame(a.a2, a.a1, a.a3, f->token, 0, f->tid, window, f->timeout, 0));
    const sim::air::AddbaFields request = *f;
    // The answer goes out before the host hears of the agreement. It goes straight to the radio
    // and not through Sent, so the `sent` counter does not include it.
    timeline_.At(rx.time, [this, wlanIndex, request, window, answer](int64_t) {
        (void)radio_.SendFrame(answer);
        data_.ReportRxAddba(wlanIndex, request.tid, request.startSequence, window, request.timeout);
    });
    return true;
}

// The order matters: a Block Ack Request is picked out first, then block-ack action frames are
// taken, and what remains passes the cipher, the wake filter and the peer lookup before it is
// queued for the ring.
void DataAir::Heard(const Bytes& frame, const sim::air::Reception& rx)
{
    sim::air::Mac barFrom{};
    uint8_t barTid = 0;
    if (ReadBar(frame, &barFrom, &barTid)) {
        sim::chip::RxdFields fields;
        fields.unicast = true;
        fields.channel = rx.channel.number;
        fields.tid = barTid;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto peer = PeerLocked(barFrom);
            if (!peer) {
                ++record_.unknownPeer;
                // Unlike a data frame, a Block Ack Request of an unknown peer is dropped and does
                // not count as received.
                return;
            }
            fields.wlanIndex = peer->first;
            fields.bssIndex = peer->second;
            ++record_.received;
        }
        timeline_.At(rx.time, [this, frame, fields](int64_t) { data_.Receive(frame, fields); });
        return;
    }
    std::optional<sim::air::FrameAddresses> a = sim::air::ReadAddresses(frame.data(), frame.size());
    if (!a) {
        return;
    }
    // Must run before mutex_ is taken below, because BlockAck locks it itself.
    if (BlockAck(frame, *a, rx, false)) {
        return;
    }
    sim::chip::RxdFields fields;
    fields.group = sim::air::IsGroup(a->a1);
    fields.unicast = !fields.group;
    fields.channel = rx.channel.number;
    // QoS data (subtype bit 3) carries its TID behind the 24-byte header of a frame between a station
    // and its access point.
    const bool qos = (a->fc & 0x0080) != 0;
    if (qos && frame.size() > 24) {
        fields.tid = static_cast<uint8_t>(frame[24] & 0x0F);
    }
    // The cipher opens the frame in place and `frame` is const, so it gets a copy.
    Bytes heard = frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Comes before the wake filter, which judges plain text, and before the counters, so a
        // refused frame counts just as dropped. The cipher runs under mutex_ here and must not
        // call back into this object.
        if (cipher_ != nullptr && !cipher_->Incoming(&heard, &fields)) {
            ++record_.dropped;
            return;
        }
        if (wake_) {
            // The test is whether a word is present, not its value: a wake word of 0 still marks
            // the frame as waking.
            if (const std::optional<uint32_t> word = wake_(heard)) {
                fields.wake = true;
                fields.wakeWord = *word;
                ++record_.wakeFrames;
            }
        }
        if (const auto peer = PeerLocked(a->a2)) {
            fields.wlanIndex = peer->first;
            fields.bssIndex = peer->second;
        } else {
            // The frame still goes into the ring, with the station fields left at their defaults.
            ++record_.unknownPeer;
        }
        ++record_.received;
    }
    // Queued under the frame's air time and written by the timeline without mutex_. The opened
    // copy is moved in, as it is not needed here again.
    timeline_.At(rx.time, [this, heard = std::move(heard), fields](int64_t) { data_.Receive(heard, fields); });
}

// The filter runs under mutex_ for each frame that passes the cipher, so it must not call back
// into this object.
void DataAir::SetWakeFilter(WakeFilter filter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(filter);
}

}  // namespace sim::fw
