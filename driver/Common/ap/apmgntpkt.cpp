// The frames an access-point or group-owner port builds for its stations.
#include "Common/ap/apmgntpkt.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"

#include <cstring>

#include "Common/dot11_ie.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdigenerator.h"

namespace {

constexpr UCHAR kVendorHtOpType = 0x34;
// Used in both directions: it is tested in the station's legacy vendor byte and set in the port's
// own vendor element.
constexpr UCHAR kRdgBit = 0x04;

// A vendor-specific element {221, 4 + length, OUI, type, body}.
void AddVendor(MLME_FRAME_WRITER& w, const UCHAR* oui, UCHAR type, const void* body, UCHAR length)
{
    // Room for the two-byte element header, OUI, type and at most 32 body bytes. Nothing here
    // checks length, so a caller must keep to that; the longest body in use is the HT Capabilities
    // body of 26 bytes.
    UCHAR element[2 + 4 + 32];
    element[0] = DOT11_IE_VENDOR;
    // The length field counts the OUI and type byte but not the two header bytes: a 26-byte body
    // gives 30 here and 32 bytes written.
    element[1] = static_cast<UCHAR>(4 + length);
    std::memcpy(element + 2, oui, 3);
    element[5] = type;
    std::memcpy(element + 6, body, length);
    (void)MlmeFrameWriterPut(&w, element, 6u + length);
}

}  // namespace

VOID ApAdvertisedHtCapability(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR body)
{
    static_assert(sizeof(port->P2pHtCapability) == AP_HT_CAP_LEN, "one HT Capabilities body");
    std::memcpy(body, port->P2pHtCapability, AP_HT_CAP_LEN);
    // Byte 4 of the body is the MCS 8-15 part of the receive MCS set. It follows the low four bits
    // of AntennaPath at the time of the call and not the stored template: a low nibble of 2 gives
    // 0xFF, 1 gives 0x00.
    body[4] = (ReadOnce(adapter->AntennaPath) & 0x0F) > 1 ? 0xFF : 0x00;
}

VOID ApAdvertisedHtOperation(PMP_PORT port, PUCHAR body)
{
    static_assert(sizeof(port->P2pHtOperation) == AP_HT_OP_LEN, "one HT Operation body");
    std::memcpy(body, port->P2pHtOperation, AP_HT_OP_LEN);
    body[0] = port->Channel.PrimaryChannel;
    // Only bits 0-2 are replaced, so the other bits of the stored body survive: a stored 0x15 with
    // protection 3 becomes 0x13.
    body[2] = static_cast<UCHAR>((body[2] & ~0x07u) | (port->Ap.HtOpProtection & 0x07u));
}

BOOLEAN ApHeAllowed(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN stationPortToo)
{
    const FW_CHIP_GROUP group = QzCmdChipGroup(adapter);
    const bool heChip = group == FW_CHIP_GROUP_ARVEL2X || group == FW_CHIP_GROUP_ARVEL3X;
    const bool wfdHe = adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3;
    // The port switch and the chip group are both required; the last term is a choice between the
    // adapter's Wi-Fi Direct PHY mode and, if the caller lets it count, a station port. A station
    // port with stationPortToo FALSE therefore still needs WfdPhyMode 2 or 3.
    return static_cast<BOOLEAN>(port->HeEnabled == 1 && heChip && (wfdHe || (stationPortToo && port->PortType == EXTSTA)));
}

void ApHeElements(PMP_ADAPTER adapter, PMP_PORT port, PMLME_FRAME_WRITER writer)
{
    UCHAR element[HE_CAP_ELEMENT_MAX];
    USHORT n = 0;
    heRlmGenerateHeCap(adapter, port, element, &n);
    (void)MlmeFrameWriterPut(writer, element, n);
    // The same buffer and count are used again, so the capabilities must already be in the writer
    // before this call.
    heRlmGenerateHeOp(element, &n);
    (void)MlmeFrameWriterPut(writer, element, n);
}

BOOLEAN ApReverseDirectionGrant(PMP_PORT port)
{
    return static_cast<BOOLEAN>(port != nullptr && port->Adapter != nullptr && port->Adapter->RegistryBlock.RDG != 0);
}

void ApWmmParameterElement(PMP_PORT port, PMLME_FRAME_WRITER writer)
{
    const AP_PORT_BLOCK& ap = port->Ap;
    // The 24 bytes are six of OUI, type, subtype and version, then the QoS information byte, a
    // reserved byte and four records of four bytes. The writer adds the two header bytes, which
    // makes 26.
    UCHAR body[24] = {DOT11_OUI_MICROSOFT[0], DOT11_OUI_MICROSOFT[1], DOT11_OUI_MICROSOFT[2], 0x02, 0x01, 0x01};
    // The update count takes four bits and wraps, so 16 is sent as 0. Bit 7 announces U-APSD.
    body[6] = static_cast<UCHAR>((ap.EdcaUpdateCount & 0x0F) | (ap.UapsdFlag == 1 ? 0x80 : 0));
    body[7] = 0;
    for (UCHAR aci = 0; aci < 4; ++aci) {
        const AP_EDCA_AC& ac = ap.Edca[aci];
        PUCHAR r = body + 8 + 4 * aci;
        // The record's position and its ACI bits both come from aci, so Edca must be ordered by
        // access category index. With AIFSN 3, no admission control and aci 1 the byte is 0x23.
        r[0] = static_cast<UCHAR>((ac.Aifsn & 0x0F) | (ac.Acm ? 0x10 : 0) | (aci << 5));
        // Both contention windows are sent as exponents, the minimum in the low nibble: 4 and 10
        // give 0xA4.
        r[1] = static_cast<UCHAR>((ac.EcwMin & 0x0F) | (ac.EcwMax << 4));
        r[2] = static_cast<UCHAR>(ac.TxopLimit);
        r[3] = static_cast<UCHAR>(ac.TxopLimit >> 8);
    }
    (void)MlmeFrameWriterElement(writer, DOT11_IE_VENDOR, body, sizeof(body));
}

// Elements are appended in a fixed order through one writer, whose Length is the running frame
// size and finally the result. Most choices join what the port is configured for with what the
// caller found in the station's request (params); entry only refines them.
VOID MgntPktConstructAPPeerAssocActionFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry,
                                            const AP_ASSOC_RSP_PARAMS* params, PUCHAR buffer, PULONG length)
{
    *length = 0;
    // The length is already 0 here, so a refused call reads as nothing built. A null entry is
    // accepted, which is why each later use tests it; without one there is no width adjustment and
    // no WMM element.
    if (adapter == nullptr || port == nullptr || params == nullptr || params->Station == nullptr || buffer == nullptr) {
        return;
    }
    MLME_FRAME_WRITER w{buffer, 0};
    const AP_PORT_BLOCK& ap = port->Ap;
    const MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    const UCHAR channel = port->Channel.PrimaryChannel;
    const UCHAR configured = port->Cfg.WirelessModeCopy[0];
    // With this set, the answer carries at most four rates and no extended rates, HT, VHT, HE,
    // pre-standard HT or P2P elements.
    const bool cckOnly = port->Cfg.Ch14BOnly != 0 && channel == 14;
    const bool htAllowed = !cckOnly && PhyModeHasHt(configured) && params->Ht == 1;

    // 1-2. Header and fixed fields.
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, params->Reassoc ? DOT11_SUBTYPE_REASSOC_RSP : DOT11_SUBTYPE_ASSOC_RSP, 0,
                       params->Station, port->Bssid);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));
    const UCHAR fixed[6] = {static_cast<UCHAR>(params->CapabilityInfo), static_cast<UCHAR>(params->CapabilityInfo >> 8),
                            static_cast<UCHAR>(params->Status),         static_cast<UCHAR>(params->Status >> 8),
                            static_cast<UCHAR>(params->Aid),            static_cast<UCHAR>(params->Aid >> 8)};
    (void)MlmeFrameWriterPut(&w, fixed, sizeof(fixed));

    // 3. Rates.
    if (cckOnly) {
        MlmeFrameWriterElement(&w, DOT11_IE_RATES, conn.SupRate, conn.SupRateLen < kCckOnlyRates ? conn.SupRateLen : kCckOnlyRates);
    } else if (channel > 14) {
        // Only eight OFDM rates exist: the port's count cannot list more.
        const UCHAR count =
            conn.SupRateLen < sizeof(DOT11_OFDM_RATES_BASIC) ? conn.SupRateLen : sizeof(DOT11_OFDM_RATES_BASIC);
        MlmeFrameWriterElement(&w, DOT11_IE_RATES, DOT11_OFDM_RATES_BASIC, count);
    } else {
        MlmeFrameWriterElement(&w, DOT11_IE_RATES, conn.SupRate, conn.SupRateLen < AP_RATES_MAX ? conn.SupRateLen : AP_RATES_MAX);
        if (conn.ExtRateLen != 0) {
            MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, conn.ExtRate, conn.ExtRateLen < AP_RATES_MAX ? conn.ExtRateLen : AP_RATES_MAX);
        }
    }

    // 4. HT.
    UCHAR htCap[AP_HT_CAP_LEN];
    ApAdvertisedHtCapability(adapter, port, htCap);
    UCHAR htOp[AP_HT_OP_LEN];
    ApAdvertisedHtOperation(port, htOp);
    // OpModeWidth 0 means that the station announced 20 MHz operation.
    const bool notified20 = entry != nullptr && entry->Ap.OpModeNotify && entry->OpModeWidth == 0;
    if (notified20) {
        // Clears the secondary channel offset (bits 0-1) and the channel width bit (bit 2), so
        // this station is told of a 20 MHz channel: 0x05 becomes 0x00. Only the local copy
        // changes; the port's stored operation stays as it is for the other stations.
        htOp[1] = static_cast<UCHAR>(htOp[1] & 0xF8);
    }
    if (htAllowed) {
        MlmeFrameWriterElement(&w, DOT11_IE_HT_CAP, htCap, AP_HT_CAP_LEN);
        MlmeFrameWriterElement(&w, DOT11_IE_HT_OP, htOp, AP_HT_OP_LEN);
    }

    // 5. Extended capabilities.
    if (ap.ExtCapFlag == 1) {
        MlmeFrameWriterElement(&w, DOT11_IE_EXT_CAP, port->Rlm.ExtCapabilities, AP_EXT_CAP_LEN);
    }

    // 6. VHT.
    if (htAllowed && channel > 14 && port->Cfg.VhtEnabled == 1 && params->Vht == 1 && port->P2pGoVhtOn == 1) {
        const VHT_PORT_RECORD& vht = port->Rlm.Vht;
        MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, &vht.AdvertisedCap, sizeof(VHT_CAP_IE));
        // A copy, because the changes below concern one station while AdvertisedOp belongs to the
        // port.
        VHT_OP_IE op = vht.AdvertisedOp;
        if (entry != nullptr && entry->Ap.OpModeNotify && entry->OpModeWidth <= 1) {
            // Width 0 in VHT Operation stands for 20 or 40 MHz, so it suits a station that
            // announced either. The centre segments are cleared for 20 MHz alone; a 40 MHz station
            // keeps the port's values.
            op.ChannelWidth = 0;
            if (entry->OpModeWidth == 0) {
                op.CentreSeg0 = 0;
                op.CentreSeg1 = 0;
            }
        }
        MlmeFrameWriterElement(&w, DOT11_IE_VHT_OP, &op, sizeof(VHT_OP_IE));
    }

    if (!cckOnly) {
        // 8. HE.
        if (params->He && ApHeAllowed(adapter, port, TRUE)) {
            ApHeElements(adapter, port, &w);
            if (heRlmIs6GUsable(adapter) && adapter->Rlm.Link.JoinBand == RLM_BAND_6G) {
                UCHAR element[HE_CAP_ELEMENT_MAX];
                USHORT n = 0;
                heRlmGenerateHe6GCap(adapter, port, element, &n);
                (void)MlmeFrameWriterPut(&w, element, n);
            }
        }
        // 9. The pre-standard HT elements.
        if (PhyModeHasHt(configured) && params->Ht == 1 && params->VendorFlags == 0) {
            // Built anew, so this element keeps the port's own channel width even when htOp was
            // narrowed for the station above.
            UCHAR freshOp[AP_HT_OP_LEN];
            ApAdvertisedHtOperation(port, freshOp);
            AddVendor(w, DOT11_OUI_PRE_STANDARD_HT, DOT11_VENDOR_HT_CAP_TYPE, htCap, AP_HT_CAP_LEN);
            AddVendor(w, DOT11_OUI_PRE_STANDARD_HT, kVendorHtOpType, freshOp, AP_HT_OP_LEN);
        }
        // 10. The P2P element.
        if (params->P2p == 1 && w.Length < MLME_BUFFER_SIZE) {
            ULONG n = 0;
            P2pMakeP2pIE(adapter, port, 3, P2P_FRAME_ASSOC_RSP, buffer + w.Length, MLME_BUFFER_SIZE - w.Length, &n);
            w.Length += n;
        }
    }

    // 11. The OS's elements of a group owner's association answer, then the vendor element.
    if (port->PortType == WFD_GO && !params->Reassoc && params->OsIe != nullptr && params->OsIeLength != 0) {
        (void)MlmeFrameWriterPut(&w, params->OsIe, params->OsIeLength);
    }
    // Both sides must have the feature: a station that did not set the bit gets 0 even when the
    // port's switch is on.
    const bool rdg = ApReverseDirectionGrant(port) && (params->VendorFlags & kRdgBit) != 0;
    const UCHAR vendor[4] = {static_cast<UCHAR>(rdg ? kRdgBit : 0), 0, 0, 0};
    // The first vendor byte travels as the type byte of AddVendor and the other three as its body,
    // so the element is always nine bytes: 221, 7, the OUI, the flag byte and three zeros.
    AddVendor(w, DOT11_OUI_LEGACY_VENDOR, vendor[0], vendor + 1, 3);

    // 12. WMM.
    if (port->Cfg.WmmCapable && entry != nullptr && (entry->ClientFlags & 0x1) != 0) {
        ApWmmParameterElement(port, &w);
    }

    // 13. The OS's answer is reported back with the frame body.
    if ((port->OpMode == PORT_OP_MODE_SOFT_AP || port->PortType == WFD_GO) && params->Report) {
        // This stays after the last element, as the body handed over is whatever the writer holds
        // by now, without the MAC header.
        WdiGeneratorApSendAssociationResponseComplete(adapter, port, entry, params->Station, params->Reassoc,
                                                      w.Length - MGMT_HEADER_SIZE, buffer + MGMT_HEADER_SIZE);
    }
    *length = w.Length;
}
