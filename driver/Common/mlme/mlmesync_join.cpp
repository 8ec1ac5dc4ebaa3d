// The join: the sync machine's join request, the grant routine that probes the target on its
// channel, and the target's beacon or probe response that confirms the join.
#include "Common/dot11_frame.h"
#include "Common/mlme/mlmesync_join.h"

#include <cstring>

#include "Common/he/eht_rlm.h"
#include "Common/he/he_rlm.h"
#include "Common/fwsettings.h"
#include "Common/logevent.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmereq_types.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_probe.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmesync_sanity.h"
#include "Common/mlme/mlmeinfo_rate.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm_domain.h"
#include "Common/rlm_power.h"
#include "Common/rlm_sku.h"
#include "Common/rlm_vht.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kConnectInfoLogId = 0x40020406;
constexpr ULONG kJoinGrantMs = 4000;
constexpr ULONG kJoinGrantArgument = 0x304CE8;
constexpr USHORT kJoinStatusNoChannel = 16;  // the join's confirm when its channel time went elsewhere
constexpr ULONG kIndicationConnectionComplete = 8;
constexpr ULONG kMgmtHeader = 24;
constexpr USHORT kCapabilityPrivacy = 0x0010;
constexpr ULONG kStatusWmm = 0x100;  // bit 8 of the port's status flags: WMM in use
constexpr ULONG kHtConfig2040 = 0x8000000u;  // bit 27 of the port's HT configuration word: 20/40 coexistence

PMAC_TABLE_ENTRY JoinOwnEntry(PMP_PORT port)
{
    const USHORT role = GetWlanRoleType(port);
    return role == WLAN_ROLE_NONE ? nullptr : MlmeSyncMacTabMatchedRoleType(port, role);
}

// The connect attempt's candidate of an index; none when the index is outside the table.
PBSS_ENTRY Candidate(PMP_ADAPTER adapter, ULONG index)
{
    BSS_TABLE& table = adapter->Mlme.ConnectCandidates;
    if (index >= table.EntryCount || index >= MAX_LEN_OF_BSS_TABLE) {
        return nullptr;
    }
    return &table.BssEntry[index];
}

void JoinCancelTimer(PLATFORM_TIMER& timer)
{
    UCHAR cancelled = 0;
    if (timer.Initialized) {
        PlatformCancelTimer(&timer, &cancelled);
    }
}

bool JoinAllZero(const UCHAR* bytes, ULONG length)
{
    for (ULONG i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

void WriteConnectInfo(PMP_ADAPTER adapter, const BSS_ENTRY& e)
{
    UCHAR dump[52] = {};
    std::memcpy(dump, e.Bssid, 6);
    dump[6] = static_cast<UCHAR>(e.Band);
    dump[7] = static_cast<UCHAR>(e.Band);
    dump[8] = e.CentralChannel;
    dump[9] = e.BssType;
    const UCHAR ssidLength = e.SsidLen <= 32 ? e.SsidLen : 32;
    dump[10] = ssidLength;
    std::memcpy(dump + 11, e.Ssid, ssidLength);
    for (ULONG i = 0; i < 4; ++i) {
        dump[43 + i] = static_cast<UCHAR>(e.AuthMode >> (8 * i));
        dump[47 + i] = static_cast<UCHAR>(e.EncryptionStatus >> (8 * i));
    }
    dump[51] = static_cast<UCHAR>(e.Rssi);
    (void)WriteSystemEventLog(adapter, kConnectInfoLogId, 0, dump, sizeof(dump));
}

// WMM off: the port's WMM flag, the target's EDCA, load and QoS records, and the WMM status.
void WmmOff(PMP_PORT port, JOIN_TARGET_INFO& join)
{
    port->WmmInUse = 0;
    ClearBitsOnce(port->ConnectionFlags, kStatusWmm);
    std::memset(&join.EdcaParameters, 0, sizeof(join.EdcaParameters));
    std::memset(&join.QbssLoad, 0, sizeof(join.QbssLoad));
    std::memset(join.QosCapability, 0, sizeof(join.QosCapability));
}

// Central channel of an HT BSS: p primary, o secondary offset (1 above, 3 below), w 40 MHz supported.
UCHAR HtCentral(UCHAR p, UCHAR o, bool w, UCHAR fallback)
{
    if (p > 2 && o == 3 && w) {
        return static_cast<UCHAR>(p - 2);
    }
    if (o == 1 && w) {
        return static_cast<UCHAR>(p + 2);
    }
    return fallback;
}

// The Wi-Fi Direct device port discovers (its discovery state is above P2P_DISABLE).
bool P2pDiscoveringPort(PMP_ADAPTER adapter)
{
    const PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    return block != nullptr && block->DevicePort != nullptr && block->DevicePort->P2pDiscoState > P2P_DISABLE;
}

// The port joins as a Wi-Fi Direct client (a client port, or a role port in the client subtype while
// the adapter runs a group).
bool P2pClientJoin(PMP_ADAPTER adapter, PMP_PORT port)
{
    return port->PortType == WFD_CLIENT ||
           (port->P2pRole == 1 && port->PortNumber != 0 && port->PortType < WFD_DEVICE &&
            port->OpMode == PORT_OP_MODE_CLIENT && adapter->OpMode == ADAPTER_OP_MODE_GO);
}

// A join the Wi-Fi Direct bandwidth check refused: the Wi-Fi Direct connection is taken down, the
// groups met so far are forgotten and the device goes idle; the join ends without a confirm.
void P2pAbortJoin(PMP_ADAPTER adapter, PMP_PORT port)
{
    port->P2pConnectState = P2P_LISTEN_COMPLETE;
    if (port->PortType == WFD_CLIENT) {
        (void)P2pMsDown(adapter, port);
    } else {
        (void)P2pDisconnectReset(adapter, port);
    }
    if (PP2P_CTRL_BLOCK block = adapter->P2pBlock) {
        for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
            if (block->GroupTable[i].State > P2PSTATE_DISCOVERY_UNKNOWN) {
                (void)P2pGroupTabDelete(adapter, i, block->GroupTable[i].DeviceAddress);
            }
        }
    }
    P2pGotoIdle(adapter, port, 0, 2);
}

// The connect attempt's record that transmit rate selection reads: the target's rate lists as the
// join kept them, and what the join adopted of its HT, VHT and HE capabilities. The link's VHT flag
// is link up's.
void RecordConnectRates(CONNECT_RATES& c, const JOIN_TARGET_INFO& join, const BEACON_PARSE_RESULT& r)
{
    static_assert(sizeof(c.SupRates) >= BSS_RATES_MAX && sizeof(c.ExtRates) >= BSS_RATES_MAX);
    std::memset(c.SupRates, 0, sizeof(c.SupRates));
    std::memset(c.ExtRates, 0, sizeof(c.ExtRates));
    c.SupRatesLen = join.SupportedRatesLen;
    std::memcpy(c.SupRates, join.SupportedRates, join.SupportedRatesLen);
    c.ExtRatesLen = join.ExtendedRatesLen;
    std::memcpy(c.ExtRates, join.ExtendedRates, join.ExtendedRatesLen);
    c.HtPresent = join.HtActive;
    if (join.HtActive != 0) {
        // The HT Capabilities body: information (2), A-MPDU parameters (1), then the MCS set.
        c.HtCapInfo = static_cast<USHORT>(r.HtCapability[0] | (r.HtCapability[1] << 8));
        c.HtAmpduParams = r.HtCapability[2];
        std::memcpy(c.HtMcsSet, join.McsSet, sizeof(c.HtMcsSet));
    } else {
        c.HtCapInfo = 0;
        c.HtAmpduParams = 0;
        std::memset(c.HtMcsSet, 0, sizeof(c.HtMcsSet));
    }
    VHT_CAP_IE vht{};
    if (join.VhtPresent != 0) {
        std::memcpy(&vht, join.VhtCapability, sizeof(vht));
    }
    c.VhtCap = vht.VhtCapInfo;
    c.VhtMcsMap = vht.RxMcsMap;  // what the access point receives is what the station may send
    c.VhtOpWidth = join.VhtPresent != 0 ? join.VhtOperation[0] : 0;
    c.HeFlag = join.HePresent;
    c.HeMcsMap = join.HePresent != 0 ? r.HeCapability.McsMap[HE_MCS_RX_80] : 0;
}

void SendManagementFrame(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length, UCHAR sequence)
{
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemoryEx(adapter, 0, &buffer) != STATUS_SUCCESS || buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join: no MLME buffer for a probe request");
        return;
    }
    std::memcpy(buffer, frame, length);
    if (adapter->HifContext == nullptr) {
        MlmeFreeMemory(adapter, buffer);
        return;
    }
    (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, length, sequence);
}

}  // namespace

VOID MlmeSyncJoinReqAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr || elem->MsgLen < sizeof(ULONG)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join request without a port or a candidate index");
        return;
    }
    JoinCancelTimer(port->Mlme.BeaconTimeoutTimer);
    JoinCancelTimer(port->Mlme.SaeTimeoutTimer);
    // A new attempt: a beacon time-out still on its way from the previous one no longer ends a join.
    port->Mlme.Scan.JoinAttempt.fetch_add(1);
    ULONG index = 0;
    std::memcpy(&index, elem->Msg, sizeof(index));
    PBSS_ENTRY candidate = Candidate(adapter, index);
    if (candidate == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join request for candidate %u outside the table", static_cast<unsigned>(index));
        return;
    }
    const BSS_ENTRY& e = *candidate;
    adapter->Mlme.JoinCandidateIndex = index;
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    std::memcpy(join.Bssid, e.Bssid, 6);
    std::memset(join.Ssid, 0, sizeof(join.Ssid));
    join.SsidLen = e.SsidLen <= 32 ? e.SsidLen : 32;
    std::memcpy(join.Ssid, e.Ssid, join.SsidLen);
    join.BssType = e.BssType;
    join.Channel = e.Channel;
    join.Band = static_cast<ULONG>(e.Band);
    // The band of the network being joined, which the HE check reads for the 6 GHz operation.
    adapter->Rlm.Link.JoinBand = static_cast<UCHAR>(e.Band);
    join.CentralChannel = e.CentralChannel;
    std::memcpy(adapter->Mlme.Scan.JoinTargetBssid, e.Bssid, 6);
    // Whether the target announced HE: a Wi-Fi Direct client's probe requests to a 5 GHz group owner
    // then carry the HE capabilities too.
    adapter->Mlme.Scan.TargetSupportsHe = static_cast<UCHAR>(e.HePresent != 0 ? 1 : 0);
    // The MLME BSSID: the access point the connect machine authenticates and associates with. The
    // IoT-vendor mark follows it here: the HT check at the join's beacon builds the HT capability the
    // first association request offers, and a mark left by the access point of the last attempt would
    // limit (or not limit) this one's second stream.
    std::memcpy(adapter->Mlme.Cntl.MlmeBssid, e.Bssid, 6);
    MlmeStaSetIotVendor(adapter, port);

    if (e.Band == BAND_6G) {
        join.He6gOpWord = 0;
        join.He6gOpByte = 0;
        join.He6gOpValue = 0;
    } else {
        PREPOSIT_TABLE reposit = RepositTableGet(adapter);
        const ULONG found = reposit != nullptr
                                ? RepositTableSearchByBand(adapter, port, reposit, static_cast<ULONG>(e.Band), e.Bssid)
                                : 0xFFFFFFFFu;
        if (found != 0xFFFFFFFFu && found < MAX_LEN_OF_BSS_TABLE) {
            const BSS_ENTRY& r = reposit->Entries[found];
            join.HtOperation[1] = static_cast<UCHAR>((join.HtOperation[1] & ~0x3) | (r.HtOperation[1] & 0x3));
            std::memcpy(join.VhtOperation, r.VhtOperation, 3);
        } else {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "join: target not among the roaming candidates");
            join.HtOperation[1] = static_cast<UCHAR>(join.HtOperation[1] & ~0x3);
            std::memset(join.VhtOperation, 0, 3);
        }
    }
    std::memset(join.EhtChannel, 0, sizeof(join.EhtChannel));
    const UCHAR* afterMdie = reinterpret_cast<const UCHAR*>(&e.MobilityDomain) + sizeof(e.MobilityDomain);
    port->JoinParam[0] = afterMdie[0];
    port->JoinParam[1] = afterMdie[1];
    WriteConnectInfo(adapter, e);

    if (JoinOwnEntry(port) != nullptr) {
        (void)QzCmdSendStaRecRemove(adapter, 1, STA_REC_REMOVE_ALL_WLAN_INDEX, port->BssIndex);
    }
    // Beside a Wi-Fi Direct role in the other band the two connections may run at once.
    (void)MultiBandEnableDbdcDecision(adapter, port, 0, static_cast<ULONG>(e.Band));
    // The request carries the attempt it serves, which its completion checks.
    const ULONG attempt = port->Mlme.Scan.JoinAttempt.load();
    (void)QzCmdChPrivilage(adapter, port, e.Channel, static_cast<UCHAR>(e.Band), CH_PRIVILEGE_REQUEST,
                           CH_PRIVILEGE_KIND_JOIN, kJoinGrantMs, JoinGranted,
                           reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(attempt)), kJoinGrantArgument, 1);
}

NTSTATUS JoinGranted(PMP_ADAPTER adapter, PMP_PORT port, PVOID context, NTSTATUS status)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (NT_SUCCESS(status)) {
        return MlmeCntlProcPendConnectHdlr(adapter, port, context);
    }
    // A later channel request took the radio before this join's grant was used: the join cannot
    // probe on its channel, and nothing else would end it. The attempt it served, if it still runs,
    // ends with a failed confirm, and the connect control goes on as after any failed join.
    const ULONG attempt = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context));
    if (attempt != port->Mlme.Scan.JoinAttempt.load() ||
        ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_WAIT_JOIN) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u: join %u's channel went to a later request, join over",
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(attempt));
        return STATUS_SUCCESS;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "port %u: join %u's channel went to a later request, the join fails",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(attempt));
    WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    const USHORT confirm = kJoinStatusNoChannel;
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_JOIN_CONFIRM, sizeof(confirm), &confirm);
    return STATUS_SUCCESS;
}

NTSTATUS MlmeCntlProcPendConnectHdlr(PMP_ADAPTER adapter, PMP_PORT port, PVOID context)
{
    UNREFERENCED_PARAMETER(context);
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (port->Ind.State.LastIndication == kIndicationConnectionComplete) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "join grant after the attempt ended: nothing to do");
        return STATUS_SUCCESS;
    }
    // The set-up changes what the MLME thread's machines own (the sync state, the join target, the
    // channel, the peer entry and its firmware record) and reads the candidate list: it runs with the
    // MLME handler held off, so a beacon the MLME thread takes meanwhile sees the join whole.
    const BOOLEAN held = MlmeHandlerHoldOff(adapter);
    PBSS_ENTRY candidate = Candidate(adapter, adapter->Mlme.JoinCandidateIndex);
    if (candidate == nullptr) {
        if (held) {
            MlmeHandlerResume(adapter);
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join grant without a candidate");
        return STATUS_UNSUCCESSFUL;
    }
    const BSS_ENTRY& e = *candidate;
    // The radio is now on the target's channel: the checks of received frames and of action frames
    // to send compare against it.
    WriteOnce(adapter->CurrentChannel, e.Channel);
    WriteOnce(adapter->CurrentBand, static_cast<UCHAR>(e.Band));
    // The attempt this grant serves; a join request that comes while it probes starts another.
    const ULONG attempt = port->Mlme.Scan.JoinAttempt.load();
    WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_JOIN);
    JoinCancelTimer(port->Mlme.BeaconTimeoutTimer);
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    std::memcpy(join.Bssid, e.Bssid, 6);
    std::memset(join.Ssid, 0, sizeof(join.Ssid));
    join.SsidLen = e.SsidLen <= 32 ? e.SsidLen : 32;
    std::memcpy(join.Ssid, e.Ssid, join.SsidLen);
    join.BssType = e.BssType;
    WriteOnce(port->Channel.PrimaryChannel, e.Channel);
    WriteOnce(port->Channel.Band, e.Band);  // the transmit path reads it
    port->Channel.CentreChannel = e.CentralChannel;
    MLME_PORT_SCAN_STATE& scan = port->Mlme.Scan;
    scan.JoinProbing = 1;
    // The join's probe requests are directed: address 1 and the BSSID are the target's.
    adapter->Mlme.Scan.DirectedProbe = 1;
    // The probe requests of this attempt are built afresh.
    adapter->Mlme.Scan.JoinFrameLength = 0;
    adapter->Mlme.Scan.JoinFrameCached = 0;

    if (PMAC_TABLE_ENTRY own = JoinOwnEntry(port)) {
        // The receive path matches senders by this address: it changes under the table's write hold.
        PLATFORM_RW_LOCK_STATE table;
        MacTableLockForWrite(adapter, &table);
        MacTableSetPeerAddress(own, e.Bssid);
        MacTableUnlockWrite(adapter, &table);
        (void)QzCmdSendStaRecUpdate(adapter, port, own, nullptr);
    }
    if (held) {
        MlmeHandlerResume(adapter);
    }

    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG pass = 0; pass < 3; ++pass) {
        if (scan.JoinProbing != 1) {
            if (pass == 0) {
                return STATUS_UNSUCCESSFUL;
            }
            break;
        }
        PUCHAR buffer = nullptr;
        status = MlmeAllocateMemoryEx(adapter, 0, &buffer);
        if (status == STATUS_SUCCESS && buffer != nullptr) {
            ULONG length = 0;
            if (adapter->Mlme.Scan.JoinFrameLength != 0 &&
                adapter->Mlme.Scan.JoinFrameLength <= sizeof(adapter->Mlme.Scan.JoinFrame)) {
                length = adapter->Mlme.Scan.JoinFrameLength;
                std::memcpy(buffer, adapter->Mlme.Scan.JoinFrame, length);
            } else {
                MgntPktConstructProbeReqFrame(port, buffer, &length);
            }
            if (adapter->HifContext != nullptr) {
                (void)NdisCommonHifMiniportMMRequest(adapter->HifContext, buffer, length,
                                                     GetNextSeqNum(adapter, SEQ_NUM_CLASS_TX_DONE, 1));
            } else {
                MlmeFreeMemory(adapter, buffer);
            }
        }
        NdisCommonGenericDelay(3000);
    }
    for (ULONG wait = 0; wait < 10 && scan.JoinProbing == 1; ++wait) {
        NdisCommonGenericDelay(10000);
    }
    if (scan.JoinProbing == 1) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "join: the target did not answer within 100 ms");
        AdapterClearFlag(adapter, ADAPTER_FLAG_SCANNING, __func__);
    }
    port->Mlme.Scan.BeaconTimeoutAttempt.store(attempt);
    (void)PlatformSetTimer(port, &port->Mlme.BeaconTimeoutTimer, 0);
    return status;
}

namespace {

// J6: the timer stops; the signal records start from this frame.
void JoinRestartSignal(PMP_PORT port, const MLME_QUEUE_ELEM* elem)
{
    JoinCancelTimer(port->Mlme.BeaconTimeoutTimer);
    port->Mlme.Req.McsWatch = 0;
    const CHAR chains[3] = {static_cast<CHAR>(elem->Rssi0), static_cast<CHAR>(elem->Rssi1), static_cast<CHAR>(elem->Rssi2)};
    for (ULONG i = 0; i < 3; ++i) {
        WriteOnce(port->RssiLastSample[i], chains[i]);
        WriteOnce(port->RssiAvg[i], chains[i]);
        WriteOnce(port->RssiSum[i], static_cast<SHORT>(chains[i] * 8));
    }
}

// J7: the scan-table entry of the target. Gives the capability the join adopts; false when the frame,
// parsed again after the scan intake took it, no longer passes.
bool JoinScanEntry(PMP_ADAPTER adapter, PMP_PORT port, PMLME_QUEUE_ELEM elem, ULONG frameLength,
                   BEACON_PARSE_RESULT& r, UCHAR ssidLength, bool beacon, USHORT* capabilityOut)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    USHORT capability = r.CapabilityInfo;
    if (adapter->ScanTable != nullptr) {
        LONG found = BssSearchWithSsid(adapter->ScanTable, r.Bssid, join.Ssid, join.SsidLen, r.Channel);
        if (found == BSS_NOT_FOUND) {
            MlmeSyncPeerBeaconAtScanAction(adapter, elem);
            found = BssSearchWithSsid(adapter->ScanTable, r.Bssid, join.Ssid, join.SsidLen, r.Channel);
            // The scan intake reused the parse record: parse the frame again.
            std::memset(&r, 0, sizeof(r));
            PBEACON_PARSE_RESULT again = MlmeSyncTakeIntakeRecord(adapter);
            if (again == nullptr || !MlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, elem, frameLength, again)) {
                return false;
            }
        }
        if (join.SsidLen == 0) {
            join.SsidLen = ssidLength;
            std::memcpy(join.Ssid, r.Ssid, ssidLength);
        } else if (found != BSS_NOT_FOUND) {
            BSS_ENTRY& entry = adapter->ScanTable->BssEntry[found];
            if (entry.CapabilityInfo != r.CapabilityInfo && (entry.CapabilityInfo & kCapabilityPrivacy) == 0 &&
                (r.CapabilityInfo & kCapabilityPrivacy) != 0) {
                entry.CapabilityInfo = static_cast<USHORT>(entry.CapabilityInfo | kCapabilityPrivacy);
            }
            capability = entry.CapabilityInfo;
            if (beacon) {
                entry.HiddenBeacon = (r.SsidLen != 0 && !JoinAllZero(r.Ssid, ssidLength)) ? 0 : 1;
            }
        }
    }
    *capabilityOut = capability;
    return true;
}

// J8: the target's parameters. Gives the length of the HT capability the rates and the HT decision
// count (none on a channel 14 kept to 802.11b).
UCHAR JoinTargetParameters(PMP_ADAPTER adapter, PMP_PORT port, const BEACON_PARSE_RESULT& r, USHORT capability)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    std::memcpy(join.Bssid, r.Bssid, 6);
    join.CapabilityInfo = static_cast<USHORT>(capability & 0x1533);
    join.BssType = r.BssType;
    join.BeaconPeriod = r.BeaconPeriod;
    join.AtimWindow = r.AtimWindow;
    join.CfpPeriod = r.CfParams.CfpPeriod;
    join.CfpMaxDuration = r.CfParams.CfpMaxDuration;
    join.MakerCapability = r.MakerCapability;
    join.SupportedRatesLen = r.SupportedRatesLen <= BSS_RATES_MAX ? r.SupportedRatesLen : BSS_RATES_MAX;
    std::memcpy(join.SupportedRates, r.SupportedRates, join.SupportedRatesLen);
    join.ExtendedRatesLen = r.ExtendedRatesLen <= BSS_RATES_MAX ? r.ExtendedRatesLen : BSS_RATES_MAX;
    std::memcpy(join.ExtendedRates, r.ExtendedRates, join.ExtendedRatesLen);
    KOVAFilterSupportedRates(adapter, join.SupportedRates, &join.SupportedRatesLen);
    KOVAFilterSupportedRates(adapter, join.ExtendedRates, &join.ExtendedRatesLen);
    WriteOnce(port->Channel.PrimaryChannel, r.Channel);
    UCHAR htLength = r.HtCapabilityLen;
    const bool bOnly = r.Channel == 14 && port->Cfg.Ch14BOnly;
    if (bOnly) {
        join.SupportedRatesLen = join.SupportedRatesLen < 4 ? join.SupportedRatesLen : 4;
        join.ExtendedRatesLen = 0;
        htLength = 0;
    }
    join.SecondaryChannelOffset = r.SecondaryChannelOffset;
    join.HtCapabilityLen = htLength;
    join.PreStdHt = r.PreStdHtCapabilityLen != 0 ? 1 : 0;  // this target's own form, not an earlier one's
    // The rates and the HT decision count either HT capability: an access point that sends only the
    // pre-standard vendor element is an HT access point too (the parse left that body in HtCapability).
    if (htLength == 0 && !bOnly && r.PreStdHtCapabilityLen != 0) {
        htLength = r.PreStdHtCapabilityLen;
    }
    return htLength;
}

// J9: the peer entry (a Wi-Fi Direct client's of its own WLAN index); none when the index has no entry.
PMAC_TABLE_ENTRY JoinPeerEntry(PMP_ADAPTER adapter, PMP_PORT port, UCHAR& wlanIndex)
{
    if (port->P2pRole == 1 &&
        (port->PortType == WFD_CLIENT ||
         (port->PortNumber != 0 && port->PortType < WFD_DEVICE && port->OpMode == PORT_OP_MODE_CLIENT &&
          adapter->OpMode == ADAPTER_OP_MODE_GO))) {
        wlanIndex = P2pGetClientWcid(adapter, port);
    }
    PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join: no peer entry of WLAN index %u", static_cast<unsigned>(wlanIndex));
        return nullptr;
    }
    peer->PhyModeFlags = 0;
    // The entry may have served an EHT link before: EHT is decided again below for this one (the
    // firmware's BSS information and the link's channel read the entry's EHT record).
    peer->Rlm.EhtOn = 0;
    return peer;
}

// J10: rates and MCS, mobility domain, MBO-OCE.
void JoinRatesAndMobility(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer, BEACON_PARSE_RESULT& r,
                          UCHAR htLength)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    MlmeInfoSetSupportMCS(adapter, port, FALSE, peer, join.SupportedRates, join.SupportedRatesLen, join.ExtendedRates,
                          join.ExtendedRatesLen, nullptr, nullptr, r.HtCapability, htLength);
    if (r.MobilityDomain.Present) {
        std::memcpy(adapter->Mlme.JoinMobilityDomain, &r.MobilityDomain, sizeof(r.MobilityDomain));
        MlmeCntlFTCheckMdId(adapter, port);
    } else {
        std::memset(adapter->Mlme.JoinMobilityDomain, 0, sizeof(adapter->Mlme.JoinMobilityDomain));
    }
    adapter->Mlme.JoinMboOce = r.MboOcePresent;
}

// J11: HT not in use. On 6 GHz the target's HE (and where allowed its EHT) operation stands alone;
// elsewhere HE goes with HT, and WMM goes too where the setting or the PHY override says so.
void JoinWithoutHt(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer, UCHAR wlanIndex, BEACON_PARSE_RESULT& r,
                   UCHAR htLength, bool heAllowed)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    join.CentralChannel = join.Channel;
    std::memset(join.HtCapability, 0, sizeof(join.HtCapability));
    std::memset(join.HtOperation, 0, sizeof(join.HtOperation));
    std::memset(join.VhtCapability, 0, sizeof(join.VhtCapability));
    std::memset(join.VhtOperation, 0, sizeof(join.VhtOperation));
    if (htLength == 0 || !PhyModeHasHt(port->WirelessMode)) {
        std::memset(join.McsSet, 0, sizeof(join.McsSet));
        join.HtActive = 0;
        if (!PhyModeHasHt(port->WirelessMode)) {
            join.HtCapabilityLen = 0;
        }
        join.VhtPresent = 0;
        bool sixGhz = false;
        if (join.Band == BAND_6G && (port->WirelessMode == 13 || port->WirelessMode == 14) && r.HePresent &&
            heAllowed) {
            (void)QZCheckHe(adapter, port, wlanIndex, &r.HeCapability, &r.HeOperation, TRUE, r.He6gOperation,
                            nullptr);
            peer->PhyModeFlags |= MAC_ENTRY_PHY_HE;
            HeUpdateMacTable(adapter, port, peer);
            join.HePresent = 1;
            join.He6gInUse = adapter->Rlm.Link.He6gOpPresent;
            sixGhz = join.He6gInUse == 1;
            // A 6 GHz network met while the country may follow the networks: the firmware gets the 6 GHz
            // power limits of the country in force for it.
            if (sixGhz && adapter->RegistryBlock.CountryRoamingEn != 0) {
                (void)skuTableSendPwrLimitCmd(adapter, 1);
            }
            if (sixGhz && port->WirelessMode == 14 && port->Rlm.Eht.Enabled && r.EhtPresent &&
                DomainCountrySupport80211be(port)) {
                (void)QZCheckEht(adapter, port, wlanIndex, &r.EhtCapability, &r.EhtOperation, TRUE);
                peer->PhyModeFlags |= MAC_ENTRY_PHY_EHT;
                EhtUpdateMacTable(adapter, port, peer);
                join.EhtPresent = 1;
            }
        }
        if (!sixGhz) {
            join.HePresent = 0;
            std::memset(join.HeOperation, 0, sizeof(join.HeOperation));
            std::memset(join.HeCapability, 0, sizeof(join.HeCapability));
            if ((join.Channel <= 14 && (ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & 0x80) == 0) ||
                port->PhyModeOverride != PORT_PHY_MODE_OVERRIDE_NONE) {
                WmmOff(port, join);
            }
        }
    }
}

// J13: VHT, HE, EHT beside HT (`fortyMhz`: the target's HT capability supports 40 MHz).
void JoinVhtHeEht(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer, UCHAR wlanIndex, BEACON_PARSE_RESULT& r,
                  bool vht, bool fortyMhz, bool heAllowed)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    const bool w = fortyMhz;
    if (vht) {
        join.VhtPresent = 1;
        std::memcpy(join.VhtCapability, r.VhtCapability, sizeof(join.VhtCapability));
        std::memcpy(join.VhtOperation, r.VhtOperation, sizeof(join.VhtOperation));
        VHT_CAP_IE cap;
        VHT_OP_IE op;
        std::memcpy(&cap, r.VhtCapability, sizeof(cap));
        std::memcpy(&op, r.VhtOperation, sizeof(op));
        (void)KOVACheckVht(adapter, port, wlanIndex, &cap, &op);
        peer->PhyModeFlags |= MAC_ENTRY_PHY_VHT;
        std::memcpy(peer->PeerVhtCapability, r.VhtCapability, sizeof(peer->PeerVhtCapability));
        std::memcpy(peer->PeerVhtOperation, r.VhtOperation, sizeof(peer->PeerVhtOperation));
        const UCHAR width = join.VhtOperation[0];
        peer->PeerVhtBandwidth = width == 2 || width == 3 ? 3 : width == 1 ? 2 : (w ? 1 : 0);
        peer->PeerVhtStreams = 0xFF;
    } else {
        join.VhtPresent = 0;
        std::memset(join.VhtCapability, 0, sizeof(join.VhtCapability));
        std::memset(join.VhtOperation, 0, sizeof(join.VhtOperation));
    }
    if (heAllowed && r.HePresent) {
        (void)QZCheckHe(adapter, port, wlanIndex, &r.HeCapability, &r.HeOperation, TRUE, nullptr, nullptr);
        peer->PhyModeFlags |= MAC_ENTRY_PHY_HE;
        HeUpdateMacTable(adapter, port, peer);
        join.HePresent = 1;
        join.He6gInUse = 0;
    } else {
        join.HePresent = 0;
        std::memset(join.HeOperation, 0, sizeof(join.HeOperation));
        std::memset(join.HeCapability, 0, sizeof(join.HeCapability));
    }
    // EHT only where the country allows 802.11be on this channel: the association request then
    // offers no EHT either, and the link must not count on it.
    if (port->Rlm.Eht.Enabled && r.EhtPresent && DomainCountrySupport80211be(port)) {
        (void)QZCheckEht(adapter, port, wlanIndex, &r.EhtCapability, &r.EhtOperation, TRUE);
        peer->PhyModeFlags |= MAC_ENTRY_PHY_EHT;
        EhtUpdateMacTable(adapter, port, peer);
        join.EhtPresent = 1;
    } else {
        join.EhtPresent = 0;
    }
}

// J12: HT in use: the target's HT operation, the central channel of its width, then J13.
void JoinWithHt(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer, UCHAR wlanIndex, BEACON_PARSE_RESULT& r,
                bool heAllowed)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    std::memset(join.HtCapability, 0, sizeof(join.HtCapability));
    std::memcpy(join.HtOperation, r.HtOperation, sizeof(join.HtOperation));
    // Octets 2-3 of the HT Operation element's body (its second and third information octets, after
    // the primary channel): channel centre frequency segment 2 in bits 5-12, for the VHT check of the link.
    adapter->Rlm.Link.HtOpInfo23 = static_cast<USHORT>(r.HtOperation[2] | (r.HtOperation[3] << 8));
    std::memcpy(join.ExtCapabilities, r.ExtCapabilities,
                sizeof(join.ExtCapabilities) < sizeof(r.ExtCapabilities) ? sizeof(join.ExtCapabilities)
                                                                         : sizeof(r.ExtCapabilities));
    // The port's own Extended Capabilities, which its association request carries: 20/40 coexistence
    // management where its HT configuration supports it (bit 27), interworking while it holds the OS's
    // Hotspot 2.0 element.
    if ((port->Cfg.BaCapability & kHtConfig2040) != 0) {
        port->Rlm.ExtCapabilities[0] = static_cast<UCHAR>(port->Rlm.ExtCapabilities[0] | 0x01);
    }
    if (port->ConnectConfig.Hs20IePresent != 0) {
        port->Rlm.ExtCapabilities[3] = static_cast<UCHAR>(port->Rlm.ExtCapabilities[3] | 0x80);
    }
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & 0x3) == 0) {
        std::memcpy(join.McsSet, r.HtCapability + 3, sizeof(join.McsSet));
    }
    peer->PhyModeFlags |= MAC_ENTRY_PHY_HT;
    std::memcpy(peer->PeerHtCapability, r.HtCapability, sizeof(peer->PeerHtCapability));
    std::memcpy(peer->PeerHtOperation, r.HtOperation, sizeof(peer->PeerHtOperation));
    join.HtCapabilityLen = BSS_HT_CAP_LEN;
    join.HtActive = 1;
    if (r.PreStdHtCapabilityLen != 0) {
        join.PreStdHt = 1;
    }
    const UCHAR p = r.HtOperation[0];
    const UCHAR o = r.HtOperation[1] & 0x3;
    const bool w = (r.HtCapability[0] & 0x02) != 0;
    const bool vht = port->Cfg.VhtEnabled != 0 && r.VhtPresent != 0;
    if (vht) {
        switch (r.VhtOperation[0]) {
        case 2:
            join.CentralChannel = r.VhtOperation[2];
            break;
        case 1:
            join.CentralChannel = r.VhtOperation[1];
            break;
        case 0:
            join.CentralChannel = HtCentral(p, o, w, join.Channel);
            break;
        default:
            break;
        }
    } else if (r.HtOperationLen != 0) {
        join.CentralChannel = HtCentral(p, o, w, p);
        MultiChannelSetCentralCh(adapter, port, join.CentralChannel, o, w ? 1 : 0);
        // An infrastructure network that may use any width, on a band where the HT configuration allows
        // 40 MHz, without VHT: marked in the 802.11n feature word (bit 1) until the link comes up.
        const USHORT htConfig = adapter->ConnectRates.HtConfigWord;
        const bool fortyAllowed =
            (htConfig & (join.Channel <= 14 ? HT_CONFIG_NO_40_24G : HT_CONFIG_NO_40_5G)) == 0;
        const bool anyRates = !(join.SupportedRatesLen == 0 ||
                                (join.SupportedRatesLen == 1 && join.SupportedRates[0] == 0xFF));
        if (fortyAllowed && r.VhtPresent != 1 && (r.HtOperation[1] & 0x04) != 0 && r.BssType == BSS_INFRA &&
            ((adapter->WorkingCfg.Feature11n & 0x1u) != 0 || !anyRates)) {
            adapter->WorkingCfg.Feature11n |= 0x2u;
        }
    }
    std::memcpy(join.HtCapability, r.HtCapability, sizeof(join.HtCapability));
    (void)KOVACheckHt(adapter, port, wlanIndex, join.HtCapability, join.HtOperation, r.VhtPresent, r.VhtCapability);

    JoinVhtHeEht(adapter, port, peer, wlanIndex, r, vht, w, heAllowed);
}

// J14-J15: rate classes and the first transmit rate.
void JoinRateClasses(PMP_ADAPTER adapter, PMAC_TABLE_ENTRY peer, const BEACON_PARSE_RESULT& r)
{
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    KOVAUpdateMlmeRate(adapter, r.Channel);
    const USHORT rates = peer->SupportedRateBitmap;
    const bool ofdm = (rates & 0x3FC0) != 0;
    const bool cck = (rates & 0x000F) != 0;
    if (r.Channel <= 14 && join.He6gInUse == 0) {
        peer->PhyModeFlags |= (ofdm ? MAC_ENTRY_PHY_ERP : 0) | (cck ? MAC_ENTRY_PHY_CCK : 0);
    } else if (ofdm) {
        peer->PhyModeFlags |= MAC_ENTRY_PHY_OFDM;
    }
    peer->PhyModeFlagsCopy = peer->PhyModeFlags;
    if ((peer->PhyModeFlags & MAC_ENTRY_PHY_CCK) != 0) {
        peer->InitialTxRate = 0;
    } else if ((peer->PhyModeFlags & (MAC_ENTRY_PHY_ERP | MAC_ENTRY_PHY_OFDM)) != 0) {
        peer->InitialTxRate = 0x4B;
    } else if ((peer->PhyModeFlags & MAC_ENTRY_PHY_HT) != 0) {
        peer->InitialTxRate = 0x80;
    }
    peer->LegacyRateBitmap = static_cast<USHORT>(rates & 0x3FCF);
}

// J16: WMM.
void JoinWmm(PMP_ADAPTER adapter, PMP_PORT port, const BEACON_PARSE_RESULT& r)
{
    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    if (PhyModeHasHt(port->WirelessMode) || port->WmmInUse != 0) {
        join.EdcaParameters = r.EdcaParameters;
        join.QbssLoad = r.QbssLoad;
        std::memcpy(join.QosCapability, &r.QosCapability, sizeof(join.QosCapability));
        // The status says WMM is in use; the port's WMM flag stays the setting's ("WMMCapable"),
        // so that without it the link sends no QoS data.
        if (r.EdcaParameters.Valid) {
            SetBitsOnce(port->ConnectionFlags, kStatusWmm);
        }
    } else {
        std::memset(&join.EdcaParameters, 0, sizeof(join.EdcaParameters));
        std::memset(&join.QbssLoad, 0, sizeof(join.QbssLoad));
        std::memset(join.QosCapability, 0, sizeof(join.QosCapability));
    }
    if (port->PhyModeOverride == 0) {
        WmmOff(port, join);
    }
}

// J19: an ad hoc network is up once its beacon is heard: its sender joins the peer list (a full
// list adds nothing), the port's link is the ad hoc one and the OS learns the PHY type in use.
void JoinAdhocUp(PMP_ADAPTER adapter, PMP_PORT port, const BEACON_PARSE_RESULT& r)
{
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Keys.AdhocPeerLock, &irql);
    for (ADHOC_KEY_PEER& free : adapter->Keys.AdhocPeers) {
        if (free.InUse != 0) {
            continue;
        }
        free.Kind = ADHOC_PEER_KIND_JOINED;
        std::memcpy(free.Bssid, join.Bssid, 6);
        std::memcpy(free.Addr, r.TransmitterAddress, 6);
        free.CapabilityInfo = join.CapabilityInfo;
        free.BeaconPeriod = join.BeaconPeriod;
        free.Time = static_cast<ULONG64>(now.QuadPart);
        free.HasKey = 0;
        free.InUse = 1;
        ++adapter->Keys.AdhocPeerCount;
        break;
    }
    KeReleaseSpinLock(&adapter->Keys.AdhocPeerLock, irql);
    // The network joined becomes the port's, as link up records an infrastructure connection: the
    // member's probe responses carry its BSSID, SSID and beacon interval, and a probe request for
    // its SSID is answered.
    const UCHAR joinedSsidLength = join.SsidLen <= sizeof(join.Ssid) ? join.SsidLen : sizeof(join.Ssid);
    std::memset(port->CurrentSsid, 0, sizeof(port->CurrentSsid));
    std::memcpy(port->CurrentSsid, join.Ssid, joinedSsidLength);
    port->CurrentSsidLen = joinedSsidLength;
    std::memcpy(port->Bssid, join.Bssid, 6);
    PLATFORM_RW_LOCK_STATE state;
    PlatformAcquireRWLockForWrite(&port->RwLock, &state);
    port->BeaconInterval = join.BeaconPeriod;
    PlatformReleaseRWLock(&port->RwLock, &state);
    ClearBitsOnce(port->ConnectionFlags, PORT_STATUS_INFRA_LINK_UP);
    SetBitsOnce(port->ConnectionFlags, PORT_STATUS_ADHOC_LINK_UP);
    WriteOnce(port->PhyTypeIndex, MlmeInfoGetPhyTypeIndex(adapter, r.Channel));
    SetBitsOnce(port->ConnectionFlags, PORT_STATUS_MEDIA_CONNECTED);
}

}  // namespace

VOID MlmeSyncPeerBeaconAtJoinAction(PMP_ADAPTER adapter, PMLME_QUEUE_ELEM elem)
{
    PMP_PORT port = MlmeQueueElemPort(adapter, elem);
    if (port == nullptr) {
        return;
    }
    PMAC_TABLE_ENTRY kindOne = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
    UCHAR wlanIndex = kindOne != nullptr ? kindOne->WlanIdx : static_cast<UCHAR>(WLAN_INDEX_NONE);
    PBEACON_PARSE_RESULT record = MlmeSyncTakeIntakeRecord(adapter);
    if (record == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "join intake: no parse area, frame dropped");
        return;
    }
    BEACON_PARSE_RESULT& r = *record;
    r.LocalMaxTxPower = 0xFF;
    r.PowerConstraint = 0xFF;
    port->WmmInUse = adapter->RegistryBlock.WMMCapable;
    const ULONG frameLength = elem->MsgLen <= MLME_MSG_SIZE ? elem->MsgLen : MLME_MSG_SIZE;
    if (!MlmeSyncPeerBeaconAndProbeRspSanity(adapter, port, elem, frameLength, &r)) {
        return;
    }
    const bool beacon = ((elem->Msg[0] >> 4) & 0x0F) == DOT11_SUBTYPE_BEACON;
    // A hidden target is named as the scan named it: the awaited certification network, or the SSID its
    // OWE transition partner announces for it. The partner's own entry is the scan's to name.
    MlmeSyncNameHiddenNetwork(adapter, port, r, beacon ? TRUE : FALSE, FALSE);

    JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    MLME_PORT_SCAN_STATE& scan = port->Mlme.Scan;
    // J4: while Wi-Fi Direct discovers, the target's P2P elements go to the Wi-Fi Direct side.
    if (P2pDiscoveringPort(adapter) && std::memcmp(r.Bssid, join.Bssid, 6) == 0) {
        const UCHAR* wps = beacon ? r.BeaconWpsIe : r.ProbeRspWpsIe;
        const ULONG wpsLength = beacon ? r.BeaconWpsIeLen : r.ProbeRspWpsIeLen;
        UCHAR selectedRegistrar = 0;
        (void)P2PParseWPSIE(wps, wpsLength <= BCN_PARSE_IE_LIMIT ? wpsLength : BCN_PARSE_IE_LIMIT, nullptr, nullptr,
                            nullptr, nullptr, &selectedRegistrar, nullptr, nullptr);
        if (P2pMlmeSyncPeerBeaconAtJoinAction(adapter, elem, r.Bssid, selectedRegistrar) == 0) {
            return;
        }
    }
    const UCHAR ssidLength = r.SsidLen <= 32 ? r.SsidLen : 32;
    const bool target = join.SsidLen == ssidLength && std::memcmp(join.Ssid, r.Ssid, ssidLength) == 0 &&
                        (ReadOnce(port->Mlme.CntlMachine.CurrState) == CNTL_WAIT_CONNECT_SCAN ||
                         std::memcmp(r.Bssid, join.Bssid, 6) == 0);
    if (!target) {
        // Another BSS: the cached probe request goes out again while the join still probes.
        MLME_SCAN_STATE& cache = adapter->Mlme.Scan;
        if (scan.JoinProbing == 1 && cache.JoinFrameLength != 0 && cache.JoinFrameLength <= sizeof(cache.JoinFrame)) {
            SendManagementFrame(adapter, cache.JoinFrame, cache.JoinFrameLength, 0);
        }
        return;
    }

    JoinRestartSignal(port, elem);
    USHORT capability = 0;
    if (!JoinScanEntry(adapter, port, elem, frameLength, r, ssidLength, beacon, &capability)) {
        return;
    }
    const UCHAR htLength = JoinTargetParameters(adapter, port, r, capability);
    PMAC_TABLE_ENTRY peer = JoinPeerEntry(adapter, port, wlanIndex);
    if (peer == nullptr) {
        return;
    }
    JoinRatesAndMobility(adapter, port, peer, r, htLength);

    // J11-J13: HT, VHT, HE and EHT. The link keeps the HT operation's segment 2 only when HT is in use.
    adapter->Rlm.Link.HtOpInfo23 = 0;
    const bool heAllowed = port->HeEnabled != 0 && (adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3 ||
                                                    port->PortType == EXTSTA);
    const bool htUsable = htLength != 0 && PhyModeHasHt(port->WirelessMode) &&
                          !(r.BssType == 2 && adapter->RegistryBlock.AdhocNMode != 1) && join.Band != BAND_6G;
    if (!htUsable) {
        JoinWithoutHt(adapter, port, peer, wlanIndex, r, htLength, heAllowed);
    } else {
        JoinWithHt(adapter, port, peer, wlanIndex, r, heAllowed);
    }

    // J13: a Wi-Fi Direct client's join beside the connected station keeps to the width agreed.
    if (P2pClientJoin(adapter, port) && !P2pDecideJoinBandwidth(adapter, port)) {
        P2pAbortJoin(adapter, port);
        return;
    }

    RecordConnectRates(adapter->ConnectRates, join, r);
    JoinRateClasses(adapter, peer, r);
    JoinWmm(adapter, port, r);

    // J17: the power constraint of the network (the association request announces the local maximum).
    MlmeSyncApplyPowerConstraint(adapter, port, r);

    // J18: the body of the confirming frame.
    const ULONG body = frameLength > kMgmtHeader ? frameLength - kMgmtHeader : 0;
    adapter->Mlme.JoinFrameBodyLength = static_cast<USHORT>(body);
    std::memcpy(adapter->Mlme.JoinFrameBody, elem->Msg + kMgmtHeader, body);

    if (adapter->WorkingCfg.NetworkType == 2) {
        JoinAdhocUp(adapter, port, r);
    }

    // J20: the confirm.
    if (ReadOnce(port->Mlme.CntlMachine.CurrState) != CNTL_WAIT_CONNECT_SCAN) {
        WriteOnce(port->Mlme.SyncMachine.CurrState, SYNC_IDLE);
    }
    UCHAR confirm[8] = {};
    std::memcpy(confirm + 2, r.TransmitterAddress, 6);
    (void)MlmeEnqueue(adapter, port, MLME_CNTL_STATE_MACHINE, CNTL_MSG_JOIN_CONFIRM, sizeof(confirm), confirm);
    scan.JoinProbing = 0;
}
