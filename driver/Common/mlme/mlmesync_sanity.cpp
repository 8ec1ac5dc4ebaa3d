// Beacon and probe-response parsing. Every element is processed only when its header and its whole
// body lie within the frame, and every field of an element is read only when the element holds it.
#include "Common/dot11_frame.h"
#include "Common/byteorder.h"
#include "Common/dot11_ids.h"
#include "Common/mlme/mlmesync_sanity.h"

#include <cstring>

#include "Common/mlme/mlmesync_chnl.h"
#include "Common/rlm_power.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The element walks start at this offset: a 24-byte header, 8 bytes of timestamp, then 2 bytes
// each of beacon interval and capability give 36. A frame shorter than this has no complete fixed
// part, so it is refused before any field is read.
constexpr ULONG kFixedEnd = 36;  // header, timestamp, beacon interval, capability
constexpr UCHAR kCertOweSsid[] = "Wi-Fi-5.2.3";
// Length of the text without its terminating zero; sizeof the array would give 12 and make the
// comparison in the SSID case include the zero byte.
constexpr ULONG kCertOweSsidLen = 11;

// Element ids.
enum : UCHAR {
    IE_SSID = 0,
    IE_SUPP_RATES = 1,
    IE_DS_PARM = 3,
    IE_CF_PARM = 4,
    IE_TIM = 5,
    IE_IBSS_PARM = 6,
    IE_COUNTRY = 7,
    IE_BSS_LOAD = 11,
    IE_POWER_CONSTRAINT = 32,
    IE_CHANNEL_SWITCH = 37,
    IE_ERP = 42,
    IE_HT_CAP = 45,
    IE_EXT_SUPP_RATES = 50,
    IE_MOBILITY_DOMAIN = 54,
    IE_SUPP_OP_CLASSES = 59,
    IE_EXT_CHANNEL_SWITCH = 60,
    IE_HT_OP = 61,
    IE_SECONDARY_CH_OFFSET = 62,
    IE_MULTIPLE_BSSID = 71,
    IE_OBSS_SCAN_PARM = 74,
    IE_MBSSID_INDEX = 85,
    IE_EXT_CAP = 127,
    IE_VHT_CAP = 191,
    IE_VHT_OP = 192,
    IE_WIDE_BW_CHANNEL_SWITCH = 194,
    IE_TX_POWER_ENVELOPE = 195,
    IE_OP_MODE_NOTIF = 199,
    IE_VENDOR = 221,
    IE_EXTENSION = 255,
};

// Extension ids.
enum : UCHAR {
    EXT_HE_CAP = 35,
    EXT_HE_OP = 36,
    EXT_MU_EDCA = 38,
    EXT_SPATIAL_REUSE = 39,
    EXT_EHT_OP = 106,
    EXT_EHT_CAP = 108,
};

constexpr UCHAR kOuiMaker[3] = {0x02, 0xC1, 0x9B};

// Contention windows are held as exponents, the form the on-air nibbles use, so 4 stands for a
// window of 15 slots.
struct WmmDefault {
    UCHAR aifsn, cwMin, cwMax;
    USHORT txop;
};
constexpr WmmDefault kWmmDefaults[4] = {{7, 4, 10, 0}, {3, 4, 10, 0}, {2, 3, 10, 94}, {2, 2, 9, 47}};

// Takes a null port and answers false for it, so callers need no null test of their own before
// asking about HT.
bool PortHasHtMode(const MP_PORT* port) { return port != nullptr && PhyModeHasHt(port->WirelessMode); }

// What the walk has seen so far.
struct SanityParseState {
    bool ssidSeen = false;
    bool ratesSeen = false;
    bool channelKnown = false;
    bool dsSeen = false;
    bool countrySeen = false;
    bool vhtCapSeen = false;
    bool vhtOpSeen = false;
    bool heCapSeen = false;
    bool heOpSeen = false;
    bool ehtCapSeen = false;
    bool ehtOpSeen = false;
    const UCHAR* country = nullptr;  // the last Country element (header included)
};

// Lives for one call of the main parser and is handed by reference to each element handler. The
// member order matters, because the parser fills it by position. The port may be null, so code
// here tests it before reading through it.
struct ParseContext {
    PMP_ADAPTER adapter;
    PMP_PORT port;
    PBEACON_PARSE_RESULT r;
    SanityParseState seen;
    UCHAR rxBand;
    UCHAR rxChannel;
    bool beacon;
};

// When this is set, the checks against the host's channel lists are skipped, which is why channel
// numbers 0 and 255 are tested separately.
bool FwBuildsChannelLists(const MP_ADAPTER* adapter) { return adapter->RegistryBlock.FWBuildScnChList != 0; }
bool CertMode(const MP_ADAPTER* adapter) { return (adapter->RegistryBlock.CertReg & 0x2u) != 0; }

// Shared by standard extension elements and the entries unpacked by PreStdEht, so both forms fill
// the same record. The first capability and the first operation win; later duplicates are ignored,
// whichever form they came in.
void EhtElement(ParseContext& c, const UCHAR* element)
{
    UCHAR ext = element[2];
    PBEACON_PARSE_RESULT r = c.r;
    if (ext == EXT_EHT_CAP && !c.seen.ehtCapSeen) {
        c.seen.ehtCapSeen = true;
        // The HE capability is passed on if it was met earlier in the frame, otherwise null. The
        // outcome therefore depends on element order, and the EHT step must stay after the HE step
        // in ExtensionElement.
        ehtRlmRecCapInfo(c.adapter, c.port, &r->EhtCapability, c.seen.heCapSeen ? &r->HeCapability : nullptr,
                         element);
    } else if (ext == EXT_EHT_OP && !c.seen.ehtOpSeen) {
        c.seen.ehtOpSeen = true;
        ehtRlmRecOperation(c.adapter, c.port, &r->EhtOperation, element);
    }
}

// The 6 GHz channel of an HE Operation received on 6 GHz, and the AFC applicability.
void SixGhzChannelStep(ParseContext& c)
{
    PBEACON_PARSE_RESULT r = c.r;
    PMP_ADAPTER a = c.adapter;
    UCHAR primary = r->He6gOperation[0];
    if (c.rxBand != BAND_6G || primary == 0) {
        a->AfcNotApplicable = 1;
        return;
    }
    // A primary channel outside the 6 GHz list does not reject the frame here. It leaves
    // channelKnown unset, so the reception channel can still be used after the walk.
    if (!FwBuildsChannelLists(a) && !ChannelIsInChannelList(a, primary, CHANNEL_SEL_6G)) {
        a->AfcNotApplicable = 1;
        return;
    }
    r->Channel = primary;
    r->Band = BAND_6G;
    c.seen.channelKnown = true;
    a->AfcChannel = primary;
    // Bits 3 to 5 of the second octet decide: 0x0A gives (0x0A >> 3) & 7 = 1 and clears the flag,
    // while 0x02 gives 0 and sets it.
    a->AfcNotApplicable = ((r->He6gOperation[1] >> 3) & 0x07) == 1 ? 0 : 1;
}

void ExtensionElement(ParseContext& c, const UCHAR* element, ULONG len)
{
    // The extension id is the first body byte, so an empty element has no element[2] to switch on.
    if (len < 1) {
        return;
    }
    PBEACON_PARSE_RESULT r = c.r;
    switch (element[2]) {
    case EXT_HE_CAP:
        c.seen.heCapSeen = true;
        heRlmRecHeCapInfo(c.adapter, c.port, &r->HeCapability, element);
        break;
    case EXT_HE_OP:
        c.seen.heOpSeen = true;
        heRlmRecHeOperation(c.adapter, &r->HeOperation, r->He6gOperation, element);
        // Must follow the call above, which is given He6gOperation to fill; the step reads the
        // primary channel and the control octet from it.
        SixGhzChannelStep(c);
        break;
    case EXT_MU_EDCA:
        r->MuEdcaUpdated = mqmUpdateMUEdcaParams(c.port, element, 0);
        break;
    case EXT_SPATIAL_REUSE:
        r->SpatialReuseUpdated = heRlmRecSRParams(c.port, element);
        break;
    default:
        break;
    }
    // Runs after the switch for each extension id; EhtElement picks out the two ids it handles and
    // ignores the rest.
    EhtElement(c, element);
}

void TransmitPowerEnvelope(ParseContext& c, const UCHAR* body, ULONG len)
{
    PMP_ADAPTER a = c.adapter;
    if (a->RegistryBlock.AFCEnable == 0) {
        a->AfcNotApplicable = 1;
        return;
    }
    if (len < 1) {
        return;
    }
    // The first octet packs a 3-bit count and a 3-bit interpretation. For example 0x09 gives count
    // 1 and interpretation 1, which goes on to the power step, while 0x11 gives interpretation 2
    // and is ignored.
    UCHAR count = body[0] & 0x07;
    UCHAR interpretation = (body[0] >> 3) & 0x07;
    if (interpretation != 1 && interpretation != 3) {
        return;
    }
    // Called before the count is looked at, so an accepted interpretation with a count of 0 still
    // reaches it but sets no new base power.
    AFCArrayInit(a);
    if (count == 0) {
        return;
    }
    if (count <= 5) {
        if (len < 2) {
            return;  // no PSD value in the element
        }
        // The sum is cut to 8 bits, which makes a negative two's-complement value come out right:
        // 0xF0, meaning -16, gives 240 + 26 = 266 and is stored as 10. The first value serves for
        // all counts from 1 to 5.
        a->AfcBasePower = static_cast<UCHAR>(body[1] + 26);
        SetAllAFCPwrBuffer(a, a->AfcBasePower);
    } else {
        a->AfcNotApplicable = 1;
    }
}

// Appends a WPS element to one of the two buffers: the first whole, later ones without their
// header, OUI and type. What does not fit the buffer is left out.
void WpsMerge(PUCHAR buffer, PUSHORT length, const UCHAR* element, ULONG len)
{
    // The caller has matched a 4-byte OUI and type, so len is at least 4 and len - 4 cannot wrap.
    // A continuation starts 6 bytes in: 2 of header, 3 of OUI, 1 of type. The stored header keeps
    // the first element's own length byte, even after more data is appended.
    const UCHAR* src;
    ULONG n;
    if (*length == 0) {
        src = element;
        n = len + 2;
    } else {
        src = element + 6;
        n = len - 4;
    }
    // The stored length never exceeds the limit, because each copy is cut to the room left. Hence
    // this unsigned subtraction cannot wrap, and a full buffer simply gives a copy of 0 bytes.
    ULONG room = BCN_PARSE_IE_LIMIT - *length;
    if (n > room) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "WPS data of %u bytes cut to %u", static_cast<unsigned>(n),
                 static_cast<unsigned>(room));
        n = room;
    }
    std::memcpy(buffer + *length, src, n);
    *length = static_cast<USHORT>(*length + n);
}

// Reads up to body[23], so the caller must have checked for a length of exactly 24.
void WmmParameter(PBEACON_PARSE_RESULT r, const UCHAR* body)
{
    EDCA_PARM& e = r->EdcaParameters;
    e.Valid = 1;
    e.ParamSetCount = body[6] & 0x0F;
    e.UapsdCapable = (body[6] >> 7) & 1;
    for (ULONG i = 0; i < 4; ++i) {
        const UCHAR* ac = body + 8 + 4 * i;
        // The access category comes from the record itself and not from its position, so records
        // may arrive in any order. An octet of 0x62 gives index 3, no admission control and AIFSN
        // 2; a following 0x32 gives CwMin 2 and CwMax 3.
        UCHAR index = (ac[0] >> 5) & 0x03;
        e.Acm[index] = (ac[0] >> 4) & 1;
        e.Aifsn[index] = ac[0] & 0x0F;
        e.CwMin[index] = ac[1] & 0x0F;
        e.CwMax[index] = (ac[1] >> 4) & 0x0F;
        e.TxopLimit[index] = ReadLe16(ac + 2);
    }
}

void WmmInformation(PBEACON_PARSE_RESULT r, const UCHAR* body)
{
    EDCA_PARM& e = r->EdcaParameters;
    e.Valid = 1;
    e.ParamSetCount = body[6] & 0x0F;
    e.UapsdCapable = (body[6] >> 7) & 1;
    // The short information element carries no per-category records, so the built-in defaults fill
    // the arrays; only the set count and the U-APSD bit come from the frame.
    for (ULONG i = 0; i < 4; ++i) {
        e.Aifsn[i] = kWmmDefaults[i].aifsn;
        e.CwMin[i] = kWmmDefaults[i].cwMin;
        e.CwMax[i] = kWmmDefaults[i].cwMax;
        e.TxopLimit[i] = kWmmDefaults[i].txop;
        e.Acm[i] = 0;
    }
}

// The OWE Transition Mode element's BSSID and SSID, when the element holds them whole.
bool OweTransFields(const UCHAR* body, ULONG len, const UCHAR** bssid, const UCHAR** ssid, UCHAR* ssidLen)
{
    // The fixed part is 4 bytes of OUI and type, 6 of BSSID and 1 of SSID length, 11 in all. With
    // an SSID length of 5 the element must hold at least 16 bytes. On false the outputs are left
    // untouched.
    if (len < 11 || body[10] > BSS_SSID_MAX || 11u + body[10] > len) {
        return false;
    }
    *bssid = body + 4;
    *ssidLen = body[10];
    *ssid = body + 11;
    return true;
}

// Unpacks EHT elements nested in a vendor element: 7 bytes of prefix, then sub-elements of id,
// length and data. The caller guarantees len >= 7, without which the subtraction below would wrap.
void PreStdEht(ParseContext& c, const UCHAR* body, ULONG len)
{
    const UCHAR* data = body + 7;
    ULONG dataLen = len - 7;
    ULONG pos = 0;
    while (pos + 2 <= dataLen && pos + 2 + data[pos + 1] <= dataLen) {
        UCHAR id = data[pos];
        ULONG subLen = data[pos + 1];
        const UCHAR* sub = data + pos + 2;
        // Sub-element 2 holds 2 leading bytes and then a list of complete elements. Each level
        // checks against its own length, so an inner element cannot reach beyond the sub-element
        // that contains it.
        if (id == 2 && subLen >= 2) {
            const UCHAR* list = sub + 2;
            ULONG listLen = subLen - 2;
            ULONG e = 0;
            while (e + 2 <= listLen && e + 2 + list[e + 1] <= listLen) {
                // EhtElement reads the extension id at element[2], so an entry with an empty body
                // is stepped over.
                if (list[e + 1] >= 1) {
                    EhtElement(c, list + e);
                }
                e += 2u + list[e + 1];
            }
        }
        pos += 2 + subLen;
    }
}

// The vendor tests in order; the first that matches consumes the element. WPS elements set *wps
// (they go to the WPS buffers only).
void VendorElement(ParseContext& c, const UCHAR* element, ULONG len, bool* wps)
{
    PBEACON_PARSE_RESULT r = c.r;
    PMP_ADAPTER a = c.adapter;
    const UCHAR* body = element + 2;
    // Each test below compares a 3-byte OUI, so anything shorter cannot match and must not be
    // compared.
    if (len < 3) {
        return;
    }
    if (len == 7 && std::memcmp(body, DOT11_OUI_LEGACY_VENDOR, 3) == 0) {
        // The byte is sign-extended, so 0x80 becomes 0xFFFFFF80. A zero byte is stored as
        // 0xF0000000, which keeps it distinct from the 0 that InitialValues leaves when no such
        // element came.
        LONG cap = static_cast<LONG>(static_cast<signed char>(body[3]));
        r->MakerCapability = cap == 0 ? 0xF0000000u : static_cast<ULONG>(cap);
        return;
    }
    if (PortHasHtMode(c.port) && len >= 4 && std::memcmp(body, DOT11_OUI_PRE_STANDARD_HT, 3) == 0) {
        // 4 bytes of OUI and type come before the copied data, hence the minimum of 30. The test
        // on HtCapabilityLen lets a standard HT Capabilities element seen earlier take precedence.
        if (body[3] == 0x33 && len >= 30 && r->HtCapabilityLen == 0) {
            std::memcpy(r->HtCapability, body + 4, BSS_HT_CAP_LEN);
            r->PreStdHtCapabilityLen = BSS_HT_CAP_LEN;
        } else if (body[3] == 0x34 && len >= 26 && r->HtOperationLen == 0) {
            std::memcpy(r->HtOperation, body + 4, BSS_HT_OP_LEN);
            r->HtOperationLen = BSS_HT_OP_LEN;
        }
        return;
    }
    if (len == 24 && std::memcmp(body, DOT11_OUI_MICROSOFT, 3) == 0 && body[3] == 2 && body[4] == 1 && body[5] == 1) {
        WmmParameter(r, body);
        return;
    }
    if (len == 7 && std::memcmp(body, DOT11_OUI_MICROSOFT, 3) == 0 && body[3] == 2 && body[4] == 0 && body[5] == 1) {
        WmmInformation(r, body);
        return;
    }
    if (len >= 4 && std::memcmp(body, DOT11_OUI_MICROSOFT, 3) == 0 && body[3] == 4) {
        if (c.beacon) {
            WpsMerge(r->BeaconWpsIe, &r->BeaconWpsIeLen, element, len);
        } else {
            WpsMerge(r->ProbeRspWpsIe, &r->ProbeRspWpsIeLen, element, len);
        }
        *wps = true;
        return;
    }
    if (len >= 4 && std::memcmp(body, DOT11_OUI_WFA, 3) == 0 && body[3] == 0x16) {
        r->MboOcePresent = 1;
        return;
    }
    if (len >= 4 && std::memcmp(body, DOT11_OUI_WFA, 3) == 0 && body[3] == 0x1C) {
        const UCHAR* bssid = nullptr;
        const UCHAR* ssid = nullptr;
        UCHAR ssidLen = 0;
        bool whole = OweTransFields(body, len, &bssid, &ssid, &ssidLen);
        // The pending flag lives in the adapter and was armed by an SSID element. It is used up by
        // the first matching vendor element in a beacon, even one whose fields are not whole; in
        // that case the stored SSID length becomes 0.
        if (CertMode(a) && c.beacon && a->CertOweTransPending == 1) {
            a->CertOweTransPending = 0;
            std::memset(a->CertOweTransSsid, 0, sizeof(a->CertOweTransSsid));
            if (whole) {
                a->CertOweTransSsidLen = ssidLen;
                std::memcpy(a->CertOweTransBssid, bssid, MAC_ADDR_LEN);
                std::memcpy(a->CertOweTransSsid, ssid, ssidLen);
            } else {
                a->CertOweTransSsidLen = 0;
            }
        }
        if (whole) {
            std::memcpy(r->OweTransBssid, bssid, MAC_ADDR_LEN);
            r->OweTransSsidLen = ssidLen;
            std::memcpy(r->OweTransSsid, ssid, ssidLen);
        }
        return;
    }
    // PreStdEht skips 7 bytes of prefix, so this minimum length is its precondition.
    if (len >= 7 && std::memcmp(body, kOuiMaker, 3) == 0 && (body[3] & 1) != 0) {
        PreStdEht(c, body, len);
    }
}

// One element; false rejects the frame.
bool Element(ParseContext& c, const UCHAR* element, ULONG len, bool* wps)
{
    PBEACON_PARSE_RESULT r = c.r;
    PMP_ADAPTER a = c.adapter;
    const UCHAR* body = element + 2;
    switch (element[0]) {
    case IE_SSID:
        // The first SSID wins. The test comes before the length check, so a later overlong SSID
        // element is ignored and does not reject the frame.
        if (c.seen.ssidSeen) {
            break;
        }
        if (len > BSS_SSID_MAX) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "SSID of %u bytes: frame dropped", static_cast<unsigned>(len));
            return false;
        }
        std::memset(r->Ssid, 0, sizeof(r->Ssid));
        std::memcpy(r->Ssid, body, len);
        r->SsidLen = static_cast<UCHAR>(len);
        c.seen.ssidSeen = true;
        if (CertMode(a) && c.beacon) {
            // Compares the first 11 bytes only, so a longer SSID that starts with this text also
            // arms the flag. An empty SSID disarms it, and other SSIDs leave it as it was.
            if (len != 0 && len >= kCertOweSsidLen && std::memcmp(body, kCertOweSsid, kCertOweSsidLen) == 0) {
                a->CertOweTransPending = 1;
            } else if (len == 0) {
                a->CertOweTransPending = 0;
            }
        }
        break;
    case IE_SUPP_RATES:
        if (len > BSS_RATES_MAX) {
            return false;
        }
        std::memcpy(r->SupportedRates, body, len);
        r->SupportedRatesLen = static_cast<UCHAR>(len);
        c.seen.ratesSeen = true;
        break;
    case IE_DS_PARM:
        if (len != 1) {
            return false;
        }
        // On 6 GHz the channel is left to the HE Operation element or the reception channel. The
        // length rule above still applies there.
        if (c.rxBand == BAND_6G) {
            break;
        }
        r->Channel = body[0];
        if (!FwBuildsChannelLists(a) && !ChannelIsInChannelList(a, r->Channel, CHANNEL_SEL_24G_5G)) {
            return false;
        }
        if (r->Channel == 0 || r->Channel == 255) {
            return false;
        }
        c.seen.dsSeen = true;
        c.seen.channelKnown = true;
        // The band follows from the number alone: 14 is taken as 2.4 GHz and 36 as 5 GHz.
        r->Band = r->Channel <= 14 ? BAND_24G : BAND_5G;
        break;
    case IE_CF_PARM:
        if (len != 6) {
            return false;
        }
        r->CfParams.Present = 1;
        r->CfParams.CfpCount = body[0];
        r->CfParams.CfpPeriod = body[1];
        r->CfParams.CfpMaxDuration = ReadLe16(body + 2);
        r->CfParams.CfpDurRemaining = ReadLe16(body + 4);
        break;
    case IE_TIM:
        // Connection state and association id can change on another thread, so each is read once
        // through ReadOnce. Without a connection the TIM results keep their initial zeros.
        if (c.port != nullptr && (ReadOnce(c.port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 && c.beacon) {
            // The mask drops the two top bits, which are set in an association id as carried on
            // air: 0xC005 becomes 5. TimBitmapTest checks the element's length itself.
            UCHAR timLen = 0;
            (void)TimBitmapTest(element, static_cast<USHORT>(ReadOnce(c.port->AssociationId) & 0x3FFF), &timLen, &r->MulticastBuffered,
                                &r->DtimCount, &r->DtimPeriod, &r->UnicastBuffered);
        }
        break;
    case IE_IBSS_PARM:
        if (len != 2) {
            return false;
        }
        r->AtimWindow = ReadLe16(body);
        break;
    case IE_COUNTRY:
        if (len >= 6) {
            c.seen.countrySeen = true;
            // Points into the message buffer, not to a copy, so it is valid only while the frame
            // is being parsed. The minimum length of 6 guarantees a 3-byte country string and one
            // whole triplet.
            c.seen.country = element;
            r->CountryString = ReadLe16(body);
        }
        break;
    case IE_BSS_LOAD:
        if (len == 5) {
            r->QbssLoad.Valid = 1;
            r->QbssLoad.StaCount = ReadLe16(body);
            r->QbssLoad.ChannelUtilization = body[2];
        }
        break;
    case IE_POWER_CONSTRAINT:
        if (len >= 1) {
            r->PowerConstraint = body[0];
        }
        break;
    case IE_CHANNEL_SWITCH:
        if (len == 3) {
            std::memcpy(r->ChannelSwitch, body, 3);
        }
        break;
    case IE_ERP:
        if (len == 1) {
            r->ErpInfo = body[0];
        }
        break;
    case IE_HT_CAP:
        if (len >= BSS_HT_CAP_LEN) {
            std::memcpy(r->HtCapability, body, BSS_HT_CAP_LEN);
            r->HtCapabilityLen = BSS_HT_CAP_LEN;
            // The standard element replaces a pre-standard copy in the same buffer. Together with
            // the HtCapabilityLen test in VendorElement this makes the standard one win in either
            // order.
            r->PreStdHtCapabilityLen = 0;
        }
        break;
    case IE_EXT_SUPP_RATES:
        // Unlike the supported rates, an overlong list here is skipped without rejecting the
        // frame.
        if (len <= BSS_RATES_MAX) {
            std::memcpy(r->ExtendedRates, body, len);
            r->ExtendedRatesLen = static_cast<UCHAR>(len);
        }
        break;
    case IE_MOBILITY_DOMAIN:
        if (a->RegistryBlock.FastTransition != 0 && len == 3) {
            r->MobilityDomain.Present = 1;
            std::memcpy(&r->MobilityDomain.MdId, body, 2);
            r->MobilityDomain.FtCapPolicy = body[2];
        }
        break;
    case IE_EXT_CHANNEL_SWITCH:
        if (len == 4) {
            std::memcpy(r->ExtChannelSwitch, body, 4);
        }
        break;
    case IE_HT_OP:
        if (PortHasHtMode(c.port) && len >= BSS_HT_OP_LEN) {
            std::memcpy(r->HtOperation, body, BSS_HT_OP_LEN);
            r->HtOperationLen = BSS_HT_OP_LEN;
            // On 5 GHz the primary channel given here replaces one set earlier by the DS element;
            // whichever of them comes last in the frame stands.
            if (a->CurrentChannel > 14 && c.rxBand == BAND_5G) {
                r->Channel = body[0];
                r->Band = BAND_5G;
                c.seen.channelKnown = true;
            }
        }
        break;
    case IE_SECONDARY_CH_OFFSET:
        if (PortHasHtMode(c.port) && len == 1) {
            r->SecondaryChannelOffset = body[0];
        }
        break;
    case IE_MULTIPLE_BSSID:
        if (len >= 1 && body[0] >= 1 && body[0] <= 8) {
            // Uses the channel known at this point of the walk: the caller's preset value, or that
            // of an element already handled.
            scanParsingMBSSIDSubelement(element, a->ScanTable, r->Bssid, r->Channel);
        }
        break;
    case IE_EXT_CAP:
        if (len >= 1) {
            // Longer elements are cut to the field's 16 bytes; after a shorter one the remaining
            // bytes keep the zeros from InitialValues, unless an earlier element filled them.
            std::memcpy(r->ExtCapabilities, body, len < BCN_EXT_CAP_LEN ? len : BCN_EXT_CAP_LEN);
        }
        break;
    case IE_VHT_CAP:
        if (c.port != nullptr && c.port->Cfg.VhtEnabled == 1) {
            c.seen.vhtCapSeen = true;
            if (len == BSS_VHT_CAP_LEN) {
                std::memcpy(r->VhtCapability, body, BSS_VHT_CAP_LEN);
            }
        }
        break;
    case IE_VHT_OP:
        if (c.port != nullptr && c.port->Cfg.VhtEnabled == 1) {
            c.seen.vhtOpSeen = true;
            if (len == BSS_VHT_OP_LEN) {
                std::memcpy(r->VhtOperation, body, BSS_VHT_OP_LEN);
            }
        }
        break;
    case IE_WIDE_BW_CHANNEL_SWITCH:
        if (len == 3) {
            std::memcpy(r->WideBandwidthChannelSwitch, body, 3);
        }
        break;
    case IE_TX_POWER_ENVELOPE:
        TransmitPowerEnvelope(c, body, len);
        break;
    case IE_OP_MODE_NOTIF:
        if (len == 1) {
            r->OpModeNotifPresent = 1;
            r->OpModeNotif = body[0];
        }
        break;
    case IE_VENDOR:
        VendorElement(c, element, len, wps);
        break;
    case IE_EXTENSION:
        ExtensionElement(c, element, len);
        break;
    default:
        break;
    }
    // Recomputed after each element, so the flags turn on once capability and operation have both
    // been seen, in whatever order they arrive.
    r->VhtPresent = static_cast<UCHAR>(c.seen.vhtCapSeen && c.seen.vhtOpSeen);
    r->HePresent = static_cast<UCHAR>(c.seen.heCapSeen && c.seen.heOpSeen);
    r->EhtPresent = static_cast<UCHAR>(c.seen.ehtCapSeen && c.seen.ehtOpSeen);
    return true;
}

// Resets the record so that results of an earlier frame do not show through, and reads the fixed
// part, which the caller has checked to be present. Channel and VarIes are not touched, because
// the caller supplies them.
void InitialValues(PBEACON_PARSE_RESULT r, const UCHAR* frame)
{
    std::memcpy(r->TransmitterAddress, frame + 10, 6);
    std::memcpy(r->Bssid, frame + 16, 6);
    r->SsidLen = 0;
    std::memcpy(&r->FrameTimestamp, frame + DOT11_HEADER_LENGTH, 8);
    r->BeaconPeriod = ReadLe16(frame + 32);
    r->CapabilityInfo = ReadLe16(frame + 34);
    // Bit 1 of the capability field is the IBSS bit, so 0x0002 gives an ad hoc BSS and 0x0001 an
    // infrastructure one.
    r->BssType = (r->CapabilityInfo & 0x0002) != 0 ? BSS_ADHOC : BSS_INFRA;
    r->ChannelSwitch[0] = 0;
    r->ChannelSwitch[1] = 0;
    r->ExtChannelSwitch[0] = 0;
    r->ExtChannelSwitch[2] = 0;
    r->WideBandwidthChannelSwitch[0] = 0xFF;
    r->CfParams.Present = 0;
    r->AtimWindow = 0;
    r->ErpInfo = 0;
    r->DtimCount = 0;
    r->DtimPeriod = 0;
    r->MulticastBuffered = 0;
    r->UnicastBuffered = 0;
    r->SupportedRatesLen = 0;
    r->ExtendedRatesLen = 0;
    std::memset(&r->EdcaParameters, 0, sizeof(r->EdcaParameters));
    r->QbssLoad.Valid = 0;
    r->QosCapability.Valid = 0;
    r->MakerCapability = 0;
    r->HtCapabilityLen = 0;
    r->PreStdHtCapabilityLen = 0;
    r->VhtPresent = 0;
    r->HtOperationLen = 0;
    r->HePresent = 0;
    r->EhtPresent = 0;
    std::memset(r->ExtCapabilities, 0, sizeof(r->ExtCapabilities));
    // Here 0xFF stands for no value received, since 0 is a value the element can carry. The power
    // fields below use it in the same way.
    r->SecondaryChannelOffset = 0xFF;
    r->CountryString = 0;
    r->BeaconWpsIeLen = 0;
    r->ProbeRspWpsIeLen = 0;
    r->LocalMaxTxPower = 0xFF;
    r->PowerConstraint = 0xFF;
    r->OpModeNotifPresent = 0;
    r->VarIeLen = 0;
    r->MobilityDomain.Present = 0;
    r->MboOcePresent = 0;
}

// The maximum transmit power of the Country element's triplet that covers the channel.
void LocalMaxPower(PBEACON_PARSE_RESULT r, const UCHAR* country)
{
    ULONG len = country[1];
    const UCHAR* body = country + 2;
    // The caller accepts Country elements of 6 bytes or more, so the subtraction cannot wrap.
    // Padding that does not fill a triplet is dropped by the division: a length of 10 gives 2
    // triplets.
    ULONG triplets = (len - 3) / 3;
    for (ULONG i = 0; i < triplets; ++i) {
        const UCHAR* t = body + 3 + 3 * i;
        int first = t[0];
        // Channels up to 14 are numbered in steps of 1, higher ones in steps of 4. First 1 with
        // count 13 covers 1 to 13; first 36 with count 4 covers 36 to 36 + 16 - 4 = 48. The first
        // covering triplet wins, and with no match the value stays 0xFF.
        int last = first <= 14 ? first + t[1] - 1 : first + 4 * t[1] - 4;
        if (first <= r->Channel && r->Channel <= last) {
            r->LocalMaxTxPower = t[2];
            return;
        }
    }
}

}  // namespace

BOOLEAN TimBitmapTest(const UCHAR* element, USHORT aid, PUCHAR timLen, PUCHAR multicastBuffered, PUCHAR dtimCount,
                      PUCHAR dtimPeriod, PUCHAR unicastBuffered)
{
    ULONG len = element[1];
    const UCHAR* body = element + 2;
    *timLen = static_cast<UCHAR>(len);
    *multicastBuffered = 0;
    *unicastBuffered = 0;
    // In this case dtimCount and dtimPeriod are left as the caller had them.
    if (len < 3) {
        return TRUE;  // no bitmap control: nothing is buffered
    }
    *dtimCount = body[0];
    *dtimPeriod = body[1];
    // Bit 0 of the bitmap control is the multicast flag, and the rest is the number of the first
    // bitmap octet sent, which is even. Multicast counts as buffered only in a beacon whose DTIM
    // count is 0.
    ULONG n1 = body[2] & 0xFEu;
    *multicastBuffered = (*dtimCount == 0 && (body[2] & 1u) != 0) ? 1 : 0;
    ULONG a = aid;
    // The element carries octets n1 to n1 + len - 4. With n1 = 2 and len = 5 it covers ids 16 to
    // 31, so id 21 is bit 5 of body[3]. Ids outside the range have nothing buffered, and the range
    // test also keeps the read inside the element.
    if (len >= 4 && 8 * n1 <= a && a < 8 * (n1 + len - 4) + 8) {
        ULONG octet = a / 8 - n1;
        *unicastBuffered = (body[3 + octet] >> (a % 8)) & 1u;
    }
    return TRUE;
}

void scanParsingMBSSIDSubelement(const UCHAR* element, PBSS_TABLE table, const UCHAR* bssid, UCHAR channel)
{
    ULONG len = element[1];
    const UCHAR* body = element + 2;
    if (len < 1 || table == nullptr) {
        return;
    }
    // This is the number of low BSSID bits that vary within the set. The limit of 8 keeps the
    // change within the last address byte.
    UCHAR n = body[0];
    if (n == 0 || n > 8) {
        return;
    }
    const UCHAR* subs = body + 1;
    ULONG subsLen = len - 1;
    ULONG pos = 0;
    while (pos + 2 <= subsLen && pos + 2 + subs[pos + 1] <= subsLen) {
        UCHAR id = subs[pos];
        ULONG subLen = subs[pos + 1];
        const UCHAR* profile = subs + pos + 2;
        if (id == 0) {
            ULONG e = 0;
            while (e + 2 <= subLen && e + 2 + profile[e + 1] <= subLen) {
                // The first index element in a profile settles it, and the rest of that profile is
                // not searched.
                if (profile[e] == IE_MBSSID_INDEX && profile[e + 1] >= 1) {
                    UCHAR index = profile[e + 2];
                    UCHAR mask = static_cast<UCHAR>((1u << n) - 1u);
                    UCHAR member[6];
                    std::memcpy(member, bssid, 6);
                    // The index is added to the low n bits modulo 2^n and the upper bits stay.
                    // With n = 3, a last byte of 0x1E and index 3, the low bits give (6 + 3) & 7 =
                    // 1 and the member ends in 0x19.
                    member[5] = static_cast<UCHAR>((member[5] & ~mask) | (((member[5] & mask) + index) & mask));
                    LONG found = BssTableFindBssidOnBand(table, member, channel);
                    // Only BSSs already in the table are marked; no entry is created for a member
                    // not yet heard.
                    if (found != BSS_NOT_FOUND) {
                        table->BssEntry[found].MbssidIndicator = n;
                        table->BssEntry[found].MbssidIndex = index;
                    }
                    break;
                }
                e += 2u + profile[e + 1];
            }
        }
        pos += 2 + subLen;
    }
}

// Runs in three stages: reset the record, walk the elements, then settle the channel and apply the
// checks that need the whole frame. On FALSE the record may be partly filled and must not be used.
// Changes the handlers make to the adapter or the scan table take effect during the walk and are
// not undone by a later rejection.
BOOLEAN MlmeSyncPeerBeaconAndProbeRspSanity(PMP_ADAPTER adapter, PMP_PORT port, const MLME_QUEUE_ELEM* elem,
                                            ULONG frameLen, PBEACON_PARSE_RESULT result)
{
    const UCHAR* frame = elem->Msg;
    // The length is capped to the message buffer, so the bounds tests of the walk hold for the
    // buffer as well as the frame.
    ULONG len = frameLen < MLME_MSG_SIZE ? frameLen : MLME_MSG_SIZE;
    if (len < kFixedEnd) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "beacon or probe response of %u bytes: too short",
                 static_cast<unsigned>(len));
        return FALSE;
    }
    ParseContext c{adapter, port, result, {}, elem->Band, elem->Channel, ((frame[0] >> 4) & 0x0F) == DOT11_SUBTYPE_BEACON};
    InitialValues(result, frame);

    ULONG pos = kFixedEnd;
    while (pos + 2 <= len) {
        const UCHAR* element = frame + pos;
        ULONG elen = element[1];
        if (pos + 2 + elen > len) {
            break;  // the first element that does not fit ends the walk
        }
        // Keeps the element copy below its limit: with 1000 bytes stored, a body of 21 bytes still
        // fits, but one of 22 would reach 1024 and ends the walk before being handled. Without a
        // VarIes buffer the stored length stays 0 and this does not trigger.
        if (result->VarIeLen + 2u + elen >= BCN_PARSE_IE_LIMIT) {
            break;
        }
        bool wps = false;
        if (!Element(c, element, elen, &wps)) {
            return FALSE;
        }
        // WPS elements are left out of the general copy because VendorElement has already put them
        // in their own buffer.
        if (!wps && result->VarIes != nullptr) {
            std::memcpy(result->VarIes + result->VarIeLen, element, 2 + elen);
            result->VarIeLen = static_cast<USHORT>(result->VarIeLen + 2 + elen);
        }
        pos += 2 + elen;
    }

    // Done after the walk because the Country element may come before the element that fixes the
    // channel.
    if (c.seen.dsSeen && c.seen.countrySeen) {
        LocalMaxPower(result, c.seen.country);
    }
    if (!c.seen.channelKnown) {
        if (c.seen.vhtOpSeen && result->VhtOperation[0] != 0) {
            // With no element naming the channel, the reception channel must lie within 6 of the
            // announced centre. Channel 36 with centre 42 differs by -6 and passes; with centre 58
            // it differs by -22 and is dropped.
            int distance = static_cast<int>(c.rxChannel) - static_cast<int>(result->VhtOperation[1]);
            if (distance > 6 || distance < -6) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "frame heard on channel %u away from its centre %u",
                         c.rxChannel, result->VhtOperation[1]);
                return FALSE;
            }
        }
        result->Channel = c.rxChannel;
        result->Band = c.rxBand;
        c.seen.channelKnown = true;
    }
    // Being in either list is enough. This also covers channels taken from the HT Operation
    // element or from reception, which were not checked during the walk.
    if (!FwBuildsChannelLists(adapter) && !ChannelIsInChannelList(adapter, result->Channel, CHANNEL_SEL_24G_5G) &&
        !ChannelIsInChannelList(adapter, result->Channel, CHANNEL_SEL_6G)) {
        return FALSE;
    }
    if (result->Channel == 0 || result->Channel == 255) {
        return FALSE;
    }
    if (result->Band == BAND_6G) {
        ULONG action = 0;
        BSSCheck6GFilterAction(adapter, port, result->Channel, BAND_6G, result->He6gOperation, &action);
        if (action == 3) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "6 GHz standard-power BSS on channel %u filtered",
                     result->Channel);
            return FALSE;
        }
    }
    // An SSID element of length 0 counts as seen, so hidden networks pass; a frame lacking either
    // element is refused.
    return static_cast<BOOLEAN>(c.seen.ssidSeen && c.seen.ratesSeen);
}

// A separate walk with its own bounds test, independent of the parse record. No cap is applied to
// frameLen, so the caller must pass no more than the buffer holds; a frame too short for one
// element header gives FALSE with zeroed outputs.
BOOLEAN MlmeSyncPeerBeaconAndProbeRspSanity2(PMP_ADAPTER adapter, const UCHAR* frame, ULONG frameLen,
                                             PUCHAR obssScanParams, PUCHAR operatingClass)
{
    UNREFERENCED_PARAMETER(adapter);
    std::memset(obssScanParams, 0, OBSS_SCAN_PARAM_LEN);
    *operatingClass = 0;
    BOOLEAN found = FALSE;
    ULONG pos = kFixedEnd;
    while (pos + 2 <= frameLen && pos + 2 + frame[pos + 1] <= frameLen) {
        UCHAR id = frame[pos];
        ULONG len = frame[pos + 1];
        const UCHAR* body = frame + pos + 2;
        // The operating class is reported through its pointer alone and does not affect the return
        // value, so it can be set when the result is FALSE.
        if (id == IE_SUPP_OP_CLASSES && len != 0) {
            *operatingClass = body[0];
        } else if (id == IE_OBSS_SCAN_PARM && len == OBSS_SCAN_PARAM_LEN) {
            std::memcpy(obssScanParams, body, OBSS_SCAN_PARAM_LEN);
            found = TRUE;
        } else if (id == IE_EXT_CHANNEL_SWITCH) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "extended channel switch of length %u", static_cast<unsigned>(len));
        }
        pos += 2 + len;
    }
    return found;
}
