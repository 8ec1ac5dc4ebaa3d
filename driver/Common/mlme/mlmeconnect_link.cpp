// Link up and link down of a station or Wi-Fi Direct client port.
#include <cstring>

#include "Common/cnm.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/fwsettings.h"
#include "Common/he/eht_rlm.h"
#include "Common/he/he_rlm.h"
#include "Common/he/twt.h"
#include "Common/logevent.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeaction.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeinfo_rate.h"
#include "Common/mlme/mlmepmf.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_bss.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_reposit.h"
#include "Common/mlme/mlmewsc_types.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm_domain.h"
#include "Common/rlm_vht.h"
#include "hal/common/hal_chip.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdiconnect_types.h"
#include "platform/wdi/wdievent.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

constexpr ULONG kAuthPmfVendor = 0x80000006u;
constexpr ULONG kFlagsClearedAtDown = 0x00002004u;   // bits 2 and 13
constexpr ULONG kFlagObssReported = 0x00001000u;     // bit 12
constexpr USHORT kRsnMfpc = 0x0080;
constexpr CHAR kNoSignal = -100;
constexpr ULONG kWpsModeSearch = 2;
constexpr ULONG kWpsStateDone = 18;
constexpr ULONG kWpsStatusLinkDown = 15;
constexpr ULONG kWpsActiveState = 2;

void ResetSignal(PMP_PORT port)
{
    for (int i = 0; i < 3; ++i) {
        // The receive path keeps these while the link goes down: each is stored whole.
        WriteOnce(port->RssiLastSample[i], kNoSignal);
        WriteOnce(port->RssiAvg[i], kNoSignal);
        WriteOnce(port->RssiSum[i], kNoSignal);
    }
    for (int i = 0; i < 2; ++i) {
        WriteOnce(port->RxReportRssi[i], kNoSignal);
        WriteOnce(port->RxReportRssiAvg[i], kNoSignal);
        WriteOnce(port->RxReportRssiSum[i], kNoSignal);
    }
}

// Keys go with the link for the WPA family, for protected management frames, and for a WEP station
// with shared keys in use.
bool KeysGoWithTheLink(PMP_ADAPTER adapter, PMP_PORT port)
{
    const ULONG a = port->Mlme.AuthAlgorithm;
    if (a >= DOT11_AUTH_ALGO_WPA) {
        return true;
    }
    if ((ReadOnce(adapter->StaConnect.MfpByte) & STA_MFP_CAPABLE) != 0 &&
        (port->Mlme.Cntl.RsnCapability & kRsnMfpc) != 0 &&
        (port->Mlme.UnicastCipher == DOT11_CIPHER_ALGO_CCMP || a == DOT11_AUTH_ALGO_WPA3_ENT_192 ||
         a == WDI_AUTH_ALGO_WPA3_SAE || a == kAuthPmfVendor)) {
        return true;
    }
    return a == DOT11_AUTH_ALGO_80211_OPEN && port->Mlme.UnicastCipher == DOT11_CIPHER_ALGO_WEP && port->PortType == EXTSTA &&
           MlmeCntHasSharedKey(port);
}

// The station's multi-channel quota after its link went: none with the throughput tuning, else port
// 0's fixed quota again.
void RestoreStayTime(PMP_ADAPTER adapter)
{
    PMP_PORT port0 = adapter->PortList[0];
    if (adapter->RegistryBlock.HotspotMCCTputOptimization != 0) {
        if (port0 != nullptr) {
            port0->Mlme.Scan.LastStayTime = 0;
        }
        return;
    }
    if (port0 != nullptr) {
        (void)QZCmdUpdateStayTime(adapter, port0, port0->Cfg.P2pMcc.Quota.StaQuota);
    }
}

}  // namespace

BOOLEAN MlmeCntHasSharedKey(PMP_PORT port)
{
    for (UCHAR cipher : port->PortKeyCipher) {
        if (cipher != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

constexpr ULONG kEventPowerSave = 0x40021B59u;
constexpr ULONG kEventPhyAndBandwidth = 0x40021771u;
constexpr ULONG kWpsLinked = 5;
constexpr ULONG kWpsStatusLinked = 4;
constexpr ULONG kCertRegNoPmIndicate = 0x4;  // bit 2 of "CertReg"
constexpr ULONG kPortFlagWmm = 0x100;        // bit 8 of the port flag word: WMM in use
constexpr ULONG kHtFeatureBa = 0x10000u;     // bit 16 of the port's HT feature word: receive Block Ack sessions
constexpr ULONG kHtFeatureCoexist = 0x8000000u;  // bit 27: 20/40 BSS coexistence
constexpr UCHAR kTidCount = 16;
constexpr UCHAR kBwPhyCfg8080 = 6;           // bandwidth codes of the PHY configuration beyond 160 MHz
constexpr UCHAR kBwPhyCfg320 = 7;
constexpr UCHAR kChannelWidth320 = 4;        // channel-width code of 320 MHz
constexpr ULONG kP2pClientOfStation = 0x20;  // second flag word: a client runs beside a linked station
constexpr ULONG kP2pClientLinked = 0x04;     // first flag word: the client's link is up
constexpr ULONG kP2pGoUp = 0x10;             // first flag word: a group owner is up

// Bandwidth code and centre channel of the link from the access point's VHT operation or HT
// capability (the 2.4 and 5 GHz bands).
void DecideBandwidth(PMP_ADAPTER adapter, PMP_PORT port, const JOIN_TARGET_INFO& joined, bool only20,
                     UCHAR* bandwidth, UCHAR* centre)
{
    const UCHAR primary = port->Channel.PrimaryChannel;
    const bool ht40 = !only20 && joined.HtCapabilityLen != 0 && (joined.HtCapability[0] & DOT11_HT_CAP_40MHZ) != 0;
    if (joined.VhtPresent && !only20) {
        const UCHAR width = joined.VhtOperation[0];
        const UCHAR seg0 = joined.VhtOperation[1];
        const UCHAR seg1 = joined.VhtOperation[2];
        UCHAR location = 0;
        switch (width) {
        case 2:
            *bandwidth = BW_160;
            *centre = seg0;
            GetPrimaryChannelLocation(nullptr, primary, *bandwidth, *centre, &location);
            return;
        case 1: {
            *bandwidth = BW_80;
            *centre = seg0;
            const bool he160 = (adapter->Rlm.Link.HePhyCap[0] & 0x08) != 0;
            if (seg1 != 0 && adapter->HalInfo.MaxBandwidth >= BW_160 && (he160 || port->Channel.Bandwidth == BW_160)) {
                *bandwidth = BW_160;
                *centre = seg1;
            }
            GetPrimaryChannelLocation(nullptr, primary, *bandwidth, *centre, &location);
            return;
        }
        case 0:
            if (ht40) {
                *bandwidth = BW_40;
                *centre = joined.CentralChannel != 0 ? joined.CentralChannel : primary;
            } else {
                *bandwidth = BW_20;
                *centre = primary;
            }
            return;
        default:
            // 80+80 MHz or an unknown width: neither a bandwidth nor a centre.
            *bandwidth = 0;
            *centre = 0;
            return;
        }
    }
    if (ht40) {
        *bandwidth = BW_40;
        *centre = joined.CentralChannel != 0 ? joined.CentralChannel : primary;
        return;
    }
    *bandwidth = BW_20;
    *centre = primary;
}

// The 6 GHz link of an access point with a HE 6 GHz operation: 320 MHz with EHT, else the HE width.
void Decide6GBandwidth(PMP_ADAPTER adapter, PMP_PORT port, const MAC_TABLE_ENTRY& peer, UCHAR* bandwidth,
                       UCHAR* centre)
{
    const RLM_ENTRY_BLOCK& r = peer.Rlm;
    if (r.EhtOn != 0 && r.He6gChannelWidth == kChannelWidth320) {
        *bandwidth = kBwPhyCfg320;
        *centre = r.He6gSeg0;
        return;
    }
    const UCHAR bw = cnmMapChannelWidthToBw(r.He6gChannelWidth, adapter->Rlm.Link.SecondaryOffset);
    he6GCentralChannelDecision(port->Channel.PrimaryChannel, r.He6gChannelWidth, r.He6gSeg0, centre);
    *bandwidth = bw == 4 ? kBwPhyCfg8080 : bw == 5 ? kBwPhyCfg320 : bw;
}

// The peer entry's PHY configuration from the port's.
void CopyPhyCfgToEntry(PMP_ADAPTER adapter, PMP_PORT port, MAC_TABLE_ENTRY& peer)
{
    const PHY_CFG& own = port->Cfg.PhyCfg;
    PHY_CFG& cfg = peer.PhyCfgData;
    const ULONG mcs = READ_PHY_CFG_MCS(adapter, &own);
    WRITE_PHY_CFG_MODE(adapter, &cfg, READ_PHY_CFG_MODE(adapter, &own));
    WRITE_PHY_CFG_MCS(adapter, &cfg, mcs);
    WRITE_PHY_CFG_BW(adapter, &cfg, READ_PHY_CFG_BW(adapter, &own));
    ULONG stbc = READ_PHY_CFG_STBC(adapter, &own);
    WRITE_PHY_CFG_SHORT_GI(adapter, &cfg, mcs == 32 ? 0 : READ_PHY_CFG_SHORT_GI(adapter, &own));
    if ((adapter->WorkingCfg.CapWord & 0xF0u) < 0x20u) {
        stbc = 0;
    }
    if (port->Cfg.VhtEnabled != 0 ? READ_PHY_CFG_NSS(adapter, &own) == 0 : mcs > 7) {
        stbc = 0;
    }
    WRITE_PHY_CFG_STBC(adapter, &cfg, stbc);
}

// The entry steps of link up: the entry's identity and state, Block Ack sessions, protection, PHY
// configuration and the link reports.
void LinkUpEntry(PMP_ADAPTER adapter, PMP_PORT port, MAC_TABLE_ENTRY& peer, UCHAR peerIndex)
{
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    const UCHAR generation = HalDeviceGeneration(adapter->DeviceId);
    const bool laterGeneration = generation == CHIP_GENERATION_SECOND || generation == CHIP_GENERATION_THIRD;
    const USHORT window = laterGeneration ? port->BaWindowLimit : static_cast<USHORT>(port->BaWindowLimit & 0xFF);
    PLATFORM_RW_LOCK_STATE state;
    MacTableLockForWrite(adapter, &state);
    std::memcpy(peer.Addr, port->Bssid, 6);
    peer.Valid = 1;
    peer.AssocState = MAC_ENTRY_ASSOCIATED;
    peer.Dot11State = MAC_ENTRY_ASSOCIATED;
    peer.FwStaRecIdx = peer.WlanIdx;
    peer.Adapter = adapter;
    MacTableUnlockWrite(adapter, &state);

    // An originator record for every TID, waiting for the transmit path to set its agreement up.
    if ((port->Cfg.BaCapability & kHtFeatureBa) != 0 && joined.HtActive != 0) {
        for (UCHAR tid = 0; tid < kTidCount; ++tid) {
            BATableInsertEntry(adapter, port, peer.WlanIdx, 0, 1, tid, window, 3, 0);
            peer.BaRecipientBitmap = static_cast<USHORT>(peer.BaRecipientBitmap | (1u << tid));
        }
    }
    if (joined.MakerCapability != 0) {
        peer.HtFlags |= 0x2000;
    }
    if (joined.HtActive != 0) {
        const UCHAR nonGreenfield = static_cast<UCHAR>((joined.HtOperation[2] >> 2) & 0x1);
        AsicUpdateProtect(adapter, port, joined.HtOperation, 0x3C, 0, nonGreenfield);
    }
    CopyPhyCfgToEntry(adapter, port, peer);

    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    c.PeerWlanIdx = peerIndex;
    c.LinkLossCount = 0;
    port->LinkQualityDrop = 0;
    (void)PlatformIndicateLinkQuality(adapter, port->PortNumber);
    (void)PlatformIndicateNewLinkSpeed(adapter, port->PortNumber, 0, 1);
    WdiEventIndicateLinkStateChange(adapter, port);
}

// The channel decisions of a connection beside Wi-Fi Direct.
void LinkUpConcurrency(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (block == nullptr) {
        return;
    }
    PMP_PORT port0 = adapter->PortList[0];
    const bool port0Linked = port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) != 0;
    if (port->PortType == WFD_CLIENT && port0Linked) {
        block->MccPendingFlags |= kP2pClientOfStation;
    }
    if (port->PortType == EXTSTA && (ReadOnce(block->P2pRoleFlags) & kP2pGoUp) != 0) {
        if (port == port0 && adapter->ChPrivilegeHeld) {
            (void)QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand,
                                   CH_PRIVILEGE_RELEASE, 0, 0, nullptr, nullptr, 0, 0);
        }
        if (!NT_SUCCESS(QzCmdChPrivilage(adapter, port, port->Channel.PrimaryChannel,
                                         static_cast<UCHAR>(port->Channel.Band), CH_PRIVILEGE_REQUEST,
                                         CH_PRIVILEGE_KIND_JOIN, CNTL_JOIN_PRIVILEGE_MS, nullptr, nullptr, 0, 0))) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: channel privilege not requested");
        }
    }
}

// 1. Start.
void LinkUpStart(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    p.LinkProgress |= LINK_PROGRESS_UP_STARTED;
    p.LinkUpInProgress = 1;
    adapter->Mlme.Scan.OsScan = 0;
    UCHAR cancelled = 0;
    if (port->Mlme.DisassocTimeoutTimer.Initialized) {
        PlatformCancelTimer(&port->Mlme.DisassocTimeoutTimer, &cancelled);
    }
    p.FtSecondAuth = 0;
    p.FtParams = 0;
    // A roam ends with the link it made: later requests no longer find one in progress.
    port->ConnectConfig.RoamInProgress = 0;
    if (p.AssocDelay.Valid && std::memcmp(p.AssocDelay.Bssid, c.MlmeBssid, 6) == 0) {
        std::memset(&p.AssocDelay, 0, sizeof(p.AssocDelay));
    }
}

// 3. The join's record becomes the port's connection.
void LinkUpTakeConnection(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    PMP_PORT port0 = adapter->PortList[0];
    const bool port0Linked =
        port0 != nullptr && (ReadOnce(port0->ConnectionFlags) & (PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_ADHOC_LINK_UP)) != 0;
    if (port == port0 || !port0Linked || port->PortType == WFD_CLIENT) {
        std::memset(port->CurrentSsid, 0, sizeof(port->CurrentSsid));
        std::memcpy(port->CurrentSsid, c.MlmeSsid, c.MlmeSsidLen);
        port->CurrentSsidLen = c.MlmeSsidLen;
        std::memcpy(port->Bssid, c.MlmeBssid, 6);
        port->SavedChannel = port->Channel;
        // The access point's EDCA parameters become the port's.
        port->Mlme.Edca = joined.EdcaParameters;
        // The link uses VHT when the port's switch is on and the access point has it.
        adapter->ConnectRates.LinkVht = static_cast<UCHAR>(port->Cfg.VhtEnabled != 0 && joined.VhtPresent != 0 ? 1 : 0);
        if (adapter->ConnectRates.LinkVht != 0) {
            // The VHT MCS map both sides receive, stream by stream: the link's basic MCS set (traced).
            VHT_CAP_IE apCap;
            static_assert(sizeof(apCap) == sizeof(joined.VhtCapability), "the VHT capability body is 12 bytes");
            std::memcpy(&apCap, joined.VhtCapability, sizeof(apCap));
            USHORT common = 0;
            VhtGetCommonMcsMap(&common, port->Rlm.Vht.OwnCap.RxMcsMap, apCap.RxMcsMap);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "port %u: common VHT MCS map 0x%04X",
                     static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(common));
        }
        // The connection's timing, as power management and the beacon watch read it.
        PLATFORM_RW_LOCK_STATE state;
        PlatformAcquireRWLockForWrite(&port->RwLock, &state);
        port->BeaconInterval = joined.BeaconPeriod;
        port->DtimPeriod = static_cast<UCHAR>(port->Mlme.Req.SavedBssEntry.DtimPeriod);
        port->AssociationId = adapter->Mlme.Conn.AssociationId;
        PlatformReleaseRWLock(&port->RwLock, &state);
    }
}

// 8. HE and EHT records of the peer.
void LinkUpPeerRecords(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer)
{
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    if (peer != nullptr) {
        if (joined.HePresent != 0 && port->HeEnabled != 0 &&
            (adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3 || port->PortType == EXTSTA)) {
            HeUpdateMacTable(adapter, port, peer);
        }
        if (joined.EhtPresent != 0 && port->Rlm.Eht.Enabled != 0 && DomainCountrySupport80211be(port)) {
            EhtUpdateMacTable(adapter, port, peer);
        }
        // The link's channel as the join recorded it: the HE 6 GHz operation's, replaced by the EHT
        // check's when the link is EHT (the only record of a 320 MHz width).
        const NEGOTIATED_LINK_CAPS& link = adapter->Rlm.Link;
        peer->Rlm.He6gChannelWidth = link.LinkChannel.ChannelWidth;
        peer->Rlm.He6gSeg0 = link.LinkChannel.Centre1;
        peer->Rlm.He6gSeg1 = link.LinkChannel.Centre2;
    }
}

// 9. Bandwidth and centre channel.
void LinkUpBandwidth(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer, bool only20)
{
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    UCHAR bandwidth = BW_20;
    UCHAR centre = port->Channel.PrimaryChannel;
    if (port->Channel.Band == BAND_6G && peer != nullptr && peer->Rlm.He6gPresent != 0) {
        Decide6GBandwidth(adapter, port, *peer, &bandwidth, &centre);
    } else {
        DecideBandwidth(adapter, port, joined, only20, &bandwidth, &centre);
        if (peer != nullptr && joined.VhtPresent != 0) {
            // The operating-mode pair: none while the requests announce an operating mode of their own.
            const bool ownOpMode = port->Cfg.VhtEnabled != 0 && adapter->Mlme.Conn.OmnInAssoc == 1;
            peer->OpModeWidth = ownOpMode ? 0 : bandwidth;
            WriteOnce(peer->StreamMarker, static_cast<UCHAR>(ownOpMode ? 0 : 0xFF));
        }
    }
    if (peer != nullptr) {
        WRITE_PHY_CFG_BW(adapter, &peer->PhyCfgData, bandwidth);
    }
    if (port->Channel.Bandwidth != bandwidth) {
        WriteOnce(port->Channel.Bandwidth, bandwidth);
        DecideMaxTxRxProcessNumber(port);
    }
    port->Channel.CentreChannel = centre;
    adapter->WorkingCfg.Feature11n &= ~0x2u;
}

// 10.-11. EDCA, protection and transmit rates; media connected. Gives the link's time.
LARGE_INTEGER LinkUpRatesAndMedia(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer, UCHAR peerIndex)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    (void)AsicSetEdcaParm(adapter, port, const_cast<EDCA_PARM*>(&joined.EdcaParameters), 1);
    AsicUpdateProtect(adapter, port, nullptr, 0x3F, 1, 0);
    MlmeUpdateTxRates(adapter, port, 1);
    MlmeUpdateHtVhtTxRates(adapter, port, peerIndex);
    // The statistics of the port start with the link: what the OS reads from here on counts this link's
    // frames, not those of the link before.
    PlatformZeroMemory(port->PhyFrameStats, sizeof(port->PhyFrameStats));
    PlatformZeroMemory(port->MacFrameStats, sizeof(port->MacFrameStats));
    port->TkipMicFailureTotal = 0;
    port->ExcludedUnicast = 0;
    port->ExcludedGroup = 0;
    // The link time: a client's goes with its group owner's entry, a station's with the adapter.
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    if (peer != nullptr && peerIndex == MlmeSyncGetWlanIdxByRoleType(port, WLAN_ROLE_P2P_CLIENT)) {
        peer->Ap.AssocTime = static_cast<ULONG64>(now.QuadPart);
    } else {
        c.LinkTime = static_cast<ULONG64>(now.QuadPart);
    }
    // A channel switch the port was in the middle of belongs to the link before: the new link neither
    // holds its transmissions for it nor finishes it when the firmware reports the BSS present.
    port->EcsaInProgress = 0;
    (void)MlmeUpdatePreferSsidTab(adapter, TRUE, FALSE);
    SetBitsOnce(port->ConnectionFlags, PORT_STATUS_MEDIA_CONNECTED);
    return now;
}

// 13.-15. The firmware learns the BSS and the station; a group owner follows the station to its
// channel; WMM power-save test, multi-channel quotas and the held channel privilege.
void LinkUpFirmware(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peer)
{
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    // 13. The firmware learns the BSS and the station.
    if (!NT_SUCCESS(QzCmdSetBssInfo(adapter, port, 0))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: BSS information not sent");
    }
    if (peer != nullptr && !NT_SUCCESS(QzCmdSendStaRecUpdate(adapter, port, peer, nullptr))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: station record not sent");
    }

    // 14. A group owner follows the station to its channel.
    if (P2pCheckECSARequired(adapter, port->Channel.PrimaryChannel, port->Channel.Bandwidth)) {
        PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
        if (go != nullptr) {
            go->EcsaInProgress = 1;
        }
    }

    // 15. WMM power-save test, multi-channel quotas and the held channel privilege.
    if (port->Cfg.WmmCapable != 0 && joined.EdcaParameters.UapsdCapable != 0 && (ReadOnce(port->ConnectionFlags) & kPortFlagWmm) != 0 &&
        ((adapter->RegistryBlock.SigmaEn & 0x2) != 0 || adapter->RegistryBlock.UAPSDSupport != 0) &&
        !NT_SUCCESS(QzCmdSetWmMPSTest(adapter, port))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: WMM power-save test not sent");
    }
    MultiChannelUpdateMCCStayTime(adapter);
    if (MultiChannelPrivAbortDecision(adapter, port) && adapter->ChPrivilegeHeld) {
        (void)QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand,
                               CH_PRIVILEGE_RELEASE, 0, 0, nullptr, nullptr, 0, 0);
    }
    if (port->PortType == WFD_CLIENT && adapter->P2pBlock != nullptr) {
        SetBitsOnce(adapter->P2pBlock->P2pRoleFlags, kP2pClientLinked);
    }
    LogEventP2PConnection(adapter, port);
}

// 16. The peer entry, then the link reported to the OS.
void LinkUpPeerAndPower(PMP_ADAPTER adapter, PMP_PORT port, MAC_TABLE_ENTRY& peer, UCHAR peerIndex)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    UCHAR cancelled = 0;
    LinkUpEntry(adapter, port, peer, peerIndex);
    std::memcpy(p.PrevLinkBssid, port->Bssid, 6);
    if (port->WpsState == kWpsActiveState) {
        port->WpsState = kWpsLinked;
        p.WpsStatus = kWpsStatusLinked;
        if (port->Wsc.Timers[WSC_TIMER_WALK].Initialized) {
            PlatformCancelTimer(&port->Wsc.Timers[WSC_TIMER_WALK], &cancelled);
        }
        NdisCommonGenericDelay(100000);
    }
    // 20/40 coexistence: overlapping-BSS scans on the 2.4 GHz band.
    if ((port->Cfg.BaCapability & kHtFeatureCoexist) != 0 && port->Channel.PrimaryChannel <= 14 &&
        joined.HtActive != 0 && (joined.ExtCapabilities[0] & 0x1) != 0 &&
        (ReadOnce(port->ConnectionFlags) & PORT_CONN_2040_COEXIST) == 0) {
        SetBitsOnce(port->ConnectionFlags, PORT_CONN_2040_COEXIST);
        MlmeSyncChnlSetObssMark(adapter);
        SetBitsOnce(port->Mlme.Scan.CoexScan, 0x1);
    }
    c.LinkPhyMode = port->WirelessMode;
    c.RoamPending = 0;
    c.RecoveryPending = 0;
    c.LinkCounter = 1;
    // The firmware learns the link; the station stays awake for the keep-active period.
    if ((adapter->RegistryBlock.CertReg & kCertRegNoPmIndicate) == 0 &&
        !NT_SUCCESS(QzCmdSetPmIndicateBssConnected(adapter, port))) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: connected BSS not indicated for power management");
    }
    if (NT_SUCCESS(QzCmdSetPowerCtrl(adapter, port, MLME_FW_PS_ACTIVE))) {
        UCHAR cancelledTimer = 0;
        PlatformCancelTimer(&adapter->Ps.KeepActiveTimer, &cancelledTimer);
        if (!NT_SUCCESS(PlatformSetTimer(port, &adapter->Ps.KeepActiveTimer, MLME_KEEP_ACTIVE_PERIOD_MS))) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: keep-active timer not armed");
        }
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: power control not sent");
    }
    if (adapter->RegistryBlock.OemLedMode == 2) {
        (void)nicUniCmdRODuduGpioLedCtrl(adapter, 1, 1, port->Channel.Bandwidth == kBwPhyCfg320 ? 1 : 0);
    }
}

// 17. A connection, or a roam once a connection has completed.
void LinkUpReport(PMP_ADAPTER adapter, PMP_PORT port, const LARGE_INTEGER& now)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    const JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    if (port == adapter->PortList[0]) {
        adapter->WorkingCfg.LastChannel = joined.Channel;
        adapter->WorkingCfg.LastBand = static_cast<UCHAR>(joined.Band);
        if (!NT_SUCCESS(Ndis6CommonSetRegistry(adapter, REGISTRY_WRITE_LAST_CHANNEL | REGISTRY_WRITE_LAST_BAND))) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up: last channel and band not kept");
        }
    }
    if (c.Roaming) {
        PlatformIndicateRoamingCompletion(adapter, port, 0);
    } else {
        (void)PlatformIndicateConnectionCompletion(adapter, port, 0, 78);
        c.Roaming = 1;
        c.KeepReconnecting = 0;
    }
    c.LinkUpTime = static_cast<ULONG64>(now.QuadPart);
}

}  // namespace

VOID MlmeCntLinkUp(PMP_PORT port, ULONG kind)
{
    if (port == nullptr || port->Adapter == nullptr) {
        return;
    }
    PMP_ADAPTER adapter = port->Adapter;
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;

    LinkUpStart(adapter, port);

    // 2. The peer: the access point of a station, the group owner of a client.
    PMAC_TABLE_ENTRY peer = nullptr;
    if (port->OpMode == PORT_OP_MODE_CLIENT) {
        peer = MlmeSyncMacTabMatchedWlanIdx(port, P2pGetClientWcid(adapter, port));
    } else {
        peer = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_STA);
    }
    const UCHAR peerIndex = peer != nullptr ? peer->WlanIdx : WLAN_INDEX_NONE;
    if (peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_MLME, "link up of port %u without the peer's entry",
                 static_cast<unsigned>(port->PortNumber));
    }

    LinkUpTakeConnection(adapter, port);

    // 4. Wi-Fi Direct's share of the link.
    P2pCopySettingsWhenLinkup(adapter, port);
    c.ConnectFailure = 0;

    // 5. 20 MHz only where the HT configuration forbids 40 MHz on the band.
    const USHORT htConfig = adapter->ConnectRates.HtConfigWord;
    const bool only20 = PhyModeHasHt(port->WirelessMode) &&
                        (port->Channel.Band == BAND_24G ? (htConfig & HT_CONFIG_NO_40_24G) != 0
                                                        : (htConfig & HT_CONFIG_NO_40_5G) != 0);
    if (only20) {
        port->Channel.CentreChannel = port->Channel.PrimaryChannel;
        port->Rate.HtSetting = static_cast<USHORT>(port->Rate.HtSetting & ~0x3u);
    }

    // 6. Linked to an infrastructure network. An EAP identity may be captured from here on; the
    // connection phase the receive path tests is the link's from now on.
    SetBitsOnce(port->ConnectionFlags, PORT_STATUS_INFRA_LINK_UP);
    ClearBitsOnce(port->ConnectionFlags, PORT_STATUS_ADHOC_LINK_UP);
    WriteOnce(port->Recv.IdentityCapture, static_cast<UCHAR>(1));
    WriteOnce(p.ConnectionPhase, static_cast<ULONG>(PORT_CONN_STATE_LINK_UP));

    LinkUpPeerRecords(adapter, port, peer);
    LinkUpBandwidth(adapter, port, peer, only20);
    const LARGE_INTEGER now = LinkUpRatesAndMedia(adapter, port, peer, peerIndex);

    // 12. Beside Wi-Fi Direct.
    LinkUpConcurrency(adapter, port);

    LinkUpFirmware(adapter, port, peer);
    if (peer != nullptr) {
        LinkUpPeerAndPower(adapter, port, *peer, peerIndex);
    }
    if (kind == 1) {
        LinkUpReport(adapter, port, now);
    }

    // 18. Done: the IoT lab check starts over, then the two event-log records.
    p.LinkProgress |= LINK_PROGRESS_UP_DONE;
    p.LinkUpInProgress = 0;
    adapter->IotLabCounter = 1;
    const UCHAR powerSave = static_cast<UCHAR>(adapter->WorkingCfg.PSMode);
    (void)WriteSystemEventLog(adapter, kEventPowerSave, 0, &powerSave, sizeof(powerSave));
    const ULONG phyAndBandwidth = (static_cast<ULONG>(port->WirelessMode) << 16) + port->Channel.Bandwidth;
    (void)WriteSystemEventLog(adapter, kEventPhyAndBandwidth, 0, &phyAndBandwidth, sizeof(phyAndBandwidth));
}

namespace {

// 1. The peer: the access point (or the ad hoc peer) of a station, the group owner of a client.
PMAC_TABLE_ENTRY LinkDownPeer(PMP_ADAPTER adapter, PMP_PORT port)
{
    PMAC_TABLE_ENTRY peerEntry = nullptr;
    if (port->PortType == EXTSTA) {
        const USHORT role = (ReadOnce(port->ConnectionFlags) & PORT_STATUS_ADHOC_LINK_UP) != 0 ? WLAN_ROLE_ADHOC : WLAN_ROLE_STA;
        peerEntry = MlmeSyncMacTabMatchedRoleType(port, role);
    } else if (port->PortType == WFD_CLIENT) {
        peerEntry = MlmeSyncMacTabMatchedRoleType(port, WLAN_ROLE_P2P_CLIENT);
        if (port->P2pEcsaGcToTimer.Initialized) {
            UCHAR stopped = 0;
            PlatformCancelTimer(&port->P2pEcsaGcToTimer, &stopped);
        }
        MlmeResetGCTxPendingPktCount(adapter);
    } else {
        peerEntry = MlmeSyncMacTabMatchedWlanIdx(port, 1);
    }
    return peerEntry;
}

// 2. Timers and the connection's bytes, linked or not.
void LinkDownTimers(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    UCHAR cancelled = 0;
    if (port->Mlme.DisassocTimeoutTimer.Initialized) {
        PlatformCancelTimer(&port->Mlme.DisassocTimeoutTimer, &cancelled);
    }
    if (adapter->Ps.KeepActiveTimer.Initialized) {
        PlatformCancelTimer(&adapter->Ps.KeepActiveTimer, &cancelled);
    }
    // An SA Query of this link ends with it: its time-out would end the next link.
    PmfStopSAQuery(port);
    TxDmaqSetEapolHold(adapter, 0);
    adapter->WorkingCfg.Feature11n &= ~0x2u;
    c.LinkCounter = 0;
    p.LinkUpInProgress = 0;
    // The fast-transition buffers of the join belong to this connection (the next join makes its own).
    MlmeCntlFTReleaseBuffers(port);
}

// 4.-8. The access point the link leaves: kept, forgotten or moved aside.
void LinkDownLeaveBss(PMP_ADAPTER adapter, PMP_PORT port, PMP_PORT go, PMAC_TABLE_ENTRY peerEntry, const UCHAR* bssid,
                      UCHAR channel)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    UCHAR cancelled = 0;
    // 4. An RSNA access point stays known in the port for a later connection.
    if (adapter->ScanTable != nullptr) {
        const LONG i = BssTableSearch(adapter, port, adapter->ScanTable, bssid, channel);
        if (i >= 0 && i < MAX_LEN_OF_BSS_TABLE && adapter->ScanTable->BssEntry[i].AuthMode == DOT11_AUTH_ALGO_RSNA) {
            std::memcpy(&p.LastBss, &adapter->ScanTable->BssEntry[i], sizeof(BSS_ENTRY));
        }
    }

    // 5. A group owner that was to follow the station stays where it is.
    if (go != nullptr && go->EcsaInProgress != 0) {
        go->EcsaInProgress = 0;
        AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
    }

    // 6. The peer entry's timer.
    if (peerEntry != nullptr && peerEntry->EntryTimer.Initialized) {
        PlatformCancelTimer(&peerEntry->EntryTimer, &cancelled);
    }

    // 7. The SSID and BSSID become the previous ones.
    std::memcpy(port->LastConnectSsid, port->CurrentSsid, sizeof(port->LastConnectSsid));
    port->LastConnectSsidLen = port->CurrentSsidLen;
    ClearBitsOnce(port->ConnectionFlags, PORT_STATUS_INFRA_LINK_UP | PORT_STATUS_MEDIA_CONNECTED);
    std::memcpy(p.PrevLinkBssid, bssid, 6);

    // 8. The old access point's scan entries stay for a roam or a connect to another SSID.
    if (c.KeepOldEntry) {
        c.KeepOldEntry = 0;
    } else if (!(port->ConnectConfig.RoamRequest == 1 && port->ConnectConfig.RoamTrigger == 1)) {
        if (adapter->ScanTable != nullptr) {
            BssTableDeleteEntryEx(adapter->ScanTable, bssid, channel, port->CurrentSsid, port->CurrentSsidLen);
        }
        BssRepositTableDeleteEntryEx(adapter, bssid, channel, port->CurrentSsid, port->CurrentSsidLen);
    }
}

// 11.-12. The access point's entry; keys.
void LinkDownEntryAndKeys(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* bssid)
{
    // 11. The access point's entry.
    static const UCHAR kZero[6] = {};
    if (std::memcmp(bssid, kZero, 6) != 0) {
        PMAC_TABLE_ENTRY entry = MacTableLookup(adapter, port, bssid);
        if (entry != nullptr) {
            (void)twtTeardownAllAgreements(adapter, entry);
            (void)MacTableDeleteAndResetEntry(adapter, port, entry->WlanIdx, bssid, 0);
        }
    }

    // 12. Keys.
    if (KeysGoWithTheLink(adapter, port)) {
        (void)MlmeInfoWPARemoveAllKeys(adapter, port);
    }
    // The link's integrity group keys go with it: a later link checks nothing under the BIP-GMAC-256
    // key, and a recovery does not re-install the BIP key.
    std::memset(&port->BipGmac, 0, sizeof(port->BipGmac));
    if (port->PortType == EXTSTA) {
        adapter->Keys.Saved.IntegrityCipher = 0;
    }
}

// 13.-14. Antennas, dual-band concurrency and the frames still waiting.
void LinkDownConcurrency(PMP_ADAPTER adapter, PMP_PORT port, PMP_PORT go)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    KOVAsetAntennaPath(adapter, 2, 2);
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (ReadOnce(c.DbdcActive) != 0) {
        (void)MultiBandDisableDbdcDecision(adapter, port, 0);
        WriteOnce(c.DbdcActive, 0);
        if (!HalChipHasFact(adapter->HalInfo.ChipCode, CHIP_FACT_DBDC_PROGRAMMED)) {
            c.DbdcCompanion = 0;
        }
        adapter->TwoChannelConcurrency = 0;
        MCCCurrentTxRingModify(adapter, MCCFetchTxRingPauseSettings(port));
        if (port->PortType == EXTSTA) {
            c.StationDown = 1;
            RestoreStayTime(adapter);
            PlatformIndicateTxAbortPendingPacketsByPort(adapter, static_cast<USHORT>(port->PortNumber));
            port->Mlme.Req.TxPendingCount = 0;
            if (go != nullptr && go->P2pGoActive) {
                PlatformIndicateTxAbortPendingPacketsByPort(adapter, static_cast<USHORT>(go->PortNumber));
                MlmeClearPktCount(adapter, go);
            }
        } else if (port->PortType == WFD_CLIENT) {
            c.StationDown = 0;
            if (block != nullptr) {
                ClearBitsOnce(block->P2pRoleFlags, kP2pClientLinked);
            }
            RestoreStayTime(adapter);
        }
    } else {
        if (block != nullptr) {
            block->MccPendingFlags &= ~(P2P_MCC_PENDING_STATION | P2P_MCC_PENDING_CLIENT);
            ClearBitsOnce(block->P2pRoleFlags, kP2pClientLinked);
        }
        if (adapter->ChPrivilegeHeld) {
            (void)QzCmdChPrivilage(adapter, port, adapter->ChPrivilegeChannel, adapter->ChPrivilegeBand,
                                   CH_PRIVILEGE_RELEASE, 0, 0, nullptr, nullptr, 0, 0);
        }
        PlatformIndicateTxAbortPendingPacketsByPort(adapter, static_cast<USHORT>(port->PortNumber));
        port->Mlme.Req.TxPendingCount = 0;
    }
}

// 16. The connection state of the port and of the adapter.
void LinkDownConnectionState(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY peerEntry)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    WriteOnce(port->Recv.IdentityCapture, static_cast<UCHAR>(0));
    std::memset(port->CurrentSsid, 0, sizeof(port->CurrentSsid));
    port->CurrentSsidLen = 0;
    std::memset(port->Bssid, 0, sizeof(port->Bssid));
    WriteOnce(port->Channel.Band, 0);  // the transmit path reads it
    JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    std::memset(joined.HtCapability, 0, sizeof(joined.HtCapability));
    std::memset(joined.HtOperation, 0, sizeof(joined.HtOperation));
    joined.VhtPresent = 0;
    adapter->ConnectRates.LinkVht = 0;
    std::memset(joined.VhtCapability, 0, sizeof(joined.VhtCapability));
    std::memset(joined.VhtOperation, 0, sizeof(joined.VhtOperation));
    std::memset(joined.ExtCapabilities, 0, sizeof(joined.ExtCapabilities));
    joined.SsidLen = 0;
    c.ConnectFailure = 0;
    // Not secured any more: a client's group owner entry, else the adapter's station. A client's link
    // leaves the station's state alone: the station, linked beside it, keeps protecting its frames.
    PMAC_TABLE_ENTRY owner = port->PortType == WFD_CLIENT ? peerEntry : nullptr;
    if (owner != nullptr) {
        owner->PortSecured = PORT_NOT_SECURED;
        owner->KeyState = 2;  // no protection without keys
    } else if (port->PortType != WFD_CLIENT) {
        c.PortSecured = PORT_NOT_SECURED;
        WriteOnce(adapter->StaKeyState, 2);  // no protection without keys
    }
    ResetSignal(port);
}

// The PHY mode the access point's response set is the link's: the port gets back the one it had, unless
// it was set anew while the link lasted.
void LinkDownPhyMode(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    if (conn.PhyModeBeforeLinkKept == 0) {
        return;
    }
    conn.PhyModeBeforeLinkKept = 0;
    if (port->WirelessMode == conn.PhyModeOfLink && conn.PhyModeBeforeLink != port->WirelessMode) {
        (void)MlmeInfoSetPhyMode(adapter, port, conn.PhyModeBeforeLink, TRUE);
    }
}

// 17.-18. Protection without the access point's HT operation; overlapping-BSS upkeep ends with the link.
void LinkDownProtectionAndObss(PMP_ADAPTER adapter, PMP_PORT port, UCHAR peerIndex)
{
    MLME_CNTL_ADAPTER_BLOCK& c = adapter->Mlme.Cntl;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    JOIN_TARGET_INFO& joined = adapter->Mlme.JoinTargetInfo;
    // 17. Protection without the access point's HT operation.
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_PCI_SUSPENDED)) {
        AsicUpdateProtect(adapter, port, joined.HtOperation, 0x3F, 1, 0);
    }

    // 18. Overlapping-BSS upkeep ends with the link.
    c.PeerWlanIdx = peerIndex;
    WriteOnce(p.ConnectionPhase, static_cast<ULONG>(PORT_CONN_STATE_IDLE));
    const bool coexisting = (ReadOnce(port->ConnectionFlags) & PORT_CONN_2040_COEXIST) != 0;
    ClearBitsOnce(port->ConnectionFlags, kFlagObssReported);
    if (coexisting) {
        ClearBitsOnce(port->ConnectionFlags, PORT_CONN_2040_COEXIST);
        WriteOnce(port->Mlme.Scan.CoexScan, 0);
        TriEventTableInit(port);
        MlmeSyncEraseChnlObssMark(adapter);
    }
}

// 19. Wi-Fi Direct.
void LinkDownWifiDirect(PMP_ADAPTER adapter, PMP_PORT port, ULONG hookArgument)
{
    UCHAR cancelled = 0;
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (port->PortType == WFD_CLIENT) {
        P2pMsMlmeCntLinkDown(port, hookArgument);
    } else {
        P2pMlmeCntLinkDown(port);
    }
    PMP_PORT client = block != nullptr ? block->ClientPort : nullptr;
    if (client != nullptr && client->P2pResumeListen != 0 && client->P2pListenSTASwitchTimer.Initialized) {
        PlatformCancelTimer(&client->P2pListenSTASwitchTimer, &cancelled);
    }
}

// 20.-21. The OS scan handler's mark of a connect request, WPS, signal, progress and the link LED.
void LinkDownFinish(PMP_ADAPTER adapter, PMP_PORT port)
{
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;
    // The roam scan a connect request lets the OS skip is the first one of the link it made; the
    // link-quality drop the firmware's link-quality events noted belongs to the link too.
    port->Mlme.Scan.SkipNextRoamScan = 0;
    port->LinkQualityDrop = 0;
    if (port->WpsMode == kWpsModeSearch && port->WpsState == kWpsStateDone) {
        p.WpsStatus = kWpsStatusLinkDown;
        port->WpsState = 0;
    }
    ResetSignal(port);
    p.LinkProgress |= LINK_PROGRESS_DOWN_DONE;
    port->Mlme.Conn.VendorMarkerSeen = 0;
    port->Mlme.Conn.SixGhzInterop = 0;
    if (adapter->RegistryBlock.RebootScanEnhancement != 0) {
        adapter->Mlme.Scan.RebootScanState = REBOOT_SCAN_RETRY;
        adapter->Mlme.Scan.RebootRetryCount = 0;
    }
    if (adapter->RegistryBlock.OemLedMode == 2) {
        (void)nicUniCmdRODuduGpioLedCtrl(adapter, 0, 0, 0);
    }
}

}  // namespace

NTSTATUS MlmeCntLinkDown(PMP_PORT port, ULONG hookArgument)
{
    if (port == nullptr || port->Adapter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PMP_ADAPTER adapter = port->Adapter;
    MLME_CNTL_PORT_BLOCK& p = port->Mlme.Cntl;

    PMP_PORT go = MlmeSyncGetPortByType(adapter, WFD_GO);
    PMAC_TABLE_ENTRY peerEntry = LinkDownPeer(adapter, port);
    const UCHAR peerIndex = peerEntry != nullptr ? peerEntry->WlanIdx : WLAN_INDEX_NONE;
    LinkDownTimers(adapter, port);
    port->ConnectConfig.RoamInProgress = 0;  // no roam outlives the link it left

    // 3. Nothing more unless linked to an infrastructure network.
    if ((ReadOnce(port->ConnectionFlags) & PORT_STATUS_INFRA_LINK_UP) == 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "link down of port %u: not linked", static_cast<unsigned>(port->PortNumber));
        return STATUS_SUCCESS;
    }
    UCHAR bssid[6];
    std::memcpy(bssid, port->Bssid, sizeof(bssid));
    const UCHAR channel = port->Channel.PrimaryChannel;
    LinkDownLeaveBss(adapter, port, go, peerEntry, bssid, channel);

    // 9.-10. Progress, then the firmware.
    ClearBitsOnce(port->ConnectionFlags, kFlagsClearedAtDown);
    p.LinkProgress |= LINK_PROGRESS_DOWN_STARTED;
    (void)QzCmdPmDisable(adapter, port);
    (void)QzCmdSetBssInfo(adapter, port, 0);

    LinkDownEntryAndKeys(adapter, port, bssid);
    LinkDownConcurrency(adapter, port, go);

    // 15. The firmware's station record.
    if (MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port)) != nullptr) {
        (void)QzCmdSendStaRecRemove(adapter, 1, STA_REC_REMOVE_ALL_WLAN_INDEX, port->BssIndex);
    }

    LinkDownConnectionState(adapter, port, peerEntry);
    LinkDownPhyMode(adapter, port);
    LinkDownProtectionAndObss(adapter, port, peerIndex);
    LinkDownWifiDirect(adapter, port, hookArgument);
    LinkDownFinish(adapter, port);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_MLME, "link down of port %u (peer index %u)",
             static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(peerIndex));
    return STATUS_SUCCESS;
}
