// The frames of the port's own ad hoc network: its beacon and its probe response.
#include <cstring>

#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apmlme.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/dot11_ie.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/rlm_vht.h"
#include "hal/common/phy_cfg.h"
#include "Common/mlme/mlmemem.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr UCHAR kHtOpOffsetMask = 0x03;  // HT Operation byte 1: secondary channel offset

constexpr UCHAR kErpBeacon = 0x04;          // the ad hoc beacon's ERP byte (Barker preamble mode)
constexpr UCHAR kRateIndexOfdm = 4;
constexpr UCHAR kLegacyRateCck = 3;
constexpr UCHAR kLegacyRateOfdm = 4;
// The MCS field of the beacon's PHY word by rate index.
constexpr UCHAR kRateIndexMcs[16] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 2, 2, 2, 2};
constexpr USHORT kCapIbss = 0x0002;

// The WDI authentication and cipher values the ad hoc frames look at.

constexpr UCHAR kOfdmExtRates[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};

bool PrivacyCipher(ULONG cipher) { return cipher == 1 || cipher == 2 || cipher == 4 || cipher == 5 || cipher == 0x101; }

// The rate sets of the ad hoc frames by the channel and the ad hoc OFDM setting.
struct AdhocRateSet {
    const UCHAR* rates = nullptr;
    UCHAR count = 0;
    const UCHAR* ext = nullptr;
    UCHAR extCount = 0;
};
AdhocRateSet AdhocRates(PMP_ADAPTER adapter, PMP_PORT port)
{
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool cckOnly = (adapter->WorkingCfg.AdhocOfdm == 0 && channel <= 14) || (port->Cfg.Ch14BOnly && channel == 14);
    if (channel > 14) {
        return {DOT11_OFDM_RATES_BASIC, sizeof(DOT11_OFDM_RATES_BASIC), nullptr, 0};
    }
    return {DOT11_CCK_RATES_BASIC, sizeof(DOT11_CCK_RATES_BASIC), cckOnly ? nullptr : kOfdmExtRates,
            static_cast<UCHAR>(cckOnly ? 0 : sizeof(kOfdmExtRates))};
}

// WPA-None (vendor element) or RSN-PSK with the one cipher of the ad hoc network.
void AdhocSecurity(MLME_FRAME_WRITER* w, ULONG auth, ULONG cipher)
{
    if (auth == DOT11_AUTH_ALGO_WPA_NONE && (cipher == DOT11_CIPHER_ALGO_TKIP || cipher == DOT11_CIPHER_ALGO_CCMP)) {
        const UCHAR suite = static_cast<UCHAR>(cipher);
        const UCHAR* const ms = DOT11_OUI_MICROSOFT;
        const UCHAR wpa[22] = {ms[0], ms[1], ms[2], 0x01, 0x01, 0x00, ms[0], ms[1], ms[2], suite, 0x01,
                               0x00, ms[0], ms[1], ms[2], suite, 0x01, 0x00, ms[0], ms[1], ms[2], 0x00};
        (void)MlmeFrameWriterElement(w, DOT11_IE_VENDOR, wpa, sizeof(wpa));
    } else if (auth == DOT11_AUTH_ALGO_RSNA_PSK && cipher == DOT11_CIPHER_ALGO_CCMP) {
        const UCHAR* const o = DOT11_OUI_RSN;
        const UCHAR rsn[20] = {0x01, 0x00, o[0], o[1], o[2], 0x04, 0x01, 0x00, o[0], o[1],
                               o[2], 0x04, 0x01, 0x00, o[0], o[1], o[2], 0x02, 0x00, 0x00};
        (void)MlmeFrameWriterElement(w, DOT11_IE_RSN, rsn, sizeof(rsn));
    }
}

// The side of the secondary channel of the network the port is on, as an HT Operation offset: 1
// above, 3 below, 0 none (its centre is its primary channel). On 5 GHz the 40 MHz pair of a primary
// channel is fixed by the channel plan (the centre of a wider network lies beyond the pair).
UCHAR NetworkSecondaryOffset(PMP_ADAPTER adapter, const PORT_CHANNEL_INFO& channel)
{
    const UCHAR primary = channel.PrimaryChannel;
    UCHAR centre = channel.CentreChannel;
    if (primary > 14 && centre != 0 && centre != primary) {
        Vht5GCentralChannelDecision(adapter, primary, BW_40, &centre);
    }
    if (centre == 0 || centre == primary) {
        return 0;
    }
    return centre > primary ? 1 : 3;
}

// The ad hoc HT elements from the port's own bodies: no greenfield in an ad hoc network, and
// non-greenfield members are present (both stay in the own bodies). FALSE when none is written;
// else `offset` is the secondary channel offset the HT Operation element carries.
bool AdhocHtElements(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER* w, PUCHAR offset)
{
    if (adapter->WorkingCfg.AdhocNMode == 0 || !PhyModeHasHt(port->WirelessMode)) {
        return false;
    }
    PORT_RATE_BLOCK& own = port->Rate;
    own.HtCapBody[0] = static_cast<UCHAR>(own.HtCapBody[0] & ~0x10u);
    own.HtOpBody[2] = static_cast<UCHAR>(own.HtOpBody[2] | 0x04u);
    UCHAR htCap[RATE_HT_CAP_BODY];
    std::memcpy(htCap, own.HtCapBody, sizeof(htCap));
    // The supported MCS set (body bytes 3..18): the own receive MCS bytes over the body's set.
    std::memcpy(htCap + 3, own.McsSet, RATE_HT_MCS_BYTES);
    (void)MlmeFrameWriterElement(w, DOT11_IE_HT_CAP, htCap, sizeof(htCap));
    // The primary channel is the one the network is on: the own body keeps the channel the port had
    // when its PHY mode was set, before it joined the network.
    UCHAR htOp[RATE_HT_OP_BODY];
    std::memcpy(htOp, own.HtOpBody, sizeof(htOp));
    htOp[0] = port->Channel.PrimaryChannel;
    // A member that uses 40 MHz in a network with a secondary channel names that channel: the own
    // body's offset comes from the transmit setting's extension channel, which need not be the
    // network's (on 5 GHz it may name a pair the channel plan does not have).
    const UCHAR network = NetworkSecondaryOffset(adapter, port->Channel);
    if ((htOp[1] & kHtOpOffsetMask) != 0 && network != 0) {
        htOp[1] = static_cast<UCHAR>((htOp[1] & ~kHtOpOffsetMask) | network);
    }
    *offset = static_cast<UCHAR>(htOp[1] & kHtOpOffsetMask);
    (void)MlmeFrameWriterElement(w, DOT11_IE_HT_OP, htOp, sizeof(htOp));
    return true;
}

// The ad hoc VHT Operation element from the port's own body. The own body's width comes from the
// chip's widest bandwidth alone, with no centre channel, so the sent copy carries the block the member
// is on. The member's width is the port's channel bandwidth, which only the PHY-mode setting writes for
// an ad hoc member (the join leaves it); the join sets the port's centre channel from the network's HT
// Operation. A member on 80 MHz or wider, in a network with a secondary channel, on a primary channel
// the channel plan has an 80 MHz block for, sends 80 MHz centred on that block: the network's width
// beyond 40 MHz is not known, and an 80 MHz block is also part of any wider network. Any other member
// sends "20 or 40 MHz" with no centre segments.
void AdhocVhtOperation(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER* w)
{
    VHT_OP_IE op = port->Rlm.Vht.OwnOp;
    UCHAR centre80 = 0;
    if (op.ChannelWidth != CW_20_40 && ReadOnce(port->Channel.Bandwidth) >= BW_80 &&
        NetworkSecondaryOffset(adapter, port->Channel) != 0) {
        Vht5GCentralChannelDecision(adapter, port->Channel.PrimaryChannel, BW_80, &centre80);
    }
    op.ChannelWidth = centre80 != 0 ? CW_80 : CW_20_40;
    op.CentreSeg0 = centre80;
    op.CentreSeg1 = 0;
    (void)MlmeFrameWriterElement(w, DOT11_IE_VHT_OP, &op, sizeof(op));
}

// Time stamp (the transmitter's), beacon interval and the ad hoc capability information.
void AdhocFixedFields(PMP_PORT port, MLME_FRAME_WRITER* w)
{
    USHORT capability = kCapIbss;
    if (port->ShortPreamble == 1) {
        capability |= DOT11_CAP_SHORT_PREAMBLE;
    }
    if (PrivacyCipher(port->CipherSetting)) {
        capability |= DOT11_CAP_PRIVACY;
    }
    UCHAR fixed[12] = {};
    fixed[8] = static_cast<UCHAR>(port->BeaconInterval & 0xFF);
    fixed[9] = static_cast<UCHAR>(port->BeaconInterval >> 8);
    fixed[10] = static_cast<UCHAR>(capability & 0xFF);
    fixed[11] = static_cast<UCHAR>(capability >> 8);
    (void)MlmeFrameWriterPut(w, fixed, sizeof(fixed));
}

// SSID, Supported Rates, DS Parameter Set and IBSS Parameter Set.
void AdhocFirstElements(PMP_ADAPTER adapter, PMP_PORT port, MLME_FRAME_WRITER* w, const UCHAR* rates, UCHAR count)
{
    const UCHAR channel = port->Channel.PrimaryChannel;
    const UCHAR ssidLength = port->CurrentSsidLen <= sizeof(port->CurrentSsid) ? port->CurrentSsidLen : sizeof(port->CurrentSsid);
    (void)MlmeFrameWriterElement(w, DOT11_IE_SSID, port->CurrentSsid, ssidLength);
    (void)MlmeFrameWriterElement(w, DOT11_IE_RATES, rates, count);
    (void)MlmeFrameWriterElement(w, DOT11_IE_DS_PARAMS, &channel, 1);
    const UCHAR atim[2] = {static_cast<UCHAR>(adapter->WorkingCfg.AtimWindow & 0xFF),
                           static_cast<UCHAR>(adapter->WorkingCfg.AtimWindow >> 8)};
    (void)MlmeFrameWriterElement(w, DOT11_IE_IBSS_PARAMS, atim, sizeof(atim));
}

}  // namespace

ULONG MgntPktConstructIBSSBeaconFrame(PMP_PORT port, PUCHAR buffer, PULONG length)
{
    *length = 0;
    if (port == nullptr || port->Adapter == nullptr || port->Adapter->P2pBlock == nullptr || buffer == nullptr) {
        return 0;
    }
    PMP_ADAPTER adapter = port->Adapter;
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
    if (own == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "no ad hoc beacon: port %u has no own entry",
                 static_cast<unsigned>(port->PortNumber));
        return 0;
    }
    // 1. Rates and the beacon's transmit PHY word, also the own entry's.
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool ch14CckOnly = port->Cfg.Ch14BOnly && channel == 14;
    const AdhocRateSet set = AdhocRates(adapter, port);
    const UCHAR* rates = set.rates;
    const UCHAR* ext = set.ext;
    const UCHAR rateCount = set.count;
    const UCHAR extCount = set.extCount;
    const bool ofdm = channel > 14;
    port->BeaconRateIndex = ofdm ? kRateIndexOfdm : 0;
    WRITE_PHY_CFG_MODE(adapter, &port->BeaconPhyCfg, ofdm ? kPhyModeOfdm : kPhyModeCck);
    WRITE_PHY_CFG_MCS(adapter, &port->BeaconPhyCfg, kRateIndexMcs[port->BeaconRateIndex]);
    if (ofdm) {
        port->LegacyRateMode = kLegacyRateOfdm;
    } else if (extCount != 0) {
        port->LegacyRateMode = kLegacyRateCck;
    }
    WriteOnce(own->PhyCfgData, port->BeaconPhyCfg);  // the transmit path reads it whole
    WRITE_PHY_CFG_MCS(adapter, &own->PhyCfgData, ofdm ? 4 : 0);
    AP_ADAPTER_BLOCK& record = adapter->Ap;
    record.AdhocSupRatesLen = rateCount;
    std::memcpy(record.AdhocSupRates, rates, rateCount);
    record.AdhocExtRatesLen = extCount;
    if (extCount != 0) {
        std::memcpy(record.AdhocExtRates, ext, extCount);
    }
    record.AdhocBeaconPort = port;
    record.BeaconingPort = port;  // its access control list decides who may join

    // 2-9. Built in the beacon template.
    P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
    MLME_FRAME_WRITER w{t.Frame, 0};
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_BEACON, 0, DOT11_BROADCAST_ADDRESS, port->Bssid);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));
    AdhocFixedFields(port, &w);
    AdhocFirstElements(adapter, port, &w, rates, rateCount);
    if (extCount != 0) {
        (void)MlmeFrameWriterElement(&w, DOT11_IE_ERP, &kErpBeacon, 1);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, ext, extCount);
    }
    AdhocSecurity(&w, port->Cfg.AuthAlgorithm, port->CipherSetting);
    const PORT_OS_FRAME_IES& os = port->OsFrameIes;
    if (os.Beacon != nullptr && os.BeaconLength != 0 && !MlmeFrameWriterPut(&w, os.Beacon, os.BeaconLength)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "the OS's %u beacon element bytes do not fit",
                 static_cast<unsigned>(os.BeaconLength));
    }
    if (!ch14CckOnly) {
        UCHAR offset = 0;
        (void)AdhocHtElements(adapter, port, &w, &offset);
    }
    t.Length = w.Length;
    t.IeOffset = 36;
    std::memcpy(buffer, t.Frame, w.Length);
    *length = w.Length;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "ad hoc beacon of %u bytes on channel %u", static_cast<unsigned>(w.Length),
             static_cast<unsigned>(channel));
    return w.Length;
}

VOID MgntPktConstructIBSSProbRspFrame(PMP_PORT port, const UCHAR* destination, PUCHAR buffer, PULONG length)
{
    *length = 0;
    if (port == nullptr || port->Adapter == nullptr || destination == nullptr || buffer == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    const UCHAR channel = port->Channel.PrimaryChannel;
    const bool ch14CckOnly = port->Cfg.Ch14BOnly && channel == 14;
    const AdhocRateSet set = AdhocRates(adapter, port);
    const UCHAR* rates = set.rates;
    const UCHAR* ext = set.ext;
    const UCHAR rateCount = set.count;
    const UCHAR extCount = set.extCount;

    MLME_FRAME_WRITER w{buffer, 0};
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, DOT11_SUBTYPE_PROBE_RSP, 0, destination, port->Bssid);
    (void)MlmeFrameWriterPut(&w, &header, sizeof(header));

    AdhocFixedFields(port, &w);
    AdhocFirstElements(adapter, port, &w, rates, rateCount);
    if (extCount != 0) {
        const UCHAR erp = 0x00;
        (void)MlmeFrameWriterElement(&w, DOT11_IE_ERP, &erp, 1);
        (void)MlmeFrameWriterElement(&w, DOT11_IE_EXT_RATES, ext, extCount);
    }
    AdhocSecurity(&w, port->Cfg.AuthAlgorithm, port->CipherSetting);

    // The OS's beacon elements, whole or not at all.
    const PORT_OS_FRAME_IES& os = port->OsFrameIes;
    if (os.Beacon != nullptr && os.BeaconLength != 0) {
        (void)MlmeFrameWriterPut(&w, os.Beacon, os.BeaconLength);
    }

    if (!ch14CckOnly) {
        UCHAR offset = 0;
        if (AdhocHtElements(adapter, port, &w, &offset)) {
            // The same offset as the HT Operation element's.
            port->OwnSecondaryChannelOffset = offset;
            (void)MlmeFrameWriterElement(&w, DOT11_IE_SECONDARY_CHANNEL_OFFSET, &port->OwnSecondaryChannelOffset, 1);
        }
        if (channel > 14 && port->Cfg.VhtEnabled && PhyModeHasHt(port->WirelessMode)) {
            static_assert(sizeof(VHT_CAP_IE) == 12 && sizeof(VHT_OP_IE) == 5, "the VHT element bodies");
            (void)MlmeFrameWriterElement(&w, DOT11_IE_VHT_CAP, &port->Rlm.Vht.OwnCap, sizeof(VHT_CAP_IE));
            AdhocVhtOperation(adapter, port, &w);
        }
    }
    *length = w.Length;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "ad hoc probe response of %u bytes on channel %u",
             static_cast<unsigned>(w.Length), static_cast<unsigned>(channel));
}
