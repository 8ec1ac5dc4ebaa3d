// Chip 3404.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qz3404.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_desc.h"
#include "platform/ndiscommon/ndiscommonhif.h"

#include "platform/ndiscommon/adapter.h"
#include "Common/fwsettings.h"
#include "Common/qzcmd.h"
#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "hal/common/fwdownload.h"
#include "hal/common/hal_postdl.h"
#include "hal/common/hal_remap.h"
#include "hal/chips/qzarvel2x.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "Common/time_units.h"

namespace {

// The older chip's version registers.
constexpr ULONG QZ3404_HW_IDENTITY_REGISTER = 0x80021000;
constexpr ULONG QZ3404_ROM_VERSION_REGISTER = 0x80021004;
constexpr ULONG QZ3404_HW_VERSION_REGISTER = 0x80021008;

constexpr ULONG kLowPowerControl = 0x7000;  // 1 firmware own, 2 driver own; bit 0 reads 1 while the firmware owns
constexpr ULONG kFwOwns = 0x1;
constexpr ULONG kGloCfg = 0x4208;
constexpr ULONG kIntEnable = 0x4204;
// With 1 ms of busy waiting after each failed attempt, a refused request costs at least 50 ms, all
// of it with the ownership lock held.
constexpr ULONG kOwnAttempts = 50;
constexpr ULONG kDmaEnableBits = 0x5;   // bits 0 and 2 of the DMA configuration
constexpr ULONG kScatterBusyBit = 0x2;
constexpr ULONG kScatterBusyReads = 10;

// Polls `reg` for `bit` up to 21 times, 1 ms apart; a time-out is not reported.
void PollBit(PMP_ADAPTER adapter, ULONG reg, ULONG bit)
{
    // The wait also follows the last read, so a bit that never appears costs about 21 ms, after
    // which the caller simply goes on.
    for (ULONG i = 0; i < 21; ++i) {
        if ((AsicReadReg(adapter, reg) & bit) != 0) {
            return;
        }
        AsicBusyWait(1000);
    }
}

// The entries are matched by position, so their order must follow the declaration of
// FW_DL_GENERATION. Both the patch loader and the RAM code loader below hand this same table to
// the shared download code.
constexpr FW_DL_GENERATION kQz3404Download = {
    "QZ3404",
    FALSE,  // no refusal above passive level
    FALSE,  // files only, no caches
    31,     // ROM patch larger than 30 bytes
    33,     // RAM code larger than 32 bytes
    FALSE,  // region flag bit 4 has no effect
    FALSE,  // no identification text
    FALSE,  // nothing besides the result once the RAM code runs
    FALSE,  // one patch body after a 30-byte header
    QZ3404PatchSemaphore,
    QZ3404DownloadInit,
    QZ3404FwScatter,
    QZ3404PatchFinish,
    QZ3404FwStart,
    nullptr,
    nullptr,
    QZ3404GetFwSyncValue,
};

}  // namespace

// ---- bring-up and firmware download ---------------------------------------------------------
NTSTATUS QZ3404PreFirmwareDownloadInit(PMP_ADAPTER adapter)
{
    // QZ3404FwScatter takes the address of its busy register from this field, so it must be set
    // before the first piece is sent.
    adapter->ScatterBusyRegister = QZ3404_SCATTER_BUSY_REGISTER;
    __atomic_store_n(&adapter->Cmd.SeqNum[SEQ_NUM_CLASS_FW_CMD], static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    if (QZ3404GetFwSyncValue(adapter) != FW_STATE_ROM_NOT_RUNNING) {
        (void)NdisCommonHifEnsureDriverOwn(adapter);
    } else {
        // A failed state read also reports that the ROM is not running, so an unreadable chip
        // takes this path too. Failure here ends the bring-up before the DMA engine is touched.
        NTSTATUS status = HalFwDlOwnAndWaitRom(adapter, QZ3404GetFwSyncValue, FW_DL_ROM_READY_READS);
        if (HalFwDlFailed(status)) {
            return status;
        }
    }
    // The DMA engine restarts unless both of its enable bits are set.
    const ULONG config = AsicReadReg(adapter, kGloCfg);
    // Both bits have to be set: a configuration of 0x4 still leads to a restart, and 0x5 does not.
    if ((config & kDmaEnableBits) != kDmaEnableBits) {
        if (HalCallOptional(adapter->HalOps.WpdmaConfig, adapter, FALSE) == STATUS_NOT_SUPPORTED) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "no DMA configuration routine");
        }
        // The engine gets up to 100 polls of 1000 microseconds to drain between switching it off
        // and on. Running out of polls does not stop the restart.
        if (HalCallOptional(adapter->HalOps.HalWpdmaWaitIdle, adapter, 100UL, 1000UL) == STATUS_NOT_SUPPORTED) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "no DMA idle wait");
        }
        (void)HalCallOptional(adapter->HalOps.WpdmaConfig, adapter, TRUE);
    }
    return STATUS_SUCCESS;
}

NTSTATUS QZ3404QueryHwVersion(PMP_ADAPTER adapter)
{
    ULONG version = 0;
    (void)HifIoRead32(adapter, QZ3404_HW_VERSION_REGISTER, &version);
    // A PCI device that no longer answers reads as all ones. The test comes before the other two
    // reads so that no such values are stored as versions.
    if (version == 0xFFFFFFFFu) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "hardware version reads all ones: the device is gone");
        return STATUS_NO_SUCH_DEVICE;
    }
    ULONG rom = 0;
    ULONG identity = 0;
    (void)HifIoRead32(adapter, QZ3404_ROM_VERSION_REGISTER, &rom);
    (void)HifIoRead32(adapter, QZ3404_HW_IDENTITY_REGISTER, &identity);
    // Only the low 16 bits of the version and the low 8 bits of the ROM version are kept.
    // QZ3404ChipInit later picks the patch file by the latter.
    adapter->HwVersion = version & 0xFFFF;
    adapter->RomVersion = rom & 0xFF;
    adapter->HwIdentity = identity;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "hardware version 0x%04X, identity 0x%08X, ROM version %u",
             static_cast<unsigned>(adapter->HwVersion), static_cast<unsigned>(identity),
             static_cast<unsigned>(adapter->RomVersion));
    return STATUS_SUCCESS;
}

NTSTATUS QZ3404PatchSemaphore(PMP_ADAPTER adapter, UCHAR operation)
{
    // An earlier answer counts until a new one arrives.
    return HalFwDlPatchSemaphore(adapter, operation, FALSE);
}

NTSTATUS QZ3404DownloadInit(PMP_ADAPTER adapter, ULONG address, ULONG length, ULONG dataMode, ULONG kind)
{
    UNREFERENCED_PARAMETER(kind);
    // The address alone decides the command: the fixed patch target gives the patch command, any
    // other address the region command. The kind argument has no influence.
    return HalFwDlSendDownloadInit(adapter,
                                   address == QZ3404_PATCH_TARGET_ADDRESS ? FW_DL_CMD_PATCH_INIT : FW_DL_CMD_REGION_INIT,
                                   address, length, dataMode);
}

NTSTATUS QZ3404FwScatter(PMP_ADAPTER adapter, const UCHAR* data, ULONG length)
{
    // The chip may still be busy with the previous piece: wait a little, then send in any case.
    for (ULONG i = 0; i < kScatterBusyReads; ++i) {
        // The loop reads at most ten times, 1 ms apart, so a chip that stays busy delays each
        // piece by about 10 ms.
        if ((AsicReadReg(adapter, adapter->ScatterBusyRegister) & kScatterBusyBit) == 0) {
            break;
        }
        NdisCommonGenericDelay(1000);
    }
    return HalFwDlSendScatter(adapter, data, length);
}

NTSTATUS QZ3404PatchFinish(PMP_ADAPTER adapter) { return HalFwDlSendPatchFinish(adapter, 0); }

NTSTATUS QZ3404FwStart(PMP_ADAPTER adapter, BOOLEAN hasEntry, ULONG entryAddress, BOOLEAN optionBit2)
{
    return HalFwDlSendFwStart(adapter, hasEntry, entryAddress, optionBit2);
}

NTSTATUS QZ3404LoadRomPatch(PMP_ADAPTER adapter) { return HalFwDlLoadRomPatch(adapter, &kQz3404Download); }

NTSTATUS QZ3404LoadFirmware(PMP_ADAPTER adapter) { return HalFwDlLoadFirmware(adapter, &kQz3404Download); }

// The state sits in bits 1 to 3: a register value of 0x6 gives 3, the value QZ3404IsFwReady waits
// for. A failed read is reported as a ROM that is not running, so callers need no separate error
// path.
ULONG QZ3404GetFwSyncValue(PMP_ADAPTER adapter)
{
    ULONG value = 0;
    if (!NT_SUCCESS(HifIoRead32(adapter, QZ3404_FW_STATE_REGISTER, &value))) {
        return FW_STATE_ROM_NOT_RUNNING;
    }
    return (value >> 1) & 7;
}

// ---- post-download initialisation ----------------------------------------------------------------------
NTSTATUS QZ3404SendExtCmd0(PMP_ADAPTER adapter)
{
    return FwSettingSendPort0(adapter, POSTDL_CMD_EXT0, FW_CMD_CLASS_NORMAL, 0, 1, POSTDL_OPTION_SET, nullptr, 0);
}

NTSTATUS QZ3404QueryNicCapability(PMP_ADAPTER adapter) { return HalPostDlQueryCapability(adapter); }

NTSTATUS QZ3404UpdateFwBasicConfig(PMP_ADAPTER adapter) { return HalPostDlBasicConfig(adapter); }

NTSTATUS QZ3404DownloadBufferBin(PMP_ADAPTER adapter) { return HalDownloadBufferBinQz3404(adapter); }

// The first switch gates both thresholds, and each threshold then has a switch of its own. With
// everything off nothing is sent and the result is success.
NTSTATUS QZ3404UpdateThermalThreshold(PMP_ADAPTER adapter)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    if (r.DowngradeTxStreamFeatureEnable == 0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS first = STATUS_SUCCESS;
    if (r.DowngradeTxStreamLowTempEnable != 0) {
        first = HalSendChipConfigText(adapter, "DowngradeTxStreamLowTemp %d", static_cast<UCHAR>(r.DowngradeTxStreamLowTemp));
    }
    if (r.DowngradeTxStreamHighTempEnable != 0) {
        NTSTATUS status =
            HalSendChipConfigText(adapter, "DowngradeTxStreamHighTemp %d", static_cast<UCHAR>(r.DowngradeTxStreamHighTemp));
        // The second threshold is sent even if the first failed, and the earlier failure is the
        // one reported.
        if (first == STATUS_SUCCESS) {
            first = status;
        }
    }
    return first;
}

NTSTATUS QZ3404PostFwDownloadInit(PMP_ADAPTER adapter)
{
    // The firmware command numbering starts over here, just as it does before the download, so the
    // first command below begins from a reset counter.
    __atomic_store_n(&adapter->Cmd.SeqNum[SEQ_NUM_CLASS_FW_CMD], static_cast<UCHAR>(0), __ATOMIC_RELEASE);
    PFN_CHIP_STATUS steps[] = {QZ3404SendExtCmd0, QZ3404QueryNicCapability, QZ3404UpdateFwBasicConfig,
                               QZ3404DownloadBufferBin};
    // The steps run in array order and the first result other than STATUS_SUCCESS ends the
    // sequence; later steps and the thermal thresholds are then skipped.
    for (PFN_CHIP_STATUS step : steps) {
        NTSTATUS status = step(adapter);
        if (status != STATUS_SUCCESS) {
            return status;
        }
    }
    NdisCommonGenericDelay(1000);
    return QZ3404UpdateThermalThreshold(adapter);
}

// ---- ownership ------------------------------------------------------------------------------
BOOLEAN QZ3404IsFwReady(PMP_ADAPTER adapter)
{
    // The state is read through the operation table, so a chip without that entry counts as not
    // ready instead of causing a call through null.
    return static_cast<BOOLEAN>(adapter->HalOps.GetFwSyncValue != nullptr && adapter->HalOps.GetFwSyncValue(adapter) == 3);
}

NTSTATUS QZ3404HifPciPmSetDriverOwn(PMP_ADAPTER adapter)
{
    AsicAcquireOwnLock(adapter);
    // The balance counts calls, not grants: it goes up even if the driver already owns the chip or
    // the request fails later.
    InterlockedIncrement(&adapter->LowPower.OwnCallBalance);
    NTSTATUS status = STATUS_SUCCESS;
    // With the flag clear the driver already owns the chip, and the call succeeds without touching
    // the control register.
    if (AsicFwOwnFlag(adapter)) {
        UCHAR owns = 0;
        QZ3404RequestDriverOwn(adapter, &owns);
        LONG64 lastRequest = SystemTimeNow();
        // Failure is assumed until the chip confirms, so running out of attempts needs no extra
        // assignment.
        status = STATUS_UNSUCCESSFUL;
        for (ULONG attempt = 0; attempt < kOwnAttempts; ++attempt) {
            QZ3404GetOwnStatus(adapter, &owns);
            if (owns) {
                // The flag is cleared only after the chip has shown the change. The link's
                // low-power states are then disabled by passing 0, still under the lock.
                AsicClearFwOwnFlag(adapter);
                (void)HalCallOptional(adapter->HalOps.AutoDetectL1ssCap, adapter);
                (void)HalCallOptional(adapter->HalOps.PcieMacL1ssEnable, adapter, 0);
                status = STATUS_SUCCESS;
                break;
            }
            AsicBusyWait(1000);
            // The request is repeated once the interval has passed without a grant, and the timer
            // restarts from there. Polling continues meanwhile with the same attempt counter.
            if (SystemTimeNow() - lastRequest > kDriverOwnReRequestUnits) {
                QZ3404RequestDriverOwn(adapter, &owns);
                lastRequest = SystemTimeNow();
            }
        }
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "driver own not granted after %u attempts", kOwnAttempts);
        }
    }
    AsicReleaseOwnLock(adapter);
    return status;
}

NTSTATUS QZ3404EnsureDriverOwn(PMP_ADAPTER adapter)
{
    // If the firmware owns the chip, this only sends the request and reads the register back,
    // which pushes the posted write out to the device. It does not wait for the grant and leaves
    // the flag set, so STATUS_SUCCESS is no proof of ownership; QZ3404HifPciPmSetDriverOwn is the
    // call that waits.
    if ((AsicReadReg(adapter, kLowPowerControl) & kFwOwns) != 0) {
        (void)HifIoWrite32(adapter, kLowPowerControl, 2);
        (void)AsicReadReg(adapter, kLowPowerControl);
    } else {
        AsicClearFwOwnFlag(adapter);
    }
    return STATUS_SUCCESS;
}

// *done tells whether the chip already shows firmware ownership on the first read after the write.
// The driver's own flag is not changed here.
VOID QZ3404SetFwOwn(PMP_ADAPTER adapter, PUCHAR done)
{
    (void)HifIoWrite32(adapter, kLowPowerControl, 1);
    *done = static_cast<UCHAR>((AsicReadReg(adapter, kLowPowerControl) & kFwOwns) != 0);
}

// The result is the inverse of bit 0. A device that reads as all ones therefore counts as owned by
// the firmware.
VOID QZ3404GetOwnStatus(PMP_ADAPTER adapter, PUCHAR driverOwns)
{
    *driverOwns = static_cast<UCHAR>((AsicReadReg(adapter, kLowPowerControl) & kFwOwns) == 0);
}

// The answer is a single immediate read, so 0 may just mean that the chip has not reacted yet.
// QZ3404HifPciPmSetDriverOwn therefore polls on after calling this.
VOID QZ3404RequestDriverOwn(PMP_ADAPTER adapter, PUCHAR driverOwns)
{
    (void)HifIoWrite32(adapter, kLowPowerControl, 2);
    *driverOwns = static_cast<UCHAR>((AsicReadReg(adapter, kLowPowerControl) & kFwOwns) == 0);
}

// ---- DMA engine and interrupts --------------------------------------------------------------
BOOLEAN QZ3404HalWpdmaWaitIdle(PMP_ADAPTER adapter, ULONG count, ULONG delayMicroseconds)
{
    return AsicWfdmaPollIdle(adapter, kGloCfg, count, delayMicroseconds, TRUE);
}

VOID QZ3404WpdmaConfig(PMP_ADAPTER adapter, BOOLEAN enable)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    ULONG config = AsicReadReg(adapter, kGloCfg);
    ULONG intEnable = AsicReadReg(adapter, kIntEnable);
    if (enable) {
        // Ring n becomes bit n here and bit n + 4 in the interrupt register, so ring 3 enables bit
        // 7. The 16-bit mask keeps the result inside bits 4 to 19.
        ULONG rings = (1u << hif->HwRingData0) | (1u << hif->HwRingData1) | (1u << hif->HwRingCommand) |
                      (1u << hif->HwRingDownload);
        // This value contains both bits of kDmaEnableBits, so the check before a firmware download
        // finds the engine running afterwards.
        config |= 0x40001E75u;
        intEnable = (intEnable & 0xFF70000Cu) | 3u | ((rings & 0xFFFFu) << 4);
    } else {
        // Disabling takes away bits 0, 2 and 9 only; the other configuration bits set by an
        // earlier enable stay. The interrupt bits kept are the same ones the enable path
        // preserves.
        config &= ~0x205u;
        intEnable &= 0xFF70000Cu;
    }
    (void)HifIoWrite32(adapter, kIntEnable, intEnable);
    (void)HifIoWrite32(adapter, kGloCfg, config);
}

// The DMA engine must be stopped before this runs, and the ring registers must be written again
// afterwards, as QZ3404PciXmitStartTxRx does. The order of the steps is part of the sequence. A
// poll that times out does not end it, so the three polls can add about 63 ms of busy waiting.
VOID HalResetPDMA(PMP_ADAPTER adapter)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "PDMA reset: 0x433C 0x%08X, 0x441C 0x%08X",
             static_cast<unsigned>(AsicReadReg(adapter, 0x433C)), static_cast<unsigned>(AsicReadReg(adapter, 0x441C)));
    AsicSetRegBits(adapter, 0x50000208, 0, 0x5);
    PollBit(adapter, 0x50000154, 0x10000);
    AsicSetRegBits(adapter, 0x50000100, 0, 0x10);
    (void)AsicReadReg(adapter, 0x5000A004);
    AsicSetRegBits(adapter, 0x82060000, 0x2, 0);
    AsicSetRegBits(adapter, 0x82068000, 0x2, 0);
    AsicSetRegBits(adapter, 0x8206C038, 0, 0x1);
    // This swaps the two masks of the earlier access to the same register and so reverses that
    // change. The accesses to 0x82060000 and 0x82068000 are reversed in the same way below, before
    // their bits are polled.
    AsicSetRegBits(adapter, 0x50000100, 0x10, 0);
    AsicSetRegBits(adapter, 0x5000A004, 0, 0x1);
    AsicSetRegBits(adapter, 0x82060000, 0, 0x2);
    AsicSetRegBits(adapter, 0x82068000, 0, 0x2);
    (void)AsicReadReg(adapter, 0x8206C038);
    PollBit(adapter, 0x82060000, 0x4);
    PollBit(adapter, 0x82068000, 0x4);
    AsicSetRegBits(adapter, 0x50000154, 0, 0x1);
}

NTSTATUS QZ3404PciXmitStartTxRx(PMP_ADAPTER adapter)
{
    // The engine is stopped and given time to drain before the reset. The ring registers are
    // restored while it is still off, because it would otherwise start on rings the reset has
    // disturbed. An idle wait that times out does not prevent the reset.
    QZ3404WpdmaConfig(adapter, FALSE);
    (void)QZ3404HalWpdmaWaitIdle(adapter, 100, 1000);
    HalResetPDMA(adapter);
    WpdmaRestoreRingRegs(adapter->HifContext);
    QZ3404WpdmaConfig(adapter, TRUE);
    return STATUS_SUCCESS;
}

// Every source is masked here, whereas QZ3404WpdmaConfig leaves a few bits of this register as
// they were.
VOID QZ3404DisableInterrupt(PMP_ADAPTER adapter) { (void)HifIoWrite32(adapter, kIntEnable, 0); }

// The second write decides the lasting value: bits 0, 1, 4 to 7 and 19. It is fixed and does not
// follow the ring numbers that QZ3404WpdmaConfig uses.
VOID QZ3404EnableInterrupt(PMP_ADAPTER adapter)
{
    (void)HifIoWrite32(adapter, kIntEnable, 0xFFFFFFFF);
    (void)HifIoWrite32(adapter, kIntEnable, 0x000800F3);
}

// ---- receive dispatch and statistics events -------------------------------------------------
VOID Qz3404PciProcessRxSnifferPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    // The older chip's receive vector carries nothing for the capture: the frame is only given back.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "older chip: sniffer frame returned");
    AsicRxRecordReturn(hif, record);
}

VOID Qz3404PciProcessRxSwDefinedPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    // The older chip marks its events in every firmware state.
    AsicSwDefinedDispatch(hif, record, Qz3404PciProcessRxPacket, QZ3404_SW_DEFINED_MASK, FALSE);
}

VOID Qz3404PciProcessRxPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    if (record == nullptr) {
        return;
    }
    // Frames come as packet type 2, or 5 to 7 through the software-defined path.
    const ULONG readable = record->ReceivedLength < record->BufferSize ? record->ReceivedLength : record->BufferSize;
    // The type is the top three bits of byte 3, so 0x40 there gives 2 and 0xE0 gives 7. A missing
    // buffer or fewer than four readable bytes gives type 0, which the next test drops.
    const UCHAR type = record->BufferVa != nullptr && readable >= 4 ? static_cast<UCHAR>(record->BufferVa[3] >> 5) : 0;
    if (type != 2 && (type < 5 || type > 7)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "older chip: frame of packet type %u dropped", static_cast<unsigned>(type));
        // A dropped frame never reaches the dispatcher, so its record has to be released here.
        RxDmaqFree(hif->Adapter, record);
        return;
    }
    AsicRxFrameDispatch(hif, record, DESC_GEN_OLDER);
}

VOID QZ3404ProcessStaStatistics(PMP_ADAPTER adapter, PUCHAR event)
{
    if (adapter == nullptr || event == nullptr) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "QZ3404ProcessStaStatistics: event");
    // The older chip's statistics come in the older layout: they are kept as the event layer keeps
    // them for a chip without an operation of its own (the record reads it from the event's view,
    // whose header lies at the header we are given).
    ProcessStaStatisticsOri(adapter, event - FW_EVENT_VIEW_HEADER_OFFSET);
}

VOID QZ3404ProcessGetMIBInfoEvent(PMP_ADAPTER adapter, PUCHAR event)
{
    if (adapter == nullptr || event == nullptr) {
        return;
    }
    // The first two bytes hold the total length, low byte first, with the header included: 0x34
    // 0x01 means 308 bytes.
    const ULONG total = static_cast<ULONG>(event[0] | (event[1] << 8));
    // A total shorter than the header gives 0 instead of wrapping to a huge unsigned length, so
    // the size check below rejects it.
    const ULONG payloadLength = total > FW_EVENT_HEADER_LENGTH ? total - FW_EVENT_HEADER_LENGTH : 0;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "QZ3404ProcessGetMIBInfoEvent: %u bytes", static_cast<unsigned>(payloadLength));
    // The record is copied from 10 bytes into the payload: the payload must hold all of it.
    constexpr ULONG kSkip = 10;
    if (payloadLength < kSkip + MIB_RECORD_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "MIB information of %u bytes", static_cast<unsigned>(payloadLength));
        return;
    }
    // The old record is cleared only after the length check, so an event that is too short leaves
    // the previous statistics in place.
    RtlZeroMemory(adapter->Stats.MibRecord, sizeof(adapter->Stats.MibRecord));
    RtlCopyMemory(adapter->Stats.MibRecord, event + FW_EVENT_HEADER_LENGTH + kSkip, MIB_RECORD_SIZE);
}

// ---- chip selection ---------------------------------------------------------------------------
PCSTR QZ3404RomPatchFileName(ULONG romVersion)
{
    // Only ROM versions 0 and 1 have a patch file. Any other version gives null, which
    // QZ3404ChipInit stores as the file name.
    switch (romVersion) {
    case 0:
        return "qz3404_patch_e1_hdr.bin";
    case 1:
        return "qz3404_patch_e2_hdr.bin";
    default:
        return nullptr;
    }
}

VOID QZ3404ChipInit(PMP_ADAPTER adapter)
{
    PCHIP_HAL_INFO info = &adapter->HalInfo;
    // The shared defaults come first because the assignments below replace some of them; calling
    // this later would undo those.
    HalChipInfoInit(info, 0x3404, QZ3404_HIF_RING_DOWNLOAD, QZ3404_HIF_RING_COMMAND);
    // The older chip leaves the number of data ring 1 at 0.
    info->HifRingData1 = 0;
    info->RamCodeFileName = "WIFI_RAM_CODE_QZ3404.bin";
    // The patch follows the ROM version the adapter holds: 0 at the first selection (the bring-up asks
    // the chip later), the chip's answer when the hardware is prepared again.
    info->RomPatchFileName = QZ3404RomPatchFileName(adapter->RomVersion);
    info->MaxBandwidth = 2;
    info->CapWord = 0x1F37;
    info->CapBits = 0xF;
    // The operation table is filled before the shared finishing step, which receives the whole
    // adapter.
    QZ3404ChipOpsInit(&adapter->HalOps);
    HalChipFinishInit(adapter);
}

VOID QZ3404ChipOpsInit(PCHIP_HAL_OPS ops)
{
    // Clearing the table first makes every operation not assigned below null, even when the chip
    // is selected again. Optional operations are called through HalCallOptional, whose
    // STATUS_NOT_SUPPORTED result the bring-up code treats as a missing routine.
    RtlZeroMemory(ops, sizeof(*ops));
    ops->PreFirmwareDownloadInit = QZ3404PreFirmwareDownloadInit;
    ops->LoadRomPatch = QZ3404LoadRomPatch;
    ops->LoadFirmware = QZ3404LoadFirmware;
    ops->EraseFirmware = NdisCommonHifEraseFirmware;
    ops->ReservedOp6 = HalReservedOp6;
    ops->SendMlmeCmdPkt = NdisCommonHifSendMlmeCmdPkt;
    ops->CmdSendMsg = NdisCommonHifCmdSendMsg;
    ops->PostFwDownloadInit = QZ3404PostFwDownloadInit;
    ops->IsFwReady = QZ3404IsFwReady;
    ops->HalWpdmaWaitIdle = QZ3404HalWpdmaWaitIdle;
    ops->WpdmaConfig = QZ3404WpdmaConfig;
    ops->DisableInterrupt = QZ3404DisableInterrupt;
    ops->EnableInterrupt = QZ3404EnableInterrupt;
    ops->PciProcessRxSnifferPacket = Qz3404PciProcessRxSnifferPacket;
    ops->PciProcessRxSwDefinedPacket = Qz3404PciProcessRxSwDefinedPacket;
    ops->PciProcessRxPacket = Qz3404PciProcessRxPacket;
    ops->CmdTxdLength = AsicArvel2xCmdTxdLength;
    ops->ProcessStaStatistics = QZ3404ProcessStaStatistics;
    ops->ProcessGetMIBInfoEvent = QZ3404ProcessGetMIBInfoEvent;
    // QZ3404IsFwReady depends on this entry and reports not ready without it.
    ops->GetFwSyncValue = QZ3404GetFwSyncValue;
    ops->HifPciPmSetDriverOwn = QZ3404HifPciPmSetDriverOwn;
    ops->BusAddrRemap = QZ3404BusAddrRemap;
    ops->EnsureDriverOwn = QZ3404EnsureDriverOwn;
    ops->PciXmitStartTxRx = QZ3404PciXmitStartTxRx;
    ops->SetFwOwn = QZ3404SetFwOwn;
    ops->GetOwnStatus = QZ3404GetOwnStatus;
    ops->RequestDriverOwn = QZ3404RequestDriverOwn;
    // The ownership routine calls this entry with 0 after each grant, which sets all the MAC
    // low-power disables.
    ops->PcieMacL1ssEnable = QZ3404PcieMacL1ssEnable;
}
