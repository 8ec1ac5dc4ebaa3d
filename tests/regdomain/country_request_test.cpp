// The private country request: reading the country and its channels, one row of the loaded
// power-limit text (falling back to the world's section as "WW"), changing the country only where
// allowed, switching the 6 GHz plans, and the 6 GHz country list.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kshim/host/files.h"
#include "kshim/host/registry.h"
#include "Common/rlm.h"
#include "Common/rlm_sku.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "support/sku_file.h"

namespace regdomaintest {
using namespace qzltest;

namespace {

class CountryRequestTest : public fwcmdstest::FwCmdsTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
    void SetUp() override
    {
        fwcmdstest::FwCmdsTest::SetUp();
        SetUpChip(fwcmdstest::kThirdGen);
        // The installation's country, taken by the driver's configuration read.
        kshim::host::RegistrySetString("@device", "CountryRegionString", "US");
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({}));
        ASSERT_EQ(adapter_->WorkingCfg.CountryCode, 'U' | ('S' << 8));
        record_.assign(772, 0);
    }
    void TearDown() override
    {
        skuTableFreePowerTables(adapter_.get());
        if (!root_.empty()) {
            kshim::host::FilesSetRoot("");
            std::filesystem::remove_all(root_);
        }
        fwcmdstest::FwCmdsTest::TearDown();
    }
    NTSTATUS Request(uint32_t operation, const char* country = "\0\0")
    {
        record_[0] = static_cast<uint8_t>(operation);
        record_[4] = static_cast<uint8_t>(country[0]);  // first letter in the high byte
        record_[5] = static_cast<uint8_t>(country[1]);
        std::swap(record_[4], record_[5]);
        ULONG written = 0, needed = 0;
        return FuncCountry(adapter_.get(), nullptr, record_.data(), static_cast<ULONG>(record_.size()), &written, &needed);
    }
    std::string CountryField() const { return {static_cast<char>(record_[5]), static_cast<char>(record_[4])}; }
    std::string Text(size_t at) const { return std::string(reinterpret_cast<const char*>(&record_[at])); }
    // The 2.4/5 GHz power-limit text as the driver loads it: the chip's file ("FWBin" 0: files, not
    // the firmware container) read by the power-limit file load.
    void LoadT0(const std::string& text)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"FWBin", 0}}));
        root_ = std::filesystem::temp_directory_path() / ("qzl_country_" + std::to_string(::getpid()));
        kshim::host::FilesSetRoot(root_.string());
        ASSERT_TRUE(kshim::host::FilesWrite(std::string("\\SystemRoot\\System32\\drivers\\") +
                                                adapter_->HalInfo.SkuFileName1,
                                            qzltest::Bytes(text)));
        (void)skuTableReadSingleSkuFile(adapter_.get());
        ASSERT_NE(adapter_->SkuTables.Text[0], nullptr);
        ASSERT_EQ(adapter_->SkuTables.Length[0], text.size());
    }
    std::vector<uint8_t> record_;
    std::filesystem::path root_;
};

TEST_F(CountryRequestTest, ARecordShorterThan772BytesIsRefused)
{
    ULONG written = 0, needed = 0;
    EXPECT_EQ(FuncCountry(adapter_.get(), nullptr, record_.data(), 771, &written, &needed), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(needed, 772u);
    EXPECT_EQ(Request(8), STATUS_INVALID_PARAMETER);
}

TEST_F(CountryRequestTest, ReadsTheCountryAndItsChannels)
{
    ASSERT_EQ(DomainConfigureDomainInfo(adapter_.get(), port0_), STATUS_SUCCESS);
    ASSERT_EQ(Request(0), STATUS_SUCCESS);
    EXPECT_EQ(CountryField(), "US");
    ASSERT_EQ(Request(3), STATUS_SUCCESS);
    const int count = record_[768];
    ASSERT_EQ(count, adapter_->Country.ChannelListCount);
    ASSERT_GT(count, 14);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(record_[412 + i], adapter_->Country.ChannelList[i].Channel);
        EXPECT_EQ(record_[532 + 2 * i] | (record_[533 + 2 * i] << 8), adapter_->Country.ChannelList[i].Flags);
    }
    EXPECT_EQ(record_[412], 1);
}

TEST_F(CountryRequestTest, OnePowerLimitRowOfTheCountryOrOfTheWorld)
{
    LoadT0(SkuText({{"US-D", {{"cck", {"ch001 20 20 20 20"}}, {"ofdm", {"ch001 1 2 3 4 5 6 7 8", "ch036 20,x,-3"}}}},
                    {"00-D", {{"ofdm", {"ch036 9 9 9 9 9 9 9 9"}}}}}));
    std::memcpy(&record_[12], "ofdm", 5);
    record_[8] = 36;
    ASSERT_EQ(Request(1, "US"), STATUS_SUCCESS);
    EXPECT_EQ(Text(12), "<ofdm>");
    EXPECT_EQ(Text(212), "ch036 20,x,-3");
    EXPECT_EQ(CountryField(), "US");
    // No section for the country: the world's, reported as "WW".
    record_.assign(772, 0);
    std::memcpy(&record_[12], "ofdm", 5);
    record_[8] = 36;
    ASSERT_EQ(Request(1, "ZZ"), STATUS_SUCCESS);
    EXPECT_EQ(Text(212), "ch036 9 9 9 9 9 9 9 9");
    EXPECT_EQ(CountryField(), "WW");
    // No row for the channel.
    record_[8] = 40;
    std::memcpy(&record_[12], "ofdm", 5);
    EXPECT_EQ(Request(1, "US"), STATUS_UNSUCCESSFUL);
}

TEST_F(CountryRequestTest, TheCountryChangesOnlyWhereAllowed)
{
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"SmartCountryDecisionEn", 0}, {"DynamicCountryDecisionEn", 1}}));
    ASSERT_EQ(adapter_->RegistryBlock.SmartCountryDecisionEn, 0);
    EXPECT_EQ(Request(2, "FR"), STATUS_ACCESS_DENIED);
    EXPECT_EQ(adapter_->WorkingCfg.CountryCode, 'U' | ('S' << 8));
    record_[530] = 1;
    ASSERT_EQ(Request(4), STATUS_SUCCESS);
    ASSERT_EQ(Request(2, "JP"), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->WorkingCfg.CountryCode, 'J' | ('P' << 8));
    EXPECT_EQ(adapter_->Country.ChannelList[13].Channel, 14);  // Japan's plan: 2.4 GHz 1-14
    EXPECT_EQ(adapter_->RegistryBlock.DynamicCountryDecisionEn, 1);
    // Operation 5 keeps the vote off and sets the coexistence type.
    ASSERT_EQ(Request(5, "FR"), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->WorkingCfg.CountryCode, 'F' | ('R' << 8));
    EXPECT_EQ(adapter_->RegistryBlock.DynamicCountryDecisionEn, 0);
    EXPECT_EQ(port0_->CoexType, 2);
    // The firmware is told the type: software debug control 0xD0000000 with 2 (the third
    // generation's unified command 0x0E).
    size_t told = 0;
    for (const sim::fw::UnifiedCommand& u : Unified()) {
        if (u.cmdId != 0x0E || u.tlvs.empty() || u.tlvs[0].value.size() < 8) {
            continue;
        }
        const std::vector<uint8_t>& v = u.tlvs[0].value;
        const auto le32 = [&v](size_t at) {
            return static_cast<uint32_t>(v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24);
        };
        told += le32(0) == 0xD0000000u && le32(4) == 2 ? 1 : 0;
    }
    EXPECT_EQ(told, 1u);
}

TEST_F(CountryRequestTest, SixGhzSwitchAndCountryList)
{
    ASSERT_EQ(adapter_->RegistryBlock.Country6GEn, 1);  // the configuration's default
    record_[531] = 1;  // 6 GHz off
    ASSERT_EQ(Request(6), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->RegistryBlock.Country6GEn, 0);
    ClearSent();
    ASSERT_EQ(Request(6), STATUS_SUCCESS);  // already off: nothing
    EXPECT_EQ(adapter_->RegistryBlock.Country6GEn, 0);
    EXPECT_TRUE(Sent().empty()) << "the domain is not sent again";
    record_[531] = 0;
    ASSERT_EQ(Request(6), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->RegistryBlock.Country6GEn, 1);
    record_.assign(772, 0);
    record_[8] = 0;  // selector: plans 0 and 1 of the chip's table
    ASSERT_EQ(Request(7), STATUS_SUCCESS);
    ASSERT_GE(record_[9], 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record_[10]), 6), "USCAKR");  // table A plan 0
}

}  // namespace
}  // namespace regdomaintest
