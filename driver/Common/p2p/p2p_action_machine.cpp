// MLME machine 17, the P2P action machine: the P2P action frames between a group owner and its peers
// (notice of absence, presence request and response, GO discoverability request) and the GAS frames
// of P2P service discovery. One state; the received frames come as messages 0..3 by their subtype,
// the frames to send as messages 5..11 with a 7-byte body {index, peer address}.
#include "Common/dot11_frame.h"
#include "Common/byteorder.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kVendorHeadLen = 31;   // header, category, OUI and type, subtype, dialog token
constexpr ULONG kVendorActionTokenOffset = 30;  // dialog token of a P2P action frame
constexpr ULONG kElementOffset = 31;   // its P2P element
constexpr UCHAR kSubtypePresenceRsp = 2;
constexpr UCHAR kSubtypePresenceReq = 1;
constexpr UCHAR kSubtypeGoDiscReq = 3;
constexpr ULONG kGasInitialRequestLen = 47;
constexpr ULONG kGasInitialResponseLen = 52;
constexpr ULONG kGasComebackRequestLen = 27;
constexpr ULONG kGasComebackResponseLen = 53;
constexpr ULONG kNoaDescriptorLen = 13;
constexpr ULONG kNoaHeadLen = 2;  // index, CTWindow and OppPS
constexpr ULONG kPresenceDuration = 51200;
constexpr ULONG kPresenceInterval = 102400;

void TraceFrame(const UCHAR* frame, ULONG length)
{
    for (ULONG i = 0; i < length; i += 9) {
        UCHAR row[9] = {};
        const ULONG n = length - i < 9 ? length - i : 9;
        PlatformMoveMemory(row, frame + i, n);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "%02x %02x %02x %02x %02x %02x %02x %02x %02x", row[0], row[1], row[2],
                 row[3], row[4], row[5], row[6], row[7], row[8]);
    }
}

// The port and the {index, peer address} body of a send request.
bool SendRequest(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, PMP_PORT* port, PUCHAR index, const UCHAR** peer)
{
    *port = MlmeQueueElemPort(adapter, elem);
    if (*port == nullptr) {
        return false;
    }
    if (elem->MsgLen < P2P_ACTION_SEND_BODY_LEN) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2P action message %u with a body of %u bytes dropped",
                 static_cast<unsigned>(elem->MsgType), static_cast<unsigned>(elem->MsgLen));
        return false;
    }
    *index = elem->Msg[0];
    *peer = elem->Msg + 1;
    return true;
}

// The Notice of Absence attribute of the P2P element that a received P2P action frame carries at byte
// 31: its id byte when the element and the attribute lie inside the frame, else null.
const UCHAR* NoaAttributeOf(PMLME_QUEUE_ELEM elem, PUSHORT attributeLength)
{
    const ULONG length = elem->MsgLen;
    const UCHAR* e = elem->Msg + kElementOffset;
    if (length < kElementOffset + P2P_IE_HEAD_LEN || e[0] != P2P_IE_ID || e[1] < 4 ||
        kElementOffset + 2u + e[1] > length || !PlatformEqualMemory(e + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P))) {
        return nullptr;
    }
    P2P_ATTR_WALK walk;
    P2pAttrWalkInit(&walk, e + P2P_IE_HEAD_LEN, e[1] - 4u);
    while (P2pAttrWalkNext(&walk)) {
        if (walk.Id == P2P_ATTR_NOTICE_OF_ABSENCE && walk.Length >= kNoaHeadLen &&
            (walk.Length - kNoaHeadLen) % kNoaDescriptorLen == 0) {
            *attributeLength = walk.Length;
            return walk.Body - P2P_ATTR_HEAD_LEN;
        }
    }
    return nullptr;
}

// The next dialog token of a sequence: 255 wraps to 1, never 0.
UCHAR NextToken(UCHAR token) { return static_cast<UCHAR>(token == 255 ? 1 : token + 1); }

// Sends a GAS frame of service discovery: addr1 the peer, addr2 and addr3 the port's own address.
void SendGas(PMP_ADAPTER adapter, PMP_PORT port, UCHAR action, const UCHAR* peer, const UCHAR* body, ULONG bodyLen)
{
    PUCHAR frame = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_P2P_ACTION_STATE_MACHINE, &frame)) || frame == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "GAS action %u: no frame buffer", static_cast<unsigned>(action));
        return;
    }
    BuildActionMacHeader(adapter, port, frame, peer, port->MacAddress);
    frame[24] = DOT11_CATEGORY_PUBLIC;
    frame[25] = action;
    frame[26] = port->P2pServDiscToken;
    if (body != nullptr && bodyLen != 0) {
        PlatformMoveMemory(frame + 27, body, bodyLen);
    }
    (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, frame, 27 + bodyLen, P2P_ACTION_TX_REPORT_ID);
}

// The service query of the initial request from the advertisement protocol element on: ANQP, query
// length 14, vendor info 0xDDDD of 10 bytes with the P2P OUI, service update indicator 1, one query
// TLV of length 2: protocol type 0 (all) and the transaction id.
ULONG WriteServiceTlv(PUCHAR to, UCHAR transactionId)
{
    const UCHAR head[] = {0x6C, 0x02, 0x00, 0x00};
    PlatformMoveMemory(to, head, sizeof(head));
    WriteLe16(to + 4, 14);
    WriteLe16(to + 6, 0xDDDD);
    WriteLe16(to + 8, 10);
    PlatformMoveMemory(to + 10, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    WriteLe16(to + 14, 1);
    WriteLe16(to + 16, 2);
    to[18] = 0;
    to[19] = transactionId;
    return 20;
}

// The service response of the initial and the comeback response, laid out as the query: response
// length 15, vendor info of 11 bytes, and a response TLV of length 3 that carries the service status
// (0, success) after the protocol type and the transaction id, as every response TLV does.
constexpr ULONG kServiceResponseLen = 21;
ULONG WriteServiceResponse(PUCHAR to, UCHAR transactionId)
{
    (void)WriteServiceTlv(to, transactionId);
    WriteLe16(to + 4, 15);
    WriteLe16(to + 8, 11);
    WriteLe16(to + 16, 3);
    to[20] = P2P_STATUS_SUCCESS;
    return kServiceResponseLen;
}

}  // namespace

void P2pActionFrameSend(PMP_ADAPTER adapter, PMP_PORT port, UCHAR subtype, UCHAR token, const UCHAR* attributes,
                        ULONG attributesLen, const UCHAR* peer)
{
    if (adapter == nullptr || port == nullptr || peer == nullptr) {
        return;
    }
    if (attributes == nullptr) {
        attributesLen = 0;
    }
    if (kVendorHeadLen + attributesLen > MLME_BUFFER_SIZE) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2P action frame with %u attribute bytes dropped",
                 static_cast<unsigned>(attributesLen));
        return;
    }
    PUCHAR frame = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_P2P_ACTION_STATE_MACHINE, &frame)) || frame == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "P2P action subtype %u: no frame buffer",
                 static_cast<unsigned>(subtype));
        return;
    }
    BuildActionMacHeader(adapter, port, frame, peer, peer);
    frame[24] = DOT11_CATEGORY_VENDOR;
    PlatformMoveMemory(frame + 25, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    frame[29] = subtype;
    // A presence request or response carries the token of its exchange; any other frame starts an
    // exchange of its own with the port's next token.
    if (subtype != kSubtypePresenceRsp && subtype != kSubtypePresenceReq) {
        port->P2pActionToken = NextToken(port->P2pActionToken);
        token = port->P2pActionToken;
    }
    frame[kVendorActionTokenOffset] = token;
    if (attributesLen != 0) {
        PlatformMoveMemory(frame + kVendorHeadLen, attributes, attributesLen);
    }
    const ULONG length = kVendorHeadLen + attributesLen;
    TraceFrame(frame, length);
    (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, frame, length, P2P_ACTION_TX_REPORT_ID);
}

// ---- received P2P action frames ---------------------------------------------------------------------------
VOID P2pActionPeerNoaAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, elem->WlanIdx);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "notice of absence of an unknown sender %u",
                 static_cast<unsigned>(elem->WlanIdx));
        return;
    }
    if (port->P2pConnectState != P2P_I_AM_CLIENT_OP || elem->WlanIdx >= MAC_TABLE_POOL_SIZE) {
        return;
    }
    port->P2pGoWlanIndex = elem->WlanIdx;
    USHORT attributeLength = 0;
    const UCHAR* attribute = NoaAttributeOf(elem, &attributeLength);
    if (attribute == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "notice of absence without a well-formed attribute");
        return;
    }
    const UCHAR index = attribute[P2P_ATTR_HEAD_LEN];
    if (index == entry->P2pLastToken) {
        return;  // the schedule of this index is applied already
    }
    entry->P2pLastToken = index;
    entry->P2pNoaCtWindow = attribute[P2P_ATTR_HEAD_LEN + 1];
    (void)P2pHandleNoAAttribute(adapter, port, entry, attribute);
}

VOID P2pActionPeerPresReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    if (elem->WlanIdx >= MAC_TABLE_POOL_SIZE) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "presence request of WLAN index %u",
                 static_cast<unsigned>(elem->WlanIdx));
        return;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, elem->WlanIdx);
    if (entry == nullptr || elem->MsgLen <= kVendorActionTokenOffset) {
        return;
    }
    // One descriptor is asked for; any other shape is refused in the answer.
    USHORT attributeLength = 0;
    const UCHAR* attribute = NoaAttributeOf(elem, &attributeLength);
    entry->P2pReqNoaCount = 0;
    if (attribute != nullptr && attributeLength == kNoaHeadLen + kNoaDescriptorLen) {
        const UCHAR* descriptor = attribute + P2P_ATTR_HEAD_LEN + kNoaHeadLen;
        entry->P2pReqNoaCount = descriptor[0];
        entry->P2pReqNoaDuration = ReadLe32(descriptor + 1);
        entry->P2pReqNoaInterval = ReadLe32(descriptor + 5);
        entry->P2pReqNoaStart = ReadLe32(descriptor + 9);
    }
    entry->P2pLastToken = elem->Msg[kVendorActionTokenOffset];
    UCHAR body[P2P_ACTION_SEND_BODY_LEN];
    body[0] = elem->WlanIdx;
    PlatformMoveMemory(body + 1, entry->Addr, P2P_ADDR_LEN);
    (void)MlmeEnqueue(adapter, port, MLME_P2P_ACTION_STATE_MACHINE, P2P_ACTION_MSG_PRES_RSP, sizeof(body), body);
}

VOID P2pActionPeerPresRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(adapter);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "presence response of WLAN index %u",
             static_cast<unsigned>(elem != nullptr ? elem->WlanIdx : 0xFF));
}

VOID P2pActionPeerGoDiscReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(adapter);
    if (elem != nullptr) {
        TraceFrame(elem->Msg, elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE);
    }
}

// ---- frames to send -----------------------------------------------------------------------------------------
VOID P2pActionPresReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(elem);
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port == nullptr) {
        return;
    }
    PMAC_TABLE_ENTRY client = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_P2P_CLIENT);
    if (client == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "presence request without a client entry");
        return;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_STA);
    if (adapter->OpMode == ADAPTER_OP_MODE_GO && client->Valid != 0) {
        entry = client;
    }
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "presence request without the group owner's entry");
        return;
    }
    for (int step = 0; step < 2; ++step) {
        entry->P2pPresToken = static_cast<UCHAR>(entry->P2pPresToken == 255 ? 1 : entry->P2pPresToken + 1);
    }
    port->P2pReqPresDuration = kPresenceDuration;
    port->P2pReqPresInterval = kPresenceInterval;
    port->P2pReqPresStart = 0;
    port->P2pState.PresenceRequest = 1;
    UCHAR element[24] = {P2P_IE_ID, 22, 0, 0, 0, 0, P2P_ATTR_NOTICE_OF_ABSENCE, 15, 0};
    PlatformMoveMemory(element + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    element[9] = entry->P2pPresToken;
    element[10] = 0;
    element[11] = 1;
    WriteLe32(element + 12, kPresenceDuration);
    WriteLe32(element + 16, kPresenceInterval);
    WriteLe32(element + 20, 0);
    P2pActionFrameSend(adapter, port, kSubtypePresenceReq, entry->P2pPresToken, element, sizeof(element), entry->Addr);
}

VOID P2pActionPresRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = nullptr;
    UCHAR index = 0;
    const UCHAR* peer = nullptr;
    if (!SendRequest(adapter, elem, &port, &index, &peer)) {
        return;
    }
    PMAC_TABLE_ENTRY entry = index < MAC_TABLE_POOL_SIZE ? MlmeSyncMacTabMatchedWlanIdx(port, index) : nullptr;
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "presence response to WLAN index %u without an entry",
                 static_cast<unsigned>(index));
        return;
    }
    UCHAR element[15] = {P2P_IE_ID, 8, 0, 0, 0, 0, P2P_ATTR_STATUS, 1, 0, P2P_STATUS_INVALID_PARAMETERS};
    PlatformMoveMemory(element + 2, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P));
    ULONG length = 10;
    const bool accepted = entry->P2pReqNoaCount == 1 || entry->P2pReqNoaCount == 2;
    if (accepted) {
        element[1] = 13;
        element[9] = P2P_STATUS_SUCCESS;
        const UCHAR noa[5] = {P2P_ATTR_NOTICE_OF_ABSENCE, 2, 0, entry->P2pLastToken, port->P2pCtWindow};
        PlatformMoveMemory(element + 10, noa, sizeof(noa));
        length = 15;
        port->P2pState.PresenceResponse = 1;
    }
    P2pActionFrameSend(adapter, port, kSubtypePresenceRsp, entry->P2pLastToken, element, length, peer);
    if (accepted) {
        // The accepted request's schedule becomes the group owner's own, announced under the index the
        // response gave.
        (void)P2pStartOwnNoA(adapter, port, entry->P2pLastToken, entry->P2pReqNoaCount, entry->P2pReqNoaDuration,
                             entry->P2pReqNoaInterval, entry->P2pReqNoaStart);
    }
}

VOID P2pActionGoDiscReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = nullptr;
    UCHAR index = 0;
    const UCHAR* peer = nullptr;
    if (!SendRequest(adapter, elem, &port, &index, &peer)) {
        return;
    }
    if (index < P2P_TABLE_LIMIT && adapter->P2pBlock != nullptr) {
        P2P_GROUP_ENTRY& entry = adapter->P2pBlock->GroupTable[index];
        entry.State = P2PSTATE_WAIT_GO_DISCO_ACK;
        entry.GoDiscoverability = 0;
        entry.DevDiscTicks = 0;
    }
    P2pActionFrameSend(adapter, port, kSubtypeGoDiscReq, 0, nullptr, 0, peer);
}

VOID P2pActionGasInitReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = nullptr;
    UCHAR index = 0;
    const UCHAR* peer = nullptr;
    if (!SendRequest(adapter, elem, &port, &index, &peer)) {
        return;
    }
    port->P2pServDiscTransId = static_cast<UCHAR>(port->P2pServDiscTransId + 1);
    port->P2pServDiscToken = NextToken(port->P2pServDiscToken);  // a new exchange, a new dialog token
    UCHAR body[kGasInitialRequestLen - 27];
    (void)WriteServiceTlv(body, port->P2pServDiscTransId);
    SendGas(adapter, port, DOT11_PUBLIC_GAS_INITIAL_REQUEST, peer, body, sizeof(body));
}

VOID P2pActionGasInitRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = nullptr;
    UCHAR index = 0;
    const UCHAR* peer = nullptr;
    if (!SendRequest(adapter, elem, &port, &index, &peer)) {
        return;
    }
    // The status at 27, the comeback delay at 29, the advertisement protocol element at 31 and the
    // vendor info from 37: where the initial response check reads them.
    UCHAR body[kGasInitialResponseLen - 27];
    static_assert(sizeof(body) == 4 + kServiceResponseLen, "status, delay, service response");
    WriteLe16(body, P2P_STATUS_SUCCESS);
    WriteLe16(body + 2, 0);  // no comeback delay: the answer is in this frame
    (void)WriteServiceResponse(body + 4, port->P2pServDiscTransId);
    SendGas(adapter, port, DOT11_PUBLIC_GAS_INITIAL_RESPONSE, peer, body, sizeof(body));
}

// The comeback request carries nothing after the dialog token.
VOID P2pActionGasComebackReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = nullptr;
    UCHAR index = 0;
    const UCHAR* peer = nullptr;
    if (SendRequest(adapter, elem, &port, &index, &peer)) {
        SendGas(adapter, port, DOT11_PUBLIC_GAS_COMEBACK_REQUEST, peer, nullptr, kGasComebackRequestLen - 27);
    }
}

// The comeback response: the status, the fragment id at 29 (0: the last and only fragment; the
// comeback response check reads its more-fragments bit there), no further comeback delay, then the
// advertisement protocol element and the service response.
VOID P2pActionGasComebackRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = nullptr;
    UCHAR index = 0;
    const UCHAR* peer = nullptr;
    if (!SendRequest(adapter, elem, &port, &index, &peer)) {
        return;
    }
    UCHAR body[kGasComebackResponseLen - 27];
    static_assert(sizeof(body) == 5 + kServiceResponseLen, "status, fragment id, delay, service response");
    WriteLe16(body, P2P_STATUS_SUCCESS);
    body[2] = 0;
    WriteLe16(body + 3, 0);
    (void)WriteServiceResponse(body + 5, port->P2pServDiscTransId);
    SendGas(adapter, port, DOT11_PUBLIC_GAS_COMEBACK_RESPONSE, peer, body, sizeof(body));
}

VOID P2pActionStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    StateMachineInit(machine, port->Mlme.P2pActionFunc, P2P_ACTION_MACHINE_STATES, P2P_ACTION_MACHINE_MSGS, Drop, 0,
                     0);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_PEER_NOA, P2pActionPeerNoaAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_PEER_PRES_REQ, P2pActionPeerPresReqAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_PEER_PRES_RSP, P2pActionPeerPresRspAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_PEER_GO_DISC_REQ, P2pActionPeerGoDiscReqAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_PRES_REQ, P2pActionPresReqAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_PRES_RSP, P2pActionPresRspAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_GO_DISC_REQ, P2pActionGoDiscReqAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_GAS_INIT_REQ, P2pActionGasInitReqAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_GAS_INIT_RSP, P2pActionGasInitRspAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_GAS_COMEBACK_REQ, P2pActionGasComebackReqAction);
    StateMachineSetAction(machine, 0, P2P_ACTION_MSG_GAS_COMEBACK_RSP, P2pActionGasComebackRspAction);
}

void P2pActionSendServDiscReq(PMP_ADAPTER adapter, PMP_PORT port, UCHAR entryIndex, const UCHAR* address)
{
    UNREFERENCED_PARAMETER(address);
    if (adapter == nullptr || adapter->P2pBlock == nullptr || port == nullptr || entryIndex >= P2P_TABLE_LIMIT) {
        return;
    }
    UCHAR body[P2P_ACTION_SEND_BODY_LEN];
    body[0] = entryIndex;
    PlatformMoveMemory(body + 1, adapter->P2pBlock->GroupTable[entryIndex].DeviceAddress, P2P_ADDR_LEN);
    PMP_PORT role = port->P2pRolePortIndex < MP_MAX_PORTS && adapter->PortList[port->P2pRolePortIndex] != nullptr
                        ? adapter->PortList[port->P2pRolePortIndex]
                        : port;
    (void)MlmeEnqueue(adapter, role, MLME_P2P_ACTION_STATE_MACHINE, P2P_ACTION_MSG_GAS_INIT_REQ, sizeof(body), body);
}

VOID p2pDevDiscRspPeriodic(PMP_ADAPTER adapter)
{
    constexpr UCHAR kStatusUnableToAccommodate = 2;
    constexpr UCHAR kAckTicks = 20;
    constexpr ULONG kTransmitter = 10;  // the kept request's transmitter and dialog token
    constexpr ULONG kToken = 31;
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    if (block == nullptr || (adapter->RegistryBlock.CertReg & 0x1u) == 0 ||
        (ReadOnce(block->P2pRoleFlags) & P2P_ROLE_GO_UP) == 0) {
        return;
    }
    // The answer goes from the port that kept the request when it passed it on to the client: the
    // device's role port for a request that reached the device port (the OS's Wi-Fi Direct device
    // carries its own role, so the requester addressed it), else port 0 (the driver's own formation).
    PMP_PORT device = MlmeSyncGetPortByType(adapter, WFD_DEVICE);
    if (device == nullptr) {
        return;
    }
    PMP_PORT keeper = adapter->PortList[0];
    PMP_PORT role = device->P2pRolePortIndex < MP_MAX_PORTS ? adapter->PortList[device->P2pRolePortIndex] : nullptr;
    if (role != nullptr && role->P2pDevDiscCount != 0) {
        keeper = role;
    }
    if (keeper == nullptr) {
        return;
    }
    for (P2P_GROUP_ENTRY& entry : block->GroupTable) {
        UCHAR status = 0xFF;
        if (entry.State == P2PSTATE_WAIT_GO_DISCO_ACK_SUCCESS) {
            status = P2P_STATUS_SUCCESS;
        } else if (entry.State == P2PSTATE_WAIT_GO_DISCO_ACK && entry.DevDiscTicks == kAckTicks) {
            status = kStatusUnableToAccommodate;
        }
        if (status != 0xFF) {
            entry.State = P2PSTATE_CLIENT_OPERATING;
            ULONG built = 0;
            (void)P2PSendDevDiscRsp(adapter, keeper, status, keeper->P2pDevDiscRequest[kToken],
                                    keeper->P2pDevDiscRequest + kTransmitter, &built);
        }
        ++entry.DevDiscTicks;
    }
}
