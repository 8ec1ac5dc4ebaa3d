// The roaming-candidate and preferred-SSID tables.
#include "Common/mlme/mlmesync_reposit.h"

#include <cstddef>
#include <cstring>

#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_sort.h"
#include "Common/rlm.h"
#include "Common/rlm_domain.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

// Keeps the access points a station could roam to, in one block that hangs off the adapter and
// holds a general candidate table and a preferred-SSID table, both with a refresh time per slot.
// MlmeRepositTableInit must run before there is anything to work on.
// MlmeUpdateRepositTabFromScanTab then copies scan results into both tables and drops aged
// candidates, and MlmeChkHasValidRoamAp searches them for another access point of the current
// network. The adapter's RepositBusy flag is the lock between a merge and code that changes the
// scan table. Two further functions smooth RSSI samples and decide when a signal drop calls for a
// scan.
PREPOSIT_TABLE RepositTableGet(PMP_ADAPTER adapter)
{
    return adapter != nullptr ? static_cast<PREPOSIT_TABLE>(adapter->Mlme.RepositTable) : nullptr;
}

// The request stays pending until an unforced merge has run, which clears it. Without a table
// there is nothing to mark.
void RepositTableMarkUpdateNeeded(PMP_ADAPTER adapter)
{
    if (PREPOSIT_TABLE table = RepositTableGet(adapter)) {
        table->RepositUpdateNeeded = 1;
    }
}

void MlmeRepositTableInit(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "roaming-candidate table without an adapter");
        return;
    }
    MLME_ADAPTER_BLOCK& mlme = adapter->Mlme;
    // Cleared before the allocation, so that a failure leaves RepositTableGet returning null and
    // the functions built on it take their early exits.
    mlme.RepositTable = nullptr;
    mlme.RepositTableSize = 0;
    PVOID block = nullptr;
    ULONG size = sizeof(REPOSIT_TABLE);
    // Under the MLME's own tag ("ZV05"), as its buffer blocks and BSS copies.
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV05) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "roaming-candidate table not allocated");
        return;
    }
    // The pool hands the block out zero-filled: every entry, refresh time and count is already 0, and
    // the table (about 2.8 MB) is not written over only to be zeroed a second time.
    auto* table = static_cast<PREPOSIT_TABLE>(block);
    // The entries are reached through this pointer, which refers to the array inside the same
    // block. It is set before the table is published in the adapter.
    table->RepositEntries = table->Entries;
    table->RepositAgeSeconds = adapter->RegistryBlock.BssidRepositTime;
    mlme.RepositTable = table;
    mlme.RepositTableSize = size;
    mlme.RepositBusy = 0;
}

// Empties the candidates but keeps the entry pointer, the age limit, the pending-update mark and
// the preferred-SSID table, so the table can be filled again without a new init.
void MlmeResetRepositTable(PMP_ADAPTER adapter)
{
    PREPOSIT_TABLE table = RepositTableGet(adapter);
    if (table == nullptr) {
        return;
    }
    std::memset(table->Entries, 0, sizeof(table->Entries));
    std::memset(table->RepositTime, 0, sizeof(table->RepositTime));
    table->RepositCount = 0;
}

// Finds the slot of a BSSID on one band, or returns 0xFFFFFFFF. The same BSSID on two bands counts
// as two candidates. The adapter and port are not used, so the merge can pass a null port.
ULONG RepositTableSearchByBand(PMP_ADAPTER adapter, PMP_PORT port, PREPOSIT_TABLE table, ULONG band,
                               const UCHAR* bssid)
{
    UNREFERENCED_PARAMETER(adapter);
    UNREFERENCED_PARAMETER(port);
    if (table == nullptr) {
        return 0xFFFFFFFFu;
    }
    ULONG count = table->RepositCount < MAX_LEN_OF_BSS_TABLE ? table->RepositCount : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& e = table->RepositEntries[i];
        if (static_cast<ULONG>(e.Band) == band && std::memcmp(e.Bssid, bssid, 6) == 0) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}

namespace {

// With the delay below, a merge tries for about 100 * 100 us = 10 ms before it gives up.
constexpr ULONG kBusyTries = 100;
constexpr ULONG kBusyDelayUs = 100;

// A slot is old once ageSeconds have passed since its refresh. The whole 64-bit time is compared: a
// table left alone for longer than the low 32 bits can count (about 429 s) still ages.
bool IsOld(LONGLONG now, LONGLONG refreshed, ULONG ageSeconds)
{
    // If the system clock was set back, the age counts as zero and the slot is kept.
    LONGLONG elapsed = now > refreshed ? now - refreshed : 0;
    // Widening before the multiplication matters: at 10,000,000 units per second, 430 s is
    // 4,300,000,000, more than 32 bits can hold. An age limit of 0 makes every slot old at once.
    return elapsed >= static_cast<LONGLONG>(ageSeconds) * kUnitsPerSecond;
}

// Takes the flag by swapping 0 for 1 atomically, so two callers cannot both succeed. A true result
// obliges the caller to call ReleaseBusy on every path out.
bool TakeBusy(PMP_ADAPTER adapter)
{
    for (ULONG i = 0; i < kBusyTries; ++i) {
        if (InterlockedCompareExchange(&adapter->Mlme.RepositBusy, 1, 0) == 0) {
            return true;
        }
        NdisCommonGenericDelay(kBusyDelayUs);
    }
    return false;
}

void ReleaseBusy(PMP_ADAPTER adapter) { InterlockedExchange(&adapter->Mlme.RepositBusy, 0); }

// Returns the index of the weakest entry. The search starts from 0 and compares strictly, so
// entries with an RSSI of 0 or above are never picked, and the first of equals wins: -70, -85, -85
// gives index 1. An empty table gives BSS_NOT_FOUND.
LONG WorstOf(const BSS_ENTRY* entries, ULONG count)
{
    LONG worst = BSS_NOT_FOUND;
    CHAR lowest = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].Rssi < lowest) {
            lowest = entries[i].Rssi;
            worst = static_cast<LONG>(i);
        }
    }
    return worst;
}

ULONG RepositCount(const REPOSIT_TABLE* t)
{
    return t->RepositCount < MAX_LEN_OF_BSS_TABLE ? t->RepositCount : MAX_LEN_OF_BSS_TABLE;
}

// Walks the slots from the last down to the first; a slot the test picks takes the last entry and
// its time, and the count drops (the order of the table changes).
template <typename Pick>
void RemoveWhere(PREPOSIT_TABLE t, Pick pick)
{
    // Going downwards is what makes the swap correct: the entry moved into slot i comes from a
    // higher slot that has already been tested and kept. With 4 entries and slot 1 picked, entry 3
    // moves to slot 1 and the walk goes on at slot 0. The index is signed so that an empty table
    // starts at -1 and ends at once.
    for (LONG i = static_cast<LONG>(RepositCount(t)) - 1; i >= 0; --i) {
        if (!pick(static_cast<ULONG>(i))) {
            continue;
        }
        ULONG last = t->RepositCount - 1u;
        t->RepositEntries[i] = t->RepositEntries[last];
        t->RepositTime[i] = t->RepositTime[last];
        t->RepositCount--;
    }
}

bool SsidMatches(const BSS_ENTRY& e, const UCHAR* ssid, UCHAR ssidLen)
{
    // The lengths are compared and bounded first, so the comparison cannot read past the SSID
    // array. Two empty SSIDs match.
    return e.SsidLen == ssidLen && ssidLen <= BSS_SSID_MAX && std::memcmp(e.Ssid, ssid, ssidLen) == 0;
}

// A stored entry refreshed from the scan table keeps the WPS elements the scan entry lacks.
void RefreshEntry(BSS_ENTRY& stored, const BSS_ENTRY& scanned)
{
    static_assert(sizeof(stored.ProbeRspWpsIe) == BSS_IE_BUFFER_SIZE, "WPS copies are 1024 bytes");
    // A WPS copy is kept only when the stored entry has one and the new scan entry has none; a
    // newer copy always replaces the older.
    bool keepProbe = stored.ProbeRspWpsIeLen != 0 && scanned.ProbeRspWpsIeLen == 0;
    bool keepBeacon = stored.BeaconWpsIeLen != 0 && scanned.BeaconWpsIeLen == 0;
    if (!keepProbe && !keepBeacon) {
        stored = scanned;
        return;
    }
    // Everything but the WPS copies to keep, field by field around them.
    USHORT probeLen = stored.ProbeRspWpsIeLen;
    USHORT beaconLen = stored.BeaconWpsIeLen;
    auto* dst = reinterpret_cast<UCHAR*>(&stored);
    auto* src = reinterpret_cast<const UCHAR*>(&scanned);
    size_t beaconAt = offsetof(BSS_ENTRY, BeaconWpsIe);
    size_t probeAt = offsetof(BSS_ENTRY, ProbeRspWpsIe);
    size_t end = sizeof(BSS_ENTRY);
    // The copy below runs in pieces: up to the beacon copy, the beacon copy, the gap, the probe
    // response copy, the rest. With the two fields the other way round, the gap's length would
    // wrap to a huge unsigned value.
    static_assert(offsetof(BSS_ENTRY, BeaconWpsIe) < offsetof(BSS_ENTRY, ProbeRspWpsIe), "field order");
    std::memcpy(dst, src, beaconAt);
    if (!keepBeacon) {
        std::memcpy(dst + beaconAt, src + beaconAt, BSS_IE_BUFFER_SIZE);
    }
    std::memcpy(dst + beaconAt + BSS_IE_BUFFER_SIZE, src + beaconAt + BSS_IE_BUFFER_SIZE,
                probeAt - beaconAt - BSS_IE_BUFFER_SIZE);
    if (!keepProbe) {
        std::memcpy(dst + probeAt, src + probeAt, BSS_IE_BUFFER_SIZE);
    }
    std::memcpy(dst + probeAt + BSS_IE_BUFFER_SIZE, src + probeAt + BSS_IE_BUFFER_SIZE,
                end - probeAt - BSS_IE_BUFFER_SIZE);
    // The length fields lie outside the two skipped buffers, so the copy has overwritten them with
    // the scan entry's zeros. The saved values must go back or the kept bytes would count as
    // absent.
    if (keepProbe) {
        stored.ProbeRspWpsIeLen = probeLen;
    }
    if (keepBeacon) {
        stored.BeaconWpsIeLen = beaconLen;
    }
}

// Refreshes known candidates, appends new ones while there is room, and then replaces weaker ones.
// The caller must hold the busy flag and have checked that the scan table exists. One time stamp
// serves the whole pass.
void MergeScanTable(PMP_ADAPTER adapter, PREPOSIT_TABLE t)
{
    const BSS_TABLE* scan = adapter->ScanTable;
    LONGLONG now = SystemTimeNow();
    ULONG scanCount = scan->EntryCount < MAX_LEN_OF_BSS_TABLE ? scan->EntryCount : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < scanCount; ++i) {
        const BSS_ENTRY& s = scan->BssEntry[i];
        ULONG found = RepositTableSearchByBand(adapter, nullptr, t, static_cast<ULONG>(s.Band), s.Bssid);
        if (found != 0xFFFFFFFFu) {
            RefreshEntry(t->RepositEntries[found], s);
            t->RepositTime[found] = now;
        } else if (t->RepositCount < MAX_LEN_OF_BSS_TABLE) {
            t->RepositEntries[t->RepositCount] = s;
            t->RepositTime[t->RepositCount] = now;
            t->RepositCount++;
        } else {
            // In a full table a newcomer must be strictly stronger than the weakest entry. With
            // the weakest at -88 dBm, a scan entry at -80 takes its slot and one at -90 is
            // dropped.
            LONG worst = MlmeGetWorstRssiBssFromRepositTab(adapter);
            if (worst != BSS_NOT_FOUND && t->RepositEntries[worst].Rssi < s.Rssi) {
                t->RepositEntries[worst] = s;
                t->RepositTime[worst] = now;
            }
        }
    }
}

}  // namespace

// Takes the same flag as the merge, but without a limit on the wait. It must be paired with
// MlmeScanTableRelease, and a caller that already holds the flag would wait for itself forever.
void MlmeScanTableHold(PMP_ADAPTER adapter)
{
    // The change must happen: it waits for the flag as long as a merge holds it (a merge holds it for
    // one pass over the scan table).
    ULONG tries = 0;
    while (InterlockedCompareExchange(&adapter->Mlme.RepositBusy, 1, 0) != 0) {
        // Warns once per 100 failed tries, not on each one.
        if (++tries % kBusyTries == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan table: roaming-candidate merge still running after %u tries",
                     static_cast<unsigned>(tries));
        }
        NdisCommonGenericDelay(kBusyDelayUs);
    }
}

void MlmeScanTableRelease(PMP_ADAPTER adapter) { ReleaseBusy(adapter); }

void MlmeClearScanTableBesideMerge(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "scan table clear without an adapter");
        return;
    }
    // The hold covers the whole clear, so a merge cannot read a scan table that is half emptied.
    MlmeScanTableHold(adapter);
    // The table the adapter names since MLME start; the pointer itself is not written again (the
    // merge reads it before it takes the flag).
    if (adapter->ScanTable != nullptr) {
        BssTableInit(adapter->ScanTable);
    } else {
        MlmeBssTableInit(adapter);
    }
    MlmeScanTableRelease(adapter);
}

// Returns FALSE when storage is missing, the flag stays busy or the adapter is halting. TRUE does
// not mean that entries were copied: a table that was already up to date returns it too.
BOOLEAN MlmeUpdateRepositTabFromScanTab(PMP_ADAPTER adapter, BOOLEAN force, BOOLEAN decideCountry)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    if (t == nullptr || adapter->ScanTable == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "roaming-candidate merge without storage");
        return FALSE;
    }
    // The merge never runs beside another holder of the table: without the flag it gives up.
    if (!TakeBusy(adapter)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "roaming-candidate table busy: merge skipped");
        return FALSE;
    }
    // Tested after the flag is taken, so this exit has to release it.
    if (AdapterTestFlags(adapter, ADAPTER_FLAG_HALT_IN_PROGRESS)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "adapter halting: no roaming-candidate merge");
        ReleaseBusy(adapter);
        return FALSE;
    }
    // Apart from force and the pending mark, a difference between the two entry counts is taken as
    // a sign that the scan table has changed.
    if (force || t->RepositUpdateNeeded || adapter->ScanTable->EntryCount != t->RepositCount) {
        MlmeUpdateABCleanChannelList(adapter);
        MlmeUpdateGoPreferredCleanChannelList(adapter);
        if (adapter->RegistryBlock.SsidCLNum != 0) {
            (void)MlmeUpdatePreferSsidTab(adapter, TRUE, FALSE);
        }
        MergeScanTable(adapter, t);
        // Ageing follows the merge, so a candidate seen again in this scan has a fresh time and
        // survives.
        MlmeRemoveAgeOutScanEntry(adapter);
        // A forced merge leaves the mark as it is, so a pending request still brings about the
        // next unforced merge.
        if (!force) {
            t->RepositUpdateNeeded = 0;
        }
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "roaming-candidate table up to date");
    }
    ReleaseBusy(adapter);

    // The beacon vote stays off while the private country request holds the country-control flag
    // (the flag that lets the request set the country itself).
    if (ReadOnce(adapter->Ioctl.CountryChangeAllowed) == 0 && decideCountry && ReadOnce(adapter->ScanDoneSinceRequest) &&
        adapter->RegistryBlock.DynamicCountryDecisionEn) {
        USHORT country = 0;
        DomainCountryDecisionByBcn(adapter, &country);
        // Zero means that the beacons gave no decision. The domain is configured again only when
        // the country really changes.
        if (country != 0 && country != adapter->WorkingCfg.CountryCode) {
            adapter->WorkingCfg.CountryCode = country;
            (void)DomainConfigureDomainInfo(adapter, adapter->PortList[0]);
        }
    }
    // Runs even when the merge above was skipped. Cutting the table to 6 GHz can leave its count
    // different from the scan table's, and then the next call merges again.
    if (adapter->RegistryBlock.BandSelection == 3) {
        RepositTableCompact(adapter);
    }
    return TRUE;
}

void MlmeRemoveAgeOutScanEntry(PMP_ADAPTER adapter)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    if (t == nullptr || t->RepositCount == 0) {
        return;
    }
    LONGLONG now = SystemTimeNow();
    // The test runs on a slot before anything is moved into it, so an entry is always judged by
    // its own refresh time.
    RemoveWhere(t, [&](ULONG i) { return IsOld(now, t->RepositTime[i], t->RepositAgeSeconds); });
    MlmeDumpScanTab(adapter, SCAN_TAB_DUMP_BOTH);
}

void RepositTableCompact(PMP_ADAPTER adapter)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    if (t == nullptr) {
        return;
    }
    RemoveWhere(t, [&](ULONG i) { return t->RepositEntries[i].Band != BAND_6G; });
    MlmeDumpScanTab(adapter, SCAN_TAB_DUMP_REPOSIT);
}

LONG MlmeGetWorstRssiBssFromRepositTab(PMP_ADAPTER adapter)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    return t != nullptr ? WorstOf(t->RepositEntries, RepositCount(t)) : BSS_NOT_FOUND;
}

// Deletes the first candidate whose channel, BSSID and SSID all match. Unlike RemoveWhere it
// closes the gap by shifting, so the order of the remaining entries is kept.
void BssRepositTableDeleteEntryEx(PMP_ADAPTER adapter, const UCHAR* bssid, UCHAR channel, const UCHAR* ssid,
                                  UCHAR ssidLen)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    if (t == nullptr) {
        return;
    }
    ULONG count = RepositCount(t);
    for (ULONG i = 0; i < count; ++i) {
        const BSS_ENTRY& e = t->RepositEntries[i];
        if (e.Channel != channel || std::memcmp(e.Bssid, bssid, 6) != 0 || !SsidMatches(e, ssid, ssidLen)) {
            continue;
        }
        // Entries and times move together, or a candidate would age by another one's time.
        // Deleting slot 2 of 5 moves 3 to 2 and 4 to 3, and slot 4 is cleared below.
        for (ULONG j = i; j + 1 < count; ++j) {
            t->RepositEntries[j] = t->RepositEntries[j + 1];
            t->RepositTime[j] = t->RepositTime[j + 1];
        }
        if (t->RepositCount >= 1 && t->RepositCount <= MAX_LEN_OF_BSS_TABLE) {
            t->RepositCount--;
        }
        std::memset(&t->RepositEntries[count - 1], 0, sizeof(BSS_ENTRY));
        t->RepositTime[count - 1] = 0;
        return;
    }
}

// The second authentication mode of an entry counts only from BSS_AUTH_WPA upwards; for lower
// values the main mode has to match.
BOOLEAN BssEntryOffersRoamAlgorithm(const BSS_ENTRY& entry, ULONG algorithm)
{
    return static_cast<BOOLEAN>(entry.AuthMode == algorithm ||
                                (algorithm >= BSS_AUTH_WPA && entry.AuthModeAux == algorithm));
}

BOOLEAN MlmeChkHasValidRoamAp(PMP_ADAPTER adapter, PMP_PORT port)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    if (t == nullptr || port == nullptr) {
        return FALSE;
    }
    const BSS_TABLE& prefer = t->PreferSsid.Table;
    bool repositValid = t->RepositCount >= 1 && t->RepositCount <= MAX_LEN_OF_BSS_TABLE;
    bool preferValid = prefer.EntryCount >= 1 && prefer.EntryCount <= MAX_LEN_OF_BSS_TABLE;
    if (!repositValid && !preferValid) {
        return FALSE;
    }
    // A roaming target has the port's current SSID, offers its authentication algorithm and is not
    // the access point in use, which is recognised by BSSID alone. Signal strength plays no part
    // in this answer.
    auto usable = [&](const BSS_ENTRY& e) {
        return std::memcmp(e.Bssid, port->Bssid, 6) != 0 && SsidMatches(e, port->CurrentSsid, port->CurrentSsidLen) &&
               BssEntryOffersRoamAlgorithm(e, port->Mlme.AuthAlgorithm);
    };
    for (ULONG i = 0; i < RepositCount(t); ++i) {
        if (usable(t->RepositEntries[i])) {
            return TRUE;
        }
    }
    // The preferred-SSID table is searched only after the general one gave no match, and one
    // usable entry in either is enough.
    ULONG preferCount = prefer.EntryCount < MAX_LEN_OF_BSS_TABLE ? prefer.EntryCount : MAX_LEN_OF_BSS_TABLE;
    for (ULONG i = 0; i < preferCount; ++i) {
        if (usable(prefer.BssEntry[i])) {
            return TRUE;
        }
    }
    return FALSE;
}

// Rebuilds the SSID work table from the scan table and, with update set, carries its entries over
// into the longer-lived preferred-SSID table. Entries that this scan missed stay there until they
// are aged out or the SSID changes.
BOOLEAN MlmeUpdatePreferSsidTab(PMP_ADAPTER adapter, BOOLEAN update, BOOLEAN ageOut)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    PMP_PORT port0 = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (t == nullptr || port0 == nullptr || adapter->ScanTable == nullptr) {
        return FALSE;
    }
    // Emptied before the SSID is checked, so a return for lack of an SSID leaves no results of an
    // earlier call behind.
    BssTableInit(&t->SsidWorkTable);
    const UCHAR* ssid = port0->CurrentSsid;
    UCHAR ssidLen = port0->CurrentSsidLen;
    // While there is no current SSID, the one of the last connection is used, so candidates for
    // reconnecting are still collected.
    if (ssidLen == 0) {
        ssid = port0->LastConnectSsid;
        ssidLen = port0->LastConnectSsidLen;
    }
    if (ssidLen == 0 || ssidLen > BSS_SSID_MAX) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "preferred-SSID table: no SSID");
        return FALSE;
    }
    scanSsidTabSort(adapter, port0, adapter->ScanTable, &t->SsidWorkTable, ssid, ssidLen);
    if (update) {
        PREFER_SSID_TABLE& p = t->PreferSsid;
        BSS_TABLE& table = p.Table;
        // Once the port is connected to another SSID, the stored entries belong to the old network
        // and are dropped with their times. The first entry stands for the whole table in this
        // test. A port that is not connected keeps its table.
        if ((ReadOnce(port0->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 && table.EntryCount != 0 &&
            !SsidMatches(table.BssEntry[0], port0->CurrentSsid, port0->CurrentSsidLen)) {
            BssTableInit(&table);
            std::memset(p.Time, 0, sizeof(p.Time));
        }
        LONGLONG now = SystemTimeNow();
        ULONG work = t->SsidWorkTable.EntryCount < MAX_LEN_OF_BSS_TABLE ? t->SsidWorkTable.EntryCount
                                                                        : MAX_LEN_OF_BSS_TABLE;
        for (ULONG i = 0; i < work; ++i) {
            const BSS_ENTRY& e = t->SsidWorkTable.BssEntry[i];
            // Looking up band and BSSID first turns a repeated sighting into a refresh of its slot
            // instead of a duplicate.
            LONG found = BssTableFindBssidInBand(adapter, port0, &table, e.Band, e.Bssid);
            if (found != BSS_NOT_FOUND) {
                table.BssEntry[found] = e;
                p.Time[found] = now;
            } else if (table.EntryCount >= MAX_LEN_OF_BSS_TABLE) {
                // Unlike the general table, this one does not evict weaker entries: the first
                // BSSID without a slot ends the pass.
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "preferred-SSID table full");
                break;
            } else {
                table.BssEntry[table.EntryCount] = e;
                p.Time[table.EntryCount] = now;
                table.EntryCount++;
            }
        }
        if (ageOut) {
            MlmeRemoveAgeOutPreferSsidTab(adapter);
        }
    }
    return TRUE;
}

void MlmeRemoveAgeOutPreferSsidTab(PMP_ADAPTER adapter)
{
    PREPOSIT_TABLE t = RepositTableGet(adapter);
    if (t == nullptr) {
        return;
    }
    PREFER_SSID_TABLE& p = t->PreferSsid;
    LONGLONG now = SystemTimeNow();
    ULONG count = p.Table.EntryCount < MAX_LEN_OF_BSS_TABLE ? p.Table.EntryCount : MAX_LEN_OF_BSS_TABLE;
    // The same downward swap as RemoveWhere, on the other table and with its own age limit,
    // SsidUpTime. The last entry and its time fill the gap, so the order may change.
    for (LONG i = static_cast<LONG>(count) - 1; i >= 0; --i) {
        if (!IsOld(now, p.Time[i], adapter->RegistryBlock.SsidUpTime)) {
            continue;
        }
        ULONG last = p.Table.EntryCount - 1u;
        p.Table.BssEntry[i] = p.Table.BssEntry[last];
        p.Time[i] = p.Time[last];
        p.Table.EntryCount--;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_MLME, "SSID work table %u entries, preferred-SSID table %u entries",
             t->SsidWorkTable.EntryCount, p.Table.EntryCount);
}

void UpdateRssiSampleAvg(PMP_PORT port, CHAR rssi0, CHAR rssi1, CHAR rssi2)
{
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "RSSI sample without a port");
        return;
    }
    const CHAR samples[3] = {rssi0, rssi1, rssi2};
    for (int i = 0; i < 3; ++i) {
        CHAR s = samples[i];
        // One unsigned comparison checks both ends: -99 becomes 0 and -20 becomes 79, which pass,
        // while -19 becomes 80 and -100 wraps to 255, which do not. A reading of 0 is skipped as
        // well.
        if (static_cast<UCHAR>(s + 99) >= 80) {
            continue;  // outside -99..-20 dBm
        }
        WriteOnce(port->RssiLastSample[i], s);
        // A running average of weight one eighth: the sum holds about eight times the average,
        // loses one average and gains the new sample. At a steady -60 the sum is -480; a sample of
        // -52 makes it -480 - 52 + 60 = -472, and the average becomes -59.
        const SHORT sum = static_cast<SHORT>(ReadOnce(port->RssiSum[i]) + s - ReadOnce(port->RssiAvg[i]));
        WriteOnce(port->RssiSum[i], sum);
        WriteOnce(port->RssiAvg[i], static_cast<CHAR>(sum >> 3));
    }
}

// Reports TRUE when the signal has fallen far enough from its peak to justify a scan. The adapter
// holds the peak and the lowest value since that peak, and 0 in either means that no measurement
// is running.
BOOLEAN RssiChangeMonitorForScan(PMP_ADAPTER adapter, CHAR rssi)
{
    // A new peak also restarts the lowest value, so a dip before the peak does not count as a drop
    // from it.
    if (rssi > adapter->RssiPeak) {
        adapter->RssiPeak = rssi;
        adapter->RssiLowest = rssi;
    }
    if (rssi < adapter->RssiLowest) {
        adapter->RssiLowest = rssi;
    }
    if (adapter->RssiPeak != 0 && adapter->RssiLowest != 0 && !AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        // At -65 dBm or better no scan is requested, however far the signal has fallen.
        if (rssi >= -65) {
            return FALSE;
        }
        // The drop must exceed RoamingRssiReduce. With a setting of 10 and a peak of -60, a low of
        // -70 is not enough and -71 is.
        if (static_cast<LONG>(adapter->RssiPeak) - adapter->RssiLowest <=
            static_cast<LONG>(adapter->RegistryBlock.RoamingRssiReduce)) {
            return FALSE;
        }
        // Clearing both values makes one drop report once; the next call starts a new measurement
        // from its own sample.
        adapter->RssiPeak = 0;
        adapter->RssiLowest = 0;
        return TRUE;
    }
    // Reached while a scan is running or before a measurement has begun: the current sample
    // becomes both peak and lowest.
    adapter->RssiPeak = rssi;
    adapter->RssiLowest = rssi;
    return FALSE;
}
