// The device's power life: D0 entry and exit, the first power-up's bring-up and capability report,
// the move between D0 and a low-power state, wake arming, surprise removal, and the DMA enabler of the
// adapter block.
#include "platform/wificx/wificxmain.h"

#include "Common/common.h"
#include "Common/fwsettings.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/logevent.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_services.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Gives the current wall-clock time in the machine's time zone. The value jumps when the clock or
// the zone is changed, so the two stamps it fills, LastD0Time and LastLowPowerTime, tell when a
// move happened rather than measure a span.
void LocalNow(PLARGE_INTEGER local)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    ExSystemTimeToLocalTime(&now, local);
}

// Undoes a resume's leftovers of the sleep: flags, tables, reorder sessions, MLME queue, counters.
void ResumeSoftware(PMP_ADAPTER adapter)
{
    // Marks a return from low power for the second half of the resume: QZCxSetPowerState clears
    // the flag when the bus power-up fails, and otherwise lets it arm the receive-ring resume
    // timer.
    AdapterSetFlag(adapter, ADAPTER_FLAG_LOW_POWER_RETURN, __func__);
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr) {
        PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedBssid(port0, port0->Bssid);
        if (entry != nullptr) {
            PlatformZeroMemory(entry->RxUnicastPn, sizeof(entry->RxUnicastPn));
            PlatformZeroMemory(entry->RxGroupPn, sizeof(entry->RxGroupPn));
        }
        // A sleep without wake-on-WLAN saved the BSS of the link it dropped: as the bus layer's own
        // power-up does, the port takes its channel back from the saved entry and the entry's time
        // stamp is cleared, so that the fast reconnect puts back only an entry heard again.
        if (!adapter->Wake.WowArmed && port0->RestoreBss) {
            WriteOnce(port0->Channel.PrimaryChannel, port0->SavedBss.Channel);
            port0->SavedBss.LastUpdateTime = 0;
        }
    }
    BssTableInit(adapter->ScanTable);
    MlmeResetRepositTable(adapter);
    if (port0 != nullptr) {
        // The sessions are not torn down here. An active one is only marked with FlushPending and
        // a session in another state loses just its Indicating mark, each under its own lock, so
        // the rest of its state stays as the sleep found it.
        for (ULONG i = 0; i < REORDER_SESSION_COUNT; ++i) {
            adapter->ReorderQueueInUse[i] = 0;
            REORDER_SESSION& session = port0->ReorderSessions[i];
            KIRQL oldIrql;
            KeAcquireSpinLock(&session.Lock, &oldIrql);
            session.Indicating = 0;
            if (session.State == REORDER_SESSION_ACTIVE) {
                session.FlushPending = 1;
            }
            KeReleaseSpinLock(&session.Lock, oldIrql);
        }
    }
    // The queue is set up while the flags below are still raised, so code that holds back on one
    // of them meets a fresh queue once it drops.
    MlmeQueueInit(adapter->MlmeQueue);
    AdapterClearFlag(adapter, ADAPTER_FLAG_MLME_RESTARTING, __func__);
    AdapterClearFlag(adapter, ADAPTER_FLAG_NOT_RESPONDING, __func__);
    AdapterClearFlag(adapter, ADAPTER_FLAG_PCI_SUSPENDED, __func__);
    AdapterClearFlag(adapter, ADAPTER_FLAG_RESUME_CLEAR, __func__);
    adapter->PowerUpCounters[0] = 0;
    adapter->PowerUpCounters[1] = 0;
    if (port0 != nullptr) {
        port0->PowerUpCounter = 0;
    }
}

// Reports the capabilities in their order; the first failure's status (0 when all went through).
NTSTATUS ReportCapabilities(WDFDEVICE device, PMP_ADAPTER adapter)
{
    QZCxInitWiFiCapabilities(device);
    struct Setter {
        PCSTR Name;
        NTSTATUS (*Call)(WDFDEVICE);
    };
    // The row order is the report order, and the walk stops at the first row that does not return
    // STATUS_SUCCESS. A row's name serves only the error trace.
    const Setter setters[] = {
        {"device", QZCxSetDeviceCapabilites},
        {"station", QZCxSetStationCapabilities},
        {"band", QZCxSetBandCapabilities},
        {"PHY", QZCxSetPhyCapabilities},
        {"Wi-Fi Direct", QZCxSetWiFiDirectCapabilities},
    };
    for (const Setter& setter : setters) {
        // The Wi-Fi Direct row is recognised by its function pointer, so a change of that setter
        // in the table must be made here as well. Leaving the row out is not a failure: the walk
        // goes on and can still end in success.
        if (setter.Call == QZCxSetWiFiDirectCapabilities &&
            (ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & HLK_FEATURE_WIFI_DIRECT) == 0) {
            continue;
        }
        NTSTATUS status = setter.Call(device);
        // Stricter than NT_SUCCESS: a nonzero success code such as STATUS_PENDING (0x00000103)
        // also ends the walk and is handed to the caller.
        if (status != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "%s capabilities not reported: 0x%08X", setter.Name,
                     static_cast<unsigned>(status));
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// The LEDs at the return to D0: the connected pattern (and the 320 MHz one when the station port runs
// that wide), except on an ad hoc link, which the LEDs show as the radio being on.
void SwitchLedsOn(PMP_ADAPTER adapter)
{
    const PMP_PORT port0 = adapter->PortList[0];
    // Without a port 0 the LEDs get connected = 1 and wide = 0. A 320 MHz station link gives 1 and
    // 1, while an ad hoc link gives 0 and 0 whatever its bandwidth.
    UCHAR connected = 1;
    UCHAR wide = port0 != nullptr && port0->Channel.Bandwidth == BW_320 ? 1 : 0;
    if (port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) != 0) {
        connected = 0;
        wide = 0;
    }
    QZCxLedOn(adapter, connected, wide);
}

// A timer that cannot be armed is traced and nothing more, so the power-up that asked for it goes
// on and keeps its own status.
void ArmRxResumeTimer(PMP_ADAPTER adapter, ULONG ms)
{
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr || !NT_SUCCESS(PlatformSetTimer(port0, &adapter->Wake.WowRxResumeTimer, ms))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "receive-ring resume timer not armed");
    }
}

// FwOwn[0] is 1 while the firmware holds the chip and 0 while the driver does: the D0 exit waits
// for 1 and a resume expects to find 1. The acquire load pairs with the release stores of this
// field.
UCHAR LoadOwnState(PMP_ADAPTER adapter) { return __atomic_load_n(&adapter->LowPower.FwOwn[0], __ATOMIC_ACQUIRE); }

// The chip goes to the firmware at a D0 exit; the hand-over is retried while the chip does not take it.
void GiveChipToFirmware(PMP_ADAPTER adapter)
{
    // FwOwn[1] is raised before the hand-over is requested, the same order as at the final D0
    // exit.
    __atomic_store_n(&adapter->LowPower.FwOwn[1], static_cast<UCHAR>(1), __ATOMIC_RELEASE);
    (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    bool sawOwn = false;
    ULONG pass = 0;
    for (; pass < D0_EXIT_FW_OWN_PASSES; ++pass) {
        // The hand-over counts as done when no driver-own call is outstanding and the state reads
        // 1. Suppose the first request leaves the state at 0: pass 0 is busy, takes the chip back
        // and hands it over again; if the state then reads 1 with a count of 0, pass 1 leaves the
        // loop.
        const bool busy = __atomic_load_n(&adapter->LowPower.OwnCallBalance, __ATOMIC_ACQUIRE) != 0 || LoadOwnState(adapter) != 1;
        if (!busy && !sawOwn) {
            break;
        }
        (void)NdisCommonHifPmSetDriverOwn(adapter);
        // If the state is still nonzero right after the driver asked for the chip, that request
        // did not take. The next pass then cannot end the loop, even with a state of 1 and a count
        // of 0, because the 1 may be left from before the hand-over.
        sawOwn = LoadOwnState(adapter) != 0;
        NdisCommonGenericDelay(1000);
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
    if (pass == D0_EXIT_FW_OWN_PASSES) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "D0 exit: the chip did not go to the firmware after %u passes",
                 static_cast<unsigned>(pass));
    }
}

}  // namespace

// ================================================================================================
// D0 entry
// ================================================================================================
NTSTATUS EvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previousState)
{
    // The framework calls this before it enables the device's interrupts, so the work here is
    // limited to software state, chip ownership and register setup. Bringing up the firmware and
    // reporting capabilities wait for the callback after interrupts.
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "D0 entry from %s", QZCxPowerStateName(previousState));
    NTSTATUS status = STATUS_SUCCESS;
    // D3Final as the previous state means the first start of this device object, not a resume.
    // There is no sleep to undo, and the own state is set to firmware-held so that the driver-own
    // request starts from a defined value.
    if (previousState == WdfPowerDeviceD3Final) {
        __atomic_store_n(&adapter->LowPower.FwOwn[0], static_cast<UCHAR>(1), __ATOMIC_RELEASE);
        if (!NT_SUCCESS(NdisCommonHifPmSetDriverOwn(adapter))) {
            status = STATUS_UNSUCCESSFUL;
        }
        // Set even when the driver-own request failed; the D0 exit towards D3Final tests it and
        // clears it.
        adapter->Switches.FirstPowerUp = TRUE;
    } else {
        ResumeSoftware(adapter);
        // The D0 exit gives the chip to the firmware only in this mode, so only then does the
        // resume have to take it back.
        if (ReadOnce(adapter->LowPower.LowPowerMode)) {
            // After a proper hand-over the state is 1 and the count 0. Anything else, for example
            // state 0 with a count of 2, is traced and forced back to 1 and 0, so that the request
            // below does not start from what an unfinished exchange left behind.
            if (LoadOwnState(adapter) == 0 || __atomic_load_n(&adapter->LowPower.OwnCallBalance, __ATOMIC_ACQUIRE) != 0) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "resume: own state %u, driver-own count %d",
                         static_cast<unsigned>(LoadOwnState(adapter)),
                         static_cast<int>(__atomic_load_n(&adapter->LowPower.OwnCallBalance, __ATOMIC_ACQUIRE)));
                __atomic_store_n(&adapter->LowPower.FwOwn[0], static_cast<UCHAR>(1), __ATOMIC_RELEASE);
                __atomic_store_n(&adapter->LowPower.OwnCallBalance, 0, __ATOMIC_RELEASE);
            }
            if (!NT_SUCCESS(NdisCommonHifPmSetDriverOwn(adapter))) {
                status = STATUS_UNSUCCESSFUL;
            }
        }
    }
    (void)HalCallOptional(adapter->HalOps.D0EntryRegSetup, adapter);
    (void)HalCallOptional(adapter->HalOps.AutoDetectL1ssCap, adapter);
    // Raised only for a failed return from D3; a failed first start is told by the status alone.
    // Every other entry resets it to 0, which also drops the mark of an earlier failure.
    adapter->PowerUpFailed = status == STATUS_UNSUCCESSFUL && previousState == WdfPowerDeviceD3 ? 1 : 0;
    return status;
}

NTSTATUS EvtDeviceD0EntryPostInterruptsEnabled(WDFDEVICE device, WDF_POWER_DEVICE_STATE previousState)
{
    PMP_ADAPTER adapter = device != nullptr ? QZCxGetAdapter(device) : nullptr;
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    WDF_POWER_DEVICE_STATE recorded;
    if (previousState == WdfPowerDeviceD3Final) {
        // The first start does not go through QZCxSetPowerState, so D0 (value 1) is entered by
        // hand. That function compares against this field to tell a real move from a repeated one.
        adapter->CurrentPowerState = 1;
        status = NdisWdiInitFwHwSw(adapter);
        if (!NT_SUCCESS(status)) {
            recorded = WdfPowerDeviceD3Final;
        } else {
            // Must be cleared before the capabilities are reported: if the report fails,
            // QZCxShutdownNic tears the NIC down only while this flag is 0.
            adapter->NicShutDown = 0;
            WriteOnce(adapter->ShutdownNotified, static_cast<UCHAR>(0));
            adapter->StartCounter = 0;
            adapter->NicStarted = 1;
            (void)NdisCommonInitCheckMacAddress(adapter);
            adapter->NeighborReportCount = 0;
            PlatformZeroMemory(adapter->NeighborReport, sizeof(adapter->NeighborReport));
            status = ReportCapabilities(device, adapter);
            if (status != STATUS_SUCCESS) {
                QZCxShutdownNic(adapter);
                // The recorded state follows NT_SUCCESS, the test the framework applies to the
                // returned status, and not the stricter comparison above.
                recorded = NT_SUCCESS(status) ? WdfPowerDeviceD0 : WdfPowerDeviceD3Final;
            } else {
                recorded = WdfPowerDeviceD0;
            }
        }
    } else {
        status = QZCxSetPowerState(adapter, 1);
        if (!NT_SUCCESS(status)) {
            // Interrupts are already enabled when this callback runs, so a failed resume has to
            // turn them off itself. The registry then keeps D3, the state the device did not get
            // out of.
            adapter->PowerUpFailed = 1;
            (void)NdisCommonHifDisableInterrupt(adapter->HifContext);
            recorded = WdfPowerDeviceD3;
        } else {
            recorded = WdfPowerDeviceD0;
        }
    }
    (void)Ndis6CommonSetRegistryPowerState(adapter, recorded);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "D0 entry after interrupts (from %s): 0x%08X",
             QZCxPowerStateName(previousState), static_cast<unsigned>(status));
    return status;
}

// ================================================================================================
// D0 exit
// ================================================================================================
NTSTATUS EvtDeviceD0ExitPreInterruptsDisabled(WDFDEVICE device, WDF_POWER_DEVICE_STATE targetState)
{
    // Runs while interrupts still work, so commands that need an answer from the firmware belong
    // here. EvtDeviceD0Exit comes after they are disabled and only handles the ownership of the
    // chip and the log queue.
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // Prepare-for-hibernation is refused by the writer: nothing is recorded for it.
    (void)Ndis6CommonSetRegistryPowerState(adapter, targetState);
    switch (targetState) {
    case WdfPowerDeviceD1:
    case WdfPowerDeviceD2:
    case WdfPowerDeviceD3:
        // The framework's enumeration counts D0 as 1 up to D3 as 4, so the target goes down
        // unchanged: D3 arrives as 4, the upper end of what QZCxSetPowerState accepts.
        return QZCxSetPowerState(adapter, static_cast<ULONG>(targetState));
    case WdfPowerDeviceD3Final:
        QZCxShutdownNic(adapter);
        return STATUS_SUCCESS;
    case WdfPowerDevicePrepareForHibernation:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "D0 exit towards hibernation: nothing to do");
        return STATUS_SUCCESS;
    default:
        return STATUS_SUCCESS;
    }
}

NTSTATUS EvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE targetState)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "D0 exit to %s", QZCxPowerStateName(targetState));
    if (targetState != WdfPowerDeviceD3Final) {
        // The log commands are drained before the chip goes to the firmware below, while the
        // driver still holds it.
        if (adapter->RegistryBlock.FWIndexLogCheck) {
            QZCxDrainFwLogCmdQueue(adapter);
            (void)fwLogMmioHandler();
        }
        if (ReadOnce(adapter->LowPower.LowPowerMode)) {
            GiveChipToFirmware(adapter);
        }
        return STATUS_SUCCESS;
    }
    // FirstPowerUp stays set across all sleeps since the first start, so this block runs once, at
    // the last power-down.
    if (adapter->Switches.FirstPowerUp) {
        const USHORT deInitLp = adapter->RegistryBlock.DeInitLP;
        // DeInitLP chooses when the last power-down hands the chip over: 0 not at all, 2 whenever
        // the device is still present, another value only after a shutdown was notified. With the
        // value 1 and no notification the chip is left as it is. A surprise-removed device gets no
        // request, since it no longer answers on the bus.
        if (deInitLp != 0 && !AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED) &&
            (adapter->ShutdownNotified || deInitLp == 2)) {
            __atomic_store_n(&adapter->LowPower.FwOwn[1], static_cast<UCHAR>(1), __ATOMIC_RELEASE);
            (void)NdisCommonHifPmSetFwOwn(adapter, 0);
        }
        adapter->Switches.FirstPowerUp = FALSE;
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// power state, shutdown, surprise removal
// ================================================================================================
NTSTATUS QZCxSetPowerState(PMP_ADAPTER adapter, ULONG state)
{
    // The accepted values are those of D0 to D3 in the framework's enumeration. D3Final, which is
    // 5, is refused because the final exit goes through QZCxShutdownNic.
    if (state < 1 || state > 4) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "power state %u refused", static_cast<unsigned>(state));
        return NDIS_STATUS_INVALID_DATA;
    }
    // A repeated request must not count as a move: it would stamp the times, switch the LEDs and
    // restart the countdown again.
    if (state == adapter->CurrentPowerState) {
        return STATUS_SUCCESS;
    }
    PMP_PORT port0 = adapter->PortList[0];
    NTSTATUS status;
    if (state == 1) {
        LocalNow(&adapter->LowPower.LastD0Time);
        // The countdown is stopped before the bus power-up, so the periodic work does not go on
        // counting towards low power while the device is coming back.
        WriteOnce(adapter->LowPower.LowPowerCountdownActive, 0);
        status = NdisCommonHifSetPowerbyPortWOWLan(port0, 1);
        // Back in D0: the wake-on-WLAN transition is over.
        WriteOnce(adapter->Keys.WowlanTransition, static_cast<UCHAR>(0));
        // Without this the timer at the end of the branch would be armed for a device that did not
        // power up.
        if (status != STATUS_SUCCESS) {
            AdapterClearFlag(adapter, ADAPTER_FLAG_LOW_POWER_RETURN, __func__);
        }
        // With this feature bit the timer is armed with 0 ms and given a delay to run before the
        // LEDs are switched. A successful resume then arms it a second time with 1 ms, because the
        // flag tested below is independent of the bit.
        if ((ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & HLK_FEATURE_RX_RESUME_TIMER) != 0) {
            ArmRxResumeTimer(adapter, 0);
            NdisCommonGenericDelay(30 * 1000);
        }
        SwitchLedsOn(adapter);
        if (AdapterTestFlags(adapter, ADAPTER_FLAG_LOW_POWER_RETURN)) {
            ArmRxResumeTimer(adapter, 1);
        }
        // This is the result of the bus power-up; the timers and LEDs that follow it do not change
        // it.
        return status;
    }
    // Wake is armed only with both something to wake on and something to answer; a sleep without
    // them does not keep the arming of an earlier one.
    adapter->Wake.WowArmed = adapter->Wake.WowPatternCount != 0 && adapter->Wake.WowOffloadCount != 0 ? 1 : 0;
    if (!adapter->Wake.WowArmed) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "low power without wake-on-WLAN (%u patterns, %u offloads)",
                 static_cast<unsigned>(adapter->Wake.WowPatternCount), static_cast<unsigned>(adapter->Wake.WowOffloadCount));
    }
    // Until the return to D0 the adapter is in its wake-on-WLAN transition: a group key the OS gives
    // meanwhile is kept for the sleeping firmware's group-key record.
    WriteOnce(adapter->Keys.WowlanTransition, adapter->Wake.WowArmed);
    // The LEDs are switched by firmware commands, so this has to come before the bus layer puts
    // the device into low power in the last step.
    QZCxLedOff(adapter);
    // The count first: the periodic work that sees the countdown active counts from its start.
    (void)InterlockedExchange(&adapter->LowPower.LowPowerCountdown, LOW_POWER_COUNTDOWN_TICKS);
    WriteOnce(adapter->LowPower.LowPowerCountdownActive, 1);
    LocalNow(&adapter->LowPower.LastLowPowerTime);
    status = NdisCommonHifSetPowerbyPortWOWLan(port0, state);
    return status;
}

VOID QZCxShutdownNic(PMP_ADAPTER adapter)
{
    // The framework's D0 exit towards D3Final follows a surprise removal that already shut the NIC
    // down: the teardown runs once.
    if (adapter->NicShutDown) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "the NIC is already shut down");
        return;
    }
    // Raised before the teardown, while NicStarted falls only after it. A later call therefore
    // returns at the check above even if the teardown has not finished.
    adapter->NicShutDown = 1;
    (void)DeInitStopIcs(adapter);
    adapter->NicStarted = 0;
}

VOID QZCxLedOn(PMP_ADAPTER adapter, UCHAR connected, UCHAR wide)
{
    // Mode 1 passes on only the band setting, so connected and wide make a difference in mode 2
    // alone. In both modes the pins are enabled before they are driven. Any other mode means no
    // LED commands at all.
    switch (adapter->RegistryBlock.OemLedMode) {
    case 1:
        (void)nicUniCmdLedGpioEnable(adapter, 1);
        (void)nicUniCmdLedGpioLedCtrl(adapter, adapter->DualBand);
        break;
    case 2:
        (void)nicUniCmdRODuduGpioEnable(adapter, 1);
        (void)nicUniCmdRODuduGpioLedCtrl(adapter, connected, adapter->DualBand, wide);
        break;
    default:
        break;
    }
}

VOID QZCxLedOff(PMP_ADAPTER adapter)
{
    // Only the pattern is cleared and the pins stay enabled; the next QZCxLedOn enables them again
    // regardless.
    switch (adapter->RegistryBlock.OemLedMode) {
    case 1:
        (void)nicUniCmdLedGpioLedCtrl(adapter, 0);
        break;
    case 2:
        (void)nicUniCmdRODuduGpioLedCtrl(adapter, 0, 0, 0);
        break;
    default:
        break;
    }
}

VOID QZCxDrainFwLogCmdQueue(PMP_ADAPTER adapter)
{
    // The queue lock is taken for each removal and not held across the loop, so returning a buffer
    // runs outside it. The loop ends when the queue is found empty.
    for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(&adapter->Cmd.FwLogQueue); cmd != nullptr;
         cmd = QzDequeueCmdQueueLocked(&adapter->Cmd.FwLogQueue)) {
        QzReturnFWLogHandlerCmdBuffer(adapter, cmd);
    }
}

VOID EvtDeviceEvtSurpriseRemoval(WDFDEVICE device)
{
    // The framework does not serialise this callback with the other power callbacks. The D0 exit
    // towards D3Final still follows, and there NicShutDown keeps the teardown from running twice.
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    (void)WriteSystemEventLog(adapter, EVENT_LOG_SURPRISE_REMOVE, 0, nullptr, 0);
    SurpriseRemovedHandler(adapter);
}

// ================================================================================================
// wake
// ================================================================================================
NTSTATUS EvtDeviceArmWakeFromS0(WDFDEVICE device)
{
    (void)QZCxAddWowWakeupPattern(device);
    (void)QZCxAddWowOffloadProtocol(device);
    // A source or offload that could not be armed does not keep the device from sleeping, so both
    // results are dropped. QZCxSetPowerState later decides from the installed counts whether wake
    // is armed at all, which works because the framework arms wake before the D0 exit.
    return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceArmWakeFromSx(WDFDEVICE device) { return EvtDeviceArmWakeFromS0(device); }

VOID EvtDeviceDisarmWakeFromS0(WDFDEVICE device)
{
    PMP_ADAPTER adapter = QZCxGetAdapter(device);
    // The device is back in D0 here, so the firmware can take the removal commands. The reason is
    // reported first, from the record the receive path left, and the patterns and offloads are
    // taken out after it.
    QZCxIndicateWowWakeReasonToNetAdapterCx(adapter, adapter->PortList[0]);
    QZCxRemoveWowWakeupPattern(adapter);
    QZCxRemoveWowOffloadProtocol(adapter);
}

VOID EvtDeviceDisarmWakeFromSx(WDFDEVICE device) { EvtDeviceDisarmWakeFromS0(device); }

VOID EvtDeviceWakeFromS0Triggered(WDFDEVICE device)
{
    // The trigger only leaves a trace. What woke the device is worked out and reported when wake
    // is disarmed.
    UNREFERENCED_PARAMETER(device);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "wake from S0 triggered");
}

VOID EvtDeviceWakeFromSxTriggered(WDFDEVICE device)
{
    UNREFERENCED_PARAMETER(device);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "wake from Sx triggered");
}

// ================================================================================================
// the DMA enabler of the adapter block
// ================================================================================================
NTSTATUS QZCxInitWdfDma(PMP_ADAPTER adapter)
{
    WdfDeviceSetAlignmentRequirement(adapter->Device, QZL_DMA_ALIGNMENT);
    const USHORT id = adapter->DeviceId;
    // Wide addressing needs both the registry setting and a chip that has the extension; with
    // either missing, the profile and the address width fall back to 32 bits together.
    const bool extended = adapter->RegistryBlock.DMAExtension && HalDeviceHasFact(id, CHIP_FACT_DMA_EXTENSION);
    WDF_DMA_ENABLER_CONFIG config;
    WDF_DMA_ENABLER_CONFIG_INIT(&config, extended ? WdfDmaProfileScatterGather64 : WdfDmaProfileScatterGather,
                                QZL_DMA_MAX_LENGTH);
    // The address width is a field of version 3 of the DMA interface, so this override and the
    // version override below belong together.
    config.AddressWidthOverride = extended ? QZL_DMA_EXTENDED_WIDTH : 32;
    config.WdmDmaVersionOverride = 3;
    config.Flags = 2;
    NTSTATUS status = WdfDmaEnablerCreate(adapter->Device, &config, WDF_NO_OBJECT_ATTRIBUTES, &adapter->DmaEnabler);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "DMA enabler not created: 0x%08X", static_cast<unsigned>(status));
        // Callers see only STATUS_INSUFFICIENT_RESOURCES, the framework's own status being in the
        // trace. The null handle tells later code that there is no enabler.
        adapter->DmaEnabler = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_INIT, "DMA: %u-bit addresses, fragments %u/%u bytes, maximum %u",
             static_cast<unsigned>(config.AddressWidthOverride),
             static_cast<unsigned>(WdfDmaEnablerGetFragmentLength(adapter->DmaEnabler, WdfDmaDirectionReadFromDevice)),
             static_cast<unsigned>(WdfDmaEnablerGetFragmentLength(adapter->DmaEnabler, WdfDmaDirectionWriteToDevice)),
             static_cast<unsigned>(WdfDmaEnablerGetMaximumLength(adapter->DmaEnabler)));
    // The limit holds for the transactions of this enabler, so it is set here, before the first
    // one can be made: a transfer is described by at most two address and length pairs.
    WdfDmaEnablerSetMaximumScatterGatherElements(adapter->DmaEnabler, 2);
    return STATUS_SUCCESS;
}
