// Group owner routines that the Wi-Fi Direct link handling calls and that come with the group owner.
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

NTSTATUS P2pMsStartGo(PMP_ADAPTER adapter, PMP_PORT port, UCHAR restart)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(restart);
    return NOT_BUILT_YET();
}

VOID P2pMsStopGo(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    (void)NOT_BUILT_YET();
}

VOID GOFlushBeaconFrame(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    (void)NOT_BUILT_YET();
}
