// The supplicant's (and the simulated authenticator's) cryptography on OpenSSL.
#include "kshim/host/wpa_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kshim::host::wpa {

namespace {

// Derives WPA keys, builds and parses EAPOL-Key frames, and runs the SAE exchange on OpenSSL. A
// passphrase becomes a PMK, the PMK with both addresses and nonces becomes the pairwise keys, and
// the first of those keys protects finished frames with a MIC. For SAE, a session is created
// around a password element, then MakeCommit must succeed before ProcessPeerCommit, and that
// before Confirm or CheckPeerConfirm give a result. The curve object inside the session carries
// the secret numbers between those calls. Free functions at the end convert commit, confirm and
// token messages to and from bytes. Bad input is mostly answered with nullopt, null or false.
Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    // An empty vector may return a null data pointer, and OpenSSL's HMAC interface can take a null
    // key to mean that no key was given. The dummy byte supplies a valid address to go with length
    // zero.
    static const uint8_t kEmpty = 0;
    HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), data.empty() ? &kEmpty : data.data(),
         data.size(), out.data(), &n);
    // The buffer was sized for the largest digest; this cuts it to the real one, 20 bytes for
    // SHA-1 or 32 for SHA-256.
    out.resize(n);
    return out;
}

// Kept out of line: inlined into callers that build a vector from two bytes first, GCC 12 at -O3
// reports false out-of-bounds copies.
[[gnu::noinline]] void Append(Bytes* to, const Bytes& from) { to->insert(to->end(), from.begin(), from.end()); }

[[gnu::noinline]] void Append(Bytes* to, std::string_view from)
{
    to->insert(to->end(), from.begin(), from.end());
}

// Different lengths are refused at once. For equal lengths, CRYPTO_memcmp takes the same time
// wherever the first difference lies, so timing does not reveal how much of a MIC matched.
bool EqualConstantTime(const Bytes& a, const Bytes& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Writes the low n bytes with the most significant first: 0x0123 with n = 2 gives 01 23. Higher
// bytes of the value are dropped silently.
void PutBe(uint8_t* to, uint64_t value, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        to[n - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The inverse of PutBe: 01 23 gives 0x0123. n must not exceed 8, or the leading bytes are shifted
// out.
uint64_t GetBe(const uint8_t* from, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v << 8 | from[i];
    }
    return v;
}


// The key length alone selects the AES variant. Any other length gives null, which Wrap reports as
// nullopt.
const EVP_CIPHER* WrapCipher(size_t kekSize)
{
    switch (kekSize) {
    case 16:
        return EVP_aes_128_wrap();
    case 24:
        return EVP_aes_192_wrap();
    case 32:
        return EVP_aes_256_wrap();
    default:
        return nullptr;
    }
}

std::optional<Bytes> Wrap(const Bytes& kek, const Bytes& in, bool encrypt)
{
    const EVP_CIPHER* cipher = WrapCipher(kek.size());
    // AES key wrap works on 8-byte blocks, needs at least two of plaintext, and adds one check
    // block. That makes 16 bytes the least to wrap and 24 the least to unwrap.
    if (cipher == nullptr || in.size() % 8 != 0 || in.size() < (encrypt ? 16u : 24u)) {
        return std::nullopt;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses wrap-mode ciphers through the EVP interface unless this flag is set before
    // initialisation.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Enough for both directions: wrapping 16 bytes gives 24, unwrapping 24 gives 16, and the
    // final resize removes the rest.
    Bytes out(in.size() + 8);
    int n = 0, tail = 0;
    // When unwrapping, the built-in integrity check happens inside the update call, so a wrong key
    // or changed data ends as nullopt and no output is returned. The context is freed on both
    // outcomes.
    const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, kek.data(), nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || n <= 0) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

std::optional<Bytes> AesCmac(const Bytes& key, const Bytes& data)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    if (mac == nullptr) {
        return std::nullopt;
    }
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // A modifiable array, because the parameter constructor takes a non-const pointer; the length
    // 0 passed with it tells OpenSSL to measure the string. This cipher fixes the key length at 16
    // bytes.
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t n = 0;
    // The short-circuit chain skips the later calls once one fails, including when no context
    // could be made. Both free calls below accept null, so cleanup is the same on each path.
    const bool ok = ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                    EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &n, out.size()) == 1 && n == 16;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

Bytes HmacSha1(const Bytes& key, const Bytes& data) { return Hmac(EVP_sha1(), key, data); }

Bytes HmacSha256(const Bytes& key, const Bytes& data) { return Hmac(EVP_sha256(), key, data); }

// Hashes label, a zero byte, data and a counter starting at 0, and joins the blocks until there
// are enough bytes. For 384 bits that is 48 bytes, taken from three 20-byte blocks.
Bytes PrfSha1(const Bytes& key, std::string_view label, const Bytes& data, size_t bits)
{
    Bytes out;
    const size_t bytes = (bits + 7) / 8;
    // The counter is one byte and would repeat after 256 blocks, or 5120 bytes. DerivePtk asks for
    // 64 at most.
    for (uint8_t i = 0; out.size() < bytes; ++i) {
        Bytes input;
        Append(&input, label);
        input.push_back(0);
        Append(&input, data);
        input.push_back(i);
        Append(&out, HmacSha1(key, input));
    }
    out.resize(bytes);
    return out;
}

// Unlike PrfSha1, the counter starts at 1 and is two bytes, low byte first, ahead of the label.
// The requested bit length is hashed too, so a shorter request is not simply a prefix of a longer
// one. For 512 bits the length bytes are 00 02.
Bytes KdfSha256(const Bytes& key, std::string_view label, const Bytes& context, size_t bits)
{
    Bytes out;
    const size_t bytes = (bits + 7) / 8;
    for (uint16_t i = 1; out.size() < bytes; ++i) {
        Bytes input{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        Append(&input, label);
        Append(&input, context);
        input.push_back(static_cast<uint8_t>(bits));
        input.push_back(static_cast<uint8_t>(bits >> 8));
        Append(&out, HmacSha256(key, input));
    }
    out.resize(bytes);
    if (bits % 8 != 0) {
        // Clears the unused low bits of the last byte. For 12 bits the output is two bytes and the
        // mask is 0xF0, which keeps the top four bits of the second.
        out.back() &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    }
    return out;
}

namespace {

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

std::optional<Bytes> PassphraseToPmk(std::string_view passphrase, const Bytes& ssid)
{
    // The SSID is the salt of the derivation, so the same passphrase gives a different PMK on each
    // network name. Lengths outside 1 to 32 bytes are refused, even when a raw key is given that
    // does not use it.
    if (ssid.empty() || ssid.size() > 32) {
        return std::nullopt;
    }
    // Length alone tells the two forms apart, because a passphrase has at most 63 characters. This
    // test must come before the upper limit below, which would reject 64.
    if (passphrase.size() == 64) {
        // 64 hex digits are the PSK itself.
        Bytes psk;
        for (size_t i = 0; i < 64; i += 2) {
            const int high = HexDigit(passphrase[i]);
            const int low = HexDigit(passphrase[i + 1]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            psk.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        return psk;
    }
    if (passphrase.size() < 8 || passphrase.size() > 63) {
        return std::nullopt;
    }
    // Only printable ASCII is accepted. Where char is signed, bytes from 0x80 up are negative and
    // fail the first test; where it is unsigned, they fail the second.
    for (char c : passphrase) {
        if (c < 0x20 || c > 0x7E) {
            return std::nullopt;
        }
    }
    Bytes pmk(32);
    // PBKDF2 with 4096 iterations. A 32-byte result needs two SHA-1 blocks, so the iterations are
    // run twice, which makes this far slower than the other derivations here.
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()), ssid.data(),
                               static_cast<int>(ssid.size()), 4096, static_cast<int>(pmk.size()), pmk.data()) != 1) {
        return std::nullopt;
    }
    return pmk;
}

std::optional<Ptk> DerivePtk(Akm akm, const Bytes& pmk, const MacAddress& aa, const MacAddress& spa,
                             const Bytes& anonce, const Bytes& snonce, size_t tkBytes)
{
    // The temporal key is 16 or 32 bytes long; with any other size the derived block would not
    // match a supported cipher key.
    if (pmk.size() != 32 || anonce.size() != 32 || snonce.size() != 32 || (tkBytes != 16 && tkBytes != 32)) {
        return std::nullopt;
    }
    // Addresses and nonces are each put in ascending order, so both ends hash identical data
    // although they hold opposite roles. Ordering by role instead would work only if both sides
    // agreed on who comes first.
    const bool aaFirst = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    const bool anonceFirst = anonce < snonce;
    Bytes data;
    Append(&data, aaFirst ? Bytes(aa.begin(), aa.end()) : Bytes(spa.begin(), spa.end()));
    Append(&data, aaFirst ? Bytes(spa.begin(), spa.end()) : Bytes(aa.begin(), aa.end()));
    Append(&data, anonceFirst ? anonce : snonce);
    Append(&data, anonceFirst ? snonce : anonce);
    // 16 bytes of KCK, 16 of KEK and the temporal key: 384 bits for a 16-byte key, 512 for a
    // 32-byte one. The split below relies on this order.
    const size_t bits = (16 + 16 + tkBytes) * 8;
    const Bytes ptk = akm == Akm::Psk ? PrfSha1(pmk, "Pairwise key expansion", data, bits)
                                      : KdfSha256(pmk, "Pairwise key expansion", data, bits);
    Ptk out;
    out.kck.assign(ptk.begin(), ptk.begin() + 16);
    out.kek.assign(ptk.begin() + 16, ptk.begin() + 32);
    out.tk.assign(ptk.begin() + 32, ptk.end());
    return out;
}

// Writes the MIC exactly as the structure holds it. SetEapolKeyMic has to run on the finished
// bytes, since the MIC covers the whole frame and any later change to the frame would invalidate
// it.
Bytes BuildEapolKey(const EapolKey& key)
{
    // The vector starts out zeroed, which is what fills the reserved bytes that no line below
    // writes.
    Bytes f(kEapolHeaderSize + kEapolKeyFixedSize + key.keyData.size());
    const size_t body = kEapolKeyFixedSize + key.keyData.size();
    f[0] = key.protocolVersion;
    f[1] = 3;  // EAPOL-Key
    // The length field does not count the EAPOL header itself: 95 fixed bytes with 22 bytes of key
    // data give 117.
    PutBe(&f[2], body, 2);
    uint8_t* d = f.data() + kEapolHeaderSize;
    d[0] = key.descriptorType;
    PutBe(d + 1, key.keyInfo, 2);
    PutBe(d + 3, key.keyLength, 2);
    PutBe(d + 5, key.replayCounter, 8);
    std::memcpy(d + 13, key.nonce.data(), 32);
    std::memcpy(d + 45, key.iv.data(), 16);
    std::memcpy(d + 61, key.rsc.data(), 8);
    // 8 reserved bytes at 69
    std::memcpy(d + 77, key.mic.data(), 16);
    PutBe(d + 93, key.keyData.size(), 2);
    std::copy(key.keyData.begin(), key.keyData.end(), d + 95);
    return f;
}

// Checks structure only. Whether the frame is authentic is for CheckEapolKeyMic, and encrypted key
// data is returned still encrypted.
std::optional<EapolKey> ParseEapolKey(const Bytes& frame)
{
    // This minimum makes the fixed offsets below readable, and it also keeps the subtraction in
    // the next length check from wrapping.
    if (frame.size() < kEapolHeaderSize + kEapolKeyFixedSize || frame[1] != 3) {
        return std::nullopt;
    }
    const size_t body = GetBe(&frame[2], 2);
    // The declared body may be shorter than what was received, so trailing padding is tolerated,
    // but it may not claim more bytes than there are.
    if (body < kEapolKeyFixedSize || body > frame.size() - kEapolHeaderSize) {
        return std::nullopt;
    }
    const uint8_t* d = frame.data() + kEapolHeaderSize;
    const size_t keyDataLength = GetBe(d + 93, 2);
    // Key data is measured against the declared body, not the received frame, so padding after the
    // body can never be read as key data.
    if (keyDataLength > body - kEapolKeyFixedSize) {
        return std::nullopt;
    }
    EapolKey key;
    key.protocolVersion = frame[0];
    key.descriptorType = d[0];
    key.keyInfo = static_cast<uint16_t>(GetBe(d + 1, 2));
    key.keyLength = static_cast<uint16_t>(GetBe(d + 3, 2));
    key.replayCounter = GetBe(d + 5, 8);
    std::memcpy(key.nonce.data(), d + 13, 32);
    std::memcpy(key.iv.data(), d + 45, 16);
    std::memcpy(key.rsc.data(), d + 61, 8);
    std::memcpy(key.mic.data(), d + 77, 16);
    key.keyData.assign(d + 95, d + 95 + keyDataLength);
    return key;
}

// Makes the same split as DerivePtk: Psk uses the SHA-1 family and any other value goes with the
// SHA-256 derivation and AES-CMAC.
MicAlgorithm MicAlgorithmFor(Akm akm) { return akm == Akm::Psk ? MicAlgorithm::HmacSha1_128 : MicAlgorithm::AesCmac128; }

std::optional<Bytes> EapolKeyMic(MicAlgorithm algorithm, const Bytes& kck, const Bytes& frame)
{
    if (kck.size() != 16 || frame.size() < kEapolHeaderSize + kEapolKeyFixedSize) {
        return std::nullopt;
    }
    // The MIC is defined over the frame with its own field zeroed. Working on a copy lets the same
    // function serve both setting and checking, whatever the field holds at the time.
    Bytes zeroed = frame;
    std::fill(zeroed.begin() + kEapolKeyMicOffset, zeroed.begin() + kEapolKeyMicOffset + kEapolKeyMicSize, 0);
    if (algorithm == MicAlgorithm::HmacSha1_128) {
        Bytes mic = HmacSha1(kck, zeroed);
        // SHA-1 gives 20 bytes, of which only the leading part fits the field. AES-CMAC needs no
        // cut.
        mic.resize(kEapolKeyMicSize);
        return mic;
    }
    return AesCmac(kck, zeroed);
}

bool SetEapolKeyMic(MicAlgorithm algorithm, const Bytes& kck, Bytes* frame)
{
    if (frame == nullptr) {
        return false;
    }
    // Computed fully before the frame is touched, so a failure leaves the frame unchanged.
    const auto mic = EapolKeyMic(algorithm, kck, *frame);
    if (!mic) {
        return false;
    }
    std::copy(mic->begin(), mic->end(), frame->begin() + kEapolKeyMicOffset);
    return true;
}

bool CheckEapolKeyMic(MicAlgorithm algorithm, const Bytes& kck, const Bytes& frame)
{
    const auto mic = EapolKeyMic(algorithm, kck, frame);
    if (!mic) {
        return false;
    }
    // Slicing is within bounds here because EapolKeyMic has already refused frames shorter than
    // the fixed part.
    const Bytes given(frame.begin() + kEapolKeyMicOffset, frame.begin() + kEapolKeyMicOffset + kEapolKeyMicSize);
    return EqualConstantTime(*mic, given);
}

std::optional<Bytes> AesKeyWrap(const Bytes& kek, const Bytes& plaintext) { return Wrap(kek, plaintext, true); }

// nullopt covers a bad length as well as a failed integrity check, so a wrong key cannot be told
// from damaged data.
std::optional<Bytes> AesKeyUnwrap(const Bytes& kek, const Bytes& wrapped) { return Wrap(kek, wrapped, false); }

Bytes PadKeyData(const Bytes& keyData)
{
    Bytes out = keyData;
    // Key wrap needs at least 16 bytes and a multiple of 8. Padding is one 0xDD followed by zeros:
    // 22 bytes become 24 with DD 00, and 5 become 16 with DD and ten zeros. Data that already fits
    // gets no marker.
    if (out.size() < 16 || out.size() % 8 != 0) {
        out.push_back(0xDD);
        while (out.size() < 16 || out.size() % 8 != 0) {
            out.push_back(0);
        }
    }
    return out;
}

// ================================================================================================
// SAE
// ================================================================================================
namespace sae {

namespace {

// The clearing variants wipe the memory before releasing it, because these numbers and points
// include secrets derived from the password.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

Bn NewBn() { return Bn(BN_new()); }

// Reads the bytes as an unsigned big-endian number; leading zeros are lost, which is why BnTo
// needs an explicit size.
Bn BnFrom(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

// Pads on the left to a fixed width: 5 with size 32 becomes 31 zero bytes and 05. Without it,
// values with leading zeros would be hashed and sent at the wrong length. The value must fit in
// size bytes.
Bytes BnTo(const BIGNUM* b, size_t size)
{
    Bytes out(size);
    BN_bn2binpad(b, out.data(), static_cast<int>(size));
    return out;
}

// HKDF-Expand with SHA-256.
Bytes HkdfExpand(const Bytes& prk, std::string_view info, size_t length)
{
    // t carries the previous block, which is fed into the next one. A length of 48 takes the whole
    // first block and 16 bytes of the second.
    Bytes out, t;
    for (uint8_t i = 1; out.size() < length; ++i) {
        Bytes input = t;
        Append(&input, info);
        input.push_back(i);
        t = HmacSha256(prk, input);
        Append(&out, t);
    }
    out.resize(length);
    return out;
}

// Puts the larger address first, so both peers get the same 12 bytes regardless of which one calls
// itself own.
Bytes MaxMin(const MacAddress& a, const MacAddress& b)
{
    const bool aFirst = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());  // a > b
    Bytes out;
    Append(&out, aFirst ? Bytes(a.begin(), a.end()) : Bytes(b.begin(), b.end()));
    Append(&out, aFirst ? Bytes(b.begin(), b.end()) : Bytes(a.begin(), a.end()));
    return out;
}

}  // namespace

// The curve with its constants and a context for the arithmetic.
struct Session::Curve {
    // Raw pointers owned by this structure and released in its destructor; the numbers and points
    // below release themselves.
    EC_GROUP* group = nullptr;
    BN_CTX* ctx = nullptr;
    // The field prime, the two curve coefficients and the group order, loaded once by the
    // constructor and only read afterwards.
    Bn p, a, b, order;
    // The password element. Both factory functions set it before handing out a session, and the
    // commit arithmetic depends on it.
    Point pwe;
    // The private number chosen in MakeCommit, kept because ProcessPeerCommit multiplies by it to
    // reach the shared point.
    Bn rand;
    // Null until MakeCommit succeeds, which is how ProcessPeerCommit recognises that it was called
    // too early.
    Bn ownScalar;
    Point ownElement;

    Curve()
    {
        // prime256v1 is OpenSSL's name for NIST P-256, the curve registered as group 19.
        group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
        ctx = BN_CTX_new();
        p = NewBn();
        a = NewBn();
        b = NewBn();
        order = NewBn();
        EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx);
        EC_GROUP_get_order(group, order.get(), ctx);
    }
    ~Curve()
    {
        // Members are normally destroyed after this body, which would be after the group is gone.
        // Resetting the points here releases them while their group still exists.
        pwe.reset();
        ownElement.reset();
        EC_GROUP_free(group);
        BN_CTX_free(ctx);
    }
    Point NewPoint() const { return Point(EC_POINT_new(group)); }

    // y^2 = x^3 + a x + b (mod p).
    Bn Rhs(const BIGNUM* x) const
    {
        Bn x3 = NewBn(), t = NewBn(), r = NewBn();
        BN_mod_sqr(t.get(), x, p.get(), ctx);
        BN_mod_mul(x3.get(), t.get(), x, p.get(), ctx);
        BN_mod_mul(t.get(), a.get(), x, p.get(), ctx);
        BN_mod_add(r.get(), x3.get(), t.get(), p.get(), ctx);
        BN_mod_add(r.get(), r.get(), b.get(), p.get(), ctx);
        return r;
    }
    // A value has a square root mod p when it is zero or its Kronecker symbol is 1, so this tells
    // whether an x has a point on the curve without computing the root.
    bool IsResidue(const BIGNUM* v) const { return BN_is_zero(v) || BN_kronecker(v, p.get(), ctx) == 1; }

    // The point (x, y) with y the root of the right-hand side whose parity is oddWanted.
    Point PointWithParity(const BIGNUM* x, bool oddWanted) const
    {
        Bn y = NewBn();
        Bn rhs = Rhs(x);
        // Fails when the right-hand side is not a square, meaning that no point has this x.
        if (BN_mod_sqrt(y.get(), rhs.get(), p.get(), ctx) == nullptr) {
            return nullptr;
        }
        // The two roots are y and p - y, and since p is odd exactly one of them is odd. With p = 7
        // and y = 2, the other root is 5.
        if ((BN_is_odd(y.get()) != 0) != oddWanted) {
            BN_sub(y.get(), p.get(), y.get());
        }
        Point pt = NewPoint();
        if (EC_POINT_set_affine_coordinates(group, pt.get(), x, y.get(), ctx) != 1) {
            return nullptr;
        }
        return pt;
    }

    // Gives x then y, 32 bytes each. The point must not be the point at infinity, which has no
    // such coordinates.
    Bytes Encode(const EC_POINT* pt) const
    {
        Bn x = NewBn(), y = NewBn();
        EC_POINT_get_affine_coordinates(group, pt, x.get(), y.get(), ctx);
        Bytes out = BnTo(x.get(), 32);
        Append(&out, BnTo(y.get(), 32));
        return out;
    }
    Point Decode(const Bytes& xy) const
    {
        if (xy.size() != kElementSize) {
            return nullptr;
        }
        Bn x = BnFrom(Bytes(xy.begin(), xy.begin() + 32)), y = BnFrom(Bytes(xy.begin() + 32, xy.end()));
        // Coordinates must already be below p; otherwise the same point could be written in more
        // than one way.
        if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) {
            return nullptr;
        }
        Point pt = NewPoint();
        // The peer's element comes in through here and is then multiplied by a secret number. A
        // point off the curve would move that arithmetic into another group, so it is refused
        // before use.
        if (EC_POINT_set_affine_coordinates(group, pt.get(), x.get(), y.get(), ctx) != 1 ||
            EC_POINT_is_on_curve(group, pt.get(), ctx) != 1 || EC_POINT_is_at_infinity(group, pt.get()) == 1) {
            return nullptr;
        }
        return pt;
    }

    // The simplified SWU map with z = -10.
    Point Sswu(const BIGNUM* u) const
    {
        Bn z = NewBn(), t = NewBn(), u2 = NewBn(), m = NewBn(), x1 = NewBn(), x2 = NewBn(), tmp = NewBn();
        // z is negative, so it is stored as p - 10, its representative mod p.
        BN_set_word(z.get(), 10);
        BN_sub(z.get(), p.get(), z.get());
        BN_mod_sqr(u2.get(), u, p.get(), ctx);
        // m = z^2 u^4 + z u^2
        BN_mod_mul(t.get(), z.get(), u2.get(), p.get(), ctx);   // z u^2
        // Squaring z u^2 gives z^2 u^4 directly, and t is kept because x2 needs it again below.
        BN_mod_sqr(m.get(), t.get(), p.get(), ctx);             // z^2 u^4
        BN_mod_add(m.get(), m.get(), t.get(), p.get(), ctx);
        // Zero has no inverse, so the general formula cannot be used. u = 0 is one input that ends
        // up here.
        if (BN_is_zero(m.get())) {
            // x1 = b / (z a)
            BN_mod_mul(tmp.get(), z.get(), a.get(), p.get(), ctx);
            BN_mod_inverse(tmp.get(), tmp.get(), p.get(), ctx);
            BN_mod_mul(x1.get(), b.get(), tmp.get(), p.get(), ctx);
        } else {
            // x1 = (-b / a) (1 + 1/m)
            Bn inv = NewBn(), one = NewBn();
            BN_mod_inverse(inv.get(), m.get(), p.get(), ctx);
            BN_one(one.get());
            BN_mod_add(inv.get(), inv.get(), one.get(), p.get(), ctx);
            // Forms b / a first and then subtracts it from p to get the negative.
            BN_mod_inverse(tmp.get(), a.get(), p.get(), ctx);
            BN_mod_mul(tmp.get(), tmp.get(), b.get(), p.get(), ctx);
            BN_sub(tmp.get(), p.get(), tmp.get());
            BN_mod_mul(x1.get(), tmp.get(), inv.get(), p.get(), ctx);
        }
        Bn gx1 = Rhs(x1.get());
        // x2 = z u^2 x1
        BN_mod_mul(x2.get(), t.get(), x1.get(), p.get(), ctx);
        // The map guarantees that when x1 gives no square, x2 does, so only the first needs
        // testing.
        const bool first = IsResidue(gx1.get());
        // y takes the parity of u, which makes the chosen root a fixed function of the input.
        return PointWithParity(first ? x1.get() : x2.get(), BN_is_odd(u) != 0);
    }
};

Session::Session() : c_(std::make_unique<Curve>()) {}
Session::~Session() = default;

std::optional<Bytes> MapToCurve(const Bytes& u)
{
    if (u.size() != 32) {
        return std::nullopt;
    }
    Session::Curve c;
    Bn value = BnFrom(u);
    // Input at or above p is refused here, whereas DerivePt reduces its longer values before
    // mapping.
    if (BN_cmp(value.get(), c.p.get()) >= 0) {
        return std::nullopt;
    }
    Point pt = c.Sswu(value.get());
    if (!pt) {
        return std::nullopt;
    }
    return c.Encode(pt.get());
}

// The result depends on SSID, password and identifier but not on addresses, so it can be computed
// once per network and reused for different peers through CreateFromPt.
std::optional<Bytes> DerivePt(const Bytes& ssid, std::string_view password, std::string_view identifier)
{
    if (ssid.empty() || ssid.size() > 32 || password.empty()) {
        return std::nullopt;
    }
    Session::Curve c;
    Bytes ikm;
    Append(&ikm, password);
    Append(&ikm, identifier);
    const Bytes seed = HmacSha256(ssid, ikm);  // HKDF-Extract with the SSID as salt
    Point points[2];
    // The labels differ only in their numbers, which is enough to make the two derived values
    // independent.
    const char* labels[2] = {"SAE Hash to Element u1 P1", "SAE Hash to Element u2 P2"};
    for (int i = 0; i < 2; ++i) {
        // 48 bytes are 16 more than the prime needs, so the reduction mod p that follows leaves
        // only a negligible bias.
        const Bytes value = HkdfExpand(seed, labels[i], 32 + 16);
        Bn u = BnFrom(value);
        BN_mod(u.get(), u.get(), c.p.get(), c.ctx);
        points[i] = c.Sswu(u.get());
        if (!points[i]) {
            return std::nullopt;
        }
    }
    Point pt = c.NewPoint();
    // Adding the two mapped points gives the final element. Opposite points would cancel to
    // infinity, which is refused below.
    EC_POINT_add(c.group, pt.get(), points[0].get(), points[1].get(), c.ctx);
    if (EC_POINT_is_at_infinity(c.group, pt.get()) == 1) {
        return std::nullopt;
    }
    return c.Encode(pt.get());
}

std::unique_ptr<Session> Session::Create(PasswordElement method, std::string_view password, const Bytes& ssid,
                                         const MacAddress& own, const MacAddress& peer, std::string_view identifier)
{
    if (password.empty() || own == peer) {
        return nullptr;
    }
    // Only this method uses the SSID; the loop below works from the password, the identifier and
    // the two addresses.
    if (method == PasswordElement::HashToElement) {
        const auto pt = DerivePt(ssid, password, identifier);
        return pt ? CreateFromPt(*pt, own, peer) : nullptr;
    }
    std::unique_ptr<Session> s(new Session());
    Curve& c = *s->c_;
    // Hunting and pecking: 40 rounds whatever the round that found the element.
    const Bytes key = MaxMin(own, peer);
    Bn found;
    bool foundOdd = false;
    for (uint8_t counter = 1; counter <= 40; ++counter) {
        Bytes base;
        Append(&base, password);
        Append(&base, identifier);
        base.push_back(counter);
        // The key is the ordered address pair, so both peers go through the same sequence of seeds
        // and settle on the same counter.
        const Bytes seed = HmacSha256(key, base);
        const Bytes value = KdfSha256(seed, "SAE Hunting and Pecking", BnTo(c.p.get(), 32), 256);
        Bn candidate = BnFrom(value);
        // A value at or above p is no field element; it is skipped and the next counter tried.
        if (BN_cmp(candidate.get(), c.p.get()) >= 0) {
            continue;
        }
        Bn rhs = c.Rhs(candidate.get());
        if (!found && c.IsResidue(rhs.get())) {
            // The first match is kept and later ones ignored, since both sides have to agree on
            // the lowest counter that works. The parity comes from the same round's seed, so it
            // must be saved together with it.
            found = std::move(candidate);
            foundOdd = (seed.back() & 1) != 0;
        }
    }
    // About half of the candidates qualify, so finding none in 40 rounds has odds of roughly one
    // in 2^40.
    if (!found) {
        return nullptr;
    }
    s->c_->pwe = c.PointWithParity(found.get(), foundOdd);
    return s->c_->pwe ? std::move(s) : nullptr;
}

std::unique_ptr<Session> Session::CreateFromPt(const Bytes& pt, const MacAddress& own, const MacAddress& peer)
{
    if (own == peer) {
        return nullptr;
    }
    std::unique_ptr<Session> s(new Session());
    Curve& c = *s->c_;
    // Decode also validates the stored point, so a damaged or foreign value gives null instead of
    // a session.
    Point base = c.Decode(pt);
    if (!base) {
        return nullptr;
    }
    // val = H(0^32, MAX || MIN) mod (r - 1) + 1; PWE = val * PT.
    Bn val = BnFrom(HmacSha256(Bytes(32, 0), MaxMin(own, peer)));
    Bn rMinus1 = NewBn();
    BN_sub(rMinus1.get(), c.order.get(), BN_value_one());
    // Taking the remainder by order - 1 and then adding 1 gives a value from 1 to order - 1, never
    // zero. With an order of 7, 12 becomes 1 and 13 becomes 2.
    BN_mod(val.get(), val.get(), rMinus1.get(), c.ctx);
    BN_add(val.get(), val.get(), BN_value_one());
    c.pwe = c.NewPoint();
    EC_POINT_mul(c.group, c.pwe.get(), nullptr, base.get(), val.get(), c.ctx);
    if (EC_POINT_is_at_infinity(c.group, c.pwe.get()) == 1) {
        return nullptr;
    }
    return s;
}

Bytes Session::Pwe() const { return c_->Encode(c_->pwe.get()); }

// Either number can be supplied by the caller or, when null, drawn at random. A false return
// leaves any earlier commit in place, as nothing is stored until all checks have passed.
bool Session::MakeCommit(const Bytes* rand, const Bytes* mask)
{
    Curve& c = *c_;
    Bn r, m;
    auto pick = [&](const Bytes* given, Bn* out) {
        *out = NewBn();
        if (given != nullptr) {
            *out = BnFrom(*given);
        } else {
            // A number in [2, r-1].
            Bn range = NewBn(), two = NewBn();
            BN_set_word(two.get(), 2);
            // The random call gives 0 up to range - 1. With an order of 11 the range is 9, so 0 to
            // 8 becomes 2 to 10.
            BN_sub(range.get(), c.order.get(), two.get());
            BN_rand_range(out->get(), range.get());
            BN_add(out->get(), out->get(), two.get());
        }
        // Applied to supplied numbers as well as drawn ones: 0, 1 and anything from the order up
        // are refused.
        return BN_cmp(out->get(), BN_value_one()) > 0 && BN_cmp(out->get(), c.order.get()) < 0;
    };
    if (!pick(rand, &r) || !pick(mask, &m)) {
        return false;
    }
    Bn scalar = NewBn();
    BN_mod_add(scalar.get(), r.get(), m.get(), c.order.get(), c.ctx);
    // The two numbers can add up to 0 or 1 mod the order. Such a scalar is refused here because
    // ProcessPeerCommit on the other side would reject it.
    if (BN_cmp(scalar.get(), BN_value_one()) <= 0) {
        return false;
    }
    Point element = c.NewPoint();
    // The element is the negative of mask times PWE. When the peer adds scalar times PWE, the mask
    // cancels and only rand times PWE remains, without either number being disclosed.
    EC_POINT_mul(c.group, element.get(), nullptr, c.pwe.get(), m.get(), c.ctx);
    EC_POINT_invert(c.group, element.get(), c.ctx);
    if (EC_POINT_is_at_infinity(c.group, element.get()) == 1) {
        return false;
    }
    c.rand = std::move(r);
    c.ownScalar = std::move(scalar);
    c.ownElement = std::move(element);
    // The byte forms are kept as well, since the confirm hash and the reflection check work on
    // exactly what was sent.
    scalar_ = BnTo(c.ownScalar.get(), kScalarSize);
    element_ = c.Encode(c.ownElement.get());
    return true;
}

bool Session::ProcessPeerCommit(const Bytes& peerScalar, const Bytes& peerElement, const Bytes& rejectedGroups)
{
    Curve& c = *c_;
    if (!c.ownScalar || peerScalar.size() != kScalarSize) {
        return false;
    }
    Bn s = BnFrom(peerScalar);
    // The peer's scalar must lie strictly between 1 and the order, the same range MakeCommit
    // produces.
    if (BN_cmp(s.get(), BN_value_one()) <= 0 || BN_cmp(s.get(), c.order.get()) >= 0) {
        return false;
    }
    Point e = c.Decode(peerElement);
    if (!e) {
        return false;
    }
    if (peerScalar == scalar_ && peerElement == element_) {
        return false;  // our own commit reflected
    }
    // K = rand * (peer-scalar * PWE + PEER-ELEMENT); k = x(K).
    Point k = c.NewPoint();
    // The inner sum comes to the peer's rand times PWE. Multiplying by our own rand gives the
    // product of both with PWE, which the peer reaches from its side too.
    EC_POINT_mul(c.group, k.get(), nullptr, c.pwe.get(), s.get(), c.ctx);
    EC_POINT_add(c.group, k.get(), k.get(), e.get(), c.ctx);
    EC_POINT_mul(c.group, k.get(), nullptr, k.get(), c.rand.get(), c.ctx);
    if (EC_POINT_is_at_infinity(c.group, k.get()) == 1) {
        return false;
    }
    Bytes kx = c.Encode(k.get());
    // Encode returns x and y; only the first 32 bytes, x, go into the key derivation.
    kx.resize(32);
    // A list of rejected groups replaces the default salt, so both sides get the same keys only if
    // they hold the same list, byte for byte.
    const Bytes salt = rejectedGroups.empty() ? Bytes(32, 0) : rejectedGroups;
    const Bytes keyseed = HmacSha256(salt, kx);
    Bn sum = NewBn();
    // Addition gives the same sum on both sides whoever is own or peer. It is the derivation
    // context, and its first 16 bytes serve as the PMKID.
    BN_mod_add(sum.get(), c.ownScalar.get(), s.get(), c.order.get(), c.ctx);
    const Bytes context = BnTo(sum.get(), kScalarSize);
    const Bytes kckPmk = KdfSha256(keyseed, "SAE KCK and PMK", context, 512);
    // The 64 derived bytes are split in half. A filled kck_ is also the sign for Confirm and
    // CheckPeerConfirm that the commit exchange is complete.
    kck_.assign(kckPmk.begin(), kckPmk.begin() + 32);
    pmk_.assign(kckPmk.begin() + 32, kckPmk.end());
    pmkid_.assign(context.begin(), context.begin() + 16);
    peerScalar_ = peerScalar;
    peerElement_ = peerElement;
    return true;
}

namespace {

Bytes ConfirmOf(const Bytes& kck, uint16_t sendConfirm, const Bytes& scalar1, const Bytes& element1,
                const Bytes& scalar2, const Bytes& element2)
{
    // The counter goes in low byte first, followed by the sender's scalar and element and then the
    // receiver's. Callers choose the direction through the argument order.
    Bytes data{static_cast<uint8_t>(sendConfirm), static_cast<uint8_t>(sendConfirm >> 8)};
    Append(&data, scalar1);
    Append(&data, element1);
    Append(&data, scalar2);
    Append(&data, element2);
    return HmacSha256(kck, data);
}

}  // namespace

Bytes Session::Confirm(uint16_t sendConfirm) const
{
    // Before ProcessPeerCommit has succeeded there is no key, and the empty result says so.
    if (kck_.empty()) {
        return {};
    }
    return ConfirmOf(kck_, sendConfirm, scalar_, element_, peerScalar_, peerElement_);
}

bool Session::CheckPeerConfirm(uint16_t peerSendConfirm, const Bytes& confirm) const
{
    if (kck_.empty() || confirm.size() != kConfirmSize) {
        return false;
    }
    // The peer hashed its own values first, so the two pairs are swapped compared with Confirm.
    return EqualConstantTime(ConfirmOf(kck_, peerSendConfirm, peerScalar_, peerElement_, scalar_, element_), confirm);
}

// ---- frames --------------------------------------------------------------------------------------------------
namespace {

// Element id 255 announces an extended element, whose actual id is the first byte after the
// length.
constexpr uint8_t kExtensionElement = 255;
constexpr uint8_t kExtPasswordIdentifier = 33;
constexpr uint8_t kExtRejectedGroups = 92;
constexpr uint8_t kExtAntiCloggingContainer = 93;

void PutExtension(Bytes* to, uint8_t extId, const Bytes& body)
{
    to->push_back(kExtensionElement);
    // The length includes the extension id: a 32-byte body gives 33. Since it is one byte, the
    // body must not exceed 254 bytes.
    to->push_back(static_cast<uint8_t>(body.size() + 1));
    to->push_back(extId);
    Append(to, body);
}

// The extension elements after the scalar and element: each must fit whole.
bool ParseTrailingElements(const Bytes& body, size_t at, Commit* commit, bool hashToElement)
{
    while (at < body.size()) {
        // The checks run left to right: three bytes must remain before the length byte is read,
        // and only then is the length compared with what is left. This keeps the reads and
        // subtractions in range.
        if (body.size() - at < 3 || body[at] != kExtensionElement || body[at + 1] < 1 ||
            body[at + 1] > body.size() - at - 2) {
            return false;
        }
        const uint8_t id = body[at + 2];
        // The value is one byte shorter than the length says, as that includes the extension id:
        // length 5 leaves four bytes.
        const Bytes value(body.begin() + at + 3, body.begin() + at + 2 + body[at + 1]);
        switch (id) {
        case kExtPasswordIdentifier:
            commit->passwordIdentifier = value;
            break;
        case kExtRejectedGroups:
            // Groups are two bytes each, low byte first, so 13 00 is group 19. An odd size cannot
            // be split and fails the whole commit.
            if (value.size() % 2 != 0) {
                return false;
            }
            for (size_t i = 0; i < value.size(); i += 2) {
                commit->rejectedGroups.push_back(static_cast<uint16_t>(value[i] | value[i + 1] << 8));
            }
            break;
        case kExtAntiCloggingContainer:
            // Without hash-to-element the token stands unwrapped before the scalar, so a container
            // here does not belong.
            if (!hashToElement) {
                return false;
            }
            commit->token = value;
            break;
        default:
            return false;
        }
        // Skips the id and length bytes plus the content. A repeated identifier or token replaces
        // the earlier one, while repeated group lists add up.
        at += 2 + body[at + 1];
    }
    return true;
}

}  // namespace

Bytes BuildCommit(const Commit& commit, bool hashToElement)
{
    Bytes body{static_cast<uint8_t>(commit.group), static_cast<uint8_t>(commit.group >> 8)};
    // The token's place depends on the method: bare, right after the group here, or in a container
    // after the other extensions below.
    if (!hashToElement) {
        Append(&body, commit.token);
    }
    Append(&body, commit.scalar);
    Append(&body, commit.element);
    if (!commit.passwordIdentifier.empty()) {
        PutExtension(&body, kExtPasswordIdentifier, commit.passwordIdentifier);
    }
    if (!commit.rejectedGroups.empty()) {
        Bytes groups;
        for (uint16_t g : commit.rejectedGroups) {
            groups.push_back(static_cast<uint8_t>(g));
            groups.push_back(static_cast<uint8_t>(g >> 8));
        }
        PutExtension(&body, kExtRejectedGroups, groups);
    }
    if (hashToElement && !commit.token.empty()) {
        PutExtension(&body, kExtAntiCloggingContainer, commit.token);
    }
    return body;
}

// The caller must supply the token length, because a bare token has no length field and could not
// be told apart from the scalar after it. With hash-to-element the length only serves as a check
// at the end.
std::optional<Commit> ParseCommit(const Bytes& body, bool hashToElement, size_t tokenLength)
{
    if (body.size() < 2) {
        return std::nullopt;
    }
    Commit commit;
    commit.group = static_cast<uint16_t>(body[0] | body[1] << 8);
    if (commit.group != kGroup19) {
        return std::nullopt;
    }
    size_t at = 2;
    if (!hashToElement) {
        // The size check above ensures at least two bytes, so this subtraction cannot wrap; the
        // same holds for the next one after the token is skipped.
        if (body.size() - at < tokenLength) {
            return std::nullopt;
        }
        commit.token.assign(body.begin() + at, body.begin() + at + tokenLength);
        at += tokenLength;
    }
    const size_t fixed = kScalarSize + kElementSize;
    if (body.size() - at < fixed) {
        return std::nullopt;
    }
    commit.scalar.assign(body.begin() + at, body.begin() + at + kScalarSize);
    commit.element.assign(body.begin() + at + kScalarSize, body.begin() + at + fixed);
    // Anything after the fixed part must parse as extension elements, so stray trailing bytes fail
    // the commit.
    if (!ParseTrailingElements(body, at + fixed, &commit, hashToElement)) {
        return std::nullopt;
    }
    if (hashToElement && commit.token.size() != tokenLength) {
        return std::nullopt;  // a token where none was asked for, none where one was, or another length
    }
    return commit;
}

Bytes BuildConfirm(uint16_t sendConfirm, const Bytes& confirm)
{
    Bytes body{static_cast<uint8_t>(sendConfirm), static_cast<uint8_t>(sendConfirm >> 8)};
    Append(&body, confirm);
    return body;
}

std::optional<std::pair<uint16_t, Bytes>> ParseConfirm(const Bytes& body)
{
    // The length must match exactly; a confirm has no optional parts.
    if (body.size() != 2 + kConfirmSize) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<uint16_t>(body[0] | body[1] << 8), Bytes(body.begin() + 2, body.end()));
}

Bytes MakeAntiCloggingToken(const Bytes& secret, const MacAddress& peer)
{
    // The token is computed from the peer's address and the secret, so nothing has to be stored
    // per peer. Changing the secret makes tokens already handed out fail the check.
    return HmacSha256(secret, Bytes(peer.begin(), peer.end()));
}

bool CheckAntiCloggingToken(const Bytes& secret, const MacAddress& peer, const Bytes& token)
{
    return EqualConstantTime(MakeAntiCloggingToken(secret, peer), token);
}

Bytes BuildAntiCloggingRequest(uint16_t group, const Bytes& token, bool hashToElement)
{
    Bytes body{static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8)};
    if (hashToElement) {
        PutExtension(&body, kExtAntiCloggingContainer, token);
    } else {
        Append(&body, token);
    }
    return body;
}

std::optional<Bytes> ParseAntiCloggingRequest(const Bytes& body, bool hashToElement)
{
    // Two bytes of group and at least one byte of token.
    if (body.size() < 3) {
        return std::nullopt;
    }
    if (!hashToElement) {
        // All that follows the group is the token, whatever its length. The group itself is
        // neither checked nor returned.
        return Bytes(body.begin() + 2, body.end());
    }
    // The size test comes first so that the indexes are valid. The container must fill the rest
    // exactly: a 32-byte token gives 37 bytes in all and a length byte of 33. A length below 2
    // would mean an empty token.
    if (body.size() < 5 || body[2] != kExtensionElement || body[4] != kExtAntiCloggingContainer ||
        body[3] < 2 || static_cast<size_t>(body[3]) != body.size() - 4) {
        return std::nullopt;
    }
    return Bytes(body.begin() + 5, body.end());
}

}  // namespace sae
}  // namespace kshim::host::wpa
