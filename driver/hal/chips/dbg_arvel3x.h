// The third generation's DMA-engine, packet-processor, DMA-scheduler and packet-buffer dumps. Chips
// 3602 and 3601 run the same steps; what differs between them is held in one description per chip,
// and each chip's named dumps (dbg_sop_qz3602, dbg_sop_qz3601) run the steps with their description.
#pragma once

#include "hal/chips/chip_dump.h"

// WFDMA kinds: the host-side instances and the firmware-side ones.
#define ARVEL3X_WFDMA_HOST 0
#define ARVEL3X_WFDMA_WM 1

typedef struct _ARVEL3X_DUMP_CHIP {
    // Ring tables of the host kind (the firmware-side tables are the same on both chips).
    const DUMP_RING_ROW* HostTx;
    ULONG HostTxCount;
    const DUMP_RING_ROW* HostRx;
    ULONG HostRxCount;
    // Registers read at the end of the host kind's dump.
    const ULONG* HostTail;
    ULONG HostTailCount;
    // The debug-flag line's work buffer.
    ULONG WorkBufferTag;
    PCSTR WorkBufferFile;
    // Packet buffer: field width of a half, last bit of the configuration's page count, whether the PLE
    // dump lists station queues, the PSE words read from 0x820C83D0 and the last bit of PSE queue-empty
    // word 1 shown in the bitmap.
    ULONG FieldWidth;
    ULONG PageCountLastBit;
    BOOLEAN PleStations;
    ULONG PseWords;
    ULONG PseWord1LastBit;
} ARVEL3X_DUMP_CHIP;

// The register block of a WFDMA (kind, instance).
ULONG Arvel3xWfdmaBase(ULONG kind, ULONG instance);
// The halves of a value for a field width: bits 0 to width-1 and bits 16 to 16+width-1.
ULONG Arvel3xLowHalf(ULONG value, ULONG width);
ULONG Arvel3xHighHalf(ULONG value, ULONG width);

VOID Arvel3xDumpWfdmaDbgValue(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip, ULONG kind, ULONG instance);
VOID Arvel3xShowWfdmaGloInfo(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID Arvel3xShowWfdmaInterruptInfo(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID Arvel3xShowWfdmaRingInfo(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip, ULONG kind);
// The AXI debug log: 13 registers from 0x7C027500, each line carrying the chip's routine name.
VOID Arvel3xShowWfdmaAxiDebugLog(PMP_ADAPTER adapter, PCSTR name);
// The chip's named steps of the dump by kind: interrupt state, global configuration, ring table and the
// AXI debug log.
typedef struct _ARVEL3X_BY_TYPE_STEPS {
    VOID (*Interrupt)(PMP_ADAPTER adapter, ULONG kind, ULONG count);
    VOID (*Glo)(PMP_ADAPTER adapter, ULONG kind, ULONG count);
    VOID (*Ring)(PMP_ADAPTER adapter, ULONG kind);
    VOID (*AxiLog)(PMP_ADAPTER adapter);
} ARVEL3X_BY_TYPE_STEPS;
// Runs the kind's steps through the chip's named routines.
VOID Arvel3xShowWfdmaInfoByType(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip, ULONG kind, ULONG count,
                                const ARVEL3X_BY_TYPE_STEPS* steps);
VOID Arvel3xShowDmashdlInfo(PMP_ADAPTER adapter);
// The packet-processor dump: both kinds with their debug-flag lines, the four PP registers and the
// DMA-scheduler dump, through the chip's named routines.
typedef struct _ARVEL3X_PP_STEPS {
    VOID (*ByType)(PMP_ADAPTER adapter, ULONG kind, ULONG count);
    VOID (*DbgValue)(PMP_ADAPTER adapter, ULONG kind, ULONG instance);
    VOID (*Dmashdl)(PMP_ADAPTER adapter);
} ARVEL3X_PP_STEPS;
VOID Arvel3xDumpPPDebugCr(PMP_ADAPTER adapter, const ARVEL3X_PP_STEPS* steps);
VOID Arvel3xShowPleInfo(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip);
VOID Arvel3xShowPseInfo(PMP_ADAPTER adapter, const ARVEL3X_DUMP_CHIP* chip);

// ---- shared steps of the two debug procedures -------------------------------------------------------------
// Chip 3602 prints a selector step as (select, selector, result, value); chip 3601 as (running index,
// value, result register), the index counting from 0 within the step.
#define ARVEL3X_LINES_PAIRS 0
#define ARVEL3X_LINES_INDEXED 1
// Power-state pairs: the connection subsystem's power state through two selector banks.
VOID Arvel3xDumpPowerStatePairs(PMP_ADAPTER adapter, ULONG lines);
// Wi-Fi debug bus: 0x7C02362C, then 14 selectors through 0x7C023628 / 0x7C023608.
VOID Arvel3xDumpWifiDebugBus(PMP_ADAPTER adapter, ULONG lines);
// Subsystem selector loops: j = 19 to 45, then 1 to 18, through 0x7C023408 / 0x7C023404.
VOID Arvel3xDumpSubsysSelectors(PMP_ADAPTER adapter, ULONG lines);
// One selector step in the chosen line form; `index` counts the steps.
ULONG Arvel3xSelectStep(PMP_ADAPTER adapter, ULONG select, ULONG selector, ULONG result, ULONG lines, ULONG* index);
