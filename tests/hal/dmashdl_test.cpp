// The DMA scheduler of every chip with one: the registers after the chip's programming routine equal
// the chip's quota table, a second run leaves them as they are, setters change only their field,
// out-of-range indexes and groups write nothing, and 3601 ends with bit 12 of the page setting clear.
#include "hal_bus.h"

#include <cstdio>
#include <map>
#include <string>

#include "hal/chips/qz3501.h"
#include "hal/chips/qz3503.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_dmashdl.h"

namespace {

using haltest::Bus;
using DmaScheduler = haltest::BusTest;

constexpr uint32_t kOptionalControl = 0x7C026008;
constexpr uint32_t kPageSetting = 0x7C02600C;
constexpr uint32_t kRefill = 0x7C026010;
constexpr uint32_t kMaxPages = 0x7C02601C;
constexpr uint32_t kGroupControl = 0x7C026020;
constexpr uint32_t kQueueMapping = 0x7C026060;
constexpr uint32_t kPriorityMapping = 0x7C026070;

struct Range {
    int first;
    int last;
    int group;
};

// One chip's row of the scheduler table.
struct ChipTable {
    USHORT deviceId;
    uint32_t ple;
    uint32_t pse;
    uint32_t refilledGroups;  // 2 (groups 0-1) or 4 (groups 0-3)
    uint32_t maxQuota;        // of the refilled groups
    uint32_t minQuota;
    bool group15;  // group 15 held at 48 pages (maximum; minimum too on the second generation)
    bool group15Min;
    std::vector<Range> queues;
    bool thirdGeneration;
};

const std::vector<Range> kSecondGenerationQueues = {{0, 3, 0}, {4, 7, 1}, {8, 18, 0}, {19, 23, 1}, {24, 26, 0},
                                                    {27, 31, 1}};

const ChipTable kTables[] = {
    {0x3501, 1, 0, 2, 4095, 3, false, false, kSecondGenerationQueues, false},
    {0x3502, 1, 0, 2, 4095, 3, false, false, kSecondGenerationQueues, false},
    {0x3503, 1, 24, 2, 4095, 3, true, true, kSecondGenerationQueues, false},
    {0x3602, 1, 24, 4, 4095, 16, true, false,
     {{0, 3, 0}, {4, 7, 1}, {8, 15, 0}, {16, 16, 3}, {17, 18, 0}, {19, 23, 1}, {24, 26, 0}, {27, 31, 1}}, true},
    {0x0C03, 1, 24, 4, 1504, 16, true, false,
     {{0, 3, 0},
      {4, 6, 1},
      {7, 7, 2},
      {8, 10, 0},
      {11, 11, 2},
      {12, 14, 1},
      {15, 15, 2},
      {16, 16, 3},
      {17, 18, 0},
      {19, 19, 1},
      {20, 20, 3},
      {21, 23, 1},
      {24, 26, 0},
      {27, 31, 1}},
     true},
};

// The register words the table gives, from the register layout: 4-bit groups eight to a word,
// quotas as {minimum bits 0-11, maximum bits 16-27}, refill disabled at bit 16 + group.
std::map<uint32_t, uint32_t> Expected(const ChipTable& t)
{
    std::map<uint32_t, uint32_t> regs;
    regs[kMaxPages] = t.ple | (t.pse << 16);
    uint32_t disabled = 0;
    for (uint32_t g = t.refilledGroups; g < 16; ++g) {
        disabled |= 1u << (16 + g);
    }
    regs[kRefill] = disabled;
    for (uint32_t g = 0; g < 16; ++g) {
        uint32_t maxQuota = g < t.refilledGroups ? t.maxQuota : 0;
        uint32_t minQuota = g < t.refilledGroups ? t.minQuota : 0;
        if (g == 15 && t.group15) {
            maxQuota = 48;
            minQuota = t.group15Min ? 48 : 0;
        }
        regs[kGroupControl + 4 * g] = minQuota | (maxQuota << 16);
    }
    for (uint32_t w = 0; w < 4; ++w) {
        regs[kQueueMapping + 4 * w] = 0;
    }
    for (const Range& r : t.queues) {
        for (int q = r.first; q <= r.last; ++q) {
            regs[kQueueMapping + 4 * (q / 8)] |= static_cast<uint32_t>(r.group) << (4 * (q % 8));
        }
    }
    regs[kPriorityMapping] = 0x76543210;
    regs[kPriorityMapping + 4] = 0xFEDCBA98;
    regs[kPageSetting] = 0;  // option flag 0
    regs[kOptionalControl] = t.thirdGeneration ? 0x0005800F : 0;
    return regs;
}

std::string Hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

TEST_F(DmaScheduler, EveryChipProgramsItsTableAndASecondRunChangesNothing)
{
    for (const ChipTable& t : kTables) {
        SCOPED_TRACE(Hex32(t.deviceId));
        Bus bus(t.deviceId);
        ASSERT_NE(bus.adapter->HalOps.DmashdlInit, nullptr);
        bus.adapter->HalOps.DmashdlInit(bus.adapter);
        const std::map<uint32_t, uint32_t> expected = Expected(t);
        for (const auto& [reg, value] : expected) {
            EXPECT_EQ(Hex32(bus.chip.Peek(reg)), Hex32(value)) << "register " << Hex32(reg);
        }
        // The second run maps every queue and priority again, whatever the mapping words held.
        for (uint32_t w = 0; w < 4; ++w) {
            bus.chip.Poke(kQueueMapping + 4 * w, 0xFFFFFFFF);
        }
        bus.chip.Poke(kPriorityMapping, 0xFFFFFFFF);
        bus.chip.Poke(kPriorityMapping + 4, 0xFFFFFFFF);
        bus.adapter->HalOps.DmashdlInit(bus.adapter);
        for (const auto& [reg, value] : expected) {
            EXPECT_EQ(Hex32(bus.chip.Peek(reg)), Hex32(value)) << "register " << Hex32(reg) << " after a second run";
        }
    }
}

// The first run writes PLE then PSE pages, then per group refill, maximum and minimum quota.
TEST_F(DmaScheduler, ProgrammingStartsWithThePageTotalsThenGoesGroupByGroup)
{
    Bus bus(0x3502);
    bus.adapter->HalOps.DmashdlInit(bus.adapter);
    std::vector<uint32_t> order;
    for (const sim::chip::Access& a : bus.chip.Transcript()) {
        if (a.write && a.chipAddress && (order.empty() || order.back() != *a.chipAddress)) {
            order.push_back(*a.chipAddress);
        }
    }
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(order[0], kMaxPages);
    EXPECT_EQ(order[1], kRefill);
    EXPECT_EQ(order[2], kGroupControl);
    EXPECT_EQ(order[3], kRefill);
    EXPECT_EQ(order[4], kGroupControl + 4);
}

TEST_F(DmaScheduler, The3601EndsWithBit12OfThePageSettingClear)
{
    // Option flag 0 clears bit 16 on both; only 3601 clears bit 12.
    for (const auto& [id, expected] : {std::pair<USHORT, uint32_t>{0x0C03, 0xFFFEEFFF}, {0x3602, 0xFFFEFFFF}}) {
        SCOPED_TRACE(Hex32(id));
        Bus bus(id);
        bus.chip.Poke(kPageSetting, 0xFFFFFFFF);
        bus.adapter->HalOps.DmashdlInit(bus.adapter);
        EXPECT_EQ(Hex32(bus.chip.Peek(kPageSetting)), Hex32(expected));
    }
}

// Setters of both generations keep every bit outside their field and refuse what lies outside the
// scheduler: nothing at all is written for them.
TEST_F(DmaScheduler, SettersChangeOnlyTheirFieldAndRefuseOutOfRangeValues)
{
    struct Setters {
        USHORT deviceId;
        BOOLEAN (*queue)(PMP_ADAPTER, ULONG, ULONG);
        BOOLEAN (*maxQuota)(PMP_ADAPTER, ULONG, ULONG);
        BOOLEAN (*minQuota)(PMP_ADAPTER, ULONG, ULONG);
        BOOLEAN (*refill)(PMP_ADAPTER, ULONG, ULONG);
        BOOLEAN (*priority)(PMP_ADAPTER, ULONG, ULONG);
        VOID (*pse)(PMP_ADAPTER, ULONG);
    };
    const Setters rows[] = {
        {0x3502, qz3501HalDmashdlSetQueueMapping, qz3501HalDmashdlSetMaxQuota, qz3501HalDmashdlSetMinQuota,
         qz3501HalDmashdlSetRefill, qz3501HalDmashdlSetUserDefinedPriority, qz3501HalDmashdlSetPseMaxPage},
        {0x3503, qz3503HalDmashdlSetQueueMapping, qz3503HalDmashdlSetMaxQuota, qz3503HalDmashdlSetMinQuota,
         qz3503HalDmashdlSetRefill, qz3501HalDmashdlSetUserDefinedPriority, qz3501HalDmashdlSetPseMaxPage},
        {0x3602, AsicArvel3xDmashdlSetQueueMapping, AsicArvel3xDmashdlSetMaxQuota, AsicArvel3xDmashdlSetMinQuota,
         AsicArvel3xDmashdlSetRefill, AsicArvel3xDmashdlSetUserDefinedPriority, AsicArvel3xDmashdlSetPseMaxPage},
    };
    for (const Setters& s : rows) {
        SCOPED_TRACE(Hex32(s.deviceId));
        Bus bus(s.deviceId);
        bus.chip.Poke(kQueueMapping + 4, 0xAAAAAAAA);
        bus.chip.Poke(kGroupControl + 4 * 15, 0xF000F000);
        bus.chip.Poke(kRefill, 0x0000FFFF);
        bus.chip.Poke(kMaxPages, 0xF000F000);
        EXPECT_TRUE(s.queue(bus.adapter, 13, 7));  // queue 13: word 1, bits 20-23
        EXPECT_EQ(Hex32(bus.chip.Peek(kQueueMapping + 4)), Hex32(0xAA7AAAAA));
        EXPECT_TRUE(s.maxQuota(bus.adapter, 15, 0x123));
        EXPECT_TRUE(s.minQuota(bus.adapter, 15, 0x456));
        EXPECT_EQ(Hex32(bus.chip.Peek(kGroupControl + 4 * 15)), Hex32(0xF123F456));
        EXPECT_TRUE(s.refill(bus.adapter, 3, 0));  // refill off: bit 19 set
        EXPECT_TRUE(s.refill(bus.adapter, 0, 1));
        EXPECT_EQ(Hex32(bus.chip.Peek(kRefill)), Hex32(0x0008FFFF));
        s.pse(bus.adapter, 24);
        EXPECT_EQ(Hex32(bus.chip.Peek(kMaxPages)), Hex32(0xF018F000));

        bus.chip.ClearTranscript();
        EXPECT_FALSE(s.queue(bus.adapter, 5, 16));  // group 16 does not exist
        EXPECT_FALSE(s.queue(bus.adapter, 32, 1));
        EXPECT_FALSE(s.maxQuota(bus.adapter, 16, 1));
        EXPECT_FALSE(s.minQuota(bus.adapter, 16, 1));
        EXPECT_FALSE(s.refill(bus.adapter, 16, 1));
        EXPECT_FALSE(s.priority(bus.adapter, 2, 16));
        size_t writes = 0;
        for (const sim::chip::Access& a : bus.chip.Transcript()) {
            writes += a.write ? 1 : 0;
        }
        EXPECT_EQ(writes, 0u);
    }
}

// The third generation's getters read what the chip holds: quotas of a group, the packet count of a
// queue (queue pairs share a register, the odd queue in the upper half), reserved and source pages.
TEST_F(DmaScheduler, ThirdGenerationGettersReadTheChipsCounts)
{
    Bus bus(0x3602);
    bus.chip.Poke(kGroupControl + 4 * 2, 0x0FA00010);
    bus.chip.Poke(0x7C026180 + 4 * 3, 0x00070009);  // queues 6 and 7
    bus.chip.Poke(0x7C026140 + 4 * 1, 0x002A0015);
    EXPECT_EQ(AsicArvel3xDmashdlGetGroupControl(bus.adapter, 2), 0x0FA00010u);
    EXPECT_EQ(AsicArvel3xDmashdlGetPKTCount(bus.adapter, 7), 0x00070009u);
    EXPECT_EQ(AsicArvel3xDmashdlGetRsvCount(bus.adapter, 1), 0x002A0015u);
    EXPECT_EQ(AsicArvel3xDmashdlGetSrcCount(bus.adapter, 1), 0x002A0015u);
    ULONG field = 0;
    const DMASHDL_REG_TABLE* table = bus.adapter->HalInfo.DmaSchedulerTable;
    ASSERT_NE(table, nullptr);
    (void)DmashdlReadField(bus.adapter, table->Rows, DMASHDL_ROW_PKT_COUNT, 7, &field);
    EXPECT_EQ(field, 7u);
    (void)DmashdlReadField(bus.adapter, table->Rows, DMASHDL_ROW_PKT_COUNT, 6, &field);
    EXPECT_EQ(field, 9u);
    (void)DmashdlReadField(bus.adapter, table->Rows, DMASHDL_ROW_RSV_COUNT, 1, &field);
    EXPECT_EQ(field, 42u);
    (void)DmashdlReadField(bus.adapter, table->Rows, DMASHDL_ROW_SRC_COUNT, 1, &field);
    EXPECT_EQ(field, 21u);
}

}  // namespace
