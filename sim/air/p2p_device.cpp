// A simulated Wi-Fi Direct device (air/p2p_device.h).
#include "air/p2p_device.h"

#include <algorithm>

namespace sim::air {

namespace {

// Plays a Wi-Fi Direct peer that sits on one listen channel, answers what it hears there and sends
// searches and action frames by a timetable. Receive sorts each incoming frame, records it, and
// hands a reply made by the frame builders to the medium a short delay later. Scheduled works out
// the device's own frames for the window a listener asks about. The builders are const and draw on
// the configuration, while record_, medium_ and answerSequence_ are touched under mutex_. That
// lock is released before each Transmit, because the medium delivers at once and another party's
// answer can come back into Receive on the same thread.
constexpr uint8_t kP2pOui[4] = {0x50, 0x6F, 0x9A, 0x09};
constexpr uint8_t kWpsOui[4] = {0x00, 0x50, 0xF2, 0x04};
constexpr uint8_t kOfdmRates[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr char kWildcard[] = "DIRECT-";
constexpr size_t kWildcardLength = sizeof(kWildcard) - 1;
constexpr int64_t kAnswerDelay = 5 * kUnitsPerUs * 100;  // 0.5 ms
constexpr uint8_t kCategoryPublic = 4;
constexpr uint8_t kActionVendor = 9;
// A 24-byte management header, category, action and four bytes of OUI and type put the subtype at
// 30. The dialog token follows at 31 and the elements start at 32.
constexpr size_t kActionSubtypeOffset = 30;

// P2P attribute ids.
constexpr uint8_t kAttrStatus = 0;
constexpr uint8_t kAttrCapability = 2;
constexpr uint8_t kAttrGoIntent = 4;
constexpr uint8_t kAttrConfigTimeout = 5;
constexpr uint8_t kAttrListenChannel = 6;
constexpr uint8_t kAttrGroupBssid = 7;
constexpr uint8_t kAttrInterfaceAddress = 9;
constexpr uint8_t kAttrChannelList = 11;
constexpr uint8_t kAttrDeviceInfo = 13;
constexpr uint8_t kAttrGroupId = 15;
constexpr uint8_t kAttrOperatingChannel = 17;
constexpr uint8_t kAttrInvitationFlags = 18;
constexpr uint8_t kStatusBothIntent15 = 9;
// The token follows the 24-byte header, the category and the action.
constexpr size_t kGasTokenOffset = 26;
// Counted along GasFrame's initial request: 27 bytes up to the token, 4 of advertisement, 2 of
// query length, 4 of info id and length, 4 of OUI and type, 2 more, then the TLV's length (2) and
// protocol (1), which makes 46.
constexpr size_t kGasTransactionOffset = 46;  // of an initial request with one query TLV
// An array of characters without a terminator, so sizeof gives exactly the 9 bytes that go on the
// air.
const uint8_t kGroupSsid[] = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'p', '2'};
constexpr uint8_t kDeviceCapInvitation = 0x20;
constexpr uint8_t kDeviceCapServiceDiscovery = 0x01;

// WPS attributes are big-endian while P2P attributes and 802.11 fields are little-endian, so the
// two kinds of helper must not be swapped.
void PutBe16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A P2P attribute has a 3-byte head: one byte of id and a little-endian length that counts the
// body alone.
void PutAttr(Bytes& out, uint8_t id, const Bytes& body)
{
    out.push_back(id);
    PutLe16(out, static_cast<uint16_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// A WPS attribute has a 4-byte head, type and length, both big-endian.
void PutWpsAttr(Bytes& out, uint16_t type, const Bytes& value)
{
    PutBe16(out, type);
    PutBe16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// The length is tested first so that the comparison does not read past a short vendor element.
bool IsP2pElement(const Element& e) { return e.length >= 4 && std::equal(kP2pOui, kP2pOui + 4, e.body); }

// Country string, operating class 81 (the 2.4 GHz channels 1 to 13) and the channel number.
Bytes ChannelBody(uint8_t channel) { return {'X', 'X', 0x04, 81, channel}; }

// The body of attribute `id` in the P2P elements of a public action frame; none when absent.
std::optional<Bytes> FindAttribute(const Bytes& frame, uint8_t id)
{
    // Elements follow the 32 bytes that ActionHead writes; a frame with nothing beyond them has no
    // attributes.
    constexpr size_t kElements = 32;
    if (frame.size() <= kElements) {
        return std::nullopt;
    }
    ElementReader reader(frame.data() + kElements, frame.size() - kElements);
    Element e;
    while (reader.Next(&e)) {
        if (e.id != kEidVendor || !IsP2pElement(e)) {
            continue;
        }
        // Skips the OUI and type, which IsP2pElement has already matched.
        size_t a = 4;
        while (a + 3 <= e.length) {
            // For the bytes 04 01 00 1E the length is 1 and the value 1E lies at a + 3; the next
            // attribute would start at a + 4.
            const size_t length = static_cast<size_t>(e.body[a + 1] | (e.body[a + 2] << 8));
            if (a + 3 + length > e.length) {
                // An attribute that runs past its element ends the walk of this element only; the
                // next P2P element is still searched.
                break;
            }
            if (e.body[a] == id) {
                // The first match wins. An attribute with an empty body comes back as empty bytes,
                // which differs from none.
                return Bytes(e.body + a + 3, e.body + a + 3 + length);
            }
            a += 3 + length;
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns the first rule the configuration breaks, as text for the user, or an empty string when
// it keeps them all.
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
    if (config.searchSsid.size() > 32) {
        return "a P2P device searches for an SSID of at most 32 bytes";
    }
    if (config.secondaryTypes.size() > 8) {
        return "a P2P device announces at most 8 secondary device types";
    }
    // The intent shares one byte with the tie breaker bit, shifted left by one: 15 becomes 0x1E or
    // 0x1F.
    if (config.goIntent > 15) {
        return "a P2P device's GO intent is 0 to 15";
    }
    for (const P2pActionEvent& a : config.actions) {
        // A nonzero gasAction makes the event a GAS frame, so its subtype is not looked at;
        // Scheduled chooses by the same test.
        if (a.gasAction != 0) {
            if (a.gasAction != kGasInitialRequest && a.gasAction != kGasComebackRequest) {
                return "a scheduled GAS frame is an initial or comeback request (10 or 12)";
            }
        } else if (a.subtype > kP2pSubtypeProvDiscRsp || a.subtype == 5 || a.subtype == 6) {
            return "a P2P action subtype is 0-4, 7 or 8";
        }
        if (a.atMs < 0) {
            return "a P2P action time is not negative";
        }
    }
    return {};
}

// The epoch is the clock time from which the configured millisecond times of searches and actions
// count.
P2pDevice::P2pDevice(P2pDeviceConfig config, int64_t epoch) : config_(std::move(config)), epoch_(epoch) {}

void P2pDevice::SetMedium(Medium* medium)
{
    std::lock_guard<std::mutex> lock(mutex_);
    medium_ = medium;
}

// After this the device still records what it receives but sends no answers.
void P2pDevice::MediumGone() { SetMedium(nullptr); }

// Returns a copy made under the lock, so the caller's record does not change while frames keep
// arriving.
P2pDeviceRecord P2pDevice::Record() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// The two forms differ in two attributes: a probe request carries the request type and no name, a
// probe response the name and no request type.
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

// The body of its P2P Device Info attribute: address, config methods (big-endian), primary and
// secondary device types, the name as WPS attribute 0x1011.
Bytes P2pDevice::DeviceInfoBody() const
{
    Bytes info(config_.address.begin(), config_.address.end());
    PutBe16(info, config_.configMethods);
    info.insert(info.end(), config_.primaryType.begin(), config_.primaryType.end());
    // The count tells a reader where the list of types ends and the name attribute begins, so it
    // must match the loop below.
    info.push_back(static_cast<uint8_t>(config_.secondaryTypes.size()));
    for (const auto& t : config_.secondaryTypes) {
        info.insert(info.end(), t.begin(), t.end());
    }
    PutWpsAttr(info, 0x1011, Bytes(config_.name.begin(), config_.name.end()));
    return info;
}

// A zero interface address in the configuration means the device uses its device address for the
// group as well.
Mac P2pDevice::InterfaceAddress() const
{
    return config_.interfaceAddress == kZeroMac ? config_.address : config_.interfaceAddress;
}

// Channel 0 in the configuration means the group would run on the listen channel.
uint8_t P2pDevice::OperatingChannel() const
{
    return config_.operatingChannel != 0 ? config_.operatingChannel : config_.listenChannel;
}

// The elements of a P2P public action frame of the subtype (the Status of a response is 0).
Bytes P2pDevice::ActionElements(uint8_t subtype) const
{
    Bytes attrs;
    const Bytes info = DeviceInfoBody();
    const Mac iface = InterfaceAddress();
    // Country string, operating class 81, a count of 3 and then the channels 1, 6 and 11; the
    // count must change with the list.
    const Bytes channels{'X', 'X', 0x04, 81, 3, 1, 6, 11};
    const Bytes capability{static_cast<uint8_t>(kDeviceCapInvitation | kDeviceCapServiceDiscovery), 0};
    // Intent 7 with the tie breaker set gives (7 << 1) | 1 = 15.
    const uint8_t intent = static_cast<uint8_t>((config_.goIntent << 1) | (config_.tieBreaker ? 1 : 0));
    // A group id is the owner's device address followed by the SSID: 6 + 9 = 15 bytes.
    Bytes groupId(config_.address.begin(), config_.address.end());
    groupId.insert(groupId.end(), kGroupSsid, kGroupSsid + sizeof(kGroupSsid));
    Bytes wps;
    switch (subtype) {
    case kP2pSubtypeGoNegReq:
        PutAttr(attrs, kAttrCapability, capability);
        PutAttr(attrs, kAttrGoIntent, {intent});
        PutAttr(attrs, kAttrConfigTimeout, {10, 10});
        PutAttr(attrs, kAttrListenChannel, ChannelBody(config_.listenChannel));
        PutAttr(attrs, kAttrInterfaceAddress, Bytes(iface.begin(), iface.end()));
        PutAttr(attrs, kAttrChannelList, channels);
        PutAttr(attrs, kAttrDeviceInfo, info);
        PutAttr(attrs, kAttrOperatingChannel, ChannelBody(OperatingChannel()));
        break;
    case kP2pSubtypeGoNegRsp:
        // NegotiationResponse overwrites the status and intent by fixed position, so these first
        // three attributes must keep their order and sizes.
        PutAttr(attrs, kAttrStatus, {0});
        PutAttr(attrs, kAttrCapability, capability);
        PutAttr(attrs, kAttrGoIntent, {intent});
        PutAttr(attrs, kAttrConfigTimeout, {10, 10});
        PutAttr(attrs, kAttrOperatingChannel, ChannelBody(OperatingChannel()));
        PutAttr(attrs, kAttrInterfaceAddress, Bytes(iface.begin(), iface.end()));
        PutAttr(attrs, kAttrChannelList, channels);
        PutAttr(attrs, kAttrDeviceInfo, info);
        break;
    case kP2pSubtypeGoNegConf:
        PutAttr(attrs, kAttrStatus, {0});
        PutAttr(attrs, kAttrCapability, capability);
        PutAttr(attrs, kAttrOperatingChannel, ChannelBody(OperatingChannel()));
        PutAttr(attrs, kAttrChannelList, channels);
        break;
    case kP2pSubtypeInviteReq:
        PutAttr(attrs, kAttrConfigTimeout, {10, 10});
        // Flags of 0 invite the peer into a running group rather than asking it to bring back a
        // persistent one.
        PutAttr(attrs, kAttrInvitationFlags, {0});
        PutAttr(attrs, kAttrOperatingChannel, ChannelBody(OperatingChannel()));
        PutAttr(attrs, kAttrGroupBssid, Bytes(iface.begin(), iface.end()));
        PutAttr(attrs, kAttrChannelList, channels);
        PutAttr(attrs, kAttrGroupId, groupId);
        PutAttr(attrs, kAttrDeviceInfo, info);
        break;
    case kP2pSubtypeInviteRsp:
        PutAttr(attrs, kAttrStatus, {0});
        PutAttr(attrs, kAttrConfigTimeout, {10, 10});
        PutAttr(attrs, kAttrChannelList, channels);
        break;
    case kP2pSubtypeProvDiscReq:
    case kP2pSubtypeProvDiscRsp: {
        // Provision discovery leaves the common path and returns early, since its WPS element
        // comes first. It names the one configured method, and a response ends there without a P2P
        // element.
        Bytes body(kWpsOui, kWpsOui + 4);
        PutWpsAttr(body, 0x104A, {0x10});
        Bytes method;
        PutBe16(method, config_.provisionMethod);
        PutWpsAttr(body, 0x1008, method);
        PutElement(wps, kEidVendor, body);
        if (subtype == kP2pSubtypeProvDiscRsp) {
            return wps;
        }
        PutAttr(attrs, kAttrCapability, capability);
        PutAttr(attrs, kAttrDeviceInfo, info);
        Bytes p2p(kP2pOui, kP2pOui + 4);
        p2p.insert(p2p.end(), attrs.begin(), attrs.end());
        PutElement(wps, kEidVendor, p2p);
        return wps;
    }
    default:
        return P2pElement(true, subtype);
    }
    Bytes body(kP2pOui, kP2pOui + 4);
    body.insert(body.end(), attrs.begin(), attrs.end());
    Bytes out;
    PutElement(out, kEidVendor, body);
    // Of the frames that get this far, the negotiation request and response also say which device
    // password they mean to use, in a WPS element after the P2P one.
    if (subtype == kP2pSubtypeGoNegReq || subtype == kP2pSubtypeGoNegRsp) {
        Bytes w(kWpsOui, kWpsOui + 4);
        PutWpsAttr(w, 0x104A, {0x10});
        Bytes pwd;
        PutBe16(pwd, config_.devicePasswordId);
        PutWpsAttr(w, 0x1012, pwd);
        PutElement(out, kEidVendor, w);
    }
    return out;
}

Bytes P2pDevice::GasFrame(uint8_t action, uint8_t token, const Mac& to, uint8_t transactionId, uint16_t sequence) const
{
    Bytes f = MgmtHeader(kFcAction, to, config_.address, to, sequence);
    f.push_back(kCategoryPublic);
    f.push_back(action);
    f.push_back(token);
    // The P2P vendor-specific ANQP content: info id 0xDDDD, OUI and type, service update indicator 0.
    auto vendor = [&](const Bytes& tlv) {
        Bytes v;
        PutLe16(v, 0xDDDD);
        // The length covers everything after itself: 4 bytes of OUI and type, the 2-byte field
        // that follows and the TLV, so 4 + 2 + 4 = 10 for a query.
        PutLe16(v, static_cast<uint16_t>(4 + 2 + tlv.size()));
        v.insert(v.end(), kP2pOui, kP2pOui + 4);
        PutLe16(v, 1);
        v.insert(v.end(), tlv.begin(), tlv.end());
        return v;
    };
    const Bytes advertisement{0x6C, 0x02, 0x00, 0x00};
    switch (action) {
    case kGasInitialRequest: {
        // The TLV's leading 2 counts the protocol and transaction id. The whole query is 14 bytes,
        // which makes the frame 47 long with the transaction id as its last byte.
        const Bytes query = vendor({2, 0, 0, transactionId});  // all protocols
        f.insert(f.end(), advertisement.begin(), advertisement.end());
        PutLe16(f, static_cast<uint16_t>(query.size()));
        f.insert(f.end(), query.begin(), query.end());
        break;
    }
    case kGasInitialResponse: {
        // One byte longer than the query because of the status, hence the leading 3; the
        // transaction id lets the asker match the answer to its query.
        const Bytes response = vendor({3, 0, 0, transactionId, 0});  // all protocols, success, no data
        PutLe16(f, 0);  // status
        PutLe16(f, 0);  // comeback delay
        f.insert(f.end(), advertisement.begin(), advertisement.end());
        PutLe16(f, static_cast<uint16_t>(response.size()));
        f.insert(f.end(), response.begin(), response.end());
        break;
    }
    case kGasComebackResponse:
        PutLe16(f, 0);  // status
        f.push_back(0);  // fragment 0, the last
        PutLe16(f, 0);   // comeback delay
        f.insert(f.end(), advertisement.begin(), advertisement.end());
        // A response length of 0: the comeback answer carries no data.
        PutLe16(f, 0);
        break;
    // A comeback request ends at its token, so there is nothing to add.
    default:
        break;
    }
    return f;
}

// Records each GAS frame and answers the two kinds of request. Responses are recorded only, so two
// such devices do not keep answering each other. The caller has already checked that the frame
// holds a category and an action.
void P2pDevice::ReceiveGas(const Bytes& frame, const FrameAddresses& a, const Reception& rx)
{
    const uint8_t action = frame[kMgmtHeaderLength + 1];
    Medium* medium;
    uint16_t sequence = 0;
    bool answer = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        record_.gasFrames.push_back(frame);
        medium = medium_;
        // The counter is shared with the answers in Receive and moves on for each frame recorded,
        // answered or not, so the numbers sent can have gaps.
        sequence = ++answerSequence_;
        answer = config_.answerServiceQueries;
    }
    if (!answer || medium == nullptr || frame.size() <= kGasTokenOffset) {
        return;
    }
    // The answer repeats the request's token, by which the asker pairs the two.
    const uint8_t token = frame[kGasTokenOffset];
    // The length test guards the read of the transaction id; a shorter initial request gets no
    // answer.
    if (action == kGasInitialRequest && frame.size() > kGasTransactionOffset) {
        medium->Transmit(this, rx.channel, rx.time + kAnswerDelay,
                         GasFrame(kGasInitialResponse, token, a.a2, frame[kGasTransactionOffset], sequence));
    } else if (action == kGasComebackRequest) {
        medium->Transmit(this, rx.channel, rx.time + kAnswerDelay,
                         GasFrame(kGasComebackResponse, token, a.a2, 0, sequence));
    }
}

Bytes P2pDevice::P2pElement(bool forAction, uint8_t subtype) const
{
    Bytes attrs;
    // The subtype counts only for action frames; a probe response passes false and 0 and so gets
    // no status attribute.
    const bool response = forAction && (subtype == kP2pSubtypeGoNegRsp || subtype == kP2pSubtypeInviteRsp ||
                                        subtype == kP2pSubtypeProvDiscRsp || subtype == kP2pSubtypeGoNegConf);
    if (response) {
        PutAttr(attrs, kAttrStatus, {0});
    }
    PutAttr(attrs, kAttrCapability, {static_cast<uint8_t>(kDeviceCapInvitation | kDeviceCapServiceDiscovery), 0});
    const Bytes info = DeviceInfoBody();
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
    PutElement(f, kEidSsid, Bytes(config_.searchSsid.begin(), config_.searchSsid.end()));
    PutElement(f, kEidRates, Bytes(kOfdmRates, kOfdmRates + sizeof(kOfdmRates)));
    const Bytes wps = WpsElement(true);
    f.insert(f.end(), wps.begin(), wps.end());
    Bytes attrs;
    PutAttr(attrs, kAttrCapability, {static_cast<uint8_t>(kDeviceCapInvitation | kDeviceCapServiceDiscovery), 0});
    // Tells the peer on which channel this device can be reached while it is not searching.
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
    // The length leaves out the terminator, so 7 bytes are sent.
    PutElement(f, kEidSsid, Bytes(kWildcard, kWildcard + kWildcardLength));
    PutElement(f, kEidRates, Bytes(kOfdmRates, kOfdmRates + sizeof(kOfdmRates)));
    PutElement(f, kEidDsParams, {config_.listenChannel});
    const Bytes wps = WpsElement(false);
    f.insert(f.end(), wps.begin(), wps.end());
    const Bytes p2p = P2pElement(false, 0);
    f.insert(f.end(), p2p.begin(), p2p.end());
    return f;
}

// Writes the 32 bytes shared by all P2P action frames. FindAttribute and ProvisionResponse start
// reading elements right after them, so a change of size here must be made there too.
Bytes P2pDevice::ActionHead(const P2pActionEvent& event, uint16_t sequence) const
{
    Bytes f = MgmtHeader(kFcAction, event.to, config_.address, event.to, sequence);
    f.push_back(kCategoryPublic);
    f.push_back(kActionVendor);
    f.insert(f.end(), kP2pOui, kP2pOui + 4);
    f.push_back(event.subtype);
    f.push_back(event.token);
    return f;
}

// Starts from the standard response and patches it with the outcome of comparing both sides'
// intents. If both insist with 15, the negotiation fails with status 9.
Bytes P2pDevice::NegotiationResponse(const Bytes& request, const P2pActionEvent& answer, uint16_t sequence) const
{
    const std::optional<Bytes> theirs = FindAttribute(request, kAttrGoIntent);
    // The upper seven bits hold the intent and the lowest the tie breaker: 0x1F reads as 15 with
    // the tie set. A missing or oddly sized attribute counts as intent 0 with the tie clear.
    const uint8_t theirIntent = theirs && theirs->size() == 1 ? static_cast<uint8_t>((*theirs)[0] >> 1) : 0;
    const bool theirTie = theirs && theirs->size() == 1 && ((*theirs)[0] & 1) != 0;
    const bool both15 = theirIntent == 15 && config_.goIntent == 15;
    // The higher intent owns the group. On equal intents the side whose tie bit is set wins, and
    // this answer takes the opposite of the peer's bit: 7 against 7 with their bit clear makes
    // this device the owner.
    const bool owner = config_.goIntent > theirIntent || (config_.goIntent == theirIntent && !theirTie);
    const uint8_t intent = static_cast<uint8_t>((config_.goIntent << 1) | (theirTie ? 0 : 1));
    Bytes f = ActionHead(answer, sequence);
    Bytes elements = ActionElements(kP2pSubtypeGoNegRsp);
    // Status and intent of the answer: the elements begin with the P2P element head (6 bytes), the
    // Status attribute (4), P2P Capability (5), then Group Owner Intent (its value at 18).
    elements[9] = both15 ? kStatusBothIntent15 : 0;
    elements[18] = intent;
    if (owner && !both15) {
        // P2P Group ID of the group the device will own, appended to the P2P element.
        Bytes groupId(config_.address.begin(), config_.address.end());
        groupId.insert(groupId.end(), kGroupSsid, kGroupSsid + sizeof(kGroupSsid));
        Bytes attr;
        PutAttr(attr, kAttrGroupId, groupId);
        // Byte 1 is the P2P element's length, so this is the index just past it. The WPS element
        // follows, and an attribute put at the very end would land in that one instead.
        const size_t p2pEnd = 2 + elements[1];
        elements.insert(elements.begin() + static_cast<long>(p2pEnd), attr.begin(), attr.end());
        // The length must grow by the inserted 3 + 15 = 18 bytes, or a reader would take the group
        // id for the start of the next element.
        elements[1] = static_cast<uint8_t>(elements[1] + attr.size());
    }
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}

// Agrees to whatever method the peer asks for by echoing it; a request that names none is answered
// with 0.
Bytes P2pDevice::ProvisionResponse(const Bytes& request, const P2pActionEvent& answer, uint16_t sequence) const
{
    // The method the request asks for, from its WPS element's Config Methods.
    uint16_t method = 0;
    if (request.size() > 32) {
        ElementReader reader(request.data() + 32, request.size() - 32);
        Element e;
        while (reader.Next(&e)) {
            if (e.id != kEidVendor || e.length < 4 || !std::equal(kWpsOui, kWpsOui + 4, e.body)) {
                continue;
            }
            // Walks the WPS attributes with their 4-byte big-endian heads and stops at one that
            // would run past the element.
            for (size_t a = 4; a + 4 <= e.length;) {
                const uint16_t type = static_cast<uint16_t>((e.body[a] << 8) | e.body[a + 1]);
                const size_t length = static_cast<size_t>((e.body[a + 2] << 8) | e.body[a + 3]);
                if (a + 4 + length > e.length) {
                    break;
                }
                if (type == 0x1008 && length == 2) {
                    // Unlike FindAttribute, the walk goes on after a match, so the last Config
                    // Methods attribute counts.
                    method = static_cast<uint16_t>((e.body[a + 4] << 8) | e.body[a + 5]);
                }
                a += 4 + length;
            }
        }
    }
    Bytes f = ActionHead(answer, sequence);
    Bytes body(kWpsOui, kWpsOui + 4);
    PutWpsAttr(body, 0x104A, {0x10});
    Bytes value;
    PutBe16(value, method);
    PutWpsAttr(body, 0x1008, value);
    PutElement(f, kEidVendor, body);
    return f;
}

Bytes P2pDevice::ActionFrame(const P2pActionEvent& event, uint16_t sequence) const
{
    Bytes f = ActionHead(event, sequence);
    const Bytes elements = ActionElements(event.subtype);
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}

// The time plays no part: the device hears its listen channel at all times, and no other, not even
// the operating channel it announces.
bool P2pDevice::Hears(Channel c, int64_t t) const { return c == ListenChannel(); }

void P2pDevice::Receive(const Bytes& frame, const Reception& rx)
{
    std::optional<FrameAddresses> a = ReadAddresses(frame.data(), frame.size());
    if (!a || FrameType(a->fc) != 0 || rx.channel != ListenChannel()) {
        return;
    }
    // The mask keeps the type and subtype bits and drops the version and flags, so a retried frame
    // (0x0840) still compares equal to a probe request (0x0040).
    const uint16_t subtype = a->fc & 0x00FC;
    if (subtype == kFcProbeResp) {
        if (a->a1 == config_.address) {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.probeResponsesHeard.push_back(frame);
        }
        return;
    }
    if (subtype == kFcAction) {
        // GAS frames share the public action category, so they are picked out first; the vendor
        // action test below would drop them.
        if (a->a1 == config_.address && frame.size() > kMgmtHeaderLength + 1 &&
            frame[kMgmtHeaderLength] == kCategoryPublic && frame[kMgmtHeaderLength + 1] >= kGasInitialRequest &&
            frame[kMgmtHeaderLength + 1] <= kGasComebackResponse) {
            ReceiveGas(frame, *a, rx);
            return;
        }
        // The size test covers the reads of the subtype at 30 and the token at 31.
        if (a->a1 != config_.address || frame.size() <= kActionSubtypeOffset + 1 ||
            frame[kMgmtHeaderLength] != kCategoryPublic || frame[kMgmtHeaderLength + 1] != kActionVendor ||
            !std::equal(kP2pOui, kP2pOui + 4, frame.begin() + kMgmtHeaderLength + 2)) {
            return;
        }
        const uint8_t requestSubtype = frame[kActionSubtypeOffset];
        P2pActionEvent answer;
        bool answers = false;
        bool confirms = false;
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
            // A response is confirmed only if it carries a one-byte status of 0; one that reports
            // a failure or has no status is recorded and left at that.
            const std::optional<Bytes> status = FindAttribute(frame, kAttrStatus);
            confirms = config_.confirmResponses && requestSubtype == kP2pSubtypeGoNegRsp && status &&
                       status->size() == 1 && (*status)[0] == 0;
            sequence = ++answerSequence_;
        }
        if ((answers || confirms) && medium != nullptr) {
            // Each reply's subtype is one above what it answers: requests 0, 3 and 7 get 1, 4 and
            // 8, and a negotiation response 1 gets the confirmation 2.
            answer.subtype = static_cast<uint8_t>(requestSubtype + 1);
            answer.token = frame[kActionSubtypeOffset + 1];
            answer.to = a->a2;
            // This form stands for invitation responses and confirmations. The other two replies
            // depend on what the request says and replace it.
            Bytes out = ActionFrame(answer, sequence);
            if (requestSubtype == kP2pSubtypeGoNegReq) {
                out = NegotiationResponse(frame, answer, sequence);
            } else if (requestSubtype == kP2pSubtypeProvDiscReq) {
                out = ProvisionResponse(frame, answer, sequence);
            }
            medium->Transmit(this, rx.channel, rx.time + kAnswerDelay, out);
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
    // A probe request has no fixed fields, so its elements start right after the header.
    ElementReader reader(frame.data() + kMgmtHeaderLength, frame.size() - kMgmtHeaderLength);
    Element e;
    bool direct = false;
    bool p2p = false;
    while (reader.Next(&e)) {
        if (e.id == kEidSsid) {
            // A prefix match: an SSID such as DIRECT-ab passes as well, while an empty wildcard
            // SSID does not.
            direct = e.length >= kWildcardLength && std::equal(kWildcard, kWildcard + kWildcardLength, e.body);
        } else if (e.id == kEidVendor && IsP2pElement(e)) {
            p2p = true;
        }
    }
    // Both signs are needed, so an ordinary station's scan gets no answer from this device.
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
    // An interval of 0 turns the searches off and also keeps the division below from dividing by
    // zero.
    if (config_.searchIntervalMs != 0) {
        const int64_t step = static_cast<int64_t>(config_.searchIntervalMs) * kUnitsPerMs;
        const int64_t start = epoch_ + static_cast<int64_t>(config_.searchStartMs) * kUnitsPerMs;
        // Rounds up to the first search at or after the window's start. With start 1000 and step
        // 100, from 1250 gives 1300, and from 1200 gives 1200 itself.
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
        // The window includes its start and excludes its end, so adjoining windows deliver an
        // action once.
        if (t >= from && t < to) {
            // The number comes from the action's place in the list, not from a counter, so it
            // stays the same whichever window the frame is computed for.
            const uint16_t sequence = static_cast<uint16_t>(i + 1);
            const uint8_t transaction = config_.serviceTransactionId;
            Bytes frame = a.gasAction != 0 ? GasFrame(a.gasAction, a.token, a.to, transaction, sequence)
                                           : ActionFrame(a, sequence);
            out->push_back(Emission{t, std::move(frame), std::nullopt});
        }
    }
}

}  // namespace sim::air
