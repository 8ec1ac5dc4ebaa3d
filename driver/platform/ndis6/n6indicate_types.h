// The indication layers' records: a port's connection dialogue with the OS, its history and link
// figures, and the adapter's dialogue bytes and the frames of the association being indicated.
#pragma once

#include "kshim/ke.h"
#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommon_types.h"

// The connection dialogue of a port with the OS.
typedef struct _PORT_INDICATION_STATE {
    ULONG LastIndication;      // attempted last, allowed or not
    ULONG AllowedMask;         // codes that may be passed on next
    UCHAR ResetFlag;           // PlatformIndicateResetAllStatus runs for the port
    UCHAR Busy;                // an indication of the port is being passed on
    UCHAR ConnectionStarted;   // a connection start was passed on, its completion is due
    UCHAR AssociationStarted;  // an association start was passed on, its completion is due
} PORT_INDICATION_STATE, *PPORT_INDICATION_STATE;

#define PORT_INDICATION_HISTORY_SIZE 63

typedef struct _PORT_INDICATION_RECORD {
    ULONG LastIndication;
    ULONG AllowedMask;  // before the indication changes it
    ULONG CallerCode;
    UCHAR ResetFlag;
    UCHAR ConnectionStarted;
    UCHAR AssociationStarted;
    UCHAR Allowed;      // (allowed mask AND last indication) != 0
} PORT_INDICATION_RECORD;

typedef struct _PORT_INDICATION_HISTORY {
    PORT_INDICATION_RECORD Records[PORT_INDICATION_HISTORY_SIZE];
    UCHAR NextIndex;
} PORT_INDICATION_HISTORY;

#define PORT_FT_ELEMENT_BUFFERS 2
#define PORT_SSID_MAX 32

// The port's share of the indication layers: the dialogue and its history, the link figures the OS
// is told, and the connection values the indications carry.
typedef struct _PORT_INDICATION_BLOCK {
    PORT_INDICATION_STATE State;
    PORT_INDICATION_HISTORY History;
    KSPIN_LOCK Lock;                          // the dialogue's test-and-update
    UCHAR RefusedRoam;          // the roam task refused a roam and ends it with a connection completion
    UCHAR BeaconLost;           // the link was lost to missing beacons: no disassociation to the OS
    UCHAR DisconnectWaiting;    // the disconnect task waits for the disassociation
    UCHAR ConnectFailed;        // the last connection completion carried a failure
    // The result of the last successful association did not reach the OS (set and cleared by the
    // association completion): the connection control ends that attempt as failed.
    UCHAR AssocResultLost;
    UCHAR AuthMappedFrom11;     // the OS asked for algorithm 11, stored as 6
    USHORT RoamWord;
    UCHAR ParamsRequested;      // the association parameters were asked for (reason 159)
    UCHAR RoamTarget[6];
    // The roam task told the OS that the station leaves this access point; the link down that follows
    // does not tell it a second time (cleared then, and by the next association's completion).
    UCHAR DepartureIndicated;
    UCHAR DepartedBssid[6];
    // A departure from the port's peer the OS could not be told of (its indication could not be built),
    // under the dialogue's lock: told again once a second until the OS has it, forgotten at the OS's next
    // connect, roam, disconnect or reset task (the OS acts on what it believes then).
    UCHAR DepartureOwed;
    UCHAR OwedPeer[6];
    ULONG OwedWdiStatus;
    ULONG MulticastCipher;      // OS numbering
    UCHAR Ssid[PORT_SSID_MAX];
    UCHAR SsidLength;
    // Link figures.
    ULONG64 TxLinkSpeed;        // bits per second
    ULONG64 RxLinkSpeed;
    CHAR ReportedRssi;          // dBm
    UCHAR LastLinkQuality;      // 0..100
    CHAR SignalStrength;        // dBm, the link-quality event's
    CHAR ChainRssi[3];          // per receive chain, dBm
    // The transmit rate words, the HT and HE flags of the connection and the VHT switch are the
    // owners' (the port's rate block, the join's record, the link's capabilities, the port's settings).
    ULONG AdhocRateWord;        // the rate word of an ad hoc network
    // Hash-to-element SAE: in use, and the length of the element found in the commit.
    UCHAR SaeH2e;
    UCHAR SaeH2eElementLength;
    PUCHAR FtElements[PORT_FT_ELEMENT_BUFFERS];
    ULONG FtElementLengths[PORT_FT_ELEMENT_BUFFERS];
} PORT_INDICATION_BLOCK, *PPORT_INDICATION_BLOCK;

#define WAKE_PACKET_BUFFER_SIZE 2048
#define DOT11_ASSOCIATION_COMPLETION_SIZE 96

// The connect request as the connect path records it for the indications.
typedef struct _INDICATION_CONNECT_REQUEST {
    UCHAR OsInitiated;
    UCHAR Bssid[6];
    UCHAR Ssid[PORT_SSID_MAX];
    UCHAR SsidLength;
    UCHAR ConnectionIndicated;
} INDICATION_CONNECT_REQUEST;

// The adapter's share: the dialogue bytes and the frames of the association being indicated (each
// stored with its 24-byte MAC header; the connect path owns the buffers).
typedef struct _ADAPTER_INDICATION_BLOCK {
    UCHAR ConnectionStartPending;   // the OS asked to connect: one connection start may pass
    UCHAR ConnectionInProgress;     // from a passed connection start to its completion
    UCHAR AssocParamsRequest;       // a peer disassociated the station: ask the OS for parameters
    UCHAR P2pCertification;         // a provision-discovery response went out under the certification setting
    UCHAR PendingBssid[6];          // the pending connection's BSSID
    const UCHAR* Beacon;            // the stored beacon or probe response of that BSS
    ULONG BeaconLength;
    const UCHAR* AssocRequest;
    ULONG AssocRequestLength;
    const UCHAR* AssocResponse;
    ULONG AssocResponseLength;
    ULONG ActivePhyType;
    ULONG ScanDeviceContext;        // the value the scan task stored
    ULONG WdiFlags;                 // bit 0x200000: a connection completed with success
    INDICATION_CONNECT_REQUEST ConnectRequest;
    UCHAR WakePacket[WAKE_PACKET_BUFFER_SIZE];
    ULONG WakePacketLength;         // bytes of the wake packet stored in WakePacket
    ULONG64 WakeValues[2];
    UCHAR FixedRecord[DOT11_ASSOCIATION_COMPLETION_SIZE];  // when no record buffer can be allocated
} ADAPTER_INDICATION_BLOCK, *PADAPTER_INDICATION_BLOCK;
