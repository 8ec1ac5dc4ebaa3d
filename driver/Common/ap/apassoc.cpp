// The access point's admission of stations and their disassociation.
#include "Common/ap/apassoc.h"

#include <cstring>

#include "Common/ap/apauth.h"
#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apmlme.h"
#include "Common/ap/apstatus.h"
#include "Common/ap/apwpa.h"
#include "Common/byteorder.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/he/he_rlm.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd.h"
#include "Common/qzcmd_bss.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdievent.h"

namespace {

// Takes stations into and out of an access-point or group-owner port, driven by queued management
// frames. An association request is parsed, matched against SSID and access list, and turned into
// rates, PHY words and flags on the station's table entry. It then either waits for the OS's
// answer or is answered at once and finished or undone. WaitingForOs in the entry ties the two
// halves together: while it is set, repeated requests are dropped. Leaving runs the opposite way,
// with the reports and the firmware record handled before the table entry is deleted, because
// those steps still read the entry.
constexpr ULONG kAlgoWpaPsk = 4;
// The station's reason code is added to this base for the report to the OS, so reason 8 is
// reported as 0x20008.
constexpr ULONG kPeerDisassocStatusBase = 0x20000u;
constexpr ULONG kPeerDisassocSource = 100;
constexpr ULONG kOtherModeSource = 123;
constexpr ULONG kOwnerApAssoc = 0xA0A2;

// The port follows a channel switch of its own (its copy of "P2PECSAEnable"): the same switch decides
// the extended-channel-switching bit of the capabilities the port advertises.
bool SupportsExtChannelSwitch(const MP_PORT* port) { return port->Cfg.P2pMcc.P2pEcsaEnable == 1; }

// PHY words: modes and fields.
constexpr ULONG kPhyModeHtMixed = 2;
constexpr ULONG kPhyModeHtGreenfield = 3;
constexpr ULONG kPhyModeVht = 4;
// The MCS choice in AdmitHt yields at most 32, so 33 lies above every possible result and can
// stand for no limit.
constexpr UCHAR kMaxMcsNoLimit = 33;

// HT capability information bits.
constexpr USHORT kHtCapGreenfield = 0x0010;
constexpr USHORT kHtCapSgi20 = 0x0020;
constexpr USHORT kHtCapSgi40 = 0x0040;
constexpr USHORT kHtCapTxStbc = 0x0080;
constexpr USHORT kHtCapRxStbc = 0x0300;
constexpr USHORT kHtCapBit10 = 0x0400;
constexpr USHORT kHtCapAmsdu = 0x0800;
constexpr ULONG kHtMcsSet = 3;          // the MCS set in the HT Capabilities body

// Rate bitmap classes.
constexpr USHORT kRateCck = 0x000F;
constexpr USHORT kRateOfdm = 0x3FC0;
// Union of the two classes above, bits 0-3 and 6-13. Bits 4 and 5 belong to neither and are
// dropped from the legacy bitmap.
constexpr USHORT kRateMask = 0x3FCF;

// The array includes the terminating zero, so the name's length is sizeof minus one wherever it is
// compared.
constexpr UCHAR kInteropName[] = "[LG] webOS TV UK6320PWE";

// An algorithm in this set obliges the station to send a security element, apart from the WPS and
// driver-run group exceptions that APBuildAssociation makes.
bool WpaFamily(ULONG algorithm)
{
    return (algorithm >= 3 && algorithm <= 7) || algorithm == DOT11_AUTH_ALGO_IHV_START || algorithm == AP_AUTH_MIXED_PSK;
}

// HE is possible with a station on the chips whose firmware runs it.
bool ChipRunsHe(PMP_ADAPTER adapter)
{
    const FW_CHIP_GROUP group = QzCmdChipGroup(adapter);
    return group == FW_CHIP_GROUP_ARVEL2X || group == FW_CHIP_GROUP_ARVEL3X;
}

// Rate index of a rate in 500 kb/s units.
UCHAR RateIndexOf(UCHAR rate)
{
    struct Row {
        UCHAR rate;
        UCHAR index;
    };
    // Indexes 0-2 are CCK rates and 4-11 OFDM rates, which lets callers test for OFDM with index >
    // 3 and get its MCS as index - 4. For example 108 (54 Mb/s) gives 11, thus MCS 7.
    static constexpr Row kRows[] = {{2, 0},  {4, 1},  {11, 2}, {12, 4},  {18, 5},  {24, 6},
                                    {36, 7}, {48, 8}, {72, 9}, {96, 10}, {108, 11}};
    for (const Row& r : kRows) {
        if (r.rate == rate) {
            return r.index;
        }
    }
    // 22 (11 Mb/s) has no row and lands here, as does any value outside the table, including 0
    // from an empty rate list. APBuildAssociation later turns this 3 into 1.
    return 3;
}

// The MCS set is a bit string, lowest bit first: MCS 10 is bit 2 of byte 1. The caller keeps mcs
// within the bytes that set holds.
bool ApAssocMcsBit(const UCHAR* set, ULONG mcs) { return (set[mcs / 8] & (1u << (mcs % 8))) != 0; }

// The HT part of the admission: W2 from the station's and the port's HT capabilities.
void AdmitHt(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const AP_ASSOC_REQ_INFO* request)
{
    AP_PORT_BLOCK& ap = port->Ap;
    AP_ENTRY_BLOCK& e = entry->Ap;
    const USHORT sta = ReadLe16(request->HtCap);
    const USHORT own = ReadLe16(port->P2pHtCapability);
    // Only this word is written here. APBuildAssociation copies it to the data word afterwards, so
    // the transmit path does not see the half-built steps.
    PHY_CFG& w2 = entry->PhyCfgHighest;
    // Greenfield needs both sides. One station without it sets bit 2 of the port's protection
    // word, which makes the port account for a station that cannot decode greenfield frames.
    if ((sta & kHtCapGreenfield) != 0 && (own & kHtCapGreenfield) != 0) {
        WRITE_PHY_CFG_MODE(adapter, &w2, kPhyModeHtGreenfield);
    } else {
        WRITE_PHY_CFG_MODE(adapter, &w2, kPhyModeHtMixed);
        ap.NonGreenfieldMark = 1;
        ap.HtOpProtection = static_cast<USHORT>(ap.HtOpProtection | 0x4);
    }
    // Both VHT switches of the port and the station's element are needed. The word then starts
    // from fixed values, 80 MHz, one stream, MCS 7 with short guard interval, and the HT width and
    // MCS negotiation below is skipped. The HT mode written above is overwritten.
    if (port->Cfg.VhtEnabled == 1 && ap.VhtSecond == 1 && request->VhtPresent) {
        entry->VhtPresent = 1;
        WRITE_PHY_CFG_MCS(adapter, &w2, 7);
        WRITE_PHY_CFG_STBC(adapter, &w2, 0);
        WRITE_PHY_CFG_SHORT_GI(adapter, &w2, 1);
        WRITE_PHY_CFG_MODE(adapter, &w2, kPhyModeVht);
        WRITE_PHY_CFG_BW(adapter, &w2, 2);
        WRITE_PHY_CFG_NSS(adapter, &w2, 1);
        std::memcpy(entry->VhtCapability, request->VhtCap, sizeof(entry->VhtCapability));
    } else {
        if ((sta & DOT11_HT_CAP_40MHZ) != 0 && (own & 0x3) != 0) {
            WRITE_PHY_CFG_BW(adapter, &w2, 1);
            // The short guard interval is negotiated per width: the 40 MHz bit counts here and the
            // 20 MHz bit in the other branch, and both sides must have it set.
            WRITE_PHY_CFG_SHORT_GI(adapter, &w2, (sta & own & kHtCapSgi40) != 0 ? 1 : 0);
        } else {
            WRITE_PHY_CFG_BW(adapter, &w2, 0);
            WRITE_PHY_CFG_SHORT_GI(adapter, &w2, (sta & own & kHtCapSgi20) != 0 ? 1 : 0);
            ap.Only20MhzMark = 1;
        }
        // Fallback when the two MCS sets share nothing: 32 if the port offers it, otherwise 0.
        ULONG mcs = 0;
        if (ap.Mcs32) {
            mcs = 32;
        }
        // Searches from the top, so the first common MCS is the highest one. A port with MCS 0-7
        // and a station with 0-15 meet at 7.
        for (LONG m = 23; m >= 0; --m) {
            if (ApAssocMcsBit(port->P2pHtCapability + kHtMcsSet, static_cast<ULONG>(m)) &&
                ApAssocMcsBit(request->HtCap + kHtMcsSet, static_cast<ULONG>(m))) {
                mcs = static_cast<ULONG>(m);
                break;
            }
        }
        // The limit also applies to the fallback: with MaxMcs 7, both a common MCS 15 and the
        // fallback 32 become 7.
        if (ap.MaxMcs != kMaxMcsNoLimit && mcs > ap.MaxMcs) {
            mcs = ap.MaxMcs;
        }
        WRITE_PHY_CFG_MCS(adapter, &w2, mcs);
        // STBC in this direction needs a station that can receive it and a port that can transmit
        // it. The opposite pair of bits does not matter for what the port sends.
        WRITE_PHY_CFG_STBC(adapter, &w2, (sta & kHtCapRxStbc) != 0 && (own & kHtCapTxStbc) != 0 ? 1 : 0);
    }
    const UCHAR ampdu = request->HtCap[DOT11_HT_CAP_AMPDU_OFFSET];
    // Bits 2-4 hold the minimum spacing between subframes and bits 0-1 the length exponent. A byte
    // of 0x0B gives spacing 2, raised to 5 (4 microseconds), and length limit 3. A station asking
    // for more than 5 keeps its value.
    const UCHAR spacing = static_cast<UCHAR>((ampdu >> 2) & 0x7);
    entry->MinMpduStartSpacing = spacing < 5 ? 5 : spacing;
    entry->AmpduLimit = static_cast<USHORT>(ampdu & 0x3);
    e.SmPowerSave = static_cast<UCHAR>((sta >> 2) & 0x3);
    e.AmsduBit = (sta & kHtCapAmsdu) != 0 ? 1 : 0;
    // Bits are added to those the caller has already stored, so the QoS and vendor marks survive.
    // The caller must therefore reset Flags before this method runs, not after.
    ULONG flags = e.Flags;
    flags |= (own & kHtCapBit10) != 0 ? AP_STA_OWN_HT_BIT10 : 0;
    flags |= (sta & kHtCapSgi20) != 0 ? AP_STA_SGI20 : 0;
    flags |= (sta & kHtCapSgi40) != 0 ? AP_STA_SGI40 : 0;
    flags |= (sta & kHtCapTxStbc) != 0 ? AP_STA_TX_STBC : 0;
    flags |= (sta & kHtCapRxStbc) != 0 ? AP_STA_RX_STBC : 0;
    flags |=
        ap.HtExtension && (ReadLe16(request->HtCap + DOT11_HT_CAP_EXT_OFFSET) & 0x0800) != 0 ? AP_STA_HT_EXT_BIT11 : 0;
    e.Flags = flags;
    // Opens a recipient agreement on every TID without waiting for the station to ask, and notes
    // each one as a bit in BaRecipientBitmap, so that TID 5 sets 0x20.
    if ((ReadOnce(ap.Flags) & AP_PORT_AUTO_BLOCK_ACK) != 0) {
        for (UCHAR tid = 0; tid < MAC_ENTRY_TID_COUNT; ++tid) {
            // The port's block-ack window, the one its station links take too.
            BATableInsertEntry(adapter, port, entry->WlanIdx, 0, 0, tid, port->BaWindowLimit, 3, TRUE);
            entry->BaRecipientBitmap = static_cast<USHORT>(entry->BaRecipientBitmap | (1u << tid));
        }
    }
}

// The PHY-type flags, widths and rate codes of the admitted station.
void RecordPhyTypes(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const AP_ASSOC_REQ_INFO* request,
                    const NEGOTIATED_LINK_CAPS* heAgreement)
{
    AP_PORT_BLOCK& ap = port->Ap;
    UCHAR flags = request->HtPresent ? MAC_ENTRY_PHY_HT : 0;
    // VHT is recorded for port widths 2 (80 MHz) and 3 (160 MHz). With another width the station
    // keeps no VHT flag and its peer width and stream fields are left as they were.
    if (port->Cfg.VhtEnabled && request->VhtPresent && (ap.VhtBandwidth == 2 || ap.VhtBandwidth == 3)) {
        flags = static_cast<UCHAR>(flags | MAC_ENTRY_PHY_VHT);
        UCHAR width = ap.VhtBandwidth;
        // A zero channel-width field means the station does not support 160 MHz. A 160 MHz port is
        // then lowered to 80 for a station with HT 40 MHz, while a station without 40 MHz falls to
        // width 0 on either port.
        if (((request->VhtCap[0] >> 2) & 0x3) == 0) {
            const bool sta40 = request->HtPresent && (ReadLe16(request->HtCap) & DOT11_HT_CAP_40MHZ) != 0;
            if (!sta40) {
                width = 0;
            } else if (ap.VhtBandwidth == 3) {
                width = 2;
            }
        }
        // 0xFF stays in place when the station sent no operating-mode notification, or one whose
        // stream field is above 1.
        UCHAR streams = 0xFF;
        if (request->OpModePresent) {
            if (!ap.ClientSeen) {
                ap.OpModeNotifyWord = 7;
            }
            const UCHAR notified = static_cast<UCHAR>(request->OpMode & 0x3);
            // The notification can narrow the width but not widen it. With OpMode 0x11 on an 80
            // MHz link, the width drops from 2 to 1 and the stream field 1 is stored as 2 streams.
            if (notified < width) {
                width = notified;
            }
            const UCHAR rxNss = static_cast<UCHAR>((request->OpMode >> 4) & 0x7);
            if (rxNss <= 1) {
                streams = static_cast<UCHAR>(rxNss + 1);
            }
        }
        entry->PeerVhtBandwidth = width;
        entry->PeerVhtStreams = streams;
    }
    // A null agreement means HE was not offered or the capability check failed. Clearing the flag
    // in the other branch matters for a returning station, whose entry could still carry it, and
    // the caller reads HeFlag to decide whether the response carries HE.
    if (port->HeEnabled && request->HePresent && ChipRunsHe(adapter) && heAgreement != nullptr) {
        flags = static_cast<UCHAR>(flags | MAC_ENTRY_PHY_HE);
        entry->Ap.HeFlag = 1;
        HeUpdateMacTableFrom(adapter, port, entry, heAgreement);
    } else {
        entry->Ap.HeFlag = 0;
    }
    const USHORT bitmap = entry->SupportedRateBitmap;
    // Channels up to 14 are the 2.4 GHz band, where OFDM rates count as ERP and CCK exists. Above
    // that, OFDM rates get their own flag and CCK bits are ignored, so ERP and OFDM are not set
    // together.
    if (port->Channel.PrimaryChannel <= 14) {
        flags = static_cast<UCHAR>(flags | ((bitmap & kRateOfdm) != 0 ? MAC_ENTRY_PHY_ERP : 0) |
                                   ((bitmap & kRateCck) != 0 ? MAC_ENTRY_PHY_CCK : 0));
    } else if ((bitmap & kRateOfdm) != 0) {
        flags = static_cast<UCHAR>(flags | MAC_ENTRY_PHY_OFDM);
    }
    entry->PhyModeFlags = flags;
    entry->PhyModeFlagsCopy = flags;
    entry->NonHtPhyKind = (flags & MAC_ENTRY_PHY_ERP) != 0 ? 1 : (flags & MAC_ENTRY_PHY_OFDM) != 0 ? 3 : 0;
    // The most robust family present wins. A 2.4 GHz station with CCK and OFDM rates starts at 0,
    // a 5 GHz one with OFDM rates at 75, and 128 is reached by an HT station without any legacy
    // rate flag.
    entry->InitialTxRate = (flags & MAC_ENTRY_PHY_CCK) != 0                          ? 0
                           : (flags & (MAC_ENTRY_PHY_ERP | MAC_ENTRY_PHY_OFDM)) != 0 ? 75
                           : (flags & MAC_ENTRY_PHY_HT) != 0                         ? 128
                                                                                     : 0;
    entry->LegacyRateBitmap = static_cast<USHORT>(bitmap & kRateMask);
}

// The entry holds the device name the interoperability rule looks for.
bool InteropName(const MAC_TABLE_ENTRY* entry)
{
    // The stored length is cut to the buffer size, so the loop stays inside DeviceName whatever
    // length was recorded.
    const UCHAR length = entry->DeviceNameLen < sizeof(entry->DeviceName) ? entry->DeviceNameLen
                                                                          : static_cast<UCHAR>(sizeof(entry->DeviceName));
    if (length == 0) {
        return false;
    }
    for (UCHAR i = 0; i < length; ++i) {
        if (entry->DeviceName[i] == 0) {
            // A zero byte ends the name early. It counts as a match if it stands exactly where the
            // reference name ends, so a mere prefix is refused.
            return i == sizeof(kInteropName) - 1;
        }
        if (i >= sizeof(kInteropName) - 1 || entry->DeviceName[i] != kInteropName[i]) {
            return false;
        }
    }
    // Reached when the name has no zero byte and every byte matched. The length test then rejects
    // a name that is only the beginning of the reference.
    return length == sizeof(kInteropName) - 1;
}

// The firmware's station record goes first because its index is read from the entry, which the
// table delete then resets. A failed firmware command does not stop the table delete.
void RemoveStation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    (void)QzCmdSendStaRecRemove(adapter, 0, entry->StaRecIdx, port->BssIndex);
    // The address is copied out so that the delete call does not read its argument from the entry
    // it is clearing.
    UCHAR address[MAC_ADDR_LEN];
    std::memcpy(address, entry->Addr, MAC_ADDR_LEN);
    (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, address, TRUE);
}

// The end of a group owner's bookkeeping of a client: with the group's key (no provisioning) on a
// port that runs the group, a further client may still come while the group holds fewer than two, or
// two beside a connected port 0; the follow-up then runs unless the adapter's mode word or the port's
// Wi-Fi Direct sub-state holds it back. The association is done in every case.
void GoAssocFollowUp(PMP_ADAPTER adapter, PMP_PORT port)
{
    constexpr ULONG kSubStateHeld = 7;
    P2P_GROUP_START_BLOCK& g = port->P2pGrp;
    // Cleared first so that a follow-up left from an earlier client cannot carry over when the
    // conditions below fail.
    g.FollowUp = 0;
    if (port->Ap.ProvisioningState == 0 && port->OpMode == PORT_OP_MODE_GO) {
        // The count includes the group's own entries. The comparison keeps the unsigned
        // subtraction from wrapping to a huge client count when no client is in the table.
        const ULONG clients = port->MacTab.PeerCount > kGoOwnEntries ? port->MacTab.PeerCount - kGoOwnEntries : 0;
        PMP_PORT port0 = adapter->PortList[0];
        const bool port0Connected = port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
        // With two clients the result is 1 only while port 0 is connected. With three it is 0 in
        // either case.
        g.SecondClient = (clients < 2 || (clients == 2 && port0Connected)) ? 1 : 0;
        if (g.SecondClient != 0 && adapter->OpMode == ADAPTER_OP_MODE_STATION &&
            port->P2pState.SubState != kSubStateHeld) {
            g.FollowUp = 1;
        }
    }
    g.AssocDone = 1;
}
}  // namespace

// Rebuilds the flags from the entry's stored rates, so Rates and RateCount must be filled in
// first. Rates outside the twelve legacy ones leave no mark, and a repeated rate changes nothing.
VOID ApAssocSetLegacyRateFlags(PMAC_TABLE_ENTRY entry)
{
    // The order is that of LegacyRateFlags, CCK rates before OFDM, and must stay so because the
    // position found here is the index written there.
    static constexpr UCHAR kLegacy[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    AP_ENTRY_BLOCK& e = entry->Ap;
    std::memset(e.LegacyRateFlags, 0, sizeof(e.LegacyRateFlags));
    const UCHAR count = e.RateCount < AP_RATES_MAX ? e.RateCount : AP_RATES_MAX;
    for (UCHAR i = 0; i < count; ++i) {
        // The top bit marks a basic rate and is no part of the value: 0x8B becomes 11, which is
        // 5.5 Mb/s, and sets flag 2.
        const UCHAR rate = static_cast<UCHAR>(e.Rates[i] & 0x7F);
        for (ULONG k = 0; k < sizeof(kLegacy); ++k) {
            if (kLegacy[k] == rate) {
                e.LegacyRateFlags[k] = 1;
            }
        }
    }
}

// Decides the request and, on success, writes the negotiated link into the entry. The refusals
// come before the entry is marked associated. The returned status goes into the response, and for
// anything but success the caller's final step removes the station.
USHORT APBuildAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const AP_ASSOC_REQ_INFO* request,
                          UCHAR highestRate, PUSHORT aid)
{
    *aid = 0;
    UCHAR index = RateIndexOf(highestRate);
    // An 11g port refuses a station whose best rate is below OFDM, as indexes 0-3 are; a highest
    // rate of 22 gives 3 and is refused. An 11n-only port refuses one without HT.
    if ((port->WirelessMode == PHY_11G && index < 4) || (port->WirelessMode == PHY_11N && !request->HtPresent)) {
        return AP_STATUS_RATES_REQUIRED;
    }
    if (entry == nullptr) {
        return AP_STATUS_UNSPECIFIED;
    }
    const ULONG algorithm = port->Mlme.AuthAlgorithm;
    // An already associated entry is accepted too, so that a station can associate again without a
    // new authentication.
    if (entry->AssocState != MAC_ENTRY_AUTHENTICATED && entry->AssocState != MAC_ENTRY_ASSOCIATED) {
        return AP_STATUS_NOT_AUTHENTICATED;
    }
    AP_ENTRY_BLOCK& e = entry->Ap;
    *aid = entry->WlanIdx;
    // Stored before the checks below because ApAssocGoBuildAssociation later reads RsnIeLen from
    // the entry: zero there means that the station comes for WPS provisioning.
    std::memcpy(e.RsnIe, request->Rsn, request->RsnLen);
    e.RsnIeLen = request->RsnLen;
    // Index 0 is not a station's entry, so it is refused like a station that never authenticated.
    if (*aid == 0) {
        return AP_STATUS_NOT_AUTHENTICATED;
    }
    const bool wps = port->P2pWpsEnabled != 0;
    // A missing security element is tolerated in two cases: WPS is enabled on the port, or the
    // driver itself runs the group, where the absence selects provisioning instead of a refusal.
    if (WpaFamily(algorithm) && request->RsnLen == 0 && !wps &&
        !(port->OpMode == PORT_OP_MODE_GO && port->PortType != WFD_GO)) {
        return AP_STATUS_RSN_REQUIRED;
    }
    if (wps && (port->OpMode == PORT_OP_MODE_SOFT_AP || port->PortType == WFD_GO)) {
        entry->AuthMode = 1;
        // Without a security element, the privacy bit is what is left to tell the cipher: WEP if
        // it is set, none otherwise.
        if (request->RsnLen == 0) {
            entry->CipherMode = (request->CapabilityInfo & DOT11_CAP_PRIVACY) != 0 ? DOT11_CIPHER_ALGO_WEP : 0;
        }
    }
    entry->AssocState = MAC_ENTRY_ASSOCIATED;
    entry->Aid = static_cast<UCHAR>(*aid);  // the station's association id is its WLAN index
    if (index == 3) {
        index = 1;
    }
    // Applies the port's ceiling. A station with 54 Mb/s has index 11; with a ceiling of 7 it
    // starts at OFDM MCS 3, which is 18 Mb/s.
    if (index > port->Ap.MaxLegacyRateIndex) {
        index = port->Ap.MaxLegacyRateIndex;
    }
    e.RateIndex = index;
    // All three words start from the legacy rate. For an HT station AdmitHt then raises the
    // highest word and the data word follows it, while the lowest keeps this legacy value as the
    // floor.
    for (PHY_CFG* w : {&entry->PhyCfgData, &entry->PhyCfgHighest, &entry->PhyCfgLowest}) {
        WRITE_PHY_CFG_MODE(adapter, w, index > 3 ? kPhyModeOfdm : kPhyModeCck);
        WRITE_PHY_CFG_MCS(adapter, w, index > 3 ? index - 4u : index);
    }
    e.CapabilityInfo = request->CapabilityInfo;
    // Algorithms below 3 have no key exchange of this kind and leave the state as it is.
    if (algorithm >= 3 && algorithm != DOT11_AUTH_ALGO_IHV_SHARED_WEP) {
        e.KeyExchangeState = algorithm == kAlgoWpaPsk ? 7 : 4;
    }
    // Assigned rather than added, which drops the marks of an earlier association. AdmitHt adds
    // its bits later, so this has to stay ahead of it.
    e.Flags = request->Qos ? AP_STA_QOS : 0;
    entry->ClientFlags = request->Qos ? 1 : 0;
    if (request->LegacyVendor != 0) {
        e.LegacyVendorByte = static_cast<UCHAR>(request->LegacyVendor);
        e.Flags |= AP_STA_LEGACY_VENDOR;
    }
    if (PhyModeHasHt(port->WirelessMode) && request->HtPresent) {
        AdmitHt(adapter, port, entry, request);
    } else {
        // One station without HT, or a port mode without it, is enough to mark the cell for
        // protection. The capability and HT operation updates further down take the mark into
        // account, so they come after this branch.
        port->Ap.NonHtMark = 1;
    }
    WriteOnce(entry->PhyCfgData, entry->PhyCfgHighest);  // the transmit path reads it whole
    e.RateIndexCopy = index;
    MlmeInfoSetSupportMCS(adapter, port, FALSE, entry, request->Rates, request->RateCount, nullptr, 0, nullptr, nullptr,
                          request->HtPresent ? request->HtCap : nullptr, request->HtPresent);
    std::memcpy(entry->PeerHtCapability, request->HtCap, AP_HT_CAP_LEN);
    (void)APUpdateCapabilityAndErpIe(adapter, port);
    APUpdateHtOperationMode(adapter, port);
    // The listed ciphers are the WEP kinds. WEP has no handshake to deliver a pairwise key, so the
    // station's entry takes a copy of the port's shared key.
    if ((entry->CipherMode == 1 || entry->CipherMode == 5 || entry->CipherMode == DOT11_CIPHER_ALGO_WEP) &&
        port->PortType != WFD_GO) {
        // The port's default key: the shared-key slot of the default key index the OS chose (the key
        // installation fills the slot).
        const UCHAR keyIndex = port->Xmit.DefaultKeyIndex;
        CIPHER_KEY& key = entry->PairwiseKey;
        // An index beyond the slots leaves the entry's key untouched. The length is cut to the
        // buffer size before it is used for the copy.
        if (keyIndex < SHARED_KEY_SLOTS) {
            const CIPHER_KEY& shared = port->Keys.SharedKey.Slot[keyIndex];
            key.CipherAlg = shared.CipherAlg;
            key.KeyLen = shared.KeyLen < WEP_KEY_MAX ? shared.KeyLen : WEP_KEY_MAX;
            std::memcpy(key.Key, shared.Key, key.KeyLen);
        }
    }
    // A group owner of the OS and a group run by the driver keep separate client records, so each
    // has its own path. A soft access point needs no step here: its association goes to the OS
    // from the caller.
    if (port->OpMode == PORT_OP_MODE_GO) {
        if (port->PortType == WFD_GO) {
            P2pMsApAssocGoBuildAssociation(adapter, port, entry, request->P2pIe, request->P2pIeLen, request->WpsIe,
                                           request->WpsIeLen, request->WpsAfterP2p);
        } else {
            ApAssocGoBuildAssociation(adapter, port, entry, request->P2pIe, request->P2pIeLen, request->WpsIe,
                                      request->WpsIeLen, 0);
        }
    } else if (port->OpMode == PORT_OP_MODE_AP) {
        APIndicateAssociationStatus(adapter, entry->Addr, kOtherModeSource);
    }
    return AP_STATUS_SUCCESS;
}

// Sorts a client of a driver-run group by two questions: does it come for provisioning or with a
// key, and did it send Wi-Fi Direct elements. The first sets the port and adapter state, the
// second decides whether it gets a place in the group table.
VOID ApAssocGoBuildAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* p2pIe,
                               ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength, UCHAR noRsnOverride)
{
    constexpr ULONG kProvisioningNone = 0;
    if (adapter == nullptr || port == nullptr || entry == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    // WPS provisioning: the station sent no security element, or the caller treats it so.
    const bool provisioning = entry->Ap.RsnIeLen == 0 || noRsnOverride != 0;
    // A provisioned station runs WPS with the port as registrar; one with a key joins, and the driver
    // authenticates it.
    port->Ap.ProvisioningState = provisioning ? AP_PROVISIONING_WPS : kProvisioningNone;
    // Tells the receive paths to hand EAPOL frames to the driver's own key exchange. A
    // provisioning station exchanges WPS messages instead, so the mark is cleared for it.
    adapter->Ap.DriverAuthenticator = provisioning ? 0 : 1;
    port->P2pConnectState = provisioning ? P2P_WPS_REGISTRA : P2P_GO_ASSOC_AUTH;
    if (p2pIe != nullptr && p2pIeLength != 0) {
        P2P_PARSED_ATTRS record = {};
        P2pParseAssocRequestElements(adapter, p2pIe, p2pIeLength, wpsIe, wpsIeLength, &record);
        const LONG state = provisioning ? P2PSTATE_CLIENT_WPS : P2PSTATE_CLIENT_ASSOC;
        UCHAR index = P2pGroupTabSearch(adapter, record.DeviceAddress);
        // An index at or beyond the table size means not found. A known device just has its state
        // renewed, so a client that returns does not take a second slot.
        if (index >= P2P_GROUP_TABLE_SIZE) {
            index = P2pGroupTabInsert(adapter, record.DeviceAddress, state, port->CurrentSsid, port->CurrentSsidLen);
            if (index >= P2P_GROUP_TABLE_SIZE && !provisioning) {
                index = P2pGroupTabInsert(adapter, record.DeviceAddress, state, port->CurrentSsid,
                                          port->CurrentSsidLen);
            }
        } else {
            block->GroupTable[index].State = state;
        }
        entry->Ap.P2pClient = 1;
        entry->P2pCli.GroupState = static_cast<ULONG>(state);
        P2pGoRecordClient(adapter, port, entry, &record, index);
    } else {
        // A station without Wi-Fi Direct elements.
        entry->Ap.P2pClient = 0;
        if (provisioning) {
            entry->AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
            entry->P2pCli.GroupState = P2PSTATE_NONP2P_WPS;
        } else {
            // A keyed station outside Wi-Fi Direct joins with the group's passphrase, so the
            // working copy has to hold that passphrase before the key exchange starts.
            entry->P2pCli.GroupState = P2PSTATE_NONP2P_PSK;
            // A station the credential table does not know joins with the passphrase the port saved.
            // Only a saved passphrase is brought back: an empty copy would leave the group without its key.
            P2P_GROUP_START_BLOCK& g = port->P2pGrp;
            if (!P2pCrednEntrySearch(adapter, entry->Addr, nullptr) && g.SavedPassphraseLen != 0) {
                PlatformMoveMemory(g.Passphrase, g.SavedPassphrase, sizeof(g.Passphrase));
                g.PassphraseLen = g.SavedPassphraseLen <= P2P_PASSPHRASE_MAX ? g.SavedPassphraseLen
                                                                               : static_cast<UCHAR>(P2P_PASSPHRASE_MAX);
            }
        }
        // The group table is for Wi-Fi Direct devices. A row under this address, left from a time
        // when the station did send such elements, is removed.
        const UCHAR index = P2pGroupTabSearch(adapter, entry->Addr);
        if (index < P2P_GROUP_TABLE_SIZE) {
            (void)P2pGroupTabDelete(adapter, index, entry->Addr);
        }
    }
    GoAssocFollowUp(adapter, port);
}

// Builds the response in an MLME buffer and passes it to the send call; the buffer is not touched
// here afterwards. The status is passed by pointer because running out of buffers turns it into a
// failure, which the caller must hand on to ApAssocPostAssocProc so that the station is removed.
VOID ApAssocSendAssocRspAction(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR reassoc,
                               PUSHORT status, UCHAR report, UCHAR p2p, UCHAR ht, UCHAR vht, UCHAR he,
                               const UCHAR* extra, ULONG extraLength)
{
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApAssoc, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "access point: no MLME buffer for the association response");
        *status = AP_STATUS_NO_BUFFER;
        return;
    }
    AP_ASSOC_RSP_PARAMS params = {};
    params.CapabilityInfo = entry->Ap.CapabilityInfo;
    params.Status = *status;
    params.Aid = entry->WlanIdx;
    params.VendorFlags = entry->Ap.LegacyVendorByte;
    params.P2p = p2p;
    params.Ht = ht;
    params.Vht = vht;
    params.He = he;
    params.Report = report;
    params.Reassoc = reassoc;
    params.Station = entry->Addr;
    params.OsIe = extra;
    params.OsIeLength = extraLength;
    ULONG length = 0;
    MgntPktConstructAPPeerAssocActionFrame(adapter, port, entry, &params, buffer, &length);
    (void)MlmeStaSendMgmtFrame(adapter, buffer, length, FALSE);
}

// Last step of an admission, after the response was sent. A refusal takes the station out of the
// firmware and the table; success resets its receive state and stamps the association time.
// ApAssocPeerAssocReqAction skips it when the OS still has to answer.
VOID ApAssocPostAssocProc(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR reassoc, USHORT status)
{
    UNREFERENCED_PARAMETER(reassoc);
    if (status != AP_STATUS_SUCCESS) {
        RemoveStation(adapter, port, entry);
        return;
    }
    // The receive duplicate records start over for the new association.
    std::memset(entry->RxSeqCache, 0xFF, sizeof(entry->RxSeqCache));
    std::memset(entry->FragCache, 0, sizeof(entry->FragCache));
    std::memset(entry->DupCache, 0, sizeof(entry->DupCache));
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    entry->Ap.AssocTime = static_cast<ULONG64>(now.QuadPart);
    // The key-exchange machine the group-owner roles would post to has no dispatcher: the OS runs the
    // access point's handshakes. The access point and group-owner roles run the empty hook here.
    if (port->OpMode == PORT_OP_MODE_SOFT_AP || port->OpMode == PORT_OP_MODE_GO) {
        (void)NdisCommonReturnZero();
    }
    if (port->PortType == WFD_GO) {
        MacTabAddPeer(adapter, port, entry, entry->Addr);
        port->GoHasClient = 1;  // the group owner serves a client from now on
    }
}

// Reopens admission for a station whose OS answer will not come. Without this, WaitingForOs would
// stay set and ApAssocPeerAssocReqAction would drop each further request. An entry that is already
// associated is left alone.
VOID ApAssocOsAnswerLost(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* station)
{
    if (adapter == nullptr || port == nullptr || station == nullptr) {
        return;
    }
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
    if (entry == nullptr || !ApIsStationEntry(port, entry) || entry->Dot11State == MAC_ENTRY_DOT11_ASSOCIATED) {
        return;
    }
    if (entry->Ap.WaitingForOs != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_AP, "the OS's answer for station %02X:%02X:%02X:%02X:%02X:%02X was lost",
                 station[0], station[1], station[2], station[3], station[4], station[5]);
    }
    entry->Ap.WaitingForOs = 0;
}

// Handles association and reassociation requests alike. The body is a single-pass loop, so that
// any break reaches the release of the buffers at the end; a plain return after the allocations
// would leak them.
VOID ApAssocPeerAssocReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    const UCHAR reassoc = elem->MsgType == AP_MT2_PEER_REASSOC_REQ ? 1 : 0;
    PVOID p2pBuffer = nullptr;
    PVOID wpsBuffer = nullptr;
    if (PlatformAllocateMemory(adapter, &p2pBuffer, AP_P2P_IE_BUFFER, TAG_ZV00) != STATUS_SUCCESS) {
        return;
    }
    if (PlatformAllocateMemory(adapter, &wpsBuffer, AP_WPS_IE_BUFFER, TAG_ZV00) != STATUS_SUCCESS) {
        PlatformFreeMemory(p2pBuffer, AP_P2P_IE_BUFFER);
        return;
    }
    AP_ASSOC_REQ_INFO* request = nullptr;
    PVOID requestMemory = nullptr;
    if (PlatformAllocateMemory(adapter, &requestMemory, sizeof(AP_ASSOC_REQ_INFO), TAG_ZV00) == STATUS_SUCCESS) {
        request = static_cast<AP_ASSOC_REQ_INFO*>(requestMemory);
        // The parser gets these buffers through the request record. The record does not own them,
        // so they are released separately below.
        request->P2pIe = static_cast<PUCHAR>(p2pBuffer);
        request->WpsIe = static_cast<PUCHAR>(wpsBuffer);
    }
    const UCHAR* frame = elem->Msg;
    const ULONG frameLen = elem->MsgLen;
    do {
        if (request == nullptr) {
            break;
        }
        const BOOLEAN parsed = reassoc ? ApSanityPeerReassocReqSanity(adapter, port, frame, frameLen, request)
                                       : ApSanityPeerAssocReqSanity(adapter, port, frame, frameLen, request);
        if (!parsed) {
            break;
        }
        const AP_PORT_BLOCK& ap = port->Ap;
        // The length is compared first, so memcmp sees equal sizes. A wrong SSID or a listed-out
        // address is ignored without a response.
        if (request->SsidLen != ap.SsidLen || std::memcmp(request->Ssid, ap.Ssid, ap.SsidLen) != 0 ||
            !ApCheckAccessControlList(adapter, request->Addr2)) {
            break;
        }
        PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, request->Addr2);
        if (entry == nullptr) {
            break;
        }
        AP_ENTRY_BLOCK& e = entry->Ap;
        e.OpModeNotify = request->OpModePresent;
        e.OpModeField = request->OpMode;
        entry->OpModeWidth = static_cast<UCHAR>(request->OpMode & 0x3);
        // Stations repeat requests that are not answered quickly. Dropping the repeat keeps the OS
        // from being asked twice and a finished association from being rebuilt.
        if (entry->Dot11State == MAC_ENTRY_DOT11_ASSOCIATED || e.WaitingForOs) {
            break;
        }
        e.OsAccepted = 0;
        e.OsStatus = 1;
        UCHAR highest = 0;
        for (UCHAR i = 0; i < request->RateCount; ++i) {
            // The basic-rate bit must go before the comparison: 0x82 (1 Mb/s, basic) would
            // otherwise count as 130 and beat 108, which is 54 Mb/s.
            const UCHAR rate = static_cast<UCHAR>(request->Rates[i] & 0x7F);
            highest = rate > highest ? rate : highest;
        }
        e.RateCount = request->RateCount;
        std::memcpy(e.Rates, request->Rates, request->RateCount);
        entry->ListenInterval = request->ListenInterval;
        // Works on the rates stored just above, so it cannot move ahead of them.
        ApAssocSetLegacyRateFlags(entry);
        // The station's HE facts are agreed into a record of its own: the station link's record
        // (adapter-wide) stays the station port's.
        NEGOTIATED_LINK_CAPS heAgreement = {};
        bool heAgreed = false;
        if (port->HeEnabled && request->HePresent && ChipRunsHe(adapter)) {
            // The agreement starts from the station's own MCS maps, and the check that follows
            // works on this same record.
            for (ULONG i = 0; i < HE_MCS_MAPS; ++i) {
                heAgreement.HeMcsMap[i] = request->HeCap.McsMap[i];
            }
            heAgreed = QZCheckHeInto(adapter, port, entry->WlanIdx, &request->HeCap, nullptr, FALSE, nullptr, nullptr,
                                     &heAgreement) != FALSE;
        }
        // Bit 2 of the first Extended Capabilities byte announces extended channel switching. The
        // length test comes first because the element may be absent. The field follows the latest
        // request, so it is rewritten even to 0.
        port->Ap.EcsClient =
            SupportsExtChannelSwitch(port) && request->ExtCapLen >= 1 && (request->ExtCap[0] & 0x04) != 0 ? 1 : 0;
        USHORT aid = 0;
        USHORT status = APBuildAssociation(adapter, port, entry, request, highest, &aid);
        // APBuildAssociation returns early on a refusal, before its own call of this; here it runs
        // for every outcome.
        MlmeInfoSetSupportMCS(adapter, port, FALSE, entry, request->Rates, request->RateCount, nullptr, 0, nullptr,
                              nullptr, request->HtPresent ? request->HtCap : nullptr, request->HtPresent);
        if (InteropName(entry)) {
            (void)QzCmdSendStaRecUpdate(adapter, port, entry, nullptr);
        }
        RecordPhyTypes(adapter, port, entry, request, heAgreed ? &heAgreement : nullptr);
        const UCHAR ht = request->HtPresent;
        const UCHAR vht = request->VhtPresent;
        // Read after RecordPhyTypes, which has just set or cleared it, so the response shows HE
        // only if it was agreed.
        const UCHAR he = entry->Ap.HeFlag;
        const UCHAR p2p = request->P2pIeLen != 0 ? 1 : 0;
        // These roles leave the decision to the OS. ProvisioningState is read through a reference,
        // so a change made during APBuildAssociation is seen here.
        if (status == AP_STATUS_SUCCESS && (port->OpMode == PORT_OP_MODE_SOFT_AP || port->PortType == WFD_GO) &&
            ap.ProvisioningState != AP_PROVISIONING_WPS) {
            // Set before the event is raised, so that an answer arriving while the call still runs
            // finds the station waiting.
            e.WaitingForOs = 1;
            UCHAR peer[7];
            std::memcpy(peer, request->Addr2, MAC_ADDR_LEN);
            // The seventh byte tells the OS side whether this was a reassociation. The frame is
            // passed without its MAC header.
            peer[6] = reassoc;
            (void)WdiEventIndicationApAssociationRequestReceived(adapter, port, peer, frame + MGMT_HEADER_SIZE,
                                                                 frameLen - MGMT_HEADER_SIZE, nullptr, 0);
            break;
        }
        // Refusals, provisioning stations and clients of a driver-run group are answered here
        // directly. The call may replace status, so the next line must use the updated value.
        ApAssocSendAssocRspAction(adapter, port, entry, reassoc, &status, 0, p2p, ht, vht, he, nullptr, 0);
        ApAssocPostAssocProc(adapter, port, entry, reassoc, status);
    } while (false);
    if (requestMemory != nullptr) {
        PlatformFreeMemory(requestMemory, sizeof(AP_ASSOC_REQ_INFO));
    }
    PlatformFreeMemory(wpsBuffer, AP_WPS_IE_BUFFER);
    PlatformFreeMemory(p2pBuffer, AP_P2P_IE_BUFFER);
}

// Undoes an admission at the station's request. Reports and group bookkeeping come first, then the
// firmware record and the pending frames, and the table entry last, since the steps before it
// still need its indexes.
VOID ApAssocPeerDisassocReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    UCHAR station[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!ApSanityPeerDisassocSanity(adapter, elem->Msg, elem->MsgLen, station, &reason)) {
        return;
    }
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
    // The entry found by address must be the one the frame was received for. If the station was
    // removed and admitted again under another index while the frame sat in the queue, the old
    // frame is dropped.
    if (entry == nullptr || elem->WlanIdx >= MAC_TABLE_POOL_SIZE || entry->WlanIdx == 0 ||
        entry->WlanIdx != elem->WlanIdx) {
        return;
    }
    APPlatformIndicateDisassociationStatus(adapter, port, station, kPeerDisassocStatusBase + reason, kPeerDisassocSource);
    if (port->OpMode == PORT_OP_MODE_GO || (port->Active && port->PortType == WFD_GO)) {
        if (SupportsExtChannelSwitch(port)) {
            // The client no longer follows the group's switch: no absence of the group waits for it,
            // and the transmission a switch held goes on.
            port->Ap.EcsClient = 0;
            KIRQL grantIrql;
            // BssAbsent is changed under the grant lock. The lock is released before the transmit
            // hold is lifted, so the flag call does not run at raised level.
            KeAcquireSpinLock(&port->Grant.Lock, &grantIrql);
            port->Grant.BssAbsent = 0;
            KeReleaseSpinLock(&port->Grant.Lock, grantIrql);
            AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);  // the MLME thread: passive level
        }
        GoDeleteClient(adapter, port, entry, station);
    }
    // The state is changed before the update command, which is given the entry, so the firmware
    // learns of the departure before its record is removed.
    entry->Dot11State = MAC_ENTRY_DOT11_UNAUTHENTICATED;
    (void)QzCmdSendStaRecUpdate(adapter, port, entry, nullptr);
    (void)QzCmdSendStaRecRemove(adapter, 0, entry->StaRecIdx, port->BssIndex);
    PlatformIndicateTxAbortPendingPacketsByPeerAddr(adapter, static_cast<USHORT>(port->PortNumber), station);
    (void)MacTableDeleteAndResetEntry(adapter, port, elem->WlanIdx, station, TRUE);
    // Discovery results are started afresh unless a Wi-Fi Direct client link is still up. Without
    // a control block there is no such link, and the table is reset too.
    if (adapter->P2pBlock == nullptr || (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_CLIENT_UP) == 0) {
        P2pDiscoTabInit(adapter);
    }
}

VOID ApAssocDisassocReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    // The message is the station's address in 6 bytes followed by a 2-byte reason, so anything
    // under 8 bytes is ignored.
    if (port == nullptr || elem->MsgLen < MAC_ADDR_LEN + 2) {
        return;
    }
    // While the radio is shared in time, the frame waits until the port's channel is on the air again:
    // sent while the radio serves the other channel, the station would never hear it.
    if (ReadOnce(adapter->MccActive) != 0) {
        (void)MultiChannelWaitForChannelGrant(adapter, port);
    }
    (void)ApSendMgmtFrame(adapter, port, DOT11_SUBTYPE_DISASSOC, elem->Msg, elem->Msg + MAC_ADDR_LEN, 2);
}

// Answers a frame from a station that is not associated. A station still in the table is queued
// for cleanup, and the address is sent a disassociation and then a deauthentication whether or not
// it was known.
VOID ApAssocClass3ErrorAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address)
{
    if (adapter == nullptr || port == nullptr || address == nullptr) {
        return;
    }
    if (MacTableLookup(adapter, port, address) != nullptr) {
        UCHAR body[8];
        std::memcpy(body, address, MAC_ADDR_LEN);
        // The body is the address followed by the reason with its low byte first. The removal is
        // left to the state machine's queue instead of being done here.
        body[6] = AP_REASON_CLASS2_FRAME;
        body[7] = 0;
        (void)MlmeEnqueue(adapter, port, MLME_AP_ASSOC_STATE_MACHINE, AP_MT2_PEER_CLEANUP, sizeof(body), body);
    }
    // Both frames or neither: the second buffer is taken before the first frame leaves.
    PUCHAR first = nullptr;
    PUCHAR second = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApAssoc, &first)) || first == nullptr) {
        return;
    }
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApAssoc, &second)) || second == nullptr) {
        MlmeFreeMemory(adapter, first);
        return;
    }
    const UCHAR reason[2] = {AP_REASON_CLASS3_FRAME, 0};
    ULONG lengths[2] = {};
    PUCHAR buffers[2] = {first, second};
    const ULONG subtypes[2] = {DOT11_SUBTYPE_DISASSOC, DOT11_SUBTYPE_DEAUTH};
    // Both frames are complete before the first is sent. They share the reason and the addresses
    // and differ in the subtype alone.
    for (int i = 0; i < 2; ++i) {
        HEADER_802_11 header;
        BuildMgmtMacHeader(adapter, port, &header, subtypes[i], 0, address, port->Bssid);
        BuildFrameFromParts(buffers[i], &lengths[i], static_cast<ULONG>(sizeof(header)), &header,
                            static_cast<ULONG>(sizeof(reason)), reason, END_OF_ARGS);
    }
    for (int i = 0; i < 2; ++i) {
        (void)MlmeStaSendMgmtFrame(adapter, buffers[i], lengths[i], FALSE);
    }
}
