// The sync machine: the scan request sent to the firmware, the end of a scan, the scan and join
// time-outs, the answers to requests in the wrong state; probe-request checks and reception.
#include "Common/mlme/mlmesync.h"

#include <cstring>

#include "Common/ap/apmlme.h"
#include "Common/he/he_rlm.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeassoc_types.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_probe.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd_scan.h"
#include "Common/time_units.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/shared_field.h"

// Logged by the scan timer callback with the whole scan request as its data, before the callback
// decides whether there is an OS scan to end.
#define EVENT_LOG_SCAN_TIMEOUT_INFO 0x400203ECu  // "Scan Timeout Info"

namespace {

// Tested by the abort action: with one of these bits set, a scan abort puts the sync machine back
// to idle.
constexpr ULONG kRefusedFlags = 0x40000182u;   // power transition, resetting, halting, restarting
// The timer callback masks the adapter flags with this and wants exactly ADAPTER_FLAG_OS_SCAN, so
// one more bit of the mask being set is enough to stop the scan end there.
constexpr ULONG kScanTimeoutGate = 0x11000040u;
// Compared with a strict "less than" before the element is built: with 581 bytes used the sum is
// 599 and it is built, with 582 the sum is 600 and it is left out.
constexpr UCHAR kExtCapLength = 18;            // room the scan keeps for the Extended Capabilities
constexpr UCHAR kMboOceLength = 9;

// Both conditions count: other port types give false even while connected, so the stay-time
// handling built on this stays with stations.
bool ConnectedStation(const MP_PORT* port)
{
    return port->PortType == EXTSTA && (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
}

// Appends an element to the request's extra elements when the whole of it fits the 600 bytes.
void AppendExtraIe(MLME_SCAN_REQ& request, const UCHAR* ie, ULONG length)
{
    // An element that does not fit is dropped whole and without notice. The test for a length
    // already above the maximum comes first, so that the subtraction cannot go below zero. With
    // 590 bytes used a 10-byte element still fits and an 11-byte one does not.
    if (length == 0 || request.ExtraIeLength > SCAN_REQ_EXTRA_IE_MAX ||
        length > static_cast<ULONG>(SCAN_REQ_EXTRA_IE_MAX - request.ExtraIeLength)) {
        return;
    }
    PlatformMoveMemory(request.ExtraIe + request.ExtraIeLength, ie, length);
    request.ExtraIeLength = static_cast<USHORT>(request.ExtraIeLength + length);
}

// The HE elements of a station's active scan: a second- or third-generation chip that carries the
// 6 GHz elements, not 2.4-GHz-only, "Config_6G" bit 0 and the adapter's 6 GHz capability.
bool ScanCarriesHe6Ghz(PMP_ADAPTER adapter, PMP_PORT port)
{
    // Every condition must hold. The caller adds its own test for scan type 1 and then builds both
    // HE elements, so one false term here leaves out the HE capabilities as well as the 6 GHz
    // ones.
    return port->HeEnabled == 1 && QzCmdChipGroup(adapter) != FW_CHIP_GROUP_OLDER &&
           MlmeProbeChipHas6GhzElements(adapter) && !adapter->Only24G &&
           (adapter->RegistryBlock.Config_6G & 1) != 0 && adapter->Cap.SixGCapable;
}

// Adds the driver's own elements behind those already in the request. A Wi-Fi Direct port gets at
// most the P2P element; a station gets extended capabilities, MBO/OCE, HE and HE 6 GHz
// capabilities in that order, as far as there is room; other port types get nothing. Each element
// is built in the local buffer first, so the request changes only when the whole element fits.
void AddStationElements(PMP_ADAPTER adapter, PMP_PORT port, MLME_SCAN_REQ& request)
{
    UCHAR element[256];
    if (IsWfdPort(port)) {
        // Elements already in the request stand as they are; the P2P element is built just for an
        // empty list.
        if (request.ExtraIeLength == 0) {
            ULONG length = 0;
            P2pMakeP2pIE(adapter, port, 0, P2P_FRAME_PROBE_REQ, element, sizeof(element), &length);
            AppendExtraIe(request, element, length);
        }
        return;
    }
    if (port->PortType != EXTSTA) {
        return;
    }
    if (request.ExtraIeLength + kExtCapLength < SCAN_REQ_EXTRA_IE_MAX) {
        ULONG length = 0;
        MakeExtCapIE(port, element, &length);
        AppendExtraIe(request, element, length);
    }
    if (request.ScanType == 1 && request.ExtraIeLength + kMboOceLength < SCAN_REQ_EXTRA_IE_MAX) {
        ULONG length = 0;
        MboMakeMBOOceIE(adapter, port, MBO_FRAME_PROBE_REQ, element, &length);
        AppendExtraIe(request, element, length);
    }
    // No fixed room is set aside for the HE elements: AppendExtraIe drops one that turns out too
    // long.
    if (request.ScanType == 1 && ScanCarriesHe6Ghz(adapter, port) && request.ExtraIeLength < SCAN_REQ_EXTRA_IE_MAX) {
        USHORT length = 0;
        heRlmGenerateHeCap(adapter, port, element, &length);
        AppendExtraIe(request, element, length);
        // Tested again because the element just appended may have used up the rest of the room.
        if (request.ExtraIeLength < SCAN_REQ_EXTRA_IE_MAX) {
            length = 0;
            heRlmGenerateHe6GCap(adapter, port, element, &length);
            AppendExtraIe(request, element, length);
        }
    }
}

// A concurrent station: the group owner runs on the main radio beside the connected station.
bool McConcurrentStation(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    // The order of the terms matters: the group owner's port and the P2P block are tested for null
    // before their fields are read.
    return ConnectedStation(port) && go != nullptr && p2p != nullptr && (p2p->Flags & 0x10u) != 0 &&
           go->Mlme.Req.DbdcBandIndex == 0 && (p2p->Flags & 0x1u) != 0;
}

// The reboot enhancement replaces a full scan of a station by a scan of its last channel.
bool RebootScanApplies(PMP_ADAPTER adapter, PMP_PORT port, const MLME_SCAN_REQ& request)
{
    // The last connected channel and band are the working copies that link up keeps (and writes back to
    // the registry, from which the next start takes them).
    const MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    const UCHAR lastChannel = adapter->WorkingCfg.LastChannel;
    // The status test refuses when bit 0x02 is set without 0x20: a word of 0x02 is refused, while
    // 0x22 and 0x00 pass. A last channel of 0 means there is none to scan, and a request that
    // already names its channels is left alone.
    if ((ReadOnce(port->Mlme.StatusWord) & 0x22u) == 0x02u || !adapter->RegistryBlock.RebootScanEnhancement ||
        IsWfdPort(port) || lastChannel == 0 || request.ChannelType != SCAN_CHANNEL_TYPE_ALL) {
        return false;
    }
    // The band picks the list to search because a channel number alone is ambiguous: channel 1
    // exists at 2.4 GHz and at 6 GHz.
    const UCHAR selector = adapter->WorkingCfg.LastBand == BAND_6G ? CHANNEL_SEL_6G : CHANNEL_SEL_24G_5G;
    // The channel must still be in the current channel list, and the retry count must be below the
    // registry's threshold; a threshold of 0 therefore turns the replacement off.
    return ChannelIsInChannelList(adapter, lastChannel, selector) &&
           scan.RebootRetryCount < adapter->RegistryBlock.RebootScanRetryThreshold &&
           scan.RebootScanState <= REBOOT_SCAN_RETRY;
}

// Picks the command and the dwell times, which are set before the command goes out. The cases are
// tried in order and the first three return at once: the older command, roam and connect scans,
// and the reboot scan. Only a scan that gets past them has its stay time recorded and perhaps
// changed.
NTSTATUS SendScanCommand(PMP_ADAPTER adapter, PMP_PORT port, MLME_SCAN_REQ& request)
{
    // The older command goes out without a dwell-time adjustment.
    if (request.Version2 == 0) {
        return QzCmdSendScanReqMsg(adapter, &request);
    }
    const ULONG trigger = request.Trigger;
    // A connect scan without a channel count does not belong here; it goes on to the reboot check
    // and the general dwell times below.
    if (trigger == SCAN_TRIGGER_ROAM || trigger == SCAN_TRIGGER_ROAM_2 ||
        (trigger == SCAN_TRIGGER_CONNECT && request.ChannelCount != 0)) {
        // Short lists get their own dwell values: a list of 6 channels uses 110 and 130, a list of
        // 7 uses 42 and 0, as does a request of another channel type.
        if (request.ChannelType == SCAN_CHANNEL_TYPE_LIST && request.ChannelCount >= 1 && request.ChannelCount <= 6) {
            ScanChDwellTimeAdjust(adapter, 110, 130);
        } else {
            ScanChDwellTimeAdjust(adapter, 42, 0);
        }
        return QzCmdSendScanReqMsgV2(adapter, &request);
    }
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    if (RebootScanApplies(adapter, port, request)) {
        // The replacement is built in a local request, so the adapter's full request stays
        // unchanged.
        MLME_SCAN_REQ reboot;
        PlatformZeroMemory(&reboot, sizeof(reboot));
        reboot.BssIndex = request.BssIndex;
        const UCHAR lastBand = adapter->WorkingCfg.LastBand;
        // The full request's sequence number is carried over, since scan-done events are matched
        // against the number kept in the adapter's request.
        MlmeScanReqParamFill(adapter, &reboot, lastBand == BAND_6G ? 0 : 1, SCAN_CHANNEL_TYPE_LIST,
                             adapter->WorkingCfg.LastChannel, lastBand, request.ScanSeqNum);
        scan.RebootScanState = REBOOT_SCAN_SENT;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "reboot scan of channel %u instead of the full scan",
                 static_cast<unsigned>(adapter->WorkingCfg.LastChannel));
        return QzCmdSendScanReqMsgV2(adapter, &reboot);
    }
    if (scan.CustomDwell == 1 && request.ChannelType == SCAN_CHANNEL_TYPE_ALL) {
        // Moving from 1 to 2 makes the custom dwell times apply once: the next full scan fails the
        // test for 1 unless the field is set again.
        scan.CustomDwell = 2;
        ScanChDwellTimeAdjust(adapter, static_cast<USHORT>(adapter->RegistryBlock.CustomizeMinDwellTime),
                              static_cast<USHORT>(adapter->RegistryBlock.CustomizeDFSTime));
    } else if (ConnectedStation(port) && (trigger == SCAN_TRIGGER_ON_DEMAND || trigger == SCAN_TRIGGER_BACKGROUND)) {
        // By the OS's trigger, not by the SSIDs named: the OS's wildcard scan carries one empty SSID
        // slot and counts as directed.
        ScanChDwellTimeAdjust(adapter, 10, 30);
    } else {
        ScanChDwellTimeAdjust(adapter, 42, 0);
    }
    // The stay time the scan's end gives back: the station's configured home-channel stay time, its
    // quota beside a group owner ("MccStaQuotaTimeInUs"), the one link down restores too.
    const ULONG configured = port->Cfg.P2pMcc.Quota.StaQuota;
    // Recorded on the port even when the stay time is not changed below, because MlmeSyncScanDone
    // sends this value for a connected station. A configured value of 0 counts as not set and
    // gives the default.
    port->Mlme.Scan.ScanStayTime = configured != 0 ? configured : SCAN_STAY_TIME_DEFAULT;
    if (ConnectedStation(port) && request.RequestKind != 0) {
        (void)QZCmdUpdateStayTime(adapter, port, SCAN_STAY_TIME_SCANNING);
    }
    return QzCmdSendScanReqMsgV2(adapter, &request);
}

}  // namespace

// ================================================================================================
// the machine
// ================================================================================================
VOID MlmeSyncStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    // Every state and message pair starts out as Drop, so a pair not bound below is ignored; a
    // beacon time-out outside SYNC_JOIN is one example. The machine starts in SYNC_IDLE, and the
    // actions move it by writing CurrState themselves.
    StateMachineInit(machine, port->Mlme.SyncFunc, SYNC_MACHINE_STATES, SYNC_MACHINE_MSGS, Drop, SYNC_IDLE, 0);
    StateMachineSetAction(machine, SYNC_IDLE, MT2_SYNC_SCAN_REQ, MlmeSyncScanReqAction);
    StateMachineSetAction(machine, SYNC_IDLE, MT2_SYNC_JOIN_REQ, MlmeSyncJoinReqAction);
    // In each state that handles them, beacons and probe responses share one action, so a change
    // to that action touches both.
    StateMachineSetAction(machine, SYNC_IDLE, MT2_PEER_BEACON, MlmeSyncPeerBeacon);
    StateMachineSetAction(machine, SYNC_IDLE, MT2_PEER_PROBE_RSP, MlmeSyncPeerBeacon);
    StateMachineSetAction(machine, SYNC_IDLE, MT2_PEER_PROBE_REQ, MlmeSyncPeerProbeReqAction);
    // A connect scan also runs in SYNC_JOIN, so a second scan request during it is dropped rather
    // than restarting it.
    StateMachineSetAction(machine, SYNC_JOIN, MT2_SYNC_SCAN_REQ, MlmeSyncInvalidStateWhenScan);
    StateMachineSetAction(machine, SYNC_JOIN, MT2_SYNC_JOIN_REQ, MlmeSyncInvalidStateWhenJoin);
    StateMachineSetAction(machine, SYNC_JOIN, MT2_SYNC_START_REQ, MlmeSyncInvalidStateWhenStart);
    StateMachineSetAction(machine, SYNC_JOIN, MT2_PEER_BEACON, MlmeSyncPeerBeaconAtJoinAction);
    StateMachineSetAction(machine, SYNC_JOIN, MT2_PEER_PROBE_RSP, MlmeSyncPeerBeaconAtJoinAction);
    StateMachineSetAction(machine, SYNC_JOIN, MT2_SYNC_BEACON_TIMEOUT, MlmeSyncBeaconTimeoutAtJoinAction);
    // A new request is taken during a scan because the action first aborts the one that is
    // running.
    StateMachineSetAction(machine, SYNC_SCAN, MT2_SYNC_SCAN_REQ, MlmeSyncScanReqAction);
    StateMachineSetAction(machine, SYNC_SCAN, MT2_SYNC_JOIN_REQ, MlmeSyncInvalidStateWhenJoin);
    StateMachineSetAction(machine, SYNC_SCAN, MT2_SYNC_START_REQ, MlmeSyncInvalidStateWhenStart);
    StateMachineSetAction(machine, SYNC_SCAN, MT2_PEER_BEACON, MlmeSyncPeerBeaconAtScanAction);
    StateMachineSetAction(machine, SYNC_SCAN, MT2_PEER_PROBE_RSP, MlmeSyncPeerBeaconAtScanAction);
    StateMachineSetAction(machine, SYNC_SCAN, MT2_SYNC_SCAN_WAIT, MlmeSyncScanWaitAction);
    StateMachineSetAction(machine, SYNC_SCAN, MT2_SYNC_SCAN_ABORT, MlmeSyncScanAbortAction);
    StateMachineSetAction(machine, SYNC_SCAN_LISTEN, MT2_SYNC_SCAN_REQ, MlmeSyncScanReqAction);
    StateMachineSetAction(machine, SYNC_SCAN_LISTEN, MT2_PEER_PROBE_REQ, MlmeSyncPeerProbeReqAction);
}

void MlmeSyncBindScanTimer(PMP_ADAPTER adapter)
{
    PLATFORM_TIMER& timer = adapter->Mlme.Scan.ScanTimer;
    PMP_PORT port0 = adapter->PortList[0];
    // The Initialized test makes repeated calls harmless. Without port 0 the timer stays unbound.
    if (!timer.Initialized && port0 != nullptr) {
        // Normally bound with the MLME port timers; bound here when those have not run.
        PlatformInitTimer(port0, &timer, MlmeSyncScanRequestTimeoutTimerCallback, 0,
                          "N6PlatformScanRequestTimeoutTimer");
    }
}

// Starts the scan time-out afresh: a countdown still running is cancelled first. The timer belongs
// to port 0 whichever port scans; the callback finds the scanning port through PendingScanPort. A
// failure to arm is only logged, so the caller does not learn of it.
void MlmeSyncArmScanTimer(PMP_ADAPTER adapter, ULONG ms)
{
    MlmeSyncBindScanTimer(adapter);
    PLATFORM_TIMER& timer = adapter->Mlme.Scan.ScanTimer;
    UCHAR cancelled = 0;
    PlatformCancelTimer(&timer, &cancelled);
    PMP_PORT port0 = adapter->PortList[0];
    const NTSTATUS status = port0 != nullptr ? PlatformSetTimer(port0, &timer, ms) : STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "scan timer of %u ms not armed: 0x%08X", static_cast<unsigned>(ms),
                 static_cast<unsigned>(status));
    }
}

// ================================================================================================
// the scan request
// ================================================================================================
VOID MlmeSyncScanReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    // The queue element only names the port. The request itself is the adapter's single shared
    // one, so it must be filled in before the message is handled.
    MLME_SCAN_REQ& request = adapter->Mlme.ScanRequest;
    MLME_SCAN_STATE& scan = adapter->Mlme.Scan;
    NTSTATUS status = STATUS_SUCCESS;

    // A scan still running is ended first: its results go from the scan table to the repository,
    // then the firmware is told to abort.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        (void)MlmeUpdateRepositTabFromScanTab(adapter, TRUE, FALSE);
        (void)QzCmdSendAbortScan(adapter);
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
    }
    // Set before anything can fail, so the flag is also set while a failed request waits for its
    // time-out.
    AdapterSetFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);

    // Without a port the status turns to failure, which skips every later block that uses the port
    // and leads to the time-out path.
    if (port == nullptr) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        AddStationElements(adapter, port, request);
        if (IsWfdPort(port) && port->Mlme.Req.P2pScanPhase == 4) {
            request.ChannelType = SCAN_CHANNEL_TYPE_SOCIAL;
        } else {
            MlmeSyncDecideSplitScanChList(adapter, port);
        }
        // The preferred band counts only when the steps above left the request without a channel
        // list.
        if (request.ChannelCount == 0 && adapter->RegistryBlock.PreferredBand != 0) {
            MlmePerBandBuildScanChList(adapter);
        }
        // Comes last because it overrides the choices above: the count is cleared and the list
        // built anew for a station beside a group owner. If that fails, no command is sent.
        if (McConcurrentStation(adapter, port)) {
            request.ChannelCount = 0;
            request.ChannelType = SCAN_CHANNEL_TYPE_LIST;
            status = MlmeSyncScanBuildChannelList(adapter, port);
        }
    }
    if (NT_SUCCESS(status)) {
        // The receive thread matches the firmware's scan-done events against it.
        WriteOnce(request.ScanSeqNum, MlmeCntlGetScanSeqNum(adapter));
        // Set before the command goes out, so that the time-out callback can find the scanning
        // port.
        WriteOnce(adapter->PendingScanPort, static_cast<ULONG>(port->PortNumber));
        WriteOnce(scan.ScanTime, SystemTimeStamp());  // the 1 s coexistence scan reads it on the control thread
        UCHAR cancelled = 0;
        // A join time-out still running could otherwise strike during a connect scan, which also
        // runs in SYNC_JOIN, and end it with a join confirm.
        PlatformCancelTimer(&port->Mlme.BeaconTimeoutTimer, &cancelled);
        // An abort by the OS may come while the request is still queued. Wi-Fi Direct ports do not
        // heed this flag.
        if (adapter->Wdi.ScanAbortRequested.load() != 0 && !IsWfdPort(port)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "scan request after the OS aborted the scan: not sent");
            status = STATUS_UNSUCCESSFUL;
        }
    }
    // A count of 0 means there is no list to run past, so it is let through. With 20 channels, a
    // chunk start of 15 still sends and a chunk start of 20 does not.
    if (NT_SUCCESS(status) && request.ChunkStart >= request.ChannelCount && request.ChannelCount != 0) {
        // A split scan that has passed its last channel sends nothing more.
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "split scan past its %u channels: no command",
                 static_cast<unsigned>(request.ChannelCount));
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        status = SendScanCommand(adapter, port, request);
    }
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan request failed 0x%08X: the scan ends by its time-out",
                 static_cast<unsigned>(status));
        // The sync state is left as it was. No confirm is queued from here; the timer callback
        // does that through MlmeSyncScanDone.
        MlmeSyncArmScanTimer(adapter, SCAN_RETRY_TIMEOUT_MS);
        return;
    }
    // Counts only chunks whose command was sent without error.
    ++request.ChunkIssued;
    // The table is cleared only once the command has gone out, so a failed request keeps the
    // earlier results.
    if (!IsWfdPort(port) && !IsRnrScanreq(adapter, port)) {
        MlmeClearScanTableBesideMerge(adapter);
    }
    // With the control machine waiting for a connect scan, SYNC_JOIN sends the beacons to the join
    // action; other scans collect them in SYNC_SCAN.
    WriteOnce(port->Mlme.SyncMachine.CurrState,
              ReadOnce(port->Mlme.CntlMachine.CurrState) == CNTL_WAIT_CONNECT_SCAN ? SYNC_JOIN : SYNC_SCAN);
}

BOOLEAN MlmeSyncScanDone(PMP_ADAPTER adapter, PMP_PORT port, ULONG status)
{
    if (adapter == nullptr || port == nullptr) {
        return FALSE;
    }
    MLME_PORT_SCAN_STATE& portScan = port->Mlme.Scan;
    // The free needs the length, so it is cleared afterwards. Clearing the pointer keeps the next
    // scan end from freeing the buffer twice.
    if ((adapter->RegistryBlock.CertReg & 1) != 0 && !IsWfdPort(port) && portScan.AdditionalProbeIe != nullptr) {
        PlatformFreeMemory(portScan.AdditionalProbeIe, portScan.AdditionalProbeIeLength);
        portScan.AdditionalProbeIe = nullptr;
        portScan.AdditionalProbeIeLength = 0;
    }
    // Gives back the stay time recorded by SendScanCommand, whether or not this scan had changed
    // it.
    if (ConnectedStation(port)) {
        (void)QZCmdUpdateStayTime(adapter, port, portScan.ScanStayTime);
    }
    // The scan's end reaches the control machine as this message; neither the sync state nor the
    // scanning flag is changed here. The result tells the caller whether it was queued.
    return MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_SCAN_CONFIRM, sizeof(status), &status);
}

// ================================================================================================
// the other actions
// ================================================================================================
VOID MlmeSyncScanAbortAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    // Without one of these flags the abort message changes nothing, and the machine stays in
    // SYNC_SCAN.
    if (port != nullptr && AdapterTestFlags(adapter, kRefusedFlags)) {
        WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    }
}

// Only traces: the running join goes on and no scan confirm is queued, so the requester gets no
// answer from here.
VOID MlmeSyncInvalidStateWhenScan(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "port %u: scan request while joining, dropped",
             static_cast<unsigned>(elem->PortIndex));
}

// Serves both SYNC_JOIN and SYNC_SCAN. What is running goes on, and no join confirm is queued.
VOID MlmeSyncInvalidStateWhenJoin(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "port %u: join request in the wrong state, dropped",
             static_cast<unsigned>(elem->PortIndex));
}

// Unlike a misplaced scan or join request, a start request gets an answer and ends what is running
// on the host side: idle state, a refused start confirm, scanning flag cleared. No abort goes to
// the firmware from here.
VOID MlmeSyncInvalidStateWhenStart(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    const USHORT status = MLME_STATUS_REFUSED;
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_START_CONFIRM, sizeof(status), &status);
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
    }
}

VOID MlmeSyncBeaconTimeoutAtJoinAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    // The time-out names the join attempt that armed it: one left over from an earlier attempt
    // (its grant routine still waited when the next join request came) ends nothing.
    ULONG attempt = 0;
    // A message too short to carry an attempt number is taken as meant for the current join and
    // ends it. With a number, a time-out of attempt 3 is dropped once attempt 4 has begun.
    if (elem->MsgLen >= sizeof(attempt)) {
        std::memcpy(&attempt, elem->Msg, sizeof(attempt));
        if (attempt != port->Mlme.Scan.JoinAttempt.load()) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u: beacon time-out of join %u during join %u, dropped",
                     static_cast<unsigned>(elem->PortIndex), static_cast<unsigned>(attempt),
                     static_cast<unsigned>(port->Mlme.Scan.JoinAttempt.load()));
            return;
        }
    }
    // Idle is set before the confirm is queued, so a request that follows the confirm finds the
    // machine ready to take it.
    WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    const USHORT status = MLME_STATUS_TIMEOUT;
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_JOIN_CONFIRM, sizeof(status), &status);
}

VOID MlmeSyncScanWaitAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "port %u: scan wait", static_cast<unsigned>(elem->PortIndex));
}

// ================================================================================================
// time-outs
// ================================================================================================
VOID MlmeSyncBeaconTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                        PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join beacon time-out without a port");
        return;
    }
    // Only the time-out of the current attempt stops its probing; the message carries the attempt.
    MLME_PORT_SCAN_STATE& scan = port->Mlme.Scan;
    // Read once, so that the test below and the queued message carry the same number.
    const ULONG attempt = scan.BeaconTimeoutAttempt.load();
    if (attempt == scan.JoinAttempt.load() && scan.JoinProbing == 1) {
        scan.JoinProbing = 0;
    }
    // While the adapter halts or is gone nothing is queued, though the probing has already been
    // stopped above.
    if (!AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        (void)MlmeEnqueue(port->Adapter, port, MLME_SYNC_STATE_MACHINE, MT2_SYNC_BEACON_TIMEOUT, sizeof(attempt),
                          &attempt);
    }
}

// Ends a scan whose completion did not come, or a request that could not be sent. It finds the
// scanning port, puts the control machine into the state that waits for the scan list, and hands
// over to MlmeSyncScanDone.
VOID MlmeSyncScanRequestTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                             PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr) {
        return;
    }
    // The stored number is checked against the port count before it is used as an index; one out
    // of range gives no port.
    const ULONG scanning = ReadOnce(adapter->PendingScanPort);
    PMP_PORT s = scanning < MP_MAX_PORTS ? adapter->PortList[scanning] : nullptr;
    (void)WriteSystemEventLog(adapter, EVENT_LOG_SCAN_TIMEOUT_INFO, 0, &adapter->Mlme.ScanRequest,
                              sizeof(adapter->Mlme.ScanRequest));
    // Reset before the gate, so it takes effect even when there is no OS scan to end.
    adapter->Mlme.Scan.ScanTableQueried = 0;
    if ((AdapterGetFlags(adapter) & kScanTimeoutGate) != ADAPTER_FLAG_OS_SCAN) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "scan time-out without an OS scan");
        return;
    }
    if (s == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan time-out without the scanning port");
        return;
    }
    // The control machine is forced into the waiting state so that the scan confirm queued at the
    // end is handled there.
    if (WdiTaskIsPending(adapter, WDI_TASK_SCAN) && s->PortType == EXTSTA &&
        ReadOnce(s->Mlme.CntlMachine.CurrState) != CNTL_WAIT_OID_LIST_SCAN) {
        WriteOnce(s->Mlme.CntlMachine.CurrState, CNTL_WAIT_OID_LIST_SCAN);
    }
    // A pending discovery takes precedence: the device port replaces the scanning port, and the
    // scan end is reported for it. ScanReqPending is set even when no device port is found.
    if (WdiTaskIsPending(adapter, WDI_TASK_P2P_DISCOVER)) {
        s = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
        if (s != nullptr) {
            s->P2pState.DiscoveryFlags = 0;
        }
        adapter->Mlme.ScanReqPending = 1;
        if (s == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "discovery time-out without the device port");
            return;
        }
        if (s->PortType != EXTSTA && ReadOnce(s->Mlme.CntlMachine.CurrState) != CNTL_WAIT_OID_LIST_SCAN) {
            WriteOnce(s->Mlme.CntlMachine.CurrState, CNTL_WAIT_OID_LIST_SCAN);
        }
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan of port %u timed out", static_cast<unsigned>(s->PortNumber));
    (void)MlmeSyncScanDone(adapter, s, 0);
}

// ================================================================================================
// probe requests
// ================================================================================================
BOOLEAN PeerProbeReqSanity(PMP_ADAPTER adapter, const UCHAR* frame, ULONG frameLength, PUCHAR transmitter,
                           PUCHAR ssid, PUCHAR ssidLength)
{
    // Checks the frame and fills the outputs as it goes, so after FALSE they may be partly
    // written. The caller's SSID buffer needs room for BSS_SSID_MAX bytes.
    if (frame == nullptr || frameLength < MGMT_HEADER_SIZE) {
        return FALSE;
    }
    // The transmitter address follows frame control (2 bytes), duration (2) and the receiver
    // address (6), hence offset 10.
    PlatformMoveMemory(transmitter, frame + 10, MAC_ADDR_LEN);
    const UCHAR* body = frame + MGMT_HEADER_SIZE;
    const ULONG bodyLength = frameLength - MGMT_HEADER_SIZE;
    // The SSID first, then the supported rates, each whole inside the frame.
    if (bodyLength < 2 || body[0] != 0 || body[1] > BSS_SSID_MAX || 2u + body[1] > bodyLength) {
        return FALSE;
    }
    const UCHAR length = body[1];
    PlatformMoveMemory(ssid, body + 2, length);
    *ssidLength = length;
    const ULONG rates = 2u + length;
    // The subtraction cannot wrap, because the SSID element was shown to fit. With an SSID of 4
    // the rates start at 6, and 8 rates need 10 more bytes, so the body must hold at least 16.
    if (bodyLength - rates < 2 || body[rates] != 1 || 2u + body[rates + 1] > bodyLength - rates) {
        return FALSE;
    }
    // In rate mode 2 a sender listing fewer than 8 rates is refused; without an adapter this check
    // is skipped.
    if (adapter != nullptr && adapter->Mlme.Scan.RateSetMode == 2 && body[rates + 1] < 8) {
        return FALSE;
    }
    return TRUE;
}

// Works in two independent steps: the P2P handler is called if the discovery state allows it, then
// an ad hoc port answers with a probe response of its own. The first step does not end the second.
VOID MlmeSyncPeerProbeReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    const LONG d = port->P2pDiscoState;
    PMP_PORT port0 = adapter->PortList[0];
    // Searching passes 0 to the handler, the other accepted cases pass 1. Idle and listen-only
    // count just while no scan runs, but the P2P block flag or a connected port 0 can still let
    // the request through.
    if (d == P2P_SEARCH) {
        PeerP2pProbeReq(adapter, elem, 0);
    } else if (d == P2P_LISTEN ||
               ((d == P2P_ENABLE_LISTEN_ONLY || d == P2P_IDLE) && !AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) ||
               (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->MccPendingFlags) & 0x800000u) != 0) ||
               (port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 &&
                (port->P2pConnectState == P2P_CONNECT_IDLE || port->P2pConnectState == P2P_CONNECT_IDLE + 1))) {
        PeerP2pProbeReq(adapter, elem, 1);
    }
    if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) == 0) {
        return;
    }
    UCHAR transmitter[MAC_ADDR_LEN];
    UCHAR ssid[BSS_SSID_MAX];
    UCHAR ssidLength = 0;
    // Caps the length at the size of a queue message, so the parser does not run past the
    // element's buffer.
    const ULONG length = elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE;
    if (!PeerProbeReqSanity(adapter, elem->Msg, length, transmitter, ssid, &ssidLength)) {
        return;
    }
    // An empty SSID asks for any network and is answered. Otherwise the lengths must agree before
    // the bytes are compared, so "net" does not match "net1".
    if (ssidLength != 0 && (ssidLength != port->CurrentSsidLen || std::memcmp(ssid, port->CurrentSsid, ssidLength) != 0)) {
        return;
    }
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, 0, &buffer)) || buffer == nullptr) {
        return;
    }
    ULONG frameLength = 0;
    MgntPktConstructIBSSProbRspFrame(port, transmitter, buffer, &frameLength);
    // No frame was built, so the transmit path will not get the buffer and it must be freed here.
    if (frameLength == 0) {
        MlmeFreeMemory(adapter, buffer);
        return;
    }
    // The transmit path takes the buffer, sent or not.
    (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, frameLength, 0);
}
