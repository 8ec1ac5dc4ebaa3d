// Transmit and receive packet records with their pools, and the software packet queues.
#include "platform/ndiscommon/dmaq.h"

#include "Common/mlme/mlmesync.h"
#include "hal/common/hal_desc.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6pci.h"
#include "Common/time_units.h"

namespace {

// The pools and queues are the adapter's own (one set per device).
DMAQ_STORE& Store(PMP_ADAPTER adapter) { return adapter->Dmaq; }
// Both overloads return the same per-device store: a port reaches it through its adapter, so
// records and entries handled under a port and under its adapter share one set of pools and
// queues. Neither tests for null, so callers must rule out a null adapter or port first.
DMAQ_STORE& Store(PMP_PORT port) { return port->Adapter->Dmaq; }

constexpr ULONG kPeerAddressOffset = 4;  // receiver address in the 802.11 header
constexpr ULONG kMacAddressLength = 6;
// The sequence control field is two bytes, 22 and 23, low byte first; RxDmaqGetSeqNum joins them.
constexpr ULONG kSeqControlOffset = 22;
// Bytes 0 to 23. A frame of at least this length is certain to hold the sequence control field,
// which is why the reorder code tests against it before reading the number.
constexpr ULONG k80211HeaderLength = 24;
constexpr ULONG64 kSystemTimeUnitsPerSecond = kUnitsPerSecond;

// ---- the queue family ------------------------------------------------------------------------------------
BOOLEAN QueueExists(const DMAQ_QUEUE* queue)
{
    // The acquire load pairs with the release store at the end of CreateQueue: whoever sees
    // Created set also sees the initialized list head, count and lock, and may take the lock.
    return static_cast<BOOLEAN>(__atomic_load_n(&queue->Created, __ATOMIC_ACQUIRE) != 0);
}

// Reads the count without the lock, so the value may be out of date by the time it is used. It
// suits a quick empty test or a trace; a decision that must hold needs the queue's lock.
ULONG QuickCount(const DMAQ_QUEUE* queue) { return __atomic_load_n(&queue->Count, __ATOMIC_RELAXED); }

// Callers that change a live queue hold its lock, so a plain read of Count plus this store is
// enough and no atomic addition is needed. The store is atomic because QuickCount reads the field
// without the lock.
void SetCount(PDMAQ_QUEUE queue, ULONG count) { __atomic_store_n(&queue->Count, count, __ATOMIC_RELAXED); }

void DmaqLockQueue(PDMAQ_QUEUE queue)
{
    // The previous IRQL goes into a local first and into the queue only once the lock is held.
    // OldIrql is shared by all users of the queue and belongs to the current holder; written
    // earlier, it could overwrite the value the holder still needs for its release.
    KIRQL old;
    KeAcquireSpinLock(&queue->Lock, &old);
    queue->OldIrql = old;
}

// Must be called by the holder, since OldIrql is the value saved by the DmaqLockQueue that last
// succeeded.
void DmaqUnlockQueue(PDMAQ_QUEUE queue) { KeReleaseSpinLock(&queue->Lock, queue->OldIrql); }

// Creates a queue with its pool; a queue that still holds records refuses (the pool stays built).
NTSTATUS CreateQueue(PDMAQ_QUEUE queue, PCSTR name, ULONG index)
{
    // Initializing the list head again would lose the records still linked, so a filled queue is
    // refused. A queue that exists but is empty passes and is set up afresh, which is how a later
    // init reuses the queues that a release has drained.
    if (QueueExists(queue) && QuickCount(queue) != 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "%s %u created while it holds %u records", name,
                 static_cast<unsigned>(index), static_cast<unsigned>(QuickCount(queue)));
        return NDIS_STATUS_INVALID_LENGTH;
    }
    InitializeListHead(&queue->Head);
    SetCount(queue, 0);
    KeInitializeSpinLock(&queue->Lock);
    // Stored last and with release order, so that no other context finds the queue created before
    // its head, count and lock are ready.
    __atomic_store_n(&queue->Created, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
    return STATUS_SUCCESS;
}

// Creates an array of queues in index order, its length taken from the array type. It stops at the
// first refusal and returns that status; the queues created before it stay created.
template <size_t N>
NTSTATUS CreateQueues(DMAQ_QUEUE (&queues)[N], PCSTR name)
{
    for (size_t i = 0; i < N; ++i) {
        NTSTATUS status = CreateQueue(&queues[i], name, static_cast<ULONG>(i));
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Shared insertion for the queues that need no token table. Records for TxDoneWaitq must go
// through InsertWaiting instead, because this path does not fill ByToken and a lookup by token
// would miss them. The caller has already checked that the queue exists.
void Enqueue(PDMAQ_QUEUE queue, PLIST_ENTRY link, BOOLEAN atHead)
{
    DmaqLockQueue(queue);
    if (atHead) {
        InsertHeadList(&queue->Head, link);
    } else {
        InsertTailList(&queue->Head, link);
    }
    SetCount(queue, queue->Count + 1);
    DmaqUnlockQueue(queue);
}

// Passes null through, so the result of a dequeue can be converted without a test of its own.
PTX_DMAQ_DESC TxOf(PLIST_ENTRY e) { return e != nullptr ? CONTAINING_RECORD(e, TX_DMAQ_DESC, Link) : nullptr; }

// Unlinks an entry of a queue; the caller holds its lock. A record of transmit pool 0 leaving
// TxDoneWaitq leaves its token's slot with the list (record indexes are unique within the pool and a
// record waits at most once, so the slot holds this record).
void Unlink(PDMAQ_QUEUE queue, PLIST_ENTRY link)
{
    (void)RemoveEntryList(link);
    // The count changes under the same lock hold as the list, so that LockedCount agrees with the
    // links.
    SetCount(queue, queue->Count - 1);
    // TxDoneWaitq is the queue that TxDmaqInit gives a token table. Without a table the entry need
    // not be a transmit record at all (it may be a receive record or a port entry), so it must not
    // be read as one before this test.
    if (queue->ByToken != nullptr) {
        PTX_DMAQ_DESC record = TxOf(link);
        if (record->PoolIndex == 0) {
            queue->ByToken[record->RecordIndex] = nullptr;
        }
    }
}

// Puts a record at the tail of TxDoneWaitq and, when it is of transmit pool 0 (the records whose
// index is the token their frames carry), in its token's slot; the caller holds the lock.
void InsertWaiting(PDMAQ_QUEUE queue, PTX_DMAQ_DESC record)
{
    InsertTailList(&queue->Head, &record->Link);
    // The count is left to the caller, which lets TxDoneWaitqEnqueueMany insert a whole batch and
    // store the new count once.
    if (record->PoolIndex == 0) {
        queue->ByToken[record->RecordIndex] = record;
    }
}

// The first entry (from the head) that `match` accepts, unlinked; null when none. The quick empty
// test reads the count without the lock.
template <typename Match>
PLIST_ENTRY DequeueFirst(PDMAQ_QUEUE queue, Match match)
{
    // A record added by another context just after this test can be missed; it stays queued for
    // the next call. A queue that was never created also counts as empty, so its lock is never
    // touched.
    if (!QueueExists(queue) || QuickCount(queue) == 0) {
        return nullptr;
    }
    PLIST_ENTRY found = nullptr;
    DmaqLockQueue(queue);
    for (PLIST_ENTRY e = queue->Head.Flink; e != &queue->Head; e = e->Flink) {
        // The predicate runs with the queue's spin lock held, so it must be short and must not
        // call a routine that takes the same lock. The scan stops right after the unlink, because
        // the links of a removed entry no longer lead through this queue.
        if (match(e)) {
            Unlink(queue, e);
            found = e;
            break;
        }
    }
    DmaqUnlockQueue(queue);
    return found;
}

PLIST_ENTRY DequeueHead(PDMAQ_QUEUE queue)
{
    return DequeueFirst(queue, [](PLIST_ENTRY) { return true; });
}

// The count as of one moment under the lock; other contexts may change it as soon as the lock is
// released. A queue not yet created reports 0.
ULONG LockedCount(PDMAQ_QUEUE queue)
{
    if (!QueueExists(queue)) {
        return 0;
    }
    DmaqLockQueue(queue);
    ULONG count = queue->Count;
    DmaqUnlockQueue(queue);
    return count;
}

// A record leaving TxDoneWaitq: its stamp belonged to that stay (a record put back on the rings is
// stamped afresh).
PTX_DMAQ_DESC Departed(PTX_DMAQ_DESC record)
{
    if (record != nullptr) {
        // Zero means "not stamped" to the enqueue routines. If the old stamp stayed, a record sent
        // again would keep its earlier time and could be aged out too soon.
        record->EnqueueTime = 0;
    }
    return record;
}
PRX_DMAQ_DESC RxOf(PLIST_ENTRY e) { return e != nullptr ? CONTAINING_RECORD(e, RX_DMAQ_DESC, Links) : nullptr; }

// The record's receiver address is `address` (the 6 bytes at byte 4 of its 802.11 header).
BOOLEAN PeerIs(PLIST_ENTRY e, const UCHAR* address)
{
    PTX_DMAQ_DESC record = TxOf(e);
    // RtlCompareMemory returns the number of leading bytes that match, so 6 means the whole
    // address is equal. A null address or a record without a frame matches nothing, and the
    // dequeue then returns null.
    return static_cast<BOOLEAN>(address != nullptr && record->Frame != nullptr &&
                                RtlCompareMemory(record->Frame + kPeerAddressOffset, address, kMacAddressLength) ==
                                    kMacAddressLength);
}

BOOLEAN PortIs(PLIST_ENTRY e, USHORT portIndex)
{
    PTX_DMAQ_DESC record = TxOf(e);
    // The port number is cut to 16 bits to compare with the index given. A record without a port
    // never matches.
    return static_cast<BOOLEAN>(record->Port != nullptr && static_cast<USHORT>(record->Port->PortNumber) == portIndex);
}

// Returns every record of a transmit queue to its pool without completing anything.
void DrainTxQueue(PMP_ADAPTER adapter, PDMAQ_QUEUE queue, PCSTR name, ULONG index)
{
    if (!QueueExists(queue)) {
        return;
    }
    // The count read here serves the trace alone; the loop below ends when the queue yields no
    // more records, whatever this value was.
    if (QuickCount(queue) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "%s %u holds %u records at release", name, static_cast<unsigned>(index),
                 static_cast<unsigned>(QuickCount(queue)));
    }
    // Each record is unlinked under the queue's lock and returned after that lock is released, so
    // the queue lock and the pool lock are not held together. For TxDoneWaitq the unlink also
    // empties the record's token slot.
    for (PTX_DMAQ_DESC record = TxOf(DequeueHead(queue)); record != nullptr; record = TxOf(DequeueHead(queue))) {
        TxDmaqFree(adapter, record);
    }
}

template <size_t N>
void DrainTxQueues(PMP_ADAPTER adapter, DMAQ_QUEUE (&queues)[N], PCSTR name)
{
    for (size_t i = 0; i < N; ++i) {
        DrainTxQueue(adapter, &queues[i], name, static_cast<ULONG>(i));
    }
}

// The receive counterpart of DrainTxQueue: records go back through RxDmaqFree one at a time, and a
// queue that was never created is passed over.
void DrainRxQueue(PMP_ADAPTER adapter, PDMAQ_QUEUE queue, PCSTR name, ULONG index)
{
    if (!QueueExists(queue)) {
        return;
    }
    if (QuickCount(queue) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s %u holds %u records at release", name, static_cast<unsigned>(index),
                 static_cast<unsigned>(QuickCount(queue)));
    }
    for (PRX_DMAQ_DESC record = RxOf(DequeueHead(queue)); record != nullptr; record = RxOf(DequeueHead(queue))) {
        RxDmaqFree(adapter, record);
    }
}

// ---- pools ------------------------------------------------------------------------------------------------
template <typename Pool>
void LockPool(Pool* pool)
{
    // As in DmaqLockQueue, the previous IRQL is stored in the pool only after the lock is held,
    // because the field belongs to the holder.
    KIRQL old;
    KeAcquireSpinLock(&pool->Lock, &old);
    pool->OldIrql = old;
}

template <typename Pool>
void UnlockPool(Pool* pool)
{
    KeReleaseSpinLock(&pool->Lock, pool->OldIrql);
}

// One common buffer of `length` bytes; false when the enabler cannot give it.
BOOLEAN CreateArea(PMP_ADAPTER adapter, ULONG64 length, WDFCOMMONBUFFER* buffer, PUCHAR* va, ULONG64* la)
{
    *buffer = nullptr;
    // Lengths above 32 bits are refused here, since the pools keep the size of their area in a
    // ULONG.
    if (adapter == nullptr || adapter->DmaEnabler == nullptr || length == 0 || length > 0xFFFFFFFFull ||
        !NT_SUCCESS(WdfCommonBufferCreate(adapter->DmaEnabler, static_cast<size_t>(length), WDF_NO_OBJECT_ATTRIBUTES,
                                          buffer))) {
        *buffer = nullptr;
        return FALSE;
    }
    *va = static_cast<PUCHAR>(WdfCommonBufferGetAlignedVirtualAddress(*buffer));
    *la = static_cast<ULONG64>(WdfCommonBufferGetAlignedLogicalAddress(*buffer).QuadPart);
    // A buffer without a usable address is deleted at once, so a FALSE return leaves nothing for
    // the caller to free.
    if (*va == nullptr) {
        WdfObjectDelete(*buffer);
        *buffer = nullptr;
        return FALSE;
    }
    return TRUE;
}

template <typename Pool>
PUCHAR AllocBufPool(PMP_ADAPTER adapter, Pool* pool, ULONG bufferSize, ULONG count)
{
    // The product is taken in 64 bits so that a large request is refused instead of wrapping to a
    // small one: 3,000,000 buffers of 2048 bytes make 6,144,000,000, which CreateArea rejects,
    // while a 32-bit product would come out as 1,849,032,704.
    const ULONG64 area = static_cast<ULONG64>(count) * bufferSize;
    WDFCOMMONBUFFER buffer = nullptr;
    PUCHAR va = nullptr;
    ULONG64 la = 0;
    if (!CreateArea(adapter, area, &buffer, &va, &la)) {
        return nullptr;
    }
    // The pool's fields are filled only after the whole area exists; on failure they keep their
    // values, and BaseVa still tells whether the pool has an area.
    pool->CommonBuffer = buffer;
    pool->BaseVa = va;
    pool->BaseLa = la;
    pool->AreaSize = static_cast<ULONG>(area);
    return va;
}

// ---- free lists ------------------------------------------------------------------------------------------
// A pool holds its free records in a ring of record pointers, first in, first out: the k-th free
// record sits at slot FreeHead + k (modulo the capacity). The caller holds the pool's lock.
template <typename Pool>
ULONG FreeSlot(const Pool* pool, ULONG k)
{
    const ULONG slot = pool->FreeHead + k;  // both below the capacity
    // One subtraction replaces a division. With a capacity of 8 and FreeHead at 6, k = 1 gives
    // slot 7 and k = 3 gives 9 - 8 = 1. A k equal to the capacity leads back to FreeHead, which
    // happens when FreeTakeMany empties a full ring.
    return slot < pool->FreeCapacity ? slot : slot - pool->FreeCapacity;
}

// A record named in a trace: a transmit record by its index, a receive record by its pool.
void TraceRefused(const TX_DMAQ_DESC* record, PCSTR how)
{
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "transmit record %u %s a pool that holds all its records",
             static_cast<unsigned>(record->RecordIndex), how);
}

// Overload for receive records, so that the free-list templates can trace a refusal for either
// kind of record.
void TraceRefused(const RX_DMAQ_DESC* record, PCSTR how)
{
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "receive record of pool %u %s a pool that holds all its records",
             static_cast<unsigned>(record->PoolIndex), how);
}

// Appends a record at the tail; false (traced) when the ring is already full, which only a record
// returned twice, or to a pool that is not built, can cause: the record is then left alone.
template <typename Pool, typename Record>
BOOLEAN FreeAppend(Pool* pool, Record* record)
{
    // The ring has exactly one slot per record the pool was built for. Appending to a full ring
    // would overwrite the record at the head, which would then be lost to the pool.
    if (pool->FreeRing == nullptr || pool->FreeCount >= pool->FreeCapacity) {
        TraceRefused(record, "returned to");
        return FALSE;
    }
    pool->FreeRing[FreeSlot(pool, pool->FreeCount)] = record;
    ++pool->FreeCount;
    return TRUE;
}

// Appends records at the tail in their order, as FreeAppend of each would: as many as the ring has
// room for are copied in at most two runs; any beyond that are refused one by one (traced).
template <typename Pool, typename Record>
void FreeAppendMany(Pool* pool, Record** records, ULONG count)
{
    const ULONG room = pool->FreeRing != nullptr ? pool->FreeCapacity - pool->FreeCount : 0;
    const ULONG n = count < room ? count : room;
    if (n != 0) {
        const ULONG tail = FreeSlot(pool, pool->FreeCount);
        // The first run reaches at most to the end of the ring, the second starts again at slot 0.
        // With capacity 8, FreeHead 3 and FreeCount 3 the tail is slot 6; four records then fill
        // slots 6 and 7, then 0 and 1, and FreeCount becomes 7.
        const ULONG first = n < pool->FreeCapacity - tail ? n : pool->FreeCapacity - tail;
        RtlCopyMemory(pool->FreeRing + tail, records, first * sizeof(*records));
        RtlCopyMemory(pool->FreeRing, records + first, (n - first) * sizeof(*records));
        pool->FreeCount += n;
    }
    // Whatever did not fit goes through FreeAppend, which refuses and traces it, so the trace
    // names the records concerned.
    for (ULONG k = n; k < count; ++k) {
        (void)FreeAppend(pool, records[k]);
    }
}

// Puts a record back in front of the head (a record taken and not used).
template <typename Pool, typename Record>
BOOLEAN FreePushHead(Pool* pool, Record* record)
{
    if (pool->FreeRing == nullptr || pool->FreeCount >= pool->FreeCapacity) {
        TraceRefused(record, "given back to");
        return FALSE;
    }
    // Steps the head back by one, from slot 0 to the last slot, and stores the record there, so it
    // is the next one taken. The tail does not move, because it is worked out from FreeHead and
    // FreeCount.
    pool->FreeHead = pool->FreeHead == 0 ? pool->FreeCapacity - 1 : pool->FreeHead - 1;
    pool->FreeRing[pool->FreeHead] = record;
    ++pool->FreeCount;
    return TRUE;
}

// Takes the head record; the caller has seen FreeCount above 0.
template <typename Pool>
auto FreeTakeHead(Pool* pool)
{
    auto record = pool->FreeRing[pool->FreeHead];
    // The head has to advance before the count drops only in the sense that both must change in
    // the same lock hold; the tail is derived from the two, and a reader seeing one without the
    // other would compute a wrong slot.
    pool->FreeHead = FreeSlot(pool, 1);
    --pool->FreeCount;
    return record;
}

// Takes up to `count` records from the head in their order (the ring wraps at most once between
// them): the number taken.
template <typename Pool, typename Record>
ULONG FreeTakeMany(Pool* pool, Record** records, ULONG count)
{
    const ULONG n = count < pool->FreeCount ? count : pool->FreeCount;
    // With capacity 8, FreeHead 6, FreeCount 5 and a request for 4, n is 4 and the first run takes
    // slots 6 and 7, the second slots 0 and 1. FreeHead then becomes 10 - 8 = 2 and FreeCount 1.
    // With too few records the caller gets fewer than asked, possibly none.
    const ULONG first = n < pool->FreeCapacity - pool->FreeHead ? n : pool->FreeCapacity - pool->FreeHead;
    RtlCopyMemory(records, pool->FreeRing + pool->FreeHead, first * sizeof(*records));
    RtlCopyMemory(records + first, pool->FreeRing, (n - first) * sizeof(*records));
    pool->FreeHead = FreeSlot(pool, n);
    pool->FreeCount -= n;
    return n;
}

// Starts the ring empty with one slot per record. A count of 0 succeeds without a ring, and
// FreeAppend then refuses whatever is returned to such a pool. FreeCapacity is set only once the
// ring exists, so a failed allocation leaves a pool of capacity 0.
template <typename Pool>
BOOLEAN FreeListInit(PMP_ADAPTER adapter, Pool* pool, ULONG count)
{
    pool->FreeHead = 0;
    pool->FreeCount = 0;
    pool->FreeCapacity = 0;
    pool->FreeRing = nullptr;
    if (count == 0) {
        return TRUE;
    }
    const ULONG bytes = count * static_cast<ULONG>(sizeof(*pool->FreeRing));
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&pool->FreeRing), bytes, TAG_ZVFR))) {
        pool->FreeRing = nullptr;
        return FALSE;
    }
    pool->FreeCapacity = count;
    return TRUE;
}

template <typename Pool>
BOOLEAN FreeListEmpty(const Pool* pool) { return static_cast<BOOLEAN>(pool->FreeCount == 0); }

// Frees every record on the free list (freeRecord(record)) and the ring.
template <typename Pool, typename FreeRecord>
void FreeListRelease(Pool* pool, FreeRecord freeRecord)
{
    while (pool->FreeCount != 0) {
        freeRecord(FreeTakeHead(pool));
    }
    if (pool->FreeRing != nullptr) {
        // The size passed is worked out from FreeCapacity, so the capacity must still be intact
        // here; it is cleared after the ring is freed.
        PlatformFreeMemory(pool->FreeRing, pool->FreeCapacity * static_cast<ULONG>(sizeof(*pool->FreeRing)));
    }
    pool->FreeRing = nullptr;
    pool->FreeHead = 0;
    pool->FreeCapacity = 0;
}

// The ring of a pool that holds no record.
template <typename Pool>
void FreeListDiscard(Pool* pool)
{
    // Releases the ring with a callback that does nothing, which is correct only while no record
    // is listed: a listed record would be dropped without being freed.
    FreeListRelease(pool, [](auto) {});
}

// The pool's one common buffer, through the routine of the pool's kind.
PUCHAR PoolArea(PMP_ADAPTER adapter, PTX_DMAQ_POOL pool, ULONG bufferSize, ULONG count)
{
    // The two overloads let the shared build template reach the public area routine of its own
    // pool kind.
    return TxDmaqAllocBufPool(adapter, pool, bufferSize, count);
}

PUCHAR PoolArea(PMP_ADAPTER adapter, PRX_DMAQ_POOL pool, ULONG bufferSize, ULONG count)
{
    return RxDmaqAllocBufPool(adapter, pool, bufferSize, count);
}

// What both pool kinds share: the area, the free list, the lock. Each record is made by
// `makeRecord` (n, buffer va, buffer la), which appends it to the free list.
template <typename Pool, typename MakeRecord>
NTSTATUS DmaqBuildPool(PMP_ADAPTER adapter, Pool* pool, ULONG count, ULONG bufferSize, MakeRecord makeRecord)
{
    LockPool(pool);
    // Either a listed record or an area marks the pool as built. The refusal comes before any
    // field is reset, so a second build cannot lose the records and the area of the first.
    const BOOLEAN built = static_cast<BOOLEAN>(pool->FreeCount != 0 || pool->BaseVa != nullptr);
    UnlockPool(pool);
    if (built) {
        return NDIS_STATUS_INVALID_LENGTH;
    }
    KeInitializeSpinLock(&pool->Lock);
    if (!FreeListInit(adapter, pool, count)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pool->RecordCount = 0;
    pool->OneBlock = 0;
    // A single record gains nothing from a shared area and gets its own buffer. For more records
    // one block is tried first; if that large buffer cannot be had, the build goes on with a
    // separate buffer per record.
    if (count > 1) {
        if (PoolArea(adapter, pool, bufferSize, count) != nullptr) {
            pool->OneBlock = 1;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "pool of %u x %u bytes: one buffer per record",
                     static_cast<unsigned>(count), static_cast<unsigned>(bufferSize));
        }
    }
    for (ULONG n = 0; n < count; ++n) {
        PUCHAR va = nullptr;
        ULONG64 la = 0;
        if (pool->OneBlock != 0) {
            // 64-bit arithmetic: a buffer's bus address carries into the high half when the area
            // crosses a 4 GB boundary.
            va = pool->BaseVa + static_cast<size_t>(n) * bufferSize;
            // Record n begins n times bufferSize into the area, in both address spaces: with
            // 2048-byte buffers, record 3 lies at offset 6144 from BaseVa and from BaseLa.
            la = pool->BaseLa + static_cast<ULONG64>(n) * bufferSize;
        } else {
            WDFCOMMONBUFFER own = nullptr;
            if (!CreateArea(adapter, bufferSize, &own, &va, &la)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // Per-record buffers go with the DMA enabler.
            pool->BaseVa = va;
            // With separate buffers, BaseVa and BaseLa end up describing the buffer of the last
            // record made. They then serve as the mark that the pool is built, not as the start of
            // an area to index into.
            pool->BaseLa = la;
            pool->AreaSize = bufferSize;
        }
        // A failure returns with the records made so far still listed. Cleaning up is left to the
        // init routine that called, which releases the pool.
        if (!makeRecord(n, va, la)) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Counted only after makeRecord has succeeded. makeRecord writes to the slot at the
        // present FreeCount, so counting inside it as well would leave gaps in the ring;
        // RecordCount keeps the number made, for comparison at release.
        ++pool->FreeCount;
        ++pool->RecordCount;
    }
    return STATUS_SUCCESS;
}

// Unlinks and frees (freeRecord(entry)) every record on the free list, then the area. 0 also for a
// pool whose records are all out (left as it is). A build that failed at its first record made no
// record: its ring and area are given back like a full pool's, so nothing of it stays and it can
// be built again.
template <typename Pool, typename FreeRecord>
NTSTATUS ReleasePool(Pool* pool, FreeRecord freeRecord)
{
    if (pool->BaseVa == nullptr) {
        FreeListDiscard(pool);  // a build that failed before its first buffer holds no record
        return STATUS_UNSUCCESSFUL;
    }
    // RecordCount tells two empty lists apart: records made but all out leave the pool untouched,
    // while no record made at all goes on, so that the ring and area of a failed build are freed.
    if (FreeListEmpty(pool) && pool->RecordCount != 0) {
        return STATUS_SUCCESS;
    }
    if (pool->FreeCount != pool->RecordCount) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "pool released with %u of %u records out",
                 static_cast<unsigned>(pool->RecordCount - pool->FreeCount), static_cast<unsigned>(pool->RecordCount));
    }
    // Frees the records that are on the list. Records still out point into the area about to be
    // deleted, which is why the de-init routines drain the queues before they release the pools.
    FreeListRelease(pool, freeRecord);
    if (pool->OneBlock != 0 && pool->CommonBuffer != nullptr) {
        WdfObjectDelete(pool->CommonBuffer);
    }
    pool->CommonBuffer = nullptr;
    pool->BaseVa = nullptr;
    pool->BaseLa = 0;
    pool->AreaSize = 0;
    pool->FreeCount = 0;
    pool->RecordCount = 0;
    // With everything back at zero or null, DmaqBuildPool sees an unbuilt pool and accepts it
    // again.
    pool->OneBlock = 0;
    return STATUS_SUCCESS;
}

ULONG PortIndexOf(PMP_PORT port)
{
    // A null port yields an index just past the last queue. The callers test the range before they
    // use the port to reach the store, so that one test covers both a missing port and a number
    // out of range.
    return port != nullptr ? port->PortNumber : PORT_NBL_QUEUE_COUNT;
}

}  // namespace

// ================================================================================================
// pools
// ================================================================================================
PUCHAR TxDmaqAllocBufPool(PMP_ADAPTER adapter, PTX_DMAQ_POOL pool, ULONG bufferSize, ULONG count)
{
    return pool != nullptr ? AllocBufPool(adapter, pool, bufferSize, count) : nullptr;
}

PUCHAR RxDmaqAllocBufPool(PMP_ADAPTER adapter, PRX_DMAQ_POOL pool, ULONG bufferSize, ULONG count)
{
    return pool != nullptr ? AllocBufPool(adapter, pool, bufferSize, count) : nullptr;
}

// Builds one transmit pool through DmaqBuildPool, the lambda making a record for each buffer.
// Records of pool 0 index the token table by RecordIndex without a further range test, so the
// count of pool 0 must not exceed the size of that table.
NTSTATUS __TxDmaqInit(PMP_ADAPTER adapter, ULONG poolIndex, ULONG count, ULONG bufferSize)
{
    if (poolIndex >= TX_DMAQ_POOL_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[poolIndex];
    NTSTATUS status = DmaqBuildPool(adapter, pool, count, bufferSize, [&](ULONG n, PUCHAR va, ULONG64 la) {
        PTX_DMAQ_DESC record = nullptr;
        if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&record), sizeof(*record), TAG_ZV50))) {
            return FALSE;
        }
        record->PoolIndex = poolIndex;
        // Unique within the pool. For pool 0 this is the token under which TxDoneWaitq finds the
        // record again.
        record->RecordIndex = static_cast<USHORT>(n);
        record->ApMark = TX_DMAQ_AP_MARK_FREE;
        record->BufferSize = bufferSize;
        record->BufferVa = va;
        record->BufferLa = la;
        InitializeListHead(&record->Link);
        pool->FreeRing[FreeSlot(pool, pool->FreeCount)] = record;  // the build counts it
        return TRUE;
    });
    // This status means that a working pool was already there. It must be told apart from a failed
    // build, because the release below would take that pool down.
    if (status == NDIS_STATUS_INVALID_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "transmit pool %u is already built", static_cast<unsigned>(poolIndex));
        return status;
    }
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "transmit pool %u not built", static_cast<unsigned>(poolIndex));
        (void)__TxDmaqFree(adapter, poolIndex);
        // By now the partial build has been given back, so the caller has nothing to free and may
        // try again.
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Follows the same course as __TxDmaqInit for a receive pool. The records carry no index of their
// own, and the bus address is kept as two 32-bit halves.
NTSTATUS __RxDmaqInit(PMP_ADAPTER adapter, ULONG poolIndex, ULONG count, ULONG bufferSize)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[poolIndex];
    NTSTATUS status = DmaqBuildPool(adapter, pool, count, bufferSize, [&](ULONG, PUCHAR va, ULONG64 la) {
        PRX_DMAQ_DESC record = nullptr;
        if (!NT_SUCCESS(PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&record), sizeof(*record), TAG_ZV50))) {
            return FALSE;
        }
        record->PoolIndex = poolIndex;
        record->BufferSize = bufferSize;
        record->BufferVa = va;
        record->BufferLogicalLow = static_cast<ULONG>(la);
        // A bus address of 0x123456000 is stored as low half 0x23456000 and high half 0x1.
        record->BufferLogicalHigh = static_cast<ULONG>(la >> 32);
        InitializeListHead(&record->Links);
        pool->FreeRing[FreeSlot(pool, pool->FreeCount)] = record;  // the build counts it
        return TRUE;
    });
    if (status == NDIS_STATUS_INVALID_LENGTH) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "receive pool %u is already built", static_cast<unsigned>(poolIndex));
        return status;
    }
    // Reached for a real build failure only, since an already built pool has returned above and
    // keeps its records and its Untouched mark.
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "receive pool %u not built", static_cast<unsigned>(poolIndex));
        (void)__RxDmaqFree(adapter, poolIndex);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    pool->Untouched = TRUE;  // common buffers come zero-filled
    return STATUS_SUCCESS;
}

// Releases one pool. The result is STATUS_UNSUCCESSFUL when there was no area to release, and
// success also when all records are out and the pool was left as it is, so success alone does not
// prove that the memory is gone.
NTSTATUS __TxDmaqFree(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= TX_DMAQ_POOL_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    return ReleasePool(&Store(adapter).TxDmaqPool[poolIndex],
                       [](PTX_DMAQ_DESC record) { PlatformFreeMemory(record, sizeof(TX_DMAQ_DESC)); });
}

NTSTATUS __RxDmaqFree(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    // Cleared before the release, so the mark does not outlive the zero-filled buffers it speaks
    // of; a new build sets it again.
    Store(adapter).RxDmaqPool[poolIndex].Untouched = FALSE;
    return ReleasePool(&Store(adapter).RxDmaqPool[poolIndex],
                       [](PRX_DMAQ_DESC record) { PlatformFreeMemory(record, sizeof(RX_DMAQ_DESC)); });
}

// Builds a transmit pool, then the queues that go with it: pool 1 brings TxDWaitq, another index
// brings the rest. When a queue is refused, its status is returned with the pool and the earlier
// queues left standing; TxDmaqDeInit can release them.
NTSTATUS TxDmaqInit(PMP_ADAPTER adapter, ULONG poolIndex, ULONG count, ULONG bufferSize)
{
    NTSTATUS status = __TxDmaqInit(adapter, poolIndex, count, bufferSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (poolIndex == 1) {
        return CreateQueue(&Store(adapter).TxDWaitq, "TxDWaitq", 0);
    }
    status = CreateQueues(Store(adapter).TxProcq, "TxProcq");
    if (NT_SUCCESS(status)) {
        // The table starts empty with the adapter and every entry into and exit from the list keeps
        // it in step, so an empty queue has an empty table.
        Store(adapter).TxDoneWaitq.ByToken = Store(adapter).TxDoneWaitByToken;
        // The table pointer is set before the queue is created, so that whoever finds the queue
        // created also finds its table.
        status = CreateQueue(&Store(adapter).TxDoneWaitq, "TxDoneWaitq", 0);
    }
    if (NT_SUCCESS(status)) {
        status = CreateQueues(Store(adapter).TxBmcPsq, "TxBmcPsq");
    }
    if (NT_SUCCESS(status)) {
        status = CreateQueues(Store(adapter).TxUcPsq, "TxUcPsq");
    }
    if (NT_SUCCESS(status)) {
        status = CreateQueue(&Store(adapter).TxNblq, "TxNblq", 0);
    }
    if (NT_SUCCESS(status)) {
        status = CreateQueue(&Store(adapter).TxEapolq, "TxEapolq", 0);
    }
    // The ports' buffer-list queues hold entries of the allocator that port termination frees:
    // they are set up once and keep what they hold.
    for (ULONG p = 0; NT_SUCCESS(status) && p < PORT_NBL_QUEUE_COUNT; ++p) {
        // CreateQueue would refuse a port queue that still holds entries and so fail a later init.
        // Skipping the queues that exist lets the adapter be set up again while the ports keep
        // their entries.
        if (!QueueExists(&Store(adapter).PortNblFreeq[p])) {
            status = CreateQueue(&Store(adapter).PortNblFreeq[p], "port buffer-list free queue", p);
        }
        if (NT_SUCCESS(status) && !QueueExists(&Store(adapter).PortNblWaitq[p])) {
            status = CreateQueue(&Store(adapter).PortNblWaitq[p], "port buffer-list wait queue", p);
        }
    }
    return status;
}

// Each receive pool has a RxProcq of the same index. The reorder queues and RxSysWaitq exist once
// for the adapter and are created along with pool 0 alone.
NTSTATUS RxDmaqInit(PMP_ADAPTER adapter, ULONG poolIndex, ULONG count, ULONG bufferSize)
{
    NTSTATUS status = __RxDmaqInit(adapter, poolIndex, count, bufferSize);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = CreateQueue(&Store(adapter).RxProcq[poolIndex], "RxProcq", poolIndex);
    if (NT_SUCCESS(status) && poolIndex == 0) {
        status = CreateQueues(Store(adapter).RxReorderq, "RxReorderq");
    }
    if (NT_SUCCESS(status) && poolIndex == 0) {
        status = CreateQueue(&Store(adapter).RxSysWaitq, "RxSysWaitq", 0);
    }
    return status;
}

// The queues are emptied first, because the pools can free only the records on their free lists.
// The queues themselves stay created and empty, which CreateQueue accepts at the next init.
VOID TxDmaqDeInit(PMP_ADAPTER adapter)
{
    DrainTxQueue(adapter, &Store(adapter).TxDWaitq, "TxDWaitq", 0);
    DrainTxQueue(adapter, &Store(adapter).TxDoneWaitq, "TxDoneWaitq", 0);
    DrainTxQueues(adapter, Store(adapter).TxProcq, "TxProcq");
    DrainTxQueues(adapter, Store(adapter).TxBmcPsq, "TxBmcPsq");
    DrainTxQueues(adapter, Store(adapter).TxUcPsq, "TxUcPsq");
    DrainTxQueue(adapter, &Store(adapter).TxNblq, "TxNblq", 0);
    DrainTxQueue(adapter, &Store(adapter).TxEapolq, "TxEapolq", 0);
    for (ULONG p = 0; p < TX_DMAQ_POOL_COUNT; ++p) {
        (void)__TxDmaqFree(adapter, p);
    }
}

VOID RxDmaqDeInit(PMP_ADAPTER adapter)
{
    // The records attached to the receive ring slots go home first.
    PPCI_HIF_CONTEXT hif = adapter != nullptr ? adapter->HifContext : nullptr;
    if (hif != nullptr) {
        for (PCI_RX_RING& ring : hif->RxRing) {
            for (DMA_RING_SLOT& slot : ring.Slots) {
                if (slot.Record != nullptr) {
                    RxDmaqFree(adapter, slot.Record);
                    // The slot must forget its record: the record is back in its pool, and a
                    // second pass over the ring would otherwise return it twice.
                    slot.Record = nullptr;
                }
            }
        }
    }
    for (ULONG r = 0; r < RX_DMAQ_POOL_COUNT; ++r) {
        (void)RxProcqFree(adapter, r);
    }
    // As on the transmit side, all the queues are drained before the pools below are released, so
    // that waiting records are on the free lists by then.
    for (ULONG a = 0; a < RX_REORDERQ_COUNT; ++a) {
        DrainRxQueue(adapter, &Store(adapter).RxReorderq[a], "RxReorderq", a);
    }
    DrainRxQueue(adapter, &Store(adapter).RxSysWaitq, "RxSysWaitq", 0);
    for (ULONG p = 0; p < RX_DMAQ_POOL_COUNT; ++p) {
        (void)__RxDmaqFree(adapter, p);
    }
}

// ================================================================================================
// take and return
// ================================================================================================
PTX_DMAQ_DESC TxDmaqAlloc(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= TX_DMAQ_POOL_COUNT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "transmit pool %u does not exist", static_cast<unsigned>(poolIndex));
        return nullptr;
    }
    PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[poolIndex];
    PTX_DMAQ_DESC record = nullptr;
    LockPool(pool);
    if (pool->BaseVa != nullptr && pool->FreeCount != 0) {
        record = FreeTakeHead(pool);
    }
    UnlockPool(pool);
    if (record == nullptr) {
        // Traced after the pool's lock is released, which keeps the hold short.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "transmit pool %u is empty", static_cast<unsigned>(poolIndex));
    }
    return record;
}

namespace {

// A record going home: everything a use of it filled is cleared.
void ResetTxRecord(PTX_DMAQ_DESC record)
{
    // Pool and record index, buffer size and buffer addresses are left out on purpose: they belong
    // to the record for its whole life, and TxDmaqFree needs the pool index right after this.
    record->Origin = 0;
    record->FrameLength = 0;
    record->EnqueueTime = 0;
    record->Port = nullptr;
    record->SendContext = nullptr;
    record->Frame = nullptr;
    record->FirstBufferData = nullptr;
    record->FirstBufferLength = 0;
    record->FirstBufferLa = 0;
    record->MoreFollow = 0;
    record->BytesUsed = 0;
    record->OsBufferList = nullptr;
    record->OsBuffer = nullptr;
    record->DataOffset = 0;
    record->PairwiseEapolKey = 0;
    record->SideInfo = nullptr;
    record->TxQueue = nullptr;
    record->TxQueueContext = nullptr;
    record->StationIndex = 0;
    record->GroupAddressed = 0;
    record->QosInserted = 0;
    record->ApMark = TX_DMAQ_AP_MARK_FREE;
    record->DataClass = 0;
    record->UserPriority = 0;
    record->AccessCategory = 0;
}

BOOLEAN TxRecordOfAPool(const TX_DMAQ_DESC* record)
{
    // Guards the pool lookup: the index is used on the pool array and as a bit number, so a record
    // with an index out of range must go no further.
    if (record == nullptr || record->PoolIndex >= TX_DMAQ_POOL_COUNT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "transmit record of no pool returned");
        return FALSE;
    }
    return TRUE;
}

}  // namespace

VOID TxDmaqFree(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (!TxRecordOfAPool(record)) {
        return;
    }
    // Cleared before the record is listed, while it still belongs to this caller. Once it is on
    // the free list another context may take it and begin to fill it.
    ResetTxRecord(record);
    PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[record->PoolIndex];
    LockPool(pool);
    (void)FreeAppend(pool, record);
    UnlockPool(pool);
}

VOID TxDmaqFreeMany(PMP_ADAPTER adapter, PTX_DMAQ_DESC* records, ULONG count)
{
    if (records == nullptr) {
        return;
    }
    // The pools the records come from (a bit each): a pool none of them comes from is not visited.
    ULONG poolsSeen = 0;
    // Stays TRUE only when no entry was null or without a valid pool. The single-hold path needs
    // that, since it copies the array as it stands into the ring.
    BOOLEAN allOfAPool = TRUE;
    for (ULONG k = 0; k < count; ++k) {
        if (TxRecordOfAPool(records[k])) {
            ResetTxRecord(records[k]);
            poolsSeen |= 1u << records[k]->PoolIndex;
        } else {
            allOfAPool = FALSE;
        }
    }
    // A value with one bit set has nothing in common with itself minus one: 2 & 1 is 0, so pool 1
    // alone takes the fast path, while 3 & 2 is 2, so records of pools 0 and 1 go to the loop
    // below.
    if (allOfAPool && count != 0 && (poolsSeen & (poolsSeen - 1)) == 0) {
        // All of one pool (a transmit-done report's frames): appended in one hold, in their order.
        PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[records[0]->PoolIndex];
        LockPool(pool);
        FreeAppendMany(pool, records, count);
        UnlockPool(pool);
        return;
    }
    // Mixed batches are handled pool by pool, so that each pool's lock is taken once however its
    // records are scattered. Null entries are skipped, and a pool index out of range never equals
    // p, so the refused records stay out.
    for (ULONG p = 0; p < TX_DMAQ_POOL_COUNT; ++p) {
        if ((poolsSeen & (1u << p)) == 0) {
            continue;
        }
        PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[p];
        BOOLEAN locked = FALSE;
        for (ULONG k = 0; k < count; ++k) {
            if (records[k] == nullptr || records[k]->PoolIndex != p) {
                continue;
            }
            if (!locked) {
                LockPool(pool);
                locked = TRUE;
            }
            (void)FreeAppend(pool, records[k]);
        }
        if (locked) {
            UnlockPool(pool);
        }
    }
}

// Fills the array from its start and returns how many entries were filled. Entries past that
// number are not written, so the caller must go by the result; a partly served request is not
// traced.
ULONG TxDmaqAllocMany(PMP_ADAPTER adapter, ULONG poolIndex, PTX_DMAQ_DESC* records, ULONG count)
{
    if (poolIndex >= TX_DMAQ_POOL_COUNT || records == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "transmit pool %u does not exist", static_cast<unsigned>(poolIndex));
        return 0;
    }
    PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[poolIndex];
    ULONG taken = 0;
    LockPool(pool);
    if (pool->BaseVa != nullptr && pool->FreeCount != 0) {
        // The records' addresses come off the ring in their order, a copy of at most two runs of
        // it; the records themselves are not touched here.
        taken = FreeTakeMany(pool, records, count);
    }
    UnlockPool(pool);
    if (taken == 0 && count != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MEM, "transmit pool %u is empty", static_cast<unsigned>(poolIndex));
    }
    return taken;
}

// Gives back records that were taken and not used. Their fields are not reset, so a record that
// has been filled must go through TxDmaqFree instead.
VOID TxDmaqUnallocMany(PMP_ADAPTER adapter, ULONG poolIndex, PTX_DMAQ_DESC* records, ULONG count)
{
    if (poolIndex >= TX_DMAQ_POOL_COUNT || records == nullptr || count == 0) {
        return;
    }
    PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[poolIndex];
    LockPool(pool);
    // Pushed from last to first so that the old order returns. With records A, B, C, first C goes
    // in front, then B, then A, and the next take yields A, B, C again.
    for (ULONG k = count; k > 0; --k) {
        (void)FreePushHead(pool, records[k - 1]);
    }
    UnlockPool(pool);
}

// A snapshot under the lock; by the time the caller acts on it, others may have taken records.
ULONG TxDmaqGetFreeCount(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= TX_DMAQ_POOL_COUNT) {
        return 0;
    }
    PTX_DMAQ_POOL pool = &Store(adapter).TxDmaqPool[poolIndex];
    LockPool(pool);
    ULONG count = pool->FreeCount;
    UnlockPool(pool);
    return count;
}

PRX_DMAQ_DESC RxDmaqAlloc(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "receive pool %u does not exist", static_cast<unsigned>(poolIndex));
        return nullptr;
    }
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[poolIndex];
    PRX_DMAQ_DESC record = nullptr;
    LockPool(pool);
    if (pool->BaseVa != nullptr && pool->FreeCount != 0) {
        record = FreeTakeHead(pool);
    } else {
        adapter->RxAllocFailCount += 0x10000;
        // One bit per pool: pool 1 sets the value 2. The mask is shared by pools that have
        // separate locks, so the pool's lock alone does not protect it and the update has to be
        // atomic.
        __atomic_fetch_or(&adapter->RxExhaustMask, 1u << poolIndex, __ATOMIC_SEQ_CST);
    }
    UnlockPool(pool);
    return record;
}

// Takes up to count records in one hold and returns the number. A shortage shows in the result
// alone: unlike RxDmaqAlloc, this routine leaves RxAllocFailCount and RxExhaustMask as they are.
ULONG RxDmaqAllocMany(PMP_ADAPTER adapter, ULONG poolIndex, PRX_DMAQ_DESC* records, ULONG count)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT || records == nullptr) {
        return 0;
    }
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[poolIndex];
    ULONG taken = 0;
    LockPool(pool);
    if (pool->BaseVa != nullptr) {
        // The records' addresses come off the ring; the records themselves are not touched here.
        taken = FreeTakeMany(pool, records, count);
        // The pointers the next take of as many will copy.
        RxFreeRingHint(reinterpret_cast<const void* const*>(pool->FreeRing), pool->FreeHead, pool->FreeCapacity, count);
    }
    UnlockPool(pool);
    return taken;
}

// Puts unused records back at the head in their old order, as TxDmaqUnallocMany does. Untouched
// keeps its value here, whereas RxDmaqReturnToPool clears it for records that come back from use.
VOID RxDmaqUnallocMany(PMP_ADAPTER adapter, ULONG poolIndex, PRX_DMAQ_DESC* records, ULONG count)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT || records == nullptr || count == 0) {
        return;
    }
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[poolIndex];
    LockPool(pool);
    for (ULONG k = count; k > 0; --k) {
        (void)FreePushHead(pool, records[k - 1]);
    }
    UnlockPool(pool);
}

VOID RxDmaqReturnToPool(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[record->PoolIndex];
    if (pool->BaseVa == nullptr) {
        // The pool was never built (or is already released): the record is not one of its own.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive record returned to pool %u, which does not exist",
                 static_cast<unsigned>(record->PoolIndex));
        return;
    }
    LockPool(pool);
    // A refused record changes nothing else: neither Untouched nor the exhaustion bit is cleared
    // when the pool gained no record.
    if (!FreeAppend(pool, record)) {
        UnlockPool(pool);
        return;
    }
    pool->Untouched = FALSE;
    // The plain load spares the atomic update in the usual case of no exhausted pool. This pool's
    // bit is set and cleared under this same lock, so it cannot change between the test and the
    // update; bits of other pools are preserved by the atomic AND.
    if (__atomic_load_n(&adapter->RxExhaustMask, __ATOMIC_ACQUIRE) != 0) {
        __atomic_fetch_and(&adapter->RxExhaustMask, ~(1u << record->PoolIndex), __ATOMIC_SEQ_CST);
    }
    UnlockPool(pool);
}

// TRUE from a successful build until the first record is returned through RxDmaqReturnToPool, so
// long as the pool is not released. A pool index out of range reports FALSE.
BOOLEAN RxDmaqPoolUntouched(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT) {
        return FALSE;
    }
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[poolIndex];
    LockPool(pool);
    const BOOLEAN untouched = pool->Untouched;
    UnlockPool(pool);
    return untouched;
}

ULONG RxDmaqGetFreeCount(PMP_ADAPTER adapter, ULONG poolIndex)
{
    if (poolIndex >= RX_DMAQ_POOL_COUNT) {
        return 0;
    }
    PRX_DMAQ_POOL pool = &Store(adapter).RxDmaqPool[poolIndex];
    LockPool(pool);
    ULONG count = pool->FreeCount;
    UnlockPool(pool);
    return count;
}

// ================================================================================================
// TxProcq
// ================================================================================================
VOID TxProcqEnqueue(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, UCHAR ac, BOOLEAN atHead)
{
    if (record == nullptr || ac >= TX_PROCQ_COUNT || !QueueExists(&Store(adapter).TxProcq[ac])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TxProcq %u: no record or no queue", static_cast<unsigned>(ac));
        return;
    }
    Enqueue(&Store(adapter).TxProcq[ac], &record->Link, atHead);
}

PTX_DMAQ_DESC TxProcqDequeue(PMP_ADAPTER adapter, UCHAR ac)
{
    return ac < TX_PROCQ_COUNT ? TxOf(DequeueHead(&Store(adapter).TxProcq[ac])) : nullptr;
}

// Removes the first record for this receiver and leaves the others in their order. Calling it
// until it returns null clears one peer's frames out of the category.
PTX_DMAQ_DESC TxProcqDequeueByPeerAddr(PMP_ADAPTER adapter, UCHAR ac, const UCHAR* address)
{
    if (ac >= TX_PROCQ_COUNT) {
        return nullptr;
    }
    return TxOf(DequeueFirst(&Store(adapter).TxProcq[ac], [&](PLIST_ENTRY e) { return PeerIs(e, address) != 0; }));
}

PTX_DMAQ_DESC TxProcqDequeueByPort(PMP_ADAPTER adapter, UCHAR ac, USHORT portIndex)
{
    if (ac >= TX_PROCQ_COUNT) {
        return nullptr;
    }
    return TxOf(DequeueFirst(&Store(adapter).TxProcq[ac], [&](PLIST_ENTRY e) { return PortIs(e, portIndex) != 0; }));
}

ULONG TxProcqGetCount(PMP_ADAPTER adapter, UCHAR ac)
{
    return ac < TX_PROCQ_COUNT ? LockedCount(&Store(adapter).TxProcq[ac]) : 0;
}

// ================================================================================================
// TxDoneWaitq
// ================================================================================================
VOID TxDmaqDetachQueue(PMP_ADAPTER adapter, PVOID queueContext)
{
    if (adapter == nullptr || queueContext == nullptr) {
        return;
    }
    DMAQ_STORE& store = Store(adapter);
    auto detach = [queueContext](PDMAQ_QUEUE queue) {
        if (!QueueExists(queue)) {
            return;
        }
        DmaqLockQueue(queue);
        for (PLIST_ENTRY e = queue->Head.Flink; e != &queue->Head; e = e->Flink) {
            PTX_DMAQ_DESC record = TxOf(e);
            if (record->TxQueueContext == queueContext) {
                // Both fields go together. TxDoneWaitQTailToTxProcessQHead completes a record
                // without a buffer list through its SideInfo; with that cleared, such a record is
                // simply returned to its pool.
                record->TxQueueContext = nullptr;
                record->SideInfo = nullptr;
            }
        }
        DmaqUnlockQueue(queue);
    };
    detach(&store.TxDoneWaitq);
    detach(&store.TxDWaitq);
    for (DMAQ_QUEUE& q : store.TxProcq) {
        detach(&q);
    }
    for (DMAQ_QUEUE& q : store.TxBmcPsq) {
        detach(&q);
    }
    for (DMAQ_QUEUE& q : store.TxUcPsq) {
        detach(&q);
    }
}

namespace {

// Whether the frame's receiver address (header bytes 4-9) is a group address: read while the header
// is still warm from the hard transmit, so that its completion need not touch it again.
UCHAR GroupAddressed(const TX_DMAQ_DESC* record)
{
    // Bit 0 of the first address byte marks a group address: 0x01 or 0xFF as the first byte gives
    // 1, 0x02 gives 0. A length of 10 guarantees that all of bytes 4 to 9 is present.
    return static_cast<UCHAR>(record->Frame != nullptr && record->FrameLength >= 10 && (record->Frame[4] & 0x01) != 0);
}

}  // namespace

VOID TxDoneWaitqEnqueue(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (record == nullptr || !QueueExists(&Store(adapter).TxDoneWaitq)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TxDoneWaitq: no record or no queue");
        return;
    }
    if (record->EnqueueTime == 0) {
        // Not stamped by its submitter (the transmit advance reads the clock once for its batch).
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        record->EnqueueTime = static_cast<ULONG64>(now.QuadPart);
    }
    // The clock and the header are read before the lock is taken, while the record still belongs
    // to this context, so the spin lock is held only for the linking.
    record->GroupAddressed = GroupAddressed(record);
    PDMAQ_QUEUE queue = &Store(adapter).TxDoneWaitq;
    DmaqLockQueue(queue);
    InsertWaiting(queue, record);
    SetCount(queue, queue->Count + 1);
    DmaqUnlockQueue(queue);
}

VOID TxDoneWaitqEnqueueMany(PMP_ADAPTER adapter, PTX_DMAQ_DESC* records, ULONG count)
{
    PDMAQ_QUEUE queue = &Store(adapter).TxDoneWaitq;
    if (records == nullptr || !QueueExists(queue)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TxDoneWaitq: no records or no queue");
        return;
    }
    // The clock is read at most once, at the first record without a stamp, and all such records of
    // the batch share that time. Records stamped by their submitter keep their own. Entries of the
    // array must not be null, as they are not tested.
    ULONG64 now = 0;
    for (ULONG k = 0; k < count; ++k) {
        if (records[k]->EnqueueTime == 0) {
            if (now == 0) {
                LARGE_INTEGER t;
                KeQuerySystemTime(&t);
                now = static_cast<ULONG64>(t.QuadPart);
            }
            records[k]->EnqueueTime = now;
        }
        records[k]->GroupAddressed = GroupAddressed(records[k]);
    }
    DmaqLockQueue(queue);
    for (ULONG k = 0; k < count; ++k) {
        InsertWaiting(queue, records[k]);
    }
    // One store of the new count after the whole batch; until then the list is longer than its
    // count, which the lock hides from those who take it.
    SetCount(queue, queue->Count + count);
    DmaqUnlockQueue(queue);
}

VOID TxDoneWaitqDequeueMany(PMP_ADAPTER adapter, const ULONG* tokens, ULONG count, PTX_DMAQ_DESC* records)
{
    if (tokens == nullptr || records == nullptr) {
        return;
    }
    PDMAQ_QUEUE queue = &Store(adapter).TxDoneWaitq;
    // Even with nothing to look up, the result array is filled with nulls, so the caller can read
    // records[k] for each of its tokens.
    if (!QueueExists(queue) || QuickCount(queue) == 0 || count == 0) {
        for (ULONG k = 0; k < count; ++k) {
            records[k] = nullptr;
        }
        return;
    }
    // A token's slot holds a record of transmit pool 0 whose index is the token: it leaves the list
    // and its slot, and the count goes down once for the records taken.
    DmaqLockQueue(queue);
    ULONG taken = 0;
    for (ULONG k = 0; k < count; ++k) {
        const ULONG token = tokens[k];
        // Tokens outside the table yield null. So does the second of two equal tokens, since the
        // first has already emptied the slot; a record is therefore never handed out twice.
        PTX_DMAQ_DESC record = token < TX_DONE_TOKEN_COUNT ? queue->ByToken[token] : nullptr;
        if (record != nullptr) {
            (void)RemoveEntryList(&record->Link);
            queue->ByToken[token] = nullptr;
            record->EnqueueTime = 0;
            ++taken;
        }
        records[k] = record;
    }
    SetCount(queue, queue->Count - taken);
    DmaqUnlockQueue(queue);
}

PTX_DMAQ_DESC TxDoneWaitqDequeue(PMP_ADAPTER adapter, ULONG key)
{
    // The key chooses the way to search: a token below TX_DONE_TOKEN_COUNT names a slot,
    // TX_DONE_WAITQ_HEAD asks for the oldest entry in the list, and TX_DONE_WAITQ_AGEOUT for the
    // first one that has waited too long. Other keys find nothing.
    PDMAQ_QUEUE queue = &Store(adapter).TxDoneWaitq;
    if (!QueueExists(queue) || QuickCount(queue) == 0) {
        return nullptr;
    }
    PLIST_ENTRY found = nullptr;
    DmaqLockQueue(queue);
    if (key < TX_DONE_TOKEN_COUNT) {
        PTX_DMAQ_DESC record = queue->ByToken[key];
        found = record != nullptr ? &record->Link : nullptr;
    }
    if (found == nullptr && key == TX_DONE_WAITQ_HEAD && !IsListEmpty(&queue->Head)) {
        found = queue->Head.Flink;
    }
    if (found == nullptr && key == TX_DONE_WAITQ_AGEOUT) {
        // Times and the limit in 64 bits: a 32-bit product of the limit would wrap at 430 s, and a
        // 32-bit elapsed time would make a frame older than 429 s look young.
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        const ULONG64 current = static_cast<ULONG64>(now.QuadPart);
        const ULONG64 limit =
            static_cast<ULONG64>(adapter != nullptr ? adapter->RegistryBlock.AgeoutMsduReport : 0) * kSystemTimeUnitsPerSecond;
        for (PLIST_ENTRY e = queue->Head.Flink; e != &queue->Head; e = e->Flink) {
            PTX_DMAQ_DESC record = TxOf(e);
            // If the system clock was set back, the stamp lies in the future and the elapsed time
            // is taken as 0; an unsigned subtraction would give a huge value and age the record
            // out at once. A setting of 5 gives a limit of 50,000,000 units of 100 ns.
            const ULONG64 elapsed = current >= record->EnqueueTime ? current - record->EnqueueTime : 0;
            if (elapsed >= limit) {
                record->EnqueueTime = 0;
                found = e;
                break;
            }
        }
        if (found == nullptr && adapter != nullptr) {
            // Written only when a sweep finds nothing left to age out. A caller that repeats the
            // call until it gets null thus leaves the time at which the queue was last found free
            // of overdue records.
            adapter->TxDoneAgeSweepTime = current;
        }
    }
    if (found != nullptr) {
        // All three ways of searching end here, so the list, the count and the token slot are
        // updated in one place.
        Unlink(queue, found);
    }
    DmaqUnlockQueue(queue);
    return Departed(TxOf(found));
}

// Takes the newest entry instead of the oldest. The requeue after recovery relies on this to
// rebuild the order by inserting at the head.
PTX_DMAQ_DESC TxDoneWaitqDequeueTail(PMP_ADAPTER adapter)
{
    PDMAQ_QUEUE queue = &Store(adapter).TxDoneWaitq;
    if (!QueueExists(queue) || QuickCount(queue) == 0) {
        return nullptr;
    }
    PLIST_ENTRY found = nullptr;
    DmaqLockQueue(queue);
    if (!IsListEmpty(&queue->Head)) {
        found = queue->Head.Blink;
        Unlink(queue, found);
    }
    DmaqUnlockQueue(queue);
    return Departed(TxOf(found));
}

PTX_DMAQ_DESC TxDoneWaitqDequeueByPeerAddr(PMP_ADAPTER adapter, const UCHAR* address)
{
    return Departed(TxOf(DequeueFirst(&Store(adapter).TxDoneWaitq, [&](PLIST_ENTRY e) { return PeerIs(e, address) != 0; })));
}

PTX_DMAQ_DESC TxDoneWaitqDequeueByPort(PMP_ADAPTER adapter, USHORT portIndex)
{
    return Departed(TxOf(DequeueFirst(&Store(adapter).TxDoneWaitq, [&](PLIST_ENTRY e) { return PortIs(e, portIndex) != 0; })));
}

ULONG TxDoneWaitqGetCount(PMP_ADAPTER adapter)
{
    return LockedCount(&Store(adapter).TxDoneWaitq);
}

VOID TxDoneWaitqStat(PMP_ADAPTER adapter)
{
    PDMAQ_QUEUE queue = &Store(adapter).TxDoneWaitq;
    if (!QueueExists(queue)) {
        return;
    }
    // Counted under the lock and printed after it, so that no trace is written while the spin lock
    // is held. Records without a port, or with a port number past the array, are left out of the
    // figures.
    ULONG perPort[MP_MAX_PORTS] = {};
    DmaqLockQueue(queue);
    for (PLIST_ENTRY e = queue->Head.Flink; e != &queue->Head; e = e->Flink) {
        PMP_PORT port = TxOf(e)->Port;
        if (port != nullptr && port->PortNumber < MP_MAX_PORTS) {
            ++perPort[port->PortNumber];
        }
    }
    DmaqUnlockQueue(queue);
    for (ULONG p = 0; p < MP_MAX_PORTS; ++p) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "TxDoneWaitq: port %u has %u records waiting", static_cast<unsigned>(p),
                 static_cast<unsigned>(perPort[p]));
    }
}

namespace {

// Whether the list is already in the port's pending chain.
bool InPendingChain(const MP_PORT* port, const NET_BUFFER_LIST* nbl)
{
    // A walk along the whole chain, so its cost grows with the chain's length. It relies on the
    // chain ending in null, which the append in the requeue routine ensures by clearing Next
    // first.
    for (const NET_BUFFER_LIST* at = port->PendingNblHead; at != nullptr; at = at->Next) {
        if (at == nbl) {
            return true;
        }
    }
    return false;
}

}  // namespace

VOID TxDoneWaitQTailToTxProcessQHead(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    // All ports are checked before a record is moved, so a missing port ends the routine with the
    // queues still as they were. A chain that is already pending is only traced, and new lists are
    // appended to it.
    for (ULONG p = 0; p < adapter->PortCount && p < MP_MAX_PORTS; ++p) {
        PMP_PORT port = adapter->PortList[p];
        if (port == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "requeue after recovery: port %u missing", static_cast<unsigned>(p));
            return;
        }
        if (port->PendingNblHead != nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "requeue after recovery: port %u has a pending chain",
                     static_cast<unsigned>(p));
        }
    }
    // Tail first, each to the head of its access category: the earlier frames stay in front.
    for (PTX_DMAQ_DESC record = TxDoneWaitqDequeueTail(adapter); record != nullptr;
         record = TxDoneWaitqDequeueTail(adapter)) {
        // Counted again when it is submitted again.
        N6PciTxUncountUnreported(adapter, record);
        PNET_BUFFER_LIST nbl = static_cast<PNET_BUFFER_LIST>(record->OsBufferList);
        if (nbl != nullptr) {
            nbl->Next = nullptr;
        }
        // An access category out of range is sent to the last queue, so the record is not refused
        // by TxProcqEnqueue and lost.
        const UCHAR ac = record->AccessCategory < TX_PROCQ_COUNT ? record->AccessCategory : TX_PROCQ_COUNT - 1;
        TxProcqEnqueue(adapter, record, ac, TRUE);
    }
    BOOLEAN noContext = FALSE;
    for (UCHAR ac = 0; ac < TX_PROCQ_COUNT; ++ac) {
        // With A, B, C waiting for completion and D still in TxProcq of the same category, the
        // first loop inserts C, B, then A at the head, so this loop meets A, B, C, D. Categories
        // are emptied in rising index order.
        for (PTX_DMAQ_DESC record = TxProcqDequeue(adapter, ac); record != nullptr; record = TxProcqDequeue(adapter, ac)) {
            PNET_BUFFER_LIST nbl = static_cast<PNET_BUFFER_LIST>(record->OsBufferList);
            if (nbl != nullptr && !noContext && record->Origin == TX_DMAQ_ORIGIN_OS && nbl->Context == nullptr) {
                // From here on nothing is handed back: a list without its context word is not one the
                // buffer-list send path could send again.
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "requeue after recovery: buffer list without context word");
                noContext = TRUE;
            }
            if (nbl == nullptr && record->SideInfo != nullptr) {
                // A NetAdapterCx packet has no chain to be sent again from: it is completed as failed,
                // so that the queue's later packets are not held behind one that would never finish.
                PlatformIndicateXmitPktToNdis(adapter, record, STATUS_UNSUCCESSFUL);
                continue;
            }
            PMP_PORT port = record->Port;
            // A record that cannot be sent again from a pending chain goes straight back to its
            // pool. After noContext is set, this covers the remaining records that have a buffer
            // list.
            if (nbl == nullptr || noContext || port == nullptr) {
                TxDmaqFree(adapter, record);
                continue;
            }
            // Each net buffer of a list had its own record, and each carries the list: the list joins
            // the chain once (a second append would link it to itself and cut what followed it off).
            if (!InPendingChain(port, nbl)) {
                nbl->Next = nullptr;
                // PendingNblTail is read only when the chain has a head, so an old tail value left
                // beside an empty chain does no harm.
                if (port->PendingNblHead == nullptr) {
                    port->PendingNblHead = nbl;
                } else {
                    port->PendingNblTail->Next = nbl;
                }
                port->PendingNblTail = nbl;
            }
            // Called for each record, also when its list was already in the chain, because every
            // net buffer has a record of its own to settle while the list is appended once.
            PlatformIndicateXmitPktToNdisWhenSER(adapter, record, STATUS_SUCCESS);
        }
    }
}

// ================================================================================================
// TxDWaitq
// ================================================================================================
VOID TxDWaitqEnqueue(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (record == nullptr || !QueueExists(&Store(adapter).TxDWaitq)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "TxDWaitq: no record or no queue");
        return;
    }
    Enqueue(&Store(adapter).TxDWaitq, &record->Link, FALSE);
}

PTX_DMAQ_DESC TxDWaitqDequeue(PMP_ADAPTER adapter, PVOID bufferVa)
{
    // A null bufferVa accepts the first entry and so takes the head; otherwise the record whose
    // buffer starts at exactly that address is taken, wherever it stands.
    return TxOf(DequeueFirst(&Store(adapter).TxDWaitq,
                             [&](PLIST_ENTRY e) { return bufferVa == nullptr || TxOf(e)->BufferVa == bufferVa; }));
}

ULONG TxDWaitqGetCount(PMP_ADAPTER adapter)
{
    return LockedCount(&Store(adapter).TxDWaitq);
}

// ================================================================================================
// TxNblq, TxEapolq, RxSysWaitq
// ================================================================================================
PTX_DMAQ_DESC TxEapolqDequeue(PMP_ADAPTER adapter) { return TxOf(DequeueHead(&Store(adapter).TxEapolq)); }

ULONG TxEapolqGetCount(PMP_ADAPTER adapter) { return LockedCount(&Store(adapter).TxEapolq); }

VOID TxDmaqSetEapolHold(PMP_ADAPTER adapter, UCHAR hold)
{
    DMAQ_STORE& q = Store(adapter);
    // EapolHold is guarded by TxBlockLock and not by a queue's lock. The previous IRQL stays in a
    // local, so nothing shared is needed to release it.
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&q.TxBlockLock);
    q.EapolHold = hold;
    KeReleaseSpinLock(&q.TxBlockLock, irql);
}

// ================================================================================================
// power-save queues
// ================================================================================================
VOID TxBmcPsqEnqueue(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, ULONG portIndex)
{
    if (record == nullptr || portIndex >= TX_BMC_PSQ_COUNT || !QueueExists(&Store(adapter).TxBmcPsq[portIndex])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TxBmcPsq %u: no record or no queue", static_cast<unsigned>(portIndex));
        return;
    }
    Enqueue(&Store(adapter).TxBmcPsq[portIndex], &record->Link, FALSE);
}

PTX_DMAQ_DESC TxBmcPsqDequeue(PMP_ADAPTER adapter, ULONG portIndex)
{
    return portIndex < TX_BMC_PSQ_COUNT ? TxOf(DequeueHead(&Store(adapter).TxBmcPsq[portIndex])) : nullptr;
}

PTX_DMAQ_DESC TxBmcPsqDequeueByPeerAddr(PMP_ADAPTER adapter, ULONG portIndex, const UCHAR* address)
{
    if (portIndex >= TX_BMC_PSQ_COUNT) {
        return nullptr;
    }
    return TxOf(DequeueFirst(&Store(adapter).TxBmcPsq[portIndex], [&](PLIST_ENTRY e) { return PeerIs(e, address) != 0; }));
}

PTX_DMAQ_DESC TxBmcPsqDequeueByPort(PMP_ADAPTER adapter, ULONG portIndex)
{
    if (portIndex >= TX_BMC_PSQ_COUNT) {
        return nullptr;
    }
    // The port index serves twice, to choose the queue and to test the records in it: a record
    // queued here whose own port has another number is passed over.
    return TxOf(DequeueFirst(&Store(adapter).TxBmcPsq[portIndex],
                             [&](PLIST_ENTRY e) { return PortIs(e, static_cast<USHORT>(portIndex)) != 0; }));
}

ULONG TxBmcPsqGetCount(PMP_ADAPTER adapter, ULONG portIndex)
{
    return portIndex < TX_BMC_PSQ_COUNT ? LockedCount(&Store(adapter).TxBmcPsq[portIndex]) : 0;
}

VOID TxUcPsqEnqueue(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, ULONG stationIndex)
{
    if (record == nullptr || stationIndex >= TX_UC_PSQ_COUNT || !QueueExists(&Store(adapter).TxUcPsq[stationIndex])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TxUcPsq %u: no record or no queue", static_cast<unsigned>(stationIndex));
        return;
    }
    Enqueue(&Store(adapter).TxUcPsq[stationIndex], &record->Link, FALSE);
}

PTX_DMAQ_DESC TxUcPsqDequeue(PMP_ADAPTER adapter, ULONG stationIndex)
{
    return stationIndex < TX_UC_PSQ_COUNT ? TxOf(DequeueHead(&Store(adapter).TxUcPsq[stationIndex])) : nullptr;
}

PTX_DMAQ_DESC TxUcPsqDequeueByPeerAddr(PMP_ADAPTER adapter, ULONG stationIndex, const UCHAR* address)
{
    if (stationIndex >= TX_UC_PSQ_COUNT) {
        return nullptr;
    }
    return TxOf(DequeueFirst(&Store(adapter).TxUcPsq[stationIndex], [&](PLIST_ENTRY e) { return PeerIs(e, address) != 0; }));
}

// Here station and port are separate: the station index selects the queue, and the port index
// picks the first record in it that belongs to that port.
PTX_DMAQ_DESC TxUcPsqDequeueByPort(PMP_ADAPTER adapter, ULONG stationIndex, USHORT portIndex)
{
    if (stationIndex >= TX_UC_PSQ_COUNT) {
        return nullptr;
    }
    return TxOf(DequeueFirst(&Store(adapter).TxUcPsq[stationIndex], [&](PLIST_ENTRY e) { return PortIs(e, portIndex) != 0; }));
}

// ================================================================================================
// RxProcq
// ================================================================================================
VOID RxProcqEnqueue(PMP_ADAPTER adapter, PRX_DMAQ_DESC record, ULONG ring)
{
    if (ring >= RX_DMAQ_POOL_COUNT || record == nullptr || !QueueExists(&Store(adapter).RxProcq[ring])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "RxProcq %u: no record or no queue", static_cast<unsigned>(ring));
        return;
    }
    PDMAQ_QUEUE queue = &Store(adapter).RxProcq[ring];
    DmaqLockQueue(queue);
    // In a sound list the last entry points forward to the head, and in an empty one the head
    // points to itself, so both pass. The test comes before InsertTailList because that routine
    // may stop the system on a corrupt list.
    if (queue->Head.Blink->Flink != &queue->Head) {
        // A broken tail: the record stays unqueued rather than the system stopping.
        DmaqUnlockQueue(queue);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "RxProcq %u: broken tail, record not queued", static_cast<unsigned>(ring));
        return;
    }
    InsertTailList(&queue->Head, &record->Links);
    SetCount(queue, queue->Count + 1);
    DmaqUnlockQueue(queue);
}

VOID RxProcqEnqueueMany(PMP_ADAPTER adapter, PRX_DMAQ_DESC* records, ULONG count, ULONG ring)
{
    if (ring >= RX_DMAQ_POOL_COUNT || records == nullptr || !QueueExists(&Store(adapter).RxProcq[ring])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "RxProcq %u: no records or no queue", static_cast<unsigned>(ring));
        return;
    }
    if (count == 0) {
        return;
    }
    // One record gains nothing from the chaining below, so the single path does it with its own
    // checks, including the one for a null record. The batch path does not test its entries.
    if (count == 1) {
        RxProcqEnqueue(adapter, records[0], ring);
        return;
    }
    PDMAQ_QUEUE queue = &Store(adapter).RxProcq[ring];
    DmaqLockQueue(queue);
    if (queue->Head.Blink->Flink != &queue->Head) {
        DmaqUnlockQueue(queue);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "RxProcq %u: broken tail, %u records not queued", static_cast<unsigned>(ring),
                 static_cast<unsigned>(count));
        return;
    }
    // The records are chained to one another, then the chain to the tail (whose links were checked above).
    PLIST_ENTRY tail = queue->Head.Blink;
    for (ULONG k = 0; k < count; ++k) {
        PLIST_ENTRY link = &records[k]->Links;
        link->Blink = tail;
        tail->Flink = link;
        tail = link;
    }
    // Closes the ring again: the last record points to the head and the head back to it. Between
    // the loop and this point the list is incomplete, so all of it has to happen in one lock hold.
    tail->Flink = &queue->Head;
    queue->Head.Blink = tail;
    SetCount(queue, queue->Count + count);
    DmaqUnlockQueue(queue);
}

PRX_DMAQ_DESC RxProcqDequeue(PMP_ADAPTER adapter, ULONG ring)
{
    if (ring >= RX_DMAQ_POOL_COUNT || !QueueExists(&Store(adapter).RxProcq[ring])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "RxProcq %u does not exist", static_cast<unsigned>(ring));
        return nullptr;
    }
    return RxOf(DequeueHead(&Store(adapter).RxProcq[ring]));
}

// Takes up to count records from the head in one hold and returns the number taken; the order in
// the array is the order of arrival. A caller must go by the result, since entries beyond it are
// not filled with nulls in the batch path.
ULONG RxProcqDequeueMany(PMP_ADAPTER adapter, ULONG ring, PRX_DMAQ_DESC* records, ULONG count)
{
    if (ring >= RX_DMAQ_POOL_COUNT || records == nullptr || !QueueExists(&Store(adapter).RxProcq[ring])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "RxProcq %u does not exist", static_cast<unsigned>(ring));
        return 0;
    }
    if (count == 1) {
        records[0] = RxProcqDequeue(adapter, ring);
        return records[0] != nullptr ? 1 : 0;
    }
    PDMAQ_QUEUE queue = &Store(adapter).RxProcq[ring];
    if (QuickCount(queue) == 0) {
        return 0;
    }
    ULONG taken = 0;
    DmaqLockQueue(queue);
    for (; taken < count && !IsListEmpty(&queue->Head); ++taken) {
        PLIST_ENTRY e = queue->Head.Flink;
        Unlink(queue, e);
        records[taken] = RxOf(e);
    }
    DmaqUnlockQueue(queue);
    return taken;
}

ULONG RxProcqGetCount(PMP_ADAPTER adapter, ULONG ring)
{
    return ring < RX_DMAQ_POOL_COUNT ? LockedCount(&Store(adapter).RxProcq[ring]) : 0;
}

// Returns the ring's waiting records to their pools. The queue itself stays created, so records
// can be queued again afterwards.
NTSTATUS RxProcqFree(PMP_ADAPTER adapter, ULONG ring)
{
    if (ring >= RX_DMAQ_POOL_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    DrainRxQueue(adapter, &Store(adapter).RxProcq[ring], "RxProcq", ring);
    return STATUS_SUCCESS;
}

// ================================================================================================
// reorder queues
// ================================================================================================
BOOLEAN IsSeqNumBefore(USHORT a, USHORT b)
{
    const ULONG x = a;
    const ULONG y = b;
    if (y >= x + 2048) {
        return FALSE;
    }
    if (y + 2048 < x) {
        return TRUE;
    }
    return static_cast<BOOLEAN>(x < y);
}

USHORT RxDmaqGetSeqNum(PRX_DMAQ_DESC record)
{
    if (record == nullptr || record->Frame == nullptr || record->FrameLength < k80211HeaderLength) {
        // The 0 returned here cannot be told from a real sequence number 0, so code that depends
        // on the number must check frame and length first, as RxReorderqEnqueue does.
        return 0;
    }
    const USHORT control = static_cast<USHORT>(record->Frame[kSeqControlOffset] | (record->Frame[kSeqControlOffset + 1] << 8));
    // The low four bits are the fragment number and are dropped. Bytes 0x50 and 0x12 give a
    // control value of 0x1250 and the sequence number 0x125, which is 293.
    return static_cast<USHORT>(control >> 4);
}

// Inserts a frame by sequence number, keeping the queue in rising order across the wrap. FALSE
// means that the frame was not queued and still belongs to the caller. The session's DuplicateFlag
// is read and changed under the queue's lock.
BOOLEAN RxReorderqEnqueue(PMP_ADAPTER adapter, PRX_DMAQ_DESC record, PREORDER_SESSION session)
{
    if (record == nullptr || session == nullptr || session->QueueIndex >= RX_REORDERQ_COUNT ||
        !QueueExists(&Store(adapter).RxReorderq[session->QueueIndex])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "reorder queue: no record, session or queue");
        return FALSE;
    }
    if (record->Frame == nullptr || record->FrameLength < k80211HeaderLength) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "reorder queue %u: frame without a complete header",
                 static_cast<unsigned>(session->QueueIndex));
        return FALSE;
    }
    const USHORT number = RxDmaqGetSeqNum(record);
    const UCHAR position = RxdGetAmsduPosition(adapter, record);
    PDMAQ_QUEUE queue = &Store(adapter).RxReorderq[session->QueueIndex];
    DmaqLockQueue(queue);
    PLIST_ENTRY after = &queue->Head;  // insert right after this entry; the head: at the front
    // Searched from the tail, because a frame that arrives in order belongs there and is placed
    // after one comparison. For number 11 in a queue of 10, 12, 13 the scan passes 13 and 12,
    // stops at 10, and the frame goes right after it.
    for (PLIST_ENTRY e = queue->Head.Blink; e != &queue->Head; e = e->Blink) {
        const USHORT queued = RxDmaqGetSeqNum(RxOf(e));
        if (IsSeqNumBefore(queued, number)) {
            after = e;
            break;
        }
        if (queued == number) {
            // The scan comes from the tail, so this entry is the last one queued with that number,
            // and inserting after it keeps the sub-frames in order of arrival.
            if (session->DuplicateFlag == 0 && (position == 1 || position == 2)) {
                // A further sub-frame of the same A-MSDU.
                after = e;
                break;
            }
            if (position == 3) {
                // Remembers a refused repeat at position 3, so that later frames at position 1 or
                // 2 with a number already queued are refused too. The next frame that is accepted
                // clears the flag.
                session->DuplicateFlag = 1;
            }
            DmaqUnlockQueue(queue);
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "reorder queue %u: sequence %u refused (position %u)",
                     static_cast<unsigned>(session->QueueIndex), static_cast<unsigned>(number),
                     static_cast<unsigned>(position));
            return FALSE;
        }
    }
    // The frame waits: whichever context releases it hands it on, not the ring pass that brought it.
    record->Pass = nullptr;
    // InsertHeadList links the record right behind the entry it is given. With the list head that
    // is the front of the queue, with another entry the place just after it.
    InsertHeadList(after, &record->Links);
    SetCount(queue, queue->Count + 1);
    session->DuplicateFlag = 0;
    DmaqUnlockQueue(queue);
    return TRUE;
}

PRX_DMAQ_DESC RxReorderqDequeue(PMP_ADAPTER adapter, PREORDER_SESSION session, USHORT number, BOOLEAN exact)
{
    if (session == nullptr || session->QueueIndex >= RX_REORDERQ_COUNT) {
        return nullptr;
    }
    PDMAQ_QUEUE queue = &Store(adapter).RxReorderq[session->QueueIndex];
    if (!QueueExists(queue) || QuickCount(queue) == 0) {
        return nullptr;
    }
    PLIST_ENTRY found = nullptr;
    DmaqLockQueue(queue);
    if (!IsListEmpty(&queue->Head)) {
        // Sequence numbers have 12 bits and end at 4095, so 0xFFFF can never be a real one and
        // serves to ask for the head whatever its number is.
        if (number == 0xFFFF) {
            found = queue->Head.Flink;
        } else if (exact) {
            for (PLIST_ENTRY e = queue->Head.Flink; e != &queue->Head; e = e->Flink) {
                const USHORT queued = RxDmaqGetSeqNum(RxOf(e));
                if (queued == number) {
                    found = e;
                    break;
                }
                // The queue is in rising order, so once a later number appears the wanted one
                // cannot follow and the scan ends early.
                if (IsSeqNumBefore(number, queued)) {
                    break;
                }
            }
        } else if (!IsSeqNumBefore(number, RxDmaqGetSeqNum(RxOf(queue->Head.Flink)))) {
            found = queue->Head.Flink;
        }
    }
    if (found != nullptr) {
        Unlink(queue, found);
    }
    DmaqUnlockQueue(queue);
    return RxOf(found);
}

ULONG RxReorderqGetCount(PMP_ADAPTER adapter, PREORDER_SESSION session)
{
    if (session == nullptr || session->QueueIndex >= RX_REORDERQ_COUNT) {
        return 0;
    }
    return LockedCount(&Store(adapter).RxReorderq[session->QueueIndex]);
}

// The count without the lock, cheaper than RxReorderqGetCount but possibly out of date; fit for
// deciding whether a closer look is worthwhile.
ULONG RxReorderqPeekCount(PMP_ADAPTER adapter, PREORDER_SESSION session)
{
    if (session == nullptr || session->QueueIndex >= RX_REORDERQ_COUNT) {
        return 0;
    }
    const DMAQ_QUEUE* queue = &Store(adapter).RxReorderq[session->QueueIndex];
    return QueueExists(queue) ? QuickCount(queue) : 0;
}

// ================================================================================================
// port buffer-list queues
// ================================================================================================
VOID PortNblFreeqEnqueue(PMP_PORT port, PPORT_NBL_QUEUE_ENTRY entry)
{
    const ULONG p = PortIndexOf(port);
    if (entry == nullptr || p >= PORT_NBL_QUEUE_COUNT || !QueueExists(&Store(port).PortNblFreeq[p])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "port buffer-list free queue %u: no entry or no queue", static_cast<unsigned>(p));
        return;
    }
    Enqueue(&Store(port).PortNblFreeq[p], &entry->Links, FALSE);
}

PPORT_NBL_QUEUE_ENTRY PortNblFreeqDequeue(PMP_PORT port)
{
    const ULONG p = PortIndexOf(port);
    if (p >= PORT_NBL_QUEUE_COUNT) {
        return nullptr;
    }
    PLIST_ENTRY e = DequeueHead(&Store(port).PortNblFreeq[p]);
    return e != nullptr ? CONTAINING_RECORD(e, PORT_NBL_QUEUE_ENTRY, Links) : nullptr;
}

ULONG PortNblFreeqGetCount(PMP_PORT port)
{
    const ULONG p = PortIndexOf(port);
    return p < PORT_NBL_QUEUE_COUNT ? LockedCount(&Store(port).PortNblFreeq[p]) : 0;
}

// Queues an entry that carries a buffer-list chain. Inserting at the head lets an entry that was
// taken but could not be handled go back without losing its place.
VOID PortNblWaitqEnqueue(PMP_PORT port, PPORT_NBL_QUEUE_ENTRY entry, BOOLEAN atHead)
{
    const ULONG p = PortIndexOf(port);
    if (entry == nullptr || p >= PORT_NBL_QUEUE_COUNT || !QueueExists(&Store(port).PortNblWaitq[p])) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "port buffer-list wait queue %u: no entry or no queue", static_cast<unsigned>(p));
        return;
    }
    Enqueue(&Store(port).PortNblWaitq[p], &entry->Links, atHead);
}

PPORT_NBL_QUEUE_ENTRY PortNblWaitqDequeue(PMP_PORT port)
{
    const ULONG p = PortIndexOf(port);
    if (p >= PORT_NBL_QUEUE_COUNT) {
        return nullptr;
    }
    PLIST_ENTRY e = DequeueHead(&Store(port).PortNblWaitq[p]);
    return e != nullptr ? CONTAINING_RECORD(e, PORT_NBL_QUEUE_ENTRY, Links) : nullptr;
}

ULONG PortNblWaitqGetCount(PMP_PORT port)
{
    const ULONG p = PortIndexOf(port);
    return p < PORT_NBL_QUEUE_COUNT ? LockedCount(&Store(port).PortNblWaitq[p]) : 0;
}

// Hands back each waiting chain through N6PlatformIndicateXmitPktToNdis and recycles its entry.
// The result is success in every case, also for a null port, whose count reads as 0.
NTSTATUS PortNblWaitqFlush(PMP_ADAPTER adapter, PMP_PORT port)
{
    while (PortNblWaitqGetCount(port) != 0) {
        PPORT_NBL_QUEUE_ENTRY entry = PortNblWaitqDequeue(port);
        // Another context may have taken the last entry between the count and the dequeue.
        if (entry == nullptr) {
            break;
        }
        N6PlatformIndicateXmitPktToNdis(adapter, static_cast<PNET_BUFFER_LIST>(entry->NblChain), 0, 0);
        // The chain has been handed back, so the entry must not carry it into the free queue, from
        // where it is used again.
        entry->NblChain = nullptr;
        PortNblFreeqEnqueue(port, entry);
    }
    return STATUS_SUCCESS;
}

// Frees the entries on the free queue and nothing else. Entries on the wait queue are not reached,
// so PortNblWaitqFlush has to run first to move them over.
NTSTATUS PortNblFreeqDeInit(PMP_PORT port)
{
    for (PPORT_NBL_QUEUE_ENTRY entry = PortNblFreeqDequeue(port); entry != nullptr; entry = PortNblFreeqDequeue(port)) {
        PlatformFreeMemory(entry, sizeof(*entry));
    }
    return STATUS_SUCCESS;
}
