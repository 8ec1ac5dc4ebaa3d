// The host side of the device's power changes: the move between the working state and a sleep state
// without wake-on-WLAN (control thread) and with it (the OS's device power state), keeping the firmware
// alive across a wake-on-WLAN sleep and restarting it when it was lost; and the two waits of the way
// down.
#include "platform/ndiscommon/ndiscommonhifpci.h"

#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_bringup.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_power.h"
#include "hal/common/sar.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6pci.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The interrupts of a sleeping device: switched off with the sleep flag set, so that the interrupt
// routines take none that still arrives; the flag is cleared before they are switched on again.
void SleepInterrupts(PMP_ADAPTER adapter)
{
    (void)NdisCommonHifDisableInterrupt(adapter->HifContext);
    __atomic_store_n(&adapter->LowPower.SleepFlag, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
}

void WakeInterrupts(PMP_ADAPTER adapter)
{
    __atomic_store_n(&adapter->LowPower.SleepFlag, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    (void)NdisCommonHifEnableInterrupt(adapter->HifContext);
}

constexpr ULONG kStateWorking = 1;
constexpr ULONG kStateRecorded = 3;
constexpr ULONG kOneSecondMs = 1000;
constexpr ULONG kRoamReasonResume = 10;
constexpr ULONG kDisassocIndicationReason = 7;
constexpr ULONG kDisassocIndicationCode = 179;
constexpr LONGLONG kBtL0p4Limit = 3000000000LL;  // 300 s in 100 ns units
constexpr ULONG kConnectPolls = 20;
constexpr ULONG kConnectPollMs = 30;
// The older chip's and the second generation's interrupt-enable writes right after a power-up.
constexpr ULONG kOlderPowerUpRegister = 0xF0188;
constexpr ULONG kArvel2xPowerUpRegister = 0x10188;

PMP_ADAPTER AdapterOf(PMP_PORT port) { return port != nullptr ? port->Adapter : nullptr; }

BOOLEAN PowerConnected(PMP_PORT port) { return static_cast<BOOLEAN>(port != nullptr && (port->ConnectionFlags & PORT_STATUS_MEDIA_CONNECTED) != 0); }
BOOLEAN Associated(PMP_PORT port) { return static_cast<BOOLEAN>(port != nullptr && (port->ConnectionFlags & PORT_STATUS_INFRA_LINK_UP) != 0); }

void ArmPeriodicTimers(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return;
    }
    if (adapter->RadioState.RadioOn) {
        (void)PlatformSetTimer(port0, &port0->MlmePeriodicTimer, kMlmePeriodicMs);
        (void)PlatformSetTimer(port0, &port0->TxHangTimer, kOneSecondMs);
    }
    if (adapter->RegistryBlock.EthernetDetection) {
        (void)PlatformSetTimer(port0, &adapter->Mlme.Periodic.RadioTimer, adapter->RegistryBlock.EthernetDetectionInterval);
    }
}

// The ping pacing of the station (its power-consumption period) is under way.
BOOLEAN PingPacingActive(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(adapter->RegistryBlock.PingEnhance != 0 && ReadOnce(adapter->Xmit.PowerConsumptionPeriod) != 0);
}

void CancelPeriodicTimers(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return;
    }
    for (PPLATFORM_TIMER t : {&port0->MlmePeriodicTimer, &port0->TxHangTimer, &adapter->Mlme.Periodic.RadioTimer}) {
        PlatformCancelTimer(t, nullptr);
    }
    // The pacing's timer would hand the sleeping chip between the host and the firmware.
    if (PingPacingActive(adapter)) {
        PlatformCancelTimer(&adapter->Mlme.Periodic.PowerConsumptionTimer, nullptr);
    }
}

// The adapter's operation mode of a soft access point (2) goes back to station operation (0) when the
// adapter sleeps; a group owner's (3) and the access point's of "OpMode" (1) stay.
void ResetConcurrencyMode(PMP_ADAPTER adapter)
{
    if (adapter->OpMode == ADAPTER_OP_MODE_STATION || adapter->OpMode == ADAPTER_OP_MODE_SOFT_AP) {
        adapter->OpMode = ADAPTER_OP_MODE_STATION;
    }
}

// Tells the access point of a connected port that the station leaves (disassociation and
// deauthentication, reason 8).
void SendLeave(PMP_ADAPTER adapter, PMP_PORT port)
{
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, sizeof(MLME_QUEUE_ELEM), TAG_ZV05) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "port %u: no memory for the leave", static_cast<unsigned>(port->PortNumber));
        return;
    }
    auto* elem = static_cast<PMLME_QUEUE_ELEM>(block);
    PlatformZeroMemory(elem, sizeof(*elem));
    elem->Machine = 1;
    elem->MsgType = 2;
    elem->PortIndex = port->PortNumber;
    MLME_DISASSOC_REQ_STRUCT request{};
    std::memcpy(request.Addr, port->Bssid, MAC_ADDR_LEN);
    request.Reason = static_cast<USHORT>(DOT11_REASON_DISASSOC_LEAVING);
    std::memcpy(elem->Msg, &request, sizeof(request));
    elem->MsgLen = sizeof(request);
    MlmeSendDisassocAndDeauth(adapter, elem);
    PlatformFreeMemory(block, sizeof(MLME_QUEUE_ELEM));
}

// The per-port disconnection of a sleep that keeps no link: each connected port leaves its access
// point, keeps its BSS for the fast reconnect and goes link down. With `indicate`, once a leave was
// sent, each connected port handled afterwards (that one included) is reported disassociated.
BOOLEAN DisconnectPorts(PMP_ADAPTER adapter, PMP_PORT requester, BOOLEAN indicate)
{
    BOOLEAN saved = FALSE;
    BOOLEAN leaveSent = FALSE;
    for (PMP_PORT port : adapter->PortList) {
        if (!PowerConnected(port)) {
            continue;
        }
        if (Associated(port)) {
            SendLeave(adapter, port);
            leaveSent = TRUE;
            port->Mlme.Req.ConnectionState = 9;
            NdisCommonGenericDelay(1000);
            const LONG index = BssTableSearch(adapter, port, adapter->ScanTable, port->Bssid, port->Channel.PrimaryChannel);
            if (index != BSS_NOT_FOUND && index >= 0 && index < MAX_LEN_OF_BSS_TABLE) {
                port->SavedBss = adapter->ScanTable->BssEntry[index];
                port->SavedScanTime.QuadPart = 0;
                saved = TRUE;
            }
        }
        if (port->CipherSetting > 2 && port->CipherSetting != 0x80000004) {
            PlatformZeroMemory(port->Keys.SharedKey.Slot, sizeof(CIPHER_KEY) * SHARED_KEY_SLOTS);
        }
        if (indicate && leaveSent) {
            PlatformIndicateDisassociation(adapter, requester, port->Bssid, kDisassocIndicationReason,
                                           kDisassocIndicationCode);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "port %u goes link down for the sleep",
                     static_cast<unsigned>(port->PortNumber));
        }
        (void)MlmeCntLinkDown(port, 0);
    }
    return saved;
}

// The fast reconnect of a power-up: the saved BSS becomes entry 0 of the scan table.
void FastReconnect(PMP_ADAPTER adapter, PMP_PORT port)
{
    const ULONG saved = port->LastConnectSsidLen <= sizeof(port->LastConnectSsid) ? port->LastConnectSsidLen : 0;
    if (!adapter->WorkingCfg.AutoReconnect || saved == 0 || !MlmeValidateSsid(port->LastConnectSsid, saved)) {
        return;
    }
    for (ULONG i = 0; i < 10 && port->SavedBss.LastUpdateTime == 0; ++i) {
        NdisCommonGenericDelay(5000);
    }
    if (port->RestoreBss && port->SavedBss.LastUpdateTime != 0) {
        adapter->ScanTable->BssEntry[0] = port->SavedBss;
        if (adapter->ScanTable->EntryCount < 1) {
            adapter->ScanTable->EntryCount = 1;
        }
    }
}

// The rule of the network-list offload at sleep and resume: bit 1 of its flags is needed; bit 3
// allows it while the port is associated, bit 4 while it is not (neither: always).
BOOLEAN NloAllowed(PMP_ADAPTER adapter, PMP_PORT port)
{
    const NLO_OFFLOAD_RECORD& nlo = adapter->Wake.NloOffload;
    if (!adapter->RegistryBlock.NLOEnable || !nlo.Configured || (nlo.Flags & 0x2) == 0) {
        return FALSE;
    }
    if ((nlo.Flags & (0x8 | 0x10)) == 0) {
        return TRUE;
    }
    return static_cast<BOOLEAN>(Associated(port) ? (nlo.Flags & 0x8) != 0 : (nlo.Flags & 0x10) != 0);
}

void ReapplyPortSettings(PMP_ADAPTER adapter, PMP_PORT port)
{
    (void)MlmeInfoSetPhyMode(adapter, port, adapter->WorkingCfg.WirelessMode, 1);
    (void)DomainConfigureDomainInfo(adapter, port);
}

// A resume whose firmware was lost: the chip's Wi-Fi subsystem is reset, the rings restarted and the
// firmware downloaded again, then the connection state is given back to it.
NTSTATUS ResumeLostFirmware(PMP_ADAPTER adapter, PMP_PORT port)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    AdapterClearFlag(adapter, ADAPTER_FLAG_LOW_POWER_RETURN, __func__);
    adapter->FwDownloaded = 0;
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    if (generation == CHIP_GENERATION_SECOND || generation == CHIP_GENERATION_THIRD) {
        NdisCommonHifPciForgetTxRingRegs(hif);
        NTSTATUS status = generation == CHIP_GENERATION_SECOND ? AsicArvel2xToggleWfsysRst(adapter)
                                                               : AsicArvel3xToggleWfsysRst(adapter);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "resume: Wi-Fi subsystem reset failed: 0x%08X", static_cast<unsigned>(status));
            return status;
        }
        // A recovery that did not run (or a command time-out before the sleep) may have left the
        // command path refusing: the download that follows must be able to send.
        __atomic_store_n(&adapter->FwCmd.RecoveryInProgress, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
        __atomic_store_n(&adapter->FwCmd.CmdTimeout, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    }
    (void)NdisCommonHifDisableInterrupt(hif);
    NTSTATUS status = NdisCommonHifStartTxRx(hif, adapter->BringUp.Progress);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WakeInterrupts(adapter);
    if (generation == CHIP_GENERATION_OLDER) {
        (void)HifIoWrite32(adapter, kOlderPowerUpRegister, 0xF);
    } else if (generation == CHIP_GENERATION_SECOND) {
        (void)HifIoWrite32(adapter, kArvel2xPowerUpRegister, 0xFF);
    }
    status = HalDownloadPatchFirmware(adapter);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "resume: firmware download failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    if (adapter->RegistryBlock.Log2AirEnable && HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_LOG2AIR)) {
        (void)QzCmdSerAction(adapter, 4, 4, 0);
    }
    if (adapter->MulticastList.Count != 0 && adapter->PortList[0] != nullptr &&
        !NT_SUCCESS(QzCmdSetMulticastList(adapter, adapter->PortList[0], &adapter->MulticastList.Addresses[0][0],
                                          adapter->MulticastList.Count * MAC_ADDR_LEN))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "resume: multicast list not sent again");
    }
    ArmPeriodicTimers(adapter);
    // Calibration records of fewer keys than the chip has are fetched again (Common/fwsettings).
    if (adapter->RegistryBlock.EnablePowerOnCalEnhancement && adapter->Cap.FactoryCalCapable &&
        g_FactCalStore.Count != adapter->HalInfo.FactoryCalIdCount &&
        !NT_SUCCESS(QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_CAL_COLLECT, nullptr, 0))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "resume: calibration fetch not posted");
    }
    if (PowerConnected(port)) {
        adapter->RoamingMark = 1;  // the port reset that follows reports the roam's completion
        // The roam the OS asks for next is taken even without a better access point.
        adapter->Mlme.Scan.ResumeReconnect = 1;
        (void)NdisCommonHifAskOsToReconnect(adapter, port, kRoamReasonResume);
    }
    ReapplyPortSettings(adapter, port);
    port->ResumeDone = 1;
    for (PMP_PORT p : adapter->PortList) {
        if (p != nullptr && p->FwDeactivated) {
            (void)QzCmdActivateDeactivateNetwork(adapter, p->BssIndex, 1);
            p->FwDeactivated = 0;
        }
    }
    (void)MlmeUpdateKeepFullPwrToFw(adapter, port);
    NdisCommonGenericDelay(5000);
    return STATUS_SUCCESS;
}

// The older chip after a wake-on-WLAN sleep: a transmit ring whose DMA index moved while the host
// slept has registers the chip no longer agrees with; they are all written again, once.
void RestoreMovedRings(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    WakeInterrupts(adapter);
    for (ULONG i = 0; i < PCI_TX_RING_COUNT; ++i) {
        const PCI_TX_RING& ring = hif->TxRing[i];
        ULONG dma = 0;
        if (ring.Regs.DmaIndex == 0 || !NT_SUCCESS(HifIoRead32(adapter, ring.Regs.DmaIndex, &dma)) ||
            dma == ring.LastDmaIndex) {
            continue;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "resume: transmit ring %u moved (%u, was %u)", static_cast<unsigned>(i),
                 static_cast<unsigned>(dma), static_cast<unsigned>(ring.LastDmaIndex));
        if (adapter->HalOps.WpdmaConfig != nullptr) {
            adapter->HalOps.WpdmaConfig(adapter, FALSE);
        }
        (void)HalCallOptional(adapter->HalOps.HalWpdmaWaitIdle, adapter, 100UL, 1000UL);
        WpdmaRestoreRingRegs(hif);
        break;
    }
    if (adapter->HalOps.WpdmaConfig != nullptr) {
        adapter->HalOps.WpdmaConfig(adapter, TRUE);
    }
}

NTSTATUS ResumeWithWake(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Leaving the sleep: the interrupt routines take interrupts again, however the sleep began.
    __atomic_store_n(&adapter->LowPower.SleepFlag, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    if (adapter->CurrentPowerState == kStateRecorded) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "resume from the recorded intermediate state");
    }
    adapter->CurrentPowerState = kStateWorking;
    // The older generation asks for no recovery after a firmware command got no answer: the resume
    // clears the command-time-out mark, so that the resume's commands (the firmware download of a lost
    // firmware among them) and every later one go out again. The other generations' recovery and
    // their subsystem reset clear it.
    if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_OLDER) {
        __atomic_store_n(&adapter->FwCmd.CmdTimeout, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (adapter->HalOps.IsFwReady != nullptr && adapter->HalOps.IsFwReady(adapter)) {
        // The firmware stayed alive through the sleep: a download that finds it still running keeps it.
        adapter->LowPower.KeepRunningFw = 1;
        if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_OLDER) {
            RestoreMovedRings(adapter);
        }
        (void)HalResumePCI(adapter);
        (void)MlmeModernStandbyEnable(adapter, port, 0);
        ArmPeriodicTimers(adapter);
        NLO_OFFLOAD_RECORD& nlo = adapter->Wake.NloOffload;
        if (nlo.Active == 1 && NloAllowed(adapter, port)) {
            (void)QzCmdEnableNLO(adapter, port, &nlo, 1);
            nlo.Active = 0;
        }
        port->ResumeDone = 1;
    } else {
        status = ResumeLostFirmware(adapter, port);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    (void)QzCmdQueryPcieLinkStateCounter(port, 2);
    (void)QzCmdQueryPcieLinkStateCounter(port, 5);
    if (ReadOnce(adapter->LowPower.LowPowerMode)) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
    // The sleep closed the SAR sensor and left it closing (which refuses opens and notifications): the
    // way up ends that before it opens the sensor again.
    SarSensorEndClosing(adapter);
    (void)SarOpenSensorObject(adapter);
    if (!adapter->Wake.WowArmed) {
        FastReconnect(adapter, port);
    }
    return status;
}

void SuspendWithWake(PMP_ADAPTER adapter, PMP_PORT port, ULONG state)
{
    adapter->CurrentPowerState = state;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "suspend to %u (radio off %u)", static_cast<unsigned>(state),
             static_cast<unsigned>(AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)));
    CheckBtL0p4RecoverState(adapter);
    if (port->Mlme.Pmf.State != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "suspend: the SA Query in progress is abandoned");
        PlatformCancelTimer(&port->Mlme.Pmf.RequestTimer, nullptr);
        PlatformCancelTimer(&port->Mlme.Pmf.ConfirmTimer, nullptr);
        ULONG written = 0;
        ULONG needed = 0;
        (void)DisconnectRequest(adapter, port, &written, &needed, 0, nullptr);
    }
    ConnectStatusChk(adapter, port);
    SarCloseSensorObject(adapter);
    if (!adapter->Wake.WowArmed && !AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING)) {
        if (DisconnectPorts(adapter, port, TRUE)) {
            port->RestoreBss = 1;
        }
        ResetConcurrencyMode(adapter);
    }
    // The OS gives a static WEP key once: the chip may lose it in the sleep, so the next connect with
    // it installs the saved key again.
    SAVED_STATIC_WEP_KEY& wep = adapter->Keys.SavedStaticWep;
    if (wep.Saved) {
        wep.ReinstallPending = 1;
    }
    PlatformIndicateRejectPendingPackets(adapter, 0);
    CancelPeriodicTimers(adapter);
    if (adapter->RegistryBlock.RebootScanEnhancement) {
        adapter->LowPower.RebootScanRetry = adapter->RegistryBlock.RebootScanRetryThreshold;
        adapter->LowPower.RebootScanState = 4;
    }
    NdisCommonGenericDelay(5000);
    WscStop(adapter, port);
    (void)MlmeRestartStateMachine(adapter, port);
    if (!adapter->Wake.WowArmed && !AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        (void)NdisCommonHifStopTxRx(adapter->HifContext, adapter->BringUp.Progress);
    }
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED)) {
        NdisCommonGenericDelay(1000);
    }
    NLO_OFFLOAD_RECORD& nlo = adapter->Wake.NloOffload;
    if (nlo.Active == 0 && NloAllowed(adapter, port)) {
        (void)QzCmdEnableNLO(adapter, port, &nlo, 0);
        nlo.Active = 1;
    }
    WaitFwCmdAndSerFinish(adapter);
    (void)MlmeModernStandbyEnable(adapter, port, 1);
    (void)HalSuspendPCI(adapter);
    WaitFwCmdAndSerFinish(adapter);
    if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_OLDER) {
        if (adapter->HalOps.WpdmaConfig == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "suspend: the chip cannot stop its DMA");
        } else {
            adapter->HalOps.WpdmaConfig(adapter, FALSE);
        }
        (void)HalCallOptional(adapter->HalOps.HalWpdmaWaitIdle, adapter, 100UL, 1000UL);
        SleepInterrupts(adapter);
    }
    port->ResumeDone = 0;
}

}  // namespace

// ================================================================================================
// firmware own
// ================================================================================================
namespace {

constexpr LONGLONG kZiziWaitLimit = 20010000;  // 2.001 s in 100 ns units

// Whether the idle chip may go to the firmware now; called with the own lock held.
BOOLEAN FwOwnBlocked(PMP_ADAPTER adapter, ULONG keep)
{
    if (__atomic_load_n(&adapter->LowPower.FwOwn[0], __ATOMIC_ACQUIRE) == 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: the chip is the firmware's already");
        return TRUE;
    }
    if (keep != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: the caller keeps the chip");
        return TRUE;
    }
    ULONG interrupts = 0;
    if (NT_SUCCESS(HifIoRead32(adapter, ARVEL_HOST_INT_STATUS, &interrupts)) && interrupts != 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: interrupts pending (0x%08X)", static_cast<unsigned>(interrupts));
        return TRUE;
    }
    if (TxDWaitqGetCount(adapter) != 0 || QzCmdQueueValidCheck(adapter)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: commands in flight");
        return TRUE;
    }
    return FALSE;
}

BOOLEAN LowPowerAllowed(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) != 0 &&
                                !AdapterTestFlags(adapter, ADAPTER_FLAG_HALT_IN_PROGRESS));
}

// The firmware asked to sleep: the chip goes to it unless a ping or recent traffic keeps it awake.
void GiveToSleepingFirmware(PMP_ADAPTER adapter)
{
    PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
    if (PingPacingActive(adapter) && PowerConnected(station) &&
        adapter->CurrentPowerState == kStateWorking) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: the ping enhancement keeps the chip");
        return;
    }
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const ULONG64 idle = static_cast<ULONG64>(now.QuadPart) - __atomic_load_n(&adapter->LastTxTime, __ATOMIC_ACQUIRE);
    if (idle < static_cast<ULONG64>(adapter->WorkingCfg.L1IdleTime) * 10000) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: last transmission %llu ms ago",
                 static_cast<unsigned long long>(idle / 10000));
        return;
    }
    if (LowPowerAllowed(adapter) && adapter->HalOps.PcieLTRValue != nullptr) {
        adapter->HalOps.PcieLTRValue(adapter, 1, TRUE);
        adapter->LowPower.LtrApplied = 1;
    }
    UCHAR own = 0;
    if (adapter->HalOps.SetFwOwn != nullptr) {
        adapter->HalOps.SetFwOwn(adapter, &own);
    }
    if (own == 1) {
        __atomic_store_n(&adapter->LowPower.FwOwn[0], static_cast<UCHAR>(1), __ATOMIC_RELEASE);
        return;
    }
    UCHAR back = 0;
    if (adapter->HalOps.RequestDriverOwn != nullptr) {
        adapter->HalOps.RequestDriverOwn(adapter, &back);
    }
    if (adapter->HalOps.PcieLTRValue != nullptr) {
        adapter->HalOps.PcieLTRValue(adapter, 0, TRUE);
    }
    adapter->LowPower.LtrApplied = 0;
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "firmware own: the chip did not take it (%u); taken back", static_cast<unsigned>(own));
}

}  // namespace

NTSTATUS NdisCommonHifPciPmSetFwOwn(PPCI_HIF_CONTEXT hif, ULONG flags)
{
    PMP_ADAPTER adapter = hif != nullptr ? hif->Adapter : nullptr;
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    LOW_POWER_BLOCK& lp = adapter->LowPower;
    const LONG balance = __atomic_sub_fetch(&lp.OwnCallBalance, 1, __ATOMIC_ACQ_REL);
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    KIRQL irql;
    KeAcquireSpinLock(&lp.OwnLock, &irql);
    if (adapter->RegistryBlock.ZiziSolution) {
        while (__atomic_load_n(&lp.OwnInProgress, __ATOMIC_ACQUIRE) != 0) {
            KeReleaseSpinLock(&lp.OwnLock, irql);
            NdisCommonGenericDelay(adapter->RegistryBlock.LockFreeFwOwnDelay);
            LARGE_INTEGER now;
            KeQuerySystemTime(&now);
            if (now.QuadPart - start.QuadPart >= kZiziWaitLimit) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "firmware own: a driver-own poll still runs after 2 s");
                return STATUS_SUCCESS;
            }
            KeAcquireSpinLock(&lp.OwnLock, &irql);
        }
    }
    if (__atomic_load_n(&lp.OwnCallBalance, __ATOMIC_ACQUIRE) > 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: %d more users hold the chip", static_cast<int>(balance));
    } else if (!FwOwnBlocked(adapter, flags)) {
        if (__atomic_load_n(&adapter->FwAskedToSleep, __ATOMIC_ACQUIRE) != 0) {
            GiveToSleepingFirmware(adapter);
        } else if (!adapter->RegistryBlock.BatteryLifeImprove && TxDoneWaitqGetCount(adapter) == 0 &&
                   LowPowerAllowed(adapter)) {
            if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_SECOND) {
                (void)HalCallOptional(adapter->HalOps.PcieMacL1ssEnable, adapter, static_cast<UCHAR>(1));
            }
            if (adapter->HalOps.PcieLTRValue != nullptr) {
                adapter->HalOps.PcieLTRValue(adapter, 1, TRUE);
            }
            lp.LtrApplied = 1;
            // The PCIe settings changed while the host keeps the chip: its next driver own puts them back.
            lp.LowPowerRestore = 1;
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "firmware own: link low power without the firmware");
        }
    }
    KeReleaseSpinLock(&lp.OwnLock, irql);
    return STATUS_SUCCESS;
}

VOID CheckBtL0p4RecoverState(PMP_ADAPTER adapter)
{
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    while (__atomic_load_n(&adapter->LowPower.BtL0p4Recover, __ATOMIC_ACQUIRE) == 1) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        if (now.QuadPart - start.QuadPart >= kBtL0p4Limit) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "Bluetooth L0.4 recovery still running after %llu ms: treated as over",
                     static_cast<unsigned long long>((now.QuadPart - start.QuadPart) / 10000));
            __atomic_store_n(&adapter->LowPower.BtL0p4Recover, 0, __ATOMIC_RELEASE);
            return;
        }
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_POWER, "waiting for the Bluetooth L0.4 recovery");
        NdisCommonGenericDelay(10000);
    }
}

// The connection steps a suspend waits for are the low 16 bits of the port's MLME status word: a step
// runs while the first bit of its pair is set and the second is not. The first pair is the OS's
// disconnect (requested 0x04, done 0x08, set by the disconnect request; a connect request clears the
// word); the second (0x10, 0x20) is waited for the same way.
VOID ConnectStatusChk(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    auto bits = [&] { return static_cast<USHORT>(ReadOnce(port->Mlme.StatusWord) & 0xFFFFu); };
    if (bits() == 0) {
        return;
    }
    auto waitFor = [&](USHORT stepMask, USHORT stepRunning, USHORT doneBit, PCSTR what) {
        if ((bits() & stepMask) != stepRunning) {
            return TRUE;
        }
        for (ULONG i = 0; i < kConnectPolls; ++i) {
            if ((bits() & doneBit) != 0) {
                return TRUE;
            }
            NdisCommonGenericDelay(kConnectPollMs * 1000);
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "suspend: the %s step did not end", what);
        return FALSE;
    };
    if (waitFor(PORT_MLME_DISCONNECT_REQUESTED | PORT_MLME_DISCONNECT_DONE, PORT_MLME_DISCONNECT_REQUESTED,
                PORT_MLME_DISCONNECT_DONE, "disconnect")) {
        (void)waitFor(0x0030, 0x0010, 0x0020, "second connection");
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "connection status 0x%04X", static_cast<unsigned>(bits()));
}

NTSTATUS NdisCommonHifPciSetPowerbyPort(PMP_PORT port, ULONG state)
{
    PMP_ADAPTER adapter = AdapterOf(port);
    if (adapter == nullptr || adapter->HifContext == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    adapter->LowPower.RequestedPowerState = state;
    adapter->LowPower.PowerTransition = 0;
    if (state == kStateWorking) {
        adapter->CurrentPowerState = kStateWorking;
        if (port->RestoreBss) {
            port->SavedBss.LastUpdateTime = 0;
            WriteOnce(port->Channel.PrimaryChannel, port->SavedBss.Channel);
        }
        BssTableInit(adapter->ScanTable);
        MlmeResetRepositTable(adapter);
        NTSTATUS status = NdisCommonHifInitTransmit(hif, FALSE);
        if (NT_SUCCESS(status)) {
            status = NdisCommonHifInitRecv(hif, FALSE);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        (void)MlmeQueueInit(adapter->MlmeQueue);
        AdapterClearFlag(adapter, ADAPTER_FLAG_MLME_RESTARTING | ADAPTER_FLAG_NOT_RESPONDING | ADAPTER_FLAG_PCI_SUSPENDED,
                         __func__);
        status = NdisCommonHifStartTxRx(hif, adapter->BringUp.Progress);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        WakeInterrupts(adapter);
        (void)HifIoWrite32(adapter, kOlderPowerUpRegister, 0xF);
        status = HalDownloadPatchFirmware(adapter);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        port->Mlme.Req.ConnectionState = 0;
        ArmPeriodicTimers(adapter);
        ReapplyPortSettings(adapter, port);
        port->PowerTransition = 1;
        NdisCommonGenericDelay(5000);
        FastReconnect(adapter, port);
        return STATUS_SUCCESS;
    }
    if (state == kStateRecorded) {
        adapter->CurrentPowerState = kStateRecorded;
        return STATUS_SUCCESS;
    }
    adapter->CurrentPowerState = state;
    BOOLEAN saved = FALSE;
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING)) {
        saved = DisconnectPorts(adapter, port, FALSE);
        AdapterSetFlag(adapter, ADAPTER_FLAG_PCI_SUSPENDED, __func__);
    }
    ResetConcurrencyMode(adapter);
    PlatformIndicateRejectPendingPackets(adapter, 0);
    CancelPeriodicTimers(adapter);
    NdisCommonGenericDelay(5000);
    WscStop(adapter, port);
    (void)MlmeRestartStateMachine(adapter, port);
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        (void)NdisCommonHifStopTxRx(hif, adapter->BringUp.Progress);
        if (!AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED)) {
            NdisCommonGenericDelay(1000);
        }
    }
    SleepInterrupts(adapter);
    port->PowerTransition = 0;
    if (saved && adapter->PortList[0] != nullptr) {
        adapter->PortList[0]->RestoreBss = 1;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NdisCommonHifPciSetPowerbyPortWOWLan(PMP_PORT port, ULONG state)
{
    PMP_ADAPTER adapter = AdapterOf(port);
    if (adapter == nullptr || adapter->HifContext == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    adapter->LowPower.RequestedPowerState = state;
    adapter->LowPower.PowerTransition = 0;
    if (state == kStateWorking) {
        return ResumeWithWake(adapter, port);
    }
    if (state == kStateRecorded) {
        adapter->CurrentPowerState = kStateRecorded;
        return STATUS_SUCCESS;
    }
    SuspendWithWake(adapter, port, state);
    return STATUS_SUCCESS;
}
