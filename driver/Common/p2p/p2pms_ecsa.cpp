// The timers of an extended channel switch: the group owner's drain period and its bounded wait for
// the clients' pending frames, and the client's wait for its group owner on the new channel.
#include "Common/mlme/mlmereq.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr ULONG kEcsaWaitMs = 300;
constexpr UCHAR kEcsaTimeoutRetriesMax = 2;

bool Halting(PMP_PORT port)
{
    return port == nullptr || port->Adapter == nullptr ||
           AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED);
}

}  // namespace

VOID P2pEcsaChSwitchTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (Halting(port)) {
        return;
    }
    // The drain period is over: the group owner switches now.
    (void)QZEnqueueInternalCmd(port->Adapter, port, P2P_CMD_ECSA_SWITCH, nullptr, 0);
}

VOID P2pEcsaChSwitchTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                    PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (Halting(port)) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    if (port->EcsaTimeoutRetries < kEcsaTimeoutRetriesMax && AdapterTestFlags(adapter, ADAPTER_FLAG_TX_HELD) &&
        MlmeDumpTXPendingPktbyWcid(adapter)) {
        ++port->EcsaTimeoutRetries;
        (void)PlatformSetTimer(port, timer, kEcsaWaitMs);
        return;
    }
    // Transmission is held no longer, drained or not.
    AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
}

VOID P2pEcsaGCTOCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (Halting(port)) {
        return;
    }
    if (port->PortType != WFD_CLIENT) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "channel-switch wait of port %u, which is no client",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    if (port->EcsaInProgress == 0) {
        port->EcsaInProgress = 1;
        (void)PlatformSetTimer(port, timer, kEcsaWaitMs);
        return;
    }
    if (port->Grant.BssAbsent != 0) {
        return;  // the presence report will move the client
    }
    port->EcsaInProgress = 0;
    (void)QZEnqueueInternalCmd(port->Adapter, port, P2P_CMD_ECSA_GC, nullptr, 0);
}
