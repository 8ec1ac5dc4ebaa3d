// The driver's software AES, GCM/GMAC and BIP-GMAC-256 check against the published vectors (FIPS-197,
// the NIST CAVP files shipped by Debian, read in place), against OpenSSL on a random corpus, and on
// malformed input.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>

#include "Common/mlme/mlmeaes.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/wdi/wdiproperty.h"
#include "kshim/host/wifi.h"
#include "shell/shell_fixture.h"
#include "vectors.h"

namespace security {
namespace {

// Encrypts a single 16-byte block with the driver's AES. The output starts as 0xEE, so a refused
// call shows up as that pattern in the caller's comparison. EXPECT is used because a function that
// returns a value cannot hold gtest's ASSERT.
Bytes Encrypt(const Bytes& key, const Bytes& block)
{
    Bytes out(16, 0xEE);
    // In: the room in the output buffer. Out: the bytes written, checked below.
    ULONG outLen = 16;
    EXPECT_EQ(AES_Encrypt(block.data(), static_cast<ULONG>(block.size()), key.data(), static_cast<ULONG>(key.size()),
                          out.data(), &outLen),
              STATUS_SUCCESS);
    EXPECT_EQ(outLen, 16u);
    return out;
}

// OpenSSL's GCM tag of AAD and plaintext (ciphertext returned through ct).
Bytes OpenSslGcm(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt, Bytes* ct)
{
    // Any key length other than 16 or 24 falls through to AES-256, so the caller must pass a key
    // of 16, 24 or 32 bytes.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_gcm() : key.size() == 24 ? EVP_aes_192_gcm()
                                                                                         : EVP_aes_256_gcm();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The context is set up in two steps: the cipher first, then key and IV. The IV length can
    // only be set once the cipher is known, and it must be set before the IV is read.
    EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data());
    int n = 0;
    if (!aad.empty()) {
        // A null output pointer tells OpenSSL that the input is AAD. All AAD must go in before the
        // first plaintext byte.
        EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    }
    ct->assign(pt.size(), 0);
    if (!pt.empty()) {
        EVP_EncryptUpdate(ctx, ct->data(), &n, pt.data(), static_cast<int>(pt.size()));
    }
    // GCM has no bytes left to write here, but this call completes the tag, which can only be
    // fetched afterwards.
    EVP_EncryptFinal_ex(ctx, nullptr, &n);
    Bytes tag(16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    return tag;
}

// Full GCM encryption composed of the driver's own pieces (H, GHASH, GCTR), for the vectors with a
// plaintext: the driver itself only checks tags over an empty ciphertext.
Bytes DriverGcm(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& pt, Bytes* ct)
{
    // H, the hash key of GHASH, is the encryption of the zero block.
    Bytes zero(16, 0), h(16);
    ULONG n = 16;
    EXPECT_EQ(AES_Encrypt(zero.data(), 16, key.data(), static_cast<ULONG>(key.size()), h.data(), &n), STATUS_SUCCESS);
    // J0 is the 12-byte IV followed by a 32-bit big-endian counter of 1. This form holds for
    // 96-bit IVs only, and the copy reads exactly 12 bytes, so a shorter IV must not be passed.
    Bytes j0(16, 0);
    std::memcpy(j0.data(), iv.data(), 12);
    j0[15] = 1;
    // The data is encrypted from counter 2 onward. Counter 1 is kept for masking the tag, and
    // using it for data too would give a wrong ciphertext.
    Bytes icb = j0;
    icb[15] = 2;
    ct->assign(pt.size(), 0);
    EXPECT_EQ(aes_gcm_ctr_crypt(key.data(), static_cast<ULONG>(key.size()), icb.data(), pt.data(),
                                static_cast<ULONG>(pt.size()), ct->data()),
              STATUS_SUCCESS);
    // The running hash starts at zero and is carried through three updates in a fixed order: AAD,
    // ciphertext, lengths. Each call starts on a new block, so the tag is right for an AAD of,
    // say, 20 bytes only because the update fills up its last partial block with zeros.
    Bytes s(16, 0);
    gcm_ghash_update(h.data(), aad.data(), static_cast<ULONG>(aad.size()), s.data());
    gcm_ghash_update(h.data(), ct->data(), static_cast<ULONG>(ct->size()), s.data());
    Bytes lengths(16, 0);
    // The lengths are counted in bits and stored as two big-endian 64-bit numbers. With 20 bytes
    // of AAD abits is 160, so lengths[7] is 0xA0 and lengths[0] to lengths[6] stay 0.
    const uint64_t abits = aad.size() * 8, cbits = pt.size() * 8;
    for (int i = 0; i < 8; ++i) {
        lengths[7 - i] = static_cast<uint8_t>(abits >> (8 * i));
        lengths[15 - i] = static_cast<uint8_t>(cbits >> (8 * i));
    }
    gcm_ghash_update(h.data(), lengths.data(), 16, s.data());
    Bytes tag(16);
    // Running the counter mode over the hash with J0 XORs it with the encryption of J0, which
    // gives the tag.
    EXPECT_EQ(aes_gcm_ctr_crypt(key.data(), static_cast<ULONG>(key.size()), j0.data(), s.data(), 16, tag.data()),
              STATUS_SUCCESS);
    return tag;
}

// ---- AES --------------------------------------------------------------------------------------------------

TEST(SoftwareAes, Fips197AppendixCExamples)
{
    const Bytes plain = Hex("00112233445566778899aabbccddeeff");
    struct {
        const char* key;
        const char* cipher;
    } rows[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ToHex(Encrypt(Hex(row.key), plain)), row.cipher) << row.key;
    }
}

TEST(SoftwareAes, NistEcbFilesEncrypt)
{
    // Counts the blocks really compared, so that files which parse to no usable records cannot let
    // the test pass.
    size_t encrypted = 0;
    for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"}) {
        for (int bits : {128, 192, 256}) {
            const std::string path = std::string("ciphers/AES/ECB/ECB") + kind + std::to_string(bits) + ".rsp";
            std::vector<VectorRecord> records;
            READ_VECTORS_OR_SKIP(path, &records);
            for (auto& r : records) {
                const Bytes key = Hex(r["KEY"]), pt = Hex(r["PLAINTEXT"]), ct = Hex(r["CIPHERTEXT"]);
                ASSERT_EQ(pt.size(), ct.size());
                // Records can hold several blocks. ECB treats each block on its own, so the
                // single-block call can check them one at a time.
                for (size_t at = 0; at < pt.size(); at += 16) {  // ECB: block by block
                    const Bytes p(pt.begin() + at, pt.begin() + at + 16), c(ct.begin() + at, ct.begin() + at + 16);
                    // Records of other sections are passed over, since the call under test only
                    // encrypts.
                    if (r["SECTION"] == "ENCRYPT") {
                        ASSERT_EQ(Encrypt(key, p), c) << path << " COUNT " << r["COUNT"];
                        ++encrypted;
                    }
                }
            }
        }
    }
    EXPECT_GT(encrypted, 1000u);
}

TEST(SoftwareAes, AgreesWithOpenSslOnARandomCorpus)
{
    // The seed is fixed, so the generator gives the same sequence on each run and the index
    // printed on a failure can be reproduced.
    std::mt19937 rng(7124);
    for (int i = 0; i < 600; ++i) {
        // Cycles through the three key sizes: i = 0, 1, 2 give 16, 24 and 32 bytes.
        const size_t keyLen = 16 + 8 * (i % 3);
        const Bytes key = Random(rng, keyLen), block = Random(rng, 16);
        const EVP_CIPHER* ecb = keyLen == 16 ? EVP_aes_128_ecb() : keyLen == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, ecb, nullptr, key.data(), nullptr);
        // With padding off, one full block in gives exactly one block out of the update, so no
        // final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        Bytes expected(16);
        int n = 0;
        EVP_EncryptUpdate(ctx, expected.data(), &n, block.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_EQ(Encrypt(key, block), expected) << i;
    }
}

TEST(SoftwareAes, WrongLengthsWriteNothing)
{
    // The buffers are as long as the largest lengths in the rows, 40 for the key and 17 for the
    // input, so no row claims more bytes than are there.
    const Bytes key(40, 0x11), block(17, 0x22);
    struct {
        // Each row breaks one rule and keeps the other two: the first four have a wrong key
        // length, the next three a wrong input length, the last two too little output room.
        ULONG inLen, keyLen, outRoom;
    } rows[] = {{16, 40, 16}, {16, 0, 16}, {16, 15, 16}, {16, 33, 16}, {15, 16, 16}, {17, 16, 16}, {0, 16, 16},
                {16, 16, 15}, {16, 16, 0}};
    for (const auto& row : rows) {
        Bytes out(16, 0xEE);
        ULONG room = row.outRoom;
        EXPECT_EQ(AES_Encrypt(block.data(), row.inLen, key.data(), row.keyLen, out.data(), &room),
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(out, Bytes(16, 0xEE));
        // A refusal leaves the caller's length as it was, and does not report a needed size
        // through it.
        EXPECT_EQ(room, row.outRoom);
    }
    ULONG room = 16;
    EXPECT_EQ(AES_Encrypt(nullptr, 16, key.data(), 16, nullptr, &room), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(AES_Encrypt(block.data(), 16, key.data(), 16, Bytes(16).data(), nullptr), STATUS_INVALID_PARAMETER);
    UCHAR roundKeys[AES_ROUND_KEYS_SIZE];
    std::memset(roundKeys, 0x5A, sizeof(roundKeys));
    // The return value is the number of rounds, 10, 12 or 14 by key size, and 0 stands for a
    // refused key length. The fill set above shows that the refused call left the first byte of
    // the schedule alone.
    EXPECT_EQ(AES_ExpandKey(key.data(), 40, roundKeys), 0u);
    EXPECT_EQ(roundKeys[0], 0x5A);
    EXPECT_EQ(AES_ExpandKey(key.data(), 16, roundKeys), 10u);
    EXPECT_EQ(AES_ExpandKey(key.data(), 24, roundKeys), 12u);
    EXPECT_EQ(AES_ExpandKey(key.data(), 32, roundKeys), 14u);
}

// ---- GCM / GMAC ----------------------------------------------------------------------------------------

TEST(SoftwareGcm, OriginalSubmissionTestCases13And14)
{
    const Bytes key(32, 0), iv(12, 0);
    // Test case 13: empty plaintext, the tag is a GMAC over nothing.
    EXPECT_EQ(aes_gcm_ad_impl(nullptr, 0, key.data(), 32, iv.data(), 12, Hex("530f8afbc74536b9a963b4f1c4cb738b").data()),
              0);
    // Test case 14: one zero block.
    Bytes ct;
    EXPECT_EQ(ToHex(DriverGcm(key, iv, {}, Bytes(16, 0), &ct)), "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(ToHex(ct), "cea7403d4d606b6e074ec5d3baf39d18");
}

TEST(SoftwareGcm, NistCavpEncryptFiles)
{
    // Records with an empty plaintext go to the driver's own tag check, the others to the GCM
    // composed in DriverGcm. Each path has its own count, so neither can drop out unnoticed.
    size_t gmac = 0, full = 0;
    for (int bits : {128, 192, 256}) {
        const std::string path = "ciphers/AES/GCM/gcmEncryptExtIV" + std::to_string(bits) + ".rsp";
        std::vector<VectorRecord> records;
        READ_VECTORS_OR_SKIP(path, &records, [](const auto& s) {
            // The count comes first because at() throws on a missing key.
            return s.count("Taglen") != 0 && s.at("IVlen") == "96" && s.at("Taglen") == "128";
        });
        for (auto& r : records) {
            if (r["IVlen"] != "96" || r["Taglen"] != "128") {
                continue;  // the driver's GCM takes 96-bit IVs and full tags
            }
            const Bytes key = Hex(r["Key"]), iv = Hex(r["IV"]), aad = Hex(r["AAD"]), pt = Hex(r["PT"]);
            const Bytes tag = Hex(r["Tag"]);
            if (pt.empty()) {
                ASSERT_EQ(aes_gcm_ad_impl(aad.data(), static_cast<ULONG>(aad.size()), key.data(),
                                          static_cast<ULONG>(key.size()), iv.data(), 12, tag.data()),
                          0)
                    << path << " Count " << r["Count"];
                Bytes wrong = tag;
                // Flips one bit of the right tag to show that the check can also fail. The byte
                // depends on the number of digits in the record's count: "7" changes byte 1, "12"
                // changes byte 2.
                wrong[r["Count"].size() % 16] ^= 0x01;
                ASSERT_EQ(aes_gcm_ad_impl(aad.data(), static_cast<ULONG>(aad.size()), key.data(),
                                          static_cast<ULONG>(key.size()), iv.data(), 12, wrong.data()),
                          -1);
                ++gmac;
            } else {
                Bytes ct;
                ASSERT_EQ(DriverGcm(key, iv, aad, pt, &ct), tag) << path << " Count " << r["Count"];
                ASSERT_EQ(ct, Hex(r["CT"])) << path << " Count " << r["Count"];
                ++full;
            }
        }
    }
    EXPECT_GT(gmac, 200u);
    EXPECT_GT(full, 800u);
}

TEST(SoftwareGcm, NistCavpDecryptFilesWithEmptyCiphertext)
{
    size_t pass = 0, fail = 0;
    for (int bits : {128, 192, 256}) {
        const std::string path = "ciphers/AES/GCM/gcmDecrypt" + std::to_string(bits) + ".rsp";
        std::vector<VectorRecord> records;
        READ_VECTORS_OR_SKIP(path, &records, [](const auto& s) {
            // IVs of 1024 bits (128 bytes) are let in on purpose: the driver must refuse them,
            // even where the file lists the tag as valid.
            return s.count("Taglen") != 0 && s.at("PTlen") == "0" && s.at("Taglen") == "128" &&
                   (s.at("IVlen") == "96" || s.at("IVlen") == "1024");
        });
        for (auto& r : records) {
            if (r["PTlen"] != "0" || r["Taglen"] != "128") {
                continue;
            }
            const Bytes key = Hex(r["Key"]), iv = Hex(r["IV"]), aad = Hex(r["AAD"]), tag = Hex(r["Tag"]);
            const int result = aes_gcm_ad_impl(aad.data(), static_cast<ULONG>(aad.size()), key.data(),
                                               static_cast<ULONG>(key.size()), iv.data(),
                                               static_cast<ULONG>(iv.size()), tag.data());
            if (r.count("FAIL") != 0 || iv.size() != 12) {
                // A failed authentication, or an IV length the driver refuses: both are -1.
                ASSERT_EQ(result, -1) << path << " Count " << r["Count"];
                ++fail;
            } else {
                ASSERT_EQ(result, 0) << path << " Count " << r["Count"];
                ++pass;
            }
        }
    }
    // Both outcomes need a minimum, as a check that gave the same answer for every record would
    // otherwise go unseen if one kind of record were absent.
    EXPECT_GT(pass, 100u);
    EXPECT_GT(fail, 100u);
}

TEST(SoftwareGcm, AgreesWithOpenSslOnARandomCorpus)
{
    std::mt19937 rng(1688);
    for (int i = 0; i < 300; ++i) {
        const size_t keyLen = 16 + 8 * (i % 3);
        const Bytes key = Random(rng, keyLen), iv = Random(rng, 12), aad = Random(rng, rng() % 97);
        // Every fifth round has no plaintext, so at least 60 of the 300 rounds also reach the
        // driver's own tag check below. The other lengths run from 0 to 69 and so include partial
        // last blocks.
        const Bytes pt = Random(rng, i % 5 == 0 ? 0 : rng() % 70);
        Bytes ctOssl, ctDriver;
        const Bytes tag = OpenSslGcm(key, iv, aad, pt, &ctOssl);
        ASSERT_EQ(DriverGcm(key, iv, aad, pt, &ctDriver), tag) << i;
        ASSERT_EQ(ctDriver, ctOssl) << i;
        if (pt.empty()) {
            ASSERT_EQ(aes_gcm_ad_impl(aad.data(), static_cast<ULONG>(aad.size()), key.data(),
                                      static_cast<ULONG>(keyLen), iv.data(), 12, tag.data()),
                      0)
                << i;
        }
    }
}

TEST(SoftwareGcm, PiecesOnEdgeInputs)
{
    // GF(2^128): x * 1 = x, where 1 is the block with only the leftmost bit set.
    Bytes one(16, 0), x = Hex("66e94bd4ef8a2c3b884cfa59ca342b2e"), z(16);
    // GCM counts bits from the left, so the leftmost bit is the coefficient of x^0 and 0x80 in the
    // first byte is the number 1.
    one[0] = 0x80;
    gcm_gf128_mult(x.data(), one.data(), z.data());
    EXPECT_EQ(z, x);
    // The same product with the operands swapped, as the two arguments may be handled differently
    // inside the multiplication.
    gcm_gf128_mult(one.data(), x.data(), z.data());
    EXPECT_EQ(z, x);
    // The low bit of byte 0 must carry into the top bit of byte 1 (0x80), and the low bit of byte
    // 15 must fall off the end.
    Bytes shifted = Hex("01000000000000000000000000000001");
    gcm_block_shift_right(shifted.data());
    EXPECT_EQ(ToHex(shifted), "00800000000000000000000000000000");
    // GCTR: a length of 0 writes nothing; the counter wraps in its last 32 bits only.
    const Bytes key(16, 0x42);
    Bytes out(4, 0xEE);
    Bytes icb = Hex("000000000000000000000000ffffffff");
    EXPECT_EQ(aes_gcm_ctr_crypt(key.data(), 16, icb.data(), out.data(), 0, out.data()), STATUS_SUCCESS);
    EXPECT_EQ(out, Bytes(4, 0xEE));
    Bytes two(32, 0), stream(32);
    EXPECT_EQ(aes_gcm_ctr_crypt(key.data(), 16, icb.data(), two.data(), 32, stream.data()), STATUS_SUCCESS);
    // Zero input makes the output the bare key stream, so its second half is the encryption of the
    // second counter block. The counter ffffffff goes to 00000000 and the first 12 bytes stay
    // zero; a carry beyond 32 bits would have set byte 11 to 01.
    Bytes wrapped = Hex("00000000000000000000000000000000");
    EXPECT_EQ(Bytes(stream.begin() + 16, stream.end()), Encrypt(key, wrapped));
    // The key buffer holds only 16 bytes, so the length has to be refused before the key is read.
    EXPECT_EQ(aes_gcm_ctr_crypt(key.data(), 40, icb.data(), two.data(), 32, stream.data()), STATUS_INVALID_PARAMETER);
}

TEST(SoftwareGcm, MalformedInputIsRefused)
{
    const Bytes key(32, 1), iv(16, 2), tag(16, 3), aad(8, 4);
    // Lengths on both sides of the accepted 12. The largest is the size of the IV buffer.
    for (ULONG ivLen : {0u, 8u, 11u, 13u, 16u}) {
        EXPECT_EQ(aes_gcm_ad_impl(aad.data(), 8, key.data(), 32, iv.data(), ivLen, tag.data()), -1) << ivLen;
    }
    for (ULONG keyLen : {0u, 15u, 20u, 40u}) {
        EXPECT_EQ(aes_gcm_ad_impl(aad.data(), 8, key.data(), keyLen, iv.data(), 12, tag.data()), -1) << keyLen;
    }
    // Null AAD is refused when its length is not 0. With length 0 it is accepted, as test case 13
    // above relies on.
    EXPECT_EQ(aes_gcm_ad_impl(nullptr, 8, key.data(), 32, iv.data(), 12, tag.data()), -1);
    EXPECT_EQ(aes_gcm_ad_impl(aad.data(), 8, key.data(), 32, iv.data(), 12, nullptr), -1);
}

// ---- BIP-GMAC-256 ----------------------------------------------------------------------------------------

// A broadcast deauthentication with reason 2 and its MIC element: the BIP-GMAC-256 example of the
// IEEE 802.11 test vectors (IGTK, IPN 4, key id 4).
const Bytes kIgtk = Hex("4ea9543e09cf2b1eca66ffc58bdecbcf000102030405060708090a0b0c0d0e0f");
// 24 bytes: frame control, duration, three addresses and sequence control. The second address, at
// offset 10, also goes into the nonce.
const Bytes kDeauthHeader = Hex("c0000000ffffffffffff020000000000020000000000 0900");
const char* const kExampleMic = "23be59dcc7022ee383627ebb1017ddfc";

// Builds the 26-byte MIC element: id 76, length 24 (the bytes after these two), a 2-byte key id,
// the IPN in 6 bytes with the lowest first, and a 16-byte MIC. IPN 4 becomes 04 00 00 00 00 00.
// Signing code passes a zero MIC and fills it in later.
Bytes Mme(uint64_t ipn, const Bytes& mic, uint8_t keyId = 4)
{
    Bytes m{76, 24, keyId, 0};
    for (int i = 0; i < 6; ++i) {
        m.push_back(static_cast<uint8_t>(ipn >> (8 * i)));
    }
    m.insert(m.end(), mic.begin(), mic.end());
    return m;
}

// The MIC an independent GMAC (OpenSSL) gives for a frame whose MIC field is still zero.
Bytes OpenSslBipMic(const Bytes& key, const Bytes& frame)
{
    // The AAD is the frame without duration and sequence control. The mask 0xC7 clears bits 3 to 5
    // of the second frame control byte, which may change when a frame is sent again.
    Bytes aad{frame[0], static_cast<uint8_t>(frame[1] & 0xC7)};
    aad.insert(aad.end(), frame.begin() + 4, frame.begin() + 22);
    // Takes in the body and the whole MIC element, so the MIC field must still be zero here. A
    // 52-byte frame gives 2 + 18 + 28 = 48 bytes of AAD.
    aad.insert(aad.end(), frame.begin() + 24, frame.end());
    // The 12-byte nonce is the transmitter address followed by the IPN.
    Bytes nonce(frame.begin() + 10, frame.begin() + 16);
    // The element ends the frame, so the IPN starts 6 + 16 = 22 bytes before the end: offset 30 in
    // a 52-byte frame. It is stored lowest byte first but goes into the nonce highest byte first,
    // hence the loop downward.
    const uint8_t* ipn = frame.data() + frame.size() - 22;
    for (int i = 5; i >= 0; --i) {
        nonce.push_back(ipn[i]);
    }
    Bytes ct;
    // With no plaintext the GCM tag is a GMAC over the AAD.
    return OpenSslGcm(key, nonce, aad, {}, &ct);
}

// The station port as the software control's set-up creates it; its BIP-GMAC-256 key comes from the
// OS's add-keys property (its installer keeps the port's own copy the receive check reads).
class BipGmacCheck : public shelltest::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // looked for here before its adapter is used.
        if (HasFatalFailure()) {
            return;
        }
        port_ = CreateStationPort();
        ASSERT_NE(port_, nullptr);
        InstallKey(kIgtk, 4);
    }

    // The OS's BIP-GMAC-256 group key of key id 4 with the key's starting IPN as its receive sequence
    // count.
    void InstallKey(const Bytes& key, uint64_t ipn)
    {
        // A local copy gives the request a writable pointer, valid until this function returns.
        Bytes bytes = key;
        WDI_SET_CIPHER_KEY_INFO info{};
        info.Presence = WDI_CIPHER_KEY_PRESENT_KEY_ID | WDI_CIPHER_KEY_PRESENT_RSC | WDI_CIPHER_KEY_PRESENT_BIP_GMAC_256;
        info.CipherKeyId = 4;
        info.CipherKeyTypeInfo = {0x0C, 0, 0, 2};
        // The sequence count has the lowest byte first, as in the MIC element: an IPN of 10 gives
        // 0A followed by five zeros.
        for (int i = 0; i < 6; ++i) {
            info.ReceiveSequenceCount[i] = static_cast<UCHAR>(ipn >> (8 * i));
        }
        info.BipGmac256Key = {static_cast<ULONG>(bytes.size()), bytes.data(), 0};
        WDI_SET_ADD_CIPHER_KEYS_PARAMETERS request{1, &info, 0};
        kshim::host::WdiRequest r =
            kshim::host::NewWdiRequest(29, kshim::host::WdiMessage(static_cast<uint16_t>(port_->PortNumber), 1), 0);
        WIFIREQUEST handle = kshim::host::WdiRequestHandle(r);
        // The port has no station entry here: the key installer refuses the firmware's part (the
        // property reports it) and the port's own copy, which the receive check reads, stays.
        EXPECT_EQ(WdiPropertySetAddCipherKeys(adapter_.get(), handle, &request), NDIS_STATUS_INVALID_DATA);
        WifiRequestComplete(handle, STATUS_SUCCESS, 0);
        ASSERT_EQ(port_->BipGmac.Present, 1);
        // The length is stored as given, even a wrong one: a 16-byte key gets this far and is
        // refused only when a frame is checked. Installing again replaces both the key and the
        // IPN, which the tests use to reset the replay state.
        ASSERT_EQ(port_->BipGmac.Key.KeyLength, key.size());
    }

    // Runs the receive check on a private copy of the frame, as the descriptor wants a writable
    // pointer. A frame that passes moves the port's stored IPN, so the order of calls within a
    // test matters.
    BOOLEAN Check(Bytes frame)
    {
        RX_DMAQ_DESC record{};
        record.Frame = frame.data();
        record.FrameLength = static_cast<ULONG>(frame.size());
        return rsnCheckBipGmac(port_, &record);
    }

    // The example frame with the given IPN, signed by OpenSSL.
    static Bytes Signed(uint64_t ipn, const Bytes& header = kDeauthHeader, const Bytes& body = Hex("0200"))
    {
        // The MIC is computed over the frame with a zero MIC field and then written over the last
        // 16 bytes. It is always made with kIgtk, so such a frame can pass only on a port that
        // holds that key.
        Bytes frame = Cat({header, body, Mme(ipn, Bytes(16, 0))});
        const Bytes mic = OpenSslBipMic(kIgtk, frame);
        std::copy(mic.begin(), mic.end(), frame.end() - 16);
        return frame;
    }

    // Check and InstallKey act on whatever port this points to; one test swaps it for a while.
    MP_PORT* port_ = nullptr;
};

// Also ties OpenSslBipMic to the published MIC, since the other tests use that helper as their
// reference.
TEST_F(BipGmacCheck, TheIeeeExampleFramePasses)
{
    const Bytes frame = Cat({kDeauthHeader, Hex("0200"), Mme(4, Hex(kExampleMic))});
    // 24 bytes of header, 2 of reason code and 26 of MIC element.
    ASSERT_EQ(frame.size(), 52u);
    EXPECT_EQ(ToHex(OpenSslBipMic(kIgtk, Cat({kDeauthHeader, Hex("0200"), Mme(4, Bytes(16, 0))}))), kExampleMic);
    EXPECT_TRUE(Check(frame));
}

TEST_F(BipGmacCheck, EveryCoveredBitMattersAndTheUncoveredOnesDoNot)
{
    const Bytes good = Signed(4);
    for (size_t byte = 0; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // Needed on each round: a frame that passes uses up IPN 4, and the next one with the
            // same IPN would then fail as a replay whatever bit was changed. Of the 416 changed
            // frames 35 must pass: four whole bytes and three single bits.
            InstallKey(kIgtk, 4);
            Bytes frame = good;
            frame[byte] ^= static_cast<uint8_t>(1u << bit);
            // Duration (2-3) and sequence control (22-23) are outside the AAD; so are Retry, Power
            // Management and More Data of the frame control (byte 1, bits 3-5).
            const bool uncovered = byte == 2 || byte == 3 || byte == 22 || byte == 23 || (byte == 1 && bit >= 3 && bit <= 5);
            EXPECT_EQ(Check(frame), uncovered ? TRUE : FALSE) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST_F(BipGmacCheck, ReplayWindow)
{
    // Replaces the key from the set-up, whose IPN was 4.
    InstallKey(kIgtk, 10);
    EXPECT_FALSE(Check(Signed(9)));    // below the IPN given with the key
    EXPECT_TRUE(Check(Signed(10)));    // equal to it: the first frame passes
    EXPECT_FALSE(Check(Signed(10)));   // the same frame again is a replay
    EXPECT_FALSE(Check(Signed(5)));
    EXPECT_TRUE(Check(Signed(0x0000FFFFFFFFFF00ull)));  // a jump forward, 48 bits wide
    // 11 is above the first accepted IPN but below the one just accepted, and only the latest
    // counts.
    EXPECT_FALSE(Check(Signed(11)));
    // A frame that fails its MIC moves nothing.
    Bytes forged = Signed(0x0000FFFFFFFFFFFFull);
    forged.back() ^= 1;
    EXPECT_FALSE(Check(forged));
    // Had the forged frame moved the stored IPN, this genuine frame with the same IPN would be
    // refused as a replay.
    EXPECT_TRUE(Check(Signed(0x0000FFFFFFFFFFFFull)));
}

TEST_F(BipGmacCheck, AFrameWithMoreBodyCarriesItsMicElementLast)
{
    // A disassociation with a vendor element between the reason code and the MIC element.
    Bytes header = kDeauthHeader;
    // The frame control is covered by the MIC, so the type is changed before signing.
    header[0] = 0xA0;
    // The body is 9 bytes, which puts the MIC element at offset 33 and not 26: the check has to
    // find it from the end of the frame.
    EXPECT_TRUE(Check(Signed(4, header, Hex("0800dd050050f20401"))));
}

TEST_F(BipGmacCheck, MalformedFramesAndMissingKeysAreRefused)
{
    const Bytes good = Signed(4);
    EXPECT_FALSE(Check(Bytes(good.begin(), good.begin() + 51)));  // one byte short
    EXPECT_FALSE(Check(Bytes(good.begin(), good.begin() + 24)));
    EXPECT_FALSE(Check(Bytes{}));
    Bytes wrongId = good;
    // Offset 26 is the element id, right after the 24-byte header and the 2-byte reason code;
    // offset 27, changed below, is the element's length.
    wrongId[26] = 75;
    EXPECT_FALSE(Check(wrongId));
    Bytes wrongLen = good;
    wrongLen[27] = 16;
    EXPECT_FALSE(Check(wrongLen));
    // 24 + 600 + 26 = 650 bytes with a correct MIC and a fresh IPN, so only the size can be the
    // reason for the refusal.
    Bytes tooLong = Signed(4, kDeauthHeader, Bytes(600, 0xDD));
    EXPECT_FALSE(Check(tooLong));
    // No key (another station port the OS created, that was given none), or a key of the wrong length.
    MP_PORT* const keyed = port_;
    // Check reads port_, so the member itself is swapped, and the keyed port is put back before
    // the next key is installed.
    port_ = CreatePort(1, 2);
    ASSERT_NE(port_, nullptr);
    ASSERT_EQ(port_->BipGmac.Present, 0);
    EXPECT_FALSE(Check(good));
    port_ = keyed;
    InstallKey(Bytes(kIgtk.begin(), kIgtk.begin() + 16), 4);
    EXPECT_FALSE(Check(good));
    EXPECT_FALSE(rsnCheckBipGmac(nullptr, nullptr));
    RX_DMAQ_DESC empty{};
    EXPECT_FALSE(rsnCheckBipGmac(port_, &empty));
}

TEST_F(BipGmacCheck, AgreesWithOpenSslOnRandomFrames)
{
    std::mt19937 rng(1735);
    for (int i = 0; i < 100; ++i) {
        const Bytes key = Random(rng, 32);
        // The first draw fills bits 16 to 47 and the second bits 0 to 31, so the IPN spans all 48
        // bits. The key is installed with the same IPN as the frame, which passes as the first
        // frame.
        const uint64_t ipn = (static_cast<uint64_t>(rng()) << 16 | rng()) & 0xFFFFFFFFFFFFull;
        InstallKey(key, ipn);
        // Frames are 52 to 91 bytes long. The header and the low byte of the key id are random as
        // well, and the check must pass whatever they hold.
        Bytes frame = Cat({Random(rng, 24), Random(rng, 2 + rng() % 40), Mme(ipn, Bytes(16, 0), static_cast<uint8_t>(rng()))});
        // Signed cannot be used here because it signs with kIgtk and not with this round's key.
        const Bytes mic = OpenSslBipMic(key, frame);
        std::copy(mic.begin(), mic.end(), frame.end() - 16);
        ASSERT_TRUE(Check(frame)) << i;
    }
}

}  // namespace
}  // namespace security
