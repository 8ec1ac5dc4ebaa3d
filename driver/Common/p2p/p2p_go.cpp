// The Wi-Fi Direct group channel and the group owner's PHY defaults.
#include "Common/p2p/p2p_go.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeinfo_rate.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_scan.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2p_txstatus.h"
#include "Common/p2p/p2pms.h"
#include "Common/rlm_vht.h"
#include "hal/common/phy_cfg.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Fallback channels for the automatic band. P2pAutoBandUpdateGroupChannel also uses 11 as the
// limit below which a group moves straight to 157.
constexpr UCHAR kAutoChannel24 = 11;
constexpr UCHAR kAutoChannel5 = 157;
// Mask of the two role bits in MccRoleBits. P2pGoSwitchChannel leaves its non-VHT 40 MHz switch
// alone while both are set.
constexpr ULONG kMccBothRoles = 0x3;
constexpr ULONG kMccRoleBit1 = 0x2;
// Direction codes for MultiChannelSetCentralCh: 1 when the centre lies above the primary, 3 when
// it lies below.
constexpr UCHAR kExtensionAbove = 1;
constexpr UCHAR kExtensionBelow = 3;

// Channel 0 is excluded because it ends the channel lists and stands for no channel.
bool Is24(UCHAR channel) { return channel != 0 && channel <= 14; }
bool IsClean5(UCHAR channel) { return channel > 14 && !ScanIsDfsChannel(channel); }

// Accepts a null port and reports it as not connected, so callers can pass a port pointer or a
// lookup result without testing it first.
bool GoPortConnected(PMP_PORT port)
{
    return port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0;
}

bool Port0Connected(PMP_ADAPTER adapter) { return GoPortConnected(adapter->PortList[0]); }

// Records that the group channel was moved to suit a peer, but only while port 0 is connected.
// StationChannelAllows then refuses to pull the group back onto the station's channel, and
// WidthFromSettings clears the flag.
void SetGroupChannelChanged(PMP_ADAPTER adapter)
{
    if (adapter->P2pBlock != nullptr && Port0Connected(adapter)) {
        adapter->P2pBlock->GroupChannelChanged = 1;
    }
}

// Collects the listed channels (up to the first 0) that pass the test, in list order.
template <typename Pred>
ULONG Candidates(const UCHAR* list, UCHAR* out, Pred pred)
{
    // The output needs room for P2P_CHANNEL_LIST_MAX entries, since every listed channel may pass.
    // A return of 0 means nothing was written, and the caller must not draw from the array.
    ULONG count = 0;
    for (ULONG i = 0; i < P2P_CHANNEL_LIST_MAX && list[i] != 0; ++i) {
        if (pred(list[i])) {
            out[count++] = list[i];
        }
    }
    return count;
}

// Picks a candidate by a random octet modulo the count: octet 200 with 3 candidates gives index 2,
// the third one. The count must not be 0, as the modulo would divide by zero.
UCHAR Draw(PMP_ADAPTER adapter, const UCHAR* candidates, ULONG count)
{
    return candidates[RandomOctetGet(adapter) % count];
}

}  // namespace

// A null or empty list gives FALSE here, unlike in P2pCheckChannelList, so callers that accept an
// empty list test for it first. Channel 0 never matches, because a 0 entry ends the loop before
// the comparison.
BOOLEAN P2pIsPeerSupportGroupChannel(UCHAR channel, const UCHAR* list)
{
    if (list == nullptr) {
        return FALSE;
    }
    for (ULONG i = 0; i < P2P_CHANNEL_LIST_MAX && list[i] != 0; ++i) {
        if (list[i] == channel) {
            return TRUE;
        }
    }
    return FALSE;
}

// Tells whether the peer and the adapter's country channel list have at least one channel in
// common; the first match is enough. A null or empty peer list places no restriction and counts as
// a match.
BOOLEAN P2pCheckChannelList(PMP_ADAPTER adapter, const UCHAR* list)
{
    if (list == nullptr || list[0] == 0) {
        return TRUE;
    }
    // The stored count is capped at DOMAIN_CHANNEL_MAX so that it cannot drive the loop beyond
    // that many entries.
    const UCHAR count = adapter->Country.ChannelListCount <= DOMAIN_CHANNEL_MAX ? adapter->Country.ChannelListCount
                                                                                : DOMAIN_CHANNEL_MAX;
    for (ULONG i = 0; i < P2P_CHANNEL_LIST_MAX && list[i] != 0; ++i) {
        for (UCHAR k = 0; k < count; ++k) {
            if (adapter->Country.ChannelList[k].Channel == list[i]) {
                return TRUE;
            }
        }
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "no common channel with the peer (first listed %u)",
             static_cast<unsigned>(list[0]));
    return FALSE;
}

// Chooses a group channel the peer can use and may change band to do so. With port 0 connected,
// the present group channel is the starting point; otherwise a fresh one is taken from the
// settings first. An empty peer list or a channel already on the list ends the search without
// setting GroupChannelChanged.
void P2pAutoBandUpdateGroupChannel(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerChannelList)
{
    if (adapter == nullptr || port == nullptr || peerChannelList == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "automatic band: no port or no channel list");
        return;
    }
    // Without a connection on port 0 there is no channel to stay on, so the start is 36 or the
    // current AbCleanChannel. This must come before the group channel is read for the comparison
    // with the list.
    if (!Port0Connected(adapter)) {
        port->P2pGroupChannel = port->Cfg.P2pMcc.P2pGoBand == P2P_GO_BAND_CHANNEL_36
                                    ? 36
                                    : ReadOnce(adapter->ChannelLists.AbCleanChannel);
    }
    const UCHAR group = port->P2pGroupChannel;
    if (peerChannelList[0] == 0 || P2pIsPeerSupportGroupChannel(group, peerChannelList)) {
        return;
    }
    UCHAR candidates[P2P_CHANNEL_LIST_MAX];
    ULONG count = 0;
    UCHAR choice = 0;
    // A group on channel 11 or lower goes directly to 157 without a candidate search. Channels 12
    // to 14 take the other branch together with the 5 GHz ones.
    if (group <= kAutoChannel24) {
        choice = kAutoChannel5;
    } else {
        // Order of preference: a listed 5 GHz channel without DFS, then 11, then a listed 2.4 GHz
        // channel, then 157. From group 36, the list {1, 6, 40} gives 40, the list {1, 11} gives
        // 11, and the list {1, 6} draws between 1 and 6.
        count = Candidates(peerChannelList, candidates, IsClean5);
        if (count == 0) {
            // This value is final only if the peer lists 11. Otherwise the choice made further
            // down replaces it.
            port->P2pGroupChannel = kAutoChannel24;
            if (P2pIsPeerSupportGroupChannel(kAutoChannel24, peerChannelList)) {
                SetGroupChannelChanged(adapter);
                return;
            }
            count = Candidates(peerChannelList, candidates, Is24);
            if (count == 0) {
                choice = kAutoChannel5;
            }
        }
        // The count is also 0 when 157 was chosen as the last resort, so this test protects Draw
        // from an empty array.
        if (count != 0) {
            choice = Draw(adapter, candidates, count);
        }
    }
    if (choice != 0) {
        port->P2pGroupChannel = choice;
        SetGroupChannelChanged(adapter);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "automatic band: group channel %u -> %u",
             static_cast<unsigned>(group), static_cast<unsigned>(port->P2pGroupChannel));
}

// Like the automatic variant, but it stays in the group's present band and does not set
// GroupChannelChanged. If the peer lists no channel of that band, the group channel becomes 0,
// which callers must be ready for.
void P2pCheckAndUpdateGroupChannel(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* peerChannelList)
{
    if (adapter == nullptr || port == nullptr || peerChannelList == nullptr) {
        return;
    }
    const UCHAR group = port->P2pGroupChannel;
    if (peerChannelList[0] == 0 || P2pIsPeerSupportGroupChannel(group, peerChannelList)) {
        return;
    }
    // The band is fixed before the group channel is overwritten. A group channel of 0 counts as
    // 2.4 GHz here.
    const bool band24 = group <= 14;
    UCHAR candidates[P2P_CHANNEL_LIST_MAX];
    const ULONG count =
        Candidates(peerChannelList, candidates, [band24](UCHAR channel) { return (channel <= 14) == band24; });
    // For group 6 and the list {1, 11, 36} the candidates are {1, 11}; a random octet of 7 gives 7
    // % 2 = 1 and so channel 11. The count test also keeps Draw from dividing by zero.
    port->P2pGroupChannel = count != 0 ? Draw(adapter, candidates, count) : 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group channel %u -> %u against the peer's list",
             static_cast<unsigned>(group), static_cast<unsigned>(port->P2pGroupChannel));
}

// Turns the primary, centre and VHT values held in the port into a bandwidth and a band. It relies
// on P2pGoVhtOn, VhtBandwidthMode and the HT capability, which P2pSetDefaultGOHt prepares, so that
// must run first for a new group.
VOID P2pGoSwitchChannel(PMP_ADAPTER adapter, PMP_PORT goPort)
{
    if (adapter == nullptr || goPort == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    PORT_CHANNEL_INFO& ch = goPort->Channel;
    if (goPort->P2pGoVhtOn) {
        // Mode 1 selects 80 MHz, and mode 0 selects 40 or 20 MHz by the 40 MHz bit of the HT
        // capability. With another mode, such as the 2 that FollowStationLink stores for 160 MHz,
        // the bandwidth already in the channel stays.
        if (goPort->Go.VhtBandwidthMode == 1) {
            ch.Bandwidth = BW_80;
        } else if (goPort->Go.VhtBandwidthMode == 0) {
            ch.Bandwidth = (goPort->P2pHtCapability[0] & 0x02) != 0 ? BW_40 : BW_20;
        }
        DecideMaxTxRxProcessNumber(goPort);
        // The position is only used for the trace line; the channel settings do not depend on it.
        UCHAR location = 0;
        GetPrimaryChannelLocation(nullptr, ch.PrimaryChannel, ch.Bandwidth, ch.CentreChannel, &location);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_P2P, "group owner primary %u at position %u of centre %u",
                 static_cast<unsigned>(ch.PrimaryChannel), static_cast<unsigned>(location),
                 static_cast<unsigned>(ch.CentreChannel));
    } else if (ch.CentreChannel != ch.PrimaryChannel) {
        // Without VHT, a centre different from the primary means 40 MHz: primary 36 with centre 38
        // passes the code for above. While both role bits are set, the bandwidth and centre stay
        // as they are.
        if ((block->MccRoleBits & kMccBothRoles) != kMccBothRoles) {
            ch.Bandwidth = BW_40;
            DecideMaxTxRxProcessNumber(goPort);
            MultiChannelSetCentralCh(adapter, goPort, ch.CentreChannel,
                                     ch.CentreChannel > ch.PrimaryChannel ? kExtensionAbove : kExtensionBelow, 1);
        }
    } else {
        ch.Bandwidth = BW_20;
        DecideMaxTxRxProcessNumber(goPort);
        ch.PrimaryChannel = goPort->P2pOpChannel;
    }
    // The bit is cleared on each path through the switch, and only after the test above has read
    // both role bits. Clearing it earlier would make that test always pass.
    block->MccRoleBits &= ~kMccRoleBit1;
    // The band follows the centre channel, so the centre must be final by this point.
    ch.Band = ch.CentreChannel > 14 ? BAND_5G : BAND_24G;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group owner on %u, centre %u, width code %u",
             static_cast<unsigned>(ch.PrimaryChannel), static_cast<unsigned>(ch.CentreChannel),
             static_cast<unsigned>(ch.Bandwidth));
}

// ================================================================================================
// group-owner PHY defaults
// ================================================================================================
namespace {

// HT Capabilities body: information (u16) at 0, A-MPDU parameters at 2, MCS set at 3..18, extended
// capabilities (u16) at 19. HT Operation body: primary channel at 0, information byte at 1.
constexpr ULONG kHtMcs = 3;
constexpr ULONG kHtOpPrimary = 0;
constexpr ULONG kHtOpInfo = 1;
// Bit 2 of the HT Operation information byte announces a width beyond 20 MHz. Bits 0 and 1 hold
// the secondary channel offset, hence the 0x07 masks that clear both together.
constexpr UCHAR kHtOpWidth = 0x04;
constexpr UCHAR kSecondaryAbove = 1;
constexpr UCHAR kSecondaryBelow = 3;
// P2pCertLevel at or above this value makes P2pSetDefaultGOHt settle on 20 MHz even when a wide
// result was found.
constexpr UCHAR kCertMode = 32;

// Writes the bandwidth and then recomputes the process numbers, in that order. Width changes in
// the defaults below go through here so that the two stay in step.
void SetWidth(PMP_PORT go, UCHAR width)
{
    WriteOnce(go->Channel.Bandwidth, width);
    DecideMaxTxRxProcessNumber(go);
}

// The adapter's HT configuration word: the stream count in the low 4 bits (the antenna setting's
// first path count); bit 8 would forbid 40 MHz on 2.4 GHz and bit 9 on 5 GHz, which no setting of
// this adapter asks for.
constexpr ULONG kHtConfigNo40On24 = 0x100;
constexpr ULONG kHtConfigNo40On5 = 0x200;
ULONG HtConfigWord(PMP_ADAPTER adapter) { return ReadOnce(adapter->AntennaPath) & 0x0Fu; }
UCHAR GoStreamCount(PMP_ADAPTER adapter) { return static_cast<UCHAR>(HtConfigWord(adapter) & 0x0F); }

// The 40 MHz pair of a 5 GHz primary: above, below, or none (20 MHz).
UCHAR Secondary5(UCHAR primary)
{
    // The default covers the upper halves of the pairs, such as 40, 48, 153 and 161, but also any
    // number not listed. The caller must therefore pass a real 5 GHz primary.
    switch (primary) {
    case 36: case 44: case 52: case 60: case 100: case 108: case 116: case 124: case 132: case 149: case 157:
        return kSecondaryAbove;
    case 140: case 165: case 169: case 173:
        return 0;
    default:
        return kSecondaryBelow;
    }
}

// Sets the 40 MHz capability bit, the offset and width bits of the operation byte, and the centre.
// Primary 36 with the pair above gives low bits 0x05 and centre 38; primary 40 with the pair below
// gives 0x07 and the same centre. Channel.Bandwidth is left to the caller.
void Set40(PMP_PORT go, UCHAR offset)
{
    go->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] |= DOT11_HT_CAP_40MHZ;
    go->P2pHtOperation[kHtOpInfo] =
        static_cast<UCHAR>((go->P2pHtOperation[kHtOpInfo] & ~0x07u) | offset | kHtOpWidth);
    go->Channel.CentreChannel =
        static_cast<UCHAR>(offset == kSecondaryAbove ? go->Channel.PrimaryChannel + 2 : go->Channel.PrimaryChannel - 2);
}

// The 5 GHz rule: 40 MHz when the primary has a pair; FALSE when it stays at 20 MHz.
bool Apply40On5(PMP_PORT go)
{
    const UCHAR offset = Secondary5(go->Channel.PrimaryChannel);
    if (offset == 0) {
        return false;
    }
    Set40(go, offset);
    SetWidth(go, BW_40);
    return true;
}

// The 2.4 GHz rule: the pair above when the channel plan allows it, else the pair below.
bool Apply40On24(PMP_ADAPTER adapter, PMP_PORT go)
{
    const UCHAR primary = go->Channel.PrimaryChannel;
    UCHAR offset = 0;
    // The channel plan is asked about the centre of each pair: for primary 11, first 13 and then
    // 9. The test for a primary above 2 keeps the subtraction from reaching 0 or wrapping around
    // in a UCHAR.
    if (KOVACheck40MhzChannels(adapter, static_cast<UCHAR>(primary + 2), primary)) {
        offset = kSecondaryAbove;
    } else if (primary > 2 && KOVACheck40MhzChannels(adapter, static_cast<UCHAR>(primary - 2), primary)) {
        offset = kSecondaryBelow;
    }
    if (offset == 0) {
        return false;
    }
    Set40(go, offset);
    // Unlike the 5 GHz rule, this one does not write Channel.Bandwidth. P2pGoSwitchChannel can
    // widen the port later because the centre now differs from the primary.
    go->P2pGoWidthSetting = 2;
    return true;
}

// Takes back the capability and operation bits that Set40 sets. The centre channel and
// Channel.Bandwidth are not touched, so a caller that needs a full return to 20 MHz must reset
// those itself.
void Narrow20(PMP_PORT go)
{
    go->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] &= static_cast<UCHAR>(~DOT11_HT_CAP_40MHZ);
    go->P2pHtOperation[kHtOpInfo] &= static_cast<UCHAR>(~0x07u);
}

// Keeps the outcome of the decision in the control block. The band comes from the group channel
// and the number from the operating channel, so both must be up to date before the call.
void RecordGo(PP2P_CTRL_BLOCK block, PMP_PORT go, ULONG width, UCHAR phyClass)
{
    GO_DECISION_RECORD& r = block->GoDecision;
    r.Band5 = go->P2pGroupChannel > 14 ? 1 : 0;
    r.Channel = go->P2pOpChannel;
    r.Width = width;
    r.PhyClass = phyClass;
}

// A class of the policy with its PHY mode, bandwidth and width setting; widthSetting 0xFF keeps it.
struct PolicyClassRow {
    UCHAR Band5;
    UCHAR PhyClass;  // 0xFF: any other class
    UCHAR PhyMode;
    UCHAR Bandwidth;
    UCHAR WidthSetting;
};

// Path P: the PHY mode and bandwidth a chosen class asks for.
constexpr PolicyClassRow kPolicyClasses[] = {
    {0, 0, 1, 0, 0},    {0, 1, 0, 0, 0},    {0, 3, 7, 1, 0xFF}, {0, 0xFF, 7, 0, 0xFF},
    {1, 0, 2, 0, 0},    {1, 1, 8, 0, 0xFF}, {1, 2, 8, 1, 0xFF}, {1, 3, 11, 0, 0xFF},
    {1, 4, 11, 1, 0xFF}, {1, 0xFF, 11, 2, 0xFF},
};

// The first matching row wins, so in each band the 0xFF row must stay behind the exact ones. On
// 2.4 GHz, class 2 has no row of its own and falls to mode 7 with bandwidth 0; on 5 GHz, class 5
// falls to mode 11 with bandwidth 2.
const PolicyClassRow& PolicyClass(UCHAR band5, UCHAR phyClass)
{
    for (const PolicyClassRow& row : kPolicyClasses) {
        if (row.Band5 == band5 && (row.PhyClass == phyClass || row.PhyClass == 0xFF)) {
            return row;
        }
    }
    return kPolicyClasses[3];
}

// Path A with a chosen class: the width the class allows on the station's channel. Returns whether
// the result counts as wide.
bool ApplyChosenClassSameChannel(PMP_ADAPTER adapter, PMP_PORT go, UCHAR phyClass)
{
    P2P_GO_PORT_BLOCK* g = &go->Go;
    // The channel starts as plain 20 MHz with the centre on the primary. The width rules below
    // move the centre only when a pair is found.
    WriteOnce(go->Channel.PrimaryChannel, go->P2pOpChannel);
    go->Channel.CentreChannel = go->P2pOpChannel;
    const bool band5 = go->P2pOpChannel > 14;
    UCHAR mode = 0;
    bool wide = false;
    g->P2pGoBandwidth = 0;
    if (!band5) {
        switch (phyClass) {
        case 0: mode = 1; go->P2pGoWidthSetting = 0; break;
        case 1: mode = 0; go->P2pGoWidthSetting = 0; break;
        case 3:
            mode = 9;
            wide = Apply40On24(adapter, go);
            g->P2pGoBandwidth = wide ? 1 : 0;
            break;
        default: mode = 9; Narrow20(go); break;
        }
    } else {
        switch (phyClass) {
        case 0: mode = 2; go->P2pGoWidthSetting = 0; break;
        case 1: mode = 8; Narrow20(go); break;
        case 2: case 4: mode = 11; wide = Apply40On5(go); break;
        // The 40 MHz values are applied but the result is dropped, so wide stays false.
        // P2pSetDefaultGOHt then saves these values and narrows the port to 20 MHz.
        case 3: mode = 11; (void)Apply40On5(go); break;
        case 5:
            mode = 11;
            // 80 MHz is built on top of a 40 MHz pair, so a primary without one, such as 165,
            // stays at 20 MHz. The pair rule has already set BW_40 and a 40 MHz centre; the 80 MHz
            // width and centre must be written after it.
            if (Apply40On5(go)) {
                go->P2pGoVhtOn = 1;
                SetWidth(go, BW_80);
                g->P2pGoBandwidth = 2;
                g->VhtBandwidthMode = 1;
                UCHAR centre = 0;
                Vht5GCentralChannelDecision(adapter, go->Channel.PrimaryChannel, BW_80, &centre);
                go->Channel.CentreChannel = centre;
                wide = true;
            }
            break;
        default: mode = 11; break;
        }
    }
    (void)MlmeInfoApplyPhyMode(adapter, go, mode);
    return wide;
}

// Decides whether the station's channel may host the group at all. It refuses an unknown band, DFS
// channels, channels 12 to 14, and any case where the group channel was just moved for a peer.
// P2pBlock must not be null, which P2pSetDefaultGOHt checks on entry.
bool StationChannelAllows(PMP_ADAPTER adapter, PMP_PORT go)
{
    const P2P_MS_BLOCK& ms = go->P2pMs;
    if (ms.StationBand != BAND_24G && ms.StationBand != BAND_5G) {
        return false;
    }
    if (ms.StationBand == BAND_5G && ScanIsDfsChannel(ms.StationPrimary)) {
        return false;
    }
    if (ms.StationBand == BAND_24G && ms.StationPrimary >= 12 && ms.StationPrimary <= 14) {
        return false;
    }
    // Sharing would overwrite the group channel with the station's and so undo the move made for
    // the peer.
    return adapter->P2pBlock->GroupChannelChanged == 0;
}

// Path N: a connection the group owner can share its channel with.
bool CanShareStationChannel(PMP_ADAPTER adapter, PMP_PORT go)
{
    if (!StationChannelAllows(adapter, go)) {
        return false;
    }
    // A directly connected station port qualifies only if its link is not 160 MHz wide and
    // OtherBand is 0.
    PMP_PORT station = adapter->P2pBlock->StationPort;
    if (station != nullptr && GoPortConnected(station) && station->OpMode == PORT_OP_MODE_STATION &&
        go->P2pMs.StationBandwidth != BW_160 && go->Go.OtherBand == 0) {
        return true;
    }
    // On newer NDIS versions a connected port in either of the first two P2P roles is enough, even
    // if the station test above failed.
    if (adapter->CommonBlock != nullptr && adapter->CommonBlock->NdisVersion > NDIS_VERSION_629) {
        for (UCHAR role = 0; role < 2; ++role) {
            if (GoPortConnected(MlmeSyncGetP2pRolePort(adapter, role))) {
                return true;
            }
        }
    }
    return false;
}

// Path A without a chosen class: the group owner follows the station link's HT and VHT operation.
// Returns whether the result counts as wide.
bool FollowStationLink(PMP_ADAPTER adapter, PMP_PORT go, UCHAR* phyClass, bool* done)
{
    P2P_GO_PORT_BLOCK* g = &go->Go;
    PMP_PORT station = adapter->P2pBlock->StationPort;
    // The peer entry of the station port holds the HT and VHT elements of the access point, which
    // are the model for the group owner.
    PMAC_TABLE_ENTRY ap = station != nullptr ? MlmeSyncMacTabMatchedRoleType(station, MAC_ENTRY_KIND_PEER) : nullptr;
    const bool band24 = go->P2pGroupChannel < 15;
    // Without an HT link there is nothing to copy. The decision is recorded with width 0, and the
    // false result makes the caller settle on 20 MHz.
    if (ap == nullptr || (ap->PhyModeFlags & MAC_ENTRY_PHY_HT) == 0) {
        g->P2pGoBandwidth = go->P2pMs.StationBandwidth;
        *phyClass = band24 ? 1 : 0;
        RecordGo(adapter->P2pBlock, go, 0, *phyClass);
        *done = true;
        return false;
    }
    const UCHAR opInfo = ap->PeerHtOperation[kHtOpInfo];
    const bool station40 = (opInfo & kHtOpWidth) != 0;
    // Only the 40 MHz bit is taken over; the other capability bits keep the group owner's own
    // defaults.
    go->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] =
        static_cast<UCHAR>((go->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] & ~DOT11_HT_CAP_40MHZ) |
                           (ap->PeerHtCapability[DOT11_HT_CAP_INFO_OFFSET] & DOT11_HT_CAP_40MHZ));
    // Offset and width are copied together, so the secondary channel lies on the same side as the
    // station's. Low bits 0x05, for example, mean 40 MHz with the secondary above.
    go->P2pHtOperation[kHtOpInfo] = static_cast<UCHAR>((go->P2pHtOperation[kHtOpInfo] & ~0x07u) | (opInfo & 0x07u));
    g->P2pGoBandwidth = 0;
    bool wide = station40;
    if (station40) {
        go->P2pGoWidthSetting = 2;
        SetWidth(go, BW_40);
        g->P2pGoBandwidth = 1;
    }
    bool vhtCopied = false;
    if (go->P2pOpChannel > 14 && (ap->PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0) {
        std::memcpy(go->P2pVhtCapability, ap->PeerVhtCapability, P2P_VHT_CAP_LEN);
        std::memcpy(go->P2pVhtOperation, ap->PeerVhtOperation, P2P_VHT_OP_LEN);
        go->P2pGoWidthSetting = 2;
        go->P2pGoVhtOn = 1;
        vhtCopied = true;
        wide = true;
        // The VHT bandwidth mode follows the link's VHT width too: the channel switch of the start widens
        // the group owner by it, and one left from an earlier start at 80 MHz would widen a group
        // owner that follows a 20 MHz link to 80 MHz while its beacons announce 20 MHz.
        switch (ap->PeerVhtOperation[0]) {
        case 1: SetWidth(go, BW_80); g->P2pGoBandwidth = 2; g->VhtBandwidthMode = 1; break;
        case 0: {
            // VHT width 0 covers both 20 and 40 MHz, so the 40 MHz bit copied from the access
            // point decides between them.
            const UCHAR w = (go->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] & DOT11_HT_CAP_40MHZ) != 0 ? 1 : 0;
            SetWidth(go, w);
            g->P2pGoBandwidth = w;
            g->VhtBandwidthMode = 0;
            break;
        }
        case 2: SetWidth(go, BW_160); g->P2pGoBandwidth = 3; g->VhtBandwidthMode = 2; break;
        default: break;
        }
    }
    // Derives the class to record. On 5 GHz, VHT gives 5 because the caller has set both channels
    // to the station's primary, so the copy above has run; HT gives 2 at 40 MHz and 1 at 20 MHz.
    // On 2.4 GHz the values are 3 and 2.
    if (!band24 && (ap->PhyModeFlags & MAC_ENTRY_PHY_VHT) != 0) {
        *phyClass = static_cast<UCHAR>(4 + (vhtCopied ? 1 : 0));
    } else if ((go->P2pHtOperation[kHtOpInfo] & kHtOpWidth) != 0) {
        *phyClass = static_cast<UCHAR>(2 + (band24 ? 1 : 0));
    } else {
        *phyClass = static_cast<UCHAR>(1 + (band24 ? 1 : 0));
    }
    RecordGo(adapter->P2pBlock, go, g->P2pGoBandwidth, *phyClass);
    return wide;
}

// Path E: the width from the group owner's bandwidth setting. Returns whether a wide result held.
bool WidthFromSettings(PMP_ADAPTER adapter, PMP_PORT go)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    P2P_GO_PORT_BLOCK* g = &go->Go;
    // The mark that the group channel was moved is used up here, so that a later start can
    // consider the station's channel again.
    if (GoPortConnected(block->StationPort) && block->GroupChannelChanged) {
        block->GroupChannelChanged = 0;
    }
    bool want40 = false;
    bool want80 = false;
    bool want160 = false;
    // Bandwidth codes are 1 for 40, 2 for 80 and 3 for 160 MHz, and they count only on 5 GHz. On
    // 2.4 GHz all three wishes stay false.
    if (g->P2pGoBandwidth != 0 && go->P2pOpChannel > 14) {
        want80 = g->P2pGoBandwidth == 2;
        want160 = g->P2pGoBandwidth == 3;
        want40 = !want80 && !want160;
    }
    // Everything starts again from 20 MHz, so a width left from an earlier start cannot survive
    // when no rule below widens the port.
    SetWidth(go, BW_20);
    WriteOnce(go->Channel.PrimaryChannel, go->P2pOpChannel);
    go->Channel.CentreChannel = go->P2pOpChannel;
    const ULONG htConfig = HtConfigWord(adapter);
    const GO_CHANNEL_POLICY& policy = block->GoPolicy;
    if (go->P2pOpChannel <= 14) {
        const bool policyNoModes =
            adapter->ChannelLists.GoPreferredChPolicy == 1 && policy.FollowStation == 1 && policy.ListsCarryPhyModes == 0;
        if ((htConfig & kHtConfigNo40On24) == 0 && go->P2pOpChannel < 12 && !policyNoModes) {
            (void)Apply40On24(adapter, go);
        }
        RecordGo(block, go, 0, policy.ChosenPhyClass);
        // On 2.4 GHz this path always reports no wide result, so the caller narrows to 20 MHz. Any
        // 40 MHz values set just above remain only in the copy that P2pDefaultGOHtBackupRestore
        // saves.
        return false;
    }
    bool wide = false;
    if ((htConfig & kHtConfigNo40On5) == 0) {
        if (Apply40On5(go)) {
            // A pair alone does not count as wide. With bandwidth code 0 the 40 MHz values are
            // applied, but the false result makes the caller save and then remove them.
            wide = want40 || want80 || want160;
        } else {
            want40 = want80 = want160 = false;
        }
        if (want80 || want160) {
            go->P2pGoVhtOn = 1;
            UCHAR centre80 = 0;
            Vht5GCentralChannelDecision(adapter, go->Channel.PrimaryChannel, BW_80, &centre80);
            // The VHT operation starts with width 1 and the 80 MHz centre for both widths. For 160
            // MHz the third byte then adds the 160 MHz centre, which is how the standard tells the
            // two apart: primary 36 has 80 MHz centre 42 and 160 MHz centre 50.
            go->P2pVhtOperation[0] = 1;
            go->P2pVhtOperation[1] = centre80;
            if (want80) {
                g->VhtBandwidthMode = 1;
                SetWidth(go, BW_80);
                go->Channel.CentreChannel = centre80;
            } else {
                UCHAR centre160 = 0;
                Vht5GCentralChannelDecision(adapter, go->Channel.PrimaryChannel, BW_160, &centre160);
                go->P2pGoWidthSetting = 2;
                ULONG info = 0;
                // The capability is a byte array, so it is copied to a ULONG and back instead of
                // being accessed through a cast pointer.
                std::memcpy(&info, go->P2pVhtCapability, sizeof(info));
                // Bits 2 and 3 form the supported width field, which becomes 1 for 160 MHz
                // support; bit 6 announces the short guard interval at that width.
                info = (info & ~0x08u) | 0x04u | 0x40u;
                std::memcpy(go->P2pVhtCapability, &info, sizeof(info));
                SetWidth(go, BW_160);
                go->P2pVhtOperation[2] = centre160;
                go->Channel.CentreChannel = centre160;
            }
        }
    }
    RecordGo(block, go, go->Channel.Bandwidth, policy.ChosenPhyClass);
    return wide;
}

}  // namespace

// Prepares the channel, HT, VHT and EDCA values of a group owner before it starts. Defaults come
// first, then one path picks channel and width, and last a missing wide result or certification
// brings everything to 20 MHz. The operating channel, the station data in P2pMs and the policy
// must be filled in beforehand. A nonzero clearVht zeroes the VHT elements when the group follows
// a station on 2.4 GHz.
void P2pSetDefaultGOHt(PMP_ADAPTER adapter, PMP_PORT go, UCHAR clearVht)
{
    if (adapter == nullptr || go == nullptr || adapter->P2pBlock == nullptr) {
        return;
    }
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    P2P_GO_PORT_BLOCK* g = &go->Go;
    // The HT and VHT elements the group owner's frames carry follow its PHY mode.
    go->P2pHtOn = go->WirelessMode >= PHY_11ABGN_MIXED && go->WirelessMode <= PHY_11BE ? 1 : 0;
    go->P2pVhtOn = go->WirelessMode >= PHY_11VHT && go->WirelessMode <= PHY_11BE && go->Cfg.VhtEnabled ? 1 : 0;
    // 1-2. HT defaults.
    go->P2pGoVhtOn = 0;
    // An operating channel of 0 means none was set, and the group channel then keeps its value.
    if (go->P2pOpChannel != 0) {
        go->P2pGroupChannel = go->P2pOpChannel;
    }
    // The minimum A-MPDU start spacing in bits 2 to 4 is raised to at least 5, while the length
    // exponent comes from the configuration. Spacing 3 with exponent 3 gives 3 | (5 << 2) = 0x17.
    const UCHAR spacing = static_cast<UCHAR>((go->P2pHtCapability[DOT11_HT_CAP_AMPDU_OFFSET] >> 2) & 0x07);
    go->P2pHtCapability[DOT11_HT_CAP_AMPDU_OFFSET] =
        static_cast<UCHAR>((go->Cfg.Ht.AmpduParameters[0] & 0x03) | ((spacing >= 5 ? spacing : 5) << 2));
    go->P2pHtOperation[kHtOpInfo] &= static_cast<UCHAR>(~0x07u);
    go->P2pGoWidthSetting = 1;
    go->P2pHtOperation[kHtOpPrimary] = go->P2pOpChannel;
    WriteLe16(go->P2pHtCapability + DOT11_HT_CAP_EXT_OFFSET,
              static_cast<USHORT>(ReadLe16(go->P2pHtCapability + DOT11_HT_CAP_EXT_OFFSET) | 0x0C00));
    go->P2pHtCapability[kHtMcs] = 0xFF;
    // The mask also clears the 40 MHz bit, so the port starts narrow and a width rule must set the
    // bit again. This has to run before the path is chosen.
    WriteLe16(go->P2pHtCapability + DOT11_HT_CAP_INFO_OFFSET,
          static_cast<USHORT>((ReadLe16(go->P2pHtCapability + DOT11_HT_CAP_INFO_OFFSET) & ~0x0202u) | 0x01ECu));
    // 3. The EDCA set the clients are told (BE, BK, VI, VO).
    static constexpr UCHAR kAifsn[4] = {3, 7, 2, 2};
    static constexpr UCHAR kCwMin[4] = {4, 4, 3, 2};
    static constexpr UCHAR kCwMax[4] = {10, 10, 4, 3};
    static constexpr USHORT kTxop[4] = {0, 0, 94, 47};
    g->EdcaValid = 1;
    for (ULONG ac = 0; ac < 4; ++ac) {
        go->Ap.Edca[ac] = AP_EDCA_AC{kAifsn[ac], kCwMin[ac], kCwMax[ac], kTxop[ac], 0};
    }

    // 4. The path.
    const GO_CHANNEL_POLICY& policy = block->GoPolicy;
    const bool policyActive = adapter->ChannelLists.GoPreferredChPolicy == 1;
    // A takes the station's channel, P applies the channel policy, and E uses the port's own
    // bandwidth setting. N means undecided and is always replaced before the path is used.
    enum class Path { N, A, P, E } path;
    // A policy that follows the station decides at once between A and P. In the other cases
    // sharing the station's channel is tried first, and only then does P or E apply.
    if (policyActive && policy.FollowStation == 1) {
        path = policy.ChosenFromStation == 1 ? Path::A : Path::P;
    } else {
        path = Path::N;
    }
    if (path == Path::N) {
        path = CanShareStationChannel(adapter, go) ? Path::A : (policyActive ? Path::P : Path::E);
    }

    bool wide = false;
    if (path == Path::A) {
        go->P2pGroupChannel = go->P2pMs.StationPrimary;
        go->P2pOpChannel = go->P2pMs.StationPrimary;
        WriteOnce(go->Channel.PrimaryChannel, go->P2pMs.StationPrimary);
        go->Channel.CentreChannel = go->P2pMs.StationCentre;
        // A centre below 14 means 2.4 GHz, where VHT elements left from an earlier 5 GHz group
        // would not fit.
        if (clearVht && go->Channel.CentreChannel < 14) {
            std::memset(go->P2pVhtCapability, 0, P2P_VHT_CAP_LEN);
            std::memset(go->P2pVhtOperation, 0, P2P_VHT_OP_LEN);
        }
        // The defaults wrote the earlier operating channel into the HT operation, so it is written
        // again after the move to the station's primary.
        go->P2pHtOperation[kHtOpPrimary] = go->P2pOpChannel;
        if (policyActive && policy.FollowStation == 1 && policy.ChosenFromStation == 1 && policy.ListsCarryPhyModes == 1) {
            wide = ApplyChosenClassSameChannel(adapter, go, policy.ChosenPhyClass);
            RecordGo(block, go, g->P2pGoBandwidth, policy.ChosenPhyClass);
        } else {
            UCHAR phyClass = 0;
            bool done = false;
            wide = FollowStationLink(adapter, go, &phyClass, &done);
        }
    } else {
        if (path == Path::P && policy.FollowStation == 1 && policy.ListsCarryPhyModes == 1) {
            // The row's bandwidth becomes the wish that WidthFromSettings reads below, so it must
            // be stored first. Channel 149 with class 5 gives mode 11 and bandwidth 2, which asks
            // for 80 MHz.
            const PolicyClassRow& row = PolicyClass(go->P2pOpChannel > 14 ? 1 : 0, policy.ChosenPhyClass);
            g->P2pGoBandwidth = row.Bandwidth;
            if (row.WidthSetting != 0xFF) {
                go->P2pGoWidthSetting = row.WidthSetting;
            }
            (void)MlmeInfoApplyPhyMode(adapter, go, row.PhyMode);
            RecordGo(block, go, g->P2pGoBandwidth, policy.ChosenPhyClass);
        }
        wide = WidthFromSettings(adapter, go);
    }

    // 9. MCS set by the stream count.
    const UCHAR streams = GoStreamCount(adapter);
    // Each byte of the MCS set stands for one stream and its eight rates, and the first byte was
    // filled with the defaults. Two streams therefore give MCS 0 to 15, and three or more give 0
    // to 23.
    if (streams >= 3) {
        go->P2pHtCapability[kHtMcs + 1] = 0xFF;
        go->P2pHtCapability[kHtMcs + 2] = 0xFF;
    } else if (streams == 2) {
        go->P2pHtCapability[kHtMcs + 1] = 0xFF;
    }
    // 10. Certification, or no wide result: 20 MHz, with what it overwrites kept.
    if (go->P2pCertLevel >= kCertMode || !wide) {
        // The save must come before the first narrowing write; otherwise a later restore would
        // bring back the 20 MHz values.
        P2pDefaultGOHtBackupRestore(go, 0);
        Narrow20(go);
        ULONG info = go->Rlm.Vht.OwnCap.VhtCapInfo;
        // Clears bits 0, 1, 6 and 23, exactly the bits the backup keeps and a restore puts back.
        info &= ~((1u << 23) | 0x43u);
        go->Rlm.Vht.OwnCap.VhtCapInfo = info;
        go->P2pHtCapability[kHtMcs] = 0xFF;
        go->P2pHtOperation[kHtOpPrimary] = go->P2pGroupChannel;
        go->P2pGoWidthSetting = 1;
        WriteOnce(go->Channel.PrimaryChannel, go->P2pOpChannel);
        go->Channel.CentreChannel = go->P2pOpChannel;
        // At 20 MHz the width follows, and the channel switch finds no wide VHT mode to widen it again.
        SetWidth(go, BW_20);
        // If P2pGoVhtOn is still 1, mode 0 together with the cleared 40 MHz bit makes
        // P2pGoSwitchChannel choose BW_20.
        g->VhtBandwidthMode = 0;
        go->P2pVhtOperation[0] = 0;
    }
    // 11.
    go->P2pGoCentreChannel = go->Channel.CentreChannel;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_P2P, "group owner PHY defaults: channel %u centre %u width code %u (%s)",
             static_cast<unsigned>(go->P2pOpChannel), static_cast<unsigned>(go->Channel.CentreChannel),
             static_cast<unsigned>(go->Channel.Bandwidth), wide ? "wide" : "20 MHz");
}

// With restore 0 it saves the values the 20 MHz step overwrites; with any other value it puts them
// back, which needs an earlier save. Channel.Bandwidth, VhtBandwidthMode and the VHT operation are
// not part of the copy, so they keep their present values after a restore.
void P2pDefaultGOHtBackupRestore(PMP_PORT port, UCHAR restore)
{
    if (port == nullptr) {
        return;
    }
    P2P_GO_HT_SAVE& s = port->Go.HtSave;
    ULONG info = port->Rlm.Vht.OwnCap.VhtCapInfo;
    if (restore == 0) {
        s.WidthSetting = port->P2pGoWidthSetting;
        s.Cap40 = static_cast<UCHAR>(port->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] & DOT11_HT_CAP_40MHZ);
        s.Mcs0 = port->P2pHtCapability[kHtMcs];
        s.OpWidthBit = static_cast<UCHAR>(port->P2pHtOperation[kHtOpInfo] & kHtOpWidth);
        s.OpPrimary = port->P2pHtOperation[kHtOpPrimary];
        // Bits 0, 1 and 6 fit into a byte at their own positions. Bit 23 does not, so it is
        // shifted down into a separate field.
        s.VhtBits = static_cast<UCHAR>(info & 0x43u);
        s.VhtBit23 = static_cast<UCHAR>((info >> 23) & 1u);
        s.SecondaryOffset = static_cast<UCHAR>(port->P2pHtOperation[kHtOpInfo] & 0x03);
        s.Primary = port->Channel.PrimaryChannel;
        s.Centre = port->Channel.CentreChannel;
        s.Saved = 1;
        return;
    }
    port->P2pGoWidthSetting = s.WidthSetting;
    port->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] =
        static_cast<UCHAR>((port->P2pHtCapability[DOT11_HT_CAP_INFO_OFFSET] & ~DOT11_HT_CAP_40MHZ) | s.Cap40);
    port->P2pHtCapability[kHtMcs] = s.Mcs0;
    // Joins the two saved parts of the byte again: width bit 0x04 and offset 1 give 0x05. The
    // upper five bits stay as they are now.
    port->P2pHtOperation[kHtOpInfo] =
        static_cast<UCHAR>((port->P2pHtOperation[kHtOpInfo] & 0xF8u) | s.OpWidthBit | s.SecondaryOffset);
    port->P2pHtOperation[kHtOpPrimary] = s.OpPrimary;
    info = (info & ~((1u << 23) | 0x43u)) | s.VhtBits | (static_cast<ULONG>(s.VhtBit23) << 23);
    port->Rlm.Vht.OwnCap.VhtCapInfo = info;
    WriteOnce(port->Channel.PrimaryChannel, s.Primary);
    port->Channel.CentreChannel = s.Centre;
    s.Saved = 0;
}

// Marks the port as a BG link when at least two entries of its supported rates are legacy rates.
// Repeated entries count each time, and with fewer than two the mark is removed, so the result
// always reflects the present rate list.
void P2pSetGoRateFlag(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr) {
        return;
    }
    static constexpr UCHAR kBgRates[] = {2, 4, 11, 12, 18, 22, 24, 36, 48, 72, 96, 108};
    ULONG count = 0;
    const MLME_CONN_PORT_BLOCK& conn = port->Mlme.Conn;
    // At most 12 entries are read, however long the stored length claims the list to be.
    const UCHAR length = conn.SupRateLen < 12 ? conn.SupRateLen : 12;
    for (UCHAR i = 0; i < length; ++i) {
        // Bit 7 marks a basic rate and is not part of the value. The byte 0x82 becomes 2, which is
        // 1 Mb/s in units of 500 kb/s.
        const UCHAR rate = static_cast<UCHAR>(conn.SupRate[i] & 0x7F);
        for (UCHAR bg : kBgRates) {
            if (rate == bg) {
                ++count;
                break;
            }
        }
    }
    constexpr ULONG kBgLinkFlag = 0x40;
    if (count > 1) {
        port->ConnectionFlags |= kBgLinkFlag;
        port->Go.GoBytes[0] = 1;
    } else {
        port->ConnectionFlags &= ~kBgLinkFlag;
        port->Go.GoBytes[0] = 0;
    }
}

// Programs the EDCA values for the port itself, which differ from those P2pSetDefaultGOHt
// announces to clients: AIFSN is 1 instead of 2 for video and voice, and the best effort CwMax is
// 6 instead of 10. The result is the status of AsicSetEdcaParm.
NTSTATUS P2pEdcaParmDefault(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    EDCA_PARM edca{};
    edca.Valid = 1;
    static constexpr UCHAR kAifsn[4] = {3, 7, 1, 1};
    // Contention windows are exponents: 4 means 2^4 - 1 = 15 slots and 10 means 1023. TXOP limits
    // count units of 32 microseconds, so 94 is about 3 ms and 47 about 1.5 ms.
    static constexpr UCHAR kCwMin[4] = {4, 4, 3, 2};
    static constexpr UCHAR kCwMax[4] = {6, 10, 4, 3};
    static constexpr USHORT kTxop[4] = {0, 0, 94, 47};
    for (ULONG ac = 0; ac < 4; ++ac) {
        edca.Aifsn[ac] = kAifsn[ac];
        edca.CwMin[ac] = kCwMin[ac];
        edca.CwMax[ac] = kCwMax[ac];
        edca.TxopLimit[ac] = kTxop[ac];
    }
    return AsicSetEdcaParm(adapter, port, &edca, 1);
}
