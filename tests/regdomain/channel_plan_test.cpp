// The channel plans of 2.4 and 5 GHz, written out here as the regulatory text gives them, checked
// country by country against the channel list the driver builds; and the plan rules that the table
// alone does not show.
#include <functional>
#include <map>

#include "regdomain/regdomain_fixture.h"

namespace regdomaintest {
namespace {

// One stretch of evenly spaced channels, both ends included: {2, 36, 48, 4, 0} stands for 36, 40,
// 44 and 48. Band 1 is 2.4 GHz and band 2 is 5 GHz.
struct Run {
    int band, first, last, step, flags;
};
// The countries that get less than the whole plan. `keep` holds zero-based positions in the plan's
// `runs`, not channel numbers, so inserting or splitting a run means renumbering the `keep` lists
// of the plans that use it.
struct Reduction {
    const char* countries;
    std::vector<int> keep;
};
// One plan as the test expects it. `countries` is a list of two-letter codes separated by spaces;
// a country no reduction names gets all the runs. `number` serves the failure messages and does
// not select anything.
struct PlanRow {
    int number;
    const char* countries;
    std::vector<Run> runs;
    std::vector<Reduction> reductions;
};

constexpr int D = 0x0008;  // radar
constexpr int R = 0x0002;  // restricted
Run B2(int first, int last, int flags = 0) { return {1, first, last, 1, flags}; }
// 5 GHz channels lie four numbers apart, so B5(100, 116) means 100, 104, 108, 112 and 116.
Run B5(int first, int last, int flags = 0) { return {2, first, last, 4, flags}; }

// The radar channels 100 to 144 are cut into four runs although their flags are the same, so that
// a reduction can drop a part: BR keeps {0, 1, 2, 3, 5, 7} and so loses 120-128 (run 4) and 144
// (run 6).
const std::vector<Run> kRuns0 = {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 116, D), B5(120, 128, D), B5(132, 140, D), B5(144, 144, D), B5(149, 165)};
// Channels 12 and 13 are a run of their own at position 1, which moves the 5 GHz runs up by one
// against kRuns0: 120-128 is run 5 here. Plan 2 drops 12 and 13 by leaving position 1 out.
const std::vector<Run> kRuns1 = {B2(1, 11), B2(12, 13, R), B5(36, 48), B5(52, 64, D), B5(100, 116, D), B5(120, 128, D), B5(132, 144, D), B5(149, 165)};
const std::vector<Run> kRuns5 = {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 140, D), B5(144, 144, D), B5(149, 165)};
// Here 100-144 is a single run, so a reduction can keep or drop it only as a whole.
const std::vector<Run> kRuns7 = {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 144, D), B5(149, 165)};

// The order of the rows carries meaning: a country named twice belongs to the earlier row, and the
// default plan has to stay last because the unknown countries are checked against Plans().back().
const std::vector<PlanRow>& Plans()
{
    // US and CA stand in plan 1 and again in plan 2, the alternate plan. In plan 3 the run 100-144
    // overlaps the separate run 144, so a country that keeps both is expected to list channel 144
    // twice.
    static const std::vector<PlanRow> plans = {
        {0, "TW SV CO CR EC GT BR AE HK SG VN TH KH LA CL LK MN MO PH PE DO VU UA BY HN AG AW VG DM GD NI KN LC VC PY TT LB LR NA CW BZ CK HT MF NU SB SR TK GY NZ MP",
         kRuns0,
         {{"CR KH PH UA BY AG GD VC LR CW BZ HT SR", {0, 1, 2, 3, 4, 5, 7}}, {"BR", {0, 1, 2, 3, 5, 7}}, {"CK NZ", {0, 1, 2, 3, 5, 6, 7}}}},
        {1, "US CA PR VI GU MH AS FM PW", kRuns1, {{"CA", {0, 1, 2, 3, 4, 6, 7}}}},
        {2, "US CA", kRuns1, {{"US", {0, 2, 3, 4, 5, 6, 7}}, {"CA", {0, 2, 3, 4, 6, 7}}}},
        {3, "CN BN PA VE UY MV IN BB AO BH", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 144, D), B5(144, 144, D), B5(149, 165)},
         {{"CN VE UY MV BH", {0, 1, 2, 5}}, {"PA IN", {0, 1, 2, 3, 5}}}},
        {4, "JP", {B2(1, 13), B2(14, 14, R), B5(36, 48), B5(52, 64, D), B5(100, 144, D)}, {}},
        {5, "GB AT BE BG CY CZ DK EE FR FI DE GR HU IS IT IE LV LI LT LU MT NL NO PL PT RO SK SI ES SE CH ZA TR HR KR AZ AL BJ BA PF GA GI GL LS LY MK ML MD MC ME MZ TZ TG ZM GE MW SZ AD CM CV GG TF VA FO",
         kRuns5,
         {{"GB AT BE BG CY CZ DK EE FR FI DE GR HU IS IT IE LV LI LT LU MT NL NO PL PT RO SK SI ES SE CH ZA TR HR KR BJ BA GL LS MC MZ TG CV GG VA", {0, 1, 2, 3, 5}}}},
        {6, "AU MX AR FJ CC CX", kRuns0, {{"AU", {0, 1, 2, 3, 5, 7}}, {"CC CX AR", {0, 1, 2, 3, 5, 6, 7}}}},
        {7, "SA UG", kRuns7, {}},
        {8, "RS MM AF NC TC BI BF CF TD CD CG GQ ET GM GH GP GW GN MG MQ MU OM RE SN ZW GF IO MR NR PN SL ST TM WF YT ER SO AN PM EU",
         kRuns5,
         {{"RS AF NC BI BF CF TD GM GP GW GN MG MQ MU OM ZW MR NR SL TM YT ER SO AN EU", {0, 1, 2, 3, 5}},
          {"MM TC", {0, 5}},
          {"ET SN GF ST", {0, 1, 2, 3}},
          {"RE", {0}}}},
        {9, "MY", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 128, D), B5(149, 165)}, {}},
        {10, "PK BD JM QA BT IR", kRuns5, {{"PK BD", {0, 5}}, {"JM", {0, 1, 2, 3, 5}}}},
        {11, "KP", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 124, D), B5(149, 161)}, {}},
        {12, "AI BS BM KY", kRuns7, {}},
        {13, "PG", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 116, D), B5(132, 140, D), B5(149, 165)}, {}},
        {14, "NE IL EG KW MA DZ TN UZ",
         {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 100, D), B5(104, 108, D), B5(112, 112, D), B5(116, 128, D), B5(132, 140, D), B5(144, 144, D), B5(149, 165)},
         {{"NE IL", {0, 1, 2, 3, 4, 5, 6, 7, 9}}, {"EG MA TN", {0, 1, 2}}, {"DZ", {0, 1, 2, 9}}, {"UZ", {0, 1, 2, 4, 6}}}},
        {15, "NP", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(149, 161)}, {}},
        {16, "WS KE", kRuns7, {}},
        {17, "RU KZ AM KG", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 128, D), B5(132, 140, D), B5(144, 144, D), B5(149, 165)},
         {{"RU", {0, 1, 2, 4, 5, 6}}, {"KG", {0, 1, 2, 3, 4, 6}}}},
        {18, "ID", {B2(1, 13), B5(36, 48, D), B5(52, 64, D), B5(149, 161)}, {}},
        {19, "MS", {B2(1, 11), B5(36, 48), B5(52, 64, D), B5(100, 144, D), B5(149, 165)}, {}},
        {20, "BO NG", kRuns7, {{"NG", {0, 2, 4}}}},
        {21, "IQ JO", {B2(1, 13), B5(36, 48), B5(149, 165)}, {}},
        {22, "CI", {B2(1, 13), B5(36, 48)}, {}},
        {23, "RW", kRuns7, {}},
        {24, "SC", {B2(1, 13), B5(100, 140, D), B5(149, 165)}, {}},
        {25, "TO TV CU SY", kRuns5, {{"TV", {0, 1, 2, 3, 5}}}},
        {26, "YE", {B2(1, 13), B5(36, 48), B5(52, 64, D), B5(100, 140, D), B5(149, 165)}, {}},
        {27, "DF", {B2(1, 11), B2(12, 14, R), B5(36, 48, R), B5(52, 64, D), B5(100, 144, D), B5(149, 165, R)}, {}},
    };
    return plans;
}

// Turns a plan into the channel list one country should get: pick the run positions, then write
// the runs out in that order. For CA in plan 1 the positions are {0, 1, 2, 3, 4, 6, 7}, so 120,
// 124 and 128 are missing.
std::vector<Channel> Expand(const PlanRow& plan, const std::string& country)
{
    // Without a matching reduction the positions 0 to size - 1 stand, which is the unreduced plan.
    std::vector<int> slots;
    for (size_t i = 0; i < plan.runs.size(); ++i) {
        slots.push_back(static_cast<int>(i));
    }
    for (const Reduction& r : plan.reductions) {
        bool found = false;
        for (const std::string& c : Countries(r.countries)) {
            found = found || c == country;
        }
        if (found) {
            // The reduction replaces the default positions outright, and the first one that names
            // the country ends the search.
            slots = r.keep;
            break;
        }
    }
    std::vector<Channel> out;
    for (int s : slots) {
        // at() throws on a position past the plan's runs, so a wrong `keep` entry fails the test
        // instead of reading beyond the vector.
        const Run& run = plan.runs.at(static_cast<size_t>(s));
        AddRun(out, run.band, run.first, run.last, run.step, run.flags);
    }
    return out;
}

// Every country of every plan gets the channels of the first plan that names it, reduced as the
// plan's reductions say; the default plan's key "DF" and unknown countries get the default plan.
TEST_F(RegDomainTest, EveryCountryOfEveryPlanGetsItsChannels)
{
    ChipReports6Ghz(0);  // 6 GHz kept out of the list here
    // Remembers which countries were met already. Without it US and CA would be compared a second
    // time with plan 2, which the driver does not use while the alternate plan is off.
    std::map<std::string, int> firstPlan;
    int checked = 0;
    for (const PlanRow& plan : Plans()) {
        for (const std::string& country : Countries(plan.countries)) {
            if (firstPlan.count(country) != 0) {
                continue;
            }
            firstPlan[country] = plan.number;
            EXPECT_EQ(Build(country.c_str()), Expand(plan, country)) << country << " of plan " << plan.number;
            ++checked;
        }
    }
    // Catches a country lost from or added to the table, which the comparisons alone would not
    // show. The default plan's key "DF" is part of the count.
    EXPECT_EQ(checked, 226) << "distinct countries named by the plans";
    for (const char* unknown : {"ZZ", "QQ", "00", "WW"}) {
        // The default plan has no reductions, so Expand gives its full set of runs whatever code
        // is passed.
        EXPECT_EQ(Build(unknown), Expand(Plans().back(), unknown)) << unknown;
    }
}

// Repeats the default plan in plain numbers, without Plans() or Expand, so that a mistake in those
// two cannot hide itself.
TEST_F(RegDomainTest, UnknownCountryGetsTheDefaultPlan)
{
    ChipReports6Ghz(0);
    std::vector<Channel> expected;
    AddRun(expected, 1, 1, 11, 1, 0);
    AddRun(expected, 1, 12, 14, 1, 0x0002);
    AddRun(expected, 2, 36, 48, 4, 0x0002);
    AddRun(expected, 2, 52, 64, 4, 0x0008);
    AddRun(expected, 2, 100, 144, 4, 0x0008);
    AddRun(expected, 2, 149, 165, 4, 0x0002);
    const std::vector<Channel> list = Build("ZZ");
    EXPECT_EQ(list, expected);
    // 2.4 GHz gives 11 + 3 = 14 channels; 5 GHz gives 4 + 4 + 12 + 5 = 25.
    EXPECT_EQ(list.size(), 14u + 25u);
    EXPECT_EQ(DomainGetChannelCountByBand(adapter_.get(), 1), 14u);
    EXPECT_EQ(DomainGetChannelCountByBand(adapter_.get(), 2), 25u);
    // The count function knows 6 GHz as band 5, while the list entries mark it as band 3. It is
    // zero here because the chip reports no 6 GHz.
    EXPECT_EQ(DomainGetChannelCountByBand(adapter_.get(), 5), 0u);
    EXPECT_EQ(DomainGetChannelCountByBand(adapter_.get(), 3), 0u);
}

// The band has to be compared too, since channel numbers repeat across bands: 1, 5, 9 and 13 exist
// in 2.4 and 6 GHz, 149 in 5 and 6 GHz.
bool Has(const std::vector<Channel>& list, int channel, int band = 2)
{
    for (const Channel& c : list) {
        if (c.channel == channel && c.band == band) {
            return true;
        }
    }
    return false;
}

// Checks the same countries before and after the platform turns the alternate plan on, so the
// calls must stay in this order: the first CA and US lists come from plan 1, the later ones from
// plan 2.
TEST_F(RegDomainTest, ReductionsAndTheAlternatePlan)
{
    ChipReports6Ghz(0);
    std::vector<Channel> ca = Build("CA");
    for (int c : {120, 124, 128}) {
        EXPECT_FALSE(Has(ca, c)) << c;
    }
    EXPECT_TRUE(Has(ca, 116));
    EXPECT_TRUE(Has(Build("US"), 12, 1));
    Platform({{"QZFG", Qzfg({0})}});  // platform feature 0
    EXPECT_EQ(adapter_->SarRegulatory.AlternatePlan, 1);
    std::vector<Channel> us = Build("US");
    // Plan 2 takes 12 and 13 from US but leaves it 120-128; CA loses both.
    EXPECT_FALSE(Has(us, 12, 1));
    EXPECT_FALSE(Has(us, 13, 1));
    EXPECT_TRUE(Has(us, 11, 1));
    EXPECT_TRUE(Has(us, 120));
    ca = Build("CA");
    EXPECT_FALSE(Has(ca, 12, 1));
    EXPECT_FALSE(Has(ca, 120));
    EXPECT_TRUE(Has(Build("PR"), 12, 1)) << "the alternate plan holds only US and CA";
}

// No reduction of plan 3 names BN, so it keeps the run 100-144 and the run 144. The driver must
// not merge the duplicate.
TEST_F(RegDomainTest, UnreducedCountryOfPlan3ListsChannel144Twice)
{
    ChipReports6Ghz(0);
    int seen = 0;
    for (const Channel& c : Build("BN")) {
        seen += c.channel == 144 ? 1 : 0;
    }
    EXPECT_EQ(seen, 2);
}

// ---- 5.9 GHz --------------------------------------------------------------------------------------
TEST_F(RegDomainTest, FiveDotNineGhzByMode)
{
    // `mode` is the driver's own setting and `platformMode` the platform's. By these rows, mode 2
    // adds the channels for US and TW without asking the platform; mode 1 needs a chip that
    // follows the platform, the regulatory method, platform mode 1 and the country's bit. The
    // value 0x08 in `bitmap3` is bit 3 of the fourth byte: 24 + 3 = 27 from zero, the 28th counted
    // from one.
    struct Row {
        uint16_t chip;
        int mode;
        const char* country;
        bool platformMethod;
        int platformMode;
        uint8_t bitmap0, bitmap3;
        bool added;
    } rows[] = {
        {0x3602, 0, "US", false, 0, 0, 0, false},
        {0x3602, 2, "US", false, 0, 0, 0, true},
        {0x3602, 2, "TW", false, 0, 0, 0, true},
        {0x3602, 2, "CA", false, 0, 0, 0, false},
        {0x3602, 1, "US", true, 1, 0, 0x08, false},   // not a chip that follows the platform
        {0x3601, 1, "TW", true, 1, 0xFF, 0xFF, false}, // mode 1 lists US only
        {0x3601, 1, "US", true, 1, 0, 0x08, true},     // US is bit 28
        {0x3601, 1, "US", true, 1, 0, 0x10, false},
        {0x3601, 1, "US", false, 1, 0, 0x08, false},   // no regulatory method
        {0x3601, 1, "US", true, 0, 0, 0x08, false},
        {0x3601, 1, "US", true, 2, 0, 0x08, false},
        {0x0C02, 1, "US", true, 1, 0, 0x08, true},
        {0x3502, 1, "US", true, 1, 0, 0x08, false},
        {0x3501, 1, "US", true, 1, 0, 0x08, true},
    };
    for (const Row& r : rows) {
        // Rows without a regulatory method come after rows with one, so the check of
        // RegulatoryMethodPresent below depends on this step leaving no platform data from the row
        // before.
        Chip(r.chip);
        ChipReports6Ghz(0);
        Configure({{"Country59GEn", static_cast<uint32_t>(r.mode)}});
        ASSERT_EQ(adapter_->RegistryBlock.Country59GEn, r.mode);
        if (r.platformMethod) {
            // Entry 12 carries the platform's 5.9 GHz mode; entries 13 and 16 are the first and
            // fourth bytes of the country bitmap.
            Platform({{"QZCL", Qzcl({{12, static_cast<uint32_t>(r.platformMode)}, {13, r.bitmap0}, {16, r.bitmap3}})}});
        }
        EXPECT_EQ(adapter_->SarRegulatory.RegulatoryMethodPresent, r.platformMethod ? 1 : 0);
        const std::vector<Channel> list = Build(r.country);
        const std::string what = std::string(r.country) + " mode " + std::to_string(r.mode) + " chip " + std::to_string(r.chip);
        EXPECT_EQ(Has(list, 169), r.added) << what;
        if (r.added) {
            // The three channels end the list because 6 GHz, which would follow them, is switched
            // off above.
            std::vector<Channel> tail(list.end() - 3, list.end());
            EXPECT_EQ(tail, (std::vector<Channel>{{169, 2, 0}, {173, 2, 0}, {177, 2, 0}})) << what;
        }
    }
}

// ---- 6 GHz ----------------------------------------------------------------------------------------
std::vector<Channel> SixGhz(const std::vector<Channel>& list)
{
    std::vector<Channel> out;
    for (const Channel& c : list) {
        if (c.band == 3) {
            out.push_back(c);
        }
    }
    return out;
}
// The expected 6 GHz channels from 1 up to `last` in steps of four, without flags: 93 gives 24
// channels, 233 gives 59.
std::vector<Channel> SixGhzRun(int last)
{
    std::vector<Channel> out;
    AddRun(out, 3, 1, last, 4, 0);
    return out;
}

TEST_F(RegDomainTest, SixGhzPlansOfTheChipTables)
{
    // `last` is where the country's 6 GHz run ends on that chip. The same country can differ by
    // chip: BR has none on 0x3603 and the full run on 0x3601.
    struct Row {
        uint16_t chip;
        const char* country;
        bool tableLoaded;
        int last;  // 0: no 6 GHz
    } rows[] = {
        {0x3603, "US", true, 233}, {0x3603, "US", false, 0}, {0x3603, "GB", true, 93}, {0x3603, "CO", true, 233},
        {0x3603, "TR", true, 93},  {0x3603, "BR", true, 0},  {0x3601, "BR", true, 233}, {0x3601, "RU", true, 93},
        {0x3601, "CO", true, 233}, {0x3602, "MX", true, 0},  {0x0C04, "KR", true, 233}, {0x0C03, "UZ", true, 233},
        {0x3502, "US", true, 0},   {0x3501, "US", true, 0},
    };
    for (const Row& r : rows) {
        Chip(r.chip);
        // With this setting at 1 the 6 GHz plan comes from the loaded table; the second row shows
        // that without the table even US gets nothing.
        Configure({{"Country6GEn", 1}});
        if (r.tableLoaded) {
            Load6GhzTable();
        }
        const std::vector<Channel> six = SixGhz(Build(r.country));
        EXPECT_EQ(six, r.last != 0 ? SixGhzRun(r.last) : std::vector<Channel>{}) << r.country << " chip " << r.chip;
    }
    // Set up afresh, because the last row left a chip that lists no 6 GHz.
    Chip(0x3603);
    Configure({{"Country6GEn", 1}});
    Load6GhzTable();
    EXPECT_EQ(SixGhz(Build("US")).size(), 59u);
    EXPECT_EQ(DomainGetChannelCountByBand(adapter_.get(), 5), 59u);
}

TEST_F(RegDomainTest, SixGhzFollowsThePlatformWhenItHasTheRegulatoryMethod)
{
    // Mode 2 takes the table's answer and ignores the bitmap, mode 1 also asks for the country's
    // bit, and modes 0 and 3 add nothing even with every bit set. The row {0xBF, 0xFF, 0xFF, 0xF7}
    // clears just the bits that admit FR (0x40, first byte) and US (0x08, fourth byte), so US is
    // refused although other bits are set.
    struct Row {
        const char* country;
        int mode;
        uint8_t bitmap[4];
        bool added;
    } rows[] = {
        {"US", 0, {0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"US", 2, {0, 0, 0, 0}, true},
        {"MX", 2, {0, 0, 0, 0}, false},  // no plan of the table holds MX
        {"US", 1, {0, 0, 0, 0x08}, true},
        {"US", 1, {0xBF, 0xFF, 0xFF, 0xF7}, false},
        {"FR", 1, {0x40, 0, 0, 0}, true},
        {"CO", 1, {0x80, 0, 0, 0}, true},
        {"US", 3, {0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const Row& r : rows) {
        Chip(0x3603);
        Configure({{"Country6GEn", 1}});
        Load6GhzTable();
        // Entry 5 is the platform's 6 GHz mode, entries 6 to 9 are the bitmap's bytes in order.
        Platform({{"QZCL", Qzcl({{5, static_cast<uint32_t>(r.mode)}, {6, r.bitmap[0]}, {7, r.bitmap[1]}, {8, r.bitmap[2]}, {9, r.bitmap[3]}})}});
        ASSERT_EQ(adapter_->SarRegulatory.RegulatoryMethodPresent, 1);
        EXPECT_EQ(!SixGhz(Build(r.country)).empty(), r.added) << r.country << " mode " << r.mode;
    }
}

TEST_F(RegDomainTest, FirstIssueSixGhzTableNeedsNoPowerLimitTable)
{
    // These two conditions make the test meaningful: with the setting at 1 or a table loaded, the
    // channels could come from the chip table instead. The two sources differ, as GB has none here
    // and runs up to 93 in the chip table.
    ASSERT_EQ(adapter_->RegistryBlock.Country6GEn, 0) << "pinned by the fixture";
    ASSERT_EQ(adapter_->SkuTables.Text[2], nullptr);
    EXPECT_EQ(SixGhz(Build("JP")), SixGhzRun(93));
    for (const char* full : {"US", "KR", "TW"}) {
        EXPECT_EQ(SixGhz(Build(full)), SixGhzRun(233)) << full;
    }
    EXPECT_TRUE(SixGhz(Build("GB")).empty());
    EXPECT_TRUE(SixGhz(Build("MX")).empty());
}

// The plan and the channel list are separate results: when 6 GHz cannot be used, the sub-band is
// still written to the plan and its channels are left out of the list.
TEST_F(RegDomainTest, UnusableSixGhzStaysInThePlanButNotInTheList)
{
    struct Row {
        const char* what;
        // Takes 6 GHz away in one way; it must run after Chip() and before Build().
        std::function<void()> spoil;
    } rows[] = {
        {"no capability", [this] { ChipReports6Ghz(0); }},
        {"Config_6G bit 0 clear", [this] {
             Configure({{"Config_6G", 0xFE}});
             EXPECT_EQ(adapter_->RegistryBlock.Config_6G, 0xFEu);
         }},
        {"5 GHz reported off", [this] { NicReports(1); }},
    };
    for (const Row& r : rows) {
        Chip(0x3602);
        r.spoil();
        const std::vector<Channel> list = Build("US");
        EXPECT_TRUE(SixGhz(list).empty()) << r.what;
        const int used = UsedSlots();
        // Stops the test before used - 1 could index slot -1 of an empty plan.
        ASSERT_GE(used, 1);
        const CHANNEL_PLAN_SUBBAND& last = adapter_->Country.Plan.Subbands[used - 1];
        EXPECT_EQ(last.Band, 3) << r.what;
        EXPECT_EQ(last.FirstChannel, 1);
        // 59 channels spaced by 4 from channel 1 end at 1 + 58 * 4 = 233.
        EXPECT_EQ(last.ChannelCount, 59);
        EXPECT_EQ(last.ChannelSpacing, 4);
        EXPECT_EQ(last.OperatingClass, 131);
    }
    Chip(0x3504);  // a chip without the band
    EXPECT_TRUE(SixGhz(Build("US")).empty());
}

TEST_F(RegDomainTest, SixGhzAppendLeavesOneSlotEmpty)
{
    for (int used : {10, 11}) {
        Country("US");
        // The plan before the 6 GHz step with 10 or 11 used sub-bands, written: the step's bound is
        // tested with the United States' 6 GHz plan, whose own 2.4/5 GHz plan uses fewer.
        std::memset(&adapter_->Country.Plan, 0, sizeof(adapter_->Country.Plan));
        // Fills the first slots with 2.4 GHz entries (band 1), so a 6 GHz entry (band 3) can be
        // told from them afterwards.
        for (int i = 0; i < used; ++i) {
            adapter_->Country.Plan.Subbands[i] = CHANNEL_PLAN_SUBBAND{81, 1, 1, 1, 1, 0, 0};
        }
        // Called directly rather than through Build(), so that the step works on the slots written
        // here.
        DomainGetDomainInfo6g(adapter_.get(), Key("US"));
        // Both cases end with 11 used slots for different reasons: with 10 the 6 GHz sub-band is
        // appended, with 11 it is turned away. The band of slot 10 in the next check tells them
        // apart.
        EXPECT_EQ(UsedSlots(), used == 10 ? 11 : 11) << used;
        EXPECT_EQ(adapter_->Country.Plan.Subbands[10].Band, used == 10 ? 3 : 1) << used;
    }
}

TEST_F(RegDomainTest, PlanSlotsKeepTheOrderTheConsumersRelyOn)
{
    Configure({{"Country59GEn", 2}});
    const std::vector<Channel> list = Build("US");
    // 2.4 GHz has 11 + 2 channels, 5 GHz 25, 5.9 GHz 3 and 6 GHz 59, which makes 100. The size is
    // asserted first because the index 13 + 25 is read below.
    ASSERT_EQ(list.size(), 13u + 25u + 3u + 59u);
    int lastBand = 1;
    for (size_t i = 1; i < list.size(); ++i) {
        // Bands may repeat or rise but never fall back; within 2.4 GHz and within 6 GHz the
        // channel numbers must also rise strictly.
        EXPECT_GE(list[i].band, lastBand);
        lastBand = list[i].band;
        if (list[i].band == list[i - 1].band && list[i].band != 2) {
            EXPECT_GT(list[i].channel, list[i - 1].channel);
        }
    }
    EXPECT_EQ(list[13 + 25].channel, 169) << "5.9 GHz follows the 5 GHz runs";
    // The plan pointer must lead to the adapter's own plan, the one the build has just filled.
    EXPECT_EQ(adapter_->Country.PlanPtr, &adapter_->Country.Plan);
    EXPECT_EQ(adapter_->ChannelLists.AllList.Count, static_cast<LONG>(list.size())) << "the MLME's all-channel list follows";
}

}  // namespace
}  // namespace regdomaintest
