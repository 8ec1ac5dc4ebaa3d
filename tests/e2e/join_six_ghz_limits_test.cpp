// Joining a 6 GHz network while the country may follow the networks ("CountryRoamingEn" 1): once the
// join has taken the access point's 6 GHz operation, the firmware is given the 6 GHz power limits of
// the country in force again; with "CountryRoamingEn" 0 the join sends none. The third generation is the
// chip with a 6 GHz power-limit file of its own (e2e::EndToEnd supplies it).
#include <string>

#include "e2e_support.h"

namespace {

const char kSixGhzWorld[] = R"(
[[ap]]
ssid = "Arena"
bssid = "02:00:00:06:25:11"
band = "6"
channel = 37
width = 80
security = "wpa3-sae"
passphrase = "arena secret"
phy = ["he"]
signal = -50
)";

class JoinSixGhzLimits : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        (void)deviceId;
        SetConfig("CountryRoamingEn", roaming_);
    }

    uint32_t roaming_ = 1;
};

TEST_F(JoinSixGhzLimits, ASixGigahertzJoinSendsTheSixGigahertzLimitsWhenTheCountryFollowsTheNetworks)
{
    for (const uint32_t roaming : {1u, 0u}) {
        SCOPED_TRACE("CountryRoamingEn " + std::to_string(roaming));
        if (roaming == 0) {
            TearDown();
            SetUp();
        }
        roaming_ = roaming;
        ASSERT_NO_FATAL_FAILURE(StartIn(0x3602, kSixGhzWorld));
        ASSERT_TRUE(ScanAll());
        const size_t before = SixGhzLimitMessages();
        kshim::host::ConnectParameters p;
        p.ssid.assign({'A', 'r', 'e', 'n', 'a'});
        p.passphrase = "arena secret";
        p.authAlgorithms = {kshim::host::kWdiAuthWpa3Sae};
        p.unicastCiphers = {kshim::host::kWdiCipherCcmp};
        p.multicastCiphers = {kshim::host::kWdiCipherCcmp};
        p.mfpEnabled = true;
        p.saeHashToElement = true;
        ASSERT_EQ(wifi_->Connect(p), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(60000));
        ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
        const size_t after = SixGhzLimitMessages();
        if (roaming == 1) {
            EXPECT_GT(after, before) << "the join of the 6 GHz network gave the firmware no 6 GHz power limits";
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace
