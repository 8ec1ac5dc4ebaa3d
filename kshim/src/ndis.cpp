// The NDIS subset.
#include <cstdio>
#include <new>
#include <thread>

#include "internal.h"
#include "kshim/host/control.h"
#include "kshim/ex.h"
#include "kshim/ndis.h"

// Provides events, sleeps, a version number, reader-writer locks, MDLs and packet pools on top of
// the Ke, Ex and host-thread services. A lock keeps its whole state in one number, while a table
// in each thread and the caller's LOCK_STATE carry what the matching release needs. Net buffer
// lists and net buffers come from pools that count the records out, and each record points back to
// its pool, so freeing needs only the record. A pool can be freed only after its records are.
// Misuse is reported through KshimViolation.
void NdisInitializeEvent(PNDIS_EVENT event) { KeInitializeEvent(&event->Event, NotificationEvent, FALSE); }

void NdisSetEvent(PNDIS_EVENT event) { KeSetEvent(&event->Event, 0, FALSE); }

void NdisResetEvent(PNDIS_EVENT event) { KeResetEvent(&event->Event); }

BOOLEAN NdisWaitEvent(PNDIS_EVENT event, UINT32 msToWait)
{
    KshimMayBlock("NdisWaitEvent");
    LARGE_INTEGER timeout;
    // A negative due time is relative and counts units of 100 ns, so 5 ms becomes -50000. The cast
    // comes before the multiplication so that the product is computed in 64 bits.
    timeout.QuadPart = -static_cast<LONGLONG>(msToWait) * 10000;
    // A null timeout waits without limit, so msToWait of 0 means for ever here, not a poll.
    PLARGE_INTEGER wait = msToWait == 0 ? nullptr : &timeout;
    // This has to follow the choice of wait above: with msToWait of 0 the pointer is null, and the
    // thread would otherwise wait without limit at raised IRQL.
    if (KeGetCurrentIrql() > APC_LEVEL) {
        timeout.QuadPart = 0;  // reported above; only look at the state instead of blocking
        wait = &timeout;
    }
    NTSTATUS status = KeWaitForSingleObject(&event->Event, Executive, KernelMode, FALSE, wait);
    // STATUS_TIMEOUT also counts as a success code, so only an exact match with STATUS_SUCCESS
    // shows that the event was set.
    return static_cast<BOOLEAN>(status == STATUS_SUCCESS);
}

void NdisMSleep(ULONG microseconds)
{
    KshimMayBlock("NdisMSleep");
    // Ten units of 100 ns make one microsecond, so 50 becomes 500. Widening first keeps large
    // ULONG values from wrapping in the multiplication.
    kshim::ClockSleep(static_cast<int64_t>(microseconds) * 10);
}

namespace {
// Holds this value until SetNdisVersion stores another; being atomic, it can be changed while
// other threads read it.
std::atomic<UINT32> g_ndisVersion{0x0006001E};
}

UINT32 NdisGetVersion() { return g_ndisVersion.load(); }

namespace kshim::host {
void SetNdisVersion(uint32_t version) { g_ndisVersion.store(version); }
}  // namespace kshim::host

// State is 0 when the lock is free, -1 when a writer holds it and n when n read holds are out. The
// relaxed store publishes nothing to other threads, so the lock must be initialised before it is
// shared.
void NdisInitializeReadWriteLock(PNDIS_RW_LOCK lock) { lock->State.store(0, std::memory_order_relaxed); }

namespace {

// The reader-writer locks the calling thread holds, so that a request the thread itself would wait on
// for ever (its own write hold asked for again, or a read hold asked to become a write hold) is the
// strict-mode failure it is, not a hang. A thread holds few such locks at a time; past the table's
// size the check is skipped.
struct HeldRwLock {
    // Null marks a free slot.
    PNDIS_RW_LOCK Lock;
    // Counts nested read holds, since a thread may take the same lock for reading more than once.
    unsigned Reads;
    bool Write;
};
constexpr unsigned kHeldRwLocks = 8;
constinit thread_local HeldRwLock t_heldRw[kHeldRwLocks] = {};

// Looks only in the calling thread's table, so no locking is needed. Called with null, it finds a
// free slot, which NoteHeld uses.
HeldRwLock* HeldRecord(PNDIS_RW_LOCK lock)
{
    for (HeldRwLock& h : t_heldRw) {
        if (h.Lock == lock) {
            return &h;
        }
    }
    return nullptr;
}

void NoteHeld(PNDIS_RW_LOCK lock, bool write)
{
    HeldRwLock* h = HeldRecord(lock);
    if (h == nullptr) {
        h = HeldRecord(nullptr);
        // The table is full: the hold goes unrecorded, and the lock itself still works.
        // NoteReleased then finds no record and does nothing.
        if (h == nullptr) {
            return;
        }
        h->Lock = lock;
    }
    if (write) {
        h->Write = true;
    } else {
        ++h->Reads;
    }
}

void NoteReleased(PNDIS_RW_LOCK lock, bool write)
{
    HeldRwLock* h = HeldRecord(lock);
    if (h == nullptr) {
        return;
    }
    if (write) {
        h->Write = false;
    } else if (h->Reads != 0) {
        --h->Reads;
    }
    // The slot is given back only when no hold of either kind is left. After two nested reads, the
    // first release leaves Reads at 1 and keeps the slot; the second clears it.
    if (!h->Write && h->Reads == 0) {
        h->Lock = nullptr;
    }
}

constexpr UCHAR kHoldRefused = 2;  // LOCK_STATE::Write of a request reported and not granted

}  // namespace

// Raises to DISPATCH_LEVEL, refuses a request the thread would block on itself, then spins until a
// compare-exchange moves State from 0 to -1 for a writer or from n to n + 1 for a reader. The
// caller must pass the same lockState to the release, which reads the old IRQL and the kind of
// hold from it.
void NdisAcquireReadWriteLock(PNDIS_RW_LOCK lock, BOOLEAN write, PLOCK_STATE lockState)
{
    KIRQL old = KeGetCurrentIrql();
    if (old > DISPATCH_LEVEL) {
        KshimViolation("reader-writer lock acquired above DISPATCH_LEVEL", nullptr);
    } else {
        KIRQL ignored;
        KeRaiseIrql(DISPATCH_LEVEL, &ignored);
    }
    // Stored before the check for the thread's own holds, because releasing a refused request also
    // restores this IRQL.
    lockState->OldIrql = old;
    const HeldRwLock* held = HeldRecord(lock);
    // A read on top of the thread's own read passes, as it only raises the count. A write on top
    // of any hold, or a read on top of its own write, could never be granted while the thread
    // spins here.
    if (held != nullptr && (write || held->Write)) {
        KshimViolation(write ? "reader-writer lock acquired for writing by a thread that holds it"
                             : "reader-writer lock acquired for reading by its writer",
                       nullptr);
        lockState->Write = kHoldRefused;
        return;
    }
    // A thread held here spins (running, not blocked); a test may wait for it at the named point.
    unsigned spins = 0;
    bool noted = false;
    for (;;) {
        LONG state = lock->State.load(std::memory_order_relaxed);
        if (write) {
            // The weak exchange may fail even when the value matches, which the loop absorbs by
            // loading State again. Acquire ordering makes the previous holder's writes visible to
            // the new one.
            if (state == 0 && lock->State.compare_exchange_weak(state, -1, std::memory_order_acquire)) {
                break;
            }
        } else if (state >= 0 && lock->State.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
            break;
        }
        // A failed exchange leaves the value it saw in state, so this tells a real holder in the
        // way from a chance failure. The point is noted once per call, however long the spin
        // lasts.
        if (!noted && (write ? state != 0 : state < 0)) {
            kshim::SchedNotePoint("reader-writer lock", +1);
            noted = true;
        }
        // The first 63 failed tries only pause the processor; later ones yield, so that a holder
        // sharing the same core gets to run.
        if (++spins < 64) {
            __builtin_ia32_pause();
        } else {
            std::this_thread::yield();
        }
    }
    // Undoes the +1 made in the loop, so the count at the named point covers only threads still
    // waiting.
    if (noted) {
        kshim::SchedNotePoint("reader-writer lock", -1);
    }
    kshim::NoteSpinLock(+1);
    NoteHeld(lock, write != FALSE);
    lockState->Write = write ? 1 : 0;
}

// Undoes what the acquire recorded in lockState: drops the hold in State, then the thread's own
// record and spin lock count, and last the IRQL. The kind of hold comes from lockState->Write, and
// State is checked against it before being changed.
void NdisReleaseReadWriteLock(PNDIS_RW_LOCK lock, PLOCK_STATE lockState)
{
    // A refused request changed neither State nor the thread's records, so only the raised IRQL
    // has to be undone.
    if (lockState->Write == kHoldRefused) {
        KeLowerIrql(lockState->OldIrql);
        return;
    }
    if (lockState->Write) {
        if (lock->State.load() != -1) {
            KshimViolation("reader-writer lock released for writing while not held for writing", nullptr);
            return;
        }
        lock->State.store(0, std::memory_order_release);
    } else {
        if (lock->State.load() <= 0) {
            KshimViolation("reader-writer lock released for reading while not held for reading", nullptr);
            return;
        }
        // Takes off one read hold, so 3 becomes 2 and the lock is open to writers only once it
        // reaches 0.
        lock->State.fetch_sub(1, std::memory_order_release);
    }
    NoteReleased(lock, lockState->Write != 0);
    kshim::NoteSpinLock(-1);
    // Comes last so that the thread stays at its raised level until the lock is given up.
    KeLowerIrql(lockState->OldIrql);
}

// ================================================================================================
// memory descriptor lists
// ================================================================================================
namespace {
constexpr ULONG kMdlTag = KSHIM_TAG('M', 'd', 'l', ' ');
}

// The address is the start plus the byte offset: 0x5000 and 0x123 give 0x5123. With both flags
// set, MmGetSystemAddressForMdlSafe returns this address without working it out again.
void MmBuildMdlForNonPagedPool(PMDL mdl)
{
    mdl->MappedSystemVa = static_cast<PUCHAR>(mdl->StartVa) + mdl->ByteOffset;
    mdl->MdlFlags = static_cast<SHORT>(mdl->MdlFlags | MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA);
}

// The first call records the address and sets the flag, so later calls return the same one. The
// priority plays no part.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority)
{
    if (mdl == nullptr) {
        return nullptr;
    }
    if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) == 0) {
        // Host memory is always addressable: mapping is recording the address.
        mdl->MappedSystemVa = static_cast<PUCHAR>(mdl->StartVa) + mdl->ByteOffset;
        mdl->MdlFlags = static_cast<SHORT>(mdl->MdlFlags | MDL_MAPPED_TO_SYSTEM_VA);
    }
    return mdl->MappedSystemVa;
}

// Allocates only the descriptor; the caller keeps ownership of the memory it describes and must
// keep it alive. chargeQuota has no effect, and null is returned when the allocation fails.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   struct _IRP* irp)
{
    if (irp != nullptr || secondaryBuffer) {
        return nullptr;  // MDL chains on requests are not provided by the stand-in
    }
    auto* mdl = static_cast<PMDL>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(MDL), kMdlTag));
    if (mdl != nullptr) {
        MmInitializeMdl(mdl, virtualAddress, length);
    }
    return mdl;
}

// Frees this one descriptor, neither the memory it describes nor the MDLs linked after it.
void IoFreeMdl(PMDL mdl) { ExFreePoolWithTag(mdl, kMdlTag); }

// Unlike IoAllocateMdl, returns an MDL whose system address is already recorded, so the memory
// passed in must be nonpaged.
PMDL NdisAllocateMdl(NDIS_HANDLE ndisHandle, PVOID virtualAddress, UINT length)
{
    PMDL mdl = IoAllocateMdl(virtualAddress, length, FALSE, FALSE, nullptr);
    if (mdl != nullptr) {
        MmBuildMdlForNonPagedPool(mdl);
    }
    return mdl;
}

void NdisFreeMdl(PMDL mdl) { IoFreeMdl(mdl); }

// ================================================================================================
// net buffer list and net buffer pools
// ================================================================================================
namespace {

// The two values differ so that PoolFrom can tell a list pool from a net buffer pool when a handle
// goes to the wrong call.
constexpr ULONG kNblPoolMagic = 0x4E424C50;  // 'NBLP'
constexpr ULONG kNbPoolMagic = 0x4E424250;   // 'NBBP'

struct PacketPool {
    ULONG magic;
    // Used for each allocation made from the pool and for the pool itself, and needed again to
    // free them.
    ULONG tag;
    bool allocateNetBuffer;  // list pools only
    USHORT contextSize;      // list pools only
    // Records allocated and not yet freed; FreePool refuses to free the pool until this is 0.
    std::atomic<LONG> outstanding;
};

// A list allocated with its own net buffer keeps both in one block.
struct ListBlock {
    // NdisFreeNetBufferList gets from this member back to the block. The whole block is allocated
    // even for a list without a net buffer.
    NET_BUFFER_LIST list;
    NET_BUFFER buffer;
};

PacketPool* PoolFrom(NDIS_HANDLE handle, ULONG magic, const char* call)
{
    auto* pool = static_cast<PacketPool*>(handle);
    if (pool == nullptr || pool->magic != magic) {
        KshimViolation("NDIS packet pool call with a handle that is not a live pool of its kind", call);
        return nullptr;
    }
    return pool;
}

// Accepts later revisions and larger structures, since only the revision 1 fields are read.
bool ValidHeader(const NDIS_OBJECT_HEADER& header, USHORT size)
{
    return header.Type == NDIS_OBJECT_TYPE_DEFAULT && header.Revision >= 1 && header.Size >= size;
}

PacketPool* NewPool(ULONG magic, ULONG tag)
{
    void* memory = ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(PacketPool), tag);
    if (memory == nullptr) {
        return nullptr;
    }
    // The atomic member has to be constructed in the raw memory. The empty parentheses also zero
    // the other fields, so a net buffer pool keeps allocateNetBuffer false and contextSize 0.
    auto* pool = new (memory) PacketPool();
    pool->magic = magic;
    pool->tag = tag;
    pool->outstanding.store(0);
    return pool;
}

void FreePool(NDIS_HANDLE handle, ULONG magic, const char* call)
{
    PacketPool* pool = PoolFrom(handle, magic, call);
    if (pool == nullptr) {
        return;
    }
    if (pool->outstanding.load() != 0) {
        char detail[64];
        std::snprintf(detail, sizeof(detail), "%s: %d records still out", call, static_cast<int>(pool->outstanding.load()));
        KshimViolation("NDIS packet pool freed while records are still out", detail);
        return;  // kept, so the records out stay valid and can still be freed
    }
    // Copied out because the pool is destroyed before its memory is freed by tag.
    ULONG tag = pool->tag;
    pool->magic = 0;
    pool->~PacketPool();
    ExFreePoolWithTag(pool, tag);
}

void SetUpNetBuffer(PNET_BUFFER nb, PacketPool* pool, PMDL mdlChain, ULONG dataOffset, SIZE_T dataLength)
{
    // Lets the free calls find the pool from the record. A buffer inside a list block points to a
    // list pool, so NdisFreeNetBuffer refuses it; it goes away with its list.
    nb->NdisPoolHandle = pool;
    nb->MdlChain = mdlChain;
    nb->CurrentMdl = mdlChain;
    nb->DataOffset = dataOffset;
    // The cast loses nothing, as both callers refuse lengths above 0xFFFFFFFF.
    nb->DataLength = static_cast<ULONG>(dataLength);
    // The current MDL is the one the data offset falls in.
    ULONG offset = dataOffset;
    // With MDLs of 100 and 200 bytes, offset 150 selects the second at offset 50, and offset 100
    // selects it at 0. The walk stops at the last MDL, even if the offset lies past its end.
    while (nb->CurrentMdl != nullptr && nb->CurrentMdl->Next != nullptr && offset >= nb->CurrentMdl->ByteCount) {
        offset -= nb->CurrentMdl->ByteCount;
        nb->CurrentMdl = nb->CurrentMdl->Next;
    }
    nb->CurrentMdlOffset = offset;
}

// Shared by both list allocation calls. Builds the block, then the optional context, then the
// optional net buffer; a failure on the way frees what was allocated and returns null.
PNET_BUFFER_LIST AllocateList(NDIS_HANDLE poolHandle, USHORT contextSize, USHORT contextBackFill, bool withBuffer,
                              PMDL mdlChain, ULONG dataOffset, SIZE_T dataLength, const char* call)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KshimViolation("net buffer list allocated above DISPATCH_LEVEL", call);
    }
    PacketPool* pool = PoolFrom(poolHandle, kNblPoolMagic, call);
    if (pool == nullptr) {
        return nullptr;
    }
    if (withBuffer && !pool->allocateNetBuffer) {
        KshimViolation("net buffer and list asked of a pool created without net buffers", call);
        return nullptr;
    }
    if (dataLength > 0xFFFFFFFFu) {
        return nullptr;
    }
    auto* block = static_cast<ListBlock*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(ListBlock), pool->tag));
    if (block == nullptr) {
        return nullptr;
    }
    PNET_BUFFER_LIST list = &block->list;
    list->NdisPoolHandle = pool;
    // Context: the size asked plus its back-fill room in front, else the pool's preallocated size.
    size_t size = contextSize != 0 ? static_cast<size_t>(contextSize) + contextBackFill : pool->contextSize;
    size_t offset = contextSize != 0 ? contextBackFill : 0;
    // Size and Offset are stored as USHORT: 0xFFF0 plus 0x20 is 0x10010, which would be cut to
    // 0x10.
    if (size > 0xFFFF) {
        ExFreePoolWithTag(block, pool->tag);
        return nullptr;
    }
    if (size != 0) {
        auto* context = static_cast<PNET_BUFFER_LIST_CONTEXT>(
            ExAllocatePool2(POOL_FLAG_NON_PAGED, offsetof(NET_BUFFER_LIST_CONTEXT, ContextData) + size, pool->tag));
        if (context == nullptr) {
            ExFreePoolWithTag(block, pool->tag);
            return nullptr;
        }
        context->Size = static_cast<USHORT>(size);
        context->Offset = static_cast<USHORT>(offset);
        list->Context = context;
    }
    if (withBuffer) {
        SetUpNetBuffer(&block->buffer, pool, mdlChain, dataOffset, dataLength);
        list->FirstNetBuffer = &block->buffer;
    }
    // Counted only once nothing can fail any more, so the error returns above have no count to
    // undo.
    pool->outstanding.fetch_add(1);
    return list;
}

}  // namespace

// Returns null for a missing parameter block, a bad header, a nonzero DataSize or a zero tag,
// without reporting a violation.
NDIS_HANDLE NdisAllocateNetBufferListPool(NDIS_HANDLE ndisHandle, PNET_BUFFER_LIST_POOL_PARAMETERS parameters)
{
    if (parameters == nullptr ||
        !ValidHeader(parameters->Header, NDIS_SIZEOF_NET_BUFFER_LIST_POOL_PARAMETERS_REVISION_1) ||
        parameters->DataSize != 0 || parameters->PoolTag == 0) {
        return nullptr;
    }
    PacketPool* pool = NewPool(kNblPoolMagic, parameters->PoolTag);
    if (pool != nullptr) {
        pool->allocateNetBuffer = parameters->fAllocateNetBuffer != 0;
        pool->contextSize = parameters->ContextSize;
    }
    return pool;
}

void NdisFreeNetBufferListPool(NDIS_HANDLE poolHandle)
{
    FreePool(poolHandle, kNblPoolMagic, "NdisFreeNetBufferListPool");
}

NDIS_HANDLE NdisAllocateNetBufferPool(NDIS_HANDLE ndisHandle, PNET_BUFFER_POOL_PARAMETERS parameters)
{
    if (parameters == nullptr || !ValidHeader(parameters->Header, NDIS_SIZEOF_NET_BUFFER_POOL_PARAMETERS_REVISION_1) ||
        parameters->DataSize != 0 || parameters->PoolTag == 0) {
        return nullptr;
    }
    return NewPool(kNbPoolMagic, parameters->PoolTag);
}

void NdisFreeNetBufferPool(NDIS_HANDLE poolHandle) { FreePool(poolHandle, kNbPoolMagic, "NdisFreeNetBufferPool"); }

PNET_BUFFER_LIST NdisAllocateNetBufferList(NDIS_HANDLE poolHandle, USHORT contextSize, USHORT contextBackFill)
{
    return AllocateList(poolHandle, contextSize, contextBackFill, false, nullptr, 0, 0, "NdisAllocateNetBufferList");
}

PNET_BUFFER_LIST NdisAllocateNetBufferAndNetBufferList(NDIS_HANDLE poolHandle, USHORT contextSize,
                                                       USHORT contextBackFill, PMDL mdlChain, ULONG dataOffset,
                                                       SIZE_T dataLength)
{
    return AllocateList(poolHandle, contextSize, contextBackFill, true, mdlChain, dataOffset, dataLength,
                        "NdisAllocateNetBufferAndNetBufferList");
}

// Frees the list, its context and the net buffer in its block. Lists linked after it, net buffers
// from other pools and the MDLs stay with the caller.
void NdisFreeNetBufferList(PNET_BUFFER_LIST netBufferList)
{
    if (netBufferList == nullptr) {
        KshimViolation("NdisFreeNetBufferList of a null list", nullptr);
        return;
    }
    PacketPool* pool = PoolFrom(netBufferList->NdisPoolHandle, kNblPoolMagic, "NdisFreeNetBufferList");
    if (pool == nullptr) {
        return;
    }
    if (netBufferList->Context != nullptr) {
        ExFreePoolWithTag(netBufferList->Context, pool->tag);
    }
    netBufferList->NdisPoolHandle = nullptr;
    pool->outstanding.fetch_sub(1);
    ExFreePoolWithTag(CONTAINING_RECORD(netBufferList, ListBlock, list), pool->tag);
}

// Takes only a net buffer pool. The MDL chain is referred to, not copied, so it must outlive the
// net buffer.
PNET_BUFFER NdisAllocateNetBuffer(NDIS_HANDLE poolHandle, PMDL mdlChain, ULONG dataOffset, SIZE_T dataLength)
{
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KshimViolation("net buffer allocated above DISPATCH_LEVEL", nullptr);
    }
    PacketPool* pool = PoolFrom(poolHandle, kNbPoolMagic, "NdisAllocateNetBuffer");
    if (pool == nullptr || dataLength > 0xFFFFFFFFu) {
        return nullptr;
    }
    auto* nb = static_cast<PNET_BUFFER>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(NET_BUFFER), pool->tag));
    if (nb == nullptr) {
        return nullptr;
    }
    SetUpNetBuffer(nb, pool, mdlChain, dataOffset, dataLength);
    pool->outstanding.fetch_add(1);
    return nb;
}

void NdisFreeNetBuffer(PNET_BUFFER netBuffer)
{
    if (netBuffer == nullptr) {
        KshimViolation("NdisFreeNetBuffer of a null net buffer", nullptr);
        return;
    }
    PacketPool* pool = PoolFrom(netBuffer->NdisPoolHandle, kNbPoolMagic, "NdisFreeNetBuffer");
    if (pool == nullptr) {
        return;
    }
    netBuffer->NdisPoolHandle = nullptr;
    pool->outstanding.fetch_sub(1);
    ExFreePoolWithTag(netBuffer, pool->tag);
}
