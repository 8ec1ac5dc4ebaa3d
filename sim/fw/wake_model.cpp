// The firmware's wake-on-WLAN: settings in, a verdict per heard frame out.
#include "fw/wake_model.h"

#include <algorithm>

namespace sim::fw {
namespace {

// Keeps the wake settings that arrive in two command formats and judges heard frames by them.
// TakeLegacy and TakeUnified write the same enable flag, magic flag and pattern list, and Match
// reads them under the same mutex, giving a verdict only while suspended and enabled. The magic
// search runs over the raw 802.11 frame, the patterns over its rebuilt Ethernet form. The two wake
// word functions turn a verdict into descriptor bits and touch no state.
constexpr uint8_t kExtended = 0xED;
constexpr uint8_t kExtWowCfg = 0x18;
constexpr uint16_t kUniSuspend = 0x05;
constexpr size_t kWakeModelHeader = 24;

// Little-endian: 01 02 00 00 reads as 0x0201. A word that runs past the end reads as 0.
uint32_t WakeModelU32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                                    static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24
                              : 0;
}

// Clamps to what is there: 16 bytes asked at 48 of a 50-byte block give 2.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    if (at >= b.size()) {
        return {};
    }
    return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at),
                                b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + n)));
}

// The Ethernet form of a data frame from the distribution system (address 1 the destination, address
// 3 the source), with its LLC/SNAP header's type; none when it has no such header.
std::optional<std::vector<uint8_t>> Ethernet(const std::vector<uint8_t>& f)
{
    if (f.size() < kWakeModelHeader + 8) {
        return std::nullopt;
    }
    const bool qos = (f[0] & 0x80) != 0;
    // The two QoS Control bytes move the LLC header from 24 to 26, so the size is checked again
    // before the body is read.
    const size_t body = kWakeModelHeader + (qos ? 2 : 0);
    if (f.size() < body + 8 || f[body] != 0xAA || f[body + 1] != 0xAA) {
        return std::nullopt;
    }
    std::vector<uint8_t> e(f.begin() + 4, f.begin() + 10);                 // destination
    e.insert(e.end(), f.begin() + 16, f.begin() + 22);                     // source
    // Skipping six bytes (AA AA, control, OUI) puts the type at byte 12, right behind the two
    // addresses, where pattern offsets expect it.
    e.insert(e.end(), f.begin() + static_cast<std::ptrdiff_t>(body + 6), f.end());  // type and payload
    return e;
}

bool IsMagic(const std::vector<uint8_t>& f)
{
    if (f.size() < kWakeModelHeader) {
        return false;
    }
    const std::vector<uint8_t> station(f.begin() + 4, f.begin() + 10);
    std::vector<uint8_t> magic(6, 0xFF);
    // The needle comes to 6 + 16 * 6 = 102 bytes and may start anywhere behind the 24-byte header.
    for (int i = 0; i < 16; ++i) {
        magic.insert(magic.end(), station.begin(), station.end());
    }
    return std::search(f.begin() + kWakeModelHeader, f.end(), magic.begin(), magic.end()) != f.end();
}

bool Matches(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& mask, const std::vector<uint8_t>& pattern)
{
    if (frame.size() < pattern.size() || pattern.empty()) {
        return false;
    }
    for (size_t n = 0; n < pattern.size(); ++n) {
        // Lowest bit first: frame byte 12 is bit 4 of mask[1]. Bytes the mask does not reach are
        // not compared.
        const bool masked = n / 8 < mask.size() && (mask[n / 8] & (1u << (n % 8))) != 0;
        if (masked && frame[n] != pattern[n]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The caller holds mutex_. Erasing first keeps one pattern per slot; a replaced one moves to the
// end of the list, which is Match's search order.
void WakeModel::SetPatternLocked(uint8_t slot, bool add, std::vector<uint8_t> mask, std::vector<uint8_t> pattern)
{
    patterns_.erase(std::remove_if(patterns_.begin(), patterns_.end(), [&](const Pattern& p) { return p.slot == slot; }),
                    patterns_.end());
    if (add) {
        patterns_.push_back({slot, std::move(mask), std::move(pattern)});
    }
}

void WakeModel::TakeLegacy(const LegacyCommand& c)
{
    // 176 is 48 + 128, so the mask at 32 and the longest pattern at 48 lie inside the block.
    if (c.cmdId != kExtended || c.extCmdId != kExtWowCfg || c.payload.size() < 176) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<uint8_t>& b = c.payload;
    switch (WakeModelU32(b, 0)) {
    case 0:
        magic_ = WakeModelU32(b, 4) != 0;
        break;
    case 1: {
        const uint32_t length = std::min<uint32_t>(WakeModelU32(b, 28), 128);
        SetPatternLocked(static_cast<uint8_t>(WakeModelU32(b, 4)), WakeModelU32(b, 8) != 0, Slice(b, 32, 16), Slice(b, 48, length));
        break;
    }
    case 5:
        enabled_ = WakeModelU32(b, 8) != 0;
        break;
    default:
        break;
    }
}

void WakeModel::TakeUnified(const UnifiedCommand& c)
{
    if (c.cmdId != kUniSuspend) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const UniTlv& t : c.tlvs) {
        if (t.tag == 1 && !t.value.empty()) {
            enabled_ = t.value[0] == 3;
            // Magic needs the enable value too, so a tag 1 that disables wake also clears it.
            magic_ = enabled_ && t.value.size() > 1 && (t.value[1] & 0x01) != 0;
        } else if (t.tag == 4 && t.value.size() >= 21) {
            // The value starts at payload byte 8: mask from payload byte 13, pattern from byte 29.
            const uint8_t length = std::min<uint8_t>(t.value[3], 128);
            SetPatternLocked(t.value[1], t.value[2] != 0, Slice(t.value, 5, 16), Slice(t.value, 21, length));
        }
    }
}

void WakeModel::SetSuspended(bool suspended)
{
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_ = suspended;
}

bool WakeModel::Suspended() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return suspended_;
}

std::optional<WakeMatch> WakeModel::Match(const std::vector<uint8_t>& frame) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!suspended_ || !enabled_ || frame.size() < kWakeModelHeader || (frame[0] & 0x0C) != 0x08) {
        return std::nullopt;
    }
    // Magic goes first: a frame that also fits a pattern is reported as magic with slot 0.
    if (magic_ && IsMagic(frame)) {
        return WakeMatch{true, 0};
    }
    const std::optional<std::vector<uint8_t>> ethernet = Ethernet(frame);
    if (!ethernet) {
        return std::nullopt;
    }
    for (const Pattern& p : patterns_) {
        if (Matches(*ethernet, p.mask, p.pattern)) {
            return WakeMatch{false, p.slot};
        }
    }
    return std::nullopt;
}

uint32_t WakeModel::Arvel2xWakeWord(const WakeMatch& match)
{
    // The slot keeps its low four bits; slot 3 gives 0x4000 | 0x18000 = 0x1C000.
    return match.magic ? (1u << 13) : (1u << 14) | ((static_cast<uint32_t>(match.slot) & 0xF) << 15);
}

uint32_t WakeModel::Arvel3xWakeWord(const WakeMatch& match)
{
    // Slot 3 gives 0x1000000 | 0x6000000 = 0x7000000.
    return match.magic ? (1u << 23) : (1u << 24) | ((static_cast<uint32_t>(match.slot) & 0xF) << 25);
}

}  // namespace sim::fw
