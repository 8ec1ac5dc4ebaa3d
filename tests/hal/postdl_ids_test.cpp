// The third generation's post-download settings by PCI device id: the chips of the 3602 code (0x3602,
// 0x3603, 0x0C04) turn dual-band concurrency on right after the buffer-bin, those of the 3601 code
// (0x3601, 0x0C03) send no such command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bringup/bringup_support.h"

namespace postdl_ids {
namespace {

struct IdCase {
    USHORT deviceId;
    std::vector<uint8_t> dbdc;  // tag 0 byte 0 of each dual-band concurrency command
};

class ThirdGenerationIds : public bringup::BringUpTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ThirdGenerationIds, DualBandConcurrencyOnlyOnTheSecondChip)
{
    const IdCase& c = GetParam();
    AddDevice(c.deviceId);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_TRUE(firmware_->WaitDelivered());
    const sim::fw::UnifiedRamRecord& record = Ram().Unified().Record();
    EXPECT_EQ(record.dbdcSettings, c.dbdc);
    // Wherever it goes, it goes after the buffer-bin (0x2D) and before the first configuration text.
    std::vector<std::string> sequence = Sequence();
    const auto bin = std::find(sequence.begin(), sequence.end(), "RAM unified 0x2D");
    ASSERT_NE(bin, sequence.end());
    const std::vector<std::string> next(bin + 1, bin + 1 + (c.dbdc.empty() ? 1 : 2));
    const std::vector<std::string> expected =
        c.dbdc.empty() ? std::vector<std::string>{"RAM unified 0x0E"}
                       : std::vector<std::string>{"RAM unified 0x28", "RAM unified 0x0E"};
    EXPECT_EQ(next, expected);
    EXPECT_EQ(record.malformed, 0u);
    ASSERT_EQ(os_.Stop(device_), STATUS_SUCCESS);
}

std::string IdName(const ::testing::TestParamInfo<IdCase>& info)
{
    char name[16];
    std::snprintf(name, sizeof(name), "Chip%04X", static_cast<unsigned>(info.param.deviceId));
    return name;
}

INSTANTIATE_TEST_SUITE_P(Ids, ThirdGenerationIds,
                         ::testing::Values(IdCase{0x3601, {}}, IdCase{0x0C03, {}}, IdCase{0x3602, {1}},
                                           IdCase{0x3603, {1}}, IdCase{0x0C04, {1}}),
                         IdName);

}  // namespace
}  // namespace postdl_ids
