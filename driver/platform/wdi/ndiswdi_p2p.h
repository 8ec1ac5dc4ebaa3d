// The OS's Wi-Fi Direct requests: discover, listen state, advertisement information, WPS enabled, and
// the public action frames the OS sends (GO negotiation, invitation, provision discovery).
#pragma once

#include "kshim/nt_types.h"
#include "kshim/wditlv_p2p.h"
#include "kshim/wificx_request.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _P2P_MS_GROUP_ID P2P_MS_GROUP_ID;
typedef struct _P2P_MS_INVITE_REQUEST P2P_MS_INVITE_REQUEST;

// ---- discover, listen, advertisement -------------------------------------------------------------------
// The discover task's conversion into a core scan of the port: checks (0xC0000001 no port, 0xC0010017
// not a Wi-Fi Direct port, 0xC000009A a running group owner, 0xC0232001 network monitor, 0xC0232002
// radio off), skips that end the discovery at once with success, then the channel list, the SSIDs
// ("DIRECT-" by default), the discovery time budget and the elements.
NTSTATUS NdisWdiSetOidDot11P2PDiscoverRequest(PMP_ADAPTER adapter, WIFIREQUEST request,
                                              const WDI_P2P_DISCOVER_PARAMETERS* parameters);
// The discovery time budget of a maximum scan time (ms).
ULONG NdisWdiP2pDiscoveryBudget(ULONG maximumScanTime);
// Steps 10 and 11 of the discover request for the port: the request's vendor elements (with the device
// types they request) and its discovery filter.
VOID NdisWdiP2pKeepDiscoverFilter(PMP_PORT port, const WDI_P2P_DISCOVER_PARAMETERS* parameters);
// Listen state 0 (off), 8 and 24 (on), 16 (on with the listen counter cleared); 0xC0010015 for others.
NTSTATUS NdisWdiSetP2pListenState(PMP_ADAPTER adapter, PMP_PORT port, ULONG listenState);
// The device capability byte (bits 0-5 of the bitmap) and WPS version (2 with bit 1 of the versions
// word, 1 with bit 0, else unchanged).
VOID NdisWdiSetP2pDeviceCapability(PMP_ADAPTER adapter, PMP_PORT port, UCHAR bitmap, ULONG wpsVersions);
// The group capability byte: bits 1, 3-7 copied, bit 2 set for a limit of 0, bit 0 on a group owner;
// a group owner's client limit (at most 8).
VOID NdisWdiSetP2pGroupOwnerCapability(PMP_ADAPTER adapter, PMP_PORT port, UCHAR bitmap, ULONG maximumGroupLimit);
// Replaces the port's secondary device types with `count` 8-byte types in the OS's order, kept in
// wire order. 0xC000009A without memory (the old list is then kept).
NTSTATUS NdisWdiSetP2pSecondaryDeviceTypeList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* types, ULONG count);
// 1 when the parsed radio state of the set-radio-state task is on.
UCHAR NdisWdiRadioStateIsOn(const WDI_SET_RADIO_STATE_PARAMETERS* parameters);
// Releases the OS elements and lists the Wi-Fi Direct requests left in the port.
VOID NdisWdiP2pFreePortBuffers(PMP_PORT port);

// ---- public action frames of the OS ------------------------------------------------------------------
// The send request of one frame, built on the stack from the WDI parameters.
typedef struct _P2P_MS_SEND_REQUEST {
    UCHAR DialogToken;
    UCHAR PeerAddress[6];
    ULONG SendTimeout;  // ms
    UCHAR Status;
    UCHAR GoIntent;
    UCHAR TieBreaker;
    USHORT GoConfigTimeoutMs;
    USHORT ClientConfigTimeoutMs;
    UCHAR IntendedInterfaceAddress[6];
    UCHAR GroupCapability;
    UCHAR GroupIdPresent;
    UCHAR InvitationFlags;
    UCHAR GroupBssidPresent;
    UCHAR GroupBssid[6];
    UCHAR OperatingChannelPresent;
    UCHAR OperatingChannel[5];
    UCHAR GroupIdDeviceAddress[6];
    UCHAR GroupIdSsidLength;
    UCHAR GroupIdSsid[32];
    const UCHAR* VendorIes;
    ULONG VendorIesLength;
} P2P_MS_SEND_REQUEST, *PP2P_MS_SEND_REQUEST;

// Converters: 0, or 0xC0000001 when the parameters or the record are missing.
NTSTATUS NdisWdiP2PConvertWdiGONegReq(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters, PP2P_MS_SEND_REQUEST out);
NTSTATUS NdisWdiP2PConvertWdiGONegRsp(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters, PP2P_MS_SEND_REQUEST out);
NTSTATUS NdisWdiP2PConvertWdiGONegConf(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                       PP2P_MS_SEND_REQUEST out);
NTSTATUS NdisWdiP2PConvertWdiInvitationRequestParameters(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                                         PP2P_MS_SEND_REQUEST out);
NTSTATUS NdisWdiP2PConvertWdiInvitationResponseParameters(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                                          PP2P_MS_SEND_REQUEST out);
NTSTATUS NdisWdiP2PConvertWdiProvDiscoReq(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                          PP2P_MS_SEND_REQUEST out);
NTSTATUS NdisWdiP2PConvertWdiProvDiscoRsp(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                          PP2P_MS_SEND_REQUEST out);
// Senders: build the frame, keep it as the port's pending public action frame, choose its channel and
// post it to the P2P command thread. 0, or 0xC000009A without a frame buffer or memory for the copy.
NTSTATUS NdisWdiP2PSendGONegReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
NTSTATUS NdisWdiP2PSendGONegRsp(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
NTSTATUS NdisWdiP2PSendGONegConf(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
NTSTATUS NdisWdiP2pSendInviteReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
NTSTATUS NdisWdiP2pSendInviteRsp(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
NTSTATUS NdisWdiP2PSendProvDiscoReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
NTSTATUS NdisWdiP2PSendProvDiscoRsp(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request);
// Copies the two operating-channel bytes (group and operating channel) of the first port in state 3.
VOID DeriveGroupOperatingChannel(PMP_ADAPTER adapter, PMP_PORT port);
// The resend slots of a send timeout: timeout / 100 - 10, never below 0.
LONG NdisWdiP2pResendCount(ULONG sendTimeoutMs);
