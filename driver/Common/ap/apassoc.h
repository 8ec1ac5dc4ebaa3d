// The access point's admission of stations: association and reassociation requests, the answer and
// its completion, the stations' and the driver's own disassociations, and class-3 frames.
#pragma once

#include "Common/ap/apsanity.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmesync_mactab.h"

// Statuses of the association responses.
#define AP_STATUS_NOT_AUTHENTICATED 17
#define AP_STATUS_RSN_REQUIRED 12
#define AP_STATUS_RATES_REQUIRED 18
#define AP_STATUS_NO_BUFFER 82
#define AP_REASON_CLASS3_FRAME 7

// AP_ASSOC 2 and 3 (association and reassociation request), 1 (a station's disassociation) and 0
// (the driver disassociates a station; body {station address, u16 reason}).
STATE_MACHINE_FUNC ApAssocPeerAssocReqAction;
STATE_MACHINE_FUNC ApAssocPeerDisassocReqAction;
STATE_MACHINE_FUNC ApAssocDisassocReqAction;

// The status of the request parsed into `request` (the station's highest rate in 500 kb/s units) and
// its association id; on success the entry holds what the station may use.
USHORT APBuildAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const AP_ASSOC_REQ_INFO* request,
                          UCHAR highestRate, PUSHORT aid);
// The group owner's bookkeeping of an admitted client of a port that is not a Wi-Fi Direct port.
VOID ApAssocGoBuildAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* p2pIe,
                               ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength, UCHAR noRsnOverride);
// Builds and sends the (re)association response with *status; without an MLME buffer nothing is sent
// and *status becomes 82.
VOID ApAssocSendAssocRspAction(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR reassoc,
                               PUSHORT status, UCHAR report, UCHAR p2p, UCHAR ht, UCHAR vht, UCHAR he,
                               const UCHAR* extra, ULONG extraLength);
// Completes (status 0) or undoes the association after the response.
VOID ApAssocPostAssocProc(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR reassoc, USHORT status);
// The OS's answer to the station's association request will not come (its task failed before it
// answered): the station no longer waits for it, so its next request goes to the OS again. A station
// already admitted is left as it is.
VOID ApAssocOsAnswerLost(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* station);
// A class-3 frame of a station that is authenticated but not associated: disassociation and
// deauthentication, both with reason 7.
VOID ApAssocClass3ErrorAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address);
// The twelve legacy-rate flags of the entry from its rate list.
VOID ApAssocSetLegacyRateFlags(PMAC_TABLE_ENTRY entry);
