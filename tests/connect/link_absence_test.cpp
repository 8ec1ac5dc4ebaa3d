// The firmware's absence and presence reports of a BSS (legacy event 0x11 on the second generation,
// unified event 0x29 on the third): the port's absence state, the end of a Wi-Fi Direct channel-switch
// wait and the P2P commands it posts.
#include <memory>

#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "connect/join_fixture.h"
#include "fw/link_events.h"
#include "kshim/host/control.h"
#include "support/crossings.h"
#include "support/eventually.h"

namespace jointest {
namespace {

class LinkAbsenceTest : public JoinTest {
protected:
    void SetUpRole(USHORT deviceId, ULONG type)
    {
        SetUpStation(deviceId);
        kshim::host::TraceClear();
        block_ = adapter_->P2pBlock;
        ASSERT_NE(block_, nullptr);
        port_ = CreatePort(1, type == WFD_GO ? 16 : 32);
        // The operation-mode change bound the role to the firmware's BSS index 1, the first after the
        // station's.
        ASSERT_EQ(port_->BssIndex, 1);
        ASSERT_EQ(adapter_->BssIndexSlots[1].InUse, 1);
        ASSERT_EQ(adapter_->BssIndexSlots[1].Port, port_);
    }
    void TearDown() override
    {
        if (block_ != nullptr) {
            (void)P2pCommands();
            block_->Flags = 0;  // the started group's flag a test wrote (the group stop would clear it)
        }
        block_ = nullptr;
        JoinTest::TearDown();
    }
    std::vector<ULONG> P2pCommands()
    {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&block_->CmdQueue)) {
            ids.push_back(cmd->CmdId);
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        return ids;
    }
    void Report(UCHAR bss, bool absent, UCHAR second = 0)
    {
        DeliverEvent(sim::fw::AbsencePresenceEvent(generation_, bss, absent, second));
    }
    PP2P_CTRL_BLOCK block_ = nullptr;
    PMP_PORT port_ = nullptr;
};

TEST_F(LinkAbsenceTest, ReportsSetThePortsAbsenceState)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpRole(id, WFD_CLIENT);
        Report(1, true, 7);
        EXPECT_EQ(port_->Grant.BssAbsent, 1) << std::hex << id;
        EXPECT_EQ(port_->BssAbsentSecond, 7);
        Report(1, false, 0);
        EXPECT_EQ(port_->Grant.BssAbsent, 0);
        EXPECT_EQ(port_->BssAbsentSecond, 0);
        // A BSS index without a slot, or above the slots, names no port.
        Report(2, true, 3);
        Report(9, true, 3);
        EXPECT_EQ(port_->Grant.BssAbsent, 0);
        EXPECT_TRUE(P2pCommands().empty()) << "nobody waited for the report";
        TearDown();
        SetUp();
    }
}

TEST_F(LinkAbsenceTest, AClientsPresenceEndsItsChannelSwitchWait)
{
    for (USHORT id : {kSecondGen, kThirdGen}) {
        SetUpRole(id, WFD_CLIENT);
        // The client waits for its group owner's channel switch: the wait's first expiry marks it.
        ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port_), STATUS_SUCCESS);
        kshim::host::ClockSetManual();
        ASSERT_EQ(PlatformSetTimer(port_, &port_->P2pEcsaGcToTimer, 300), STATUS_SUCCESS);
        kshim::host::ClockAdvanceMs(300);
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(port_->EcsaInProgress, 1);
        EXPECT_EQ(MlmePortFreeTimer(adapter_.get(), port_), STATUS_SUCCESS);
        kshim::host::ClockSetAuto();
        Report(1, true);
        EXPECT_EQ(port_->EcsaInProgress, 1) << "absent: the wait goes on";
        EXPECT_TRUE(P2pCommands().empty());
        Report(1, false);
        EXPECT_EQ(port_->EcsaInProgress, 0) << std::hex << id;
        EXPECT_EQ(P2pCommands(), std::vector<ULONG>{0x20000018u}) << "client channel privilege";
        Report(1, false);
        EXPECT_TRUE(P2pCommands().empty()) << "only once";
        TearDown();
        SetUp();
    }
}

TEST_F(LinkAbsenceTest, AGroupOwnersPresenceUpdatesItsBeaconAndHoldsTransmission)
{
    SetUpRole(kSecondGen, WFD_GO);
    // A group owner in its channel switch, as a station's link up on a channel the group must follow
    // leaves it (`MlmeCntLinkUp` step 14; no station links on this adapter).
    port_->EcsaInProgress = 1;
    Report(1, false);
    // No station port: no peer has frames pending, the wait ends at once.
    EXPECT_EQ(port_->EcsaInProgress, 0);
    EXPECT_EQ(P2pCommands(), std::vector<ULONG>{0x20000016u});
    EXPECT_TRUE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_TX_HELD));
}

TEST_F(LinkAbsenceTest, AGroupOwnerWaitingForAbsenceIsWokenByIt)
{
    SetUpRole(kThirdGen, WFD_GO);
    // A started group owner (the group start, which needs the firmware's channel grant) with a thread
    // waiting in `WaitForChannelGrant` for its absence: the waiter's mark and event as the wait leaves
    // them.
    block_->Flags = 0x10;
    port_->P2pGoActive = 1;
    port_->Grant.AbsentWaiter = 1;
    KeInitializeEvent(&port_->Grant.AbsentEvent, NotificationEvent, FALSE);
    Report(1, false);
    EXPECT_EQ(port_->Grant.AbsentWaiter, 1) << "presence is not what it waits for";
    Report(1, true);
    EXPECT_EQ(port_->Grant.AbsentWaiter, 0);
    EXPECT_NE(KeReadStateEvent(&port_->Grant.AbsentEvent), 0);
}

TEST_F(LinkAbsenceTest, UnderMultiChannelConcurrencyTheTransmitRingsFollowThePort)
{
    SetUpRole(kSecondGen, WFD_CLIENT);
    // Multi-channel concurrency on (the MCC start, which needs a second running role) and a thread
    // waiting in `MultiChannelWaitForChannelGrant` for the presence: its mark and event as the wait
    // leaves them.
    adapter_->MccActive = 1;
    port_->Grant.PresentWaiter = 1;
    KeInitializeEvent(&port_->Grant.PresentEvent, NotificationEvent, FALSE);
    Report(1, true);
    EXPECT_EQ(port_->Grant.PresentWaiter, 1);
    Report(1, false);
    EXPECT_EQ(port_->Grant.PresentWaiter, 0);
    EXPECT_NE(KeReadStateEvent(&port_->Grant.PresentEvent), 0);
    // The pause register's value on each report is the dequeue tests' ring-pause table (this fixture has no
    // register file).
    adapter_->MccActive = 0;  // the MCC end, as the start above
}

// The timers of an extended channel switch on the manual clock. A client's wait ("P2pEcsaGCTOCallback")
// that is not yet marked is marked and armed again for 300 ms; while the firmware reports the BSS
// absent it neither moves nor re-arms; otherwise the client follows its group owner (P2P command
// 0x20000018). The group owner's drain period ("P2pEcsaChSwitchTimer") posts the switch
// (0x20000017) again; its bounded wait ("P2pEcsaChSwitchTimeout") with no frame pending ends the
// transmit hold (adapter flag 0x20) at its first expiry.
TEST_F(LinkAbsenceTest, TheSwitchTimersMoveTheClientAndEndTheGroupOwnersHold)
{
    SetUpRole(kSecondGen, WFD_CLIENT);
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), port_), STATUS_SUCCESS);
    kshim::host::ClockSetManual();
    auto advance = [](int64_t ms) {
        kshim::host::ClockAdvanceMs(ms);
        EXPECT_TRUE(qzl_test::Settle());
    };
    ASSERT_EQ(port_->EcsaInProgress, 0);  // as the creation left it
    ASSERT_EQ(PlatformSetTimer(port_, &port_->P2pEcsaGcToTimer, 300), STATUS_SUCCESS);
    advance(299);
    EXPECT_EQ(port_->EcsaInProgress, 0);
    advance(1);
    EXPECT_EQ(port_->EcsaInProgress, 1) << "marked";
    EXPECT_TRUE(P2pCommands().empty());
    Report(1, true);  // the firmware reports the group owner's BSS absent
    ASSERT_EQ(port_->Grant.BssAbsent, 1);
    advance(300);
    EXPECT_EQ(port_->EcsaInProgress, 1);
    EXPECT_TRUE(P2pCommands().empty()) << "absent: the presence report will move the client";
    advance(300);
    EXPECT_TRUE(P2pCommands().empty()) << "not armed again while absent";
    // The presence report moves the client itself and ends the wait.
    Report(1, false);
    EXPECT_EQ(P2pCommands(), std::vector<ULONG>{0x20000018u});
    EXPECT_EQ(port_->EcsaInProgress, 0);
    // A new wait: marked at its first expiry, the client follows at the second.
    ASSERT_EQ(PlatformSetTimer(port_, &port_->P2pEcsaGcToTimer, 300), STATUS_SUCCESS);
    advance(300);
    EXPECT_EQ(port_->EcsaInProgress, 1);
    EXPECT_TRUE(P2pCommands().empty());
    advance(300);
    EXPECT_EQ(P2pCommands(), std::vector<ULONG>{0x20000018u});
    EXPECT_EQ(port_->EcsaInProgress, 0);

    // A group owner the OS creates beside the client.
    MP_PORT* go = CreatePort(2, 16);
    ASSERT_EQ(go->PortType, WFD_GO);
    ASSERT_EQ(MlmePortTimeInit(adapter_.get(), go), STATUS_SUCCESS);
    ASSERT_EQ(PlatformSetTimer(go, &go->P2pEcsaChSwitchTimer, 100), STATUS_SUCCESS);
    advance(100);
    EXPECT_EQ(P2pCommands(), std::vector<ULONG>{0x20000017u});
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_TX_HELD, "test");
    ASSERT_EQ(go->EcsaTimeoutRetries, 0);  // as the creation left it
    ASSERT_EQ(PlatformSetTimer(go, &go->P2pEcsaChSwitchTimeoutTimer, 300), STATUS_SUCCESS);
    advance(300);
    EXPECT_FALSE(AdapterTestFlags(adapter_.get(), ADAPTER_FLAG_TX_HELD));
    EXPECT_EQ(go->EcsaTimeoutRetries, 0);
    kshim::host::ClockSetAuto();
    EXPECT_EQ(MlmePortFreeTimer(adapter_.get(), go), STATUS_SUCCESS);
    EXPECT_EQ(MlmePortFreeTimer(adapter_.get(), port_), STATUS_SUCCESS);
}

}  // namespace
}  // namespace jointest
