// The country the scanned access points announce, end to end on both generations: with
// "DynamicCountryDecisionEn" set, the end of the OS's scan votes over the country elements of the
// networks found and a winner becomes the country whose domain the firmware receives; short of the
// votes "CountryDecisionNum" asks, the country stays; while the private country request holds the
// country-control flag, the vote leaves the country alone.
#include <cstring>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/eventually.h"

namespace {

std::string Ap(const char* bssid, int channel, const char* country)
{
    return std::string("[[ap]]\nssid = \"net-") + bssid + "\"\nbssid = \"" + bssid +
           "\"\nband = \"2.4\"\nchannel = " + std::to_string(channel) + "\ncountry = \"" + country + "\"\n\n";
}

class CountryVote : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("DynamicCountryDecisionEn", vote_);
        SetConfig("CountryDecisionNum", needed_);
    }

    std::string DomainCountry()
    {
        const auto& domain = Ram().Scan().Record().domain;
        return domain ? domain->country : std::string("none");
    }

    // The private country request (control code 0x00170002, OID 0xFFFCF014), operation 4: the
    // country-control flag takes byte 530 of the 772-byte record.
    void SetCountryControl(uint8_t on)
    {
        constexpr ULONG kPrivateIoctl = 0x00170002;
        constexpr uint32_t kOidCountry = 0xFFFCF014;
        std::vector<uint8_t> oid(4);
        std::memcpy(oid.data(), &kOidCountry, 4);
        std::vector<uint8_t> record(772, 0);
        record[0] = 4;
        record[530] = on;
        kshim::host::DeviceControlRequest r =
            os_.SendDeviceControl(u"\\DosDevices\\QZLWLAN", kPrivateIoctl, oid, record.size(), record);
        ASSERT_TRUE(r.Wait());
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    }

    uint32_t needed_ = 1;
    uint32_t vote_ = 1;
};

TEST_P(CountryVote, OneAccessPointNamingTheOnlyCountryHeardDecidesWhateverTheVotesNeeded)
{
    needed_ = 5;
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), Ap("02:00:00:46:52:01", 6, "FR")));
    const std::string before = DomainCountry();
    EXPECT_NE(before, "FR");
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    ASSERT_NE(wifi_->FindBss({0x02, 0, 0, 0x46, 0x52, 0x01}), nullptr);
    // The decided domain reaches the firmware on the command ring's own time.
    EXPECT_TRUE(qzl_test::Eventually([&] { return DomainCountry() == "FR"; })) << DomainCountry();
}

TEST_P(CountryVote, TwoVotesOfFiveNeededChangeNothing)
{
    needed_ = 5;
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), Ap("02:00:00:46:52:01", 1, "FR") + Ap("02:00:00:46:52:02", 6, "FR") +
                                                    Ap("02:00:00:44:45:01", 11, "DE")));
    // The bring-up's own domain first: it reaches the firmware on the command ring's own time.
    ASSERT_TRUE(qzl_test::Eventually([&] { return DomainCountry() != "none"; }));
    const std::string before = DomainCountry();
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    EXPECT_EQ(wifi_->BssList().size(), 3u);
    EXPECT_EQ(DomainCountry(), before);
}

TEST_P(CountryVote, TheCountryWithTheVotesNeededWins)
{
    needed_ = 2;
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), Ap("02:00:00:44:45:01", 1, "DE") + Ap("02:00:00:46:52:01", 6, "FR") +
                                                    Ap("02:00:00:46:52:02", 11, "FR")));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    EXPECT_TRUE(qzl_test::Eventually([&] { return DomainCountry() == "FR"; })) << DomainCountry();
}

TEST_P(CountryVote, WithoutTheVoteEnabledTheAnnouncedCountryIsNotTaken)
{
    vote_ = 0;
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), Ap("02:00:00:46:52:01", 6, "FR") + Ap("02:00:00:46:52:02", 11, "FR")));
    ASSERT_TRUE(qzl_test::Eventually([&] { return DomainCountry() != "none"; }));
    const std::string before = DomainCountry();
    ASSERT_NE(before, "FR");
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    EXPECT_EQ(wifi_->BssList().size(), 2u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(DomainCountry(), before);
}

// The flag the private request sets holds the country against the vote; once the request clears it,
// the next scan's vote decides.
TEST_P(CountryVote, WhileThePrivateRequestHoldsTheCountryControlFlagTheVoteLeavesTheCountry)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), Ap("02:00:00:46:52:01", 6, "FR") + Ap("02:00:00:46:52:02", 11, "FR")));
    ASSERT_TRUE(qzl_test::Eventually([&] { return DomainCountry() != "none"; }));
    const std::string before = DomainCountry();
    ASSERT_NE(before, "FR");
    ASSERT_NO_FATAL_FAILURE(SetCountryControl(1));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    EXPECT_EQ(wifi_->BssList().size(), 2u);
    ASSERT_TRUE(qzl_test::Settle());
    EXPECT_EQ(DomainCountry(), before);

    ASSERT_NO_FATAL_FAILURE(SetCountryControl(0));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    EXPECT_TRUE(qzl_test::Eventually([&] { return DomainCountry() == "FR"; })) << DomainCountry();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, CountryVote, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
