// The Wi-Fi Direct records kept in the adapter and the ports: the per-port state and WPS exchange, the
// block of the operating-system-driven routines, the Channel List attribute's record, the scan request
// the Wi-Fi Direct lists fill and the WPS device-information record.
#pragma once

#include "kshim/ke.h"
#include "kshim/nt_types.h"
#include "Common/mlme/mlmewsc_types.h"

#define P2P_ADDR_LEN 6
#define P2P_SSID_MAX 32
#define P2P_DEVICE_NAME_MAX 32
#define P2P_DEVICE_TYPE_LEN 8
#define P2P_SECONDARY_TYPES_MAX 32
#define P2P_DISCO_IES_MAX 2048

// ---- the port's channel grant under multi-channel concurrency ----------------------------------------------
// The firmware's last absence report for the port's BSS, and the waits for its channel: the absence
// and presence event stores BssAbsent under the lock and sets PresentEvent (when the port becomes
// present) or AbsentEvent (when it becomes absent).
typedef struct _MULTI_CHANNEL_GRANT {
    KSPIN_LOCK Lock;
    UCHAR BssAbsent;       // 1 while the firmware reports the port's BSS absent
    UCHAR PresentWaiter;   // a sender waits for the port to become present
    UCHAR AbsentWaiter;    // the scan abort waits for the port to become absent
    KEVENT PresentEvent;
    KEVENT AbsentEvent;
} MULTI_CHANNEL_GRANT;

// ---- the per-port record the shell keeps ------------------------------------------------------------------
#define P2P_DISCOVERY_PENDING 0x01u

typedef struct _P2P_PORT_STATE {
    ULONG StateValue;
    ULONG ModeValue;
    ULONG DiscoveryFlags;
    UCHAR RoleIndex;
    ULONG SubState;          // 35: the group's transmission waits
    UCHAR PresenceRequest;   // a presence request was sent
    UCHAR PresenceResponse;  // its presence response came back
} P2P_PORT_STATE, *PP2P_PORT_STATE;

// ---- the Wi-Fi Direct fields of a port ---------------------------------------------------------------------
#define P2P_SCAN_LIST_MAX 118        // room for the whole channel plan
#define P2P_SOCIAL_LIST_COUNT 24
#define P2P_SINGLE_LIST_COUNT 32
#define P2P_WPS_EXCHANGE_SIZE 52
#define P2P_MS_EXTRA_IES_SIZE 1024
#define P2P_MS_DEVICE_FILTER_MAX 2
#define P2P_MS_REQUESTED_TYPE_MAX 4
#define P2P_CHANNEL_LIST_MAX 118
#define P2P_GO_WLAN_INDEX_NONE 20
#define P2P_HT_CAP_LEN 26
#define P2P_HT_OP_LEN 22
#define P2P_VHT_CAP_LEN 12
#define P2P_VHT_OP_LEN 5
#define P2P_CONNECT_TARGETS_MAX 30
// Bits of P2pRequestFlags beside the send bits: a frame of the OS waits for its peer to be heard (its
// kind), and a newly discovered device matches the discover request's device filter.
#define P2P_REQ_WAIT_PROVISION 0x00000100u
#define P2P_REQ_WAIT_INVITATION 0x00000200u
#define P2P_REQ_WAIT_NEGOTIATION 0x00000400u
#define P2P_REQ_FILTER_MATCH 0x00002000u

// The WPS exchange block of a port.
typedef struct _P2P_WPS_EXCHANGE {
    ULONG Mode;           // bits 12-14 of P2pCfgControl
    USHORT PasswordWord;  // 0xFFFF after initialisation
    UCHAR Rest[P2P_WPS_EXCHANGE_SIZE - 6];
} P2P_WPS_EXCHANGE;
static_assert(sizeof(P2P_WPS_EXCHANGE) == P2P_WPS_EXCHANGE_SIZE, "the WPS exchange block is 52 bytes");

// One requested device of an OS discover request.
typedef struct _P2P_MS_DEVICE_FILTER {
    UCHAR DeviceAddress[P2P_ADDR_LEN];
    UCHAR MatchKind;  // 1 device only, 2 device and SSID (the channel narrowing reads it)
    UCHAR KindBitmap; // the discovery filter: bit 0 a P2P device, bit 1 a group owner; low nibble 0xF any
    ULONG SsidLen;
    UCHAR Ssid[P2P_SSID_MAX];
} P2P_MS_DEVICE_FILTER;
static_assert(sizeof(P2P_MS_DEVICE_FILTER) == 44, "a device filter record is 44 bytes");

#define P2P_MS_FILTER_DEVICE_ID 0x01u
#define P2P_MS_FILTER_DEVICE_TYPE 0x02u
#define P2P_MS_FILTER_NO_NARROWING 0x08u

// The group record of a port: what a formation of the driver's own ended with.
typedef struct _P2P_MS_GROUP_STATUS {
    UCHAR ConnectState;   // low byte of P2pConnectState
    UCHAR Role;           // 1 group owner, 2 client
    UCHAR Bssid[P2P_ADDR_LEN];
    UCHAR SsidLen;
    UCHAR Ssid[P2P_SSID_MAX];
    USHORT ConfigMethod;  // WPS configuration method
} P2P_MS_GROUP_STATUS;

// The block of the operating-system-driven Wi-Fi Direct routines of a port.
// Bit of the discover request's flag byte: networks without Wi-Fi Direct elements are wanted too (the
// scan keeps them in the discovery table with their frames).
#define P2P_MS_DISCOVER_NON_P2P_NETWORKS 0x08u

typedef struct _P2P_MS_BLOCK {
    // The probe-request elements of the OS's discover request: with flag 1 they take the WPS
    // element's place, with another flag they follow the P2P element.
    UCHAR ExtraIes[P2P_MS_EXTRA_IES_SIZE];
    ULONG ExtraIesLen;
    UCHAR ExtraIesFlag;     // the discover mode's flag byte of the request (P2P_MS_DISCOVER_*)
    UCHAR ListenStateByte;  // 0xFF
    ULONG ListenStateWord;  // 0xFFFFFF
    ULONG ListenStateValue; // 0
    UCHAR OptionWord[4];    // 01 00 00 01
    UCHAR TrailingFlag;     // 1
    UCHAR DiscoverFilterFlags;
    UCHAR OsListenChannel;
    ULONG DeviceFilterCount;  // from the OS: only the first P2P_MS_DEVICE_FILTER_MAX are held
    P2P_MS_DEVICE_FILTER DeviceFilters[P2P_MS_DEVICE_FILTER_MAX];
    UCHAR RequestedTypeCount;  // the discovery filter's WPS device types (only the first four are held)
    UCHAR RequestedTypes[P2P_MS_REQUESTED_TYPE_MAX][P2P_DEVICE_TYPE_LEN];
    // Multi-channel concurrency: the centre channel and bandwidth code of the port's role (station,
    // client, group owner), the station's channel a client keeps, and the byte a stream change clears.
    UCHAR RoleCentre[3];
    UCHAR RoleBandwidth[3];
    ULONG StationBand;
    UCHAR StationPrimary;
    UCHAR StationCentre;
    UCHAR StationBandwidth;
    UCHAR NssChangeByte;
    // What the join saw of the network's P2P elements: the access point whose beacon carried a P2P
    // Manageability attribute and its value (0xFF none), the first 6 body bytes of its Country
    // element, and the number of P2P attributes (0 without a P2P element).
    UCHAR P2pManagedApBssid[P2P_ADDR_LEN];
    UCHAR P2pManageability;
    UCHAR P2pManagedApCountry[6];
    UCHAR P2pApAttrCount;
    // The group the port runs or joins, as a formation of the driver's own left it.
    P2P_MS_GROUP_STATUS GroupStatus;
    UCHAR GoOperating;  // the group owner of a formation of the driver's own operates
} P2P_MS_BLOCK;

// ---- the OS's Wi-Fi Direct requests of a port: discover, listen, advertisement and public action sends ----
// Bits of P2P_MS_OS_STATE.SpecificGroupFlags.
#define P2P_MS_SPECIFIC_TARGET_GROUP 0x01u  // a target group is searched
#define P2P_MS_SPECIFIC_DEVICE_TYPES 0x02u  // requested device types were found in the request's elements
#define P2P_MS_TARGET_SSID_MIN 8            // a first SSID this long or longer names the target group

// The peer of the exchange the OS runs: cleared and filled at each request it sends.
typedef struct _P2P_MS_FORMATION_PEER {
    UCHAR PeerAddress[P2P_ADDR_LEN];
    UCHAR DeviceAddress[P2P_ADDR_LEN];
    UCHAR Marker;  // 255 once filled
} P2P_MS_FORMATION_PEER;

typedef struct _P2P_MS_OS_STATE {
    // Discover request.
    ULONG DiscoverType;
    ULONG DiscoverModeLast;      // the discover mode's last u32 member
    UCHAR SpecificGroupFlags;    // P2P_MS_SPECIFIC_*
    UCHAR TargetSsid[P2P_SSID_MAX];
    UCHAR TargetSsidLen;
    ULONG64 SpecificGroupTime;   // system time stamped when a specific search starts
    ULONG64 DiscoverTime;        // system time of the last discover request
    // Listen state.
    ULONG ListenCounter;
    // Advertisement: the probe-request default elements (owned), the WPS version and client limit.
    PUCHAR ProbeRequestIes;
    ULONG ProbeRequestIesLength;
    UCHAR WpsVersion;            // 1 or 2
    UCHAR MaxClients;            // at most 8
    ULONG ProvisioningCounter;
    // Public action frames the OS sends.
    LONG ResendCount;            // send timeout / 100 - 10
    UCHAR GoConfigTimeout;       // 10 ms units
    UCHAR ClientConfigTimeout;   // 10 ms units
    ULONG FormationCounters[2];
    P2P_MS_FORMATION_PEER FormationPeer;
    UCHAR TargetGroupDeviceAddr[P2P_ADDR_LEN];
    UCHAR TargetGroupSsid[P2P_SSID_MAX];
    UCHAR TargetGroupSsidLen;
    UCHAR TargetGroupChannel;
    ULONG P2pMsDwellTime;        // ms of the current send request (plus 50 for a GO negotiation request)
    UCHAR InvitationFlags;       // of the last invitation request built (bit 0: a persistent group)
    UCHAR StayOnChannel;         // the port keeps its channel for a GO negotiation request
} P2P_MS_OS_STATE;

// The record of the Channel List attribute.
typedef struct _P2P_CHANNEL_LIST {
    UCHAR Lead;
    UCHAR Count;
    UCHAR Channels[P2P_CHANNEL_LIST_MAX];
} P2P_CHANNEL_LIST;

// ---- the group owner of a port: start state, channel, PHY defaults and the beacon's variable state ----

// GoStartState.
#define GO_START_READY 1
#define GO_START_STARTED 2

// A channel record {band, primary, centre, bandwidth code} as a port's channel holds it.
typedef struct _P2P_GO_CHANNEL_SNAPSHOT {
    ULONG Band;
    UCHAR Primary;
    UCHAR Centre;
    UCHAR Bandwidth;
} P2P_GO_CHANNEL_SNAPSHOT;

// What the group owner's 20 MHz fallback overwrites, kept for the stop to put back.
typedef struct _P2P_GO_HT_SAVE {
    UCHAR WidthSetting;     // P2pGoWidthSetting
    UCHAR Cap40;            // HT capability information bit 1
    UCHAR Mcs0;             // supported MCS byte 0
    UCHAR OpWidthBit;       // HT operation information bit 2
    UCHAR OpPrimary;        // HT operation primary channel
    UCHAR VhtBits;          // bits 0-1 and 6 of the port's VHT capability information word
    UCHAR VhtBit23;         // bit 23 of that word
    UCHAR SecondaryOffset;  // HT operation information bits 0-1
    UCHAR Primary;
    UCHAR Centre;
    UCHAR Saved;
} P2P_GO_HT_SAVE;

typedef struct _P2P_GO_PORT_BLOCK {
    ULONG GoStartState;                        // GO_START_READY, GO_START_STARTED
    UCHAR GoIsHotspot;                         // the group capability had Cross Connection at start
    UCHAR GoHotspotBand;                       // 1 2.4 GHz, 2 5 GHz; 0 or 255 when the request named none
    UCHAR GoBandDiffersFromSta;
    P2P_GO_CHANNEL_SNAPSHOT GoStaChannelSnapshot;
    UCHAR GoStartChannel[3];                   // primary, centre, the adapter's bandwidth setting
    ULONG GoPhyType;                           // DOT11 PHY type of the group owner's connections: 7, 8, 10
    // PHY defaults.
    ULONG P2pGoBandwidth;                      // 0 20, 1 40, 2 80, 3 160 MHz
    UCHAR VhtBandwidthMode;                    // 0 none, 1 80 MHz, 2 160 MHz
    UCHAR OtherBand;                           // the OS asked for the band the station does not use
    UCHAR EdcaValid;                           // the advertised EDCA set (Ap.Edca) is filled
    P2P_GO_HT_SAVE HtSave;
    // The beacon: what the templates carry besides the port's channel, SSID and elements.
    UCHAR BeaconStarted;                       // the second GO-active byte (the first is P2pGoActive)
    UCHAR DtimCount;
    UCHAR CsaActive;                           // the port announces its own channel switch
    UCHAR CsaCount;
    USHORT CapabilityInfo;
    USHORT CapOffset;                          // template offset of the capability field (34)
    USHORT TailOffset;                         // template offset where the variable tail starts
    USHORT P2pCapOffset;                       // template offset of the P2P Capability value
    ULONG LastWpsIeLength;
    UCHAR GoBytes[3];                          // further group-owner bytes the stop clears
    // What the OS's start-AP task set and its stop clears.
    UCHAR BssInfoSent;                         // the BSS information went to the firmware for a first client
} P2P_GO_PORT_BLOCK;

// ---- the start of a group at the end of a formation of the driver's own (owner or client) ----------
// Bits of the role flags byte.
#define P2P_ROLE_FLAG_GO 0x01u        // the port runs as group owner
#define P2P_ROLE_FLAG_CERT 0x20u      // bit 2 of "WifiDirectControl"
#define P2P_ROLE_FLAGS_AUTO_GO_CLEAR 0x50u  // bits 4 and 6, cleared by an autonomous start
// Formation flags byte.
#define P2P_FORMATION_NEGOTIATED 1
#define P2P_FORMATION_AUTONOMOUS 2
#define P2P_SSID_RECORD_SIZE 124      // u32 length, 32-byte SSID, then the credential part
#define P2P_PASSPHRASE_MAX 64
#define P2P_WPS_PIN_MAX 8
// Kinds of a WPS PIN.
#define P2P_PIN_KIND_NONE 0
#define P2P_PIN_KIND_4 2              // four digits
#define P2P_PIN_KIND_8 4              // eight digits (the push-button password is eight zeros)

typedef struct _P2P_WPS_PIN {
    UCHAR Digits[P2P_WPS_PIN_MAX];
    UCHAR Kind;  // P2P_PIN_KIND_*
} P2P_WPS_PIN;

typedef struct _P2P_GROUP_START_BLOCK {
    UCHAR RoleFlags;             // P2P_ROLE_FLAG_*
    UCHAR FormationFlags;        // P2P_FORMATION_*
    UCHAR FormationInProgress;
    UCHAR AutoGoStarted;         // an autonomous group owner was started on the port
    ULONG SecondStateTicks;
    ULONG GoStartWord;           // cleared when the group owner starts
    volatile LONG OperationWord; // 2 once the group owner operates (written by atomic exchange)
    UCHAR SecurityFlag;          // the group's security is set
    UCHAR GroupCipher;           // the group's group cipher (CCMP)
    ULONG CipherWords[3];        // further cipher words of the group (CCMP)
    // The WPS exchange of the group start.
    ULONG WpsRequestedMethod;    // the method the user asked for: its top 4 bits select it
    ULONG WpsStep;
    ULONG WpsWord;
    UCHAR WpsChannel;
    UCHAR WpsPeerAddress[P2P_ADDR_LEN];
    P2P_WPS_PIN WpsPin;          // the PIN of the exchange
    P2P_WPS_PIN PinCopy;         // the PIN that goes with P2pWpsDevicePasswordId
    // Credentials of the group (from a persistent record, or the group's own).
    UCHAR Passphrase[P2P_PASSPHRASE_MAX];
    UCHAR PassphraseLen;
    UCHAR SsidRecord[P2P_SSID_RECORD_SIZE];
    // The passphrase as it was saved: a station outside the credential table that joins with the
    // group's pre-shared key brings it back.
    UCHAR SavedPassphrase[P2P_PASSPHRASE_MAX];
    UCHAR SavedPassphraseLen;
    // A client's association with the group owner: a second client may still come (or one beside a
    // connected port 0), the follow-up that then runs, and an association was done.
    UCHAR SecondClient;
    UCHAR FollowUp;
    UCHAR AssocDone;
    // The group owner timer (200 s at start, 1 s after a client left) and the formation timer (120 s).
    PLATFORM_TIMER GoTimer;
    PLATFORM_TIMER FormationTimer;
    // The further timer of the group: cancelled when the owner starts and when it is reset.
    PLATFORM_TIMER FurtherTimer;
} P2P_GROUP_START_BLOCK;

// ---- the adapter's scan request as the Wi-Fi Direct lists fill it -------------------------------------------
#define SCAN_KIND_P2P 4
typedef struct _P2P_SCAN_REQUEST_CHANNEL {
    ULONG Band;  // 1 for channels up to 14, else 2
    UCHAR Channel;
} P2P_SCAN_REQUEST_CHANNEL;
typedef struct _P2P_SCAN_REQUEST {
    ULONG ScanKind;  // 4 when channels are given, else 0
    UCHAR ChannelCount;
    P2P_SCAN_REQUEST_CHANNEL Channels[P2P_SCAN_LIST_MAX];
    UCHAR ByteAfterList;
} P2P_SCAN_REQUEST, *PP2P_SCAN_REQUEST;

// The WPS device-information record the port keeps twice: Common/mlme/mlmewsc_types.h.
