// The control tool's HE and throughput test settings: the HE configuration words, the PP control
// command and the throughput test mode.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/ndiscommon/shared_field.h"
#include "private_request_fixture.h"

namespace {

using namespace ctrltest;

class TestSettings : public PrivateRequestTest {};

TEST_F(TestSettings, TheHeConfigurationWordIsTakenWithTheDriversLowBitsAndTheDefaultsBesideIt)
{
    struct Case {
        uint32_t sixGhz;
        uint32_t want;
    };
    // Each row's configuration words, read by the start of a device brought up for the row.
    auto upWith = [&](uint32_t sixGhz, uint32_t hlk) {
        Down();
        SetConfig("Config_11AX", 0x00000005);
        SetConfig("Config_6G", sixGhz);
        SetConfig("SigmaEn", 0x2);
        SetConfig("Hlk_feature_optional", hlk);
        SetConfig("BaSize_11AX", 0);
        Up(0x3602);
    };
    // "Config_6G" with bit 0 on and bit 4 clear or bit 5 set: bits 5 and 6 cleared, bit 4 set.
    for (const Case& c : {Case{0x01, 0x11}, Case{0x11, 0x11}, Case{0x31, 0x11}, Case{0x71, 0x11}, Case{0x51, 0x51},
                          Case{0x30, 0x30}}) {
        SCOPED_TRACE(c.sixGhz);
        ASSERT_NO_FATAL_FAILURE(upWith(c.sixGhz, 0));
        const REGISTRY_BLOCK& config = Adapter()->RegistryBlock;
        ASSERT_EQ(config.Config_6G, c.sixGhz);
        ASSERT_EQ(ReadOnce(config.Hlk_feature_optional), 0u);
        DeviceControlRequest r = Request(0x0FFFC200, Record32(0x800000FA));
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 0u) << "the counters stay 0";
        EXPECT_EQ(config.Config_11AX, 0x800000F5u);
        EXPECT_EQ(config.Hlk_feature_optional, 0x40u) << "bit 31 of the new word";
        EXPECT_EQ(config.SigmaEn, 0x3u);
        EXPECT_EQ(config.BaSize_11AX, 0x00400040u);
        EXPECT_EQ(config.Config_6G, c.want);
    }
    ASSERT_NO_FATAL_FAILURE(upWith(0x01, 0xFF));
    const REGISTRY_BLOCK& config = Adapter()->RegistryBlock;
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
    SetConfig("LowPowerEnable", 2);  // the chip's low-power set-up of the start gives the low-power mode
    Up(0x3502);
    MP_ADAPTER* adapter = Adapter();
    ASSERT_EQ(ReadOnce(adapter->RegistryBlock.TpTestMode), 0) << "\"TpTestMode\" at its default";
    ASSERT_EQ(ReadOnce(adapter->LowPower.LowPowerMode), 1);
    DeviceControlRequest on = Request(0x0FFFC20F, Bytes{5});
    EXPECT_EQ(on.Status(), STATUS_SUCCESS);
    EXPECT_EQ(on.Information(), 0u);
    EXPECT_EQ(ReadOnce(adapter->RegistryBlock.TpTestMode), 1);
    EXPECT_EQ(ReadOnce(adapter->LowPower.LowPowerMode), 0) << "no longer sleeps in firmware ownership";

    // Only the start's low-power set-up gives the mode back; the requests below leave it as the first left it.
    EXPECT_EQ(Request(0x0FFFC20F, Bytes{1}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(ReadOnce(adapter->RegistryBlock.TpTestMode), 1);
    EXPECT_EQ(ReadOnce(adapter->LowPower.LowPowerMode), 0) << "the same mode again changes nothing";
    EXPECT_EQ(Request(0x0FFFC20F, Bytes{0}).Status(), STATUS_SUCCESS);
    EXPECT_EQ(ReadOnce(adapter->RegistryBlock.TpTestMode), 0);
    EXPECT_EQ(ReadOnce(adapter->LowPower.LowPowerMode), 0) << "switching off leaves the ownership feature as it is";
}

}  // namespace

namespace {

using namespace ctrltest;

class FixedRate : public PrivateRequestTest {
protected:
    static Bytes Record(uint32_t enable, uint32_t mode, uint32_t bandwidth, uint32_t rate, uint32_t streams,
                        uint32_t shortGi, uint32_t stbc, size_t size = 40)
    {
        Bytes r(size, 0);
        Put32(r, 0, enable);
        Put32(r, 4, mode);
        Put32(r, 8, bandwidth);
        Put32(r, 12, rate);
        Put32(r, 16, streams);
        Put32(r, 20, shortGi);
        Put32(r, 28, stbc);
        return r;
    }
};

TEST_F(FixedRate, TheSecondGenerationWritesPortZerosPhyConfigurationWord)
{
    Up(0x3502);
    MP_PORT* port0 = Adapter()->PortList[0];
    // Layout of the word: rate index bits 0-6, bandwidth 7-9, short GI 10, STBC 11, PHY mode 14-16,
    // stream code 17-18.
    struct Case {
        Bytes record;
        std::optional<uint32_t> word;  // none: the word stays as the previous request left it
        uint8_t enabled;
    };
    const Case cases[] = {
        {Record(1, 2, 1, 13, 0, 1, 0), 13u | 1u << 7 | 1u << 10 | 2u << 14 | 1u << 17, 1},  // HT: 13 / 8
        {Record(1, 3, 0, 32, 0, 0, 1), 32u | 1u << 11 | 3u << 14, 1},                       // HT 32: no streams
        {Record(1, 2, 0, 3, 0, 0, 1), 3u | 1u << 11 | 2u << 14 | 1u << 17, 1},              // STBC: 0 becomes 1
        {Record(1, 4, 2, 9, 2, 0, 0), 9u | 2u << 7 | 4u << 14 | 2u << 17, 1},               // VHT: its stream field
        {Record(2, 1, 0, 7, 3, 0, 0), 7u | 1u << 14, 0},                                    // OFDM; enable 2 is off
        {Record(1, 5, 1, 1, 0, 0, 0), std::nullopt, 1},            // unknown PHY mode: the word not written
        {Record(1, 0, 9, 5, 0, 0, 0), 5u | 1u << 7 | 0u << 14, 1},  // out of range: traced, written cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.record));
        const uint32_t before = port0->FixedRatePhyCfg;  // what the previous request left
        DeviceControlRequest r = Request(0xFFFCF00F, c.record);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), 40u);
        EXPECT_EQ(port0->FixedRatePhyCfg, c.word.value_or(before));
        EXPECT_EQ(port0->FixedRateEnable, c.enabled);
    }
}

TEST_F(FixedRate, TheThirdGenerationSendsItsPayload)
{
    Up(0x3602);
    Bytes record(48, 0);
    for (uint32_t i = 0; i < 12; ++i) {
        Put32(record, 4 * i, 0x10 + i);
    }
    Put32(record, 0, 1);
    record[28] = 0x99;
    record[32] = 0x34;
    record[33] = 0x12;
    DeviceControlRequest r = Request(0xFFFCF00F, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 48u);
    EXPECT_EQ(Adapter()->PortList[0]->FixedRateEnable, 1);
    EXPECT_EQ(Request(0xFFFCF00F, Bytes(47)).Status(), kOverflow);
    // The third generation's firmware takes it as unified command 0x2F, the payload in TLV 0x0F.
    Quiesce();
    std::vector<Bytes> sent;
    for (const sim::fw::RamExchange& e : Ram().Exchanges()) {
        if (!e.unifiedCommand || e.unifiedCommand->cmdId != 0x2F) {
            continue;
        }
        for (const sim::fw::UniTlv& tlv : e.unifiedCommand->tlvs) {
            if (tlv.tag == 0x0F && tlv.value.size() >= 18) {
                sent.emplace_back(tlv.value.begin() + 2, tlv.value.begin() + 18);
            }
        }
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{1, 0, 0x11, 0x12, 0x13, 0, 0x14, 7, 0x16, 0x99, 0x34, 0x12, 0x1A, 0x1B, 0, 0}));
}

}  // namespace
