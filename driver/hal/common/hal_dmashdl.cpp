// The DMA scheduler's field writer and reader, shared by the per-chip routines.
#include "platform/ndiscommon/trace.h"
#include "hal/common/hal_dmashdl.h"

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"

// Finds one field of the DMA scheduler's registers from a row and an index, then reads it or
// rewrites only its bits. Both public routines pass the caller's layout to Locate, which copies
// the row and adjusts register, mask and shift for the index before the chip is accessed.
const DMASHDL_REG_ROW kDmashdlFixedLayout[DMASHDL_ROWS] = DMASHDL_LAYOUT_ROWS;

namespace {

// Where the field of `row` at `index` lies; FALSE when the index is outside the row's family.
BOOLEAN Locate(const DMASHDL_REG_ROW* layout, ULONG groupCount, ULONG row, ULONG index, DMASHDL_REG_ROW* at)
{
    if (row >= DMASHDL_ROWS || layout[row].Register == 0) {
        return FALSE;
    }
    *at = layout[row];
    switch (row) {
    case DMASHDL_ROW_REFILL:
        if (index >= groupCount) {
            return FALSE;
        }
        // One bit per group in a single register: group 3 turns mask 0x10000 into 0x80000 and
        // shift 16 into 19.
        at->Mask <<= index;
        at->Shift += index;
        return TRUE;
    case DMASHDL_ROW_MAX_QUOTA:
    case DMASHDL_ROW_MIN_QUOTA:
    case DMASHDL_ROW_RSV_COUNT:
    case DMASHDL_ROW_SRC_COUNT:
        if (index >= groupCount) {
            return FALSE;
        }
        // One register per group, so mask and shift stay as they are: group 5 lies 20 bytes above
        // the base.
        at->Register += 4 * index;
        return TRUE;
    case DMASHDL_ROW_QUEUE_MAPPING:
    case DMASHDL_ROW_PRIORITY_MAPPING: {
        const ULONG count = row == DMASHDL_ROW_QUEUE_MAPPING ? DMASHDL_QUEUES : DMASHDL_PRIORITIES;
        if (index >= count) {
            return FALSE;
        }
        // Eight 4-bit fields per register: queue 13 gives base + 4, shift 20 and mask 0xF00000.
        at->Register += 4 * (index / 8);
        at->Shift = 4 * (index % 8);
        at->Mask <<= at->Shift;
        return TRUE;
    }
    case DMASHDL_ROW_PKT_COUNT:
        if (index >= DMASHDL_QUEUES) {
            return FALSE;
        }
        // Two 16-bit counts per register: queue 5 is the upper half of the register at base + 8.
        at->Register += 4 * (index / 2);
        at->Shift = 16 * (index % 2);
        at->Mask <<= at->Shift;
        return TRUE;
    default:
        return index == 0;
    }
}

// The value of a mapping field is itself a group number, so DmashdlWriteField also checks it
// against the group count.
BOOLEAN IsMapping(ULONG row)
{
    return row == DMASHDL_ROW_QUEUE_MAPPING || row == DMASHDL_ROW_PRIORITY_MAPPING;
}

}  // namespace

BOOLEAN DmashdlWriteField(PMP_ADAPTER adapter, const DMASHDL_REG_ROW* layout, ULONG groupCount, ULONG row,
                          ULONG index, ULONG value)
{
    DMASHDL_REG_ROW at{};
    if (layout == nullptr || !Locate(layout, groupCount, row, index, &at) ||
        (IsMapping(row) && value >= groupCount)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "DMA scheduler: row %u index %u value %u refused",
                 static_cast<unsigned>(row), static_cast<unsigned>(index), static_cast<unsigned>(value));
        return FALSE;
    }
    // Other fields share the register, so its current bits outside the mask are written back
    // unchanged.
    ULONG current = 0;
    (void)HifIoRead32(adapter, at.Register, &current);
    (void)HifIoWrite32(adapter, at.Register, (current & ~at.Mask) | ((value << at.Shift) & at.Mask));
    return TRUE;
}

ULONG DmashdlReadField(PMP_ADAPTER adapter, const DMASHDL_REG_ROW* layout, ULONG row, ULONG index, PULONG field)
{
    DMASHDL_REG_ROW at{};
    // Stays 0 when the row or index is refused, so the result and the decoded field are then both
    // 0.
    ULONG value = 0;
    if (layout == nullptr || !Locate(layout, DMASHDL_GROUPS, row, index, &at)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "DMA scheduler: row %u index %u not readable",
                 static_cast<unsigned>(row), static_cast<unsigned>(index));
    } else {
        (void)HifIoRead32(adapter, at.Register, &value);
    }
    if (field != nullptr) {
        *field = (value & at.Mask) >> at.Shift;
    }
    return value;
}
