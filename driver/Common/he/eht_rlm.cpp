// EHT of the station port and of its access point, and the link's channel up to 320 MHz.
#include "Common/he/eht_rlm.h"

#include "Common/cnm.h"
#include "Common/dot11_ids.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd.h"
#include "Common/rlm.h"
#include "Common/rlm_bits.h"
#include "Common/rlm_vht.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"

namespace {

constexpr ULONG kEhtCapMinBody = 12;        // extension id, MAC 2, PHY 9
// This is the two header bytes plus the 12 fixed body bytes, so a body of exactly 12 bytes ends
// where the first map would start.
constexpr ULONG kEhtCapMapsOffset = 14;     // from the element's start
constexpr USHORT kEhtBaSize = 1024;

// EHT MAC capability bits.
constexpr ULONG kEhtMacOmControl = 1;
// EHT PHY capability bits.
constexpr ULONG kPhy320In6g = 1;
constexpr ULONG kPhy242ToneRu = 2;
constexpr ULONG kPhyBeamformee80 = 7;       // 3 bits
constexpr ULONG kPhyBeamformee160 = 10;
constexpr ULONG kPhyBeamformee320 = 13;
constexpr ULONG kPhySounding80 = 16;        // 3 bits
constexpr ULONG kPhySounding160 = 19;
constexpr ULONG kPhySounding320 = 22;
constexpr ULONG kPhyMaxNc = 36;             // 4 bits
// First of four consecutive bits, 51 to 54, which ehtRlmFillCapIE sets for growing widths: the
// first at every width, the last at 320 MHz.
constexpr ULONG kPhyMcs15First = 51;
// None of these bits falls inside a field that ehtRlmFillCapIE writes from the width or the path
// count, so the order of the writes there does not matter. Keep it so when adding a bit.
constexpr ULONG kPhyAlwaysSet[] = {3, 5, 6, 25, 26, 28, 29, 30, 31, 32, 35, 40, 41, 42, 45, 46, 47, 49, 55, 56};
// HE PHY capability bits (the peer's channel width set).
constexpr ULONG kHePhyWidth80In5 = 2;
constexpr ULONG kHePhyWidth160 = 3;

UCHAR EhtRlmReceivePaths(PMP_ADAPTER adapter) { return KOVAGetAntennaPath(adapter); }

// The band whose bandwidth limit the EHT capabilities follow: 6 GHz on a 6 GHz port, else 5 GHz.
ULONG CapabilityBand(const MP_PORT* port) { return port->Channel.Band == RLM_BAND_6G ? RLM_BAND_6G : RLM_BAND_5G; }

// Takes the minimum of each nibble separately, since the two halves are independent counts. 0x24
// and 0x42 give 0x22, where a plain byte minimum would give 0x24. The high halves are compared in
// place, which orders them the same as shifted values.
UCHAR LowerNibbles(UCHAR a, UCHAR b)
{
    const UCHAR low = static_cast<UCHAR>((a & 0x0F) < (b & 0x0F) ? (a & 0x0F) : (b & 0x0F));
    const UCHAR high = static_cast<UCHAR>((a & 0xF0) < (b & 0xF0) ? (a & 0xF0) : (b & 0xF0));
    return static_cast<UCHAR>(low | high);
}

void FillMap(PUCHAR map, ULONG bytes, UCHAR value)
{
    for (ULONG i = 0; i < bytes; ++i) {
        map[i] = value;
    }
}

void CopyBytes(PUCHAR to, const UCHAR* from, ULONG bytes)
{
    for (ULONG i = 0; i < bytes; ++i) {
        to[i] = from[i];
    }
}

}  // namespace

// ================================================================================================
// the port's own EHT
// ================================================================================================
NTSTATUS EhtInitCtrl(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EHT_CAP_IE& eht = port->Rlm.Eht;
    // EhtInitCapIE turns this flag on but never off, so it is reset here for a port that no longer
    // meets the conditions.
    eht.Enabled = 0;
    if (QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X && port->WirelessMode == PHY_11BE) {
        EhtInitCapIE(adapter, port, TRUE);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u: EHT %s", static_cast<unsigned>(port->PortNumber),
             eht.Enabled ? "on" : "off");
    return STATUS_SUCCESS;
}

// Works in a fixed order: optional clearing, the gate, the enable flag, then the two fillers.
// ehtRlmFillOpIE copies the port's own VHT centre segments, so those should be in place before
// this runs.
void EhtInitCapIE(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN clear)
{
    EHT_CAP_IE& eht = port->Rlm.Eht;
    // Clearing comes before the gate, so a port that is refused EHT still ends up with blank
    // records.
    if (clear) {
        eht.Operation = EHT_OPERATION_INFO{};
        eht.Cap = EHT_CAPABILITY_INFO{};
    }
    const ULONG be = adapter->RegistryBlock.Config_11BE;
    if (port->PortNumber != 0 || QzCmdChipGroup(adapter) != FW_CHIP_GROUP_ARVEL3X || (be & 0x1) == 0) {
        return;
    }
    // This must precede ehtRlmFillCapIE, which returns at once while the flag is 0.
    eht.Enabled = 1;
    ehtRlmFillCapIE(adapter, port);
    ehtRlmFillOpIE(adapter, port);
    // Each flag is one bit of the registry value: 0x31 enables EHT through bit 0 and sets both
    // Flag4 and Flag5.
    eht.Flag4 = static_cast<UCHAR>((be >> 4) & 1);
    eht.Flag5 = static_cast<UCHAR>((be >> 5) & 1);
    eht.BaSize[0] = kEhtBaSize;
    eht.BaSize[1] = kEhtBaSize;
    // For other port types Flag6 and Flag7 are not written and keep their earlier values.
    if (port->PortType == EXTSTA) {
        eht.Flag6 = static_cast<UCHAR>((be >> 6) & 1);
        eht.Flag7 = static_cast<UCHAR>((be >> 7) & 1);
    }
}

void ehtRlmFillMcsNssByBw(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR map)
{
    UNREFERENCED_PARAMETER(port);
    // Multiplying by 0x11 puts the same count in both nibbles: two receive paths give 0x22. This
    // holds for counts up to 15.
    FillMap(map, 3, static_cast<UCHAR>(EhtRlmReceivePaths(adapter) * 0x11));
}

// Rebuilds the whole record from the receive path count and the bandwidth limit of the capability
// band. It can be run again whenever either may have changed, and ehtRlmReqGenerateCapIE does so
// before each element.
void ehtRlmFillCapIE(PMP_ADAPTER adapter, PMP_PORT port)
{
    EHT_CAP_IE& eht = port->Rlm.Eht;
    if (!eht.Enabled) {
        return;
    }
    EHT_CAPABILITY_INFO& cap = eht.Cap;
    // Starting from zero keeps bits and maps of an earlier, wider setting from surviving.
    cap = EHT_CAPABILITY_INFO{};
    const UCHAR n = EhtRlmReceivePaths(adapter);
    // The field holds the path count less one; the test keeps a count of 0 from wrapping around.
    const ULONG sounding = n >= 2 ? n - 1u : 0u;
    const UCHAR w = cnmGetMaxBwByBand(adapter, port, CapabilityBand(port));

    RlmSetBit(cap.MacCap, kEhtMacOmControl, TRUE);

    // The limit alone is not enough: the port must also be on 6 GHz at this moment.
    if (port->Channel.Band == RLM_BAND_6G && cnmGetMaxBwByBand(adapter, port, RLM_BAND_6G) == MAX_BW_320) {
        RlmSetBit(cap.PhyCap, kPhy320In6g, TRUE);
    }
    if (port->PortType != WFD_GO) {
        RlmSetBit(cap.PhyCap, kPhy242ToneRu, static_cast<BOOLEAN>(w != 0));
    }
    if (w != 0) {
        RlmSetField(cap.PhyCap, kPhyBeamformee80, 3, 3);
        RlmSetField(cap.PhyCap, kPhySounding80, 3, sounding);
    }
    // The width blocks add up: a 320 MHz port passes this test as well and so fills the 80, 160
    // and 320 MHz fields.
    if (w >= MAX_BW_160) {
        RlmSetField(cap.PhyCap, kPhyBeamformee160, 3, 3);
        RlmSetField(cap.PhyCap, kPhySounding160, 3, sounding);
    }
    if (w == MAX_BW_320) {
        RlmSetField(cap.PhyCap, kPhyBeamformee320, 3, 3);
        RlmSetField(cap.PhyCap, kPhySounding320, 3, sounding);
    }
    for (ULONG bit : kPhyAlwaysSet) {
        RlmSetBit(cap.PhyCap, bit, TRUE);
    }
    // Nc is stored as the count less one, so two paths are written as 1.
    RlmSetField(cap.PhyCap, kPhyMaxNc, 4, n > 0 ? n - 1u : 0u);
    RlmSetBit(cap.PhyCap, kPhyMcs15First, TRUE);
    RlmSetBit(cap.PhyCap, kPhyMcs15First + 1, static_cast<BOOLEAN>(w != 0));
    RlmSetBit(cap.PhyCap, kPhyMcs15First + 2, static_cast<BOOLEAN>(w >= MAX_BW_160));
    RlmSetBit(cap.PhyCap, kPhyMcs15First + 3, static_cast<BOOLEAN>(w == MAX_BW_320));

    // A port limited to 20 MHz has a single four-byte map in place of the three-byte maps, and the
    // other maps stay zero.
    if (w == 0) {
        FillMap(cap.Mcs20Only, 4, static_cast<UCHAR>(n * 0x11));
        return;
    }
    ehtRlmFillMcsNssByBw(adapter, port, cap.Mcs80);
    if (w >= MAX_BW_160) {
        ehtRlmFillMcsNssByBw(adapter, port, cap.Mcs160);
    }
    if (w == MAX_BW_320) {
        ehtRlmFillMcsNssByBw(adapter, port, cap.Mcs320);
    }
}

void ehtRlmFillOpIE(PMP_ADAPTER adapter, PMP_PORT port)
{
    EHT_OPERATION_INFO& op = port->Rlm.Eht.Operation;
    // Band 0 means that no band is set yet, and 5 GHz stands in. Unlike CapabilityBand, this keeps
    // 2.4 GHz as a band of its own.
    const ULONG band = port->Channel.Band == 0 ? RLM_BAND_5G : port->Channel.Band;
    // Bit 0 says that the operation information is present; ehtRlmRecOperation tests the same bit
    // on reception.
    op.Params = 1;
    FillMap(op.BasicMcsNss, 4, 0);
    op.Control = ehtRlmGetEhtOpBwByBw(cnmGetMaxBwByBand(adapter, port, band));
    op.CentreSeg0 = port->Rlm.Vht.OwnOp.CentreSeg0;
    op.CentreSeg1 = port->Rlm.Vht.OwnOp.CentreSeg1;
}

// Must follow the same band and width choices as ehtRlmReqGenerateCapIE, which puts this result in
// the element's length byte while counting the copied bytes separately.
ULONG ehtRlmCalculateCapIELen(PMP_ADAPTER adapter, PMP_PORT port)
{
    const UCHAR w = cnmGetMaxBwByBand(adapter, port, CapabilityBand(port));
    if (w == 0) {
        // 14 bytes up to the maps plus the four-byte map.
        return 18;
    }
    // 14 bytes plus the 80 MHz map make 17; the 160 MHz map brings it to 20 and the 320 MHz map to
    // 23, which is EHT_CAP_ELEMENT_MAX.
    return 17 + (w >= MAX_BW_160 ? 3u : 0u) + (w == MAX_BW_320 ? 3u : 0u);
}

void ehtRlmReqGenerateCapIE(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer, PUSHORT length)
{
    *length = 0;
    if (!port->Rlm.Eht.Enabled) {
        return;
    }
    ehtRlmFillCapIE(adapter, port);
    const EHT_CAPABILITY_INFO& cap = port->Rlm.Eht.Cap;
    const UCHAR w = cnmGetMaxBwByBand(adapter, port, CapabilityBand(port));
    const ULONG total = ehtRlmCalculateCapIELen(adapter, port);
    buffer[0] = DOT11_IE_EXTENSION;
    // The length byte leaves out the id and itself: a 23-byte element carries 21.
    buffer[1] = static_cast<UCHAR>(total - 2);
    buffer[2] = DOT11_IE_EXT_EHT_CAP;
    CopyBytes(buffer + 3, cap.MacCap, 2);
    CopyBytes(buffer + 5, cap.PhyCap, 9);
    ULONG at = kEhtCapMapsOffset;
    if (w == 0) {
        CopyBytes(buffer + at, cap.Mcs20Only, 4);
        at += 4;
    } else {
        CopyBytes(buffer + at, cap.Mcs80, 3);
        at += 3;
        // The maps follow one another without gaps in rising width, the order in which
        // ehtRlmRecMcsMap reads them back.
        if (w >= MAX_BW_160) {
            CopyBytes(buffer + at, cap.Mcs160, 3);
            at += 3;
        }
        if (w == MAX_BW_320) {
            CopyBytes(buffer + at, cap.Mcs320, 3);
            at += 3;
        }
    }
    *length = static_cast<USHORT>(at);
}

// ================================================================================================
// an access point's EHT elements
// ================================================================================================
void ehtRlmRecCapInfo(PMP_ADAPTER adapter, PMP_PORT port, PEHT_CAPABILITY_INFO ehtCap,
                      const HE_CAPABILITY_INFO* heCap, const UCHAR* element)
{
    if (adapter == nullptr || ehtCap == nullptr || element == nullptr) {
        return;
    }
    // The fixed part ends at byte 13 of the element, so this check covers both copies below. A
    // shorter element leaves ehtCap as it was.
    if (element[1] < kEhtCapMinBody) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "EHT Capabilities of length %u ignored", static_cast<unsigned>(element[1]));
        return;
    }
    CopyBytes(ehtCap->MacCap, element + 3, 2);
    CopyBytes(ehtCap->PhyCap, element + 5, 9);
    UCHAR bandwidth;
    // The element does not say which maps it carries, so the width has to come from elsewhere:
    // from the peer's own capability bits when its HE capabilities are at hand, otherwise from
    // this side's limit.
    if (heCap != nullptr) {
        if (RlmGetBit(ehtCap->PhyCap, kPhy320In6g)) {
            bandwidth = MAX_BW_320;
        } else if (RlmGetBit(heCap->PhyCap, kHePhyWidth160)) {
            bandwidth = MAX_BW_160;
        } else if (RlmGetBit(heCap->PhyCap, kHePhyWidth80In5)) {
            bandwidth = MAX_BW_80;
        } else {
            bandwidth = MAX_BW_160;
        }
    } else {
        // CapabilityBand reads the port's channel, so without a port the 5 GHz band is named
        // directly.
        bandwidth = port != nullptr ? cnmGetMaxBwByBand(adapter, port, CapabilityBand(port))
                                    : cnmGetMaxBwByBand(adapter, port, RLM_BAND_5G);
    }
    ehtRlmRecMcsMap(ehtCap, bandwidth, element);
}

void ehtRlmRecMcsMap(PEHT_CAPABILITY_INFO ehtCap, UCHAR bandwidth, const UCHAR* element)
{
    const ULONG total = 2u + element[1];
    // All maps are cleared first, so one the element does not carry reads as zero and not as a
    // leftover of an earlier element.
    FillMap(ehtCap->Mcs20Only, 4, 0);
    FillMap(ehtCap->Mcs80, 3, 0);
    FillMap(ehtCap->Mcs160, 3, 0);
    FillMap(ehtCap->Mcs320, 3, 0);
    const UCHAR* maps = element + kEhtCapMapsOffset;
    if (bandwidth == MAX_BW_20) {
        if (total >= kEhtCapMapsOffset + 4) {
            CopyBytes(ehtCap->Mcs20Only, maps, 4);
        }
        return;
    }
    // Each map is checked against the element's end on its own. At 320 MHz with a body of 18 the
    // total is 20: the 80 and 160 MHz maps are copied, while the last one needs 23 and stays zero.
    if (total >= kEhtCapMapsOffset + 3) {
        CopyBytes(ehtCap->Mcs80, maps, 3);
    }
    if (bandwidth >= MAX_BW_160 && total >= kEhtCapMapsOffset + 6) {
        CopyBytes(ehtCap->Mcs160, maps + 3, 3);
    }
    if (bandwidth == MAX_BW_320 && total >= kEhtCapMapsOffset + 9) {
        CopyBytes(ehtCap->Mcs320, maps + 6, 3);
    }
}

void ehtRlmRecOperation(PMP_ADAPTER adapter, PMP_PORT port, PEHT_OPERATION_INFO ehtOp, const UCHAR* element)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    if (ehtOp == nullptr || element == nullptr) {
        return;
    }
    const ULONG bodyLength = element[1];
    ULONG infoAt;
    // Extension id, parameters and three information bytes make 5; two further bytes, not read
    // here, make 7.
    if (bodyLength == 5 || bodyLength == 7) {
        infoAt = 4;  // no basic MCS set: the information follows the parameters
    } else if (bodyLength < 6) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "EHT Operation of length %u refused", static_cast<unsigned>(bodyLength));
        return;
    } else {
        // Two header bytes, the extension id, the parameters and the four-byte basic MCS set come
        // before the information.
        infoAt = 8;
    }
    ehtOp->Params = element[3];
    // Without the information bit only Params is updated; the width and centres keep what ehtOp
    // held before.
    if ((ehtOp->Params & 0x1) == 0) {
        return;
    }
    // The last byte read is infoAt + 2. With infoAt at 8, a body of 9 just fits (11 against 11),
    // while a body of 6 stops here with only Params recorded.
    if (infoAt + 3 > 2 + bodyLength) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "EHT Operation of length %u cut inside its information",
                 static_cast<unsigned>(bodyLength));
        return;
    }
    ehtOp->Control = element[infoAt];
    ehtOp->CentreSeg0 = element[infoAt + 1];
    ehtOp->CentreSeg1 = element[infoAt + 2];
}

// ================================================================================================
// the station link
// ================================================================================================
BOOLEAN QZCheckEht(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, const EHT_CAPABILITY_INFO* peerCap,
                   const EHT_OPERATION_INFO* peerOp, BOOLEAN join)
{
    if (adapter == nullptr || port == nullptr || wlanIndex >= RLM_WLAN_INDEX_LIMIT || !port->Rlm.Eht.Enabled) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "EHT check refused: WLAN index %u", static_cast<unsigned>(wlanIndex));
        return FALSE;
    }
    NEGOTIATED_LINK_CAPS& link = adapter->Rlm.Link;
    const EHT_CAPABILITY_INFO& own = port->Rlm.Eht.Cap;
    // Set even when both peer records are null; the parts of the link that belong to a missing
    // record keep their earlier values.
    link.EhtInUse = 1;
    if (peerCap != nullptr) {
        if (join) {
            // At the join the peer's capabilities are stored unreduced; the call after association
            // replaces them with what both sides share.
            link.EhtCap = *peerCap;
        } else {
            EHT_CAPABILITY_INFO cap{};
            for (ULONG i = 0; i < 2; ++i) {
                cap.MacCap[i] = static_cast<UCHAR>(own.MacCap[i] & peerCap->MacCap[i]);
            }
            for (ULONG i = 0; i < 9; ++i) {
                cap.PhyCap[i] = static_cast<UCHAR>(own.PhyCap[i] & peerCap->PhyCap[i]);
            }
            // The AND above is wrong for a count: 1 and 2 would give 0. The field is therefore
            // overwritten with the lower value, here 1.
            const ULONG ownNc = RlmGetField(own.PhyCap, kPhyMaxNc, 4);
            const ULONG peerNc = RlmGetField(peerCap->PhyCap, kPhyMaxNc, 4);
            RlmSetField(cap.PhyCap, kPhyMaxNc, 4, ownNc < peerNc ? ownNc : peerNc);
            // Each map byte holds a receive and a transmit count: each is the lower of the two sides'.
            for (ULONG i = 0; i < 4; ++i) {
                cap.Mcs20Only[i] = LowerNibbles(own.Mcs20Only[i], peerCap->Mcs20Only[i]);
            }
            // A map that is zero on either side comes out zero, so a width that one side lacks
            // drops out of the link.
            for (ULONG i = 0; i < 3; ++i) {
                cap.Mcs80[i] = LowerNibbles(own.Mcs80[i], peerCap->Mcs80[i]);
                cap.Mcs160[i] = LowerNibbles(own.Mcs160[i], peerCap->Mcs160[i]);
                cap.Mcs320[i] = LowerNibbles(own.Mcs320[i], peerCap->Mcs320[i]);
            }
            link.EhtCap = cap;
        }
    }
    if (peerOp != nullptr) {
        link.EhtOp = *peerOp;
        const UCHAR ownWidth = ehtRlmGetEhtOpBwByBw(cnmGetMaxBwByBand(adapter, port, port->Channel.Band));
        const UCHAR peerWidth = static_cast<UCHAR>(peerOp->Control & 0x7);
        // The EHT width codes rise with the width, so the lower code is the narrower channel: 320
        // MHz here (4) against 160 MHz at the peer (3) gives 3, stored as CW_160.
        const UCHAR width = peerWidth < ownWidth ? peerWidth : ownWidth;
        link.LinkChannel.ChannelWidth = ehtRlmGetVhtOpBwByEhtOpBw(width);
        // The centre is worked out from the primary channel and the agreed width, because the
        // peer's own centre would be wrong once the link is narrower than its channel.
        link.LinkChannel.Centre1 = EhtCentralChannelDecision(adapter, port->Channel.Band, port->Channel.PrimaryChannel,
                                                             link.LinkChannel.ChannelWidth, peerOp->CentreSeg0,
                                                             peerOp->CentreSeg1);
        link.LinkChannel.Centre2 = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "EHT link: width %u, centre %u",
                 static_cast<unsigned>(link.LinkChannel.ChannelWidth), static_cast<unsigned>(link.LinkChannel.Centre1));
        // At the join the record of the BSS being joined takes the EHT channel too: the channel
        // privilege of the connection asks for it (a 320 MHz channel on 6 GHz).
        if (join) {
            UCHAR* channel = adapter->Mlme.JoinTargetInfo.EhtChannel;
            channel[0] = link.LinkChannel.ChannelWidth;
            channel[1] = link.LinkChannel.Centre1;
            channel[2] = link.LinkChannel.Centre2;
        }
    }
    return TRUE;
}

// Copies from the adapter's link record, so QZCheckEht must have filled it for this peer first.
void EhtUpdateMacTable(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    UNREFERENCED_PARAMETER(port);
    if (adapter == nullptr || entry == nullptr) {
        return;
    }
    entry->Rlm.EhtOn = 1;
    entry->Rlm.EhtOp = adapter->Rlm.Link.EhtOp;
    entry->Rlm.EhtCap = adapter->Rlm.Link.EhtCap;
}

UCHAR ehtRlmGetEhtOpBwByBw(UCHAR bandwidth)
{
    switch (bandwidth) {
    case MAX_BW_20:
        return EHT_OP_BW_20;
    case MAX_BW_40:
        return EHT_OP_BW_40;
    case MAX_BW_80:
        return EHT_OP_BW_80;
    case MAX_BW_160:
        return EHT_OP_BW_160;
    case MAX_BW_320:
        return EHT_OP_BW_320;
    default:
        // Codes without a case of their own, such as MAX_BW_8080, fall back to 20 MHz.
        return EHT_OP_BW_20;
    }
}

UCHAR ehtRlmGetVhtOpBwByEhtOpBw(UCHAR ehtWidth)
{
    switch (ehtWidth) {
    case EHT_OP_BW_20:
    case EHT_OP_BW_40:
        // 20 and 40 MHz share one code, so the result alone cannot tell them apart.
        return CW_20_40;
    case EHT_OP_BW_80:
        return CW_80;
    case EHT_OP_BW_160:
        return CW_160;
    case EHT_OP_BW_320:
        return CW_320;
    default:
        return CW_80;
    }
}

UCHAR EhtCentralChannelDecision(PMP_ADAPTER adapter, ULONG band, UCHAR primary, UCHAR channelWidth, UCHAR seg0,
                                UCHAR seg1)
{
    UNREFERENCED_PARAMETER(seg0);
    if (channelWidth == CW_20_40) {
        // At 20 or 40 MHz no centre is given, and 0 stands for that.
        return 0;
    }
    if (band == RLM_BAND_6G) {
        if (channelWidth == CW_320) {
            struct Block {
                UCHAR first;
                UCHAR last;
                UCHAR centre;
            };
            // The two 320 MHz channelisations: centres 63, 127, 191 (the access point names one of
            // them in segment 1) or 31, 95, 159.
            static const Block kSecond[] = {{33, 93, 63}, {97, 157, 127}, {161, 221, 191}};
            static const Block kFirst[] = {{1, 61, 31}, {65, 125, 95}, {129, 189, 159}};
            // Segment 1 only selects the channelisation; the primary channel then picks the block.
            // Primary 37 lies in both sets: segment 1 of 63 gives centre 63, any value outside the
            // second set gives 31.
            const BOOLEAN second = static_cast<BOOLEAN>(seg1 == 63 || seg1 == 127 || seg1 == 191);
            const Block* blocks = second ? kSecond : kFirst;
            for (ULONG i = 0; i < 3; ++i) {
                if (primary >= blocks[i].first && primary <= blocks[i].last) {
                    return blocks[i].centre;
                }
            }
            // Reached when the primary channel lies in no block of the chosen set, for example
            // channel 1 with segment 1 at 63.
            return 0;
        }
        UCHAR centre = 0;
        he6GCentralChannelDecision(primary, channelWidth, 0, &centre);
        return centre;
    }
    UCHAR centre = 0;
    // Any width other than CW_80 that gets this far, CW_320 included, is asked for as 160 MHz.
    Vht5GCentralChannelDecision(adapter, primary, channelWidth == CW_80 ? MAX_BW_80 : MAX_BW_160, &centre);
    return centre;
}
