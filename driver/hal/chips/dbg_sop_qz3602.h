// Register dumps of chip 3602 (also 3603 and 0x0C04): PCIe and DMA, packet processor, transmit-queue
// and packet-buffer memory, and the debug procedure.
#pragma once

#include "hal/common/hal_chip.h"

// ---- dumps ----------------------------------------------------------------------------------
// Slot 19: 41 PCIe and DMA-engine registers.
VOID arvel3x_show_pcie_wfdma_info(PMP_ADAPTER adapter);
// Slot 21: both DMA-engine kinds with their debug-flag lines, the packet processor, the DMA scheduler.
VOID arvel3xDumpPPDebugCr(PMP_ADAPTER adapter);
// Slots 22 and 23 (the byte argument of slot 22 is not used).
VOID arvel3x_show_ple_info(PMP_ADAPTER adapter, UCHAR dumpHeadDescriptors);
VOID arvel3x_show_pse_info(PMP_ADAPTER adapter);
// Slot 32: mode 0 the short dump, 1 the full dump, other modes nothing; always TRUE.
BOOLEAN qz3602_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode);

// The steps of the dumps above. Kind 0 is the host-side DMA engine, 1 the firmware side; count is the
// number of instances (1 or 2).
VOID arvel3x_dump_wfdma_dbg_value(PMP_ADAPTER adapter, ULONG kind, ULONG instance);
VOID arvel3x_show_wfdma_glo_info(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID arvel3x_show_wfdma_interrupt_info(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID arvel3x_show_wfdma_ring_info(PMP_ADAPTER adapter, ULONG kind);
VOID arvel3x_show_wfdma_axi_debug_log(PMP_ADAPTER adapter);
VOID arvel3x_show_wfdma_info_by_type(PMP_ADAPTER adapter, ULONG kind, ULONG count);
VOID arvel3x_show_dmashdl_info(PMP_ADAPTER adapter);
// The subsystem debug registers of the full debug procedure, gated by the bus check.
VOID pcie_qz3602_dump_subsys_debug_cr(PMP_ADAPTER adapter);
