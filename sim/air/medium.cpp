// The radio medium.
#include "air/medium.h"

#include <algorithm>
#include <condition_variable>

namespace sim::air {

namespace {

// Deliveries in flight, counted over every medium: a party that leaves waits until no delivery that
// may still hold it runs (unless it leaves from inside one: a party answering from inside Receive
// transmits again, on the same thread).
std::mutex g_busyMutex;
std::condition_variable g_busyCv;
unsigned g_busy = 0;
// How many deliveries are nested on this thread. Leave reads it to learn whether it was called
// from inside one.
thread_local int t_delivering = 0;

// Counts one delivery for as long as it lives. It must be opened before the party list is copied,
// so that whoever holds a party pointer from that list is already counted when Leave waits.
struct DeliveryScope {
    DeliveryScope()
    {
        std::lock_guard<std::mutex> lock(g_busyMutex);
        ++g_busy;
        ++t_delivering;
    }
    ~DeliveryScope()
    {
        --t_delivering;
        std::lock_guard<std::mutex> lock(g_busyMutex);
        // Waiters need the count at zero, so only the last delivery to end wakes them.
        if (--g_busy == 0) {
            g_busyCv.notify_all();
        }
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
};

}  // namespace

Medium::~Medium()
{
    // Parties() returns a copy and releases mutex_, so a party may call back into the medium from
    // MediumGone without blocking on that lock.
    for (Party* p : Parties()) {
        p->MediumGone();
    }
}

void Medium::Join(Party* party)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Join of the same party is ignored; a duplicate entry would hand it every frame
    // twice.
    if (std::find(parties_.begin(), parties_.end(), party) == parties_.end()) {
        parties_.push_back(party);
    }
}

// Takes the party off the list first and waits afterwards. Deliveries that start later no longer
// find it, and those that copied the list earlier are still counted in g_busy.
void Medium::Leave(Party* party)
{
    {
        // This lock ends with its block, before the wait: running deliveries take mutex_
        // themselves and could never finish if it were held.
        std::lock_guard<std::mutex> lock(mutex_);
        parties_.erase(std::remove(parties_.begin(), parties_.end(), party), parties_.end());
        deviceSignals_.erase(std::remove_if(deviceSignals_.begin(), deviceSignals_.end(),
                                            [party](const auto& d) { return d.first == party; }),
                             deviceSignals_.end());
        for (auto it = senderEnd_.begin(); it != senderEnd_.end();) {
            it = it->first.first == party ? senderEnd_.erase(it) : std::next(it);
        }
    }
    // Inside a delivery this thread's own count keeps g_busy above zero, so waiting would never
    // end.
    if (t_delivering == 0) {
        std::unique_lock<std::mutex> lock(g_busyMutex);
        g_busyCv.wait(lock, [] { return g_busy == 0; });
    }
}

std::vector<Party*> Medium::Parties() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return parties_;
}

void Medium::SetCapture(std::shared_ptr<CaptureSink> sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = std::move(sink);
    // A new sink starts with no memory of what the previous one was given, so scheduled frames can
    // be captured again.
    scheduledCaptured_.clear();
}

std::shared_ptr<CaptureSink> Medium::CaptureInUse() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capture_;
}

void Medium::SetDeviceSignal(const Party* device, int8_t dbm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [party, signal] : deviceSignals_) {
        if (party == device) {
            signal = dbm;
            return;
        }
    }
    deviceSignals_.emplace_back(device, dbm);
}

// A party with no signal set gets kDeviceToDeviceDbm.
int8_t Medium::DeviceSignal(const Party* device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [party, signal] : deviceSignals_) {
        if (party == device) {
            return signal;
        }
    }
    return kDeviceToDeviceDbm;
}

// Says whether a scheduled frame, known by its time and sender, should go to the capture now.
// Several devices may listen over the same window and be handed the same frame; only the first
// call for it returns true while its entry is kept.
bool Medium::FirstScheduledCapture(const Party* sender, int64_t time)
{
    constexpr int64_t kKeptUnits = 60LL * 10000000;  // a minute of the clock
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a sink nothing is remembered, so these frames do not count as captured once one is
    // set.
    if (!capture_) {
        return false;
    }
    if (!scheduledCaptured_.empty() && time < scheduledCaptured_.rbegin()->first - kKeptUnits) {
        return true;  // older than anything kept: nobody captured it lately
    }
    if (!scheduledCaptured_.insert({time, sender}).second) {
        return false;
    }
    const int64_t oldest = scheduledCaptured_.rbegin()->first - kKeptUnits;
    // Entries are ordered by time, and the newest is never below the limit, so the loop stops
    // before the set is empty. With the newest at 900000000, entries before 300000000 go.
    while (scheduledCaptured_.begin()->first < oldest) {
        scheduledCaptured_.erase(scheduledCaptured_.begin());
    }
    return true;
}

uint64_t Medium::Transmissions() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return transmissions_;
}

void Medium::Capture(const Bytes& frame, Channel c, int64_t time, std::optional<int8_t> signal) const
{
    std::shared_ptr<CaptureSink> sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The sink is copied under the lock and called outside it: the copy keeps it alive if
        // SetCapture replaces it meanwhile, and the sink may call the medium.
        sink = capture_;
    }
    if (sink) {
        sink->Captured(frame, c, time, signal);
    }
}

// The sender's path signal counts first, then the receiver's. If neither has one, the weaker of
// the two device signals is used; if one has but no device takes part, kPeerToPeerDbm replaces it.
// start is set to time here, and Send puts in the real start. DeviceSignal takes mutex_, so the
// caller must not hold it.
Reception Medium::ReceptionOf(const Party* from, const Party* to, Channel c, int64_t time) const
{
    Reception rx;
    rx.channel = c;
    rx.time = time;
    rx.start = time;
    std::optional<int8_t> signal = from->PathSignalDbm(time);
    if (!signal) {
        signal = to->PathSignalDbm(time);
    }
    if (!signal) {
        signal = std::min(DeviceSignal(from), DeviceSignal(to));
    } else if (!from->IsDevice() && !to->IsDevice()) {
        signal = kPeerToPeerDbm;
    }
    rx.signalDbm = *signal;
    const std::array<int8_t, 4> offsets = to->IsDevice() ? from->ChainOffsets() : std::array<int8_t, 4>{};
    for (size_t i = 0; i < rx.chainDbm.size(); ++i) {
        const int v = rx.signalDbm + offsets[i];
        // The sum is made in int and clamped before it is narrowed: -120 with an offset of -20
        // gives -140, stored as -127 instead of wrapping.
        rx.chainDbm[i] = static_cast<int8_t>(std::clamp(v, -127, 0));
    }
    return rx;
}

// LinkRate takes mutex_, so this must run without it; Send asks for the rate before it locks to
// book.
TxRate Medium::RateOf(Channel c, const Bytes& frame) const
{
    // An individually addressed data frame between two parties with a link goes at the link's rate.
    if (frame.size() >= 16 && FrameType(Le16(frame.data())) == 2) {
        const Mac a1 = MacAt(frame.data() + 4);
        if (!IsGroup(a1)) {
            if (std::optional<TxRate> r = LinkRate(a1, MacAt(frame.data() + 10))) {
                return *r;
            }
        }
    }
    return BasicRate(c.band == Band::B2G4);
}

void Medium::SetLinkRate(const Mac& a, const Mac& b, std::optional<TxRate> rate)
{
    // The smaller address goes first, so both directions of a link share one entry. LinkRate
    // builds its key the same way.
    const std::pair<Mac, Mac> key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate) {
        links_[key] = *rate;
    } else {
        links_.erase(key);
    }
}

std::optional<TxRate> Medium::LinkRate(const Mac& a, const Mac& b) const
{
    const std::pair<Mac, Mac> key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = links_.find(key);
    return it != links_.end() ? std::optional<TxRate>(it->second) : std::nullopt;
}

// Books the frame's air time on the channel and returns its start. The caller holds mutex_.
int64_t Medium::BookLocked(const Party* from, Channel c, int64_t time, int64_t units, Start how)
{
    constexpr int64_t kKeptUnits = 10000000;  // a second of the clock
    std::vector<Booking>& book = booked_[c];
    // The stretches are disjoint and in order, so their ends ascend too and the expired ones form
    // a prefix.
    book.erase(book.begin(), std::partition_point(book.begin(), book.end(), [time](const Booking& b) {
                   return b.end < time - kKeptUnits;
               }));
    int64_t& senderEnd = senderEnd_[{from, c}];
    // A fixed frame starts at its time even if the channel is busy; the others get an idle gap
    // from StartLocked, and only kFirstIdleAhead does not queue behind the sender's own earlier
    // frames.
    const int64_t start = how == Start::kFixed ? time : StartLocked(from, c, time, units, how != Start::kFirstIdleAhead);
    // Kept as disjoint stretches: the new one joins every stretch it touches or overlaps.
    int64_t lo = start;
    int64_t hi = start + units;
    // Example: with 10-20 and 30-40 booked, a frame at 20-30 touches both. The step back picks up
    // 10-20, the loop takes in 30-40, and one stretch 10-40 remains.
    auto first = std::upper_bound(book.begin(), book.end(), lo, [](int64_t t, const Booking& b) { return t < b.start; });
    if (first != book.begin() && std::prev(first)->end >= lo) {
        --first;
    }
    auto last = first;
    while (last != book.end() && last->start <= hi) {
        lo = std::min(lo, last->start);
        hi = std::max(hi, last->end);
        ++last;
    }
    if (first == last) {
        book.insert(first, Booking{lo, hi});
    } else {
        *first = Booking{lo, hi};
        book.erase(std::next(first), last);
    }
    // The maximum matters for a frame sent ahead into an earlier gap: it must not pull the
    // sender's end back.
    senderEnd = std::max(senderEnd, start + units);
    return start;
}

int64_t Medium::StartLocked(const Party* from, Channel c, int64_t time, int64_t units, bool behindOwn) const
{
    int64_t start = time;
    if (auto e = senderEnd_.find({from, c}); behindOwn && e != senderEnd_.end()) {
        start = std::max(start, e->second);
    }
    auto b = booked_.find(c);
    if (b == booked_.end()) {
        return start;
    }
    const std::vector<Booking>& book = b->second;
    // After the booking that holds `start`, then past every booking the frame would run into.
    auto next = std::upper_bound(book.begin(), book.end(), start, [](int64_t t, const Booking& x) { return t < x.start; });
    // A stretch that ends exactly at start does not block it, as the end is exclusive.
    if (next != book.begin() && std::prev(next)->end > start) {
        start = std::prev(next)->end;
    }
    // Moves on while the gap is too short. With 100-150 and 160-300 booked, 20 units asked at 120
    // first move to 150, would run to 170, and so start at 300. A gap of exactly the needed length
    // is taken.
    while (next != book.end() && next->start < start + units) {
        start = std::max(start, next->end);
        ++next;
    }
    return start;
}

// Only a forecast: nothing is booked, so another frame may take the gap once the lock is released.
// TransmitAt checks and books under one lock.
int64_t Medium::EarliestStart(const Party* from, Channel c, int64_t time, int64_t units) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return StartLocked(from, c, time, units);
}

// Adds up the part of each booking inside the window: 100-200 seen from 150 to 400 counts 50.
// BookLocked drops stretches that ended over a second before the frame it books, so windows
// further back can read low.
int64_t Medium::BusyUnits(Channel c, int64_t from, int64_t to) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto b = booked_.find(c);
    if (b == booked_.end()) {
        return 0;
    }
    int64_t busy = 0;
    for (const Booking& booking : b->second) {
        const int64_t s = std::max(booking.start, from);
        const int64_t e = std::min(booking.end, to);
        busy += e > s ? e - s : 0;
    }
    return busy;
}

int64_t Medium::Transmit(Party* from, Channel c, int64_t time, const Bytes& frame, std::optional<TxRate> rate,
                         bool* unheard)
{
    // Send returns none only for kExactlyIdle, so the other kinds can be dereferenced.
    return *Send(from, c, time, frame, rate, Start::kFirstIdle, unheard);
}

int64_t Medium::TransmitFixed(Party* from, Channel c, int64_t time, const Bytes& frame, std::optional<TxRate> rate)
{
    return *Send(from, c, time, frame, rate, Start::kFixed);
}

int64_t Medium::TransmitAhead(Party* from, Channel c, int64_t time, const Bytes& frame)
{
    return *Send(from, c, time, frame, std::nullopt, Start::kFirstIdleAhead);
}

std::optional<int64_t> Medium::TransmitAt(Party* from, Channel c, int64_t time, const Bytes& frame, bool* unheard)
{
    return Send(from, c, time, frame, std::nullopt, Start::kExactlyIdle, unheard);
}

// Books the air under mutex_, then delivers with the lock released, on the caller's thread.
// Parties may therefore transmit again from inside Receive. The result is the end of the frame,
// not its start.
std::optional<int64_t> Medium::Send(Party* from, Channel c, int64_t time, const Bytes& frame, std::optional<TxRate> rate,
                                    Start how, bool* unheard)
{
    if (unheard != nullptr) {
        *unheard = false;
    }
    // The frame's air time with its FCS (the frames handed around carry none).
    const TxRate r = rate ? *rate : RateOf(c, frame);
    // At least one unit, so that a booking is never empty.
    const int64_t units = std::max<int64_t>(1, AirTimeUnits(r, frame.size() + 4));
    int64_t start = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the same lock as the booking, so no other frame can slip in between. A
        // refused frame is neither counted nor delivered.
        if (how == Start::kExactlyIdle && StartLocked(from, c, time, units) != time) {
            return std::nullopt;
        }
        ++transmissions_;
        start = BookLocked(from, c, time, units, how);
    }
    const int64_t end = start + units;
    DeliveryScope scope;
    // The capture stamps a frame a device sends at its first bit, a frame it receives at its last.
    bool captured = from != nullptr && from->IsDevice();
    if (captured) {
        Capture(frame, c, start, std::nullopt);
    }
    // The addressee of an individually addressed frame, when the sender asks whether it heard it.
    const std::optional<Mac> addressee =
        unheard != nullptr && frame.size() >= 10 && !IsGroup(MacAt(frame.data() + 4)) ? std::optional<Mac>(MacAt(frame.data() + 4))
                                                                                       : std::nullopt;
    bool acknowledged = false;
    bool missed = false;
    for (Party* p : Parties()) {
        if (p == from) {
            continue;
        }
        const bool addressed = addressee && p->Owns(*addressee);
        // Hearing is judged at the end of the frame, when it would be complete.
        if (!p->Hears(c, end)) {
            missed = missed || addressed;
            continue;
        }
        Reception rx = from != nullptr ? ReceptionOf(from, p, c, end) : Reception{c, end, start, -50, {-50, -50, -50, -50}};
        rx.start = start;
        if (rx.signalDbm < kSensitivityDbm) {
            missed = missed || addressed;
            continue;
        }
        acknowledged = acknowledged || addressed;
        // One transmission is captured once: by a sending device above, or else by the first
        // device that hears it, with that device's signal.
        if (p->IsDevice() && !captured) {
            Capture(frame, c, end, rx.signalDbm);
            captured = true;
        }
        p->Receive(frame, rx);
    }
    // More than one party may own the address, and one that hears the frame is enough. If no party
    // owns it, the result stays false.
    if (unheard != nullptr) {
        *unheard = missed && !acknowledged;
    }
    return end;
}

// Hands the receiver what the other parties have scheduled from `from` up to but not including
// `to`, so adjoining windows do not repeat a frame. These frames are not booked on the channel or
// counted as transmissions.
void Medium::Listen(Party* receiver, Channel c, int64_t from, int64_t to)
{
    if (to <= from) {
        return;
    }
    DeliveryScope scope;
    struct Item {
        Emission e;
        Party* sender;
    };
    std::vector<Item> items;
    for (Party* p : Parties()) {
        if (p == receiver) {
            continue;
        }
        std::vector<Emission> out;
        p->Scheduled(c, from, to, &out);
        for (Emission& e : out) {
            if (e.time >= from && e.time < to) {
                items.push_back({std::move(e), p});
            }
        }
    }
    // Frames are collected from all parties first so that they arrive in time order; the stable
    // sort keeps party order for equal times.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.e.time < b.e.time; });
    for (const Item& item : items) {
        Reception rx = ReceptionOf(item.sender, receiver, c, item.e.time);
        // An emission's own signal replaces the computed one on every chain, without the chain
        // offsets.
        if (item.e.signalDbm) {
            rx.signalDbm = *item.e.signalDbm;
            rx.chainDbm.fill(*item.e.signalDbm);
        }
        if (rx.signalDbm < kSensitivityDbm) {
            continue;
        }
        // Asked only after the sensitivity test and only for devices, since asking marks the frame
        // as captured. A device too far away thus leaves it for another that hears it.
        if (receiver->IsDevice() && FirstScheduledCapture(item.sender, item.e.time)) {
            Capture(item.e.frame, c, item.e.time, rx.signalDbm);
        }
        receiver->Receive(item.e.frame, rx);
    }
}

}  // namespace sim::air
