// MLME requests: scan, connect, disconnect, radio off and on, modern standby, the Wi-Fi Direct listen
// state, the channel time of an action frame, and the decisions the periodic jobs consult.
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/byteorder.h"
#include "Common/mlme/mlmereq.h"

#include <cstring>

#include "Common/fwsettings.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_scan.h"
#include "Common/time_units.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6platformindicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndis6/n6xmit.h"
#include "platform/wdi/wdisend.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Turns requests of the OS and of the driver itself into state changes, queued messages and
// firmware commands. Scan and connect prepare fields of the adapter and the port, restart a
// control machine that is busy, and then queue a message to it. Disconnect and radio off work in
// the caller's thread: they send the disassociation, wait, and take the link down. The port's
// ConnectionState joins the two sides, because DisconnectRequest touches the link only after a
// connect request has set it. The listen and channel-time functions ask the firmware for a
// channel, and the functions at the end answer questions from registry settings and counters.
constexpr ULONG kDisconnectWaitUs = 100 * 1000;
constexpr ULONG kRadioOffWaitUs = 1000;
constexpr ULONG kRadioWaitUs = 10 * 1000;
constexpr ULONG kListenFilter = 0xC000000Cu;
constexpr ULONG kSwitchListenMs = 1000;

bool MlmeReqThirdGeneration(PMP_ADAPTER adapter) { return QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X; }

// Runs the association machine's disassociation directly: {BSSID, reason} in a temporary element.
void DisassociateDirectly(PMP_ADAPTER adapter, PMP_PORT port, USHORT reason)
{
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, sizeof(MLME_QUEUE_ELEM), TAG_ZV05) != STATUS_SUCCESS ||
        block == nullptr) {
        // The callers are not told of this: they go on and take the link down, and the peer simply
        // gets no notice.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "disassociation: no element, no frame");
        return;
    }
    auto* elem = static_cast<PMLME_QUEUE_ELEM>(block);
    PlatformZeroMemory(elem, sizeof(*elem));
    // The action is called directly and not through MlmeEnqueue, so the machine, the message type
    // and the port number have to be filled in by hand.
    elem->Machine = MLME_ASSOC_STATE_MACHINE;
    elem->MsgType = MT2_MLME_DISASSOC_REQ;
    elem->PortIndex = port->PortNumber;
    MLME_DISASSOC_REQ_STRUCT body{};
    // The address is read from the port, so this has to run before link down clears the BSSID.
    std::memcpy(body.Addr, port->Bssid, 6);
    body.Reason = reason;
    std::memcpy(elem->Msg, &body, sizeof(body));
    elem->MsgLen = sizeof(body);
    (void)MlmeDisassocReqAction(adapter, elem);
    PlatformFreeMemory(block, sizeof(MLME_QUEUE_ELEM));
}

// OemLedMode selects the firmware command: modes 1 and 2 each have their own, and any other value
// leaves the LED alone.
void LedOff(PMP_ADAPTER adapter)
{
    switch (adapter->RegistryBlock.OemLedMode) {
    case 1: (void)nicUniCmdLedGpioLedCtrl(adapter, 0); break;
    case 2: (void)nicUniCmdRODuduGpioLedCtrl(adapter, 0, 0, 0); break;
    default: break;
    }
}

void LedOn(PMP_ADAPTER adapter)
{
    switch (adapter->RegistryBlock.OemLedMode) {
    case 1: (void)nicUniCmdLedGpioLedCtrl(adapter, 1); break;
    case 2: (void)nicUniCmdRODuduGpioLedCtrl(adapter, 0, 1, 0); break;
    default: break;
    }
}

void AbortHeldPrivilege(PMP_ADAPTER adapter, PMP_PORT port)
{
    // The grant's state is kept under its lock: the control thread may release it meanwhile.
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    const bool held = adapter->ChPrivilegeHeld != 0;
    const UCHAR channel = adapter->ChPrivilegeChannel;
    const UCHAR band = adapter->ChPrivilegeBand;
    // The command goes out after the lock is released, using the values copied under it, because a
    // spin lock holds the processor at DISPATCH_LEVEL, where waiting is not allowed.
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
    if (held) {
        (void)QzCmdChPrivilage(adapter, port, channel, band, CH_PRIVILEGE_RELEASE, 0, 0, nullptr, nullptr, 0, 0);
    }
}

// Remembers the Wi-Fi Direct discovery state when a scan or a connect begins, and
// DisconnectRequest puts it back. A second call before then overwrites the first value.
void SaveP2pState(PMP_ADAPTER adapter)
{
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (device != nullptr) {
        device->Mlme.Req.P2pSavedState = static_cast<ULONG>(P2pReadDiscoState(device));
    }
}

}  // namespace

// ================================================================================================
// scan
// ================================================================================================
NTSTATUS MlmeScanRequest(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* request, ULONG length,
                         PULONG bytesWritten, PULONG bytesNeeded)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *bytesNeeded = OID_SCAN_REQUEST_HEADER;
    // The needed size is already stored at this point, so a caller with too short a buffer learns
    // how long the header is.
    if (request == nullptr || length < OID_SCAN_REQUEST_HEADER) {
        return NDIS_STATUS_INVALID_LENGTH;
    }
    *bytesWritten = length;
    // Every SSID entry lies inside the request and holds at most 32 bytes.
    const ULONG variable = length - OID_SCAN_REQUEST_HEADER;
    const ULONG ssidOffset = ReadLe32(request + OID_SCAN_SSID_OFFSET_OFFSET);
    const ULONG ssidCount = ReadLe32(request + OID_SCAN_SSID_COUNT_OFFSET);
    // The offset is checked first so that the subtraction cannot wrap, and dividing avoids the
    // overflow that multiplying a huge count could cause. With room for two and a half entries
    // after the offset, a count of 2 passes and 3 is refused.
    if (ssidOffset > variable || ssidCount > (variable - ssidOffset) / OID_SCAN_REQUEST_SSID_ENTRY) {
        return NDIS_STATUS_INVALID_LENGTH;
    }
    for (ULONG i = 0; i < ssidCount; ++i) {
        const UCHAR* entry = request + OID_SCAN_REQUEST_HEADER + ssidOffset + i * OID_SCAN_REQUEST_SSID_ENTRY;
        if (ReadLe32(entry) > 32) {
            return NDIS_STATUS_INVALID_LENGTH;
        }
    }
    const ULONG bssType = ReadLe32(request + OID_SCAN_BSS_TYPE_OFFSET);
    // The forced flag is masked out for the range test only; the request is queued as it came,
    // with the flag still in it.
    const ULONG scanType = ReadLe32(request + OID_SCAN_TYPE_OFFSET) & ~OID_SCAN_TYPE_FORCED;
    if (bssType < 1 || bssType > 3 || scanType < 1 || scanType > 3) {
        return STATUS_NOT_SUPPORTED;
    }
    // A reset still pending (a timed-out attempt's end) is taken here too: it would otherwise purge
    // the scan request it finds queued.
    if (ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_IDLE || port->Mlme.CntlMachine.ResetRequest.load() != 0) {
        (void)MlmeRestartStateMachine(adapter, port);
    }
    // While an abort is pending no new scan is begun, except on a Wi-Fi Direct port. The scan
    // timer is armed with a delay of 0 and the request fails.
    if (adapter->Wdi.ScanAbortRequested.load() != 0 && !IsWfdPort(port)) {
        MlmeSyncArmScanTimer(adapter, 0);
        return STATUS_UNSUCCESSFUL;
    }
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    scan.ScanStartTime = SystemTimeStamp();
    // MlmeP2pListenPhaseStopCallback reads this index from a timer to find the scanning port,
    // hence the single write.
    WriteOnce(adapter->PendingScanPort, static_cast<ULONG>(port->PortNumber));
    // These marks, the scan timer and the saved discovery state are all in place before the
    // message is queued, since the MLME thread may take it up at once.
    adapter->Mlme.ScanReqPending = 1;
    scan.OsScan = 1;
    scan.ScanInProgress = 1;
    scan.ConnectScan = 0;
    adapter->Mlme.SplitScanProgress = 0;
    adapter->Mlme.AutoReconnectPending = 0;
    adapter->Mlme.ScanRequest.ChunkIssued = 0;
    RepositTableMarkUpdateNeeded(adapter);
    ScanNeighborAPInfoListReset(adapter, &adapter->NeighborApList);
    ULONG timeout = SCAN_TIMEOUT_MS;
    // A discovery budget can only shorten the timeout: 0 means there is no budget, and one above
    // SCAN_TIMEOUT_MS changes nothing.
    if (IsWfdPort(port) && port->Mlme.Req.DiscoveryBudgetMs != 0 && port->Mlme.Req.DiscoveryBudgetMs < timeout) {
        timeout = port->Mlme.Req.DiscoveryBudgetMs;
    }
    MlmeSyncArmScanTimer(adapter, timeout);
    AbortHeldPrivilege(adapter, port);
    SaveP2pState(adapter);
    // With no message queued the control machine would never finish this scan, so its end is
    // indicated here. The return value stays a success because the OS gets the outcome through the
    // indication.
    if (!MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_OID_SCAN, length, request)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan request not queued: the scan is reported done");
        PlatformIndicateScanStatus(adapter, port, 0, 1, 0);
    }
    return STATUS_SUCCESS;
}

// ================================================================================================
// connect and disconnect
// ================================================================================================
NTSTATUS MlmeConnectRequest(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MLME_REQUEST_STATE& req = adapter->Mlme.Req;
    LARGE_INTEGER local;
    KeQuerySystemTime(&local);
    // The time and the cleared progress are written before the checks below, so a request that is
    // then refused has replaced the earlier values too.
    req.ConnectRequestTime = static_cast<ULONG64>(local.QuadPart);
    PlatformZeroMemory(req.ConnectProgress, sizeof(req.ConnectProgress));
    if (BssPortRunsWpsSearch(port) || adapter->SnifferMode) {
        return NDIS_STATUS_DOT11_MEDIA_IN_USE;
    }
    // The last static WEP key the install-key property saved goes in again (as a group key) when it waits
    // to be re-installed and a station connects with open authentication and WEP.
    const SAVED_STATIC_WEP_KEY& wep = adapter->Keys.SavedStaticWep;
    if (wep.ReinstallPending && wep.Saved && port->PortType == EXTSTA && port->Mlme.AuthAlgorithm == DOT11_AUTH_ALGO_80211_OPEN &&
        port->Mlme.UnicastCipher == DOT11_CIPHER_ALGO_WEP) {
        // The saved length is limited to SAVED_WEP_KEY_MAX, so that no more than that is taken
        // from the saved key.
        const ULONG length = wep.KeyLength <= SAVED_WEP_KEY_MAX ? wep.KeyLength : SAVED_WEP_KEY_MAX;
        (void)MlmeInfoAddKey(adapter, port, DOT11_BROADCAST_ADDRESS, wep.KeyIndex, wep.CipherAlgorithm, length, wep.Key, 0, 0);
        (void)MlmeInfoStaOidSetWEPDefaultKeyID(port);
    }
    // Length 32 with 32 zero bytes stands for "no network": MlmeValidateSsid refuses bytes below
    // 0x20, so MlmeAutoReconnectLastSSID does not accept it as a name. A length of 0 would not do,
    // because an empty SSID passes that test.
    req.JoinSsidLen = 32;
    PlatformZeroMemory(req.JoinSsid, sizeof(req.JoinSsid));
    req.JoinByte = 0;
    // This also clears the requested and done bits an earlier DisconnectRequest left, so that a
    // later disconnect is not taken for finished before it has run.
    WriteOnce(port->Mlme.StatusWord, 0);
    // The OS scanned for this connection just before it asked for it: the first roam scan it asks for
    // on the new link finds nothing new and is skipped (link down clears the mark).
    port->Mlme.Scan.SkipNextRoamScan = 1;
    // A connect asked for by the OS turns the reboot scan off and gives it back its full number of
    // retries.
    if (adapter->RegistryBlock.RebootScanEnhancement) {
        adapter->Mlme.Scan.RebootRetryCount = adapter->RegistryBlock.RebootScanRetryThreshold;
        adapter->Mlme.Scan.RebootScanState = REBOOT_SCAN_OFF;
    }
    // The connect message should meet an idle control machine, so one that is busy or has a reset
    // waiting is restarted first. With the radio off the machine is left as it is.
    if ((ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_IDLE || port->Mlme.CntlMachine.ResetRequest.load() != 0) &&
        !AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        (void)MlmeRestartStateMachine(adapter, port);
    }
    // Types 1 and 2 share code 0, and a value outside 1 to 4 is not refused but gets code 1.
    switch (port->Mlme.Req.DesiredBssType) {
    case 4: port->Mlme.Req.BssTypeCode = 6; break;
    case 3: port->Mlme.Req.BssTypeCode = 4; break;
    case 1:
    case 2: port->Mlme.Req.BssTypeCode = 0; break;
    default: port->Mlme.Req.BssTypeCode = 1; break;
    }
    req.JoinTimeoutCount = 0;
    req.ConnectActive = 1;
    req.JoinResult = 0;
    AbortHeldPrivilege(adapter, port);
    SaveP2pState(adapter);
    adapter->Ind.ConnectionStartPending = 1;
    // The OS opened the connection dialogue itself: the association start adds no dialogue of its own
    // (which would leave the dialogue looking completed, and an attempt that fails unreported).
    INDICATION_CONNECT_REQUEST& request = adapter->Ind.ConnectRequest;
    request.OsInitiated = 1;
    request.ConnectionIndicated = 0;
    req.JoinByte = 0;
    req.ConnectingPort = port->PortNumber;
    RepositTableMarkUpdateNeeded(adapter);
    // An OS connect or roam request starts a new dialogue: its link up reports the connection.
    adapter->Mlme.Cntl.Roaming = 0;
    // The OS's attempt keeps reconnecting until "KeepReconnectCnt" connect scans found nothing: the
    // connect scan's confirm then reports the failed connection and forgets the last SSID.
    adapter->Mlme.Cntl.KeepReconnecting = 1;
    adapter->Mlme.Cntl.ReconnectCount = 0;
    PPLATFORM_TIMER timer = &port->Mlme.Conn.ConnectionStartTimer;
    // Armed before the message is queued, so the time limit also covers the time the message
    // spends waiting in the queue.
    if (timer->Initialized) {
        (void)PlatformSetTimer(port, timer, CONNECTION_TIMEOUT_MS);
    }
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_OID_CONNECT, 0, nullptr);
    // DisconnectRequest needs this state to get past its early return and only then tests whether
    // a link is up, so "connecting" also stands for a port that has since connected.
    port->Mlme.Req.ConnectionState = PORT_CONN_STATE_CONNECTING;
    return STATUS_SUCCESS;
}

namespace {

// The request's link-down runs on a thread of the OS or the control thread while the MLME thread may
// take a beacon of the same link (its entry, channel and rates): it runs with the MLME handler held
// off, as the teardown's does, so the MLME thread sees the link whole, up or down.
void LinkDownBesideMlme(PMP_ADAPTER adapter, PMP_PORT port)
{
    const BOOLEAN held = MlmeHandlerHoldOff(adapter);
    (void)MlmeCntLinkDown(port, 0);
    // Resumed only when the hold-off took effect, so that each resume matches a hold made here.
    if (held) {
        MlmeHandlerResume(adapter);
    }
}

// Every peer of the port's ad hoc network is told it is left: a deauthentication with reason 3 to each
// peer of the adapter's ad hoc peer list. The addresses are taken under the list's lock; the frames go
// out after it (sending builds and queues a frame).
void DeauthenticateAdhocPeers(PMP_ADAPTER adapter, PMP_PORT port)
{
    UCHAR peers[ADHOC_KEY_PEERS][MAC_ADDR_LEN];
    ULONG count = 0;
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Keys.AdhocPeerLock, &irql);
    for (const ADHOC_KEY_PEER& peer : adapter->Keys.AdhocPeers) {
        // The bound on count keeps the copies inside the local array whatever the size of the
        // adapter's list.
        if (peer.InUse != 0 && count < ADHOC_KEY_PEERS) {
            std::memcpy(peers[count++], peer.Addr, MAC_ADDR_LEN);
        }
    }
    KeReleaseSpinLock(&adapter->Keys.AdhocPeerLock, irql);
    for (ULONG i = 0; i < count; ++i) {
        (void)MlmeAuthDeauthReq(adapter, port, peers[i], 3);
    }
}

}  // namespace

// Leaves the port's network before it returns: the peers are told first, then the link goes down,
// then the OS gets the indication. Both byte counters may be null. sourceFlag only selects the
// codes that are indicated. With an infrastructure link it waits 100 ms, so it must be called
// below DISPATCH_LEVEL; PmfConfirmTimeoutActionTimerCallback queues a command instead when it runs
// there.
NTSTATUS DisconnectRequest(PMP_ADAPTER adapter, PMP_PORT port, PULONG bytesWritten, PULONG bytesNeeded,
                           UCHAR sourceFlag, const void* disassocParameters)
{
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    if (bytesNeeded != nullptr) {
        *bytesNeeded = 0;
    }
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MLME_REQUEST_STATE& req = adapter->Mlme.Req;
    // The last SSID is replaced by the unusable all-zero name even if the state test below ends
    // the call, which keeps MlmeAutoReconnectLastSSID from going back to the old name.
    req.JoinSsidLen = 32;
    PlatformZeroMemory(req.JoinSsid, sizeof(req.JoinSsid));
    WscStop(adapter, port);
    if (req.ForgetLastNetwork == 1) {
        MlmeCntlResetConnectTarget(adapter);
    }
    port->Mlme.Req.TestModeDisconnect = 0;
    // With no connection asked for there is no link to end. The WPS stop and the reset of the
    // target above have been done all the same.
    if (port->Mlme.Req.ConnectionState != PORT_CONN_STATE_CONNECTING) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Changed before the slow part starts, so a second disconnect that arrives meanwhile gets
    // STATUS_INVALID_DEVICE_STATE.
    port->Mlme.Req.ConnectionState = PORT_CONN_STATE_IDLE;
    req.DisconnectInProgress = 1;
    // A suspend on another thread waits from here until the done bit below (ConnectStatusChk).
    SetBitsOnce(port->Mlme.StatusWord, PORT_MLME_DISCONNECT_REQUESTED);
    if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0) {
        req.DisconnectByOs = 1;
        port->Mlme.Req.DisconnectInProgress = 1;
        if (ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_IDLE) {
            (void)MlmeRestartStateMachine(adapter, port);
        }
        if (IsWfdPort(port) && port->P2pConnectState == 0x1D) {
            port->P2pConnectState = 0x18;
        }
        USHORT reason = REASON_DISASSOC_STA_LEAVING;
        if (disassocParameters != nullptr) {
            // The reason is the two bytes after the first six of the parameters; copying it
            // bytewise makes no demand on their alignment.
            std::memcpy(&reason, static_cast<const UCHAR*>(disassocParameters) + 6, sizeof(reason));
        }
        DisassociateDirectly(adapter, port, reason);
        // The link stays up for another 100 ms, which gives the disassociation time to go out
        // before link down clears the port.
        NdisCommonGenericDelay(kDisconnectWaitUs);
        // Link down clears the port's BSSID: the OS learns which access point was left.
        UCHAR peer[MAC_ADDR_LEN];
        PlatformMoveMemory(peer, port->Bssid, MAC_ADDR_LEN);
        LinkDownBesideMlme(adapter, port);
        port->Mlme.Req.DisconnectInProgress = 0;
        // Each way of leaving has its own last code: 0x6E and 0x6F here, 0x70 and 0x71 for an ad
        // hoc network, the lower of each pair when sourceFlag is 1.
        PlatformIndicateDisassociation(adapter, port, peer, sourceFlag == 1 ? 3 : 7, sourceFlag == 1 ? 0x6E : 0x6F);
    }
    if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) != 0) {
        // The peers are told while the link is still up; after link down the port no longer
        // belongs to their network.
        DeauthenticateAdhocPeers(adapter, port);
        LinkDownBesideMlme(adapter, port);
        PlatformIndicateDisassociation(adapter, port, DOT11_BROADCAST_ADDRESS, sourceFlag == 1 ? 3 : 7, sourceFlag == 1 ? 0x70 : 0x71);
        adapter->WorkingCfg.NetworkType = 1;
        port->SavedChannel = port->Channel;
    }
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (device != nullptr) {
        // Discovery returns to what SaveP2pState kept. The listen timer is started again only if
        // that state was 1 and no channel grant is held at the moment.
        P2pSetDiscoState(device, static_cast<LONG>(device->Mlme.Req.P2pSavedState));
        if (device->Mlme.Req.P2pSavedState == 1 && !adapter->ChPrivilegeHeld && device->SwitchP2PListenTimer.Initialized) {
            (void)PlatformSetTimer(device, &device->SwitchP2PListenTimer, kSwitchListenMs);
        }
    }
    // Set last and on every path that set the requested bit, even when no link was up; otherwise a
    // suspend waiting on that bit would not see the disconnect end.
    SetBitsOnce(port->Mlme.StatusWord, PORT_MLME_DISCONNECT_DONE);
    return STATUS_SUCCESS;
}

// Accepts 0 to 32 bytes, none of them below 0x20. A length of 0 passes even with a null pointer,
// bytes from 0x80 up pass, and a zero-filled name of length 32 fails at its first byte.
BOOLEAN MlmeValidateSsid(const UCHAR* ssid, ULONG length)
{
    if (length > 32 || (length != 0 && ssid == nullptr)) {
        return FALSE;
    }
    for (ULONG i = 0; i < length; ++i) {
        if (ssid[i] < 0x20) {
            return FALSE;
        }
    }
    return TRUE;
}

VOID MlmeAutoReconnectLastSSID(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "no automatic reconnection: no port or the radio is off");
        return;
    }
    if (port->WpsState >= 2 && port->WpsState <= 17) {
        MlmeCntlConnectGiveUp(adapter, port);
        return;
    }
    // A link that is up needs nothing, and a busy control machine is left to its work;
    // MlmeConnectRequest, by contrast, restarts it.
    if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0 ||
        ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_IDLE) {
        return;
    }
    MLME_REQUEST_STATE& req = adapter->Mlme.Req;
    // Without a usable last SSID only a Wi-Fi Direct client goes on, and only if the port's own
    // SSID is valid.
    if (!MlmeValidateSsid(req.JoinSsid, req.JoinSsidLen)) {
        if (port->PortType != WFD_CLIENT || !MlmeValidateSsid(port->P2pSsid, port->P2pSsidLen)) {
            return;
        }
    }
    req.AutoReconnect = 1;
    // The driver reconnects on its own: the OS learns of it through the dialogue the association start
    // opens and closes for the network of the last SSID.
    INDICATION_CONNECT_REQUEST& request = adapter->Ind.ConnectRequest;
    request.OsInitiated = 0;
    request.ConnectionIndicated = 0;
    std::memset(request.Bssid, 0, sizeof(request.Bssid));
    request.SsidLength = req.JoinSsidLen <= sizeof(request.Ssid) ? req.JoinSsidLen : sizeof(request.Ssid);
    std::memcpy(request.Ssid, req.JoinSsid, request.SsidLength);
    RepositTableMarkUpdateNeeded(adapter);
    // Set here as in MlmeConnectRequest, so that DisconnectRequest can end an attempt the driver
    // began on its own.
    port->Mlme.Req.ConnectionState = PORT_CONN_STATE_CONNECTING;
    adapter->Mlme.Scan.OsScan = 1;
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_OID_CONNECT, 0, nullptr);
}

// ================================================================================================
// radio
// ================================================================================================
VOID MlmeRadioOff(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // Read once, up front, because the answer is needed again after the radio has been switched
    // off.
    const bool linked = (ReadOnce(port->ConnectionFlags) & (PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_ADHOC_LINK_UP)) != 0;
    // A device that no longer responds is not asked to send a frame, yet the link is still taken
    // down further on.
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING) && linked) {
        DisassociateDirectly(adapter, port, REASON_DISASSOC_STA_LEAVING);
        NdisCommonGenericDelay(kRadioOffWaitUs);
    }
    LedOff(adapter);
    // The two chip groups take different commands, but for both of them 0 is off here and 1 is on
    // in MlmeRadioOn.
    if (MlmeReqThirdGeneration(adapter)) {
        (void)nicUniCmdBandGapClockReq(adapter, 0);
    } else {
        (void)QzCmdSetRadioPowerState(adapter, 0);
    }
    // Set before link down: MlmeAutoReconnectLastSSID refuses to work under this flag, so losing
    // the link cannot lead to a new connection attempt on a radio that is off.
    AdapterSetFlag(adapter, ADAPTER_FLAG_RADIO_OFF, __func__);
    if (linked) {
        (void)MlmeCntLinkDown(port, 0);
    }
    NdisCommonGenericDelay(kRadioWaitUs);
    // Access points heard before the switch-off should not be offered once the radio is on again,
    // so the table starts afresh.
    BssTableInit(adapter->ScanTable);
    // Soft AP mode does not survive a radio off; MlmeRadioOn leaves the mode as it finds it.
    if (adapter->OpMode == ADAPTER_OP_MODE_SOFT_AP) {
        adapter->OpMode = ADAPTER_OP_MODE_STATION;
    }
}

VOID MlmeRadioOn(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(port);
    if (adapter == nullptr || !AdapterTestFlags(adapter, ADAPTER_FLAG_RADIO_OFF)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "radio on: the radio is not off");
        return;
    }
    NdisCommonGenericDelay(kRadioWaitUs);
    // Cleared before the command, while MlmeRadioOff sets it after its own, so in both directions
    // the radio command is sent with the flag clear.
    AdapterClearFlag(adapter, ADAPTER_FLAG_RADIO_OFF, __func__);
    if (MlmeReqThirdGeneration(adapter)) {
        (void)nicUniCmdBandGapClockReq(adapter, 1);
    } else {
        (void)QzCmdSetRadioPowerState(adapter, 1);
    }
    LedOn(adapter);
}

// Switches the radio off when the software or the hardware switch is off and RadioOn is still set.
// With software 0, hardware 1 and RadioOn 1, RadioOn becomes 0 and the radio goes down; a second
// call then finds RadioOn 0 and does nothing more.
VOID MlmeRadioOffManually(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    REGISTRY_RADIO_STATE& radio = adapter->RadioState;
    if (radio.SoftwareRadioState && radio.HardwareRadioState) {
        radio.RadioOn = 1;
        return;
    }
    if (!radio.RadioOn) {
        radio.RadioOn = 0;
        return;
    }
    radio.RadioOn = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "radio switched off");
    // A running scan cannot finish without the radio, so its pending mark is cleared and its end
    // is indicated before the radio goes down.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        XmitKickPortTx(adapter, port);
        adapter->Mlme.ScanReqPending = 0;
        PlatformIndicateScanStatus(adapter, port, static_cast<ULONG>(NDIS_STATUS_UNSUPPORTED_MEDIA), 1, 1);
    }
    MlmeRadioOff(adapter, port);
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr) {
        UCHAR cancelled = 0;
        // The periodic job and the transmit-hang check run on port 0 whichever port was passed in;
        // MlmeRadioOnManually arms both of them again.
        PlatformCancelTimer(&port0->MlmePeriodicTimer, &cancelled);
        PlatformCancelTimer(&port0->TxHangTimer, &cancelled);
    }
    N6PlatformIndicateRadioManually(adapter);
    (void)WdiUpdateCntlBlock(adapter, nullptr, WDI_TASK_ROW_NONE);
}

VOID MlmeRadioOnManually(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    REGISTRY_RADIO_STATE& radio = adapter->RadioState;
    // The radio is started only when both switches are on and RadioOn is still 0, so repeated
    // calls do not start it twice.
    if (radio.SoftwareRadioState && radio.HardwareRadioState && !radio.RadioOn) {
        radio.RadioOn = 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "radio switched on");
        MlmeRadioOn(adapter, port);
        PMP_PORT port0 = adapter->PortList[0];
        if (port0 != nullptr) {
            if (port0->MlmePeriodicTimer.Initialized) {
                (void)PlatformSetTimer(port0, &port0->MlmePeriodicTimer, kMlmePeriodicMs);
            }
            if (port0->TxHangTimer.Initialized) {
                (void)PlatformSetTimer(port0, &port0->TxHangTimer, kTxHangCheckMs);
            }
        }
        N6PlatformIndicateRadioManually(adapter);
        (void)WdiUpdateCntlBlock(adapter, nullptr, WDI_TASK_ROW_NONE);
        return;
    }
    // Reached when a switch is off or the radio already counts as on: RadioOn is made to agree
    // with the switches and no command is sent.
    radio.RadioOn = static_cast<UCHAR>(radio.SoftwareRadioState && radio.HardwareRadioState);
}

NTSTATUS MlmeModernStandbyEnable(PMP_ADAPTER adapter, PMP_PORT port, UCHAR enable)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!adapter->Mlme.Req.PowerControlOff) {
        const NTSTATUS status = QzCmdSetPowerCtrl(adapter, port, enable == 1 ? 2 : 0);
        // A failure of the power control is traced and goes no further; the suspend mode is still
        // set, and its status is the one the caller gets.
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "power control for modern standby: 0x%08X", static_cast<unsigned>(status));
        }
    }
    return QZCmdSetSuspendMode(adapter, port, enable);
}

// ================================================================================================
// Wi-Fi Direct listen state and action-frame channel time
// ================================================================================================
NTSTATUS MlmeSyncP2pSetListenState(PMP_ADAPTER adapter, PMP_PORT port, ULONG listenChannel, ULONG keep,
                                   ULONG durationMs, UCHAR start)
{
    UNREFERENCED_PARAMETER(listenChannel);
    UNREFERENCED_PARAMETER(keep);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "listen state %u for %u ms", static_cast<unsigned>(start),
             static_cast<unsigned>(durationMs));
    PMP_PORT device = adapter != nullptr && adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    if (device == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (start) {
        // A listen that starts is one the OS's next public action request stops again: the mark of the
        // listen a request stopped ends here.
        device->P2pResumeListen = 0;
    }
    // While a client or group owner port is connecting, the device port does not ask for a channel
    // of its own. A start only runs the listen-phase callback, a stop does nothing, and both
    // report success.
    if (port == device) {
        PMP_PORT client = MlmeSyncGetPortByType(adapter, WFD_CLIENT);
        PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
        if ((client != nullptr && client->Mlme.Req.ConnectionState == PORT_CONN_STATE_CONNECTING) ||
            (go != nullptr && go->Mlme.Req.ConnectionState == PORT_CONN_STATE_CONNECTING)) {
            if (start) {
                MlmeP2PListenPhaseStartCallback(device, 0);
            }
            return STATUS_SUCCESS;
        }
    }
    if (start) {
        // The device port's own filter is kept for the end of listening; a listen started again while
        // it listens keeps the filter it had before the first.
        if (device->CurrentPacketFilter != kListenFilter) {
            device->Mlme.Req.SavedPacketFilter = device->CurrentPacketFilter;
        }
        (void)QzCmdSetCurrentPacketFilter(adapter, device, kListenFilter);
        // Channels 1 to 14 belong to the 2.4 GHz band and higher numbers count as 5 GHz, so 11
        // gives BAND_24G and 36 gives BAND_5G.
        const UCHAR channel = device->P2pListenChannel;
        const NTSTATUS status = QzCmdChPrivilage(adapter, device, channel, channel < 15 ? BAND_24G : BAND_5G,
                                                 CH_PRIVILEGE_REQUEST, 1, durationMs, nullptr, nullptr, 0, 0);
        // The listen phase is entered only when the request for the channel went through;
        // otherwise its status is returned to the caller.
        if (NT_SUCCESS(status)) {
            MlmeP2PListenPhaseStartCallback(device, 0);
            // The running timer is cancelled and armed anew, so a listen that is repeated early
            // gets its whole duration again.
            if (device->Mlme.Req.ListenOnChannel != 0 && device->P2pListenSTASwitchTimer.Initialized) {
                UCHAR cancelled = 0;
                PlatformCancelTimer(&device->P2pListenSTASwitchTimer, &cancelled);
                (void)PlatformSetTimer(device, &device->P2pListenSTASwitchTimer, durationMs);
            }
        }
        return status;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Only a grant that is held is released, using the channel and band recorded with it.
    if (adapter->ChPrivilegeHeld) {
        status = QzCmdChPrivilage(adapter, device, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand,
                                  CH_PRIVILEGE_RELEASE, 0, 0, nullptr, nullptr, 0, 0);
    }
    if (device->Mlme.Req.ListenOnChannel == 0) {
        UCHAR cancelled = 0;
        PlatformCancelTimer(&device->P2pListenSTASwitchTimer, &cancelled);
    }
    // The Wi-Fi Direct machine changes the discovery state on the MLME thread: read under its lock.
    const LONG disco = P2pReadDiscoState(device);
    // While discovery is still searching or listening, the listen filter stays in force. In other
    // states the filter saved at the start goes back, and its status replaces that of the release.
    if (disco != P2P_SEARCH && disco != P2P_LISTEN) {
        return QzCmdSetCurrentPacketFilter(adapter, device, device->Mlme.Req.SavedPacketFilter);
    }
    return status;
}

VOID MlmeP2pListenPhaseStopCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr ||
        AdapterTestFlags(adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED | ADAPTER_FLAG_NOT_RESPONDING)) {
        return;
    }
    // Once an abort has been requested during a scan or discover task, the timer leaves the listen
    // phase alone.
    if ((WdiTaskIsPending(adapter, WDI_TASK_SCAN) || WdiTaskIsPending(adapter, WDI_TASK_P2P_DISCOVER)) &&
        adapter->Wdi.CntlBlock.AbortRequested.load() != 0) {
        return;
    }
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        const ULONG scanning = ReadOnce(adapter->PendingScanPort);
        // The index comes from MlmeScanRequest and is checked against MP_MAX_PORTS before it is
        // used on the port list.
        PMP_PORT scanPort = scanning < MP_MAX_PORTS ? adapter->PortList[scanning] : nullptr;
        // The stop is normally queued as an internal command for the scanning port. If there is no
        // such port or the command cannot be queued, the phase is stopped right here, so that
        // listening does not run on.
        if (scanPort == nullptr || !NT_SUCCESS(QZEnqueueInternalCmd(adapter, scanPort, P2P_CMD_STOP_LISTEN, nullptr, 0))) {
            (void)p2pStopListenPhase(adapter, scanPort != nullptr ? scanPort : port);
        }
    }
}

NTSTATUS MlmeTxActionFrameChPrivilege(PMP_ADAPTER adapter, PMP_PORT port, UCHAR channel, UCHAR band,
                                      ULONG durationMs, UCHAR arm)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The channel time is guarded by the port's "ChannelSwitchTimeoutCallback" timer, the one the
    // action-frame machine, the transmit-done report and a task abort stop.
    PLATFORM_TIMER* timer = &port->Action.ChannelSwitchTimer;
    if (arm) {
        // The mark and the timer are set before the command, so they are already in place if the
        // channel time starts or ends quickly.
        port->Mlme.Req.ActionTransmitArmed = 1;
        if (timer->Initialized) {
            (void)PlatformSetTimer(port, timer, durationMs);
        }
    }
    const NTSTATUS status = QzCmdChPrivilage(adapter, port, channel, band, CH_PRIVILEGE_REQUEST, 1, durationMs, nullptr,
                                             nullptr, 0, 0);
    // Only what this call armed is taken back; with arm 0 a failure leaves the mark and timer of
    // an earlier call running.
    if (!NT_SUCCESS(status) && arm) {
        port->Mlme.Req.ActionTransmitArmed = 0;
        UCHAR cancelled = 0;
        PlatformCancelTimer(timer, &cancelled);
    }
    return status;
}

// ================================================================================================
// decisions
// ================================================================================================
BOOLEAN IsRoamingAllowed(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Setting 0 leaves the answer to MlmeChkHasValidRoamAp, 2 allows roaming without looking at
    // candidates, and any other value, 1 included, forbids it.
    switch (adapter->RegistryBlock.RoamingCheckAlgorithm) {
    case 0: return MlmeChkHasValidRoamAp(adapter, port);
    case 2: return TRUE;
    default: return FALSE;
    }
}

// Decides in three bands: a good signal never asks for a roam, a very poor one does at once, and
// between them the registry threshold decides, loosened a little with each retry.
BOOLEAN NeedRoamBadAvgRssi(PMP_ADAPTER adapter, PMP_PORT port, CHAR averageRssi)
{
    const ULONG threshold = adapter->RegistryBlock.RoamNeedIndicateTh;
    // A threshold of 0 turns the check off altogether. An average of exactly -100 is not judged at
    // all, whereas -99 would give TRUE.
    if (threshold == 0 || averageRssi == -100) {
        return FALSE;
    }
    LONG quality;
    if (averageRssi <= -98) {
        quality = 0;
    } else if (averageRssi >= -48) {
        quality = 200;
    } else {
        // Between -98 and -48 each dB counts 4 points. -58 gives 160, which is good enough; -91
        // gives 28, which is bad at once; so the threshold only matters from -90 to -59.
        quality = (averageRssi + 98) * 4;
    }
    if (quality >= 160) {
        return FALSE;
    }
    if (quality <= 30) {
        return TRUE;
    }
    const ULONG retries = port != nullptr ? port->Mlme.Req.RoamRetryCount : 0;
    // Every retry demands a signal 5 dB weaker. With a threshold of 70 and 2 retries the limit is
    // 80, so -80 does not ask for a roam and -81 does.
    return static_cast<BOOLEAN>(static_cast<ULONG>(-averageRssi) > threshold + 5 * retries);
}

// TRUE means the traffic is heavy enough to skip the scan. With class 4, kind 1 and TputVHT at
// 100, a throughput of 100 skips it and 99 does not.
BOOLEAN MlmeIgnoreScanByThroughput(PMP_ADAPTER adapter, PMP_PORT port, ULONG phyClass, ULONG scanKind)
{
    UNREFERENCED_PARAMETER(port);
    const REGISTRY_BLOCK& reg = adapter->RegistryBlock;
    ULONG phyThreshold = 0;
    switch (phyClass) {
    case 0:
    case 1: phyThreshold = reg.TputLegacy; break;
    case 2:
    case 3: phyThreshold = reg.TputHT; break;
    case 4: phyThreshold = reg.TputVHT; break;
    case 5: phyThreshold = reg.TputHE; break;
    // A class without a threshold never causes a scan to be skipped, whatever its kind.
    default: return FALSE;
    }
    // Scans that look for a better access point are let through at any throughput.
    if (scanKind == SCAN_TRIGGER_ROAM || scanKind == SCAN_TRIGGER_ROAM_2) {
        return FALSE;
    }
    // Kinds 1 and 4 are measured against the threshold of the PHY class, the others against
    // TputScenario. A threshold of 0 is met at any throughput, even when idle.
    const ULONG threshold = (scanKind == 1 || scanKind == 4) ? phyThreshold : reg.TputScenario;
    return static_cast<BOOLEAN>(ReadOnce(adapter->Mlme.Req.CurrentThroughputMbps) >= threshold);
}

// Fills order with table indexes, strongest first, and returns how many there are; the entries
// themselves stay in place. The array needs room for MAX_LEN_OF_BSS_TABLE values. A return of 0
// means that no order was made.
ULONG MlmeSortBssListByRssi(PMP_ADAPTER adapter, PULONG order)
{
    // The sort switch: the working "ScanListByRssi" the bring-up read.
    if (adapter->WorkingCfg.ScanListByRssi == 0 || order == nullptr) {
        return 0;
    }
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    const BSS_ENTRY* entries = nullptr;
    ULONG count = 0;
    // The roaming candidates are sorted when there are any, and the scan table otherwise, so the
    // indexes refer to whichever of the two was used.
    if (reposit != nullptr && reposit->RepositCount != 0) {
        entries = reposit->Entries;
        count = reposit->RepositCount;
    } else if (adapter->ScanTable != nullptr) {
        entries = adapter->ScanTable->BssEntry;
        count = adapter->ScanTable->EntryCount;
    }
    // The limit keeps the loops inside the local rssi array, which has MAX_LEN_OF_BSS_TABLE
    // places.
    count = count < MAX_LEN_OF_BSS_TABLE ? count : MAX_LEN_OF_BSS_TABLE;
    CHAR rssi[MAX_LEN_OF_BSS_TABLE];
    PMP_PORT port0 = adapter->PortList[0];
    LONG current = -1;
    for (ULONG i = 0; i < count; ++i) {
        order[i] = i;
        rssi[i] = entries[i].Rssi;
        // An empty current SSID is ruled out, since it would match every hidden network. When
        // several entries carry the current SSID, the last of them is the one remembered.
        if (port0 != nullptr && entries[i].SsidLen == port0->CurrentSsidLen && port0->CurrentSsidLen != 0 &&
            std::memcmp(entries[i].Ssid, port0->CurrentSsid, port0->CurrentSsidLen) == 0) {
            current = static_cast<LONG>(i);
        }
    }
    if (current >= 0) {
        // Measured levels are negative, so 99 puts the current network at the head of the list.
        // Only the local copy is changed.
        rssi[current] = 99;
    }
    // A selection sort on the indexes: levels -70, -50, -60 begin as 0, 1, 2, become 1, 0, 2 after
    // the first pass and 1, 2, 0 after the second.
    for (ULONG j = 0; j < count; ++j) {
        ULONG best = j;
        for (ULONG k = j + 1; k < count; ++k) {
            // Entries at -99 or below are never moved forward, and of two equal levels the one met
            // first is picked.
            if (rssi[order[k]] > -99 && rssi[order[k]] > rssi[order[best]]) {
                best = k;
            }
        }
        if (best != j && rssi[order[best]] > -99) {
            const ULONG t = order[j];
            order[j] = order[best];
            order[best] = t;
        }
    }
    return count;
}

// ================================================================================================
// transmit-pending bookkeeping
// ================================================================================================
VOID MlmeClearPktCount(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    // Frames still on their way are not waited for; only the counts go to 0. The data path changes
    // them on other threads, hence the single writes.
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr; e = e->Next) {
        WriteOnce(e->TxPendingCount, 0u);
    }
}

// With no client port the lookup gives null, which MlmeClearPktCount takes as nothing to do.
VOID MlmeResetGCTxPendingPktCount(PMP_ADAPTER adapter) { MlmeClearPktCount(adapter, MlmeSyncGetPortByType(adapter, WFD_CLIENT)); }

BOOLEAN MlmeDumpTXPendingPktbyWcid(PMP_ADAPTER adapter)
{
    // The question is asked only when a station port exists beside a Wi-Fi Direct port, with the
    // group owner preferred to the client. FALSE can therefore also mean that one of them is
    // absent.
    if (MlmeSyncGetPortByType(adapter, EXTSTA) == nullptr) {
        return FALSE;
    }
    PMP_PORT port = MlmeSyncGetPortByType(adapter, WFD_GO);
    if (port == nullptr) {
        port = MlmeSyncGetPortByType(adapter, WFD_CLIENT);
    }
    if (port == nullptr) {
        return FALSE;
    }
    BOOLEAN pending = FALSE;
    // The data path's submissions and transmit-done reports change the counts on their own threads.
    for (PMAC_TABLE_ENTRY e = port->MacTab.Head; e != nullptr; e = e->Next) {
        const ULONG frames = ReadOnce(e->TxPendingCount);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "entry %u: %u frames pending", static_cast<unsigned>(e->WlanIdx),
                 static_cast<unsigned>(frames));
        // The loop does not stop at the first entry with frames, so that each entry gets its trace
        // line.
        pending = static_cast<BOOLEAN>(pending || frames != 0);
    }
    return pending;
}

// Serves tracing only: it lists the queue table entries in use and changes nothing.
VOID MlmeDumpTXPendingPktbyTxQ(PMP_ADAPTER adapter)
{
    for (ULONG q = 0; q < TX_QUEUE_TABLE_SIZE; ++q) {
        const TX_QUEUE_TABLE_ENTRY& entry = adapter->TxQueueTable[q];
        if (entry.InUse != 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "transmit queue %u of port %u in use", static_cast<unsigned>(q),
                     static_cast<unsigned>(entry.PortId));
        }
    }
}
