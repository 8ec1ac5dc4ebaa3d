// Services the access point's probe answers call whose own module has not landed yet.
#include "Common/ap/apmgntpkt.h"

#include "platform/ndiscommon/trace.h"

// Answers a request for a probe response with an empty frame. The length output is set to zero
// when the caller passes a pointer for it, so a caller that reads it finds no bytes to send, and
// the frame buffer keeps its old contents.
VOID MgntPktConstructAPProbRspFrame(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, const UCHAR* requester,
                                    PUCHAR ssid, PUCHAR ssidLength, PUCHAR buffer, PULONG length, UCHAR htFlag,
                                    const UCHAR* htCap, UCHAR vhtFlag, const UCHAR* vhtCap)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(elem);
    UNREFERENCED_PARAMETER(requester);
    UNREFERENCED_PARAMETER(ssid);
    UNREFERENCED_PARAMETER(ssidLength);
    UNREFERENCED_PARAMETER(buffer);
    UNREFERENCED_PARAMETER(htFlag);
    UNREFERENCED_PARAMETER(htCap);
    UNREFERENCED_PARAMETER(vhtFlag);
    UNREFERENCED_PARAMETER(vhtCap);
    if (length != nullptr) {
        *length = 0;
    }
    (void)NOT_BUILT_YET();
}
