// The control tool's HE and throughput test settings: the HE configuration words, the PP control
// command and the throughput test mode.
#include <gtest/gtest.h>

#include <vector>

#include "private_request_fixture.h"

namespace {

using namespace ctrltest;

class TestSettings : public PrivateRequestTest {};

TEST_F(TestSettings, TheHeConfigurationWordIsTakenWithTheDriversLowBitsAndTheDefaultsBesideIt)
{
    Up(0x3602);
    REGISTRY_BLOCK& config = Adapter()->RegistryBlock;
    struct Case {
        uint32_t sixGhz;
        uint32_t want;
    };
    // "Config_6G" with bit 0 on and bit 4 clear or bit 5 set: bits 5 and 6 cleared, bit 4 set.
    for (const Case& c : {Case{0x01, 0x11}, Case{0x11, 0x11}, Case{0x31, 0x11}, Case{0x71, 0x11}, Case{0x51, 0x51},
                          Case{0x30, 0x30}}) {
        SCOPED_TRACE(c.sixGhz);
        config.Config_11AX = 0x00000005;
        config.Config_6G = c.sixGhz;
        config.SigmaEn = 0x2;
        config.Hlk_feature_optional = 0;
        config.BaSize_11AX = 0;
        DeviceControlRequest r = Request(0x0FFFC200, Record32(0x800000FA));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 0u) << "the counters stay 0";
        EXPECT_EQ(config.Config_11AX, 0x800000F5u);
        EXPECT_EQ(config.Hlk_feature_optional, 0x40u) << "bit 31 of the new word";
        EXPECT_EQ(config.SigmaEn, 0x3u);
        EXPECT_EQ(config.BaSize_11AX, 0x00400040u);
        EXPECT_EQ(config.Config_6G, c.want);
    }
    config.Hlk_feature_optional = 0xFF;
    EXPECT_EQ(Request(0x0FFFC200, Record32(0x00000080)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(config.Hlk_feature_optional, 0xBFu) << "bit 31 clear clears bit 6";

    DeviceControlRequest bcc = Request(0x0FFFC201, Bytes{1});
    EXPECT_EQ(bcc.Status(), STATUS_SUCCESS);
    EXPECT_EQ(bcc.Information(), 0u);
    EXPECT_EQ(config.Config_11AX & 0x80u, 0u);
}

TEST_F(TestSettings, ThePpControlRecordGoesOutAsItsTwelveBytePayload)
{
    Up(0x3502);
    Bytes record(24, 0xEE);
    Put32(record, 0, 0x101);
    Put32(record, 4, 2);
    Put32(record, 8, 3);
    Put32(record, 12, 4);
    record[16] = 0x06;
    record[17] = 0x05;
    DeviceControlRequest r = Request(0xFFFCF129, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 20u);
    Quiesce();
    std::vector<Bytes> sent;
    for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
        if (c.cmdId == 0x2B && c.setQuery == 1) {
            sent.push_back(c.payload);
        }
    }
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].size(), 12u);
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 12), (Bytes{0, 0, 0, 0, 1, 2, 3, 4, 6, 5, 0, 0}));
    EXPECT_EQ(Request(0xFFFCF129, Bytes(19)).Status(), kOverflow);

    DeviceControlRequest sr = Request(0xFFFCF019, Record32(1));
    EXPECT_EQ(sr.Status(), STATUS_SUCCESS);
    EXPECT_EQ(sr.Information(), 4u);
}

TEST_F(TestSettings, TheThroughputTestModeKeepsTheChipAtFullPower)
{
    Up(0x3502);
    MP_ADAPTER* adapter = Adapter();
    adapter->RegistryBlock.TpTestMode = 0;
    adapter->LowPower.LowPowerMode = 1;
    DeviceControlRequest on = Request(0x0FFFC20F, Bytes{5});
    EXPECT_EQ(on.Status(), STATUS_SUCCESS);
    EXPECT_EQ(on.Information(), 0u);
    EXPECT_EQ(adapter->RegistryBlock.TpTestMode, 1);
    EXPECT_EQ(adapter->LowPower.LowPowerMode, 0) << "no longer sleeps in firmware ownership";

    adapter->LowPower.LowPowerMode = 1;
    EXPECT_EQ(Request(0x0FFFC20F, Bytes{1}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(adapter->LowPower.LowPowerMode, 1) << "the same mode again changes nothing";
    EXPECT_EQ(Request(0x0FFFC20F, Bytes{0}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(adapter->RegistryBlock.TpTestMode, 0);
    EXPECT_EQ(adapter->LowPower.LowPowerMode, 1) << "switching off leaves the ownership feature";
}

}  // namespace
