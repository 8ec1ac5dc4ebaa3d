// The receive processing's records: the adapter's reassembly slots and data counters, and a port's
// early-frame and EAP-identity stores and receive batch.
#pragma once

#include "kshim/ke.h"
#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

#define RX_FRAG_SLOTS 10
#define RX_FRAG_BUFFER 4096
#define RX_PORT_STORE_SIZE 2048   // the early-frame and EAP-identity stores (MLME buffers)

// Reassembly and A-MSDU limits of the receive paths.
constexpr ULONG RX_FRAG_MAX_FRAME = 2346;         // the longest frame a reassembly may build
constexpr ULONG64 RX_FRAG_AGE_UNITS = 40000000;   // a slot older than 4 s (100 ns units) is given up
constexpr ULONG RX_AMSDU_PADDING = 2;             // the chip's A-MSDU padding after the QoS control

// A reassembly slot: one fragmented frame of one sender being put together (slot = sequence mod 10).
typedef struct _RX_FRAG_SLOT {
    UCHAR InUse;
    UCHAR Transmitter[6];        // the sender (address 2): fragments of another sender never join
    USHORT Sequence;
    USHORT LastFragment;
    UCHAR SecurityMode;          // of the first fragment (second and third generation)
    UCHAR Tid;
    ULONG Length;                // bytes so far, the 24-byte header included
    ULONG64 NextPn;              // the packet number the next fragment must carry (0: none)
    ULONG64 ArrivalTime;         // system time of the first fragment
    UCHAR Data[RX_FRAG_BUFFER];
} RX_FRAG_SLOT, *PRX_FRAG_SLOT;

// The adapter's share of the receive processing: the reassembly slots (under their own lock) and the
// data counters. (The EAPOL frames the receive paths hand to the MLME queue follow the access-point
// block's driver-authenticator word.)
typedef struct _ADAPTER_RECV_BLOCK {
    KSPIN_LOCK FragLock;
    UCHAR FragReady;
    RX_FRAG_SLOT FragSlots[RX_FRAG_SLOTS];
    ULONG FragSlotsInUse;        // slots with InUse set (changed under FragLock, read without it)
    ULONG64 UnicastDataFrames;   // unicast data frames that reached the unicast step
    ULONG64 DroppedDataFrames;   // data frames the data steps refused
    ULONG BatchTotals[2];        // frames in the ports' receive batches: all of them, and this pass
} ADAPTER_RECV_BLOCK, *PADAPTER_RECV_BLOCK;

// A port's share: the identity-capture byte (set at link up, cleared at link down), the early-frame
// store (a frame that arrived before the port opened, handed on at association) and the EAP-identity
// store, both MLME buffers taken on first use. (The connection state the receive path tests is the
// connect machine's connection phase.)
typedef struct _PORT_RECV_BLOCK {
    UCHAR IdentityCapture;
    PUCHAR EarlyFrame;
    ULONG EarlyFrameLength;
    UCHAR EarlyFrameTid;
    PUCHAR EapIdentity;
    ULONG EapIdentityLength;
    // The receive batch of the buffer-list hand-off: receive records collected for one indication per
    // ring pass (the NetAdapterCx receive queue takes frames one by one and leaves it empty).
    KSPIN_LOCK BatchLock;
    LIST_ENTRY Batch;
    ULONG BatchCount;
    UCHAR Ready;
} PORT_RECV_BLOCK, *PPORT_RECV_BLOCK;
