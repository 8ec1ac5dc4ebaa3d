// The host interface facade: the calls the rest of the driver makes into the bus layer, the count
// of I/O errors, and the interrupt-work dispatch of "PlatformIntHandlerThread".
#include "platform/ndiscommon/ndiscommonhif.h"

#include "Common/common.h"
#include "Common/qzcmd.h"
#include "Common/logevent.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/time_units.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_bringup.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_services.h"
#include "kshim/netadapter_reset.h"
#include "platform/ndiscommon/dmaq.h"
#include "hal/common/hal_ser.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/wdievent.h"

namespace {

// Adapter flag bits that mark a state in which management commands are refused.

// Posts internal command 0x10000044 with a recovery kind for port 0.
void HifPostRecovery(PMP_ADAPTER adapter, RECOVERY_TYPE kind)
{
    ULONG payload = static_cast<ULONG>(kind);
    // The command goes out on port 0 whichever port met the trouble, because a recovery concerns
    // the whole adapter. The payload is just the kind.
    NTSTATUS status = QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_ERROR_RECOVERY, &payload,
                                           sizeof(payload));
    // A failed post is traced and not retried, and the callers are not told: the recovery then
    // waits for the next event that asks for one.
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "recovery kind %u not posted: 0x%08X", static_cast<unsigned>(kind),
                 static_cast<unsigned>(status));
    }
}

}  // namespace

// ================================================================================================
// register access (HifIoRead32 and HifIoWrite32 lie beside the bus layer's register routines)
// ================================================================================================
VOID IoErrRecovery(PMP_ADAPTER adapter, BOOLEAN failed)
{
    // Register reads run on every thread and in the interrupt path: the count changes atomically.
    if (!failed) {
        // The count is loaded before it is written, so the usual case, a successful read with no
        // errors pending, costs no write to a field that all threads share. One success ends the
        // run: after failure, failure, success, failure the count is 1, not 3.
        if (__atomic_load_n(&adapter->Recovery.IoErrorCount, __ATOMIC_RELAXED) != 0) {
            __atomic_store_n(&adapter->Recovery.IoErrorCount, 0u, __ATOMIC_RELAXED);
        }
        return;
    }
    // The add returns the new value, so of several reads failing together each gets its own number
    // and a threshold is met by one of them, not by all.
    ULONG count = __atomic_add_fetch(&adapter->Recovery.IoErrorCount, 1u, __ATOMIC_RELAXED);
    // The test is for equality, so the failures between the two thresholds post nothing. Reaching
    // the first leaves the count running; reaching the second sets it back to 0, so an unbroken
    // run of failures goes through both thresholds again and keeps asking for recovery.
    if (count == IO_ERROR_RECOVERY_FIRST || count == IO_ERROR_RECOVERY_AGAIN) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "%u register reads failed in a row: recovery requested",
                 static_cast<unsigned>(count));
        if (count == IO_ERROR_RECOVERY_AGAIN) {
            __atomic_store_n(&adapter->Recovery.IoErrorCount, 0u, __ATOMIC_RELAXED);
        }
        // The recovery is only posted from here: it sleeps for seconds and resets the chip, which
        // a register read in the interrupt path could not do.
        HifPostRecovery(adapter, RECOVERY_IO_FAIL);
    }
}

// ================================================================================================
// ownership
// ================================================================================================
NTSTATUS NdisCommonHifPmSetDriverOwn(PMP_ADAPTER adapter)
{
    NTSTATUS status = NdisCommonHifPciPmSetDriverOwn(adapter->HifContext);
    // A recovery is posted only once bring-up has completed, since ErrorRecoveryProc ignores every
    // kind while Running is not 1. The caller gets the failure status in both cases and must not
    // take the posted recovery for success.
    if (!NT_SUCCESS(status) && adapter->Running == 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "driver own failed: 0x%08X", static_cast<unsigned>(status));
        HifPostRecovery(adapter, RECOVERY_DRIVER_OWN_FAIL);
    }
    return status;
}

// Unlike taking ownership for the driver, a failure here posts no recovery; the status is the only
// sign of it.
NTSTATUS NdisCommonHifPmSetFwOwn(PMP_ADAPTER adapter, ULONG flags)
{
    return NdisCommonHifPciPmSetFwOwn(adapter->HifContext, flags);
}

NTSTATUS NdisCommonHifEnsureDriverOwn(PMP_ADAPTER adapter) { return NdisCommonHifPciEnsureDriverOwn(adapter->HifContext); }

// ================================================================================================
// interrupts
// ================================================================================================
NTSTATUS NdisCommonHifDisableInterrupt(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif->Adapter;
    // The chip's entry is optional. A chip without one counts as success, so callers cannot tell
    // from the status that interrupts were left as they were.
    if (adapter->HalOps.DisableInterrupt == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "the chip has no interrupt disable");
        return STATUS_SUCCESS;
    }
    adapter->HalOps.DisableInterrupt(adapter);
    return STATUS_SUCCESS;
}

NTSTATUS NdisCommonHifEnableInterrupt(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif->Adapter;
    if (adapter->HalOps.EnableInterrupt == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "the chip has no interrupt enable");
        return STATUS_SUCCESS;
    }
    adapter->HalOps.EnableInterrupt(adapter);
    return STATUS_SUCCESS;
}

// ================================================================================================
// rings and DMA
// ================================================================================================
NTSTATUS NdisCommonHifInitTransmit(PPCI_HIF_CONTEXT hif, BOOLEAN allocate) { return NdisCommonHifPciInitTransmit(hif, allocate); }

NTSTATUS NdisCommonHifInitRecv(PPCI_HIF_CONTEXT hif, BOOLEAN allocate) { return NdisCommonHifPciInitRecv(hif, allocate); }

VOID NdisCommonHifFreeTransmit(PPCI_HIF_CONTEXT hif) { NdisCommonHifPciFreeTransmit(hif); }

VOID NdisCommonHifFreeRecv(PPCI_HIF_CONTEXT hif) { NdisCommonHifPciFreeRecv(hif); }

NTSTATUS NdisCommonHifStartTxRx(PPCI_HIF_CONTEXT hif, PUCHAR progress)
{
    // Both progress bytes are written only after the bus layer has started both directions. On
    // failure they keep their old values, so the caller's record does not claim a start that did
    // not succeed.
    NTSTATUS status = NdisCommonHifPciStartTxRx(hif);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit and receive not started: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    progress[HIF_PROGRESS_TX_STARTED] = 1;
    progress[HIF_PROGRESS_RX_STARTED] = 1;
    return status;
}

NTSTATUS NdisCommonHifStopTxRx(PPCI_HIF_CONTEXT hif, PUCHAR progress)
{
    NTSTATUS status = NdisCommonHifPciStopTxRx(hif);
    // After a failed stop the bytes stay set, so whoever reads the record still sees transmit and
    // receive as started.
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit and receive not stopped: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    progress[HIF_PROGRESS_TX_STARTED] = 0;
    progress[HIF_PROGRESS_RX_STARTED] = 0;
    return status;
}

ULONG NdisCommonHifUpdateTxRingIdx(PPCI_HIF_CONTEXT hif, UCHAR ringSelector)
{
    return NdisCommonHifPciUpdateTxRingIdx(hif, ringSelector);
}

NTSTATUS NdisCommonHifFreeDescriptorRequest(PMP_ADAPTER adapter, UCHAR ring, ULONG count)
{
    return NdisCommonHifPciFreeDescriptorRequest(adapter->HifContext, ring, count);
}

void NdisCommonHifAllocateSpinLock(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    // This return also skips the adapter's own locks and the SER event further down, so the bus
    // context has to be attached to the adapter before this call.
    if (hif == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "no bus context for its locks");
        return;
    }
    for (PCI_HIF_LOCK& lock : hif->LockArray) {
        PlatformAllocateSpinLock(&lock.Lock);
        lock.OldIrql = PASSIVE_LEVEL;
    }
    for (PCI_HIF_LOCK& lock : hif->TxRingLock) {
        PlatformAllocateSpinLock(&lock.Lock);
        lock.OldIrql = PASSIVE_LEVEL;
    }
    PlatformAllocateSpinLock(&hif->GeneralLock.Lock);
    PlatformAllocateSpinLock(&adapter->LowPower.OwnLock);
    PlatformAllocateSpinLock(&adapter->LowPower.AspmLock);
    // The per-category dequeue locks and the SER-done event of the error recovery.
    for (KSPIN_LOCK& lock : adapter->Recovery.AcDequeueLock) {
        PlatformAllocateSpinLock(&lock);
    }
    // A notification event stays signalled until it is reset, so a waiter that comes after the
    // signal still sees it. It starts out not signalled.
    KeInitializeEvent(&adapter->Recovery.SerDoneEvent, NotificationEvent, FALSE);
}

void NdisCommonHifDeallocateSpinLock(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    // With no bus context nothing is released, the adapter's own locks included, so this has to
    // run while HifContext is still set. SerDoneEvent has no step here because a kernel event
    // holds nothing that needs releasing.
    if (hif == nullptr) {
        return;
    }
    for (PCI_HIF_LOCK& lock : hif->LockArray) {
        PlatformFreeSpinLock(&lock.Lock);
    }
    for (PCI_HIF_LOCK& lock : hif->TxRingLock) {
        PlatformFreeSpinLock(&lock.Lock);
    }
    PlatformFreeSpinLock(&hif->GeneralLock.Lock);
    PlatformFreeSpinLock(&adapter->LowPower.OwnLock);
    PlatformFreeSpinLock(&adapter->LowPower.AspmLock);
    for (KSPIN_LOCK& lock : adapter->Recovery.AcDequeueLock) {
        PlatformFreeSpinLock(&lock);
    }
}

NTSTATUS NdisCommonHifIoSpaceUnmap(PMP_ADAPTER adapter) { return N6PciIoSpaceUnmap(adapter); }

NTSTATUS NdisCommonHifEraseFirmware(PMP_ADAPTER adapter) { return NdisCommonHifPciEraseFirmware(adapter->HifContext); }

// ================================================================================================
// submission
// ================================================================================================
NTSTATUS NdisCommonHifXmitHardTransmit(PPCI_HIF_CONTEXT hif, struct _TX_DMAQ_DESC* packet)
{
    return NdisCommonHifPciXmitHardTransmit(hif, packet);
}

NTSTATUS NdisCommonHifApXmitHardTransmit(PPCI_HIF_CONTEXT hif, struct _TX_DMAQ_DESC* packet)
{
    return NdisCommonHifPciApXmitHardTransmit(hif, packet);
}

NTSTATUS NdisCommonHifMiniportMMRequest(PPCI_HIF_CONTEXT hif, PUCHAR frame, ULONG length, UCHAR sequence)
{
    PMP_ADAPTER adapter = hif->Adapter;
    // The mode is read once and the answer kept: if it changed during the submission, a second
    // read could give back an ownership that was never taken here, or keep one that was.
    BOOLEAN bracket = static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) != 0);
    if (bracket) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    // The status returned is that of the submission alone. A failure to take ownership is traced,
    // and posted as a recovery, by NdisCommonHifPmSetDriverOwn when the adapter is running.
    NTSTATUS status = NdisCommonHifPciMiniportMMRequest(hif, frame, length, sequence);
    if (bracket) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
    return status;
}

NTSTATUS NdisCommonHifMlmeHardTransmit(PPCI_HIF_CONTEXT hif, struct _MGMT_TX_REQUEST* request, ULONG arg)
{
    return NdisCommonHifPciMlmeHardTransmit(hif, request, arg);
}

NTSTATUS NdisCommonHifCmdSendMsg(PMP_ADAPTER adapter, PFW_CMD_MSG message, ULONG ringSelector)
{
    return NdisCommonHifPciCmdSendMsg(adapter->HifContext, message, ringSelector);
}

NTSTATUS NdisCommonHifSetPowerbyPortWOWLan(PMP_PORT port, ULONG state)
{
    return NdisCommonHifPciSetPowerbyPortWOWLan(port, state);
}

// ================================================================================================
// placeholders
// ================================================================================================
BOOLEAN NdisCommonHifCapabilitySupported(PMP_ADAPTER adapter)
{
    UNREFERENCED_PARAMETER(adapter);
    return TRUE;
}

// The answer is FALSE whatever the state; the adapter flags only choose the word in the trace.
BOOLEAN NdisCommonHifSendMlmeCmdPkt(PMP_ADAPTER adapter)
{
    // Management commands do not travel this way on PCI Express.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_HIF, "management command packet refused; adapter %s",
             AdapterTestFlags(adapter, ADAPTER_FLAGS_NO_TX_SUBMIT) ? "not ready" : "ready");
    return FALSE;
}

VOID NdisCommonHifVoidHook() {}

// ================================================================================================
// error recovery
// ================================================================================================
namespace {

// The chips that recover; any other only runs its hook.
BOOLEAN ChipRecovers(USHORT deviceId)
{
    return HalDeviceHasFact(deviceId, CHIP_FACT_RECOVERS);
}

// A guard time recorded at `start` (0: none) that has not run out yet.
BOOLEAN WithinGuard(LONG64 start, LONG64 guard)
{
    // Zero is the "not started" value, so clearing a start time ends its guard at once.
    if (start == 0) {
        return FALSE;
    }
    // With start 1000 and guard 500, a time of 1400 is within the guard (400) and 1500 is not
    // (500). A time of 900, after the system clock was set back, gives -100 and counts as run out,
    // so a clock change cannot block recoveries for longer than the guard.
    const LONG64 elapsed = SystemTimeNow() - start;
    return static_cast<BOOLEAN>(elapsed >= 0 && elapsed < guard);
}

// The counters are read by other threads (diagnostics): changed with atomic operations.
void IncrementCounter(UCHAR* counter) { (void)__atomic_add_fetch(counter, static_cast<UCHAR>(1), __ATOMIC_RELAXED); }

// The firmware-level recovery of kinds 1, 2, 3 and 6.
void RunL05(PMP_ADAPTER adapter, ULONG kind)
{
    // The counters are indexed by kind minus one, so kind 1 uses slot 0. ErrorRecoveryProc passes
    // only its four firmware kinds, never 0, which would index before the array. The count is
    // raised before the in-progress test below, so a request that is then dropped is counted as
    // well.
    if (kind <= RECOVERY_FW_REQUEST) {
        IncrementCounter(&adapter->Recovery.RecoveryKindCount[kind - 1]);
    }
    for (PMP_PORT port : adapter->PortList) {
        // The state is written by the Wi-Fi Direct threads and the power-down: read it once, whole.
        const LONG msState = port != nullptr ? ReadOnce(port->P2pMsState) : P2pMs_STATE_IDLE;
        // A Wi-Fi Direct action in progress does not hold the recovery back. The loop only leaves
        // a trace and stops at the first such port.
        if (port != nullptr && port->Created && msState > P2pMs_STATE_IDLE) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "L0.5 while port %u has a Wi-Fi Direct action in progress (%d)",
                     static_cast<unsigned>(port->PortNumber), static_cast<int>(msState));
            break;
        }
    }
    // This test comes before the start time is stored; after it, the function would find its own
    // mark and drop itself.
    if (L05InProgress(adapter)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "recovery kind %u dropped: an L0.5 is under way", static_cast<unsigned>(kind));
        return;
    }
    IncrementCounter(&adapter->Recovery.RecoveryL05Count);
    __atomic_store_n(&adapter->FwCmd.RecoveryInProgress, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
    // The start time is stored before the chip's hook runs, so a second request arriving meanwhile
    // is dropped by L05InProgress. If the hook takes longer than RECOVERY_L05_GUARD, the guard
    // runs out and a new request is let through.
    __atomic_store_n(&adapter->Recovery.L05StartTime, SystemTimeNow(), __ATOMIC_RELEASE);
    (void)LogEventDriverSerCount(adapter);
    NTSTATUS status = HalCallOptional(adapter->HalOps.FwRecovery, adapter);
    DBGPRINT(status == STATUS_SUCCESS ? TRACE_LEVEL_INFORMATION : TRACE_LEVEL_ERROR, DBG_HIF,
             "L0.5 number %u ended: 0x%08X", static_cast<unsigned>(adapter->Recovery.RecoveryL05Count),
             static_cast<unsigned>(status));
    // Cleared whatever the result, so the next request need not wait for the rest of the guard
    // time. The failure check after it may still turn a failed recovery into a platform-level
    // reset.
    __atomic_store_n(&adapter->Recovery.L05StartTime, static_cast<LONG64>(0), __ATOMIC_RELEASE);
    (void)FwRecoveryFailedPldr(adapter, status);
}

void MarkPldr(PMP_ADAPTER adapter)
{
    IncrementCounter(&adapter->Recovery.RecoveryBusHangCount);
    // The power-down reads both on its own thread: the time is stored before the mark that makes it
    // count, each whole.
    __atomic_store_n(&adapter->Recovery.PldrStartTime, SystemTimeNow(), __ATOMIC_RELEASE);
    // This release store pairs with the acquire load in PldrInProgress: a thread that sees the
    // mark also sees the new time, not one left by an earlier reset. The mark may stay set
    // afterwards, because it counts only within the guard time.
    __atomic_store_n(&adapter->Recovery.PldrMark, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
}

// Before a platform-level reset of kind 5 or 7, the companion Bluetooth driver's dump ("BtDumpSop").
void BluetoothDumpSteps(PMP_ADAPTER adapter)
{
    if (adapter->RegistryBlock.BtDumpSop == 0) {
        return;
    }
    (void)WriteSystemEventLog(adapter, EVENT_LOG_BT_DUMP_SOP, 0, nullptr, 0);
    N6PlatformIndicateBusHang(adapter);
    // One second between the indication and the query. NdisCommonGenericDelay sleeps at
    // PASSIVE_LEVEL but busy-waits above it, so the recovery belongs on a worker thread.
    NdisCommonGenericDelay(1000000);
    NTSTATUS status = HalGetBtDebugSopInfo();
    // A failed dump is only traced; the reset that follows does not depend on it.
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "Bluetooth dump: 0x%08X", static_cast<unsigned>(status));
    }
}

void RequestPldr(PMP_ADAPTER adapter, ULONG kind)
{
    // Kind 0 stands for no recovery kind: it comes from FwRecoveryFailedPldr, after a
    // firmware-level recovery failed.
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "recovery kind %u: platform-level device reset requested (number %u)",
             static_cast<unsigned>(kind), static_cast<unsigned>(adapter->Recovery.RecoveryBusHangCount));
    NetDeviceRequestReset(adapter->Device, PlatformLevelDeviceReset);
}

// Kinds 5 and 7: after a bus fault, the event-log entry, the Bluetooth dump, the chip's own step (the
// whole-chip reset, the recovery hook) and a settling delay come before the platform-level reset.
void BusFaultPldr(PMP_ADAPTER adapter, ULONG kind, PFN_CHIP_VOID chipStep, ULONG settleMicroseconds)
{
    // The mark comes first because the steps below take seconds: for kind 5 with the Bluetooth
    // dump, 1 second and then 1.4 seconds of delays alone. Requests that arrive in that time find
    // PldrInProgress true and are dropped, rather than starting a second reset.
    MarkPldr(adapter);
    (void)(kind == RECOVERY_IO_FAIL ? LogEventDriverIOFail(adapter) : LogEventDriverBusHang(adapter));
    BluetoothDumpSteps(adapter);
    if (chipStep != nullptr) {
        // This comes before the chip step, as it does before the Wi-Fi subsystem reset in
        // ErrorRecoveryProc, and is left out when the chip has no step to run.
        NdisCommonHifPciForgetTxRingRegs(adapter->HifContext);
        chipStep(adapter);
    }
    // The delay runs even when the chip has no step of its own, so the time between the fault and
    // the reset request does not shrink on such chips.
    NdisCommonGenericDelay(settleMicroseconds);
    RequestPldr(adapter, kind);
}

}  // namespace

// The step up from a firmware-level recovery to a platform-level reset, called at the end of
// RunL05. TRUE means that this call requested the reset; FALSE covers success, a firmware that is
// back, a configuration that forbids the reset and a reset already under way.
BOOLEAN FwRecoveryFailedPldr(PMP_ADAPTER adapter, NTSTATUS status)
{
    if (status == STATUS_SUCCESS || __atomic_load_n(&adapter->Recovery.FwRecoveryState, __ATOMIC_ACQUIRE) != 2) {
        return FALSE;  // the firmware runs again (a replay step's failure is only traced)
    }
    const REGISTRY_BLOCK& config = adapter->RegistryBlock;
    // Either of the two platform-level bits is enough, since this failure belongs to neither the
    // bus fault nor the ownership kind. With only FW_STALL_RECOVERY_L05 set, a failed firmware
    // recovery ends here with a trace.
    if (config.SysRcvyEn == 0 || (config.FwStallRecovery & (FW_STALL_RECOVERY_PLDR_BUS | FW_STALL_RECOVERY_PLDR_OWN)) == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "firmware recovery failed (0x%08X) and no platform-level reset is allowed",
                 static_cast<unsigned>(status));
        return FALSE;
    }
    if (PldrInProgress(adapter)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "firmware recovery failed (0x%08X): a platform-level reset is under way",
                 static_cast<unsigned>(status));
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "firmware recovery failed (0x%08X): the firmware is not back",
             static_cast<unsigned>(status));
    RequestPldr(adapter, 0);
    return TRUE;
}

NTSTATUS NdisCommonHifAskOsToReconnect(PMP_ADAPTER adapter, PMP_PORT port, ULONG reason)
{
    // The indication to the OS is tried first; only when it fails is a link loss posted, so the
    // two never go out together from one call.
    const NTSTATUS told = WdiEventIndicateRoamingNeeded(adapter, port, reason);
    if (NT_SUCCESS(told)) {
        return told;
    }
    const ULONG portNumber = port->PortNumber;
    const NTSTATUS posted = QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_LINK_LOSS, &portNumber, sizeof(portNumber));
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "port %u: roaming needed (reason %u) not told (0x%08X): link loss posted (0x%08X)",
             static_cast<unsigned>(portNumber), static_cast<unsigned>(reason), static_cast<unsigned>(told),
             static_cast<unsigned>(posted));
    // The status is that of the indication, even when the link loss was posted in its place: a
    // failure here does not mean that nothing was done.
    return told;
}

BOOLEAN L05InProgress(PMP_ADAPTER adapter)
{
    // While the adapter refuses register access the answer is TRUE even with no recovery running,
    // so RunL05 does not start one that would have to use the registers.
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_REGISTER_REFUSED)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "L0.5 test: adapter flags 0x%08X", static_cast<unsigned>(AdapterGetFlags(adapter)));
        return TRUE;
    }
    return WithinGuard(__atomic_load_n(&adapter->Recovery.L05StartTime, __ATOMIC_ACQUIRE), RECOVERY_L05_GUARD);
}

BOOLEAN PldrInProgress(PMP_ADAPTER adapter)
{
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_REGISTER_REFUSED)) {
        return TRUE;
    }
    // The mark is tested before the time, so a start time without a mark does not count. A mark
    // older than RECOVERY_PLDR_GUARD does not count either, which lets a new reset be requested if
    // the last one never came.
    return static_cast<BOOLEAN>(__atomic_load_n(&adapter->Recovery.PldrMark, __ATOMIC_ACQUIRE) != 0 &&
                                WithinGuard(__atomic_load_n(&adapter->Recovery.PldrStartTime, __ATOMIC_ACQUIRE),
                                            RECOVERY_PLDR_GUARD));
}

BOOLEAN ErrRecoveryNoneOccurred(PMP_ADAPTER adapter)
{
    for (UCHAR count : adapter->Recovery.RecoveryKindCount) {
        if (count != 0) {
            return FALSE;
        }
    }
    // I/O failures have a counter of their own outside the array of kinds, so it needs its own
    // test.
    return static_cast<BOOLEAN>(adapter->Recovery.RecoveryIoFailCount == 0);
}

// Runs one posted recovery: a row of checks that can end it, then the switch that picks the
// firmware-level recovery or a platform-level reset. The order of the checks matters, because the
// assert mark is cleared and the debug output taken before most of them and so also for recoveries
// that go no further.
VOID ErrorRecoveryProc(PMP_ADAPTER adapter, ULONG kind)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "ErrorRecoveryProc: kind %u", static_cast<unsigned>(kind));
    // The recovery takes over from an assert dump: commands go to the firmware again.
    __atomic_store_n(&adapter->FwDump.FwAsserted, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    if (adapter->Running != 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "recovery kind %u before bring-up completed: ignored", static_cast<unsigned>(kind));
        return;
    }
    const CHIP_HAL_OPS& ops = adapter->HalOps;
    (void)HalCallOptional(ops.DumpPPDebugCr, adapter);
    // The debug output is taken before anything is reset, while the chip still holds the state
    // that led here, and also on chips that do not recover and with recovery disabled.
    if (ops.ShowDebugSopInfo != nullptr) {
        (void)ops.ShowDebugSopInfo(adapter, 1);
    }
    if (!ChipRecovers(adapter->DeviceId)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "recovery kind %u: device 0x%04X does not recover", static_cast<unsigned>(kind),
                 static_cast<unsigned>(adapter->DeviceId));
        (void)HalCallOptional(ops.ErrorRecoveryHook, adapter);
        return;
    }
    const REGISTRY_BLOCK& config = adapter->RegistryBlock;
    if (config.SysRcvyEn == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "recovery kind %u: recovery disabled", static_cast<unsigned>(kind));
        return;
    }
    if (config.Log2AirEnable != 0 && HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_LOG2AIR)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "recovery kind %u: not while the log goes to the air", static_cast<unsigned>(kind));
        return;
    }
    // A running platform-level reset drops every kind. A running firmware-level recovery is tested
    // only in RunL05, so a bus fault or a failed ownership change can still lead to a
    // platform-level reset during one.
    if (PldrInProgress(adapter)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "recovery kind %u dropped: a platform-level reset is under way",
                 static_cast<unsigned>(kind));
        return;
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "recovery kind %u (mask 0x%X)", static_cast<unsigned>(kind),
             static_cast<unsigned>(config.FwStallRecovery));
    // Each group of kinds has its own enable bit. With only FW_STALL_RECOVERY_L05 set, a command
    // time-out runs RunL05, while an I/O failure has been traced above and does nothing more.
    const ULONG mask = config.FwStallRecovery;
    switch (kind) {
    case RECOVERY_FW_CMD_TIMEOUT:
    case RECOVERY_FW_TRIGGERED:
    case RECOVERY_FW_REQUEST:
    case RECOVERY_SER_TIMEOUT:
        if ((mask & FW_STALL_RECOVERY_L05) != 0) {
            RunL05(adapter, kind);
        }
        break;
    case RECOVERY_IO_FAIL:
        if ((mask & FW_STALL_RECOVERY_PLDR_BUS) != 0) {
            IncrementCounter(&adapter->Recovery.RecoveryIoFailCount);
            BusFaultPldr(adapter, kind, ops.L0WholeChipReset, 1400000);
        }
        break;
    case RECOVERY_CHIP_HOOK:
        if ((mask & FW_STALL_RECOVERY_PLDR_BUS) != 0) {
            // The chip's hook takes the place of the whole-chip reset here and is followed by a
            // longer settling time, 2.4 seconds instead of 1.4.
            BusFaultPldr(adapter, kind, ops.ErrorRecoveryHook, 2400000);
        }
        break;
    case RECOVERY_DRIVER_OWN_FAIL:
        // This path goes to the reset without the event-log entry, the Bluetooth dump or the
        // settling delay that BusFaultPldr puts before it.
        if ((mask & FW_STALL_RECOVERY_PLDR_OWN) != 0) {
            IncrementCounter(&adapter->Recovery.RecoveryKindCount[RECOVERY_DRIVER_OWN_FAIL - 1]);
            // Marked before the subsystem reset, so that further ownership failures posted while
            // it runs are dropped by PldrInProgress.
            MarkPldr(adapter);
            if (ops.ToggleWfsysRst != nullptr) {
                NdisCommonHifPciForgetTxRingRegs(adapter->HifContext);
                NTSTATUS reset = ops.ToggleWfsysRst(adapter);
                // A failed subsystem reset is traced and the platform-level reset is requested all
                // the same.
                if (reset != STATUS_SUCCESS) {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "Wi-Fi subsystem reset: 0x%08X", static_cast<unsigned>(reset));
                }
            }
            RequestPldr(adapter, kind);
        }
        break;
    default:
        break;
    }
}

// Answers one bit per access category whose dequeue is still running: categories 0 and 2 give 1 |
// 4 = 5, and 0 means that all five have stopped. The frame counts are compared only for the trace
// and do not change the answer.
ULONG CheckAllQStop(PMP_ADAPTER adapter)
{
    ULONG bits = 0;
    ULONG queued = 0;
    for (UCHAR ac = 0; ac < 5; ++ac) {
        KIRQL oldIrql;
        // Each lock is held just long enough to read its own byte. The categories are therefore
        // read one after another, and the result is not a picture of all five at one instant.
        KeAcquireSpinLock(&adapter->Recovery.AcDequeueLock[ac], &oldIrql);
        const UCHAR running = adapter->Recovery.AcDequeueInProgress[ac];
        KeReleaseSpinLock(&adapter->Recovery.AcDequeueLock[ac], oldIrql);
        if (running == 1) {
            bits |= 1u << ac;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "access category %u still being dequeued", static_cast<unsigned>(ac));
        }
        queued += TxProcqGetCount(adapter, ac);
    }
    queued += TxDoneWaitqGetCount(adapter);
    const LONG inFlight = __atomic_load_n(&adapter->DataTxInFlight, __ATOMIC_ACQUIRE);
    // The counts are gathered without a common lock while frames may still move between the
    // queues, so a difference can be a passing one.
    if (static_cast<LONG>(queued) != inFlight) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "frames queued %u, in flight %d", static_cast<unsigned>(queued),
                 static_cast<int>(inFlight));
    }
    return bits & 0xFF;
}

// Timer callback that polls until transmission has stopped. It runs at DISPATCH_LEVEL, where it
// cannot wait, so it arms its own timer again while any category is still dequeuing.
VOID SerCheckTxStopTimeOut(PVOID systemSpecific1, PMP_PORT port, struct _PLATFORM_TIMER* timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    if (CheckAllQStop(adapter) != 0) {
        (void)PlatformSetTimer(port, timer, SER_TX_STOP_CHECK_MS);
        return;
    }
    // The SER moves on before the firmware is told, so that its next step finds the state ready.
    __atomic_store_n(&adapter->Recovery.TxStopped, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
    // Stored after TxStopped with release order, so a thread that reads this state with acquire
    // order also finds TxStopped set.
    __atomic_store_n(&adapter->Recovery.SerState, static_cast<UCHAR>(SER_STATE_TX_STOPPED), __ATOMIC_RELEASE);
    if (ChipRecovers(adapter->DeviceId)) {
        AsicArvel3xSetSwIntToMcu(adapter, ARVEL_SER_HOST_TX_STOPPED);
    }
}

void NdisCommonHifIntHandlerThreadHandler(PMP_PORT port, ULONG cmdId)
{
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "interrupt work 0x%08X without a port", static_cast<unsigned>(cmdId));
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // Work posted before the flag was set is dropped here when the thread reaches it, both the
    // interrupt work and the return of ownership to the firmware.
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_THREAD_CMD_DROP)) {
        return;
    }
    switch (cmdId) {
    case INT_HANDLER_CMD_INTERRUPT_WORK:
        // The generation picks the chip's routine. A device of neither the second nor the third
        // generation has none, and its work ends here without a trace.
        if (HalIsThirdGeneration(adapter->DeviceId)) {
            (void)AsicArvel3xPciHandleInterruptInternal(adapter);
        } else if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_SECOND) {
            (void)AsicArvel2xPciHandleInterruptInternal(adapter);
        }
        break;
    case INT_HANDLER_CMD_FW_OWN:
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
        break;
    default:
        break;
    }
}
