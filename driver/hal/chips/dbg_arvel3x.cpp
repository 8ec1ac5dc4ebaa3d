// The third generation's DMA-engine, packet-processor, DMA-scheduler and packet-buffer dumps, and the
// selector steps the two debug procedures share.
#include "hal/chips/dbg_arvel3x.h"

#include <cstdio>

#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_dmashdl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "hal/chips/qzarvel2x.h"

namespace {

// Traces the state of the DMA engine, its scheduler and the packet buffers, and walks selectors
// for the debug procedures. What differs between chips arrives in a chip record with ring tables,
// field widths and optional blocks, or in step records whose functions the combined dumps call.
// Arvel3xDumpPPDebugCr ties most of it together: host side, WM side, packet-processor words, then
// the scheduler. Masks built from a bit width cut the packed page counts apart. Many steps write
// selectors that share one result register, so two dumps using the same registers must not
// interleave.
ULONG Mask(ULONG width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

constexpr ULONG kWfdmaInterrupt = 0x200;
constexpr ULONG kWfdmaInterrupt2 = 0x204;

constexpr DUMP_RING_ROW kWmTx[] = {{"P0T6:LMAC TXD", 0x54000360}};
constexpr DUMP_RING_ROW kWmRx[] = {{"P0R0:FWDL", 0x54000500}, {"P0R2:TXD0", 0x54000520}, {"P0R3:TXD1", 0x54000530}};

// Any kind other than the host value is named WM, the same split that Arvel3xWfdmaBase makes.
const char* KindName(ULONG kind) { return kind == ARVEL3X_WFDMA_HOST ? "HOST" : "WM"; }

// The debug-flag line: its work buffer, the part that is zeroed and filled, and the pieces' bounds.
constexpr ULONG kDbgBufferSize = 2048;
// The bounds leave room for the whole line: a head of at most 50 characters and 19 selectors of at
// most 40 each make 810, below 1024.
constexpr ULONG kDbgTextRoom = 1024;
constexpr ULONG kDbgHeadRoom = 50;
constexpr ULONG kDbgPieceRoom = 40;
constexpr ULONG kDbgFirst = 0x100;
constexpr ULONG kDbgLast = 0x112;

}  // namespace

ULONG Arvel3xWfdmaBase(ULONG kind, ULONG instance)
{
    // Host instances lie 0x1000 apart, so instance 1 is at 0x7C025000. The others lie 0x01000000
    // apart, so instance 1 is at 0x55000000.
    return kind == ARVEL3X_WFDMA_HOST ? 0x7C024000u + instance * 0x1000u : 0x54000000u + instance * 0x01000000u;
}

// Many page registers pack two counts, one per 16-bit half, and the chip's width says how many
// bits of each half are valid. With width 12, 0x0FFF0123 gives 0x123 here and 0xFFF from
// Arvel3xHighHalf. A width above 16 would let the upper half leak into the low result.
ULONG Arvel3xLowHalf(ULONG value, ULONG width) { return value & Mask(width); }
ULONG Arvel3xHighHalf(ULONG value, ULONG width) { return (value >> 16) & Mask(width); }

// ================================================================================================
// WFDMA
// ================================================================================================
VOID Arvel3xDumpWfdmaDbgValue(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip, ULONG kind, ULONG instance)
{
    const ULONG base = Arvel3xWfdmaBase(kind, instance);
    PVOID block = nullptr;
    // Without the buffer the function leaves before touching the chip, so no selector is written
    // in that case.
    if (!NT_SUCCESS(AllocationMemoryWithMetaData(adapter, &block, kDbgBufferSize, chip->WorkBufferTag,
                                                 chip->WorkBufferFile, __LINE__))) {
        DUMP_ERROR("%s %u: no memory for the debug-flag line", KindName(kind), DumpU(instance));
        return;
    }
    char* text = static_cast<char*>(block);
    PlatformZeroMemory(text, kDbgTextRoom);
    ULONG used = 0;
    // The size passed is one more than the room because snprintf counts the terminating zero.
    const int head = std::snprintf(text, kDbgHeadRoom + 1, "set_debug_cr:0x%08x get_debug_cr:0x%08x; ",
                                   DumpU(base + ARVEL_WFDMA_OFS_DEBUG_SELECT), DumpU(base + ARVEL_WFDMA_OFS_DEBUG_RESULT));
    // snprintf returns the length it wanted, not the length it stored, so the value is limited to
    // the room. A negative return counts as nothing written, and the pieces then start at the
    // beginning.
    used = head < 0 ? 0 : (static_cast<ULONG>(head) > kDbgHeadRoom ? kDbgHeadRoom : static_cast<ULONG>(head));
    for (ULONG selector = kDbgFirst; selector <= kDbgLast; ++selector) {
        (void)HifIoWrite32(adapter, base + ARVEL_WFDMA_OFS_DEBUG_SELECT, selector);
        const ULONG value = DumpPeek(adapter, base + ARVEL_WFDMA_OFS_DEBUG_RESULT);
        // Uses continue and not break: the remaining selectors are still written and read when the
        // text is full, so the chip sees the same accesses however long the line gets.
        if (used + kDbgPieceRoom + 1 > kDbgTextRoom) {
            continue;
        }
        // Each piece overwrites the terminating zero of the one before. The last selector ends the
        // line with a newline instead of a separator.
        const int n = std::snprintf(text + used, kDbgPieceRoom + 1, "Set:0x%03x, result=0x%08x%s", DumpU(selector),
                                    DumpU(value), selector == kDbgLast ? "\n" : "; ");
        used += n < 0 ? 0 : (static_cast<ULONG>(n) > kDbgPieceRoom ? kDbgPieceRoom : static_cast<ULONG>(n));
    }
    DUMP_LINE("%s", text);
    // The size must match the one given at allocation, not the smaller part used for text.
    PlatformFreeMemory(block, kDbgBufferSize);
}

VOID Arvel3xShowWfdmaGloInfo(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        const ULONG reg = Arvel3xWfdmaBase(kind, i) + ARVEL_WFDMA_OFS_GLO_CFG;
        // One read feeds both lines, so the raw word and the decoded bits agree. A value of 0x5
        // reads as both directions enabled and neither busy.
        const ULONG value = DumpPeek(adapter, reg);
        DUMP_LINE("%s%u global config 0x%08X = 0x%08X", KindName(kind), DumpU(i), DumpU(reg), DumpU(value));
        DUMP_LINE("tx enable %u, rx enable %u, tx busy %u, rx busy %u", DumpU(DumpBit(value, 0)), DumpU(DumpBit(value, 2)),
                  DumpU(DumpBit(value, 1)), DumpU(DumpBit(value, 3)));
    }
}

VOID Arvel3xShowWfdmaInterruptInfo(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    (void)DumpRead(adapter, 0x7C027010);
    for (ULONG i = 0; i < count; ++i) {
        (void)DumpReadIndexed(adapter, i, Arvel3xWfdmaBase(kind, i) + kWfdmaInterrupt);
    }
    // 0x7403002C is read twice below, each time after a different value has gone to 0x74030164.
    // The two lines with the same address are therefore separate samples, and the writes must stay
    // in front of their reads. The selectors are left as last written.
    DUMP_LINE("---- PCIe MAC interrupt ----");
    (void)HifIoWrite32(adapter, 0x74030168, 0xCCCC0100);
    (void)HifIoWrite32(adapter, 0x74030164, 0x03020100);
    (void)DumpRead(adapter, 0x7403002C);
    (void)HifIoWrite32(adapter, 0x74030164, 0x23222120);
    (void)DumpRead(adapter, 0x7403002C);
    (void)DumpRead(adapter, 0x74030188);
    (void)DumpRead(adapter, 0x7403018C);
    // Covers six registers, both ends included.
    DumpReadRange(adapter, 0x740310E0, 0x740310F4);
    (void)DumpRead(adapter, 0x7C027030);
    (void)DumpRead(adapter, 0x7C02702C);
    DUMP_LINE("---- WFDMA interrupt 2 ----");
    DUMP_LINE("----");
    (void)DumpRead(adapter, 0x7C027014);
    // The same instances as the first loop, now at offset 0x204 instead of 0x200.
    for (ULONG i = 0; i < count; ++i) {
        (void)DumpReadIndexed(adapter, i, Arvel3xWfdmaBase(kind, i) + kWfdmaInterrupt2);
    }
}

VOID Arvel3xShowWfdmaRingInfo(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip, ULONG kind)
{
    // Transmit and receive go out in two calls, so each gets its own column header. The null table
    // in each call has count 0 and is never read. The host rings come from the chip record, while
    // the WM rings are the fixed tables above.
    if (kind == ARVEL3X_WFDMA_HOST) {
        DumpRingTable(adapter, chip->HostTx, chip->HostTxCount, nullptr, 0);
        DumpRingTable(adapter, nullptr, 0, chip->HostRx, chip->HostRxCount);
    } else {
        DumpRingTable(adapter, kWmTx, RTL_NUMBER_OF(kWmTx), nullptr, 0);
        DumpRingTable(adapter, nullptr, 0, kWmRx, RTL_NUMBER_OF(kWmRx));
    }
}

VOID Arvel3xShowWfdmaAxiDebugLog(PMP_ADAPTER adapter, PCSTR name)
{
    // Thirteen registers, each line led by the caller's name.
    for (ULONG reg = 0x7C027500; reg <= 0x7C027530; reg += 4) {
        DUMP_LINE("%s: 0x%08X = 0x%08X", name, DumpU(reg), DumpU(DumpPeek(adapter, reg)));
    }
}

VOID Arvel3xShowWfdmaInfoByType(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip, ULONG kind, ULONG count,
                                const ARVEL3X_BY_TYPE_STEPS* steps)
{
    static const ULONG kHostSelectors[] = {0x100, 0x101, 0x102, 0x103, 0x130, 0x105, 0x107, 0x10A, 0x10B, 0x10C};
    DUMP_LINE("==================== %s ====================", KindName(kind));
    // The steps are called through the record so that a chip can supply its own version. Ring and
    // AxiLog receive no count, so the instances they cover are up to the supplied function.
    steps->Interrupt(adapter, kind, count);
    steps->Glo(adapter, kind, count);
    steps->Ring(adapter, kind);
    if (kind == ARVEL3X_WFDMA_HOST) {
        // The select and result addresses are fixed in the range of host instance 0, so a count
        // above 1 adds no further instances here.
        DumpSelectList(adapter, 0x7C024124, 0x7C024128, kHostSelectors, RTL_NUMBER_OF(kHostSelectors));
    }
    steps->AxiLog(adapter);
    if (kind == ARVEL3X_WFDMA_HOST) {
        DumpReadList(adapter, chip->HostTail, chip->HostTailCount);
    }
}

// ================================================================================================
// DMA scheduler and packet processor
// ================================================================================================
namespace {

constexpr ULONG kDmashdlStatus = 0x7C0260DC;
constexpr ULONG kDmashdlPageStatus = 0x7C026100;
constexpr ULONG kPlePageRegister = 0x820C03A8;
constexpr ULONG kDmashdlReportedGroups = 15;  // groups 0 to 14 count into the sums; group 15 is shown alone

ULONG RowField(const DMASHDL_REG_TABLE* table, ULONG row, ULONG value)
{
    // The mask applies to the field in its register position, so masking comes before shifting.
    // With mask 0x0FFF0000 and shift 16, 0x00200005 gives 0x20.
    const DMASHDL_REG_ROW& r = table->Rows[row];
    return (value & r.Mask) >> r.Shift;
}

}  // namespace

VOID Arvel3xShowDmashdlInfo(PMP_ADAPTER adapter)
{
    const DMASHDL_REG_TABLE* table = adapter->HalInfo.DmaSchedulerTable;
    // The table supplies the field positions and the refill settings used below, so without it no
    // register is read.
    if (table == nullptr) {
        DUMP_ERROR("DMA scheduler: the chip has no scheduler table");
        return;
    }
    DUMP_LINE("==== DMA scheduler ====");
    DUMP_LINE("refill 0x%08X, packet max page 0x%08X", DumpU(AsicArvel3xDmashdlGetRefill(adapter)),
              DumpU(AsicArvel3xDmashdlGetPktMaxPage(adapter)));
    (void)DumpRead(adapter, kDmashdlStatus);
    ULONG reserved = 0;
    ULONG source = 0;
    for (ULONG g = 0; g < DMASHDL_GROUPS; ++g) {
        // The test uses the refill setting in the chip's table, not a register. A skipped group
        // adds nothing to the sums, so any pages it did hold would surface as a mismatch below.
        // Group 15 passes the test whatever its refill.
        if (g < kDmashdlReportedGroups && table->Refill[g] == 0) {
            continue;
        }
        DUMP_LINE("group %u", DumpU(g));
        DUMP_LINE("group control 0x%08X", DumpU(AsicArvel3xDmashdlGetGroupControl(adapter, g)));
        // The getters return register words that may hold more than one field, so the count is cut
        // out with the table's row before it is summed.
        const ULONG rsv = RowField(table, DMASHDL_ROW_RSV_COUNT, AsicArvel3xDmashdlGetRsvCount(adapter, g));
        const ULONG src = RowField(table, DMASHDL_ROW_SRC_COUNT, AsicArvel3xDmashdlGetSrcCount(adapter, g));
        if (g < kDmashdlReportedGroups) {
            reserved += rsv;
            source += src;
        }
        DUMP_LINE("reserved %u, source %u, packets 0x%08X", DumpU(rsv), DumpU(src), DumpU(AsicArvel3xDmashdlGetPKTCount(adapter, g)));
    }
    const ULONG pageStatus = DumpRead(adapter, kDmashdlPageStatus);
    // Two 12-bit counts share the word: 0x00800020 gives S1 32 and S2 128.
    const ULONG s1 = pageStatus & 0xFFF;
    const ULONG s2 = (pageStatus >> 16) & 0xFFF;
    DUMP_LINE("page status S2 %u, S1 %u", DumpU(s2), DumpU(s1));
    const ULONG plePages = DumpPeek(adapter, kPlePageRegister);
    const ULONG p1 = plePages & 0xFFF;
    const ULONG p2 = (plePages >> 16) & 0xFFF;
    DUMP_LINE("PLE pages P2 %u, P1 %u; source pages %u", DumpU(p2), DumpU(p1), DumpU(source));
    // Starts as true and is cleared by any failed comparison. All three comparisons run, so one
    // mismatch does not hide another.
    BOOLEAN agree = TRUE;
    // The sums and the page registers come from separate reads, so pages moving on a running chip
    // can make them differ for a moment.
    if (source != p2) {
        DUMP_LINE("warning: source pages %u differ from the PLE count %u", DumpU(source), DumpU(p2));
        agree = FALSE;
    }
    DUMP_LINE("reserved pages %u, S1 %u, S2 %u", DumpU(reserved), DumpU(s1), DumpU(s2));
    // S2 should be what is left in S1 plus what the groups have reserved: S1 32 and reserved 96
    // match S2 128.
    if (s1 + reserved != s2) {
        DUMP_LINE("warning: S1 %u plus reserved %u differ from S2 %u", DumpU(s1), DumpU(reserved), DumpU(s2));
        agree = FALSE;
    }
    if (s2 != p1) {
        DUMP_LINE("warning: S2 %u differs from the PLE count %u", DumpU(s2), DumpU(p1));
        agree = FALSE;
    }
    if (agree) {
        DUMP_LINE("page counts agree");
    }
}

VOID Arvel3xDumpPPDebugCr(PMP_ADAPTER adapter, const ARVEL3X_PP_STEPS* steps)
{
    static const ULONG kPp[4] = {0x820CC0FC, 0x820CC104, 0x820CC108, 0x820CC10C};
    // The host side is dumped completely before the WM side, one instance each, and the debug-flag
    // line follows the dump of its own side. The order of the trace is how a reader tells the two
    // apart.
    steps->ByType(adapter, ARVEL3X_WFDMA_HOST, 1);
    steps->DbgValue(adapter, ARVEL3X_WFDMA_HOST, 0);
    steps->ByType(adapter, ARVEL3X_WFDMA_WM, 1);
    steps->DbgValue(adapter, ARVEL3X_WFDMA_WM, 0);
    ULONG v[4];
    // All four words are collected before the line is written, so they sit close together in time.
    for (ULONG i = 0; i < 4; ++i) {
        v[i] = DumpPeek(adapter, kPp[i]);
    }
    DUMP_LINE("PP 0x%08X = 0x%08X, 0x%08X = 0x%08X, 0x%08X = 0x%08X, 0x%08X = 0x%08X", DumpU(kPp[0]), DumpU(v[0]), DumpU(kPp[1]),
              DumpU(v[1]), DumpU(kPp[2]), DumpU(v[2]), DumpU(kPp[3]), DumpU(v[3]));
    steps->Dmashdl(adapter);
}

// ================================================================================================
// PLE and PSE
// ================================================================================================
namespace {

// The index is the bit number in the PLE empty word, so entries must not be moved or closed up. A
// null entry marks a bit that gets no name line.
constexpr const char* kPleNames[32] = {
    "CPU Q0",  "CPU Q1", "CPU Q2",  "CPU Q3",  "ALTX Q0", "BMC Q0", "BCN Q0", "PSMP Q0", "ALTX Q1", "BMC Q1",   "BCN Q1",
    "PSMP Q1", "ALTX Q2", "BMC Q2", "BCN Q2",  "PSMP Q2", "NAF Q",  "NBCN Q", nullptr,   nullptr,   "FIXFID Q", nullptr,
    nullptr,   nullptr,   nullptr,  nullptr,   nullptr,   nullptr,  "RLS4 Q", "RLS3 Q",  "RLS2 Q",  "RLS Q",
};
// Indexed by bit number of the word at 0x820C80B0.
constexpr const char* kPseNamesA[32] = {
    "CPU Q0",      "CPU Q1",       "CPU Q2",        "CPU Q3",        "HIF Q8",      "HIF Q9",     "HIF Q10",
    "HIF Q11",     "HIF Q0",       "HIF Q1",        "HIF Q2",        "HIF Q3",      "HIF Q4",     "HIF Q5",
    "HIF Q6",      "HIF Q7",       "LMAC Q",        "MDP TX Q",      "MDP RX Q",    "SEC TX Q",   "SEC RX Q",
    "SFD_PARK Q",  "MDP_TXIOC Q",  "MDP_RXIOC Q",   "MDP_TX1 Q",     "SEC_TX1 Q",   "MDP_TXIOC1 Q", "MDP_RXIOC1 Q",
    nullptr,       nullptr,        nullptr,         "RLS Q",
};
// Indexed by bit number of the word at 0x820C80BC, where the HIF queues start at bit 16.
constexpr const char* kPseNamesB[32] = {
    "MDP_TDPIOC Q0", "MDP_RDPIOC Q0", "MDP_TDPIOC Q1", "MDP_RDPIOC Q1", "MDP_TDPIOC Q2", "MDP_RDPIOC Q2", nullptr,
    "MDP_RDPIOC Q3", "MDP TX Q2",     "SEC TX Q2",     "MDP_TXIOC Q2",  "MDP_RXIOC Q2",  nullptr,         nullptr,
    nullptr,         "MDP_RXIOC Q3",  "HIF Q0",        "HIF Q1",        "HIF Q2",        "HIF Q3",        "HIF Q4",
    "HIF Q5",        "HIF Q6",        "HIF Q7",        "HIF Q8",        "HIF Q9",        "HIF Q10",       "HIF Q11",
    "HIF Q12",       "HIF Q13",       nullptr,         nullptr,
};

VOID Arvel3xPrintConfig(const ARVEL3X_DUMP_CHIP* chip, ULONG reg, ULONG value, ULONG smallPage, ULONG largePage)
{
    // The page count starts at bit 17 and ends at a bit that depends on the chip. If the last bit
    // is 28 the mask is 12 bits wide: 0x80200000 shifted by 17 is 0x4010, and the mask removes the
    // page-size flag from bit 31, leaving 16 pages.
    const ULONG pages = (value >> 17) & Mask(chip->PageCountLastBit - 17 + 1);
    DUMP_LINE("0x%08X = 0x%08X", DumpU(reg), DumpU(value));
    DUMP_LINE("page size %u (%u bytes), pages %u, free %u", DumpU(DumpBit(value, 31)),
              DumpU(DumpBit(value, 31) != 0 ? largePage : smallPage), DumpU(pages), DumpU(Arvel3xLowHalf(value, chip->FieldWidth)));
}

VOID Arvel3xPrintHalves(const ARVEL3X_DUMP_CHIP* chip, ULONG reg, ULONG value)
{
    DUMP_LINE("0x%08X = 0x%08X: 0x%04X 0x%04X", DumpU(reg), DumpU(value), DumpU(Arvel3xHighHalf(value, chip->FieldWidth)),
              DumpU(Arvel3xLowHalf(value, chip->FieldWidth)));
}

VOID PrintPair(const ARVEL3X_DUMP_CHIP* chip, ULONG first, ULONG second, ULONG a, ULONG b)
{
    // Prints the two raw words first and then their four halves, upper half before lower, in the
    // same register order.
    const ULONG w = chip->FieldWidth;
    DUMP_LINE("0x%08X = 0x%08X, 0x%08X = 0x%08X", DumpU(first), DumpU(a), DumpU(second), DumpU(b));
    DUMP_LINE("0x%04X 0x%04X, 0x%04X 0x%04X", DumpU(Arvel3xHighHalf(a, w)), DumpU(Arvel3xLowHalf(a, w)),
              DumpU(Arvel3xHighHalf(b, w)), DumpU(Arvel3xLowHalf(b, w)));
}

VOID PrintNames(const char* const* names, ULONG rows, ULONG empty)
{
    for (ULONG i = 0; i < rows; ++i) {
        // A set bit means the queue is empty, so names appear for clear bits. An empty word of
        // 0xFFFFFFFE prints just the name at index 0. DumpBit shifts by i, so rows must not exceed
        // 32.
        if (DumpBit(empty, i) == 0 && names[i] != nullptr) {
            DUMP_LINE("%s", names[i]);
        }
    }
}

constexpr ULONG kPlePairs[4][2] = {
    {0x820C000C, 0x820C03A8}, {0x820C0010, 0x820C03AC}, {0x820C0014, 0x820C03B0}, {0x820C0018, 0x820C03B4}};
// One base per access category, each followed by four consecutive words of 32 stations, 128
// stations in all.
constexpr ULONG kPleStationWords[4] = {0x820C0600, 0x820C0700, 0x820C0800, 0x820C0900};
constexpr ULONG kPleDisableWords = 0x820C0100;

}  // namespace

VOID Arvel3xShowPleInfo(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip)
{
    // The registers collected from here to the first trace line are read ahead of any output, so
    // writing the trace does not spread them further apart in time.
    const ULONG r300 = DumpPeek(adapter, 0x820C0300);
    const ULONG r304 = DumpPeek(adapter, 0x820C0304);
    const ULONG r308 = DumpPeek(adapter, 0x820C0308);
    const ULONG config = DumpPeek(adapter, 0x820C0004);
    const ULONG empty = DumpPeek(adapter, 0x820C0360);
    ULONG station[16] = {};
    ULONG disabled[4] = {};
    // Chips without the station words skip these reads. The arrays stay zero, and the printing
    // below is skipped by the same flag, so the zeros never pass for stations holding frames.
    if (chip->PleStations) {
        for (ULONG l = 0; l < 16; ++l) {
            // The quotient picks the category and the remainder the word: l = 6 reads 0x820C0708,
            // category 1, word 2.
            station[l] = DumpPeek(adapter, kPleStationWords[l / 4] + (l % 4) * 4);
        }
        for (ULONG i = 0; i < 4; ++i) {
            disabled[i] = DumpPeek(adapter, kPleDisableWords + i * 4);
        }
    }
    ULONG pairs[4][2];
    for (ULONG i = 0; i < 4; ++i) {
        pairs[i][0] = DumpPeek(adapter, kPlePairs[i][0]);
        pairs[i][1] = DumpPeek(adapter, kPlePairs[i][1]);
    }
    const ULONG r3a0 = DumpPeek(adapter, 0x820C03A0);
    const ULONG r3a4 = DumpPeek(adapter, 0x820C03A4);
    const ULONG r370 = DumpPeek(adapter, 0x820C0370);
    const ULONG r380 = DumpPeek(adapter, 0x820C0380);
    // The 0 used on other chips is a filler and is not printed, since their line leaves this
    // register out.
    const ULONG r390 = chip->PleStations ? DumpPeek(adapter, 0x820C0390) : 0;

    DUMP_LINE("==== PLE ====");
    Arvel3xPrintConfig(chip, 0x820C0004, config, 64, 128);
    for (ULONG i = 0; i <= 8; ++i) {
        (void)DumpReadIndexed(adapter, i, 0x820C0A00 + i * 4);
    }
    (void)DumpReadIndexed(adapter, 0, 0x820C0A60);
    (void)DumpReadIndexed(adapter, 1, 0x820C0A64);
    (void)DumpReadIndexed(adapter, 0, 0x820C0A68);
    (void)DumpReadIndexed(adapter, 1, 0x820C0A6C);
    DUMP_LINE("0x820C0300 = 0x%08X, 0x820C0304 = 0x%08X, 0x820C0308 = 0x%08X", DumpU(r300), DumpU(r304), DumpU(r308));
    DUMP_LINE("---- PLE pages ----");
    Arvel3xPrintHalves(chip, 0x820C03A0, r3a0);
    Arvel3xPrintHalves(chip, 0x820C03A4, r3a4);
    for (ULONG i = 0; i < 4; ++i) {
        PrintPair(chip, kPlePairs[i][0], kPlePairs[i][1], pairs[i][0], pairs[i][1]);
    }
    if (chip->PleStations) {
        DUMP_LINE("0x820C0370 = 0x%08X, 0x820C0380 = 0x%08X, 0x820C0390 = 0x%08X", DumpU(r370), DumpU(r380), DumpU(r390));
        // Bit 24 set means no station queue holds frames, which saves the scan of 512 bits.
        if (DumpBit(empty, 24) == 0) {
            for (ULONG l = 0; l < 16; ++l) {
                for (ULONG m = 0; m < 32; ++m) {
                    // A clear bit means the station's queue holds frames. With l = 6 and m = 5 the
                    // line names AC1 and station 2 x 32 + 5 = 69.
                    if (DumpBit(station[l], m) == 0) {
                        // The disable words are per station and shared by the four categories,
                        // hence the index l % 4 rather than l.
                        DUMP_LINE("AC%u station %u %s", DumpU(l / 4), DumpU((l % 4) * 32 + m),
                                  DumpBit(disabled[l % 4], m) != 0 ? "DISABLE" : "ENABLE");
                    }
                }
            }
        }
    } else {
        DUMP_LINE("0x820C0370 = 0x%08X, 0x820C0380 = 0x%08X", DumpU(r370), DumpU(r380));
    }
    DUMP_LINE("---- PLE queues holding frames ----");
    PrintNames(kPleNames, 32, empty);
}

VOID Arvel3xShowPseInfo(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip)
{
    // In each pair the second register lies 0x40 above the first. The rows are not in address
    // order, and their order sets the order of the trace lines.
    static const ULONG kGroups[13][2] = {
        {0x820C8110, 0x820C8150}, {0x820C8114, 0x820C8154}, {0x820C8140, 0x820C8180}, {0x820C8118, 0x820C8158},
        {0x820C8124, 0x820C8164}, {0x820C8128, 0x820C8168}, {0x820C812C, 0x820C816C}, {0x820C8130, 0x820C8170},
        {0x820C811C, 0x820C815C}, {0x820C8120, 0x820C8160}, {0x820C8134, 0x820C8174}, {0x820C8138, 0x820C8178},
        {0x820C813C, 0x820C817C}};
    const ULONG r030 = DumpPeek(adapter, 0x820C8030);
    const ULONG r034 = DumpPeek(adapter, 0x820C8034);
    const ULONG r038 = DumpPeek(adapter, 0x820C8038);
    const ULONG config = DumpPeek(adapter, 0x820C8004);
    // Both words are read once and used for the flag lines and for the name lists, so the two
    // views cannot contradict each other.
    const ULONG w0 = DumpPeek(adapter, 0x820C80B0);
    const ULONG w1 = DumpPeek(adapter, 0x820C80BC);
    const ULONG r0b4 = DumpPeek(adapter, 0x820C80B4);

    DUMP_LINE("==== PSE ====");
    Arvel3xPrintConfig(chip, 0x820C8004, config, 128, 256);
    for (ULONG i = 0; i < chip->PseWords; ++i) {
        (void)DumpReadIndexed(adapter, i, 0x820C83D0 + i * 4);
    }
    DUMP_LINE("0x820C8030 = 0x%08X, 0x820C8034 = 0x%08X, 0x820C8038 = 0x%08X", DumpU(r030), DumpU(r034), DumpU(r038));
    DUMP_LINE("---- PSE pages ----");
    Arvel3xPrintHalves(chip, 0x820C83A0, DumpPeek(adapter, 0x820C83A0));
    Arvel3xPrintHalves(chip, 0x820C83A4, DumpPeek(adapter, 0x820C83A4));
    // Unlike the words above, each pair is read just before its line, so different pairs are
    // sampled at slightly different times.
    for (const auto& g : kGroups) {
        const ULONG quota = DumpPeek(adapter, g[0]);
        const ULONG info = DumpPeek(adapter, g[1]);
        PrintPair(chip, g[0], g[1], quota, info);
    }
    DUMP_LINE("---- PSE queue empty ----");
    DUMP_LINE("0x%08X 0x%08X 0x%08X", DumpU(w0), DumpU(w1), DumpU(r0b4));
    // These lines show the raw bits, where 1 means empty. The name lists further down work the
    // other way round and list the queues whose bit is 0.
    DUMP_LINE("CPU Q0/1/2/3: %u %u %u %u, 28: %u", DumpU(DumpBit(w0, 0)), DumpU(DumpBit(w0, 1)), DumpU(DumpBit(w0, 2)), DumpU(DumpBit(w0, 3)),
              DumpU(DumpBit(w0, 28)));
    // The last bit depends on the chip: 29 gives HIF Q0 to Q13. It must not exceed 31, because
    // DumpBit shifts a 32-bit value by it.
    for (ULONG b = 16; b <= chip->PseWord1LastBit; ++b) {
        DUMP_LINE("HIF Q%u: %u", DumpU(b - 16), DumpU(DumpBit(w1, b)));
    }
    DUMP_LINE("LMAC TX Q: %u", DumpU(DumpBit(w0, 16)));
    DUMP_LINE("MDP TX Q0/Q1/Q2, MDP RX Q: %u %u %u %u", DumpU(DumpBit(w0, 17)), DumpU(DumpBit(w0, 24)), DumpU(DumpBit(w1, 8)), DumpU(DumpBit(w0, 18)));
    DUMP_LINE("SEC TX Q0/Q1/Q2, SEC RX Q: %u %u %u %u", DumpU(DumpBit(w0, 19)), DumpU(DumpBit(w0, 25)), DumpU(DumpBit(w1, 9)), DumpU(DumpBit(w0, 20)));
    DUMP_LINE("SFD PARK Q: %u", DumpU(DumpBit(w0, 21)));
    DUMP_LINE("MDP TXIOC Q0/Q1/Q2: %u %u %u", DumpU(DumpBit(w0, 22)), DumpU(DumpBit(w0, 26)), DumpU(DumpBit(w1, 10)));
    DUMP_LINE("MDP RXIOC Q0/Q1/Q2/Q3: %u %u %u %u", DumpU(DumpBit(w0, 23)), DumpU(DumpBit(w0, 27)), DumpU(DumpBit(w1, 11)), DumpU(DumpBit(w1, 15)));
    DUMP_LINE("RLS Q: %u", DumpU(DumpBit(w0, 31)));
    DUMP_LINE("---- end of queue empty ----");
    // With 31 rows bit 31 is left out of the name list. Its state already stands in the RLS Q
    // line.
    PrintNames(kPseNamesA, 31, w0);
    PrintNames(kPseNamesB, 31, w1);
}

// ================================================================================================
// selector steps of the debug procedures
// ================================================================================================
ULONG Arvel3xSelectStep(PMP_ADAPTER adapter, ULONG select, ULONG selector, ULONG result, ULONG lines, ULONG* index)
{
    // The two styles differ in the trace, not on the chip: both write the selector and then read
    // the result. The pair style prints the selector itself and leaves the running index alone.
    if (lines == ARVEL3X_LINES_PAIRS) {
        return DumpSelect(adapter, select, selector, result);
    }
    (void)HifIoWrite32(adapter, select, selector);
    const ULONG value = DumpPeek(adapter, result);
    DUMP_LINE("[%u] 0x%08X (0x%08X)", DumpU(*index), DumpU(value), DumpU(result));
    // The indexed line does not show the selector, so the position in the caller's sequence is
    // what identifies it.
    ++*index;
    return value;
}

VOID Arvel3xDumpPowerStatePairs(PMP_ADAPTER adapter, ULONG lines)
{
    static const ULONG kBank0[] = {0, 1, 2, 3, 4, 16, 18, 23, 24, 25, 26, 27, 29};
    static const ULONG kBank1[] = {0, 1, 2, 3, 4, 8};
    // One index runs through both banks: the 13 selectors of the first take 0 to 12 and the 6 of
    // the second take 13 to 18. Adding a selector to the first bank would shift the numbers of the
    // second. Each bank has a register set to 1 ahead of its loop, and those writes are not
    // undone.
    ULONG index = 0;
    (void)HifIoWrite32(adapter, 0x7C060B00, 1);
    for (ULONG s : kBank0) {
        (void)Arvel3xSelectStep(adapter, 0x7C060B04, s, 0x7C060B10, lines, &index);
    }
    (void)HifIoWrite32(adapter, 0x7C060B18, 1);
    for (ULONG s : kBank1) {
        (void)Arvel3xSelectStep(adapter, 0x7C060B1C, s, 0x7C023638, lines, &index);
    }
}

VOID Arvel3xDumpWifiDebugBus(PMP_ADAPTER adapter, ULONG lines)
{
    // Read before 4 is written to 0x7C023604, so the line shows the status as it was before this
    // dump changed anything.
    const ULONG status = DumpPeek(adapter, 0x7C02362C);
    (void)HifIoWrite32(adapter, 0x7C023604, 4);
    DUMP_LINE("0x7C02362C = 0x%08X, 0x7C023604 := 0x%08X", DumpU(status), 4u);
    ULONG index = 0;
    // The upper half counts from 1 to 9 while the lower half stays 1, giving indexes 0 to 8.
    for (ULONG s = 0x10001; s <= 0x90001; s += 0x10000) {
        (void)Arvel3xSelectStep(adapter, 0x7C023628, s, 0x7C023608, lines, &index);
    }
    // Five more selectors with a lower half of 2 carry on at indexes 9 to 13.
    for (ULONG s = 0x10002; s <= 0x50002; s += 0x10000) {
        (void)Arvel3xSelectStep(adapter, 0x7C023628, s, 0x7C023608, lines, &index);
    }
}

VOID Arvel3xDumpSubsysSelectors(PMP_ADAPTER adapter, ULONG lines)
{
    ULONG index = 0;
    // The upper selectors go first, so the index is not the selector: 19 to 45 take indexes 0 to
    // 26, and selector 1 in the second loop appears as index 27. Swapping the loops would change
    // what each index means to a reader of the trace.
    for (ULONG j = 19; j <= 45; ++j) {
        (void)Arvel3xSelectStep(adapter, 0x7C023408, j, 0x7C023404, lines, &index);
    }
    for (ULONG j = 1; j <= 18; ++j) {
        (void)Arvel3xSelectStep(adapter, 0x7C023408, j, 0x7C023404, lines, &index);
    }
}
