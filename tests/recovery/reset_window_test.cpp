// A firmware recovery resets the chip's Wi-Fi subsystem, which clears the chip's ring registers, and
// programs the rings again only after the reset. A management frame the MLME thread sends in between
// (a TWT information frame after an earlier request started the recovery) must not ring a transmit ring
// the chip no longer has: the send is refused, the chip sees no doorbell on a ring of count 0, and once
// the recovery has programmed the rings a management frame goes out again.
#include "bringup/bringup_support.h"

#include "Common/mlme/mlmemem.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/action_frame.h"
#include "support/chip_name.h"
#include "support/eventually.h"

namespace recovery_test {
namespace {

constexpr uint32_t kTxRingRegs = 0x7C024300;  // + 0x10 per hardware ring: base, count, CPU, DMA index

class ResetWindow : public bringup::BringUpTest, public ::testing::WithParamInterface<USHORT> {
protected:
    // A management frame: a TWT information action frame (category 22, action 11) to a made-up peer.
    NTSTATUS SendActionFrame()
    {
        constexpr uint8_t kPeer[6] = {0x02, 0x00, 0x00, 0x0A, 0xB0, 0x09};
        return qzl_test::SendActionFrame(Adapter(), kPeer, 22, 11);
    }

    uint32_t CommandRingCount() { return chip_->Peek(kTxRingRegs + 0x10 * hwRing_ + 4); }
    uint32_t CommandRingCpuIndexWrites()
    {
        uint32_t n = 0;
        for (const sim::chip::Access& x : chip_->AccessesTo(kTxRingRegs + 0x10 * hwRing_ + 8)) {
            n += x.write ? 1 : 0;
        }
        return n;
    }

    unsigned hwRing_ = 0;
};

TEST_P(ResetWindow, AManagementFrameDuringTheSubsystemResetIsRefusedAndTheRingWorksAfterwards)
{
    AddDevice(GetParam());
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    MP_ADAPTER* a = Adapter();
    Quiesce();
    hwRing_ = a->HifContext->HwRingCommand;
    ASSERT_NE(CommandRingCount(), 0u) << "the started device's command ring is programmed";
    const uint64_t consumedBefore = chip_->TxConsumed(hwRing_);
    ASSERT_EQ(QZEnqueueInternalCmd(a, a->PortList[0], INTERNAL_CMD_FW_RECOVERY, nullptr, 0), STATUS_SUCCESS);
    // The recovery's reset has cleared the chip's rings and the driver has not programmed them again.
    ASSERT_TRUE(qzl_test::Eventually([&] { return CommandRingCount() == 0; }, 10000)) << "no reset window seen";
    chip_->ClearTranscript();
    EXPECT_NE(SendActionFrame(), STATUS_SUCCESS) << "a frame for a ring the chip lost is refused";
    EXPECT_EQ(CommandRingCpuIndexWrites(), 0u) << "no doorbell on a ring of count 0";
    EXPECT_EQ(chip_->TxConsumed(hwRing_), consumedBefore);

    ASSERT_TRUE(qzl_test::Eventually([&] { return ReadOnce(a->Recovery.FwRecoveryState) == 0 && CommandRingCount() != 0; }, 30000));
    Quiesce();
    const uint64_t consumedAfter = chip_->TxConsumed(hwRing_);
    EXPECT_EQ(SendActionFrame(), STATUS_SUCCESS);
    EXPECT_TRUE(qzl_test::Eventually([&] { return chip_->TxConsumed(hwRing_) > consumedAfter; }, 1000))
        << "after the recovery the ring takes management frames again";
}

INSTANTIATE_TEST_SUITE_P(Chips, ResetWindow, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);

}  // namespace
}  // namespace recovery_test
