// The group channel against a peer's channel list, and the width and centre a group owner moves to.
#include <set>

#include "Common/mlme/mlmemem.h"
#include "Common/p2p/p2p_go.h"
#include "go_fixture.h"

namespace {

using gotest::GoTest;

class GroupChannel : public GoTest {
protected:
    // The OS creates the device port again after the configuration read of "P2P_GO_Band" `band`,
    // which the port's creation copies.
    void DevicePortWithBand(ULONG band)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"P2P_GO_Band", band}}));
        device_ = Port(2, WFD_DEVICE);
        ASSERT_EQ(device_->Cfg.P2pMcc.P2pGoBand, band);
    }
};

// The automatic band choice with the station connected (the group channel is the one given), each case
// under 16 seeds of the random source: every outcome is one of the expected channels.
TEST_F(GroupChannel, AutomaticBandChoiceAgainstThePeersList)
{
    struct Case {
        UCHAR group;
        std::vector<UCHAR> peer;
        std::set<UCHAR> outcomes;
        UCHAR changed;  // the group-channel-changed flag
    };
    const Case cases[] = {
        {149, List({36, 40, 149}), {149}, 0},
        {44, List({1, 6, 52, 100}), {1, 6}, 1},  // no clean 5 GHz channel, 11 not listed
        {44, List({1, 11}), {11}, 1},
        {44, List({52, 100}), {157}, 1},  // nothing clean, no 2.4 GHz channel
        {6, List({1, 11}), {157}, 1},
        {40, List({36, 149}), {36, 149}, 1},
        {44, List({}), {44}, 0},  // an empty list changes nothing
    };
    StationLinksUp(station_, 6);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::set<UCHAR> seen;
        for (ULONG seed = 1; seed <= 16; ++seed) {
            LfsrSeedSet(A(), seed * 7919);
            // The group owner's PHY defaults take the changed mark back while the station is connected.
            P2pSetDefaultGOHt(A(), go_, 0);
            ASSERT_EQ(Block()->GroupChannelChanged, 0);
            device_->P2pGroupChannel = cases[i].group;  // the row's input: a negotiation's frames would set it
            P2pAutoBandUpdateGroupChannel(A(), device_, cases[i].peer.data());
            seen.insert(device_->P2pGroupChannel);
            EXPECT_EQ(Block()->GroupChannelChanged, cases[i].changed) << "case " << i;
        }
        for (UCHAR c : seen) {
            EXPECT_EQ(cases[i].outcomes.count(c), 1u) << "case " << i << " gave " << static_cast<int>(c);
        }
    }
}

// Without a station connection the choice starts from channel 36 ("P2P_GO_Band" 3) or the clean channel,
// and the changed flag is never set.
TEST_F(GroupChannel, WithoutAStationTheChoiceStartsFromTheBandSettingOrTheCleanChannel)
{
    A()->ChannelLists.AbCleanChannel = 149;  // the scan's count of access points per channel decides it
    device_->Cfg.P2pMcc.P2pGoBand = 3;  // "WfdPhyMode" 3 gives it on a chip wider than 80 MHz, not this one
    P2pAutoBandUpdateGroupChannel(A(), device_, List({36, 40}).data());
    EXPECT_EQ(device_->P2pGroupChannel, 36);
    DevicePortWithBand(2);
    P2pAutoBandUpdateGroupChannel(A(), device_, List({1, 149}).data());
    EXPECT_EQ(device_->P2pGroupChannel, 149);
    P2pAutoBandUpdateGroupChannel(A(), device_, List({1, 11}).data());
    EXPECT_EQ(device_->P2pGroupChannel, 11);
    EXPECT_EQ(Block()->GroupChannelChanged, 0);
}

TEST_F(GroupChannel, TheNegotiationCheckKeepsTheBandOfTheGroupChannel)
{
    struct Case {
        UCHAR group;
        std::vector<UCHAR> peer;
        std::set<UCHAR> outcomes;
    };
    const Case cases[] = {
        {149, List({36, 40, 149}), {149}},
        {6, List({36, 40}), {0}},
        {6, List({1, 11, 36}), {1, 11}},
        {40, List({6, 36, 149}), {36, 149}},
        {44, List({}), {44}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (ULONG seed = 1; seed <= 8; ++seed) {
            LfsrSeedSet(A(), seed * 104729);
            device_->P2pGroupChannel = cases[i].group;  // the row's input: a negotiation's frames would set it
            P2pCheckAndUpdateGroupChannel(A(), device_, cases[i].peer.data());
            EXPECT_EQ(cases[i].outcomes.count(device_->P2pGroupChannel), 1u)
                << "case " << i << " gave " << static_cast<int>(device_->P2pGroupChannel);
        }
    }
}

TEST_F(GroupChannel, CommonChannelsAndListMembership)
{
    EXPECT_TRUE(P2pCheckChannelList(A(), List({}).data()));
    EXPECT_TRUE(P2pCheckChannelList(A(), nullptr));
    EXPECT_TRUE(P2pCheckChannelList(A(), List({149, 6}).data()));
    EXPECT_FALSE(P2pCheckChannelList(A(), List({100, 120}).data()));
    // The membership search ends at the first 0 and looks at 118 entries at most.
    const std::vector<UCHAR> gap = List({36, 0, 40});
    EXPECT_TRUE(P2pIsPeerSupportGroupChannel(36, gap.data()));
    EXPECT_FALSE(P2pIsPeerSupportGroupChannel(40, gap.data()));
    std::vector<UCHAR> full(P2P_CHANNEL_LIST_MAX, 1);
    full[117] = 165;
    EXPECT_TRUE(P2pIsPeerSupportGroupChannel(165, full.data()));
    EXPECT_FALSE(P2pIsPeerSupportGroupChannel(44, full.data()));
}

// The width and centre a group owner's channel switch gives, row by row.
TEST_F(GroupChannel, TheGroupOwnersSwitchRecomputesWidthAndBand)
{
    struct Case {
        UCHAR vhtOn, vhtMode, cap40;
        UCHAR primary, centre, widthBefore;
        ULONG roleBits;
        UCHAR opChannel;
        UCHAR width, primaryAfter;
        ULONG band, roleBitsAfter;
        UCHAR recordedBandwidth;  // the multi-channel record of the group-owner role (0: none)
    };
    const Case cases[] = {
        {1, 1, 0, 36, 42, 0, 0, 36, 2, 36, 2, 0, 0},
        {1, 0, 1, 36, 38, 0, 0, 36, 1, 36, 2, 0, 0},
        {1, 0, 0, 36, 36, 1, 0, 36, 0, 36, 2, 0, 0},
        {1, 2, 0, 36, 50, 3, 0, 36, 3, 36, 2, 0, 0},  // another mode keeps the width
        {0, 0, 0, 36, 38, 0, 3, 36, 0, 36, 2, 1, 0},  // both roles held: nothing moves, bit 1 goes
        {0, 0, 0, 6, 6, 1, 2, 11, 0, 11, 1, 0, 0},    // 20 MHz: the operating channel
        // The rows that record the role's bandwidth come last: each overwrites the record.
        {0, 0, 0, 36, 38, 0, 0, 36, 1, 36, 2, 0, 1},  // secondary above
        {0, 0, 0, 40, 38, 0, 0, 40, 1, 40, 2, 0, 3},  // secondary below
    };
    // The switch's inputs are those the start's PHY defaults (P2pSetDefaultGOHt) leave; the rows give
    // them as written, with the multi-channel role bits, which no step sets.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        go_->P2pGoVhtOn = c.vhtOn;  // the PHY defaults'
        go_->Go.VhtBandwidthMode = c.vhtMode;  // the PHY defaults'
        go_->P2pHtCapability[0] = c.cap40 ? 0x02 : 0x00;  // the PHY defaults'
        go_->Channel = {BAND_24G, c.primary, c.centre, c.widthBefore};  // the PHY defaults'
        go_->P2pOpChannel = c.opChannel;  // the PHY defaults'
        Block()->MccRoleBits = c.roleBits;  // no writer sets the role bits
        P2pGoSwitchChannel(A(), go_);
        EXPECT_EQ(go_->Channel.Bandwidth, c.width) << "case " << i;
        EXPECT_EQ(go_->Channel.PrimaryChannel, c.primaryAfter) << "case " << i;
        EXPECT_EQ(go_->Channel.Band, c.band) << "case " << i;
        EXPECT_EQ(Block()->MccRoleBits, c.roleBitsAfter) << "case " << i;
        EXPECT_EQ(go_->P2pMs.RoleBandwidth[2], c.recordedBandwidth) << "case " << i;
    }
}

}  // namespace
