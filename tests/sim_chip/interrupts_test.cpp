// The chip's interrupt logic: the status bit each ring raises per design, the enable registers of
// each generation, write-1-to-clear, the software-interrupt mirror in bit 29, the PCIe MAC gate,
// and when an interrupt message is sent (with and without re-assertion on unmask).
#include <gtest/gtest.h>

#include "simchip_support.h"

namespace {

using namespace sim::chip;
using simtest::HostMemory;
using simtest::MessageCounter;
using simtest::Registers;
using simtest::RxReg;
using simtest::TxReg;

// Drives simulated chips through their registers as a host would, and checks which status bits
// rise and when an interrupt message is sent. Each test builds its own chips, so no state passes
// between tests, but within a test a status bit stays up until it is cleared and shapes the steps
// after it. Where messages matter, a MessageCounter is attached before the first event, and Take
// gives the number sent since the last Take. The device id picks the rings, the status bits and
// the way the enable registers work.
struct DesignBits {
    uint16_t deviceId;
    uint8_t txRing[4];  // by TxRole
    // Bit number in kHostIntStatus for the ring at the same position in txRing: on 0x3502, role 2
    // uses ring 17 and raises bit 27.
    int8_t txBit[4];
    uint8_t rxRing[3];  // by RxRole
    int8_t rxBit[3];
};

// Designs can share ring numbers and still differ in bits: TX role 2 is ring 15 on both 0x3503 and
// 0x3601, but raises bit 27 on the first and bit 25 on the second.
const DesignBits kDesigns[] = {
    {0x3502, {0, 1, 17, 16}, {4, 5, 27, 26}, {2, 0, 4}, {2, 0, 22}},
    {0x0C01, {0, 1, 17, 16}, {4, 5, 27, 26}, {2, 0, 4}, {2, 0, 22}},
    {0x3503, {0, 1, 15, 16}, {4, 5, 27, 26}, {2, 0, 1}, {2, 0, 1}},
    {0x3601, {0, 1, 15, 16}, {4, 5, 25, 26}, {2, 0, 1}, {2, 0, 1}},
    {0x3602, {0, 1, 15, 16}, {4, 5, 25, 26}, {4, 6, 7}, {12, 14, 15}},
    {0x0C04, {0, 1, 15, 16}, {4, 5, 25, 26}, {4, 6, 7}, {12, 14, 15}},
};

TEST(ChipInterrupts, EachRingRaisesItsDesignsStatusBit)
{
    for (const DesignBits& d : kDesigns) {
        SCOPED_TRACE(testing::Message() << "device 0x" << std::hex << d.deviceId);
        Chip chip(d.deviceId);
        Registers regs(chip);
        HostMemory descriptors(4 * kDescSize);
        HostMemory buffer(64);
        regs.Write(kWfdmaGloCfg, kGloTxEnable | kGloRxEnable);
        for (unsigned role = 0; role < 4; ++role) {
            unsigned ring = chip.rings().TxRing(static_cast<TxRole>(role));
            ASSERT_EQ(ring, d.txRing[role]);
            simtest::ProgramTxRing(regs, ring, descriptors.bus(), 4);
            simtest::WriteTxDescriptor(descriptors.data(), buffer.bus(), 64);
            // Moving the CPU index from 0 to 1 hands slot 0 to the chip, so the descriptor has to
            // be complete before this write.
            regs.Write(TxReg(ring, kRingRegCpuIndex), 1);
            // Compares the whole register, so a stray second bit fails as well as a wrong one.
            // That is why the status is cleared after every ring.
            EXPECT_EQ(regs.Read(kHostIntStatus), 1u << d.txBit[role]) << "TX role " << role;
            regs.Write(kHostIntStatus, 0xFFFFFFFF);
            EXPECT_EQ(regs.Read(kHostIntStatus), 0u);
        }
        for (unsigned role = 0; role < 3; ++role) {
            unsigned ring = chip.rings().RxRing(static_cast<RxRole>(role));
            ASSERT_EQ(ring, d.rxRing[role]);
            simtest::WriteRxDescriptor(descriptors.data(), buffer.bus(), 64);
            simtest::ProgramRxRing(regs, ring, descriptors.bus(), 4);
            // Only slot 0 has been described for this ring; the 5 bytes fit its 64-byte buffer, so
            // one push succeeds.
            ASSERT_EQ(chip.PushRx(ring, "event", 5), RxResult::Ok);
            EXPECT_EQ(regs.Read(kHostIntStatus), 1u << d.rxBit[role]) << "RX role " << role;
            regs.Write(kHostIntStatus, 0xFFFFFFFF);
            // A count of 0 takes the slots away from this ring before the same descriptor memory
            // serves the next role.
            regs.Write(RxReg(ring, kRingRegCount), 0);
        }
    }
}

TEST(ChipInterrupts, SecondGenerationWritesTheEnableWholeThirdSetsAndClearsIt)
{
    Chip gen2(0x3502);
    Registers r2(gen2);
    r2.Write(kHostIntEnable, 0x2CC0000D);
    EXPECT_EQ(r2.Read(kHostIntEnable), 0x2CC0000Du);
    r2.Write(kHostIntEnable, 0);
    EXPECT_EQ(r2.Read(kHostIntEnable), 0u);

    Chip gen3(0x3602);
    Registers r3(gen3);
    r3.Write(kHostIntEnable, 0xFFFFFFFF);  // read only on the third generation
    EXPECT_EQ(r3.Read(kHostIntEnable), 0u);
    r3.Write(kHostIntEnableSet, 0x2600F000);
    // The set register adds to what is enabled: 0x2600F000 with 0x1 gives 0x2600F001. On the
    // second generation the same two writes to kHostIntEnable would leave just 0x1.
    r3.Write(kHostIntEnableSet, 0x1);
    EXPECT_EQ(r3.Read(kHostIntEnable), 0x2600F001u);
    r3.Write(kHostIntEnableClear, 0x2600F000);
    EXPECT_EQ(r3.Read(kHostIntEnable), 0x1u);
    // The set register reads as zero, so the current enables have to be read from kHostIntEnable.
    EXPECT_EQ(r3.Read(kHostIntEnableSet), 0u);
}

TEST(ChipInterrupts, MessageOnEveryRiseOfAnEnabledBitIncludingUnmaskWithAPendingBit)
{
    Chip chip(0x3602);
    Registers regs(chip);
    MessageCounter messages(chip);
    // The status bit is kept while masked, which is what makes the unmask below send a message.
    chip.RaiseHostStatus(1u << 12);  // masked: nothing
    EXPECT_EQ(messages.Take(), 0);
    regs.Write(kHostIntEnableSet, 1u << 12);  // unmask with the bit pending
    EXPECT_EQ(messages.Take(), 1);
    chip.RaiseHostStatus(1u << 12);  // already up: no new rise
    chip.RaiseHostStatus(1u << 14);  // not enabled
    EXPECT_EQ(messages.Take(), 0);
    // The mask covers bits 12 to 15, 25, 26 and 29. Bit 12 was enabled already, so pending bit 14
    // is the one that newly gets through.
    regs.Write(kHostIntEnableSet, 0x2600F000);  // lets bit 14 through
    EXPECT_EQ(messages.Take(), 1);
    // The service routine masks, the deferred routine acknowledges one bit and unmasks.
    regs.Write(kHostIntEnableClear, 0x2600F000);
    // Clears bit 12 and leaves bit 14 up; acknowledging both here would leave nothing for the next
    // unmask to send.
    regs.Write(kHostIntStatus, 1u << 12);
    EXPECT_EQ(messages.Take(), 0);
    regs.Write(kHostIntEnableSet, 0x2600F000);  // bit 14 still pending: sent again
    EXPECT_EQ(messages.Take(), 1);
    regs.Write(kHostIntStatus, 0xFFFFFFFF);
    EXPECT_EQ(messages.Take(), 0);
    chip.RaiseHostStatus(1u << 25);
    EXPECT_EQ(messages.Take(), 1);
    // The four are the unmask of bit 12, the unmask of bit 14, the second unmask with bit 14
    // pending, and the rise of bit 25.
    EXPECT_EQ(chip.InterruptsSent(), 4u);
}

TEST(ChipInterrupts, WithoutReassertOnlyNewDeviceEventsSendMessages)
{
    Chip chip(0x3502);
    Registers regs(chip);
    MessageCounter messages(chip);
    // Must come before the first unmask, since the setting decides whether a bit already pending
    // sends a message then.
    chip.SetReassertOnUnmask(false);
    chip.RaiseHostStatus(1u << 2);
    regs.Write(kHostIntEnable, 0x2CC0000D);
    EXPECT_EQ(messages.Take(), 0);  // pending at unmask: the driver must come back for it itself
    // Bit 2 is already up, yet the event sends a message. With re-assertion on, as in the test
    // above, raising a pending bit again sends none.
    chip.RaiseHostStatus(1u << 2);  // each device event while enabled sends
    chip.RaiseHostStatus(1u << 0);
    EXPECT_EQ(messages.Take(), 2);
    regs.Write(kHostIntEnable, 0);
    // Bits 0 and 2 are both still pending and both in the mask, but unmasking alone sends nothing
    // in this mode.
    regs.Write(kHostIntEnable, 0x2CC0000D);
    EXPECT_EQ(messages.Take(), 0);
}

TEST(ChipInterrupts, SoftwareInterruptShowsInBit29AndClearsByWriteOne)
{
    Chip chip(0x3602);
    Registers regs(chip);
    MessageCounter messages(chip);
    regs.Write(kHostIntEnableSet, 0x2600F000);
    chip.RaiseSoftwareInterrupt(1u << 2);  // software enable not set yet
    EXPECT_EQ(regs.Read(kHostIntStatus), 0u);
    EXPECT_EQ(regs.Read(kSwIntStatus), 1u << 2);
    EXPECT_EQ(messages.Take(), 0);
    // 0x8004 enables software bits 2 and 15, and the OR keeps what was enabled before. Bit 2 is
    // already pending, so the write itself raises bit 29, which the host mask 0x2600F000 lets
    // through.
    regs.Write(kSwIntEnable, regs.Read(kSwIntEnable) | 0x8004);
    EXPECT_EQ(regs.Read(kHostIntStatus), kHostIntSoftware);
    EXPECT_EQ(messages.Take(), 1);
    regs.Write(kHostIntStatus, kHostIntSoftware);  // bit 29 follows the software status only
    EXPECT_EQ(regs.Read(kHostIntStatus), kHostIntSoftware);
    chip.RaiseSoftwareInterrupt(1u << 15);
    // Writes back both pending bits, 2 and 15. Bit 29 falls once no enabled software bit is left,
    // so clearing one of them would not be enough.
    regs.Write(kSwIntStatus, regs.Read(kSwIntStatus));
    EXPECT_EQ(regs.Read(kSwIntStatus), 0u);
    EXPECT_EQ(regs.Read(kHostIntStatus), 0u);
}

TEST(ChipInterrupts, PcieMacStatusPassesItsGenerationsEnableBitAndClearsOnWriteBack)
{
    struct Case {
        uint16_t deviceId;
        uint32_t enable;
        uint32_t status;
        bool message;
    };
    // With enable 0x10000, 0x3602 passes status bits 16 and 20, while 0x3601 does not pass bit 20.
    const Case cases[] = {
        {0x3502, 0x100, 0x100, true},      {0x3502, 0xFF, 0x100, false},  // 0xFF clears bit 8
        {0x3602, 0x10000, 0x10000, true},  {0x3602, 0x10000, 0x100000, true},
        {0x3601, 0x10000, 0x100000, false}, {0x3601, 0x0, 0x10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.deviceId << " enable " << c.enable << " status " << c.status);
        Chip chip(c.deviceId);
        Registers regs(chip);
        MessageCounter messages(chip);
        regs.Write(kMacIntEnable, c.enable);
        chip.RaiseMacStatus(c.status);
        EXPECT_EQ(messages.Take(), c.message ? 1 : 0);
        // The status reads back in the blocked cases too: the enable decides about the message,
        // not about what the register shows.
        uint32_t seen = regs.Read(kMacIntStatus);
        EXPECT_EQ(seen, c.status);
        regs.Write(kMacIntStatus, seen);
        EXPECT_EQ(regs.Read(kMacIntStatus), 0u);
    }
}

}  // namespace
