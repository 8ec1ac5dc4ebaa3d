// The group owner the OS starts and stops: its channel, its PHY defaults and own station entry, the
// beacon, the channel request and, in its completion, the BSS to the firmware; the stop in order;
// and the group owner's stream capabilities when dual-band concurrency changes.
#include <cstring>

#include "Common/ap/apmgntpkt.h"
#include "Common/ap/apwpa.h"
#include "Common/dot11_algo.h"
#include "Common/dot11_ie.h"
#include "Common/fwsettings.h"
#include "Common/he/he_rlm.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_go.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2pms.h"
#include "Common/p2p/p2ppacket.h"
#include "Common/qzcmd_bss.h"
#include "Common/qzcmd_scan.h"
#include "Common/rlm_vht.h"
#include "hal/common/hal_chip.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommonhif_xmit.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/wdigenerator.h"
#include "platform/wdi/wdimain.h"

namespace {

constexpr ULONG kStartApComplete = 0x40050046u;  // NDIS_STATUS_WDI_INDICATION_START_AP_COMPLETE
constexpr UCHAR kGroupCapOwner = 0x01;
constexpr UCHAR kGroupCapCrossConnection = 0x10;
constexpr ULONG kConcurrencyGoSecond = 2;
constexpr ULONG kPrivilegeKindNone = 3;
constexpr ULONG kPrivilegeMs = 4000;
constexpr ULONG kListenMs = 4000;
constexpr ULONG kStaRecAll = 20;
constexpr UCHAR kTemplateOffloadRemove = 5;
constexpr LONG kPresenceIdle = 31;
constexpr ULONG kP2pBlockFlagsStop = 0x09;
// DOT11 PHY types of the group owner's connections.
constexpr ULONG kPhyTypeHt = 7;
constexpr ULONG kPhyTypeVht = 8;
constexpr ULONG kPhyTypeHe = 10;
// Channel width byte of a VHT operation.
constexpr UCHAR kVhtWidth80 = 1;
constexpr UCHAR kVhtWidth160 = 2;

bool GoConnected(PMP_PORT port)
{
    return port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
}

// The chips that program dual-band concurrency (0x3601 and its alias 0x0C03): they keep their own
// dual-band answer, place a group owner beside a 6 GHz station on channel 11, and offload the probe
// response of a hotspot.
bool DbdcChip(PMP_ADAPTER adapter) { return HalChipHasFact(adapter->HalInfo.ChipCode, CHIP_FACT_DBDC_PROGRAMMED); }

bool GoThirdGeneration(PMP_ADAPTER adapter) { return HalIsThirdGeneration(adapter->DeviceId); }

bool ProbeRspOffload(PMP_ADAPTER adapter, PMP_PORT port)
{
    return DbdcChip(adapter) && adapter->RegistryBlock.HotspotProbeRspFWoffload != 0 && port->Go.GoIsHotspot;
}

bool InList(const GO_PREFERRED_LIST& list, UCHAR channel, UCHAR* phyMode)
{
    const UCHAR count = list.Count;  // a u8 count never passes the 255 records
    for (UCHAR i = 0; i < count; ++i) {
        if (list.Records[i].Channel == channel) {
            *phyMode = list.Records[i].PhyMode;
            return true;
        }
    }
    return false;
}

void TakeChannel(PMP_PORT port, UCHAR channel)
{
    port->P2pGroupChannel = channel;
    port->P2pOpChannel = channel;
}

// A station channel the group owner may share: not 12-14 on 2.4 GHz, not a radar channel on 5 GHz,
// never 6 GHz.
bool StationChannelFollowable(const P2P_GO_CHANNEL_SNAPSHOT& s)
{
    switch (s.Band) {
    case 0: return true;
    case BAND_24G: return s.Primary < 12 || s.Primary > 14;
    case BAND_5G: return !((s.Primary >= 50 && s.Primary <= 64) || (s.Primary >= 100 && s.Primary <= 144));
    default: return false;
    }
}

// Step 6: the channel; returns whether it counts as decided.
bool GoChooseChannel(PMP_ADAPTER adapter, PMP_PORT port, UCHAR restart, PMP_PORT station)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    P2P_GO_PORT_BLOCK& g = port->Go;
    GO_CHANNEL_POLICY& policy = block->GoPolicy;
    const MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    const P2P_GO_CHANNEL_SNAPSHOT& sta = g.GoStaChannelSnapshot;
    const bool staUp = GoConnected(station);
    if (lists.GoPreferredChPolicy == 1 && policy.FollowStation == 1) {
        UCHAR mode = 0;
        const bool listed = staUp && ((sta.Band == BAND_5G && InList(lists.GoPreferred5G, sta.Primary, &mode)) ||
                                      (sta.Band == BAND_24G && InList(lists.GoPreferred24G, sta.Primary, &mode)));
        if (listed) {
            TakeChannel(port, sta.Primary);
            policy.ChosenChannel = sta.Primary;
            policy.ChosenPhyMode = mode;
            policy.ChosenPhyClass = mode;
            policy.ChosenFromStation = 1;
        } else {
            UCHAR channel = 0;
            if (P2pGetGoBestPreferredChannel(adapter, &channel, &mode)) {
                TakeChannel(port, channel);
                policy.ChosenChannel = channel;
                policy.ChosenPhyMode = mode;
                policy.ChosenPhyClass = mode;
                policy.ChosenFromStation = 0;
                }
        }
        return true;
    }
    if (port->Cfg.P2pMcc.AutoWfdBandEnable != 1 || restart) {
        return false;
    }
    const ULONG goBand = port->Cfg.P2pMcc.P2pGoBand;
    const UCHAR clean = ReadOnce(lists.AbCleanChannel);
    if (!g.GoIsHotspot) {
        PMP_PORT device = block->DevicePort;
        // The automatic band's decision is the group-channel-changed flag: a peer's channel list moved
        // the device's group channel while the station was connected (P2pAutoBandUpdateGroupChannel).
        const bool decided = block->GroupChannelChanged != 0;
        if (staUp && ((sta.Band == BAND_24G && sta.Primary >= 12 && sta.Primary <= 14) || decided)) {
            if (port->P2pOpChannel == 0) {
                const UCHAR channel = decided && device != nullptr
                                          ? device->P2pGroupChannel
                                          : static_cast<UCHAR>(port->Cfg.P2pMcc.AutoWfdGOOpChannel);
                TakeChannel(port, channel);
            }
            return true;
        }
        if (device != nullptr && device->P2pOpChannelNegotiated && device->P2pOpChannel != 0) {
            TakeChannel(port, device->P2pOpChannel);
        } else if (port->P2pOpChannel == 0) {
            const UCHAR channel = goBand != P2P_GO_BAND_CHANNEL_36 ? clean : 0;
            TakeChannel(port, channel != 0 ? channel : static_cast<UCHAR>(port->Cfg.P2pMcc.AutoWfdGOOpChannel));
        }
        return false;
    }
    if (g.GoHotspotBand == BAND_24G) {
        TakeChannel(port, adapter->WorkingCfg.Hotspot2gCh);
    } else if (g.GoHotspotBand == 0 || g.GoHotspotBand == BAND_5G) {
        TakeChannel(port, goBand == P2P_GO_BAND_CHANNEL_36 ? 36 : (clean != 0 ? clean : adapter->WorkingCfg.Hotspot5gCh));
    }
    return false;
}

// Step 15: the group owner's own station entry.
void PrepareOwnEntry(PMP_ADAPTER adapter, PMP_PORT port, bool tookStationChannel, PMP_PORT station)
{
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedRoleType(port, MAC_ENTRY_KIND_PEER);
    if (entry == nullptr) {
        return;
    }
    MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    const UCHAR channel = port->Channel.PrimaryChannel;
    if (channel > 14) {
        std::memcpy(conn.SupRate, DOT11_OFDM_RATES_BASIC, sizeof(DOT11_OFDM_RATES_BASIC));
        conn.SupRateLen = sizeof(DOT11_OFDM_RATES_BASIC);
        conn.ExtRateLen = 0;
    }
    MlmeInfoSetSupportMCS(adapter, port, FALSE, entry, conn.SupRate, conn.SupRateLen, conn.ExtRate, conn.ExtRateLen,
                          nullptr, nullptr, port->P2pHtCapability, 1);
    std::memcpy(entry->PeerHtOperation, port->P2pHtOperation, sizeof(entry->PeerHtOperation));
    const UCHAR spacing = static_cast<UCHAR>((port->P2pHtCapability[2] >> 2) & 0x07);
    entry->MinMpduStartSpacing = spacing >= 5 ? spacing : 5;
    const ULONG goBand = port->Cfg.P2pMcc.P2pGoBand;
    const bool vhtSwitch = port->Cfg.VhtEnabled != 0;
    if (vhtSwitch && (goBand == 2 || goBand == 3)) {
        std::memcpy(entry->PeerVhtCapability, &port->Rlm.Vht.OwnCap, sizeof(entry->PeerVhtCapability));
        // The VHT operation (its width is what the group's channel requests ask for) only for a group on
        // 5 GHz: a 2.4 GHz group asks for no VHT width.
        if (channel > 14) {
            std::memcpy(entry->PeerVhtOperation, &port->Rlm.Vht.OwnOp, sizeof(entry->PeerVhtOperation));
        } else {
            std::memset(entry->PeerVhtOperation, 0, sizeof(entry->PeerVhtOperation));
        }
    }
    UCHAR flags = MAC_ENTRY_PHY_HT;
    P2P_GO_PORT_BLOCK& g = port->Go;
    g.GoPhyType = kPhyTypeHt;
    // The entry's VHT operation (width byte, centre segment 0) is what the group's channel requests
    // announce of its width: 80 MHz with its centre, or 160 MHz with its centre. Both are 5 GHz widths:
    // a group on 2.4 GHz keeps the operation it was given.
    if (vhtSwitch && goBand == 2) {
        flags |= MAC_ENTRY_PHY_VHT;
        g.GoPhyType = kPhyTypeVht;
        if (channel > 14) {
            entry->PeerVhtOperation[0] = kVhtWidth80;
            UCHAR centre = channel;
            Vht5GCentralChannelDecision(adapter, channel, BW_80, &centre);
            entry->PeerVhtOperation[1] = centre;
        }
    }
    const bool wide = adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3;
    if (wide && port->HeEnabled == 1 && (goBand == 2 || goBand == 3) && channel > 14) {
        flags |= MAC_ENTRY_PHY_VHT | MAC_ENTRY_PHY_HE;
        g.GoPhyType = kPhyTypeHe;
        if (goBand == 3) {
            entry->PeerVhtOperation[0] = kVhtWidth160;
            UCHAR centre = channel;
            Vht5GCentralChannelDecision(adapter, channel, BW_160, &centre);
            entry->PeerVhtOperation[1] = centre;
        }
    } else if (wide && port->HeEnabled == 1 && channel < 14) {
        flags |= MAC_ENTRY_PHY_HE;
        g.GoPhyType = kPhyTypeHe;
    }
    if (tookStationChannel && station != nullptr) {
        PMAC_TABLE_ENTRY ap = MlmeSyncMacTabMatchedRoleType(station, MAC_ENTRY_KIND_PEER);
        if (ap != nullptr) {
            g.GoPhyType = (ap->PhyModeFlags & MAC_ENTRY_PHY_HE) != 0    ? kPhyTypeHe
                          : (ap->PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0 ? kPhyTypeVht
                                                                        : kPhyTypeHt;
        }
    }
    // With the policy's PHY-mode lists, HT only on an HT-capable PHY mode of the port.
    const bool htMode = port->WirelessMode >= PHY_11ABGN_MIXED && port->WirelessMode <= PHY_11BE;
    if (adapter->ChannelLists.GoPreferredChPolicy == 1 && adapter->P2pBlock->GoPolicy.ListsCarryPhyModes == 1 && !htMode) {
        flags &= static_cast<UCHAR>(~MAC_ENTRY_PHY_HT);
    }
    // The legacy rate flags, default rate and operational bitmap from the rate bitmap.
    const USHORT bitmap = entry->SupportedRateBitmap;
    const bool ofdm = (bitmap & 0x3FC0) != 0;
    const bool cck = (bitmap & 0x000F) != 0;
    if (channel <= 14) {
        flags |= (ofdm ? MAC_ENTRY_PHY_ERP : 0) | (cck ? MAC_ENTRY_PHY_CCK : 0);
    } else if (ofdm) {
        flags |= MAC_ENTRY_PHY_OFDM;
    }
    entry->InitialTxRate = cck ? 0 : (ofdm ? 75 : 128);
    // The legacy-rate kind: 1 with OFDM on 2.4 GHz, 3 with OFDM only on 5 GHz, else 0.
    entry->NonHtPhyKind = (flags & MAC_ENTRY_PHY_ERP) != 0 ? 1 : (flags & MAC_ENTRY_PHY_OFDM) != 0 ? 3 : 0;
    entry->LegacyRateBitmap = static_cast<USHORT>(bitmap & 0x3FCF);
    if ((adapter->RegistryBlock.CertReg & 0x1) != 0) {
        entry->SupportedRateBitmap = 0x3FC0;
        entry->BasicRateBitmap = 0x0540;
        entry->InitialTxRate = 75;
        flags = 0x5A;
    }
    // As after an association, the flags are kept twice: the BSS information sends the copy.
    entry->PhyModeFlags = flags;
    entry->PhyModeFlagsCopy = flags;
}

// The channel request's completion: the start goes on with the port given with the request. A later
// channel request that took the radio first leaves the group without its channel: the start fails,
// and the OS's start task ends with that failure.
NTSTATUS StartGoCompletion(PMP_ADAPTER adapter, PMP_PORT port, PVOID context, NTSTATUS status)
{
    PMP_PORT go = context != nullptr ? static_cast<PMP_PORT>(context) : port;
    if (NT_SUCCESS(status)) {
        return P2pMsStartGoHdlr(go);
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "group owner start: its channel went to a later request (0x%08X)",
             static_cast<unsigned>(status));
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    (void)WdiEventSendStatusIndicationEx(adapter, &header, header.PortId, kStartApComplete, status, nullptr, 0,
                                         WDI_INDICATION_MODE_TASK_COMPLETION);
    return status;
}

}  // namespace

// ================================================================================================
// start
// ================================================================================================
UCHAR P2pGetGoBestPreferredChannel(PMP_ADAPTER adapter, PUCHAR channel, PUCHAR phyMode)
{
    if (adapter == nullptr || channel == nullptr || phyMode == nullptr) {
        return 0;
    }
    const MLME_CHANNEL_LISTS& lists = adapter->ChannelLists;
    if (lists.GoPreferredChPolicy != 1) {
        return 0;
    }
    const GO_PREFERRED_CHANNEL* pick = nullptr;
    const UCHAR count5 = lists.GoPreferred5G.Count;  // a u8 count never passes the 255 records
    if (lists.GoPreferredChannel != 0) {
        *channel = lists.GoPreferredChannel;
        *phyMode = lists.GoPreferredPhyMode;
        return 1;
    }
    if (count5 >= 2) {
        pick = &lists.GoPreferred5G.Records[lists.GoPreferred5G.Records[0].Channel == 165 ? 1 : 0];
    } else if (count5 == 1) {
        pick = &lists.GoPreferred5G.Records[0];
    } else if (lists.GoPreferred24G.Count != 0) {
        pick = &lists.GoPreferred24G.Records[0];
    }
    if (pick == nullptr) {
        return 0;
    }
    *channel = pick->Channel;
    *phyMode = pick->PhyMode;
    return 1;
}

NTSTATUS P2pMsStartGOReq(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || adapter->P2pBlock == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    const bool widePhy = adapter->WfdPhyMode == 2 || adapter->WfdPhyMode == 3;
    if (widePhy) {
        block->GoWidePhy = 1;
    }
    const NTSTATUS status = P2pMsStartGo(adapter, port, 0);
    if (widePhy && !NT_SUCCESS(status)) {
        block->GoWidePhy = 0;
    }
    return status;
}

NTSTATUS P2pMsStartGo(PMP_ADAPTER adapter, PMP_PORT port, UCHAR restart)
{
    // 1.
    if (adapter == nullptr || adapter->P2pBlock == nullptr || port == nullptr || port->PortType != WFD_GO ||
        (port->Go.GoStartState != GO_START_READY && !restart)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "group owner start refused: port type %u, start state %u",
                 port != nullptr ? static_cast<unsigned>(port->PortType) : 0u,
                 port != nullptr ? static_cast<unsigned>(port->Go.GoStartState) : 0u);
        return STATUS_INVALID_DEVICE_STATE;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    P2P_GO_PORT_BLOCK& g = port->Go;
    PMP_PORT station = adapter->PortList[0];
    const bool staUp = GoConnected(station);
    // 2.
    std::memcpy(port->Bssid, port->MacAddress, MAC_ADDR_LEN);
    port->Xmit.DefaultKeyIndex = 1;  // the group key's index: group-addressed frames go out under it
    port->P2pOsCapability[1] |= kGroupCapOwner;
    if ((port->P2pOsCapability[1] & kGroupCapCrossConnection) != 0) {
        g.GoIsHotspot = 1;
        port->Cfg.P2pMcc.P2pEcsaEnable = 0;
    }
    port->HotspotGo = g.GoIsHotspot;
    // 3-4.
    if (adapter->RegistryBlock.HotspotMCCTputOptimization != 0 &&
        (adapter->ChannelLists.GoPreferredChPolicy == 1 || !g.GoIsHotspot)) {
        (void)QZCmdUpdateMiracastMode(adapter, 1);
    }
    port->EcsaPresenceWaits = 0;
    if (adapter->RegistryBlock.HotspotMCCEnable == 0) {
        g.GoHotspotBand = 0;
    }
    // 5. The station's channel as the start found it, also kept as the port's station-channel record.
    if (station != nullptr) {
        g.GoStaChannelSnapshot = {station->Channel.Band, station->Channel.PrimaryChannel,
                                  station->Channel.CentreChannel, station->Channel.Bandwidth};
    }
    const P2P_GO_CHANNEL_SNAPSHOT& sta = g.GoStaChannelSnapshot;
    if (!restart && staUp && g.GoIsHotspot && (g.GoHotspotBand == BAND_24G || g.GoHotspotBand == BAND_5G)) {
        g.GoBandDiffersFromSta = sta.Band != g.GoHotspotBand ? 1 : 0;
    }
    port->P2pMs.StationBand = sta.Band;
    port->P2pMs.StationPrimary = sta.Primary;
    port->P2pMs.StationCentre = sta.Centre;
    port->P2pMs.StationBandwidth = sta.Bandwidth;
    g.OtherBand = g.GoBandDiffersFromSta;
    g.P2pGoBandwidth = port->Cfg.P2pMcc.P2pGoBand;
    // 6-7.
    const bool decided = GoChooseChannel(adapter, port, restart, station);
    P2pSetDefaultGOHt(adapter, port, restart);
    // 8.
    bool tookStation = decided && adapter->ChannelLists.GoPreferredChPolicy == 1 && block->GoPolicy.ChosenFromStation;
    if (staUp && !decided && !g.GoBandDiffersFromSta && StationChannelFollowable(sta)) {
        TakeChannel(port, sta.Primary);
        WriteOnce(port->Channel.PrimaryChannel, sta.Primary);
        port->Channel.CentreChannel = sta.Centre;
        WriteOnce(port->Channel.Band, sta.Band);  // the transmit path reads it
        tookStation = true;
    }
    // 9.
    if (DbdcChip(adapter) && sta.Band == BAND_6G && (!g.GoIsHotspot || g.GoHotspotBand == 255)) {
        WriteOnce(port->Channel.Band, BAND_24G);  // the transmit path reads it
        WriteOnce(port->Channel.PrimaryChannel, 11);
        port->Channel.CentreChannel = 11;
        WriteOnce(port->Channel.Bandwidth, BW_40);
        TakeChannel(port, 11);
    }
    // 10.
    if (restart) {
        port->EcsaInProgress = 0;
    }
    g.GoStartChannel[0] = port->Channel.PrimaryChannel;
    g.GoStartChannel[1] = port->Channel.CentreChannel;
    g.GoStartChannel[2] = port->Channel.Bandwidth;
    // 11-12.
    if (!restart) {
        ApSetWpaRsnIE(adapter, port, DOT11_AUTH_ALGO_RSNA_PSK, DOT11_CIPHER_ALGO_CCMP);
    }
    WriteOnce(port->OpMode, PORT_OP_MODE_GO);
    port->Cfg.RxCheckDupFrame = 0;  // a group owner delivers its clients' repeated frames
    P2pGoSwitchChannel(adapter, port);
    // 13.
    port->P2pGoActive = 1;
    g.BeaconStarted = 1;
    WriteOnce(port->Mlme.GoStarted, 1);  // the intake answers probe requests and the transmit path relays from now on
    // The port's group-owner flag: while it is set the transmit drain leaves the OS's queues to their
    // advance and a departing client leaves the group owner's own key in place.
    WriteOnce(port->WfdGoFlag, 1);
    block->GoPort = port;
    adapter->Ap.BeaconingPort = port;  // its access control list decides who may join
    MgntPktSendBeacon(port, restart ? TRUE : FALSE);
    g.GoStartState = GO_START_STARTED;
    SetBitsOnce(block->P2pRoleFlags, P2P_ROLE_GO_UP);
    // 14.
    if (staUp && !restart) {
        if (MultiChannelDecision(port)) {
            adapter->TwoChannelConcurrency = 1;
            const BOOLEAN dbdc = MultiBandEnableDbdcDecision(adapter, port, 1, port->Channel.Band);
            if (!DbdcChip(adapter)) {
                WriteOnce(adapter->Mlme.Cntl.DbdcActive, dbdc ? 1 : 0);
            }
            if (ReadOnce(adapter->Mlme.Cntl.DbdcActive) == 0) {
                WriteOnce(adapter->MccActive, 1);
            }
            adapter->ConcurrencyNewRole = kConcurrencyGoSecond;
        }
    } else {
        adapter->TwoChannelConcurrency = 0;
        WriteOnce(adapter->Mlme.Cntl.DbdcActive, 0);
        WriteOnce(adapter->MccActive, 0);
        adapter->ConcurrencyNewRole = 0;
    }
    // 15-16.
    PrepareOwnEntry(adapter, port, tookStation, station);
    PMP_PORT device = block->DevicePort;
    if (device != nullptr && device->PortType >= WFD_DEVICE && device->PortType <= WFD_CLIENT) {
        device->P2pDiscoStateBackup = device->P2pDiscoState;
    }
    // 17.
    if (port->NetworkActivation[0] == 0) {
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 1);
    }
    // 18.
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group owner %s on channel %u (centre %u, band %u)",
             restart ? "restarts" : "starts", static_cast<unsigned>(port->Channel.PrimaryChannel),
             static_cast<unsigned>(port->Channel.CentreChannel), static_cast<unsigned>(port->Channel.Band));
    if (restart) {
        (void)P2pMsEcsaGoHdlr(adapter, port);
        return STATUS_SUCCESS;
    }
    if (staUp && g.GoIsHotspot) {
        (void)QzCmdSetPowerCtrl(adapter, station, 0);
    }
    // The grant's channel is the group's primary channel, the one it beacons and listens on; the
    // width and centre channels of a wide group come from the port's own entry.
    const NTSTATUS requested =
        QzCmdChPrivilage(adapter, port, port->Channel.PrimaryChannel, static_cast<UCHAR>(port->Channel.Band),
                         CH_PRIVILEGE_REQUEST, kPrivilegeKindNone, kPrivilegeMs, StartGoCompletion, port, 0, 0);
    if (requested != STATUS_SUCCESS) {
        // A request the firmware refused or never answered (the wait's time-out) brings no grant, so
        // the completion that ends the start never runs: the start fails here, and the OS hears of it
        // from the start task's own failure.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_P2P, "group owner channel request failed: 0x%08X",
                 static_cast<unsigned>(requested));
        return NT_SUCCESS(requested) ? STATUS_UNSUCCESSFUL : requested;
    }
    return STATUS_SUCCESS;
}

NTSTATUS P2pGoBeaconToFirmware(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Stops at the first failure.
    NTSTATUS status = QzCmdSetBssInfo(adapter, port, 0);
    if (NT_SUCCESS(status)) {
        status = QzCmdSendStaRecRemove(adapter, 1, kStaRecAll, port->BssIndex);
    }
    if (NT_SUCCESS(status)) {
        const P2P_GO_TEMPLATE& t = adapter->P2pBlock->BeaconTemplate;
        port->CapabilityInfoLow = static_cast<UCHAR>(port->Go.CapabilityInfo);
        const ULONG body = t.Length > t.IeOffset ? t.Length - t.IeOffset : 0;
        status = QzCmdUpdateBeacon(adapter, port, 1, t.Frame + t.IeOffset, static_cast<USHORT>(body & 0xFFFF));
    }
    if (NT_SUCCESS(status) && !GoThirdGeneration(adapter)) {
        status = QzCmdPmIndicateBssCreated(adapter, port);
    }
    if (NT_SUCCESS(status)) {
        status = QzCmdSetBssRlmParam(adapter, port);
    }
    return status;
}

NTSTATUS P2pMsStartGoHdlr(PMP_PORT port)
{
    if (port == nullptr || port->Adapter == nullptr || port->Adapter->P2pBlock == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    // 1.
    (void)P2pEdcaParmDefault(adapter, port);
    // 2.
    NTSTATUS status = P2pGoBeaconToFirmware(adapter, port);
    // 3.
    if (NT_SUCCESS(status)) {
        status = QzCmdChPrivilegeRelease(adapter, port);
        PMP_PORT device = block->DevicePort;
        if (device != nullptr && device->NetworkActivation[0] == 0) {
            (void)QzCmdActivateDeactivateNetwork(adapter, device->BssIndex, 1);
        }
        if (port->Cfg.P2pMcc.Quota.SapStayTimeEnable == 1) {
            MultiChannelUpdateMCCStayTime(adapter);
        }
        if (!NT_SUCCESS(status)) {
            (void)MultiBandDisableDbdcDecision(adapter, port, 1);
        }
        WdiGeneratorEventP2PGroupOperatingChannel(adapter, port);
    }
    // 5. The decision record, the event-log entries and the templates are done before the OS hears
    // of the start: with the completion the OS may stop the group owner or power the device down, and
    // that tear-down runs on its own thread against the same port.
    block->GoDecision.State = 1;
    block->GoDecision.Port = port;
    LogEventP2PStartGO(adapter, port);
    LogEventP2PConnection(adapter, port);
    (void)GOUpdateBeaconFrame(adapter, port, 0);
    if (ProbeRspOffload(adapter, port)) {
        GOUpdateProbeRspFrame(adapter, port);
    }
    // 4. The start's completion, with the result, is the last thing the start does.
    WDI_MESSAGE_HEADER header = adapter->Wdi.CntlBlock.HeaderCopy;
    WdiEventSendStatusIndicationEx(adapter, &header, header.PortId, kStartApComplete, status, nullptr, 0,
                                   WDI_INDICATION_MODE_TASK_COMPLETION);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group owner started: 0x%08X", static_cast<unsigned>(status));
    return status;
}

// ================================================================================================
// stop
// ================================================================================================
VOID P2pMsStopGo(PMP_ADAPTER adapter, PMP_PORT port)
{
    PP2P_CTRL_BLOCK block = adapter != nullptr ? adapter->P2pBlock : nullptr;
    PMP_PORT device = block != nullptr ? MlmeSyncGetPortByType(adapter, WFD_DEVICE) : nullptr;
    if (block == nullptr || port == nullptr || port->PortType != WFD_GO || device == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "group owner stop: nothing to stop");
        if (adapter != nullptr) {
            LogEventStopGO(adapter);
        }
        return;
    }
    P2P_GO_PORT_BLOCK& g = port->Go;
    // 1-3.
    port->EcsaPresenceWaits = 0;
    PlatformIndicateTxAbortPendingPacketsByPort(adapter, static_cast<USHORT>(port->PortNumber));
    port->EcsaInProgress = 0;
    AdapterClearFlag(adapter, ADAPTER_FLAG_TX_HELD, __func__);
    WriteOnce(port->P2pNoaActive, 0);
    P2pStopOwnNoA(adapter, port);  // the group's own absences end with it: timers, holds, held frames
    port->P2pPresenceState = kPresenceIdle;
    ClearBitsOnce(block->P2pRoleFlags, kP2pBlockFlagsStop);
    // 4-5.
    if (port->Cfg.P2pMcc.AutoWfdBandEnable == 1) {
        port->P2pGroupChannel = 0;
        port->P2pOpChannel = 0;
        port->P2pOpChannelNegotiated = 0;
        device->P2pOpChannelNegotiated = 0;
    }
    block->GoPolicy.ChosenChannel = 0;
    block->GoPolicy.ChosenFromStation = 0;
    block->GoDecision = GO_DECISION_RECORD{};
    // 6-8.
    (void)QZCmdUpdateMiracastMode(adapter, 0);
    if (ProbeRspOffload(adapter, port)) {
        (void)QzCmdUpdateBeacon(adapter, port, kTemplateOffloadRemove, nullptr, 0);
    }
    g.GoBandDiffersFromSta = 0;
    g.GoIsHotspot = 0;
    g.GoHotspotBand = 0;
    port->HotspotGo = 0;
    // 9.
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_NOT_RESPONDING)) {
        port->P2pOsCapability[1] &= static_cast<UCHAR>(~kGroupCapOwner);
        WriteOnce(port->OpMode, PORT_OP_MODE_CLIENT);
        g.GoBytes[1] = 0;
    }
    // 10.
    UCHAR cancelled = 0;
    PlatformCancelTimer(&port->P2pGrp.GoTimer, &cancelled);
    PlatformCancelTimer(&port->P2pEcsaChSwitchTimer, &cancelled);
    PlatformCancelTimer(&port->P2pEcsaChSwitchTimeoutTimer, &cancelled);
    g.GoBytes[0] = 0;
    g.GoBytes[2] = 0;
    // 11.
    for (UCHAR i = 0; i < P2P_GROUP_TABLE_SIZE; ++i) {
        const LONG state = block->GroupTable[i].State;
        if (state == P2PSTATE_CLIENT_WPS || state == P2PSTATE_CLIENT_ASSOC || state == P2PSTATE_CLIENT_OPERATING) {
            (void)P2pGroupTabDelete(adapter, i, block->GroupTable[i].DeviceAddress);
        }
    }
    // 12.
    std::memset(port->Bssid, 0, sizeof(port->Bssid));
    std::memset(port->Ap.Ssid, 0, sizeof(port->Ap.Ssid));
    port->Ap.SsidLen = 0;
    port->P2pGoActive = 0;
    g.BeaconStarted = 0;
    WriteOnce(port->Mlme.GoStarted, 0);
    WriteOnce(port->WfdGoFlag, 0);
    if (block->GoPort == port) {
        block->GoPort = nullptr;
    }
    if (adapter->Ap.BeaconingPort == port) {
        adapter->Ap.BeaconingPort = nullptr;
    }
    g.GoStartState = GO_START_READY;
    ClearBitsOnce(block->P2pRoleFlags, P2P_ROLE_GO_UP);
    // 13-14.
    KOVAsetAntennaPath(adapter, 2, 2);
    if (adapter->TwoChannelConcurrency) {
        (void)MultiBandDisableDbdcDecision(adapter, port, 1);
        adapter->TwoChannelConcurrency = 0;
        if (!DbdcChip(adapter)) {
            WriteOnce(adapter->Mlme.Cntl.DbdcActive, 0);
        }
        WriteOnce(adapter->MccActive, 0);
        MCCCurrentTxRingModify(adapter, MCCFetchTxRingPauseSettings(port));
    }
    // 15. Failures are traced and the tear-down goes on.
    (void)QzCmdPmDisable(adapter, port);
    if (port->NetworkActivation[0] != 0) {
        (void)QzCmdActivateDeactivateNetwork(adapter, port->BssIndex, 0);
    }
    NTSTATUS status = QzCmdSendStaRecRemove(adapter, 1, kStaRecAll, port->BssIndex);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "station records of the group not removed: 0x%08X",
                 static_cast<unsigned>(status));
    }
    status = QzCmdSetBssInfo(adapter, port, 0);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "BSS information of the stop not sent: 0x%08X",
                 static_cast<unsigned>(status));
    }
    // 16.
    if (device->PortType >= WFD_DEVICE && device->PortType <= WFD_CLIENT) {
        if (P2pRestoreDiscoState(device) == P2P_ENABLE_LISTEN_ONLY && !QzCmdChPrivilegeHeld(adapter)) {
            (void)MlmeSyncP2pSetListenState(adapter, port, device->P2pListenChannel, 0, kListenMs, 1);
        }
    }
    // 17.
    LogEventStopGO(adapter);
}

VOID P2pGOHandleDBDCSwitch(PMP_ADAPTER adapter, PMP_PORT port, UCHAR keepFirmware)
{
    if (adapter == nullptr || port == nullptr || port->PortType != WFD_GO) {
        return;
    }
    const USHORT paths = ReadOnce(adapter->AntennaPath);
    const UCHAR low = static_cast<UCHAR>(paths & 0x0F);
    const UCHAR high = static_cast<UCHAR>((paths >> 4) & 0x0F);
    // 1. HT receive MCS.
    if (low == 1) {
        port->P2pHtCapability[4] = 0;
    } else if (low == 2) {
        port->P2pHtCapability[4] = 0xFF;
    } else if (low >= 3) {
        port->P2pHtCapability[4] = 0xFF;
        port->P2pHtCapability[5] = 0xFF;
    }
    // 2. Both VHT capability copies: the second stream by the receive and transmit counts.
    auto vhtMaps = [&](PVHT_CAP_IE cap) {
        auto second = [](USHORT& map, USHORT& highest, UCHAR count) {
            if (count < 2) {
                map = static_cast<USHORT>(map | 0x000C);
            } else {
                map = static_cast<USHORT>((map & ~0x000Cu) | 0x0008u);
                highest = static_cast<USHORT>((highest & 0xE000u) | 0x0362u);
            }
        };
        second(cap->RxMcsMap, cap->RxHighestRate, low);
        second(cap->TxMcsMap, cap->TxHighestRate, high);
    };
    vhtMaps(&port->Rlm.Vht.OwnCap);
    VHT_CAP_IE advertised{};
    std::memcpy(&advertised, port->P2pVhtCapability, sizeof(advertised));
    vhtMaps(&advertised);
    std::memcpy(port->P2pVhtCapability, &advertised, sizeof(advertised));
    // 3-4. HE: MCS 0-11 on the first stream; the second by the receive count.
    auto heMap = [&](USHORT& map) {
        map = static_cast<USHORT>((map & ~0x000Fu) | 0x0002u | (low < 2 ? 0x000Cu : 0x0008u));
    };
    heMap(port->Rlm.He.RxMcs80);
    heMap(port->Rlm.He.TxMcs80);
    UCHAR nssMap[4] = {};
    heInitMcsMapByNss(adapter, nssMap);
    port->Rlm.He.RxMcs80 = static_cast<USHORT>(nssMap[0] | (nssMap[1] << 8));
    port->Rlm.He.TxMcs80 = static_cast<USHORT>(nssMap[2] | (nssMap[3] << 8));
    // 5.
    if (!keepFirmware) {
        (void)QzCmdSetBssInfo(adapter, port, 0);
        (void)GOUpdateBeaconFrame(adapter, port, 0);
        if (ProbeRspOffload(adapter, port)) {
            GOUpdateProbeRspFrame(adapter, port);
        }
    }
}
