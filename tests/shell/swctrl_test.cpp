// Software control init, port 0 creation and the port reset.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Common/cnm.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/shared_field.h"
#include "shell/shell_fixture.h"
#include "support/crossings.h"
#include "support/adhoc_join.h"
#include "support/join_steps.h"

namespace {

using shelltest::ShellTest;

class SoftwareControl : public ShellTest {};

TEST_F(SoftwareControl, CreatesPortZeroAndTheWorkerThreads)
{
    // A slot a port of an earlier start left bound (the port is gone): the set-up's slot reset clears it.
    auto earlier = std::make_unique<MP_PORT>();
    PBSS_INDEX_SLOT left = cnmInitAndGetBssIndexForPort(adapter_.get(), earlier.get(), 0, FALSE);
    ASSERT_NE(left, nullptr);
    earlier.reset();
    ASSERT_EQ(NdisCommonInitializeSWCtrl(adapter_.get(), nullptr), STATUS_SUCCESS);
    threadsStarted_ = true;
    EXPECT_EQ(left->Port, nullptr);
    PMP_PORT port = adapter_->PortList[0];
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->PortType, static_cast<ULONG>(EXTSTA));
    EXPECT_EQ(port->OpMode, 0u);
    EXPECT_EQ(port->PortNumber, 0u);
    EXPECT_EQ(port->Adapter, adapter_.get());
    EXPECT_EQ(port->Created, 1);
    EXPECT_EQ(adapter_->PortCount, 1u);
    EXPECT_EQ(adapter_->P2pBlock->StationPort, port);
    EXPECT_STREQ(port->SendThread.Name, "WdiSendDataThread0");
    EXPECT_STREQ(adapter_->SendAfterSerThread.Name, "WdiSendDataThreadAfterSER");
    EXPECT_TRUE(IsListEmpty(&adapter_->NeighborApList.Head));
    EXPECT_EQ(adapter_->MlmeThread.RunState.load() != PLATFORM_THREAD_FREE, true);
    EXPECT_EQ(adapter_->StopThreads.load(), 0);
}

TEST_F(SoftwareControl, PortZeroAllocationIsTriedThreeTimesTwoSecondsApart)
{
    kshim::host::ClockSetManual();
    // Two failed attempts (six refusals each), then success: at least 4 s later.
    kshim::host::FaultArm("pool", "ZV21", 1, STATUS_INSUFFICIENT_RESOURCES, 12);
    int64_t start = kshim::host::ClockNow();
    ASSERT_EQ(NdisCommonPortInitandCfg(adapter_.get()), STATUS_SUCCESS);
    EXPECT_GE(kshim::host::ClockNow() - start, 4 * 10000000LL);
    EXPECT_NE(adapter_->PortList[0], nullptr);
    // The teardown's own steps for port 0 (the threads ended, port 0's send thread and the after-recovery
    // one among them; the ports' release).
    StopThreads();
    N6FreePortMemory(adapter_.get());

    // Three failed attempts: the failure goes up to the bring-up.
    kshim::host::FaultClearAll();
    kshim::host::FaultArm("pool", "ZV21", 1, STATUS_INSUFFICIENT_RESOURCES, 18);
    EXPECT_EQ(NdisCommonInitializeSWCtrl(adapter_.get(), nullptr), STATUS_INSUFFICIENT_RESOURCES);
    // Three attempts, each refused by the pool all six times the allocator asks.
    EXPECT_EQ(kshim::host::FaultFired("pool"), 18u);
    EXPECT_EQ(adapter_->PortList[0], nullptr);
    EXPECT_EQ(adapter_->FwCmdThread.RunState.load(), PLATFORM_THREAD_FREE);  // no thread was created
}

TEST_F(SoftwareControl, SendThreadFailureFailsPortZeroCreation)
{
    kshim::host::FaultArm("thread.create", "", 1);
    EXPECT_EQ(NdisCommonInitializeSWCtrl(adapter_.get(), nullptr), STATUS_UNSUCCESSFUL);
    // The port stays in the array for the teardown to free.
    EXPECT_NE(adapter_->PortList[0], nullptr);
    EXPECT_EQ(adapter_->FwCmdThread.RunState.load(), PLATFORM_THREAD_FREE);
}

TEST_F(SoftwareControl, ResetAdapterCfgRestoresStationDefaults)
{
    STA_DEFAULT_CFG* cfg = &adapter_->StaDefaults;
    for (UCHAR keep : {0, 1}) {
        std::memset(cfg, 0xEE, sizeof(*cfg));
        NdisCommonResetAdapterCfg(adapter_.get(), nullptr, keep);
        EXPECT_EQ(cfg->DefaultMark, 1);
        EXPECT_EQ(cfg->Cleared, 0);
        EXPECT_EQ(cfg->SecurityDefault0, 6u);
        EXPECT_EQ(cfg->SecurityDefault1, 2u);
        EXPECT_EQ(cfg->Word, 0x100);
        EXPECT_EQ(cfg->ByteAfterWord, 0);
        EXPECT_EQ(cfg->Value, keep ? 0xEEEEEEEEEEEEEEEEull : 0ull);
    }
    EXPECT_EQ(NdisCommonReturnZero(), STATUS_SUCCESS);
}

class PortReset : public ShellTest {
protected:
    // A network device: the driver's configuration read takes "NetworkType" for the ad hoc join.
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        ShellTest::SetUp();
        port_ = CreateStationPort();
        // The device add's event-log switch and device object (the shell adapter is not the device's
        // context), and the bus context's adapter the PCI interface start gives it (it needs the bus):
        // management frames reach the transmit path.
        adapter_->Fdo = WdfDeviceWdmGetDeviceObject(adapter_->Device);  // EvtDriverDeviceAdd's (see above)
        adapter_->EnableSystemEventLog = 1;  // EvtDriverDeviceAdd's (see above)
        adapter_->HifContext->Adapter = adapter_.get();  // QZCxPciInterfaceStart's (see above)
        ASSERT_EQ(MlmeInitMemoryHandler(adapter_.get(), 20, 2048), STATUS_SUCCESS);
        IdleDialogue();
        kshim::host::TraceClear();
        kshim::host::ErrorLogClear();
        kshim::host::WifiClearIndications();
    }

    void TearDown() override
    {
        MlmeFreeMemoryHandler(adapter_.get());
        ShellTest::TearDown();
    }

    // The OS's dialogue idle, as a reset leaves it: a disassociation may go to the OS.
    void IdleDialogue() { PlatformIndicateResetAllStatus(adapter_.get(), port_); }

    // Port 0 associated with the access point kBssid and linked, as the driver records a connection.
    void Connect()
    {
        qzl_test::Associate(adapter_.get(), port_, kBssid);
        ASSERT_EQ(port_->ConnectionFlags & (PORT_CONN_CONNECTED | PORT_CONN_RESET_CLEAR),
                  PORT_CONN_CONNECTED | PORT_CONN_RESET_CLEAR);
        ASSERT_EQ(std::memcmp(port_->Bssid, kBssid, 6), 0);
    }

    // Port 0 a member of the ad hoc network kIbss ("adhocnet" on channel 6): "NetworkType" 2 through the
    // configuration read, the join request for the network and a member's beacon heard while joining
    // (the port's peer entry from the station table built once by the caller).
    void JoinAdhoc()
    {
        static constexpr UCHAR kIbss[6] = {0x02, 0xAD, 0, 0, 0, 0x01};
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 2}}));
        qzl_test::JoinRequest(adapter_.get(), port_, kIbss, "adhocnet", 6, BAND_24G);
        ASSERT_NO_FATAL_FAILURE(qzl_test::AdhocBeaconAtJoin(adapter_.get(), port_, kIbss, "adhocnet", 6));
        ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"NetworkType", 1}}));  // the next rows' configuration
    }

    // Index of the first trace containing `needle`, or -1.
    static int IndexOf(const std::string& needle)
    {
        std::vector<std::string> texts = TraceTexts();
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find(needle) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    static constexpr UCHAR kBssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    MP_PORT* port_ = nullptr;
};

TEST_F(PortReset, ConnectedStationSendsDisassociationReason8ThenIndicatesReason9)
{
    kshim::host::ClockSetManual();
    ASSERT_NO_FATAL_FAILURE(Connect());
    IdleDialogue();
    kshim::host::TraceClear();
    kshim::host::ErrorLogClear();
    kshim::host::WifiClearIndications();
    // No step but the reset writes the port's connect-request bytes: the fill shows the reset's clear.
    std::memset(port_->ConnectRequest, 0x33, sizeof(port_->ConnectRequest));
    // The port's machines are returned to their idle state: the connect machine's wait 5 and the sync
    // machine's state 2 of a connection being made (the connect task's own steps, not run here).
    port_->Mlme.CntlMachine.CurrState = 5;  // the connect task's machine step (not run: the reset's input)
    port_->Mlme.SyncMachine.CurrState = 2;  // as above
    int64_t start = kshim::host::ClockNow();
    NdisCommonInfoResetHandler(port_);

    // This adapter has no air: the frame's order against the link down is seen in the trace only (the
    // frame itself, reason 8 to the access point, on the air: PortResetOnAir).
    int disassoc = IndexOf("MlmeDisassocReqAction: machine 1 message 2 port 0 peer 02:11:22:33:44:55 reason 8");
    ASSERT_GE(disassoc, 0);
    // The disassociation frame is built and handed to the management transmit path, which frees its
    // MLME buffer once (this fixture has no transmit ring); then the link goes down, then the peer
    // leaves the OS.
    const int linkDown = IndexOf("link down of port 0");
    EXPECT_LT(disassoc, linkDown);
    EXPECT_LT(linkDown, IndexOf("PlatformIndicateDisassociation: port 0"));  // the order: trace only (as above)
    EXPECT_EQ(adapter_->Mlme.BufferPool.UsedCount, 0u);
    // A second free of the buffer is refused and traced, which is all it does.
    EXPECT_EQ(IndexOf("MLME buffer free ignored"), -1) << "the frame's buffer is freed twice";
    EXPECT_EQ(port_->Mlme.Cntl.LinkProgress & 0x30u, 0x30u);  // the link went down: started and done
    // Reason 9 reaches the OS as WDI status 7, with caller code 115.
    std::vector<qzltest::Disassociation> told = qzltest::Disassociations();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].port, 0u);
    EXPECT_EQ(told[0].peer, std::vector<UCHAR>(kBssid, kBssid + 6));
    EXPECT_EQ(told[0].status, 7u);
    EXPECT_EQ(told[0].caller, 115u);
    EXPECT_GE(kshim::host::ClockNow() - start, 25 * 10000);  // busy-wait before the link-down
    EXPECT_EQ(port_->ResetProgress, PORT_RESET_DISCONNECTING | PORT_RESET_DISASSOC_SENT);
    EXPECT_EQ(adapter_->ResetDisconnectMark, 1);
    EXPECT_EQ(port_->ResetState, 1u);
    EXPECT_EQ(adapter_->ResetState, 1u);
    // Bit 0x80 cleared by the reset, the link bit by the link down; bit 5, the OS-power-mode bit the port's
    // user configuration set at its creation, stays.
    EXPECT_EQ(port_->ConnectionFlags, 0x20u);
    EXPECT_TRUE(std::all_of(std::begin(port_->ConnectRequest), std::end(port_->ConnectRequest),
                            [](UCHAR b) { return b == 0; }));
    // The Wi-Fi Direct reset request of a port without Wi-Fi Direct roles leaves only its trace.
    EXPECT_GE(IndexOf("P2pMsInfoResetRequest: port 0"), 0);
    EXPECT_EQ(port_->Mlme.CntlMachine.CurrState, 0u);
    EXPECT_EQ(port_->Mlme.SyncMachine.CurrState, 0u);
    EXPECT_EQ(IndexOf("P2pGetClientWcid"), -1);  // a station port's look-up leaves no other trace
}

TEST_F(PortReset, WhatIsSentAndIndicatedByConnectionStateAndNdisVersion)
{
    struct Case {
        const char* what;
        ULONG connection;
        ULONG ndisVersion;
        bool disassociation;
        bool linkDown;
        bool indicated;
        bool toPeer;     // the peer is the BSSID; else the null address
        ULONG caller;
    } cases[] = {
        {"idle, 6.30", 0, NDIS_VERSION_630, false, false, false, false, 0},
        {"idle, 6.20", 0, NDIS_VERSION_620, false, false, false, false, 0},
        {"ad hoc, 6.30", PORT_STATUS_ADHOC_LINK_UP, NDIS_VERSION_630, false, true, false, false, 0},
        {"ad hoc, 6.20", PORT_STATUS_ADHOC_LINK_UP, NDIS_VERSION_620, false, true, true, false, 166},
        {"connected, 6.20", PORT_CONN_CONNECTED, NDIS_VERSION_620, true, true, true, true, 115},
    };
    ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
    ASSERT_EQ(QZCxCreatePort(adapter_.get(), 0, QZCX_PORT_FLAGS_STATION), STATUS_SUCCESS);  // its peer entry
    for (const Case& c : cases) {
        if ((c.connection & PORT_CONN_CONNECTED) != 0) {
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
        if ((c.connection & PORT_STATUS_ADHOC_LINK_UP) != 0) {
            ASSERT_NO_FATAL_FAILURE(JoinAdhoc());
        }
        kshim::host::TraceClear();
        kshim::host::ErrorLogClear();
        kshim::host::WifiClearIndications();
        IdleDialogue();  // each disassociation leaves the mask at 17
        // The OS's NDIS version, which the hardware preparation copies (NdisGetVersion).
        adapter_->CommonBlock->NdisVersion = c.ndisVersion;  // QZCxAllocateResource's copy, made once per device
        // A link up under way (its first step sets the mark, its last clears it): a link down, linked or
        // not, ends it.
        port_->Mlme.Cntl.LinkUpInProgress = 1;  // the link up's first step (MlmeCntLinkUp): its mark alone, mid-way
        NdisCommonInfoResetHandler(port_);
        // No air here: the frame's hand-over is seen in the trace (on the air: PortResetOnAir).
        EXPECT_EQ(IndexOf("MlmeDisassocReqAction: machine 1 message 2") >= 0, c.disassociation) << c.what;
        EXPECT_EQ(adapter_->Mlme.BufferPool.UsedCount, 0u) << c.what;
        EXPECT_EQ(IndexOf("MLME buffer free ignored"), -1) << c.what;  // a second free's line is all it does
        EXPECT_EQ(port_->Mlme.Cntl.LinkUpInProgress == 0, c.linkDown) << c.what;
        std::vector<qzltest::Disassociation> told = qzltest::Disassociations();
        ASSERT_EQ(told.size(), c.indicated ? 1u : 0u) << c.what;
        if (c.indicated) {
            // Reasons 7 (connecting) and 9 (connected) both reach the OS as WDI status 7.
            EXPECT_EQ(told[0].status, 7u) << c.what;
            EXPECT_EQ(told[0].caller, c.caller) << c.what;
            EXPECT_EQ(told[0].peer, c.toPeer ? std::vector<UCHAR>(kBssid, kBssid + 6) : std::vector<UCHAR>(6, 0))
                << c.what;
        }
        // The request's trace is its only outcome on a port without Wi-Fi Direct roles.
        EXPECT_EQ(IndexOf("P2pMsInfoResetRequest: port 0") >= 0, c.ndisVersion >= NDIS_VERSION_630) << c.what;
    }
}

TEST_F(PortReset, MissingElementSkipsOnlyTheDisassociationFrame)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    IdleDialogue();
    kshim::host::TraceClear();
    kshim::host::ErrorLogClear();
    kshim::host::WifiClearIndications();
    kshim::host::FaultArm("pool", "ZV19", 1, STATUS_INSUFFICIENT_RESOURCES, 6);
    NdisCommonInfoResetHandler(port_);
    // No air here: a frame handed over would show in the trace.
    EXPECT_EQ(IndexOf("MlmeDisassocReqAction: machine 1 message 2"), -1) << "no element for the disassociation";
    EXPECT_EQ(port_->Mlme.Cntl.LinkProgress & 0x30u, 0x30u);  // the link still went down
    std::vector<qzltest::Disassociation> told = qzltest::Disassociations();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].status, 7u);
    EXPECT_EQ(told[0].caller, 115u);
}

TEST_F(PortReset, WiFiDirectClientLooksUpItsGroupOwnerEntry)
{
    ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
    MP_PORT* client = CreatePort(2, 32);
    // The client associated with its group owner and linked: the association entered the group
    // owner's entry.
    qzl_test::Associate(adapter_.get(), client, kBssid);
    ASSERT_NE(client->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
    ASSERT_EQ(std::memcmp(client->Bssid, kBssid, 6), 0);
    ASSERT_NE(MacTableLookup(adapter_.get(), client, kBssid), nullptr);
    const LONG free = adapter_->MacTabPool.FreeCount;
    NdisCommonInfoResetHandler(client);
    // After the reset's link down and its look-up of the group owner's entry, the group owner's
    // address is no longer found, and no entry went back to the pool or was taken from it.
    EXPECT_EQ(MacTableLookup(adapter_.get(), client, kBssid), nullptr);
    EXPECT_EQ(adapter_->MacTabPool.FreeCount, free);
    // A port other than 0 ends its reset before the adapter-wide values (NDIS 6.30).
    EXPECT_EQ(adapter_->ConnValueWord, 0);
    EXPECT_EQ(CountTraces("port 2 reset ends here"), 1u);  // the early end's only mark besides the value above
}

TEST_F(PortReset, KeysAreClearedUnlessSecuredAndRemovedUnlessAnotherLinkNeedsThem)
{
    struct Case {
        const char* what;
        ULONG securityState;
        ULONG portState;
        bool port0Connected;
        bool clientLinkUp;  // a Wi-Fi Direct client link is up (the role flag its link up sets)
        bool groupOwnerUp;  // a Wi-Fi Direct group owner runs (started by its own start routine)
        bool keyAreaCleared;
        bool keysRemoved;
    } cases[] = {
        // No step of the driver sets a port's security state: the key area is always cleared. A port the
        // OS creates has state 0 (only port 0's bring-up gives 1); no step gives state 2, whose row shows
        // the reset's branch that keeps the keys.
        {"plain", 0, 0, false, false, false, true, true},
        {"port state 2", 0, 2, false, false, false, true, false},
        {"port 0 connected", 0, 0, true, false, false, true, false},
        // Only port 0's link or an active group owner keeps the keys: a client link does not.
        {"a Wi-Fi Direct client link up", 0, 0, false, true, false, true, true},
        {"a Wi-Fi Direct group owner active", 0, 0, false, false, true, true, false},
    };
    MP_PORT* go = nullptr;
    ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
    MP_PORT* port = CreatePort(1, 1);
    for (const Case& c : cases) {
        if (c.port0Connected) {
            ASSERT_NO_FATAL_FAILURE(Connect());
        }
        kshim::host::TraceClear();
        (void)c.securityState;
        // The port's state word as the creation leaves it (0), or the row's state 2.
        port->State = c.portState;  // the creation's 0; no writer gives 2 (the row shows the branch)
        // No step but the reset writes a port's key count, key area and key mark: the fills show what
        // the reset clears.
        port->KeyCount = 4;  // no writer but the reset: a fill
        port->KeyInstalled = 1;  // no writer but the reset: a fill
        std::memset(port->KeyArea, 0x11, sizeof(port->KeyArea));
        // A static key in slot 2 (the OS's WEP key, index 2): removing every key of the port clears it.
        const UCHAR wep[5] = {1, 2, 3, 4, 5};
        ASSERT_EQ(MlmeInfoAddKey(adapter_.get(), port, nullptr, 2, DOT11_CIPHER_ALGO_WEP40, sizeof(wep), wep, 0, 0),
                  STATUS_SUCCESS)
            << c.what;
        ASSERT_EQ(port->Keys.SharedKey.Slot[2].KeyLen, 5u) << c.what;
        // A Wi-Fi Direct client's link up (MlmeCntLinkUp) sets the role flag: not run on this adapter.
        adapter_->P2pBlock->P2pRoleFlags = c.clientLinkUp ? P2P_ROLE_CLIENT_UP : 0;  // the link up's (see above)
        if (c.groupOwnerUp) {
            go = CreatePort(2, 16);
            // The start's channel request finds no firmware on this adapter (its status); the group
            // owner runs all the same.
            (void)P2pMsStartGo(adapter_.get(), go, 0);
            ASSERT_NE(adapter_->P2pBlock->P2pRoleFlags & P2P_ROLE_GO_UP, 0u) << c.what;
        }
        NdisCommonInfoResetHandler(port);
        EXPECT_EQ(port->KeyCount == 0, c.keyAreaCleared) << c.what;
        EXPECT_EQ(port->KeyArea[191] == 0, c.keyAreaCleared) << c.what;
        EXPECT_EQ(port->Keys.SharedKey.Slot[2].CipherAlg == 0 && port->Keys.SharedKey.Slot[2].KeyLen == 0,
                  c.keysRemoved)
            << c.what;
        EXPECT_EQ(port->KeyInstalled == 0, c.keysRemoved) << c.what;
        if (c.port0Connected) {
            MlmeCntLinkDown(port_, 0);
            ASSERT_EQ(port_->ConnectionFlags & PORT_CONN_CONNECTED, 0u);
        }
    }
    if (go != nullptr) {
        P2pMsStopGo(adapter_.get(), go);
    }
}

// No step of the driver sets the roaming mark or a pending PHY-mode change: the reset reports no
// roaming completion and applies no PHY mode.
TEST_F(PortReset, PortZeroResetsAdapterValues)
{
    struct Case {
        UCHAR override;
    } cases[] = {{0}, {5}};
    for (const Case& c : cases) {
        kshim::host::TraceClear();
        // No step but the reset writes these adapter and port values: the fills show what it clears.
        adapter_->ConnValueWord = 7;  // no writer but the reset: a fill
        std::memset(adapter_->ConnValues, 0x44, sizeof(adapter_->ConnValues));
        std::memset(adapter_->StaStateBytes, 0x44, sizeof(adapter_->StaStateBytes));
        std::memset(port_->StaResetState, 0x44, sizeof(port_->StaResetState));
        adapter_->ResetValues[0] = adapter_->ResetValues[1] = 9;  // no writer but the reset: a fill
        // HT off through a mode without it.
        ASSERT_EQ(MlmeInfoSetPhyMode(adapter_.get(), port_, PHY_11BG_MIXED, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(port_->Rate.HtEnable, 0);
        // The override of a pending change: only the port's initialisation (none) and the reset write
        // it; the rows show the reset leaves it when no change is pending.
        port_->PhyModeOverride = c.override;  // the initialisation's 0; no writer gives 5
        port_->ResetRequest = 1;  // no writer but the reset: a fill
        NdisCommonInfoResetHandler(port_);
        EXPECT_EQ(adapter_->ConnValueWord, 32);
        EXPECT_EQ(adapter_->ConnValues[31], 0);
        EXPECT_EQ(adapter_->StaStateBytes[9], 0);
        EXPECT_EQ(port_->StaResetState[15], 0);
        EXPECT_EQ(adapter_->ResetValues[1], 0u);
        EXPECT_EQ(port_->ResetRequest, 0);
        // The roaming completion point sends nothing to the OS: its trace is its only outcome.
        EXPECT_EQ(CountTraces("roaming completion of port 0: status 6"), 0u);
        // No PHY mode applied: HT stays off in the port's rate record, which the transmit path reads.
        EXPECT_EQ(port_->Rate.HtEnable, 0);
        EXPECT_EQ(qzltest::NotBuiltCalls("MlmeInfoSetHtVht"), 0u);
        EXPECT_EQ(port_->PhyModeChangePending, 0);
        EXPECT_EQ(port_->PhyModeOverride, c.override) << "no pending change to end";
    }
}

TEST_F(PortReset, PortZeroEndsTheCompanionDevicePortsDiscovery)
{
    MP_PORT* device = CreatePort(3, 8);
    // The device port's discovery under way and the group's client state: the OS's discover task and a
    // client's association (steps of the Wi-Fi Direct subsystem not run on this adapter), port 0 on a
    // channel its join would give it, and the discovery mark the OS's discover request sets.
    device->P2pState.DiscoveryFlags = P2P_DISCOVERY_PENDING | 0x10;  // the OS's discover task (StartDiscoveryScan): no firmware
    device->P2pState.StateValue = 20;  // as above
    ASSERT_EQ(adapter_->P2pBlock->DevicePort, device);  // the device operation mode names it
    adapter_->P2pBlock->State = P2P_I_AM_CLIENT_ASSOC_AUTH;  // a client's association: not run here
    port_->Channel = {BAND_5G, 36, 42, BW_80};  // the join's channel grant: not run here
    port_->SavedChannel = {BAND_24G, 6, 6, BW_20};  // the link up's (MlmeCntLinkUp): not run here
    AdapterSetFlag(adapter_.get(), ADAPTER_FLAG_OS_SCAN, __func__);
    adapter_->P2pDiscoveryRunning = 1;  // the OS's discover request (StartDiscoveryScan): no firmware
    NdisCommonInfoResetHandler(port_);
    EXPECT_EQ(adapter_->OsScanPendingAtReset, 1);
    EXPECT_EQ(device->P2pState.StateValue, static_cast<ULONG>(P2P_STATE_IDLE));
    EXPECT_EQ(device->P2pState.ModeValue, 3u);
    EXPECT_EQ(device->P2pState.DiscoveryFlags, 0x10u);
    EXPECT_EQ(adapter_->P2pDiscoveryRunning, 0) << "the device port's discovery was completed";
    // Port 0's role index, which would have the saved channel restored at 2, keeps its start value.
    EXPECT_EQ(port_->Channel.PrimaryChannel, 36);
    EXPECT_EQ(port_->Channel.Band, static_cast<ULONG>(BAND_5G));

    // Nothing pending: nothing completed.
    adapter_->P2pDiscoveryRunning = 1;  // as above
    NdisCommonInfoResetHandler(port_);
    EXPECT_EQ(adapter_->P2pDiscoveryRunning, 1);
}

TEST_F(PortReset, NullPortIsTracedOnly)
{
    NdisCommonInfoResetHandler(nullptr);
    EXPECT_EQ(CountTraces("reset without a port"), 1u);  // nothing to reset: the trace is all
}

}  // namespace
