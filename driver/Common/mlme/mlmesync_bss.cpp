// The BSS table: storing, updating, searching and deleting the BSSs heard on the air.
#include "Common/mlme/mlmesync_bss.h"

#include <cstring>

#include "Common/bss.h"
#include "Common/byteorder.h"
#include "Common/mlme/mlmeassoc_types.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Keeps the BSSs heard on the air in an array packed from slot 0, with an index beside it that
// finds entries by BSSID hash and the weakest entry by signal level. A received frame goes through
// BssTableSetEntry, which looks for a matching entry, picks a slot if there is none, lets
// BssEntrySet fill it and then files the slot in the index. Deletes change only the array and its
// count; searches compare that count with the index's own and rebuild the index when the two
// differ. Code that changes a BSSID or signal in place must refile the entry or reindex the table.
constexpr UCHAR kWpsVendorExtOui[3] = {0x00, 0x37, 0x2A};
constexpr USHORT kWpsAttrVendorExt = 0x1049;
constexpr USHORT kWpsAttrApSetupLocked = 0x1057;
constexpr USHORT kWpsAttrDevicePasswordId = 0x1012;
// The attribute walk starts behind these 6 bytes, so the stored element has to include its own id
// and length bytes.
constexpr ULONG kWpsWalkStart = 6;  // element header, WPS OUI and type

// Returns true for length 0 without reading the pointer, so an empty SSID counts as hidden just
// like one made of zero bytes.
bool AllZero(const UCHAR* bytes, ULONG len)
{
    for (ULONG i = 0; i < len; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Lengths are compared first, so memcmp stays within the entry's SSID and two empty SSIDs match
// without touching either buffer.
bool SsidEqual(const BSS_ENTRY& entry, const UCHAR* ssid, UCHAR ssidLen)
{
    return entry.SsidLen == ssidLen && (ssidLen == 0 || std::memcmp(entry.Ssid, ssid, ssidLen) == 0);
}

// Loops over the array use this capped count, so an EntryCount beyond the array size cannot carry
// them past the last entry.
ULONG TableCount(const BSS_TABLE* table)
{
    return table->EntryCount < MAX_LEN_OF_BSS_TABLE ? table->EntryCount : MAX_LEN_OF_BSS_TABLE;
}

// Copies at most `cap` bytes and returns the length copied.
UCHAR CopyCapped(UCHAR* dst, ULONG cap, const UCHAR* src, ULONG len)
{
    // The length comes back as a UCHAR, so cap must not exceed 255. With a null source the
    // destination keeps its old bytes and the result is 0; callers store that 0 as the field's
    // length.
    ULONG n = len < cap ? len : cap;
    if (n != 0 && src != nullptr) {
        std::memcpy(dst, src, n);
    }
    return static_cast<UCHAR>(src != nullptr ? n : 0);
}

// Walks the WPS attributes of one stored WPS element. Every attribute is bounded by the element:
// one whose length runs past it ends the walk.
void WpsAttributeWalk(PBSS_ENTRY entry, const UCHAR* ie, ULONG len)
{
    ULONG pos = kWpsWalkStart;
    // Testing pos < len first keeps the unsigned subtraction from wrapping. More than 6 bytes left
    // means the 4-byte type and length header can be read before the length is checked.
    while (pos < len && len - pos > 6) {
        USHORT type = ReadBe16(ie + pos);
        USHORT attrLen = ReadBe16(ie + pos + 2);
        const UCHAR* value = ie + pos + 4;
        if (static_cast<ULONG>(attrLen) > len - pos - 4) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "WPS attribute 0x%04X of length %u runs past the element",
                     type, attrLen);
            break;
        }
        if (type == kWpsAttrVendorExt && attrLen >= 3 && std::memcmp(value, kWpsVendorExtOui, 3) == 0) {
            // Sub-elements follow the 3 OUI bytes as id, length and value. For the value 00 37 2A
            // 00 01 20, sub is 3, id 0 and length 1, so WpsVersion2 becomes 0x20.
            ULONG sub = 3;
            while (sub < attrLen && attrLen - sub > 2) {
                UCHAR id = value[sub];
                UCHAR subLen = value[sub + 1];
                if (static_cast<ULONG>(subLen) > attrLen - sub - 2) {
                    break;
                }
                if (id == 0 && subLen >= 1) {
                    entry->WpsVersion2 = value[sub + 2];
                }
                sub += 2u + subLen;
            }
        } else if (type == kWpsAttrApSetupLocked && attrLen >= 1) {
            entry->WpsApSetupLocked = value[0];
        } else if (type == kWpsAttrDevicePasswordId && attrLen >= 2) {
            // The two bytes are copied as they stand in the frame, so the field keeps big-endian
            // order, unlike type and attrLen, which ReadBe16 converts.
            std::memcpy(&entry->WpsDevicePasswordId, value, sizeof(USHORT));
        }
        // Steps over the header and value: an attribute at 6 with a 1-byte value puts the next one
        // at 11. The length check above keeps pos from passing len.
        pos += 4u + attrLen;
    }
}

// The centre channel of a 40 MHz BSS from its HT Operation and HT Capabilities bodies.
UCHAR HtCentralChannel(UCHAR current, const UCHAR* htOp, const UCHAR* htCap)
{
    // Offset 1 puts the second channel above and 3 below: control channel 36 with offset 1 gives
    // 38, and 40 with offset 3 also gives 38. The test control > 2 keeps the subtraction from
    // wrapping. Without the 40 MHz capability bit the current channel is returned unchanged.
    UCHAR control = htOp[0];
    UCHAR offset = htOp[1] & 0x03;
    bool width40 = (htCap[0] & 0x02) != 0;
    UCHAR central = current;
    if (control > 2 && offset == 3 && width40) {
        central = static_cast<UCHAR>(control - 2);
    } else if (offset == 1 && width40) {
        central = static_cast<UCHAR>(control + 2);
    }
    if (width40) {
        // Channels 12 and 13 get a centre two below whatever the offset says: 13 with offset 1 is
        // first computed as 15 and then set to 11.
        if (control == 13) {
            central = 11;
        } else if (control == 12) {
            central = 10;
        }
    }
    return central;
}

void TraceEntry(LONG index, const BSS_ENTRY& e)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME,
             "[%3d] ch %3u %02X:%02X:%02X:%02X:%02X:%02X auth %u enc 0x%X rssi %d", static_cast<int>(index),
             e.Channel, e.Bssid[0], e.Bssid[1], e.Bssid[2], e.Bssid[3], e.Bssid[4], e.Bssid[5],
             static_cast<unsigned>(e.AuthMode), static_cast<unsigned>(e.EncryptionStatus), e.Rssi);
}

// Closes the gap by moving later entries down: with 5 entries and index 2, entries 3 and 4 move to
// 2 and 3 and slot 4 is cleared. Positions a caller saved above the index are stale afterwards.
// The BSS index is not touched here; the lower EntryCount makes the next search rebuild it. Needs
// index < count.
void RemoveAt(PBSS_TABLE table, ULONG index, ULONG count)
{
    for (ULONG i = index; i + 1 < count; ++i) {
        table->BssEntry[i] = table->BssEntry[i + 1];
    }
    if (table->EntryCount >= 1 && table->EntryCount <= MAX_LEN_OF_BSS_TABLE) {
        table->EntryCount--;
    }
    // The freed slot must be zero, because BssEntrySet keeps some old fields (SSID, signal, WPS
    // data) and a later append fills the slot without clearing it.
    std::memset(&table->BssEntry[count - 1], 0, sizeof(BSS_ENTRY));
}

// ---- the table's index ----------------------------------------------------------------------------------
constexpr ULONG kSlotMask = BSS_INDEX_SLOTS - 1;
// The mask replaces a modulo only for a power of two. Twice as many slots as entries leaves empty
// ones, and an empty slot is what ends a probe run.
static_assert((BSS_INDEX_SLOTS & kSlotMask) == 0 && BSS_INDEX_SLOTS >= 2 * MAX_LEN_OF_BSS_TABLE,
              "a power of two with room to spare");

// FNV-1a over the address bytes. The high bits are folded down at the end because the mask keeps
// only the low ones.
ULONG HashBssid(const UCHAR* bssid)
{
    ULONG h = 2166136261u;
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) {
        h = (h ^ bssid[i]) * 16777619u;
    }
    return (h ^ (h >> 15)) & kSlotMask;
}

// Linear probing: a taken slot passes the entry on to the next, wrapping at the end. The entry's
// BSSID must already be written, since it decides the slot. Entries with equal BSSIDs get a slot
// each in the same run.
void IndexAdd(PBSS_TABLE table, ULONG index)
{
    ULONG slot = HashBssid(table->BssEntry[index].Bssid);
    while (table->Index.Slots[slot] != 0) {
        slot = (slot + 1) & kSlotMask;
    }
    // Slots hold the index plus one so that 0 can mean empty; entry 0 is stored as 1.
    table->Index.Slots[slot] = static_cast<USHORT>(index + 1);
}

// Takes the entry out of the BSSID slots (by backward shift, so that every probe run stays whole).
void IndexRemove(PBSS_TABLE table, ULONG index)
{
    BSS_TABLE_INDEX& x = table->Index;
    // The hash is taken from the entry's present BSSID, so the removal has to come before the
    // entry is cleared or overwritten. An entry that is not in the slots is noticed at the first
    // empty slot, and nothing changes.
    ULONG hole = HashBssid(table->BssEntry[index].Bssid);
    for (ULONG probes = 0; x.Slots[hole] != index + 1; ++probes) {
        if (x.Slots[hole] == 0 || probes >= BSS_INDEX_SLOTS) {
            return;
        }
        hole = (hole + 1) & kSlotMask;
    }
    ULONG next = hole;
    for (;;) {
        x.Slots[hole] = 0;
        for (;;) {
            next = (next + 1) & kSlotMask;
            if (x.Slots[next] == 0) {
                return;
            }
            const ULONG home = HashBssid(table->BssEntry[x.Slots[next] - 1].Bssid);
            // An entry may stay only if its home slot lies after the hole, up to its own slot,
            // counted round the end. With the hole at 5 and an entry at 7, home 6 stays but home 5
            // moves into the hole, as a search from 5 would otherwise stop at the empty slot. The
            // second form covers runs that wrap past the last slot.
            const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (!stays) {
                break;
            }
        }
        x.Slots[hole] = x.Slots[next];
        // The moved entry leaves a new hole, so the scan goes on from there until it meets an
        // empty slot.
        hole = next;
    }
}

// Works from the signal recorded at filing time, not from the entry's Rssi, which may already have
// changed. A recorded value of 0 means not filed, so a second call does nothing.
void RssiUnfile(PBSS_TABLE table, ULONG index)
{
    BSS_TABLE_INDEX& x = table->Index;
    const CHAR filed = x.FiledRssi[index];
    if (filed >= 0) {
        return;
    }
    const ULONG level = static_cast<ULONG>(-(filed + 1));
    x.RssiMap[level][index / 64] &= ~(1ull << (index % 64));
    bool any = false;
    for (ULONG64 word : x.RssiMap[level]) {
        any = any || word != 0;
    }
    // The level's summary bit is cleared only when no other entry shares the level, because the
    // weakest-entry search trusts that bit to mean a non-empty level.
    if (!any) {
        x.RssiLevels[level / 64] &= ~(1ull << (level % 64));
    }
    x.FiledRssi[index] = 0;
}

// Takes the entry out of its old level first, so it is filed under one level at a time. An entry
// with a signal of 0 or more stays unfiled, and the weakest-entry search does not see it.
void RssiFile(PBSS_TABLE table, ULONG index)
{
    BSS_TABLE_INDEX& x = table->Index;
    RssiUnfile(table, index);
    const CHAR rssi = table->BssEntry[index].Rssi;
    if (rssi >= 0) {
        return;
    }
    // Maps -1 to level 0 and -128 to level 127, so weaker signals get higher levels; -60 becomes
    // level 59, which is word 0, bit 59.
    const ULONG level = static_cast<ULONG>(-(rssi + 1));
    x.RssiMap[level][index / 64] |= 1ull << (index % 64);
    x.RssiLevels[level / 64] |= 1ull << (level % 64);
    x.FiledRssi[index] = rssi;
}

// Builds the index again from the array alone, so it repairs whatever state the index was in.
// IndexedCount is set last to mark it as matching the current entry count.
void IndexRebuild(PBSS_TABLE table)
{
    std::memset(&table->Index, 0, sizeof(table->Index));
    const ULONG count = TableCount(table);
    for (ULONG i = 0; i < count; ++i) {
        IndexAdd(table, i);
        RssiFile(table, i);
    }
    table->Index.IndexedCount = static_cast<USHORT>(count);
}

// Only the counts are compared, so an entry rewritten in place goes unnoticed. The cast lets a
// search on a const table write its index, so searches need the same exclusion from each other as
// writers do.
void IndexEnsure(const BSS_TABLE* table)
{
    if (table->Index.IndexedCount != TableCount(table)) {
        IndexRebuild(const_cast<PBSS_TABLE>(table));
    }
}

// The lowest entry index with this BSSID that `accept` takes; BSS_NOT_FOUND when none.
template <typename Accept>
LONG FindByBssid(const BSS_TABLE* table, const UCHAR* bssid, Accept&& accept)
{
    if (table == nullptr || bssid == nullptr) {
        return BSS_NOT_FOUND;
    }
    IndexEnsure(table);
    const ULONG count = TableCount(table);
    LONG best = BSS_NOT_FOUND;
    ULONG slot = HashBssid(bssid);
    // All entries with this BSSID lie in one probe run, in no fixed order, so the walk goes on to
    // the empty slot and keeps the lowest index. That gives the result a front-to-back scan of the
    // array would.
    for (ULONG probes = 0; probes < BSS_INDEX_SLOTS && table->Index.Slots[slot] != 0; ++probes) {
        const ULONG index = table->Index.Slots[slot] - 1u;
        if (index >= count) {
            // An index that does not match its table is rebuilt, and the search repeated.
            IndexRebuild(const_cast<PBSS_TABLE>(table));
            // Cannot recurse without end: the rebuild files only indexes below the count.
            return FindByBssid(table, bssid, accept);
        }
        const BSS_ENTRY& e = table->BssEntry[index];
        if (std::memcmp(e.Bssid, bssid, MAC_ADDR_LEN) == 0 && accept(e) &&
            (best == BSS_NOT_FOUND || static_cast<LONG>(index) < best)) {
            best = static_cast<LONG>(index);
        }
        slot = (slot + 1) & kSlotMask;
    }
    return best;
}

// Lowest set bit index of a word array, or -1.
LONG FirstSet(const ULONG64* words, ULONG count)
{
    for (ULONG w = 0; w < count; ++w) {
        // The zero test is required, as the count of trailing zeros is undefined for 0. For the
        // words 0 and 0x10 the result is 64 + 4 = 68.
        if (words[w] != 0) {
            return static_cast<LONG>(w * 64 + __builtin_ctzll(words[w]));
        }
    }
    return -1;
}

}  // namespace

// ================================================================================================
// clearing
// ================================================================================================
void BssTableInit(PBSS_TABLE table)
{
    if (table == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BSS table clear without a table");
        return;
    }
    ULONG zero = 0;
    std::memcpy(&table->EntryCount, &zero, sizeof(zero));  // the count and the overflow slot together
    std::memset(table->BssEntry, 0, sizeof(table->BssEntry));
    std::memset(&table->Index, 0, sizeof(table->Index));
}

// Points ScanTable at the adapter's own table before clearing it, so code that reads through the
// pointer needs this call first.
void MlmeBssTableInit(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan table clear without an adapter");
        return;
    }
    adapter->ScanTable = &adapter->ScanTab;
    BssTableInit(adapter->ScanTable);
}

// ================================================================================================
// searches
// ================================================================================================
LONG BssTableSearchByBssid(PMP_ADAPTER adapter, PMP_PORT port, const BSS_TABLE* table, const UCHAR* bssid)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    return FindByBssid(table, bssid, [](const BSS_ENTRY&) { return true; });
}

// One BSSID can be stored more than once, so BssSameBandSide must also accept the entry's channel
// against the given one.
LONG BssTableFindBssidOnBand(const BSS_TABLE* table, const UCHAR* bssid, UCHAR channel)
{
    return FindByBssid(table, bssid, [channel](const BSS_ENTRY& e) { return BssSameBandSide(e.Channel, channel); });
}

BOOLEAN BssPortRunsWpsSearch(PMP_PORT port)
{
    // The mode and state a group start's push-button or PIN exchange sets: mode 3, state 2.
    if (port == nullptr || ReadOnce(port->WpsMode) != 3 || ReadOnce(port->WpsState) != 2) {
        return FALSE;
    }
    const ULONG method = ReadOnce(port->WpsMethod);
    return static_cast<BOOLEAN>(method == WPS_METHOD_PBC || method == WPS_METHOD_PIN || method == WPS_METHOD_PIN_2 ||
                                method == WPS_METHOD_PIN_3);
}

// During a push-button or PIN exchange the WPS search chooses the BSS; its answer counts only if
// that entry of this table has the same BSSID and a fitting channel. An answer that does not fit
// gives BSS_NOT_FOUND, with no fallback. When the WPS search finds nothing, the ordinary lookup
// decides.
LONG BssTableSearch(PMP_ADAPTER adapter, PMP_PORT port, const BSS_TABLE* table, const UCHAR* bssid, UCHAR channel)
{
    if (BssPortRunsWpsSearch(port)) {
        ULONG found = 0;
        ULONG index = 0xFFFFFFFFu;
        if (port->WpsMethod == WPS_METHOD_PBC) {
            found = WscPBCModeAPSearch(adapter, port, bssid, channel, &index);
        } else {
            found = WscPINModeAPSearch(adapter, port, bssid, channel, &index);
        }
        if (found == 1 && index < MAX_LEN_OF_BSS_TABLE) {
            const BSS_ENTRY& e = table->BssEntry[index];
            if (BssSameBandSide(e.Channel, channel) && std::memcmp(e.Bssid, bssid, MAC_ADDR_LEN) == 0) {
                return static_cast<LONG>(index);
            }
            return BSS_NOT_FOUND;
        }
    }
    return BssTableFindBssidOnBand(table, bssid, channel);
}

// Scans the array, since the index is keyed by BSSID, and returns the first match whatever its
// signal. A length of 0 finds the first entry with an empty SSID.
LONG BssTableSearchBySsid(const BSS_TABLE* table, const UCHAR* ssid, UCHAR ssidLen)
{
    if (ssidLen > BSS_SSID_MAX) {
        return BSS_NOT_FOUND;
    }
    ULONG count = TableCount(table);
    for (ULONG i = 0; i < count; ++i) {
        if (SsidEqual(table->BssEntry[i], ssid, ssidLen)) {
            return static_cast<LONG>(i);
        }
    }
    return BSS_NOT_FOUND;
}

// Here the SSID must match exactly; a hidden SSID is no wildcard, as it is in
// BssTableFindBssidSsid.
LONG BssSearchWithSsid(const BSS_TABLE* table, const UCHAR* bssid, const UCHAR* ssid, UCHAR ssidLen, UCHAR channel)
{
    return FindByBssid(table, bssid, [&](const BSS_ENTRY& e) {
        return SsidEqual(e, ssid, ssidLen) && BssSameBandSide(e.Channel, channel);
    });
}

// Compares the stored band rather than the channel, because channel numbers repeat between bands:
// channel 1 exists on both 2.4 GHz and 6 GHz.
LONG BssTableFindBssidInBand(PMP_ADAPTER adapter, PMP_PORT port, const BSS_TABLE* table, LONG band,
                             const UCHAR* bssid)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    return FindByBssid(table, bssid, [band](const BSS_ENTRY& e) { return e.Band == band; });
}

LONG BssTableFindBssidSsid(const BSS_TABLE* table, const UCHAR* bssid, const UCHAR* ssid, UCHAR ssidLen,
                           UCHAR channel)
{
    if (ssidLen > BSS_SSID_MAX) {
        return BSS_NOT_FOUND;
    }
    // A hidden SSID on either side matches any name. A BSS first stored from a beacon without its
    // name is thus found again when a probe response brings the name, and the reverse.
    const bool wantedHidden = AllZero(ssid, ssidLen);
    return FindByBssid(table, bssid, [&](const BSS_ENTRY& e) {
        if (!BssSameBandSide(e.Channel, channel)) {
            return false;
        }
        const bool entryHidden = AllZero(e.Ssid, e.SsidLen <= BSS_SSID_MAX ? e.SsidLen : BSS_SSID_MAX);
        return SsidEqual(e, ssid, ssidLen) || wantedHidden || entryHidden;
    });
}

LONG MlmeGetWorstRssiBssFromBssTab(const BSS_TABLE* table)
{
    if (table == nullptr) {
        return BSS_NOT_FOUND;
    }
    IndexEnsure(table);
    const BSS_TABLE_INDEX& x = table->Index;
    // The lowest value is the highest level with an entry; its first entry wins ties.
    for (LONG word = BSS_RSSI_LEVELS / 64 - 1; word >= 0; --word) {
        if (x.RssiLevels[word] == 0) {
            continue;
        }
        // The highest set bit is the weakest level in use. For -70 the level is 69, so word 1 has
        // bit 5 set, 58 leading zeros, and 64 + 63 - 58 gives 69.
        const LONG level = word * 64 + 63 - __builtin_clzll(x.RssiLevels[word]);
        const LONG index = FirstSet(x.RssiMap[level], MAX_LEN_OF_BSS_TABLE / 64);
        if (index >= 0 && static_cast<ULONG>(index) < TableCount(table) &&
            table->BssEntry[index].Rssi == x.FiledRssi[index]) {
            return index;
        }
        // The index does not match the entries (a signal written past the table's writers).
        IndexRebuild(const_cast<PBSS_TABLE>(table));
        // The rebuild files each entry under its present signal, so the repeated search finds a
        // matching entry or none.
        return MlmeGetWorstRssiBssFromBssTab(table);
    }
    return BSS_NOT_FOUND;
}

// ================================================================================================
// writing
// ================================================================================================
void BssEntrySet(PMP_ADAPTER adapter, PMP_PORT port, PBSS_ENTRY entry, const BSS_ENTRY_INPUT* in)
{
    // Updates an entry in place: several fields keep their old value when the frame brings none,
    // so an entry taken over for another BSS must be zeroed first. The index is not touched; the
    // caller files the entry afterwards, as BSSID and signal may have changed.
    UCHAR phyMode = port != nullptr ? port->WirelessMode : 0;
    std::memcpy(entry->Bssid, in->Bssid, MAC_ADDR_LEN);

    // A hidden-SSID frame does not erase a known SSID.
    if (in->SsidLen >= 1 && in->SsidLen <= BSS_SSID_MAX && in->Ssid != nullptr && !AllZero(in->Ssid, in->SsidLen)) {
        std::memset(entry->Ssid, 0, sizeof(entry->Ssid));
        std::memcpy(entry->Ssid, in->Ssid, in->SsidLen);
        entry->SsidLen = in->SsidLen;
    }

    entry->BssType = in->BssType;
    entry->BeaconPeriod = in->BeaconPeriod;
    if (in->BssType == BSS_INFRA) {
        if (in->CfParams != nullptr && in->CfParams->Present) {
            entry->CfpCount = in->CfParams->CfpCount;
            entry->CfpPeriod = in->CfParams->CfpPeriod;
            entry->CfpMaxDuration = in->CfParams->CfpMaxDuration;
            entry->CfpDurRemaining = in->CfParams->CfpDurRemaining;
        }
    } else {
        entry->AtimWindow = in->AtimWindow;
    }
    entry->CapabilityInfo = in->CapabilityInfo;
    // Bit 4 of the capability word: 0x0411 gives 1, 0x0401 gives 0.
    entry->Privacy = static_cast<UCHAR>((in->CapabilityInfo >> 4) & 1u);

    // The stored lengths never exceed what the fields hold.
    entry->SupportedRatesLen = CopyCapped(entry->SupportedRates, BSS_RATES_MAX, in->SupportedRates,
                                          in->SupportedRatesLen);
    entry->ExtendedRatesLen = CopyCapped(entry->ExtendedRates, BSS_RATES_MAX, in->ExtendedRates,
                                         in->ExtendedRatesLen);
    // The HT bytes are copied here, but the entry's HT lengths are set only further down, once the
    // port's mode is known.
    UCHAR htCapLen = CopyCapped(entry->HtCapability, BSS_HT_CAP_LEN, in->HtCapability, in->HtCapabilityLen);
    UCHAR htOpLen = CopyCapped(entry->HtOperation, BSS_HT_OP_LEN, in->HtOperation, in->HtOperationLen);
    entry->HePresent = in->HePresent;
    entry->Channel = in->Channel;
    entry->CentralChannel = in->Channel;
    entry->SecondaryChannelOffset = in->SecondaryChannelOffset;
    entry->CountryString = in->CountryString;
    // Cleared on each update so that an AP that no longer sends the attribute does not stay marked
    // as locked; the attribute walk below sets it again if the stored element has it.
    entry->WpsApSetupLocked = 0;

    // A length above the limit leaves the stored OWE data as it was. Otherwise the SSID is
    // replaced, becoming empty when none is given, while a missing BSSID keeps the old one.
    if (in->OweTransSsidLen <= BSS_SSID_MAX) {
        if (in->OweTransBssid != nullptr) {
            std::memcpy(entry->OweTransBssid, in->OweTransBssid, MAC_ADDR_LEN);
        }
        std::memset(entry->OweTransSsid, 0, sizeof(entry->OweTransSsid));
        entry->OweTransSsidLen = CopyCapped(entry->OweTransSsid, BSS_SSID_MAX, in->OweTransSsid, in->OweTransSsidLen);
    }

    if (in->Band > 0) {
        entry->Band = in->Band;
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "BSS entry without a band (%d): band left as %d",
                 static_cast<int>(in->Band), static_cast<int>(entry->Band));
    }
    if (entry->HePresent != 0 && entry->Band == BAND_6G) {
        entry->He6gRegulatoryInfo = in->He6gRegulatoryInfo;
    }

    bssParseSupportedRates(entry->SupportedRates, entry->SupportedRatesLen, entry->ExtendedRates,
                           entry->ExtendedRatesLen, &entry->RateBitmap, &entry->BasicRateBitmap,
                           &entry->OtherBasicRate);

    // A signal of 0 stands for none stored yet, so a new or cleared entry takes the frame's value
    // even when the caller did not ask for an update.
    if (in->RssiUpdate == 1 || entry->Rssi == 0) {
        entry->Rssi = in->Rssi;
        entry->Rssi0 = in->Rssi0;
        entry->Rssi1 = in->Rssi1;
    }

    if (in->MobilityDomain != nullptr) {
        entry->MobilityDomain = *in->MobilityDomain;
    } else {
        std::memset(&entry->MobilityDomain, 0, sizeof(entry->MobilityDomain));
    }
    entry->FrameTimestamp = in->FrameTimestamp;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    entry->LastUpdateTime = static_cast<ULONG64>(now.QuadPart);
    entry->IndicatedSinceUpdate = 0;
    entry->Valid = 1;

    // WPS elements: each kind is replaced only by a frame that brings one.
    if (in->BeaconWpsIeLen != 0 && in->BeaconWpsIe != nullptr) {
        ULONG n = in->BeaconWpsIeLen < BSS_IE_BUFFER_SIZE ? in->BeaconWpsIeLen : BSS_IE_BUFFER_SIZE;
        std::memcpy(entry->BeaconWpsIe, in->BeaconWpsIe, n);
        entry->BeaconWpsIeLen = static_cast<USHORT>(n);
    }
    if (in->ProbeRspWpsIeLen != 0 && in->ProbeRspWpsIe != nullptr) {
        ULONG n = in->ProbeRspWpsIeLen < BSS_IE_BUFFER_SIZE ? in->ProbeRspWpsIeLen : BSS_IE_BUFFER_SIZE;
        std::memcpy(entry->ProbeRspWpsIe, in->ProbeRspWpsIe, n);
        entry->ProbeRspWpsIeLen = static_cast<USHORT>(n);
    }
    // The walk reads the stored copy, with the probe response's element taking precedence. That
    // copy may come from an earlier frame when this one has no WPS element.
    if (entry->ProbeRspWpsIeLen != 0) {
        WpsAttributeWalk(entry, entry->ProbeRspWpsIe, entry->ProbeRspWpsIeLen);
    } else if (entry->BeaconWpsIeLen != 0) {
        WpsAttributeWalk(entry, entry->BeaconWpsIe, entry->BeaconWpsIeLen);
    }

    // The element block is replaced only by a longer one (or any one during a WPS search).
    if (in->VarIeLen != 0 && in->VarIes != nullptr) {
        ULONG n = in->VarIeLen < BSS_IE_BUFFER_SIZE ? in->VarIeLen : BSS_IE_BUFFER_SIZE;
        ULONG wpsMode = port != nullptr ? ReadOnce(port->WpsMode) : 0;
        // With 120 bytes stored, a frame with 90 leaves the block alone and one with 150 replaces
        // it. A frame with length 0 empties it, so the next block of any size is taken.
        if (n > entry->VarIeLen || wpsMode != 0) {
            std::memcpy(entry->VarIes, in->VarIes, n);
            entry->VarIeLen = static_cast<USHORT>(n);
        }
    } else if (in->VarIeLen == 0) {
        entry->VarIeLen = 0;
    }

    if (PhyModeHasHt(phyMode) && htCapLen != 0) {
        entry->HtCapabilityLen = htCapLen;
        if (htOpLen != 0) {
            entry->HtOperationLen = htOpLen;
            // HtCentralChannel reads two bytes of HT Operation. With a shorter body the centre
            // stays at the control channel set above.
            if (htOpLen >= 2) {
                entry->CentralChannel = HtCentralChannel(entry->CentralChannel, entry->HtOperation,
                                                         entry->HtCapability);
            }
        } else {
            entry->HtOperationLen = 0;
        }
    } else {
        entry->HtCapabilityLen = 0;
    }

    // Elements the frame lacks are zeroed so that old ones do not count; VhtPresent needs both to
    // be non-zero. With VHT off on the port, or without a port, the VHT fields stay as they were.
    if (port != nullptr && port->Cfg.VhtEnabled == 1) {
        if (in->VhtCapability != nullptr) {
            std::memcpy(entry->VhtCapability, in->VhtCapability, BSS_VHT_CAP_LEN);
        } else {
            std::memset(entry->VhtCapability, 0, BSS_VHT_CAP_LEN);
        }
        if (in->VhtOperation != nullptr) {
            std::memcpy(entry->VhtOperation, in->VhtOperation, BSS_VHT_OP_LEN);
        } else {
            std::memset(entry->VhtOperation, 0, BSS_VHT_OP_LEN);
        }
        entry->VhtPresent = static_cast<UCHAR>(!AllZero(entry->VhtCapability, BSS_VHT_CAP_LEN) &&
                                               !AllZero(entry->VhtOperation, BSS_VHT_OP_LEN));
    }

    BssCipherParse(adapter, entry);

    if (in->Edca != nullptr) {
        entry->EdcaParameters = *in->Edca;
    } else {
        // Only the Valid flag is cleared here and for the two elements below, so the old contents
        // remain and readers must test Valid first.
        entry->EdcaParameters.Valid = 0;
    }
    if (in->QosCapability != nullptr) {
        entry->QosCapability = *in->QosCapability;
    } else {
        entry->QosCapability.Valid = 0;
    }
    if (in->QbssLoad != nullptr) {
        entry->QbssLoad = *in->QbssLoad;
    } else {
        entry->QbssLoad.Valid = 0;
    }

    if (in->BeaconWpsIeLen != 0 || in->ProbeRspWpsIeLen != 0) {
        entry->WpsPresent = 1;
    }

    if (in->FrameLen != 0 && in->Frame != nullptr) {
        ULONG n = in->FrameLen < BSS_IE_BUFFER_SIZE ? in->FrameLen : BSS_IE_BUFFER_SIZE;
        // Beacon and probe response are kept side by side, each replaced only by a frame of its
        // own kind and cut to the buffer size.
        if (in->IsBeacon) {
            std::memcpy(entry->BeaconFrame, in->Frame, n);
            entry->BeaconFrameLen = static_cast<USHORT>(n);
        } else {
            std::memcpy(entry->ProbeRspFrame, in->Frame, n);
            entry->ProbeRspFrameLen = static_cast<USHORT>(n);
        }
    }
}

LONG BssTableSetEntry(PMP_ADAPTER adapter, PMP_PORT port, PBSS_TABLE table, const BSS_ENTRY_INPUT* in)
{
    // An SSID that is too long is looked up as length 0, which counts as hidden and so matches by
    // BSSID and channel alone.
    UCHAR ssidLen = in->SsidLen <= BSS_SSID_MAX ? in->SsidLen : 0;
    LONG index = BssTableFindBssidSsid(table, in->Bssid, in->Ssid, ssidLen, in->Channel);
    if (index == BSS_NOT_FOUND) {
        // Without a match by SSID, an entry with this BSSID in the same band is reused, so an AP
        // that changed its name updates its entry instead of taking a second one.
        index = BssTableFindBssidInBand(adapter, port, table, in->Band, in->Bssid);
    }
    if (index > MAX_LEN_OF_BSS_TABLE - 1) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "BSS index %d out of range", static_cast<int>(index));
        return BSS_NOT_FOUND;
    }
    if (index != BSS_NOT_FOUND) {
        PBSS_ENTRY entry = &table->BssEntry[index];
        // On 6 GHz a probe response without SSID does not touch an entry that has one.
        if (in->SsidLen == 0 && entry->SsidLen != 0 && entry->Band == BAND_6G && !in->IsBeacon) {
            return index;
        }
        BssEntrySet(adapter, port, entry, in);
        // The BSSID slots need no change, because the entry was found by this same BSSID; only the
        // signal may have moved to another level.
        RssiFile(table, static_cast<ULONG>(index));
        return index;
    }
    if (table->EntryCount < MAX_LEN_OF_BSS_TABLE) {
        LONG slot = table->EntryCount;
        BssEntrySet(adapter, port, &table->BssEntry[slot], in);
        table->EntryCount++;
        // The index grows by one entry only if it matched the table before the append. Otherwise
        // the counts stay different and the next search rebuilds it.
        if (table->Index.IndexedCount + 1u == table->EntryCount) {
            IndexAdd(table, static_cast<ULONG>(slot));
            RssiFile(table, static_cast<ULONG>(slot));
            table->Index.IndexedCount = table->EntryCount;
        }
        return slot;
    }

    // A full table still takes the connect attempt's target, in a rotating slot, while the port has no
    // link of either kind (the connected bit 0x80 of an infrastructure or an ad hoc link).
    bool connected = port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_MEDIA_CONNECTED) != 0;
    if (!connected && adapter != nullptr) {
        // The connect attempt's target is the BSS the join request named.
        const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
        bool target = std::memcmp(in->Bssid, join.Bssid, MAC_ADDR_LEN) == 0 ||
                      (in->SsidLen != 0 && in->SsidLen == join.SsidLen && in->SsidLen <= BSS_SSID_MAX &&
                       std::memcmp(in->Ssid, join.Ssid, in->SsidLen) == 0);
        if (target) {
            // The slot advances before use: a cleared table starts with slot 1, and 255 is
            // followed by 0. The entry there is replaced whatever its signal.
            table->OverflowSlot = static_cast<USHORT>((table->OverflowSlot + 1) & 0xFF);
            const ULONG slot = table->OverflowSlot;
            // The order matters: the removal hashes the old BSSID, so it precedes the clearing,
            // and IndexAdd hashes the new one, so it follows BssEntrySet. Clearing between them
            // keeps the old BSS's SSID and WPS data out of the new entry.
            IndexRemove(table, slot);
            RssiUnfile(table, slot);
            PBSS_ENTRY entry = &table->BssEntry[slot];
            std::memset(entry, 0, sizeof(*entry));
            BssEntrySet(adapter, port, entry, in);
            IndexAdd(table, slot);
            RssiFile(table, slot);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "BSS table full: connect target in slot %u",
                     table->OverflowSlot);
            return static_cast<LONG>(slot);
        }
    }
    LONG worst = MlmeGetWorstRssiBssFromBssTab(table);
    // The newcomer must be strictly stronger: with the weakest entry at -88, a frame at -88 is
    // dropped and one at -87 replaces it. If no entry has a negative signal, none is given up.
    if (worst == BSS_NOT_FOUND || in->Rssi <= table->BssEntry[worst].Rssi) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "BSS table full: frame of rssi %d not stored", in->Rssi);
        return BSS_NOT_FOUND;
    }
    IndexRemove(table, static_cast<ULONG>(worst));
    RssiUnfile(table, static_cast<ULONG>(worst));
    PBSS_ENTRY entry = &table->BssEntry[worst];
    std::memset(entry, 0, sizeof(*entry));
    BssEntrySet(adapter, port, entry, in);
    IndexAdd(table, static_cast<ULONG>(worst));
    RssiFile(table, static_cast<ULONG>(worst));
    return worst;
}

// Empties the table before copying, so entry must not point into this table. With a null entry the
// table is left empty.
void BssTableRestoreEntry(PBSS_TABLE table, const BSS_ENTRY* entry)
{
    BssTableInit(table);
    if (table == nullptr || entry == nullptr) {
        return;
    }
    table->BssEntry[0] = *entry;
    table->EntryCount = 1;
    IndexRebuild(table);
}

// Needed after entries were written directly with the count unchanged, since the count comparison
// in the searches cannot notice that.
void BssTableReindex(PBSS_TABLE table)
{
    if (table != nullptr) {
        IndexRebuild(table);
    }
}

void BssTableSetRssi(PBSS_TABLE table, ULONG index, CHAR rssi)
{
    if (table == nullptr || index >= TableCount(table)) {
        return;
    }
    table->BssEntry[index].Rssi = rssi;
    // An index that is already out of step is left alone; the rebuild at the next search picks up
    // the new signal.
    if (table->Index.IndexedCount == TableCount(table)) {
        RssiFile(table, index);
    }
}

// ================================================================================================
// deleting
// ================================================================================================
void BssTableDeleteEntry(PBSS_TABLE table, const UCHAR* bssid, UCHAR channel)
{
    ULONG count = TableCount(table);
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& e = table->BssEntry[i];
        // The channel must be equal here, not merely on the same band side as in the searches.
        // Only the first match is removed, and the loop ends at once because count and positions
        // no longer hold after the shift.
        if (e.Channel == channel && std::memcmp(e.Bssid, bssid, MAC_ADDR_LEN) == 0) {
            RemoveAt(table, i, count);
            return;
        }
    }
}

// The SSID must match as well, so among entries with the same BSSID and channel only the named one
// goes. A hidden SSID is not treated as a wildcard.
void BssTableDeleteEntryEx(PBSS_TABLE table, const UCHAR* bssid, UCHAR channel, const UCHAR* ssid, UCHAR ssidLen)
{
    ULONG count = TableCount(table);
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& e = table->BssEntry[i];
        if (e.Channel == channel && std::memcmp(e.Bssid, bssid, MAC_ADDR_LEN) == 0 && SsidEqual(e, ssid, ssidLen)) {
            RemoveAt(table, i, count);
            return;
        }
    }
}

// ================================================================================================
// 6 GHz standard power
// ================================================================================================
void BSSCheck6GFilterAction(PMP_ADAPTER adapter, PMP_PORT port, UCHAR channel, LONG band, const UCHAR* heOp6g,
                            PULONG action)
{
    // The rules apply only when bits 3 to 5 of the second byte hold 1, as in 0x08; other values,
    // bands or a missing element give action 0.
    if (adapter == nullptr || port == nullptr || heOp6g == nullptr || port->HeEnabled != 1 || band != BAND_6G ||
        ((heOp6g[1] >> 3) & 0x07) != 1) {
        *action = 0;
        return;
    }
    const SP_RULE_PLAN& plan = adapter->SpRulePlan;
    if (plan.RecordCount == 0) {
        *action = adapter->RegistryBlock.SP6GDefaultAction;
        return;
    }
    ULONG records = plan.RecordCount < SP_RULE_MAX ? plan.RecordCount : SP_RULE_MAX;
    // The first record covering the channel decides. If none does, the caller's value in action is
    // left as it was, so the caller should set it beforehand.
    for (ULONG i = 0; i < records; ++i) {
        const SP_RULE_RECORD& r = plan.Records[i];
        if (r.Band == 0) {
            break;
        }
        // The upper bound is exclusive: first channel 1, spacing 4 and count 24 give 97, so 1 to
        // 96 match, including numbers between the steps.
        UCHAR last = static_cast<UCHAR>(r.FirstChannel + r.ChannelSpacing * r.ChannelCount);
        if (r.Band == BAND_6G && r.FirstChannel <= channel && channel < last) {
            *action = r.PowerMode;
            return;
        }
    }
}

// ================================================================================================
// tracing and the per-channel AP count
// ================================================================================================
void MlmeDumpScanTab(PMP_ADAPTER adapter, ULONG kind)
{
    if (adapter == nullptr) {
        return;
    }
    // The "both" kind covers the scan and roaming-candidate tables; the P2P list is printed only
    // for its own kind.
    if ((kind == SCAN_TAB_DUMP_SCAN || kind == SCAN_TAB_DUMP_BOTH) && adapter->ScanTable != nullptr) {
        const BSS_TABLE* table = adapter->ScanTable;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "scan table: %u entries", table->EntryCount);
        for (ULONG i = 0; i < TableCount(table); ++i) {
            TraceEntry(static_cast<LONG>(i), table->BssEntry[i]);
        }
    }
    if (kind == SCAN_TAB_DUMP_REPOSIT || kind == SCAN_TAB_DUMP_BOTH) {
        PREPOSIT_TABLE reposit = RepositTableGet(adapter);
        if (reposit != nullptr) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "roaming-candidate table: %u entries", reposit->RepositCount);
            for (ULONG i = 0; i < reposit->RepositCount && i < MAX_LEN_OF_BSS_TABLE; ++i) {
                TraceEntry(static_cast<LONG>(i), reposit->RepositEntries[i]);
            }
        }
    }
    if (kind == SCAN_TAB_DUMP_P2P) {
        P2PPrintDiscoEntry(adapter, 30);
    }
}

// Sets up one row per channel of the country's list, with all counts at zero. It has to run before
// each new count, and again after the channel list changes.
void ScanTblApNumInit(PMP_ADAPTER adapter)
{
    SCAN_AP_NUM_TABLE& t = adapter->ScanApNum;
    ULONG count = adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount : DOMAIN_CHANNEL_MAX;
    std::memset(&t, 0, sizeof(t));
    for (ULONG i = 0; i < count; ++i) {
        t.Rows[i].Channel = adapter->Country.ChannelList[i].Channel;
    }
    t.RowCount = static_cast<USHORT>(count);
}

// Adds to the counts already in the rows, so a second call without ScanTblApNumInit counts each AP
// twice. Entries on channels without a row are not counted.
void ScanTblApNumOfCh(PMP_ADAPTER adapter)
{
    SCAN_AP_NUM_TABLE& t = adapter->ScanApNum;
    const BSS_TABLE* table = adapter->ScanTable;
    if (table == nullptr) {
        return;
    }
    ULONG rows = t.RowCount <= DOMAIN_CHANNEL_MAX ? t.RowCount : DOMAIN_CHANNEL_MAX;
    for (ULONG r = 0; r < rows; ++r) {
        for (ULONG i = 0; i < TableCount(table); ++i) {
            if (table->BssEntry[i].Channel == t.Rows[r].Channel) {
                t.Rows[r].ApCount++;
            }
        }
    }
}
