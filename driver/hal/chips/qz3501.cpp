// Chip 3501.
#include "platform/ndiscommon/trace.h"
#include "hal/chips/qz3501.h"

#include "platform/ndiscommon/adapter.h"
#include "hal/common/fwdownload.h"
#include "hal/common/hal_dmashdl.h"
#include "hal/common/hal_remap.h"
#include "hal/chips/qzarvel2x.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/memory.h"
#include "Common/qzevent.h"

// ---- bring-up -------------------------------------------------------------------------------
NTSTATUS QZ3501PreFirmwareDownloadInit(PMP_ADAPTER adapter)
{
    // A non-zero RegistryBlock.RomVer keeps the descriptor exactly as selection left it. The ROM
    // wait at the end runs in both cases and supplies the result.
    if (adapter->RegistryBlock.RomVer == 0) {
        // The image names follow the revision the chip reported; the rest of the descriptor is the
        // chip's own again.
        CHIP_HAL_INFO info;
        // This call has to come before QZ3501FwBinSelect, which writes only some of the names.
        // With identity bit 7 set and ROM version 0, the RAM code becomes the 1a image while the
        // patch and Bluetooth names stay the 1_1 ones filled in here.
        QZ3501ChipInfoInit(&info);
        // HwIdentity and RomVersion are read from the adapter, so the version queries must have
        // run by now; while both are still 0 the choice is the same as at selection.
        QZ3501FwBinSelect(&info, adapter->HwIdentity, adapter->RomVersion);
        HalChipInfoRefresh(&adapter->HalInfo, &info);
    }
    return HalFwPreDownloadWaitRom(adapter, AsicArvel2xGetFwSyncValue, FW_DL_ROM_READY_READS);
}

NTSTATUS QZ3501QueryHwVersion(PMP_ADAPTER adapter)
{
    // The 3502 and 3503 pass this same window, so a change to it reaches all three chips.
    return HalQueryHwVersionThroughWindow(adapter, &kArvel2xVersionWindow);
}

VOID QZ3501QueryRomVersion(PMP_ADAPTER adapter)
{
    // The ROM answers a register read of 0x88000004 with a word whose bits 8-15 are 0x8A; the event
    // handler publishes it in the answer word.
    constexpr ULONG kAnswerMark = 0x8A;
    constexpr ULONG kPolls = 500;
    constexpr ULONG kPollUs = 1000;
    constexpr ULONG kTimedOutAnswer = 1;
    // The word is cleared before the command is sent. A word left by an earlier query still
    // carries the mark and would end the poll at once with an old version, while clearing after
    // the send could wipe out an answer that had already arrived.
    __atomic_store_n(&adapter->FwEvent.RomVersionWord, 0u, __ATOMIC_RELEASE);
    UCHAR payload[12] = {};
    const ULONG address = FW_ROM_VERSION_ADDRESS;
    // The address occupies bytes 4 to 7 of the payload; the other eight bytes stay zero.
    PlatformMoveMemory(payload + 4, &address, sizeof(address));
    (void)QzCmdSendSetQuery(adapter->PortList[0], QZ3501_ROM_VERSION_CMD, QZ3501_ROM_VERSION_CMD, 0, 0,
                            QZ3501_ROM_VERSION_FLAGS, payload, sizeof(payload), nullptr, 0, 0);
    ULONG answer = 0;
    ULONG poll = 0;
    for (; poll < kPolls; ++poll) {
        // The acquire load is repeated on each pass because the event handler writes the word
        // while this routine waits.
        answer = __atomic_load_n(&adapter->FwEvent.RomVersionWord, __ATOMIC_ACQUIRE);
        // The cleared word never matches, so zero means no answer yet. A word of 0x8A01 matches:
        // shifted right by 8 it gives 0x8A, and its low byte is the version, 1.
        if (((answer >> 8) & 0xFF) == kAnswerMark) {
            break;
        }
        NdisCommonGenericDelay(kPollUs);
    }
    // A matched answer leaves the loop with poll at 499 or less, so equality means that every try
    // failed, after roughly half a second of delays. The send status is not looked at, so a
    // command that could not be sent also ends here.
    if (poll == kPolls) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "ROM version: no answer after %u polls, taken as 1", kPolls);
        answer = kTimedOutAnswer;
    }
    // Only the low byte is kept, which strips the mark: 0x8A01 is stored as 1. The time-out value
    // 1 passes through the same mask unchanged.
    adapter->RomVersion = answer & 0xFF;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "ROM version %u", static_cast<unsigned>(adapter->RomVersion));
}

// ---- rings ----------------------------------------------------------------------------------
VOID QZ3501InitTxRxRing(PPCI_HIF_CONTEXT hif)
{
    static const UCHAR kRxHw[3] = {2, 0, 4};
    static const UCHAR kRxHwQz3503[3] = {2, 0, 1};
    // The chip code is tested at run time because the other second-generation chips also come
    // through here. Only the third receive ring differs, hardware ring 1 on the 3503 and 4
    // elsewhere; the 3502 takes the same list as the 3501.
    AsicWfdmaProgramRings(hif, hif->Adapter->HalInfo.ChipCode == 0x3503 ? kRxHwQz3503 : kRxHw, FALSE);
}

// ---- receive --------------------------------------------------------------------------------
UCHAR qz3501GetRxPktType(ULONG word0)
{
    // A word of 0x38000000 gives 7, a software-defined packet; the lower 27 bits have no
    // influence.
    return static_cast<UCHAR>((word0 >> 27) & 0x1F);
}

// ---- DMA scheduler --------------------------------------------------------------------------
namespace {

// 3501 and 3502: groups 0 and 1 refilled, quotas 3 to 4095 pages; queues 0-3, 8-18 and 24-26 in
// group 0, the others in group 1; priority p in group p.
constexpr DMASHDL_TABLE_ARVEL2X kQz3501Dmashdl = {
    {0, 0, 1, 0,
     {4095, 4095, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

// The two page limits and the option flag exist once for the whole scheduler, so their setters
// pass index 0 and return nothing. The per-group, per-queue and per-priority setters hand back the
// result of the field write instead.
VOID qz3501HalDmashdlSetPleMaxPage(PMP_ADAPTER adapter, ULONG value)
{
    (void)DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_PLE_MAX_PAGE, 0, value);
}

VOID qz3501HalDmashdlSetPseMaxPage(PMP_ADAPTER adapter, ULONG value)
{
    (void)DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_PSE_MAX_PAGE, 0, value);
}

BOOLEAN qz3501HalDmashdlSetRefill(PMP_ADAPTER adapter, ULONG group, ULONG enable)
{
    // The hardware field is a disable bit, so the value is inverted: enable 1 writes 0 and enable
    // 0 writes 1. The Refill lists in the tables hold the enable sense and must not be inverted
    // beforehand.
    return DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_REFILL, group,
                             enable != 0 ? 0 : 1);
}

BOOLEAN qz3501HalDmashdlSetMaxQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota)
{
    return DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_MAX_QUOTA, group, quota);
}

BOOLEAN qz3501HalDmashdlSetMinQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota)
{
    return DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_MIN_QUOTA, group, quota);
}

BOOLEAN qz3501HalDmashdlSetQueueMapping(PMP_ADAPTER adapter, ULONG queue, ULONG group)
{
    // The queue is the index and the group is the value, so (4, 1) puts queue 4 in group 1.
    // Swapped arguments can still be in range and would move queue 1 to group 4 without being
    // refused.
    return DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_QUEUE_MAPPING, queue,
                             group);
}

BOOLEAN qz3501HalDmashdlSetUserDefinedPriority(PMP_ADAPTER adapter, ULONG priority, ULONG group)
{
    // Here the priority is the index and the group the value, the same order as for the queue
    // mapping.
    return DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_PRIORITY_MAPPING,
                             priority, group);
}

// Any non-zero flag is written as 1, so 1 and 2 have the same effect.
VOID qz3501HalDmashdlSetSlotArbiter(PMP_ADAPTER adapter, ULONG flag)
{
    (void)DmashdlWriteField(adapter, kDmashdlFixedLayout, DMASHDL_GROUPS, DMASHDL_ROW_OPTION_FLAG, 0,
                            flag != 0 ? 1 : 0);
}

// The table supplies the values and the caller supplies four of the setters. The page limits, the
// priorities and the option flag go through the 3501 setters for every chip, so changing those
// three affects the 3503 as well. Setter results are ignored: a refused entry does not stop the
// remaining ones.
VOID AsicArvel2xDmashdlProgram(PMP_ADAPTER adapter, const DMASHDL_TABLE_ARVEL2X* table, PFN_DMASHDL_SET setRefill,
                               PFN_DMASHDL_SET setMaxQuota, PFN_DMASHDL_SET setMinQuota,
                               PFN_DMASHDL_SET setQueueMapping)
{
    const DMASHDL_QUOTAS& q = table->Quotas;
    qz3501HalDmashdlSetPleMaxPage(adapter, q.PleMaxPages);
    qz3501HalDmashdlSetPseMaxPage(adapter, q.PseMaxPages);
    // Each group gets its refill, maximum and minimum before the next group is touched. With the
    // 3501 table, group 0 receives refill on, 4095 and 3, and group 2 receives refill off, 0 and
    // 0.
    for (ULONG g = 0; g < DMASHDL_GROUPS; ++g) {
        (void)setRefill(adapter, g, table->Refill[g]);
        (void)setMaxQuota(adapter, g, q.MaxQuota[g]);
        (void)setMinQuota(adapter, g, q.MinQuota[g]);
    }
    for (ULONG queue = 0; queue < DMASHDL_QUEUES; ++queue) {
        (void)setQueueMapping(adapter, queue, q.QueueGroup[queue]);
    }
    for (ULONG p = 0; p < DMASHDL_PRIORITIES; ++p) {
        (void)qz3501HalDmashdlSetUserDefinedPriority(adapter, p, q.PriorityGroup[p]);
    }
    qz3501HalDmashdlSetSlotArbiter(adapter, q.OptionFlag);
}

VOID qz3501HalDmashdlInit(PMP_ADAPTER adapter)
{
    // In this table no queue is mapped to groups 2 to 15, which have zero quotas and refill off.
    // Moving a queue to one of them therefore also calls for quotas and a refill setting there.
    AsicArvel2xDmashdlProgram(adapter, &kQz3501Dmashdl, qz3501HalDmashdlSetRefill, qz3501HalDmashdlSetMaxQuota,
                              qz3501HalDmashdlSetMinQuota, qz3501HalDmashdlSetQueueMapping);
}





// ---- chip selection ---------------------------------------------------------------------------
VOID QZ3501FwBinSelect(PCHIP_HAL_INFO info, ULONG hwIdentity, ULONG romVersion)
{
    // The identity bit is tested before the ROM version because ROM version 1 stands for different
    // images on the two revisions: 1a_2 here, 1_2 below. An identity of 0x81 takes this branch,
    // 0x01 does not.
    if ((hwIdentity & QZ3501_HW_IDENTITY_1A) != 0) {
        info->RamCodeFileName = "WIFI_RAM_CODE_QZ3501_1a.bin";
        if (romVersion == 1) {
            info->RomPatchFileName = "WIFI_QZ3501_patch_mcu_1a_2_hdr.bin";
            info->BtPatchFileName = "BT_RAM_CODE_QZ3501_1a_2_hdr.bin";
        }
        // Leaving here keeps the assignment below from replacing the 1a RAM code name.
        return;
    }
    info->RamCodeFileName = "WIFI_RAM_CODE_QZ3501_1.bin";
    if (romVersion == 0) {
        info->RomPatchFileName = "WIFI_QZ3501_patch_mcu_1_1_hdr.bin";
        info->BtPatchFileName = "BT_RAM_CODE_QZ3501_1_1_hdr.bin";
    } else if (romVersion == 1) {
        info->RomPatchFileName = "WIFI_QZ3501_patch_mcu_1_2_hdr.bin";
        info->BtPatchFileName = "BT_RAM_CODE_QZ3501_1_2_hdr.bin";
    }
}

VOID QZ3501ChipInfoInit(PCHIP_HAL_INFO info)
{
    // The common initialiser runs first so that the chip's own values, written after it, are the
    // ones that remain.
    HalChipInfoInit(info, 0x3501, ARVEL2X_HIF_RING_DOWNLOAD, QZ3501_HIF_RING_COMMAND);
    info->RamCodeFileName = "WIFI_RAM_CODE_QZ3501_1.bin";
    info->RomPatchFileName = "WIFI_QZ3501_patch_mcu_1_1_hdr.bin";
    info->EepromFileName = "EEPROM_QZ3501_1.bin";
    info->BtPatchFileName = "BT_RAM_CODE_QZ3501_1_1_hdr.bin";
    info->SkuFileName1 = "qzlwl1.dat";
    info->SkuFileName2 = "qzlwl1_2.dat";
    info->SkuCmdVersion = 8;
    info->MaxBandwidth = 2;
    info->L1ssCapReg = 0x740303C4;
    info->HwDelayIntValue = 0x4F;
    info->CapWord = 0x1F37;
    info->CapBits = 0xF;
    // At selection the chip has not been asked for its revision yet: the adapter holds identity 0
    // and ROM version 0. The pre-download step chooses again once the versions are known.
    QZ3501FwBinSelect(info, 0, 0);
}

VOID QZ3501ChipInit(PMP_ADAPTER adapter)
{
    QZ3501ChipInfoInit(&adapter->HalInfo);
    QZ3501ChipOpsInit(&adapter->HalOps);
    // This step receives the whole adapter, so the descriptor and the operations table are both
    // filled before it.
    HalChipFinishInit(adapter);
}

VOID QZ3501ChipOpsInit(PCHIP_HAL_OPS ops)
{
    // The generation's common routines go in first and the assignments below put the chip's own on
    // top. Called last, this could overwrite them.
    AsicArvel2xChipOpsInit(ops);
    ops->PreFirmwareDownloadInit = QZ3501PreFirmwareDownloadInit;
    ops->LoadBtRomPatch = AsicArvel2xLoadBtRomPatch;
    ops->DumpPPDebugCr = qz3501_show_wfdma_info;
    ops->ShowPleInfo = qz3501_show_ple_info;
    ops->ShowPseInfo = qz3501_show_pse_info;
    ops->DmashdlInit = qz3501HalDmashdlInit;
    ops->ShowDebugSopInfo = qz3501_show_debug_sop_info;
    ops->BusAddrRemap = QZ3501BusAddrRemap;
    ops->CheckConnsysStatus = QZ3501CeckConnsysStatus;
    ops->RegAccessTraceHook = QZ3501RegAccessTraceHook;
}

// ---- SER ------------------------------------------------------------------------------------
VOID qz3501DumpSerDummyCR(PMP_ADAPTER adapter)
{
    // The upper bound is included, so the last register read is 0x400E24.
    for (ULONG reg = 0x400E00; reg <= 0x400E24; reg += 4) {
        // The value restarts at 0 for each register, so a read that fails without storing anything
        // is traced as 0 and not as leftover data.
        ULONG value = 0;
        (void)HifIoRead32(adapter, reg, &value);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "SER register 0x%06X = 0x%08X", static_cast<unsigned>(reg),
                 static_cast<unsigned>(value));
    }
}


