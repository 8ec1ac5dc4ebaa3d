// Third-generation chip code.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qzarvel3x.h"
#include "platform/ndiscommon/ndiscommonhif.h"

#include "Common/common.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_desc.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "hal/common/fwdownload.h"
#include "hal/common/hal_postdl.h"
#include "platform/ndiscommon/memory.h"
#include "hal/common/hal_services.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wificx/wificxmain.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/qzcmd.h"
#include "Common/rlm.h"
#include "hal/common/hal_bringup.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

namespace {

// The interrupt paths give up at once when this flag is set, and the driver-own poll tests it in
// each round that has not been granted, so a device that has gone away does not keep the poll
// going until its time limit.
BOOLEAN Halting(PMP_ADAPTER adapter) { return AdapterTestFlags(adapter, ADAPTER_FLAG_SURPRISE_REMOVED); }

// Any nonzero value counts as disabled. Both the ISR and its DPC test this before they touch a
// register, because either may still be entered while interrupts are being turned off.
BOOLEAN FrameworkDisabled(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(__atomic_load_n(&adapter->InterruptsDisabled, __ATOMIC_ACQUIRE) != 0);
}

// Recovery is queued as an internal command on port 0 instead of being run in place: the callers
// are in interrupt work, while a recovery waits, resets and downloads firmware. A failed enqueue
// is logged and not reported back, so callers cannot tell that no recovery will come.
void PostRecovery(PMP_ADAPTER adapter, ULONG kind)
{
    NTSTATUS status = QZEnqueueInternalCmd(adapter, adapter->PortList[0], INTERNAL_CMD_ERROR_RECOVERY, &kind, sizeof(kind));
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "recovery kind %u not posted: 0x%08X", static_cast<unsigned>(kind),
                 static_cast<unsigned>(status));
    }
}

// Both limits are in 100 ns units. The wait for another thread's poll is about 1 ms longer than
// the poll's own limit, so a waiter outlasts a poll that runs its full 2 s.
constexpr LONG64 kOwnWaitUnits = 20009999;  // 2.001 s
constexpr LONG64 kPollUnits = 20000000;     // 2 s

}  // namespace


// ---- firmware download ----------------------------------------------------------------------
namespace {

// The shared HalFwDl code runs the download and calls back through this table for the steps that
// differ by generation. The flags and the order of the members must match FW_DL_GENERATION, since
// the initialiser is positional.
constexpr FW_DL_GENERATION kArvel3xDownload = {
    "AsicArvel3x",
    FALSE,  // no refusal above passive level
    TRUE,   // image caches and container
    1,      // ROM patch not empty
    1,      // RAM code not empty
    TRUE,   // region flag bit 4 adds 0x40
    TRUE,   // identification text
    TRUE,   // firmware-start mark
    TRUE,   // section patch
    AsicArvel3xPatchSemaphore,
    AsicArvel3xDownloadInit,
    AsicArvel3xFwScatter,
    AsicArvel3xPatchFinish,
    AsicArvel3xFwStart,
    AsicArvel3xwlanImageSectionGetPatchInfoV2,
    AsicArvel3xwlanDownloadSectionV2,
    AsicArvel3xGetFwSyncValue,
};

}  // namespace

// The table's semaphore step: operation is handed through unchanged, and the constant TRUE is this
// generation's choice for the shared helper.
NTSTATUS AsicArvel3xPatchSemaphore(PMP_ADAPTER adapter, UCHAR operation)
{
    return HalFwDlPatchSemaphore(adapter, operation, TRUE);
}

// The ROM patch has its own init command; any other kind is announced as a RAM region. Address,
// length and data mode are the same for both, so kind alone decides which command goes out.
NTSTATUS AsicArvel3xDownloadInit(PMP_ADAPTER adapter, ULONG address, ULONG length, ULONG dataMode, ULONG kind)
{
    return HalFwDlSendDownloadInit(adapter, kind == FW_DL_KIND_ROM_PATCH ? FW_DL_CMD_PATCH_INIT : FW_DL_CMD_REGION_INIT,
                                   address, length, dataMode);
}

NTSTATUS AsicArvel3xFwScatter(PMP_ADAPTER adapter, const UCHAR* data, ULONG length)
{
    return HalFwDlSendScatter(adapter, data, length);
}

NTSTATUS AsicArvel3xPatchFinish(PMP_ADAPTER adapter) { return HalFwDlSendPatchFinish(adapter, 0); }

NTSTATUS AsicArvel3xFwStart(PMP_ADAPTER adapter, BOOLEAN hasEntry, ULONG entryAddress, BOOLEAN optionBit2)
{
    return HalFwDlSendFwStart(adapter, hasEntry, entryAddress, optionBit2);
}

// Reached through kArvel3xDownload and hands the same table back to the shared section loader, so
// the init and scatter steps of the sections are again the ones defined here.
NTSTATUS AsicArvel3xwlanDownloadSectionV2(PMP_ADAPTER adapter, ULONG dataMode, ULONG kind, PPATCH_SECTION_LIST list)
{
    return HalFwDlDownloadSections(adapter, &kArvel3xDownload, dataMode, kind, list);
}

NTSTATUS AsicArvel3xLoadRomPatch(PMP_ADAPTER adapter) { return HalFwDlLoadRomPatch(adapter, &kArvel3xDownload); }

NTSTATUS AsicArvel3xLoadFirmware(PMP_ADAPTER adapter) { return HalFwDlLoadFirmware(adapter, &kArvel3xDownload); }

// The hook is filled so that a caller gets a definite refusal instead of a null pointer; nothing
// is sent to the chip.
NTSTATUS AsicArvel3xEraseFirmware(PMP_ADAPTER adapter)
{
    UNREFERENCED_PARAMETER(adapter);
    return STATUS_NOT_SUPPORTED;
}

ULONG AsicArvel3xGetFwSyncValue(PMP_ADAPTER adapter) { return AsicArvel2xGetFwSyncValue(adapter); }

// ---- post-download initialisation ----------------------------------------------------------------------
namespace {

// The factory calibration restore: the stored records when they were taken for this chip and no
// recovery happened since, otherwise the store is marked for a refresh.
void RestoreFactoryCalibration(PMP_ADAPTER adapter)
{
    // HalInfo belongs to the chip, while g_FactCalStore lies outside the adapter. The record count
    // and the permanent MAC address are therefore compared before use, so that records taken for
    // another adapter are not sent to this one.
    const CHIP_HAL_INFO& info = adapter->HalInfo;
    if (g_FactCalStore.Count == info.FactoryCalIdCount &&
        PlatformEqualMemory(g_FactCalStore.MacAddress, adapter->PermanentAddress, MAC_ADDR_LEN) &&
        ErrRecoveryNoneOccurred(adapter)) {
        (void)QzCmdFactCalUpdateFlag(adapter, 1);
        // The loop is bounded by the chip's own count and also by the array size
        // CHIP_FACTORY_CAL_IDS, so a count that is too large cannot run past FactoryCalIds. An id
        // that maps to no band and index is skipped, and a failed set command does not stop the
        // rest.
        for (ULONG i = 0; i < info.FactoryCalIdCount && i < CHIP_FACTORY_CAL_IDS; ++i) {
            UCHAR band = 0;
            ULONG index = 0;
            if (factCalKeyToBandIndex(info.FactoryCalIds[i], &band, &index)) {
                (void)QzCmdFactCalSet(adapter, band, index);
            }
        }
        return;
    }
    // Reached when one of the three checks failed. Nothing is sent to the firmware here; the state
    // and the time of the request are recorded, the time in the 100 ns units of KeQuerySystemTime.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    g_FactCalStore.State = FACT_CAL_STATE_REFRESH;
    g_FactCalStore.StateTime = now.QuadPart;
}

// Builds one line of configuration text: the key followed by ten decimal numbers, in the order of
// the parameters. Both bands use it, so the field order the firmware parses is kept in one place.
NTSTATUS ThermalProtText(PMP_ADAPTER adapter, PCSTR key, ULONG band, ULONG lv0, ULONG lv1, ULONG lv2, ULONG lv3,
                         ULONG type, ULONG trigType, ULONG trigTemp, ULONG restoreTemp, ULONG checkTime)
{
    // Each value is cut to its low 8 bits before it is printed, so the registry values must lie in
    // 0 to 255. For example, 300 would go out as 44.
    return HalSendChipConfigText(adapter, "%s %d %d %d %d %d %d %d %d %d %d\n", key, static_cast<UCHAR>(band),
                                 static_cast<UCHAR>(lv0), static_cast<UCHAR>(lv1), static_cast<UCHAR>(lv2),
                                 static_cast<UCHAR>(lv3), static_cast<UCHAR>(type), static_cast<UCHAR>(trigType),
                                 static_cast<UCHAR>(trigTemp), static_cast<UCHAR>(restoreTemp),
                                 static_cast<UCHAR>(checkTime));
}

}  // namespace

// This and the next four functions give the shared post-download steps the one-argument form that
// AsicArvel3xPostFwDownloadInit calls, two of them through its table of PFN_CHIP_STATUS pointers.
NTSTATUS AsicArvel3xQueryNicCapability(PMP_ADAPTER adapter) { return HalPostDlQueryCapability(adapter); }

NTSTATUS AsicArvel3xUpdateFwBasicConfig(PMP_ADAPTER adapter) { return HalPostDlBasicConfig(adapter); }

NTSTATUS AsicArvel3xDownloadBufferBin(PMP_ADAPTER adapter) { return HalDownloadBufferBinPieces(adapter); }

NTSTATUS AsicArvel3xSetPassiveToActiveScan(PMP_ADAPTER adapter) { return HalPostDlPassiveToActiveScan(adapter); }

NTSTATUS AsicArvel3xSetFWChipConfig(PMP_ADAPTER adapter) { return HalPostDlSoftApLinkCheck(adapter); }

// Sends one text per band whose flag is exactly 1; with ThermalEnable 0 nothing is sent and the
// result is success. A failure for the A band does not keep the G band from being sent.
NTSTATUS AsicArvel3xUpdateThermalProtConfig(PMP_ADAPTER adapter)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    if (r.ThermalEnable == 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS first = STATUS_SUCCESS;
    if (r.ThermalProtBand_A == 1) {
        first = ThermalProtText(adapter, "ThermalProtAband", r.ThermalProtBand_A, r.ThermalProtLV0_A, r.ThermalProtLV1_A,
                                r.ThermalProtLV2_A, r.ThermalProtLV3_A, r.ThermalProtType_A, r.ThermalProtTrigType_A,
                                r.ThermalProtTrigTemp_A, r.ThermalProtRestoreTemp_A, r.ThermalProtCheckTime_A);
    }
    if (r.ThermalProtBand_G == 1) {
        NTSTATUS status =
            ThermalProtText(adapter, "ThermalProtGband", r.ThermalProtBand_G, r.ThermalProtLV0_G, r.ThermalProtLV1_G,
                            r.ThermalProtLV2_G, r.ThermalProtLV3_G, r.ThermalProtType_G, r.ThermalProtTrigType_G,
                            r.ThermalProtTrigTemp_G, r.ThermalProtRestoreTemp_G, r.ThermalProtCheckTime_G);
        // The first failure wins: if the A band failed and the G band succeeded, the caller still
        // sees the A band's status. If the A band succeeded or was not sent, the G band's status
        // is returned.
        if (first == STATUS_SUCCESS) {
            first = status;
        }
    }
    return first;
}

// Level 0 means the registry asks for no change, so the firmware keeps its own default and success
// is returned. Any other level is sent in hexadecimal, for example 16 as 0x10.
NTSTATUS AsicArvel3xSetLogLevelConfig(PMP_ADAPTER adapter)
{
    const ULONG level = adapter->RegistryBlock.FwlogLevelEnable;
    if (level == 0) {
        return STATUS_SUCCESS;
    }
    return HalSendChipConfigText(adapter, "%s 0x%x\n", "EvtDrvnLogCatLvl", static_cast<unsigned>(level));
}

// The text carries the enable value itself, then the high threshold, then the low one. With
// EnablePcieSwitch 0 nothing is sent, whatever the thresholds hold.
NTSTATUS AsicArvel3xUpdatePcieGenSwitchConfig(PMP_ADAPTER adapter)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    if (r.EnablePcieSwitch == 0) {
        return STATUS_SUCCESS;
    }
    return HalSendChipConfigText(adapter, "%s %d %d %d\n", "PcieGenSwitch", static_cast<int>(r.EnablePcieSwitch),
                                 static_cast<int>(r.EnablePcieGenSwitchHighTH), static_cast<int>(r.EnablePcieGenSwitchLowTH));
}

// Runs once the firmware has been downloaded. The order matters: the capability query comes first
// because later steps read adapter->Cap. The first failing step that is checked ends the sequence
// with its status, while the calibration restore and the register write cannot fail it.
NTSTATUS AsicArvel3xPostFwDownloadInit(PMP_ADAPTER adapter)
{
    HalPostDlPrepare(adapter);
    NTSTATUS status = AsicArvel3xQueryNicCapability(adapter);
    if (status == STATUS_SUCCESS) {
        status = AsicArvel3xUpdateFwBasicConfig(adapter);
    }
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // Two conditions must hold: the registry asks for the feature and the capability query above
    // found the firmware able to take the records.
    if (adapter->RegistryBlock.EnablePowerOnCalEnhancement && adapter->Cap.FactoryCalCapable) {
        RestoreFactoryCalibration(adapter);
    }
    (void)HalPostDlRegWrite(adapter, POSTDL_FW_REG_ARVEL3X, POSTDL_FW_REG_VALUE);
    status = AsicArvel3xDownloadBufferBin(adapter);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The DBDC setting is sent for these three device ids; other devices go straight on to the
    // delay.
    const USHORT id = adapter->DeviceId;
    if (id == 0x3602 || id == 0x3603 || id == 0x0C04) {
        status = QzCmdUpdateDBDCSetting(adapter, 1, 0, 0);
        if (status != STATUS_SUCCESS) {
            return status;
        }
    }
    NdisCommonGenericDelay(1000);
    // The configuration steps run in this order and stop at the first one that does not return
    // STATUS_SUCCESS. Steps that the registry switches off return success, so they do not break
    // the chain.
    PFN_CHIP_STATUS texts[] = {AsicArvel3xSetPassiveToActiveScan, AsicArvel3xUpdateThermalProtConfig,
                               AsicArvel3xSetLogLevelConfig, AsicArvel3xSetFWChipConfig};
    for (PFN_CHIP_STATUS text : texts) {
        status = text(adapter);
        if (status != STATUS_SUCCESS) {
            return status;
        }
    }
    // A gain of 0 means none is configured. This is the last step, so its status becomes the
    // result of the whole sequence.
    if (adapter->RegistryBlock.FccAntGain != 0) {
        status = QZCmdUpdateEdccaAntGain(adapter, adapter->RegistryBlock.FccAntGain);
    }
    return status;
}

// The low byte of the register is the version kept: a reading of 0x8A10 gives 0x10. A reading of 0
// is logged but still stored, and no error reaches the caller.
VOID AsicArvel3xQueryRomVersion(PMP_ADAPTER adapter)
{
    ULONG value = 0;
    (void)HifIoRead32(adapter, ARVEL3X_ROM_VERSION_REGISTER, &value);
    if (value == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "ROM version register reads 0");
    }
    adapter->RomVersion = value & 0xFF;
}

// ---- recovery and reset ---------------------------------------------------------------------
VOID AsicArvel3xSetSwIntToMcu(PMP_ADAPTER adapter, ULONG value)
{
    (void)HifIoWrite32(adapter, ARVEL_HOST_TO_MCU_SW_INT, value);
}

// Brings the firmware back after a failure: drop queued commands, reset the subsystem, restart the
// rings, download the firmware again, then replay the state it has lost, such as the wireless
// mode, domain and active networks. A failed reset or download ends it early; later steps are
// traced with their status and do not stop it.
NTSTATUS AsicArvel3xFwRecovery(PMP_ADAPTER adapter)
{
    QzCmdQueueFlushCheck(adapter);
    QzCmdInitFWCmdQueue(adapter);
    // State 2 marks the recovery as running until the end of this function.
    // AsicArvel3xProcessSoftwareInterrupt checks it on the 3601, so a firmware assert raised in
    // the meantime does not queue a second recovery.
    __atomic_store_n(&adapter->Recovery.FwRecoveryState, static_cast<UCHAR>(2), __ATOMIC_RELEASE);
    AdapterSetFlag(adapter, ADAPTER_FLAG_FW_RECOVERY, __func__);
    // Sampled once, so that taking ownership here and giving it back near the end follow the same
    // decision even if LowPowerMode changes in between.
    const BOOLEAN lowPower = static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) != 0);
    if (lowPower) {
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    PlatformIndicateRejectPendingPackets(adapter, 1);
    NTSTATUS status = AsicRecoveryResetWfsys(adapter);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The rings are set up again with interrupts disabled, so the interrupt handler does not walk
    // them while they are being rebuilt.
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    (void)NdisCommonHifDisableInterrupt(hif);
    AsicTraceRecoveryStep("transmit and receive start", NdisCommonHifStartTxRx(hif, adapter->BringUp.Progress));
    (void)NdisCommonHifEnableInterrupt(hif);
    // The flag is cleared before the download starts, whereas FwRecoveryState stays 2 until
    // everything has been replayed; code that tests one must not take it for the other.
    AdapterClearFlag(adapter, ADAPTER_FLAG_FW_RECOVERY, __func__);
    status = HalDownloadPatchFirmware(adapter);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "firmware recovery: download 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr) {
        AsicTraceRecoveryStep("wireless mode", MlmeInfoSetPhyMode(adapter, port0, adapter->WorkingCfg.WirelessMode, 1));
        AsicTraceRecoveryStep("domain", DomainConfigureDomainInfo(adapter, port0));
    }
    // Networks that were active are activated again, as the freshly loaded firmware does not know
    // them. The flag is put back to 0 first, so the host's record does not claim an active network
    // when the activation request goes out.
    for (PMP_PORT port : adapter->PortList) {
        if (port != nullptr && port->NetworkActivation[0] == 1) {
            port->NetworkActivation[0] = 0;
            AsicTraceRecoveryStep("network", QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1));
        }
    }
    if (port0 != nullptr) {
        AsicTraceRecoveryStep("keep full power", MlmeUpdateKeepFullPwrToFw(adapter, port0));
        // The periodic timers are started again if the radio is on; with the radio off there is no
        // periodic work to resume.
        if (adapter->RadioState.RadioOn) {
            AsicTraceRecoveryStep("MLME periodic timer", PlatformSetTimer(port0, &port0->MlmePeriodicTimer, 100));
            AsicTraceRecoveryStep("transmit-hang timer", PlatformSetTimer(port0, &port0->TxHangTimer, 1000));
        }
    }
    if (lowPower) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
    WriteOnce(adapter->Recovery.FwRecoveryCount, adapter->Recovery.FwRecoveryCount + 1);  // read by other threads
    __atomic_store_n(&adapter->Recovery.FwRecoveryState, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    // Transmission may resume: the send-restart thread's pass (the buffer-list path sends nothing on
    // this generation) restarts the OS's transmit path.
    PlatformSignalThread(&adapter->SendAfterSerThread);
    if (port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0) {
        // The roam the OS asks for next is taken even without a better access point (the scan, connect
        // and roam tasks clear the byte).
        adapter->Mlme.Scan.ResumeReconnect = 1;
        (void)NdisCommonHifAskOsToReconnect(adapter, port0, 10);
    }
    return STATUS_SUCCESS;
}

// Reads the register up to 501 times with a wait before each read but the first, so there are at
// most 500 waits of 100. A chip that is already done costs one read and no wait.
NTSTATUS AsicArvel3xHalPollWfsysSwInitDone(PMP_ADAPTER adapter)
{
    for (ULONG read = 0; read < 501; ++read) {
        if (read != 0) {
            AsicBusyWait(100);
        }
        if (AsicReadReg(adapter, ARVEL3X_WFSYS_INIT_DONE) == ARVEL3X_WFSYS_INIT_DONE_VALUE) {
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

// Resets the wireless subsystem in three parts: quiet the DMA and its surroundings, assert the
// reset bit and check that it reads back, then release it and wait for the init-done value. The
// result is that of the final wait; DMA that is not idle or a bit that never reads set is logged
// and the sequence goes on.
NTSTATUS AsicArvel3xToggleWfsysRst(PMP_ADAPTER adapter)
{
    const USHORT code = adapter->HalInfo.ChipCode;
    if (code != 0x3601 && code != 0x3602 && code != 0x3603) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "subsystem reset: chip 0x%04X has none", static_cast<unsigned>(code));
        return STATUS_UNSUCCESSFUL;
    }
    const BOOLEAN qz3601 = static_cast<BOOLEAN>(code == 0x3601);
    // The reset bit differs by chip: bit 0 on the 3601, bit 4 on the 3602 and 3603. Using the
    // wrong one would leave the subsystem running and the read-back below would not show it.
    const ULONG resetBit = qz3601 ? 0x1u : 0x10u;
    // The firmware log is fetched before the reset, and only while the firmware still reports
    // ready, because the reset ends the firmware that produces it.
    if (adapter->HalOps.IsFwReady != nullptr && adapter->HalOps.IsFwReady(adapter)) {
        (void)fwLogMmioHandler();
    }
    if (!qz3601) {
        AsicSetRegBits(adapter, 0x7C001600, 0, 0xF);
        for (ULONG reg : {0x7C001620u, 0x7C001630u}) {
            const ULONG value = AsicReadReg(adapter, reg);
            if ((value & 0x3) != 0) {
                (void)HifIoWrite32(adapter, reg, value);
            }
        }
    }
    if (!AsicArvel3xWfdmaPollingAllIdle(adapter)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "subsystem reset: DMA not idle");
    }
    (void)HifIoWrite32(adapter, 0x81023F00, 0xC0000100);
    (void)HifIoWrite32(adapter, 0x81023008, 0);
    if (qz3601) {
        AsicSetRegBits(adapter, ARVEL3X_WFSYS_RESET, 0, 0x40);
        AsicSetRegBits(adapter, 0x7C0114C0, 0x000C000E, 0);
    }
    ULONG value = AsicReadReg(adapter, ARVEL3X_WFSYS_RESET);
    // This registry setting ends the sequence after the preparation but before the reset bit is
    // written, and the caller sees a failure.
    if (adapter->RegistryBlock.TestYBFlag == 1) {
        return STATUS_UNSUCCESSFUL;
    }
    BOOLEAN asserted = FALSE;
    // Up to six writes, each followed by a delay and a read-back. The value read back is the base
    // of the next write, so other bits that changed in the register are carried along. If the
    // first read-back shows the bit, the loop ends after one write.
    for (ULONG write = 0; write < 6 && !asserted; ++write) {
        if (write != 0) {
            NdisCommonGenericDelay(1);
        }
        (void)HifIoWrite32(adapter, ARVEL3X_WFSYS_RESET, value | resetBit);
        NdisCommonGenericDelay(1000);
        value = AsicReadReg(adapter, ARVEL3X_WFSYS_RESET);
        asserted = static_cast<BOOLEAN>((value & resetBit) != 0);
    }
    if (!asserted) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "subsystem reset: reset bit never read set");
    }
    NdisCommonGenericDelay(20000);
    value = AsicReadReg(adapter, ARVEL3X_WFSYS_RESET);
    // All ones is what a PCI read returns when the device does not answer. The register is read
    // again after the debug dump, so the release below starts from a newer reading.
    if (value == 0xFFFFFFFF) {
        (void)HalCallOptional(adapter->HalOps.ShowDebugSopInfo, adapter, 1);
        value = AsicReadReg(adapter, ARVEL3X_WFSYS_RESET);
    }
    (void)HifIoWrite32(adapter, ARVEL3X_WFSYS_RESET, value & ~resetBit);
    NdisCommonGenericDelay(200);
    NTSTATUS status = AsicArvel3xHalPollWfsysSwInitDone(adapter);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "subsystem reset: init not done (0x%08X, 0x%08X)",
                 static_cast<unsigned>(AsicReadReg(adapter, ARVEL3X_WFSYS_RESET)),
                 static_cast<unsigned>(AsicReadReg(adapter, 0x70028610)));
        (void)HalCallOptional(adapter->HalOps.ShowDebugSopInfo, adapter, 1);
    }
    // Runs after a failed wait as well; status still holds the result of the wait and is what the
    // caller gets.
    AsicWfsysResetOwnCycle(adapter);
    return status;
}

// ---- ownership ------------------------------------------------------------------------------
BOOLEAN AsicArvel3xIsFwReady(PMP_ADAPTER adapter)
{
    if (adapter->HalOps.GetFwSyncValue == nullptr) {
        return FALSE;
    }
    return static_cast<BOOLEAN>((adapter->HalOps.GetFwSyncValue(adapter) & 3) == 3);
}

// Takes register ownership from the firmware for the driver, polling for up to 2 s. With
// ZiziSolution set, the poll runs without the own lock and OwnInProgress tells other threads about
// it; otherwise the lock is held for the whole poll. AsicDriverOwnFinish completes both forms and
// produces the result.
NTSTATUS AsicArvel3xHifPciPmSetDriverOwn(PMP_ADAPTER adapter)
{
    const REGISTRY_BLOCK& config = adapter->RegistryBlock;
    const BOOLEAN zizi = static_cast<BOOLEAN>(config.ZiziSolution != 0);
    (void)InterlockedIncrement(&adapter->LowPower.OwnCallBalance);
    if (Halting(adapter)) {
        return STATUS_UNSUCCESSFUL;
    }
    AsicAcquireOwnLock(adapter);
    if (zizi) {
        LONG64 waitStart = SystemTimeNow();
        // The counter is tested under the lock and the lock is dropped just for the delay. When
        // the loop ends, the lock is still held up to the increment below, so two threads cannot
        // both find 0 and start polling.
        while (__atomic_load_n(&adapter->LowPower.OwnInProgress, __ATOMIC_ACQUIRE) != 0) {
            if (SystemTimeNow() - waitStart > kOwnWaitUnits) {
                AsicReleaseOwnLock(adapter);
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "driver own: another poll still runs after 2 s");
                (void)HalCallOptional(adapter->HalOps.ShowDebugSopInfo, adapter, 1);
                return STATUS_UNSUCCESSFUL;
            }
            AsicReleaseOwnLock(adapter);
            NdisCommonGenericDelay(config.LockFreeDriverOwnDelay);
            AsicAcquireOwnLock(adapter);
        }
    }
    // The flag is clear when the driver already owns the device, for example because the thread
    // waited for above has just obtained it. No request is needed then and the call succeeds at
    // once.
    if (!AsicFwOwnFlag(adapter)) {
        (void)HalCallOptional(adapter->HalOps.PcieLTRValue, adapter, 0, TRUE);
        AsicReleaseOwnLock(adapter);
        return STATUS_SUCCESS;
    }
    if (zizi) {
        // The counter must be raised before the lock is released; in the other order a second
        // thread could slip in and start its own poll.
        InterlockedIncrement(&adapter->LowPower.OwnInProgress);
        AsicReleaseOwnLock(adapter);
    }
    LONG64 start = SystemTimeNow();
    LONG64 lastRequest = start;
    UCHAR owns = 0;
    adapter->HalOps.RequestDriverOwn(adapter, &owns);
    ULONG attempts = 0;
    BOOLEAN granted = FALSE;
    // Ownership is read before the removal and time checks, so a grant that arrives at the last
    // moment still counts, and at least one read takes place. The loop ends on a grant, on removal
    // or after 2 s.
    for (;;) {
        adapter->HalOps.GetOwnStatus(adapter, &owns);
        ++attempts;
        if (owns) {
            granted = TRUE;
            break;
        }
        if (Halting(adapter)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "driver own: the adapter halts");
            break;
        }
        if (SystemTimeNow() - start >= kPollUnits) {
            break;
        }
        AsicBusyWait(1000);
        // The request is repeated at intervals, in case the firmware missed the earlier one. The
        // interval is measured from the last request, not from the start of the poll.
        if (SystemTimeNow() - lastRequest >= kDriverOwnReRequestUnits) {
            adapter->HalOps.RequestDriverOwn(adapter, &owns);
            lastRequest = SystemTimeNow();
        }
    }
    // Called on success and on failure alike. Without zizi the own lock is still held at this
    // point, with it OwnInProgress is still raised; the last argument tells the two cases apart.
    return AsicDriverOwnFinish(adapter, granted, start, attempts, FALSE, AsicArvel3xRestoreRingsAfterFwOwn, zizi);
}

NTSTATUS AsicArvel3xEnsureDriverOwn(PMP_ADAPTER adapter) { return AsicArvel2xEnsureDriverOwn(adapter); }

// ---- DMA engine and rings -------------------------------------------------------------------
BOOLEAN AsicArvel3xHalWpdmaWaitIdle(PMP_ADAPTER adapter, ULONG count, ULONG delayMicroseconds)
{
    return AsicArvel2xHalWpdmaWaitIdle(adapter, count, delayMicroseconds);
}

BOOLEAN AsicArvel3xWfdmaWaitIdle(PMP_ADAPTER adapter, ULONG engine, ULONG count, ULONG delayMicroseconds)
{
    return AsicWfdmaEngineWaitIdle(adapter, ARVEL_WFDMA_GLO_CFG, engine, count, delayMicroseconds);
}

BOOLEAN AsicArvel3xWfdmaPollingAllIdle(PMP_ADAPTER adapter) { return AsicWfdmaPollingAllIdle(adapter, ARVEL_WFDMA_GLO_CFG); }

// Starts or stops the DMA engine. There is one configuration register, so engine must be 0;
// another number is logged and ignored.
VOID AsicArvel3xWfdmaControl(PMP_ADAPTER adapter, ULONG engine, BOOLEAN enable)
{
    if (engine != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "DMA engine %u has no configuration register", static_cast<unsigned>(engine));
        return;
    }
    if (enable) {
        AsicSetRegBits(adapter, ARVEL_WFDMA_GLO_CFG, 0x50001070u | 0x208000u, 0);
        return;
    }
    // Stopping clears bits 0, 2, 15, 21, 27 and 28, the complement of the mask. Then the engine is
    // given time to go idle, and only after that are the ring pointers reset, since resetting them
    // under a running transfer would pull the ring from beneath it. The pointers are reset even if
    // the wait runs out.
    ULONG value = AsicReadReg(adapter, ARVEL_WFDMA_GLO_CFG);
    (void)HifIoWrite32(adapter, ARVEL_WFDMA_GLO_CFG, value & 0xE7DF7FFAu);
    (void)AsicArvel3xWfdmaWaitIdle(adapter, engine, 100, 1000);
    (void)HifIoWrite32(adapter, ARVEL_WFDMA_TX_PTR_RESET, 0xFFFFFFFF);
    (void)HifIoWrite32(adapter, ARVEL_WFDMA_RX_PTR_RESET, 0xFFFFFFFF);
}

VOID AsicArvel3xWpdmaConfigCommon(PMP_ADAPTER adapter, BOOLEAN enable, ULONG enableBits)
{
    AsicArvel3xWfdmaControl(adapter, 0, enable);
    // Read after AsicArvel3xWfdmaControl, so that the write below keeps the bits that call has
    // just set and adds enableBits to them.
    ULONG value = AsicReadReg(adapter, ARVEL_WFDMA_GLO_CFG);
    if (enable) {
        if (adapter->RegistryBlock.FWIndexLogCheck != 0) {
            (void)HifIoWrite32(adapter, 0x7C027030, AsicReadReg(adapter, 0x7C027030));
            (void)HifIoWrite32(adapter, 0x7C0270F0, 0x00660077);
            (void)HifIoWrite32(adapter, 0x7C0270F4, 0x00001100);
            (void)HifIoWrite32(adapter, 0x7C0270F8, 0x0030004F);
            (void)HifIoWrite32(adapter, 0x7C0270FC, 0x00542200);
        }
        (void)HifIoWrite32(adapter, ARVEL_WFDMA_GLO_CFG, value | enableBits);
    }
    AsicSetRegBits(adapter, 0x7C0242B4, 0x10000000, 0);
}

// The order is fixed: stop the DMA, rebuild the rings, reset the prefetch, start the DMA. Starting
// it earlier would let the hardware fetch descriptors from rings that are still being written.
// Each step is an optional hook whose result is ignored.
VOID AsicArvel3xWpdmaInitRing(PMP_ADAPTER adapter)
{
    const CHIP_HAL_OPS& ops = adapter->HalOps;
    (void)HalCallOptional(ops.WpdmaConfig, adapter, FALSE);
    (void)HalCallOptional(ops.InitTxRxRing, adapter->HifContext);
    (void)HalCallOptional(ops.WfdmaPrefetchReset, adapter);
    (void)HalCallOptional(ops.WpdmaConfig, adapter, TRUE);
}

namespace {
// The 3601 gets a nonzero extra word at start, other chips get 0. The start path and the restore
// after firmware ownership both take it from here, so the two stay the same.
ULONG StartExtraWord(PMP_ADAPTER adapter) { return adapter->HalInfo.ChipCode == 0x3601 ? 0x69686362u : 0u; }
}  // namespace

VOID AsicArvel3xRestoreRingsAfterFwOwn(PMP_ADAPTER adapter)
{
    AsicWfdmaRestoreAfterFwOwn(adapter, AsicArvel3xWpdmaInitRing, StartExtraWord(adapter));
}

// The scheduler hook runs before the rings are built and the finish step comes last. The result is
// success in all cases, so a failing hook is not visible to the caller.
NTSTATUS AsicArvel3xPciXmitStartTxRx(PMP_ADAPTER adapter)
{
    (void)HalCallOptional(adapter->HalOps.DmashdlInit, adapter);
    AsicArvel3xWpdmaInitRing(adapter);
    AsicWfdmaFinishStart(adapter, StartExtraWord(adapter));
    return STATUS_SUCCESS;
}

// The command descriptor changes size once the RAM firmware runs: until FwDownloaded is 1,
// commands use the second generation's length. The acquire load makes a thread that sees 1 also
// see what was stored before it was published.
ULONG AsicArvel3xCmdTxdLength(PMP_ADAPTER adapter)
{
    return __atomic_load_n(&adapter->FwDownloaded, __ATOMIC_ACQUIRE) == 1 ? ARVEL3X_CMD_TXD_LENGTH_RAM
                                                                          : ARVEL2X_CMD_TXD_LENGTH;
}

// ---- interrupts -----------------------------------------------------------------------------
VOID AsicArvel3xDisableInterrupt(PMP_ADAPTER adapter)
{
    (void)HalCallOptional(adapter->HalOps.ConfigIntMask, adapter, FALSE);
}

// The mask is first set to disabled and then to enabled, so enabling starts from a known state
// whatever the mask was before.
VOID AsicArvel3xEnableInterrupt(PMP_ADAPTER adapter)
{
    // With index-log checking on, software interrupt bit 0x8000 is enabled too;
    // AsicArvel3xProcessSoftwareInterrupt turns it into a firmware-log command. The register is
    // written only if the bit is missing, and the read that follows pushes the posted write out to
    // the device.
    if (adapter->RegistryBlock.FWIndexLogCheck != 0) {
        ULONG value = AsicReadReg(adapter, ARVEL_SW_INT_ENABLE);
        if ((value & 0x8000) == 0) {
            (void)HifIoWrite32(adapter, ARVEL_SW_INT_ENABLE, value | 0x8000);
            (void)AsicReadReg(adapter, ARVEL_SW_INT_ENABLE);
        }
    }
    (void)HalCallOptional(adapter->HalOps.ConfigIntMask, adapter, FALSE);
    (void)HalCallOptional(adapter->HalOps.ConfigIntMask, adapter, TRUE);
}

// The interrupt service routine: it decides whether to take the interrupt, masks further ones and
// leaves the work to the DPC. FALSE means not handled, and in that case no DPC is queued and the
// mask is left alone.
BOOLEAN AsicArvel3xPciMsr(WDFINTERRUPT interrupt, ULONG messageId)
{
    PMP_ADAPTER adapter = QZCxGetInterruptContext(interrupt)->Adapter;
    if (Halting(adapter) || __atomic_load_n(&adapter->LowPower.SleepFlag, __ATOMIC_ACQUIRE) != 0 || FrameworkDisabled(adapter)) {
        return FALSE;
    }
    if (AdapterTestFlags(adapter, 0x20000)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "interrupt, message %u", static_cast<unsigned>(messageId));
    }
    // Ownership is asked for here without waiting for the answer, so that the firmware can already
    // be waking up when the DPC needs the registers. The content of owns is not used.
    if (ReadOnce(adapter->LowPower.LowPowerMode) != 0 && AsicFwOwnFlag(adapter)) {
        UCHAR owns = 0;
        (void)HalCallOptional(adapter->HalOps.RequestDriverOwn, adapter, &owns);
    }
    // Masking comes before the DPC is queued, so the device cannot raise the same interrupt again
    // until the work is done and the DPC or the thread unmasks it.
    adapter->HalOps.DisableInterrupt(adapter);
    (void)WdfInterruptQueueDpcForIsr(interrupt);
    return TRUE;
}

// The DPC for AsicArvel3xPciMsr: take ownership if low power is on, do the shared interrupt work,
// unmask, and hand ownership back. Work that would have to wait for ownership is moved to a
// thread, because a DPC must not block for long.
VOID AsicArvel3xPciHandleInterrupt(WDFINTERRUPT interrupt, WDFOBJECT associatedObject)
{
    UNREFERENCED_PARAMETER(associatedObject);
    PMP_ADAPTER adapter = QZCxGetInterruptContext(interrupt)->Adapter;
    if (Halting(adapter) || FrameworkDisabled(adapter)) {
        return;
    }
    const BOOLEAN lowPower = static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) != 0);
    const BOOLEAN zizi = static_cast<BOOLEAN>(adapter->RegistryBlock.ZiziSolution != 0);
    if (lowPower) {
        BOOLEAN deferred = FALSE;
        if (zizi) {
            AsicAcquireOwnLock(adapter);
            // Either another thread is polling for ownership or the firmware still holds it, so
            // taking it here could mean a poll of up to 2 s. The interrupt stays masked while the
            // queued command is outstanding.
            if (__atomic_load_n(&adapter->LowPower.OwnInProgress, __ATOMIC_ACQUIRE) > 0 || AsicFwOwnFlag(adapter)) {
                (void)QZEnqueueIntHandlerCmd(adapter, adapter->PortList[0], INT_HANDLER_CMD_INTERRUPT_WORK, nullptr, 0);
                deferred = TRUE;
            }
            AsicReleaseOwnLock(adapter);
        }
        if (deferred) {
            return;
        }
        (void)NdisCommonHifPmSetDriverOwn(adapter);
    }
    NTSTATUS status = HalCallOptional(adapter->HalOps.PciHandleInterruptCommon, adapter);
    // Failure comes from an all-ones status or a PCIe error, among others. Interrupts are left
    // masked so that the same condition does not fire again and again, but ownership is still
    // returned to balance the request above.
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "interrupt handler: 0x%08X; interrupts stay masked",
                 static_cast<unsigned>(status));
        if (lowPower) {
            (void)NdisCommonHifPmSetFwOwn(adapter, 0);
        }
        return;
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_PCI_SUSPENDED)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "suspended: interrupts stay masked");
    } else {
        (void)WdfInterruptSynchronize(interrupt, QZCxSyncEnableInterrupt, adapter);
    }
    if (lowPower) {
        if (zizi) {
            AsicAcquireOwnLock(adapter);
            // Another thread is in the middle of taking ownership, so giving it to the firmware
            // now would work against that poll. The hand-over is queued as a command instead.
            if (__atomic_load_n(&adapter->LowPower.OwnInProgress, __ATOMIC_ACQUIRE) > 0) {
                (void)QZEnqueueIntHandlerCmd(adapter, adapter->PortList[0], INT_HANDLER_CMD_FW_OWN, nullptr, 0);
                AsicReleaseOwnLock(adapter);
                return;
            }
            AsicReleaseOwnLock(adapter);
        }
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    }
}

// The same work as the DPC, for a context that may wait: it takes ownership with the full poll.
// Ownership is returned on both paths, and interrupts are enabled on success only, before
// ownership goes back, while the registers can still be reached.
NTSTATUS AsicArvel3xPciHandleInterruptInternal(PMP_ADAPTER adapter)
{
    LONG64 start = SystemTimeNow();
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "interrupt work on the thread");
    (void)NdisCommonHifPmSetDriverOwn(adapter);
    NTSTATUS status = HalCallOptional(adapter->HalOps.PciHandleInterruptCommon, adapter);
    if (!NT_SUCCESS(status)) {
        (void)NdisCommonHifPmSetFwOwn(adapter, 0);
        return status;
    }
    (void)HalCallOptional(adapter->HalOps.EnableInterrupt, adapter);
    (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "interrupt work on the thread done in %lld ms",
             static_cast<long long>((SystemTimeNow() - start) / kUnitsPerMs));
    return status;
}

// Reads the two status registers, acknowledges them and serves each source in turn: PCIe errors,
// receive rings, software interrupt, command rings and, on the 3602, the firmware's own requests.
// A return other than success tells the caller to leave interrupts masked.
NTSTATUS AsicArvel3xPciHandleInterruptCommon(PMP_ADAPTER adapter, BOOLEAN qz3602)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    const CHIP_HAL_INFO& info = adapter->HalInfo;
    ULONG s = 0;
    ULONG p = 0;
    (void)HifIoRead32(adapter, ARVEL_HOST_INT_STATUS, &s);
    (void)HifIoRead32(adapter, ARVEL_MAC_INT_STATUS, &p);
    if (hif != nullptr) {
        hif->LastIntStatus = s;
    }
    // All ones means the device did not answer the read. Taken as real status, it would look like
    // every source firing at once, so nothing is acknowledged or served.
    if (s == 0xFFFFFFFFu) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "interrupt status reads all ones");
        return STATUS_UNSUCCESSFUL;
    }
    (void)HifIoWrite32(adapter, ARVEL_HOST_INT_STATUS,
                       (s & info.IntStatusMaskLow) | (s & info.IntStatusMask) | (s & ARVEL_INT_SW));
    if (qz3602) {
        (void)HifIoWrite32(adapter, ARVEL_MAC_INT_STATUS, p);
    }
    // A PCIe error skips all remaining work. On chips other than the 3602 the source is disabled
    // first, and the optional infrastructure check can change the recovery kind to
    // RECOVERY_CHIP_HOOK; the 3602 goes with RECOVERY_FW_CMD_TIMEOUT.
    if ((p & 0x10000) != 0) {
        __atomic_fetch_add(&adapter->PcieErrorCount, 1u, __ATOMIC_RELAXED);
        ULONG kind = RECOVERY_FW_CMD_TIMEOUT;
        if (!qz3602) {
            AsicSetRegBits(adapter, ARVEL_MAC_INT_ENABLE, 0, 0x10000);
            if (adapter->HalOps.CheckCbInfraStatus != nullptr && adapter->HalOps.CheckCbInfraStatus(adapter)) {
                kind = RECOVERY_CHIP_HOOK;
            }
        }
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "PCIe error interrupt: recovery kind %u", static_cast<unsigned>(kind));
        PostRecovery(adapter, kind);
        return STATUS_UNSUCCESSFUL;
    }
    // Receive rings: 3602 on status bits 12, 14, 15; 3601 on bits 2, 0, 1.
    const ULONG rxBits[PCI_RX_RING_COUNT] = {qz3602 ? 0x1000u : 0x4u, qz3602 ? 0x4000u : 0x1u, qz3602 ? 0x8000u : 0x2u};
    // This mask remembers rings whose last pass left frames behind: bits 0 and 3 for ring 0, bit 1
    // for ring 1, bit 2 for ring 2. A ring is served when its status bit is set or its mask bit is
    // still set, so leftovers are picked up without a new receive interrupt. The updates are
    // atomic because the mask is shared.
    ULONG* mask = &adapter->RxExhaustMask;
    if (__atomic_load_n(mask, __ATOMIC_ACQUIRE) != 0 || (s & info.IntStatusMaskLow) != 0) {
        if ((s & rxBits[0]) != 0 || (__atomic_load_n(mask, __ATOMIC_ACQUIRE) & 0x9) != 0) {
            // A nonzero return means ring 0 is not drained, and both of its bits are set. A zero
            // return takes back bit 3 alone; bit 0 is left as it was.
            if (N6PciRxDmaDoneInterrupt(hif, 0) != 0) {
                ++adapter->RxPassCount[0];
                __atomic_fetch_or(mask, 0x9u, __ATOMIC_SEQ_CST);
            } else {
                __atomic_fetch_and(mask, ~0x8u, __ATOMIC_SEQ_CST);
            }
        }
        if ((s & rxBits[1]) != 0 || (__atomic_load_n(mask, __ATOMIC_ACQUIRE) & 0x2) != 0) {
            if (N6PciRxDmaDoneInterrupt(hif, 1) != 0) {
                __atomic_fetch_or(mask, 0x2u, __ATOMIC_SEQ_CST);
                adapter->RxPassCount[1] += 1;
            }
        }
        if ((s & rxBits[2]) != 0 || (__atomic_load_n(mask, __ATOMIC_ACQUIRE) & 0x4) != 0) {
            if (N6PciRxDmaDoneInterrupt(hif, 2) != 0) {
                __atomic_fetch_or(mask, 0x4u, __ATOMIC_SEQ_CST);
                // Rings 1 and 2 share one counter, ring 1 in the low 16 bits and ring 2 in the
                // high 16. Three passes on ring 1 and two on ring 2 read as 0x20003.
                adapter->RxPassCount[1] += 0x10000;
            }
        }
        ULONG pending = __atomic_load_n(mask, __ATOMIC_ACQUIRE);
        // In thread mode the leftovers go to the ring's own thread: a mask of 0x5 wakes the
        // threads of rings 0 and 2. Without it they wait for the next interrupt pass.
        if (adapter->RegistryBlock.TxRxThreadMode != 0 && pending != 0) {
            for (ULONG ring = 0; ring < PCI_RX_RING_COUNT; ++ring) {
                if ((pending & (1u << ring)) != 0) {
                    PlatformSignalThread(&hif->RxThread[ring]);
                }
            }
        }
    }
    if ((s & ARVEL_INT_SW) != 0) {
        AsicArvel3xProcessSoftwareInterrupt(adapter);
    }
    if ((s & ARVEL3X_INT_TX3_DONE) != 0) {
        N6PciTxRingCmdDmaDoneInterrupt(hif, PCI_TX_RING_DOWNLOAD, FALSE);
    }
    if ((s & ARVEL3X_INT_TX2_DONE) != 0) {
        // Completed commands are read in the layout they were sent with, and that changes when the
        // RAM firmware runs. The download ring above is always handled with FALSE.
        const BOOLEAN unified = static_cast<BOOLEAN>(__atomic_load_n(&adapter->FwDownloaded, __ATOMIC_ACQUIRE) == 1);
        N6PciTxRingCmdDmaDoneInterrupt(hif, PCI_TX_RING_COMMAND, unified);
    }
    if (qz3602 && (p & 0x100000) != 0) {
        ULONG ccif = adapter->HalOps.CcifGetStatus != nullptr ? adapter->HalOps.CcifGetStatus(adapter) : 0;
        // Bit 0 takes precedence: status 0x3 asks for nothing, 0x2 starts a recovery, and 0x4 is
        // merely logged.
        if (ccif == 0 || (ccif & 0x1) != 0) {
            // nothing asked
        } else if ((ccif & 0x2) != 0) {
            PostRecovery(adapter, RECOVERY_FW_REQUEST);
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "host communication status 0x%08X", static_cast<unsigned>(ccif));
        }
    }
    return STATUS_SUCCESS;
}

VOID AsicArvel3xProcessSoftwareInterrupt(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, ARVEL_SW_INT_ENABLE, AsicReadReg(adapter, ARVEL_SW_INT_ENABLE));
    ULONG m = AsicReadReg(adapter, ARVEL_SW_INT_STATUS);
    (void)HifIoWrite32(adapter, ARVEL_SW_INT_STATUS, m);
    // Saved after the status has been written back to the register, so later steps can look at the
    // bits that were pending without reading the register again.
    adapter->SavedSwIntStatus = m;
    // On the 3601, bit 0x80 is a firmware assert: it is counted, a recovery is queued and the
    // other bits are dropped, since the firmware they came from is about to be replaced. While a
    // recovery is running the bit is ignored.
    if (adapter->HalInfo.ChipCode == 0x3601 && (m & 0x80) != 0 && adapter->Recovery.FwRecoveryState != 2) {
        __atomic_fetch_add(&adapter->FwAssertCount, 1u, __ATOMIC_RELAXED);
        PostRecovery(adapter, RECOVERY_FW_REQUEST);
        return;
    }
    // Bits 2 to 5 are steps of the error-recovery handshake and take precedence over the log bit
    // 0x8000, which marks a log as pending and queues a command to fetch it.
    if ((m & 0x3C) != 0) {
        SerStepHandler(adapter);
    } else if ((m & 0x8000) != 0) {
        __atomic_store_n(&adapter->FwLogPending, 1, __ATOMIC_RELEASE);
        (void)QZEnqueueFWLog(adapter, adapter->PortList[0], 0x10000045, nullptr, 0);
    }
}

// The value read is written to the neighbouring register as the acknowledgement, so a second call
// may no longer see the same bits. Callers should keep the returned value.
ULONG AsicArvel3xCcifGetStatus(PMP_ADAPTER adapter)
{
    ULONG value = AsicReadReg(adapter, 0x7C03D010);
    (void)HifIoWrite32(adapter, 0x7C03D014, value);
    return value;
}

ULONG AsicArvel3xReadCcifStatusReg(PMP_ADAPTER adapter, ULONG which)
{
    return AsicReadReg(adapter, which != 0 ? 0x7C03C020 : 0x7C03C024);
}

// ---- receive dispatch and statistics events -------------------------------------------------
VOID AsicArvel3xRecvProcessIcsLog(PMP_ADAPTER adapter, ULONG portIndex, PRX_DMAQ_DESC record)
{
    AsicRecvProcessIcsLog(adapter, record);
}

// Decides from the receive descriptor whether this packet woke the system, and records why.
// Returns FALSE, leaving the wake record alone, if bit 0 of WowArmed is clear, a pointer is
// missing or no wake bit is set.
BOOLEAN Arvel3xWoWLANWakePacketCheck(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    if (adapter == nullptr || record == nullptr || record->Descriptor == nullptr || (adapter->Wake.WowArmed & 0x1) == 0) {
        return FALSE;
    }
    // The wake word is descriptor DW5; its bits 2 and 3 are the two wake flags.
    const ULONG word = TxdGetWord(record->Descriptor, 5);
    UCHAR kind = 0;
    UCHAR code = 0;
    // The tests run in order and the first match wins, so bit 23 hides the others. This case keeps
    // the pattern index already recorded in the wake block.
    if ((word & (1u << 23)) != 0) {
        kind = 2;
        code = static_cast<UCHAR>(adapter->Wake.WakePatternIndex);  // the wake record's pattern code
    } else if ((word & (0x1Fu << 24)) != 0) {
        kind = 1;
        code = static_cast<UCHAR>((word >> 25) & 0xF);
    } else if ((word & (1u << 2)) != 0) {
        code = 20;
        // The subtraction ties kind to code: code 20 gives kind 3, and code 21 below gives kind 4.
        kind = static_cast<UCHAR>(code - 17);
    } else if ((word & (1u << 3)) != 0) {
        code = 21;
        kind = static_cast<UCHAR>(code - 17);
    } else {
        return FALSE;
    }
    // The wake record the receive path's capture of the wake packet and the OS's wake report read: a
    // packet wake of this kind (1 pattern, 2 magic packet, 3 and 4 the further kinds) and code, as the
    // other generations' checks record theirs.
    WAKE_BLOCK& w = adapter->Wake;
    w.WakeReason = kWakeReasonPacket;
    w.WakeSubReason = kind;
    w.WakePatternIndex = code;
    w.WakePacketSeen = 1;
    w.WakeReasonKind = kind;
    w.WakeReasonCode = code;
    return TRUE;
}

// Updates the per-BSS receive figures for one frame: how many frames of kinds 1 and 2 arrived, and
// the highest rate with the signal levels seen at that rate. The rssi argument is not used; the
// levels come from the port.
VOID AsicArvel3xRxPerfIndProcessRXV(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    // The port's BSS index as PortGetBssIndex gives it (an index of no slot, 5 or more, is none),
    // read in place: only indexes 0 to 3 have a row.
    const UCHAR bss = port->BssIndex;
    if (bss >= 4) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "receive performance: BSS index %u", static_cast<unsigned>(bss));
        return;
    }
    // The rate report and the port state it is decoded with; within a ring pass, frames that come
    // with the same ones take the decode of the first of them.
    const ULONG report0 = port->RxVectorStore[12];
    const ULONG report1 = port->RxVectorStore[13];
    PRX_RING_PASS pass = RxRingPassOfRecord(adapter, record);
    PRX_RATE_MEMO memo = pass != nullptr ? &pass->Rate : nullptr;
    ULONG status = 0;
    ULONG kind = 0;
    ULONG speed = 0;
    // The memo is valid if the port, both report words and the three port fields that the decode
    // depends on are unchanged. Leaving one out would let a frame take a rate decoded under other
    // conditions. Without a ring pass there is no memo and each frame is decoded.
    if (memo != nullptr && memo->Port == port && memo->Report[0] == report0 && memo->Report[1] == report1 &&
        memo->PortType == port->PortType && memo->NetworkKind == port->NetworkKind &&
        memo->Activation == port->NetworkActivation[0]) {
        status = memo->Status;
        kind = memo->Kind;
        speed = memo->Speed;
    } else {
        UCHAR rate[RX_RATE_RECORD_SIZE] = {};
        status = ProcessGetRxRate(port, adapter, rate, &speed, nullptr);
        kind = TxdGetWord(rate, 0);
        if (memo != nullptr) {
            memo->Port = port;
            memo->Report[0] = report0;
            memo->Report[1] = report1;
            memo->PortType = port->PortType;
            memo->NetworkKind = port->NetworkKind;
            memo->Activation = port->NetworkActivation[0];
            // The status is stored as well, so a failed decode is remembered too and later frames
            // with the same report do not repeat it.
            memo->Status = status;
            memo->Kind = kind;
            memo->Speed = speed;
        }
    }
    if (kind == 1 || kind == 2) {
        // The periodic work reads and resets the record each second: its fields are written whole.
        UCHAR& count = adapter->RxPerfIndicator.Rows[bss].KindCount[kind - 1];
        const UCHAR seen = ReadOnce(count);
        // The count is one byte and stops at 255 instead of wrapping to 0, which would make a busy
        // second look idle.
        if (seen < 255) {
            WriteOnce(count, seen + 1);
        }
    }
    RX_PERF_INDICATOR& perf = adapter->RxPerfIndicator;
    // The rate is kept in steps of 5, so a speed of 6000 is stored as 1200, and the stored value
    // is capped at 0xFFFF. The signal levels change only together with a new maximum, so they
    // belong to the fastest frame and not to the latest one.
    if (speed != 0 && status == 0 && speed / 5 > ReadOnce(perf.HighRate[bss])) {
        WriteOnce(perf.HighRate[bss], speed / 5 > 0xFFFF ? 0xFFFF : speed / 5);
        WriteOnce(perf.Rows[bss].Rcpi[0], port->RxRcpi[0]);
        WriteOnce(perf.Rows[bss].Rcpi[1], port->RxRcpi[1]);
    }
}

VOID AsicArvel3xPciProcessRxSnifferPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    AsicSnifferPacket(hif, record, TRUE);
}

// The shared dispatcher gets AsicArvel3xPciProcessRxPacket as the handler for records that turn
// out to be ordinary frames, along with this generation's mask for telling them apart.
VOID AsicArvel3xPciProcessRxSwDefinedPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    AsicSwDefinedDispatch(hif, record, AsicArvel3xPciProcessRxPacket, ARVEL_SW_DEFINED_MASK, TRUE);
}

VOID AsicArvel3xPciProcessRxPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "AsicArvel3xPciProcessRxPacket: %u bytes",
             static_cast<unsigned>(record != nullptr ? record->ReceivedLength : 0));
    AsicRxFrameDispatch(hif, record, DESC_GEN_ARVEL3X);
}

VOID AsicArvel3xProcessStaStatistics(PMP_ADAPTER adapter, PUCHAR event)
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "AsicArvel3xProcessStaStatistics: event");
    AsicStaStatistics(adapter, event, TRUE);
}

// ---- operations table ---------------------------------------------------------------------------
VOID AsicArvel3xChipOpsInit(PCHIP_HAL_OPS ops)
{
    // Clearing makes an unset hook a null pointer, which is what the explicit null checks in this
    // code rely on to tell that a chip lacks it.
    RtlZeroMemory(ops, sizeof(*ops));
    ops->LoadRomPatch = AsicArvel3xLoadRomPatch;
    ops->LoadFirmware = AsicArvel3xLoadFirmware;
    ops->EraseFirmware = AsicArvel3xEraseFirmware;
    // This entry and a few below point to code shared with other generations, so a change in those
    // functions reaches beyond this chip family.
    ops->CmdSendMsg = NdisCommonHifCmdSendMsg;
    ops->PostFwDownloadInit = AsicArvel3xPostFwDownloadInit;
    ops->FwRecovery = AsicArvel3xFwRecovery;
    ops->ToggleWfsysRst = AsicArvel3xToggleWfsysRst;
    ops->IsFwReady = AsicArvel3xIsFwReady;
    ops->HalWpdmaWaitIdle = AsicArvel3xHalWpdmaWaitIdle;
    ops->WpdmaTxRxDmaCtl = AsicArvel2xWpdmaTxRxDmaCtl;
    ops->DisableInterrupt = AsicArvel3xDisableInterrupt;
    ops->EnableInterrupt = AsicArvel3xEnableInterrupt;
    ops->PciHandleInterrupt = AsicArvel3xPciHandleInterrupt;
    ops->PciMsr = AsicArvel3xPciMsr;
    ops->RecvProcessIcsLog = AsicArvel3xRecvProcessIcsLog;
    ops->PciProcessRxSwDefinedPacket = AsicArvel3xPciProcessRxSwDefinedPacket;
    ops->PciProcessRxPacket = AsicArvel3xPciProcessRxPacket;
    ops->CmdTxdLength = AsicArvel3xCmdTxdLength;
    ops->XmitWriteTxD = AsicArvel3xXmitWriteTxD;
    ops->ProcessStaStatistics = AsicArvel3xProcessStaStatistics;
    ops->GetFwSyncValue = AsicArvel3xGetFwSyncValue;
    ops->HifPciPmSetDriverOwn = AsicArvel3xHifPciPmSetDriverOwn;
    ops->EnsureDriverOwn = AsicArvel3xEnsureDriverOwn;
    ops->PciXmitStartTxRx = AsicArvel3xPciXmitStartTxRx;
    ops->SetFwOwn = AsicSetFwOwn;
    ops->GetOwnStatus = AsicGetOwnStatus;
    ops->RequestDriverOwn = AsicRequestDriverOwn;
    ops->PcieCfgSpaceLowPower = AsicArvel3xPcieCfgSpaceLowPower;
    ops->PcieMacL1ssEnable = AsicPcieMacL1ssEnable;
    ops->LowPowerEnableInit = AsicArvel3xLowPowerEnableInit;
    ops->PcieLTRValue = AsicArvel3xPcieLTRValue;
    ops->AutoDetectL1ssCap = AsicArvel3xAutoDetectL1ssCap;
    ops->CcifGetStatus = AsicArvel3xCcifGetStatus;
    ops->ReadCcifStatusReg = AsicArvel3xReadCcifStatusReg;
    ops->D0EntryRegSetup = AsicArvel3xD0EntryRegSetup;
}
