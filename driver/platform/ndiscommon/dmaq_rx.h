// The receive packet record as the receive path hands it on: one DMA buffer of a receive ring and
// what the ring service and the descriptor parser learnt about its contents. The pools the records
// live in are built with the rings.
#pragma once

#include "kshim/nt_types.h"
#include "hal/common/hal_desc.h"
#include "platform/ndiscommon/dmaq_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

#define RX_DMAQ_GROUP_SLOTS 4

typedef struct _RX_RING_PASS RX_RING_PASS, *PRX_RING_PASS;

typedef struct _RX_DMAQ_DESC {
    // The fields lie without padding (152 bytes where the declaration order of use took 168), so
    // that a record, which every frame reads and writes nearly whole, spans fewer cache lines. First
    // what the ring's refill reads of a fresh record (links, buffer, size and bus address), together.
    LIST_ENTRY Links;         // free list of its pool, or one software queue
    PUCHAR BufferVa;          // the buffer; the chip's receive descriptor starts it
    ULONG BufferSize;         // bytes of the DMA buffer
    ULONG BufferLogicalLow;   // bus address of the buffer
    ULONG BufferLogicalHigh;
    ULONG PoolIndex;          // 0 to 2: the receive ring the buffer serves
    ULONG ReceivedLength;     // bytes the chip wrote (the ring's DMA length); cleared on return
    ULONG FrameLength;
    PUCHAR Frame;             // 802.11 header inside the buffer, set by the descriptor parser
    PUCHAR Descriptor;        // the receive descriptor, then groups 1, 2, 3 and 5 when present
    PUCHAR Groups[RX_DMAQ_GROUP_SLOTS];
    // The sender's station entry, looked up once per frame by the descriptor's station index in the
    // port's table (`RecvSenderEntry`) and handed to every later step of the frame. SenderPort null:
    // not looked up yet (cleared by the parser and on return); Sender null: no entry of that index.
    PMP_PORT SenderPort;
    PMAC_TABLE_ENTRY Sender;
    // The receive ring pass handing this frame on: set by the pass for each frame it processes,
    // cleared when the frame waits in a reorder queue (another context may release it) and on return.
    PRX_RING_PASS Pass;
    RXD_FIELDS Fields;        // decoded once per frame; every later step reads this copy
    UCHAR Flag;               // cleared on return
    UCHAR FieldsValid;        // Fields holds the descriptor's decoded fields (set by the parser)
    UCHAR SenderIndex;
} RX_DMAQ_DESC, *PRX_DMAQ_DESC;

// The descriptor fields of a record without a copy: the ones the parser decoded into it, else
// `scratch` decoded now; null when the record has no descriptor (or the generation is unknown).
inline const RXD_FIELDS* RxdFieldsOf(PMP_ADAPTER adapter, const RX_DMAQ_DESC* record, PRXD_FIELDS scratch)
{
    if (record != nullptr && record->Descriptor != nullptr && record->FieldsValid != 0) {
        return &record->Fields;
    }
    return RxdGetFields(adapter, record, scratch) ? scratch : nullptr;
}

// Asks for the lines of the `count` pointers of a ring of free records that follow `head` (wrapping
// at `capacity`): the next take copies them out. A pool's free records come back first in, first out
// across the whole ring, so those pointers were last written long ago.
inline void RxFreeRingHint(const void* const* ring, ULONG head, ULONG capacity, ULONG count)
{
    constexpr ULONG kPerLine = 64 / sizeof(void*);
    if (ring == nullptr || capacity == 0 || count == 0) {
        return;
    }
    count = count < capacity ? count : capacity;
    for (ULONG k = 0; k < count + kPerLine - 1; k += kPerLine) {
        const ULONG at = k < count ? k : count - 1;  // the last pointer's line too
        const ULONG slot = head + at < capacity ? head + at : head + at - capacity;
        PreFetchCacheLine(PF_TEMPORAL_LEVEL_1, &ring[slot]);
    }
}

// Returns a receive record to the pool of its ring: the per-use fields are cleared, and the record
// goes to the tail of its pool. A pool index above 2 is traced and the record left alone.
void RxDmaqFree(PMP_ADAPTER adapter, PRX_DMAQ_DESC record);

// The receive ring pass running on this thread (the adapter's record of it), or null.
PRX_RING_PASS RxRingPassOfThisThread(PMP_ADAPTER adapter);
// The ring pass that hands a frame on: the one its record names, else the one running on this thread.
inline PRX_RING_PASS RxRingPassOfRecord(PMP_ADAPTER adapter, const RX_DMAQ_DESC* record)
{
    return record->Pass != nullptr ? record->Pass : RxRingPassOfThisThread(adapter);
}
