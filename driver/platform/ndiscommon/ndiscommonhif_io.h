// The host interface facade's road to the chip: register access, driver and firmware ownership,
// the interrupt switches of the chip's operations, and the placeholders of the PCI Express host
// interface. Part of ndiscommonhif.h.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _PCI_HIF_CONTEXT PCI_HIF_CONTEXT, *PPCI_HIF_CONTEXT;

// ---- register access: the only road to device registers for every other module ----------------------
// Reads one chip register. The out value is cleared first; a device found removed (0xC00002B6)
// counts as an I/O error, any other result clears the run of I/O errors.
NTSTATUS HifIoRead32(PMP_ADAPTER adapter, ULONG chipAddress, PULONG value);
// Writes one chip register; write failures are not counted.
NTSTATUS HifIoWrite32(PMP_ADAPTER adapter, ULONG chipAddress, ULONG value);

// ---- ownership ---------------------------------------------------------------------------------------
// Takes driver ownership; a failure after bring-up has completed asks for recovery kind 4.
NTSTATUS NdisCommonHifPmSetDriverOwn(PMP_ADAPTER adapter);
// Gives the chip back to firmware ownership.
NTSTATUS NdisCommonHifPmSetFwOwn(PMP_ADAPTER adapter, ULONG flags);
// The ensure-driver-own step before firmware download.
NTSTATUS NdisCommonHifEnsureDriverOwn(PMP_ADAPTER adapter);

// ---- interrupts (the chip's operations; 0 when the chip lacks them) ----------------------------------
NTSTATUS NdisCommonHifDisableInterrupt(PPCI_HIF_CONTEXT hif);
NTSTATUS NdisCommonHifEnableInterrupt(PPCI_HIF_CONTEXT hif);

// ---- placeholders of the PCI Express host interface ------------------------------------------------------
BOOLEAN NdisCommonHifCapabilitySupported(PMP_ADAPTER adapter);  // always true
// Always false; traces whether the adapter is in a state that refuses management commands. The
// chip operation SendMlmeCmdPkt, which nothing calls through the table.
BOOLEAN NdisCommonHifSendMlmeCmdPkt(PMP_ADAPTER adapter);
VOID NdisCommonHifVoidHook();
