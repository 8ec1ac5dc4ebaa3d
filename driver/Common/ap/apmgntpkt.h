// The frames an access-point or group-owner port builds for its stations: the (re)association
// response, and the element pieces the access point's frames share (rate choice, HT elements, WMM
// Parameter element, the vendor element).
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

// What the association answer carries: the values of the entry and what the caller decided. The
// flags are 1 or 0.
typedef struct _AP_ASSOC_RSP_PARAMS {
    USHORT CapabilityInfo;
    USHORT Status;
    USHORT Aid;
    ULONG VendorFlags;        // the station's legacy vendor byte
    UCHAR P2p;
    UCHAR Ht;
    UCHAR Vht;
    UCHAR He;
    UCHAR Report;             // the OS answered: the sent response is reported to it
    UCHAR Reassoc;
    const UCHAR* Station;
    const UCHAR* OsIe;        // the OS's elements of its answer (none from the machine)
    ULONG OsIeLength;
} AP_ASSOC_RSP_PARAMS, *PAP_ASSOC_RSP_PARAMS;

// Builds the (re)association response into an MLME buffer (MLME_BUFFER_SIZE bytes) and stores its
// length; elements that would not fit the buffer are left out.
VOID MgntPktConstructAPPeerAssocActionFrame(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry,
                                            const AP_ASSOC_RSP_PARAMS* params, PUCHAR buffer, PULONG length);

typedef struct _MLME_QUEUE_ELEM MLME_QUEUE_ELEM, *PMLME_QUEUE_ELEM;
// The probe response of an access-point or group-owner port to the requester, into an MLME buffer;
// its length is stored (0: nothing built). The SSID and its length are the request's (scratch for
// the group owner's check); the HT and VHT capabilities are the requester's, with their flags.
VOID MgntPktConstructAPProbRspFrame(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, const UCHAR* requester,
                                    PUCHAR ssid, PUCHAR ssidLength, PUCHAR buffer, PULONG length, UCHAR htFlag,
                                    const UCHAR* htCap, UCHAR vhtFlag, const UCHAR* vhtCap);

