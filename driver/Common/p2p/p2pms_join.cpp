// What the join of a station or Wi-Fi Direct client port asks of the Wi-Fi Direct side: the P2P
// Manageability attribute of the joined network, and the bandwidth check of a join beside a running
// Wi-Fi Direct role.
#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlme_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

// The 24-byte management header plus 12 bytes of timestamp, beacon interval and capability.
// Elements start at this offset, so a frame of 36 bytes or fewer has none to parse.
constexpr ULONG kJoinFixedPart = 36;      // management header and the beacon's fixed fields
constexpr UCHAR kAttrMinorReason = 1;
constexpr UCHAR kAttrManageability = 10;
// Means that no attribute was found. A peer that sends 0xFF as its value is therefore handled as
// if it had sent none.
constexpr UCHAR kNoManageability = 0xFF;

bool JoinConnected(const MP_PORT* port) { return port != nullptr && (port->ConnectionFlags & PORT_CONN_CONNECTED) != 0; }

}  // namespace

// Walks the elements once and adds up the P2P attributes of all matching vendor elements. Both
// counts restart at zero, but manageability and minorReason are written only when their attribute
// is found, so the caller must preset them. Any output pointer may be null.
void P2pParseManageabilityAttribute(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* elements, ULONG length,
                                    PUCHAR attrCount, PUCHAR otherCount, PUCHAR manageability,
                                    PUCHAR minorReason)
{
    UNREFERENCED_PARAMETER(adapter);
    if (attrCount != nullptr) {
        *attrCount = 0;
    }
    if (otherCount != nullptr) {
        *otherCount = 0;
    }
    DOT11_IE_WALK walk;
    Dot11IeWalkInit(&walk, elements, length);
    while (Dot11IeWalkNext(&walk)) {
        if (walk.Id == DOT11_IE_COUNTRY && port != nullptr) {
            UCHAR* country = port->P2pMs.P2pManagedApCountry;
            // The copy is clipped to the field and the rest stays zero, so a short element leaves
            // no bytes of an earlier country behind. With several country elements the last one
            // wins.
            const ULONG n = walk.Length < sizeof(port->P2pMs.P2pManagedApCountry) ? walk.Length
                                                                                   : sizeof(port->P2pMs.P2pManagedApCountry);
            std::memset(country, 0, sizeof(port->P2pMs.P2pManagedApCountry));
            std::memcpy(country, walk.Body, n);
            continue;
        }
        // The length test must come first: it keeps the compare inside the element body and the
        // subtraction below from wrapping.
        if (walk.Id != DOT11_IE_VENDOR || walk.Length < sizeof(DOT11_OUI_TYPE_P2P) ||
            std::memcmp(walk.Body, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P)) != 0) {
            continue;
        }
        P2P_ATTR_WALK attrs;
        P2pAttrWalkInit(&attrs, walk.Body + sizeof(DOT11_OUI_TYPE_P2P), walk.Length - sizeof(DOT11_OUI_TYPE_P2P));
        while (P2pAttrWalkNext(&attrs)) {
            // The counts stop at 255 instead of wrapping to 0.
            if (attrCount != nullptr && *attrCount < 0xFF) {
                ++*attrCount;
            }
            if (attrs.Id != kAttrManageability && otherCount != nullptr && *otherCount < 0xFF) {
                ++*otherCount;
            }
            // An empty attribute is counted but gives no value; if the attribute repeats, the last
            // one wins.
            if (attrs.Id == kAttrManageability && attrs.Length >= 1 && manageability != nullptr) {
                *manageability = attrs.Body[0];
            }
            if (attrs.Id == kAttrMinorReason && attrs.Length >= 1 && minorReason != nullptr) {
                *minorReason = attrs.Body[0];
            }
        }
    }
}

// Returns 1 on every path, so the result is left in the port's P2pMs block and not in the return
// value.
UCHAR P2pMlmeSyncPeerBeaconAtJoinAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, const UCHAR* bssid,
                                        UCHAR selectedRegistrar)
{
    if (adapter == nullptr || elem == nullptr || elem->PortIndex >= MP_MAX_PORTS) {
        return 1;
    }
    PMP_PORT port = adapter->PortList[elem->PortIndex];
    // The stated length is capped at the buffer size, so the walk can't run past Msg.
    const ULONG frameLength = elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE;
    if (port == nullptr || frameLength <= kJoinFixedPart) {
        return 1;
    }
    UCHAR count = 0;
    UCHAR others = 0;
    UCHAR value = kNoManageability;
    P2pParseManageabilityAttribute(adapter, port, elem->Msg + kJoinFixedPart, frameLength - kJoinFixedPart, &count,
                                   &others, &value, nullptr);
    P2P_MS_BLOCK& ms = port->P2pMs;
    // Reset first, so a value from an earlier join doesn't survive. The BSSID is replaced only
    // together with a real value and means something only while P2pManageability is not 0xFF.
    ms.P2pManageability = kNoManageability;
    if (value != kNoManageability && bssid != nullptr) {
        std::memcpy(ms.P2pManagedApBssid, bssid, sizeof(ms.P2pManagedApBssid));
        ms.P2pManageability = value;
    }
    ms.P2pApAttrCount = count;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "join: %u P2P attributes (%u others), manageability 0x%02X, selected registrar %u",
             static_cast<unsigned>(count), static_cast<unsigned>(others), static_cast<unsigned>(ms.P2pManageability),
             static_cast<unsigned>(selectedRegistrar));
    return 1;
}

// FALSE comes only from a client join beside a connected station whose target is wider than 20 MHz
// while the agreed HT capability lacks 40 MHz. Joins the check doesn't concern get TRUE.
BOOLEAN P2pDecideJoinBandwidth(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return TRUE;
    }
    const bool joiningAsClient =
        port->Active != 0 && ((port->PortNumber != 0 && port->PortType < WFD_DEVICE &&
                               port->OpMode == PORT_OP_MODE_CLIENT && adapter->OpMode == ADAPTER_OP_MODE_GO) ||
                              port->PortType == WFD_CLIENT);
    PMP_PORT station = adapter->PortList[0];
    if (!joiningAsClient || !JoinConnected(station) || station->OpMode != PORT_OP_MODE_STATION) {
        return TRUE;
    }
    // The agreed HT capability of the join, against the target's channel width.
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    // A 20 MHz channel is its own centre, while a wider one is centred elsewhere: primary 36 with
    // centre 36 is 20 MHz, with centre 38 it is 40 MHz.
    const bool twentyMhzTarget = join.CentralChannel == join.Channel;
    if ((join.HtCapability[0] & DOT11_HT_CAP_40MHZ) != 0) {
        if (twentyMhzTarget) {
            // Narrows the join instead of refusing it: only the 40 MHz bit is cleared, and the
            // other capability bits stay as agreed.
            join.HtCapability[0] = static_cast<UCHAR>(join.HtCapability[0] & ~DOT11_HT_CAP_40MHZ);
            port->P2pGoWidthSetting = 1;
        }
        return TRUE;
    }
    if (!twentyMhzTarget) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "join of port %u: a 40 MHz target without 40 MHz agreed",
                 static_cast<unsigned>(port->PortNumber));
        return FALSE;
    }
    return TRUE;
}
