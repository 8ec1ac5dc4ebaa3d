// What every chip dump is made of: dump lines in the trace, and the few ways a dump reaches the
// chip's registers (plain reads, a selector written before a result is read, ring register blocks,
// masked field writes and constant step tables).
//
// A dump line is a trace message at warning level (errors at error level) carrying the event name
// "ChipDump", so a reader collects a dump's output by the name. Register reads and selector writes
// are made whether or not the line is written: switching tracing off never changes what a dump does
// to the chip. Every register access goes through the driver's register read and write.
#pragma once

#include "platform/ndiscommon/trace.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;

#define CHIP_DUMP_EVENT "ChipDump"
#define DUMP_LINE(...) KTRACE_EVENT(TRACE_LEVEL_WARNING, DBG_HAL, CHIP_DUMP_EVENT, __VA_ARGS__)
#define DUMP_ERROR(...) KTRACE_EVENT(TRACE_LEVEL_ERROR, DBG_HAL, CHIP_DUMP_EVENT, __VA_ARGS__)

// A value as the trace's %u and %X take it, and one bit of a value.
inline unsigned DumpU(ULONG value) { return static_cast<unsigned>(value); }
inline ULONG DumpBit(ULONG value, ULONG bit) { return (value >> bit) & 1; }

// ---- plain reads ------------------------------------------------------------------------------------
// Reads a register (the value a failed read leaves when it fails) without a line.
ULONG DumpPeek(PMP_ADAPTER adapter, ULONG reg);
// Reads a register and writes the line "0x<reg> = 0x<value>".
ULONG DumpRead(PMP_ADAPTER adapter, ULONG reg);
// Reads a list of registers, one line each.
VOID DumpReadList(PMP_ADAPTER adapter, const ULONG* regs, ULONG count);
// Reads first, first + 4, ... up to and including last, one line each.
VOID DumpReadRange(PMP_ADAPTER adapter, ULONG first, ULONG last);
// Reads a register and writes "[index] 0x<reg> = 0x<value>".
ULONG DumpReadIndexed(PMP_ADAPTER adapter, ULONG index, ULONG reg);

// ---- selector and result ----------------------------------------------------------------------------
// Writes the selector to `select`, reads `result` and writes the line
// "0x<select> <- 0x<selector>: 0x<result> = 0x<value>".
ULONG DumpSelect(PMP_ADAPTER adapter, ULONG select, ULONG selector, ULONG result);
VOID DumpSelectList(PMP_ADAPTER adapter, ULONG select, ULONG result, const ULONG* selectors, ULONG count);
// Selectors first, first + step, ... up to and including last.
VOID DumpSelectRange(PMP_ADAPTER adapter, ULONG select, ULONG result, ULONG first, ULONG last, ULONG step);

// Selector runs: first, first + step, ... up to and including last (a single selector: first = last).
typedef struct _DUMP_RUN {
    ULONG First;
    ULONG Last;
    ULONG Step;
} DUMP_RUN;
VOID DumpSelectRuns(PMP_ADAPTER adapter, ULONG select, ULONG result, const DUMP_RUN* runs, ULONG count);
// Registers of runs, one line each.
VOID DumpReadRuns(PMP_ADAPTER adapter, const DUMP_RUN* runs, ULONG count);

// ---- masked writes -----------------------------------------------------------------------------------
// Read-modify-write: the bits of `mask` become `value` shifted left by `shift` (value bits outside the
// mask are dropped). Returns the value written. No line.
ULONG DumpSetField(PMP_ADAPTER adapter, ULONG reg, ULONG mask, ULONG shift, ULONG value);
// Read-modify-write clearing `clear` and setting `set`; returns the value written. No line.
ULONG DumpUpdate(PMP_ADAPTER adapter, ULONG reg, ULONG clear, ULONG set);

// ---- ring register blocks ---------------------------------------------------------------------------
// A ring whose registers start at Reg: ring base at Reg, descriptor count at +4, CPU index at +8, DMA
// index at +12.
typedef struct _DUMP_RING_ROW {
    const char* Name;  // at most 19 characters
    ULONG Reg;
} DUMP_RING_ROW;
// Frames the host queued and the engine has not taken yet.
ULONG DumpTxQueued(ULONG count, ULONG cpuIndex, ULONG dmaIndex);
// Frames the engine filled and the host has not returned yet.
ULONG DumpRxQueued(ULONG count, ULONG cpuIndex, ULONG dmaIndex);
// The column header, then one line per transmit row (queued by the transmit count) and one per
// receive row (queued by the receive count): "index name reg base count cidx didx queued".
VOID DumpRingTable(PMP_ADAPTER adapter, const DUMP_RING_ROW* tx, ULONG txCount, const DUMP_RING_ROW* rx,
                   ULONG rxCount);

// ---- step tables --------------------------------------------------------------------------------------
// One row of a constant step table. A read row reads Reg. A write row writes Reg: as a
// read-modify-write of the bits of Mask with Value shifted left by Shift, or (plain tables) Value
// itself. A row with a Result register reads it after the write.
#define DUMP_STEP_WRITE 0
#define DUMP_STEP_READ 1
#pragma pack(push, 1)
typedef struct _DUMP_STEP_ROW {
    UCHAR Kind;
    ULONG Reg;
    ULONG Mask;
    ULONG Shift;
    ULONG Value;
} DUMP_STEP_ROW;
typedef struct _DUMP_STEP_ROW_EX {
    UCHAR Kind;
    ULONG Reg;
    ULONG Mask;
    ULONG Shift;
    ULONG Value;
    ULONG Result;  // 0: none
} DUMP_STEP_ROW_EX;
#pragma pack(pop)
static_assert(sizeof(DUMP_STEP_ROW) == 17, "a step row is 17 bytes");
static_assert(sizeof(DUMP_STEP_ROW_EX) == 21, "a step row with a result register is 21 bytes");

#define DUMP_R(reg) {DUMP_STEP_READ, (reg), 0, 0, 0}
#define DUMP_W(reg, mask, shift, value) {DUMP_STEP_WRITE, (reg), (mask), (shift), (value)}
#define DUMP_WALL(reg, value) DUMP_W((reg), 0xFFFFFFFFu, 0, (value))
#define DUMP_RX(reg) {DUMP_STEP_READ, (reg), 0, 0, 0, 0}
#define DUMP_WX(reg, mask, shift, value, result) {DUMP_STEP_WRITE, (reg), (mask), (shift), (value), (result)}

// Runs a table: read rows give "0x<reg> = 0x<value>", write rows (read-modify-write) give
// "0x<reg> := 0x<row value>".
VOID DumpRunSteps(PMP_ADAPTER adapter, const DUMP_STEP_ROW* rows, ULONG count);
// How the write rows of a table with result registers write.
#define DUMP_STEPS_MASKED 0  // read-modify-write of the masked field
#define DUMP_STEPS_PLAIN 1   // the row value itself
// Runs a table whose read rows give "[running index] 0x<value> (0x<reg>)"; the running index counts
// every row from 0. A write row's result register is read (and printed) only while the running index is
// below `resultBelow` (pass ~0u for always). When `values` is given it receives, per row, the value the
// row read (its register, or its result register; 0 when it read nothing).
VOID DumpRunStepsEx(PMP_ADAPTER adapter, const DUMP_STEP_ROW_EX* rows, ULONG count, ULONG writeKind,
                    ULONG resultBelow, PULONG values = nullptr);
