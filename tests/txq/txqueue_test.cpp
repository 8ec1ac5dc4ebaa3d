// The NetAdapterCx transmit queue: creation, start and the queue table, the advance and its
// completion sweep in ring order, notification once per enabling, cancel, and the limits of a packet.
#include "txq_support.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "Common/common.h"
#include "Common/p2p/p2p.h"
#include "kshim/host/softap.h"
#include "kshim/host/wifi_service.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "support/eventually.h"

namespace {

using namespace txq_test;

TEST_F(TxqTest, PriorityGivesTheAccessCategoryAndStartRegistersTheQueue)
{
    struct Case {
        uint8_t priority;
        UCHAR ac;
    };
    const Case cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}};
    uint32_t id = 0;
    for (const Case& c : cases) {
        NETPACKETQUEUE q = OpenTx(c.priority, id++);
        ASSERT_NE(q, nullptr);
        PQZCX_TXQUEUE ctx = QZCxGetTxQueueContext(q);
        EXPECT_EQ(ctx->UserPriority, c.priority);
        EXPECT_EQ(ctx->AccessCategory, c.ac) << "priority " << int(c.priority);
        EXPECT_EQ(ctx->PortId, 0u);
        EXPECT_EQ(ctx->Port, port_);
        EXPECT_EQ(ctx->ScatterEntryCount, 512u);
        EXPECT_EQ(Adapter()->CurrentTxQueue, q);
    }
    EXPECT_EQ(Adapter()->TxQueueStartedCount, 8u);
    NETPACKETQUEUE first = Adapter()->TxQueueTable[0].Queue;
    host::NetQueueDestroy(first);
    EXPECT_EQ(Adapter()->TxQueueStartedCount, 7u);
    EXPECT_EQ(Adapter()->TxQueueTable[0].InUse, 0);
    EXPECT_EQ(Adapter()->TxQueueTable[0].Queue, nullptr);
}

// The queue of a peer the port holds an entry for: the peer's entry (the port's first of that address)
// and the queue's table row know each other from the start until the queue is destroyed; a queue of a
// peer without an entry leaves the entry alone.
TEST_F(TxqTest, ThePeersEntryRemembersItsQueueUntilTheQueueIsDestroyed)
{
    PMAC_TABLE_ENTRY known = MlmeSyncMacTabMatchedRoleType(port_, MAC_ENTRY_KIND_PEER);
    ASSERT_NE(known, nullptr);
    const PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedBssidOnly(port_, known->Addr);
    ASSERT_NE(peer, nullptr);
    NETPACKETQUEUE q = OpenTx(5, 0, {}, peer->Addr);
    ASSERT_NE(q, nullptr);
    NETPACKETQUEUE other = OpenTx(0, 1);  // a peer without an entry
    ASSERT_NE(other, nullptr);
    const auto rowOf = [&](NETPACKETQUEUE queue) -> const TX_QUEUE_TABLE_ENTRY* {
        for (const TX_QUEUE_TABLE_ENTRY& e : Adapter()->TxQueueTable) {
            if (e.InUse != 0 && e.Queue == queue) {
                return &e;
            }
        }
        return nullptr;
    };
    ASSERT_NE(rowOf(q), nullptr);
    ASSERT_NE(rowOf(other), nullptr);
    EXPECT_EQ(rowOf(q)->Station, peer);
    EXPECT_EQ(rowOf(other)->Station, nullptr);
    EXPECT_EQ(peer->TxQueue, q);
    EXPECT_EQ(peer->TxQueueContext, QZCxGetTxQueueContext(q));
    host::NetQueueDestroy(other);
    EXPECT_EQ(peer->TxQueue, q);
    host::NetQueueDestroy(q);
    EXPECT_EQ(peer->TxQueue, nullptr);
    EXPECT_EQ(peer->TxQueueContext, nullptr);
    EXPECT_EQ(rowOf(q), nullptr);
}

TEST_F(TxqTest, TheSeventyFourthQueueRunsUnregistered)
{
    for (uint32_t i = 0; i < 73 + 1; ++i) {
        ASSERT_NE(OpenTx(0, i, {16, 16}), nullptr);
    }
    EXPECT_EQ(Adapter()->TxQueueStartedCount, 73u);  // the table holds 73 queues
    NETPACKETQUEUE last = Adapter()->CurrentTxQueue;
    for (const TX_QUEUE_TABLE_ENTRY& e : Adapter()->TxQueueTable) {
        EXPECT_NE(e.Queue, last);
    }
}

TEST_F(TxqTest, ScatterBufferIsHalvedOnlyFromLargeCounts)
{
    // 8192 entries do not fit, 4096 do.
    host::DmaSetCommonBufferLimit(4096 * sizeof(TX_SG_ENTRY));
    NETPACKETQUEUE q = OpenTx(0, 1, {64, 8192});
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->ScatterEntryCount, 4096u);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->ScatterSize, 4096u * sizeof(TX_SG_ENTRY));

    // Nothing fits: 8192 is halved once, 4096 is not halved again.
    host::DmaSetCommonBufferLimit(1024);
    NETPACKETQUEUE failed = nullptr;
    const uint8_t peer[6] = {2, 0, 0, 0, 0, 1};
    EXPECT_EQ(host::NetTxQueueOpen(net_, 2, peer, 0, &failed, {64, 8192}), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(TxqTest, AMissingExtensionFailsTheCreation)
{
    for (const char* name : {NET_FRAGMENT_EXTENSION_VIRTUAL_ADDRESS_NAME, NET_FRAGMENT_EXTENSION_LOGICAL_ADDRESS_NAME,
                             NET_PACKET_EXTENSION_WIFI_EXEMPTION_ACTION_NAME}) {
        host::FaultArm("net.extension", name, 1, STATUS_UNSUCCESSFUL);
        NETPACKETQUEUE q = nullptr;
        const uint8_t peer[6] = {2, 0, 0, 0, 0, 1};
        EXPECT_EQ(host::NetTxQueueOpen(net_, 0, peer, 0, &q), STATUS_UNSUCCESSFUL) << name;
        host::FaultClearAll();
    }
    EXPECT_EQ(Adapter()->TxQueueStartedCount, 0u);
}

TEST_F(TxqTest, FramesTheHardTransmitRefusesReturnToTheOsInOrderAndRecordsToTheirPool)
{
    NoReceiver();
    NETPACKETQUEUE q = OpenTx();
    const ULONG free = TxDmaqGetFreeCount(Adapter(), 0);
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(5)), 5u);
    host::NetQueueAdvance(q);
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    EXPECT_EQ(Tags(back), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Unsent(back), std::vector<bool>(5, true)) << "none of them left";
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free);
    NET_RING* fr = host::NetQueueFragmentRing(q);
    EXPECT_EQ(fr->BeginIndex, 5u);
    EXPECT_EQ(fr->NextIndex, 5u);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->SideInfo[2].Flags, 0u);
}

TEST_F(TxqTest, CompletionsReturnInRingOrderOnly)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(8)), 8u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 8);
    // Packets 0-4 finish, 5, 6, 7 are on the rings.
    for (int i = 0; i < 5; ++i) {
        PlatformIndicateXmitPktToNdisEx(Adapter(), taken[i], STATUS_SUCCESS);
    }
    host::NetQueueAdvance(q);
    EXPECT_EQ(host::NetTxQueueTakeReturned(q).size(), 5u);

    PlatformIndicateXmitPktToNdisEx(Adapter(), taken[6], STATUS_SUCCESS);
    host::NetQueueAdvance(q);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty());
    EXPECT_EQ(Adapter()->TxProgress[0].Stalled, 1);

    PlatformIndicateXmitPktToNdisEx(Adapter(), taken[5], STATUS_SUCCESS);
    host::NetQueueAdvance(q);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    EXPECT_EQ(Tags(back), (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(Unsent(back), (std::vector<bool>{false, false})) << "reported sent";
    EXPECT_EQ(host::NetQueueFragmentRing(q)->BeginIndex, 7u);

    PlatformIndicateXmitPktToNdisEx(Adapter(), taken[7], STATUS_SUCCESS);
    host::NetQueueAdvance(q);
    EXPECT_EQ(Tags(host::NetTxQueueTakeReturned(q)), (std::vector<uint8_t>{7}));
    EXPECT_EQ(Adapter()->TxProgress[0].Stalled, 0);
}

// Only a completion with a success status (the chip's transmit-done report) returns a packet as sent;
// every path that completes with a failure status returns it marked unsent (NET_PACKET_FLAG_SCRATCH),
// each packet by its own status, in ring order.
TEST_F(TxqTest, APacketCompletedWithAFailureGoesBackMarkedUnsent)
{
    struct Row {
        const char* path;
        void (*complete)(PMP_ADAPTER, PTX_DMAQ_DESC, NTSTATUS);
        NTSTATUS status;
        bool unsent;
    } rows[] = {
        {"transmit-done report", PlatformIndicateXmitPktToNdisEx, STATUS_SUCCESS, false},
        {"transmit-done path, failed", PlatformIndicateXmitPktToNdisEx, STATUS_UNSUCCESSFUL, true},
        {"completion, sent", PlatformIndicateXmitPktToNdis, STATUS_SUCCESS, false},
        {"completion, failed", PlatformIndicateXmitPktToNdis, STATUS_UNSUCCESSFUL, true},
        {"completion, device removed", PlatformIndicateXmitPktToNdis, static_cast<NTSTATUS>(0xC00002B6L), true},
        {"after a recovery, failed", PlatformIndicateXmitPktToNdisWhenSER, STATUS_UNSUCCESSFUL, true},
    };
    constexpr ULONG n = sizeof(rows) / sizeof(rows[0]);
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(n)), n);
    const std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, n);
    for (ULONG i = 0; i < n; ++i) {
        rows[i].complete(Adapter(), taken[i], rows[i].status);
    }
    host::NetQueueAdvance(q);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    ASSERT_EQ(back.size(), n);
    for (ULONG i = 0; i < n; ++i) {
        EXPECT_EQ(back[i].bytes[30], i) << rows[i].path;
        EXPECT_EQ((back[i].flags & NET_PACKET_FLAG_SCRATCH) != 0, rows[i].unsent) << rows[i].path;
    }
}

TEST_F(TxqTest, ACompletionNotifiesOncePerEnabling)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(3)), 3u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 3);
    host::NetQueueSetNotification(q, true);
    PlatformIndicateXmitPktToNdis(Adapter(), taken[0], STATUS_SUCCESS);
    EXPECT_EQ(host::NetQueueNotifications(q), 1u);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->NotificationEnabled, 0);
    // A second completion before the OS enables notification again stays silent (the harness
    // reports a notification while disabled as a failure).
    PlatformIndicateXmitPktToNdis(Adapter(), taken[1], STATUS_SUCCESS);
    EXPECT_EQ(host::NetQueueNotifications(q), 1u);
    host::NetQueueSetNotification(q, true);
    PlatformIndicateXmitPktToNdisWhenSER(Adapter(), taken[2], STATUS_SUCCESS);
    EXPECT_EQ(host::NetQueueNotifications(q), 2u);
    host::NetQueueAdvance(q);
    EXPECT_EQ(host::NetTxQueueTakeReturned(q).size(), 3u);
}

TEST_F(TxqTest, CancelReturnsEveryOutstandingPacketAndLaterAdvancesSendNothing)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(10)), 10u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 4);
    host::NetQueueCancel(q);
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    ASSERT_EQ(back.size(), 10u);
    for (const host::TxReturned& r : back) {
        EXPECT_NE(r.flags & NET_PACKET_FLAG_SCRATCH, 0);
    }
    EXPECT_EQ(Adapter()->TxQueueTable[0].Cancelled, 1);
    // Records of a cancelled queue still complete (their packets went back already).
    const ULONG free = TxDmaqGetFreeCount(Adapter(), 0);
    for (PTX_DMAQ_DESC r : taken) {
        PlatformIndicateXmitPktToNdisEx(Adapter(), r, STATUS_SUCCESS);
    }
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free + 4);
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(2, 20)), 2u);
    host::NetQueueAdvance(q);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty());
    EXPECT_EQ(host::NetQueuePacketRing(q)->NextIndex, 10u);
}

TEST_F(TxqTest, APacketOfThreeFragmentsGoesBackUnsentAndDoesNotHoldUpTheQueue)
{
    NoReceiver();
    NETPACKETQUEUE q = OpenTx();
    std::vector<host::TxFrame> frames = Frames(3);
    frames[1] = Frame(1, 90, 3);
    ASSERT_EQ(host::NetTxQueuePost(q, frames), 3u);
    host::NetQueueAdvance(q);
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].flags & NET_PACKET_FLAG_SCRATCH, NET_PACKET_FLAG_SCRATCH);
    EXPECT_EQ(host::NetQueueFragmentRing(q)->BeginIndex, 5u);
}

TEST_F(TxqTest, TwoFragmentsFillTwoScatterEntriesAtTheirFragmentIndexes)
{
    NoReceiver();
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, {Frame(9), Frame(7, 76, 2)}), 2u);
    host::NetQueueAdvance(q);
    PQZCX_TXQUEUE ctx = QZCxGetTxQueueContext(q);
    const TX_SG_ENTRY& a = ctx->ScatterVa[0];
    const TX_SG_ENTRY& b = ctx->ScatterVa[1];
    const TX_SG_ENTRY& c = ctx->ScatterVa[2];
    EXPECT_EQ(a.Flags, TX_SG_FIRST_OF_PACKET | TX_SG_LAST_OF_PACKET);
    EXPECT_EQ(a.Length, 64u);
    EXPECT_EQ(b.Flags, TX_SG_FIRST_OF_PACKET);
    EXPECT_EQ(b.Length, 50u);
    EXPECT_EQ(c.Flags, TX_SG_LAST_OF_PACKET);
    EXPECT_EQ(c.Length, 50u);
    // Addresses: the extensions plus the fragment's offset.
    EXPECT_EQ(c.LogicalAddress - b.LogicalAddress, host::kTxFragmentBuffer);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(b.VirtualAddress)[30], 7);
    EXPECT_EQ(ctx->ScatterCursor, 3u);
    EXPECT_EQ(host::NetTxQueueTakeReturned(q).size(), 2u);
}

TEST_F(TxqTest, FragmentsOfAnyLengthTheOsLaysOutFillTheirScatterEntriesAsLaidOut)
{
    NoReceiver();
    NETPACKETQUEUE q = OpenTx();
    // A header split over two fragments, and an empty first fragment before the whole frame.
    host::TxFrame split = Frame(3, 40);
    split.lengths = {20, 44};
    host::TxFrame emptyFirst = Frame(4, 40);
    emptyFirst.lengths = {0, 64};
    ASSERT_EQ(host::NetTxQueuePost(q, {split, emptyFirst}), 2u);
    host::NetQueueAdvance(q);
    PQZCX_TXQUEUE ctx = QZCxGetTxQueueContext(q);
    const uint32_t lengths[4] = {20, 44, 0, 64};
    const USHORT flags[4] = {TX_SG_FIRST_OF_PACKET, TX_SG_LAST_OF_PACKET, TX_SG_FIRST_OF_PACKET, TX_SG_LAST_OF_PACKET};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(ctx->ScatterVa[i].Length, lengths[i]) << "entry " << i;
        EXPECT_EQ(ctx->ScatterVa[i].Flags, flags[i]) << "entry " << i;
    }
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    EXPECT_EQ(Unsent(back), std::vector<bool>(2, true));
    EXPECT_EQ(host::NetQueueFragmentRing(q)->BeginIndex, 4u);
}

// No step of the driver sets a port's best-effort-only flags, so an advance keeps the queue's own
// priority and category: priority 5 stays video.
// Each access category's frames leave on their data ring: background and video on data ring 1, best
// effort and voice on data ring 0 (as the chip's ring map numbers them).
TEST_F(TxqTest, EachCategoryLeavesOnItsDataRing)
{
    using sim::chip::TxRole;
    std::mutex mutex;
    std::vector<unsigned> rings;
    firmware_->DataRadio().SetObserver([&](const sim::fw::SentDataFrame& f) {
        std::lock_guard<std::mutex> lock(mutex);
        rings.push_back(f.ring);
    });
    struct Case {
        uint8_t priority;
        TxRole ring;
    };
    const Case cases[] = {{1, TxRole::Data1}, {0, TxRole::Data0}, {5, TxRole::Data1}, {7, TxRole::Data0}};
    uint32_t id = 0;
    for (const Case& c : cases) {
        NETPACKETQUEUE q = OpenTx(c.priority, id++);
        ASSERT_NE(q, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            rings.clear();
        }
        ASSERT_EQ(host::NetTxQueuePost(q, Frames(1)), 1u);
        host::NetQueueAdvance(q);
        ASSERT_TRUE(qzl_test::Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !rings.empty();
        })) << "priority " << int(c.priority);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(rings.front(), chip_->rings().TxRing(c.ring)) << "priority " << int(c.priority);
    }
    firmware_->DataRadio().SetObserver({});
}

TEST_F(TxqTest, WithoutABestEffortOnlyFlagTheQueueKeepsItsPriority)
{
    NETPACKETQUEUE q = OpenTx(5);
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(1)), 1u);
    host::NetQueueAdvance(q);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->UserPriority, 5);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->AccessCategory, 2);
}

// A device whose configuration holds "TxDirectThreshold" = 8 (the bring-up's configuration read
// takes it).
class TxqDirectThresholdTest : public TxqTest {
protected:
    void Configure() override { SetConfig("TxDirectThreshold", 8); }
};

TEST_F(TxqDirectThresholdTest, ABurstAcrossTheRingWrapIsSentDirectlyOrByTheTransmitQueueThread)
{
    NoReceiver();
    ASSERT_EQ(Adapter()->RegistryBlock.TxDirectThreshold, 8u);
    for (UCHAR bandwidth : {UCHAR{2}, UCHAR{7}}) {
        // The link-up's width decision sets the port's width; 320 MHz needs a 6 GHz EHT access
        // point this fixture does not join, so the width is written as the advance's input.
        port_->Channel.Bandwidth = bandwidth;
        NETPACKETQUEUE q = OpenTx(0, bandwidth);
        // 9 pending across the wrap of a 256-element ring: NextIndex 250, EndIndex 3.
        host::NetQueueReposition(q, 250, 500);
        ASSERT_EQ(host::NetTxQueuePost(q, Frames(9)), 9u);
        ASSERT_EQ(host::NetQueuePacketRing(q)->EndIndex, 3u);
        host::NetQueueAdvance(q);
        std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
        if (bandwidth == 2) {
            EXPECT_EQ(back.size(), 9u);
            continue;
        }
        // 320 MHz: the advance went to "WINCXTxNetQueueThread", whose advance sends them; the OS
        // sees them on its next advance.
        qzl_test::Eventually([&] {
            host::NetQueueAdvance(q);
            std::vector<host::TxReturned> more = host::NetTxQueueTakeReturned(q);
            back.insert(back.end(), more.begin(), more.end());
            return back.size() >= 9;
        });
        EXPECT_EQ(back.size(), 9u);
    }
}

}  // namespace

namespace {

using namespace txq_test;

TEST_F(TxqTest, AbortByPortCompletesThatPortsRecordsAndLeavesOthers)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(4)), 4u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 4);
    MP_PORT other{};
    other.PortNumber = 1;
    PTX_DMAQ_DESC foreign = TxDmaqAlloc(Adapter(), 0);
    PTX_DMAQ_DESC foreignGroup = TxDmaqAlloc(Adapter(), 0);
    ASSERT_NE(foreign, nullptr);
    ASSERT_NE(foreignGroup, nullptr);
    foreign->Port = &other;  // the test's record of a port block the test builds
    foreignGroup->Port = &other;
    TxProcqEnqueue(Adapter(), taken[0], 1, FALSE);
    TxProcqEnqueue(Adapter(), foreign, 1, FALSE);
    TxProcqEnqueue(Adapter(), taken[1], 3, FALSE);
    TxDoneWaitqEnqueue(Adapter(), taken[2]);
    TxBmcPsqEnqueue(Adapter(), taken[3], 0);  // the port's group power-save queue
    TxBmcPsqEnqueue(Adapter(), foreignGroup, 1);

    PlatformIndicateTxAbortPendingPacketsByPort(Adapter(), 0);
    EXPECT_EQ(TxProcqGetCount(Adapter(), 1), 1u);
    EXPECT_EQ(TxProcqGetCount(Adapter(), 3), 0u);
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
    EXPECT_EQ(TxBmcPsqGetCount(Adapter(), 0), 0u);
    EXPECT_EQ(TxBmcPsqGetCount(Adapter(), 1), 1u);
    host::NetQueueAdvance(q);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    EXPECT_EQ(Tags(back), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(Unsent(back), std::vector<bool>(4, true)) << "aborted, never reported sent";
    EXPECT_EQ(TxProcqDequeue(Adapter(), 1), foreign);
    EXPECT_EQ(TxBmcPsqDequeueByPort(Adapter(), 1), foreignGroup);
    TxDmaqFree(Adapter(), foreign);
    TxDmaqFree(Adapter(), foreignGroup);
}

TEST_F(TxqTest, AbortByPeerCompletesThatPeersRecordsAndLeavesOthers)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(3)), 3u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 3);
    static constexpr UCHAR kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    static constexpr UCHAR kOther[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
    UCHAR toPeer[24] = {0x08, 0x01};
    UCHAR toOther[24] = {0x08, 0x01};
    std::memcpy(toPeer + 4, kPeer, 6);
    std::memcpy(toOther + 4, kOther, 6);
    // Written: each record's frame, as the advance points it at the packet's 802.11 header.
    taken[0]->Frame = toPeer;
    taken[1]->Frame = toPeer;
    taken[2]->Frame = toOther;
    TxProcqEnqueue(Adapter(), taken[0], 2, FALSE);
    TxDoneWaitqEnqueue(Adapter(), taken[1]);
    TxDoneWaitqEnqueue(Adapter(), taken[2]);

    PlatformIndicateTxAbortPendingPacketsByPeerAddr(Adapter(), 0, kPeer);
    EXPECT_EQ(TxProcqGetCount(Adapter(), 2), 0u);
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 1u);
    host::NetQueueAdvance(q);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    EXPECT_EQ(Tags(back), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(Unsent(back), std::vector<bool>(2, true)) << "aborted, never reported sent";
    PTX_DMAQ_DESC left = TxDoneWaitqDequeue(Adapter(), TX_DONE_WAITQ_HEAD);
    ASSERT_EQ(left, taken[2]);
    left->Frame = nullptr;
    PlatformIndicateXmitPktToNdisEx(Adapter(), left, STATUS_SUCCESS);
}

TEST_F(TxqTest, StopAbortsThePortsPendingPacketsAndRejectFinishesTheirPackets)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(2)), 2u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 2);
    const ULONG free = TxDmaqGetFreeCount(Adapter(), 0);
    TxDoneWaitqEnqueue(Adapter(), taken[0]);
    PlatformIndicateRejectPendingPackets(Adapter(), 1);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free + 1);
    host::NetQueueAdvance(q);
    EXPECT_EQ(Tags(host::NetTxQueueTakeReturned(q)), (std::vector<uint8_t>{0}));

    TxDoneWaitqEnqueue(Adapter(), taken[1]);
    host::NetQueueStop(q);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free + 2);
    host::NetQueueAdvance(q);
    EXPECT_EQ(Tags(host::NetTxQueueTakeReturned(q)), (std::vector<uint8_t>{1}));
    host::NetQueueCancel(q);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty());
}

// Rejecting the pending packets (teardown, surprise removal, firmware recovery) finishes every OS
// packet wherever its record waits, so the queue hands them all back in order without a cancel and
// runs on afterwards; records of the driver's own go back to their pools.
TEST_F(TxqTest, RejectFinishesThePacketsOfEveryQueueAndTheQueueRunsOn)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(7)), 7u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 7);
    const ULONG free0 = TxDmaqGetFreeCount(Adapter(), 0);
    const ULONG free1 = TxDmaqGetFreeCount(Adapter(), 1);
    TxProcqEnqueue(Adapter(), taken[0], 1, FALSE);
    TxProcqEnqueue(Adapter(), taken[1], 4, FALSE);
    TxDoneWaitqEnqueue(Adapter(), taken[2]);
    TxBmcPsqEnqueue(Adapter(), taken[3], 0);
    TxBmcPsqEnqueue(Adapter(), taken[4], 2);  // another port's group queue
    TxUcPsqEnqueue(Adapter(), taken[5], 7);   // a station no port 0 entry names
    TxUcPsqEnqueue(Adapter(), taken[6], 19);
    PTX_DMAQ_DESC own = TxDmaqAlloc(Adapter(), 0);  // a frame of the driver's own
    PTX_DMAQ_DESC command = TxDmaqAlloc(Adapter(), 1);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(command, nullptr);
    own->Port = port_;  // the test's record of a driver frame (no buffer list)
    TxProcqEnqueue(Adapter(), own, 1, FALSE);
    TxDWaitqEnqueue(Adapter(), command);

    PlatformIndicateRejectPendingPackets(Adapter(), 1);
    for (UCHAR ac = 0; ac < 5; ++ac) {
        EXPECT_EQ(TxProcqGetCount(Adapter(), ac), 0u) << int(ac);
    }
    EXPECT_EQ(TxDoneWaitqGetCount(Adapter()), 0u);
    EXPECT_EQ(TxBmcPsqGetCount(Adapter(), 2), 0u);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 0), free0 + 7);
    EXPECT_EQ(TxDmaqGetFreeCount(Adapter(), 1), free1);
    host::NetQueueAdvance(q);
    std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(q);
    EXPECT_EQ(Tags(back), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Unsent(back), std::vector<bool>(7, true)) << "rejected, never reported sent";
    EXPECT_EQ(Adapter()->TxProgress[0].Stalled, 0);

    // The queue is not stalled: the next packets go out and come back.
    NoReceiver();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(2, 10)), 2u);
    host::NetQueueAdvance(q);
    EXPECT_EQ(Tags(host::NetTxQueueTakeReturned(q)), (std::vector<uint8_t>{10, 11}));
}

}  // namespace

namespace {

using namespace txq_test;

// Finished packets go back to the OS at the queue's next advance. The completion's early return runs
// only while a group owner runs and no group-owner port carries its group-owner flag, and the one start
// that marks a group owner running (the OS's start-AP task) raises that flag on its port: with the group
// owner the OS started beside the station, finished packets still wait for the advance.
TEST_F(TxqTest, FinishedPacketsWaitForTheAdvanceAlsoWhileAGroupOwnerRuns)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(3)), 3u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 3);
    PlatformIndicateXmitPktToNdisEx(Adapter(), taken[0], STATUS_SUCCESS);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty());
    host::WifiService wifi(os_, device_);
    ASSERT_NO_FATAL_FAILURE(StartGroupOwner(wifi));
    PlatformIndicateXmitPktToNdisEx(Adapter(), taken[2], STATUS_SUCCESS);
    PlatformIndicateXmitPktToNdisEx(Adapter(), taken[1], STATUS_SUCCESS);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty());
    host::NetQueueAdvance(q);
    EXPECT_EQ(Tags(host::NetTxQueueTakeReturned(q)), (std::vector<uint8_t>{0, 1, 2}));
}

// A group owner's abort also returns what waits in its group queue (the queue of the broadcast peer).
TEST_F(TxqTest, AbortByPortOfAGroupOwnerReturnsItsGroupQueuesPackets)
{
    host::WifiService wifi(os_, device_);
    ASSERT_NO_FATAL_FAILURE(StartGroupOwner(wifi));
    NETADAPTER go = host::NetAdaptersOf(device_->Handle()).back();
    static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    NETPACKETQUEUE group = nullptr;
    ASSERT_EQ(host::NetTxQueueOpen(go, 0, kBroadcast, 0, &group, {}), STATUS_SUCCESS);
    ASSERT_EQ(host::NetTxQueuePost(group, Frames(2)), 2u);

    PlatformIndicateTxAbortPendingPacketsByPort(Adapter(), 1);
    const std::vector<host::TxReturned> back = host::NetTxQueueTakeReturned(group);
    EXPECT_EQ(Tags(back), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(Unsent(back), std::vector<bool>(2, true));
}

TEST_F(TxqTest, CancellingAQueuesPacketsReturnsThemAllAtOnce)
{
    NETPACKETQUEUE q = OpenTx();
    ASSERT_EQ(host::NetTxQueuePost(q, Frames(10)), 10u);
    std::vector<PTX_DMAQ_DESC> taken = Take(q, 0, 6);
    PlatformCancelTxQueuePkts(q);
    EXPECT_EQ(host::NetTxQueueTakeReturned(q).size(), 10u);
    EXPECT_EQ(QZCxGetTxQueueContext(q)->InFlight, -10);
    EXPECT_EQ(host::NetQueueFragmentRing(q)->BeginIndex, 10u);
    // Their records complete later; the packets are not returned twice.
    for (PTX_DMAQ_DESC r : taken) {
        PlatformIndicateXmitPktToNdisEx(Adapter(), r, STATUS_SUCCESS);
    }
    host::NetQueueAdvance(q);
    EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty());
}

}  // namespace

namespace {

using namespace txq_test;

TEST_F(TxqTest, ADeferredAdvanceOfADestroyedQueueIsDropped)
{
    NETPACKETQUEUE q = OpenTx();
    PTXQ_NET_BUFFER b = QzGetTXQNetBuffer(Adapter());
    ASSERT_NE(b, nullptr);
    b->TxQueue = q;
    // Waiting on the thread's list, the thread not woken yet. Written: the list's enqueue
    // (`QzEnqueueTXQNetBuffer`) wakes the thread at once, which could take the record first.
    PTXQ_NET_QUEUE list = &Adapter()->Cmd.TxqNetQueue;
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    b->Next = nullptr;
    if (list->Tail == nullptr) {
        list->Head = b;
    } else {
        list->Tail->Next = b;
    }
    list->Tail = b;
    ++list->Count;
    KeReleaseSpinLock(&list->Lock, irql);

    host::NetQueueDestroy(q);
    EXPECT_EQ(b->TxQueue, nullptr);
    PlatformSignalThread(&Adapter()->TxNetQueueThread);
    // The count is the list's own: read it under the list's lock.
    auto waiting = [list] {
        KIRQL irql;
        KeAcquireSpinLock(&list->Lock, &irql);
        const ULONG n = list->Count;
        KeReleaseSpinLock(&list->Lock, irql);
        return n;
    };
    qzl_test::Eventually([&] { return waiting() == 0; });
    EXPECT_EQ(waiting(), 0u);
}

}  // namespace

namespace {

using namespace txq_test;

TEST_F(TxqTest, AnAdapterThatCannotSendKeepsPacketsQueuedUntilItCan)
{
    NoReceiver();
    struct Case {
        const char* what;
        ULONG flag;
    };
    const Case cases[] = {
        {"halting", ADAPTER_FLAG_HALT_IN_PROGRESS},
        {"radio off", ADAPTER_FLAG_RADIO_OFF},
        {"not responding", ADAPTER_FLAG_NOT_RESPONDING},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        NETPACKETQUEUE q = OpenTx(0, id++);
        ASSERT_EQ(host::NetTxQueuePost(q, Frames(2)), 2u);
        AdapterSetFlag(Adapter(), c.flag, "test");
        host::NetQueueAdvance(q);
        EXPECT_TRUE(host::NetTxQueueTakeReturned(q).empty()) << c.what;
        EXPECT_EQ(host::NetQueuePacketRing(q)->NextIndex, 0u) << c.what;
        AdapterClearFlag(Adapter(), c.flag, "test");
        host::NetQueueAdvance(q);
        EXPECT_EQ(host::NetTxQueueTakeReturned(q).size(), 2u) << c.what;
    }
}

}  // namespace

