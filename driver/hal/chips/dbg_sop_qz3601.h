// Register dumps of chip 3601 (also 0x0C03).
#pragma once

#include "hal/common/hal_chip.h"

// ---- dumps ----------------------------------------------------------------------------------
// Slot 21: both DMA-engine kinds with their debug-flag lines, the packet processor, the DMA scheduler.
VOID arvel3xDumpPPDebugCr_qz3601(PMP_ADAPTER adapter);
// Slots 22 and 23 (the byte argument of slot 22 is not used).
VOID arvel3x_show_ple_info_qz3601(PMP_ADAPTER adapter, UCHAR dumpHeadDescriptors);
VOID arvel3x_show_pse_info_qz3601(PMP_ADAPTER adapter);
// Slot 32: mode 0 the short part, 1 the full part; every mode (others too) runs the common head (PCI
// configuration identity, connection infrastructure, the adapter's dump count) and tail (semaphores and
// 96 status words). Always TRUE.
BOOLEAN qz3601_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode);

// The steps of the dumps above (as the 3602 routines of the same names without the suffix).
VOID arvel3x_dump_wfdma_dbg_value_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG instance);
VOID arvel3x_show_wfdma_glo_info_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID arvel3x_show_wfdma_interrupt_info_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID arvel3x_show_wfdma_ring_info_qz3601(PMP_ADAPTER adapter, ULONG kind);
VOID arvel3x_show_wfdma_axi_debug_log_qz3601(PMP_ADAPTER adapter);
VOID arvel3x_show_wfdma_info_by_type_qz3601(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID arvel3x_show_dmashdl_info_qz3601(PMP_ADAPTER adapter);
// Named parts of the debug procedure.
VOID qz3601_dumpCbInfraCr(PMP_ADAPTER adapter);
VOID pcie_qz3601_dump_sleep_dbg_cr(PMP_ADAPTER adapter);
VOID pcie_qz3601_dump_subsys_debug_cr(PMP_ADAPTER adapter);
VOID pcie_qz3601_dumpWfsysReg(PMP_ADAPTER adapter);
VOID pcie_qz3601_dumpBgsysReg(PMP_ADAPTER adapter);
VOID qz3601_dumpBgAbpCr(PMP_ADAPTER adapter);
VOID qz3601_dumpBtPcGprLog(PMP_ADAPTER adapter);
VOID qz3601_dumpSemaphoreDbgCr(PMP_ADAPTER adapter);
