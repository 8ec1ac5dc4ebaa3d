// The station's (re)association request frame and the association information record's request part.
#include <cstring>

#include "Common/byteorder.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/he/eht_rlm.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_probe.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/rlm_bits.h"
#include "Common/rlm_domain.h"
#include "Common/rlm_power.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Appends an element to the association information record's request elements when it fits.
void RecordElement(MLME_CONN_ADAPTER_BLOCK& a, USHORT& recorded, const UCHAR* element, ULONG count)
{
    if (count > static_cast<ULONG>(ASSOC_INFO_ELEMENTS_MAX - recorded)) {
        return;
    }
    std::memcpy(a.AssocInfo.RequestIEs + recorded, element, count);
    recorded = static_cast<USHORT>(recorded + count);
}

// The ciphers the connect machine chose for the candidate from what it advertised (the OS's own
// values may name another group cipher than the access point runs).
ULONG LinkGroupCipher(PMP_PORT port) { return port->Mlme.Cntl.GroupCipher; }
ULONG LinkPairwiseCipher(PMP_PORT port) { return port->Mlme.Cntl.PairwiseCipher; }

UCHAR GroupSuite(PMP_PORT port, bool allowGcmp)
{
    const ULONG group = LinkGroupCipher(port);
    if (group == 1 || group == 5 || group == 0x101) {
        return static_cast<UCHAR>(group == 1 ? 1 : 5);
    }
    if (group == 2) {
        return 2;
    }
    if (allowGcmp && group == 9) {
        return 9;
    }
    return 4;
}

// The OS's PMKID for the access point, or null.
const UCHAR* CachedPmkid(PMP_ADAPTER adapter, const UCHAR* bssid)
{
    const STA_CONNECT_ADAPTER_STATE& s = adapter->StaConnect;
    const ULONG count = s.PmkidCount <= PMKID_CACHE_ENTRIES ? s.PmkidCount : PMKID_CACHE_ENTRIES;
    for (ULONG i = 0; i < count; ++i) {
        if (std::memcmp(s.PmkidCache[i].Bssid, bssid, 6) == 0) {
            return s.PmkidCache[i].Pmkid;
        }
    }
    return nullptr;
}

// Fast transition is chosen for the request: enabled for the port, which holds a mobility domain
// element or the OS's fast-transition elements.
bool AsscReqFastTransition(PMP_PORT port)
{
    const MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    const MLME_CNTL_PORT_BLOCK& cntl = port->Mlme.Cntl;
    const bool osElements = c.FtIeLen != 0 || (cntl.FtIeBuffer != nullptr && cntl.FtIeLength != 0) ||
                            (cntl.FtSecondBuffer != nullptr && cntl.FtSecondLength != 0);
    return c.FtEnabled != 0 && (c.MobilityDomainIeLen != 0 || osElements);
}

// The RSN element of the request (22 to 44 bytes).
ULONG BuildRsn(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid, PUCHAR rsn)
{
    const UCHAR* const o = DOT11_OUI_RSN;
    const UCHAR kTemplate[22] = {48, 20, 1, 0, o[0], o[1], o[2], 2, 1, 0, o[0], o[1], o[2], 2,
                                 1, 0, o[0], o[1], o[2], 2, 0, 0};
    std::memcpy(rsn, kTemplate, sizeof(kTemplate));
    const ULONG auth = port->Mlme.AuthAlgorithm;
    const bool gcmp = LinkGroupCipher(port) == 9;
    rsn[7] = GroupSuite(port, true);
    rsn[13] = static_cast<UCHAR>(LinkPairwiseCipher(port) == 2 ? 2 : 4);
    if (gcmp) {
        rsn[13] = 9;
    }
    const bool ft = AsscReqFastTransition(port);
    const bool pmf = MlmeStaMfpInUse(adapter, port, FALSE) != FALSE;
    UCHAR akm = static_cast<UCHAR>(auth == 7 ? 2 : 1);
    if (gcmp) {
        akm = 12;
    } else if (ft) {
        akm = 3;
    } else if (auth == 10) {
        akm = 18;
    } else if (auth == 9) {
        akm = 8;
    } else if ((pmf && (port->Mlme.Cntl.RsnCapability & RSN_CAP_MFPR) != 0) || adapter->Mlme.Conn.Sha256Akm != 0) {
        akm = static_cast<UCHAR>(akm == 1 ? 5 : 6);
    }
    rsn[20] = static_cast<UCHAR>(ReadOnce(adapter->StaConnect.MfpByte) & 0xFF);
    rsn[21] = 0;
    ULONG n = 22;
    // The PMKID the OS cached for this access point (not with fast transition).
    const UCHAR* pmkid = nullptr;
    if (!ft && (auth == 6 || auth == 8 || auth == 10 || (auth == 9 && port->Mlme.Cntl.PmksaCachingAttempted == 1))) {
        pmkid = CachedPmkid(adapter, bssid);
    }
    if (pmkid != nullptr) {
        rsn[n++] = 1;
        rsn[n++] = 0;
        std::memcpy(rsn + n, pmkid, PMKID_LENGTH);
        n += PMKID_LENGTH;
        if (auth == 10) {
            akm = 18;
        } else if (auth == 8) {
            akm = 12;
        }
    } else {
        rsn[n++] = 0;
        rsn[n++] = 0;
    }
    rsn[19] = akm;
    if (pmf) {
        const UCHAR group[4] = {o[0], o[1], o[2], static_cast<UCHAR>(gcmp ? 0x0C : 0x06)};
        std::memcpy(rsn + n, group, 4);
        n += 4;
    }
    rsn[1] = static_cast<UCHAR>(n - 2);
    return n;
}

// The Supported Operating Classes element: the current class, then one of three lists.
ULONG BuildOperatingClasses(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR element)
{
    static const UCHAR kFour[] = {81, 83, 84, 130};
    static const UCHAR kSeventeen[] = {81, 83, 84, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 130};
    static const UCHAR kTwenty[] = {81,  83,  84,  115, 116, 117, 118, 119, 120, 121,
                                    122, 123, 124, 125, 126, 127, 131, 132, 133, 130};
    const UCHAR* list = kSeventeen;
    ULONG count = sizeof(kSeventeen);
    if (adapter->Mlme.Conn.ShortOpClassList != 0) {
        list = kFour;
        count = sizeof(kFour);
    } else if (port->HeEnabled != 0 && heRlmIs6GUsable(adapter)) {
        list = kTwenty;
        count = sizeof(kTwenty);
    }
    element[0] = 59;
    element[1] = static_cast<UCHAR>(count + 1);
    element[2] = P2pOpClassFromChannel(port->Channel.PrimaryChannel, port->Channel.Band, 4);
    std::memcpy(element + 3, list, count);
    return count + 3;
}

// The Hotspot 2.0 indication of the port: the configuration byte of the OS's indication element (and
// its two further bytes when bit 1 or 2 asks for them); 0 when the OS gave none in that form.
ULONG BuildHs20Indication(PMP_PORT port, PUCHAR element)
{
    static const UCHAR kHs20Oui[4] = {DOT11_OUI_WFA[0], DOT11_OUI_WFA[1], DOT11_OUI_WFA[2], 0x10};
    const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const UCHAR length = cfg.Hs20IeLength;
    if (cfg.Hs20IePresent == 0 || length < 7 || cfg.Hs20Ie[0] != 221 || 2u + cfg.Hs20Ie[1] > length ||
        cfg.Hs20Ie[1] < 5 || std::memcmp(cfg.Hs20Ie + 2, kHs20Oui, sizeof(kHs20Oui)) != 0) {
        return 0;
    }
    const UCHAR configuration = cfg.Hs20Ie[6];
    const bool more = (configuration & 0x06) != 0;
    if (more && cfg.Hs20Ie[1] < 7) {
        return 0;
    }
    element[0] = 221;
    element[1] = static_cast<UCHAR>(more ? 7 : 5);
    std::memcpy(element + 2, kHs20Oui, sizeof(kHs20Oui));
    element[6] = configuration;
    if (more) {
        element[7] = cfg.Hs20Ie[7];
        element[8] = cfg.Hs20Ie[8];
    }
    return 2u + element[1];
}

ULONG BuildWpa(PMP_PORT port, PUCHAR wpa)
{
    const UCHAR* const ms = DOT11_OUI_MICROSOFT;
    const UCHAR kTemplate[24] = {221, 22, ms[0], ms[1], ms[2], 0x01, 1, 0, ms[0], ms[1], ms[2], 0x02,
                                 1, 0, ms[0], ms[1], ms[2], 0x02, 1, 0, ms[0], ms[1], ms[2], 0x01};
    std::memcpy(wpa, kTemplate, sizeof(kTemplate));
    wpa[11] = GroupSuite(port, false);
    wpa[17] = static_cast<UCHAR>(LinkPairwiseCipher(port) == 2 ? 2 : 4);
    wpa[23] = static_cast<UCHAR>(port->Mlme.AuthAlgorithm == 3 ? 1 : 2);
    return sizeof(kTemplate);
}

}  // namespace

VOID FillRrmEnabledCapabilities(PUCHAR capabilities)
{
    std::memset(capabilities, 0, 5);
    capabilities[0] = static_cast<UCHAR>((1u << 1) | (1u << 6));
}

BOOLEAN HSAssocReqHESSIDValid(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || bssid == nullptr || port->PortType != EXTSTA) {
        return FALSE;
    }
    const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    if (cfg.Hessids == nullptr) {
        return FALSE;
    }
    for (ULONG i = 0; i < cfg.HessidCount; ++i) {
        if (std::memcmp(cfg.Hessids + i * 6u, bssid, 6) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

// The HT Capabilities body the station advertises: what the join's HT check agreed (capability
// information, A-MPDU parameters, MCS set, extended capabilities, beamforming), with the largest
// A-MPDU length exponent.
void BuildStaHtCapability(PMP_ADAPTER adapter, PUCHAR body)
{
    const HT_ADVERTISED& adv = adapter->ConnectRates.Advertised;
    std::memset(body, 0, BSS_HT_CAP_LEN);
    WriteLe16(body, adv.CapInfo);
    body[2] = static_cast<UCHAR>(adv.AmpduParams | 0x03);
    std::memcpy(body + 3, adv.McsSet, RATE_HT_MCS_BYTES);
    if (adv.Mcs32 != 0) {
        body[3 + 4] = static_cast<UCHAR>(body[3 + 4] | 0x01);  // MCS 32
    }
    WriteLe16(body + 19, adv.ExtCap);
    body[21] = static_cast<UCHAR>(adv.TxBfCap);
    body[22] = static_cast<UCHAR>(adv.TxBfCap >> 8);
    body[23] = static_cast<UCHAR>(adv.TxBfCap >> 16);
    body[24] = static_cast<UCHAR>(adv.TxBfCap >> 24);
}

}  // namespace

namespace {

// 1, 2, 3. Header and fixed fields; SSID, rates, extended rates.
void AsscReqHeaderAndRates(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, UCHAR reassoc, USHORT capability,
                           USHORT listenInterval, const UCHAR* bssid)
{
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    // 1. Header and fixed fields.
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, reassoc ? DOT11_SUBTYPE_REASSOC_REQ : DOT11_SUBTYPE_ASSOC_REQ, 0, bssid, bssid);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));
    const UCHAR fixed[4] = {static_cast<UCHAR>(capability & 0xFF), static_cast<UCHAR>(capability >> 8),
                            static_cast<UCHAR>(listenInterval & 0xFF), static_cast<UCHAR>(listenInterval >> 8)};
    (void)MlmeFrameWriterPut(&w, fixed, sizeof(fixed));
    if (reassoc) {
        (void)MlmeFrameWriterPut(&w, port->LastBssid, 6);
    }

    // 2, 3. SSID, rates, extended rates.
    const UCHAR ssidLen = adapter->Mlme.Cntl.MlmeSsidLen <= 32 ? adapter->Mlme.Cntl.MlmeSsidLen : 32;
    (void)MlmeFrameWriterElement(&w, 0, adapter->Mlme.Cntl.MlmeSsid, ssidLen);
    const UCHAR ratesLen = join.SupportedRatesLen <= sizeof(join.SupportedRates) ? join.SupportedRatesLen : 0;
    (void)MlmeFrameWriterElement(&w, 1, join.SupportedRates, ratesLen);
    const UCHAR extLen = join.ExtendedRatesLen <= sizeof(join.ExtendedRates) ? join.ExtendedRatesLen : 0;
    if (extLen != 0) {
        (void)MlmeFrameWriterElement(&w, 50, join.ExtendedRates, extLen);
    }
}

// 4, 5. Power Capability, with spectrum management; RSN.
void AsscReqPowerAndRsn(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, UCHAR reassoc, const UCHAR* bssid,
                        USHORT& recorded)
{
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    const ULONG auth = port->Mlme.AuthAlgorithm;
    // 4. Power Capability, with spectrum management.
    if (adapter->Mlme.Req.MaxPowerSwitch == 1) {
        UCHAR power[4];
        MDSMCreatePowerCapabilityIE(adapter, power);
        (void)MlmeFrameWriterPut(&w, power, sizeof(power));
    }

    // 5. RSN, for every RSN algorithm (also while a WPS exchange runs). With fast transition and a
    // mobility domain, a reassociation repeats the RSN element the OS's fast-transition parameters gave,
    // as long as its length byte says; one that claims more than the 40 bytes kept is not sent (the
    // element built here goes instead). An association keeps the element it sends for the
    // fast-transition authentication.
    const bool ftMde = c.FtEnabled != 0 && c.MobilityDomainIeLen != 0;
    if (auth >= 6 && auth <= 10) {
        UCHAR rsn[48];
        ULONG n = BuildRsn(adapter, port, bssid, rsn);
        const ULONG stored = c.FtParamRsnIeLen <= FT_RSN_ELEMENT_MAX ? c.FtParamRsnIeLen : FT_RSN_ELEMENT_MAX;
        if (ftMde && reassoc && stored >= 2 && 2u + c.FtParamRsnIe[1] <= stored) {
            n = 2u + c.FtParamRsnIe[1];
            std::memcpy(rsn, c.FtParamRsnIe, n);
        } else if (ftMde && reassoc && stored >= 2) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "fast-transition RSN element of %u bytes claims %u: not repeated",
                     static_cast<unsigned>(stored), 2u + c.FtParamRsnIe[1]);
        } else if (ftMde) {
            std::memset(c.RsnPrefix, 0, sizeof(c.RsnPrefix));
            std::memcpy(c.RsnPrefix, rsn, n <= sizeof(c.RsnPrefix) ? n : sizeof(c.RsnPrefix));
        }
        (void)MlmeFrameWriterPut(&w, rsn, n);
        RecordElement(a, recorded, rsn, n);
    }
}

// 6, 7. RM Enabled Capabilities on a station port; fast transition.
void AsscReqRmAndFt(PMP_PORT port, MLME_FRAME_WRITER& w)
{
    const MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    // 6. RM Enabled Capabilities on a station port.
    if (port->PortType == EXTSTA) {
        UCHAR rm[5];
        FillRrmEnabledCapabilities(rm);
        (void)MlmeFrameWriterElement(&w, 70, rm, sizeof(rm));
    }

    // 7. Fast transition: the OS's elements of a roam, else the mobility domain element.
    if (c.FtEnabled != 0) {
        const MLME_CNTL_PORT_BLOCK& cntl = port->Mlme.Cntl;
        if (port->ConnectConfig.RoamRequest != 0 && cntl.FtIeBuffer != nullptr && cntl.FtIeLength != 0) {
            (void)MlmeFrameWriterPut(&w, cntl.FtIeBuffer, cntl.FtIeLength);
        } else if (c.MobilityDomainIeLen != 0 && c.MobilityDomainIeLen <= FT_ELEMENT_MAX) {
            (void)MlmeFrameWriterPut(&w, c.MobilityDomainIe, c.MobilityDomainIeLen);
        }
    }
}

// 9, 10. HT Capabilities (`htItem`: HT goes in the request); Extended Capabilities.
void AsscReqHtAndExtCapabilities(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, bool htItem)
{
    const MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    const UCHAR channel = port->Channel.PrimaryChannel;
    // 9. HT Capabilities: what the join agreed, unless the access point spoke the pre-standard element.
    if (htItem && join.PreStdHt == 0) {
        UCHAR ht[BSS_HT_CAP_LEN];
        BuildStaHtCapability(adapter, ht);
        (void)MlmeFrameWriterElement(&w, 45, ht, sizeof(ht));
    }

    // 10. Extended Capabilities: BSS transition (19) as the port's BTM byte says, bit 22 always; the
    // element goes with the BTM byte or with HT under its band's condition.
    PUCHAR portExt = port->Rlm.ExtCapabilities;
    const bool btm = c.BtmSupport != 0;
    RlmSetBit(portExt, 19, btm ? TRUE : FALSE);
    RlmSetBit(portExt, 22, TRUE);
    const bool vhtBand = channel > 14 && port->Cfg.VhtEnabled != 0;
    const bool extSwitch = port->Cfg.P2pMcc.P2pEcsaEnable == 1 && port->State != 0;
    const bool sendExt =
        btm || (htItem && (vhtBand || (channel <= 14 && ((port->Cfg.BaCapability >> 27) & 1) != 0) || extSwitch));
    if (sendExt) {
        UCHAR ext[10];
        std::memcpy(ext, portExt, sizeof(ext));
        if (vhtBand) {
            RlmSetBit(ext, 0, FALSE);
        }
        if (extSwitch) {
            RlmSetBit(ext, 2, TRUE);
        }
        (void)MlmeFrameWriterElement(&w, 127, ext, sizeof(ext));
    }
}

// 12. VHT Capabilities toward an access point that advertised VHT.
void AsscReqVht(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, const UCHAR* bssid, bool ch14Rule)
{
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    const UCHAR channel = port->Channel.PrimaryChannel;
    PUCHAR portExt = port->Rlm.ExtCapabilities;
    if (!ch14Rule && port->Cfg.VhtEnabled != 0 && (channel > 14 || join.HePresent != 0) && PhyModeHasHt(port->WirelessMode) &&
        join.VhtPresent != 0) {
        UCHAR vht[12];
        std::memcpy(vht, &port->Rlm.Vht.OwnCap, sizeof(vht));
        if (join.HePresent == 0 && (ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & 0x1000) == 0) {
            RlmSetBit(portExt, 63, TRUE);
            RlmSetBit(portExt, 64, FALSE);
        }
        if (adapter->HalInfo.MaxBandwidth > MAX_BW_80) {
            vht[11] = static_cast<UCHAR>(vht[11] | 0x20);  // VHT Extended NSS BW Capable
        }
        if (MlmeFrameWriterElement(&w, 191, vht, sizeof(vht))) {
            a.VhtSent = 1;
        }
        // The Operating Mode Notification of the adapter's setting; the access point's entry forgets the
        // operating mode it was told before.
        if (a.OmnInAssoc == 1) {
            const UCHAR omn = 0;
            (void)MlmeFrameWriterElement(&w, 199, &omn, 1);
            PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedBssid(port, bssid);
            if (entry != nullptr) {
                entry->OpModeField = 0;
            }
        }
    }
}

// 13, 14. A fast-transition reassociation's elements; RSN Extension for SAE with hash-to-element.
void AsscReqFtReassocAndRsnx(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, UCHAR reassoc,
                             USHORT& recorded)
{
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    const MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    const ULONG auth = port->Mlme.AuthAlgorithm;
    // 13. A fast-transition reassociation: the OS's elements for it (its fast BSS transition element
    // after the FT authentication, else the one of the roam's parameters).
    if (reassoc && c.FtEnabled != 0) {
        const MLME_CNTL_PORT_BLOCK& cntl = port->Mlme.Cntl;
        if (c.FtParams != 0 && c.FtParamFteLen != 0 && c.FtParamFteLen <= FT_ELEMENT_MAX) {
            (void)MlmeFrameWriterPut(&w, c.FtParamFte, c.FtParamFteLen);
        } else if (cntl.FtSecondBuffer != nullptr && cntl.FtSecondLength != 0) {
            (void)MlmeFrameWriterPut(&w, cntl.FtSecondBuffer, cntl.FtSecondLength);
        }
    }

    // 14. RSN Extension for SAE with hash-to-element.
    if (auth == 9 && port->Ind.SaeH2e != 0) {
        const UCHAR rsnx[3] = {244, 1, 0x20};
        (void)MlmeFrameWriterPut(&w, rsnx, sizeof(rsnx));
        RecordElement(a, recorded, rsnx, sizeof(rsnx));
    }
}

// 15, 16. HE Capabilities (and the HE 6 GHz Band Capabilities); EHT Capabilities.
void AsscReqHeEht(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, bool ch14Rule)
{
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    // 15. HE Capabilities toward an HE access point, with the HE 6 GHz Band Capabilities in 6 GHz.
    if (!ch14Rule && port->HeEnabled != 0 && join.HePresent != 0 &&
        (adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3 || port->PortType == EXTSTA)) {
        UCHAR he[64];
        USHORT heLen = 0;
        heRlmGenerateHeCap(adapter, port, he, &heLen);
        if (heLen <= sizeof(he)) {
            (void)MlmeFrameWriterPut(&w, he, heLen);
        }
        if (port->Channel.Band == BAND_6G && heRlmIs6GUsable(adapter)) {
            UCHAR six[8];
            USHORT sixLen = 0;
            heRlmGenerateHe6GCap(adapter, port, six, &sixLen);
            if (sixLen <= sizeof(six)) {
                (void)MlmeFrameWriterPut(&w, six, sixLen);
            }
        }
    }

    // 16. EHT Capabilities toward an EHT access point where the country allows 802.11be.
    if (!ch14Rule && port->Rlm.Eht.Enabled != 0 && join.EhtPresent != 0 && DomainCountrySupport80211be(port)) {
        UCHAR eht[EHT_CAP_ELEMENT_MAX];
        USHORT ehtLen = 0;
        ehtRlmReqGenerateCapIE(adapter, port, eht, &ehtLen);
        if (ehtLen <= sizeof(eht)) {
            (void)MlmeFrameWriterPut(&w, eht, ehtLen);
        }
    }
}

// 17, 18, 19. The pre-standard HT capabilities, the station vendor element, WMM information.
void AsscReqVendorAndWmm(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, bool htItem)
{
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    // 17. The pre-standard HT capabilities toward an access point that used them.
    if (htItem && join.PreStdHt != 0) {
        UCHAR pre[4 + BSS_HT_CAP_LEN] = {DOT11_OUI_PRE_STANDARD_HT[0], DOT11_OUI_PRE_STANDARD_HT[1], DOT11_OUI_PRE_STANDARD_HT[2],
                                         DOT11_VENDOR_HT_CAP_TYPE};
        BuildStaHtCapability(adapter, pre + 4);
        (void)MlmeFrameWriterElement(&w, 221, pre, sizeof(pre));
    }

    // 18. The station vendor element; bit 2 with reverse direction on both sides.
    UCHAR vendor[9] = {221, 7, DOT11_OUI_LEGACY_VENDOR[0], DOT11_OUI_LEGACY_VENDOR[1], DOT11_OUI_LEGACY_VENDOR[2], 0, 0, 0, 0};
    if (adapter->RegistryBlock.RDG != 0 && (join.MakerCapability & 0x4) != 0) {
        vendor[5] = 0x04;
    }
    (void)MlmeFrameWriterPut(&w, vendor, sizeof(vendor));

    // 19. WMM information toward an access point that advertised WMM.
    if (port->Cfg.WmmCapable != 0 && join.EdcaParameters.Valid != 0) {
        UCHAR qos = 0;
        if (port->UapsdEnable != 0 && join.EdcaParameters.UapsdCapable != 0) {
            qos = static_cast<UCHAR>((port->UapsdAc[3] ? 0x01 : 0) | (port->UapsdAc[2] ? 0x02 : 0) |
                                     (port->UapsdAc[1] ? 0x04 : 0) | (port->UapsdAc[0] ? 0x08 : 0) |
                                     ((port->UapsdMaxSp & 0x3) << 5));
        }
        const UCHAR wmm[9] = {221, 7, DOT11_OUI_MICROSOFT[0], DOT11_OUI_MICROSOFT[1], DOT11_OUI_MICROSOFT[2], 0x02, 0, 1, qos};
        (void)MlmeFrameWriterPut(&w, wmm, sizeof(wmm));
    }
}

// 21-23. The OS's WPS, OWE and additional elements (each left out whole when it does not fit).
void AsscReqOsElements(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w)
{
    const ULONG auth = port->Mlme.AuthAlgorithm;
    const WSC_PORT_BLOCK& wsc = port->Wsc;
    if (wsc.OsElementInUse == 1 && wsc.OsElement != nullptr && wsc.OsElementLength != 0) {
        (void)MlmeFrameWriterPut(&w, wsc.OsElement, wsc.OsElementLength);
    }
    const PORT_CONNECT_CONFIG& os = port->ConnectConfig;
    if (auth == 10 && os.OweDhIe != nullptr && os.OweDhIeLength != 0) {
        (void)MlmeFrameWriterPut(&w, os.OweDhIe, os.OweDhIeLength);
    }
    if (os.ExtraAssocIes != nullptr && os.ExtraAssocIesLength != 0 &&
        (std::memcmp(os.ExtraAssocIesBssid, DOT11_BROADCAST_ADDRESS, 6) == 0 ||
         std::memcmp(os.ExtraAssocIesBssid, adapter->Mlme.Cntl.MlmeBssid, 6) == 0)) {
        (void)MlmeFrameWriterPut(&w, os.ExtraAssocIes, os.ExtraAssocIesLength);
    }
}

// 24, 25, 26. The P2P element of a Wi-Fi Direct client, the Hotspot 2.0 indication, the maker element.
void AsscReqP2pHotspotMaker(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER& w, const UCHAR* bssid)
{
    MLME_CONN_PORT_BLOCK& c = port->Mlme.Conn;
    // 24. The P2P element of a Wi-Fi Direct client while the Wi-Fi Direct device runs.
    const PP2P_CTRL_BLOCK p2p = adapter->P2pBlock;
    if (port->PortType == WFD_CLIENT && p2p != nullptr && p2p->DevicePort != nullptr && p2p->DevicePort->Active != 0) {
        UCHAR element[256];
        ULONG n = 0;
        P2pMakeP2pIE(adapter, port, 1, P2P_FRAME_ASSOC_REQ, element, sizeof(element), &n);
        (void)MlmeFrameWriterPut(&w, element, n <= sizeof(element) ? n : 0);
    }

    // 25. The Hotspot 2.0 indication toward an access point of one of the OS's HESSIDs.
    c.AssocSent = 1;
    if (adapter->RegistryBlock.Hotspot20Enable != 0 && HSAssocReqHESSIDValid(adapter, port, bssid)) {
        UCHAR hs20[9];
        const ULONG n = BuildHs20Indication(port, hs20);
        if (n != 0) {
            (void)MlmeFrameWriterPut(&w, hs20, n);
        }
    }

    // 26. The maker vendor element of the chips that send one.
    const UCHAR chipClass = HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_ASSOC_MAKER_1)   ? 1
                            : HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_ASSOC_MAKER_2) ? 2
                                                                                          : 0;
    if (chipClass != 0) {
        const UCHAR maker[19] = {221, 17, 0x02, 0xC1, 0x9B, 0x01, 0, 0, 0, 0x04, 0x08, chipClass, 0, 0, 0, 0, 0, 0, 0};
        (void)MlmeFrameWriterPut(&w, maker, sizeof(maker));
    }
}

}  // namespace

VOID MgntPktConstructAsscReqFrame(PMP_ADAPTER adapter, PMP_PORT port, UCHAR reassoc, USHORT capability,
                                  USHORT listenInterval, const UCHAR* bssid, USHORT recordOffset, PUCHAR buffer,
                                  PULONG length)
{
    *length = 0;
    if (adapter == nullptr || port == nullptr || buffer == nullptr || bssid == nullptr) {
        return;
    }
    MLME_CONN_ADAPTER_BLOCK& a = adapter->Mlme.Conn;
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    const ULONG auth = port->Mlme.AuthAlgorithm;
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool ch14Rule = port->Cfg.Ch14BOnly != 0 && channel == 14;
    USHORT recorded = recordOffset <= ASSOC_INFO_ELEMENTS_MAX ? recordOffset : ASSOC_INFO_ELEMENTS_MAX;
    a.VhtSent = 0;

    MLME_FRAME_WRITER w{buffer, 0};
    AsscReqHeaderAndRates(adapter, port, w, reassoc, capability, listenInterval, bssid);
    AsscReqPowerAndRsn(adapter, port, w, reassoc, bssid, recorded);
    AsscReqRmAndFt(port, w);

    // 8. Supported Operating Classes toward an MBO access point.
    const bool mbo = port->PortType == EXTSTA && adapter->Mlme.JoinMboOce != 0;
    if (mbo) {
        UCHAR classes[24];
        (void)MlmeFrameWriterPut(&w, classes, BuildOperatingClasses(adapter, port, classes));
    }

    const bool htItem = !ch14Rule && join.HtActive != 0 && join.HtCapabilityLen != 0 && PhyModeHasHt(port->WirelessMode);
    AsscReqHtAndExtCapabilities(adapter, port, w, htItem);

    // 11. The MBO/OCE element toward an MBO access point, with the non-preferred channels.
    if (mbo) {
        UCHAR element[9 + 16 * 6];
        ULONG n = 0;
        MboMakeMBOOceIE(adapter, port, reassoc ? MBO_FRAME_REASSOC_REQ : MBO_FRAME_ASSOC_REQ, element, &n);
        (void)MlmeFrameWriterPut(&w, element, n <= sizeof(element) ? n : 0);
    }

    AsscReqVht(adapter, port, w, bssid, ch14Rule);
    AsscReqFtReassocAndRsnx(adapter, port, w, reassoc, recorded);
    AsscReqHeEht(adapter, port, w, ch14Rule);
    AsscReqVendorAndWmm(adapter, port, w, htItem);

    // 20. WPA; the record's request elements are complete.
    if ((auth == 3 || auth == 4) && port->WpsState == 0) {
        UCHAR wpa[24];
        const ULONG n = BuildWpa(port, wpa);
        (void)MlmeFrameWriterPut(&w, wpa, n);
        RecordElement(a, recorded, wpa, n);
    }
    a.AssocInfo.Fixed.RequestIELength = recorded;
    a.AssocInfo.Fixed.RequestIELength2 = recorded;
    a.AssocInfo.Fixed.OffsetResponseIEs = static_cast<ULONG>(recorded) + ASSOC_INFO_OFFSET;

    AsscReqOsElements(adapter, port, w);
    AsscReqP2pHotspotMaker(adapter, port, w, bssid);

    std::memcpy(a.LastAssocReq, buffer, w.Length);
    a.LastAssocReqLen = static_cast<USHORT>(w.Length);
    // The association-result indication reports this copy.
    adapter->Ind.AssocRequest = a.LastAssocReq;
    adapter->Ind.AssocRequestLength = a.LastAssocReqLen;
    *length = w.Length;
}
