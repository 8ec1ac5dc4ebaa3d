// The transmit status of a public action frame the OS asked to send (report id 100): acknowledged, the
// device stays on the channel for the request's dwell time (300 ms more with the TV-box setting) and
// the machine hears of the acknowledgement; not acknowledged, the frame is sent again.
#include "p2p/p2p_fixture.h"
#include "support/fw_event.h"

namespace {

using p2ptest::P2pTest;

VOID NoExpiry(PVOID, PMP_PORT, PPLATFORM_TIMER, PVOID) {}

class DwellAfterAck : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        device_ = Port(2, WFD_DEVICE);
        PlatformInitTimer(device_, &device_->Action.ChannelSwitchTimer, NoExpiry, 0, "ChannelSwitchTimeoutCallback");
    }
    void TearDown() override
    {
        PlatformCancelTimer(&device_->Action.ChannelSwitchTimer, nullptr);
        PlatformFreeTimer(&device_->Action.ChannelSwitchTimer);
        P2pTest::TearDown();
    }
    // The firmware's transmit-done event for packet id 100 with this status (WLAN index 0xFF: no peer).
    void TxDone(UCHAR status)
    {
        sim::fw::EventHeader header;
        header.id = 0x0F;
        const std::vector<uint8_t> payload = {0x64, status, 0, 0, 0xFF, 0, 0, 0, 0};
        (void)qzl_test::DeliverFirmwareEvent(A(), sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header, payload));
    }
    MP_PORT* device_ = nullptr;
};

TEST_F(DwellAfterAck, AnAcknowledgedRequestDwellsForItsDwellTime)
{
    TakeFirmwareCommands();  // a brought-up second-generation chip
    // The dwell the OS's send request asked for (its send task keeps it before the frame leaves); the
    // send itself is not run here, only the transmit status of its frame.
    device_->P2pMsOs.P2pMsDwellTime = 150;
    device_->Action.ResponseWait = 30;  // the station action frame's wait plays no part
    for (UCHAR tvBox : {UCHAR{0}, UCHAR{1}}) {
        SCOPED_TRACE(tvBox);
        // The TV-box setting through the configuration read.
        ReadRegistry({{"Enable_U4TVBOX_FIX", tvBox}});
        ASSERT_EQ(A()->RegistryBlock.Enable_U4TVBOX_FIX, tvBox);
        TxDone(0);
        EXPECT_TRUE(device_->Action.ChannelSwitchTimer.Pending.load());
        EXPECT_EQ(device_->Action.ChannelSwitchTimer.PeriodMs, tvBox ? 450u : 150u);
        EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x20000007});
        PlatformCancelTimer(&device_->Action.ChannelSwitchTimer, nullptr);
    }
    // Not acknowledged: sent again (0x2000000A), the dwell not started.
    device_->Action.ChannelSwitchTimer.PeriodMs = 0;  // a marker: the dwell's start writes it
    TxDone(1);
    EXPECT_EQ(device_->Action.ChannelSwitchTimer.PeriodMs, 0u);
    EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x2000000A});
}

}  // namespace
