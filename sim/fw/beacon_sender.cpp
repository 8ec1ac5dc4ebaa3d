#include "fw/beacon_sender.h"

#include "kshim/host/control.h"

namespace sim::fw {
namespace {

constexpr uint16_t kFcBeacon = 0x0080;
const sim::air::Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

void Put16(sim::air::Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

BeaconSender::BeaconSender(Send send, OwnAbsence& absence) : send_(std::move(send)), absence_(absence) {}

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
        if (old != entries_.end() && old->second.source.bssid == s.bssid && old->second.source.channel == s.channel &&
            old->second.source.periodTu == s.periodTu) {
            next[s.bssIndex] = old->second;
            next[s.bssIndex].source = s;
            continue;
        }
        Entry e;
        e.source = s;
        e.generation = nextGeneration_++;
        next[s.bssIndex] = e;
        const uint8_t index = s.bssIndex;
        const uint64_t generation = e.generation;
        if (p2p) {
            absence_.Anchor(now + kFirstBeaconUnits);
        }
        timeline_.At(now + kFirstBeaconUnits, [this, index, generation](int64_t due) { Fire(index, generation, due); });
    }
    entries_ = std::move(next);
    if (!groupOwner) {
        absence_.Release();
    }
}

void BeaconSender::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    absence_.Release();
}

void BeaconSender::Fire(uint8_t bssIndex, uint64_t generation, int64_t due)
{
    sim::air::Bytes frame;
    sim::air::Channel channel;
    int64_t period = 0;
    bool away = false;  // the chip is away on its own absence
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(bssIndex);
        if (it == entries_.end() || it->second.generation != generation) {
            return;  // the BSS stopped beaconing or moved
        }
        Entry& e = it->second;
        frame = sim::air::MgmtHeader(kFcBeacon, kBroadcast, e.source.bssid, e.source.bssid,
                                     static_cast<uint16_t>(e.sequence++ << 4));
        const uint64_t timestampUs = static_cast<uint64_t>(due / 10);
        for (int i = 0; i < 8; ++i) {
            frame.push_back(static_cast<uint8_t>(timestampUs >> (8 * i)));
        }
        Put16(frame, e.source.periodTu);
        Put16(frame, e.source.capability);
        frame.insert(frame.end(), e.source.elements.begin(), e.source.elements.end());
        channel = e.source.channel;
        period = static_cast<int64_t>(e.source.periodTu) * kUnitsPerTu;
        if (HasP2pElement(e.source.elements)) {
            if (absence_.AbsentAt(due)) {
                away = true;
            } else {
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
    if (!away) {
        send_(channel, due, frame);
    }
    if (period > 0) {
        timeline_.At(due + period, [this, bssIndex, generation](int64_t at) { Fire(bssIndex, generation, at); });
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
