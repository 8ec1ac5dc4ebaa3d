/*
 * Protects and opens single 802.11 frames: CCMP and GCMP for data and unicast management frames,
 * BIP for group management frames, and WEP. Protect and Unprotect derive nonce and additional data
 * from the MAC header and run them with the body through Aead; AddMme and CheckMme compute a MIC
 * through Mac128; the WEP functions combine RC4 with a CRC-32. Failure is an empty result or
 * false. Packet numbers belong to the caller: it must supply a fresh one for sealing and compare
 * the one returned from opening to find replays.
 */
#include "air/ap_rsn_cipher.h"
#include "kshim/host/wpa_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <initializer_list>

namespace sim::air::rsn {
namespace {

bool IsData(uint16_t fc) { return FrameType(fc) == 2; }
// The data type has to be tested too: 0x0080 is a subtype bit, and a beacon's frame control, for
// one, is 0x0080 as well.
bool IsQos(uint16_t fc) { return IsData(fc) && (fc & 0x0080) != 0; }
bool HasA4(uint16_t fc) { return IsData(fc) && (fc & 0x0300) == 0x0300; }

// The additional authenticated data of CCMP and GCMP: frame control with the bits that may change on
// retransmission masked, the addresses, the sequence control with the sequence number masked, the
// fourth address and the TID of the QoS control when the frame has them.
Bytes Aad(const Bytes& frame)
{
    // Sender and receiver must arrive at the same bytes even if the frame was retransmitted. A QoS
    // data frame to the DS with Retry set, 0x0988, becomes 0x0188 without Retry and 0x4188 with
    // Protected set. The result is 22 bytes, plus 6 for a fourth address and 2 for QoS.
    const uint16_t fc = Le16(frame.data());
    uint16_t m = fc & ~0x3800;  // Retry, Power Management, More Data
    if (IsData(fc)) {
        m &= ~0x0070;  // subtype bits 4-6
    }
    if (IsQos(fc)) {
        m &= ~0x8000;  // Order: the HT control field is not protected
    }
    m |= kFcProtected;
    Bytes aad;
    aad.reserve(32);  // at most 2 + 18 + 2 + 6 + 2 bytes, allocated once
    PutLe16(aad, m);
    aad.insert(aad.end(), frame.begin() + 4, frame.begin() + 22);
    // Keeps the fragment number and clears the 12 bits of the sequence number.
    PutLe16(aad, Le16(frame.data() + 22) & 0x000F);
    size_t pos = 24;
    if (HasA4(fc)) {
        aad.insert(aad.end(), frame.begin() + 24, frame.begin() + 30);
        pos = 30;
    }
    if (IsQos(fc)) {
        aad.push_back(frame[pos] & 0x0F);
        aad.push_back(0);
    }
    return aad;
}

// CCMP takes 13 bytes: a flags byte with the TID and the management bit, the transmitter address
// and the packet number. GCMP takes the same without the flags, 12 bytes. The number goes in high
// byte first, so 0x0102 ends in 01 02, the reverse of its order in the cipher header.
Bytes Nonce(Cipher c, const Bytes& frame, uint64_t pn)
{
    const uint16_t fc = Le16(frame.data());
    Bytes n;
    n.reserve(13);
    if (c == Cipher::Ccmp128) {
        uint8_t flags = 0;
        if (IsQos(fc)) {
            flags = frame[HasA4(fc) ? 30 : 24] & 0x0F;
        }
        if (FrameType(fc) == 0) {
            flags |= 0x10;  // management
        }
        n.push_back(flags);
    }
    n.insert(n.end(), frame.begin() + 10, frame.begin() + 16);  // A2
    for (int i = 5; i >= 0; --i) {
        n.push_back(static_cast<uint8_t>(pn >> (8 * i)));
    }
    return n;
}

// OpenSSL's AES-128-CCM or AES-256-GCM, fetched from its provider once: a cipher named by its legacy
// getter is looked up by name in the provider again at every initialisation of a context.
const EVP_CIPHER* AeadCipher(bool ccm)
{
    static EVP_CIPHER* const ccm128 = EVP_CIPHER_fetch(nullptr, "AES-128-CCM", nullptr);
    static EVP_CIPHER* const gcm256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    const EVP_CIPHER* fetched = ccm ? ccm128 : gcm256;
    if (fetched != nullptr) {
        return fetched;
    }
    return ccm ? EVP_aes_128_ccm() : EVP_aes_256_gcm();
}

// A thread's context of one cipher, kept from one frame to the next with its cipher set: a context
// made for every frame allocated the provider's state and set the cipher up anew each time, which cost
// more than sealing or opening the frame. Every use sets the direction, the lengths, the key and the
// nonce again; a use that failed leaves the context to be made anew.
class AeadContext {
public:
    AeadContext() = default;
    // The destructor frees ctx_, so a copy would free it a second time.
    AeadContext(const AeadContext&) = delete;
    AeadContext& operator=(const AeadContext&) = delete;
    ~AeadContext() { EVP_CIPHER_CTX_free(ctx_); }

    // The context, its cipher set and its direction `encrypt`; nullptr when it cannot be had.
    EVP_CIPHER_CTX* Start(bool ccm, bool encrypt)
    {
        const bool fresh = ctx_ == nullptr;
        if (fresh && (ctx_ = EVP_CIPHER_CTX_new()) == nullptr) {
            return nullptr;
        }
        // A context that is kept passes no cipher and so stays with the one it was made for,
        // whatever `ccm` says now. One object must therefore serve one cipher, which Aead ensures
        // by its choice of index.
        if (EVP_CipherInit_ex(ctx_, fresh ? AeadCipher(ccm) : nullptr, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1) {
            Drop();
            return nullptr;
        }
        return ctx_;
    }
    void Drop()
    {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = nullptr;
    }

private:
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

// AES-CCM (M = 8, L = 2) or AES-GCM over the body: encrypt gives ciphertext || MIC, decrypt checks
// the MIC and gives the plaintext.
std::optional<Bytes> Aead(Cipher c, const Bytes& key, const uint8_t* nonce, size_t nonceLength, const uint8_t* aad,
                          size_t aadLength, const uint8_t* in, size_t inLength, bool encrypt)
{
    const bool ccm = c == Cipher::Ccmp128;
    const size_t micLength = MicLength(c);
    if (!encrypt && inLength < micLength) {
        return std::nullopt;
    }
    const size_t dataLength = encrypt ? inLength : inLength - micLength;
    // Each thread has its own pair, so no lock is needed.
    thread_local AeadContext contexts[2];  // CCM, GCM
    AeadContext& context = contexts[ccm ? 0 : 1];
    EVP_CIPHER_CTX* ctx = context.Start(ccm, encrypt);
    if (ctx == nullptr) {
        return std::nullopt;
    }
    Bytes out(dataLength + (encrypt ? micLength : 0));
    int n = 0;
    // The nonce length has to be set before the nonce is given below. For CCM it also fixes the
    // length field: 15 - 13 = 2 bytes, the L above.
    bool ok = EVP_CIPHER_CTX_ctrl(ctx, ccm ? EVP_CTRL_CCM_SET_IVLEN : EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceLength),
                                  nullptr) == 1;
    // CCM needs the tag length before the key is set. Opening hands over the expected MIC here as
    // well; sealing passes null and sets just the length. GCM gets its expected tag later, ahead
    // of the final step.
    if (ok && ccm) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, static_cast<int>(micLength),
                                 encrypt ? nullptr : const_cast<uint8_t*>(in + dataLength)) == 1;
    }
    ok = ok && EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, encrypt ? 1 : 0) == 1;
    if (ok && ccm) {  // CCM needs the plaintext length first
        ok = EVP_CipherUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(dataLength)) == 1;
    }
    ok = ok && EVP_CipherUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLength)) == 1;
    if (ok && !ccm && !encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(micLength),
                                 const_cast<uint8_t*>(in + dataLength)) == 1;
    }
    // An empty body still runs the update (CCM checks its tag there).
    uint8_t dummy = 0;
    // A null output pointer would make OpenSSL take the input as additional data, and an empty
    // vector may have a null data(), hence the dummy byte.
    ok = ok && EVP_CipherUpdate(ctx, dataLength ? out.data() : &dummy, &n, in, static_cast<int>(dataLength)) == 1;
    // Opening with CCM has no final step, as the update has already checked the tag; GCM checks it
    // here.
    if (ok && (!ccm || encrypt)) {
        int tail = 0;
        ok = EVP_CipherFinal_ex(ctx, &dummy, &tail) == 1;
    }
    if (ok && encrypt) {
        ok = EVP_CIPHER_CTX_ctrl(ctx, ccm ? EVP_CTRL_CCM_GET_TAG : EVP_CTRL_GCM_GET_TAG, static_cast<int>(micLength),
                                 out.data() + dataLength) == 1;
    }
    if (!ok) {
        // A half-used context is not kept, and `out` is discarded, so plaintext whose MIC did not
        // match is not handed on.
        context.Drop();
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> Aead(Cipher c, const Bytes& key, const Bytes& nonce, const Bytes& aad, const uint8_t* in,
                          size_t inLength, bool encrypt)
{
    return Aead(c, key, nonce.data(), nonce.size(), aad.data(), aad.size(), in, inLength, encrypt);
}

// CMAC uses no nonce and is cut from 16 to 8 bytes. For GMAC the sealed output of an empty body is
// just the 16-byte tag, which is the MIC.
std::optional<Bytes> Mac128(Cipher c, const Bytes& key, const Bytes& nonce, const Bytes& data)
{
    if (c == Cipher::BipCmac128) {
        std::optional<Bytes> out = kshim::host::wpa::AesCmac(key, data);
        if (out) {
            out->resize(8);
        }
        return out;
    }
    // GMAC: GCM with the whole input as additional data and no plaintext.
    return Aead(Cipher::Gcmp256, key, nonce, data, nullptr, 0, true);
}

}  // namespace

const char* CipherText(Cipher c)
{
    switch (c) {
    case Cipher::Ccmp128:
        return "CCMP-128";
    case Cipher::BipCmac128:
        return "BIP-CMAC-128";
    case Cipher::Gcmp256:
        return "GCMP-256";
    case Cipher::BipGmac256:
        return "BIP-GMAC-256";
    }
    return "?";
}

size_t KeyLength(Cipher c) { return c == Cipher::Gcmp256 || c == Cipher::BipGmac256 ? 32 : 16; }

size_t MicLength(Cipher c) { return c == Cipher::Ccmp128 || c == Cipher::BipCmac128 ? 8 : 16; }

// Gives 0 when the frame is shorter than the header its own frame control calls for, so callers
// test for 0 before they index the frame. The longest case, a four-address QoS frame with HT
// control, is 24 + 6 + 2 + 4 = 36 bytes.
size_t MacHeaderLength(const Bytes& frame)
{
    if (frame.size() < 24) {
        return 0;
    }
    const uint16_t fc = Le16(frame.data());
    size_t n = 24;
    if (HasA4(fc)) {
        n += 6;
    }
    if (IsQos(fc)) {
        n += 2;
    }
    if ((fc & 0x8000) != 0 && (IsQos(fc) || FrameType(fc) == 0)) {
        n += 4;  // HT control
    }
    return frame.size() >= n ? n : 0;
}

namespace {

// OpenSSL gets bare pointers for key and nonce and reads as many bytes as the cipher needs, so the
// sizes are checked here, before Seal and Open pass them on.
bool AeadArguments(Cipher c, const Bytes& key, const Bytes& nonce)
{
    return (c == Cipher::Ccmp128 || c == Cipher::Gcmp256) && key.size() == KeyLength(c) &&
           nonce.size() == (c == Cipher::Ccmp128 ? 13u : 12u);
}

}  // namespace

std::optional<Bytes> Seal(Cipher c, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain)
{
    if (!AeadArguments(c, key, nonce)) {
        return std::nullopt;
    }
    return Aead(c, key, nonce, aad, plain.data(), plain.size(), true);
}

std::optional<Bytes> Open(Cipher c, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed)
{
    if (!AeadArguments(c, key, nonce)) {
        return std::nullopt;
    }
    return Aead(c, key, nonce, aad, sealed.data(), sealed.size(), false);
}

// Gives MAC header, cipher header, ciphertext and MIC. The cipher header splits the packet number
// around the key id byte: number 0x010203 under key 0 is 03 02 00 20 01 00 00 00, and key 1 turns
// the 20 into 60. The number's low 48 bits are used, in the nonce as in the header.
std::optional<Bytes> Protect(Cipher c, const Bytes& tk, uint8_t keyId, uint64_t pn, const Bytes& frame)
{
    if ((c != Cipher::Ccmp128 && c != Cipher::Gcmp256) || tk.size() != KeyLength(c) || keyId > 3) {
        return std::nullopt;
    }
    const size_t h = MacHeaderLength(frame);
    if (h == 0) {
        return std::nullopt;
    }
    Bytes header(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(h));
    // Changes the copied header, which is the one sent, and leaves the caller's frame as it is.
    header[1] |= kFcProtected >> 8;
    const auto body = Aead(c, tk, Nonce(c, header, pn), Aad(header), frame.data() + h, frame.size() - h, true);
    if (!body) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(h + kCipherHeaderLength + body->size());
    out.assign(header.begin(), header.end());
    out.push_back(static_cast<uint8_t>(pn));
    out.push_back(static_cast<uint8_t>(pn >> 8));
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(0x20 | (keyId << 6)));  // ExtIV
    for (int i = 2; i < 6; ++i) {
        out.push_back(static_cast<uint8_t>(pn >> (8 * i)));
    }
    out.insert(out.end(), body->begin(), body->end());
    return out;
}

// Reads the key id without decrypting, so that a caller can choose the key first. It does not look
// at the Protected bit.
std::optional<uint8_t> ProtectedKeyId(const Bytes& frame)
{
    const size_t h = MacHeaderLength(frame);
    if (h == 0 || frame.size() < h + kCipherHeaderLength) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(frame[h + 3] >> 6);
}

// Reverses Protect: the packet number is put together from bytes 0, 1 and 4 to 7 of the cipher
// header, and the nonce is rebuilt from it. A changed number or address thus fails the MIC.
std::optional<Unprotected> Unprotect(Cipher c, const Bytes& tk, const Bytes& frame)
{
    if ((c != Cipher::Ccmp128 && c != Cipher::Gcmp256) || tk.size() != KeyLength(c)) {
        return std::nullopt;
    }
    const size_t h = MacHeaderLength(frame);
    // This bound leaves room for the cipher header and a whole MIC; a frame with an empty body
    // still passes.
    if (h == 0 || (Le16(frame.data()) & kFcProtected) == 0 || frame.size() < h + kCipherHeaderLength + MicLength(c)) {
        return std::nullopt;
    }
    const uint8_t* ch = frame.data() + h;
    if ((ch[3] & 0x20) == 0) {
        return std::nullopt;
    }
    Unprotected u;
    u.pn = static_cast<uint64_t>(ch[0]) | static_cast<uint64_t>(ch[1]) << 8 | static_cast<uint64_t>(ch[4]) << 16 |
           static_cast<uint64_t>(ch[5]) << 24 | static_cast<uint64_t>(ch[6]) << 32 | static_cast<uint64_t>(ch[7]) << 40;
    u.keyId = static_cast<uint8_t>(ch[3] >> 6);
    const Bytes header(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(h));
    const size_t start = h + kCipherHeaderLength;
    const auto body = Aead(c, tk, Nonce(c, header, u.pn), Aad(header), frame.data() + start, frame.size() - start, false);
    if (!body) {
        return std::nullopt;
    }
    u.frame.reserve(h + body->size());
    u.frame.assign(header.begin(), header.end());
    // Cleared once the frame is open, so that the result reads as the frame before protection.
    u.frame[1] &= static_cast<uint8_t>(~(kFcProtected >> 8));
    u.frame.insert(u.frame.end(), body->begin(), body->end());
    return u;
}

namespace {

// BIP's additional data: frame control without Retry, Power Management and More Data, the three
// addresses; then the body with the MIC field zero.
Bytes BipInput(const Bytes& frame, size_t micOffset, size_t micLength)
{
    Bytes in;
    PutLe16(in, Le16(frame.data()) & ~0x3800);
    in.insert(in.end(), frame.begin() + 4, frame.begin() + 22);
    in.insert(in.end(), frame.begin() + kMgmtHeaderLength, frame.end());
    // The input has 20 bytes ahead of the body where the frame has a 24-byte header, so offsets
    // shift by 4. For a 26-byte frame with an 8-byte MIC, the MIC lies at 36 in the frame and at
    // 32 in the input. Zeroing it gives AddMme and CheckMme the same input.
    std::fill(in.begin() + 20 + static_cast<std::ptrdiff_t>(micOffset - kMgmtHeaderLength),
              in.begin() + 20 + static_cast<std::ptrdiff_t>(micOffset - kMgmtHeaderLength + micLength), 0);
    return in;
}

// The transmitter address, then the number high byte first: 12 bytes, the length GMAC needs.
Bytes IpnNonce(const Bytes& frame, uint64_t ipn)
{
    Bytes n(frame.begin() + 10, frame.begin() + 16);
    for (int i = 5; i >= 0; --i) {
        n.push_back(static_cast<uint8_t>(ipn >> (8 * i)));
    }
    return n;
}

}  // namespace

// The element's length byte is 8 + 8 = 16 for CMAC and 8 + 16 = 24 for GMAC. It is appended whole,
// with a zero MIC, before the MIC is computed, because the MIC also covers the element's key id
// and packet number.
std::optional<Bytes> AddMme(Cipher c, const Bytes& igtk, uint16_t keyId, uint64_t ipn, const Bytes& frame)
{
    if ((c != Cipher::BipCmac128 && c != Cipher::BipGmac256) || igtk.size() != KeyLength(c) ||
        frame.size() < kMgmtHeaderLength || FrameType(Le16(frame.data())) != 0) {
        return std::nullopt;
    }
    const size_t micLength = MicLength(c);
    Bytes out = frame;
    out.push_back(kEidMme);
    out.push_back(static_cast<uint8_t>(8 + micLength));
    PutLe16(out, keyId);
    for (int i = 0; i < 6; ++i) {
        out.push_back(static_cast<uint8_t>(ipn >> (8 * i)));
    }
    const size_t micOffset = out.size();
    out.resize(out.size() + micLength, 0);
    const auto mic = Mac128(c, igtk, IpnNonce(out, ipn), BipInput(out, micOffset, micLength));
    if (!mic || mic->size() != micLength) {
        return std::nullopt;
    }
    std::copy(mic->begin(), mic->end(), out.begin() + static_cast<std::ptrdiff_t>(micOffset));
    return out;
}

// Expects the element at the very end of the frame, 18 bytes long for CMAC or 26 for GMAC, and
// finds it by counting back. The number it returns has passed the MIC but has not been compared
// with earlier ones.
std::optional<uint64_t> CheckMme(Cipher c, const Bytes& igtk, const Bytes& frame)
{
    if ((c != Cipher::BipCmac128 && c != Cipher::BipGmac256) || igtk.size() != KeyLength(c)) {
        return std::nullopt;
    }
    const size_t micLength = MicLength(c);
    const size_t mmeLength = 2 + 8 + micLength;
    if (frame.size() < kMgmtHeaderLength + mmeLength) {
        return std::nullopt;
    }
    const size_t at = frame.size() - mmeLength;
    if (frame[at] != kEidMme || frame[at + 1] != 8 + micLength) {
        return std::nullopt;
    }
    uint64_t ipn = 0;
    for (int i = 5; i >= 0; --i) {
        ipn = ipn << 8 | frame[at + 4 + static_cast<size_t>(i)];
    }
    const size_t micOffset = at + 10;
    const auto mic = Mac128(c, igtk, IpnNonce(frame, ipn), BipInput(frame, micOffset, micLength));
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (!mic || mic->size() != micLength || CRYPTO_memcmp(mic->data(), frame.data() + micOffset, micLength) != 0) {
        return std::nullopt;
    }
    return ipn;
}

namespace {

// RC4 under the key, one keystream over runs of bytes in their order: each run `length` bytes from
// `in` into `out` (which may be `in`). OpenSSL's, from its legacy provider, fetched once. False when
// it cannot be had.
struct Rc4Run {
    const uint8_t* in;
    size_t length;
    uint8_t* out;
};
bool Rc4Runs(const uint8_t* key, size_t keyLength, std::initializer_list<Rc4Run> runs)
{
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so
    // without this line the legacy provider would leave the ordinary ciphers unavailable.
    static OSSL_PROVIDER* const fallback = OSSL_PROVIDER_load(nullptr, "default");
    static EVP_CIPHER* const rc4 = legacy != nullptr ? EVP_CIPHER_fetch(nullptr, "RC4", "provider=legacy") : nullptr;
    (void)fallback;
    if (rc4 == nullptr) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first, then the key length, then the key: RC4 would otherwise read 16 key
    // bytes, while a 5-byte WEP key makes a seed of 8.
    bool ok = ctx != nullptr && EVP_CipherInit_ex2(ctx, rc4, nullptr, nullptr, 1, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keyLength)) == 1 &&
              EVP_CipherInit_ex2(ctx, nullptr, key, nullptr, 1, nullptr) == 1;
    for (const Rc4Run& r : runs) {
        int n = 0;
        // One context serves the runs in turn, so the keystream continues from one into the next.
        ok = ok && (r.length == 0 || (EVP_CipherUpdate(ctx, r.out, &n, r.in, static_cast<int>(r.length)) == 1 &&
                                      static_cast<size_t>(n) == r.length));
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool Rc4Into(const uint8_t* key, size_t keyLength, const uint8_t* in, size_t length, uint8_t* out)
{
    return Rc4Runs(key, keyLength, {{in, length, out}});
}

// RC4 over the data under the key; empty when it cannot be had.
std::optional<Bytes> Rc4(const Bytes& key, const uint8_t* data, size_t length)
{
    Bytes out(length);
    if (!Rc4Into(key.data(), key.size(), data, length, out.data())) {
        return std::nullopt;
    }
    return out;
}

// The per-frame RC4 key: IV || key (at most 3 + 13 bytes).
size_t WepSeed(const Bytes& key, const uint8_t* iv, uint8_t* seed)
{
    // `seed` must have room for 3 bytes more than the key. The callers admit keys of 5 or 13
    // bytes, which gives 8 or 16.
    std::copy(iv, iv + 3, seed);
    std::copy(key.begin(), key.end(), seed + 3);
    return key.size() + 3;
}

}  // namespace

// The caller says where the MAC header ends; IV and key id, 4 bytes, follow it. With a 24-byte
// header and 100 bytes of data the frame has 132 bytes, `sealed` is 104 and the result has 124.
// The header is copied as it is, and `opened` is written on success alone.
bool WepOpenFrame(const Bytes& key, const Bytes& frame, size_t header, Bytes* opened)
{
    if ((key.size() != 5 && key.size() != 13) || frame.size() < header + 4 + 4) {
        return false;
    }
    uint8_t seed[16];
    const size_t seedLength = WepSeed(key, frame.data() + header, seed);
    const size_t sealed = frame.size() - header - 4;  // the data and the ICV
    Bytes out(header + sealed);
    std::copy(frame.begin(), frame.begin() + static_cast<long>(header), out.begin());
    if (!Rc4Into(seed, seedLength, frame.data() + header + 4, sealed, out.data() + header)) {
        return false;
    }
    const size_t n = out.size() - 4;
    // The ICV is the CRC-32 of the plain data, stored low byte first.
    if (Crc32(out.data() + header, n - header) != Le32(out.data() + n)) {
        return false;
    }
    out.resize(n);
    *opened = std::move(out);
    return true;
}

// Builds the sealed frame in a new buffer, 8 bytes longer: 4 for IV and key id, 4 for the ICV. The
// ICV is written in the clear behind the data's place and then encrypted where it stands. On
// failure the caller's frame is unchanged.
bool WepSealFrame(const Bytes& key, const std::array<uint8_t, 3>& iv, uint8_t keyIndex, Bytes* frame, size_t header)
{
    if ((key.size() != 5 && key.size() != 13) || frame->size() < header) {
        return false;
    }
    uint8_t seed[16];
    const size_t seedLength = WepSeed(key, iv.data(), seed);
    const size_t length = frame->size() - header;
    const uint32_t icv = Crc32(frame->data() + header, length);
    Bytes out(frame->size() + 4 + 4);
    std::copy(frame->begin(), frame->begin() + static_cast<long>(header), out.begin());
    std::copy(iv.begin(), iv.end(), out.begin() + static_cast<long>(header));
    out[header + 3] = static_cast<uint8_t>((keyIndex & 3) << 6);
    uint8_t* body = out.data() + header + 4;
    for (int i = 0; i < 4; ++i) {
        body[length + static_cast<size_t>(i)] = static_cast<uint8_t>(icv >> (8 * i));
    }
    // The data, then the ICV behind it, under one keystream.
    if (!Rc4Runs(seed, seedLength, {{frame->data() + header, length, body}, {body + length, 4, body + length}})) {
        return false;
    }
    *frame = std::move(out);
    return true;
}

// Works on a body without MAC header, from the IV on. The key index in byte 3 is not read, so the
// caller has to pick the key.
std::optional<Bytes> WepOpen(const Bytes& key, const uint8_t* body, size_t length)
{
    if ((key.size() != 5 && key.size() != 13) || length < 4 + 4) {
        return std::nullopt;
    }
    Bytes seed(body, body + 3);
    seed.insert(seed.end(), key.begin(), key.end());
    std::optional<Bytes> plain = Rc4(seed, body + 4, length - 4);
    if (!plain) {
        return std::nullopt;
    }
    const size_t n = plain->size() - 4;
    const uint32_t icv = Crc32(plain->data(), n);
    const uint32_t got = Le32(plain->data() + n);
    if (icv != got) {
        return std::nullopt;
    }
    plain->resize(n);
    return plain;
}

// Gives a body that WepOpen takes back under the same key: 3 bytes of IV, the key index in the top
// two bits of the fourth byte (index 2 is 0x80), then data and ICV encrypted together.
std::optional<Bytes> WepSeal(const Bytes& key, const std::array<uint8_t, 3>& iv, uint8_t keyIndex, const Bytes& plain)
{
    if (key.size() != 5 && key.size() != 13) {
        return std::nullopt;
    }
    Bytes seed(iv.begin(), iv.end());
    seed.insert(seed.end(), key.begin(), key.end());
    Bytes data = plain;
    const uint32_t icv = Crc32(plain.data(), plain.size());
    for (int i = 0; i < 4; ++i) {
        data.push_back(static_cast<uint8_t>(icv >> (8 * i)));
    }
    std::optional<Bytes> sealed = Rc4(seed, data.data(), data.size());
    if (!sealed) {
        return std::nullopt;
    }
    Bytes out(iv.begin(), iv.end());
    out.push_back(static_cast<uint8_t>((keyIndex & 3) << 6));
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

}  // namespace sim::air::rsn
