/*
 * Sends the beacons of a set of BSSs at fixed times and carries channel switches and absences
 * through them. Set turns the sources into entries and queues a first Fire on timeline_; Fire
 * builds one frame, queues absence reports on reports_ and then queues itself again. A queued call
 * carries the entry's generation and does nothing once that entry is gone or replaced. mutex_
 * guards the entries, the callbacks and the sent list, and is let go before the callbacks run.
 */
#include "fw/beacon_sender.h"

#include "kshim/host/control.h"

namespace sim::fw {
namespace {

constexpr uint16_t kBeaconSenderFcBeacon = 0x0080;
const sim::air::Mac kBeaconSenderBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The elements of a channel switch: the announcement, the extended announcement, the wide bandwidth
// switch and the switch wrapper around it.
constexpr uint8_t kIdCsa = 37;
constexpr uint8_t kIdEcsa = 60;
constexpr uint8_t kIdWideBandwidthSwitch = 194;
constexpr uint8_t kIdSwitchWrapper = 196;

bool SwitchElement(uint8_t id)
{
    return id == kIdCsa || id == kIdEcsa || id == kIdWideBandwidthSwitch || id == kIdSwitchWrapper;
}

// The elements with the announcements' counts set to `count`.
sim::air::Bytes WithSwitchCount(sim::air::Bytes elements, uint8_t count)
{
    sim::air::ElementReader reader(elements.data(), elements.size());
    for (sim::air::Element e; reader.Next(&e);) {
        uint8_t* body = elements.data() + (e.body - elements.data());
        if (e.id == kIdCsa && e.length == 3) {
            body[2] = count;
        } else if (e.id == kIdEcsa && e.length == 4) {
            body[3] = count;
        }
    }
    return elements;
}

// The elements without those of a channel switch.
sim::air::Bytes WithoutSwitch(const sim::air::Bytes& elements)
{
    sim::air::Bytes out;
    sim::air::ElementReader reader(elements.data(), elements.size());
    for (sim::air::Element e; reader.Next(&e);) {
        if (!SwitchElement(e.id)) {
            // For an extension element the body starts after the extension id, so the header to
            // copy is three bytes instead of two.
            const uint8_t* start = e.body - (e.id == sim::air::kEidExtension ? 3 : 2);
            out.insert(out.end(), start, e.body + e.length);
        }
    }
    return out;
}

sim::air::Channel ChannelNumbered(uint8_t number)
{
    return {number <= 14 ? sim::air::Band::B2G4 : sim::air::Band::B5G, number};
}

// What a BSS's (new) template asks of its entry's countdown (`to`, `count`; `switched`: its switch
// elements are left out).
void TakeAnnouncement(const BeaconSource& s, std::optional<SwitchAnnouncement> a, bool& switched,
                      std::optional<sim::air::Channel>& to, uint8_t& count)
{
    if (!a) {
        to.reset();
        switched = false;
        return;
    }
    if (a->channel == 0 || a->channel == s.channel.number) {
        to.reset();
        switched = true;  // it announces the channel the BSS is on: nothing to count, left out
        return;
    }
    // A template that repeats the same target keeps the running count. If the count is down to 3
    // and Set brings the template again with count 10, it stays at 3; a different target starts
    // from its own count.
    if (!to || to->number != a->channel) {
        to = ChannelNumbered(a->channel);
        count = a->count;
    }
    switched = false;
}

void BeaconSenderPut16(sim::air::Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::optional<SwitchAnnouncement> SwitchAnnouncementIn(const sim::air::Bytes& elements)
{
    // The extended announcement wins when both are present. Its body has the operating class
    // before the channel, hence indexes one higher than in the plain one.
    if (auto e = sim::air::FindElement(elements.data(), elements.size(), kIdEcsa); e && e->length == 4) {
        return SwitchAnnouncement{e->body[2], e->body[3]};
    }
    if (auto e = sim::air::FindElement(elements.data(), elements.size(), kIdCsa); e && e->length == 3) {
        return SwitchAnnouncement{e->body[1], e->body[2]};
    }
    return std::nullopt;
}

BeaconSender::BeaconSender(Send send, OwnAbsence& absence) : send_(std::move(send)), absence_(absence) {}

void BeaconSender::SetSwitched(Switched switched)
{
    std::lock_guard<std::mutex> lock(mutex_);
    switched_ = std::move(switched);
}

void BeaconSender::SetAbsenceReport(AbsenceReport report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    absenceReport_ = std::move(report);
}

BeaconSender::~BeaconSender() = default;

void BeaconSender::Set(const std::vector<BeaconSource>& sources)
{
    const int64_t now = kshim::host::ClockNow();
    std::lock_guard<std::mutex> lock(mutex_);
    std::map<uint8_t, Entry> next;
    bool groupOwner = false;
    for (const BeaconSource& s : sources) {
        const bool p2p = HasP2pElement(s.elements);
        groupOwner = groupOwner || p2p;
        auto old = entries_.find(s.bssIndex);
        // The same BSSID, channel and period mean the beacons go on: sequence number, countdown,
        // generation and with it the queued Fire carry over. Fire stores the new channel in the
        // entry after a switch, so a source that names that channel matches here too.
        if (old != entries_.end() && old->second.source.bssid == s.bssid && old->second.source.channel == s.channel &&
            old->second.source.periodTu == s.periodTu) {
            Entry& kept = next[s.bssIndex];
            kept = old->second;
            kept.source = s;
            UpdateCountdown(kept);
            continue;
        }
        Entry e;
        e.source = s;
        UpdateCountdown(e);
        // A fresh number makes a Fire still queued for the replaced entry return without queueing
        // another.
        e.generation = nextGeneration_++;
        next[s.bssIndex] = e;
        const uint8_t index = s.bssIndex;
        const uint64_t generation = e.generation;
        if (p2p) {
            absence_.Anchor(now + kFirstBeaconUnits, static_cast<int64_t>(s.periodTu) * kUnitsPerTu);
        }
        timeline_.At(now + kFirstBeaconUnits, [this, index, generation](int64_t due) { Fire(index, generation, due); });
    }
    // Entries whose BSS is not in sources vanish here. mutex_ is still held, so no Fire can look
    // for its entry before the new map is in place.
    entries_ = std::move(next);
    if (!groupOwner) {
        absence_.Release();
    }
}

void BeaconSender::UpdateCountdown(Entry& e)
{
    std::optional<sim::air::Channel> to;
    uint8_t count = 0;
    if (e.countdown) {
        to = e.countdown->to;
        count = e.countdown->count;
    }
    TakeAnnouncement(e.source, SwitchAnnouncementIn(e.source.elements), e.switched, to, count);
    if (to) {
        e.countdown = Countdown{*to, count};
    } else {
        e.countdown.reset();
    }
}

void BeaconSender::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Calls already queued find no entry and return.
    entries_.clear();
    absence_.Release();
}

void BeaconSender::Fire(uint8_t bssIndex, uint64_t generation, int64_t due)
{
    sim::air::Bytes frame;
    sim::air::Channel channel;
    int64_t period = 0;
    bool away = false;  // the chip is away on its own absence
    std::optional<std::pair<sim::air::Channel, sim::air::Channel>> moved;
    Switched switched;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(bssIndex);
        if (it == entries_.end() || it->second.generation != generation) {
            return;  // the BSS stopped beaconing or moved
        }
        Entry& e = it->second;
        // Tested before the frame is built, so an announced count of 2 gives beacons carrying 2
        // and 1, and the third already goes out on the new channel.
        if (e.countdown && e.countdown->count == 0) {
            // The count is over: the BSS goes on on the announced channel.
            moved = std::make_pair(e.source.channel, e.countdown->to);
            e.source.channel = e.countdown->to;
            e.countdown.reset();
            e.switched = true;
            switched = switched_;
        }
        const bool groupOwner = HasP2pElement(e.source.elements);
        away = groupOwner && absence_.AbsentAt(due);
        sim::air::Bytes elements = e.source.elements;
        if (e.countdown) {
            // The count goes down with each beacon the chip sends: a beacon time it spends away leaves it.
            elements = WithSwitchCount(std::move(elements), e.countdown->count);
            if (!away) {
                --e.countdown->count;
            }
        } else if (e.switched) {
            elements = WithoutSwitch(elements);
        }
        // The low four bits of this field are the fragment number, so the sequence number is
        // shifted past them.
        frame = sim::air::MgmtHeader(kBeaconSenderFcBeacon, kBeaconSenderBroadcast, e.source.bssid, e.source.bssid,
                                     static_cast<uint16_t>(e.sequence++ << 4));
        // due counts 100 ns units; the time stamp is in microseconds, low byte first.
        const uint64_t timestampUs = static_cast<uint64_t>(due / 10);
        for (int i = 0; i < 8; ++i) {
            frame.push_back(static_cast<uint8_t>(timestampUs >> (8 * i)));
        }
        BeaconSenderPut16(frame, e.source.periodTu);
        BeaconSenderPut16(frame, e.source.capability);
        frame.insert(frame.end(), elements.begin(), elements.end());
        channel = e.source.channel;
        period = static_cast<int64_t>(e.source.periodTu) * kUnitsPerTu;
        if (groupOwner) {
            // Successive calls cover adjoining ranges, so an edge at due + period is left to the
            // next beacon. It runs while away too, or the end of an absence could go unreported.
            ReportAbsencesLocked(bssIndex, generation, due, due + period);
            if (!away) {
                const sim::air::Bytes noa = absence_.NoaElement();
                frame.insert(frame.end(), noa.begin(), noa.end());
            }
        }
        if (!away) {
            sent_.push_back({bssIndex, due, channel, frame});
            if (sent_.size() > kSentBeaconsKept) {
                sent_.erase(sent_.begin());
            }
        }
    }
    // Called without mutex_, so the callback may call back into this class, and before send_, so
    // it learns of the move ahead of the first beacon on the new channel.
    if (moved && switched) {
        switched(bssIndex, moved->first, moved->second);
    }
    if (!away) {
        send_(channel, due, frame);
    }
    // Counted from due, not from the current time, so delays don't add up. A period of 0 would
    // fire again at the same instant, so it ends after one beacon.
    if (period > 0) {
        timeline_.At(due + period, [this, bssIndex, generation](int64_t at) { Fire(bssIndex, generation, at); });
    }
}

// The caller must hold mutex_, as Fire does.
void BeaconSender::ReportAbsencesLocked(uint8_t bssIndex, uint64_t generation, int64_t from, int64_t to)
{
    const std::optional<AbsenceWindows> w = absence_.Windows();
    if (!w || w->interval <= 0 || !absenceReport_) {
        return;
    }
    // The windows whose start or end falls in [from, to).
    const int64_t first = from > w->start ? (from - w->start) / w->interval - 1 : 0;
    // Starts one window before the one that holds the start of the range and skips edges outside
    // it. With start 0, interval 1000, duration 300 and the range 2100 to 3100, it begins at k =
    // 1, queues the end at 2300 and the start at 3000, and stops at k = 4.
    for (int64_t k = first < 0 ? 0 : first;; ++k) {
        if (w->count != 255 && k >= w->count) {
            break;
        }
        const int64_t start = w->start + k * w->interval;
        if (start >= to) {
            break;
        }
        const int64_t end = start + w->duration;
        for (const auto& [at, absent] : {std::make_pair(start, true), std::make_pair(end, false)}) {
            if (at < from || at >= to) {
                continue;
            }
            reports_.At(at, [this, bssIndex, generation, absent = absent](int64_t) {
                AbsenceReport report;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    auto it = entries_.find(bssIndex);
                    if (it == entries_.end() || it->second.generation != generation) {
                        return;
                    }
                    // Copied so that the report runs without mutex_. It is read when the edge
                    // comes due, so a callback set in the meantime is the one used.
                    report = absenceReport_;
                }
                if (report) {
                    report(bssIndex, absent);
                }
            });
        }
    }
}

std::vector<SentBeacon> BeaconSender::Sent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void BeaconSender::ClearSent()
{
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

}  // namespace sim::fw
