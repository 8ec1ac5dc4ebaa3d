// The receive ring service on a started simulated chip: the pending count from the chip's indexes,
// transmit-done reports in their formats completing the right frames (and only tokens that name a
// record), batching of the completions, the second generation's report refusals, receive reports
// feeding port 0's signal values, the dispatch by packet type, the software interrupt delay, and the
// frame pass's hold of the station table.
#include <gtest/gtest.h>

#include "Common/mlme/mlmesync_mactab.h"
#include "fw/events.h"
#include "kshim/host/wait.h"
#include "rxpath_support.h"
#include "support/chip_name.h"

namespace {

using hiftest::CountTraces;
using rxtest::RxDevice;
using sim::chip::BuildRxFrame;
using sim::chip::BuildRxReport;
using sim::chip::BuildTxDoneReport;
using sim::chip::RxReportGroups;
using sim::chip::RxRole;

constexpr ULONG kRxRingRegs = 0x7C024500;

class RingService : public RxDevice, public ::testing::WithParamInterface<USHORT> {};

INSTANTIATE_TEST_SUITE_P(Generations, RingService, ::testing::Values<USHORT>(0x3502, 0x3602), qzltest::ChipName);

TEST_P(RingService, PendingCountFollowsTheChipIndexesAcrossTheWrap)
{
    Open(GetParam());
    const unsigned hw = chip_->rings().RxRing(RxRole::Frames);
    const ULONG cpuReg = kRxRingRegs + 0x10 * hw + 8;
    const ULONG savedCpu = chip_->Peek(cpuReg);
    struct Case {
        ULONG cpu, dma, pending;
    } cases[] = {{4094, 5, 5}, {100, 100, 4094}, {10, 20, 9}, {0, 4094, 4093}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cpu " << c.cpu << " dma " << c.dma);
        chip_->Poke(cpuReg, c.cpu);
        chip_->SetDmaIndexOverride(true, hw, c.dma);
        EXPECT_EQ(N6PciGetRxDmaPendingCnt(hif_, 0), c.pending);
    }
    chip_->SetDmaIndexOverride(true, hw, std::nullopt);
    chip_->Poke(cpuReg, savedCpu);
}

// The frames of a pass read their senders' station entries: while a removal holds the station table
// for writing, the frame pass waits before it looks at any frame, and takes its frame once the
// removal is done. The event pass takes no hold (an event handler may remove a station itself) and
// runs beside the removal.
TEST_P(RingService, AFramePassWaitsForARemovalOfStationsTheEventPassDoesNot)
{
    OpenStation(GetParam());
    const auto deauth =
        BuildRxFrame(generation_, {}, rxtest::Frame(0xC0, 0x00, rxtest::kOwn0, rxtest::kAp0, rxtest::kAp0, 2));
    sim::fw::EventHeader header;
    header.id = 0x99;  // no handler: counted as unknown
    const auto event = sim::fw::EncodeRamEvent(
        GetParam() == 0x3502 ? sim::chip::Generation::Second : sim::chip::Generation::Third, header, {0, 0, 0, 0});
    const ULONG64 framesBefore = adapter_->RxFrameTotal;
    const LONG unknownBefore = adapter_->FwEvent.FwEventUnknownCount;

    PLATFORM_RW_LOCK_STATE removal;
    MacTableLockForWrite(adapter_, &removal);
    kshim::host::SimThread framePass([&] { Deliver(RxRole::Frames, 0, deauth); });
    EXPECT_TRUE(kshim::host::WaitBlockedAt("reader-writer lock"));
    EXPECT_EQ(adapter_->RxFrameTotal, framesBefore) << "no frame looked at while the removal runs";
    kshim::host::SimThread eventPass([&] { Deliver(RxRole::Events, 1, event); });
    eventPass.Join();
    EXPECT_EQ(adapter_->FwEvent.FwEventUnknownCount, unknownBefore + 1) << "the event pass ran beside the removal";
    EXPECT_EQ(adapter_->RxFrameTotal, framesBefore);
    MacTableUnlockWrite(adapter_, &removal);
    framePass.Join();
    EXPECT_EQ(adapter_->RxFrameTotal, framesBefore + 1);
    EXPECT_EQ(adapter_->MacTabLock.State.load(), 0) << "the pass let the table go";
}

TEST_P(RingService, FormatFiveEntryCompletesBothTokens)
{
    Open(GetParam());
    WaitForReport({3, 5, 11});
    // 0x00058003: bits 0-14 hold 3, bits 15-29 hold 11.
    Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, 5, {0x00058003u, 0x40000000u, 0x80000000u}));
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 1u);
    PTX_DMAQ_DESC left = TxDoneWaitqDequeue(adapter_, 0xFFFF);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->RecordIndex, 5);
    TxDmaqFree(adapter_, left);
    EXPECT_EQ(port0_->TxDoneUnicast, 2u);
    EXPECT_EQ(port0_->TxDoneByContext[0][0], 2u);
    EXPECT_EQ(port0_->TxDoneByContext[1][0], 2u);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 2), 3072u - 768u);
}

TEST_P(RingService, EntryFormatsTakeTheirTokensFromTheirBits)
{
    struct Case {
        UCHAR format;
        ULONG entry;
        std::vector<USHORT> completed;
    } cases[] = {
        {3, 0x00070000u, {7}},        // bits 16-30
        {3, 0x80070000u, {}},         // bit 31: no token
        {5, 0x7FFF8002u, {}},         // bit 30 set: a status entry
        {5, 0x003FFF00u | 9u, {}},    // second token 0x7FFF, first 0x7F09 beyond the pool
    };
    const bool second = GetParam() == 0x3502;
    Open(GetParam());
    if (!second) {
        // Formats 0 and 1 are refused only on the second generation.
        WaitForReport({4, 6, 8});
        Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, 0, {0x00060004u}));
        Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, 1, {0xAAAA0008u}));
        EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << " entry 0x" << std::hex << c.entry);
        WaitForReport({7});
        Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, c.format, {c.entry}));
        EXPECT_EQ(TxDoneWaitqGetCount(adapter_), c.completed.empty() ? 1u : 0u);
        PTX_DMAQ_DESC r = TxDoneWaitqDequeue(adapter_, 0xFFFF);
        if (r != nullptr) {
            TxDmaqFree(adapter_, r);
        }
    }
}

// On the third generation the report's 16-bit tokens 0xFFFF and 0xFFFE are not taken for the
// wait queue's keys; the second generation refuses the 16-bit formats outright. Either way nothing
// is completed.
TEST_P(RingService, QueueKeysFromTheChipCompleteNothing)
{
    Open(GetParam());
    WaitForReport({0, 1});
    // 0xFFFF and 0xFFFE are the wait queue's own keys (head, age sweep): never tokens.
    Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, 0, {0xFFFFFFFEu, 0x3FF83FF8u}));
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 2u);
}

TEST_P(RingService, ALengthBeyondTheBufferIsBoundedByTheBytesReceived)
{
    Open(GetParam());
    WaitForReport({2, 3});
    std::vector<uint8_t> report = BuildTxDoneReport(generation_, 5, {0x00018002u /* 2 and 3 */});
    // Word 0 claims 500 words; only three were written.
    report[0] = static_cast<uint8_t>(2000 & 0xFF);
    report[1] = static_cast<uint8_t>(2000 >> 8);
    Deliver(RxRole::Reports, 2, report);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
    // A report of one word has no entries (its entry count does not wrap).
    WaitForReport({4});
    std::vector<uint8_t> tiny = BuildTxDoneReport(generation_, 5, {});
    tiny.resize(4);
    tiny[0] = 4;
    Deliver(RxRole::Reports, 2, tiny);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 1u);
}

TEST_P(RingService, CompletionsAreHandedOnEveryBatchAndAtTheEnd)
{
    Open(GetParam());
    // Entries of two tokens each, TpParameter1 16: 40 entries are handed off after entries 16, 32 and
    // 40; 33 after 16, 32 and 33; 32 after 16 and 32 (the last entry ends the second batch).
    struct Row {
        USHORT entries;
        size_t handOffs;
    };
    ULONG done = 0;
    USHORT first = 0;  // each report names frames of its own: tokens from 0, 100 and 200
    for (const Row& row : {Row{40, 3}, Row{33, 3}, Row{32, 2}}) {
        std::vector<USHORT> tokens;
        for (USHORT t = 0; t < 2 * row.entries; ++t) {
            tokens.push_back(static_cast<USHORT>(first + t));
        }
        first = static_cast<USHORT>(first + 100);
        WaitForReport(tokens);
        kshim::host::TraceClear();
        Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, 5, sim::chip::TxDoneFormat5({tokens.begin(), tokens.end()})));
        EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
        // The trace is the only outcome: no buffer list waits, and the hand-off's timing shows nowhere else.
        EXPECT_EQ(CountTraces("send completions handed to the OS"), row.handOffs) << row.entries << " entries";
        done += 2 * row.entries;
        EXPECT_EQ(port0_->TxDoneUnicast, done);
    }
}

TEST_P(RingService, GroupFramesCountAsMulticast)
{
    Open(GetParam());
    const UCHAR broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    WaitForReport({1}, broadcast);
    Deliver(RxRole::Reports, 2, BuildTxDoneReport(generation_, 5, sim::chip::TxDoneFormat5({1})));
    EXPECT_EQ(port0_->TxDoneMulticast, 1u);
    EXPECT_EQ(port0_->TxDoneUnicast, 0u);
}

struct LimitCase {
    UCHAR format;
    size_t entries;
    uint32_t reportRegister;  // a further write of the chip's report register (0: none)
    bool refused;
};

class RingServiceSecond : public RxDevice, public ::testing::WithParamInterface<LimitCase> {};

// The limit is (bits 16-19 of register 0x820C0094) x 32 + 26 entries: 122 for the fixture's field 3,
// 154 once field 4 is written; field 1 (58) lowers nothing.
INSTANTIATE_TEST_SUITE_P(Cases, RingServiceSecond,
                         ::testing::Values(LimitCase{5, 122, 0, false}, LimitCase{5, 123, 0, true},
                                           LimitCase{5, 154, 0x00040000, false}, LimitCase{5, 155, 0x00040000, true},
                                           LimitCase{5, 122, 0x00010000, false}, LimitCase{3, 1, 0, false},
                                           LimitCase{2, 1, 0, true}, LimitCase{1, 1, 0, true}));

TEST_P(RingServiceSecond, ReportsBeyondTheChipsLimitOrOfOldFormatsAreRefused)
{
    const LimitCase c = GetParam();
    Open(0x3502);
    if (c.reportRegister != 0) {
        ASSERT_NO_FATAL_FAILURE(WriteReportRegister(c.reportRegister));
    }
    WaitForReport({9});
    const ULONG entry = c.format == 3 ? (9u << 16) : c.format == 5 ? (9u | (0x7FFFu << 15)) : 9u;
    std::vector<uint32_t> entries(c.entries, c.format == 5 ? 0x40000000u : 0x80000000u);
    entries[0] = entry;
    Deliver(RxRole::Reports, 2, BuildTxDoneReport(sim::chip::RxdGeneration::Second, c.format, entries));
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), c.refused ? 1u : 0u);
}

class RingServiceSweep : public RxDevice {};

TEST_F(RingServiceSweep, SecondGenerationSweepsStaleFramesEveryAgeoutPeriod)
{
    Open(0x3502);
    kshim::host::ClockSetManual();
    WaitForReport({7});
    // The frame has waited since the clock's start; the last sweep that found nothing was just now.
    PTX_DMAQ_DESC r = TxDoneWaitqDequeue(adapter_, 7);
    ASSERT_NE(r, nullptr);
    TxDoneWaitqEnqueue(adapter_, r);
    r->EnqueueTime = 0;
    const std::vector<uint8_t> empty = BuildTxDoneReport(sim::chip::RxdGeneration::Second, 5, {});
    Deliver(RxRole::Reports, 2, empty);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 1u);
    // "Ageoutreport2" (600 s) after the last sweep: the stale frame goes back to its pool.
    kshim::host::ClockAdvanceMs(599ull * 1000);
    Deliver(RxRole::Reports, 2, empty);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 1u) << "599 s after the last sweep";
    kshim::host::ClockAdvanceMs(1000);
    const ULONG free0 = TxDmaqGetFreeCount(adapter_, 0);
    Deliver(RxRole::Reports, 2, empty);
    EXPECT_EQ(TxDoneWaitqGetCount(adapter_), 0u);
    EXPECT_EQ(TxDmaqGetFreeCount(adapter_, 0), free0 + 1);
    kshim::host::ClockSetAuto();
}

TEST_P(RingService, ReceiveReportFeedsPortZeroSignalValues)
{
    Open(GetParam());
    RxReportGroups g;
    g.group1.emplace();
    g.group1->fill(0);
    (*g.group1)[0] = 0x1234;                       // rate word
    (*g.group1)[6] = 0x0B0A64E6u;                  // RCPI0 230, RCPI1 100, then 10 and 11
    g.group2 = std::array<uint32_t, 2>{0xCAFE, 0};
    Deliver(RxRole::Reports, 2, BuildRxReport(generation_, g));
    EXPECT_EQ(port0_->RxReportRssi[0], 0);
    EXPECT_EQ(port0_->RxReportRssi[1], -60);
    EXPECT_EQ(port0_->RxReportRcpi[2], 10);
    EXPECT_EQ(port0_->RxReportRcpi[3], 11);
    EXPECT_EQ(port0_->RxVectorStore[12], 0x1234u);
    EXPECT_EQ(port0_->RxVectorStore[3], 0x0B0A64E6u);
    EXPECT_EQ(port0_->RxReportTimeStamp, 0xCAFEu);
    // Running averages: sum += RSSI - average, average = sum >> 3.
    EXPECT_EQ(port0_->RxReportRssiSum[1], -60);
    EXPECT_EQ(port0_->RxReportRssiAvg[1], -8);
    Deliver(RxRole::Reports, 2, BuildRxReport(generation_, g));
    EXPECT_EQ(port0_->RxReportRssiSum[1], -112);
    EXPECT_EQ(port0_->RxReportRssiAvg[1], -14);

    // A byte count that misses the groups it announces leaves the port alone.
    g.group2 = std::array<uint32_t, 2>{0xBEEF, 0};
    std::vector<uint8_t> bad = BuildRxReport(generation_, g);
    bad[0] = static_cast<uint8_t>(bad[0] - 4);
    bad.resize(bad.size() - 4);
    Deliver(RxRole::Reports, 2, bad);
    EXPECT_EQ(port0_->RxReportTimeStamp, 0xCAFEu);
    EXPECT_EQ(port0_->RxReportRssiSum[1], -112);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 2), 3072u - 768u);
}

TEST_P(RingService, ByteCountOf2352IsDroppedBeforeDispatch)
{
    Open(GetParam());
    std::vector<uint8_t> big(2352, 0);
    const uint32_t w0 = sim::chip::RxWord0(generation_, 2352, sim::chip::kRxTypeTxDone);
    std::memcpy(big.data(), &w0, 4);
    kshim::host::TraceClear();
    Deliver(RxRole::Reports, 2, big);
    // The trace gives the reason; the record's return (below) is the outcome.
    EXPECT_EQ(CountTraces("receive buffer claims 2352 bytes"), 1u);
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 2), 3072u - 768u);
}

class RingServiceDelay : public RxDevice {};

TEST_F(RingServiceDelay, ThresholdsDecideWhenARingIsServed)
{
    Open(0x3502, {{"SwDlyIntRxDataCntTh", 4}, {"SwDlyIntRxDataToTh", 3}});
    const REGISTRY_BLOCK& r = adapter_->RegistryBlock;
    ASSERT_EQ(r.SwDlyIntRxDataCntTh, 4u);
    ASSERT_EQ(r.SwDlyIntRxDataToTh, 3u);
    ASSERT_EQ(r.SwDlyIntEn, 0);
    EXPECT_TRUE(N6PciSwDelayIntRxProc(hif_, 1));  // the event ring: always
    // Nothing pending: deferred twice, served at the third deferral.
    EXPECT_FALSE(N6PciSwDelayIntRxProc(hif_, 0));
    EXPECT_FALSE(N6PciSwDelayIntRxProc(hif_, 0));
    EXPECT_TRUE(N6PciSwDelayIntRxProc(hif_, 0));
    // Serving the ring clears the record: deferred again; four pending buffers are served at once.
    ASSERT_NO_FATAL_FAILURE(Configure({{"SwDlyIntEn", 1}}));
    ASSERT_EQ(r.SwDlyIntEn, 1);
    (void)N6PciRxDmaDoneInterrupt(hif_, 0);
    EXPECT_FALSE(N6PciSwDelayIntRxProc(hif_, 0));
    const unsigned hw = chip_->rings().RxRing(RxRole::Frames);
    const std::vector<uint8_t> junk = sim::chip::BuildTxDoneReport(generation_, 5, {});
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(chip_->PushRx(hw, junk.data(), junk.size()), sim::chip::RxResult::Ok);
    }
    EXPECT_TRUE(N6PciSwDelayIntRxProc(hif_, 0));
    ASSERT_NO_FATAL_FAILURE(Configure({{"SwDlyIntRxDataCntTh", 0}, {"SwDlyIntRxDataToTh", 0}}));
    EXPECT_TRUE(N6PciSwDelayIntRxProc(hif_, 0));
}

}  // namespace

namespace {

TEST_P(RingService, LogPacketLengthIsBoundedByTheBytesReceived)
{
    Open(GetParam());
    // A log packet whose leading u16 (its length for the log intake) claims more than was written.
    std::vector<uint8_t> packet(64, 0);
    const uint32_t w0 = sim::chip::RxWord0(generation_, 64, sim::chip::kRxTypeIcs);
    std::memcpy(packet.data(), &w0, 4);
    packet[0] = 0xF0;  // 0x00F0 bytes claimed, byte count 240 below 2352
    packet.resize(64);
    kshim::host::TraceClear();
    Deliver(RxRole::Frames, 0, packet);
    // The trace is the only outcome: the log intake keeps nothing while ICS logging is off.
    EXPECT_EQ(CountTraces("log packet claims 240 bytes, 64 received"), 1u);
    // One that fits goes to the log intake (which keeps nothing while ICS logging is off).
    packet[0] = 64;
    Deliver(RxRole::Frames, 0, packet);
    EXPECT_EQ(CountTraces("log packet claims"), 1u);  // only the first was bounded: the line is all (as above)
    EXPECT_EQ(RxDmaqGetFreeCount(adapter_, 0), 16380u - 4095u);
}

}  // namespace
