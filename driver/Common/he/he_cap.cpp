// The port's own HE capabilities and the HE elements it writes into probe and association requests,
// beacons and probe and association responses.
#include "Common/byteorder.h"
#include "Common/cnm.h"
#include "Common/dot11_ids.h"
#include "Common/he/he_rlm.h"
#include "Common/qzcmd.h"
#include "Common/rlm.h"
#include "Common/rlm_bits.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// HE PHY capability bits.
constexpr ULONG kPhyWidth40In24 = 1;
constexpr ULONG kPhyWidth80In5 = 2;
constexpr ULONG kPhyDeviceClassA = 12;
constexpr ULONG kPhyLdpcPayload = 13;
constexpr ULONG kPhyNdp4xLtf = 17;
constexpr ULONG kPhyStbcTx80 = 18;
constexpr ULONG kPhyStbcRx80 = 19;
constexpr ULONG kPhyFullBwUlMuMimo = 22;
constexpr ULONG kPhyPartialBwUlMuMimo = 23;
constexpr ULONG kPhySuBeamformee = 32;
constexpr ULONG kPhyBeamformeeSts80 = 34;     // 3 bits
constexpr ULONG kPhyBeamformeeStsAbove80 = 37;  // 3 bits
// This range is set as a whole, and only together with the beamformee bits.
constexpr ULONG kPhyFeedbackFirst = 48;       // bits 48-52: codebook and triggered feedback
constexpr ULONG kPhyFeedbackLast = 52;
constexpr ULONG kPhyPpeThresholdsPresent = 55;
constexpr ULONG kPhySuMu4xLtf08Gi = 58;
constexpr ULONG kPhyStbcTxAbove80 = 62;
constexpr ULONG kPhyStbcRxAbove80 = 63;

// HE MAC capability bits.
constexpr ULONG kMacHtcHe = 0;
constexpr ULONG kMacTwtRequester = 1;
constexpr ULONG kMacTriggerPadding = 10;      // 2 bits
constexpr ULONG kMacOmControl = 25;
constexpr ULONG kMacAmsduNotUnderBa = 38;

constexpr ULONG kExtCapTwtRequester = 77;

// The two PPE threshold values written for every stream and RU size.
constexpr ULONG kPpet16 = 0;
constexpr ULONG kPpet8 = 7;

UCHAR CapReceivePaths(PMP_ADAPTER adapter) { return KOVAGetAntennaPath(adapter); }

// The band the element writers use: a port without a band counts as 6 GHz.
ULONG WriterBand(const MP_PORT* port) { return port->Channel.Band == 0 ? RLM_BAND_6G : port->Channel.Band; }

// The certification set-up's downgrade: a 160 MHz-capable station port facing an access point whose
// HE capabilities stop at 80 MHz announces 80 MHz.
BOOLEAN SigmaDowngrade(PMP_ADAPTER adapter, PMP_PORT port, ULONG band, UCHAR width)
{
    // This record can change while an element is being built, hence the single-read helper for its
    // bits.
    const UCHAR* apPhy = adapter->Rlm.Link.HePhyCap;
    return static_cast<BOOLEAN>((adapter->RegistryBlock.SigmaEn & 1) != 0 &&
                                (band == RLM_BAND_5G || band == RLM_BAND_6G) && port->PortType == EXTSTA &&
                                width == MAX_BW_160 && RlmGetBitOnce(apPhy, kPhyWidth80In5) &&
                                !RlmGetBitOnce(apPhy, HE_PHY_WIDTH_160));
}

// Appends one receive and one transmit map, two bytes each, and moves the caller's offset past
// them.
void PutMaps(PMP_ADAPTER adapter, PUCHAR out, ULONG* at)
{
    heInitMcsMapByNss(adapter, out + *at);
    *at += 4;
}

}  // namespace

// Five conditions must all hold: chip generation, no chip fact against 6 GHz, no restriction to
// 2.4 GHz, bit 0 of the registry value and the adapter's own capability. HeInitCapIE fills the 6
// GHz capabilities only on this answer.
BOOLEAN heRlmIs6GUsable(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(HalDeviceGeneration(adapter->DeviceId) >= CHIP_GENERATION_SECOND &&
                                !HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_NO_6GHZ) && adapter->Only24G == 0 &&
                                (adapter->RegistryBlock.Config_6G & 0x1) != 0 && adapter->Cap.SixGCapable != 0);
}

NTSTATUS HeInitCtrl(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const FW_CHIP_GROUP group = QzCmdChipGroup(adapter);
    // An EHT port gets HE as well, so PHY_11BE is accepted here next to PHY_11He.
    if ((group == FW_CHIP_GROUP_ARVEL2X || group == FW_CHIP_GROUP_ARVEL3X) &&
        (port->WirelessMode == PHY_11He || port->WirelessMode == PHY_11BE)) {
        // Set before HeInitCapIE, which tests it before filling the 6 GHz capabilities.
        port->HeEnabled = 1;
        HeInitCapIE(adapter, port, TRUE);
    } else {
        port->HeEnabled = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u: HE %s", static_cast<unsigned>(port->PortNumber),
             port->HeEnabled ? "on" : "off");
    return STATUS_SUCCESS;
}

void heInitMcsMapByNss(PMP_ADAPTER adapter, PUCHAR maps)
{
    const UCHAR streams = CapReceivePaths(adapter);
    USHORT map = 0;
    for (ULONG s = 0; s < 8; ++s) {
        // Each stream takes two bits: 2 for a stream the receive paths cover, 3 for one that is
        // not supported. Two paths give 0xFFFA, and paths beyond eight have no effect.
        map = static_cast<USHORT>(map | ((s < streams ? 2u : 3u) << (2 * s)));
    }
    // Receive map first, then an identical transmit map; HeInitCapIE reads them back in this
    // order.
    WriteLe16(maps, map);
    WriteLe16(maps + 2, map);
}

// Builds the record that heRlmGenerateHeCap later copies into elements, so it has to run before
// the first element is written and again when the registry settings or the band change.
void HeInitCapIE(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN clear)
{
    HE_CAP_IE& he = port->Rlm.He;
    const ULONG x = adapter->RegistryBlock.Config_11AX;
    // Only the operation record and the 6 GHz capabilities depend on this argument; the MAC and
    // PHY capabilities are rebuilt on every call.
    if (clear) {
        he.Operation = HE_OPERATION_INFO{};
        he.SixGhzCap = 0;
    }
    for (UCHAR& b : he.MacCap) {
        b = 0;
    }
    for (UCHAR& b : he.PhyCap) {
        b = 0;
    }

    RlmSetBit(he.MacCap, kMacHtcHe, TRUE);
    RlmSetBit(he.MacCap, kMacTwtRequester, TRUE);
    RlmSetBit(he.MacCap, kMacOmControl, TRUE);
    RlmSetBit(he.MacCap, kMacAmsduNotUnderBa, TRUE);
    RlmSetField(he.MacCap, kMacTriggerPadding, 2, 2);
    // The extended capabilities belong to the port and not to the HE record, and they are not
    // cleared here, so other bits in them survive.
    RlmSetBit(port->Rlm.ExtCapabilities, kExtCapTwtRequester, TRUE);

    RlmSetBit(he.PhyCap, kPhyDeviceClassA, TRUE);
    RlmSetBit(he.PhyCap, kPhyFullBwUlMuMimo, TRUE);
    RlmSetBit(he.PhyCap, kPhyPartialBwUlMuMimo, TRUE);
    RlmSetBit(he.PhyCap, kPhyPpeThresholdsPresent, TRUE);

    if (cnmGetMaxBwByBand(adapter, port, RLM_BAND_24G) != 0) {
        RlmSetBit(he.PhyCap, kPhyWidth40In24, TRUE);
    }
    const ULONG band = port->Channel.Band;
    if ((adapter->RegistryBlock.BWSelection5G != 0 && band == RLM_BAND_5G) ||
        (adapter->RegistryBlock.BWSelection6G != 0 && band == RLM_BAND_6G)) {
        RlmSetBit(he.PhyCap, kPhyWidth40In24, TRUE);
    } else {
        const UCHAR w5 = cnmGetMaxBwByBand(adapter, port, RLM_BAND_5G);
        RlmSetBit(he.PhyCap, kPhyWidth80In5, static_cast<BOOLEAN>(w5 != 0));
        // The width bits add up: a 160 MHz limit sets this bit and the 80 MHz bit above, and codes
        // from MAX_BW_8080 up set the next one as well.
        RlmSetBit(he.PhyCap, HE_PHY_WIDTH_160, static_cast<BOOLEAN>(w5 >= MAX_BW_160));
        RlmSetBit(he.PhyCap, HE_PHY_WIDTH_8080, static_cast<BOOLEAN>(w5 >= MAX_BW_8080));
    }
    // Both bits 7 and 8 of the registry value are needed; 0x080 alone leaves LDPC off.
    RlmSetBit(he.PhyCap, kPhyLdpcPayload, static_cast<BOOLEAN>((x & 0x180) == 0x180));
    RlmSetBit(he.PhyCap, kPhyStbcTx80, static_cast<BOOLEAN>((x >> 5) & 1));
    RlmSetBit(he.PhyCap, kPhyStbcRx80, static_cast<BOOLEAN>((x >> 6) & 1));
    // Bit 4 switches the beamformee set as a whole. heRlmGenerateHeCap tests the same bit before
    // it adds the field for widths above 80 MHz.
    if (x & 0x10) {
        const UCHAR paths = CapReceivePaths(adapter);
        RlmSetBit(he.PhyCap, kPhyNdp4xLtf, TRUE);
        RlmSetBit(he.PhyCap, kPhySuBeamformee, TRUE);
        RlmSetField(he.PhyCap, kPhyBeamformeeSts80, 3, 3);
        for (ULONG bit = kPhyFeedbackFirst; bit <= kPhyFeedbackLast; ++bit) {
            RlmSetBit(he.PhyCap, bit, TRUE);
        }
        RlmSetBit(he.PhyCap, kPhySuMu4xLtf08Gi, TRUE);
        // Stored as the count less one, so two paths give 1; the test keeps 0 from wrapping
        // around.
        RlmSetField(he.PhyCap, HE_PHY_MAX_NC, 3, paths > 0 ? paths - 1u : 0u);
    }

    UCHAR maps[4];
    heInitMcsMapByNss(adapter, maps);
    he.RxMcs80 = ReadLe16(maps);
    he.TxMcs80 = ReadLe16(maps + 2);
    he.Flag10 = static_cast<UCHAR>((x >> 10) & 1);
    he.Flag9 = static_cast<UCHAR>((x >> 9) & 1);
    // One 32-bit registry value carries both sizes: 0x01000040 gives 256 in the high half and 64
    // in the low half.
    he.BaSizeHigh = static_cast<USHORT>(adapter->RegistryBlock.BaSize_11AX >> 16);
    he.BaSizeLow = static_cast<USHORT>(adapter->RegistryBlock.BaSize_11AX & 0xFFFF);

    if (port->HeEnabled && heRlmIs6GUsable(adapter)) {
        // The fixed fields add up to 0x30B8.
        USHORT cap = static_cast<USHORT>((7u << 3) | (2u << 6) | (1u << 12) | (1u << 13));
        // Bits 2 and 3 of the HT capabilities hold the SM power save mode. Value 3, disabled, is
        // repeated in bits 9 and 10 here, which gives 0x36B8.
        if (((port->Cfg.Ht.CapabilityInfo[0] >> 2) & 3) == 3) {
            cap = static_cast<USHORT>(cap | (3u << 9));
        }
        he.SixGhzCap = cap;
    }
}

// Writes the thresholds and returns their length in bytes, which depends on the width. The buffer
// needs HE_PPE_THRESHOLD_MAX bytes of room, because all of them are cleared first.
ULONG heRlmFillPPEThreshold(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer)
{
    // Clearing also settles the padding bits after the last threshold.
    for (ULONG i = 0; i < HE_PPE_THRESHOLD_MAX; ++i) {
        buffer[i] = 0;
    }
    const ULONG band = WriterBand(port);
    UCHAR w = heRlmCapBandwidth(adapter, port, band);
    // The same downgrade as in heRlmGenerateHeCap, repeated so that the thresholds match the width
    // announced in the element.
    if (SigmaDowngrade(adapter, port, band, w)) {
        w = MAX_BW_80;
    }
    ULONG ruCount;
    switch (w) {
    case MAX_BW_20:
        // The low three bits hold the NSTS value 1 and the next four a mask with one bit per RU
        // size. ruCount must equal the number of mask bits set: 0x09 has one, 0x79 has four.
        buffer[0] = 0x09;
        ruCount = 1;
        break;
    case MAX_BW_40:
        buffer[0] = 0x19;
        ruCount = 2;
        break;
    case MAX_BW_80:
        buffer[0] = 0x39;
        ruCount = 3;
        break;
    case MAX_BW_160:
    case MAX_BW_8080:
    case MAX_BW_320:
        buffer[0] = 0x79;
        ruCount = 4;
        break;
    default:
        buffer[0] = 0x01;
        ruCount = 0;
        break;
    }
    // Two streams (NSTS 1), each RU size in turn: PPET16, then PPET8, three bits each.
    ULONG bit = 7;
    // The thresholds start at bit 7, the last bit of the first byte, so the three-bit values run
    // across byte boundaries.
    for (ULONG stream = 0; stream < 2; ++stream) {
        for (ULONG ru = 0; ru < ruCount; ++ru) {
            RlmSetField(buffer, bit, 3, kPpet16);
            RlmSetField(buffer, bit + 3, 3, kPpet8);
            bit += 6;
        }
    }
    // Rounds up to whole bytes. At 80 MHz 7 + 2 * 3 * 6 is 43 bits, or 6 bytes; at 160 MHz 55 bits
    // make 7.
    return (bit + 7) / 8;
}

// Updates the width and chip dependent bits in the port's own record, copies that record into the
// buffer, and then makes the changes that hold for this element alone on the copy. The offset
// grows as parts are added, since the maps and thresholds vary in length.
void heRlmGenerateHeCap(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer, PUSHORT length)
{
    HE_CAP_IE& he = port->Rlm.He;
    const ULONG band = WriterBand(port);
    UCHAR w = heRlmCapBandwidth(adapter, port, band);

    switch (QzCmdChipGroup(adapter)) {
    case FW_CHIP_GROUP_ARVEL3X:
        RlmSetField(he.MacCap, HE_MAC_AMPDU_EXP_EXT, 2, 3);
        break;
    case FW_CHIP_GROUP_ARVEL2X:
        // The extension is 3 on 2.4 GHz and 1 on the other bands for this chip group.
        RlmSetField(he.MacCap, HE_MAC_AMPDU_EXP_EXT, 2, band == RLM_BAND_24G ? 3 : 1);
        break;
    default:
        break;  // the older chip keeps its value
    }
    const BOOLEAN downgraded = SigmaDowngrade(adapter, port, band, w);
    if (downgraded) {
        w = MAX_BW_80;
    } else if (w >= MAX_BW_160) {
        RlmSetBit(he.PhyCap, kPhyStbcTxAbove80, TRUE);
        RlmSetBit(he.PhyCap, kPhyStbcRxAbove80, TRUE);
    }
    if ((adapter->RegistryBlock.Config_11AX & 0x10) != 0 && w >= MAX_BW_160) {
        RlmSetField(he.PhyCap, kPhyBeamformeeStsAbove80, 3, 3);
    }

    // The first three bytes are left for the header, which is written last, when the length is
    // known.
    PUCHAR body = buffer + 3;
    ULONG at = 0;
    for (UCHAR b : he.MacCap) {
        body[at++] = b;
    }
    // Points into the element and not into the port's record, so clearing the 160 MHz bit below
    // does not outlast this element.
    PUCHAR phy = body + at;
    for (UCHAR b : he.PhyCap) {
        body[at++] = b;
    }
    WriteLe16(body + at, he.RxMcs80);
    WriteLe16(body + at + 2, he.TxMcs80);
    at += 4;

    // The MLME thread adopts a join target's parameters into the link record while the control
    // thread builds the join's probe requests with this element.
    const NEGOTIATED_LINK_CAPS& link = adapter->Rlm.Link;
    // A VHT operation at CW_80 announces 160 MHz through a non-zero segment 1. Segments 42 and 0
    // therefore mean that the access point is running at 80 MHz, though its HE capabilities allow
    // 160.
    const BOOLEAN apNarrowsTo80 = static_cast<BOOLEAN>(RlmGetBitOnce(link.HePhyCap, HE_PHY_WIDTH_160) &&
                                                       ReadOnce(link.VhtOp.ChannelWidth) == CW_80 &&
                                                       ReadOnce(link.VhtOp.CentreSeg0) != 0 &&
                                                       ReadOnce(link.VhtOp.CentreSeg1) == 0);
    if (downgraded || apNarrowsTo80) {
        RlmSetBit(phy, HE_PHY_WIDTH_160, FALSE);
    }
    // The test reads the bits as written in the element, after any clearing. A receiver uses them
    // to work out how many maps precede the thresholds, so bits and maps must agree.
    if (RlmGetBit(phy, HE_PHY_WIDTH_160)) {
        PutMaps(adapter, body, &at);
    }
    if (RlmGetBit(phy, HE_PHY_WIDTH_8080)) {
        PutMaps(adapter, body, &at);
    }
    at += heRlmFillPPEThreshold(adapter, port, body + at);

    buffer[0] = DOT11_IE_EXTENSION;
    // The length byte counts the extension id and the body, but not the id or itself. A body of 27
    // bytes gives 28 here and 30 in all.
    buffer[1] = static_cast<UCHAR>(1 + at);
    buffer[2] = DOT11_IE_EXT_HE_CAP;
    *length = static_cast<USHORT>(3 + at);
}

// The element is constant: nothing in it depends on the port, its channel or its settings.
void heRlmGenerateHeOp(PUCHAR buffer, PUSHORT length)
{
    // Default PE duration 0, TXOP duration RTS threshold 1023, ER SU disabled, BSS colour disabled
    // (colour 0), basic HE-MCS 0-7 on streams 1 and 2.
    static const UCHAR kElement[HE_OP_ELEMENT_LEN] = {DOT11_IE_EXTENSION, 7, DOT11_IE_EXT_HE_OP, 0xF0, 0x3F, 0x01, 0x80, 0xF0, 0xFF};
    for (ULONG i = 0; i < HE_OP_ELEMENT_LEN; ++i) {
        buffer[i] = kElement[i];
    }
    *length = HE_OP_ELEMENT_LEN;
}

void heRlmGenerateHe6GCap(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR buffer, PUSHORT length)
{
    UNREFERENCED_PARAMETER(adapter);
    buffer[0] = DOT11_IE_EXTENSION;
    // The extension id and the two capability bytes.
    buffer[1] = 3;
    buffer[2] = DOT11_IE_EXT_HE_6G_CAP;
    // Writes whatever HeInitCapIE left in the record, which is 0 if it cleared the field and found
    // 6 GHz unusable. Whether the element belongs in a frame is for the caller to decide.
    WriteLe16(buffer + 3, port->Rlm.He.SixGhzCap);
    *length = HE_6G_CAP_ELEMENT_LEN;
}
