/*
 * Runs both ends of the 4-way and group-key handshakes that turn a shared PMK into pairwise and
 * group keys. It does no sending itself: the caller passes in a received EAPOL-Key frame and gets
 * back a step, a reply to send or a reason for the refusal, and on the supplicant's side the keys
 * to install. Each object keeps its nonces, PTK and replay counter between calls, so it serves one
 * peer and depends on the order of the messages. The authenticator packs group keys into KDEs and
 * wraps them under the PTK; the supplicant unwraps and parses them again.
 */
#include "kshim/host/supplicant.h"

#include <openssl/rand.h>

#include <algorithm>

namespace kshim::host::wpa {
namespace {

constexpr uint8_t kOui[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t kKdeGtk = 1;
constexpr uint8_t kKdeIgtk = 9;

Bytes RandomBytes(size_t n)
{
    Bytes b(n);
    if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) {
        b.assign(n, 0x5A);  // never reached with a working OpenSSL
    }
    return b;
}

Bytes Kde(uint8_t type, const Bytes& body)
{
    // Sized once and filled by index: GCC 12 at -O3 misreads an insert behind a six-byte initialiser
    // as writing past it.
    Bytes k(6 + body.size());
    k[0] = 221;
    // The length counts the OUI, the type and the body but not the first two bytes. A 16-byte GTK
    // has an 18-byte body, so 22 stands here and the KDE is 24 bytes long. Bodies over 251 bytes
    // would not fit the single byte.
    k[1] = static_cast<uint8_t>(4 + body.size());
    k[2] = kOui[0];
    k[3] = kOui[1];
    k[4] = kOui[2];
    k[5] = type;
    for (size_t i = 0; i < body.size(); ++i) {
        k[6 + i] = body[i];
    }
    return k;
}

void PutRsc(std::array<uint8_t, 8>* rsc, uint64_t value)
{
    // Lowest byte first: 0x0102 becomes 02 01 and six zeros.
    for (size_t i = 0; i < 8; ++i) {
        (*rsc)[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

size_t TkLength(uint8_t suite) { return SuiteKeyLength(suite); }

}  // namespace

// Gives 0 for a suite it does not know. TKIP has 32 because its 16-byte key is followed by two
// 8-byte MIC keys.
size_t SuiteKeyLength(uint8_t suite)
{
    switch (suite) {
    case kSuiteCcmp128:
    case kSuiteBipCmac128:
        return 16;
    case kSuiteTkip:
    case kSuiteGcmp256:
    case kSuiteBipGmac256:
        return 32;
    default:
        return 0;
    }
}

Bytes GtkKde(const GroupKey& gtk, bool tx)
{
    // The key ID takes the low two bits and the transmit flag bit 2: key 1 gives 0x01, or 0x05
    // with tx. The second byte is reserved.
    Bytes body{static_cast<uint8_t>((gtk.keyId & 3) | (tx ? 0x04 : 0)), 0};
    body.insert(body.end(), gtk.key.begin(), gtk.key.end());
    return Kde(kKdeGtk, body);
}

Bytes IgtkKde(const GroupKey& igtk)
{
    // Two bytes of key ID and six of packet number, both lowest byte first, so a 16-byte key makes
    // a 24-byte body.
    Bytes body{static_cast<uint8_t>(igtk.keyId), static_cast<uint8_t>(igtk.keyId >> 8)};
    for (size_t i = 0; i < 6; ++i) {
        body.push_back(static_cast<uint8_t>(igtk.rsc >> (8 * i)));
    }
    body.insert(body.end(), igtk.key.begin(), igtk.key.end());
    return Kde(kKdeIgtk, body);
}

// Empty input gives an empty result, while an element that runs past the end or a key of an odd
// size gives nullopt. Callers must therefore check for the keys they need as well.
std::optional<KeyData> ParseKeyData(const Bytes& data)
{
    KeyData out;
    size_t pos = 0;
    while (pos < data.size()) {
        // Padding begins with 0xDD and goes on with zeros. A real KDE has the same first byte but
        // a length that is not zero, so the second byte decides.
        if (data[pos] == 0xDD && (pos + 1 >= data.size() || data[pos + 1] == 0)) {
            break;  // padding
        }
        if (pos + 2 > data.size() || pos + 2 + data[pos + 1] > data.size()) {
            return std::nullopt;
        }
        const uint8_t id = data[pos];
        const size_t length = data[pos + 1];
        const uint8_t* body = data.data() + pos + 2;
        // The first RSN element counts and is kept with its two header bytes, because the callers
        // compare it whole.
        if (id == 48 && out.rsnElement.empty()) {
            out.rsnElement.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                  data.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
        } else if (id == 221 && length >= 4 && std::equal(body, body + 3, kOui)) {
            const uint8_t type = body[3];
            const uint8_t* k = body + 4;
            const size_t kLength = length - 4;
            if (type == kKdeGtk) {
                // Two bytes of key ID and flags, then 16 or 32 bytes of key.
                if (kLength != 2 + 16 && kLength != 2 + 32) {
                    return std::nullopt;
                }
                GroupKey g;
                g.keyId = k[0] & 3;
                g.key.assign(k + 2, k + kLength);
                out.gtk = g;
            } else if (type == kKdeIgtk) {
                // Eight bytes of key ID and packet number, then 16 or 32 bytes of key.
                if (kLength != 8 + 16 && kLength != 8 + 32) {
                    return std::nullopt;
                }
                GroupKey g;
                g.keyId = static_cast<uint8_t>(k[0] | (k[1] << 8));
                for (size_t i = 0; i < 6; ++i) {
                    g.rsc |= static_cast<uint64_t>(k[2 + i]) << (8 * i);
                }
                g.key.assign(k + 8, k + kLength);
                out.igtk = g;
            }
        }
        pos += 2 + length;
    }
    return out;
}

// The version names the MIC and key-wrap algorithms: 2 is HMAC-SHA1 with AES key wrap, 3 is
// AES-CMAC with AES key wrap, and 0 leaves the choice to the AKM.
uint16_t KeyDescriptorVersion(Akm akm)
{
    switch (akm) {
    case Akm::Psk:
        return 2;
    case Akm::PskSha256:
        return 3;
    default:
        return 0;
    }
}

// ---- supplicant ---------------------------------------------------------------------------------------------

Supplicant::Supplicant(HandshakeConfig config) : config_(std::move(config)) {}

Supplicant::Result Supplicant::Drop(std::string why)
{
    ++dropped_;
    Result r;
    r.why = std::move(why);
    return r;
}

Supplicant::Result Supplicant::Receive(const Bytes& eapol)
{
    const auto key = ParseEapolKey(eapol);
    if (!key) {
        return Drop("not an EAPOL-Key frame");
    }
    const uint16_t info = key->keyInfo;
    const uint16_t version = KeyDescriptorVersion(config_.akm);
    // Ack is set in frames from an authenticator and Request in those a supplicant starts, so this
    // lets through just the authenticator's side.
    if ((info & kKeyInfoVersionMask) != version || (info & kKeyInfoAck) == 0 || (info & kKeyInfoRequest) != 0) {
        return Drop("key information does not fit");
    }
    // Before the first accepted frame there is no limit. After that an equal counter is refused
    // too, so a frame received twice is answered once.
    if (replay_ && key->replayCounter <= *replay_) {
        return Drop("replay counter not above the last one");
    }
    const MicAlgorithm mic = MicAlgorithmFor(config_.akm);
    Result r;
    EapolKey answer;
    answer.keyInfo = static_cast<uint16_t>(version | kKeyInfoMic);
    answer.replayCounter = key->replayCounter;
    // Both pairwise messages carry the Ack bit; the MIC tells them apart, since message 1 comes
    // before there is a key to sign with.
    if ((info & kKeyInfoPairwise) != 0 && (info & kKeyInfoMic) == 0) {
        // Message 1: a fresh SNonce and the PTK for this ANonce.
        const Bytes anonce(key->nonce.begin(), key->nonce.end());
        const Bytes snonce = RandomBytes(32);
        auto ptk = DerivePtk(config_.akm, config_.pmk, config_.aa, config_.spa, anonce, snonce,
                             TkLength(config_.pairwiseSuite));
        if (!ptk) {
            return Drop("no PTK for this PMK and suite");
        }
        // The state is replaced only once the PTK exists, so a failed derivation leaves the former
        // nonces and keys as they were.
        anonce_ = anonce;
        snonce_ = snonce;
        ptk_ = std::move(ptk);
        answer.keyInfo |= kKeyInfoPairwise;
        std::copy(snonce_.begin(), snonce_.end(), answer.nonce.begin());
        // Has to be the element sent in the association request, because the authenticator
        // compares the two.
        answer.keyData = config_.supplicantRsn;
        r.step = Step::Message2;
    } else if ((info & kKeyInfoPairwise) != 0) {
        // Message 3.
        if (!ptk_ || !std::equal(anonce_.begin(), anonce_.end(), key->nonce.begin())) {
            return Drop("message 3 without its message 1");
        }
        if ((info & (kKeyInfoInstall | kKeyInfoSecure | kKeyInfoEncryptedKeyData)) !=
            (kKeyInfoInstall | kKeyInfoSecure | kKeyInfoEncryptedKeyData)) {
            return Drop("message 3 key information does not fit");
        }
        // The MIC is checked before the key data is unwrapped, so nothing from an unproven frame
        // is parsed.
        if (!CheckEapolKeyMic(mic, ptk_->kck, eapol)) {
            return Drop("message 3 MIC");
        }
        const auto plain = AesKeyUnwrap(ptk_->kek, key->keyData);
        const auto kd = plain ? ParseKeyData(*plain) : std::nullopt;
        if (!kd || !kd->gtk) {
            return Drop("message 3 key data");
        }
        if (kd->rsnElement != config_.authenticatorRsn) {
            return Drop("message 3 RSN element differs from the advertised one");
        }
        // The integrity group key is required only when a group management suite is configured;
        // the push of that key below relies on this check.
        if (kd->gtk->key.size() != SuiteKeyLength(config_.groupSuite) ||
            (config_.groupMgmtSuite != 0 && (!kd->igtk || kd->igtk->key.size() != SuiteKeyLength(config_.groupMgmtSuite)))) {
            return Drop("message 3 group keys do not fit the suites");
        }
        answer.keyInfo |= kKeyInfoPairwise | kKeyInfoSecure;
        r.step = Step::Message4;
        // The keys are handed to the caller together with message 4; nothing is installed here.
        r.keys.push_back({true, 0, config_.pairwiseSuite, ptk_->tk, 0});
        uint64_t rsc = 0;
        // The packet number has 48 bits, so six of the field's eight bytes are read, lowest first.
        for (size_t i = 0; i < 6; ++i) {
            rsc |= static_cast<uint64_t>(key->rsc[i]) << (8 * i);
        }
        r.keys.push_back({false, kd->gtk->keyId, config_.groupSuite, kd->gtk->key, rsc});
        if (config_.groupMgmtSuite != 0) {
            r.keys.push_back({false, static_cast<uint8_t>(kd->igtk->keyId), config_.groupMgmtSuite, kd->igtk->key, kd->igtk->rsc});
        }
        complete_ = true;
    } else {
        // Group-key message 1.
        if (!complete_ || (info & (kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedKeyData)) !=
                              (kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedKeyData)) {
            return Drop("group message before the 4-way handshake or with the wrong key information");
        }
        if (!CheckEapolKeyMic(mic, ptk_->kck, eapol)) {
            return Drop("group message 1 MIC");
        }
        const auto plain = AesKeyUnwrap(ptk_->kek, key->keyData);
        const auto kd = plain ? ParseKeyData(*plain) : std::nullopt;
        if (!kd || !kd->gtk || kd->gtk->key.size() != SuiteKeyLength(config_.groupSuite)) {
            return Drop("group message 1 key data");
        }
        answer.keyInfo |= kKeyInfoSecure;
        r.step = Step::GroupMessage2;
        r.keys.push_back({false, kd->gtk->keyId, config_.groupSuite, kd->gtk->key, 0});
        if (config_.groupMgmtSuite != 0 && kd->igtk && kd->igtk->key.size() == SuiteKeyLength(config_.groupMgmtSuite)) {
            r.keys.push_back({false, static_cast<uint8_t>(kd->igtk->keyId), config_.groupMgmtSuite, kd->igtk->key, kd->igtk->rsc});
        }
    }
    // Moved up only after every check has passed, so a refused frame does not use up a replay
    // counter.
    replay_ = key->replayCounter;
    r.reply = BuildEapolKey(answer);
    // The MIC covers the finished frame, key data included, and so has to be set last.
    SetEapolKeyMic(mic, ptk_->kck, &r.reply);
    return r;
}

// ---- authenticator ------------------------------------------------------------------------------------------

Authenticator::Authenticator(HandshakeConfig config) : config_(std::move(config)) {}

Authenticator::Result Authenticator::Drop(std::string why)
{
    Result r;
    r.why = std::move(why);
    return r;
}

Bytes Authenticator::Message1()
{
    // The ANonce is drawn once: a repeated message 1 has a new replay counter but the same nonce,
    // and the PTK stays tied to it.
    if (anonce_.empty()) {
        anonce_ = RandomBytes(32);
    }
    EapolKey m1;
    m1.keyInfo = static_cast<uint16_t>(KeyDescriptorVersion(config_.akm) | kKeyInfoPairwise | kKeyInfoAck);
    m1.keyLength = static_cast<uint16_t>(SuiteKeyLength(config_.pairwiseSuite));
    m1.replayCounter = ++replay_;
    std::copy(anonce_.begin(), anonce_.end(), m1.nonce.begin());
    return BuildEapolKey(m1);
}

std::optional<Bytes> Authenticator::BuildMessage3(const GroupKey& gtk, const std::optional<GroupKey>& igtk)
{
    EapolKey m3;
    m3.keyInfo = static_cast<uint16_t>(KeyDescriptorVersion(config_.akm) | kKeyInfoPairwise | kKeyInfoInstall |
                                       kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedKeyData);
    m3.keyLength = static_cast<uint16_t>(SuiteKeyLength(config_.pairwiseSuite));
    m3.replayCounter = ++replay_;
    std::copy(anonce_.begin(), anonce_.end(), m3.nonce.begin());
    PutRsc(&m3.rsc, gtk.rsc);
    // The RSN element goes first and in plain form, then the GTK KDE. A 22-byte element with a
    // 16-byte key makes 22 + 24 = 46 bytes.
    Bytes plain = config_.authenticatorRsn;
    const Bytes g = GtkKde(gtk);
    plain.insert(plain.end(), g.begin(), g.end());
    return SealKeyMessage(m3, std::move(plain), igtk);
}

std::optional<Bytes> Authenticator::SealKeyMessage(EapolKey m, Bytes plain, const std::optional<GroupKey>& igtk)
{
    // The key data (with the integrity group key when there is one) wrapped under the KEK, the frame
    // signed with the KCK.
    if (igtk) {
        const Bytes k = IgtkKde(*igtk);
        plain.insert(plain.end(), k.begin(), k.end());
    }
    // Needs ptk_, so callers must have message 2 behind them. Key wrap works on 8-byte blocks: 46
    // bytes are padded to 48 and come out as 56.
    const auto wrapped = AesKeyWrap(ptk_->kek, PadKeyData(plain));
    if (!wrapped) {
        return std::nullopt;
    }
    m.keyData = *wrapped;
    Bytes out = BuildEapolKey(m);
    SetEapolKeyMic(MicAlgorithmFor(config_.akm), ptk_->kck, &out);
    return out;
}

std::optional<Bytes> Authenticator::Message3Again(const GroupKey& gtk, const std::optional<GroupKey>& igtk)
{
    // Message 4 did not come: message 3 again, with the next replay counter (the station answers the
    // last one it got).
    if (!m3Sent_ || complete_ || !ptk_) {
        return std::nullopt;
    }
    return BuildMessage3(gtk, igtk);
}

Authenticator::Result Authenticator::Receive(const Bytes& eapol, const GroupKey& gtk, const std::optional<GroupKey>& igtk)
{
    const auto key = ParseEapolKey(eapol);
    if (!key) {
        return Drop("not an EAPOL-Key frame");
    }
    const uint16_t info = key->keyInfo;
    // The counter must equal that of the last message sent, so after a repeat the answer to the
    // earlier copy is refused.
    if ((info & kKeyInfoMic) == 0 || (info & kKeyInfoAck) != 0 || key->replayCounter != replay_) {
        return Drop("not an answer to the last message");
    }
    const MicAlgorithm mic = MicAlgorithmFor(config_.akm);
    Result r;
    // Pairwise without Secure is message 2, pairwise with Secure is message 4, and Secure without
    // pairwise is the group answer.
    if ((info & kKeyInfoPairwise) != 0 && (info & kKeyInfoSecure) == 0) {
        // Message 2: the PTK from its SNonce, then its MIC and RSN element.
        if (anonce_.empty() || m3Sent_) {
            return Drop("message 2 out of turn");
        }
        auto ptk = DerivePtk(config_.akm, config_.pmk, config_.aa, config_.spa, anonce_,
                             Bytes(key->nonce.begin(), key->nonce.end()), SuiteKeyLength(config_.pairwiseSuite));
        // The MIC is checked with a candidate PTK. If the two sides hold different passphrases,
        // their PMKs differ and it shows here.
        if (!ptk || !CheckEapolKeyMic(mic, ptk->kck, eapol)) {
            return Drop("message 2 MIC");
        }
        const auto kd = ParseKeyData(key->keyData);
        if (!kd || kd->rsnElement != config_.supplicantRsn) {
            return Drop("message 2 RSN element differs from the association request's");
        }
        // Stored before message 3 is built, because SealKeyMessage wraps and signs with it.
        ptk_ = std::move(ptk);
        const std::optional<Bytes> m3 = BuildMessage3(gtk, igtk);
        if (!m3) {
            return Drop("key data does not wrap");
        }
        r.reply = *m3;
        m3Sent_ = true;
        r.step = Step::Message3;
        return r;
    }
    if (!ptk_ || !CheckEapolKeyMic(mic, ptk_->kck, eapol)) {
        return Drop("MIC");
    }
    if ((info & kKeyInfoPairwise) != 0) {
        if (!m3Sent_ || complete_) {
            return Drop("message 4 out of turn");
        }
        // From here on GroupMessage1 is allowed and Message3Again gives nothing.
        complete_ = true;
        r.step = Step::Complete;
        return r;
    }
    if (!groupPending_) {
        return Drop("group message 2 out of turn");
    }
    // One group message 1 takes one answer; a second is out of turn.
    groupPending_ = false;
    r.step = Step::GroupComplete;
    return r;
}

std::optional<Bytes> Authenticator::GroupMessage1(const GroupKey& gtk, const std::optional<GroupKey>& igtk)
{
    if (!complete_) {
        return std::nullopt;
    }
    EapolKey m;
    m.keyInfo = static_cast<uint16_t>(KeyDescriptorVersion(config_.akm) | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure |
                                      kKeyInfoEncryptedKeyData);
    m.replayCounter = ++replay_;
    PutRsc(&m.rsc, gtk.rsc);
    std::optional<Bytes> frame = SealKeyMessage(m, GtkKde(gtk), igtk);
    // An answer is expected only if there is a frame to send.
    if (frame) {
        groupPending_ = true;
    }
    return frame;
}

}  // namespace kshim::host::wpa
