// A roam of the OS lasts until the link it makes: afterwards the control tool's re-association request
// (another access point of the network the scans know) is taken as for any link, not refused as if a
// roam still ran. Both generations.
#include <string>
#include <vector>

#include "connect/air_steps.h"
#include "e2e/e2e_support.h"

namespace {

const char kRoamWorld[] = R"(
[[ap]]
ssid = "lab"
bssid = "02:01:01:01:01:01"
band = "2.4"
channel = 1
signal = -40

[[ap]]
ssid = "lab"
bssid = "02:02:02:02:02:02"
band = "2.4"
channel = 6
signal = -60
)";

const kshim::host::MacAddress kFirst = {0x02, 1, 1, 1, 1, 1};
const kshim::host::MacAddress kSecond = {0x02, 2, 2, 2, 2, 2};

class RoamProgress : public e2e::EndToEnd {
protected:
    // The control tool's re-association request for `bssid`; its completion status.
    NTSTATUS Reassociate(const kshim::host::MacAddress& bssid)
    {
        return conn_test::PrivateRequest(os_, 0x0FFFC204, std::vector<uint8_t>(bssid.begin(), bssid.end()));
    }
};

TEST_P(RoamProgress, AfterTheRoamsLinkAReassociationRequestIsTaken)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kRoamWorld));
    ASSERT_TRUE(ScanAll());
    ASSERT_NO_FATAL_FAILURE(ConnectToScanned("lab"));
    ASSERT_EQ(wifi_->Connection().bssid, kFirst);
    EXPECT_EQ(Reassociate(kSecond), STATUS_SUCCESS) << "linked, no roam";

    kshim::host::ConnectParameters roam;
    roam.ssid = {'l', 'a', 'b'};
    roam.allowedBssids = {kSecond};
    roam.roamTrigger = 1;
    ASSERT_EQ(wifi_->Roam(roam), STATUS_SUCCESS);
    ASSERT_TRUE(wifi_->WaitTask(60000));
    ASSERT_EQ(wifi_->Connection().state, kshim::host::ConnectionState::Connected);
    ASSERT_EQ(wifi_->Connection().bssid, kSecond);
    EXPECT_EQ(Reassociate(kFirst), STATUS_SUCCESS) << "the roam ended with its link";
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RoamProgress, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         e2e::ChipName);

}  // namespace
