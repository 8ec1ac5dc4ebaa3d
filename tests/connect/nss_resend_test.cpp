// A change of the linked station's stream count is announced to its access point (on a 2.4 GHz HT
// link the SM power save action frame); the firmware's transmit status of the announcement tells the
// driver whether it went out: a lost one is sent again, at most five times.
#include <atomic>
#include <vector>

#include "Common/mlme/mlmeaction.h"
#include "datapath/traffic_support.h"
#include "support/chip_name.h"

namespace {

using namespace traffic;

class NssAnnouncement : public TrafficTest {
protected:
    // An SM power save action frame (HT category 7, action 1).
    static bool IsAnnouncement(const std::vector<uint8_t>& f)
    {
        return f.size() >= 27 && f[0] == 0xD0 && f[24] == 7 && f[25] == 1;
    }
};

TEST_P(NssAnnouncement, ALostAnnouncementIsSentAgainAtMostFiveTimes)
{
    ASSERT_NO_FATAL_FAILURE(JoinWorld(false));
    const struct {
        unsigned lost;      // the first `lost` attempts do not leave the radio
        unsigned attempts;  // the attempts the radio sees
    } rows[] = {{0, 1}, {1, 2}, {5, 6}, {100, 6}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.lost << " lost");
        std::atomic<unsigned> attempts{0};
        firmware_->DataRadio().SetLoss([&](const std::vector<uint8_t>& f) {
            if (!IsAnnouncement(f)) {
                return false;
            }
            return attempts.fetch_add(1) < row.lost;
        });
        WhileServing([&] { ChangeConnectionNSS(Adapter(), port_, 0, 0); });
        // Each transmit status reaches the action machine, which sends again or ends the wait.
        (void)RunUntil([&] { return attempts.load() >= row.attempts + 1; }, 100);
        EXPECT_EQ(attempts.load(), row.attempts);
        firmware_->DataRadio().SetLoss(nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, NssAnnouncement, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

}  // namespace
