// The (re)association response: its fields and elements, and what an accepted response changes in the
// adapter, the access point's station entry and the PHY mode.
#include <cstring>

#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/byteorder.h"
#include "Common/he/eht_rlm.h"
#include "Common/he/he_rlm.h"
#include "Common/fwsettings.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeinfo_rate.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_bss.h"
#include "Common/rlm_domain.h"
#include "Common/qzcmd.h"
#include "Common/rlm_bits.h"
#include "Common/rlm_vht.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"

namespace {

// PeerAssocRspSanity takes this ID and the next as alternatives to the standard HT element IDs,
// storing either form in the same fields.
constexpr UCHAR kIdHtCapDraft = 52;
constexpr UCHAR kIdHtOpDraft = 53;
const UCHAR kOuiMarker[3] = {0x8C, 0xFD, 0xF0};
// Beyond the three OUI bytes come type 2, subtype 1 and version 1, so a WMM information element
// (subtype 0) does not match.
const UCHAR kWmmParam[6] = {DOT11_OUI_MICROSOFT[0], DOT11_OUI_MICROSOFT[1], DOT11_OUI_MICROSOFT[2], 0x02, 0x01, 0x01};

constexpr USHORT kHtCapMaxAmsdu = 0x0800;  // HT capability information bit 11

// The WMM parameter element's body (24 bytes) into the EDCA record.
void ParseWmmParameters(const UCHAR* body, EDCA_PARM* edca)
{
    // The index written below comes from the element itself. If a record repeats an ACI, the later
    // one wins, and the ACI left out keeps the zeros set here.
    std::memset(edca, 0, sizeof(*edca));
    edca->Valid = 1;
    const UCHAR qos = body[6];
    edca->UapsdCapable = static_cast<UCHAR>((qos & 0x80) != 0 ? 1 : 0);
    edca->ParamSetCount = static_cast<UCHAR>(qos & 0x0F);
    // ACI 0 best effort, 1 background, 2 video, 3 voice: the record's order.
    for (ULONG i = 0; i < 4; ++i) {
        // The four records start at byte 8, after the QoS info byte and a reserved byte, and take
        // 4 bytes each, so they end exactly at byte 24. The caller must have checked that length.
        const UCHAR* ac = body + 8 + 4 * i;
        // For example, the record 62 32 2F 00 gives ACI 3 (voice), no admission control, AIFSN 2,
        // CWmin exponent 2, CWmax exponent 3 and a TXOP limit of 47.
        const UCHAR aci = static_cast<UCHAR>((ac[0] >> 5) & 0x3);
        edca->Acm[aci] = static_cast<UCHAR>((ac[0] >> 4) & 0x1);
        edca->Aifsn[aci] = static_cast<UCHAR>(ac[0] & 0x0F);
        edca->CwMin[aci] = static_cast<UCHAR>(ac[1] & 0x0F);
        edca->CwMax[aci] = static_cast<UCHAR>(ac[1] >> 4);
        edca->TxopLimit[aci] = ReadLe16(ac + 2);
    }
}

// Tests one vendor element against three patterns. Each test checks the length first, so the
// compare stays inside the element, and an element matching none of them is ignored. When a kind
// repeats, the later element's values replace the earlier ones.
void ParseVendor(PMP_PORT port, const UCHAR* element, UCHAR length, PASSOC_RSP_FIELDS f)
{
    const UCHAR* body = element + 2;
    if (length > 4 && std::memcmp(body, kOuiMarker, 3) == 0) {
        f->VendorMarkerSeen = 1;
        // SixGhzInteropWanted reads this copy on the port, not the one in the response record.
        port->Mlme.Conn.VendorMarkerSeen = 1;
    }
    if (length >= 4 && std::memcmp(body, DOT11_OUI_TYPE_P2P, sizeof(DOT11_OUI_TYPE_P2P)) == 0) {
        f->P2pElementLen = length;
    }
    if (length == 24 && std::memcmp(body, kWmmParam, 6) == 0) {
        ParseWmmParameters(body, &f->Edca);
    }
}

// Handles elements whose real ID is the first body byte, which the length includes. Parsing here
// is not passive: the MU EDCA and spatial reuse cases update the port and issue commands at once,
// while the others mostly fill the response record for MlmeAssocPostProc.
void ParseExtension(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, UCHAR length, PASSOC_RSP_FIELDS f)
{
    if (length < 1) {
        return;
    }
    switch (element[2]) {
    case DOT11_IE_EXT_HE_CAP:
        // The capability counts as present only when the parser returns non-zero. Without it
        // HePresent stays 0, and the post-processing treats the link as having no HE.
        if (heRlmRecHeCapInfo(adapter, port, &f->HeCap, element) != 0) {
            f->HeCapabilityPresent = 1;
        }
        break;
    case DOT11_IE_EXT_HE_OP:
        heRlmRecHeOperation(adapter, &f->HeOp, f->He6gOp, element);
        f->HeOperationPresent = 1;
        break;
    case DOT11_IE_EXT_MU_EDCA:
        // The command is issued only when the port's parameters were taken over from the element.
        if (mqmUpdateMUEdcaParams(port, element, 0)) {
            (void)QZcmdnicQmUpdateMUEdcaParams(adapter, port);
        }
        break;
    case DOT11_IE_EXT_SPATIAL_REUSE:
        (void)heRlmRecSRParams(port, element);
        (void)QZcmdnicRlmUpdateSRParams(adapter, port);
        break;
    case DOT11_IE_EXT_HE_6G_CAP:
        // Three bytes are the extension ID plus the 16-bit capability, which therefore starts at
        // element + 3.
        if (length >= 3) {
            f->He6gCapability = ReadLe16(element + 3);
            f->He6gCapabilityPresent = 1;
        }
        break;
    case DOT11_IE_EXT_EHT_CAP:
        // The EHT parser gets the HE capabilities only if that element came earlier in the frame;
        // otherwise it gets a null pointer.
        ehtRlmRecCapInfo(adapter, port, &f->EhtCap, f->HeCapabilityPresent ? &f->HeCap : nullptr, element);
        f->EhtCapabilityPresent = 1;
        break;
    case DOT11_IE_EXT_EHT_OP:
        ehtRlmRecOperation(adapter, port, &f->EhtOp, element);
        f->EhtOperationPresent = 1;
        break;
    default:
        break;
    }
}

// The 6 GHz interoperability setting: a certification set-up ("SigmaEn" bit 0, "Config_6G" bit 7) on a
// 6 GHz HE link, on the chips that take it, whose access point showed the 8C:FD:F0 vendor element and bits 7 of byte 9 and 1 of
// byte 10 of its HE capabilities.
bool SixGhzInteropWanted(PMP_ADAPTER adapter, PMP_PORT port, const ASSOC_RSP_FIELDS* f)
{
    const REGISTRY_BLOCK& r = adapter->RegistryBlock;
    if ((r.SigmaEn & 0x1) == 0 || (r.Config_6G & 0x80) == 0 || !HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_6G_INTEROP) ||
        !heRlmIs6GUsable(adapter) || port->Channel.Band != BAND_6G || !f->HeCapabilityPresent) {
        return false;
    }
    // Bytes 9 and 10 of the record (6 MAC bytes, then the PHY bytes).
    return (f->HeCap.PhyCap[3] & 0x80) != 0 && (f->HeCap.PhyCap[4] & 0x02) != 0 && port->Mlme.Conn.VendorMarkerSeen != 0;
}

void SendSixGhzInterop(PMP_ADAPTER adapter, PMP_PORT port)
{
    port->Mlme.Conn.SixGhzInterop = 1;
    // The link's seconds count afresh towards the registers' second write (the periodic work's).
    adapter->Mlme.Periodic.InteropSeconds = 0;
    // Each value goes out as its own command, low byte first in an 8-byte payload whose upper half
    // stays zero: 0x83086040 becomes 40 60 08 83 00 00 00 00.
    for (ULONG value : {0x83086040u, 0x830860F8u}) {
        UCHAR payload[8] = {};
        for (ULONG i = 0; i < 4; ++i) {
            payload[i] = static_cast<UCHAR>(value >> (8 * i));
        }
        (void)QzCmdSendSetQuery(port, 0xC0, 0xED, 0, 0, 5, payload, sizeof(payload), nullptr, 0, 0);
    }
}

}  // namespace

// Parses the response into the caller's record. FALSE means a missing argument or a frame shorter
// than the fixed fields. TRUE means only that the frame could be read, so the caller must still
// look at Status: for a refusal, just the address, capability and status are filled in and no
// element is parsed.
BOOLEAN PeerAssocRspSanity(PMP_ADAPTER adapter, PMP_PORT port, const void* frame, ULONG length,
                           PASSOC_RSP_FIELDS fields)
{
    const auto* f = static_cast<const UCHAR*>(frame);
    if (fields == nullptr) {
        return FALSE;
    }
    std::memset(fields, 0, sizeof(*fields));
    // Zero is a valid offset (no secondary channel), so 0xFF marks the element as absent.
    fields->SecondaryChannelOffset = 0xFF;
    // The fixed fields must be there before they are read.
    if (f == nullptr || port == nullptr || length < DOT11_ASSOC_RSP_ELEMENTS_OFFSET) {
        return FALSE;
    }
    // The transmitter address sits at byte 10 of the 24-byte management header. Capability, status
    // and association ID follow the header at bytes 24, 26 and 28.
    std::memcpy(fields->Addr2, f + 10, 6);
    fields->CapabilityInfo = ReadLe16(f + 24);
    fields->Status = ReadLe16(f + 26);
    if (fields->Status != 0) {
        return TRUE;
    }
    // The two top bits of the field are not part of the ID: 0xC001 on the air is association ID 1.
    fields->Aid = static_cast<USHORT>(ReadLe16(f + 28) & 0x3FFF);
    // Without HT in the port's own mode, the HT and secondary channel elements are skipped, which
    // leaves HtCapabilityLen at 0 and so turns off the HT steps of the post-processing.
    const bool ht = PhyModeHasHt(port->WirelessMode);
    DOT11_IE_CURSOR cursor;
    Dot11IeCursorInit(&cursor, f + DOT11_ASSOC_RSP_ELEMENTS_OFFSET, length - DOT11_ASSOC_RSP_ELEMENTS_OFFSET);
    const UCHAR* element = nullptr;
    UCHAR len = 0;
    while (Dot11IeNext(&cursor, &element, &len)) {
        const UCHAR* body = element + 2;
        switch (element[0]) {
        case DOT11_IE_RATES:
            // At most 12 rates are taken. A longer element is ignored as a whole rather than cut,
            // and the copies in MlmeAssocPostProc rely on this bound.
            if (len < 13) {
                std::memcpy(fields->Rates, body, len);
                fields->RatesLen = len;
            }
            break;
        case DOT11_IE_EXT_RATES:
            if (len < 13) {
                std::memcpy(fields->ExtRates, body, len);
                fields->ExtRatesLen = len;
            }
            break;
        case DOT11_IE_HT_CAP:
        case kIdHtCapDraft:
            // A longer HT element is accepted and its extra bytes dropped, whereas the VHT
            // elements below must have exactly the expected length.
            if (ht && len >= sizeof(fields->HtCapability)) {
                std::memcpy(fields->HtCapability, body, sizeof(fields->HtCapability));
                fields->HtCapabilityLen = sizeof(fields->HtCapability);
            }
            break;
        case DOT11_IE_HT_OP:
        case kIdHtOpDraft:
            if (ht && len >= sizeof(fields->HtOperation)) {
                std::memcpy(fields->HtOperation, body, sizeof(fields->HtOperation));
                fields->HtOperationLen = sizeof(fields->HtOperation);
            }
            break;
        case DOT11_IE_SECONDARY_CHANNEL_OFFSET:
            if (ht && len == 1) {
                fields->SecondaryChannelOffset = body[0];
            }
            break;
        case DOT11_IE_EXT_CAP:
            // Up to 16 bytes are kept; a longer element is ignored as a whole.
            if (len < 17) {
                std::memcpy(fields->ExtCapabilities, body, len);
                fields->ExtCapabilitiesLen = len;
            }
            break;
        case DOT11_IE_VHT_CAP:
            if (len == sizeof(fields->VhtCapability)) {
                std::memcpy(fields->VhtCapability, body, len);
                fields->VhtCapabilityPresent = 1;
            }
            break;
        case DOT11_IE_VHT_OP:
            if (len == sizeof(fields->VhtOperation)) {
                std::memcpy(fields->VhtOperation, body, len);
                fields->VhtOperationPresent = 1;
            }
            break;
        case DOT11_IE_VENDOR:
            ParseVendor(port, element, len, fields);
            break;
        case DOT11_IE_EXTENSION:
            ParseExtension(adapter, port, element, len, fields);
            break;
        default:
            break;
        }
    }
    // Bytes left over after the last element are only reported here and do not fail the parse.
    fields->ElementsTrailing = cursor.Trailing ? 1 : 0;
    // On 2.4 GHz the VHT operation counts only when the request carried VHT capabilities.
    if (port->Channel.Band == BAND_24G && adapter->Mlme.Conn.VhtSent == 0) {
        fields->VhtOperationPresent = 0;
    }
    // A PHY generation counts only when both its capability and its operation element were
    // accepted. This must come after the 2.4 GHz rule above, which may withdraw the VHT operation.
    fields->VhtPresent = static_cast<UCHAR>(fields->VhtCapabilityPresent && fields->VhtOperationPresent);
    fields->HePresent = static_cast<UCHAR>(fields->HeCapabilityPresent && fields->HeOperationPresent);
    fields->EhtPresent = static_cast<UCHAR>(fields->EhtCapabilityPresent && fields->EhtOperationPresent);
    return TRUE;
}

// Maps a station entry's PHY flags to the mode number given to MlmeInfoSetPhyMode. The tests run
// from the most specific to the least, and the order matters: 0x1B also contains 0x13, 0x12, 0x18,
// 0x0B and 0x03, so testing any of those first would hide it. For example, 0x13 lacks 0x08, fails
// the 0x1B test and gives 9.
UCHAR MlmeAssocPhyModeFromFlags(UCHAR flags)
{
    auto all = [flags](UCHAR bits) { return (flags & bits) == bits; };
    if (flags & 0x80) {
        return 14;
    }
    if (flags & 0x40) {
        return 13;
    }
    if (flags & 0x20) {
        return 11;
    }
    if (all(0x1B)) {
        return 5;
    }
    if (all(0x13)) {
        return 9;
    }
    if (all(0x12) || all(0x18)) {
        return 8;
    }
    if (all(0x0B)) {
        return 3;
    }
    if (all(0x03)) {
        return 0;
    }
    if (flags & 0x08) {
        return 2;
    }
    if (flags & 0x01) {
        return 1;
    }
    if (flags & 0x10) {
        return 6;
    }
    // Reached with no flags set, or with 0x02 alone; the result is the same as for 0x1B.
    return 5;
}

// Turns the rate bitmap into the legacy PHY bits. With bitmap 0x3FCF, channel 6 gives 0x03 and
// channel 36 gives 0x08. With HE in use, channel 6 also gives 0x08, and the CCK rates no longer
// count.
UCHAR MlmeAssocLegacyFlags(USHORT rateBitmap, UCHAR channel, BOOLEAN heInUse)
{
    const bool ofdm = (rateBitmap & 0x3FC0) != 0;  // bits 6-13
    const bool cck = (rateBitmap & 0x000F) != 0;   // bits 0-3
    if (channel <= 14 && !heInUse) {
        return static_cast<UCHAR>((ofdm ? 0x02 : 0) | (cck ? 0x01 : 0));
    }
    return static_cast<UCHAR>(ofdm ? 0x08 : 0);
}

// Applies a parsed response in stages: adapter-wide state first, then the HT, VHT, HE and EHT
// checks, then the association information, and last the station entry and the port's PHY mode.
// Status is not tested here, so the record must come from a response with status 0. An unusable
// WLAN index or a missing station entry ends the work early, and what was written before that
// stays.
VOID MlmeAssocPostProc(PMP_ADAPTER adapter, PMP_PORT port, const ASSOC_RSP_FIELDS* f)
{
    if (port == nullptr || f == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    UCHAR wlanIndex = MlmeSyncGetWlanIdxByRoleType(port, WLAN_ROLE_STA);
    a.AssocDone = 1;
    std::memcpy(adapter->Mlme.Cntl.MlmeBssid, f->Addr2, 6);
    a.AssociationId = f->Aid;
    // Only the bits in the mask are kept, so 0x0C31 is stored as 0x0431. The association
    // information record further down gets the unmasked value.
    a.CapabilityInfo = static_cast<USHORT>(f->CapabilityInfo & 0x1533);
    EDCA_PARM edca = f->Edca;
    // An HT link uses QoS, so it needs EDCA values even when the response has no WMM parameter
    // element. The defaults go into a local copy, as the record is read-only. They are indexed by
    // ACI: voice (3) gets AIFSN 2, window exponents 2 and 3, and TXOP 47, in units of 32
    // microseconds, about 1.5 ms.
    if (f->HtCapabilityLen != 0 && !edca.Valid) {
        const UCHAR aifsn[4] = {3, 7, 2, 2};
        const UCHAR cwMin[4] = {4, 4, 3, 2};
        const UCHAR cwMax[4] = {10, 10, 4, 3};
        const USHORT txop[4] = {0, 0, 94, 47};
        std::memcpy(edca.Aifsn, aifsn, 4);
        std::memcpy(edca.CwMin, cwMin, 4);
        std::memcpy(edca.CwMax, cwMax, 4);
        std::memcpy(edca.TxopLimit, txop, sizeof(txop));
        edca.Valid = 1;
    }
    a.Edca = edca;
    std::memcpy(a.SupportedRates, f->Rates, f->RatesLen);
    a.SupportedRatesLen = f->RatesLen;
    std::memcpy(a.ExtendedRates, f->ExtRates, f->ExtRatesLen);
    a.ExtendedRatesLen = f->ExtRatesLen;
    // Only the adapter's copies are filtered. The station entry's rates are set further down from
    // the unfiltered lists in the record.
    KOVAFilterSupportedRates(adapter, a.SupportedRates, &a.SupportedRatesLen);
    KOVAFilterSupportedRates(adapter, a.ExtendedRates, &a.ExtendedRatesLen);
    // A Wi-Fi Direct client takes its index from the P2P lookup, which replaces the one found by
    // role above.
    if (port->PortType == WFD_CLIENT) {
        wlanIndex = P2pGetClientWcid(adapter, port);
    }
    // Checked before the index is used for the capability checks and the entry lookup. The
    // association ID, EDCA values and rates are already stored in the adapter by now.
    if (wlanIndex >= RLM_WLAN_INDEX_LIMIT) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "association post-processing: WLAN index %u", wlanIndex);
        return;
    }
    const bool sixGhz = port->Channel.Band == BAND_6G;
    if (f->HtCapabilityLen != 0) {
        (void)KOVACheckHt(adapter, port, wlanIndex, f->HtCapability, f->HtOperationLen ? f->HtOperation : nullptr,
                          f->VhtPresent, f->VhtCapability);
    }
    // VHT is not used on 6 GHz, even if the response carries both elements.
    const bool vht = port->Cfg.VhtEnabled && f->VhtPresent && !sixGhz;
    if (vht) {
        VHT_CAP_IE cap;
        VHT_OP_IE op;
        std::memcpy(&cap, f->VhtCapability, sizeof(cap) < sizeof(f->VhtCapability) ? sizeof(cap) : sizeof(f->VhtCapability));
        std::memcpy(&op, f->VhtOperation, sizeof(op) < sizeof(f->VhtOperation) ? sizeof(op) : sizeof(f->VhtOperation));
        (void)KOVACheckVht(adapter, port, wlanIndex, &cap, &op);
    }
    // The response's HE counts where the request could carry HE Capabilities: on a station port, and on
    // the other ports while the adapter's Wi-Fi Direct PHY setting allows HE (2 or 3).
    const bool heAllowed = port->HeEnabled && f->HePresent &&
                           (adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3 || port->PortType == EXTSTA);
    // Kept apart from heAllowed because QZCheckHe may still refuse. The HE flag, the start spacing
    // and the interoperability setting all follow this result.
    bool heInUse = false;
    if (heAllowed) {
        heInUse = QZCheckHe(adapter, port, wlanIndex, &f->HeCap, &f->HeOp, FALSE, f->He6gOp,
                            f->He6gCapabilityPresent ? &f->He6gCapability : nullptr) != FALSE;
    }
    // Unlike HE, the EHT flag set later rests on this condition alone; the result of QZCheckEht is
    // not used.
    const bool eht = port->Rlm.Eht.Enabled && f->EhtPresent && DomainCountrySupport80211be(port);
    if (eht) {
        (void)QZCheckEht(adapter, port, wlanIndex, &f->EhtCap, &f->EhtOp, FALSE);
    }

    if (heInUse && SixGhzInteropWanted(adapter, port, f)) {
        SendSixGhzInterop(adapter, port);
    }

    // The entry may be null. That is tested only after the association record and the retry count
    // are updated, since neither needs it.
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    // The response part of the association information record, with the access point's stored elements.
    const LONG bss = BssTableSearch(adapter, port, adapter->ScanTable, f->Addr2, port->Channel.PrimaryChannel);
    // A negative index means the access point is not in the scan table; the response part of the
    // record then keeps its earlier contents.
    if (bss >= 0 && adapter->ScanTable != nullptr) {
        ASSOC_INFO_RECORD& r = a.AssocInfo;
        const BSS_ENTRY& b = adapter->ScanTable->BssEntry[bss];
        // The three low bits mark the capability, status and association ID fields below as
        // available.
        r.Fixed.AvailableResponseFixedIEs = 7;
        r.Fixed.ResponseCapabilityInfo = f->CapabilityInfo;
        r.Fixed.ResponseStatusCode = 0;
        r.Fixed.ResponseAssociationId = f->Aid;
        r.Fixed.Length = ASSOC_INFO_OFFSET;
        // The stored elements are cut to the record's capacity, and the length set below is that
        // of the copied part.
        const ULONG n = b.VarIeLen <= ASSOC_INFO_ELEMENTS_MAX ? b.VarIeLen : ASSOC_INFO_ELEMENTS_MAX;
        std::memcpy(r.ResponseIEs, b.VarIes, n);
        r.Fixed.ResponseIELength = n;
    }
    adapter->Mlme.ConnectRetryCount = 3;
    if (entry == nullptr) {
        return;
    }
    // Must come before the rate bitmap is read below, because the legacy flags are to reflect the
    // rates answered here.
    MlmeInfoSetSupportMCS(adapter, port, FALSE, entry, f->Rates, f->RatesLen, f->ExtRates, f->ExtRatesLen, nullptr, nullptr,
                          f->HtCapability, static_cast<UCHAR>(f->HtCapabilityLen != 0));
    // The response's HT elements replace what the beacon said; the maximum A-MSDU length (capability
    // bit 11) is the lower of the two sides'.
    std::memcpy(entry->PeerHtCapability, f->HtCapability, sizeof(entry->PeerHtCapability));
    std::memcpy(entry->PeerHtOperation, f->HtOperation, sizeof(entry->PeerHtOperation));
    // Bit 11 is bit 3 of the second byte, hence the shift by 8. Only our own lack of it needs
    // handling: if the access point lacks it, the copied bit is already clear.
    if ((adapter->ConnectRates.Advertised.CapInfo & kHtCapMaxAmsdu) == 0) {
        entry->PeerHtCapability[1] = static_cast<UCHAR>(entry->PeerHtCapability[1] & ~(kHtCapMaxAmsdu >> 8));
    }
    // Stores the lower of the two sides' 2-bit A-MPDU exponent extensions. It must run before the
    // VHT block, which reads this field to choose its own exponent.
    if (f->HePresent) {
        const ULONG own = RlmGetField(port->Rlm.He.MacCap, HE_MAC_AMPDU_EXP_EXT, 2);
        const ULONG peer = RlmGetField(f->HeCap.MacCap, HE_MAC_AMPDU_EXP_EXT, 2);
        RlmSetField(entry->Rlm.HeMacCap, HE_MAC_AMPDU_EXP_EXT, 2, own < peer ? own : peer);
    }
    if (vht) {
        // The access point's VHT elements as the join recorded them, with the maximum MPDU length and
        // the maximum A-MPDU length exponent no larger than the response allows (7 with an HE A-MPDU
        // extension).
        const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
        std::memcpy(entry->PeerVhtCapability, join.VhtCapability, sizeof(entry->PeerVhtCapability));
        std::memcpy(entry->PeerVhtOperation, join.VhtOperation, sizeof(entry->PeerVhtOperation));
        const ULONG mpdu = RlmGetField(entry->PeerVhtCapability, 0, 2);
        const ULONG rspMpdu = RlmGetField(f->VhtCapability, 0, 2);
        // For example, a joined value of 2 (11454 bytes) and a response value of 1 (7991 bytes)
        // leave 1.
        RlmSetField(entry->PeerVhtCapability, 0, 2, mpdu < rspMpdu ? mpdu : rspMpdu);
        const ULONG ampdu = RlmGetField(entry->PeerVhtCapability, 23, 3);
        const ULONG rspAmpdu = RlmGetField(f->VhtCapability, 23, 3);
        const bool heExtension = RlmGetField(entry->Rlm.HeMacCap, HE_MAC_AMPDU_EXP_EXT, 2) != 0;
        // Exponents 7 from the join and 5 from the response give 5, a limit of 2^18 - 1 bytes. An
        // HE extension counts on top of the full VHT exponent, so it needs 7 here.
        RlmSetField(entry->PeerVhtCapability, 23, 3, heExtension ? 7 : (ampdu < rspAmpdu ? ampdu : rspAmpdu));
    }
    UCHAR flags = 0;
    if (f->HtCapabilityLen != 0) {
        flags |= MAC_ENTRY_PHY_HT;
        // Bits 2 to 4 of the A-MPDU parameters byte hold the spacing code. Codes below 5 (4
        // microseconds) are raised to 5, while 0x1B holds 6 and is kept.
        const UCHAR spacing = static_cast<UCHAR>((f->HtCapability[2] >> 2) & 0x7);
        entry->MinMpduStartSpacing = spacing > 4 ? spacing : 5;
    }
    // The link's secondary channel offset as the response's HT operation gives it (the channel
    // requests of the link read it until a beacon announces another).
    entry->BcnSecondaryOffset = static_cast<UCHAR>(f->HtOperation[1] & 0x03);
    if (vht) {
        flags |= MAC_ENTRY_PHY_VHT;
        entry->OpModeField = 0xFF03;
    }
    if (heInUse) {
        flags |= MAC_ENTRY_PHY_HE;
        // On an HE link the 6 GHz capability's minimum start spacing counts, never below 5.
        const UCHAR spacing6g = static_cast<UCHAR>(f->He6gCapabilityPresent ? (f->He6gCapability & 0x7) : 0);
        // This replaces the value the HT branch may have set.
        entry->MinMpduStartSpacing = spacing6g > 5 ? spacing6g : 5;
    }
    if (eht) {
        flags |= MAC_ENTRY_PHY_EHT;
    }
    // The legacy flags come from the rates the access point answered with.
    const USHORT bitmap = entry->SupportedRateBitmap;
    flags |= MlmeAssocLegacyFlags(bitmap, port->Channel.PrimaryChannel, heInUse ? TRUE : FALSE);
    entry->PhyModeFlags = flags;
    entry->PhyModeFlagsCopy = flags;
    // The first matching flag decides, so a link with CCK rates starts at 0 even if it also has
    // ERP or HT. With none of these flags the entry keeps its current rate.
    entry->InitialTxRate = (flags & MAC_ENTRY_PHY_CCK) != 0                          ? 0
                           : (flags & (MAC_ENTRY_PHY_ERP | MAC_ENTRY_PHY_OFDM)) != 0 ? 0x4B
                           : (flags & MAC_ENTRY_PHY_HT) != 0                         ? 0x80
                                                                                     : entry->InitialTxRate;
    entry->NonHtPhyKind = (flags & MAC_ENTRY_PHY_ERP) != 0 ? 1 : (flags & MAC_ENTRY_PHY_OFDM) != 0 ? 3 : 0;
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    // The earlier mode is saved once only. A reassociation while it is still kept would otherwise
    // overwrite it with the mode of the link.
    if (c.PhyModeBeforeLinkKept == 0) {
        c.PhyModeBeforeLink = port->WirelessMode;
        c.PhyModeBeforeLinkKept = 1;
    }
    (void)MlmeInfoSetPhyMode(adapter, port, MlmeAssocPhyModeFromFlags(flags), TRUE);
    // Read back from the port after the mode was set, so this records the mode actually in force
    // rather than the one requested.
    c.PhyModeOfLink = port->WirelessMode;
    // Keeps bits 0-3 (CCK) and 6-13 (OFDM), the same two groups MlmeAssocLegacyFlags tests, and
    // drops bits 4 and 5.
    entry->LegacyRateBitmap = static_cast<USHORT>(bitmap & 0x3FCF);
}
