// Services of other layers that the firmware event handlers call; see the header.
#include "Common/qzevent_services.h"

#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"

VOID HalUpdateHifSuspendState(PPCI_HIF_CONTEXT hif, ULONG state)
{
    if (hif == nullptr) {
        return;
    }
    __atomic_store_n(&hif->SuspendState, state, __ATOMIC_RELEASE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "host-interface suspend state %u", static_cast<unsigned>(state));
}
