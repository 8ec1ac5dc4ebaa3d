// The fixed multi-channel quotas: which chip-configuration texts the firmware receives, in order,
// for a group owner beside the connected station (on another channel, or while a client joins it),
// for a Wi-Fi Direct client, and when nothing is sent; the group owner's brake-time text itself.
#include <cstring>
#include <string>

#include "Common/ap/apauth.h"
#include "Common/cnm.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd_bss.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/ndiscommon/ndiscommoninit.h"

namespace p2ptest {
namespace {

class MccQuotas : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }
    // The configuration's "MccStayTimeEnable" (its default 1).
    virtual uint32_t StayTimeEnable() const { return 1; }
    // The configuration's "SAPStayTimeEnable" (its default 1).
    virtual uint32_t MiracastSwitchEnable() const { return 1; }

    void SetUp() override
    {
        P2pTest::SetUp();
        TakeFirmwareCommands();
        station_ = Port(0, EXTSTA);
        // The configuration read of the adapter's start: the defaults (the quotas in milliseconds) become
        // the working values and port 0's; a port the OS creates later copies them.
        ReadRegistry({{"MccStayTimeEnable", StayTimeEnable()}, {"SAPStayTimeEnable", MiracastSwitchEnable()}});
        go_ = Port(2, WFD_GO);
        for (MP_PORT* p : {station_, go_}) {
            ASSERT_EQ(p->Active, 1);  // as its creation left it
            // The port's copy of the configured quotas, in microseconds.
            const MCC_QUOTA_SETTINGS& c = p->Cfg.P2pMcc.Quota;
            ASSERT_EQ(c.SapStayTimeEnable, MiracastSwitchEnable());
            ASSERT_EQ(c.StaQuota, 120000u);
            ASSERT_EQ(c.GoQuota, 120000u);
            ASSERT_EQ(c.GoBrakeTime, 5000u);
            ASSERT_EQ(c.GoMcastConQuota, 320000u);
            ASSERT_EQ(c.StaMcastConQuota, 30000u);
            ASSERT_EQ(c.GcQuota, 60000u);
            ASSERT_EQ(c.StaGcQuota, 40000u);
        }
        StationLinksUp(station_, 36);
        GroupOn(6);
        ASSERT_EQ(Block()->GoPort, go_);  // the group-owner mode names it
        // The texts the set-up sent (the station's link-up sends its stay time) are not the tests'.
        ClearSentForRow();
    }

    // The group owner's channel: the port's own and its group's (the OS's start of the group owner gives
    // both; these tests do not run it, so both are written).
    void GroupOn(UCHAR channel)
    {
        go_->Channel.PrimaryChannel = channel;
        go_->Channel.Band = channel <= 14 ? BAND_24G : BAND_5G;
        go_->P2pGroupChannel = channel;
    }

    // The group owner is up and the connected station starts beside it: the multi-channel start takes
    // its decision, time sharing (MccActive) or, on this chip, dual-band concurrency as a decision only.
    void StationStartsBesideTheGroup()
    {
        Block()->P2pRoleFlags |= P2P_ROLE_GO_UP;  // the group owner's start marks it (not run, as above)
        MultiChannelSTAStartNewConnection(A(), station_);
    }

    void ClientAuthenticates(UCHAR last) { ClientAuthenticatesAt(go_, last); }

    // The chip-configuration texts sent since the last mark (command 0xCA, 328 bytes: the text at
    // payload byte 8, its length field at byte 4).
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        lengths_.clear();
        const std::vector<sim::fw::LegacyCommand> all = FirmwareCommands();
        for (size_t i = mark_; i < all.size(); ++i) {
            const sim::fw::LegacyCommand& c = all[i];
            if (c.cmdId != 0xCA || c.payload.size() != 328) {
                continue;
            }
            out.emplace_back(reinterpret_cast<const char*>(c.payload.data() + 8));
            lengths_.push_back(c.payload[4] | (c.payload[5] << 8));
        }
        return out;
    }
    void ClearSentForRow() { mark_ = FirmwareCommands().size(); }


    MP_PORT* station_ = nullptr;
    MP_PORT* go_ = nullptr;
    std::vector<unsigned> lengths_;
    size_t mark_ = 0;
};

using Lines = std::vector<std::string>;

// The station is on channel 36; the group owner on 6, or on channel 1 (the lowest channel is a channel
// like any other).
TEST_F(MccQuotas, AGroupOwnerOnAnotherChannelGetsItsQuotaAndBrakeThenTheStation)
{
    for (const UCHAR channel : {6, 1}) {
        SCOPED_TRACE(::testing::Message() << "group owner on channel " << int(channel));
        GroupOn(channel);
        ClearSentForRow();
        MultiChannelUpdateMCCStayTime(A());
        EXPECT_EQ(Texts(),
                  (Lines{"MccP2pGoQuotaTimeInUs 120000", "CnmAbsenceMarginInUs 5000", "MccStaQuotaTimeInUs 120000"}));
        // Key length + 7 for a quota, + 5 for the brake time.
        EXPECT_EQ(lengths_, (std::vector<unsigned>{21 + 7, 20 + 5, 19 + 7}));
    }
}

// The join marks come from a client's authentication while the station on another channel of its band
// shares the radio with the group owner (time sharing; a group owner whose network runs in the other
// band would take dual-band concurrency instead); the end of the join period clears the one it set. A
// client authenticating at a group owner on the station's channel starts no join period: the radio is
// not shared, so nothing is sent.
TEST_F(MccQuotas, AJoiningClientGetsTheJoiningQuotasAndMiracastModeFirst)
{
    GroupOn(149);
    StationStartsBesideTheGroup();
    ASSERT_EQ(A()->MccActive, 1) << "time sharing";
    ASSERT_EQ(A()->Mlme.Cntl.DbdcActive, 0);
    struct Row {
        const char* what;
        UCHAR goChannel;
        bool authenticates;  // a client authenticates at the group owner first
        bool periodEnds;     // and its join period ends after the quotas were sent
        UCHAR goJoin, hotspotJoin, hotspot, optimisation;
        Lines expected;
    };
    const Row rows[] = {
        {"client authenticating at a group owner on the station's channel: no join period", 36, true, false, 0, 0, 0,
         0, {}},
        {"client joining a group owner, other channel", 149, true, true, 1, 0, 0, 0,
         {"mira 1", "MccP2pGoQuotaTimeInUs 320000", "MccStaQuotaTimeInUs 30000"}},
        {"a hotspot without a joining client", 149, false, false, 0, 0, 1, 0,
         {"mira 1", "MccP2pGoQuotaTimeInUs 120000", "CnmAbsenceMarginInUs 5000", "MccStaQuotaTimeInUs 120000"}},
        {"hotspot client joining, other channel", 149, true, false, 0, 1, 1, 0,
         {"mira 1", "MccP2pGoQuotaTimeInUs 320000", "MccStaQuotaTimeInUs 30000"}},
        {"throughput optimisation: no Miracast switch", 149, false, true, 0, 1, 1, 1,
         {"MccP2pGoQuotaTimeInUs 320000", "MccStaQuotaTimeInUs 30000"}},
    };
    UCHAR client = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        GroupOn(r.goChannel);
        go_->HotspotGo = r.hotspot;  // the row's hotspot mark (a hotspot's start sets it; not run)
        // The row's "HotspotMCCTputOptimization" (the configuration read gives it; a read per row would
        // also take port 0 back to its defaults, off the channel it linked on).
        A()->RegistryBlock.HotspotMCCTputOptimization = r.optimisation;
        if (r.authenticates) {
            ClientAuthenticates(client++);
        }
        EXPECT_EQ(go_->GoMcastConActive, r.goJoin);
        EXPECT_EQ(go_->HotspotMcastConActive, r.hotspotJoin);
        ClearSentForRow();
        // Markers: the stay times sent last, cleared so the row's texts go again.
        station_->Mlme.Scan.LastStayTime = 0;
        go_->Mlme.Scan.LastStayTime = 0;
        MultiChannelUpdateMCCStayTime(A());
        EXPECT_EQ(Texts(), r.expected);
        // Each text's length field: the key's length + 2 for the Miracast mode, + 5 for the brake time,
        // + 7 for a quota.
        std::vector<unsigned> lengths;
        for (const std::string& t : r.expected) {
            const unsigned extra = t.rfind("mira ", 0) == 0 ? 2 : t.rfind("Cnm", 0) == 0 ? 5 : 7;
            lengths.push_back(static_cast<unsigned>(t.find(' ')) + extra);
        }
        EXPECT_EQ(lengths_, lengths);
        if (r.periodEnds) {
            ASSERT_EQ(MultiChannelMcastConAbortExec(go_, nullptr), STATUS_SUCCESS);
            EXPECT_EQ(go_->GoMcastConActive, 0);
            EXPECT_EQ(go_->HotspotMcastConActive, 0);
        }
    }
}

TEST_F(MccQuotas, AClientWithoutAGroupOwnerAndTheCasesThatSendNothing)
{
    // The same channel and no joining client: nothing.
    go_->P2pGroupChannel = 36;  // as GroupOn
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_TRUE(Texts().empty());
    // A Wi-Fi Direct client: its quota, then the station's. No group owner: the group owner's stop (it
    // needs the device port) takes the port out of the control block.
    (void)Port(1, WFD_DEVICE);
    P2pMsStopGo(A(), go_);
    ASSERT_EQ(Block()->GoPort, nullptr);
    ClearSentForRow();  // the stop turns the Miracast mode off
    MP_PORT* client = Port(3, WFD_CLIENT);
    ASSERT_EQ(client->Active, 1);
    ASSERT_EQ(client->Cfg.P2pMcc.Quota.GcQuota, 60000u);
    ASSERT_EQ(Block()->ClientPort, client);  // the client mode names it
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_EQ(Texts(), (Lines{"MccP2pGcQuotaTimeInUs 60000", "MccStaQuotaTimeInUs 40000"}));
    // A station that is not connected, or no station port: nothing more.
    ClearSentForRow();
    StationLinksDown(station_);
    MultiChannelUpdateMCCStayTime(A());
    Block()->StationPort = nullptr;  // no routine takes the station port out of the control block
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_TRUE(Texts().empty());
}

// The multi-channel start compares the channels by primary, centre and width: a group owner on the
// station's primary channel 36 at 40 MHz (centre 38) beside the station at 20 MHz needs time sharing
// (this chip keeps dual-band concurrency for two bands); one on the same primary, centre and width
// does not.
TEST_F(MccQuotas, TheSamePrimaryChannelAtAnotherWidthNeedsTimeSharing)
{
    ASSERT_EQ(station_->Channel.PrimaryChannel, 36);
    ASSERT_EQ(station_->Channel.CentreChannel, 36);
    ASSERT_EQ(station_->Channel.Bandwidth, 0);
    struct Row {
        UCHAR centre;
        UCHAR width;
        UCHAR shared;
    } rows[] = {{36, 0, 0}, {38, 1, 1}};  // the decision only ever sets the marks: the shared channel first
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.centre));
        GroupOn(36);
        go_->Channel.CentreChannel = r.centre;
        go_->Channel.Bandwidth = r.width;
        StationStartsBesideTheGroup();
        EXPECT_EQ(A()->TwoChannelConcurrency, r.shared);
        EXPECT_EQ(ReadOnce(A()->MccActive), r.shared);
    }
}

// A group owner on the station's channel shares no time with it: a Wi-Fi Direct client beside them on
// another channel gets its quota, then the station its own.
TEST_F(MccQuotas, AGroupOwnerOnTheStationsChannelLeavesTheClientItsQuotas)
{
    GroupOn(36);
    MP_PORT* client = Port(3, WFD_CLIENT);
    ASSERT_EQ(Block()->ClientPort, client);
    ASSERT_EQ(Block()->GoPort, go_);
    ClearSentForRow();
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_EQ(Texts(), (Lines{"MccP2pGcQuotaTimeInUs 60000", "MccStaQuotaTimeInUs 40000"}));
}

// The quota goes by the same rules (any port type): none for a zero value, no port, an inactive port or
// while dual-band concurrency is on.
TEST_F(MccQuotas, TheBrakeTimeGoesOnlyForAnActiveGroupOwnerWithoutDualBand)
{
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), station_, 5000), STATUS_UNSUCCESSFUL) << "not a group owner";
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), go_, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), nullptr, 5000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateStayTime(A(), go_, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateStayTime(A(), nullptr, 25000), STATUS_UNSUCCESSFUL);
    go_->Active = 0;  // no routine makes an OS port inactive: by hand, to see the check
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), go_, 5000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateStayTime(A(), go_, 25000), STATUS_UNSUCCESSFUL);
    go_->Active = 1;
    EXPECT_TRUE(Texts().empty());
    // The station on 5 GHz starts beside the group owner that runs its network on 2.4 GHz: dual-band
    // concurrency (this chip keeps the decision as its state); no brake time while it is on. The ports
    // hold firmware BSS slots as the OS's port creation binds them (the group owner's port is new).
    NdisCommonInitPortUserCfg(go_, 0);
    GroupOn(6);
    for (MP_PORT* p : {station_, go_}) {
        ASSERT_NE(cnmInitAndGetBssIndexForPort(A(), p, 1, FALSE), nullptr);
    }
    ASSERT_NE(station_->BssIndex, go_->BssIndex);
    ASSERT_EQ(QzCmdActivateDeactivateNetwork(A(), go_->BssIndex, 1), STATUS_SUCCESS);
    ASSERT_EQ(go_->NetworkActivation[0], 1);
    StationStartsBesideTheGroup();
    ASSERT_EQ(A()->Mlme.Cntl.DbdcActive, 1);
    ASSERT_EQ(A()->MccActive, 0) << "no time sharing";
    ClearSentForRow();
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), go_, 5000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateStayTime(A(), go_, 25000), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Texts().empty());
    // The station's link goes down and dual-band concurrency with it.
    ASSERT_EQ(MlmeCntLinkDown(station_, 0), STATUS_SUCCESS);
    ASSERT_EQ(A()->Mlme.Cntl.DbdcActive, 0);
    ClearSentForRow();
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), go_, 7000), STATUS_SUCCESS);
    EXPECT_EQ(QZCmdUpdateStayTime(A(), go_, 25000), STATUS_SUCCESS);
    EXPECT_EQ(Texts(), (Lines{"CnmAbsenceMarginInUs 7000", "MccP2pGoQuotaTimeInUs 25000"}));
    EXPECT_EQ(lengths_, (std::vector<unsigned>{20 + 5, 21 + 7}));
}

// With "MccStayTimeEnable" 0 no quota and no brake time reaches the firmware, whatever the case.
class MccQuotasOff : public MccQuotas {
protected:
    uint32_t StayTimeEnable() const override { return 0; }
};

TEST_F(MccQuotasOff, NoQuotaOrBrakeTimeIsSent)
{
    for (MP_PORT* p : {station_, go_}) {
        ASSERT_EQ(p->Cfg.P2pMcc.Quota.MccStayTimeEnable, 0);
    }
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_TRUE(Texts().empty());
    EXPECT_EQ(QZCmdUpdateStayTime(A(), station_, 50000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateStayTime(A(), go_, 50000), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QZCmdUpdateGoBrakeTime(A(), go_, 5000), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Texts().empty());
}

// With "SAPStayTimeEnable" 0 the group owner's quotas go as before, but the Miracast mode is never
// switched on: not for a hotspot, not for a joining client.
class MccQuotasNoMiracast : public MccQuotas {
protected:
    uint32_t MiracastSwitchEnable() const override { return 0; }
};

TEST_F(MccQuotasNoMiracast, TheQuotasGoWithoutTheMiracastMode)
{
    GroupOn(149);
    StationStartsBesideTheGroup();
    ASSERT_EQ(A()->MccActive, 1) << "time sharing";
    go_->HotspotGo = 1;  // a hotspot's start sets it (not run)
    ClearSentForRow();
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_EQ(Texts(), (Lines{"MccP2pGoQuotaTimeInUs 120000", "CnmAbsenceMarginInUs 5000", "MccStaQuotaTimeInUs 120000"}));
    go_->HotspotGo = 0;
    ClientAuthenticates(1);
    ASSERT_EQ(go_->GoMcastConActive, 1);
    ClearSentForRow();
    station_->Mlme.Scan.LastStayTime = 0;  // markers: the stay times sent last (see above)
    go_->Mlme.Scan.LastStayTime = 0;
    MultiChannelUpdateMCCStayTime(A());
    EXPECT_EQ(Texts(), (Lines{"MccP2pGoQuotaTimeInUs 320000", "MccStaQuotaTimeInUs 30000"}));
}

}  // namespace
}  // namespace p2ptest
