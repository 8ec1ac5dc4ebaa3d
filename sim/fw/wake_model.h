// The firmware's wake-on-WLAN while the host sleeps (docs/hardware.md, "Wake-on-WLAN and the PCI
// suspend handshake"): the wake settings the host gave (the 176-byte blocks of extended command 0x18 on the second generation, the
// unified suspend command 0x05 on the third) and the PCI suspend handshake decide whether a data frame
// heard on the air wakes the host. A frame that does is written into the frame ring with the wake bits
// of its descriptor: a magic packet (six 0xFF bytes, then the station's address sixteen times, in its
// payload) or a frame that matches a bitmap pattern (an Ethernet frame: destination, source, type,
// payload; mask bit n covers byte n).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "fw/legacy_cmd.h"
#include "fw/unified_cmd.h"

namespace sim::fw {

struct WakeMatch {
    bool magic = false;
    uint8_t slot = 0;  // the pattern's slot when not magic
};

class WakeModel {
public:
    void TakeLegacy(const LegacyCommand& command);
    void TakeUnified(const UnifiedCommand& command);
    void SetSuspended(bool suspended);
    bool Suspended() const;
    // What a heard 802.11 data frame (plain text) wakes, while the host sleeps with wake enabled.
    std::optional<WakeMatch> Match(const std::vector<uint8_t>& frame) const;
    // The second generation's descriptor word (byte 16) for a match: bit 13 magic, bit 14 and the
    // slot in bits 15-18 for a pattern.
    static uint32_t Arvel2xWakeWord(const WakeMatch& match);
    // The third generation's descriptor word DW5 (byte 20) for a match: bit 23 magic, bit 24 and the
    // slot in bits 25-28 for a pattern.
    static uint32_t Arvel3xWakeWord(const WakeMatch& match);

private:
    struct Pattern {
        uint8_t slot = 0;
        std::vector<uint8_t> mask;
        std::vector<uint8_t> pattern;
    };
    void SetPatternLocked(uint8_t slot, bool add, std::vector<uint8_t> mask, std::vector<uint8_t> pattern);

    mutable std::mutex mutex_;  // a leaf lock: taken on the command path and the radio's
    bool suspended_ = false;
    bool enabled_ = false;
    bool magic_ = false;
    std::vector<Pattern> patterns_;
};

}  // namespace sim::fw
