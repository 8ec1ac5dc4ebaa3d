// Disconnect and reset of Wi-Fi Direct connections: one peer leaves a running group, the port's whole
// Wi-Fi Direct connection is reset, and a group owner port is stopped and reset.
#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_timer.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Takes Wi-Fi Direct connections down at three depths. P2pDisconnectOneConnection removes one
// peer: a group owner port deletes the station and queues leave requests for it, while a client
// port gives up its whole connection through P2pDisconnectReset. That reset disconnects the peers,
// cancels timers and clears the WPS state, then picks its path from P2pConnectState and hands the
// role port to P2pStopGoReset, which acts on group owner ports only. An autonomous group is spared
// ForgetGroup in the reset. All three work on the port's P2pGrp block and the adapter's group
// table.
constexpr UCHAR kCertificationMode = 32;
constexpr USHORT kReasonP2pUnwanted = 51;
constexpr UCHAR kAutonomousGo = 16;
constexpr LONG kPresenceReset = 31;
constexpr UCHAR kGroupStateKept = 4;          // group entries above this state leave with the group
constexpr ULONG kFormationTicksAfterClient = 75;
constexpr ULONG kIdleScanType = 3;
constexpr ULONG kIdleStartTicks = 2;
constexpr ULONG kDisassocReasonUnspecified = 7;
constexpr ULONG kDisassocSourceReset = 109;
// Bits of the port's role flags byte (P2pGrp.RoleFlags).
constexpr UCHAR kRoleFlagsReset = 0x01u | 0x04u | 0x40u;  // bits 0, 2 and 6
// Bit 0 is left out because P2pStopGoReset clears it separately, under a condition of its own.
constexpr UCHAR kRoleFlagsGoReset = 0x04u | 0x40u;         // bits 2 and 6
constexpr UCHAR kRoleFlagGo = 0x01u;

#pragma pack(push, 1)
struct LEAVE_REQUEST {  // what the access-point machines take to send a deauthentication or disassociation
    UCHAR Address[6];
    USHORT Reason;
};
#pragma pack(pop)
// Packing leaves no gap between the fields: 6 address bytes plus a 2-byte reason.
static_assert(sizeof(LEAVE_REQUEST) == 8, "a leave request is 8 bytes");

// The result is null for an index outside the port list as well as for an empty slot, so callers
// test it before use.
PMP_PORT ResetRolePort(PMP_ADAPTER adapter, PMP_PORT port)
{
    return port->P2pRolePortIndex < MP_MAX_PORTS ? adapter->PortList[port->P2pRolePortIndex] : nullptr;
}

// The comparison is strict: with state 4, an entry in state 4 stays and one in state 5 is deleted.
void DeleteGroupEntriesAbove(PMP_ADAPTER adapter, UCHAR state)
{
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        if (adapter->P2pBlock->GroupTable[i].State > state) {
            (void)P2pGroupTabDelete(adapter, i, nullptr);
        }
    }
}

// The group's addresses and SSID go back to a group not yet formed, under the port's state lock: the
// MLME thread may be building a management frame of the group (BuildMgmtMacHeader) meanwhile.
void ForgetGroup(PMP_PORT port)
{
    const KIRQL irql = P2pStateLockAcquire(port);
    PlatformZeroMemory(port->Bssid, sizeof(port->Bssid));
    PlatformZeroMemory(port->P2pGroupBssid, sizeof(port->P2pGroupBssid));
    PlatformZeroMemory(port->P2pGroupDeviceAddr, sizeof(port->P2pGroupDeviceAddr));
    PlatformZeroMemory(port->P2pSsid, sizeof(port->P2pSsid));
    // The whole buffer was zeroed first, so no byte of the old SSID remains behind the shorter
    // wildcard.
    PlatformMoveMemory(port->P2pSsid, kP2pWildcardSsid, kP2pWildcardSsidLen);
    port->P2pSsidLen = static_cast<UCHAR>(kP2pWildcardSsidLen);
    port->P2pGoCentreChannel = 0;
    port->P2pGoWidthSetting = 1;
    P2pStateLockRelease(port, irql);
}

// The PINs of the connection's WPS exchange are forgotten.
void ForgetPins(PMP_PORT port)
{
    // Zeroing also sets Kind to 0, which is P2P_PIN_KIND_NONE, so both records read as holding no
    // PIN.
    PlatformZeroMemory(&port->P2pGrp.PinCopy, sizeof(port->P2pGrp.PinCopy));
    PlatformZeroMemory(&port->P2pGrp.WpsPin, sizeof(port->P2pGrp.WpsPin));
}

// Nothing is absent any more, and nothing held for the group stays behind.
void EndAbsence(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Held management frames are dropped, not sent: they belong to the group that is ending.
    P2pNoaHoldFlush(adapter);
    P2pStopNoA(adapter, nullptr);
    P2pStopOppPs(adapter, port);
}

}  // namespace

NTSTATUS P2pDisconnectOneConnection(PMP_ADAPTER adapter, PMP_PORT port, ULONG addressLength, const UCHAR* address)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr || address == nullptr ||
        addressLength < sizeof(LEAVE_REQUEST::Address)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The address is copied before anything is torn down, so the later steps still have it if the
    // caller's pointer leads into state that they clear.
    UCHAR peer[6];
    PlatformMoveMemory(peer, address, sizeof(peer));
    // The station, group and scan lookups all run before the teardown, which removes entries from
    // these tables.
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, peer);
    const UCHAR groupIndex = P2pGroupTabSearch(adapter, peer);
    const LONG bssIndex = adapter->ScanTable != nullptr
                              ? BssTableSearch(adapter, port, adapter->ScanTable, peer, port->Channel.PrimaryChannel)
                              : BSS_NOT_FOUND;
    if (port->OpMode == PORT_OP_MODE_GO) {
        LEAVE_REQUEST deauth{};
        LEAVE_REQUEST disassoc{};
        PlatformMoveMemory(deauth.Address, peer, sizeof(peer));
        PlatformMoveMemory(disassoc.Address, peer, sizeof(peer));
        // Reason 51 goes to a known station only, with persistent groups configured and a
        // certification level below 32. In every other case the ordinary leaving reasons are used.
        if (entry != nullptr && port->P2pCertLevel < kCertificationMode &&
            (port->P2pCfgControl & P2P_CFG_PERSISTENT_GROUPS) != 0) {
            deauth.Reason = kReasonP2pUnwanted;
            disassoc.Reason = kReasonP2pUnwanted;
        } else {
            deauth.Reason = DOT11_REASON_DEAUTH_LEAVING;
            disassoc.Reason = DOT11_REASON_DISASSOC_LEAVING;
        }
        GoDeleteClient(adapter, port, entry, peer);
        if (entry != nullptr) {
            (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, peer, 1);
        } else {
            // Without a station entry nothing is deleted here, so the connect state is derived
            // from the peer count: above kGoOwnEntries other stations remain and the group still
            // operates, otherwise the port is back in formation as group owner.
            port->P2pConnectState = port->MacTab.PeerCount > kGoOwnEntries ? P2P_I_AM_GO_OP : P2P_ANY_IN_FORMATION_AS_GO;
        }
        (void)MlmeEnqueue(adapter, port, MLME_AP_AUTH_STATE_MACHINE, 0, sizeof(deauth), &deauth);
        (void)MlmeEnqueue(adapter, port, MLME_AP_ASSOC_STATE_MACHINE, 0, sizeof(disassoc), &disassoc);
        port->P2pWpsDevicePasswordId = WSC_DPID_NONE;
        ForgetPins(port);
    } else if (port->OpMode == PORT_OP_MODE_CLIENT) {
        (void)P2pDisconnectReset(adapter, port);
        // The reset deletes group entries only through P2pStopGoReset, which returns at once for a
        // port that is not a group owner. A client therefore has to delete them here.
        DeleteGroupEntriesAbove(adapter, kGroupStateKept);
        P2pSetDiscoState(port, P2P_ENABLE_LISTEN_ONLY);
        PMP_PORT port0 = adapter->PortList[0];
        // The port goes idle only if port 0 is absent or has neither an infrastructure nor an ad
        // hoc link. Otherwise the formation ticks, connect state and password id stay as the reset
        // left them.
        if (port0 == nullptr || (ReadOnce(port0->ConnectionFlags) & (PORT_CONN_CONNECTED | PORT_STATUS_ADHOC_LINK_UP)) == 0) {
            port->P2pFormationTicks = kFormationTicksAfterClient;
            port->P2pConnectState = P2P_CONNECT_IDLE;
            P2pGotoIdle(adapter, port, kIdleScanType, kIdleStartTicks);
            port->P2pWpsDevicePasswordId = WSC_DPID_NONE;
        }
        // The departed group owner's scan entry is removed only if the lookup made before the
        // reset had found it.
        if (bssIndex != BSS_NOT_FOUND && adapter->ScanTable != nullptr) {
            BssTableDeleteEntry(adapter->ScanTable, peer, port->Channel.PrimaryChannel);
        }
        ForgetPins(port);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u is neither group owner nor client (operation mode %u)",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(port->OpMode));
        return STATUS_UNSUCCESSFUL;
    }
    if (groupIndex < P2P_GROUP_TABLE_SIZE) {
        // Clears bits 0 and 3 and keeps the rest, for example 0x0B becomes 0x02. An index at or
        // above the table size means the search found no entry.
        adapter->P2pBlock->GroupTable[groupIndex].FormFlags &= static_cast<UCHAR>(~0x09u);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "the departing peer has no group entry");
    }
    return STATUS_SUCCESS;
}

// Resets a port that is its own role port. For any other port, or a null argument, it does nothing
// and still returns STATUS_SUCCESS, so success does not prove that a reset took place.
NTSTATUS P2pDisconnectReset(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr ||
        port->PortNumber != port->P2pRolePortIndex) {
        return STATUS_SUCCESS;
    }
    (void)P2pDisconnectAllPeers(adapter, port, 0);
    port->P2pPresenceState = kPresenceReset;
    port->P2pWpsDevicePasswordId = WSC_DPID_NONE;
    // No formation waits for the user any more.
    port->P2pFormationPending = 0;
    port->P2pNoaHold = 0;
    // The timers are cancelled before the WPS role and exchange are cleared, so that a later
    // expiry does not act on the state being reset.
    for (PLATFORM_TIMER& timer : port->Wsc.Timers) {
        PlatformCancelTimer(&timer, nullptr);
    }
    PlatformCancelTimer(&port->P2pGrp.GoTimer, nullptr);
    PlatformCancelTimer(&port->P2pGrp.FormationTimer, nullptr);
    port->Wsc.Role = 0;
    if (port->WpsState != 0) {
        WscStop(adapter, port);
    }
    PlatformZeroMemory(port->P2pConnectTargets, sizeof(port->P2pConnectTargets));
    // 0xFF lies beyond the 30 possible targets, so it selects none.
    port->P2pConnectTargetIndex = 0xFF;
    P2pCrednTabInit(adapter);
    // Other bits survive, among them the certification bit 0x20: 0x65 becomes 0x20.
    port->P2pGrp.RoleFlags &= static_cast<UCHAR>(~kRoleFlagsReset);
    P2PInitWpsInfo(adapter, port);
    P2PConfigMethodSet(adapter, port);
    PMP_PORT role = ResetRolePort(adapter, port);
    // The state is sampled once, after the peers were disconnected, and both tests below use this
    // sample.
    const LONG state = port->P2pConnectState;
    // In these two states there is no client link to report and no station table reset is made.
    // The connect state itself is not written on this path.
    if (state == P2P_CONNECT_IDLE || state == P2P_CONNECT_IDLE + 1) {
        if (port->P2pGroupMode != kAutonomousGo) {
            ForgetGroup(port);
        }
        if (role != nullptr) {
            P2pStopGoReset(adapter, role);
        }
        return STATUS_SUCCESS;
    }
    // The indication needs port->Bssid, so it has to come before ForgetGroup zeroes that address.
    if (state == P2P_I_AM_CLIENT_OP) {
        // The OS learns of the departure before the station table of the role port is cleared.
        PlatformIndicateDisassociation(adapter, port, port->Bssid, kDisassocReasonUnspecified, kDisassocSourceReset);
        (void)MlmeCntLinkDown(port, 0);
    }
    if (role != nullptr) {
        MacTableReset(adapter, role->PortNumber);
        P2pStopGoReset(adapter, role);
    }
    // P2pStopGoReset ends the absence only for a group owner, so this call covers a client port.
    EndAbsence(adapter, port);
    // An autonomous group keeps its identity, and this block leaves its connect state and listen
    // channel alone.
    if (port->P2pGroupMode != kAutonomousGo) {
        ForgetGroup(port);
        port->P2pConnectState = P2P_CONNECT_IDLE;
        P2pDefaultListenChannel(adapter, port);
    }
    return STATUS_SUCCESS;
}

// Clears the group owner state of a port and leaves its operation mode unwritten. Any port not in
// group owner mode is left untouched, which lets P2pDisconnectReset call it without checking the
// role first.
void P2pStopGoReset(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr || port->OpMode != PORT_OP_MODE_GO) {
        return;
    }
    port->P2pPresenceState = kPresenceReset;
    port->P2pNoaHold = 0;
    port->P2pGrp.RoleFlags &= static_cast<UCHAR>(~kRoleFlagsGoReset);
    port->P2pGrp.FormationFlags = P2P_FORMATION_NEGOTIATED;
    PlatformCancelTimer(&port->P2pGrp.FurtherTimer, nullptr);
    PlatformCancelTimer(&port->P2pGrp.GoTimer, nullptr);
    // The group owner bit stays set for an autonomous group, and also while the adapter is flagged
    // as not responding.
    if (port->P2pGroupMode != kAutonomousGo && !AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING)) {
        port->P2pGrp.RoleFlags &= static_cast<UCHAR>(~kRoleFlagGo);
    }
    PlatformZeroMemory(port->CurrentSsid, sizeof(port->CurrentSsid));
    P2PInitWpsInfo(adapter, port);
    EndAbsence(adapter, port);
    port->P2pWpsDevicePasswordId = WSC_DPID_NONE;
    DeleteGroupEntriesAbove(adapter, kGroupStateKept);
    P2PConfigMethodSet(adapter, port);
    // An autonomous group whose port is still in group owner mode keeps GoOperating set.
    if (port->P2pGroupMode != kAutonomousGo || port->OpMode != PORT_OP_MODE_GO) {
        port->P2pMs.GoOperating = 0;
    }
    port->P2pListenChannel = port->Channel.PrimaryChannel;
}
