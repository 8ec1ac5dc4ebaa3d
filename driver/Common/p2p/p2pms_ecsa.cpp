// The timers of an extended channel switch: the group owner's drain period and its bounded wait for
// the clients' pending frames, and the client's wait for its group owner on the new channel.
#include "Common/mlme/mlmereq.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/p2p/p2ppacket.h"
#include "hal/common/hal_chip.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kEcsaWaitMs = 300;
constexpr UCHAR kEcsaTimeoutRetriesMax = 2;

bool EcsaHalting(PMP_PORT port)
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
    if (EcsaHalting(port)) {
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
    if (EcsaHalting(port)) {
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
    if (EcsaHalting(port)) {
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

// ================================================================================================
// the switch itself
// ================================================================================================
namespace {

constexpr ULONG kEcsaDrainMs = 100;
constexpr ULONG kEcsaPrivilegeMs = 4000;
constexpr UCHAR kEcsaGoPrivilegeKind = 3;
constexpr UCHAR kEcsaReleaseKind = 1;
constexpr UCHAR kEcsaRadarControl = 20;

// A finished switch (or one that failed) leaves no concurrency decision, no transmit hold and no
// waiter behind.
void EcsaFinished(PMP_ADAPTER adapter, PMP_PORT port)
{
    adapter->TwoChannelConcurrency = 0;
    WriteOnce(adapter->Mlme.Cntl.DbdcActive, 0);
    WriteOnce(adapter->MccActive, 0);
    AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, "EcsaFinished");
    KeSetEvent(&port->Grant.PresentEvent, 0, FALSE);
}

NTSTATUS ReleaseHeldPrivilege(PMP_ADAPTER adapter, PMP_PORT port)
{
    return QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand, CH_PRIVILEGE_RELEASE,
                            kEcsaReleaseKind, kEcsaPrivilegeMs, nullptr, nullptr, 0, 0);
}

// The group owner on its new channel: beacon, BSS information and radar control; the channel time
// of the switch's request is given back when `release` (the request still holds it).
NTSTATUS GoOnNewChannel(PMP_ADAPTER adapter, PMP_PORT port, bool release)
{
    NTSTATUS status = GOUpdateBeaconFrame(adapter, port, 0);
    if (NT_SUCCESS(status)) {
        status = QzCmdSetBssInfo(adapter, port, 1);
    }
    if (NT_SUCCESS(status)) {
        status = QzCmdDfsRddCtrl(adapter, kEcsaRadarControl);
    }
    if (NT_SUCCESS(status) && release) {
        status = ReleaseHeldPrivilege(adapter, port);
    }
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group owner on its new channel, port %u: 0x%08X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status));
    }
    return status;
}

// The switch request's completion. A later request that took the channel first also gave this
// one's grant back: the group owner still moves to its new channel, and the channel time, which
// belongs to the later request now, is not given back.
NTSTATUS GoGranted(PMP_ADAPTER adapter, PMP_PORT port, PVOID context, NTSTATUS status)
{
    UNREFERENCED_PARAMETER(context);
    if (NT_SUCCESS(status)) {
        return P2pMsEcsaGoChSwitchHdlr(port);
    }
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group owner's switch on port %u: its channel request was followed",
             static_cast<unsigned>(port->PortNumber));
    return GoOnNewChannel(adapter, port, false);
}

// The client's request's completion: the same, for the client following its group owner.
NTSTATUS EcsaClientOnNewChannel(PMP_ADAPTER adapter, PMP_PORT port, bool release)
{
    const NTSTATUS status = QzCmdSetBssRlmParam(adapter, port);
    if (NT_SUCCESS(status)) {
        if (release) {
            (void)ReleaseHeldPrivilege(adapter, port);
        }
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "client on its group owner's new channel, port %u: 0x%08X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status));
    }
    EcsaFinished(adapter, port);
    return status;
}

}  // namespace

NTSTATUS P2pMsHandleEcsaChSwitch(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (MlmeDumpTXPendingPktbyWcid(adapter) && AdapterTestFlags(adapter, ADAPTER_FLAG_TX_HELD) &&
        port->EcsaDrainWait == 0) {
        // The clients get one 100 ms period to drain what is pending.
        port->EcsaDrainWait = 1;
        (void)PlatformSetTimer(port, &port->P2pEcsaChSwitchTimer, kEcsaDrainMs);
        return STATUS_PENDING;
    }
    port->EcsaDrainWait = 0;
    PlatformCancelTimer(&port->P2pEcsaChSwitchTimeoutTimer, nullptr);
    PlatformCancelTimer(&port->P2pEcsaChSwitchTimer, nullptr);
    GOFlushBeaconFrame(adapter, port);
    return P2pMsStartGo(adapter, port, 1);
}

NTSTATUS P2pMsEcsaGoHdlr(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status;
    if (HalDeviceGeneration(adapter->DeviceId) == CHIP_GENERATION_SECOND) {
        // The second generation takes the new channel at once.
        status = QzCmdSetBssInfo(adapter, port, 1);
        if (NT_SUCCESS(status)) {
            status = GOUpdateBeaconFrame(adapter, port, 0);
        }
        if (NT_SUCCESS(status)) {
            status = QzCmdPmIndicateBssCreated(adapter, port);
        }
    } else {
        // The new primary channel, as at the group's start.
        status = QzCmdChPrivilage(adapter, port, port->Channel.PrimaryChannel, static_cast<UCHAR>(port->Channel.Band),
                                  CH_PRIVILEGE_REQUEST, kEcsaGoPrivilegeKind, kEcsaPrivilegeMs, GoGranted, port, 0, 0);
    }
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group owner's channel switch on port %u: 0x%08X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status));
    }
    EcsaFinished(adapter, port);
    return status;
}

NTSTATUS P2pMsEcsaGoChSwitchHdlr(PMP_PORT port)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return GoOnNewChannel(adapter, port, true);
}

NTSTATUS P2pMsEcsaGcHdlr(PMP_PORT port)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr || port->PortType != WFD_CLIENT) {
        return STATUS_INVALID_PARAMETER;
    }
    return EcsaClientOnNewChannel(adapter, port, true);
}

NTSTATUS P2pMsEcsaGcFollowed(PMP_PORT port)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr || port->PortType != WFD_CLIENT) {
        return STATUS_INVALID_PARAMETER;
    }
    return EcsaClientOnNewChannel(adapter, port, false);
}
