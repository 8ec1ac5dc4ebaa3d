// PCI suspend and resume: tell the firmware, wait for its acknowledgement, arm or disarm wake-on-WLAN,
// stop or restart the chip's DMA.
#include "hal/common/hal_power.h"

#include <cstring>

#include "Common/logevent.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/qzcmd.h"
#include "Common/wowlan.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qzarvel3x.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_services.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kEventLogSuspendDone = 0x400207D1;  // "PCI Suspend done"
constexpr ULONG kEventLogResumeDone = 0x400207D2;   // "PCI Resume done"
// NT system time counts in 100 ns units, so one millisecond is 10000 of them: 100 * 10000 =
// 1,000,000 units = 100 ms.
constexpr LONGLONG kSuspendAckWait = 100 * 10000;   // 100 ms in 100 ns units
constexpr LONGLONG kResumeAckWait = 500 * 10000;    // 500 ms
constexpr ULONG kPollMicroseconds = 100;
// The older chip's own resume registers.
constexpr ULONG kOlderResumeControl = 0x50000154;
constexpr ULONG kOlderInterruptEnable = 0x7C030188;

// Reads without the lock, so the polling loop does not take a spin lock on every pass; the acquire
// load pairs with the release store in SetSuspendState.
ULONG SuspendState(PPCI_HIF_CONTEXT hif) { return __atomic_load_n(&hif->SuspendState, __ATOMIC_ACQUIRE); }

// The spin lock orders this write against other holders of GeneralLock, while the release store
// serves readers that do not take the lock.
void SetSuspendState(PPCI_HIF_CONTEXT hif, ULONG state)
{
    KIRQL old;
    KeAcquireSpinLock(&hif->GeneralLock.Lock, &old);
    __atomic_store_n(&hif->SuspendState, state, __ATOMIC_RELEASE);
    KeReleaseSpinLock(&hif->GeneralLock.Lock, old);
}

// Polls the suspend state until it reads `wanted` or `limit` (100 ns units) has passed.
BOOLEAN WaitSuspendState(PPCI_HIF_CONTEXT hif, ULONG wanted, LONGLONG limit)
{
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    for (;;) {
        // The state is tested before the clock, so it is checked at least once whatever the limit,
        // and an acknowledgement that arrived during the last delay still counts.
        if (SuspendState(hif) == wanted) {
            return TRUE;
        }
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        if (now.QuadPart - start.QuadPart >= limit) {
            return FALSE;
        }
        NdisCommonGenericDelay(kPollMicroseconds);
    }
}

// The control word fills the first 4 bytes of the 36-byte payload and the other 32 stay zero. The
// command goes through port 0, so without that port nothing is sent and the call fails.
NTSTATUS SendHifControl(PMP_ADAPTER adapter, ULONG word)
{
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR payload[HAL_HIF_CTRL_PAYLOAD_SIZE] = {};
    std::memcpy(payload, &word, sizeof(word));
    return QzCmdSendSetQuery(port0, HAL_CMD_ID_HIF_CTRL, FW_CMD_CLASS_NORMAL, 0, 1, 8, payload, sizeof(payload), nullptr,
                             0, 0);
}

// Wake-on-WLAN applies when it is set up and the station is connected, or the network-list offload
// (the second wake condition) runs.
BOOLEAN WakeApplies(PMP_ADAPTER adapter, PMP_PORT station)
{
    const BOOLEAN connected = station != nullptr && (station->ConnectionFlags & PORT_STATUS_MEDIA_CONNECTED) != 0;
    return static_cast<BOOLEAN>(adapter->Wake.WowInitialized && (connected || adapter->Wake.NloOffload.Active != 0));
}

// Generations other than the second and third are not polled and count as idle, so the busy exit
// of the suspend cannot be taken for them.
BOOLEAN DmaAllIdle(PMP_ADAPTER adapter)
{
    switch (HalDeviceGeneration(adapter->DeviceId)) {
    case CHIP_GENERATION_SECOND:
        return asicArvel2xWfdmaPollingAllIdle(adapter);
    case CHIP_GENERATION_THIRD:
        return AsicArvel3xWfdmaPollingAllIdle(adapter);
    default:
        return TRUE;
    }
}

}  // namespace

// Wake-on-WLAN is armed first, then the firmware is told, and the DMA is stopped only once it is
// idle. A missing acknowledgement is only traced; the failures returned are a missing adapter or
// host-interface context and a busy DMA.
NTSTATUS HalSuspendPCI(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter != nullptr ? adapter->HifContext : nullptr;
    if (hif == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT station = MlmeSyncGetConnectedStaPort(adapter);
    if (ReadOnce(adapter->LowPower.LowPowerMode)) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    // With the radio off nothing is armed, even when the wake conditions hold, so the trace in the
    // other branch covers that case too.
    if (WakeApplies(adapter, station) && !AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        if (!GetModStdbyCapabilityLaptop(adapter)) {
            (void)WowGpioConfig(adapter, 1);
        }
        (void)WowEnable(adapter, 1);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_POWER, "suspend without wake-on-WLAN (set up %u)",
                 static_cast<unsigned>(adapter->Wake.WowInitialized));
    }
    // The state must be reset before the command goes out: a leftover value could otherwise
    // satisfy the wait, and a reset done afterwards could overwrite a quick acknowledgement.
    SetSuspendState(hif, HIF_SUSPEND_REQUESTED);
    (void)SendHifControl(adapter, HAL_HIF_SUSPEND_WORD);
    if (!WaitSuspendState(hif, HIF_SUSPEND_ACKNOWLEDGED, kSuspendAckWait)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "the firmware did not acknowledge the suspend");
    }
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING)) {
        AdapterSetFlag(adapter, ADAPTER_FLAG_PCI_SUSPENDED, __func__);
    }
    // Leaving here skips the DMA stop and the event-log entry, and the state does not reach
    // HIF_SUSPENDED.
    if (!DmaAllIdle(adapter)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_POWER, "suspend: the chip's DMA is still busy");
        return STATUS_UNSUCCESSFUL;
    }
    (void)HalCallOptional(adapter->HalOps.WpdmaTxRxDmaCtl, adapter, static_cast<UCHAR>(1));
    SetSuspendState(hif, HIF_SUSPENDED);
    (void)WriteSystemEventLog(adapter, kEventLogSuspendDone, 0, nullptr, 0);
    return STATUS_SUCCESS;
}

// The chip's registers and DMA are brought back before the resume command is sent, and
// wake-on-WLAN is disarmed after the wait. A timeout is only traced, so with a valid context the
// result is success.
NTSTATUS HalResumePCI(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter != nullptr ? adapter->HifContext : nullptr;
    if (hif == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT station = MlmeSyncGetConnectedStaPort(adapter);
    // Sampled once, so that taking ownership here and handing it back at the end follow the same
    // decision even if the mode changes in between.
    const BOOLEAN lowPower = ReadOnce(adapter->LowPower.LowPowerMode) != 0;
    if (lowPower) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    if (generation == CHIP_GENERATION_SECOND) {
        N6PciResumeInitReg(adapter);
    }
    if (generation == CHIP_GENERATION_OLDER) {
        ULONG value = 0;
        // Only bit 0 is cleared, for example 0x5 becomes 0x4. If the read fails the write is
        // skipped, because value would still be 0 and would wipe the other bits.
        if (NT_SUCCESS(HifIoRead32(adapter, kOlderResumeControl, &value))) {
            (void)HifIoWrite32(adapter, kOlderResumeControl, value & ~0x1u);
        }
        (void)HifIoWrite32(adapter, kOlderInterruptEnable, 15);
    } else {
        HalCallOptional(adapter->HalOps.WpdmaTxRxDmaCtl, adapter, static_cast<UCHAR>(0));
    }
    (void)SendHifControl(adapter, HAL_HIF_RESUME_WORD);
    if (adapter->RegistryBlock.FWIndexLogCheck) {
        if (lowPower) {
            (void)NdisCommonHifPmSetDriverOwn(adapter);
        }
        (void)fwLogMmioHandler();
        if (lowPower) {
            (void)NdisCommonHifPmSetFwOwn(adapter, 0);
        }
    }
    // This function does not set the state itself: the suspend path moved it off
    // HIF_RESUME_ACKNOWLEDGED, so an old acknowledgement from before that suspend does not end
    // this wait.
    if (!WaitSuspendState(hif, HIF_RESUME_ACKNOWLEDGED, kResumeAckWait)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "the firmware did not acknowledge the resume");
    }
    if (WakeApplies(adapter, station)) {
        if (!GetModStdbyCapabilityLaptop(adapter)) {
            (void)WowGpioConfig(adapter, 0);
        }
        (void)WowEnable(adapter, 0);
    }
    if (lowPower) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
    (void)WriteSystemEventLog(adapter, kEventLogResumeDone, 0, nullptr, 0);
    return STATUS_SUCCESS;
}
