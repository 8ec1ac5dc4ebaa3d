// What a started device costs while nothing happens: the host CPU the whole process uses (every
// thread of the driver, the stand-in and the simulated chip) while the device idles, as a share of
// the time it idles. The device idles on the automatic clock: each time every thread is blocked the
// clock moves straight on to the next deadline, so the periodic work of 30 seconds (the driver's
// timers, the firmware's timed tasks) runs back to back and its whole CPU cost is what the test
// reads. A loop that polls through the stand-in's waits would run its 30 seconds' worth of rounds
// here too; one that spins, or sleeps outside them, would hold the clock and make the idle take its
// real length.
#include <sys/resource.h>

#include "bringup_support.h"
#include "kshim/ke.h"

namespace {

using bringup::BringUpTest;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class IdleDevice : public BringUpTest, public ::testing::WithParamInterface<USHORT> {};

TEST_P(IdleDevice, CostsUnderOnePercentOfACore)
{
    constexpr int64_t kIdleSeconds = 30;
    AddDevice(GetParam());
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    ASSERT_TRUE(kshim::host::WaitIdle());

    const int64_t start = kshim::host::ClockNow();
    const double cpuBefore = CpuSeconds();
    LARGE_INTEGER interval;
    interval.QuadPart = -kIdleSeconds * 10'000'000;
    ASSERT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    const double cpu = CpuSeconds() - cpuBefore;
    const int64_t idled = kshim::host::ClockNow() - start;

    EXPECT_GE(idled, kIdleSeconds * 10'000'000);
    const double share = cpu / (static_cast<double>(idled) / 1e7);
    RecordProperty("idle_cpu_share_percent", std::to_string(share * 100));
    EXPECT_LT(share, 0.01) << cpu << " s of CPU over " << idled / 10'000'000 << " s idle";
    // The device is still up and its firmware saw nothing it did not expect.
    EXPECT_EQ(Adapter()->Running, 1u);
    ASSERT_EQ(os_.Stop(device_), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Chips, IdleDevice, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}));

}  // namespace
