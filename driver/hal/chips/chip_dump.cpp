// The building blocks of the chip dumps.
#include "hal/chips/chip_dump.h"

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"

// Reads and writes chip registers for the dumps and traces what comes back. One silent read sits
// under the traced single reads, the range and run loops, the read-modify-write helpers, the ring
// tables and the step tables. The selector helpers write a selector register first and then read a
// shared result register, so the order of the two accesses is part of the result. The status of an
// access is dropped throughout, so a dump runs to its end when a register cannot be reached.
// Nothing is kept between calls except what the writes leave in the chip.
ULONG DumpPeek(PMP_ADAPTER adapter, ULONG reg)
{
    // Gives the caller a defined 0 if a failing read stores nothing.
    ULONG value = 0;
    (void)HifIoRead32(adapter, reg, &value);
    return value;
}

ULONG DumpRead(PMP_ADAPTER adapter, ULONG reg)
{
    const ULONG value = DumpPeek(adapter, reg);
    DUMP_LINE("0x%08X = 0x%08X", DumpU(reg), DumpU(value));
    return value;
}

VOID DumpReadList(PMP_ADAPTER adapter, const ULONG* regs, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        (void)DumpRead(adapter, regs[i]);
    }
}

VOID DumpReadRange(PMP_ADAPTER adapter, ULONG first, ULONG last)
{
    // The second condition ends the loop when reg wraps past 0xFFFFFFFF to a small value, which
    // would otherwise still be below last. A last that is not on a 4-byte step from first is not
    // read. For example 0x740310E0 to 0x740310F4 gives six reads.
    for (ULONG reg = first; reg <= last && reg >= first; reg += 4) {
        (void)DumpRead(adapter, reg);
    }
}

ULONG DumpReadIndexed(PMP_ADAPTER adapter, ULONG index, ULONG reg)
{
    const ULONG value = DumpPeek(adapter, reg);
    DUMP_LINE("[%u] 0x%08X = 0x%08X", DumpU(index), DumpU(reg), DumpU(value));
    return value;
}

ULONG DumpSelect(PMP_ADAPTER adapter, ULONG select, ULONG selector, ULONG result)
{
    (void)HifIoWrite32(adapter, select, selector);
    // The result register shows whatever was selected last, so this read must directly follow the
    // selector write, with no other user of the pair in between.
    const ULONG value = DumpPeek(adapter, result);
    DUMP_LINE("0x%08X <- 0x%08X: 0x%08X = 0x%08X", DumpU(select), DumpU(selector), DumpU(result), DumpU(value));
    return value;
}

VOID DumpSelectList(PMP_ADAPTER adapter, ULONG select, ULONG result, const ULONG* selectors, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        (void)DumpSelect(adapter, select, selectors[i], result);
    }
}

VOID DumpSelectRange(PMP_ADAPTER adapter, ULONG select, ULONG result, ULONG first, ULONG last, ULONG step)
{
    // A zero step would never move past first. Nothing is accessed then, not even first, so a run
    // of a single selector still needs a nonzero step.
    if (step == 0) {
        return;
    }
    // With first 0x10001, last 0x50001 and step 0x10000 this writes five selectors. The comparison
    // with first stops the loop when a small step wraps around 32 bits.
    for (ULONG selector = first; selector <= last && selector >= first; selector += step) {
        (void)DumpSelect(adapter, select, selector, result);
    }
}

VOID DumpSelectRuns(PMP_ADAPTER adapter, ULONG select, ULONG result, const DUMP_RUN* runs, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        DumpSelectRange(adapter, select, result, runs[i].First, runs[i].Last, runs[i].Step);
    }
}

VOID DumpReadRuns(PMP_ADAPTER adapter, const DUMP_RUN* runs, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        for (ULONG reg = runs[i].First; reg <= runs[i].Last && reg >= runs[i].First; reg += runs[i].Step) {
            (void)DumpRead(adapter, reg);
            // A zero step reads First once and leaves. This differs from DumpSelectRange, which
            // skips such a run altogether.
            if (runs[i].Step == 0) {
                break;
            }
        }
    }
}

ULONG DumpSetField(PMP_ADAPTER adapter, ULONG reg, ULONG mask, ULONG shift, ULONG value)
{
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift yields an empty
    // field and the write just clears the mask bits. With mask 0xF0, shift 4 and value 0x1A, the
    // shifted 0x1A0 is cut to 0xA0.
    const ULONG field = shift < 32 ? (value << shift) & mask : 0;
    return DumpUpdate(adapter, reg, mask, field);
}

ULONG DumpUpdate(PMP_ADAPTER adapter, ULONG reg, ULONG clear, ULONG set)
{
    // Clearing comes before setting, so a bit present in both arguments ends up set. The return
    // value is what was computed for the write, not a read back from the chip.
    const ULONG written = (DumpPeek(adapter, reg) & ~clear) | set;
    (void)HifIoWrite32(adapter, reg, written);
    return written;
}

ULONG DumpTxQueued(ULONG count, ULONG cpuIndex, ULONG dmaIndex)
{
    // Equal indices mean nothing is queued. When the CPU index has wrapped, count is added back:
    // count 256, CPU 5 and DMA 250 give 11. The unsigned subtraction may pass below zero on the
    // way, and the addition brings it back.
    return cpuIndex >= dmaIndex ? cpuIndex - dmaIndex : cpuIndex - dmaIndex + count;
}

ULONG DumpRxQueued(ULONG count, ULONG cpuIndex, ULONG dmaIndex)
{
    // The extra 1 leaves out the slot at the CPU index itself. With count 256, CPU 10 and DMA 14
    // the result is 3, CPU 255 and DMA 0 give 0, and equal indices give 255.
    return dmaIndex > cpuIndex ? dmaIndex - cpuIndex - 1 : dmaIndex - cpuIndex - 1 + count;
}

namespace {

VOID DumpRingRows(PMP_ADAPTER adapter, const DUMP_RING_ROW* rows, ULONG count, BOOLEAN transmit)
{
    for (ULONG i = 0; i < count; ++i) {
        const ULONG reg = rows[i].Reg;
        // The four registers are read one after another, so on a running ring the indices and the
        // queued count are not one exact snapshot.
        const ULONG base = DumpPeek(adapter, reg);
        const ULONG cnt = DumpPeek(adapter, reg + 4);
        const ULONG cidx = DumpPeek(adapter, reg + 8);
        const ULONG didx = DumpPeek(adapter, reg + 12);
        const ULONG queued = transmit ? DumpTxQueued(cnt, cidx, didx) : DumpRxQueued(cnt, cidx, didx);
        DUMP_LINE("%u %s 0x%08X 0x%08X %u %u %u %u", DumpU(i), rows[i].Name, DumpU(reg), DumpU(base), DumpU(cnt), DumpU(cidx), DumpU(didx),
                  DumpU(queued));
    }
}

}  // namespace

// Either row pointer may be null when its count is 0, since the loop then never touches it. The
// printed index starts again at 0 for the receive rows.
VOID DumpRingTable(PMP_ADAPTER adapter, const DUMP_RING_ROW* tx, ULONG txCount, const DUMP_RING_ROW* rx,
                   ULONG rxCount)
{
    DUMP_LINE("Idx Attr Reg Base Cnt CIDX DIDX QCnt");
    DumpRingRows(adapter, tx, txCount, TRUE);
    DumpRingRows(adapter, rx, rxCount, FALSE);
}

VOID DumpRunSteps(PMP_ADAPTER adapter, const DUMP_STEP_ROW* rows, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        const DUMP_STEP_ROW& row = rows[i];
        // Any Kind other than DUMP_STEP_READ takes the write branch.
        if (row.Kind == DUMP_STEP_READ) {
            (void)DumpRead(adapter, row.Reg);
        } else {
            (void)DumpSetField(adapter, row.Reg, row.Mask, row.Shift, row.Value);
            DUMP_LINE("0x%08X := 0x%08X", DumpU(row.Reg), DumpU(row.Value));
        }
    }
}

VOID DumpRunStepsEx(PMP_ADAPTER adapter, const DUMP_STEP_ROW_EX* rows, ULONG count, ULONG writeKind,
                    ULONG resultBelow, PULONG values)
{
    for (ULONG i = 0; i < count; ++i) {
        const DUMP_STEP_ROW_EX& row = rows[i];
        if (values != nullptr) {
            // Cleared before the row runs, so a write row that reads no result leaves 0 in its
            // slot rather than the caller's old content.
            values[i] = 0;
        }
        if (row.Kind == DUMP_STEP_READ) {
            const ULONG value = DumpPeek(adapter, row.Reg);
            DUMP_LINE("[%u] 0x%08X (0x%08X)", DumpU(i), DumpU(value), DumpU(row.Reg));
            if (values != nullptr) {
                values[i] = value;
            }
            continue;
        }
        // Plain mode ignores Mask and Shift and overwrites the whole register. Any other writeKind
        // merges the field into the present content.
        if (writeKind == DUMP_STEPS_PLAIN) {
            (void)HifIoWrite32(adapter, row.Reg, row.Value);
        } else {
            (void)DumpSetField(adapter, row.Reg, row.Mask, row.Shift, row.Value);
        }
        DUMP_LINE("[%u] 0x%08X := 0x%08X", DumpU(i), DumpU(row.Reg), DumpU(row.Value));
        // Register 0 cannot serve as a result register because 0 marks none. With resultBelow 3,
        // rows 0 to 2 may read a result, and later write rows still write.
        if (row.Result != 0 && i < resultBelow) {
            const ULONG value = DumpPeek(adapter, row.Result);
            DUMP_LINE("[%u] 0x%08X (0x%08X)", DumpU(i), DumpU(value), DumpU(row.Result));
            if (values != nullptr) {
                values[i] = value;
            }
        }
    }
}
