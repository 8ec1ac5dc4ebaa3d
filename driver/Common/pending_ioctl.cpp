// Chip dumps the control tool's debug request calls whose own module has not landed yet.
#include "hal/chips/qz3501.h"

#include "platform/ndiscommon/trace.h"

VOID qz3501_show_lowpower_info(PMP_ADAPTER adapter)
{
    UNREFERENCED_PARAMETER(adapter);
    (void)NOT_BUILT_YET();
}

VOID qz3501_show_thermal_temperature(PMP_ADAPTER adapter)
{
    UNREFERENCED_PARAMETER(adapter);
    (void)NOT_BUILT_YET();
}
