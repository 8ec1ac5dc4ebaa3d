// 802.11be by country: the chip's country table (the first record that holds the country decides) and
// the United States' limits on 5 GHz channels unless "DfsWifi7Enable" lifts them.
#include "Common/cnm.h"
#include "Common/mlme/mlmesync_join.h"
#include "Common/rlm_vht.h"
#include "regdomain/regdomain_fixture.h"
#include "support/join_steps.h"

namespace regdomaintest {
namespace {

constexpr UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class EhtCountryTest : public RegDomainTest {
protected:
    // Whether port 0 may use 802.11be in `country`: "Config_11AX" and "DfsWifi7Enable" through the
    // configuration read, then the country through the OS's request; port 0 on `channel` of `band` as the join leaves it (the join request for an access point
    // there, then the firmware grant's handler, which takes the candidate's channel and band); the
    // link's width (VHT Operation channel width: 0 20/40, 1 80, 2 160 MHz) from the access point's VHT
    // Operation through the link's VHT check, which keeps the lower of its and the chip's.
    bool Allowed(const char* country, int band, int channel, int width = 0, int config11ax = 0, int dfsWifi7 = 0)
    {
        MP_ADAPTER* a = adapter_.get();
        Configure({{"Config_11AX", static_cast<uint32_t>(config11ax)}, {"DfsWifi7Enable", static_cast<uint32_t>(dfsWifi7)}});
        Country(country);
        EXPECT_EQ((a->RegistryBlock.Config_11AX >> 1) & 0x7, static_cast<ULONG>(config11ax >> 1));
        EXPECT_EQ(a->RegistryBlock.DfsWifi7Enable, dfsWifi7);
        qzl_test::JoinRequest(a, port0_, kAp, "eht", static_cast<UCHAR>(channel), static_cast<LONG>(band));
        (void)MlmeCntlProcPendConnectHdlr(a, port0_, nullptr);
        EXPECT_EQ(port0_->Channel.Band, static_cast<ULONG>(band));
        EXPECT_EQ(port0_->Channel.PrimaryChannel, channel);
        EXPECT_EQ(VhtInitCtrl(a, port0_), STATUS_SUCCESS);
        VHT_OP_IE op{};
        op.ChannelWidth = static_cast<UCHAR>(width);
        EXPECT_TRUE(KOVACheckVht(a, port0_, 1, nullptr, &op));
        EXPECT_EQ(a->Rlm.Link.LinkChannel.ChannelWidth, width);
        return DomainCountrySupport80211be(port0_) != FALSE;
    }
};

TEST_F(EhtCountryTest, TheChipsCountryTableDecides)
{
    struct Case {
        uint16_t chip;
        const char* country;
        bool allowed;
    };
    const Case cases[] = {
        {0x3601, "FR", true},  {0x3601, "MX", false}, {0x3601, "MY", false}, {0x3601, "TW", true},
        {0x3601, "CN", false}, {0x3601, "BR", false}, {0x3601, "ZZ", false}, {0x0C03, "JP", true},
        {0x3602, "US", true},  {0x3602, "PH", true},  {0x3602, "CN", false}, {0x3602, "MX", false},
        {0x3603, "GB", true},  {0x0C04, "SG", true},  {0x3502, "US", false}, {0x3501, "FR", false},
    };
    for (const Case& c : cases) {
        Chip(c.chip);
        EXPECT_EQ(Allowed(c.country, 1, 6), c.allowed) << std::hex << c.chip << " " << c.country;
    }
}

TEST_F(EhtCountryTest, UnitedStates5GhzLimits)
{
    Chip(0x3601);
    struct Case {
        int band, channel, width, config11ax;
        int dfsWifi7;
        bool allowed;
    };
    const Case cases[] = {
        {2, 100, 0, 0, 0, false}, {2, 100, 0, 0, 1, true},  {2, 144, 0, 0, 0, false}, {2, 50, 0, 0, 0, false},
        {2, 64, 0, 0, 0, false},  {2, 149, 2, 4, 0, true},  {2, 36, 2, 4, 0, false},  {2, 36, 2, 4, 1, true},
        {2, 48, 2, 2, 0, true},   {2, 36, 1, 4, 0, true},   {1, 6, 2, 4, 0, true},    {3, 37, 2, 4, 0, true},
        {2, 48, 2, 4, 0, false},  {2, 52, 2, 4, 0, false},  {2, 165, 2, 4, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Allowed("US", c.band, c.channel, c.width, c.config11ax, c.dfsWifi7), c.allowed)
            << "band " << c.band << " channel " << c.channel << " width " << c.width << " 11ax " << c.config11ax << " dfs " << c.dfsWifi7;
    }
    // The limits are the United States' only.
    EXPECT_TRUE(Allowed("CA", 2, 100));
}

}  // namespace
}  // namespace regdomaintest
