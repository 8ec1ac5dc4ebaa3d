// The ping power pacing ("PingEnhance") of a connected station on an adapter in low-power mode: it runs
// only while the OS has asked for power save (the power-management level it last set is 8 or 16, not
// 0). An echo request of the OS starts the awake phase: the pacing timer is armed with "PingWakeTime"
// (30 ms) and its expiry asks the control thread for the next step (internal command 0x10000201).
#include "Common/mlme/mlmeinfo.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "periodic/periodic_fixture.h"
#include "support/join_steps.h"

namespace periodictest {
namespace {

constexpr ULONG kPacingCmd = 0x10000201;

class PingPacing : public PeriodicTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        PeriodicTest::SetUp();
        SetUpChip(fwcmdstest::kSecondGen);
        // Low-power ownership forced on ("LowPowerEnable" 2), taken by the configuration's start values.
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"LowPowerEnable", 2}}));
        NdisCommonInitCopyRegistryToDriverDefaultSetting(adapter_.get());
        ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port0_), STATUS_SUCCESS);
        const UCHAR ap[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07};
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        qzl_test::Associate(adapter_.get(), port0_, ap);
        ASSERT_NE(port0_->ConnectionFlags & 0x80, 0u);
        EXPECT_TRUE(qzl_test::Settle());
        (void)TakePosted();
        ClearSent();
    }
};

TEST_F(PingPacing, TheAwakePhaseRunsOnlyWhileTheOsAskedForPowerSave)
{
    const struct {
        ULONG level;  // the OS's power-management level
        size_t steps;
    } rows[] = {{8, 1}, {16, 1}, {0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        MlmePowerConsumptionEnd(adapter_.get());
        ASSERT_EQ(MlmeInfoPnpSetPowerMgmtMode(adapter_.get(), port0_, row.level), STATUS_SUCCESS);
        (void)TakePosted();
        ASSERT_EQ(MlmePowerConsumptionCtrl(adapter_.get(), port0_), STATUS_SUCCESS);
        kshim::host::ClockAdvanceMs(29);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(Count(TakePosted(), kPacingCmd), 0u) << "the awake phase lasts 30 ms";
        kshim::host::ClockAdvanceMs(1);
        EXPECT_TRUE(qzl_test::Settle());
        EXPECT_EQ(Count(TakePosted(), kPacingCmd), row.steps);
    }
}

}  // namespace
}  // namespace periodictest
