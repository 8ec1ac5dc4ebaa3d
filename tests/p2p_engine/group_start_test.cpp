// The group start at the end of a formation of the driver's own: the autonomous group owner, the
// owner's BSSID, security and beacon state, the client's wait for its group owner, the WPS settings of
// the exchange, the group record, the copy of a persistent group, and the group owner's bookkeeping of
// a client that leaves.
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/ndiscommon/ndiscommon_timer.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::Addr;
using p2ptest::P2pTest;

class GroupStart : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        // "WifiDirectControl": its default with bit 2 (bit 5 of the role flags) and intent 9 (bits 4-7);
        // the group channel 6 and the listen channel 11.
        ReadRegistry({{"WifiDirectControl", kControl}, {"WfdGOOperatingChannel", 6}, {"WfdListenChannel", 11}});
        port0_ = Port(0, EXTSTA);
        device_ = Port(1, WFD_DEVICE);
        // The device port carries its own group role (its Wi-Fi Direct defaults name its own number), so
        // the formation's steps act on the device port itself.
        ASSERT_EQ(device_->P2pRolePortIndex, 1);
        ASSERT_EQ(device_->P2pGroupMode, 9);
        ASSERT_EQ(device_->P2pGroupChannel, 6);
        ASSERT_EQ(device_->P2pOpChannel, 6);
        ASSERT_EQ(device_->Channel.PrimaryChannel, 11);
        // The port's timers, bound as the port's MLME set-up binds them.
        ASSERT_EQ(MlmePortTimeInit(A(), device_), STATUS_SUCCESS);
        // The MLME buffers a group owner's association responses are built in.
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        MlmeFreeMemoryHandler(A());
        (void)MlmePortFreeTimer(A(), device_);
        P2pTest::TearDown();
    }
    // Armed for ms and not yet fired.
    static bool Armed(const PLATFORM_TIMER& t, ULONG ms) { return t.Pending.load() == 1 && t.PeriodMs == ms; }
    static Bytes Of(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

    using Address = p2ptest::Address;

    // The negotiation's role decision against the peer `peer` (its group entry, its intent byte, the
    // operating channel it names, its interface address 02:..:81): the higher intent owns the group.
    // Returns the peer's group-table index.
    UCHAR Negotiated(const Address& peer, UCHAR peerIntentByte, UCHAR peerChannel)
    {
        const UCHAR index = P2pGroupTabInsert(A(), peer.data(), P2PSTATE_DISCOVERY, nullptr, 0);
        EXPECT_LT(index, 30);
        const Address iface = Addr(0x81);
        P2pSetRoleByIntent(A(), index, device_, iface.data(), peerIntentByte, peerChannel, peer.data());
        return index;
    }
    // The device port owns a group: by the start of an autonomous group owner, or after a negotiation it
    // won (a peer of intent 4) by the end of that formation.
    void OwnsGroup(bool autonomous)
    {
        if (autonomous) {
            ASSERT_EQ(P2pStartAutoGo(A(), device_), STATUS_SUCCESS);
        } else {
            const UCHAR index = Negotiated(Addr(0x51), 4 << 1, 1);
            ASSERT_EQ(device_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_GO);
            P2pGoFormationDone(A(), device_, &Block()->GroupTable[index]);
        }
        ASSERT_EQ(device_->OpMode, 3u);
        ASSERT_EQ(device_->P2pGroupMode, autonomous ? 16 : 9);
    }

    static constexpr ULONG kControl = (0x663B8B78u & ~0xF4u) | 0x94u;
    MP_PORT* port0_ = nullptr;
    MP_PORT* device_ = nullptr;
};

// The group's SSID as the port's Wi-Fi Direct defaults give it.
const Bytes kSsid{'D', 'I', 'R', 'E', 'C', 'T', '-'};

// Autonomous start: state 16, intent 16, the operating channel from the group channel; the port runs
// as owner (operation state 3) with its own address as BSSID, WPA2-PSK and CCMP, and its SSID record;
// its device side listens (state 1) with 150 formation ticks. The port owns the group itself, so the
// owner's channel switch takes it from its listen channel to the group channel whether port 0 is
// connected or not.
TEST_F(GroupStart, AnAutonomousStartMakesTheRolePortTheGroupsOwner)
{
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        if (connected) {
            StationLinksUp(port0_, 36);
        } else {
            StationLinksDown(port0_);
        }
        EXPECT_EQ(P2pStartAutoGo(A(), device_), STATUS_SUCCESS);
        EXPECT_EQ(device_->Channel.PrimaryChannel, 6);
        EXPECT_EQ(device_->P2pOpChannel, 6);
        EXPECT_EQ(device_->P2pGroupMode, 16);
        EXPECT_EQ(device_->P2pConnectState, 16);
        EXPECT_EQ(device_->P2pDiscoState, 1);
        EXPECT_EQ(device_->P2pFormationTicks, 150u);
        EXPECT_EQ(device_->P2pGrp.FormationFlags, 2);
        EXPECT_EQ(device_->P2pGrp.RoleFlags & 0x21, 0x21);
        EXPECT_EQ(Of(device_->CurrentSsid, device_->CurrentSsidLen), kSsid);
        // The port, forming as owner, became the group owner.
        EXPECT_EQ(device_->OpMode, 3u);
        EXPECT_EQ(Of(device_->Bssid, 6), Of(device_->MacAddress, 6));
        EXPECT_EQ(Of(device_->P2pGroupBssid, 6), Of(device_->MacAddress, 6));
        EXPECT_EQ(device_->AuthMode, 7u);
        EXPECT_EQ(device_->CipherSetting, 4u);
        EXPECT_EQ(device_->P2pGrp.GroupCipher, 4);
        EXPECT_EQ(Of(device_->PortKeyCipher, 4), (Bytes{4, 4, 4, 4}));
        EXPECT_EQ(device_->Wsc.Role, 2u);
        EXPECT_EQ(device_->P2pGoActive, 1);
        EXPECT_EQ(device_->P2pMs.GoOperating, 1);
        EXPECT_EQ(device_->P2pGrp.OperationWord, 2);
        EXPECT_EQ(device_->P2pListenChannel, 6);  // a social channel becomes the listen channel
        EXPECT_EQ(device_->P2pMs.GroupStatus.Role, 1);
        EXPECT_EQ(device_->P2pMs.GroupStatus.ConnectState, 16);
        EXPECT_FALSE(device_->P2pGrp.GoTimer.Pending.load());  // an autonomous owner has no 200 s limit
    }
}

// Forming as owner after a negotiation (intent below 16): the group owner timer runs 200 s and the
// SSID record holds the group's SSID after its u32 length.
TEST_F(GroupStart, ANegotiatedOwnerArmsItsTwoHundredSecondTimer)
{
    ASSERT_NO_FATAL_FAILURE(OwnsGroup(false));
    EXPECT_TRUE(Armed(device_->P2pGrp.GoTimer, 200000));
    EXPECT_EQ(device_->P2pGrp.FormationFlags, 1);
    Bytes record(4 + 32, 0);
    record[0] = static_cast<UCHAR>(kSsid.size());
    std::copy(kSsid.begin(), kSsid.end(), record.begin() + 4);
    EXPECT_EQ(Of(device_->P2pGrp.SsidRecord, record.size()), record);
    EXPECT_EQ(device_->Channel.PrimaryChannel, 6);
    EXPECT_EQ(device_->P2pListenChannel, 6);
}

// The owner's start stops the group's further timer and leaves the adapter's SSID record as 32 zero
// bytes of length 32, for a negotiated and an autonomous owner alike; the owner's reset stops the
// further timer too.
TEST_F(GroupStart, TheOwnersStartClearsTheAdapterSsidRecordAndStopsTheFurtherTimer)
{
    for (bool autonomous : {false, true}) {
        SCOPED_TRACE(autonomous);
        // The adapter's record filled, so its clearing shows (only the owner's start writes it).
        Block()->GoSsidRecord.SsidLength = 5;
        std::memset(Block()->GoSsidRecord.Ssid, 'x', sizeof(Block()->GoSsidRecord.Ssid));
        ASSERT_EQ(PlatformSetTimer(device_, &device_->P2pGrp.FurtherTimer, 5000), STATUS_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OwnsGroup(autonomous));
        EXPECT_EQ(Block()->GoSsidRecord.SsidLength, 32u);
        EXPECT_EQ(Of(Block()->GoSsidRecord.Ssid, 32), Bytes(32, 0));
        EXPECT_FALSE(device_->P2pGrp.FurtherTimer.Pending.load());
        ASSERT_EQ(PlatformSetTimer(device_, &device_->P2pGrp.FurtherTimer, 5000), STATUS_SUCCESS);
        P2pStopGoReset(A(), device_);
        EXPECT_FALSE(device_->P2pGrp.FurtherTimer.Pending.load());
    }
}

// The group's timers come with the port: bound one-shot under their names and released with it.
TEST_F(GroupStart, TheGroupsTimersAreBoundAndReleasedWithThePort)
{
    MP_PORT* go = Port(3, WFD_GO);
    ASSERT_EQ(MlmePortTimeInit(A(), go), STATUS_SUCCESS);
    const std::pair<const char*, PLATFORM_TIMER*> rows[] = {
        {"P2pGoTimer", &go->P2pGrp.GoTimer},
        {"P2pFormationTimer", &go->P2pGrp.FormationTimer},
        {"WscWalkTimer", &go->Wsc.Timers[0]},
        {"P2pFurtherTimer", &go->P2pGrp.FurtherTimer},
    };
    for (const auto& [name, timer] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(timer->Initialized, 1);
        EXPECT_EQ(std::string(timer->Name, strnlen(timer->Name, sizeof(timer->Name))), name);
        EXPECT_EQ(timer->Port, go);
        EXPECT_EQ(timer->Periodic, 0);
    }
    ASSERT_EQ(MlmePortFreeTimer(A(), go), STATUS_SUCCESS);
    for (const auto& [name, timer] : rows) {
        EXPECT_EQ(timer->Initialized, 0) << name;
    }
}

// Forming as client (a negotiation the peer won): without a password id only the WPS role changes;
// with one the entry waits for WPS (26), the port for its group owner (18) with the 120 s formation
// timer, and the discovery ticks follow the entry's comeback delay (1 up to 20, else a tenth).
TEST_F(GroupStart, AClientWaitsForItsGroupOwnerWithTheFormationTimer)
{
    struct Case {
        USHORT passwordId;
        UCHAR comebackDelay;
        bool withEntry;
        LONG state;
        ULONG discoTicks;
    } cases[] = {{0xFFFF, 100, true, 17, 77}, {4, 15, true, 18, 1}, {4, 20, true, 18, 1},
                 {1, 100, true, 18, 10},      {5, 100, false, 18, 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passwordId);
        PlatformCancelTimer(&device_->P2pGrp.FormationTimer, nullptr);
        P2pGroupTabInit(A());
        // The peer's intent 12 beats the own 9: the peer owns the group on channel 36.
        const UCHAR index = Negotiated(Addr(0x31), 12 << 1, 36);
        ASSERT_EQ(device_->P2pConnectState, P2P_ANY_IN_FORMATION_AS_CLIENT);
        ASSERT_EQ(device_->P2pOpChannel, 36);
        P2P_GROUP_ENTRY& e = Block()->GroupTable[index];
        ASSERT_EQ(e.Role, P2P_ROLE_GO);
        // The row's inputs: the peer's comeback delay (a GAS comeback or the join sets it), the password
        // id the provision discovery settled; the tick count and the outputs cleared so each row shows.
        e.ComebackDelay = c.comebackDelay;
        device_->P2pWpsDevicePasswordId = c.passwordId;
        device_->P2pDiscoTicks = 77;
        device_->P2pMs.GroupStatus = {};
        device_->P2pGrp.WpsChannel = 0;
        P2pGoFormationDone(A(), device_, c.withEntry ? &e : nullptr);
        EXPECT_EQ(device_->Wsc.Role, 1u);
        EXPECT_EQ(device_->P2pConnectState, c.state);
        EXPECT_EQ(device_->P2pDiscoTicks, c.discoTicks);
        const bool waits = c.state == 18;
        EXPECT_EQ(e.State, waits && c.withEntry ? 26 : P2PSTATE_DISCOVERY);
        EXPECT_EQ(Armed(device_->P2pGrp.FormationTimer, 120000), waits);
        EXPECT_EQ(device_->P2pMs.GroupStatus.Role, waits ? 2 : 0);
        EXPECT_EQ(device_->P2pGrp.WpsChannel, waits ? 36 : 0);
    }
}

// The WPS settings of the coming exchange. Nothing gives the port a requested WPS method, so the
// method stays 0: no PIN or push-button password is taken and no walk is timed; the role follows the
// connect state (enrollee while forming as client or enrolling, registrar while forming as group owner
// or registering), and the exchange's channel, peer and WPA2-PSK/CCMP security are set in every case.
TEST_F(GroupStart, TheWpsSettingsOfTheExchange)
{
    const Bytes pin8{'1', '2', '3', '4', '5', '6', '7', '0'};
    struct Case {
        LONG state;
        ULONG role;
    } cases[] = {
        {P2P_ANY_IN_FORMATION_AS_CLIENT, 1},
        {P2P_DO_WPS_ENROLLEE, 1},
        {P2P_ANY_IN_FORMATION_AS_GO, 2},
        {P2P_WPS_REGISTRA, 2},
        {P2P_CONNECT_IDLE, 0},
    };
    // The peer's intent 12 beats the own 9: the peer owns the group on channel 40, its interface
    // address is the port's BSSID.
    (void)Negotiated(Addr(0x44), 12 << 1, 40);
    const Address iface = Addr(0x81);
    ASSERT_EQ(Of(device_->Bssid, 6), Bytes(iface.begin(), iface.end()));
    ASSERT_EQ(device_->P2pOpChannel, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        PlatformCancelTimer(&device_->Wsc.Timers[0], nullptr);
        // The outputs cleared so each row shows its own.
        device_->P2pGrp.WpsPin = {};
        device_->P2pGrp.PinCopy = {};
        device_->P2pGrp.WpsStep = 0;
        device_->Wsc.Role = 0;
        // A PIN copy of kind 4 is there, but without a PIN method it is not taken.
        device_->P2pGrp.PinCopy.Kind = 4;
        std::copy(pin8.begin(), pin8.end(), device_->P2pGrp.PinCopy.Digits);
        // The row's connect state (the negotiation, the WPS steps, the idle reset set them).
        device_->P2pConnectState = c.state;
        P2pSetWps(A(), device_);
        EXPECT_EQ(device_->WpsMethod, 0u);
        EXPECT_EQ(device_->P2pGrp.WpsPin.Kind, 0);
        EXPECT_EQ(device_->WpsState, 1u);
        EXPECT_EQ(device_->P2pGrp.WpsStep, 0u);
        EXPECT_FALSE(Armed(device_->Wsc.Timers[0], 120000));
        EXPECT_EQ(device_->Wsc.Role, c.role);
        EXPECT_EQ(device_->WpsMode, 3u);  // the port's WPS mode, which the WPS element and search read
        EXPECT_EQ(device_->P2pGrp.WpsWord, 1u);
        EXPECT_EQ(device_->P2pGrp.WpsChannel, 40);
        EXPECT_EQ(device_->P2pSearchChannel, 40);
        EXPECT_EQ(Of(device_->P2pGrp.WpsPeerAddress, 6), Bytes(iface.begin(), iface.end()));
        EXPECT_EQ(device_->AuthMode, 7u);
        EXPECT_EQ(device_->CipherSetting, 4u);
        EXPECT_EQ(device_->P2pGrp.GroupCipher, 4);
    }
}

// No persistent-group record is ever kept, so a copy names no record (index 8) and changes nothing.
TEST_F(GroupStart, NoPersistentRecordIsCopied)
{
    ASSERT_EQ(Of(device_->P2pSsid, device_->P2pSsidLen), kSsid);
    ASSERT_EQ(device_->P2pGrp.PassphraseLen, 0);
    P2pCopyPersistentGroup(A(), device_, 8);
    EXPECT_EQ(Of(device_->P2pSsid, device_->P2pSsidLen), kSsid);
    EXPECT_EQ(device_->P2pGrp.PassphraseLen, 0);
}

// A client leaving the group owner: one that had joined (state 32) or a legacy station loses its group
// entry and the owner's key; one still in WPS (29) keeps it; a peer without a station entry loses its
// group entry. Every removal re-arms the group owner timer for 1 s and the association word clears.
TEST_F(GroupStart, AClientThatLeavesLosesItsGroupEntryAndRestartsTheOwnerTimer)
{
    // A group-owner port that the autonomous start of the driver's own formation made the owner (an
    // owner the OS started keeps its own key: its group-owner flag is set); its timers bound as the
    // port's MLME set-up binds them.
    MP_PORT* go = Port(3, WFD_GO);
    ASSERT_EQ(go->P2pRolePortIndex, 3);
    ASSERT_EQ(MlmePortTimeInit(A(), go), STATUS_SUCCESS);
    ASSERT_EQ(P2pStartAutoGo(A(), go), STATUS_SUCCESS);
    ASSERT_EQ(go->OpMode, 3u);
    ASSERT_EQ(go->WfdGoFlag, 0);
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(go, GetWlanRoleType(go));
    ASSERT_NE(own, nullptr);
    struct Case {
        ULONG state;
        bool deleted;
    } cases[] = {{32, true}, {33, true}, {35, true}, {36, true}, {0, true}, {29, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const Address device = Addr(0x61);
        const Address station = Addr(0x62);
        P2pGroupTabInit(A());
        const UCHAR index = P2pGroupTabInsert(A(), device.data(), P2PSTATE_CLIENT_ASSOC, nullptr, 0);
        PMAC_TABLE_ENTRY entry = MacTableInsertEntry(A(), go, station.data(), TRUE);
        ASSERT_NE(entry, nullptr);
        // The row's client: its group state and device address (the client's association to the
        // group owner records them), the owner's key ready and the association word of a client that
        // joined with a key (the group key's installation, the association set them).
        entry->P2pCli.GroupState = c.state;
        std::memcpy(entry->P2pCli.DeviceAddress, device.data(), 6);
        own->KeyReady = 1;
        A()->Ap.DriverAuthenticator = 1;
        PlatformCancelTimer(&go->P2pGrp.GoTimer, nullptr);
        GoDeleteClient(A(), go, entry, station.data());
        EXPECT_EQ(Block()->GroupTable[index].State == 0, c.deleted);
        EXPECT_EQ(own->KeyReady, c.deleted ? 0 : 1);
        EXPECT_EQ(Armed(go->P2pGrp.GoTimer, 1000), c.deleted);
        EXPECT_EQ(A()->Ap.DriverAuthenticator, 0u);
        (void)MacTableDeleteAndResetEntry(A(), go, entry->WlanIdx, station.data(), 1);
    }
    const Address device = Addr(0x63);
    const UCHAR index = P2pGroupTabInsert(A(), device.data(), P2PSTATE_CLIENT_WPS, nullptr, 0);
    GoDeleteClient(A(), go, nullptr, device.data());
    EXPECT_EQ(Block()->GroupTable[index].State, 0);
    EXPECT_TRUE(Armed(go->P2pGrp.GoTimer, 1000));
    (void)MlmePortFreeTimer(A(), go);
}

// The reset of a group owner: its formation flags become 1; a negotiated owner loses bit 0 of its role
// flags and its operating mark, an autonomous one keeps both; its group owner timer stops.
TEST_F(GroupStart, TheGroupOwnerResetKeepsOnlyAnAutonomousOwner)
{
    for (bool autonomous : {false, true}) {
        SCOPED_TRACE(autonomous);
        ASSERT_NO_FATAL_FAILURE(OwnsGroup(autonomous));
        // Bit 0: the owner; bit 5 (from "WifiDirectControl" bit 2) only the autonomous start sets.
        EXPECT_EQ(device_->P2pGrp.RoleFlags, autonomous ? 0x21 : 0x01);
        EXPECT_EQ(device_->P2pGrp.FormationFlags, autonomous ? 2 : 1);
        EXPECT_EQ(device_->P2pMs.GoOperating, 1);
        ASSERT_EQ(PlatformSetTimer(device_, &device_->P2pGrp.GoTimer, 200000), STATUS_SUCCESS);
        P2pStopGoReset(A(), device_);
        EXPECT_EQ(device_->P2pGrp.RoleFlags, autonomous ? 0x21 : 0x00);
        EXPECT_EQ(device_->P2pGrp.FormationFlags, 1);
        EXPECT_EQ(device_->P2pMs.GoOperating, autonomous ? 1 : 0);
        EXPECT_FALSE(device_->P2pGrp.GoTimer.Pending.load());
    }
}

// The expiries end the formation (P2P command 0x20000002) only when the group did not come about: a
// negotiated owner without clients (an autonomous one stays), a client still on its way to its group
// owner (states 17 to 28 but the owner's 23 and 27).
TEST_F(GroupStart, TheTimersEndAFormationThatDidNotComeAbout)
{
    auto posted = [&] { return PostedP2pCommands(); };
    const std::vector<ULONG> end{0x20000002};
    // A negotiated owner without clients ends the formation.
    ASSERT_NO_FATAL_FAILURE(OwnsGroup(false));
    (void)posted();
    P2pGoTimerCallback(nullptr, device_, &device_->P2pGrp.GoTimer, nullptr);
    EXPECT_EQ(posted(), end);
    // With a client of the group it stays.
    // A client associates with the group's key over the air (the group of the driver's own formation on
    // the device port records it as a peer, not of the client kind of a group-owner port).
    ASSERT_NE(ClientAssociates(device_, 0x77, true), nullptr);
    P2pGoTimerCallback(nullptr, device_, &device_->P2pGrp.GoTimer, nullptr);
    EXPECT_TRUE(posted().empty());
    ClientLeaves(device_, 0x77);
    // An autonomous owner stays without clients.
    ASSERT_NO_FATAL_FAILURE(OwnsGroup(true));
    (void)posted();
    P2pGoTimerCallback(nullptr, device_, &device_->P2pGrp.GoTimer, nullptr);
    EXPECT_TRUE(posted().empty());
    for (LONG state : {LONG{13}, LONG{17}, LONG{18}, LONG{23}, LONG{24}, LONG{27}, LONG{28}, LONG{29}}) {
        SCOPED_TRACE(state);
        // The row's connect state (the formation's and the WPS steps set them).
        device_->P2pConnectState = state;
        const bool joining = state >= 17 && state <= 28 && state != 23 && state != 27;
        P2pFormationTimerCallback(nullptr, device_, &device_->P2pGrp.FormationTimer, nullptr);
        EXPECT_EQ(posted(), joining ? end : std::vector<ULONG>{});
        P2pWpsWalkTimerCallback(nullptr, device_, &device_->Wsc.Timers[0], nullptr);
        EXPECT_EQ(posted(), joining ? end : std::vector<ULONG>{});
    }
}

// A group the driver's own negotiation gave the device port ends on the clock 1 s after its last
// client left (the leave re-arms the group-owner timer from 200 s to 1 s); nothing before.
TEST_F(GroupStart, ANegotiatedGroupEndsOneSecondAfterItsLastClientLeft)
{
    ASSERT_NO_FATAL_FAILURE(OwnsGroup(false));
    ASSERT_TRUE(Armed(device_->P2pGrp.GoTimer, 200000));
    ASSERT_NE(ClientAssociates(device_, 0x77, true), nullptr);
    (void)PostedP2pCommands();
    kshim::host::ClockSetManual();
    ClientLeaves(device_, 0x77);
    ASSERT_TRUE(Armed(device_->P2pGrp.GoTimer, 1000));
    kshim::host::ClockAdvanceMs(999);
    EXPECT_TRUE(PostedP2pCommands().empty());
    kshim::host::ClockAdvanceMs(1);
    ASSERT_TRUE(Eventually([&] { return device_->P2pGrp.GoTimer.Pending.load() == 0; }));
    EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x20000002});
}

// The role ports of the Wi-Fi Direct context: 0 the group owner's, 1 the client's, none beyond.
TEST_F(GroupStart, TheRolePortsAreTheGroupOwnersAndTheClients)
{
    TakeFirmwareCommands();
    // The group-owner and client modes of the OS's port creation name the ports in the control block.
    MP_PORT* go = Port(3, WFD_GO);
    MP_PORT* client = Port(4, WFD_CLIENT);
    ASSERT_EQ(Block()->GoPort, go);
    ASSERT_EQ(Block()->ClientPort, client);
    EXPECT_EQ(MlmeSyncGetP2pRolePort(A(), 0), go);
    EXPECT_EQ(MlmeSyncGetP2pRolePort(A(), 1), client);
    EXPECT_EQ(MlmeSyncGetP2pRolePort(A(), 2), nullptr);
    // The group owner's stop takes its port out of the control block.
    P2pMsStopGo(A(), go);
    ASSERT_EQ(Block()->GoPort, nullptr);
    EXPECT_EQ(MlmeSyncGetP2pRolePort(A(), 0), nullptr);
}

}  // namespace
