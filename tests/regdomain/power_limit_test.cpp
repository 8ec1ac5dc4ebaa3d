// The power-limit files: which files each chip loads and from where, plain and enciphered files,
// the section of the country, the rows and values of the rate groups, the reductions every value
// goes through, and the 6 GHz channels that a loaded 6 GHz file opens.
#include <cstdio>
#include <filesystem>

#include "Common/rlm_sku.h"
#include "hal/common/fwfile.h"
#include "kshim/host/files.h"
#include "platform/ndiscommon/memory.h"
#include "regdomain/regdomain_fixture.h"
#include "support/sku_file.h"
#include "fw/image_builder.h"

namespace regdomaintest {
using namespace qzltest;

namespace {

// The value a limit has after the table is set up and before a row writes it. An expected kNone
// therefore says that the parse did not touch that cell.
constexpr int kNone = 0x7F;
// What an "x" in a row is stored as. It is -128 when the limit byte is read as signed, and the
// reductions leave it as it is.
constexpr int kUnspecified = -128;  // 0x80
// Rate group blocks (version 0 order).
constexpr int kCck = 0, kOfdm = 1, kOfdm40 = 2, kHt20 = 6, kEht26 = 19;

// A parsed table that frees itself.
struct Table {
    // Zeroed from the start, so the release in the destructor finds empty fields when a test does
    // not get as far as filling the table.
    SKU_POWER_TABLE t{};
    ~Table() { skuTableReleaseTxPwrLimitData(&t); }
    // Searches the rows by channel number and returns null for a channel the table does not list.
    // The numbers overlap between the bands (channel 1 is in both lists), so the result means
    // something only for a table set up for the band in question.
    const SKU_POWER_ROW* Row(int channel) const
    {
        for (ULONG i = 0; i < t.RowCount; ++i) {
            if (t.Rows[i].Channel == channel) {
                return &t.Rows[i];
            }
        }
        return nullptr;
    }
    // A missing row reads as 1000, which a signed byte cannot hold, so it cannot equal an expected
    // limit by accident. The group and index are not checked here; the blocks are 35 groups of 16
    // values.
    int At(int channel, int group, int index) const
    {
        const SKU_POWER_ROW* r = Row(channel);
        return r == nullptr ? 1000 : r->Limits[group][index];
    }
    // Collects the first values of one group. Asking for one more than a row can fill shows that
    // the parse stopped at the group's width, because the extra value must still be kNone.
    std::vector<int> Group(int channel, int group, int count) const
    {
        std::vector<int> v;
        for (int i = 0; i < count; ++i) {
            v.push_back(At(channel, group, i));
        }
        return v;
    }
};

// Each test starts with country US and must end with no pool block tagged "ZVSK" left. Parse tests
// the text directly, while WriteFile and Load go through the driver's file path; a loaded text can
// then be handed to Parse.
class PowerLimitTest : public RegDomainTest {
protected:
    void SetUp() override
    {
        RegDomainTest::SetUp();
        Files();
        Country("US");
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the adapter may not exist
        // yet. The container has to go before the base class's teardown, while the adapter that
        // refers to it is still there.
        if (adapter_ != nullptr) {
            HalFreeBigFW(&adapter_->FwFiles);  // the firmware container a test handed the adapter
        }
        RegDomainTest::TearDown();
        // Counted after the base class's teardown, so blocks released there are not taken for
        // leaks. The tables local to a test are already destroyed by then.
        EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZVSK"), 0u);
    }

    // Parses a text (copied into a buffer of exactly its length) into a fresh table.
    NTSTATUS Parse(Table& table, const std::string& text, bool sixGhz, UCHAR chain = 2)
    {
        // The row count and the band belong together: 109 rows with band 3 for 6 GHz, 66 rows with
        // band 0 for 2.4 and 5 GHz. EXPECT is used because ASSERT needs a function that returns
        // void.
        EXPECT_EQ(skuTableInitTxPwrLimitData(adapter_.get(), sixGhz ? 109 : 66, sixGhz ? 3 : 0, &table.t), STATUS_SUCCESS);
        // A std::string keeps a zero after its last character. The vector has no such byte, so a
        // parser that runs past the length it was given cannot be stopped by that zero and pass
        // unnoticed.
        std::vector<UCHAR> copy(text.begin(), text.end());
        UCHAR version = 0xFF;
        return skuTableGetTxPwrLimit(adapter_.get(), sixGhz, &version, &table.t, chain, copy.data(), static_cast<ULONG>(copy.size()));
    }

    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // A failing ASSERT leaves only this helper. The test goes on and then fails at its own
        // load.
        ASSERT_TRUE(kshim::host::FilesWrite(std::string("\\SystemRoot\\System32\\drivers\\") + name, bytes));
    }

    // Loads one file through the driver; the text as a string (empty when it failed).
    std::string Load(const std::string& name, NTSTATUS* status, ULONG* length)
    {
        // The caller owns the returned buffer and must free it with the length that came with it.
        PUCHAR text = skuTableReadSpecifiedSingleSkuFile(adapter_.get(), name.c_str(), length, status);
        if (text == nullptr) {
            return "";
        }
        // Copied by length and not up to the first zero, so the zeros behind a deciphered text
        // reach the test that checks them.
        std::string out(reinterpret_cast<const char*>(text), *length);
        PlatformFreeMemory(text, *length);
        return out;
    }
};

// One row with the kinds of value a file can hold: positive, "x" and negative, separated by tabs.
// It is stored as 20, 19, -128, -3.
const std::string kCckRow = "ch001\t20\t19\tx\t-3";

// ---- the tables and their rows ---------------------------------------------------------------------------

TEST_F(PowerLimitTest, TablesHoldTheFixedChannelListsWithNoLimit)
{
    Table a, b;
    ASSERT_EQ(skuTableInitTxPwrLimitData(adapter_.get(), 66, 0, &a.t), STATUS_SUCCESS);
    ASSERT_EQ(skuTableInitTxPwrLimitData(adapter_.get(), 109, 3, &b.t), STATUS_SUCCESS);
    // Built by rule so that the count can be checked: 14 channels up to 14, 15 from 36 to 64, 15
    // from 100 to 128, 7 from 132 to 144 and 15 from 149 to 177 make 66 rows.
    std::vector<int> expect24g5g;
    for (int c = 1; c <= 14; ++c) expect24g5g.push_back(c);
    for (int c = 36; c <= 64; c += 2) expect24g5g.push_back(c);
    for (int c = 100; c <= 128; c += 2) expect24g5g.push_back(c);
    for (int c = 132; c <= 144; c += 2) expect24g5g.push_back(c);
    for (int c = 149; c <= 177; c += 2) expect24g5g.push_back(c);
    std::vector<int> expect6g;
    // The odd numbers from 1 to 233 are 117 channels; the eight left out below bring them to 109.
    for (int c = 1; c <= 233; c += 2) {
        if (c != 31 && c != 63 && c != 95 && c != 127 && c != 159 && c != 191 && c != 223 && c != 231) expect6g.push_back(c);
    }
    ASSERT_EQ(a.t.RowCount, 66u);
    ASSERT_EQ(b.t.RowCount, 109u);
    for (size_t i = 0; i < 66; ++i) EXPECT_EQ(a.t.Rows[i].Channel, expect24g5g[i]) << "row " << i;
    for (size_t i = 0; i < 109; ++i) EXPECT_EQ(b.t.Rows[i].Channel, expect6g[i]) << "row " << i;
    // Row 65 is the last one, channel 177. Finding kNone in all of its 35 groups of 16 shows that
    // the set-up reached the end of the table.
    for (int g = 0; g < 35; ++g) {
        for (int l = 0; l < 16; ++l) EXPECT_EQ(a.t.Rows[65].Limits[g][l], kNone);
    }
    Table bad;
    // The row count must be the one of the band: 65 rows are refused for band 0, and 66 rows are
    // refused for band 1.
    EXPECT_EQ(skuTableInitTxPwrLimitData(adapter_.get(), 65, 0, &bad.t), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(skuTableInitTxPwrLimitData(adapter_.get(), 66, 1, &bad.t), STATUS_INVALID_PARAMETER);
}

TEST_F(PowerLimitTest, RowsOfAGroupStoreTheirValues)
{
    Table t;
    // Tabs, spaces and commas all separate values. Channel 15 is not in the table and "comment
    // line" is no row; both are passed over without failing the table, and the ch014 row after
    // them is still read.
    const std::string text = SkuText({{"US-D",
                                       {{"cck", {kCckRow, "ch002 7 7 7 7", "ch015 9 9 9 9", "comment line", "ch014,1,2,3,4"}},
                                        {"ofdm", {"ch036 20,x,-3", "ch177\t-1 -2 -3 -4 -5 -6 -7 -8"}},
                                        {"ht40", {"ch040 1 2 3 4 5 6 7 8 9"}}}}});
    ASSERT_EQ(Parse(t, text, false), STATUS_SUCCESS);
    // A cck row fills four values, so the fifth keeps kNone.
    EXPECT_EQ(t.Group(1, kCck, 5), (std::vector<int>{20, 19, kUnspecified, -3, kNone}));
    EXPECT_EQ(t.Group(2, kCck, 4), (std::vector<int>{7, 7, 7, 7}));
    EXPECT_EQ(t.Group(14, kCck, 4), (std::vector<int>{1, 2, 3, 4}));
    // A short row: the line end reads as 0 for every missing value.
    EXPECT_EQ(t.Group(36, kOfdm, 9), (std::vector<int>{20, kUnspecified, -3, 0, 0, 0, 0, 0, kNone}));
    EXPECT_EQ(t.Group(177, kOfdm, 8), (std::vector<int>{-1, -2, -3, -4, -5, -6, -7, -8}));
    // Group 7 is "ht40". It takes nine values where ofdm takes eight, so the tenth is the first
    // one left alone.
    EXPECT_EQ(t.Group(40, 7, 10), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, kNone}));
    // Groups the section lacks keep no limit.
    EXPECT_EQ(t.At(1, kOfdm, 0), kNone);
    EXPECT_EQ(t.At(36, kCck, 0), kNone);
    EXPECT_EQ(t.At(36, kHt20, 0), kNone);
}

TEST_F(PowerLimitTest, DigitsAccumulateModulo256)
{
    Table t;
    ASSERT_EQ(Parse(t, SkuText({{"US-D", {{"cck", {"ch001 300 -300 127 255"}}}}}), false), STATUS_SUCCESS);
    // Worked through in one byte: 300 - 256 = 44, and the sign is applied to the wrapped digits,
    // so -300 gives -44. 127 fits but is the same byte as kNone, and 255 read as signed is -1.
    EXPECT_EQ(t.Group(1, kCck, 4), (std::vector<int>{44, -44, 127, -1}));
}

TEST_F(PowerLimitTest, AGroupNameIsMatchedAsAPrefix)
{
    Table t;
    // "<ofdm40" ahead of "<ofdm" is taken for "ofdm"; the real "<ofdm" is then read inside that group.
    const std::string text = SkuText({{"US-D", {{"ofdm40", {"ch038 10 10 10 10 10 10 10 10"}}, {"ofdm", {"ch036 20 20 20 20 20 20 20 20"}}}}});
    ASSERT_EQ(Parse(t, text, false), STATUS_SUCCESS);
    EXPECT_EQ(t.At(38, kOfdm, 0), 10);
    // The text's second tag did not end the group: the ch036 row after it went to the same ofdm
    // block as the ch038 row before it.
    EXPECT_EQ(t.At(36, kOfdm, 7), 20);
    EXPECT_EQ(t.At(38, kOfdm40, 0), kNone);
}

TEST_F(PowerLimitTest, ARowCutOffFailsTheTable)
{
    Table a, b;
    // The text ends after two of the four values with no line end. That is different from a short
    // row closed by a line end, whose missing values read as 0 and which succeeds.
    EXPECT_EQ(Parse(a, "[US-D]\r\n<cck>\r\nch001 20 20", false), STATUS_UNSUCCESSFUL);
    // The same row completed and closed by its line end. The section that follows is empty and
    // belongs to another country, which does no harm.
    EXPECT_EQ(Parse(b, "[US-D]\r\n<cck>\r\nch001 20 20 20 20\r\n[FR-D]", false), STATUS_SUCCESS);
    EXPECT_EQ(b.At(1, kCck, 3), 20);
}

TEST_F(PowerLimitTest, VersionMustBeTheChips)
{
    struct Case {
        const char* head;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"", STATUS_SUCCESS},
        {"<Ver:00>\r\n", STATUS_SUCCESS},
        {"<Ver:07>\r\n", STATUS_SUCCESS},  // an unknown version counts as 0
        {"<Ver:01>\r\n", STATUS_UNSUCCESSFUL},
    };
    // The three chips all take version 0 and refuse version 1, so the expected status does not
    // depend on the chip.
    for (uint16_t chip : {0x3602, 0x3601, 0x3502}) {
        Chip(chip);
        // Requested again after every chip change, so that each pass looks for the US section that
        // the text holds.
        Country("US");
        for (const Case& c : cases) {
            Table t;
            EXPECT_EQ(Parse(t, SkuText({{"US-D", {{"cck", {kCckRow}}}}}, c.head), false), c.status) << c.head << " chip " << std::hex << chip;
        }
    }
}

// ---- the section of the country ----------------------------------------------------------------------------

TEST_F(PowerLimitTest, SectionOfTheCountryBandAndVariant)
{
    struct Case {
        const char* country;
        char css;        // 0: none ('D')
        bool sixGhz;
        int powerType;   // "Default6GTxPower"
        std::vector<std::string> keys;  // sections in the file, each with its own limit
        std::string chosen;             // "" when none is found
    };
    // A key is two characters of country, then "-" or the 6 GHz power type as a digit, then the
    // variant. The cases fix the order of choice: the country with its variant, the country with
    // "0", "00" with the variant, "00" with "0". The order in the file does not count: US1D is the
    // fourth of five sections and still wins. WW looks under "00". A section of another country,
    // or of the other band's form, does not serve as a fallback.
    const Case cases[] = {
        {"WW", 0, false, 0, {"00-0", "00-D"}, "00-D"},
        {"WW", 0, false, 0, {"00-0", "00-A"}, "00-0"},
        {"US", 0, false, 0, {"00-D", "US-0", "US-D"}, "US-D"},
        {"US", 0, false, 0, {"00-D", "US-0"}, "US-0"},
        {"US", 0, false, 0, {"00-0", "FR-D"}, "00-0"},
        {"US", 'A', false, 0, {"US-D", "US-A"}, "US-A"},
        // "CSSCode" "0" is no letter: the configuration read keeps its default 'D'.
        {"US", '0', false, 0, {"US-D", "US-0"}, "US-D"},
        {"US", 0, true, 1, {"0010", "001D", "US10", "US1D", "US0D"}, "US1D"},
        {"US", 0, true, 1, {"0010", "001D", "US10", "US0D"}, "US10"},
        {"US", 0, true, 1, {"0010", "001D", "US0D"}, "001D"},
        {"US", 0, true, 1, {"0010", "US0D"}, "0010"},
        {"US", 0, true, 2, {"US1D", "US2D"}, "US2D"},
        {"US", 0, false, 0, {"FR-D", "US1D"}, ""},
        {"US", 0, false, 0, {"US-DX", "FR-D"}, "US-DX"},  // a longer key is compared by its first four characters
    };
    for (const Case& c : cases) {
        // The variant from "CSSCode" (none: the read's default 'D') and the 6 GHz power type through
        // the configuration read, then the country through the OS's request.
        kshim::host::RegistrySetString("@device", "CSSCode", c.css != 0 ? std::string(1, c.css) : std::string());
        // Runs the configuration read, so "CSSCode" has to be in the registry before this call.
        Configure({{"Default6GTxPower", static_cast<uint32_t>(c.powerType)}});
        EXPECT_EQ(adapter_->Country.CssCode, c.css == 'A' ? 'A' : 'D');
        EXPECT_EQ(adapter_->RegistryBlock.Default6GTxPower, c.powerType);
        Country(c.country);
        std::vector<SkuSection> sections;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            // The first limit tells which section was read: section i starts with 10 + i, so US1D
            // in fourth place gives 13. Eight values are enough for an ofdm row, and a cck row
            // uses the first four.
            sections.push_back({c.keys[i], {{c.sixGhz ? "ofdm" : "cck", {"ch001 " + std::to_string(10 + i) + " 0 0 0 0 0 0 0"}}}});
        }
        Table t;
        const NTSTATUS status = Parse(t, SkuText(sections), c.sixGhz);
        const std::string where = std::string(c.country) + " -> " + c.chosen;
        if (c.chosen.empty()) {
            EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << where;
            continue;
        }
        ASSERT_EQ(status, STATUS_SUCCESS) << where;
        // The search below ends only on a match, so a case's chosen key must be spelled exactly
        // like one of its keys.
        size_t chosen = 0;
        while (c.keys[chosen] != c.chosen) ++chosen;
        EXPECT_EQ(t.At(1, c.sixGhz ? kOfdm : kCck, 0), static_cast<int>(10 + chosen)) << where;
    }
}

TEST_F(PowerLimitTest, SectionSearchStopsAtTheNextSection)
{
    // Offsets: the "x" is 0, "[US-D]" is 1 to 6, "yy" is 7 and 8, "<cck>" starts at 9, the line
    // end is 14 and 15, "[FR-D]" starts at 16 and "<ofdm>" at 22.
    const std::string text = "x[US-D]yy<cck>\r\n[FR-D]<ofdm>";
    ULONG start = 0, end = 0;
    const auto* bytes = reinterpret_cast<const UCHAR*>(text.data());
    ASSERT_TRUE(skuTableSearchCountryRegion(skuTableCountryCodeToU32("US-D", 4), bytes, static_cast<ULONG>(text.size()), &start, &end));
    // The region starts at the first "<" behind the key, past the stray "yy", and ends at the "["
    // of the next section.
    EXPECT_EQ(start, 9u);
    EXPECT_EQ(end, 16u);
    ASSERT_TRUE(skuTableSearchCountryRegion(skuTableCountryCodeToU32("FR-D", 4), bytes, static_cast<ULONG>(text.size()), &start, &end));
    EXPECT_EQ(start, 22u);
    // No further section follows, so the region runs to the end of the text.
    EXPECT_EQ(end, text.size());
    EXPECT_FALSE(skuTableSearchCountryRegion(skuTableCountryCodeToU32("DE-D", 4), bytes, static_cast<ULONG>(text.size()), &start, &end));
    // The first character goes into the lowest byte: U is 0x55, S 0x53, "-" 0x2D and D 0x44,
    // together 0x442D5355.
    EXPECT_EQ(skuTableCountryCodeToU32("US-D", 4), 0x44 << 24 | 0x2D << 16 | 0x53 << 8 | 0x55u);
    // A 32-bit key has room for four characters, so a fifth changes nothing. That is why a section
    // named US-DX is found for US-D.
    EXPECT_EQ(skuTableCountryCodeToU32("US-DX", 5), skuTableCountryCodeToU32("US-D", 4));
    EXPECT_EQ(skuTableCountryCodeToU32("US", 0), 0u);
}

// ---- reductions ----------------------------------------------------------------------------------------------

TEST_F(PowerLimitTest, PowerLevelLowersEveryLimitWithoutWrapping)
{
    struct Case {
        int level;
        std::vector<int> expect;
    };
    // Each level takes off 2: at level 1, 20 becomes 18 and -3 becomes -5. -126 - 2 would be -128,
    // the byte that stands for "x", so the result is held at -127. An "x" is not lowered at all.
    const Case cases[] = {
        {0, {20, kUnspecified, -3, -126}},
        {1, {18, kUnspecified, -5, -127}},
        {2, {16, kUnspecified, -7, -127}},  // -126 - 4 stays at -127: never near "no limit"
    };
    for (const Case& c : cases) {
        Configure({{"TxPowerLevel", static_cast<uint32_t>(c.level)}});
        ASSERT_EQ(adapter_->RegistryBlock.TxPowerLevel, c.level);
        Table t;
        ASSERT_EQ(Parse(t, SkuText({{"US-D", {{"cck", {"ch001 20 x -3 -126"}}}}}), false), STATUS_SUCCESS);
        EXPECT_EQ(t.Group(1, kCck, 4), c.expect) << "level " << c.level;
    }
}

TEST_F(PowerLimitTest, ChipCapsAndTheSimulatedSarCaps)
{
    // Sixteen times " 50", three characters each. The first 12 characters are thus the four values
    // of a cck row and the first 24 the eight values of an ofdm row.
    const std::string all50 = " 50 50 50 50 50 50 50 50 50 50 50 50 50 50 50 50";
    const std::string text24 = SkuText({{"US-D", {{"cck", {"ch001" + all50.substr(0, 12), "ch036" + all50.substr(0, 12)}},
                                                  {"ofdm", {"ch001" + all50.substr(0, 24)}}}}});
    const std::string text6 = SkuText({{"US0D", {{"eht26", {"ch111" + all50, "ch113" + all50}}}}});
    {
        Configure({{"ChipPowerLimitEnable", 1}});
        Table t, s;
        ASSERT_EQ(Parse(t, text24, false), STATUS_SUCCESS);
        EXPECT_EQ(t.Group(1, kCck, 4), (std::vector<int>{44, 44, 44, 44}));
        // The caps differ by position within a group, so all eight values are compared; one value
        // would not show a shifted table.
        EXPECT_EQ(t.Group(1, kOfdm, 8), (std::vector<int>{41, 41, 41, 41, 41, 39, 38, 38}));
        // There is no usable cck cap on channel 36: the limits become unspecified and do not stay
        // at 50.
        EXPECT_EQ(t.Group(36, kCck, 4), (std::vector<int>{kUnspecified, kUnspecified, kUnspecified, kUnspecified}));
        ASSERT_EQ(Parse(s, text6, true), STATUS_SUCCESS);
        EXPECT_EQ(s.Group(113, kEht26, 16), (std::vector<int>{37, 37, 37, 37, 37, 32, 32, 32, 31, 31, 31, 31, 25, 25, kUnspecified, 39}));
        EXPECT_EQ(s.At(111, kEht26, 0), 50);  // below channel 113 the 5 GHz caps apply
        Configure({{"ChipPowerLimitEnable", 2}});  // only 1 turns the caps on
        Table u;
        ASSERT_EQ(Parse(u, text24, false), STATUS_SUCCESS);
        EXPECT_EQ(u.At(1, kCck, 0), 50);
        // Turned off again for the blocks below. With the caps still on, the cck limit of channel
        // 36 would be -128 and not the 50 expected there.
        Configure({{"ChipPowerLimitEnable", 0}});
    }
    {
        // One byte per field from the top: 0x01 switches it on, 0x20 is 32, 0x00 is no cap and
        // 0x1E is 30.
        Configure({{"SAR256GSimulate", 0x0120001E}});  // 2.4 GHz 30, 5 GHz none, 6 GHz 32
        Table t, s;
        ASSERT_EQ(Parse(t, text24, false), STATUS_SUCCESS);
        EXPECT_EQ(t.At(1, kCck, 0), 30);
        // A zero byte means that the band has no cap, not a cap of 0.
        EXPECT_EQ(t.At(36, kCck, 0), 50);
        ASSERT_EQ(Parse(s, text6, true), STATUS_SUCCESS);
        EXPECT_EQ(s.At(113, kEht26, 0), 32);
        Configure({{"SAR256GSimulate", 0x0020001E}});  // top byte not 1: off
        Table u;
        ASSERT_EQ(Parse(u, text24, false), STATUS_SUCCESS);
        EXPECT_EQ(u.At(1, kCck, 0), 50);
    }
    {
        // The platform's feature 3 applies the same caps (last: nothing turns a platform feature off
        // on this adapter).
        Platform({{"QZFG", Qzfg({3})}});
        ASSERT_EQ(adapter_->SarRegulatory.Feature3, 1);
        Table t;
        ASSERT_EQ(Parse(t, text24, false), STATUS_SUCCESS);
        // "ChipPowerLimitEnable" was last set to 0, so the 44 comes from the platform's feature
        // and not from the registry.
        EXPECT_EQ(t.At(1, kCck, 0), 44);
    }
}

TEST_F(PowerLimitTest, SarTableLimitsInSarMode1)
{
    // The platform's SAR method in the 6-element form (no regulatory method), mode 1, two rows; row 2
    // starts at element 6 + 6: 2.4 GHz 21, 36-64 31, 100-144 41, 149-177 49.
    std::vector<uint32_t> qzds(6 + 6 * 2, 0);
    // Element 4 holds the mode that QzdsMode is checked against below.
    qzds[4] = 1;
    // Row 1 is elements 6 to 11 and stays zero, row 2 is 12 to 17. Within row 2 the limits sit at
    // offsets 1, 2, 4 and 5; offset 3, element 15, is left at 0.
    qzds[13] = 21;
    qzds[14] = 31;
    qzds[16] = 41;
    qzds[17] = 49;
    Platform({{"QZDS", qzds}});
    const SAR_BIOS_TABLES& sar = adapter_->SarRegulatory;
    ASSERT_EQ(sar.QzdsMode, 1);
    ASSERT_EQ(sar.QzdsRows, 2);
    SarRecordSensorMode(adapter_.get(), 2);  // the sensor's answer selects table 2
    ASSERT_EQ(sar.ActiveSarTable, 2u);
    // The ch002 row shows that the table can only lower a limit: its 10 is below the 21 of 2.4 GHz
    // and stays, and its "x" stays unspecified.
    const std::string text = SkuText({{"US-D", {{"cck", {"ch001 50 50 50 50", "ch036 50 50 50 50", "ch100 50 50 50 50",
                                                         "ch177 50 50 50 50", "ch002 x 10 10 10"}}}}});
    struct Case {
        int mode;
        std::vector<int> expect;  // channels 1, 36, 100, 177, then channel 2's first two
    };
    // Only mode 1 uses the table. Modes 2 and 0 must leave the 50s of the file, although the same
    // table is still selected.
    for (const Case& c : {Case{1, {21, 31, 41, 49, kUnspecified, 10}}, Case{2, {50, 50, 50, 50, kUnspecified, 10}}, Case{0, {50, 50, 50, 50, kUnspecified, 10}}}) {
        // The active SAR mode: "BiosSarMode" (this chip has no time-averaged SAR), taken by the power-limit
        // command's step, which the country's change runs with "CountryRoamingEn" 1.
        Configure({{"BiosSarMode", static_cast<uint32_t>(c.mode)}, {"CountryRoamingEn", 1}});
        Country("US");
        ASSERT_EQ(sar.ActiveSarMode, c.mode);
        Table t;
        ASSERT_EQ(Parse(t, text, false), STATUS_SUCCESS);
        EXPECT_EQ((std::vector<int>{t.At(1, 0, 0), t.At(36, 0, 0), t.At(100, 0, 0), t.At(177, 0, 0), t.At(2, 0, 0), t.At(2, 0, 1)}), c.expect)
            << "SAR mode " << c.mode;
    }
}

TEST_F(PowerLimitTest, PlatformPowerTableByChannelOrGroup)
{
    // The platform's power method: mode at element 4, entry count at 5, entries of four elements from
    // element 8 ({x, channel, limit or group, x or limit}).
    auto qzpl = [](uint32_t mode, uint32_t count, std::vector<std::vector<uint32_t>> entries) {
        // Eight header elements, zero except for the mode and the count. The count is passed apart
        // from the entries so that a test can announce more entries than it supplies.
        std::vector<uint32_t> v(8, 0);
        v[4] = mode;
        v[5] = count;
        for (const std::vector<uint32_t>& e : entries) {
            v.insert(v.end(), e.begin(), e.end());
        }
        return v;
    };
    // The same entries are read in two ways. Per channel, the third element is the limit: 12 for
    // channel 1, then 0 and 1 for channel 36. Per group, the third element is the group and the
    // fourth the limit: 13 for group 0 and 14 for group 1 of channel 36.
    const std::vector<std::vector<uint32_t>> entries = {{0, 1, 12, 0}, {0, 36, 0, 13}, {0, 36, 1, 14}};
    const SAR_BIOS_TABLES& sar = adapter_->SarRegulatory;
    const std::string text = SkuText({{"US-D", {{"cck", {"ch001 50 50 50 50", "ch036 50 50 50 50"}}, {"ofdm", {"ch036 50 50 50 50 50 50 50 50"}}}}});
    {
        Platform({{"QZPL", qzpl(0, 3, entries)}});  // per channel: entry {x, 1, 12}
        ASSERT_EQ(sar.QzplValid, 1);
        ASSERT_EQ(sar.QzplElements, 8 + 4 * 3);
        Table t;
        ASSERT_EQ(Parse(t, text, false), STATUS_SUCCESS);
        EXPECT_EQ(t.At(1, kCck, 0), 12);
        // A limit of 0 counts here, unlike the zero byte of "SAR256GSimulate". The later entry for
        // channel 36 has 1 and does not raise it again.
        EXPECT_EQ(t.At(36, kCck, 0), 0);  // entry {x, 36, 0, 13}: limit byte 0
    }
    {
        Platform({{"QZPL", qzpl(1, 3, entries)}});  // per group: channel 36 group 0 -> 13; group 1 is a 6 GHz entry
        Table t;
        ASSERT_EQ(Parse(t, text, false), STATUS_SUCCESS);
        EXPECT_EQ(t.At(36, kCck, 0), 13);
        EXPECT_EQ(t.At(36, kOfdm, 0), 50);
        // In this mode the entry of channel 1 names group 12, so its cck limit is not touched.
        EXPECT_EQ(t.At(1, kCck, 0), 50);
    }
    {
        // The count names more entries than the platform gave: only the given ones are read. A fourth
        // entry {x, 2, 5} that an earlier evaluation left beyond the elements given is not one of them.
        std::vector<std::vector<uint32_t>> four = entries;
        four.push_back({0, 2, 5, 0});
        // The order matters: the longer answer has to come first to leave its fourth entry in the
        // buffer, and the shorter one then overwrites only what lies before it.
        Platform({{"QZPL", qzpl(0, 4, four)}});
        Platform({{"QZPL", qzpl(0, 255, entries)}});
        ASSERT_EQ(sar.QzplElements, 8 + 4 * 3);
        // The given entries end at element 19, so the stale one starts at 20 and its channel is at
        // 21. Without this check the test could pass merely because the buffer had been cleared.
        ASSERT_EQ(sar.Qzpl[8 + 4 * 3 + 1], 2) << "the earlier fourth entry is still in the buffer";
        Table t;
        ASSERT_EQ(Parse(t, SkuText({{"US-D", {{"cck", {"ch002 50 50 50 50"}}}}}), false), STATUS_SUCCESS);
        // Reading the stale entry would give 5.
        EXPECT_EQ(t.At(2, kCck, 0), 50);
    }
}

// ---- files ---------------------------------------------------------------------------------------------------

TEST_F(PowerLimitTest, PlainAndEncipheredFilesGiveTheSameTable)
{
    // With "FWBin" 1 the driver would not look in the file system, where these tests put their
    // files.
    Configure({{"FWBin", 0}});
    const std::string text = SkuText({{"US-D", {{"cck", {kCckRow}}, {"ofdm", {"ch036 20,x,-3"}}}}});
    WriteFile("plain.dat", qzltest::Bytes(text));
    // The three extra spaces give the trimming of the deciphered text something to remove.
    WriteFile("ciphered.dat", SkuEnciphered(text + "   "));
    // Starts as neither STATUS_SUCCESS nor a failure the test expects, so a status that was not
    // written is noticed.
    NTSTATUS s1 = 1, s2 = 1;
    ULONG l1 = 0, l2 = 0;
    const std::string plain = Load("plain.dat", &s1, &l1);
    const std::string deciphered = Load("ciphered.dat", &s2, &l2);
    ASSERT_EQ(s1, STATUS_SUCCESS);
    ASSERT_EQ(s2, STATUS_SUCCESS);
    EXPECT_EQ(l1, text.size());
    EXPECT_EQ(l2, SkuEnciphered(text + "   ").size());  // the length of the file
    EXPECT_EQ(plain, text);
    // The body less its first 32 bytes and its trailing spaces, zeros after it.
    EXPECT_EQ(deciphered.substr(0, text.size()), text);
    // From the end of the text on there must be nothing but zeros. The length is that of the file,
    // so the buffer is longer than the text in it.
    EXPECT_EQ(deciphered.find_first_not_of('\0', text.size()), std::string::npos);
    Table a, b;
    ASSERT_EQ(Parse(a, plain, false), STATUS_SUCCESS);
    // The whole buffer is parsed, zeros included, so they must not disturb the last section, which
    // runs to the end of the buffer.
    ASSERT_EQ(Parse(b, deciphered, false), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(a.t.Rows, b.t.Rows, 66 * sizeof(SKU_POWER_ROW)), 0);
}

TEST_F(PowerLimitTest, BrokenFilesFailAndStopPowerLimitResends)
{
    Configure({{"FWBin", 0}});
    const std::string text = SkuText({{"US-D", {{"cck", {kCckRow}}}}});
    std::vector<uint8_t> partial = SkuEnciphered(text);
    // Five more bytes make the length no multiple of the 16-byte cipher block.
    partial.insert(partial.end(), {1, 2, 3, 4, 5});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    // After the skipped bytes and the trailing spaces are gone, something must be left: 40 spaces
    // leave nothing and fail, a single "[" is enough. "[US-D]" has 6 bytes, too few for a first
    // block that could be the marker, so it is taken as plain text. Loading does not look at the
    // contents; whether they make sense is left to the parse.
    const Case cases[] = {
        {"enciphered with a partial block", partial, false},
        {"enciphered body of only the skipped bytes", SkuEnciphered(""), false},
        {"enciphered body of spaces", SkuEnciphered(std::string(40, ' ')), false},
        {"enciphered body one byte past the skipped ones", SkuEnciphered("["), true},
        {"plain shorter than a block", qzltest::Bytes("[US-D]"), true},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        // Switched on again for each case, because a failed load before it has cleared the value.
        Configure({{"CountryRoamingEn", 1}});
        ASSERT_EQ(adapter_->RegistryBlock.CountryRoamingEn, 1);
        WriteFile("t.dat", c.bytes);
        NTSTATUS status = 1;
        // Not 0, so the test can see that a failed load resets the length.
        ULONG length = 99;
        const std::string loaded = Load("t.dat", &status, &length);
        EXPECT_EQ(status, c.loads ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL) << c.what;
        EXPECT_EQ(length, c.loads ? c.bytes.size() : 0u) << c.what;
        EXPECT_EQ(adapter_->RegistryBlock.CountryRoamingEn, c.loads ? 1 : 0) << c.what;
    }
    // A file enciphered under another key is not the marker: taken as plain text, whose parse fails.
    std::vector<uint8_t> garbage = SkuEnciphered(text);
    // Changing one byte of the first cipher block makes it decipher to something else than the
    // marker.
    garbage[0] ^= 0x55;
    WriteFile("other.dat", garbage);
    NTSTATUS status = 1;
    ULONG length = 0;
    const std::string loaded = Load("other.dat", &status, &length);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(qzltest::Bytes(loaded), garbage);
    Table t;
    EXPECT_EQ(Parse(t, loaded, false), STATUS_UNSUCCESSFUL);
    // A missing file.
    EXPECT_EQ(Load("none.dat", &status, &length), "");
    // The status still held the success of the load before, so the failure must have been written
    // by this one.
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
}

TEST_F(PowerLimitTest, EachFailingCipherStepFailsTheFile)
{
    Configure({{"FWBin", 0}});
    const std::string text = SkuText({{"US-D", {{"cck", {kCckRow}}}}});
    WriteFile("c.dat", SkuEnciphered(text));
    struct Case {
        const char* call;
        unsigned nth;
        const char* outcome;  // "fail", "text" (deciphered), "raw" (taken as plain)
    };
    // The number picks which call of that name fails; algorithms and object lengths are requested
    // once for AES and once for SHA-1. A step needed to build the key fails the file. A missing
    // block length does not, and a failing first decryption leaves the file looking like plain
    // text.
    const Case cases[] = {
        {"BCryptOpenAlgorithmProvider", 1, "fail"},  // AES
        {"BCryptOpenAlgorithmProvider", 2, "fail"},  // SHA-1
        {"BlockLength", 1, "text"},                  // the block length: 16 without it
        {"ObjectLength", 1, "fail"},                 // the key object's length
        {"ObjectLength", 2, "fail"},                 // the hash object's length
        {"BCryptCreateHash", 1, "fail"},
        {"BCryptHashData", 1, "fail"},
        {"BCryptFinishHash", 1, "fail"},
        {"BCryptGenerateSymmetricKey", 1, "fail"},
        {"BCryptDecrypt", 1, "raw"},                 // block 0 is not the marker
    };
    for (const Case& c : cases) {
        // Removes the fault of the previous case, so that the count checked below belongs to this
        // one.
        kshim::host::FaultClearAll();
        kshim::host::FaultArm("cng", c.call, c.nth, STATUS_UNSUCCESSFUL);
        NTSTATUS status = 1;
        ULONG length = 0;
        const std::string loaded = Load("c.dat", &status, &length);
        const std::string where = std::string(c.call) + " #" + std::to_string(c.nth);
        // Shows that the load really reached the step. Otherwise a case could pass without its
        // fault having had any effect.
        EXPECT_EQ(kshim::host::FaultFired("cng"), 1u) << where;
        if (std::string(c.outcome) == "fail") {
            EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << where;
        } else if (std::string(c.outcome) == "text") {
            EXPECT_EQ(loaded.substr(0, text.size()), text) << where;
        } else {
            EXPECT_EQ(qzltest::Bytes(loaded), SkuEnciphered(text)) << where;
        }
    }
    // Leaves no armed fault for the teardown or the next test.
    kshim::host::FaultClearAll();
}

// ---- which files each chip loads -------------------------------------------------------------------------------

ULONG FormFactorOne(PMP_ADAPTER) { return 1; }

TEST_F(PowerLimitTest, EachChipLoadsTheFilesItNames)
{
    struct Case {
        uint16_t chip;
        int enhance;   // "PwrSkuEnhance2G5GEn"
        bool formFactor;
        std::vector<std::string> slots;  // the file loaded in slots 0-3 ("" none)
    };
    // Slot 0 is the 2.4/5 GHz file and slot 2 the 6 GHz file; slots 1 and 3 hold the "1ss1t"
    // files. The setting decides about slot 1 on the 3601 files: 0x3601 with 1 fills it, 0x0C03
    // with 0 does not, and slot 3 is filled in both. On the 3603 files slot 1 stays empty even
    // with 1.
    const Case cases[] = {
        {0x3501, 1, false, {"qzlwl1.dat", "", "qzlwl1_2.dat", ""}},
        {0x0C01, 1, false, {"qzlwl1.dat", "", "qzlwl1_2.dat", ""}},
        {0x3502, 1, false, {"qzlwl2.dat", "", "qzlwl2_2.dat", ""}},
        {0x0C02, 1, true, {"qzlwl2s.dat", "", "qzlwl2_2s.dat", ""}},
        {0x3503, 1, false, {"qzlwl3.dat", "", "qzlwl3_2.dat", ""}},
        {0x3601, 1, false, {"qzlwl3601.dat", "qzlwl3601_1ss1t.dat", "qzlwl3601_2.dat", "qzlwl3601_2_1ss1t.dat"}},
        {0x0C03, 0, false, {"qzlwl3601.dat", "", "qzlwl3601_2.dat", "qzlwl3601_2_1ss1t.dat"}},
        {0x3602, 1, false, {"qzlwl3603.dat", "", "qzlwl3603_2.dat", "qzlwl3603_2_1ss1t.dat"}},
        {0x3603, 1, false, {"qzlwl3603.dat", "", "qzlwl3603_2.dat", "qzlwl3603_2_1ss1t.dat"}},
        {0x0C04, 1, false, {"qzlwl3603.dat", "", "qzlwl3603_2.dat", "qzlwl3603_2_1ss1t.dat"}},
        {0x3404, 1, false, {"", "", "", ""}},
    };
    // All the files exist for every chip, and each contains its own name in brackets. A wrong
    // choice therefore loads and shows up by its text, and does not hide as a missing file.
    const char* all[] = {"qzlwl1.dat", "qzlwl1_2.dat", "qzlwl2.dat", "qzlwl2_2.dat", "qzlwl2s.dat", "qzlwl2_2s.dat",
                         "qzlwl3.dat", "qzlwl3_2.dat", "qzlwl3601.dat", "qzlwl3601_1ss1t.dat", "qzlwl3601_2.dat",
                         "qzlwl3601_2_1ss1t.dat", "qzlwl3603.dat", "qzlwl3603_2.dat", "qzlwl3603_2_1ss1t.dat"};
    for (const char* name : all) {
        WriteFile(name, qzltest::Bytes(std::string("[") + name + "]"));
    }
    for (const Case& c : cases) {
        Chip(c.chip);
        Configure({{"FWBin", 0}, {"PwrSkuEnhance2G5GEn", static_cast<uint32_t>(c.enhance)}, {"CountryRoamingEn", 1}});
        ASSERT_EQ(adapter_->RegistryBlock.PwrSkuEnhance2G5GEn, c.enhance);
        if (c.formFactor) {
            // The chip's form factor is the firmware's answer to its efuse read (`QZ3502PCIeFormFactor`);
            // this adapter has no firmware: the answer 1 is the test's.
            adapter_->HalOps.PCIeFormFactor = FormFactorOne;
        }
        // Succeeds for 0x3404 too, which loads no file; there the sign is "CountryRoamingEn",
        // which is expected to go to 0 below.
        EXPECT_EQ(skuTableReadSingleSkuFile(adapter_.get()), STATUS_SUCCESS);
        for (int slot = 0; slot < 4; ++slot) {
            const SKU_FILE_TABLES& t = adapter_->SkuTables;
            const std::string got = t.Text[slot] == nullptr ? "" : std::string(reinterpret_cast<const char*>(t.Text[slot]), t.Length[slot]);
            EXPECT_EQ(got, c.slots[slot].empty() ? "" : "[" + c.slots[slot] + "]") << std::hex << c.chip << " slot " << slot;
        }
        EXPECT_EQ(adapter_->RegistryBlock.CountryRoamingEn, c.chip == 0x3404 ? 0 : 1) << std::hex << c.chip;
        // Freeing must also clear the pointers and lengths, or a slot that the next chip leaves
        // empty would still show the old file.
        skuTableFreePowerTables(adapter_.get());
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(adapter_->SkuTables.Text[slot], nullptr);
            EXPECT_EQ(adapter_->SkuTables.Length[slot], 0u);
        }
    }
}

TEST_F(PowerLimitTest, FilesComeFromTheContainerAndOnlyFromItWithFwBin)
{
    Chip(0x3602);
    // The container holds the 6 GHz file; the file system the 2.4/5 GHz one and another 6 GHz one.
    const std::vector<uint8_t> container = sim::fw::BuildContainer({{"qzlwl3603_2.dat", "20240517093000", qzltest::Bytes("[container]")}});
    PVOID block = nullptr;
    // Allocated from the driver's own memory because the adapter keeps the block: the test does
    // not free it, TearDown does through HalFreeBigFW.
    ASSERT_EQ(PlatformAllocateMemory(nullptr, &block, static_cast<ULONG>(container.size()), TAG_ZV53), STATUS_SUCCESS);
    std::memcpy(block, container.data(), container.size());
    HalFwSetContainer(&adapter_->FwFiles, TRUE, static_cast<PUCHAR>(block), static_cast<ULONG>(container.size()));
    WriteFile("qzlwl3603.dat", qzltest::Bytes("[file]"));
    WriteFile("qzlwl3603_2.dat", qzltest::Bytes("[file 6]"));
    struct Case {
        int fwBin;
        std::string slot0, slot2;
        NTSTATUS status;  // of the last load (slot 3: no such file anywhere)
    };
    // With 1, slot 0 stays empty although its file is on the disk. With 0 it is read from there,
    // while slot 2 still holds "[container]" and not "[file 6]": the container is asked first.
    for (const Case& c : {Case{1, "", "[container]", STATUS_UNSUCCESSFUL}, Case{0, "[file]", "[container]", STATUS_UNSUCCESSFUL}}) {
        Configure({{"FWBin", static_cast<uint32_t>(c.fwBin)}, {"CountryRoamingEn", 1}});
        ASSERT_EQ(adapter_->RegistryBlock.FWBin, static_cast<ULONG>(c.fwBin));
        // The status is that of slot 3 alone, so a failure here does not mean that the other slots
        // are empty.
        EXPECT_EQ(skuTableReadSingleSkuFile(adapter_.get()), c.status);
        const SKU_FILE_TABLES& t = adapter_->SkuTables;
        auto text = [&](int slot) { return t.Text[slot] == nullptr ? "" : std::string(reinterpret_cast<const char*>(t.Text[slot]), t.Length[slot]); };
        EXPECT_EQ(text(0), c.slot0) << "FWBin " << c.fwBin;
        EXPECT_EQ(text(2), c.slot2) << "FWBin " << c.fwBin;
        // One failed slot is enough to clear the value, even though slot 2 was loaded.
        EXPECT_EQ(adapter_->RegistryBlock.CountryRoamingEn, 0);
        skuTableFreePowerTables(adapter_.get());
    }
}

// ---- what a 6 GHz file opens ---------------------------------------------------------------------------------

TEST_F(PowerLimitTest, ALoaded6GhzFileOpensThe6GhzChannels)
{
    struct Case {
        uint16_t chip;
        bool file;
        int sixGhzChannels;
    };
    // 59 is the number of 20 MHz channels from 1 to 233 in steps of 4: 232 / 4 + 1. Each chip runs
    // with the file first and then without it.
    const Case cases[] = {{0x3602, true, 59}, {0x3602, false, 0}, {0x3601, true, 59}, {0x3601, false, 0}};
    for (const Case& c : cases) {
        Chip(c.chip);
        Configure({{"FWBin", 0}, {"Country6GEn", 1}});
        Country("US");
        const std::string name = c.chip == 0x3601 ? "qzlwl3601_2.dat" : "qzlwl3603_2.dat";
        if (c.file) {
            // A single row for channel 1 is enough to open all 59 channels: what counts is that
            // slot 2 is loaded, not which rows the file has. The key US0D carries the power type
            // 0.
            WriteFile(name, SkuEnciphered(SkuText({{"US0D", {{"ofdm", {"ch001 20 20 20 20 20 20 20 20"}}}}})));
        } else {
            // The case before wrote the file for the same chip, so it has to be removed to be
            // missing.
            kshim::host::FilesRemove(std::string("\\SystemRoot\\System32\\drivers\\") + name);
        }
        (void)skuTableReadSingleSkuFile(adapter_.get());
        // Slot 2 is checked directly, as the status of the load above also depends on the slots
        // whose files do not exist.
        EXPECT_EQ(adapter_->SkuTables.Text[2] != nullptr, c.file);
        ASSERT_NE(DomainGetDomainInfo(adapter_.get()), nullptr);
        std::vector<Channel> six;
        for (const Channel& ch : List()) {
            // The band must be compared, since the channel number alone would also match 2.4 GHz
            // channels such as 1.
            if (ch.band == 3) six.push_back(ch);
        }
        EXPECT_EQ(static_cast<int>(six.size()), c.sixGhzChannels) << std::hex << c.chip << " file " << c.file;
        if (!six.empty()) {
            EXPECT_EQ(six.front().channel, 1);
            EXPECT_EQ(six.back().channel, 233);
        }
        // Empties slot 2 so that the next case, which may have no file, does not find this one.
        skuTableFreePowerTables(adapter_.get());
    }
}

}  // namespace
}  // namespace regdomaintest
