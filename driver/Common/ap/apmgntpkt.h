// The frames an access-point or group-owner port builds for its stations: the (re)association
// response, and the element pieces the access point's frames share (rate choice, HT elements, WMM
// Parameter element, the vendor element).
#pragma once

#include "kshim/nt_types.h"

// The rates a CCK-only element list carries at most (the first of the connection's rates).
inline constexpr UCHAR kCckOnlyRates = 4;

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

typedef struct _MLME_FRAME_WRITER MLME_FRAME_WRITER, *PMLME_FRAME_WRITER;

// The HT bodies the port advertises as an access point or group owner, from the port's own HT settings
// (the group-owner defaults write them): the HT Capabilities body (26 bytes) with its receive MCS 8-15
// following the receive paths; the HT Operation body (22 bytes) with the port's channel in byte 0 and the
// protection its stations call for in bits 0-2 of bytes 2-3.
VOID ApAdvertisedHtCapability(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR body);
VOID ApAdvertisedHtOperation(PMP_PORT port, PUCHAR body);

// The HE elements of the access point's and group owner's frames: on chips with HE, for a port whose HE
// switch is on, when "WfdPhyMode" is 2 or 3 (or, with stationPortToo, for a station port).
BOOLEAN ApHeAllowed(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN stationPortToo);
// HE Capabilities then HE Operation.
void ApHeElements(PMP_ADAPTER adapter, PMP_PORT port, PMLME_FRAME_WRITER writer);
// The port's reverse-direction switch ("RDG", the same switch that gives the port's own HT extended
// capabilities their RD responder bit): bit 2 of the first capability byte of the 02:3F:A7 vendor
// element of the access point's and group owner's probe and association responses.
BOOLEAN ApReverseDirectionGrant(PMP_PORT port);
// The WMM Parameter element of the access point's and group owner's frames (26 bytes).
void ApWmmParameterElement(PMP_PORT port, PMLME_FRAME_WRITER writer);
// The ERP element of the port's beacons: left out on channel 14 with "Ch14BOnly" and for the PHY modes
// 1, 2, 3, 5, 8, 10, 11 and 12.
void ApErpElement(PMP_PORT port, PMLME_FRAME_WRITER writer);
// The Traffic Indication Map element from an 8-byte virtual bitmap (bit n = association id n, bit 0
// the group-addressed traffic bit): the partial bitmap starts at the first non-zero byte pair and
// ends at the last non-zero byte; an empty bitmap writes one zero byte.
void ApTimElement(PMLME_FRAME_WRITER writer, UCHAR dtimCount, UCHAR dtimPeriod, const UCHAR* bitmap);
// The port's traffic-indication bitmap as the TIM element takes it (8 bytes: bit n for association id n,
// bit 0 group-addressed traffic), from what the transmit path buffered for the stations in power save.
void ApTimBitmap(PMP_PORT port, PUCHAR bitmap);

// ---- beacons and probe responses of the port's own network ----
// Builds the beacon of the port into the adapter's beacon template: the access point's, the group
// owner's or the ad hoc one. While a scan runs and force is FALSE only the 200 ms (500 ms with
// "BeaconType" 2) beacon timer is armed.
VOID MgntPktSendBeacon(PMP_PORT port, BOOLEAN force);
// The access point's beacon into buffer (MLME_BUFFER_SIZE bytes), copied into the beacon template.
VOID MgntPktConstructBeaconFrame(PMP_PORT port, PUCHAR buffer, PULONG length);
// The ad hoc beacon, built in the beacon template and copied into buffer; 0 without the port's own
// station entry.
ULONG MgntPktConstructIBSSBeaconFrame(PMP_PORT port, PUCHAR buffer, PULONG length);
typedef struct _MLME_QUEUE_ELEM MLME_QUEUE_ELEM, *PMLME_QUEUE_ELEM;
// The probe response of an access-point or group-owner port to the requester, into an MLME buffer;
// its length is stored (0: nothing built). The SSID and its length are the request's (scratch for
// the group owner's check); the HT and VHT capabilities are the requester's, with their flags.
VOID MgntPktConstructAPProbRspFrame(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, const UCHAR* requester,
                                    PUCHAR ssid, PUCHAR ssidLength, PUCHAR buffer, PULONG length, UCHAR htFlag,
                                    const UCHAR* htCap, UCHAR vhtFlag, const UCHAR* vhtCap);

