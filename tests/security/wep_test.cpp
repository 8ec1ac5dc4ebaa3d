// The driver's software WEP: RC4 against the RFC 6229 keystreams Debian ships, CRC-32 against its
// check value and a bitwise reference, a whole shared-key third authentication frame against OpenSSL's RC4 and
// against tshark's WEP decryption, and refusals.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "Common/mlme/mlmewep.h"
#include "kshim/host/control.h"
#include "platform/ndiscommon/adapter.h"
#include "tshark.h"
#include "vectors.h"

namespace security {
namespace {

// The IEEE 802.3 CRC-32 bit by bit, as a reference independent of the driver's table.
uint32_t BitwiseCrc32(const Bytes& data)
{
    // The register starts as all ones and is complemented at the end. With empty data the two
    // cancel, and the result is 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        // The byte enters at the low end because this is the reflected form of the CRC, which
        // takes the least significant bit first. The eight shifts below then apply the reflected
        // polynomial for each 1 bit that falls out.
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

// Returns the first `length` bytes of the keystream. Encrypting zeros gives the keystream itself,
// since RC4 only XORs it onto the input.
Bytes Rc4Stream(const Bytes& key, size_t length)
{
    WEP_RC4_STATE state{};
    WepRc4Init(&state, key.data(), static_cast<ULONG>(key.size()));
    Bytes zeros(length, 0), out(length);
    WepRc4Crypt(&state, out.data(), zeros.data(), static_cast<ULONG>(length));
    return out;
}

// A record gives a key, an offset and the keystream bytes expected there. The plaintext is taken
// as zeros, so the record's CIPHERTEXT can be compared with the keystream directly.
TEST(SoftwareWep, Rc4AgreesWithRfc6229)
{
    size_t checked = 0;
    for (const char* bits : {"40", "56", "64", "80", "128", "192", "256"}) {
        const std::string path = std::string("ciphers/ARC4/rfc-6229-") + bits + ".txt";
        std::vector<VectorRecord> records;
        READ_VECTORS_OR_SKIP(path, &records);
        for (auto& r : records) {
            const Bytes key = Hex(r["KEY"]), expected = Hex(r["CIPHERTEXT"]);
            const size_t offset = std::stoul(r["OFFSET"]);
            // RC4 cannot jump ahead, so the stream is generated from byte 0 and its front is
            // dropped. For offset 16 and 16 expected bytes, 32 are generated and the last 16
            // compared.
            const Bytes stream = Rc4Stream(key, offset + expected.size());
            ASSERT_EQ(Bytes(stream.begin() + offset, stream.end()), expected) << path << " COUNT " << r["COUNT"];
            ++checked;
        }
    }
    // Seven key sizes with 36 records each make 252. The exact count catches a vector file that
    // was read only in part.
    EXPECT_EQ(checked, 7u * 36u);
    // The 40-bit example, written out.
    EXPECT_EQ(ToHex(Rc4Stream(Hex("0102030405"), 16)), "b2396305f03dc027ccc3524a0a1118a8");
}

// Splitting the data over several calls must give the same bytes as one call, because
// WepEncryptData is fed a frame in pieces. The state has to carry both indices and the permutation
// from call to call.
TEST(SoftwareWep, Rc4IsAStreamAcrossCalls)
{
    const Bytes key = Hex("0102030405060708090a0b0c0d");
    const Bytes whole = Rc4Stream(key, 300);
    WEP_RC4_STATE state{};
    WepRc4Init(&state, key.data(), static_cast<ULONG>(key.size()));
    Bytes pieces(300, 0);
    for (size_t at = 0; at < 300;) {
        // Piece sizes run 1, 2, 4 and repeat, as offsets 0, 1, 3 and 7 show. The last piece is
        // clipped to what remains: at offset 297 the size would be 4, but only 3 bytes are left.
        const size_t n = at % 7 + 1 < 300 - at ? at % 7 + 1 : 300 - at;
        WepRc4Crypt(&state, pieces.data() + at, pieces.data() + at, static_cast<ULONG>(n));  // in place
        at += n;
    }
    EXPECT_EQ(pieces, whole);
}

TEST(SoftwareWep, Crc32)
{
    const Bytes check = Str("123456789");
    // The function takes and returns the raw running register. The caller supplies the all-ones
    // start value and does the final inversion, which is what allows a CRC to be built up over
    // several calls.
    EXPECT_EQ(WepCrc32Update(0xFFFFFFFFu, check.data(), 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    std::mt19937 rng(1740);
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 to 299. With length 0 the loop below does not run, and both sides
        // come to 0. The fixed seed makes a failing round repeatable.
        const Bytes data = Random(rng, rng() % 300);
        ULONG crc = 0xFFFFFFFFu;
        size_t at = 0;
        while (at < data.size()) {  // in pieces, as WepEncryptData feeds it
            // Takes 1 to 40 bytes, limited to what is left, so the loop always advances and ends
            // exactly at the end of the data.
            const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 40);
            crc = WepCrc32Update(crc, data.data() + at, static_cast<ULONG>(n));
            at += n;
        }
        ASSERT_EQ(crc ^ 0xFFFFFFFFu, BitwiseCrc32(data)) << i;
    }
    // A null buffer leaves the running value as it was, even with a nonzero length.
    EXPECT_EQ(WepCrc32Update(0x12345678u, nullptr, 10), 0x12345678u);
}

// OpenSSL's RC4 (in its legacy provider) decrypting an encrypted body with the IV-and-key.
Bytes OpenSslRc4(const Bytes& key, const Bytes& data)
{
    // Function-local statics load the providers once per process, and they stay loaded for later
    // calls.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly stops OpenSSL from loading the default one by itself, so it
    // is requested here too. Otherwise other OpenSSL users in the process could lose their
    // algorithms.
    static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    (void)deflt;
    // An empty result tells the caller that RC4 is not available, and the caller skips the test.
    if (legacy == nullptr) {
        return {};
    }
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", "provider=legacy");
    if (rc4 == nullptr) {
        return {};
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is set first without a key, because the key length must be changed before the key
    // is handed over. RC4 defaults to 16 bytes, while IV plus a 5-byte key is only 8.
    EVP_CipherInit_ex2(ctx, rc4, nullptr, nullptr, 0, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
    // A null cipher keeps the one already chosen; this call only adds the key.
    EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, 0, nullptr);
    Bytes out(data.size());
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(rc4);
    return out;
}

// Gives each test its own adapter, which holds the WEP packet state between WepKeySetup,
// WepEncryptData and WepFinishIcv. The host defaults are restored before and after, so that
// settings do not leak between tests.
class WepPacket : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        adapter_ = std::make_unique<MP_ADAPTER>();
    }
    void TearDown() override { kshim::host::ResetDefaults(); }

    // The body of a third shared-key authentication frame: algorithm 1, sequence 3, status 0 and
    // the challenge text element.
    static Bytes AuthBody(const Bytes& challenge)
    {
        // The three fixed fields are 16-bit little-endian numbers, followed by element ID 16 and a
        // one-byte length. A challenge of 128 bytes gives 8 + 128 = 136 bytes, which the piece
        // lists of the callers must add up to.
        Bytes body{1, 0, 3, 0, 0, 0, 16, static_cast<uint8_t>(challenge.size())};
        body.insert(body.end(), challenge.begin(), challenge.end());
        return body;
    }

    // Encrypts body in the given pieces: the IV header, the ciphertext and the ICV. `inPlace`: the
    // ciphertext is written over the plaintext, as the authentication frame's own buffer is.
    Bytes Protect(const Bytes& key, UCHAR keyIndex, const Bytes& body, std::initializer_list<size_t> pieces,
                  bool inPlace = false)
    {
        UCHAR iv[4];
        // Setup comes first: it chooses the IV, keys RC4 and opens the packet for the calls below.
        // The four bytes it returns go out in clear ahead of the ciphertext.
        EXPECT_EQ(WepKeySetup(A(), key.data(), keyIndex, static_cast<ULONG>(key.size()), iv), STATUS_SUCCESS);
        Bytes out(iv, iv + 4);
        Bytes cipher(body.size());
        // The in-place variant overwrites this copy, so `body` stays plaintext for the caller's
        // comparison.
        Bytes frame = body;
        size_t at = 0;
        for (size_t n : pieces) {
            const UCHAR* in = inPlace ? frame.data() + at : body.data() + at;
            UCHAR* to = inPlace ? frame.data() + at : cipher.data() + at;
            EXPECT_EQ(WepEncryptData(A(), in, to, static_cast<ULONG>(n)), STATUS_SUCCESS);
            at += n;
        }
        // The pieces must cover the body exactly, or the ICV would be taken over a different
        // length than the one returned.
        EXPECT_EQ(at, body.size());
        if (inPlace) {
            cipher = frame;
        }
        out.insert(out.end(), cipher.begin(), cipher.end());
        UCHAR icv[4];
        // The ICV covers all data fed so far and uses the keystream that follows it, so it can
        // only be fetched after the last piece. The result is 4 bytes of IV header, the ciphertext
        // and 4 bytes of ICV.
        EXPECT_EQ(WepFinishIcv(A(), icv), STATUS_SUCCESS);
        out.insert(out.end(), icv, icv + 4);
        return out;
    }

    PMP_ADAPTER A() { return adapter_.get(); }
    std::unique_ptr<MP_ADAPTER> adapter_;
};

// Takes a protected body apart without the driver's code: OpenSSL decrypts it and the bitwise CRC
// confirms the ICV. Both 5-byte and 13-byte keys are used, with all four key indices.
TEST_F(WepPacket, IvHeaderIcvAndCiphertext)
{
    std::mt19937 rng(1803);
    const Bytes challenge = Random(rng, 128);
    const Bytes body = AuthBody(challenge);
    struct {
        Bytes key;
        UCHAR index;
        // The key index sits in the top two bits of the fourth IV byte: index 3 gives 3 << 6 =
        // 0xC0.
        UCHAR keyIdByte;
    } rows[] = {{Hex("0102030405"), 0, 0x00}, {Hex("0102030405"), 3, 0xC0}, {Hex("000102030405060708090a0b0c"), 1, 0x40},
                {Hex("ffeeddccbbaa99887766554433"), 2, 0x80}};
    for (const auto& row : rows) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "into another buffer");
            // The pieces 8 + 100 + 28 cover the 136-byte body, so the packet is 144 bytes long.
            const Bytes packet = Protect(row.key, row.index, body, {8, 100, 28}, inPlace);
            ASSERT_EQ(packet.size(), 4 + body.size() + 4);
            EXPECT_EQ(packet[3], row.keyIdByte);
            // Decrypt independently: RC4 over IV || key.
            const Bytes rc4Key = Cat({Bytes(packet.begin(), packet.begin() + 3), row.key});
            // Decryption runs through to the end of the packet because the ICV is encrypted as a
            // continuation of the same keystream.
            const Bytes plain = OpenSslRc4(rc4Key, Bytes(packet.begin() + 4, packet.end()));
            // The input holds 140 bytes, so an empty result can only mean that RC4 could not be
            // fetched.
            if (plain.empty()) {
                GTEST_SKIP() << "OpenSSL's legacy provider (RC4) is not available";
            }
            EXPECT_EQ(Bytes(plain.begin(), plain.end() - 4), body);
            // The ICV: the IEEE 802.3 CRC-32 of the plaintext, least significant byte first.
            const uint32_t crc = BitwiseCrc32(body);
            EXPECT_EQ(Bytes(plain.end() - 4, plain.end()),
                      (Bytes{static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 24)}));
        }
    }
}

// Reusing an IV with the same key repeats the RC4 keystream, so successive packets must differ in
// it.
TEST_F(WepPacket, EachSetupDrawsAFreshIv)
{
    const Bytes key = Hex("0102030405");
    std::set<Bytes> ivs;
    Bytes last;
    for (int i = 0; i < 40; ++i) {
        const Bytes packet = Protect(key, 0, Bytes(10, 0x55), {10});
        const Bytes iv(packet.begin(), packet.begin() + 3);
        // In the first round `last` is still empty and cannot equal a 3-byte IV, so the comparison
        // needs no special case.
        EXPECT_NE(iv, last) << i;
        ivs.insert(iv);
        last = iv;
    }
    // Neighbouring IVs must differ, but the set as a whole may hold a few repeats: at least 35
    // distinct values out of 40 are enough.
    EXPECT_GE(ivs.size(), 35u);
}

// Output buffers are filled with 0xEE beforehand, so a refused call that still wrote something
// would show.
TEST_F(WepPacket, RefusesBadKeysAndOutOfOrderCalls)
{
    UCHAR iv[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const Bytes key(16, 0x11);
    // Lengths around the two that the other tests use, 5 and 13 bytes. The key buffer holds 16
    // bytes, so even the longest length stays inside it.
    for (ULONG len : {0u, 1u, 4u, 6u, 12u, 14u, 16u}) {
        EXPECT_EQ(WepKeySetup(A(), key.data(), 0, len, iv), STATUS_INVALID_PARAMETER) << len;
    }
    // Only two bits carry the key index, so 4 is the first value that does not fit.
    EXPECT_EQ(WepKeySetup(A(), key.data(), 4, 5, iv), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WepKeySetup(A(), nullptr, 0, 5, iv), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WepKeySetup(nullptr, key.data(), 0, 5, iv), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Bytes(iv, iv + 4), Bytes(4, 0xEE));
    // Nothing set up: data and ICV are refused, and nothing is written.
    Bytes data(8, 0x33), out(8, 0xEE);
    UCHAR icv[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(WepEncryptData(A(), data.data(), out.data(), 8), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(WepFinishIcv(A(), icv), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(out, Bytes(8, 0xEE));
    EXPECT_EQ(Bytes(icv, icv + 4), Bytes(4, 0xEE));
    // A finished packet closes: a second ICV needs a new setup.
    ASSERT_EQ(WepKeySetup(A(), key.data(), 0, 5, iv), STATUS_SUCCESS);
    // A packet without any data can still be finished; the ICV is then that of an empty body.
    EXPECT_EQ(WepFinishIcv(A(), icv), STATUS_SUCCESS);
    EXPECT_EQ(WepFinishIcv(A(), icv), STATUS_INVALID_DEVICE_STATE);
    // The closed packet is reported even though the pointers are null and the length is 0.
    EXPECT_EQ(WepEncryptData(A(), nullptr, nullptr, 0), STATUS_INVALID_DEVICE_STATE);
}

TEST_F(WepPacket, TsharkDecryptsTheThirdAuthenticationFrame)
{
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    std::mt19937 rng(1986);
    const Bytes challenge = Random(rng, 128);
    // Authentication (subtype 11) with the Protected Frame bit, station 02:11:22:33:44:55 to the AP
    // 02:aa:bb:cc:dd:ee.
    const Bytes header = Hex("b0 40 3a 01 02aabbccddee 021122334455 02aabbccddee 1000");
    std::vector<Bytes> frames;
    // The two indices give a key ID byte of 0x00 and of 0xC0. tshark is given one key and has to
    // decrypt both frames with it.
    for (UCHAR index : {0, 3}) {
        // The split after 6 bytes separates the fixed fields from the challenge element: 6 + 130 =
        // 136.
        frames.push_back(Cat({header, Protect(Hex("0102030405"), index, AuthBody(challenge), {6, 130})}));
    }
    const std::string out =
        Tshark("wep_auth3", frames, "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"01:02:03:04:05\"' -V");
    size_t correct = 0;
    // The search pattern includes the opening parenthesis, so "(incorrect)" is not counted. One
    // ICV verdict per frame makes two.
    for (size_t at = out.find("(correct)"); at != std::string::npos; at = out.find("(correct)", at + 1)) {
        ++correct;
    }
    EXPECT_EQ(correct, 2u) << out;
    EXPECT_EQ(out.find("incorrect"), std::string::npos) << out;
    EXPECT_NE(out.find("Authentication SEQ: 0x0003"), std::string::npos) << out;
    EXPECT_NE(out.find("Key Index: 3"), std::string::npos) << out;
    // Only the first eight bytes of the challenge are compared, so the check does not depend on
    // how much of a long field tshark prints.
    EXPECT_NE(out.find("Challenge Text: " + ToHex(Bytes(challenge.begin(), challenge.begin() + 8))),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace security
