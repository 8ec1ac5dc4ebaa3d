// Numbered data frames and their tally (see traffic.h).
#include "air/traffic.h"

#include <cstring>

namespace sim::air {

namespace {

// Builds numbered 802.11 data frames and counts which of them arrive. NumberedFrames puts the tag
// and the number behind a fixed LLC header, and TrafficTally::Take reads them back from the same
// offsets, so the two must change together. The tally keeps its marks between calls, so frames can
// be handed to it batch by batch.
constexpr uint8_t kLlc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, kTrafficEtherType >> 8, kTrafficEtherType & 0xFF};
constexpr size_t kTrafficHeader = 24;
constexpr size_t kMarks = sizeof(kLlc) + 1 + 4;  // LLC header, tag, number

}  // namespace

std::vector<Bytes> NumberedFrames(uint8_t flags, const Mac& a1, const Mac& a2, const Mac& a3, uint8_t tag,
                                  uint32_t count, size_t size)
{
    // A smaller size is raised to 37 bytes (24 + 8 + 1 + 4), which keeps the copies below inside
    // the buffer.
    size = size < kTrafficHeader + kMarks ? kTrafficHeader + kMarks : size;
    std::vector<Bytes> out(count);
    for (uint32_t n = 0; n < count; ++n) {
        Bytes& b = out[n];
        b.assign(size, static_cast<uint8_t>(n));
        b[0] = 0x08;
        b[1] = flags;
        b[2] = b[3] = 0;
        std::memcpy(&b[4], a1.data(), 6);
        std::memcpy(&b[10], a2.data(), 6);
        std::memcpy(&b[16], a3.data(), 6);
        b[22] = b[23] = 0;
        std::memcpy(&b[kTrafficHeader], kLlc, sizeof(kLlc));
        b[kTrafficHeader + sizeof(kLlc)] = tag;
        std::memcpy(&b[kTrafficHeader + sizeof(kLlc) + 1], &n, sizeof(n));
    }
    return out;
}

size_t TrafficTally::Take(const std::vector<Bytes>& frames, uint8_t tag)
{
    size_t fresh = 0;
    for (const Bytes& f : frames) {
        // Bit 0x80 of the first byte marks a QoS frame, whose LLC header starts at byte 26 instead
        // of 24.
        const size_t header = (!f.empty() && (f[0] & 0x80) != 0) ? kTrafficHeader + 2 : kTrafficHeader;
        if (f.size() < header + kMarks || std::memcmp(&f[header], kLlc, sizeof(kLlc)) != 0 ||
            f[header + sizeof(kLlc)] != tag) {
            continue;
        }
        uint32_t n = 0;
        std::memcpy(&n, &f[header + sizeof(kLlc) + 1], sizeof(n));
        // A number beyond the expected count has no entry in seen and is skipped.
        if (n >= seen.size()) {
            continue;
        }
        if (seen[n]) {
            ++duplicates;
        } else {
            seen[n] = true;
            ++distinct;
            ++fresh;
        }
    }
    return fresh;
}

}  // namespace sim::air
