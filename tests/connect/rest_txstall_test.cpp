// The transmit-stall watch: its thresholds in seconds, per port and per transmit queue.
#include "Common/mlme/mlmeconnect.h"
#include "mlme/mlme_fixture.h"
#include "shell/shell_fixture.h"

namespace mlmetest {
namespace {

// An adapter block whose configuration the driver's own read takes (both watches on: "txStallDetect"
// and "pktPendingDetect" 1 at their defaults) and a connected station port.
class TxStallWatch : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->RegistryBlock.txStallDetect, 1);
        ASSERT_EQ(adapter_->RegistryBlock.pktPendingDetect, 1);
        port_ = CreateStationPort();
        LinkUp();
    }
    // The port connected (media connected, 0x80) by the link up; its link down leaves it unconnected.
    void LinkUp()
    {
        MlmeCntLinkUp(port_, 1);
        ASSERT_EQ(port_->ConnectionFlags & 0x80u, 0x80u);
    }
    void Tick(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            MlmeTxHangPeriodicExecDispatchLevel(adapter_.get());
        }
    }
    MLME_TX_STALL_BLOCK& Watch() { return adapter_->Mlme.TxStall; }
    // The data path's records the watch reads: per port, the progress and the watch record.
    TX_PORT_PROGRESS& Progress(int port) { return adapter_->TxProgress[port]; }
    TX_PORT_WATCH& Queue(int port) { return adapter_->TxWatch[port]; }
    MP_PORT* port_ = nullptr;
};

TEST_F(TxStallWatch, APortPendingFourteenSecondsIsAbortedAndCountedWithItsIndexInTheHighHalf)
{
    Progress(3).Stalled = 1;
    Tick(14);
    EXPECT_EQ(Progress(3).StallTicks, 14);  // seconds 7..13 asked for dumps
    EXPECT_EQ(Progress(3).HangCount, 0u);
    Tick(1);
    EXPECT_EQ(Progress(3).HangCount, 1u);
    EXPECT_EQ(Progress(3).Stalled, 0);
    EXPECT_EQ(Progress(3).StallTicks, 0);
    // Other markers only count; a cleared marker resets the seconds.
    Progress(1).Stalled = 2;
    Tick(20);
    EXPECT_EQ(Progress(1).StallTicks, 20);
    EXPECT_EQ(Progress(1).HangCount, 0u);
    Progress(1).Stalled = 0;
    Tick(1);
    EXPECT_EQ(Progress(1).StallTicks, 0);
}

TEST_F(TxStallWatch, NothingIsCountedWithoutAConnectedPortOrWhileHalting)
{
    Progress(0).Stalled = 1;
    ASSERT_EQ(MlmeCntLinkDown(port_, 0), STATUS_SUCCESS);
    ASSERT_EQ(port_->ConnectionFlags & 0x80u, 0u);
    Tick(3);
    EXPECT_EQ(Progress(0).StallTicks, 0);
    ASSERT_NO_FATAL_FAILURE(LinkUp());
    AdapterSetFlagUnlocked(adapter_.get(), 0x40);  // halting
    Tick(3);
    EXPECT_EQ(Progress(0).StallTicks, 0);
    AdapterClearFlag(adapter_.get(), 0x40, "test");
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"txStallDetect", 0}}));
    Tick(3);
    EXPECT_EQ(Progress(0).StallTicks, 0);
}

TEST_F(TxStallWatch, AStalledQueueSwitchesIcsOnAtTenSecondsAndOffAtTwentyOrWhenItMoves)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"dynamicICSEn", 1}}));
    TX_PORT_WATCH& q = Queue(2);
    q.Watching = 1;
    Tick(9);
    EXPECT_EQ(Watch().DynamicIcsOn, 0);
    Tick(1);
    EXPECT_EQ(q.Ticks, 10);
    EXPECT_EQ(Watch().DynamicIcsOn, 1);
    EXPECT_EQ(Watch().DynamicIcsQueue, 2u);
    Tick(9);
    EXPECT_EQ(Watch().DynamicIcsOn, 1);
    Tick(1);
    EXPECT_EQ(q.Ticks, 20);
    EXPECT_EQ(Watch().DynamicIcsOn, 0);

    // A new stall: the count moving ends the logging at once and resets the seconds.
    q.Ticks = 0;
    Tick(10);
    EXPECT_EQ(Watch().DynamicIcsOn, 1);
    q.WatchIndex = 5;
    Tick(1);
    EXPECT_EQ(Watch().DynamicIcsOn, 0);
    EXPECT_EQ(q.Ticks, 0);
    EXPECT_EQ(q.LastSeen, 5u);
    // Switching the setting off ends logging another queue started; an inactive queue resets.
    Tick(10);
    EXPECT_EQ(Watch().DynamicIcsOn, 1);
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"dynamicICSEn", 0}}));
    Tick(1);
    EXPECT_EQ(Watch().DynamicIcsOn, 0);
    q.Watching = 0;
    Tick(1);
    EXPECT_EQ(q.Ticks, 0);
}

}  // namespace
}  // namespace mlmetest
