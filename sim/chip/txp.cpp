/*
 * Decodes one transmit buffer into a DataFrame and rejects it with a reason at the first
 * inconsistency. The fixed part is checked first, then the segment table is walked, with each
 * piece read from host memory and appended to the frame. The total is compared with the declared
 * length last. After a failure the output may be partly filled, so callers must go by the return
 * value.
 */
#include "chip/txp.h"

#include <algorithm>
#include <cstdio>

#include "kshim/host/dma.h"

namespace sim::chip {
namespace {

uint16_t TxpLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift, as a value of 0x80 or more shifted by 24 would not fit
// a signed int.
uint32_t TxpLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Offsets of each segment's address and length word inside the TXP.
struct Segment {
    unsigned address, length;
};
// Segments come in pairs of 12 bytes, with both length words between the two addresses: bytes 8-19
// hold segments 0 and 1, bytes 20-31 segments 2 and 3.
constexpr Segment kSegments[kTxpSegments] = {{8, 12}, {16, 14}, {20, 24}, {28, 26}};

}  // namespace

bool GatherDataFrame(const TxBuffer& buffer, DataFrame* out, std::string* error)
{
    char text[160];
    auto fail = [&](const char* what) {
        std::snprintf(text, sizeof(text), "data ring %u slot %u: %s", buffer.ring, buffer.slot, what);
        *error = text;
        return false;
    };
    // Must come first: the copy and the table reads below rely on all 64 bytes being there.
    if (buffer.length != kDataDescriptorLength) {
        return fail("descriptor length is not 64");
    }
    *out = DataFrame{};
    out->ring = buffer.ring;
    std::copy(buffer.data, buffer.data + kTxdSize, out->txd);
    const uint8_t* txp = buffer.data + kTxdSize;
    const uint16_t token = TxpLe16(txp);
    if ((token & kTxpTokenValid) == 0) {
        return fail("token without valid bit");
    }
    out->token = token & ~kTxpTokenValid;
    const uint32_t declared = TxpLe32(buffer.data) & 0xFFFF;
    // Keeps the subtraction of 32 further down from wrapping around.
    if (declared < kTxdSize) {
        return fail("descriptor length below 32");
    }
    bool last = false;
    for (unsigned k = 0; k < kTxpSegments && !last; ++k) {
        const uint16_t word = TxpLe16(txp + kSegments[k].length);
        // Bits 0-11 are the length, bits 12-14 address bits 32-34, bit 15 the last mark. 0x9064 is
        // a last segment of 100 bytes whose address lies 4 GiB above its low word.
        const uint32_t length = word & 0x0FFF;
        const uint64_t address = TxpLe32(txp + kSegments[k].address) | (static_cast<uint64_t>((word >> 12) & 0x7) << 32);
        last = (word & kTxpSegmentLast) != 0;
        ++out->segments;
        // An empty segment still counts and may carry the last mark.
        if (length == 0) {
            continue;
        }
        const size_t at = out->frame.size();
        out->frame.resize(at + length);
        if (!kshim::host::DmaRead(address, out->frame.data() + at, length)) {
            return fail("segment outside host memory");
        }
    }
    if (!last) {
        return fail("no segment marked last");
    }
    // A declared length of 132 needs exactly 100 bytes of frame, for example segments of 60 and
    // 40.
    if (out->frame.size() != declared - kTxdSize) {
        std::snprintf(text, sizeof(text), "data ring %u slot %u: segments hold %zu bytes, descriptor declares %u",
                      buffer.ring, buffer.slot, out->frame.size(), declared - static_cast<unsigned>(kTxdSize));
        *error = text;
        return false;
    }
    return true;
}

}  // namespace sim::chip
