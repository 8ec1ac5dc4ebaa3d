// Wi-Fi Direct frames: builders and receive handlers, and the group owner's beacon template.
#include "Common/p2p/p2ppacket.h"

#include "platform/ndiscommon/trace.h"

VOID P2pReceGoNegoReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceGoNegoRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceGoNegoConfirmAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceInviteReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceInviteRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceDevDiscReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceDevDiscRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceProvisionReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}

VOID P2pReceProvisionRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(frame);
    UNREFERENCED_PARAMETER(length);
    (void)NOT_BUILT_YET();
}
