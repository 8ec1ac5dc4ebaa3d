// Wi-Fi Direct on the management transmit path: which action frames ask the firmware for their
// transmit status, and the group entries that move on as soon as a frame is handed to the hardware.
#pragma once

#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommon_types.h"

// The transmit-status report id of a tracked action frame of a port that checks acknowledgements.
#define P2P_TX_STATUS_REPORT_ID 107

// Sets *reportId to P2P_TX_STATUS_REPORT_ID for a GO negotiation confirmation, an invitation response
// (which may also move the port to P2P_INVITE) or a GO discoverability request; leaves it otherwise.
// `frame` holds `length` bytes from the 802.11 header on.
VOID P2PTxStatusCheck(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PUCHAR reportId);
// A P2P public action frame was handed to the hardware on a port that does not check
// acknowledgements: the group entries waiting for its acknowledgement take their acknowledged state.
VOID P2PUpdateAckState(PMP_ADAPTER adapter, PMP_PORT port);
// TRUE for an action frame carrying the P2P OUI and type at byte 26 (public action) or 25 (vendor
// action) of the frame.
BOOLEAN P2pIsP2pActionFrame(const UCHAR* frame, ULONG length);
// The absence hold queue: a management frame of a port whose group owner is absent is kept (a copy
// of it; TRUE) instead of sent; the release sends the held frames in order.
BOOLEAN P2pNoaHoldMgmtFrame(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS QZDeQueueNoAMgmtPacket(PMP_ADAPTER adapter);
// Drops every held frame (the reset of the Wi-Fi Direct state and the adapter's release).
VOID P2pNoaHoldFlush(PMP_ADAPTER adapter);

// The group owner of the port's role goes back to its operating channel (an acknowledged invitation
// request): its width and centre channel are recomputed when the role port runs as group owner.
VOID P2pBackToOpChannel(PMP_ADAPTER adapter, PMP_PORT port);
// Recomputes a group owner's width and centre channel from its primary channel.
VOID P2pGoSwitchChannel(PMP_ADAPTER adapter, PMP_PORT goPort);
