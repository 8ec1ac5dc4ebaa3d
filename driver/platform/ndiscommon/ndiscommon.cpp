// Shell services of the adapter: flag word, BSS slot accessors, platform threads and the adapter's
// worker threads, delays and event waits, software control init, spin-lock set and port reset.
#include "platform/ndiscommon/ndiscommon.h"

#include "Common/cnm.h"
#include "Common/common.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd.h"
#include "Common/recv.h"
#include "hal/common/hal_services.h"
#include "kshim/rtl.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdisend.h"
#include "platform/wificx/txqueue.h"
#include "platform/ndiscommon/shared_field.h"

// ================================================================================================
// adapter flag word
// ================================================================================================
namespace {

// Callers at or below DISPATCH_LEVEL serialise on the flag lock; the change itself is atomic so that
// an interrupt-level caller, which cannot take the lock, never loses another's update.
void ChangeFlags(PMP_ADAPTER adapter, ULONG bits, bool set, PCSTR caller)
{
    bool locked = KeGetCurrentIrql() <= DISPATCH_LEVEL;
    KIRQL oldIrql = PASSIVE_LEVEL;
    if (locked) {
        KeAcquireSpinLock(&adapter->FlagLock, &oldIrql);
        adapter->FlagLockIrql = oldIrql;
    }
    // Both interlocked calls return the word as it was before the change, which is why the trace
    // below has to work out the new value again.
    LONG previous = set ? InterlockedOr(&adapter->Flags, static_cast<LONG>(bits))
                        : InterlockedAnd(&adapter->Flags, static_cast<LONG>(~bits));
    if (locked) {
        KeReleaseSpinLock(&adapter->FlagLock, oldIrql);
    }
    // Traced only when the caller changes this one bit by itself; a mask that combines it with
    // others passes silently.
    if (bits == ADAPTER_FLAG_MLME_RESTARTING) {
        ULONG now = set ? (static_cast<ULONG>(previous) | bits) : (static_cast<ULONG>(previous) & ~bits);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_INIT, "%s by %s: flags 0x%08X", set ? "set" : "cleared",
                 caller != nullptr ? caller : "?", static_cast<unsigned>(now));
    }
}

}  // namespace

void AdapterSetFlag(PMP_ADAPTER adapter, ULONG bits, PCSTR caller) { ChangeFlags(adapter, bits, true, caller); }

void AdapterClearFlag(PMP_ADAPTER adapter, ULONG bits, PCSTR caller) { ChangeFlags(adapter, bits, false, caller); }

// Takes no lock and leaves no trace. Being interlocked, it still cannot lose a change that
// ChangeFlags makes at the same moment.
void AdapterSetFlagUnlocked(PMP_ADAPTER adapter, ULONG bits) { InterlockedOr(&adapter->Flags, static_cast<LONG>(bits)); }

// ================================================================================================
// BSS slots
// ================================================================================================
UCHAR PortGetBssIndex(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    // A missing port and an index outside the slot table give the same answer, so a caller has one
    // value to test before it indexes the table.
    if (port == nullptr || port->BssIndex >= BSS_INDEX_SLOT_COUNT) {
        return BSS_INDEX_NONE;
    }
    return port->BssIndex;
}

PBSS_INDEX_SLOT GetActiveBssIndexSlot(PMP_ADAPTER adapter, UCHAR bssIndex)
{
    // The range test must come first, as it guards the array access beside it. A slot counts as
    // active only when InUse is exactly 1.
    if (bssIndex >= BSS_INDEX_SLOT_COUNT || adapter->BssIndexSlots[bssIndex].InUse != 1) {
        return nullptr;
    }
    return &adapter->BssIndexSlots[bssIndex];
}

PBSS_INDEX_SLOT GetBssIndexSlotByPort(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port == nullptr || port->BssIndex >= BSS_INDEX_SLOT_COUNT) {
        return nullptr;
    }
    // Unlike GetActiveBssIndexSlot this does not look at InUse, so the slot returned may be
    // inactive; a caller that needs an active one has to test it.
    return &adapter->BssIndexSlots[port->BssIndex];
}

PMP_PORT GetPortByBssIndex(PMP_ADAPTER adapter, UCHAR bssIndex)
{
    if (bssIndex >= BSS_INDEX_SLOT_COUNT) {
        return nullptr;
    }
    // The slot's port pointer is returned as it stands, without an in-use test, so the result can
    // be null for a valid index as well.
    return adapter->BssIndexSlots[bssIndex].Port;
}

PMP_PORT GetPortByIndex(PMP_ADAPTER adapter, ULONG index)
{
    return index < MP_MAX_PORTS ? adapter->PortList[index] : nullptr;
}

// ================================================================================================
// transmit and receive process numbers
// ================================================================================================
void DecideMaxTxRxProcessNumber(PMP_PORT port)
{
    struct Row {
        ULONG TxQuota;
        ULONG AdapterTxCount;
        ULONG RxCount;
    };
    Row row;
    // The width picks the defaults and a nonzero registry value replaces them one by one. At BW_80
    // with TpParameter3 set to 64 and TpParameter2 at 0, the quota becomes 64 and the receive
    // count 128. A width outside the list gets the default row with counts of 1.
    switch (port->Channel.Bandwidth) {
    case BW_20: row = {128, 12, 16}; break;
    case BW_40: row = {128, 12, 64}; break;
    case BW_80: row = {255, 25, 128}; break;
    case BW_160: row = {255, 25, 256}; break;
    case BW_320: row = {1024, 25, 256}; break;
    default: row = {128, 1, 1}; break;
    }
    REGISTRY_BLOCK* registry = &port->Adapter->RegistryBlock;
    // The transmit paths read the quota while link-up and a bandwidth change decide it: each is
    // written whole.
    WriteOnce(port->TxQuota, registry->TpParameter3 != 0 ? registry->TpParameter3 : row.TxQuota);
    WriteOnce(port->RxProcessCount, registry->TpParameter2 != 0 ? registry->TpParameter2 : row.RxCount);
    // The adapter's count is kept in "TpParameter1": once computed it stays.
    if (registry->TpParameter1 == 0) {
        registry->TpParameter1 = row.AdapterTxCount;
    }
}

// ================================================================================================
// delays and event waits
// ================================================================================================
BOOLEAN PlatformWaitEvent(PNDIS_EVENT event, ULONG ms)
{
    // Blocking is allowed at passive level only, and there an ms of 0 waits without limit. At a
    // higher level the function just lets the time pass and returns FALSE, even if the event was
    // set meanwhile, so a caller there must not read FALSE as proof that nothing happened.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        BOOLEAN signalled = NdisWaitEvent(event, ms);
        // Every wake event behaves as auto-reset: reset right after the wait.
        NdisResetEvent(event);
        return signalled;
    }
    NdisCommonGenericDelay(ms * 1000);
    return FALSE;
}

void NdisCommonGenericDelay(ULONG microseconds)
{
    // Sleeping needs passive level. Above it the time is spent stalling the processor in short
    // steps: 25 microseconds become two stalls of 10 and one of 5. Long delays at a raised level
    // therefore keep that processor from other work.
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        NdisMSleep(microseconds);
        return;
    }
    for (ULONG i = 0; i < microseconds / 10; ++i) {
        KeStallExecutionProcessor(10);
    }
    if (microseconds % 10 != 0) {
        KeStallExecutionProcessor(microseconds % 10);
    }
}

// ================================================================================================
// platform threads
// ================================================================================================
void PlatformInitThread(PMP_ADAPTER adapter, PVOID context, PPLATFORM_THREAD thread, PPLATFORM_THREAD_BODY body,
                        PCSTR name)
{
    if (thread == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "no thread record");
        return;
    }
    // A record may be initialised the first time, or again once PlatformFreeThread has marked it
    // free. A cancelled record that was not yet freed is still refused, since its thread may not
    // have ended and would see its fields change.
    if (thread->InitCount != 0 && thread->RunState.load() != PLATFORM_THREAD_FREE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "thread \"%s\" is already initialised", thread->Name);
        return;
    }
    ++thread->InitCount;
    thread->RunState.store(PLATFORM_THREAD_READY);
    thread->Body = body;
    thread->Context = context;
    thread->Adapter = adapter;
    thread->ThreadHandle = nullptr;
    thread->ThreadObject = nullptr;
    thread->HandlerRunning.store(0);
    NdisInitializeEvent(&thread->DoneEvent);
    NdisInitializeEvent(&thread->WakeEvent);
    PlatformZeroMemory(thread->Name, sizeof(thread->Name));
    if (name != nullptr) {
        SIZE_T length = std::strlen(name);
        // The last byte is kept out of the copy, so the zeroing above always leaves a terminator
        // and the traces can print the name with a plain %s.
        if (length > sizeof(thread->Name) - 1) {
            length = sizeof(thread->Name) - 1;
        }
        PlatformMoveMemory(thread->Name, name, static_cast<ULONG>(length));
    }
}

NTSTATUS PlatformRunThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread)
{
    UNREFERENCED_PARAMETER(adapter);
    // Only a freshly initialised record can be started. A cancelled one has to go through
    // PlatformFreeThread and PlatformInitThread first.
    if (thread == nullptr || thread->RunState.load() != PLATFORM_THREAD_READY || thread->Body == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    HANDLE handle = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // The new thread can run before this call returns, so everything PlatformThreadCallBackFunc
    // reads from the record has to be in place already; PlatformInitThread sees to that.
    NTSTATUS status =
        PsCreateSystemThread(&handle, 0, &attributes, nullptr, nullptr, PlatformThreadCallBackFunc, thread);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "thread \"%s\" not created: 0x%08X", thread->Name,
                 static_cast<unsigned>(status));
        return status;
    }
    PVOID object = nullptr;
    // The handle is exchanged for a reference to the thread object. The reference keeps the object
    // valid after the thread has ended, so that PlatformFreeThread can wait on it and then drop
    // it. The handle is closed whether or not the exchange worked.
    status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr);
    ZwClose(handle);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "thread \"%s\" not referenced: 0x%08X", thread->Name,
                 static_cast<unsigned>(status));
        return status;
    }
    thread->ThreadObject = static_cast<PKTHREAD>(object);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_THREAD, "thread \"%s\" started", thread->Name);
    return STATUS_SUCCESS;
}

void PlatformThreadCallBackFunc(PVOID context)
{
    auto* thread = static_cast<PPLATFORM_THREAD>(context);
    // The halting test is made on the thread's adapter, also for a send thread whose context is its port.
    if (thread == nullptr || thread->Context == nullptr || thread->Adapter == nullptr ||
        AdapterTestFlags(thread->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        // The run state stays READY on this path, so PlatformCancelThread does not wait for a done
        // event that is never set here. Returning from the start routine ends the thread, and
        // PlatformFreeThread can still wait for it on the thread object.
        return;
    }
    thread->RunState.store(PLATFORM_THREAD_RUNNING);
    thread->Body(thread->Context);
    // Stored before the done event is set. A canceller that wakes on the event writes CANCELLED
    // next, and a later store from here would overwrite it.
    thread->RunState.store(PLATFORM_THREAD_READY);
    NdisSetEvent(&thread->DoneEvent);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void PlatformCancelThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread)
{
    UNREFERENCED_PARAMETER(adapter);
    if (thread == nullptr || thread->RunState.load() == PLATFORM_THREAD_FREE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "cancel of a thread that was never initialised");
        return;
    }
    // The wake event is set whatever the state: a thread that has not reached its body yet finds it
    // set at its first wait and sees the stop-threads byte.
    NdisSetEvent(&thread->WakeEvent);
    // A timeout of 0 waits without limit, so the body must leave its loop when it is woken with
    // the stop-threads byte set. A thread that is not yet in its body is not waited for here;
    // PlatformFreeThread does that.
    if (thread->RunState.load() == PLATFORM_THREAD_RUNNING) {
        (void)NdisWaitEvent(&thread->DoneEvent, 0);
    }
    thread->RunState.store(PLATFORM_THREAD_CANCELLED);
}

void PlatformFreeThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread)
{
    UNREFERENCED_PARAMETER(adapter);
    if (thread == nullptr || thread->RunState.load() == PLATFORM_THREAD_FREE) {
        return;
    }
    // The record is reset once the thread has ended, so that a start routine still on its way out
    // cannot write its run state into a freed record.
    if (thread->ThreadObject != nullptr) {
        (void)KeWaitForSingleObject(thread->ThreadObject, Executive, KernelMode, FALSE, nullptr);
        // Drops the reference PlatformRunThread took. The wait before it returns only when the
        // thread has ended, so no code of that thread touches the record from here on.
        ObDereferenceObject(thread->ThreadObject);
        thread->ThreadObject = nullptr;
    }
    // Marking the record free comes last, because it is what lets PlatformInitThread reuse the
    // record.
    thread->RunState.store(PLATFORM_THREAD_FREE);
}

void PlatformSetThreadPriority() { (void)KeSetPriorityThread(KeGetCurrentThread(), PLATFORM_THREAD_PRIORITY); }

BOOLEAN PlatformThreadsStopping(PMP_ADAPTER adapter) { return static_cast<BOOLEAN>(adapter->StopThreads.load() != 0); }

namespace {

// The mark a teardown waits on (PlatformWaitThreadHandlerDone). The mark's store and the flag word's
// read-modify-write that follows it are both sequentially consistent, as are the teardown's setting
// of the halting bit and its read of the mark: either the handler sees the bit and drops its record,
// or the teardown sees the mark and waits for the handler to end.
void MarkHandlerRunning(PMP_ADAPTER adapter, PPLATFORM_THREAD thread)
{
    thread->HandlerRunning.store(1, std::memory_order_seq_cst);
    (void)InterlockedOr(&adapter->Flags, 0);
}

// The release order makes what the handler wrote visible to a teardown that reads the 0 with its
// own load.
void MarkHandlerDone(PPLATFORM_THREAD thread) { thread->HandlerRunning.store(0, std::memory_order_release); }

// 200 tries of 5000 microseconds bound the teardown's wait for one handler to about 1 second.
constexpr ULONG kHandlerWaitTries = 200;
constexpr ULONG kHandlerWaitStepUs = 5000;

// Returns a record to its pool, then tells a poster that waits for it.
void GiveBack(PMP_ADAPTER adapter, PINTERNAL_CMD cmd, PLATFORM_CMD_RETURN* giveBack)
{
    // The event pointer is taken out first, because the record may serve another poster as soon as
    // it is back in its pool. The event is set last, so a waiting poster wakes to find its record
    // already returned.
    PRKEVENT done = cmd->Done;
    cmd->Done = nullptr;
    giveBack(adapter, cmd);
    if (done != nullptr) {
        (void)KeSetEvent(done, IO_NO_INCREMENT, FALSE);
    }
}

}  // namespace

// Carries a worker from start to stop: sleep on the wake event, pass each queued record to the
// handler, give it back, then call afterDrain, which may be null. Each record taken off the queue
// is given back exactly once, run or not, so a poster that waits on its Done event is released
// during a teardown too.
void PlatformCmdQueueThreadLoop(PMP_ADAPTER adapter, PPLATFORM_THREAD thread, PCOMMAND_QUEUE queue,
                                PLATFORM_CMD_HANDLER* handler, PLATFORM_CMD_RETURN* giveBack,
                                PLATFORM_CMD_AFTER_DRAIN* afterDrain)
{
    PlatformSetThreadPriority();
    while (!PlatformThreadsStopping(adapter)) {
        (void)PlatformWaitEvent(&thread->WakeEvent, 0);
        // The queue is emptied on each wake, because the event remembers only that it was set:
        // three posts may give a single wake. The wait has reset the event before this drain
        // starts, so a post that arrives during the drain sets it again and causes another round.
        for (;;) {
            PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(queue);
            if (cmd == nullptr) {
                break;
            }
            // Tested again for each record. Once the stop is requested, the rest of the queue is
            // still taken off and given back, but the handler no longer runs.
            if (!PlatformThreadsStopping(adapter)) {
                MarkHandlerRunning(adapter, thread);
                handler(adapter, cmd);
                MarkHandlerDone(thread);
            }
            GiveBack(adapter, cmd, giveBack);
        }
        // The hook runs after every wake, also when the queue was empty, and under the same
        // running mark as a handler, so a teardown waits for it as well.
        if (afterDrain != nullptr && !PlatformThreadsStopping(adapter)) {
            MarkHandlerRunning(adapter, thread);
            afterDrain(adapter, FALSE);
            MarkHandlerDone(thread);
        }
    }
    // Records posted before the stop that the loop did not reach are given back unrun: posting takes
    // the queue's lock to test the stop, so none can arrive after this drain.
    for (PINTERNAL_CMD cmd = QzDequeueCmdQueueLocked(queue); cmd != nullptr; cmd = QzDequeueCmdQueueLocked(queue)) {
        GiveBack(adapter, cmd, giveBack);
    }
    // The closing call passes TRUE whatever happened before, which tells the hook to discard its
    // leftovers instead of running them.
    if (afterDrain != nullptr) {
        afterDrain(adapter, TRUE);
    }
}

// Waits until the thread is outside a handler, not until it has ended. TRUE means the mark was
// seen clear, or that there was nothing to wait for. FALSE means the handler may still be using
// the adapter, so the caller has to allow for that.
BOOLEAN PlatformWaitThreadHandlerDone(PMP_ADAPTER adapter, PPLATFORM_THREAD thread)
{
    UNREFERENCED_PARAMETER(adapter);
    if (thread == nullptr || (thread->ThreadObject != nullptr && thread->ThreadObject == KeGetCurrentThread())) {
        return TRUE;  // no thread, or the caller is that handler
    }
    // The wait below is made of 5 ms delays, which above passive level would be busy stalls, up to
    // a full second of them.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "\"%s\": its handler not waited for above passive level", thread->Name);
        return FALSE;
    }
    // Pairs with MarkHandlerRunning: the caller has just set the halting bit.
    for (ULONG i = 0; i < kHandlerWaitTries; ++i) {
        if (thread->HandlerRunning.load(std::memory_order_seq_cst) == 0) {
            return TRUE;
        }
        NdisCommonGenericDelay(kHandlerWaitStepUs);
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "\"%s\": its handler still runs after %u ms", thread->Name,
             static_cast<unsigned>(kHandlerWaitTries * kHandlerWaitStepUs / 1000));
    return FALSE;
}

// ================================================================================================
// platform timers
// ================================================================================================
void PlatformInitTimer(PMP_PORT port, PPLATFORM_TIMER timer, PPLATFORM_TIMER_CALLBACK callback, UCHAR periodic,
                       PCSTR name)
{
    if (timer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "no timer record");
        return;
    }
    // Bound under the record's lock and published last: a thread that binds a timer its owner has not
    // bound yet (the SER's transmit-stop check) and the owner's own binding do not both write it, and a
    // thread that sees the record bound sees its callback and port.
    KIRQL irql;
    KeAcquireSpinLock(&timer->Lock, &irql);
    if (PlatformTimerBound(timer)) {
        KeReleaseSpinLock(&timer->Lock, irql);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "timer is already initialised");
        return;
    }
    timer->Periodic = periodic;
    timer->Port = port;
    timer->Callback = callback;
    timer->Pending.store(0);
    PlatformZeroMemory(timer->Name, sizeof(timer->Name));
    if (name != nullptr) {
        SIZE_T length = std::strlen(name);
        // A name as long as the field or longer fills it to the last byte and leaves no
        // terminator, so the traces of a timer name print it with a bounded %.40s.
        PlatformMoveMemory(timer->Name, name,
                           static_cast<ULONG>(length < sizeof(timer->Name) ? length : sizeof(timer->Name)));
    }
    __atomic_store_n(&timer->Initialized, static_cast<UCHAR>(1), __ATOMIC_RELEASE);
    KeReleaseSpinLock(&timer->Lock, irql);
}

NTSTATUS PlatformSetTimer(PMP_PORT port, PPLATFORM_TIMER timer, ULONG ms)
{
    if (port == nullptr || timer == nullptr || port->Adapter == nullptr || port->Adapter->Device == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "timer not armed: no port, adapter or device");
        return STATUS_UNSUCCESSFUL;
    }
    // The framework takes a period of 0 to mean a one-shot timer, so a periodic record without a
    // period could not do what it is set up for.
    if (timer->Periodic && ms == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "periodic timer without a period not armed");
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    if (AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return STATUS_UNSUCCESSFUL;
    }
    KIRQL irql;
    KeAcquireSpinLock(&timer->Lock, &irql);
    // Raised for as long as the record is being armed, including the creation of the framework
    // timer. PlatformCancelTimer polls it before it takes the lock.
    timer->Arming.store(1);
    NTSTATUS status = STATUS_SUCCESS;
    if (!PlatformTimerBound(timer)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "timer was never initialised");
        status = STATUS_UNSUCCESSFUL;
    } else {
        timer->PeriodMs = ms;
        // Set before the timer starts. With a short time the callback can run before the start
        // call returns, and setting the mark afterwards would leave it at 1 with nothing pending.
        timer->Pending.store(1);
        // The framework timer is made at the first arming and reused by later ones. The period is
        // part of its creation: a periodic timer first armed with 100 ms keeps ticking at 100, and
        // a later arming with 500 changes only the time to its next tick.
        if (!timer->Created) {
            WDF_TIMER_CONFIG config;
            WDF_TIMER_CONFIG_INIT(&config, PlatformTimerCallBackFunc);
            config.Period = timer->Periodic ? ms : 0;
            config.AutomaticSerialization = TRUE;
            config.TolerableDelay = 0;
            config.UseHighResolutionTimer = FALSE;
            WDF_OBJECT_ATTRIBUTES attributes;
            WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZL_TIMER_STRUCT_CX);
            // As a child of the device object, the timer is deleted by the framework together with
            // the device if PlatformFreeTimer has not deleted it before.
            attributes.ParentObject = adapter->Device;
            WDFTIMER created = nullptr;
            status = WdfTimerCreate(&config, &attributes, &created);
            if (NT_SUCCESS(status)) {
                // The callback receives only the framework handle; this link leads it back to the
                // record, so it must be in place before the timer is started.
                QZCxGetTimerContext(created)->Timer = timer;
                timer->Timer = created;
                timer->Created = 1;
            } else {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "timer \"%.40s\" not created: 0x%08X", timer->Name,
                         static_cast<unsigned>(status));
                // No callback will come to clear the mark after a failed creation, so it is taken
                // back here. Created stays 0, and the next arming tries the creation again.
                timer->Pending.store(0);
            }
        }
        if (timer->Created) {
            (void)WdfTimerStart(timer->Timer, WDF_REL_TIMEOUT_IN_MS(ms));
            timer->Started = 1;
        }
    }
    timer->Arming.store(0);
    KeReleaseSpinLock(&timer->Lock, irql);
    return status;
}

void PlatformTimerCallBackFunc(WDFTIMER wdfTimer)
{
    PPLATFORM_TIMER timer = QZCxGetTimerContext(wdfTimer)->Timer;
    if (timer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "timer callback without its record");
        return;
    }
    // Cleared before the callback runs, so that a callback which arms its own timer again leaves
    // the mark at 1. Clearing it afterwards would hide the new arming from PlatformCancelTimer.
    timer->Pending.store(0);
    PMP_PORT port = timer->Port;
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "timer \"%.40s\" without port or adapter", timer->Name);
        return;
    }
    // A tick that comes once the adapter is halting or removed is dropped here, as
    // PlatformSetTimer refuses to arm in that state.
    if (AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED) || timer->Callback == nullptr) {
        return;
    }
    timer->Callback(nullptr, port, timer, nullptr);
}

void PlatformCancelTimer(PPLATFORM_TIMER timer, PUCHAR cancelled)
{
    if (timer == nullptr || !PlatformTimerBound(timer)) {
        return;
    }
    // At most ten waits of 100 ms, 1 second in all. After that the function goes on regardless and
    // the record's lock does the serialising.
    for (ULONG wait = 0; wait < 10 && timer->Arming.load(); ++wait) {
        NdisCommonGenericDelay(100 * 1000);
    }
    if (timer->Arming.load()) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "timer \"%.40s\" still being armed after 1 s", timer->Name);
    }
    KIRQL irql;
    KeAcquireSpinLock(&timer->Lock, &irql);
    // The callback clears Pending at each tick, so a periodic timer between two ticks shows 0
    // although it still runs; the Periodic test catches that case. Started keeps the stop away
    // from a record that has no framework timer.
    if ((timer->Pending.load() || timer->Periodic) && timer->Started) {
        // The stop does not wait, so a callback already under way may still be running when this
        // returns. The caller's flag is written on this path only, so a caller has to preset it.
        BOOLEAN removed = WdfTimerStop(timer->Timer, FALSE);
        if (cancelled != nullptr) {
            *cancelled = removed;
        }
        timer->Started = 0;
        // If the stop came too late to remove the timer, the callback on its way clears the mark
        // itself.
        if (removed) {
            timer->Pending.store(0);
        }
    }
    KeReleaseSpinLock(&timer->Lock, irql);
}

void PlatformFreeTimer(PPLATFORM_TIMER timer)
{
    if (timer == nullptr) {
        return;
    }
    // The waiting form of the stop is allowed at passive level only. At a higher level this step
    // is left out and the deletion further down ends the timer.
    if (timer->Created && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        // At teardown a running callback may still use the port: wait for it before the timer
        // (and, after it, the port) goes away. A callback that arms the timer again arms the same
        // framework timer, which the delete below stops for good.
        (void)WdfTimerStop(timer->Timer, TRUE);
    }
    KIRQL irql;
    KeAcquireSpinLock(&timer->Lock, &irql);
    // The handle is detached under the lock, so an arming or a cancel on another thread sees
    // either a complete timer or none. The deletion follows after the release, since nothing that
    // may wait can be done while a spin lock is held.
    WDFTIMER created = timer->Created ? timer->Timer : nullptr;
    timer->Created = 0;
    timer->Started = 0;
    timer->Timer = nullptr;
    KeReleaseSpinLock(&timer->Lock, irql);
    if (created != nullptr) {
        WdfObjectDelete(created);  // waits for a callback still running
    }
    timer->Port = nullptr;
    timer->Pending.store(0);
}

// ================================================================================================
// the adapter's worker threads
// ================================================================================================
namespace {

void RunIntHandlerCmd(PMP_ADAPTER adapter, PINTERNAL_CMD cmd)
{
    // A record names its port by index. If no port has that index any more, the handler is called
    // with a null port.
    NdisCommonHifIntHandlerThreadHandler(GetPortByIndex(adapter, cmd->PortIndex), cmd->CmdId);
}

void RunControlCmd(PMP_ADAPTER adapter, PINTERNAL_CMD cmd)
{
    (void)NdisCommonHifControlThreadHandler(GetPortByIndex(adapter, cmd->PortIndex), cmd->CmdId, cmd->Payload,
                                            cmd->PayloadLength);
}

void RunFwLogCmd(PMP_ADAPTER adapter, PINTERNAL_CMD cmd)
{
    // The record only wakes the thread for one pass of the log handler; its contents are not used,
    // but it still goes back to its own pool through the shared loop.
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(cmd);
    (void)fwLogMmioHandler();
}

void PlatformFWCmdThreadProc(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PlatformSetThreadPriority();
    while (!PlatformThreadsStopping(adapter)) {
        (void)PlatformWaitEvent(&adapter->FwCmdThread.WakeEvent, 0);
        // With low power mode on, the driver-own call comes before the commands are sent and the
        // firmware-own call after them. The mode is read anew for each step, so a change made
        // while the commands run takes effect in the second one.
        if (ReadOnce(adapter->LowPower.LowPowerMode)) {
            (void)NdisCommonHifPmSetDriverOwn(adapter);
        }
        (void)QzCmdDequeueFWCmd(adapter, 0);
        if (ReadOnce(adapter->LowPower.LowPowerMode)) {
            (void)NdisCommonHifPmSetFwOwn(adapter, 0);
        }
    }
}

void PlatformIntHandlerThreadProc(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PlatformCmdQueueThreadLoop(adapter, &adapter->IntHandlerThread, &adapter->Cmd.IntHandlerQueue, RunIntHandlerCmd,
                               QzReturnIntHandlerCmdBuffer);
}

void PlatformFWIdxLogThreadProc(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PlatformCmdQueueThreadLoop(adapter, &adapter->FwIdxLogThread, &adapter->Cmd.FwLogQueue, RunFwLogCmd,
                               QzReturnFWLogHandlerCmdBuffer);
}

// Beside its queue the control thread runs the command callbacks that found no internal command
// record free (they wait beside their command slots), and drops those left when it ends.
void RunOwedCommandCallbacks(PMP_ADAPTER adapter, BOOLEAN stopping)
{
    if (stopping) {
        QzCmdDropOwedCallbacks(adapter);
    } else {
        QzCmdRunOwedCallbacks(adapter);
    }
}

}  // namespace

void PlatformControlCmdThreadProc(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PlatformCmdQueueThreadLoop(adapter, &adapter->ControlCmdThread, &adapter->Cmd.ControlQueue, RunControlCmd,
                               QzReturnInternalCmdBuffer, RunOwedCommandCallbacks);
}

namespace {

// Uses the same handler as the control thread but has a queue and a record pool of its own. The
// give-back function must match the pool its records come from, so the two must be changed
// together.
void IcsCmdThreadProc(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PlatformCmdQueueThreadLoop(adapter, &adapter->IcsCmdThread, &adapter->Cmd.IcsQueue, RunControlCmd,
                               QzReturnIcsCmdBuffer);
}

// Deferred transmit-queue advances. This thread ends only when the stop-threads byte equals 1, and
// runs the advance even while the adapter stops.
void WINCXTxNetQueueThreadProc(PVOID context)
{
    auto* adapter = static_cast<PMP_ADAPTER>(context);
    PlatformSetThreadPriority();
    while (adapter->StopThreads.load() != 1) {
        (void)PlatformWaitEvent(&adapter->TxNetQueueThread.WakeEvent, 0);
        for (;;) {
            PTXQ_NET_BUFFER buffer = QzDequeueTXQNetQueue(&adapter->Cmd.TxqNetQueue);
            if (buffer == nullptr) {
                break;
            }
            // A buffer that names no queue is traced and skipped, but like the others it goes back
            // to its pool below.
            if (buffer->TxQueue != nullptr) {
                TxNetQueueAdvance(buffer->TxQueue);
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "deferred advance without a queue dropped");
            }
            QzReturnTXQNetBuffer(adapter, buffer);
        }
    }
}

// The record is found through a function and not a fixed offset, because some thread records lie
// in blocks reached through a pointer that may be null. A null result makes
// NdisCommonCreateAllThreads fail.
struct WorkerThread {
    PCSTR Name;
    PPLATFORM_THREAD (*Record)(PMP_ADAPTER adapter);
    PPLATFORM_THREAD_BODY Body;
};

PPLATFORM_THREAD P2pThreadOf(PMP_ADAPTER adapter)
{
    return adapter->P2pBlock != nullptr ? &adapter->P2pBlock->CmdThread : nullptr;
}

PPLATFORM_THREAD RxThreadOf(PMP_ADAPTER adapter, ULONG ring)
{
    // The ring number is not checked here; the table below passes 0 to 2 only.
    return adapter->HifContext != nullptr ? &adapter->HifContext->RxThread[ring] : nullptr;
}

// The eleven worker threads in their order of creation.
const WorkerThread kWorkerThreads[] = {
    {"PlatformFWCmdThread", [](PMP_ADAPTER a) { return &a->FwCmdThread; }, PlatformFWCmdThreadProc},
    {"PlatformIntHandlerThread", [](PMP_ADAPTER a) { return &a->IntHandlerThread; }, PlatformIntHandlerThreadProc},
    {"PlatformFWIdxLogThread", [](PMP_ADAPTER a) { return &a->FwIdxLogThread; }, PlatformFWIdxLogThreadProc},
    {"PlatformControlCmdThread", [](PMP_ADAPTER a) { return &a->ControlCmdThread; }, PlatformControlCmdThreadProc},
    {"IcsCmdThread", [](PMP_ADAPTER a) { return &a->IcsCmdThread; }, IcsCmdThreadProc},
    {"P2PCmdThread", P2pThreadOf, P2PCmdThread},
    {"MlmeThread", [](PMP_ADAPTER a) { return &a->MlmeThread; }, MlmeThreadProc},
    {"WINCXTxNetQueueThread", [](PMP_ADAPTER a) { return &a->TxNetQueueThread; }, WINCXTxNetQueueThreadProc},
    {"RxThread0", [](PMP_ADAPTER a) { return RxThreadOf(a, 0); }, RxThreadProc0},
    {"RxThread1", [](PMP_ADAPTER a) { return RxThreadOf(a, 1); }, RxThreadProc1},
    {"RxThread2", [](PMP_ADAPTER a) { return RxThreadOf(a, 2); }, RxThreadProc2},
};

// The order matters: the cancel wakes the thread so that it can leave its loop, and the free then
// waits for it without a time limit. The stop-threads byte must be set before, or a woken worker
// would go back to sleep.
void StopThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread)
{
    PlatformCancelThread(adapter, thread);
    PlatformFreeThread(adapter, thread);
}

}  // namespace

// Starts the workers in the order of the table and gives up at the first one that has no record or
// does not start. The threads already started are left running, so after a failure
// NdisCommonFreeAllThreads is what ends them.
NTSTATUS NdisCommonCreateAllThreads(PMP_ADAPTER adapter)
{
    for (const WorkerThread& worker : kWorkerThreads) {
        PPLATFORM_THREAD thread = worker.Record(adapter);
        if (thread == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "no record for thread \"%s\"", worker.Name);
            return STATUS_UNSUCCESSFUL;
        }
        PlatformInitThread(adapter, adapter, thread, worker.Body, worker.Name);
        if (!NT_SUCCESS(PlatformRunThread(adapter, thread))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_THREAD, "thread \"%s\" failed to start", worker.Name);
            return STATUS_UNSUCCESSFUL;
        }
    }
    adapter->StopThreads.store(0);
    return STATUS_SUCCESS;
}

void NdisCommonFreeAllThreads(PMP_ADAPTER adapter)
{
    // Set before the first thread is woken: each worker tests this byte after its wake, and the
    // waits in StopThread have no time limit.
    adapter->StopThreads.store(1);
    for (ULONG i = 0; i < FW_CMD_SLOT_COUNT; ++i) {
        // Each command slot found in use gets 50 ms to finish before the command thread is
        // stopped, so three busy slots cost 150 ms.
        if (adapter->FwCmd.FwCmdSlots[i].InUse) {
            NdisCommonGenericDelay(50 * 1000);
        }
    }
    StopThread(adapter, &adapter->FwCmdThread);
    StopThread(adapter, &adapter->ControlCmdThread);
    StopThread(adapter, &adapter->IntHandlerThread);
    StopThread(adapter, &adapter->FwIdxLogThread);
    StopThread(adapter, &adapter->MlmeThread);
    // The send threads belong to the ports and are not part of the worker table, so they are
    // stopped port by port. A port without one is traced and passed over.
    for (ULONG i = 0; i < MP_MAX_PORTS; ++i) {
        PMP_PORT port = adapter->PortList[i];
        if (port == nullptr) {
            continue;
        }
        if (port->SendThread.RunState.load() == PLATFORM_THREAD_FREE) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_THREAD, "port %u has no send thread", static_cast<unsigned>(i));
            continue;
        }
        StopThread(adapter, &port->SendThread);
    }
    StopThread(adapter, &adapter->IcsCmdThread);
    StopThread(adapter, &adapter->TxNetQueueThread);
    if (adapter->P2pBlock != nullptr) {
        StopThread(adapter, &adapter->P2pBlock->CmdThread);
    }
    // Both this block and the Wi-Fi Direct one may be absent when the set-up ended early, so their
    // thread records are reached only when the block exists.
    if (adapter->HifContext != nullptr) {
        for (ULONG ring = 0; ring < PCI_RX_RING_COUNT; ++ring) {
            StopThread(adapter, &adapter->HifContext->RxThread[ring]);
        }
    }
    // This thread is not in the worker table either. If it was not started, the cancel only leaves
    // a trace and the free returns at once.
    StopThread(adapter, &adapter->SendAfterSerThread);
}

// ================================================================================================
// software control init
// ================================================================================================
NTSTATUS NdisCommonPortInitandCfg(PMP_ADAPTER adapter)
{
    PMP_PORT port = nullptr;
    NTSTATUS status = STATUS_SUCCESS;
    constexpr ULONG kPortAllocAttempts = 3;
    // Two pauses lie between the three attempts, each 200000 stalls of 10 microseconds, or 2
    // seconds. A final failure is thus reported after some 4 seconds of busy waiting.
    for (ULONG attempt = 1; attempt <= kPortAllocAttempts; ++attempt) {
        status = NdisCommonInitAllocPort(adapter, EXTSTA, 0, &port);
        if (NT_SUCCESS(status)) {
            break;
        }
        if (attempt == kPortAllocAttempts) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "port 0 not allocated after %u attempts: 0x%08X",
                     static_cast<unsigned>(attempt), static_cast<unsigned>(status));
            return status;
        }
        // Give the pool 2 s before the next attempt.
        for (ULONG i = 0; i < 200000; ++i) {
            KeStallExecutionProcessor(10);
        }
    }
    // The port is numbered, linked to its adapter and entered in the port array before
    // NdisCommonInitPort runs, so lookups by index find it from this point on, also if that call
    // fails.
    port->PortNumber = 0;
    port->Adapter = adapter;
    ++adapter->PortCount;
    adapter->PortCountCompanion = 0;
    adapter->PortList[0] = port;
    if (adapter->P2pBlock != nullptr) {
        adapter->P2pBlock->StationPort = port;
    }
    status = NdisCommonInitPort(port);
    if (!NT_SUCCESS(status)) {
        // The port stays in the port array: the teardown frees it.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "port 0 initialisation failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    NdisCommonInitPortUserCfg(port, 0);
    // The marks are set only after the port and its user settings are initialised, and Active
    // after Created, so a reader does not meet an active port that is half built.
    port->Created = 1;
    WriteOnce(port->Active, 1);  // created and active, as the OS's port creation leaves the others
    port->State = 0;
    return STATUS_SUCCESS;
}

// Builds the software state from the bottom up: BSS slots, port 0, station table and neighbour
// list, and the worker threads last, because they may use all of it as soon as they run. A failure
// is returned without undoing the earlier steps, so the caller has to tear them down.
NTSTATUS NdisCommonInitializeSWCtrl(PMP_ADAPTER adapter, PVOID unused)
{
    UNREFERENCED_PARAMETER(unused);
    cnmInitBssInfo(adapter);
    NTSTATUS status = NdisCommonPortInitandCfg(adapter);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "port 0 not created: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    (void)MlmeSyncInitMacTabPool(adapter);
    ScanNeighborAPInfoListInit(adapter, &adapter->NeighborApList);
    status = NdisCommonCreateAllThreads(adapter);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_INIT, "worker threads not created: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

// ================================================================================================
// spin-lock set
// ================================================================================================
namespace {

// Covers the five record pools and the five queues of the command block, each with a lock of its
// own. A pool or queue added to the block needs an entry here and in FreePoolLocks, and its lock
// must be ready before a worker thread or a poster uses it.
void InitPoolLocks(PINTERNAL_CMD_BLOCK cmd)
{
    PlatformAllocateSpinLock(&cmd->FwLogPool.Lock);
    PlatformAllocateSpinLock(&cmd->IcsPool.Lock);
    PlatformAllocateSpinLock(&cmd->IntHandlerPool.Lock);
    PlatformAllocateSpinLock(&cmd->InternalPool.Lock);
    PlatformAllocateSpinLock(&cmd->TxqNetPool.Lock);
    PlatformAllocateSpinLock(&cmd->ControlQueue.Lock);
    PlatformAllocateSpinLock(&cmd->IcsQueue.Lock);
    PlatformAllocateSpinLock(&cmd->IntHandlerQueue.Lock);
    PlatformAllocateSpinLock(&cmd->FwLogQueue.Lock);
    PlatformAllocateSpinLock(&cmd->TxqNetQueue.Lock);
}

void FreePoolLocks(PINTERNAL_CMD_BLOCK cmd)
{
    PlatformFreeSpinLock(&cmd->FwLogPool.Lock);
    PlatformFreeSpinLock(&cmd->IcsPool.Lock);
    PlatformFreeSpinLock(&cmd->IntHandlerPool.Lock);
    PlatformFreeSpinLock(&cmd->InternalPool.Lock);
    PlatformFreeSpinLock(&cmd->TxqNetPool.Lock);
    PlatformFreeSpinLock(&cmd->ControlQueue.Lock);
    PlatformFreeSpinLock(&cmd->IcsQueue.Lock);
    PlatformFreeSpinLock(&cmd->IntHandlerQueue.Lock);
    PlatformFreeSpinLock(&cmd->FwLogQueue.Lock);
    PlatformFreeSpinLock(&cmd->TxqNetQueue.Lock);
}

}  // namespace

void NdisCommonSpinLockInit(PMP_ADAPTER adapter)
{
    PlatformAllocateSpinLock(&adapter->Cmd.MsgPool.Lock);
    PlatformAllocateSpinLock(&adapter->FwCmd.FwCmdSlotLock);
    PlatformAllocateSpinLock(&adapter->ChPrivilegeLock);
    InitPoolLocks(&adapter->Cmd);
    NdisCommonHifAllocateSpinLock(adapter);
    // The Wi-Fi Direct block must be allocated before this runs; if it is still missing, its three
    // locks are passed over.
    if (adapter->P2pBlock != nullptr) {
        PlatformAllocateSpinLock(&adapter->P2pBlock->CmdQueue.Lock);
        PlatformAllocateSpinLock(&adapter->P2pBlock->NoaHoldLock);
        PlatformAllocateSpinLock(&adapter->P2pBlock->CmdHandlerLock);
    }
    // This one is an NDIS reader-writer lock, so it takes the NDIS initialiser and not the
    // spin-lock wrapper used for the others.
    NdisInitializeReadWriteLock(&adapter->MacTabLock);
    // AdapterSetFlag and AdapterClearFlag take this lock at dispatch level and below, so neither
    // may be called there before this line. AdapterSetFlagUnlocked does not depend on it.
    PlatformAllocateSpinLock(&adapter->FlagLock);
    PlatformAllocateSpinLock(&adapter->FwLogLock);
    PlatformAllocateSpinLock(&adapter->Wake.ReportLock);
}

void NdisCommonDeallocateAllSpinLock(PMP_ADAPTER adapter)
{
    PlatformFreeSpinLock(&adapter->Cmd.MsgPool.Lock);
    PlatformFreeSpinLock(&adapter->FwCmd.FwCmdSlotLock);
    FreePoolLocks(&adapter->Cmd);
    // The locks lie inside the block, so the block must still exist here, or its pointer must have
    // been cleared.
    if (adapter->P2pBlock != nullptr) {
        PlatformFreeSpinLock(&adapter->P2pBlock->CmdQueue.Lock);
        PlatformFreeSpinLock(&adapter->P2pBlock->NoaHoldLock);
        PlatformFreeSpinLock(&adapter->P2pBlock->CmdHandlerLock);
    }
    PlatformFreeSpinLock(&adapter->FlagLock);
    PlatformFreeSpinLock(&adapter->FwLogLock);
    PlatformFreeSpinLock(&adapter->Wake.ReportLock);
    NdisCommonHifDeallocateSpinLock(adapter);
}

// ================================================================================================
// port reset
// ================================================================================================
namespace {

ULONG NdisCommonNdisVersionOf(PMP_ADAPTER adapter)
{
    // Without a common block the version counts as 0, so the reset takes the branches meant for
    // versions below 6.30.
    return adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
}

// Sends the disassociation (reason 8) of a connected port, then takes its link down and tells the OS.
void ResetConnectedPort(PMP_ADAPTER adapter, PMP_PORT port)
{
    UCHAR bssid[MAC_ADDR_LEN];
    // Copied first, because the indication and the trace at the end still need the address after
    // the link has been taken down.
    PlatformMoveMemory(bssid, port->Bssid, sizeof(bssid));
    port->ResetProgress |= PORT_RESET_DISCONNECTING;
    PMLME_QUEUE_ELEM elem = nullptr;
    // The disassociation needs an element to be sent. Without one the frame is left out, but the
    // link is still taken down and the loss reported to the OS.
    if (PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&elem), MLME_QUEUE_ELEM_SIZE, TAG_ZV19) ==
        STATUS_SUCCESS) {
        PlatformZeroMemory(elem, MLME_QUEUE_ELEM_SIZE);
        elem->Machine = MLME_ASSOC_STATE_MACHINE;
        elem->MsgType = MT2_MLME_DISASSOC_REQ;
        elem->PortIndex = port->PortNumber;
        MLME_DISASSOC_REQ_STRUCT request;
        PlatformMoveMemory(request.Addr, bssid, sizeof(request.Addr));
        request.Reason = REASON_DISASSOC_STA_LEAVING;
        PlatformMoveMemory(elem->Msg, &request, sizeof(request));
        elem->MsgLen = sizeof(request);
        (void)MlmeDisassocReqAction(adapter, elem);
        // The request was run by a direct call and not posted to a queue, so the element is still
        // owned here and is freed at once.
        PlatformFreeMemory(elem, MLME_QUEUE_ELEM_SIZE);
        // Let the disassociation frame leave before the link goes down.
        for (ULONG i = 0; i < 2500; ++i) {
            // 2500 stalls of 10 microseconds, 25 ms spent on the processor without sleeping.
            KeStallExecutionProcessor(10);
        }
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "port %u: no element for the disassociation",
                 static_cast<unsigned>(port->PortNumber));
    }
    port->PendingCount = 0;
    port->ResetProgress |= PORT_RESET_DISASSOC_SENT;
    adapter->ResetDisconnectMark = 1;
    (void)MlmeCntLinkDown(port, 0);
    if (port->PortType == WFD_CLIENT ||
        (adapter->P2pBlock != nullptr && adapter->P2pBlock->State == P2P_I_AM_CLIENT_ASSOC_AUTH)) {
        (void)P2pGetClientWcid(adapter, port);
    }
    PlatformIndicateDisassociation(adapter, port, bssid, 9, 115);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u disassociated from %02X:%02X:%02X:%02X:%02X:%02X",
             static_cast<unsigned>(port->PortNumber), bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
}

// Ends a discovery the station's companion Wi-Fi Direct device port has pending.
void EndCompanionDiscovery(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    // All of these must hold: a Wi-Fi Direct device port exists, is created, still has that type
    // and has a discovery pending. Otherwise nothing is reported, so the OS gets no completion for
    // a discovery that was not running.
    if (device == nullptr || !device->Created || device->PortType != WFD_DEVICE ||
        (device->P2pState.DiscoveryFlags & P2P_DISCOVERY_PENDING) == 0) {
        return;
    }
    // The state goes to idle before the completion is reported, and the pending bit falls after
    // it, so the bit is still set while the report is made.
    device->P2pState.StateValue = P2P_STATE_IDLE;
    P2pSetModeValue(adapter, device, 3);
    (void)P2pMsIndicateDiscoverComplete(adapter, device);
    device->P2pState.DiscoveryFlags &= ~P2P_DISCOVERY_PENDING;
    // The saved channel is put back only for this client state together with role index 2; in
    // other cases the port keeps the channel it has.
    if (adapter->P2pBlock->State == P2P_I_AM_CLIENT_ASSOC_AUTH && port->P2pState.RoleIndex == 2) {
        // The transmit path and the MLME thread read the band, primary channel and width whole.
        const PORT_CHANNEL_INFO saved = port->SavedChannel;
        WriteOnce(port->Channel.Band, saved.Band);
        WriteOnce(port->Channel.PrimaryChannel, saved.PrimaryChannel);
        port->Channel.CentreChannel = saved.CentreChannel;
        WriteOnce(port->Channel.Bandwidth, saved.Bandwidth);
    }
}

}  // namespace

// Resets a port in a fixed order: link down, state machine restart, connection flags, keys, and
// then the state shared by the whole adapter. Ports other than 0 usually leave before that last
// part. There is no result; a step that does not apply is skipped and the reset goes on.
void NdisCommonInfoResetHandler(PMP_PORT port)
{
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "reset without a port");
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    ULONG ndisVersion = NdisCommonNdisVersionOf(adapter);
    // Both marks are raised before the link goes down, so code reached from the steps below can
    // tell that a reset is under way. This function does not lower them again.
    port->ResetState = 1;
    adapter->ResetState = 1;

    // The two cases exclude each other and the connected one wins: it sends a disassociation
    // first, while an ad hoc link is simply taken down.
    if (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) {
        ResetConnectedPort(adapter, port);
    } else if (ReadOnce(port->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) {
        (void)MlmeCntLinkDown(port, 0);
        // An ad hoc link has no access point to name, so the indication carries an all-zero
        // address. It is made only for versions below 6.30; from 6.30 on the reset request further
        // down is called instead.
        if (ndisVersion < NDIS_VERSION_630) {
            static const UCHAR kZero[MAC_ADDR_LEN] = {};
            PlatformIndicateDisassociation(adapter, port, kZero, 7, 166);
        }
    }
    if (ndisVersion >= NDIS_VERSION_630) {
        (void)P2pMsInfoResetRequest(adapter, port);
    }

    PlatformZeroMemory(port->ConnectRequest, sizeof(port->ConnectRequest));
    (void)MlmeRestartStateMachine(adapter, port);

    if (port->PortNumber == 0) {
        // Records whether an OS scan was still outstanding when the reset came; the scan flag
        // itself is not changed here.
        adapter->OsScanPendingAtReset = AdapterTestFlags(adapter, ADAPTER_FLAG_OS_SCAN) ? 1 : 0;
        if (ndisVersion >= NDIS_VERSION_630) {
            EndCompanionDiscovery(adapter, port);
        }
    }

    ClearBitsOnce(port->ConnectionFlags, PORT_CONN_RESET_CLEAR);
    // In security state 2 the port's own key count and key area survive the reset. This concerns
    // the port's copy only; the removal below is decided separately.
    if (port->SecurityState != 2) {
        port->KeyCount = 0;
        PlatformZeroMemory(port->KeyArea, sizeof(port->KeyArea));
    }
    if (port->State < 2) {
        PMP_PORT port0 = adapter->PortList[0];
        // Keys are left in place while port 0 is connected or a group owner is up. The flag is
        // read after the clearing above, so when port 0 itself is being reset, the value its own
        // reset has left behind decides.
        if (port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port 0 connected: keys of port %u kept",
                     static_cast<unsigned>(port->PortNumber));
        } else if (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_GO_UP)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "Wi-Fi Direct group owner active: keys of port %u kept",
                     static_cast<unsigned>(port->PortNumber));
        } else {
            (void)MlmeInfoWPARemoveAllKeys(adapter, port);
            port->KeyInstalled = 0;
        }
    }

    // Port 0 always goes on. Port 1 stops here at version 6.30 and above, and at 6.20 if it was
    // created by then; on older versions it continues. What follows touches adapter-wide values,
    // and ResetRequest is cleared at the very end only for ports that get there.
    if (port->PortNumber != 0 &&
        (ndisVersion >= NDIS_VERSION_630 || (ndisVersion == NDIS_VERSION_620 && port->Created))) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u reset ends here", static_cast<unsigned>(port->PortNumber));
        return;
    }

    adapter->ConnValueWord = 32;
    PlatformZeroMemory(adapter->ConnValues, sizeof(adapter->ConnValues));
    if (adapter->RoamingMark && adapter->PortList[0] != nullptr) {
        PlatformIndicateRoamingCompletion(adapter, adapter->PortList[0], 6);
        adapter->RoamingMark = 0;  // reported once: a later reset has no roam of the resume to end
    }
    if (port->PortType == EXTSTA) {
        PlatformZeroMemory(port->StaResetState, sizeof(port->StaResetState));
        for (PLATFORM_TIMER& timer : port->StaStateTimers) {
            // Preset because PlatformCancelTimer leaves it untouched when there is nothing to
            // stop. The answer is not used, and a callback already running is not waited for.
            UCHAR cancelled = FALSE;
            PlatformCancelTimer(&timer, &cancelled);
        }
        PlatformZeroMemory(adapter->StaStateBytes, sizeof(adapter->StaStateBytes));
    }
    if (port->PhyModeChangePending) {
        // The postponed mode is applied only when the override is 0; with another override it is
        // dropped. In both cases the request counts as dealt with and the override goes back to
        // none.
        if (port->PhyModeOverride == 0) {
            (void)MlmeInfoSetPhyMode(adapter, port, port->PendingPhyMode, 1);
        }
        port->PhyModeChangePending = 0;
        port->PhyModeOverride = PORT_PHY_MODE_OVERRIDE_NONE;
    }
    adapter->ResetValues[0] = 0;
    adapter->ResetValues[1] = 0;
    port->ResetRequest = 0;
}

void NdisCommonResetAdapterCfg(PMP_ADAPTER adapter, PVOID unused, UCHAR keep)
{
    UNREFERENCED_PARAMETER(unused);
    STA_DEFAULT_CFG* cfg = &adapter->StaDefaults;
    cfg->DefaultMark = 1;
    cfg->Cleared = 0;
    cfg->SecurityDefault0 = 6;
    cfg->SecurityDefault1 = 2;
    cfg->Word = 0x100;
    cfg->ByteAfterWord = 0;
    // Everything above is set back each time; this one value survives when the caller passes a
    // nonzero keep.
    if (!keep) {
        cfg->Value = 0;
    }
}

NTSTATUS NdisCommonReturnZero() { return STATUS_SUCCESS; }
