// The connection-subsystem bus health check of 3501 and 3502 over a simulated chip: the result for a
// healthy bus, a stopped clock and a hang on each chip (whose hang bits have opposite senses), and the
// debug registers each outcome reads, in order.
#include "hal_bus.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"

namespace {

using haltest::Bus;
using ConnsysCheck = haltest::BusTest;

std::string Hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

// Chip addresses read, in order (the selector window's BAR offsets appear as the chip registers
// they reach on the second generation: 0xE0xxx is 0x7C060xxx).
std::vector<uint32_t> Reads(const Bus& bus)
{
    std::vector<uint32_t> out;
    for (const sim::chip::Access& a : bus.chip.Transcript()) {
        if (!a.write && a.chipAddress) {
            out.push_back(*a.chipAddress);
        }
    }
    return out;
}

bool Contains(const std::vector<uint32_t>& reads, std::initializer_list<uint32_t> run)
{
    return std::search(reads.begin(), reads.end(), run.begin(), run.end()) != reads.end();
}

size_t Count(const std::vector<uint32_t>& reads, uint32_t reg)
{
    return static_cast<size_t>(std::count(reads.begin(), reads.end(), reg));
}

TEST_F(ConnsysCheck, BothChipsHaveTheCheckAndAHealthyBusAnswersZero)
{
    for (USHORT id : {0x3501, 0x0C01, 0x3502, 0x0C02}) {
        SCOPED_TRACE(Hex(id));
        Bus bus(id);
        ASSERT_NE(bus.adapter->HalOps.CheckConnsysStatus, nullptr);
        EXPECT_EQ(bus.adapter->HalOps.CheckConnsysStatus(bus.adapter), 0u);
        const std::vector<uint32_t> reads = Reads(bus);
        EXPECT_TRUE(Contains(reads, {0x7C001000, 0x7C00E2A8, 0x7C00E2B0})) << "the bus status and the two words";
        EXPECT_EQ(Count(reads, 0x7C060150), 0u) << "no selector dump on a healthy bus";
        EXPECT_EQ(bus.chip.Peek(0x7C060000) & 1, 1u) << "the clock test starts with bit 0";
    }
    for (USHORT id : {0x3503, 0x3602, 0x0C03}) {
        Bus bus(id);
        EXPECT_EQ(bus.adapter->HalOps.CheckConnsysStatus, nullptr) << Hex(id);
    }
}

TEST_F(ConnsysCheck, The3501ReportsAHangBeforeLookingAtTheClock)
{
    struct Row {
        const char* name;
        uint32_t clock;
        uint32_t hang;     // 0x7C06014C
        uint32_t monitor;  // 0x7C02F000 as the selector dump reads it
        ULONG result;
        size_t selectorReads;
    };
    const Row rows[] = {
        {"hang with a monitor that holds words", 0x6, 0x1, 0x100, 2, 14},
        {"hang, monitor empty", 0x0, 0x1, 0x000, 2, 0},
        {"clock stopped, no hang", 0x2, 0x0, 0x100, 2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bus bus(0x3501);
        bus.chip.Poke(0x7C060000, r.clock);
        bus.chip.Poke(0x7C06014C, r.hang);
        // The check writes 0x07FF001C to the monitor; what it holds afterwards is the chip's.
        bus.chip.SetWriteHook(0x7C02F000, [m = r.monitor](sim::chip::RegisterFile& regs, uint32_t a, uint32_t) {
            regs.Set(a, m);
        });
        std::vector<uint32_t> selectors;
        bus.chip.SetWriteHook(0x7C060138, [&selectors](sim::chip::RegisterFile& regs, uint32_t a, uint32_t v) {
            selectors.push_back(v);
            regs.Set(a, v);
        });
        EXPECT_EQ(bus.adapter->HalOps.CheckConnsysStatus(bus.adapter), r.result);
        EXPECT_EQ(bus.WritesTo(0x7C02F000), std::vector<uint64_t>{0x07FF001C});
        const std::vector<uint32_t> reads = Reads(bus);
        EXPECT_EQ(Count(reads, 0x7C060150), r.selectorReads);
        EXPECT_EQ(Count(reads, 0x7C001000), 0u) << "no healthy-path dump";
        if (r.selectorReads != 0) {
            EXPECT_EQ(selectors, (std::vector<uint32_t>{0x30001, 0x20001, 0x10001, 0x20002, 0x10002, 0x20003, 0x10003,
                                                        0x50004, 0x40004, 0x30004, 0x20004, 0x10004, 0x20005, 0x10005}));
        }
    }
}

TEST_F(ConnsysCheck, The3502ArmsItsTimeoutsAndDumpsEveryGroupOnAHang)
{
    struct Row {
        const char* name;
        uint32_t clock;
        uint32_t noHang;  // 0x7C0602D4 bit 0: 1 no hang
        ULONG result;
        bool hangDump;
    };
    const Row rows[] = {
        {"healthy", 0x6, 1, 0, false},
        {"hang with a running clock", 0x6, 0, 2, true},
        {"clock stopped, no hang", 0x4, 1, 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bus bus(0x3502);
        bus.chip.Poke(0x7C060000, r.clock);
        bus.chip.Poke(0x7C0602D4, r.noHang);
        bus.chip.Poke(0x7C00E300, 0xFFFFFFFF);
        bus.chip.Poke(0x7C00E31C, 0x00000000);
        bus.chip.Poke(0x7C00F000, 0xFFFF0100);  // monitor bit 8: the selector dump reads its words
        EXPECT_EQ(bus.adapter->HalOps.CheckConnsysStatus(bus.adapter), r.result);
        EXPECT_EQ(Hex(bus.chip.Peek(0x7C00E300)), Hex(0xFFFF817F));  // & ~0x7E80 | 0x107
        EXPECT_EQ(Hex(bus.chip.Peek(0x7C00E31C)), Hex(0x00000087));
        // Bit 9 set, the monitor value laid in, bit 9 cleared again.
        const std::vector<uint64_t> monitor = bus.WritesTo(0x7C00F000);
        ASSERT_EQ(monitor.size(), 3u);
        EXPECT_EQ(Hex(monitor[0]), Hex(0xFFFF0300));
        EXPECT_EQ(Hex(monitor[1]), Hex(0x23BC031C));  // (0xFFFF0300 & 0xFFE3) | 0x23BC001C
        EXPECT_EQ(Hex(monitor[2]), Hex(0x23BC011C));
        EXPECT_EQ(bus.WritesTo(0x7C06015C), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
        const std::vector<uint32_t> reads = Reads(bus);
        EXPECT_EQ(Count(reads, 0x7C0602C8), 6u);
        EXPECT_EQ(Count(reads, 0x7C060294), 1u);
        const bool dumped = Count(reads, 0x7C00E370) == 1;
        EXPECT_EQ(dumped, r.hangDump);
        if (r.hangDump) {
            EXPECT_TRUE(Contains(reads, {0x7C001514, 0x7C001504, 0x7C001564, 0x7C001554, 0x7C001544, 0x7C001524,
                                         0x7C001534}));
            EXPECT_TRUE(Contains(reads, {0x7C060414, 0x7C060418, 0x7C06042C, 0x7C060430, 0x7C06041C, 0x7C060420,
                                         0x7C060410}));
            EXPECT_EQ(Count(reads, 0x7C060150), 11u);  // the eleven selectors behind the monitor
            EXPECT_EQ(bus.WritesTo(0x7C060138), (std::vector<uint64_t>{0x10001, 0x20001, 0x10002, 0x20002, 0x30002,
                                                                      0x10003, 0x20003, 0x30003, 0x10004, 0x20004,
                                                                      0x10005}));
            // Once, by the other-registers dump's BAR offset 0xF1000; the healthy path's read does not follow.
            EXPECT_EQ(Count(reads, 0x7C001000), 1u);
        } else if (r.result == 0) {
            EXPECT_TRUE(Contains(reads, {0x7C001000, 0x7C00E2A8, 0x7C00E2B0}));
        } else {
            EXPECT_EQ(Count(reads, 0x7C001000), 0u) << "a stopped clock alone dumps nothing more";
        }
    }
}

}  // namespace
