// The access point's checks of the management frames stations send it: each validates a frame and
// copies its fields and elements out for the action that asked. Every length the frame gives is checked
// against the frame before it is read.
#pragma once

#include "Common/ap/ap_types.h"
#include "Common/rlm_types.h"
#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;

#define AP_AUTH_FIXED_END 30           // header, algorithm, sequence, status
#define AP_AUTH_CHALLENGE_END 160      // then the challenge text element {16, 128, text}
#define AP_P2P_IE_BUFFER 2048
#define AP_WPS_IE_BUFFER 1024
#define AP_EXT_CAP_MAX 16

// What an authentication frame carries.
typedef struct _AP_AUTH_FRAME_INFO {
    UCHAR Addr2[6];
    USHORT Algorithm;
    USHORT Sequence;
    USHORT Status;
    UCHAR Challenge[AP_CHALLENGE_LEN];  // sequence 2 and 3 of shared key
} AP_AUTH_FRAME_INFO, *PAP_AUTH_FRAME_INFO;

// What an association or reassociation request carries. The Wi-Fi Direct and WPS buffers are the
// caller's (AP_P2P_IE_BUFFER and AP_WPS_IE_BUFFER bytes); the check fills them and their lengths.
typedef struct _AP_ASSOC_REQ_INFO {
    UCHAR Addr2[6];
    UCHAR CurrentAp[6];                // reassociation only
    USHORT CapabilityInfo;
    USHORT ListenInterval;
    UCHAR Ssid[AP_SSID_MAX];
    UCHAR SsidLen;
    UCHAR Rates[AP_RATES_MAX];
    UCHAR RateCount;
    UCHAR HtPresent;
    UCHAR HtCap[AP_HT_CAP_LEN];
    UCHAR ExtCapLen;
    UCHAR ExtCap[AP_EXT_CAP_MAX];
    UCHAR VhtPresent;
    UCHAR VhtCap[12];
    UCHAR OpModePresent;
    UCHAR OpMode;
    UCHAR HePresent;
    HE_CAPABILITY_INFO HeCap;
    ULONG LegacyVendor;                // the byte after the 02:3F:A7 OUI (reassociation: 0 given as 0xF0000000)
    UCHAR Qos;
    UCHAR Rsn[AP_RSN_IE_MAX];          // the RSN or WPA element's body
    UCHAR RsnLen;
    PUCHAR P2pIe;
    ULONG P2pIeLen;
    PUCHAR WpsIe;
    ULONG WpsIeLen;
    UCHAR WpsAfterP2p;  // the WPS element came after a P2P element
} AP_ASSOC_REQ_INFO, *PAP_ASSOC_REQ_INFO;

// Authentication frame: open system sequence 1 or 2, shared key 1 to 4 (2 and 3 with the challenge).
BOOLEAN ApSanityPeerAuthSanity(PMP_ADAPTER adapter, const UCHAR* frame, ULONG frameLen, PAP_AUTH_FRAME_INFO info);
// Disassociation and deauthentication: a unicast frame of at least 26 bytes; the sender and reason.
BOOLEAN ApSanityPeerDisassocSanity(PMP_ADAPTER adapter, const UCHAR* frame, ULONG frameLen, PUCHAR addr2,
                                   PUSHORT reason);
// Association and reassociation requests on the port: TRUE when the walk saw an SSID and a rate element.
BOOLEAN ApSanityPeerAssocReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                                   PAP_ASSOC_REQ_INFO info);
BOOLEAN ApSanityPeerReassocReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                                     PAP_ASSOC_REQ_INFO info);

// What a probe request carries.
typedef struct _AP_PROBE_REQ_INFO {
    UCHAR Addr2[6];
    UCHAR Ssid[AP_SSID_MAX];
    UCHAR SsidLen;
    UCHAR HtCapLen;                    // 26 when the request offered HT capabilities, else 0
    UCHAR HtCap[AP_HT_CAP_LEN];
    UCHAR VhtCapLen;                   // 12 when it offered VHT capabilities, else 0
    UCHAR VhtCap[12];
} AP_PROBE_REQ_INFO, *PAP_PROBE_REQ_INFO;

// What a beacon or probe response heard by an access-point port carries.
typedef struct _AP_BEACON_INFO {
    UCHAR Addr2[6];
    UCHAR Bssid[6];
    UCHAR Timestamp[8];
    USHORT BeaconInterval;
    USHORT CapabilityInfo;
    UCHAR BssType;                     // 1 infrastructure, 2 independent
    UCHAR Ssid[AP_SSID_MAX];
    UCHAR SsidLen;
    UCHAR Rates[AP_RATES_MAX];
    UCHAR RateCount;
    UCHAR Channel;
    UCHAR Erp;
    UCHAR HtCapLen;                    // 26 when present
    UCHAR VhtCapLen;                   // 12 when present
} AP_BEACON_INFO, *PAP_BEACON_INFO;

// Probe request: the first element must be an SSID of at most 32 bytes; HT (on an HT port) and VHT
// capabilities are copied when whole.
BOOLEAN ApSanityPeerProbeReqSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG frameLen,
                                   PAP_PROBE_REQ_INFO info);
// Beacon or probe response: TRUE when an SSID, a rate set and a channel were seen (above channel 14
// the adapter's channel stands for a missing DS parameter set).
BOOLEAN ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame,
                                                    ULONG frameLen, PAP_BEACON_INFO info);

