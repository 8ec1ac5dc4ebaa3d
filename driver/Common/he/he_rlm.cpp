// A peer's HE elements, the HE check of the station link with its 6 GHz channel, the station entry's
// HE copy and the firmware's spatial-reuse switch.
#include "Common/he/he_rlm.h"
#include "Common/byteorder.h"

#include "Common/cnm.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/rlm_bits.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Reads the HE elements a peer sends and works out what both ends of a link can use. The recorders
// check an element's length and copy its fields into the caller's structures or the port; for the
// station link the MCS maps also go into adapter->Rlm.Link. The HE check then merges these records
// with the port's own HE record into a negotiated record and, on 6 GHz, settles channel width and
// centres, part of which it keeps in the port. Copying into a station entry comes last, because it
// reads what recorder and check left behind. A separate command drives the firmware's
// spatial-reuse switch.
constexpr ULONG kHeCapFixed = 6 + 11 + 4;   // MAC, PHY, maps up to 80 MHz
// The extension id is counted here but not in kHeCapFixed, so this value compares directly with
// the element's length byte: 1 + 3 + 1 + 2 = 7.
constexpr ULONG kHeOpFixed = 7;             // extension id, parameters, colour, basic MCS set
constexpr ULONG kSrFixed = 2;               // extension id, SR control
constexpr ULONG kMuEdcaLength = 14;         // extension id, QoS info, four 3-byte records

// HE Operation Parameters bits (24-bit field).
constexpr ULONG kOpVhtInfoPresent = 14;
constexpr ULONG kOpCoHostedBss = 15;
constexpr ULONG kOp6gInfoPresent = 17;

// HE PHY capability bits.
constexpr ULONG kPhySuBeamformer = 31;
constexpr ULONG kPhyMuBeamformer = 33;
// HE MAC capability bits.

// Spatial Reuse Parameter Set: SR Control bits.
constexpr UCHAR kSrNonSrgOffsetPresent = 0x04;
constexpr UCHAR kSrSrgInfoPresent = 0x08;

// The SR commands' extended id and sub-command of the switch.
constexpr UCHAR kExtCmdSr = 0xA8;
constexpr UCHAR kSrSwitchSubCommand = 1;
constexpr ULONG kSrSwitchPayload = 20;

// MU EDCA record of the port: four 8-byte slots {ECWmin, ECWmax, AIFSN, ACM, MU EDCA timer, 3 zero}.
constexpr ULONG kMuEdcaSlot = 8;

// 6 GHz 160 MHz centre channels.
constexpr UCHAR k6g160Centres[] = {15, 47, 79, 111, 143, 175, 207};

// The three octets are little-endian. Octets 00 80 02 give 0x028000, that is bits 15 and 17: a
// co-hosted BSS octet and 6 GHz information are present.
ULONG OperationParams(const HE_OPERATION_INFO& op)
{
    return static_cast<ULONG>(op.Params[0]) | (static_cast<ULONG>(op.Params[1]) << 8) |
           (static_cast<ULONG>(op.Params[2]) << 16);
}

// Picks the band whose width limit decides whether a peer's wide maps are kept. A missing port or
// a band still at 0 counts as 6 GHz.
ULONG RecordingBand(const MP_PORT* port)
{
    return (port == nullptr || port->Channel.Band == 0) ? RLM_BAND_6G : port->Channel.Band;
}

// For capability fields that hold a number, where ANDing the bits would give a wrong value: 2 and
// 1 AND to 0, while the lower of them is 1. The result is a UCHAR, so width must not exceed 8.
UCHAR LowerField(const UCHAR* a, const UCHAR* b, ULONG first, ULONG width)
{
    const ULONG x = RlmGetField(a, first, width);
    const ULONG y = RlmGetField(b, first, width);
    return static_cast<UCHAR>(x < y ? x : y);
}

// Walks the maps that follow the 17 octets of MAC and PHY capabilities. The body must hold at
// least 21 octets, which RecHeCapInfo checks, and heCap->PhyCap must already be filled, because
// its width bits tell which further pairs follow. A map that is not taken stays 0xFFFF, which
// marks all eight streams as unsupported.
ULONG RecHeMcsMap(PMP_ADAPTER adapter, PMP_PORT port, PHE_CAPABILITY_INFO heCap, const UCHAR* body, ULONG bodyLength,
                  PNEGOTIATED_LINK_CAPS link)
{
    const UCHAR w = heRlmCapBandwidth(adapter, port, RecordingBand(port));
    const UCHAR* ownPhy = port != nullptr ? port->Rlm.He.PhyCap : nullptr;
    USHORT maps[HE_MCS_MAPS] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    ULONG at = kHeCapFixed - 4;
    // Streams 3 to 8 are never used with a peer.
    maps[HE_MCS_RX_80] = static_cast<USHORT>(ReadLe16(body + at) | 0xFFF0);
    maps[HE_MCS_TX_80] = static_cast<USHORT>(ReadLe16(body + at + 2) | 0xFFF0);
    at += 4;
    const UCHAR* peerPhy = heCap->PhyCap;
    // One optional map pair: the PHY bit that announces it, the narrowest limit at which it is
    // used, and the index of its Rx map. The Tx map must have the next index.
    struct Pair {
        ULONG bit;
        UCHAR minWidth;
        ULONG first;
    };
    // The order is that of the element, 160 MHz before 80+80 MHz, since the loop finds the second
    // pair by stepping over the first.
    const Pair pairs[2] = {{HE_PHY_WIDTH_160, MAX_BW_160, HE_MCS_RX_160}, {HE_PHY_WIDTH_8080, MAX_BW_8080, HE_MCS_RX_8080}};
    for (const Pair& pair : pairs) {
        if (!RlmGetBit(peerPhy, pair.bit)) {
            continue;
        }
        // An announced pair needs four more octets. With a body of 21 octets and the 160 MHz bit
        // set, 21 + 4 is past the end: the walk stops, the wide maps stay 0xFFFF and the 80 MHz
        // maps are still recorded.
        if (at + 4 > bodyLength) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "HE Capabilities announce a map pair past their end (%u bytes)",
                     static_cast<unsigned>(bodyLength));
            break;
        }
        // The peer's announcement is not enough: this side must announce the same width, and the
        // limit of the band must reach it.
        if (ownPhy != nullptr && RlmGetBit(ownPhy, pair.bit) && w >= pair.minWidth) {
            maps[pair.first] = static_cast<USHORT>(ReadLe16(body + at) | 0xFFF0);
            maps[pair.first + 1] = static_cast<USHORT>(ReadLe16(body + at + 2) | 0xFFF0);
        }
        // An announced pair is stepped over even if it was not used. With both pairs announced
        // they start at 21 and 25; without this step the second would be read from the octets of
        // the first.
        at += 4;
    }
    // Writes the full set, 0xFFFF included, so that no wide map of an earlier peer survives.
    for (ULONG i = 0; i < HE_MCS_MAPS; ++i) {
        if (link != nullptr) {
            link->HeMcsMap[i] = maps[i];
        }
        heCap->McsMap[i] = maps[i];
    }
    return at;
}

// A peer's HE capabilities into heCap, and its maps into `link` too when one is given.
ULONG RecHeCapInfo(PMP_ADAPTER adapter, PMP_PORT port, PHE_CAPABILITY_INFO heCap, const UCHAR* element,
                   PNEGOTIATED_LINK_CAPS link)
{
    if (adapter == nullptr || heCap == nullptr || element == nullptr) {
        return 0;
    }
    const ULONG length = element[1];
    // The length octet also counts the extension id, so the least acceptable value is 1 + 21 = 22.
    if (length < 1 + kHeCapFixed) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "HE Capabilities of length %u too short", static_cast<unsigned>(length));
        return 0;
    }
    const UCHAR* body = element + 3;
    for (ULONG i = 0; i < 6; ++i) {
        heCap->MacCap[i] = body[i];
    }
    for (ULONG i = 0; i < 11; ++i) {
        heCap->PhyCap[i] = body[6 + i];
    }
    if ((adapter->RegistryBlock.Config_11AX & 0x10) == 0) {
        // Without beamformee support of our own the peer's beamformer roles are of no use.
        RlmSetBit(heCap->PhyCap, kPhySuBeamformer, FALSE);
        RlmSetBit(heCap->PhyCap, kPhyMuBeamformer, FALSE);
    }
    // The station link's maps go through heRlmRecHeMcsMap, which records them into the negotiated record.
    const ULONG past = link != nullptr ? heRlmRecHeMcsMap(adapter, port, heCap, body, length - 1)
                                       : RecHeMcsMap(adapter, port, heCap, body, length - 1, nullptr);
    // The 3 covers id, length and extension id, which makes the result an offset from the start of
    // the element. Without wide pairs the maps end at 21 and the result is 24.
    return 3 + past;
}

}  // namespace

// ================================================================================================
// a peer's elements
// ================================================================================================
ULONG heRlmRecHeCapInfo(PMP_ADAPTER adapter, PMP_PORT port, PHE_CAPABILITY_INFO heCap, const UCHAR* element)
{
    // A null adapter yields a null link here, and RecHeCapInfo then returns 0 before it touches
    // heCap.
    return RecHeCapInfo(adapter, port, heCap, element, adapter != nullptr ? &adapter->Rlm.Link : nullptr);
}

ULONG heRlmRecPeerHeCapInfo(PMP_ADAPTER adapter, PMP_PORT port, PHE_CAPABILITY_INFO heCap, const UCHAR* element)
{
    return RecHeCapInfo(adapter, port, heCap, element, nullptr);
}

ULONG heRlmRecHeMcsMap(PMP_ADAPTER adapter, PMP_PORT port, PHE_CAPABILITY_INFO heCap, const UCHAR* body,
                       ULONG bodyLength)
{
    return RecHeMcsMap(adapter, port, heCap, body, bodyLength, adapter != nullptr ? &adapter->Rlm.Link : nullptr);
}

// The fixed part is stored before the 6 GHz part is examined, so heOp is usable even if the latter
// is absent or cut. In those cases he6gOp keeps the caller's bytes; a caller that must tell the
// difference has to preset them.
void heRlmRecHeOperation(PMP_ADAPTER adapter, PHE_OPERATION_INFO heOp, PUCHAR he6gOp, const UCHAR* element)
{
    UNREFERENCED_PARAMETER(adapter);
    if (heOp == nullptr || element == nullptr) {
        return;
    }
    const ULONG length = element[1];
    if (length < kHeOpFixed) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "HE Operation of length %u too short", static_cast<unsigned>(length));
        return;
    }
    const UCHAR* body = element + 2;
    for (ULONG i = 0; i < 3; ++i) {
        heOp->Params[i] = body[1 + i];
    }
    heOp->BssColorInfo = body[4];
    heOp->BasicHeMcsNss = ReadLe16(body + 5);
    const ULONG params = OperationParams(*heOp);
    if (he6gOp == nullptr || length <= 10 || ((params >> kOp6gInfoPresent) & 1) == 0 ||
        ((params >> kOpVhtInfoPresent) & 1) != 0) {
        return;
    }
    // Counted from the extension id, the 6 GHz information starts at 7, or at 8 when the co-hosted
    // BSS octet stands before it.
    const ULONG at = kHeOpFixed + ((params >> kOpCoHostedBss) & 1);
    if (at + HE_6G_OP_INFO_LEN > length) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "HE Operation of length %u cut inside its 6 GHz information",
                 static_cast<unsigned>(length));
        return;
    }
    for (ULONG i = 0; i < HE_6G_OP_INFO_LEN; ++i) {
        he6gOp[i] = body[at + i];
    }
}

// Parses into locals and stores once the lengths have been checked, so a cut element leaves the
// port untouched. Parts that the control octet does not announce are stored as zero, which counts
// as a change if the port held other values.
BOOLEAN heRlmRecSRParams(PMP_PORT port, const UCHAR* element)
{
    if (port == nullptr || element == nullptr) {
        return FALSE;
    }
    const ULONG length = element[1];
    if (length < kSrFixed) {
        return FALSE;
    }
    const UCHAR* body = element + 3;
    const ULONG available = length - 1;
    const UCHAR control = body[0];
    ULONG at = 1;
    UCHAR nonSrgMax = 0;
    UCHAR srgMin = 0;
    UCHAR srgMax = 0;
    ULONG64 colours = 0;
    ULONG64 partialBssids = 0;
    if (control & kSrNonSrgOffsetPresent) {
        if (at + 1 > available) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "Spatial Reuse Parameter Set of length %u lacks its offset",
                     static_cast<unsigned>(length));
            return FALSE;
        }
        nonSrgMax = body[at++];
    }
    if (control & kSrSrgInfoPresent) {
        // The SRG part is two offsets and two 8-octet bitmaps, 18 octets. With the non-SRG offset
        // before it, at is 2 and available must be 20, an element length of 21.
        if (at + 18 > available) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "Spatial Reuse Parameter Set of length %u lacks its SRG part",
                     static_cast<unsigned>(length));
            return FALSE;
        }
        srgMin = body[at];
        srgMax = body[at + 1];
        colours = ReadLe64(body + at + 2);
        partialBssids = ReadLe64(body + at + 10);
    }
    const BOOLEAN changed = static_cast<BOOLEAN>(
        port->SrControl[0] != control || port->SrControl[1] != nonSrgMax || port->SrControl[2] != srgMin ||
        port->SrControl[3] != srgMax || port->SrBssColorBitmap != colours || port->SrPartialBssidBitmap != partialBssids);
    port->SrControl[0] = control;
    port->SrControl[1] = nonSrgMax;
    port->SrControl[2] = srgMin;
    port->SrControl[3] = srgMax;
    port->SrBssColorBitmap = colours;
    port->SrPartialBssidBitmap = partialBssids;
    return changed;
}

// Converts the four records into the port's slot layout in a local buffer, so the stored set can
// be compared with the new one before anything is overwritten. The exact length of 14 also bounds
// the reads: the last one is element[15].
BOOLEAN mqmUpdateMUEdcaParams(PMP_PORT port, const UCHAR* element, UCHAR force)
{
    if (port == nullptr || element == nullptr || element[1] != kMuEdcaLength) {
        return FALSE;
    }
    const UCHAR count = static_cast<UCHAR>(element[3] & 0x0F);
    UCHAR records[sizeof(port->MuEdcaParams)] = {};
    for (ULONG ac = 0; ac < 4; ++ac) {
        // Records are taken by position; the access category bits inside them are not looked at.
        // Octets 23 A4 08 give AIFSN 3, ACM 0, ECWmin 4, ECWmax 10 and timer 8.
        const UCHAR* in = element + 4 + 3 * ac;
        PUCHAR out = records + kMuEdcaSlot * ac;
        out[0] = static_cast<UCHAR>(in[1] & 0x0F);         // ECWmin
        out[1] = static_cast<UCHAR>((in[1] >> 4) & 0x0F);  // ECWmax
        out[2] = static_cast<UCHAR>(in[0] & 0x0F);         // AIFSN
        out[3] = static_cast<UCHAR>((in[0] >> 4) & 0x01);  // ACM
        out[4] = in[2];                                     // MU EDCA timer
    }
    // Count and records must both match to be the same set: changed values under an unchanged
    // count are still stored.
    BOOLEAN same = static_cast<BOOLEAN>(port->Rlm.MuEdcaUpdateCount == count);
    for (ULONG i = 0; same && i < sizeof(records); ++i) {
        same = static_cast<BOOLEAN>(port->MuEdcaParams[i] == records[i]);
    }
    if (same && !force) {
        return FALSE;
    }
    port->Rlm.MuEdcaUpdateCount = count;
    for (ULONG i = 0; i < sizeof(records); ++i) {
        port->MuEdcaParams[i] = records[i];
    }
    return TRUE;
}

// ================================================================================================
// the station link
// ================================================================================================
BOOLEAN QZCheckHe(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, const HE_CAPABILITY_INFO* peerCap,
                  const HE_OPERATION_INFO* peerOp, BOOLEAN join, const UCHAR* peer6gOp, const USHORT* peer6gCap)
{
    // Must come first, because the address of a member of adapter is passed on below.
    if (adapter == nullptr) {
        return FALSE;
    }
    return QZCheckHeInto(adapter, port, wlanIndex, peerCap, peerOp, join, peer6gOp, peer6gCap, &adapter->Rlm.Link);
}

// Fills target in stages, and returns TRUE early when a later stage does not apply, leaving that
// stage's fields as they were. The target must bring its JoinBand with it, as that decides whether
// the 6 GHz stage runs. That stage also writes to the port, even when target is not the station
// link's record.
BOOLEAN QZCheckHeInto(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, const HE_CAPABILITY_INFO* peerCap,
                      const HE_OPERATION_INFO* peerOp, BOOLEAN join, const UCHAR* peer6gOp, const USHORT* peer6gCap,
                      PNEGOTIATED_LINK_CAPS target)
{
    if (adapter == nullptr || port == nullptr || target == nullptr || wlanIndex >= RLM_WLAN_INDEX_LIMIT ||
        port->HeEnabled == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "HE check refused: WLAN index %u", static_cast<unsigned>(wlanIndex));
        return FALSE;
    }
    NEGOTIATED_LINK_CAPS& link = *target;
    const HE_CAP_IE& own = port->Rlm.He;
    link.HeInUse = 1;

    if (peerCap != nullptr) {
        // At join the peer's values are taken as announced. The check after association replaces
        // them with what both sides support.
        if (join) {
            for (ULONG i = 0; i < 6; ++i) {
                link.HeMacCap[i] = peerCap->MacCap[i];
            }
            for (ULONG i = 0; i < 11; ++i) {
                WriteOnce(link.HePhyCap[i], peerCap->PhyCap[i]);
            }
            WriteLe16(link.HeMcs80, peerCap->McsMap[HE_MCS_RX_80]);
            WriteLe16(link.HeMcs80 + 2, peerCap->McsMap[HE_MCS_TX_80]);
        } else {
            const UCHAR ampdu = LowerField(own.MacCap, peerCap->MacCap, HE_MAC_AMPDU_EXP_EXT, 2);
            const UCHAR nc = LowerField(own.PhyCap, peerCap->PhyCap, HE_PHY_MAX_NC, 3);
            for (ULONG i = 0; i < 6; ++i) {
                link.HeMacCap[i] = static_cast<UCHAR>(own.MacCap[i] & peerCap->MacCap[i]);
            }
            for (ULONG i = 0; i < 11; ++i) {
                WriteOnce(link.HePhyCap[i], own.PhyCap[i] & peerCap->PhyCap[i]);
            }
            // The two numeric fields have to be set after the loops, which would otherwise
            // overwrite them with the AND of both numbers.
            RlmSetField(link.HeMacCap, HE_MAC_AMPDU_EXP_EXT, 2, ampdu);
            RlmSetField(link.HePhyCap, HE_PHY_MAX_NC, 3, nc);
            // The access point's TWT responder role is kept whatever this side supports.
            RlmSetBit(link.HeMacCap, HE_MAC_TWT_RESPONDER, RlmGetBit(peerCap->MacCap, HE_MAC_TWT_RESPONDER));
        }
    }
    // Runs even without peerCap: after association HeMcs80 holds the port's own maps in place of
    // the peer's that join put there.
    if (!join) {
        WriteLe16(link.HeMcs80, own.RxMcs80);
        WriteLe16(link.HeMcs80 + 2, own.TxMcs80);
    }
    if (peerOp == nullptr) {
        return TRUE;
    }
    link.HeOp = *peerOp;
    const ULONG params = OperationParams(*peerOp);
    if (peer6gOp == nullptr || !heRlmIs6GUsable(adapter) || link.JoinBand != RLM_BAND_6G ||
        ((params >> kOpVhtInfoPresent) & 1) != 0) {
        return TRUE;
    }
    link.CoHostedBss = static_cast<UCHAR>((params >> kOpCoHostedBss) & 1);
    if (((params >> kOp6gInfoPresent) & 1) == 0) {
        link.He6gOpPresent = 0;
        return TRUE;
    }
    link.He6gOpPresent = 1;
    const UCHAR primary = peer6gOp[0];
    const UCHAR control = peer6gOp[1];
    // Bits 0 and 1 are the width and bits 3 to 5 the regulatory information: a control octet of
    // 0x0B gives width 3 and information 1.
    const UCHAR controlWidth = static_cast<UCHAR>(control & 0x3);
    UCHAR seg0 = peer6gOp[2];
    UCHAR seg1 = peer6gOp[3];
    port->Rlm.SixGhzPrimaryChannel = primary;
    port->Rlm.SixGhzRegulatoryInfo = static_cast<UCHAR>((control >> 3) & 0x7);
    const UCHAR width = heRlmRec6GChannelWidth(adapter, port, controlWidth);
    heRlmModifyHE6GBwPara(primary, width, &seg0, &seg1);
    ULONG secondary = 0;
    // Control width 1 is 40 MHz, where the centre lies between the two halves. Primary 1 with
    // centre 3 has its secondary above (1), primary 5 with centre 3 below (3).
    if (controlWidth == 1 && seg0 != 0) {
        secondary = seg0 > primary ? 1 : seg0 < primary ? 3 : 0;
    }
    link.He6gChannelWidth = width;
    link.He6gSeg0 = seg0;
    link.He6gSeg1 = seg1;
    link.SecondaryOffset = secondary;
    if (!join) {
        he6GCentralChannelDecision(primary, width, seg0, &port->Rlm.SixGhzCentreChannel);
        if (peer6gCap != nullptr) {
            const USHORT mine = own.SixGhzCap;
            const USHORT theirs = *peer6gCap;
            const USHORT ampdu = static_cast<USHORT>(
                ((mine >> 3) & 7) < ((theirs >> 3) & 7) ? ((mine >> 3) & 7) : ((theirs >> 3) & 7));
            const USHORT mpdu = static_cast<USHORT>(
                ((mine >> 6) & 3) < ((theirs >> 6) & 3) ? ((mine >> 6) & 3) : ((theirs >> 6) & 3));
            // The larger spacing is the stricter one, so the peer's is raised to at least 5,
            // whereas the two length limits take the lower value. Spacing 6, A-MPDU 5 and MPDU 1
            // give 6 + 40 + 64 = 0x6E; the upper octet stays the port's own.
            const USHORT spacing = static_cast<USHORT>((theirs & 7) > 5 ? (theirs & 7) : 5);
            link.He6gCap = static_cast<USHORT>((mine & ~0x00FFu) | spacing | (ampdu << 3) | (mpdu << 6));
        }
    }
    link.LinkChannel.ChannelWidth = width;
    link.LinkChannel.Centre1 = seg0;
    link.LinkChannel.Centre2 = seg1;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "6 GHz operation: primary %u, width %u, centres %u/%u",
             static_cast<unsigned>(primary), static_cast<unsigned>(width), static_cast<unsigned>(seg0),
             static_cast<unsigned>(seg1));
    return TRUE;
}

// Widths 0 and 1 share one code, which is why the caller looks at the control width again for the
// secondary channel. The comparison relies on the codes growing with the width.
UCHAR heRlmRec6GChannelWidth(PMP_ADAPTER adapter, PMP_PORT port, UCHAR controlWidth)
{
    UCHAR code = controlWidth <= 1 ? CW_20_40 : controlWidth == 2 ? CW_80 : CW_160;
    const UCHAR limit = cnmMapBwToChannelWidth(heRlmCapBandwidth(adapter, port, RLM_BAND_6G));
    return code < limit ? code : limit;
}

void heRlmModifyHE6GBwPara(UCHAR primary, UCHAR channelWidth, PUCHAR seg0, PUCHAR seg1)
{
    switch (channelWidth) {
    case CW_160: {
        // An access point may give the centre of the primary 80 MHz in one segment and that of the
        // whole 160 MHz in the other, 8 channels apart. Segments 7 and 15 become 15 and 0, since
        // 15 is in the table. For other combinations the centre comes from the primary.
        const int difference = static_cast<int>(*seg0) - static_cast<int>(*seg1);
        if (*seg0 != 0 && *seg1 != 0 && (difference == 8 || difference == -8)) {
            *seg0 = RlmContains(k6g160Centres, *seg0) ? *seg0 : *seg1;
        } else {
            he6GCentralChannelDecision(primary, CW_160, 0, seg0);
        }
        *seg1 = 0;
        break;
    }
    case CW_80:
        he6GCentralChannelDecision(primary, CW_80, 0, seg0);
        *seg1 = 0;
        break;
    case CW_20_40:
        if (*seg1 != 0) {
            *seg0 = 0;
            *seg1 = 0;
        }
        break;
    default:
        break;
    }
}

// Zeroes the output first, so a primary outside the blocks, or an unhandled width code, gives 0.
void he6GCentralChannelDecision(UCHAR primary, UCHAR channelWidth, UCHAR centre, PUCHAR out)
{
    *out = 0;
    switch (channelWidth) {
    case CW_80:
    case CW_8080:
        for (ULONG k = 0; k <= 14; ++k) {
            // Blocks are 16 channels apart: primary 37 falls into 33 to 45 (k = 2) and gets centre
            // 39.
            if (primary >= 16 * k + 1 && primary <= 16 * k + 13) {
                *out = static_cast<UCHAR>(16 * k + 7);
                return;
            }
        }
        break;
    case CW_160:
        for (ULONG k = 0; k <= 6; ++k) {
            // For 160 MHz the blocks are 32 apart: primary 37 falls into 33 to 61 (k = 1) and gets
            // centre 47.
            if (primary >= 32 * k + 1 && primary <= 32 * k + 29) {
                *out = static_cast<UCHAR>(32 * k + 15);
                return;
            }
        }
        break;
    case CW_20_40:
        *out = centre;
        break;
    default:
        break;
    }
}

void HeUpdateMacTable(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    if (adapter != nullptr) {
        HeUpdateMacTableFrom(adapter, port, entry, &adapter->Rlm.Link);
    }
}

// QZCheckHeInto does not write HeMcsMap. For the station link the capability recorder has done so;
// another source needs its maps filled in by the caller before this copy.
void HeUpdateMacTableFrom(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry,
                          const NEGOTIATED_LINK_CAPS* source)
{
    if (adapter == nullptr || port == nullptr || entry == nullptr || source == nullptr) {
        return;
    }
    const NEGOTIATED_LINK_CAPS& link = *source;
    RLM_ENTRY_BLOCK& e = entry->Rlm;
    e.HeOn = 1;
    e.HeOp = link.HeOp;
    for (ULONG i = 0; i < 6; ++i) {
        e.HeMacCap[i] = link.HeMacCap[i];
    }
    for (ULONG i = 0; i < 11; ++i) {
        e.HePhyCap[i] = link.HePhyCap[i];
    }
    for (ULONG i = 0; i < HE_MCS_MAPS; ++i) {
        e.HeMcsMap[i] = link.HeMcsMap[i];
    }
    if (port->HeEnabled && heRlmIs6GUsable(adapter) && link.He6gOpPresent) {
        e.He6gPresent = 1;
        e.He6gCap = link.He6gCap;
        e.He6gChannelWidth = link.He6gChannelWidth;
        e.He6gSeg0 = link.He6gSeg0;
        e.He6gSeg1 = link.He6gSeg1;
    } else {
        // Just the flag is cleared. The other 6 GHz fields keep old values, so a reader has to
        // test He6gPresent first.
        e.He6gPresent = 0;
    }
}

// ================================================================================================
// the firmware's spatial-reuse switch
// ================================================================================================
NTSTATUS rlmSetSrControl(PMP_PORT port, UCHAR value)
{
    UCHAR payload[kSrSwitchPayload] = {};
    payload[0] = kSrSwitchSubCommand;
    payload[8] = value;
    // No callback or answer buffer is given, so the status tells how the sending went and not what
    // the firmware did with the value.
    const NTSTATUS status = QzCmdSendSetQuery(port, FW_CMD_ID_EXTENDED, FW_CMD_CLASS_NORMAL, kExtCmdSr, 1,
                                              FW_CMD_FLAGS_NO_ANSWER_8, payload, sizeof(payload), nullptr, 0, 0);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "spatial reuse %u: 0x%08X", static_cast<unsigned>(value),
             static_cast<unsigned>(status));
    return status;
}
