// The beacons of the group owner a port is connected to: the notice-of-absence schedule and the
// opportunistic power save they announce are followed on port 0, where the legacy group's owner's
// state lies, or on the client port the OS made, which keeps its own owner's entry.
#include "Common/common.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlme_types.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wificx/txqueue.h"

namespace {

// In bytes this is 24 + 8 + 2 + 2 = 36, so the first element's id byte stands at frame + 36.
constexpr ULONG kBeaconFixedEnd = 36;  // header, timestamp, interval, capability
// PeerP2pBeaconSanity is given no size for its buffer, so whoever calls it must pass at least this
// many bytes, as PeerP2pBeacon does.
constexpr ULONG kCollectSize = 2048;
constexpr UCHAR kSsidId = 0;
constexpr ULONG kCollectTag = QZL_TAG('2', 'B');

// The length test comes first because the compare reads four body bytes. RtlCompareMemory returns
// the number of matching bytes, so 4 means equality.
bool IsVendor(const DOT11_IE_WALK& walk, const UCHAR (&oui)[4])
{
    return walk.Id == DOT11_IE_VENDOR && walk.Length >= 4 && RtlCompareMemory(walk.Body, oui, 4) == 4;
}

// The group owner whose schedule a beacon announces, and the port that follows it: port 0 keeps the
// legacy group's owner; a client port the OS made keeps its own owner's entry and follows it itself.
PMAC_TABLE_ENTRY FollowedOwner(PMP_ADAPTER adapter, UCHAR wlanIndex, PMP_PORT* follower)
{
    // Port 0 is searched whatever its type, the others only as WFD_CLIENT. The lowest port with an
    // entry for the index wins.
    for (ULONG i = 0; adapter != nullptr && i < MP_MAX_PORTS; ++i) {
        PMP_PORT port = adapter->PortList[i];
        if (port == nullptr || (i != 0 && port->PortType != WFD_CLIENT)) {
            continue;
        }
        PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
        if (entry != nullptr) {
            *follower = port;
            return entry;
        }
    }
    // *follower stays untouched on this path, so the caller has to test the entry before using the
    // port.
    return nullptr;
}

}  // namespace

// Elements are copied whole, with id and length byte, so that P2pParseNoASubElmt can walk the
// buffer like the tail of a frame. TRUE means at least one WPS or P2P element was collected; an
// SSID alone gives FALSE.
BOOLEAN PeerP2pBeaconSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PUCHAR transmitter,
                            PUCHAR ssid, PUCHAR ssidLength, PUCHAR buffer, PULONG collected)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    *collected = 0;
    if (frame == nullptr || buffer == nullptr || length <= kBeaconFixedEnd) {
        return FALSE;
    }
    if (transmitter != nullptr) {
        PlatformMoveMemory(transmitter, frame + 10, 6);
    }
    BOOLEAN p2pSeen = FALSE;
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, frame + kBeaconFixedEnd, length - kBeaconFixedEnd);
    while (Dot11IeWalkNext(&walk)) {
        if (walk.Id == kSsidId) {
            if (walk.Length <= 32 && ssid != nullptr && ssidLength != nullptr) {
                PlatformMoveMemory(ssid, walk.Body, walk.Length);
                *ssidLength = walk.Length;
            }
            continue;
        }
        const bool wps = IsVendor(walk, DOT11_OUI_TYPE_WPS);
        // The first P2P element may be a bare header; a later one must carry attributes.
        const bool p2p = IsVendor(walk, DOT11_OUI_TYPE_P2P) && (!p2pSeen || walk.Length > 4);
        if (!wps && !p2p) {
            continue;
        }
        const ULONG whole = DOT11_IE_HEADER_SIZE + walk.Length;
        // The first element that does not fit ends the collection, so the buffer never holds a
        // partial one. With 1900 bytes held, an element of 150 would make 2050 and is left out
        // along with those after it.
        if (*collected + whole > kCollectSize) {
            break;
        }
        PlatformMoveMemory(buffer + *collected, walk.Body - DOT11_IE_HEADER_SIZE, whole);
        *collected += whole;
        p2pSeen = static_cast<BOOLEAN>(p2pSeen || p2p);
    }
    return static_cast<BOOLEAN>(*collected != 0);
}

// Whether the run holds a notice-of-absence attribute decides the outcome: if it does, each one
// goes to P2pHandleNoAAttribute; if not, whatever power save is still followed is stopped and the
// transmit holds are released.
VOID P2pParseNoASubElmt(PMP_ADAPTER adapter, const UCHAR* elements, ULONG length, UCHAR wlanIndex)
{
    PMP_PORT follower = nullptr;
    PMAC_TABLE_ENTRY entry = FollowedOwner(adapter, wlanIndex, &follower);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group owner's beacon: no station entry %u to follow",
                 static_cast<unsigned>(wlanIndex));
        return;
    }
    // An empty run says nothing about the schedule, so it returns before the stop sequence at the
    // end.
    if (length == 0 || elements == nullptr) {
        return;
    }
    BOOLEAN found = FALSE;
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, elements, length);
    while (Dot11IeWalkNextVendor(&walk, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P))) {
        P2P_ATTR_WALK attrs;
        P2pAttrWalkInit(&attrs, walk.Body + sizeof(DOT11_OUI_TYPE_P2P), walk.Length - sizeof(DOT11_OUI_TYPE_P2P));
        while (P2pAttrWalkNext(&attrs)) {
            if (attrs.Id != P2P_ATTR_NOTICE_OF_ABSENCE) {
                continue;
            }
            // Set before the attribute is judged: one that P2pHandleNoAAttribute turns down still
            // keeps the running schedule from being stopped below.
            found = TRUE;
            // Steps back over the id byte and the two-byte length, because the handler is passed
            // the attribute from its head.
            const UCHAR* attribute = attrs.Body - 3;
            if (P2pHandleNoAAttribute(adapter, follower, entry, attribute)) {
                follower->P2pGoWlanIndex = wlanIndex;
                // P2pNoaWakePending keeps a second command from being queued while one is
                // outstanding. With the opportunistic bit set nothing is queued here;
                // PeerP2pBeacon queues the same command when it sees that bit turn on.
                if (follower->P2pNoaWakePending == 0 && (follower->P2pCtWindow & P2P_CTWINDOW_OPP_PS) == 0) {
                    follower->P2pNoaWakePending = 1;
                    (void)QZEnqueueInternalCmd(adapter, follower, P2P_CMD_NOA_ACCEPT, nullptr, 0);
                }
            }
        }
    }
    if (found) {
        return;
    }
    // The group owner announces no absence any more.
    if ((follower->P2pCtWindow & P2P_CTWINDOW_OPP_PS) != 0) {
        P2pStopOppPs(adapter, follower);
    }
    if (entry->P2pNoa.Active != 0) {
        P2pStopNoA(adapter, entry);
    }
    WriteOnce(follower->P2pTxHold[0], 0);
    WriteOnce(follower->P2pTxHold[1], 0);
}

VOID PeerP2pBeacon(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* transmitter, PMLME_QUEUE_ELEM elem)
{
    UNREFERENCED_PARAMETER(transmitter);
    if (adapter == nullptr || port == nullptr || elem == nullptr) {
        return;
    }
    PMAC_TABLE_ENTRY sender = MlmeSyncMacTabMatchedWlanIdx(port, elem->WlanIdx);
    if (sender == nullptr) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "beacon of WLAN index %u: no station entry on port %u",
                 static_cast<unsigned>(elem->WlanIdx), static_cast<unsigned>(port->PortNumber));
        return;
    }
    // A length beyond the message buffer counts as 0, which yields subtype 0 below and drops the
    // frame.
    const ULONG length = elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : 0;
    // The subtype is the upper half of the first frame control byte: a beacon's 0x80 gives 8, a
    // probe response's 0x50 gives 5.
    const UCHAR subtype = length >= 1 ? static_cast<UCHAR>(elem->Msg[0] >> 4) : 0;
    if (subtype != 8) {
        return;  // probe responses are not followed
    }
    if ((sender != MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER) &&
         sender != MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_GO_CLIENT)) ||
        sender->P2pPeer == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "beacon of WLAN index %u is not the followed group owner's",
                 static_cast<unsigned>(elem->WlanIdx));
        return;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, kCollectSize, kCollectTag) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group owner's beacon: no buffer");
        return;
    }
    PUCHAR buffer = static_cast<PUCHAR>(block);
    UCHAR from[6] = {};
    UCHAR ssid[32] = {};
    UCHAR ssidLength = 0;
    ULONG collected = 0;
    // A beacon with a WPS element but no P2P element still gets through, and the parser then takes
    // it as the end of the absence.
    if (PeerP2pBeaconSanity(adapter, port, elem->Msg, length, from, ssid, &ssidLength, buffer, &collected)) {
        P2pParseNoASubElmt(adapter, buffer, collected, elem->WlanIdx);
        // P2pGoOppPsOn remembers the last state reported, so a command goes out per change and not
        // per beacon: starting at 0, beacons with the bit on, on, off queue two commands.
        if ((port->P2pCtWindow & P2P_CTWINDOW_OPP_PS) != 0) {
            if (port->P2pGoOppPsOn == 0) {
                port->P2pGoOppPsOn = 1;
                (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_NOA_ACCEPT, nullptr, 0);
            }
            // The client traffic window follows every beacon: what was held may go out now.
            WriteOnce(port->P2pTxHold[0], 0);
            // The hold has to be cleared before the wake-up; a send thread woken earlier could
            // still find it set.
            PlatformSignalThread(&port->SendThread);
            TxQueueResumeAfterHold(adapter, port);
        } else if (port->P2pGoOppPsOn == 1) {
            port->P2pGoOppPsOn = 0;
            (void)QZEnqueueInternalCmd(adapter, port, P2P_CMD_NOA_ACCEPT, nullptr, 0);
        }
    }
    PlatformFreeMemory(block, kCollectSize);
}
