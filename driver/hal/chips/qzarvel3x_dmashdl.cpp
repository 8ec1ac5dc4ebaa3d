// The third generation's DMA scheduler routines over the register layout of the chip's table.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qzarvel3x.h"

#include "hal/common/hal_dmashdl.h"
#include "platform/ndiscommon/adapter.h"

namespace {

// Source of the register layout for the whole file. The pointer may be null, and each user deals
// with that itself: Write refuses, the read helper passes null rows on, and the programming
// routine returns early.
const DMASHDL_REG_TABLE* Table(PMP_ADAPTER adapter)
{
    return adapter->HalInfo.DmaSchedulerTable;
}

// Common path of the setters: `row` picks the field and `index` the group, queue or priority
// within it. The table's group count goes along with the rows so that out-of-range groups can be
// refused. Without a table nothing is written and the result is FALSE.
BOOLEAN Write(PMP_ADAPTER adapter, ULONG row, ULONG index, ULONG value)
{
    const DMASHDL_REG_TABLE* table = Table(adapter);
    if (table == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "DMA scheduler: the chip has no scheduler table");
        return FALSE;
    }
    return DmashdlWriteField(adapter, table->Rows, table->GroupCount, row, index, value);
}

// Returns the register as read and hands the decoded field back through `field`, which may be null
// when only the raw word is wanted. Unlike Write, it traces nothing itself when the table is
// absent.
ULONG Arvel3xDmashdlRead(PMP_ADAPTER adapter, ULONG row, ULONG index, PULONG field)
{
    const DMASHDL_REG_TABLE* table = Table(adapter);
    return DmashdlReadField(adapter, table != nullptr ? table->Rows : nullptr, row, index, field);
}

}  // namespace

VOID AsicArvel3xDmashdlSetPleMaxPage(PMP_ADAPTER adapter, ULONG value)
{
    (void)Write(adapter, DMASHDL_ROW_PLE_MAX_PAGE, 0, value);
}

VOID AsicArvel3xDmashdlSetPseMaxPage(PMP_ADAPTER adapter, ULONG value)
{
    (void)Write(adapter, DMASHDL_ROW_PSE_MAX_PAGE, 0, value);
}

BOOLEAN AsicArvel3xDmashdlSetRefill(PMP_ADAPTER adapter, ULONG group, ULONG enable)
{
    // The hardware bit disables refill, so the sense is inverted here: enable 1 (or any other
    // non-zero value) writes 0, and enable 0 writes 1.
    return Write(adapter, DMASHDL_ROW_REFILL, group, enable != 0 ? 0 : 1);
}

BOOLEAN AsicArvel3xDmashdlSetMaxQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota)
{
    return Write(adapter, DMASHDL_ROW_MAX_QUOTA, group, quota);
}

BOOLEAN AsicArvel3xDmashdlSetMinQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota)
{
    return Write(adapter, DMASHDL_ROW_MIN_QUOTA, group, quota);
}

BOOLEAN AsicArvel3xDmashdlSetQueueMapping(PMP_ADAPTER adapter, ULONG queue, ULONG group)
{
    // The queue selects the field and the group is the value stored in it; swapping the two would
    // still compile, as both are ULONG.
    return Write(adapter, DMASHDL_ROW_QUEUE_MAPPING, queue, group);
}

BOOLEAN AsicArvel3xDmashdlSetUserDefinedPriority(PMP_ADAPTER adapter, ULONG priority, ULONG group)
{
    return Write(adapter, DMASHDL_ROW_PRIORITY_MAPPING, priority, group);
}

// Any non-zero flag is reduced to 1, so 4 is written as 1.
VOID AsicArvel3xDmashdlSetSlotArbiter(PMP_ADAPTER adapter, ULONG flag)
{
    (void)Write(adapter, DMASHDL_ROW_OPTION_FLAG, 0, flag != 0 ? 1 : 0);
}

// Two independent writes; the second is attempted even if the first is refused.
VOID AsicArvel3xDmashdlSetOptionalControl(PMP_ADAPTER adapter, ULONG value1, ULONG value2)
{
    (void)Write(adapter, DMASHDL_ROW_OPTION_VALUE1, 0, value1);
    (void)Write(adapter, DMASHDL_ROW_OPTION_VALUE2, 0, value2);
}

ULONG AsicArvel3xDmashdlGetGroupControl(PMP_ADAPTER adapter, ULONG group)
{
    // Preset to zero so that the trace prints a defined number even if a read leaves them
    // untouched.
    ULONG maxQuota = 0;
    ULONG minQuota = 0;
    // This raw word is the one traced and returned; the minimum quota read below contributes only
    // its decoded field.
    const ULONG value = Arvel3xDmashdlRead(adapter, DMASHDL_ROW_MAX_QUOTA, group, &maxQuota);
    (void)DmashdlReadField(adapter, Table(adapter) != nullptr ? Table(adapter)->Rows : nullptr, DMASHDL_ROW_MIN_QUOTA,
                           group, &minQuota);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "DMA scheduler group %u: 0x%08X, max quota %u, min quota %u",
             static_cast<unsigned>(group), static_cast<unsigned>(value), static_cast<unsigned>(maxQuota),
             static_cast<unsigned>(minQuota));
    return value;
}

ULONG AsicArvel3xDmashdlGetPKTCount(PMP_ADAPTER adapter, ULONG queue)
{
    ULONG count = 0;
    const ULONG value = Arvel3xDmashdlRead(adapter, DMASHDL_ROW_PKT_COUNT, queue, &count);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "DMA scheduler queue %u: 0x%08X, %u packets",
             static_cast<unsigned>(queue), static_cast<unsigned>(value), static_cast<unsigned>(count));
    return value;
}

ULONG AsicArvel3xDmashdlGetPktMaxPage(PMP_ADAPTER adapter)
{
    ULONG ple = 0;
    ULONG pse = 0;
    // The PLE row's raw word is the result; the PSE read only fills in the trace.
    const ULONG value = Arvel3xDmashdlRead(adapter, DMASHDL_ROW_PLE_MAX_PAGE, 0, &ple);
    (void)Arvel3xDmashdlRead(adapter, DMASHDL_ROW_PSE_MAX_PAGE, 0, &pse);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "DMA scheduler: 0x%08X, PLE max %u pages, PSE max %u pages",
             static_cast<unsigned>(value), static_cast<unsigned>(ple), static_cast<unsigned>(pse));
    return value;
}

ULONG AsicArvel3xDmashdlGetRefill(PMP_ADAPTER adapter)
{
    // No field is decoded, because the trace shows the disable bits of all groups at once, taken
    // from the upper half: 0x00050000 gives the mask 0x0005. That shift is fixed here and does not
    // follow the table.
    const ULONG value = Arvel3xDmashdlRead(adapter, DMASHDL_ROW_REFILL, 0, nullptr);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "DMA scheduler refill: 0x%08X, disabled groups 0x%04X",
             static_cast<unsigned>(value), static_cast<unsigned>(value >> 16));
    return value;
}

ULONG AsicArvel3xDmashdlGetRsvCount(PMP_ADAPTER adapter, ULONG group)
{
    ULONG count = 0;
    const ULONG value = Arvel3xDmashdlRead(adapter, DMASHDL_ROW_RSV_COUNT, group, &count);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "DMA scheduler group %u: %u reserved pages",
             static_cast<unsigned>(group), static_cast<unsigned>(count));
    return value;
}

ULONG AsicArvel3xDmashdlGetSrcCount(PMP_ADAPTER adapter, ULONG group)
{
    ULONG count = 0;
    const ULONG value = Arvel3xDmashdlRead(adapter, DMASHDL_ROW_SRC_COUNT, group, &count);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "DMA scheduler group %u: %u source pages",
             static_cast<unsigned>(group), static_cast<unsigned>(count));
    return value;
}

// Results of the individual writes are dropped, so one refused field does not stop the rest from
// being programmed.
VOID AsicArvel3xDmashdlProgram(PMP_ADAPTER adapter)
{
    const DMASHDL_REG_TABLE* table = Table(adapter);
    // Checked once up front: the table is dereferenced below, and each setter would otherwise
    // trace the same error.
    if (table == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "DMA scheduler: the chip has no scheduler table");
        return;
    }
    const DMASHDL_QUOTAS& q = table->Quotas;
    AsicArvel3xDmashdlSetPleMaxPage(adapter, q.PleMaxPages);
    AsicArvel3xDmashdlSetPseMaxPage(adapter, q.PseMaxPages);
    // The loop bound is the constant, while Write passes the table's own group count, so groups
    // the chip does not have are refused and skipped.
    for (ULONG g = 0; g < DMASHDL_GROUPS; ++g) {
        (void)AsicArvel3xDmashdlSetRefill(adapter, g, table->Refill[g]);
        (void)AsicArvel3xDmashdlSetMaxQuota(adapter, g, q.MaxQuota[g]);
        (void)AsicArvel3xDmashdlSetMinQuota(adapter, g, q.MinQuota[g]);
    }
    for (ULONG queue = 0; queue < DMASHDL_QUEUES; ++queue) {
        (void)AsicArvel3xDmashdlSetQueueMapping(adapter, queue, q.QueueGroup[queue]);
    }
    for (ULONG p = 0; p < DMASHDL_PRIORITIES; ++p) {
        (void)AsicArvel3xDmashdlSetUserDefinedPriority(adapter, p, q.PriorityGroup[p]);
    }
    AsicArvel3xDmashdlSetSlotArbiter(adapter, q.OptionFlag);
    // These two values come from the table itself, not from its quotas like the option flag above.
    AsicArvel3xDmashdlSetOptionalControl(adapter, table->OptionValue1, table->OptionValue2);
}
