// The world of the traffic tests: one HT access point "traffic" on 2.4 GHz channel 1, heard at -40 dBm.
#pragma once

#include "air/ieee80211.h"

namespace qzl_test {

inline constexpr sim::air::Mac kTrafficAp = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};

inline constexpr char kTrafficWorld[] = R"([[ap]]
name = "traffic"
ssid = "traffic"
bssid = "02:a0:00:00:00:01"
band = "2.4"
channel = 1
phy = ["ht"]
signal = -40
)";

}  // namespace qzl_test
