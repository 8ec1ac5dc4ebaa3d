// Decoding of legacy firmware commands.
#include "fw/legacy_cmd.h"

#include <cstdio>

namespace sim::fw {

namespace {

// Built from single bytes, so `p` needs no alignment and host byte order does not matter: 34 12
// reads as 0x1234. The caller must have checked the bounds.
uint16_t LegacyCmdU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LegacyCmdU32(const uint8_t* p) { return LegacyCmdU16(p) | (static_cast<uint32_t>(LegacyCmdU16(p + 2)) << 16); }

std::optional<LegacyCommand> Refuse(std::string* why, const std::string& reason)
{
    if (why != nullptr) {
        *why = reason;
    }
    return std::nullopt;
}

}  // namespace

// Checks run in order and the first failure decides the reason; on success `*why` is left
// untouched.
std::optional<LegacyCommand> DecodeLegacyCommand(Generation generation, const uint8_t* data, size_t length,
                                                 std::string* why)
{
    // Must precede every read below, since the fixed offsets reach into the second 32 bytes.
    // Exactly 64 bytes pass and give an empty payload.
    if (data == nullptr || length < kLegacyPrefixLength) {
        return Refuse(why, "shorter than descriptor and header");
    }
    // The announced length has 16 bits, so a longer buffer could never match it.
    if (length > 0xFFFF) {
        return Refuse(why, "longer than a descriptor can announce");
    }
    LegacyCommand c;
    const uint8_t* h = data + kTxdLength;
    c.option = h[11];
    if (c.option & kOptionUnified) {
        return Refuse(why, "unified header");
    }
    c.txdWord0 = LegacyCmdU32(data);
    c.txdWord1 = LegacyCmdU32(data + 4);
    c.headerLength = LegacyCmdU16(h);
    c.queueId = LegacyCmdU16(h + 2);
    c.cmdId = h[4];
    c.packetType = h[5];
    c.setQuery = h[6];
    c.seq = h[7];
    c.extCmdId = h[9];
    c.byte42 = h[10];
    if (generation == Generation::Older) {
        c.txdLength = LegacyCmdU16(data);
    } else {
        // The same low 16 bits as on the older chip, which skips the bit and packet type checks
        // here.
        c.txdLength = static_cast<uint16_t>(c.txdWord0 & 0xFFFF);
        if ((c.txdWord0 & (1u << 24)) == 0) {
            return Refuse(why, "descriptor word 0 lacks bit 24");
        }
        if (generation == Generation::Third && (c.txdWord0 & (1u << 30)) == 0) {
            return Refuse(why, "descriptor word 0 lacks bit 30");
        }
        if (c.packetType != kCommandPacketType) {
            return Refuse(why, "header packet type is not 0xA0");
        }
    }
    if (c.txdLength != length) {
        return Refuse(why, "descriptor length differs from the buffer");
    }
    // The older chip leaves the header length out before its RAM code runs.
    const bool headerLengthPresent = generation != Generation::Older || c.headerLength != 0;
    // A 70-byte buffer needs header length 38, that is 32 plus 6 payload bytes. Zero passes on the
    // older generation only.
    if (headerLengthPresent && c.headerLength != length - kTxdLength) {
        return Refuse(why, "header length differs from the buffer");
    }
    c.payload.assign(data + kLegacyPrefixLength, data + length);
    return c;
}

std::string Describe(const LegacyCommand& command)
{
    char line[160];
    // The output is bounded by the size of `line` and always terminated; the payload appears only
    // as its size.
    std::snprintf(line, sizeof(line), "command 0x%02X set/query %u seq %u ext 0x%02X queue 0x%04X, %zu payload bytes",
                  command.cmdId, command.setQuery, command.seq, command.extCmdId, command.queueId,
                  command.payload.size());
    return line;
}

}  // namespace sim::fw
