// The Wi-Fi Direct ports as the operating system drives them: the device port's enable, the take-down
// of a device, group-owner or client port, the OS reset of such a port, the time-out of a stalled
// OS-driven exchange and the pool copies the exchange hangs on the port.
#include "Common/ap/apwpa.h"
#include "Common/common.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr UCHAR kActNullState = 101;
constexpr UCHAR kActNoSignal = 9;
constexpr UCHAR kNoneChannel = 0xFF;
constexpr ULONG kMsStateTicksStart = 300;
constexpr ULONG kScanListTicksStart = 150;
// The Configuration Timeout attribute's values until an OS send request gives its own (units of 10 ms).
constexpr UCHAR kGoConfigTimeout = 40;
constexpr UCHAR kClientConfigTimeout = 30;
constexpr ULONG kDownDiscoTicks = 60;
constexpr UCHAR kPrimaryDeviceType[P2P_DEVICE_TYPE_LEN] = {0x00, 0x01, DOT11_OUI_TYPE_WPS[0], DOT11_OUI_TYPE_WPS[1],
                                                      DOT11_OUI_TYPE_WPS[2], DOT11_OUI_TYPE_WPS[3], 0x00, 0x01};
constexpr ULONG kWpa2Psk = 7;
constexpr ULONG kDisassocReason = 7;
constexpr ULONG kOpenAuth = 1;
constexpr UCHAR kGroupModeOsReset = 5;
constexpr ULONG kRoleFlagsGoDown = 0x01u | 0x08u;
constexpr ULONG kRoleFlagsClientDown = 0x02u | 0x04u;
constexpr ULONG kAdapterCutOff = ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NOT_RESPONDING;

bool PortIsP2pPort(const MP_PORT* port)
{
    return port->PortType == WFD_DEVICE || port->PortType == WFD_GO || port->PortType == WFD_CLIENT;
}

bool MsPortConnected(const MP_PORT* port) { return (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0; }

// The exchange's provisioning ends with the port.
void EndProvisioning(PMP_PORT port)
{
    const KIRQL irql = P2pStateLockAcquire(port);
    if (port->P2pMsState == P2pMs_STATE_PROVISIONING) {
        WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
    }
    P2pStateLockRelease(port, irql);
}

void ClientLeaves(PMP_ADAPTER adapter, PMP_PORT port)
{
    (void)MlmeAuthDeauthReq(adapter, port, port->Bssid, DOT11_REASON_DEAUTH_LEAVING);
    WriteOnce(port->Mlme.CntlMachine.CurrState, static_cast<ULONG>(CNTL_IDLE));
    (void)MlmeCntLinkDown(port, 0);
    PlatformIndicateDisassociation(adapter, port, port->Bssid, kDisassocReason, 0);
}

// The device port's state, its tick counts and the discovery table (which the tick ages) change under
// the port's state lock, so the P2P command thread's tick never runs halfway through the take-down.
void DeviceDown(PMP_ADAPTER adapter, PMP_PORT port)
{
    KIRQL irql = P2pStateLockAcquire(port);
    WriteOnce(port->P2pMsState, 0);
    port->P2pDiscoState = P2P_IDLE;
    port->P2pDiscoTicks = kDownDiscoTicks;
    port->P2pStateTicks = 0;
    port->P2pMsStateTicks = kMsStateTicksStart;
    P2pStateLockRelease(port, irql);
    P2pMsFreeBuffer(&port->P2pActAckFrame, &port->P2pActAckFrameLen);
    P2pMsFreeBuffer(&port->P2pActSendFrame, &port->P2pActSendFrameLen);
    PlatformZeroMemory(port->P2pConnectTargets, sizeof(port->P2pConnectTargets));
    port->P2pConnectTargetIndex = 0xFF;
    PlatformZeroMemory(port->P2pMs.ExtraIes, sizeof(port->P2pMs.ExtraIes));
    port->P2pMs.ExtraIesLen = 0;
    P2pGroupTabInit(adapter);
    irql = P2pStateLockAcquire(port);
    P2pDiscoTabInit(adapter);
    P2pStateLockRelease(port, irql);
    port->P2pMs.DiscoverFilterFlags = 0;
    port->P2pMs.DeviceFilterCount = 0;
    PlatformZeroMemory(port->P2pMs.DeviceFilters, sizeof(port->P2pMs.DeviceFilters));
    port->P2pMs.RequestedTypeCount = 0;
    PlatformZeroMemory(port->P2pMs.RequestedTypes, sizeof(port->P2pMs.RequestedTypes));
    port->P2pScanListTicks = kScanListTicksStart;
}

// The other P2P role port (client or group owner) is connected.
bool OtherRoleConnected(PP2P_CTRL_BLOCK block, PMP_PORT port)
{
    for (PMP_PORT other : {block->ClientPort, block->GoPort}) {
        if (other != nullptr && other != port && MsPortConnected(other)) {
            return true;
        }
    }
    return false;
}

}  // namespace

NTSTATUS P2pMsEnable(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // 1. The port's defaults.
    block->MccPendingFlags = 0;
    for (ULONG role = 0; role < 3; ++role) {
        port->P2pMs.RoleCentre[role] = kNoneChannel;
        port->P2pMs.RoleBandwidth[role] = 0;
    }
    KIRQL irql = P2pStateLockAcquire(port);
    port->P2pActPrevState = kActNullState;
    port->P2pActState = kActNullState;
    port->P2pActSignal = kActNullState;
    port->P2pActLastSignal = kActNoSignal;
    port->P2pActAckRetry = 0;
    port->P2pActRspRetry = 0;
    port->P2pMsStateTicks = kMsStateTicksStart;
    P2pStateLockRelease(port, irql);
    port->P2pListenState = 0;
    PlatformZeroMemory(port->P2pMs.ExtraIes, sizeof(port->P2pMs.ExtraIes));
    port->P2pMs.ExtraIesLen = 0;
    port->P2pRequestFlags = 0;
    port->WpsState = 0;
    // The MLME intake stamps queued messages with the primary channel meanwhile (a firmware event on a
    // receive thread): written whole.
    WriteOnce(port->Channel.PrimaryChannel, static_cast<UCHAR>(adapter->WorkingCfg.P2pMcc.WfdListenChannel));
    PlatformMoveMemory(port->P2pPrimaryDeviceType, kPrimaryDeviceType, sizeof(kPrimaryDeviceType));
    port->P2pMsOs.GoConfigTimeout = kGoConfigTimeout;
    port->P2pMsOs.ClientConfigTimeout = kClientConfigTimeout;
    port->P2pScanListTicks = kScanListTicksStart;
    WriteOnce(port->Channel.Bandwidth, 0);
    // 2.-4. Processing counts, the group's security elements, an empty discovery table.
    DecideMaxTxRxProcessNumber(port);
    if (adapter->PortList[0] != nullptr) {
        ApSetWpaRsnIE(adapter, adapter->PortList[0], kWpa2Psk, DOT11_CIPHER_ALGO_CCMP);
    }
    irql = P2pStateLockAcquire(port);
    P2pDiscoTabInit(adapter);
    // 5.-6. Idle, with a random start of discovery.
    WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
    P2pStateLockRelease(port, irql);
    WriteOnce(block->P2pRoleFlags, 0u);
    P2pGoToListenIdle(adapter, port);
    // The device port's pointer has this one writer; the P2P command thread's tick reads it meanwhile.
    if (port->PortType == WFD_DEVICE && ReadOnce(block->DevicePort) != port) {
        WriteOnce(block->DevicePort, port);
    }
    // 7. The listen and P2P channels.
    P2PMSSyncListenChannelToPortChannel(adapter, port);
    port->P2pMs.StationPrimary = port->P2pListenChannel;
    port->P2pMs.StationCentre = port->P2pListenChannel;
    return STATUS_SUCCESS;
}

NTSTATUS P2pMsDown(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr || !PortIsP2pPort(port)) {
        return STATUS_INVALID_PARAMETER;
    }
    // 1. A connected client says goodbye to its group owner, unless the adapter is going away.
    if (port->PortType == WFD_CLIENT && MsPortConnected(port) && !AdapterTestFlags(adapter, kAdapterCutOff)) {
        ClientLeaves(adapter, port);
    }
    // 2.-3. Per kind.
    switch (port->PortType) {
    case WFD_GO:
        if (port->P2pGoActive != 0) {
            P2pStopNoA(adapter, nullptr);
            P2pStopOppPs(adapter, port);
            MacTableReset(adapter, port->PortNumber);
            P2pMsStopGo(adapter, port);
            port->P2pWpsEnabled = 0;
            EndProvisioning(port);
        }
        ClearBitsOnce(block->P2pRoleFlags, kRoleFlagsGoDown);
        break;
    case WFD_CLIENT:
        P2pStopNoA(adapter, nullptr);
        if (port->P2pGoWlanIndex < P2P_GO_WLAN_INDEX_NONE) {
            // The absences of the owner this port followed end with its link.
            P2pStopNoA(adapter, MlmeSyncMacTabMatchedWlanIdx(port, port->P2pGoWlanIndex));
        }
        P2pStopOppPs(adapter, port);
        EndProvisioning(port);
        if (!OtherRoleConnected(block, port)) {
            ClearBitsOnce(block->P2pRoleFlags, kRoleFlagsClientDown);
        }
        break;
    default:
        DeviceDown(adapter, port);
        (void)P2pMsEnable(adapter, port);
        break;
    }
    // 4. For every kind.
    P2pMsFreeBuffer(&port->P2pOsSecondaryDeviceTypes.Types, &port->P2pOsSecondaryDeviceTypes.ByteLength);
    port->P2pOsSecondaryDeviceTypes.Count = 0;
    port->AuthMode = kOpenAuth;
    port->Cfg.AuthAlgorithm = kOpenAuth;
    port->CipherSetting = 0;
    port->Cfg.PairwiseCipher = 0;
    port->Cfg.GroupCipher = 0;
    return STATUS_SUCCESS;
}

NTSTATUS P2pMsInfoResetRequest(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || !PortIsP2pPort(port)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "P2pMsInfoResetRequest: port %d is no Wi-Fi Direct port",
                 port != nullptr ? static_cast<int>(port->PortNumber) : -1);
        return STATUS_SUCCESS;
    }
    if (port->PortType == WFD_GO) {
        port->P2pGroupMode = kGroupModeOsReset;
    }
    (void)P2pMsDown(adapter, port);
    if (port->PortType == WFD_GO) {
        P2pMsDefaultListenChannel(adapter, port);
    }
    return STATUS_SUCCESS;
}

NTSTATUS P2pMsTimeoutAction(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The stalled exchange's time-out and the ageing of the discovery table run under the port's state
    // lock: a WDI task that starts an exchange, or the take-down that empties the table, waits for them.
    const KIRQL irql = P2pStateLockAcquire(port);
    if (port->P2pMsState > P2pMs_STATE_IDLE && port->P2pMsStateTicks > kMsStateTicksStart) {
        WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
        port->P2pActPrevState = kActNullState;
        port->P2pActState = kActNullState;
        port->P2pActSignal = kActNullState;
        port->P2pActAckRetry = 0;
        port->P2pActRspRetry = 0;
    }
    for (UCHAR i = 0; i < P2P_DISCO_TABLE_SIZE; ++i) {
        P2P_DISCO_ENTRY& entry = block->DiscoTable[i];
        if (entry.Valid == 0) {
            continue;
        }
        if (entry.Lifetime > 0) {
            --entry.Lifetime;
        }
        if (entry.Lifetime == 0) {
            (void)P2pDiscoTabDelete(adapter, i, nullptr);
        }
    }
    P2pStateLockRelease(port, irql);
    return STATUS_SUCCESS;
}

VOID P2pMsAllocAndCopy(PMP_ADAPTER adapter, const UCHAR* source, ULONG length, PUCHAR* result)
{
    if (result == nullptr) {
        return;
    }
    *result = nullptr;
    if (adapter == nullptr || source == nullptr || length == 0) {
        return;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, length, TAG_ZV28) != STATUS_SUCCESS || block == nullptr) {
        return;
    }
    PlatformMoveMemory(block, source, length);
    *result = static_cast<PUCHAR>(block);
}
