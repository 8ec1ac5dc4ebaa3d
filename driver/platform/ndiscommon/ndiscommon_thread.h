// The platform thread layer: the adapter's worker threads, the queue-draining thread body, delays and
// event waits. Part of ndiscommon.h.
#pragma once

#include <atomic>

#include "kshim/ke.h"
#include "kshim/ndis.h"
#include "platform/ndiscommon/ndiscommon_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// ---- platform threads ----------------------------------------------------------------------------------
void PlatformInitThread(PMP_ADAPTER adapter, PVOID context, PPLATFORM_THREAD thread, PPLATFORM_THREAD_BODY body,
                        PCSTR name);
NTSTATUS PlatformRunThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread);
KSTART_ROUTINE PlatformThreadCallBackFunc;
void PlatformCancelThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread);
void PlatformFreeThread(PMP_ADAPTER adapter, PPLATFORM_THREAD thread);
// Wakes a worker thread; a record posted before its thread exists waits for the first wake after it.
inline void PlatformSignalThread(PPLATFORM_THREAD thread)
{
    if (thread != nullptr && thread->RunState.load() != PLATFORM_THREAD_FREE) {
        NdisSetEvent(&thread->WakeEvent);
    }
}

// The body of a queue-draining worker thread: priority 16; until the stop-threads byte ends it, waits
// on the thread's wake event, then takes every queued record, runs the handler on it while the byte
// is clear and returns it to its pool. A thread with work of its own beside the queue gives
// `afterDrain`: it runs after each drain while the byte is clear, and once more when the loop ends
// (the thread's last chance to let go of that work).
struct _INTERNAL_CMD;
struct _COMMAND_QUEUE;
typedef void PLATFORM_CMD_HANDLER(PMP_ADAPTER adapter, struct _INTERNAL_CMD* cmd);
typedef void PLATFORM_CMD_RETURN(PMP_ADAPTER adapter, struct _INTERNAL_CMD* cmd);
typedef void PLATFORM_CMD_AFTER_DRAIN(PMP_ADAPTER adapter, BOOLEAN stopping);
void PlatformCmdQueueThreadLoop(PMP_ADAPTER adapter, PPLATFORM_THREAD thread, struct _COMMAND_QUEUE* queue,
                                PLATFORM_CMD_HANDLER* handler, PLATFORM_CMD_RETURN* giveBack,
                                PLATFORM_CMD_AFTER_DRAIN* afterDrain = nullptr);
// Waits at PASSIVE_LEVEL, for at most about a second, until the queue-draining thread has ended the
// handler it is running. Called once the adapter's halting bit is set, after which the handlers drop
// every record: when it returns TRUE no handler of the thread runs any more. FALSE (traced) when the
// handler did not end in time or the caller is above PASSIVE_LEVEL.
BOOLEAN PlatformWaitThreadHandlerDone(PMP_ADAPTER adapter, PPLATFORM_THREAD thread);
// Body of "PlatformControlCmdThread": drains the control command queue, then runs the firmware
// command callbacks that found no internal command record free.
VOID PlatformControlCmdThreadProc(PVOID context);
// Raises the calling worker thread to PLATFORM_THREAD_PRIORITY.
void PlatformSetThreadPriority();
// TRUE once the stop-threads byte asks the worker threads to end.
BOOLEAN PlatformThreadsStopping(PMP_ADAPTER adapter);

// At PASSIVE_LEVEL waits (ms 0 = no time-out), resets the event and answers whether it was signalled;
// above it only delays ms milliseconds and answers FALSE.
BOOLEAN PlatformWaitEvent(PNDIS_EVENT event, ULONG ms);
// Sleeps at PASSIVE_LEVEL, busy-waits above it.
void NdisCommonGenericDelay(ULONG microseconds);

// The adapter's worker threads, in order of creation.
NTSTATUS NdisCommonCreateAllThreads(PMP_ADAPTER adapter);
void NdisCommonFreeAllThreads(PMP_ADAPTER adapter);
// Interrupt work posted to "PlatformIntHandlerThread".
void NdisCommonHifIntHandlerThreadHandler(PMP_PORT port, ULONG cmdId);
