// The P2P command thread and its command handler.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/wificx_peer.h"
#include "p2p_engine/p2p_fixture.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "support/crossings.h"

namespace {

using p2ptest::Addr;
using p2ptest::Address;
using p2ptest::P2pTest;

class P2pCommands : public P2pTest {
protected:
    bool NetworkDevice() const override { return true; }

    void SetUp() override
    {
        P2pTest::SetUp();
        kshim::host::ResetPeerRecords();
        station_ = Port(0, EXTSTA);
        // The configuration read of the adapter's start: "WfdListenChannel" 6, which the device's
        // creation copies: it listens on channel 6.
        ReadRegistry({{"WfdListenChannel", 6}});
        device_ = Port(3, WFD_DEVICE);
        ASSERT_EQ(device_->P2pListenChannel, 6);
    }
    // The OS's listen state (the firmware takes and grants the listen's channel request, then is told
    // to forget it): the device's listen state is on.
    void Listen()
    {
        ASSERT_EQ(NdisWdiSetP2pListenState(A(), device_, 8), STATUS_SUCCESS);
        ASSERT_EQ(device_->P2pListenState, 1);
        ForgetFirmwareCommands();
    }
    void TearDown() override
    {
        kshim::host::ResetPeerRecords();
        P2pTest::TearDown();
    }
    // The OS's GO negotiation request on the device port (the send-action-frame task's request): the
    // exchange is under way (state 43) and its time-out counts from here; the port keeps the frame and
    // the send command it posted is taken from the queue.
    void OsSendsGoNegotiationRequest()
    {
        P2pTest::OsSendsGoNegotiationRequest(device_, OsGoNegotiationRequest());
        EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x2000000A});
    }
    BOOLEAN Run(MP_PORT* port, ULONG id, const void* payload = nullptr, ULONG length = 0)
    {
        return P2PCmdHandler(A(), port, id, static_cast<PUCHAR>(const_cast<void*>(payload)), length);
    }
    static NETADAPTER FakeNetAdapter(uintptr_t n) { return reinterpret_cast<NETADAPTER>(0x1000 + n); }

    // The firmware took one record, the abort of the grant held on `channel` of band 1; none is held now.
    void ExpectOneAbortOf(UCHAR channel)
    {
        const std::vector<p2ptest::Privilege> taken = Privileges();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].action, 1);
        EXPECT_EQ(taken[0].channel, channel);
        EXPECT_EQ(taken[0].band, 1);
        EXPECT_EQ(adapter_->ChPrivilegeHeld, 0);
    }

    // The firmware took `count` listen requests in all: channel 6 of band 1 for 4000 ms, request kind 1.
    void ExpectListenRequests(size_t count)
    {
        size_t n = 0;
        for (const p2ptest::Privilege& p : Privileges()) {
            if (p.action != 0) {
                continue;
            }
            ++n;
            EXPECT_EQ(p.channel, 6);
            EXPECT_EQ(p.band, 1);
            EXPECT_EQ(p.kind, 1);
            EXPECT_EQ(p.durationMs, 4000u);
        }
        EXPECT_EQ(n, count);
    }

    MP_PORT* station_ = nullptr;
    MP_PORT* device_ = nullptr;
};

TEST_F(P2pCommands, ThreadRunsPostedCommandsInOrder)
{
    StartThreads();
    adapter_->P2pCounter = 7;  // a marker: no routine counts it up, the clear command clears it
    ASSERT_EQ(QZEnqueueInternalCmd(A(), device_, P2P_CMD_CLEAR_COUNTER, nullptr, 0), STATUS_SUCCESS);
    // The record back in its pool (under the pool's lock) means the P2P thread is done with it.
    ASSERT_TRUE(Eventually([&] { return FreeCount(&adapter_->Cmd.InternalPool) == 32; }));
    ASSERT_EQ(adapter_->P2pCounter, 0u);
    // Unknown ids are traced and their records returned.
    ASSERT_EQ(QZEnqueueInternalCmd(A(), device_, 0x20000011, nullptr, 0), STATUS_SUCCESS);
    ASSERT_EQ(QZEnqueueInternalCmd(A(), device_, 0x20000012, nullptr, 0), STATUS_SUCCESS);
    // An unknown id has no outcome but its trace and its record coming back (checked below).
    ASSERT_TRUE(Eventually([&] { return CountTraces("has no handler") == 2; }));
    auto texts = TraceTexts();
    auto first = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("0x20000011") != std::string::npos; });
    auto second = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("0x20000012") != std::string::npos; });
    EXPECT_LT(first, second);
    EXPECT_TRUE(Eventually([&] { return FreeCount(&adapter_->Cmd.InternalPool) == 32; }));
}

TEST_F(P2pCommands, CommandsQueuedBeforeHaltingOrSuspendAreDroppedAndTheirRecordsReturned)
{
    StartThreads();
    // The thread body is running (its start routine no longer looks at the halting bits).
    adapter_->P2pCounter = 7;  // a marker, as above
    ASSERT_EQ(QZEnqueueInternalCmd(A(), device_, P2P_CMD_CLEAR_COUNTER, nullptr, 0), STATUS_SUCCESS);
    // The record back in its pool (under the pool's lock) means the P2P thread is done with it.
    ASSERT_TRUE(Eventually([&] { return FreeCount(&adapter_->Cmd.InternalPool) == 32; }));
    ASSERT_EQ(adapter_->P2pCounter, 0u);
    for (ULONG flag : {ADAPTER_FLAG_HALT_IN_PROGRESS, ADAPTER_FLAG_NOT_RESPONDING, ADAPTER_FLAG_PCI_SUSPENDED}) {
        adapter_->P2pCounter = 7;  // a marker, as above
        // A command posted just before the flag is set: the thread is held off, so the post leaves it
        // queued; the flag is set, then the resume wakes the thread for it.
        ASSERT_TRUE(P2pCmdHandlerHoldOff(A())) << flag;
        ASSERT_EQ(QZEnqueueInternalCmd(A(), device_, P2P_CMD_CLEAR_COUNTER, nullptr, 0), STATUS_SUCCESS) << flag;
        ASSERT_EQ(QueueCount(&Block()->CmdQueue), 1u) << flag;
        AdapterSetFlag(A(), flag, "test");
        P2pCmdHandlerResume(A());
        // The record back in its pool with the marker kept: the command was dropped, not run.
        ASSERT_TRUE(Eventually([&] { return FreeCount(&adapter_->Cmd.InternalPool) == 32; })) << flag;
        EXPECT_EQ(adapter_->P2pCounter, 7u) << flag;
        AdapterClearFlag(A(), flag, "test");
    }
}

TEST_F(P2pCommands, AHoldKeepsCommandsQueuedUntilTheResume)
{
    StartThreads();
    ASSERT_TRUE(P2pCmdHandlerHoldOff(A()));
    // A second hold waits for the first; it is refused once the wait ends.
    EXPECT_FALSE(P2pCmdHandlerHoldOff(A()));
    adapter_->P2pCounter = 7;  // a marker, as above
    ASSERT_EQ(QZEnqueueInternalCmd(A(), device_, P2P_CMD_CLEAR_COUNTER, nullptr, 0), STATUS_SUCCESS);
    ASSERT_TRUE(kshim::host::WaitIdle());
    EXPECT_EQ(adapter_->P2pCounter, 7u);
    EXPECT_EQ(FreeCount(&adapter_->Cmd.InternalPool), 31u);
    P2pCmdHandlerResume(A());
    ASSERT_TRUE(Eventually([&] { return FreeCount(&adapter_->Cmd.InternalPool) == 32; }));
    EXPECT_EQ(adapter_->P2pCounter, 0u);
}

TEST_F(P2pCommands, PostsAreRefusedOnceTheThreadsStop)
{
    StartThreads();
    StopThreads();
    EXPECT_EQ(QZEnqueueInternalCmd(A(), device_, P2P_CMD_TICK, nullptr, 0), STATUS_UNSUCCESSFUL);
}

TEST_F(P2pCommands, AbsenceCommandIsAcceptedWithoutEffect)
{
    // Markers: an operating client's state (its formation would set it) and the counter.
    station_->P2pConnectState = P2P_I_AM_CLIENT_OP;
    adapter_->P2pCounter = 3;
    kshim::host::TraceClear();
    EXPECT_TRUE(Run(station_, P2P_CMD_NOA_ACCEPT));
    EXPECT_EQ(station_->P2pConnectState, P2P_I_AM_CLIENT_OP);
    EXPECT_EQ(adapter_->P2pCounter, 3u);
    // Nothing crosses a boundary for this command: that it leaves no trace either shows it did nothing.
    EXPECT_TRUE(kshim::host::TraceSnapshot().empty());
}

TEST_F(P2pCommands, TickAdvancesTheCountersOnlyWhileTheDeviceIsEnabled)
{
    P2pUserCfgInit(A(), device_);  // the Wi-Fi Direct defaults: the device port disabled
    ASSERT_EQ(device_->P2pDiscoState, P2P_DISABLE);
    EXPECT_TRUE(Run(device_, P2P_CMD_TICK));
    EXPECT_EQ(device_->P2pStateTicks, 0u);
    ASSERT_EQ(P2pMsEnable(A(), device_), STATUS_SUCCESS);  // the device mode's enable: idle again
    ASSERT_EQ(device_->P2pDiscoState, P2P_IDLE);
    // The OS's GO negotiation request starts an exchange; the first tick advances every count.
    OsSendsGoNegotiationRequest();
    EXPECT_TRUE(Run(device_, P2P_CMD_TICK));
    EXPECT_EQ(device_->P2pStateTicks, 1u);
    EXPECT_EQ(device_->P2pFormationTicks, 1u);
    for (ULONG t : device_->P2pExtraTicks) {
        EXPECT_EQ(t, 1u);
    }
    EXPECT_EQ(device_->P2pMsStateTicks, 1u);
    // The OS-driven time-out runs on a new enough OS only: 300 ticks keep the exchange, 301 end it.
    Ticks(device_, 299);
    EXPECT_EQ(device_->P2pMsStateTicks, 300u);
    EXPECT_EQ(device_->P2pMsState, P2pMs_STATE_FORMATION);
    EXPECT_TRUE(Run(device_, P2P_CMD_TICK));
    EXPECT_EQ(device_->P2pMsStateTicks, 301u);
    EXPECT_EQ(device_->P2pMsState, P2pMs_STATE_IDLE);
    // An older OS: hardware preparation copies the platform's NDIS version (QZCxAllocateResource), which
    // this fixture's adapter, no device's context, does not run.
    adapter_->CommonBlock->NdisVersion = NDIS_VERSION_629;
    OsSendsGoNegotiationRequest();  // the exchange again
    Ticks(device_, 301);
    EXPECT_EQ(device_->P2pStateTicks, 602u);  // the 301 ticks above and these
    EXPECT_EQ(device_->P2pMsStateTicks, 301u);
    EXPECT_EQ(device_->P2pMsState, P2pMs_STATE_FORMATION);
}

TEST_F(P2pCommands, FormationEndDeletesFormingPeersAndClearsTheirMarks)
{
    P2pGroupTabInit(A());
    Address a = Addr(1), b = Addr(2), c = Addr(3);
    UCHAR kept = P2pGroupTabInsert(A(), a.data(), P2PSTATE_GO_DISCO_COMMAND, nullptr, 0);    // 8
    UCHAR gone = P2pGroupTabInsert(A(), b.data(), P2PSTATE_INVITE_COMMAND, nullptr, 0);      // 9
    UCHAR gone2 = P2pGroupTabInsert(A(), c.data(), P2PSTATE_GO_OPERATING, nullptr, 0);       // 34
    // A formation under way, written: the kept peer's marks come from five kinds of the peer's frames
    // (each its own mark), whose request handlers answer through the PCI transmit path that this adapter
    // (no bus interface start) lacks; the port's states are the formation's scan's; the connection records
    // have no writer but this clear. The search state through the listen phase's own setter.
    Block()->GroupTable[kept].FormFlags = 0x1F;
    P2pSetDiscoState(station_, P2P_SEARCH);
    station_->P2pConnectState = P2P_DO_GO_SCAN_DONE;
    station_->P2pConnRecordFlag = 1;
    station_->P2pConnRecords[1][7] = 9;
    EXPECT_TRUE(Run(station_, P2P_CMD_FORMATION_END));
    EXPECT_EQ(Block()->GroupTable[kept].State, P2PSTATE_GO_DISCO_COMMAND);
    EXPECT_EQ(Block()->GroupTable[kept].FormFlags, 0x07);
    EXPECT_EQ(Block()->GroupTable[gone].State, P2PSTATE_NONE);
    EXPECT_EQ(Block()->GroupTable[gone2].State, P2PSTATE_NONE);
    EXPECT_EQ(Block()->GroupEntryCount, 1);
    EXPECT_EQ(station_->P2pConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(station_->P2pDiscoState, P2P_IDLE);
    EXPECT_EQ(station_->P2pWpsDevicePasswordId, 0xFFFF);
    EXPECT_EQ(station_->P2pConnRecordFlag, 0);
    EXPECT_EQ(station_->P2pConnRecords[1][7], 0);
    // P2pGotoIdle (0, 2) set the discovery length.
    EXPECT_EQ(station_->P2pDiscoTicks, 2u);
}

TEST_F(P2pCommands, ConnectionResetReturnsTheDeviceSideToIdle)
{
    // A formation under way (a running client would leave); its connect state is the formation's (not run
    // here), its listen state set through the discovery state's setter.
    P2pSetDiscoState(station_, P2P_LISTEN);
    station_->P2pConnectState = P2P_DO_GO_SCAN_DONE;
    Ticks(station_, 55);
    ASSERT_EQ(station_->P2pFormationTicks, 55u);
    StationLinksUp(station_, 36);
    EXPECT_TRUE(Run(station_, P2P_CMD_CONNECTION_RESET));
    EXPECT_EQ(station_->P2pConnectState, P2P_CONNECT_IDLE);
    EXPECT_EQ(station_->P2pDiscoState, P2P_IDLE);
    EXPECT_EQ(station_->P2pFormationTicks, 55u);  // kept while the station is connected
    StationLinksDown(station_);
    EXPECT_TRUE(Run(station_, P2P_CMD_CONNECTION_RESET));
    EXPECT_EQ(station_->P2pFormationTicks, 0u);
    // The group-formation byte, which would restart an autonomous group owner at 16, keeps its start
    // value: the reset leaves the port idle.
    EXPECT_NE(station_->P2pGroupMode, 16);
    EXPECT_NE(station_->OpMode, 3u);
}

TEST_F(P2pCommands, SendAndAckCommandsSetTheMachineSignalFromByte30)
{
    UCHAR record[39] = {};
    record[P2P_ACTION_SUBTYPE_OFFSET] = 7;
    EXPECT_TRUE(Run(device_, P2P_CMD_ACTION_SEND, record, sizeof(record)));
    // The send step found no frame of the OS to send: the machine is back at rest.
    EXPECT_EQ(device_->P2pActState, P2P_NULL_STATE);
    EXPECT_EQ(device_->P2pActSignal, 7);
    record[P2P_ACTION_SUBTYPE_OFFSET] = P2P_GOT_ACK;
    // A waiting state of the action machine: its send step enters it once the frame is on the PCI
    // transmit path, which this adapter (no bus interface start) does not have.
    device_->P2pActState = 103;
    EXPECT_TRUE(Run(device_, P2P_CMD_ACTION_ACK, record, sizeof(record)));
    EXPECT_EQ(device_->P2pActState, 103);
    EXPECT_EQ(device_->P2pActSignal, P2P_GOT_ACK);
    // A record too short to hold the signal changes nothing.
    EXPECT_TRUE(Run(device_, P2P_CMD_ACTION_SEND, record, P2P_ACTION_SUBTYPE_OFFSET));
    EXPECT_EQ(device_->P2pActState, 103);
    EXPECT_EQ(CountTraces("has no signal"), 1u);  // the refusal's only outcome besides the unchanged state
}

TEST_F(P2pCommands, ChannelSwitchNotificationIsCompletedOnceForTwoPosts)
{
    MP_PORT* go = Port(2, WFD_GO);
    MultiChannelInitGrant(go);  // as the port's creation does: the switch restarts the group owner
    go->NetAdapter = FakeNetAdapter(2);
    // No routine arms the pending notification (the driver only takes the flag back): armed by hand,
    // as is the OS's net adapter of this adapter without the OS's adapter creation.
    go->P2pCsaNotifyArmed.store(1);
    EXPECT_TRUE(Run(go, P2P_CMD_ECSA_SWITCH));
    EXPECT_TRUE(Run(go, P2P_CMD_ECSA_SWITCH));
    const auto net = go->NetAdapter;
    EXPECT_EQ(kshim::host::ChannelSwitchCompletions(net), 1u);
    EXPECT_EQ(go->P2pCsaNotifyArmed.load(), 0u);
    // A group owner without a net adapter, and a hotspot group owner, complete nothing.
    go->NetAdapter = nullptr;  // the fake adapter taken back
    go->P2pCsaNotifyArmed.store(1);
    EXPECT_TRUE(Run(go, P2P_CMD_ECSA_SWITCH));
    EXPECT_EQ(go->P2pCsaNotifyArmed.load(), 0u);
    EXPECT_EQ(kshim::host::ChannelSwitchCompletions(net), 1u);
    EXPECT_EQ(kshim::host::ChannelSwitchCompletions(nullptr), 0u) << "a completion without an adapter";
    // The OS's group-owner capability with Cross Connection (0x10) makes the group a hotspot: the restart
    // on the new channel marks the group and the port so, and the armed notification is left alone.
    (void)PostedP2pCommands();
    NdisWdiSetP2pGroupOwnerCapability(A(), go, 0x10, 4);
    EXPECT_EQ(PostedP2pCommands(), std::vector<ULONG>{0x20000006u}) << "the running group owner's beacon update";
    go->P2pCsaNotifyArmed.store(1);
    EXPECT_TRUE(Run(go, P2P_CMD_ECSA_SWITCH));
    EXPECT_EQ(go->Go.GoIsHotspot, 1);
    EXPECT_EQ(go->HotspotGo, 1);
    EXPECT_EQ(go->P2pCsaNotifyArmed.load(), 1u);
    EXPECT_EQ(kshim::host::ChannelSwitchCompletions(net), 1u);
    EXPECT_EQ(kshim::host::ChannelSwitchCompletions(nullptr), 0u);
    (void)PostedP2pCommands();  // whatever the restart posted
}

TEST_F(P2pCommands, GroupOwnerRemovesAPeerWithoutAStationEntry)
{
    MP_PORT* go = Port(2, WFD_GO);
    go->NetAdapter = FakeNetAdapter(2);  // the OS's net adapter (no adapter creation in this fixture)
    Address peer = Addr(0x42);
    EXPECT_TRUE(Run(go, P2P_CMD_PEER_REMOVE, peer.data(), 6));
    auto calls = kshim::host::PeerCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].add);
    EXPECT_EQ(calls[0].adapter, go->NetAdapter);
    EXPECT_EQ(std::memcmp(calls[0].address.data(), peer.data(), 6), 0);
    // Any other port needs the peer's station entry.
    MP_PORT* client = Port(4, WFD_CLIENT);
    client->NetAdapter = FakeNetAdapter(4);  // as above
    EXPECT_TRUE(Run(client, P2P_CMD_PEER_REMOVE, peer.data(), 6));
    EXPECT_TRUE(Run(client, P2P_CMD_PEER_ADD, peer.data(), 6));
    EXPECT_EQ(kshim::host::PeerCalls().size(), 1u);
    // A payload without a whole address is refused.
    EXPECT_TRUE(Run(go, P2P_CMD_PEER_REMOVE, peer.data(), 5));
    EXPECT_EQ(kshim::host::PeerCalls().size(), 1u);
    EXPECT_EQ(CountTraces("has no address"), 1u);  // the refusal's only outcome besides no peer call
}

// A group owner's client is written to the system event log once as the OS learns of it and once as
// the OS forgets it, with the count of clients connected, whether the station table's peer call comes at
// passive level or at dispatch level. At dispatch level the WiFiCx call is left to the P2P command
// thread, which is handed the address alone (a departed client's entry is gone by the time it runs).
TEST_F(P2pCommands, AGroupOwnersClientIsLoggedOnceWhicheverLevelItsPeerCallsComeAt)
{
    // The driver's device add (EvtDriverDeviceAdd) copies the device object and the service's
    // "EnableSystemEventLog" into the device's own adapter; this fixture's adapter is no device's context.
    adapter_->Fdo = WdfDeviceWdmGetDeviceObject(adapter_->Device);
    adapter_->EnableSystemEventLog = 1;
    MP_PORT* go = Port(2, WFD_GO);
    go->NetAdapter = FakeNetAdapter(2);  // the OS's net adapter (no adapter creation in this fixture)
    // The call at the row's level; the P2P commands it posted then run as the command thread runs them.
    const auto atLevel = [&](KIRQL level, const auto& call) {
        KIRQL old = PASSIVE_LEVEL;
        if (level != PASSIVE_LEVEL) {
            KeRaiseIrql(level, &old);
        }
        call();
        if (level != PASSIVE_LEVEL) {
            KeLowerIrql(old);
        }
    };
    const auto runPosted = [&] {
        std::vector<ULONG> ids;
        while (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter_->P2pBlock->CmdQueue)) {
            ids.push_back(cmd->CmdId);
            (void)P2PCmdHandler(A(), adapter_->PortList[cmd->PortIndex], cmd->CmdId, cmd->Payload, cmd->PayloadLength);
            QzReturnInternalCmdBuffer(A(), cmd);
        }
        return ids;
    };
    const auto logged = [] {
        std::vector<std::pair<ULONG, std::string>> out;
        for (const auto& e : kshim::host::ErrorLogSnapshot()) {
            std::string text(e.dumpData.begin(), e.dumpData.end());
            text.erase(text.find_last_not_of('\0') + 1);
            out.emplace_back(e.errorCode, text);
        }
        return out;
    };
    struct Row {
        const char* what;
        KIRQL level;
        std::vector<ULONG> addPosts, removePosts;  // P2P commands posted by the add and by the removal
    };
    const Row rows[] = {
        {"passive level", PASSIVE_LEVEL, {}, {}},
        {"dispatch level", DISPATCH_LEVEL, {0x20000020}, {0x20000019}},
    };
    UCHAR last = 0x61;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        kshim::host::ResetPeerRecords();
        kshim::host::ErrorLogClear();
        const Address peer = Addr(last++);
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(A(), go, peer.data(), TRUE);
        ASSERT_NE(e, nullptr);
        const std::string id = std::to_string(e->WlanIdx);
        const std::string text = ", PeerId = " + id + ", PeerAddr = 2:11:22:33:44:" + (r.level == PASSIVE_LEVEL ? "61" : "62") + "\n";

        atLevel(r.level, [&] { MacTabAddPeer(A(), go, e, peer.data()); });
        EXPECT_EQ(runPosted(), r.addPosts);
        EXPECT_EQ(adapter_->GoClientCount, 1u);
        atLevel(r.level, [&] { MacTabRemovePeer(A(), go, e, peer.data()); });
        EXPECT_EQ(runPosted(), r.removePosts);
        EXPECT_EQ(adapter_->GoClientCount, 0u);

        const auto calls = kshim::host::PeerCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].add);
        EXPECT_FALSE(calls[1].add);
        for (const auto& c : calls) {
            EXPECT_EQ(c.adapter, go->NetAdapter);
            EXPECT_EQ(std::memcmp(c.address.data(), peer.data(), 6), 0);
        }
        const std::vector<std::pair<ULONG, std::string>> expected = {
            {0x40020FA2u, "Connected Clients :1" + text},
            {0x40020FA3u, "Remaining Connected Clients :0" + text},
        };
        EXPECT_EQ(logged(), expected);
    }
    // A station's access point is no client: its add and removal write nothing and count nothing.
    kshim::host::ErrorLogClear();
    const Address ap = Addr(0x70);
    PMAC_TABLE_ENTRY toAp = MacTableInsertEntry(A(), station_, ap.data(), TRUE);
    ASSERT_NE(toAp, nullptr);
    MacTabAddPeer(A(), station_, toAp, ap.data());
    MacTabRemovePeer(A(), station_, toAp, ap.data());
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(adapter_->GoClientCount, 0u);
    kshim::host::ResetPeerRecords();
    kshim::host::ErrorLogClear();
    go->NetAdapter = nullptr;  // the fake adapter taken back before the port goes
}

// The peer commands of a client port tell WiFiCx of its group owner once and mark the port's link
// flags (bit 21) while the OS knows the peer; a group owner's ports keep the bit clear.
TEST_F(P2pCommands, PeerCommandsMarkAClientsLinkFlagsButNotAGroupOwners)
{
    constexpr ULONG kPeerKnown = 1u << 21;
    struct Row {
        const char* what;
        ULONG index;
        ULONG type;
        ULONG bitAfterAdd;
    };
    const Row rows[] = {{"client", 4, WFD_CLIENT, kPeerKnown}, {"group owner", 2, WFD_GO, 0}};
    UCHAR last = 0x51;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        kshim::host::ResetPeerRecords();
        MP_PORT* port = Port(r.index, r.type);
        port->NetAdapter = FakeNetAdapter(r.index);  // the OS's net adapter (no adapter creation in this fixture)
        const Address peer = Addr(last++);
        ASSERT_NE(MacTableInsertEntry(A(), port, peer.data(), TRUE), nullptr);
        EXPECT_TRUE(Run(port, P2P_CMD_PEER_ADD, peer.data(), 6));
        EXPECT_TRUE(Run(port, P2P_CMD_PEER_ADD, peer.data(), 6));  // a second add calls nothing
        EXPECT_EQ(port->ConnectionFlags & kPeerKnown, r.bitAfterAdd);
        EXPECT_TRUE(Run(port, P2P_CMD_PEER_REMOVE, peer.data(), 6));
        EXPECT_EQ(port->ConnectionFlags & kPeerKnown, 0u);
        const auto calls = kshim::host::PeerCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].add);
        EXPECT_FALSE(calls[1].add);
        port->NetAdapter = nullptr;  // the fake adapter taken back before the port goes
    }
    kshim::host::ResetPeerRecords();
}

TEST_F(P2pCommands, DwellEndResumesTheListenPhase)
{
    TakeFirmwareCommands();
    kshim::host::ClockSetManual();
    ASSERT_EQ(MlmePortTimeInit(A(), device_), STATUS_SUCCESS);  // the port's timers, as port set-up binds them
    Listen();
    // The mark an OS send request leaves on the listen it stopped (reached through that request in
    // listen_suspend_test); set directly here to reach the connected-station branch.
    device_->P2pResumeListen = 1;
    StationLinksUp(station_, 36);
    EXPECT_TRUE(Run(device_, P2P_CMD_DWELL_END));
    EXPECT_EQ(device_->P2pResumeListen, 0);
    ExpectListenRequests(1);
    EXPECT_EQ(device_->P2pListenSTASwitchTimer.Pending.load(), 1);
    EXPECT_EQ(device_->P2pListenSTASwitchTimer.PeriodMs, 1000u);
    // Its expiry marks the device's listen to resume and posts the command again, whose run starts the
    // listen once more (a second request for channel 6) and arms the switch again.
    kshim::host::ClockAdvanceMs(1000);
    EXPECT_TRUE(Eventually([&] { return QueueCount(&Block()->CmdQueue) == 1; }));
    ASSERT_EQ(Block()->CmdQueue.Head->CmdId, P2P_CMD_DWELL_END);
    if (PINTERNAL_CMD posted = QzDequeueCmdQueueLocked(&Block()->CmdQueue)) {
        EXPECT_TRUE(Run(device_, posted->CmdId));
        QzReturnInternalCmdBuffer(A(), posted);
    }
    ExpectListenRequests(2);
    EXPECT_EQ(device_->P2pListenSTASwitchTimer.Pending.load(), 1);
    // Nothing while a group owner is up: the OS starts one.
    device_->P2pResumeListen = 1;  // the request's mark, as above
    SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
    MP_PORT* go = Port(2, WFD_GO);
    StartGroupOwner(go, "DIRECT-qz", 6);
    ASSERT_NE(Block()->P2pRoleFlags & P2P_ROLE_GO_UP, 0u);
    EXPECT_TRUE(Run(device_, P2P_CMD_DWELL_END));
    EXPECT_EQ(device_->P2pResumeListen, 1);
    PlatformFreeTimer(&device_->P2pListenSTASwitchTimer);
    while (PINTERNAL_CMD r = QzDequeueCmdQueueLocked(&Block()->CmdQueue)) {
        QzReturnInternalCmdBuffer(A(), r);
    }
}

TEST_F(P2pCommands, ListenSwitchRestartsTheListenStateUnlessSuspended)
{
    TakeFirmwareCommands();
    Listen();
    EXPECT_TRUE(Run(device_, P2P_CMD_LISTEN_SWITCH));
    ExpectListenRequests(1);
    AdapterSetFlag(A(), ADAPTER_FLAG_PCI_SUSPENDED, "test");
    EXPECT_TRUE(Run(device_, P2P_CMD_LISTEN_SWITCH));
    ExpectListenRequests(1);
    AdapterClearFlag(A(), ADAPTER_FLAG_PCI_SUSPENDED, "test");
}

TEST_F(P2pCommands, PrivilegeEventCompletesAnOutstandingDiscovery)
{
    TakeFirmwareCommands();
    // A grant is held, so the release the event asks for reaches the firmware as an abort.
    QzCmdChPrivilegeRecordGrant(A(), device_->BssIndex, 6, BAND_24G);  // the firmware's grant of channel 6
    ASSERT_EQ(device_->Channel.PrimaryChannel, 6);  // the device listens on channel 6 (its enable put it there)
    EXPECT_TRUE(Run(device_, P2P_CMD_PRIVILEGE_EVENT));
    EXPECT_TRUE(Privileges().empty());
    // A discovery in flight whose end waits for an outstanding channel privilege: the OS's discover task
    // for one device (the discovery runs, its filter is kept), a channel privilege asked for meanwhile,
    // and the discovery's end, deferred by it. The firmware's grant event then takes the flag back.
    ASSERT_EQ(MlmePortTimeInit(A(), device_), STATUS_SUCCESS);  // the port's timers, as port set-up binds them
    ASSERT_EQ(OsDiscoversDevice(device_, Addr(0x61)), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->P2pDiscoveryRunning, 1);
    ASSERT_NE(device_->P2pMs.DiscoverFilterFlags, 0);
    AdapterSetFlag(A(), ADAPTER_FLAG_CH_PRIVILEGE, "test");
    ASSERT_EQ(P2pMsIndicateDiscoverComplete(A(), device_), STATUS_SUCCESS);
    ASSERT_EQ(adapter_->DiscoveryPrivilege, 1);
    AdapterClearFlag(A(), ADAPTER_FLAG_CH_PRIVILEGE, "test");
    // What the discovery sent so far is forgotten; the firmware's grant of channel 6 is held again.
    ForgetFirmwareCommands();
    QzCmdChPrivilegeRecordGrant(A(), device_->BssIndex, 6, BAND_24G);
    EXPECT_TRUE(Run(device_, P2P_CMD_PRIVILEGE_EVENT));
    EXPECT_EQ(adapter_->DiscoveryPrivilege, 0);
    ExpectOneAbortOf(6);
    // The deferred end of the discovery ran.
    EXPECT_EQ(adapter_->P2pDiscoveryRunning, 0);
    EXPECT_EQ(device_->P2pMs.DiscoverFilterFlags, 0);
    (void)MlmePortFreeTimer(A(), device_);
}

TEST_F(P2pCommands, SendTaskAbortReleasesThePrivilegeAndPostsTheAcknowledgement)
{
    TakeFirmwareCommands();
    QzCmdChPrivilegeRecordGrant(A(), device_->BssIndex, 11, BAND_24G);  // the firmware's grant of channel 11
    EXPECT_TRUE(Run(device_, P2P_CMD_SEND_TASK_ABORT));
    ExpectOneAbortOf(11);
    ASSERT_EQ(QueueCount(&Block()->CmdQueue), 1u);
    PINTERNAL_CMD posted = QzDequeueCmdQueueLocked(&Block()->CmdQueue);
    EXPECT_EQ(posted->CmdId, P2P_CMD_ACTION_GOT_ACK);
    EXPECT_EQ(posted->PortIndex, 3u);
    QzReturnInternalCmdBuffer(A(), posted);
    // Without a frame waiting for its status the acknowledgement is only traced.
    EXPECT_TRUE(Run(device_, P2P_CMD_ACTION_GOT_ACK));
    // Nothing is sent or posted then: the trace is the step's only outcome.
    EXPECT_EQ(CountTraces("transmit status without a frame waiting for it"), 1u);
}

TEST_F(P2pCommands, GroupOwnerBeaconUpdateNeedsARunningGroupOwner)
{
    TakeFirmwareCommands();
    // A port the OS did not make a group owner names none: no beacon template goes to the firmware.
    EXPECT_TRUE(Run(station_, P2P_CMD_GO_UPDATE_BEACON));
    size_t stationTemplates = 0;
    for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
        stationTemplates += c.cmdId == 0x18 ? 1 : 0;
    }
    EXPECT_EQ(stationTemplates, 0u);
    // (The beacon builder refuses a port that is no group owner as well: only the trace tells the
    // command's own check from the builder's.)
    EXPECT_EQ(CountTraces("no running group owner at port 0"), 1u);
    // The OS makes port 2 the group owner: the port notes its number, and the commands posted for it
    // update its own beacon.
    MP_PORT* go = Port(2, WFD_GO);
    ASSERT_EQ(NdisWdiSetCurrentOperationMode(A(), go, NdisWdiGetOpModeValue(A(), 16)), STATUS_SUCCESS);
    EXPECT_EQ(go->P2pGoPortIndex, 2);
    // A group-owner port whose beacon has not started sends no template.
    EXPECT_TRUE(Run(go, P2P_CMD_GO_UPDATE_BEACON_NOA));
    auto templates = [&] {
        size_t n = 0;
        for (const sim::fw::LegacyCommand& c : FirmwareCommands()) {
            n += c.cmdId == 0x18 && c.payload.size() >= 2 && c.payload[0] == 1 && c.payload[1] == go->BssIndex;
        }
        return n;
    };
    EXPECT_EQ(templates(), 0u);
    // The OS starts the group: it runs (operation mode 3) and its beacon has started.
    SetPlan({{1, BAND_24G}, {6, BAND_24G}, {11, BAND_24G}});
    StartGroupOwner(go, "DIRECT-qz", 6);
    ASSERT_EQ(go->Go.BeaconStarted, 1);
    ForgetFirmwareCommands();  // the start's own template
    EXPECT_TRUE(Run(go, P2P_CMD_GO_BEACON_UPDATE));
    EXPECT_EQ(templates(), 1u);
    // No routine makes a port the OS created inactive again: the inactive group owner is made by hand.
    go->Active = 0;
    EXPECT_TRUE(Run(go, P2P_CMD_GO_UPDATE_BEACON));
    EXPECT_EQ(templates(), 1u) << "an inactive group owner's beacon is not updated";
}

}  // namespace
