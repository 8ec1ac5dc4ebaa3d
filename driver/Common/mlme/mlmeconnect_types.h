// The connect-control machine's records: the requests it posts, the adapter's connect context shared
// by the ports and the per-port connection state the machine reads and writes.
#pragma once

#include <cstddef>

#include "Common/mlme/mlmesync_bss_types.h"
#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommon_types.h"

// States of the connect-control machine (machine 5).
#define CNTL_IDLE 0
#define CNTL_WAIT_DISASSOC 1
#define CNTL_WAIT_JOIN 2
#define CNTL_WAIT_REASSOC 3
#define CNTL_WAIT_START 4
#define CNTL_WAIT_AUTH 5
#define CNTL_WAIT_ASSOC 6
#define CNTL_WAIT_AUTH2 7
#define CNTL_WAIT_OID_LIST_SCAN 8
#define CNTL_WAIT_LINK_DOWN_DISASSOC 9
#define CNTL_WAIT_CONNECT_SCAN 10
#define CNTL_WAIT_OID_SPLIT_SCAN 11

// Port flag word bits the connection sets and clears (bit 0 infrastructure and bit 1 ad hoc are
// PORT_STATUS_INFRA_LINK_UP and PORT_STATUS_ADHOC_LINK_UP).
#define PORT_STATUS_MEDIA_CONNECTED 0x00000080u
#define PORT_STATUS_DISASSOC_INDICATE 0x00200000u

// Port-secured state of the adapter.
#define PORT_SECURED 1
#define PORT_NOT_SECURED 2

// Bits of a port's link-progress word.
#define LINK_PROGRESS_UP_STARTED 0x01u
#define LINK_PROGRESS_UP_DONE 0x02u
#define LINK_PROGRESS_DOWN_STARTED 0x10u
#define LINK_PROGRESS_DOWN_DONE 0x20u

// The connect attempt's candidate table holds at most this many entries.
#define CONNECT_CANDIDATE_MAX 256

// Capability information bits passed on from the access point into an association request.
#define ASSOC_CAPABILITY_MASK 0x1533
// Waits the machine gives the authentication and association machines.
#define CNTL_AUTH_TIMEOUT_MS 200
#define CNTL_ASSOC_TIMEOUT_MS 250
// Channel time asked for the joined channel.
#define CNTL_JOIN_PRIVILEGE_MS 4000
// The connection-completion timer's short restart when no candidate is left.
#define CNTL_NO_CANDIDATE_MS 100

// Authentication algorithms of an authentication request.
#define AUTH_REQ_ALGORITHM_OPEN 0
#define AUTH_REQ_ALGORITHM_SHARED 1
#define AUTH_REQ_ALGORITHM_FT 2

// Body of an ad hoc start request to the sync machine: the SSID and its length.
typedef struct _MLME_START_REQ {
    UCHAR Ssid[32];
    UCHAR SsidLen;
} MLME_START_REQ, *PMLME_START_REQ;
static_assert(sizeof(MLME_START_REQ) == 33, "start request body is 33 bytes");

// The connect attempt's context in the adapter (one for all ports).
typedef struct _MLME_CNTL_ADAPTER_BLOCK {
    UCHAR MlmeSsid[32];            // the SSID being connected
    UCHAR MlmeSsidLen;
    UCHAR MlmeBssid[6];            // the access point being joined
    UCHAR Roaming;                 // set after a completed connection: attempts count as roams
    UCHAR KeepReconnecting;
    ULONG ReconnectCount;
    ULONG CandidateIndex;
    ULONG RoamCandidateIndex;      // index into the roaming-candidate table of a reassociation walk
    ULONG AuthAttempt;             // 1 first try, 2 second try
    UCHAR NetworkType;             // 1 infrastructure, 2 ad hoc
    UCHAR KeepOldEntry;            // link down keeps the old access point's scan entry
    UCHAR PortSecured;             // PORT_SECURED or PORT_NOT_SECURED
    UCHAR IndicateDisassoc;
    // Dual-band concurrency is on: on the chips that program it, the dual-band setting command keeps
    // it (the state the firmware took); on the others the multi-channel and group-owner starts keep
    // their decision in it. Link-down, group-owner stop and a finished channel switch clear it. The
    // quota commands, the reorder window, the action-frame send and the stream-count updates read it
    // from other threads: single atomic loads and stores.
    UCHAR DbdcActive;
    UCHAR DbdcCompanion;           // dual-band concurrency runs with its companion radio: no re-ranking        // a disassociation confirm before a new connection is reported
    UCHAR PendingConnect[8];       // per port: a connect is pending (cleared at association success)
    ULONG64 ConnectScanStart;      // system time the connect scan started
    ULONG64 ConnectTime;           // system time the candidate list was built
    ULONG64 JoinTime;              // system time of the last join success
    ULONG64 AuthTime;              // system time of the last authentication confirm
    ULONG64 LinkTime;              // system time of the last association success
    // What link up records of the link and link down resets.
    UCHAR ConnectFailure;          // the last attempt failed (cleared by link up and link down)
    UCHAR PeerWlanIdx;             // the link's peer; WLAN_INDEX_NONE without one
    ULONG LinkLossCount;           // link-loss counters, cleared by link up
    USHORT LinkCounter;            // 1 once a link came up; link down clears it
    UCHAR LinkPhyMode;             // the PHY mode of the link
    UCHAR RoamPending;             // roam and recovery bytes link up clears
    UCHAR RecoveryPending;
    UCHAR StationDown;             // the station's link went while dual-band concurrency ran
    ULONG64 LinkUpTime;            // system time of the last link up
} MLME_CNTL_ADAPTER_BLOCK, *PMLME_CNTL_ADAPTER_BLOCK;

#define SAE_PORT_STATE_SIZE 108

// The MBO association retry-delay record of a port (16 bytes): an access point that refused the
// station asked it not to come back before the delay has passed.
typedef struct _MBO_ASSOC_DELAY {
    UCHAR Valid;
    UCHAR Bssid[6];
    UCHAR Reserved;
    ULONG DelaySeconds;
    ULONG StartTime;               // low 32 bits of the system time (100 ns units)
} MBO_ASSOC_DELAY, *PMBO_ASSOC_DELAY;
static_assert(sizeof(MBO_ASSOC_DELAY) == 16, "the MBO retry-delay record is 16 bytes");

// What the connect-control machine keeps per port.
typedef struct _MLME_CNTL_PORT_BLOCK {
    UCHAR FtEnabled;
    UCHAR FtSecondAuth;
    UCHAR FtParams;
    PUCHAR FtIeBuffer;             // the fast-transition elements for the authentication ("ZV06")
    ULONG FtIeLength;
    PUCHAR FtSecondBuffer;         // the OS's fast-transition element of a roam ("ZV06")
    ULONG FtSecondLength;
    UCHAR FtKeyName[16];           // the OS's key-name bytes of a roam
    UCHAR UseFt;
    UCHAR FtBlock;                 // fast transition refused for the port
    UCHAR FullSaeNeeded;
    UCHAR PmksaCachingAttempted;
    UCHAR SaeCommitCount;
    ULONG WpsStatus;
    UCHAR WpsPeerAddress[6];
    MBO_ASSOC_DELAY AssocDelay;    // its timer is the port's "MboAssocDelayTimeoutCallback"
    USHORT BeaconLossMarker;       // set by the beacon time-out event
    ULONG ConnectionPhase;         // 1 idle, 2 joining, 5 link up (the receive path tests it)
    UCHAR PrevLinkBssid[6];        // the BSSID of the previous link
    ULONG LinkProgress;            // LINK_PROGRESS_*
    BSS_ENTRY LastBss;             // the last RSNA access point, kept at link down
    USHORT LinkUpInProgress;       // 1 while link up runs
    // The security choice for the candidate being tried.
    ULONG PairwiseCipher;
    ULONG GroupCipher;
    ULONG AkmValue;
    USHORT RsnCapability;
    UCHAR RsnCapabilityExtra;
    UCHAR MixedCipher;
    // The SAE state that goes with the PMKSAs the OS gives.
    UCHAR SaeState[SAE_PORT_STATE_SIZE];
} MLME_CNTL_PORT_BLOCK, *PMLME_CNTL_PORT_BLOCK;
