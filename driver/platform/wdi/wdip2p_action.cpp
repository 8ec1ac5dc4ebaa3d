// The public action frames the OS sends in its own Wi-Fi Direct exchanges (GO negotiation, invitation,
// provision discovery): the WDI parameters become a send request, the frame is built, kept in the port as
// the pending public action frame and handed to the P2P command thread, on the peer's channel when the
// discovery table knows it.
#include <cstring>

#include "Common/logevent.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmereq.h"
#include "Common/mlme/mlmesync_chnl.h"
#include "Common/p2p/p2p.h"
#include "Common/p2p/p2pms.h"
#include "Common/qzcmd_scan.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_timer.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi_p2p.h"
#include "platform/wdi/wdimain.h"
#include "platform/wdi/wditask.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Carries one outgoing public action frame from the task parameters to the P2P command thread.
// Both tasks enter RunSendTask, which finds a table row by frame type; the row's converter fills a
// request on the stack, and its sender leads every frame kind into the common Send. Send moves the
// exchange state, builds the frame in a scratch buffer, for requests picks a channel, and leaves
// an exact-length copy in the port before signalling the command. The dialog token, dwell time and
// send time-out must be set before Send runs, and RunSendTask undoes them when Send fails.
constexpr ULONG kDwellExtraGoNegotiation = 50;
// Duration handed to QzCmdChPrivilage together with kPrivilegeKindDuration when a request goes out
// on the peer's own channel.
constexpr ULONG kActionPrivilegeMs = 1000;
constexpr UCHAR kPrivilegeKindDuration = 2;
constexpr ULONG kListenStopMs = 4000;
constexpr ULONG kFeatureDeriveGroupChannel = 0x10;  // the control block's concurrency word
constexpr ULONG kRequestFlagWaitNegotiation = 0x1000u;
constexpr ULONG kRequestFlagSecond = 0x2u;
constexpr ULONG kDiscoverySearchIndexes = 6;  // entries by interface address examined at most
// The send task's end for a frame type this driver does not send (STATUS_NOT_SUPPORTED).

enum class Frame { GoNegReq, GoNegRsp, GoNegConf, InviteReq, InviteRsp, ProvReq, ProvRsp };

// Requests are the kinds that record a new formation peer and look up a channel. The GO
// negotiation confirmation does not count as one: it goes out on the current channel and keeps the
// peer recorded earlier, unless its status ends the exchange.
bool IsRequest(Frame frame) { return frame == Frame::GoNegReq || frame == Frame::InviteReq || frame == Frame::ProvReq; }

// Translates the local frame kind into the signal that MlmeP2pMsPublicActionFrameSend takes. The
// default branch stands for ProvRsp, so a kind added to the enum without its own case would be
// signalled as a provision discovery response.
UCHAR SignalOf(Frame frame)
{
    switch (frame) {
    case Frame::GoNegReq:
        return GO_NEGOCIATION_REQ;
    case Frame::GoNegRsp:
        return GO_NEGOCIATION_RSP;
    case Frame::GoNegConf:
        return GO_NEGOCIATION_CONFIRM;
    case Frame::InviteReq:
        return P2P_INVITE_REQ;
    case Frame::InviteRsp:
        return P2P_INVITE_RSP;
    case Frame::ProvReq:
        return P2P_PROVISION_REQ;
    default:
        return P2P_PROVISION_RSP;
    }
}

// Converts milliseconds to units of 10 ms in one byte, rounding down and saturating instead of
// wrapping: 1000 gives 100, 9 gives 0, and 5000 would be 500 and so becomes 255.
UCHAR ToTenMs(USHORT ms) { return static_cast<UCHAR>(ms / 10 > 0xFF ? 0xFF : ms / 10); }

void ClearFormationPeer(PMP_PORT port) { std::memset(&port->P2pMsOs.FormationPeer, 0, sizeof(port->P2pMsOs.FormationPeer)); }

// Step 3 of a send: the exchange state, the counters, the resend count and the values that outlive
// the frame.
void SetExchangeState(PMP_PORT port, Frame frame, const P2P_MS_SEND_REQUEST* r)
{
    P2P_MS_OS_STATE& os = port->P2pMsOs;
    // Status 1 keeps a negotiation or invitation response's exchange open just as 0 does. The
    // confirmation below is stricter: with status 1 a GO negotiation response stays in formation,
    // while a confirmation goes back to idle.
    const bool accepted = r->Status == 0 || r->Status == 1;
    // The exchange's state changes under the port's state lock: the P2P command thread's tick times a
    // stalled exchange out, and a send completion returns a failed one to idle, meanwhile.
    const KIRQL irql = P2pStateLockAcquire(port);
    // The exchange's time-out counts from this request.
    port->P2pMsStateTicks = 0;
    switch (frame) {
    case Frame::GoNegReq:
        WriteOnce(port->P2pMsState, P2pMs_STATE_FORMATION);
        break;
    case Frame::GoNegRsp:
        WriteOnce(port->P2pMsState, accepted ? P2pMs_STATE_FORMATION : P2pMs_STATE_IDLE);
        break;
    case Frame::GoNegConf:
        WriteOnce(port->P2pMsState, r->Status == 0 ? P2pMs_STATE_FORMATION : P2pMs_STATE_IDLE);
        break;
    case Frame::InviteReq:
        WriteOnce(port->P2pMsState, P2pMs_STATE_INVITATION);
        break;
    case Frame::InviteRsp:
        WriteOnce(port->P2pMsState, accepted ? P2pMs_STATE_INVITATION : P2pMs_STATE_IDLE);
        break;
    case Frame::ProvReq:
        // A provision discovery request that names a group while an invitation is in progress
        // belongs to that invitation, so the state stays. Without a group id, even a running
        // invitation gives way to P2pMs_STATE_START_PROGRESS.
        if (!(r->GroupIdPresent && port->P2pMsState == P2pMs_STATE_INVITATION)) {
            WriteOnce(port->P2pMsState, P2pMs_STATE_START_PROGRESS);
        }
        break;
    case Frame::ProvRsp:
        // Unlike the request above, a response leaves a running invitation alone whether or not it
        // carries a group id.
        if (port->P2pMsState != P2pMs_STATE_INVITATION) {
            WriteOnce(port->P2pMsState, P2pMs_STATE_START_PROGRESS);
        }
        break;
    }
    // Sampled before the lock is released, so the decision to forget the peer rests on the state
    // this call left and not on a later change by the command thread or a send completion.
    const bool idle = port->P2pMsState == P2pMs_STATE_IDLE;
    P2pStateLockRelease(port, irql);
    // A refusing response or confirmation ends the exchange, so its peer record is wiped. Requests
    // are left out because Send clears and refills the record for them itself.
    if (idle && !IsRequest(frame)) {
        ClearFormationPeer(port);
    }
    os.FormationCounters[0] = 0;
    os.FormationCounters[1] = 0;
    os.ResendCount = NdisWdiP2pResendCount(r->SendTimeout);
    os.GoConfigTimeout = ToTenMs(r->GoConfigTimeoutMs);
    os.ClientConfigTimeout = ToTenMs(r->ClientConfigTimeoutMs);
    // Without a group id the target group of an earlier frame stays in place; only a frame that
    // names a group replaces it.
    if (r->GroupIdPresent) {
        std::memcpy(os.TargetGroupDeviceAddr, r->GroupIdDeviceAddress, 6);
        // The stored length is the clamped one, so it always matches the number of bytes copied
        // into TargetGroupSsid.
        const UCHAR ssidLen = r->GroupIdSsidLength > P2P_SSID_MAX ? P2P_SSID_MAX : r->GroupIdSsidLength;
        std::memcpy(os.TargetGroupSsid, r->GroupIdSsid, ssidLen);
        os.TargetGroupSsidLen = ssidLen;
    }
}

// Repacks the group members of the request into the structure the builders take. The length is
// clamped again here because the senders have external linkage and may get a request that did not
// pass through ConvertCommon. The bytes after the SSID are not written, so the caller passes a
// zeroed structure.
void GroupIdOf(const P2P_MS_SEND_REQUEST* r, P2P_MS_GROUP_ID* out)
{
    std::memcpy(out->DeviceAddress, r->GroupIdDeviceAddress, 6);
    out->SsidLength = r->GroupIdSsidLength > P2P_SSID_MAX ? P2P_SSID_MAX : r->GroupIdSsidLength;
    std::memcpy(out->Ssid, r->GroupIdSsid, out->SsidLength);
}

// Step 4: the builder of the frame kind.
ULONG Build(PMP_ADAPTER adapter, PMP_PORT port, Frame frame, const P2P_MS_SEND_REQUEST* r, PUCHAR buffer)
{
    ULONG length = 0;
    // Filled for every kind, even when the frame has no group id. The request was zeroed by
    // ConvertCommon, so the group is then empty, and most builders also get GroupIdPresent to tell
    // the two cases apart.
    P2P_MS_GROUP_ID group{};
    GroupIdOf(r, &group);
    switch (frame) {
    case Frame::GoNegReq:
        P2pMsMakeGONegoReq(adapter, port, r->PeerAddress, r->DialogToken, r->GoIntent, r->TieBreaker,
                           r->IntendedInterfaceAddress, r->GroupCapability, buffer, &length);
        break;
    case Frame::GoNegRsp:
        P2pMsMakeGONegoRsp(adapter, port, r->PeerAddress, r->DialogToken, r->Status, r->GoIntent, r->TieBreaker,
                           r->IntendedInterfaceAddress, r->GroupIdPresent, &group, r->GroupCapability, buffer, &length);
        break;
    case Frame::GoNegConf:
        P2pMsMakeGONegoConf(adapter, port, r->PeerAddress, r->DialogToken, r->Status, r->GroupIdPresent, &group,
                            r->GroupCapability, buffer, &length);
        break;
    // The invitation request has too many fields for an argument list, so they travel in a
    // structure. The group id goes in without a presence flag, while the BSSID and the operating
    // channel each bring their own.
    case Frame::InviteReq: {
        P2P_MS_INVITE_REQUEST invite{};
        invite.DialogToken = r->DialogToken;
        std::memcpy(invite.PeerAddress, r->PeerAddress, 6);
        invite.GoConfigTimeoutMs = r->GoConfigTimeoutMs;
        invite.ClientConfigTimeoutMs = r->ClientConfigTimeoutMs;
        invite.InvitationFlags = r->InvitationFlags;
        invite.GroupBssidPresent = r->GroupBssidPresent;
        std::memcpy(invite.GroupBssid, r->GroupBssid, 6);
        invite.OperatingChannelPresent = r->OperatingChannelPresent;
        std::memcpy(invite.OperatingChannel, r->OperatingChannel, 5);
        invite.GroupId = group;
        P2pMsMakeInviteReq(adapter, port, &invite, buffer, &length);
        break;
    }
    case Frame::InviteRsp:
        P2pMsMakeInviteRsp(adapter, port, r->PeerAddress, r->DialogToken, r->Status, r->OperatingChannelPresent,
                           r->OperatingChannel, r->GroupBssidPresent, r->GroupBssid, buffer, &length);
        break;
    case Frame::ProvReq:
        P2pMsMakeProvDiscoReq(adapter, port, r->PeerAddress, r->DialogToken, r->GroupIdPresent, &group,
                              r->GroupCapability, buffer, &length);
        break;
    case Frame::ProvRsp:
        P2pMsMakeProvDiscoRsp(adapter, port, r->PeerAddress, r->DialogToken, buffer, &length);
        break;
    }
    // The OS elements go behind whatever the builder wrote, so this has to come after the switch
    // has set the length.
    if (r->VendorIesLength != 0 && r->VendorIes != nullptr) {
        // The elements are appended whole or not at all, since a cut element would leave a
        // malformed tail. A total of exactly MLME_BUFFER_SIZE still fits; one byte more and the
        // frame goes out without them.
        if (length + r->VendorIesLength <= MLME_BUFFER_SIZE) {
            std::memcpy(buffer + length, r->VendorIes, r->VendorIesLength);
            length += r->VendorIesLength;
        } else {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "%u bytes of OS elements do not fit the frame: left out",
                     static_cast<unsigned>(r->VendorIesLength));
        }
    }
    return length;
}

// Only the three GO negotiation frames have a log event here; invitation and provision discovery
// frames pass through silently.
void LogSend(PMP_ADAPTER adapter, Frame frame)
{
    switch (frame) {
    case Frame::GoNegReq:
        LogEventP2PGoNegoReqSend(adapter);
        break;
    case Frame::GoNegRsp:
        LogEventP2PGoNegoRspSend(adapter);
        break;
    case Frame::GoNegConf:
        LogEventP2PGoNegoCnfSend(adapter);
        break;
    default:
        break;
    }
}

// The channel of a discovery entry that has stored elements: its operating channel, or its listen
// channel when it has none (and, with `needsFlag`, only when flag bit 0 marks the listen channel valid).
UCHAR EntryChannel(const P2P_DISCO_ENTRY& e, bool needsFlag)
{
    // With operating channel 6 and listen channel 1 the result is 6. With no operating channel it
    // is 1, except that a caller asking for the flag gets 0 when bit 0 of ScanByte is clear.
    if (e.GoOpChannel != 0) {
        return e.GoOpChannel;
    }
    return (!needsFlag || (e.ScanByte & 0x1u) != 0) ? e.ChannelHeard : 0;
}

// Tells whether a beacon or probe response of the entry left elements behind. PeerChannel skips
// entries without any when it searches by interface address.
bool ActionHasElements(const P2P_DISCO_ENTRY& e) { return e.BeaconIesLen != 0 || e.ProbeRspIesLen != 0; }

// Step 7's lookup: the peer's channel for a request (0 when none is known).
UCHAR PeerChannel(PMP_ADAPTER adapter, PMP_PORT port, Frame frame, const P2P_MS_SEND_REQUEST* r)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    if (block == nullptr) {
        return 0;
    }
    // Decides what PeerAddress means. It is a device address for a GO negotiation request, for a
    // provision request without a group, and for an invitation that has a group BSSID or flags
    // other than 1. In the remaining cases, a provision request to a named group or an invitation
    // with flags 1 and no BSSID, it is searched as an interface address.
    const bool byDevice = frame == Frame::GoNegReq || (frame == Frame::ProvReq && !r->GroupIdPresent) ||
                          (frame == Frame::InviteReq && (r->GroupBssidPresent || r->InvitationFlags != 1));
    if (byDevice) {
        const UCHAR index = P2pDiscoTabSearch(adapter, r->PeerAddress, nullptr, nullptr);
        // A peer found by device address is reached on the channel it was heard on, not on its
        // group's operating channel. An index outside the table means it is unknown and gives 0.
        return index < P2P_TABLE_LIMIT ? block->DiscoTable[index].ChannelHeard : 0;
    }
    UCHAR indexes[P2P_DISCO_SEARCH_INDEXES];
    // The search fills in only the entries it finds, so the array is preset to P2P_NO_ENTRY and
    // the loop ends at the first index outside the table instead of reading an uninitialized one.
    std::memset(indexes, P2P_NO_ENTRY, sizeof(indexes));
    (void)P2pDiscoTabSearch(adapter, nullptr, r->PeerAddress, indexes);
    for (ULONG i = 0; i < kDiscoverySearchIndexes; ++i) {
        if (indexes[i] >= P2P_TABLE_LIMIT) {
            break;
        }
        const P2P_DISCO_ENTRY& e = block->DiscoTable[indexes[i]];
        if (!ActionHasElements(e)) {
            continue;
        }
        if (frame == Frame::ProvReq) {
            // Several entries can share the interface address, so the device address and SSID must
            // match the requested group too. Comparing the lengths first keeps the last memcmp
            // within the SSID length the request holds.
            const bool advertises = std::memcmp(e.DeviceAddress, r->GroupIdDeviceAddress, 6) == 0 &&
                                    e.SsidLen == r->GroupIdSsidLength &&
                                    std::memcmp(e.Ssid, r->GroupIdSsid, e.SsidLen) == 0;
            if (!advertises) {
                continue;
            }
            const UCHAR channel = EntryChannel(e, true);
            // Replaces the address Send stored from the request: there PeerAddress was an
            // interface address, and the matching entry knows the device address. Send must
            // therefore fill FormationPeer before it calls ChooseChannel.
            std::memcpy(port->P2pMsOs.FormationPeer.DeviceAddress, e.DeviceAddress, 6);
            if ((e.ScanByte & 0x1u) != 0) {
                port->P2pMsOs.TargetGroupChannel = channel;
            }
            // The first entry that matches decides, even if its channel is 0; later entries are
            // not tried.
            return channel;
        }
        // An invitation has no group to compare, so the first entry with elements is taken, and
        // its listen channel counts even when the valid flag is clear.
        std::memcpy(port->P2pMsOs.FormationPeer.DeviceAddress, e.DeviceAddress, 6);
        return EntryChannel(e, false);
    }
    return 0;
}

// Step 7: the channel of the frame and, for a request on the peer's channel, its channel privilege.
void ChooseChannel(PMP_ADAPTER adapter, PMP_PORT port, Frame frame, const P2P_MS_SEND_REQUEST* r)
{
    // Responses and the confirmation stay on the current channel, where the exchange is already
    // running.
    if (!IsRequest(frame)) {
        return;
    }
    const UCHAR channel = PeerChannel(adapter, port, frame, r);
    // A channel learnt from the peer is used only if this adapter's own channel list contains it;
    // otherwise the request is treated as if no channel were known.
    const bool known = channel != 0 && ChannelIsInChannelList(adapter, channel, CHANNEL_SEL_24G_5G);
    // Invitation and provision requests ask for the privilege whenever the channel is known. A GO
    // negotiation request asks only if no privilege is held and StayOnChannel is clear; otherwise
    // it falls through to the discovery timing below. The band argument is 1 for channels up to 14
    // and 2 above, so channel 6 gives 1 and channel 36 gives 2.
    if (known && (frame != Frame::GoNegReq || (!QzCmdChPrivilegeHeld(adapter) && !port->P2pMsOs.StayOnChannel))) {
        (void)QzCmdChPrivilage(adapter, port, channel, channel < 15 ? 1 : 2, 0, kPrivilegeKindDuration,
                               kActionPrivilegeMs, nullptr, nullptr, 0, 0);
        return;
    }
    // Sent on the current channel: the next discovery phase starts with the next tick.
    if (frame != Frame::GoNegReq) {
        return;
    }
    const bool scanning = AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING);
    const KIRQL irql = P2pStateLockAcquire(port);
    // Shortens the current phase only if discovery is not in listen-only mode and is either
    // scanning or idle with ticks left. For example, idle at tick 3 of 10 sets the limit to 4, so
    // the phase is over one tick later instead of seven.
    const bool soon = port->P2pDiscoState != P2P_ENABLE_LISTEN_ONLY &&
                      (scanning || (port->P2pDiscoState == P2P_IDLE && port->P2pStateTicks < port->P2pDiscoTicks));
    if (soon) {
        port->P2pDiscoTicks = port->P2pStateTicks + 1;
    }
    P2pStateLockRelease(port, irql);
    if (soon) {
        // Set only when the phase was shortened: the negotiation wait flag is raised and
        // kRequestFlagSecond is dropped in the same assignment.
        port->P2pRequestFlags = (port->P2pRequestFlags | kRequestFlagWaitNegotiation) & ~kRequestFlagSecond;
    }
}

// The common sender steps.
NTSTATUS Send(PMP_ADAPTER adapter, PMP_PORT port, Frame frame, const P2P_MS_SEND_REQUEST* r)
{
    // Checked here once for all seven public senders, before anything is allocated or any exchange
    // state changes.
    if (adapter == nullptr || port == nullptr || r == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PUCHAR buffer = nullptr;
    if (!NT_SUCCESS(MlmeAllocateMemoryEx(adapter, MLME_ACTION_STATE_MACHINE, &buffer)) || buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Every kind but the GO negotiation confirmation first goes through the channel grant wait
    // when multi-channel work is pending. The result is ignored, so the frame is sent whether or
    // not the grant came.
    if (frame != Frame::GoNegConf && adapter->P2pBlock != nullptr && adapter->P2pBlock->MccPendingFlags != 0) {
        (void)MultiChannelWaitForChannelGrant(adapter, port);
    }
    SetExchangeState(port, frame, r);
    std::memset(buffer, 0, MLME_BUFFER_SIZE);
    const ULONG length = Build(adapter, port, frame, r, buffer);
    LogSend(adapter, frame);
    // Done before ChooseChannel, which may replace DeviceAddress with the one from the discovery
    // table. Clearing first keeps fields of an earlier peer from mixing with the new one.
    if (IsRequest(frame)) {
        ClearFormationPeer(port);
        std::memcpy(port->P2pMsOs.FormationPeer.PeerAddress, r->PeerAddress, 6);
        std::memcpy(port->P2pMsOs.FormationPeer.DeviceAddress, r->PeerAddress, 6);
        port->P2pMsOs.FormationPeer.Marker = 0xFF;
    }
    ChooseChannel(adapter, port, frame, r);
    NTSTATUS status = STATUS_SUCCESS;
    PUCHAR copy = nullptr;
    // The scratch buffer has the fixed MLME size and is freed below, so the port keeps its own
    // copy, cut to the built length.
    P2pMsAllocAndCopy(adapter, buffer, length, &copy);
    if (copy == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        // The old pending frame is released only once the new copy exists, so a failed allocation
        // leaves the port's pointer and length as they were. From here on the port owns the copy,
        // whatever status the signal returns.
        P2pMsFreeBuffer(&port->P2pActSendFrame, &port->P2pActSendFrameLen);
        port->P2pActSendFrame = copy;
        port->P2pActSendFrameLen = length;
        status = MlmeP2pMsPublicActionFrameSend(adapter, port, SignalOf(frame));
    }
    MlmeFreeMemory(adapter, buffer);
    return status;
}

// Takes the frame parameters and the members every frame kind shares.
void ConvertCommon(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out)
{
    // The caller's request is an uninitialized stack variable, so this clearing is what makes
    // every absent part read as zero or null. It has to run before the kind's own members are
    // stored.
    std::memset(out, 0, sizeof(*out));
    out->DialogToken = p->Frame.DialogToken;
    std::memcpy(out->PeerAddress, p->Frame.PeerDeviceAddress, 6);
    out->SendTimeout = p->Frame.SendTimeout;
    if ((p->Presence & WDI_P2P_ACTION_PRESENT_GROUP_ID) != 0) {
        out->GroupIdPresent = 1;
        std::memcpy(out->GroupIdDeviceAddress, p->GroupId.DeviceAddress, 6);
        // Keeps the length within the 32 bytes an SSID can have; the copy on the next line relies
        // on it.
        out->GroupIdSsidLength = p->GroupId.SsidLength > 32 ? 32 : p->GroupId.SsidLength;
        std::memcpy(out->GroupIdSsid, p->GroupId.Ssid, out->GroupIdSsidLength);
    }
    if ((p->Presence & WDI_P2P_ACTION_PRESENT_GROUP_BSSID) != 0) {
        out->GroupBssidPresent = 1;
        std::memcpy(out->GroupBssid, p->GroupBssid, 6);
    }
    if ((p->Presence & WDI_P2P_ACTION_PRESENT_CHANNEL_NUMBER) != 0) {
        out->OperatingChannelPresent = 1;
        std::memcpy(out->OperatingChannel, p->ChannelNumber, 5);
    }
    if ((p->Presence & WDI_P2P_ACTION_PRESENT_VENDOR_IES) != 0) {
        // Only the pointer is stored. The OS parameters must stay valid until Build has copied the
        // elements into the frame, which happens inside the same task call.
        out->VendorIes = p->VendorIes.pElements;
        out->VendorIesLength = p->VendorIes.ElementCount;
    }
}

// Shared by the GO negotiation request and response, which carry the same members. It runs after
// ConvertCommon, whose clearing would otherwise erase these values.
void ConvertNegotiation(const WDI_P2P_GO_NEGOTIATION_PARAMETERS& g, PP2P_MS_SEND_REQUEST out)
{
    out->Status = g.Status;
    out->GoIntent = g.GoIntent;
    out->TieBreaker = g.TieBreaker;
    out->GoConfigTimeoutMs = g.GoConfigTimeout;
    out->ClientConfigTimeoutMs = g.ClientConfigTimeout;
    std::memcpy(out->IntendedInterfaceAddress, g.IntendedInterfaceAddress, 6);
    out->GroupCapability = g.GroupCapability;
}

// The converters' entry check. A presence mask of 0 means that only the pointers are tested. The
// null test on p comes first, so Presence is never read through a null pointer.
bool Missing(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out, ULONG presence)
{
    return p == nullptr || out == nullptr || (presence != 0 && (p->Presence & presence) == 0);
}

using Converter = NTSTATUS (*)(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS*, PP2P_MS_SEND_REQUEST);
using Sender = NTSTATUS (*)(PMP_ADAPTER, PMP_PORT, const P2P_MS_SEND_REQUEST*);

// Ties a frame type of the OS to the converter and sender that belong together. A new kind needs a
// row in the table of its direction as well as its cases in the Frame switches.
struct FrameRow {
    ULONG WdiType;
    Converter Convert;
    Sender Send;
};

// Requests and responses have separate tables, so a response type handed to the request task finds
// no row and ends as not supported. The confirmation is listed with the responses.
const FrameRow kRequestRows[] = {
    {WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST, NdisWdiP2PConvertWdiGONegReq, NdisWdiP2PSendGONegReq},
    {WDI_P2P_ACTION_FRAME_INVITATION_REQUEST, NdisWdiP2PConvertWdiInvitationRequestParameters, NdisWdiP2pSendInviteReq},
    {WDI_P2P_ACTION_FRAME_PROVISION_DISCOVERY_REQUEST, NdisWdiP2PConvertWdiProvDiscoReq, NdisWdiP2PSendProvDiscoReq},
};
const FrameRow kResponseRows[] = {
    {WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_RESPONSE, NdisWdiP2PConvertWdiGONegRsp, NdisWdiP2PSendGONegRsp},
    {WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_CONFIRMATION, NdisWdiP2PConvertWdiGONegConf, NdisWdiP2PSendGONegConf},
    {WDI_P2P_ACTION_FRAME_INVITATION_RESPONSE, NdisWdiP2PConvertWdiInvitationResponseParameters,
     NdisWdiP2pSendInviteRsp},
    {WDI_P2P_ACTION_FRAME_PROVISION_DISCOVERY_RESPONSE, NdisWdiP2PConvertWdiProvDiscoRsp, NdisWdiP2PSendProvDiscoRsp},
};

// The array is taken by reference so that its size is deduced, which lets one search serve tables
// of three and four rows. An unknown type gives null.
template <size_t N>
const FrameRow* FindRow(const FrameRow (&rows)[N], ULONG wdiType)
{
    for (const FrameRow& row : rows) {
        if (row.WdiType == wdiType) {
            return &row;
        }
    }
    return nullptr;
}

// A connect request of the port runs (its connection state is 2 from the request until it completed).
bool ActionConnecting(PMP_PORT port)
{
    return port != nullptr && port->Mlme.Req.ConnectionState == PORT_CONN_STATE_CONNECTING;
}

// Step 2 of the request task: a listening device port stops its listen for the exchange.
void SuspendListen(PMP_ADAPTER adapter)
{
    PP2P_CTRL_BLOCK block = adapter->P2pBlock;
    // While either the client or the GO port is connecting, the listen state is left alone. A port
    // that does not exist counts as not connecting.
    if (block == nullptr || ActionConnecting(block->ClientPort) || ActionConnecting(block->GoPort)) {
        return;
    }
    PMP_PORT device = block->DevicePort;
    // P2pResumeListen marks a listen that was already stopped this way, so a second request in the
    // meantime does not stop it again.
    if (device != nullptr && device->P2pListenState != 0 && !device->P2pResumeListen) {
        (void)MlmeSyncP2pSetListenState(adapter, device, 0, 0, kListenStopMs, 0);
        device->P2pResumeListen = 1;
    }
}

NTSTATUS RunSendTask(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters, bool response)
{
    PMP_PORT port = NdisWdiGetMpPortPtr(adapter, request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const auto* p = static_cast<const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS*>(parameters);
    if (p == nullptr) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // Only a request starts an exchange, so only it suspends the listen and, if the concurrency
    // word asks for it, takes over the channel of a running group. Both come before the frame is
    // built.
    if (!response) {
        SuspendListen(adapter);
        if (adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & kFeatureDeriveGroupChannel) != 0) {
            DeriveGroupOperatingChannel(adapter, port);
        }
    }
    const ULONG type = p->Frame.FrameType;
    const FrameRow* row = response ? FindRow(kResponseRows, type) : FindRow(kRequestRows, type);
    NTSTATUS status = STATUS_SUCCESS;
    if (row == nullptr) {
        // Nothing goes on the air, so no transmit status and no send time-out will ever end the task:
        // it ends now, through the handler's failure, with a status that says the frame was not sent.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_P2P, "public action frame type %u of the OS not sent",
                 static_cast<unsigned>(type));
        status = STATUS_NOT_SUPPORTED;
    } else {
        P2P_MS_SEND_REQUEST send;
        status = row->Convert(p, &send);
        if (NT_SUCCESS(status)) {
            // The exchange's token, dwell and time-out are in place before the frame leaves: its
            // transmit-done report (which cancels the time-out and re-arms the channel-switch timer
            // for the dwell) and the peer's answer (matched by the token) can arrive before Send
            // returns. A send that fails puts the previous exchange's values back.
            const ULONG previousToken = ReadOnce(port->P2pMsDialogToken);
            const ULONG previousDwell = port->P2pMsOs.P2pMsDwellTime;
            // The response task's time-out also covers the dwell: with a send time-out of 500 ms
            // and a dwell of 200 ms, a response gets 700 ms and a request 500 ms.
            const ULONG timeout = response ? p->Frame.SendTimeout + p->Frame.DwellTime : p->Frame.SendTimeout;
            WriteOnce(port->P2pMsDialogToken, p->Frame.DialogToken);
            if (!response) {
                // Only requests set a dwell, and a GO negotiation request stays 50 ms longer: a
                // dwell of 100 ms is stored as 150. For a response the member keeps its value.
                WriteOnce(port->P2pMsOs.P2pMsDwellTime,
                          p->Frame.DwellTime + (type == WDI_P2P_ACTION_FRAME_GO_NEGOTIATION_REQUEST ? kDwellExtraGoNegotiation : 0));
            }
            // A new send: no time-out has run for it yet. A time-out of an earlier send that ran out
            // after that send had its completion (the peer answered, no acknowledgement came) leaves
            // neither its mark nor its failure status to this one.
            WriteOnce(port->P2pActSendTimedOut, UCHAR{0});
            port->P2pActSendStatus = 0;
            (void)PlatformSetTimer(port, &port->P2pPublicActionFrameSendTaskTimeoutTimer, timeout);
            status = row->Send(adapter, port, &send);
            if (!NT_SUCCESS(status)) {
                // The timer goes first: no frame is under way, and a time-out still armed would
                // later report one for a send that already failed.
                PlatformCancelTimer(&port->P2pPublicActionFrameSendTaskTimeoutTimer, nullptr);
                WriteOnce(port->P2pMsDialogToken, previousToken);
                WriteOnce(port->P2pMsOs.P2pMsDwellTime, previousDwell);
            }
        }
    }
    (void)WdiEventCompleteOid(adapter, request, nullptr, 0);
    return status;
}

}  // namespace

// ================================================================================================
// converters
// ================================================================================================
NTSTATUS NdisWdiP2PConvertWdiGONegReq(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out)
{
    // On failure the output is not touched, so a caller may use the request only after
    // STATUS_SUCCESS. The other converters behave the same way.
    if (Missing(p, out, WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    ConvertNegotiation(p->GoNegotiation, out);
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiP2PConvertWdiGONegRsp(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out)
{
    // The response has its own presence bit but reads the same GoNegotiation member as the
    // request, so the bit is what tells the two apart.
    if (Missing(p, out, WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_RESPONSE)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    ConvertNegotiation(p->GoNegotiation, out);
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiP2PConvertWdiGONegConf(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out)
{
    if (Missing(p, out, WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_CONFIRMATION)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    // A confirmation takes only status and capability from the negotiation data. Intent, tie
    // breaker, intended interface address and time-outs stay zero from ConvertCommon.
    out->Status = p->GoNegotiation.Status;
    out->GroupCapability = p->GoNegotiation.GroupCapability;
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiP2PConvertWdiInvitationRequestParameters(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p,
                                                         PP2P_MS_SEND_REQUEST out)
{
    if (Missing(p, out, WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    out->GoConfigTimeoutMs = p->Invitation.GoConfigTimeout;
    out->ClientConfigTimeoutMs = p->Invitation.ClientConfigTimeout;
    // PeerChannel reads these flags to decide whether the peer address is a device or an interface
    // address, so they matter beyond the frame's contents.
    out->InvitationFlags = p->Invitation.InvitationFlags;
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiP2PConvertWdiInvitationResponseParameters(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p,
                                                          PP2P_MS_SEND_REQUEST out)
{
    if (Missing(p, out, WDI_P2P_ACTION_PRESENT_INVITATION_RESPONSE)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    // SetExchangeState uses this status: 0 or 1 keeps the invitation going, any other value
    // returns the port to idle.
    out->Status = p->Invitation.Status;
    out->GoConfigTimeoutMs = p->Invitation.GoConfigTimeout;
    out->ClientConfigTimeoutMs = p->Invitation.ClientConfigTimeout;
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiP2PConvertWdiProvDiscoReq(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out)
{
    if (Missing(p, out, WDI_P2P_ACTION_PRESENT_PROVISION_REQUEST)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    out->GroupCapability = p->ProvisionGroupCapability;
    return STATUS_SUCCESS;
}

NTSTATUS NdisWdiP2PConvertWdiProvDiscoRsp(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* p, PP2P_MS_SEND_REQUEST out)
{
    // This kind has no parameter block of its own and so no presence bit to demand; the common
    // members are all it needs.
    if (Missing(p, out, 0)) {
        return STATUS_UNSUCCESSFUL;
    }
    ConvertCommon(p, out);
    return STATUS_SUCCESS;
}

// ================================================================================================
// senders
// ================================================================================================
NTSTATUS NdisWdiP2PSendGONegReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    // The seven senders differ only in the kind they name; they exist as separate functions so
    // that the frame tables can point at them.
    return Send(adapter, port, Frame::GoNegReq, request);
}
NTSTATUS NdisWdiP2PSendGONegRsp(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    return Send(adapter, port, Frame::GoNegRsp, request);
}
NTSTATUS NdisWdiP2PSendGONegConf(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    return Send(adapter, port, Frame::GoNegConf, request);
}
NTSTATUS NdisWdiP2pSendInviteReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    return Send(adapter, port, Frame::InviteReq, request);
}
NTSTATUS NdisWdiP2pSendInviteRsp(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    return Send(adapter, port, Frame::InviteRsp, request);
}
NTSTATUS NdisWdiP2PSendProvDiscoReq(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    return Send(adapter, port, Frame::ProvReq, request);
}
NTSTATUS NdisWdiP2PSendProvDiscoRsp(PMP_ADAPTER adapter, PMP_PORT port, const P2P_MS_SEND_REQUEST* request)
{
    return Send(adapter, port, Frame::ProvRsp, request);
}

// Copies the group and operating channels of the first GO port in the port list, so that a new
// exchange lines up with the group already running. Without a GO port the values of the given port
// stay as they are.
VOID DeriveGroupOperatingChannel(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    for (PMP_PORT p : adapter->PortList) {
        if (p != nullptr && p->OpMode == PORT_OP_MODE_GO) {
            port->P2pGroupChannel = p->P2pGroupChannel;
            port->P2pOpChannel = p->P2pOpChannel;
            return;
        }
    }
}

LONG NdisWdiP2pResendCount(ULONG sendTimeoutMs)
{
    // Counts the time-out in steps of 100 ms and holds back the first ten: 2000 ms gives 20 - 10 =
    // 10 resends, 1000 ms gives 0. The cast comes before the subtraction so that 500 ms yields -5,
    // which the next line turns into 0, and not a huge unsigned number.
    const LONG slots = static_cast<LONG>(sendTimeoutMs / 100) - 10;
    return slots > 0 ? slots : 0;
}

// ================================================================================================
// the two tasks
// ================================================================================================
NTSTATUS WdiTaskP2pSendRequestActionFrame(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // The last argument selects the request table, the listen suspension, the dwell update and the
    // shorter time-out.
    return RunSendTask(adapter, request, parameters, false);
}

NTSTATUS WdiTaskP2pSendResponseActionFrame(PMP_ADAPTER adapter, WIFIREQUEST request, PVOID parameters)
{
    // Handles the GO negotiation confirmation too; the device port's listen and the stored dwell
    // time are left alone on this path.
    return RunSendTask(adapter, request, parameters, true);
}
