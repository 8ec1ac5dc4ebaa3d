// The firmware's event writer on a receive ring: an event goes in at its time, and one that is due
// while the ring is full goes in when the host next returns a slot (the write of the ring's CPU index
// rings the firmware thread).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "fw/event_writer.h"
#include "kshim/host/control.h"
#include "kshim/host/wait.h"
#include "simchip_support.h"
#include "support/eventually.h"

namespace {

using namespace sim::chip;
using simtest::HostMemory;
using simtest::Registers;
using simtest::RxReg;

// Sleeps on the stand-in's clock (the automatic clock moves on to the end at once).
void SleepMs(int64_t ms)
{
    std::mutex m;
    kshim::host::WaitCond never;
    std::unique_lock<std::mutex> lock(m);
    (void)kshim::host::WaitFor(lock, never, ms * 10000, [] { return false; });
}

class EventWriterTest : public ::testing::Test {
protected:
    void SetUp() override { kshim::host::ResetDefaults(); }
    void TearDown() override { kshim::host::DmaResetDefaults(); }
};

TEST_F(EventWriterTest, AnEventDueWhileTheRingIsFullGoesInWhenTheHostReturnsASlot)
{
    Chip chip(0x3602);
    Registers regs(chip);
    const unsigned ring = chip.rings().RxRing(RxRole::Events);
    constexpr uint32_t kCount = 4;  // three slots the chip may fill: the host keeps one back
    constexpr uint32_t kCapacity = 64;
    HostMemory descriptors(kCount * kDescSize, 64);
    HostMemory buffers(kCount * kCapacity, 64);
    for (uint32_t slot = 0; slot < kCount; ++slot) {
        simtest::WriteRxDescriptor(descriptors.data() + slot * kDescSize, buffers.bus() + slot * kCapacity, kCapacity);
    }
    simtest::ProgramRxRing(regs, ring, descriptors.bus(), kCount);
    regs.Write(kWfdmaGloCfg, kGloTxEnable | kGloRxEnable);
    uint32_t cpuIndex = kCount - 1;
    // The host takes the oldest filled slot and gives it back.
    auto returnSlot = [&] {
        cpuIndex = (cpuIndex + 1) % kCount;
        regs.Write(RxReg(ring, kRingRegCpuIndex), cpuIndex);
    };

    sim::fw::EventRingWriter writer(chip, ring);
    const int64_t start = kshim::host::ClockNow();
    writer.WriteAt({{1}, {2}, {3}}, start);  // the three slots, at once
    writer.WriteAt({{4}}, start + 5 * 10000);
    EXPECT_EQ(writer.Written(), 3u);
    EXPECT_EQ(writer.Waiting(), 1u);

    // A slot comes back before the fourth event is due: it waits for its time, and a fifth that is
    // due now takes the slot.
    returnSlot();
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(writer.Written(), 3u) << "an event went in before its time";
    writer.WriteAt({{5}}, start);
    EXPECT_EQ(writer.Written(), 4u);

    // At 5 ms the fourth is due and finds the ring full; at 10 ms the host returns a slot.
    SleepMs(10);
    EXPECT_EQ(kshim::host::ClockNow() - start, 10 * 10000);
    EXPECT_EQ(writer.Written(), 4u);
    EXPECT_EQ(writer.Waiting(), 1u);
    returnSlot();
    ASSERT_TRUE(qzl_test::Eventually([&] { return writer.Waiting() == 0; }, 1000))
        << "the event due while the ring was full did not go in when the host returned a slot";
    EXPECT_EQ(writer.Written(), 5u);
    EXPECT_EQ(chip.RxFilled(ring), 5u);
}

}  // namespace
