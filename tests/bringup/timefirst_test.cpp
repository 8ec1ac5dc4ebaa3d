// The chips that take the host time from their host-to-chip registers get it before their RAM code
// runs, and once more after; the others take it only as a command of the running firmware.
#include "bringup_support.h"

namespace {

using bringup::BringUpTest;

constexpr uint32_t kTimeNotify = 0x7C03D00C;  // the notify word 4 ends each time write
constexpr uint32_t kFwState = 0x7C0600F0;     // bits 0-1: 3 while the RAM code runs

TEST_F(BringUpTest, TheTimeGoesToTheRegistersBeforeTheRamCodeRuns)
{
    for (USHORT id : {USHORT(0x3602), USHORT(0x3502)}) {
        SCOPED_TRACE(id);
        if (id != 0x3602) {
            TearDown();
            SetUp();
        }
        AddDevice(id);
        chip_->SetTranscriptCapacity(size_t{1} << 22);
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        Quiesce();
        ASSERT_EQ(chip_->TranscriptDropped(), 0u);
        long notify = -1;
        long notifies = 0;
        long ramRuns = -1;
        const std::vector<sim::chip::Access> accesses = chip_->Transcript();
        for (size_t i = 0; i < accesses.size(); ++i) {
            const sim::chip::Access& a = accesses[i];
            if (!a.chipAddress) {
                continue;
            }
            if (a.write && *a.chipAddress == kTimeNotify && a.value == 4) {
                ++notifies;
                if (notify < 0) {
                    notify = static_cast<long>(i);
                }
            }
            if (!a.write && *a.chipAddress == kFwState && (a.value & 3) == 3 && ramRuns < 0) {
                ramRuns = static_cast<long>(i);
            }
        }
        ASSERT_GE(ramRuns, 0) << "the RAM code runs";
        if (id == 0x3602) {
            EXPECT_EQ(notifies, 2) << "before the RAM code download and after it";
            EXPECT_GE(notify, 0);
            EXPECT_LT(notify, ramRuns);
        } else {
            EXPECT_EQ(notifies, 0) << "the older chips take the time as a command";
        }
        EXPECT_EQ(os_.Stop(device_), STATUS_SUCCESS);
    }
}

}  // namespace
