// Channel switch announcements of the connected network.
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmesync_csa.h"

#include <cstring>

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeassoc.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_sanity.h"
#include "Common/p2p/p2p.h"
#include "Common/qzcmd_bss.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "Common/dot11_algo.h"

namespace {

// The announcement's fields (Channel Switch Announcement body) and the wide-bandwidth switch.
constexpr ULONG kCsaMode = 0;
constexpr ULONG kCsaNewChannel = 1;
constexpr ULONG kCsaCount = 2;
// Stands in the first octet of WideBandwidthChannelSwitch when the beacon carried no such element.
constexpr UCHAR kWideBwAbsent = 0xFF;

constexpr UCHAR kCsaModeQuiet = 1;             // no transmission until the switch
constexpr UCHAR kImminentCount = 3;            // 802.11h: a count below this takes the link down
constexpr UCHAR kResumeBeacons = 3;            // beacons heard on the target before transmission resumes
constexpr UCHAR kMoveLimitStation = 9;
constexpr UCHAR kMoveLimitP2pClient = 2;
constexpr UCHAR kSwitchHoldCounter = 90;
constexpr ULONG kP2pCsaWaitMs = 300;
constexpr USHORT kRadarFlags = 8;
constexpr ULONG kDisconnectReasonRadarCsa = 9;
// The 802.11h switch reports this value and the quiet switch the value plus one, 141, so the two
// disassociations can be told apart.
constexpr ULONG kCsaIndicationSource = 140;    // the caller code of this module's disassociations
constexpr ULONG kSettleUs = 1000000;

// The adapter channel table row of a channel (6 GHz rows left out unless `anyBand`).
const DOMAIN_CHANNEL_ENTRY* FindChannel(PMP_ADAPTER adapter, UCHAR channel, bool anyBand)
{
    const COUNTRY_BLOCK& country = adapter->Country;
    const ULONG count = country.ChannelListCount < DOMAIN_CHANNEL_MAX ? country.ChannelListCount : DOMAIN_CHANNEL_MAX;
    for (ULONG i = 0; i < count; ++i) {
        const DOMAIN_CHANNEL_ENTRY& row = country.ChannelList[i];
        // Channel numbers repeat between bands (channel 1 exists at 2.4 and at 6 GHz), so a caller
        // that means a 2.4 or 5 GHz channel has to shut the 6 GHz rows out. The first match wins.
        if (row.Channel == channel && (anyBand || row.Band != BAND_6G)) {
            return &row;
        }
    }
    return nullptr;
}

bool CsaLinkUp(PMP_PORT port) { return (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0; }

void HoldTransmission(PMP_ADAPTER adapter)
{
    // An ordinary spin lock may not be taken above DISPATCH_LEVEL, hence the unlocked variant
    // there.
    if (KeGetCurrentIrql() <= DISPATCH_LEVEL) {
        AdapterSetFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
    } else {
        AdapterSetFlagUnlocked(adapter, ADAPTER_FLAG_TX_HELD);
    }
}

// A Wi-Fi Direct client waits for its group owner on the new channel: transmission held, the wait timer
// restarted and marked.
void P2pClientWait(PMP_ADAPTER adapter, PMP_PORT port)
{
    HoldTransmission(adapter);
    // Cancelled first, so the 300 ms run from the latest announcement and not from the first.
    PlatformCancelTimer(&port->P2pEcsaGcToTimer, nullptr);
    if (PlatformSetTimer(port, &port->P2pEcsaGcToTimer, kP2pCsaWaitMs) != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "channel switch: the client's wait timer of port %u was refused",
                 static_cast<unsigned>(port->PortNumber));
    }
    port->EcsaInProgress = 1;
}

}  // namespace

// Acts when 802.11h is enabled and the announced channel differs from the one the beacon was heard
// on. It does not follow the access point with the link up: it takes the link down, drops what was
// learned on the old channel and records the new channel in the port.
BOOLEAN MlmeSyncChSwitch80211h(PMP_ADAPTER adapter, PMP_PORT port, PBEACON_PARSE_RESULT record, LONG candidate)
{
    const UCHAR newChannel = record->ChannelSwitch[kCsaNewChannel];
    if (port->Cfg.IEEE80211H != 1 || newChannel == 0 || newChannel == record->Channel) {
        return FALSE;
    }
    // A count of 5 ends the handling of this beacon with the link untouched; 2, 1 or 0 goes on to
    // the disconnect below.
    if (record->ChannelSwitch[kCsaCount] >= kImminentCount) {
        return TRUE;  // a later beacon decides
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "802.11h switch to channel %u: the link goes down",
             static_cast<unsigned>(newChannel));
    UCHAR bssid[MAC_ADDR_LEN];
    // Copied before the link goes down, so the indication further below names the right access
    // point whatever the teardown does to port->Bssid.
    std::memcpy(bssid, port->Bssid, sizeof(bssid));
    (void)MlmeCntLinkDown(port, 0);
    // Everything queued is stale now; the element being handled stays with its handler.
    MlmeQueueDiscardPending(&adapter->Mlme.Queue);
    BssTableInit(adapter->ScanTable);
    PREPOSIT_TABLE reposit = RepositTableGet(adapter);
    if (reposit != nullptr) {
        PlatformZeroMemory(reposit->Entries, sizeof(reposit->Entries));
        PlatformZeroMemory(reposit->RepositTime, sizeof(reposit->RepositTime));
        reposit->RepositCount = 0;
    }
    // One second: a sleep where the caller may block, 10-microsecond busy waits elsewhere.
    NdisCommonGenericDelay(kSettleUs);
    const DOMAIN_CHANNEL_ENTRY* row = FindChannel(adapter, newChannel, false);
    if (row == nullptr) {
        return FALSE;
    }
    PBSS_TABLE candidates = &adapter->Mlme.ConnectCandidates;
    // The index is signed and may stand for "no candidate", so the sign is tested before the cast.
    // The candidate table was not emptied with the scan table, so its entry has to be moved to the
    // new channel.
    if (candidate >= 0 && static_cast<ULONG>(candidate) < MAX_LEN_OF_BSS_TABLE) {
        candidates->BssEntry[candidate].Channel = newChannel;
    }
    WriteOnce(port->Channel.PrimaryChannel, newChannel);
    // On a radar channel the indication is put off: the timer counts milliseconds, so a
    // DissocIndDelay of 5 gives 5000. On other channels the media flag is cleared and the OS told
    // at once.
    if (row->Flags == kRadarFlags) {
        // The OS hears of it when the timer fires: the access point may still come back.
        (void)PlatformSetTimer(port, &port->Mlme.Conn.DisassocIndTimer,
                               static_cast<ULONG>(adapter->RegistryBlock.DissocIndDelay) * 1000u);
    } else {
        ClearBitsOnce(port->ConnectionFlags, PORT_STATUS_MEDIA_CONNECTED);
        PlatformIndicateDisassociation(adapter, port, bssid, DOT11_REASON_DISASSOC_LEAVING, kCsaIndicationSource);
    }
    return FALSE;
}

// Runs over several beacons, with its state in adapter->Mlme.Csa. An announcement sets CsaPending
// and the target channel; beacons heard on the target then run CsaResumeCountdown down, and the
// one that finds it at 0 ends the switch. The state belongs to the adapter, so one quiet switch is
// followed at a time. Each path returns FALSE, so the beacon's handling goes on.
BOOLEAN MlmeSyncChSwitchQuiet(PMP_ADAPTER adapter, PMP_PORT port, PBEACON_PARSE_RESULT record, PMLME_QUEUE_ELEM elem)
{
    MLME_CSA_RECORD& csa = adapter->Mlme.Csa;
    // 1. The access point heard on its new channel.
    if (csa.CsaPending == 1 && record->Channel == csa.CsaTargetChannel) {
        BSS_ENTRY_INPUT in = MlmeSyncBeaconEntryInput(*record, elem, static_cast<CHAR>(elem->Rssi0));
        in.RssiUpdate = 1;
        MlmeScanTableHold(adapter);
        (void)BssTableSetEntry(adapter, port, adapter->ScanTable, &in);
        MlmeScanTableRelease(adapter);
        (void)MlmeUpdateRepositTabFromScanTab(adapter, TRUE, FALSE);
        // With a start value of 3, the first three beacons on the target take the count to 2, 1
        // and 0, and the fourth ends the switch. A start value of 0 ends it at the first beacon.
        if (csa.CsaResumeCountdown == 0) {
            // The flag changes before the call to MlmeUpdateForceTxStopToFw, which gets no state
            // as an argument; the start of a switch and the radar disconnect keep the same order.
            csa.CsaPending = 0;
            (void)MlmeUpdateForceTxStopToFw(adapter, port);
            csa.CsaTargetChannel = 0;
            csa.CsaResumeCountdown = 0xFF;
        } else {
            --csa.CsaResumeCountdown;
        }
    }
    // 2. The start of a quiet switch.
    const UCHAR newChannel = record->ChannelSwitch[kCsaNewChannel];
    // A start needs a connected station that is not already on the announced channel and no switch
    // under way. Repeated announcements therefore do not reset the countdown.
    if (record->ChannelSwitch[kCsaMode] != kCsaModeQuiet || port->Channel.PrimaryChannel == 0 || newChannel == 0 ||
        newChannel == port->Channel.PrimaryChannel || port->OpMode != PORT_OP_MODE_STATION || csa.CsaPending != 0 ||
        !CsaLinkUp(port)) {
        return FALSE;
    }
    csa.CsaPending = 1;
    csa.CsaTargetChannel = newChannel;
    (void)MlmeUpdateForceTxStopToFw(adapter, port);
    // 6 GHz rows count here, unlike in the 802.11h switch.
    const DOMAIN_CHANNEL_ENTRY* row = FindChannel(adapter, newChannel, true);
    if (row == nullptr) {
        // Held until the access point is heard there; the count a finished switch left (0xFF) belongs
        // to that switch, not to this one.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "quiet switch to channel %u outside the channel list",
                 static_cast<unsigned>(newChannel));
        csa.CsaResumeCountdown = 0;
        return FALSE;
    }
    if (row->Flags != kRadarFlags) {
        csa.CsaResumeCountdown = kResumeBeacons;
        return FALSE;
    }
    // A radar channel: leave the access point on the channel we still share with it.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "quiet switch to radar channel %u: disconnecting",
             static_cast<unsigned>(newChannel));
    // From here on the order matters: the leaving frame, the saved entry and the copied BSSID all
    // use port->Bssid, so they come before MlmeCntLinkDown.
    port->Mlme.Conn.DisconnectReasonState = kDisconnectReasonRadarCsa;
    PMLME_QUEUE_ELEM leave = nullptr;
    // The element carries the request straight to MlmeSendDisassocAndDeauth without passing
    // through the queue, so it is freed here. If the allocation fails, the disconnect goes on
    // without the frame.
    if (PlatformAllocateMemory(adapter, reinterpret_cast<PVOID*>(&leave), MLME_QUEUE_ELEM_SIZE, TAG_ZV06) == STATUS_SUCCESS &&
        leave != nullptr) {
        MLME_DISASSOC_REQ_STRUCT request = {};
        std::memcpy(request.Addr, port->Bssid, MAC_ADDR_LEN);
        request.Reason = DOT11_REASON_DISASSOC_LEAVING;
        leave->Machine = MLME_ASSOC_STATE_MACHINE;
        leave->MsgType = MT2_MLME_DISASSOC_REQ;
        leave->MsgLen = sizeof(request);
        leave->PortIndex = port->PortNumber;
        std::memcpy(leave->Msg, &request, sizeof(request));
        MlmeSendDisassocAndDeauth(adapter, leave);
        PlatformFreeMemory(leave, MLME_QUEUE_ELEM_SIZE);
    } else {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_MLME, "quiet switch to a radar channel: no memory for the disassociation");
    }
    // One millisecond, in microseconds, between the leaving frame and the teardown.
    NdisCommonGenericDelay(1000);
    MLME_PORT_REQUEST_STATE& req = port->Mlme.Req;
    // PrimaryChannel still holds the old channel on this path, which is where the scan table is
    // searched for the access point.
    const LONG found = BssTableSearch(adapter, port, adapter->ScanTable, port->Bssid, port->Channel.PrimaryChannel);
    if (found != BSS_NOT_FOUND) {
        LOCK_STATE lockState;
        // TRUE asks for write access, so a reader holding the same lock cannot see a half-copied
        // entry.
        NdisAcquireReadWriteLock(&req.SavedBssEntryLock, TRUE, &lockState);
        req.SavedBssEntry = adapter->ScanTable->BssEntry[found];
        req.SavedBssEntry.LastBeaconTime = 0;
        NdisReleaseReadWriteLock(&req.SavedBssEntryLock, &lockState);
    }
    const ULONG auth = port->Mlme.AuthAlgorithm;
    // Values 0 to 2 and the IHV shared WEP algorithm keep their shared keys; any other has the key
    // length zeroed in every slot.
    if (auth > 2 && auth != DOT11_AUTH_ALGO_IHV_SHARED_WEP) {
        for (ULONG i = 0; i < SHARED_KEY_SLOTS; ++i) {
            port->Keys.SharedKey.Slot[i].KeyLen = 0;
        }
    }
    UCHAR bssid[MAC_ADDR_LEN];
    std::memcpy(bssid, port->Bssid, sizeof(bssid));
    (void)MlmeCntLinkDown(port, 0);
    ClearBitsOnce(port->ConnectionFlags, PORT_STATUS_MEDIA_CONNECTED);
    PlatformIndicateDisassociation(adapter, port, bssid, DOT11_REASON_DISASSOC_LEAVING, kCsaIndicationSource + 1);
    // Ends the switch so that a later announcement can start one. The target channel may stay as
    // it is: the first step looks at it only while a switch is pending.
    csa.CsaPending = 0;
    (void)MlmeUpdateForceTxStopToFw(adapter, port);
    return FALSE;
}

// Two roles share this stage. A station moves its own channel at once and returns TRUE. A Wi-Fi
// Direct client leaves PrimaryChannel alone: it holds transmission, starts the wait and hands the
// announcement to PeerP2pBeaconCSABackup.
BOOLEAN MlmeSyncChSwitchMove(PMP_ADAPTER adapter, PMP_PORT port, PBEACON_PARSE_RESULT record, LONG candidate,
                             PMAC_TABLE_ENTRY apEntry, PMAC_TABLE_ENTRY goEntry)
{
    const UCHAR newChannel = record->ChannelSwitch[kCsaNewChannel];
    const UCHAR* wide = record->WideBandwidthChannelSwitch;
    PBSS_TABLE candidates = &adapter->Mlme.ConnectCandidates;
    const bool validCandidate = candidate >= 0 && static_cast<ULONG>(candidate) < MAX_LEN_OF_BSS_TABLE;
    const bool p2pClient = port->PortType == WFD_CLIENT;
    if (newChannel != 0 && newChannel != record->Channel) {
        const UCHAR limit = p2pClient ? kMoveLimitP2pClient : kMoveLimitStation;
        // A station moves at a count of 9 or less, a client takes this path at 2 or less. A count
        // of 5 thus moves a station, while a client goes on to the last block.
        if (record->ChannelSwitch[kCsaCount] <= limit) {
            if (apEntry != nullptr && port->Channel.PrimaryChannel != newChannel &&
                port->OpMode == PORT_OP_MODE_STATION && CsaLinkUp(port)) {
                if (validCandidate) {
                    candidates->BssEntry[candidate].Channel = newChannel;
                }
                WriteOnce(port->Channel.PrimaryChannel, newChannel);
                // Without a Wide Bandwidth Channel Switch element the new width is unknown: the
                // connection goes on at 20 MHz around the new primary channel until the access
                // point's operation elements say more.
                port->Channel.CentreChannel = wide[0] != kWideBwAbsent ? wide[1] : newChannel;
                // These values describe the old channel, so they are cleared before
                // QzCmdSetBssRlmParam runs. The three octets of the wide element have the same
                // layout as the start of the VHT operation element and can be copied as they are.
                std::memset(apEntry->BcnVhtOperation, 0, 3);
                apEntry->BcnHtOpBits = 0;
                apEntry->BcnSecondaryOffset = 0;
                if (wide[0] != kWideBwAbsent) {
                    std::memcpy(apEntry->BcnVhtOperation, wide, 3);
                }
                port->Mlme.Req.ChSwitchHold = kSwitchHoldCounter;
                (void)QzCmdSetBssRlmParam(adapter, port);
                return TRUE;
            }
            if (goEntry != nullptr && port->Channel.PrimaryChannel != newChannel && p2pClient) {
                P2pClientWait(adapter, port);
                if (validCandidate) {
                    PeerP2pBeaconCSABackup(adapter, port, &candidates->BssEntry[candidate], record->ChannelSwitch, wide,
                                           static_cast<ULONG>(candidate));
                }
                return TRUE;
            }
        }
    }
    // Reached by a client whose count is still above 2, or whose beacon or port is already on the
    // announced channel. The wait is restarted with each such beacon, but FALSE lets the beacon's
    // handling go on. The announcement is passed on again only while the port is on another
    // channel.
    if (newChannel != 0 && goEntry != nullptr && p2pClient) {
        P2pClientWait(adapter, port);
        if (port->Channel.PrimaryChannel != newChannel && validCandidate) {
            PeerP2pBeaconCSABackup(adapter, port, &candidates->BssEntry[candidate], record->ChannelSwitch, wide,
                                   static_cast<ULONG>(candidate));
        }
    }
    return FALSE;
}
