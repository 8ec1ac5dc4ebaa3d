// The host-interface facade's ownership rule for management frames: with the chip under its
// firmware's low-power ownership ("LowPowerEnable" 2), a management frame is sent between a driver
// own and a firmware own. The chip sees the driver's ownership request before the doorbell of its
// command ring, and the firmware's next sleep report gets the chip back once the frame is done.
#include "bringup/bringup_support.h"

#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"
#include "support/action_frame.h"
#include "support/chip_name.h"
#include "support/eventually.h"

namespace {

constexpr uint32_t kOwnControl = 0x7C060010;  // 2 asks for driver own, 1 gives the chip to the firmware
constexpr uint32_t kTxRingBlocks = 0x7C024300;     // + 0x10 per hardware ring: base, count, CPU, DMA index

class MgmtFrameInLowPower : public bringup::BringUpTest, public ::testing::WithParamInterface<USHORT> {
protected:
    // A public action frame (category 4, action 0) to a made-up peer.
    NTSTATUS SendActionFrame()
    {
        constexpr uint8_t kPeer[6] = {0x02, 0x00, 0x00, 0x0A, 0xB0, 0x0F};
        return qzl_test::SendActionFrame(Adapter(), kPeer, 4, 0);
    }

    // The firmware's sleep report (legacy event 0x07, as the event dispatch hands it to its handler):
    // the chip goes to the firmware unless someone still holds it.
    void FirmwareSleepReport()
    {
        std::vector<UCHAR> sleepy(FW_EVENT_VIEW_PAYLOAD_OFFSET + 4, 0);
        sleepy[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 4;
        sleepy[FW_EVENT_VIEW_ID_OFFSET] = 0x07;
        sleepy[FW_EVENT_VIEW_PAYLOAD_OFFSET] = 1;
        ProcessSleepyInfoEvent(Adapter(), sleepy.data());
    }
};

TEST_P(MgmtFrameInLowPower, IsSentBetweenADriverOwnAndAFirmwareOwn)
{
    SetConfig("LowPowerEnable", 2);
    AddDevice(GetParam());
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    MP_ADAPTER* a = Adapter();
    ASSERT_EQ(ReadOnce(a->LowPower.LowPowerMode), 1);
    FirmwareSleepReport();
    ASSERT_TRUE(chip_->FirmwareOwns()) << "the idle chip is its firmware's";
    const unsigned hwRing = a->HifContext->HwRingCommand;
    const uint32_t cpuIndex = kTxRingBlocks + 0x10 * hwRing + 8;
    const uint64_t consumed = chip_->TxConsumed(hwRing);
    chip_->ClearTranscript();

    ASSERT_EQ(SendActionFrame(), STATUS_SUCCESS);
    const std::vector<sim::chip::Access> accesses = chip_->Transcript();
    size_t ownAt = accesses.size();
    size_t doorbellAt = accesses.size();
    for (size_t i = 0; i < accesses.size(); ++i) {
        const sim::chip::Access& x = accesses[i];
        if (x.write && x.chipAddress == kOwnControl && x.value == 2 && ownAt == accesses.size()) {
            ownAt = i;
        }
        if (x.write && x.chipAddress == cpuIndex && doorbellAt == accesses.size()) {
            doorbellAt = i;
        }
    }
    ASSERT_LT(doorbellAt, accesses.size()) << "the frame reached the command ring";
    EXPECT_LT(ownAt, doorbellAt) << "the chip is asked for before its doorbell is rung";
    EXPECT_TRUE(qzl_test::Eventually([&] { return chip_->TxConsumed(hwRing) > consumed; }, 1000));
    // The facade gave its ownership back: once the frame is done (its DMA done taken from the chip), a
    // sleep report of the firmware gives the chip to the firmware again.
    Quiesce();
    EXPECT_TRUE(qzl_test::Eventually(
        [&] {
            FirmwareSleepReport();
            return chip_->FirmwareOwns();
        },
        1000))
        << "the chip stays with the host after the frame";
}

INSTANTIATE_TEST_SUITE_P(Chips, MgmtFrameInLowPower, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);

}  // namespace
