// The access point's own security: the WPA and RSN elements it advertises, and the checks of a
// station's WPA or RSN element against them when the station associates.
#pragma once

#include "Common/ap/apwpa_types.h"
#include "kshim/nt_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

// Authentication algorithms of the mixed WPA + RSN modes, and the mixed TKIP + CCMP cipher.
#define AP_AUTH_MIXED_8021X 0x80000000u
#define AP_AUTH_MIXED_PSK 0x80000001u
#define AP_CIPHER_MIXED 0x80000000u

// Reason codes of a refused station element.
#define AP_WPA_REASON_GROUP_CIPHER 18
#define AP_WPA_REASON_PAIRWISE_CIPHER 19
#define AP_WPA_REASON_OTHER 13

// Builds the port's own WPA and RSN element bodies for the authentication algorithm and cipher the OS
// set, and sets the port's cipher word. Algorithms outside the WPA and RSN families leave the bodies.
VOID ApSetWpaRsnIE(PMP_ADAPTER adapter, PMP_PORT port, ULONG authAlgorithm, ULONG cipher);

// Checks of a station's WPA (221) or RSN (48) element, given from its element id; the caller has
// checked that the element's length byte fits the frame. Each records the station's resulting mode in
// the entry and answers whether the station's choice matches what the port advertises.
BOOLEAN ApWpaCheckMcast(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, PMAC_TABLE_ENTRY entry);
BOOLEAN ApWpaCheckUcast(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, PMAC_TABLE_ENTRY entry);
BOOLEAN ApWpaCheckAuth(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* element, PMAC_TABLE_ENTRY entry);
// Refuses a station: a disassociation with the reason, then the station's entry is removed.
VOID ApWpaDisassocPeer(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, USHORT reason);
// The message number of an EAPOL packet type for the EAPOL key machine; FALSE for a type it has none for.
BOOLEAN ApWpaEapolMsgTypeSubst(UCHAR packetType, PULONG msg);
