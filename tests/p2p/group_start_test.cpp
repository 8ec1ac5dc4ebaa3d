// The group start at the end of a formation of the driver's own: the autonomous group owner, the
// owner's BSSID, security and beacon state, the client's wait for its group owner, the WPS settings of
// the exchange, the group record, the copy of a persistent group, and the group owner's bookkeeping of
// a client that leaves.
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "p2p/p2p_fixture.h"
#include "platform/ndiscommon/ndiscommon.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::Addr;
using p2ptest::P2pTest;

VOID NoGroupTimerExpiry(PVOID, PMP_PORT, PPLATFORM_TIMER, PVOID) {}

class GroupStart : public P2pTest {
protected:
    void SetUp() override
    {
        P2pTest::SetUp();
        ASSERT_EQ(MlmeSyncInitMacTabPool(A()), STATUS_SUCCESS);
        port0_ = Port(0, EXTSTA);
        device_ = Port(1, WFD_DEVICE);
        role_ = Port(2, EXTSTA);
        // The device's group role carried by port 2. No routine points a port's role index at another
        // port (the Wi-Fi Direct defaults give each Wi-Fi Direct port its own number, and a station-mode
        // port none): both are written by hand, so the formation's steps act on the role port.
        device_->P2pRolePortIndex = 2;
        role_->P2pRolePortIndex = 2;
        for (MP_PORT* p : {device_, role_}) {
            PlatformInitTimer(p, &p->P2pGrp.GoTimer, NoGroupTimerExpiry, 0, "P2pGoTimer");
            PlatformInitTimer(p, &p->P2pGrp.FormationTimer, NoGroupTimerExpiry, 0, "P2pFormationTimer");
            PlatformInitTimer(p, &p->Wsc.Timers[0], NoGroupTimerExpiry, 0, "WscWalkTimer");
            PlatformInitTimer(p, &p->P2pGrp.FurtherTimer, NoGroupTimerExpiry, 0, "P2pFurtherTimer");
        }
    }
    void TearDown() override
    {
        for (MP_PORT* p : {device_, role_}) {
            for (PPLATFORM_TIMER t :
                 {&p->P2pGrp.GoTimer, &p->P2pGrp.FormationTimer, &p->Wsc.Timers[0], &p->P2pGrp.FurtherTimer}) {
                PlatformCancelTimer(t, nullptr);
                PlatformFreeTimer(t);
            }
        }
        P2pTest::TearDown();
    }
    // Armed for ms and not yet fired.
    static bool Armed(const PLATFORM_TIMER& t, ULONG ms) { return t.Pending.load() == 1 && t.PeriodMs == ms; }
    static Bytes Of(const UCHAR* p, size_t n) { return Bytes(p, p + n); }

    using Address = p2ptest::Address;
    MP_PORT* port0_ = nullptr;
    MP_PORT* device_ = nullptr;
    MP_PORT* role_ = nullptr;
};

const Bytes kSsid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z'};

// Autonomous start: state 16, intent 16, the operating channel from the group channel, the role port
// runs as owner (operation state 3) with its own address as BSSID, WPA2-PSK and CCMP, and its SSID
// record; the device side listens (state 1) with 150 formation ticks. The device port's own channel
// moves to the group channel only while port 0 is not connected.
TEST_F(GroupStart, AnAutonomousStartMakesTheRolePortTheGroupsOwner)
{
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        if (connected) {
            StationLinksUp(port0_, 36);
        } else {
            StationLinksDown(port0_);
        }
        device_->Channel.PrimaryChannel = 36;
        device_->P2pGroupChannel = 6;
        device_->P2pGroupMode = 7;
        device_->P2pCfgControl = 0x04;  // bit 2: bit 5 of both role flag bytes
        std::memcpy(device_->P2pSsid, kSsid.data(), kSsid.size());
        device_->P2pSsidLen = static_cast<UCHAR>(kSsid.size());
        role_->P2pGroupMode = 16;
        role_->P2pConnectState = P2P_ANY_IN_FORMATION_AS_GO;
        role_->P2pOpChannel = 6;
        role_->OpMode = 1;
        EXPECT_EQ(P2pStartAutoGo(A(), device_), STATUS_SUCCESS);
        EXPECT_EQ(device_->Channel.PrimaryChannel, connected ? 36 : 6);
        EXPECT_EQ(device_->P2pOpChannel, 6);
        EXPECT_EQ(device_->P2pGroupMode, 16);
        EXPECT_EQ(device_->P2pConnectState, 16);
        EXPECT_EQ(device_->P2pDiscoState, 1);
        EXPECT_EQ(device_->P2pFormationTicks, 150u);
        EXPECT_EQ(device_->P2pGrp.FormationFlags, 2);
        EXPECT_EQ(device_->P2pGrp.RoleFlags & 0x21, 0x21);
        EXPECT_EQ(role_->P2pGrp.RoleFlags & 0x21, 0x21);
        EXPECT_EQ(Of(role_->CurrentSsid, role_->CurrentSsidLen), kSsid);
        // The role port, forming as owner, became the group owner.
        EXPECT_EQ(role_->OpMode, 3u);
        EXPECT_EQ(Of(role_->Bssid, 6), Of(role_->MacAddress, 6));
        EXPECT_EQ(Of(role_->P2pGroupBssid, 6), Of(role_->MacAddress, 6));
        EXPECT_EQ(role_->AuthMode, 7u);
        EXPECT_EQ(role_->CipherSetting, 4u);
        EXPECT_EQ(role_->P2pGrp.GroupCipher, 4);
        EXPECT_EQ(Of(role_->PortKeyCipher, 4), (Bytes{4, 4, 4, 4}));
        EXPECT_EQ(role_->Wsc.Role, 2u);
        EXPECT_EQ(role_->P2pGoActive, 1);
        EXPECT_EQ(role_->P2pMs.GoOperating, 1);
        EXPECT_EQ(role_->P2pGrp.OperationWord, 2);
        EXPECT_EQ(role_->P2pListenChannel, 6);  // a social channel becomes the listen channel
        EXPECT_EQ(role_->P2pMs.GroupStatus.Role, 1);
        EXPECT_EQ(role_->P2pMs.GroupStatus.ConnectState, 16);
        EXPECT_FALSE(role_->P2pGrp.GoTimer.Pending.load());  // an autonomous owner has no 200 s limit
    }
}

// Forming as owner after a negotiation (intent below 16): the group owner timer runs 200 s and the
// SSID record holds the group's SSID after its u32 length.
TEST_F(GroupStart, ANegotiatedOwnerArmsItsTwoHundredSecondTimer)
{
    role_->P2pRolePortIndex = 2;
    role_->P2pConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    role_->P2pGroupMode = 9;
    role_->P2pOpChannel = 11;
    role_->Channel.PrimaryChannel = 11;
    role_->Channel.CentreChannel = 11;
    std::memcpy(role_->P2pSsid, kSsid.data(), kSsid.size());
    role_->P2pSsidLen = static_cast<UCHAR>(kSsid.size());
    P2pGoFormationDone(A(), role_, nullptr);
    EXPECT_TRUE(Armed(role_->P2pGrp.GoTimer, 200000));
    EXPECT_EQ(role_->P2pGrp.FormationFlags, 1);
    Bytes record(4 + 32, 0);
    record[0] = static_cast<UCHAR>(kSsid.size());
    std::copy(kSsid.begin(), kSsid.end(), record.begin() + 4);
    EXPECT_EQ(Of(role_->P2pGrp.SsidRecord, record.size()), record);
    EXPECT_EQ(role_->P2pListenChannel, 11);
}

// The owner's start stops the group's further timer and leaves the adapter's SSID record as 32 zero
// bytes of length 32, for a negotiated and an autonomous owner alike; the owner's reset stops the
// further timer too.
TEST_F(GroupStart, TheOwnersStartClearsTheAdapterSsidRecordAndStopsTheFurtherTimer)
{
    for (UCHAR intent : {UCHAR{9}, UCHAR{16}}) {
        SCOPED_TRACE(intent);
        role_->P2pConnectState = P2P_ANY_IN_FORMATION_AS_GO;
        role_->P2pGroupMode = intent;
        role_->P2pOpChannel = 6;
        std::memcpy(role_->P2pSsid, kSsid.data(), kSsid.size());
        role_->P2pSsidLen = static_cast<UCHAR>(kSsid.size());
        Block()->GoSsidRecord.SsidLength = 5;
        std::memset(Block()->GoSsidRecord.Ssid, 'x', sizeof(Block()->GoSsidRecord.Ssid));
        ASSERT_EQ(PlatformSetTimer(role_, &role_->P2pGrp.FurtherTimer, 5000), STATUS_SUCCESS);
        P2pGoFormationDone(A(), role_, nullptr);
        EXPECT_EQ(role_->OpMode, 3u);
        EXPECT_EQ(Block()->GoSsidRecord.SsidLength, 32u);
        EXPECT_EQ(Of(Block()->GoSsidRecord.Ssid, 32), Bytes(32, 0));
        EXPECT_FALSE(role_->P2pGrp.FurtherTimer.Pending.load());
        ASSERT_EQ(PlatformSetTimer(role_, &role_->P2pGrp.FurtherTimer, 5000), STATUS_SUCCESS);
        P2pStopGoReset(A(), role_);
        EXPECT_FALSE(role_->P2pGrp.FurtherTimer.Pending.load());
        PlatformCancelTimer(&role_->P2pGrp.GoTimer, nullptr);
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

// Forming as client: without a password id only the WPS role changes; with one the entry waits for
// WPS (26), the port for its group owner (18) with the 120 s formation timer, and the discovery ticks
// follow the entry's comeback delay (1 up to 20, else a tenth).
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
        PlatformCancelTimer(&role_->P2pGrp.FormationTimer, nullptr);
        role_->P2pGrp.FormationTimer.Pending.store(0);
        P2pGroupTabInit(A());
        const UCHAR index = P2pGroupTabInsert(A(), Addr(0x31).data(), P2PSTATE_DISCOVERY_GO, nullptr, 0);
        P2P_GROUP_ENTRY& e = Block()->GroupTable[index];
        e.ComebackDelay = c.comebackDelay;
        role_->P2pConnectState = P2P_ANY_IN_FORMATION_AS_CLIENT;
        role_->P2pWpsDevicePasswordId = c.passwordId;
        role_->P2pDiscoTicks = 77;
        role_->P2pOpChannel = 36;
        role_->P2pMs.GroupStatus = {};
        role_->Wsc.Role = 0;
        P2pGoFormationDone(A(), role_, c.withEntry ? &e : nullptr);
        EXPECT_EQ(role_->Wsc.Role, 1u);
        EXPECT_EQ(role_->P2pConnectState, c.state);
        EXPECT_EQ(role_->P2pDiscoTicks, c.discoTicks);
        const bool waits = c.state == 18;
        EXPECT_EQ(e.State, waits && c.withEntry ? 26 : P2PSTATE_DISCOVERY_GO);
        EXPECT_EQ(Armed(role_->P2pGrp.FormationTimer, 120000), waits);
        EXPECT_EQ(role_->P2pMs.GroupStatus.Role, waits ? 2 : 0);
        EXPECT_EQ(role_->P2pGrp.WpsChannel, waits ? 36 : 0);
        role_->P2pGrp.WpsChannel = 0;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        PlatformCancelTimer(&role_->Wsc.Timers[0], nullptr);
        role_->Wsc.Timers[0].Pending.store(0);
        role_->P2pGrp.WpsPin = {};
        role_->P2pGrp.PinCopy = {};
        role_->P2pGrp.WpsStep = 0;
        role_->Wsc.Role = 0;
        // A PIN copy of kind 4 is there, but without a PIN method it is not taken.
        role_->P2pGrp.PinCopy.Kind = 4;
        std::copy(pin8.begin(), pin8.end(), role_->P2pGrp.PinCopy.Digits);
        role_->P2pConnectState = c.state;
        role_->P2pOpChannel = 40;
        const Address bssid = Addr(0x44);
        std::memcpy(role_->Bssid, bssid.data(), 6);
        P2pSetWps(A(), role_);
        EXPECT_EQ(role_->P2pGrp.WpsMethod, 0u);
        EXPECT_EQ(role_->P2pGrp.WpsPin.Kind, 0);
        EXPECT_EQ(role_->WpsState, 1u);
        EXPECT_EQ(role_->P2pGrp.WpsStep, 0u);
        EXPECT_FALSE(Armed(role_->Wsc.Timers[0], 120000));
        EXPECT_EQ(role_->Wsc.Role, c.role);
        EXPECT_EQ(A()->Wsc.P2pMode, 3u);
        EXPECT_EQ(role_->P2pGrp.WpsWord, 1u);
        EXPECT_EQ(role_->P2pGrp.WpsChannel, 40);
        EXPECT_EQ(role_->P2pSearchChannel, 40);
        EXPECT_EQ(Of(role_->P2pGrp.WpsPeerAddress, 6), Bytes(bssid.begin(), bssid.end()));
        EXPECT_EQ(role_->AuthMode, 7u);
        EXPECT_EQ(role_->CipherSetting, 4u);
        EXPECT_EQ(role_->P2pGrp.GroupCipher, 4);
    }
}

// No persistent-group record is ever kept, so a copy names no record (index 8) and changes nothing.
TEST_F(GroupStart, NoPersistentRecordIsCopied)
{
    device_->P2pSsidLen = 0;
    device_->P2pGrp.PassphraseLen = 0;
    P2pCopyPersistentGroup(A(), device_, 8);
    EXPECT_EQ(device_->P2pSsidLen, 0);
    EXPECT_EQ(device_->P2pGrp.PassphraseLen, 0);
}

// A client leaving the group owner: one that had joined (state 32) or a legacy station loses its group
// entry and the owner's key; one still in WPS (29) keeps it; a peer without a station entry loses its
// group entry. Every removal re-arms the group owner timer for 1 s and the association word clears.
TEST_F(GroupStart, AClientThatLeavesLosesItsGroupEntryAndRestartsTheOwnerTimer)
{
    role_->OpMode = 3;
    if (MlmeSyncMacTabMatchedRoleType(role_, GetWlanRoleType(role_)) == nullptr) {
        ASSERT_EQ(MlmeSyncInitMacTab(role_, TRUE), STATUS_SUCCESS);
    }
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(role_, GetWlanRoleType(role_));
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
        PMAC_TABLE_ENTRY entry = MacTableInsertEntry(A(), role_, station.data(), TRUE);
        ASSERT_NE(entry, nullptr);
        entry->P2pCli.GroupState = c.state;
        std::memcpy(entry->P2pCli.DeviceAddress, device.data(), 6);
        own->KeyReady = 1;
        A()->Ap.DriverAuthenticator = 1;
        PlatformCancelTimer(&role_->P2pGrp.GoTimer, nullptr);
        role_->P2pGrp.GoTimer.Pending.store(0);
        GoDeleteClient(A(), role_, entry, station.data());
        EXPECT_EQ(Block()->GroupTable[index].State == 0, c.deleted);
        EXPECT_EQ(own->KeyReady, c.deleted ? 0 : 1);
        EXPECT_EQ(Armed(role_->P2pGrp.GoTimer, 1000), c.deleted);
        EXPECT_EQ(A()->Ap.DriverAuthenticator, 0u);
        (void)MacTableDeleteAndResetEntry(A(), role_, entry->WlanIdx, station.data(), 1);
    }
    const Address device = Addr(0x63);
    const UCHAR index = P2pGroupTabInsert(A(), device.data(), P2PSTATE_CLIENT_WPS, nullptr, 0);
    GoDeleteClient(A(), role_, nullptr, device.data());
    EXPECT_EQ(Block()->GroupTable[index].State, 0);
    EXPECT_TRUE(Armed(role_->P2pGrp.GoTimer, 1000));
}

// The reset of a group owner: bits 2 and 6 of its role flags clear and its formation flags become 1;
// a negotiated owner also loses bit 0 and its operating mark, an autonomous one keeps both; its group
// owner timer stops.
TEST_F(GroupStart, TheGroupOwnerResetKeepsOnlyAnAutonomousOwner)
{
    for (UCHAR intent : {UCHAR{9}, UCHAR{16}}) {
        SCOPED_TRACE(intent);
        role_->OpMode = 3;
        role_->P2pGroupMode = intent;
        role_->P2pGrp.RoleFlags = 0x65;
        role_->P2pGrp.FormationFlags = 2;
        role_->P2pMs.GoOperating = 1;
        ASSERT_EQ(PlatformSetTimer(role_, &role_->P2pGrp.GoTimer, 200000), STATUS_SUCCESS);
        P2pStopGoReset(A(), role_);
        EXPECT_EQ(role_->P2pGrp.RoleFlags, intent == 16 ? 0x21 : 0x20);
        EXPECT_EQ(role_->P2pGrp.FormationFlags, 1);
        EXPECT_EQ(role_->P2pMs.GoOperating, intent == 16 ? 1 : 0);
        EXPECT_FALSE(role_->P2pGrp.GoTimer.Pending.load());
    }
}

// The expiries end the formation (P2P command 0x20000002) only when the group did not come about: a
// negotiated owner without clients (an autonomous one stays), a client still on its way to its group
// owner (states 17 to 28 but the owner's 23 and 27).
TEST_F(GroupStart, TheTimersEndAFormationThatDidNotComeAbout)
{
    auto posted = [&] { return PostedP2pCommands(); };
    const std::vector<ULONG> end{0x20000002};
    role_->OpMode = 3;
    for (UCHAR intent : {UCHAR{9}, UCHAR{16}}) {
        role_->P2pGroupMode = intent;
        P2pGoTimerCallback(nullptr, role_, &role_->P2pGrp.GoTimer, nullptr);
        EXPECT_EQ(posted(), intent == 16 ? std::vector<ULONG>{} : end) << static_cast<int>(intent);
    }
    role_->P2pGroupMode = 9;
    const Address client = Addr(0x77);
    PMAC_TABLE_ENTRY e = MacTableInsertEntry(A(), role_, client.data(), TRUE);
    ASSERT_NE(e, nullptr);
    e->Kind = MAC_ENTRY_KIND_GO_CLIENT;
    P2pGoTimerCallback(nullptr, role_, &role_->P2pGrp.GoTimer, nullptr);
    EXPECT_TRUE(posted().empty());
    for (LONG state : {LONG{13}, LONG{17}, LONG{18}, LONG{23}, LONG{24}, LONG{27}, LONG{28}, LONG{29}}) {
        SCOPED_TRACE(state);
        role_->P2pConnectState = state;
        const bool joining = state >= 17 && state <= 28 && state != 23 && state != 27;
        P2pFormationTimerCallback(nullptr, role_, &role_->P2pGrp.FormationTimer, nullptr);
        EXPECT_EQ(posted(), joining ? end : std::vector<ULONG>{});
        P2pWpsWalkTimerCallback(nullptr, role_, &role_->Wsc.Timers[0], nullptr);
        EXPECT_EQ(posted(), joining ? end : std::vector<ULONG>{});
    }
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
