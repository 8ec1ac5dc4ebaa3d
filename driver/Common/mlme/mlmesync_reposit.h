// The roaming-candidate table (what was heard survives the next scan, ageing by time) and the
// preferred-SSID table (the BSSs of the SSID the station uses).
#pragma once

#include "Common/mlme/mlmesync_bss.h"

// The preferred-SSID table: a BSS table with a refresh time per slot.
typedef struct _PREFER_SSID_TABLE {
    BSS_TABLE Table;
    LONGLONG Time[MAX_LEN_OF_BSS_TABLE];
} PREFER_SSID_TABLE, *PPREFER_SSID_TABLE;

// The roaming-candidate table and the preferred-SSID tables, allocated together at MLME start (the
// MLME block's RepositTable points here; its busy flag is the MLME block's RepositBusy).
typedef struct _REPOSIT_TABLE {
    USHORT RepositCount;           // valid entries, packed from index 0
    PBSS_ENTRY RepositEntries;     // the 256 entries below
    LONGLONG RepositTime[MAX_LEN_OF_BSS_TABLE];
    ULONG RepositAgeSeconds;       // "BssidRepositTime"
    UCHAR RepositUpdateNeeded;
    BSS_ENTRY Entries[MAX_LEN_OF_BSS_TABLE];
    PREFER_SSID_TABLE PreferSsid;
    BSS_TABLE SsidWorkTable;       // refilled with the scan-table entries of the SSID by every update
} REPOSIT_TABLE, *PREPOSIT_TABLE;

// The adapter's roaming-candidate table, or none when its storage could not be allocated.
PREPOSIT_TABLE RepositTableGet(PMP_ADAPTER adapter);
// The next merge from the scan table runs even when the counts agree (a scan, connect, reconnect or
// reset request marks it: what the scan table holds may have changed while its count stayed).
void RepositTableMarkUpdateNeeded(PMP_ADAPTER adapter);

// Merges the scan table into the roaming-candidate table (when forced, asked for, or the counts
// differ), ages it, and with decideCountry lets the beacons' country vote change the country.
// FALSE without storage, while halting, or when the table's busy flag could not be taken.
BOOLEAN MlmeUpdateRepositTabFromScanTab(PMP_ADAPTER adapter, BOOLEAN force, BOOLEAN decideCountry);
// The scan table is written on the MLME thread (the beacon intake, the scan request's clear) and read
// by the merge, which may run on the firmware event's thread (a scan done of an earlier scan) and holds
// the roaming-candidate table's busy flag while it reads the scan table. Those writers, and the scan
// done's own count of the table, hold the flag too: Hold waits as long as a merge holds it. Not
// reentrant: no merge is called while it is held.
void MlmeScanTableHold(PMP_ADAPTER adapter);
void MlmeScanTableRelease(PMP_ADAPTER adapter);
// Clears the scan table while no merge reads it (the scan request's clear for the next scan).
void MlmeClearScanTableBesideMerge(PMP_ADAPTER adapter);
// Removes the first entry with the channel, BSSID and SSID.
void BssRepositTableDeleteEntryEx(PMP_ADAPTER adapter, const UCHAR* bssid, UCHAR channel, const UCHAR* ssid,
                                  UCHAR ssidLen);
// Removes the entries not refreshed for "BssidRepositTime" seconds.
void MlmeRemoveAgeOutScanEntry(PMP_ADAPTER adapter);
// Keeps only the 6 GHz entries.
void RepositTableCompact(PMP_ADAPTER adapter);
// The weakest entry (lowest negative RSSI, the first on ties), or BSS_NOT_FOUND.
LONG MlmeGetWorstRssiBssFromRepositTab(PMP_ADAPTER adapter);
// The entry is a roam target for a link of this authentication algorithm: its main algorithm is the
// link's, or the link's is a WPA/RSN one that the entry offers beside its main one (a WPA2/WPA3 network
// offers SAE first and PSK second). An open or shared-key link never matches the second algorithm,
// which stays open on every RSN entry that offers a single one.
BOOLEAN BssEntryOffersRoamAlgorithm(const BSS_ENTRY& entry, ULONG algorithm);
// Another access point of the port's SSID and authentication algorithm is known.
BOOLEAN MlmeChkHasValidRoamAp(PMP_ADAPTER adapter, PMP_PORT port);
// Refills the SSID work table from the scan table and, with update, the preferred-SSID table.
BOOLEAN MlmeUpdatePreferSsidTab(PMP_ADAPTER adapter, BOOLEAN update, BOOLEAN ageOut);
// Removes the preferred-SSID entries not refreshed for "SsidUpTime" seconds.
void MlmeRemoveAgeOutPreferSsidTab(PMP_ADAPTER adapter);
// One RSSI report of the three receive chains into the port's averages.
void UpdateRssiSampleAvg(PMP_PORT port, CHAR rssi0, CHAR rssi1, CHAR rssi2);
// TRUE asks for a roaming scan: the RSSI fell more than "RoamingRssiReduce" below its peak.
BOOLEAN RssiChangeMonitorForScan(PMP_ADAPTER adapter, CHAR rssi);
// A better access point than the port's current one is in the roaming-candidate table.
BOOLEAN CheckHasBetterAp(PMP_ADAPTER adapter, PMP_PORT port);
