// The OS supplicant's cryptography: the IEEE 802.11 passphrase and PRF test vectors, RFC 3394 and
// the NIST key-wrap files, EAPOL-Key frames and MICs, a whole 4-way handshake between supplicant and
// authenticator that tshark decrypts, and SAE on group 19 (the simplified SWU map against the
// published hash-to-curve values, both password-element derivations end to end, the checks of a
// peer's commit, commit and confirm frames that tshark decodes, anti-clogging tokens).
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <random>
#include <string>

#include "kshim/host/wpa_crypto.h"
#include "tshark.h"
#include "vectors.h"

namespace security {
namespace {

using namespace kshim::host::wpa;

// The text must decode to exactly six bytes: the copy takes its length from the decoded string,
// not from the array. Fewer bytes would leave zeros at the end.
MacAddress MacOf(const std::string& hex)
{
    const Bytes b = Hex(hex);
    MacAddress m{};
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

// ---- passphrase, PRF, PTK ------------------------------------------------------------------------------

TEST(WpaKeys, PassphraseToPmkIeeeVectors)
{
    // The SSID is the salt of the derivation, so a passphrase gives a different PMK on each
    // network name.
    struct {
        const char* passphrase;
        const char* ssid;
        const char* pmk;
    } rows[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
    };
    for (const auto& row : rows) {
        const auto pmk = PassphraseToPmk(row.passphrase, Str(row.ssid));
        ASSERT_TRUE(pmk) << row.passphrase;
        EXPECT_EQ(ToHex(*pmk), row.pmk);
    }
}

// Checks both edges of each limit: 8 to 63 characters for a passphrase, 1 to 32 bytes for an SSID.
// Length 64 switches to another meaning, the key itself written in hex.
TEST(WpaKeys, PassphraseAndSsidBounds)
{
    const Bytes ssid = Str("net");
    EXPECT_FALSE(PassphraseToPmk("1234567", ssid));
    EXPECT_TRUE(PassphraseToPmk("12345678", ssid));
    EXPECT_TRUE(PassphraseToPmk(std::string(63, 'x'), ssid));
    // 64 characters are read as hex digits, and 'x' is not one.
    EXPECT_FALSE(PassphraseToPmk(std::string(64, 'x'), ssid));
    // All of these are hex digits, but 65 of them fit neither form.
    EXPECT_FALSE(PassphraseToPmk(std::string(65, 'a'), ssid));
    // 64 hex digits are the PSK itself, either case.
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    const auto psk = PassphraseToPmk(hex, ssid);
    ASSERT_TRUE(psk);
    EXPECT_EQ(ToHex(*psk), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // Characters must be printable ASCII, 0x20 to 0x7e. 0x01 lies below that range, and 0x7f is
    // the first value above it.
    EXPECT_FALSE(PassphraseToPmk("pass\x01word", ssid));
    EXPECT_FALSE(PassphraseToPmk("pass\x7fword", ssid));
    EXPECT_FALSE(PassphraseToPmk("password", Bytes{}));
    EXPECT_TRUE(PassphraseToPmk("password", Bytes(32, 'a')));
    EXPECT_FALSE(PassphraseToPmk("password", Bytes(33, 'a')));
}

TEST(WpaKeys, PrfSha1IeeeTestCases)
{
    // The last argument counts bits: 512 gives 64 bytes, which is more than one SHA-1 output of 20
    // bytes, so several rounds of the PRF's counter are covered.
    EXPECT_EQ(ToHex(PrfSha1(Bytes(20, 0x0b), "prefix", Str("Hi There"), 512)),
              "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
              "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a");
    EXPECT_EQ(ToHex(PrfSha1(Str("Jefe"), "prefix-2", Str("what do ya want for nothing?"), 512)),
              "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c"
              "06f51fb9c5313d1e9f90d897d134b72e090fc23150bc8414382043418678e700");
    // An 80-byte key is longer than SHA-1's 64-byte block, so HMAC hashes it first; this row
    // covers that path.
    EXPECT_EQ(ToHex(PrfSha1(Bytes(80, 0xaa), "prefix-3", Str("Test Using Larger Than Block-Size Key - Hash Key First"),
                            512)),
              "0ab6c33ccf70d0d736f4b04c8a7373255511abc5073713163bd0b8c9eeb7e195"
              "6fa066820a73ddee3f6d3bd407e0682a8b21b58b67358e7a423c3a7b02f154f3");
    // Shorter outputs are prefixes.
    EXPECT_EQ(ToHex(PrfSha1(Bytes(20, 0x0b), "prefix", Str("Hi There"), 128)), "bcd4c650b30b9684951829e0d75f9d54");
}

TEST(WpaKeys, HmacAgreesWithRfc4231AndRfc2202)
{
    std::vector<VectorRecord> sha256, sha1;
    READ_VECTORS_OR_SKIP("HMAC/rfc-4231-sha256.txt", &sha256);
    READ_VECTORS_OR_SKIP("HMAC/rfc-2202-sha1.txt", &sha1);
    size_t n = 0;
    for (auto& r : sha256) {
        // An empty MD would cut the computed value to nothing as well, and the comparison below
        // would then pass without testing anything.
        ASSERT_FALSE(r["MD"].empty());
        // Test case 5 gives a truncated output.
        ASSERT_EQ(ToHex(HmacSha256(Hex(r["Key"]), Hex(r["Msg"]))).substr(0, r["MD"].size()), r["MD"]);
        ++n;
    }
    for (auto& r : sha1) {
        ASSERT_EQ(ToHex(HmacSha1(Hex(r["Key"]), Hex(r["Msg"]))).substr(0, r["MD"].size()), r["MD"]);
        ++n;
    }
    // Guards against vector files that parse to hardly any records.
    EXPECT_GE(n, 10u);
}

// Either side may pass its own address and nonce first. The derivation sorts each pair into
// smaller and larger, so both ends of a handshake reach the same PTK without agreeing on an order.
TEST(WpaKeys, PtkIsTheSameFromBothSides)
{
    const Bytes pmk = Hex("0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6");
    const MacAddress aa = MacOf("a0a1a2a3a4a5"), spa = MacOf("b0b1b2b3b4b5");
    Bytes snonce(32), anonce(32);
    // The nonces count up from 0xc0 and 0xe0, so they differ in every byte and the anonce is the
    // larger of the two.
    for (int i = 0; i < 32; ++i) {
        snonce[i] = static_cast<uint8_t>(0xc0 + i);
        anonce[i] = static_cast<uint8_t>(0xe0 + i);
    }
    for (Akm akm : {Akm::Psk, Akm::PskSha256, Akm::Sae}) {
        // Temporal keys of 16 and 32 bytes are accepted; the 24-byte length is refused at the end
        // of this test. KCK and KEK stay at 16 bytes in both cases.
        for (size_t tk : {16u, 32u}) {
            const auto a = DerivePtk(akm, pmk, aa, spa, anonce, snonce, tk);
            const auto b = DerivePtk(akm, pmk, spa, aa, snonce, anonce, tk);  // roles swapped
            ASSERT_TRUE(a && b);
            EXPECT_EQ(a->kck, b->kck);
            EXPECT_EQ(a->tk, b->tk);
            EXPECT_EQ(a->kck.size(), 16u);
            EXPECT_EQ(a->kek.size(), 16u);
            EXPECT_EQ(a->tk.size(), tk);
        }
    }
    // PRF-384 of the pairwise expansion, as the definition gives it (computed independently).
    const auto ccmp = DerivePtk(Akm::Psk, pmk, aa, spa, anonce, snonce);
    // KCK, KEK and TK are consecutive slices of one PRF output: 16 + 16 + 16 bytes are the 384
    // bits.
    EXPECT_EQ(ToHex(Cat({ccmp->kck, ccmp->kek, ccmp->tk})),
              "e677aae82af1fb9a25e93e22ad77022ed90489e672adcc6ae148d0afafb92b69"
              "36606222ae74d4d2d1db3ac91f6c2809");
    // The SHA-256 derivations differ from the SHA-1 one.
    EXPECT_NE(DerivePtk(Akm::Sae, pmk, aa, spa, anonce, snonce)->kck, ccmp->kck);
    // A PMK or a nonce of 31 bytes is refused, as is a temporal key length of 24.
    EXPECT_FALSE(DerivePtk(Akm::Psk, Bytes(31), aa, spa, anonce, snonce));
    EXPECT_FALSE(DerivePtk(Akm::Psk, pmk, aa, spa, Bytes(31), snonce));
    EXPECT_FALSE(DerivePtk(Akm::Psk, pmk, aa, spa, anonce, snonce, 24));
}

// ---- key wrap ------------------------------------------------------------------------------------------------

TEST(WpaKeys, KeyWrapRfc3394AndNistFiles)
{
    const Bytes kek = Hex("009e604a6e419cd6a010ed980eea3d8a");
    const auto wrapped = AesKeyWrap(kek, Hex("00112233445566778899aabbccddeeff"));
    ASSERT_TRUE(wrapped);
    // The wrapped form is 8 bytes longer than the plaintext, 24 for 16. The extra block carries
    // the integrity check value that unwrapping verifies.
    EXPECT_EQ(ToHex(*wrapped), "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    EXPECT_EQ(ToHex(*AesKeyUnwrap(kek, *wrapped)), "00112233445566778899aabbccddeeff");
    size_t ok = 0, refused = 0;
    for (const char* bits : {"128", "192", "256"}) {
        std::vector<VectorRecord> ae, ad;
        READ_VECTORS_OR_SKIP(std::string("keywrap/kwtestvectors/KW_AE_") + bits + ".txt", &ae);
        READ_VECTORS_OR_SKIP(std::string("keywrap/kwtestvectors/KW_AD_") + bits + ".txt", &ad);
        for (auto& r : ae) {
            // A refusal becomes an empty string here, which then fails the comparison with the
            // expected ciphertext instead of dereferencing an empty optional.
            ASSERT_EQ(ToHex(AesKeyWrap(Hex(r["K"]), Hex(r["P"])).value_or(Bytes{})), r["C"]) << bits << " " << r["COUNT"];
            ++ok;
        }
        for (auto& r : ad) {
            const auto p = AesKeyUnwrap(Hex(r["K"]), Hex(r["C"]));
            // A record marked FAIL holds a ciphertext whose integrity check must not pass, and it
            // has no plaintext to compare with.
            if (r.count("FAIL") != 0) {
                ASSERT_FALSE(p) << bits << " " << r["COUNT"];
                ++refused;
            } else {
                ASSERT_EQ(ToHex(p.value_or(Bytes{})), r["P"]) << bits << " " << r["COUNT"];
                ++ok;
            }
        }
    }
    // The counts show that both outcomes were really exercised over the three key sizes.
    EXPECT_GT(ok, 1000u);
    EXPECT_GT(refused, 100u);
    // Lengths the wrap does not take.
    EXPECT_FALSE(AesKeyWrap(kek, Bytes(8)));
    EXPECT_FALSE(AesKeyWrap(kek, Bytes(20)));
    EXPECT_FALSE(AesKeyWrap(Bytes(15), Bytes(16)));
    // The wrapped form has one more block, so its minimum is 24 bytes: 16 is too short and 25 is
    // not a multiple of 8.
    EXPECT_FALSE(AesKeyUnwrap(kek, Bytes(16)));
    EXPECT_FALSE(AesKeyUnwrap(kek, Bytes(25)));
    // Padding of key data: 0xDD then zeros up to a multiple of 8, at least 16.
    EXPECT_EQ(PadKeyData(Bytes(16, 1)), Bytes(16, 1));
    EXPECT_EQ(PadKeyData(Bytes(3, 1)), Cat({Bytes(3, 1), Bytes{0xDD}, Bytes(12, 0)}));
    // 46 bytes is the size of an RSN element (22) plus a GTK KDE (24), as message 3 of the
    // handshake below carries them. One 0xDD and one zero bring it to 48.
    EXPECT_EQ(PadKeyData(Bytes(46, 1)).size(), 48u);
}

// ---- EAPOL-Key -------------------------------------------------------------------------------------------------

TEST(EapolKeyFrames, BuildParseAndRefusals)
{
    EapolKey k;
    // 0x13CA combines descriptor version 2 with the bits for pairwise, install, ack, MIC, secure
    // and encrypted key data, as in message 3.
    k.keyInfo = 0x13CA;
    k.keyLength = 16;
    k.replayCounter = 0x0102030405060708ull;
    k.nonce.fill(0xAB);
    k.rsc[0] = 7;
    k.keyData = Bytes(56, 0x5A);
    const Bytes frame = BuildEapolKey(k);
    // 4 bytes of 802.1X header, 95 bytes of fixed key descriptor and the key data.
    ASSERT_EQ(frame.size(), 4u + 95u + 56u);
    // Multi-byte fields are big-endian. The body length 0x0097 is 151 = 95 + 56 and leaves out the
    // 4-byte header itself; 0x0010 is the key length.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 9), Hex("02 03 0097 02 13ca 0010"));
    EXPECT_EQ(Bytes(frame.begin() + 9, frame.begin() + 17), Hex("0102030405060708"));
    // Parsing the built frame must return the fields that were set, so builder and parser agree on
    // every offset compared here.
    const auto back = ParseEapolKey(frame);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->keyInfo, 0x13CA);
    EXPECT_EQ(back->replayCounter, k.replayCounter);
    EXPECT_EQ(back->nonce, k.nonce);
    EXPECT_EQ(back->rsc, k.rsc);
    EXPECT_EQ(back->keyData, k.keyData);
    // Padding after the 802.1X body is ignored.
    EXPECT_TRUE(ParseEapolKey(Cat({frame, Bytes(10, 0)})));
    // Each row breaks one length or type while the rest of the frame stays as built. 98 bytes is
    // one short of header plus descriptor; a body length of 94 is one short of the descriptor.
    // Offset 4 + 94 is the low byte of the key data length, where 57 claims one byte more than the
    // 56 present.
    struct {
        const char* what;
        Bytes frame;
    } bad[] = {
        {"short", Bytes(frame.begin(), frame.begin() + 98)},
        {"not EAPOL-Key", [&] { Bytes f = frame; f[1] = 0; return f; }()},
        {"body longer than received", [&] { Bytes f = frame; f[3] = static_cast<uint8_t>(f[3] + 1); return f; }()},
        {"body shorter than a key descriptor", [&] { Bytes f = frame; f[2] = 0; f[3] = 94; return f; }()},
        {"key data longer than the body", [&] { Bytes f = frame; f[4 + 94] = 57; return f; }()},
        {"empty", Bytes{}},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(ParseEapolKey(b.frame)) << b.what;
    }
}

// The algorithm is an argument here, so one frame serves for both, whatever version its key
// information names.
TEST(EapolKeyFrames, MicBothAlgorithms)
{
    EapolKey k;
    k.keyInfo = 0x010A;
    k.keyData = Bytes(22, 0x30);
    const Bytes kck = Hex("00112233445566778899aabbccddeeff");
    for (MicAlgorithm alg : {MicAlgorithm::HmacSha1_128, MicAlgorithm::AesCmac128}) {
        Bytes frame = BuildEapolKey(k);
        // The MIC is written into the finished frame, since it covers the other fields; changing
        // any of them afterwards invalidates it.
        ASSERT_TRUE(SetEapolKeyMic(alg, kck, &frame));
        // The MIC lies at offset 81: 4 bytes of header plus the 77 descriptor bytes ahead of it.
        // It is 16 bytes long, so it ends before offset 97.
        EXPECT_NE(Bytes(frame.begin() + 81, frame.begin() + 97), Bytes(16, 0));
        EXPECT_TRUE(CheckEapolKeyMic(alg, kck, frame));
        // The MIC field itself is taken as zero: recomputing over the signed frame gives the same MIC.
        EXPECT_EQ(*EapolKeyMic(alg, kck, frame), Bytes(frame.begin() + 81, frame.begin() + 97));
        // One flipped bit in each region must be noticed: the 802.1X header (0), the key
        // information (5), the nonce (20), both ends of the MIC itself (81 and 96) and the last
        // byte of key data.
        for (size_t byte : {size_t{0}, size_t{5}, size_t{20}, size_t{81}, size_t{96}, frame.size() - 1}) {
            Bytes flipped = frame;
            flipped[byte] ^= 0x04;
            EXPECT_FALSE(CheckEapolKeyMic(alg, kck, flipped)) << byte;
        }
        Bytes otherKck = kck;
        otherKck[0] ^= 1;
        EXPECT_FALSE(CheckEapolKeyMic(alg, otherKck, frame));
        // A KCK of 15 bytes and a frame of 98 bytes, one short of the minimum of 99, are refused
        // rather than computed over.
        EXPECT_FALSE(CheckEapolKeyMic(alg, Bytes(15), frame));
        EXPECT_FALSE(CheckEapolKeyMic(alg, kck, Bytes(98)));
    }
    // HMAC-SHA1-128 is the first 16 bytes of HMAC-SHA1 over the frame with a zero MIC.
    const Bytes frame = BuildEapolKey(k);
    // A freshly built frame still has a zero MIC field, so a plain HMAC over it is what the MIC
    // function should yield after truncation.
    const Bytes full = HmacSha1(kck, frame);
    EXPECT_EQ(*EapolKeyMic(MicAlgorithm::HmacSha1_128, kck, frame), Bytes(full.begin(), full.begin() + 16));
    EXPECT_EQ(MicAlgorithmFor(Akm::Psk), MicAlgorithm::HmacSha1_128);
    EXPECT_EQ(MicAlgorithmFor(Akm::Sae), MicAlgorithm::AesCmac128);
}

// ---- a whole 4-way handshake, supplicant against authenticator ------------------------------------------------

const MacAddress kVectorAp = MacOf("02aabbccdd01");
// This address is numerically lower than the access point's, 02:11 against 02:aa, while the
// station is the second party in the calls below. Sorting the addresses therefore matters.
const MacAddress kVectorSta = MacOf("021122334455");

// Builds an RSN element with CCMP as group and pairwise cipher and one AKM. The length byte 0x14
// counts 20 bytes: version 2, group suite 4, count 2, pairwise suite 4, count 2, AKM suite 4,
// capabilities 2. With the two header bytes it is 22 bytes long, an offset that RunFourWay relies
// on when it looks for the GTK.
Bytes RsnIe(uint8_t akm)
{
    return Cat({Hex("3014 0100 000fac04 0100 000fac04 0100 000fac"), Bytes{akm}, Hex("8000")});
}

// An 802.11 data frame with the EAPOL frame behind the LLC/SNAP header.
Bytes DataFrame(bool fromAp, const Bytes& eapol, uint16_t seq)
{
    const Bytes ap(kVectorAp.begin(), kVectorAp.end()), sta(kVectorSta.begin(), kVectorSta.end());
    // The sequence number sits above the 4-bit fragment number and is stored low byte first:
    // sequence 1 becomes the bytes 10 00.
    const Bytes seqCtl{static_cast<uint8_t>(seq << 4), static_cast<uint8_t>(seq >> 4)};
    // The address order depends on the direction. From the access point it is receiver, BSSID,
    // source; towards it, BSSID, source, destination. The access point is also the wired end here,
    // so its address appears twice.
    Bytes header = fromAp ? Cat({Hex("0802 0000"), sta, ap, ap, seqCtl}) : Cat({Hex("0801 0000"), ap, sta, ap, seqCtl});
    return Cat({header, Hex("aaaa03 000000 888e"), eapol});
}

struct Handshake {
    std::vector<Bytes> frames;  // association request and the four EAPOL-Key frames
    // The plaintext group key, kept so that the tests can look for it in what tshark decrypted.
    Bytes gtk;
};

// Runs the handshake with both sides keeping their own state; every check one side makes of the
// other's frame must pass.
Handshake RunFourWay(Akm akm, const Bytes& pmk, uint16_t version, const Bytes& ssid)
{
    // The seed depends on AKM and version, so the runs use different nonces and group keys, yet
    // each run is repeatable.
    std::mt19937 rng(static_cast<unsigned>(akm) * 7 + version);
    Handshake h;
    h.gtk = Random(rng, 16);
    const Bytes anonce = Random(rng, 32), snonce = Random(rng, 32);
    const MicAlgorithm mic = MicAlgorithmFor(akm);
    const Bytes ap(kVectorAp.begin(), kVectorAp.end()), sta(kVectorSta.begin(), kVectorSta.end());
    // The association request goes first because it tells tshark the SSID and, through the RSN
    // element, the AKM. Without them it could not choose the derivation for the frames that
    // follow.
    h.frames.push_back(Cat({Hex("0000 0000"), ap, sta, ap, Hex("0000 1104 0a00 00"), Bytes{static_cast<uint8_t>(ssid.size())},
                            ssid, Hex("010882848b960c121824"), RsnIe(static_cast<uint8_t>(akm))}));
    // Message 1 (authenticator).
    EapolKey m1;
    // No MIC bit: the authenticator does not know the station's nonce yet, so there is no shared
    // KCK to sign with.
    m1.keyInfo = static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoAck);
    m1.keyLength = 16;
    m1.replayCounter = 1;
    std::copy(anonce.begin(), anonce.end(), m1.nonce.begin());
    const Bytes f1 = BuildEapolKey(m1);
    h.frames.push_back(DataFrame(true, f1, 1));
    // Message 2 (supplicant): its PTK from what message 1 carried.
    const auto got1 = ParseEapolKey(f1);
    // EXPECT is used throughout, because gtest's fatal assertions work only in functions that
    // return void.
    EXPECT_TRUE(got1 && (got1->keyInfo & kKeyInfoAck) != 0);
    // The supplicant takes the anonce from the parsed frame, not from the local variable, so an
    // error in building or parsing message 1 would lead to a different PTK.
    const auto staPtk = DerivePtk(akm, pmk, kVectorAp, kVectorSta, Bytes(got1->nonce.begin(), got1->nonce.end()), snonce);
    EapolKey m2;
    m2.keyInfo = static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoMic);
    // A reply repeats the replay counter of the message it answers, 1 here and 2 in message 4.
    m2.replayCounter = got1->replayCounter;
    std::copy(snonce.begin(), snonce.end(), m2.nonce.begin());
    // Message 2 repeats the RSN element of the association request in clear, protected only by the
    // MIC.
    m2.keyData = RsnIe(static_cast<uint8_t>(akm));
    Bytes f2 = BuildEapolKey(m2);
    // Signing comes last, once nonce and key data are in the frame.
    EXPECT_TRUE(SetEapolKeyMic(mic, staPtk->kck, &f2));
    h.frames.push_back(DataFrame(false, f2, 1));
    // Message 3 (authenticator): its PTK from message 2, whose MIC it checks; the GTK wrapped.
    const auto got2 = ParseEapolKey(f2);
    // Now the snonce comes from the wire and the anonce from the authenticator's own state, the
    // mirror image of the supplicant's derivation. The MIC check on the next line passes only if
    // both PTKs agree.
    const auto apPtk = DerivePtk(akm, pmk, kVectorAp, kVectorSta, anonce, Bytes(got2->nonce.begin(), got2->nonce.end()));
    EXPECT_TRUE(CheckEapolKeyMic(mic, apPtk->kck, f2));
    EapolKey m3;
    m3.keyInfo = static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic |
                                       kKeyInfoSecure | kKeyInfoEncryptedKeyData);
    m3.keyLength = 16;
    // Each new request from the authenticator raises the counter, so this is 2 after the 1 of
    // message 1.
    m3.replayCounter = 2;
    std::copy(anonce.begin(), anonce.end(), m3.nonce.begin());
    // The KDE length 0x16 is 22: OUI 3, data type 1, key ID and reserved byte 2, key 16. With its
    // two header bytes the KDE takes 24 bytes.
    const Bytes gtkKde = Cat({Hex("dd16 000fac01 0100"), h.gtk});
    // The wrap accepts only multiples of 8, so the 22 + 24 = 46 bytes are padded to 48 first;
    // wrapping makes them 56. The KEK encrypts the key data and the KCK signs the frame
    // afterwards, so the MIC covers the wrapped form.
    m3.keyData = *AesKeyWrap(apPtk->kek, PadKeyData(Cat({RsnIe(static_cast<uint8_t>(akm)), gtkKde})));
    Bytes f3 = BuildEapolKey(m3);
    EXPECT_TRUE(SetEapolKeyMic(mic, apPtk->kck, &f3));
    h.frames.push_back(DataFrame(true, f3, 2));
    // Message 4 (supplicant): checks message 3 and unwraps the GTK.
    const auto got3 = ParseEapolKey(f3);
    // The MIC is checked before the key data is unwrapped, the order a supplicant follows before
    // it uses anything from the frame.
    EXPECT_TRUE(CheckEapolKeyMic(mic, staPtk->kck, f3));
    const auto keyData = AesKeyUnwrap(staPtk->kek, got3->keyData);
    EXPECT_TRUE(keyData);
    if (keyData) {
        // Skips the 22-byte RSN element and takes the 24-byte KDE; the two padding bytes after it
        // are left out of the comparison.
        EXPECT_EQ(Bytes(keyData->begin() + 22, keyData->begin() + 22 + 24), gtkKde);
    }
    EapolKey m4;
    // Message 4 carries no key data. Its MIC alone tells the authenticator that the supplicant
    // holds the same keys.
    m4.keyInfo = static_cast<uint16_t>(version | kKeyInfoPairwise | kKeyInfoMic | kKeyInfoSecure);
    m4.replayCounter = got3->replayCounter;
    Bytes f4 = BuildEapolKey(m4);
    EXPECT_TRUE(SetEapolKeyMic(mic, staPtk->kck, &f4));
    EXPECT_TRUE(CheckEapolKeyMic(mic, apPtk->kck, f4));
    h.frames.push_back(DataFrame(false, f4, 2));
    return h;
}

// An independent check of the whole chain: tshark gets only the passphrase and the frames, so it
// can print the GTK only if PMK, PTK, key wrap and frame layout all follow the standard.
TEST(FourWayHandshake, TsharkDecryptsTheKeyDataFromThePassphrase)
{
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    // The same SSID goes into the PMK, the association request and the key given to tshark; a
    // difference in any of them would leave the GTK unreadable.
    const Bytes ssid = Str("QuazelNet");
    const Bytes pmk = *PassphraseToPmk("correct horse battery", ssid);
    // AKM 2 with HMAC-SHA1 MICs (descriptor version 2), AKM 6 with KDF-SHA256 and AES-CMAC (version 3).
    for (auto [akm, version] : {std::make_pair(Akm::Psk, uint16_t{2}), std::make_pair(Akm::PskSha256, uint16_t{3})}) {
        const Handshake h = RunFourWay(akm, pmk, version, ssid);
        const std::string out = Tshark("fourway", h.frames,
                                       "-o wlan.enable_decryption:TRUE "
                                       "-o 'uat:80211_keys:\"wpa-pwd\",\"correct horse battery:QuazelNet\"' "
                                       "-T fields -e wlan.rsn.ie.gtk_kde.gtk");
        // The fields output has a line for each frame, so the GTK is searched for anywhere in it.
        EXPECT_NE(out.find(ToHex(h.gtk)), std::string::npos) << "AKM " << int(akm) << "\n" << out;
    }
}

TEST(FourWayHandshake, TsharkDecryptsAnSaeHandshakeFromThePmk)
{
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const Bytes ssid = Str("QuazelNet");
    // Each side names its own address first and the peer's second, so the two sessions have them
    // swapped.
    auto sta = sae::Session::Create(sae::PasswordElement::HashToElement, "correct horse battery", ssid, kVectorSta, kVectorAp);
    auto ap = sae::Session::Create(sae::PasswordElement::HashToElement, "correct horse battery", ssid, kVectorAp, kVectorSta);
    // Both commits have to exist before either can be processed, since each side needs the other's
    // scalar and element.
    ASSERT_TRUE(sta && ap && sta->MakeCommit() && ap->MakeCommit());
    ASSERT_TRUE(sta->ProcessPeerCommit(ap->Scalar(), ap->Element()));
    ASSERT_TRUE(ap->ProcessPeerCommit(sta->Scalar(), sta->Element()));
    ASSERT_EQ(sta->Pmk(), ap->Pmk());
    // AKM 8: the key descriptor version is 0 and the AKM comes from the association request.
    const Handshake h = RunFourWay(Akm::Sae, sta->Pmk(), 0, ssid);
    const std::string out = Tshark("sae_fourway", h.frames,
                                   "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-psk\",\"" + ToHex(sta->Pmk()) +
                                       "\"' -T fields -e wlan.rsn.ie.gtk_kde.gtk");
    EXPECT_NE(out.find(ToHex(h.gtk)), std::string::npos) << out;
}

// ---- SAE -----------------------------------------------------------------------------------------------------------

// The simplified SWU map of P-256 with z = -10 is the one of the hash-to-curve suite
// P256_XMD:SHA-256_SSWU_RO_; its published values for the message "" and "abc" (u and Q = map(u)).
TEST(Sae, MapToCurveAgreesWithTheHashToCurveVectors)
{
    struct {
        const char* u;
        const char* x;
        const char* y;
    } rows[] = {
        {"ad5342c66a6dd0ff080df1da0ea1c04b96e0330dd89406465eeba11582515009",
         "ab640a12220d3ff283510ff3f4b1953d09fad35795140b1c5d64f313967934d5",
         "dccb558863804a881d4fff3455716c836cef230e5209594ddd33d85c565b19b1"},
        {"8c0f1d43204bd6f6ea70ae8013070a1518b43873bcd850aafa0a9e220e2eea5a",
         "51cce63c50d972a6e51c61334f0f4875c9ac1cd2d3238412f84e31da7d980ef5",
         "b45d1a36d00ad90e5ec7840a60a4de411917fbe7c82c3949a6e699e5a1b66aac"},
        {"afe47f2ea2b10465cc26ac403194dfb68b7f5ee865cda61e9f3e07a537220af1",
         "5219ad0ddef3cc49b714145e91b2f7de6ce0a7a7dc7406c7726c7e373c58cb48",
         "7950144e52d30acbec7b624c203b1996c99617d0b61c2442354301b191d93ecf"},
    };
    for (const auto& row : rows) {
        const auto q = sae::MapToCurve(Hex(row.u));
        ASSERT_TRUE(q) << row.u;
        // The point comes back as x followed by y, 32 bytes each, without a format prefix.
        EXPECT_EQ(ToHex(*q), std::string(row.x) + row.y) << row.u;
    }
    // u = 0 takes the exceptional branch (x1 = b / (z a)) and still lands on the curve.
    const auto zero = sae::MapToCurve(Bytes(32, 0));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->size(), 64u);
    // The input must be exactly 32 bytes and, read as a number, below the field prime; it is
    // refused, not reduced.
    EXPECT_FALSE(sae::MapToCurve(Bytes(31, 1)));
    EXPECT_FALSE(sae::MapToCurve(Bytes(32, 0xff)));  // not below p
}

// The SAE hash-to-element example of IEEE 802.11 (group 19): SSID "byteme", password
// "mekmitasdigoat", identifier "psk4internet" give PT; PT and the addresses 00:09:5b:66:ec:1e and
// 00:0b:6b:d9:02:46 give the password element, whichever side computes it.
TEST(Sae, HashToElementIeeeExample)
{
    const Bytes ssid = {'b', 'y', 't', 'e', 'm', 'e'};
    // PT depends on SSID, password and identifier but not on the addresses, so it can be computed
    // once per network and reused for different peers.
    const auto pt = sae::DerivePt(ssid, "mekmitasdigoat", "psk4internet");
    ASSERT_TRUE(pt);
    EXPECT_EQ(ToHex(*pt),
              "b6e38c98750c684b5d17c3d8c9a4100b39931279187ca6cced5f37ef46ddfa97"
              "5687e972e50f73e3898861e7edad21bea7d5f622df88243bb804920ae8e647fa");
    const MacAddress a = {0x00, 0x09, 0x5b, 0x66, 0xec, 0x1e};
    const MacAddress b = {0x00, 0x0b, 0x6b, 0xd9, 0x02, 0x46};
    const std::string pwe = "c93049b9e64000f848201649e999f2b5c22dea69b5632c9df4d633b8aa1f6c1e"
                            "73634e94b53d82e7383a8d258199d9dc1a5ee8269d060382ccbf33e614ff59a0";
    // Runs the example from each side. Swapping own and peer address must not change the password
    // element.
    for (const auto& [own, peer] : {std::pair{a, b}, std::pair{b, a}}) {
        const auto fromPt = sae::Session::CreateFromPt(*pt, own, peer);
        ASSERT_TRUE(fromPt);
        EXPECT_EQ(ToHex(fromPt->Pwe()), pwe);
        // Create derives PT internally from the same inputs, so it must arrive at the element that
        // CreateFromPt gives.
        const auto direct = sae::Session::Create(sae::PasswordElement::HashToElement, "mekmitasdigoat", ssid, own,
                                                 peer, "psk4internet");
        ASSERT_TRUE(direct);
        EXPECT_EQ(ToHex(direct->Pwe()), pwe);
    }
    // Without the identifier the base is another point.
    const auto withoutId = sae::DerivePt(ssid, "mekmitasdigoat");
    ASSERT_TRUE(withoutId);
    EXPECT_NE(*withoutId, *pt);
}

// Two owned sessions, one for each end of an exchange. Either pointer is null if Create refused
// its input.
struct SaePair {
    std::unique_ptr<sae::Session> sta, ap;
};

// Both ends share SSID and identifier but may have different passwords, which is how the tests
// provoke a mismatch. Creation is not checked here; that is left to the caller.
SaePair MakePair(sae::PasswordElement method, const std::string& staPassword, const std::string& apPassword,
                 const std::string& identifier = {})
{
    const Bytes ssid = Str("byteme");
    SaePair p;
    p.sta = sae::Session::Create(method, staPassword, ssid, kVectorSta, kVectorAp, identifier);
    p.ap = sae::Session::Create(method, apPassword, ssid, kVectorAp, kVectorSta, identifier);
    return p;
}

// Runs the exchange in its required order: create, commit on both sides, process the peer's
// commit, then confirm. Keys and confirms exist only after the peer's commit was processed.
TEST(Sae, BothDerivationsAgreeEndToEnd)
{
    for (auto method : {sae::PasswordElement::HuntingAndPecking, sae::PasswordElement::HashToElement}) {
        // The empty identifier stands for none, so each derivation runs both with and without one.
        for (const std::string identifier : {"", "psk4internet"}) {
            SaePair p = MakePair(method, "mekmitasdigoat", "mekmitasdigoat", identifier);
            ASSERT_TRUE(p.sta && p.ap);
            EXPECT_EQ(p.sta->Pwe(), p.ap->Pwe());  // the element depends on the pair of addresses, not on the side
            ASSERT_TRUE(p.sta->MakeCommit());
            ASSERT_TRUE(p.ap->MakeCommit());
            EXPECT_EQ(p.sta->Scalar().size(), 32u);
            EXPECT_EQ(p.sta->Element().size(), 64u);
            ASSERT_TRUE(p.sta->ProcessPeerCommit(p.ap->Scalar(), p.ap->Element()));
            ASSERT_TRUE(p.ap->ProcessPeerCommit(p.sta->Scalar(), p.sta->Element()));
            // The sides chose different secret numbers, yet KCK, PMK and PMKID must match, because
            // both compute the same shared point from their own number and the peer's element.
            EXPECT_EQ(p.sta->Kck(), p.ap->Kck());
            EXPECT_EQ(p.sta->Pmk(), p.ap->Pmk());
            EXPECT_EQ(p.sta->Pmkid(), p.ap->Pmkid());
            EXPECT_EQ(p.sta->Pmk().size(), 32u);
            EXPECT_EQ(p.sta->Pmkid().size(), 16u);
            // The argument is the send-confirm counter, and the checker must be given the same
            // value.
            const Bytes staConfirm = p.sta->Confirm(1), apConfirm = p.ap->Confirm(1);
            EXPECT_TRUE(p.ap->CheckPeerConfirm(1, staConfirm));
            EXPECT_TRUE(p.sta->CheckPeerConfirm(1, apConfirm));
            EXPECT_FALSE(p.ap->CheckPeerConfirm(2, staConfirm));  // the send-confirm counter is covered
            EXPECT_FALSE(p.ap->CheckPeerConfirm(1, apConfirm));   // a reflected confirm
        }
    }
    // The two derivations give different elements, and an identifier changes the element.
    EXPECT_NE(MakePair(sae::PasswordElement::HuntingAndPecking, "mekmitasdigoat", "x").sta->Pwe(),
              MakePair(sae::PasswordElement::HashToElement, "mekmitasdigoat", "x").sta->Pwe());
    EXPECT_NE(MakePair(sae::PasswordElement::HashToElement, "mekmitasdigoat", "x").sta->Pwe(),
              MakePair(sae::PasswordElement::HashToElement, "mekmitasdigoat", "x", "id").sta->Pwe());
}

// The passwords differ only in the case of the last letter. Nothing in the commits reveals this,
// so callers must not treat an accepted commit as authentication; only a matching confirm proves
// the password.
TEST(Sae, AWrongPasswordFailsAtTheConfirm)
{
    for (auto method : {sae::PasswordElement::HuntingAndPecking, sae::PasswordElement::HashToElement}) {
        SaePair p = MakePair(method, "mekmitasdigoat", "mekmitasdigoaT");
        ASSERT_TRUE(p.sta->MakeCommit() && p.ap->MakeCommit());
        // The commits themselves are valid; only the keys differ.
        ASSERT_TRUE(p.sta->ProcessPeerCommit(p.ap->Scalar(), p.ap->Element()));
        ASSERT_TRUE(p.ap->ProcessPeerCommit(p.sta->Scalar(), p.sta->Element()));
        EXPECT_NE(p.sta->Pmk(), p.ap->Pmk());
        EXPECT_FALSE(p.ap->CheckPeerConfirm(1, p.sta->Confirm(1)));
        EXPECT_FALSE(p.sta->CheckPeerConfirm(1, p.ap->Confirm(1)));
    }
}

TEST(Sae, ThePtPathEqualsTheDirectOneAndRejectedGroupsSaltTheKeys)
{
    const auto pt = sae::DerivePt(Str("byteme"), "mekmitasdigoat", "psk4internet");
    ASSERT_TRUE(pt);
    auto fromPt = sae::Session::CreateFromPt(*pt, kVectorSta, kVectorAp);
    auto direct = sae::Session::Create(sae::PasswordElement::HashToElement, "mekmitasdigoat", Str("byteme"), kVectorSta, kVectorAp,
                                       "psk4internet");
    ASSERT_TRUE(fromPt && direct);
    // Computing PT beforehand or inside Create must make no difference to the session.
    EXPECT_EQ(fromPt->Pwe(), direct->Pwe());
    SaePair p = MakePair(sae::PasswordElement::HashToElement, "pw", "pw");
    ASSERT_TRUE(p.sta->MakeCommit() && p.ap->MakeCommit());
    // Group numbers are 16-bit little-endian: 14 00 is 20 and 15 00 is 21.
    const Bytes rejected = Hex("1400 1500");  // groups 20 and 21
    // Both ends must pass the same list, since it enters the key derivation. A list altered on the
    // way would leave them with different keys.
    ASSERT_TRUE(p.sta->ProcessPeerCommit(p.ap->Scalar(), p.ap->Element(), rejected));
    ASSERT_TRUE(p.ap->ProcessPeerCommit(p.sta->Scalar(), p.sta->Element(), rejected));
    EXPECT_EQ(p.sta->Pmk(), p.ap->Pmk());
    const Bytes salted = p.sta->Pmk();
    // Processes the same commit again without the list. Own numbers and peer values are unchanged,
    // so the missing salt is the only reason for the PMK to differ.
    ASSERT_TRUE(p.sta->ProcessPeerCommit(p.ap->Scalar(), p.ap->Element()));
    EXPECT_NE(p.sta->Pmk(), salted);
    // An SSID must have 1 to 32 bytes here as well: 0 and 33 are refused.
    EXPECT_FALSE(sae::DerivePt(Bytes{}, "pw"));
    EXPECT_FALSE(sae::DerivePt(Bytes(33, 'a'), "pw"));
    // 64 zero bytes are x = 0 and y = 0, which does not satisfy the curve equation.
    EXPECT_FALSE(sae::Session::CreateFromPt(Bytes(64, 0), kVectorSta, kVectorAp));  // not a point
    // An empty password gives no session.
    EXPECT_FALSE(sae::Session::Create(sae::PasswordElement::HashToElement, "", Str("x"), kVectorSta, kVectorAp));
    // Own and peer address must differ; here the station is paired with itself.
    EXPECT_FALSE(sae::Session::Create(sae::PasswordElement::HuntingAndPecking, "pw", Str("x"), kVectorSta, kVectorSta));
}

// MakeCommit normally takes no arguments. Passing rand and mask makes the commit predictable, so
// the scalar can be recomputed with plain big-number arithmetic.
TEST(Sae, FixedRandAndMaskGiveTheirScalarAndElement)
{
    SaePair p = MakePair(sae::PasswordElement::HuntingAndPecking, "mekmitasdigoat", "mekmitasdigoat");
    const Bytes rand = Hex("a906f61e4d3a5d4eb2965ff34cf917dd044445c878c17ca5d5b93786da9f83cf");
    const Bytes mask = Hex("4234b4fb17aa435c52fbfdebe64039b43478200e54ff7b6e07b69cad74153c15");
    ASSERT_TRUE(p.sta->MakeCommit(&rand, &mask));
    // scalar = rand + mask (below the order here, so no reduction).
    BIGNUM* r = BN_bin2bn(rand.data(), 32, nullptr);
    BIGNUM* m = BN_bin2bn(mask.data(), 32, nullptr);
    // The leading bytes are 0xa9 + 0x42 = 0xeb, so the sum also fits into 32 bytes without a
    // carry.
    BN_add(r, r, m);
    Bytes sum(32);
    // Padding to 32 bytes keeps leading zeros, so the sum has the same width as Scalar().
    BN_bn2binpad(r, sum.data(), 32);
    BN_free(r);
    BN_free(m);
    EXPECT_EQ(p.sta->Scalar(), sum);
    // The same numbers give the same commit again.
    const Bytes element = p.sta->Element();
    ASSERT_TRUE(p.sta->MakeCommit(&rand, &mask));
    EXPECT_EQ(p.sta->Element(), element);
    // Unusable numbers: 0, 1, the order and above.
    const Bytes order = Hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // The usable range is 2 to order - 1. The order itself is the first value above it, and 32
    // bytes of 0xff lie far beyond.
    for (const Bytes& bad : {Bytes(32, 0), Hex("0000000000000000000000000000000000000000000000000000000000000001"), order,
                             Bytes(32, 0xff)}) {
        // Each bad number is tried once as rand and once as mask, paired with a good one, so both
        // arguments are shown to be checked.
        EXPECT_FALSE(p.sta->MakeCommit(&bad, &mask));
        EXPECT_FALSE(p.sta->MakeCommit(&rand, &bad));
    }
}

TEST(Sae, APeersCommitIsChecked)
{
    SaePair p = MakePair(sae::PasswordElement::HashToElement, "pw", "pw");
    // The session needs its own commit first: without its secret number it has nothing to combine
    // with the peer's element.
    EXPECT_FALSE(p.sta->ProcessPeerCommit(Bytes(32, 2), Bytes(64, 2)));  // no own commit yet
    ASSERT_TRUE(p.sta->MakeCommit() && p.ap->MakeCommit());
    const Bytes order = Hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    Bytes offCurve = p.ap->Element();
    // Flips the lowest bit of y. For a given x only y and p - y lie on the curve, so the point no
    // longer does.
    offCurve[63] ^= 1;
    Bytes xTooBig = p.ap->Element();
    // Sets x to 2^256 - 1, which is above the field prime. It must be refused as it stands, not
    // reduced to a valid coordinate.
    std::fill(xTooBig.begin(), xTooBig.begin() + 32, 0xff);
    // Scalars must lie between 2 and the order minus 1, elements must be 64 bytes and a point on
    // the curve. The last row sends the station its own values back, which are well formed but
    // would let a peer answer without knowing the password.
    struct {
        const char* what;
        Bytes scalar, element;
    } rows[] = {
        {"scalar 0", Bytes(32, 0), p.ap->Element()},
        {"scalar 1", Hex("0000000000000000000000000000000000000000000000000000000000000001"), p.ap->Element()},
        {"scalar r", order, p.ap->Element()},
        {"scalar above r", Bytes(32, 0xff), p.ap->Element()},
        {"short scalar", Bytes(31, 2), p.ap->Element()},
        {"element off the curve", p.ap->Scalar(), offCurve},
        {"coordinate not below p", p.ap->Scalar(), xTooBig},
        {"short element", p.ap->Scalar(), Bytes(p.ap->Element().begin(), p.ap->Element().end() - 1)},
        {"own commit reflected", p.sta->Scalar(), p.sta->Element()},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(p.sta->ProcessPeerCommit(row.scalar, row.element)) << row.what;
    }
    // The refusals above leave the session usable: the genuine commit is still accepted after all
    // of them.
    EXPECT_TRUE(p.sta->ProcessPeerCommit(p.ap->Scalar(), p.ap->Element()));
}

TEST(SaeFrames, CommitAndConfirmBodies)
{
    sae::Commit c;
    c.scalar = Bytes(32, 0x11);
    c.element = Bytes(64, 0x22);
    // Without hash-to-element, without and with a token.
    EXPECT_EQ(sae::BuildCommit(c, false), Cat({Hex("1300"), c.scalar, c.element}));
    c.token = Bytes(32, 0x33);
    const Bytes withToken = sae::BuildCommit(c, false);
    // Without hash-to-element the token stands bare between group and scalar, with no header of
    // its own.
    EXPECT_EQ(withToken, Cat({Hex("1300"), c.token, c.scalar, c.element}));
    // For that reason the parser is told how long a token to expect; the bytes alone do not show
    // where it ends and the scalar begins.
    auto parsed = sae::ParseCommit(withToken, false, 32);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->token, c.token);
    EXPECT_EQ(parsed->scalar, c.scalar);
    EXPECT_EQ(parsed->element, c.element);
    // With hash-to-element: password identifier, rejected groups, then the token container.
    c.passwordIdentifier = Str("psk4internet");
    c.rejectedGroups = {20, 21};
    const Bytes h2e = sae::BuildCommit(c, true);
    // Each extension element is 0xff, a length and an extension ID, and the length counts the ID.
    // Thus 0x0d is 1 + 12 for the identifier, 0x05 is 1 + 4 for two group numbers and 0x21 is 1 +
    // 32 for the token.
    EXPECT_EQ(h2e, Cat({Hex("1300"), c.scalar, c.element, Hex("ff0d21"), c.passwordIdentifier, Hex("ff055c14001500"),
                        Hex("ff215d"), c.token}));
    parsed = sae::ParseCommit(h2e, true, 32);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->passwordIdentifier, c.passwordIdentifier);
    EXPECT_EQ(parsed->rejectedGroups, (std::vector<uint16_t>{20, 21}));
    EXPECT_EQ(parsed->token, c.token);
    struct {
        const char* what;
        Bytes body;
        bool h2e;
        // Token length the parser is told to expect; 0 means that none was asked for.
        size_t token;
    } bad[] = {
        {"group 20", Cat({Hex("1400"), c.scalar, c.element}), false, 0},
        {"cut element", Cat({Hex("1300"), c.scalar, Bytes(63, 0x22)}), false, 0},
        {"token shorter than expected", Cat({Hex("1300"), Bytes(16, 0x33), c.scalar, c.element}), false, 32},
        {"trailing garbage", Cat({Hex("1300"), c.scalar, c.element, Hex("01")}), true, 0},
        {"element length past the end", Cat({Hex("1300"), c.scalar, c.element, Hex("ff1021 6162")}), true, 0},
        {"unknown extension", Cat({Hex("1300"), c.scalar, c.element, Hex("ff0263 00")}), true, 0},
        {"odd rejected groups", Cat({Hex("1300"), c.scalar, c.element, Hex("ff025c 14")}), true, 0},
        {"container where none was asked for", h2e, true, 0},
        {"no container where one was asked for", Cat({Hex("1300"), c.scalar, c.element}), true, 32},
        {"container without hash-to-element", Cat({Hex("1300"), c.scalar, c.element, Hex("ff025d 00")}), false, 0},
        {"empty", Bytes{}, false, 0},
    };
    // The parser must be strict in both directions: a token container that was not asked for is
    // refused, and so is a missing one that was. The other rows break a length, name another group
    // or extension, or leave bytes over.
    for (const auto& b : bad) {
        EXPECT_FALSE(sae::ParseCommit(b.body, b.h2e, b.token)) << b.what;
    }
    // Confirm: send-confirm little-endian, then 32 bytes.
    const Bytes confirm = sae::BuildConfirm(0x0102, Bytes(32, 0x44));
    EXPECT_EQ(Bytes(confirm.begin(), confirm.begin() + 2), Hex("0201"));
    const auto back = sae::ParseConfirm(confirm);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, 0x0102);
    // A confirm body is exactly 2 + 32 = 34 bytes; one byte less or more is refused.
    EXPECT_FALSE(sae::ParseConfirm(Bytes(33)));
    EXPECT_FALSE(sae::ParseConfirm(Bytes(35)));
}

TEST(SaeFrames, AntiCloggingTokens)
{
    const Bytes secret = Hex("009e604a6e419cd6a010ed980eea3d8a");
    // The token follows from the secret and the station's address alone, so an access point can
    // check it by computing it again and needs to store nothing per station.
    const Bytes token = sae::MakeAntiCloggingToken(secret, kVectorSta);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_TRUE(sae::CheckAntiCloggingToken(secret, kVectorSta, token));
    // A token issued to one address is worthless for another.
    EXPECT_FALSE(sae::CheckAntiCloggingToken(secret, kVectorAp, token));
    EXPECT_FALSE(sae::CheckAntiCloggingToken(secret, kVectorSta, Bytes(token.begin(), token.end() - 1)));
    // The request carries the token bare in the older form and in a container element with
    // hash-to-element, so both are taken through the round trip.
    for (bool h2e : {false, true}) {
        const Bytes request = sae::BuildAntiCloggingRequest(sae::kGroup19, token, h2e);
        EXPECT_EQ(sae::ParseAntiCloggingRequest(request, h2e).value_or(Bytes{}), token);
        // The supplicant's next commit carries it, and the authenticator finds and checks it.
        SaePair p = MakePair(sae::PasswordElement::HashToElement, "pw", "pw");
        ASSERT_TRUE(p.sta->MakeCommit());
        sae::Commit c;
        c.token = *sae::ParseAntiCloggingRequest(request, h2e);
        c.scalar = p.sta->Scalar();
        c.element = p.sta->Element();
        // The expected token length comes from the issuer. In the form without hash-to-element it
        // is the only way to split token and scalar.
        const auto got = sae::ParseCommit(sae::BuildCommit(c, h2e), h2e, token.size());
        ASSERT_TRUE(got);
        EXPECT_TRUE(sae::CheckAntiCloggingToken(secret, kVectorSta, got->token));
    }
    // A request with only the group number has no token to return, so it is refused instead of
    // giving an empty one.
    EXPECT_FALSE(sae::ParseAntiCloggingRequest(Hex("1300"), false));
    // The length byte 0x20 announces 32 bytes, but only the extension ID and one more byte follow.
    EXPECT_FALSE(sae::ParseAntiCloggingRequest(Hex("1300 ff205d 00"), true));  // container length past the end
    EXPECT_FALSE(sae::ParseAntiCloggingRequest(Hex("1300 ff025c 00"), true));  // not a container
}

TEST(SaeFrames, TsharkDecodesCommitAndConfirm)
{
    if (!TsharkPresent()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    SaePair p = MakePair(sae::PasswordElement::HashToElement, "pw", "pw");
    ASSERT_TRUE(p.sta->MakeCommit() && p.ap->MakeCommit());
    // The confirm further down needs the KCK, which exists only after the peer's commit has been
    // processed.
    ASSERT_TRUE(p.sta->ProcessPeerCommit(p.ap->Scalar(), p.ap->Element()));
    const Bytes ap(kVectorAp.begin(), kVectorAp.end()), sta(kVectorSta.begin(), kVectorSta.end());
    const Bytes header = Cat({Hex("b000 0000"), ap, sta, ap, Hex("1000")});
    sae::Commit c;
    c.scalar = p.sta->Scalar();
    c.element = p.sta->Element();
    // The rejected group and the token are there to have tshark decode those elements too. They do
    // not enter the station's keys, as ProcessPeerCommit was called without a list.
    c.rejectedGroups = {20};
    c.token = Bytes(32, 0x5a);
    // Commit (algorithm 3, sequence 1, status 126 for hash-to-element), then confirm (sequence 2).
    const Bytes commit = Cat({header, Hex("0300 0100 7e00"), sae::BuildCommit(c, true)});
    const Bytes confirm = Cat({header, Hex("0300 0200 0000"), sae::BuildConfirm(1, p.sta->Confirm(1))});
    const std::string out = Tshark("sae", {commit, confirm},
                                   "-T fields -E separator=, -e wlan.fixed.finite_cyclic_group -e wlan.fixed.scalar "
                                   "-e wlan.fixed.finite_field_element -e wlan.ext_tag.rejected_groups.group "
                                   "-e wlan.ext_tag.sae.anti_clogging_token -e wlan.fixed.send_confirm -e wlan.fixed.confirm "
                                   "-e _ws.malformed");
    // One line per frame with the eight requested fields in order. The commit fills the first
    // five; the confirm leaves those empty and gives its counter 1 and its 32 bytes. The last
    // field must be empty on both lines, as it would name a malformed packet.
    EXPECT_EQ(out, "19," + ToHex(c.scalar) + "," + ToHex(c.element) + ",20," + ToHex(c.token) + ",,,\n" + ",,,,,1," +
                       ToHex(p.sta->Confirm(1)) + ",\n")
        << out;
}

}  // namespace
}  // namespace security
