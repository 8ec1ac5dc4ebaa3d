// The access point's removal of stations for other reasons than their own leaving: the firmware's
// age-out report, the OS's disassociate-peer request and the clean-up after class-2 and class-3 frames.
#pragma once

#include "Common/mlme/mlme.h"

typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

#define AP_REASON_INACTIVITY 4
#define AP_DISASSOC_PARA_SIZE 24

// The firmware reported the station inactive: counted up to the adapter's age-out limit, then the
// station is deauthenticated and removed.
VOID ApAgeoutPeerRequest(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry);
// TRUE on an active group-owner port (type 4) while the adapter's group owner is up: a station that
// leaves the port also leaves the Wi-Fi Direct group.
BOOLEAN ApGroupOwnerRemovesClients(PMP_ADAPTER adapter, PMP_PORT port);
// The disassociation record (24 bytes) of a station with the reason.
VOID APBuildDisassocPara(PMP_ADAPTER adapter, const UCHAR* address, ULONG reason, PUCHAR record);
