// The platform timer layer over the framework's timers. Part of ndiscommon.h.
#pragma once

#include "kshim/ndis.h"
#include "kshim/wdf.h"
#include "platform/ndiscommon/ndiscommon_types.h"

typedef struct _MP_PORT MP_PORT, *PMP_PORT;

// ---- platform timers ------------------------------------------------------------------------------------
// The typed context of every framework timer of a platform timer.
typedef struct _QZL_TIMER_STRUCT_CX {
    PPLATFORM_TIMER Timer;
} QZL_TIMER_STRUCT_CX, *PQZL_TIMER_STRUCT_CX;
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(QZL_TIMER_STRUCT_CX, QZCxGetTimerContext);

// Stores the settings of a timer that is not initialised yet, under the record's lock, and marks it
// bound last; creates nothing.
void PlatformInitTimer(PMP_PORT port, PPLATFORM_TIMER timer, PPLATFORM_TIMER_CALLBACK callback, UCHAR periodic,
                       PCSTR name);
// Arms the timer for ms milliseconds (a periodic timer keeps the period it was created with);
// refused while the adapter halts or is removed. 0 when armed, 0xC0000001 when refused.
NTSTATUS PlatformSetTimer(PMP_PORT port, PPLATFORM_TIMER timer, ULONG ms);
// Stops the timer without waiting for a running callback; *cancelled is written (TRUE when the timer
// was still queued) only when the timer had been started.
void PlatformCancelTimer(PPLATFORM_TIMER timer, PUCHAR cancelled);
// Deletes the framework timer; at PASSIVE_LEVEL it first waits for a running callback.
void PlatformFreeTimer(PPLATFORM_TIMER timer);
EVT_WDF_TIMER PlatformTimerCallBackFunc;
// Whether the record is bound (initialised and not released); a thread that sees it bound sees the
// settings stored with it.
inline BOOLEAN PlatformTimerBound(const PLATFORM_TIMER* timer)
{
    return static_cast<BOOLEAN>(__atomic_load_n(&timer->Initialized, __ATOMIC_ACQUIRE) != 0);
}
