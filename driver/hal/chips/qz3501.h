// Chip 3501 (PCI ids 0x3501, 0x3504, 0x0C01): selection, descriptor, operations table and the
// chip's own routines.
#pragma once

#include "hal/common/hal_chip.h"

// ---- bring-up -------------------------------------------------------------------------------
NTSTATUS QZ3501PreFirmwareDownloadInit(PMP_ADAPTER adapter);
NTSTATUS QZ3501QueryHwVersion(PMP_ADAPTER adapter);
// The ROM version of the 3501 group and 3502, asked of the firmware: a register read of 0x88000004
// (command 3, class 3, query, flags 0x0D), then the answer word polled every millisecond until its bits
// 8-15 are 0x8A, at most 500 times; without an answer the version is 1.
#define QZ3501_ROM_VERSION_CMD 0x03
#define QZ3501_ROM_VERSION_FLAGS 0x0D
VOID QZ3501QueryRomVersion(PMP_ADAPTER adapter);
// Connection-subsystem bus health: 0 healthy, 2 bus clock or hang fault.
// The connection-subsystem bus check before the download: 0 healthy, 2 when the bus clock test fails
// or a hang is flagged (bit 0 of 0x7C06014C set); the debug dumps go to the trace.
ULONG QZ3501CeckConnsysStatus(PMP_ADAPTER adapter);
VOID QZ3501ConnInfraDbgNo3(PMP_ADAPTER adapter);
VOID QZ3501ConnInfraDbgNo7No8(PMP_ADAPTER adapter);

// ---- rings ----------------------------------------------------------------------------------
// Programs the rings of the second generation (receive rings on hardware rings 2, 0 and 4; 3503:
// 2, 0 and 1). Called directly by the ring initialisation of every second-generation chip.
VOID QZ3501InitTxRxRing(PPCI_HIF_CONTEXT hif);

// ---- receive --------------------------------------------------------------------------------
// The packet type of a receive buffer of the second and third generation: bits 27-31 of its
// descriptor word 0 (2 a received frame, 6 transmit done, 7 a software-defined packet).
UCHAR qz3501GetRxPktType(ULONG word0);

// ---- DMA scheduler --------------------------------------------------------------------------
// Programs the scheduler from the 3501/3502 table (also chip 3502's routine): PLE and PSE maximum
// pages, each group's refill and quotas, each queue's and each priority's group, the option flag.
VOID qz3501HalDmashdlInit(PMP_ADAPTER adapter);
// The second generation's setters (fixed registers), each a read-modify-write of one field. Group,
// queue and priority indexes and group values out of range are refused (FALSE, nothing written).
VOID qz3501HalDmashdlSetPleMaxPage(PMP_ADAPTER adapter, ULONG value);
VOID qz3501HalDmashdlSetPseMaxPage(PMP_ADAPTER adapter, ULONG value);
// Non-zero enables the group's refill (clears its disable bit).
BOOLEAN qz3501HalDmashdlSetRefill(PMP_ADAPTER adapter, ULONG group, ULONG enable);
BOOLEAN qz3501HalDmashdlSetMaxQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota);
BOOLEAN qz3501HalDmashdlSetMinQuota(PMP_ADAPTER adapter, ULONG group, ULONG quota);
BOOLEAN qz3501HalDmashdlSetQueueMapping(PMP_ADAPTER adapter, ULONG queue, ULONG group);
BOOLEAN qz3501HalDmashdlSetUserDefinedPriority(PMP_ADAPTER adapter, ULONG priority, ULONG group);
VOID qz3501HalDmashdlSetSlotArbiter(PMP_ADAPTER adapter, ULONG flag);
// The second generation's programming order over a table, with the chip's refill, quota and
// queue-mapping setters (3503 has its own copies).
typedef BOOLEAN (*PFN_DMASHDL_SET)(PMP_ADAPTER adapter, ULONG index, ULONG value);
typedef struct _DMASHDL_TABLE_ARVEL2X DMASHDL_TABLE_ARVEL2X;
VOID AsicArvel2xDmashdlProgram(PMP_ADAPTER adapter, const DMASHDL_TABLE_ARVEL2X* table, PFN_DMASHDL_SET setRefill,
                               PFN_DMASHDL_SET setMaxQuota, PFN_DMASHDL_SET setMinQuota,
                               PFN_DMASHDL_SET setQueueMapping);

// ---- dumps ----------------------------------------------------------------------------------
// Also chip 3502's routine.
VOID qz3501_show_wfdma_info(PMP_ADAPTER adapter);
// Also chips 3502 and 3503.
VOID qz3501_show_ple_info(PMP_ADAPTER adapter, UCHAR dumpHeadDescriptors);
// Also chips 3502 and 3503.
VOID qz3501_show_pse_info(PMP_ADAPTER adapter);
BOOLEAN qz3501_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode);
// Traces the descriptors of the three receive rings (second generation, DMA error interrupt).
VOID qz3501_show_rx_ring_info(PMP_ADAPTER adapter);
// Reads and traces the ten SER state registers 0x400E00 to 0x400E24 (chips 3501, 3502, 3503).
VOID qz3501DumpSerDummyCR(PMP_ADAPTER adapter);

// ---- chip selection ---------------------------------------------------------------------------
// Fills a descriptor with the 3501 values (image names as for identity 0 and ROM version 0).
VOID QZ3501ChipInfoInit(PCHIP_HAL_INFO info);
// Chooses the 3501 group's RAM-code, ROM-patch and Bluetooth image names by revision. Hardware
// identity bit 7 marks the "1a" revision: its RAM code is "..._1a.bin" and ROM version 1 selects the
// "1a_2" patch and Bluetooth images (ROM version 0 keeps the names already set). Otherwise the RAM
// code is "..._1.bin" and ROM version 0 or 1 selects the "1_1" or "1_2" images. Any other ROM
// version leaves the patch and Bluetooth names as they are.
VOID QZ3501FwBinSelect(PCHIP_HAL_INFO info, ULONG hwIdentity, ULONG romVersion);
#define QZ3501_HW_IDENTITY_1A 0x80u
// ---- dumps ----------------------------------------------------------------------------------
// The power-management state and the chip temperature, to the trace (the tool's debug request on the
// second generation).
VOID qz3501_show_lowpower_info(PMP_ADAPTER adapter);
VOID qz3501_show_thermal_temperature(PMP_ADAPTER adapter);

// Builds the 3501 descriptor and operations table in the adapter.
VOID QZ3501ChipInit(PMP_ADAPTER adapter);
// Fills an operations table with the 3501 routines; every other slot is zero.
VOID QZ3501ChipOpsInit(PCHIP_HAL_OPS ops);
