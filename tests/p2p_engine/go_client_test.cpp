// A group owner's record of the stations that associate: the Wi-Fi Direct group state a P2P client or
// a legacy station gets, what its P2P elements leave in its station entry and group entry, and the
// Group Info attribute the owner writes from those entries.
#include "Common/ap/apassoc.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2ppacket.h"
#include "p2p_engine/p2p_fixture.h"

namespace {

using Bytes = std::vector<UCHAR>;
using p2ptest::Addr;
using p2ptest::P2pTest;

using p2ptest::Attr;
using p2ptest::Cat;
using p2ptest::P2pIe;

const Bytes kClientPrimaryType{0x00, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x05};
const Bytes kSecondary{0x00, 0x01, 0x00, 0x50, 0xF2, 0x04, 0x00, 0x01};
const Bytes kName{'p', 'e', 'e', 'r'};

// P2P Device Info: device address, config methods (big-endian), primary type, one secondary type, the
// name as WPS attribute 0x1011.
Bytes ClientDeviceInfo(const p2ptest::Address& device)
{
    return Attr(13, Cat({Bytes(device.begin(), device.end()), {0x01, 0x88}, kClientPrimaryType, {1}, kSecondary,
                         {0x10, 0x11, 0x00, 4}, kName}));
}

class GoClients : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        station_ = Port(0, EXTSTA);
        // The MLME buffers the group owner's association responses are built in.
        ASSERT_EQ(MlmeInitMemoryHandler(A(), 20, 2048), STATUS_SUCCESS);
        go_ = Port(1, WFD_GO);
        // The OS starts the group on channel 6: the port runs it (operation mode 3) under its SSID.
        SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
        StartGroupOwner(go_, "DIRECT-qz", 6);
    }
    void TearDown() override
    {
        MlmeFreeMemoryHandler(A());
        P2pTest::TearDown();
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* go_ = nullptr;
};

// Legacy stations: WPS (29 is for P2P clients; 36 here) without a security element while the group
// runs WPS or with one while it does, else 35, which also drops a group entry of the station. The
// group is WPA2: a station without a security element while the group runs no WPS is refused and
// leaves its group entry as it was.
TEST_F(GoClients, ALegacyStationIsAWpsOrAPreSharedKeyStation)
{
    struct Case {
        bool rsn;
        UCHAR wpsEnabled;
        ULONG state;  // 0: refused
    } cases[] = {{false, 0, 0}, {false, 1, 36}, {true, 1, 36}, {true, 0, 35}};
    UCHAR last = 0x20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ++last;
        const p2ptest::Address station = ClientAddress(last);
        const UCHAR index = P2pGroupTabInsert(A(), station.data(), P2PSTATE_CLIENT_ASSOC, nullptr, 0);
        SetWpsEnabled(go_, c.wpsEnabled);
        // The access point side's own group-owner path leaves the driver authenticating; the group
        // owner's bookkeeping of a station hands that to the OS.
        A()->Ap.DriverAuthenticator = 1;
        PMAC_TABLE_ENTRY e = ClientAssociates(go_, last, c.rsn);
        if (c.state == 0) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(Block()->GroupTable[index].State, P2PSTATE_CLIENT_ASSOC);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->P2pCli.GroupState, c.state);
        EXPECT_EQ(e->Ap.P2pClient, 0);
        EXPECT_EQ(A()->Ap.DriverAuthenticator, 0u);
        EXPECT_EQ(Block()->GroupTable[index].State == 0, c.state == 35);
        EXPECT_NE(Block()->P2pRoleFlags & 0x01, 0u);
    }
}

// A P2P client: 29 while it associates for WPS (no security element); back with a security element
// while the group still runs WPS it is 32 and the WPS-enabled byte clears. Its entries take what its
// elements told; Group Info then lists it, byte for byte.
TEST_F(GoClients, AP2pClientIsRecordedAndListedInTheGroupInfo)
{
    const p2ptest::Address device = Addr(0x31);
    const p2ptest::Address station = ClientAddress(0x32);
    const Bytes p2p = P2pIe(Cat({Attr(2, {0x27, 0x00}), ClientDeviceInfo(device)}));
    SetWpsEnabled(go_, 1);
    PMAC_TABLE_ENTRY e = ClientAssociates(go_, 0x32, false, p2p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->P2pCli.GroupState, 29u);
    EXPECT_EQ(e->Ap.P2pClient, 1);
    const UCHAR index = P2pGroupTabSearch(A(), device.data());
    ASSERT_LT(index, 30);
    P2P_GROUP_ENTRY& g = Block()->GroupTable[index];
    EXPECT_EQ(g.State, 29);
    EXPECT_EQ(Bytes(g.Ssid, g.Ssid + g.SsidLen), (Bytes{'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z'}));  // the group's
    // After its WPS exchange the client leaves and comes back with the group's key.
    ClientLeaves(go_, 0x32);
    EXPECT_EQ(g.State, 29);  // a client still in WPS keeps its group entry
    e = ClientAssociates(go_, 0x32, true, p2p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->P2pCli.GroupState, 32u);
    EXPECT_EQ(g.State, 32);
    EXPECT_EQ(go_->P2pWpsEnabled, 0u);
    // The group entry: discoverable (device capability bit 1), capabilities, name, addresses, types,
    // methods.
    EXPECT_NE(g.FormFlags & 0x04, 0);
    EXPECT_EQ(g.DeviceCapability, 0x27);
    EXPECT_EQ(g.GroupCapability, 0x00);
    EXPECT_EQ(Bytes(g.DeviceName, g.DeviceName + g.DeviceNameLen), kName);
    EXPECT_EQ(Bytes(g.InterfaceAddress, g.InterfaceAddress + 6), Bytes(station.begin(), station.end()));
    EXPECT_EQ(Bytes(g.GroupBssid, g.GroupBssid + 6), Bytes(go_->MacAddress, go_->MacAddress + 6));
    EXPECT_EQ(Bytes(g.PrimaryDeviceType, g.PrimaryDeviceType + 8), kClientPrimaryType);
    EXPECT_EQ(g.SecondaryTypeCount, 1);
    EXPECT_EQ(g.ConfigMethods, 0x0188);
    // The Group Info attribute of the associated client.
    ASSERT_EQ(e->AssocState, MAC_ENTRY_ASSOCIATED);
    ASSERT_EQ(e->Kind, MAC_ENTRY_KIND_GO_CLIENT);
    UCHAR out[256] = {};
    const ULONG length = GoMakeGroupInfoAttribute(A(), go_, out, sizeof(out));
    const Bytes expected = Cat({{14, 41, 0, 40}, Bytes(device.begin(), device.end()), Bytes(station.begin(), station.end()),
                                {0x27, 0x88, 0x01}, kClientPrimaryType, {1}, kSecondary, {0x10, 0x11, 0x00, 0x04}, kName});
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(Bytes(out, out + length), expected);
    // Gone from the group: no client qualifies and no attribute is written.
    ClientLeaves(go_, 0x32);
    EXPECT_EQ(GoMakeGroupInfoAttribute(A(), go_, out, sizeof(out)), 0u);
    EXPECT_EQ(out[0], 0);
}

// A P2P element without P2P Capability leaves the group entry's capabilities as they were.
TEST_F(GoClients, AnElementWithoutCapabilityKeepsTheRecordedOnes)
{
    const p2ptest::Address device = ClientAddress(0x41);
    const UCHAR index = P2pGroupTabInsert(A(), device.data(), P2PSTATE_CLIENT_WPS, nullptr, 0);
    P2P_GROUP_ENTRY& g = Block()->GroupTable[index];
    // The capabilities an earlier exchange recorded (a device heard by the scan, say).
    g.DeviceCapability = 0x25;
    g.GroupCapability = 0x0A;
    ASSERT_NE(ClientAssociates(go_, 0x41, true, P2pIe(ClientDeviceInfo(device))), nullptr);
    EXPECT_EQ(g.DeviceCapability, 0x25);
    EXPECT_EQ(g.GroupCapability, 0x0A);
    EXPECT_EQ(g.State, 32);
}

// The P2P Device Info (methods 0x0188) and a WPS element's Config Methods (0x0108) name the same
// methods: the element that comes later in the request wins, in the group entry and in the Group Info
// attribute the owner writes for the client (its methods after the device capability, low byte first).
TEST_F(GoClients, TheLaterOfTheP2pAndWpsElementsGivesTheClientsConfigMethods)
{
    const Bytes wps = {221, 10, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x08, 0x00, 0x02, 0x01, 0x08};
    struct Case {
        bool wpsLast;
        USHORT methods;
    };
    for (const Case c : {Case{true, 0x0108}, Case{false, 0x0188}}) {
        SCOPED_TRACE(c.wpsLast ? "WPS element last" : "P2P element last");
        const UCHAR last = c.wpsLast ? 0x51 : 0x52;
        const p2ptest::Address device = Addr(last);
        const Bytes p2p = P2pIe(Cat({Attr(2, {0x27, 0x00}), ClientDeviceInfo(device)}));
        PMAC_TABLE_ENTRY e = ClientAssociates(go_, last, true, c.wpsLast ? Cat({p2p, wps}) : Cat({wps, p2p}));
        ASSERT_NE(e, nullptr);
        const UCHAR index = P2pGroupTabSearch(A(), device.data());
        ASSERT_LT(index, 30);
        EXPECT_EQ(Block()->GroupTable[index].ConfigMethods, c.methods);
        UCHAR out[256] = {};
        const ULONG length = GoMakeGroupInfoAttribute(A(), go_, out, sizeof(out));
        ASSERT_GE(length, 4u + 12u + 3u);
        EXPECT_EQ(out[4 + 12], 0x27);
        EXPECT_EQ(out[4 + 12 + 1], c.methods & 0xFF);
        EXPECT_EQ(out[4 + 12 + 2], c.methods >> 8);
        ClientLeaves(go_, last);
    }
}

// The driver's own group owner (port 0, operation state 3): without a security element (or with the
// override) a station is provisioned by WPS (the port a WPS registrar, 23; the driver does not
// authenticate), else it joins with its key (the port in 27, the driver authenticates); a P2P client is
// entered in the group table, a legacy station loses any group entry it had.
TEST_F(GoClients, TheDriversOwnGroupOwnerProvisionsOrAdmitsAStation)
{
    // Port 0 carries its own group role; the autonomous start of the driver's own formation makes it
    // the group owner.
    MP_PORT* own = station_;
    ASSERT_EQ(own->P2pRolePortIndex, 0);
    ASSERT_EQ(P2pStartAutoGo(A(), own), STATUS_SUCCESS);
    ASSERT_EQ(own->OpMode, 3u);
    const p2ptest::Address device = Addr(0x71);
    const Bytes p2p = P2pIe(Cat({Attr(2, {0x25, 0x08}), ClientDeviceInfo(device)}));
    struct Case {
        bool p2pElement;
        bool rsn;
        UCHAR overrideRsn;
        ULONG state;
        LONG portState;
        ULONG authenticator;
        ULONG provisioning;
    } cases[] = {
        {true, false, 0, 29, 23, 0, 5}, {true, true, 0, 32, 27, 1, 0}, {true, true, 1, 29, 23, 0, 5},
        {false, false, 0, 36, 23, 0, 5}, {false, true, 0, 35, 27, 1, 0},
    };
    UCHAR last = 0x80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        P2pGroupTabInit(A());
        const p2ptest::Address station = ClientAddress(++last);
        const UCHAR stale = P2pGroupTabInsert(A(), station.data(), P2PSTATE_CLIENT_ASSOC, nullptr, 0);
        // The words the routine overwrites, so each row shows its own.
        A()->Ap.DriverAuthenticator = 5;
        own->Ap.ProvisioningState = 2;
        // The station's association request (its security element when the row has one, its P2P
        // element when the row has one), taken by the association request's intake.
        PMAC_TABLE_ENTRY e = ClientAssociates(own, last, c.rsn, c.p2pElement ? p2p : Bytes{});
        ASSERT_NE(e, nullptr);
        if (c.overrideRsn != 0) {
            // The routine's override: the station taken as one without a security element.
            A()->Ap.DriverAuthenticator = 5;
            own->Ap.ProvisioningState = 2;
            ApAssocGoBuildAssociation(A(), own, e, p2p.data(), static_cast<ULONG>(p2p.size()), nullptr, 0, c.overrideRsn);
        }
        EXPECT_EQ(e->P2pCli.GroupState, c.state);
        EXPECT_EQ(own->P2pConnectState, c.portState);
        EXPECT_EQ(A()->Ap.DriverAuthenticator, c.authenticator);
        EXPECT_EQ(own->Ap.ProvisioningState, c.provisioning);
        EXPECT_EQ(e->Ap.P2pClient, c.p2pElement ? 1 : 0);
        if (c.p2pElement) {
            const UCHAR index = P2pGroupTabSearch(A(), device.data());
            ASSERT_LT(index, 30);
            EXPECT_EQ(Block()->GroupTable[index].State, static_cast<LONG>(c.state));
            EXPECT_EQ(Block()->GroupTable[index].GroupCapability, 0x08);
            EXPECT_EQ(Bytes(e->P2pCli.DeviceAddress, e->P2pCli.DeviceAddress + 6), Bytes(device.begin(), device.end()));
        } else {
            EXPECT_EQ(Block()->GroupTable[stale].State, 0);  // the station's old group entry is gone
            EXPECT_EQ(e->AuthMode, c.rsn ? 7u : 1u);          // a WPS station is open until provisioned
        }
        (void)MacTableDeleteAndResetEntry(A(), own, e->WlanIdx, station.data(), 1);
    }
}

// A legacy station that joins the driver's own group owner with the group's key and that the credential
// table does not know would bring back a passphrase the port saved; nothing saves one, so a known
// station, an unknown one and a WPS station all leave the group's passphrase as it is.
TEST_F(GoClients, AJoiningStationLeavesTheGroupsPassphrase)
{
    // Port 0 made the group owner by the autonomous start of the driver's own formation.
    MP_PORT* own = station_;
    ASSERT_EQ(P2pStartAutoGo(A(), own), STATUS_SUCCESS);
    ASSERT_EQ(own->OpMode, 3u);
    const Bytes current{'c', 'u', 'r', 'r', 'e', 'n', 't'};
    struct Case {
        bool known;
        bool rsn;
    } cases[] = {{false, true}, {true, true}, {false, false}};
    UCHAR last = 0xA0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.known << c.rsn);
        const p2ptest::Address station = ClientAddress(++last);
        // The credential table has no writer but its initialisation: the row's entry is written.
        std::memset(Block()->CredentialTable, 0, sizeof(Block()->CredentialTable));
        if (c.known) {
            Block()->CredentialTable[1].Valid = 1;
            std::memcpy(Block()->CredentialTable[1].PeerAddress, station.data(), 6);
        }
        // The group's passphrase (a persistent group's copy would give it; no persistent record is kept).
        P2P_GROUP_START_BLOCK& g = own->P2pGrp;
        std::memset(g.Passphrase, 0, sizeof(g.Passphrase));
        std::memcpy(g.Passphrase, current.data(), current.size());
        g.PassphraseLen = static_cast<UCHAR>(current.size());
        PMAC_TABLE_ENTRY e = ClientAssociates(own, last, c.rsn);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Bytes(g.Passphrase, g.Passphrase + g.PassphraseLen), current);
        EXPECT_EQ(Bytes(g.Passphrase + current.size(), g.Passphrase + 64), Bytes(64 - current.size(), 0));
        (void)MacTableDeleteAndResetEntry(A(), own, e->WlanIdx, station.data(), 1);
    }
}

// After a station joined with the group's key, the owner waits for a second client while it holds fewer
// than two (or two beside a connected port 0), and runs the follow-up then unless the adapter's mode word
// is set (the port's Wi-Fi Direct sub-state, which would hold it at 7, keeps its start value 0); a WPS
// station sets neither. The association is done
// in every case.
TEST_F(GoClients, TheOwnerWaitsForASecondClientAndRunsTheFollowUp)
{
    MP_PORT* own = station_;
    // The device port carries its own group role; the autonomous start of the driver's own formation
    // makes it the group owner beside port 0.
    MP_PORT* go = Port(2, WFD_DEVICE);
    ASSERT_EQ(go->P2pRolePortIndex, 2);
    ASSERT_EQ(P2pStartAutoGo(A(), go), STATUS_SUCCESS);
    ASSERT_EQ(go->OpMode, 3u);
    if (MlmeSyncMacTabMatchedRoleType(go, GetWlanRoleType(go)) == nullptr) {
        ASSERT_EQ(MlmeSyncInitMacTab(go, TRUE), STATUS_SUCCESS);
    }
    ASSERT_EQ(go->MacTab.PeerCount, 2);  // the owner's own two entries
    struct Case {
        UCHAR stations;   // stations the owner holds, the joining one included
        bool port0Connected;
        ULONG modeWord;
        bool rsn;
        UCHAR second;
        UCHAR followUp;
    } cases[] = {
        {1, false, 0, true, 1, 1}, {2, false, 0, true, 0, 0}, {2, true, 0, true, 1, 1},
        {3, true, 0, true, 0, 0},  {1, false, 1, true, 1, 0}, {1, false, 0, false, 0xEE, 0},
    };
    UCHAR last = 0xC0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.stations) << c.port0Connected << c.modeWord << c.rsn);
        if (c.port0Connected) {
            StationLinksUp(own, 36);
        } else {
            StationLinksDown(own);
        }
        // The adapter's mode word of the row: "OpMode" through the configuration read.
        ReadRegistry({{"OpMode", c.modeWord}});
        ASSERT_EQ(A()->OpMode, c.modeWord);
        // Marks the routine overwrites, so each row shows its own.
        go->P2pGrp.SecondClient = 0xEE;
        go->P2pGrp.FollowUp = 0xEE;
        go->P2pGrp.AssocDone = 0;
        std::vector<std::pair<PMAC_TABLE_ENTRY, p2ptest::Address>> stations;
        for (UCHAR i = 1; i < c.stations; ++i) {
            const p2ptest::Address station = Addr(++last);
            PMAC_TABLE_ENTRY e = MacTableInsertEntry(A(), go, station.data(), TRUE);
            ASSERT_NE(e, nullptr);
            stations.emplace_back(e, station);
        }
        // The joining station's association request, taken by the association request's intake.
        PMAC_TABLE_ENTRY joining = ClientAssociates(go, ++last, c.rsn);
        ASSERT_NE(joining, nullptr);
        stations.emplace_back(joining, ClientAddress(last));
        EXPECT_EQ(go->P2pGrp.SecondClient, c.second);
        EXPECT_EQ(go->P2pGrp.FollowUp, c.followUp);
        EXPECT_EQ(go->P2pGrp.AssocDone, 1);
        for (auto& [e, station] : stations) {
            (void)MacTableDeleteAndResetEntry(A(), go, e->WlanIdx, station.data(), 1);
        }
    }
}

// A group the OS started is ended by the OS only (its stop-AP task, its reset): the group-owner timer
// that the leave of its last client re-arms (1 s) posts no formation end, and 200 s on the group still
// runs under its own BSSID and group SSID (what its beacon and probe-response templates are built
// from), and the next client joins it and is recorded under the group's SSID.
TEST_F(GoClients, AGroupTheOsStartedOutlivesTheLeaveOfItsLastClient)
{
    // The port's timers, bound as the port's MLME set-up binds them.
    ASSERT_EQ(MlmePortTimeInit(A(), go_), STATUS_SUCCESS);
    const Bytes ssid{'D', 'I', 'R', 'E', 'C', 'T', '-', 'q', 'z'};
    const Bytes own(go_->MacAddress, go_->MacAddress + 6);
    // The P2P client of device address 02:11:22:33:44:`device` joins from station address
    // 02:44:00:00:00:`last` with the group's key.
    auto joins = [&](UCHAR device, UCHAR last) {
        const p2ptest::Address address = Addr(device);
        const Bytes p2p = P2pIe(Cat({Attr(2, {0x27, 0x00}), ClientDeviceInfo(address)}));
        PMAC_TABLE_ENTRY e = ClientAssociates(go_, last, true, p2p);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->P2pCli.GroupState, 32u);
        const UCHAR index = P2pGroupTabSearch(A(), address.data());
        ASSERT_LT(index, 30);
        const P2P_GROUP_ENTRY& g = Block()->GroupTable[index];
        EXPECT_EQ(Bytes(g.Ssid, g.Ssid + g.SsidLen), ssid);
    };
    // What the P2P command thread was given, run as that thread runs it; the ids run.
    auto runPosted = [&] {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&Block()->CmdQueue)) {
            ids.push_back(cmd->CmdId);
            (void)P2PCmdHandler(A(), A()->PortList[cmd->PortIndex], cmd->CmdId, cmd->Payload, cmd->PayloadLength);
            QzReturnInternalCmdBuffer(A(), cmd);
        }
        return ids;
    };
    ASSERT_NO_FATAL_FAILURE(joins(0x41, 0x42));
    // From the leave on, time moves only as the test moves it.
    kshim::host::ClockSetManual();
    ClientLeaves(go_, 0x42);
    EXPECT_EQ(go_->P2pGrp.GoTimer.Pending.load(), 1);
    EXPECT_EQ(go_->P2pGrp.GoTimer.PeriodMs, 1000u);
    (void)PostedP2pCommands();
    for (int64_t ms : {int64_t{1000}, int64_t{199000}}) {
        SCOPED_TRACE(ms);
        kshim::host::ClockAdvanceMs(ms);
        ASSERT_TRUE(qzl_test::Eventually([&] { return go_->P2pGrp.GoTimer.Pending.load() == 0; }));
        EXPECT_EQ(runPosted(), std::vector<ULONG>{}) << "no formation end (0x20000002)";
        EXPECT_EQ(go_->OpMode, 3u);
        EXPECT_EQ(go_->Mlme.GoStarted, 1);
        EXPECT_EQ(Bytes(go_->Bssid, go_->Bssid + 6), own);
        EXPECT_EQ(Bytes(go_->P2pSsid, go_->P2pSsid + go_->P2pSsidLen), ssid);
    }
    // A second client joins the group (the OS's acceptance waits on the clock, which runs again).
    kshim::host::ClockSetAuto();
    ASSERT_NO_FATAL_FAILURE(joins(0x43, 0x44));
    (void)MlmePortFreeTimer(A(), go_);
}

}  // namespace
