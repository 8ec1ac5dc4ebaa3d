// The adapter's packet pools and software packet queues: the storage of the transmit and receive
// record pools and of every queue the records travel through, one set per device.
#pragma once

#include "kshim/ke.h"
#include "kshim/wdf.h"

#define TX_DMAQ_POOL_COUNT 2
#define RX_DMAQ_POOL_COUNT 3

typedef struct _TX_DMAQ_DESC TX_DMAQ_DESC, *PTX_DMAQ_DESC;
typedef struct _RX_DMAQ_DESC RX_DMAQ_DESC, *PRX_DMAQ_DESC;

typedef struct _TX_DMAQ_POOL {
    // The free list: the free records in the order they came home, first in, first out, held as a
    // ring of FreeCapacity record pointers of which FreeCount, from FreeHead on, are in use. A taker
    // learns the addresses of the records it takes without touching them: a list would have it load
    // each record to find the next, one cache miss after the other, since the records come back
    // first in, first out across the whole pool and none of them is still in the cache.
    PTX_DMAQ_DESC* FreeRing;
    ULONG FreeHead;
    ULONG FreeCapacity;
    WDFCOMMONBUFFER CommonBuffer;
    PUCHAR BaseVa;
    ULONG64 BaseLa;
    PVOID AuxBuffer;       // always null
    ULONG AuxBufferSize;   // always 0
    ULONG AreaSize;
    ULONG FreeCount;
    ULONG OneBlock;        // 1 when every buffer lies in one common buffer
    KSPIN_LOCK Lock;
    KIRQL OldIrql;
    ULONG RecordCount;     // records built, so that a release can tell whether all are home
} TX_DMAQ_POOL, *PTX_DMAQ_POOL;

typedef struct _RX_DMAQ_POOL {
    // The free list as a ring of record pointers, first in, first out, as in a transmit pool: the
    // ring service learns the addresses of the records it takes without loading each to find the
    // next (they come back first in, first out across the whole pool, so none is in the cache).
    PRX_DMAQ_DESC* FreeRing;
    ULONG FreeHead;
    ULONG FreeCapacity;
    WDFCOMMONBUFFER CommonBuffer;
    PUCHAR BaseVa;
    ULONG64 BaseLa;
    ULONG AreaSize;
    ULONG FreeCount;
    ULONG OneBlock;
    KSPIN_LOCK Lock;
    KIRQL OldIrql;
    ULONG RecordCount;
    BOOLEAN Untouched;  // built from fresh (zeroed) memory, and no record has come back since
} RX_DMAQ_POOL, *PRX_DMAQ_POOL;

// A queue of packet records linked through their list links: its list, its count and its own lock.
// Every list change checks the neighbours (a corrupted list stops the system).
typedef struct _DMAQ_QUEUE {
    LIST_ENTRY Head;
    ULONG Count;
    KSPIN_LOCK Lock;
    KIRQL OldIrql;
    UCHAR Created;         // set once the list head is initialised
    // TxDoneWaitq only (null elsewhere): its records of transmit pool 0 by record index, the
    // transmit-done token, kept with the list under the queue's lock.
    PTX_DMAQ_DESC* ByToken;
} DMAQ_QUEUE, *PDMAQ_QUEUE;

// Transmit-done tokens: the record indexes of transmit pool 0.
#define TX_DONE_TOKEN_COUNT 16376u

#define TX_PROCQ_COUNT 5      // per access category
#define TX_BMC_PSQ_COUNT 5    // per port index
#define TX_UC_PSQ_COUNT 20    // per station index
#define RX_REORDERQ_COUNT 64  // per block-ack agreement
#define PORT_NBL_QUEUE_COUNT 5

typedef struct _DMAQ_STORE {
    TX_DMAQ_POOL TxDmaqPool[TX_DMAQ_POOL_COUNT];
    RX_DMAQ_POOL RxDmaqPool[RX_DMAQ_POOL_COUNT];
    DMAQ_QUEUE TxProcq[TX_PROCQ_COUNT];
    DMAQ_QUEUE TxDoneWaitq;
    // The record of each token while it waits on TxDoneWaitq: a report finds its frames by index,
    // however far from the head they wait.
    PTX_DMAQ_DESC TxDoneWaitByToken[TX_DONE_TOKEN_COUNT];
    DMAQ_QUEUE TxDWaitq;
    DMAQ_QUEUE TxBmcPsq[TX_BMC_PSQ_COUNT];
    DMAQ_QUEUE TxUcPsq[TX_UC_PSQ_COUNT];
    DMAQ_QUEUE RxProcq[RX_DMAQ_POOL_COUNT];
    DMAQ_QUEUE RxReorderq[RX_REORDERQ_COUNT];
    DMAQ_QUEUE PortNblFreeq[PORT_NBL_QUEUE_COUNT];
    DMAQ_QUEUE PortNblWaitq[PORT_NBL_QUEUE_COUNT];
    // Created, counted and drained with the others; no path of the driver fills them.
    DMAQ_QUEUE TxNblq;
    DMAQ_QUEUE TxEapolq;     // EAPOL frames held while an association with WEP completes
    DMAQ_QUEUE RxSysWaitq;
    // The transmit block's hold of EAPOL frames (an association with WEP and an EAPOL exemption):
    // the hold byte, TxEapolq and their move to TxProcq change under TxBlockLock.
    KSPIN_LOCK TxBlockLock;
    UCHAR EapolHold;
    volatile LONG TxBlockInFlight;        // frames the block released to the processing queues
    ULONG TxAcReleased[TX_PROCQ_COUNT];   // of them, per access category
} DMAQ_STORE, *PDMAQ_STORE;
