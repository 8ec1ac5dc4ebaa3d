// The ACTION machine of a port, the handlers of received action frames, and the action frames the
// driver originates with their timers.
#include "Common/mlme/mlmeaction.h"

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/he/twt.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_probe.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "hal/common/hal_chip.h"
#include "Common/logevent.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr UCHAR kPublicFilsDiscovery = 34;
constexpr UCHAR kPublicEcsa = 4;
// Codes 9 to 13 are the range PeerPublicAction accepts from a sender without a WLAN entry. Other
// codes need a known sender, so moving either bound changes which strangers get past that first
// test.
constexpr UCHAR kPublicVendor = 9;
constexpr UCHAR kPublicGasLast = 13;
constexpr ULONG kWdiTaskSendResponse = 105;
constexpr ULONG kBtmTimerMs = 1000;
constexpr ULONG kEventParseCandidates = 0x40020446;

PENTRY_EXIT_STATE_MACHINE MachineOf(PMP_PORT port) { return &port->Mlme.ActionMachine; }

// The dwell and response timers are armed in the rows' entry routines and cancelled in their exit
// routines. A direct write to CurrentState would bypass both and leave a timer running for a state
// already left, or a state without its time-out.
void MlmeActionSetState(PMP_ADAPTER adapter, PMP_PORT port, ULONG state) { StateMachineSetState(adapter, MachineOf(port), state); }

BOOLEAN MlmeActionIsP2pPort(PMP_PORT port)
{
    return static_cast<BOOLEAN>(port->PortType == WFD_DEVICE || port->PortType == WFD_GO || port->PortType == WFD_CLIENT);
}

BOOLEAN MlmeActionConnected(PMP_PORT port) { return static_cast<BOOLEAN>((ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0); }

BOOLEAN FromOwnAp(PMP_PORT port, const MLME_QUEUE_ELEM* elem)
{
    // Bytes 10 to 15 of a management header are the transmitter address, hence the minimum of 16
    // bytes. A shorter frame counts as foreign, so the callers drop it instead of comparing bytes
    // beyond the valid body.
    return static_cast<BOOLEAN>(elem->MsgLen >= 16 &&
                                RtlCompareMemory(elem->Msg + 10, port->Bssid, MAC_ADDR_LEN) == MAC_ADDR_LEN);
}

// The OS frame's request kind: a response unless the pending task is the request.
UCHAR RequestKind(PMP_ADAPTER adapter)
{
    // The result is 0 only while the pending message id is 105. Any other id gives 1, including
    // whatever value stands there when no such task is pending.
    return static_cast<UCHAR>(ReadOnce(adapter->Wdi.CntlBlock.PendingMessageId) != kWdiTaskSendResponse ? 1 : 0);
}

void ToOs(PMP_ADAPTER adapter, PMP_PORT port, const MLME_QUEUE_ELEM* elem)
{
    // The channel number and band the frame was received on (the queue element's).
    (void)WdiGeneratorIncomingActionFrame(adapter, port, elem->Channel, elem->Channel, elem->Msg, elem->MsgLen,
                                          elem->Band);
}

// Sends an MLME buffer holding `length` bytes of frame with the packet id (the host interface frees
// the buffer).
NTSTATUS SendBuffer(PMP_ADAPTER adapter, PUCHAR buffer, ULONG length, UCHAR packetId)
{
    return NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, length, packetId);
}

// Closes an exchange that got as far as waiting for an answer. If the channel privilege is held,
// the channel command is issued with the channel and band saved in the adapter, and then the
// machine goes to Idle. The switch timer is cancelled first because its callback posts
// P2P_CMD_LISTEN_START for the port, which has no place after the exchange is over.
void EndExchange(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter->ChPrivilegeHeld == 1) {
        PlatformCancelTimer(&port->Action.ChannelSwitchTimer, nullptr);
        (void)QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand, 1, 0, 0, nullptr,
                               nullptr, 0, 0);
    }
    MlmeActionSetState(adapter, port, ACTION_STATE_IDLE);
}

// Idle has no entry or exit routine because it waits for nothing. The other two states each own
// one run of ActionTimer between entry and exit. RowCount in ActionStateMachineInit is a separate
// literal 3 and has to follow any change to the number of rows here.
const ENTRY_EXIT_STATE kActionRows[3] = {
    {ACTION_STATE_IDLE, nullptr, ActionIdleHandler, nullptr},
    {ACTION_STATE_SENT, ActionSentEntry, ActionSentHandler, ActionSentExit},
    {ACTION_STATE_WAIT_RESPONSE, ActionWaitResponseEntry, ActionWaitResponseHandler, ActionWaitResponseExit},
};

}  // namespace

// ================================================================================================
// the machine
// ================================================================================================
VOID ActionStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PENTRY_EXIT_STATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    machine->Port = port;
    // The state is written directly here because no earlier state needs its exit routine run. Idle
    // has no entry routine either, so nothing is left out by not going through MlmeActionSetState.
    machine->CurrentState = ACTION_STATE_IDLE;
    machine->RowCount = 3;
    machine->Rows = kActionRows;
    // The machine's timers are the port's (MlmePortTimeInit).
}

// Releases the four timers of port->Action and leaves the machine record itself untouched. A null
// port is accepted and does nothing. A timer added to port->Action has to be added to this list as
// well, or a port torn down this way would keep it.
VOID ActionStateMachineFree(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    // A port torn down without its timers released (an inactive port) lets them go here.
    for (PPLATFORM_TIMER t : {&port->Action.ActionTimer, &port->Action.ChannelSwitchTimer, &port->Action.BtmTimer,
                              &port->Action.MboAssocDelayTimer}) {
        PlatformFreeTimer(t);
    }
}

// Serves both received frames and requests to send one, since both arrive as queue elements.
// Receive handlers run in place and their results are ignored. ACTION_MSG_SEND moves the machine
// to Sent, while the operating-mode and SMPS notices do so inside SendNssFrame, and only if the
// host interface took the frame.
VOID ActionIdleHandler(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    // A frame too short to hold an action code yields 0. That is harmless here because the value
    // is only compared with the FILS discovery code 34, and each handler checks the length again
    // for itself.
    const UCHAR action = elem->MsgLen > DOT11_ACTION_CODE_OFFSET ? elem->Msg[DOT11_ACTION_CODE_OFFSET] : 0;
    switch (elem->MsgType) {
    case ACTION_MSG_SPECTRUM:
        PeerSpectrumAction(adapter, elem);
        break;
    case ACTION_MSG_PUBLIC:
        // P2P roles interpret public action frames in the driver. On other ports only FILS
        // discovery is parsed here, and each remaining public action goes up to the OS with its
        // channel and band.
        if (MlmeActionIsP2pPort(port)) {
            PeerPublicAction(adapter, elem);
        } else if (action == kPublicFilsDiscovery) {
            PeerFILSDiscAction(adapter, elem);
        } else {
            ToOs(adapter, port, elem);
        }
        break;
    case ACTION_MSG_RM:
        (void)PeerRMAction(adapter, elem);
        break;
    case ACTION_MSG_HT:
        PeerHTAction(adapter, elem);
        break;
    case ACTION_MSG_WNM:
    case ACTION_MSG_WNM_UNPROTECTED:
        (void)PeerWNMAction(adapter, elem);
        break;
    case ACTION_MSG_VHT:
        PeerVHTAction(adapter, elem);
        break;
    case ACTION_MSG_OTHER_CATEGORY:
        // The message number alone does not select the TWT handler; the category byte of the frame
        // does. The length is tested first so that the byte read lies inside the valid body. Other
        // categories end here without any effect.
        if (elem->MsgLen > DOT11_ACTION_CATEGORY_OFFSET &&
            elem->Msg[DOT11_ACTION_CATEGORY_OFFSET] == DOT11_CATEGORY_UNPROTECTED_S1G) {
            twtRecvActionFrame(adapter, elem->PortIndex, elem->Msg, elem->MsgLen);
        }
        break;
    case ACTION_MSG_P2P_SIGNAL:
        MlmeP2pMsPublicActionFrameSignalRecv(adapter, port, elem->Msg, elem->MsgLen);
        break;
    case ACTION_MSG_SEND: {
        PUCHAR buffer = nullptr;
        // The length test comes last, so a failed condition can still leave an allocated buffer
        // behind. The else branch therefore frees it whenever the pointer is set. Once SendBuffer
        // has been called, the buffer belongs to the host interface and must not be freed here.
        if (NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_MACHINE, &buffer)) && buffer != nullptr &&
            elem->MsgLen <= MLME_BUFFER_SIZE) {
            PlatformMoveMemory(buffer, elem->Msg, elem->MsgLen);
            // The channel grant is requested after the frame has been copied but before a packet
            // id is taken and the frame leaves. The outcome of the wait is discarded, so the send
            // goes ahead in either case.
            if (ReadOnce(adapter->Mlme.Cntl.DbdcActive) != 0) {
                (void)MultiChannelWaitForChannelGrant(adapter, port);
            }
            const UCHAR pid =
                MlmeActionIsP2pPort(port) ? ACTION_PID_TRACKED : GetNextSeqNum(adapter, SEQ_NUM_CLASS_ACTION_FRAME, TRUE);
            (void)SendBuffer(adapter, buffer, elem->MsgLen, pid);
        } else {
            if (buffer != nullptr) {
                MlmeFreeMemory(adapter, buffer);
            }
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "ActionIdleHandler: no buffer for the OS frame");
        }
        // The exchange ends at the dwell time-out when nothing went out.
        MlmeActionSetState(adapter, port, ACTION_STATE_SENT);
        break;
    }
    case ACTION_MSG_OPMODE_NOTIFY:
        MlmeVhtOperatingModeNotificationAction(adapter, elem);
        break;
    case ACTION_MSG_MBO_NOTIFY:
        MlmeMboWNMNotificationRequestAction(adapter, elem);
        break;
    case ACTION_MSG_SMPS:
        SendSMPSAction(adapter, elem);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "ActionIdleHandler: message %u ignored", static_cast<unsigned>(elem->MsgType));
        break;
    }
}

// Starts the wait for the transmit status. DwellTime must hold the right value before the state is
// entered, as ChangeConnectionNSS ensures for its notices. The resend count restarts for an OS
// frame but is kept for an NSS change, because a repeated notice enters this state again and its
// earlier failures must still count.
VOID ActionSentEntry(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (ReadOnce(port->Action.NssChange) == 0) {
        WriteOnce(port->Action.NssResendCount, 0);
    }
    (void)PlatformSetTimer(port, &port->Action.ActionTimer, port->Action.DwellTime);
}

VOID ActionSentExit(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    PlatformCancelTimer(&port->Action.ActionTimer, nullptr);
}

// NssChange decides how every status is read. When it is set, the frame in flight is the driver's
// own notice, so the OS is told nothing and no answer is awaited. When it is clear, the frame came
// from the OS, which gets a completion, and a delivered frame goes on to wait for its response.
VOID ActionSentHandler(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    switch (elem->MsgType) {
    case ACTION_MSG_TIMEOUT:
        if (ReadOnce(port->Action.NssChange) == 0) {
            WdiEventIndicationSendActionComplete(adapter, port, RequestKind(adapter), STATUS_UNSUCCESSFUL);
        }
        // Cleared on both paths. A flag left set would make the next OS frame look like an NSS
        // notice, and its completion would never be indicated.
        WriteOnce(port->Action.NssChange, 0);
        MlmeActionSetState(adapter, port, ACTION_STATE_IDLE);
        break;
    case ACTION_MSG_DELIVERED:
        if (ReadOnce(port->Action.NssChange) != 0) {
            WriteOnce(port->Action.NssChange, 0);
            MlmeActionSetState(adapter, port, ACTION_STATE_IDLE);
        } else {
            WdiEventIndicationSendActionComplete(adapter, port, RequestKind(adapter), STATUS_SUCCESS);
            MlmeActionSetState(adapter, port, ACTION_STATE_WAIT_RESPONSE);
        }
        break;
    case ACTION_MSG_RESEND:
        if (ReadOnce(port->Action.NssChange) != 0) {
            // Idle has to come before ChangeConnectionNSS. SendNssFrame uses the tracked packet id
            // and returns to Sent only if it finds the machine idle; from Sent the repeated notice
            // would go out with packet id 0 and its status would not be awaited.
            MlmeActionSetState(adapter, port, ACTION_STATE_IDLE);
            WriteOnce(port->Action.NssChange, 0);  // marked again when the new notice leaves (SendNssFrame)
            // The new frame is this change sent again: its failed statuses go on counting toward the
            // resend limit.
            port->Action.NssResending = 1;
            // The stream argument is the count minus one: an antenna path of 2 asks for two
            // streams as 1, and any other path asks for one stream as 0. The last argument 0 lets
            // ApplyStreams issue the BSS info command as well.
            ChangeConnectionNSS(adapter, port, static_cast<UCHAR>(KOVAGetAntennaPath(adapter) == 2 ? 1 : 0), 0);
            port->Action.NssResending = 0;
            break;
        }
        // A resend of the frame itself; bounded, so that it cannot spin until the dwell time-out.
        if (ReadOnce(port->Action.NssResendCount) >= ACTION_NSS_RESEND_MAX || elem->MsgLen == 0) {
            break;
        }
        (void)__atomic_fetch_add(&port->Action.NssResendCount, static_cast<UCHAR>(1), __ATOMIC_RELAXED);
        {
            PUCHAR buffer = nullptr;
            if (NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_MACHINE, &buffer)) && buffer != nullptr &&
                elem->MsgLen <= MLME_BUFFER_SIZE) {
                PlatformMoveMemory(buffer, elem->Msg, elem->MsgLen);
                NdisCommonGenericDelay(10);
                const UCHAR pid =
                    MlmeActionIsP2pPort(port) ? ACTION_PID_TRACKED : GetNextSeqNum(adapter, SEQ_NUM_CLASS_ACTION_FRAME, FALSE);
                (void)SendBuffer(adapter, buffer, elem->MsgLen, pid);
            } else if (buffer != nullptr) {
                MlmeFreeMemory(adapter, buffer);
            }
        }
        (void)MlmeEnqueue(adapter, port, MLME_ACTION_MACHINE, ACTION_MSG_RESEND, elem->MsgLen, elem->Msg);
        break;
    // The state does not change, so the dwell timer keeps running and the transmit status of the
    // port's own frame is still awaited.
    case ACTION_MSG_FOREIGN_PUBLIC:
        ToOs(adapter, port, elem);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "ActionSentHandler: message %u ignored", static_cast<unsigned>(elem->MsgType));
        break;
    }
}

// Reuses the timer of the Sent state, now with ResponseWait. Both waits post the same time-out
// message, so the state in which the message is handled decides what it means.
VOID ActionWaitResponseEntry(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    (void)PlatformSetTimer(port, &port->Action.ActionTimer, port->Action.ResponseWait);
}

VOID ActionWaitResponseExit(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    PlatformCancelTimer(&port->Action.ActionTimer, nullptr);
}

// The frame has already been delivered and reported as a success when this state is entered. A
// public action frame is passed up as the answer and closes the exchange. On a time-out the OS
// gets a failure completion, which here means that no answer arrived within ResponseWait.
VOID ActionWaitResponseHandler(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    switch (elem->MsgType) {
    case ACTION_MSG_PUBLIC:
        ToOs(adapter, port, elem);
        EndExchange(adapter, port);
        break;
    case ACTION_MSG_RM:
        // In this state PeerRMAction returns TRUE only for a neighbor report response of the
        // connected access point. Other radio measurement frames leave the machine waiting with
        // its timer still running.
        if (PeerRMAction(adapter, elem)) {
            MlmeActionSetState(adapter, port, ACTION_STATE_IDLE);
        }
        break;
    case ACTION_MSG_TIMEOUT:
        WdiEventIndicationSendActionComplete(adapter, port, RequestKind(adapter), STATUS_UNSUCCESSFUL);
        EndExchange(adapter, port);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "ActionWaitResponseHandler: message %u ignored",
                 static_cast<unsigned>(elem->MsgType));
        break;
    }
}

// Fills the three addresses of a management header: destination at 4, the port's own address at 10
// and the BSSID at 16. Duration and sequence control stay zero from the clearing. The caller must
// supply room for MGMT_HEADER_SIZE bytes and put the body right behind them.
VOID BuildActionMacHeader(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR header, const UCHAR* destination,
                          const UCHAR* bssid)
{
    UNREFERENCED_PARAMETER(adapter);
    PlatformZeroMemory(header, MGMT_HEADER_SIZE);
    // Frame control 0xD0 is 1101 00 00 in binary: subtype 13 (action), type 0 (management),
    // version 0. SendActionFrame later sets the protected bit in the second byte, so it has to
    // call this function first.
    header[0] = 0xD0;
    header[1] = 0x00;
    PlatformMoveMemory(header + 4, destination, MAC_ADDR_LEN);
    PlatformMoveMemory(header + 10, port->MacAddress, MAC_ADDR_LEN);
    PlatformMoveMemory(header + 16, bssid, MAC_ADDR_LEN);
}

// Only posts the time-out, so the state change and the indication to the OS run in the machine's
// own handler and cannot overlap another message of the port. On a halting or removed adapter
// nothing is queued.
VOID ActionFrameTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)MlmeEnqueue(port->Adapter, port, MLME_ACTION_MACHINE, ACTION_MSG_TIMEOUT, 0, nullptr);
}

// ================================================================================================
// received action frames
// ================================================================================================
VOID PeerSpectrumAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(
        TRACE_LEVEL_INFORMATION, DBG_MLME, "spectrum management action %u",
        static_cast<unsigned>(elem->MsgLen > DOT11_ACTION_CODE_OFFSET ? elem->Msg[DOT11_ACTION_CODE_OFFSET] : 0xFF));
}

VOID PeerPublicAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen <= DOT11_ACTION_CODE_OFFSET) {
        return;
    }
    const UCHAR action = elem->Msg[DOT11_ACTION_CODE_OFFSET];
    // A sender without a WLAN entry gets through only with codes 9 to 13, because P2P discovery
    // and service discovery take place before any association. An extended channel switch (code 4)
    // from such a sender is dropped here, while a vendor frame (code 9) goes on to the switch.
    if (elem->WlanIdx >= MAC_TABLE_POOL_SIZE && (action < kPublicVendor || action > kPublicGasLast)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "public action %u of an unknown sender dropped", static_cast<unsigned>(action));
        return;
    }
    switch (action) {
    case kPublicEcsa:
        if (elem->MsgLen >= 30) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "extended channel switch: mode %u class %u channel %u",
                     static_cast<unsigned>(elem->Msg[26]), static_cast<unsigned>(elem->Msg[27]),
                     static_cast<unsigned>(elem->Msg[28]));
        }
        break;
    case kPublicVendor: {
        PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
        // The OUI and type follow the 24-byte header, the category and the action code, so they
        // start at 26 and the frame needs 30 bytes. Without a P2P device port the frame is
        // dropped, even though it is handled on the port that received it.
        if (elem->MsgLen < 30 || RtlCompareMemory(elem->Msg + 26, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P)) != sizeof(DOT11_OUI_TYPE_P2P) ||
            device == nullptr) {
            break;
        }
        // An active device port hands the frame to the same routine that serves
        // ACTION_MSG_P2P_SIGNAL in ActionIdleHandler. Other ports, and a device port that is not
        // active, use the direct P2P handler.
        if (port->PortType == WFD_DEVICE && port->Active) {
            MlmeP2pMsPublicActionFrameSignalRecv(adapter, port, elem->Msg, elem->MsgLen);
        } else {
            P2PPublicAction(adapter, port, elem->Msg, elem->MsgLen);
        }
        break;
    }
    // Codes 10 to 13 are the GAS initial request, initial response, comeback request and comeback
    // response, each with its own service discovery handler.
    case 10:
        P2pReceServDiscInitReqAction(adapter, port, elem->Msg, elem->MsgLen);
        break;
    case 11:
        P2pReceServDiscInitRspAction(adapter, port, elem->Msg, elem->MsgLen);
        break;
    case 12:
        P2pReceServDiscComebackReqAction(adapter, port, elem->Msg, elem->MsgLen);
        break;
    case 13:
        P2pReceServDiscComebackRspAction(adapter, port, elem->Msg, elem->MsgLen);
        break;
    default:
        break;
    }
}

VOID PeerFILSDiscAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    const BOOLEAN chip = HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_HE_6GHZ);
    // The frame matters only to a station that is not yet connected and heard it on 6 GHz, with HE
    // enabled and 6 GHz permitted by chip, adapter and registry setting. If one condition fails,
    // the frame is dropped silently.
    if (port->HeEnabled == 1 && chip && adapter->Only24G == 0 && (adapter->RegistryBlock.Config_6G & 1) != 0 &&
        adapter->Chip6GhzCapable != 0 && port->PortType == EXTSTA && elem->Band == BAND_6G && !MlmeActionConnected(port)) {
        scanParseFILSDisInfor(elem->Msg, elem->MsgLen, nullptr);
    }
}

// Reads the fixed part of a FILS discovery frame: control at 26, timestamp at 28 to 35, beacon
// interval at 36 and 37, SSID from 38. More than 37 bytes are therefore required before any field
// is read. The values go to the trace only; nothing is written to the record argument, which may
// be null.
VOID scanParseFILSDisInfor(const UCHAR* frame, ULONG length, PVOID record)
{
    UNREFERENCED_PARAMETER(record);
    if (frame == nullptr || length <= 37) {
        return;
    }
    const USHORT control = static_cast<USHORT>(frame[26] | (frame[27] << 8));
    ULONG at = 28;
    ULONG64 timestamp = 0;
    for (ULONG i = 0; i < 8; ++i) {
        timestamp |= static_cast<ULONG64>(frame[at + i]) << (8 * i);
    }
    at += 8;
    const USHORT interval = static_cast<USHORT>(frame[at] | (frame[at + 1] << 8));
    at += 2;
    // The low five bits hold the SSID length minus one. A control value of 0x0007 means 8 bytes,
    // and the maximum 0x1F means 32, so that frame must be at least 38 + 32 = 70 bytes long.
    const ULONG ssidLength = (control & 0x1F) + 1u;
    if (at + ssidLength > length) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "FILS discovery: SSID of %u bytes beyond the frame", static_cast<unsigned>(ssidLength));
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "FILS discovery: control 0x%04X interval %u SSID of %u bytes",
             static_cast<unsigned>(control), static_cast<unsigned>(interval), static_cast<unsigned>(ssidLength));
    UNREFERENCED_PARAMETER(timestamp);
}

// Returns TRUE only when the frame was passed to the OS. What qualifies depends on the machine's
// state, so the same frame can be taken in one state and ignored in another. The port must be
// connected and the sender must be its own access point.
BOOLEAN PeerRMAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen <= DOT11_ACTION_CODE_OFFSET || !MlmeActionConnected(port) || !FromOwnAp(port, elem)) {
        return FALSE;
    }
    const ULONG state = StateMachineGetState(MachineOf(port));
    const UCHAR action = elem->Msg[DOT11_ACTION_CODE_OFFSET];
    // Accepts a radio measurement request (action 0) whose first element is a measurement request
    // (id 38 at byte 29) of type 5, a beacon request, at byte 33. Token and repetition count fill
    // bytes 26 to 28. Reading byte 33 is what requires 34 bytes. Later elements in the frame are
    // not looked at.
    if (state == ACTION_STATE_IDLE && action == 0 && elem->MsgLen >= 34 && elem->Msg[29] == 38 && elem->Msg[33] == 5) {
        ToOs(adapter, port, elem);
        return TRUE;
    }
    if (state == ACTION_STATE_WAIT_RESPONSE && action == 5) {
        ToOs(adapter, port, elem);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "NBR Response: %u bytes", static_cast<unsigned>(elem->MsgLen - MGMT_HEADER_SIZE));
        return TRUE;
    }
    return FALSE;
}

VOID PeerHTAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->WlanIdx >= MAC_TABLE_POOL_SIZE ||
        MlmeSyncMacTabMatchedWlanIdx(port, elem->WlanIdx) == nullptr || elem->MsgLen <= DOT11_ACTION_TOKEN_OFFSET) {
        return;
    }
    // Action 1 is the SM power save frame. Bit 0 of its control byte says whether power saving is
    // on: 0x01 gives selector 0, one stream, and 0x00 gives selector 1, two streams.
    if (elem->Msg[DOT11_ACTION_CODE_OFFSET] == 1) {
        (void)PeerNssUpdateAction(adapter, elem->WlanIdx,
                                  static_cast<UCHAR>((elem->Msg[DOT11_ACTION_TOKEN_OFFSET] & 0x01) == 0 ? 1 : 0));
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "HT action %u",
                 static_cast<unsigned>(elem->Msg[DOT11_ACTION_CODE_OFFSET]));
    }
}

namespace {

// The antenna rules both peer stream updates share: TRUE when the stream value is refused.
BOOLEAN StreamsRefused(PMP_ADAPTER adapter, UCHAR streams)
{
    // The stream value is zero-based: 0 stands for one stream, 1 for two. While DBDC is active
    // only 0 passes. Otherwise hardware with two paths accepts 0 and 1, and other hardware accepts
    // 0 only. So a request for two streams on two-path hardware is taken normally but refused
    // during DBDC.
    if ((ReadOnce(adapter->AntennaPath) & 0x0F) == 2 && streams > 1) {
        return TRUE;
    }
    if (ReadOnce(adapter->Mlme.Cntl.DbdcActive) != 0) {
        return static_cast<BOOLEAN>(streams != 0);
    }
    return static_cast<BOOLEAN>((adapter->Cap.HwAntennaPath & 0x0F) == 2 ? streams > 1 : streams > 0);
}

}  // namespace

NTSTATUS PeerNssUpdateAction(PMP_ADAPTER adapter, UCHAR wlanIndex, UCHAR streams)
{
    PMP_PORT port = MlmeSyncGetPortByWlanIdx(adapter, wlanIndex);
    PMAC_TABLE_ENTRY entry = port != nullptr ? MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex) : nullptr;
    if (entry == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // While several channels are being served, a peer may change the streams only if the registry
    // setting permits it, because the antenna path set below belongs to the whole adapter and not
    // to this peer's link.
    if (ReadOnce(adapter->MccActive) != 0 && adapter->RegistryBlock.VHTOpModeSMPSEnableInRx == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Unchanged: the stream count the selector asks for (1 or 2) is the current first path count.
    if (static_cast<ULONG>(streams) + 1 == (ReadOnce(adapter->AntennaPath) & 0x0Fu)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "PeerNssUpdateAction: no change");
        return STATUS_UNSUCCESSFUL;
    }
    if (StreamsRefused(adapter, streams)) {
        return STATUS_UNSUCCESSFUL;
    }
    // A peer's request for two streams is marked 0xFF, whereas ApplyStreams writes 1 when this
    // side makes the change. Both write 0 for one stream, so code reading the marker can tell the
    // two origins apart only in the two-stream case.
    WriteOnce(entry->StreamMarker, static_cast<UCHAR>(streams == 1 ? 0xFF : 0));
    const UCHAR n = static_cast<UCHAR>(streams == 1 ? 2 : 1);
    KOVAsetAntennaPath(adapter, n, n);
    (void)QzCmdSetBssInfo(adapter, port, 0);
    return STATUS_SUCCESS;
}

VOID PeerVHTAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    // The length must be exactly 27: the 24-byte header, category, action code and one operating
    // mode byte. A frame with anything appended is dropped too.
    if (elem->WlanIdx >= MAC_TABLE_POOL_SIZE || elem->MsgLen != 27) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "VHT action of %u bytes dropped", static_cast<unsigned>(elem->MsgLen));
        return;
    }
    const UCHAR action = elem->Msg[DOT11_ACTION_CODE_OFFSET];
    if (action == 2) {
        // Bits 0 and 1 carry the channel width, bits 4 to 6 the stream count minus one and bit 7
        // the stream type. A mode byte of 0x12 gives width 2, rxNss 1 (two streams) and type 0.
        const UCHAR mode = elem->Msg[DOT11_ACTION_TOKEN_OFFSET];
        PeerVHTOperatingModeNotificationAction(adapter, elem->WlanIdx, static_cast<UCHAR>(mode & 0x03),
                                               static_cast<UCHAR>((mode >> 4) & 0x07), static_cast<UCHAR>(mode >> 7));
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "VHT action %u", static_cast<unsigned>(action));
    }
}

VOID PeerVHTOperatingModeNotificationAction(PMP_ADAPTER adapter, UCHAR wlanIndex, UCHAR channelWidth, UCHAR rxNss,
                                            UCHAR rxNssType)
{
    PMP_PORT port = MlmeSyncGetPortByWlanIdx(adapter, wlanIndex);
    PMAC_TABLE_ENTRY entry = port != nullptr ? MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex) : nullptr;
    if (entry == nullptr || rxNssType == 1 || channelWidth == 3) {
        return;
    }
    // While several channels are being served, the notice counts only for a port above channel 14
    // and only with the registry setting on. PeerNssUpdateAction checks just the setting.
    if (ReadOnce(adapter->MccActive) != 0 &&
        (port->Channel.PrimaryChannel <= 14 || adapter->RegistryBlock.VHTOpModeSMPSEnableInRx == 0)) {
        return;
    }
    if (StreamsRefused(adapter, rxNss)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "operating mode notification of %u streams refused", static_cast<unsigned>(rxNss + 1));
        return;
    }
    WriteOnce(entry->StreamMarker, static_cast<UCHAR>(rxNss == 1 ? 0xFF : 0));
    const UCHAR n = static_cast<UCHAR>(rxNss == 1 ? 2 : 1);
    KOVAsetAntennaPath(adapter, n, n);
    // Bits 4 to 7 of AntennaPath hold the peer's stream count, one-based. For rxNss 1 the field
    // becomes 0x20. The mask keeps the low nibble, which StreamsRefused and PeerNssUpdateAction
    // read as the current path count.
    ReplaceBitsOnce(adapter->AntennaPath, 0x00F0u, ((rxNss + 1u) & 0x0F) << 4);
    entry->OpModeWidth = channelWidth;
    // Width 0 clears the low three bits of the entry's bandwidth. Wider values are recorded in
    // OpModeWidth only and leave the bandwidth as it was.
    if (channelWidth == 0) {
        entry->Bandwidth = static_cast<UCHAR>(entry->Bandwidth & ~0x07);
    }
    (void)QzCmdSetBssInfo(adapter, port, 0);
}

// Handles WNM frames of the connected access point, and only while the machine is idle, so they
// cannot disturb an exchange in progress. TRUE is returned for a transition request; a
// notification response is processed but still gives FALSE.
BOOLEAN PeerWNMAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen <= DOT11_ACTION_CODE_OFFSET || !MlmeActionConnected(port) || !FromOwnAp(port, elem) ||
        StateMachineGetState(MachineOf(port)) != ACTION_STATE_IDLE) {
        return FALSE;
    }
    switch (elem->Msg[DOT11_ACTION_CODE_OFFSET]) {
    case 7:
        // The parse must come before the flag is tested, because it is what sets BtmCandidate. The
        // timer then limits the flag's life to 1000 ms, after which BTMActionFrameTimeoutCallback
        // clears it. The OS receives the request whether or not a candidate was found.
        PeerWNMBTMRequestPreProc(adapter, port, elem);
        ToOs(adapter, port, elem);
        if (ReadOnce(adapter->Action.BtmCandidate) == 1) {
            (void)PlatformSetTimer(port, &port->Action.BtmTimer, kBtmTimerMs);
        }
        return TRUE;
    case 27:
        PeerWNMNotificationResponseAction(adapter, elem);
        return FALSE;
    default:
        return FALSE;
    }
}

VOID PeerWNMBTMRequestPreProc(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem)
{
    if (port->PortType != EXTSTA) {
        return;
    }
    PADAPTER_ACTION_BLOCK a = &adapter->Action;
    // The previous request's channels are dropped before the length and the mode are checked, so a
    // request without a usable candidate list leaves empty lists and not stale ones. BtmCandidate
    // is not touched here.
    PlatformZeroMemory(a->BtmChannels, sizeof(a->BtmChannels));
    PlatformZeroMemory(a->BtmBands, sizeof(a->BtmBands));
    const UCHAR* f = elem->Msg;
    const ULONG length = elem->MsgLen;
    if (length <= 31) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "BSS Transition Request Variable Content: %u bytes", static_cast<unsigned>(length - 31));
    const UCHAR mode = f[27];
    // Bit 0 of the mode says that a preferred candidate list is included. The fixed fields end
    // with the validity interval at byte 30, so the optional ones start at 31.
    if ((mode & 0x01) == 0) {
        return;
    }
    const USHORT disassocTimer = static_cast<USHORT>(f[28] | (f[29] << 8));
    ULONG at = 31;
    // Bit 3 announces a BSS termination subelement with id 4, length 10 and 12 bytes in all. It is
    // skipped only if those bytes are really there, since the candidate elements follow directly
    // behind it.
    if ((mode & 0x08) != 0 && at + 12 <= length && f[at] == 4 && f[at + 1] == 10) {
        at += 12;
    }
    // Bit 4 announces a URL preceded by one length byte. With a length of 20, for example, the
    // candidates begin 21 bytes further on. If the URL runs past the frame, the start of the list
    // cannot be known and parsing stops.
    if ((mode & 0x10) != 0) {
        if (at >= length || at + 1 + f[at] > length) {
            return;
        }
        at += 1 + f[at];
    }
    (void)WriteSystemEventLog(adapter, kEventParseCandidates, 0, nullptr, 0);
    ULONG stored = 0;
    while (at + 2 <= length) {
        const UCHAR id = f[at];
        const ULONG elementLength = f[at + 1];
        if (at + 2 + elementLength > length) {
            break;
        }
        const UCHAR* e = f + at + 2;
        // Element 52 is a neighbor report with 13 fixed bytes: BSSID at 0 to 5, BSSID information
        // at 6 to 9, operating class at 10, channel at 11 and PHY type at 12. Subelements start at
        // 13; subelement 3 carries the preference, which is traced and does not affect the order
        // in which channels are stored.
        if (id == 52 && elementLength >= 13) {
            UCHAR preference = 255;
            for (ULONG s = 13; s + 2 <= elementLength;) {
                const ULONG subLength = e[s + 1];
                if (s + 2 + subLength > elementLength) {
                    break;
                }
                if (e[s] == 3 && subLength >= 1) {
                    preference = e[s + 2];
                    break;
                }
                s += 2 + subLength;
            }
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "BTM candidate preference %u", static_cast<unsigned>(preference));
            // The flag is set only for an access point other than the current one that the scan
            // table already holds with the same BSSID and the connected SSID. This test is
            // separate from the channel list below, so a candidate not yet scanned can still
            // contribute its channel.
            if (adapter->ScanTable != nullptr && RtlCompareMemory(e, port->Bssid, MAC_ADDR_LEN) != MAC_ADDR_LEN) {
                for (ULONG i = 0; i < adapter->ScanTable->EntryCount && i < MAX_LEN_OF_BSS_TABLE; ++i) {
                    const BSS_ENTRY& b = adapter->ScanTable->BssEntry[i];
                    if (RtlCompareMemory(b.Bssid, e, MAC_ADDR_LEN) == MAC_ADDR_LEN && b.SsidLen == port->CurrentSsidLen &&
                        RtlCompareMemory(b.Ssid, port->CurrentSsid, b.SsidLen) == b.SsidLen) {
                        WriteOnce(a->BtmCandidate, 1);
                    }
                }
            }
            const UCHAR channel = e[11];
            const UCHAR opClass = e[10];
            // If the mode says disassociation is imminent (bit 2), channels are stored only with a
            // disassociation timer of at least 10. Mode 0x05 with timer 3 stores none; mode 0x01
            // stores them whatever the timer says. Channel 0 and entries beyond
            // BTM_CANDIDATE_CHANNELS are passed over.
            if (stored < BTM_CANDIDATE_CHANNELS && channel != 0 && ((mode & 0x04) == 0 || disassocTimer >= 10)) {
                UCHAR band = BAND_24G;
                // Channel numbers repeat across bands, so the operating class decides: 131 is a 6
                // GHz class. Channel 5 with class 131 becomes BAND_6G if the channel list has it,
                // and channel 5 with class 81 stays BAND_24G.
                if (ChannelIsInChannelList(adapter, channel, 0) && opClass == 131) {
                    band = BAND_6G;
                } else if (ChannelIsInChannelList(adapter, channel, 1) && channel > 14) {
                    band = BAND_5G;
                }
                a->BtmChannels[stored] = channel;
                a->BtmBands[stored] = band;
                ++stored;
            }
        }
        at += 2 + elementLength;
    }
}

VOID PeerWNMNotificationResponseAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    if (elem->MsgLen < 28) {
        return;
    }
    // A response belongs to the last notification only if sender and dialog token match what
    // MlmeMboWNMNotificationRequestAction recorded. Status 0 at byte 27 means accepted, which is
    // why 28 bytes are needed.
    if (RtlCompareMemory(elem->Msg + 10, adapter->Action.MboDestination, MAC_ADDR_LEN) == MAC_ADDR_LEN &&
        elem->Msg[DOT11_ACTION_TOKEN_OFFSET] == adapter->Action.MboDialogToken && elem->Msg[27] == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "WNM notification request %u accepted",
                 static_cast<unsigned>(elem->Msg[DOT11_ACTION_TOKEN_OFFSET]));
    }
}

// ================================================================================================
// driver-originated action frames and action timers
// ================================================================================================
namespace {

constexpr UCHAR kSmpsEnabled = 0x01;
constexpr UCHAR kCoexistElement = 72;
constexpr UCHAR kIntolerantElement = 73;
// Build2040IntolerantChReport creates at most one element for each of these classes, in this
// order. A trigger record of a class not listed is neither reported nor consumed.
constexpr UCHAR kOperatingClasses[] = {0, 11, 12, 32, 33, 54, 55};
constexpr ULONG kOriRetryLimit = 25;

// The port's entry of its own role; null when it has none.
PMAC_TABLE_ENTRY OwnRoleEntry(PMP_PORT port) { return MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port)); }

// The caller's thread writes the marker after it queued the notice; the MLME thread writes it again when
// the notice's lost transmit status sends it anew, which may be before the caller got here.
void ApplyStreams(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR streams, UCHAR keepFirmware)
{
    WriteOnce(entry->StreamMarker, static_cast<UCHAR>(streams == 1 ? 1 : 0));
    // The zero-based selector is stored one-based in bits 4 to 7: 1 becomes 0x20 and 0 becomes
    // 0x10. The low nibble is kept. With keepFirmware nonzero the change ends here and no BSS info
    // command is issued.
    ReplaceBitsOnce(adapter->AntennaPath, 0x00F0u, ((streams + 1u) & 0x0F) << 4);
    if (keepFirmware == 0) {
        (void)QzCmdSetBssInfo(adapter, port, 0);
    }
}

// Builds header + body in an MLME buffer and sends it; TRUE when the host interface took it.
BOOLEAN SendActionFrame(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* destination, const UCHAR* bssid,
                        const UCHAR* body, ULONG bodyLength, UCHAR packetId, BOOLEAN protect)
{
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_MACHINE, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "action frame not sent: no MLME buffer");
        return FALSE;
    }
    if (MGMT_HEADER_SIZE + bodyLength > MLME_BUFFER_SIZE) {
        MlmeFreeMemory(adapter, buffer);
        return FALSE;
    }
    BuildActionMacHeader(adapter, port, buffer, destination, bssid);
    if (protect) {
        buffer[1] = static_cast<UCHAR>(buffer[1] | DOT11_FC1_PROTECTED);
    }
    PlatformMoveMemory(buffer + MGMT_HEADER_SIZE, body, bodyLength);
    // The buffer passes to the host interface with this call, so a FALSE result from here must not
    // lead to a free. The earlier failure paths return before the handover and release the buffer
    // themselves.
    return static_cast<BOOLEAN>(NT_SUCCESS(SendBuffer(adapter, buffer, MGMT_HEADER_SIZE + bodyLength, packetId)));
}

// Sends an NSS-change frame through the ACTION machine (packet id 108, the machine then waits in Sent).
void SendNssFrame(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* destination, const UCHAR* body, ULONG bodyLength)
{
    // If an exchange is already running, the notice goes out with packet id 0, and neither the
    // flag nor the state is touched. The status awaited for the frame in flight thus keeps its
    // meaning.
    const BOOLEAN idle = static_cast<BOOLEAN>(StateMachineGetState(MachineOf(port)) == ACTION_STATE_IDLE);
    const UCHAR pid = idle ? ACTION_PID_TRACKED : 0;
    // The machine waits for this frame's transmit status as an NSS change's (a change posted from the
    // MLME thread is sent here after ChangeConnectionNSS has returned): set before the frame leaves,
    // so that its status finds it.
    if (idle) {
        WriteOnce(port->Action.NssChange, 1);
    }
    if (SendActionFrame(adapter, port, destination, port->Bssid, body, bodyLength, pid, FALSE) && idle) {
        MlmeActionSetState(adapter, port, ACTION_STATE_SENT);
    } else if (idle) {
        // The frame never left, so no status will come to clear the flag. The machine stays idle,
        // and the flag must be withdrawn before the next OS frame enters Sent.
        WriteOnce(port->Action.NssChange, 0);
    }
}

}  // namespace

// Takes the stream count minus one, so 0 and 1 are valid and larger values are ignored. An access
// point in the WFD_GO role is switched by its own routine; the other roles announce the change to
// the peer and then apply it locally.
VOID ChangeConnectionNSS(PMP_ADAPTER adapter, PMP_PORT port, UCHAR streams, UCHAR keepFirmware)
{
    if (adapter == nullptr || port == nullptr || streams >= 2) {
        return;
    }
    if (port->PortType == WFD_GO) {
        P2pGOHandleDBDCSwitch(adapter, port, keepFirmware);
        return;
    }
    // The NSS-change flag is the machine's: SendNssFrame sets it when the notice leaves with the machine
    // waiting for its status (the notice may go out after this call returns, when the call runs on the
    // MLME thread), and the machine clears it when it leaves Sent. The transmit status and the resend
    // requests of the notice are told apart from those of an OS frame by it.
    if (port->Action.NssResending == 0) {
        WriteOnce(port->Action.NssResendCount, 0);  // a new change
    }
    port->Action.DwellTime = ACTION_NSS_DWELL_MS;
    // The operating mode notification exists only from VHT on, so it is used for the PHY modes
    // from 11VHT to 11BE outside 2.4 GHz. HT links, and every link on 2.4 GHz, use the SM power
    // save frame. The range test depends on the order of the mode values.
    if (port->WirelessMode >= PHY_11VHT && port->WirelessMode <= PHY_11BE && port->Channel.Band != BAND_24G) {
        (void)SendOperatingModeNotificaitonAction(adapter, port, streams, keepFirmware);
    } else {
        (void)rlmSendSmPowerSaveFrame(adapter, port, streams, keepFirmware);
    }
}

BOOLEAN SendOperatingModeNotificaitonAction(PMP_ADAPTER adapter, PMP_PORT port, UCHAR streams, UCHAR keepFirmware)
{
    PMAC_TABLE_ENTRY entry = OwnRoleEntry(port);
    if (entry == nullptr) {
        return FALSE;
    }
    UCHAR message[7];
    PlatformMoveMemory(message, port->Bssid, MAC_ADDR_LEN);
    // This is a private packing for the queue, not the byte sent on air: width in bits 0 and 1,
    // streams in bits 2 to 4. Bandwidth 2 with streams 1 gives 0x06, which
    // MlmeVhtOperatingModeNotificationAction unpacks and rebuilds as 0x12.
    message[6] = static_cast<UCHAR>((port->Channel.Bandwidth & 0x03) | ((streams & 0x07) << 2));
    // The notice is queued first and the queue is run at once, so the peer can hear of the change
    // before it is applied. If the port is not connected or the queue refuses the message, the
    // streams are still changed locally below.
    if (MlmeActionConnected(port) && MlmeEnqueue(adapter, port, MLME_ACTION_MACHINE, ACTION_MSG_OPMODE_NOTIFY, sizeof(message), message)) {
        (void)MlmeHandler(adapter);
    }
    ApplyStreams(adapter, port, entry, streams, keepFirmware);
    return TRUE;
}

BOOLEAN rlmSendSmPowerSaveFrame(PMP_ADAPTER adapter, PMP_PORT port, UCHAR streams, UCHAR keepFirmware)
{
    PMAC_TABLE_ENTRY entry = OwnRoleEntry(port);
    if (entry == nullptr) {
        return FALSE;
    }
    // One stream (0) is announced as SM power save enabled, two streams (1) as disabled. Unlike
    // the operating mode message, these four bytes already are the frame body, which
    // SendSMPSAction sends unchanged.
    const UCHAR control = static_cast<UCHAR>(streams == 0 ? kSmpsEnabled : 0);
    const UCHAR message[4] = {DOT11_CATEGORY_HT, 1, control, 0};
    if (MlmeActionConnected(port) && MlmeEnqueue(adapter, port, MLME_ACTION_MACHINE, ACTION_MSG_SMPS, sizeof(message), message)) {
        (void)MlmeHandler(adapter);
    }
    ApplyStreams(adapter, port, entry, streams, keepFirmware);
    return TRUE;
}

VOID MlmeVhtOperatingModeNotificationAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen < 7) {
        return;
    }
    const UCHAR m = elem->Msg[6];
    const UCHAR mode = static_cast<UCHAR>((m & 0x03) | (((m >> 2) & 0x07) << 4) | (((m >> 5) & 0x01) << 7));
    const UCHAR body[3] = {DOT11_CATEGORY_VHT, 2, mode};
    SendNssFrame(adapter, port, elem->Msg, body, sizeof(body));
}

VOID SendSMPSAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen < 4) {
        return;
    }
    SendNssFrame(adapter, port, port->Bssid, elem->Msg, 4);
}

VOID MlmeMboWNMNotificationRequestAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    // The message names the destination in its first six bytes. The connection may have changed
    // while it was queued, so the address is compared with the current BSSID again before anything
    // is built.
    if (port == nullptr || elem->MsgLen < MAC_ADDR_LEN || !MlmeActionConnected(port) ||
        RtlCompareMemory(elem->Msg, port->Bssid, MAC_ADDR_LEN) != MAC_ADDR_LEN) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "MBO notification request not for the connected access point");
        return;
    }
    UCHAR body[MLME_BUFFER_SIZE - MGMT_HEADER_SIZE];
    // The token advances with every attempt, even if the frame is then not sent, so an answer to
    // an earlier request no longer matches. It is one byte wide and wraps from 255 to 0.
    ++adapter->Action.MboDialogToken;
    body[0] = DOT11_CATEGORY_WNM;
    body[1] = 26;
    body[2] = adapter->Action.MboDialogToken;
    body[3] = 221;
    UCHAR list[MBO_NON_PREF_LIST_BYTES];
    MboGetNonPrefList(adapter, list);
    ULONG reportLength = 0;
    MboMakeNonPrefChnlReport(adapter, port, 1, list, &reportLength, body + 4);
    if (reportLength > sizeof(body) - 4) {
        reportLength = 0;
    }
    // The destination is recorded only when the host interface took the frame, because the
    // response handler compares the sender with it. The access point serves as both receiver and
    // BSSID, and the frame is marked protected when management frame protection is in use.
    if (SendActionFrame(adapter, port, elem->Msg, elem->Msg, body, 4 + reportLength, 0, MlmeStaMfpInUse(adapter, port, TRUE))) {
        PlatformMoveMemory(adapter->Action.MboDestination, elem->Msg, MAC_ADDR_LEN);
    }
}

VOID TriEventTableInit(PMP_PORT port)
{
    if (port != nullptr) {
        TRIGGER_EVENT_TABLE& table = port->Action.TriggerEvents;
        for (TRIGGER_EVENT_ENTRY& e : table.Events) {
            // Clearing Valid is enough to empty a record: Build2040IntolerantChReport skips
            // entries whose Valid is not 1 before it looks at their other fields.
            e.Valid = 0;
        }
        table.EventCount = 0;
        table.IntolerantDelay = 0;
    }
}

VOID TriEventSend2040Coexist(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, UCHAR withReport)
{
    if (port == nullptr) {
        return;
    }
    // An HT network heard announcing 40 MHz intolerance (the trigger-event table's delay is set) is the
    // station's reason to ask its access point for a 20 MHz BSS width.
    ULONG c = port->Action.CoexistControl;
    if (port->Action.TriggerEvents.IntolerantDelay != 0) {
        c |= 0x04;
    }
    UCHAR info = 0;
    // The first matching bit wins, and the recorded events count only if no control bit applies. A
    // control value of 0x08 with three events gives 0, but with an intolerant delay pending bit
    // 0x04 is added to the local copy and the result is 4. In the coexistence element 2 means 40
    // MHz intolerant and 4 requests a 20 MHz BSS width.
    if ((c & 0x02) != 0) {
        info = 2;
    } else if ((c & 0x04) != 0) {
        info = 4;
    } else if ((c & 0x18) != 0) {
        info = 0;
    } else if (port->Action.TriggerEvents.EventCount > 0) {
        info = 4;
    }
    port->Action.CoexistInfo = info;
    Send2040CoexistAction(adapter, port, wlanIndex, withReport);
}

VOID Send2040CoexistAction(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, UCHAR withReport)
{
    PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (peer == nullptr) {
        return;
    }
    UCHAR body[MLME_BUFFER_SIZE - MGMT_HEADER_SIZE];
    body[0] = DOT11_CATEGORY_PUBLIC;
    body[1] = 0;
    body[2] = kCoexistElement;
    body[3] = 1;
    body[4] = port->Action.CoexistInfo;
    ULONG report = withReport ? Build2040IntolerantChReport(adapter, body + 5) : 0;
    // The frame is worth sending if it carries either a channel report or a nonzero information
    // byte. With neither, the function returns without allocating a buffer.
    if (report == 0 && port->Action.CoexistInfo == 0) {
        return;  // nothing to say
    }
    (void)SendActionFrame(adapter, port, peer->Addr, port->Bssid, body, 5 + report, 0, FALSE);
}

ULONG Build2040IntolerantChReport(PMP_ADAPTER adapter, PUCHAR buffer)
{
    // The records are taken from port 0, whichever port sends the frame. Reading them uses them
    // up, so a second call without new events returns 0. The result is the number of bytes
    // written, and the caller must provide enough room because no size is passed.
    PMP_PORT port = adapter->PortList[0];
    if (port == nullptr || buffer == nullptr) {
        return 0;
    }
    // With this control bit set a fixed four-byte element replaces the report, and the trigger
    // records stay valid for a later call.
    if ((port->Action.CoexistControl & 0x40) != 0) {
        static constexpr UCHAR kIntolerantReport[4] = {kIntolerantElement, 2, 0, 3};
        PlatformMoveMemory(buffer, kIntolerantReport, sizeof(kIntolerantReport));
        return sizeof(kIntolerantReport);
    }
    ULONG total = 0;
    for (UCHAR opClass : kOperatingClasses) {
        UCHAR channels[TRIGGER_EVENT_RECORDS];
        ULONG n = 0;
        for (ULONG i = 0; i < TRIGGER_EVENT_RECORDS; ++i) {
            TRIGGER_EVENT_ENTRY& r = port->Action.TriggerEvents.Events[i];
            if (r.Valid != 1 || r.OperatingClass != opClass) {
                continue;
            }
            const UCHAR channel = static_cast<UCHAR>(r.Channel);
            BOOLEAN seen = FALSE;
            for (ULONG k = 0; k < n; ++k) {
                seen = static_cast<BOOLEAN>(seen || channels[k] == channel);
            }
            if (!seen) {
                channels[n++] = channel;
            }
            // Duplicates are consumed along with the first record of their channel. Class 11 with
            // channels 1, 6 and 1 yields the bytes 73, 3, 11, 1, 6: the length counts the class
            // and two channels, and the total grows by five.
            r.Valid = 0;
        }
        if (n != 0) {
            buffer[total] = kIntolerantElement;
            buffer[total + 1] = static_cast<UCHAR>(1 + n);
            buffer[total + 2] = opClass;
            PlatformMoveMemory(buffer + total + 3, channels, n);
            total += 3 + n;
        }
    }
    return total;
}

VOID UpdateBssScanParm(PMP_ADAPTER adapter, const UCHAR* body, ULONG length)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr || body == nullptr || length < 14) {
        return;
    }
    struct Field {
        ULONG offset, low, high, replacement;
    };
    // Each row gives offset, lowest and highest accepted value, and the replacement. A value out
    // of range is replaced, not clamped to the nearer bound: a passive dwell of 1200 becomes 20,
    // not 1000.
    static constexpr Field kFields[7] = {{0, 5, 1000, 20},     {2, 10, 1000, 10},  {4, 10, 900, 900},
                                         {6, 200, 10000, 200}, {8, 20, 10000, 20}, {10, 5, 100, 5},
                                         {12, 0, 100, 25}};
    ULONG value[7];
    for (ULONG i = 0; i < 7; ++i) {
        const Field& f = kFields[i];
        // The fields are 16-bit little-endian, except field 5, the delay factor, of which only the
        // byte at offset 10 is read.
        ULONG v = i == 5 ? body[f.offset] : static_cast<ULONG>(body[f.offset] | (body[f.offset + 1] << 8));
        if (v < f.low || v > f.high) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "OBSS scan parameter %u: %u replaced by %u", static_cast<unsigned>(i),
                     static_cast<unsigned>(v), static_cast<unsigned>(f.replacement));
            v = f.replacement;
        }
        value[i] = v;
    }
    OBSS_SCAN_PARAMS& p = port->ObssScanParams;
    p.PassiveDwell = value[0];
    p.ActiveDwell = value[1];
    p.TriggerScanInterval = value[2];
    p.PassiveTotalPerChannel = value[3];
    p.ActiveTotalPerChannel = value[4];
    p.DelayFactor = static_cast<UCHAR>(value[5]);
    p.ActivityThreshold = value[6];
    // The product uses the checked values, so it stays between 10 x 5 = 50 and 900 x 100 = 90000
    // and fits the 32-bit arithmetic.
    p.Delay = value[2] * value[5];
}

VOID ORIBATimerTimeout(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || (port->Cfg.BaCapability & BA_CFG_REFUSE_MASK) == BA_CFG_REFUSE) {
        return;
    }
    // Allows 16 slots for each entry of the port's MAC table, so a port with two peers looks at no
    // more than 32. The walk starts at slot 1 and also ends at the first slot whose WLAN index
    // matches no entry.
    const ULONG limit = 16u * static_cast<ULONG>(port->MacTab.Count);
    ULONG walked = 0;
    for (ULONG i = 1; i < BA_TABLE_SLOTS && walked < limit; ++i, ++walked) {
        BA_TABLE& r = port->Ba.Originator[i];
        PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedWlanIdx(port, r.WlanIndex);
        if (peer == nullptr) {
            break;
        }
        const UCHAR tid = static_cast<UCHAR>(r.Tid % MAC_ENTRY_TID_COUNT);
        auto post = [&]() {
            UCHAR request[14] = {};
            request[0] = peer->WlanIdx;
            PlatformMoveMemory(request + 1, peer->Addr, MAC_ADDR_LEN);
            // The A-MPDU limit is split into low byte 7 and high byte 8. Bytes 1 to 6 hold the
            // peer's address, 11 the TID and 12 the retry count; bytes not set stay zero from the
            // initialisation.
            request[7] = static_cast<UCHAR>(peer->AmpduLimit);
            request[8] = static_cast<UCHAR>(peer->AmpduLimit >> 8);
            request[11] = tid;
            request[12] = r.RetryCount;
            (void)MlmeEnqueue(adapter, port, MLME_ACTION_MACHINE, ACTION_MSG_ADDBA, sizeof(request), request);
        };
        // The transmit path starts a set-up by writing the state whole (BA_ORI_SETUP_STARTED).
        switch (ReadOnce(r.State)) {
        case BA_ORI_REQUEST_SENT:
            if (r.RetryCount++ < kOriRetryLimit) {
                ++r.RetryCount;
                post();
            } else {
                // The retries are used up. With re-establishment configured, the slot is left
                // wanting a new set-up and the TID's bit is set in RefusedTids, for example 0x20
                // for TID 5. Otherwise the slot becomes free.
                if ((port->Cfg.BaCapability & BA_CFG_REESTABLISH) != 0) {
                    WriteOnce(r.State, BA_ORI_SETUP_WANTED);
                    peer->RefusedTids = static_cast<USHORT>(peer->RefusedTids | (1u << tid));
                } else {
                    WriteOnce(r.State, BA_ORI_FREE);
                }
                r.RetryCount = 1;
            }
            break;
        case BA_ORI_SETUP_STARTED: {
            // Aggregation is requested for open and CCMP links, or if the peer's 0x2000 flag is
            // set. With WEP the slot stays pending until the peer has data or an originator bit,
            // and is then freed with flag 0x8 set. TKIP frees it immediately. Other ciphers leave
            // the state unchanged.
            const ULONG cipher = port->Mlme.UnicastCipher;
            if (cipher == DOT11_CIPHER_ALGO_NONE || cipher == DOT11_CIPHER_ALGO_CCMP || (peer->HtFlags & 0x2000) != 0) {
                WriteOnce(r.State, BA_ORI_REQUEST_SENT);
                r.RetryCount = 1;
                post();
            } else if (cipher == DOT11_CIPHER_ALGO_WEP40 || cipher == DOT11_CIPHER_ALGO_WEP104 || cipher == DOT11_CIPHER_ALGO_WEP) {
                if (peer->FirstData == 1 || ReadOnce(peer->BaOriginatorBitmap2) != 0) {
                    peer->HtFlags |= 0x8;
                    WriteOnce(r.State, BA_ORI_FREE);
                }
            } else if (cipher == DOT11_CIPHER_ALGO_TKIP) {
                WriteOnce(r.State, BA_ORI_FREE);
            }
            break;
        }
        case BA_ORI_ESTABLISHED:
            if (port->Ba.OriTimeout == 1 &&
                (port->OpMode >= PORT_OP_MODE_SOFT_AP || port->OpMode == PORT_OP_MODE_STATION) &&
                (peer->HtFlags & 0x2000) == 0) {
                (void)XmitOriBaTimeoutStub();
            } else if (port->Ba.OriTimeout == 0) {
                WriteOnce(peer->BaOriginatorBitmap2, 0);
            }
            break;
        default:
            break;
        }
    }
    // Reset after the loop and not inside it, so that each established slot of this walk sees the
    // same value. The next walk then takes the branch for 0 unless the flag has been set again.
    if (port->Ba.OriTimeout == 1) {
        port->Ba.OriTimeout = 0;
    }
}

ULONG XmitOriBaTimeoutStub()
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "originator block-ack time-out");
    return 0;
}

VOID BTMActionFrameTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    // Ends the time window PeerWNMAction opened for the candidate. The flag belongs to the
    // adapter, not to the port whose timer ran out.
    WriteOnce(port->Adapter->Action.BtmCandidate, 0);
}

VOID MboAssocDelayTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    // Timer callbacks only post: the candidate is tried on the MLME thread.
    MlmeCntlAssocDelayOver(port);
}

// Posts the listen command instead of running it in the timer callback. EndExchange cancels this
// timer when an exchange that holds the channel privilege finishes earlier.
VOID ChannelSwitchTimeoutCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)QZEnqueueInternalCmd(port->Adapter, port, P2P_CMD_LISTEN_START, nullptr, 0);
}
