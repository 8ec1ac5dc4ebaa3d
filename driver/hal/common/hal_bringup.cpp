// The chip-independent steps of the firmware bring-up.
#include "hal/common/hal_bringup.h"

#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/qzcmd.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_services.h"
#include "kshim/files.h"
#include "kshim/hal.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"

namespace {

// A download step failed when it answered anything but 0 or "the chip has no such step".
// An empty operation slot reads as STATUS_NOT_SUPPORTED.
bool StepFailed(NTSTATUS status) { return status != STATUS_SUCCESS && status != STATUS_NOT_SUPPORTED; }

// Folds an absent slot and a chip routine that itself answers STATUS_NOT_SUPPORTED into one
// result, so callers handle both alike.
NTSTATUS RunStep(PMP_ADAPTER adapter, PFN_CHIP_STATUS operation)
{
    return operation != nullptr ? operation(adapter) : STATUS_NOT_SUPPORTED;
}

// The chips that take the time before their RAM code download.
bool TimeBeforeRamCode(USHORT deviceId) { return HalDeviceHasFact(deviceId, CHIP_FACT_TIME_BEFORE_RAM_CODE); }

void SetFwInRam(PMP_ADAPTER adapter, UCHAR value)
{
    // The release order makes everything written before this store visible to a reader that loads
    // the flag with acquire order.
    __atomic_store_n(&adapter->FwDownloaded, value, __ATOMIC_RELEASE);
}

// The firmware-log set-up after the firmware started, and the factory-calibration flag.
void AfterPostDownload(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter->PortList[0];
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    if (r.FWIndexLogCheck) {
        // The old log control is torn down before it is set up again. A failed set-up is only
        // traced, because logging must not decide the result of the download.
        fwLogCtrlDeInitSubCtrl();
        NTSTATUS status = fwLogMmioInitMcu(adapter);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "firmware log set-up after the download: 0x%08X",
                     static_cast<unsigned>(status));
        }
    }
    (void)QzCmdSetFWLog(adapter);
    if (r.FWIndexLogCheck) {
        (void)MlmeUpdateFwlogDropFront(adapter, port0);
        (void)MlmeUpdateFwlogSemaEn(adapter, port0);
        fwLogMmioStart();
        (void)MlmeUpdateFwlogSramEvtBlcok(adapter, port0, 0);
        (void)fwLogMmioHandler();
    }
    // g_FactCalStore is global rather than part of the adapter, so its record count and MAC
    // address must both match this adapter before the firmware is sent the flag.
    if (r.EnablePowerOnCalEnhancement && adapter->Cap.FactoryCalCapable) {
        if (g_FactCalStore.Count == adapter->HalInfo.FactoryCalIdCount &&
            PlatformEqualMemory(g_FactCalStore.MacAddress, adapter->PermanentAddress, MAC_ADDR_LEN)) {
            (void)QzCmdFactCalUpdateFlag(adapter, 0);
        }
    }
}

}  // namespace

// Runs ahead of the version query in HalInitHwCtrl, so values from an earlier bring-up are gone
// before the chip is asked again.
VOID HalInitHwCtrlEvents(PMP_ADAPTER adapter)
{
    adapter->HwVersion = 0;
    adapter->RomVersion = 0;
    adapter->ChannelPrivilegeSupported = 0;
    QzCmdInitFWCmdSlotEvents(adapter);
}

NTSTATUS HalInitHwCtrl(PMP_ADAPTER adapter)
{
    HalInitHwCtrlEvents(adapter);
    NTSTATUS status = HalQueryHwVersion(adapter);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "hardware version not read: 0x%08X", static_cast<unsigned>(status));
    }
    // Runs even when the version query failed; the caller still gets the query's status.
    KOVAInitPhyType(adapter);
    return status;
}

// The local flag "running" steers the whole sequence: it starts as the chip's answer, a successful
// erase clears it, and the patch and RAM code steps run only when it is false. Failures before the
// post-download step are reduced to STATUS_UNSUCCESSFUL, so the chip's own code appears only in
// the trace.
NTSTATUS HalDownloadPatchFirmware(PMP_ADAPTER adapter)
{
    const CHIP_HAL_OPS& ops = adapter->HalOps;
    // A chip without this query counts as not running and takes the full download path.
    BOOLEAN running = ops.IsFwReady != nullptr ? ops.IsFwReady(adapter) : FALSE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "firmware download: firmware %s", running ? "running" : "not running");
    if (running) {
        if (adapter->LowPower.KeepRunningFw) {
            // Kept once: a later download decides again.
            adapter->LowPower.KeepRunningFw = 0;
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "the running firmware is kept: nothing downloaded");
            // This return also skips the pre-download step, the time, PostFwDownloadInit and the
            // log set-up.
            return STATUS_SUCCESS;
        }
        // Firmware is still in RAM at this point, so the flag stays 1 if the erase fails.
        SetFwInRam(adapter, 1);
        NTSTATUS status = RunStep(adapter, ops.EraseFirmware);
        if (status == STATUS_SUCCESS) {
            running = FALSE;
        } else if (status != STATUS_NOT_SUPPORTED) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "EraseFirmware failed: 0x%08X", static_cast<unsigned>(status));
            return STATUS_UNSUCCESSFUL;
        }
    }

    NTSTATUS status = RunStep(adapter, ops.PreFirmwareDownloadInit);
    if (StepFailed(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "PreFirmwareDownloadInit failed: 0x%08X", static_cast<unsigned>(status));
        return STATUS_UNSUCCESSFUL;
    }

    // Example: firmware runs, KeepRunningFw is 0 and the EraseFirmware slot is empty. RunStep
    // gives STATUS_NOT_SUPPORTED, running stays true, and this block is skipped, yet the
    // pre-download and post-download steps still run around it.
    if (!running) {
        // The flag drops before the first patch and rises only after LoadFirmware has passed, so
        // an early return in between leaves it at 0.
        SetFwInRam(adapter, 0);
        // Drops a keep request that was set while no firmware ran, so that it cannot take effect
        // in a later download.
        adapter->LowPower.KeepRunningFw = 0;
        adapter->WorkingCfg.FixedValue = 42;
        status = RunStep(adapter, ops.LoadRomPatch);
        if (StepFailed(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "LoadRomPatch failed: 0x%08X", static_cast<unsigned>(status));
            return STATUS_UNSUCCESSFUL;
        }
        // The Bluetooth patch never stops the download.
        status = RunStep(adapter, ops.LoadBtRomPatch);
        // StepFailed is not used here, so an empty slot is traced as well.
        if (status != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "LoadBtRomPatch: 0x%08X (the download goes on)",
                     static_cast<unsigned>(status));
        }
        // These chips get the time twice: here and again in the common call after the download.
        if (TimeBeforeRamCode(adapter->DeviceId)) {
            (void)kalSyncTimeToFW(adapter);
        }
        status = RunStep(adapter, ops.LoadFirmware);
        if (StepFailed(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "LoadFirmware failed: 0x%08X", static_cast<unsigned>(status));
            return STATUS_UNSUCCESSFUL;
        }
        SetFwInRam(adapter, 1);
    }

    (void)kalSyncTimeToFW(adapter);
    // Unlike the earlier steps, this status goes back unchanged, so an empty slot makes the whole
    // function return STATUS_NOT_SUPPORTED. The log set-up below runs whatever the status is.
    const NTSTATUS result = RunStep(adapter, ops.PostFwDownloadInit);
    if (result != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "PostFwDownloadInit: 0x%08X", static_cast<unsigned>(result));
    }
    AfterPostDownload(adapter);
    return result;
}

ULONG HalChekcConnsysWell(PMP_ADAPTER adapter, ULONG first, ULONG second, ULONG third)
{
    UNREFERENCED_PARAMETER(first);
    UNREFERENCED_PARAMETER(second);
    UNREFERENCED_PARAMETER(third);
    // A chip without the check gives the same 0 as a healthy one; only the trace tells them apart.
    if (adapter->HalOps.CheckConnsysStatus == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "the chip has no connection-subsystem check");
        return 0;
    }
    return adapter->HalOps.CheckConnsysStatus(adapter);
}

ULONG HalGetCPUVendorID()
{
    int info[4] = {};
    __cpuid(info, 0);
    // The vendor text is EBX, EDX, ECX.
    char vendor[13] = {};
    // Indexes into info, which __cpuid fills as EAX, EBX, ECX, EDX. On an Intel processor, words
    // 1, 3 and 2 give "Genu", "ineI" and "ntel".
    const int order[3] = {1, 3, 2};
    for (int word = 0; word < 3; ++word) {
        const ULONG value = static_cast<ULONG>(info[order[word]]);
        for (int byte = 0; byte < 4; ++byte) {
            // The lowest byte comes first: 0x756E6547 yields 0x47, 0x65, 0x6E, 0x75, which is
            // "Genu".
            vendor[word * 4 + byte] = static_cast<char>((value >> (8 * byte)) & 0xFF);
        }
    }
    if (std::memcmp(vendor, "GenuineIntel", 12) == 0) {
        return HAL_CPU_VENDOR_INTEL;
    }
    if (std::memcmp(vendor, "AuthenticAMD", 12) == 0) {
        return HAL_CPU_VENDOR_AMD;
    }
    return HAL_CPU_VENDOR_OTHER;
}

NTSTATUS HalGetBtDebugSopInfo()
{
    HANDLE device = nullptr;
    // Stops at the first device that opens, so at most one handle is held afterwards.
    for (int n = 1; n <= 9 && device == nullptr; ++n) {
        WCHAR name[32];
        if (!NT_SUCCESS(RtlStringCbPrintfW(name, sizeof(name), u"\\Device\\QZLBTFilter_%d", n))) {
            continue;
        }
        UNICODE_STRING text;
        RtlInitUnicodeString(&text, name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        IO_STATUS_BLOCK io;
        HANDLE handle = nullptr;
        // SYNCHRONIZE together with FILE_SYNCHRONOUS_IO_NONALERT makes the later control request
        // wait for completion, which keeps its stack buffers valid for as long as the request uses
        // them.
        if (NT_SUCCESS(ZwOpenFile(&handle, GENERIC_READ | SYNCHRONIZE, &attributes, &io, FILE_SHARE_READ,
                                  FILE_SYNCHRONOUS_IO_NONALERT))) {
            device = handle;
        }
    }
    if (device == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "no Bluetooth filter device");
        return STATUS_UNSUCCESSFUL;
    }
    ULONG input = 3;
    IO_STATUS_BLOCK io;
    NTSTATUS status = ZwDeviceIoControlFile(device, nullptr, nullptr, nullptr, &io, HAL_BT_DEBUG_SOP_IOCTL, &input,
                                            sizeof(input), nullptr, 0);
    // Closed before the status is examined, so the handle is released on both outcomes.
    ZwClose(device);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "Bluetooth debug dump request: 0x%08X", static_cast<unsigned>(status));
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
