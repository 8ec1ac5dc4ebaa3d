// Packet records, their pools and the software queues, on the pools the rings of a prepared
// second-generation device were built with: exhaustion and return, the receive exhaustion mask,
// double creation, release with records out, keyed dequeues, the transmit-done age-out on a
// manual clock, the requeue after a firmware recovery, and the reorder queues' 12-bit order with
// A-MSDU duplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../hif/hif_support.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/registry.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/memory.h"

namespace {

using hiftest::Device;

class Queues : public Device {
protected:
    void SetUp() override
    {
        Device::SetUp();
        Prepare(0x3502, true);
        // The station table's pool, as the software control's set-up builds it after port 0.
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        for (PTX_DMAQ_DESC r : tx_) {
            TxDmaqFree(adapter_, r);
        }
        for (PRX_DMAQ_DESC r : rx_) {
            RxDmaqFree(adapter_, r);
        }
        // The further ports go as the teardown releases ports: after every worker thread, their send
        // threads among them, has ended.
        if (!ports_.empty()) {
            Stop();
            for (PMP_PORT port : ports_) {
                N6TermPort(port);
                N6FreePort(port);
            }
        }
        Device::TearDown();
    }

    // A further port as the OS's soft access point makes it (`QZCxCreatePort`: its block, its
    // initialisation, its MLME and own station entries, created and active). The creation's status is
    // that of the port's packet-filter command, which finds no firmware here: not checked.
    PMP_PORT OsPort(ULONG number)
    {
        (void)QZCxCreatePort(adapter_, number, QZCX_PORT_FLAGS_AP);
        PMP_PORT port = adapter_->PortList[number];
        EXPECT_NE(port, nullptr);
        if (port != nullptr) {
            EXPECT_EQ(port->PortNumber, number);
            EXPECT_EQ(port->Created, 1);
            ports_.push_back(port);
        }
        return port;
    }

    // A data record of pool 0 whose 802.11 header copy (receiver `peer`) lies in its buffer.
    PTX_DMAQ_DESC Tx(UCHAR peer = 1, PMP_PORT port = nullptr, UCHAR ac = 1)
    {
        PTX_DMAQ_DESC r = TxDmaqAlloc(adapter_, 0);
        EXPECT_NE(r, nullptr);
        // The header copy follows the 32-byte descriptor and the 32-byte packet table.
        std::memset(r->BufferVa + 64, 0, 24);
        std::memset(r->BufferVa + 64 + 4, peer, 6);
        // The test's input: the record as a sender fills it for the queues.
        r->Frame = r->BufferVa + 64;
        r->Port = port != nullptr ? port : port0_;
        r->AccessCategory = ac;
        return r;
    }
    // A received frame of receive pool 0 with sequence number `seq` and A-MSDU position `pos`
    // (second-generation descriptor: DW4 bits 0-1).
    PRX_DMAQ_DESC Rx(USHORT seq, UCHAR pos = 0)
    {
        PRX_DMAQ_DESC r = RxDmaqAlloc(adapter_, 0);
        EXPECT_NE(r, nullptr);
        std::memset(r->BufferVa, 0, 128);
        // The test's input: the record as the receive ring's intake fills it.
        r->Descriptor = r->BufferVa;
        r->Descriptor[16] = pos;
        r->Frame = r->BufferVa + 64;
        r->FrameLength = 24;
        r->Frame[22] = static_cast<UCHAR>(seq << 4);
        r->Frame[23] = static_cast<UCHAR>(seq >> 4);
        return r;
    }

    std::vector<USHORT> ReorderContents(PREORDER_SESSION s)
    {
        std::vector<USHORT> out;
        for (PRX_DMAQ_DESC r = RxReorderqDequeue(adapter_, s, 0xFFFF, FALSE); r != nullptr;
             r = RxReorderqDequeue(adapter_, s, 0xFFFF, FALSE)) {
            out.push_back(RxDmaqGetSeqNum(r));
            rx_.push_back(r);
        }
        return out;
    }

    // A receive agreement of a peer of port 0 (TID 0, window 64, starting at 0) as the block-ack set-up
    // opens it: its session, with the reorder queue the set-up gave it.
    REORDER_SESSION* Session()
    {
        REORDER_SESSION* s = Agreement(port0_, Peer(port0_, 1), 0);
        if (s != nullptr) {
            EXPECT_LT(s->QueueIndex, 64);
        }
        return s;
    }
    // Peer 02:BA:00:00:00:`peer` of `port` in the station table, as the join or association enters it.
    PMAC_TABLE_ENTRY Peer(PMP_PORT port, UCHAR peer)
    {
        const UCHAR address[6] = {0x02, 0xBA, 0x00, 0x00, 0x00, peer};
        PMAC_TABLE_ENTRY entry = MacTableInsertEntry(adapter_, port, address, TRUE);
        EXPECT_NE(entry, nullptr);
        return entry;
    }
    // A receive agreement of TID `tid` (window 64, starting at 0) with the peer of `entry` on `port`,
    // as the block-ack set-up opens it: its session.
    REORDER_SESSION* Agreement(PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR tid)
    {
        if (entry == nullptr) {
            return nullptr;
        }
        BATableInsertEntry(adapter_, port, entry->WlanIdx, 0, 0, tid, 64, 0, 1);
        const UCHAR slot = entry->BaRecipientSlot[tid];
        EXPECT_NE(slot, 0);
        return slot != 0 ? &port->ReorderSessions[slot] : nullptr;
    }

    std::vector<PTX_DMAQ_DESC> tx_;  // records the test still holds
    std::vector<PRX_DMAQ_DESC> rx_;
    std::vector<PMP_PORT> ports_;  // ports the test created
};

TEST_F(Queues, DataPoolRunsDryAndRecoversWithItsIndexes)
{
    ASSERT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
    std::vector<bool> seen(16376, false);
    for (ULONG n = 0; n < 16376; ++n) {
        PTX_DMAQ_DESC r = TxDmaqAlloc(adapter_, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_LT(r->RecordIndex, 16376u);
        EXPECT_FALSE(seen[r->RecordIndex]);
        seen[r->RecordIndex] = true;
        EXPECT_EQ(r->BufferSize, 96u);  // 32 + 32 + the 28-byte QoS header copy, rounded up
        EXPECT_EQ(r->ApMark, TX_DMAQ_AP_MARK_FREE);
        tx_.push_back(r);
    }
    EXPECT_EQ(TxDmaqAlloc(adapter_, 0), nullptr);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 0u);
    // Neighbouring records' buffers never overlap: every byte a QoS data record declares (64 + 28)
    // lies inside its own buffer.
    PTX_DMAQ_DESC a = tx_[0];
    PTX_DMAQ_DESC b = tx_[1];
    EXPECT_GE(static_cast<size_t>(b->BufferVa > a->BufferVa ? b->BufferVa - a->BufferVa : a->BufferVa - b->BufferVa),
              64u + 28u);
    EXPECT_EQ(b->BufferLa - a->BufferLa, static_cast<ULONG64>(b->BufferVa - a->BufferVa));

    PTX_DMAQ_DESC back = tx_.back();
    const USHORT index = back->RecordIndex;
    // The test's input: fields a use of the record fills, which the free clears.
    back->ApMark = TX_DMAQ_AP_MARK_AP;
    back->AccessCategory = 3;
    back->UserPriority = 7;
    back->Origin = TX_DMAQ_ORIGIN_OS;
    TxDmaqFree(adapter_, back);
    tx_.pop_back();
    PTX_DMAQ_DESC again = TxDmaqAlloc(adapter_, 0);
    ASSERT_EQ(again, back);
    EXPECT_EQ(again->RecordIndex, index);
    EXPECT_EQ(again->ApMark, TX_DMAQ_AP_MARK_FREE);
    EXPECT_EQ(again->AccessCategory, 0);
    EXPECT_EQ(again->UserPriority, 0);
    EXPECT_EQ(again->Origin, 0);
    tx_.push_back(again);
}

// A pool holds each of its records once: a record returned while every record is already home is
// refused (left alone), so that the pool never hands one record out twice.
TEST_F(Queues, ARecordReturnedToAFullPoolIsRefused)
{
    ASSERT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
    PTX_DMAQ_DESC r = TxDmaqAlloc(adapter_, 0);
    ASSERT_NE(r, nullptr);
    TxDmaqFree(adapter_, r);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
    TxDmaqFree(adapter_, r);
    TxDmaqFreeMany(adapter_, &r, 1);
    PTX_DMAQ_DESC again[1] = {r};
    TxDmaqUnallocMany(adapter_, 0, again, 1);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
    std::vector<PTX_DMAQ_DESC> all(16378);
    ASSERT_EQ(TxDmaqAllocMany(adapter_, 0, all.data(), 16378), 16376u);
    std::vector<bool> seen(16376, false);
    for (ULONG k = 0; k < 16376; ++k) {
        ASSERT_LT(all[k]->RecordIndex, 16376u);
        EXPECT_FALSE(seen[all[k]->RecordIndex]) << "record " << all[k]->RecordIndex << " handed out twice";
        seen[all[k]->RecordIndex] = true;
    }
    EXPECT_EQ(all[16375], r) << "returned once, it waits at the tail";
    TxDmaqFreeMany(adapter_, all.data(), 16376);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
}

// A chunk returned with more records than the pool has room for: those that fit go home in their
// order, the rest are refused, and no record is handed out twice afterwards.
TEST_F(Queues, AChunkReturnedPastThePoolsRoomKeepsEachRecordOnce)
{
    PTX_DMAQ_DESC x = TxDmaqAlloc(adapter_, 0);
    PTX_DMAQ_DESC y = TxDmaqAlloc(adapter_, 0);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    PTX_DMAQ_DESC home = TxDmaqAlloc(adapter_, 0);
    ASSERT_NE(home, nullptr);
    TxDmaqFree(adapter_, home);  // home again: returning it once more finds no room
    PTX_DMAQ_DESC chunk[3] = {x, y, home};
    TxDmaqFreeMany(adapter_, chunk, 3);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
    std::vector<PTX_DMAQ_DESC> all(16376);
    ASSERT_EQ(TxDmaqAllocMany(adapter_, 0, all.data(), 16376), 16376u);
    std::vector<bool> seen(16376, false);
    for (PTX_DMAQ_DESC r : all) {
        ASSERT_LT(r->RecordIndex, 16376u);
        EXPECT_FALSE(seen[r->RecordIndex]) << "record " << r->RecordIndex << " handed out twice";
        seen[r->RecordIndex] = true;
    }
    EXPECT_EQ(all[16374], x);
    EXPECT_EQ(all[16375], y);
    TxDmaqFreeMany(adapter_, all.data(), 16376);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
}

TEST_F(Queues, EmptyReceivePoolSetsItsExhaustionBitUntilARecordReturns)
{
    const ULONG failuresBefore = adapter_->RxAllocFailCount;
    const ULONG free1 = RxDmaqGetFreeCount(adapter_, 1);
    for (ULONG n = 0; n < free1; ++n) {
        rx_.push_back(RxDmaqAlloc(adapter_, 1));
        ASSERT_NE(rx_.back(), nullptr);
    }
    EXPECT_EQ(adapter_->RxExhaustMask & 0x7u, 0u);
    EXPECT_EQ(RxDmaqAlloc(adapter_, 1), nullptr);
    EXPECT_EQ(adapter_->RxExhaustMask & 0x7u, 2u);
    EXPECT_EQ(adapter_->RxAllocFailCount, failuresBefore + 0x10000);
    // A pool-0 return leaves pool 1's bit; a pool-1 return clears it.
    RxDmaqFree(adapter_, RxDmaqAlloc(adapter_, 0));
    EXPECT_EQ(adapter_->RxExhaustMask & 0x7u, 2u);
    RxDmaqFree(adapter_, rx_.back());
    rx_.pop_back();
    EXPECT_EQ(adapter_->RxExhaustMask & 0x7u, 0u);
    EXPECT_EQ(RxDmaqAlloc(adapter_, 3), nullptr);
    EXPECT_EQ(TxDmaqAlloc(adapter_, 2), nullptr);
}

// A receive pool hands its records out first in, first out across the wrap of its ring of free
// records; records taken and given back unused are met again first, in their order; a record
// returned while every record is home is refused, so that none is ever handed out twice.
TEST_F(Queues, ReceivePoolKeepsItsOrderAcrossTheWrapAndRefusesARecordReturnedTwice)
{
    RxDmaqDeInit(adapter_);
    ASSERT_EQ(RxDmaqInit(adapter_, 1, 8, 3840), STATUS_SUCCESS);
    auto takeAll = [&] {
        std::vector<PRX_DMAQ_DESC> all(10);
        all.resize(RxDmaqAllocMany(adapter_, 1, all.data(), 10));
        return all;
    };
    const std::vector<PRX_DMAQ_DESC> built = takeAll();
    ASSERT_EQ(built.size(), 8u);
    // Returned in reverse, then three taken and returned again: they wrap round the ring's end.
    for (auto r = built.rbegin(); r != built.rend(); ++r) {
        RxDmaqFree(adapter_, *r);
    }
    PRX_DMAQ_DESC three[3] = {};
    ASSERT_EQ(RxDmaqAllocMany(adapter_, 1, three, 3), 3u);
    EXPECT_EQ(std::vector<PRX_DMAQ_DESC>(three, three + 3), std::vector<PRX_DMAQ_DESC>(built.rbegin(), built.rbegin() + 3));
    RxDmaqFree(adapter_, three[1]);
    RxDmaqFree(adapter_, three[0]);
    RxDmaqFree(adapter_, three[2]);
    // Two taken and given back unused go back in front, in their order.
    PRX_DMAQ_DESC two[2] = {};
    ASSERT_EQ(RxDmaqAllocMany(adapter_, 1, two, 2), 2u);
    RxDmaqUnallocMany(adapter_, 1, two, 2);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 1), 8u);
    // Every record is home: returning one again is refused.
    RxDmaqFree(adapter_, built[0]);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 1), 8u);
    const std::vector<PRX_DMAQ_DESC> expected = {built[4], built[3], built[2], built[1], built[0],
                                                 three[1], three[0], three[2]};
    EXPECT_EQ(takeAll(), expected);
    EXPECT_EQ(RxDmaqAlloc(adapter_, 1), nullptr);
    EXPECT_EQ(adapter_->RxExhaustMask & 0x7u, 2u);
    for (PRX_DMAQ_DESC r : expected) {
        RxDmaqFree(adapter_, r);
    }
    EXPECT_EQ(adapter_->RxExhaustMask & 0x7u, 0u);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 1), 8u);
}

TEST_F(Queues, CreatingABuiltPoolIsRefusedAndReleasingWithRecordsOutKeepsIt)
{
    EXPECT_EQ(__TxDmaqInit(adapter_, 0, 8, 96), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(TxDmaqInit(adapter_, 0, 8, 96), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16376u);
    EXPECT_EQ(__TxDmaqInit(adapter_, 2, 8, 96), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(__RxDmaqInit(adapter_, 3, 8, 96), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(__TxDmaqFree(adapter_, 2), STATUS_INVALID_PARAMETER);

    // Every command record out: the release leaves the pool as it is.
    const ULONG free1 = TxDmaqGetFreeCount(adapter_, 1);
    for (ULONG n = 0; n < free1; ++n) {
        tx_.push_back(TxDmaqAlloc(adapter_, 1));
    }
    EXPECT_EQ(__TxDmaqFree(adapter_, 1), STATUS_SUCCESS);
    for (PTX_DMAQ_DESC r : tx_) {
        TxDmaqFree(adapter_, r);
    }
    tx_.clear();
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 1), free1);
    PTX_DMAQ_DESC r = TxDmaqAlloc(adapter_, 1);
    ASSERT_NE(r, nullptr);
    tx_.push_back(r);
}

TEST_F(Queues, APoolsBuffersLieInOneCommonBuffer)
{
    // A pool of 16 buffers of 96 bytes is one area: record n's buffer starts n x 96 bytes in, by bus
    // address as by virtual address.
    TxDmaqDeInit(adapter_);
    ASSERT_EQ(TxDmaqInit(adapter_, 0, 16, 96), STATUS_SUCCESS);
    ASSERT_EQ(TxDmaqInit(adapter_, 1, 4, 4096), STATUS_SUCCESS);
    PTX_DMAQ_DESC a = Tx();
    PTX_DMAQ_DESC b = Tx();
    tx_ = {a, b};
    EXPECT_EQ(b->BufferVa, a->BufferVa + 96);
    EXPECT_EQ(b->BufferLa, a->BufferLa + 96);
}

TEST_F(Queues, PoolFallsBackToOneBufferPerRecord)
{
    // A released pool built again while no large buffer can be had.
    TxDmaqDeInit(adapter_);
    kshim::host::DmaSetCommonBufferLimit(4096);
    ASSERT_EQ(TxDmaqInit(adapter_, 0, 16, 96), STATUS_SUCCESS);
    ASSERT_EQ(TxDmaqInit(adapter_, 1, 4, 4096), STATUS_SUCCESS);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 16u);
    PTX_DMAQ_DESC a = Tx();
    PTX_DMAQ_DESC b = Tx();
    tx_ = {a, b};
    EXPECT_TRUE(kshim::host::DmaIsMapped(a->BufferLa, 96));
    EXPECT_TRUE(kshim::host::DmaIsMapped(b->BufferLa, 96));
    EXPECT_EQ(kshim::host::DmaTranslate(a->BufferLa, 96), a->BufferVa);
    kshim::host::DmaSetCommonBufferLimit(0);
}

// The record whose allocation fails: the third (two made before it), or the first (none made).
class PoolBuildFault : public Queues, public ::testing::WithParamInterface<unsigned> {};
INSTANTIATE_TEST_SUITE_P(FailingRecord, PoolBuildFault, ::testing::Values(3u, 1u));

TEST_P(PoolBuildFault, OutOfMemoryWhileBuildingReleasesThePoolAndTheIndexesComeBack)
{
    TxDmaqDeInit(adapter_);
    const uint64_t rings = kshim::host::PoolOutstandingBlocksWithTag("ZVFR");
    kshim::host::FaultArm("pool", "ZV50", GetParam(), STATUS_INSUFFICIENT_RESOURCES, 1000);
    EXPECT_EQ(TxDmaqInit(adapter_, 0, 16, 96), STATUS_INSUFFICIENT_RESOURCES);
    kshim::host::FaultClearAll();
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVFR"), rings) << "the failed pool's ring of free records";
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), 0u);
    EXPECT_EQ(TxDmaqAlloc(adapter_, 0), nullptr);
    // The WDI tasks' and properties' parameter buffers share the tag: count the ones the adapter holds.
    size_t parameterBuffers = 0;
    for (PVOID b : adapter_->Wdi.TaskRowBuffers) {
        parameterBuffers += b != nullptr ? 1 : 0;
    }
    for (PVOID b : adapter_->Wdi.PropertyRowBuffers) {
        parameterBuffers += b != nullptr ? 1 : 0;
    }
    EXPECT_GE(parameterBuffers, 3u) << "the scan and abort-scan tasks and the network-list offload property at least";
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV50"), 16380u + 16380u + 3072u + parameterBuffers)
        << "only the receive records and the WDI parameter buffers are left";
    // Built again, the pool hands out the same tokens.
    ASSERT_EQ(TxDmaqInit(adapter_, 0, 16, 96), STATUS_SUCCESS);
    ASSERT_EQ(TxDmaqInit(adapter_, 1, 4, 4096), STATUS_SUCCESS);
    std::vector<USHORT> tokens;
    for (PTX_DMAQ_DESC r = TxDmaqAlloc(adapter_, 0); r != nullptr; r = TxDmaqAlloc(adapter_, 0)) {
        tokens.push_back(r->RecordIndex);
        tx_.push_back(r);
    }
    std::vector<USHORT> expected;
    for (USHORT i = 0; i < 16; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(tokens, expected);
}

TEST_F(Queues, RecordsTakenAndReturnedManyAtATimeKeepThePoolsOrder)
{
    std::vector<PTX_DMAQ_DESC> one;
    for (int n = 0; n < 4; ++n) {
        one.push_back(TxDmaqAlloc(adapter_, 0));
    }
    const ULONG free = TxDmaqGetFreeCount(adapter_, 0);
    // Given back unused, in their order at the head: the next takes meet them again.
    PTX_DMAQ_DESC many[4] = {};
    std::vector<PTX_DMAQ_DESC> copy(one);
    TxDmaqUnallocMany(adapter_, 0, copy.data(), 4);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), free + 4);
    ASSERT_EQ(TxDmaqAllocMany(adapter_, 0, many, 4), 4u);
    EXPECT_EQ(std::vector<PTX_DMAQ_DESC>(many, many + 4), one);
    // Returned after use: cleared as TxDmaqFree clears them, at the tail.
    for (PTX_DMAQ_DESC r : many) {  // the test's input: fields a use fills
        r->ApMark = TX_DMAQ_AP_MARK_AP;
        r->Port = port0_;
        r->UserPriority = 6;
    }
    TxDmaqFreeMany(adapter_, many, 4);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), free + 4);
    for (PTX_DMAQ_DESC r : one) {
        EXPECT_EQ(r->ApMark, TX_DMAQ_AP_MARK_FREE);
        EXPECT_EQ(r->Port, nullptr);
        EXPECT_EQ(r->UserPriority, 0);
    }
    PTX_DMAQ_DESC next = TxDmaqAlloc(adapter_, 0);
    EXPECT_EQ(std::find(one.begin(), one.end(), next), one.end()) << "the returned records wait at the tail";
    tx_.push_back(next);
    // An emptied pool gives what it has.
    std::vector<PTX_DMAQ_DESC> rest(TxDmaqGetFreeCount(adapter_, 1) + 2);
    const ULONG taken = TxDmaqAllocMany(adapter_, 1, rest.data(), static_cast<ULONG>(rest.size()));
    EXPECT_EQ(taken, rest.size() - 2);
    EXPECT_EQ(TxDmaqAllocMany(adapter_, 1, rest.data() + taken, 2), 0u);
    EXPECT_EQ(TxDmaqAllocMany(adapter_, 2, rest.data(), 1), 0u);
    TxDmaqFreeMany(adapter_, rest.data(), taken);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 1), taken);
}

TEST_F(Queues, WaitingRecordsGoOnAndComeOffTheWaitQueueManyAtATime)
{
    kshim::host::ClockSetManual();
    kshim::host::ClockAdvanceMs(5000);
    PTX_DMAQ_DESC r[4] = {Tx(1), Tx(2), Tx(3), Tx(4)};
    tx_.assign(r, r + 4);
    r[2]->EnqueueTime = 5;  // stamped by its submitter
    TxDoneWaitqEnqueueMany(adapter_, r, 4);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 4u);
    EXPECT_EQ(r[0]->EnqueueTime, static_cast<ULONG64>(kshim::host::ClockNow()));
    EXPECT_EQ(r[3]->EnqueueTime, static_cast<ULONG64>(kshim::host::ClockNow()));
    EXPECT_EQ(r[2]->EnqueueTime, 5u);
    // Token by token as single dequeues would: a token met twice, or of no waiting record, gives none.
    const ULONG tokens[5] = {r[2]->RecordIndex, 16000, r[0]->RecordIndex, r[2]->RecordIndex, r[3]->RecordIndex};
    PTX_DMAQ_DESC got[5] = {};
    TxDoneWaitqDequeueMany(adapter_, tokens, 5, got);
    const PTX_DMAQ_DESC expected[5] = {r[2], nullptr, r[0], nullptr, r[3]};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(got[k], expected[k]) << "token " << k;
    }
    EXPECT_EQ(r[2]->EnqueueTime, 0u) << "the stamp ends with the stay";
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 1u);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, TX_DONE_WAITQ_HEAD), r[1]);
}

TEST_F(Queues, KeyedDequeuesFindTheirRecordAnywhere)
{
    PMP_PORT other = OsPort(3);
    ASSERT_NE(other, nullptr);
    PTX_DMAQ_DESC r1 = Tx(0x11);
    PTX_DMAQ_DESC r2 = Tx(0x22, other);
    PTX_DMAQ_DESC r3 = Tx(0x33);
    tx_ = {r1, r2, r3};
    for (PTX_DMAQ_DESC r : tx_) {
        TxProcqEnqueue(adapter_, r, 2, FALSE);
    }
    const UCHAR peer3[6] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
    const UCHAR nobody[6] = {0x44, 0x44, 0x44, 0x44, 0x44, 0x44};
    EXPECT_EQ(TxProcqGetCount(adapter_, 2), 3u);
    EXPECT_EQ(TxProcqDequeueByPeerAddr(adapter_, 2, nobody), nullptr);
    EXPECT_EQ(TxProcqDequeueByPeerAddr(adapter_, 2, peer3), r3);
    EXPECT_EQ(TxProcqDequeueByPort(adapter_, 2, 3), r2);
    EXPECT_EQ(TxProcqDequeueByPort(adapter_, 2, 3), nullptr);
    // Enqueue at the head makes the record the next one out.
    TxProcqEnqueue(adapter_, r3, 2, TRUE);
    EXPECT_EQ(TxProcqDequeue(adapter_, 2), r3);
    EXPECT_EQ(TxProcqDequeue(adapter_, 2), r1);
    EXPECT_EQ(TxProcqDequeue(adapter_, 2), nullptr);

    // Transmit done by token, from the middle.
    for (PTX_DMAQ_DESC r : tx_) {
        TxDoneWaitqEnqueue(adapter_, r);
    }
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, r2->RecordIndex), r2);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, r2->RecordIndex), nullptr);
    EXPECT_EQ(TxDoneWaitqDequeueTail(adapter_), r3);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, 0xFFFF), r1);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);

    // Power-save queues: indexes beyond the tables give nothing and take nothing.
    EXPECT_EQ(TxBmcPsqDequeue(adapter_, 5), nullptr);
    EXPECT_EQ(TxUcPsqDequeue(adapter_, 20), nullptr);
    TxBmcPsqEnqueue(adapter_, r1, 5);
    TxUcPsqEnqueue(adapter_, r1, 20);
    TxBmcPsqEnqueue(adapter_, r2, 4);
    TxUcPsqEnqueue(adapter_, r3, 19);
    EXPECT_EQ(TxBmcPsqGetCount(adapter_, 4), 1u);
    EXPECT_EQ(TxBmcPsqGetCount(adapter_, 5), 0u);
    EXPECT_EQ(TxUcPsqDequeueByPort(adapter_, 19, 3), nullptr);
    EXPECT_EQ(TxUcPsqDequeueByPeerAddr(adapter_, 19, peer3), r3);
    EXPECT_EQ(TxBmcPsqDequeue(adapter_, 4), r2);
}

// Reports name their frames in any order: each token finds its own record wherever it waits, in
// order, reversed and interleaved, one token at a time or many; a record that left by another way
// (tail, port, peer) is no longer found by its token, and found again once it waits again.
struct TokenOrderCase {
    const char* name;
    ULONG stride;     // tokens reported as k*stride modulo the count (1: in order)
    BOOLEAN reversed;
    BOOLEAN many;     // reported 64 at a time rather than one by one
};

TEST_F(Queues, ReportsOutOfOrderFindEveryWaitingRecordByItsToken)
{
    const TokenOrderCase cases[] = {
        {"in order, one by one", 1, FALSE, FALSE},
        {"in order, many", 1, FALSE, TRUE},
        {"reversed, many", 1, TRUE, TRUE},
        {"interleaved by 7, one by one", 7, FALSE, FALSE},
        {"interleaved by 1001, many", 1001, TRUE, TRUE},
    };
    constexpr ULONG kCount = 3000;
    std::vector<PTX_DMAQ_DESC> waiting(kCount);
    for (ULONG k = 0; k < kCount; ++k) {
        waiting[k] = Tx(static_cast<UCHAR>(k));
    }
    tx_ = waiting;
    for (const TokenOrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TxDoneWaitqEnqueueMany(adapter_, waiting.data(), kCount);
        ASSERT_EQ(TxDoneWaitqGetCount(adapter_), kCount);
        std::vector<ULONG> order(kCount);
        for (ULONG k = 0; k < kCount; ++k) {
            const ULONG at = static_cast<ULONG>((static_cast<ULONG64>(k) * c.stride) % kCount);
            order[c.reversed ? kCount - 1 - k : k] = at;
        }
        ULONG found = 0;
        for (ULONG k = 0; k < kCount;) {
            const ULONG n = c.many ? std::min<ULONG>(64, kCount - k) : 1;
            ULONG tokens[64];
            PTX_DMAQ_DESC got[64] = {};
            for (ULONG i = 0; i < n; ++i) {
                tokens[i] = waiting[order[k + i]]->RecordIndex;
            }
            if (c.many) {
                TxDoneWaitqDequeueMany(adapter_, tokens, n, got);
            } else {
                got[0] = TxDoneWaitqDequeue(adapter_, tokens[0]);
            }
            for (ULONG i = 0; i < n; ++i) {
                found += got[i] == waiting[order[k + i]] ? 1 : 0;
            }
            k += n;
        }
        EXPECT_EQ(found, kCount);
        EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
        EXPECT_EQ(TxDoneWaitqDequeue(adapter_, TX_DONE_WAITQ_HEAD), nullptr);
    }

    // Records that leave by the tail, by port and by receiver give nothing to their tokens.
    PMP_PORT other = OsPort(2);
    ASSERT_NE(other, nullptr);
    waiting[10]->Port = other;
    TxDoneWaitqEnqueueMany(adapter_, waiting.data(), 20);
    EXPECT_EQ(TxDoneWaitqDequeueTail(adapter_), waiting[19]);
    EXPECT_EQ(TxDoneWaitqDequeueByPort(adapter_, 2), waiting[10]);
    const UCHAR peer5[6] = {5, 5, 5, 5, 5, 5};
    EXPECT_EQ(TxDoneWaitqDequeueByPeerAddr(adapter_, peer5), waiting[5]);
    const ULONG gone[4] = {waiting[19]->RecordIndex, waiting[10]->RecordIndex, waiting[5]->RecordIndex, 16376};
    PTX_DMAQ_DESC none[4] = {};
    TxDoneWaitqDequeueMany(adapter_, gone, 4, none);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(none[i], nullptr) << "token " << gone[i];
    }
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 17u);
    // Back on the queue (a recovery puts frames on the rings again): found by its token again.
    TxDoneWaitqEnqueue(adapter_, waiting[10]);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, waiting[10]->RecordIndex), waiting[10]);
    for (ULONG k = 0; k < 19; ++k) {
        if (k != 5 && k != 10) {
            EXPECT_EQ(TxDoneWaitqDequeue(adapter_, waiting[k]->RecordIndex), waiting[k]) << "record " << k;
        }
    }
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
    waiting[10]->Port = port0_;
}

TEST_F(Queues, TeardownDrainsEveryQueueIntoThePools)
{
    // Records left on the queues go home at release (the fixture's unload checks that no record
    // leaked): those waiting for ring space or a transmit-done report as the rings go, the others with
    // the pools, which warn of each queue that still held records.
    PTX_DMAQ_DESC a = TxDmaqAlloc(adapter_, 0);
    PTX_DMAQ_DESC b = TxDmaqAlloc(adapter_, 0);
    PTX_DMAQ_DESC c = TxDmaqAlloc(adapter_, 0);
    PTX_DMAQ_DESC d = TxDmaqAlloc(adapter_, 0);
    TxProcqEnqueue(adapter_, a, 4, FALSE);
    TxDoneWaitqEnqueue(adapter_, b);
    TxBmcPsqEnqueue(adapter_, c, 2);
    TxUcPsqEnqueue(adapter_, d, 7);
    PRX_DMAQ_DESC e = Rx(5);
    RxProcqEnqueue(adapter_, e, 0);
    PRX_DMAQ_DESC f = Rx(6);
    REORDER_SESSION* s = Session();
    ASSERT_NE(s, nullptr);
    const std::string held = "RxReorderq " + std::to_string(s->QueueIndex) + " holds 1 records at release";
    EXPECT_TRUE(RxReorderqEnqueue(adapter_, f, s));
    Stop();
    // Every record's return is the fixture's leak check at unload; which queue still held one at the
    // pools' release is only in the pools' warning lines.
    EXPECT_TRUE(hiftest::CountTraces("TxProcq 4 holds 1 records at release") == 0);
    EXPECT_TRUE(hiftest::CountTraces("TxBmcPsq 2 holds 1 records at release") == 1);
    EXPECT_TRUE(hiftest::CountTraces(held) == 1);
}

// The EAPOL hold queue exists with the pools: nothing of the driver fills it, so it counts 0 and
// its dequeue gives nothing.
TEST_F(Queues, TheEapolHoldQueueIsBuiltEmpty)
{
    EXPECT_EQ(TxEapolqGetCount(adapter_), 0u);
    EXPECT_EQ(TxEapolqDequeue(adapter_), nullptr);
}

struct SeqCase {
    USHORT a, b;
    bool before;
};

TEST(SeqNum, TwelveBitOrderAcrossTheWrap)
{
    const SeqCase cases[] = {{4000, 10, true}, {10, 4000, false}, {100, 2148, false}, {100, 2147, true},
                             {0, 0, false},    {4095, 0, true},   {0, 4095, false},   {2047, 4094, true},
                             {5, 6, true},     {6, 5, false}};
    for (const SeqCase& c : cases) {
        EXPECT_EQ(IsSeqNumBefore(c.a, c.b) != 0, c.before) << c.a << " before " << c.b;
    }
    // Against the modulo-4096 half-window rule: a precedes b when (b - a) mod 4096 is 1..2047.
    for (USHORT a = 0; a < 4096; a += 37) {
        for (USHORT b = 0; b < 4096; b += 29) {
            const unsigned d = (b + 4096u - a) % 4096u;
            EXPECT_EQ(IsSeqNumBefore(a, b) != 0, d >= 1 && d <= 2047) << a << " " << b;
        }
    }
}

TEST_F(Queues, ReorderQueueKeepsSequenceOrderAcrossTheWrap)
{
    REORDER_SESSION* s = Session();
    ASSERT_NE(s, nullptr);
    for (USHORT seq : {USHORT{4094}, USHORT{2}, USHORT{4095}, USHORT{0}}) {
        ASSERT_TRUE(RxReorderqEnqueue(adapter_, Rx(seq), s));
    }
    EXPECT_EQ(RxReorderqGetCount(adapter_, s), 4u);
    EXPECT_EQ(ReorderContents(s), (std::vector<USHORT>{4094, 4095, 0, 2}));
}

TEST_F(Queues, RepeatedAmsduIsRefusedUntilTheNextNumber)
{
    REORDER_SESSION* s = Session();
    ASSERT_NE(s, nullptr);
    struct Step {
        USHORT seq;
        UCHAR pos;
        bool accepted;
        UCHAR flagAfter;
    };
    const Step steps[] = {
        {100, 3, true, 0},   // first sub-frame
        {100, 2, true, 0},   // middle
        {100, 1, true, 0},   // last
        {100, 3, false, 1},  // the A-MSDU again: refused, flag set
        {100, 2, false, 1},
        {100, 1, false, 1},
        {101, 0, true, 0},   // the next number clears the flag
        {101, 0, false, 0},  // a plain duplicate
    };
    std::vector<PRX_DMAQ_DESC> refused;
    for (const Step& step : steps) {
        PRX_DMAQ_DESC r = Rx(step.seq, step.pos);
        const bool accepted = RxReorderqEnqueue(adapter_, r, s) != 0;
        EXPECT_EQ(accepted, step.accepted) << step.seq << "/" << int(step.pos);
        EXPECT_EQ(s->DuplicateFlag, step.flagAfter) << step.seq << "/" << int(step.pos);
        if (!accepted) {
            rx_.push_back(r);
        }
    }
    EXPECT_EQ(RxReorderqGetCount(adapter_, s), 4u);
    // An agreement opened while every reorder queue was taken has no queue (the block-ack set-up's
    // mark): nothing goes in, nothing comes out, nothing is counted. The adapter's 64 queues go to the
    // agreements of three ports (31 sessions each at most): port 0's first above, 30 more of port 0,
    // 31 of port 2 and 2 of port 3; port 3's next one finds none.
    PMP_PORT two = OsPort(2);
    PMP_PORT three = OsPort(3);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(three, nullptr);
    ULONG opened = 1;
    for (const auto& [port, count] : {std::pair<PMP_PORT, ULONG>{port0_, 30}, {two, 31}, {three, 2}}) {
        PMAC_TABLE_ENTRY peer = nullptr;
        for (ULONG k = 0; k < count; ++k) {
            // Peers 2.. of eight TIDs each (port 0's peer 1 holds TID 0 already).
            if (k % 8 == 0) {
                peer = Peer(port, static_cast<UCHAR>(2 + k / 8));
            }
            REORDER_SESSION* taken = Agreement(port, peer, static_cast<UCHAR>(k % 8));
            ASSERT_NE(taken, nullptr);
            ASSERT_LT(taken->QueueIndex, 64) << "agreement " << opened;
            ++opened;
        }
    }
    ASSERT_EQ(opened, 64u);
    REORDER_SESSION* none = Agreement(three, Peer(three, 9), 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->QueueIndex, REORDER_QUEUE_NONE);
    PRX_DMAQ_DESC r = Rx(1);
    rx_.push_back(r);
    EXPECT_FALSE(RxReorderqEnqueue(adapter_, r, none));
    EXPECT_EQ(RxReorderqDequeue(adapter_, none, 0xFFFF, FALSE), nullptr);
    EXPECT_EQ(RxReorderqGetCount(adapter_, none), 0u);
}

TEST_F(Queues, ReorderDequeueExactAndNotExact)
{
    REORDER_SESSION* s = Session();
    ASSERT_NE(s, nullptr);
    PRX_DMAQ_DESC r60 = Rx(60);
    PRX_DMAQ_DESC r62 = Rx(62);
    ASSERT_TRUE(RxReorderqEnqueue(adapter_, r60, s));
    ASSERT_TRUE(RxReorderqEnqueue(adapter_, r62, s));
    EXPECT_EQ(RxReorderqDequeue(adapter_, s, 50, FALSE), nullptr);  // 50 precedes the head 60
    EXPECT_EQ(RxReorderqDequeue(adapter_, s, 61, TRUE), nullptr);   // the walk ends at 62
    EXPECT_EQ(RxReorderqDequeue(adapter_, s, 62, TRUE), r62);
    EXPECT_EQ(RxReorderqDequeue(adapter_, s, 70, FALSE), r60);      // the head precedes 70
    PRX_DMAQ_DESC r40 = Rx(40);
    ASSERT_TRUE(RxReorderqEnqueue(adapter_, r40, s));
    EXPECT_EQ(RxReorderqDequeue(adapter_, s, 50, FALSE), r40);
    rx_ = {r60, r62, r40};
}

// A record keeps the stamp its submitter gave it (the transmit advance stamps its batch with one
// clock read); an unstamped one is stamped on entry; leaving the queue drops the stamp, so that a
// record put back on the rings after a recovery waits afresh.
TEST_F(Queues, TheWaitQueueStampIsTheSubmittersOrTheEntrysAndEndsWithTheStay)
{
    kshim::host::ClockSetManual();
    kshim::host::ClockAdvanceMs(5000);
    PTX_DMAQ_DESC stamped = Tx();
    PTX_DMAQ_DESC plain = Tx();
    tx_ = {stamped, plain};
    stamped->EnqueueTime = 12345;  // the test's input: the stamp of a submitter (the transmit advance)
    TxDoneWaitqEnqueue(adapter_, stamped);
    TxDoneWaitqEnqueue(adapter_, plain);
    EXPECT_EQ(stamped->EnqueueTime, 12345u);
    EXPECT_EQ(plain->EnqueueTime, static_cast<ULONG64>(kshim::host::ClockNow()));
    EXPECT_EQ(TxDoneWaitqDequeueTail(adapter_), plain);
    EXPECT_EQ(plain->EnqueueTime, 0u);
    kshim::host::ClockAdvanceMs(7000);
    TxDoneWaitqEnqueue(adapter_, plain);
    EXPECT_EQ(plain->EnqueueTime, static_cast<ULONG64>(kshim::host::ClockNow()));
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, stamped->RecordIndex), stamped);
    EXPECT_EQ(stamped->EnqueueTime, 0u);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, TX_DONE_WAITQ_HEAD), plain);
}

class AgeOut : public Queues, public ::testing::WithParamInterface<ULONG> {};
INSTANTIATE_TEST_SUITE_P(Limits, AgeOut, ::testing::Values<ULONG>(300, 600));

TEST_P(AgeOut, OnlyFramesOlderThanTheLimitAgeOut)
{
    const ULONG limit = GetParam();
    // The installation's "AgeoutMsduReport", taken by the driver's own configuration read.
    kshim::host::RegistrySetDword("@device", "AgeoutMsduReport", limit);
    ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->RegistryBlock.AgeoutMsduReport, limit);
    kshim::host::ClockSetManual();
    PTX_DMAQ_DESC old = Tx();
    PTX_DMAQ_DESC young = Tx();
    tx_ = {old, young};
    TxDoneWaitqEnqueue(adapter_, old);
    kshim::host::ClockAdvanceMs((limit - 100) * 1000ull);
    TxDoneWaitqEnqueue(adapter_, young);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, 0xFFFE), nullptr);
    EXPECT_EQ(adapter_->TxDoneAgeSweepTime, static_cast<ULONG64>(kshim::host::ClockNow()));
    kshim::host::ClockAdvanceMs(100 * 1000ull);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, 0xFFFE), old);
    EXPECT_EQ(old->EnqueueTime, 0u);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, 0xFFFE), nullptr);
    // A frame that waited far longer than 429 s still counts as old.
    kshim::host::ClockAdvanceMs(500 * 1000ull);
    EXPECT_EQ(TxDoneWaitqDequeue(adapter_, 0xFFFE), young);
}

TEST_F(Queues, RequeueAfterRecoveryKeepsEachCategoryInOrder)
{
    NET_BUFFER_LIST_CONTEXT context{};
    NET_BUFFER_LIST nbl[6] = {};
    for (NET_BUFFER_LIST& n : nbl) {
        n.Context = &context;
    }
    auto make = [&](int i, UCHAR ac) {
        PTX_DMAQ_DESC r = Tx(1, port0_, ac);  // the test's input: a record of the buffer-list send path
        r->Origin = TX_DMAQ_ORIGIN_OS;
        r->OsBufferList = &nbl[i];
        return r;
    };
    // On the rings: 0 and 1 (category 1), 4 (category 2). Still waiting: 2 and 3 (category 1).
    PTX_DMAQ_DESC r0 = make(0, 1), r1 = make(1, 1), r4 = make(4, 2), r2 = make(2, 1), r3 = make(3, 1);
    PTX_DMAQ_DESC internal = Tx(1, port0_, 0);  // no buffer list: back to the pool
    TxDoneWaitqEnqueue(adapter_, r0);
    TxDoneWaitqEnqueue(adapter_, r4);
    TxDoneWaitqEnqueue(adapter_, r1);
    TxProcqEnqueue(adapter_, r2, 1, FALSE);
    TxProcqEnqueue(adapter_, r3, 1, FALSE);
    TxProcqEnqueue(adapter_, internal, 0, FALSE);
    nbl[0].Next = &nbl[5];  // a stale link is cut
    const ULONG freeBefore = TxDmaqGetFreeCount(adapter_, 0);

    TxDoneWaitQTailToTxProcessQHead(adapter_);

    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
    for (UCHAR ac = 0; ac < 5; ++ac) {  // access categories 0 to 4
        EXPECT_EQ(TxProcqGetCount(adapter_, ac), 0u);
    }
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), freeBefore + 6);
    std::vector<PNET_BUFFER_LIST> chain;
    for (PNET_BUFFER_LIST n = port0_->PendingNblHead; n != nullptr && chain.size() < 10; n = n->Next) {
        chain.push_back(n);
    }
    EXPECT_EQ(chain, (std::vector<PNET_BUFFER_LIST>{&nbl[0], &nbl[1], &nbl[2], &nbl[3], &nbl[4]}));
    EXPECT_EQ(port0_->PendingNblTail, &nbl[4]);
}

TEST_F(Queues, RequeueStopsHandingBackAfterAListWithoutContext)
{
    NET_BUFFER_LIST_CONTEXT context{};
    NET_BUFFER_LIST nbl[3] = {};
    nbl[0].Context = &context;
    nbl[2].Context = &context;  // nbl[1] has none: it and everything after go back to the pool
    for (int i = 0; i < 3; ++i) {
        PTX_DMAQ_DESC r = Tx(1, port0_, 1);  // the test's input: a record of the buffer-list send path
        r->Origin = TX_DMAQ_ORIGIN_OS;
        r->OsBufferList = &nbl[i];
        TxProcqEnqueue(adapter_, r, 1, FALSE);
    }
    const ULONG freeBefore = TxDmaqGetFreeCount(adapter_, 0);
    TxDoneWaitQTailToTxProcessQHead(adapter_);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), freeBefore + 3);
    EXPECT_EQ(port0_->PendingNblHead, &nbl[0]);
    EXPECT_EQ(nbl[0].Next, nullptr);
    // The records' return and the lists kept are seen above; why the hand-back stopped is only in its line.
    EXPECT_EQ(hiftest::CountTraces("buffer list without context word"), 1u);
}

TEST_F(Queues, PortWaitQueueFlushMovesEntriesToTheFreeQueue)
{
    PORT_NBL_QUEUE_ENTRY* entries[3] = {};
    for (PORT_NBL_QUEUE_ENTRY*& e : entries) {
        ASSERT_EQ(PlatformAllocateMemory(adapter_, reinterpret_cast<PVOID*>(&e), sizeof(*e), TAG_ZV50), STATUS_SUCCESS);
        EXPECT_EQ(e->NblChain, nullptr) << "the allocator hands its blocks out zero-filled";
    }
    PortNblWaitqEnqueue(port0_, entries[0], FALSE);
    PortNblWaitqEnqueue(port0_, entries[1], FALSE);
    PortNblWaitqEnqueue(port0_, entries[2], TRUE);
    EXPECT_EQ(PortNblWaitqGetCount(port0_), 3u);
    EXPECT_EQ(PortNblWaitqDequeue(port0_), entries[2]);
    PortNblWaitqEnqueue(port0_, entries[2], TRUE);
    EXPECT_EQ(PortNblWaitqFlush(adapter_, port0_), STATUS_SUCCESS);
    EXPECT_EQ(PortNblWaitqGetCount(port0_), 0u);
    EXPECT_EQ(PortNblFreeqGetCount(port0_), 3u);
    EXPECT_EQ(PortNblFreeqDeInit(port0_), STATUS_SUCCESS);
    EXPECT_EQ(PortNblFreeqGetCount(port0_), 0u);
}

}  // namespace
