// Shell services of the adapter: the flag word, the BSS slot accessors, the platform thread and timer
// layer with the adapter's worker threads, delays and event waits, the software control init, the
// spin-lock set and the port reset.
// Its parts, each of which a module may include alone: ndiscommon_thread.h (threads, delays, event
// waits), ndiscommon_timer.h (timers) and ndiscommon_adapter.h (the flag word, BSS slots, software
// control init, spin-lock set, port reset).
#pragma once

#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/ndiscommon_timer.h"
