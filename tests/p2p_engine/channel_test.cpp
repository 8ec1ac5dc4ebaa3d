// The P2P scan and listen channel lists, the listen channel bookkeeping and the Channel List record.
#include <cstring>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_bss.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wditask.h"

namespace {

using p2ptest::Addr;
using p2ptest::Address;
using p2ptest::P2pTest;

class P2pChannels : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        station_ = Port(0, EXTSTA);
        device_ = Port(3, WFD_DEVICE);
        P2pDiscoTabInit(A());
    }
    // The OS's discover request asks the device port for one device, with the group's SSID when given.
    void RequestDevice(const Address& device, const char* ssid)
    {
        WDI_P2P_DEVICE_FILTER filter{};
        std::memcpy(filter.DeviceAddress, device.data(), 6);
        filter.DiscoveryFilterBitmask = 0x0F;
        filter.GroupSsid.ElementCount = static_cast<ULONG>(std::strlen(ssid));
        filter.GroupSsid.pElements = reinterpret_cast<PUCHAR>(const_cast<char*>(ssid));
        WDI_P2P_DISCOVER_PARAMETERS d{};
        d.Presence = WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS;
        d.DeviceFilters.ElementCount = 1;
        d.DeviceFilters.pElements = &filter;
        NdisWdiP2pKeepDiscoverFilter(device_, &d);
    }
    std::vector<UCHAR> List(MP_PORT* port)
    {
        return std::vector<UCHAR>(port->P2pScanChannels, port->P2pScanChannels + port->P2pScanChannelCount);
    }
    // The station's connection machine takes the one candidate on `channel` and starts its join.
    void StartJoin(MP_PORT* station, UCHAR channel)
    {
        static const UCHAR kAp[6] = {0x02, 0x66, 0x00, 0x00, 0x00, 0x44};
        static const UCHAR kRates[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
        BSS_TABLE& candidates = A()->Mlme.ConnectCandidates;
        BssTableInit(&candidates);
        BSS_ENTRY_INPUT in{};
        in.Bssid = kAp;
        in.Ssid = reinterpret_cast<const UCHAR*>("qzl");
        in.SsidLen = 3;
        in.BssType = BSS_INFRA;
        in.BeaconPeriod = 100;
        in.CapabilityInfo = 0x0401;
        in.SupportedRates = kRates;
        in.SupportedRatesLen = 8;
        in.Channel = channel;
        in.Band = channel <= 14 ? BAND_24G : BAND_5G;
        in.Rssi = -50;
        in.RssiUpdate = 1;
        in.SecondaryChannelOffset = 0xFF;
        in.IsBeacon = 1;
        ASSERT_EQ(BssTableSetEntry(A(), station, &candidates, &in), 0);
        MlmeCntlIterateOnBssTab(station);
        ASSERT_EQ(station->Mlme.CntlMachine.CurrState, static_cast<ULONG>(CNTL_WAIT_JOIN));
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(P2pChannels, SocialListIsOneSixElevenRepeated)
{
    // The idle step the receive path takes with scan type 2 rebuilds the list.
    P2pGotoIdle(A(), device_, 2, 0);
    std::vector<UCHAR> expected;
    for (int i = 0; i < 8; ++i) {
        expected.insert(expected.end(), {1, 6, 11});
    }
    EXPECT_EQ(List(device_), expected);
    EXPECT_EQ(device_->P2pScanDwell, 25u);
    EXPECT_EQ(device_->P2pScanSingleChannel, 0);
    const P2P_SCAN_REQUEST& request = adapter_->P2pScanRequest;
    EXPECT_EQ(request.ChannelCount, 24);
    EXPECT_EQ(request.ScanKind, static_cast<ULONG>(SCAN_KIND_P2P));
    EXPECT_EQ(request.Channels[1].Channel, 6);
    EXPECT_EQ(request.Channels[1].Band, static_cast<ULONG>(BAND_24G));
    EXPECT_EQ(device_->P2pScanListReady, 1);
    // Once a list is ready the social list still holds the three social channels: no listen channel of
    // the OS's is kept (the listen-state property does not use its channel).
    // Type 4, as the listen phase's stop gives it before its scan (`p2pStopListenPhase`), here through the
    // idle step's own setting of the type and rebuild: the stop gives it only while no list is ready, and
    // its split-scan check needs the discover request's time budget, whose rebuild always readies one.
    P2pGotoIdle(A(), device_, 4, 0);
    std::vector<UCHAR> social;
    for (int i = 0; i < 8; ++i) {
        social.insert(social.end(), {1, 6, 11});
    }
    EXPECT_EQ(List(device_), social);
}

// The OS's discover request for one device (no group SSID, no channels of its own) that the scan
// already heard on channel 6: the discovery's list is that one channel.
TEST_F(P2pChannels, RequestedDeviceHeardOnAChannelNarrowsTheDiscovery)
{
    TakeFirmwareCommands();
    ASSERT_EQ(MlmePortTimeInit(A(), device_), STATUS_SUCCESS);  // the port's timers, as port set-up binds them
    Address peer = Addr(0x61);
    HearPeer(device_, peer, 6);
    SetPlanOfCount(20);
    ASSERT_EQ(OsDiscoversDevice(device_, peer), STATUS_SUCCESS);
    EXPECT_EQ(device_->P2pMs.DeviceFilters[0].MatchKind, 1) << "a device without a group SSID";
    EXPECT_EQ(device_->P2pScanType, 1u);
    EXPECT_EQ(List(device_), std::vector<UCHAR>(32, 6));
    EXPECT_EQ(device_->P2pScanSingleChannel, 1);
    EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, 1);
    EXPECT_EQ(adapter_->P2pScanRequest.Channels[0].Channel, 6);
    EXPECT_EQ(adapter_->P2pScanRequest.ScanKind, static_cast<ULONG>(SCAN_KIND_P2P));
    (void)MlmePortFreeTimer(A(), device_);
}

TEST_F(P2pChannels, DiscoveryIsNotNarrowedToADeviceAlreadyReportedOrOfAnotherSsid)
{
    Address peer = Addr(0x61);
    SetPlanOfCount(9);
    // The scan heard the device on channel 6 (its whole intake: the entry keeps the frame, so the
    // discovery can report the device).
    const UCHAR index = ScanHearsPeer(device_, peer, 6, "DIRECT-xy");
    ASSERT_LT(index, 30);
    const P2P_DISCO_ENTRY& entry = Block()->DiscoTable[index];
    // An OS discovery's list (type 1, no special search; its second scan-type word 0 has no writer). The
    // OS's discover request sets type 1, but its discovery-table step clears every report mark first, so
    // the type comes from the idle step and the rows rebuild the list directly.
    device_->P2pScanType2 = 0;
    P2pGotoIdle(A(), device_, 1, 0);
    struct Case {
        const char* what;
        UCHAR reported;
        const char* ssid;
        bool narrowed;
    } cases[] = {
        {"other SSID", 0, "DIRECT-xz", false},
        {"matching SSID", 0, "DIRECT-xy", true},
        {"already reported", 1, "DIRECT-xy", false},
    };
    for (const Case& c : cases) {
        adapter_->P2pScanRequest.ChannelCount = 0;  // the output, cleared to see each row write it
        RequestDevice(peer, c.ssid);  // a device of that group: device and SSID must match
        // The row's report mark: the discovery's report of the device to the OS sets it, the table's
        // clear of every report mark takes it back.
        P2pDiscoTabClearNewFlag(A());
        if (c.reported != 0) {
            P2pMsIndicateWfdDeviceDiscoveryList(A(), device_, peer.data());
        }
        ASSERT_EQ(entry.Reported, c.reported) << c.what;
        EXPECT_EQ(device_->P2pMs.DeviceFilters[0].MatchKind, 2) << c.what;
        P2pScanChannelUpdate(A(), device_);
        EXPECT_EQ(device_->P2pScanSingleChannel, c.narrowed ? 1 : 0) << c.what;
        EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, c.narrowed ? 1 : 9) << c.what;
    }
}

TEST_F(P2pChannels, DwellFollowsTheListLength)
{
    struct Case {
        ULONG planCount;
        ULONG scanType2;
        ULONG dwell;
    } cases[] = {{20, 0, 40}, {12, 0, 40}, {11, 0, 25}, {9, 0, 25}, {4, 0, 25}, {3, 0, 20}, {20, 1, 20}, {9, 5, 20}};
    for (const Case& c : cases) {
        SetPlanOfCount(c.planCount);
        // The row's second scan-type word: only the defaults write it (3); 0, 1 and 5 are written.
        device_->P2pScanType2 = c.scanType2;
        // The reset's idle step: scan type 3, the repeat counter 0, the list rebuilt.
        P2pGotoIdle(A(), device_, 3, 0);
        EXPECT_EQ(device_->P2pScanChannelCount, c.planCount);
        EXPECT_EQ(device_->P2pScanDwell, c.dwell) << c.planCount << "/" << c.scanType2;
        EXPECT_EQ(device_->P2pScanRepeat, c.scanType2 != 0 ? 1 : 0);
        EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, c.planCount);
    }
}

TEST_F(P2pChannels, TheWholeChannelPlanFitsTheList)
{
    // A plan of 118 channels is handed on whole, not cut and not written past the list.
    SetPlanOfCount(118);
    P2pGotoIdle(A(), device_, 3, 0);  // the reset's idle step: scan type 3, the list rebuilt
    EXPECT_EQ(device_->P2pScanChannelCount, 118);
    EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, 118);
    EXPECT_EQ(adapter_->P2pScanRequest.Channels[117].Channel, adapter_->Country.ChannelList[117].Channel);
}

// The adapter's fixed-scan-list byte, which would keep the plan from the list, keeps its start value:
// an OS discovery (type 1, no device filter) and type 3 hand the whole plan on as an explicit list.
TEST_F(P2pChannels, TheWholePlanIsHandedOn)
{
    SetPlanOfCount(20);
    for (ULONG type : {1u, 3u}) {
        // The outputs, cleared to see each row write them; the row's type (the OS's discover request's 1,
        // the defaults' and the reset's 3), set and the list rebuilt by the idle step.
        adapter_->P2pScanRequest.ChannelCount = 0;
        adapter_->P2pScanRequest.ScanKind = 0;
        device_->P2pScanChannelCount = 0;
        P2pGotoIdle(A(), device_, type, 0);
        EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, 20) << type;
        EXPECT_EQ(adapter_->P2pScanRequest.ScanKind, 4u) << type;
        EXPECT_EQ(device_->P2pScanChannelCount, 20) << type;
        // Each entry carries its band: 1 (2.4 GHz) up to channel 14, 2 (5 GHz) above.
        EXPECT_EQ(adapter_->P2pScanRequest.Channels[12].Channel, 13) << type;
        EXPECT_EQ(adapter_->P2pScanRequest.Channels[12].Band, 1u) << type;
        EXPECT_EQ(adapter_->P2pScanRequest.Channels[13].Channel, 36) << type;
        EXPECT_EQ(adapter_->P2pScanRequest.Channels[13].Band, 2u) << type;
    }
}

TEST_F(P2pChannels, FormingBesideAStationSearchesTheSocialChannelsAndItsOwn)
{
    MP_PORT* client = Port(4, WFD_CLIENT);
    ASSERT_EQ(client->P2pRolePortIndex, 4);  // its Wi-Fi Direct defaults: the port carries its own role
    // The formation's idle step (scan type 0), then ten ticks of the formation.
    P2pGotoIdle(A(), client, 0, 2);
    Ticks(client, 10);
    ASSERT_EQ(client->P2pFormationTicks, 10u);
    StationLinksUp(station_, 1);
    adapter_->P2pScanRequest.ChannelCount = 5;  // a marker: nothing is handed on while the group forms
    struct Case {
        UCHAR primary;
        std::vector<UCHAR> list;
    } cases[] = {{6, {1, 6, 11}}, {36, {1, 6, 11, 36}}};
    for (const Case& c : cases) {
        client->Channel.PrimaryChannel = c.primary;  // the row's channel, as the client's join would give it
        P2pScanChannelUpdate(A(), client);
        EXPECT_EQ(List(client), c.list);
        EXPECT_EQ(client->P2pScanDwell, 25u);
        EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, 5);  // nothing handed on
    }
    // After 40 ticks with light traffic the short list widens to the plan.
    SetPlanOfCount(14);
    Ticks(client, 31);
    ASSERT_EQ(client->P2pFormationTicks, 41u);
    P2pScanChannelUpdate(A(), client);
    EXPECT_EQ(client->P2pScanChannelCount, 14);
    EXPECT_EQ(adapter_->P2pScanRequest.ChannelCount, 14);
    // A group owner with a plan of 12 and more takes 11 of them.
    // A short list again (the formation's, which only 40 ticks or fewer give) on a port that runs its
    // group as owner (the group's formation sets the state; not run here): both written.
    client->P2pScanChannelCount = 3;
    client->P2pConnectState = P2P_I_AM_GO_OP;
    P2pScanChannelUpdate(A(), client);
    EXPECT_EQ(client->P2pScanChannelCount, 11);
    // A long list becomes the social list, except for an operating client; heavy traffic keeps it.
    client->P2pConnectState = P2P_I_AM_CLIENT_OP;  // the formation's state of an operating client (not run)
    P2pScanChannelUpdate(A(), client);
    EXPECT_EQ(client->P2pScanChannelCount, 11);
    client->P2pConnectState = P2P_CONNECT_IDLE;  // as the connection reset leaves it (not run)
    // The traffic is the 1 s work's measure of the second: 80 Mbit/s received (10,000,000 bytes of
    // unicast data the receive path counted) is heavy, 79 Mbit/s is light.
    adapter_->RxUnicastBytes += 10000000;  // the receive path's count, without frames on the data path
    MlmePeriodicExec1s(A());
    P2pScanChannelUpdate(A(), client);
    EXPECT_EQ(client->P2pScanChannelCount, 11);
    adapter_->RxUnicastBytes += 9875000;  // the receive path's count, as above
    MlmePeriodicExec1s(A());
    P2pScanChannelUpdate(A(), client);
    EXPECT_EQ(client->P2pScanChannelCount, 24);  // the social channels 1, 6, 11 eight times
}

TEST_F(P2pChannels, SearchChannelIsTheLastOfTheList)
{
    P2pGotoIdle(A(), device_, 2, 0);  // the receive path's idle step: the social list
    P2pUpdateSearchChannel(A(), device_);
    EXPECT_EQ(device_->P2pSearchChannel, 11);
    EXPECT_EQ(device_->P2pScanDwell, 40u);
}

TEST_F(P2pChannels, FormingClientGoesBackToItsListenChannelAFormingGroupOwnerDoesNot)
{
    ASSERT_EQ(device_->P2pDiscoState, P2P_IDLE);  // the device mode enabled it
    // The client port carries its own group role (its Wi-Fi Direct defaults name its own number), and
    // its listen channel is the configured one.
    ReadRegistry({{"WfdListenChannel", 6}});
    MP_PORT* role = Port(2, WFD_CLIENT);
    ASSERT_EQ(role->P2pRolePortIndex, 2);
    ASSERT_EQ(role->P2pListenChannel, 6);
    struct Case {
        LONG state;
        UCHAR groupMode;
        bool moved;
    } cases[] = {
        {P2P_DO_GO_NEG_DONE_CLIENT, 7, true}, {P2P_CONNECT_IDLE, 7, true},  {P2P_I_AM_CLIENT_OP, 7, true},
        {P2P_ANY_IN_FORMATION_AS_GO, 7, false}, {P2P_WPS_REGISTRA, 7, false}, {P2P_I_AM_GO_OP, 7, false},
        {P2pMs_STATE_IDLE, 7, false},         {P2P_DO_GO_NEG_DONE_CLIENT, 16, false},
    };
    for (const Case& c : cases) {
        // The row's role port: an 80 MHz channel (a group's join or start gives it), the formation's state
        // and the group mode (the defaults take it from "WifiDirectControl"): written for the row.
        role->Channel = {BAND_5G, 36, 42, BW_80};
        role->P2pConnectState = c.state;
        role->P2pGroupMode = c.groupMode;
        P2pDefaultListenChannel(A(), role);
        EXPECT_EQ(role->Channel.PrimaryChannel, c.moved ? 6 : 36) << c.state << "/" << int(c.groupMode);
        EXPECT_EQ(role->Channel.Bandwidth, c.moved ? BW_20 : BW_80);
    }
    // Not while a station link holds the radio in operation mode 3. No routine gives the adapter's
    // mode word 3 ("OpMode" is read as 0..1 and no request changes it): written; the station's link is
    // the ad hoc one (its bit, which the join of an ad hoc network sets): written too.
    adapter_->OpMode = 3;
    station_->ConnectionFlags = PORT_STATUS_ADHOC_LINK_UP;
    role->Channel = {BAND_5G, 36, 42, BW_80};  // as in the rows
    role->P2pConnectState = P2P_CONNECT_IDLE;
    role->P2pGroupMode = 7;
    P2pDefaultListenChannel(A(), role);
    EXPECT_EQ(role->Channel.PrimaryChannel, 36);
}

TEST_F(P2pChannels, ListenChannelFollowsTheStationOrTheConfiguration)
{
    // The device's operating channel 11 and listen channel 1, each from the configured listen channel:
    // the role's return to the listen channel takes both, the device's synchronisation the listen one.
    ReadRegistry({{"WfdListenChannel", 11}});
    P2pMsDefaultListenChannel(A(), device_);
    ReadRegistry({{"WfdListenChannel", 1}});
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    ASSERT_EQ(device_->P2pListenChannel, 1);
    ASSERT_EQ(device_->P2pOpChannel, 11);
    StationLinksUp(station_, 36);
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    EXPECT_EQ(device_->P2pGroupChannel, 36);
    EXPECT_EQ(device_->P2pOpChannel, 36);
    EXPECT_EQ(device_->P2pListenChannel, 1);

    StationLinksDown(station_);
    // The station's connection machine is idle: it never started a connection here.
    ASSERT_EQ(station_->Mlme.CntlMachine.CurrState, static_cast<ULONG>(CNTL_IDLE));
    ReadRegistry({{"WfdListenChannel", 11}});
    P2pMsDefaultListenChannel(A(), device_);  // the operating channel 11 again
    ASSERT_EQ(device_->P2pOpChannel, 11);
    // A working listen channel of 0 (the configuration read gives 1..170; written to see the 8 it stands for).
    adapter_->WorkingCfg.P2pMcc.WfdListenChannel = 0;
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    EXPECT_EQ(device_->P2pListenChannel, 8);
    EXPECT_EQ(device_->Channel.PrimaryChannel, 8);
    EXPECT_EQ(device_->Channel.CentreChannel, 8);
    EXPECT_EQ(device_->P2pGroupChannel, 11);
    EXPECT_EQ(station_->Channel.PrimaryChannel, 8);
    EXPECT_EQ(station_->Channel.CentreChannel, 8);

    // A station connecting keeps its channel.
    ReadRegistry({{"WfdListenChannel", 6}});
    // Its connection machine starts the join of the access point it chose on channel 44 (the candidate
    // step of the OS's connection), which leaves it waiting for the join; the grant of the channel
    // (the firmware's answer to the join, not run here) put the port on channel 44.
    StartJoin(station_, 44);
    station_->Channel.PrimaryChannel = 44;
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    EXPECT_EQ(device_->P2pListenChannel, 6);
    EXPECT_EQ(station_->Channel.PrimaryChannel, 44);

    // Fixed test channels ("Win8WfdWfaControl" through the configuration read).
    ReadRegistry({{"WfdListenChannel", 6}, {"Win8WfdWfaControl", 0x80000061u}});
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    EXPECT_EQ(device_->P2pListenChannel, 1);
    EXPECT_EQ(device_->P2pOpChannel, 6);
    EXPECT_EQ(device_->P2pGroupChannel, 6);
    // Bits 4-11 carry a 5 GHz operating channel whole (149 = 0x95).
    ReadRegistry({{"WfdListenChannel", 6}, {"Win8WfdWfaControl", 0x80000956u}});
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    EXPECT_EQ(device_->P2pListenChannel, 6);
    EXPECT_EQ(device_->P2pOpChannel, 149);
    EXPECT_EQ(device_->P2pGroupChannel, 149);

    // Only the device port is synchronised.
    station_->P2pListenChannel = 3;  // a marker
    P2PMSSyncListenChannelToPortChannel(A(), station_);
    EXPECT_EQ(station_->P2pListenChannel, 3);
}

TEST_F(P2pChannels, RoleBackToListenChannelOnlyWhenNothingIsConnected)
{
    ASSERT_EQ(device_->P2pDiscoState, P2P_IDLE);  // the device mode enabled it
    MP_PORT* client = Port(4, WFD_CLIENT);
    ASSERT_EQ(Block()->ClientPort, client);  // named by the client mode of its creation
    ReadRegistry({{"WfdListenChannel", 11}});
    client->Channel = {BAND_5G, 36, 42, BW_80};  // an 80 MHz channel, as the client's join would give it
    StationLinksUp(station_, 36);
    P2pMsDefaultListenChannel(A(), client);
    EXPECT_EQ(client->Channel.PrimaryChannel, 36);
    StationLinksDown(station_);
    client->ConnectionFlags = PORT_STATUS_ADHOC_LINK_UP;  // the ad hoc link's bit (the join is not run)
    P2pMsDefaultListenChannel(A(), client);
    EXPECT_EQ(client->Channel.PrimaryChannel, 36);
    client->ConnectionFlags = 0;  // the bit taken back, as link down does
    P2pMsDefaultListenChannel(A(), client);
    EXPECT_EQ(client->Channel.PrimaryChannel, 11);
    EXPECT_EQ(client->Channel.CentreChannel, 11);
    EXPECT_EQ(client->P2pOpChannel, 11);
    EXPECT_EQ(client->P2pGroupChannel, 11);
    EXPECT_EQ(client->Channel.Bandwidth, BW_20);
    EXPECT_EQ(device_->P2pListenChannel, 11);
}

TEST_F(P2pChannels, RestoreChannelReleasesThePrivilegeAndListensAgain)
{
    TakeFirmwareCommands();
    // The device listens on channel 11: the configured listen channel, and the OS's listen state (which
    // keeps the listening state as the one to restore); its own grant and commands are not the test's.
    ReadRegistry({{"WfdListenChannel", 11}});
    P2PMSSyncListenChannelToPortChannel(A(), device_);
    ASSERT_EQ(device_->P2pListenChannel, 11);
    ASSERT_EQ(NdisWdiSetP2pListenState(A(), device_, 8), STATUS_SUCCESS);
    ASSERT_EQ(device_->P2pDiscoStateBackup, P2P_ENABLE_LISTEN_ONLY);
    ASSERT_TRUE(Eventually([&] { return QzCmdChPrivilegeHeld(A()) == 1; }));
    ForgetFirmwareCommands();
    // The firmware granted channel 1.
    QzCmdChPrivilegeRecordGrant(A(), device_->BssIndex, 1, BAND_24G);
    P2pMsRestoreChannel(A(), device_, 6);
    // The firmware took the abort of the held grant (channel 1, band 1), then the listen request:
    // the listen channel for 4000 ms, request kind 1, band index 4.
    std::vector<p2ptest::Privilege> taken = Privileges();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].action, 1);
    EXPECT_EQ(taken[0].channel, 1);
    EXPECT_EQ(taken[0].band, 1);
    EXPECT_EQ(taken[0].bandIndex, 4);
    EXPECT_EQ(taken[1].action, 0);
    EXPECT_EQ(taken[1].channel, 11);
    EXPECT_EQ(taken[1].band, 1);
    EXPECT_EQ(taken[1].kind, 1);
    EXPECT_EQ(taken[1].bandIndex, 4);
    EXPECT_EQ(taken[1].durationMs, 4000u);
    EXPECT_EQ(device_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
    // The firmware grants the listen on the device port's BSS: the privilege is held, on channel 11.
    ASSERT_TRUE(Eventually([&] { return QzCmdChPrivilegeHeld(A()) == 1; }));
    EXPECT_EQ(adapter_->ChPrivilegeChannel, 11);
    // Once it is given back, the privilege is no longer held: a second restore sends no release and
    // listens again.
    ASSERT_EQ(QzCmdChPrivilegeRelease(A(), device_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->ChPrivilegeHeld, 0);
    P2pMsRestoreChannel(A(), device_, 6);
    taken = Privileges();
    ASSERT_EQ(taken.size(), 4u);
    EXPECT_EQ(taken[2].action, 1);  // the release of the listen grant
    EXPECT_EQ(taken[2].channel, 11);
    EXPECT_EQ(taken[3].action, 0);
    EXPECT_EQ(taken[3].channel, 11);
    EXPECT_EQ(taken[3].durationMs, 4000u);
}

TEST_F(P2pChannels, SupportedChannelListLeavesOutSixGigahertz)
{
    SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}, {36, BAND_5G}, {37, BAND_6G}});
    device_->P2pChannelList.Count = 99;  // a marker: the fill writes it
    P2pMsFillSupportedChList(A(), device_);
    EXPECT_EQ(device_->P2pChannelList.Count, 4);
    EXPECT_EQ(std::vector<UCHAR>(device_->P2pChannelList.Channels, device_->P2pChannelList.Channels + 4),
              (std::vector<UCHAR>{1, 6, 11, 36}));
    P2pMsFillSupportedChList(A(), nullptr);  // nothing to fill
}

}  // namespace
