// Software AES (FIPS-197), GCM authentication (NIST SP 800-38D) used as GMAC, and the BIP-GMAC-256
// check of group-addressed protected deauthentication and disassociation frames.
//
// The cipher is byte-oriented: the S-box and the GF(2^8) products of every byte by 2 and by 3 are
// three 256-byte tables built at compile time; the inverse cipher adds the inverse S-box.
#include "Common/mlme/mlmeaes.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/mlme/mlmeinfo.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/trace.h"

namespace {

// ---- GF(2^8) and the tables ---------------------------------------------------------------------------
constexpr unsigned Xtime(unsigned a)
{
    // Bit 7 would leave the byte when shifted, so the reduction constant 0x1B is folded in for it.
    // For example, 0x80 shifts to 0x100, the XOR gives 0x11B and the mask leaves 0x1B; 0x40 simply
    // becomes 0x80.
    return ((a << 1) ^ ((a & 0x80u) != 0 ? 0x1Bu : 0u)) & 0xFFu;
}

// Shift-and-add multiplication without carries: for each set bit of b, lowest first, the current
// multiple of a is XORed in, then a is doubled with Xtime. For example, 0x80 by 3 collects 0x80
// and then 0x1B, which gives 0x9B.
constexpr unsigned GfMul(unsigned a, unsigned b)
{
    unsigned product = 0;
    for (int i = 0; i < 8; ++i) {
        if ((b & 1u) != 0) {
            product ^= a;
        }
        a = Xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr unsigned Rotl8(unsigned x, int n)
{
    // x must fit in eight bits: higher bits would come down through the right shift. The mask
    // drops what the left shift pushes above bit 7.
    return ((x << n) | (x >> (8 - n))) & 0xFFu;
}

// The array sits in a struct because a constexpr function can return a struct by value but not a
// bare array.
struct ByteTable {
    UCHAR v[256];
};

// The S-box: the multiplicative inverse in GF(2^8) followed by the affine transformation. The
// inverses come from the powers of the generator 3: x = 3^k has the inverse 3^(255-k). One pass of
// 255 products keeps the compile-time evaluation short.
constexpr ByteTable MakeSbox()
{
    UCHAR power[256]{};  // 3^k
    UCHAR log[256]{};    // k for 3^k
    unsigned x = 1;
    // The loop stops at 254 because 3^255 is 1 again. log[0] gets no value here, as zero is no
    // power of 3, and the second loop handles v = 0 apart.
    for (unsigned k = 0; k < 255; ++k) {
        power[k] = static_cast<UCHAR>(x);
        log[x] = static_cast<UCHAR>(k);
        x = x ^ Xtime(x);  // x * 3
    }
    ByteTable t{};
    for (unsigned v = 0; v < 256; ++v) {
        // The modulo matters for v = 1: log[1] is 0, so the index would be 255, an entry the first
        // loop leaves at 0. It wraps to power[0] = 1, and the affine step then gives 0x1F ^ 0x63 =
        // 0x7C.
        const unsigned inverse = v == 0 ? 0u : power[(255u - log[v]) % 255u];
        t.v[v] = static_cast<UCHAR>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^
                                    Rotl8(inverse, 4) ^ 0x63u);
    }
    return t;
}

constexpr ByteTable kSbox = MakeSbox();

constexpr ByteTable MakeMulTable(unsigned factor)
{
    ByteTable t{};
    for (unsigned x = 0; x < 256; ++x) {
        t.v[x] = static_cast<UCHAR>(GfMul(x, factor));
    }
    return t;
}

// Forward MixColumns multiplies by 1, 2 and 3 only, so these two tables cover it. kMul2 also steps
// the round constant of the key expansion.
constexpr ByteTable kMul2 = MakeMulTable(2);
constexpr ByteTable kMul3 = MakeMulTable(3);

// A wrong table stops the build. Entry 0x00 checks the special case of zero, whose "inverse" is 0
// and which is left with the affine constant 0x63.
static_assert(kSbox.v[0x00] == 0x63 && kSbox.v[0x53] == 0xED && kSbox.v[0xFF] == 0x16, "FIPS-197 S-box");
static_assert(kMul2.v[0x80] == 0x1B && kMul3.v[0x80] == 0x9B, "GF(2^8) tables");

// ---- the cipher --------------------------------------------------------------------------------------
// The state is the block in input order: byte 4c + r is row r of column c.
void AddRoundKey(UCHAR* state, const UCHAR* roundKey)
{
    for (int i = 0; i < AES_BLOCK_SIZE; ++i) {
        state[i] ^= roundKey[i];
    }
}

// SubBytes and ShiftRows in one pass: row r moves r columns to the left.
void SubShift(UCHAR* state)
{
    // The result goes to a second block because a later column still needs bytes of the earlier
    // ones; writing in place would mix old and substituted values.
    UCHAR t[AES_BLOCK_SIZE];
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // Row r of column c comes from column c + r, modulo 4. For example, c = 3, r = 1 reads
            // column 0, so t[13] is the S-box value of state[1].
            t[4 * c + r] = kSbox.v[state[4 * ((c + r) & 3) + r]];
        }
    }
    std::memcpy(state, t, sizeof(t));
}

void MixColumns(UCHAR* state)
{
    for (int c = 0; c < 4; ++c) {
        UCHAR* col = state + 4 * c;
        // The four old bytes are kept first, since every output byte of the column depends on all
        // of them.
        const UCHAR a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] = static_cast<UCHAR>(kMul2.v[a0] ^ kMul3.v[a1] ^ a2 ^ a3);
        col[1] = static_cast<UCHAR>(a0 ^ kMul2.v[a1] ^ kMul3.v[a2] ^ a3);
        col[2] = static_cast<UCHAR>(a0 ^ a1 ^ kMul2.v[a2] ^ kMul3.v[a3]);
        col[3] = static_cast<UCHAR>(kMul3.v[a0] ^ a1 ^ a2 ^ kMul2.v[a3]);
    }
}

// Needs rounds + 1 round keys of 16 bytes, laid out as AES_ExpandKey writes them, and the round
// count it returned. Input and output may be the same block, because the work is done on a local
// copy; the GMAC code relies on this when it computes H.
void EncryptBlock(const UCHAR* roundKeys, ULONG rounds, const UCHAR* input, UCHAR* output)
{
    UCHAR state[AES_BLOCK_SIZE];
    std::memcpy(state, input, sizeof(state));
    AddRoundKey(state, roundKeys);
    for (ULONG round = 1; round < rounds; ++round) {
        SubShift(state);
        MixColumns(state);
        AddRoundKey(state, roundKeys + AES_BLOCK_SIZE * round);
    }
    // The last round has no MixColumns, as the cipher defines it, so it stands outside the loop.
    SubShift(state);
    AddRoundKey(state, roundKeys + AES_BLOCK_SIZE * rounds);
    std::memcpy(output, state, sizeof(state));
}

// Overwrites key material on the stack in a way the compiler keeps.
void Wipe(void* block, size_t size)
{
    // Stores through a volatile pointer must be carried out. A plain memset of a block that is
    // about to go out of scope could be removed as a dead store.
    volatile UCHAR* p = static_cast<volatile UCHAR*>(block);
    for (size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
}

// One block through the cipher under a key expanded for the call. The input length must be 16, the
// key length 16, 24 or 32 and the output room at least 16; otherwise the call is traced and nothing is
// written.
NTSTATUS CipherOneBlock(const char* who, const UCHAR* input, ULONG inputLength, const UCHAR* key, ULONG keyLength,
                        UCHAR* output, PULONG outputLength)
{
    const bool keyOk = keyLength == 16 || keyLength == 24 || keyLength == 32;
    // outputLength is tested for null before it is read, and the trace below repeats that test
    // because a null pointer also lands there.
    if (input == nullptr || key == nullptr || output == nullptr || inputLength != AES_BLOCK_SIZE || !keyOk ||
        outputLength == nullptr || *outputLength < AES_BLOCK_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "%s: input length %u, key length %u, output room %u refused", who,
                 static_cast<unsigned>(inputLength), static_cast<unsigned>(keyLength),
                 outputLength != nullptr ? static_cast<unsigned>(*outputLength) : 0u);
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR roundKeys[AES_ROUND_KEYS_SIZE];
    // The key length was checked above, so the expansion cannot return 0 rounds here.
    const ULONG rounds = AES_ExpandKey(key, keyLength, roundKeys);
    EncryptBlock(roundKeys, rounds, input, output);
    Wipe(roundKeys, sizeof(roundKeys));
    *outputLength = AES_BLOCK_SIZE;
    return STATUS_SUCCESS;
}

// ---- GCM ---------------------------------------------------------------------------------------------
void Inc32(UCHAR* block)
{
    // Counts in the last four bytes, most significant first, and stops at the first byte that does
    // not wrap. For example, 00 00 00 FF becomes 00 00 01 00; FF FF FF FF becomes zero and the
    // carry does not reach byte 11, so the IV part stays as it is.
    for (int i = AES_BLOCK_SIZE - 1; i >= AES_BLOCK_SIZE - 4; --i) {
        if (++block[i] != 0) {
            break;
        }
    }
}

}  // namespace

ULONG AES_ExpandKey(const UCHAR* key, ULONG keyLength, UCHAR* roundKeys)
{
    if (key == nullptr || roundKeys == nullptr || (keyLength != 16 && keyLength != 24 && keyLength != 32)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "%s: key length %u refused", __func__, static_cast<unsigned>(keyLength));
        return 0;
    }
    // Key words of 4 bytes: 4, 6 or 8. They give 10, 12 or 14 rounds and 44, 52 or 60 schedule
    // words; 60 words are 240 bytes, exactly AES_ROUND_KEYS_SIZE.
    const ULONG nk = keyLength / 4;
    const ULONG rounds = nk + 6;
    const ULONG words = 4 * (rounds + 1);
    // The key itself forms the first nk words; each later word is derived from the one before it
    // and the one nk places back.
    std::memcpy(roundKeys, key, keyLength);
    UCHAR rcon = 1;
    for (ULONG i = nk; i < words; ++i) {
        UCHAR t[4];
        std::memcpy(t, roundKeys + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // Byte 0 is saved because the rotation overwrites it before t[3] needs it.
            const UCHAR first = t[0];
            t[0] = static_cast<UCHAR>(kSbox.v[t[1]] ^ rcon);
            t[1] = kSbox.v[t[2]];
            t[2] = kSbox.v[t[3]];
            t[3] = kSbox.v[first];
            // The round constant doubles in GF(2^8): 1, 2, 4 up to 0x80, then 0x1B and 0x36. A
            // 16-byte key uses all ten of these, at words 4, 8 and so on to 40.
            rcon = kMul2.v[rcon];
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys (nk = 8) get here: the word in the middle of each group of eight
            // passes the S-box without rotation or round constant.
            for (UCHAR& b : t) {
                b = kSbox.v[b];
            }
        }
        for (int j = 0; j < 4; ++j) {
            roundKeys[4 * i + j] = static_cast<UCHAR>(roundKeys[4 * (i - nk) + j] ^ t[j]);
        }
    }
    return rounds;
}

NTSTATUS AES_Encrypt(const UCHAR* input, ULONG inputLength, const UCHAR* key, ULONG keyLength, UCHAR* output,
                     PULONG outputLength)
{
    return CipherOneBlock(__func__, input, inputLength, key, keyLength, output, outputLength);
}

void gcm_block_shift_right(UCHAR* block)
{
    // Runs from the last byte to the first, so that each byte takes its top bit from a neighbour
    // that has not been shifted yet.
    for (int i = AES_BLOCK_SIZE - 1; i > 0; --i) {
        block[i] = static_cast<UCHAR>((block[i] >> 1) | (block[i - 1] << 7));
    }
    block[0] = static_cast<UCHAR>(block[0] >> 1);
}

void gcm_gf128_mult(const UCHAR* x, const UCHAR* y, UCHAR* z)
{
    // The product is gathered in a local block and copied out at the end, which is what lets z be
    // x or y; gcm_ghash_update multiplies y in place.
    UCHAR product[AES_BLOCK_SIZE] = {};
    UCHAR v[AES_BLOCK_SIZE];
    std::memcpy(v, y, sizeof(v));
    for (int i = 0; i < AES_BLOCK_SIZE; ++i) {
        // GCM numbers bits from the top of byte 0, so x is read from bit 7 downwards. At step i, v
        // holds y multiplied by the i-th power of the field's variable and is added where x has a
        // one.
        for (int bit = 7; bit >= 0; --bit) {
            if ((x[i] & (1u << bit)) != 0) {
                for (int j = 0; j < AES_BLOCK_SIZE; ++j) {
                    product[j] ^= v[j];
                }
            }
            // The bit about to fall out must be read before the shift; it decides whether the
            // reduction follows.
            const bool carry = (v[AES_BLOCK_SIZE - 1] & 1u) != 0;
            gcm_block_shift_right(v);
            if (carry) {
                v[0] ^= 0xE1;  // R = 11100001 || 0^120
            }
        }
    }
    std::memcpy(z, product, sizeof(product));
}

void gcm_ghash_update(const UCHAR* h, const UCHAR* data, ULONG length, UCHAR* y)
{
    ULONG offset = 0;
    // XORing only the bytes that exist equals padding the last block with zeros. For example, 20
    // bytes take two multiplications, over 16 and 4 bytes. A message fed in several calls must
    // therefore be split at multiples of 16; a length of 0 leaves y unchanged.
    while (offset < length) {
        const ULONG piece = length - offset < AES_BLOCK_SIZE ? length - offset : AES_BLOCK_SIZE;
        for (ULONG i = 0; i < piece; ++i) {
            y[i] ^= data[offset + i];
        }
        gcm_gf128_mult(y, h, y);
        offset += piece;
    }
}

NTSTATUS aes_gcm_ctr_crypt(const UCHAR* key, ULONG keyLength, const UCHAR* initialCounterBlock, const UCHAR* input,
                           ULONG length, UCHAR* output)
{
    // Tested before the pointers, so an empty message succeeds even with null pointers or an
    // unusable key length.
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (key == nullptr || initialCounterBlock == nullptr || input == nullptr || output == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR roundKeys[AES_ROUND_KEYS_SIZE];
    const ULONG rounds = AES_ExpandKey(key, keyLength, roundKeys);
    if (rounds == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR counter[AES_BLOCK_SIZE];
    UCHAR keystream[AES_BLOCK_SIZE];
    // Counting is done on a copy; the caller's counter block is not advanced, so continuing a
    // message needs a block computed by the caller.
    std::memcpy(counter, initialCounterBlock, sizeof(counter));
    for (ULONG offset = 0; offset < length; offset += AES_BLOCK_SIZE) {
        EncryptBlock(roundKeys, rounds, counter, keystream);
        const ULONG piece = length - offset < AES_BLOCK_SIZE ? length - offset : AES_BLOCK_SIZE;
        for (ULONG i = 0; i < piece; ++i) {
            output[offset + i] = static_cast<UCHAR>(input[offset + i] ^ keystream[i]);
        }
        Inc32(counter);
    }
    Wipe(roundKeys, sizeof(roundKeys));
    // The keystream goes too: XORed with the output it would give back the input.
    Wipe(keystream, sizeof(keystream));
    return STATUS_SUCCESS;
}

int aes_gcm_ad_impl(const UCHAR* aad, ULONG aadLength, const UCHAR* key, ULONG keyLength, const UCHAR* iv,
                    ULONG ivLength, const UCHAR* expectedTag)
{
    // A null AAD is accepted only with length 0. The upper bound keeps the length in bits within
    // 32 bits: 0x1FFFFFFF * 8 = 0xFFFFFFF8.
    if (key == nullptr || iv == nullptr || expectedTag == nullptr || (aad == nullptr && aadLength != 0) ||
        ivLength != GCM_IV_SIZE || aadLength > 0x1FFFFFFFu) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "%s: IV length %u or AAD length %u refused", __func__,
                 static_cast<unsigned>(ivLength), static_cast<unsigned>(aadLength));
        return -1;
    }
    UCHAR roundKeys[AES_ROUND_KEYS_SIZE];
    const ULONG rounds = AES_ExpandKey(key, keyLength, roundKeys);
    if (rounds == 0) {
        return -1;
    }
    // H = E(K, 0^128); J0 = IV || 0^31 || 1.
    UCHAR h[AES_BLOCK_SIZE] = {};
    EncryptBlock(roundKeys, rounds, h, h);
    UCHAR j0[AES_BLOCK_SIZE] = {};
    std::memcpy(j0, iv, GCM_IV_SIZE);
    // With a 12-byte IV the first counter block is the IV followed by the 32-bit number 1; other
    // IV lengths would need a GHASH here and were refused above.
    j0[AES_BLOCK_SIZE - 1] = 1;
    // S = GHASH(A || 0^v || [len(A)]64 || [len(C) = 0]64).
    UCHAR s[AES_BLOCK_SIZE] = {};
    gcm_ghash_update(h, aad, aadLength, s);
    UCHAR lengths[AES_BLOCK_SIZE] = {};
    // Fills bytes 0 to 7; bytes 8 to 15 stay zero as the ciphertext length. For example, 48 bytes
    // of AAD are written as 384, or 0x180.
    WriteBe64(lengths, static_cast<ULONG64>(aadLength) * 8);
    gcm_ghash_update(h, lengths, sizeof(lengths), s);
    // T = GCTR(J0, S) = E(K, J0) XOR S.
    UCHAR tag[AES_BLOCK_SIZE];
    EncryptBlock(roundKeys, rounds, j0, tag);
    UCHAR difference = 0;
    // The differences of all 16 bytes are collected before the decision, so the running time does
    // not tell where the first mismatch is.
    for (int i = 0; i < GCM_TAG_SIZE; ++i) {
        difference = static_cast<UCHAR>(difference | ((tag[i] ^ s[i]) ^ expectedTag[i]));
    }
    Wipe(roundKeys, sizeof(roundKeys));
    Wipe(h, sizeof(h));
    if (difference != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: the tag does not match", __func__);
        return -1;
    }
    return 0;
}

// ---- the BIP-GMAC-256 check ---------------------------------------------------------------------------
namespace {

constexpr ULONG kMmeLength = 26;  // element id, length 24, key id 2, IPN 6, MIC 16
constexpr ULONG kMinMmeFrameLength = DOT11_HEADER_LENGTH + 2 + kMmeLength;  // with the reason code: 52
// Frames up to this length are checked; their AAD is built on the stack.
constexpr ULONG kMaxFrameLength = 512;
constexpr UCHAR kMmeElementId = 76;
constexpr UCHAR kMmeBodyLength = 24;
constexpr ULONG kBipGmacKeyLength = 32;
// Frame-control bits the AAD carries as zero: Retry, Power Management and More Data.
constexpr UCHAR kFcMaskedBits = 0x38;

}  // namespace

// The checks run from cheap to costly: length, key, element, IPN, then the MIC. The port's replay
// counter changes only after all of them pass, so a dropped frame leaves no trace in it.
BOOLEAN rsnCheckBipGmac(PMP_PORT port, PRX_DMAQ_DESC record)
{
    if (port == nullptr || record == nullptr || record->Frame == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "%s: no port or frame", __func__);
        return FALSE;
    }
    const UCHAR* frame = record->Frame;
    const ULONG length = record->FrameLength;
    // The lower bound keeps the MIC element from reaching into the header or reason code. The
    // upper bound protects the AAD buffer: 512 bytes of frame need 20 + 488 = 508 bytes there.
    if (length < kMinMmeFrameLength || length > kMaxFrameLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: a frame of %u bytes is not checked", __func__,
                 static_cast<unsigned>(length));
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME,
             "%s: FC %02X%02X A1 %02X:%02X:%02X:%02X:%02X:%02X A2 %02X:%02X:%02X:%02X:%02X:%02X "
             "A3 %02X:%02X:%02X:%02X:%02X:%02X reason %u, %u bytes",
             __func__, frame[0], frame[1], frame[4], frame[5], frame[6], frame[7], frame[8], frame[9], frame[10],
             frame[11], frame[12], frame[13], frame[14], frame[15], frame[16], frame[17], frame[18], frame[19],
             frame[20], frame[21], static_cast<unsigned>(frame[24] | (frame[25] << 8)),
             static_cast<unsigned>(length));
    const PORT_BIP_GMAC_KEY& bip = port->BipGmac;
    if (bip.Present == 0 || bip.Key.KeyLength != kBipGmacKeyLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: the port holds no BIP-GMAC-256 key", __func__);
        return FALSE;
    }
    // The Management MIC element closes the frame.
    const UCHAR* mme = frame + length - kMmeLength;
    // The element is located by its distance from the end, not by walking the elements. Anything
    // between the reason code and it is still covered by the MIC, as the whole body goes into the
    // AAD.
    if (mme[0] != kMmeElementId || mme[1] != kMmeBodyLength) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: element %u of length %u where the MIC element belongs",
                 __func__, mme[0], mme[1]);
        return FALSE;
    }
    // Id, length and the two-byte key id take 4 bytes, the IPN 6 more, so the MIC starts at offset
    // 10.
    const UCHAR* ipnBytes = mme + 4;
    const UCHAR* mic = mme + 10;
    const ULONG64 ipn = ReadLe48(ipnBytes);
    // Before the first accepted frame the key's own IPN is the lowest allowed value; afterwards
    // the IPN must grow. For example, with a key IPN of 5 the first frame may carry 5, but once 5
    // is accepted the next needs at least 6.
    if (bip.RxIpnValid != 0 ? ipn <= bip.RxIpn : ipn < ReadLe48(bip.Key.Ipn)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: IPN 0x%llX replayed (lowest accepted 0x%llX)", __func__,
                 static_cast<unsigned long long>(ipn),
                 static_cast<unsigned long long>(bip.RxIpnValid != 0 ? bip.RxIpn + 1 : ReadLe48(bip.Key.Ipn)));
        return FALSE;
    }
    // Nonce: address 2, then the IPN most significant byte first.
    UCHAR nonce[GCM_IV_SIZE];
    std::memcpy(nonce, frame + 10, 6);
    // The element carries the IPN least significant byte first, so it is reversed: 01 00 00 00 00
    // 00 becomes 00 00 00 00 00 01.
    for (int i = 0; i < 6; ++i) {
        nonce[6 + i] = ipnBytes[5 - i];
    }
    // AAD: the masked frame control, the three addresses, the body with the MIC as zeros.
    UCHAR aad[kMaxFrameLength];
    const ULONG bodyLength = length - DOT11_HEADER_LENGTH;
    aad[0] = frame[0];
    aad[1] = static_cast<UCHAR>(frame[1] & ~kFcMaskedBits);
    // The 18 bytes from offset 4 are the three addresses; duration and sequence control are left
    // out. Together with the frame control they make the 20 bytes in front of the body.
    std::memcpy(aad + 2, frame + 4, 18);
    // For the shortest frame, 52 bytes, the body is 28: 12 bytes are copied and 16 zeroed, which
    // makes an AAD of 48 bytes.
    std::memcpy(aad + 20, frame + DOT11_HEADER_LENGTH, bodyLength - GCM_TAG_SIZE);
    std::memset(aad + 20 + bodyLength - GCM_TAG_SIZE, 0, GCM_TAG_SIZE);
    if (aes_gcm_ad_impl(aad, 20 + bodyLength, bip.Key.aucIGTK, kBipGmacKeyLength, nonce, sizeof(nonce), mic) < 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "%s: MIC check failed (IPN 0x%llX)", __func__,
                 static_cast<unsigned long long>(ipn));
        return FALSE;
    }
    // Stored only now that the MIC is proven. Taken earlier, a damaged frame with a high IPN would
    // make the following genuine ones look replayed.
    port->BipGmac.RxIpn = ipn;
    port->BipGmac.RxIpnValid = 1;
    return TRUE;
}
