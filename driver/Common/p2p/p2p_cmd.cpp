// The P2P command thread "P2PCmdThread" and its command handler: Wi-Fi Direct work posted by
// timers, firmware events, the receive and transmit paths and the OS command interface runs here
// at passive level, one command at a time in posting order.
#include "Common/mlme/mlme.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_services.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd_scan.h"
#include "kshim/wificx_peer.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Both callers, ConnectionReset and FormationEnd, test the result for null and then skip the role
// port's teardown while still putting the device side in order.
PMP_PORT CmdRolePortOf(PMP_ADAPTER adapter, PMP_PORT port) { return GetPortByIndex(adapter, port->P2pRolePortIndex); }

// A missing station port counts as not connected. The flags are read with ReadOnce and without a
// lock, so the answer is a snapshot that may be out of date by the time the caller acts on it.
BOOLEAN StationConnected(PP2P_CTRL_BLOCK block)
{
    return static_cast<BOOLEAN>(block->StationPort != nullptr &&
                                (ReadOnce(block->StationPort->ConnectionFlags) & PORT_CONN_CONNECTED) != 0);
}

BOOLEAN Dot11ResetPending(PMP_ADAPTER adapter) { return WdiTaskIsPending(adapter, WDI_TASK_DOT11_RESET); }

// Gives back the channel privilege the adapter holds.
void AbortChannelPrivilege(PMP_ADAPTER adapter, PMP_PORT port, UCHAR channel, UCHAR band)
{
    (void)QzCmdChPrivilage(adapter, port, channel, band, CH_PRIVILEGE_RELEASE, 4, 0, nullptr, nullptr, 0, 0);
}

// The device port back to idle after a reset or the end of a formation (the formation ticks start
// again from 0 unless `keepFormationTicks`).
void DeviceSideToIdle(PMP_ADAPTER adapter, PMP_PORT port, bool keepFormationTicks)
{
    // The lock covers just the two state fields and is released again before P2pGotoIdle runs.
    KIRQL irql = P2pStateLockAcquire(port);
    if (!keepFormationTicks) {
        port->P2pFormationTicks = 0;
    }
    port->P2pConnectState = P2P_CONNECT_IDLE;
    P2pStateLockRelease(port, irql);
    P2pGotoIdle(adapter, port, 0, 2);
    port->P2pWpsDevicePasswordId = 0xFFFF;
}

// Tears down from the outside in: first the role port's connection and group owner, then the
// device port's connect state, listen channel and discovery. A group owner is started again only
// after all of that, so it does not come up on a half-reset port.
void ConnectionReset(PMP_ADAPTER adapter, PP2P_CTRL_BLOCK block, PMP_PORT port)
{
    PMP_PORT rolePort = CmdRolePortOf(adapter, port);
    if (rolePort != nullptr) {
        (void)P2pDisconnectReset(adapter, rolePort);
        P2pStopGoReset(adapter, rolePort);
    }
    KIRQL irql = P2pStateLockAcquire(port);
    port->P2pConnectState = P2P_CONNECT_IDLE;
    P2pStateLockRelease(port, irql);
    P2pDefaultListenChannel(adapter, port);
    if (P2pReadDiscoState(port) != P2P_DISABLE) {
        // A connected station keeps the formation tick count running across the reset; without one
        // the count starts again from 0. FormationEnd, by contrast, restarts it whether or not a
        // station is connected.
        DeviceSideToIdle(adapter, port, StationConnected(block));
    }
    // The formation state is sampled after the idle steps above, so what they left behind decides
    // about the restart. The result is kept in a local so that P2pStartAutoGo is called without
    // the state lock held.
    irql = P2pStateLockAcquire(port);
    const bool formingAsGo = port->P2pFormState == P2P_ANY_IN_FORMATION_AS_GO;
    P2pStateLockRelease(port, irql);
    if (formingAsGo) {
        (void)P2pStartAutoGo(adapter, port);
    }
}

// Clears what a formation attempt leaves in three places: the role port's connection, the group
// table, and the device port's state with its connection records. The state lock is taken in short
// sections and is not held over the disconnect, the table deletes or the return to idle.
void FormationEnd(PMP_ADAPTER adapter, PP2P_CTRL_BLOCK block, PMP_PORT port)
{
    PMP_PORT rolePort = CmdRolePortOf(adapter, port);
    if (rolePort != nullptr) {
        (void)P2pDisconnectReset(adapter, rolePort);
    }
    // Yields 10 to 34: a random value of 60 gives 60 % 25 = 10 and so 20 ticks, while 49 gives the
    // maximum, 10 + 24 = 34. It is worked out before the lock is taken, which leaves plain stores
    // inside the locked section.
    const ULONG discoTicks = 10 + (RandomOctetGet(adapter) % 25);
    KIRQL irql = P2pStateLockAcquire(port);
    port->P2pStateTicks = 0;
    port->P2pConnectState = P2P_CONNECT_IDLE;
    port->P2pDiscoTicks = discoTicks;
    P2pStateLockRelease(port, irql);
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        P2P_GROUP_ENTRY& entry = block->GroupTable[i];
        // The state order matters here: entries at or beyond P2PSTATE_INVITE_COMMAND took part in
        // an exchange and are deleted, earlier ones stay in the table.
        if (entry.State >= P2PSTATE_INVITE_COMMAND) {
            (void)P2pGroupTabDelete(adapter, i, nullptr);
        }
        // Runs for kept and deleted entries alike, so a peer that stays in the table does not
        // carry these two marks into the next formation.
        entry.FormFlags &= static_cast<UCHAR>(~(P2P_FORM_FLAG_GO_NEG_STATUS1 | P2P_FORM_FLAG_INVITED_TO_GO));
    }
    irql = P2pStateLockAcquire(port);
    // The lock was free during the table walk, so the idle state stored before it may have been
    // replaced meanwhile. The state is therefore read afresh instead of being taken as idle.
    const LONG state = port->P2pConnectState;
    // Two ranges go back to idle: P2P_INVITE up to and including P2P_I_AM_CLIENT_ASSOC_AUTH, and
    // everything above P2P_I_AM_GO_OP. A state between them is left alone at this step, though
    // DeviceSideToIdle below still sets idle when discovery is enabled. The comparisons depend on
    // the numeric order of the states, so a new state must be placed with care.
    const bool leaves = (state >= P2P_INVITE && state <= P2P_I_AM_CLIENT_ASSOC_AUTH) || state > P2P_I_AM_GO_OP;
    if (leaves) {
        port->P2pConnectState = P2P_CONNECT_IDLE;
    }
    const bool deviceEnabled = port->P2pDiscoState != P2P_DISABLE;
    P2pStateLockRelease(port, irql);
    if (leaves) {
        // The trace uses the local copy because the port's own field already reads idle by now.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u leaves %s", static_cast<unsigned>(port->PortNumber),
                 p2pStateName(state));
    }
    if (deviceEnabled) {
        DeviceSideToIdle(adapter, port, false);
    }
    PlatformZeroMemory(port->P2pConnRecords, sizeof(port->P2pConnRecords));
    port->P2pConnRecordFlag = 0;
}

// The 100 ms tick counts advance under the port's state lock: a WDI task or the MLME thread that
// restarts a count at the same time is not undone by the increment.
void Tick(PMP_ADAPTER adapter, PP2P_CTRL_BLOCK block, PMP_PORT port)
{
    // The device port decides whether time passes, while the counts that advance belong to the
    // port the command was posted for. With no device port or with discovery disabled the counts
    // stand still rather than restart.
    PMP_PORT device = ReadOnce(block->DevicePort);
    if (device == nullptr || P2pReadDiscoState(device) <= P2P_DISABLE) {
        return;
    }
    const KIRQL irql = P2pStateLockAcquire(port);
    ++port->P2pStateTicks;
    ++port->P2pFormationTicks;
    for (ULONG& ticks : port->P2pExtraTicks) {
        ++ticks;
    }
    ++port->P2pMsStateTicks;
    // Released before the timeout action, which therefore runs without the lock and sees counts
    // that already include this tick.
    P2pStateLockRelease(port, irql);
    // A missing common block counts as version 0, which falls below the minimum, so the timeout
    // action is skipped.
    ULONG version = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    if (version >= P2P_MS_MIN_NDIS_VERSION) {
        (void)P2pMsTimeoutAction(adapter, port);
    }
}

// The group owner's beacon rebuilt; after an absence (the firmware's presence report) it also
// announces the station's channel when the group owner follows the station there.
void GoBeaconUpdate(PMP_ADAPTER adapter, PMP_PORT port, UCHAR followStation)
{
    // The beacon belongs to the port at P2pGoPortIndex, which need not be the port the command
    // came in on. The command may have waited in the queue while the group owner stopped, hence
    // the checks that the port still exists, is active and is still a group owner.
    PMP_PORT go = GetPortByIndex(adapter, port->P2pGoPortIndex);
    if (go == nullptr || !go->Active || go->PortType != WFD_GO) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "no running group owner at port %u",
                 static_cast<unsigned>(port->P2pGoPortIndex));
        return;
    }
    (void)GOUpdateBeaconFrame(adapter, go, followStation);
}

// The action-frame commands that set the machine's signal carry it at the frame's subtype byte.
BOOLEAN ActionSignalOf(PUCHAR payload, ULONG length, PUCHAR signal)
{
    // The byte at the offset itself must exist, so at least P2P_ACTION_SUBTYPE_OFFSET + 1 bytes
    // are needed. A payload of exactly P2P_ACTION_SUBTYPE_OFFSET bytes ends one short and is
    // refused, leaving the caller's signal untouched.
    if (payload == nullptr || length <= P2P_ACTION_SUBTYPE_OFFSET) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "action command of %u bytes has no signal",
                 static_cast<unsigned>(length));
        return FALSE;
    }
    *signal = payload[P2P_ACTION_SUBTYPE_OFFSET];
    return TRUE;
}

// Gives the channel back at the end of a dwell and, if the device is marked for it, starts its
// listen again. With a station connected this alternates: the timer armed here leads to
// P2pListenSTASwitchTimeoutCallback, which sets the mark and posts this command once more.
void DwellEnd(PMP_ADAPTER adapter, PP2P_CTRL_BLOCK block, PMP_PORT port)
{
    if (!Dot11ResetPending(adapter)) {
        (void)QzCmdChPrivilegeRelease(adapter, port);
    }
    // An active client or group owner role ends the work here with the resume mark still set, so a
    // later dwell end can pick the listen up once the role is gone.
    if (ReadOnce(block->P2pRoleFlags) & (P2P_ROLE_CLIENT_UP | P2P_ROLE_GO_UP)) {
        return;
    }
    PMP_PORT device = block->DevicePort;
    // The reset is tested a second time because one may have become pending since the privilege
    // was released. The mark also survives this return.
    if (device == nullptr || Dot11ResetPending(adapter) || !device->P2pResumeListen || !device->P2pListenState) {
        return;
    }
    if (StationConnected(block)) {
        (void)PlatformSetTimer(port, &port->P2pListenSTASwitchTimer, 1000);
    }
    (void)MlmeSyncP2pSetListenState(adapter, device, 0, 0, P2P_LISTEN_RESTART_MS, 1);
    // The mark is used up by one restart; a further dwell end does nothing until something sets it
    // again.
    device->P2pResumeListen = 0;
}

// Restarts the device's listen without looking at the resume mark, which is where it differs from
// DwellEnd.
void ListenSwitch(PMP_ADAPTER adapter, PP2P_CTRL_BLOCK block, PMP_PORT port)
{
    PMP_PORT device = block->DevicePort;
    if (device == nullptr || !device->P2pListenState || AdapterTestFlags(adapter, ADAPTER_FLAG_PCI_SUSPENDED)) {
        return;
    }
    // A pending reset only delays the switch: the timer's callback posts this same command, so the
    // attempt repeats until the reset is over or one of the checks above ends it.
    if (Dot11ResetPending(adapter)) {
        (void)PlatformSetTimer(port, &port->SwitchP2PListenTimer, 1500);
        return;
    }
    (void)MlmeSyncP2pSetListenState(adapter, device, 0, 0, P2P_LISTEN_RESTART_MS, 1);
}

void EcsaSwitch(PMP_ADAPTER adapter, PMP_PORT port)
{
    (void)P2pMsHandleEcsaChSwitch(adapter, port);
    // The channel switch above is handled for every port type; the completion to the OS that
    // follows concerns only a group owner that is not a hotspot.
    if (port->PortType != WFD_GO || port->HotspotGo) {
        return;
    }
    // The firmware event and the switch timer may both post this command: the notification is
    // completed by whoever takes its armed flag.
    ULONG armed = 1;
    if (!port->P2pCsaNotifyArmed.compare_exchange_strong(armed, 0)) {
        return;
    }
    if (port->NetAdapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: channel-switch notification without a net adapter",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    NetAdapterCompleteChannelSwitchNotification(port->NetAdapter);
}

// Completion routine for the privilege that EcsaClient requests. The status picks the path: a
// granted channel goes to P2pMsEcsaGcHdlr, a failed request to P2pMsEcsaGcFollowed, and the result
// of either is handed back to the caller.
NTSTATUS EcsaClientGranted(PMP_ADAPTER adapter, PMP_PORT port, PVOID context, NTSTATUS status)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(context);
    return NT_SUCCESS(status) ? P2pMsEcsaGcHdlr(port) : P2pMsEcsaGcFollowed(port);
}

// Only asks for the channel privilege, on the port's current primary channel and band; the
// client's part of the switch continues in EcsaClientGranted.
void EcsaClient(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port->PortType != WFD_CLIENT || port->Cfg.P2pMcc.P2pEcsaEnable != 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u does not follow a channel switch",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    (void)QzCmdChPrivilage(adapter, port, port->Channel.PrimaryChannel, static_cast<UCHAR>(port->Channel.Band),
                           CH_PRIVILEGE_REQUEST, 1, P2P_LISTEN_RESTART_MS, EcsaClientGranted, nullptr, 0, 0);
}

// Guards the peer commands, whose handlers read the address straight from the payload. A longer
// payload is accepted, and the bytes after the address are ignored.
BOOLEAN PeerAddressOf(PUCHAR payload, ULONG length)
{
    if (payload == nullptr || length < P2P_ADDR_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "peer command of %u bytes has no address",
                 static_cast<unsigned>(length));
        return FALSE;
    }
    return TRUE;
}

void PeerAdd(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR address)
{
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, address);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: no station entry for the peer to add",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    // OsPeerAdded keeps the OS from being told twice about one peer, so a repeated add command for
    // the same entry has no effect.
    if (entry->OsPeerAdded != 0 || port->NetAdapter == nullptr) {
        return;
    }
    (void)WifiAdapterAddPeer(port->NetAdapter, address);
    entry->OsPeerAdded = 1;
    // The port-wide flag suits a port with a single peer. A group owner can have several, so it
    // relies on the entries alone and the flag stays unset.
    if (port->PortType != WFD_GO) {
        SetBitsOnce(port->ConnectionFlags, PORT_PEER_KNOWN_TO_OS);
    }
}

void PeerRemove(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR address)
{
    if (port->PortType == WFD_GO) {
        // A group owner removes the peer whether or not its station entry is still there.
        if (port->NetAdapter != nullptr) {
            (void)WifiAdapterRemovePeer(port->NetAdapter, address);
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group owner port %u has no net adapter",
                     static_cast<unsigned>(port->PortNumber));
        }
        return;
    }
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, address);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: no station entry for the peer to remove",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    // On a client port a removal is passed on only if PeerAdd announced the peer before, which
    // keeps adds and removes paired.
    if (entry->OsPeerAdded == 0 || port->NetAdapter == nullptr) {
        return;
    }
    entry->OsPeerAdded = 0;
    (void)WifiAdapterRemovePeer(port->NetAdapter, address);
    ClearBitsOnce(port->ConnectionFlags, PORT_PEER_KNOWN_TO_OS);
}

void DiscoveryPrivilegeEvent(PMP_ADAPTER adapter, PP2P_CTRL_BLOCK block)
{
    PMP_PORT device = block->DevicePort;
    if (device == nullptr || !adapter->DiscoveryPrivilege) {
        return;
    }
    // Cleared before the release and the indication, so a second event command finds nothing to do
    // and discovery is not reported complete twice for one privilege.
    adapter->DiscoveryPrivilege = 0;
    AbortChannelPrivilege(adapter, device, device->Channel.CentreChannel, static_cast<UCHAR>(device->Channel.Band));
    (void)P2pMsIndicateDiscoverComplete(adapter, device);
}

}  // namespace

// Dispatches one command on the P2P thread. The result is TRUE on every path, including unknown
// commands and a missing port, so it says nothing about success. The payload belongs to the
// command, which P2PCmdThread gives back right after this returns; a handler that needs the data
// later must copy it.
BOOLEAN P2PCmdHandler(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, PUCHAR payload, ULONG length)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    // The queue stores a port index, not a pointer, and the thread looks the port up when the
    // command runs. The lookup may find no port, and such a command is dropped here.
    if (block == nullptr || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2P command 0x%08X without its port", static_cast<unsigned>(cmdId));
        return TRUE;
    }
    UCHAR signal = 0;
    switch (cmdId) {
    case P2P_CMD_CONNECTION_RESET:
        ConnectionReset(adapter, block, port);
        break;
    case P2P_CMD_FORMATION_END:
        FormationEnd(adapter, block, port);
        break;
    case P2P_CMD_TICK:
        Tick(adapter, block, port);
        break;
    case P2P_CMD_GP_TIMEOUT:
        (void)P2pGoNoATimeOutHandle(adapter, port);
        break;
    case P2P_CMD_CLEAR_COUNTER:
        adapter->P2pCounter = 0;
        break;
    case P2P_CMD_GO_UPDATE_BEACON:
        GoBeaconUpdate(adapter, port, 0);
        break;
    case P2P_CMD_GO_UPDATE_BEACON_NOA:
        GoBeaconUpdate(adapter, port, 1);
        break;
    case P2P_CMD_ACTION_GOT_ACK:
        // The frame may already be gone when this runs, since P2P_CMD_SEND_TASK_ABORT posts the
        // same command as a transmit status does.
        if (port->P2pActAckFrame != nullptr) {
            (void)MlmeP2pMsPublicActionFrameGotAck(adapter, port);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "transmit status without a frame waiting for it");
        }
        break;
    case P2P_CMD_ACTION_INDICATE_RECV:
        (void)P2pMsIndicatePublicActionFrameRecv(adapter, port, payload, length);
        break;
    case P2P_CMD_ACTION_RECV:
        (void)MlmeP2pMsPublicActionFrameStateMachineExec(adapter, port, payload, length);
        break;
    case P2P_CMD_ACTION_SEND:
        if (ActionSignalOf(payload, length, &signal)) {
            // A send puts the state machine into its send state before running it.
            // P2P_CMD_ACTION_ACK below replaces only the signal and lets the machine go on from
            // its current state, and P2P_CMD_ACTION_RECV sets neither.
            port->P2pActState = P2P_SEND_STATE;
            port->P2pActSignal = signal;
            (void)MlmeP2pMsPublicActionFrameStateMachineExec(adapter, port, payload, length);
        }
        break;
    case P2P_CMD_ACTION_ACK:
        if (ActionSignalOf(payload, length, &signal)) {
            port->P2pActSignal = signal;
            (void)MlmeP2pMsPublicActionFrameStateMachineExec(adapter, port, payload, length);
        }
        break;
    case P2P_CMD_ACTION_WAIT_TIMEOUT:
        (void)P2pMsPublicActionFrameWaitTimerTimeoutExec(port);
        break;
    case P2P_CMD_ACTION_MATCHED:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: public action exchange matched",
                 static_cast<unsigned>(port->PortNumber));
        break;
    // Needs no work, but has its own case so that it is not traced as a command without a handler.
    case P2P_CMD_NOA_ACCEPT:
        break;
    case P2P_CMD_DWELL_END:
        DwellEnd(adapter, block, port);
        break;
    case P2P_CMD_LISTEN_SWITCH:
        ListenSwitch(adapter, block, port);
        break;
    case P2P_CMD_STOP_LISTEN:
        (void)p2pStopListenPhase(adapter, port);
        break;
    // Gives the channel back first and then queues the acknowledgement command instead of calling
    // its handler, so commands already waiting run before the frame is finished.
    case P2P_CMD_SEND_TASK_ABORT:
        (void)QzCmdChPrivilegeRelease(adapter, port);
        (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_ACTION_GOT_ACK, nullptr, 0);
        break;
    case P2P_CMD_ECSA_SWITCH:
        EcsaSwitch(adapter, port);
        break;
    case P2P_CMD_ECSA_GC:
        EcsaClient(adapter, port);
        break;
    case P2P_CMD_PEER_REMOVE:
        if (PeerAddressOf(payload, length)) {
            PeerRemove(adapter, port, payload);
        }
        break;
    case P2P_CMD_PEER_ADD:
        if (PeerAddressOf(payload, length)) {
            PeerAdd(adapter, port, payload);
        }
        break;
    case P2P_CMD_PRIVILEGE_EVENT:
        DiscoveryPrivilegeEvent(adapter, block);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "P2P command 0x%08X has no handler", static_cast<unsigned>(cmdId));
        break;
    }
    return TRUE;
}

namespace {

// 100 tries of 5000 microseconds each bound the wait in P2pCmdHandlerHoldOff to about 500 ms, the
// figure its trace prints as 100 * 5000 / 1000.
constexpr ULONG kHoldTries = 100;
constexpr ULONG kHoldStepUs = 5000;

// The thread's claim for one command: FALSE while a hold is set.
BOOLEAN CmdHandlerEnter(PP2P_CTRL_BLOCK block)
{
    KIRQL irql;
    KeAcquireSpinLock(&block->CmdHandlerLock, &irql);
    // The test and the claim happen under one lock, the same one P2pCmdHandlerHoldOff takes.
    // Either the thread sees the hold or the holder sees the running command; the two cannot both
    // go ahead.
    const BOOLEAN entered = block->CmdHandlerHeld == 0 ? TRUE : FALSE;
    if (entered) {
        block->CmdHandlerRunning = 1;
    }
    KeReleaseSpinLock(&block->CmdHandlerLock, irql);
    return entered;
}

// Must follow every successful CmdHandlerEnter. A claim left behind would make each later
// P2pCmdHandlerHoldOff run through all its tries and fail.
void CmdHandlerLeave(PP2P_CTRL_BLOCK block)
{
    KIRQL irql;
    KeAcquireSpinLock(&block->CmdHandlerLock, &irql);
    block->CmdHandlerRunning = 0;
    KeReleaseSpinLock(&block->CmdHandlerLock, irql);
}

}  // namespace

// Sleeps until woken, then drains the queue until it is empty or a hold is set. The stop flag is
// tested only between drains, so stopping the thread takes a wake-up as well as the flag.
void P2PCmdThread(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PlatformSetThreadPriority();
    while (adapter->StopThreads.load() != 1) {
        (void)PlatformWaitEvent(&block->CmdThread.WakeEvent, 0);
        // While a hold is set the commands stay queued; the resume wakes the thread for them.
        while (CmdHandlerEnter(block)) {
            // Dequeued only after the claim succeeded, so a hold leaves the command in the queue
            // rather than in the hands of a thread that may not run it.
            PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&block->CmdQueue);
            if (cmd == nullptr) {
                // The claim was taken before the queue was known to be empty, so it has to be
                // given back before the thread sleeps.
                CmdHandlerLeave(block);
                break;
            }
            // While the adapter halts, has lost its device or is suspended, commands are dropped.
            if (!AdapterTestFlags(adapter, ADAPTER_FLAGS_THREAD_CMD_DROP)) {
                (void)P2PCmdHandler(adapter, GetPortByIndex(adapter, cmd->PortIndex), cmd->CmdId, cmd->Payload,
                                    cmd->PayloadLength);
            } else {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "P2P command 0x%08X dropped",
                         static_cast<unsigned>(cmd->CmdId));
            }
            // Runs for dropped commands too, or their buffers would be lost. It comes before the
            // claim is given up, so once a hold is granted the thread no longer uses a command
            // buffer.
            QzReturnInternalCmdBuffer(adapter, cmd);
            CmdHandlerLeave(block);
        }
    }
}

// Waits for the running command to end and then keeps further ones from starting. On TRUE the
// caller owns the hold and must call P2pCmdHandlerResume; on FALSE it owns nothing and must not,
// as that would lift someone else's hold. Calling it from a P2P command handler cannot succeed,
// because the caller's own command counts as running.
BOOLEAN P2pCmdHandlerHoldOff(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr) {
        return FALSE;
    }
    for (ULONG i = 0; i < kHoldTries; ++i) {
        KIRQL irql;
        KeAcquireSpinLock(&block->CmdHandlerLock, &irql);
        // An existing hold also refuses the claim, so there is one holder at a time and a second
        // caller waits for the first to resume.
        const BOOLEAN held = block->CmdHandlerRunning == 0 && block->CmdHandlerHeld == 0 ? TRUE : FALSE;
        if (held) {
            block->CmdHandlerHeld = 1;
        }
        KeReleaseSpinLock(&block->CmdHandlerLock, irql);
        if (held) {
            return TRUE;
        }
        NdisCommonGenericDelay(kHoldStepUs);
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2P command handler not held off: a command still runs after %u ms",
             static_cast<unsigned>(kHoldTries * kHoldStepUs / 1000));
    return FALSE;
}

// Lifts the hold without checking who set it, so it must be paired with a P2pCmdHandlerHoldOff
// that returned TRUE.
VOID P2pCmdHandlerResume(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    KIRQL irql;
    KeAcquireSpinLock(&block->CmdHandlerLock, &irql);
    block->CmdHandlerHeld = 0;
    KeReleaseSpinLock(&block->CmdHandlerLock, irql);
    // Signalled only after the hold is cleared. In the other order the thread could wake, still
    // find the hold and go back to sleep with commands in its queue.
    PlatformSignalThread(&block->CmdThread);
}

namespace {

// A timer routine only posts its P2P command again.
void PostFromTimer(PMP_PORT port, ULONG cmdId)
{
    // Once the adapter halts or is removed, an expired timer posts nothing and its command is lost
    // without a trace.
    if (port == nullptr || port->Adapter == nullptr ||
        AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)QZEnqueueInternalCmd(port->Adapter, port, cmdId, nullptr, 0);
}

}  // namespace

void P2pListenSTASwitchTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                       PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    // The station had its time: the end of the dwell this posts starts the device's listen again, so the
    // device is marked as a listen to resume (the mark the end of a dwell looks for).
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    // Tested here as well as in PostFromTimer, because the device port is reached through the
    // adapter before anything is posted.
    if (adapter == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    if (device != nullptr) {
        // Set before the command is posted: the thread may run DwellEnd at once, and without the
        // mark it would return with the listen still off.
        device->P2pResumeListen = 1;
    }
    PostFromTimer(port, P2P_CMD_DWELL_END);
}

// ListenSwitch arms this timer again while a reset is pending, so callback and command take turns
// until the listen can start.
void SwitchP2PListenTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                    PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    // Posted whatever the port's listen-resume mark says: the station's disconnect arms this timer to
    // bring back the listen it saved and sets no mark, so a resume that waited for the mark would leave
    // the device undiscoverable after every disconnect. The listen switch itself goes on only while the
    // device's listen state is on.
    PostFromTimer(port, P2P_CMD_LISTEN_SWITCH);
}
