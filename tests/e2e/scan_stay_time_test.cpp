// The home-channel stay time around a connected station's scan, end to end on both generations: the
// scan leaves the home channel for at most 25 ms at a time ("MccStaQuotaTimeInUs 25000" to the
// firmware as it starts) and its end gives the station back its configured stay time, the
// installation's "MccStaQuotaTimeInUs" (ms) in microseconds, or 60000 when that is 0.
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/chip_name.h"

namespace {

const char kStayWorld[] = R"(
[[ap]]
ssid = "Stay"
bssid = "02:00:00:05:95:21"
band = "5"
channel = 149
phy = ["ht", "vht"]
signal = -45
)";

class ScanStayTime : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        SetConfig("MccStaQuotaTimeInUs", quotaMs_);
    }

    // The station's stay times the firmware was given from exchange `from` on, in order.
    std::vector<std::string> StationStayTimes(size_t from)
    {
        static const std::string kKey = "MccStaQuotaTimeInUs ";
        std::vector<std::string> out;
        const auto& exchanges = Ram().Exchanges();
        for (size_t i = from; i < exchanges.size(); ++i) {
            const std::string bytes(exchanges[i].bytes.begin(), exchanges[i].bytes.end());
            const size_t at = bytes.find(kKey);
            if (at != std::string::npos) {
                const size_t end = bytes.find('\0', at);
                out.push_back(bytes.substr(at + kKey.size(), end == std::string::npos ? std::string::npos : end - at - kKey.size()));
            }
        }
        return out;
    }

    uint32_t quotaMs_ = 120;
};

TEST_P(ScanStayTime, AConnectedStationsScanEndsWithItsConfiguredStayTime)
{
    const struct {
        uint32_t quotaMs;
        const char* restored;
    } rows[] = {{120, "120000"}, {0, "60000"}};
    bool first = true;
    for (const auto& row : rows) {
        SCOPED_TRACE("MccStaQuotaTimeInUs " + std::to_string(row.quotaMs));
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        quotaMs_ = row.quotaMs;
        ASSERT_NO_FATAL_FAILURE(StartIn(GetParam(), kStayWorld));
        ASSERT_TRUE(ScanAll());
        ASSERT_NO_FATAL_FAILURE(ConnectToScanned("Stay"));
        const size_t from = Ram().Exchanges().size();
        ASSERT_TRUE(ScanAll()) << "the scan beside the connection did not complete";
        EXPECT_EQ(StationStayTimes(from), (std::vector<std::string>{"25000", row.restored}));
    }
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, ScanStayTime, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
