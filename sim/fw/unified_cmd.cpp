// Decoding of unified firmware commands.
#include "fw/unified_cmd.h"

#include <cstdio>

namespace sim::fw {

namespace {

// Checks a raw command buffer and splits it into header fields, a fixed part and a list of TLVs,
// which can then be looked up by tag or printed as text. Decoding stops at the first broken rule
// and returns nullopt, with the reason in the caller's string if one was given. The checks run in
// a deliberate order: the prefix length comes before any header read, and the length comparisons
// come before the payload is copied.
constexpr size_t kTxd = 32;
constexpr uint8_t kPacketType = 0xA0;

uint16_t UnifiedCmdU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t UnifiedCmdU32(const uint8_t* p) { return UnifiedCmdU16(p) | (static_cast<uint32_t>(UnifiedCmdU16(p + 2)) << 16); }


}  // namespace

// Returns the first match when a tag repeats. The pointer refers into tlvs, so it is valid only
// while the command lives and that vector is unchanged.
const UniTlv* UnifiedCommand::Find(uint16_t tag) const
{
    for (const UniTlv& tlv : tlvs) {
        if (tlv.tag == tag) {
            return &tlv;
        }
    }
    return nullptr;
}

bool IsUnifiedCommand(const uint8_t* data, size_t length)
{
    // The length test must precede the read at byte 43. Only one option bit is tested, so a true
    // result does not mean that decoding will succeed.
    return data != nullptr && length >= kUniPrefixLength && (data[kTxd + 11] & 0x02) != 0;
}

std::optional<UnifiedCommand> DecodeUnifiedCommand(const uint8_t* data, size_t length, std::string* why)
{
    auto Refuse = [](std::string* reasonOut, const char* reason) -> std::optional<UnifiedCommand> {
        if (reasonOut != nullptr) {
            *reasonOut = reason;
        }
        return std::nullopt;
    };
    if (data == nullptr || length < kUniPrefixLength) {
        return Refuse(why, "shorter than descriptor and unified header");
    }
    // The descriptor's length field is 16 bits wide. This bound also keeps the later narrowing of
    // a TLV length lossless.
    if (length > 0xFFFF) {
        return Refuse(why, "longer than a descriptor can announce");
    }
    const uint8_t* h = data + kTxd;
    UnifiedCommand c;
    c.txdWord0 = UnifiedCmdU32(data);
    c.txdWord1 = UnifiedCmdU32(data + 4);
    c.headerLength = UnifiedCmdU16(h);
    c.cmdId = UnifiedCmdU16(h + 2);
    c.seq = h[7];
    c.option = h[11];
    if ((c.option & 0x02) == 0) {
        return Refuse(why, "not a unified header");
    }
    if (c.option != kUniOptionQuery && c.option != kUniOptionSet && c.option != kUniOptionSetAnswer) {
        return Refuse(why, "option byte is none of query, set, set with answer");
    }
    if ((c.txdWord0 & (1u << 24)) == 0 || (c.txdWord0 & (1u << 30)) == 0) {
        return Refuse(why, "descriptor word 0 lacks bit 24 or 30");
    }
    if ((c.txdWord1 & (1u << 14)) == 0) {
        return Refuse(why, "descriptor word 1 lacks bit 14");
    }
    if (h[5] != kPacketType) {
        return Refuse(why, "header packet type is not 0xA0");
    }
    if ((c.txdWord0 & 0xFFFF) != length) {
        return Refuse(why, "descriptor length differs from the buffer");
    }
    // The payload follows the 48-byte prefix; the header counts itself and the payload.
    if (c.headerLength < kUniHeaderLength || kTxd + c.headerLength != length) {
        return Refuse(why, "header length differs from the buffer");
    }
    if (c.cmdId > 0xFF) {
        return Refuse(why, "command id wider than a byte");
    }
    if (c.seq == 0 || c.seq > 99) {
        return Refuse(why, "sequence number outside 1..99");
    }
    // Cannot wrap, since the header length was checked above. A 68-byte buffer needs a header
    // length of 36 and leaves 20 payload bytes.
    const size_t payloadLength = c.headerLength - kUniHeaderLength;
    const uint8_t* p = data + kUniPrefixLength;
    c.payload.assign(p, p + payloadLength);
    const size_t fixed = c.cmdId == kUniCmdStaRec || c.cmdId == kUniCmdDomain ? 8 : 4;
    if (payloadLength < fixed) {
        return Refuse(why, "payload shorter than its fixed part");
    }
    c.fixed.assign(p, p + fixed);
    size_t offset = fixed;
    while (offset < payloadLength) {
        const size_t remaining = payloadLength - offset;
        if (remaining < 4) {
            return Refuse(why, "bytes after the last TLV");
        }
        uint16_t tlvLength = UnifiedCmdU16(p + offset + 2);
        // For this one command, a TLV with tag 0 and length 0 takes all the remaining bytes, its
        // own header included.
        if (tlvLength == 0 && c.cmdId == kUniCmdFactCal && UnifiedCmdU16(p + offset) == 0) {
            tlvLength = static_cast<uint16_t>(remaining);
        }
        // Without this, a zero length would never advance the loop, and 1 to 3 would give the copy
        // a reversed range.
        if (tlvLength < 4) {
            return Refuse(why, "TLV shorter than its header");
        }
        if (tlvLength > remaining) {
            return Refuse(why, "TLV past the payload's end");
        }
        UniTlv tlv;
        tlv.tag = UnifiedCmdU16(p + offset);
        // The length counts the 4-byte TLV header: 12 yields 8 value bytes, 4 yields an empty
        // value. The next TLV starts right after, with no padding skipped.
        tlv.value.assign(p + offset + 4, p + offset + tlvLength);
        c.tlvs.push_back(std::move(tlv));
        offset += tlvLength;
    }
    return c;
}

std::string Describe(const UnifiedCommand& command)
{
    char line[160];
    int n = std::snprintf(line, sizeof(line), "unified command 0x%02X option %u seq %u, %zu payload bytes, tags",
                          command.cmdId, command.option, command.seq, command.payload.size());
    // A negative snprintf result gives empty text instead of a huge size.
    std::string text(line, n > 0 ? static_cast<size_t>(n) : 0);
    for (const UniTlv& tlv : command.tlvs) {
        // Adding 4 puts the TLV header back, so an 8-byte value prints as 12.
        std::snprintf(line, sizeof(line), " 0x%02X/%zu", tlv.tag, tlv.value.size() + 4);
        text += line;
    }
    return text;
}

}  // namespace sim::fw
