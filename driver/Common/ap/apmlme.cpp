// The soft access point's MLME side.
#include "Common/ap/apmlme.h"

#include <cstring>

#include "Common/ap/apassoc.h"
#include "Common/ap/apauth.h"
#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apsanity.h"
#include "Common/ap/apwpa.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"

#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr UCHAR kSubtypeFirstAction = 13;
// Counted from the frame's start: the 24-byte management header, then the category byte at 24,
// then the OUI and its type byte at 25 to 28. The subtype follows at 29.
constexpr ULONG kVendorOuiOffset = 25;
constexpr ULONG kP2pSubtypeOffset = 29;
// Categories up to this value serve as their own message number; 21 is passed on as 21, while 22
// becomes MT2_ACTION_VENDOR_OTHER.
constexpr UCHAR kCategoryMax = 21;
constexpr UCHAR kP2pSubtypeMax = 3;
constexpr UCHAR kP2pRoleAutonomousGo = 16;

// Messages of the station sync machine a probe response or beacon goes to while a scan runs beside a
// listening Wi-Fi Direct device port.
constexpr ULONG kSyncBeacon = 3;
constexpr ULONG kSyncProbeRsp = 4;

// A scan runs while the adapter's Wi-Fi Direct device port listens: probe responses and beacons go to
// the station's sync machine.
bool ScanBesideListeningDevice(PMP_ADAPTER adapter)
{
    if ((AdapterGetFlags(adapter) & ADAPTER_FLAG_SCANNING) == 0) {
        return false;
    }
    for (PMP_PORT p : adapter->PortList) {
        // PortList may have empty slots, hence the null test before the port is read. One
        // listening device port is enough, whichever port the frame came in on.
        if (p != nullptr && p->PortType == WFD_DEVICE && p->P2pListenState >= 1) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Chooses the state machine and message for a received frame from its type, subtype and, for some
// subtypes, a few body bytes. FALSE means that no machine takes the frame; *machine is then left
// unwritten, and *msg must not be used.
BOOLEAN ApMlmeMsgTypeSubst(PMP_ADAPTER adapter, PMP_PORT port, const void* frame, ULONG frameLen, PULONG machine,
                           PULONG msg)
{
    const auto* f = static_cast<const UCHAR*>(frame);
    if (adapter == nullptr || port == nullptr || f == nullptr || frameLen < MGMT_HEADER_SIZE) {
        return FALSE;
    }
    // The first frame control byte holds the type in bits 2-3 and the subtype in bits 4-7: 0xB0 is
    // type 0, subtype 11, an authentication frame.
    const UCHAR fc0 = f[0];
    // EAPOL frames of the stations go to the EAPOL-key machine by their packet type, or, while WPS
    // provisioning runs, to the WPS machine; the MLME handler serves neither, so they are consumed
    // there without effect (the OS runs the access point's handshakes).
    if ((fc0 & DOT11_FC0_TYPE_MASK) == DOT11_FC0_TYPE_DATA) {
        if (port->Ap.ProvisioningState < AP_PROVISIONING_WPS) {
            // The length test comes first so that the packet type byte is read only when the frame
            // reaches that far. The WPS branch below does the same with the EAP code, the later of
            // its two bytes.
            if (frameLen < DOT11_EAPOL_TYPE_OFFSET + 1 || !ApWpaEapolMsgTypeSubst(f[DOT11_EAPOL_TYPE_OFFSET], msg)) {
                return FALSE;
            }
            *machine = MLME_AP_EAPOL_STATE_MACHINE;
            return TRUE;
        }
        if (frameLen < DOT11_EAP_CODE_OFFSET + 1 || !WscMsgTypeSubst(f[DOT11_EAPOL_TYPE_OFFSET], f[DOT11_EAP_CODE_OFFSET], msg)) {
            return FALSE;
        }
        *machine = MLME_WPS_STATE_MACHINE;
        return TRUE;
    }
    // Data frames have returned by now, so this turns away control frames and the reserved type,
    // leaving management frames for the switch.
    if ((fc0 & DOT11_FC0_TYPE_MASK) != 0) {
        return FALSE;
    }
    const UCHAR subtype = static_cast<UCHAR>(fc0 >> 4);
    // Action frames, subtypes 13 and 14, are taken only while the port's current wireless mode
    // includes HT.
    if (subtype >= kSubtypeFirstAction && !PhyModeHasHt(port->WirelessMode)) {
        return FALSE;
    }
    switch (subtype) {
    case 0: *machine = MLME_AP_ASSOC_STATE_MACHINE; *msg = AP_MT2_PEER_ASSOC_REQ; return TRUE;
    case 2: *machine = MLME_AP_ASSOC_STATE_MACHINE; *msg = AP_MT2_PEER_REASSOC_REQ; return TRUE;
    case 4: *machine = MLME_AP_SYNC_STATE_MACHINE; *msg = AP_MT2_PEER_PROBE_REQ; return TRUE;
    case 5:
        if (ScanBesideListeningDevice(adapter)) {
            *machine = MLME_SYNC_STATE_MACHINE;
            *msg = kSyncProbeRsp;
        } else {
            *machine = MLME_AP_SYNC_STATE_MACHINE;
            *msg = AP_MT2_PEER_PROBE_RSP;
        }
        return TRUE;
    case 8:
        if (ScanBesideListeningDevice(adapter)) {
            *machine = MLME_SYNC_STATE_MACHINE;
            *msg = kSyncBeacon;
        } else {
            *machine = MLME_AP_SYNC_STATE_MACHINE;
            *msg = AP_MT2_PEER_BEACON;
        }
        return TRUE;
    case 10: *machine = MLME_AP_ASSOC_STATE_MACHINE; *msg = AP_MT2_PEER_DISASSOC_REQ; return TRUE;
    case 11: {
        if (frameLen < DOT11_AUTH_SEQ_OFFSET + 2) {
            return FALSE;
        }
        // The sequence number is little-endian: bytes 03 00 read as 3. Stations send 1 and 3; 2
        // and 4 are an access point's answers and are not taken here.
        const USHORT seq = static_cast<USHORT>(f[DOT11_AUTH_SEQ_OFFSET] | (f[DOT11_AUTH_SEQ_OFFSET + 1] << 8));
        if (seq != 1 && seq != 3) {
            return FALSE;
        }
        *machine = MLME_AP_AUTH_RSP_STATE_MACHINE;
        *msg = AP_MT2_PEER_AUTH;
        return TRUE;
    }
    case 12: *machine = MLME_AP_AUTH_RSP_STATE_MACHINE; *msg = AP_MT2_PEER_DEAUTH; return TRUE;
    case 13:
    case 14:
        break;
    default:
        return FALSE;
    }
    if (frameLen < DOT11_ACTION_CATEGORY_OFFSET + 1) {
        return FALSE;
    }
    // The top bit marks an action frame returned as an error and is not part of the category, so
    // 0x83 is handled as category 3.
    const UCHAR category = static_cast<UCHAR>(f[DOT11_ACTION_CATEGORY_OFFSET] & 0x7F);
    if (category == DOT11_CATEGORY_VENDOR) {
        // At least 30 bytes are needed. That covers the subtype byte read below as well as the OUI
        // and type compared here.
        if (frameLen < kP2pSubtypeOffset + 1 ||
            std::memcmp(f + kVendorOuiOffset, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P)) != 0) {
            return FALSE;
        }
        // Any of three signs of a group owner will do: this port is an active one, its group mode
        // is the autonomous one, or the adapter's role flags say that one is up. The last is kept
        // per adapter, so it also lets the frame through on another port.
        const bool go = (port->Active != 0 && port->PortType == WFD_GO) ||
                        port->P2pGroupMode == kP2pRoleAutonomousGo ||
                        (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0);
        const UCHAR p2pSubtype = f[kP2pSubtypeOffset];
        // The subtype becomes the message number as it is, so values above 3 must be stopped here.
        if (!go || p2pSubtype > kP2pSubtypeMax) {
            return FALSE;
        }
        *machine = MLME_P2P_ACTION_STATE_MACHINE;
        *msg = p2pSubtype;
        return TRUE;
    }
    *machine = MLME_ACTION_STATE_MACHINE;
    *msg = category <= kCategoryMax ? category : MT2_ACTION_VENDOR_OTHER;
    return TRUE;
}

// Each machine has one state and never leaves it; every cell not named is Drop.
VOID ApAssocStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans)
{
    UNREFERENCED_PARAMETER(adapter);
    // This call comes first: it lays the Drop entries over the whole table, and the lines after it
    // replace single cells.
    StateMachineInit(machine, trans, AP_ASSOC_MACHINE_STATES, AP_ASSOC_MACHINE_MSGS, Drop, 0, 0);
    StateMachineSetAction(machine, 0, AP_MT2_MLME_DISASSOC_REQ, ApAssocDisassocReqAction);
    StateMachineSetAction(machine, 0, AP_MT2_PEER_DISASSOC_REQ, ApAssocPeerDisassocReqAction);
    StateMachineSetAction(machine, 0, AP_MT2_PEER_ASSOC_REQ, ApAssocPeerAssocReqAction);
    // Association and reassociation share one action, which has to tell them apart by itself from
    // the queued element.
    StateMachineSetAction(machine, 0, AP_MT2_PEER_REASSOC_REQ, ApAssocPeerAssocReqAction);
    StateMachineSetAction(machine, 0, AP_MT2_PEER_CLEANUP, ApPeerCleanupAction);
}

VOID ApAuthStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans)
{
    UNREFERENCED_PARAMETER(adapter);
    StateMachineInit(machine, trans, AP_AUTH_MACHINE_STATES, AP_AUTH_MACHINE_MSGS, Drop, 0, 0);
    // Only the driver's own request is handled here. Authentication and deauthentication frames
    // from stations go to the response machine set up below.
    StateMachineSetAction(machine, 0, AP_MT2_MLME_DEAUTH_REQ, ApAuthDeauthReqAction);
}

VOID ApAuthRspStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans)
{
    StateMachineInit(machine, trans, AP_AUTH_RSP_MACHINE_STATES, AP_AUTH_RSP_MACHINE_MSGS, Drop, 0, 0);
    StateMachineSetAction(machine, 0, AP_MT2_PEER_AUTH, ApAuthPeerAuthAtAuthRspIdleAction);
    StateMachineSetAction(machine, 0, AP_MT2_PEER_DEAUTH, ApAuthPeerDeauthReqAction);
    // The shared-key challenges come from the adapter's generator.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LfsrSeedSet(adapter, static_cast<ULONG>(now.QuadPart));
}

VOID ApSyncStateMachineInit(PMP_ADAPTER adapter, PSTATE_MACHINE machine, PSTATE_MACHINE_FUNC* trans)
{
    UNREFERENCED_PARAMETER(adapter);
    StateMachineInit(machine, trans, AP_SYNC_MACHINE_STATES, AP_SYNC_MACHINE_MSGS, Drop, 0, 0);
    StateMachineSetAction(machine, 0, AP_MT2_PEER_PROBE_REQ, ApSyncMlmeSyncPeerProbeReqAction);
    // There is no entry for AP_MT2_PEER_BEACON, so the beacons that ApMlmeMsgTypeSubst sends to
    // this machine end in Drop.
    StateMachineSetAction(machine, 0, AP_MT2_PEER_PROBE_RSP, ApSyncMlmeSyncPeerProbeRspAction);
}

namespace {

constexpr ULONG kOwnerApSync = 0xA0A3;
constexpr ULONG kSecondPort = 1;
constexpr ULONG kP2pAnswerAnySsid = 0x00000001u;

// The SSID rule of probe answers: the wildcard (unless the SSID is hidden), the port's own SSID, and
// on a group owner the Wi-Fi Direct SSIDs.
bool ProbeWanted(PMP_ADAPTER adapter, PMP_PORT port, const AP_PROBE_REQ_INFO& request)
{
    const AP_PORT_BLOCK& ap = port->Ap;
    // An empty SSID is decided here alone: with HiddenSsid set the answer is no, even on a group
    // owner that answers any SSID.
    if (request.SsidLen == 0) {
        return ap.HiddenSsid == 0;
    }
    // The bound on the stored length keeps the comparison inside the SSID arrays. HiddenSsid plays
    // no part here, so a station that names a hidden network still gets an answer.
    if (ap.SsidLen <= AP_SSID_MAX && request.SsidLen == ap.SsidLen &&
        std::memcmp(request.Ssid, ap.Ssid, ap.SsidLen) == 0) {
        return true;
    }
    if (port->OpMode == PORT_OP_MODE_GO) {
        // A prefix match: a longer SSID that begins with the Wi-Fi Direct wildcard is answered
        // too. The length test keeps a shorter request from being compared past its end.
        if (request.SsidLen >= kP2pWildcardSsidLen &&
            std::memcmp(request.Ssid, kP2pWildcardSsid, kP2pWildcardSsidLen) == 0) {
            return true;
        }
        if (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & kP2pAnswerAnySsid) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Checks the request, applies the SSID rule, then builds the response in an MLME buffer and sends
// it. Each failure on the way ends silently for the requester, apart from a trace when no buffer
// is free.
VOID ApSyncMlmeSyncPeerProbeReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    // The port answers probe requests itself once its access point runs (the access-point-started byte,
    // which the receive intake also checks); otherwise the firmware answers.
    if (port->PortNumber == kSecondPort && ReadOnce(port->Mlme.ApStarted) == 0 && port->OpMode != PORT_OP_MODE_GO) {
        return;
    }
    AP_PROBE_REQ_INFO request;
    // The order matters: request is filled by the sanity check, and ProbeWanted reads it only when
    // that check has passed.
    if (!ApSanityPeerProbeReqSanity(adapter, port, elem->Msg, elem->MsgLen, &request) ||
        !ProbeWanted(adapter, port, request)) {
        return;
    }
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApSync, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "access point: no MLME buffer for a probe response");
        return;
    }
    ULONG length = 0;
    // The builder gets the request's SSID and length as writable scratch, so ProbeWanted must have
    // read them before this call. Capabilities the station did not send are marked by a flag of 0.
    MgntPktConstructAPProbRspFrame(adapter, port, elem, request.Addr2, request.Ssid, &request.SsidLen, buffer, &length,
                                   request.HtCapLen != 0 ? 1 : 0, request.HtCap, request.VhtCapLen != 0 ? 1 : 0,
                                   request.VhtCap);
    // Nothing was built, so the buffer is given back here. Otherwise it goes along with the send
    // call and is not touched again in this function.
    if (length == 0) {
        MlmeFreeMemory(adapter, buffer);
        return;
    }
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, FALSE);
}

// Serves group owners only: the parsed response is passed on to the Wi-Fi Direct discovery code
// together with the port's primary channel. The entry it returns is not used here.
VOID ApSyncMlmeSyncPeerProbeRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || port->OpMode != PORT_OP_MODE_GO) {
        return;
    }
    AP_BEACON_INFO response;
    if (!ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, elem->Msg, elem->MsgLen, &response)) {
        return;
    }
    P2P_DISCO_ENTRY* entry = nullptr;
    (void)PeerP2pBeaconProbeRspAtScan(adapter, port, elem, response.CapabilityInfo, port->Channel.PrimaryChannel,
                                      &entry);
}

namespace {

// Completes, as failed, every frame the dequeue hands out of the station's power-save queue.
template <class Dequeue>
VOID FlushPsQueue(PMP_ADAPTER adapter, ULONG queueIndex, Dequeue dequeue)
{
    // The bound guards the dequeue functions called below, which get the same queue index.
    if (adapter == nullptr || queueIndex >= TX_UC_PSQ_COUNT) {
        return;
    }
    // Runs until the dequeue returns null, so each call must take its record off the queue. Every
    // record is completed to NDIS with STATUS_UNSUCCESSFUL, which tells the sender that the frame
    // was not sent.
    while (PTX_DMAQ_DESC record = dequeue()) {
        PlatformIndicateXmitPktToNdis(adapter, record, STATUS_UNSUCCESSFUL);
    }
}

}  // namespace

// Drops the group-addressed frames held for one port. These are picked by port index rather than
// by station queue, so the bound in FlushPsQueue does not fit and the loop stands on its own.
VOID APFlushBmcPsQueue(PMP_ADAPTER adapter, ULONG portIndex)
{
    if (adapter == nullptr) {
        return;
    }
    while (PTX_DMAQ_DESC record = TxBmcPsqDequeue(adapter, portIndex)) {
        PlatformIndicateXmitPktToNdis(adapter, record, STATUS_UNSUCCESSFUL);
    }
}

// Empties the whole station queue, whichever port or peer its frames belong to; the two variants
// below are narrower.
VOID APFlushPendingTxQueue(PMP_ADAPTER adapter, ULONG queueIndex)
{
    FlushPsQueue(adapter, queueIndex, [&] { return TxUcPsqDequeue(adapter, queueIndex); });
}

// Fails only the frames of the given port and leaves those of other ports in the same queue.
VOID APFlushPendingTxQueueByPort(PMP_ADAPTER adapter, ULONG queueIndex, USHORT portIndex)
{
    FlushPsQueue(adapter, queueIndex, [&] { return TxUcPsqDequeueByPort(adapter, queueIndex, portIndex); });
}

// Fails only the frames for one peer. The queue index and the address make the selection; the port
// index has no effect.
VOID APFlushPendingTxQueueByPeer(PMP_ADAPTER adapter, ULONG queueIndex, USHORT portIndex, const UCHAR* address)
{
    UNREFERENCED_PARAMETER(portIndex);
    // Without an address there is nothing to match, so the queue is left as it is rather than
    // emptied.
    if (address == nullptr) {
        return;
    }
    FlushPsQueue(adapter, queueIndex, [&] { return TxUcPsqDequeueByPeerAddr(adapter, queueIndex, address); });
}
