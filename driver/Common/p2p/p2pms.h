// The operating-system-driven Wi-Fi Direct routines the shell calls.
#pragma once

#include "kshim/nt_types.h"
#include "platform/ndiscommon/ndiscommon_types.h"

typedef struct _MP_ADAPTER MP_ADAPTER, *PMP_ADAPTER;
typedef struct _MP_PORT MP_PORT, *PMP_PORT;
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;

// OS reset of a Wi-Fi Direct port.
NTSTATUS P2pMsInfoResetRequest(PMP_ADAPTER adapter, PMP_PORT port);
// Enables the Wi-Fi Direct device port (tables, listen channel, primary device type, defaults).
NTSTATUS P2pMsEnable(PMP_ADAPTER adapter, PMP_PORT port);
// Ends a Wi-Fi Direct discovery: stops the firmware's scan, reports every discovered Wi-Fi Direct
// device once more and completes the OS's discover task (deferred while a channel privilege is asked).
NTSTATUS P2pMsIndicateDiscoverComplete(PMP_ADAPTER adapter, PMP_PORT port);

// ---- the OS's discovery filter -------------------------------------------------------------------------
typedef struct _P2P_MS_BLOCK P2P_MS_BLOCK;
typedef struct _P2P_DISCO_ENTRY P2P_DISCO_ENTRY;
// 1 when the device passes every filter given: the address filter (with flag bit 0 of `addressFilter`,
// its first two entries) and the requested WPS device types (the first four); 0 otherwise, and when the
// role port is missing or inactive. With `useOwn` the device is this station: its address and secondary
// types come from the port at the role port's P2pRolePortIndex, its primary type from the role port.
UCHAR P2pMsDeviceAddrAndTypeMatch(PMP_ADAPTER adapter, PMP_PORT rolePort, const P2P_MS_BLOCK* addressFilter,
                                  ULONG typeCount, const UCHAR* types, UCHAR useOwn, const UCHAR* deviceAddress,
                                  const UCHAR* ssid, ULONG ssidLength, const UCHAR* primaryType,
                                  ULONG secondaryCount, const UCHAR* secondaryTypes);
// TRUE when the discovery entry passes the port's filter; FALSE for filter flags 0 or above 7.
BOOLEAN P2pMsFilterMatchDiscoEntry(PMP_ADAPTER adapter, PMP_PORT port, const P2P_DISCO_ENTRY* entry);
// Frees a port-held buffer and zeroes its length.
void P2pMsFreeBuffer(PUCHAR* buffer, PULONG length);

// Times out stalled OS-driven exchanges and ages discovery entries (every P2P tick).
NTSTATUS P2pMsTimeoutAction(PMP_ADAPTER adapter, PMP_PORT port);
// ---- public action frames to and from the OS --------------------------------------------------------------
// A P2P public action frame the OS sends of subtype 0-4, 7 or 8 gets its send bit in P2pRequestFlags and
// transmit-status report id 13; any other frame report id 0.
void P2pMsAckRequiredCheck(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PUCHAR reportId);
// Completes the OS's send of the frame on a device port once (its completion bits cleared); a failed
// send of an exchange frame returns P2pMsState to idle.
void P2pMsIndicateFrameSendComplete(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length,
                                    NTSTATUS status);
// Indicates a received P2P public action frame to the OS by its subtype (the frame's P2P elements from
// byte 32; a retransmission with the last sequence number is indicated once).
NTSTATUS P2pMsIndicatePublicActionFrameRecv(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length);
NTSTATUS P2pMsIndicateWdiGONegoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateWdiGONegoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateWdiGONegoConfirmRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateWdiInviteReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateWdiInviteRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateWdiProvDiscoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateWdiProvDiscoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateGONegoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateGONegoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateGONegoConfirmRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateInviteReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateInviteRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateProvDiscoReqRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
NTSTATUS P2pMsIndicateProvDiscoRspRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
// Device discoverability request and response on the device port (answered only under "CertReg" bit 0).
VOID P2pMsIndicateDevDisReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
VOID P2pMsIndicateDevDisRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
// Group owner channel switch and the client's following of it.
NTSTATUS P2pMsHandleEcsaChSwitch(PMP_ADAPTER adapter, PMP_PORT port);
NTSTATUS P2pMsEcsaGcHdlr(PMP_PORT port);
// The client's steps on its group owner's new channel when a later channel request took the channel
// first: the same as P2pMsEcsaGcHdlr without giving back channel time the client no longer holds.
NTSTATUS P2pMsEcsaGcFollowed(PMP_PORT port);
NTSTATUS P2pMsEcsaGoHdlr(PMP_ADAPTER adapter, PMP_PORT port);
NTSTATUS P2pMsEcsaGoChSwitchHdlr(PMP_PORT port);
// Takes a Wi-Fi Direct port down.
NTSTATUS P2pMsDown(PMP_ADAPTER adapter, PMP_PORT port);
// A pool copy (tag "ZV28") of `length` bytes; `*result` is none when the allocation fails.
VOID P2pMsAllocAndCopy(PMP_ADAPTER adapter, const UCHAR* source, ULONG length, PUCHAR* result);

// ---- listen channel and P2P channel bookkeeping --------------------------------------------------------
// Keeps the device port's listen, group and operating channels in step with the configuration and
// the connected station (the device port only, and only while the station port is known).
void P2PMSSyncListenChannelToPortChannel(PMP_ADAPTER adapter, PMP_PORT port);
// Puts a role port back on the listen channel when nothing is connected.
void P2pMsDefaultListenChannel(PMP_ADAPTER adapter, PMP_PORT port);
// Releases a held channel privilege and restores the device port's listening; the channel is traced.
void P2pMsRestoreChannel(PMP_ADAPTER adapter, PMP_PORT port, UCHAR channel);
// Rebuilds the port's Channel List record from the adapter's channel table (6 GHz left out).
void P2pMsFillSupportedChList(PMP_ADAPTER adapter, PMP_PORT port);
// The transmit status of a Wi-Fi Direct public action frame (packet id 0x64): TRUE when the group
// owner's discovery took the report.
BOOLEAN MlmeP2pGoDiscoAckDone(PMP_ADAPTER adapter, PMP_PORT port, UCHAR status);
// Sends the port's saved Wi-Fi Direct public action frame (signal) again.
NTSTATUS MlmeP2pMsPublicActionFrameSend(PMP_ADAPTER adapter, PMP_PORT port, UCHAR signal);
// A Wi-Fi Direct public action signal (message 14 of the ACTION machine) for the device machine.
VOID MlmeP2pMsPublicActionFrameSignalRecv(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* signal, ULONG length);
// A Wi-Fi Direct public action frame on a group port.
VOID P2PPublicAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
// Service discovery: GAS initial request, initial response, comeback request and comeback response.
VOID P2pReceServDiscInitReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
VOID P2pReceServDiscInitRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
VOID P2pReceServDiscComebackReqAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
VOID P2pReceServDiscComebackRspAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
// The group owner's part of a spatial-stream change after a dual-band decision.
VOID P2pGOHandleDBDCSwitch(PMP_ADAPTER adapter, PMP_PORT port, UCHAR keepFirmware);

// ---- the group owner the OS starts and stops ----------------------------------------------------------
// The OS's start of a group owner: with "WfdPhyMode" 2 or 3 the group owner may use HE.
NTSTATUS P2pMsStartGOReq(PMP_ADAPTER adapter, PMP_PORT port);
// Starts (restart 0) or restarts after a channel switch (1) the group owner of a group-owner port: 0
// once the channel is asked for (the start completes in P2pMsStartGoHdlr); 0xC0000184 for a missing
// port, a port of another type, or a start while it is not ready.
NTSTATUS P2pMsStartGo(PMP_ADAPTER adapter, PMP_PORT port, UCHAR restart);
// Ends the group owner of a group-owner port (with a Wi-Fi Direct device port active) in order.
VOID P2pMsStopGo(PMP_ADAPTER adapter, PMP_PORT port);
// The completion of the group owner's channel request: the BSS, its beacon template and radio-link
// parameters to the firmware, then the start-AP completion to the OS.
NTSTATUS P2pMsStartGoHdlr(PMP_PORT port);
// 1 with a channel and its PHY-mode code from the group-owner channel policy; 0 when it gives none.
UCHAR P2pGetGoBestPreferredChannel(PMP_ADAPTER adapter, PUCHAR channel, PUCHAR phyMode);
// TRUE when the connection the port starts needs a second channel (multi-channel or dual band).
BOOLEAN MultiChannelDecision(PMP_PORT port);
// The port's channel-grant lock and events (at port creation).
void MultiChannelInitGrant(PMP_PORT port);
// Sends the fixed multi-channel quotas of the roles that run beside the connected station: a group
// owner on another channel (or while a client joins it: the joining quotas, with Miracast mode on for
// a hotspot or a joining client), else a Wi-Fi Direct client. Nothing without the station port.
void MultiChannelUpdateMCCStayTime(PMP_ADAPTER adapter);
// While the firmware reports the port's BSS absent, waits at most 500 ms for it to become present:
// 0 at once for a present port, else the wait status (STATUS_TIMEOUT after 500 ms); 0xC0000001
// without adapter or port. Passive level.
NTSTATUS MultiChannelWaitForChannelGrant(PMP_ADAPTER adapter, PMP_PORT port);
// Unless the Wi-Fi Direct listening port is already absent, waits at most 500 ms for it to become
// absent, then (when it did) 40 ms more. Passive level.
void WaitForChannelGrant(PMP_ADAPTER adapter, PMP_PORT listenPort);
// The Wi-Fi Direct client's share of a link down (`hookArgument` 1 after a peer's disassociation or
// deauthentication).
void P2pMsMlmeCntLinkDown(PMP_PORT port, ULONG hookArgument);

// ---- multi-channel and dual-band concurrency decisions -----------------------------------------------------
// At the link up of a station or client port: the multi-channel and dual-band decisions against a
// running Wi-Fi Direct connection (arming "MultiChannelSwitchTimer" when the start waits); TRUE when
// the held channel privilege may be given back now.
BOOLEAN MultiChannelPrivAbortDecision(PMP_ADAPTER adapter, PMP_PORT port);
// Records the centre channel and bandwidth code of the port's role and the port's centre channel,
// only for a non-zero bandwidth code and an apply flag of 1.
void MultiChannelSetCentralCh(PMP_ADAPTER adapter, PMP_PORT port, UCHAR centre, UCHAR bandwidth, USHORT apply);
// TRUE when the station and a Wi-Fi Direct role may run in two bands at once (switching it on, on the
// chips that program it); `goRequired` asks for a group owner, `band` is the starting connection's.
BOOLEAN MultiBandEnableDbdcDecision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR goRequired, ULONG band);
// When a connection ends: switches dual-band concurrency off on the chips that program it. FALSE only
// when switching it off failed, or on the chips that only keep it as a decision.
BOOLEAN MultiBandDisableDbdcDecision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR flag);
// The spatial-stream change of the station and the Wi-Fi Direct role around a dual-band change.
void MultiBandNssUpdateDecision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR goFlag, UCHAR value, UCHAR order);
// A second connection starts beside a running one (the station beside a Wi-Fi Direct role, or a client
// beside the connected station): two channels need time sharing or dual-band concurrency; a held
// channel privilege is given back.
void MultiChannelSTAStartNewConnection(PMP_ADAPTER adapter, PMP_PORT port);
void MultiChannelCLIInStartNewConnection(PMP_ADAPTER adapter, PMP_PORT port);
// "MultiChannelSwitchTimer": posts the switch (control-thread command 0x10000100) for its port.
PLATFORM_TIMER_CALLBACK MultiChannelSwitchTimerCallback;
// The switch: the connection whose multi-channel start waits starts now.
NTSTATUS MultiChannelSwitchExec(PMP_PORT port, PUCHAR record);
// Every second with "HotspotMCCTputOptimization": the quotas by the throughput classes of the last
// second, sent only when one of the pair differs from what the port last got.
void MCCStaytimeUpdateBasedOnTput(PMP_ADAPTER adapter);
// "MultiChannelMcastConTimer": posts the end of the client-join period (control-thread command
// 0x10000800) for the group owner.
PLATFORM_TIMER_CALLBACK MultiChannelMcastConTimerCallback;
// The end of the client-join period: the join quotas give way to the fixed ones.
NTSTATUS MultiChannelMcastConAbortExec(PMP_PORT port, PUCHAR record);

// ---- extended channel switch ---------------------------------------------------------------------------
// "P2pEcsaChSwitchTimer" (100 ms): the group owner's drain period is over; the switch is posted again.
PLATFORM_TIMER_CALLBACK P2pEcsaChSwitchTimerCallback;
// "P2pEcsaChSwitchTimeout" (300 ms): re-armed at most twice while frames are pending and transmission
// is held; then the hold ends.
PLATFORM_TIMER_CALLBACK P2pEcsaChSwitchTimeoutCallback;
// "P2pEcsaGCTOCallback" (300 ms): a client follows its group owner unless the firmware reports the
// BSS absent; a wait not yet marked is marked and armed again.
PLATFORM_TIMER_CALLBACK P2pEcsaGCTOCallback;

// ---- the group owner's admission of a client -------------------------------------------------------------
// The Wi-Fi Direct group owner's bookkeeping of a client the access-point association admits, with its
// Wi-Fi Direct and WPS elements (`wpsAfterP2p`: the request carried the WPS element after the P2P one).
void P2pMsApAssocGoBuildAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* p2pIe,
                                    ULONG p2pIeLength, const UCHAR* wpsIe, ULONG wpsIeLength, UCHAR wpsAfterP2p);

// ---- public action frames the OS asks the driver to build ----------------------------------------------
// The group id of an OS request: the group owner's device address and the group SSID.
typedef struct _P2P_MS_GROUP_ID {
    UCHAR DeviceAddress[6];
    UCHAR SsidLength;  // at most 32
    UCHAR Ssid[32];
} P2P_MS_GROUP_ID, *PP2P_MS_GROUP_ID;

// An invitation request of the OS.
typedef struct _P2P_MS_INVITE_REQUEST {
    UCHAR DialogToken;
    UCHAR PeerAddress[6];
    USHORT GoConfigTimeoutMs;
    USHORT ClientConfigTimeoutMs;
    UCHAR InvitationFlags;        // bit 0: persistent group re-invocation
    UCHAR GroupBssidPresent;
    UCHAR GroupBssid[6];
    UCHAR OperatingChannelPresent;
    UCHAR OperatingChannel[5];    // country (3), operating class, channel
    P2P_MS_GROUP_ID GroupId;
} P2P_MS_INVITE_REQUEST, *PP2P_MS_INVITE_REQUEST;

// The makers fill the caller's frame buffer (MLME buffer size) and report its length: the frame
// head, then the P2P element. They choose and record the port's group and operating channels as the
// exchange needs; they cannot fail.
VOID P2pMsMakeGONegoReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR intent,
                        UCHAR tieBreaker, const UCHAR* interfaceAddress, UCHAR groupCapability, PUCHAR frame,
                        PULONG outLength);
VOID P2pMsMakeGONegoRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR status,
                        UCHAR intent, UCHAR tieBreaker, const UCHAR* interfaceAddress, UCHAR groupIdPresent,
                        const P2P_MS_GROUP_ID* groupId, UCHAR groupCapability, PUCHAR frame, PULONG outLength);
VOID P2pMsMakeGONegoConf(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR status,
                         UCHAR groupIdPresent, const P2P_MS_GROUP_ID* groupId, UCHAR groupCapability, PUCHAR frame,
                         PULONG outLength);
VOID P2pMsMakeInviteReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_INVITE_REQUEST* request, PUCHAR frame,
                        PULONG outLength);
VOID P2pMsMakeInviteRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR status,
                        UCHAR operatingChannelPresent, const UCHAR* operatingChannel, UCHAR groupBssidPresent,
                        const UCHAR* groupBssid, PUCHAR frame, PULONG outLength);
VOID P2pMsMakeProvDiscoReq(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, UCHAR groupIdPresent,
                           const P2P_MS_GROUP_ID* groupId, UCHAR groupCapability, PUCHAR frame, PULONG outLength);
// The 32 fixed bytes alone (no P2P element).
VOID P2pMsMakeProvDiscoRsp(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peer, UCHAR token, PUCHAR frame,
                           PULONG outLength);
