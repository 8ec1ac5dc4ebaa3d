// The chip's own absences as a group owner, against its beacon times: an absence that would cover a
// beacon time starts earlier and ends at it, none starts at one, and a schedule that cannot be kept
// clear of them is refused (no absence kept, none announced).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "fw/absence.h"

namespace {

constexpr int64_t kUs = 10;                  // clock units of 100 ns per microsecond
constexpr int64_t kPeriod = 102400 * kUs;    // a beacon every 100 TU
constexpr int64_t kFirstBeacon = 5000000;

struct OwnAbsenceCase {
    uint32_t durationUs;
    uint32_t intervalUs;
    uint32_t offsetUs;
    std::optional<int64_t> startUs;  // the first absence's start after the first beacon; none: refused
};

class OwnAbsenceAtBeaconTimes : public ::testing::TestWithParam<OwnAbsenceCase> {};

TEST_P(OwnAbsenceAtBeaconTimes, KeepsItsAbsencesClearOfTheBeaconTimes)
{
    const OwnAbsenceCase c = GetParam();
    sim::fw::OwnAbsence absence;
    absence.Set(sim::fw::AbsenceSchedule{c.durationUs, c.intervalUs, c.offsetUs});
    absence.Anchor(kFirstBeacon, kPeriod);
    const std::optional<sim::fw::AbsenceWindows> w = absence.Windows();
    if (!c.startUs) {
        EXPECT_FALSE(w.has_value());
        EXPECT_TRUE(absence.NoaElement().empty());
        EXPECT_FALSE(absence.AbsentAt(kFirstBeacon + static_cast<int64_t>(c.offsetUs) * kUs));
        return;
    }
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->start, kFirstBeacon + *c.startUs * kUs);
    EXPECT_EQ(w->duration, static_cast<int64_t>(c.durationUs) * kUs);
    EXPECT_EQ(w->interval, static_cast<int64_t>(c.intervalUs) * kUs);
    EXPECT_FALSE(absence.NoaElement().empty());
    for (int64_t k = 0; k < 8; ++k) {
        EXPECT_FALSE(absence.AbsentAt(kFirstBeacon + k * kPeriod)) << "absent at beacon time " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, OwnAbsenceAtBeaconTimes,
    ::testing::Values(OwnAbsenceCase{30000, 102400, 51200, 51200},      // clear of them as given
                      OwnAbsenceCase{60000, 102400, 51200, 42400},      // would cover the next: ends at it
                      OwnAbsenceCase{90000, 204800, 153600, 114800},    // the same, one period on
                      OwnAbsenceCase{20000, 102400, 0, 1024},           // would start at one: after the beacon's TU
                      OwnAbsenceCase{101376, 102400, 51200, 1024},      // fills the period but the beacon's TU
                      OwnAbsenceCase{101377, 102400, 51200, std::nullopt},  // no room for the beacon
                      OwnAbsenceCase{30000, 100000, 51200, std::nullopt}));  // drifts across the beacon times

}  // namespace
