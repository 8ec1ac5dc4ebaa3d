// WDI event indications.
#include "platform/wdi/wdievent.h"

#include <cstring>

#include "Common/decoders.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/ndiscommon/shared_field.h"

// Paired with the next value: a sent provision response sets P2pCertification when this bit is set
// in the registry block's CertReg and the other is set in the P2P block's Flags.
#define CERT_REG_P2P_PROVISION 0x20u
#define P2P_CONCURRENCY_FLAG 0x10u
#define ASSOC_PARAMS_REASON_PEER_LEFT 0x9Fu

namespace {

// A null port gives id 0, so the completion helper can run without a port. A port number is cut to
// its low 16 bits.
USHORT WdiEventPortIdOf(PMP_PORT port)
{
    return port != nullptr ? static_cast<USHORT>(port->PortNumber) : 0;
}

// A completion of the pending task on the control block's header copy.
void SendTaskCompletion(PMP_ADAPTER adapter, PMP_PORT port, ULONG code, NTSTATUS status)
{
    // The header is copied to a local, so the send works on its own copy and the control block's
    // header stays as it was.
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    WdiEventSendStatusIndicationEx(adapter, &header, WdiEventPortIdOf(port), code, status, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
}

// Caps a length at what the event log's 16-bit length can hold: 70000 becomes 65535, where a plain
// cast would wrap to 4464.
USHORT LogLength(ULONG length)
{
    return static_cast<USHORT>(length > 0xFFFFu ? 0xFFFFu : length);
}

}  // namespace

// Values 0 to 6 are the same on both sides. Above that the numbering differs: 7 to 10 share the
// one WDI value 7, so 11 and 12 move down to 10 and 11. An unlisted status is traced and returned
// as 1, so it can't be taken for 0, the success value.
ULONG WdiEventAssocStatusFromDot11(ULONG status)
{
    if (status <= 6) {
        return status;
    }
    switch (status) {
    case 7:
    case 8:
    case 9:
    case 10:
        return 7;
    case 11:
        return 10;
    case 12:
        return 11;
    case 0x10000:
    case 0x1FFFF:
        return 13;
    case 0x20000:
    case 0x2FFFF:
        return 14;
    case 0x30000:
    case 0x3FFFF:
        return 15;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "association status 0x%X has no WDI status: 1",
                 static_cast<unsigned>(status));
        return 1;
    }
}

void WdiEventIndicateLinkStateChange(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    // Without the port's own entry in the MAC table there is no peer to describe, so the OS is
    // told nothing.
    if (MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port)) == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "link state of port %u: no own station entry",
                 static_cast<unsigned>(port->PortNumber));
        return;
    }
    // Both structures start zeroed, so a field not filled below reaches the generator as 0.
    WDI_LINK_STATE_PARAMETERS state{};
    std::memcpy(state.PeerAddress, port->Bssid, sizeof(state.PeerAddress));
    // The division is by whole numbers: a stored 866700 is reported as 866, and a value under 1000
    // as 0.
    state.TxLinkSpeed = static_cast<ULONG>(port->Ind.TxLinkSpeed / 1000);
    state.RxLinkSpeed = static_cast<ULONG>(port->Ind.RxLinkSpeed / 1000);
    state.LinkQuality = port->Ind.LastLinkQuality;
    WDI_LINK_QUALITY_ENTRY quality{};
    quality.Rssi = port->Ind.SignalStrength;
    // The bandwidth of the port's highest-rate word and the MCS of its lowest-rate word.
    quality.Bandwidth = READ_PHY_CFG_BW(adapter, &port->Rate.TxPhy[RATE_WORD_HIGHEST]);
    quality.Mcs = READ_PHY_CFG_MCS(adapter, &port->Rate.TxPhy[RATE_WORD_LOWEST]);
    WdiGeneratorEventIndicateLinkStateChange(adapter, port, &state, &quality);
}

void WdiEventIndicateMicFailure(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG keyKind, ULONG keyIndex)
{
    WdiGeneratorEventIndicateTkipMicFailure(adapter, port, peer, keyKind, keyIndex);
}

// The returned status is that of the OS indication alone. The event-log entry is written even when
// the indication failed, and its own result is dropped.
NTSTATUS WdiEventIndicateRoamingNeeded(PMP_ADAPTER adapter, PMP_PORT port, ULONG reason)
{
    if (adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = WdiGeneratorEventIndicateRoamingNeeded(adapter, port, reason);
    (void)WriteSystemEventLog(adapter, EVENT_LOG_ROAMING_NEEDED, 0, &reason, sizeof(reason));
    return status;
}

void WdiEventIndicateWowWakeReason(PMP_ADAPTER adapter, PMP_PORT port, ULONG wakeReason, const UCHAR* packet,
                                   ULONG packetLength, ULONG additionalValue)
{
    if (adapter == nullptr) {
        return;
    }
    // Zeroed first, so a wake without a packet leaves the packet pointer, length, present byte and
    // flag at 0.
    WDI_WAKE_REASON_PARAMETERS wake{};
    wake.WakeReason = wakeReason;
    wake.AdditionalValue = additionalValue;
    // Both tests are needed: the trace below reads packet[0], which needs a pointer and at least
    // one byte.
    if (packet != nullptr && packetLength != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "Wake Packet: %u bytes, first 0x%02X",
                 static_cast<unsigned>(packetLength), static_cast<unsigned>(packet[0]));
        (void)WriteSystemEventLog(adapter, EVENT_LOG_WAKE_UP_PACKET, 0, packet, LogLength(packetLength));
        wake.Flags |= WAKE_REASON_FLAG_PACKET;
        // The pointer is borrowed, not copied, so the packet must stay valid and unchanged until
        // the generator call below returns.
        wake.Packet = packet;
        wake.PacketLength = packetLength;
        wake.PacketPresent = 1;
    }
    WdiGeneratorEventIndicateWakeReason(adapter, port, &wake);
    // The wake is reported: its record is emptied (the second copy stays for the NetAdapterCx report).
    std::memset(adapter->Ind.WakePacket, 0, sizeof(adapter->Ind.WakePacket));
    // These clears, like the buffer's, must stay after the generator call: a caller may pass the
    // adapter's own WakePacket as the packet, and clearing it earlier would report zeros.
    adapter->Ind.WakePacketLength = 0;
    adapter->Ind.WakeValues[0] = 0;
    adapter->Ind.WakeValues[1] = 0;
    adapter->Wake.WakeReason = 0;
    adapter->Wake.WakeSubReason = 0;
    adapter->Wake.WakePatternIndex = 0;
}

NTSTATUS WdiEventIndicationApAssociationRequestReceived(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerRecord,
                                                        const UCHAR* request, ULONG requestLength,
                                                        const UCHAR* extra, ULONG extraLength)
{
    // The generator takes each length before its data, the reverse of this function's parameters,
    // so keep the pairs matched when changing either list.
    return WdiGeneratorEventIndicateApAssociationRequest(adapter, port, peerRecord, requestLength, request,
                                                         extraLength, extra);
}

// Reports the disassociation first, then settles what was waiting for it: a pending disconnect
// task and a pending request for association parameters. The result is that of the disassociation
// indication; later steps don't change it.
NTSTATUS WdiEventIndicationDisassociation(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG wdiStatus,
                                          ULONG callerCode)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Packed log record: port number at bytes 0 to 3, peer at 4 to 9, WDI status at 10 to 13,
    // caller's code at 14 to 17. Offsets 10 and 14 are not multiples of 4, hence memcpy instead of
    // ULONG stores. A null peer leaves its six bytes zero.
    UCHAR record[DISASSOC_LOG_SIZE] = {};
    const ULONG portNumber = port->PortNumber;
    std::memcpy(record, &portNumber, 4);
    if (peer != nullptr) {
        std::memcpy(record + 4, peer, 6);
    }
    std::memcpy(record + 10, &wdiStatus, 4);
    std::memcpy(record + 14, &callerCode, 4);
    const NTSTATUS told = WdiGeneratorEventIndicateDisassociation(adapter, port, peer, wdiStatus);
    (void)WriteSystemEventLog(adapter, EVENT_LOG_DISASSOC, 0, record, sizeof(record));
    // The disconnect task completes only after the OS has heard of the disassociation. Clearing
    // the flag makes this happen once, so a second disassociation doesn't complete the task again.
    if (port->Ind.DisconnectWaiting == 1) {
        WdiEventIndicationDisconnectComplete(adapter, port);
        port->Ind.DisconnectWaiting = 0;
    }
    // This flag belongs to the adapter, not the port: the first disassociation on any port uses it
    // up, and the request goes out for that port.
    if (adapter->Ind.AssocParamsRequest == 1) {
        (void)WdiGeneratorEventIndicateAssociationParametersRequest(adapter, port, ASSOC_PARAMS_REASON_PEER_LEFT);
        adapter->Ind.AssocParamsRequest = 0;
    }
    return told;
}

void WdiEventIndicationDisconnectComplete(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr) {
        return;
    }
    SendTaskCompletion(adapter, port, WDI_INDICATION_DISCONNECT_COMPLETE, STATUS_SUCCESS);
}

// Mode 1 completes the pending task with the given port id and status. Any other mode goes to the
// generator, and portId and status are then unused.
void WdiEventSetRadioState(PMP_ADAPTER adapter, USHORT portId, ULONG mode, NTSTATUS status)
{
    if (adapter == nullptr) {
        return;
    }
    if (mode == 1) {
        WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
        WdiEventSendStatusIndicationEx(adapter, &header, portId, WDI_INDICATION_SET_RADIO_STATE_COMPLETE, status, nullptr,
                                       0, WDI_INDICATION_MODE_TASK_COMPLETION);
        return;
    }
    WdiGeneratorSetRadioState(adapter);
}

void WdiEventIndicationFirmwareStalled(PMP_ADAPTER adapter, ULONG reasonBits)
{
    // The OS enables the reports with its platform-level device reset support (adapter configuration).
    if (adapter == nullptr || adapter->StaConnect.PldrSupported == 0) {
        return;
    }
    const ULONG mask = adapter->RegistryBlock.FwStallRecovery;
    // Every reported bit must be enabled in the mask. With mask 0x1, reason 0x1 is indicated but
    // 0x3 is not, since 0x3 & 0x1 gives 0x1. A reason of 0 always passes.
    if ((reasonBits & mask) != reasonBits) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "firmware stall 0x%X outside \"FwStallRecovery\" 0x%X: not indicated",
                 static_cast<unsigned>(reasonBits), static_cast<unsigned>(mask));
        return;
    }
    // No task stands behind this report, so it carries no header and goes out as unsolicited for
    // the adapter as a whole.
    WdiEventSendStatusIndicationEx(adapter, nullptr, WDI_PORT_ID_ADAPTER, WDI_INDICATION_FIRMWARE_STALLED,
                                   STATUS_SUCCESS, nullptr, 0, WDI_INDICATION_MODE_UNSOLICITED);
}

void WdiEventIndicationFtAssocParamsNeeded(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* target)
{
    WdiGeneratorEventIndicateFtAssocParamsNeeded(adapter, port, target);
}

void WdiEventIndicationP2PSendFrameComplete(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* record,
                                            ULONG recordLength, NTSTATUS status)
{
    // The length check covers the fixed reads at bytes 4 to 9, 30 and 31, and keeps the body
    // length subtraction from wrapping below zero.
    if (adapter == nullptr || port == nullptr || record == nullptr || recordLength < P2P_SENT_FRAME_HEADER_SIZE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_WDI, "sent Wi-Fi Direct frame record of %u bytes: nothing indicated",
                 static_cast<unsigned>(recordLength));
        return;
    }
    // Seven bytes are filled: the six-byte address from record offset 4, then record byte 31.
    UCHAR summary[P2P_SENT_FRAME_SUMMARY_SIZE];
    std::memcpy(summary, record + 4, 6);
    summary[6] = record[31];
    const UCHAR type = record[30];
    const UCHAR* body = record + P2P_SENT_FRAME_HEADER_SIZE;
    // A record of just the header gives length 0, and body then points one past its end and must
    // not be read.
    const ULONG bodyLength = recordLength - P2P_SENT_FRAME_HEADER_SIZE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "sent Wi-Fi Direct frame %s status 0x%08X", DecodeP2PFrameType(type),
             static_cast<unsigned>(status));
    // The frames that end the device's exchange put it back to idle before the OS hears of the send:
    // an OS that scans at once (for the group it has just formed) finds the device free.
    if (port->PortType == WFD_DEVICE &&
        (type == P2P_FRAME_GO_NEGOCIATION_CONFIRM || type == P2P_FRAME_INVITE_REQ || type == P2P_FRAME_INVITE_RSP ||
         type == P2P_FRAME_PROVISION_REQ || type == P2P_FRAME_PROVISION_RSP)) {
        // The state is tested and changed under one hold of the lock, so no other holder can
        // change it in between. States at or below idle are left alone. The lock is released
        // before the OS is told, so the generator never runs under it.
        const KIRQL irql = P2pStateLockAcquire(port);
        if (port->P2pMsState > P2pMs_STATE_IDLE) {
            WriteOnce(port->P2pMsState, P2pMs_STATE_IDLE);
        }
        P2pStateLockRelease(port, irql);
    }
    // The frame type picks which send task completes. The negotiation confirm goes with the
    // responses, although it ends the exchange.
    switch (type) {
    case P2P_FRAME_GO_NEGOCIATION_REQ:
    case P2P_FRAME_INVITE_REQ:
    case P2P_FRAME_DEV_DIS_REQ:
    case P2P_FRAME_PROVISION_REQ:
        WdiGeneratorP2PSendRequestActionComplete(adapter, port, summary, body, bodyLength, status);
        break;
    case P2P_FRAME_GO_NEGOCIATION_RSP:
    case P2P_FRAME_GO_NEGOCIATION_CONFIRM:
    case P2P_FRAME_INVITE_RSP:
    case P2P_FRAME_DEV_DIS_RSP:
    case P2P_FRAME_PROVISION_RSP:
        WdiGeneratorP2PSendResponseActionComplete(adapter, port, summary, body, bodyLength, status);
        if (type == P2P_FRAME_PROVISION_RSP && (adapter->RegistryBlock.CertReg & CERT_REG_P2P_PROVISION) != 0 &&
            adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & P2P_CONCURRENCY_FLAG) != 0) {
            adapter->Ind.P2pCertification = 1;
        }
        break;
    // Any other type has been traced only: no completion is sent and the port's state was not
    // touched.
    default:
        return;
    }
}

void WdiEventIndicationSendActionComplete(PMP_ADAPTER adapter, PMP_PORT port, UCHAR request, NTSTATUS status)
{
    // A transaction id of 0 means no task is recorded in the header copy, so there is nothing to
    // complete.
    if (adapter == nullptr || port == nullptr || adapter->Wdi.CntlBlock.HeaderCopy.TransactionId == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_WDI, "action-frame send complete: no task recorded");
        return;
    }
    // A nonzero request completes the request-frame task, zero the response-frame task. Unlike the
    // Wi-Fi Direct path above, no frame data goes with it.
    SendTaskCompletion(adapter, port,
                       request != 0 ? WDI_INDICATION_SEND_REQUEST_ACTION_FRAME_COMPLETE
                                    : WDI_INDICATION_SEND_RESPONSE_ACTION_FRAME_COMPLETE,
                       status);
}

// Ends the pending discovery task, always with success; there is no way to pass a failure. A null
// port is accepted and reported as id 0.
void WdiP2pDiscoverComplete(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr) {
        return;
    }
    SendTaskCompletion(adapter, port, WDI_INDICATION_P2P_DISCOVERY_COMPLETE, STATUS_SUCCESS);
}
