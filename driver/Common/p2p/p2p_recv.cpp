// Received P2P public action frames of the driver's own group formation, dispatched by subtype, and
// the shape checks of the GAS frames that carry P2P service discovery.
#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Compared with the protocol byte at offset 27 of an initial request and at 31 of an initial
// response.
constexpr UCHAR kAdvertisementProtocol = 108;
// Only one byte of the info ID is compared, the low one, which comes first in the little-endian
// field.
constexpr UCHAR kAnqpVendorLow = 0xDD;
// Top bit of the fragment ID byte; the lower seven bits are not looked at.
constexpr UCHAR kMoreGasFragments = 0x80;
constexpr ULONG kComebackUnit = 100;
constexpr UCHAR kComebackDelayMax = 0xFF;

// The frame holds `end` bytes; a shorter one fails the check it was read for.
bool Holds(ULONG length, ULONG end, PCSTR check)
{
    // The end is exclusive: reading the byte at offset 29 needs an end of 30, which is why callers
    // pass the offset plus one.
    if (length >= end) {
        return true;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "%s: frame of %u bytes is too short", check,
             static_cast<unsigned>(length));
    return false;
}

// Checks the pointer and the length before it reads the category and action bytes, so callers may
// pass a frame they have not looked at yet. It vouches for nothing past the action code; fields
// further on need their own Holds call. The check text only labels the trace.
bool IsGas(const UCHAR* frame, ULONG length, UCHAR action, PCSTR check)
{
    if (frame == nullptr || !Holds(length, DOT11_ACTION_CODE_OFFSET + 1, check)) {
        return false;
    }
    if (frame[DOT11_ACTION_CATEGORY_OFFSET] != DOT11_CATEGORY_PUBLIC || frame[DOT11_ACTION_CODE_OFFSET] != action) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "%s: category %u action %u", check,
                 static_cast<unsigned>(frame[DOT11_ACTION_CATEGORY_OFFSET]),
                 static_cast<unsigned>(frame[DOT11_ACTION_CODE_OFFSET]));
        return false;
    }
    return true;
}

// Does no length check of its own: the caller must already have made sure that the whole OUI and
// type lie inside the frame.
bool P2pOuiAt(const UCHAR* frame, ULONG offset) { return PlatformEqualMemory(frame + offset, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P)); }

}  // namespace

VOID P2PPublicAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length)
{
    // The frame must reach past the dialog token before the switch reads the subtype; the handlers
    // get the length along with the frame.
    if (adapter == nullptr || port == nullptr || frame == nullptr || length <= P2P_ACTION_TOKEN_OFFSET) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "public action frame of %u bytes dropped", static_cast<unsigned>(length));
        return;
    }
    PMP_PORT device = adapter->P2pBlock != nullptr ? adapter->P2pBlock->DevicePort : nullptr;
    // The device port only decides whether frames are taken at all; the handlers are given the
    // port passed in, not the device port.
    if (device == nullptr || device->P2pDiscoState < P2P_ENABLE_LISTEN_ONLY) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "public action frame without an enabled device dropped");
        return;
    }
    switch (frame[P2P_ACTION_SUBTYPE_OFFSET]) {
    case GO_NEGOCIATION_REQ:
        P2pReceGoNegoReqAction(adapter, port, frame, length);
        break;
    case GO_NEGOCIATION_RSP:
        P2pReceGoNegoRspAction(adapter, port, frame, length);
        break;
    case GO_NEGOCIATION_CONFIRM:
        P2pReceGoNegoConfirmAction(adapter, port, frame, length);
        break;
    case P2P_INVITE_REQ:
        P2pReceInviteReqAction(adapter, port, frame, length);
        break;
    case P2P_INVITE_RSP:
        P2pReceInviteRspAction(adapter, port, frame, length);
        break;
    case P2P_DEV_DISC_REQ:
        P2pReceDevDiscReqAction(adapter, port, frame, length);
        break;
    case P2P_DEV_DISC_RSP:
        P2pReceDevDiscRspAction(adapter, port, frame, length);
        break;
    case P2P_PROVISION_REQ:
        P2pReceProvisionReqAction(adapter, port, frame, length);
        break;
    case P2P_PROVISION_RSP:
        P2pReceProvisionRspAction(adapter, port, frame, length);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "public action subtype %u dropped",
                 static_cast<unsigned>(frame[P2P_ACTION_SUBTYPE_OFFSET]));
        break;
    }
}

BOOLEAN P2PParseGasComebackReq(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    return IsGas(frame, length, DOT11_PUBLIC_GAS_COMEBACK_REQUEST, __func__) ? TRUE : FALSE;
}

// TRUE means that more fragments follow. FALSE covers a malformed frame as well as the last
// fragment, and leaves the entry as it was: a fragment byte of 0x81 gives TRUE, 0x01 gives FALSE.
BOOLEAN P2PParseGasComebackRsp(PMP_ADAPTER adapter, PP2P_GROUP_ENTRY entry, const UCHAR* frame, ULONG length)
{
    constexpr ULONG kFragmentId = 29;
    UNREFERENCED_PARAMETER(adapter);
    if (!IsGas(frame, length, DOT11_PUBLIC_GAS_COMEBACK_RESPONSE, __func__) ||
        !Holds(length, kFragmentId + 1, __func__)) {
        return FALSE;
    }
    if ((frame[kFragmentId] & kMoreGasFragments) == 0) {
        return FALSE;
    }
    // The entry is optional and does not affect the result.
    if (entry != nullptr) {
        entry->State = P2PSTATE_SERVICE_COMEBACK_COMMAND;
    }
    return TRUE;
}

BOOLEAN P2PParseGasInitialReq(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length, PUCHAR transactionId)
{
    // Offsets count from the start of the 802.11 header and are fixed, so a query laid out
    // differently fails the comparisons below.
    constexpr ULONG kProtocolId = 27;
    constexpr ULONG kAnqpInfo = 33;
    constexpr ULONG kOui = 37;
    constexpr ULONG kTransaction = 46;
    UNREFERENCED_PARAMETER(adapter);
    // The transaction byte is the furthest one read, so this single check for 47 bytes also covers
    // the protocol, info ID and OUI reads.
    if (!IsGas(frame, length, DOT11_PUBLIC_GAS_INITIAL_REQUEST, __func__) ||
        !Holds(length, kTransaction + 1, __func__)) {
        return FALSE;
    }
    if (frame[kProtocolId] != kAdvertisementProtocol || frame[kAnqpInfo] != kAnqpVendorLow || !P2pOuiAt(frame, kOui)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "%s: no P2P service query", __func__);
        return FALSE;
    }
    // Written only once every check has passed; on FALSE the caller's variable is unchanged.
    if (transactionId != nullptr) {
        *transactionId = frame[kTransaction];
    }
    return TRUE;
}

// TRUE is returned only for a P2P service answer carried in this frame itself. A deferred answer
// also returns FALSE, but leaves its mark in the entry and the port.
BOOLEAN P2PParseGasInitialRsp(PMP_ADAPTER adapter, PMP_PORT port, PP2P_GROUP_ENTRY entry, UCHAR entryIndex,
                              const UCHAR* frame, ULONG length, ULONG traced)
{
    constexpr ULONG kStatusOffset = 27;
    constexpr ULONG kComebackDelay = 29;
    // The status code and the comeback delay, two bytes each, put the later fields four bytes
    // further on than in the request: 27 becomes 31, 33 becomes 37 and 37 becomes 41.
    constexpr ULONG kProtocolId = 31;
    constexpr ULONG kAnqpInfo = 37;
    constexpr ULONG kOui = 41;
    UNREFERENCED_PARAMETER(adapter);
    // Only the 31 bytes up to the end of the delay are required here, so a deferring response may
    // end there; the longer check waits until the delay is known to be 0.
    if (!IsGas(frame, length, DOT11_PUBLIC_GAS_INITIAL_RESPONSE, __func__) ||
        !Holds(length, kComebackDelay + 2, __func__)) {
        return FALSE;
    }
    const USHORT status = ReadLe16(frame + kStatusOffset);
    if (status != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "%s: status %u (%u)", __func__, static_cast<unsigned>(status),
                 static_cast<unsigned>(traced));
        return FALSE;
    }
    const USHORT delay = ReadLe16(frame + kComebackDelay);
    if (delay != 0) {
        // The answer follows in comeback frames.
        if (entry != nullptr) {
            entry->State = P2PSTATE_SERVICE_COMEBACK_COMMAND;
            entry->DialogToken = frame[DOT11_ACTION_TOKEN_OFFSET];
            const ULONG units = delay / kComebackUnit;
            // Limited to 1 through 255 before the cast to a byte: a delay of 50 gives 0 units and
            // is stored as 1, 250 gives 2, and 30000 gives 300, stored as 255 where a bare cast
            // would wrap to 44.
            entry->ComebackDelay = static_cast<UCHAR>(units == 0 ? 1 : units > kComebackDelayMax ? kComebackDelayMax : units);
        }
        // The index is stored even when no entry was passed.
        if (port != nullptr) {
            port->P2pServDiscEntryIndex = entryIndex;
        }
        return FALSE;
    }
    if (!Holds(length, kOui + sizeof(DOT11_OUI_TYPE_P2P), __func__)) {
        return FALSE;
    }
    return frame[kProtocolId] == kAdvertisementProtocol && frame[kAnqpInfo] == kAnqpVendorLow && P2pOuiAt(frame, kOui)
               ? TRUE
               : FALSE;
}
