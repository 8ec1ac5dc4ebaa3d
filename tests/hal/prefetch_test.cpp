// The transmit and receive start of every generation programs the chip's prefetch registers, each
// (base << 16) | depth, once and with its chip's values.
#include "hal_bus.h"

#include <vector>

namespace {

using haltest::Bus;
using Prefetch = haltest::BusTest;

// Calls the start routine in a chip's HalOps table on a simulated bus and compares the writes
// recorded for each listed register with a one-element list. A missing write, a repeated one and a
// wrong value therefore all fail the same comparison. Each table entry gets its own Bus, so no
// write carries over from one chip to the next.
struct PrefetchRow {
    uint32_t reg;
    uint32_t value;
};

struct ChipPrefetch {
    USHORT deviceId;
    std::vector<PrefetchRow> rows;
};

TEST_F(Prefetch, EachGenerationWritesItsChipsPrefetchValuesOnce)
{
    // 0x00400004 is base 0x40 with depth 4, and the next base is 0x80. On 0x3601 the rows with
    // depth 0x10 step their base by 0x100 instead.
    const ChipPrefetch chips[] = {
        {0x3502,
         {{0x7C024680, 0x00000004}, {0x7C024688, 0x00400004}, {0x7C02468C, 0x00800004}, {0x7C024690, 0x00C00004},
          {0x7C024694, 0x01000004}, {0x7C024600, 0x01400004}, {0x7C024604, 0x01800004}, {0x7C024608, 0x01C00004},
          {0x7C02460C, 0x02000004}, {0x7C024610, 0x02400004}, {0x7C024614, 0x02800004}, {0x7C024618, 0x02C00004},
          {0x7C024640, 0x03400004}, {0x7C024644, 0x03800004}}},
        {0x3602,
         {{0x7C024690, 0x00000004}, {0x7C024694, 0x00400004}, {0x7C024698, 0x00800004}, {0x7C02469C, 0x00C00004},
          {0x7C024600, 0x01000004}, {0x7C024604, 0x01400004}, {0x7C024608, 0x01800004}, {0x7C02460C, 0x01C00004},
          {0x7C024620, 0x02000004}, {0x7C024624, 0x02400004}, {0x7C024628, 0x02800004}, {0x7C02462C, 0x02C00004},
          {0x7C02463C, 0x03000004}, {0x7C024640, 0x03400004}}},
        {0x3601,
         {{0x7C024680, 0x00000004}, {0x7C024684, 0x00400004}, {0x7C024688, 0x00800004}, {0x7C02468C, 0x00C00004},
          {0x7C024600, 0x01000010}, {0x7C024604, 0x02000010}, {0x7C024608, 0x03000010}, {0x7C02460C, 0x04000010},
          {0x7C02463C, 0x05000004}, {0x7C024640, 0x05400004}, {0x7C024298, 0x00000F00}, {0x7C02429C, 0x00007F00}}},
    };
    for (const ChipPrefetch& c : chips) {
        SCOPED_TRACE(testing::Message() << std::hex << "chip 0x" << c.deviceId);
        Bus bus(c.deviceId);
        // An empty slot must stop the test here, since the next line calls through it.
        ASSERT_NE(bus.adapter->HalOps.PciXmitStartTxRx, nullptr);
        EXPECT_EQ(bus.adapter->HalOps.PciXmitStartTxRx(bus.adapter), STATUS_SUCCESS);
        // Only the listed registers are compared; writes to other registers go unnoticed.
        for (const PrefetchRow& row : c.rows) {
            EXPECT_EQ(bus.WritesTo(row.reg), std::vector<uint64_t>{row.value}) << std::hex << "register 0x" << row.reg;
        }
    }
}

}  // namespace
