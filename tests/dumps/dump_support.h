// The chip dumps over a simulated chip: what a dump wrote to the chip and read from it (the chip's
// transcript) and the dump lines it wrote (the trace records named "ChipDump").
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "hal/chips/chip_dump.h"
#include "hal/hal_bus.h"
#include "kshim/host/recorder.h"

namespace dumptest {

using haltest::Access;
using haltest::Bus;

// Every test records dump lines at warning level and starts from empty captures.
class DumpTest : public haltest::BusTest {
protected:
    void SetUp() override
    {
        haltest::BusTest::SetUp();
        kshim::host::TraceSetLevel(TRACE_LEVEL_WARNING);
        kshim::host::TraceSetCapacity(1u << 18);
        kshim::host::TraceClear();
    }
};

inline std::string Hex(uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

// The dump lines written so far, oldest first.
inline std::vector<std::string> Lines()
{
    std::vector<std::string> lines;
    for (const kshim::host::TraceRecord& r : kshim::host::TraceEvents(CHIP_DUMP_EVENT)) {
        lines.push_back(r.text);
    }
    return lines;
}

// Lines that start with `prefix`.
inline std::vector<std::string> LinesStarting(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : Lines()) {
        if (l.rfind(prefix, 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

inline size_t CountLines(const std::string& text)
{
    const std::vector<std::string> lines = Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

inline bool HasLine(const std::string& text) { return CountLines(text) != 0; }

// Chip registers read (or written), in order.
inline std::vector<uint32_t> Accessed(const Bus& bus, bool write)
{
    std::vector<uint32_t> out;
    for (const Access& a : bus.chip.Transcript()) {
        if (a.space == Access::Space::Bar && a.write == write && a.chipAddress) {
            out.push_back(*a.chipAddress);
        }
    }
    return out;
}

inline size_t Reads(const Bus& bus, uint32_t reg)
{
    const std::vector<uint32_t> r = Accessed(bus, false);
    return static_cast<size_t>(std::count(r.begin(), r.end(), reg));
}

// Every register write the chip saw: {register, value}, in order.
inline std::vector<std::pair<uint32_t, uint32_t>> Writes(const Bus& bus)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Access& a : bus.chip.Transcript()) {
        if (a.space == Access::Space::Bar && a.write && a.chipAddress) {
            out.emplace_back(*a.chipAddress, static_cast<uint32_t>(a.value));
        }
    }
    return out;
}

// Values written to one register, in order.
inline std::vector<uint32_t> WritesTo(const Bus& bus, uint32_t reg)
{
    std::vector<uint32_t> out;
    for (const auto& [r, v] : Writes(bus)) {
        if (r == reg) {
            out.push_back(v);
        }
    }
    return out;
}

// BAR offsets of the accesses that reached no chip register (a dump must reach every register it
// names), as text for a failure message; empty when every access reached one.
inline std::string Undecoded(const Bus& bus)
{
    std::string out;
    for (const Access& a : bus.chip.Transcript()) {
        if (a.space == Access::Space::Bar && !a.chipAddress) {
            out += (a.write ? " W" : " R") + Hex(a.offset);
        }
    }
    return out;
}

// A result register that reads the last selector written to its select register, XOR a mark: a line
// then shows which selector produced it.
constexpr uint32_t kEchoMark = 0x5A000000;
inline void EchoSelector(Bus& bus, uint32_t select, uint32_t result)
{
    bus.chip.SetReadHook(result, [select](sim::chip::RegisterFile& regs, uint32_t) { return regs.Get(select) ^ kEchoMark; });
}

// The ids the dumps serve, one per chip code the dumps treat apart, and their aliases.
struct ChipCase {
    USHORT id;
    const char* name;
};
constexpr ChipCase kSecondGeneration[] = {{0x3501, "3501"}, {0x3504, "3504"}, {0x0C01, "0C01"},
                                          {0x3502, "3502"}, {0x0C02, "0C02"}, {0x3503, "3503"}};
constexpr ChipCase kThirdGeneration[] = {{0x3602, "3602"}, {0x3603, "3603"}, {0x0C04, "0C04"},
                                         {0x3601, "3601"}, {0x0C03, "0C03"}};

}  // namespace dumptest
