// Internal command pools and queues, posting, and the sequence numbers.
#include "Common/common.h"

#include "Common/p2p/p2p_ctrl.h"
#include "Common/qzcmd.h"
#include "Common/rlm.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Carries work from code that must not block to worker threads, using records allocated in
// advance. A poster takes a record from a pool's free list, fills it, appends it to a queue and
// wakes that queue's thread; the thread takes it off and returns it to the same pool. Each pool
// and each queue has its own spin lock, and a record belongs to one holder at a time: the pool,
// the poster, the queue or the thread. Pools have to be built before the first post and freed only
// after the last record is out of use. Separate from this, the per-class sequence counters are
// advanced without a lock, by atomic exchange.
enum class RecordKind { Internal, InternalWithPayload, Msg, TxqNet };

// BuildPool allocates and FreePool frees with this size, so both have to pass the same kind for a
// pool.
SIZE_T RecordSize(RecordKind kind)
{
    switch (kind) {
    case RecordKind::Msg:
        return sizeof(FW_CMD_MSG);
    case RecordKind::TxqNet:
        return sizeof(TXQ_NET_BUFFER);
    default:
        return sizeof(INTERNAL_CMD);
    }
}

// Adds at the tail while CommonTakeFree takes from the head, so the record that has been free
// longest is used next. The caller holds the pool's lock; BuildPool calls it without, which
// requires that nobody else uses the pool yet.
void AppendFree(PCMD_BUFFER_POOL pool, PPOOL_LINK link)
{
    link->Next = nullptr;
    if (pool->FreeTail == nullptr) {
        pool->FreeHead = link;
    } else {
        pool->FreeTail->Next = link;
    }
    pool->FreeTail = link;
    WriteOnce(pool->FreeCount, pool->FreeCount + 1);  // read whole by the periodic posters, outside the lock
}

// The caller holds the pool's lock. Returns null for an empty list and leaves the count alone
// then, so the unsigned count cannot wrap below zero.
PPOOL_LINK CommonTakeFree(PCMD_BUFFER_POOL pool)
{
    PPOOL_LINK link = pool->FreeHead;
    if (link == nullptr) {
        return nullptr;
    }
    pool->FreeHead = link->Next;
    // With the last record gone the tail has to be cleared as well. Otherwise AppendFree would
    // link the next record behind one that is already handed out, and the head would stay null.
    if (pool->FreeHead == nullptr) {
        pool->FreeTail = nullptr;
    }
    link->Next = nullptr;
    WriteOnce(pool->FreeCount, pool->FreeCount - 1);
    return link;
}

// Builds a pool of `count` zero-filled records; stops at the first allocation failure.
void BuildPool(PMP_ADAPTER adapter, PCMD_BUFFER_POOL pool, ULONG count, RecordKind kind, PCSTR name)
{
    // The lock is not initialised here, and the list is reset without freeing anything, so a pool
    // that still has records has to go through FreePool first.
    pool->FreeHead = nullptr;
    pool->FreeTail = nullptr;
    WriteOnce(pool->FreeCount, 0u);
    pool->RecordCount = 0;
    for (ULONG i = 0; i < count; ++i) {
        PVOID record = nullptr;
        ULONG size = static_cast<ULONG>(RecordSize(kind));
        if (PlatformAllocateMemory(adapter, &record, size, TAG_ZV04) != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "%s: record %u not allocated", name, static_cast<unsigned>(i));
            // A failure leaves a smaller pool that still works: if record 5 fails, records 0 to 4
            // stay usable and RecordCount is 5. The caller gets no status, only the trace.
            break;
        }
        PlatformZeroMemory(record, size);
        if (kind == RecordKind::InternalWithPayload || kind == RecordKind::Msg) {
            ULONG bufferSize = kind == RecordKind::Msg ? MSG_CMD_BUFFER_SIZE : INTERNAL_CMD_PAYLOAD_SIZE;
            PVOID buffer = nullptr;
            if (PlatformAllocateMemory(adapter, &buffer, bufferSize, TAG_ZV04) != STATUS_SUCCESS) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_MEM, "%s: buffer of record %u not allocated", name,
                         static_cast<unsigned>(i));
                // This record is not in Records yet, so FreePool would not find it; it has to be
                // freed here.
                PlatformFreeMemory(record, size);
                break;
            }
            PlatformZeroMemory(buffer, bufferSize);
            if (kind == RecordKind::Msg) {
                auto* msg = static_cast<PFW_CMD_MSG>(record);
                msg->Buffer = static_cast<PUCHAR>(buffer);
                msg->BufferSize = MSG_CMD_BUFFER_SIZE;
                msg->PoolIndex = static_cast<USHORT>(i);
            } else {
                auto* cmd = static_cast<PINTERNAL_CMD>(record);
                cmd->Payload = static_cast<PUCHAR>(buffer);
                cmd->PoolIndex = static_cast<USHORT>(i);
            }
        } else if (kind == RecordKind::TxqNet) {
            static_cast<PTXQ_NET_BUFFER>(record)->PoolIndex = static_cast<USHORT>(i);
        } else {
            static_cast<PINTERNAL_CMD>(record)->PoolIndex = static_cast<USHORT>(i);
        }
        // A record is entered only when it is complete with its buffer, so FreePool can free
        // whatever it finds below RecordCount.
        pool->Records[i] = record;
        pool->RecordCount = i + 1;
        // The cast through a plain pointer needs the link to be at the very start of each record
        // type. GetRecord relies on the same layout when it hands the link back as the record.
        AppendFree(pool, static_cast<PPOOL_LINK>(record));
    }
}

// Frees every record (and its buffer) of a pool, under the pool's lock.
void FreePool(PCMD_BUFFER_POOL pool, RecordKind kind)
{
    KeAcquireSpinLock(&pool->Lock, &pool->OldIrql);
    // Walks the Records array and not the free list, so records that are still taken or queued are
    // freed too. The threads and posters therefore have to be finished with the pool by now.
    for (ULONG i = 0; i < pool->RecordCount; ++i) {
        PVOID record = pool->Records[i];
        if (record == nullptr) {
            continue;
        }
        // The buffer goes before its record, because the only pointer to it is inside the record.
        if (kind == RecordKind::InternalWithPayload) {
            PlatformFreeMemory(static_cast<PINTERNAL_CMD>(record)->Payload, INTERNAL_CMD_PAYLOAD_SIZE);
        } else if (kind == RecordKind::Msg) {
            PlatformFreeMemory(static_cast<PFW_CMD_MSG>(record)->Buffer, MSG_CMD_BUFFER_SIZE);
        }
        PlatformFreeMemory(record, static_cast<ULONG>(RecordSize(kind)));
        pool->Records[i] = nullptr;
    }
    // With the counts and list emptied, a later GetRecord finds an empty pool and a second
    // FreePool has nothing to walk.
    pool->RecordCount = 0;
    pool->FreeHead = nullptr;
    pool->FreeTail = nullptr;
    WriteOnce(pool->FreeCount, 0u);
    KeReleaseSpinLock(&pool->Lock, pool->OldIrql);
}

// Takes the free-list head; none while the adapter halts (unless `ignoreFlags`) or when empty.
PVOID GetRecord(PMP_ADAPTER adapter, PCMD_BUFFER_POOL pool, BOOLEAN ignoreFlags, PCSTR name)
{
    // Only QzGetMsgCmdBuffer passes TRUE, so firmware messages can still be taken during a halt
    // while the other five getters return null.
    if (!ignoreFlags && AdapterTestFlags(adapter, ADAPTER_FLAG_HALT_IN_PROGRESS)) {
        return nullptr;
    }
    KeAcquireSpinLock(&pool->Lock, &pool->OldIrql);
    PPOOL_LINK link = CommonTakeFree(pool);
    // Copied under the lock, so that the trace below can print it after the lock is released.
    ULONG freeCount = pool->FreeCount;
    KeReleaseSpinLock(&pool->Lock, pool->OldIrql);
    if (link == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "%s: pool empty, %u free", name, static_cast<unsigned>(freeCount));
    }
    return link;
}

void PutRecord(PCMD_BUFFER_POOL pool, PPOOL_LINK link)
{
    KeAcquireSpinLock(&pool->Lock, &pool->OldIrql);
    AppendFree(pool, link);
    KeReleaseSpinLock(&pool->Lock, pool->OldIrql);
}

// Clears the record before it goes back, so the next taker starts from an empty one. CommonPost
// depends on this: for a post without payload it does not write PayloadLength, and for a short
// payload it does not clear the rest of the buffer. The Payload pointer and PoolIndex stay, as
// they belong to the record for the pool's lifetime. A null command is ignored.
void ReturnCmd(PCMD_BUFFER_POOL pool, PINTERNAL_CMD cmd)
{
    if (cmd == nullptr) {
        return;
    }
    // Null for records of the firmware-log and interrupt-handler pools, which are built without
    // payload buffers.
    if (cmd->Payload != nullptr) {
        PlatformZeroMemory(cmd->Payload, INTERNAL_CMD_PAYLOAD_SIZE);
    }
    cmd->PayloadLength = 0;
    cmd->Posted = 0;
    cmd->PortIndex = 0;
    cmd->CmdId = 0;
    cmd->Next = nullptr;
    // The event pointer is lost here, so a thread that has to signal a waiting poster must read
    // Done before it returns the record.
    cmd->Done = nullptr;
    // Has to come last: once the lock is released, another thread may already own the record.
    PutRecord(pool, &cmd->Link);
}

// Appends the record unless the worker threads are stopping. The test is made under the queue's lock,
// which the ending thread's last drain also takes: a record is either refused here or given back by
// that drain, never left behind in the queue.
bool EnqueueCmd(PMP_ADAPTER adapter, PCOMMAND_QUEUE queue, PINTERNAL_CMD cmd)
{
    KeAcquireSpinLock(&queue->Lock, &queue->OldIrql);
    if (adapter->StopThreads.load() == 1) {
        KeReleaseSpinLock(&queue->Lock, queue->OldIrql);
        // On false the record still belongs to the caller, and CommonPost puts it back into its
        // pool.
        return false;
    }
    cmd->Next = nullptr;
    // A null tail means an empty queue; QzDequeueCmdQueue keeps this true by clearing the tail
    // when it takes the last record.
    if (queue->Tail == nullptr) {
        queue->Head = cmd;
    } else {
        queue->Tail->Next = cmd;
    }
    queue->Tail = cmd;
    ++queue->Count;
    KeReleaseSpinLock(&queue->Lock, queue->OldIrql);
    return true;
}

// The getter and the return function passed to CommonPost have to serve the same pool, since every
// refusal after the take sends the record back through the second.
typedef PINTERNAL_CMD (*GET_CMD)(PMP_ADAPTER);
typedef void (*RETURN_CMD)(PMP_ADAPTER, PINTERNAL_CMD);

// One destination of a posting operation: the class bit, the queue and the thread to wake.
struct PostRoute {
    ULONG ClassBit;
    // Null when the destination does not exist, as for the P2P route of an adapter without a P2P
    // block. CommonPost then refuses the command.
    PCOMMAND_QUEUE Queue;
    PPLATFORM_THREAD Thread;
};

// Posting, steps common to the four members; `routes` are tested in order.
// `done`, when given, is set once the thread has given the record back.
NTSTATUS CommonPost(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length, GET_CMD get,
              RETURN_CMD put, const PostRoute* routes, ULONG routeCount, PCSTR name, PRKEVENT done = nullptr)
{
    // This early look at StopThreads saves taking a record in vain. It is made without the queue's
    // lock, so EnqueueCmd repeats it, and that second test is the one that counts.
    if (adapter == nullptr || adapter->StopThreads.load() == 1 || port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "%s: 0x%08X refused", name, static_cast<unsigned>(cmdId));
        return STATUS_UNSUCCESSFUL;
    }
    PINTERNAL_CMD cmd = get(adapter);
    if (cmd == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "%s: no record for 0x%08X", name, static_cast<unsigned>(cmdId));
        return STATUS_UNSUCCESSFUL;
    }
    cmd->CmdId = cmdId;
    cmd->PortIndex = port->PortNumber;
    cmd->Posted = 0;
    if (length != 0) {
        // A payload that is too long is refused whole, not cut; one of exactly
        // INTERNAL_CMD_PAYLOAD_SIZE bytes still fits. From here on the record is taken, so each
        // failing path has to put it back.
        if (length > INTERNAL_CMD_PAYLOAD_SIZE) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "%s: 0x%08X payload of %u bytes refused", name,
                     static_cast<unsigned>(cmdId), static_cast<unsigned>(length));
            put(adapter, cmd);
            return STATUS_UNSUCCESSFUL;
        }
        if (cmd->Payload != nullptr) {
            PlatformMoveMemory(cmd->Payload, payload, length);
        }
        cmd->PayloadLength = length;
    }
    for (ULONG i = 0; i < routeCount; ++i) {
        // The first route whose bit is in the id wins, so an id with several class bits is queued
        // once, by the order of the routes.
        if ((cmdId & routes[i].ClassBit) == 0) {
            continue;
        }
        if (routes[i].Queue == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "%s: no queue for 0x%08X", name, static_cast<unsigned>(cmdId));
            put(adapter, cmd);
            return STATUS_UNSUCCESSFUL;
        }
        // Has to be set before the record is queued: the thread may run and return it at once, and
        // would otherwise miss the waiting poster.
        cmd->Done = done;
        if (!EnqueueCmd(adapter, routes[i].Queue, cmd)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "%s: 0x%08X refused, the threads stop", name,
                     static_cast<unsigned>(cmdId));
            put(adapter, cmd);
            return STATUS_UNSUCCESSFUL;
        }
        // Signalled after the append, so that the woken thread finds the record. The command must
        // not be touched any more, as the thread may already have returned it and another poster
        // taken it.
        PlatformSignalThread(routes[i].Thread);
        return STATUS_SUCCESS;
    }
    // An id of another class is queued nowhere; the poster learns that nothing happened.
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "%s: 0x%08X has no class bit of this queue", name,
             static_cast<unsigned>(cmdId));
    put(adapter, cmd);
    return STATUS_INVALID_PARAMETER;
}

// A poster may wait for a thread's answer only where it may block, while that thread runs (a record
// queued before it starts would stay there) and never on the thread itself for its own queue.
bool MayWaitFor(const PLATFORM_THREAD& thread)
{
    return KeGetCurrentIrql() == PASSIVE_LEVEL && thread.RunState.load() == PLATFORM_THREAD_RUNNING &&
           thread.ThreadObject != KeGetCurrentThread();
}

// Posts one record on `route` and waits until its thread has given it back: the thread gives every
// record back, run or not, also the ones it finds when it ends.
NTSTATUS PostAndWait(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length, GET_CMD get,
                     RETURN_CMD put, const PostRoute& route, PCSTR name)
{
    // The event lives on this stack frame while the thread holds a pointer to it. That works
    // because the wait has no timeout and is not alertable, so the frame cannot end early, and a
    // kernel-mode wait keeps the stack in memory.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    const NTSTATUS status = CommonPost(adapter, port, cmdId, payload, length, get, put, &route, 1, name, &done);
    // Only a queued record will ever set the event; waiting after a refusal would never end.
    if (status == STATUS_SUCCESS) {
        (void)KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // This is the status of the post, not the result of the command.
    return status;
}

}  // namespace

// ---- builders and frees ----------------------------------------------------------------------------------
void QzInitFWLogHandlerCmdBuffer(PMP_ADAPTER adapter)
{
    // Built without payload buffers, unlike the ICS and internal pools, so its records have
    // nowhere to keep payload bytes.
    BuildPool(adapter, &adapter->Cmd.FwLogPool, FW_LOG_CMD_POOL_SIZE, RecordKind::Internal, __func__);
}

void QzInitIcsCmdBuffer(PMP_ADAPTER adapter)
{
    BuildPool(adapter, &adapter->Cmd.IcsPool, ICS_CMD_POOL_SIZE, RecordKind::InternalWithPayload, __func__);
}

void QzInitIntHandlerCmdBuffer(PMP_ADAPTER adapter)
{
    BuildPool(adapter, &adapter->Cmd.IntHandlerPool, INT_HANDLER_CMD_POOL_SIZE, RecordKind::Internal, __func__);
}

void QzInitInternalCmdBuffer(PMP_ADAPTER adapter)
{
    BuildPool(adapter, &adapter->Cmd.InternalPool, INTERNAL_CMD_POOL_SIZE, RecordKind::InternalWithPayload,
              __func__);
}

void QzInitMsgCmdBuffer(PMP_ADAPTER adapter)
{
    // Message records carry a buffer of their own size, MSG_CMD_BUFFER_SIZE, and are a different
    // type from the internal commands.
    BuildPool(adapter, &adapter->Cmd.MsgPool, MSG_CMD_POOL_SIZE, RecordKind::Msg, __func__);
}

void QzInitTXQNetBuffer(PMP_ADAPTER adapter)
{
    BuildPool(adapter, &adapter->Cmd.TxqNetPool, TXQ_NET_POOL_SIZE, RecordKind::TxqNet, __func__);
}

// The kind in each of these frees has to match the one in its builder: it sets the sizes and
// decides whether a buffer is freed along with the record.
void QzFreeFWLogHandlerCmdBuffer(PMP_ADAPTER adapter) { FreePool(&adapter->Cmd.FwLogPool, RecordKind::Internal); }
void QzFreeIcsCmdBuffer(PMP_ADAPTER adapter) { FreePool(&adapter->Cmd.IcsPool, RecordKind::InternalWithPayload); }
void QzFreeIntHandlerCmdBuffer(PMP_ADAPTER adapter) { FreePool(&adapter->Cmd.IntHandlerPool, RecordKind::Internal); }
void QzFreeInternalCmdBuffer(PMP_ADAPTER adapter)
{
    FreePool(&adapter->Cmd.InternalPool, RecordKind::InternalWithPayload);
}
void QzFreeMsgCmdBuffer(PMP_ADAPTER adapter) { FreePool(&adapter->Cmd.MsgPool, RecordKind::Msg); }
void QzFreeTXQNetBuffer(PMP_ADAPTER adapter) { FreePool(&adapter->Cmd.TxqNetPool, RecordKind::TxqNet); }

// ---- take and return -------------------------------------------------------------------------------------
PINTERNAL_CMD QzGetInternalCmdBuffer(PMP_ADAPTER adapter)
{
    // The record has to go back through the return function of the same pool. ReturnCmd does not
    // check where a record came from.
    return static_cast<PINTERNAL_CMD>(GetRecord(adapter, &adapter->Cmd.InternalPool, FALSE, __func__));
}

PINTERNAL_CMD QzGetIcsCmdBuffer(PMP_ADAPTER adapter)
{
    return static_cast<PINTERNAL_CMD>(GetRecord(adapter, &adapter->Cmd.IcsPool, FALSE, __func__));
}

PINTERNAL_CMD QzGetIntHandlerCmdBuffer(PMP_ADAPTER adapter)
{
    return static_cast<PINTERNAL_CMD>(GetRecord(adapter, &adapter->Cmd.IntHandlerPool, FALSE, __func__));
}

PINTERNAL_CMD QzGetFWLogHandlerCmdBuffer(PMP_ADAPTER adapter)
{
    return static_cast<PINTERNAL_CMD>(GetRecord(adapter, &adapter->Cmd.FwLogPool, FALSE, __func__));
}

PTXQ_NET_BUFFER QzGetTXQNetBuffer(PMP_ADAPTER adapter)
{
    return static_cast<PTXQ_NET_BUFFER>(GetRecord(adapter, &adapter->Cmd.TxqNetPool, FALSE, __func__));
}

PFW_CMD_MSG QzGetMsgCmdBuffer(PMP_ADAPTER adapter)
{
    return static_cast<PFW_CMD_MSG>(GetRecord(adapter, &adapter->Cmd.MsgPool, TRUE, __func__));
}

void QzReturnInternalCmdBuffer(PMP_ADAPTER adapter, PINTERNAL_CMD cmd) { ReturnCmd(&adapter->Cmd.InternalPool, cmd); }
void QzReturnIcsCmdBuffer(PMP_ADAPTER adapter, PINTERNAL_CMD cmd) { ReturnCmd(&adapter->Cmd.IcsPool, cmd); }
void QzReturnIntHandlerCmdBuffer(PMP_ADAPTER adapter, PINTERNAL_CMD cmd)
{
    ReturnCmd(&adapter->Cmd.IntHandlerPool, cmd);
}
void QzReturnFWLogHandlerCmdBuffer(PMP_ADAPTER adapter, PINTERNAL_CMD cmd) { ReturnCmd(&adapter->Cmd.FwLogPool, cmd); }

// Zeroes the buffer only. The other message fields keep their last values, so a taker has to set
// those it uses.
void QzReturnMsgCmdBuffer(PMP_ADAPTER adapter, PFW_CMD_MSG msg)
{
    if (msg == nullptr) {
        return;
    }
    PlatformZeroMemory(msg->Buffer, MSG_CMD_BUFFER_SIZE);
    PutRecord(&adapter->Cmd.MsgPool, &msg->Link);
}

void QzReturnTXQNetBuffer(PMP_ADAPTER adapter, PTXQ_NET_BUFFER buffer)
{
    if (buffer == nullptr) {
        return;
    }
    // Cleared while the buffer still belongs to the caller, before PutRecord makes it available to
    // others. PoolIndex is kept.
    buffer->TxQueue = nullptr;
    buffer->Value0 = 0;
    buffer->Value1 = 0;
    buffer->Next = nullptr;
    PutRecord(&adapter->Cmd.TxqNetPool, &buffer->Link);
}

// ---- queues ----------------------------------------------------------------------------------------------
void QzInitCmdQueue(PCOMMAND_QUEUE queue)
{
    // Takes no lock and does not initialise one. Records still queued would be dropped without
    // going back to their pool, so this is for a queue that holds none.
    queue->Count = 0;
    queue->Head = nullptr;
    queue->Tail = nullptr;
}

void QzDequeueCmdQueue(PCOMMAND_QUEUE queue, PINTERNAL_CMD* cmd)
{
    // An empty queue stores null through the out parameter, so the result is set on both paths and
    // a drain can loop until it gets null.
    PINTERNAL_CMD head = queue->Head;
    if (head != nullptr) {
        queue->Head = head->Next;
        if (queue->Head == nullptr) {
            queue->Tail = nullptr;
        }
        // Detached so that the taken record no longer points into the queue it has left.
        head->Next = nullptr;
        --queue->Count;
    }
    *cmd = head;
}

PINTERNAL_CMD QzDequeueCmdQueueLocked(PCOMMAND_QUEUE queue)
{
    PINTERNAL_CMD cmd;
    KeAcquireSpinLock(&queue->Lock, &queue->OldIrql);
    QzDequeueCmdQueue(queue, &cmd);
    KeReleaseSpinLock(&queue->Lock, queue->OldIrql);
    return cmd;
}

// Takes the same steps as QzDequeueCmdQueue on the transmit record type, with the lock taken
// inside. Null when the queue is empty.
PTXQ_NET_BUFFER QzDequeueTXQNetQueue(PTXQ_NET_QUEUE queue)
{
    KeAcquireSpinLock(&queue->Lock, &queue->OldIrql);
    PTXQ_NET_BUFFER head = queue->Head;
    if (head != nullptr) {
        queue->Head = head->Next;
        if (queue->Head == nullptr) {
            queue->Tail = nullptr;
        }
        head->Next = nullptr;
        --queue->Count;
    }
    KeReleaseSpinLock(&queue->Lock, queue->OldIrql);
    return head;
}

// There is no refusal to handle: once this returns, the buffer belongs to the queue, and the
// thread that takes it off has to return it. Neither argument may be null.
void QzEnqueueTXQNetBuffer(PMP_ADAPTER adapter, PTXQ_NET_BUFFER buffer)
{
    PTXQ_NET_QUEUE queue = &adapter->Cmd.TxqNetQueue;
    KeAcquireSpinLock(&queue->Lock, &queue->OldIrql);
    buffer->Next = nullptr;
    if (queue->Tail == nullptr) {
        queue->Head = buffer;
    } else {
        queue->Tail->Next = buffer;
    }
    queue->Tail = buffer;
    ++queue->Count;
    KeReleaseSpinLock(&queue->Lock, queue->OldIrql);
    // Woken only after the buffer is linked and the lock released, so the thread finds work and
    // does not have to spin for the lock.
    PlatformSignalThread(&adapter->TxNetQueueThread);
}

// ---- posting ---------------------------------------------------------------------------------------------
NTSTATUS QZEnqueueInternalCmd(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length)
{
    // With a null adapter the routes stay empty and the count 0; CommonPost refuses on its own
    // null test before it looks at them.
    PostRoute routes[2] = {};
    ULONG count = 0;
    if (adapter != nullptr) {
        // Control stands first, so an id that carries both the control and the P2P bit goes to the
        // control thread.
        routes[0] = {INTERNAL_CMD_CLASS_CONTROL, &adapter->Cmd.ControlQueue, &adapter->ControlCmdThread};
        PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
        // The route is kept even without a P2P block. A P2P id then ends as STATUS_UNSUCCESSFUL
        // for the missing queue and not as an id of unknown class.
        routes[1] = {INTERNAL_CMD_CLASS_P2P, p2p != nullptr ? &p2p->CmdQueue : nullptr,
                     p2p != nullptr ? &p2p->CmdThread : nullptr};
        count = 2;
    }
    return CommonPost(adapter, port, cmdId, payload, length, QzGetInternalCmdBuffer, QzReturnInternalCmdBuffer, routes,
                count, __func__);
}

NTSTATUS QZEnqueueInternalCmdAndWait(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload,
                                     ULONG length)
{
    // Waiting is offered only for ids with the control bit and without the P2P bit; others take
    // the plain post below.
    const bool control = (cmdId & INTERNAL_CMD_CLASS_CONTROL) != 0 && (cmdId & INTERNAL_CMD_CLASS_P2P) == 0;
    // A poster that may not wait for the control thread posts without waiting.
    if (adapter == nullptr || !control || !MayWaitFor(adapter->ControlCmdThread)) {
        // On this path STATUS_SUCCESS means only that the command is queued; it may not have run
        // yet.
        return QZEnqueueInternalCmd(adapter, port, cmdId, payload, length);
    }
    const PostRoute route = {INTERNAL_CMD_CLASS_CONTROL, &adapter->Cmd.ControlQueue, &adapter->ControlCmdThread};
    return PostAndWait(adapter, port, cmdId, payload, length, QzGetInternalCmdBuffer, QzReturnInternalCmdBuffer,
                       route, __func__);
}

NTSTATUS QZEnqueueIcsCmd(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length)
{
    PostRoute route = {};
    if (adapter != nullptr) {
        route = {INTERNAL_CMD_CLASS_ICS, &adapter->Cmd.IcsQueue, &adapter->IcsCmdThread};
    }
    return CommonPost(adapter, port, cmdId, payload, length, QzGetIcsCmdBuffer, QzReturnIcsCmdBuffer, &route, 1, __func__);
}

NTSTATUS QZEnqueueIcsCmdAndWait(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length)
{
    // Nothing is posted for a poster that may not wait for the ICS thread.
    if (adapter == nullptr || !MayWaitFor(adapter->IcsCmdThread)) {
        // Unlike QZEnqueueInternalCmdAndWait there is no fallback to a plain post, so
        // STATUS_SUCCESS from this function means that the thread has given the record back.
        return STATUS_INVALID_DEVICE_STATE;
    }
    const PostRoute route = {INTERNAL_CMD_CLASS_ICS, &adapter->Cmd.IcsQueue, &adapter->IcsCmdThread};
    return PostAndWait(adapter, port, cmdId, payload, length, QzGetIcsCmdBuffer, QzReturnIcsCmdBuffer, route,
                       __func__);
}

NTSTATUS QZEnqueueIntHandlerCmd(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length)
{
    PostRoute route = {};
    if (adapter != nullptr) {
        // The class bit is the control thread's, but the queue and thread are not: the function
        // called decides where such an id goes, so ids have to be posted through the function of
        // the thread that handles them.
        route = {INTERNAL_CMD_CLASS_CONTROL, &adapter->Cmd.IntHandlerQueue, &adapter->IntHandlerThread};
    }
    return CommonPost(adapter, port, cmdId, payload, length, QzGetIntHandlerCmdBuffer, QzReturnIntHandlerCmdBuffer,
                &route, 1, __func__);
}

NTSTATUS QZEnqueueFWLog(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, const void* payload, ULONG length)
{
    PostRoute route = {};
    if (adapter != nullptr) {
        // Tests the control class bit as well, with the firmware-log queue and thread as
        // destination.
        route = {INTERNAL_CMD_CLASS_CONTROL, &adapter->Cmd.FwLogQueue, &adapter->FwIdxLogThread};
    }
    return CommonPost(adapter, port, cmdId, payload, length, QzGetFWLogHandlerCmdBuffer, QzReturnFWLogHandlerCmdBuffer,
                &route, 1, __func__);
}

// ---- sequence numbers ------------------------------------------------------------------------------------
UCHAR GetNextSeqNum(PMP_ADAPTER adapter, UCHAR seqClass, BOOLEAN advance)
{
    // The 0 returned for a refusal cannot be mistaken for a number, because both branches below
    // replace 0.
    if (adapter == nullptr || seqClass >= SEQ_NUM_CLASSES) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "GetNextSeqNum: class %u refused", static_cast<unsigned>(seqClass));
        return 0;
    }
    volatile UCHAR* counter = &adapter->Cmd.SeqNum[seqClass];
    // Several threads number their frames and commands: each update is one atomic exchange, so no
    // number is handed out twice.
    UCHAR current = __atomic_load_n(counter, __ATOMIC_RELAXED);
    for (;;) {
        UCHAR next = current;
        if (seqClass == SEQ_NUM_CLASS_ACTION_FRAME) {
            if (advance) {
                // A counter at 0 gives 1, which is replaced by 111; it then counts 112, 113 up to
                // 127, and 127 + 1 wraps to 0 and becomes 111 again.
                next = static_cast<UCHAR>((next + 1) % 128);
            }
            if (next == 0 || next == 1) {
                next = 111;
            }
        } else {
            if (advance) {
                // 99 + 1 wraps to 0, which becomes 1. A fresh counter at 0 also yields 1, with or
                // without advance.
                next = static_cast<UCHAR>((next + 1) % 100);
            }
            if (next == 0) {
                next = 1;
            }
        }
        // Nothing has to be stored when the number is unchanged, as in a read without advance. If
        // another thread changed the counter first, the failed exchange loads its new value into
        // current, and the loop computes the next number from that.
        if (next == current ||
            __atomic_compare_exchange_n(counter, &current, next, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
            return next;
        }
    }
}

// The results of the three steps are discarded, so a caller cannot learn from the status whether
// one of them failed. Both pointers have to be valid, as they are used without a test.
NTSTATUS InitHtVhtHeEhtCtrl(PMP_ADAPTER adapter, PMP_PORT port)
{
    (void)VhtInitCtrl(adapter, port);
    // HE depends on the port: a station port gets it in any case, other port types only when
    // WfdPhyMode is 2 or 3. The VHT and EHT steps run for every port.
    if (port->PortType == EXTSTA || adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3) {
        (void)HeInitCtrl(adapter, port);
    }
    (void)EhtInitCtrl(adapter, port);
    return STATUS_SUCCESS;
}
