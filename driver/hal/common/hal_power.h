// PCI suspend and resume of the chip: the firmware handshake (command 0xF6), the wake-on-WLAN enable
// around it, the chip's DMA stopped or restarted, and the system event-log entries. Called by the power
// change by port; their status is for traces only.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;

// Host-interface suspend states (PCI_HIF_CONTEXT::SuspendState).
#define HIF_SUSPEND_REQUESTED 0
#define HIF_SUSPEND_ACKNOWLEDGED 1
#define HIF_SUSPENDED 3
#define HIF_RESUME_ACKNOWLEDGED 4

// The suspend and resume command: 0xF6, 36 bytes, not waited for.
#define HAL_CMD_ID_HIF_CTRL 0xF6
#define HAL_HIF_CTRL_PAYLOAD_SIZE 36
#define HAL_HIF_SUSPEND_WORD 0x01010102u
#define HAL_HIF_RESUME_WORD 0x00000102u

NTSTATUS HalSuspendPCI(PMP_ADAPTER adapter);
NTSTATUS HalResumePCI(PMP_ADAPTER adapter);
