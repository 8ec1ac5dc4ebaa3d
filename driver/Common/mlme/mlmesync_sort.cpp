// Candidate sorting: the score of a BSS, the candidate table of a connection or roam, the better-AP
// test, the preferred-SSID table's filling and the marking of an SSID's channels.
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmesync_sort.h"

#include "Common/mlme/mlmesync.h"

#include <cstring>

#include "Common/mlme/mlmesync_reposit.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

namespace {

// Selects the access points that a connection or roam may use and puts them in order.
// `BssTableSsidSort` runs the stored roaming candidates through SSID, BSSID, band and security
// filters, copies the survivors into the caller's table and then orders it by score, by band and
// by group target. The score is a sum of signal, radio type, bandwidth, load, channel use and
// band, and `CheckHasBetterAp` compares the current link with its rivals on the same scale.
// `scanSsidTabSort` collects the entries of one SSID from a given table, and
// `scanMarkSsidChannels` turns preferred-SSID entries into marks on the adapter's channel records.
constexpr ULONG kHlkAnyBssid = 0x2000;

// Two empty SSIDs are equal without the pointer being read, so `ssid` may be null when the length
// is 0. A length above `BSS_SSID_MAX` matches nothing, which keeps the compare inside the entry's
// array.
bool SsidEquals(const BSS_ENTRY& e, const UCHAR* ssid, UCHAR ssidLen)
{
    return e.SsidLen == ssidLen && ssidLen <= BSS_SSID_MAX && (ssidLen == 0 || std::memcmp(e.Ssid, ssid, ssidLen) == 0);
}

bool IsWep(ULONG cipher) { return cipher == DOT11_CIPHER_ALGO_WEP40 || cipher == DOT11_CIPHER_ALGO_WEP104 || cipher == DOT11_CIPHER_ALGO_WEP; }

bool SortIsZeroAddress(const UCHAR* a)
{
    for (int i = 0; i < 6; ++i) {
        if (a[i] != 0) {
            return false;
        }
    }
    return true;
}

// A BSS can announce two algorithms, and a match with either is enough.
bool Offers(const BSS_ENTRY& e, ULONG algorithm) { return e.AuthMode == algorithm || e.AuthModeAux == algorithm; }

// Unless either element announces mixed ciphers, the unicast cipher must be one of the group ciphers.
bool GroupCipherTest(const BSS_ENTRY& e, ULONG u)
{
    if (e.WpaCipher.MixedCipher || e.RsnCipher.MixedCipher) {
        return true;
    }
    return u == e.WpaCipher.GroupCipher || u == e.RsnCipher.GroupCipher;
}

bool RsnGroupTest(const BSS_ENTRY& e, ULONG u)
{
    // This is a numeric comparison: a unicast cipher below the RSN group cipher is refused. TKIP
    // (2) under a CCMP group (4) fails, CCMP under a TKIP group passes. Group values from 0x100 up
    // and mixed-cipher networks are exempt.
    return !(u < e.RsnCipher.GroupCipher && e.RsnCipher.GroupCipher < 0x100 && e.RsnCipher.MixedCipher != 1);
}

// Same comparison as `RsnGroupTest` but against the WPA group cipher, and here a nonzero
// `WepGroupCipher` lifts the refusal.
bool WpaGroupTest(const BSS_ENTRY& e, ULONG u) { return !(u < e.WpaCipher.GroupCipher && e.WepGroupCipher == 0); }

// A TKIP profile needs TKIP among the four pairwise values of the two cipher records.
bool TkipTest(const BSS_ENTRY& e, ULONG u)
{
    if (u != DOT11_CIPHER_ALGO_TKIP) {
        return true;
    }
    return e.WpaCipher.PairwiseCipher == u || e.WpaCipher.PairwiseCipherAux == u || e.RsnCipher.PairwiseCipher == u ||
           e.RsnCipher.PairwiseCipherAux == u;
}

}  // namespace

USHORT FirstExemptEtherType(PMP_PORT port)
{
    const PORT_OWNED_BUFFER& list = port->PrivacyExemptionList;
    // The first entry's type sits in bytes 12 and 13, so 14 bytes is the least that can be read.
    // Both a missing and an empty list give 0.
    if (list.Buffer == nullptr || list.Size < 14) {
        return 0;
    }
    const ULONG entries = list.Buffer[4] | (list.Buffer[5] << 8) | (list.Buffer[6] << 16) |
                          (static_cast<ULONG>(list.Buffer[7]) << 24);
    if (entries == 0) {
        return 0;
    }
    // Low byte first: 0x8E followed by 0x88 yields 0x888E, the EAPOL type that
    // `SecurityFilterLegacy` looks for.
    return static_cast<USHORT>(list.Buffer[12] | (list.Buffer[13] << 8));
}

namespace {

// The security filter for an authentication algorithm of 3 or more (entry SSID matching).
bool SecurityFilterRsn(PMP_PORT port, const BSS_ENTRY& e, ULONG a, ULONG u)
{
    const bool rsnFamily = a == DOT11_AUTH_ALGO_RSNA || a == DOT11_AUTH_ALGO_RSNA_PSK;
    // The RSNA pair is judged by its ciphers below and not by the announced algorithm; every other
    // algorithm has to be offered by the BSS.
    if (!rsnFamily && !Offers(e, a)) {
        return false;
    }
    if (rsnFamily) {
        if (!GroupCipherTest(e, u) || !RsnGroupTest(e, u) || !TkipTest(e, u)) {
            return false;
        }
        const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
        // A fast-transition roam stays in the mobility domain of the current association.
        if (cfg.RoamRequest && port->Mlme.Conn.FtEnabled) {
            // Both the fast-transition key management and a mobility domain element are needed;
            // either one alone is not enough.
            if (!e.RsnCipher.FtAkm || !e.MobilityDomain.Present) {
                return false;
            }
            MOBILITY_DOMAIN_PARM current;
            std::memcpy(&current, port->Adapter->Mlme.JoinMobilityDomain, sizeof(current));
            // If the current association has no mobility domain there is nothing to compare, and
            // any fast-transition BSS passes.
            if (current.Present && e.MobilityDomain.MdId != current.MdId) {
                return false;
            }
        }
        return true;
    }
    switch (a) {
    case DOT11_AUTH_ALGO_WPA:
    case DOT11_AUTH_ALGO_WPA_PSK:
    case DOT11_AUTH_ALGO_WPA3_ENT_192:
    case WDI_AUTH_ALGO_WPA3_SAE:
    case WDI_AUTH_ALGO_OWE:
        return GroupCipherTest(e, u) && WpaGroupTest(e, u) && TkipTest(e, u);
    default:
        return false;
    }
}

// The security filter for an algorithm below 3; `mismatch` is set when a WEP profile takes a BSS of
// another encryption.
bool SecurityFilterLegacy(PMP_ADAPTER adapter, PMP_PORT port, const BSS_ENTRY& e, ULONG u, bool* mismatch)
{
    if (IsWep(u)) {
        // Unless unencrypted traffic is excluded, a WEP profile takes any BSS, and `mismatch`
        // stays clear.
        if (!port->ExcludeUnencrypted) {
            return true;
        }
        if (!e.Privacy) {
            return false;
        }
        if (e.EncryptionStatus == u) {
            return true;
        }
        // With the registry check off, any BSS with privacy is taken and the difference is only
        // reported through `mismatch`. With it on, another WEP variant still passes, and a non-WEP
        // one needs EAPOL as the first exempt type.
        if (adapter->RegistryBlock.WepConnectCheckEncry == 0) {
            *mismatch = true;
            return true;
        }
        if (IsWep(e.EncryptionStatus)) {
            return true;
        }
        if (FirstExemptEtherType(port) == ETHERTYPE_EAPOL) {
            *mismatch = true;
            return true;
        }
        return false;
    }
    // A profile without a cipher takes only networks without privacy; other non-WEP ciphers are
    // not checked here.
    if (u == 0) {
        return !e.Privacy;
    }
    return true;
}

// The wildcard rule for an entry of another SSID when no SSID is wanted.
bool WildcardFilter(const BSS_ENTRY& e, ULONG a, ULONG u)
{
    // Below WPA just the encryption is compared, as the algorithm plays no part.
    if (a < DOT11_AUTH_ALGO_WPA) {
        return e.EncryptionStatus == u;
    }
    if (!Offers(e, a)) {
        return false;
    }
    switch (a) {
    case DOT11_AUTH_ALGO_WPA:
    case DOT11_AUTH_ALGO_WPA_PSK:
    case WDI_AUTH_ALGO_WPA3_SAE:
        return GroupCipherTest(e, u) && WpaGroupTest(e, u) && TkipTest(e, u);
    case DOT11_AUTH_ALGO_RSNA:
    case DOT11_AUTH_ALGO_RSNA_PSK:
        return GroupCipherTest(e, u) && RsnGroupTest(e, u) && TkipTest(e, u);
    // Algorithms outside the two groups above, OWE among them, match nothing by wildcard even if
    // the BSS offers them.
    default:
        return false;
    }
}

// The 6 GHz security rule: which entries of the 6 GHz band a chip that reports the band may join.
bool SixGhzSecurityApplies(PMP_ADAPTER adapter, const BSS_ENTRY& e)
{
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    // A false result does not reject the entry. It only means that this rule has no say and the
    // other filters decide.
    if ((generation != CHIP_GENERATION_SECOND && generation != CHIP_GENERATION_THIRD) ||
        HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_NO_6GHZ)) {
        return false;
    }
    // A chip whose NIC capability report limits it to 2.4 GHz leaves the band's entries to the other filters.
    const ULONG config = adapter->RegistryBlock.Config_6G;
    return adapter->Only24G == 0 && (config & 0x1) != 0 && (config & 0x10) != 0 && adapter->Cap.SixGCapable != 0 &&
           e.Band == BAND_6G;
}

bool SixGhzSecurityKeeps(const BSS_ENTRY& e)
{
    // Only the main algorithm counts, `AuthModeAux` is not looked at. An algorithm without a case
    // here is refused.
    switch (e.AuthMode) {
    case WDI_AUTH_ALGO_WPA3_SAE: return e.RsnCipher.PmfRequired && (e.RsnCipher.RsnxeOctet & 0x20) != 0;
    case DOT11_AUTH_ALGO_RSNA: return e.RsnCipher.PmfRequired != 0;
    case WDI_AUTH_ALGO_OWE:
    case DOT11_AUTH_ALGO_WPA3_ENT_192:
        // Both bits of 0xC0 must be set: a capability with just 0x80 fails the comparison.
        return e.HiddenBeacon == 0 && (e.RsnCipher.RsnCapability & 0xC0) == 0xC0;
    default: return false;
    }
}

// The port's excluded BSSIDs hold the address.
bool Excluded(PMP_PORT port, const UCHAR* bssid)
{
    const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    // The stored counter is capped at the array's size before it bounds the loop.
    const ULONG count = cfg.DisallowedCounter < PORT_CONNECT_DISALLOWED ? cfg.DisallowedCounter : PORT_CONNECT_DISALLOWED;
    for (ULONG i = 0; i < count; ++i) {
        if (std::memcmp(cfg.DisallowedBssids[i], bssid, 6) == 0) {
            return true;
        }
    }
    return false;
}

// An empty candidate list gives false, so a connect with no candidates gets past this test only
// through `AnyBssid` or the registry bit in `BssTableSsidSort`.
bool Desired(PMP_PORT port, const UCHAR* bssid)
{
    const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const ULONG count = cfg.CandidateCount < PORT_CONNECT_CANDIDATES ? cfg.CandidateCount : PORT_CONNECT_CANDIDATES;
    for (ULONG i = 0; i < count; ++i) {
        if (std::memcmp(cfg.CandidateBssids[i], bssid, 6) == 0) {
            return true;
        }
    }
    return false;
}

// There is no bound check here: the caller must make sure that `EntryCount` is below
// `MAX_LEN_OF_BSS_TABLE`. The whole entry is copied, so the output does not point into the source
// table.
void SortAppend(PBSS_TABLE out, const BSS_ENTRY& e)
{
    out->BssEntry[out->EntryCount] = e;
    out->EntryCount++;
}

void SwapEntries(PBSS_ENTRY a, PBSS_ENTRY b, PBSS_ENTRY temporary)
{
    *temporary = *a;
    *a = *b;
    *b = *temporary;
}

}  // namespace

// ================================================================================================
// scores
// ================================================================================================
USHORT scanCalculateScoreByBand(PMP_ADAPTER adapter, const BSS_ENTRY* entry)
{
    const UCHAR preferred = adapter->RegistryBlock.PreferredBand;
    // On 2.4 GHz the band earns points only when it is the preferred one. The 600 then outweighs
    // any other single part of the total, whose next highest is 200.
    if (entry->Band != BAND_5G && entry->Band != BAND_6G) {
        if (preferred != 1) {
            return 0;
        }
        return adapter->RegistryBlock.isTPPreferBand != 0 ? 600 : 120;
    }
    // For 5 and 6 GHz the stored signal decides: -69 or better gives 200 whatever the preference,
    // -89 to -70 gives 60 with a 5 or 6 GHz preference and 20 without, and anything weaker gives
    // 0.
    if (entry->Rssi >= -69) {
        return 200;
    }
    if (entry->Rssi < -89) {
        return 0;
    }
    return (preferred == 2 || preferred == 3) ? 60 : 20;
}

USHORT scanCalculateScoreByBandwidth(PMP_ADAPTER adapter, const BSS_ENTRY* entry)
{
    UNREFERENCED_PARAMETER(adapter);
    // Later blocks override earlier ones: 20 is the base, HT raises it to 40 or 60, and a known
    // VHT width replaces that. An unknown VHT width leaves the HT value in place.
    USHORT score = 20;
    if (entry->HtCapabilityLen != 0) {
        score = (entry->HtCapability[0] & 0x02) != 0 ? 60 : 40;
    }
    if (entry->VhtPresent) {
        switch (entry->VhtOperation[0]) {
        case 0: score = 60; break;
        case 1:
            // Width 1 with a second centre segment is how a 160 or 80+80 MHz network says so.
            score = entry->VhtOperation[2] != 0 ? 100 : 80;
            break;
        case 2:
        case 3: score = 100; break;
        default: break;
        }
    }
    // On 6 GHz an HE network gets a fixed 80, whatever the HT and VHT elements gave.
    if (entry->HePresent && entry->Band == BAND_6G) {
        score = 80;
    }
    return score;
}

USHORT scanCalculateScoreByClientCnt(USHORT stationCount)
{
    // Fewer stations score higher: 0 gives 100 and 10 gives 90, then the score drops to a flat 50
    // for 11 to 29 and to 0 from 30 on.
    if (stationCount <= 10) {
        return static_cast<USHORT>(100 - stationCount);
    }
    return stationCount < 30 ? 50 : 0;
}

USHORT scanCalculateScoreByChnlInfo(PMP_ADAPTER adapter, UCHAR channel)
{
    const SCAN_AP_NUM_TABLE& table = adapter->ScanApNum;
    const ULONG rows = table.RowCount < 118 ? table.RowCount : 118;
    ULONG position = 0;
    ULONG count = 0;
    for (; position < rows; ++position) {
        if (table.Rows[position].Channel == channel) {
            count = table.Rows[position].ApCount;
            break;
        }
    }
    if (position == adapter->Country.ChannelListCount) {
        return 0;
    }
    // A channel with 12 access points scores 88. From 100 on the result is held at 0, as the
    // unsigned difference would wrap.
    return count < 100 ? static_cast<USHORT>(100 - count) : 0;
}

USHORT scanCalculateTotalScore(PMP_ADAPTER adapter, const BSS_ENTRY* entry, CHAR rssi)
{
    // A zero score does not remove the entry, it only places 6 GHz networks behind the rest.
    if (adapter->StaConnect.GoPreferredBand != 0 && entry->Band == BAND_6G) {
        return 0;
    }
    const USHORT band = scanCalculateScoreByBand(adapter, entry);
    const USHORT bandwidth = scanCalculateScoreByBandwidth(adapter, entry);
    // A BSS that reports no valid load counts as having no stations and so gets the full 100.
    const USHORT clients = scanCalculateScoreByClientCnt(entry->QbssLoad.Valid ? entry->QbssLoad.StaCount : 0);
    const USHORT channel = scanCalculateScoreByChnlInfo(adapter, entry->Channel);
    const USHORT phy = entry->HePresent ? 100 : (entry->VhtPresent ? 80 : 20);
    USHORT signal = 0;
    if (rssi >= -48) {
        signal = 200;
    } else if (rssi >= -97) {
        // Four points per dB: -97 gives 4, -60 gives 152, -49 gives 196, which meets the cap of
        // 200 at -48. Weaker than -97 stays 0.
        signal = static_cast<USHORT>(4 * (rssi + 98));
    }
    // Example: an HE network on 5 GHz at -60 dBm with 80 MHz, 5 stations and a channel score of 88
    // gets 100 + 152 + 95 + 88 + 80 + 200 = 715.
    return static_cast<USHORT>(phy + signal + clients + channel + bandwidth + band);
}

USHORT BssEntAddRssiWeight(PMP_ADAPTER adapter, const BSS_ENTRY* entry, CHAR rssi)
{
    if (adapter == nullptr || entry == nullptr) {
        return 0;
    }
    // An `rssi` of 0 stands for "use the stored signal". A given value changes only the signal
    // part, since the band part reads the entry itself.
    return scanCalculateTotalScore(adapter, entry, rssi == 0 ? entry->Rssi : rssi);
}

// ================================================================================================
// ordering
// ================================================================================================
void BssTableSortByRssi(PMP_ADAPTER adapter, PBSS_TABLE table)
{
    if (adapter == nullptr || table == nullptr) {
        return;
    }
    PVOID block = nullptr;
    // If the allocation fails, the function returns before any score is written, and the table
    // keeps its order and indexes.
    if (PlatformAllocateMemory(adapter, &block, sizeof(BSS_ENTRY), TAG_ZV05) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "candidate sort: no temporary entry, the table stays as it is");
        return;
    }
    auto* temporary = static_cast<PBSS_ENTRY>(block);
    const ULONG count = table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count; ++i) {
        // All scores are computed before the first swap. They travel with the entries, so the
        // comparisons below do not have to work them out again.
        table->BssEntry[i].Score = BssEntAddRssiWeight(adapter, &table->BssEntry[i], 0);
    }
    for (ULONG i = 0; i + 1 < count; ++i) {
        for (ULONG j = i + 1; j < count; ++j) {
            // The highest score ends up first. Equal scores are not swapped.
            if (table->BssEntry[i].Score < table->BssEntry[j].Score) {
                SwapEntries(&table->BssEntry[i], &table->BssEntry[j], temporary);
            }
        }
    }
    PlatformFreeMemory(block, sizeof(BSS_ENTRY));
    // Entries have changed places, so the table's index has to be rebuilt after the last move.
    BssTableReindex(table);
}

void BssTableABandFirst(PMP_ADAPTER adapter, PBSS_TABLE table)
{
    if (adapter == nullptr || table == nullptr) {
        return;
    }
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, sizeof(BSS_TABLE), TAG_ZV05) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "5 GHz first: no temporary table, the order stays");
        return;
    }
    auto* copy = static_cast<PBSS_TABLE>(block);
    const ULONG count = table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
    // The table is rewritten in place below, so the entries are read from a copy; otherwise early
    // writes would destroy entries not yet placed.
    std::memcpy(copy->BssEntry, table->BssEntry, count * sizeof(BSS_ENTRY));
    ULONG next = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (ULONG i = 0; i < count; ++i) {
            const bool low = copy->BssEntry[i].Band == BAND_24G;
            // Pass 0 takes everything that is not 2.4 GHz and pass 1 the rest, each in the
            // existing order. Scores 700 (2.4), 650 (5), 600 (2.4), 500 (6) become 650, 500, 700,
            // 600.
            if (low == (pass == 1)) {
                table->BssEntry[next++] = copy->BssEntry[i];
            }
        }
    }
    PlatformFreeMemory(block, sizeof(BSS_TABLE));
    BssTableReindex(table);
}

void BssTableWPSAPFirst(PMP_ADAPTER adapter, PMP_PORT port, PBSS_TABLE table)
{
    if (adapter == nullptr || port == nullptr || table == nullptr) {
        return;
    }
    const ULONG count = table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
    const UCHAR* target = port->P2pGroupBssid;
    // An all-zero group address means that no target is set, and the order stays.
    if (SortIsZeroAddress(target)) {
        return;
    }
    bool moved = false;
    // Starting at 1 is enough, because a target already in front needs no move.
    for (ULONG i = 1; i < count; ++i) {
        if (std::memcmp(table->BssEntry[i].Bssid, target, 6) != 0) {
            continue;
        }
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, sizeof(BSS_ENTRY), TAG_ZV05) != STATUS_SUCCESS || block == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "target first: no temporary entry");
            break;
        }
        // This is a swap and not a shift: the former first entry lands in the target's old place,
        // which may be far down the list.
        SwapEntries(&table->BssEntry[i], &table->BssEntry[0], static_cast<PBSS_ENTRY>(block));
        PlatformFreeMemory(block, sizeof(BSS_ENTRY));
        moved = true;
    }
    if (moved) {
        BssTableReindex(table);
    }
}

// ================================================================================================
// the candidate table
// ================================================================================================
void BssTableSsidSort(PMP_ADAPTER adapter, PMP_PORT port, PBSS_TABLE out, const UCHAR* ssid, UCHAR ssidLen)
{
    if (adapter == nullptr || port == nullptr || out == nullptr) {
        return;
    }
    // The output is initialised before the remaining checks, so a caller whose request fails one
    // of them gets an empty table and not old candidates.
    BssTableInit(out);
    adapter->StaConnect.WepMismatchAccepted = 0;
    if (ssidLen > BSS_SSID_MAX || (ssidLen != 0 && ssid == nullptr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "candidate sort: SSID of %u bytes", static_cast<unsigned>(ssidLen));
        return;
    }
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    if (reposit == nullptr || reposit->RepositEntries == nullptr) {
        return;
    }
    if (reposit->RepositCount > MAX_LEN_OF_BSS_TABLE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "candidate sort: %u roaming candidates", static_cast<unsigned>(reposit->RepositCount));
        return;
    }
    const ULONG desiredType = adapter->WorkingCfg.NetworkType == BSS_ADHOC ? BSS_ADHOC : BSS_INFRA;
    // The profile's algorithm and cipher are read once, ahead of the loop. The WPS branch rewrites
    // `port->Cfg` during the loop, but `a` and `u` keep the values from before.
    const ULONG a = port->Cfg.AuthAlgorithm;
    const ULONG u = port->Cfg.PairwiseCipher;
    const PORT_CONNECT_CONFIG& cfg = port->ConnectConfig;
    const LONGLONG now = SystemTimeNow();
    const LONGLONG roamAge = static_cast<LONGLONG>(adapter->RegistryBlock.RoamScanPeriod) * kUnitsPerSecond;
    const UCHAR bandSelection = adapter->RegistryBlock.BandSelection;
    bool mismatch = false;
    for (ULONG i = 0; i < reposit->RepositCount && out->EntryCount < MAX_LEN_OF_BSS_TABLE; ++i) {
        const BSS_ENTRY& e = reposit->RepositEntries[i];
        // With 802.11h on, ad hoc networks on these four DFS channels are not joined.
        if (desiredType == BSS_ADHOC && adapter->RegistryBlock.IEEE80211H &&
            (e.Channel == 52 || e.Channel == 56 || e.Channel == 60 || e.Channel == 64)) {
            continue;
        }
        // During a roam, an entry not updated within one roam scan period is too old to be a
        // target. For a first connection, age does not matter.
        if (cfg.RoamInProgress && now - static_cast<LONGLONG>(e.LastUpdateTime) > roamAge) {
            continue;
        }
        if (bandSelection != 0 && e.Band != bandSelection) {
            continue;
        }
        if (e.BssType != desiredType || !SsidEquals(e, ssid, ssidLen)) {
            // With no SSID wanted, an entry of the right type may enter by the wildcard rule
            // alone; the BSSID, 6 GHz and regulatory tests further down are not run for it.
            if (ssidLen == 0 && e.BssType == desiredType && WildcardFilter(e, a, u)) {
                SortAppend(out, e);
            }
            continue;
        }
        // In WPS mode the port takes over the security settings of the matching BSS instead of
        // testing them, and the filters below are skipped.
        if (ReadOnce(port->WpsMode) != 0) {
            port->Cfg.AuthAlgorithm = e.AuthMode;
            port->Cfg.PairwiseCipher = e.EncryptionStatus;
            // The higher range is tested first, because RSNA and later values also satisfy the WPA
            // test. Below WPA the group cipher is left as it was.
            if (e.AuthMode >= DOT11_AUTH_ALGO_RSNA) {
                port->Cfg.PairwiseCipher = e.RsnCipher.PairwiseCipher;
                port->Cfg.GroupCipher = e.RsnCipher.GroupCipher;
            } else if (e.AuthMode >= DOT11_AUTH_ALGO_WPA) {
                port->Cfg.PairwiseCipher = e.WpaCipher.PairwiseCipher;
                port->Cfg.GroupCipher = e.WpaCipher.GroupCipher;
            }
            port->Mlme.AuthAlgorithm = port->Cfg.AuthAlgorithm;
            port->Mlme.UnicastCipher = port->Cfg.PairwiseCipher;
            SortAppend(out, e);
            continue;
        }
        // The BSSID must be among the connect request's candidates unless the registry bit or
        // `AnyBssid` lifts that limit. The excluded list after it applies either way.
        if ((ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & kHlkAnyBssid) == 0 && !cfg.AnyBssid &&
            !Desired(port, e.Bssid)) {
            continue;
        }
        if (Excluded(port, e.Bssid)) {
            continue;
        }
        // When a roam target is set and this is not a roam request, only that BSSID gets through.
        if (!SortIsZeroAddress(port->Ind.RoamTarget) && !cfg.RoamRequest && std::memcmp(e.Bssid, port->Ind.RoamTarget, 6) != 0) {
            continue;
        }
        if (SixGhzSecurityApplies(adapter, e) && !SixGhzSecurityKeeps(e)) {
            continue;
        }
        // Either of the two registry values, when nonzero, switches this US rule off.
        if (adapter->RegistryBlock.DualClientEnable == 0 && adapter->WorkingCfg.CountryCode == kCountryCodeUs &&
            e.He6gRegulatoryInfo == 1 && adapter->RegistryBlock.fgSkipRegulatory == 0) {
            continue;
        }
        bool entryMismatch = false;
        const bool keep = a >= DOT11_AUTH_ALGO_WPA ? SecurityFilterRsn(port, e, a, u)
                                        : SecurityFilterLegacy(adapter, port, e, u, &entryMismatch);
        if (!keep) {
            continue;
        }
        // For an empty wanted SSID nothing is added here; such entries come in only through the
        // wildcard or WPS branch above.
        if (ssidLen != 0) {
            mismatch = mismatch || entryMismatch;
            SortAppend(out, e);
        }
    }
    if (mismatch) {
        // The flag says that at least one kept entry has another encryption, not that the entry
        // finally chosen does.
        adapter->StaConnect.WepMismatchAccepted = 1;
    }
    BssTableReindex(out);
    // The order of these steps matters, as each one overrides the one before: score first, then 5
    // and 6 GHz ahead of 2.4 GHz, and last the group target at the very front.
    BssTableSortByRssi(adapter, out);
    if (adapter->WorkingCfg.PreferABand && out->EntryCount != 0 && adapter->WorkingCfg.ChannelMode == 1 &&
        port->PortNumber == 0) {
        BssTableABandFirst(adapter, out);
    }
    BssTableWPSAPFirst(adapter, port, out);
}

BOOLEAN CheckHasBetterAp(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return FALSE;
    }
    // Without a current SSID there is nothing to defend, so any access point counts as better.
    if (port->CurrentSsidLen == 0) {
        return TRUE;
    }
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    if (reposit == nullptr || reposit->RepositEntries == nullptr || reposit->RepositCount == 0 ||
        reposit->RepositCount > MAX_LEN_OF_BSS_TABLE) {
        return FALSE;
    }
    const UCHAR ssidLen = port->CurrentSsidLen <= BSS_SSID_MAX ? port->CurrentSsidLen : BSS_SSID_MAX;
    // Stays 0 when the current BSS is not among the candidates; then any suitable entry with a
    // score above 0 wins.
    USHORT current = 0;
    for (ULONG i = 0; i < reposit->RepositCount; ++i) {
        const BSS_ENTRY& e = reposit->RepositEntries[i];
        if (std::memcmp(e.Bssid, port->Bssid, 6) == 0 && SsidEquals(e, port->CurrentSsid, ssidLen) &&
            static_cast<ULONG>(e.Band) == port->Channel.Band) {
            current = BssEntAddRssiWeight(adapter, &e, 0);
            break;
        }
    }
    const LONGLONG now = SystemTimeNow();
    const LONGLONG roamAge = static_cast<LONGLONG>(adapter->RegistryBlock.RoamScanPeriod) * kUnitsPerSecond;
    for (ULONG i = 0; i < reposit->RepositCount; ++i) {
        const BSS_ENTRY& e = reposit->RepositEntries[i];
        // A rival has to be another BSSID of the same SSID, offer a suitable roam algorithm and
        // have been updated within one roam scan period.
        if (std::memcmp(e.Bssid, port->Bssid, 6) == 0 || !SsidEquals(e, port->CurrentSsid, ssidLen) ||
            !BssEntryOffersRoamAlgorithm(e, port->Cfg.AuthAlgorithm) || now - static_cast<LONGLONG>(e.LastUpdateTime) > roamAge) {
            continue;
        }
        // Strictly greater, with no margin: against a current 715, a rival at 715 does not count
        // and one at 716 does.
        if (BssEntAddRssiWeight(adapter, &e, 0) > current) {
            return TRUE;
        }
    }
    return FALSE;
}

// ================================================================================================
// the preferred-SSID table and the SSID's channels
// ================================================================================================
void scanSsidTabSort(PMP_ADAPTER adapter, PMP_PORT port, const BSS_TABLE* source, PBSS_TABLE output,
                     const UCHAR* ssid, UCHAR ssidLen)
{
    if (output == nullptr) {
        return;
    }
    // Cleared before the other arguments are checked, so bad input leaves an empty table and not
    // an old one.
    BssTableInit(output);
    if (adapter == nullptr || port == nullptr || source == nullptr || ssidLen == 0 || ssidLen > BSS_SSID_MAX ||
        ssid == nullptr) {
        return;
    }
    const ULONG a = port->Cfg.AuthAlgorithm;
    const ULONG u = port->Cfg.PairwiseCipher;
    const ULONG count = source->EntryCount < MAX_LEN_OF_BSS_TABLE ? source->EntryCount : MAX_LEN_OF_BSS_TABLE;
    // The entries are only filtered; the output keeps the order of the source.
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& e = source->BssEntry[i];
        if (e.BssType == BSS_ADHOC || !SsidEquals(e, ssid, ssidLen) || !Offers(e, a)) {
            continue;
        }
        // The listed algorithm values skip the cipher test. For the others the cipher must be a
        // group cipher of the BSS, unless it announces mixed ciphers: WPA-PSK with CCMP is refused
        // where both group ciphers are TKIP.
        const bool cipherOk = a > WDI_AUTH_ALGO_OWE || a <= 2 || a == 5 || a == DOT11_AUTH_ALGO_WPA3_ENT_192 || e.WpaCipher.MixedCipher ||
                              e.RsnCipher.MixedCipher || u == e.WpaCipher.GroupCipher || u == e.RsnCipher.GroupCipher;
        if (!cipherOk) {
            continue;
        }
        if (output->EntryCount >= MAX_LEN_OF_BSS_TABLE) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "preferred-SSID sort: the table is full");
            break;
        }
        SortAppend(output, e);
    }
    BssTableReindex(output);
}

// Marks are only added here, never cleared, so the caller resets `Seen` and `Count` first, as
// `scanCalculateSsidChnlList` does. The entries come from the preferred-SSID table, not from the
// roaming candidates.
void scanMarkSsidChannels(PMP_ADAPTER adapter, const UCHAR* ssid, UCHAR ssidLen, ULONG authAlgorithm, ULONG cipher)
{
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    if (reposit == nullptr || ssidLen > BSS_SSID_MAX) {
        return;
    }
    const BSS_TABLE& table = reposit->PreferSsid.Table;
    ALL_CHANNEL_LIST& list = adapter->ChannelLists.AllList;
    const ULONG records = list.Count < 0 ? 0 : (list.Count < ALL_CHANNEL_MAX ? static_cast<ULONG>(list.Count) : ALL_CHANNEL_MAX);
    const ULONG count = table.EntryCount < MAX_LEN_OF_BSS_TABLE ? table.EntryCount : MAX_LEN_OF_BSS_TABLE;
    PMP_PORT port0 = adapter->PortList[0];
    // The link state is that of the first port. While it is not connected, the algorithm and
    // cipher arguments have no effect.
    const bool connected = port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& e = table.BssEntry[i];
        // While connected an entry of the SSID is left out only when neither its main algorithm nor its
        // cipher is the link's: a WPA2/WPA3 access point (SAE first, CCMP) is a roam target of a
        // WPA2-PSK/CCMP link.
        if (connected && e.AuthMode != authAlgorithm && e.EncryptionStatus != cipher) {
            continue;
        }
        if (e.SsidLen != ssidLen || (ssidLen != 0 && std::memcmp(e.Ssid, ssid, ssidLen) != 0)) {
            continue;
        }
        for (ULONG r = 0; r < records; ++r) {
            ALL_CHANNEL_RECORD& rec = list.Records[r];
            // Band and channel must both match, since channel numbers repeat between bands. Three
            // entries of the SSID on one channel leave `Seen` at 1 and add 3 to `Count`.
            if (rec.Channel == e.Channel && rec.Band == static_cast<UCHAR>(e.Band)) {
                rec.Seen = 1;
                ++rec.Count;
            }
        }
    }
}
