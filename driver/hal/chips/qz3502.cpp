// Chip 3502.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qz3502.h"

#include "platform/ndiscommon/adapter.h"
#include "hal/common/fwdownload.h"
#include "hal/common/hal_remap.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/chips/qz3501.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/memory.h"

// ---- bring-up -------------------------------------------------------------------------------
NTSTATUS QZ3502PreFirmwareDownloadInit(PMP_ADAPTER adapter)
{
    // Unlike on the 3501, the names do not depend on HwIdentity or RomVersion: the descriptor
    // rebuilt here is the same one that selection used. RomVer only decides whether the refresh
    // takes place.
    if (adapter->RegistryBlock.RomVer == 0) {
        CHIP_HAL_INFO info;
        QZ3502ChipInfoInit(&info);
        HalChipInfoRefresh(&adapter->HalInfo, &info);
    }
    return HalFwPreDownloadWaitRom(adapter, AsicArvel2xGetFwSyncValue, FW_DL_ROM_READY_READS);
}

NTSTATUS QZ3502QueryHwVersion(PMP_ADAPTER adapter)
{
    return HalQueryHwVersionThroughWindow(adapter, &kArvel2xVersionWindow);
}

ULONG QZ3502PCIeFormFactor(PMP_ADAPTER adapter)
{
    // An efuse read of the block at 0x550 (waited for); the answer fills the efuse answer buffer, whose
    // first byte is the form-factor byte.
    UCHAR payload[24] = {};
    const ULONG block = QZ3502_FORM_FACTOR_EFUSE;
    // The block address fills the first four payload bytes; the other 20 stay zero.
    PlatformMoveMemory(payload, &block, sizeof(block));
    const NTSTATUS status = QzCmdSendSetQuery(adapter->PortList[0], 0xED, 0xED, 1, 0, 5, payload, sizeof(payload),
                                              nullptr, 0, 0);
    // Only the low half of the byte counts: 0x25 gives form factor 5.
    const ULONG formFactor = adapter->UniEvent.EfuseData[0] & 0xF;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "form factor %u (query 0x%08X)", static_cast<unsigned>(formFactor),
             static_cast<unsigned>(status));
    return formFactor;
}

// ---- chip selection ---------------------------------------------------------------------------
VOID QZ3502ChipInfoInit(PCHIP_HAL_INFO info)
{
    HalChipInfoInit(info, 0x3502, ARVEL2X_HIF_RING_DOWNLOAD, QZ3502_HIF_RING_COMMAND);
    info->RamCodeFileName = "WIFI_RAM_CODE_QZ3502_1.bin";
    info->RomPatchFileName = "WIFI_QZ3502_patch_mcu_1_1_hdr.bin";
    info->EepromFileName = "EEPROM_QZ3502_1.bin";
    info->SkuFileName1 = "qzlwl2.dat";
    info->SkuFileName2 = "qzlwl2_2.dat";
    // This second pair of SKU names belongs to the form-factor variants. Both pairs are stored
    // here and no choice between them is made at this point.
    info->SkuFileName1FormFactor = "qzlwl2s.dat";
    info->SkuFileName2FormFactor = "qzlwl2_2s.dat";
    info->SkuCmdVersion = 8;
    info->MaxBandwidth = 3;
    // The flag goes with the PcieGenSwitch routine assigned in QZ3502ChipOpsInit; the 3501's own
    // routines set neither, so keep the two together when changing one.
    info->PcieGenSwitchCapable = 1;
    info->L1ssCapReg = 0x740303C4;
    info->HwDelayIntValue = 0x13;
    info->CapWord = 0x1F37;
    info->CapBits = 0xF;
}

VOID QZ3502ChipInit(PMP_ADAPTER adapter)
{
    QZ3502ChipInfoInit(&adapter->HalInfo);
    QZ3502ChipOpsInit(&adapter->HalOps);
    // Descriptor and operations table must be complete by now, since this step works on the
    // adapter that holds both.
    HalChipFinishInit(adapter);
}

VOID QZ3502ChipOpsInit(PCHIP_HAL_OPS ops)
{
    // The common table comes first; the assignments after it replace or add the slots in which the
    // 3502 differs.
    AsicArvel2xChipOpsInit(ops);
    ops->PreFirmwareDownloadInit = QZ3502PreFirmwareDownloadInit;
    ops->LoadBtRomPatch = AsicArvel2xLoadBtRomPatch;
    ops->ChipInitHook = QZ3502ChipInitHook;
    ops->DumpPPDebugCr = qz3501_show_wfdma_info;
    ops->ShowPleInfo = qz3501_show_ple_info;
    ops->ShowPseInfo = qz3501_show_pse_info;
    // The 3501 routine is used directly, with its table, so editing the quotas or the queue
    // mapping in qz3501.cpp changes this chip too.
    ops->DmashdlInit = qz3501HalDmashdlInit;
    ops->ShowDebugSopInfo = qz3502_show_debug_sop_info;
    ops->BusAddrRemap = QZ3502BusAddrRemap;
    ops->CheckConnsysStatus = QZ3502CeckConnsysStatus;
    ops->RegAccessTraceHook = QZ3502RegAccessTraceHook;
    ops->PcieGenSwitch = AsicArvel2xPcieGenSwitch;
    ops->PCIeFormFactor = QZ3502PCIeFormFactor;
}
