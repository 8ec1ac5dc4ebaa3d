// Chip 3502 (PCI ids 0x3502, 0x0C02): selection, descriptor, operations table and the chip's own
// routines.
#pragma once

#include "hal/common/hal_chip.h"

// ---- bring-up -------------------------------------------------------------------------------
NTSTATUS QZ3502PreFirmwareDownloadInit(PMP_ADAPTER adapter);
NTSTATUS QZ3502QueryHwVersion(PMP_ADAPTER adapter);
// Connection-subsystem bus health: 0 healthy, 2 bus clock or hang fault.
// The connection-subsystem bus check before the download: the bus time-outs and debug monitor armed,
// then 0 healthy or 2 when the bus clock test fails or a hang is flagged (bit 0 of 0x7C0602D4 clear).
ULONG QZ3502CeckConnsysStatus(PMP_ADAPTER adapter);
VOID QZ3502EnableOffDomainTimeout(PMP_ADAPTER adapter);
VOID QZ3502EnableOnDomainTimeout(PMP_ADAPTER adapter);
VOID QZ3502EnableVDNRBusDebugMonitorTimeoutFunction(PMP_ADAPTER adapter);
ULONG QZ3502CheckConnInfraOffBusClock(PMP_ADAPTER adapter);
ULONG QZ3502CheckConnInfraOffBusHangIrq(PMP_ADAPTER adapter, ULONG result);
VOID QZ3502ConnInfraDbgNo3No4(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraDbgNo5No6(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraDbgNo7(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraDbgNo8(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraDbgNo9(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraDbgOther(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraSystrapParse(PMP_ADAPTER adapter);
VOID QZ3502ConnInfraCfgClkParse(PMP_ADAPTER adapter);
// Register set-up at the end of bring-up.
VOID QZ3502ChipInitHook(PMP_ADAPTER adapter);
// The form-factor code (0-15): the low 4 bits of the form-factor byte, the first byte of the efuse block
// at 0x550 that the firmware reports (extended command 1, flags 5, a 24-byte payload starting with
// 0x550).
#define QZ3502_FORM_FACTOR_EFUSE 0x550u
ULONG QZ3502PCIeFormFactor(PMP_ADAPTER adapter);

// ---- dumps ----------------------------------------------------------------------------------
BOOLEAN qz3502_show_debug_sop_info(PMP_ADAPTER adapter, UCHAR mode);

// ---- chip selection ---------------------------------------------------------------------------
// Fills a descriptor with the 3502 values.
VOID QZ3502ChipInfoInit(PCHIP_HAL_INFO info);
// Builds the 3502 descriptor and operations table in the adapter.
VOID QZ3502ChipInit(PMP_ADAPTER adapter);
// Fills an operations table with the 3502 routines; every other slot is zero.
VOID QZ3502ChipOpsInit(PCHIP_HAL_OPS ops);
