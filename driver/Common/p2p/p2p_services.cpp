// Services of neighbouring subsystems the Wi-Fi Direct routines call, until their owners build them.
#include "Common/p2p/p2p_services.h"

#include "platform/ndiscommon/trace.h"
