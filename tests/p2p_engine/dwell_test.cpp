// The transmit status of a public action frame the OS asked to send (report id 100): acknowledged, the
// device stays on the channel for the request's dwell time (300 ms more with the TV-box setting) and
// the machine hears of the acknowledgement; not acknowledged, the frame is sent again.
#include <cstring>

#include "Common/mlme/mlmemem.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"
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
        PlatformInitTimer(device_, &device_->P2pPublicActionFrameSendTaskTimeoutTimer, NoExpiry, 0,
                          "P2pPublicActionFrameSendTaskTimeoutTimer");
    }
    void TearDown() override
    {
        for (PPLATFORM_TIMER timer : {&device_->Action.ChannelSwitchTimer, &device_->P2pPublicActionFrameSendTaskTimeoutTimer}) {
            PlatformCancelTimer(timer, nullptr);
            PlatformFreeTimer(timer);
        }
        if (mlmeMemory_) {
            P2pMsFreeBuffer(&device_->P2pActSendFrame, &device_->P2pActSendFrameLen);
            MlmeFreeMemoryHandler(A());
        }
        P2pTest::TearDown();
    }
    // The OS's send-request task for a GO negotiation request with a dwell of `dwellMs`: the task keeps
    // the dwell (50 ms longer for a GO negotiation) before the frame leaves; the send command it posted
    // is taken from the queue (the send itself is not run here).
    void OsSendsGoNegotiationRequest(ULONG dwellMs)
    {
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        mlmeMemory_ = true;
        WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
        p.Presence = WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST;
        p.Frame.FrameType = WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST;
        const p2ptest::Address peer = p2ptest::Addr(0x01, 0x02);
        std::memcpy(p.Frame.PeerDeviceAddress, peer.data(), 6);
        p.Frame.DialogToken = 0x21;
        p.Frame.SendTimeout = 2000;
        p.Frame.DwellTime = dwellMs;
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(
            kshim::host::kWdiTaskP2pSendRequestActionFrame,
            kshim::host::WdiMessage(static_cast<uint16_t>(device_->PortNumber), 1), 64);
        ASSERT_EQ(WdiTaskP2pSendRequestActionFrame(A(), kshim::host::WdiRequestHandle(r), &p), STATUS_SUCCESS);
        EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x2000000A});
    }
    bool mlmeMemory_ = false;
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
    // The OS's GO negotiation request with a dwell of 100 ms; only the transmit status of its frame is
    // run here.
    OsSendsGoNegotiationRequest(100);
    ASSERT_EQ(device_->P2pMsOs.P2pMsDwellTime, 150u);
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

// The OS's send tasks before the frame leaves: the send time-out timer of the request task runs for the
// send time-out, that of the response task for the send time-out and the dwell; the request task keeps
// the dwell for the transmit status (50 ms more for a GO negotiation request), the response task keeps
// the dwell of the request before it.
TEST_F(DwellAfterAck, TheSendTasksArmTheirTimeOutAndKeepTheirDwell)
{
    ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
    mlmeMemory_ = true;
    const struct {
        const char* what;
        bool response;
        ULONG frameType;
        ULONG presence;
        ULONG dwellMs;
        ULONG timerMs;
        ULONG keptDwellMs;
    } rows[] = {
        {"GO negotiation request", false, WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST,
         WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST, 100, 2000, 150},
        {"invitation request", false, WDI_P2P_ACTION_FRAME_INVITATION_REQUEST, WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST,
         120, 2000, 120},
        {"GO negotiation response", true, WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_RESPONSE,
         WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_RESPONSE, 300, 2300, 120},
        {"provision discovery response", true, WDI_P2P_ACTION_FRAME_PROVISION_DISCOVERY_RESPONSE, 0, 40, 2040, 120},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
        p.Presence = row.presence;
        p.Frame.FrameType = row.frameType;
        const p2ptest::Address peer = p2ptest::Addr(0x01, 0x02);
        std::memcpy(p.Frame.PeerDeviceAddress, peer.data(), 6);
        p.Frame.DialogToken = 0x30;
        p.Frame.SendTimeout = 2000;
        p.Frame.DwellTime = row.dwellMs;
        const uint16_t task = row.response ? kshim::host::kWdiTaskP2pSendResponseActionFrame
                                           : kshim::host::kWdiTaskP2pSendRequestActionFrame;
        kshim::host::WdiRequest r =
            kshim::host::NewWdiRequest(task, kshim::host::WdiMessage(static_cast<uint16_t>(device_->PortNumber), 1), 64);
        PlatformCancelTimer(&device_->P2pPublicActionFrameSendTaskTimeoutTimer, nullptr);
        device_->P2pPublicActionFrameSendTaskTimeoutTimer.PeriodMs = 0;  // a marker: the arming writes it
        ASSERT_EQ(row.response ? WdiTaskP2pSendResponseActionFrame(A(), kshim::host::WdiRequestHandle(r), &p)
                               : WdiTaskP2pSendRequestActionFrame(A(), kshim::host::WdiRequestHandle(r), &p),
                  STATUS_SUCCESS);
        EXPECT_TRUE(r.Completed());
        EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x2000000A}) << "the frame goes to the P2P command thread";
        EXPECT_TRUE(device_->P2pPublicActionFrameSendTaskTimeoutTimer.Pending.load());
        EXPECT_EQ(device_->P2pPublicActionFrameSendTaskTimeoutTimer.PeriodMs, row.timerMs);
        EXPECT_EQ(device_->P2pMsOs.P2pMsDwellTime, row.keptDwellMs);
        EXPECT_EQ(device_->P2pMsDialogToken, 0x30u);
    }
}

}  // namespace
