// The country voted by the country elements of the scanned access points: votes counted over the scan
// table in table order, the first 20 distinct countries only, ties to the country counted first, and
// "CountryDecisionNum" votes needed unless a single access point named the only country heard.
#include <string>
#include <vector>

#include "Common/mlme/mlmesync.h"
#include "regdomain_fixture.h"
#include "shell/shell_fixture.h"

namespace regdomaintest {
namespace {

// A country as the scan table and the adapter keep it: first letter in the low byte.
uint16_t Text(const char* cc) { return static_cast<uint16_t>(static_cast<uint8_t>(cc[0]) | (static_cast<uint8_t>(cc[1]) << 8)); }

// The vote reads the scan table and "CountryDecisionNum": an adapter of the shell fixture's network
// device, whose configuration the driver's read takes.
class CountryVote : public shelltest::ShellTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        ShellTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        MlmeBssTableInit(adapter_.get());
        ASSERT_NE(adapter_->ScanTable, nullptr);
    }
    // "CountryDecisionNum" as installed, taken by the configuration read.
    void VotesNeeded(uint32_t needed)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"CountryDecisionNum", needed}}));
        ASSERT_EQ(adapter_->RegistryBlock.CountryDecisionNum, needed);
    }

    // Scan-table entries in this order; "" is an access point without a country element, "-" an
    // entry whose BSSID is all zero (with country FR).
    void Heard(const std::vector<std::string>& countries)
    {
        PBSS_TABLE t = adapter_->ScanTable;
        for (const std::string& c : countries) {
            BSS_ENTRY& e = t->BssEntry[t->EntryCount];
            e = BSS_ENTRY{};
            e.Bssid[0] = 0x02;
            e.Bssid[5] = static_cast<UCHAR>(t->EntryCount + 1);
            e.Bssid[4] = static_cast<UCHAR>((t->EntryCount + 1) >> 8);
            if (c == "-") {
                std::memset(e.Bssid, 0, 6);
                e.CountryString = Text("FR");
            } else if (!c.empty()) {
                e.CountryString = Text(c.c_str());
            }
            ++t->EntryCount;
        }
    }

    std::string Vote()
    {
        USHORT country = 0xFFFF;
        DomainCountryDecisionByBcn(adapter_.get(), &country);
        if (country == 0) {
            return "";
        }
        return std::string{static_cast<char>(country & 0xFF), static_cast<char>(country >> 8)};
    }
};

TEST_F(CountryVote, TheWinnerNeedsTheConfiguredVotesUnlessOneAccessPointNamedTheOnlyCountry)
{
    struct Row {
        std::vector<std::string> heard;
        uint16_t needed;
        const char* winner;  // "" : no decision
    } rows[] = {
        {{"FR"}, 5, "FR"},                         // one access point, one country: it wins whatever is needed
        {{"FR", "FR", "DE"}, 5, ""},               // FR has 2 of the 5 votes needed
        {{"FR", "FR", "DE"}, 2, "FR"},
        {{"FR", "DE", "DE", "FR"}, 2, "FR"},       // a tie goes to the country counted first
        {{"DE", "FR", "FR", "DE"}, 1, "DE"},
        {{"FR", "DE", "DE"}, 1, "DE"},
        {{"FR", "FR"}, 3, ""},                     // one country but two votes: the number applies
        {{"FR", "DE"}, 2, ""},
        {{}, 1, ""},
        {{"", "", "JP"}, 1, "JP"},                 // access points without the element are not counted
        {{"", ""}, 0, ""},
        {{"-", "-", "DE"}, 1, "DE"},               // entries without a BSSID are skipped
        {{"FR", "DE", "DE"}, 0, "DE"},
        // Two bytes that are not two upper-case letters name no country and are not counted.
        {{"fr"}, 1, ""},
        {{"fr", "fr", "DE"}, 1, "DE"},
        {{"00", "D1", "Fr", "DE"}, 1, "DE"},
    };
    for (const Row& r : rows) {
        BssTableInit(adapter_->ScanTable);
        Heard(r.heard);
        ASSERT_NO_FATAL_FAILURE(VotesNeeded(r.needed));
        std::string heard;
        for (const std::string& h : r.heard) {
            heard += "[" + h + "]";
        }
        EXPECT_EQ(Vote(), r.winner) << heard << " needing " << r.needed;
    }
}

TEST_F(CountryVote, OnlyTheFirstTwentyDistinctCountriesAreCountedAndTheWalkStopsAtTheNextCountryHeard)
{
    // 20 distinct countries (one vote each), then a 21st country, then a second vote for the first
    // country: the walk stops at the 21st, so the first country keeps one vote.
    std::vector<std::string> heard;
    for (int i = 0; i < 20; ++i) {
        heard.push_back(std::string{'A', static_cast<char>('A' + i)});
    }
    heard.push_back("ZZ");
    heard.push_back("AA");
    BssTableInit(adapter_->ScanTable);
    Heard(heard);
    ASSERT_NO_FATAL_FAILURE(VotesNeeded(2));
    EXPECT_EQ(Vote(), "") << "AA's second vote comes after the stop";
    ASSERT_NO_FATAL_FAILURE(VotesNeeded(1));
    EXPECT_EQ(Vote(), "AA");

    // Even a country already counted stops the walk once 20 are collected.
    heard[20] = "AB";
    BssTableInit(adapter_->ScanTable);
    Heard(heard);
    ASSERT_NO_FATAL_FAILURE(VotesNeeded(2));
    EXPECT_EQ(Vote(), "");

    // With 19 distinct countries the later votes are counted.
    heard.erase(heard.begin() + 19);
    heard[19] = "AB";
    BssTableInit(adapter_->ScanTable);
    Heard(heard);
    EXPECT_EQ(Vote(), "AA") << "AA and AB have two votes each; AA was counted first";
}

}  // namespace
}  // namespace regdomaintest
