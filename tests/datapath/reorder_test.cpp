// The receive reordering's own rules at their edges (the window across 4095 and its end, duplicates
// and finished A-MSDUs, the resynchronise flag as the agreement leaves it, the far-ahead limit, Block
// Ack Requests, a stale age-out), the duplicate-drop switch, and the block-ack table's limits, on both
// generations' receive descriptors.
#include <algorithm>

#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlmeconnect_recv.h"
#include "datapath/traffic_support.h"
#include "platform/wificx/rxqueue.h"
#include "support/chip_name.h"

namespace {

using namespace traffic;

class Reorder : public TrafficTest {
protected:
    void SetUp() override
    {
        TrafficTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenQueues());
    }
    // Held frames age out after 5 ms.
    void Configure() override { SetConfig("Ageout", 5); }
    PREORDER_SESSION Open(uint8_t tid, uint16_t startSequence, uint16_t window)
    {
        firmware_->Data().ReportRxAddba(entry_->StaRecIdx, tid, startSequence, window, 0);
        Pump();
        const UCHAR slot = entry_->BaRecipientSlot[tid];
        EXPECT_NE(slot, 0);
        return &port_->ReorderSessions[slot];
    }
    std::vector<uint32_t> In(uint16_t sn, uint32_t tag, uint8_t tid = 0, uint8_t position = 0)
    {
        return Deliver({{DownFrame(port_->MacAddress, sn, tid, tag), Fields(tid, position)}});
    }
    std::vector<uint8_t> BarFrame(uint8_t tid, uint16_t ssn, size_t length = 20)
    {
        std::vector<uint8_t> f(length, 0);
        f[0] = 0x84;
        std::memcpy(&f[4], port_->MacAddress, 6);
        std::memcpy(&f[10], kAp, 6);
        f[16] = 0x04;
        f[17] = static_cast<uint8_t>(tid << 4);
        f[18] = static_cast<uint8_t>((ssn & 0x0F) << 4);
        f[19] = static_cast<uint8_t>(ssn >> 4);
        return f;
    }
    using V = std::vector<uint32_t>;
};

// L = 4090, window 64: 4092 and 10 are held; 4091 releases 4092; 10 waits until 4093-9 arrive.
TEST_P(Reorder, TheWindowCrossesTheWrap)
{
    PREORDER_SESSION s = Open(0, 4091, 64);  // the agreement starts at 4091: L = 4090
    EXPECT_EQ(s->LastIndicatedSeq, 4090);
    EXPECT_EQ(In(4092, 1), V{});
    EXPECT_EQ(In(10, 2), V{});
    EXPECT_EQ(In(4091, 3), (V{3, 1}));
    std::vector<uint32_t> got;
    for (uint16_t sn = 4093; sn != 10; sn = static_cast<uint16_t>((sn + 1) & 0xFFF)) {
        std::vector<uint32_t> part = In(sn, 100 + sn);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got.back(), 2u) << "10 comes right after 9";
    EXPECT_EQ(got.size(), 14u);
    EXPECT_EQ(s->LastIndicatedSeq, 10);
}

// A repetition of L is a duplicate and counted; a repetition of a held frame is refused.
TEST_P(Reorder, DuplicatesAreCountedAndDropped)
{
    Open(0, 100, 16);
    EXPECT_EQ(In(100, 1), V{1});
    const ULONG before = Adapter()->Ba.DuplicateCount;
    EXPECT_EQ(In(100, 2), V{});
    EXPECT_EQ(Adapter()->Ba.DuplicateCount, before + 1);
    EXPECT_EQ(In(103, 3), V{});
    EXPECT_EQ(In(103, 4), V{});  // already held
    EXPECT_EQ(In(101, 5), V{5});
    EXPECT_EQ(In(102, 6), (V{6, 3}));
}

// The agreement opens with the resynchronise flag cleared, and nothing sets it afterwards: a frame
// far from L is not taken as in order (it is dropped, 2901 ahead), and the window stays where the
// agreement put it.
TEST_P(Reorder, WithTheResynchroniseFlagClearedAFarFrameIsNotTakenAsInOrder)
{
    PREORDER_SESSION s = Open(0, 100, 16);  // L = 99
    EXPECT_EQ(s->Resync, 0);
    EXPECT_EQ(In(3000, 1), V{});
    EXPECT_EQ(In(3001, 2), V{});
    EXPECT_EQ(s->LastIndicatedSeq, 99);
    EXPECT_EQ(In(100, 3), V{3});
    EXPECT_EQ(s->Resync, 0);
}

// Window 64 on the second and third generation without dual-band concurrency: a frame 1025 ahead of
// L is dropped; one 1024 ahead flushes what is held and restarts the window there.
TEST_P(Reorder, FarAheadFramesAreDroppedOrRestartTheWindow)
{
    PREORDER_SESSION s = Open(0, 1, 64);  // L = 0
    EXPECT_EQ(In(5, 1), V{});              // held
    EXPECT_EQ(In(1025, 2), V{});           // 1025 ahead: dropped
    EXPECT_EQ(In(1024, 3), (V{1, 3}));     // 1024 ahead: the held frame, then this one
    EXPECT_EQ(s->LastIndicatedSeq, 1024);
}

// The agreement's event and the data come on different rings: under load the sender's frames can run
// more than 1024 past the agreement's starting number before the agreement is in. Its first frame, far
// ahead (less than half the number space), restarts the window there instead of being dropped, and so
// are all after it until the numbers wrap; only the first frame does (after it the far-ahead limit holds),
// and a first frame in the other half (behind the window) is still dropped (the resynchronise test above).
TEST_P(Reorder, AnAgreementsFirstFrameFarAheadOfItsStartRestartsTheWindow)
{
    PREORDER_SESSION s = Open(0, 1, 64);  // L = 0
    EXPECT_EQ(In(1100, 1), V{1});
    EXPECT_EQ(s->LastIndicatedSeq, 1100);
    EXPECT_EQ(In(1101, 2), V{2});
    EXPECT_EQ(In(1103, 3), V{});  // held: the window is at 1101 now
    EXPECT_EQ(In(1102, 4), (V{4, 3}));
    EXPECT_EQ(In(2200, 5), V{}) << "1097 ahead of a window that took frames: dropped";
    EXPECT_EQ(s->LastIndicatedSeq, 1103);
    PREORDER_SESSION t = Open(1, 4000, 64);  // L = 3999; 2047 ahead is 1950, across the wrap
    EXPECT_EQ(In(1950, 6, 1), V{6});
    EXPECT_EQ(t->LastIndicatedSeq, 1950);
}

// Under load the agreement can come in after thousands of the frames it covers went to the OS
// without it, so far that its first frame lies in the half behind its start (or on it). A first frame
// that follows the last frame of its TID the OS got (by at most 1024) restarts the window there, and
// the frames after it follow in order; a repeat of that last frame, or a frame more than 1024 past it,
// is dropped as before.
TEST_P(Reorder, AnAgreementsFirstFrameThatFollowsWhatTheOsGotWithoutItIsTaken)
{
    struct Row {
        uint8_t tid;
        uint16_t start;  // the agreement's starting number
        uint16_t before;  // the last frame of the TID the OS got before the agreement was in
        uint16_t first;
        bool taken;
    };
    const Row rows[] = {
        {0, 0, 2099, 2100, true},     // 2101 ahead of L = 4095: the half behind it
        {1, 0, 3419, 3420, true},     // dropped, it and the 675 frames after it would be lost
        {2, 0, 4094, 4095, true},     // on L
        {3, 100, 2999, 3000, true},   // L = 99
        {4, 0, 2101, 2100, false},    // behind what the OS got
        {5, 0, 2099, 2099, false},    // a repeat of it
        {6, 0, 2099, 3124, false},    // 1025 past it
        {7, 0, 2099, 3123, true},     // 1024 past it
    };
    uint32_t tag = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "TID " << static_cast<int>(row.tid) << ", first " << row.first);
        EXPECT_EQ(In(static_cast<uint16_t>(row.before - 1), tag, row.tid), V{tag});
        ++tag;
        EXPECT_EQ(In(row.before, tag, row.tid), V{tag});
        ++tag;
        PREORDER_SESSION s = Open(row.tid, row.start, 64);
        EXPECT_EQ(In(row.first, tag, row.tid), row.taken ? V{tag} : V{});
        ++tag;
        if (row.taken) {
            const uint16_t next = static_cast<uint16_t>((row.first + 1) & 0x0FFF);
            EXPECT_EQ(In(next, tag, row.tid), V{tag});
            ++tag;
            EXPECT_EQ(s->LastIndicatedSeq, next);
        } else {
            EXPECT_EQ(s->LastIndicatedSeq, static_cast<uint16_t>((row.start - 1) & 0x0FFF));
        }
    }
}

// The window runs from L + 1 to L + its size, across 4095 too: its last number is held (until the
// age-out), the one after it is outside and restarts the window there.
TEST_P(Reorder, TheWindowEndsAtLastPlusItsSize)
{
    struct Row {
        uint16_t start;  // the agreement's starting number: L = start - 1
        uint16_t window;
        uint16_t sn;
        bool held;
    } rows[] = {
        {1, 64, 64, true},     // L = 0: the window ends at 64
        {1, 64, 65, false},
        {4091, 64, 58, true},  // L = 4090: it ends at 58, past the wrap
        {4091, 64, 59, false},
        {101, 16, 116, true},  // L = 100, window 16: it ends at 116
        {101, 16, 117, false},
        {201, 0, 205, false},  // L = 200, window 0: nothing is in it
    };
    uint8_t tid = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "start " << r.start << " window " << r.window << " frame " << r.sn);
        PREORDER_SESSION s = Open(tid, r.start, r.window);
        const uint16_t last = s->LastIndicatedSeq;
        EXPECT_EQ(In(r.sn, 10u + tid, tid), r.held ? V{} : V{10u + tid});
        EXPECT_EQ(s->LastIndicatedSeq, r.held ? last : r.sn);
        if (r.held) {
            host::ClockAdvanceMs(6);
            EXPECT_EQ(Received(), V{10u + tid}) << "released by the age-out";
        }
        ++tid;
    }
}

// The first subframe of an A-MSDU that comes next in order moves L and releases nothing: a timer armed
// before it, for the older L, finds the window moved and releases nothing. Once the last subframe has
// come the A-MSDU is finished: a repeated subframe of it is a duplicate.
TEST_P(Reorder, AStaleAgeoutReleasesNothingAndAFinishedAmsduTakesNoMoreSubframes)
{
    PREORDER_SESSION s = Open(0, 50, 32);  // L = 49
    EXPECT_EQ(In(52, 1), V{});             // held: the age-out is armed at L = 49
    EXPECT_EQ(In(50, 2, 0, 3), V{2});      // the first subframe of 50: L = 50
    EXPECT_EQ(s->LastIndicatedSeq, 50);
    host::ClockAdvanceMs(6);
    EXPECT_EQ(Received(), V{}) << "the window moved since the timer was armed";
    EXPECT_EQ(In(50, 3, 0, 2), V{3});
    EXPECT_EQ(In(50, 4, 0, 1), V{4});  // the last subframe: the A-MSDU is finished
    const ULONG before = Adapter()->Ba.DuplicateCount;
    EXPECT_EQ(In(50, 5, 0, 2), V{});
    EXPECT_EQ(Adapter()->Ba.DuplicateCount, before + 1);
    EXPECT_EQ(In(51, 6), (V{6, 1}));
}

// Frames that reached the receive list while the OS had notification off are announced by the next
// age-out once the OS has turned it on, even when that age-out finds the window moved and releases
// nothing itself.
TEST_P(Reorder, AnAgeoutAnnouncesFramesThatWaitWithoutReleasingAny)
{
    Open(0, 50, 32);        // L = 49
    EXPECT_EQ(In(52, 1), V{});  // held: the age-out is armed at L = 49
    host::NetQueueSetNotification(rx_, false);
    firmware_->Data().Receive(DownFrame(port_->MacAddress, 50, 0, 2), Fields(0, 3));  // L = 50, nothing released
    Pump();
    host::NetQueueSetNotification(rx_, true);
    const size_t before = host::NetQueueNotifications(rx_);
    host::ClockAdvanceMs(6);
    EXPECT_EQ(host::NetQueueNotifications(rx_), before + 1);
    EXPECT_EQ(Received(), V{2});
}

// An age-out that finds its port's receive queue stopped leaves the OS's request alone: the frames
// waiting for the OS are announced by the first notification after the queue starts again.
TEST_P(Reorder, AnAgeoutLeavesTheRequestOfAStoppedQueueForLater)
{
    Open(0, 50, 32);            // L = 49
    EXPECT_EQ(In(52, 1), V{});  // held: the age-out is armed at L = 49
    host::NetQueueSetNotification(rx_, false);
    firmware_->Data().Receive(DownFrame(port_->MacAddress, 50, 0, 2), Fields(0, 3));  // L = 50: frame 2 waits
    Pump();
    host::NetQueueStop(rx_);
    host::NetQueueSetNotification(rx_, true);  // asked while stopped
    const size_t before = host::NetQueueNotifications(rx_);
    host::ClockAdvanceMs(6);  // the age-out: the window moved, and the queue is stopped
    EXPECT_EQ(host::NetQueueNotifications(rx_), before);
    host::NetQueueStart(rx_);
    // The next ring pass (frame 53 is held behind the gap at 51) tells the OS of frame 2.
    firmware_->Data().Receive(DownFrame(port_->MacAddress, 53, 0, 3), Fields(0));
    Pump();
    EXPECT_EQ(host::NetQueueNotifications(rx_), before + 1);
    EXPECT_EQ(Received(), V{2});
}

// A Block Ack Request releases what it passes and moves the window; one of 21 bytes is not taken,
// one behind the window changes nothing.
TEST_P(Reorder, BlockAckRequestsMoveTheWindow)
{
    PREORDER_SESSION s = Open(2, 200, 32);
    EXPECT_EQ(In(203, 1, 2), V{});
    EXPECT_EQ(In(205, 2, 2), V{});
    EXPECT_FALSE(CntlEnqueueForRecv(Adapter(), port_, ownIndex_, 21, BarFrame(2, 204, 21).data()));
    EXPECT_EQ(Deliver({{BarFrame(2, 204), Fields(2)}}), (V{1}));
    EXPECT_EQ(s->LastIndicatedSeq, 203);
    EXPECT_EQ(In(204, 3, 2), (V{3, 2}));
    EXPECT_EQ(Deliver({{BarFrame(2, 100), Fields(2)}}), V{});
    EXPECT_EQ(s->LastIndicatedSeq, 205);
}

// The age-out timer follows the window: a frame that moves L arms it again for the new L, and when it
// runs out what is still held goes to the OS.
TEST_P(Reorder, TheAgeoutFollowsTheWindow)
{
    PREORDER_SESSION s = Open(0, 50, 32);
    EXPECT_EQ(In(52, 1), V{});  // armed at L = 49
    EXPECT_EQ(In(54, 2), V{});
    EXPECT_EQ(In(50, 3), V{3});  // L = 50: the timer is armed again for L = 50
    EXPECT_EQ(s->ArmedSeq, 50);
    host::ClockAdvanceMs(6);
    EXPECT_EQ(Received(), (V{1, 2}));
    EXPECT_EQ(s->ArmedSeq, REORDER_SEQ_NONE);
}

// A ring pass gathers the frames it hands on until it ends. Once a frame of the agreement waits in
// the reorder queue, the age-out may release it while the pass still runs (here the pass spans the
// deliveries): what the pass gathered reaches the OS first, so that the released frame comes behind.
TEST_P(Reorder, TheAgeoutDoesNotOvertakeFramesOfARunningPass)
{
    Open(0, 50, 32);                              // L = 49
    ASSERT_TRUE(QZCxRxPassBegin(Adapter(), 0, 8));  // the ring service's passes run inside this one
    EXPECT_EQ(In(50, 1), V{});                    // in order: gathered by the pass
    EXPECT_EQ(In(52, 2), V{1});                   // held: the frame before it goes to the OS now
    host::ClockAdvanceMs(6);
    EXPECT_EQ(Received(), V{2});                  // released by the age-out, behind it
    EXPECT_EQ(In(53, 3), V{});
    QZCxRxPassEnd(Adapter(), 0);
    EXPECT_EQ(Received(), V{3});
}

// Without an agreement for their TID frames go to the OS as they come, whatever their numbers, and
// the sender's age-out count stays clear (the firmware's age-out reports count only the stations of a
// group owner, not a station's access point); when an agreement goes, the frames it held reach the OS
// before the frames that follow it without one.
TEST_P(Reorder, FramesWithoutAnAgreementGoAsTheyCome)
{
    EXPECT_EQ(entry_->InactivityCount, 0);
    EXPECT_EQ(In(100, 1), V{1});
    EXPECT_EQ(In(99, 2), V{2});
    EXPECT_EQ(In(99, 3, 5), V{3});
    EXPECT_EQ(entry_->InactivityCount, 0);
    Open(0, 200, 32);  // L = 199
    EXPECT_EQ(In(202, 4), V{});
    EXPECT_EQ(In(201, 5), V{});
    BATableTearRECEntry(Adapter(), port_, 0, ownIndex_, 0);
    EXPECT_EQ(Received(), (V{5, 4}));
    EXPECT_EQ(entry_->BaRecipientSlot[0], 0);
    EXPECT_EQ(In(150, 6), V{6});
}

// Thirty-one recipient agreements fill a port; the thirty-second is refused; a second ADDBA for a
// TID leaves its agreement as it is; tearing down a TID without an agreement posts no DELBA.
TEST_P(Reorder, TheBlockAckTableHasItsLimits)
{
    PMP_ADAPTER a = Adapter();
    for (UCHAR tid = 0; tid < 8; ++tid) {
        BATableInsertEntry(a, port_, ownIndex_, 0, 10, tid, 64, 0, 1);
    }
    const UCHAR slot = entry_->BaRecipientSlot[3];
    BATableInsertEntry(a, port_, ownIndex_, 0, 500, 3, 16, 0, 1);
    EXPECT_EQ(entry_->BaRecipientSlot[3], slot);
    EXPECT_EQ(port_->ReorderSessions[slot].WindowSize, 64);
    // Fill the rest of the port's slots with the TIDs 8-15 of other entries.
    std::vector<PMAC_TABLE_ENTRY> peers;
    for (int i = 0; i < 3; ++i) {
        uint8_t address[6] = {0x02, 0xC0, 0, 0, 0, static_cast<uint8_t>(i)};
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(a, port_, address, 1);
        ASSERT_NE(e, nullptr);
        peers.push_back(e);
        for (UCHAR tid = 0; tid < 8; ++tid) {
            BATableInsertEntry(a, port_, e->WlanIdx, 0, 10, tid, 64, 0, 1);
        }
    }
    EXPECT_EQ(port_->Ba.RecipientCount, 31);
    EXPECT_EQ(peers[2]->BaRecipientSlot[7], 0) << "the thirty-second agreement was refused";
    // No agreement on the originator side (a peer the station never sent aggregates to): no DELBA is
    // asked for (the MLME queue's tail stays).
    const ULONG tail = a->Mlme.Queue.Tail;
    BATableTearORIEntry(a, port_, 5, peers[0]->WlanIdx, 1, 0);
    EXPECT_EQ(a->Mlme.Queue.Tail, tail);
    // A recipient tear-down asks for one DELBA and frees the slot and its queue.
    const UCHAR queue = port_->ReorderSessions[entry_->BaRecipientSlot[1]].QueueIndex;
    BATableTearRECEntry(a, port_, 1, ownIndex_, 0);
    EXPECT_EQ(a->Mlme.Queue.Tail, (tail + 1) % 200);  // a ring of 200 elements
    EXPECT_EQ(entry_->BaRecipientSlot[1], 0);
    EXPECT_EQ(a->ReorderQueueInUse[queue], 0);
}

// Link after link, a station entry's deletion gives back every record its link took: the originator
// records link up opens for each of the entry's 16 TIDs (state 3) and the recipient agreements an
// access point opens for each of its station's 16, so that each new link again finds a slot for each
// of its TIDs (the port has 31 of each kind) and no reorder queue stays taken.
TEST_P(Reorder, EachLinkGivesBackTheRecordsOfAllSixteenTids)
{
    PMP_ADAPTER a = Adapter();
    const auto originatorsInUse = [&] {
        int n = 0;
        for (ULONG slot = 1; slot < BA_TABLE_SLOTS; ++slot) {
            n += port_->Ba.Originator[slot].State != 0 ? 1 : 0;
        }
        return n;
    };
    const auto queuesInUse = [&] {
        int n = 0;
        for (ULONG q = 0; q < REORDER_QUEUE_COUNT; ++q) {
            n += a->ReorderQueueInUse[q] != 0 ? 1 : 0;
        }
        return n;
    };
    // What the fixture's own link holds; the rest of the 31 slots of each kind is free.
    const int originatorsBefore = originatorsInUse();
    const LONG recipientsBefore = port_->Ba.RecipientCount;
    const int queuesBefore = queuesInUse();
    const int freeOriginators = std::min(16, 31 - originatorsBefore);
    const int freeRecipients = std::min(16, 31 - static_cast<int>(recipientsBefore));
    ASSERT_GE(freeOriginators, 8);
    ASSERT_GE(freeRecipients, 8);
    for (uint8_t link = 0; link < 4; ++link) {
        SCOPED_TRACE(testing::Message() << "link " << int(link));
        const uint8_t address[6] = {0x02, 0xC1, 0, 0, 0, link};
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(a, port_, address, 1);
        ASSERT_NE(e, nullptr);
        for (UCHAR tid = 0; tid < 16; ++tid) {
            BATableInsertEntry(a, port_, e->WlanIdx, 0, 1, tid, 64, 3, 0);
            BATableInsertEntry(a, port_, e->WlanIdx, 0, 0, tid, 64, 3, 1);
            EXPECT_EQ(e->BaOriginatorSlot[tid] != 0, tid < freeOriginators) << "originator record of TID " << int(tid);
            EXPECT_EQ(e->BaRecipientSlot[tid] != 0, tid < freeRecipients) << "recipient agreement of TID " << int(tid);
        }
        ASSERT_TRUE(MacTableDeleteAndResetEntry(a, port_, e->WlanIdx, address, 1));
        EXPECT_EQ(originatorsInUse(), originatorsBefore);
        EXPECT_EQ(port_->Ba.RecipientCount, recipientsBefore);
        EXPECT_EQ(queuesInUse(), queuesBefore);
    }
}

// A tear-down of originator agreements sets up again (state 3, its set-up bit) only the TID its caller
// names, with the default "BACapability" (bit 16: set up again): one TID torn down comes back alone; the
// transmit path's tear-down of every TID (TID 0 named) brings back TID 0 and no other; a tear-down that
// keeps the agreement away sets nothing up.
TEST_P(Reorder, AnOriginatorTearDownSetsUpAgainOnlyTheTidItNames)
{
    PMP_ADAPTER a = Adapter();
    ASSERT_NE(port_->Cfg.BaCapability & 0x10000u, 0u);
    for (UCHAR tid : {2, 5}) {
        BATableInsertEntry(a, port_, ownIndex_, 0, 1, tid, 64, 3, 0);
        ASSERT_NE(entry_->BaOriginatorSlot[tid], 0) << int(tid);
    }
    const auto state = [&](UCHAR tid) {
        const UCHAR slot = entry_->BaOriginatorSlot[tid];
        return slot == 0 ? 0u : static_cast<unsigned>(port_->Ba.Originator[slot].State);
    };
    const USHORT others = static_cast<USHORT>(entry_->BaOriginatorSetupBitmap & 0xFF00u);
    const UCHAR slot2 = entry_->BaOriginatorSlot[2];
    BATableTearORIEntry(a, port_, 5, ownIndex_, 0, 0);
    EXPECT_EQ(state(5), 3u);
    EXPECT_NE(entry_->BaOriginatorSetupBitmap & (1u << 5), 0u);
    EXPECT_EQ(entry_->BaOriginatorSlot[2], slot2) << "TID 2 was not torn down";
    BATableTearORIEntry(a, port_, 0, ownIndex_, 0, 1);
    EXPECT_EQ(state(0), 3u);
    for (UCHAR tid = 1; tid < 8; ++tid) {
        EXPECT_EQ(entry_->BaOriginatorSlot[tid], 0) << int(tid);
    }
    EXPECT_EQ(entry_->BaOriginatorSetupBitmap, static_cast<USHORT>(others | 0x0001u));
    BATableTearORIEntry(a, port_, 0, ownIndex_, 1, 1);
    EXPECT_EQ(entry_->BaOriginatorSlot[0], 0);
    EXPECT_EQ(entry_->BaOriginatorSetupBitmap, others);
}

// With the default "RxCheckDupFrame" 0 a repeated sequence number goes to the OS.
TEST_P(Reorder, ARepeatedNumberGoesToTheOsByDefault)
{
    EXPECT_EQ(In(7, 1), V{1});
    EXPECT_EQ(In(7, 2), V{2});
}

// "RxCheckDupFrame" 1: the repetition of a sender's last number of a TID (or of its frames without
// QoS control) is dropped before the data step; the same number of another TID is new.
class DuplicateDrop : public Reorder {
protected:
    void Configure() override
    {
        Reorder::Configure();
        SetConfig("RxCheckDupFrame", 1);
    }
};

TEST_P(DuplicateDrop, ARepeatedNumberIsDroppedPerTid)
{
    EXPECT_EQ(In(7, 1), V{1});
    EXPECT_EQ(In(7, 2), V{});
    EXPECT_EQ(In(7, 3, 5), V{3});
    EXPECT_EQ(In(8, 4), V{4});
    // A data frame without QoS control has a history of its own beside the eight TIDs'.
    std::vector<uint8_t> plain = DownFrame(port_->MacAddress, 9, 0, 5);
    plain[0] = 0x08;
    plain.erase(plain.begin() + 24, plain.begin() + 26);
    EXPECT_EQ(Deliver({{plain, Fields(0)}}), V{5});
    EXPECT_EQ(Deliver({{plain, Fields(0)}}), V{});
    EXPECT_EQ(In(9, 6, 7), V{6});
}

INSTANTIATE_TEST_SUITE_P(Generations, Reorder, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}), qzltest::ChipName);

INSTANTIATE_TEST_SUITE_P(Generations, DuplicateDrop, ::testing::Values(USHORT{0x3502}, USHORT{0x3602}),
                         qzltest::ChipName);

}  // namespace
