// Numbered data frames for traffic between our devices through their OSes' data paths, and the
// tally of what arrived: each frame is 802.11 in the OS's format (frame control byte 1 gives To-DS or
// From-DS, addresses 1 to 3 as given), then an LLC header of a local experimental ether type (0x88B5),
// the sender's tag byte and the frame's number (little-endian u32), filled to its size.
#pragma once

#include <cstdint>
#include <vector>

#include "air/ieee80211.h"

namespace sim::air {

constexpr uint16_t kTrafficEtherType = 0x88B5;

std::vector<Bytes> NumberedFrames(uint8_t flags, const Mac& a1, const Mac& a2, const Mac& a3, uint8_t tag,
                                  uint32_t count, size_t size = 300);

// Which of `count` numbered frames of one tag arrived, and how many twice. A frame's LLC header is
// looked for behind its 802.11 header (QoS control included when the frame is a QoS frame).
struct TrafficTally {
    explicit TrafficTally(uint32_t count) : seen(count) {}
    // Counts the frames of this tag among `frames`; returns how many were new.
    size_t Take(const std::vector<Bytes>& frames, uint8_t tag);
    std::vector<bool> seen;
    size_t distinct = 0;
    size_t duplicates = 0;
};

}  // namespace sim::air
