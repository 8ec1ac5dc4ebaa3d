// A running Wi-Fi Direct link: the group owner's and the client's extended channel switch (what the
// firmware received), the reset of a connection and the OS-driven enable and take-down of the ports
// (what is left behind: no peer entry, no armed timer, no held frame, no pool block).
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_csa.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_sanity.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd_bss.h"
#include "kshim/host/wifi.h"
#include "kshim/host/wificx_peer.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/wdiproperty.h"
#include "p2p_link/p2plink_fixture.h"
#include "support/crossings.h"
#include "support/join_steps.h"
#include "wdi_indications/wdiind_support.h"

namespace {

using p2plinktest::Bytes;
using p2plinktest::NoaAttribute;
using p2plinktest::P2pElement;
using p2plinktest::P2pLinkTest;

std::vector<UCHAR> CommandIds(const std::vector<sim::fw::LegacyCommand>& commands)
{
    std::vector<UCHAR> ids;
    for (const sim::fw::LegacyCommand& c : commands) {
        ids.push_back(c.cmdId);
    }
    return ids;
}

size_t DisassociationIndications()
{
    size_t n = 0;
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        n += i.code == 0x0033 ? 1 : 0;
    }
    return n;
}

// The disassociation parameters (TLV 0x010A: the peer's address, the u32 reason the OS is given) of the
// last disassociation indication (0x0033) the OS received.
Bytes LastDisassociation()
{
    Bytes out;
    for (const kshim::host::WdiIndication& i : kshim::host::WifiIndications()) {
        if (i.code == 0x0033) {
            out = wdiind_test::Tlv(i, 0x010A);
        }
    }
    return out;
}

class Link : public P2pLinkTest {
protected:
    void SetUp() override
    {
        P2pLinkTest::SetUp();
        TakeFirmwareCommands();
        kshim::host::WifiClearIndications();
    }
    // A group owner port with its own entries (its creation's) and a BSS slot, sharing the radio with
    // the station, and a client; what its creation sent the firmware is forgotten. `started`: the OS
    // started the group on 5 GHz channel 36 (what the start sent is forgotten too).
    // The OS's station adapter on port 0 binds the station to the firmware's BSS index 0, as a started
    // device has it: the Wi-Fi Direct roles created after it take the indexes that follow.
    void StationAdapter()
    {
        (void)QZCxCreatePort(A(), 0, QZCX_PORT_FLAGS_STATION);
        EXPECT_EQ(port0_->BssIndex, 0);
        EXPECT_EQ(adapter_->BssIndexSlots[0].Port, port0_);
    }
    MP_PORT* GroupOwner(bool started = true)
    {
        StationAdapter();
        MP_PORT* go = Port(2, WFD_GO);
        EXPECT_EQ(go->MacTab.PeerCount, 2u);
        ForgetFirmwareCommands();
        // The operation-mode change bound it to the firmware's BSS index 1, the first after the station's.
        EXPECT_EQ(go->BssIndex, 1);
        EXPECT_EQ(adapter_->BssIndexSlots[1].InUse, 1);
        EXPECT_EQ(adapter_->BssIndexSlots[1].Port, go);
        if (started) {
            SetPlan({{36, BAND_5G}});
            StartGroupOwner(go, "DIRECT-qz", 36);
            EXPECT_EQ(go->P2pGoActive, 1);
            ForgetFirmwareCommands();
        }
        const p2ptest::Address peer = p2ptest::Addr(0x71);
        client_ = MacTableInsertEntry(A(), go, peer.data(), TRUE);
        EXPECT_NE(client_, nullptr);
        return go;
    }
    // How the connection beside the linked station shares the radio: dual-band concurrency (this chip
    // keeps the multi-channel start's decision as its state) or time sharing.
    enum class Sharing { DualBand, TimeSharing };

    // The station links up on `channel` (its band follows the channel) through the link-up step.
    void StationLinkedOn(UCHAR channel)
    {
        StationLinksUp(port0_, channel);
        ASSERT_EQ(port0_->Channel.PrimaryChannel, channel);
    }

    // The Wi-Fi Direct role's network is active (the firmware took the activation of its BSS).
    void Activate(MP_PORT* role)
    {
        ASSERT_EQ(adapter_->BssIndexSlots[role->BssIndex].Port, role);  // bound by its operation-mode change
        ASSERT_EQ(QzCmdActivateDeactivateNetwork(A(), role->BssIndex, 1), STATUS_SUCCESS);
        ASSERT_EQ(role->NetworkActivation[0], 1);
    }

    // The multi-channel start took its decision: two channels, and dual-band concurrency or time
    // sharing. The start gave back the radio's grant; the firmware grants `holder` its channel again,
    // and what the firmware took so far is forgotten.
    void Started(Sharing sharing, MP_PORT* holder)
    {
        ASSERT_EQ(adapter_->TwoChannelConcurrency, 1);
        ASSERT_EQ(adapter_->Mlme.Cntl.DbdcActive, sharing == Sharing::DualBand ? 1 : 0);
        ASSERT_EQ(adapter_->MccActive, sharing == Sharing::TimeSharing ? 1 : 0);
        QzCmdChPrivilegeRecordGrant(A(), holder->BssIndex, holder->Channel.PrimaryChannel,
                                    static_cast<UCHAR>(holder->Channel.Band));
        ForgetFirmwareCommands();
    }

    // The switch is under way: transmission held, the port's presence not yet reported.
    void SwitchUnderWay(MP_PORT* port)
    {
        AdapterSetFlag(A(), ADAPTER_FLAG_TX_HELD, "test");
        KeClearEvent(&port->Grant.PresentEvent);
    }
    // A group owner that follows the station by a channel switch: a configuration with the automatic
    // band on (no configured group-owner channel) and the channel switch allowed, the group started on
    // 36 beside the device port, and a client joined (its association response built in the MLME's
    // buffers; the OS's acceptance of it sleeps on the clock).
    void GroupOwnerThatFollowsTheStation(MP_PORT** go)
    {
        ASSERT_NO_FATAL_FAILURE(
            ReadRegistry({{"WfdGOOperatingChannel", 0}, {"AutoWfdBandEnable", 1}, {"P2PECSAEnable", 1}}));
        *go = GroupOwner();
        device_ = Port(3, WFD_DEVICE);
        ASSERT_EQ((*go)->Cfg.P2pMcc.P2pEcsaEnable, 1);
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        kshim::host::ClockSetAuto();
        const bool joined = ClientAssociates(*go, 0x72, true) != nullptr;
        kshim::host::ClockSetManual();
        MlmeFreeMemoryHandler(A());
        ASSERT_TRUE(joined);
    }
    // The firmware's report that the port's BSS is present (legacy event 0x11), as its handler takes
    // it; the P2P commands it posted.
    std::vector<ULONG> PresenceReported(MP_PORT* port)
    {
        std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET + 3, 0);
        view[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 3;
        view[FW_EVENT_VIEW_ID_OFFSET] = 0x11;
        view[FW_EVENT_VIEW_PAYLOAD_OFFSET] = port->BssIndex;
        ProcessBssAbsencePresenceEvent(A(), view.data());
        return DrainCommands();
    }
    void ExpectSwitchFinished(MP_PORT* port, const char* what)
    {
        EXPECT_FALSE(AdapterTestFlags(A(), ADAPTER_FLAG_TX_HELD)) << what;
        EXPECT_EQ(adapter_->MccActive, 0) << what;
        EXPECT_EQ(adapter_->TwoChannelConcurrency, 0) << what;
        EXPECT_EQ(adapter_->Mlme.Cntl.DbdcActive, 0) << what;
        EXPECT_EQ(KeReadStateEvent(&port->Grant.PresentEvent), 1) << what;
    }
    // A beacon of the group owner `owner` ("DIRECT-xy" on `from`) that announces its switch to `to` with
    // count `count` (Channel Switch Announcement, mode 1) and no Wide Bandwidth Channel Switch, heard by
    // `client` and parsed by the beacon intake's parser. The channel plan holds 6, 36 and 149.
    std::unique_ptr<BEACON_PARSE_RESULT> Announcement(MP_PORT* client, const p2ptest::Address& owner, UCHAR from,
                                                      UCHAR to, UCHAR count)
    {
        SetPlan({{6, BAND_24G}, {36, BAND_5G}, {149, BAND_5G}});
        const auto elem = qzl_test::PeerBeacon(OwnerBeacon(owner, from, {37, 3, 1, to, count}), from, client->PortNumber);
        auto record = std::make_unique<BEACON_PARSE_RESULT>();
        EXPECT_TRUE(MlmeSyncPeerBeaconAndProbeRspSanity(A(), client, elem.get(), elem->MsgLen, record.get()));
        EXPECT_EQ(record->Channel, from);
        return record;
    }
    // The beacon of the group owner `owner`: "DIRECT-xy", interval 100, capability ESS, the OFDM rates, the
    // DS channel `channel`, then `more` elements.
    static Bytes OwnerBeacon(const p2ptest::Address& owner, UCHAR channel, const Bytes& more)
    {
        Bytes f(36, 0);
        f[0] = 0x80;
        std::memset(&f[4], 0xFF, 6);
        std::memcpy(&f[10], owner.data(), 6);
        std::memcpy(&f[16], owner.data(), 6);
        f[32] = 100;
        f[34] = 0x01;
        const std::string ssid = "DIRECT-xy";
        f.insert(f.end(), {0, static_cast<UCHAR>(ssid.size())});
        f.insert(f.end(), ssid.begin(), ssid.end());
        f.insert(f.end(), {1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C, 3, 1, channel});
        f.insert(f.end(), more.begin(), more.end());
        return f;
    }
    PMAC_TABLE_ENTRY client_ = nullptr;
    MP_PORT* device_ = nullptr;
};

// The second generation takes the group owner's new channel at once: BSS information, the beacon
// template, then the notice that the BSS was created. The switch leaves no hold, no waiter and no
// concurrency decision behind: the station started beside the group owner (5 GHz channel 36) with
// dual-band concurrency from 2.4 GHz channel 6, or with time sharing from 5 GHz channel 44.
TEST_F(Link, GroupOwnerOnTheSecondGenerationUpdatesTheFirmwareAtOnce)
{
    const struct {
        const char* name;
        Sharing sharing;
        UCHAR stationChannel;
    } rows[] = {{"dual band", Sharing::DualBand, 6}, {"time sharing", Sharing::TimeSharing, 44}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MP_PORT* go = GroupOwner();
        Activate(go);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(Block()->GoPort, go);
        ASSERT_NE(Block()->P2pRoleFlags & P2P_ROLE_GO_UP, 0u);  // the group's start set it
        StationLinkedOn(row.stationChannel);
        MultiChannelSTAStartNewConnection(A(), port0_);
        Started(row.sharing, port0_);
        ASSERT_FALSE(HasFatalFailure());
        SwitchUnderWay(go);
        EXPECT_EQ(P2pMsEcsaGoHdlr(A(), go), STATUS_SUCCESS);
        EXPECT_EQ(CommandIds(FirmwareCommands()), (std::vector<UCHAR>{0x12, 0x18, 0x15}));
        EXPECT_TRUE(Privileges().empty());
        ExpectSwitchFinished(go, "second generation");
        TearDown();
        SetUp();
    }
}

// The grant of the group owner's switch request (the third generation asks for channel time first)
// finishes the switch: the beacon template (legacy 0x18, kind 1), the BSS information (0x12), radar
// detection control 20 (0x8F), then the grant the radar held goes back (0x1C, action 1, the held
// channel 36).
TEST_F(Link, TheGrantOfTheGroupOwnersSwitchUpdatesTheFirmwareThenGivesTheChannelBack)
{
    MP_PORT* go = GroupOwner();
    QzCmdChPrivilegeRecordGrant(A(), go->BssIndex, 36, BAND_5G);
    ForgetFirmwareCommands();
    EXPECT_EQ(P2pMsEcsaGoChSwitchHdlr(go), STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return FirmwareCommands().size() == 4; }));
    const std::vector<sim::fw::LegacyCommand> taken = FirmwareCommands();
    EXPECT_EQ(CommandIds(taken), (std::vector<UCHAR>{0x18, 0x12, 0x8F, 0x1C}));
    ASSERT_FALSE(taken[0].payload.empty());
    EXPECT_EQ(taken[0].payload[0], 1) << "the beacon template";
    ASSERT_FALSE(taken[2].payload.empty());
    EXPECT_EQ(taken[2].payload[0], 20);
    const std::vector<p2ptest::Privilege> privileges = Privileges();
    ASSERT_EQ(privileges.size(), 1u);
    EXPECT_EQ(privileges[0].action, 1);
    EXPECT_EQ(privileges[0].channel, 36);
}

// The group owner gives pending frames exactly one 100 ms period, then restarts on the new channel;
// with nothing pending it restarts at once.
TEST_F(Link, GroupOwnerWaitsOneDrainPeriodForPendingFrames)
{
    MP_PORT* go = GroupOwner();
    PlatformInitTimer(go, &go->P2pEcsaChSwitchTimer, P2pEcsaChSwitchTimerCallback, 0, "P2pEcsaChSwitchTimer");
    PlatformInitTimer(go, &go->P2pEcsaChSwitchTimeoutTimer, P2pEcsaChSwitchTimeoutCallback, 0, "P2pEcsaChSwitchTimeout");
    AdapterSetFlag(A(), ADAPTER_FLAG_TX_HELD, "test");
    client_->TxPendingCount = 3;  // counted by the data path's submissions; this fixture has no rings: written
    EXPECT_EQ(P2pMsHandleEcsaChSwitch(A(), go), STATUS_PENDING);
    EXPECT_EQ(go->EcsaDrainWait, 1);
    std::memset(go->Bssid, 0, sizeof(go->Bssid));  // cleared to see the restart write it again
    kshim::host::ClockAdvanceMs(99);
    EXPECT_TRUE(DrainCommands().empty());
    kshim::host::ClockAdvanceMs(1);
    EXPECT_EQ(DrainCommands(), std::vector<ULONG>{0x20000017});
    // Still pending: it switches now all the same.
    (void)P2pMsHandleEcsaChSwitch(A(), go);
    EXPECT_EQ(go->EcsaDrainWait, 0);
    // The group owner restarted: its start takes its own address as the BSSID again.
    EXPECT_EQ(0, std::memcmp(go->Bssid, go->MacAddress, sizeof(go->Bssid)));
    // Nothing pending: straight to the restart.
    std::memset(go->Bssid, 0, sizeof(go->Bssid));
    client_->TxPendingCount = 0;  // as above
    (void)P2pMsHandleEcsaChSwitch(A(), go);
    EXPECT_EQ(0, std::memcmp(go->Bssid, go->MacAddress, sizeof(go->Bssid)));
    EXPECT_EQ(go->P2pEcsaChSwitchTimer.Pending.load(), 0);
    PlatformFreeTimer(&go->P2pEcsaChSwitchTimer);
    PlatformFreeTimer(&go->P2pEcsaChSwitchTimeoutTimer);
}

// The group owner follows the station from 36 to 44 by a channel switch. Each firmware presence report
// of its BSS on the new channel holds its transmissions (adapter flag 0x20, which the drain wait of the
// switch tests and its time-out clears) and has its beacon rebuilt (P2P command 0x20000016); while a
// client still has frames pending two reports pass, and the third ends the switch. With nothing pending
// the first report ends it; once over, a report changes nothing.
TEST_F(Link, GroupOwnerPresenceReportsEndItsChannelSwitch)
{
    MP_PORT* go = nullptr;
    ASSERT_NO_FATAL_FAILURE(GroupOwnerThatFollowsTheStation(&go));
    auto presence = [&] {
        const std::vector<ULONG> posted = PresenceReported(go);
        return std::count(posted.begin(), posted.end(), 0x20000016u);
    };
    for (ULONG pending : {3u, 0u}) {
        SCOPED_TRACE(pending);
        // The station links up on 44 (first on 36 again for the second row): the group owner must follow.
        StationLinksDown(port0_);
        if (pending == 0) {
            StationLinkedOn(36);
            StationLinksDown(port0_);
        }
        StationLinkedOn(44);
        ASSERT_EQ(go->EcsaInProgress, 1);
        (void)DrainCommands();
        // The client's frames not yet sent: counted by the data path's submissions, which this fixture
        // has not: written.
        client_->TxPendingCount = pending;
        const size_t reports = pending != 0 ? 3 : 1;
        for (size_t r = 1; r <= reports; ++r) {
            SCOPED_TRACE(r);
            AdapterClearFlag(A(), ADAPTER_FLAG_TX_HELD, "test");
            EXPECT_EQ(presence(), 1);
            EXPECT_TRUE(AdapterTestFlags(A(), ADAPTER_FLAG_TX_HELD));
            EXPECT_EQ(go->EcsaInProgress, r == reports ? 0 : 1);
        }
        AdapterClearFlag(A(), ADAPTER_FLAG_TX_HELD, "test");
        EXPECT_EQ(presence(), 0);
        EXPECT_FALSE(AdapterTestFlags(A(), ADAPTER_FLAG_TX_HELD));
    }
}

// The device negotiated with a peer whose channel list is {36, 40, 149}: the group owner follows the
// station to 40, which the peer lists, but not to 44, which it does not.
TEST_F(Link, GroupOwnerFollowsOnlyToAChannelTheNegotiatedPeerLists)
{
    MP_PORT* go = nullptr;
    ASSERT_NO_FATAL_FAILURE(GroupOwnerThatFollowsTheStation(&go));
    // The peer's GO negotiation request as the public-action machine hands it to the device port.
    const Bytes list = p2ptest::Attr(11, {'X', 'X', 4, 115, 2, 36, 40, 124, 1, 149});
    Bytes frame(24, 0);
    frame[0] = 0xD0;
    frame.insert(frame.end(), {4, 9, 0x50, 0x6F, 0x9A, 0x09, 0, 1});
    frame = p2ptest::Cat({frame, p2ptest::P2pIe(p2ptest::Cat({p2ptest::Attr(4, {8 << 1}), list}))});
    ASSERT_EQ(MlmeP2pReceGoNegoAction(A(), device_, frame.data(), static_cast<ULONG>(frame.size())), STATUS_SUCCESS);
    ASSERT_EQ(device_->P2pOpChannelNegotiated, 1);
    for (const auto& [channel, follows] : {std::pair<UCHAR, UCHAR>{44, 0}, {40, 1}}) {
        SCOPED_TRACE(static_cast<int>(channel));
        StationLinksDown(port0_);
        StationLinkedOn(channel);
        EXPECT_EQ(go->EcsaInProgress, follows);
    }
}

// A group owner on 5 GHz follows the station only outside the radar-detection channels (50-64 and
// 100-144): not to 52 or 100, but to 44.
TEST_F(Link, GroupOwnerFollowsTheStationOnlyOutsideTheRadarChannels)
{
    MP_PORT* go = nullptr;
    ASSERT_NO_FATAL_FAILURE(GroupOwnerThatFollowsTheStation(&go));
    ASSERT_EQ(go->Channel.Band, 2u);
    for (const auto& [channel, follows] : {std::pair<UCHAR, UCHAR>{52, 0}, {100, 0}, {144, 0}, {44, 1}}) {
        SCOPED_TRACE(static_cast<int>(channel));
        StationLinksDown(port0_);
        StationLinkedOn(channel);
        EXPECT_EQ(go->EcsaInProgress, follows);
    }
}

// A client whose group owner announced a switch to channel 36 follows it: the BSS entry and the port
// take the channel, the firmware grants channel time there, takes the radio-link parameters and gets
// the grant back. A client with the switch disabled does not move. The client started beside the
// station with dual-band concurrency (the station on 5 GHz channel 44) or with time sharing (on 2.4 GHz
// channel 1); the switch leaves no concurrency decision behind.
TEST_F(Link, ClientFollowsItsGroupOwnersChannelSwitch)
{
    const struct {
        const char* name;
        Sharing sharing;
        UCHAR stationChannel;
    } rows[] = {{"dual band", Sharing::DualBand, 44}, {"time sharing", Sharing::TimeSharing, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StationAdapter();
        MP_PORT* client = Port(1, WFD_CLIENT);
        ForgetFirmwareCommands();  // those of the ports' creation
        // The operation-mode change bound the client to the firmware's BSS index 1, the first after the
        // station's.
        ASSERT_EQ(client->BssIndex, 1);
        ASSERT_EQ(adapter_->BssIndexSlots[1].InUse, 1);
        ASSERT_EQ(adapter_->BssIndexSlots[1].Port, client);
        // The client's join puts it on its group owner's channel; the join's grant is the firmware's
        // answer, which this fixture does not run (as StationLinksUp): written.
        client->Channel.PrimaryChannel = 6;
        client->Channel.Band = BAND_24G;
        const p2ptest::Address own = p2ptest::Addr(0x72);
        // The group owner's entry as the client port makes it.
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(A(), client, own.data(), TRUE);
        ASSERT_NE(e, nullptr);
        // The client's connection starts beside the linked station; the radio holds the client's channel.
        ASSERT_EQ(Block()->ClientPort, client);
        Activate(client);
        ASSERT_FALSE(HasFatalFailure());
        StationLinkedOn(row.stationChannel);
        MultiChannelCLIInStartNewConnection(A(), client);
        Started(row.sharing, client);
        ASSERT_FALSE(HasFatalFailure());
        BSS_ENTRY bss{};
        bss.Channel = 6;
        const UCHAR channelSwitch[2] = {1, 36};
        const UCHAR secondary[3] = {0xFF, 0, 0};
        PeerP2pBeaconCSABackup(A(), client, &bss, channelSwitch, secondary, 0);
        EXPECT_EQ(bss.Channel, 36);
        EXPECT_EQ(client->Channel.PrimaryChannel, 36);
        EXPECT_EQ(client->Channel.CentreChannel, 36);
        EXPECT_EQ(client->Channel.Band, BAND_5G);

        // The port's copy of "P2PECSAEnable" is taken at its creation; the rows turn it off and on again
        // on the one client port: written.
        client->Cfg.P2pMcc.P2pEcsaEnable = 0;
        EXPECT_TRUE(P2PCmdHandler(A(), client, 0x20000018, nullptr, 0));
        EXPECT_TRUE(FirmwareCommands().empty());

        client->Cfg.P2pMcc.P2pEcsaEnable = 1;  // as above
        SwitchUnderWay(client);
        EXPECT_TRUE(P2PCmdHandler(A(), client, 0x20000018, nullptr, 0));
        // The grant's answer runs the completion on the control thread (played here). The firmware
        // command thread posts it only after it has woken the request's wait for the answer, and the
        // control queue already holds what the station port's creation posted there: control commands
        // are run until the completion's own commands have reached the firmware, not just until one ran.
        ASSERT_TRUE(Eventually([&] {
            (void)RunControlCommands();
            return FirmwareCommands().size() == 4;
        }));
        // The grant of channel 6 that the radio held goes back first.
        const std::vector<p2ptest::Privilege> taken = Privileges();
        ASSERT_EQ(taken.size(), 3u);
        EXPECT_EQ(taken[0].action, 1);
        EXPECT_EQ(taken[0].channel, 6);
        EXPECT_EQ(taken[1].action, 0);
        EXPECT_EQ(taken[1].channel, 36);
        EXPECT_EQ(taken[1].band, 2);
        EXPECT_EQ(taken[1].kind, 1);
        EXPECT_EQ(taken[1].durationMs, 4000u);
        EXPECT_EQ(taken[2].action, 1);
        EXPECT_EQ(taken[2].channel, 36);
        EXPECT_EQ(CommandIds(FirmwareCommands()), (std::vector<UCHAR>{0x1C, 0x1C, 0x19, 0x1C}));
        ExpectSwitchFinished(client, "client");
        TearDown();
        SetUp();
    }
}

// A client's link goes down while it waits for its group owner on the channel the owner announced;
// its next link does not carry that switch on: the firmware's report that the new link's BSS is
// present does not finish a switch (no channel-switch command is posted for the client).
TEST_F(Link, AClientsNextLinkDoesNotFinishTheChannelSwitchOfTheLinkBefore)
{
    StationAdapter();
    MP_PORT* client = Port(1, WFD_CLIENT);
    client->Channel.PrimaryChannel = 6;  // the join's, which this fixture does not run: written
    client->Channel.Band = BAND_24G;
    const p2ptest::Address owner = p2ptest::Addr(0x72);
    PMAC_TABLE_ENTRY entry = MacTableInsertEntry(A(), client, owner.data(), TRUE);
    ASSERT_NE(entry, nullptr);
    MlmeCntLinkUp(client, 1);
    ASSERT_NE(client->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    // The owner's beacon announces channel 36 with a count of 3, above the client's move limit of 2: the
    // client holds its transmissions for the switch, but the move is not yet done.
    EXPECT_FALSE(MlmeSyncChSwitchMove(A(), client, Announcement(client, owner, 6, 36, 3).get(), -1, nullptr, entry));
    // With a count of 1 the client moves: it holds its transmissions and waits for its owner there.
    EXPECT_TRUE(MlmeSyncChSwitchMove(A(), client, Announcement(client, owner, 6, 36, 1).get(), -1, nullptr, entry));
    EXPECT_TRUE(AdapterTestFlags(A(), ADAPTER_FLAG_TX_HELD));
    // The link goes down before the owner shows up there; a new one comes up.
    (void)MlmeCntLinkDown(client, 0);
    AdapterClearFlag(A(), ADAPTER_FLAG_TX_HELD, "test");
    ASSERT_NE(MacTableInsertEntry(A(), client, owner.data(), TRUE), nullptr);
    MlmeCntLinkUp(client, 1);
    ASSERT_NE(client->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    (void)DrainCommands();
    // The firmware reports the client's BSS present.
    const std::vector<ULONG> posted = PresenceReported(client);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), 0x20000018u), 0) << "a channel switch finished on the new link";
    EXPECT_FALSE(AdapterTestFlags(A(), ADAPTER_FLAG_TX_HELD));
}

// A client's group owner on 5 GHz channel 36 at 80 MHz (HT Operation: secondary channel above, any
// width; VHT Operation: width 1 around 42) announces its switch to channel 149 with a count of 1 and no
// Wide Bandwidth Channel Switch. The client's BSS entry of the owner (the candidate the connection
// took) moves to 149 and keeps nothing of the old width: no secondary pair, no HT width bits, VHT width
// and first centre segment 0, so a later join to it asks for no 80 MHz around the new channel; the
// port is on 149 (band 2, centre 149) with the beacon-loss grace of a switch (90).
TEST_F(Link, AClientsChannelSwitchKeepsNoWidthOfTheOldChannel)
{
    StationAdapter();
    MP_PORT* client = Port(1, WFD_CLIENT);
    client->Channel.PrimaryChannel = 36;  // the join's, which this fixture does not run: written
    client->Channel.CentreChannel = 42;   // likewise
    client->Channel.Band = BAND_5G;       // likewise
    const p2ptest::Address owner = p2ptest::Addr(0x72);
    PMAC_TABLE_ENTRY entry = MacTableInsertEntry(A(), client, owner.data(), TRUE);
    ASSERT_NE(entry, nullptr);
    // The owner's beacon (HT Capabilities, HT Operation, VHT Capabilities, VHT Operation) as the scan
    // stores it among the connection's candidates: parsed by the beacon intake's parser and handed to
    // the BSS table as the intake hands it. The channel plan holds 6, 36 and 149.
    Bytes htCap(26, 0);
    htCap[0] = 0x02;
    htCap[3] = 0xFF;
    Bytes htOp(22, 0);
    htOp[0] = 36;
    htOp[1] = 0x05;
    const Bytes vhtCap{0x00, 0x00, 0x80, 0x03, 0xFA, 0xFF, 0, 0, 0xFA, 0xFF, 0, 0};
    const Bytes vhtOp{1, 42, 0, 0xFC, 0xFF};
    SetPlan({{6, BAND_24G}, {36, BAND_5G}, {149, BAND_5G}});
    Bytes elements;
    for (const auto& [id, body] : {std::make_pair(UCHAR{45}, htCap), std::make_pair(UCHAR{61}, htOp),
                                   std::make_pair(UCHAR{191}, vhtCap), std::make_pair(UCHAR{192}, vhtOp)}) {
        elements.insert(elements.end(), {id, static_cast<UCHAR>(body.size())});
        elements.insert(elements.end(), body.begin(), body.end());
    }
    const auto heard = qzl_test::PeerBeacon(OwnerBeacon(owner, 36, elements), 36, client->PortNumber, -50);
    auto parsed = std::make_unique<BEACON_PARSE_RESULT>();
    ASSERT_TRUE(MlmeSyncPeerBeaconAndProbeRspSanity(A(), client, heard.get(), heard->MsgLen, parsed.get()));
    const BSS_ENTRY_INPUT in = MlmeSyncBeaconEntryInput(*parsed, heard.get(), -50);
    BSS_TABLE& candidates = A()->Mlme.ConnectCandidates;
    BssTableInit(&candidates);
    const LONG slot = BssTableSetEntry(A(), client, &candidates, &in);
    ASSERT_GE(slot, 0);
    const BSS_ENTRY& bss = candidates.BssEntry[slot];
    ASSERT_EQ(bss.VhtOperation[0], 1) << "the client keeps VHT operations";
    ASSERT_EQ(bss.VhtOperation[1], 42);
    ASSERT_EQ(bss.HtOperation[1] & 0x07, 0x05);
    // The owner's beacon announces channel 149.
    EXPECT_TRUE(MlmeSyncChSwitchMove(A(), client, Announcement(client, owner, 36, 149, 1).get(), slot, nullptr, entry));
    EXPECT_EQ(bss.Channel, 149);
    EXPECT_EQ(bss.SecondaryChannelOffset, 0);
    EXPECT_EQ(bss.CentralChannel, 0);
    EXPECT_EQ(bss.HtOperation[1] & 0x07, 0);
    EXPECT_EQ(bss.VhtOperation[0], 0);
    EXPECT_EQ(bss.VhtOperation[1], 0);
    EXPECT_EQ(client->Channel.PrimaryChannel, 149);
    EXPECT_EQ(client->Channel.CentreChannel, 149);
    EXPECT_EQ(client->Channel.Band, BAND_5G);
    EXPECT_EQ(client->Mlme.Req.ChSwitchHold, 90);
    EXPECT_TRUE(AdapterTestFlags(A(), ADAPTER_FLAG_TX_HELD)) << "the client waits for its owner there";
    AdapterClearFlag(A(), ADAPTER_FLAG_TX_HELD, "test");
}

// The reset of a running client connection leaves nothing of it: the OS is told of the departure,
// the group owner's entry, the absence schedule, its timer and the frames held for it are gone, and
// the port is back in P2P_CONNECT_IDLE with the "DIRECT-" SSID.
TEST_F(Link, ResetOfARunningClientLeavesNothingBehind)
{
    ASSERT_EQ(port0_->P2pRolePortIndex, 0) << "the station port's own";
    // Its indication dialogue, reset as the MLME core's start resets it, is idle, where a
    // disassociation may be indicated.
    PlatformIndicateResetAllStatus(A(), port0_);
    ASSERT_NE(port0_->Ind.State.AllowedMask & 0x40u, 0u);
    std::memcpy(port0_->Bssid, goAddress_.data(), 6);  // the legacy client's join (not run) would give it
    Hear(P2pElement(NoaAttribute(1, 0, {255, 30000, 100000, 50000})));
    ASSERT_EQ(AdvanceAndTick(49), 1u);
    ASSERT_TRUE(Held());
    const Bytes frame(30, 0xD0);
    ASSERT_TRUE(P2pNoaHoldMgmtFrame(A(), port0_, frame.data(), static_cast<ULONG>(frame.size())));
    // A reset of another port's connection changes nothing (no step gives port 0 another port's role
    // index: written to reach the check).
    port0_->P2pRolePortIndex = 3;
    EXPECT_EQ(P2pDisconnectReset(A(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(port0_->P2pConnectState, P2P_I_AM_CLIENT_OP);
    EXPECT_EQ(Block()->NoaHoldCount, 1u);
    port0_->P2pRolePortIndex = 0;

    EXPECT_EQ(P2pDisconnectReset(A(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(DisassociationIndications(), 1u);
    // The group owner's address with 802.11 reason 7 as the OS's disassociation reason.
    EXPECT_EQ(LastDisassociation(), p2ptest::Cat({Bytes(goAddress_.begin(), goAddress_.end()), Bytes{7, 0, 0, 0}}));
    EXPECT_EQ(MacTableLookup(A(), port0_, goAddress_.data()), nullptr);
    EXPECT_EQ(Block()->NoaHoldCount, 0u);
    EXPECT_EQ(Block()->NoaHoldHead, nullptr);
    EXPECT_EQ(port0_->P2pNoaTimer.Pending.load(), 0);
    EXPECT_EQ(port0_->P2pGoWlanIndex, P2P_GO_WLAN_INDEX_NONE);
    EXPECT_TRUE(Free());
    EXPECT_EQ(port0_->P2pConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(port0_->P2pSsidLen, 7);
    EXPECT_EQ(std::memcmp(port0_->P2pSsid, "DIRECT-", 7), 0);
    EXPECT_EQ(port0_->P2pPresenceState, 31);
    EXPECT_EQ(AdvanceAndTick(1000), 0u);
}

// The device port as the OS enables it and takes it down: after the take-down it is enabled again,
// with empty tables and without the buffers of the exchange.
TEST_F(Link, DevicePortEnableAndTakeDown)
{
    MP_PORT* device = Port(3, WFD_DEVICE);
    // The port carries its own role from its creation; the listen channel is the working
    // "WfdListenChannel" the configuration read takes.
    EXPECT_EQ(device->P2pRolePortIndex, 3);
    ReadRegistry({{"WfdListenChannel", 11}});
    ASSERT_EQ(adapter_->WorkingCfg.P2pMcc.WfdListenChannel, 11u);
    Block()->P2pRoleFlags = 0xFF;  // every role bit, which the roles' steps set one by one: written to see all go
    EXPECT_EQ(P2pMsEnable(A(), device), STATUS_SUCCESS);
    EXPECT_EQ(device->P2pMsState, 41);
    EXPECT_EQ(Block()->P2pRoleFlags, 0u);
    EXPECT_EQ(Block()->DevicePort, device);
    EXPECT_EQ(device->P2pListenChannel, 11);
    EXPECT_EQ(device->P2pMsStateTicks, 300u);
    EXPECT_EQ(device->P2pScanListTicks, 150u);
    EXPECT_EQ(device->P2pActState, 101);
    EXPECT_EQ(device->P2pActLastSignal, 9);
    const UCHAR pc[8] = {0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(device->P2pPrimaryDeviceType, pc, 8), 0);

    // An exchange under way (the OS's GO negotiation request), with its buffers and a discovered peer.
    OsSendsGoNegotiationRequest(device);
    ASSERT_FALSE(HasFatalFailure());
    // The OS's set-advertisement request with two secondary device types (the port keeps a copy).
    Bytes types(16, 0x21);
    WDI_P2P_ADVERTISEMENT_PARAMETERS ad{};
    ad.Presence = WDI_ADVERTISEMENT_PRESENT_SECONDARY_TYPES;
    ad.SecondaryDeviceTypes.ElementCount = static_cast<ULONG>(types.size());
    ad.SecondaryDeviceTypes.pElements = types.data();
    kshim::host::WdiRequest advertisement = kshim::host::NewWdiRequest(
        89, kshim::host::WdiMessage(static_cast<uint16_t>(device->PortNumber), 1), 0);
    ASSERT_EQ(WdiPropertySetAdvertisementInfo(A(), kshim::host::WdiRequestHandle(advertisement), &ad), STATUS_SUCCESS);
    WifiRequestComplete(kshim::host::WdiRequestHandle(advertisement), STATUS_SUCCESS, 0);
    ASSERT_NE(device->P2pOsSecondaryDeviceTypes.Types, nullptr);
    ASSERT_EQ(device->P2pOsSecondaryDeviceTypes.Count, 2u);
    const p2ptest::Address peer = p2ptest::Addr(0x33);
    ASSERT_LT(P2pGroupTabInsert(A(), peer.data(), P2PSTATE_DISCOVERY, nullptr, 0), 30);
    EXPECT_EQ(P2pMsDown(A(), device), STATUS_SUCCESS);
    EXPECT_EQ(device->P2pMsState, 41);
    EXPECT_EQ(device->P2pActSendFrame, nullptr);
    EXPECT_EQ(device->P2pOsSecondaryDeviceTypes.Types, nullptr);
    EXPECT_EQ(device->P2pOsSecondaryDeviceTypes.Count, 0u);
    EXPECT_EQ(Block()->GroupEntryCount, 0);
    EXPECT_EQ(device->P2pConnectTargetIndex, 0xFF);
    // The OS reset of a port that is not Wi-Fi Direct touches nothing (a Wi-Fi Direct state no step
    // gives the station port, written to see it kept).
    port0_->P2pMsState = 45;
    EXPECT_EQ(P2pMsInfoResetRequest(A(), port0_), STATUS_SUCCESS);
    EXPECT_EQ(port0_->P2pMsState, 45);
}

// A client that goes down tells the OS of its group owner's departure only when it was connected.
TEST_F(Link, ClientTakeDownTellsTheOsOnlyWhenConnected)
{
    struct Case {
        bool linked;  // the client's link came up on channel 6 (the link-up step)
        size_t told;
    };
    const Case cases[] = {{false, 0}, {true, 1}};
    MP_PORT* client = Port(1, WFD_CLIENT);
    for (const Case& c : cases) {
        kshim::host::WifiClearIndications();
        if (c.linked) {
            StationLinksUp(client, 6);
        }
        EXPECT_EQ((client->ConnectionFlags & PORT_CONN_CONNECTED) != 0, c.linked);
        PlatformIndicateResetAllStatus(A(), client);  // the dialogue idle: a disassociation may be indicated
        // Provisioning, which the take-down ends: the OS's WPS-enabled property gives it to a
        // group-owner port only: written.
        client->P2pMsState = 45;
        EXPECT_EQ(P2pMsDown(A(), client), STATUS_SUCCESS);
        EXPECT_EQ(DisassociationIndications(), c.told) << c.linked;
        EXPECT_EQ(client->P2pMsState, 41) << c.linked;
    }
}

// The OS-driven exchange times out after more than 300 ticks; discovery entries age by one a tick.
TEST_F(Link, TimeoutEndsStalledExchangesAndAgesDiscoveryEntries)
{
    MP_PORT* device = Port(3, WFD_DEVICE);
    struct Case {
        ULONG ticks;
        LONG state;
    };
    // The device mode enabled the device (idle, discovery on): the P2P command thread's 100 ms ticks run.
    ASSERT_GT(device->P2pDiscoState, P2P_DISABLE);
    for (const Case& c : {Case{300, 43}, Case{301, 41}}) {
        OsSendsGoNegotiationRequest(device);
        ASSERT_FALSE(HasFatalFailure());
        for (ULONG t = 0; t < c.ticks; ++t) {
            (void)P2PCmdHandler(A(), device, 0x20000003, nullptr, 0);
        }
        EXPECT_EQ(device->P2pMsStateTicks, c.ticks);
        EXPECT_EQ(device->P2pMsState, c.state) << c.ticks;
    }
    // Three peers heard by the scan intake (each entry lives 250 ticks from its hearing): b first, a
    // one tick later, c one tick after a; 248 ticks later b has run out, a has one tick left, c two.
    P2pDiscoTabInit(A());
    const p2ptest::Address a = p2ptest::Addr(1), b = p2ptest::Addr(2), c = p2ptest::Addr(3);
    const p2ptest::Address* addresses[3] = {&a, &b, &c};
    UCHAR index[3];
    for (int i : {1, 0, 2}) {
        index[i] = HearPeer(device, *addresses[i], 6);
        ASSERT_LT(index[i], 30);
        EXPECT_EQ(Block()->DiscoTable[index[i]].Lifetime, 250u);
        if (i != 2) {
            (void)P2pMsTimeoutAction(A(), device);
        }
    }
    for (int t = 0; t < 248; ++t) {
        (void)P2pMsTimeoutAction(A(), device);
    }
    EXPECT_EQ(Block()->DiscoTable[index[1]].Valid, 0);
    EXPECT_EQ(Block()->DiscoTable[index[0]].Lifetime, 1u);
    EXPECT_EQ(Block()->DiscoTable[index[2]].Lifetime, 2u);
    (void)P2pMsTimeoutAction(A(), device);
    EXPECT_EQ(Block()->DiscoTable[index[0]].Valid, 0);
    EXPECT_EQ(Block()->DiscoTable[index[1]].Valid, 0);
    EXPECT_EQ(Block()->DiscoTable[index[2]].Valid, 1);
    EXPECT_EQ(Block()->DiscoTable[index[2]].Lifetime, 1u);
}

}  // namespace

namespace {

// The P2P command thread adds a peer to WiFiCx once and removes it once; a client port (not a group
// owner) marks the peer known to the OS (link flag bit 21). A second removal reaches WiFiCx only from a
// group owner, which removes the address whatever the entry's mark says (and leaves the mark set).
TEST_F(P2pLinkTest, PeerAddAndRemoveReachWiFiCxOnce)
{
    kshim::host::ResetPeerRecords();
    struct Case {
        ULONG type;
        ULONG bit21;
        size_t callsAfterSecondRemoval;
        UCHAR markAfter;
    };
    const Case cases[] = {{WFD_CLIENT, 0x00200000u, 2, 0}, {WFD_GO, 0, 3, 1}};
    ULONG number = 1;
    for (const Case& c : cases) {
        MP_PORT* port = Port(number, c.type);
        // WiFiCx's adapter creation gives station and soft-AP ports theirs only; a token handle here.
        port->NetAdapter = reinterpret_cast<NETADAPTER>(0x1000 + number);
        p2ptest::Address peer = p2ptest::Addr(static_cast<UCHAR>(0x50 + number));
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(A(), port, peer.data(), TRUE);
        ASSERT_NE(e, nullptr);
        kshim::host::ResetPeerRecords();
        EXPECT_TRUE(P2PCmdHandler(A(), port, 0x20000020, peer.data(), 6));
        EXPECT_TRUE(P2PCmdHandler(A(), port, 0x20000020, peer.data(), 6));
        EXPECT_EQ(e->OsPeerAdded, 1) << c.type;
        EXPECT_EQ(port->ConnectionFlags & 0x00200000u, c.bit21) << c.type;
        EXPECT_TRUE(P2PCmdHandler(A(), port, 0x20000019, peer.data(), 6));
        const auto calls = kshim::host::PeerCalls();
        ASSERT_EQ(calls.size(), 2u) << c.type;
        EXPECT_TRUE(calls[0].add);
        EXPECT_FALSE(calls[1].add);
        EXPECT_EQ(calls[1].adapter, port->NetAdapter);
        EXPECT_EQ(port->ConnectionFlags & 0x00200000u, 0u) << c.type;
        EXPECT_TRUE(P2PCmdHandler(A(), port, 0x20000019, peer.data(), 6));
        EXPECT_EQ(kshim::host::PeerCalls().size(), c.callsAfterSecondRemoval) << c.type;
        EXPECT_EQ(e->OsPeerAdded, c.markAfter) << c.type;
        ++number;
    }
    kshim::host::ResetPeerRecords();
}

}  // namespace

namespace {

// One client leaves a running group owner: the access-point machines send the deauthentication and
// the disassociation (machine 11, then 10, message 0) with the reasons the group's mode asks for.
class LeaveGroup : public Link {
protected:
    void SetUp() override
    {
        Link::SetUp();
        ASSERT_EQ(MlmeInit(A()), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        kshim::host::ClockSetAuto(100);  // the halt sleeps its 500 ms on the clock
        MlmeHalt(A(), port0_);
        Link::TearDown();
    }
    struct Leave {
        ULONG machine;
        ULONG message;
        p2ptest::Address to;
        USHORT reason;
    };
    std::vector<Leave> TakeQueued()
    {
        std::vector<Leave> out;
        PMLME_QUEUE q = &adapter_->Mlme.Queue;
        for (ULONG i = seen_; i < q->Num; ++i) {
            const MLME_QUEUE_ELEM& e = q->Entry[(q->Head + i) % 200];
            Leave l{e.Machine, e.MsgType, {}, 0};
            EXPECT_EQ(e.MsgLen, 8u);
            std::memcpy(l.to.data(), e.Msg, 6);
            l.reason = static_cast<USHORT>(e.Msg[6] | (e.Msg[7] << 8));
            out.push_back(l);
        }
        seen_ = q->Num;
        return out;
    }
    ULONG seen_ = 0;
};

TEST_F(LeaveGroup, ReasonsFollowTheGroupsMode)
{
    MP_PORT* go = GroupOwner();
    // The client the group owner admitted has left: the rows' peers are the only clients.
    const p2ptest::Address admitted = p2ptest::Addr(0x71);
    (void)MacTableDeleteAndResetEntry(A(), go, client_->WlanIdx, admitted.data(), 1);
    client_ = nullptr;
    ASSERT_EQ(go->MacTab.PeerCount, 2u);
    struct Case {
        const char* what;
        bool entry;
        ULONG control;
        UCHAR certification;
        USHORT deauth;
        USHORT disassoc;
    };
    const Case cases[] = {
        {"persistent group, peer known", true, 0x4, 0, 51, 51},
        {"no persistent handling", true, 0, 0, 3, 8},
        {"no station entry", false, 0x4, 0, 3, 8},
        {"certification mode", true, 0x4, 32, 3, 8},
    };
    UCHAR last = 0x80;
    for (const Case& c : cases) {
        const p2ptest::Address peer = p2ptest::Addr(last++);
        if (c.entry) {
            ASSERT_NE(MacTableInsertEntry(A(), go, peer.data(), TRUE), nullptr) << c.what;
        }
        if (c.certification != 0) {
            // Certification mode: the OS made the port the Wi-Fi Direct device under "CertReg" bit 0,
            // and the port then runs the group.
            ReadRegistry({{"CertReg", 0x1}});
            ASSERT_EQ(NdisWdiSetCurrentOperationMode(A(), go, NdisWdiGetOpModeValue(A(), 8)), STATUS_SUCCESS);
            ASSERT_EQ(go->P2pCertLevel, c.certification) << c.what;
            go->OpMode = 3;  // runs the group again: no step restarts it after the mode change here
        }
        // The port's copy of "WifiDirectControl" is taken at its creation; a row input: written.
        go->P2pCfgControl = c.control;
        EXPECT_EQ(P2pDisconnectOneConnection(A(), go, 6, peer.data()), STATUS_SUCCESS) << c.what;
        EXPECT_EQ(MacTableLookup(A(), go, peer.data()), nullptr) << c.what;
        const std::vector<Leave> queued = TakeQueued();
        ASSERT_EQ(queued.size(), 2u) << c.what;
        EXPECT_EQ(queued[0].machine, 11u) << c.what;
        EXPECT_EQ(queued[1].machine, 10u) << c.what;
        EXPECT_EQ(queued[0].message, 0u);
        EXPECT_EQ(queued[1].message, 0u);
        EXPECT_EQ(queued[0].to, peer) << c.what;
        EXPECT_EQ(queued[0].reason, c.deauth) << c.what;
        EXPECT_EQ(queued[1].reason, c.disassoc) << c.what;
        EXPECT_EQ(go->P2pWpsDevicePasswordId, 0xFFFF);
        if (!c.entry) {
            // Without the entry and with no client left the group owner is back forming (16).
            EXPECT_EQ(go->P2pConnectState, 16) << c.what;
        }
    }
    // A port that is neither group owner nor client is refused: port 0 in the OS's station mode.
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(A(), port0_, NdisWdiGetOpModeValue(A(), 2)), STATUS_SUCCESS);
    ASSERT_EQ(port0_->OpMode, 0u) << "the station subtype";
    EXPECT_EQ(P2pDisconnectOneConnection(A(), port0_, 6, goAddress_.data()), STATUS_UNSUCCESSFUL);
}

}  // namespace

namespace {

// The OS resets a Wi-Fi Direct port through its dot11 reset: a device port in an exchange is taken
// down and enabled again; a group owner port goes back to the listen channel with group mode 5.
TEST_F(LeaveGroup, OsResetOfWiFiDirectPorts)
{
    MP_PORT* device = Port(3, WFD_DEVICE);
    ASSERT_EQ(MlmePortInit(A(), device), STATUS_SUCCESS);
    OsSendsGoNegotiationRequest(device, false);  // the MLME's start set up its buffers
    ASSERT_FALSE(HasFatalFailure());
    NdisCommonInfoResetHandler(device);
    EXPECT_EQ(device->P2pMsState, P2pMs_STATE_IDLE);
    EXPECT_EQ(Block()->DevicePort, device);
    MP_PORT* go = Port(2, WFD_GO);
    ASSERT_EQ(MlmePortInit(A(), go), STATUS_SUCCESS);
    // The driver's own autonomous start of the group (intent 16).
    ASSERT_EQ(P2pStartAutoGo(A(), go), STATUS_SUCCESS);
    ASSERT_EQ(go->P2pGroupMode, 16);
    NdisCommonInfoResetHandler(go);
    EXPECT_EQ(go->P2pGroupMode, 5);
    MlmePortFreeTimer(A(), device);
    MlmePortFreeTimer(A(), go);
}

}  // namespace

namespace {

// A running group owner that goes down ends its absence schedule, loses its clients and is stopped;
// one that never ran only gives up its role bits.
TEST_F(Link, GroupOwnerTakeDown)
{
    MP_PORT* go = GroupOwner(false);
    (void)Port(3, WFD_DEVICE);  // a group owner is stopped beside its device port
    const p2ptest::Address peer = p2ptest::Addr(0x71);
    for (UCHAR active : {0, 1}) {
        if (active == 1) {
            // The OS starts the group on channel 36: the start makes the group owner active.
            SetPlan({{36, BAND_5G}});
            StartGroupOwner(go, "DIRECT-qz", 36);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_EQ(go->P2pGoActive, active);
        SetWpsEnabled(go, 1);  // the OS enables WPS on the group
        // The property moves an exchange in states 41-44 to provisioning; the group-owner port's exchange
        // state is never enabled (it stays 0), so provisioning is written.
        go->P2pMsState = P2pMs_STATE_PROVISIONING;
        // The switch the group owner announced: the station's link-up sets it when the group owner must
        // follow the station to its channel, a link-up this test does not run: written.
        go->EcsaInProgress = 1;
        port0_->P2pNoaActive = 1;  // port 0's own absence schedule: no step starts one, only the stops end it
        Block()->P2pRoleFlags = 0x01 | 0x08 | 0x10;  // the roles' steps set them one by one; all three here
        EXPECT_EQ(P2pMsDown(A(), go), STATUS_SUCCESS);
        // The take-down ends the device's role bits; the stop of a running group owner ends its own too.
        EXPECT_EQ(Block()->P2pRoleFlags, active ? 0u : 0x10u) << int(active);
        EXPECT_EQ(go->P2pMsState, active ? P2pMs_STATE_IDLE : P2pMs_STATE_PROVISIONING) << int(active);
        EXPECT_EQ(go->P2pWpsEnabled, active ? 0u : 1u) << int(active);
        EXPECT_EQ(port0_->P2pNoaActive, active ? 0 : 1) << int(active);
        EXPECT_EQ(MacTableLookup(A(), go, peer.data()) == nullptr, active == 1) << int(active);
        // A running group owner is stopped: the stop ends its channel switch.
        EXPECT_EQ(go->EcsaInProgress, active ? 0 : 1) << int(active);
    }
}

}  // namespace
