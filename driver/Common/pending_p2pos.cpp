// Functions of the Wi-Fi Direct group formation this module calls before their own module has them.
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/trace.h"

BOOLEAN P2pStartNegotiation(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerAddress, UCHAR entryIndex)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(peerAddress);
    UNREFERENCED_PARAMETER(entryIndex);
    (void)NOT_BUILT_YET();
    return FALSE;
}
