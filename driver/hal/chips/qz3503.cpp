// Chip 3503.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qz3503.h"

#include "platform/ndiscommon/adapter.h"
#include "hal/common/fwdownload.h"
#include "hal/common/hal_dmashdl.h"
#include "hal/common/hal_remap.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qz3501.h"

// ---- bring-up -------------------------------------------------------------------------------
NTSTATUS QZ3503PreFirmwareDownloadInit(PMP_ADAPTER adapter)
{
    // As on the 3502, no revision is consulted: a zero RomVer just refreshes the descriptor with
    // the chip's fixed values.
    if (adapter->RegistryBlock.RomVer == 0) {
        CHIP_HAL_INFO info;
        QZ3503ChipInfoInit(&info);
        HalChipInfoRefresh(&adapter->HalInfo, &info);
    }
    // The 3503 has its own read limit for the ROM wait, separate from the one the 3501 and 3502
    // share, while the sync value is read by the same routine.
    return HalFwPreDownloadWaitRom(adapter, AsicArvel2xGetFwSyncValue, QZ3503_ROM_READY_READS);
}

NTSTATUS QZ3503QueryHwVersion(PMP_ADAPTER adapter)
{
    return HalQueryHwVersionThroughWindow(adapter, &kArvel2xVersionWindow);
}

// ---- DMA scheduler --------------------------------------------------------------------------
namespace {

// 3503: as 3501 with 24 PSE pages and group 15 held at 48 pages.
constexpr DMASHDL_TABLE_ARVEL2X kQz3503Dmashdl = {
    {0, 0, 1, 24,
     {4095, 4095, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48},
     {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48},
     {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

// The 3503's own setters program the same fields as the 3501's.
BOOLEAN qz3503HalDmashdlSetRefill(PMP_ADAPTER adapter, ULONG group, ULONG enable)
{
    // The enable value is passed on as it is, because the 3501 setter does the inversion to the
    // disable bit. Inverting it here as well would turn refill off for groups 0 and 1.
    return qz3501HalDmashdlSetRefill(adapter, group, enable);
}

BOOLEAN qz3503HalDmashdlSetMaxQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota)
{
    return qz3501HalDmashdlSetMaxQuota(adapter, group, quota);
}

BOOLEAN qz3503HalDmashdlSetMinQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota)
{
    return qz3501HalDmashdlSetMinQuota(adapter, group, quota);
}

BOOLEAN qz3503HalDmashdlSetQueueMapping(PMP_ADAPTER adapter, ULONG queue, ULONG group)
{
    // The argument order stays queue, then group, as the shared programming loop passes its index
    // first and the table value second.
    return qz3501HalDmashdlSetQueueMapping(adapter, queue, group);
}

VOID qz3503HalDmashdlInit(PMP_ADAPTER adapter)
{
    // Group 15 gets 48 as both minimum and maximum, with refill off, since its Refill entry is 0.
    // No queue maps to it, but priority 15 does. The page limits, priorities and option flag
    // bypass the wrappers above and use the 3501 setters directly.
    AsicArvel2xDmashdlProgram(adapter, &kQz3503Dmashdl, qz3503HalDmashdlSetRefill, qz3503HalDmashdlSetMaxQuota,
                              qz3503HalDmashdlSetMinQuota, qz3503HalDmashdlSetQueueMapping);
}

// ---- chip selection ---------------------------------------------------------------------------
VOID QZ3503ChipInfoInit(PCHIP_HAL_INFO info)
{
    // The common initialiser has to precede the assignments, which then set the values particular
    // to this chip.
    HalChipInfoInit(info, 0x3503, ARVEL2X_HIF_RING_DOWNLOAD, QZ3503_HIF_RING_COMMAND);
    info->RamCodeFileName = "WIFI_RAM_CODE_QZ3503_1.bin";
    info->RomPatchFileName = "WIFI_QZ3503_patch_mcu_1_1_hdr.bin";
    info->EepromFileName = "EEPROM_QZ3503_1.bin";
    info->SkuFileName1 = "qzlwl3.dat";
    info->SkuFileName2 = "qzlwl3_2.dat";
    info->SkuCmdVersion = 8;
    info->MaxBandwidth = 3;
    info->PcieGenSwitchCapable = 1;
    // This register address differs from the 0x740303C4 of the 3501 and 3502, so the value cannot
    // be copied between the descriptors.
    info->L1ssCapReg = 0x74030D04;
    info->HwDelayIntValue = 0x13;
    info->CapWord = 0x1F37;
    info->CapBits = 0xF;
}

VOID QZ3503ChipInit(PMP_ADAPTER adapter)
{
    QZ3503ChipInfoInit(&adapter->HalInfo);
    QZ3503ChipOpsInit(&adapter->HalOps);
    // The finishing step comes last because it is given the adapter with the descriptor and
    // operations table already in place.
    HalChipFinishInit(adapter);
}

VOID QZ3503ChipOpsInit(PCHIP_HAL_OPS ops)
{
    // Slots not assigned below keep what this call put there. That includes LoadBtRomPatch and
    // CheckConnsysStatus, which the 3501 and 3502 set themselves.
    AsicArvel2xChipOpsInit(ops);
    ops->PreFirmwareDownloadInit = QZ3503PreFirmwareDownloadInit;
    ops->DumpPPDebugCr = qz3503_show_wfdma_info;
    // The PLE and PSE dumps are the 3501's own routines, so a change to them shows on this chip as
    // well.
    ops->ShowPleInfo = qz3501_show_ple_info;
    ops->ShowPseInfo = qz3501_show_pse_info;
    // This slot must hold the 3503 routine: the 3501 one would program 0 PSE pages instead of 24
    // and leave group 15 without its 48 pages.
    ops->DmashdlInit = qz3503HalDmashdlInit;
    ops->ShowDebugSopInfo = qz3503_show_debug_sop_info;
    ops->BusAddrRemap = QZ3503BusAddrRemap;
    ops->RegAccessTraceHook = QZ3503RegAccessTraceHook;
    ops->PcieGenSwitch = AsicArvel2xPcieGenSwitch;
}
