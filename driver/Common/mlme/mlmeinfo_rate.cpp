// Transmit rate selection.
#include "Common/mlme/mlmeinfo_rate.h"

#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "hal/common/hal_chip.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The position in this table is the rate index used throughout: 0 to 3 are the CCK rates, 4 to 11
// the OFDM rates. SetLegacy derives mode and MCS from that split, so entries may not be reordered.
constexpr UCHAR kLegacyCodes[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
constexpr ULONG kModeCck = 0;
constexpr ULONG kModeOfdm = 1;
constexpr ULONG kModeHtMixed = 2;
constexpr ULONG kModeHtGreenfield = 3;
constexpr ULONG kModeVht = 4;
constexpr ULONG kModeHe = 5;
constexpr ULONG kNetworkAdhoc = 2;
// The value of a stream's two-bit field in a VHT or HE MCS map that says the stream is not
// supported.
constexpr UCHAR kNotSupported = 3;

// The word of a legacy index: CCK below 4, OFDM from 4.
void SetLegacy(PMP_ADAPTER adapter, PHY_CFG* word, LONG index)
{
    // Each mode counts its MCS from 0, so the OFDM offset is taken off: index 7 (code 36, 18
    // Mbit/s) becomes OFDM MCS 3, and index 3 stays CCK MCS 3.
    if (index <= RATE_INDEX_CCK_LAST) {
        WRITE_PHY_CFG_MODE(adapter, word, kModeCck);
        WRITE_PHY_CFG_MCS(adapter, word, static_cast<ULONG>(index));
    } else {
        WRITE_PHY_CFG_MODE(adapter, word, kModeOfdm);
        WRITE_PHY_CFG_MCS(adapter, word, static_cast<ULONG>(index - RATE_INDEX_OFDM_FIRST));
    }
}

// These two predicates do not cover all modes; for the remaining ones MlmeUpdateTxRates decides by
// channel and band.
BOOLEAN ModeFloorIsCck(ULONG mode) { return static_cast<BOOLEAN>(mode == 0 || mode == 1 || mode == 9); }
BOOLEAN ModeFloorIsOfdm(ULONG mode)
{
    return static_cast<BOOLEAN>(mode == 2 || mode == 4 || mode == 6 || mode == 7 || mode == 8 || mode == 10 || mode == 12);
}

// The first port's infrastructure link counts for the other ports too, because the negotiated
// rates in ConnectRates belong to the adapter and not to a port.
BOOLEAN HasLink(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMP_PORT first = adapter->PortList[0];
    return static_cast<BOOLEAN>((ReadOnce(port->ConnectionFlags) & (PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_ADHOC_LINK_UP)) != 0 ||
                                (first != nullptr && (ReadOnce(first->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0));
}

// Same layout as the MCS set of the HT Capabilities element: MCS 15 is bit 7 of byte 1.
BOOLEAN HasMcs(const UCHAR* set, ULONG mcs) { return static_cast<BOOLEAN>((set[mcs / 8] & (1u << (mcs % 8))) != 0); }

}  // namespace

// Maps a rate code to its table index, ignoring the basic-rate bit: 0x8B becomes 11 and gives 2. A
// code outside the table gives -1, which callers treat differently: MlmeUpdateTxRates counts it as
// index 0 in the rate lists, KOVAUpdateMlmeRate skips it.
LONG RateCodeToIndex(UCHAR code)
{
    const UCHAR c = static_cast<UCHAR>(code & 0x7F);
    for (LONG i = 0; i < 12; ++i) {
        if (kLegacyCodes[i] == c) {
            return i;
        }
    }
    return -1;
}

// Computes the port's legacy rate words. The configured rates give a ceiling, the negotiated or
// own rate lists give the highest and lowest index under it, and the results go to TxPhy and the
// peer entry. Unless a station has just linked up, the management rate is then chosen and put into
// the own entry.
VOID MlmeUpdateTxRates(PMP_ADAPTER adapter, PMP_PORT port, UCHAR linkUp)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    PORT_RATE_BLOCK& r = port->Rate;
    // Either lookup may give null; the steps that write to an entry are then skipped while the
    // port's own words are still updated.
    PMAC_TABLE_ENTRY own0 = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_OWN_BSS);
    PMAC_TABLE_ENTRY own1 = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
    // 2. The configured list (the desired rates the PHY mode loaded): the carried index starts at 4, and
    // the highest configured index is the largest value it takes after a byte (an 11b list gives 3; a
    // list that begins with a byte outside the table gives at least 4).
    LONG carried = RATE_INDEX_OFDM_FIRST;
    LONG highestCfg = 0;
    ULONG recognised = 0;
    for (UCHAR code : port->Mlme.Conn.DesiredRates) {
        const LONG i = RateCodeToIndex(code);
        if (i >= 0) {
            carried = i;
            ++recognised;
        }
        // An unknown code repeats the index carried from the last known one. That is why {2, 4,
        // 11, 22} followed by zeros stays at 3 and is not lifted into the OFDM range.
        highestCfg = carried > highestCfg ? carried : highestCfg;
    }
    // 3. Caps.
    const ULONG mode = port->WirelessMode;
    // An ad hoc station in mode 0 without the OFDM setting is held to the CCK rates, even if its
    // configured list reaches higher.
    if (adapter->RegistryBlock.NetworkType == kNetworkAdhoc && mode == 0 && adapter->WorkingCfg.AdhocOfdm == 0 &&
        highestCfg >= RATE_INDEX_OFDM_FIRST && port->OpMode == PORT_OP_MODE_STATION) {
        highestCfg = RATE_INDEX_CCK_LAST;
    }
    // With Ch14BOnly set, channel 14 is limited to the 802.11b rates.
    if (port->Cfg.Ch14BOnly != 0 && port->Channel.PrimaryChannel == 14) {
        highestCfg = RATE_INDEX_CCK_LAST;
    }
    r.MaxCfgIndex = static_cast<UCHAR>(highestCfg);
    // 4.
    r.TxPhy[0] = r.TxPhy[1] = r.TxPhy[2] = 0;
    if (recognised >= 2) {
        r.Status |= RATE_STATUS_OFDM;
    } else {
        r.Status &= ~RATE_STATUS_OFDM;
    }
    // A byte copy of the status bit, taken after the bit is settled so that the two agree.
    r.OfdmInUse = static_cast<UCHAR>((r.Status & RATE_STATUS_OFDM) != 0 ? 1 : 0);
    // 5. The rate lists.
    const BOOLEAN link = HasLink(adapter, port);
    const MLME_CONN_PORT_BLOCK& own = port->Mlme.Conn;  // the port's own rate sets of its PHY mode
    // Linked, the lists are those negotiated with the peer; otherwise they are the port's own. One
    // value of link serves the pointers and the lengths, so a length cannot be paired with the
    // wrong list.
    const UCHAR* lists[2] = {link ? adapter->ConnectRates.SupRates : own.SupRate, link ? adapter->ConnectRates.ExtRates : own.ExtRate};
    const UCHAR lengths[2] = {link ? adapter->ConnectRates.SupRatesLen : own.SupRateLen,
                              link ? adapter->ConnectRates.ExtRatesLen : own.ExtRateLen};
    // Both start at the opposite end so that the first rate replaces them. If both lists are
    // empty, lowest stays at RATE_INDEX_MAX and highest at 0.
    LONG lowest = RATE_INDEX_MAX;
    LONG highest = 0;
    for (ULONG l = 0; l < 2; ++l) {
        // RATE_LIST_MAX bounds the walk whatever length is stored.
        for (ULONG k = 0; k < lengths[l] && k < RATE_LIST_MAX; ++k) {
            LONG i = RateCodeToIndex(lists[l][k]);
            i = i < 0 ? 0 : i;  // a membership selector or an unknown code counts as index 0
            lowest = i < lowest ? i : lowest;
            highest = i > highest ? i : highest;
        }
    }
    // 6-7.
    const LONG usable = highest < highestCfg ? highest : highestCfg;
    r.MaxIndex = static_cast<UCHAR>(usable);
    r.MinIndex = static_cast<UCHAR>(lowest);
    SetLegacy(adapter, &r.TxPhy[1], usable);
    SetLegacy(adapter, &r.TxPhy[2], lowest);
    r.TxPhy[0] = r.TxPhy[1];
    // 8.
    if (own1 != nullptr) {
        const ULONG entryMode = READ_PHY_CFG_MODE(adapter, &own1->PhyCfgData);
        // Only an entry that already uses a legacy mode is overwritten here, so an HT, VHT or HE
        // word in it survives.
        if ((r.Status & RATE_STATUS_OFDM) == 0 && (entryMode == kModeCck || entryMode == kModeOfdm)) {
            WriteOnce(own1->PhyCfgData, r.TxPhy[0]);  // the transmit path reads it whole
        }
        if (linkUp != 0 && port->OpMode == PORT_OP_MODE_STATION) {
            // The assignments below replace whole words, bandwidth included, so the entry's
            // bandwidth is saved first and put back into all three.
            const ULONG bandwidth = READ_PHY_CFG_BW(adapter, &own1->PhyCfgData);
            WriteOnce(own1->PhyCfgData, r.TxPhy[0]);
            own1->PhyCfgHighest = r.TxPhy[1];
            own1->PhyCfgLowest = r.TxPhy[2];
            WRITE_PHY_CFG_BW(adapter, &own1->PhyCfgData, bandwidth);
            WRITE_PHY_CFG_BW(adapter, &own1->PhyCfgHighest, bandwidth);
            WRITE_PHY_CFG_BW(adapter, &own1->PhyCfgLowest, bandwidth);
            // A station that has just linked up leaves here, so its management word and the own
            // entry keep their earlier values.
            return;
        }
    }
    // 9. The management rate.
    LONG mgmt = 0;
    if (ModeFloorIsCck(mode)) {
        mgmt = 0;
    } else if (ModeFloorIsOfdm(mode)) {
        mgmt = RATE_INDEX_OFDM_FIRST;
    } else {
        // Mixed-band modes follow the channel: the CCK floor on 2.4 GHz, and OFDM elsewhere, where
        // CCK is not used. The band is tested as well because 6 GHz channel numbers also start at
        // 1.
        mgmt = (port->Channel.PrimaryChannel <= 14 && port->Channel.Band == BAND_24G) ? 0 : RATE_INDEX_OFDM_FIRST;
    }
    SetLegacy(adapter, &r.MgmtPhy, mgmt);
    r.MgmtIndex = static_cast<UCHAR>(mgmt);
    // 10.
    if (own0 != nullptr) {
        WriteOnce(own0->PhyCfgData, r.MgmtPhy);
        // The own entry's OFDM rate is raised to MCS 4, 24 Mbit/s, while MgmtPhy itself stays at 6
        // Mbit/s. In CCK mode both use 1 Mbit/s.
        WRITE_PHY_CFG_MCS(adapter, &own0->PhyCfgData, READ_PHY_CFG_MODE(adapter, &own0->PhyCfgData) == kModeOfdm ? 4 : 0);
    }
    // 11.
    r.MgmtIndexCopy = r.MgmtIndex;
}

// Builds the HT, VHT or HE transmit word from what both sides support, field by field in the
// highest-rate word, then copies it to TxPhy[0] and the peer's entry. The words are not cleared
// first, so a field that is not rewritten keeps its earlier value. The 40 MHz choice reads
// ConnectRates.Advertised, which KOVACheckHt fills, so that has to run before this for a new link.
VOID MlmeUpdateHtVhtTxRates(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    PORT_RATE_BLOCK& r = port->Rate;
    CONNECT_RATES& c = adapter->ConnectRates;
    PHY_CFG& w = r.TxPhy[RATE_WORD_HIGHEST];
    // The port's own VHT capabilities and the maps it transmits with (VHT and HE up to 80 MHz).
    const ULONG ownVhtCap = port->Rlm.Vht.OwnCap.VhtCapInfo;
    const USHORT ownVhtMap = port->Rlm.Vht.OwnCap.TxMcsMap;
    const USHORT ownHeMap = port->Rlm.He.TxMcs80;
    // 1. The other side.
    BOOLEAN heMode = FALSE;
    USHORT otherCap;
    const UCHAR* otherMcs;
    ULONG stbc = 0;
    const BOOLEAN heChip = HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_HE_6GHZ);
    if (HasLink(adapter, port)) {
        // Every one of these conditions must hold: the port's switch, the chip, the band settings
        // and a peer that is HE.
        heMode = static_cast<BOOLEAN>(port->HeEnabled == 1 && heChip && adapter->Only24G == 0 &&
                                      (adapter->RegistryBlock.Config_6G & 1) != 0 && adapter->Chip6GhzCapable != 0 &&
                                      c.HeFlag == 1);
        if (heMode) {
            // In HE mode the port's own HT settings stand in for the peer's, so the pairwise tests
            // below reduce to the port's own bits.
            otherCap = r.HtSetting;
            otherMcs = r.McsSet;
        } else {
            if (c.HtPresent == 0) {
                // A linked peer without HT leaves the legacy words of MlmeUpdateTxRates as they
                // are.
                return;
            }
            otherCap = c.HtCapInfo;
            otherMcs = c.HtMcsSet;
        }
        // Bit 7 of the capability information is transmit STBC, and it has to be set on both
        // sides.
        stbc = ((r.HtSetting & 0x80) != 0 && (otherCap & 0x80) != 0) ? 1 : 0;
    } else {
        if (r.HtEnable == 0) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "MlmeUpdateHtVhtTxRates: HT off");
            return;
        }
        otherCap = r.HtSetting;
        otherMcs = r.McsSet;
        const BOOLEAN capable = static_cast<BOOLEAN>((r.VhtEnable == 1 && (ownVhtCap & 0x80) != 0) ||
                                                     (r.HtEnable == 1 && (r.HtSetting & 0x80) != 0));
        // The high four bits of AntennaPath must be at least 2: 0x22 allows STBC, 0x11 does not.
        stbc = capable && ((ReadOnce(adapter->AntennaPath) >> 4) & 0xF) >= 2 ? 1 : 0;
    }
    // 2. STBC and mode. On a port linked to an access point the port's HE switch gives the HE mode
    // only when that access point is HE itself: a VHT or HT access point is not sent HE frames, and
    // the link speed the OS is told is read from the table of the mode the link uses.
    WRITE_PHY_CFG_STBC(adapter, &w, stbc);
    // Unlike HasLink this looks at the port's own link only, so a link on the first port does not
    // decide another port's HE switch.
    const BOOLEAN ownLink = static_cast<BOOLEAN>(
        (ReadOnce(port->ConnectionFlags) & (PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_ADHOC_LINK_UP)) != 0);
    const BOOLEAN heSwitch = static_cast<BOOLEAN>(port->HeEnabled == 1 && (!ownLink || c.HeFlag == 1));
    ULONG mode;
    if (heSwitch || heMode) {
        mode = kModeHe;
    } else if (r.VhtEnable == 1) {
        // Greenfield needs bit 4 on both sides; a single side without it falls back to mixed mode.
        mode = kModeVht;
    } else if ((r.HtSetting & 0x10) != 0 && (otherCap & 0x10) != 0) {
        mode = kModeHtGreenfield;
    } else {
        mode = kModeHtMixed;
    }
    WRITE_PHY_CFG_MODE(adapter, &w, mode);
    // 3. Bandwidth.
    if (heMode) {
        WRITE_PHY_CFG_BW(adapter, &w, port->Channel.Bandwidth);
    } else if (r.VhtEnable == 1) {
        // Bits 2 and 3 of the VHT capabilities hold the supported width set, and the smaller of
        // the two sides counts: own 1 against 0 gives 0, so 160 MHz is ruled out.
        const ULONG ownWidth = (ownVhtCap >> 2) & 0x3;
        const ULONG otherWidth = (c.VhtCap >> 2) & 0x3;
        const ULONG cw = ownWidth < otherWidth ? ownWidth : otherWidth;
        if (cw == 1 || cw == 2) {
            WRITE_PHY_CFG_BW(adapter, &w, BW_160);
        } else if (cw == 0) {
            if (HasLink(adapter, port)) {
                // An operation width of 0 means the BSS runs at 20 or 40 MHz in spite of VHT, and
                // the advertised HT 40 MHz bit then picks between them.
                WRITE_PHY_CFG_BW(adapter, &w, c.VhtOpWidth != 0 ? BW_80 : ((c.Advertised.CapInfo & 0x2) != 0 ? BW_40 : BW_20));
            } else {
                WRITE_PHY_CFG_BW(adapter, &w, BW_80);
            }
        } else {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "MlmeUpdateHtVhtTxRates: channel width field 3 leaves the bandwidth");
        }
    } else {
        WRITE_PHY_CFG_BW(adapter, &w, (r.HtEnable == 1 && (c.Advertised.CapInfo & 0x2) != 0) ? BW_40 : BW_20);
    }
    if (port->OpMode == PORT_OP_MODE_SOFT_AP || port->OpMode == PORT_OP_MODE_AP) {
        // For access point modes the configured width replaces whatever was chosen above. It is a
        // three-bit field from bit 11, so 0x0800 gives 1.
        WRITE_PHY_CFG_BW(adapter, &w, (r.ApConfigWord >> 11) & 0x7);
    }
    // 4. Short guard interval by the bandwidth now in the word.
    ULONG sgi = 0;
    // The width is read back from the word because step 3 may have left it unchanged or the access
    // point setting may have replaced it.
    switch (READ_PHY_CFG_BW(adapter, &w)) {
    case BW_20:
        sgi = ((r.HtSetting & 0x20) != 0 && (otherCap & 0x20) != 0) ? 1 : 0;
        break;
    case BW_40:
        sgi = ((r.HtSetting & 0x40) != 0 && (otherCap & 0x40) != 0) ? 1 : 0;
        break;
    case BW_80:
        sgi = (ownVhtCap & 0x20) != 0 ? 1 : 0;
        break;
    case BW_160:
        sgi = (ownVhtCap & 0x40) != 0 ? 1 : 0;
        break;
    default:
        break;
    }
    WRITE_PHY_CFG_SHORT_GI(adapter, &w, sgi);
    // 5. MCS and streams.
    if (c.LinkVht == 1 || heMode) {
        const USHORT own = heMode ? ownHeMap : ownVhtMap;
        const USHORT other = heMode ? c.HeMcsMap : c.VhtMcsMap;
        ULONG cfield;
        ULONG nss;
        // An MCS map has two bits per stream, the first stream lowest. The second stream is tried
        // first: own 0xFFFA and other 0xFFF5 give 2 and 1, the smaller is 1, hence MCS 8 in VHT or
        // 9 in HE, with NSS 1 for two streams.
        if (((own >> 2) & 3) != kNotSupported && ((other >> 2) & 3) != kNotSupported) {
            const ULONG a = (own >> 2) & 3, b = (other >> 2) & 3;
            cfield = a < b ? a : b;
            nss = 1;
        } else if ((own & 3) != kNotSupported && (other & 3) != kNotSupported) {
            const ULONG a = own & 3, b = other & 3;
            cfield = a < b ? a : b;
            nss = 0;
        } else {
            // Field 3 selects the last table entry, MCS 0, and the stream count already in the
            // word is written back unchanged.
            cfield = 3;
            nss = READ_PHY_CFG_NSS(adapter, &w);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "MlmeUpdateHtVhtTxRates: no common stream in the MCS maps");
        }
        // Indexed by the map field: 0, 1 and 2 stand for a highest MCS of 7, 8 or 9 in VHT and of
        // 7, 9 or 11 in HE.
        static constexpr ULONG kMcsVht[4] = {7, 8, 9, 0};
        static constexpr ULONG kMcsHe[4] = {7, 9, 11, 0};
        WRITE_PHY_CFG_MCS(adapter, &w, heMode ? kMcsHe[cfield] : kMcsVht[cfield]);
        WRITE_PHY_CFG_NSS(adapter, &w, nss);
    } else {
        // The search runs downward, so the first hit is the highest common MCS. MCS 15 gives NSS
        // 1, which is two streams. Without a common MCS the word keeps its MCS and NSS.
        for (LONG mcs = 23; mcs >= 0; --mcs) {
            if (HasMcs(r.McsSet, static_cast<ULONG>(mcs)) && HasMcs(otherMcs, static_cast<ULONG>(mcs))) {
                WRITE_PHY_CFG_MCS(adapter, &w, static_cast<ULONG>(mcs));
                WRITE_PHY_CFG_NSS(adapter, &w, static_cast<ULONG>(mcs / 8));
                break;
            }
        }
    }
    // 6. The lowest-rate word.
    WRITE_PHY_CFG_BW(adapter, &r.TxPhy[2], 0);
    WRITE_PHY_CFG_MCS(adapter, &r.TxPhy[2], 0);
    WRITE_PHY_CFG_STBC(adapter, &r.TxPhy[2], 0);
    WRITE_PHY_CFG_SHORT_GI(adapter, &r.TxPhy[2], 0);
    // 7. Station ports with an HT MCS set of their own.
    if (port->PortType == EXTSTA && r.McsSet[0] != 0xFF) {
        // MCS 32 is written first and stands only if the search below finds no common MCS from 0
        // to 23.
        if (r.Mcs32 != 0) {
            WRITE_PHY_CFG_MCS(adapter, &w, 32);
            WRITE_PHY_CFG_MCS(adapter, &r.TxPhy[2], 32);
        }
        for (LONG mcs = 23; mcs >= 0; --mcs) {
            if (HasMcs(r.McsSet, static_cast<ULONG>(mcs)) && HasMcs(otherMcs, static_cast<ULONG>(mcs))) {
                WRITE_PHY_CFG_MCS(adapter, &w, static_cast<ULONG>(mcs));
                // Both words get the same MCS, so a station limited to part of the set has no
                // lower fallback: own 0x08 and peer 0xFF in byte 0 give MCS 3 for both.
                WRITE_PHY_CFG_MCS(adapter, &r.TxPhy[2], static_cast<ULONG>(mcs));
                break;
            }
        }
    }
    // 8. An HE link keeps its HE mode (its MCS is an HE MCS, meaningless in the HT table).
    r.TxPhy[0] = w;
    if (c.LinkVht == 0 && !heMode) {
        WRITE_PHY_CFG_MODE(adapter, &r.TxPhy[0], kModeHtMixed);
    }
    // 9. The peer's entry.
    if (wlanIndex < MAC_TABLE_POOL_SIZE && (ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0) {
        PMAC_TABLE_ENTRY entry = &adapter->MacTabPool.Entries[wlanIndex];
        // Written in one store because the transmit path reads this word whole.
        WriteOnce(entry->PhyCfgData, r.TxPhy[0]);
        entry->PhyCfgHighest = r.TxPhy[1];
        entry->PhyCfgLowest = r.TxPhy[2];
        if (c.LinkVht == 0 && (entry->HtFlags & 0x8000) != 0) {
            if (r.HeCapValid != 0) {
                // The stream index counts from 0 and is the highest stream whose field is not 3:
                // map 0xFFFA has fields 2, 2, 3 and gives 1. If no stream checked is supported,
                // the earlier value stays.
                const USHORT m = ownHeMap;
                if (((m >> 4) & 3) != kNotSupported) {
                    entry->HighestStreamIndex = 2;
                } else if (((m >> 2) & 3) != kNotSupported) {
                    entry->HighestStreamIndex = 1;
                } else if ((m & 3) != kNotSupported) {
                    entry->HighestStreamIndex = 0;
                }
            } else {
                const USHORT m = ownVhtMap;
                if (((m >> 2) & 3) != kNotSupported) {
                    entry->HighestStreamIndex = 1;
                } else if ((m & 3) != kNotSupported) {
                    entry->HighestStreamIndex = 0;
                }
            }
            entry->CapabilityBytes[0] = r.HeCapBytes[0];
            entry->CapabilityBytes[1] = r.HeCapBytes[1];
            entry->Bandwidth = port->Channel.Bandwidth;
        }
    }
}

// Merges a peer's HT and VHT capabilities with the port's settings. The result goes to the peer's
// entry and to ConnectRates.Advertised, which MlmeUpdateHtVhtTxRates later reads. No lengths are
// passed, so htCap must point to a complete body, and vhtCap, if given, to MAC_ENTRY_VHT_CAP_SIZE
// bytes. A null htOp only rules out 40 MHz. FALSE means a bad argument or no entry, with nothing
// changed.
BOOLEAN KOVACheckHt(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, const UCHAR* htCap, const UCHAR* htOp,
                    UCHAR peerVht, const UCHAR* vhtCap)
{
    if (adapter == nullptr || port == nullptr || wlanIndex >= MAC_TABLE_POOL_SIZE || htCap == nullptr) {
        return FALSE;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "KOVACheckHt: no entry for WLAN index %u", static_cast<unsigned>(wlanIndex));
        return FALSE;
    }
    PORT_RATE_BLOCK& r = port->Rate;
    HT_ADVERTISED& adv = adapter->ConnectRates.Advertised;
    // The HT Capabilities body: capability information (2), A-MPDU parameters (1), MCS set (16),
    // extended capabilities (2), beamforming (4), ASEL (1).
    const USHORT peerInfo = static_cast<USHORT>(htCap[0] | (htCap[1] << 8));
    const UCHAR peerAmpdu = htCap[2];
    const USHORT peerExt = static_cast<USHORT>(htCap[19] | (htCap[20] << 8));
    // The port's own extended HT capability: the RD responder bit its HT setting put in its own element
    // from the reverse-direction switch.
    const bool ownRdResponder = ((r.HtCapBody[RATE_HT_CAP_EXT] | (r.HtCapBody[RATE_HT_CAP_EXT + 1] << 8)) & 0x800) != 0;
    // An access point of an IoT vendor (the authentication's mark from its address) is offered only
    // MCS 8-13 on the second stream and no short guard interval at 40 MHz.
    const bool limitSecondStream = port->Mlme.Conn.IotVendor != 0;
    // 2. Entry flags.
    ULONG flags = entry->HtFlags;
    if ((r.HtSetting & 0x400) != 0) {
        flags |= 0x8;
    }
    // The peer's bits move to other positions in the entry: short guard interval at 20 and 40 MHz,
    // transmit STBC, and receive STBC, where any nonzero stream count is enough.
    flags |= (peerInfo & 0x20) != 0 ? 0x10 : 0;
    flags |= (peerInfo & 0x40) != 0 ? 0x20 : 0;
    flags |= (peerInfo & 0x80) != 0 ? 0x100 : 0;
    flags |= (peerInfo & 0x300) != 0 ? 0x200 : 0;
    if (ownRdResponder && (peerExt & 0x800) != 0) {
        flags |= 0x1000;
    }
    entry->HtFlags = flags;
    // 3. Minimum MPDU start spacing.
    const UCHAR spacing = static_cast<UCHAR>((peerAmpdu >> 2) & 0x7);
    entry->MinMpduStartSpacing = spacing >= 5 ? spacing : 5;
    // 4. The A-MPDU limit (the block-ack buffer size).
    if ((port->OpMode == PORT_OP_MODE_STATION &&
         MlmeSyncGetRoleTypeByWlanIdx(port, wlanIndex) == MAC_ENTRY_KIND_PEER) ||
        port->OpMode == PORT_OP_MODE_CLIENT) {
        static constexpr USHORT kLimits[4] = {8, 16, 32, 64};
        // The low two bits are the peer's length exponent: 0x17 gives 3 and so 64. With a port
        // window of 32 the entry's limit becomes 32.
        const USHORT peerLimit = kLimits[peerAmpdu & 0x3];
        // The port's configured limit is its block-ack window (the low byte bounds an agreement).
        const USHORT portLimit = static_cast<USHORT>(port->BaWindowLimit & 0xFF);
        entry->AmpduLimit = portLimit < peerLimit ? portLimit : peerLimit;
    }
    // 5. The advertised MCS set.
    const ULONG txPaths = ReadOnce(adapter->AntennaPath) & 0xF;
    // Start values for the full set; the path count, the fixed MCS setting and the MCS 32
    // conditions narrow them further down.
    adv.McsSet[0] = 0xFF;
    adv.McsSet[2] = 0;
    adv.Mcs32 = 1;
    if (txPaths >= 2) {
        adv.McsSet[1] = limitSecondStream ? 0x3F : 0xFF;
        // A third stream needs the stream setting as well as at least two transmit paths, and is
        // withheld from a limited access point.
        if (!limitSecondStream && r.StreamSetting == 3) {
            adv.McsSet[2] = 0xFF;
        }
    } else {
        adv.McsSet[1] = 0;
    }
    // A fixed setting replaces the bytes chosen above, but only for streams the transmit paths can
    // carry.
    if ((r.RateConfig & RATE_CFG_FIXED_MCS) != 0) {
        adv.McsSet[0] = r.FixedMcs[0];
        if (txPaths >= 2) {
            adv.McsSet[1] = r.FixedMcs[1];
        }
        if (txPaths >= 3) {
            adv.McsSet[2] = r.FixedMcs[2];
        }
    }
    if ((r.RateConfig & RATE_CFG_NO_MCS32) != 0) {
        adv.Mcs32 = 0;
    }
    USHORT info = 0;
    // 6. LDPC.
    if (adapter->Cap.ChipTxLdpc == 1 && (r.HtSetting & 0x2000) != 0) {
        info |= 0x1;
    }
    // 7. 40 MHz.
    BOOLEAN forty = static_cast<BOOLEAN>(htOp != nullptr && (htOp[1] & 0x04) != 0 && (r.HtSetting & 0x1) != 0);
    if (forty && port->WirelessMode >= 5 && port->WirelessMode <= 14) {
        // Bw40Switch has one bit per band: bit 0 for channels up to 14, bit 1 for those above.
        const UCHAR bit = static_cast<UCHAR>(port->Channel.PrimaryChannel > 14 ? 0x2 : 0x1);
        forty = static_cast<BOOLEAN>((adapter->ConnectRates.Bw40Switch & bit) != 0);
    }
    if (forty && port->Channel.Band == BAND_24G &&
        !KOVACheck40MhzChannels(adapter, port->Channel.CentreChannel, port->Channel.PrimaryChannel)) {
        forty = FALSE;
        // The refusal is made lasting: with the two low bits gone later calls also stay at 20 MHz,
        // and the centre moves to the primary channel to match the narrower width.
        r.HtSetting = static_cast<USHORT>(r.HtSetting & ~0x3);
        port->Channel.CentreChannel = port->Channel.PrimaryChannel;
    }
    if (forty) {
        info |= 0x2;
    }
    // 8. The other advertised fields.
    info |= static_cast<USHORT>(peerInfo & r.HtSetting & 0x30);
    if ((peerInfo & r.HtSetting & 0x40) != 0 && !limitSecondStream) {
        info |= 0x40;
    }
    info |= static_cast<USHORT>(r.HtSetting & 0x080C);
    // The STBC directions cross over: the port's transmit bit 0x80 needs the peer's receive bit
    // 0x100, and the next test is the reverse.
    if ((peerInfo & 0x100) != 0 && (r.HtSetting & 0x80) != 0) {
        info |= 0x80;
    }
    if ((peerInfo & 0x80) != 0 && (r.HtSetting & 0x100) != 0) {
        info |= 0x100;
    }
    adv.CapInfo = info;
    adv.AmpduParams = static_cast<UCHAR>(r.AmpduParams & 0x1F);
    adv.ExtCap = static_cast<USHORT>(peerExt & 0x400);
    entry->HtExtCapability = adv.ExtCap;
    // Reverse direction needs both ends. The entry took its copy before this point, so agreement
    // shows there as bit 0x400, even if the peer left that bit out.
    if (ownRdResponder) {
        adv.ExtCap = static_cast<USHORT>(adv.ExtCap | (peerExt & 0x800));
        if ((adv.ExtCap & 0x800) != 0) {
            entry->HtExtCapability = static_cast<USHORT>(entry->HtExtCapability | 0x400);
        }
    }
    adv.TxBfCap = r.TxBfCap;
    for (ULONG i = 0; i < MAC_ENTRY_TXBF_CAP_SIZE; ++i) {
        // Offset 21 is the sum of the fields before it: 2 + 1 + 16 + 2.
        entry->TxBfCapability[i] = htCap[21 + i];
    }
    // MCS 32 exists only at 40 MHz, so it is withdrawn last, once the final width is known.
    if (!forty) {
        adv.Mcs32 = 0;
    }
    // 9. VHT.
    if (r.VhtEnable == 1 && peerVht == 1 && vhtCap != nullptr) {
        entry->VhtPresent = 1;
        for (ULONG i = 0; i < MAC_ENTRY_VHT_CAP_SIZE; ++i) {
            entry->VhtCapability[i] = vhtCap[i];
        }
    }
    return TRUE;
}

// Sets the management rate of the first port from the negotiated rates: the floor rate of its PHY
// mode if the peer lists it, otherwise the lowest rate it does list.
VOID KOVAUpdateMlmeRate(PMP_ADAPTER adapter, UCHAR channel)
{
    PMP_PORT port = adapter != nullptr ? adapter->PortList[0] : nullptr;
    PMAC_TABLE_ENTRY own0 = port != nullptr ? MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_OWN_BSS) : nullptr;
    if (own0 == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "KOVAUpdateMlmeRate: no own entry");
        return;
    }
    const ULONG mode = port->WirelessMode;
    LONG floor;
    if (mode == 0 || mode == 1 || mode == 9 || mode >= 13) {
        floor = 0;
    } else if (mode == 3 || mode == 5 || mode == 11) {
        // These modes span both bands, so the channel decides whether the floor is CCK or OFDM.
        floor = channel <= 14 ? 0 : RATE_INDEX_OFDM_FIRST;
    } else {
        floor = RATE_INDEX_OFDM_FIRST;
    }
    LONG index = RATE_INDEX_MAX;
    const CONNECT_RATES& c = adapter->ConnectRates;
    const UCHAR* lists[2] = {c.SupRates, c.ExtRates};
    const UCHAR lengths[2] = {c.SupRatesLen, c.ExtRatesLen};
    for (ULONG l = 0; l < 2; ++l) {
        // Reaching the floor ends both loops, so a later, lower rate cannot displace it.
        for (ULONG k = 0; k < lengths[l] && k < RATE_LIST_MAX && index != floor; ++k) {
            const LONG g = RateCodeToIndex(lists[l][k]);
            // A match with the floor also replaces a lower index. With floor 4 and rates 2, 4, 12
            // the index goes 11, 0, 0, 4. Unknown codes are skipped, and lists without a known
            // rate leave RATE_INDEX_MAX.
            if (g >= 0 && (g < index || g == floor)) {
                index = g;
            }
        }
    }
    SetLegacy(adapter, &port->Rate.MgmtPhy, index);
    WriteOnce(own0->PhyCfgData, port->Rate.MgmtPhy);
    // The entry takes the mode of the chosen rate but the lowest MCS of that mode: index 6 gives
    // MgmtPhy OFDM MCS 2 and the entry OFDM MCS 0.
    WRITE_PHY_CFG_MCS(adapter, &own0->PhyCfgData, 0);
}

// Tells whether both 20 MHz halves of a 40 MHz channel are in the adapter's channel list. The
// secondary half is derived from the centre, so the caller passes the centre and the primary
// channel, not the two halves.
BOOLEAN KOVACheck40MhzChannels(PMP_ADAPTER adapter, UCHAR centre, UCHAR primary)
{
    if (centre == primary) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "KOVACheck40MhzChannels: centre is the primary channel %u",
                 static_cast<unsigned>(primary));
        return FALSE;
    }
    UCHAR other;
    if (centre < primary) {
        // The centre lies two channel numbers from each half: primary 6 with centre 4 gives 2, and
        // primary 1 with centre 3 gives 5. A centre of 2 or less would go below channel 1, so it
        // becomes 0 and is refused below.
        other = static_cast<UCHAR>(centre <= 2 ? 0 : centre - 2);
    } else {
        other = static_cast<UCHAR>(centre + 2);
    }
    return static_cast<BOOLEAN>(other != 0 && ChannelIsInChannelList(adapter, primary, 1) &&
                                ChannelIsInChannelList(adapter, other, 1));
}
