// The scan after a restart, end to end on both generations: with "RebootScanEnhancement" on (its
// default), a station whose last connection's channel and band the driver wrote back ("LastChannel",
// "LastBand") has the OS's first full scan run on that channel alone; without a last channel the scan
// visits every channel.
#include <cstdio>
#include <set>
#include <string>

#include "e2e_support.h"
#include "support/chip_name.h"

namespace {

class RebootScan : public e2e::EndToEnd {
protected:
    void BeforeStart(uint16_t deviceId) override
    {
        e2e::EndToEnd::BeforeStart(deviceId);
        if (lastChannel_ != 0) {
            SetConfig("LastChannel", lastChannel_);
            SetConfig("LastBand", 1);
        }
    }

    // The channels the firmware's first scan request of the test listed (none: a full scan).
    std::set<uint8_t> FirstScanChannels()
    {
        const auto& scans = Ram().Scan().Record().scans;
        std::set<uint8_t> out;
        if (!scans.empty()) {
            for (const sim::air::Channel& c : scans.front().request.channels) {
                out.insert(c.number);
            }
        }
        return out;
    }

    uint32_t lastChannel_ = 0;
};

TEST_P(RebootScan, TheFirstFullScanVisitsTheLastConnectedChannel)
{
    lastChannel_ = 6;
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    ASSERT_FALSE(Ram().Scan().Record().scans.empty());
    EXPECT_EQ(FirstScanChannels(), std::set<uint8_t>({6}));
    EXPECT_NE(wifi_->FindBss({0x02, 0, 0, 0x24, 0x06, 0x01}), nullptr) << "the access point of channel 6";
}

TEST_P(RebootScan, WithoutALastChannelTheFirstScanIsFull)
{
    ASSERT_NO_FATAL_FAILURE(StartIn(GetParam()));
    ASSERT_TRUE(ScanAll()) << "the scan did not complete";
    ASSERT_FALSE(Ram().Scan().Record().scans.empty());
    EXPECT_NE(FirstScanChannels(), std::set<uint8_t>({6}));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RebootScan, ::testing::Values(uint16_t{0x3502}, uint16_t{0x3602}),
                         qzltest::ChipName);

}  // namespace
