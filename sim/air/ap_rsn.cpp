/*
 * Runs the access point's end of RSN: it checks association requests, drives the 4-way and
 * group-key handshakes, and protects or opens frames under the resulting keys. Associate creates
 * the per-station record that the other methods look up, so it has to come first; the record's
 * authenticator then supplies the pairwise key. FromStation sorts received data frames into
 * handshake steps, data and drops. The AccessPoint hooks at the end build the ApRsn on first use,
 * wrap its EAPOL output in data frames and queue them.
 */
#include "air/ap_rsn.h"

#include "air/access_point.h"

#include <openssl/rand.h>

#include <algorithm>

namespace sim::air {
namespace {

namespace wpa = kshim::host::wpa;

constexpr uint8_t kLlcEapol[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
constexpr uint8_t kOui[3] = {0x00, 0x0F, 0xAC};

Bytes RandomKey(size_t n)
{
    Bytes b(n);
    if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
        b.assign(n, 0xA5);
    }
    return b;
}

// What a station's RSN element asks for.
struct RsnRequest {
    uint8_t group = 0;  // the group suite's type (0: not of the IEEE OUI)
    uint8_t pairwise = 0;
    uint8_t akm = 0;
    bool mfpc = false;
    bool mfpr = false;
};

// Reads an RSN element body (after id and length): version 1, the group suite, one pairwise suite
// and one AKM (a station names exactly one of each), the capabilities. Empty when it does not fit.
std::optional<RsnRequest> ReadRsn(const uint8_t* p, size_t n)
{
    // The bound is 18 bytes: version 2, group suite 4, then a count of 2 and one suite of 4 for
    // pairwise and AKM. That puts the pairwise type at p[11], the AKM type at p[17] and the
    // capabilities at 18. An element that ends at 18 is still read, with both PMF flags false.
    if (n < 2 + 4 + 2 + 4 + 2 + 4 || Le16(p) != 1) {
        return std::nullopt;
    }
    RsnRequest r;
    r.group = std::equal(p + 2, p + 5, kOui) ? p[5] : 0;
    size_t pos = 6;
    const uint16_t pairwiseCount = Le16(p + pos);
    pos += 2;
    if (pairwiseCount != 1 || pos + 4 + 2 > n || !std::equal(p + pos, p + pos + 3, kOui)) {
        return std::nullopt;
    }
    r.pairwise = p[pos + 3];
    pos += 4;
    const uint16_t akmCount = Le16(p + pos);
    pos += 2;
    if (akmCount != 1 || pos + 4 > n || !std::equal(p + pos, p + pos + 3, kOui)) {
        return std::nullopt;
    }
    r.akm = p[pos + 3];
    pos += 4;
    if (pos + 2 <= n) {
        const uint16_t caps = Le16(p + pos);
        r.mfpr = (caps & 0x0040) != 0;
        r.mfpc = (caps & 0x0080) != 0;
    }
    return r;
}

// The group management suite type an RSN element (id and length on) names after its capabilities and
// PMKIDs; 0 when it names none.
uint8_t GroupManagementSuite(const Bytes& e)
{
    // With one pairwise suite, one AKM and no PMKIDs, `at` goes 8, 14, 20, then 22 behind the
    // capabilities and 24 behind the PMKID count, so the suite is read from bytes 24 to 27 of a
    // 28-byte element.
    size_t at = 2 + 2 + 4;  // header, version, group suite
    for (int list = 0; list < 2; ++list) {
        if (at + 2 > e.size()) {
            return 0;
        }
        at += 2 + 4 * Le16(e.data() + at);
    }
    at += 2;  // capabilities
    if (at + 2 > e.size()) {
        return 0;
    }
    at += 2 + 16 * Le16(e.data() + at);
    return at + 4 <= e.size() && std::equal(e.begin() + static_cast<std::ptrdiff_t>(at),
                                            e.begin() + static_cast<std::ptrdiff_t>(at + 3), kOui)
               ? e[at + 3]
               : 0;
}

}  // namespace

// The frame has to be in the clear: in a protected one the cipher header stands where LLC/SNAP is
// looked for, which is why FromStation opens a frame first.
std::optional<Bytes> EapolOf(const Bytes& frame)
{
    const size_t h = rsn::MacHeaderLength(frame);
    if (h == 0 || FrameType(Le16(frame.data())) != 2 || frame.size() < h + sizeof(kLlcEapol) ||
        !std::equal(kLlcEapol, kLlcEapol + sizeof(kLlcEapol), frame.begin() + static_cast<std::ptrdiff_t>(h))) {
        return std::nullopt;
    }
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(h + sizeof(kLlcEapol)), frame.end());
}

// The BSSID is both transmitter and source. The sequence number fills the upper 12 bits of the
// sequence control with fragment number 0, so 0x123 is written as 0x1230.
Bytes EapolDataFrame(const Mac& to, const Mac& bssid, uint16_t seq, const Bytes& eapol)
{
    Bytes f;
    PutLe16(f, 0x0208);  // data, From-DS
    PutLe16(f, 0);
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    PutLe16(f, static_cast<uint16_t>((seq & 0x0FFF) << 4));
    f.insert(f.end(), kLlcEapol, kLlcEapol + sizeof(kLlcEapol));
    f.insert(f.end(), eapol.begin(), eapol.end());
    return f;
}

ApRsn::ApRsn(const Mac& bssid, const Bytes& ssid, const std::string& passphrase, Bytes advertised, bool pskOffered,
             bool saeOffered, bool pmfCapable, bool pmfRequired)
    : bssid_(bssid),
      ssid_(ssid),
      passphrase_(passphrase),
      tokenSecret_(RandomKey(32)),
      advertised_(std::move(advertised)),
      pskOffered_(pskOffered),
      saeOffered_(saeOffered),
      pmfCapable_(pmfCapable || pmfRequired),
      pmfRequired_(pmfRequired)
{
    // When no PMK can be derived, pskPmk_ stays empty and Associate refuses both PSK AKMs.
    if (pskOffered_) {
        if (auto pmk = wpa::PassphraseToPmk(passphrase, ssid)) {
            pskPmk_ = *pmk;
        }
    }
    // The group cipher of the advertised element (id, length, version, then the group suite).
    if (advertised_.size() >= 8 && std::equal(advertised_.begin() + 4, advertised_.begin() + 7, kOui) &&
        wpa::SuiteKeyLength(advertised_[7]) != 0) {
        groupSuite_ = advertised_[7];
    }
    gtk_ = wpa::GroupKey{1, RandomKey(wpa::SuiteKeyLength(groupSuite_)), 0};
    if (GroupManagementSuite(advertised_) == wpa::kSuiteBipGmac256) {
        groupMgmtSuite_ = wpa::kSuiteBipGmac256;
    }
    // ProtectGroupManagement raises this counter before use, so the first frame it protects
    // carries 2. Id 4 stays clear of the data group keys, which use 1 and 2.
    igtk_ = wpa::GroupKey{4, RandomKey(wpa::SuiteKeyLength(groupMgmtSuite_)), 1};
}

ApRsn::Station* ApRsn::Find(const Mac& station)
{
    auto it = stations_.find(station);
    return it == stations_.end() ? nullptr : &it->second;
}

const ApRsn::Station* ApRsn::Find(const Mac& station) const
{
    auto it = stations_.find(station);
    return it == stations_.end() ? nullptr : &it->second;
}

void ApRsn::SetSaePmk(const Mac& station, Bytes pmk) { saePmk_[station] = std::move(pmk); }

// The first mismatch decides the status, in the order element format, group cipher, pairwise
// cipher, AKM with its PMK, PMF policy. A station that names an AKM not offered and also lacks a
// required PMF therefore gets kStatusInvalidAkmp, not the policy status.
uint16_t ApRsn::Associate(const Mac& station, const uint8_t* elements, size_t length)
{
    // The old record goes whatever the outcome, and with it the old pairwise key and packet
    // numbers. The PMK from SAE stays, so the station can associate again on it.
    stations_.erase(station);
    const std::optional<Element> e = FindElement(elements, length, kEidRsn);
    if (!e) {
        // A request without an RSN element is taken as the air took every request before it learnt
        // RSN: associated without a handshake, its data exchanged as it comes.
        return 0;
    }
    const std::optional<RsnRequest> r = ReadRsn(e->body, e->length);
    if (!r) {
        return kStatusInvalidRsne;
    }
    if (r->group != groupSuite_) {
        return kStatusInvalidGroupCipher;  // a group key of another cipher could not be used
    }
    if (r->pairwise != wpa::kSuiteCcmp128) {
        return kStatusInvalidPairwiseCipher;
    }
    Bytes pmk;
    wpa::Akm akm = wpa::Akm::Psk;
    if (r->akm == static_cast<uint8_t>(wpa::Akm::Psk) && pskOffered_ && !pskPmk_.empty()) {
        pmk = pskPmk_;
    } else if (r->akm == static_cast<uint8_t>(wpa::Akm::PskSha256) && pskOffered_ && !pskPmk_.empty() && pmfCapable_ &&
               r->mfpc) {
        // The SHA-256 PSK AKM a station with protected management frames may choose.
        pmk = pskPmk_;
        akm = wpa::Akm::PskSha256;
    } else if (r->akm == static_cast<uint8_t>(wpa::Akm::Sae) && saeOffered_ && saePmk_.count(station) != 0) {
        // This case must stand before the bare SAE one below, which sends a station without a
        // stored PMK back to the SAE exchange.
        pmk = saePmk_[station];
        akm = wpa::Akm::Sae;
    } else if (r->akm == static_cast<uint8_t>(wpa::Akm::Sae) && saeOffered_) {
        // No SAE exchange before (and no PMKSA a PMKID could name): the station must run SAE first.
        return kStatusInvalidPmkid;
    } else {
        return kStatusInvalidAkmp;
    }
    // Either side may insist: a required PMF the station cannot do is refused, and so is one the
    // station requires but the access point cannot do. If neither insists, PMF is used when both
    // are capable.
    if ((pmfRequired_ && !r->mfpc) || (r->mfpr && !pmfCapable_)) {
        return kStatusRobustPolicyViolation;
    }
    wpa::HandshakeConfig c;
    c.akm = akm;
    c.pmk = pmk;
    std::copy(bssid_.begin(), bssid_.end(), c.aa.begin());
    std::copy(station.begin(), station.end(), c.spa.begin());
    c.pairwiseSuite = wpa::kSuiteCcmp128;
    c.groupSuite = groupSuite_;
    const bool pmf = pmfCapable_ && r->mfpc;
    c.groupMgmtSuite = pmf ? groupMgmtSuite_ : 0;
    // `body` points behind id and length, so stepping back 2 gives the whole element. Message 2
    // repeats it, so it is kept exactly as the request carried it.
    c.supplicantRsn.assign(e->body - 2, e->body + e->length);
    c.authenticatorRsn = advertised_;
    Station s;
    s.auth = std::make_unique<wpa::Authenticator>(std::move(c));
    s.pmf = pmf;
    stations_[station] = std::move(s);
    return 0;
}

// Also drops the PMK from SAE, which Associate keeps, so the next SAE association is refused until
// a new exchange has supplied one.
void ApRsn::Forget(const Mac& station)
{
    stations_.erase(station);
    saePmk_.erase(station);
}

// For a station with a record, exactly one of Keyed, AwaitingMessage2 and AwaitingMessage4 is
// true; without a record all three are false.
bool ApRsn::Keyed(const Mac& station) const
{
    const Station* s = Find(station);
    return s != nullptr && s->auth->Complete();
}

bool ApRsn::Pmf(const Mac& station) const
{
    const Station* s = Find(station);
    return s != nullptr && s->pmf && s->auth->Complete();
}

bool ApRsn::AwaitingMessage2(const Mac& station) const
{
    const Station* s = Find(station);
    return s != nullptr && !s->auth->Complete() && !s->auth->Message3Sent();
}

bool ApRsn::AwaitingMessage4(const Mac& station) const
{
    const Station* s = Find(station);
    return s != nullptr && !s->auth->Complete() && s->auth->Message3Sent();
}

std::optional<Bytes> ApRsn::Message3Again(const Mac& station)
{
    Station* s = Find(station);
    if (s == nullptr) {
        return std::nullopt;
    }
    const std::optional<wpa::GroupKey> igtk = s->pmf ? std::optional<wpa::GroupKey>(igtk_) : std::nullopt;
    return s->auth->Message3Again(gtk_, igtk);
}

std::optional<Bytes> ApRsn::Message1(const Mac& station)
{
    Station* s = Find(station);
    if (s == nullptr) {
        return std::nullopt;
    }
    return s->auth->Message1();
}

// Opens the frame if it is protected, gives it to the authenticator if it carries EAPOL, and
// passes on the rest if it came in protected. `kind` starts as Dropped, so the early returns just
// count the loss.
ApRsn::Intake ApRsn::FromStation(const Mac& station, const Bytes& frame)
{
    Intake in;
    Station* s = Find(station);
    if (s == nullptr) {
        ++counters_.dataDropped;
        return in;
    }
    Bytes plain;
    if ((Le16(frame.data()) & rsn::kFcProtected) != 0) {
        const Bytes* tk = s->auth->Tk();
        const auto open = tk != nullptr && s->auth->Complete() ? rsn::Unprotect(rsn::Cipher::Ccmp128, *tk, frame) : std::nullopt;
        if (!open) {
            ++counters_.dataDropped;
            return in;
        }
        // With 7 as the last number, 7 and 5 are replays and 9 is taken. rxPn moves after
        // decryption, because the MIC is what vouches for the number: a frame that fails it must
        // not push the counter forward. A replay raises both counters.
        if (s->rxPn && open->pn <= *s->rxPn) {
            ++counters_.replays;
            ++counters_.dataDropped;
            return in;
        }
        s->rxPn = open->pn;
        plain = open->frame;
    } else {
        plain = frame;
    }
    // EAPOL is looked for before plain frames are refused, since the station's answers in the
    // first handshake arrive before there is a key.
    if (const auto eapol = EapolOf(plain)) {
        const std::optional<wpa::GroupKey> igtk = s->pmf ? std::optional<wpa::GroupKey>(igtk_) : std::nullopt;
        const auto r = s->auth->Receive(*eapol, gtk_, igtk);
        in.kind = Intake::Eapol;
        switch (r.step) {
        case wpa::Authenticator::Step::Dropped:
            ++counters_.eapolDropped;
            break;
        case wpa::Authenticator::Step::Message3:
            in.reply = r.reply;
            break;
        case wpa::Authenticator::Step::Complete:
            ++counters_.handshakes;
            in.completed = true;
            break;
        case wpa::Authenticator::Step::GroupComplete:
            ++counters_.groupRekeys;
            break;
        }
        return in;
    }
    // Tests the frame as received: Unprotect has cleared the Protected bit in `plain`, so a test
    // of that copy would drop properly protected data as well.
    if ((Le16(frame.data()) & rsn::kFcProtected) == 0) {
        ++counters_.dataDropped;  // plain data on a secured link
        return in;
    }
    in.kind = Intake::Data;
    in.plain = std::move(plain);
    return in;
}

std::optional<Bytes> ApRsn::ManagementFromStation(const Mac& station, const Bytes& frame)
{
    Station* s = Find(station);
    const Bytes* tk = s != nullptr && s->pmf && s->auth->Complete() ? s->auth->Tk() : nullptr;
    const auto open = tk != nullptr ? rsn::Unprotect(rsn::Cipher::Ccmp128, *tk, frame) : std::nullopt;
    // `open` holds a value only when the station was found, so `s` is not null where the second
    // half reads it.
    if (!open || (s->rxManagementPn && open->pn <= *s->rxManagementPn)) {
        ++counters_.managementDropped;
        return std::nullopt;
    }
    s->rxManagementPn = open->pn;
    return open->frame;
}

// One counter numbers data, EAPOL and management frames to the station, because they share the
// pairwise key and a nonce must not repeat under it. It is raised before use, so the first frame
// carries 1.
std::optional<Bytes> ApRsn::ToStation(const Mac& station, const Bytes& frame)
{
    Station* s = Find(station);
    if (s == nullptr || !s->auth->Complete() || s->auth->Tk() == nullptr) {
        return frame;
    }
    return rsn::Protect(rsn::Cipher::Ccmp128, *s->auth->Tk(), 0, ++s->txPn, frame);
}

// The key id alternates between 1 and 2, so the new key does not take the old one's slot. gtk_ is
// replaced before the loop so that the messages are made with the new key; the integrity key is
// unchanged.
std::vector<std::pair<Mac, Bytes>> ApRsn::Rekey()
{
    gtk_ = wpa::GroupKey{static_cast<uint8_t>(gtk_.keyId == 1 ? 2 : 1), RandomKey(wpa::SuiteKeyLength(groupSuite_)), 0};
    std::vector<std::pair<Mac, Bytes>> out;
    for (auto& [mac, s] : stations_) {
        const std::optional<wpa::GroupKey> igtk = s.pmf ? std::optional<wpa::GroupKey>(igtk_) : std::nullopt;
        if (auto m1 = s.auth->GroupMessage1(gtk_, igtk)) {
            out.emplace_back(mac, *m1);
        }
    }
    return out;
}

std::optional<Bytes> ApRsn::ProtectGroupManagement(const Bytes& frame)
{
    const rsn::Cipher c = groupMgmtSuite_ == wpa::kSuiteBipGmac256 ? rsn::Cipher::BipGmac256 : rsn::Cipher::BipCmac128;
    return rsn::AddMme(c, igtk_.key, igtk_.keyId, ++igtk_.rsc, frame);
}

std::optional<Bytes> ApRsn::ProtectGroupData(const Bytes& frame)
{
    if (groupSuite_ != wpa::kSuiteCcmp128) {
        return std::nullopt;  // the group key of another cipher protects nothing on this air
    }
    // groupTxPn_ runs on across a Rekey; a new key needs numbers not yet used under it, not a
    // restart at 1.
    return rsn::Protect(rsn::Cipher::Ccmp128, gtk_.key, gtk_.keyId, ++groupTxPn_, frame);
}

// ---- the access point's hooks ------------------------------------------------------------------------------

ApRsn* AccessPoint::RsnState()
{
    // Built at the first call and then kept. The RSN element is cut out of the elements the access
    // point generates, not assembled a second time, so the handshake gets the same bytes. Takes no
    // lock itself; SecuredData and RekeyGroup call it holding mutex_.
    if (!rsn_) {
        const int64_t t = epoch_;
        const Bytes elements = Elements(StateLocked(t), true, t);
        Bytes advertised;
        if (const std::optional<Element> e = FindElement(elements.data(), elements.size(), kEidRsn)) {
            advertised.assign(e->body - 2, e->body + e->length);
        }
        const std::vector<uint8_t> akms = OfferedAkms(config_);
        const bool psk = std::find(akms.begin(), akms.end(), static_cast<uint8_t>(wpa::Akm::Psk)) != akms.end();
        const bool sae = std::find(akms.begin(), akms.end(), static_cast<uint8_t>(wpa::Akm::Sae)) != akms.end();
        rsn_ = std::make_unique<ApRsn>(bssid_, config_.ssid, config_.passphrase, std::move(advertised), psk, sae,
                                       config_.pmf != Pmf::Off, config_.pmf == Pmf::Required);
    }
    return rsn_.get();
}

// Meant for two calls: without `out` it checks the request and gives the status, with `out` it
// appends message 1 and ignores the elements. The check comes first because it creates the record;
// a station without an RSN element gets nothing appended.
uint16_t AccessPoint::RsnAssociate(const Mac& station, const uint8_t* elements, size_t length, std::vector<Bytes>* out)
{
    ApRsn* r = RsnState();
    if (out == nullptr) {
        return r->Associate(station, elements, length);
    }
    if (std::optional<Bytes> m1 = r->Message1(station)) {
        uint16_t& next = echoSequence_[16];
        const uint16_t seq = next;
        next = static_cast<uint16_t>((next + 1) & 0x0FFF);
        out->push_back(EapolDataFrame(station, bssid_, seq, *m1));
    }
    return 0;
}

void AccessPoint::SecuredData(const Bytes& frame, const FrameAddresses& a, const Reception& rx)
{
    ApRsn::Intake in;
    std::vector<Bytes> replies;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (a.a1 != bssid_) {
            return;
        }
        auto it = stations_.find(a.a2);
        if (it == stations_.end() || it->second.state != StationState::Associated) {
            ++record_.dataFrames;
            return;  // data from a station that is not associated is not taken
        }
        // RsnState() builds rsn_ if need be, which lets the lines below use rsn_ directly.
        if (!RsnState()->Known(a.a2)) {
            in.kind = ApRsn::Intake::Data;  // associated without an RSN element
            in.plain = frame;
        } else {
            in = rsn_->FromStation(a.a2, frame);
        }
        if (in.kind == ApRsn::Intake::Eapol && in.reply) {
            uint16_t& next = echoSequence_[16];
            const uint16_t seq = next;
            next = static_cast<uint16_t>((next + 1) & 0x0FFF);
            Bytes f = EapolDataFrame(a.a2, bssid_, seq, *in.reply);
            if (rsn_->ProtectEapol(a.a2)) {
                std::optional<Bytes> sealed = rsn_->ToStation(a.a2, f);
                if (!sealed) {
                    return;
                }
                f = std::move(*sealed);
            }
            replies.push_back(std::move(f));
            if (rsn_->AwaitingMessage4(a.a2)) {
                ArmHandshakeRetry(a.a2, rx.time, 1, 4);  // message 3 again if message 4 does not come
            }
        }
        if (in.kind != ApRsn::Intake::Data) {
            ++record_.dataFrames;
        }
        if (!replies.empty()) {
            QueueLocked(rx.channel, rx.time + responseDelay_, std::move(replies), true);
        }
    }
    // mutex_ is released by here. One thread cannot lock a std::mutex twice, so work that may take
    // it again belongs outside the block above.
    if (in.kind == ApRsn::Intake::Data) {
        EchoData(in.plain, a, rx);
    } else {
        Flush();
    }
}

void AccessPoint::RekeyGroup(int64_t due)
{
    std::vector<Bytes> frames;
    Channel channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const ApState s = StateLocked(due);
        if (!s.present || (config_.security == Security::Open || config_.security == Security::Wep)) {
            return;
        }
        channel = s.channel;
        for (auto& [station, m1] : RsnState()->Rekey()) {
            uint16_t& next = echoSequence_[16];
            const uint16_t seq = next;
            next = static_cast<uint16_t>((next + 1) & 0x0FFF);
            // Group-key message 1 travels under the station's pairwise key. A frame that cannot be
            // sealed is left out and the other stations still get theirs.
            if (std::optional<Bytes> sealed = rsn_->ToStation(station, EapolDataFrame(station, bssid_, seq, m1))) {
                frames.push_back(std::move(*sealed));
            }
        }
        QueueLocked(channel, due, std::move(frames), true);
    }
    Flush();
}

// Does not build rsn_; before the first RSN use the counters read as zero.
ApRsnCounters AccessPoint::RsnCounters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return rsn_ ? rsn_->GetCounters() : ApRsnCounters{};
}

}  // namespace sim::air
