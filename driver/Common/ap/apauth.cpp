// The access point's side of 802.11 authentication and deauthentication.
#include "Common/ap/apauth.h"

#include <cstring>

#include "Common/ap/apmlme.h"
#include "Common/ap/apremove.h"
#include "Common/ap/apsanity.h"
#include "Common/ap/apstatus.h"
#include "Common/byteorder.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/dot11_ids.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdimain.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/time_units.h"

namespace {

// Owner value that ApSendMgmtFrame gives with each MLME buffer it allocates.
constexpr ULONG kOwnerApAuth = 0xA0A1;


// Values of the entry's Ap.AuthState. Open is stored as soon as a first open-system frame is
// accepted; a shared-key station holds Challenge from sequence 1 until its sequence 3 is verified,
// and then Shared.
constexpr ULONG kAuthStateOpen = 1;
constexpr ULONG kAuthStateShared = 2;
constexpr ULONG kAuthStateChallenge = 3;

constexpr ULONG kReauthDisassocStatus = 0x20004u;
constexpr ULONG kReauthDisassocSource = 101;
// The station's own reason code is added to this base, so a deauthentication with reason 3 is
// reported as 0x10003.
constexpr ULONG kPeerDeauthStatusBase = 0x10000u;
constexpr ULONG kPeerDeauthSource = 102;
constexpr ULONG64 kClass2Pace = kUnitsPerSecond;  // 1 s in 100 ns units

constexpr ULONG kFirstClientJoinMs = 15000;
constexpr ULONG kSecondClientJoinMs = 6000;
constexpr ULONG kClientJoinScenario = 13;

// A station's authentication while the radio shares its time between the port and a connected station
// on another channel starts a client-join period: the port's join mark is set and the multi-channel
// timer armed (15 s for a first client; 6 s for the second mark, once a first client was seen and
// before the port sent its BSS information for one), and the client-join quotas go to the firmware
// unless both ports already have theirs. The mark of a first client is the one the end of the period
// clears for the port: a hotspot's own mark on a hotspot, the group owner's on any other port.
void ClientJoinBookkeeping(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (ReadOnce(adapter->MccActive) != 1) {
        return;
    }
    const PMP_PORT station = MlmeSyncGetPortByType(adapter, EXTSTA);
    // All four conditions are needed: the station port exists, is active, is connected, and sits
    // on another primary channel than this port. The null test comes first because the rest reads
    // through the pointer.
    const bool elsewhere = station != nullptr && station->Active != 0 &&
                           (ReadOnce(station->ConnectionFlags) & PORT_CONN_CONNECTED) != 0 &&
                           station->Channel.PrimaryChannel != port->Channel.PrimaryChannel;
    const bool concurrency = adapter->TwoChannelConcurrency != 0;
    // With two-channel concurrency the update is skipped when both last stay times equal the
    // configured quotas; without it the update is made on every call. A missing station port
    // counts as a difference, which also keeps the later operands from reading through a null
    // pointer.
    const auto quotas = [&] {
        const bool differs = station == nullptr ||
                             station->Mlme.Scan.LastStayTime != station->Cfg.P2pMcc.Quota.StaMcastConQuota ||
                             port->Mlme.Scan.LastStayTime != port->Cfg.P2pMcc.Quota.GoMcastConQuota;
        if (!concurrency || differs) {
            MultiChannelUpdateMCCStayTime(adapter);
        }
    };
    // ClientSeen is only read here, so until it is set elsewhere each authentication takes this
    // branch again and sets the 15 s timer anew.
    if (port->Ap.ClientSeen == 0) {
        if (elsewhere) {
            // The first-client mark: a hotspot's or a group owner's client-join period.
            if (port->HotspotGo != 0) {
                port->HotspotMcastConActive = 1;
            } else {
                port->GoMcastConActive = 1;
            }
            (void)PlatformSetTimer(port, &adapter->MultiChannelMcastConTimer, kFirstClientJoinMs);
        }
        if (concurrency) {
            adapter->MccScenario = kClientJoinScenario;
        }
        // Runs for a first client even when the station port is not on another channel; in that
        // case no mark was set and no timer armed.
        quotas();
    } else if (concurrency && elsewhere && port->Go.BssInfoSent == 0 && port->HotspotMcastConActive == 0) {
        // The second period uses the hotspot mark on any kind of port. The condition above
        // requires that mark to be clear, so further authentications during the period do not set
        // the 6 s timer again.
        port->HotspotMcastConActive = 1;
        (void)PlatformSetTimer(port, &adapter->MultiChannelMcastConTimer, kSecondClientJoinMs);
        adapter->MccScenario = kClientJoinScenario;
        quotas();
    }
}

// True while the Wi-Fi Direct block exists and its role flags show the client role up.
// ApAuthPeerDeauthReqAction then handles a deauthentication even while the access point is
// stopping, and leaves the discovery table as it is.
bool ApAuthP2pHold(PMP_ADAPTER adapter)
{
    return adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_CLIENT_UP) != 0;
}

// The station record of the entry in the firmware takes the state.
void SendStaRec(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR state)
{
    // The command has no state argument, only the entry, so the field has to be written before the
    // call.
    entry->Dot11State = state;
    (void)QzCmdSendStaRecUpdate(adapter, port, entry, nullptr);
}

// The refused authentication goes to the OS as an incoming association that failed.
void ReportRefusal(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* station, USHORT status)
{
    if (port->OpMode != PORT_OP_MODE_SOFT_AP && port->PortType != WFD_GO) {
        return;
    }
    UCHAR start[AP_ASSOC_START_PARA_SIZE];
    APBuildAssocStartPara(station, start);
    PUCHAR buffer = nullptr;
    ULONG bufferSize = 0;
    // The completion buffer is obtained before anything is indicated: if the allocation fails, the
    // OS sees neither event, rather than a start that has no completion.
    if (!NT_SUCCESS(APAllocAssocCompletePara(adapter, 0, 0, &buffer, &bufferSize))) {
        return;
    }
    ULONG size = 0;
    // No entry is passed, because a refused station may have none: it was never inserted, or its
    // entry was deleted after a failed challenge.
    APBuildAssocCompletePara(adapter, port, nullptr, station, status, 1, 0, nullptr, 0, nullptr, 0, buffer,
                             bufferSize, &size);
    // The OS gets the start before the completion, both for the same station address, and the
    // buffer is freed only after the second indication has used it.
    PlatformIndicateAPStatus(adapter, port->PortNumber, AP_STATUS_INCOMING_ASSOC_STARTED, start, sizeof(start), 0);
    PlatformIndicateAPStatus(adapter, port->PortNumber, AP_STATUS_INCOMING_ASSOC_COMPLETION, buffer, size, 0);
    APFreeAssocCompletePara(buffer, bufferSize);
}

// Takes the station's entry of the port, or inserts one; none when the table is full. A station that
// authenticates again starts its admission anew: an association request of its earlier attempt that
// still waited for the OS's answer is over, and the next one goes to the OS.
PMAC_TABLE_ENTRY TakeEntry(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* station)
{
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
    if (entry != nullptr) {
        entry->Ap.WaitingForOs = 0;
    } else {
        entry = MacTableInsertEntry(adapter, port, station, TRUE);
        if (entry != nullptr) {
            // Only a new entry gets its kind and type from the port; an entry that was found keeps
            // the ones it has.
            entry->Kind = port->PortType == WFD_GO ? MAC_ENTRY_KIND_GO_CLIENT : MAC_ENTRY_KIND_PEER;
            entry->EntryType = port->PortType == WFD_GO ? MAC_ENTRY_TYPE_GO_CLIENT : MAC_ENTRY_TYPE_AP_PEER;
        }
    }
    return entry;
}

// Block-ack agreements of both directions, recipient and originator, belong to the station's
// earlier association. Both sequence 1 paths drop them before the answer goes out, so that the new
// association does not start with old ones.
void TearBlockAck(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry)
{
    BATableTearRECEntry(adapter, port, 0, entry->WlanIdx, TRUE);
    BATableTearORIEntry(adapter, port, 0, entry->WlanIdx, FALSE, TRUE);
}

// The station was associated and authenticates again: its association ends first.
void TearDownAssociation(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY entry, UCHAR wlanIdx,
                         const UCHAR* station)
{
    // The order matters: the group bookkeeping and both firmware commands still read the entry, so
    // deleting it comes last. The caller must not use its entry pointer afterwards; TakeEntry
    // looks the station up afresh and inserts a new entry.
    ClearBitsOnce(port->Ap.Flags, AP_PORT_CLIENT_CONNECTED);
    APPlatformIndicateDisassociationStatus(adapter, port, station, kReauthDisassocStatus, kReauthDisassocSource);
    GoDeleteClient(adapter, port, entry, station);
    SendStaRec(adapter, port, entry, MAC_ENTRY_DOT11_UNAUTHENTICATED);
    (void)QzCmdSendStaRecRemove(adapter, 0, entry->StaRecIdx, port->BssIndex);
    PlatformIndicateTxAbortPendingPacketsByPeerAddr(adapter, static_cast<USHORT>(port->PortNumber), station);
    (void)MacTableDeleteAndResetEntry(adapter, port, wlanIdx, station, TRUE);
}

}  // namespace

// Shared sender of this file's authentication and deauthentication frames. It puts a management
// header, addressed to addr1 and carrying the port's BSSID, in front of the caller's body. The
// caller keeps header and body within one MLME buffer. Without a buffer nothing is sent and
// STATUS_INSUFFICIENT_RESOURCES is returned; otherwise the result is that of the send.
NTSTATUS ApSendMgmtFrame(PMP_ADAPTER adapter, PMP_PORT port, ULONG subtype, const UCHAR* addr1, const UCHAR* body,
                         ULONG bodyLength)
{
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, kOwnerApAuth, &buffer)) || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "access point: no MLME buffer for a frame of subtype %u",
                 static_cast<unsigned>(subtype));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    HEADER_802_11 header;
    BuildMgmtMacHeader(adapter, port, &header, subtype, 0, addr1, port->Bssid);
    ULONG length = 0;
    // The parts are pairs of length and pointer, laid out in the order given and closed by
    // END_OF_ARGS; `length` receives the total that is handed to the send.
    BuildFrameFromParts(buffer, &length, static_cast<ULONG>(sizeof(header)), &header, bodyLength, body, END_OF_ARGS);
    return MlmeStaSendMgmtFrame(adapter, buffer, length, FALSE);
}

// Answers the request in `frame`, which must be the received frame from its 802.11 header on. Its
// sender address starts at byte 10 (2 bytes frame control, 2 duration, 6 first address) and
// becomes the receiver of the answer. The body is the three fixed fields, 16-bit little endian:
// algorithm, sequence, status.
NTSTATUS ApAuthPeerAuthSimpleRspGenAndSend(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* frame, USHORT algorithm,
                                           USHORT sequence, USHORT status)
{
    UCHAR body[6];
    WriteLe16(body, algorithm);
    WriteLe16(body + 2, sequence);
    WriteLe16(body + 4, status);
    return ApSendMgmtFrame(adapter, port, DOT11_SUBTYPE_AUTH, frame + 10, body, sizeof(body));
}

// The body is just the 16-bit reason in little-endian order. The station needs no table entry, so
// callers can use this for unknown stations or after deleting the entry.
NTSTATUS ApAuthDeauthFrameSend(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address, USHORT reason)
{
    if (adapter == nullptr || port == nullptr || address == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR body[2];
    WriteLe16(body, reason);
    return ApSendMgmtFrame(adapter, port, DOT11_SUBTYPE_DEAUTH, address, body, sizeof(body));
}

// Handles a station's authentication frame. Requests that fail an early check are dropped without
// an answer. An association the OS had accepted is torn down first, then the algorithm and
// sequence choose the path: sequence 1 is answered with 2, sequence 3 with 4. Other combinations
// get no answer. `status` stays at success unless a path refuses the station, and only a refusal
// is reported to the OS at the end.
VOID ApAuthPeerAuthAtAuthRspIdleAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || (AdapterGetFlags(adapter) & ADAPTER_FLAG_SCANNING) != 0) {
        return;
    }
    const UCHAR* frame = elem->Msg;
    AP_AUTH_FRAME_INFO info;
    if (!ApSanityPeerAuthSanity(adapter, frame, elem->MsgLen, &info) || !ApCheckAccessControlList(adapter, info.Addr2)) {
        return;
    }
    PMP_PORT port0 = adapter->PortList[0];
    // While a WDI disconnect task is pending the request is dropped, unless port 0 exists and its
    // DisconnectWaiting is set.
    if (WdiTaskIsPending(adapter, WDI_TASK_DISCONNECT) && (port0 == nullptr || port0->Ind.DisconnectWaiting == 0)) {
        return;
    }
    const UCHAR* station = info.Addr2;
    AP_PORT_BLOCK& ap = port->Ap;
    if (PMAC_TABLE_ENTRY old = MacTableLookup(adapter, port, station)) {
        // This has to come before the teardown below, because it uses the HT operation value kept
        // in the old entry. Clearing the flag makes the update happen once.
        if (old->Valid == 1 && old->Ap.ProtectionUpdate == 1) {
            AsicUpdateProtect(adapter, port, old->PeerHtOperation, kUpdateProtectFlags, 0, FALSE);
            old->Ap.ProtectionUpdate = 0;
        }
        // The WLAN index that came with the frame is used only if it lies within the table;
        // otherwise the entry's own index is taken.
        if (old->Ap.OsAccepted) {
            TearDownAssociation(adapter, port, old, elem->WlanIdx < MAC_TABLE_POOL_SIZE ? elem->WlanIdx : old->WlanIdx,
                                station);
        }
    }
    ClientJoinBookkeeping(adapter, port);
    USHORT status = AP_STATUS_SUCCESS;
    const USHORT alg = info.Algorithm;
    if (info.Sequence == 1 && alg == DOT11_AUTH_OPEN_SYSTEM) {
        // A port set to shared key refuses open system with sequence 2 and creates no entry for
        // the station.
        if (port->Mlme.AuthAlgorithm == DOT11_AUTH_ALGO_80211_SHARED_KEY) {
            status = AP_STATUS_ALGORITHM_NOT_SUPPORTED;
            (void)ApAuthPeerAuthSimpleRspGenAndSend(adapter, port, frame, alg, 2, status);
        } else if (PMAC_TABLE_ENTRY entry = TakeEntry(adapter, port, station)) {
            // Open system needs just this one exchange, so the station counts as authenticated
            // before the answer is sent. If TakeEntry finds the table full, the station gets no
            // answer and nothing is reported.
            entry->AssocState = MAC_ENTRY_AUTHENTICATED;
            entry->Ap.AuthState = kAuthStateOpen;
            TearBlockAck(adapter, port, entry);
            (void)ApAuthPeerAuthSimpleRspGenAndSend(adapter, port, frame, alg, 2, status);
            SendStaRec(adapter, port, entry, MAC_ENTRY_DOT11_AUTHENTICATED);
        }
    } else if (info.Sequence == 1 && alg == DOT11_AUTH_SHARED_KEY) {
        if (port->Mlme.AuthAlgorithm != DOT11_AUTH_ALGO_80211_SHARED_KEY &&
            port->Mlme.AuthAlgorithm != DOT11_AUTH_ALGO_IHV_SHARED_WEP) {
            status = AP_STATUS_ALGORITHM_NOT_SUPPORTED;
            (void)ApAuthPeerAuthSimpleRspGenAndSend(adapter, port, frame, alg, 2, status);
        } else if (PMAC_TABLE_ENTRY entry = TakeEntry(adapter, port, station)) {
            // The station has only asked for a challenge so far, so its entry stays
            // unauthenticated until sequence 3 returns the right text.
            entry->Ap.AuthState = kAuthStateChallenge;
            entry->AssocState = MAC_ENTRY_NOT_AUTHENTICATED;
            TearBlockAck(adapter, port, entry);
            // The port holds a single challenge and the address it was made for. A sequence 1 from
            // another station replaces both, and the earlier station's sequence 3 is then answered
            // with AP_STATUS_UNSPECIFIED.
            std::memcpy(ap.ChallengePeer, station, MAC_ADDR_LEN);
            for (UCHAR& b : ap.ChallengeText) {
                b = RandomOctetGet(adapter);
            }
            // Six bytes of fixed fields, two for the element's id and length, then the challenge
            // text itself, which therefore starts at byte 8.
            UCHAR body[6 + 2 + AP_CHALLENGE_LEN];
            WriteLe16(body, alg);
            WriteLe16(body + 2, 2);
            WriteLe16(body + 4, AP_STATUS_SUCCESS);
            body[6] = DOT11_IE_CHALLENGE;
            body[7] = AP_CHALLENGE_LEN;
            std::memcpy(body + 8, ap.ChallengeText, AP_CHALLENGE_LEN);
            // If the challenge could not be sent, the firmware record is not updated; the entry
            // remains in the challenge state and the station can begin again with sequence 1.
            if (!NT_SUCCESS(ApSendMgmtFrame(adapter, port, DOT11_SUBTYPE_AUTH, station, body, sizeof(body)))) {
                return;
            }
            SendStaRec(adapter, port, entry, MAC_ENTRY_DOT11_AUTHENTICATED);
        }
    } else if (info.Sequence == 3) {
        PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
        // Sequence 3 counts only for a station that has an entry and is the one the stored
        // challenge was made for.
        if (entry == nullptr || std::memcmp(ap.ChallengePeer, station, MAC_ADDR_LEN) != 0) {
            status = AP_STATUS_UNSPECIFIED;
            (void)ApAuthPeerAuthSimpleRspGenAndSend(adapter, port, frame, alg, 4, status);
        } else if ((static_cast<USHORT>(frame[0] | (frame[1] << 8)) & DOT11_FC_PROTECTED) != 0 &&
                   std::memcmp(info.Challenge, ap.ChallengeText, AP_CHALLENGE_LEN) == 0) {
            (void)ApAuthPeerAuthSimpleRspGenAndSend(adapter, port, frame, alg, 4, status);
            // Reached when the frame has the Protected bit and its challenge equals the stored
            // text. Frame control is read low byte first: bytes B0 40 give 0x40B0, in which 0x4000
            // is the Protected bit. An unprotected copy of the text goes to the failure branch
            // below.
            entry->Ap.AuthState = kAuthStateShared;
            entry->AssocState = MAC_ENTRY_AUTHENTICATED;
            SendStaRec(adapter, port, entry, MAC_ENTRY_DOT11_AUTHENTICATED);
        } else {
            // The refusal is sent and the entry then deleted, so the station has to start over
            // with sequence 1. `station` comes from the parsed frame and not from the entry, so
            // the report below can still use it.
            status = AP_STATUS_CHALLENGE_FAILURE;
            (void)ApAuthPeerAuthSimpleRspGenAndSend(adapter, port, frame, alg, 4, status);
            (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, entry->Addr, TRUE);
        }
    }
    if (status == AP_STATUS_ALGORITHM_NOT_SUPPORTED || status == AP_STATUS_UNSPECIFIED ||
        status == AP_STATUS_CHALLENGE_FAILURE) {
        ReportRefusal(adapter, port, station, status);
    }
}

// Handles a deauthentication received from a station: checks it, tells the OS, ends the group
// membership, then removes the station from the firmware, the send queues and the table. While the
// access point is stopping the frame is ignored, unless ApAuthP2pHold is true.
VOID ApAuthPeerDeauthReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || (port->Ap.StopInProgress == 1 && !ApAuthP2pHold(adapter))) {
        return;
    }
    UCHAR station[MAC_ADDR_LEN];
    USHORT reason = 0;
    // The disassociation parser serves here because both frame types carry the same body, a 16-bit
    // reason code.
    if (!ApSanityPeerDisassocSanity(adapter, elem->Msg, elem->MsgLen, station, &reason)) {
        return;
    }
    // The entry is found by the sender's WLAN index and must hold the sender's address.
    PMAC_TABLE_ENTRY entry = elem->WlanIdx < MAC_TABLE_POOL_SIZE ? MlmeSyncMacTabMatchedWlanIdx(port, elem->WlanIdx)
                                                                 : nullptr;
    if (entry == nullptr || std::memcmp(entry->Addr, station, MAC_ADDR_LEN) != 0) {
        return;
    }
    port->Ap.AbsenceCount = 0;
    // The OS hears of the departure only if it had accepted the association before; a station that
    // merely authenticated leaves without a report.
    if ((port->OpMode == PORT_OP_MODE_SOFT_AP || port->PortType == WFD_GO) && entry->Ap.OsAccepted) {
        APPlatformIndicateDisassociationStatus(adapter, port, station, kPeerDeauthStatusBase + reason, kPeerDeauthSource);
    }
    // The station leaves the Wi-Fi Direct group: of a group owner the driver started once the group
    // authenticates clients or operates, or of a group-owner port while a group owner is up.
    const LONG p2pState = port->P2pConnectState;
    if ((port->OpMode == PORT_OP_MODE_GO && (p2pState == P2P_GO_ASSOC_AUTH || p2pState >= P2P_I_AM_GO_OP)) ||
        ApGroupOwnerRemovesClients(adapter, port)) {
        GoDeleteClient(adapter, port, entry, station);
    }
    // The firmware record is first set to unauthenticated and then removed, while the entry still
    // holds its record index.
    SendStaRec(adapter, port, entry, MAC_ENTRY_DOT11_UNAUTHENTICATED);
    ClearBitsOnce(port->Ap.Flags, AP_PORT_CLIENT_CONNECTED);
    (void)QzCmdSendStaRecRemove(adapter, 0, entry->StaRecIdx, port->BssIndex);
    PlatformIndicateTxAbortPendingPacketsByPeerAddr(adapter, static_cast<USHORT>(port->PortNumber), station);
    // The timer lives inside the entry, so it is cancelled before the entry is reset.
    PlatformCancelTimer(&entry->EntryTimer, nullptr);
    (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, station, TRUE);
    // With no Wi-Fi Direct client role up, the discovery table is initialized again after the
    // station has left.
    if (!ApAuthP2pHold(adapter)) {
        P2pDiscoTabInit(adapter);
    }
}

// Deauthentication started by the driver. The message is the station's address followed by a
// little-endian reason, 8 bytes at least: bytes 6 and 7 of 03 00 mean reason 3. The frame is sent
// even if the station has no entry. The address is read from the message, so it stays valid after
// the entry is deleted.
VOID ApAuthDeauthReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen < MAC_ADDR_LEN + 2) {
        return;
    }
    const UCHAR* station = elem->Msg;
    const USHORT reason = static_cast<USHORT>(elem->Msg[6] | (elem->Msg[7] << 8));
    // Posters do not always know the station's WLAN index: the entry is found by its address.
    PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, station);
    if (entry != nullptr) {
        (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, station, TRUE);
    }
    (void)ApAuthDeauthFrameSend(adapter, port, station, reason);
}

// Answers a frame from a station that is not authenticated. If the table still holds the station,
// its cleanup is queued to the association state machine on each call; only the deauthentication
// frame is limited in rate.
VOID ApAuthClass2ErrorAction(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* address)
{
    if (adapter == nullptr || port == nullptr || address == nullptr) {
        return;
    }
    if (MacTableLookup(adapter, port, address) != nullptr) {
        UCHAR body[8];
        std::memcpy(body, address, MAC_ADDR_LEN);
        WriteLe16(body + 6, AP_REASON_CLASS2_FRAME);
        (void)MlmeEnqueue(adapter, port, MLME_AP_ASSOC_STATE_MACHINE, AP_MT2_PEER_CLEANUP, sizeof(body), body);
    }
    const ULONG64 now = SystemTimeStamp();
    // The limit is one for the whole port, not one per station: a second station within the same
    // second gets no frame. Zero means none was sent yet. With the last at 50,000,000 and now
    // 55,000,000, the difference of 5,000,000 is below 10,000,000, so nothing is sent.
    if (port->Ap.LastClass2DeauthTime != 0 && now - port->Ap.LastClass2DeauthTime < kClass2Pace) {
        return;
    }
    (void)ApAuthDeauthFrameSend(adapter, port, address, AP_REASON_CLASS2_FRAME);
    // The time is stored whether or not the send succeeded, so a failed attempt also starts the
    // one-second pause.
    port->Ap.LastClass2DeauthTime = now;
}
