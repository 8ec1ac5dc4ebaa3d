// The soft access point's records: what an access-point or group-owner port keeps of its own BSS
// (AP_PORT_BLOCK, in MP_PORT), what it keeps of each station (AP_ENTRY_BLOCK, in MAC_TABLE_ENTRY) and
// the adapter's share (AP_ADAPTER_BLOCK). Types only.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_PORT MP_PORT, *PMP_PORT;

#define AP_SSID_MAX 32
#define AP_CHALLENGE_LEN 128
#define AP_RATES_MAX 12
#define AP_RSN_IE_MAX 90
#define AP_HT_CAP_LEN 26
#define AP_HT_OP_LEN 22
#define AP_EXT_CAP_LEN 10
#define AP_ACL_MAX 32

// AP_PORT_BLOCK.ProvisioningState from which WPS provisioning runs.
#define AP_PROVISIONING_WPS 5u

// Bits of AP_PORT_BLOCK.Flags.
#define AP_PORT_CLIENT_CONNECTED 0x00000080u  // a station was admitted (the OS accepted it)
#define AP_PORT_AUTO_BLOCK_ACK 0x00010000u    // recipient agreements are opened for every admitted HT station

// Bits of AP_ENTRY_BLOCK.Flags.
#define AP_STA_QOS 0x0001u               // the station uses WMM
#define AP_STA_OWN_HT_BIT10 0x0008u      // the port's own HT capability information has bit 10
#define AP_STA_SGI20 0x0010u
#define AP_STA_SGI40 0x0020u
#define AP_STA_TX_STBC 0x0100u
#define AP_STA_RX_STBC 0x0200u
#define AP_STA_HT_EXT_BIT11 0x1000u
#define AP_STA_LEGACY_VENDOR 0x2000u     // the station sent the 02:3F:A7 vendor element

// One access category's EDCA parameters as the port advertises them.
typedef struct _AP_EDCA_AC {
    UCHAR Aifsn;
    UCHAR EcwMin;
    UCHAR EcwMax;
    USHORT TxopLimit;
    UCHAR Acm;
} AP_EDCA_AC;

typedef struct _AP_PORT_BLOCK {
    // The BSS: its SSID and frame switches (its rate sets are the port's own, MLME_CONN_PORT_BLOCK.SupRate
    // and ExtRate; its advertised HT bodies are the port's own HT settings, ApAdvertisedHtCapability and
    // ApAdvertisedHtOperation).
    UCHAR Ssid[AP_SSID_MAX];
    UCHAR SsidLen;
    UCHAR ExtCapFlag;                // the port's Extended Capabilities (its first AP_EXT_CAP_LEN bytes) are advertised
    UCHAR UapsdFlag;
    UCHAR EdcaUpdateCount;
    AP_EDCA_AC Edca[4];              // by ACI
    const UCHAR* OsAssocRspIe;       // the OS's additional association-response elements
    ULONG OsAssocRspIeLen;
    // Admission settings.
    ULONG Flags;                     // AP_PORT_*
    ULONG ProvisioningState;         // 5 or more: WPS provisioning runs
    UCHAR MaxLegacyRateIndex;        // 0..11
    UCHAR Mcs32;                     // MCS 32 is offered
    UCHAR MaxMcs;                    // 33: no limit
    UCHAR HtExtension;               // the HT extended capabilities are used
    UCHAR VhtSecond;                 // the second VHT switch of the VHT rate choice
    UCHAR VhtBandwidth;              // 2 80 MHz, 3 160 MHz
    UCHAR EcsClient;                 // the last admitted station follows extended channel switches
    // Protection marks set by association, and the protection state they feed (the forcing of it is the
    // port's "BGProtection" copy).
    UCHAR NonHtMark;
    UCHAR Only20MhzMark;
    UCHAR NonGreenfieldMark;
    USHORT HtOpProtection;           // bits 0-1 protection mode, bit 2 non-greenfield station present
    UCHAR ErpByte;                   // bit 0 non-ERP present, bit 1 protection, bit 2 Barker preamble
    UCHAR BeaconUpdateNeeded;
    // Authentication: the last shared-key challenge, the class-2 deauthentication pace, the stop.
    UCHAR ChallengePeer[6];
    UCHAR ChallengeText[AP_CHALLENGE_LEN];
    ULONG64 LastClass2DeauthTime;    // 100 ns units
    UCHAR StopInProgress;            // the OS's stop-AP task runs on the port
    ULONG AbsenceCount;
    UCHAR ClientSeen;                // a first client was seen
    UCHAR OpModeNotifyWord;          // 7: a first client announced its operating mode
    // Access control (policy 0 allow all, 1 allow only the listed, other: deny the listed).
    ULONG AclPolicy;
    ULONG AclCount;
    UCHAR AclAddr[AP_ACL_MAX][8];
    // The SSID is not announced in beacons (nothing in the system hides it: it stays 0).
    UCHAR HiddenSsid;
    // Receive path: new stations are refused; the source address written into frames passed up with a
    // rewritten header. (Relaying between stations follows the port's P2pIntraBssBlock.)
    UCHAR RxBlock;
    UCHAR SubstituteSa[6];
    UCHAR RxExemptionBypass;         // the privacy exemption list is not consulted
    UCHAR ProtectionChanged;         // a station's first data re-applied the protection
    // Power save of the stations: frames seen with a changed power-management bit; the Block Ack
    // restart of a station that woke; the Wi-Fi Direct power-save window and its switch.
    ULONG PsCounter;
    UCHAR BaRestart;
    UCHAR P2pPsWindow;
    UCHAR P2pPsFlag;
} AP_PORT_BLOCK, *PAP_PORT_BLOCK;

typedef struct _AP_ENTRY_BLOCK {
    ULONG AuthState;                 // 1 open done, 3 challenge sent, 2 shared key done
    UCHAR ProtectionUpdate;          // the port's protection is to be re-applied from the entry
    UCHAR OsAccepted;
    UCHAR WaitingForOs;
    USHORT OsStatus;
    USHORT CapabilityInfo;
    UCHAR RsnIe[AP_RSN_IE_MAX];      // the body of the station's RSN or WPA element
    UCHAR RsnIeLen;
    UCHAR RateCount;
    UCHAR Rates[AP_RATES_MAX];
    UCHAR LegacyRateFlags[12];       // 1, 2, 5.5, 11, 6, 9, 12, 18, 24, 36, 48, 54 Mb/s
    UCHAR RateIndex;
    UCHAR RateIndexCopy;
    ULONG Flags;                     // AP_STA_*
    UCHAR LegacyVendorByte;
    UCHAR OpModeNotify;              // the request carried an Operating Mode Notification
    UCHAR OpModeField;               // its byte
    UCHAR SmPowerSave;               // bits 2-3 of the HT capability information
    UCHAR AmsduBit;                  // bit 11 of the HT capability information
    UCHAR HeFlag;
    UCHAR P2pClient;
    UCHAR KeyExchangeState;          // 7 WPA-PSK, 4 other WPA-family algorithms
    ULONG64 AssocTime;
    // Power save: the last value reported with a transition, transitions counted since, an
    // originator Block Ack set-up waiting for the station to wake.
    UCHAR LastPsValue;
    ULONG PsCounter;
    UCHAR PendingOriBa;
    UCHAR StateByte;                 // 7 once the station's first data was seen
} AP_ENTRY_BLOCK, *PAP_ENTRY_BLOCK;

typedef struct _AP_ADAPTER_BLOCK {
    PMP_PORT BeaconingPort;          // the port whose access control list applies
    // 1 while the driver's own group owner (a port in the group-owner operation mode that is no
    // group-owner port of the OS) runs the key exchange of a station that joined it with a key; 0 for a
    // station in WPS provisioning, and when a group-owner port of the OS takes a station or a client
    // leaves. The receive paths hand EAPOL frames to the MLME queue while it is set.
    ULONG DriverAuthenticator;
    // What the last ad hoc beacon advertised, and the port that beacons ad hoc.
    UCHAR AdhocSupRates[AP_RATES_MAX];
    UCHAR AdhocSupRatesLen;
    UCHAR AdhocExtRates[AP_RATES_MAX];
    UCHAR AdhocExtRatesLen;
    PMP_PORT AdhocBeaconPort;
    // Receive counters of the access-point path (the second pair while "HotspotMCCTputOptimization" is set).
    ULONG64 RxFrames;
    ULONG64 RxBytes;
    ULONG64 RxAccepted;
    ULONG64 RxDataFrames;
    ULONG64 RxFramesMcc;
    ULONG64 RxBytesMcc;
} AP_ADAPTER_BLOCK, *PAP_ADAPTER_BLOCK;
