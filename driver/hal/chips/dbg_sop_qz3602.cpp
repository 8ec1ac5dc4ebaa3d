// Register dumps of chip 3602 (also 3603 and 0x0C04).
#include "platform/ndiscommon/trace.h"
#include "hal/chips/dbg_sop_qz3602.h"

#include "hal/chips/dbg_arvel3x.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"

namespace {

// Each row is a label and a register address, and ring n sits at 0x7C024300 + n * 0x10: ring 15
// gives 0x7C0243F0 and ring 16 gives 0x7C024400. The gaps in numbering are rings left out of the
// dump.
constexpr DUMP_RING_ROW kHostTx3602[] = {
    {"P0T0:AP DATA0", 0x7C024300}, {"P0T1:AP DATA1", 0x7C024310}, {"P0T2:AP DATA2", 0x7C024320},
    {"P0T3:AP DATA3", 0x7C024330}, {"P0T8:MD DATA0", 0x7C024380}, {"P0T9:MD DATA1", 0x7C024390},
    {"P0T10:MD DATA2", 0x7C0243A0}, {"P0T11:MD DATA3", 0x7C0243B0}, {"P0T15:AP CMD", 0x7C0243F0},
    {"P0T16:FWDL", 0x7C024400},
};
// Receive rings follow the same 0x10 spacing from 0x7C024500, so ring 6 is 0x7C024560. The rows
// are not in ring order: 6 comes before 5.
constexpr DUMP_RING_ROW kHostRx3602[] = {
    {"P0R4:AP DATA0", 0x7C024540}, {"P0R6:AP EVENT", 0x7C024560},
    {"P0R5:AP DATA1", 0x7C024550}, {"P0R7:AP TDONE0", 0x7C024570},
};
constexpr ULONG kHostTail3602[] = {0x7C027044, 0x7C027050, 0x7C027078, 0x7C02707C};

// Initialised by position, so the order must follow ARVEL3X_DUMP_CHIP. Each array is paired with
// its RTL_NUMBER_OF count, so rows can be added above without touching this table.
constexpr ARVEL3X_DUMP_CHIP kQz3602Dump = {
    kHostTx3602,
    RTL_NUMBER_OF(kHostTx3602),
    kHostRx3602,
    RTL_NUMBER_OF(kHostRx3602),
    kHostTail3602,
    RTL_NUMBER_OF(kHostTail3602),
    TAG_ZV88,
    "hal/chips/dbg_sop_qz3602",
    12,
    25,
    TRUE,
    11,
    29,
};

}  // namespace

// ---- DMA engine, packet processor, scheduler --------------------------------------------------------------
VOID arvel3x_dump_wfdma_dbg_value(PMP_ADAPTER adapter, ULONG kind, ULONG instance)
{
    Arvel3xDumpWfdmaDbgValue(adapter, &kQz3602Dump, kind, instance);
}

VOID arvel3x_show_wfdma_glo_info(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    Arvel3xShowWfdmaGloInfo(adapter, kind, count);
}

VOID arvel3x_show_wfdma_interrupt_info(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    Arvel3xShowWfdmaInterruptInfo(adapter, kind, count);
}

VOID arvel3x_show_wfdma_ring_info(PMP_ADAPTER adapter, ULONG kind)
{
    Arvel3xShowWfdmaRingInfo(adapter, &kQz3602Dump, kind);
}

VOID arvel3x_show_wfdma_axi_debug_log(PMP_ADAPTER adapter)
{
    // __func__ expands to the name of this wrapper, not of the shared routine that receives it.
    Arvel3xShowWfdmaAxiDebugLog(adapter, __func__);
}

VOID arvel3x_show_wfdma_info_by_type(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    // The shared routine gets this chip's own wrappers as its steps. The first two have the same
    // signature, so swapping them would still compile and call the wrong step.
    static const ARVEL3X_BY_TYPE_STEPS kSteps = {arvel3x_show_wfdma_interrupt_info, arvel3x_show_wfdma_glo_info,
                                                 arvel3x_show_wfdma_ring_info, arvel3x_show_wfdma_axi_debug_log};
    Arvel3xShowWfdmaInfoByType(adapter, &kQz3602Dump, kind, count, &kSteps);
}

VOID arvel3x_show_dmashdl_info(PMP_ADAPTER adapter)
{
    Arvel3xShowDmashdlInfo(adapter);
}

VOID arvel3xDumpPPDebugCr(PMP_ADAPTER adapter)
{
    // By position again: the first two entries both take an adapter and two ULONGs, so the
    // compiler would not catch a swap.
    static const ARVEL3X_PP_STEPS kSteps = {arvel3x_show_wfdma_info_by_type, arvel3x_dump_wfdma_dbg_value,
                                            arvel3x_show_dmashdl_info};
    Arvel3xDumpPPDebugCr(adapter, &kSteps);
}

VOID arvel3x_show_pcie_wfdma_info(PMP_ADAPTER adapter)
{
    static const ULONG kRegs[] = {
        0x7C024204, 0x7C024100, 0x7C024200, 0x7C024238, 0x7C02423C, 0x7C024284, 0x7C024288, 0x7C0242B0, 0x7C0242B4,
        0x7C0242B8, 0x7C0242E8, 0x7C0242F0, 0x7C0242F4, 0x7C0242F8, 0x7C0242FC, 0x7C024150, 0x7C024154, 0x7C024298,
        0x7C02429C, 0x7C02702C, 0x7C027030, 0x7C0270AC, 0x7C0270F0, 0x7C0270F4, 0x7C0270F8, 0x7C0270FC, 0x7C0270E8,
        0x7C0270EC, 0x74030188, 0x7403018C, 0x74031070, 0x740310D0, 0x740310F0, 0x740310F4, 0x74031148, 0x7403114C,
        0x74031154, 0x74031184, 0x740311A8, 0x740311AC, 0x74031348};
    static_assert(RTL_NUMBER_OF(kRegs) == 41, "the flat dump reads 41 registers");
    DUMP_LINE("==== PCIe and WFDMA ====");
    DumpReadList(adapter, kRegs, RTL_NUMBER_OF(kRegs));
    DUMP_LINE("==== end of PCIe and WFDMA ====");
}

// ---- packet buffers ----------------------------------------------------------------------------------
VOID arvel3x_show_ple_info(PMP_ADAPTER adapter, UCHAR dumpHeadDescriptors)
{
    // The flag changes nothing: zero and nonzero give the same dump.
    UNREFERENCED_PARAMETER(dumpHeadDescriptors);
    Arvel3xShowPleInfo(adapter, &kQz3602Dump);
}

VOID arvel3x_show_pse_info(PMP_ADAPTER adapter)
{
    Arvel3xShowPseInfo(adapter, &kQz3602Dump);
}

// ---- debug procedure ----------------------------------------------------------------------------------
namespace {

// Expands to eight rows that fill eight consecutive words with the byte values 0x00 to 0x1F,
// lowest value in the lowest byte. With 0x7C01601C the last word lands on 0x7C016038, just below
// the select register 0x7C01603C. It counts as eight in the row asserts.
#define W_LIST8(reg0)                                                                                \
    DUMP_WALL((reg0), 0x03020100), DUMP_WALL((reg0) + 4, 0x07060504), DUMP_WALL((reg0) + 8, 0x0B0A0908), \
        DUMP_WALL((reg0) + 12, 0x0F0E0D0C), DUMP_WALL((reg0) + 16, 0x13121110),                        \
        DUMP_WALL((reg0) + 20, 0x17161514), DUMP_WALL((reg0) + 24, 0x1B1A1918), DUMP_WALL((reg0) + 28, 0x1F1E1D1C)

// Select-then-read table: a row of DUMP_W gives address, mask, shift and value. 0x7C060A04 is read
// once for each selection 0 to 7, and 0x7C060A08 for 0 to 5, so each read must stay directly
// behind its write or its value belongs to another selection. Rows: 2 + 16 + 12 = 30.
constexpr DUMP_STEP_ROW kT1[] = {
    DUMP_R(0x7C060A00), DUMP_R(0x7C060A0C),
    DUMP_W(0x7C06015C, 0x7, 0, 0), DUMP_R(0x7C060A04), DUMP_W(0x7C06015C, 0x7, 0, 1), DUMP_R(0x7C060A04),
    DUMP_W(0x7C06015C, 0x7, 0, 2), DUMP_R(0x7C060A04), DUMP_W(0x7C06015C, 0x7, 0, 3), DUMP_R(0x7C060A04),
    DUMP_W(0x7C06015C, 0x7, 0, 4), DUMP_R(0x7C060A04), DUMP_W(0x7C06015C, 0x7, 0, 5), DUMP_R(0x7C060A04),
    DUMP_W(0x7C06015C, 0x7, 0, 6), DUMP_R(0x7C060A04), DUMP_W(0x7C06015C, 0x7, 0, 7), DUMP_R(0x7C060A04),
    DUMP_W(0x7C060160, 0xF, 0, 0), DUMP_R(0x7C060A08), DUMP_W(0x7C060160, 0xF, 0, 1), DUMP_R(0x7C060A08),
    DUMP_W(0x7C060160, 0xF, 0, 2), DUMP_R(0x7C060A08), DUMP_W(0x7C060160, 0xF, 0, 3), DUMP_R(0x7C060A08),
    DUMP_W(0x7C060160, 0xF, 0, 4), DUMP_R(0x7C060A08), DUMP_W(0x7C060160, 0xF, 0, 5), DUMP_R(0x7C060A08),
};
static_assert(RTL_NUMBER_OF(kT1) == 30, "T1 holds 30 rows");

// The mask 0x00600000 covers bits 21-22, so selection 3 puts 0x600000 in the register. In
// 0x7C01603C, 0x14 goes to bits 0-5 and 0x17 to bits 6-11, together 0x5D4. The second pass
// rewrites only the low field with 0x24 and relies on the 0x17 left by the first, so the two
// passes cannot be reordered.
constexpr DUMP_STEP_ROW kT2[] = {
    DUMP_R(0x7C023200), DUMP_R(0x7C011130),
    DUMP_W(0x7C011100, 0x00600000, 21, 0), DUMP_R(0x7C011134), DUMP_W(0x7C011100, 0x00600000, 21, 1), DUMP_R(0x7C011134),
    DUMP_W(0x7C011100, 0x00600000, 21, 2), DUMP_R(0x7C011134), DUMP_W(0x7C011100, 0x00600000, 21, 3), DUMP_R(0x7C011134),
    DUMP_W(0x7C01603C, 0x3F, 0, 0x14), DUMP_W(0x7C01603C, 0xFC0, 6, 0x17), W_LIST8(0x7C01601C),
    DUMP_W(0x7C016058, 0x2, 1, 1), DUMP_R(0x7C023200),
    DUMP_W(0x7C01603C, 0x3F, 0, 0x24), W_LIST8(0x7C01601C),
    DUMP_W(0x7C016058, 0x2, 1, 1), DUMP_R(0x7C023200),
};
static_assert(RTL_NUMBER_OF(kT2) == 33, "T2 holds 33 rows");

// Used only after BusCheck has succeeded. It walks the same bits 21-22 of 0x7C011100 as kT2 and
// leaves them at 3.
constexpr DUMP_STEP_ROW kT3[] = {
    DUMP_R(0x7C011030), DUMP_R(0x7C012050), DUMP_R(0x7C001344), DUMP_R(0x7C000400), DUMP_R(0x7C000404),
    DUMP_R(0x7C0910A8), DUMP_R(0x7C091120), DUMP_R(0x7C091124), DUMP_R(0x7C091128), DUMP_R(0x7C09112C),
    DUMP_R(0x7C091130), DUMP_R(0x7C091134),
    DUMP_W(0x7C011100, 0x00600000, 21, 0), DUMP_R(0x7C011134), DUMP_W(0x7C011100, 0x00600000, 21, 1), DUMP_R(0x7C011134),
    DUMP_W(0x7C011100, 0x00600000, 21, 2), DUMP_R(0x7C011134), DUMP_W(0x7C011100, 0x00600000, 21, 3), DUMP_R(0x7C011134),
    DUMP_R(0x18050C50), DUMP_R(0x18050C54), DUMP_R(0x18050C58), DUMP_R(0x18050C5C), DUMP_R(0x18050C60),
    DUMP_R(0x18050C64),
    DUMP_R(0x7C098000), DUMP_R(0x7C098050), DUMP_R(0x7C098054), DUMP_R(0x7C098058), DUMP_R(0x7C098108),
    DUMP_R(0x7C098004),
};
static_assert(RTL_NUMBER_OF(kT3) == 32, "T3 holds 32 rows");

// Writes the whole select word, then reads the data register, so one pair adds two rows. Eleven
// pairs, the leading clear of 0x7C023408 and six plain reads make the 29 rows asserted below.
#define T4_PAIR(sel) DUMP_WALL(0x7C02340C, (sel)), DUMP_R(0x7C023404)
constexpr DUMP_STEP_ROW kT4[] = {
    DUMP_WALL(0x7C023408, 0),
    T4_PAIR(0x10001), T4_PAIR(0x20001), T4_PAIR(0x30001), T4_PAIR(0x10002), T4_PAIR(0x00003), T4_PAIR(0x10003),
    T4_PAIR(0x20003), T4_PAIR(0x30003), T4_PAIR(0x10004), T4_PAIR(0x20004), T4_PAIR(0x30004),
    DUMP_R(0x7C023400), DUMP_R(0x7C023410), DUMP_R(0x7C023414), DUMP_R(0x7C023418), DUMP_R(0x7C023434),
    DUMP_R(0x7C00EA04),
};
#undef T4_PAIR
static_assert(RTL_NUMBER_OF(kT4) == 29, "T4 holds 29 rows");

constexpr DUMP_STEP_ROW kT6[] = {
    DUMP_R(0x7C048280), DUMP_R(0x7C048284), DUMP_R(0x7C048288), DUMP_R(0x7C04828C), DUMP_R(0x7C048290),
    DUMP_R(0x7C049408), DUMP_R(0x7C04940C), DUMP_R(0x7C049410), DUMP_R(0x7C049414), DUMP_R(0x7C049418),
    DUMP_R(0x7C04941C), DUMP_R(0x7C049420), DUMP_R(0x7C049424), DUMP_R(0x7C049428), DUMP_R(0x7C04942C),
    DUMP_R(0x7C049430), DUMP_R(0x7C048320), DUMP_R(0x7C048400), DUMP_R(0x7C060D04), DUMP_R(0x7C060D08),
    DUMP_R(0x7C060D0C), DUMP_R(0x7C048310), DUMP_R(0x7C048314), DUMP_R(0x7C048318), DUMP_R(0x7C04831C),
    DUMP_R(0x7C011404), DUMP_R(0x7C011408), DUMP_R(0x7C011434), DUMP_R(0x7C011444), DUMP_R(0x7C011454),
    DUMP_R(0x7C011464), DUMP_R(0x7C011474), DUMP_R(0x7C011484),
};
static_assert(RTL_NUMBER_OF(kT6) == 33, "T6 holds 33 rows");

// Not a passive list: four rows overwrite whole registers, and no later row puts the old values
// back. Those writes come before the reads of 0x70007154 and 0x7403002C, and 0x7002500C is
// deliberately listed twice, around 0x70025004.
constexpr DUMP_STEP_ROW kT7[] = {
    DUMP_R(0x7C023C00), DUMP_R(0x70007204), DUMP_R(0x7002500C), DUMP_R(0x70025004), DUMP_R(0x7002500C),
    DUMP_R(0x70025014), DUMP_R(0x70025400), DUMP_R(0x70025404), DUMP_R(0x70026008), DUMP_R(0x70026000),
    DUMP_R(0x70026100), DUMP_R(0x70025300), DUMP_R(0x70026550), DUMP_R(0x7002801C),
    DUMP_WALL(0x70003020, 0), DUMP_WALL(0x70007150, 2),
    DUMP_R(0x70007154), DUMP_R(0x74030150), DUMP_R(0x74030154), DUMP_R(0x74030184), DUMP_R(0x74031010),
    DUMP_WALL(0x74030168, 0x22CC0100), DUMP_WALL(0x74030164, 0x81804845), DUMP_R(0x7403002C),
};
static_assert(RTL_NUMBER_OF(kT7) == 24, "T7 holds 24 rows");
#undef W_LIST8

// T5 is read-only: 0x7C02341C to 0x7C023430 and 0x7C00E128 to 0x7C00E140.
constexpr DUMP_RUN kT5[] = {{0x7C02341C, 0x7C023430, 4}, {0x7C00E128, 0x7C00E140, 4}};

// The stall falls between polls only, so five polls busy-wait for at most 4 * 1000 us = 4 ms.
constexpr ULONG kBusCheckPolls = 5;
constexpr ULONG kBusCheckPollUs = 1000;

VOID ClockPairs(PMP_ADAPTER adapter)
{
    // These are selector values, not addresses, given as first, last and step. The last value is
    // included, as the one-value run 0x300100 shows: 11 + 25 + 4 + 1 = 41 selections here and 4 +
    // 7 = 11 in kA0C.
    static const DUMP_RUN kA1C[] = {{0x300000, 0x30000A, 1}, {0x300040, 0x300058, 1}, {0x300080, 0x300083, 1},
                                    {0x300100, 0x300100, 1}};
    static const DUMP_RUN kA0C[] = {{0xC0000000, 0xC0000003, 1}, {0xC0000100, 0xC0000106, 1}};
    DumpSelectRange(adapter, 0x7C060C04, 0x7C060C00, 0x30000, 0x30020, 0x10);
    DumpSelectRuns(adapter, 0x7C023A1C, 0x7C023A20, kA1C, RTL_NUMBER_OF(kA1C));
    DumpSelectRuns(adapter, 0x7C023A0C, 0x7C023A10, kA0C, RTL_NUMBER_OF(kA0C));
}

// Gate for the deeper subsystem reads: sets bit 0 of 0x7C023000, waits for the answer, then checks
// two more registers. Any failure logs its own error and returns FALSE. No path here clears bit 0
// again.
BOOLEAN BusCheck(PMP_ADAPTER adapter)
{
    const ULONG written = DumpUpdate(adapter, 0x7C023000, 0, 1);
    DUMP_LINE("0x7C023000 := 0x%08X", DumpU(written));
    ULONG value = 0;
    ULONG poll = 0;
    for (; poll < kBusCheckPolls; ++poll) {
        value = DumpPeek(adapter, 0x7C023000);
        // Bits 1 and 2 must both be set: 0x7 passes, while 0x3 keeps polling.
        if ((value & 0x6) == 0x6) {
            break;
        }
        if (poll + 1 < kBusCheckPolls) {
            KeStallExecutionProcessor(kBusCheckPollUs);
        }
    }
    // A break leaves poll at 4 or less, so success on the fifth poll is not mistaken for a
    // time-out.
    if (poll == kBusCheckPolls) {
        DUMP_ERROR("bus check: 0x7C023000 = 0x%08X, the subsystem does not wake", DumpU(value));
        return FALSE;
    }
    const ULONG state = DumpRead(adapter, 0x7C011000);
    // Just these two values pass, so 0xFFFFFFFF, the usual result of a failed PCI read, is
    // rejected as well.
    if (state != 0x03010001 && state != 0x03010002) {
        DUMP_ERROR("bus check: 0x7C011000 = 0x%08X", DumpU(state));
        return FALSE;
    }
    if (DumpRead(adapter, 0x7C023400) != 0) {
        DUMP_ERROR("bus check: 0x7C023400 is not 0");
        return FALSE;
    }
    return TRUE;
}

// Logs program counter and link register values through select and data register pairs. The four
// setup writes come before the first selection, and the select registers keep their last values
// afterwards.
VOID McuPcLog(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, 0x7C400120, 0x89050000);
    (void)DumpUpdate(adapter, 0x7C500100, 0x1, 0);
    (void)DumpUpdate(adapter, 0x7C500200, 0x1, 0);
    (void)DumpUpdate(adapter, 0x7C023604, 0x7, 0);
    for (ULONG i = 0; i < 32; ++i) {
        (void)DumpSetField(adapter, 0x7C02360C, 0x3F, 0, i);
        DUMP_LINE("PC %u: 0x%08X", DumpU(i), DumpU(DumpPeek(adapter, 0x7C023610)));
    }
    (void)DumpUpdate(adapter, 0x7C02360C, 0x1F, 0x20);
    (void)DumpRead(adapter, 0x7C023610);
    // Clearing 0x1D and setting 0x22 covers all six select bits, so the field becomes 34, just as
    // 0x1F with 0x20 gave 32 above. The ten reads are spaced 100 us apart, which shows whether the
    // value moves.
    for (ULONG i = 0; i < 10; ++i) {
        (void)DumpUpdate(adapter, 0x7C02360C, 0x1D, 0x22);
        (void)DumpRead(adapter, 0x7C023610);
        KeStallExecutionProcessor(100);
    }
    // The link register values use a separate pair: select at 0x7C023614, data at 0x7C023608.
    for (ULONG i = 0; i < 32; ++i) {
        (void)DumpSetField(adapter, 0x7C023614, 0x3F, 0, i);
        DUMP_LINE("LR %u: 0x%08X", DumpU(i), DumpU(DumpPeek(adapter, 0x7C023608)));
    }
}

}  // namespace

// Runs kT4 and kT1 ahead of the bus check, so their output is in the log even when the subsystem
// does not answer. The remaining tables follow only if it does.
VOID pcie_qz3602_dump_subsys_debug_cr(PMP_ADAPTER adapter)
{
    const ULONG infra = DumpPeek(adapter, 0x70028730);
    const ULONG bits = (DumpPeek(adapter, 0x70028730) >> 6) & 0x3;
    DUMP_LINE("0x70028730 = 0x%08X, bits 6-7 %u", DumpU(infra), DumpU(bits));
    // A nonzero field is only reported, and the dump carries on. For example, 0x000000C0 gives 3.
    if (bits != 0) {
        DUMP_ERROR("%s: bus time-out bits 6-7 are %u", __func__, DumpU(bits));
        DUMP_ERROR("%s: the subsystem bus reported a time-out", __func__);
    }
    (void)DumpRead(adapter, 0x7C060A10);
    DumpRunSteps(adapter, kT4, RTL_NUMBER_OF(kT4));
    DumpRunSteps(adapter, kT1, RTL_NUMBER_OF(kT1));
    // The caller is not told of this early return. In the log it shows as a BusCheck error with no
    // "end of subsystem debug" line.
    if (!BusCheck(adapter)) {
        return;
    }
    DumpRunSteps(adapter, kT3, RTL_NUMBER_OF(kT3));
    DumpReadRuns(adapter, kT5, RTL_NUMBER_OF(kT5));
    Arvel3xDumpSubsysSelectors(adapter, ARVEL3X_LINES_PAIRS);
    DumpRunSteps(adapter, kT6, RTL_NUMBER_OF(kT6));
    (void)DumpRead(adapter, 0x70028730);
    DumpRunSteps(adapter, kT2, RTL_NUMBER_OF(kT2));
    DUMP_LINE("---- end of subsystem debug ----");
}

// Mode 0 is the short dump and mode 1 the full one. Higher modes return before any register
// access, and the result is TRUE even when the bus check fails.
BOOLEAN qz3602_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode)
{
    if (mode > 1) {
        return TRUE;
    }
    if (mode == 0) {
        DUMP_LINE("==== 3602 debug SOP (short) ====");
        (void)DumpRead(adapter, 0x7C060A00);
        (void)DumpRead(adapter, 0x7C060230);
        (void)DumpRead(adapter, 0x7C060200);
        // Only the short dump logs the clock pairs. It never calls BusCheck, so it makes no wake
        // request.
        ClockPairs(adapter);
        Arvel3xDumpPowerStatePairs(adapter, ARVEL3X_LINES_PAIRS);
        DumpRunSteps(adapter, kT1, RTL_NUMBER_OF(kT1));
        DumpRunSteps(adapter, kT2, RTL_NUMBER_OF(kT2));
        return TRUE;
    }
    DUMP_LINE("==== 3602 debug SOP (full) ====");
    DumpRunSteps(adapter, kT7, RTL_NUMBER_OF(kT7));
    DUMP_LINE("==== end of connection infrastructure ====");
    // May stop early on a failed bus check, yet the steps below still run.
    pcie_qz3602_dump_subsys_debug_cr(adapter);

    Arvel3xDumpPowerStatePairs(adapter, ARVEL3X_LINES_PAIRS);
    Arvel3xDumpWifiDebugBus(adapter, ARVEL3X_LINES_PAIRS);
    (void)DumpRead(adapter, 0x7C02362C);
    // With bit 26 (0x04000000) set, the 0x184B0010 read and the 0x81 and 0x83 address blocks are
    // skipped.
    if ((DumpPeek(adapter, 0x7C048A14) & (1u << 26)) != 0) {
        DUMP_LINE("Wi-Fi subsystem asleep (0x7C048A14 bit 26): no subsystem registers");
    } else {
        const ULONG version = DumpRead(adapter, 0x184B0010);
        // The same two values BusCheck accepts from 0x7C011000. The subsystem registers are read
        // only once this one has answered with either.
        if (version == 0x03010001 || version == 0x03010002) {
            // Both ends are included: 17 + 17 + 12 + 1 = 47 words, each step being 4 bytes.
            static const DUMP_RUN kWfsys[] = {{0x81021B00, 0x81021B40, 4}, {0x81021B50, 0x81021B90, 4},
                                              {0x810F0408, 0x810F0434, 4}, {0x810F0000, 0x810F0000, 4}};
            static const ULONG kMcu[] = {0x830C1004, 0x830C1010, 0x830C1008, 0x830C100C, 0x830C1000};
            DumpReadRuns(adapter, kWfsys, RTL_NUMBER_OF(kWfsys));
            DumpReadList(adapter, kMcu, RTL_NUMBER_OF(kMcu));
        } else {
            DUMP_LINE("Wi-Fi subsystem 0x184B0010 = 0x%08X: no subsystem registers", DumpU(version));
        }
    }
    // Outside the branches above, so the program counter log is taken even when the subsystem is
    // asleep or unrecognised.
    McuPcLog(adapter);
    return TRUE;
}
