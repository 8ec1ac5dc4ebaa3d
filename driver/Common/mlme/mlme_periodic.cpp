// Periodic MLME work and the port timers: every timer of the MLME core is bound in MlmePortTimeInit and
// released in MlmePortFreeTimer. The 100 ms heartbeat's callback only posts internal command 0x10000200;
// on the control thread MlmePeriodicExecPassivLevel counts the tick and runs the 100 ms, 200 ms, 500 ms,
// 1 s, 5 s and hourly jobs.
#include <cstring>

#include "Common/bss_iot.h"
#include "Common/byteorder.h"
#include "Common/common.h"
#include "Common/fwdump.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmepmf.h"
#include "Common/mlme/mlmesae.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/p2p/p2p.h"
#include "Common/time_units.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd.h"
#include "Common/recv.h"
#include "Common/rlm.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_services.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/registry_host.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kPeriodicTicksPerSecond = 10;
constexpr ULONG kTicksPer5s = 50;
constexpr ULONG kTicksPerHour = 36000;
constexpr LONG64 kFwStartMarkSpan = 10 * kUnitsPerSecond;
constexpr ULONG kHaltFlags = ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NOT_RESPONDING | ADAPTER_FLAG_SURPRISE_REMOVED;
constexpr ULONG kPortConnected = 0x80u;
constexpr ULONG kWdiTaskConnect = 6;
constexpr ULONG kWdiTaskRoam = 0x64;
constexpr ULONG kRoamReasonRssi = 10;
constexpr ULONG kBeaconLossLinkDownAbove = 9;
constexpr ULONG kLtrBusyPackets = 30;
constexpr ULONG kHlkDhcpDisconnect = 0x2000u;
constexpr UCHAR kSarOpenTriesMax = 12;
constexpr LONGLONG kCalEnhancementWait = 300010000;  // 30 s and 1 ms in 100 ns
constexpr ULONG kUsPerSecond = 1000000;
constexpr ULONG kTputModeId = 0xD0000000u;
constexpr ULONG kInteropRegisterSeconds = 20;
constexpr ULONG kInteropRegisterA = 0x83086040u;
constexpr ULONG kInteropRegisterB = 0x830860F8u;
constexpr LONGLONG kCoexistScanGap = 10 * kUnitsPerSecond;  // no coexistence scan this soon after another scan

bool PeriodicHalting(PMP_ADAPTER adapter) { return AdapterTestFlags(adapter, kHaltFlags); }

bool Scanning(PMP_ADAPTER adapter) { return AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING); }

bool Connected(PMP_PORT port) { return port != nullptr && (ReadOnce(port->ConnectionFlags) & kPortConnected) != 0; }

// The connected station or Wi-Fi Direct client port; the given port when none is connected.
PMP_PORT PeriodicPort(PMP_ADAPTER adapter, PMP_PORT current)
{
    PMP_PORT connected = MlmeSyncGetConnectedStaPort(adapter);
    return connected != nullptr ? connected : current;
}

// Bits of the Wi-Fi Direct control block's concurrency word read here: bit 0x10, multi-channel
// concurrency (a group owner is up); bit 0, a group owner's client (the station side of the group).
constexpr ULONG kConcurrencyMultiChannel = 0x10u;
constexpr ULONG kConcurrencyGroupClient = 0x01u;

bool ConcurrencyBits(PMP_ADAPTER adapter, ULONG bits)
{
    return adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & bits) == bits;
}

bool RoamOrConnectPending(PMP_ADAPTER adapter)
{
    const ULONG pending = ReadOnce(adapter->Wdi.CntlBlock.PendingMessageId);
    return pending == kWdiTaskRoam || pending == kWdiTaskConnect;
}

// Records of the internal-command pool the periodic work leaves to the other posters. The timers keep
// posting while the control thread is held (a firmware command waiting up to its 10 s time-out); without
// a reserve their work would take the last record, and the error recovery the time-out asks for would
// find none and be lost, leaving every later command refused.
constexpr ULONG kPoolReserve = 4;

void Post(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmd)
{
    const ULONG freeRecords = __atomic_load_n(&adapter->Cmd.InternalPool.FreeCount, __ATOMIC_ACQUIRE);
    if (freeRecords <= kPoolReserve) {
        // The control thread is behind: this tick's work would only queue after the ones waiting.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "internal command 0x%08X not posted: %u records free",
                 static_cast<unsigned>(cmd), static_cast<unsigned>(freeRecords));
        return;
    }
    const NTSTATUS status = QZEnqueueInternalCmd(adapter, port, cmd, nullptr, 0);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "internal command 0x%08X not posted: 0x%08X", static_cast<unsigned>(cmd),
                 static_cast<unsigned>(status));
    }
}

void IndicateRoam(PMP_ADAPTER adapter, PMP_PORT port, ULONG reason)
{
    // The scan's roaming-needed byte: the OS's roam scans that follow take the network's own channels,
    // and are not held back as a roam the driver did not ask for would be. The connect and roam
    // tasks, the scan abort and a list scan that found no better access point clear it.
    WriteOnce(adapter->Mlme.Scan.RoamingNeeded, 1);
    WdiEventIndicateRoamingNeeded(adapter, port, reason);
}

void Bind(PMP_PORT port, PPLATFORM_TIMER timer, PPLATFORM_TIMER_CALLBACK callback, UCHAR periodic, PCSTR name)
{
    if (!PlatformTimerBound(timer)) {
        PlatformInitTimer(port, timer, callback, periodic, name);
    }
}

// The beacon timer of a port: its expiry does nothing.
VOID SendBeaconTimerCallback(PVOID, PMP_PORT, PPLATFORM_TIMER, PVOID) { NdisCommonHifVoidHook(); }

void Release(PPLATFORM_TIMER timer)
{
    if (PlatformTimerBound(timer)) {
        PlatformCancelTimer(timer, nullptr);
        PlatformFreeTimer(timer);
        __atomic_store_n(&timer->Initialized, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    }
}

void PeriodicArm(PMP_PORT port, PPLATFORM_TIMER timer, ULONG ms)
{
    const NTSTATUS status = PlatformSetTimer(port, timer, ms);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "timer \"%.40s\" not armed: 0x%08X", timer->Name,
                 static_cast<unsigned>(status));
    }
}

ULONG Mbps(ULONG bytes) { return static_cast<ULONG>(static_cast<ULONG64>(bytes) * 8 / 1000000); }

void MeasureTraffic(MLME_PERIODIC_BLOCK& p)
{
    p.TxDelta = static_cast<ULONG>(p.TxBytes - p.LastTxBytes);
    p.RxDelta = static_cast<ULONG>(p.RxBytes - p.LastRxBytes);
    p.LastTxBytes = p.TxBytes;
    p.LastRxBytes = p.RxBytes;
    const ULONG64 total = static_cast<ULONG64>(p.TxDelta) + p.RxDelta;
    p.TotalBytesPerUs = static_cast<ULONG>(total / p.SamplingPeriodUs);
    p.TotalMbps = static_cast<ULONG>(total * 8 / 1000000);
    p.TxMbps = Mbps(p.TxDelta);
    p.RxMbps = Mbps(p.RxDelta);
    p.TotalKbps = static_cast<ULONG>(total * 8 / 1000);
}

// A port's throughput of the last second in kbit/s (and Mbit/s) from its own traffic counters, which
// then start the next second; 0 without a port.
ULONG PortTputKbps(PMP_PORT port, PULONG mbps)
{
    *mbps = 0;
    if (port == nullptr) {
        return 0;
    }
    const ULONG64 tx = static_cast<ULONG64>(ReadOnce(port->TrafficTxBytes));
    const ULONG64 rx = static_cast<ULONG64>(ReadOnce(port->TrafficRxBytes));
    const ULONG64 total = (tx - port->TrafficLastTxBytes) + (rx - port->TrafficLastRxBytes);
    port->TrafficLastTxBytes = tx;
    port->TrafficLastRxBytes = rx;
    *mbps = static_cast<ULONG>(total * 8 / 1000000);
    if (total * 8 >= 1000000) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "port %u: %u kbit/s", static_cast<unsigned>(port->PortNumber),
                 static_cast<unsigned>(total * 8 / 1000));
    }
    return static_cast<ULONG>(total * 8 / 1000);
}

// The (transmit, receive) thresholds of a threshold setting: high half transmit, low half receive.
void Thresholds(ULONG setting, ULONG* tx, ULONG* rx)
{
    *tx = setting >> 16;
    *rx = setting & 0xFFFFu;
}

void SetTputMode(PMP_PORT port, UCHAR mode)
{
    if (port->Mlme.TputMode != mode) {
        port->Mlme.TputMode = mode;
        port->Mlme.TputModeChanged = 1;
    }
}

}  // namespace

// ================================================================================================
// the port timers
// ================================================================================================
NTSTATUS MlmePortTimeInit(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MLME_PERIODIC_BLOCK& p = adapter->Mlme.Periodic;
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    const bool port0 = port->PortNumber == 0;
    if (port0) {
        MlmeSyncBindScanTimer(adapter);
        Bind(port, &port->MlmePeriodicTimer, MlmePeriodicExecTimerCallback, 0, "MlmePeriodicExecTimer");
        Bind(port, &port->TxHangTimer, MlmeTxHangPeriodicExecTimerCallback, 1, "MlmeTxHangPeriodicExecTimer");
        if (reg.EthernetDetection != 0) {
            Bind(port, &p.RadioTimer, MlmeRadioPeriodicExecTimerCallback, 0, "MlmeRadioPeriodicExecTimer");
        }
        if (reg.PingEnhance != 0) {
            Bind(port, &p.PowerConsumptionTimer, MlmePowerConsumptionCtrlTimerCallback, 0,
                 "MlmePowerConsumptionCtrlTimer");
        }
        Bind(port, &adapter->Ps.KeepActiveTimer, MlmeInfoKeepActivePwrTimerCallback, 0,
             "MlmeInfoKeepActivePwrTimerCallback");
        Bind(port, &adapter->Mlme.Scan.ListenPhaseTimer, MlmeP2pListenPhaseStopCallback, 0,
             "MlmeP2pListenPhaseCallback");
    }
    // The connection's timers.
    MLME_PORT_BLOCK& m = port->Mlme;
    Bind(port, &m.AssocTimeoutTimer, MlmeAssocTimeoutTimerCallback, 0, "MlmeAssocTimeoutTimerCallbackTimer");
    // A reassociation request waits for the same time-out message as an association request.
    Bind(port, &m.ReassocTimeoutTimer, MlmeAssocTimeoutTimerCallback, 0, "MlmeAssocReAssocTimeoutTimerCallbackTimer");
    Bind(port, &m.DisassocTimeoutTimer, MlmeAssocDisAssocTimeoutTimerCallback, 0,
         "MlmeAssocDisAssocTimeoutTimerCallbackTimer");
    Bind(port, &m.Conn.DisassocIndTimer, MlmeDisAssocIndTimeoutTimerCallback, 0,
         "MlmeDissassocIndTimeoutTimerCallbackTimer");
    Bind(port, &m.Conn.ConnectionCompleteTimer, MlmeAssocConnectionCompleteTimeoutTimerCallback, 0,
         "ConnectionTimeoutTimer");
    Bind(port, &m.Conn.ConnectionStartTimer, MlmeAssocConnectionStartTimeoutTimerCallback, 0, "ConnectionTimeoutTimer");
    Bind(port, &m.Conn.ConnectionReqDelayTimer, MlmeAssocConnectionReqDelayTimerCallback, 0,
         "MlmeAssocConnectionReqDelayTimer");
    Bind(port, &m.AuthTimeoutTimer, MlmeAuthTimeoutTimerCallback, 0, "AuthTimeoutTimer");
    Bind(port, &m.SaeTimeoutTimer, MlmeSAETimeoutTimerCallback, 0, "SAETimeoutTimer");
    Bind(port, &m.BeaconTimeoutTimer, MlmeSyncBeaconTimeoutTimerCallback, 0, "BeaconTimeoutTimer");
    Bind(port, &port->SendBeaconTimer, SendBeaconTimerCallback, 0, "SendBeaconTimer");
    if (port0) {
        Bind(port, &adapter->FwDump.CoreDumpTimer, McuCorDumpTimeOut, 0, "wlanMcuCorDumpTimer");
        Bind(port, &adapter->Recovery.SerCheckTxStopTimer, SerCheckTxStopTimeOut, 0, "rSerCheckTxStopTimer");
        Bind(port, &adapter->MultiChannelSwitchTimer, MultiChannelSwitchTimerCallback, 0, "MultiChannelSwitchTimer");
        Bind(port, &adapter->MultiChannelMcastConTimer, MultiChannelMcastConTimerCallback, 0,
             "MultiChannelMcastConTimer");
    }
    // Protected management frames, action frames and the Wi-Fi Direct listen switches.
    Bind(port, &m.Pmf.RequestTimer, PmfReqTimeoutActionTimerCallback, 0, "PmfReqTimeoutActionTimer");
    Bind(port, &m.Pmf.ConfirmTimer, PmfConfirmTimeoutActionTimerCallback, 0, "PmfConfirmTimeoutActionTimer");
    Bind(port, &port->Action.ActionTimer, ActionFrameTimeoutCallback, 0, "ActionFrameTimeoutCallback");
    Bind(port, &port->Action.ChannelSwitchTimer, ChannelSwitchTimeoutCallback, 0, "ChannelSwitchTimeoutCallback");
    Bind(port, &port->P2pListenSTASwitchTimer, P2pListenSTASwitchTimeoutCallback, 0,
         "P2pListenSTASwitchTimeoutCallback");
    Bind(port, &port->SwitchP2PListenTimer, SwitchP2PListenTimeoutCallback, 0, "SwitchP2PListenTimeoutCallback");
    Bind(port, &port->P2pActWaitTimer, P2pActWaitTimeoutCallback, 0, "P2pActWaitTimeoutCallback");
    Bind(port, &port->P2pPublicActionFrameSendTaskTimeoutTimer, P2pPublicActionFrameSendTaskTimeoutCallback, 0,
         "P2pPublicActionFrameSendTaskTimeoutTimer");
    Bind(port, &port->Action.BtmTimer, BTMActionFrameTimeoutCallback, 0, "BTMActionFrameTimeoutCallback");
    Bind(port, &port->Action.MboAssocDelayTimer, MboAssocDelayTimeoutCallback, 0, "MboAssocDelayTimeoutCallback");
    // The extended channel switch of a group owner and of a client.
    Bind(port, &port->P2pEcsaChSwitchTimer, P2pEcsaChSwitchTimerCallback, 0, "P2pEcsaChSwitchTimer");
    Bind(port, &port->P2pEcsaChSwitchTimeoutTimer, P2pEcsaChSwitchTimeoutCallback, 0, "P2pEcsaChSwitchTimeout");
    Bind(port, &port->P2pEcsaGcToTimer, P2pEcsaGCTOCallback, 0, "P2pEcsaGCTOCallback");
    // The group start of a formation of the driver's own: the group owner, formation and WPS walk timers.
    Bind(port, &port->P2pGrp.GoTimer, P2pGoTimerCallback, 0, "P2pGoTimer");
    Bind(port, &port->P2pGrp.FormationTimer, P2pFormationTimerCallback, 0, "P2pFormationTimer");
    Bind(port, &port->Wsc.Timers[WSC_TIMER_WALK], P2pWpsWalkTimerCallback, 0, "WscWalkTimer");
    Bind(port, &port->P2pGrp.FurtherTimer, P2pFurtherTimerCallback, 0, "P2pFurtherTimer");
    // The absence schedule's switches and the wake before an absence (port 0 keeps the schedule of
    // the legacy group and the one it follows as client, a group-owner port its own).
    Bind(port, &port->P2pNoaTimer, P2pNoaTimerCallback, 0, "P2pNoaTimer");
    Bind(port, &port->P2pPreAbsenceTimer, P2pPreAbsenceTimerCallback, 0, "P2pPreAbsenceTimer");
    if (port0) {
        PeriodicArm(port, &port->MlmePeriodicTimer, kMlmePeriodicMs);
        PeriodicArm(port, &port->TxHangTimer, kTxHangCheckMs);
        if (reg.EthernetDetection != 0) {
            PeriodicArm(port, &p.RadioTimer, reg.EthernetDetectionInterval);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS MlmePortFreeTimer(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MLME_PORT_BLOCK& m = port->Mlme;
    for (PPLATFORM_TIMER t :
         {&m.AssocTimeoutTimer, &m.ReassocTimeoutTimer, &m.DisassocTimeoutTimer, &m.Conn.DisassocIndTimer,
          &m.Conn.ConnectionCompleteTimer, &m.Conn.ConnectionStartTimer, &m.Conn.ConnectionReqDelayTimer,
          &m.AuthTimeoutTimer, &m.SaeTimeoutTimer, &m.BeaconTimeoutTimer, &port->SendBeaconTimer, &m.Pmf.RequestTimer,
          &m.Pmf.ConfirmTimer, &port->Action.ActionTimer, &port->Action.ChannelSwitchTimer,
          &port->P2pListenSTASwitchTimer, &port->SwitchP2PListenTimer, &port->P2pActWaitTimer,
          &port->P2pPublicActionFrameSendTaskTimeoutTimer, &port->Action.BtmTimer, &port->Action.MboAssocDelayTimer,
          &port->P2pEcsaChSwitchTimer, &port->P2pEcsaChSwitchTimeoutTimer, &port->P2pEcsaGcToTimer,
          &port->P2pGrp.GoTimer, &port->P2pGrp.FormationTimer, &port->Wsc.Timers[WSC_TIMER_WALK],
          &port->P2pGrp.FurtherTimer, &port->P2pNoaTimer, &port->P2pPreAbsenceTimer}) {
        Release(t);
    }
    if (port->PortNumber != 0) {
        return STATUS_SUCCESS;
    }
    MLME_PERIODIC_BLOCK& p = adapter->Mlme.Periodic;
    for (PPLATFORM_TIMER t : {&adapter->Mlme.Scan.ScanTimer, &port->MlmePeriodicTimer, &port->TxHangTimer, &p.RadioTimer,
                              &p.PowerConsumptionTimer, &adapter->Ps.KeepActiveTimer, &adapter->Mlme.Scan.ListenPhaseTimer,
                              &adapter->Recovery.SerCheckTxStopTimer, &adapter->MultiChannelSwitchTimer,
                              &adapter->MultiChannelMcastConTimer, &adapter->Wake.WowRxResumeTimer}) {
        Release(t);
    }
    FW_DUMP_BLOCK& dump = adapter->FwDump;
    if (ReadOnce(dump.CoreDumpInProgress) && dump.CoreDumpOpen) {
        // A dump still being written ends with its file closed.
        (void)PlatformOpenCoreDumpFile(adapter, 0);
        dump.CoreDumpOpen = 0;
        WriteOnce(dump.CoreDumpByteCount, 0);
    }
    Release(&dump.CoreDumpTimer);
    // With its end timer gone the dump is over, also one whose file never opened: the next assert
    // starts a dump of its own.
    WriteOnce(dump.CoreDumpInProgress, 0);
    return STATUS_SUCCESS;
}

NTSTATUS MlmePortWorkItemInit(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "port %u: no MLME work items to create",
             static_cast<unsigned>(port != nullptr ? port->PortNumber : 0));
    return STATUS_SUCCESS;
}

NTSTATUS MlmePortFreeWorkItem(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "port %u: no MLME work items to free",
             static_cast<unsigned>(port != nullptr ? port->PortNumber : 0));
    return STATUS_SUCCESS;
}

VOID MlmePeriodicExecTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(systemSpecific3);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr) {
        return;
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED) || adapter->Recovery.TxStopped) {
        // Stops until the timer is armed again.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "periodic timer stops: halting, removed or transmission held");
        return;
    }
    Post(adapter, port, INTERNAL_CMD_MLME_PERIODIC);
    PeriodicArm(port, timer, kMlmePeriodicMs);
}

// ================================================================================================
// the heartbeat's jobs
// ================================================================================================
NTSTATUS MlmePeriodicExecPassivLevel(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (PeriodicHalting(adapter)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "periodic work skipped: halting, removed or not responding");
        return STATUS_SUCCESS;
    }
    PMP_PORT p = PeriodicPort(adapter, port);
    if (p == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "periodic work without a port");
        return STATUS_SUCCESS;
    }
    MLME_PERIODIC_BLOCK& pb = adapter->Mlme.Periodic;
    // Only this thread counts the ticks; others (diagnostics) may read the count while it runs.
    const ULONG tick = ReadOnce(pb.Ticks) + 1;
    WriteOnce(pb.Ticks, tick);
    LOW_POWER_BLOCK& lp = adapter->LowPower;
    if (ReadOnce(lp.LowPowerCountdownActive) != 0) {
        // One tick off a count that is not 0, unless the power callback started it again meanwhile.
        LONG left = ReadOnce(lp.LowPowerCountdown);
        while (left > 0) {
            const LONG seen = InterlockedCompareExchange(&lp.LowPowerCountdown, left - 1, left);
            if (seen == left) {
                break;
            }
            left = seen;
        }
    }
    p2pDevDiscRspPeriodic(adapter);
    MlmePeriodicExec100ms(adapter);
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    if (reg.BatteryLifeImprove == 0 && tick % 2 == 0) {
        MlmePeriodicExec200ms(adapter);
    }
    if (tick % 5 == 0) {
        MlmePeriodicExec500ms(adapter);
    }
    if ((ReadOnce(reg.Hlk_feature_optional) & kHlkDhcpDisconnect) != 0 && tick % 2 == 0 && Connected(p) &&
        !Scanning(adapter) &&
        ReadOnce(pb.DhcpSeen) != 0) {
        pb.DhcpToggle ^= 1;  // every second such tick
        if (pb.DhcpToggle == 0) {
            if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
                Post(adapter, p, INTERNAL_CMD_DISCONNECT);
            } else {
                ULONG written = 0;
                ULONG needed = 0;
                (void)DisconnectRequest(adapter, p, &written, &needed, 0, nullptr);
            }
        }
    }
    if (tick % kPeriodicTicksPerSecond == 0) {
        MlmePeriodicExec1s(adapter);
    }
    if (tick % kTicksPer5s == 0) {
        MlmePeriodicExec5s(adapter);
    }
    if (tick % kTicksPerHour == 0) {
        (void)kalSyncTimeToFW(adapter);
    }
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (device != nullptr) {
        Post(adapter, device, P2P_CMD_TICK);
    }
    return STATUS_SUCCESS;
}

VOID MlmePeriodicExec100ms(PMP_ADAPTER adapter)
{
    PMP_PORT p = MlmeSyncGetConnectedStaPort(adapter);
    if (p == nullptr) {
        p = adapter->PortList[0];
    }
    if (p == nullptr) {
        return;
    }
    if (adapter->RegistryBlock.PingEnhance != 0 && adapter->Xmit.PowerConsumptionPeriod != 0) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        const bool stale = now.QuadPart - static_cast<LONGLONG>(adapter->Xmit.LastEchoRequestTime) > 40000000;
        if ((p->PortType == EXTSTA && !Connected(p)) || !MlmePowerSaveRequested(adapter) || stale) {
            MlmePowerConsumptionEnd(adapter);
        }
    }
}

VOID MlmePeriodicExec200ms(PMP_ADAPTER adapter)
{
    MLME_PERIODIC_BLOCK& p = adapter->Mlme.Periodic;
    // The data path's packet counters: frames handed to the transmit rings and taken off the receive ring.
    const ULONG packets = ReadOnce(adapter->Xmit.TxPackets) + static_cast<ULONG>(InterlockedAdd(&adapter->RxFrameCount, 0));
    const ULONG delta = packets - p.LastPackets;
    p.LastPackets = packets;
    // The activity state is the adapter's LTR keep-awake flag, which the chip's latency-tolerance
    // operation reads.
    UCHAR& keepAwake = adapter->LowPower.LtrKeepAwake;
    bool changed = false;
    if (delta >= kLtrBusyPackets) {
        p.LtrCountdown = adapter->RegistryBlock.TP_LTRTimer;
        if (keepAwake == 0) {
            keepAwake = 1;
            changed = true;
        }
    } else if (keepAwake == 1) {
        if (p.LtrCountdown != 0) {
            --p.LtrCountdown;
        }
        if (p.LtrCountdown == 0) {
            keepAwake = 0;
            changed = true;
        }
    }
    if (changed && adapter->HalOps.PcieLTRValue != nullptr) {
        adapter->HalOps.PcieLTRValue(adapter, 0, FALSE);
    }
}

VOID MlmePeriodicExec500ms(PMP_ADAPTER adapter)
{
    PMP_PORT p = MlmeSyncGetConnectedStaPort(adapter);
    if (p == nullptr) {
        return;
    }
    const bool scanning = Scanning(adapter);
    const bool pending = RoamOrConnectPending(adapter);
    const CHAR rssi = RssiAverageByChains(adapter, ReadOnce(p->RssiAvg[0]), ReadOnce(p->RssiAvg[1]), ReadOnce(p->RssiAvg[2]));
    if (Connected(p) && !pending &&
        (NeedRoamBadAvgRssi(adapter, p, rssi) || RssiChangeMonitorForScan(adapter, rssi)) &&
        IsRoamingAllowed(adapter, p) && !scanning) {
        adapter->RssiPeak = rssi;
        adapter->RssiLowest = rssi;
        IndicateRoam(adapter, p, kRoamReasonRssi);
        return;
    }
    if (ReadOnce(p->Ind.BeaconLost) && (ReadOnce(p->Mlme.StatusWord) & PORT_MLME_DISCONNECT_REQUESTED) == 0 && !pending) {
        // Beside a group owner on another channel the lost link is not roamed from: it goes down at once.
        if (p->RoamingNeededCount > kBeaconLossLinkDownAbove || ConcurrencyBits(adapter, kConcurrencyMultiChannel)) {
            WriteOnce(p->Ind.BeaconLost, 0);
            const ULONG portNumber = p->PortNumber;
            (void)QZEnqueueInternalCmd(adapter, p, INTERNAL_CMD_LINK_LOSS, &portNumber, sizeof(portNumber));
        } else if (!scanning) {
            if (p->RoamingNeededCount != 0) {
                adapter->RoamAfterBeaconLoss = 1;
                IndicateRoam(adapter, p, kRoamReasonBeaconLoss);
            }
            ++p->RoamingNeededCount;
        }
        return;
    }
    if (Connected(p) && !scanning && adapter->Mlme.Periodic.ForcedRoam != 0 && p->Channel.Band == BAND_6G) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "ForceIndicateRoam");
        IndicateRoam(adapter, p, kRoamReasonRssi);
    }
}

namespace {

constexpr ULONG64 kParkedRequestMaxAgeMs = 2000;

void CancelStaleParkedRequest(PMP_ADAPTER adapter)
{
    if (InterlockedCompareExchange(&adapter->Ioctl.PendingRequestCount, 0, 0) == 0) {
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The private request dispatcher stamps each request it takes (in ms) on the control queue's thread.
    const ULONG64 stamped = __atomic_load_n(&adapter->Ioctl.LastPrivateRequestTime, __ATOMIC_RELAXED);
    const ULONG64 nowMs = static_cast<ULONG64>(now.QuadPart) / 10000;
    if (nowMs >= stamped && nowMs - stamped >= kParkedRequestMaxAgeMs) {
        QZCxCancelPendingRequest(adapter);
    }
}

}  // namespace

VOID MlmePeriodicExec1s(PMP_ADAPTER adapter)
{
    // A private request parked for a firmware answer that never comes is cancelled once the last
    // private request is 2 s old, one a second: the control device takes one request at a time and
    // would wait behind it for ever. This holds with or without a connection.
    CancelStaleParkedRequest(adapter);
    // A departure the OS could not be told of is told again: until it has it, the OS keeps a link
    // that is gone.
    PlatformRetellOwedDepartures(adapter);
    PMP_PORT p = MlmeSyncGetConnectedStaPort(adapter);
    if (p == nullptr) {
        return;
    }
    MLME_PERIODIC_BLOCK& pb = adapter->Mlme.Periodic;
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    ++pb.Seconds;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // The firmware-start mark (a command then waits 7 s to go out, not 4) lasts 10 s from the time
    // the download recorded with it.
    if (__atomic_load_n(&adapter->FwCmd.FwJustDownloaded, __ATOMIC_ACQUIRE) != 0 &&
        now.QuadPart - adapter->FwStartTime > kFwStartMarkSpan) {
        __atomic_store_n(&adapter->FwCmd.FwJustDownloaded, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    }
    pb.LastSecondTime = now.QuadPart;
    pb.SamplingPeriodUs = kUsPerSecond;
    Post(adapter, p, INTERNAL_CMD_STA_PERIODIC);
    // The adapter's traffic counters as the data path keeps them (the received count is of unicast
    // data; the transmitted one wraps at 32 bits, which the second's difference allows for).
    pb.TxBytes = ReadOnce(adapter->Xmit.TxBytes);
    pb.RxBytes = ReadOnce(adapter->RxUnicastBytes);
    MeasureTraffic(pb);
    WriteOnce(adapter->Mlme.Req.CurrentThroughputMbps, pb.TotalMbps);  // a scan request reads it
    // A group owner serving its client on the main radio while the station is not connected: the
    // firmware's link quality is asked for each second as the station second would for its own link.
    PMP_PORT port0 = adapter->PortList[0];
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    if ((port0 == nullptr || !Connected(port0)) && !Scanning(adapter) && go != nullptr &&
        ReadOnce(go->Mlme.GoStarted) == 1 && go->Mlme.Req.DbdcBandIndex == 0 &&
        ConcurrencyBits(adapter, kConcurrencyGroupClient)) {
        (void)QzCmdQueryLinkQuality(adapter);
    }
    // The interrupt handler reads the second's rates on another processor: receive ring 0 (the
    // frames) by the receive rate, ring 2 (the transmit-done reports) by the transmit rate.
    WriteOnce(adapter->RxThroughput[0], pb.RxMbps);
    WriteOnce(adapter->RxThroughput[1], pb.TxMbps);
    if (reg.HotspotMCCTputOptimization != 0) {
        // The second's throughput of the station, the group owner and the client, each from its own
        // port's traffic, steers the time-sharing quotas.
        ULONG mbps = 0;
        adapter->TputSta = PortTputKbps(MlmeSyncGetPortByType(adapter, EXTSTA), &mbps);
        adapter->TputStaMbps = mbps;
        adapter->TputGo = PortTputKbps(MlmeSyncGetPortByType(adapter, WFD_GO), &mbps);
        adapter->TputGc = PortTputKbps(MlmeSyncGetPortByType(adapter, WFD_CLIENT), &mbps);
        if (adapter->TwoChannelConcurrency == 1) {
            MCCStaytimeUpdateBasedOnTput(adapter);
        }
    }
    // Beside a running group owner or a linked client, the transmit queues that hold frames are
    // traced too.
    if (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & (P2P_ROLE_GO_UP | P2P_ROLE_CLIENT_UP)) != 0) {
        MlmeDumpTXPendingPktbyTxQ(adapter);
    }
    (void)MlmeDumpTXPendingPktbyWcid(adapter);
    if (reg.fgPerfIndicatorEn == 1) {
        // The second's traffic goes to the firmware with what the receive path saw, then starts over.
        const UCHAR bss = PortGetBssIndex(adapter, p);
        if (bss < PERF_INDICATOR_BSS) {
            adapter->RxPerfIndicator.TxBytes[bss] = pb.TxDelta;
            adapter->RxPerfIndicator.RxBytes[bss] = pb.RxDelta;
        }
        (void)QzCmdSetPerfReport(adapter);
        NdisCommonResetPerfIndicator(adapter);
    }
    if (reg.pktPendingDetect != 0) {
        ULONG start = 0;
        const NTSTATUS status =
            GetHostRegistryValue(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\WMI\\Autologger\\QZLWL",
                                 u"Start", &start);
        // The transmit-hang timer reads the switch at dispatch level meanwhile.
        WriteOnce(adapter->RegistryBlock.dynamicICSEn, status == STATUS_SUCCESS ? static_cast<UCHAR>(start) : 0);
    }
    if (reg.HLegacy11g != 0) {
        DecideTputMode(adapter, p);
        if (p->Mlme.TputModeChanged) {
            (void)QzCmdSwDbgCtrl(adapter, kTputModeId, p->Mlme.TputMode);
            p->Mlme.TputModeChanged = 0;
        }
    }
    // A 6 GHz certification link that got the interoperability setting at its association: 20 s
    // later its two chip registers take the values the register reads latched, the first with bit 8
    // set and the second with bit 0 cleared.
    if (Connected(p) && (reg.SigmaEn & 0x1u) != 0 && p->Mlme.Conn.SixGhzInterop != 0 &&
        pb.InteropSeconds < kInteropRegisterSeconds) {
        if (++pb.InteropSeconds == kInteropRegisterSeconds) {
            const ULONG writes[2][2] = {{kInteropRegisterA, adapter->Ioctl.LatchedReg83086040 | 0x100u},
                                        {kInteropRegisterB, adapter->Ioctl.LatchedReg830860F8 & ~0x1u}};
            for (const ULONG (&w)[2] : writes) {
                UCHAR payload[8];
                WriteLe32(payload, w[0]);
                WriteLe32(payload + 4, w[1]);
                (void)QzCmdSendSetQuery(p, 0xC0, 0xED, 0, 1, 8, payload, sizeof(payload), nullptr, 0, 0);
            }
        }
    }
    // The IoT lab rules of the three seconds after a link up.
    bssIotLabTick(adapter, p);
    // The MLME thread runs at least once a second.
    PlatformSignalThread(&adapter->MlmeThread);
}

VOID MlmePeriodicExec5s(PMP_ADAPTER adapter)
{
    // The SAR sensor open is retried while the retry stop flag is clear: the 12th try sets it (a sensor
    // close clears it again); an open sensor answers the call at once.
    SAR_BIOS_TABLES& sar = adapter->SarRegulatory;
    if (sar.SensorRetryStop == 0) {
        if (++sar.SensorRetryCount >= kSarOpenTriesMax) {
            sar.SensorRetryStop = 1;
        }
        const NTSTATUS status = SarOpenSensorObject(adapter);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "SAR sensor open, try %u: 0x%08X",
                     static_cast<unsigned>(sar.SensorRetryCount), static_cast<unsigned>(status));
        }
    }
    // The driver-wide calibration state (Common/fwsettings): a fetch due for 30 s is posted.
    if (adapter->RegistryBlock.EnablePowerOnCalEnhancement != 0 && adapter->Cap.FactoryCalCapable &&
        g_FactCalStore.State == FACT_CAL_STATE_REFRESH) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        if (now.QuadPart - g_FactCalStore.StateTime >= kCalEnhancementWait) {
            g_FactCalStore.State = FACT_CAL_STATE_FETCHING;
            Post(adapter, adapter->PortList[0], INTERNAL_CMD_CAL_COLLECT);
        }
    }
}

namespace {

// The overlapping-BSS scan of a station whose access point asked for them (20/40 coexistence): one
// wildcard scan of every channel each trigger scan interval the access point gave (900 s until it gives
// one), unless a scan started in the 10 s before the last tick or a port wants low latency. The scan's
// end sends the coexistence report to the access point (CoexScan). A connect-control machine that is
// not idle (a join, a roam or a scan of the OS under way) keeps its request: the scan waits for the next
// interval.
void CoexistenceScan(PMP_ADAPTER adapter, PMP_PORT port0)
{
    const MLME_PERIODIC_BLOCK& pb = adapter->Mlme.Periodic;
    const ULONG interval = port0->ObssScanParams.TriggerScanInterval;
    if ((ReadOnce(port0->ConnectionFlags) & PORT_CONN_2040_COEXIST) == 0 ||
        ReadOnce(adapter->Mlme.Scan.RfTestMode) != 0 || interval == 0 || pb.Seconds % interval != interval - 1 ||
        IsAnyPortLowLatency(adapter) != 0 ||
        pb.LastSecondTime - static_cast<LONGLONG>(ReadOnce(adapter->Mlme.Scan.ScanTime)) <= kCoexistScanGap) {
        return;
    }
    const ULONG previous = ReadOnce(port0->Mlme.CntlMachine.CurrState);
    if (previous != CNTL_IDLE) {
        return;
    }
    MlmeCntScanReqParamFill(adapter, port0, &adapter->Mlme.ScanRequest, nullptr, 0, 1);
    WriteOnce(port0->Mlme.CntlMachine.CurrState, CNTL_WAIT_OID_LIST_SCAN);
    if (!MlmeEnqueue(adapter, port0, MLME_SYNC_STATE_MACHINE, MT2_SYNC_SCAN_REQ, 0, nullptr)) {
        WriteOnce(port0->Mlme.CntlMachine.CurrState, previous);
    }
    SetBitsOnce(port0->Mlme.Scan.CoexScan, 0x1);
}

}  // namespace

NTSTATUS STAMlmePeriodicExec(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const LOW_POWER_BLOCK& lp = adapter->LowPower;
    if (ReadOnce(lp.LowPowerCountdownActive) != 0 && ReadOnce(lp.LowPowerCountdown) == 0) {
        return STATUS_SUCCESS;
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return STATUS_SUCCESS;
    }
    CoexistenceScan(adapter, port0);
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    if (Connected(port0) && !Scanning(adapter)) {
        (void)QzCmdQueryLinkQuality(adapter);
        if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_OLDER && reg.DowngradeTxStreamFeatureEnable != 0 &&
            (reg.DowngradeTxStreamLowTempEnable != 0 || reg.DowngradeTxStreamHighTempEnable != 0)) {
            (void)QzCmdQueryCurrentTemperature(adapter);
        }
    }
    // The countdown a channel switch of the access point started runs down a second at a time.
    if (Connected(port0) && port0->Mlme.Req.ChSwitchHold != 0) {
        --port0->Mlme.Req.ChSwitchHold;
    }
    return STATUS_SUCCESS;
}

namespace {

// The access points whose HT links at 20 MHz take their mode from the last second's direction at once.
constexpr UCHAR kTputModeAps[4][6] = {
    {0x6C, 0xE8, 0x73, 0xFD, 0x0F, 0xC0},
    {0x5C, 0x63, 0xBF, 0x1F, 0xAF, 0x8C},
    {0x38, 0x83, 0x45, 0x10, 0x7E, 0x38},
    {0x8C, 0x21, 0x0A, 0x15, 0xCF, 0x80},
};
constexpr ULONG kTputModeRegister = 0x820E3114u;
constexpr ULONG kTputModeRegisterValue[3] = {0, 0x040A0403u, 0x040A0703u};  // by mode 1, 2

bool TputModeAp(const UCHAR* bssid)
{
    for (const UCHAR (&ap)[6] : kTputModeAps) {
        if (std::memcmp(ap, bssid, sizeof(ap)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

VOID DecideTputMode(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_PERIODIC_BLOCK& pb = adapter->Mlme.Periodic;
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    const ULONG tx = pb.TxMbps;
    const ULONG rx = pb.RxMbps;
    const bool station24 = ReadOnce(port->PortType) == EXTSTA && Connected(port) && ReadOnce(port->Channel.Band) == BAND_24G &&
                           ReadOnce(port->Channel.PrimaryChannel) <= 14;
    if (!station24) {
        SetTputMode(port, 0);
    } else if (port->Mlme.TputMode != 0) {
        if (tx < reg.IdleThreshold && rx < reg.IdleThreshold) {
            if (++pb.TputIdleCount > reg.IdleThresholdCont) {
                SetTputMode(port, 0);
            }
        } else {
            pb.TputIdleCount = 0;
        }
    } else {
        pb.TputIdleCount = 0;
        // Rows H, M, L; columns Legacy11g, 11nBW20, 11nBW40, 11xBW20, 11xBW40.
        const ULONG table[3][5] = {
            {reg.HLegacy11g, reg.H11nBW20, reg.H11nBW40, reg.H11xBW20, reg.H11xBW40},
            {reg.MLegacy11g, reg.M11nBW20, reg.M11nBW40, reg.M11xBW20, reg.M11xBW40},
            {reg.LLegacy11g, reg.L11nBW20, reg.L11nBW40, reg.L11xBW20, reg.L11xBW40},
        };
        const bool wide = port->Channel.Bandwidth != 0;
        ULONG column = 0;
        if (port->Mlme.Req.SavedBssEntry.HePresent) {
            column = wide ? 4 : 3;
        } else if (port->Mlme.Req.SavedBssEntry.HtCapabilityLen != 0) {
            column = wide ? 2 : 1;
        }
        const LONG signal = port->Ind.LastLinkQuality;
        const ULONG band = signal > static_cast<LONG>(reg.HSignal) ? 0 : signal > static_cast<LONG>(reg.MSignal) ? 1 : 2;
        ULONG t = 0;
        ULONG r = 0;
        Thresholds(table[band][column], &t, &r);
        if (t < pb.PrevTxMbps && t < tx) {
            SetTputMode(port, 1);
        } else if ((r < pb.PrevRxMbps && r < rx) ||
                   (column == 0 && band < 2 && rx > 1 && reg.KeepReconnectCnt != 0)) {
            SetTputMode(port, 2);
        }
    }
    // An HT link at 20 MHz to one of the listed access points: the mode follows the last second's
    // direction at once (1 when less came in than went out, else 2), each second.
    const bool ht20 = !port->Mlme.Req.SavedBssEntry.HePresent && port->Mlme.Req.SavedBssEntry.HtCapabilityLen != 0 &&
                      port->Channel.Bandwidth == 0;
    if (station24 && ht20 && TputModeAp(port->Bssid)) {
        const UCHAR mode = pb.PrevRxMbps < pb.PrevTxMbps ? 1 : 2;
        port->Mlme.TputMode = mode;
        port->Mlme.TputModeChanged = 1;
        if (HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_TPUT_MODE_REGISTER)) {
            // Under driver ownership while the chip is in low power.
            const bool own = ReadOnce(adapter->LowPower.LowPowerMode) != 0;
            if (own) {
                (void)NdisCommonHifPmSetDriverOwn(adapter);
            }
            (void)HifIoWrite32(adapter, kTputModeRegister, kTputModeRegisterValue[mode]);
            if (own) {
                (void)NdisCommonHifPmSetFwOwn(adapter, 0);
            }
        }
    }
    pb.PrevTxMbps = tx;
    pb.PrevRxMbps = rx;
}
