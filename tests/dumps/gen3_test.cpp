// The third generation's dumps over a simulated chip: the DMA engine's debug-flag line and kinds, the
// DMA scheduler's page checks, the packet buffer managers of 3602 and 3601, and the two debug procedures.
#include "dump_support.h"

#include "hal/chips/dbg_arvel3x.h"
#include "hal/chips/dbg_sop_qz3601.h"
#include "hal/chips/dbg_sop_qz3602.h"
#include "kshim/host/control.h"

#include <algorithm>
#include <memory>

namespace {

using dumptest::Bus;
using dumptest::DumpTest;
using dumptest::Hex;
using dumptest::Lines;
using dumptest::LinesStarting;
using dumptest::Reads;
using dumptest::WritesTo;

using ThirdGenerationDumps = DumpTest;

// Gives the allocation count of the first pool entry with this tag, or 0 when no entry has it. The
// count is cumulative, so callers compare a value taken before the dump with one taken after it.
uint64_t Allocations(const std::string& tag)
{
    for (const kshim::host::PoolTagCount& c : kshim::host::PoolCounts()) {
        if (c.tag == tag) {
            return c.allocations;
        }
    }
    return 0;
}

// The search resumes one character after the last match, so overlapping matches count: "aa" occurs
// twice in "aaa". The pieces searched for here cannot overlap themselves.
size_t Occurrences(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// Runs the same checks through both chips' entry points. They differ in the function called and
// the pool tag expected, while the host registers, the selectors and the line format are shared.
TEST_F(ThirdGenerationDumps, DebugFlagLineIsOneLineOfNineteenSelectorsInAWorkBufferOfTheChipsTag)
{
    struct Row {
        USHORT id;
        void (*dump)(PMP_ADAPTER, ULONG, ULONG);
        const char* tag;
    };
    for (const Row& row : {Row{0x3602, arvel3x_dump_wfdma_dbg_value, "ZV88"},
                           Row{0x3601, arvel3x_dump_wfdma_dbg_value_qz3601, "ZV89"}}) {
        SCOPED_TRACE(Hex(row.id));
        kshim::host::TraceClear();
        Bus bus(row.id);
        // The value register has to answer according to the selector last written: the line checks
        // below expect 0x5a000100 for selector 0x100 and 0x5a000112 for 0x112. A value read before
        // its own selector was written would show the wrong low digits.
        dumptest::EchoSelector(bus, 0x7C024124, 0x7C024128);
        // Taken before the dump so that the check is on a difference of one. Earlier allocations
        // under the same tag, from other tests or rows, then don't matter.
        const uint64_t before = Allocations(row.tag);
        row.dump(bus.adapter, ARVEL3X_WFDMA_HOST, 0);
        EXPECT_EQ(Allocations(row.tag), before + 1);
        const std::vector<std::string> lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0];
        // A reverse search limited to position 0 is a prefix test: it yields 0 when the line
        // begins with this text and npos otherwise.
        EXPECT_EQ(line.rfind("set_debug_cr:0x7c024124 get_debug_cr:0x7c024128; ", 0), 0u);
        EXPECT_EQ(Occurrences(line, "Set:0x"), 19u);
        EXPECT_NE(line.find("Set:0x100, result=0x5a000100; "), std::string::npos);
        // The last pair ends in a newline with no "; " after it, unlike the first pair checked
        // above, so this text also fixes how the line is closed.
        const std::string last = "; Set:0x112, result=0x5a000112\n";
        // Must stop the test on a short line: the subtraction in the next check is unsigned and
        // would wrap to a huge start position, for which substr throws.
        ASSERT_GT(line.size(), last.size());
        EXPECT_EQ(line.substr(line.size() - last.size()), last);
        std::vector<uint32_t> selectors;
        // Both ends are included: 0x112 - 0x100 + 1 = 19, the same number as the "Set:0x" pieces
        // counted in the line.
        for (uint32_t s = 0x100; s <= 0x112; ++s) {
            selectors.push_back(s);
        }
        // Comparing whole vectors fixes the order as well as the values, and a repeated or extra
        // selector write fails too.
        EXPECT_EQ(WritesTo(bus, 0x7C024124), selectors);
        // The firmware-side instance 0 of the same chip.
        row.dump(bus.adapter, ARVEL3X_WFDMA_WM, 0);
        EXPECT_EQ(WritesTo(bus, 0x54000124), selectors);
    }
}

// Runs both kinds on both chips. The host kind adds selector writes and closing registers, while
// the AXI log and the two table headings are expected for either kind.
TEST_F(ThirdGenerationDumps, OnlyTheHostKindHasTheSelectorListAndTheClosingRegisters)
{
    struct Row {
        USHORT id;
        void (*byType)(PMP_ADAPTER, ULONG, ULONG);
        size_t hostTail;  // 0x7C027078 and 0x7C02707C on 3602 only
        // Number of transmit rows for the host kind; the firmware-side kind has one on both chips.
        size_t hostTxRows;
    };
    for (const Row& row : {Row{0x3602, arvel3x_show_wfdma_info_by_type, 1, 10},
                           Row{0x3601, arvel3x_show_wfdma_info_by_type_qz3601, 0, 11}}) {
        SCOPED_TRACE(Hex(row.id));
        for (ULONG kind : {ARVEL3X_WFDMA_HOST, ARVEL3X_WFDMA_WM}) {
            kshim::host::TraceClear();
            Bus bus(row.id);
            row.byType(bus.adapter, kind, 1);
            const bool host = kind == ARVEL3X_WFDMA_HOST;
            // The selector register checked is the host's for both kinds, so the empty list for
            // the firmware side shows that its dump leaves the host's selector alone. The ten host
            // values are not a plain range: 0x130 comes between 0x103 and 0x105.
            EXPECT_EQ(WritesTo(bus, 0x7C024124),
                      host ? (std::vector<uint32_t>{0x100, 0x101, 0x102, 0x103, 0x130, 0x105, 0x107, 0x10A, 0x10B, 0x10C})
                           : std::vector<uint32_t>{});
            EXPECT_EQ(Reads(bus, 0x7C027044), host ? 1u : 0u);
            EXPECT_EQ(Reads(bus, 0x7C027078), host ? row.hostTail : 0u);
            EXPECT_EQ(Reads(bus, 0x7C027530), 1u) << "the AXI debug log";
            EXPECT_EQ(LinesStarting(row.id == 0x3602 ? "arvel3x_show_wfdma_axi_debug_log: 0x7C0275"
                                                     : "arvel3x_show_wfdma_axi_debug_log_qz3601: 0x7C0275")
                          .size(),
                      13u);
            EXPECT_EQ(LinesStarting("Idx Attr Reg Base Cnt CIDX DIDX QCnt").size(), 2u);
            const size_t txRows = host ? row.hostTxRows : 1;
            // Rows are numbered from 0, so the last index is one less than the count: "9 P0T" for
            // the 3602 host, "10 P0T" for the 3601 host and "0 P0T" for the firmware side.
            EXPECT_EQ(LinesStarting(std::to_string(txRows - 1) + " P0T").size(), 1u);
            EXPECT_EQ(Reads(bus, host ? 0x7C024208 : 0x54000208), 1u) << "global configuration";
        }
    }
    // The 3601's host receive rows sit at 0x7C024500-0x7C024530, the 3602's at 0x7C024540-0x7C024570.
    Bus bus(0x3601);
    arvel3x_show_wfdma_ring_info_qz3601(bus.adapter, ARVEL3X_WFDMA_HOST);
    // Offset 0xC of the first 3601 receive row must be read, while the same offset of the last
    // 3602 row, 0x7C02457C, must not. Together they catch a 3601 dump that uses the other chip's
    // row addresses.
    EXPECT_EQ(Reads(bus, 0x7C02450C), 1u);
    EXPECT_EQ(Reads(bus, 0x7C02457C), 0u);
    EXPECT_TRUE(dumptest::HasLine("8 P0T14:MD CMD 0x7C0243E0 0x00000000 0 0 0 0"));
}

// ---- DMA scheduler ---------------------------------------------------------------------------------
TEST_F(ThirdGenerationDumps, SchedulerPageChecksWarnOnlyWhenTheCountsDisagree)
{
    // Groups 0-3 are enabled on both chips; each reports reserved pages in bits 16-27 and source pages
    // in bits 0-11 of 0x7C026140 + 4g.
    struct Row {
        const char* name;
        uint32_t reservedPerGroup, sourcePerGroup;  // groups 0-3
        uint32_t s1, s2;                            // 0x7C026100
        uint32_t p1, p2;                            // 0x820C03A8
        std::vector<std::string> warnings;
    };
    // In the first row the four groups reserve 4 * 10 = 40 pages and use 4 * 5 = 20. S1 60 + 40
    // equals S2 100, S2 equals P1, and 20 equals P2. Each later row changes one number and so
    // breaks exactly one of these equalities. A change to the group values means working out the
    // other columns again.
    const Row rows[] = {
        {"agree", 10, 5, 60, 100, 100, 20, {}},
        {"source differs", 10, 5, 60, 100, 100, 21, {"warning: source pages 20 differ from the PLE count 21"}},
        {"S1 plus reserved", 10, 5, 61, 100, 100, 20, {"warning: S1 61 plus reserved 40 differ from S2 100"}},
        {"S2 and P1", 10, 5, 60, 100, 99, 20, {"warning: S2 100 differs from the PLE count 99"}},
    };
    for (USHORT id : {0x3602, 0x3601}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(Hex(id) + " " + row.name);
            kshim::host::TraceClear();
            Bus bus(id);
            for (uint32_t g = 0; g < 4; ++g) {
                // With 10 reserved and 5 source pages the word is 0x000A0005.
                bus.chip.Poke(0x7C026140 + 4 * g, (row.reservedPerGroup << 16) | row.sourcePerGroup);
            }
            // If this group were summed, the totals would be 47 and 27 instead of 40 and 20, and
            // the "agree" row would produce warnings.
            bus.chip.Poke(0x7C026140 + 4 * 15, (7u << 16) | 7u);  // group 15: shown, never summed
            // The first value of each pair is in the low half and the second in the high half,
            // here and in the PLE word below.
            bus.chip.Poke(0x7C026100, (row.s2 << 16) | row.s1);
            bus.chip.Poke(0x820C03A8, (row.p2 << 16) | row.p1);
            arvel3x_show_dmashdl_info(bus.adapter);
            EXPECT_EQ(LinesStarting("warning: "), row.warnings);
            // The agreement line and the warnings exclude each other: it appears exactly when the
            // expected list is empty.
            EXPECT_EQ(dumptest::HasLine("page counts agree"), row.warnings.empty());
            EXPECT_EQ(LinesStarting("group ").size(), 2u * 5u) << "groups 0-3 and 15, two lines each";
            EXPECT_EQ(Reads(bus, 0x7C0260DC), 1u);
        }
    }
}

// ---- PLE and PSE -------------------------------------------------------------------------------
TEST_F(ThirdGenerationDumps, HalvesFollowTheChipsFieldWidth)
{
    struct Row {
        USHORT id;
        const char* halves;
        const char* config;
    };
    // The same register values go to both chips. Bit 12 is set in each half of 0x1FFF1FFF, so a
    // 13-bit field gives 0x1FFF and a 12-bit field gives 0x0FFF. The configuration line differs in
    // the same way: 1023 is ten bits of ones and 511 is nine, 8191 is thirteen and 4095 is twelve.
    for (const Row& row : {Row{0x3601, "0x820C03A0 = 0x1FFF1FFF: 0x1FFF 0x1FFF", "page size 1 (128 bytes), pages 1023, free 8191"},
                           Row{0x3602, "0x820C03A0 = 0x1FFF1FFF: 0x0FFF 0x0FFF", "page size 1 (128 bytes), pages 511, free 4095"}}) {
        SCOPED_TRACE(Hex(row.id));
        kshim::host::TraceClear();
        Bus bus(row.id);
        bus.chip.Poke(0x820C03A0, 0x1FFF1FFF);
        bus.chip.Poke(0x820C0004, 0xFFFFFFFF);
        // Called through the adapter's operation table, so the test also covers which dump was
        // installed for the chip id.
        bus.adapter->HalOps.ShowPleInfo(bus.adapter, 1);
        EXPECT_TRUE(dumptest::HasLine(row.halves));
        EXPECT_TRUE(dumptest::HasLine(row.config));
    }
}

TEST_F(ThirdGenerationDumps, PleNamesQueuesHoldingFramesAndThe3602ListsItsStations)
{
    struct Row {
        USHORT id;
        uint32_t empty;
        size_t stationLines;
        std::vector<std::string> names;
    };
    // A set bit means an empty queue, so each mask is written as the complement of the queues that
    // hold frames. Clearing bits 18 and 24 adds no name. The third row leaves both set, and no
    // station is listed even though the station words below still report two stations with frames.
    const Row rows[] = {
        {0x3602, 0xFFFFFFFF, 0, {}},
        {0x3602, ~((1u << 20) | (1u << 31) | (1u << 18) | (1u << 24)), 2, {"FIXFID Q", "RLS Q"}},
        {0x3602, ~((1u << 0) | (1u << 14)), 0, {"CPU Q0", "BCN Q2"}},
        {0x3601, ~((1u << 20) | (1u << 31)), 0, {"FIXFID Q", "RLS Q"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Hex(row.id) + " " + Hex(row.empty));
        kshim::host::TraceClear();
        Bus bus(row.id);
        for (uint32_t l = 0; l < 16; ++l) {
            // Marks every station queue empty first, four words for each of four access
            // categories. Word l = 5 lands at 0x820C0704, which is AC1, stations 32 to 63; l = 15
            // lands at 0x820C090C, AC3, stations 96 to 127.
            bus.chip.Poke(0x820C0600 + 0x100 * (l / 4) + 4 * (l % 4), 0xFFFFFFFF);
        }
        bus.chip.Poke(0x820C0360, row.empty);
        // Second word of AC1, bit 5: station 32 + 5 = 37. The next line clears bit 31 of AC3's
        // fourth word: 96 + 31 = 127.
        bus.chip.Poke(0x820C0704, ~(1u << 5));  // AC1, station 37
        bus.chip.Poke(0x820C090C, ~(1u << 31)); // AC3, station 127
        bus.chip.Poke(0x820C010C, 1u << 31);    // station 127 disabled
        bus.adapter->HalOps.ShowPleInfo(bus.adapter, 1);
        const std::vector<std::string> lines = Lines();
        const auto heading = std::find(lines.begin(), lines.end(), "---- PLE queues holding frames ----");
        // The iterator is advanced by one below, which is undefined at the end of the vector, so a
        // missing heading has to stop the test here.
        ASSERT_NE(heading, lines.end());
        // Everything after the heading must be the names alone, in this order. The station lines
        // therefore have to come before the heading, and nothing may be printed after the names.
        EXPECT_EQ(std::vector<std::string>(heading + 1, lines.end()), row.names);
        EXPECT_EQ(LinesStarting("AC").size(), row.stationLines);
        if (row.stationLines != 0) {
            EXPECT_TRUE(dumptest::HasLine("AC1 station 37 ENABLE"));
            EXPECT_TRUE(dumptest::HasLine("AC3 station 127 DISABLE"));
        }
        EXPECT_EQ(Reads(bus, 0x820C0390), row.id == 0x3602 ? 1u : 0u);
        EXPECT_EQ(Reads(bus, 0x820C0600), row.id == 0x3602 ? 1u : 0u);
    }
}

// A station's disable bit is in the word of its group of 32, whatever its access category: station
// 127 of AC0 reads the fourth word.
TEST_F(ThirdGenerationDumps, The3602ReadsAStationsDisableBitInTheWordOfItsGroup)
{
    Bus bus(0x3602);
    for (uint32_t l = 0; l < 16; ++l) {
        bus.chip.Poke(0x820C0600 + 0x100 * (l / 4) + 4 * (l % 4), 0xFFFFFFFF);
    }
    bus.chip.Poke(0x820C0360, ~(1u << 24));
    // The choice of category matters. With AC1 station 37 and AC3 station 127 the category number
    // equals the group number, so picking the disable word by category would give the same result.
    // AC0 with station 127 separates them: the group is 3 and the category 0.
    bus.chip.Poke(0x820C060C, ~(1u << 31));  // AC0, station 127
    bus.chip.Poke(0x820C010C, 1u << 31);     // station 127 disabled
    bus.adapter->HalOps.ShowPleInfo(bus.adapter, 1);
    EXPECT_EQ(LinesStarting("AC"), std::vector<std::string>{"AC0 station 127 DISABLE"});
}

// The PP dump reads the debug values of the host's and the firmware side's instance 0.
TEST_F(ThirdGenerationDumps, ThePpDumpReadsTheDebugValuesOfBothKinds)
{
    std::vector<uint32_t> selectors;
    for (uint32_t s = 0x100; s <= 0x112; ++s) {
        selectors.push_back(s);
    }
    for (USHORT id : {USHORT{0x3602}, USHORT{0x3601}}) {
        SCOPED_TRACE(Hex(id));
        Bus bus(id);
        bus.adapter->HalOps.DumpPPDebugCr(bus.adapter);
        EXPECT_EQ(WritesTo(bus, 0x54000124), selectors);
    }
}

// Clears five queue bits over two words and expects three names. Bit 31 of the first word appears
// as "RLS Q: 0" in the bitmap but is not named, and bit 30 of the other word yields no name
// either.
TEST_F(ThirdGenerationDumps, PseNamesBothTablesAndNeverRow31)
{
    struct Row {
        USHORT id;
        size_t words;      // from 0x820C83D0
        size_t hifLines;   // word 1 bits shown from 16
    };
    // The 3601 shows five HIF bits in its bitmap yet still has to name HIF Q13, which is bit 16 +
    // 13 = 29. The names are thus not limited to the queues that the bitmap lists.
    for (const Row& row : {Row{0x3602, 11, 14}, Row{0x3601, 13, 5}}) {
        SCOPED_TRACE(Hex(row.id));
        kshim::host::TraceClear();
        Bus bus(row.id);
        bus.chip.Poke(0x820C80B0, ~((1u << 31) | (1u << 16)));
        bus.chip.Poke(0x820C80BC, ~((1u << 7) | (1u << 29) | (1u << 30)));
        bus.adapter->HalOps.ShowPseInfo(bus.adapter);
        const std::vector<std::string> lines = Lines();
        const auto end = std::find(lines.begin(), lines.end(), "---- end of queue empty ----");
        ASSERT_NE(end, lines.end());
        EXPECT_EQ(std::vector<std::string>(end + 1, lines.end()),
                  (std::vector<std::string>{"LMAC Q", "MDP_RDPIOC Q3", "HIF Q13"}));
        EXPECT_TRUE(dumptest::HasLine("RLS Q: 0"));
        // Pins the end of the block: the last word is read once and the one after it not at all.
        // For 11 words the last is 0x820C83F8, for 13 it is 0x820C8400.
        EXPECT_EQ(Reads(bus, 0x820C83D0 + 4 * (row.words - 1)), 1u);
        EXPECT_EQ(Reads(bus, 0x820C83D0 + 4 * row.words), 0u);
        EXPECT_EQ(LinesStarting("HIF Q").size(), row.hifLines + 1) << "bitmap lines and the name";
    }
}

// ---- the 3602 debug procedure -------------------------------------------------------------------------
constexpr uint32_t kSubsysWake = 0x7C023000;

// Gives the wake, state and sleep-protection registers one failing value at a time and checks that
// the later register groups are left untouched unless all three pass.
TEST_F(ThirdGenerationDumps, The3602BusCheckGatesTheDeepSubsystemRegisters)
{
    struct Row {
        const char* name;
        uint32_t wake;   // what 0x7C023000 reads
        uint32_t infra;  // 0x7C011000
        uint32_t sleep;  // 0x7C023400
        bool deep;
        size_t wakeReads;
    };
    // Bit 2 of the wake value ends the polling: 0x7 and 0x6 have it and cost one poll, 0x3 lacks
    // it and uses all five. Adding the read made by the wake write gives 2 or 6 reads. The last
    // two rows wake at once and fail on the state word or the sleep bit instead.
    const Row rows[] = {
        {"awake", 0x7, 0x03010001, 0, true, 2},
        {"never wakes", 0x3, 0x03010001, 0, false, 6},
        {"wrong state", 0x6, 0x03030002, 0, false, 2},
        {"sleep protection", 0x6, 0x03010002, 1, false, 2},
    };
    // With a manual clock the elapsed time depends on the waits requested and not on the speed of
    // the machine, so it can be compared exactly below.
    kshim::host::ClockSetManual();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bus bus(0x3602);
        const uint32_t wake = row.wake;
        // The hook answers with a fixed value whatever the dump writes, so the wake request cannot
        // change the outcome of the polls.
        bus.chip.SetReadHook(kSubsysWake, [wake](sim::chip::RegisterFile&, uint32_t) { return wake; });
        bus.chip.Poke(0x7C011000, row.infra);
        bus.chip.Poke(0x7C023400, row.sleep);
        const int64_t start = kshim::host::ClockNow();
        pcie_qz3602_dump_subsys_debug_cr(bus.adapter);
        EXPECT_EQ(Reads(bus, kSubsysWake), row.wakeReads) << "the write's read and the polls";
        EXPECT_EQ(Reads(bus, 0x7C011030), row.deep ? 1u : 0u) << "T3";
        EXPECT_EQ(Reads(bus, 0x7C02341C), row.deep ? 1u : 0u) << "T5";
        EXPECT_EQ(Reads(bus, 0x7C048280), row.deep ? 1u : 0u) << "T6";
        EXPECT_EQ(WritesTo(bus, 0x7C01603C).size(), row.deep ? 3u : 0u) << "T2";
        // One write comes before the outcome of the check matters and is expected in every row;
        // the other 45 belong to the gated part.
        EXPECT_EQ(WritesTo(bus, 0x7C023408).size(), row.deep ? 1u + 45u : 1u) << "T4's write and the loops";
        EXPECT_EQ(WritesTo(bus, 0x7C06015C).size(), 8u) << "T1 runs before the check";
        if (row.wakeReads == 6) {
            // The clock counts in units of 100 ns, so 1 ms is 10000. No wait follows the fifth
            // poll, hence four waits and not five.
            EXPECT_EQ(kshim::host::ClockNow() - start, 4 * 10000) << "four 1 ms waits between five polls";
        }
    }
}

TEST_F(ThirdGenerationDumps, The3602FullDumpSkipsTheFirmwareSideRegistersWhileTheSubsystemSleeps)
{
    for (bool asleep : {false, true}) {
        SCOPED_TRACE(asleep);
        kshim::host::TraceClear();
        Bus bus(0x3602);
        bus.chip.Poke(0x7C048A14, asleep ? 1u << 26 : 0);
        bus.chip.Poke(0x7C4B0010, 0x03010002);  // bus address 0x184B0010
        // Starts with the low bits set; otherwise finding them clear afterwards would prove
        // nothing.
        bus.chip.Poke(0x7C023604, 0xFF);
        EXPECT_TRUE(qz3602_show_debug_sop_info(bus.adapter, 1));
        for (uint32_t reg : {0x81021B00u, 0x81021B90u, 0x810F0000u, 0x830C1000u, 0x830C1004u, 0x830C1008u, 0x830C100Cu,
                             0x830C1010u}) {
            EXPECT_EQ(Reads(bus, reg), asleep ? 0u : 1u) << Hex(reg);
        }
        EXPECT_EQ(Reads(bus, 0x7C4B0010), asleep ? 0u : 1u);
        EXPECT_EQ(bus.chip.Peek(0x7C023604) & 0x7, 0u) << "the program-counter log leaves bits 0-2 clear";
        EXPECT_EQ(LinesStarting("PC ").size(), 32u);
        EXPECT_EQ(LinesStarting("LR ").size(), 32u);
        // The program counters and the link registers are selected 0 to 31 in bits 0-5.
        const std::vector<uint32_t> pc = WritesTo(bus, 0x7C02360C);
        const std::vector<uint32_t> lr = WritesTo(bus, 0x7C023614);
        // A minimum for the program counters but an exact count for the link registers: 0x7C02360C
        // may receive further writes later in the dump. The loop looks at the first 32, so the
        // log's own selections have to come first.
        ASSERT_GE(pc.size(), 32u);
        ASSERT_EQ(lr.size(), 32u);
        for (uint32_t i = 0; i < 32; ++i) {
            EXPECT_EQ(pc[i] & 0x3F, i);
            EXPECT_EQ(lr[i] & 0x3F, i);
        }
        EXPECT_EQ(WritesTo(bus, 0x7C023628).size(), 14u) << "the Wi-Fi debug bus";
        EXPECT_EQ(WritesTo(bus, 0x7C060B04).size(), 13u) << "the power-state pairs";
        // The connection-infrastructure table's writes, whole registers.
        EXPECT_EQ(WritesTo(bus, 0x70003020), (std::vector<uint32_t>{0}));
        EXPECT_EQ(WritesTo(bus, 0x70007150), (std::vector<uint32_t>{2}));
        EXPECT_EQ(WritesTo(bus, 0x74030164), (std::vector<uint32_t>{0x81804845}));
    }
}

TEST_F(ThirdGenerationDumps, The3602ShortDumpRunsTheClockPairsAndTheClockTables)
{
    Bus bus(0x3602);
    EXPECT_TRUE(qz3602_show_debug_sop_info(bus.adapter, 0));
    EXPECT_EQ(WritesTo(bus, 0x7C060C04), (std::vector<uint32_t>{0x30000, 0x30010, 0x30020}));
    EXPECT_EQ(WritesTo(bus, 0x7C023A1C).size(), 41u);
    EXPECT_EQ(WritesTo(bus, 0x7C023A0C).size(), 11u);
    EXPECT_EQ(WritesTo(bus, 0x7C06015C), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(WritesTo(bus, 0x7C011100).size(), 4u);
    EXPECT_EQ(Reads(bus, 0x7C023000), 0u) << "no bus check";
}

// ---- the 3601 debug procedure -------------------------------------------------------------------------
TEST_F(ThirdGenerationDumps, The3601CountsEveryDumpAndLeavesTheInfrastructureBitsSet)
{
    Bus bus(0x3601);
    // Bits 0-11 and 15 start set so that their clearing can be seen in the final value 0x00007000.
    bus.chip.Poke(0x70026558, 0x0000FFFF);
    bus.chip.Poke(0x70026554, 0x12345678);
    for (UCHAR mode : {0, 1, 7}) {
        EXPECT_TRUE(qz3601_show_debug_sop_info(bus.adapter, mode));
        EXPECT_EQ(bus.chip.Peek(0x70026558) & 0xF000u, 0x7000u) << "mode " << static_cast<int>(mode);
    }
    EXPECT_EQ(bus.adapter->DebugSopDumpCount, 3u);
    EXPECT_TRUE(dumptest::HasLine("3601 debug SOP dump 3"));
    EXPECT_EQ(bus.chip.Peek(0x70026558), 0x00007000u) << "bits 12-14 set, 0-11 and 15 clear";
    // The upper half is replaced by 0x7403 while the lower half, 0x5678, keeps what was poked.
    EXPECT_EQ(bus.chip.Peek(0x70026554), 0x74035678u);
    // The single extra write over three calls means that the full part runs for just one of the
    // three modes.
    EXPECT_EQ(WritesTo(bus, 0x70025300).size(), 3u * 13u + 1u) << "13 selectors per head, the full part's setup";
    EXPECT_EQ(Reads(bus, 0x70025010), 3u) << "the infrastructure registers 0x70025000 to 0x70025084, every head";
    EXPECT_EQ(LinesStarting("0x7C05958C = ").size(), 3u) << "the 96 words close every mode";
    // The full part's Bluetooth log: ten program-counter samples, then the 1 + 32 + 1 + 32 + 9 registers.
    const std::vector<uint32_t> bt = WritesTo(bus, 0x7C023A0C);
    EXPECT_EQ(std::count(bt.begin(), bt.end(), 0xC0040D2Au), 10);
    // The range also contains 0xC0040D2A, so the ten samples are counted again here. The other
    // registers come to 1 + 32 + 1 + 32 + 9 = 75, giving 85.
    EXPECT_EQ(std::count_if(bt.begin(), bt.end(), [](uint32_t v) { return v >= 0xC0040D00u && v <= 0xC0040D4Cu; }),
              10 + 75);
}

TEST_F(ThirdGenerationDumps, The3601ShortPartFollowsTheSleepAndClockBits)
{
    struct Row {
        const char* name;
        uint32_t status;  // 0x7C060200
        uint32_t clock;   // 0x7C060230
        size_t powerPairs, resultReads, clockGroups;
    };
    // Bit 31 of the status is tested before the clock: the first row has the clock bit, bit 3, set
    // as well, yet neither clock branch runs. Each row takes exactly one of the three branches, so
    // the other two columns are 0.
    const Row rows[] = {
        {"asleep", 0x80000000, 0x8, 13, 0, 0},
        {"clock off", 0, 0, 0, 4, 0},
        {"clock on", 0, 0x8, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bus bus(0x3601);
        bus.chip.Poke(0x7C060200, row.status);
        bus.chip.Poke(0x7C060230, row.clock);
        pcie_qz3601_dump_sleep_dbg_cr(bus.adapter);
        EXPECT_EQ(WritesTo(bus, 0x7C060B04).size(), row.powerPairs);
        EXPECT_EQ(Reads(bus, 0x7C011134), row.resultReads) << "only U2's four 0x7C011100 rows read their result";
        EXPECT_EQ(WritesTo(bus, 0x7C01603C).size(), row.resultReads != 0 ? 3u : 0u);
        EXPECT_EQ(WritesTo(bus, 0x7C060C04).size(), row.clockGroups * 4u);
        EXPECT_EQ(WritesTo(bus, 0x7C023A1C).size(), row.clockGroups * 42u);
    }
}

TEST_F(ThirdGenerationDumps, The3601IndirectReadsWaitForTheInterfaceToBeFree)
{
    struct Row {
        const char* name;
        bool busyBefore;
        bool busyAfter;
        size_t requests;
        size_t lines;
    };
    // An interface that stays busy gets no request at all. When it is busy just after a request,
    // all 20 requests still go out but 8 lines are printed, so 12 results are dropped.
    const Row rows[] = {
        {"free", false, false, 20, 20},
        {"busy before", true, true, 0, 0},
        {"busy after the request", false, true, 20, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kshim::host::TraceClear();
        Bus bus(0x3601);
        // This wake value and the state word below are what let the dump get as far as the
        // indirect reads; with other values it stops earlier.
        bus.chip.SetReadHook(0x7C023000, [](sim::chip::RegisterFile&, uint32_t) { return 0xAu; });
        bus.chip.Poke(0x7C011000, 0x03030002);
        // The interface is busy (bit 5) before a request, or on the first status read after one.
        auto requested = std::make_shared<bool>(false);
        const bool before = row.busyBefore;
        const bool after = row.busyAfter;
        // Stores the value and notes that a request was made. The flag is shared between the two
        // hooks, which both own it, so it lives as long as either of them.
        bus.chip.SetWriteHook(0x7C098054, [requested](sim::chip::RegisterFile& r, uint32_t a, uint32_t v) {
            r.Set(a, v);
            *requested = true;
        });
        bus.chip.SetReadHook(0x7C098000, [requested, before, after](sim::chip::RegisterFile&, uint32_t) {
            // The flag has to be read before it is cleared. Clearing it limits the "after" answer
            // to one status read, so in the third row the first read after a request returns 0x20
            // and the next returns 0.
            const bool busy = *requested ? after : before;
            *requested = false;
            return busy ? 0x20u : 0u;
        });
        pcie_qz3601_dump_subsys_debug_cr(bus.adapter);
        const std::vector<uint32_t> requests = WritesTo(bus, 0x7C098050);
        EXPECT_EQ(requests.size(), row.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests.front(), 0xBA10u);
            EXPECT_EQ(requests.back(), 0xB30Cu);
        }
        EXPECT_EQ(LinesStarting("indirect ").size(), row.lines);
        // Expected in all three rows: a busy interface costs results but does not end the dump
        // early.
        EXPECT_TRUE(dumptest::HasLine("---- subsystem debug: done ----"));
    }
}

TEST_F(ThirdGenerationDumps, The3601SubsystemDumpStopsWhenNotAwakeOrNotReady)
{
    struct Row {
        uint32_t wake;
        uint32_t infra;
        const char* closing;
    };
    // The first row lacks bit 3, which the second has, and counts as not awake. The second is
    // awake but stops on its state word, and the closing line prints the value that failed.
    for (const Row& row : {Row{0x2, 0x03030002, "---- subsystem debug: not awake (0x7C023000 = 0x00000003) ----"},
                           Row{0xA, 0x03010001, "---- subsystem debug: 0x7C011000 = 0x03010001 ----"}}) {
        kshim::host::TraceClear();
        Bus bus(0x3601);
        const uint32_t wake = row.wake;
        // Bit 0 is passed through from the stored register, so the dump's own write shows up in
        // what it reads: 0x2 with bit 0 set gives the 0x00000003 in the closing line.
        bus.chip.SetReadHook(0x7C023000, [wake](sim::chip::RegisterFile& r, uint32_t) { return wake | (r.Get(0x7C023000) & 1); });
        bus.chip.Poke(0x7C011000, row.infra);
        pcie_qz3601_dump_subsys_debug_cr(bus.adapter);
        EXPECT_TRUE(dumptest::HasLine(row.closing));
        EXPECT_EQ(Reads(bus, 0x7C011030), 0u) << "no U4";
        EXPECT_EQ(WritesTo(bus, 0x7C023000).size(), 5u);
    }
}

TEST_F(ThirdGenerationDumps, The3601HealthVerdictsReadTheU8Values)
{
    Bus bus(0x3601);
    bus.chip.Poke(0x7C011000, 0x03030002);
    bus.chip.Poke(0x7C4B0010, 0x03030002);  // bus addresses 0x184B0010 and 0x18812000
    bus.chip.Poke(0x7C02362C, 1);
    // Sets one of the two gate bits. The ABP registers must still not be read, so bit 22 alone
    // does not open that part.
    bus.chip.Poke(0x7C011454, 1u << 22);
    bus.chip.Poke(0x7C812000, 0x03020000);
    bus.chip.SetReadHook(0x7C023000, [](sim::chip::RegisterFile&, uint32_t) { return 0xAu; });
    EXPECT_TRUE(qz3601_show_debug_sop_info(bus.adapter, 1));
    for (const char* line : {"connection subsystem awake", "connection infrastructure ready", "sleep protection clear",
                             "Wi-Fi subsystem not sleeping", "Wi-Fi subsystem version expected", "Wi-Fi subsystem on",
                             "BG subsystem not powered", "BG subsystem version expected"}) {
        EXPECT_TRUE(dumptest::HasLine(line)) << line;
    }
    // The Wi-Fi subsystem part reads through the window (bus 0x18400120); the BG ABP part is gated by
    // bits 22-23 of 0x7C011454.
    const std::vector<uint32_t> window = WritesTo(bus, 0x7C400120);
    // Counted by value, since the same window register may be pointed at other bases during the
    // dump.
    EXPECT_EQ(std::count(window.begin(), window.end(), 0x810F0000u), 14);
    EXPECT_EQ(std::count(window.begin(), window.end(), 0x830C0000u), 1);
    EXPECT_EQ(Reads(bus, 0x81021B90), 1u);
    EXPECT_EQ(Reads(bus, 0x7C860000), 0u) << "first ABP register (bus 0x18860000)";
    EXPECT_EQ(Reads(bus, 0x7C812400), 0u) << "last ABP register (bus 0x18812400)";
}

}  // namespace
