// The NetAdapterCx receive queue: one per net adapter. A received frame stays in its receive
// record's DMA buffer; a return record carries it to the queue, the advance posts it to the OS as a
// one-fragment packet and the OS gives the buffer back through the adapter's return callback.
#pragma once

#include "kshim/netadapter_queue.h"
#include "kshim/wdf.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
struct _RX_DMAQ_DESC;

// The receive queue's framework context.
typedef struct _QZCX_RXQUEUE {
    NETADAPTER NetAdapter;
    PMP_ADAPTER Adapter;
    PMP_PORT Port;
    const NET_RING_COLLECTION* RingCollection;
    WDFOBJECT Extra;  // deleted at destroy when set
    ULONG QueueId;
    NET_EXTENSION FragmentVaExtension;
    NET_EXTENSION FragmentLaExtension;
    NET_EXTENSION ReturnContextExtension;
} QZCX_RXQUEUE, *PQZCX_RXQUEUE;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(QZCX_RXQUEUE, QZCxGetRxQueueContext);

// Creates the receive queue of a net adapter.
EVT_NET_ADAPTER_CREATE_RXQUEUE EvtAdapterCreateRxQueue;
NTSTATUS QZRxQueueInitialize(NETADAPTER netAdapter, NETPACKETQUEUE queue);
EVT_PACKET_QUEUE_ADVANCE EvtRxQueueAdvance;
EVT_PACKET_QUEUE_SET_NOTIFICATION_ENABLED EvtRxQueueSetNotificationEnabled;
EVT_PACKET_QUEUE_CANCEL EvtRxQueueCancel;
EVT_PACKET_QUEUE_START EvtRxQueueStart;
EVT_PACKET_QUEUE_STOP EvtRxQueueStop;
EVT_WDF_OBJECT_CONTEXT_DESTROY EvtRxQueueDestroy;

// The free receive return records, first in, first out (any IRQL up to DISPATCH_LEVEL).
// Put appends a record at the tail: FALSE (traced; the record is left alone) when every record of the
// set is already home, which only a record given back twice can cause.
BOOLEAN QZCxRxReturnFreePut(PMP_ADAPTER adapter, struct _RX_RETURN_CONTEXT* record);
// Up to `count` records from the head, in order, under one hold of the lock; the number taken.
ULONG QZCxRxReturnFreeTake(PMP_ADAPTER adapter, struct _RX_RETURN_CONTEXT** records, ULONG count);
// Gives records taken and not used back to the head in their order, as if never taken.
VOID QZCxRxReturnFreeUntake(PMP_ADAPTER adapter, struct _RX_RETURN_CONTEXT** records, ULONG count);
// Asks for the lines of the first of the next `count` free records ahead of the frames that will take
// them (a pass asks for each later one a few frames ahead): they come back first in, first out across
// the whole set, so none of them is in the cache.
VOID QZCxRxReturnFreeHint(PMP_ADAPTER adapter, ULONG count);

// Takes back the frames still waiting for the OS's receive queues (never posted to the OS): their
// receive records go to their pools and their return records to the free list. The receive side's
// release runs it before the pools go, so that no record is left out of its pool.
VOID QZCxRxDropWaiting(PMP_ADAPTER adapter);
// Queues a received frame for the port's receive queue: TRUE when queued, FALSE when no return
// record was free (the caller still owns the receive record).
BOOLEAN QZCxRxEnqueu(PMP_ADAPTER adapter, PMP_PORT port, struct _RX_DMAQ_DESC* record);
// A receive ring pass (one slot per ring) on the thread that runs it: from Begin to End,
// QZCxRxEnqueu on this thread takes return records a chunk at a time and gathers the frames in
// order; End puts them on their waiting lists (one hold of each list's lock) and gives back the
// records not used. `expected` is the number of frames the pass serves. Begin is FALSE, and frames
// go to the lists one by one, when this thread already runs a pass or another thread holds the slot.
BOOLEAN QZCxRxPassBegin(PMP_ADAPTER adapter, ULONG slot, ULONG expected);
VOID QZCxRxPassEnd(PMP_ADAPTER adapter, ULONG slot);
// Puts the frames gathered so far by this thread's pass on their waiting lists now (the block-ack
// reordering calls it where another context may hand on frames of the same agreement next).
VOID QZCxRxPassFlushWaiting(PMP_ADAPTER adapter);
// After a batch of QZCxRxEnqueu: notifies the receive queue of each list that has frames waiting,
// once per enabling of notification by the OS.
VOID QZCxRxNotify(PMP_ADAPTER adapter);
// The reorder age-out's notification, for its own port only: the list of the port's adapter type, when
// the port has a receive queue that is not stopped and frames wait. The OS's request is taken only
// then, so that a stopped queue leaves it for the notification after the queue starts again.
VOID QZCxRxNotifyPort(PMP_ADAPTER adapter, PMP_PORT port);
