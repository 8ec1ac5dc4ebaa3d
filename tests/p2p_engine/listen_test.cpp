// The listen phase of the Wi-Fi Direct device between two chunks of a split scan: its admission
// against the discover request's time limit, the listen-phase timer its start arms, and the command
// that timer posts; and the scan admission while an OS-driven exchange runs.
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmereq.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"

namespace {

using p2ptest::P2pTest;

class ListenPhase : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        kshim::host::ClockSetManual();
        device_ = Port(3, WFD_DEVICE);
    }
    void TearDown() override
    {
        PlatformFreeTimer(&adapter_->Mlme.Scan.ListenPhaseTimer);
        while (PINTERNAL_CMD r = QzDequeueCmdQueueLocked(&Block()->CmdQueue)) {
            QzReturnInternalCmdBuffer(A(), r);
        }
        P2pTest::TearDown();
    }
    // The scan started now with the discover request's time limit: the scan's start stamps the time and
    // the OS's discover request gives the budget; neither runs in these tests, so both are written.
    void StartScan(ULONG limitMs)
    {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        adapter_->Mlme.Scan.ScanStartTime = static_cast<ULONG64>(now.QuadPart);
        device_->Mlme.Req.DiscoveryBudgetMs = limitMs;
    }
    // The P2P commands posted, in order.
    std::vector<ULONG> Posted()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD r = QzDequeueCmdQueueLocked(&Block()->CmdQueue)) {
            ids.push_back(r->CmdId);
            QzReturnInternalCmdBuffer(A(), r);
        }
        return ids;
    }
    MP_PORT* device_ = nullptr;
};

// TRUE when the elapsed time e is below the limit d (its low 16 bits) and d - e is at least the listen
// duration plus 100 ms.
TEST_F(ListenPhase, ListenIsAllowedOnlyWithTheDurationAnd100MsLeft)
{
    struct Case {
        ULONG limit;
        ULONG elapsed;
        ULONG duration;
        BOOLEAN allowed;
    };
    const Case cases[] = {
        {1000, 0, 300, TRUE},     // 1000 left
        {1000, 600, 300, TRUE},   // 400 left: exactly the duration and 100
        {1000, 601, 300, FALSE},  // 399 left
        {1001, 601, 300, TRUE},   // an odd limit counts whole: 400 left
        {1000, 1000, 0, FALSE},   // the limit is reached
        {1000, 1500, 0, FALSE},   // and passed
        {0x10000 + 500, 0, 400, TRUE},   // the low 16 bits: 500 left
        {0x10000 + 500, 0, 401, FALSE},
        {0, 0, 0, FALSE},
    };
    for (const Case& c : cases) {
        StartScan(c.limit);
        device_->Mlme.Req.ListenDwellMs = c.duration;  // the scan's listen step draws it (100..300 ms): the row's
        kshim::host::ClockAdvanceMs(c.elapsed);
        EXPECT_EQ(MlmeP2PIsListenAllowed(A(), device_), c.allowed)
            << "limit " << c.limit << " elapsed " << c.elapsed << " duration " << c.duration;
    }
}

TEST_F(ListenPhase, TheStartArmsTheListenTimerWhoseExpiryPostsTheStop)
{
    PlatformInitTimer(device_, &adapter_->Mlme.Scan.ListenPhaseTimer, MlmeP2pListenPhaseStopCallback, 0,
                      "MlmeP2pListenPhaseCallback");
    // A split scan of the device port in its listen phase (the scan request, its listen step and its
    // draw of the dwell set these; the scan is not run here).
    adapter_->PendingScanPort = 3;
    AdapterSetFlag(A(), ADAPTER_FLAG_SCANNING, "test");
    device_->Mlme.Req.ListenDwellMs = 200;
    device_->P2pDiscoState = P2P_LISTEN;
    ASSERT_EQ(MlmeP2PListenPhaseStartCallback(device_, 0), STATUS_SUCCESS);
    kshim::host::ClockAdvanceMs(199);
    EXPECT_TRUE(qzl_test::Settle());
    EXPECT_TRUE(Posted().empty());
    kshim::host::ClockAdvanceMs(1);
    ASSERT_TRUE(Eventually([&] { return QueueCount(&Block()->CmdQueue) == 1; }));
    EXPECT_EQ(Posted(), std::vector<ULONG>{0x20000014u});

    // Searching arms it too; idle, or a scan that is not running, does not.
    struct Case {
        LONG state;
        bool scanning;
        bool armed;
    };
    for (const Case& c : {Case{P2P_SEARCH, true, true}, Case{P2P_IDLE, true, false}, Case{P2P_LISTEN, false, false}}) {
        device_->P2pDiscoState = c.state;  // the row's phase, as above
        if (c.scanning) {
            AdapterSetFlag(A(), ADAPTER_FLAG_SCANNING, "test");
        } else {
            AdapterClearFlag(A(), ADAPTER_FLAG_SCANNING, "test");
        }
        ASSERT_EQ(MlmeP2PListenPhaseStartCallback(device_, 0), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->Mlme.Scan.ListenPhaseTimer.Pending.load(), c.armed ? 1 : 0) << c.state;
        UCHAR cancelled = 0;
        PlatformCancelTimer(&adapter_->Mlme.Scan.ListenPhaseTimer, &cancelled);
    }
    AdapterClearFlag(A(), ADAPTER_FLAG_SCANNING, "test");
}

// The end of a listen phase with time left for another chunk: the device searches again, with the
// Wi-Fi Direct scan kind (4) unless its channel list is ready, in which case the kind stays the list's.
TEST_F(ListenPhase, TheStopSearchesAgainWithTheWiFiDirectKindUnlessAListIsReady)
{
    ASSERT_EQ(Block()->DevicePort, device_);
    StartScan(5000);
    device_->P2pDiscoState = P2P_LISTEN;  // the listen phase (its start is not run here)
    ASSERT_EQ(device_->P2pScanListReady, 0);
    device_->P2pScanType = 1;  // the OS discovery's kind, as the discover request gives it
    ASSERT_EQ(p2pStopListenPhase(A(), device_), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pDiscoState, P2P_SEARCH);
    EXPECT_EQ(device_->P2pScanType, 4u) << "no list ready";
    // The social list made ready (the receive path's idle step with kind 2).
    P2pGotoIdle(A(), device_, 2, 0);
    ASSERT_EQ(device_->P2pScanListReady, 1);
    ASSERT_EQ(device_->P2pScanType, 2u);
    device_->P2pDiscoState = P2P_LISTEN;
    ASSERT_EQ(p2pStopListenPhase(A(), device_), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pDiscoState, P2P_SEARCH);
    EXPECT_EQ(device_->P2pScanType, 2u) << "the ready list's kind";
}

TEST_F(ListenPhase, TheStartAnswersWithoutAPortOrWhileTheAdapterHalts)
{
    EXPECT_EQ(MlmeP2PListenPhaseStartCallback(nullptr, 0), static_cast<NTSTATUS>(0xC000000D));
    AdapterSetFlag(A(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
    EXPECT_EQ(MlmeP2PListenPhaseStartCallback(device_, 0), static_cast<NTSTATUS>(0xC0000001));
    AdapterClearFlag(A(), ADAPTER_FLAG_HALT_IN_PROGRESS, "test");
}

// A scan waits while the enabled device port or the group owner runs an OS-driven exchange (state
// above 41).
TEST_F(ListenPhase, NoScanWhileAnOsDrivenExchangeRuns)
{
    MP_PORT* go = Port(4, WFD_GO);
    ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
    // The port's exchange in `state` through the OS's send that leaves it there: a refused GO
    // negotiation response 41, a provision discovery request 42, a GO negotiation request 43.
    const auto exchange = [&](MP_PORT* port, LONG state) {
        P2P_MS_SEND_REQUEST r{};
        r.DialogToken = 0x21;
        r.PeerAddress[0] = 0x02;
        r.PeerAddress[5] = 0x01;
        r.SendTimeout = 2000;
        r.Status = 2;
        const auto send = state == 41 ? NdisWdiP2PSendGONegRsp : state == 42 ? NdisWdiP2PSendProvDiscoReq : NdisWdiP2PSendGONegReq;
        ASSERT_EQ(send(A(), port, &r), STATUS_SUCCESS);
        ASSERT_EQ(port->P2pMsState, state);
    };
    struct Case {
        LONG disco;
        LONG deviceMs;
        LONG goMs;
        BOOLEAN allowed;
    };
    const Case cases[] = {
        {P2P_IDLE, 41, 41, TRUE},
        {P2P_IDLE, 43, 41, FALSE},
        {P2P_IDLE, 41, 42, FALSE},
        {P2P_DISABLE, 43, 42, TRUE},  // a disabled device port holds nothing back
    };
    ASSERT_EQ(device_->P2pDiscoState, P2P_IDLE);  // the device mode's enable
    for (const Case& c : cases) {
        if (c.disco == P2P_DISABLE) {
            P2pUserCfgInit(A(), device_);  // the Wi-Fi Direct defaults: the device port disabled
        }
        ASSERT_EQ(device_->P2pDiscoState, c.disco);
        exchange(device_, c.deviceMs);
        exchange(go, c.goMs);
        EXPECT_EQ(P2PIsScanAllowed(A(), device_), c.allowed) << c.disco << " " << c.deviceMs << " " << c.goMs;
    }
    for (MP_PORT* port : {device_, go}) {
        P2pMsFreeBuffer(&port->P2pActSendFrame, &port->P2pActSendFrameLen);
    }
    MlmeFreeMemoryHandler(A());
}

}  // namespace
