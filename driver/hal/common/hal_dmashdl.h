// The chip's DMA scheduler: how the 32 hardware transmit queues share the packet memories. Each queue
// belongs to one of 16 groups, each group has a minimum and a maximum page quota and may be refilled,
// priorities map to groups, and two totals bound the pages of the two packet memories (PLE and PSE).
//
// The registers are the same on the second and third generations. The second generation's routines
// use the fixed layout below and their own value table; the third generation reads the layout from
// the chip descriptor's `DmaSchedulerTable`. Both go through one field writer: every setter is a
// read-modify-write of one register that changes only its field, and indexes or group values out of
// range are refused with a trace and write nothing.
#pragma once

#include "hal/common/hal_chip_types.h"

#define DMASHDL_GROUPS 16
#define DMASHDL_QUEUES 32
#define DMASHDL_PRIORITIES 16

#define DMASHDL_REG_OPTIONAL_CONTROL 0x7C026008u  // third generation: bits 16-23 and 0-15, the two option values
#define DMASHDL_REG_PAGE_SETTING 0x7C02600Cu      // bit 16 the option flag; 3601 clears bit 12
#define DMASHDL_REG_REFILL 0x7C026010u            // bit 16 + g: refill disabled for group g
#define DMASHDL_REG_PKT_MAX_PAGE 0x7C02601Cu      // bits 0-11 PLE, bits 16-27 PSE maximum pages
#define DMASHDL_REG_GROUP_CONTROL 0x7C026020u     // + 4g: bits 0-11 minimum, bits 16-27 maximum quota
#define DMASHDL_REG_QUEUE_MAPPING 0x7C026060u     // + 4(q / 8): 4 bits per queue
#define DMASHDL_REG_PRIORITY_MAPPING 0x7C026070u  // + 4(p / 8): 4 bits per priority
#define DMASHDL_REG_STATUS 0x7C026140u            // + 4g: bits 16-27 reserved, bits 0-11 source pages
#define DMASHDL_REG_PKT_COUNT 0x7C026180u         // + 4(q / 2): packet counts of a queue pair
#define DMASHDL_PAGE_SETTING_3601_CLEAR 0x1000u   // bit 12 of the page setting, cleared last on 3601

// The rows of a register layout, in the order the third generation's table holds them.
enum DMASHDL_ROW : ULONG {
    DMASHDL_ROW_PLE_MAX_PAGE = 0,
    DMASHDL_ROW_PSE_MAX_PAGE,
    DMASHDL_ROW_REFILL,
    DMASHDL_ROW_MAX_QUOTA,
    DMASHDL_ROW_MIN_QUOTA,
    DMASHDL_ROW_QUEUE_MAPPING,
    DMASHDL_ROW_EMPTY,
    DMASHDL_ROW_OPTION_FLAG,
    DMASHDL_ROW_PRIORITY_MAPPING,
    DMASHDL_ROW_RSV_COUNT,
    DMASHDL_ROW_SRC_COUNT,
    DMASHDL_ROW_PKT_COUNT,
    DMASHDL_ROW_OPTION_VALUE1,
    DMASHDL_ROW_OPTION_VALUE2,
    DMASHDL_ROWS
};

// One row: the register (the base of an indexed family), the field's mask at index 0 and its shift.
typedef struct _DMASHDL_REG_ROW {
    ULONG Register;
    ULONG Mask;
    ULONG Shift;
} DMASHDL_REG_ROW;

// The layout of every chip with this scheduler (the third generation's table carries a copy).
#define DMASHDL_LAYOUT_ROWS                                                                      \
    {                                                                                            \
        {DMASHDL_REG_PKT_MAX_PAGE, 0x00000FFFu, 0}, {DMASHDL_REG_PKT_MAX_PAGE, 0x0FFF0000u, 16}, \
            {DMASHDL_REG_REFILL, 0x00010000u, 16}, {DMASHDL_REG_GROUP_CONTROL, 0x0FFF0000u, 16}, \
            {DMASHDL_REG_GROUP_CONTROL, 0x00000FFFu, 0}, {DMASHDL_REG_QUEUE_MAPPING, 0xFu, 0},   \
            {0, 0, 0}, {DMASHDL_REG_PAGE_SETTING, 0x00010000u, 16},                              \
            {DMASHDL_REG_PRIORITY_MAPPING, 0xFu, 0}, {DMASHDL_REG_STATUS, 0x0FFF0000u, 16},       \
            {DMASHDL_REG_STATUS, 0x00000FFFu, 0}, {DMASHDL_REG_PKT_COUNT, 0x0000FFFFu, 0},       \
            {DMASHDL_REG_OPTIONAL_CONTROL, 0x00FF0000u, 16}, {                                   \
            DMASHDL_REG_OPTIONAL_CONTROL, 0x0000FFFFu, 0                                         \
        }                                                                                        \
    }

// The values both generations program; refill non-zero enables the group's refill.
typedef struct _DMASHDL_QUOTAS {
    UCHAR OptionFlag;
    UCHAR Pad;
    USHORT PleMaxPages;
    USHORT PseMaxPages;
    USHORT MaxQuota[DMASHDL_GROUPS];
    USHORT MinQuota[DMASHDL_GROUPS];
    UCHAR QueueGroup[DMASHDL_QUEUES];
    UCHAR PriorityGroup[DMASHDL_PRIORITIES];
} DMASHDL_QUOTAS;

// The second generation's own table (fixed registers): refill as 16 u16 words.
typedef struct _DMASHDL_TABLE_ARVEL2X {
    DMASHDL_QUOTAS Quotas;
    USHORT Refill[DMASHDL_GROUPS];
} DMASHDL_TABLE_ARVEL2X;

// The third generation's table: refill as 16 bytes, two option values, then the register layout.
struct _DMASHDL_REG_TABLE {
    DMASHDL_QUOTAS Quotas;
    UCHAR Refill[DMASHDL_GROUPS];
    USHORT OptionValue1;
    USHORT OptionValue2;
    ULONG GroupCount;  // 16
    ULONG Zero;
    DMASHDL_REG_ROW Rows[DMASHDL_ROWS];
};

// The fixed layout of the second generation's routines.
extern const DMASHDL_REG_ROW kDmashdlFixedLayout[DMASHDL_ROWS];

// Writes `value` into the field of `row` at `index` (group, queue or priority; 0 for the single
// fields). FALSE, with a trace and nothing written, for an index at or above the field's count
// (`groupCount` groups), a mapping value at or above `groupCount`, or an empty row.
BOOLEAN DmashdlWriteField(PMP_ADAPTER adapter, const DMASHDL_REG_ROW* layout, ULONG groupCount, ULONG row,
                          ULONG index, ULONG value);
// Reads the register of `row` at `index` whole; the decoded field goes to *field when given.
ULONG DmashdlReadField(PMP_ADAPTER adapter, const DMASHDL_REG_ROW* layout, ULONG row, ULONG index, PULONG field);
