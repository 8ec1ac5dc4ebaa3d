// The transmit-stall watch: its thresholds in seconds, per port and per transmit queue, and what it
// leaves behind: the requests it posts to the control thread (chip state dump 0x10000048, dynamic ICS
// logging on 0x10000049 and off 0x1000004A) and the "Tx hang count" event-log entry.
#include <vector>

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
        // What the device's add gives the adapter (this one is made without it): its device object and
        // the event log's switch ("EnableSystemEventLog" 1).
        adapter_->Fdo = WdfDeviceWdmGetDeviceObject(adapter_->Device);
        adapter_->EnableSystemEventLog = 1;
        kshim::host::ErrorLogClear();
        LinkUp();
        (void)Posted();  // the link up's own requests are not the watch's
    }
    // The ids of the internal commands posted to the control thread since the last call (the thread does
    // not run here: they wait in its queue), taken out of the queue.
    std::vector<ULONG> Posted()
    {
        std::vector<ULONG> ids;
        for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue); cmd != nullptr;
             cmd = QzDequeueCmdQueueLocked(&adapter_->Cmd.ControlQueue)) {
            ids.push_back(cmd->CmdId);
            QzReturnInternalCmdBuffer(adapter_.get(), cmd);
        }
        return ids;
    }
    // The data of each "Tx hang count" entry (0x40021770) written so far.
    std::vector<uint32_t> HangEntries()
    {
        std::vector<uint32_t> out;
        for (const kshim::host::ErrorLogEntry& e : kshim::host::ErrorLogSnapshot()) {
            if (e.errorCode == 0x40021770u && e.dumpData.size() >= 4) {
                uint32_t data = 0;
                std::memcpy(&data, e.dumpData.data(), 4);
                out.push_back(data);
            }
        }
        return out;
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
    Tick(7);
    EXPECT_TRUE(Posted().empty()) << "no dump in the first seven seconds";
    Tick(7);
    EXPECT_EQ(Progress(3).StallTicks, 14);
    EXPECT_EQ(Posted(), std::vector<ULONG>(7, 0x10000048u)) << "a dump for each of seconds 7..13";
    EXPECT_EQ(Progress(3).HangCount, 0u);
    EXPECT_TRUE(HangEntries().empty());
    Tick(1);
    EXPECT_EQ(Progress(3).HangCount, 1u);
    EXPECT_EQ(Progress(3).Stalled, 0);
    EXPECT_EQ(Progress(3).StallTicks, 0);
    EXPECT_EQ(HangEntries(), (std::vector<uint32_t>{0x00030001u})) << "hang count 1, port index 3 in the high half";
    // Another fourteen seconds: the second hang of the port.
    Progress(3).Stalled = 1;
    Tick(15);
    EXPECT_EQ(HangEntries(), (std::vector<uint32_t>{0x00030001u, 0x00030002u}));
    (void)Posted();
    // Other markers only count; a cleared marker resets the seconds.
    Progress(1).Stalled = 2;
    Tick(20);
    EXPECT_EQ(Progress(1).StallTicks, 20);
    EXPECT_EQ(Progress(1).HangCount, 0u);
    Progress(1).Stalled = 0;
    Tick(1);
    EXPECT_EQ(Progress(1).StallTicks, 0);
    EXPECT_TRUE(Posted().empty()) << "other markers ask for no dump";
    EXPECT_EQ(HangEntries().size(), 2u);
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
    EXPECT_TRUE(Posted().empty());
    Tick(1);
    EXPECT_EQ(q.Ticks, 10);
    EXPECT_EQ(Watch().DynamicIcsOn, 1);
    EXPECT_EQ(Watch().DynamicIcsQueue, 2u);
    EXPECT_EQ(Posted(), std::vector<ULONG>{0x10000049u}) << "logging on at ten seconds";
    Tick(4);
    EXPECT_TRUE(Posted().empty()) << "no dump up to fourteen seconds";
    Tick(5);
    EXPECT_EQ(Watch().DynamicIcsOn, 1);
    EXPECT_EQ(Posted(), std::vector<ULONG>(5, 0x10000048u)) << "a dump each second above fourteen";
    Tick(1);
    EXPECT_EQ(q.Ticks, 20);
    EXPECT_EQ(Watch().DynamicIcsOn, 0);
    EXPECT_EQ(Posted(), (std::vector<ULONG>{0x10000048u, 0x1000004Au})) << "the dump, then logging off at twenty";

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
