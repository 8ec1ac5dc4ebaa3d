// Services the group formation calls whose own routines come with the frame builders, the group
// channel choice, the group start, the disconnect and the notice of absence.
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "platform/ndiscommon/trace.h"

void P2pGoFormationDone(PMP_ADAPTER adapter, PMP_PORT rolePort, PP2P_GROUP_ENTRY entry)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(rolePort);
    UNREFERENCED_PARAMETER(entry);
    (void)NOT_BUILT_YET();
}

void P2pCopyPersistentGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR recordIndex)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(recordIndex);
    (void)NOT_BUILT_YET();
}
