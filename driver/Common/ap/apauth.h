// The access point's side of 802.11 authentication: open-system and shared-key answers, the
// stations' and the driver's own deauthentications, and the answer to class-2 frames of stations that
// are not authenticated.
#pragma once

#include "Common/mlme/mlme.h"

// Statuses and reasons of the access point's frames.
#define AP_STATUS_SUCCESS 0
#define AP_STATUS_UNSPECIFIED 1
#define AP_STATUS_ALGORITHM_NOT_SUPPORTED 13
#define AP_STATUS_CHALLENGE_FAILURE 15
#define AP_REASON_CLASS2_FRAME 6

// AP_AUTH_RSP 1 (authentication frame of sequence 1 or 3) and 2 (a station's deauthentication).
STATE_MACHINE_FUNC ApAuthPeerAuthAtAuthRspIdleAction;
STATE_MACHINE_FUNC ApAuthPeerDeauthReqAction;
// AP_AUTH 0: the driver deauthenticates a station; body {station address, u16 reason}.
STATE_MACHINE_FUNC ApAuthDeauthReqAction;
// Answers an authentication frame with {algorithm, sequence, status}; the status of the send
// (STATUS_INSUFFICIENT_RESOURCES without an MLME buffer: nothing is sent).
NTSTATUS ApAuthPeerAuthSimpleRspGenAndSend(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, USHORT algorithm,
                                           USHORT sequence, USHORT status);
// Sends a deauthentication frame to a peer of an access-point or group-owner port.
NTSTATUS ApAuthDeauthFrameSend(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, USHORT reason);
// A class-2 or class-3 frame from a station that is not authenticated: its entry is cleaned up and
// it is deauthenticated (at most once a second per port).
VOID ApAuthClass2ErrorAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address);

// Builds a management frame of the port to `addr1` (address 3 the port's BSSID) with the body and
// sends it; STATUS_INSUFFICIENT_RESOURCES when no MLME buffer is free.
NTSTATUS ApSendMgmtFrame(PMP_ADAPTER adapter, PMP_PORT port, ULONG subtype, const UCHAR* addr1, const UCHAR* body,
                         ULONG bodyLength);
