// Register dumps of chip 3601.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/dbg_sop_qz3601.h"

#include "hal/chips/dbg_arvel3x.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"

namespace {

constexpr DUMP_RING_ROW kHostTx3601[] = {
    {"P0T0:AP DATA0", 0x7C024300}, {"P0T1:AP DATA1", 0x7C024310}, {"P0T2:AP DATA2", 0x7C024320},
    {"P0T3:AP DATA3", 0x7C024330}, {"P0T8:MD DATA0", 0x7C024380}, {"P0T9:MD DATA1", 0x7C024390},
    {"P0T10:MD DATA2", 0x7C0243A0}, {"P0T11:MD DATA3", 0x7C0243B0}, {"P0T14:MD CMD", 0x7C0243E0},
    {"P0T15:AP CMD", 0x7C0243F0}, {"P0T16:FWDL", 0x7C024400},
};
constexpr DUMP_RING_ROW kHostRx3601[] = {
    {"P0R2:AP DATA0", 0x7C024520}, {"P0R0:AP EVENT", 0x7C024500},
    {"P0R3:AP DATA1", 0x7C024530}, {"P0R1:AP TDONE0", 0x7C024510},
};
constexpr ULONG kHostTail3601[] = {0x7C027044, 0x7C027050};

constexpr ARVEL3X_DUMP_CHIP kQz3601Dump = {
    kHostTx3601,
    RTL_NUMBER_OF(kHostTx3601),
    kHostRx3601,
    RTL_NUMBER_OF(kHostRx3601),
    kHostTail3601,
    RTL_NUMBER_OF(kHostTail3601),
    TAG_ZV89,
    "hal/chips/dbg_sop_qz3601",
    13,
    26,
    FALSE,
    13,
    20,
};

}  // namespace

// ---- DMA engine, packet processor, scheduler --------------------------------------------------------------
VOID arvel3x_dump_wfdma_dbg_value_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG instance)
{
    Arvel3xDumpWfdmaDbgValue(adapter, &kQz3601Dump, kind, instance);
}

VOID arvel3x_show_wfdma_glo_info_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    Arvel3xShowWfdmaGloInfo(adapter, kind, count);
}

VOID arvel3x_show_wfdma_interrupt_info_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    Arvel3xShowWfdmaInterruptInfo(adapter, kind, count);
}

VOID arvel3x_show_wfdma_ring_info_qz3601(PMP_ADAPTER adapter, ULONG kind)
{
    Arvel3xShowWfdmaRingInfo(adapter, &kQz3601Dump, kind);
}

VOID arvel3x_show_wfdma_axi_debug_log_qz3601(PMP_ADAPTER adapter)
{
    Arvel3xShowWfdmaAxiDebugLog(adapter, __func__);
}

VOID arvel3x_show_wfdma_info_by_type_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG count)
{
    static const ARVEL3X_BY_TYPE_STEPS kSteps = {arvel3x_show_wfdma_interrupt_info_qz3601, arvel3x_show_wfdma_glo_info_qz3601,
                                                 arvel3x_show_wfdma_ring_info_qz3601, arvel3x_show_wfdma_axi_debug_log_qz3601};
    Arvel3xShowWfdmaInfoByType(adapter, &kQz3601Dump, kind, count, &kSteps);
}

VOID arvel3x_show_dmashdl_info_qz3601(PMP_ADAPTER adapter)
{
    Arvel3xShowDmashdlInfo(adapter);
}

VOID arvel3xDumpPPDebugCr_qz3601(PMP_ADAPTER adapter)
{
    static const ARVEL3X_PP_STEPS kSteps = {arvel3x_show_wfdma_info_by_type_qz3601,
                                            arvel3x_dump_wfdma_dbg_value_qz3601, arvel3x_show_dmashdl_info_qz3601};
    Arvel3xDumpPPDebugCr(adapter, &kSteps);
}

// ---- packet buffers ----------------------------------------------------------------------------------
VOID arvel3x_show_ple_info_qz3601(PMP_ADAPTER adapter, UCHAR dumpHeadDescriptors)
{
    UNREFERENCED_PARAMETER(dumpHeadDescriptors);
    Arvel3xShowPleInfo(adapter, &kQz3601Dump);
}

VOID arvel3x_show_pse_info_qz3601(PMP_ADAPTER adapter)
{
    Arvel3xShowPseInfo(adapter, &kQz3601Dump);
}

// ---- debug procedure ----------------------------------------------------------------------------------
namespace {

#define RX DUMP_RX
#define WX DUMP_WX
#define WP(reg, value, result) WX((reg), 0xFFFFFFFFu, 0, (value), (result))
#define W21(n) WX(0x7C011100, 0x00600000, 21, (n), 0x7C011134)
#define WM(reg, mask, shift, value) WX((reg), (mask), (shift), (value), 0)
#define W_LIST8(reg0)                                                                                      \
    WM((reg0), ~0u, 0, 0x03020100), WM((reg0) + 4, ~0u, 0, 0x07060504), WM((reg0) + 8, ~0u, 0, 0x0B0A0908),     \
        WM((reg0) + 12, ~0u, 0, 0x0F0E0D0C), WM((reg0) + 16, ~0u, 0, 0x13121110),                            \
        WM((reg0) + 20, ~0u, 0, 0x17161514), WM((reg0) + 24, ~0u, 0, 0x1B1A1918), WM((reg0) + 28, ~0u, 0, 0x1F1E1D1C)

constexpr DUMP_STEP_ROW_EX kU1[] = {
    RX(0x7C060A00), RX(0x7C060A0C),
    WP(0x7C06015C, 0, 0x7C060A04), WP(0x7C06015C, 1, 0x7C060A04), WP(0x7C06015C, 2, 0x7C060A04),
    WP(0x7C06015C, 3, 0x7C060A04), WP(0x7C06015C, 4, 0x7C060A04), WP(0x7C06015C, 5, 0x7C060A04),
    WP(0x7C06015C, 6, 0x7C060A04), WP(0x7C06015C, 7, 0x7C060A04),
    WP(0x7C06015C, 0, 0x7C060A08),
    WP(0x7C060160, 1, 0x7C060A08), WP(0x7C060160, 2, 0x7C060A08), WP(0x7C060160, 3, 0x7C060A08),
    WP(0x7C060160, 4, 0x7C060A08), WP(0x7C060160, 5, 0x7C060A08), WP(0x7C060160, 7, 0x7C060A08),
    WP(0x7C060160, 8, 0x7C060A08),
};
static_assert(RTL_NUMBER_OF(kU1) == 18, "U1 holds 18 rows");

// The result register is read only for the rows before index 7 (the four 0x7C011100 rows).
constexpr ULONG kU2ResultBelow = 7;
constexpr DUMP_STEP_ROW_EX kU2[] = {
    RX(0x7C023200), RX(0x7C011130), W21(0), W21(1), W21(2), W21(3),
    WM(0x7C01603C, 0x3F, 0, 0x14), WM(0x7C01603C, 0xFC0, 6, 0x17), W_LIST8(0x7C01601C),
    WM(0x7C016058, 0x2, 1, 1), RX(0x7C023200),
    WM(0x7C01603C, 0x3F, 0, 0x24), W_LIST8(0x7C01601C),
    WM(0x7C016058, 0x2, 1, 1), RX(0x7C023200),
};
static_assert(RTL_NUMBER_OF(kU2) == 29, "U2 holds 29 rows");

constexpr DUMP_STEP_ROW_EX kU3[] = {
    RX(0x7C060A10), RX(0x7C060014), RX(0x7C060054), RX(0x7C060010), RX(0x7C060050), RX(0x7C060018), RX(0x7C060058),
};
static_assert(RTL_NUMBER_OF(kU3) == 7, "U3 holds 7 rows");

constexpr DUMP_STEP_ROW_EX kU4[] = {
    RX(0x7C011030), RX(0x7C012050), RX(0x7C001344), RX(0x7C000400), RX(0x7C000404), RX(0x7C0910A8),
    RX(0x7C091120), RX(0x7C091124), RX(0x7C091128), RX(0x7C09112C), RX(0x7C091130), RX(0x7C091134),
    W21(0), W21(1), W21(2), W21(3),
    RX(0x7C050C50), RX(0x7C050C54), RX(0x7C050C58), RX(0x7C050C5C), RX(0x7C050C60), RX(0x7C050C64),
    RX(0x7C098000), RX(0x7C098050), RX(0x7C098054), RX(0x7C098058), RX(0x7C098108), RX(0x7C098004),
    RX(0x7C001620), RX(0x7C001610), RX(0x7C001600),
};
static_assert(RTL_NUMBER_OF(kU4) == 31, "U4 holds 31 rows");

#define U5_PAIR(sel) WP(0x7C02340C, (sel), 0x7C023404)
constexpr DUMP_STEP_ROW_EX kU5[] = {
    U5_PAIR(0x10001), U5_PAIR(0x20001), U5_PAIR(0x30001), U5_PAIR(0x10002), U5_PAIR(0x00003), U5_PAIR(0x10003),
    U5_PAIR(0x20003), U5_PAIR(0x30003), U5_PAIR(0x10004), U5_PAIR(0x20004), U5_PAIR(0x30004),
    RX(0x7C023400), RX(0x7C023410), RX(0x7C023414), RX(0x7C023418), RX(0x7C023434), RX(0x7C00EA04),
};
#undef U5_PAIR
static_assert(RTL_NUMBER_OF(kU5) == 17, "U5 holds 17 rows");

constexpr DUMP_STEP_ROW_EX kU6[] = {
    RX(0x7C02341C), RX(0x7C023420), RX(0x7C023424), RX(0x7C023428), RX(0x7C02342C), RX(0x7C023430),
    RX(0x7C00E128), RX(0x7C00E12C), RX(0x7C00E130), RX(0x7C00E134), RX(0x7C00E138), RX(0x7C00E13C), RX(0x7C00E140),
};
static_assert(RTL_NUMBER_OF(kU6) == 13, "U6 holds 13 rows");

constexpr DUMP_STEP_ROW_EX kU7[] = {
    RX(0x7C04F280), RX(0x7C04F284), RX(0x7C04F288), RX(0x7C04F28C), RX(0x7C04F290), RX(0x7C04F294), RX(0x7C04F298),
    RX(0x7C04F29C), RX(0x7C04F2A0),
    RX(0x7C049408), RX(0x7C04940C), RX(0x7C049410), RX(0x7C049414), RX(0x7C049418), RX(0x7C04941C), RX(0x7C049420),
    RX(0x7C049424), RX(0x7C049428), RX(0x7C04942C), RX(0x7C049430),
    RX(0x7C04F650), RX(0x7C04F700), RX(0x7C060D04), RX(0x7C060D08), RX(0x7C060D0C),
    RX(0x7C04F610), RX(0x7C04F614), RX(0x7C04F618), RX(0x7C04F61C),
    WP(0x7C023408, 0x2E, 0x7C023404),
    RX(0x7C011404), RX(0x7C011408), RX(0x7C011434), RX(0x7C011444), RX(0x7C011454), RX(0x7C011464),
    RX(0x7C011474), RX(0x7C011484), RX(0x7C01148C), RX(0x7C01149C), RX(0x7C0114AC), RX(0x70028730),
};
static_assert(RTL_NUMBER_OF(kU7) == 42, "U7 holds 42 rows");

// U8: the rows whose values the health verdicts use.
enum : ULONG {
    kU8Wake = 0,        // rows 0 to 4: 0x7C023000 after the wake write, then four more reads
    kU8Infra = 5,       // 0x7C011000
    kU8Sleep = 6,       // 0x7C023400
    kU8Wfsys = 7,       // 0x7C04F304
    kU8WfVersion = 8,   // 0x184B0010
    kU8WfOn = 9,        // 0x7C02362C
    kU8BgPower = 10,    // 0x7C011454
    kU8BgVersion = 11,  // 0x18812000
};
constexpr DUMP_STEP_ROW_EX kU8[] = {
    WP(0x7C023000, 1, 0x7C023000), RX(0x7C023000), RX(0x7C023000), RX(0x7C023000), RX(0x7C023000),
    RX(0x7C011000), RX(0x7C023400), RX(0x7C04F304), RX(0x184B0010), RX(0x7C02362C), RX(0x7C011454),
    RX(0x18812000), WP(0x7C023A0C, 0xC0041F00, 0x7C023A10),
};
static_assert(RTL_NUMBER_OF(kU8) == 13, "U8 holds 13 rows");

// U9: plain writes that are read back; the 0x70026554 row keeps its lower half and sets the upper half.
constexpr UCHAR kStepKeepLowerHalf = 2;
constexpr DUMP_STEP_ROW_EX kU9[] = {
    WP(0x70026558, 0x7000, 0),
    RX(0x70007204), RX(0x7002500C), RX(0x70025004), RX(0x70025014), RX(0x70025400), RX(0x70025404),
    RX(0x70026008), RX(0x70026000), RX(0x70026100), RX(0x70025300), RX(0x70026550), RX(0x7002801C),
    {kStepKeepLowerHalf, 0x70026554, 0xFFFF0000u, 16, 0x7403, 0},
    RX(0x74030E48), RX(0x74030E40), RX(0x74030E44),
    WP(0x70003020, 0, 0), WP(0x70007150, 2, 0),
    RX(0x70007154), RX(0x74030184), RX(0x74031010),
    WP(0x74030168, 0x22CC0100, 0), WP(0x74030164, 0x81804845, 0),
    RX(0x7403002C),
};
static_assert(RTL_NUMBER_OF(kU9) == 25, "U9 holds 25 rows");

#undef RX
#undef WX
#undef WP
#undef W21
#undef WM
#undef W_LIST8

constexpr ULONG kWakePolls = 5;
constexpr ULONG kAwakeBits = 0xA;  // bits 1 and 3 of 0x7C023000
constexpr ULONG kInfraReady = 0x03030002;
constexpr ULONG kBgReady = 0x03020000;
constexpr ULONG kIndirectStatus = 0x7C098000;
constexpr ULONG kIndirectBusy = 1u << 5;
constexpr ULONG kWindowRegister = 0x18400120;

constexpr ULONG kIndirectKindQuiet = 10;  // prints only when the busy bit cleared after the request
constexpr ULONG kIndirectKindAlways = 11;

VOID IndirectRead(PMP_ADAPTER adapter, ULONG address, ULONG label, ULONG kind)
{
    if ((DumpPeek(adapter, kIndirectStatus) & kIndirectBusy) != 0) {
        return;
    }
    (void)HifIoWrite32(adapter, 0x7C098050, address | 0xB000);
    (void)HifIoWrite32(adapter, 0x7C098054, 0);
    const ULONG status = DumpPeek(adapter, kIndirectStatus);
    if (kind == kIndirectKindQuiet && (status & kIndirectBusy) != 0) {
        return;
    }
    DUMP_LINE("indirect %u: 0x%08X (0x%X)", DumpU(label), DumpU(DumpPeek(adapter, 0x7C098058)), DumpU(address));
}

ULONG WindowRead(PMP_ADAPTER adapter, ULONG base, ULONG reg)
{
    (void)HifIoWrite32(adapter, kWindowRegister, base);
    return DumpRead(adapter, reg);
}

VOID RunU9(PMP_ADAPTER adapter)
{
    for (ULONG i = 0; i < RTL_NUMBER_OF(kU9); ++i) {
        const DUMP_STEP_ROW_EX& row = kU9[i];
        if (row.Kind == DUMP_STEP_READ) {
            DUMP_LINE("[%u] 0x%08X (0x%08X)", DumpU(i), DumpU(DumpPeek(adapter, row.Reg)), DumpU(row.Reg));
        } else if (row.Kind == kStepKeepLowerHalf) {
            (void)DumpSetField(adapter, row.Reg, row.Mask, row.Shift, row.Value);
            DUMP_LINE("0x%08X = 0x%08X", DumpU(row.Reg), DumpU(DumpPeek(adapter, row.Reg)));
        } else {
            (void)HifIoWrite32(adapter, row.Reg, row.Value);
            (void)DumpPeek(adapter, row.Reg);
            DUMP_LINE("0x%08X := 0x%08X", DumpU(row.Reg), DumpU(row.Value));
        }
    }
}

VOID ClearAndSelect(PMP_ADAPTER adapter, ULONG clearReg, ULONG clearMask, ULONG select, ULONG result,
                    const DUMP_RUN* runs, ULONG count)
{
    (void)DumpUpdate(adapter, clearReg, clearMask, 0);
    DumpSelectRuns(adapter, select, result, runs, count);
}

VOID BusClockGroup(PMP_ADAPTER adapter, ULONG group)
{
    static const DUMP_RUN kGroup1[] = {{0xC0000000, 0xC0000005, 1}, {0xC0000100, 0xC0000105, 1}, {0xC0000200, 0xC0000200, 1}};
    static const DUMP_RUN kGroup2[] = {{0x300040, 0x300056, 1}, {0x300001, 0x30000C, 1}, {0x300080, 0x300083, 1},
                                       {0x300100, 0x300100, 1}, {0x300100, 0x300100, 1}, {0x300140, 0x300140, 1}};
    static const DUMP_RUN kGroup3[] = {{0x30000, 0x30020, 0x10}, {0x30050, 0x30050, 1}};
    static const DUMP_RUN kGroup4a[] = {{0xC0041F00, 0xC0041F10, 1}};
    static const DUMP_RUN kGroup4b[] = {{0xC0041911, 0xC0041911, 1}, {0xC0041921, 0xC0041991, 0x10}};
    static const DUMP_RUN kGroup4c[] = {{0xC0041B00, 0xC0041B12, 1}};
    switch (group) {
    case 1: ClearAndSelect(adapter, 0x7C001108, 0x30000, 0x7C023A0C, 0x7C023A10, kGroup1, RTL_NUMBER_OF(kGroup1)); break;
    case 2: ClearAndSelect(adapter, 0x7C001108, 0xC0000, 0x7C023A1C, 0x7C023A20, kGroup2, RTL_NUMBER_OF(kGroup2)); break;
    case 3: ClearAndSelect(adapter, 0x7C023A24, 0x7, 0x7C060C04, 0x7C060C00, kGroup3, RTL_NUMBER_OF(kGroup3)); break;
    default:
        ClearAndSelect(adapter, 0x7C001108, 0x30000, 0x7C023A0C, 0x7C023A10, kGroup4a, RTL_NUMBER_OF(kGroup4a));
        ClearAndSelect(adapter, 0x7C001108, 0x30000, 0x7C023A0C, 0x7C023A10, kGroup4b, RTL_NUMBER_OF(kGroup4b));
        ClearAndSelect(adapter, 0x7C001108, 0x30000, 0x7C023A0C, 0x7C023A10, kGroup4c, RTL_NUMBER_OF(kGroup4c));
        break;
    }
}

VOID BusClockGroups(PMP_ADAPTER adapter, ULONG last)
{
    for (ULONG group = 1; group <= last; ++group) {
        if (group > 1) {
            DUMP_LINE("---- bus clock group %u ----", DumpU(group));
        }
        BusClockGroup(adapter, group);
    }
}

VOID HealthVerdicts(PMP_ADAPTER adapter)
{
    ULONG v[RTL_NUMBER_OF(kU8)];
    DumpRunStepsEx(adapter, kU8, RTL_NUMBER_OF(kU8), DUMP_STEPS_PLAIN, ~0u, v);
    BOOLEAN awake = FALSE;
    for (ULONG i = kU8Wake; i < kU8Wake + kWakePolls; ++i) {
        awake = static_cast<BOOLEAN>(awake || (v[i] & kAwakeBits) == kAwakeBits);
    }
    DUMP_LINE("connection subsystem %s", awake ? "awake" : "not awake");
    DUMP_LINE("connection infrastructure %s", v[kU8Infra] == kInfraReady ? "ready" : "not ready");
    DUMP_LINE("sleep protection %s", (v[kU8Sleep] & 0x3FF) != 0 ? "set" : "clear");
    DUMP_LINE("Wi-Fi subsystem %s", DumpBit(v[kU8Wfsys], 28) != 0 ? "sleeping" : "not sleeping");
    DUMP_LINE("Wi-Fi subsystem version %s", v[kU8WfVersion] == kInfraReady ? "expected" : "unexpected");
    DUMP_LINE("Wi-Fi subsystem %s", DumpBit(v[kU8WfOn], 0) != 0 ? "on" : "off");
    DUMP_LINE("BG subsystem %s",
              DumpBit(v[kU8BgPower], 22) != 0 && DumpBit(v[kU8BgVersion], 22) != 0 ? "powered" : "not powered");
    DUMP_LINE("BG subsystem version %s", v[kU8BgVersion] == kBgReady ? "expected" : "unexpected");
}

VOID Qz3601McuPcLog(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, 0x7C400120, 0x89050000);
    (void)DumpUpdate(adapter, 0x7C500100, 0x1, 0);
    (void)DumpUpdate(adapter, 0x7C500200, 0x1, 0);
    for (ULONG i = 0; i < 10; ++i) {
        (void)DumpUpdate(adapter, 0x7C02360C, 0x1D, 0x22);
        (void)DumpRead(adapter, 0x7C023610);
        KeStallExecutionProcessor(100);
    }
    (void)DumpUpdate(adapter, 0x7C023604, 0x7, 0);
    for (ULONG i = 0; i < 32; ++i) {
        (void)DumpSetField(adapter, 0x7C02360C, 0x3F, 0, i);
        DUMP_LINE("PC %u: 0x%08X", DumpU(i), DumpU(DumpPeek(adapter, 0x7C023610)));
    }
    (void)DumpUpdate(adapter, 0x7C02360C, 0x1F, 0x20);
    (void)DumpRead(adapter, 0x7C023610);
    (void)DumpUpdate(adapter, 0x7C023614, 0x1F, 0x20);
    (void)DumpRead(adapter, 0x7C023608);
    for (ULONG i = 0; i < 32; ++i) {
        (void)DumpSetField(adapter, 0x7C023614, 0x3F, 0, i);
        DUMP_LINE("LR %u: 0x%08X", DumpU(i), DumpU(DumpPeek(adapter, 0x7C023608)));
    }
}

VOID CommonHead(PMP_ADAPTER adapter)
{
    ++adapter->DebugSopDumpCount;
    DUMP_LINE("PCI 0x000 = 0x%08X", DumpU(NdisCommonHifPciReadConfigurationSpace(adapter, 0)));
    DUMP_LINE("PCI 0x488 = 0x%08X", DumpU(NdisCommonHifPciReadConfigurationSpace(adapter, 0x488)));
    qz3601_dumpCbInfraCr(adapter);
    DUMP_LINE("3601 debug SOP dump %u", DumpU(adapter->DebugSopDumpCount));
}

VOID CommonTail(PMP_ADAPTER adapter)
{
    qz3601_dumpSemaphoreDbgCr(adapter);
    DUMP_LINE("---- status words ----");
    DumpReadRange(adapter, 0x7C059410, 0x7C05958C);
    DUMP_LINE("---- end of status words ----");
}

VOID FullPart(PMP_ADAPTER adapter)
{
    (void)DumpUpdate(adapter, 0x70026550, 0xF3F4, 0xC0B);
    (void)DumpUpdate(adapter, 0x70025300, 0xFE, 0x1);
    (void)DumpUpdate(adapter, 0x7002801C, 0, 1u << 28);
    RunU9(adapter);
    HealthVerdicts(adapter);
    pcie_qz3601_dump_subsys_debug_cr(adapter);
    if (DumpBit(DumpPeek(adapter, 0x7C02362C), 0) != 0) {
        pcie_qz3601_dumpWfsysReg(adapter);
    } else {
        DUMP_LINE("Wi-Fi subsystem off (0x7C02362C bit 0): no subsystem registers");
    }
    (void)DumpUpdate(adapter, 0x7C001108, 0x30000, 0);
    (void)HifIoWrite32(adapter, 0x7C023A0C, 0xC0041F00);
    if (DumpBit(DumpPeek(adapter, 0x7C023A10), 24) != 0) {
        DUMP_LINE("BG subsystem off (0x7C023A10 bit 24): no BG registers");
    } else {
        pcie_qz3601_dumpBgsysReg(adapter);
    }
    qz3601_dumpBgAbpCr(adapter);
    Qz3601McuPcLog(adapter);
    qz3601_dumpBtPcGprLog(adapter);
}

}  // namespace

VOID qz3601_dumpCbInfraCr(PMP_ADAPTER adapter)
{
    static const ULONG kFirst[] = {0x70000104, 0x70000248, 0x7000024C, 0x70007400, 0x70007404, 0x70003000};
    static const DUMP_RUN kCbInfra[] = {{0x70025000, 0x70025084, 4}, {0x700250F0, 0x700250F0, 4},
                                        {0x70025100, 0x70025120, 4}, {0x70025130, 0x70025130, 4},
                                        {0x70025140, 0x70025140, 4}, {0x70025180, 0x70025180, 4},
                                        {0x70025210, 0x70025210, 4}, {0x70025400, 0x70025414, 4}};
    static const DUMP_RUN kBus[] = {{0x7002802C, 0x7002802C, 4}, {0x700283C0, 0x700283C0, 4},
                                    {0x70028424, 0x7002843C, 4}, {0x70028520, 0x7002852C, 4},
                                    {0x70028730, 0x7002873C, 4}, {0x70028900, 0x70028900, 4}};
    static const DUMP_RUN kClocks[] = {{0x70026000, 0x7002600C, 4}, {0x70026100, 0x70026104, 4},
                                       {0x70026550, 0x70026558, 4}, {0x70026A50, 0x70026A50, 4},
                                       {0x70026A58, 0x70026A6C, 4}, {0x70020004, 0x70020008, 4},
                                       {0x70020080, 0x70020080, 4}, {0x70020110, 0x70020110, 4},
                                       {0x70021060, 0x700210A0, 4}};
    static const ULONG kPcie[] = {0x74030150, 0x74030154, 0x74030184, 0x74031010,
                                  0x74031204, 0x74031210, 0x74030184, 0x740331C0};
    DUMP_LINE("==== connection infrastructure ====");
    (void)DumpUpdate(adapter, 0x70026558, 0x8FFF, 0x7000);
    DumpReadList(adapter, kFirst, RTL_NUMBER_OF(kFirst));
    DumpReadRuns(adapter, kCbInfra, RTL_NUMBER_OF(kCbInfra));
    for (ULONG k = 0; k <= 12; ++k) {
        const ULONG selector = 0x10001 + 0x202 * k;
        (void)HifIoWrite32(adapter, 0x70025300, selector);
        DUMP_LINE("0x70025300 := 0x%08X", DumpU(selector));
        (void)DumpRead(adapter, 0x70025304);
    }
    DumpReadRuns(adapter, kBus, RTL_NUMBER_OF(kBus));
    DumpReadRuns(adapter, kClocks, RTL_NUMBER_OF(kClocks));
    const ULONG written = DumpSetField(adapter, 0x70026554, 0xFFFF0000u, 16, 0x7403);
    DUMP_LINE("0x70026554 := 0x%08X", DumpU(written));
    DumpReadList(adapter, kPcie, RTL_NUMBER_OF(kPcie));
    (void)HifIoWrite32(adapter, 0x74030168, 0x22CC0100);
    (void)HifIoWrite32(adapter, 0x74030164, 0x81804845);
    (void)DumpRead(adapter, 0x7403002C);
    DUMP_LINE("==== end of connection infrastructure ====");
}

VOID pcie_qz3601_dump_sleep_dbg_cr(PMP_ADAPTER adapter)
{
    (void)DumpRead(adapter, 0x7C060A00);
    (void)DumpRead(adapter, 0x7C060230);
    if (DumpBit(DumpRead(adapter, 0x7C060200), 31) != 0) {
        DUMP_LINE("connection subsystem asleep (0x7C060200 bit 31)");
        Arvel3xDumpPowerStatePairs(adapter, ARVEL3X_LINES_INDEXED);
        return;
    }
    if (DumpBit(DumpRead(adapter, 0x7C060230), 3) == 0) {
        DUMP_LINE("bus clock off (0x7C060230 bit 3)");
        DumpRunStepsEx(adapter, kU1, RTL_NUMBER_OF(kU1), DUMP_STEPS_PLAIN, ~0u);
        DumpRunStepsEx(adapter, kU2, RTL_NUMBER_OF(kU2), DUMP_STEPS_MASKED, kU2ResultBelow);
        return;
    }
    BusClockGroups(adapter, 3);
}

VOID pcie_qz3601_dump_subsys_debug_cr(PMP_ADAPTER adapter)
{
    static const ULONG kQuietAddresses[] = {0xA10, 0x90, 0x8C, 0xA0, 0x9C, 0x94, 0x5B4, 0x2CC, 0xA70, 0xA20, 0xC08, 0xAA0};
    static const ULONG kQuietLabels[] = {1, 2, 3, 4, 5, 9, 10, 11, 15, 16, 19, 20};
    static const ULONG kAlwaysAddresses[] = {0x2C, 0x0, 0x750, 0xC50, 0xB08, 0xB4, 0x580, 0x30C};
    static const ULONG kTail[] = {0x7C011404, 0x7C011408, 0x7C011434, 0x7C011444, 0x7C011454,
                                  0x7C011464, 0x7C011474, 0x7C011484, 0x7C01148C, 0x70028730};
    static_assert(RTL_NUMBER_OF(kQuietAddresses) == RTL_NUMBER_OF(kQuietLabels), "one label per address");
    DumpRunStepsEx(adapter, kU3, RTL_NUMBER_OF(kU3), DUMP_STEPS_PLAIN, ~0u);
    (void)HifIoWrite32(adapter, 0x7C023408, 0);
    DumpRunStepsEx(adapter, kU5, RTL_NUMBER_OF(kU5), DUMP_STEPS_PLAIN, ~0u);
    DumpRunStepsEx(adapter, kU1, RTL_NUMBER_OF(kU1), DUMP_STEPS_PLAIN, ~0u);
    ULONG value = 0;
    for (ULONG i = 0; i < kWakePolls; ++i) {
        (void)DumpUpdate(adapter, 0x7C023000, 0, 1);
        value = DumpPeek(adapter, 0x7C023000);
        KeStallExecutionProcessor(1000);
    }
    if ((value & kAwakeBits) != kAwakeBits) {
        DUMP_LINE("---- subsystem debug: not awake (0x7C023000 = 0x%08X) ----", DumpU(value));
        return;
    }
    const ULONG infra = DumpRead(adapter, 0x7C011000);
    if (infra != kInfraReady) {
        DUMP_LINE("---- subsystem debug: 0x7C011000 = 0x%08X ----", DumpU(infra));
        return;
    }
    DumpRunStepsEx(adapter, kU4, RTL_NUMBER_OF(kU4), DUMP_STEPS_MASKED, ~0u);
    for (ULONG i = 0; i < RTL_NUMBER_OF(kQuietAddresses); ++i) {
        IndirectRead(adapter, kQuietAddresses[i], kQuietLabels[i], kIndirectKindQuiet);
    }
    for (ULONG i = 0; i < RTL_NUMBER_OF(kAlwaysAddresses); ++i) {
        IndirectRead(adapter, kAlwaysAddresses[i], i + 1, kIndirectKindAlways);
    }
    DumpRunStepsEx(adapter, kU6, RTL_NUMBER_OF(kU6), DUMP_STEPS_PLAIN, ~0u);
    Arvel3xDumpSubsysSelectors(adapter, ARVEL3X_LINES_INDEXED);
    DumpRunStepsEx(adapter, kU7, RTL_NUMBER_OF(kU7), DUMP_STEPS_PLAIN, ~0u);
    (void)DumpRead(adapter, 0x70028730);
    DumpReadList(adapter, kTail, RTL_NUMBER_OF(kTail));
    DumpRunStepsEx(adapter, kU2, RTL_NUMBER_OF(kU2), DUMP_STEPS_MASKED, kU2ResultBelow);
    DUMP_LINE("---- subsystem debug: done ----");
}

VOID pcie_qz3601_dumpWfsysReg(PMP_ADAPTER adapter)
{
    static const DUMP_RUN kWfsys[] = {{0x81021B00, 0x81021B40, 4}, {0x81021B50, 0x81021B90, 4}};
    static const ULONG kMcu[] = {0x830C1004, 0x830C1010, 0x830C1008, 0x830C100C, 0x830C1000};
    Arvel3xDumpPowerStatePairs(adapter, ARVEL3X_LINES_INDEXED);
    Arvel3xDumpWifiDebugBus(adapter, ARVEL3X_LINES_INDEXED);
    if (DumpBit(DumpPeek(adapter, 0x7C04F304), 26) != 0) {
        DUMP_LINE("Wi-Fi subsystem asleep (0x7C04F304 bit 26): no subsystem registers");
        return;
    }
    const ULONG version = DumpRead(adapter, 0x184B0010);
    if (version != kInfraReady) {
        DUMP_LINE("Wi-Fi subsystem 0x184B0010 = 0x%08X: no subsystem registers", DumpU(version));
        return;
    }
    DumpReadRuns(adapter, kWfsys, RTL_NUMBER_OF(kWfsys));
    (void)DumpRead(adapter, 0x7C02362C);
    (void)HifIoWrite32(adapter, 0x7C023604, 4);
    for (ULONG reg = 0x18500408; reg <= 0x18500438; reg += 4) {
        (void)WindowRead(adapter, 0x810F0000, reg);
    }
    (void)WindowRead(adapter, 0x810F0000, 0x18500000);
    (void)HifIoWrite32(adapter, kWindowRegister, 0x830C0000);
    DumpReadList(adapter, kMcu, RTL_NUMBER_OF(kMcu));
}

VOID pcie_qz3601_dumpBgsysReg(PMP_ADAPTER adapter)
{
    BusClockGroups(adapter, 4);
}

VOID qz3601_dumpBgAbpCr(PMP_ADAPTER adapter)
{
    static const ULONG kAbp[] = {
        0x18860000, 0x18860020, 0x18860028, 0x18860030, 0x18860034, 0x18860128, 0x1886012C, 0x18821120,
        0x18821148, 0x18821200, 0x18821210, 0x18821504, 0x18821508, 0x1882150C, 0x18821510, 0x18821640,
        0x18821644, 0x18821648, 0x1882164C, 0x18821700, 0x18820004, 0x18820010, 0x1882006C, 0x18820088,
        0x18820090, 0x18812100, 0x18812104, 0x18812108, 0x18812114, 0x18812118, 0x18812120, 0x18812124,
        0x18812150, 0x18812168, 0x1881216C, 0x18812170, 0x18812174, 0x18812178, 0x1881217C, 0x18812400};
    static_assert(RTL_NUMBER_OF(kAbp) == 40, "40 ABP registers");
    const ULONG power = DumpRead(adapter, 0x7C011454);
    const ULONG version = DumpRead(adapter, 0x18812000);
    if ((power & 0x00C00000) != 0 || version != kBgReady) {
        DUMP_LINE("BG ABP not reachable");
        return;
    }
    for (ULONG i = 0; i < RTL_NUMBER_OF(kAbp); ++i) {
        (void)DumpReadIndexed(adapter, i + 1, kAbp[i]);
    }
}

VOID qz3601_dumpBtPcGprLog(PMP_ADAPTER adapter)
{
    static const DUMP_RUN kGpr[] = {{0xC0040D20, 0xC0040D20, 1}, {0xC0040D00, 0xC0040D1F, 1},
                                    {0xC0040D4C, 0xC0040D4C, 1}, {0xC0040D2C, 0xC0040D4B, 1}};
    static const DUMP_RUN kTail[] = {{0xC0040D21, 0xC0040D29, 1}};
    for (ULONG i = 0; i < 10; ++i) {
        (void)DumpSelect(adapter, 0x7C023A0C, 0xC0040D2A, 0x7C023A10);
        KeStallExecutionProcessor(100);
    }
    DumpSelectRuns(adapter, 0x7C023A0C, 0x7C023A10, kGpr, RTL_NUMBER_OF(kGpr));
    DUMP_LINE("---- Bluetooth PC and GPR log ----");
    DumpSelectRuns(adapter, 0x7C023A0C, 0x7C023A10, kTail, RTL_NUMBER_OF(kTail));
}

VOID qz3601_dumpSemaphoreDbgCr(PMP_ADAPTER adapter)
{
    static const ULONG kRegs[] = {0x18070400, 0x18070410, 0x18070420, 0x18070500, 0x18071400,
                                  0x18071410, 0x18071420, 0x18071500, 0x18074400, 0x18074410};
    DumpReadList(adapter, kRegs, RTL_NUMBER_OF(kRegs));
}

BOOLEAN qz3601_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode)
{
    CommonHead(adapter);
    if (mode == 0) {
        pcie_qz3601_dump_sleep_dbg_cr(adapter);
    } else if (mode == 1) {
        FullPart(adapter);
    }
    CommonTail(adapter);
    return TRUE;
}
