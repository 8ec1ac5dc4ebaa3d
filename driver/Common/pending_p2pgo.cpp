// Services the group owner's start calls whose own code comes with other parts of Wi-Fi Direct.
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/trace.h"

BOOLEAN MultiChannelDecision(PMP_PORT port)
{
    UNREFERENCED_PARAMETER(port);
    (void)NOT_BUILT_YET();
    return FALSE;
}

NTSTATUS P2pMsEcsaGoHdlr(PMP_PORT port)
{
    UNREFERENCED_PARAMETER(port);
    return NOT_BUILT_YET();
}

VOID P2pStopNoA(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(entry);
    (void)NOT_BUILT_YET();
}

VOID P2pStopOppPs(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    (void)NOT_BUILT_YET();
}
