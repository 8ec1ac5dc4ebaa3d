// Wi-Fi Direct port defaults and the idle routines.
#include "Common/qzcmd_scan.h"
#include <cstring>
#include <string>

#include "Common/mlme/mlmemem.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "support/crossings.h"

namespace {

using p2ptest::Addr;
using p2ptest::Address;
using p2ptest::P2pTest;

class P2pDefaults : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        // The device's Wi-Fi Direct configuration, read by the driver's configuration read; a port's
        // creation copies the working values into the port.
        ReadRegistry({{"WifiDirectControl", 0x663B8B78u}, {"WfdListenChannel", 6}, {"WfdGOOperatingChannel", 36}});
        station_ = Port(0, EXTSTA);
        device_ = Port(3, WFD_DEVICE);
        ASSERT_EQ(device_->Cfg.P2pMcc.WifiDirectControl, 0x663B8B78u);
        ASSERT_EQ(device_->Cfg.P2pMcc.WfdListenChannel, 6u);
        ASSERT_EQ(device_->Cfg.P2pMcc.WfdGOOperatingChannel, 36u);
    }
    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(P2pDefaults, UserCfgInitSetsTheStartValues)
{
    // Markers, each of which the defaults write.
    std::memset(device_->P2pSsid, 'x', sizeof(device_->P2pSsid));
    device_->P2pTxHold[0] = 1;
    device_->P2pRolePortIndex = 4;
    device_->P2pMs.ExtraIesLen = 99;
    QzCmdChPrivilegeRecordGrant(A(), 0, 36, BAND_5G);  // the radio is on 5 GHz
    P2pUserCfgInit(A(), device_);
    EXPECT_EQ(device_->P2pCfgControl, 0x663B8B78u);
    EXPECT_EQ(device_->P2pGroupMode, 7);  // bits 4-7 of "WifiDirectControl"
    EXPECT_EQ(device_->P2pListenChannel, 6);
    EXPECT_EQ(device_->P2pGroupChannel, 36);
    EXPECT_EQ(device_->P2pOpChannel, 36);
    EXPECT_EQ(device_->P2pTxHold[0], 0);
    EXPECT_EQ(device_->P2pGoWlanIndex, P2P_GO_WLAN_INDEX_NONE);
    EXPECT_EQ(device_->P2pRolePortIndex, device_->PortNumber);  // its own group role
    EXPECT_EQ(std::string(reinterpret_cast<char*>(device_->P2pDeviceName), device_->P2pDeviceNameLen), "Telvar-P2P");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(device_->P2pSsid), device_->P2pSsidLen), "DIRECT-");
    EXPECT_EQ(device_->P2pSsid[7], 0);
    EXPECT_EQ(std::memcmp(device_->P2pGroupBssid, station_->MacAddress, 6), 0);
    EXPECT_EQ(device_->P2pDiscoState, P2P_DISABLE);
    EXPECT_EQ(device_->P2pConnectState, P2P_DISABLE);
    EXPECT_EQ(device_->P2pPresenceState, 31);
    EXPECT_EQ(device_->P2pWpsDevicePasswordId, 0xFFFF);
    EXPECT_EQ(device_->P2pWmmByte, 0xFF);
    EXPECT_EQ(device_->P2pScanDwell, 25u);
    EXPECT_EQ(device_->P2pLongTicks[0], 300u);
    EXPECT_EQ(device_->P2pLongTicks[1], 300u);
    EXPECT_EQ(device_->P2pNoaStartsAbsence, 1);
    EXPECT_EQ(device_->P2pGoWidthSetting, 1);
    EXPECT_EQ(device_->P2pRetryValue, 150u);
    EXPECT_EQ(device_->P2pScanType, 3u);
    EXPECT_EQ(device_->P2pScanType2, 3u);
    EXPECT_EQ(device_->P2pMs.ExtraIesLen, 0u);
    EXPECT_EQ(device_->P2pMs.ListenStateByte, 0xFF);
    EXPECT_EQ(device_->P2pMs.ListenStateWord, 0xFFFFFFu);
    const UCHAR option[4] = {1, 0, 0, 1};
    EXPECT_EQ(std::memcmp(device_->P2pMs.OptionWord, option, 4), 0);
    EXPECT_EQ(device_->P2pMs.TrailingFlag, 1);
    EXPECT_EQ(device_->P2pBand, 2);
    EXPECT_EQ(device_->P2pActState, P2P_NULL_STATE);
    EXPECT_EQ(device_->P2pActPendingSignal, P2P_ACTION_NO_PENDING_SIGNAL);
}

TEST_F(P2pDefaults, TablesAreClearedOnlyWhenTheOsMakesThePortTheDevice)
{
    P2pGroupTabInit(A());
    P2pDiscoTabInit(A());
    MP_PORT* other = Port(1, WFD_CLIENT);
    ASSERT_NE(other, nullptr);
    Address peer = Addr(1);
    // The OS's operation-mode change (its code: 16 group owner, 32 client, 8 device) runs the
    // Wi-Fi Direct defaults of the port it names.
    struct Case {
        bool device;
        ULONG code;
        bool cleared;
    } cases[] = {{false, 16, false}, {false, 32, false}, {true, 8, true}};
    for (const Case& c : cases) {
        // The device scan heard the peer: its discovery entry and its group entry.
        ASSERT_LT(HearPeer(device_, peer, 6), 30);
        ASSERT_LT(P2pGroupTabSearch(A(), peer.data()), 30);
        // No routine of the driver keeps a credential (nothing fills the credential table): the entry
        // is made by hand to see the reset clear it.
        Block()->CredentialTable[0].Valid = 1;
        MP_PORT* port = c.device ? device_ : other;
        ASSERT_EQ(NdisWdiSetCurrentOperationMode(A(), port, NdisWdiGetOpModeValue(A(), c.code)), STATUS_SUCCESS);
        EXPECT_EQ(Block()->GroupEntryCount, c.cleared ? 0 : 1) << c.code;
        EXPECT_EQ(Block()->DiscoEntryCount, c.cleared ? 0 : 1) << c.code;
        EXPECT_EQ(Block()->CredentialTable[0].Valid, c.cleared ? 0 : 1) << c.code;
        if (c.cleared) {
            EXPECT_EQ(port->P2pScanChannelCount, 24);  // the social list
        }
    }
}

TEST_F(P2pDefaults, GotoIdleAndListenIdle)
{
    Ticks(device_, 9);
    ASSERT_EQ(device_->P2pStateTicks, 9u);
    P2pGotoIdle(A(), device_, 2, 0);
    EXPECT_EQ(device_->P2pDiscoTicks, 2u);
    EXPECT_EQ(device_->P2pScanType, 2u);
    EXPECT_EQ(device_->P2pDiscoState, P2P_IDLE);
    EXPECT_EQ(device_->P2pStateTicks, 0u);
    EXPECT_EQ(device_->P2pScanListReady, 1);
    EXPECT_EQ(device_->P2pScanChannelCount, 24);  // the social list
    P2pGotoIdle(A(), device_, 2, 17);
    EXPECT_EQ(device_->P2pDiscoTicks, 17u);
    for (int i = 0; i < 200; ++i) {
        Ticks(device_, 5);
        P2pGoToListenIdle(A(), device_);
        ASSERT_GE(device_->P2pDiscoTicks, 10u);
        ASSERT_LE(device_->P2pDiscoTicks, 34u);
        EXPECT_EQ(device_->P2pStateTicks, 0u);
        EXPECT_EQ(device_->P2pDiscoState, P2P_IDLE);
    }
}

TEST_F(P2pDefaults, ResumeIdleStateNeedsAnEnabledDevice)
{
    // The station port's states: the OS's listen state (the firmware takes and grants the listen's
    // channel) makes it listen only; no step of the driver enters P2P_DO_GO_SCAN_BEGIN: written.
    TakeFirmwareCommands();
    ASSERT_EQ(NdisWdiSetP2pListenState(A(), station_, 8), STATUS_SUCCESS);
    ASSERT_EQ(station_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
    station_->P2pConnectState = P2P_DO_GO_SCAN_BEGIN;
    P2pUserCfgInit(A(), device_);  // the Wi-Fi Direct defaults: the device port disabled
    ASSERT_EQ(device_->P2pDiscoState, P2P_DISABLE);
    P2pResumeIdleState(A(), station_);
    EXPECT_EQ(station_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
    EXPECT_EQ(station_->P2pConnectState, P2P_DO_GO_SCAN_BEGIN);

    ASSERT_EQ(P2pMsEnable(A(), device_), STATUS_SUCCESS);  // the device mode's enable: idle again
    ASSERT_EQ(device_->P2pDiscoState, P2P_IDLE);
    struct Case {
        LONG disco, connect, wantDisco, wantConnect;
    } cases[] = {
        {P2P_ENABLE_LISTEN_ONLY, P2P_DO_GO_NEG_DONE_CLIENT, P2P_IDLE, P2P_DO_GO_SCAN_DONE},
        {P2P_IDLE, P2P_DO_GO_SCAN_BEGIN, P2P_IDLE, P2P_DO_GO_SCAN_DONE},
        {P2P_SEARCH, P2P_DO_GO_SCAN_OP_BEGIN, P2P_SEARCH, P2P_DO_GO_SCAN_OP_DONE},
        {P2P_LISTEN, P2P_I_AM_GO_OP, P2P_LISTEN, P2P_I_AM_GO_OP},
    };
    for (const Case& c : cases) {
        // The row's states and tick count (written for the row, as above).
        station_->P2pDiscoState = c.disco;
        station_->P2pConnectState = c.connect;
        station_->P2pStateTicks = 8;
        P2pResumeIdleState(A(), station_);
        EXPECT_EQ(station_->P2pDiscoState, c.wantDisco) << c.disco;
        EXPECT_EQ(station_->P2pConnectState, c.wantConnect) << c.connect;
        bool ticksReset = c.disco <= P2P_IDLE || c.connect == P2P_DO_GO_SCAN_OP_BEGIN;
        EXPECT_EQ(station_->P2pStateTicks, ticksReset ? 0u : 8u) << c.disco << "/" << c.connect;
    }
}

TEST_F(P2pDefaults, ShutdownTakesDownEveryActiveWiFiDirectPort)
{
    SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
    MP_PORT* go = Port(2, WFD_GO);
    StartGroupOwner(go, "DIRECT-qz", 6);  // the group runs (P2pGoActive)
    ForgetFirmwareCommands();
    MP_PORT* client = Port(4, WFD_CLIENT);
    // No routine makes a port the OS created inactive again (only port 0 whose initialisation failed
    // stays so): the inactive client is made by hand to see the shutdown pass it by.
    client->Active = 0;
    kshim::host::ClockSetManual();
    PlatformInitTimer(client, &client->SwitchP2PListenTimer, SwitchP2PListenTimeoutCallback, 0, "switch");
    ASSERT_EQ(PlatformSetTimer(client, &client->SwitchP2PListenTimer, 1500), STATUS_SUCCESS);
    // OS-driven exchanges under way: the OS's GO negotiation request on the device port; on the group
    // owner, the OS's invitation into its group, then the WPS-enabled property (its provisioning).
    P2P_MS_SEND_REQUEST r = OsGoNegotiationRequest();
    OsSendsGoNegotiationRequest(device_, r);
    ASSERT_EQ(device_->P2pMsState, P2pMs_STATE_FORMATION);
    ASSERT_EQ(NdisWdiP2pSendInviteReq(A(), go, &r), STATUS_SUCCESS);
    ASSERT_EQ(go->P2pMsState, P2pMs_STATE_INVITATION);
    SetWpsEnabled(go, 1);
    ASSERT_EQ(go->P2pMsState, P2pMs_STATE_PROVISIONING);
    ASSERT_EQ(go->P2pGoActive, 1);
    // No routine moves a client's exchange to provisioning (the WPS-enabled property moves a group
    // owner's only): the client's is written.
    client->P2pMsState = P2pMs_STATE_PROVISIONING;
    (void)PostedP2pCommands();  // the send command and the beacon updates, not run here
    P2pShutdownAllPorts(A());
    // The device port and the group owner; not the station, not the inactive client. The device port
    // is enabled again, the group owner's provisioning exchange ends.
    EXPECT_EQ(device_->P2pMsState, P2pMs_STATE_IDLE);
    EXPECT_EQ(Block()->DevicePort, device_);
    EXPECT_EQ(go->P2pMsState, P2pMs_STATE_IDLE);
    EXPECT_EQ(client->P2pMsState, P2pMs_STATE_PROVISIONING);
    EXPECT_EQ(station_->P2pMsState, 0);
    // The armed timer is gone with its framework timer: nothing is posted when its time comes.
    EXPECT_EQ(client->SwitchP2PListenTimer.Created, 0);
    kshim::host::ClockAdvanceMs(2000);
    EXPECT_EQ(QueueCount(&Block()->CmdQueue), 0u);
    P2pMsFreeBuffer(&go->P2pActSendFrame, &go->P2pActSendFrameLen);  // the invitation's frame
}

TEST_F(P2pDefaults, PrintersStayQuietForNoEntry)
{
    P2pUserCfgInit(A(), device_);  // the Wi-Fi Direct defaults: the device port disabled
    kshim::host::TraceClear();
    P2PPrintDiscoEntry(A(), 30);
    P2PPrintGroupEntry(A(), P2P_NO_ENTRY);
    P2PPrintStateOfPort(A(), station_);
    // The printers' only outcome is their trace lines.
    EXPECT_TRUE(kshim::host::TraceSnapshot().empty());
    P2pGroupTabInit(A());
    Address peer = Addr(1);
    UCHAR index = P2pGroupTabInsert(A(), peer.data(), P2PSTATE_GO_OPERATING, nullptr, 0);
    P2PPrintGroupEntry(A(), index);
    EXPECT_EQ(CountTraces("P2PSTATE_GO_OPERATING"), 1u);  // the printer's only outcome is its trace line
    // The OS's listen state: the device listens only (the firmware takes and grants the listen's channel).
    TakeFirmwareCommands();
    ASSERT_EQ(NdisWdiSetP2pListenState(A(), device_, 8), STATUS_SUCCESS);
    ASSERT_EQ(device_->P2pDiscoState, P2P_ENABLE_LISTEN_ONLY);
    kshim::host::TraceClear();
    P2PPrintStateOfPort(A(), device_);
    EXPECT_EQ(CountTraces("port 3: P2P_ENABLE_LISTEN_ONLY / P2P_DISABLE"), 1u);  // as above: its trace line
}

}  // namespace
