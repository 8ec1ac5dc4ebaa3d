// The NetAdapterCx receive queue.
#include "platform/wificx/rxqueue.h"

#include "platform/ndis6/n6xmit.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/wificxmain.h"

namespace {

constexpr ULONG kWifiAdapterStation = 1;
constexpr ULONG kWifiAdapterAp = 2;
constexpr ULONG kMaxFragmentLength = (1u << 26) - 1;

PRX_RETURN_LIST ListOfType(PMP_ADAPTER adapter, ULONG type)
{
    return type == kWifiAdapterStation ? &adapter->RxReturnSta : type == kWifiAdapterAp ? &adapter->RxReturnAp : nullptr;
}

volatile LONG* NotifyFlagOfType(PMP_ADAPTER adapter, ULONG type)
{
    return type == kWifiAdapterStation ? &adapter->RxNotifySta : type == kWifiAdapterAp ? &adapter->RxNotifyAp : nullptr;
}

BOOLEAN RxQueueQueryExtension(NETPACKETQUEUE queue, const char* name, NET_EXTENSION* extension)
{
    NET_EXTENSION_QUERY query;
    NET_EXTENSION_QUERY_INIT(&query, name, NET_EXTENSION_VERSION_1, NetExtensionTypeFragment);
    NetRxQueueGetExtension(queue, &query, extension);
    if (extension->Enabled == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive queue: extension \"%s\" missing", name);
        return FALSE;
    }
    return TRUE;
}

// Returns every waiting frame of the list: the receive record to its pool and the return record to
// the free list.
void DropWaiting(PMP_ADAPTER adapter, PRX_RETURN_LIST list)
{
    while (PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&list->Head, &list->Lock)) {
        auto* r = CONTAINING_RECORD(entry, RX_RETURN_CONTEXT, Link);
        if (r->Descriptor != nullptr) {
            RxDmaqFree(adapter, r->Descriptor);
            r->Descriptor = nullptr;
        }
        (void)QZCxRxReturnFreePut(adapter, r);
    }
}

// Appends a chain of return records to the tail of a waiting list in one hold of its lock.
void AppendWaiting(PRX_RETURN_LIST list, PLIST_ENTRY chain)
{
    if (IsListEmpty(chain)) {
        return;
    }
    PLIST_ENTRY first = chain->Flink;
    PLIST_ENTRY last = chain->Blink;
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    PLIST_ENTRY tail = list->Head.Blink;
    tail->Flink = first;
    first->Blink = tail;
    last->Flink = &list->Head;
    list->Head.Blink = last;
    KeReleaseSpinLock(&list->Lock, irql);
    InitializeListHead(chain);
}

// How far ahead of its use a free return record is asked for, and its lines (a record may lie
// across two).
constexpr ULONG kReturnHintAhead = 4;
void PrefetchReturnRecord(const RX_RETURN_CONTEXT* record)
{
    PrefetchForWrite(record);
    PrefetchForWrite(reinterpret_cast<const UCHAR*>(record) + sizeof(*record) - 1);
}

// A return record for the pass's next frame: taken off the free list a chunk per hold of its lock
// (never more than the pass may still hand on), null when the free list is empty.
PRX_RETURN_CONTEXT TakeFree(PMP_ADAPTER adapter, PRX_RING_PASS pass)
{
    if (pass->FreeAt == pass->FreeCount) {
        ULONG want = pass->Expected < RX_HANDOFF_CHUNK ? pass->Expected : RX_HANDOFF_CHUNK;
        want = want != 0 ? want : 1;
        const ULONG got = QZCxRxReturnFreeTake(adapter, pass->Free, want);
        pass->FreeAt = 0;
        pass->FreeCount = got;
        if (got == 0) {
            return nullptr;
        }
    }
    if (pass->Expected != 0) {
        --pass->Expected;
    }
    // The record a few frames on is asked for now (the pass's first ones were asked for at its start):
    // the hints go out one a frame, beside the frames' own work, instead of all at once.
    if (pass->FreeAt + kReturnHintAhead < pass->FreeCount) {
        PrefetchReturnRecord(pass->Free[pass->FreeAt + kReturnHintAhead]);
    }
    return pass->Free[pass->FreeAt++];
}

// The pass's gathered frames onto their waiting lists.
void FlushWaiting(PMP_ADAPTER adapter, PRX_RING_PASS pass)
{
    AppendWaiting(&adapter->RxReturnSta, &pass->Waiting[0]);
    AppendWaiting(&adapter->RxReturnAp, &pass->Waiting[1]);
}

// The queue's port as the adapter holds it now (ports go away when the adapter powers down).
PMP_PORT PortOf(PQZCX_RXQUEUE q)
{
    if (q->Adapter == nullptr || q->Port == nullptr) {
        return nullptr;
    }
    for (PMP_PORT p : q->Adapter->PortList) {
        if (p == q->Port) {
            return p;
        }
    }
    q->Port = nullptr;
    return nullptr;
}

}  // namespace

NTSTATUS EvtAdapterCreateRxQueue(NETADAPTER netAdapter, NETRXQUEUE_INIT* rxQueueInit)
{
    NET_PACKET_QUEUE_CONFIG config;
    NET_PACKET_QUEUE_CONFIG_INIT(&config, EvtRxQueueAdvance, EvtRxQueueSetNotificationEnabled, EvtRxQueueCancel);
    config.EvtStart = EvtRxQueueStart;
    config.EvtStop = EvtRxQueueStop;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZCX_RXQUEUE);
    attributes.EvtDestroyCallback = EvtRxQueueDestroy;

    const ULONG queueId = NetRxQueueInitGetQueueId(rxQueueInit);
    NETPACKETQUEUE queue = nullptr;
    NTSTATUS status = NetRxQueueCreate(rxQueueInit, &attributes, &config, &queue);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "NetRxQueueCreate failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    q->QueueId = queueId;
    if (!RxQueueQueryExtension(queue, NET_FRAGMENT_EXTENSION_LOGICAL_ADDRESS_NAME, &q->FragmentLaExtension) ||
        !RxQueueQueryExtension(queue, NET_FRAGMENT_EXTENSION_VIRTUAL_ADDRESS_NAME, &q->FragmentVaExtension) ||
        !RxQueueQueryExtension(queue, NET_FRAGMENT_EXTENSION_RETURN_CONTEXT_NAME, &q->ReturnContextExtension)) {
        return STATUS_UNSUCCESSFUL;
    }
    return QZRxQueueInitialize(netAdapter, queue);
}

NTSTATUS QZRxQueueInitialize(NETADAPTER netAdapter, NETPACKETQUEUE queue)
{
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    PMP_ADAPTER adapter = QZCxGetNetAdapterContext(netAdapter)->Adapter;
    q->NetAdapter = netAdapter;
    q->Adapter = adapter;
    const ULONG portId = WifiAdapterGetPortId(netAdapter);
    q->Port = portId < MP_MAX_PORTS ? adapter->PortList[portId] : nullptr;
    if (q->Port != nullptr) {
        // Published for the receive path, which reads it on its own threads.
        __atomic_store_n(&q->Port->RxQueue, queue, __ATOMIC_RELEASE);
        WriteOnce(q->Port->RxStopped, static_cast<UCHAR>(0));
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive queue of port id %u: no port", static_cast<unsigned>(portId));
    }
    q->RingCollection = NetRxQueueGetRingCollection(queue);
    return STATUS_SUCCESS;
}

BOOLEAN QZCxRxReturnFreePut(PMP_ADAPTER adapter, PRX_RETURN_CONTEXT record)
{
    PRX_RETURN_FREE free = &adapter->RxReturnFree;
    KIRQL irql;
    KeAcquireSpinLock(&free->Lock, &irql);
    const BOOLEAN room = static_cast<BOOLEAN>(free->Count < free->Capacity);
    if (room) {
        free->Ring[RxReturnFreeSlot(free, free->Count)] = record;
        ++free->Count;
    }
    KeReleaseSpinLock(&free->Lock, irql);
    if (!room) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive return record %u given back while every record is home",
                 static_cast<unsigned>(record->Index));
    }
    return room;
}

ULONG QZCxRxReturnFreeTake(PMP_ADAPTER adapter, PRX_RETURN_CONTEXT* records, ULONG count)
{
    PRX_RETURN_FREE free = &adapter->RxReturnFree;
    KIRQL irql;
    KeAcquireSpinLock(&free->Lock, &irql);
    const ULONG taken = count < free->Count ? count : free->Count;
    // The records' addresses come off the ring (wrapping at most once); the records themselves are
    // not touched here.
    if (taken != 0) {
        const ULONG first = taken < free->Capacity - free->Head ? taken : free->Capacity - free->Head;
        RtlCopyMemory(records, free->Ring + free->Head, first * sizeof(*records));
        RtlCopyMemory(records + first, free->Ring, (taken - first) * sizeof(*records));
        free->Head = RxReturnFreeSlot(free, taken);
        // The pointers the next take of as many will copy.
        RxFreeRingHint(reinterpret_cast<const void* const*>(free->Ring), free->Head, free->Capacity, count);
    }
    free->Count -= taken;
    KeReleaseSpinLock(&free->Lock, irql);
    return taken;
}

VOID QZCxRxReturnFreeUntake(PMP_ADAPTER adapter, PRX_RETURN_CONTEXT* records, ULONG count)
{
    if (count == 0) {
        return;
    }
    PRX_RETURN_FREE free = &adapter->RxReturnFree;
    KIRQL irql;
    KeAcquireSpinLock(&free->Lock, &irql);
    for (ULONG k = count; k > 0 && free->Count < free->Capacity; --k) {
        free->Head = free->Head == 0 ? free->Capacity - 1 : free->Head - 1;
        free->Ring[free->Head] = records[k - 1];
        ++free->Count;
    }
    KeReleaseSpinLock(&free->Lock, irql);
}

VOID QZCxRxReturnFreeHint(PMP_ADAPTER adapter, ULONG count)
{
    PRX_RETURN_FREE free = &adapter->RxReturnFree;
    KIRQL irql;
    KeAcquireSpinLock(&free->Lock, &irql);
    // The first few: the pass asks for each later one a few frames ahead of its use (TakeFree).
    ULONG n = count < kReturnHintAhead ? count : kReturnHintAhead;
    n = n < free->Count ? n : free->Count;
    // The records' slots run from the head, wrapping at most once.
    PRX_RETURN_CONTEXT* const ring = free->Ring;
    const ULONG head = free->Head;
    const ULONG first = n < free->Capacity - head ? n : free->Capacity - head;
    for (ULONG k = 0; k < first; ++k) {
        PrefetchReturnRecord(ring[head + k]);
    }
    for (ULONG k = 0; k < n - first; ++k) {
        PrefetchReturnRecord(ring[k]);
    }
    KeReleaseSpinLock(&free->Lock, irql);
}

BOOLEAN QZCxRxEnqueu(PMP_ADAPTER adapter, PMP_PORT port, struct _RX_DMAQ_DESC* record)
{
    if (adapter == nullptr || port == nullptr || record == nullptr) {
        return FALSE;
    }
    PRX_RETURN_LIST list = ListOfType(adapter, port->WifiAdapterType);
    if (list == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive: port %u of adapter type %u has no receive list",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(port->WifiAdapterType));
        return FALSE;
    }
    // Within a ring pass on this thread the pass gathers the frame; elsewhere it goes to the list at once.
    PRX_RING_PASS pass = RxRingPassOfRecord(adapter, record);
    PRX_RETURN_CONTEXT r = nullptr;
    if (pass != nullptr) {
        r = TakeFree(adapter, pass);
    } else if (QZCxRxReturnFreeTake(adapter, &r, 1) == 0) {
        r = nullptr;
    }
    if (r == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive: no free return record");
        return FALSE;
    }
    r->Adapter = adapter;
    r->PortNumber = port->PortNumber;
    r->FrameData = record->Frame;
    r->FrameLength = record->FrameLength;
    r->Descriptor = record;
    // The specific-frame check of a station's frame only traces what it finds: it is asked only while
    // its trace would be written.
    if (port->WifiAdapterType == kWifiAdapterStation && KTRACE_ENABLED(TRACE_LEVEL_VERBOSE, DBG_RX)) {
        N6RecvCheckSpecificFrame(adapter, record);
    } else if (port->WifiAdapterType == kWifiAdapterAp && adapter->Xmit.RtpMonitorPort != 0 && port->State >= 2 &&
               port->State <= 4) {
        // The watched RTP stream's received sequence numbers, beside the sent ones.
        N6RecvCheckRTPFrame(adapter, record);
    }
    if (pass != nullptr) {
        InsertTailList(&pass->Waiting[list == &adapter->RxReturnSta ? 0 : 1], &r->Link);
    } else {
        ExInterlockedInsertTailList(&list->Head, &r->Link, &list->Lock);
    }
    return TRUE;
}

BOOLEAN QZCxRxPassBegin(PMP_ADAPTER adapter, ULONG slot, ULONG expected)
{
    if (adapter == nullptr || slot >= RX_RING_PASS_SLOTS || RxRingPassOfThisThread(adapter) != nullptr) {
        return FALSE;  // a pass within a pass hands on through the pass already running
    }
    PRX_RING_PASS pass = &adapter->RxRingPass[slot];
    PKTHREAD none = nullptr;
    if (!__atomic_compare_exchange_n(&pass->Owner, &none, KeGetCurrentThread(), false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        return FALSE;  // another thread's pass of the same ring: frames go one by one
    }
    pass->Expected = expected;
    pass->FreeAt = 0;
    pass->FreeCount = 0;
    InitializeListHead(&pass->Waiting[0]);
    InitializeListHead(&pass->Waiting[1]);
    pass->Rate.Port = nullptr;
    pass->PortOf.Port = nullptr;
    return TRUE;
}

VOID QZCxRxPassEnd(PMP_ADAPTER adapter, ULONG slot)
{
    if (adapter == nullptr || slot >= RX_RING_PASS_SLOTS) {
        return;
    }
    PRX_RING_PASS pass = &adapter->RxRingPass[slot];
    if (__atomic_load_n(&pass->Owner, __ATOMIC_RELAXED) != KeGetCurrentThread()) {
        return;
    }
    FlushWaiting(adapter, pass);
    // Records the pass did not use go back to the head of the free list in their order, as if
    // never taken.
    QZCxRxReturnFreeUntake(adapter, pass->Free + pass->FreeAt, pass->FreeCount - pass->FreeAt);
    pass->FreeAt = 0;
    pass->FreeCount = 0;
    __atomic_store_n(&pass->Owner, static_cast<PKTHREAD>(nullptr), __ATOMIC_RELEASE);
}

VOID QZCxRxPassFlushWaiting(PMP_ADAPTER adapter)
{
    PRX_RING_PASS pass = adapter != nullptr ? RxRingPassOfThisThread(adapter) : nullptr;
    if (pass != nullptr) {
        FlushWaiting(adapter, pass);
    }
}

VOID QZCxRxNotifyPort(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    const ULONG type = port->WifiAdapterType;
    PRX_RETURN_LIST list = ListOfType(adapter, type);
    NETPACKETQUEUE rxq = __atomic_load_n(&port->RxQueue, __ATOMIC_ACQUIRE);
    if (list == nullptr || rxq == nullptr || ReadOnce(port->RxStopped) != 0) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&list->Lock, &irql);
    const BOOLEAN empty = static_cast<BOOLEAN>(IsListEmpty(&list->Head));
    KeReleaseSpinLock(&list->Lock, irql);
    if (!empty && InterlockedExchange(NotifyFlagOfType(adapter, type), 0) == 1) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "reorder age-out: port %u's receive queue told of waiting frames",
                 static_cast<unsigned>(port->PortNumber));
        NetRxQueueNotifyMoreReceivedPacketsAvailable(rxq);
    }
}

VOID QZCxRxNotify(PMP_ADAPTER adapter)
{
    for (ULONG type : {kWifiAdapterStation, kWifiAdapterAp}) {
        PRX_RETURN_LIST list = ListOfType(adapter, type);
        KIRQL irql;
        KeAcquireSpinLock(&list->Lock, &irql);
        const BOOLEAN empty = static_cast<BOOLEAN>(IsListEmpty(&list->Head));
        KeReleaseSpinLock(&list->Lock, irql);
        if (empty || InterlockedExchange(NotifyFlagOfType(adapter, type), 0) != 1) {
            continue;
        }
        for (ULONG i = 0; i < MP_MAX_PORTS; ++i) {
            PMP_PORT port = adapter->PortList[i];
            if (port != nullptr && port->WifiAdapterType == type) {
                NETPACKETQUEUE rxq = __atomic_load_n(&port->RxQueue, __ATOMIC_ACQUIRE);
                if (rxq != nullptr && ReadOnce(port->RxStopped) == 0) {
                    NetRxQueueNotifyMoreReceivedPacketsAvailable(rxq);
                }
                break;
            }
        }
    }
}

void EvtRxQueueAdvance(NETPACKETQUEUE queue)
{
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    if (q == nullptr || q->Adapter == nullptr || q->RingCollection == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive advance: no queue context");
        return;
    }
    PMP_ADAPTER adapter = q->Adapter;
    NET_RING* pr = NetRingCollectionGetPacketRing(q->RingCollection);
    NET_RING* fr = NetRingCollectionGetFragmentRing(q->RingCollection);
    ULONG f = fr->BeginIndex;
    const ULONG e = fr->EndIndex;
    ULONG p = pr->BeginIndex;
    PMP_PORT port = PortOf(q);
    PRX_RETURN_LIST list = port != nullptr ? ListOfType(adapter, port->WifiAdapterType) : nullptr;
    // Both rings bound the loop: a packet and a fragment per frame. The waiting list's lock is held
    // once for the whole pass.
    KIRQL irql = PASSIVE_LEVEL;
    const BOOLEAN room = static_cast<BOOLEAN>(list != nullptr && f != e && p != pr->EndIndex);
    if (room) {
        KeAcquireSpinLock(&list->Lock, &irql);
    }
    while (room && f != e && p != pr->EndIndex && !IsListEmpty(&list->Head)) {
        PLIST_ENTRY entry = RemoveHeadList(&list->Head);
        auto* r = CONTAINING_RECORD(entry, RX_RETURN_CONTEXT, Link);
        const ULONG length = r->FrameLength <= kMaxFragmentLength ? r->FrameLength : 0;
        // The three fields share one 64-bit word: written together in one store (three stores into
        // parts of the word, each read back for the next, would wait on one another).
        NET_FRAGMENT* fragment = NetRingGetFragmentAtIndex(fr, f);
        NET_FRAGMENT value = *fragment;
        value.ValidLength = length;
        value.Capacity = length;
        value.Offset = 0;
        *fragment = value;
        NET_PACKET* packet = NetRingGetPacketAtIndex(pr, p);
        packet->FragmentIndex = f;
        packet->FragmentCount = 1;
        packet->Layout = NET_PACKET_LAYOUT{};
        NetExtensionGetFragmentReturnContext(&q->ReturnContextExtension, f)->Handle =
            reinterpret_cast<NET_FRAGMENT_RETURN_CONTEXT_HANDLE>(r);
        NetExtensionGetFragmentVirtualAddress(&q->FragmentVaExtension, f)->VirtualAddress = r->FrameData;
        f = NetRingIncrementIndex(fr, f);
        p = NetRingIncrementIndex(pr, p);
    }
    if (room) {
        KeReleaseSpinLock(&list->Lock, irql);
    }
    fr->NextIndex = f;
    fr->BeginIndex = f;
    pr->NextIndex = p;
    pr->BeginIndex = p;
}

void EvtRxQueueSetNotificationEnabled(NETPACKETQUEUE queue, BOOLEAN enabled)
{
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    PMP_PORT port = q != nullptr ? PortOf(q) : nullptr;
    if (port == nullptr || __atomic_load_n(&port->RxQueue, __ATOMIC_ACQUIRE) != queue) {
        return;
    }
    volatile LONG* flag = NotifyFlagOfType(q->Adapter, port->WifiAdapterType);
    if (flag != nullptr) {
        (void)InterlockedExchange(flag, enabled ? 1 : 0);
    }
    if (!enabled) {
        KeFlushQueuedDpcs();
    }
}

void EvtRxQueueCancel(NETPACKETQUEUE queue)
{
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    if (q == nullptr || q->RingCollection == nullptr) {
        return;
    }
    NET_RING* pr = NetRingCollectionGetPacketRing(q->RingCollection);
    NET_RING* fr = NetRingCollectionGetFragmentRing(q->RingCollection);
    for (ULONG i = pr->BeginIndex; i != pr->EndIndex; i = NetRingIncrementIndex(pr, i)) {
        NetRingGetPacketAtIndex(pr, i)->Flags |= NET_PACKET_FLAG_IGNORE;
    }
    pr->BeginIndex = pr->EndIndex;
    pr->NextIndex = pr->EndIndex;
    fr->BeginIndex = fr->EndIndex;
    fr->NextIndex = fr->EndIndex;
}

void EvtRxQueueStart(NETPACKETQUEUE queue)
{
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    PMP_PORT port = q != nullptr ? PortOf(q) : nullptr;
    if (port != nullptr) {
        WriteOnce(port->RxStopped, static_cast<UCHAR>(0));
    }
}

void EvtRxQueueStop(NETPACKETQUEUE queue)
{
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    PMP_PORT port = q != nullptr ? PortOf(q) : nullptr;
    if (port != nullptr) {
        WriteOnce(port->RxStopped, static_cast<UCHAR>(1));
    }
}

VOID QZCxRxDropWaiting(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    for (PRX_RETURN_LIST list : {&adapter->RxReturnSta, &adapter->RxReturnAp}) {
        if (list->Head.Flink != nullptr) {  // initialised with the adapter's resources
            DropWaiting(adapter, list);
        }
    }
}

void EvtRxQueueDestroy(WDFOBJECT object)
{
    auto queue = reinterpret_cast<NETPACKETQUEUE>(object);
    PQZCX_RXQUEUE q = QZCxGetRxQueueContext(queue);
    if (q == nullptr || q->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive queue destroy: no context or adapter");
        return;
    }
    PMP_ADAPTER adapter = q->Adapter;
    for (ULONG i = 0; i < MP_MAX_PORTS; ++i) {
        PMP_PORT port = adapter->PortList[i];
        if (port != nullptr && __atomic_load_n(&port->RxQueue, __ATOMIC_ACQUIRE) == queue) {
            __atomic_store_n(&port->RxQueue, static_cast<NETPACKETQUEUE>(nullptr), __ATOMIC_RELEASE);
        }
    }
    // Waiting frames are dropped; their return records go back to the free list so that the set
    // keeps its size for the next queue.
    DropWaiting(adapter, &adapter->RxReturnSta);
    DropWaiting(adapter, &adapter->RxReturnAp);
    if (q->Extra != nullptr) {
        WdfObjectDelete(q->Extra);
        q->Extra = nullptr;
    }
}
