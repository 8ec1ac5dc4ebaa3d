// The access point's checks of the management frames stations send it.
#include "Common/ap/apsanity.h"

#include <cstring>

#include "Common/ap/apwpa.h"
#include "Common/byteorder.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2ppacket_wire.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "Common/mlme/mlmereq_types.h"

namespace {

// Byte offsets from the start of the frame. The header takes 24 bytes; an association request adds
// capability and listen interval (2 + 2), so its elements start at 28. A reassociation request
// puts the six-byte current access point address there, which moves its elements to 34.
constexpr ULONG kAddr1 = 4;
constexpr ULONG kAddr2 = 10;
constexpr ULONG kBody = 24;
constexpr ULONG kAssocElements = 28;
constexpr ULONG kReassocCurrentAp = 28;
constexpr ULONG kReassocElements = 34;

// The first six body bytes of a WMM information element; the seventh, which follows them, is not
// compared.
constexpr UCHAR kWmm[6] = {DOT11_OUI_MICROSOFT[0], DOT11_OUI_MICROSOFT[1], DOT11_OUI_MICROSOFT[2], 0x02, 0x00, 0x01};

constexpr UCHAR kRsnMin = 9;

bool StartsWith(const UCHAR* body, UCHAR length, const UCHAR* prefix, ULONG prefixLength)
{
    // The length is tested first, so a body shorter than the prefix is never read past its end.
    return length >= prefixLength && std::memcmp(body, prefix, prefixLength) == 0;
}

// Appends a whole element (header included) to a caller's buffer while it fits.
void AppendElement(PUCHAR buffer, ULONG capacity, PULONG used, const DOT11_IE_WALK& w)
{
    const ULONG whole = DOT11_IE_HEADER_SIZE + w.Length;
    // An element that does not fit is left out whole, never cut. A 10-byte body needs 12 bytes
    // with its header. The subtraction cannot wrap as long as *used starts within the capacity,
    // since it grows only after this test.
    if (buffer == nullptr || whole > capacity - *used) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "request element %u of %u bytes left out (buffer full)",
                 static_cast<unsigned>(w.Id), static_cast<unsigned>(w.Length));
        return;
    }
    buffer[*used] = w.Id;
    buffer[*used + 1] = w.Length;
    std::memcpy(buffer + *used + 2, w.Body, w.Length);
    *used += whole;
}

// The RSN and WPA elements of a station, on a port whose algorithm runs a key exchange.
enum class RsnVerdict { Skip, Refuse, Take };
// Skip means the element is not one to judge and the walk goes on; Refuse fails the whole request;
// Take lets the caller store the body. A refusal for a cipher or AKM mismatch also disassociates
// the peer, so this is more than a check.
RsnVerdict CheckRsn(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* sender, const DOT11_IE_WALK& w)
{
    const ULONG algorithm = port->Mlme.AuthAlgorithm;
    if (algorithm < 3 || algorithm == DOT11_AUTH_ALGO_IHV_SHARED_WEP) {
        return RsnVerdict::Skip;
    }
    const bool wpaFamily = w.Id == DOT11_IE_VENDOR && StartsWith(w.Body, w.Length, DOT11_OUI_MICROSOFT, sizeof(DOT11_OUI_MICROSOFT));
    // In an RSN element the group cipher follows the two-byte version, so its OUI sits at bytes 2
    // to 4 and needs a body of at least 5 bytes. A shorter RSN element is skipped, while one of 5
    // to 8 bytes with this OUI gets as far as the length test and is refused.
    const bool rsnGroup = w.Length >= 5 && std::memcmp(w.Body + 2, DOT11_OUI_RSN, sizeof(DOT11_OUI_RSN)) == 0;
    if (!wpaFamily && !rsnGroup) {
        return RsnVerdict::Skip;
    }
    // The Microsoft OUI alone is not enough: it also covers vendor elements such as WMM, so a
    // vendor element must carry the WPA type as well.
    if (!(w.Id == DOT11_IE_RSN || (w.Id == DOT11_IE_VENDOR && StartsWith(w.Body, w.Length, DOT11_OUI_TYPE_WPA, sizeof(DOT11_OUI_TYPE_WPA))))) {
        return RsnVerdict::Skip;
    }
    // The upper limit also bounds what the caller copies into info->Rsn.
    if (w.Length < kRsnMin || w.Length > AP_RSN_IE_MAX) {
        return RsnVerdict::Refuse;
    }
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, sender);
    // The checks below need the station's table entry, so a sender without one is refused, with no
    // disassociation.
    if (entry == nullptr) {
        return RsnVerdict::Refuse;
    }
    // The group cipher, the pairwise cipher and the AKM against the port's own element; the first that
    // differs refuses the station with its reason.
    const UCHAR* element = w.Body - DOT11_IE_HEADER_SIZE;
    // Zero stands for no mismatch. The else-if chain stops at the first check that fails, so a
    // station differing in both ciphers is given the group cipher reason.
    USHORT reason = 0;
    if (!ApWpaCheckMcast(adapter, port, element, entry)) {
        reason = AP_WPA_REASON_GROUP_CIPHER;
    } else if (!ApWpaCheckUcast(adapter, port, element, entry)) {
        reason = AP_WPA_REASON_PAIRWISE_CIPHER;
    } else if (!ApWpaCheckAuth(adapter, port, element, entry)) {
        reason = AP_WPA_REASON_OTHER;
    }
    if (reason != 0) {
        ApWpaDisassocPeer(adapter, port, entry, reason);
        return RsnVerdict::Refuse;
    }
    return RsnVerdict::Take;
}

// Does the work for both request kinds: reads the fixed fields, then walks the elements and sorts
// them into info. The caller must pass a valid info whose P2pIe and WpsIe already point to its
// buffers or are null. On false, info may be partly filled and must not be relied on.
bool AssocRequestSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                        PAP_ASSOC_REQ_INFO info, bool reassoc)
{
    // These two pointers are input from the caller, so they are kept across the clearing of the
    // record.
    PUCHAR p2p = info->P2pIe;
    PUCHAR wps = info->WpsIe;
    std::memset(info, 0, sizeof(*info));
    info->P2pIe = p2p;
    info->WpsIe = wps;
    const ULONG elements = reassoc ? kReassocElements : kAssocElements;
    // One length test covers the fixed fields too, because they all lie before the first element.
    if (adapter == nullptr || port == nullptr || frame == nullptr || frameLen < elements) {
        return false;
    }
    std::memcpy(info->Addr2, frame + kAddr2, 6);
    info->CapabilityInfo = ReadLe16(frame + kBody);
    info->ListenInterval = ReadLe16(frame + kBody + 2);
    if (reassoc) {
        std::memcpy(info->CurrentAp, frame + kReassocCurrentAp, 6);
    }
    bool ssidSeen = false;
    bool ratesSeen = false;
    bool ssidTaken = false;
    UCHAR rateCount = 0;
    DOT11_IE_WALK w;
    Dot11IeWalkInit(&w, frame + elements, frameLen - elements);
    bool any = false;
    while (Dot11IeWalkNext(&w)) {
        any = true;
        switch (w.Id) {
        case DOT11_IE_SSID:
            if (w.Length > AP_SSID_MAX) {
                return false;
            }
            // An association request keeps its first SSID, while a reassociation request lets a
            // later one replace it.
            if (!ssidTaken || reassoc) {
                std::memcpy(info->Ssid, w.Body, w.Length);
                info->SsidLen = w.Length;
                ssidTaken = true;
            }
            ssidSeen = true;
            break;
        case DOT11_IE_RATES:
            // A reassociation is refused for too many rates and may carry none. An association
            // with an empty or oversized element is given the default 2.4 GHz rates instead.
            if (reassoc) {
                if (w.Length > AP_RATES_MAX) {
                    return false;
                }
                std::memcpy(info->Rates, w.Body, w.Length);
                rateCount = w.Length;
            } else if (w.Length == 0 || w.Length > AP_RATES_MAX) {
                std::memcpy(info->Rates, DOT11_DEFAULT_RATES_24G, sizeof(DOT11_DEFAULT_RATES_24G));
                rateCount = sizeof(DOT11_DEFAULT_RATES_24G);
            } else {
                std::memcpy(info->Rates, w.Body, w.Length);
                rateCount = w.Length;
            }
            ratesSeen = true;
            break;
        case DOT11_IE_EXT_RATES: {
            // Extended rates are added behind the basic ones and cut at AP_RATES_MAX. A rates
            // element that comes later writes from the start again and resets the count, so the
            // order in the frame matters.
            const UCHAR room = static_cast<UCHAR>(AP_RATES_MAX - rateCount);
            const UCHAR take = w.Length < room ? w.Length : room;
            std::memcpy(info->Rates + rateCount, w.Body, take);
            rateCount = static_cast<UCHAR>(rateCount + take);
            break;
        }
        case DOT11_IE_HT_CAP:
            // A longer element is accepted, but only its first AP_HT_CAP_LEN bytes are kept. On a
            // port without HT the element is ignored rather than refused.
            if (PhyModeHasHt(port->WirelessMode) && w.Length >= AP_HT_CAP_LEN) {
                std::memcpy(info->HtCap, w.Body, AP_HT_CAP_LEN);
                info->HtPresent = 1;
            }
            break;
        case DOT11_IE_EXT_CAP:
            if (w.Length <= AP_EXT_CAP_MAX) {
                std::memcpy(info->ExtCap, w.Body, w.Length);
                info->ExtCapLen = w.Length;
            }
            break;
        case DOT11_IE_VHT_CAP:
            if (w.Length == sizeof(info->VhtCap)) {
                std::memcpy(info->VhtCap, w.Body, sizeof(info->VhtCap));
                info->VhtPresent = 1;
            }
            break;
        case DOT11_IE_OP_MODE_NOTIFICATION:
            if (w.Length == 1) {
                info->OpModePresent = 1;
                info->OpMode = w.Body[0];
            }
            break;
        case DOT11_IE_EXTENSION: {
            // The first body byte is the extended element id, so an empty body has nothing to
            // select on.
            if (w.Length < 1) {
                break;
            }
            // The helpers below take the element from its id byte, which lies just before the body
            // the walk gives.
            const UCHAR* element = w.Body - DOT11_IE_HEADER_SIZE;
            if (w.Body[0] == DOT11_IE_EXT_HE_CAP) {
                // The station's facts stay in the caller's record: the station link's record is not touched.
                if (heRlmRecPeerHeCapInfo(adapter, port, &info->HeCap, element) != 0) {
                    info->HePresent = 1;
                }
            } else if (w.Body[0] == DOT11_IE_EXT_MU_EDCA) {
                if (mqmUpdateMUEdcaParams(port, element, FALSE)) {
                    (void)QZcmdnicQmUpdateMUEdcaParams(adapter, port);
                }
            } else if (w.Body[0] == DOT11_IE_EXT_SPATIAL_REUSE) {
                (void)heRlmRecSRParams(port, element);
                (void)QZcmdnicRlmUpdateSRParams(adapter, port);
            }
            break;
        }
        case DOT11_IE_RSN:
        case DOT11_IE_VENDOR: {
            // Known vendor types are tried first and leave the switch once matched. Whatever is
            // left, WPA elements included, goes on to CheckRsn together with the RSN elements.
            if (w.Id == DOT11_IE_VENDOR) {
                if (StartsWith(w.Body, w.Length, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P))) {
                    // An association takes a body of 4 bytes or more, a reassociation one of 5 or
                    // more. Several P2P elements end up one after another in the caller's buffer,
                    // headers included.
                    if (w.Length > (reassoc ? 4 : 3)) {
                        AppendElement(info->P2pIe, AP_P2P_IE_BUFFER, &info->P2pIeLen, w);
                    }
                    break;
                }
                if (StartsWith(w.Body, w.Length, DOT11_OUI_LEGACY_VENDOR, sizeof(DOT11_OUI_LEGACY_VENDOR))) {
                    if (w.Length == 7) {
                        info->LegacyVendor = w.Body[3];
                        // In a reassociation a zero byte is stored as 0xF0000000, so the field is
                        // nonzero whenever the element was found; in an association it stays 0.
                        if (reassoc && info->LegacyVendor == 0) {
                            info->LegacyVendor = 0xF0000000u;
                        }
                    }
                    break;
                }
                if (StartsWith(w.Body, w.Length, DOT11_OUI_PRE_STANDARD_HT, sizeof(DOT11_OUI_PRE_STANDARD_HT))) {
                    // At least 30 bytes are needed: 4 before the capability and 26 for it. The
                    // element fills in only where no HT capability was taken yet; a standard one
                    // found later still overwrites it.
                    if (w.Length > 29 && w.Body[3] == DOT11_VENDOR_HT_CAP_TYPE && !info->HtPresent) {
                        std::memcpy(info->HtCap, w.Body + 4, AP_HT_CAP_LEN);
                        info->HtPresent = 1;
                    }
                    break;
                }
                // Exactly 7 bytes: the six of kWmm and one more. Another length falls through to
                // the tests below.
                if (w.Length == 7 && StartsWith(w.Body, w.Length, kWmm, sizeof(kWmm))) {
                    info->Qos = 1;
                    break;
                }
                if (StartsWith(w.Body, w.Length, DOT11_OUI_TYPE_WPS, sizeof(DOT11_OUI_TYPE_WPS))) {
                    // Unlike P2P elements, the WPS body is stored without its header and a later
                    // one replaces it. The caller's buffer must hold 255 bytes, the most a
                    // one-byte length can announce.
                    if (info->WpsIe != nullptr) {
                        std::memcpy(info->WpsIe, w.Body, w.Length);
                        info->WpsIeLen = w.Length;
                        // Tells whether a P2P element had already been stored when this one was
                        // met, so it reflects their order in the frame.
                        info->WpsAfterP2p = info->P2pIeLen != 0 ? 1 : 0;
                    }
                    break;
                }
            }
            switch (CheckRsn(adapter, port, info->Addr2, w)) {
            case RsnVerdict::Refuse:
                // An earlier element may already have been taken, so its length is cleared before
                // the request fails.
                info->RsnLen = 0;
                return false;
            case RsnVerdict::Take:
                std::memcpy(info->Rsn, w.Body, w.Length);
                info->RsnLen = w.Length;
                break;
            case RsnVerdict::Skip:
                break;
            }
            break;
        }
        default:
            break;
        }
    }
    // The count is kept in a local during the walk and stored only here; after an early refusal
    // the record still says 0.
    info->RateCount = rateCount;
    if (!any) {
        return false;
    }
    // Both elements must have been present, but an SSID of length 0 counts as seen.
    return ssidSeen && ratesSeen;
}

}  // namespace

// Accepts open system with sequence 1 or 2 and shared key with sequence 1 to 4. Once the length
// test has passed, the address and the three fixed fields are filled in even when the result is
// FALSE.
BOOLEAN ApSanityPeerAuthSanity(PMP_ADAPTER adapter, const UCHAR* frame, ULONG frameLen, PAP_AUTH_FRAME_INFO info)
{
    UNREFERENCED_PARAMETER(adapter);
    // The fixed fields are read only when the frame holds them.
    if (frame == nullptr || info == nullptr || frameLen < AP_AUTH_FIXED_END) {
        return FALSE;
    }
    std::memcpy(info->Addr2, frame + kAddr2, 6);
    info->Algorithm = ReadLe16(frame + kBody);
    info->Sequence = ReadLe16(frame + kBody + 2);
    info->Status = ReadLe16(frame + kBody + 4);
    if (info->Algorithm == DOT11_AUTH_OPEN_SYSTEM) {
        return static_cast<BOOLEAN>(info->Sequence == 1 || info->Sequence == 2);
    }
    if (info->Algorithm != DOT11_AUTH_SHARED_KEY) {
        return FALSE;
    }
    // In the shared-key exchange only frames 2 and 3 carry the challenge text, so for 1 and 4
    // info->Challenge is left as it was.
    if (info->Sequence == 1 || info->Sequence == 4) {
        return TRUE;
    }
    if (info->Sequence != 2 && info->Sequence != 3) {
        return FALSE;
    }
    // The challenge text is taken only from a whole challenge element of 128 bytes.
    if (frameLen < AP_AUTH_CHALLENGE_END || frame[AP_AUTH_FIXED_END] != DOT11_IE_CHALLENGE ||
        frame[AP_AUTH_FIXED_END + 1] != AP_CHALLENGE_LEN) {
        return FALSE;
    }
    // The text starts two bytes after the fixed fields, behind the element's id and length.
    std::memcpy(info->Challenge, frame + AP_AUTH_FIXED_END + 2, AP_CHALLENGE_LEN);
    return TRUE;
}

BOOLEAN ApSanityPeerDisassocSanity(PMP_ADAPTER adapter, const UCHAR* frame, ULONG frameLen, PUCHAR addr2,
                                   PUSHORT reason)
{
    UNREFERENCED_PARAMETER(adapter);
    // Bit 0 of the first address byte marks a group address, so a frame sent to broadcast (0xFF)
    // is refused. The frame needs 26 bytes, header and reason; on FALSE neither output is written.
    if (frame == nullptr || frameLen < kBody + 2 || (frame[kAddr1] & 0x01) != 0) {
        return FALSE;
    }
    std::memcpy(addr2, frame + kAddr2, 6);
    *reason = ReadLe16(frame + kBody);
    return TRUE;
}

BOOLEAN ApSanityPeerAssocReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                                   PAP_ASSOC_REQ_INFO info)
{
    return static_cast<BOOLEAN>(AssocRequestSanity(adapter, port, frame, frameLen, info, false));
}

BOOLEAN ApSanityPeerReassocReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                                     PAP_ASSOC_REQ_INFO info)
{
    return static_cast<BOOLEAN>(AssocRequestSanity(adapter, port, frame, frameLen, info, true));
}

namespace {

// A probe request has no fixed fields, so its elements follow the header directly. In a beacon the
// timestamp (8 bytes), interval (2) and capability (2) come first: 24, 32 and 34, with the
// elements at 36.
constexpr ULONG kProbeReqElements = 24;
constexpr ULONG kBeaconTimestamp = 24;
constexpr ULONG kBeaconInterval = 32;
constexpr ULONG kBeaconCapability = 34;
constexpr ULONG kBeaconElements = 36;
constexpr ULONG kAddr3 = 16;
constexpr UCHAR kHtCapLen = 26;
constexpr UCHAR kVhtCapLen = 12;
constexpr UCHAR kLastChannel24 = 14;

}  // namespace

BOOLEAN ApSanityPeerProbeReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                                   PAP_PROBE_REQ_INFO info)
{
    if (port == nullptr || frame == nullptr || info == nullptr || frameLen < kProbeReqElements) {
        return FALSE;
    }
    std::memset(info, 0, sizeof(*info));
    std::memcpy(info->Addr2, frame + kAddr2, 6);
    // The lookup serves only the trace: a station may probe before it has an entry, and the
    // request is still handled.
    if (MacTableLookup(adapter, port, info->Addr2) == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "probe request of a station without an entry");
    }
    DOT11_IE_WALK w;
    Dot11IeWalkInit(&w, frame + kProbeReqElements, frameLen - kProbeReqElements);
    // The SSID must be the very first element, so a frame with no elements fails here too. Length
    // 0, the wildcard SSID, is accepted.
    if (!Dot11IeWalkNext(&w) || w.Id != DOT11_IE_SSID || w.Length > AP_SSID_MAX) {
        return FALSE;
    }
    std::memcpy(info->Ssid, w.Body, w.Length);
    info->SsidLen = w.Length;
    while (Dot11IeWalkNext(&w)) {
        // Capabilities are optional: one that is too short or does not suit the port is passed
        // over, and its length stays 0.
        if (w.Id == DOT11_IE_HT_CAP && PhyModeHasHt(port->WirelessMode) && w.Length >= kHtCapLen) {
            std::memcpy(info->HtCap, w.Body, kHtCapLen);
            info->HtCapLen = kHtCapLen;
        } else if (w.Id == DOT11_IE_VHT_CAP && w.Length == kVhtCapLen) {
            std::memcpy(info->VhtCap, w.Body, kVhtCapLen);
            info->VhtCapLen = kVhtCapLen;
        }
    }
    return TRUE;
}

// Handles beacons and probe responses alike, as both have the same fixed fields. An oversized SSID
// or rates element or a malformed DS parameter set ends the walk with FALSE, leaving info partly
// filled.
BOOLEAN ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame,
                                                    ULONG frameLen, PAP_BEACON_INFO info)
{
    if (adapter == nullptr || port == nullptr || frame == nullptr || info == nullptr || frameLen < kBeaconElements) {
        return FALSE;
    }
    std::memset(info, 0, sizeof(*info));
    std::memcpy(info->Addr2, frame + kAddr2, 6);
    std::memcpy(info->Bssid, frame + kAddr3, 6);
    std::memcpy(info->Timestamp, frame + kBeaconTimestamp, 8);
    info->BeaconInterval = ReadLe16(frame + kBeaconInterval);
    info->CapabilityInfo = ReadLe16(frame + kBeaconCapability);
    // Bit 0 of the capability field is set by access points: 0x0411 gives infrastructure, 0x0022
    // independent.
    info->BssType = (info->CapabilityInfo & 0x0001) != 0 ? kBssInfrastructure : kBssIndependent;
    bool ssidSeen = false;
    bool ratesSeen = false;
    bool channelSeen = false;
    DOT11_IE_WALK w;
    Dot11IeWalkInit(&w, frame + kBeaconElements, frameLen - kBeaconElements);
    while (Dot11IeWalkNext(&w)) {
        switch (w.Id) {
        case DOT11_IE_SSID:
            if (w.Length > AP_SSID_MAX) {
                return FALSE;
            }
            std::memcpy(info->Ssid, w.Body, w.Length);
            info->SsidLen = w.Length;
            ssidSeen = true;
            break;
        case DOT11_IE_RATES:
            if (w.Length > AP_RATES_MAX) {
                return FALSE;
            }
            std::memcpy(info->Rates, w.Body, w.Length);
            info->RateCount = w.Length;
            ratesSeen = true;
            break;
        case DOT11_IE_EXT_RATES: {
            // RateCount never exceeds AP_RATES_MAX, so the room cannot go below zero; rates beyond
            // it are dropped.
            const ULONG room = AP_RATES_MAX - info->RateCount;
            const ULONG take = w.Length < room ? w.Length : room;
            std::memcpy(info->Rates + info->RateCount, w.Body, take);
            info->RateCount = static_cast<UCHAR>(info->RateCount + take);
            break;
        }
        case DOT11_IE_DS_PARAMS:
            if (w.Length != 1) {
                return FALSE;
            }
            info->Channel = w.Body[0];
            channelSeen = true;
            break;
        case DOT11_IE_ERP:
            if (w.Length == 1) {
                info->Erp = w.Body[0];
            }
            break;
        case DOT11_IE_HT_CAP:
            // Only the length is recorded for the HT and VHT capabilities here; their contents are
            // not copied.
            if (PhyModeHasHt(port->WirelessMode) && w.Length >= kHtCapLen) {
                info->HtCapLen = kHtCapLen;
            }
            break;
        case DOT11_IE_VHT_CAP:
            if (w.Length >= kVhtCapLen) {
                info->VhtCapLen = kVhtCapLen;
            }
            break;
        default:
            break;
        }
    }
    // 5 GHz frames need no DS parameter set.
    if (adapter->CurrentChannel > kLastChannel24) {
        info->Channel = adapter->CurrentChannel;
        channelSeen = true;
    }
    return static_cast<BOOLEAN>(ssidSeen && ratesSeen && channelSeen);
}
