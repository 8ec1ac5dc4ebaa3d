// The MLME core's scan records: the adapter's scan state beside its scan request and the port's scan
// state with what its probe requests carry.
#pragma once

#include <atomic>

#include "Common/qzcmd_scan_types.h"
#include "kshim/ke.h"
#include "platform/ndiscommon/ndiscommon_types.h"

#define SCAN_TIMEOUT_MS 9000u           // "N6PlatformScanRequestTimeoutTimer": the bound of a whole scan
#define SCAN_RETRY_TIMEOUT_MS 40u       // a failed scan command ends the scan through the time-out
#define SCAN_STAY_TIME_SCANNING 25000u  // home-channel stay time of a connected station while it scans
#define SCAN_STAY_TIME_DEFAULT 60000u
#define SCAN_SPLIT_STEP 3
#define SCAN_SPLIT_MIN_LEFT_MS 100u
#define MBO_NON_PREF_MAX 16  // room of the MBO non-preferred channel list (the private request fills 10)
#define SCAN_TARGET_BSSIDS 4

// The roaming scan the reboot enhancement replaces by a scan of the last channel.
#define REBOOT_SCAN_IDLE 0
#define REBOOT_SCAN_RETRY 1
#define REBOOT_SCAN_SENT 2
#define REBOOT_SCAN_DONE 3
#define REBOOT_SCAN_OFF 4

// Scan triggers of the OS (the scan task writes the trigger as the request's kind).
#define SCAN_TRIGGER_ON_DEMAND 1
#define SCAN_TRIGGER_BACKGROUND 2
#define SCAN_TRIGGER_ROAM 3
#define SCAN_TRIGGER_CONNECT 4
#define SCAN_TRIGGER_ROAM_2 6

// Request kinds of MLME_SCAN_REQ.
#define SCAN_KIND_WILDCARD 1
#define SCAN_KIND_P2P_WILDCARD 2
#define SCAN_KIND_DIRECTED 4

// The adapter's scan state beside its scan request (MLME_ADAPTER_BLOCK::ScanRequest).
typedef struct _MLME_SCAN_STATE {
    ULONG64 ScanStartTime;         // set by the scan request
    ULONG64 ScanTime;              // set by each firmware scan command
    PLATFORM_TIMER ScanTimer;      // "N6PlatformScanRequestTimeoutTimer"
    // The connect-control machine's scan bytes: scan in progress, OS scan, connect scan (the roam-scan
    // byte it reads is `RoamingNeeded` below).
    UCHAR ScanInProgress;
    UCHAR OsScan;
    UCHAR ConnectScan;
    UCHAR ScanSeqNum;              // 0..99, stepped for every firmware scan and offload
    UCHAR ScanTableQueried;        // the scan-table-query marker of the scan task
    // What the scan task reads besides the request.
    UCHAR BssListFlushed;
    // The 500 ms job asked the OS to roam; cleared by the OS's connect and roam tasks, the scan abort and
    // a list scan that found no better access point.
    UCHAR RoamingNeeded;
    UCHAR ResumeReconnect;         // set by firmware recovery and the wake-on-WLAN power path
    UCHAR RoamScanAtOnce;          // private: a roam scan completes at once
    UCHAR RfTestMode;              // private: RF test mode
    UCHAR ScanFilterChannelSet;    // private scan filter by channel (0: full scan)
    UCHAR ScanFilterChannel;
    UCHAR FixedScanChannel;        // private: the station scan channel (0: none)
    UCHAR FixedP2pScanChannel;     // private: the Wi-Fi Direct discovery channel (0: none)
    UCHAR FixedScanChannelOn;      // private: the pair above was set
    UCHAR ScanFilterSsidLen;       // private scan filter by SSID (with PrivateScanFilterOn)
    UCHAR ScanFilterSsid[SCAN_REQ_SSID_LEN];
    UCHAR ScanFindsNoAp;           // private: a scan done reports 0xC0000001
    UCHAR SplitScanConcurrency[2];
    ULONG ListenPhaseCount;
    PLATFORM_TIMER ListenPhaseTimer;  // "MlmeP2pListenPhaseCallback": the end of a listen phase of a split scan
    // The reboot-scan record (its last connected channel and band are the adapter's working copies).
    UCHAR RebootScanState;
    UCHAR RebootRetryCount;
    UCHAR CustomDwell;             // 1: apply the registry dwell values once
    // Dwell times last sent to the firmware.
    USHORT MinDwellSent;
    USHORT DfsDwellSent;
    UCHAR Disable6GScan;           // the 6 GHz scan-disable byte
    UCHAR RateSetMode;             // 2: a probe request must offer at least 8 rates
    // The join's probe requests: the target BSSID and the directed-probe flag, the target's HE flag,
    // and the cached frame the join re-sends (the ad hoc HT byte is the working "AdhocNMode").
    UCHAR JoinTargetBssid[6];
    UCHAR DirectedProbe;
    UCHAR TargetSupportsHe;
    UCHAR JoinFrame[1024];
    ULONG JoinFrameLength;
    UCHAR JoinFrameCached;         // the join asked for its probe request to be kept
    // The MBO non-preferred channel list (a private request sets it): {channel, preference,
    // operating class, reason} per entry.
    UCHAR NonPrefCount;
    UCHAR NonPref[MBO_NON_PREF_MAX][4];
    ULONG StayQuotaMs[3];          // multi-channel quotas last sent: group owner, client, station
    PVOID IntakeArea;              // the beacon intake's parse record and element copy
    ULONG IntakeAreaSize;
} MLME_SCAN_STATE, *PMLME_SCAN_STATE;

#define PROBE_RATES_MAX 12
#define PROBE_HT_CAP_LEN 26
#define PROBE_VHT_CAP_LEN 12
#define PROBE_EXT_CAP_LEN 16

// The port's scan state, and what its probe requests carry.
typedef struct _MLME_PORT_SCAN_STATE {
    ULONG64 LastScanDoneTime;
    ULONG64 LastBssListFlushTime;
    ULONG64 LastBssListQueryTime;
    UCHAR SkipNextRoamScan;        // set by the connect request, cleared at link down
    // The join sends probe requests: 1 from the grant routine until the target answers or the join
    // times out. Written by the grant routine (control thread), the target's frame (MLME thread) and the
    // beacon time-out (timer).
    std::atomic<UCHAR> JoinProbing;
    // The join attempt: counted up by every join request. The grant routine stamps the beacon
    // time-out it arms with the attempt it served, and a time-out of an earlier attempt ends nothing.
    std::atomic<ULONG> JoinAttempt;
    std::atomic<ULONG> BeaconTimeoutAttempt;
    ULONG ScanStayTime;
    // The additional elements of the certification setting (the OS's probe-request elements of a
    // Wi-Fi Direct port are the advertisement's, P2pMsOs).
    PUCHAR AdditionalProbeIe;
    ULONG AdditionalProbeIeLength;
    // The copy of the OS's extra elements of the last scan request (pool tag "ZV06").
    PUCHAR OsScanIe;
    ULONG OsScanIeLength;
    // Bit 0: overlapping-BSS scans run for 20/40 coexistence, so every scan of the linked port ends
    // with the coexistence report to its access point. Set by link up and by the periodic
    // coexistence scan, cleared by link down.
    UCHAR CoexScan;
    ULONG LastStayTime;            // the multi-channel quota last sent for the port (microseconds)
    // Probe-request inputs: the port's rates and capabilities (the desired SSID and the Hotspot 2.0
    // interworking inputs are the port's connect configuration's).
    UCHAR SupportedRates[PROBE_RATES_MAX];
    UCHAR SupportedRatesLen;
    UCHAR ExtendedRates[PROBE_RATES_MAX];
    UCHAR ExtendedRatesLen;
    UCHAR HtCapability[PROBE_HT_CAP_LEN];
    UCHAR VhtCapability[PROBE_VHT_CAP_LEN];
} MLME_PORT_SCAN_STATE, *PMLME_PORT_SCAN_STATE;
