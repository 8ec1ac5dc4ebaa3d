// SAR from the platform's tables: the SAR limit of a channel with its geographic offset and the
// dynamic-mode reduction, the geographic row of each country, rows the platform did not give; and the
// chip-configuration texts of time-averaged SAR and of the 6 GHz rate switches as the firmware
// receives them.
#include "kshim/host/registry.h"
#include "Common/rlm.h"
#include "hal/common/sar.h"
#include "kshim/host/bus.h"
#include "fwcmd_bytes/fwcmds_fixture.h"
#include "regdomain/regdomain_fixture.h"

namespace regdomaintest {
namespace {

class SarTest : public RegDomainTest {
protected:
    void TearDown() override
    {
        kshim::host::AcpiMethodsReset();
        RegDomainTest::TearDown();
    }
    SAR_BIOS_TABLES& Sar() { return adapter_->SarRegulatory; }

    // The platform's SAR tables as its methods return them, read by the driver's own evaluation of
    // them: with the regulatory method (QZCL), `sar` rows of 12 elements (header 7, mode at element
    // 4) and `geo` rows of 7 (header 7, version at element 4); without it, rows of 6 elements (header
    // 6). No geographic method when `geo` is empty.
    void Platform(bool regulatory, int mode, const std::vector<std::vector<int>>& sar, int version = 0,
                  const std::vector<std::vector<int>>& geo = {})
    {
        kshim::host::AcpiMethodsReset();
        if (regulatory) {
            kshim::host::AcpiMethodSet("QZCL", std::vector<uint32_t>(19, 0));
        }
        const size_t header = regulatory ? 7 : 6;
        auto method = [&](const char* name, size_t width, int leading, const std::vector<std::vector<int>>& rows) {
            std::vector<uint32_t> v(header + width * rows.size(), 0);
            v[4] = static_cast<uint32_t>(leading);
            for (size_t r = 0; r < rows.size(); ++r) {
                for (size_t e = 0; e < rows[r].size(); ++e) {
                    v[header + r * width + e] = static_cast<uint32_t>(rows[r][e]);
                }
            }
            kshim::host::AcpiMethodSet(name, v);
        };
        method("QZDS", regulatory ? 12 : 6, mode, sar);
        if (!geo.empty()) {
            method("QZGS", regulatory ? 7 : 5, version, geo);
        }
        ASSERT_EQ(SarGetSarPwrTbl(adapter_.get()), STATUS_SUCCESS);
    }
    int Limit(int channel, int chain, bool sixGhz = false)
    {
        UCHAR v = 0;
        const BOOLEAN found = sixGhz ? SarGetSarTablePowerLimit_6G(adapter_.get(), static_cast<UCHAR>(channel), static_cast<UCHAR>(chain), &v)
                                     : SarGetSarTablePowerLimit(adapter_.get(), static_cast<UCHAR>(channel), static_cast<UCHAR>(chain), &v);
        return found ? v : -1;
    }
};

TEST_F(SarTest, ChannelRangesOfARow)
{
    //                   0  2.4 36  x  100 149 1-41 45-93 97-113 117-149 153-185 189-233
    Platform(true, 1, {{0, 10, 11, 99, 12, 13, 14, 15, 16, 17, 18, 19}});
    struct Case {
        int channel;
        bool sixGhz;
        int limit;  // -1: no limit
    };
    const Case cases[] = {
        {1, false, 10},  {14, false, 10}, {36, false, 11},  {64, false, 11},  {68, false, -1}, {100, false, 12},
        {144, false, 12}, {149, false, 13}, {177, false, 13}, {15, false, -1}, {1, true, 14},   {41, true, 14},
        {45, true, 15},  {93, true, 15},  {97, true, 16},   {113, true, 16},  {117, true, 17}, {149, true, 17},
        {153, true, 18}, {185, true, 18}, {189, true, 19},  {233, true, 19},  {235, true, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Limit(c.channel, 1, c.sixGhz), c.limit) << c.channel << (c.sixGhz ? " (6 GHz)" : "");
    }
    // A table of mode 0 (no SAR table): no limit.
    Platform(true, 0, {{0, 10, 11, 99, 12, 13, 14, 15, 16, 17, 18, 19}});
    EXPECT_EQ(Limit(1, 1), -1);
    EXPECT_EQ(Limit(1, 1, true), -1);
}

TEST_F(SarTest, DynamicMode2LowersTheMainTablesOnly)
{
    Platform(true, 2, {{0, 5, 20, 0, 0, 0, 5, 20}});
    EXPECT_EQ(Limit(1, 2), 0);     // 5 - 6 stops at 0
    EXPECT_EQ(Limit(36, 2), 14);
    EXPECT_EQ(Limit(36, 1), 20);
    EXPECT_EQ(Limit(1, 1, true), 5);    // the one-stream 6 GHz table (chain 1)
    EXPECT_EQ(Limit(45, 2, true), 14);
    EXPECT_EQ(Limit(45, 1, true), 20);
}

TEST_F(SarTest, GeographicOffsetIsCappedByItsMaximum)
{
    Country("US");  // version 1: US row 1
    struct Case {
        int max24, offset24, max5, offset5, max6, offset6;
        int expect24, expect5, expect6;
    };
    const Case cases[] = {
        {32, 4, 40, 4, 33, 2, 32, 34, 32},
        {40, 0, 20, 9, 30, 0, 30, 20, 30},
    };
    for (const Case& c : cases) {
        Platform(true, 1, {{0, 30, 30, 0, 30, 30, 30}}, 1,
                 {{0, c.max24, c.offset24, c.max5, c.offset5, c.max6, c.offset6}, {}, {}});
        EXPECT_EQ(Limit(6, 1), c.expect24);
        EXPECT_EQ(Limit(100, 1), c.expect5);
        EXPECT_EQ(Limit(1, 1, true), c.expect6);
    }
}

TEST_F(SarTest, GeographicRowOfEachCountryByVersion)
{
    struct Case {
        int version;
        const char* country;
        int row;
    };
    const Case cases[] = {
        {1, "US", 1}, {1, "TW", 1}, {1, "FR", 2}, {1, "JP", 2}, {1, "KR", 2}, {1, "BR", 3},
        {2, "CA", 1}, {2, "DE", 2}, {2, "NZ", 2}, {2, "KR", 3}, {2, "JP", 4}, {2, "CN", 5},
        {3, "TW", 1}, {3, "JP", 2}, {3, "AU", 3}, {3, "IN", 4},
        {4, "US", 1}, {4, "GB", 2}, {4, "KR", 3}, {4, "JP", 4}, {4, "TW", 5}, {4, "MX", 6},
        {5, "JP", 1}, {0, "FR", 1},
    };
    const std::vector<std::vector<int>> eightRows(8, std::vector<int>{0});
    for (const Case& c : cases) {
        Country(c.country);
        Platform(true, 1, {{0}}, c.version, eightRows);
        EXPECT_EQ(Sar().GeoRow, c.row) << "version " << c.version << " " << c.country;
    }
}

TEST_F(SarTest, RowsThePlatformDidNotGiveFallBackToRow1)
{
    // Two rows given: row 3 would read as 0 were it taken.
    Platform(true, 1, {{0, 21}, {0, 22}});
    ASSERT_EQ(adapter_->RegistryBlock.SarSensorMode, 1) << "the configuration's default";
    for (const auto& [table, expect] : std::vector<std::pair<int, int>>{{1, 21}, {2, 22}, {3, 21}, {8, 21}}) {
        SarRecordSensorMode(adapter_.get(), static_cast<ULONG>(table));  // the sensor's answer selects the table
        EXPECT_EQ(Sar().ActiveSarTable, static_cast<ULONG>(table));
        EXPECT_EQ(Limit(1, 1), expect) << "table " << table;
    }
    SarCloseSensorObject(adapter_.get());  // no table selected
    EXPECT_EQ(Sar().ActiveSarTable, 0u);
    EXPECT_EQ(Limit(1, 1), 21) << "table 0";
    // The geographic row of "all others" in version 4 (row 6) when only three were given: row 1.
    Country("MX");
    Platform(true, 1, {{0, 21}, {0, 22}}, 4, {{0, 15, 0}, {}, {}});
    EXPECT_EQ(Sar().QzgsRows, 3);
    EXPECT_EQ(Limit(1, 1), 15);
    // 6 GHz limits exist only in the rows of the regulatory method's form.
    Platform(false, 1, {{0, 21}});
    EXPECT_EQ(Sar().RegulatoryMethodPresent, 0);
    EXPECT_EQ(Limit(1, 1, true), -1);
}

TEST_F(SarTest, TimeAveragedSarByChipAndCountry)
{
    struct Case {
        uint16_t chip;
        int valid;
        const char* country;
        int bitmap;  // byte 6 of the method
        bool expect;
    };
    const Case cases[] = {
        {0x3601, 1, "FR", 0x80, true}, {0x3601, 1, "FR", 0x60, false}, {0x3601, 1, "CA", 0x40, true},
        {0x3601, 1, "US", 0x20, true}, {0x3601, 1, "US", 0xC0, false}, {0x0C03, 1, "US", 0x20, true},
        {0x3601, 0, "US", 0xFF, false}, {0x3602, 1, "US", 0xFF, false}, {0x3502, 1, "FR", 0xFF, false},
    };
    for (const Case& c : cases) {
        Chip(c.chip);
        Country(c.country);
        kshim::host::AcpiMethodsReset();
        if (c.valid != 0) {
            std::vector<uint32_t> qzas(12, 0);
            qzas[6] = static_cast<uint32_t>(c.bitmap);
            kshim::host::AcpiMethodSet("QZAS", qzas);
        }
        ASSERT_EQ(SarGetSarPwrTbl(adapter_.get()), STATUS_SUCCESS);
        EXPECT_EQ(Sar().QzasValid, c.valid);
        EXPECT_EQ(TASarSupportOrNot(adapter_.get()) != FALSE, c.expect) << std::hex << c.chip << " " << c.country << " " << c.bitmap;
    }
}

// ---- texts the firmware receives -----------------------------------------------------------------------------
class SarTextsTest : public fwcmdstest::FwCmdsTest {
protected:
    bool NetworkDevice() const override { return true; }  // its configuration is read through the driver
    void SetUp() override
    {
        fwcmdstest::FwCmdsTest::SetUp();
        SetUpChip(fwcmdstest::kThirdGen);
        adapter_->HifContext->NextLowerDevice = &lower_;  // the bus the platform's methods are evaluated through
        ClearSent();
    }
    void TearDown() override
    {
        kshim::host::AcpiMethodsReset();
        fwcmdstest::FwCmdsTest::TearDown();
    }
    // The platform's SAR method (QZDS) as it returns it, read by the driver's evaluation; with the
    // regulatory method (QZCL) when `regulatory`.
    void Platform(bool regulatory, const std::vector<uint32_t>& qzds)
    {
        kshim::host::AcpiMethodsReset();
        if (regulatory) {
            kshim::host::AcpiMethodSet("QZCL", std::vector<uint32_t>(19, 0));
        }
        kshim::host::AcpiMethodSet("QZDS", qzds);
        ASSERT_EQ(SarGetSarPwrTbl(adapter_.get()), STATUS_SUCCESS);
    }
    DEVICE_OBJECT lower_ = {};
    // The chip-configuration texts among the sent commands, in order.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        for (const fwcmdstest::Bytes& b : Sent()) {
            const std::string bytes(b.begin(), b.end());
            for (const char* key : {"coex tasar_set", "ra1ss1t6g"}) {
                const size_t at = bytes.find(key);
                if (at != std::string::npos) {
                    out.push_back(bytes.substr(at, bytes.find('\0', at) - at));
                    // The length field (4 bytes ahead of the text) holds the text's length.
                    EXPECT_EQ(static_cast<size_t>(b[at - 4] | (b[at - 3] << 8)), out.back().size());
                }
            }
        }
        return out;
    }
    SAR_BIOS_TABLES& Sar() { return adapter_->SarRegulatory; }
};

TEST_F(SarTextsTest, TimeAveragedSarSendsTheTenRanges)
{
    // One 12-element row of mode 1.
    Platform(true, {0, 0, 0, 0, 1, 0, 0, 0, 30, 31, 0, 32, 33, 34, 35, 36, 37, 38, 39});
    ClearSent();
    EXPECT_EQ(TASarUpdatePwrLimit(adapter_.get()), STATUS_SUCCESS);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "coex tasar_set 0 1",                 "coex tasar_set 12 0 0 1 14 30",
                           "coex tasar_set 12 1 1 36 64 31",     "coex tasar_set 12 2 1 100 144 32",
                           "coex tasar_set 12 3 1 149 177 33",   "coex tasar_set 12 4 2 1 41 34",
                           "coex tasar_set 12 5 2 45 93 35",     "coex tasar_set 12 6 2 97 113 36",
                           "coex tasar_set 12 7 2 117 149 37",   "coex tasar_set 12 8 2 153 185 38",
                           "coex tasar_set 12 9 2 189 233 39"}));
    ClearSent();
    EXPECT_EQ(TASarTurnOff(adapter_.get()), STATUS_SUCCESS);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"coex tasar_set 0 0"}));
}

TEST_F(SarTextsTest, AMissingRangeLimitIsReported)
{
    // Rows of the 6-element form carry no 6 GHz limits: the six 6 GHz ranges are not sent, and the
    // failure is reported even though the last range's send would not have told it.
    Platform(false, {0, 0, 0, 0, 1, 0, 0, 30, 0, 0, 0, 0});
    ClearSent();
    EXPECT_EQ(TASarUpdatePwrLimit(adapter_.get()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Texts().size(), 5u);
}

TEST_F(SarTextsTest, RateSwitchesOf6Ghz)
{
    struct Case {
        ULONG on, ofdmOnly, offsetOn;
        USHORT offset;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {1, 1, 0, 0, {"ra1ss1t6g 1", "ra1ss1t6gOfdmOnly 1", "ra1ss1t6gPwrOfstEn 0", "ra1ss1t6gPwrOfst 0"}},
        {0, 1, 1, 5, {"ra1ss1t6g 0"}},
        // "Ra1ss1t6g" is 0 or 1 after the configuration read (2 is not kept).
        {1, 0, 1, 20, {"ra1ss1t6g 1", "ra1ss1t6gOfdmOnly 0", "ra1ss1t6gPwrOfstEn 1", "ra1ss1t6gPwrOfst 20"}},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"Ra1ss1t6g", c.on},
                                              {"Ra1ss1t6gOfdmOnly", c.ofdmOnly},
                                              {"Ra1ss1t6gPwrOfstEn", c.offsetOn},
                                              {"Ra1ss1t6gPwrOfst", c.offset}}));
        ASSERT_EQ(adapter_->RegistryBlock.Ra1ss1t6gPwrOfst, c.offset);
        ClearSent();
        EXPECT_EQ(skuTableControl6GRaMode(adapter_.get()), STATUS_SUCCESS);
        EXPECT_EQ(Texts(), c.texts);
    }
}

}  // namespace
}  // namespace regdomaintest
