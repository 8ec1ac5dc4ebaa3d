// The state-machine framework, the MLME handler's dispatch, the thread, the restart of a port's
// machines and the MLME start-up and shut-down.
#include <atomic>
#include <memory>

#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeassoc_types.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/common/hal_desc.h"
#include "mlme/mlme_fixture.h"

namespace mlmetest {
namespace {

// What the recording actions saw.
struct Seen {
    ULONG machine;
    ULONG message;
    ULONG port;
    ULONG length;
};
std::vector<Seen> g_seen;
std::function<void(PMP_ADAPTER, PMLME_QUEUE_ELEM)> g_onAction;

VOID Record(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    g_seen.push_back({elem->Machine, elem->MsgType, elem->PortIndex, elem->MsgLen});
    if (g_onAction) {
        g_onAction(adapter, elem);
    }
}

// Entry/exit rows that log their calls.
std::vector<std::string> g_calls;
VOID Entry0(PMP_ADAPTER, PMP_PORT) { g_calls.push_back("entry0"); }
VOID Exit0(PMP_ADAPTER, PMP_PORT) { g_calls.push_back("exit0"); }
VOID Entry1(PMP_ADAPTER, PMP_PORT) { g_calls.push_back("entry1"); }
VOID Exit1(PMP_ADAPTER, PMP_PORT) { g_calls.push_back("exit1"); }
VOID Handler1(PMP_ADAPTER, PMLME_QUEUE_ELEM) { g_calls.push_back("handler1"); }
VOID Handler1b(PMP_ADAPTER, PMLME_QUEUE_ELEM) { g_calls.push_back("handler1b"); }

const ENTRY_EXIT_STATE kRows[] = {
    {0, Entry0, nullptr, Exit0},
    {1, nullptr, Handler1, nullptr},
    {1, Entry1, Handler1b, Exit1},
};

class Machines : public MlmeTest {
protected:
    void SetUp() override
    {
        MlmeTest::SetUp();
        g_seen.clear();
        g_calls.clear();
        g_onAction = nullptr;
    }
    void TearDown() override
    {
        g_onAction = nullptr;
        MlmeTest::TearDown();
    }
};

TEST_F(Machines, ATableMachineIgnoresCellsOutsideItsTable)
{
    STATE_MACHINE machine{};
    PSTATE_MACHINE_FUNC table[5 * 11] = {};
    machine.Flag = 9;
    StateMachineInit(&machine, table, 5, 11, Drop, 3, 0);
    EXPECT_EQ(machine.CurrState, 3u);
    EXPECT_EQ(machine.Flag, 0);
    for (PSTATE_MACHINE_FUNC f : table) {
        EXPECT_EQ(f, &Drop);
    }
    StateMachineSetAction(&machine, 5, 0, Record);
    StateMachineSetAction(&machine, 0, 11, Record);
    StateMachineSetAction(&machine, 0xFFFFFFFFu, 0, Record);
    for (PSTATE_MACHINE_FUNC f : table) {
        EXPECT_EQ(f, &Drop);
    }
    StateMachineSetAction(&machine, 4, 10, Record);
    EXPECT_EQ(table[4 * 11 + 10], &Record);

    // With a base, messages below it are outside too.
    StateMachineInit(&machine, table, 1, 3, Drop, 0, 100);
    StateMachineSetAction(&machine, 0, 99, Record);
    StateMachineSetAction(&machine, 0, 103, Record);
    StateMachineSetAction(&machine, 0, 102, Record);
    EXPECT_EQ(table[0], &Drop);
    EXPECT_EQ(table[2], &Record);
}

TEST_F(Machines, EntryExitMachineRunsTheFirstMatchingRows)
{
    MP_PORT* port = StationPort();
    ENTRY_EXIT_STATE_MACHINE machine{port, 3, 0, kRows};
    MLME_QUEUE_ELEM elem{};
    StateMachineHandle(adapter_, &machine, &elem);  // state 0 has no handler
    EXPECT_TRUE(g_calls.empty());

    StateMachineSetState(adapter_, &machine, 1);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"exit0", "entry1"}));
    EXPECT_EQ(StateMachineGetState(&machine), 1u);
    g_calls.clear();
    StateMachineHandle(adapter_, &machine, &elem);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"handler1"}));

    g_calls.clear();
    StateMachineSetState(adapter_, &machine, 1);  // to the same state: exit and entry again
    EXPECT_EQ(g_calls, (std::vector<std::string>{"exit1", "entry1"}));

    g_calls.clear();
    StateMachineSetState(adapter_, &machine, 7);  // no row: only the old state's exit
    EXPECT_EQ(g_calls, (std::vector<std::string>{"exit1"}));
    EXPECT_EQ(StateMachineGetState(&machine), 7u);
}

TEST_F(Machines, StartUpBuildsPort0sMachinesAndTheBufferPool)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    struct Dim {
        const char* name;
        const STATE_MACHINE& machine;
        ULONG states;
        ULONG messages;
    };
    const MLME_PORT_BLOCK& m = port0->Mlme;
    const Dim dims[] = {
        {"assoc", m.AssocMachine, 4, 11},   {"auth", m.AuthMachine, 3, 3},
        {"sae", m.SaeMachine, 5, 5},        {"auth rsp", m.AuthRspMachine, 2, 3},
        {"sync", m.SyncMachine, 5, 11},     {"twt", m.TwtMachine, 1, 10},
        {"pmf", m.PmfMachine, 2, 4},        {"p2p action", m.P2pActionMachine, 1, 12},
        {"ap assoc", m.ApAssocMachine, 1, 6}, {"ap auth", m.ApAuthMachine, 1, 2},
        {"ap auth rsp", m.ApAuthRspMachine, 1, 3}, {"ap sync", m.ApSyncMachine, 1, 3},
    };
    for (const Dim& d : dims) {
        EXPECT_EQ(d.machine.NrState, d.states) << d.name;
        EXPECT_EQ(d.machine.NrMsg, d.messages) << d.name;
        EXPECT_EQ(d.machine.CurrState, 0u) << d.name;
        EXPECT_EQ(d.machine.Base, 0) << d.name;
        ASSERT_NE(d.machine.TransFunc, nullptr) << d.name;
        // The target-wake-time machine acts on every message of its one state, the authentication
        // machine on the time-out in its last state, the authentication-response machine on a
        // deauthentication in either state and the SA Query machine arms its confirm timer while
        // querying; the access point's association machine cleans a peer up, its authentication-response
        // machine takes a deauthentication and its sync machine a probe response as their last
        // messages, the P2P action machine sends a GAS comeback response; the others drop their last
        // message.
        const std::string name = d.name;
        if (name != "twt" && name != "auth" && name != "auth rsp" && name != "pmf" && name != "ap assoc" &&
            name != "ap auth rsp" && name != "ap sync" && name != "p2p action") {
            EXPECT_EQ(d.machine.TransFunc[d.states * d.messages - 1], &Drop) << d.name;
        } else {
            EXPECT_NE(d.machine.TransFunc[d.states * d.messages - 1], &Drop) << d.name;
        }
    }
    EXPECT_EQ(m.ActionMachine.Port, port0);
    EXPECT_EQ(adapter_->MlmeQueue, &adapter_->Mlme.Queue);
    EXPECT_EQ(adapter_->Mlme.BufferPool.BlocksCreated, 20u);
    EXPECT_EQ(adapter_->Mlme.BufferPool.FreeCount, 20u);
    // The 20 buffer blocks and the roaming-candidate table, both under the MLME's tag.
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV05"), 21u);
}

TEST_F(Machines, StartUpWithoutBuffersStillBuildsPort0sMachines)
{
    StationPort();
    ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_), STATUS_SUCCESS);
    kshim::host::FaultArm("pool", "ZV05", 4, STATUS_INSUFFICIENT_RESOURCES, 6);
    EXPECT_EQ(MlmeInit(adapter_), STATUS_UNSUCCESSFUL);  // the allocator's status after its retries
    EXPECT_EQ(adapter_->Mlme.BufferPool.BlocksCreated, 3u);
    EXPECT_EQ(adapter_->Mlme.BufferPool.Ready, 1);
    EXPECT_EQ(adapter_->PortList[0]->Mlme.SyncMachine.NrMsg, 11u);
    EXPECT_EQ(adapter_->Mlme.Initialized.load(), 0);
    MlmeHalt(adapter_, adapter_->PortList[0]);  // gives the three blocks back
}

TEST_F(Machines, TheHandlerRunsEachMessageOnItsMachineInOrder)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    MP_PORT* port1 = CreatePort(1, 2);
    // The recording actions are the test's own cells (`StateMachineSetAction`); port 0's sync machine
    // records in the idle state the start-up leaves it in, where message 5 is a Drop cell.
    ASSERT_EQ(port0->Mlme.SyncMachine.CurrState, static_cast<ULONG>(SYNC_IDLE));
    ASSERT_EQ(port0->Mlme.SyncMachine.TransFunc[SYNC_IDLE * SYNC_MACHINE_MSGS + 5], &Drop);
    StateMachineSetAction(&port0->Mlme.SyncMachine, SYNC_IDLE, 3, Record);
    StateMachineSetAction(&port1->Mlme.AssocMachine, 0, 2, Record);
    StateMachineSetAction(&port1->Mlme.SaeMachine, 0, 4, Record);

    const UCHAR body[8] = {};
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 3, 5, body));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port1, MLME_WPS_STATE_MACHINE, 1, 0, nullptr));  // no handler
    ASSERT_TRUE(MlmeEnqueue(adapter_, port1, MLME_ASSOC_STATE_MACHINE, 2, 8, body));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 5, 0, nullptr));  // a Drop cell
    ASSERT_TRUE(MlmeEnqueue(adapter_, port1, MLME_SAE_STATE_MACHINE, 4, 1, body));
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);

    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].machine, 4u);
    EXPECT_EQ(g_seen[0].message, 3u);
    EXPECT_EQ(g_seen[0].port, 0u);
    EXPECT_EQ(g_seen[0].length, 5u);
    EXPECT_EQ(g_seen[1].machine, 1u);
    EXPECT_EQ(g_seen[1].port, 1u);
    EXPECT_EQ(g_seen[2].machine, 20u);
    EXPECT_EQ(Queued(), 0u);
    // A message without a handler, or for a Drop cell, is consumed with nothing but its trace line: the
    // line is the only outcome (the absent handler calls and the empty queue are checked above).
    EXPECT_EQ(CountTraces("MLME machine 9 has no handler"), 1u);
    EXPECT_EQ(CountTraces("Drop: port 0 machine 4 message 5"), 1u);
    for (const MLME_QUEUE_ELEM& elem : adapter_->Mlme.Queue.Entry) {
        EXPECT_EQ(elem.Occupied, 0);
        EXPECT_EQ(elem.MsgLen, 0u);
    }
    EXPECT_EQ(adapter_->Mlme.HandlerRunning, 0);
}

TEST_F(Machines, MessagesOutsideTheMachineAndForConnectControlOrActions)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 11, 0, nullptr));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_CNTL_STATE_MACHINE, 41, 0, nullptr));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_ACTION_STATE_MACHINE, 4, 0, nullptr));
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    // The discarded messages change no state and send nothing: their trace lines are the only outcome.
    EXPECT_EQ(CountTraces("message 11 out of range, discarded"), 1u);
    EXPECT_EQ(CountTraces("MlmeCntlMachinePerformAction: state 0 message 41"), 1u);
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(Machines, AMessageForAMissingPortStopsTheDrain)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    MP_PORT* port2 = CreatePort(2, 2);
    StateMachineSetAction(&port0->Mlme.SyncMachine, 0, 1, Record);
    ASSERT_TRUE(MlmeEnqueue(adapter_, port2, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    // The port's slot is empty while its message waits (the slot the teardown's port release empties):
    // no routine frees a port while the MLME core runs, so the slot is emptied here and filled again
    // for the teardown.
    adapter_->PortList[2] = nullptr;
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(Queued(), 1u);  // the drain stopped; the next run takes port 0's message
    EXPECT_EQ(adapter_->Mlme.Queue.Entry[0].Occupied, 0);
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(g_seen.size(), 1u);
    adapter_->PortList[2] = port2;  // filled again for the teardown (see above)
}

TEST_F(Machines, WhileARestartRunsMessagesQueueButAreNotRun)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    StateMachineSetAction(&port0->Mlme.SyncMachine, 0, 1, Record);
    AdapterSetFlag(adapter_, ADAPTER_FLAG_MLME_RESTARTING, "test");
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    EXPECT_FALSE(MlmeEnqueueForRecv(adapter_, port0, 1, 0, 0, 0, 24, MgmtFrame(8).data()));
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(Queued(), 1u);
    AdapterClearFlag(adapter_, ADAPTER_FLAG_MLME_RESTARTING, "test");
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(Machines, TheMlmeThreadRunsPostedMessages)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    std::atomic<int> runs{0};
    StateMachineSetAction(&port0->Mlme.SyncMachine, 0, 2, Record);
    g_onAction = [&](PMP_ADAPTER, PMLME_QUEUE_ELEM) { runs.fetch_add(1); };
    PlatformInitThread(adapter_, adapter_, &adapter_->MlmeThread, MlmeThreadProc, "MlmeThread");
    ASSERT_EQ(PlatformRunThread(adapter_, &adapter_->MlmeThread), STATUS_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 2, 0, nullptr));
    }
    EXPECT_TRUE(Eventually([&] { return runs.load() == 5; }));
    EXPECT_TRUE(Eventually([&] { return Queued() == 0; }));
}

TEST_F(Machines, FourProducersAndTheMlmeThreadLoseNothingAndKeepEachProducersOrder)
{
    StartMlme();
    MP_PORT* port0 = adapter_->PortList[0];
    constexpr int kProducers = 4;
    constexpr ULONG kEach = 400;
    std::atomic<ULONG> total{0};
    std::vector<ULONG> next(kProducers, 0);
    std::atomic<int> outOfOrder{0};
    StateMachineSetAction(&port0->Mlme.SyncMachine, 0, 6, Record);
    g_onAction = [&](PMP_ADAPTER, PMLME_QUEUE_ELEM elem) {
        ULONG producer = elem->Msg[0];
        ULONG sequence = 0;
        std::memcpy(&sequence, elem->Msg + 1, 4);
        if (producer >= kProducers || sequence != next[producer]) {
            outOfOrder.fetch_add(1);
        } else {
            ++next[producer];
        }
        total.fetch_add(1);
    };
    g_seen.reserve(kProducers * kEach);
    PlatformInitThread(adapter_, adapter_, &adapter_->MlmeThread, MlmeThreadProc, "MlmeThread");
    ASSERT_EQ(PlatformRunThread(adapter_, &adapter_->MlmeThread), STATUS_SUCCESS);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (ULONG i = 0; i < kEach; ++i) {
                UCHAR body[5] = {static_cast<UCHAR>(p)};
                std::memcpy(body + 1, &i, 4);
                while (!MlmeEnqueue(adapter_, port0, MLME_SYNC_STATE_MACHINE, 6, sizeof(body), body)) {
                    std::this_thread::yield();  // full: the MLME thread makes room
                }
            }
        });
    }
    for (std::thread& t : producers) {
        t.join();
    }
    EXPECT_TRUE(Eventually([&] { return total.load() == kProducers * kEach; }));
    EXPECT_EQ(outOfOrder.load(), 0);
}

// ---- restart ---------------------------------------------------------------------------------------------
class Restart : public Machines {
protected:
    void SetUp() override
    {
        Machines::SetUp();
        StartMlme();
        port0_ = adapter_->PortList[0];
        port1_ = CreatePort(1, 2);
    }
    MP_PORT* port0_ = nullptr;
    MP_PORT* port1_ = nullptr;
};

TEST_F(Restart, OnlyThePortsMessagesLeaveTheQueueTheOthersKeepOrderAndReceiveData)
{
    // The receive path's band and channel of the last frame, from the channel field of the chip's
    // receive descriptor (channel 100), taken before it queues the frame, which this test queues itself.
    AsicRxBandChannel(DESC_GEN_ARVEL2X, 100, &adapter_->LastRxBand, &adapter_->LastRxChannel);
    ASSERT_EQ(adapter_->LastRxBand, static_cast<ULONG>(BAND_5G));
    auto beacon = MgmtFrame(8, {0xB0});
    ULONG value = 0;
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 4, &(value = 1)));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port1_, MLME_SYNC_STATE_MACHINE, 1, 4, &(value = 2)));
    ASSERT_TRUE(MlmeEnqueueForRecv(adapter_, port0_, 7, 0xC1, 0xC2, 0xC3, static_cast<ULONG>(beacon.size()),
                                   beacon.data()));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port1_, MLME_ASSOC_STATE_MACHINE, 2, 4, &(value = 4)));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_AUTH_STATE_MACHINE, 0, 4, &(value = 5)));
    AsicRxBandChannel(DESC_GEN_ARVEL2X, 36, &adapter_->LastRxBand, &adapter_->LastRxChannel);  // a later frame's

    ASSERT_EQ(MlmeRestartStateMachine(adapter_, port1_), STATUS_SUCCESS);

    auto elems = QueuedElements();
    ASSERT_EQ(elems.size(), 3u);
    ULONG first = 0;
    std::memcpy(&first, elems[0]->Msg, 4);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(elems[1]->Machine, 4u);
    EXPECT_EQ(elems[1]->MsgType, 3u);
    EXPECT_EQ(elems[1]->WlanIdx, 7);
    EXPECT_EQ(elems[1]->Rssi0, 0xC1);
    EXPECT_EQ(elems[1]->Rssi2, 0xC3);
    EXPECT_EQ(elems[1]->Band, BAND_5G);
    EXPECT_EQ(elems[1]->Channel, 100);  // the channel it was received on, not the port's
    EXPECT_EQ(elems[1]->MsgLen, beacon.size());
    EXPECT_EQ(elems[1]->Msg[24], 0xB0);
    ULONG last = 0;
    std::memcpy(&last, elems[2]->Msg, 4);
    EXPECT_EQ(last, 5u);
    for (const MLME_QUEUE_ELEM* e : elems) {
        EXPECT_EQ(e->PortIndex, 0u);
    }
    EXPECT_FALSE(AdapterTestFlags(adapter_, ADAPTER_FLAG_MLME_RESTARTING));
    EXPECT_EQ(adapter_->Mlme.HandlerRunning, 0);
    // The purge's copy is freed: the 20 buffer blocks and the roaming-candidate table are left.
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV05"), 21u);
}

TEST_F(Restart, WithoutMemoryForThePurgeEveryMessageIsDiscarded)
{
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port1_, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    kshim::host::FaultArm("pool", "ZV05", 1, STATUS_INSUFFICIENT_RESOURCES, 6);
    ASSERT_EQ(MlmeRestartStateMachine(adapter_, port1_), STATUS_SUCCESS);
    kshim::host::FaultClearAll();  // the refusals the purge did not take stay out of the next test
    EXPECT_EQ(Queued(), 0u);
    for (const MLME_QUEUE_ELEM& elem : adapter_->Mlme.Queue.Entry) {
        EXPECT_EQ(elem.Occupied, 0);
    }
}

TEST_F(Restart, MachinesReturnToIdleExceptTwtAndTheAccessPointMachines)
{
    // Port 1's connect machine waits for the OS's scan (state 8): the OS's scan request (any BSS type,
    // active, no SSID list), run by the MLME handler.
    UCHAR request[56] = {};
    request[0] = 3;
    request[12] = 1;
    ULONG written = 0;
    ULONG needed = 0;
    ASSERT_EQ(MlmeScanRequest(adapter_, port1_, request, sizeof(request), &written, &needed), STATUS_SUCCESS);
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    ASSERT_EQ(port1_->Mlme.CntlMachine.CurrState, 8u);
    // The association machine waits for its disassociation to go out (state 3) and the authentication
    // machine for the access point's answer (state 1): the connect machine's requests, a disassociation
    // (reason 3) and an open-system authentication of the access point, each handed to its machine's
    // action as the MLME handler hands a dequeued message. Not through the handler itself: the
    // disassociation's 0 ms time-out fires on the timer thread at once, clock or no clock, and a handler
    // still draining the other messages would take the machine back to idle with it. Here the time-out
    // waits in the queue (no MLME thread runs), as it would behind a handler busy elsewhere. The clock
    // stands meanwhile, so the authentication's time-out does not come.
    kshim::host::ClockSetManual();
    const std::unique_ptr<void, void (*)(void*)> autoClock(this, [](void*) { kshim::host::ClockSetAuto(); });
    for (MP_PORT* port : {port0_, port1_}) {
        // The dequeued messages: the handler's arguments, filled as MlmeEnqueue fills a queue element.
        MLME_QUEUE_ELEM message{};
        message.PortIndex = port->PortNumber;
        message.Machine = MLME_ASSOC_STATE_MACHINE;
        message.MsgType = MT2_MLME_DISASSOC_REQ;
        MLME_DISASSOC_REQ_STRUCT leave = {};
        std::memcpy(leave.Addr, kAp, 6);
        leave.Reason = 3;
        message.MsgLen = sizeof(leave);
        std::memcpy(message.Msg, &leave, sizeof(leave));
        ASSERT_EQ(MlmeDisassocReqAction(adapter_, &message), STATUS_SUCCESS);
        message.Machine = MLME_AUTH_STATE_MACHINE;
        message.MsgType = MT2_MLME_AUTH_REQ;
        MLME_AUTH_REQ auth;
        MlmeCntAuthParamFill(port, &auth, kAp, AUTH_ALG_OPEN);
        message.MsgLen = sizeof(auth);
        std::memcpy(message.Msg, &auth, sizeof(auth));
        MlmeAuthReqAction(adapter_, &message);
    }
    // Each disassociation's time-out posted (its timer armed and fired), so none arrives after the restart.
    ASSERT_TRUE(qzl_test::Eventually([&] { return Queued() == 2; }));
    // Written: the states the other machines' own steps give, one per machine, and the counters a
    // restart clears; reaching each would take a connection, an SAE exchange and frames received. The
    // sync machine's state 4 is entered by no step. The TWT, Wi-Fi Direct action and access-point sync
    // machines have one state only: state 1 stands for "not idle" to show which ones the restart leaves alone.
    for (MP_PORT* port : {port0_, port1_}) {
        MLME_PORT_BLOCK& m = port->Mlme;
        ASSERT_EQ(m.AssocMachine.CurrState, static_cast<ULONG>(ASSOC_STATE_WAIT_DISASSOC));
        ASSERT_EQ(m.AuthMachine.CurrState, static_cast<ULONG>(AUTH_STATE_WAIT_SEQ2));
        // The OS's abort of its connect asks for the connect machine's reset.
        MlmeCntlSetSmReset(adapter_, port);
        ASSERT_EQ(m.CntlMachine.ResetRequest, 1);
        m.AuthRspMachine.CurrState = 1;
        m.SyncMachine.CurrState = 4;
        m.PmfMachine.CurrState = 1;
        m.SaeMachine.CurrState = 4;
        m.P2pActionMachine.CurrState = 1;
        m.TwtMachine.CurrState = 1;
        m.ApSyncMachine.CurrState = 1;
        m.SaeStatus = 77;
        m.SaeRetransCount = 3;
        m.P2pPublicActionState = 5;
    }
    port1_->Mlme.ActionMachine = {port1_, 3, 1, kRows};
    adapter_->Mlme.ConnectRetryCount = 4;

    ASSERT_EQ(MlmeRestartStateMachine(adapter_, port1_), STATUS_SUCCESS);
    const MLME_PORT_BLOCK& m = port1_->Mlme;
    EXPECT_EQ(m.CntlMachine.CurrState, 0u);
    EXPECT_EQ(m.CntlMachine.ResetRequest, 0);
    for (ULONG state : {m.AssocMachine.CurrState, m.AuthMachine.CurrState, m.AuthRspMachine.CurrState,
                        m.SyncMachine.CurrState, m.PmfMachine.CurrState, m.SaeMachine.CurrState,
                        m.P2pActionMachine.CurrState, m.ActionMachine.CurrentState}) {
        EXPECT_EQ(state, 0u);
    }
    EXPECT_EQ(g_calls, (std::vector<std::string>{"exit1", "entry0"}));
    EXPECT_EQ(m.TwtMachine.CurrState, 1u);
    EXPECT_EQ(m.ApSyncMachine.CurrState, 1u);
    EXPECT_EQ(m.SaeStatus, 0);
    EXPECT_EQ(m.SaeRetransCount, 0);
    EXPECT_EQ(m.P2pPublicActionState, 0u);
    EXPECT_EQ(adapter_->Mlme.ConnectRetryCount, 0u);
    EXPECT_EQ(port0_->Mlme.SyncMachine.CurrState, 4u);  // another port is left alone
    EXPECT_EQ(port0_->Mlme.AssocMachine.CurrState, static_cast<ULONG>(ASSOC_STATE_WAIT_DISASSOC));
}

// The OS's scan request as the scan request routine checks it: a 56-byte header (BSS type at 0, scan
// type at 12, SSID list offset at 20 counted from byte 56, SSID count at 24) and 36-byte SSID entries. A
// refused request posts nothing and owes no completion; an accepted one reaches the connect machine.
TEST_F(Restart, TheOsScanRequestIsCheckedBeforeAnythingIsPosted)
{
    struct Row {
        const char* what;
        ULONG length;
        ULONG bssType;
        ULONG scanType;
        ULONG ssidLength;  // one SSID entry when not 0
        NTSTATUS status;
    };
    const Row rows[] = {
        {"56 bytes, no SSID", 56, 3, 1, 0, STATUS_SUCCESS},
        {"55 bytes", 55, 3, 1, 0, static_cast<NTSTATUS>(0xC0010014)},
        {"an SSID of 32 bytes", 92, 1, 2, 32, STATUS_SUCCESS},
        {"an SSID of 33 bytes", 92, 1, 2, 33, static_cast<NTSTATUS>(0xC0010014)},
        {"BSS type 0", 56, 0, 1, 0, static_cast<NTSTATUS>(0xC00000BB)},
        {"BSS type 4", 56, 4, 1, 0, static_cast<NTSTATUS>(0xC00000BB)},
        {"scan type 4", 56, 1, 4, 0, static_cast<NTSTATUS>(0xC00000BB)},
        {"scan type 3 with bit 31", 56, 2, 0x80000003, 0, STATUS_SUCCESS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<UCHAR> request(92, 0);
        std::memcpy(&request[0], &r.bssType, 4);
        std::memcpy(&request[12], &r.scanType, 4);
        if (r.ssidLength != 0) {
            const ULONG one = 1;
            std::memcpy(&request[24], &one, 4);
            std::memcpy(&request[56], &r.ssidLength, 4);
        }
        ULONG written = 0;
        ULONG needed = 0;
        adapter_->Mlme.ScanReqPending = 0;
        EXPECT_EQ(MlmeScanRequest(adapter_, port1_, request.data(), r.length, &written, &needed), r.status);
        EXPECT_EQ(needed, 56u);
        const bool posted = !MlmeQueueEmpty(&adapter_->Mlme.Queue);
        EXPECT_EQ(posted, r.status == STATUS_SUCCESS);
        EXPECT_EQ(adapter_->Mlme.ScanReqPending, r.status == STATUS_SUCCESS ? 1 : 0);
        ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
        if (r.status == STATUS_SUCCESS) {
            EXPECT_EQ(written, r.length);
            EXPECT_EQ(port1_->Mlme.CntlMachine.CurrState, 8u) << "the connect machine waits for the scan";
        }
    }
}

TEST_F(Restart, Port0AlsoEndsAnOwedScanAndClearsItsAdapterState)
{
    // An OS scan request of 56 bytes (any BSS type, active, no SSID list), taken by the scan request
    // routine: from then on its completion is owed.
    UCHAR request[56] = {};
    request[0] = 3;
    request[12] = 1;
    const auto owedScan = [&](MP_PORT* port) {
        ULONG written = 0;
        ULONG needed = 0;
        ASSERT_EQ(MlmeScanRequest(adapter_, port, request, sizeof(request), &written, &needed), STATUS_SUCCESS);
        // The OS's scan task is outstanding. Written: the task's handler sets it before it calls the scan
        // request (ndiswdi.cpp), and that handler answers the OS's request itself.
        adapter_->OsScanRequest = 1;
    };
    struct Case {
        MP_PORT* port;
        bool port0Steps;
    };
    for (Case c : {Case{port1_, false}, Case{port0_, true}}) {
        kshim::host::TraceClear();
        ASSERT_NO_FATAL_FAILURE(owedScan(port0_));
        // Written: no routine sets these two (the restart and the scan request only clear them).
        adapter_->Mlme.AutoReconnectPending = 1;
        adapter_->Mlme.SplitScanProgress = 3;
        AdapterSetFlag(adapter_, 0x2000u | 0x8000u, "test");
        ASSERT_EQ(MlmeRestartStateMachine(adapter_, c.port), STATUS_SUCCESS);
        EXPECT_EQ(adapter_->OsScanRequest, c.port0Steps ? 0 : 1) << "the owed scan completion was indicated";
        EXPECT_EQ(adapter_->Mlme.ScanReqPending, c.port0Steps ? 0 : 1);
        EXPECT_EQ(adapter_->Mlme.AutoReconnectPending, c.port0Steps ? 0 : 1);
        EXPECT_EQ(adapter_->Mlme.SplitScanProgress, c.port0Steps ? 0 : 3);
        EXPECT_EQ(AdapterTestFlags(adapter_, 0x2000u | 0x8000u), !c.port0Steps);
    }
    // An outstanding OS scan task whose request did not go on to scan is owed nothing by the restart:
    // the request that restarts the machines goes on with its own scan.
    adapter_->OsScanRequest = 1;
    ASSERT_EQ(MlmeRestartStateMachine(adapter_, port0_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->OsScanRequest, 1) << "no completion before the request's own scan";
    // A scan of another port is not port 0's to end; the auto-reconnect is given up all the same.
    kshim::host::TraceClear();
    ASSERT_NO_FATAL_FAILURE(owedScan(port1_));
    adapter_->Mlme.AutoReconnectPending = 1;
    ASSERT_EQ(MlmeRestartStateMachine(adapter_, port0_), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Mlme.AutoReconnectPending, 0);
    EXPECT_EQ(adapter_->OsScanRequest, 1);
    adapter_->OsScanRequest = 0;  // the task's end, written (see above)
}

TEST_F(Restart, ARestartInsideAnActionLeavesTheHandlerClaimedUntilItEnds)
{
    StateMachineSetAction(&port0_->Mlme.SyncMachine, 0, 1, Record);
    std::vector<UCHAR> runningAfterRestart;
    g_onAction = [&](PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem) {
        if (elem->MsgType == 1 && elem->Msg[0] == 1) {
            (void)MlmeRestartStateMachine(adapter, port1_);
            runningAfterRestart.push_back(adapter->Mlme.HandlerRunning);
            // A second handler (another thread's) must find the handler still claimed.
            EXPECT_EQ(MlmeHandler(adapter), STATUS_SUCCESS);
            EXPECT_EQ(g_seen.size(), 1u);
        }
    };
    const UCHAR first = 1;
    const UCHAR second = 2;
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 1, &first));
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 1, &second));
    ASSERT_EQ(MlmeHandler(adapter_), STATUS_SUCCESS);
    EXPECT_EQ(runningAfterRestart, (std::vector<UCHAR>{1}));
    ASSERT_EQ(g_seen.size(), 2u);  // the outer handler went on with the second message
    EXPECT_EQ(adapter_->Mlme.HandlerRunning, 0);
    EXPECT_EQ(adapter_->Mlme.HandlerClaims, 0u);
}

TEST_F(Restart, BeforeTheMlmeCoreExistsOnlyTheMachineStatesAreReset)
{
    MlmeTest::TearDown();  // a fresh adapter without MlmeInit
    MlmeTest::SetUp();
    started_ = false;
    MP_PORT* port = StationPort();
    port->Mlme.CntlMachine.CurrState = 3;  // written: any state but idle; the MLME core is not there to run one
    ASSERT_EQ(MlmeRestartStateMachine(adapter_, port), STATUS_SUCCESS);
    EXPECT_EQ(port->Mlme.CntlMachine.CurrState, 0u);
    EXPECT_FALSE(AdapterTestFlags(adapter_, ADAPTER_FLAG_MLME_RESTARTING));
    EXPECT_EQ(MlmeRestartStateMachine(adapter_, nullptr), STATUS_UNSUCCESSFUL);
}

// The MLME thread is still running a connect-control message's restart when the teardown's MLME halt
// begins: the halt waits for the action to end before it frees the port's timers.
TEST_F(Restart, TheHaltWaitsForTheMlmeThreadsActionBeforeItFreesThePortsTimers)
{
    kshim::host::ClockSetManual();
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    std::atomic<bool> inAction{false};
    StateMachineSetAction(&port0_->Mlme.SyncMachine, 0, 1, Record);
    g_onAction = [&](PMP_ADAPTER adapter, PMLME_QUEUE_ELEM) {
        inAction = true;
        (void)KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
        (void)MlmeRestartStateMachine(adapter, port0_);  // cancels the connection's timers
    };
    PlatformInitThread(adapter_, adapter_, &adapter_->MlmeThread, MlmeThreadProc, "MlmeThread");
    ASSERT_EQ(PlatformRunThread(adapter_, &adapter_->MlmeThread), STATUS_SUCCESS);
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return inAction.load(); }));
    ASSERT_TRUE(kshim::host::WaitBlockedAt("KeWaitForSingleObject"));  // the MLME thread, inside the action

    const PLATFORM_TIMER* const timers[] = {&port0_->Mlme.AssocTimeoutTimer,   &port0_->Mlme.ReassocTimeoutTimer,
                                            &port0_->Mlme.DisassocTimeoutTimer, &port0_->Mlme.AuthTimeoutTimer,
                                            &port0_->Mlme.BeaconTimeoutTimer,   &port0_->Mlme.SaeTimeoutTimer};
    std::atomic<bool> halted{false};
    kshim::host::SimThread halt([&] {
        MlmeHalt(adapter_, port0_);
        halted = true;
    });
    ASSERT_TRUE(kshim::host::WaitBlockedAt("sleep"));
    for (size_t i = 0; i < std::size(timers); ++i) {
        EXPECT_EQ(timers[i]->Initialized, 1) << "timer " << i << " freed under the running action";
    }
    KeSetEvent(&go, 0, FALSE);
    while (qzl_test::Settle() && !halted.load()) {
        kshim::host::ClockAdvanceMs(5);
    }
    halt.Join();
    started_ = false;
    EXPECT_EQ(g_seen.size(), 1u);
    for (size_t i = 0; i < std::size(timers); ++i) {
        EXPECT_EQ(timers[i]->Initialized, 0) << "timer " << i << " not freed by the halt";
    }
    kshim::host::ClockSetAuto();
}

TEST_F(Restart, TheHandlerWaitGivesUpAfterAboutHalfASecond)
{
    kshim::host::ClockSetManual();
    // A handler that does not end while the waiter waits: the MLME thread's handler inside an action
    // that waits for the test.
    KEVENT go;
    KeInitializeEvent(&go, NotificationEvent, FALSE);
    std::atomic<bool> inAction{false};
    StateMachineSetAction(&port0_->Mlme.SyncMachine, 0, 1, Record);
    g_onAction = [&](PMP_ADAPTER, PMLME_QUEUE_ELEM) {
        inAction = true;
        (void)KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr);
    };
    PlatformInitThread(adapter_, adapter_, &adapter_->MlmeThread, MlmeThreadProc, "MlmeThread");
    ASSERT_EQ(PlatformRunThread(adapter_, &adapter_->MlmeThread), STATUS_SUCCESS);
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return inAction.load(); }));
    ASSERT_TRUE(kshim::host::WaitBlockedAt("KeWaitForSingleObject"));
    ASSERT_EQ(adapter_->Mlme.HandlerRunning, 1);
    // A message waits behind the running one.
    ASSERT_TRUE(MlmeEnqueue(adapter_, port0_, MLME_SYNC_STATE_MACHINE, 1, 0, nullptr));
    std::atomic<bool> done{false};
    int64_t start = kshim::host::ClockNow();
    kshim::host::SimThread waiter([&] {
        EXPECT_TRUE(MlmeWaitForMlmeHandlerStop(adapter_));
        done = true;
    });
    // Each step of the manual clock once the waiter has blocked again.
    while (qzl_test::Settle() && !done.load()) {
        kshim::host::ClockAdvanceMs(5);
    }
    waiter.Join();
    EXPECT_GE(kshim::host::ClockNow() - start, 500 * 10000);
    // The give-up after 500 ms returns as a normal stop does (checked by its time above): the warning
    // line is the only thing that tells the two apart.
    EXPECT_TRUE(kshim::host::TraceContains("MLME handler still running after 500 ms"));
    // The action ends, and with it the handler's run.
    KeSetEvent(&go, 0, FALSE);
    ASSERT_TRUE(Eventually([&] { return Queued() == 0; }));
    EXPECT_TRUE(MlmeWaitForMlmeHandlerStop(adapter_));  // nothing queued: at once
    kshim::host::ClockSetAuto();
}

}  // namespace
}  // namespace mlmetest
