// A simulated Wi-Fi Direct device (air/p2p_device.h).
#include "air/p2p_device.h"

#include <algorithm>

namespace sim::air {

namespace {

constexpr uint8_t kP2pOui[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr uint8_t kWpsOui[4] = {0x00, 0x50, 0xF2, 0x04};
constexpr uint8_t kOfdmRates[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr char kWildcard[] = "DIRECT-";
constexpr size_t kWildcardLength = sizeof(kWildcard) - 1;
constexpr int64_t kAnswerDelay = 5 * kUnitsPerUs * 100;  // 0.5 ms
constexpr uint8_t kCategoryPublic = 4;
constexpr uint8_t kActionVendor = 9;
constexpr size_t kActionSubtypeOffset = 30;

// P2P attribute ids.
constexpr uint8_t kAttrStatus = 0;
constexpr uint8_t kAttrCapability = 2;
constexpr uint8_t kAttrListenChannel = 6;
constexpr uint8_t kAttrDeviceInfo = 13;
constexpr uint8_t kDeviceCapInvitation = 0x20;
constexpr uint8_t kDeviceCapServiceDiscovery = 0x01;

void PutBe16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void PutAttr(Bytes& out, uint8_t id, const Bytes& body)
{
    out.push_back(id);
    PutLe16(out, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void PutWpsAttr(Bytes& out, uint16_t type, const Bytes& value)
{
    PutBe16(out, type);
    PutBe16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

bool IsP2pElement(const Element& e) { return e.length >= 4 && std::equal(kP2pOui, kP2pOui + 4, e.body); }

}  // namespace

std::string ValidateP2pDeviceConfig(const P2pDeviceConfig& config)
{
    if (config.name.empty() || config.name.size() > 32) {
        return "a P2P device name has 1 to 32 bytes";
    }
    if (IsGroup(config.address) || config.address == kZeroMac) {
        return "a P2P device needs an individual address";
    }
    if (config.listenChannel != 1 && config.listenChannel != 6 && config.listenChannel != 11) {
        return "a P2P device listens on a social channel (1, 6 or 11)";
    }
    if (config.secondaryTypes.size() > 8) {
        return "a P2P device announces at most 8 secondary device types";
    }
    for (const P2pActionEvent& a : config.actions) {
        if (a.subtype > kP2pSubtypeProvDiscRsp || a.subtype == 5 || a.subtype == 6) {
            return "a P2P action subtype is 0-4, 7 or 8";
        }
        if (a.atMs < 0) {
            return "a P2P action time is not negative";
        }
    }
    return {};
}

P2pDevice::P2pDevice(P2pDeviceConfig config, int64_t epoch) : config_(std::move(config)), epoch_(epoch) {}

void P2pDevice::SetMedium(Medium* medium)
{
    std::lock_guard<std::mutex> lock(mutex_);
    medium_ = medium;
}

void P2pDevice::MediumGone() { SetMedium(nullptr); }

P2pDeviceRecord P2pDevice::Record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

Bytes P2pDevice::WpsElement(bool request) const
{
    Bytes body(kWpsOui, kWpsOui + 4);
    PutWpsAttr(body, 0x104A, {0x10});  // Version 1.0
    if (request) {
        PutWpsAttr(body, 0x103A, {0x00});  // Request Type: enrollee, information only
    }
    Bytes methods;
    PutBe16(methods, config_.configMethods);
    PutWpsAttr(body, 0x1008, methods);
    if (!request) {
        PutWpsAttr(body, 0x1011, Bytes(config_.name.begin(), config_.name.end()));
    }
    Bytes out;
    PutElement(out, kEidVendor, body);
    return out;
}

Bytes P2pDevice::P2pElement(bool forAction, uint8_t subtype) const
{
    Bytes attrs;
    const bool response = forAction && (subtype == kP2pSubtypeGoNegRsp || subtype == kP2pSubtypeInviteRsp ||
                                        subtype == kP2pSubtypeProvDiscRsp || subtype == kP2pSubtypeGoNegConf);
    if (response) {
        PutAttr(attrs, kAttrStatus, {0});
    }
    PutAttr(attrs, kAttrCapability, {static_cast<uint8_t>(kDeviceCapInvitation | kDeviceCapServiceDiscovery), 0});
    Bytes info(config_.address.begin(), config_.address.end());
    PutBe16(info, config_.configMethods);
    info.insert(info.end(), config_.primaryType.begin(), config_.primaryType.end());
    info.push_back(static_cast<uint8_t>(config_.secondaryTypes.size()));
    for (const auto& t : config_.secondaryTypes) {
        info.insert(info.end(), t.begin(), t.end());
    }
    PutWpsAttr(info, 0x1011, Bytes(config_.name.begin(), config_.name.end()));
    PutAttr(attrs, kAttrDeviceInfo, info);
    Bytes body(kP2pOui, kP2pOui + 4);
    body.insert(body.end(), attrs.begin(), attrs.end());
    Bytes out;
    PutElement(out, kEidVendor, body);
    return out;
}

Bytes P2pDevice::ProbeRequest() const
{
    Bytes f = MgmtHeader(kFcProbeReq, kBroadcast, config_.address, kBroadcast, 0);
    PutElement(f, kEidSsid, Bytes(kWildcard, kWildcard + kWildcardLength));
    PutElement(f, kEidRates, Bytes(kOfdmRates, kOfdmRates + sizeof(kOfdmRates)));
    const Bytes wps = WpsElement(true);
    f.insert(f.end(), wps.begin(), wps.end());
    Bytes attrs;
    PutAttr(attrs, kAttrCapability, {static_cast<uint8_t>(kDeviceCapInvitation | kDeviceCapServiceDiscovery), 0});
    PutAttr(attrs, kAttrListenChannel, {'X', 'X', 0x04, 81, config_.listenChannel});
    Bytes body(kP2pOui, kP2pOui + 4);
    body.insert(body.end(), attrs.begin(), attrs.end());
    PutElement(f, kEidVendor, body);
    return f;
}

Bytes P2pDevice::ProbeResponseTo(const Mac& to) const
{
    Bytes f = MgmtHeader(kFcProbeResp, to, config_.address, config_.address, 0);
    PutLe64(f, 0);             // time stamp
    PutLe16(f, 100);           // beacon interval
    PutLe16(f, 0x0000);        // ESS clear: a P2P device, no group owner
    PutElement(f, kEidSsid, Bytes(kWildcard, kWildcard + kWildcardLength));
    PutElement(f, kEidRates, Bytes(kOfdmRates, kOfdmRates + sizeof(kOfdmRates)));
    PutElement(f, kEidDsParams, {config_.listenChannel});
    const Bytes wps = WpsElement(false);
    f.insert(f.end(), wps.begin(), wps.end());
    const Bytes p2p = P2pElement(false, 0);
    f.insert(f.end(), p2p.begin(), p2p.end());
    return f;
}

Bytes P2pDevice::ActionFrame(const P2pActionEvent& event, uint16_t sequence) const
{
    Bytes f = MgmtHeader(kFcAction, event.to, config_.address, event.to, sequence);
    f.push_back(kCategoryPublic);
    f.push_back(kActionVendor);
    f.insert(f.end(), kP2pOui, kP2pOui + 4);
    f.push_back(event.subtype);
    f.push_back(event.token);
    const Bytes p2p = P2pElement(true, event.subtype);
    f.insert(f.end(), p2p.begin(), p2p.end());
    return f;
}

bool P2pDevice::Hears(Channel c, int64_t t) const { return c == ListenChannel(); }

void P2pDevice::Receive(const Bytes& frame, const Reception& rx)
{
    std::optional<FrameAddresses> a = ReadAddresses(frame.data(), frame.size());
    if (!a || FrameType(a->fc) != 0 || rx.channel != ListenChannel()) {
        return;
    }
    const uint16_t subtype = a->fc & 0x00FC;
    if (subtype == kFcProbeResp) {
        if (a->a1 == config_.address) {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.probeResponsesHeard.push_back(frame);
        }
        return;
    }
    if (subtype == kFcAction) {
        if (a->a1 != config_.address || frame.size() <= kActionSubtypeOffset + 1 ||
            frame[kMgmtHeaderLength] != kCategoryPublic || frame[kMgmtHeaderLength + 1] != kActionVendor ||
            !std::equal(kP2pOui, kP2pOui + 4, frame.begin() + kMgmtHeaderLength + 2)) {
            return;
        }
        const uint8_t requestSubtype = frame[kActionSubtypeOffset];
        P2pActionEvent answer;
        bool answers = false;
        uint16_t sequence = 0;
        Medium* medium;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++record_.actionFrames;
            record_.received.push_back(frame);
            medium = medium_;
            answers = config_.answerRequests && (requestSubtype == kP2pSubtypeGoNegReq ||
                                                 requestSubtype == kP2pSubtypeInviteReq ||
                                                 requestSubtype == kP2pSubtypeProvDiscReq);
            sequence = ++answerSequence_;
        }
        if (answers && medium != nullptr) {
            answer.subtype = static_cast<uint8_t>(requestSubtype + 1);
            answer.token = frame[kActionSubtypeOffset + 1];
            answer.to = a->a2;
            medium->Transmit(this, rx.channel, rx.time + kAnswerDelay, ActionFrame(answer, sequence));
        }
        return;
    }
    if (subtype != kFcProbeReq || (a->a1 != kBroadcast && a->a1 != config_.address)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.probeRequests;
    }
    ElementReader reader(frame.data() + kMgmtHeaderLength, frame.size() - kMgmtHeaderLength);
    Element e;
    bool direct = false;
    bool p2p = false;
    while (reader.Next(&e)) {
        if (e.id == kEidSsid) {
            direct = e.length >= kWildcardLength && std::equal(kWildcard, kWildcard + kWildcardLength, e.body);
        } else if (e.id == kEidVendor && IsP2pElement(e)) {
            p2p = true;
        }
    }
    if (!direct || !p2p) {
        return;
    }
    Medium* medium;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.probeResponses;
        medium = medium_;
    }
    if (medium != nullptr) {
        medium->Transmit(this, rx.channel, rx.time + kAnswerDelay, ProbeResponseTo(a->a2));
    }
}

void P2pDevice::Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out)
{
    if (c != ListenChannel()) {
        return;
    }
    if (config_.searchIntervalMs != 0) {
        const int64_t step = static_cast<int64_t>(config_.searchIntervalMs) * kUnitsPerMs;
        const int64_t start = epoch_ + static_cast<int64_t>(config_.searchStartMs) * kUnitsPerMs;
        int64_t t = from <= start ? start : start + ((from - start + step - 1) / step) * step;
        const Bytes request = ProbeRequest();
        for (; t < to; t += step) {
            out->push_back(Emission{t, request, std::nullopt});
        }
    }
    // Each action has a sequence number of its own, as a device numbers the frames it sends.
    for (size_t i = 0; i < config_.actions.size(); ++i) {
        const P2pActionEvent& a = config_.actions[i];
        const int64_t t = epoch_ + a.atMs * kUnitsPerMs;
        if (t >= from && t < to) {
            out->push_back(Emission{t, ActionFrame(a, static_cast<uint16_t>(i + 1)), std::nullopt});
        }
    }
}

}  // namespace sim::air
