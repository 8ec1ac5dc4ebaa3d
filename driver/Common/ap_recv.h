// The access-point receive path: frames received on a port that runs an access point (soft access
// point or group owner) are checked, counted and routed here instead of the station paths.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _RX_DMAQ_DESC RX_DMAQ_DESC, *PRX_DMAQ_DESC;

// The entries, per generation (second, third, older chip): count the frame, run the error and
// duplicate checks, hand it to the step of its type. The record is always consumed (freed when no
// step took it). `rssi` holds the RSSI of chains 0 and 1.
VOID Qz3501ApDataCommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
VOID Arvel3xApDataCommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
VOID ApDataCommonRxPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);

// The steps, per generation: TRUE when the step consumed the record (the caller frees it otherwise).
// Control frames: a Block Ack Request goes to the block-ack control, a PS-Poll releases a held frame.
BOOLEAN ApDataRxCtrlPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record);
BOOLEAN Qz3501ApDataRxCtrlPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record);
BOOLEAN Arvel3xApDataRxCtrlPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record);
// Management frames go to the MLME queue (association and authentication are refused while the
// port takes no new stations).
BOOLEAN ApDataRxMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
BOOLEAN Qz3501ApDataRxMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
BOOLEAN Arvel3xApDataRxMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
// Data frames: power save, the class-2/3 rules, header conversion and the frame checks, then the
// processing below.
BOOLEAN ApDataRxDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
BOOLEAN Qz3501ApDataRxDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
BOOLEAN Arvel3xApDataRxDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi);
// A converted data frame (24-byte header) of the sender's WLAN index: reassembly, EAPOL to the MLME,
// the relay between stations and the delivery to the OS through the block-ack reordering.
BOOLEAN ApDataRxDataPktProc(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex, UCHAR tid,
                            const CHAR* rssi);
BOOLEAN Qz3501ApDataRxDataPktProc(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex,
                                  UCHAR tid, const CHAR* rssi);
BOOLEAN Arvel3xApDataRxDataPktProc(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex,
                                   UCHAR tid, const CHAR* rssi);

// TRUE when the data frame of a station (its WLAN index, the 802.11 frame) is refused by the class-2
// and class-3 rules; the station is then deauthenticated or disassociated.
BOOLEAN ApDataCheckClass2Class3Error(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, const UCHAR* frame);
// Relays a station's frame (24-byte header, address 3 the destination) to the stations of the BSS;
// TRUE when it was only relayed and must not go to the OS. A frame for the OS gets its header
// rewritten for the OS.
BOOLEAN ApDataBridgeToWdsAndWirelessSta(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid);
// A PS-Poll of the station with that association id: one frame held for it is sent.
VOID ApDataHandleRxPsPoll(PMP_ADAPTER adapter, const UCHAR* address, USHORT aid, UCHAR flag);
