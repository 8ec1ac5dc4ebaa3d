// A simulated access point.
#include "air/access_point.h"

#include "air/ap_rsn.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace sim::air {

namespace {

// Cipher and AKM suites (00-0F-AC, 00-50-F2).
constexpr uint8_t kAccessPointSuiteTkip = 2;
// Suite types are the last octet of a four-octet selector; PutSuite puts the OUI in front of them.
// ValidateApConfig compares the configured cipher and AKM numbers with these same constants, so a
// suite added here has to be admitted there too before a configuration can name it.
constexpr uint8_t kSuiteCcmp = 4;
constexpr uint8_t kSuiteBipCmac = 6;
constexpr uint8_t kAccessPointSuiteBipGmac256 = 12;
constexpr uint8_t kAkmPsk = 2;
constexpr uint8_t kAkmFtPsk = 4;
constexpr uint8_t kAkmSae = 8;
constexpr uint8_t kEidMobilityDomain = 54;
constexpr uint8_t kCategorySaQuery = 8;
constexpr uint8_t kSaQueryRequest = 0;
constexpr uint8_t kSaQueryResponse = 1;

constexpr uint16_t kCapEss = 0x0001;
constexpr uint16_t kCapPrivacy = 0x0010;
constexpr uint16_t kCapShortPreamble = 0x0020;
constexpr uint16_t kCapShortSlot = 0x0400;

constexpr uint16_t kRsnCapReplayCounters = 0x000C;  // 16 PTKSA replay counters
// MFPR goes out together with MFPC: Elements sets MFPC whenever protection is not off and adds
// MFPR when it is required. With the replay counter bits that gives 0x008C for an access point
// that merely offers protection and 0x00CC for one that insists on it.
constexpr uint16_t kRsnCapMfpr = 0x0040;
constexpr uint16_t kRsnCapMfpc = 0x0080;

constexpr uint8_t kBssParamSameSsid = 0x02;
constexpr uint8_t kBssParamColocated = 0x40;
// The sum is 1 + 6 + 4 + 1 octets. Elements announces this length in each Neighbor AP Information
// field and then pushes exactly those four items per neighbour. If one changes without the other,
// a parser stepping by the announced length loses its place in the list.
constexpr uint8_t kTbttInfoLength = 12;  // TBTT offset, BSSID, short SSID, BSS parameters
constexpr uint8_t kExtMuEdca = 38;
constexpr uint8_t kExtSpatialReuse = 39;
constexpr uint8_t kSrNonSrgOffsetPresent = 0x04;

// Taking the OUI as a reference to an array of three makes the compiler reject one of another
// length, which would shift whatever follows it in an RSN or WPA element.
void PutSuite(Bytes& b, const uint8_t (&oui)[3], uint8_t type)
{
    b.insert(b.end(), oui, oui + 3);
    b.push_back(type);
}

constexpr uint8_t kIeeeOui[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t kMsOui[3] = {0x00, 0x50, 0xF2};

// The two predicates differ on WEP. Secured decides the Privacy capability bit, which WEP sets as
// well, while Rsn decides on the RSN element, the handshake and the keyed data path, which WEP
// does not have. The mixed WPA/WPA2 mode counts as RSN.
bool Secured(Security s) { return s != Security::Open; }
bool Rsn(Security s) { return s != Security::Open && s != Security::Wep; }

// A width that is not listed gets code 0, the same as 20 MHz. The HE 6 GHz caller caps the width
// at 160 first, so code 4 can come out of the EHT operation element alone.
unsigned WidthCode(unsigned w)  // HE 6 GHz and EHT operation: 0 20, 1 40, 2 80, 3 160, 4 320
{
    switch (w) {
    case 40: return 1;
    case 80: return 2;
    case 160: return 3;
    case 320: return 4;
    default: return 0;
    }
}

// The configured fault in a beacon or probe response built whole (24-octet header, 12 octets of
// fixed fields, the SSID element first).
void ApplyFault(FrameFault fault, Bytes& f)
{
    // The offset holds because Body writes 8 + 2 + 2 octets before the elements and Elements puts
    // the SSID first. A fixed field added to Body, or an element put ahead of the SSID, would make
    // the two SSID faults damage something else.
    constexpr size_t kSsidAt = 24 + 12;
    switch (fault) {
    case FrameFault::None:
        return;
    case FrameFault::SsidTooLong: {
        // The real name is padded with 'x', or cut, to 33 octets, one above the limit of 32, and
        // the length octet agrees with it. The name "lab" becomes "lab" and 30 times 'x'. The
        // elements behind it stay intact, so the length of the SSID is the sole thing wrong with
        // the frame.
        const size_t length = f[kSsidAt + 1];
        Bytes ssid(f.begin() + kSsidAt + 2, f.begin() + kSsidAt + 2 + static_cast<std::ptrdiff_t>(length));
        ssid.resize(33, 'x');
        f.erase(f.begin() + kSsidAt, f.begin() + kSsidAt + 2 + static_cast<std::ptrdiff_t>(length));
        Bytes element{kEidSsid, 33};
        element.insert(element.end(), ssid.begin(), ssid.end());
        f.insert(f.begin() + kSsidAt, element.begin(), element.end());
        return;
    }
    case FrameFault::SsidPastEnd:
        // The element claims 32 octets while the frame ends one octet after the element's
        // two-octet header, at 39 octets in all. A reader that believes the length would run 31
        // octets past the end.
        f[kSsidAt + 1] = 32;
        f.resize(kSsidAt + 3);
        return;
    case FrameFault::ElementPastEnd:
        // A vendor element whose five octets are followed by nothing of the 45 its length says.
        f.insert(f.end(), {kEidVendor, 45, 0x00, 0x50, 0xF2, 0x7F, 0x00});
        return;
    case FrameFault::TruncatedHeader:
        // An element id with no length octet behind it: the frame ends in the middle of an element
        // header, after elements that are all complete.
        f.push_back(kEidVendor);
        return;
    case FrameFault::ShortFrame:
        // Of the 12 octets of fixed fields 6 are left behind the 24-octet header, so the timestamp
        // itself is incomplete and the frame has no elements.
        f.resize(30);
        return;
    }
}

}  // namespace

// Turns the configured text into the key octets, or returns an empty key when the text has no
// valid form. The length is looked at before the characters, so "12345" is a key of five
// characters and not hex, while "3132333435" gives the same five octets from ten hex digits.
// ValidateApConfig takes an empty result for an invalid key.
Bytes WepKey(const ApConfig& c)
{
    const std::string& p = c.passphrase;
    if (p.size() == 5 || p.size() == 13) {
        return Bytes(p.begin(), p.end());
    }
    const bool hex = std::all_of(p.begin(), p.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
    if ((p.size() == 10 || p.size() == 26) && hex) {
        Bytes key;
        for (size_t i = 0; i < p.size(); i += 2) {
            // std::stoul throws when it finds no digit to convert. The all_of test above has
            // established that both characters of each pair are hex digits, so that cannot happen
            // here, and the value stays within 0 to 255.
            key.push_back(static_cast<uint8_t>(std::stoul(p.substr(i, 2), nullptr, 16)));
        }
        return key;
    }
    return {};
}

// An explicit list in the configuration replaces the one the security mode implies; the two are
// not merged. The order is kept as it stands in the RSN element. Both the validation and the
// beacon go through this function, so what is checked is what is announced.
std::vector<uint8_t> OfferedAkms(const ApConfig& c)
{
    if (!c.akms.empty()) {
        return c.akms;
    }
    switch (c.security) {
    case Security::WpaWpa2:
    case Security::Wpa2Psk:
        return {kAkmPsk};
    case Security::Wpa3Sae:
        return {kAkmSae};
    case Security::Wpa2Wpa3:
        return {kAkmPsk, kAkmSae};
    default:
        return {};
    }
}

const char* SecurityText(Security s)
{
    switch (s) {
    case Security::Open: return "open";
    case Security::Wep: return "WEP";
    case Security::WpaWpa2: return "WPA/WPA2-PSK";
    case Security::Wpa2Psk: return "WPA2-PSK";
    case Security::Wpa3Sae: return "WPA3-SAE";
    case Security::Wpa2Wpa3: return "WPA2/WPA3";
    }
    return "?";
}

// Returns an empty string for a usable configuration, otherwise the text of the first rule that is
// broken. The rest of the class builds on some of these rules without testing them again: the
// constructor divides by the beacon interval, Body takes a remainder by the DTIM period, and
// OnAssoc indexes the list of association statuses.
std::string ValidateApConfig(const ApConfig& c)
{
    if (c.ssid.size() > 32) {
        return "SSID longer than 32 bytes";
    }
    if (!ValidChannel(c.channel)) {
        return "channel " + std::to_string(c.channel.number) + " is not a channel of the " + BandText(c.channel.band) +
               " band";
    }
    if (!ValidWidth(c.channel, c.widthMhz)) {
        return "a " + std::to_string(c.widthMhz) + " MHz BSS cannot have primary channel " +
               std::to_string(c.channel.number) + " in the " + BandText(c.channel.band) + " band";
    }
    // The 6 GHz rule comes before the general HT and VHT rules, which leave that band out because
    // HE stands there without HT. In the other two bands the modes build on each other: EHT needs
    // HE, and HE or VHT needs HT.
    if (c.channel.band == Band::B6G && (!c.he || c.ht || c.vht)) {
        return "a 6 GHz access point is HE (and maybe EHT), without HT or VHT";
    }
    if (c.vht && c.channel.band != Band::B5G) {
        return "VHT exists in the 5 GHz band only";
    }
    if ((c.vht || c.he) && c.channel.band != Band::B6G && !c.ht) {
        return "VHT and HE access points in 2.4 and 5 GHz are also HT";
    }
    if (c.eht && !c.he) {
        return "an EHT access point is also HE";
    }
    if (c.widthMhz >= 40 && c.channel.band != Band::B6G && !c.ht) {
        return "a 40 MHz or wider BSS outside 6 GHz needs HT";
    }
    if (c.widthMhz >= 80 && c.channel.band == Band::B5G && !c.vht && !c.he) {
        return "an 80 MHz or wider 5 GHz BSS needs VHT or HE";
    }
    if (c.widthMhz == 320 && !c.eht) {
        return "a 320 MHz BSS needs EHT";
    }
    // Management frame protection is announced in the RSN element and keyed by the RSN handshake.
    // An open or WEP network has neither, so it could not carry out the setting.
    if (c.pmf != Pmf::Off && !Rsn(c.security)) {
        return "protected management frames need RSN security";
    }
    if (c.pmfCipher != kSuiteBipCmac && c.pmfCipher != kAccessPointSuiteBipGmac256) {
        return "the group management cipher is BIP-CMAC-128 (6) or BIP-GMAC-256 (12)";
    }
    // An empty list passes on any network, since the loop has nothing to refuse. As soon as one
    // suite is named on an open or WEP network, the configuration is turned down, whatever the
    // suite.
    for (uint8_t akm : c.akms) {
        if (!Rsn(c.security) || (akm != kAkmPsk && akm != kAkmFtPsk && akm != kAkmSae)) {
            return "AKM suites are PSK (2), FT-PSK (4) or SAE (8), of an RSN network";
        }
    }
    const std::vector<uint8_t> akms = OfferedAkms(c);
    const bool psk = std::find(akms.begin(), akms.end(), kAkmPsk) != akms.end() ||
                     std::find(akms.begin(), akms.end(), kAkmFtPsk) != akms.end();
    const std::string& p = c.passphrase;
    // None given: a network to be heard, not joined (a connection asks the world for its passphrase).
    if (psk && !p.empty()) {
        // A WPA passphrase is 8 to 63 printable ASCII characters, or the PSK itself as 64 hex digits.
        const bool printable = std::all_of(p.begin(), p.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; });
        const bool hex = std::all_of(p.begin(), p.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
        // The two forms do not overlap: 64 characters are taken as hex digits, 8 to 63 as a
        // passphrase. A text of 63 hex digits is therefore a passphrase. The message is picked in
        // the order length 64, unprintable character, wrong length, so a short text with a control
        // character is reported for the character.
        if (!((p.size() >= 8 && p.size() <= 63 && printable) || (p.size() == 64 && hex))) {
            return p.size() == 64 ? "a passphrase of 64 characters is the PSK in hex: 64 hex digits"
                   : !printable   ? "the passphrase holds a character that is not printable ASCII"
                                  : "the passphrase has " + std::to_string(p.size()) +
                                      " characters: a WPA passphrase has 8 to 63 (or 64 hex digits)";
        }
    }
    if (c.security == Security::Wep && !p.empty() && WepKey(c).empty()) {
        return "a WEP key is 5 or 13 characters, or 10 or 26 hex digits";
    }
    if (c.security == Security::Wpa3Sae && c.pmf != Pmf::Required) {
        return "WPA3-SAE requires protected management frames";
    }
    if (c.channel.band == Band::B6G && c.security != Security::Wpa3Sae && c.security != Security::Open) {
        return "6 GHz allows WPA3-SAE (or OWE/open), not " + std::string(SecurityText(c.security));
    }
    if (c.beaconIntervalTu == 0 || c.dtimPeriod == 0) {
        return "beacon interval and DTIM period must be above 0";
    }
    if (c.country.size() != 2 || !std::isalpha(static_cast<unsigned char>(c.country[0])) ||
        !std::isalpha(static_cast<unsigned char>(c.country[1]))) {
        return "country code must be two letters";
    }
    // OnAssoc takes the last entry for the requests beyond the end of the list, and an empty list
    // has no last entry: size() - 1 would wrap round.
    if (c.assocStatus.empty()) {
        return "assoc_status needs at least one status";
    }
    for (uint16_t status : c.assocStatus) {
        if (status == kStatusRefusedTemporarily && c.pmf == Pmf::Off) {
            return "association status 30 (refused temporarily, come back later) needs protected management frames";
        }
    }
    for (uint16_t algorithm : c.authAlgorithms) {
        if (algorithm != kAuthOpenSystem && algorithm != kAuthSharedKey) {
            return "the access point answers the open-system (0) and shared-key (1) algorithms only";
        }
        if (algorithm == kAuthSharedKey && c.security != Security::Wep) {
            return "shared-key authentication needs WEP security";
        }
    }
    if (!c.he && (c.twt != TwtAnswer::None || c.muEdcaTimer || c.srOffset)) {
        return "a TWT responder, MU EDCA and spatial-reuse parameters need HE";
    }
    // Follows the channel switches while the event list is walked, so that a width is judged
    // against the channel in force at that point of the list. On channel 36 with a switch to 165
    // listed first, a later width has to fit 165 and not 36.
    Channel channel = c.channel;
    for (const ApEvent& e : c.events) {
        if (!c.he && (e.kind == ApEventKind::MuEdca || e.kind == ApEventKind::SpatialReuse ||
                      e.kind == ApEventKind::TwtTeardown)) {
            return std::string("a ") + ApEventText(e.kind) + " event needs HE";
        }
        if (e.kind == ApEventKind::TwtTeardown && e.flow && *e.flow > 7) {
            return "a TWT flow is 0..7";
        }
        if (e.at < 0) {
            return "an event's time must not be negative";
        }
        if (e.kind == ApEventKind::ChannelSwitch) {
            channel = {c.channel.band, e.channel};
            if (!ValidChannel(channel)) {
                return "a channel switch to channel " + std::to_string(e.channel) + ", which is not in the " +
                       BandText(c.channel.band) + " band";
            }
        }
        if (e.kind == ApEventKind::Width && !ValidWidth(channel, e.widthMhz)) {
            return "a width of " + std::to_string(e.widthMhz) + " MHz does not fit channel " +
                   std::to_string(channel.number);
        }
        // The configured width is the ceiling. A width event may bring the access point from 80
        // down to 20 MHz and back up to 80, but not to 160 when it was configured with 80.
        if (e.kind == ApEventKind::Width && e.widthMhz > c.widthMhz) {
            return "an access point can narrow its width on the timeline, not widen it past its capabilities";
        }
    }
    return "";
}

const char* ApEventText(ApEventKind k)
{
    switch (k) {
    case ApEventKind::Signal: return "signal";
    case ApEventKind::Deauth: return "deauth";
    case ApEventKind::Disassoc: return "disassoc";
    case ApEventKind::ChannelSwitch: return "switch";
    case ApEventKind::Vanish: return "vanish";
    case ApEventKind::Appear: return "appear";
    case ApEventKind::Width: return "width";
    case ApEventKind::GroupRekey: return "rekey";
    case ApEventKind::MuEdca: return "mu_edca";
    case ApEventKind::SpatialReuse: return "spatial_reuse";
    case ApEventKind::TwtTeardown: return "twt_teardown";
    case ApEventKind::SaQuery: return "sa_query";
    }
    return "?";
}

// Initialises the members from config_ and not from the parameter, which has been moved from by
// then. Members are initialised in the order the class declares them, so config_ has to stay
// declared ahead of bssid_ and twt_.
AccessPoint::AccessPoint(ApConfig config, int64_t epoch)
    : config_(std::move(config)), bssid_(config_.bssid), epoch_(epoch), twt_(config_.twt)
{
    const uint32_t h = Crc32(bssid_.data(), bssid_.size());
    // A negative offset asks for one to be chosen. It comes from the CRC of the BSSID, so access
    // points spread their beacons over the interval and still beacon at the same moments in each
    // run. A checksum of 250 with an interval of 100 TU gives an offset of 50 TU.
    if (config_.tbttOffsetTu < 0) {
        config_.tbttOffsetTu = static_cast<int>(h % config_.beaconIntervalTu);
    }
    // An uptime of its own, a whole number of beacon intervals, so that TSF mod interval is 0 at TBTT.
    tsfBase_ = static_cast<uint64_t>(100 + h % 5000) * config_.beaconIntervalTu * 1024u;
    // Ten possible answer delays, in steps of 1000 units of 100 ns: from 300 microseconds to 1.2
    // milliseconds. The BSSID decides, so an access point keeps its delay for its whole life.
    responseDelay_ = 3000 + static_cast<int64_t>(h % 10) * 1000;
    for (ApEvent e : config_.events) {
        // Configured times are milliseconds after the start, while Schedule and StateLocked work
        // with absolute times. The loop works on copies, so the list in config_ keeps its relative
        // times and Config() returns them as they were given.
        e.at = epoch_ + e.at * kUnitsPerMs;
        Schedule(e);
    }
}

AccessPoint::~AccessPoint() = default;

// Takes an event whose time is already absolute. Each event enters events_, from which StateLocked
// derives the state; those that have to send something are also put on the timeline. The others
// need no timer, because the state is worked out afresh whenever it is asked for.
void AccessPoint::Schedule(ApEvent e)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // upper_bound places the event behind those of the same time, so events of one moment take
    // effect in the order they were scheduled. StateLocked relies on the ascending order to stop
    // at the first event in the future.
    auto at = std::upper_bound(events_.begin(), events_.end(), e.at,
                               [](int64_t t, const ApEvent& other) { return t < other.at; });
    events_.insert(at, e);
    if (e.kind == ApEventKind::Deauth || e.kind == ApEventKind::Disassoc || e.kind == ApEventKind::TwtTeardown ||
        e.kind == ApEventKind::SaQuery) {
        // The event is captured by value. A pointer into events_ would not do, since a later
        // insertion may move the elements before the timer fires.
        timeline_.At(e.at, [this, e](int64_t due) { RunEvent(e, due); });
    } else if (e.kind == ApEventKind::GroupRekey) {
        timeline_.At(e.at, [this](int64_t due) { RekeyGroup(due); });
    }
}

void AccessPoint::OnAssociated(std::function<void(const Mac&)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    onAssociated_ = std::move(hook);
}

// Drops what the access point knows of the station without sending a frame, so the station goes on
// believing in its association. A dozing entry with held frames may stay behind;
// HoldForDozingLocked clears it when the next frame for that address comes up, or OnAssoc does at
// a new association.
void AccessPoint::Forget(const Mac& station)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stations_.erase(station);
    challenges_.erase(station);
    twt_.Forget(station);
    if (rsn_) {
        rsn_->Forget(station);
    }
}

std::vector<StationInfo> AccessPoint::Stations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StationInfo> out;
    for (const auto& [mac, info] : stations_) {
        out.push_back(info);
    }
    return out;
}

ApState AccessPoint::StateAt(int64_t t) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return StateLocked(t);
}

// Expects index 0 to be the first beacon at or after the epoch plus the phase and takes no lock
// itself. Methods whose name ends in Locked run with mutex_ held; as it is a plain std::mutex,
// calling a public method that locks from within one of them would block for good.
int64_t AccessPoint::TbttLocked(int64_t index) const
{
    return epoch_ + PhaseUnits() + index * config_.beaconIntervalTu * kUnitsPerTu;
}

// Rounds the division up, so a time exactly on a TBTT gives that beacon and one unit later gives
// the next. With a period of 1024000 units, start + 1024000 gives index 1 and start + 1024001
// gives index 2. Times before the first beacon give 0 rather than a negative index.
int64_t AccessPoint::BeaconIndexAtOrAfter(int64_t t) const
{
    const int64_t start = epoch_ + PhaseUnits();
    const int64_t period = static_cast<int64_t>(config_.beaconIntervalTu) * kUnitsPerTu;
    return t <= start ? 0 : (t - start + period - 1) / period;
}

// Works out the state at a time by starting from the configuration and replaying the events up to
// that moment. Nothing is stored, so times can be asked for in any order, past or future, and a
// beacon built ahead of time describes the access point as it will be then.
ApState AccessPoint::StateLocked(int64_t t) const
{
    ApState s;
    s.channel = config_.channel;
    s.widthMhz = config_.widthMhz;
    s.signalDbm = config_.signalDbm;
    s.muEdcaTimer = config_.muEdcaTimer;
    s.srOffset = config_.srOffset;
    for (const ApEvent& e : events_) {
        if (e.at > t) {
            break;
        }
        switch (e.kind) {
        case ApEventKind::Signal:
            if (e.rampMs > 0 && t < e.at + e.rampMs * kUnitsPerMs) {
                // Interpolates from the level the earlier events lead to. From -40 to -60 dBm over
                // 1000 ms, the state 250 ms in is -40 + (-20 * 250 / 1000) = -45 dBm. The 64-bit
                // operands hold the product of level and time, and the enclosing test excludes a
                // span of 0.
                const int64_t from = s.signalDbm;
                const int64_t span = e.rampMs * kUnitsPerMs;
                s.signalDbm = static_cast<int8_t>(from + (e.signalDbm - from) * (t - e.at) / span);
            } else {
                s.signalDbm = e.signalDbm;
            }
            break;
        case ApEventKind::Vanish:
            s.present = false;
            break;
        case ApEventKind::Appear:
            s.present = true;
            break;
        case ApEventKind::Width:
            // The channel may have changed since the event was written down, so a width that does
            // not fit the present channel is passed over and the former width stays.
            if (ValidWidth(s.channel, e.widthMhz)) {
                s.widthMhz = e.widthMhz;
            }
            break;
        case ApEventKind::ChannelSwitch: {
            // The count is the number of TBTTs until the switch, which happens just before the
            // TBTT the count reaches 0 at (802.11-2020 9.4.2.18); count 0: at once.
            const int64_t first = BeaconIndexAtOrAfter(e.at);
            // With count 3 and an event between TBTT 9 and 10, first is 10 and the switch belongs
            // to TBTT 13. The beacons at 10, 11 and 12 announce 3, 2 and 1 on the old channel; the
            // one at 13 already goes out on the new one.
            const int64_t switchIndex = first + e.count;
            // One TU ahead of the TBTT, so the beacon due at that TBTT finds the new channel in
            // force. The maximum keeps the switch from happening before the event that orders it.
            const int64_t when = e.count == 0 ? e.at : std::max(e.at, TbttLocked(switchIndex) - kUnitsPerTu);
            const Channel to{s.channel.band, e.channel};
            if (t >= when) {
                s.channel = to;
                // A width that the new channel cannot carry falls back to 20 MHz, as that needs no
                // neighbouring channel. It stays there until a later width event raises it.
                if (!ValidWidth(to, s.widthMhz)) {
                    s.widthMhz = 20;
                }
                // Clears an announcement that an earlier switch, still pending at this time, may
                // have left in the state; without it Elements would go on announcing the earlier
                // target.
                s.switching = false;
            } else {
                s.switching = true;
                s.switchTo = to;
                s.switchMode = e.mode;
                s.switchTbtt = switchIndex;
            }
            break;
        }
        case ApEventKind::MuEdca:
            // The update count tells stations that the MU EDCA parameters changed, so it moves on
            // for a new value and stays put for a repeated one. Setting a timer where there was
            // none does not count either. It has four bits: 15 is followed by 0.
            if (s.muEdcaTimer && *s.muEdcaTimer != e.value) {
                s.muEdcaCount = static_cast<uint8_t>((s.muEdcaCount + 1) & 0x0F);
            }
            s.muEdcaTimer = e.value;
            break;
        case ApEventKind::SpatialReuse:
            s.srOffset = e.value;
            break;
        case ApEventKind::Deauth:
        case ApEventKind::Disassoc:
        case ApEventKind::GroupRekey:
        case ApEventKind::TwtTeardown:
        case ApEventKind::SaQuery:
            break;
        }
    }
    return s;
}

ApConfig AccessPoint::Config() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

// The channel from the configuration, which a channel switch event does not alter. For the channel
// in force at a given moment ask StateAt.
Channel AccessPoint::OperatingChannel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.channel;
}

void AccessPoint::SetNeighbours(std::vector<NeighbourInfo> neighbours)
{
    std::lock_guard<std::mutex> lock(mutex_);
    neighbours_ = std::move(neighbours);
}

// Replaces the level the replay starts from. Once a signal event has taken full effect its own
// level stands, and this one no longer shows in the state from then on.
void AccessPoint::SetSignal(int8_t dbm)
{
    std::lock_guard<std::mutex> lock(mutex_);
    config_.signalDbm = dbm;
}

void AccessPoint::SetEchoData(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    echoData_ = on;
}

// Sets how many SAE commits and how many confirms are to go without an answer. OnAuth counts each
// one down as it swallows a frame and answers again at 0. A new call replaces what is left of the
// former counts.
void AccessPoint::IgnoreSae(unsigned commits, unsigned confirms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreSaeCommits_ = commits;
    ignoreSaeConfirms_ = confirms;
}

void AccessPoint::IgnoreSaQueries(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreSaQueries_ = on;
}

// Holds back message 1 of the 4-way handshake for associations answered from now on. The value is
// turned into time units here; OnAssoc adds it to the time of the association response.
void AccessPoint::DelayHandshake(int64_t ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handshakeDelay_ = ms * kUnitsPerMs;
}

void AccessPoint::SetMedium(Medium* medium)
{
    std::lock_guard<std::mutex> lock(mutex_);
    medium_ = medium;
}

// After this Flush still empties the outbox, but its frames go nowhere. Flush copies the pointer
// under the lock and uses the copy after letting go, so a transmission already under way is not
// held up or stopped by this call.
void AccessPoint::MediumGone()
{
    std::lock_guard<std::mutex> lock(mutex_);
    medium_ = nullptr;
}

AccessPoint::Record AccessPoint::GetRecord() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

// Empties the lists and leaves the counters, so a test can look at the frames of its next step
// while the totals run on.
void AccessPoint::ClearRecordedFrames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_.sent.clear();
    record_.otherFrameControls.clear();
    record_.saQueriesSent.clear();
    record_.saQueryAnswers.clear();
    record_.saQueryRequestIds.clear();
}

int64_t AccessPoint::PhaseUnits() const { return static_cast<int64_t>(config_.tbttOffsetTu) * kUnitsPerTu; }

int64_t AccessPoint::Tbtt(int64_t index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return TbttLocked(index);
}

// The TSF equals tsfBase_ at the first TBTT and counts microseconds from there. The sum is formed
// with signs because a time before the first beacon gives a negative difference, and the TSF is
// then somewhat below the base.
uint64_t AccessPoint::TsfAt(int64_t time) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint64_t>(static_cast<int64_t>(tsfBase_) + (time - epoch_ - PhaseUnits()) / kUnitsPerUs);
}

// Moves on first and returns the new value, wrapping from 4095 to 0. Management frames draw on
// this one counter, so even building a beacon through a const method uses up a number. Data frames
// take theirs from echoSequence_.
uint16_t AccessPoint::NextSeq() const
{
    seq_ = static_cast<uint16_t>((seq_ + 1) & 0xFFF);
    return seq_;
}

// Builds the elements that beacons and probe responses share, from the configuration and the state
// at one time. AssocResponse picks its elements out of the same list, so a capability is announced
// alike in all three. The SSID has to come first, since ApplyFault looks for it there, and mutex_
// has to be held.
Bytes AccessPoint::Elements(const ApState& s, bool beacon, int64_t time) const
{
    const ApConfig& c = config_;
    const Channel ch = s.channel;
    const bool g24 = ch.band == Band::B2G4;
    const unsigned w = s.widthMhz;
    Bytes e;

    // SSID: a hidden access point's beacon keeps its name to itself.
    if (beacon && c.hidden) {
        // Two ways of hiding the name: zeros in its place, which still give away its length, or an
        // empty element. A probe response carries the real name even when the network is hidden.
        PutElement(e, kEidSsid, c.hiddenZeros ? Bytes(c.ssid.size(), 0) : Bytes{});
    } else {
        PutElement(e, kEidSsid, c.ssid);
    }
    if (g24) {
        PutElement(e, kEidRates, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
    } else {
        PutElement(e, kEidRates, {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C});
    }
    if (ch.band != Band::B6G) {
        PutElement(e, kEidDsParams, {ch.number});
    }
    if (beacon) {
        // The TIM of a DTIM beacon; the caller's beacon index decides the count (see Body).
        PutElement(e, kEidTim, {0, c.dtimPeriod, 0, 0});
    }
    {
        Bytes country = {static_cast<uint8_t>(c.country[0]), static_cast<uint8_t>(c.country[1]), 0x20};
        switch (ch.band) {
        case Band::B2G4:
            country.insert(country.end(), {1, 11, 30});
            break;
        case Band::B5G:
            country.insert(country.end(), {36, 4, 23, 52, 4, 24, 100, 12, 24, 149, 5, 30});
            break;
        case Band::B6G:
            country.insert(country.end(), {1, 59, 23});
            break;
        }
        // The element is padded to an even length. The two shorter lists come to 6 octets and need
        // nothing; the 5 GHz one has 3 + 12 = 15 and gets one zero.
        if (country.size() % 2 != 0) {
            country.push_back(0);
        }
        PutElement(e, kEidCountry, country);
    }
    if (s.switching) {
        // Channel Switch Announcement: mode, new channel, TBTTs until the switch.
        const int64_t count = s.switchTbtt - BeaconIndexAtOrAfter(time);
        PutElement(e, kEidChannelSwitch,
                   {s.switchMode, s.switchTo.number, static_cast<uint8_t>(std::clamp<int64_t>(count, 0, 255))});
    }
    // With both values left at 0 the access point does not report its load at all, rather than
    // claim an idle channel.
    if (c.stationCount != 0 || c.channelUtilisation != 0) {
        Bytes load;
        PutLe16(load, c.stationCount);
        load.push_back(c.channelUtilisation);
        PutLe16(load, 31250);
        PutElement(e, kEidBssLoad, load);
    }
    if (g24) {
        PutElement(e, kEidErp, {0x00});
        PutElement(e, kEidExtRates, {0x30, 0x48, 0x60, 0x6C});
    }
    if (Rsn(c.security)) {
        Bytes rsn;
        PutLe16(rsn, 1);
        // In the mixed mode the group cipher is TKIP, since broadcast traffic must be readable by
        // the stations that have nothing better, and the pairwise list then holds CCMP and TKIP.
        // The count written before the list has to follow the same condition as the second suite.
        const bool tkip = c.security == Security::WpaWpa2;
        PutSuite(rsn, kIeeeOui, tkip ? kAccessPointSuiteTkip : kSuiteCcmp);
        PutLe16(rsn, tkip ? 2 : 1);
        PutSuite(rsn, kIeeeOui, kSuiteCcmp);
        if (tkip) {
            PutSuite(rsn, kIeeeOui, kAccessPointSuiteTkip);
        }
        const std::vector<uint8_t> akms = OfferedAkms(c);
        PutLe16(rsn, static_cast<uint16_t>(akms.size()));
        for (uint8_t akm : akms) {
            PutSuite(rsn, kIeeeOui, akm);
        }
        uint16_t caps = kRsnCapReplayCounters;
        if (c.pmf != Pmf::Off) {
            caps |= kRsnCapMfpc;
        }
        if (c.pmf == Pmf::Required) {
            caps |= kRsnCapMfpr;
        }
        PutLe16(rsn, caps);
        // Fields of the RSN element are told apart by position alone. The group management cipher
        // comes after the PMKID list, so the empty list has to be written as a count of 0 or the
        // suite would be read as that count.
        if (c.pmf != Pmf::Off) {
            PutLe16(rsn, 0);  // no PMKIDs
            PutSuite(rsn, kIeeeOui, c.pmfCipher);
        }
        PutElement(e, kEidRsn, rsn);
        if (std::find(akms.begin(), akms.end(), kAkmFtPsk) != akms.end()) {
            // Mobility domain 1, fast transition over the air only.
            PutElement(e, kEidMobilityDomain, {0x01, 0x00, 0x00});
        }
    }
    // The capabilities body comes to 2 + 1 + 16 + 2 + 4 + 1 = 26 octets. AgreedLink reads the same
    // layout from a station's element: the information field at offset 0 and the receive MCS
    // bitmask at offset 3.
    if (c.ht && ch.band != Band::B6G) {
        Bytes ht;
        uint16_t info = 0x0001 | 0x000C | 0x0020 | 0x0080 | 0x0100;  // LDPC, SM PS off, SGI 20, STBC
        if (w >= 40) {
            info |= 0x0002 | 0x0040;  // 20/40 MHz, SGI 40
        }
        if (c.fortyMhzIntolerant) {
            info |= 0x4000;
        }
        PutLe16(ht, info);
        ht.push_back(0x17);  // A-MPDU: 64 KiB, 4 us spacing
        Bytes mcs(16, 0);
        mcs[0] = 0xFF;  // MCS 0-15: two streams
        mcs[1] = 0xFF;
        mcs[12] = 0x01;  // transmit MCS set defined
        ht.insert(ht.end(), mcs.begin(), mcs.end());
        PutLe16(ht, 0);
        PutLe32(ht, 0);
        ht.push_back(0);
        if (c.htPreStandard) {
            // The pre-standard form is the same body behind an OUI and type, inside a vendor
            // element. It takes the place of the standard element, while the operation element
            // below goes out in its usual form.
            ht.insert(ht.begin(), kHtPreStandardOui.begin(), kHtPreStandardOui.end());
            PutElement(e, kEidVendor, ht);
        } else {
            PutElement(e, kEidHtCaps, ht);
        }

        Bytes op(22, 0);
        op[0] = ch.number;
        // For 40 MHz and above the octet carries the side of the secondary channel and the 0x04
        // bit that permits the wider channel. At 20 MHz that bit stays clear, so a width event
        // that narrows the BSS shows up here as well.
        op[1] = static_cast<uint8_t>(SecondaryOffset(ch, w) | (w >= 40 ? 0x04 : 0));
        PutElement(e, kEidHtOperation, op);
    }
    if (c.coexistence2040 && c.obssScanIntervalS != 0 && c.ht && ch.band == Band::B2G4) {
        // Overlapping BSS Scan Parameters: passive dwell 20 TU, active dwell 10 TU, the trigger scan
        // interval, passive total 200 TU, active total 20 TU, delay factor 5, activity threshold 25.
        Bytes obss;
        for (uint16_t v : {uint16_t{20}, uint16_t{10}, c.obssScanIntervalS, uint16_t{200}, uint16_t{20}, uint16_t{5},
                           uint16_t{25}}) {
            PutLe16(obss, v);
        }
        PutElement(e, kEidObssScanParams, obss);
    }
    {
        // Extended capabilities are numbered by bit, eight to an octet: bit 62 is bit 6 of octet
        // 7, hence ext[7] |= 0x40. TWT responder support is bit 78, in octet 9, so the field grows
        // from 8 to 10 octets when it is needed.
        Bytes ext(c.twt != TwtAnswer::None ? 10 : 8, 0);
        if (c.coexistence2040 && ch.band == Band::B2G4) {
            ext[0] |= 0x01;  // bit 0: 20/40 BSS coexistence management
        }
        ext[2] |= 0x08;  // bit 19: BSS transition
        if (c.vht || c.he) {
            ext[7] |= 0x40;  // bit 62: operating mode notification
        }
        if (c.twt != TwtAnswer::None) {
            ext[9] |= 0x40;  // bit 78: TWT responder support
        }
        PutElement(e, kEidExtCaps, ext);
    }
    if (c.vht && ch.band == Band::B5G) {
        Bytes vht;
        uint32_t info = 2 | (1u << 4) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 11) | (1u << 12) | (3u << 13) |
                        (1u << 16) | (7u << 23);
        if (w >= 160) {
            // Bit 2 announces support for 160 MHz and bit 6 the short guard interval at that
            // width. AgreedLink tests the same two fields in the station's element.
            info |= (1u << 2) | (1u << 6);
        }
        PutLe32(vht, info);
        PutLe16(vht, 0xFFFA);  // MCS 0-9 on two streams
        PutLe16(vht, 0);
        PutLe16(vht, 0xFFFA);
        PutLe16(vht, 0);
        PutElement(e, kEidVhtCaps, vht);

        Bytes op;
        // The width octet is 1 for 80 and for 160 MHz alike; the second centre tells them apart.
        // On channel 36 an 80 MHz BSS gives the centres 42 and 0, a 160 MHz one gives 42 and 50.
        // Below 80 MHz both are 0 and the HT operation element describes the channel.
        op.push_back(w >= 80 ? 1 : 0);
        op.push_back(w >= 160 ? CentreChannel(ch, 80) : w == 80 ? CentreChannel(ch, 80) : 0);
        op.push_back(w >= 160 ? CentreChannel(ch, 160) : 0);
        PutLe16(op, 0xFFFC);  // basic: MCS 0-7 on one stream
        PutElement(e, kEidVhtOperation, op);
        if (c.opModeNotification) {
            PutElement(e, kEidOpModeNotification, {*c.opModeNotification});
        }
    }
    if (!neighbours_.empty()) {
        // One Neighbor AP Information field per operating class and channel.
        std::map<std::pair<uint8_t, uint8_t>, std::vector<const NeighbourInfo*>> groups;
        for (const NeighbourInfo& n : neighbours_) {
            // The map key makes neighbours that share an operating class and channel share a
            // field, whose header names the two just once. The pointers stay valid because
            // neighbours_ is not touched while mutex_ is held.
            groups[{OperatingClass(n.channel, n.widthMhz), n.channel.number}].push_back(&n);
        }
        Bytes rnr;
        for (const auto& [key, list] : groups) {
            // The count in the field header has four bits and stores one less than the number of
            // entries, so a field holds 1 to 16. Twenty neighbours on one channel make a field of
            // 16, whose header octet is 0xF0, and one of 4, with 0x30.
            for (size_t first = 0; first < list.size(); first += 16) {
                const size_t count = std::min<size_t>(16, list.size() - first);
                Bytes field;
                field.push_back(static_cast<uint8_t>((count - 1) << 4));
                field.push_back(kTbttInfoLength);
                field.push_back(key.first);
                field.push_back(key.second);
                for (size_t i = first; i < first + count; ++i) {
                    const NeighbourInfo& n = *list[i];
                    const int interval = n.beaconIntervalTu == 0 ? 100 : n.beaconIntervalTu;
                    // The distance from this access point's beacon to the neighbour's next one.
                    // The second remainder makes a negative difference positive: a neighbour at 10
                    // TU seen from 30 TU with an interval of 100 is 80 TU ahead. The cap at 254
                    // keeps clear of 255, which stands for an unknown offset.
                    const int offset = ((n.tbttOffsetTu - c.tbttOffsetTu) % interval + interval) % interval;
                    field.push_back(static_cast<uint8_t>(std::min(offset, 254)));
                    field.insert(field.end(), n.bssid.begin(), n.bssid.end());
                    PutLe32(field, ShortSsid(n.ssid.data(), n.ssid.size()));
                    uint8_t params = 0;
                    if (n.ssid == c.ssid) {
                        params |= kBssParamSameSsid;
                    }
                    if (n.channel.band == Band::B6G && ch.band != Band::B6G) {
                        params |= kBssParamColocated;
                    }
                    field.push_back(params);
                }
                // An element body holds 255 octets at most. A full field takes 4 + 16 * 12 = 196,
                // so two of them do not fit together and the first goes out as an element of its
                // own. Fields are not split, since one field must lie within one element.
                if (rnr.size() + field.size() > 255) {
                    PutElement(e, kEidRnr, rnr);
                    rnr.clear();
                }
                rnr.insert(rnr.end(), field.begin(), field.end());
            }
        }
        if (!rnr.empty()) {
            PutElement(e, kEidRnr, rnr);
        }
    }
    if (c.he) {
        // The layout is 6 octets of MAC capabilities, 11 of PHY capabilities, then the MCS maps.
        // AgreedLink counts on it when it reads the PHY width octet at offset 6 and the first
        // receive map at offset 17.
        Bytes caps(6, 0);  // MAC capabilities
        if (c.twt != TwtAnswer::None) {
            caps[0] |= 0x04;  // bit 2: TWT responder support
        }
        Bytes phy(11, 0);
        if (g24) {
            phy[0] = 0x02;  // 40 MHz in 2.4 GHz
        } else {
            phy[0] = 0x04;  // 40 and 80 MHz in 5/6 GHz
            if (w >= 160) {
                phy[0] |= 0x08;  // 160 MHz
            }
        }
        caps.insert(caps.end(), phy.begin(), phy.end());
        PutLe16(caps, 0xFFFA);  // MCS 0-11 on two streams, up to 80 MHz, receive and transmit
        PutLe16(caps, 0xFFFA);
        // Stations work out the length of the MCS field from the width bits in the PHY
        // capabilities, so the second pair of maps must be present exactly when the 160 MHz bit is
        // set, and both conditions have to change together.
        if (!g24 && w >= 160) {
            PutLe16(caps, 0xFFFA);
            PutLe16(caps, 0xFFFA);
        }
        PutExtElement(e, kExtHeCaps, caps);

        Bytes op;
        uint32_t params = 0x3FFu << 4;  // TXOP duration RTS threshold disabled
        if (ch.band == Band::B6G) {
            params |= 1u << 17;  // 6 GHz operation information present
        }
        op.push_back(static_cast<uint8_t>(params));
        op.push_back(static_cast<uint8_t>(params >> 8));
        op.push_back(static_cast<uint8_t>(params >> 16));
        // The remainder lies in 0 to 62, so the colour lies in 1 to 63 and cannot be 0, which
        // means that colouring is not in use. It comes from the BSSID and thus stays the same for
        // the life of the access point.
        op.push_back(static_cast<uint8_t>(1 + Crc32(bssid_.data(), 6) % 63));  // BSS colour
        PutLe16(op, 0xFFFC);
        if (ch.band == Band::B6G) {
            // These fields describe 160 MHz at most, so a 320 MHz BSS presents itself to HE
            // stations as a 160 MHz one. The full width stands in the EHT operation element.
            const unsigned hw = std::min(w, 160u);
            op.push_back(ch.number);
            op.push_back(static_cast<uint8_t>(WidthCode(hw)));
            op.push_back(hw >= 160 ? CentreChannel(ch, 80) : CentreChannel(ch, hw));
            op.push_back(hw >= 160 ? CentreChannel(ch, 160) : 0);
            op.push_back(6);  // minimum rate 6 Mb/s
        }
        PutExtElement(e, kExtHeOperation, op);
        if (s.srOffset) {
            // Spatial Reuse Parameter Set: SR Control with the non-SRG offset present, the offset.
            PutExtElement(e, kExtSpatialReuse, {kSrNonSrgOffsetPresent, *s.srOffset});
        }
        if (s.muEdcaTimer) {
            // MU EDCA Parameter Set: QoS Info (update count), then AC_BE, AC_BK, AC_VI, AC_VO records
            // {ACI/AIFSN, ECWmin/ECWmax, MU EDCA timer}.
            const uint8_t t = *s.muEdcaTimer;
            PutExtElement(e, kExtMuEdca, {static_cast<uint8_t>(s.muEdcaCount & 0x0F), 0x08, 0xA9, t, 0x2F, 0xA9, t,
                                          0x45, 0x97, t, 0x65, 0x76, t});
        }
        if (ch.band == Band::B6G) {
            Bytes b6;
            PutLe16(b6, static_cast<uint16_t>(5 | (7u << 3) | (2u << 6) | (3u << 9)));
            PutExtElement(e, kExtHe6GhzCaps, b6);
        }
    }
    if (c.eht) {
        Bytes caps(2, 0);
        Bytes phy(9, 0);
        // Both the width bit and the third group of MCS octets hang on this one value, because the
        // length of the MCS field follows from the announced widths.
        const bool has320 = ch.band == Band::B6G && w >= 320;
        if (has320) {
            phy[0] |= 0x02;  // 320 MHz in 6 GHz
        }
        caps.insert(caps.end(), phy.begin(), phy.end());
        caps.insert(caps.end(), {0x22, 0x22, 0x22});  // up to 80 MHz: two streams, MCS 0-13
        if (!g24 && w >= 160) {
            caps.insert(caps.end(), {0x22, 0x22, 0x22});
        }
        if (has320) {
            caps.insert(caps.end(), {0x22, 0x22, 0x22});
        }
        PutExtElement(e, kExtEhtCaps, caps);

        Bytes op;
        op.push_back(0x01);  // EHT operation information present
        op.insert(op.end(), {0x11, 0x11, 0x11, 0x11});
        op.push_back(static_cast<uint8_t>(WidthCode(w)));
        // The first centre is that of the half holding the primary channel and the second that of
        // the whole channel: 160 and 320 MHz centres for a 320 MHz BSS, 80 and 160 for a 160 MHz
        // one. Narrower channels have a single centre and a 0.
        if (w >= 320) {
            op.push_back(CentreChannel(ch, 160));
            op.push_back(CentreChannel(ch, 320));
        } else if (w == 160) {
            op.push_back(CentreChannel(ch, 80));
            op.push_back(CentreChannel(ch, 160));
        } else {
            op.push_back(CentreChannel(ch, w));
            op.push_back(0);
        }
        PutExtElement(e, kExtEhtOperation, op);
    }
    if (ch.band == Band::B6G && (c.security == Security::Wpa3Sae || c.security == Security::Wpa2Wpa3)) {
        // RSN Extension: SAE hash-to-element (bit 5), the only SAE of the 6 GHz band (802.11ax 12.13.2).
        PutElement(e, kEidRsnExtension, {0x20});
    }
    if (c.security == Security::WpaWpa2) {
        Bytes wpa = {0x00, 0x50, 0xF2, 0x01};
        PutLe16(wpa, 1);
        PutSuite(wpa, kMsOui, kAccessPointSuiteTkip);
        PutLe16(wpa, 1);
        PutSuite(wpa, kMsOui, kAccessPointSuiteTkip);
        PutLe16(wpa, 1);
        PutSuite(wpa, kMsOui, kAkmPsk);
        PutElement(e, kEidVendor, wpa);
    }
    if (c.mbo || c.assocRetryDelay != 0) {
        // MBO-OCE (Wi-Fi Alliance OUI, type 0x16): the AP Capability Indication attribute (id 1), no
        // cellular data awareness.
        PutElement(e, kEidVendor, {0x50, 0x6F, 0x9A, 0x16, kMboAttrApCapability, 1, 0x00});
    }
    if (c.ht || c.he) {
        // WMM parameters: best effort, background, video, voice.
        PutElement(e, kEidVendor, {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x00, 0x00, 0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4,
                                   0x00, 0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00});
    }
    return e;
}

// Goes by the configured band, which is enough because a channel switch keeps the band.
uint16_t AccessPoint::Capability() const
{
    uint16_t cap = kCapEss;
    if (Secured(config_.security)) {
        cap |= kCapPrivacy;
    }
    if (config_.channel.band == Band::B2G4) {
        cap |= kCapShortPreamble | kCapShortSlot;
    }
    return cap;
}

// Produces the part behind the MAC header: timestamp, beacon interval, capability and elements.
// The timestamp is computed here and not through TsfAt, since that method takes mutex_ and the
// callers of this one already hold it.
Bytes AccessPoint::Body(const ApState& s, bool beacon, int64_t time) const
{
    Bytes b;
    const int64_t sinceFirst = time - epoch_ - PhaseUnits();
    PutLe64(b, static_cast<uint64_t>(static_cast<int64_t>(tsfBase_) + sinceFirst / kUnitsPerUs));
    PutLe16(b, config_.beaconIntervalTu);
    PutLe16(b, Capability());
    Bytes e = Elements(s, beacon, time);
    if (beacon) {
        // DTIM count of this beacon (0 on a DTIM beacon).
        const int64_t period = static_cast<int64_t>(config_.beaconIntervalTu) * kUnitsPerTu;
        const int64_t index = sinceFirst >= 0 ? sinceFirst / period : 0;
        const uint8_t dtim = config_.dtimPeriod;
        // Counts down to the next DTIM beacon. With a period of 3 the beacon indices 0, 1, 2, 3
        // give 0, 2, 1, 0. The outer remainder turns the 3 of a DTIM beacon into 0.
        const uint8_t count = static_cast<uint8_t>((dtim - index % dtim) % dtim);
        if (std::optional<Element> tim = FindElement(e.data(), e.size(), kEidTim)) {
            // The count is the first octet of the TIM body. FindElement hands back a pointer to
            // const data, so its distance from the start of e is used to write into e itself.
            e[static_cast<size_t>(tim->body - e.data())] = count;
        }
    }
    b.insert(b.end(), e.begin(), e.end());
    return b;
}

// The frame describes the state at the given time, which may lie ahead, but it takes the next
// sequence number at the moment of the call. Beacons should therefore be built in the order they
// are sent, as Scheduled does.
Bytes AccessPoint::BeaconAt(int64_t time) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes f = MgmtHeader(kFcBeacon, kBroadcast, bssid_, bssid_, NextSeq());
    Bytes body = Body(StateLocked(time), true, time);
    f.insert(f.end(), body.begin(), body.end());
    ApplyFault(config_.fault, f);
    return f;
}

Bytes AccessPoint::ProbeResponseTo(const Mac& requester, int64_t time) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes f = MgmtHeader(kFcProbeResp, requester, bssid_, bssid_, NextSeq());
    Bytes body = Body(StateLocked(time), false, time);
    f.insert(f.end(), body.begin(), body.end());
    ApplyFault(config_.fault, f);
    return f;
}

// Decides whether a probe request gets an answer, without recording or sending anything. With a
// time, the presence and channel at that moment count; without one, just the configured channel
// does, and the timeline plays no part.
bool AccessPoint::AnswersProbe(const Bytes& frame, Channel heardOn, std::optional<int64_t> time) const
{
    std::optional<FrameAddresses> a = ReadAddresses(frame.data(), frame.size());
    if (!a || a->fc != kFcProbeReq) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Channel on = config_.channel;
    if (time) {
        const ApState state = StateLocked(*time);
        if (!state.present) {
            return false;
        }
        on = state.channel;
    }
    if (heardOn != on) {
        return false;
    }
    if ((a->a1 != kBroadcast && a->a1 != bssid_) || (a->a3 != kBroadcast && a->a3 != bssid_)) {
        return false;
    }
    const uint8_t* elements = frame.data() + kMgmtHeaderLength;
    const size_t length = frame.size() - kMgmtHeaderLength;
    std::optional<Element> ssid;
    std::optional<Element> list;
    std::optional<Element> shortList;
    ElementReader reader(elements, length);
    Element e;
    // One pass collects the elements of interest and keeps the first of each kind, so a repeated
    // SSID element cannot override the first.
    while (reader.Next(&e)) {
        if (e.id == kEidSsid && !ssid) {
            ssid = e;
        } else if (e.id == kEidSsidList && !list) {
            list = e;
        } else if (e.id == kEidExtension && e.extId == kExtShortSsidList && !shortList) {
            shortList = e;
        } else if (e.id == kEidDsParams && e.length >= 1 && e.body[0] != on.number) {
            return false;  // sent for another channel, heard beside it
        }
    }
    if (!ssid || ssid->length > 32) {
        return false;  // no valid SSID element: not a probe request to answer
    }
    const Bytes& own = config_.ssid;
    const bool named = ssid->length == own.size() && std::equal(own.begin(), own.end(), ssid->body);
    // The name in the SSID element settles the matter at once, also for a hidden network, since
    // the station has shown that it knows it. The lists are looked at when this fails.
    if (named) {
        return true;
    }
    // A short SSID list decides alone when it is there: an SSID list in the same request is not
    // consulted, and neither is the wildcard. Entries are four octets long, and an incomplete one
    // at the end is left out.
    if (shortList) {
        const uint32_t mine = ShortSsid(own.data(), own.size());
        for (size_t at = 0; at + 4 <= shortList->length; at += 4) {
            if (Le32(shortList->body + at) == mine) {
                return true;
            }
        }
        return false;
    }
    // The list body is itself a run of SSID elements, so it is read with a second reader. A
    // request that carries a list and does not name this network stays unanswered, even when its
    // own SSID is the empty wildcard.
    if (list) {
        ElementReader inner(list->body, list->length);
        Element s;
        while (inner.Next(&s)) {
            if (s.id == kEidSsid && s.length == own.size() && std::equal(own.begin(), own.end(), s.body)) {
                return true;
            }
        }
        return false;
    }
    // What is left is a request without lists whose SSID did not match. An empty SSID addresses
    // everyone, and a hidden network keeps quiet to it so as not to reveal its name.
    return ssid->length == 0 && !config_.hidden;
}

// Tells whether the access point would receive on a channel at a time: it must be present and on
// that very channel. During an announced switch that is still the old channel.
bool AccessPoint::Hears(Channel c, int64_t t) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ApState s = StateLocked(t);
    return s.present && c == s.channel;
}

// ---- stations ----------------------------------------------------------------------------------------
Bytes AccessPoint::AuthFrame(const Mac& to, uint16_t algorithm, uint16_t seq, uint16_t status, const Bytes* challenge)
{
    Bytes f = MgmtHeader(kFcAuth, to, bssid_, bssid_, NextSeq());
    PutLe16(f, algorithm);
    PutLe16(f, seq);
    PutLe16(f, status);
    if (challenge != nullptr) {
        PutElement(f, kEidChallenge, *challenge);
    }
    return f;
}

Bytes AccessPoint::ReasonFrame(uint16_t fc, const Mac& to, uint16_t reason)
{
    Bytes f = MgmtHeader(fc, to, bssid_, bssid_, NextSeq());
    PutLe16(f, reason);
    return f;
}

// Builds the answer by filtering what Elements yields for a probe response at the same moment, so
// the two cannot disagree on the capabilities. The order of that list carries over. An element
// added to Elements is left out here until the switch below lets it through.
Bytes AccessPoint::AssocResponse(const Mac& to, bool reassoc, uint16_t status, uint16_t aid, const ApState& s,
                                 int64_t at)
{
    Bytes f = MgmtHeader(reassoc ? kFcReassocResp : kFcAssocResp, to, bssid_, bssid_, NextSeq());
    PutLe16(f, Capability());
    PutLe16(f, status);
    // The association ID travels with its two top bits set, so ID 5 is sent as 0xC005. A refusal
    // carries 0, whatever ID the caller passed.
    PutLe16(f, status == kStatusSuccess ? static_cast<uint16_t>(aid | 0xC000) : 0);
    // The elements of an association response (802.11-2020 Table 9-36), in its order: the rates,
    // the comeback time of a temporary refusal, then the capabilities and operation of the PHYs
    // and the WMM parameters.
    const Bytes all = Elements(s, false, at);
    ElementReader reader(all.data(), all.size());
    Element e;
    bool timeoutPlaced = false;
    // Called ahead of each element that must come after the timeout interval. The first call
    // writes it, if the status asks for one, and the flag turns the later calls into no-ops, so it
    // appears once and in its place behind the rates.
    auto placeTimeout = [&] {
        if (!timeoutPlaced && status == kStatusRefusedTemporarily) {
            Bytes t = {kTimeoutComeback};
            PutLe32(t, config_.comebackTu);
            PutElement(f, kEidTimeoutInterval, t);
        }
        timeoutPlaced = true;
    };
    while (reader.Next(&e)) {
        bool keep = false;
        switch (e.id) {
        case kEidRates:
        case kEidExtRates:
            keep = true;
            break;
        case kEidHtCaps:
        case kEidHtOperation:
        case kEidExtCaps:
        case kEidVhtCaps:
        case kEidVhtOperation:
            placeTimeout();
            keep = true;
            break;
        case kEidExtension:
            placeTimeout();
            keep = e.extId == kExtHeCaps || e.extId == kExtHeOperation || e.extId == kExtSpatialReuse ||
                   e.extId == kExtMuEdca || e.extId == kExtHe6GhzCaps || e.extId == kExtEhtCaps ||
                   e.extId == kExtEhtOperation;
            break;
        case kEidVendor:
            placeTimeout();
            // The WMM parameter element (00-50-F2, type 2), not the WPA element; the MBO-OCE element.
            keep = e.length >= 4 && ((e.body[0] == 0x00 && e.body[1] == 0x50 && e.body[2] == 0xF2 && e.body[3] == 0x02) ||
                                     (e.body[0] == 0x50 && e.body[1] == 0x6F && e.body[2] == 0x9A && e.body[3] == 0x16));
            if (keep && e.body[0] == 0x50 && status != kStatusSuccess && config_.assocRetryDelay != 0) {
                // A refusal tells the station how long to stay away (Association Retry Delay, id 8).
                Bytes mbo(e.body, e.body + e.length);
                mbo.insert(mbo.end(), {kMboAttrAssocRetryDelay, 2});
                PutLe16(mbo, config_.assocRetryDelay);
                PutElement(f, kEidVendor, mbo);
                keep = false;
            }
            break;
        default:
            break;
        }
        if (!keep) {
            continue;
        }
        if (e.id == kEidExtension) {
            PutExtElement(f, e.extId, Bytes(e.body, e.body + e.length));
        } else {
            PutElement(f, e.id, Bytes(e.body, e.body + e.length));
        }
    }
    // Covers a list in which nothing called for the timeout interval; when it has been written
    // already this does nothing.
    placeTimeout();
    return f;
}

uint16_t AccessPoint::FreeAid() const
{
    // Association IDs 1-2007 (802.11-2020 9.4.1.8); 0 when every one is taken.
    for (uint16_t aid = 1; aid <= 2007; ++aid) {
        bool used = false;
        for (const auto& [mac, info] : stations_) {
            // Only associated stations hold an ID. One that has fallen back to authenticated had
            // its ID set to 0, and the number can be handed out again.
            used = used || (info.state == StationState::Associated && info.aid == aid);
        }
        if (!used) {
            return aid;
        }
    }
    return 0;
}

// Takes an authentication frame with mutex_ held and appends the answer to out. A frame with the
// Protected bit is the third step of a shared-key exchange; the others are told apart by algorithm
// and sequence number. SAE goes on to OnSae, open system ends here at once, and shared key leaves
// a challenge for the next frame.
void AccessPoint::OnAuth(const FrameAddresses& a, const Bytes& frame, int64_t at, std::vector<Bytes>* out)
{
    const uint8_t* body = frame.data() + kMgmtHeaderLength;
    const size_t length = frame.size() - kMgmtHeaderLength;
    const Mac& station = a.a2;
    if ((a.fc & 0x4000) != 0) {
        // Shared key, frame 3: the challenge text comes back encrypted with WEP under the network's
        // key (IV and key id, then algorithm 1, sequence 3, status 0, the challenge element, the ICV).
        // It counts only when it opens under the key and carries the very text sent.
        auto it = challenges_.find(station);
        if (it == challenges_.end()) {
            ++record_.unanswered;  // no challenge outstanding: nothing to answer
            return;
        }
        ++record_.authRequests;
        // Rebuilds the plain text the station should have encrypted, octet for octet: algorithm 1,
        // sequence 3 and status 0, each as two octets with the low one first, then the challenge
        // element. Comparing the whole body checks these fields along with the challenge.
        Bytes expected = {1, 0, 3, 0, 0, 0, kEidChallenge, static_cast<uint8_t>(it->second.size())};
        expected.insert(expected.end(), it->second.begin(), it->second.end());
        // The challenge is gone before the reply is judged, so it serves for one attempt. A
        // station that gets it wrong has to start over with frame 1 and receives a fresh text.
        challenges_.erase(it);
        const std::optional<Bytes> plain = rsn::WepOpen(WepKey(config_), body, length);
        // The key index sits in the two top bits of the fourth octet, behind the three of the IV.
        // The network has one key, at index 0, so a frame that names another index fails even if
        // it decrypts.
        const bool keyIndexOk = length >= 4 && (body[3] >> 6) == 0;
        uint16_t status = plain && keyIndexOk && *plain == expected ? config_.authStatus : kStatusChallengeFailure;
        if (status == kStatusSuccess) {
            stations_[station] = StationInfo{station, StationState::Authenticated, 0, false, 0, {}};
        } else {
            stations_.erase(station);
        }
        out->push_back(AuthFrame(station, kAuthSharedKey, 4, status, nullptr));
        return;
    }
    // Algorithm, sequence and status take two octets each, and everything below reads them without
    // looking at the length again.
    if (length < 6) {
        ++record_.dropped;
        return;
    }
    ++record_.authRequests;
    const uint16_t algorithm = Le16(body);
    const uint16_t seq = Le16(body + 2);
    if (algorithm == kAuthSae && (config_.security == Security::Wpa3Sae || config_.security == Security::Wpa2Wpa3)) {
        // Picks the counter IgnoreSae set for this step: sequence 1 is the commit, 2 the confirm.
        // Another sequence number has no counter and is then held back by the silent setting
        // alone.
        unsigned* ignore = seq == 1 ? &ignoreSaeCommits_ : seq == 2 ? &ignoreSaeConfirms_ : nullptr;
        if (config_.silent || (ignore != nullptr && *ignore != 0)) {
            if (ignore != nullptr && *ignore != 0) {
                --*ignore;
            }
            ++record_.unanswered;
            return;
        }
        // A commit starts an exchange: it counts among the authentication requests the world file
        // says go unanswered.
        if (seq == 1 && ++authSeen_ <= config_.ignoreAuth) {
            ++record_.unanswered;
            return;
        }
        OnSae(station, seq, Le16(body + 4), body + 6, length - 6, out);
        return;
    }
    if (seq != 1) {
        ++record_.unanswered;  // only a station's first frame starts an exchange
        return;
    }
    // Counts before deciding, so with ignoreAuth at 2 the first two requests go unanswered and the
    // third is the first to be answered. The count covers all stations together, and SAE commits
    // add to it above.
    ++authSeen_;
    if (config_.silent || authSeen_ <= config_.ignoreAuth) {
        ++record_.unanswered;
        return;
    }
    const bool known = std::find(config_.authAlgorithms.begin(), config_.authAlgorithms.end(), algorithm) !=
                       config_.authAlgorithms.end();
    if (!known) {
        out->push_back(AuthFrame(station, algorithm, 2, kStatusAlgorithmUnsupported, nullptr));
        return;
    }
    if (config_.authStatus != kStatusSuccess) {
        out->push_back(AuthFrame(station, algorithm, 2, config_.authStatus, nullptr));
        return;
    }
    // A new authentication ends what the station had here (802.11-2020 11.3.4.2).
    if (algorithm == kAuthSharedKey) {
        Bytes challenge(kChallengeLength);
        ++challengeCounter_;
        // The challenge follows from the two addresses and a counter, so a run can be repeated
        // exactly, while two exchanges of the same station still get different texts. The loop
        // takes the top octet of each step, as the low bits of such a generator repeat after few
        // steps.
        uint32_t x = Crc32(bssid_.data(), bssid_.size()) ^ Crc32(station.data(), station.size()) ^ challengeCounter_;
        for (uint8_t& byte : challenge) {
            x = x * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(x >> 24);
        }
        challenges_[station] = challenge;
        // Authenticating is not enough to associate: OnAssoc answers a station in this state with
        // a deauthentication. The third frame of the exchange lifts it to Authenticated.
        stations_[station] = StationInfo{station, StationState::Authenticating, 0, false, 0, {}};
        out->push_back(AuthFrame(station, kAuthSharedKey, 2, kStatusSuccess, &challenge));
        return;
    }
    challenges_.erase(station);
    stations_[station] = StationInfo{station, StationState::Authenticated, 0, false, 0, {}};
    out->push_back(AuthFrame(station, kAuthOpenSystem, 2, kStatusSuccess, nullptr));
}

const char* LinkPhyName(LinkPhy phy)
{
    switch (phy) {
    case LinkPhy::Ht: return "HT";
    case LinkPhy::Vht: return "VHT";
    case LinkPhy::He: return "HE";
    case LinkPhy::Eht: return "EHT";
    default: return "legacy";
    }
}

// The link of a (re)association request's elements with this access point (802.11-2020 9.4.2.55,
// 9.4.2.157; 802.11ax 9.4.2.248; 802.11be 9.4.2.313): HT Capabilities Information bit 1 (20/40 MHz),
// the VHT Supported Channel Width Set (bits 2-3: 1 or 2 reach 160 MHz), the HE PHY Channel Width Set
// (PHY byte 0: bit 1 40 MHz in 2.4 GHz, bit 2 40 and 80 MHz, bit 3 160 MHz in 5 and 6 GHz) and EHT
// PHY bit 1 (320 MHz in 6 GHz).
StationLink AgreedLink(const ApConfig& c, const ApState& s, const uint8_t* elements, size_t length)
{
    // A capability counts when both sides have it, the band allows it and the element is long
    // enough for the octets read below. FindElement may come back empty, so the use flags guard
    // the reads that follow.
    std::optional<Element> ht = FindElement(elements, length, kEidHtCaps);
    if (c.htPreStandard && !ht) {
        // The pre-standard vendor form: the same body after its OUI and type.
        ElementReader reader(elements, length);
        for (Element e; reader.Next(&e);) {
            if (e.id == kEidVendor && e.length >= 4 + 2 &&
                std::equal(kHtPreStandardOui.begin(), kHtPreStandardOui.end(), e.body)) {
                // Points past the OUI and type, into the frame itself, so that the later code
                // reads both forms at the same offsets. The element is valid as long as the
                // request is.
                ht = Element{kEidHtCaps, 0, e.body + 4, e.length - 4};
                break;
            }
        }
    }
    const std::optional<Element> vht = FindElement(elements, length, kEidVhtCaps);
    const std::optional<Element> he = FindElement(elements, length, kEidExtension, kExtHeCaps);
    const std::optional<Element> eht = FindElement(elements, length, kEidExtension, kExtEhtCaps);
    const Band band = s.channel.band;
    const bool useHt = c.ht && band != Band::B6G && ht && ht->length >= 2;
    const bool useVht = c.vht && band == Band::B5G && vht && vht->length >= 4;
    const bool useHe = c.he && he && he->length >= 7;   // MAC (6 bytes), then PHY byte 0
    const bool useEht = useHe && c.eht && eht && eht->length >= 3;  // MAC (2 bytes), then PHY byte 0
    StationLink link;
    link.phy = useEht ? LinkPhy::Eht : useHe ? LinkPhy::He : useVht ? LinkPhy::Vht : useHt ? LinkPhy::Ht : LinkPhy::Legacy;
    const bool ht40 = useHt && (Le16(ht->body) & 0x0002) != 0;
    const uint8_t hePhy = useHe ? he->body[6] : 0;
    unsigned widest = 20;
    switch (band) {
    case Band::B2G4:
        // In 2.4 GHz either the HT bit or the HE bit is enough for 40 MHz. In 5 GHz a VHT station
        // reaches 80 MHz without a bit of its own, since VHT includes that width.
        widest = ht40 || (hePhy & 0x02) != 0 ? 40 : 20;
        break;
    case Band::B5G:
        if (useVht || (hePhy & 0x04) != 0) {
            widest = 80;
        } else if (ht40) {
            widest = 40;
        }
        if ((useVht && ((vht->body[0] >> 2) & 0x3) != 0) || (hePhy & 0x08) != 0) {
            widest = 160;
        }
        break;
    case Band::B6G:
        widest = (hePhy & 0x08) != 0 ? 160 : (hePhy & 0x04) != 0 ? 80 : 20;
        if (useEht && (eht->body[2] & 0x02) != 0) {
            widest = 320;
        }
        break;
    }
    // The link cannot be wider than the BSS is at this moment. A station good for 160 MHz on an
    // access point that runs at 80 gets 80.
    link.widthMhz = std::min(widest, s.widthMhz);
    // The streams the station receives (HT: the Rx MCS bitmask's first four octets; VHT and HE: the
    // receive MCS map, two bits a stream, 3 for none) and the highest MCS of those streams; the access
    // point has two streams (MCS 0-7 HT, 0-9 VHT, 0-11 HE, 0-13 EHT).
    constexpr unsigned kApStreams = 2;
    unsigned streams = 1;
    uint8_t mcs = 7;
    // Reads a map of two bits a stream and stops at the first stream marked 3. The map 0xFFFA
    // holds 2 for both streams: two streams, and 7 + 1 * 2 = MCS 9 for VHT or 7 + 2 * 2 = MCS 11
    // for HE. For 0xFFFC it is one stream and MCS 7. A map without streams still yields one.
    const auto fromMap = [&](uint16_t map, uint8_t top0, uint8_t step) {
        unsigned n = 0;
        unsigned lowest = 3;
        for (unsigned k = 0; k < kApStreams; ++k) {
            const unsigned v = (map >> (2 * k)) & 3;
            if (v == 3) {
                break;
            }
            ++n;
            lowest = std::min(lowest, v);
        }
        streams = std::max(1u, n);
        mcs = static_cast<uint8_t>(top0 + step * (n == 0 ? 0 : lowest));
    };
    TxRate& r = link.rate;
    // HT and VHT: the short guard interval where the station announces it for the width (HT
    // Capabilities Information bits 5 and 6, VHT bits 5 and 6; the access point announces it for each).
    const uint16_t htInfo = useHt ? Le16(ht->body) : 0;
    const uint32_t vhtInfo = useVht ? Le32(vht->body) : 0;
    bool shortGuard = link.widthMhz == 20 ? (htInfo & 0x0020) != 0 : link.widthMhz == 40 ? (htInfo & 0x0040) != 0 : false;
    switch (link.phy) {
    case LinkPhy::Legacy:
        // A station without HT gets a fixed OFDM rate at 20 MHz. Returning here matters, because
        // the assignments after the switch would put MCS and guard interval values over it.
        r = TxRate{RatePhy::Ofdm, 54000, 0, 1, 20, 800};
        return link;
    case LinkPhy::Ht: {
        unsigned n = 0;
        // The bitmask has one octet a stream, from offset 3 on, and a stream counts if its octet
        // is not 0. The length is tested before each read, so a cut-off element ends the count.
        // The receive MCS stays at 7, the highest there is for one stream.
        while (n < kApStreams && ht->length >= 3 + n + 1 && ht->body[3 + n] != 0) {
            ++n;
        }
        streams = std::max(1u, n);
        mcs = 7;
        r.phy = RatePhy::Ht;
        break;
    }
    case LinkPhy::Vht:
        // The receive map follows the four octets of VHT information. If the element ends before
        // it, 0xFFFC stands in: one stream with MCS 0-7, the least a VHT station can do.
        fromMap(vht->length >= 6 ? Le16(vht->body + 4) : 0xFFFC, 7, 1);  // 0: MCS 0-7, 1: 0-8, 2: 0-9
        if (link.widthMhz == 20 && mcs > 8) {
            mcs = 8;  // no MCS 9 in 20 MHz for one or two streams
        }
        if (link.widthMhz >= 80) {
            shortGuard = (vhtInfo & (link.widthMhz == 80 ? 0x20u : 0x40u)) != 0;
        }
        r.phy = RatePhy::Vht;
        break;
    case LinkPhy::He:
    case LinkPhy::Eht:
        fromMap(he->length >= 19 ? Le16(he->body + 17) : 0xFFFC, 7, 2);  // 0: MCS 0-7, 1: 0-9, 2: 0-11
        r.phy = RatePhy::He;
        if (link.phy == LinkPhy::Eht) {
            // The EHT-MCS map up to 80 MHz (behind 2 bytes of MAC and 9 of PHY capabilities): one byte
            // each for MCS 0-9, 10-11 and 12-13, the receive streams in its low half.
            r.phy = RatePhy::Eht;
            mcs = 9;
            // Looks from the top down and takes the highest MCS range the station receives with at
            // least one stream. Offsets 11, 12 and 13 are the octets for MCS 0-9, 10-11 and 12-13,
            // after 2 + 9 octets of capabilities. The number of streams still comes from the HE
            // map.
            if (eht->length >= 14 && (eht->body[13] & 0x0F) != 0) {
                mcs = 13;
            } else if (eht->length >= 13 && (eht->body[12] & 0x0F) != 0) {
                mcs = 11;
            }
        }
        shortGuard = false;
        break;
    }
    r.mcs = mcs;
    r.streams = static_cast<uint8_t>(streams);
    r.widthMhz = link.widthMhz;
    r.guardNs = shortGuard ? 400 : 800;
    return link;
}

// Handles an association or reassociation request with mutex_ held. It settles the status first,
// then changes the station's state, then appends the response and, on an RSN network, the first
// handshake message. joined is set on success alone, and Receive calls the hook for it after the
// lock is released.
void AccessPoint::OnAssoc(const FrameAddresses& a, const Bytes& frame, bool reassoc, int64_t at,
                          std::vector<Bytes>* out, std::optional<Mac>* joined)
{
    const uint8_t* body = frame.data() + kMgmtHeaderLength;
    const size_t length = frame.size() - kMgmtHeaderLength;
    const size_t fixed = reassoc ? 10 : 4;  // capability, listen interval (and the current AP)
    if (length < fixed) {
        ++record_.dropped;
        return;
    }
    ++(reassoc ? record_.reassocRequests : record_.assocRequests);
    ++assocSeen_;
    if (config_.silent || assocSeen_ <= config_.ignoreAssoc) {
        ++record_.unanswered;
        return;
    }
    const Mac& station = a.a2;
    auto it = stations_.find(station);
    // Without this test a station could skip authentication, or associate in the middle of a
    // shared-key exchange.
    if (it == stations_.end() || it->second.state == StationState::Authenticating) {
        // A class 2 frame from a station that is not authenticated (802.11-2020 11.3.3).
        out->push_back(ReasonFrame(kFcDeauth, station, kReasonNotAuthenticated));
        return;
    }
    const ApState s = StateLocked(at);
    // Answered requests walk along the configured statuses and then stay on the last. With
    // ignoreAssoc 1 and the list {30, 0}, request 1 gets no answer, request 2 gets 30, and
    // requests 3 and later get 0.
    const size_t answered = assocSeen_ - config_.ignoreAssoc - 1;
    uint16_t status = config_.assocStatus[std::min(answered, config_.assocStatus.size() - 1)];
    std::optional<Element> ssid = FindElement(body + fixed, length - fixed, kEidSsid);
    const Bytes& own = config_.ssid;
    if (!ssid || ssid->length != own.size() || !std::equal(own.begin(), own.end(), ssid->body)) {
        status = kStatusUnspecified;  // not this network
    }
    uint16_t aid = 0;
    if (status == kStatusSuccess) {
        // A station that is associated already keeps its ID, so associating again does not use up
        // a second one. FreeAid returns 0 when no ID is left, and that turns the answer into a
        // refusal.
        aid = it->second.state == StationState::Associated ? it->second.aid : FreeAid();
        if (aid == 0) {
            status = kStatusApFull;
        }
    }
    if (status == kStatusSuccess && Rsn(config_.security)) {
        // Called with the request's elements and no output list, RsnAssociate gives a verdict on
        // the station's security choice. Further down it is called the other way round, with no
        // elements and an output list, to add handshake message 1.
        status = RsnAssociate(station, body + fixed, length - fixed, nullptr);
    }
    if (status == kStatusSuccess) {
        EndAgreementsLocked(station);
        if (auto d = dozing_.find(station); d != dozing_.end()) {
            record_.heldDropped += d->second.held.size();  // a new association starts awake
            dozing_.erase(d);
        }
        it->second.state = StationState::Associated;
        it->second.aid = aid;
        it->second.reassociated = reassoc;
        it->second.listenInterval = Le16(body + 2);
        it->second.link = AgreedLink(config_, s, body + fixed, length - fixed);
        if (medium_ != nullptr) {
            medium_->SetLinkRate(bssid_, station, it->second.link.rate);
        }
        *joined = station;
    } else if (status != kStatusRefusedTemporarily) {
        // A refused (re)association leaves the station authenticated only.
        it->second.state = StationState::Authenticated;
        it->second.aid = 0;
    }
    // After a temporary refusal neither branch above has run, so the station keeps its state and
    // its ID: an association that stood before the request still stands. AssocResponse leaves the
    // ID out of a refusal.
    out->push_back(AssocResponse(station, reassoc, status, aid, s, at));
    if (status == kStatusSuccess && Rsn(config_.security)) {
        // Message 1 of the 4-way handshake, behind the answer (or ahead of it), or on its own later.
        if (config_.handshakeAhead) {
            // The response is already the last entry of out, so it is taken off, message 1 is
            // added and the response goes back behind it. The station then sees the handshake
            // begin before it knows that it is associated.
            Bytes answer = std::move(out->back());
            out->pop_back();
            RsnAssociate(station, nullptr, 0, out);
            out->push_back(std::move(answer));
        } else if (handshakeDelay_ == 0) {
            RsnAssociate(station, nullptr, 0, out);
        } else {
            std::vector<Bytes> later;
            // Message 1 is built now, while the lock is held, and sent later on the channel of
            // this moment. The lambda is mutable because it moves the frames out when it fires.
            RsnAssociate(station, nullptr, 0, &later);
            const Channel c = s.channel;
            timeline_.At(at + handshakeDelay_, [this, c, later = std::move(later)](int64_t due) mutable {
                Send(c, due, std::move(later));
            });
        }
        if (rsn_ && rsn_->AwaitingMessage2(station)) {
            ArmHandshakeRetry(station, config_.handshakeAhead ? at : at + handshakeDelay_, 1);
        }
    }
}

namespace {
constexpr int64_t kHandshakeRetryTime = 1000 * 10000;  // 1 s in 100 ns units
constexpr unsigned kHandshakeAttempts = 4;
constexpr uint16_t kReasonHandshakeTimeout = 15;
}  // namespace

// Every arming raises the station's number and gives it to the timer. HandshakeRetry compares the
// two, so a timer that a later arming has overtaken does nothing, and the timeline needs no way to
// cancel.
void AccessPoint::ArmHandshakeRetry(const Mac& station, int64_t at, unsigned sent, unsigned awaited)
{
    const uint64_t armed = ++handshakeRetries_[station];
    timeline_.At(at + kHandshakeRetryTime,
                 [this, station, sent, awaited, armed](int64_t due) { HandshakeRetry(station, sent, awaited, armed, due); });
}

// Sends the awaited step again after a second without an answer, or gives up. Message 1 at second
// 0 counts as sent once; seconds 1, 2 and 3 bring the second to fourth sending, and second 4 the
// deauthentication. An awaited value of 2 means message 1 is outstanding, another value message 3.
void AccessPoint::HandshakeRetry(const Mac& station, unsigned sent, unsigned awaited, uint64_t armed, int64_t due)
{
    std::vector<Bytes> frames;
    Channel channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const ApState s = StateLocked(due);
        auto it = stations_.find(station);
        // A retry of an earlier handshake (or an earlier step of this one) is stale: the station's
        // answer came, and a later handshake of the same station waits on a retry of its own.
        const auto latest = handshakeRetries_.find(station);
        if (latest == handshakeRetries_.end() || latest->second != armed) {
            return;
        }
        // A station that has left, lost its association or answered in the meantime needs no
        // retry. The test for rsn_ precedes its use in the same condition, and the code below
        // relies on it.
        if (!s.present || it == stations_.end() || it->second.state != StationState::Associated || !rsn_ ||
            !(awaited == 2 ? rsn_->AwaitingMessage2(station) : rsn_->AwaitingMessage4(station))) {
            return;
        }
        channel = s.channel;
        if (sent >= kHandshakeAttempts) {
            frames.push_back(ReasonFrame(kFcDeauth, station, kReasonHandshakeTimeout));
            challenges_.erase(station);
            twt_.Forget(station);
            rsn_->Forget(station);
            stations_.erase(it);
        } else if (std::optional<Bytes> m = awaited == 2 ? rsn_->Message1(station) : rsn_->Message3Again(station)) {
            // The message whose answer did not come (1 or 3), with the next replay counter.
            uint16_t& next = echoSequence_[16];
            const uint16_t seq = next;
            next = static_cast<uint16_t>((next + 1) & 0x0FFF);
            frames.push_back(EapolDataFrame(station, bssid_, seq, *m));
            ArmHandshakeRetry(station, due, sent + 1, awaited);
        }
    }
    if (!frames.empty()) {
        // Send takes mutex_ itself, so it has to wait until the block above has released it.
        Send(channel, due, std::move(frames));
    }
}

// Runs on the timeline when an event that sends frames is due. The frames are built and queued
// under one lock, so no other frame gets in between, and Flush sends them after it is released. An
// access point that has vanished by then sends nothing and keeps its stations.
void AccessPoint::RunEvent(const ApEvent& e, int64_t due)
{
    std::vector<Bytes> frames;
    Channel channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const ApState s = StateLocked(due);
        if (!s.present) {
            return;
        }
        channel = s.channel;
        if (e.kind == ApEventKind::TwtTeardown) {
            for (const Mac& station : twt_.Stations()) {
                for (const Bytes& body : twt_.Teardown(station, e.flow)) {
                    Bytes f = MgmtHeader(kFcAction, station, bssid_, bssid_, NextSeq());
                    f.insert(f.end(), body.begin(), body.end());
                    frames.push_back(std::move(f));
                }
            }
        } else if (e.kind == ApEventKind::SaQuery) {
            for (const auto& [address, info] : stations_) {
                // SA queries go to stations with management frame protection, since the request
                // must be sealed with their keys. The id moves on for each such station and is
                // recorded once the frame could be sealed, so saQueriesSent can be held against
                // saQueryAnswers.
                if (!rsn_ || !rsn_->Pmf(address)) {
                    continue;
                }
                Bytes f = MgmtHeader(kFcAction, address, bssid_, bssid_, NextSeq());
                ++saQueryId_;
                f.insert(f.end(), {kCategorySaQuery, kSaQueryRequest, static_cast<uint8_t>(saQueryId_),
                                   static_cast<uint8_t>(saQueryId_ >> 8)});
                if (std::optional<Bytes> sealed = rsn_->ToStation(address, f)) {
                    record_.saQueriesSent.push_back(saQueryId_);
                    frames.push_back(std::move(*sealed));
                }
            }
        } else {
            ReasonFramesLocked(e, &frames);
        }
        QueueLocked(channel, due, std::move(frames), true);
    }
    Flush();
}

// Builds the deauthentication or disassociation frames of an event and changes the stations to
// match. Deauthentication removes a station, disassociation takes it back to authenticated. A
// forged frame looks the same on the air but leaves the access point's own records alone, as it
// did not come from it.
void AccessPoint::ReasonFramesLocked(const ApEvent& e, std::vector<Bytes>* frames)
{
    const bool deauth = e.kind == ApEventKind::Deauth;
    const uint16_t fc = deauth ? kFcDeauth : kFcDisassoc;
    if (deauth && e.broadcast) {
        Bytes f = ReasonFrame(fc, kBroadcast, e.reason);
        if (e.forged) {
            if (e.forgedMic) {
                // Key id 4, an integrity number far ahead, and a MIC of the length the network's
                // integrity cipher has (8 bytes BIP-CMAC-128, 16 BIP-GMAC-256) that no key made.
                const size_t micLength = config_.pmfCipher == kAccessPointSuiteBipGmac256 ? 16 : 8;
                // The element body is 2 octets of key id, 6 of packet number and the MIC, hence a
                // length of 8 + 8 = 16 or 8 + 16 = 24.
                Bytes mme = {rsn::kEidMme, static_cast<uint8_t>(8 + micLength), 4, 0, 0xFF, 0xFF, 0, 0, 0, 0x10};
                mme.insert(mme.end(), micLength, 0x5A);
                f.insert(f.end(), mme.begin(), mme.end());
            }
            frames->push_back(std::move(f));
            return;  // the access point sent nothing and keeps its stations
        }
        if (rsn_) {
            // Sealing comes before the loop that forgets the stations, while the key state is
            // untouched. When there is no protected form to be had, the plain frame is sent.
            if (std::optional<Bytes> sealed = rsn_->ProtectGroupManagement(f)) {
                f = std::move(*sealed);
            }
        }
        frames->push_back(std::move(f));
        for (const auto& station : stations_) {
            const Mac& address = station.first;
            challenges_.erase(address);
            twt_.Forget(address);
            if (rsn_) {
                rsn_->Forget(address);
            }
        }
        stations_.clear();
        return;
    }
    for (auto it = stations_.begin(); it != stations_.end();) {
        StationInfo& info = it->second;
        if (deauth && e.forged) {
            frames->push_back(ReasonFrame(fc, info.address, e.reason));
            ++it;
            continue;
        }
        if (deauth) {
            // Protected to a station with protected management frames (before its keys go).
            Bytes f = ReasonFrame(fc, info.address, e.reason);
            if (rsn_ && rsn_->Pmf(info.address)) {
                if (std::optional<Bytes> sealed = rsn_->ToStation(info.address, f)) {
                    f = std::move(*sealed);
                }
            }
            frames->push_back(std::move(f));
            challenges_.erase(info.address);
            twt_.Forget(info.address);
            if (rsn_) {
                rsn_->Forget(info.address);
            }
            // erase returns the next entry, which keeps the loop going after the removal. info
            // refers to the erased entry and must not be used past this line.
            it = stations_.erase(it);
            continue;
        }
        if (info.state == StationState::Associated) {
            frames->push_back(ReasonFrame(fc, info.address, e.reason));
            info.state = StationState::Authenticated;
            info.aid = 0;
            twt_.Forget(info.address);
        }
        ++it;
    }
    if (frames->empty()) {
        frames->push_back(ReasonFrame(fc, kBroadcast, e.reason));  // nobody to name: to everyone
    }
}

void AccessPoint::Send(Channel c, int64_t at, std::vector<Bytes> frames)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        QueueLocked(c, at, std::move(frames), true);
    }
    Flush();
}

// Puts frames in the outbox with mutex_ held; nothing goes out until Flush is called after
// releasing it. The record flag says whether the frames also enter record_.sent, which data echoes
// do not.
void AccessPoint::QueueLocked(Channel c, int64_t at, std::vector<Bytes> frames, bool record)
{
    for (Bytes& f : frames) {
        // A held frame has been moved into the dozing entry, so f must not be touched after this
        // returns true. It enters the record when it is really sent, with that time, and not now.
        if (HoldForDozingLocked(f, record)) {
            continue;
        }
        if (record) {
            // The copy for the record has to be made before the next statement moves the frame
            // away.
            record_.sent.push_back({at, c, f});
        }
        outbox_.push_back({c, at, std::move(f)});
    }
}

// Keeps a frame for a station that said it sleeps and returns true, or returns false when the
// caller should send it. Bit 0 of the first address octet marks a group address, and those frames
// wait for no single station.
bool AccessPoint::HoldForDozingLocked(Bytes& frame, bool record)
{
    if (frame.size() < 10 || (frame[4] & 0x01) != 0) {
        return false;  // group-addressed frames go as they are
    }
    const Mac to = MacAt(frame.data() + 4);
    auto d = dozing_.find(to);
    if (d == dozing_.end()) {
        return false;
    }
    auto s = stations_.find(to);
    // The entry belongs to an association that has since ended. What it held is counted as
    // dropped, and the frame at hand, often the very one that concerns the ended association, goes
    // out at once.
    if (s == stations_.end() || s->second.state != StationState::Associated) {
        record_.heldDropped += d->second.held.size();
        dozing_.erase(d);
        return false;
    }
    // The oldest frame makes way, so the queue keeps the latest frames and does not grow without
    // limit for a station that never wakes.
    if (d->second.held.size() >= kHeldFrames) {
        d->second.held.pop_front();
        ++record_.heldDropped;
    }
    d->second.held.emplace_back(std::move(frame), record);
    ++record_.heldForDozing;
    return true;
}

// Follows the power management bit (0x1000) of frames from associated stations and returns whether
// the frame was a null frame, with nothing more to process. The mask 0x0070 leaves out the QoS bit
// 0x0080, so subtype 0x40 and subtype 0xC0 both match.
bool AccessPoint::PowerSaveLocked(const FrameAddresses& a, const Reception& rx)
{
    // Null data (subtype 4) and QoS null (12) carry no payload.
    const bool null = FrameType(a.fc) == 2 && (a.fc & 0x0070) == 0x0040;
    auto s = stations_.find(a.a2);
    if (s == stations_.end() || s->second.state != StationState::Associated) {
        return false;
    }
    const bool dozes = (a.fc & 0x1000) != 0;
    auto d = dozing_.find(a.a2);
    if (dozes && d == dozing_.end()) {
        dozing_.emplace(a.a2, Dozing{});
        ++record_.dozes;
    } else if (!dozes && d != dozing_.end()) {
        // Awake: what waited goes now, behind the answer delay, ahead of what is sent from now on.
        std::deque<std::pair<Bytes, bool>> held = std::move(d->second.held);
        dozing_.erase(d);
        ++record_.wakes;
        const int64_t at = rx.time + responseDelay_;
        for (auto& [frame, record] : held) {
            if (record) {
                record_.sent.push_back({at, rx.channel, frame});
            }
            outbox_.push_back({rx.channel, at, std::move(frame)});
        }
    }
    return null;
}

// Sends what is in the outbox, one thread at a time. The lock is released around Transmit, so a
// call that comes back into this object can take it and add frames. Such a call finds flushing_
// set and returns, and the loop here picks its frames up in order.
void AccessPoint::Flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (flushing_) {
        return;  // the thread emptying the outbox sends these too, after the ones queued before them
    }
    flushing_ = true;
    while (!outbox_.empty()) {
        Outgoing o = std::move(outbox_.front());
        outbox_.pop_front();
        Medium* medium = medium_;
        lock.unlock();
        if (medium != nullptr) {
            medium->Transmit(this, o.channel, o.at, o.frame);
        }
        lock.lock();
    }
    // Set back under the same lock under which the outbox was seen empty. A frame queued
    // afterwards finds the flag clear and its own Flush sends it, so none is left lying.
    flushing_ = false;
}

// Entry point for what the access point hears. The power management bit is dealt with first, then
// data frames, then management frames by subtype. Handlers run under mutex_ and collect their
// answers, which are sent after the lock is released, responseDelay_ after the reception.
void AccessPoint::Receive(const Bytes& frame, const Reception& rx)
{
    std::optional<FrameAddresses> a = ReadAddresses(frame.data(), frame.size());
    if (a && (FrameType(a->fc) == 0 || FrameType(a->fc) == 2) && a->a1 == bssid_ && frame.size() >= 24) {
        bool null = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            null = PowerSaveLocked(*a, rx);
        }
        // Frames held for a station that just woke leave before the frame at hand is handled, and
        // so ahead of its answer.
        Flush();
        if (null) {
            return;
        }
    }
    // Data frames with To-DS set and From-DS clear come from a station on their way to the access
    // point. A data frame in another direction falls through and is counted as another frame if it
    // is addressed here.
    if (a && FrameType(a->fc) == 2 && (a->fc & 0x0300) == 0x0100 && frame.size() >= 24) {
        if (Rsn(config_.security)) {
            SecuredData(frame, *a, rx);
        } else {
            EchoData(frame, *a, rx);
        }
        return;
    }
    if (!a || FrameType(a->fc) != 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (a && a->a1 == bssid_) {
            ++record_.otherFrames;
            record_.otherFrameControls.push_back(a->fc);
        }
        return;
    }
    if (frame.size() > kMaxMgmtFrame) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.dropped;
        return;
    }
    const uint16_t subtype = a->fc & 0x00FC;
    if (subtype == kFcProbeReq) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++record_.probeRequests;
        }
        if (!AnswersProbe(frame, rx.channel, rx.time)) {
            return;
        }
        // The response is built for the moment it is sent, so its timestamp fits that time. It
        // goes straight to the medium and not through the outbox, which keeps it out of
        // record_.sent; the probeResponses counter is where it shows.
        const int64_t at = rx.time + responseDelay_;
        Bytes response = ProbeResponseTo(a->a2, at);
        Medium* medium;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++record_.probeResponses;
            medium = medium_;
        }
        if (medium != nullptr) {
            medium->Transmit(this, rx.channel, at, response);
        }
        return;
    }
    if (a->a1 != bssid_) {
        return;  // for someone else
    }
    std::vector<Bytes> answers;
    std::optional<Mac> joined;
    std::function<void(const Mac&)> hook;
    const int64_t at = rx.time + responseDelay_;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!StateLocked(rx.time).present) {
            ++record_.unanswered;
            return;
        }
        const size_t length = frame.size() - kMgmtHeaderLength;
        switch (subtype) {
        case kFcAuth:
            OnAuth(*a, frame, at, &answers);
            break;
        case kFcAssocReq:
        case kFcReassocReq:
            OnAssoc(*a, frame, subtype == kFcReassocReq, at, &answers, &joined);
            break;
        case kFcDeauth:
        case kFcDisassoc:
            // An unprotected frame must hold its two-octet reason. A protected one is not measured
            // here, as its body is encrypted and longer.
            if (length < 2 && (a->fc & 0x4000) == 0) {
                ++record_.dropped;
                break;
            }
            twt_.Forget(a->a2);
            if (subtype == kFcDeauth) {
                ++record_.deauthsReceived;
                stations_.erase(a->a2);
                if (rsn_) {
                    rsn_->Forget(a->a2);
                }
                challenges_.erase(a->a2);
            } else {
                ++record_.disassocsReceived;
                // Disassociation steps back one state: the authentication remains, and the station
                // may associate again without repeating it. Its ID becomes free.
                if (auto it = stations_.find(a->a2); it != stations_.end() && it->second.state == StationState::Associated) {
                    it->second.state = StationState::Authenticated;
                    it->second.aid = 0;
                }
            }
            break;
        case kFcAction:
            if ((a->fc & 0x4000) != 0) {
                OnProtectedAction(*a, frame, rx.time, &answers);
                break;
            }
            if (OnBlockAckAction(*a, frame, &answers, false)) {
                break;
            }
            OnAction(*a, frame, rx.time, &answers);
            break;
        default:
            ++record_.otherFrames;
            record_.otherFrameControls.push_back(a->fc);
            break;
        }
        // Copied under the lock and called after it is released, behind the queued answers. The
        // hook may therefore call back into the access point, and OnAssociated may replace it in
        // the meantime.
        hook = onAssociated_;
    }
    Send(rx.channel, at, std::move(answers));
    if (joined && hook) {
        hook(*joined);
    }
}

void AccessPoint::OnAction(const FrameAddresses& a, const Bytes& frame, int64_t time, std::vector<Bytes>* out)
{
    const uint8_t* body = frame.data() + kMgmtHeaderLength;
    const size_t length = frame.size() - kMgmtHeaderLength;
    auto it = stations_.find(a.a2);
    const bool associated = it != stations_.end() && it->second.state == StationState::Associated;
    // TWT setup travels in this category, and agreements are made with associated stations alone.
    // Anything else is recorded as an unexpected frame and gets no answer.
    if (length < 1 || body[0] != kCategoryUnprotectedS1g || !associated) {
        ++record_.otherFrames;
        record_.otherFrameControls.push_back(a.fc);
        return;
    }
    if (std::optional<Bytes> answer = twt_.OnAction(a.a2, body, length, time)) {
        Bytes f = MgmtHeader(kFcAction, a.a2, bssid_, bssid_, NextSeq());
        f.insert(f.end(), answer->begin(), answer->end());
        out->push_back(std::move(f));
    }
}

// Opens a protected action frame and passes the plain one on: block ack first, then SA query, the
// rest to OnAction. A frame that does not open, or has no category octet, is dropped, so body[0]
// can be read below.
void AccessPoint::OnProtectedAction(const FrameAddresses& a, const Bytes& frame, int64_t time, std::vector<Bytes>* out)
{
    const std::optional<Bytes> plain = rsn_ ? rsn_->ManagementFromStation(a.a2, frame) : std::nullopt;
    if (!plain || plain->size() < kMgmtHeaderLength + 1) {
        ++record_.dropped;
        return;
    }
    const uint8_t* body = plain->data() + kMgmtHeaderLength;
    const size_t length = plain->size() - kMgmtHeaderLength;
    if (OnBlockAckAction(a, *plain, out, true)) {
        return;
    }
    if (body[0] != kCategorySaQuery) {
        OnAction(a, *plain, time, out);
        return;
    }
    if (length < 4) {
        ++record_.dropped;
        return;
    }
    // The transaction id has its low octet first, the way RunEvent writes it, so the ids in
    // saQueryAnswers compare directly with those in saQueriesSent.
    const uint16_t id = static_cast<uint16_t>(body[2] | (body[3] << 8));
    if (body[1] == kSaQueryResponse) {
        record_.saQueryAnswers.push_back(id);
        return;
    }
    if (body[1] != kSaQueryRequest) {
        ++record_.dropped;
        return;
    }
    ++record_.saQueryRequests;
    record_.saQueryRequestIds.push_back(id);
    if (ignoreSaQueries_) {
        ++record_.unanswered;
        return;
    }
    // The association stands: answer with the same transaction id, protected.
    Bytes f = MgmtHeader(kFcAction, a.a2, bssid_, bssid_, NextSeq());
    f.insert(f.end(), {kCategorySaQuery, kSaQueryResponse, body[2], body[3]});
    // rsn_ cannot be null here, since plain would have been empty and the method would have
    // returned.
    if (std::optional<Bytes> sealed = rsn_->ToStation(a.a2, f)) {
        out->push_back(std::move(*sealed));
    }
}

std::vector<TwtAgreementInfo> AccessPoint::TwtAgreements() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return twt_.Agreements();
}

std::vector<TwtExchange> AccessPoint::TwtExchanges() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return twt_.Exchanges();
}

uint64_t AccessPoint::TwtDropped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return twt_.Dropped();
}

// Takes data on networks without RSN and, when echoing is on, sends it back as if the addressed
// host had replied. On a WEP network the frame is opened first and the echo sealed again. The
// frame is counted in dataFrames even when no echo follows.
void AccessPoint::EchoData(const Bytes& received, const FrameAddresses& a, const Reception& rx)
{
    Medium* medium;
    Bytes echo;
    std::vector<Bytes> frames;  // an ADDBA request of the TID, then the echo
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (a.a1 != bssid_) {
            return;
        }
        const bool wep = config_.security == Security::Wep;
        // A WEP network takes only data protected under its key: the frame as it was before, its body
        // opened (IV, key id and ICV gone) and the Protected bit clear.
        Bytes opened;
        if (wep) {
            const size_t header = rsn::MacHeaderLength(received);
            if (header == 0 || (a.fc & rsn::kFcProtected) == 0) {
                ++record_.wepDropped;
                return;
            }
            if (!rsn::WepOpenFrame(WepKey(config_), received, header, &opened)) {
                ++record_.wepDropped;
                return;
            }
            opened[1] = static_cast<uint8_t>(opened[1] & ~(rsn::kFcProtected >> 8));
        }
        const Bytes& frame = wep ? opened : received;
        ++record_.dataFrames;
        medium = medium_;
        if (!echoData_ || medium == nullptr) {
            return;
        }
        // QoS data (subtype bit 3) carries its TID in the QoS control field behind the header.
        const bool qos = (a.fc & 0x0080) != 0;
        if (qos && frame.size() < 26) {
            return;
        }
        // The low four bits of the QoS control field pick a sequence counter from 0 to 15; frames
        // without QoS use 16. The length test above guarantees the two octets behind the 24-octet
        // header.
        const uint8_t tid = qos ? static_cast<uint8_t>(frame[24] & 0x0F) : 16;
        uint16_t& next = echoSequence_[tid];
        const uint16_t seq = next;
        next = static_cast<uint16_t>((next + 1) & 0x0FFF);
        if (qos) {
            OriginateLocked(a.a2, tid, seq, &frames);
        }
        echo = frame;
        if (qos && (a.fc & 0x8000) != 0 && echo.size() >= 30) {
            echo.erase(echo.begin() + 26, echo.begin() + 30);  // the HT control field goes with the Order bit
        }
        echo[1] = 0x02;  // From-DS; no retry, power management, more data, protection or order
        // On the way in the addresses are access point, station, destination; on the way out they
        // are station, access point, source. The copies read from a, which was parsed before, so
        // overwriting the frame does not disturb them.
        std::copy(a.a2.begin(), a.a2.end(), echo.begin() + 4);   // to the station
        std::copy(bssid_.begin(), bssid_.end(), echo.begin() + 10);
        std::copy(a.a3.begin(), a.a3.end(), echo.begin() + 16);  // from the host it addressed
        // The low four bits of this field are the fragment number, left at 0, and the other twelve
        // the sequence number. For 0x123 the two octets are 0x30 and 0x12.
        echo[22] = static_cast<uint8_t>((seq & 0x0F) << 4);
        echo[23] = static_cast<uint8_t>(seq >> 4);
        if (rsn_) {
            std::optional<Bytes> sealed = rsn_->ToStation(a.a2, echo);
            if (!sealed) {
                return;
            }
            echo = std::move(*sealed);
        } else if (wep) {
            // Under the network's key (key index 0), each frame with an IV of its own.
            const size_t header = rsn::MacHeaderLength(echo);
            // The three octets of the IV come from the low 24 bits of the counter. It moves on
            // with each frame, also when sealing fails, so that an IV is not used for two frames
            // in a row.
            const uint32_t iv = wepIv_++;
            const std::array<uint8_t, 3> ivBytes = {static_cast<uint8_t>(iv), static_cast<uint8_t>(iv >> 8),
                                                    static_cast<uint8_t>(iv >> 16)};
            if (header == 0 || !rsn::WepSealFrame(WepKey(config_), ivBytes, 0, &echo, header)) {
                return;
            }
            // The Protected bit is set after sealing, on a header whose flags were rewritten
            // above, and tells the receiver that the body is encrypted.
            echo[1] = static_cast<uint8_t>(echo[1] | (rsn::kFcProtected >> 8));
        }
        ++record_.dataEchoed;
        frames.push_back(std::move(echo));
        QueueLocked(rx.channel, rx.time + responseDelay_, std::move(frames), false);
    }
    Flush();
}

// Adds the beacons due on a channel from from up to but not including to, so windows that follow
// each other bring each beacon once. Presence and channel are judged per TBTT, which lets a switch
// or a disappearance take effect in the middle of a window.
void AccessPoint::Scheduled(Channel c, int64_t from, int64_t to, std::vector<Emission>* out)
{
    std::vector<int64_t> times;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t period = static_cast<int64_t>(config_.beaconIntervalTu) * kUnitsPerTu;
        for (int64_t t = TbttLocked(BeaconIndexAtOrAfter(from)); t < to; t += period) {
            const ApState s = StateLocked(t);
            if (s.present && s.channel == c) {
                times.push_back(t);
            }
        }
    }
    // BeaconAt takes mutex_ itself, so the times are gathered under the lock first and the frames
    // built after it is released.
    for (int64_t t : times) {
        out->push_back({t, BeaconAt(t), std::nullopt});
        std::lock_guard<std::mutex> lock(mutex_);
        ++record_.beacons;
    }
}

// The signal level at a time, with ramps and signal events applied; the same replay that serves
// the beacons gives the number.
std::optional<int8_t> AccessPoint::PathSignalDbm(int64_t t) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return StateLocked(t).signalDbm;
}

std::array<int8_t, 4> AccessPoint::ChainOffsets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return config_.chainOffsets;
}

}  // namespace sim::air
