// The private control's records in the adapter: the private requests parked for a firmware answer,
// when the last request was accepted, and the answers kept for later requests.
#pragma once

#include "kshim/ke.h"
#include "kshim/nt_types.h"

// The adapter's copies of the last beamforming profile data and tag events.
#define BF_PROFILE_DATA_SIZE 136
#define BF_PROFILE_TAG_SIZE 56
// The transmit statistics record, the spatial-reuse answers the firmware gives for queries 15 and 18.
#define TX_STATISTICS_RECORD_SIZE 68
#define SR_ANSWER15_SIZE 12
#define SR_ANSWER18_SIZE 24
// A spatial-reuse record: the query id in byte 0, the answer from this byte on.
inline constexpr ULONG kSrAnswerOffset = 8;

typedef struct _PRIVATE_REQUEST_BLOCK {
    LIST_ENTRY PendingRequestList;  // parked private requests (PENDING_OID_REQUEST)
    KSPIN_LOCK PendingRequestLock;
    UCHAR PendingRequestListReady;  // set (release) once the list and its lock are initialised
    volatile LONG PendingRequestCount;
    // When the last request was accepted (ms), the last beamforming profile events, and the last
    // register-access answers for two registers of the second generation.
    ULONG64 LastPrivateRequestTime;
    UCHAR BfProfileData[BF_PROFILE_DATA_SIZE];
    UCHAR BfProfileTag[BF_PROFILE_TAG_SIZE];
    ULONG LatchedReg83086040;
    ULONG LatchedReg830860F8;
    // The statistics requests: the transmit statistics record's source values of the previous
    // request (absolute counters, the record's layout), the third generation's receive counters
    // summed per band by its station report (success, CRC errors, drops), and the firmware's last
    // spatial-reuse answers.
    UCHAR TxStatPrevious[TX_STATISTICS_RECORD_SIZE];
    ULONG BandRxSums[2][3];
    UCHAR SrAnswer15[SR_ANSWER15_SIZE];
    UCHAR SrAnswer18[SR_ANSWER18_SIZE];
    // The stream setting's spatial-extension index, and the value it goes back to.
    UCHAR SpeIndexValue;
    UCHAR SpeIndexDefault;
    // The country request: the country-control flag (the request may set the country at run time,
    // and the beacon vote leaves the country alone), and the coexistence type.
    UCHAR CountryChangeAllowed;
    UCHAR CoexType;
    // 1: every private register request goes straight to the bus; otherwise addresses from 1 MB up
    // go through the firmware.
    ULONG RegisterAccessMode;
} PRIVATE_REQUEST_BLOCK, *PPRIVATE_REQUEST_BLOCK;
