// Leaving a network with AFC and country roaming on ("AFCEnable" 1, "CountryRoamingEn" 1): when the
// association used HE, the OS's disconnect has the firmware given the 6 GHz power limits again; after
// an association without HE it is not. The third generation is the chip with a 6 GHz power-limit file
// of its own (the second takes the first 6 GHz plans, which need none, and so has nothing to send).
#include <string>

#include "e2e_support.h"

namespace {

const char kHeAndVhtWorld[] = R"(
[[ap]]
ssid = "HeOffice"
bssid = "02:00:00:05:95:1a"
band = "5"
channel = 149
width = 80
phy = ["ht", "vht", "he"]
signal = -40

[[ap]]
ssid = "VhtOffice"
bssid = "02:00:00:05:24:1a"
band = "5"
channel = 36
width = 80
phy = ["ht", "vht"]
signal = -40
)";

class DisconnectPowerLimits : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        (void)deviceId;
        SetConfig("AFCEnable", 1);
        SetConfig("CountryRoamingEn", 1);
    }
};

TEST_F(DisconnectPowerLimits, LeavingAnHeNetworkSendsTheSixGigahertzLimitsAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(0x3602, kHeAndVhtWorld));
    ASSERT_TRUE(ScanAll());
    const struct {
        const char* ssid;
        bool sendsAgain;
    } rows[] = {{"HeOffice", true}, {"VhtOffice", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ssid);
        ASSERT_NO_FATAL_FAILURE(ConnectToScanned(row.ssid));
        const size_t before = SixGhzLimitMessages();
        ASSERT_GT(before, 0u) << "the bring-up gives the firmware the 6 GHz limits";
        ASSERT_EQ(wifi_->Disconnect(), STATUS_SUCCESS);
        ASSERT_TRUE(wifi_->WaitTask(20000));
        const size_t after = SixGhzLimitMessages();
        if (row.sendsAgain) {
            EXPECT_GT(after, before);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

}  // namespace
