// Wi-Fi Direct: the adapter-wide control block with its group, credential, persistent-group and
// discovery tables, the state value sets and their names, the operating classes, the P2P command
// thread and its command handler, the port defaults and idle routines, and the P2P scan and listen
// channel lists.
#pragma once

#include <atomic>

#include "Common/common.h"
#include "Common/mlme/mlmewsc.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2p_types.h"
#include "platform/wdi/wdiconnect_types.h"


// ---- the control block and tables ---------------------------------------------------------------------
void P2pGroupTabInit(PMP_ADAPTER adapter);
UCHAR P2pGroupTabInsert(PMP_ADAPTER adapter, const UCHAR* address, LONG state, const UCHAR* ssid, UCHAR ssidLen);
UCHAR P2pGroupTabSearch(PMP_ADAPTER adapter, const UCHAR* address);
UCHAR P2pGroupTabDelete(PMP_ADAPTER adapter, UCHAR index, const UCHAR* address);
void P2pDiscoTabInit(PMP_ADAPTER adapter);
typedef struct _MAC_TABLE_ENTRY MAC_TABLE_ENTRY, *PMAC_TABLE_ENTRY;
// A client left the group owner's (or access point's) group: its group entry and the port's group
// bookkeeping follow.
void GoDeleteClient(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, const UCHAR* address);
UCHAR P2pDiscoTabInsert(PMP_ADAPTER adapter, const UCHAR* deviceAddress, const UCHAR* interfaceAddress,
                        const UCHAR* ssid, UCHAR ssidLen);
// By device address when one is given, else by interface address, appending up to 7 matches to
// indexes (when given).
UCHAR P2pDiscoTabSearch(PMP_ADAPTER adapter, const UCHAR* deviceAddress, const UCHAR* interfaceAddress,
                        PUCHAR indexes);
UCHAR P2pDiscoTabDelete(PMP_ADAPTER adapter, UCHAR index, const UCHAR* deviceAddress);
void P2pDiscoTabFlush(PMP_ADAPTER adapter);
void P2pDiscoTabClearNewFlag(PMP_ADAPTER adapter);
BOOLEAN P2PCheckStaleEntry(PMP_ADAPTER adapter, UCHAR index);
void P2pCrednTabInit(PMP_ADAPTER adapter);
BOOLEAN P2pCrednEntrySearch(PMP_ADAPTER adapter, const UCHAR* address, PUCHAR index);
// Releases the peers of a reset Wi-Fi Direct connection (mode 0 all, 1 Wi-Fi Direct devices, 2 clients
// without Wi-Fi Direct in state 36, 3 those in state 35).
NTSTATUS P2pDisconnectAllPeers(PMP_ADAPTER adapter, PMP_PORT port, UCHAR mode);
BOOLEAN MacAddrGreaterOrEqual(const UCHAR* first, const UCHAR* second);
void P2PConfigMethodSet(PMP_ADAPTER adapter, PMP_PORT port);
void P2PInitWpsInfo(PMP_ADAPTER adapter, PMP_PORT port);
PCSTR p2pGroupStateName(LONG state);
PCSTR p2pStateName(LONG state);
PCSTR MlmeP2pMsStateName(ULONG state);
PCSTR MlmeP2pMsSignalName(ULONG signal);
PCSTR P2pConfigMethodName(USHORT configMethod);
PCSTR P2pDevPasswordIdName(USHORT passwordId);
// Table selector 4: by band (1 2.4 GHz, 2 5 GHz, 3 6 GHz); selector 1: by channel alone.
UCHAR P2pOpClassFromChannel(UCHAR channel, ULONG band, UCHAR selector);
// Bandwidth code 0 = 20, 1 = 40, 2 = 80, 3 = 160 MHz; selector 4 only.
UCHAR P2pOpClassFromChannelBw(UCHAR channel, ULONG band, UCHAR selector, UCHAR bandwidth);

// ---- the P2P command thread ----------------------------------------------------------------------------
// Body of "P2PCmdThread": runs the P2P commands one at a time in posting order.
PLATFORM_THREAD_BODY P2PCmdThread;
// Holds the P2P command handler off for a caller outside the thread that takes down what the
// commands work on (the Wi-Fi Direct roles at teardown): waits for a running command to end; FALSE
// when it did not end in time (the caller goes on without the hold).
BOOLEAN P2pCmdHandlerHoldOff(PMP_ADAPTER adapter);
// Ends the hold; commands posted meanwhile run.
VOID P2pCmdHandlerResume(PMP_ADAPTER adapter);
BOOLEAN P2PCmdHandler(PMP_ADAPTER adapter, PMP_PORT port, ULONG cmdId, PUCHAR payload, ULONG length);
// Timer callbacks of the listen switches: each posts its P2P command again.
PLATFORM_TIMER_CALLBACK P2pListenSTASwitchTimeoutCallback;
PLATFORM_TIMER_CALLBACK SwitchP2PListenTimeoutCallback;

// ---- the port's Wi-Fi Direct state lock -------------------------------------------------------------------
// P2pStateLock of the port (at port creation). It is held only while the state, the tick counts or the
// group record are read and changed: nothing that waits, sends or takes another lock runs under it, and
// the routines below that take it are never called with it held.
void P2pStateLockInit(PMP_PORT port);
KIRQL P2pStateLockAcquire(PMP_PORT port);
void P2pStateLockRelease(PMP_PORT port, KIRQL irql);
// P2pDiscoState of the port, read and set under its lock.
LONG P2pReadDiscoState(PMP_PORT port);
void P2pSetDiscoState(PMP_PORT port, LONG state);
// Puts P2pDiscoState back to P2pDiscoStateBackup under the lock and returns it.
LONG P2pRestoreDiscoState(PMP_PORT port);

// ---- port defaults and idle routines ---------------------------------------------------------------------
void P2pUserCfgInit(PMP_ADAPTER adapter, PMP_PORT port);
// Both take the port's state lock for the state and tick counts they set.
void P2pGoToListenIdle(PMP_ADAPTER adapter, PMP_PORT port);
void P2pGotoIdle(PMP_ADAPTER adapter, PMP_PORT port, ULONG scanType, ULONG startTicks);
void P2pResumeIdleState(PMP_ADAPTER adapter, PMP_PORT port);
void P2pShutdownAllPorts(PMP_ADAPTER adapter);
void P2PPrintDiscoEntry(PMP_ADAPTER adapter, UCHAR index);
void P2PPrintGroupEntry(PMP_ADAPTER adapter, UCHAR index);
void P2PPrintState(PMP_ADAPTER adapter);
void P2PPrintStateOfPort(PMP_ADAPTER adapter, PMP_PORT port);

// ---- P2P scan and listen channel lists ------------------------------------------------------------------
void P2pScanChannelUpdate(PMP_ADAPTER adapter, PMP_PORT port);
void P2pSetSocialChannels(PMP_ADAPTER adapter, PMP_PORT port);
void P2pUpdateSearchChannel(PMP_ADAPTER adapter, PMP_PORT port);
void P2pDefaultListenChannel(PMP_ADAPTER adapter, PMP_PORT port);

// Bits of a port's P2pCfgControl (its copy of "WifiDirectControl").
#define P2P_CFG_PERSISTENT_GROUPS 0x00000004u  // bit 2: persistent groups allowed
#define P2P_CFG_EXT_LISTEN_TIMING 0x00200000u  // bit 21: announce Extended Listen Timing

// The social channels of discovery.
constexpr UCHAR P2P_SOCIAL_CHANNELS[3] = {1, 6, 11};
// The certification level a port takes when "CertReg" bit 0 is set.
#define P2P_CERT_LEVEL 32

// ---- the public-action-frame machine and the listen phase ----------------------------------------------------
// Frames of the machine and its signal records: category at byte 24, the P2P subtype (or signal) at
// byte 30, the dialog token at byte 31; a signal record is 39 bytes, zero but for the signal.
#define P2P_ACTION_TOKEN_OFFSET 31
#define P2P_ACTION_ELEMENTS_OFFSET 32
#define P2P_ACTION_SIGNAL_RECORD_SIZE 39
// Resends of one frame for a missing acknowledgement, and for frames of its own subtype received.
#define P2P_ACTION_RETRY_LIMIT 15
// Transmit-status report id of the frames the machine sends.
#define P2P_ACTION_TX_REPORT_ID 100
// The acknowledgement wait of a frame sent without a transmit-status report.
#define P2P_ACTION_WAIT_MS 100
// A listen phase starts only when the discover request has this much time left beyond it.
#define P2P_LISTEN_MARGIN_MS 100

// One step of the machine with a received frame or a signal record (0x20000009, 0x2000000A, 0x2000000B).
NTSTATUS MlmeP2pMsPublicActionFrameStateMachineExec(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length);
NTSTATUS MlmeP2pMsNullState(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length);
NTSTATUS MlmeP2pMsSendState(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR frame, ULONG length);
// Posts the acknowledgement signal (100) of the frame sent (0x2000000B).
NTSTATUS MlmeP2pMsPublicActionFrameGotAck(PMP_ADAPTER adapter, PMP_PORT port);
// The retry step of a frame whose acknowledgement did not come (0x2000000C).
NTSTATUS P2pMsPublicActionFrameWaitTimerTimeoutExec(PMP_PORT port);
// The OS's send task timed out: its completion reports 0xC0000001.
PLATFORM_TIMER_CALLBACK P2pPublicActionFrameSendTaskTimeoutCallback;
// The acknowledgement wait of a frame sent without transmit status ran out: posts the retry step.
PLATFORM_TIMER_CALLBACK P2pActWaitTimeoutCallback;
// Chooses the group channel from a received GO negotiation request or response.
NTSTATUS MlmeP2pReceGoNegoAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length);
// The end of a listen phase of a split scan (0x20000014): back to searching, or the scan ends.
NTSTATUS p2pStopListenPhase(PMP_ADAPTER adapter, PMP_PORT port);
// The listen duration of the port's current listen phase in ms.
ULONG P2pListenDuration(const MP_PORT* port);
// Group formation steps: a peer the port is to connect to was heard (flag 1 from a beacon); TRUE when a
// step ran. The device discoverability request for a client behind a group owner.
BOOLEAN P2pConnectFoundPeer(PMP_ADAPTER adapter, PMP_PORT port, UCHAR flag, UCHAR entryIndex);
// Starts a GO negotiation with the group entry's peer (entry in state 10 or 1); TRUE when started or
// left to the OS.
BOOLEAN P2pStartNegotiation(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerAddress, UCHAR entryIndex);
BOOLEAN P2pClientDiscoveryRequest(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR entryIndex);
// The P2P action machine: posts the service discovery query to the group entry's device.
void P2pActionSendServDiscReq(PMP_ADAPTER adapter, PMP_PORT port, UCHAR entryIndex, const UCHAR* address);
// Group channel choice (the group owner's channel routines): chooses the group channel against the
// peer's channel list.
void P2pAutoBandUpdateGroupChannel(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerChannelList);

// ---- group formation steps of the driver's own formation ----------------------------------------------------
// The persistent-group record kept for a peer's device address: P2P_PERSIST_TABLE_SIZE when none.
UCHAR P2pReturnFalse(PMP_ADAPTER adapter, const UCHAR* deviceAddress);
void P2pConnectAfterProvision(PMP_ADAPTER adapter, PMP_PORT port, UCHAR flag, UCHAR entryIndex);
void P2pConnectGoDiscovery(PMP_ADAPTER adapter, UCHAR entryIndex);
BOOLEAN P2pConnectJoinGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR entryIndex);
// 1 when an invitation request was sent; a record index above 7 invites into the running group.
UCHAR P2pInvitePersistentGroup(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, UCHAR recordIndex,
                               UCHAR entryIndex);
BOOLEAN P2pInviteToOwnGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR role, UCHAR entryIndex);
// Every 100 ms under certification ("CertReg" bit 0) with the device port and a group owner running:
// answers the device discoverability request a client was asked for once the client acknowledged its
// GO discoverability request (status 0), or after 20 ticks without it (status 2).
VOID p2pDevDiscRspPeriodic(PMP_ADAPTER adapter);
// The higher GO intent becomes group owner; on equal intents the peer does when its tie-breaker is set.
void P2pSetRoleByIntent(PMP_ADAPTER adapter, UCHAR entryIndex, PMP_PORT port, const UCHAR* peerInterfaceAddress,
                        UCHAR peerIntent, UCHAR peerOpChannel, const UCHAR* peerGroupAddress);

// ---- the P2P action machine (MLME machine 17) -----------------------------------------------------------------
// Messages: 0..3 received P2P action frames by subtype, 5..11 send requests with a 7-byte body
// {u8 index, peer address[6]}.
#define P2P_ACTION_MSG_PEER_NOA 0
#define P2P_ACTION_MSG_PEER_PRES_REQ 1
#define P2P_ACTION_MSG_PEER_PRES_RSP 2
#define P2P_ACTION_MSG_PEER_GO_DISC_REQ 3
#define P2P_ACTION_MSG_PRES_REQ 5
#define P2P_ACTION_MSG_PRES_RSP 6
#define P2P_ACTION_MSG_GO_DISC_REQ 7
#define P2P_ACTION_MSG_GAS_INIT_REQ 8
#define P2P_ACTION_MSG_GAS_INIT_RSP 9
#define P2P_ACTION_MSG_GAS_COMEBACK_REQ 10
#define P2P_ACTION_MSG_GAS_COMEBACK_RSP 11
#define P2P_ACTION_SEND_BODY_LEN 7
// Sends a P2P action frame (category 127) of the port to peer with the attribute bytes.
void P2pActionFrameSend(PMP_ADAPTER adapter, PMP_PORT port, UCHAR subtype, UCHAR token, const UCHAR* attributes,
                        ULONG attributesLen, const UCHAR* peer);

// ---- neighbours of the formation steps ----------------------------------------------------------------------
// Group channel choice: TRUE when the peer's channel list (a 0 ends it) is empty or shares a channel.
BOOLEAN P2pCheckChannelList(PMP_ADAPTER adapter, const UCHAR* peerChannelList);
void P2pCheckAndUpdateGroupChannel(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerChannelList);
// Group start as owner or client at the end of a formation (entry may be none): the connect state of
// the port says which (16 forming as owner, 17 forming as client).
void P2pGoFormationDone(PMP_ADAPTER adapter, PMP_PORT rolePort, PP2P_GROUP_ENTRY entry);
// Loads persistent record recordIndex (an index of 8 or more does nothing) into the port.
void P2pCopyPersistentGroup(PMP_ADAPTER adapter, PMP_PORT port, UCHAR recordIndex);
// The port becomes the group's owner: BSSID, security, PHY defaults, channel, beacon.
void P2pStartGoOperation(PMP_ADAPTER adapter, PMP_PORT port);
// The WPS settings of the coming exchange (role, method, PIN, walk time).
void P2pSetWps(PMP_ADAPTER adapter, PMP_PORT port);
// The port's group record: role 1 group owner, 2 client.
void P2PSetMsGroupStatus(PMP_ADAPTER adapter, PMP_PORT port, UCHAR role);
// Expiries of the group start's timers: they post the end of the formation when the group has not
// come about (P2P command 0x20000002).
PLATFORM_TIMER_CALLBACK P2pGoTimerCallback;
PLATFORM_TIMER_CALLBACK P2pFormationTimerCallback;
PLATFORM_TIMER_CALLBACK P2pWpsWalkTimerCallback;
PLATFORM_TIMER_CALLBACK P2pFurtherTimerCallback;

// ---- Wi-Fi Direct procedures built with their own routines ------------------------------------------------
// Group start as owner or client: the port (the device side) starts an autonomous group owner on
// its role port.
NTSTATUS P2pStartAutoGo(PMP_ADAPTER adapter, PMP_PORT port);
// Disconnect and reset of Wi-Fi Direct connections.
NTSTATUS P2pDisconnectReset(PMP_ADAPTER adapter, PMP_PORT port);
void P2pStopGoReset(PMP_ADAPTER adapter, PMP_PORT port);
// Removes one peer from the port's group (group owner) or leaves the group (client).
NTSTATUS P2pDisconnectOneConnection(PMP_ADAPTER adapter, PMP_PORT port, ULONG addressLength, const UCHAR* address);
// Notice of absence and opportunistic power save. The tick, the timers and the stop work on port 0.
NTSTATUS P2pGPTimeOutHandle(PMP_ADAPTER adapter);
// One switch of the schedule of the port whose NoA timer expired (port 0: P2pGPTimeOutHandle).
NTSTATUS P2pGoNoATimeOutHandle(PMP_ADAPTER adapter, PMP_PORT port);
// The absence schedule a group owner runs itself, started as it accepts a client's presence request:
// TRUE when it runs (with the software NoA timers); the values are kept in the port either way.
BOOLEAN P2pStartOwnNoA(PMP_ADAPTER adapter, PMP_PORT port, UCHAR index, UCHAR count, ULONG duration, ULONG interval,
                       ULONG startTime);
VOID P2pStopOwnNoA(PMP_ADAPTER adapter, PMP_PORT port);
// Applies a Notice of Absence attribute (id, u16 length, index, CTWindow/OppPS, descriptors) to the
// group owner's schedule; TRUE when a new schedule started. The attribute is one the checked attribute
// walk yielded: its header and the whole body its length announces lie in the caller's buffer.
BOOLEAN P2pHandleNoAAttribute(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY goEntry, const UCHAR* attribute);
BOOLEAN P2pResetNoATimer(PMP_ADAPTER adapter, ULONG delayUs, UCHAR noPreAbsence);
BOOLEAN P2pAdjustSwNoATimer(PMP_ADAPTER adapter, PMP_PORT port, ULONG timeValue, ULONG newLastStart);
VOID P2pStopNoA(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY entry);
VOID P2pStopOppPs(PMP_ADAPTER adapter, PMP_PORT port);
PLATFORM_TIMER_CALLBACK P2pNoaTimerCallback;
PLATFORM_TIMER_CALLBACK P2pPreAbsenceTimerCallback;
// The group owner's beacon as a client sees it: the SSID and the P2P and WPS elements, whole.
BOOLEAN PeerP2pBeaconSanity(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, ULONG length, PUCHAR transmitter,
                            PUCHAR ssid, PUCHAR ssidLength, PUCHAR buffer, PULONG collected);
VOID P2pParseNoASubElmt(PMP_ADAPTER adapter, const UCHAR* elements, ULONG length, UCHAR wlanIndex);

// ---- what the shell calls -----------------------------------------------------------------------------
// The WLAN index of the group owner's station entry of a client port, the entry made when there is
// none yet; 99 when there is none and none can be made.
UCHAR P2pGetClientWcid(PMP_ADAPTER adapter, PMP_PORT port);
// The same index found only, never made: the transmit path's lookup, which runs holding the station
// table for reading (a new entry needs the table for writing; the connection makes it).
UCHAR P2pFindClientWcid(PMP_ADAPTER adapter, PMP_PORT port);
// The Wi-Fi Direct share of a station port's link down.
void P2pMlmeCntLinkDown(PMP_PORT port);
// At the link up of a Wi-Fi Direct client: the group owner's record takes the joined BSS (SSID, BSSID,
// capability, rates). Other ports are left as they are.
void P2pCopySettingsWhenLinkup(PMP_ADAPTER adapter, PMP_PORT port);
// TRUE when the running group owner must follow the station to `channel` by an extended channel
// switch (its channel-switch-done mark is then cleared).
BOOLEAN P2pCheckECSARequired(PMP_ADAPTER adapter, UCHAR channel, UCHAR bandwidth);
void P2pSetModeValue(PMP_ADAPTER adapter, PMP_PORT port, ULONG mode);

// ---- the WPS element parser (the WPS device information and attribute types: Common/mlme/mlmewsc.h) ----
// Requested Device Type attributes kept of one WPS element.
#define WSC_REQUESTED_TYPES_MAX 5

// Parses a WPS element (element id 221, OUI and type 00 50 F2 04) of elementLen bytes (header included)
// into the outputs that are given. nameLen and requestedCount are cleared first; the name is cut to 32
// bytes and nameLen reports the bytes stored. With requestedCount the Requested Device Type attributes
// fill slots of 8 bytes of deviceTypes (at most 5), without it a Primary Device Type fills its first
// 8 bytes. An attribute running past the element ends the walk. FALSE for a missing or foreign element.
BOOLEAN P2PParseWPSIE(const UCHAR* element, ULONG elementLen, PUSHORT devicePasswordId, PUSHORT configMethods,
                      PUCHAR name, PUCHAR nameLen, PUCHAR selectedRegistrar, PUCHAR requestedCount,
                      PUCHAR deviceTypes);

// ---- the GAS frames of P2P service discovery ---------------------------------------------------------------
// Each checks the frame's length before every field it reads; FALSE (traced) for another frame.
BOOLEAN P2PParseGasComebackReq(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length);
// TRUE when more fragments follow (the entry then waits for them in state 13).
BOOLEAN P2PParseGasComebackRsp(PMP_ADAPTER adapter, PP2P_GROUP_ENTRY entry, const UCHAR* frame, ULONG length);
// TRUE for a GAS initial request with a P2P service query; its service transaction id into transactionId.
BOOLEAN P2PParseGasInitialReq(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length, PUCHAR transactionId);
// TRUE for an immediate P2P service response. A comeback delay d makes the entry wait for comeback
// frames (state 13, its dialog token, delay d / 100 between 1 and 255) and names it in the port.
BOOLEAN P2PParseGasInitialRsp(PMP_ADAPTER adapter, PMP_PORT port, PP2P_GROUP_ENTRY entry, UCHAR entryIndex,
                              const UCHAR* frame, ULONG length, ULONG traced);

// ---- what the scan and the beacon intake call -------------------------------------------------------------
typedef struct _MLME_QUEUE_ELEM MLME_QUEUE_ELEM, *PMLME_QUEUE_ELEM;
// FALSE while the enabled device port or the group-owner port runs an OS-driven exchange.
BOOLEAN P2PIsScanAllowed(PMP_ADAPTER adapter, PMP_PORT port);
// Records a Wi-Fi Direct device from a beacon or probe response heard while scanning: 1 when one was
// recorded; its discovery entry (or none) in `entry`.
UCHAR PeerP2pBeaconProbeRspAtScan(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, USHORT capability,
                                  UCHAR channel, P2P_DISCO_ENTRY** entry);
// Reports the updated discovery entry of this device to the OS's discovery task of the port (once
// per update, when it passes the port's discovery filter).
VOID P2pMsIndicateWfdDeviceDiscoveryList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* deviceAddress);
// The group owner's beacon on a client port.
// At join: records the P2P Manageability attribute of the joined network's beacon or probe response
// (elem), the BSSID being joined and the WPS Selected Registrar flag the caller read; 1 lets the join
// go on.
UCHAR P2pMlmeSyncPeerBeaconAtJoinAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, const UCHAR* bssid,
                                        UCHAR selectedRegistrar);
// Walks the elements (length bytes): the Country element's first 6 body bytes go to the port; every
// attribute of the P2P elements counts in *attrCount, Minor Reason Code and every id but P2P
// Manageability also in *otherCount; *manageability and *minorReason get those attributes' values.
// Each count output is cleared first; any output may be null.
void P2pParseManageabilityAttribute(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* elements, ULONG length,
                                    PUCHAR attrCount, PUCHAR otherCount, PUCHAR manageability,
                                    PUCHAR minorReason);
// The bandwidth check of a join while a Wi-Fi Direct role runs beside the connected station: TRUE lets
// the join go on, FALSE aborts it.
BOOLEAN P2pDecideJoinBandwidth(PMP_ADAPTER adapter, PMP_PORT port);
VOID PeerP2pBeacon(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* transmitter, PMLME_QUEUE_ELEM elem);
// A group owner announced a channel switch: the BSS entry (index `entryIndex` of its table) and the port
// take the new channel (byte 1 of the announcement), the entry's width is cleared, and with a secondary
// channel (bytes: offset, 0xFF for none, then the centre channel) the centre channel is taken; the port's
// beacon-loss grace counter after a switch becomes 90.
VOID PeerP2pBeaconCSABackup(PMP_ADAPTER adapter, PMP_PORT port, PBSS_ENTRY entry, const UCHAR* channelSwitch,
                            const UCHAR* secondary, ULONG entryIndex);
// Answers a probe request for the Wi-Fi Direct device (mode 0 searching: checked only, 1 listening or
// idle: answered with the P2P probe response).
VOID PeerP2pProbeReq(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem, ULONG mode);
// Completion of the listen channel request: arms the adapter's listen-phase timer for the listen
// duration while a scan runs and the port searches or listens. 0xC000000D without a port, 0xC0000001
// while the adapter halts, else 0.
NTSTATUS MlmeP2PListenPhaseStartCallback(PMP_PORT devicePort, ULONG reserved);
// A listen phase may start between two scan chunks: the discover request's time limit leaves at
// least the listen duration and 100 ms.
BOOLEAN MlmeP2PIsListenAllowed(PMP_ADAPTER adapter, PMP_PORT port);
