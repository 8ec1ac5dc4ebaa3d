// The group owner's start (its checks and channel choice) and its stop.
#include <algorithm>
#include <cstring>

#include "kshim/host/eventlog.h"
#include "go_fixture.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/wdi/ndiswdi.h"

namespace {

using gotest::GoTest;

class GoStartStop : public GoTest {
protected:
    void SetUp() override
    {
        GoTest::SetUp();
        // The device add takes both (the service's "EnableSystemEventLog", the device object): this
        // fixture's adapter is made without it.
        A()->EnableSystemEventLog = 1;
        A()->Fdo = WdfDeviceWdmGetDeviceObject(A()->Device);
    }
    // The control tool's group-owner channel policy (the preferred-channel request): whether the group
    // owner follows the station, and the 5 GHz channels listed (none: the policy is off).
    void Policy(UCHAR follow, const std::vector<UCHAR>& channels5)
    {
        std::vector<UCHAR> record(532, 0);
        record[0] = follow;
        if (!channels5.empty()) {
            record[4] = 1;   // the first group is given
            record[8] = 1;   // of 5 GHz channels
            record[12] = static_cast<UCHAR>(channels5.size());
            std::copy(channels5.begin(), channels5.end(), record.begin() + 13);
        }
        ULONG written = 0;
        ULONG needed = 0;
        ASSERT_EQ(FuncSetGoPreferredCH(A(), nullptr, record.data(), static_cast<ULONG>(record.size()), &written, &needed),
                  STATUS_SUCCESS);
        ASSERT_EQ(A()->ChannelLists.GoPreferredChPolicy, channels5.empty() ? 0 : 1);
        ASSERT_EQ(Block()->GoPolicy.FollowStation, follow);
    }
    // The OS creates the group owner's port again after the configuration read of "AutoWfdBandEnable"
    // `autoBand` and "AutoWfdGOOpChannel" 157 (no configured "WfdGOOperatingChannel", which would turn
    // the automatic band off; "P2P_GO_Band" 0, 20 MHz), which the port's creation copies; the port is
    // ready for the OS's start.
    void GroupOwnerPortWith(UCHAR autoBand)
    {
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"AutoWfdBandEnable", autoBand},
                                              {"AutoWfdGOOpChannel", 157},
                                              {"WfdGOOperatingChannel", 0},
                                              {"P2P_GO_Band", 0}}));
        go_ = Port(1, WFD_GO);
        ASSERT_EQ(go_->Cfg.P2pMcc.AutoWfdBandEnable, autoBand);
        ASSERT_EQ(go_->Cfg.P2pMcc.AutoWfdGOOpChannel, 157u);
        ASSERT_EQ(go_->Go.GoStartState, 1u);
    }
    static size_t StopGoEntries()
    {
        size_t n = 0;
        for (const auto& e : kshim::host::ErrorLogSnapshot()) {
            n += e.errorCode == 0x40020FA1u;
        }
        return n;
    }
};

TEST_F(GoStartStop, AStartOnAnotherPortOrAStartedGroupOwnerIsRefused)
{
    constexpr NTSTATUS kRefused = static_cast<NTSTATUS>(0xC0000184);
    EXPECT_EQ(P2pMsStartGo(A(), device_, 0), kRefused);
    MP_PORT* client = Port(3, WFD_CLIENT);
    EXPECT_EQ(P2pMsStartGo(A(), client, 0), kRefused);
    EXPECT_EQ(P2pMsStartGo(A(), nullptr, 0), kRefused);
    EXPECT_EQ(go_->OpMode, 0u);  // nothing changed
    // The OS started the group: a second start is refused and leaves it running.
    StartGroupOwner(go_, "DIRECT-qz", 6);
    EXPECT_EQ(P2pMsStartGo(A(), go_, 0), kRefused);
    EXPECT_EQ(go_->Go.GoStartState, 2u);
    EXPECT_EQ(go_->OpMode, 3u);
}

// The channel by policy, automatic band and the station, row by row. A row with a peer's channel list
// first hands it to the automatic band's update of the device's group channel (as a GO negotiation
// request received beside the station does): a list without the group channel moves it and decides
// the group owner's channel, one that holds it decides nothing.
TEST_F(GoStartStop, TheChannelChoiceRowByRow)
{
    struct Case {
        const char* what;
        UCHAR policy, follow;
        std::vector<UCHAR> list5;
        UCHAR autoBand;
        UCHAR clean;
        ULONG staBand;  // 0: no station connection
        UCHAR staChannel;
        UCHAR channel, fromStation;
        UCHAR deviceGroup = 0;       // the device's group channel before the peer's list
        std::vector<UCHAR> peer = {};  // empty: no list
    };
    const Case cases[] = {
        {"policy: the station's listed channel", 1, 1, {36, 149}, 0, 0, BAND_5G, 149, 149, 1},
        {"policy: the second entry after 165", 1, 1, {165, 157}, 0, 0, BAND_5G, 100, 157, 0},
        {"policy: the only 5 GHz entry", 1, 1, {44}, 0, 0, 0, 0, 44, 0},
        {"automatic band, no station: the clean channel", 0, 0, {}, 1, 36, 0, 0, 36, 0},
        {"automatic band, no station, no clean channel: 157", 0, 0, {}, 1, 0, 0, 0, 157, 0},
        {"a station on radar channel 100 is not followed", 0, 0, {}, 1, 149, BAND_5G, 100, 149, 0},
        {"a station on channel 6 is followed", 0, 0, {}, 0, 0, BAND_24G, 6, 6, 0},
        {"automatic band, a peer's list that holds the group channel: the station on 36 is followed", 0, 0, {}, 1,
         149, BAND_5G, 36, 36, 0, 44, List({36, 40, 44})},
        {"automatic band, a peer's list that moved the group channel to 11: channel 11 beside the station on 36", 0,
         0, {}, 1, 149, BAND_5G, 36, 11, 0, 44, List({1, 11})},
    };
    // The start ends with its channel request, which the firmware must take (a refused one fails it).
    TakeFirmwareCommands();
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(GroupOwnerPortWith(c.autoBand)) << c.what;
        Policy(c.follow, c.policy ? c.list5 : std::vector<UCHAR>{});
        // The clean channel (the scan's count of access points per channel decides it): the row's input.
        A()->ChannelLists.AbCleanChannel = c.clean;
        StationLinksDown(station_);
        if (c.staBand != 0) {
            StationLinksUp(station_, c.staChannel);
        }
        if (!c.peer.empty()) {
            device_->P2pGroupChannel = c.deviceGroup;  // the row's input: a negotiation's frames would set it
            P2pAutoBandUpdateGroupChannel(A(), device_, c.peer.data());
        }
        ASSERT_EQ(P2pMsStartGo(A(), go_, 0), STATUS_SUCCESS) << c.what;
        EXPECT_EQ(go_->P2pOpChannel, c.channel) << c.what;
        EXPECT_EQ(go_->Channel.PrimaryChannel, c.channel) << c.what;
        EXPECT_EQ(go_->Channel.Band, c.channel > 14 ? 2u : 1u) << c.what;
        EXPECT_EQ(Block()->GoPolicy.ChosenFromStation, c.fromStation) << c.what;
        EXPECT_EQ(go_->Go.GoStartState, 2u) << c.what;
        EXPECT_EQ(go_->OpMode, 3u) << c.what;
        EXPECT_EQ(Block()->GoPort, go_) << c.what;
        EXPECT_NE(Block()->P2pRoleFlags & 0x10, 0u) << c.what;
        // The group's marks: the intake answers for it and the port's group-owner flag is up.
        EXPECT_EQ(go_->Mlme.GoStarted, 1) << c.what;
        EXPECT_EQ(go_->WfdGoFlag, 1) << c.what;
        // The beacon template was built for the channel.
        EXPECT_GT(Block()->BeaconTemplate.Length, 36u) << c.what;
        // The firmware was asked for the channel.
        const std::vector<p2ptest::Privilege> asked = Privileges();
        ASSERT_FALSE(asked.empty()) << c.what;
        EXPECT_EQ(asked.back().channel, c.channel) << c.what;
        // The start's PHY defaults take the decision back while the station is connected.
        EXPECT_EQ(Block()->GroupChannelChanged, 0) << c.what;
        P2pMsStopGo(A(), go_);
        EXPECT_EQ(go_->Mlme.GoStarted, 0) << c.what;
        EXPECT_EQ(go_->WfdGoFlag, 0) << c.what;
    }
}

// A stop of a group owner whose start never completed still clears its state, the concurrency flags and
// the decision record, and writes the stop-GO event-log entry.
TEST_F(GoStartStop, TheStopOfAGroupOwnerThatNeverStarted)
{
    // The station's link is up on radar channel 100, which the group owner does not follow; the group
    // owner's channel is the control tool's "WfdGOOperatingChannel" 149. The start beside the station
    // on another channel shares the time (operation mode 3, the owner bit, the PHY defaults' decision
    // record); no firmware takes its channel request, so it never completes.
    StationLinksUp(station_, 100);
    UCHAR record[56] = {149};
    std::memcpy(record + 4, "WfdGOOperatingChannel", 21);
    ULONG written = 0, needed = 0;
    ASSERT_EQ(FuncSetReg(A(), nullptr, record, sizeof(record), &written, &needed), STATUS_SUCCESS);
    ASSERT_FALSE(NT_SUCCESS(P2pMsStartGo(A(), go_, 0)));
    ASSERT_EQ(A()->TwoChannelConcurrency, 1);
    ASSERT_EQ(A()->MccActive, 1);
    ASSERT_EQ(go_->OpMode, 3u);
    ASSERT_EQ(go_->P2pOsCapability[1] & 0x01, 0x01);
    ASSERT_EQ(Block()->GoDecision.Channel, 149);
    // The start's completion would record the decision's state and port: written.
    Block()->GoDecision.State = 1;
    Block()->GoDecision.Port = go_;
    const size_t before = StopGoEntries();
    P2pMsStopGo(A(), go_);
    EXPECT_EQ(go_->Go.GoStartState, 1u);
    EXPECT_EQ(A()->TwoChannelConcurrency, 0);
    EXPECT_EQ(A()->MccActive, 0);
    EXPECT_EQ(Block()->GoDecision.State, 0u);
    EXPECT_EQ(Block()->GoDecision.Port, nullptr);
    EXPECT_EQ(Block()->GoDecision.Channel, 0);
    EXPECT_EQ(go_->P2pOsCapability[1] & 0x01, 0);
    EXPECT_EQ(go_->OpMode, 1u);
    EXPECT_EQ(go_->P2pPresenceState, 31);
    EXPECT_EQ(StopGoEntries(), before + 1);
}

TEST_F(GoStartStop, TheStopKeepsTheGroupOwnerBitWhenTheDeviceNoLongerAnswers)
{
    // The OS started the group: the port runs it (operation mode 3) and its group capability names it
    // the group owner.
    StartGroupOwner(go_, "DIRECT-qz", 6);
    ASSERT_EQ(go_->P2pOsCapability[1] & 0x01, 0x01);
    AdapterSetFlag(A(), 0x100, "test");
    P2pMsStopGo(A(), go_);
    EXPECT_EQ(go_->P2pOsCapability[1] & 0x01, 0x01);
    EXPECT_EQ(go_->OpMode, 3u);
    EXPECT_EQ(go_->Go.GoStartState, 1u);
}

TEST_F(GoStartStop, TheAutomaticBandDecidesWhetherTheChannelsSurviveTheStop)
{
    // The OS starts the group on channel 44 (with the automatic band on, the start may choose another).
    for (UCHAR autoBand : {0, 1}) {
        ASSERT_NO_FATAL_FAILURE(GroupOwnerPortWith(autoBand));
        StartGroupOwner(go_, "DIRECT-qz", 44);
        if (autoBand == 0) {
            ASSERT_EQ(go_->P2pGroupChannel, 44);
            ASSERT_EQ(go_->P2pOpChannel, 44);
        }
        device_->P2pOpChannelNegotiated = 1;  // a negotiation's confirmation would set it (none runs here)
        P2pMsStopGo(A(), go_);
        EXPECT_EQ(go_->P2pGroupChannel, autoBand ? 0 : 44);
        EXPECT_EQ(go_->P2pOpChannel, autoBand ? 0 : 44);
        EXPECT_EQ(device_->P2pOpChannelNegotiated, autoBand ? 0 : 1);
    }
}

// Without a Wi-Fi Direct device port only the event-log entry is written.
TEST_F(GoStartStop, WithoutADevicePortTheStopOnlyLogs)
{
    StartGroupOwner(go_, "DIRECT-qz", 6);
    // The OS makes the device port a station port.
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(A(), device_, NdisWdiGetOpModeValue(A(), 2)), STATUS_SUCCESS);
    ASSERT_EQ(MlmeSyncGetPortByType(A(), WFD_DEVICE), nullptr);
    const size_t before = StopGoEntries();
    P2pMsStopGo(A(), go_);
    EXPECT_EQ(go_->Go.GoStartState, 2u);
    EXPECT_EQ(StopGoEntries(), before + 1);
}

// The group owner's own station entry as the firmware learns it: the BSS information (command 0x12)
// names the legacy-rate kind (byte 52: 1 with OFDM on 2.4 GHz, 3 with OFDM only on 5 GHz) and the
// entry's PHY flags (byte 55: 0x01 CCK, 0x02 OFDM 2.4 GHz, 0x08 OFDM 5 GHz, 0x10 HT, 0x20 VHT); the
// channel request of the start (command 0x1C) its width and centre: on 5 GHz with "P2P_GO_Band" 2
// (80 MHz) VHT width 1 and the 80 MHz centre (155 for 149).
TEST_F(GoStartStop, TheOwnEntryTellsTheFirmwareItsLegacyKindAndWidth)
{
    struct Case {
        UCHAR channel;
        UCHAR kind;
        UCHAR flags;
        UCHAR width;
        UCHAR centre;
    };
    const Case cases[] = {{149, 3, 0x78, 1, 155}, {6, 1, 0x73, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.channel));
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"AutoWfdBandEnable", 0}, {"P2P_GO_Band", 2}}));
        go_ = Port(1, WFD_GO);
        ASSERT_EQ(go_->Go.GoStartState, 1u);
        ForgetFirmwareCommands();
        StartGroupOwner(go_, "DIRECT-qz", c.channel);
        ASSERT_EQ(go_->Channel.PrimaryChannel, c.channel);
        // The BSS information goes with the channel grant's completion of the start.
        auto bssInfoSent = [&] {
            for (const sim::fw::LegacyCommand& cmd : FirmwareCommands()) {
                if (cmd.cmdId == 0x12) {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(qzl_test::Eventually([&] { RunControlCommands(); return bssInfoSent(); }, 2000));
        std::vector<uint8_t> bssInfo, privilege;
        for (const sim::fw::LegacyCommand& cmd : FirmwareCommands()) {
            if (cmd.cmdId == 0x12 && !cmd.payload.empty() && cmd.payload[0] == go_->BssIndex) {
                bssInfo = cmd.payload;
            } else if (cmd.cmdId == 0x1C && cmd.payload.size() >= 16 && cmd.payload[2] == 0 && privilege.empty()) {
                privilege = cmd.payload;
            }
        }
        ASSERT_GE(bssInfo.size(), 56u);
        EXPECT_EQ(bssInfo[52], c.kind);
        EXPECT_EQ(bssInfo[55], c.flags);
        ASSERT_GE(privilege.size(), 16u);
        EXPECT_EQ(privilege[3], c.channel);
        EXPECT_EQ(privilege[6], c.width);
        if (c.centre != 0) {
            EXPECT_EQ(privilege[7], c.centre);
        }
        P2pMsStopGo(A(), go_);
    }
}

}  // namespace
