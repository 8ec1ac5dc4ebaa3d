// The start of a group at the end of a formation of the driver's own: the autonomous group owner,
// the owner's BSSID, security, PHY defaults, channel and beacon, the client's wait for its group
// owner, the WPS settings of the coming exchange, the port's group record, the copy of a persistent
// group's credentials, and the expiries of the group start's timers.
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"

#include "Common/ap/apwpa.h"
#include "Common/cnm.h"
#include "Common/common.h"
#include "Common/dot11_algo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p_go.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_timer.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr UCHAR kAutonomousIntent = 16;
constexpr ULONG kFormationTicksAutoGo = 150;
constexpr ULONG kGoTimerMs = 200000;
constexpr ULONG kFormationTimerMs = 120000;
constexpr ULONG kWpsWalkMs = 120000;
constexpr ULONG kWpsRoleEnrollee = 1;
constexpr ULONG kWpsRoleRegistrar = 2;
constexpr ULONG kWpsModeP2p = 3;
constexpr ULONG kWpsStateSet = 1;
constexpr ULONG kWpsStateWalk = 2;
constexpr ULONG kWpsStepExchange = 4;
constexpr ULONG kWpsMethodMask = 0xF0000000u;
constexpr ULONG kWpsMethodPin = 0x10000000u;
constexpr ULONG kWpsMethodPushButton = 0x20000000u;
constexpr ULONG kWpsMethodPinDisplay = 0x40000000u;
constexpr ULONG kWpsMethodPinKeypad = 0x80000000u;
constexpr ULONG kWpsTimersOfExchange = 8;  // the walk timer and the seven after it
constexpr ULONG kWpsTimerOfPin = 8;        // one more, cancelled by a PIN exchange
constexpr UCHAR kPinDigits4 = 4;
// The push-button device password: eight digits, all zero.
constexpr UCHAR kPushButtonPin[P2P_WPS_PIN_MAX] = {'0', '0', '0', '0', '0', '0', '0', '0'};
constexpr UCHAR kWmmOwnEdca = 0x04;  // bit 2 of the port's WMM byte

PMP_PORT GroupRolePortOf(PMP_ADAPTER adapter, PMP_PORT port)
{
    const UCHAR index = port->P2pRolePortIndex;
    return index < MP_MAX_PORTS ? adapter->PortList[index] : nullptr;
}

bool GroupPort0Connected(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter->PortList[0];
    return port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
}

void GroupCopySsid(PUCHAR field, PUCHAR fieldLen, const UCHAR* ssid, ULONG ssidLen)
{
    const ULONG length = ssidLen > P2P_SSID_MAX ? P2P_SSID_MAX : ssidLen;
    PlatformZeroMemory(field, P2P_SSID_MAX);
    PlatformMoveMemory(field, ssid, length);
    *fieldLen = static_cast<UCHAR>(length);
}

bool GroupAllZero(const UCHAR* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

void CancelTimer(PPLATFORM_TIMER timer) { PlatformCancelTimer(timer, nullptr); }

void ArmTimer(PMP_PORT port, PPLATFORM_TIMER timer, ULONG ms)
{
    if (PlatformSetTimer(port, timer, ms) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "timer \"%.40s\" of port %u not armed for %u ms", timer->Name,
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(ms));
    }
}

// Bit 5 of the role flags follows bit 2 of "WifiDirectControl".
void SetCertFlag(PMP_PORT port, ULONG control)
{
    if ((control & P2P_CFG_PERSISTENT_GROUPS) != 0) {
        port->P2pGrp.RoleFlags |= P2P_ROLE_FLAG_CERT;
    } else {
        port->P2pGrp.RoleFlags &= static_cast<UCHAR>(~P2P_ROLE_FLAG_CERT);
    }
}

// The group owner's beacon: the template of the group's frames, then the BSS and the template to
// the firmware, which beacons from then on.
void StartBeacon(PMP_ADAPTER adapter, PMP_PORT port)
{
    port->P2pGoActive = 1;
    port->Go.BeaconStarted = 1;
    // The group's security (WPA2-PSK with CCMP) is announced by the port's own RSN element, and its
    // P2P Capability names the port the group's owner.
    ApSetWpaRsnIE(adapter, port, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    port->P2pCapability[1] |= P2P_GROUPCAP_GROUP_OWNER;
    ULONG length = 0;
    (void)P2pMakeBssBeacon(port, nullptr, &length);
    if (length == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: no beacon built for the group",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    // The port's firmware BSS (a port keeps the slot it has) carries the group.
    if (cnmInitAndGetBssIndexForPort(adapter, port, port->BssIndexValue, FALSE) == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: no firmware BSS for the group",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    if (port->NetworkActivation[0] == 0) {
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1);
    }
    const NTSTATUS status = P2pGoBeaconToFirmware(adapter, port);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "port %u: the group's beacon did not reach the firmware: 0x%08X",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(status));
    }
}

void PostFormationEnd(PMP_PORT port, PCSTR why)
{
    PMP_ADAPTER adapter = port->Adapter;
    if (adapter == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u: %s; the formation ends", static_cast<unsigned>(port->PortNumber),
             why);
    const NTSTATUS status = QZEnqueueInternalCmd(adapter, port, P2P_CMD_FORMATION_END, nullptr, 0);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "formation end not posted: 0x%08X", static_cast<unsigned>(status));
    }
}

// The group owner holds a client: an entry of the client kind (a group-owner port's stations), or a
// peer entry of the access-point peer type, which the access point's authentication intake gives the
// stations of a group the driver's own formation started on another port. The owner's own two entries
// (the own-BSS kind; a peer of the station type) and a station port's entry of its access point (the
// station type) are no clients.
bool GroupHasClient(PMP_PORT port)
{
    PMP_ADAPTER adapter = port->Adapter;
    if (adapter == nullptr) {
        return false;
    }
    MAC_TABLE_READ_HOLD hold{};
    MacTableReadBegin(adapter, &hold);
    bool found = false;
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr && !found; e = e->Next) {
        found = e->Kind == MAC_ENTRY_KIND_GO_CLIENT ||
                (e->Kind == MAC_ENTRY_KIND_PEER && e->EntryType == MAC_ENTRY_TYPE_AP_PEER);
    }
    MacTableReadEnd(adapter, &hold);
    return found;
}

// A client of the formation is still on its way to its group owner.
bool JoiningAsClient(const MP_PORT* port)
{
    const LONG state = ReadOnce(port->P2pConnectState);
    return state >= P2P_ANY_IN_FORMATION_AS_CLIENT && state < P2P_I_AM_CLIENT_OP && state != P2P_WPS_REGISTRA &&
           state != P2P_GO_ASSOC_AUTH;
}

// A client of the formation that is still on its way to its group owner gives up.
void EndClientFormation(PMP_PORT port, PCSTR why)
{
    if (port != nullptr && JoiningAsClient(port)) {
        PostFormationEnd(port, why);
    }
}

}  // namespace

// ================================================================================================
// autonomous group owner
// ================================================================================================
NTSTATUS P2pStartAutoGo(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PMP_PORT role = GroupRolePortOf(adapter, port);
    // 1.
    if (port->P2pSsidLen != 0 && role != nullptr) {
        GroupCopySsid(role->CurrentSsid, &role->CurrentSsidLen, port->P2pSsid, port->P2pSsidLen);
    }
    // 2-4.
    port->P2pConnectState = P2P_ANY_IN_FORMATION_AS_GO;
    if (port->Channel.PrimaryChannel != port->P2pGroupChannel && !GroupPort0Connected(adapter)) {
        WriteOnce(port->Channel.PrimaryChannel, port->P2pGroupChannel);
        port->P2pListenChannel = port->P2pGroupChannel;
    }
    port->P2pOpChannel = port->P2pGroupChannel;
    port->P2pGroupMode = kAutonomousIntent;
    // 5.
    P2pGoFormationDone(adapter, role != nullptr ? role : port, nullptr);
    // 6-7.
    port->P2pGrp.RoleFlags =
        static_cast<UCHAR>((port->P2pGrp.RoleFlags & ~P2P_ROLE_FLAGS_AUTO_GO_CLEAR) | P2P_ROLE_FLAG_GO);
    if (role != nullptr) {
        WriteOnce(role->OpMode, PORT_OP_MODE_GO);
        role->Cfg.RxCheckDupFrame = 0;  // a group owner delivers its clients' repeated frames
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "autonomous group owner of port %u without a role port %u",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(port->P2pRolePortIndex));
    }
    // 8.
    P2pDefaultListenChannel(adapter, port);
    port->P2pGrp.FormationFlags = P2P_FORMATION_AUTONOMOUS;
    SetCertFlag(port, port->P2pCfgControl);
    if (role != nullptr) {
        SetCertFlag(role, port->P2pCfgControl);
    }
    // 9.
    port->P2pFormationTicks = kFormationTicksAutoGo;
    P2pSetDiscoState(port, P2P_ENABLE_LISTEN_ONLY);
    port->P2pGrp.AutoGoStarted = 1;
    return STATUS_SUCCESS;
}

// ================================================================================================
// end of a formation
// ================================================================================================
void P2pGoFormationDone(PMP_ADAPTER adapter, PMP_PORT rolePort, PP2P_GROUP_ENTRY entry)
{
    if (adapter == nullptr || rolePort == nullptr) {
        return;
    }
    PMP_PORT port = rolePort;
    P2P_GROUP_START_BLOCK& g = port->P2pGrp;
    // 1.
    CancelTimer(&g.GoTimer);
    CancelTimer(&g.FormationTimer);
    g.FormationInProgress = 0;
    // The formation a user's decision held up has ended: requests of other peers are answered again.
    port->P2pFormationPending = 0;
    switch (port->P2pConnectState) {
    case P2P_ANY_IN_FORMATION_AS_GO: {
        // 2.
        P2pUpdateSearchChannel(adapter, port);
        port->Wsc.Role = kWpsRoleRegistrar;
        if (port->P2pGroupMode != kAutonomousIntent) {
            g.FormationFlags = P2P_FORMATION_NEGOTIATED;
        }
        P2pSetWps(adapter, port);
        PMP_PORT owner = GroupRolePortOf(adapter, port);
        P2pStartGoOperation(adapter, owner != nullptr ? owner : port);
        P2PSetMsGroupStatus(adapter, port, P2P_ROLE_GO);
        break;
    }
    case P2P_ANY_IN_FORMATION_AS_CLIENT:
        // 3.
        port->Wsc.Role = kWpsRoleEnrollee;
        if (port->P2pWpsDevicePasswordId == WSC_DPID_NONE) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u joins as client without a password id",
                     static_cast<unsigned>(port->PortNumber));
            return;
        }
        if (entry != nullptr) {
            entry->State = P2PSTATE_GO_WPS;
        }
        port->P2pStateTicks = 0;
        port->P2pConnectState = P2P_DO_GO_NEG_DONE_CLIENT;
        if (entry != nullptr) {
            port->P2pDiscoTicks = entry->ComebackDelay <= 20 ? 1 : entry->ComebackDelay / 10;
        }
        g.WpsChannel = port->P2pOpChannel;
        ArmTimer(port, &g.FormationTimer, kFormationTimerMs);
        port->P2pStateTicks = 0;
        P2pUpdateSearchChannel(adapter, port);
        P2PSetMsGroupStatus(adapter, port, P2P_ROLE_DEVICE);
        break;
    default:
        // 4.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "formation done of port %u in %s: nothing to start",
                 static_cast<unsigned>(port->PortNumber), p2pStateName(port->P2pConnectState));
        break;
    }
    // 5.
    g.SecondStateTicks = 0;
    g.FormationInProgress = 0;
    P2PPrintState(adapter);
}

// ================================================================================================
// the group owner
// ================================================================================================
void P2pStartGoOperation(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    P2P_GROUP_START_BLOCK& g = port->P2pGrp;
    // 1.
    PlatformMoveMemory(port->Bssid, port->MacAddress, P2P_ADDR_LEN);
    PlatformMoveMemory(port->P2pGroupBssid, port->MacAddress, P2P_ADDR_LEN);
    PlatformMoveMemory(port->P2pGroupDeviceAddr, port->MacAddress, P2P_ADDR_LEN);
    g.GoStartWord = 0;
    g.RoleFlags |= P2P_ROLE_FLAG_GO;
    // 2. WPA2-PSK with CCMP for every key of the group. The port's algorithm is set in each copy the
    // group's paths read: the association request's intake checks and records a station's security
    // element by the configured and MLME copies, the beacon announces the group's by the configured one.
    port->Cfg.AuthAlgorithm = DOT11_AUTH_ALGO_RSNA_PSK;
    WriteOnce(port->Mlme.AuthAlgorithm, DOT11_AUTH_ALGO_RSNA_PSK);
    port->AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    port->CipherSetting = DOT11_CIPHER_ALGO_CCMP;
    g.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    for (ULONG& word : g.CipherWords) {
        word = DOT11_CIPHER_ALGO_CCMP;
    }
    for (UCHAR& cipher : port->PortKeyCipher) {
        cipher = DOT11_CIPHER_ALGO_CCMP;
    }
    g.SecurityFlag = 1;
    port->Wsc.Role = kWpsRoleRegistrar;
    // 3.
    P2pSetGoRateFlag(adapter, port);
    P2pSetDefaultGOHt(adapter, port, 0);
    if ((port->P2pWmmByte & kWmmOwnEdca) != 0) {
        (void)P2pEdcaParmDefault(adapter, port);
    }
    // 4.
    WriteOnce(port->OpMode, PORT_OP_MODE_GO);
    port->Cfg.RxCheckDupFrame = 0;  // a group owner delivers its clients' repeated frames
    PlatformZeroMemory(g.SsidRecord, sizeof(g.SsidRecord));
    const ULONG ssidLen = port->P2pSsidLen <= P2P_SSID_MAX ? port->P2pSsidLen : P2P_SSID_MAX;
    PlatformMoveMemory(g.SsidRecord, &ssidLen, sizeof(ssidLen));
    PlatformMoveMemory(g.SsidRecord + sizeof(ssidLen), port->P2pSsid, P2P_SSID_MAX);
    PORT_SSID_RECORD& adapterSsid = adapter->P2pBlock->GoSsidRecord;
    PlatformZeroMemory(adapterSsid.Ssid, sizeof(adapterSsid.Ssid));
    adapterSsid.SsidLength = sizeof(adapterSsid.Ssid);
    // 5.
    P2pUpdateSearchChannel(adapter, port);
    P2pGoSwitchChannel(adapter, port);
    // 6.
    for (UCHAR social : P2P_SOCIAL_CHANNELS) {
        if (port->Channel.PrimaryChannel == social) {
            port->P2pListenChannel = social;
        }
    }
    // 7.
    CancelTimer(&g.FurtherTimer);
    (void)InterlockedExchange(&g.OperationWord, 2);
    // 8.
    if (port->P2pGroupMode != kAutonomousIntent) {
        CancelTimer(&g.GoTimer);
        ArmTimer(port, &g.GoTimer, kGoTimerMs);
    }
    // 9.
    port->P2pMs.GoOperating = 1;
    StartBeacon(adapter, port);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "port %u owns the group on channel %u",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(port->Channel.PrimaryChannel));
}

// ================================================================================================
// WPS of the coming exchange
// ================================================================================================
void P2pSetWps(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    P2P_GROUP_START_BLOCK& g = port->P2pGrp;
    // 1.
    const LONG state = port->P2pConnectState;
    if (state == P2P_ANY_IN_FORMATION_AS_CLIENT || state == P2P_DO_WPS_ENROLLEE) {
        port->Wsc.Role = kWpsRoleEnrollee;
    } else if (state == P2P_ANY_IN_FORMATION_AS_GO || state == P2P_WPS_REGISTRA) {
        port->Wsc.Role = kWpsRoleRegistrar;
    }
    // 2. The exchange's method, mode and state are the port's WPS fields, which the BSS table search,
    // the Wi-Fi Direct WPS element and the WPS stop read.
    WriteOnce(port->WpsMethod, g.WpsRequestedMethod & kWpsMethodMask);
    WriteOnce(port->WpsMode, kWpsModeP2p);
    adapter->Wsc.P2pStateByte = 0;
    g.WpsWord = 1;
    PlatformMoveMemory(g.WpsPeerAddress, port->Bssid, P2P_ADDR_LEN);
    for (ULONG i = 0; i < kWpsTimersOfExchange; ++i) {
        CancelTimer(&port->Wsc.Timers[i]);
    }
    g.WpsChannel = port->P2pOpChannel;
    port->P2pSearchChannel = port->P2pOpChannel;
    WriteOnce(port->WpsState, kWpsStateSet);
    switch (port->WpsMethod) {
        case kWpsMethodPin:
        case kWpsMethodPinDisplay:
        case kWpsMethodPinKeypad:
            // 3.
            WriteOnce(port->WpsMode, kWpsModeP2p);
            if (g.PinCopy.Kind == P2P_PIN_KIND_4 && !GroupAllZero(g.PinCopy.Digits, kPinDigits4)) {
                PlatformZeroMemory(&g.WpsPin, sizeof(g.WpsPin));
                PlatformMoveMemory(g.WpsPin.Digits, g.PinCopy.Digits, kPinDigits4);
                g.WpsPin.Kind = P2P_PIN_KIND_4;
            } else if (g.PinCopy.Kind == P2P_PIN_KIND_8 && !GroupAllZero(g.PinCopy.Digits, P2P_WPS_PIN_MAX)) {
                PlatformMoveMemory(g.WpsPin.Digits, g.PinCopy.Digits, P2P_WPS_PIN_MAX);
                g.WpsPin.Kind = P2P_PIN_KIND_8;
            }
            ArmTimer(port, &port->Wsc.Timers[WSC_TIMER_WALK], kWpsWalkMs);
            WriteOnce(port->WpsState, kWpsStateWalk);
            g.WpsStep = kWpsStepExchange;
            CancelTimer(&port->Wsc.Timers[kWpsTimerOfPin]);
            break;
        case kWpsMethodPushButton:
            // 4.
            PlatformMoveMemory(g.WpsPin.Digits, kPushButtonPin, P2P_WPS_PIN_MAX);
            g.WpsPin.Kind = P2P_PIN_KIND_8;
            PlatformMoveMemory(g.PinCopy.Digits, kPushButtonPin, P2P_WPS_PIN_MAX);
            g.PinCopy.Kind = P2P_PIN_KIND_8;
            ArmTimer(port, &port->Wsc.Timers[WSC_TIMER_WALK], kWpsWalkMs);
            WriteOnce(port->WpsState, kWpsStateWalk);
            g.WpsStep = kWpsStepExchange;
            break;
        default:
            // 5.
            break;
    }
    port->AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    g.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    port->CipherSetting = DOT11_CIPHER_ALGO_CCMP;
}

void P2PSetMsGroupStatus(PMP_ADAPTER adapter, PMP_PORT port, UCHAR role)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    P2P_MS_GROUP_STATUS& s = port->P2pMs.GroupStatus;
    s.ConnectState = static_cast<UCHAR>(port->P2pConnectState & 0xFF);
    s.Role = role;
    PlatformMoveMemory(s.Bssid, port->Bssid, P2P_ADDR_LEN);
    GroupCopySsid(s.Ssid, &s.SsidLen, port->CurrentSsid, port->CurrentSsidLen);
    s.ConfigMethod = port->P2pConfigMethod;
}

// ================================================================================================
// persistent groups
// ================================================================================================
void P2pCopyPersistentGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR recordIndex)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr ||
        recordIndex >= P2P_PERSIST_TABLE_SIZE) {
        return;
    }
    const P2P_PERSIST_ENTRY& r = adapter->P2pBlock->PersistTable[recordIndex];
    P2P_GROUP_START_BLOCK& g = port->P2pGrp;
    // 1. The record's lengths are bounded by its fields.
    GroupCopySsid(port->P2pSsid, &port->P2pSsidLen, r.Ssid, r.SsidLen);
    // 2.
    const ULONG keyLen = r.KeyLen <= P2P_PERSIST_KEY_MAX ? r.KeyLen : P2P_PERSIST_KEY_MAX;
    PlatformMoveMemory(g.Passphrase, r.Key, P2P_PASSPHRASE_MAX);
    g.PassphraseLen = static_cast<UCHAR>(keyLen);
    // 3.
    static_assert(sizeof(g.SsidRecord) == P2P_PERSIST_CREDENTIAL_SIZE, "the SSID record is the credential part");
    PlatformMoveMemory(g.SsidRecord, &r.SsidLen, P2P_PERSIST_CREDENTIAL_SIZE);
    // 4.
    PlatformMoveMemory(g.WpsPeerAddress, r.PeerAddress, P2P_ADDR_LEN);
    // 5.
    PMP_PORT role = GroupRolePortOf(adapter, port);
    if (role != nullptr) {
        GroupCopySsid(role->CurrentSsid, &role->CurrentSsidLen, r.Ssid, r.SsidLen);
    }
    // 6.
    if (r.Role == 2) {
        PlatformMoveMemory(port->P2pGroupBssid, r.GoAddress, P2P_ADDR_LEN);
    }
}

// ================================================================================================
// timers of the group start
// ================================================================================================
VOID P2pGoTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr) {
        return;
    }
    // A group owner of the driver's own formation that no client joined (or whose last client left)
    // ends its group; an autonomous one stays. A group the OS started (the port's group-owner flag,
    // set by the OS's start and cleared by its stop) runs until the OS stops or resets it: the
    // formation end would take its BSSID, SSID and WPS state from under a group still beaconing.
    if (port->OpMode == PORT_OP_MODE_GO && port->P2pGroupMode != kAutonomousIntent && ReadOnce(port->WfdGoFlag) == 0 &&
        !GroupHasClient(port)) {
        PostFormationEnd(port, "the group has no client");
    }
}

VOID P2pFormationTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    EndClientFormation(port, "the client did not reach its group owner in time");
}

VOID P2pWpsWalkTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    EndClientFormation(port, "the WPS walk time ran out");
}

// The group's further timer is bound with the port's timers and cancelled by the group's clean-up and
// the owner's reset; no step arms it, so its expiry has nothing to do.
VOID P2pFurtherTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(port);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
}
