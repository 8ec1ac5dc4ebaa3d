// The soft access point's MLME side: its frame classifier and its four table machines.
#pragma once

#include "Common/mlme/mlme.h"

// Messages of the access-point machines.
#define AP_MT2_MLME_DISASSOC_REQ 0   // AP_ASSOC: body {station address, u16 reason}
#define AP_MT2_PEER_DISASSOC_REQ 1
#define AP_MT2_PEER_ASSOC_REQ 2
#define AP_MT2_PEER_REASSOC_REQ 3
#define AP_MT2_PEER_CLEANUP 5        // AP_ASSOC: body {station address, u16 reason}
#define AP_MT2_MLME_DEAUTH_REQ 0     // AP_AUTH: body {station address, u16 reason}
#define AP_MT2_PEER_AUTH 1           // AP_AUTH_RSP: authentication frames of sequence 1 and 3
#define AP_MT2_PEER_DEAUTH 2         // AP_AUTH_RSP
#define AP_MT2_PEER_PROBE_REQ 0      // AP_SYNC
#define AP_MT2_PEER_BEACON 1         // AP_SYNC: never reaches the machine
#define AP_MT2_PEER_PROBE_RSP 2      // AP_SYNC

// (machine, message) of a frame received on an access-point-like port; FALSE drops the frame.
BOOLEAN ApMlmeMsgTypeSubst(PMP_ADAPTER adapter, PMP_PORT port, const void* frame, ULONG frameLen, PULONG machine,
                           PULONG msg);
// Build the access-point machines with the port's action tables.
VOID ApAssocStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans);
VOID ApAuthStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans);
VOID ApAuthRspStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans);
VOID ApSyncStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans);
// Probe requests and responses heard by an access-point port (AP_SYNC 0 and 2).
STATE_MACHINE_FUNC ApSyncMlmeSyncPeerProbeReqAction;
STATE_MACHINE_FUNC ApSyncMlmeSyncPeerProbeRspAction;
// Peer clean-up after a class-2 or class-3 frame (AP_ASSOC 5).
STATE_MACHINE_FUNC ApPeerCleanupAction;
// Builds the ad hoc probe response to `destination` into an MLME buffer and stores its length.
VOID MgntPktConstructIBSSProbRspFrame(PMP_PORT port, const UCHAR* destination, PUCHAR buffer, PULONG length);

// ---- services of the access-point code for the OS command interface ----------------------------------------
// Disassociates one peer of the access-point port (or every peer for the broadcast address) from the
// 12-byte native disassociate-peer request; `bytesRead` gets what was taken.
NTSTATUS ApOidDisassociatePeerRequest(PMP_ADAPTER adapter, ULONG portNumber, const void* request, ULONG length,
                                      PULONG bytesRead);

// ---- services of the access-point code for the station table's removal --------------------------------------
// Completes every packet of the port's broadcast/multicast power-save queue with the general failure status.
VOID APFlushBmcPsQueue(PMP_ADAPTER adapter, ULONG portIndex);
// Completes every packet of one pending transmit queue (the power-save queue of WLAN index 0..19)
// as failed; APFlushPendingTxQueueByPort only the packets of the port, APFlushPendingTxQueueByPeer only
// those addressed to the peer. An index without a queue does nothing.
VOID APFlushPendingTxQueue(PMP_ADAPTER adapter, ULONG queueIndex);
VOID APFlushPendingTxQueueByPort(PMP_ADAPTER adapter, ULONG queueIndex, USHORT portIndex);
VOID APFlushPendingTxQueueByPeer(PMP_ADAPTER adapter, ULONG queueIndex, USHORT portIndex, const UCHAR* address);
#include "Common/ap/apstatus.h"
