// The second generation's dumps over a simulated chip: the DMA engine and its rings, the host's receive
// rings, the packet buffer managers, the transmit descriptor decoder, the debug procedures of 3501, 3502
// and 3503, and the power and temperature dumps.
#include "dump_support.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Common/qzcmd.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "hal/chips/dbg_arvel2x.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3503.h"
#include "platform/ndiscommon/memory.h"

namespace {

using dumptest::Access;
using dumptest::Bus;
using dumptest::DumpTest;
using dumptest::Hex;
using dumptest::Lines;
using dumptest::LinesStarting;
using dumptest::Reads;
using dumptest::WritesTo;

using SecondGenerationDumps = DumpTest;

// A ring register block that reads the given base, count and indexes.
void Ring(Bus& bus, uint32_t reg, uint32_t count, uint32_t cpu, uint32_t dma)
{
    // These four values answer reads at reg, reg + 4, reg + 8 and reg + 12, so a block at
    // 0x7C024300 answers its DMA index at 0x7C02430C. The base is fixed at 0x1000, which is why
    // the expected ring lines show 0x00001000.
    const uint32_t values[4] = {0x1000, count, cpu, dma};
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t v = values[i];
        // The hook runs later, when the dump reads the register, so v is captured by value. A
        // reference would be left dangling once this loop iteration ends.
        bus.chip.SetReadHook(reg + 4 * i, [v](sim::chip::RegisterFile&, uint32_t) { return v; });
    }
}

// Checks the queue arithmetic first by calling the two helpers directly, then through the printed
// ring tables, so that a table row using the wrong direction's helper is also caught.
TEST_F(SecondGenerationDumps, QueuedFramesFollowTheRingDirection)
{
    struct Row {
        bool transmit;
        ULONG count, cpu, dma, queued;
    };
    // Transmit rows expect (cpu - dma) modulo count: 3 - 5 + 8 = 6, and equal indexes mean an
    // empty ring. Receive rows expect (dma - cpu - 1) modulo count: 3 - 5 - 1 + 8 = 5, and equal
    // indexes mean count - 1 = 7 frames. Both directions include a case that wraps past the end of
    // the ring.
    const Row rows[] = {
        {true, 8, 3, 5, 6}, {true, 8, 5, 3, 2}, {true, 8, 4, 4, 0},
        {false, 8, 5, 3, 5}, {false, 8, 4, 4, 7}, {false, 8, 3, 5, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.transmit ? DumpTxQueued(r.count, r.cpu, r.dma) : DumpRxQueued(r.count, r.cpu, r.dma), r.queued)
            << r.transmit << " " << r.cpu << "/" << r.dma;
    }
    // The same through the ring table of each chip's DMA-engine dump.
    for (USHORT id : {0x3501, 0x3503}) {
        SCOPED_TRACE(Hex(id));
        kshim::host::TraceClear();
        Bus bus(id);
        // The transmit and receive rings get mirrored indexes, 3/5 and 5/3. With the directions
        // mixed up the queued counts would come out as 1 and 2 instead of 6 and 5.
        Ring(bus, 0x7C024300, 8, 3, 5);
        Ring(bus, 0x7C024520, 8, 5, 3);
        bus.adapter->HalOps.DumpPPDebugCr(bus.adapter);
        EXPECT_TRUE(dumptest::HasLine("0 T0:DATA0 0x7C024300 0x00001000 8 3 5 6"));
        EXPECT_EQ(LinesStarting("Idx Attr Reg Base Cnt CIDX DIDX QCnt").size(), id == 0x3503 ? 1u : 2u);
        // R2 is the first receive row on 3501 but the third on 3503, whose receive table begins
        // with R0 and R1. The printed index therefore differs although the register block is the
        // same.
        const std::vector<std::string> rx = LinesStarting(id == 0x3503 ? "2 R2:DATA(BN0)" : "0 R2:DATA(BN0)");
        ASSERT_EQ(rx.size(), 1u);
        EXPECT_EQ(rx[0], std::string(id == 0x3503 ? "2" : "0") + " R2:DATA(BN0) 0x7C024520 0x00001000 8 5 3 5");
    }
}

// Every row of each chip's ring tables: its index in its table, name and register block.
TEST_F(SecondGenerationDumps, RingTablesRowByRow)
{
    struct Row {
        const char* name;
        uint32_t reg;
    };
    // The number in a name fixes its block: transmit ring n sits at 0x300 + 16 * n and receive
    // ring n at 0x500 + 16 * n from the instance's base. T16 is thus 0x7C024000 + 0x300 + 0x100 =
    // 0x7C024400. The row order matters too, because the position in the vector is the index
    // expected in the printed line.
    const std::vector<Row> tx3501 = {{"T0:DATA0", 0x7C024300}, {"T1:DATA1", 0x7C024310}, {"T2:DATA2", 0x7C024320},
                                     {"T3:DATA3", 0x7C024330}, {"T4:DATA4", 0x7C024340}, {"T5:DATA5", 0x7C024350},
                                     {"T6:DATA6", 0x7C024360}, {"T16:FWDL", 0x7C024400}, {"T17:CMD", 0x7C024410}};
    const std::vector<Row> rx3501 = {{"R2:DATA(BN0)", 0x7C024520}, {"R3:DATA(BN1)", 0x7C024530},
                                     {"R4:TXFREEDONE(BN0)", 0x7C024540}, {"R5:TXFREEDONE(BN1)", 0x7C024550}};
    const std::vector<Row> tx3501b = {{"T2:DATA/MGMT", 0x54000320}};
    const std::vector<Row> rx3501b = {{"R1:CMD", 0x54000510}, {"R3:DATA", 0x54000530}, {"R4:TXFREEDONE", 0x54000540},
                                      {"R5:RXRPT", 0x54000550}};
    const std::vector<Row> tx3503 = {{"T0:DATA0", 0x7C024300}, {"T1:DATA1", 0x7C024310}, {"T2:DATA2", 0x7C024320},
                                     {"T3:DATA3", 0x7C024330}, {"T4:DATA4", 0x7C024340}, {"T5:DATA5", 0x7C024350},
                                     {"T6:DATA6", 0x7C024360}, {"T15:CMD", 0x7C0243F0}, {"T16:FWDL", 0x7C024400}};
    const std::vector<Row> rx3503 = {{"R0:TXFREEDONE(BN0)", 0x7C024500}, {"R1:TXFREEDONE(BN1)", 0x7C024510},
                                     {"R2:DATA(BN0)", 0x7C024520}, {"R3:DATA(BN1)", 0x7C024530}};
    // The tables are held as pointers to the vectors above, which outlive the loop. A chip with a
    // second register instance lists four tables, one without it lists two.
    struct Chip {
        USHORT id;
        std::vector<const std::vector<Row>*> tables;
    };
    for (const Chip& chip : {Chip{0x3502, {&tx3501, &rx3501, &tx3501b, &rx3501b}}, Chip{0x3503, {&tx3503, &rx3503}}}) {
        SCOPED_TRACE(Hex(chip.id));
        kshim::host::TraceClear();
        Bus bus(chip.id);
        bus.adapter->HalOps.DumpPPDebugCr(bus.adapter);
        for (const std::vector<Row>* table : chip.tables) {
            for (size_t i = 0; i < table->size(); ++i) {
                char prefix[64];
                // The index restarts at 0 in each table. The prefix stops after the register
                // address because the base, count and index columns are not under test here; the
                // trailing space makes the address a complete field.
                std::snprintf(prefix, sizeof(prefix), "%zu %s 0x%08X ", i, (*table)[i].name, (*table)[i].reg);
                EXPECT_EQ(LinesStarting(prefix).size(), 1u) << prefix;
            }
        }
        // 3502 prints four tables under two header lines, so the header count follows the register
        // instances and not the tables.
        EXPECT_EQ(LinesStarting("Idx Attr Reg Base Cnt CIDX DIDX QCnt").size(), chip.id == 0x3503 ? 1u : 2u);
    }
}

// Compares the exact sequence of selector writes per instance, so a skipped, repeated or reordered
// debug flag fails the test. 3503 must not write the second instance's select register at all.
TEST_F(SecondGenerationDumps, DebugFlagsAreSelectedInEveryInstanceTheChipHas)
{
    struct Row {
        USHORT id;
        size_t instance1Selectors;
    };
    for (const Row& row : {Row{0x3501, 80}, Row{0x3502, 80}, Row{0x3503, 0}}) {
        SCOPED_TRACE(Hex(row.id));
        kshim::host::TraceClear();
        Bus bus(row.id);
        bus.chip.Poke(0x7C024128, 0x5A5A0001);  // instance 0's result register
        bus.adapter->HalOps.DumpPPDebugCr(bus.adapter);
        // Flag n is chosen by selector 0x100 + n, so flag 79 is the last one, 0x14F. Only instance
        // 0's result register was given this value, hence one matching line even on chips that
        // print both instances.
        EXPECT_EQ(LinesStarting("debug flag 79 = 0x5A5A0001").size(), 1u) << "the result register is read";
        std::vector<uint32_t> expected;
        for (uint32_t s = 0x100; s <= 0x14F; ++s) {
            expected.push_back(s);
        }
        EXPECT_EQ(WritesTo(bus, 0x7C024124), expected);
        EXPECT_EQ(WritesTo(bus, 0x54000124).size(), row.instance1Selectors);
        if (row.instance1Selectors != 0) {
            EXPECT_EQ(WritesTo(bus, 0x54000124), expected);
            // Instance 0 first.
            const std::vector<uint32_t> writes = dumptest::Accessed(bus, true);
            // Compares the positions of the first select write of each instance. The sequence
            // checks above have already shown that both registers were written, so both searches
            // find an element.
            EXPECT_LT(std::find(writes.begin(), writes.end(), 0x7C024124u) - writes.begin(),
                      std::find(writes.begin(), writes.end(), 0x54000124u) - writes.begin());
        }
        // Matches without the value, since instance 1's result register holds something other than
        // 0x5A5A0001. This counts one final line per instance.
        EXPECT_EQ(LinesStarting("debug flag 79 = ").size(), row.instance1Selectors != 0 ? 2u : 1u);
    }
}

TEST_F(SecondGenerationDumps, The3503RingTableWithAFlagReadsNothing)
{
    Bus bus(0x3503);
    // A nonzero flag makes the call print a single line and leave the chip alone. The second call
    // runs on the same bus, so its read counts below start from an empty transcript.
    qz3503_show_wfdma_ring_info(bus.adapter, 1);
    EXPECT_TRUE(bus.chip.Transcript().empty());
    EXPECT_EQ(Lines().size(), 1u);
    qz3503_show_wfdma_ring_info(bus.adapter, 0);
    // The DMA index is the fourth word of a block: 0x7C024400 + 0xC for T16 and 0x7C024530 + 0xC
    // for R3. One read of each shows that the walk reached the end of both tables.
    EXPECT_EQ(Reads(bus, 0x7C02440C), 1u) << "the last transmit row's DMA index";
    EXPECT_EQ(Reads(bus, 0x7C02453C), 1u) << "the last receive row's DMA index";
}

// The view is built from the driver's own descriptors in host memory, bounded by each ring's
// SlotCount, and so needs no chip access.
TEST_F(SecondGenerationDumps, TheHostReceiveRingViewWalksOnlyTheSlotsEachRingHas)
{
    Bus bus(0x3502);
    WPDMA_DESC descs[2] = {};
    descs[0].Control = WPDMA_CTRL_DMA_DONE;
    PPCI_HIF_CONTEXT hif = bus.adapter->HifContext;
    for (ULONG ring = 0; ring < PCI_RX_RING_COUNT; ++ring) {
        // Every ring is emptied first so that the expected output can only come from ring 1, the
        // one ring given slots backed by descriptors here.
        hif->RxRing[ring].SlotCount = 0;
    }
    hif->RxRing[1].SlotCount = 2;
    hif->RxRing[1].Slots[0].DescriptorVa = &descs[0];
    hif->RxRing[1].Slots[1].DescriptorVa = &descs[1];
    qz3501_show_rx_ring_info(bus.adapter);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"rx ring 1 slot 0: bit31 1, dma done 1",
                                                 "rx ring 1 slot 1: bit31 0, dma done 0"}));
    EXPECT_TRUE(bus.chip.Transcript().empty()) << "no chip register is read";
    // descs is declared after bus and is therefore destroyed before it. The ring has to let go of
    // these stack descriptors before the scope ends, or the adapter would be torn down while still
    // pointing at them.
    hif->RxRing[1].SlotCount = 0;
    hif->RxRing[1].Slots[0].DescriptorVa = nullptr;
    hif->RxRing[1].Slots[1].DescriptorVa = nullptr;
}

// ---- PLE and PSE -------------------------------------------------------------------------------
constexpr uint32_t kPleEmpty = 0x820C0360;
// The select registers take a queue selector; QueueAnswers places the frame ids 8 bytes and the
// frame count 12 bytes after them.
constexpr uint32_t kPleSelect = 0x820C03E0;
constexpr uint32_t kPseEmpty = 0x820C80B0;
constexpr uint32_t kPseSelect = 0x820C81B0;

// The queue query answers the frame ids and count that `answer` gives for the selector.
void QueueAnswers(Bus& bus, uint32_t select, std::function<std::pair<uint32_t, uint32_t>(uint32_t)> answer)
{
    // Both hooks work out their answer from the selector held in the register file at the time of
    // the read. They keep their own copies of select and answer because they run after this
    // function has returned.
    bus.chip.SetReadHook(select + 8, [select, answer](sim::chip::RegisterFile& r, uint32_t) { return answer(r.Get(select)).first; });
    bus.chip.SetReadHook(select + 12, [select, answer](sim::chip::RegisterFile& r, uint32_t) { return answer(r.Get(select)).second; });
}

// A set bit means an empty queue. The registers are the PLE queue bitmap, the station bitmaps of
// AC0 to AC3 (0x820C0500 plus 0x40 per AC) and the PSE queue bitmap. Tests call this first and
// then clear single bits for the queues that should hold frames.
void AllEmpty(Bus& bus)
{
    for (uint32_t reg : {kPleEmpty, 0x820C0500u, 0x820C0540u, 0x820C0580u, 0x820C05C0u, kPseEmpty}) {
        bus.chip.Poke(reg, 0xFFFFFFFF);
    }
}

TEST_F(SecondGenerationDumps, EmptyQueuesAreNeverQueried)
{
    for (USHORT id : {0x3501, 0x3502, 0x3503}) {
        SCOPED_TRACE(Hex(id));
        kshim::host::TraceClear();
        Bus bus(id);
        AllEmpty(bus);
        // Argument 1 is the form that also asks for head descriptors, so the absence of descriptor
        // lines below comes from the empty queues and not from the argument.
        bus.adapter->HalOps.ShowPleInfo(bus.adapter, 1);
        bus.adapter->HalOps.ShowPseInfo(bus.adapter);
        EXPECT_TRUE(WritesTo(bus, kPleSelect).empty());
        EXPECT_TRUE(WritesTo(bus, kPseSelect).empty());
        EXPECT_TRUE(LinesStarting("transmit descriptor of frame id").empty());
        size_t groups = 0;
        // The trailing space keeps "PLE " from also counting "PLE1 ". The names are looked up over
        // the output of both dumps together, and the total of 13 equals the number of names
        // listed.
        for (const char* g : {"HIF0 ", "HIF1 ", "HIF2 ", "CPU ", "PLE ", "PLE1 ", "LMAC0 ", "LMAC1 ", "LMAC2 ", "LMAC3 ",
                              "MDP ", "MDP1 ", "MDP2 "}) {
            groups += LinesStarting(g).size();
        }
        EXPECT_EQ(groups, 13u) << "the group quota lines";
        EXPECT_TRUE(dumptest::HasLine("no station queue holds frames"));
        // The PLE's four group pairs are read 0x00C, 0x018, 0x014, 0x010 and printed 0x00C, 0x014, 0x018,
        // 0x010, each with its page register.
        std::vector<std::string> printed;
        for (const std::string& l : Lines()) {
            if (l.rfind("0x820C00", 0) == 0 && l.find(", 0x820C03") != std::string::npos) {
                // Cuts the two register names out of a pair line: "0x820C0010 = 0x00AB00CD,
                // 0x820C038C = 0x01230456" becomes "0x820C0010 0x820C038C". The second piece is 11
                // characters because it begins with the space after the comma.
                printed.push_back(l.substr(0, 10) + l.substr(l.find(", 0x820C03") + 1, 11));
            }
        }
        EXPECT_EQ(printed, (std::vector<std::string>{"0x820C000C 0x820C0388", "0x820C0014 0x820C0390",
                                                     "0x820C0018 0x820C0394", "0x820C0010 0x820C038C"}));
        std::vector<uint32_t> read;
        for (uint32_t r : dumptest::Accessed(bus, false)) {
            if (r == 0x820C000C || r == 0x820C0010 || r == 0x820C0014 || r == 0x820C0018) {
                read.push_back(r);
            }
        }
        EXPECT_EQ(read, (std::vector<uint32_t>{0x820C000C, 0x820C0018, 0x820C0014, 0x820C0010}));
    }
}

// Sets up a mix of named queues and station queues that hold frames, then checks the selectors
// written, the answers printed and the head descriptors requested. A deliberately inconsistent
// case, CPU Q1, is marked as not empty in the bitmap but answers a count of zero.
TEST_F(SecondGenerationDumps, NonEmptyQueuesAreQueriedAndTheirHeadDescriptorsAskedFor)
{
    Bus bus(0x3502);
    // PLE: "CPU Q1" (row 1) and "ALTX Q0" (row 8) hold frames; rows 4 and 31 have clear bits but no
    // name or are never walked; station 3 of AC1, station 0 of AC2 and station 5 of AC3 hold frames.
    bus.chip.Poke(kPleEmpty, ~((1u << 1) | (1u << 8) | (1u << 4) | (1u << 31)));
    // Bits are active low here as in the queue bitmap: AC0 has no station with frames, while ~(1u
    // << 3) leaves only station 3 of AC1 with some.
    bus.chip.Poke(0x820C0500, 0xFFFFFFFF);
    bus.chip.Poke(0x820C0540, ~(1u << 3));
    bus.chip.Poke(0x820C0580, ~1u);
    bus.chip.Poke(0x820C05C0, ~(1u << 5));
    bus.chip.Poke(0x820C0140, (1u << 3) | (1u << 5));  // stations 3 and 5 disabled
    bus.chip.Poke(0x820C0100, (1u << 0) | (1u << 5));  // stations 0 and 5 paused
    bus.chip.Poke(0x820C0010, 0x00AB00CD);  // the last of the four page-count pairs
    bus.chip.Poke(0x820C038C, 0x01230456);
    QueueAnswers(bus, kPleSelect, [](uint32_t selector) {
        // Frame ids: head = low 12 bits of the selector's station + 0x100, tail = + 0x200.
        const uint32_t s = (selector & 0x3FF) + ((selector >> 24) & 0x7F);
        // The tail id goes in the upper half and the head id in the lower. Station 3 of AC1 has
        // selector 0x81000803, so s = 3 + 1 = 4, the head is 0x104 and the tail 0x204. Selector
        // 0x81000400 is CPU Q1, the one given a zero count.
        return std::make_pair(((0x200 + s) << 16) | (0x100 + s), selector == 0x81000400u ? 0u : 2u);
    });
    bus.adapter->HalOps.ShowPleInfo(bus.adapter, 1);
    const std::vector<uint32_t> expected = {
        0x80000000u | (1u << 24) | (1u << 10),         // CPU Q1: port 1, queue 1
        0x80000000u | (0x10u << 24) | (2u << 10),      // ALTX Q0: port 2, queue 0x10
        0x80000000u | (1u << 24) | (2u << 10) | 3u,    // station 3, AC1
        0x80000000u | (2u << 24) | (2u << 10) | 0u,    // station 0, AC2
        0x80000000u | (3u << 24) | (2u << 10) | 5u,    // station 5, AC3
    };
    // The order is part of the check: named queues by row first, then stations by AC. The selector
    // combines bit 31, the queue number from bit 24, the port from bit 10 and the station in the
    // low bits.
    EXPECT_EQ(WritesTo(bus, kPleSelect), expected);
    EXPECT_TRUE(dumptest::HasLine("CPU Q1"));
    EXPECT_TRUE(dumptest::HasLine("ALTX Q0"));
    EXPECT_FALSE(dumptest::HasLine("RLS2 Q"));
    EXPECT_TRUE(dumptest::HasLine("station 3, AC1"));
    EXPECT_TRUE(dumptest::HasLine("station 5, AC3"));
    EXPECT_TRUE(dumptest::HasLine("0x820C0010 = 0x00AB00CD, 0x820C038C = 0x01230456"));
    // Each word is split into its upper and lower half, upper first, and printed as three hex
    // digits: 0x00AB00CD gives 0x0AB and 0x0CD.
    EXPECT_TRUE(dumptest::HasLine("0x0AB 0x0CD, 0x123 0x456"));
    // Each station queue's state line follows its query's line: disabled before paused.
    {
        const std::vector<std::string> lines = dumptest::Lines();
        // A station queue prints its heading, then the query's result, then its state, so the
        // state is two lines after the heading. The loop bound keeps i + 2 inside the vector, and
        // a station that was not printed yields an empty string, which matches no state.
        auto stateOf = [&](const std::string& station) {
            for (size_t i = 0; i + 2 < lines.size(); ++i) {
                if (lines[i] == station) {
                    return lines[i + 2];
                }
            }
            return std::string();
        };
        EXPECT_EQ(stateOf("station 3, AC1"), "DISABLE");
        EXPECT_EQ(stateOf("station 0, AC2"), "PAUSE");
        EXPECT_EQ(stateOf("station 5, AC3"), "DISABLE") << "disabled and paused";
    }
    EXPECT_TRUE(dumptest::HasLine("tail fid 0x210, head fid 0x110, 2 frames")) << "ALTX Q0";
    // CPU Q1 answered a zero count: its head is not asked for; the four others are.
    EXPECT_EQ(LinesStarting("transmit descriptor of frame id").size(), 4u);
    EXPECT_TRUE(dumptest::HasLine("transmit descriptor of frame id 0x110"));
    EXPECT_TRUE(dumptest::HasLine("transmit descriptor of frame id 0x104"));
    EXPECT_TRUE(dumptest::HasLine("transmit descriptor of frame id 0x102"));
    EXPECT_TRUE(dumptest::HasLine("transmit descriptor of frame id 0x108"));

    // Argument 0: the same queries, no descriptor asked for.
    kshim::host::TraceClear();
    bus.adapter->HalOps.ShowPleInfo(bus.adapter, 0);
    EXPECT_TRUE(LinesStarting("transmit descriptor of frame id").empty());
}

// The queue bitmap and the per-AC station bitmaps are made to disagree. The summary list trusts
// bit 24 of the first, while the station walk goes by the AC bitmaps alone and still finds station
// 7 of AC2.
TEST_F(SecondGenerationDumps, StationListIsSkippedWhenBit24SaysNoStationHoldsFramesButStationsAreStillWalked)
{
    Bus bus(0x3501);
    AllEmpty(bus);
    bus.chip.Poke(kPleEmpty, 0xFFFFFFFF);
    bus.chip.Poke(0x820C0580, ~(1u << 7));
    bus.adapter->HalOps.ShowPleInfo(bus.adapter, 0);
    EXPECT_TRUE(dumptest::HasLine("no station queue holds frames"));
    // HasLine compares whole lines, so this rules out the list's entry without being confused by
    // the walk's "station 7, AC2" heading.
    EXPECT_FALSE(dumptest::HasLine("station 7"));
    EXPECT_EQ(WritesTo(bus, kPleSelect), (std::vector<uint32_t>{0x80000000u | (2u << 24) | (2u << 10) | 7u}));
    EXPECT_TRUE(dumptest::HasLine("station 7, AC2"));
    const std::vector<std::string> lines = dumptest::Lines();
    const auto station = std::find(lines.begin(), lines.end(), "station 7, AC2");
    ASSERT_LT(station + 2, lines.end());
    EXPECT_EQ(*(station + 2), "ENABLE") << "neither disabled nor paused: after the queue's line";
}

TEST_F(SecondGenerationDumps, PseWalksRowsZeroToThirtyAndShowsRow31OnlyInTheBitmap)
{
    Bus bus(0x3503);
    AllEmpty(bus);
    // Rows 16, 28 and 31 are all marked as holding frames, yet only row 16 leads to a query, with
    // selector 0x80000800.
    bus.chip.Poke(kPseEmpty, ~((1u << 16) | (1u << 31) | (1u << 28)));
    // Bit 31 supplies the page size, the field starting at bit 17 supplies 5 pages, and the low
    // bits supply 0x123 = 291 free pages.
    bus.chip.Poke(0x820C8004, 0x80000000u | (5u << 17) | 0x123);
    bus.adapter->HalOps.ShowPseInfo(bus.adapter);
    EXPECT_EQ(WritesTo(bus, kPseSelect), (std::vector<uint32_t>{0x80000000u | (0u << 24) | (2u << 10)})) << "LMAC Q";
    EXPECT_TRUE(dumptest::HasLine("LMAC Q"));
    EXPECT_TRUE(dumptest::HasLine("\t\tRLS Q: 0"));
    EXPECT_TRUE(dumptest::HasLine("page size 1 (256 bytes), pages 5, free 291"));
    EXPECT_EQ(Reads(bus, 0x820C8034), 1u);
    EXPECT_EQ(Reads(bus, 0x820C8038), 1u);
}

// ---- transmit descriptor -----------------------------------------------------------------------------
std::vector<uint8_t> Txd(std::initializer_list<std::pair<int, uint32_t>> words)
{
    // Words that are not named stay zero, and a word named twice keeps its last value. The index
    // must be 0 to 7, since it is used without a check.
    uint32_t dw[8] = {};
    for (const auto& [w, v] : words) {
        dw[w] = v;
    }
    std::vector<uint8_t> bytes(32);
    std::memcpy(bytes.data(), dw, 32);
    return bytes;
}

// Counts the decoded fields of one word. The opening bracket in the prefix ends the word number,
// and the "---- DW" headings do not match because the prefix must start the line.
size_t FieldLines(int word)
{
    return LinesStarting("DW" + std::to_string(word) + "[").size();
}

TEST_F(SecondGenerationDumps, DescriptorFieldsFollowTheHeaderFormatAndTheFixedRateBit)
{
    // The header format is bits 16-17 of word 1 and decides how bits 11-15 are split: five fields
    // for format 0, none for 1, one for 2 and two for 3. The last row also sets bit 31 of word 2,
    // the fixed-rate bit, and there word 6 grows from 2 to 10 lines.
    struct Row {
        uint32_t dw1;
        uint32_t dw2;
        size_t dw1Lines;  // 0-9, 16-17, the format's bits 11-15, six more
        size_t dw6Lines;
        size_t dw7Lines;
    };
    const Row rows[] = {
        {0u << 16, 0, 2 + 5 + 6, 2, 10},
        {1u << 16, 0, 2 + 0 + 6, 2, 10},
        {2u << 16, 0, 2 + 1 + 6, 2, 10},
        {3u << 16, 0x80000000u, 2 + 2 + 6, 10, 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.dw1));
        kshim::host::TraceClear();
        // Word 0 puts 2 in bits 23-24 and 100 in the low 16 bits, matching the two DW0 lines
        // below. Word 6 sets bits 30 and 31, so its bit 30 line must read 1 in every row.
        const std::vector<uint8_t> txd = Txd({{0, (2u << 23) | 100}, {1, row.dw1}, {2, row.dw2}, {6, 0xC0000000u}});
        arvel2x_dump_txd_fields(txd.data());
        EXPECT_EQ(FieldLines(1), row.dw1Lines);
        EXPECT_EQ(FieldLines(2), 15u);
        EXPECT_EQ(FieldLines(3), 13u);
        EXPECT_EQ(FieldLines(4), 1u);
        EXPECT_EQ(FieldLines(5), 5u);
        EXPECT_EQ(FieldLines(6), row.dw6Lines);
        EXPECT_EQ(FieldLines(7), row.dw7Lines);
        EXPECT_TRUE(dumptest::HasLine("DW0[23-24] = 2 cmd"));
        EXPECT_TRUE(dumptest::HasLine("DW0[0-15] = 100"));
        EXPECT_TRUE(dumptest::HasLine("DW6[30-30] = 1")) << "printed whatever the fixed-rate bit";
        EXPECT_EQ(LinesStarting("---- DW").size(), 6u);
    }
    kshim::host::TraceClear();
    // The vector returned by Txd is a temporary that lives until the end of this statement, so its
    // data stays valid for the whole call but must not be kept beyond it.
    arvel2x_dump_txd_fields(Txd({{1, 1u << 16}}).data());
    EXPECT_TRUE(dumptest::HasLine("DW1[16-17] = 1 Command-Frame"));
}

TEST_F(SecondGenerationDumps, AnsweredDescriptorRecordPrintsItsSixteenWordsMostSignificantByteFirst)
{
    // The record is the 4-byte request word followed by 64 bytes of descriptor memory. Each memory
    // byte holds its own offset, so word 0 is stored as 00 01 02 03 and printed as 03 02 01 00,
    // and word 15 covers offsets 0x3C to 0x3F.
    uint8_t record[ARVEL2X_TXD_QUERY_LENGTH] = {};
    const uint32_t request = 0xA0120000;
    std::memcpy(record, &request, 4);
    for (int i = 0; i < 64; ++i) {
        record[4 + i] = static_cast<uint8_t>(i);
    }
    arvel2x_event_dump_txd_mem(record);
    EXPECT_TRUE(dumptest::HasLine("0: 03 02 01 00"));
    EXPECT_TRUE(dumptest::HasLine("15: 3F 3E 3D 3C"));
    EXPECT_EQ(LinesStarting("---- DW").size(), 6u);
    kshim::host::TraceClear();
    arvel2x_event_dump_txd_mem(nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"transmit descriptor query: no data"}));
}

// ---- debug procedures ----------------------------------------------------------------------------------
// The P1 selector list of each chip (select 0xE0094, BAR window of chip 0x7C060094) and whether the
// short dump runs P4 over its 48 selectors.
TEST_F(SecondGenerationDumps, EachChipWalksItsOwnSelectorLists)
{
    // Each count is the number of writes to one select register during a single dump. A zero
    // matters as much as a length: it shows that this chip or mode leaves that list out.
    struct Row {
        USHORT id;
        UCHAR mode;
        size_t p1;     // 0x7C060094
        size_t p2;     // 0x7C0600B4
        size_t p4;     // 0x7C0600AC, debug start included
        size_t p7;     // 0x7C060138
        size_t p3;     // 0x7C0600A8
    };
    const Row rows[] = {
        {0x3501, 0, 37, 55, 0, 0, 0},  {0x3501, 1, 37, 55, 0, 14, 0}, {0x3504, 1, 37, 55, 0, 14, 0},
        {0x3502, 0, 8, 0, 1, 0, 0},    {0x3502, 1, 8, 0, 48, 11, 30}, {0x0C02, 1, 8, 0, 48, 11, 30},
        {0x3503, 0, 5, 0, 1 + 48, 0, 0}, {0x3503, 1, 5, 0, 48, 11, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.id) + " mode " + std::to_string(row.mode));
        // A new bus per row gives an empty transcript, so the counts of one chip and mode do not
        // add to the next.
        Bus bus(row.id);
        EXPECT_TRUE(bus.adapter->HalOps.ShowDebugSopInfo(bus.adapter, row.mode));
        EXPECT_EQ(WritesTo(bus, 0x7C060094).size(), row.p1);
        EXPECT_EQ(WritesTo(bus, 0x7C0600B4).size(), row.p2);
        EXPECT_EQ(WritesTo(bus, 0x7C0600AC).size(), row.p4);
        EXPECT_EQ(WritesTo(bus, 0x7C060138).size(), row.p7);
        EXPECT_EQ(WritesTo(bus, 0x7C0600A8).size(), row.p3);
    }
    // The selector values of the short lists of P1: 3502's eight and 3503's five.
    {
        Bus b2(0x3502);
        (void)b2.adapter->HalOps.ShowDebugSopInfo(b2.adapter, 0);
        EXPECT_EQ(WritesTo(b2, 0x7C060094), (std::vector<uint32_t>{0x100000, 0x108421, 0x184210, 0x194A52, 0x1BDEF7,
                                                                   0x1C6318, 0x1E739C, 0x1EF7BD}));
    }
    {
        Bus b3(0x3503);
        (void)b3.adapter->HalOps.ShowDebugSopInfo(b3.adapter, 1);
        EXPECT_EQ(WritesTo(b3, 0x7C060094), (std::vector<uint32_t>{0x100000, 0x108421, 0x184210, 0x1BDEF7, 0x1EF7BD}));
    }
    // The selector values of the lists that are computed: L3 and L6.
    Bus bus(0x3502);
    (void)bus.adapter->HalOps.ShowDebugSopInfo(bus.adapter, 1);
    const std::vector<uint32_t> l3 = WritesTo(bus, 0x7C0600A8);
    ASSERT_EQ(l3.size(), 30u);
    // The values climb by 0x20200 per entry: 0x767501 + 0x20200 = 0x787701, and after 29 steps
    // 0x767501 + 0x3A3A00 = 0xB0AF01. The first, second and last entries therefore pin down the
    // start, the step and the length.
    EXPECT_EQ(l3.front(), 0x767501u);
    EXPECT_EQ(l3[1], 0x787701u);
    EXPECT_EQ(l3.back(), 0xB0AF01u);
    const std::vector<uint32_t> l6 = WritesTo(bus, 0x7C060164);
    ASSERT_EQ(l6.size(), 18u);
    // These two entries straddle the point where the list wraps: bits 16-23 reach 0x10 at index
    // 15, then drop to 0x01 at index 16 while the low digit goes from 1 to 2.
    EXPECT_EQ(l6[15], 0xD0100001u);
    EXPECT_EQ(l6[16], 0xD0010002u);
    // P3 is prepared with 0xA8 before its list, and the host status writes 0xFFFC afterwards.
    EXPECT_EQ(WritesTo(bus, 0x7C0600A0), (std::vector<uint32_t>{0xA8}));
}

// The echo makes each result depend on the selector in force when it was read, so a dump that
// reads the result before writing its selector prints the previous selector's value and fails.
TEST_F(SecondGenerationDumps, SelectorLinesShowTheResultOfTheirOwnSelector)
{
    Bus bus(0x3501);
    dumptest::EchoSelector(bus, 0x7C060094, 0x7C06021C);
    (void)bus.adapter->HalOps.ShowDebugSopInfo(bus.adapter, 0);
    const std::vector<std::string> p1 = LinesStarting("0x000E0094 <- ");
    ASSERT_EQ(p1.size(), 37u);
    // Lines name the register by its BAR offset, 0x000E0094, while the transcript uses chip
    // address 0x7C060094. The expected result is 0x00108421 ^ 0x5A000000 = 0x5A108421.
    EXPECT_EQ(p1[1], "0x000E0094 <- 0x00108421: 0x000E021C = " + Hex(0x108421 ^ dumptest::kEchoMark));
    EXPECT_EQ(p1.back(), "0x000E0094 <- 0x0010001F: 0x000E021C = " + Hex(0x10001F ^ dumptest::kEchoMark));
}

TEST_F(SecondGenerationDumps, The3502FullDumpRestoresTheDebugClockAndClearsTheCommandTimeOut)
{
    for (UCHAR timedOut : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(timedOut));
        Bus bus(0x3502);
        // The starting value differs from the value the dump forces, so the second write checked
        // below can be recognised as the restore of what was there before.
        bus.chip.Poke(0x7C00E24C, 0x00000030);
        if (timedOut != 0) {
            // A command wait of 1 ms that times out sets the time-out mark and then runs this dump.
            KEVENT answer;
            KeInitializeEvent(&answer, NotificationEvent, FALSE);
            ASSERT_EQ(QzCmdEventWait(bus.adapter, &answer, -10000), STATUS_TIMEOUT);
        } else {
            (void)bus.adapter->HalOps.ShowDebugSopInfo(bus.adapter, 1);
        }
        // Exactly two writes are allowed: the forced value, then the saved one. The same must hold
        // whether the dump is called directly or entered from a command wait that timed out.
        EXPECT_EQ(WritesTo(bus, 0x7C00E24C), (std::vector<uint32_t>{0x1845187F, 0x00000030}));
        EXPECT_EQ(bus.chip.Peek(0x7C00E24C), 0x30u);
        EXPECT_EQ(bus.adapter->FwCmd.CmdTimeout, 0);
        // R4 is read (BAR offsets 0x40444, 0x40430, 0x4044C, 0x40450) between forcing and restoring.
        std::vector<uint32_t> between;
        int forced = 0;
        // forced counts writes to the clock register, so it equals 1 only between the forcing and
        // the restoring write. Reads in that window are collected by BAR offset; the read that
        // saves the old value comes earlier and is left out.
        for (const Access& a : bus.chip.Transcript()) {
            if (a.write && a.chipAddress == 0x7C00E24Cu) {
                ++forced;
            } else if (forced == 1 && !a.write) {
                between.push_back(a.offset);
            }
        }
        EXPECT_EQ(between, (std::vector<uint32_t>{0x40444, 0x40430, 0x4044C, 0x40450}));
    }
}

// Runs both values of bit 0, so the line is shown to appear when the bit is clear and to be absent
// when it is set.
TEST_F(SecondGenerationDumps, SleepStatusBitZeroClearAddsAnErrorLine)
{
    for (uint32_t sleep : {0u, 1u}) {
        kshim::host::TraceClear();
        Bus bus(0x3503);
        bus.chip.Poke(0x7C0602D4, sleep);
        (void)bus.adapter->HalOps.ShowDebugSopInfo(bus.adapter, 1);
        EXPECT_EQ(dumptest::HasLine("sleep status 0x00000000: bit 0 clear"), sleep == 0);
    }
}

// ---- power and temperature -------------------------------------------------------------------------------
TEST_F(SecondGenerationDumps, TemperatureIsTheSignedDistanceFromTheCalibrationBase)
{
    struct Row {
        ULONG code, calibration;
        LONG degrees;
    };
    // Ten codes above the calibration give 28 + 20 = 48 and ten below give 28 - 20 = 8.
    // Calibration 0x9E gives the same result as 30, its low seven bits (0x1E). The last row is far
    // below the base and shows that the result stays signed.
    for (const Row& r : {Row{40, 30, 48}, Row{20, 30, 8}, Row{40, 0x9E, 48}, Row{0, 0x7F, -236}}) {
        EXPECT_EQ(arvel2xThermalDegrees(r.code, r.calibration), r.degrees) << r.code << " " << r.calibration;
    }
    Bus bus(0x3501);
    // Only the low byte is the sensor code. The nonzero upper byte 0xAB must not reach the printed
    // value.
    bus.chip.Poke(0x7C002000, 0xAB28);  // sensor code 0x28 = 40
    // The calibration byte an earlier efuse answer left: extended event 0xED/1, 16 bytes at payload
    // offset 8, as the event dispatch hands it to its handler.
    std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET + 24, 0);
    // The header's length covers the header itself plus the 24 payload bytes, the same size the
    // buffer was given after the payload offset.
    view[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 24;
    view[FW_EVENT_VIEW_ID_OFFSET] = 0xED;
    view[FW_EVENT_VIEW_EXT_ID_OFFSET] = 0x01;
    view[FW_EVENT_VIEW_PAYLOAD_OFFSET + 8] = 0x9E;
    // The handler has to run before the dump, because it is what puts the calibration byte into
    // UniEvent.EfuseData, from which the line below gets its 0x9E.
    ProcessLayer0ExtMagicEvent(bus.adapter, view.data());
    ASSERT_EQ(bus.adapter->UniEvent.EfuseData[0], 0x9E);
    qz3501_show_thermal_temperature(bus.adapter);
    EXPECT_TRUE(dumptest::HasLine("sensor 40, calibration 0x9E, 48 degrees"));
}

TEST_F(SecondGenerationDumps, LowPowerDumpReadsTheL1ssRegisterTheChipDescriptorNames)
{
    struct Row {
        USHORT id;
        uint32_t l1ss;
    };
    for (const Row& row : {Row{0x3501, 0x740303C4}, Row{0x3502, 0x740303C4}, Row{0x3503, 0x74030D04}}) {
        SCOPED_TRACE(Hex(row.id));
        kshim::host::TraceClear();
        Bus bus(row.id);
        // With only bit 1 set, the two printed bits differ, so swapping them in the output would
        // be noticed.
        bus.chip.Poke(row.l1ss, 0x2);
        qz3501_show_lowpower_info(bus.adapter);
        // The expected count is two reads of the named register in one dump, and the address in
        // the printed line must be the chip's own: 0x74030D04 on 3503 and 0x740303C4 on the other
        // two.
        EXPECT_EQ(Reads(bus, row.l1ss), 2u);
        EXPECT_TRUE(dumptest::HasLine("L1SS capability " + Hex(row.l1ss) + ": bit1 1, bit0 0"));
        const std::vector<Access> transcript = bus.chip.Transcript();
        ASSERT_FALSE(transcript.empty());
        EXPECT_EQ(transcript.back().offset, 0xC0044u) << "0xC0044 is the last register";
        EXPECT_EQ(Reads(bus, 0x74030150), 1u);
    }
}

}  // namespace
