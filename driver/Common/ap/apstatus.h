// The soft access point's status records for the OS, its access control list and the protection
// recomputation that admitted stations feed.
#pragma once

#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

// Sizes of the status records (each starts with the header {0x80, 1, u16 size}).
#define AP_ASSOC_START_PARA_SIZE 10
#define AP_ASSOC_COMPLETE_HEADER_SIZE 64
#define AP_ASSOC_COMPLETE_EXTRA 68   // the header and the PHY id after the frames

// NDIS status codes of the records handed to PlatformIndicateAPStatus.
#define AP_STATUS_INCOMING_ASSOC_STARTED 0x4003000Du
#define AP_STATUS_INCOMING_ASSOC_COMPLETION 0x4003000Fu

// Indicates a peer's disassociation from the access-point-like port to the OS with the status.
VOID APPlatformIndicateDisassociationStatus(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, ULONG status,
                                            ULONG sourceCode);
// TRUE when the station may use the adapter's beaconing port (its access control list).
BOOLEAN ApCheckAccessControlList(PMP_ADAPTER adapter, const UCHAR* address);
// The incoming-association-started record (10 bytes) into `record`.
VOID APBuildAssocStartPara(const UCHAR* address, PUCHAR record);
// A zeroed buffer for the incoming-association-completion record of a request and a response of
// these lengths; 0xC000009A when none can be allocated. Free it with APFreeAssocCompletePara.
NTSTATUS APAllocAssocCompletePara(PMP_ADAPTER adapter, USHORT requestLength, USHORT responseLength, PUCHAR* buffer,
                                  PULONG size);
VOID APFreeAssocCompletePara(PUCHAR buffer, ULONG size);
// Fills the incoming-association-completion record into a buffer of `bufferSize` bytes (from
// APAllocAssocCompletePara); its size is stored. The request and response are copied behind the header.
VOID APBuildAssocCompletePara(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* address,
                              ULONG status, UCHAR errorSource, UCHAR reassoc, const UCHAR* request,
                              USHORT requestLength, const UCHAR* response, USHORT responseLength, PUCHAR buffer,
                              ULONG bufferSize, PULONG size);
// The association-start and association-completion records of a station admitted on a port in the
// further access-point mode.
VOID APIndicateAssociationStatus(PMP_ADAPTER adapter, const UCHAR* address, ULONG source);
// The bytes the two records of APIndicateAssociationStatus take (the last beacon and 100).
ULONG APAssocStatusRecordsSize(PMP_ADAPTER adapter);
// The association-start record (56 bytes: the station, port 0's SSID) into `record` of `size` bytes.
VOID APBuildAssocStartRecord(PMP_ADAPTER adapter, const UCHAR* address, PUCHAR record, ULONG size);
// The association-completion record (96 bytes, then the last beacon with the station as its address 2,
// then the PHY id) into `record` of `size` bytes; its length (0 when it does not fit).
ULONG APBuildAssocCompletionRecord(PMP_ADAPTER adapter, const UCHAR* address, PUCHAR record, ULONG size);
// Recomputes the ERP byte (non-ERP stations, protection, short slot and preamble) of the access point's
// port from its associated stations, and applies a change of the protection to the port's own entry;
// the previous ERP byte. The port is the one the access point runs on (its stations' marks and
// entries are that port's, whichever port number it has).
UCHAR APUpdateCapabilityAndErpIe(PMP_ADAPTER adapter, PMP_PORT port);
// Recomputes the HT protection mode of the access point's port from its association marks.
VOID APUpdateHtOperationMode(PMP_ADAPTER adapter, PMP_PORT port);

// A station's power-save transition seen by the receive path: the entry of the WLAN index (below 20)
// takes the new state (1 dozing, 0 awake) and the value; the previous state is returned (0 for no
// entry, unchanged for an entry of another address). A station that wakes gets the frames held for
// it while it dozed.
UCHAR APPsIndicate(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR wlanIndex, UCHAR value,
                   UCHAR newState);
// Sends up to `count` of the frames held for the dozing station (oldest first); the number sent. Its
// bit in the traffic-indication bitmap is cleared when none are left.
ULONG APReleasePsFrames(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, ULONG count);
// The port's group buffering follows its stations: while one of them dozes, group-addressed frames
// wait in the port's group power-save queue (a dozing station would miss them); once none dozes
// (the last one woke or left), what waited goes out. Called on every power-save transition and
// after a station of the port is removed.
VOID APUpdateGroupBuffering(PMP_ADAPTER adapter, PMP_PORT port);
// Sends the group frames held for the port's dozing stations (oldest first); the number sent. Bit 0
// of the traffic-indication bitmap (group traffic) is cleared when none are left.
ULONG APReleaseGroupFrames(PMP_ADAPTER adapter, PMP_PORT port);
// The transmit path's view of a destination: association state, WLAN index, power-save state and
// rate index. A group address gives the port's broadcast index and no entry.
PMAC_TABLE_ENTRY APTxGetPeerEntry(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* destination, PULONG assocState,
                                  PUCHAR wlanIndex, PUCHAR psState, PUCHAR rateIndex);
// TRUE for an entry that stands for a station of the access-point or group-owner port (not the
// port's own entries).
BOOLEAN ApIsStationEntry(PMP_PORT port, const MAC_TABLE_ENTRY* entry);

