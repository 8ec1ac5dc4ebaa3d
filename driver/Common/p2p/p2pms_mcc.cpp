// Multi-channel and dual-band concurrency decisions of a station beside a Wi-Fi Direct role.
#include <cstring>

#include "Common/fwsettings.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kLinkedFlag = 0x1;          // port flag bit 0
constexpr ULONG kStationWaitsFlag = 0x10000u;  // port flag bit 16: the station's multi-channel start waits

bool Linked(const MP_PORT* port) { return port != nullptr && (ReadOnce(port->ConnectionFlags) & kLinkedFlag) != 0; }

// Dual-band concurrency is programmed into the chip (the others keep it as a decision only).
bool ProgramsDbdc(PMP_ADAPTER adapter) { return HalChipHasFact(adapter->HalInfo.ChipCode, CHIP_FACT_DBDC_PROGRAMMED); }

bool SameChannel(const MP_PORT* a, const MP_PORT* b)
{
    return a->Channel.PrimaryChannel == b->Channel.PrimaryChannel &&
           a->Channel.CentreChannel == b->Channel.CentreChannel && a->Channel.Bandwidth == b->Channel.Bandwidth;
}

// TRUE when the port that starts a connection needs a second channel beside the running one.
bool MultiChannelDecision(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (block == nullptr) {
        return false;
    }
    if (Linked(block->StationPort) && block->StationPort != port) {
        return !SameChannel(block->StationPort, port);
    }
    if ((ReadOnce(block->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0 && block->GoPort != nullptr && block->GoPort != port) {
        return !SameChannel(block->GoPort, port);
    }
    if ((ReadOnce(block->P2pRoleFlags) & P2P_ROLE_CLIENT_UP) != 0 && block->ClientPort != nullptr && block->ClientPort != port) {
        return !SameChannel(block->ClientPort, port);
    }
    return false;
}

void ReleasePrivilege(PMP_ADAPTER adapter, PMP_PORT port)
{
    (void)QzCmdChPrivilegeRelease(adapter, port);
}

constexpr ULONG kSwitchDelayMs = 500;
constexpr ULONG kClientSwitchDelayMs = 2000;  // a client beside the connected station
constexpr ULONG kOneClientEntries = 3;         // a group owner's own two entries and one client
constexpr ULONG kClassLow = 0;
constexpr ULONG kClassMedium = 1;
constexpr ULONG kClassHigh = 2;
constexpr ULONG kClassVeryHigh = 2;            // the group owner's third class (with the channel policy)
// Scenario codes of the group owner's grid rows (station class x 3 + group-owner class), with and
// without the channel policy, and of the client's rows (station class x 2 + client class).
constexpr ULONG kGoScenario[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr ULONG kGoScenarioNoPolicy[9] = {21, 22, 0, 24, 25, 0, 27, 28, 0};
constexpr ULONG kGcScenario[6] = {21, 22, 24, 25, 27, 28};

// The quotas of one case: the first port's, then the second's, sent only when one of them differs
// from what its port got last; the case is recorded.
void SendPair(PMP_ADAPTER adapter, ULONG scenario, PMP_PORT first, ULONG firstQuota, PMP_PORT second,
              ULONG secondQuota)
{
    if (first->Mlme.Scan.LastStayTime == firstQuota && second->Mlme.Scan.LastStayTime == secondQuota) {
        return;
    }
    adapter->MccScenario = scenario;
    (void)QZCmdUpdateStayTime(adapter, first, firstQuota);
    (void)QZCmdUpdateStayTime(adapter, second, secondQuota);
}

void SetNetwork(PMP_ADAPTER adapter, PMP_PORT port, UCHAR active)
{
    if ((port->NetworkActivation[0] != 0) != (active != 0)) {
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, active);
    }
}

// The start of a second connection (role 0 station, 1 client): time sharing or dual-band concurrency
// when it needs a second channel; the held channel privilege goes back on the station port.
void StartNewConnection(PMP_ADAPTER adapter, PMP_PORT port, ULONG role)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    if (MultiChannelDecision(adapter, port)) {
        adapter->TwoChannelConcurrency = 1;
        LogEventP2PConnection(adapter, port);
        MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
        if (ReadOnce(c.DbdcActive) == 0) {
            if (ProgramsDbdc(adapter)) {
                WriteOnce(adapter->MccActive, 1);
            } else {
                WriteOnce(c.DbdcActive, MultiBandEnableDbdcDecision(adapter, port, 0, port->Channel.Band) ? 1 : 0);
                if (ReadOnce(c.DbdcActive) == 0) {
                    WriteOnce(adapter->MccActive, 1);
                }
            }
            adapter->ConcurrencyNewRole = role;
        }
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PMP_PORT station = block != nullptr && block->StationPort != nullptr ? block->StationPort : port;
    ReleasePrivilege(adapter, station);
}

}  // namespace

BOOLEAN MultiChannelDecision(PMP_PORT port)
{
    return static_cast<BOOLEAN>(port != nullptr && port->Adapter != nullptr && MultiChannelDecision(port->Adapter, port));
}

void MultiChannelSetCentralCh(PMP_ADAPTER adapter, PMP_PORT port, UCHAR centre, UCHAR bandwidth, USHORT apply)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || bandwidth == 0 || apply != 1) {
        return;
    }
    switch (port->PortType) {
    case EXTSTA:
    case WFD_CLIENT:
    case WFD_GO:
        break;
    default:
        return;
    }
    port->P2pMs.RoleCentre[port->PortType == EXTSTA ? 0 : port->PortType == WFD_CLIENT ? 1 : 2] = centre;
    port->P2pMs.RoleBandwidth[port->PortType == EXTSTA ? 0 : port->PortType == WFD_CLIENT ? 1 : 2] = bandwidth;
    port->Channel.CentreChannel = centre;
}

BOOLEAN MultiChannelPrivAbortDecision(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return FALSE;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    // 1. A held privilege may go when no Wi-Fi Direct role needs the radio elsewhere.
    if (QzCmdChPrivilegeHeld(adapter)) {
        const bool rolesIdle = (ReadOnce(block->P2pRoleFlags) & (P2P_ROLE_GO_UP | P2P_ROLE_CLIENT_UP)) == 0 &&
                               (block->MccPendingFlags & P2P_MCC_PENDING_CLIENT) == 0;
        if (rolesIdle || !MultiChannelDecision(adapter, port)) {
            return TRUE;
        }
    }
    // Without a Wi-Fi Direct role the connection is the only one: nothing to start beside it.
    if ((ReadOnce(block->P2pRoleFlags) & (P2P_ROLE_GO_UP | P2P_ROLE_CLIENT_UP)) == 0 &&
        (block->MccPendingFlags & P2P_MCC_PENDING_CLIENT) == 0 && port->PortType == EXTSTA) {
        return FALSE;
    }
    // 2. The start of the second connection waits for its decision.
    if (port->PortType == EXTSTA) {
        SetBitsOnce(port->ConnectionFlags, kStationWaitsFlag);
        block->MccPendingFlags |= P2P_MCC_PENDING_STATION;
    } else if (port->PortType == WFD_CLIENT && block->StationPort != nullptr) {
        const PORT_CHANNEL_INFO& station = block->StationPort->Channel;
        port->P2pMs.StationBand = station.Band;
        port->P2pMs.StationPrimary = station.PrimaryChannel;
        port->P2pMs.StationCentre = station.CentreChannel;
        port->P2pMs.StationBandwidth = station.Bandwidth;
    }
    // 3.-4. Dual-band concurrency instead of time sharing.
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    if (ReadOnce(c.DbdcActive) == 0 && !ProgramsDbdc(adapter) &&
        MultiBandEnableDbdcDecision(adapter, port, 0, port->Channel.Band)) {
        adapter->TwoChannelConcurrency = 1;
        WriteOnce(c.DbdcActive, 1);
        adapter->ConcurrencyNewRole = port->PortType == EXTSTA ? 0 : 1;
        return TRUE;
    }
    if (ReadOnce(c.DbdcActive) != 0) {
        return ProgramsDbdc(adapter) ? TRUE : FALSE;
    }
    // 5. Time sharing starts after the switch delay.
    const ULONG delayMs = port->PortType == WFD_CLIENT && Linked(block->StationPort) ? kClientSwitchDelayMs
                                                                                    : kSwitchDelayMs;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: the multi-channel start waits %u ms for its switch",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(delayMs));
    if (adapter->MultiChannelSwitchTimer.Initialized) {
        (void)PlatformSetTimer(port, &adapter->MultiChannelSwitchTimer, delayMs);
    }
    return FALSE;
}

void MultiChannelSTAStartNewConnection(PMP_ADAPTER adapter, PMP_PORT port) { StartNewConnection(adapter, port, 0); }

void MultiChannelCLIInStartNewConnection(PMP_ADAPTER adapter, PMP_PORT port) { StartNewConnection(adapter, port, 1); }

VOID MultiChannelSwitchTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)QZEnqueueInternalCmd(port->Adapter, port, INTERNAL_CMD_MCC_SWITCH, nullptr, 0);
}

NTSTATUS MultiChannelSwitchExec(PMP_PORT port, PUCHAR record)
{
    UNREFERENCED_PARAMETER(record);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr || adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The one switch timer serves whichever connection waits: the pending marks name it.
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if ((block->MccPendingFlags & P2P_MCC_PENDING_STATION) != 0) {
        block->MccPendingFlags &= ~P2P_MCC_PENDING_STATION;
        MultiChannelSTAStartNewConnection(adapter, block->StationPort != nullptr ? block->StationPort : port);
    } else if ((block->MccPendingFlags & P2P_MCC_PENDING_CLIENT) != 0) {
        block->MccPendingFlags &= ~P2P_MCC_PENDING_CLIENT;
        SetBitsOnce(block->P2pRoleFlags, P2P_ROLE_CLIENT_UP);
        MultiChannelCLIInStartNewConnection(adapter, block->ClientPort != nullptr ? block->ClientPort : port);
    }
    return STATUS_SUCCESS;
}

void MCCStaytimeUpdateBasedOnTput(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    PMP_PORT station = block != nullptr ? block->StationPort : nullptr;
    if (station == nullptr) {
        return;
    }
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    const MCC_QUOTA_SETTINGS& sta = station->Cfg.P2pMcc.Quota;
    const ULONG staClass = adapter->TputSta < reg.MccStaLTputThreshold   ? kClassLow
                           : adapter->TputSta < reg.MccStaHTputThreshold ? kClassMedium
                                                                         : kClassHigh;
    PMP_PORT go = block->GoPort;
    if (go != nullptr && go->GoMcastConActive == 0 && go->HotspotMcastConActive == 0) {
        const MCC_QUOTA_SETTINGS& g = go->Cfg.P2pMcc.Quota;
        if (go->GoHasClient == 1) {
            // 1. A group owner with clients.
            if (go->MacTab.PeerCount > kOneClientEntries) {
                SendPair(adapter, 12, station, sta.StaQuota, go, g.GoQuota);
            } else if (go->MacTab.PeerCount == kOneClientEntries &&
                       (adapter->ChannelLists.GoPreferredChPolicy != 0 || go->HotspotGo == 0)) {
                const bool policy = adapter->ChannelLists.GoPreferredChPolicy != 0;
                ULONG goClass = adapter->TputGo < reg.MccGOLTputThreshold ? kClassLow : kClassMedium;
                if (policy && adapter->TputGo >= reg.MccGOHTputThreshold) {
                    goClass = kClassVeryHigh;
                }
                const ULONG row = staClass * 3 + goClass;
                // Each port's own copy of its grid value: the private settings change the station's
                // values in the station port and the group owner's in the group-owner port.
                SendPair(adapter, policy ? kGoScenario[row] : kGoScenarioNoPolicy[row], station, sta.GoGrid[2 * row], go,
                         g.GoGrid[2 * row + 1]);
            }
        } else if (adapter->Wdi.CntlBlock.PendingMessageId != WDI_TASK_STOP_AP) {
            // 2. A group owner without clients.
            if (adapter->TputStaMbps < reg.MccNoGoClientStaTputThreshold) {
                SendPair(adapter, 10, go, g.GoQuota, station, sta.StaQuota);
            } else {
                SendPair(adapter, 11, station, sta.StaNoGoClientQuota, go, g.GoNoGoClientQuota);
            }
        }
    }
    // 3. A Wi-Fi Direct client.
    PMP_PORT client = block->ClientPort;
    if (client != nullptr) {
        const ULONG gcClass = adapter->TputGc < reg.MccGCLTputThreshold ? 0 : 1;
        const ULONG row = staClass * 2 + gcClass;
        SendPair(adapter, kGcScenario[row], station, sta.GcGrid[2 * row], client,
                 client->Cfg.P2pMcc.Quota.GcGrid[2 * row + 1]);
    }
}

VOID MultiChannelMcastConTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                       PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    // The timer is the adapter's (bound with port 0); the period it ends is the group owner's.
    PMP_ADAPTER adapter = port->Adapter;
    PMP_PORT go = adapter->P2pBlock != nullptr ? adapter->P2pBlock->GoPort : nullptr;
    if (go == nullptr) {
        return;
    }
    (void)QZEnqueueInternalCmd(adapter, go, INTERNAL_CMD_MCAST_CON_ABORT, nullptr, 0);
}

NTSTATUS MultiChannelMcastConAbortExec(PMP_PORT port, PUCHAR record)
{
    UNREFERENCED_PARAMETER(record);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const bool optimisation = adapter->RegistryBlock.HotspotMCCTputOptimization != 0;
    if (optimisation && port->HotspotGo != 0 && port->HotspotMcastConActive != 0) {
        port->HotspotMcastConActive = 0;
        if (adapter->ChannelLists.GoPreferredChPolicy == 0) {
            adapter->MccScenario = 0;
            MultiChannelUpdateMCCStayTime(adapter);
        }
    } else if (port->PortType == WFD_GO && port->HotspotGo == 0 && port->GoMcastConActive != 0) {
        port->GoMcastConActive = 0;
        if (!optimisation) {
            MultiChannelUpdateMCCStayTime(adapter);
        }
    }
    return STATUS_SUCCESS;
}

BOOLEAN MultiBandEnableDbdcDecision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR goRequired, ULONG band)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return FALSE;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PMP_PORT s = block->StationPort;
    PMP_PORT g = block->GoPort;
    PMP_PORT cl = block->ClientPort;
    // 1.-3. The two bands.
    if (s == nullptr || (goRequired != 0 && g == nullptr)) {
        return FALSE;
    }
    ULONG staBand = 0;
    ULONG p2pBand = 0;
    if (port->PortType == EXTSTA) {
        staBand = band;
        p2pBand = cl != nullptr ? cl->Channel.Band : g != nullptr ? g->Channel.Band : 0;
    } else if (port->PortType == WFD_GO || port->PortType == WFD_CLIENT) {
        p2pBand = band;
        staBand = s->Channel.Band;
    } else {
        return FALSE;
    }
    if (staBand == 0 || staBand > 3 || p2pBand == 0) {
        return FALSE;
    }
    // 4. A 6 GHz station beside a 5 GHz role only in the AA mode.
    if (port->Cfg.P2pMcc.Quota.AaModeDbdcEnable == 0 && staBand == 3 && p2pBand == 2) {
        return FALSE;
    }
    // 5. The pair of roles that qualifies.
    const bool goPair = g != nullptr && g->NetworkActivation[0] != 0 &&
                        ((ReadOnce(block->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0 || Linked(s)) &&
                        (g->Channel.Band == 1 || g->Channel.Band == 2) && g->Channel.Band != staBand;
    const bool clientPair = cl != nullptr && cl->NetworkActivation[0] != 0 && (Linked(cl) || Linked(s)) &&
                            (p2pBand == 1 || p2pBand == 2) && p2pBand != staBand;
    if (!goPair && !clientPair) {
        return FALSE;
    }
    // 6. Only a decision on the chips that do not program it.
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    if (!ProgramsDbdc(adapter) || ReadOnce(c.DbdcActive) != 0) {
        return TRUE;
    }
    // 7. Programmed: the network is held while the chip changes over.
    if (port->Cfg.P2pMcc.Quota.DynamicDbdcEnable == 0) {
        return FALSE;
    }
    adapter->TwoChannelConcurrency = 1;
    adapter->ConcurrencyNewRole = port->PortType == EXTSTA ? 0 : 1;
    SetNetwork(adapter, port, 0);
    ReleasePrivilege(adapter, port);
    KOVAsetAntennaPath(adapter, 1, 1);
    MultiBandNssUpdateDecision(adapter, port, goRequired, 0, 0);
    const UCHAR sixGhzBeside5 = static_cast<UCHAR>(port->Cfg.P2pMcc.Quota.AaModeDbdcEnable != 0 && staBand == 3 && p2pBand == 2);
    const NTSTATUS status = QzCmdUpdateDBDCSetting(adapter, 1, sixGhzBeside5, 1);
    SetNetwork(adapter, port, 1);
    // Only the firmware's answer is success: a wait that timed out (a success-severity status) is not.
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "dual-band concurrency not switched on: 0x%08X", static_cast<unsigned>(status));
        return FALSE;
    }
    // The setting command kept the state the firmware took.
    return ReadOnce(c.DbdcActive) != 0 ? TRUE : FALSE;
}

BOOLEAN MultiBandDisableDbdcDecision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR flag)
{
    if (adapter == nullptr || port == nullptr) {
        return FALSE;
    }
    if (!ProgramsDbdc(adapter)) {
        return FALSE;
    }
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    if (ReadOnce(c.DbdcActive) == 0) {
        return TRUE;
    }
    KOVAsetAntennaPath(adapter, 2, 2);
    MultiBandNssUpdateDecision(adapter, port, flag, 1, 1);
    port->P2pMs.NssChangeByte = 0;
    (void)QzCmdSetBssInfo(adapter, port, 0);
    SetNetwork(adapter, port, 0);
    const NTSTATUS status = QzCmdUpdateDBDCSetting(adapter, 0, 0, 1);
    if (status != STATUS_SUCCESS) {
        // The connection goes on with dual-band concurrency still on: its network comes back, as it
        // does after a failed switch-on.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "dual-band concurrency not switched off: 0x%08X", static_cast<unsigned>(status));
        SetNetwork(adapter, port, 1);
        return FALSE;
    }
    // The setting command cleared the state.
    SetNetwork(adapter, port, 1);
    (void)QzCmdSetBssInfo(adapter, port, 0);
    return TRUE;
}

void MultiBandNssUpdateDecision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR goFlag, UCHAR value, UCHAR order)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PMP_PORT s = block->StationPort;
    PMP_PORT g = block->GoPort;
    PMP_PORT cl = block->ClientPort;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "stream update %u (order %u)", static_cast<unsigned>(value),
             static_cast<unsigned>(order));
    if (goFlag != 0 && g != nullptr && Linked(s)) {
        s->P2pMs.NssChangeByte = 0;
        ChangeConnectionNSS(adapter, g, value, 1);
        ChangeConnectionNSS(adapter, s, value, 0);
        return;
    }
    if (port->PortType == EXTSTA) {
        if (Linked(cl)) {
            cl->P2pMs.NssChangeByte = 0;
            port->P2pMs.NssChangeByte = 0;
            ChangeConnectionNSS(adapter, cl, value, 0);
            ChangeConnectionNSS(adapter, port, value, 1);
        } else if (g != nullptr && (ReadOnce(block->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0) {
            ChangeConnectionNSS(adapter, g, value, 0);
            port->P2pMs.NssChangeByte = 0;
            ChangeConnectionNSS(adapter, port, value, 1);
        }
    } else if (port->PortType == WFD_CLIENT && Linked(s)) {
        s->P2pMs.NssChangeByte = 0;
        ChangeConnectionNSS(adapter, s, value, 0);
        port->P2pMs.NssChangeByte = 0;
        ChangeConnectionNSS(adapter, port, value, 1);
    }
}
