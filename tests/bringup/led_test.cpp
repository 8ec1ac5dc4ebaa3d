// The LEDs of the two schemes "OemLedMode" selects, as the firmware is told of them over the device's
// life: on at the end of the bring-up, again when the OS creates the station port (second scheme), off
// when the device sleeps, on again when it wakes, off at its stop. Scheme 1 drives the chip's one LED
// GPIO (0x3601: GPIO 9; tag 0 enable, tag 1 state, state 1 on and 3 off); scheme 2 drives the chip's
// two GPIOs (0x3602: 53 and 54) with one pattern per state: radio off {1, 1}, radio on {1, 3},
// connected on the other link kind {3, 3}. Without a scheme the firmware hears of no LED.
#include <string>
#include <vector>

#include "bringup_support.h"
#include "kshim/host/wake.h"
#include "support/eventually.h"

namespace {

using bringup::BringUpTest;
using kshim::host::SleepOptions;

struct LedStep {
    uint8_t gpio;
    uint16_t tag;
    uint8_t value;
    bool operator==(const LedStep& o) const { return gpio == o.gpio && tag == o.tag && value == o.value; }
};

std::string Describe(const std::vector<LedStep>& steps)
{
    std::string s;
    for (const LedStep& l : steps) {
        s += "{" + std::to_string(l.gpio) + "," + std::to_string(l.tag) + "," + std::to_string(l.value) + "} ";
    }
    return s;
}

class Leds : public BringUpTest {
protected:
    // The LED commands the firmware took since the last call.
    std::vector<LedStep> Taken()
    {
        Quiesce();
        std::vector<LedStep> all;
        for (const auto& l : Ram().Unified().Record().leds) {
            all.push_back({l.gpio, l.tag, l.value});
        }
        std::vector<LedStep> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }

    size_t seen_ = 0;
};

struct LedRow {
    const char* name;
    uint16_t deviceId;
    uint32_t mode;
    std::vector<LedStep> start, stationPort, sleep, resume, stop;
};

const LedRow kLedRows[] = {
    {"Scheme1On3601", 0x3601, 1,
     {{9, 0, 1}, {9, 1, 1}},  // enable, then on (the chip has both bands)
     {},
     {{9, 1, 3}},
     {{9, 0, 1}, {9, 1, 1}},
     {{9, 1, 3}}},
    {"Scheme2On3602", 0x3602, 2,
     {{53, 0, 1}, {54, 0, 1}, {53, 1, 1}, {54, 1, 3}},  // enable, then radio on
     {{53, 1, 1}, {54, 1, 3}},
     {{53, 1, 1}, {54, 1, 1}},                          // radio off
     {{53, 0, 1}, {54, 0, 1}, {53, 1, 3}, {54, 1, 3}},  // enable, connected on a link narrower than 320 MHz
     {{53, 1, 1}, {54, 1, 1}}},
    {"NoSchemeOn3602", 0x3602, 0, {}, {}, {}, {}, {}},
};

void PrintTo(const LedRow& row, std::ostream* os) { *os << row.name; }

class LedSchemes : public Leds, public testing::WithParamInterface<LedRow> {};

TEST_P(LedSchemes, FollowTheDevicesLife)
{
    const LedRow& r = GetParam();
    SetConfig("OemLedMode", r.mode);
    ASSERT_NO_FATAL_FAILURE(AddDevice(r.deviceId));
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    std::vector<LedStep> got = Taken();
    EXPECT_EQ(got, r.start) << Describe(got);
    ASSERT_EQ(os_.CreateAdapter(device_, 0, WIFI_ADAPTER_WLAN_STATION), STATUS_SUCCESS);
    got = Taken();
    EXPECT_EQ(got, r.stationPort) << Describe(got);

    SleepOptions sleep;
    sleep.wake = SleepOptions::Wake::DoNotArm;
    ASSERT_EQ(os_.Sleep(device_, sleep), STATUS_SUCCESS);
    got = Taken();
    EXPECT_EQ(got, r.sleep) << Describe(got);
    ASSERT_EQ(os_.Resume(device_), STATUS_SUCCESS);
    ASSERT_TRUE(qzl_test::Eventually([&] { return !AdapterTestFlags(Adapter(), ADAPTER_FLAG_LOW_POWER_RETURN); }));
    got = Taken();
    EXPECT_EQ(got, r.resume) << Describe(got);

    ASSERT_EQ(os_.Stop(device_), STATUS_SUCCESS);
    got = Taken();
    EXPECT_EQ(got, r.stop) << Describe(got);
}

INSTANTIATE_TEST_SUITE_P(Rows, LedSchemes, testing::ValuesIn(kLedRows),
                         [](const testing::TestParamInfo<LedRow>& info) { return std::string(info.param.name); });

}  // namespace
