// Services of other layers that the control-thread executor calls, until their layers are built.
#include "platform/ndiscommon/ndiscommonhif_services.h"

#include "platform/ndiscommon/trace.h"

// ---- what the error and firmware recovery call of other layers ------------------------------------------------
NTSTATUS WdiTxSendPauseIndication(PMP_ADAPTER adapter, UCHAR pause, UCHAR reason)
{
    UNREFERENCED_PARAMETER(adapter);
    // The OS's transmit pause and restart entries of the buffer-list data path are never registered
    // in this system: the request is only traced.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "transmit %s for reason %u: no buffer-list data path to tell",
             pause != 0 ? "pause" : "restart", static_cast<unsigned>(reason));
    return STATUS_SUCCESS;
}
