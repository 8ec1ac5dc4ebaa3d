// The station association machine (machine 1): the (re)association request and its answer, the
// disassociation the station sends and the one it receives, and the port's connection timers.
#include "Common/mlme/mlmeassoc.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2pms.h"
#include "Common/time_units.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhif_control.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kOwnerAssoc = 0x4153534F;  // "ASSO"
constexpr ULONG kLogSendAssocSeq1 = 0x4002040Bu;
constexpr ULONG kLogRecvAssocSeq2 = 0x4002040Cu;
constexpr USHORT kReasonMfpPolicy = 31;
constexpr UCHAR kTimeoutIntervalId = 56;
constexpr UCHAR kTimeoutComeback = 3;
constexpr UCHAR kMboAttrAssocRetryDelay = 8;

// The common end of an exchange: the machine goes idle before the result is confirmed, so that
// whatever the confirm sets off finds it in the state that accepts new requests. The timers are
// not touched here; callers cancel them where one may still be running.
void AssocEnd(PMP_ADAPTER adapter, PMP_PORT port, ULONG confirm, USHORT status)
{
    port->Mlme.AssocMachine.CurrState = ASSOC_STATE_IDLE;
    MlmeStaConfirm(adapter, port, confirm, status);
}

// The outcome of the cancel is not used. A timer that has already run has queued its message, and
// the state table decides by the state of that moment whether the message still has an action.
void MlmeAssocCancel(PPLATFORM_TIMER timer)
{
    UCHAR cancelled = FALSE;
    PlatformCancelTimer(timer, &cancelled);
}

// Local time rather than system time, as the request and response times of the association record
// are both taken through this helper and so stay comparable.
LARGE_INTEGER MlmeAssocLocalNow()
{
    LARGE_INTEGER system;
    LARGE_INTEGER local;
    KeQuerySystemTime(&system);
    ExSystemTimeToLocalTime(&system, &local);
    return local;
}

// A disassociation or deauthentication frame {addr1 = addr3 = peer, reason}; null without a buffer.
PUCHAR BuildLeave(PMP_ADAPTER adapter, PMP_PORT port, ULONG subtype, const UCHAR* peer, USHORT reason,
                  BOOLEAN protect, PULONG length)
{
    // The buffer belongs to the caller, which either sends it or frees it. The same peer address
    // is passed twice to the header builder, as destination and as BSSID.
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerAssoc, &buffer)) || buffer == nullptr) {
        return nullptr;
    }
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, subtype, 0, peer, peer);
    // This only marks the header as protected; the body is still written in the clear here. The
    // caller decides, since MlmeSendDisassocAndDeauth asks for unprotected frames in any case.
    if (protect) {
        header.FrameControl = static_cast<USHORT>(header.FrameControl | DOT11_FC_PROTECTED);
    }
    // The reason code goes out least significant byte first: 31 becomes 1F 00.
    const UCHAR body[2] = {static_cast<UCHAR>(reason & 0xFF), static_cast<UCHAR>(reason >> 8)};
    // The parts are variable arguments, each a length and a pointer, closed by END_OF_ARGS. The
    // casts matter: sizeof yields a size_t, which may be wider than the ULONG the other lengths
    // use.
    BuildFrameFromParts(buffer, length, static_cast<ULONG>(sizeof(header)), &header, static_cast<ULONG>(sizeof(body)),
                        body, END_OF_ARGS);
    return buffer;
}

// The association information record's fixed part and its first request elements: the SSID and the
// rates the join chose. Returns the element bytes written.
USHORT StartAssocInfo(PMP_ADAPTER adapter, const MLME_ASSOC_REQ& request)
{
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    ASSOC_INFO_RECORD& r = a.AssocInfo;
    // Only the fixed part is cleared. The request elements are overwritten from the start, and the
    // returned count tells how many of their bytes are valid.
    std::memset(&r.Fixed, 0, sizeof(r.Fixed));
    r.Fixed.Length = ASSOC_INFO_OFFSET;
    r.Fixed.AvailableRequestFixedIEs = 3;
    r.Fixed.RequestCapabilityInfo = request.CapabilityInfo;
    r.Fixed.RequestListenInterval = request.ListenInterval;
    r.Fixed.OffsetRequestIEs = ASSOC_INFO_OFFSET;
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    // The two lengths are limited differently: an SSID length above 32 is cut to 32, while a rate
    // length larger than its array is taken as 0, which leaves an empty rates element.
    const UCHAR ssidLen = adapter->Mlme.Cntl.MlmeSsidLen <= 32 ? adapter->Mlme.Cntl.MlmeSsidLen : 32;
    const UCHAR ratesLen = join.SupportedRatesLen <= sizeof(join.SupportedRates) ? join.SupportedRatesLen : 0;
    // n is the write position. For example, a 4-byte SSID and 8 rates take 2 + 4 + 2 + 8 = 16
    // bytes. MgntPktConstructAsscReqFrame receives this count from MlmeAssocReqAction.
    USHORT n = 0;
    r.RequestIEs[n++] = 0;
    r.RequestIEs[n++] = ssidLen;
    std::memcpy(r.RequestIEs + n, adapter->Mlme.Cntl.MlmeSsid, ssidLen);
    n = static_cast<USHORT>(n + ssidLen);
    r.RequestIEs[n++] = 1;
    r.RequestIEs[n++] = ratesLen;
    std::memcpy(r.RequestIEs + n, join.SupportedRates, ratesLen);
    n = static_cast<USHORT>(n + ratesLen);
    return n;
}

// The connection PHY type of a response: 11 EHT, 10 HE, 8 VHT, 7 HT, 4 OFDM, 6 ERP, 5 HR/DSSS.
ULONG ConnectionPhyType(PMP_ADAPTER adapter, PMP_PORT port, const ASSOC_RSP_FIELDS& f)
{
    // Tested from the newest PHY to the oldest, because a response of a newer network also carries
    // the older capabilities and the first match wins. Each of the three newest also needs the
    // port's own setting. With bHideWiFi7CapOS set, an EHT connection falls through and is
    // normally reported as HE.
    if (f.EhtCapabilityPresent && port->Rlm.Eht.Enabled && adapter->RegistryBlock.bHideWiFi7CapOS == 0) {
        return 11;
    }
    if (f.HeCapabilityPresent && port->HeEnabled) {
        return 10;
    }
    if (f.VhtCapabilityPresent && port->Cfg.VhtEnabled) {
        return 8;
    }
    if (f.HtCapabilityLen != 0) {
        return 7;
    }
    // Without HT only the legacy PHYs remain. A primary channel above 14 is outside the 2.4 GHz
    // band, where DSSS and ERP do not exist, so it is OFDM.
    if (port->Channel.PrimaryChannel > 14) {
        return 4;
    }
    // HR/DSSS has just four rates (1, 2, 5.5 and 11 Mbit/s); a fifth rate or an extended rates
    // element therefore means ERP.
    if (f.RatesLen > 4 || f.ExtRatesLen != 0) {
        return 6;
    }
    return 5;
}

// The association comeback time of a status-30 response (Timeout Interval element, type 3), in time
// units of 1024 microseconds; 0 without one.
ULONG ComebackTime(const UCHAR* frame, ULONG length)
{
    // Checked before the subtraction below, which is unsigned and would wrap to a huge length for
    // a frame that ends before its elements.
    if (length <= DOT11_ASSOC_RSP_ELEMENTS_OFFSET) {
        return 0;
    }
    DOT11_IE_CURSOR cursor;
    Dot11IeCursorInit(&cursor, frame + DOT11_ASSOC_RSP_ELEMENTS_OFFSET, length - DOT11_ASSOC_RSP_ELEMENTS_OFFSET);
    const UCHAR* element = nullptr;
    UCHAR bodyLength = 0;
    while (Dot11IeNext(&cursor, &element, &bodyLength)) {
        // The body is one type byte and a four-byte value, least significant byte first. For
        // example, the body 03 E8 03 00 00 is type 3 with 1000 time units. Elements of another
        // type or length are passed over and the search goes on.
        if (element[0] == kTimeoutIntervalId && bodyLength == 5 && element[2] == kTimeoutComeback) {
            return static_cast<ULONG>(element[3]) | (static_cast<ULONG>(element[4]) << 8) |
                   (static_cast<ULONG>(element[5]) << 16) | (static_cast<ULONG>(element[6]) << 24);
        }
    }
    return 0;
}

// The association retry delay (seconds) of a refusal: the Association Retry Delay attribute (id 8, two
// bytes) of the response's MBO-OCE element (Wi-Fi Alliance 50 6F 9A, type 0x16); 0 without one.
ULONG MboRetryDelay(const UCHAR* frame, ULONG length)
{
    // The unsigned subtraction below needs a frame that is longer than its fixed part.
    if (length <= DOT11_ASSOC_RSP_ELEMENTS_OFFSET) {
        return 0;
    }
    static const UCHAR kMboOui[4] = {DOT11_OUI_WFA[0], DOT11_OUI_WFA[1], DOT11_OUI_WFA[2], 0x16};
    DOT11_IE_CURSOR cursor;
    Dot11IeCursorInit(&cursor, frame + DOT11_ASSOC_RSP_ELEMENTS_OFFSET, length - DOT11_ASSOC_RSP_ELEMENTS_OFFSET);
    const UCHAR* element = nullptr;
    UCHAR bodyLength = 0;
    while (Dot11IeNext(&cursor, &element, &bodyLength)) {
        // Element 221 is the vendor-specific one. The length is tested before the compare, so that
        // a short element is not read past its end, and it also keeps the attribute length
        // computed below from wrapping.
        if (element[0] != 221 || bodyLength < sizeof(kMboOui) || std::memcmp(element + 2, kMboOui, sizeof(kMboOui)) != 0) {
            continue;
        }
        // The attributes are {id, length, body} like elements.
        DOT11_IE_CURSOR attributes;
        // The attributes start 6 bytes into the element: id, length and the four identifying
        // bytes.
        Dot11IeCursorInit(&attributes, element + 2 + sizeof(kMboOui), bodyLength - sizeof(kMboOui));
        const UCHAR* attribute = nullptr;
        UCHAR attributeLength = 0;
        while (Dot11IeNext(&attributes, &attribute, &attributeLength)) {
            // For example, the attribute 08 02 1E 00 is a delay of 30 seconds. An element without
            // the attribute does not end the search; a later MBO element is looked at too.
            if (attribute[0] == kMboAttrAssocRetryDelay && attributeLength == 2) {
                return static_cast<ULONG>(attribute[2]) | (static_cast<ULONG>(attribute[3]) << 8);
            }
        }
    }
    return 0;
}

// The block and its device port may both be absent, so each pointer is tested before it is
// followed.
bool P2pDevicePortActive(PMP_ADAPTER adapter)
{
    return adapter->P2pBlock != nullptr && adapter->P2pBlock->DevicePort != nullptr &&
           adapter->P2pBlock->DevicePort->Active != 0;
}

// Adapts MlmeDisassocReqAction, which returns a status, to the VOID form of a table action. Past a
// missing port, each failure there has already been confirmed through AssocEnd, so dropping the
// status loses nothing.
VOID DisassocReqMachineAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem) { (void)MlmeDisassocReqAction(adapter, elem); }

}  // namespace

// ================================================================================================
// the machine
// ================================================================================================
VOID MlmeAssocStateMachineInit(PMP_ADAPTER adapter, PMP_PORT port, PSTATE_MACHINE machine)
{
    UNREFERENCED_PARAMETER(adapter);
    // Every state and message pair starts with Drop; the calls below replace the pairs that
    // matter. A message with no line here is therefore ignored, for example an association
    // response that arrives while the machine is idle.
    StateMachineInit(machine, port->Mlme.AssocFunc, ASSOC_MACHINE_STATES, ASSOC_MACHINE_MSGS, Drop, ASSOC_STATE_IDLE, 0);
    StateMachineSetAction(machine, ASSOC_STATE_IDLE, MT2_MLME_ASSOC_REQ, MlmeAssocReqAction);
    StateMachineSetAction(machine, ASSOC_STATE_IDLE, MT2_MLME_REASSOC_REQ, MlmeAssocReqAction);
    StateMachineSetAction(machine, ASSOC_STATE_IDLE, MT2_MLME_DISASSOC_REQ, DisassocReqMachineAction);
    // A request that arrives during an exchange gets a refusal instead of being dropped, so that
    // the requester receives a confirm and does not wait for one in vain.
    for (ULONG state : {ASSOC_STATE_WAIT_RSP, ASSOC_STATE_WAIT_DISASSOC}) {
        StateMachineSetAction(machine, state, MT2_MLME_ASSOC_REQ, MlmeAssocInvalidStateAssocReq);
        StateMachineSetAction(machine, state, MT2_MLME_REASSOC_REQ, MlmeAssocInvalidStateReassocReq);
        StateMachineSetAction(machine, state, MT2_MLME_DISASSOC_REQ, MlmeAssocInvalidStateDisassocReq);
    }
    // The access point may end the association at any moment, so its disassociation is handled in
    // all three states.
    for (ULONG state : {ASSOC_STATE_IDLE, ASSOC_STATE_WAIT_RSP, ASSOC_STATE_WAIT_DISASSOC}) {
        StateMachineSetAction(machine, state, MT2_PEER_DISASSOC_REQ, MlmeAssocPeerDisassocAction);
    }
    // Both response kinds share one handler. They and the association time-out have an action only
    // while a request is outstanding, so a late one cannot disturb an idle machine.
    StateMachineSetAction(machine, ASSOC_STATE_WAIT_RSP, MT2_PEER_ASSOC_RSP, MlmeAssocPeerAssocRspAction);
    StateMachineSetAction(machine, ASSOC_STATE_WAIT_RSP, MT2_PEER_REASSOC_RSP, MlmeAssocPeerAssocRspAction);
    StateMachineSetAction(machine, ASSOC_STATE_WAIT_DISASSOC, MT2_DISASSOC_TIMEOUT, MlmeAssocDisassocTimeoutAction);
    StateMachineSetAction(machine, ASSOC_STATE_WAIT_RSP, MT2_ASSOC_TIMEOUT, MlmeAssocAssocTimeoutAction);
    // The machine's timers are the port's (MlmePortTimeInit).
}

// Handles both association and reassociation requests. Checks that refuse the attempt come first;
// then the frame is built and sent, the response timer armed and the state moved to WAIT_RSP. From
// there MlmeAssocPeerAssocRspAction or the time-out action ends the exchange with a confirm.
VOID MlmeAssocReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    MLME_ASSOC_REQ request;
    // A short message is confirmed as invalid rather than ignored, because the connect control
    // waits for an answer. The copy below also spares the code any assumption about the message's
    // alignment.
    if (elem->MsgLen < sizeof(request)) {
        AssocEnd(adapter, port, CNTL_MSG_ASSOC_CONFIRM, MLME_STATUS_INVALID);
        return;
    }
    std::memcpy(&request, elem->Msg, sizeof(request));
    // The TKIP countermeasure: the transmit path set its byte with the reason-14 disassociation.
    if (std::memcmp(request.Addr, port->LastBssid, 6) == 0 && MlmeInfoTkipCountermeasureActive(adapter)) {
        AssocEnd(adapter, port, CNTL_MSG_ASSOC_CONFIRM, MLME_STATUS_REFUSED);
        return;
    }

    // Management-frame protection agreement.
    const USHORT r = port->Mlme.Cntl.RsnCapability;
    // The receive path reads the protection byte meanwhile: read whole, its bits changed atomically.
    UCHAR& ownByte = adapter->StaConnect.MfpByte;
    const UCHAR own = ReadOnce(ownByte);
    const bool apMfpr = (r & RSN_CAP_MFPR) != 0;
    const bool apMfpc = (r & RSN_CAP_MFPC) != 0;
    // Two combinations cannot work: the access point demands protection without being capable of
    // it while the station is capable, or the access point has no protection while the station
    // requires it. Both end in a disassociation with the MFP-policy reason instead of a request.
    if ((apMfpr && !apMfpc && (own & RSN_CAP_MFPC) != 0) ||
        (!apMfpr && !apMfpc && (own & (RSN_CAP_MFPR | RSN_CAP_MFPC)) == (RSN_CAP_MFPR | RSN_CAP_MFPC))) {
        // The state is idle before the message is queued, since only the idle state carries out a
        // disassociation request; the waiting states would refuse it.
        port->Mlme.AssocMachine.CurrState = ASSOC_STATE_IDLE;
        MLME_DISASSOC_REQ_STRUCT leave;
        std::memcpy(leave.Addr, request.Addr, 6);
        leave.Reason = kReasonMfpPolicy;
        (void)MlmeEnqueue(adapter, port, MLME_ASSOC_STATE_MACHINE, MT2_MLME_DISASSOC_REQ, sizeof(leave), &leave);
        MlmeStaConfirm(adapter, port, CNTL_MSG_DISASSOC_CONFIRM, MLME_STATUS_MFP_POLICY);
        return;
    }
    // The station is capable but does not require protection, as the requiring case returned
    // above. It gives up its own bits so that the association goes on unprotected.
    if (!apMfpr && !apMfpc && (own & RSN_CAP_MFPC) != 0) {
        ClearBitsOnce(ownByte, RSN_CAP_MFPR | RSN_CAP_MFPC);
    }
    const ULONG auth = port->Mlme.AuthAlgorithm;
    // These algorithms switch both bits on. The step must come after the clearing above: for them
    // the bits end up set even when that step has just removed them.
    if (auth == 8 || auth == 9 || auth == 0x80000006u) {
        SetBitsOnce(ownByte, RSN_CAP_MFPR | RSN_CAP_MFPC);
    }

    // MlmeAssocPeerAssocRspAction compares the sender of the response with this address, so it
    // must be set before the request goes out.
    std::memcpy(adapter->Mlme.Cntl.MlmeBssid, request.Addr, 6);
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerAssoc, &buffer)) || buffer == nullptr) {
        // Nothing has been sent or armed yet, so going idle and confirming is all the cleanup
        // needed.
        AssocEnd(adapter, port, CNTL_MSG_ASSOC_CONFIRM, MLME_STATUS_NO_RESOURCE);
        return;
    }
    const USHORT recorded = StartAssocInfo(adapter, request);
    (void)WriteSystemEventLog(adapter, kLogSendAssocSeq1, 0, nullptr, 0);
    a.AssocReqTime = MlmeAssocLocalNow();
    // The one action serves both messages, so the kind is kept in the port; the frame builder gets
    // it from here.
    c.Reassoc = static_cast<UCHAR>(elem->MsgType == MT2_MLME_REASSOC_REQ ? 1 : 0);
    // An MBO access point hears of the station's BSS transition management support.
    c.BtmSupport = adapter->Mlme.JoinMboOce;
    // Receives the frame length from the builder. The buffer is then handed to the send routine,
    // and nothing here frees or touches it afterwards.
    ULONG length = 0;
    MgntPktConstructAsscReqFrame(adapter, port, c.Reassoc, request.CapabilityInfo, request.ListenInterval, request.Addr,
                                 recorded, buffer, &length);
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    (void)PlatformSetTimer(port, &port->Mlme.AssocTimeoutTimer, request.Timeout);
    // Only in this state does the table accept the response and the time-out. The refusals above
    // return with the machine idle.
    port->Mlme.AssocMachine.CurrState = ASSOC_STATE_WAIT_RSP;

    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    // The association start is indicated only for this BSS type; the response handler makes the
    // same test before it marks the media as connected.
    if (join.BssType == 1) {
        std::memcpy(adapter->Mlme.Cntl.MlmeBssid, join.Bssid, 6);
        PlatformIndicateAssociationStart(adapter, port, &join, adapter->Ind.ConnectRequest.OsInitiated, 0);
    }
    // A frame kept from an earlier access point before its link came up must not reach the OS at
    // this association's link up.
    c.Associated = 0;
    PORT_RECV_BLOCK& early = port->Recv;
    // The pointer is cleared together with the free, and the length and TID with it, so that no
    // later use finds a stale frame or frees it twice.
    if (early.EarlyFrame != nullptr) {
        MlmeFreeMemory(adapter, early.EarlyFrame);
        early.EarlyFrame = nullptr;
    }
    early.EarlyFrameLength = 0;
    early.EarlyFrameTid = 0;
}

VOID MlmeAssocPeerAssocRspAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    ASSOC_RSP_FIELDS fields;
    // Parses the frame into fields, which all the following decisions read. A frame that fails the
    // check leaves state and timer alone, so a proper response can still arrive before the
    // time-out.
    if (!PeerAssocRspSanity(adapter, port, elem->Msg, elem->MsgLen, &fields)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "association response of %u bytes dropped",
                 static_cast<unsigned>(elem->MsgLen));
        return;
    }
    (void)WriteSystemEventLog(adapter, kLogRecvAssocSeq2, 0, nullptr, 0);
    a.AssocRspTime = MlmeAssocLocalNow();
    // A response from another access point than the one asked is ignored; the machine keeps
    // waiting and its timer keeps running.
    if (std::memcmp(fields.Addr2, adapter->Mlme.Cntl.MlmeBssid, 6) != 0) {
        return;
    }
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    if (fields.Status == MLME_STATUS_SUCCESS) {
        // The SSID length is tested before the compare, as the prefix "DIRECT-" has 7 characters
        // and a shorter SSID could match only through leftover bytes.
        if (fields.P2pElementLen != 0 && P2pDevicePortActive(adapter) &&
            (port->P2pConnectState == 13 || port->P2pConnectState == 14) && adapter->Mlme.Cntl.MlmeSsidLen >= 7 &&
            std::memcmp(adapter->Mlme.Cntl.MlmeSsid, "DIRECT-", 7) == 0) {
            port->P2pConnectState = 28;
        }
        if (join.BssType == 1) {
            // The port takes over the BSSID and its connected marks before MlmeAssocPostProc runs
            // and before the confirm, so both find the port describing the new access point.
            SetBitsOnce(port->ConnectionFlags, PORT_MEDIA_CONNECTED);
            port->Mlme.Conn.Associated = 1;
            std::memcpy(port->Bssid, adapter->Mlme.Cntl.MlmeBssid, 6);
        }
        // Runs while the machine is still in WAIT_RSP; the confirm that lets the connect control
        // go on comes only at the end of the function.
        MlmeAssocPostProc(adapter, port, &fields);
    } else if (fields.Status == DOT11_STATUS_REFUSED_TEMPORARILY) {
        // The access point asks the station to come back later. The response timer is set again
        // with that time and the machine stays in WAIT_RSP, without a confirm. When the timer runs
        // out, the attempt ends as a time-out.
        const ULONG comeback = ComebackTime(elem->Msg, elem->MsgLen);
        if (comeback != 0) {
            // The access point counts in time units: the wait is whole milliseconds that are not shorter.
            const ULONG64 ms = (static_cast<ULONG64>(comeback) * 1024u + 999u) / 1000u;
            // Rounded up, so the station is not early: 1 time unit gives (1024 + 999) / 1000 = 2
            // ms, and 1000 units give 1024 ms. The product is formed in 64 bits because a large
            // count would overflow 32; the result is then capped at the largest ULONG.
            const ULONG wait = ms < 0xFFFFFFFFull ? static_cast<ULONG>(ms) : 0xFFFFFFFFu;
            (void)PlatformSetTimer(port, &port->Mlme.AssocTimeoutTimer, wait);
            return;
        }
    }
    // A temporary refusal without a comeback time also gets here and is treated like any other
    // refusal.
    if (fields.Status != MLME_STATUS_SUCCESS) {
        // An MBO access point that refuses may say how long the station is to stay away; the next
        // connect attempt toward it waits that long.
        MlmeCntlSetAssocDelay(port, fields.Addr2, MboRetryDelay(elem->Msg, elem->MsgLen));
    }
    // The copy is cut to the size of its buffer, and the stored length is that of the copy, so
    // later readers stay within it even when the frame was longer.
    const ULONG copy = elem->MsgLen <= ASSOC_FRAME_COPY_MAX ? elem->MsgLen : ASSOC_FRAME_COPY_MAX;
    std::memcpy(a.LastAssocRsp, elem->Msg, copy);
    a.LastAssocRspLen = static_cast<USHORT>(copy);
    // The association-result indication reports this copy.
    adapter->Ind.AssocResponse = a.LastAssocRsp;
    adapter->Ind.AssocResponseLength = a.LastAssocRspLen;
    a.ConnectionPhyType = ConnectionPhyType(adapter, port, fields);
    // The timer is stopped before the result is confirmed, so that it does not run on into the
    // next attempt and end that one as a time-out.
    MlmeAssocCancel(&port->Mlme.AssocTimeoutTimer);
    // The access point's status is passed on as received; a refusal takes the same way out as a
    // success.
    AssocEnd(adapter, port, CNTL_MSG_ASSOC_CONFIRM, fields.Status);
}

// The table calls this only in WAIT_RSP, either because no usable response came or because the
// comeback time of a temporary refusal is over. The connect control hears MLME_STATUS_TIMEOUT in
// both cases.
VOID MlmeAssocAssocTimeoutAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        AssocEnd(adapter, port, CNTL_MSG_ASSOC_CONFIRM, MLME_STATUS_TIMEOUT);
    }
}

// Refusing also ends the exchange that was under way: AssocEnd sets the machine idle, and a
// response to the earlier request then finds no action in the table.
VOID MlmeAssocInvalidStateAssocReq(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        AssocEnd(adapter, port, CNTL_MSG_ASSOC_CONFIRM, MLME_STATUS_REFUSED);
    }
}

// As for an association request, but the confirm carries the reassociation number, so that the
// requester can match it.
VOID MlmeAssocInvalidStateReassocReq(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        AssocEnd(adapter, port, CNTL_MSG_REASSOC_CONFIRM, MLME_STATUS_REFUSED);
    }
}

// Reached when a leave is requested while a response or the end of another leave is awaited. As
// with the other two refusals, the machine returns to idle.
VOID MlmeAssocInvalidStateDisassocReq(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        AssocEnd(adapter, port, CNTL_MSG_DISASSOC_CONFIRM, MLME_STATUS_REFUSED);
    }
}

// Sends the disassociation and then finishes through a timer instead of confirming at once. The
// status tells a direct caller whether the leave was started; its completion is confirmed later by
// MlmeAssocDisassocTimeoutAction. The failures with a known port are confirmed here, before the
// return.
NTSTATUS MlmeDisassocReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    MLME_DISASSOC_REQ_STRUCT request = {};
    if (elem->MsgLen < sizeof(request)) {
        AssocEnd(adapter, port, CNTL_MSG_DISASSOC_CONFIRM, MLME_STATUS_INVALID);
        return STATUS_INVALID_PARAMETER;
    }
    std::memcpy(&request, elem->Msg, sizeof(request));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME,
             "MlmeDisassocReqAction: machine %u message %u port %u peer %02X:%02X:%02X:%02X:%02X:%02X reason %u",
             static_cast<unsigned>(elem->Machine), static_cast<unsigned>(elem->MsgType),
             static_cast<unsigned>(elem->PortIndex), request.Addr[0], request.Addr[1], request.Addr[2],
             request.Addr[3], request.Addr[4], request.Addr[5], static_cast<unsigned>(request.Reason));
    // A timer left from an earlier leave must not end this one, so it is stopped before the new
    // exchange begins.
    MlmeAssocCancel(&port->Mlme.DisassocTimeoutTimer);
    // A roam leaves the old access point without a frame. The roam's link up clears the byte on the MLME
    // thread while the OS's disconnect task may be here.
    if (ReadOnce(port->ConnectConfig.RoamRequest) == 0) {
        // The frame is protected when MlmeStaMfpInUse says so for this port. Without a buffer the
        // leave is confirmed as failed and the state does not become WAIT_DISASSOC.
        ULONG length = 0;
        PUCHAR buffer = BuildLeave(adapter, port, DOT11_SUBTYPE_DISASSOC, request.Addr, request.Reason,
                                   MlmeStaMfpInUse(adapter, port, TRUE), &length);
        if (buffer == nullptr) {
            AssocEnd(adapter, port, CNTL_MSG_DISASSOC_CONFIRM, MLME_STATUS_NO_RESOURCE);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        (void)MlmeStaSendMgmtFrame(adapter, buffer, length, TRUE);
    }
    // Done for a roam as well, although no frame was sent then; the result of the wait does not
    // change what follows.
    if (ReadOnce(adapter->MccActive)) {
        (void)MultiChannelWaitForChannelGrant(adapter, port);
    }
    // The state is set before the timer is armed. Its delay is 0, so it may run at once, and the
    // message it queues has an action only in WAIT_DISASSOC; the other way round the confirm could
    // be lost.
    port->Mlme.AssocMachine.CurrState = ASSOC_STATE_WAIT_DISASSOC;
    (void)PlatformSetTimer(port, &port->Mlme.DisassocTimeoutTimer, 0);
    return STATUS_SUCCESS;
}

// The regular end of a leave, not an error: the timer that MlmeDisassocReqAction arms with no
// delay leads here, hence the success status.
VOID MlmeAssocDisassocTimeoutAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port != nullptr) {
        AssocEnd(adapter, port, CNTL_MSG_DISASSOC_CONFIRM, MLME_STATUS_SUCCESS);
    }
}

// Sends a disassociation and a deauthentication with the same peer and reason, both unprotected.
// Unlike MlmeDisassocReqAction it neither changes the machine's state nor confirms on success;
// only a missing buffer is confirmed.
VOID MlmeSendDisassocAndDeauth(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen < sizeof(MLME_DISASSOC_REQ_STRUCT)) {
        return;
    }
    MLME_DISASSOC_REQ_STRUCT request;
    std::memcpy(&request, elem->Msg, sizeof(request));
    ULONG disassocLength = 0;
    ULONG deauthLength = 0;
    // Both frames are built before either is sent, so a lack of buffers cannot leave the peer with
    // half of the pair. The second is not attempted when the first has failed.
    PUCHAR disassoc = BuildLeave(adapter, port, DOT11_SUBTYPE_DISASSOC, request.Addr, request.Reason, FALSE, &disassocLength);
    PUCHAR deauth = disassoc != nullptr ? BuildLeave(adapter, port, DOT11_SUBTYPE_DEAUTH, request.Addr, request.Reason, FALSE,
                                                     &deauthLength)
                                        : nullptr;
    // deauth is null in both failure cases, so this one test covers them; a disassociation frame
    // that was built is released here because it will not be sent.
    if (deauth == nullptr) {
        MlmeFreeMemory(adapter, disassoc);
        AssocEnd(adapter, port, CNTL_MSG_DISASSOC_CONFIRM, MLME_STATUS_NO_RESOURCE);
        return;
    }
    MlmeAssocCancel(&port->Mlme.DisassocTimeoutTimer);
    (void)MlmeStaSendMgmtFrame(adapter, disassoc, disassocLength, FALSE);
    (void)MlmeStaSendMgmtFrame(adapter, deauth, deauthLength, FALSE);
}

BOOLEAN PeerDisassocSanity(PMP_ADAPTER adapter, const void* frame, ULONG length, PUCHAR addr2, PUSHORT reason)
{
    UNREFERENCED_PARAMETER(adapter);
    const auto* f = static_cast<const UCHAR*>(frame);
    // The reason code follows the management header, so two more bytes are required. The outputs
    // are written only when the function returns TRUE.
    if (f == nullptr || length < MGMT_HEADER_SIZE + 2) {
        return FALSE;
    }
    // Address 2, the sender, lies at offset 10: frame control 2, duration 2 and address 1 with 6
    // bytes come before it.
    std::memcpy(addr2, f + 10, 6);
    *reason = ReadLe16(f + 24);
    return TRUE;
}

VOID MlmeAssocPeerDisassocAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    UCHAR addr2[6] = {};
    USHORT reason = 0;
    // addr2 and reason are valid only after this check, so nothing of the frame is used before it.
    if (!PeerDisassocSanity(adapter, elem->Msg, elem->MsgLen, addr2, &reason)) {
        return;
    }
    if (port->PortType == EXTSTA) {
        MlmeStaPeerLeftAssocParams(adapter, port, TRUE);
    }
    // Only the access point the port is linked to can take the link down. A frame from another
    // sender, or one that arrives without an infrastructure link, ends here and leaves the
    // machine's state alone.
    if ((ReadOnce(port->ConnectionFlags) & PORT_LINKED_INFRA) == 0 || std::memcmp(addr2, port->Bssid, 6) != 0) {
        return;
    }
    adapter->Mlme.ConnectRetryCount = 1;
    (void)MlmeCntLinkDown(port, 1);
    // Set directly and not through AssocEnd: no request of the station is being answered, so there
    // is nothing to confirm.
    port->Mlme.AssocMachine.CurrState = ASSOC_STATE_IDLE;
    a.LastLinkLossTime = SystemTimeStamp();
    // While a disconnect request is in progress this indication is left out, so the same loss of
    // the link is not reported from here as well.
    if (port->Mlme.Req.DisconnectInProgress == 0) {
        PlatformIndicateDisassociation(adapter, port, addr2, 0x20000, 103);
    }
}

// ================================================================================================
// timers
// ================================================================================================
VOID MlmeAssocTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    // The timer callback does no work of its own: it queues a message, and the machine's table
    // decides by the current state. That way a time-out that comes after the response has no
    // effect.
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    // While the adapter is halting or being removed no new message may be queued. The pointers are
    // tested first because the flags are read through them.
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)MlmeEnqueue(port->Adapter, port, MLME_ASSOC_STATE_MACHINE, MT2_ASSOC_TIMEOUT, 0, nullptr);
}

VOID MlmeAssocDisAssocTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                           PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    // The same guard as in the association timer: no message is queued for an adapter on its way
    // out. The queued message then completes the leave in MlmeAssocDisassocTimeoutAction.
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    (void)MlmeEnqueue(port->Adapter, port, MLME_ASSOC_STATE_MACHINE, MT2_DISASSOC_TIMEOUT, 0, nullptr);
}

VOID MlmeDisAssocIndTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                         PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    // The media flag is cleared before the indication, so that whoever looks at the port because
    // of it no longer finds it connected. The indication names LastBssid, not the current BSSID.
    ClearBitsOnce(port->ConnectionFlags, PORT_MEDIA_CONNECTED);
    PlatformIndicateDisassociation(port->Adapter, port, port->LastBssid, 7, 179);
}

namespace {

// The OS is about to be told that the attempt failed: the attempt ends with it. The connect control
// takes a reset request, and a message behind whatever its machines run now (an action may still be
// waiting for a firmware answer) makes it restart the port's machines: what that action goes on to
// post is purged, nothing of the attempt goes on to authenticate or link up afterwards. Set before the
// failure reaches the OS, so that the OS's next request finds the reset pending and restarts first.
void EndTimedOutAttempt(PMP_ADAPTER adapter, PMP_PORT port)
{
    // With the connect control idle there is no attempt to end, and no reset may be left behind
    // for the next one.
    if (ReadOnce(port->Mlme.CntlMachine.CurrState) == CNTL_IDLE) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "port %u: the connection timed out in connect state %u: the attempt ends",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(ReadOnce(port->Mlme.CntlMachine.CurrState)));
    // Requested before the message is queued: if the queue refuses the message, the reset is still
    // pending and the next request carries it out.
    MlmeCntlSetSmReset(adapter, port);
    // The message body is six zero bytes, an address field that names no access point.
    const UCHAR none[6] = {};
    if (!MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_CONNECT_GIVE_UP, sizeof(none), none)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "port %u: the end of the timed-out attempt not queued: the next request restarts",
                 static_cast<unsigned>(port->PortNumber));
    }
}

}  // namespace

VOID MlmeAssocConnectionStartTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                                  PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // The internal command for the connection-start time-out is queued only while a scan is
    // running; the rest of the clean-up happens either way.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_CONNECT_START_TIMEOUT, nullptr, 0);
    }
    (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_DBDC_DISABLE, nullptr, 0);
    // The order matters: the reset must be pending before the OS learns of the failure, because
    // the OS may answer with a new request at once.
    EndTimedOutAttempt(adapter, port);
    PlatformIndicateResetAllStatus(adapter, port);
}

VOID MlmeAssocConnectionCompleteTimeoutTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                                     PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // The connection has already been completed or given up, so the late timer must not tear
    // anything down.
    if (port->Ind.State.ConnectionStarted != 1) {
        return;
    }
    (void)QZEnqueueInternalCmd(adapter, port, INTERNAL_CMD_DBDC_DISABLE, nullptr, 0);
    // As in the start time-out, the attempt is ended before the status is indicated to the OS.
    EndTimedOutAttempt(adapter, port);
    PlatformIndicateResetAllStatus(adapter, port);
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    // A roam that timed out with FT enabled switches FT off. The setting is held in two places,
    // the connection block and the connect control, and both are cleared so that they do not
    // disagree.
    if (c.FtEnabled != 0 && port->ConnectConfig.RoamRequest != 0) {
        c.FtEnabled = 0;
        port->Mlme.Cntl.FtEnabled = 0;
    }
    // The SAE timer belongs to the attempt that has just ended; left running, it would fire into
    // the following one.
    MlmeAssocCancel(&port->Mlme.SaeTimeoutTimer);
}

VOID MlmeAssocConnectionReqDelayTimerCallback(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer,
                                              PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    // A delayed connection request ends as the association delay does: the record is forgotten and the
    // connect-control machine tries the candidate on the MLME thread.
    if (port == nullptr || port->Adapter == nullptr || AdapterTestFlags(port->Adapter, ADAPTER_FLAGS_HALTING_OR_REMOVED)) {
        return;
    }
    // Nothing is queued or indicated by this callback itself; the whole follow-up is left to the
    // connect control.
    MlmeCntlAssocDelayOver(port);
}
