// The OS's public action request and the device's listen: a request that finds the device listening
// stops the listen (its channel time goes back to the firmware) before the frame is sent, and does so for
// every listen the OS turns on again, not only for the first.
#include <cstring>

#include "Common/mlme/mlmemem.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"

namespace {

using p2ptest::P2pTest;

VOID NoSendTimeout(PVOID, PMP_PORT, PPLATFORM_TIMER, PVOID) {}

class OsRequestListen : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        ReadRegistry({{"WfdListenChannel", 6}});
        station_ = Port(0, EXTSTA);
        device_ = Port(2, WFD_DEVICE);
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
        PlatformInitTimer(device_, &device_->P2pPublicActionFrameSendTaskTimeoutTimer, NoSendTimeout, 0,
                          "P2pPublicActionFrameSendTaskTimeoutTimer");
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        PlatformCancelTimer(&device_->P2pPublicActionFrameSendTaskTimeoutTimer, nullptr);
        PlatformFreeTimer(&device_->P2pPublicActionFrameSendTaskTimeoutTimer);
        P2pMsFreeBuffer(&device_->P2pActSendFrame, &device_->P2pActSendFrameLen);
        MlmeFreeMemoryHandler(A());
        P2pTest::TearDown();
    }
    // The OS's send-request task for a provision discovery request to a peer the discovery table does not
    // know (sent on the current channel); the send command it posted is taken from the queue.
    void OsSendsProvisionDiscoveryRequest()
    {
        WDI_P2P_SEND_ACTION_FRAME_PARAMETERS p{};
        p.Presence = WDI_P2P_ACTION_PRESENT_PROVISION_REQUEST;
        p.Frame.FrameType = WDI_P2P_ACTION_FRAME_PROVISION_DISCOVERY_REQUEST;
        const p2ptest::Address peer = p2ptest::Addr(0x01, 0x02);
        std::memcpy(p.Frame.PeerDeviceAddress, peer.data(), 6);
        p.Frame.DialogToken = 0x31;
        p.Frame.SendTimeout = 2000;
        kshim::host::WdiRequest r = kshim::host::NewWdiRequest(
            kshim::host::kWdiTaskP2pSendRequestActionFrame,
            kshim::host::WdiMessage(static_cast<uint16_t>(device_->PortNumber), 1), 64);
        ASSERT_EQ(WdiTaskP2pSendRequestActionFrame(A(), kshim::host::WdiRequestHandle(r), &p), STATUS_SUCCESS);
        EXPECT_TRUE(r.Completed());
        EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x2000000A});
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(OsRequestListen, EachListenTheOsTurnsOnIsStoppedByTheNextRequest)
{
    TakeFirmwareCommands();
    for (int listen = 1; listen <= 3; ++listen) {
        SCOPED_TRACE(listen);
        // The OS turns the device's listen on (listen state 8): the firmware is asked for channel 6.
        const size_t before = Privileges().size();
        ASSERT_EQ(NdisWdiSetP2pListenState(A(), device_, 8), STATUS_SUCCESS);
        std::vector<p2ptest::Privilege> privileges = Privileges();
        ASSERT_EQ(privileges.size(), before + 1);
        EXPECT_EQ(privileges.back().action, 0);
        EXPECT_EQ(privileges.back().channel, 6);
        // The OS's request finds the device listening: the listen's channel time goes back first.
        OsSendsProvisionDiscoveryRequest();
        privileges = Privileges();
        ASSERT_EQ(privileges.size(), before + 2) << "the listen was not stopped for the request";
        EXPECT_EQ(privileges.back().action, 1);
        EXPECT_EQ(privileges.back().channel, 6);
        // A second request during the same listen finds it stopped already: nothing more goes out.
        OsSendsProvisionDiscoveryRequest();
        EXPECT_EQ(Privileges().size(), before + 2);
    }
}

// The listen the request stopped comes back when the exchange's dwell ends (command 0x2000000F): the
// firmware is asked for the listen's channel again, for 4000 ms, once; the restarted listen is one the
// next request stops again.
TEST_F(OsRequestListen, TheEndOfTheDwellResumesTheListenTheRequestStopped)
{
    TakeFirmwareCommands();
    ASSERT_EQ(NdisWdiSetP2pListenState(A(), device_, 8), STATUS_SUCCESS);
    OsSendsProvisionDiscoveryRequest();
    auto listens = [&] {
        std::vector<p2ptest::Privilege> out;
        for (const p2ptest::Privilege& p : Privileges()) {
            if (p.action == 0) {
                out.push_back(p);
            }
        }
        return out;
    };
    ASSERT_EQ(listens().size(), 1u);
    EXPECT_TRUE(P2PCmdHandler(A(), device_, 0x2000000F, nullptr, 0));
    std::vector<p2ptest::Privilege> resumed = listens();
    ASSERT_EQ(resumed.size(), 2u) << "the listen the request stopped did not come back";
    EXPECT_EQ(resumed.back().channel, 6);
    EXPECT_EQ(resumed.back().band, 1);
    EXPECT_EQ(resumed.back().durationMs, 4000u);
    // The next request stops the resumed listen again, and the end of its dwell resumes it again.
    const size_t before = Privileges().size();
    OsSendsProvisionDiscoveryRequest();
    ASSERT_EQ(Privileges().size(), before + 1);
    EXPECT_EQ(Privileges().back().action, 1);
    EXPECT_TRUE(P2PCmdHandler(A(), device_, 0x2000000F, nullptr, 0));
    EXPECT_EQ(listens().size(), 3u);
    // An end of a dwell with no stopped listen does not start one (it gives the listen's channel back).
    EXPECT_TRUE(P2PCmdHandler(A(), device_, 0x2000000F, nullptr, 0));
    EXPECT_EQ(listens().size(), 3u);
    EXPECT_EQ(Privileges().back().action, 1);
}

}  // namespace
