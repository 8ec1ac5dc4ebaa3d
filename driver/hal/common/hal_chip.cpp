// Chip selection by PCI device id.
#include "platform/ndiscommon/trace.h"
#include "hal/common/hal_chip.h"

#include "hal/chips/qz3404.h"
#include "hal/chips/qz3501.h"
#include "hal/chips/qz3502.h"
#include "hal/chips/qz3503.h"
#include "hal/chips/qz3601.h"
#include "hal/chips/qz3602.h"
#include "hal/chips/qzarvel3x.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"

// The chip-selection table: one row per PCI device id.
namespace {
// Turns a PCI device id into chip-specific behaviour. A constant table gives each known id a chip
// code, a generation, an acceptance flag and fact bits, and the table queries share one row
// lookup, while the calibration-id functions keep their own switches. The chip code then picks the
// initialiser or the hardware-version query to run. The helpers near the end fill a descriptor,
// pass its ring numbers to the host-interface context and read the version registers, with their
// results kept in structures the caller supplies.
constexpr ULONG kFacts3501 = CHIP_FACT_RECOVERS | CHIP_FACT_HE_6GHZ | CHIP_FACT_59G_PLATFORM | CHIP_FACT_STREAM_SETTING |
                             CHIP_FACT_TPUT_MODE_REGISTER;
// Leaves out CHIP_FACT_59G_PLATFORM because the two ids of this chip differ in it: the 0x0C02 row
// adds the bit, the 0x3502 row does not.
constexpr ULONG kFacts3502 = CHIP_FACT_RECOVERS | CHIP_FACT_WIDE_160 | CHIP_FACT_PCIE_SWITCH_ON_INTEL | CHIP_FACT_HE_6GHZ |
                             CHIP_FACT_US_6G_RA_MODE | CHIP_FACT_STREAM_SETTING | CHIP_FACT_6G_INTEROP;
constexpr ULONG kFacts3601 = CHIP_FACT_RECOVERS | CHIP_FACT_SKU_ENHANCE_2G5G | CHIP_FACT_TASAR | CHIP_FACT_DMA_EXTENSION | CHIP_FACT_LOG2AIR | CHIP_FACT_PCIE_SWITCH_ON_INTEL |
                             CHIP_FACT_ASSOC_MAKER_2 | CHIP_FACT_GROUP_BAND_FIRST | CHIP_FACT_HE_6GHZ | CHIP_FACT_6G_PLANS_B |
                             CHIP_FACT_59G_PLATFORM | CHIP_FACT_IOT_LAB_REGISTERS | CHIP_FACT_DBDC_PROGRAMMED |
                             CHIP_FACT_6G_INTEROP;
constexpr ULONG kFacts3602 = CHIP_FACT_RECOVERS | CHIP_FACT_TIME_BEFORE_RAM_CODE | CHIP_FACT_ASSOC_MAKER_1 | CHIP_FACT_HE_6GHZ |
                             CHIP_FACT_6G_PLANS_A | CHIP_FACT_6G_INTEROP;

// Each non-zero chip code needs a row whose device id equals it, because the queries by chip code
// look the code up as a device id. An alias may carry other facts than its chip: 0x3504 runs the
// 0x3501 code but lacks CHIP_FACT_RECOVERS, so asking by device id and asking by chip code can
// give different answers.
constexpr CHIP_ID_ROW kChipIds[] = {
    {0x3501, 0x3501, CHIP_GENERATION_SECOND, 1, kFacts3501},
    {0x3504, 0x3501, CHIP_GENERATION_SECOND, 1, CHIP_FACT_NO_6GHZ | CHIP_FACT_DOMAIN_V1_ONLY},
    {0x0C01, 0x3501, CHIP_GENERATION_SECOND, 1, kFacts3501},
    {0x3502, 0x3502, CHIP_GENERATION_SECOND, 1, kFacts3502},
    {0x0C02, 0x3502, CHIP_GENERATION_SECOND, 1, kFacts3502 | CHIP_FACT_59G_PLATFORM},
    // Refused at hardware preparation; its code and facts stay for the parts that run it.
    {0x3503, 0x3503, CHIP_GENERATION_SECOND, 0,
     CHIP_FACT_RECOVERS | CHIP_FACT_OWN_THROUGHPUT | CHIP_FACT_LARGE_EVENT_RING | CHIP_FACT_HE_6GHZ | CHIP_FACT_59G_PLATFORM |
         CHIP_FACT_6G_INTEROP},
    {0x3601, 0x3601, CHIP_GENERATION_THIRD, 1, kFacts3601},
    {0x0C03, 0x3601, CHIP_GENERATION_THIRD, 1, kFacts3601},
    {0x3602, 0x3602, CHIP_GENERATION_THIRD, 1, kFacts3602},
    {0x3603, 0x3602, CHIP_GENERATION_THIRD, 1, kFacts3602},
    {0x0C04, 0x3602, CHIP_GENERATION_THIRD, 1, kFacts3602},
    {0x3404, 0x3404, CHIP_GENERATION_OLDER, 1, 0},
    // Accepted at hardware preparation, with no chip code: the descriptor and the table stay all zero.
    {0x3405, 0, CHIP_GENERATION_NONE, 1, 0},
};
}  // namespace

// The first matching row wins, so a second row for the same id would never be reached. The pointer
// refers to the constant table: it stays valid while the driver is loaded and is not freed.
const CHIP_ID_ROW* HalChipIdRow(USHORT deviceId)
{
    for (const CHIP_ID_ROW& row : kChipIds) {
        if (row.DeviceId == deviceId) {
            return &row;
        }
    }
    return nullptr;
}

// A result of 0 covers two cases: an id without a row, and 0x3405, which has a row but no chip
// code.
USHORT HalChipCodeOfDeviceId(USHORT deviceId)
{
    const CHIP_ID_ROW* row = HalChipIdRow(deviceId);
    return row != nullptr ? row->ChipCode : 0;
}

// Does not follow the table's chip codes: 0x3504 runs the 0x3501 code yet yields 0 here, as do
// 0x3602 and its aliases.
ULONG HalFactCalChipIdOfDevice(USHORT deviceId)
{
    switch (deviceId) {
    case 0x3501:
    case 0x0C01:
        return 0x3501;
    case 0x3502:
    case 0x0C02:
        return 0x3502;
    case 0x3503:
        return 0x3503;
    case 0x3601:
    case 0x0C03:
        return 0x3601;
    default:
        return 0;
    }
}

// The cases must stay equal to the non-zero results of HalFactCalChipIdOfDevice, so a chip id
// added there is needed here too.
BOOLEAN HalFactCalChipIdChecked(ULONG chipId)
{
    switch (chipId) {
    case 0x3501:
    case 0x3502:
    case 0x3503:
    case 0x3601:
        return TRUE;
    default:
        return FALSE;
    }
}

UCHAR HalDeviceGeneration(USHORT deviceId)
{
    const CHIP_ID_ROW* row = HalChipIdRow(deviceId);
    return row != nullptr ? row->Generation : static_cast<UCHAR>(CHIP_GENERATION_NONE);
}

UCHAR HalChipGeneration(USHORT chipCode)
{
    // The equality test turns away alias ids: 0x3504 maps to 0x3501, so it is no chip code and
    // yields CHIP_GENERATION_NONE. Zero is tested first because looking up 0 also answers 0 and
    // would pass the comparison.
    return chipCode != 0 && HalChipCodeOfDeviceId(chipCode) == chipCode ? HalDeviceGeneration(chipCode)
                                                                        : static_cast<UCHAR>(CHIP_GENERATION_NONE);
}

BOOLEAN HalDeviceIdAcceptedAtPreparation(USHORT deviceId)
{
    const CHIP_ID_ROW* row = HalChipIdRow(deviceId);
    // Acceptance is independent of having chip code: 0x3503 has code but is refused, while 0x3405
    // has none and is accepted.
    return static_cast<BOOLEAN>(row != nullptr && row->Accepted != 0);
}

BOOLEAN HalIsThirdGeneration(USHORT deviceId)
{
    return static_cast<BOOLEAN>(HalDeviceGeneration(deviceId) == CHIP_GENERATION_THIRD);
}

BOOLEAN HalDeviceHasFact(USHORT deviceId, ULONG fact)
{
    const CHIP_ID_ROW* row = HalChipIdRow(deviceId);
    // Comparing with the whole mask demands every requested bit. With mask 0x3 and a row holding
    // only 0x1, the AND gives 0x1 and the answer is FALSE. A mask of 0 is TRUE for any listed id.
    return static_cast<BOOLEAN>(row != nullptr && (row->Facts & fact) == fact);
}

BOOLEAN HalChipHasFact(USHORT chipCode, ULONG fact)
{
    return static_cast<BOOLEAN>(chipCode != 0 && HalChipCodeOfDeviceId(chipCode) == chipCode &&
                                HalDeviceHasFact(chipCode, fact));
}

VOID HalRegisterChip(PMP_ADAPTER adapter)
{
    USHORT code = HalChipCodeOfDeviceId(adapter->DeviceId);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "device id 0x%04X selects chip code 0x%04X", adapter->DeviceId, code);
    switch (code) {
    case 0x3501:
        QZ3501ChipInit(adapter);
        break;
    case 0x3502:
        QZ3502ChipInit(adapter);
        break;
    case 0x3503:
        QZ3503ChipInit(adapter);
        break;
    case 0x3601:
        QZ3601ChipInit(adapter);
        break;
    case 0x3602:
        QZ3602ChipInit(adapter);
        break;
    case 0x3404:
        QZ3404ChipInit(adapter);
        break;
    default:
        // No chip code: the descriptor and the table stay all zero, so every operation is absent.
        break;
    }
}

VOID HalChipInfoInit(PCHIP_HAL_INFO info, USHORT chipCode, UCHAR downloadRing, UCHAR commandRing)
{
    // Clearing comes first, so pointers and masks not set below start as null or 0. A chip's own
    // values must be stored after this call, or they are wiped.
    RtlZeroMemory(info, sizeof(*info));
    info->RxHeaderPad = 2;
    info->SkuFileKind = 0;  // every chip takes power-limit texts of version 0 (no "<Ver:" tag, or "<Ver:00")
    info->CmdExtraLength = 0;  // no chip adds bytes to a firmware command message
    info->KeyLayout = 2;
    info->PhyCfgLayout = 2;
    info->ChipCode = chipCode;
    info->HifRingDownload = downloadRing;
    info->HifRingCommand = commandRing;
    info->HifRingData0 = HIF_RING_DATA0;
    info->HifRingData1 = HIF_RING_DATA1;
}

VOID HalChipInfoRefresh(PCHIP_HAL_INFO target, const CHIP_HAL_INFO* fresh)
{
    PUCHAR to = reinterpret_cast<PUCHAR>(target);
    const UCHAR* from = reinterpret_cast<const UCHAR*>(fresh);
    // The loop covers the whole structure, so null and zero fields of the fresh descriptor replace
    // the adapter's values too; the source must therefore be complete.
    for (size_t i = 0; i < sizeof(*target); ++i) {
        if (to[i] != from[i]) {
            to[i] = from[i];
        }
    }
}

NTSTATUS HalQueryHwVersion(PMP_ADAPTER adapter)
{
    // Selecting by chip code lets alias ids share their chip's query. 0x3405 has code 0 and ends
    // in the failing default.
    switch (HalChipCodeOfDeviceId(adapter->DeviceId)) {
    case 0x3501:
        return QZ3501QueryHwVersion(adapter);
    case 0x3502:
        return QZ3502QueryHwVersion(adapter);
    case 0x3503:
        return QZ3503QueryHwVersion(adapter);
    case 0x3601:
        return QZ3601QueryHwVersion(adapter);
    case 0x3602:
        return QZ3602QueryHwVersion(adapter);
    case 0x3404:
        return QZ3404QueryHwVersion(adapter);
    default:
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "no hardware-version query for device id 0x%04X", adapter->DeviceId);
        return STATUS_UNSUCCESSFUL;
    }
}

VOID HalQueryRomVersion(PMP_ADAPTER adapter)
{
    if (adapter->RegistryBlock.RomVer != 0) {
        // The configuration has already given the version ("RomVer" - 1).
        return;
    }
    // Selects by device id, not chip code, because the 0x3502 ids share the 0x3501 query. A new
    // alias of either chip needs a case here as well as a table row.
    switch (adapter->DeviceId) {
    case 0x3501:
    case 0x3504:
    case 0x0C01:
    case 0x3502:
    case 0x0C02:
        QZ3501QueryRomVersion(adapter);
        break;
    default:
        if (HalIsThirdGeneration(adapter->DeviceId)) {
            AsicArvel3xQueryRomVersion(adapter);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "device id 0x%04X: no ROM-version query", adapter->DeviceId);
        }
        break;
    }
}

VOID HalChipFinishInit(PMP_ADAPTER adapter)
{
    // The descriptor must already be filled: both the 0x3404 test and the ring numbers below are
    // read from it.
    const CHIP_HAL_INFO& info = adapter->HalInfo;
    if (info.ChipCode != 0x3404) {
        adapter->Recovery.SerState = 0;
        adapter->Recovery.SerEventWord = 0;
        adapter->Recovery.SerEnabled = 1;
        adapter->Recovery.FwRecoveryState = 0;
        adapter->Recovery.FwRecoveryCount = 0;
    }
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    // Without a context the ring numbers stay in the descriptor only, and a context attached later
    // gets nothing from this call.
    if (hif != nullptr) {
        hif->HwRingDownload = info.HifRingDownload;
        hif->HwRingCommand = info.HifRingCommand;
        hif->HwRingData0 = info.HifRingData0;
        hif->HwRingData1 = info.HifRingData1;
    }
}

NTSTATUS HalQueryHwVersionThroughWindow(PMP_ADAPTER adapter, const HAL_VERSION_WINDOW* window)
{
    // Keeps the window's earlier position so that it can be put back. The version and identity
    // reads must lie between the two window writes, since their offsets show the version block
    // only while the window holds WindowValue.
    ULONG saved = 0;
    ULONG version = 0;
    ULONG identity = 0;
    (void)HifIoRead32(adapter, window->WindowRegister, &saved);
    (void)HifIoWrite32(adapter, window->WindowRegister, window->WindowValue);
    (void)HifIoRead32(adapter, window->VersionOffset, &version);
    for (ULONG offset : window->TracedOffsets) {
        // Offset 0 marks an unused entry, so kArvel2xVersionWindow, with two zeros, traces
        // nothing.
        if (offset != 0) {
            ULONG word = 0;
            (void)HifIoRead32(adapter, offset, &word);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "version block 0x%X: 0x%08X", static_cast<unsigned>(offset),
                     static_cast<unsigned>(word));
        }
    }
    (void)HifIoRead32(adapter, window->IdentityOffset, &identity);
    (void)HifIoWrite32(adapter, window->WindowRegister, saved);
    // This is a busy wait that holds the processor for the whole delay.
    KeStallExecutionProcessor(100);
    // Only the low half is the version: a register value of 0x12348A10 would be stored as 0x8A10.
    adapter->HwVersion = version & 0xFFFF;
    adapter->HwIdentity = identity;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "hardware version 0x%04X, identity 0x%08X",
             static_cast<unsigned>(adapter->HwVersion), static_cast<unsigned>(identity));
    return STATUS_SUCCESS;
}

NTSTATUS HalReservedOp6(PMP_ADAPTER adapter)
{
    // A slot holding this routine is not null, so HalCallOptional would return STATUS_UNSUCCESSFUL
    // for it, not the STATUS_NOT_SUPPORTED of an empty slot.
    UNREFERENCED_PARAMETER(adapter);
    return STATUS_UNSUCCESSFUL;
}
