// Harness-wide reset of the stand-in's settings.
#include "internal.h"
#include "kshim/host/control.h"
#include "kshim/host/threads.h"
#include "kshim/host/bus.h"
#include "kshim/host/dma.h"
#include "kshim/trace.h"

namespace kshim::host {

// Resets each facility through its own call, with no lock held across the sequence.
void ResetDefaults()
{
    // Keeps the time reached so far and the local offset.
    ClockSetAuto(1);
    FaultClearAll();
    SetViolationHandler(nullptr);
    SetFastFailHook(nullptr);
    TraceClear();
    TraceSetLevel(TRACE_LEVEL_INFORMATION, 0);
    // Live regions stay mapped at their bus addresses.
    DmaResetDefaults();
    BusReset();
    SystemThreadsClear();
}

}  // namespace kshim::host
