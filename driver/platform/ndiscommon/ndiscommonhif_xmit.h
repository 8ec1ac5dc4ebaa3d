// The host interface facade's rings and DMA and the submission of frames and firmware commands to
// the bus layer. Part of ndiscommonhif.h.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _PCI_HIF_CONTEXT PCI_HIF_CONTEXT, *PPCI_HIF_CONTEXT;
typedef struct _FW_CMD_MSG FW_CMD_MSG, *PFW_CMD_MSG;
struct _TX_DMAQ_DESC;
struct _MGMT_TX_REQUEST;

// ---- rings and DMA -------------------------------------------------------------------------------------
NTSTATUS NdisCommonHifInitTransmit(PPCI_HIF_CONTEXT hif, BOOLEAN allocate);
NTSTATUS NdisCommonHifInitRecv(PPCI_HIF_CONTEXT hif, BOOLEAN allocate);
VOID NdisCommonHifFreeTransmit(PPCI_HIF_CONTEXT hif);
VOID NdisCommonHifFreeRecv(PPCI_HIF_CONTEXT hif);
// Bytes 7 and 8 of the bring-up progress record: transmit and receive started.
#define HIF_PROGRESS_TX_STARTED 7
#define HIF_PROGRESS_RX_STARTED 8
// On success sets (start) or clears (stop) the two started bytes; a failure leaves them.
NTSTATUS NdisCommonHifStartTxRx(PPCI_HIF_CONTEXT hif, PUCHAR progress);
NTSTATUS NdisCommonHifStopTxRx(PPCI_HIF_CONTEXT hif, PUCHAR progress);
// Free descriptors of a data ring after reclaiming the completed ones.
ULONG NdisCommonHifUpdateTxRingIdx(PPCI_HIF_CONTEXT hif, UCHAR ringSelector);
NTSTATUS NdisCommonHifFreeDescriptorRequest(PMP_ADAPTER adapter, UCHAR ring, ULONG count);
// Initialises the bus context's lock array, the register remap lock among them.
void NdisCommonHifAllocateSpinLock(PMP_ADAPTER adapter);
void NdisCommonHifDeallocateSpinLock(PMP_ADAPTER adapter);
// Unmaps the register BAR at release of hardware.
NTSTATUS NdisCommonHifIoSpaceUnmap(PMP_ADAPTER adapter);
// The firmware erase routine of the bus layer (the older chip's EraseFirmware operation).
NTSTATUS NdisCommonHifEraseFirmware(PMP_ADAPTER adapter);

// ---- submission ------------------------------------------------------------------------------------------
// Moves frames of the port from the access category's TxProcq (0-4) to a data ring: at most as many
// as the ring has free descriptors and the port's burst limit allows, one caller per category at a
// time (a second caller returns at once).
VOID NdisCommonHifDeQueuePacketByPort(PMP_PORT port, UCHAR ac);
// 0 when the port may transmit now, 0xC0000001 while it must wait (traced with the reason).
NTSTATUS ChkTxSwStatus(PMP_ADAPTER adapter, PMP_PORT port);
// The multi-channel transmit ring pause register and the port's bit in it: bit 17 for the Wi-Fi
// Direct group-owner and client ports, bit 16 for the others.
#define MCC_TX_RING_PAUSE_REGISTER 0x4224u
#define MCC_TX_RING_PAUSE_OTHER 0x00010000u
#define MCC_TX_RING_PAUSE_P2P 0x00020000u
// The register's value with the port's pause bit set from its pause mark; without multi-channel
// concurrency both pause bits are cleared.
ULONG MCCFetchTxRingPauseSettings(PMP_PORT port);
// Writes the value to the ring pause register.
VOID MCCCurrentTxRingModify(PMP_ADAPTER adapter, ULONG value);
// Whether the remembered last channel is a channel of its band (1 2.4 GHz, 2 5 GHz, 3 6 GHz).
BOOLEAN ValidLastChannelForWHQL(UCHAR channel, UCHAR band);
NTSTATUS NdisCommonHifXmitHardTransmit(PPCI_HIF_CONTEXT hif, struct _TX_DMAQ_DESC* packet);
NTSTATUS NdisCommonHifApXmitHardTransmit(PPCI_HIF_CONTEXT hif, struct _TX_DMAQ_DESC* packet);
// One management frame; in low-power mode bracketed by driver own before and firmware own after. The
// frame's MLME buffer is freed whether it is sent or not.
NTSTATUS NdisCommonHifMiniportMMRequest(PPCI_HIF_CONTEXT hif, PUCHAR frame, ULONG length, UCHAR sequence);
NTSTATUS NdisCommonHifMlmeHardTransmit(PPCI_HIF_CONTEXT hif, struct _MGMT_TX_REQUEST* request, ULONG arg);
// The CmdSendMsg operation of the chips that send firmware commands through the bus layer.
NTSTATUS NdisCommonHifCmdSendMsg(PMP_ADAPTER adapter, PFW_CMD_MSG message, ULONG ringSelector);
NTSTATUS NdisCommonHifSetPowerbyPortWOWLan(PMP_PORT port, ULONG state);
