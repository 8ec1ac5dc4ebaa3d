// The simulated Wi-Fi Direct group owner (see p2p_go.h).
#include "air/p2p_go.h"

namespace sim::air {
namespace {

constexpr uint8_t kGoP2pOuiType[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr uint8_t kGoAttrCapability = 2;
constexpr uint8_t kAttrDeviceId = 3;
constexpr uint8_t kGoAttrNoa = 12;
constexpr uint8_t kGroupOwnerBit = 0x01;
constexpr uint8_t kGoEidChannelSwitch = 37;
constexpr uint8_t kEidExtChannelSwitch = 60;


// The two-byte little-endian length counts the body alone, not the three bytes of id and length
// before it.
void PutAttribute(Bytes& out, uint8_t id, const Bytes& body)
{
    out.push_back(id);
    PutLe16(out, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// The OUI and type come first in the element body, so the attributes passed in must already be
// encoded with PutAttribute.
Bytes P2pElementOf(const Bytes& attributes)
{
    Bytes body(kGoP2pOuiType, kGoP2pOuiType + 4);
    body.insert(body.end(), attributes.begin(), attributes.end());
    Bytes e;
    PutElement(e, kEidVendor, body);
    return e;
}

}  // namespace

std::string ValidateP2pGoConfig(const P2pGoConfig& config)
{
    if (!ValidChannel(config.channel)) {
        return "the group owner's channel does not exist";
    }
    if (config.ssid.size() < 7 || config.ssid.compare(0, 7, "DIRECT-") != 0 || config.ssid.size() > 32) {
        return "a group's SSID starts with \"DIRECT-\" and has at most 32 bytes";
    }
    if (config.beaconIntervalTu == 0) {
        return "a beacon interval of 0";
    }
    // AbsentAt divides by intervalUs, so zero is refused here. Without a descriptor the interval
    // and duration are not used and stay unchecked.
    if (config.noa && config.noa->descriptor &&
        (config.noa->intervalUs == 0 || config.noa->durationUs >= config.noa->intervalUs)) {
        return "an absence that is not shorter than its interval";
    }
    if (config.channelSwitch &&
        (config.channelSwitch->count == 0 ||
         !ValidChannel(Channel{config.channelSwitch->newChannel <= 14 ? Band::B2G4 : Band::B5G,
                               config.channelSwitch->newChannel}))) {
        return "a channel switch needs a count and a channel that exists";
    }
    return {};
}

P2pGo::P2pGo(P2pGoConfig config, int64_t epoch) : config_(std::move(config)), epoch_(epoch) {}

P2pGoRecord P2pGo::Record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// Index of the first beacon that announces the switch, or -1 when none is configured. The division
// rounds up: with a period of 1,024,000 units, announceMs 250 gives 2,500,000 units and index 3,
// the first beacon not earlier than that time.
int64_t P2pGo::AnnounceIndex() const
{
    if (!config_.channelSwitch) {
        return -1;
    }
    const int64_t at = config_.channelSwitch->announceMs * 10000;
    return (at + Period() - 1) / Period();
}

Channel P2pGo::ChannelAt(int64_t t) const
{
    const int64_t first = AnnounceIndex();
    if (first < 0 || t < epoch_) {
        return config_.channel;
    }
    const int64_t index = (t - epoch_) / Period();
    // The old channel is kept for `count` beacon periods from the first announcement. With first 3
    // and count 5, beacons 3 to 7 go out on the old channel and index 8 is the first on the new
    // one.
    if (index < first + config_.channelSwitch->count) {
        return config_.channel;
    }
    const uint8_t n = config_.channelSwitch->newChannel;
    return Channel{n <= 14 ? Band::B2G4 : Band::B5G, n};
}

bool P2pGo::AbsentAt(int64_t t) const
{
    if (!config_.noa || !config_.noa->descriptor || t < epoch_) {
        return false;
    }
    const P2pGoNoa& n = *config_.noa;
    const int64_t us = (t - epoch_) / kUnitsPerUs;
    if (us < n.startTimeUs) {
        return false;
    }
    // k is the number of whole intervals since the start time. With start 5000, interval 100000
    // and duration 20000, us = 110000 gives k = 1 and an offset of 5000, so the device is absent;
    // at us = 125000 the offset is 20000 and it is back.
    const int64_t k = (us - n.startTimeUs) / n.intervalUs;
    // A count of 255 repeats without end; any other count ends the absences after that many
    // intervals.
    if (n.count != 255 && k >= n.count) {
        return false;
    }
    return us - n.startTimeUs - k * static_cast<int64_t>(n.intervalUs) < n.durationUs;
}

Bytes P2pGo::BeaconAt(int64_t t) const
{
    const Mac broadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const int64_t index = (t - epoch_) / Period();
    Bytes f = MgmtHeader(kFcBeacon, broadcast, config_.address, config_.address, static_cast<uint16_t>(index));
    // The timestamp is microseconds since the epoch, the same clock AbsentAt compares with
    // startTimeUs, so a listener can place the announced absences from the beacon alone.
    PutLe64(f, static_cast<uint64_t>((t - epoch_) / kUnitsPerUs));
    PutLe16(f, static_cast<uint16_t>(config_.beaconIntervalTu));
    PutLe16(f, 0x0011);  // ESS, privacy
    PutElement(f, kEidSsid, Bytes(config_.ssid.begin(), config_.ssid.end()));
    PutElement(f, kEidRates, Bytes{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
    const Channel c = ChannelAt(t);
    if (c.band == Band::B2G4) {
        PutElement(f, kEidDsParams, Bytes{c.number});
    }
    const int64_t first = AnnounceIndex();
    if (first >= 0 && index >= first && index < first + config_.channelSwitch->count) {
        // Counts down to 1 in the last beacon on the old channel: with first 3 and count 5, beacon
        // 3 carries 5 and beacon 7 carries 1.
        const uint8_t count = static_cast<uint8_t>(first + config_.channelSwitch->count - index);
        const uint8_t to = config_.channelSwitch->newChannel;
        const Channel target{to <= 14 ? Band::B2G4 : Band::B5G, to};
        // The leading 1 is the switch mode, which asks stations not to transmit until the switch.
        PutElement(f, kGoEidChannelSwitch, Bytes{1, to, count});
        PutElement(f, kEidExtChannelSwitch, Bytes{1, OperatingClass(target, 20), to, count});
    }
    Bytes attributes;
    PutAttribute(attributes, kGoAttrCapability, Bytes{0x25, kGroupOwnerBit});
    PutAttribute(attributes, kAttrDeviceId, Bytes(config_.deviceAddress.begin(), config_.deviceAddress.end()));
    const Bytes p2p = P2pElementOf(attributes);
    f.insert(f.end(), p2p.begin(), p2p.end());
    // The absence attribute travels in a second P2P element. Its body is 2 bytes without a
    // descriptor and 15 with one.
    if (config_.noa) {
        const P2pGoNoa& n = *config_.noa;
        Bytes body{n.index, n.ctWindowOppPs};
        if (n.descriptor) {
            body.push_back(n.count);
            PutLe32(body, n.durationUs);
            PutLe32(body, n.intervalUs);
            PutLe32(body, n.startTimeUs);
        }
        Bytes noa;
        PutAttribute(noa, kGoAttrNoa, body);
        const Bytes e = P2pElementOf(noa);
        f.insert(f.end(), e.begin(), e.end());
    }
    return f;
}

bool P2pGo::Hears(Channel c, int64_t t) const { return !AbsentAt(t) && c == ChannelAt(t); }

void P2pGo::Receive(const Bytes& frame, const Reception& rx)
{
    (void)rx;
    const std::optional<FrameAddresses> a = ReadAddresses(frame.data(), frame.size());
    // Only frames addressed to the device itself are recorded; broadcasts and frames too short to
    // parse are dropped.
    if (!a || a->a1 != config_.address) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++record_.framesForIt;
    record_.received.push_back(frame);
}

void P2pGo::Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out)
{
    const int64_t period = Period();
    // Rounds `from` up to the beacon grid. As `to` is exclusive, adjoining windows neither repeat
    // nor lose a beacon.
    const int64_t start = from <= epoch_ ? epoch_ : epoch_ + ((from - epoch_ + period - 1) / period) * period;
    for (int64_t t = start; t < to; t += period) {
        // A beacon due during an absence is skipped, not delayed, and its index is still used up,
        // so the switch countdown goes on.
        if (AbsentAt(t) || ChannelAt(t) != c) {
            continue;  // away, or on another channel
        }
        out->push_back({t, BeaconAt(t), std::nullopt});
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.beacons;
    }
}

}  // namespace sim::air
