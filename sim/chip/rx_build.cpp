// Receive buffers of frames and reports, as the device writes them.
#include "chip/rx_build.h"

#include <cstring>

namespace sim::chip {

namespace {

// Stores v little-endian, so 0x11223344 becomes 44 33 22 11. The buffer grows when the word does
// not fit, which lets a caller append by passing b.size() as the position.
void RxBuildPut32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4) {
        b.resize(at + 4);
    }
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

// The old word is read without a bounds check before anything can grow, so the word must already
// exist. BuildRxFrame meets this by starting from l.base bytes, which cover every word it ORs
// into.
void Or32(std::vector<uint8_t>& b, unsigned word, uint32_t bits) { RxBuildPut32(b, 4 * word, Get32(b, 4 * word) | bits); }

struct Layout {
    size_t base;
    unsigned flagWord;
    unsigned g4Bit, g1Bit, g2Bit, g3Bit, g5Bit;  // flag bits (g5Bit 32: none)
    size_t g4, g1, g2, g3, g5;                   // sizes
};

Layout LayoutOf(RxdGeneration gen)
{
    switch (gen) {
    case RxdGeneration::Older:
        return {16, 0, 28, 25, 26, 27, 32, 16, 16, 8, 24, 0};
    case RxdGeneration::Second:
        return {24, 1, 14, 11, 12, 13, 15, 16, 16, 8, 8, 72};
    case RxdGeneration::Third:
    default:
        return {32, 1, 19, 16, 17, 18, 20, 16, 16, 16, 16, 96};
    }
}

}  // namespace

// The length sits in the low 16 bits and the type at the top: on Older, length 100 with type 2
// gives 0x40000064.
uint32_t RxWord0(RxdGeneration gen, uint32_t byteCount, uint8_t type)
{
    const unsigned shift = gen == RxdGeneration::Older ? 29 : 27;
    return (byteCount & 0xFFFF) | (static_cast<uint32_t>(type) << shift);
}

// Optional groups are gathered first, then placed between the fixed words and the padded frame. A
// Third frame of 100 bytes with packet number, time stamp and no padding takes 32 + 16 + 16 + 100
// = 164 bytes.
std::vector<uint8_t> BuildRxFrame(RxdGeneration gen, const RxdFields& f, const std::vector<uint8_t>& frame)
{
    const Layout l = LayoutOf(gen);
    std::vector<uint8_t> b(l.base, 0);
    uint32_t flags = 0;
    std::vector<uint8_t> groups;
    auto addGroup = [&](unsigned bit, size_t size, const uint8_t* data, size_t length) {
        flags |= 1u << bit;
        const size_t at = groups.size();
        groups.resize(at + size, 0);
        if (data != nullptr) {
            // Data longer than the group is cut off and shorter data leaves zeros behind it, so
            // the group keeps its fixed size.
            std::memcpy(groups.data() + at, data, std::min(size, length));
        }
    };
    if (f.packetNumber) {
        addGroup(l.g1Bit, l.g1, f.packetNumber->data(), 6);
    }
    if (f.timeStamp) {
        addGroup(l.g2Bit, l.g2, f.timeStamp->data(), 8);
    }
    if (f.rxVector) {
        uint8_t v[24] = {};
        for (int w = 0; w < 2; ++w) {
            for (int i = 0; i < 4; ++i) {
                v[4 * w + i] = static_cast<uint8_t>((*f.rxVector)[w] >> (8 * i));
            }
        }
        // Only the low half of the third word is used, making 10 bytes. Second has an 8-byte group
        // and so drops these two; Older and Third keep them.
        v[8] = static_cast<uint8_t>((*f.rxVector)[2]);
        v[9] = static_cast<uint8_t>((*f.rxVector)[2] >> 8);
        addGroup(l.g3Bit, l.g3, v, sizeof(v));
    }
    // The size check also keeps Older from shifting by 32, which would be undefined.
    if (f.longRxVector && l.g5 != 0) {
        addGroup(l.g5Bit, l.g5, f.longRxVector->data(), f.longRxVector->size());
    }
    b.insert(b.end(), groups.begin(), groups.end());
    b.insert(b.end(), f.headerPadding, 0);
    b.insert(b.end(), frame.begin(), frame.end());
    const uint32_t byteCount = static_cast<uint32_t>(b.size());
    RxBuildPut32(b, 0, RxWord0(gen, byteCount, kRxTypeFrame));
    // Must follow the write of word 0: on Older the flags share that word and would be
    // overwritten.
    Or32(b, l.flagWord, flags);
    b[12] = f.channel;
    switch (gen) {
    case RxdGeneration::Older:
        Or32(b, 1, (f.unicast ? 0x2u : 0) | (f.group ? 0x4u : 0) | ((f.keyIndex & 3u) << 6) |
                       ((f.amsduPosition & 3u) << 24) | ((f.bssIndex & 0x3Fu) << 26) |
                       (f.headerPadding != 0 ? (1u << 22) : 0));
        Or32(b, 2, f.wlanIndex | ((f.tid & 7u) << 8) | (f.olderErrors & 0x03FE0000u));
        Or32(b, 3, (f.wake ? (1u << 8) : 0) | f.wakeWord);
        break;
    case RxdGeneration::Second:
        Or32(b, 1, f.wlanIndex | ((f.securityMode & 0x1Fu) << 16) | ((f.keyIndex & 3u) << 21));
        // Padding is stored in 2-byte units, so 2 bytes set 0x4000 here and 0x2000 on Third,
        // whereas Older only flags that there is padding.
        Or32(b, 2, (f.bssIndex & 0x3Fu) | (f.translated ? (1u << 13) : 0) | (((f.headerPadding / 2u) & 3u) << 14) |
                       ((f.tid & 7u) << 16) | (f.fragment ? (1u << 27) : 0));
        Or32(b, 3, (f.unicast ? (1u << 16) : 0) | (f.group ? (1u << 17) : 0) | (f.wake ? (1u << 19) : 0));
        Or32(b, 4, (f.amsduPosition & 3u) | f.wakeWord);
        break;
    case RxdGeneration::Third:
        Or32(b, 1, f.wlanIndex | ((f.keyIndex & 3u) << 21));
        Or32(b, 2, (f.bssIndex & 0x3Fu) | (f.translated ? (1u << 7) : 0) | (((f.headerPadding / 2u) & 7u) << 13) |
                       ((f.securityMode & 0x1Fu) << 16) | (f.fragment ? (1u << 27) : 0));
        Or32(b, 3, (f.unicast ? (1u << 16) : 0) | (f.group ? (1u << 17) : 0) | (f.wake ? (1u << 19) : 0));
        Or32(b, 4, (f.amsduPosition & 3u) | ((f.tid & 7u) << 3));
        Or32(b, 5, f.wakeWord);
        break;
    }
    return b;
}

std::vector<uint8_t> BuildTxDoneReport(RxdGeneration gen, uint8_t format, const std::vector<uint32_t>& entries)
{
    std::vector<uint8_t> b(4 * (2 + entries.size()), 0);  // allocated once, each word written below
    const uint32_t words = static_cast<uint32_t>(2 + entries.size());
    RxBuildPut32(b, 0, RxWord0(gen, 4 * words, kRxTypeTxDone));
    RxBuildPut32(b, 4, static_cast<uint32_t>(format & 7u) << 16);
    for (size_t i = 0; i < entries.size(); ++i) {
        RxBuildPut32(b, 8 + 4 * i, entries[i]);
    }
    return b;
}

// Packs two 15-bit tokens per entry, with 0x7FFF filling the gap after an odd last one. Tokens 1,
// 2, 3 become 0x00010001 and 0x3FFF8003.
std::vector<uint32_t> TxDoneFormat5(const std::vector<uint16_t>& tokens)
{
    std::vector<uint32_t> entries;
    for (size_t i = 0; i < tokens.size(); i += 2) {
        const uint32_t first = tokens[i] & 0x7FFFu;
        const uint32_t second = i + 1 < tokens.size() ? (tokens[i + 1] & 0x7FFFu) : 0x7FFFu;
        entries.push_back(first | (second << 15));
    }
    return entries;
}

uint32_t TxDoneStatusEntry(TxOutcome outcome)
{
    // Token pairs use bits 0-29 only, so bit 30 tells a status entry apart. Outcome value 1 gives
    // 0x50000000.
    return 0x40000000u | (static_cast<uint32_t>(outcome) << 28);
}

// A status entry applies to the tokens after it until the next one. Success is assumed at the
// start, so leading successes need none.
std::vector<uint32_t> TxDoneFormat5Outcomes(const std::vector<TxDoneToken>& tokens)
{
    std::vector<uint32_t> entries;
    TxOutcome current = TxOutcome::Success;
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i].outcome != current) {
            current = tokens[i].outcome;
            entries.push_back(TxDoneStatusEntry(current));
        }
        const uint32_t first = tokens[i].token & 0x7FFFu;
        uint32_t second = 0x7FFFu;
        // Tokens share an entry only if their outcomes match. Token 1 with Success, then 2 and 3
        // with another outcome, give three entries: 1 with filler, the status, then 2 and 3
        // together.
        if (i + 1 < tokens.size() && tokens[i + 1].outcome == current) {
            second = tokens[i + 1].token & 0x7FFFu;
            ++i;
        }
        ++i;
        entries.push_back(first | (second << 15));
    }
    return entries;
}

// The 80 zeroed bytes are always there; the flag word, a zero word and the groups follow only if a
// group is present. Group 2 alone gives 80 + 8 + 8 = 96 bytes.
std::vector<uint8_t> BuildRxReport(RxdGeneration gen, const RxReportGroups& g)
{
    const bool any = g.group1 || g.group2 || g.group3 || g.group4;
    std::vector<uint8_t> b(4 * 20, 0);
    if (any) {
        uint32_t flags = (g.group1 ? 1u << 16 : 0) | (g.group2 ? 1u << 17 : 0) | (g.group3 ? 1u << 18 : 0) |
                         (g.group4 ? 1u << 19 : 0);
        RxBuildPut32(b, 80, flags);
        RxBuildPut32(b, 84, 0);
        auto append = [&](const uint32_t* words, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                RxBuildPut32(b, b.size(), words[i]);
            }
        };
        if (g.group1) append(g.group1->data(), 18);
        if (g.group2) append(g.group2->data(), 2);
        if (g.group3) append(g.group3->data(), 4);
        if (g.group4) append(g.group4->data(), 26);
    }
    // Written last because the length is known only after the groups are appended. Bit 25 lies
    // between the length and the type, so it disturbs neither.
    RxBuildPut32(b, 0, RxWord0(gen, static_cast<uint32_t>(b.size()), kRxTypeRxReport) | (any ? (1u << 25) : 0));
    return b;
}

}  // namespace sim::chip
