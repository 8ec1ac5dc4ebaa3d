// The addresses of our simulated chips: every one begins with the prefix 02:51:5A. Its first byte has
// the locally administered bit set and its other two bytes match no maker's registered prefix, so a
// capture of the simulated air names no maker for our devices. The simulator, the tests and the docs
// take the prefix from here.
//
//     sim::chip::OurAddress(0x36, 0x02, 0x01)        // 02:51:5A:36:02:01
//     sim::chip::OurAddressText("36:02:01")          // "02:51:5A:36:02:01"
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::chip {

inline constexpr std::array<uint8_t, 3> kOurPrefix{0x02, 0x51, 0x5A};
inline constexpr const char kOurPrefixText[] = "02:51:5A";  // upper-case hex, as the driver's reports print it

// The address of ours with these last three bytes.
constexpr std::array<uint8_t, 6> OurAddress(uint8_t b3, uint8_t b4, uint8_t b5)
{
    return {kOurPrefix[0], kOurPrefix[1], kOurPrefix[2], b3, b4, b5};
}

// The text of an address of ours from the text of its last three bytes ("36:02:01"), upper-case.
inline std::string OurAddressText(const std::string& last3) { return std::string(kOurPrefixText) + ":" + last3; }

}  // namespace sim::chip
