// The third generation's post-download settings by PCI device id: the chips of the 3602 code (0x3602,
// 0x3603, 0x0C04) turn dual-band concurrency on right after the buffer-bin, those of the 3601 code
// (0x3601, 0x0C03) send no such command. Every id numbers the post-download commands afresh and sends
// the configured antenna gain; the PCIe speed switch text goes from the chips whose bring-up turns the
// switch on on an Intel processor (the 3601 code; the tests' processor is one).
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
    size_t pcieSwitchTexts;     // "PcieGenSwitch" texts
};

class ThirdGenerationIds : public bringup::BringUpTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(ThirdGenerationIds, DualBandConcurrencyOnlyOnTheSecondChip)
{
    const IdCase& c = GetParam();
    SetConfig("FccAntGain", 7);
    AddDevice(c.deviceId);
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    ASSERT_TRUE(firmware_->WaitDelivered());
    const sim::fw::UnifiedRamRecord& record = Ram().Unified().Record();
    EXPECT_EQ(record.dbdcSettings, c.dbdc);
    // The post-download initialisation numbers its commands afresh: the capability query (the command
    // before the basic configuration, 0x0B) is 1, whatever the boot ROM's commands and the download's
    // own took. The dual-band command asks for nothing back.
    std::vector<sim::fw::UnifiedCommand> ram;
    for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
        if (e.ramPhase && e.unifiedCommand) {
            ram.push_back(*e.unifiedCommand);
        }
    }
    const auto basic = std::find_if(ram.begin(), ram.end(), [](const sim::fw::UnifiedCommand& u) { return u.cmdId == 0x0B; });
    ASSERT_NE(basic, ram.end());
    ASSERT_NE(basic, ram.begin());
    EXPECT_EQ((basic - 1)->cmdId, 0x0E);
    EXPECT_EQ((basic - 1)->seq, 1);
    EXPECT_EQ(basic->seq, 2);
    for (const sim::fw::UnifiedCommand& command : ram) {
        if (command.cmdId == 0x28) {
            EXPECT_FALSE(command.WantsAnswer());
            const sim::fw::UniTlv* tag = command.Find(0);
            ASSERT_NE(tag, nullptr);
            EXPECT_EQ(tag->value, (std::vector<uint8_t>{1, 0, 0, 0}));
        }
    }
    // "FccAntGain" 7 goes to the firmware as its text after the thermal-protection texts.
    const std::vector<std::string>& texts = record.chipConfigTexts;
    const auto gain = std::find(texts.begin(), texts.end(), "EdccaAntGain 7");
    ASSERT_NE(gain, texts.end());
    ASSERT_GE(gain - texts.begin(), 2);
    EXPECT_EQ((gain - 1)->rfind("ThermalProtGband ", 0), 0u);
    EXPECT_EQ(static_cast<size_t>(std::count(texts.begin(), texts.end(), "PcieGenSwitch 1 1200 30\n")), c.pcieSwitchTexts);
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
                         ::testing::Values(IdCase{0x3601, {}, 1}, IdCase{0x0C03, {}, 1}, IdCase{0x3602, {1}, 0},
                                           IdCase{0x3603, {1}, 0}, IdCase{0x0C04, {1}, 0}),
                         IdName);

}  // namespace
}  // namespace postdl_ids
