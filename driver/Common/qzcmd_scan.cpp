// Firmware scan, scan abort, channel privilege, network-list offload, radar-detection and domain
// information commands.
#include "Common/qzcmd_scan.h"

#include "Common/fwsettings.h"
#include "Common/logevent.h"
#include "Common/p2p/p2p_ctrl.h"
#include "Common/p2p/p2pms.h"
#include "Common/mlme/mlmeconnect.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzcmd_services.h"
#include "Common/rlm_domain.h"
#include "hal/common/hal_chip.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The bit of P2pBlock->Flags that P2pConcurrencyOn tests. It decides whether an abort waits for a
// grant and how long a station port's join may hold the channel.
constexpr UCHAR kP2pConcurrency = 0x10;
constexpr UCHAR kChWidth320 = 4;  // the request's width code of a 320 MHz channel

// Both arguments take the one type T, so callers with a UCHAR field and a wider constant name the
// type. The limit is converted to that type too: a Min<UCHAR> limit above 255 would be cut to its
// low byte.
template <typename T>
T Min(T a, T b)
{
    return a < b ? a : b;
}

// Every command in these functions leaves through here. The length is narrowed to USHORT, so a
// payload must stay below 65536 bytes. Some callers free the payload or leave its stack frame as
// soon as this returns, so the send call must be done with the pointer by then.
NTSTATUS ScanSendSet(PMP_PORT port, UCHAR cmdId, UCHAR flags, const void* payload, ULONG length,
                 FW_CMD_CALLBACK callback = nullptr, ULONG64 context = 0, ULONG argument = 0)
{
    return QzCmdSendSetQuery(port, cmdId, FW_CMD_CLASS_NORMAL, 0, 1, flags, payload, static_cast<USHORT>(length),
                             callback, context, argument);
}

BOOLEAN P2pConcurrencyOn(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(adapter->P2pBlock != nullptr && (ReadOnce(adapter->P2pBlock->Flags) & kP2pConcurrency) != 0);
}

// A null port counts as not connected, which lets JoinDuration pass PortList[0] without a check of
// its own.
BOOLEAN PortLinkUp(PMP_PORT port)
{
    return static_cast<BOOLEAN>(port != nullptr && (ReadOnce(port->ConnectionFlags) & PORT_CONN_CONNECTED) != 0);
}

// The channels a command takes from the request: from the chunk start, the chunk size (or every
// channel left), never past the listed ones.
ULONG ChunkChannels(const MLME_SCAN_REQ* request)
{
    // Example with 40 listed channels, ChunkStart 32 and ChunkSize 16: 8 are left and 16 wanted,
    // so 8 are taken. ChunkSize 0 takes the same 8. A ChunkStart of 40 or more gives 0, since the
    // comparison keeps the unsigned subtraction from wrapping.
    const ULONG listed = Min<ULONG>(request->ChannelCount, SCAN_REQ_CHANNEL_MAX);
    const ULONG start = request->ChunkStart;
    const ULONG left = listed > start ? listed - start : 0;
    const ULONG wanted = request->ChunkSize != 0 ? request->ChunkSize : left;
    return Min(wanted, left);
}

// `first` counts from the chunk start, not from the start of the request's list. Nothing is
// checked here: the caller must have limited `count` to the channels left after ChunkStart and to
// the room in `out`.
void CopyChannels(SCAN_CHANNEL_WIRE* out, const MLME_SCAN_REQ* request, ULONG first, ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        const SCAN_REQ_CHANNEL& channel = request->Channels[request->ChunkStart + first + i];
        out[i].Band = static_cast<UCHAR>(channel.Band);
        out[i].Channel = channel.Channel;
    }
}

// The request (the adapter's when none is given) and the port of its BSS index; none (traced) when
// either is missing.
PMP_PORT ScanRequestPort(PMP_ADAPTER adapter, const MLME_SCAN_REQ** request)
{
    if (adapter == nullptr) {
        return nullptr;
    }
    // The caller passes the address of its own request pointer, so the adapter's stored request
    // replaces a null one in the caller as well. After a non-null return the caller can read the
    // request without another check.
    if (*request == nullptr) {
        *request = adapter->ScanRequest;
    }
    PMP_PORT port = *request != nullptr ? GetPortByBssIndex(adapter, (*request)->BssIndex) : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "scan request without a request or a port of its BSS index");
    }
    return port;
}

// Gives the length for both the wire field and the copy, so the firmware is never told of more
// bytes than were copied.
USHORT ExtraIeLength(const MLME_SCAN_REQ* request)
{
    return Min<USHORT>(request->ExtraIeLength, SCAN_REQ_EXTRA_IE_MAX);
}

}  // namespace

BOOLEAN QzCmdSixGhzUsable(PMP_ADAPTER adapter)
{
    // Three things must agree: the chip can do 6 GHz, bit 0 of the Config_6G setting is set, and
    // the adapter is not limited to 2.4 GHz. QzCmdSendDomainInfoCmd uses the answer to choose the
    // form of its command.
    return static_cast<BOOLEAN>(adapter != nullptr && adapter->Chip6GhzCapable &&
                                (adapter->RegistryBlock.Config_6G & 1) != 0 && !adapter->Only24G);
}

// ================================================================================================
// scan
// ================================================================================================
NTSTATUS QzCmdSendScanReqMsgV2(PMP_ADAPTER adapter, const MLME_SCAN_REQ* request)
{
    // May replace a null `request` with the adapter's stored one, so the request must not be read
    // before this call. A null adapter is also caught here.
    PMP_PORT port = ScanRequestPort(adapter, &request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    SCAN_REQ_V2_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    wire.SeqNum = request->ScanSeqNum;
    wire.BssIndex = request->BssIndex;
    wire.ScanType = static_cast<UCHAR>(request->ScanType);
    wire.Option = request->Option;
    // The limited count is also the bound of the SSID loop below, which keeps both the request's
    // arrays and the wire's array within their sizes.
    wire.SsidCount = Min<UCHAR>(request->SsidCount, SCAN_REQ_SSID_MAX);
    wire.ProbeOption = request->ProbeOption;
    // The flag needs a station port with its link up, a nonzero RequestKind and no beacon timeout
    // marked. If one of these fails, the scan goes out as for an unconnected port.
    if (port->PortType == EXTSTA && PortLinkUp(port) && request->RequestKind != 0 && adapter->BeaconTimeoutMark == 0) {
        wire.Flags |= SCAN_V2_FLAG_CONNECTED_STA;
    }
    for (ULONG i = 0; i < wire.SsidCount; ++i) {
        const UCHAR length = Min<UCHAR>(request->SsidLength[i], SCAN_REQ_SSID_LEN);
        wire.Ssids[i].Length = length;
        PlatformMoveMemory(wire.Ssids[i].Ssid, request->Ssid[i], length);
    }
    wire.ProbeCount = request->ProbeCount;
    // A local copy, because the RNR case below changes the type that is sent while the request
    // itself is const.
    ULONG channelType = request->ChannelType;
    // An RNR request that has channels is sent as a channel-list scan with the BSSID list, its
    // parameters and a flag added. Without channels it keeps the RNR type, and neither BSSIDs nor
    // channels are filled in.
    if (channelType == SCAN_CHANNEL_TYPE_RNR && request->ChannelCount != 0) {
        const ULONG bssids = Min<ULONG>(request->BssidCount, SCAN_REQ_BSSID_MAX);
        for (ULONG i = 0; i < bssids; ++i) {
            PlatformMoveMemory(wire.BssidList[i], request->Bssid[i], MAC_ADDR_LEN);
        }
        wire.Flags |= SCAN_V2_FLAG_BSSID_LIST;
        PlatformMoveMemory(wire.BssidScanParams, request->BssidScanParams, sizeof(wire.BssidScanParams));
        channelType = SCAN_CHANNEL_TYPE_LIST;
    }
    wire.ChannelType = static_cast<UCHAR>(channelType);
    if (channelType == SCAN_CHANNEL_TYPE_LIST) {
        ULONG count = ChunkChannels(request);
        // Too many channels drop the whole list instead of cutting it. The count becomes 0, which
        // also turns the channel type to 0 below, and the scan is still sent. An empty chunk ends
        // the same way.
        if (count > SCAN_V2_CHANNEL_MAX) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "scan of %u channels is more than %u: no channel list",
                     static_cast<unsigned>(count), static_cast<unsigned>(SCAN_V2_CHANNEL_MAX));
            count = 0;
        }
        if (count == 0) {
            wire.ChannelType = 0;
        }
        // The channels are split over two arrays, while ChannelCount holds the total. With a first
        // array of 32, a count of 40 gives ChannelCount 40, 32 entries in Channels, 8 in Channels2
        // and ChannelsBeyond32 = 8. A count of 32 leaves ManyChannels at 0.
        const ULONG first = Min<ULONG>(count, SCAN_V2_LIST_CHANNELS);
        wire.ChannelCount = static_cast<UCHAR>(count);
        CopyChannels(wire.Channels, request, 0, first);
        if (count > SCAN_V2_LIST_CHANNELS) {
            wire.ManyChannels = 1;
            wire.ChannelsBeyond32 = static_cast<UCHAR>(count - SCAN_V2_LIST_CHANNELS);
            CopyChannels(wire.Channels2, request, SCAN_V2_LIST_CHANNELS, count - SCAN_V2_LIST_CHANNELS);
        }
    }
    wire.Timing1 = request->Timing1;
    wire.Timing2 = request->Timing2;
    wire.Timing3 = request->Timing3;
    wire.ExtraIeLength = ExtraIeLength(request);
    PlatformMoveMemory(wire.ExtraIe, request->ExtraIe, wire.ExtraIeLength);
    // With the private filter off, the address stays all zero from the clearing of the wire.
    if (adapter->PrivateScanFilterOn) {
        PlatformMoveMemory(wire.FilterAddress, adapter->PrivateScanFilterAddress, MAC_ADDR_LEN);
    }
    wire.BssidListByte = request->BssidListByte;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "scan %u: type %u, %u SSIDs, channel type %u, %u channels",
             static_cast<unsigned>(wire.SeqNum), static_cast<unsigned>(wire.ScanType),
             static_cast<unsigned>(wire.SsidCount), static_cast<unsigned>(wire.ChannelType),
             static_cast<unsigned>(wire.ChannelCount));
    return ScanSendSet(port, FW_CMD_ID_SCAN_REQ_V2, FW_CMD_FLAGS_NO_ANSWER_16, &wire, sizeof(wire));
}

NTSTATUS QzCmdSendScanReqMsg(PMP_ADAPTER adapter, const MLME_SCAN_REQ* request)
{
    // Checked here and not left to ScanRequestPort, because the flag test below already reads the
    // adapter.
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // This version sends only on behalf of a running OS scan whose task is not aborted.
    // QzCmdSendScanReqMsgV2 makes no such test, so the two are not interchangeable for scans
    // started by the driver itself.
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_OS_SCAN) || adapter->Wdi.CntlBlock.AbortRequested.load() != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "scan request refused: no OS scan in progress or its task was aborted");
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port = ScanRequestPort(adapter, &request);
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    SCAN_REQ_V1_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    wire.SeqNum = request->ScanSeqNum;
    wire.BssIndex = request->BssIndex;
    wire.ScanType = static_cast<UCHAR>(request->ScanType);
    wire.Option = request->Option;
    // This form has room for one SSID. A request with none or with several leaves the SSID length
    // at 0, so no SSID is named.
    if (request->SsidCount == 1) {
        wire.SsidLength = Min<UCHAR>(request->SsidLength[0], SCAN_REQ_SSID_LEN);
        PlatformMoveMemory(wire.Ssid, request->Ssid[0], wire.SsidLength);
    }
    wire.Timing1 = request->Timing1;
    wire.Timing2 = request->Timing2;
    wire.ChannelType = static_cast<UCHAR>(request->ChannelType);
    if (request->ChannelType == SCAN_CHANNEL_TYPE_LIST) {
        // Version 1 has no chunk size: every channel left from the chunk start, at most 32.
        const ULONG listed = Min<ULONG>(request->ChannelCount, SCAN_REQ_CHANNEL_MAX);
        const ULONG left = listed > request->ChunkStart ? listed - request->ChunkStart : 0;
        // With 50 channels listed and ChunkStart 10, 40 are left and 32 are sent; the other 8 are
        // not part of this command. The request's ChunkSize plays no role here.
        const ULONG count = Min<ULONG>(left, SCAN_V1_CHANNEL_MAX);
        wire.ChannelCount = static_cast<UCHAR>(count);
        CopyChannels(wire.Channels, request, 0, count);
    }
    wire.ExtraIeLength = ExtraIeLength(request);
    PlatformMoveMemory(wire.ExtraIe, request->ExtraIe, wire.ExtraIeLength);
    return ScanSendSet(port, FW_CMD_ID_SCAN_REQ_V1, FW_CMD_FLAGS_NO_ANSWER_16, &wire, sizeof(wire));
}

NTSTATUS QzCmdSendAbortScan(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port0 = adapter->PortList[0];
    // When the firmware is not scanning, no command is sent: the scan is reported complete with
    // success and the caller gets STATUS_UNSUCCESSFUL. That status therefore does not mean that
    // the scan is still waiting for its completion.
    if (!AdapterTestFlags(adapter, ADAPTER_FLAG_SCANNING)) {
        // Read once into a local, so that the range check and the array index use the same value
        // even if another thread changes the field. An index out of range or an empty slot falls
        // back to port 0.
        const ULONG pending = ReadOnce(adapter->PendingScanPort);
        PMP_PORT scanPort = pending < MP_MAX_PORTS && adapter->PortList[pending] != nullptr ? adapter->PortList[pending]
                                                                                             : port0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "scan abort while the firmware is not scanning: scan completed");
        (void)WdiScanComplete(adapter, scanPort, STATUS_SUCCESS);
        return STATUS_UNSUCCESSFUL;
    }
    if (port0 == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "scan abort without port 0");
        return STATUS_UNSUCCESSFUL;
    }
    // Byte 0 names the scan to abort by its sequence number, or is 0 without a stored request. The
    // other three bytes stay 0.
    UCHAR payload[4] = {};
    // The MLME thread stamps the sequence number when its scan is sent; the abort may come on an OS work item.
    payload[0] = adapter->ScanRequest != nullptr ? ReadOnce(adapter->ScanRequest->ScanSeqNum) : 0;
    // The concurrency test comes first because it also establishes that P2pBlock is not null. The
    // abort is held back until WaitForChannelGrant returns for the P2P device port.
    if (P2pConcurrencyOn(adapter) && adapter->P2pBlock->DevicePort != nullptr) {
        WaitForChannelGrant(adapter, adapter->P2pBlock->DevicePort);
    }
    // The event that follows is logged whatever the send returned; the caller gets the status of
    // the send, not of the logging.
    const NTSTATUS status = ScanSendSet(port0, FW_CMD_ID_SCAN_ABORT, FW_CMD_FLAGS_NO_ANSWER_16, payload, sizeof(payload));
    (void)WriteSystemEventLog(adapter, EVENT_LOG_SCAN_ABORT, 0, payload, 1);
    return status;
}

// ================================================================================================
// channel privilege
// ================================================================================================
namespace {

// The completion of one request: run on the control thread once its grant answered the command. The
// argument is the request's number: a record taken back meanwhile (its send failed) runs nothing. A
// request that a later one followed completes with STATUS_CANCELLED (the later request gave its
// grant back and holds the channel now).
NTSTATUS ChPrivilegeGranted(ULONG64 context, ULONG argument)
{
    auto* adapter = reinterpret_cast<PMP_ADAPTER>(context);
    // Number 0 marks a free record. Without this test an argument of 0 would match the first free
    // slot in the search below.
    if (adapter == nullptr || argument == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // The record is copied out and cleared under the lock, and the completion runs from the copy
    // after the lock is released. One record thus runs its completion at most once, and the
    // completion may itself request or release the channel, which takes the same spin lock.
    CH_PRIVILEGE_REQUEST_RECORD taken{};
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    for (CH_PRIVILEGE_REQUEST_RECORD& r : adapter->ChPrivilegeRequests) {
        if (r.Number == argument) {
            taken = r;
            r = CH_PRIVILEGE_REQUEST_RECORD{};
            break;
        }
    }
    // Read in the same lock hold as the record, so that a request numbered in between cannot make
    // the two disagree.
    const ULONG latest = adapter->ChPrivilegeLatest;
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
    // Example: request 7 is waiting when request 8 is made. The grant of 7 then finds 8 as the
    // latest and completes with STATUS_CANCELLED, while the grant of 8 completes with
    // STATUS_SUCCESS.
    const bool superseded = latest != argument;
    // The record is gone when it was given back after a failed send, taken over by a later
    // request, or already used by an earlier call for the same number.
    if (taken.Number == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "grant of channel request %u: no record left",
                 static_cast<unsigned>(argument));
        return STATUS_UNSUCCESSFUL;
    }
    if (superseded) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "channel request %u was followed by request %u",
                 static_cast<unsigned>(argument), static_cast<unsigned>(latest));
    }
    // A request made without a completion counts as done. Otherwise the completion's own return
    // value becomes the result of this callback.
    auto* completion = reinterpret_cast<QZ_CMD_COMPLETION*>(taken.Completion);
    return completion != nullptr
               ? completion(adapter, taken.Port, taken.Context, superseded ? STATUS_CANCELLED : STATUS_SUCCESS)
               : STATUS_SUCCESS;
}

// Takes a record for a new request and numbers it as the latest. With every record taken (grants
// whose completions never ran: the control thread dropped them) the oldest request's record is
// taken over; its grant, should it still come, then runs nothing.
ULONG TakeRequestRecord(PMP_ADAPTER adapter, PMP_PORT port, QZ_CMD_COMPLETION* completion, PVOID context)
{
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    // The numbers run on from the last request. After 0xFFFFFFFF the sum wraps to 0, which is
    // skipped in favour of 1.
    ULONG number = adapter->ChPrivilegeLatest + 1;
    if (number == 0) {
        number = 1;  // 0 marks a free record
    }
    CH_PRIVILEGE_REQUEST_RECORD* record = nullptr;
    ULONG oldestAge = 0;
    for (CH_PRIVILEGE_REQUEST_RECORD& r : adapter->ChPrivilegeRequests) {
        if (r.Number == 0) {
            record = &r;
            break;
        }
        // Example across the wrap: for new number 2, a record numbered 0xFFFFFFFE has age 4 and
        // one numbered 1 has age 1, so the first is the older. Comparing the numbers directly
        // would pick the wrong one.
        const ULONG age = number - r.Number;  // unsigned: right across the numbers' wrap
        if (record == nullptr || age > oldestAge) {
            record = &r;
            oldestAge = age;
        }
    }
    // Read before the record is overwritten: 0 means that it was free, anything else is the
    // request that loses its record. The trace below uses this copy once the lock is released.
    const ULONG evicted = record->Number;
    adapter->ChPrivilegeLatest = number;
    record->Completion = reinterpret_cast<PVOID>(completion);
    record->Port = port;
    record->Context = context;
    // The latest number and all fields of the record change in one lock hold, so
    // ChPrivilegeGranted cannot see a number whose completion, port or context is still that of
    // another request.
    record->Number = number;
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
    if (evicted != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "channel request %u takes the record of request %u, never completed",
                 static_cast<unsigned>(number), static_cast<unsigned>(evicted));
    }
    return number;
}

// Gives a request's record back (its send failed: no grant will come for it).
void ReturnRequestRecord(PMP_ADAPTER adapter, ULONG number)
{
    // Finding no match is fine: the record may already have been taken over or used.
    // ChPrivilegeLatest keeps its value, so the number is not handed out again to the next
    // request.
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    for (CH_PRIVILEGE_REQUEST_RECORD& r : adapter->ChPrivilegeRequests) {
        if (r.Number == number) {
            r = CH_PRIVILEGE_REQUEST_RECORD{};
        }
    }
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
}

// Gives back the held grant without waiting: STATUS_UNSUCCESSFUL when none is held. The record is taken
// and cleared under its lock before the release is sent (whatever the send returns), so that two
// threads that give it back at the same time send one release.
NTSTATUS AbortHeldGrant(PMP_ADAPTER adapter, PMP_PORT port)
{
    CH_PRIVILEGE_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    // The held mark and the grant's channel are read in one lock hold, before the channel is
    // cleared below. The release names the BSS index recorded with the grant, which may differ
    // from that of `port`; the port is used only to send the command.
    const bool held = adapter->ChPrivilegeHeld != 0;
    wire.BssIndex = adapter->ChPrivilegeBssIndex;
    wire.PrimaryChannel = adapter->ChPrivilegeChannel;
    wire.Band = adapter->ChPrivilegeBand;
    // The recorded BSS index and band are left as they are, so they mean something only while
    // ChPrivilegeHeld is set.
    if (held) {
        adapter->ChPrivilegeChannel = 0;
        adapter->ChPrivilegeHeld = 0;
        adapter->ChGrantGranted = 0;
    }
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
    if (!held) {
        return STATUS_UNSUCCESSFUL;
    }
    wire.Token = GetNextSeqNum(adapter, SEQ_NUM_CLASS_CH_PRIVILEGE, FALSE);
    wire.Action = CH_PRIVILEGE_RELEASE;
    wire.BandIndex = 4;
    return ScanSendSet(port, FW_CMD_ID_CH_PRIVILEGE, FW_CMD_FLAGS_NO_ANSWER_8, &wire, sizeof(wire));
}

// The channel of the BSS being joined, as the join request left it in the join target: the HT
// secondary offset and the operation width and centres. On 6 GHz the join request has just cleared
// the target's 6 GHz operation (the HE check fills it from the join's beacon): only an EHT 320 MHz
// channel is named, otherwise the request is for the primary channel.
void JoinChannel(PMP_ADAPTER adapter, UCHAR band, CH_PRIVILEGE_WIRE* wire)
{
    const JOIN_TARGET_INFO& join = adapter->Mlme.JoinTargetInfo;
    if (band == BAND_6G) {
        // The wire arrives zeroed. If neither this case nor the next applies, width, offset and
        // centres stay 0 and only the primary channel set by the caller is named.
        if (join.EhtChannel[0] == kChWidth320) {
            wire->Width = kChWidth320;
            wire->CentreChannel0 = join.EhtChannel[1];
            wire->CentreChannel1 = join.EhtChannel[2];
        } else if (join.He6gInUse != 0) {
            // The 6 GHz operation the HE check of the join's beacon recorded: its width and centres.
            const NEGOTIATED_LINK_CAPS& link = adapter->Rlm.Link;
            wire->SecondaryOffset = static_cast<UCHAR>(link.SecondaryOffset);
            wire->Width = link.He6gChannelWidth;
            wire->CentreChannel0 = link.He6gSeg0;
            wire->CentreChannel1 = link.He6gSeg1;
        }
        return;
    }
    // The low two bits of this HT operation byte are the secondary channel offset: 0 none, 1
    // above, 3 below. A byte of 0x05 gives 1, so the secondary channel lies above the primary.
    wire->SecondaryOffset = static_cast<UCHAR>(join.HtOperation[1] & 0x3);
    wire->Width = join.VhtOperation[0];
    wire->CentreChannel0 = join.VhtOperation[1];
    wire->CentreChannel1 = join.VhtOperation[2];
}

// The channel of the port's own link, from its own entry (all zero without one): the secondary
// offset, then the width and centres of the 6 GHz operation or of the VHT operation; on 2.4 GHz the
// width only.
void OwnEntryChannel(PMP_PORT port, UCHAR band, CH_PRIVILEGE_WIRE* wire)
{
    // A port without a role is not looked up at all. It ends like a port without an entry: the
    // wire is untouched and the request names just the primary channel.
    const USHORT role = GetWlanRoleType(port);
    const PMAC_TABLE_ENTRY own = role == WLAN_ROLE_NONE ? nullptr : MlmeSyncMacTabMatchedRoleType(port, role);
    if (own == nullptr) {
        return;
    }
    wire->SecondaryOffset = own->BcnSecondaryOffset;
    if (band == BAND_6G) {
        wire->Width = own->Rlm.He6gChannelWidth;
        wire->CentreChannel0 = own->Rlm.He6gSeg0;
        wire->CentreChannel1 = own->Rlm.He6gSeg1;
        return;
    }
    wire->Width = own->PeerVhtOperation[0];
    if (band == BAND_5G) {
        wire->CentreChannel0 = own->PeerVhtOperation[1];
        wire->CentreChannel1 = own->PeerVhtOperation[2];
    }
}

// Milliseconds for a join request. A WFD client gets 4000 while port 0 is connected, otherwise 0.
// A station port under P2P concurrency gets 2000 with a reset requested, else 500 when connected
// and 200 when not. Every other case gives 0.
ULONG JoinDuration(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (port->PortType == WFD_CLIENT) {
        return PortLinkUp(adapter->PortList[0]) ? 4000 : 0;
    }
    if (port->PortType == EXTSTA && P2pConcurrencyOn(adapter)) {
        if (port->ResetRequest != 0) {
            return 2000;
        }
        return PortLinkUp(port) ? 500 : 200;
    }
    return 0;
}

}  // namespace

// Gives back the held grant, then for a request takes a record, sends the command and leaves the
// rest to ChPrivilegeGranted, which runs the completion. `context` is kept as a bare pointer and
// its size is ignored, so it must stay valid until then. When the send fails the completion does
// not run through this path; the caller has to act on the returned status.
NTSTATUS QzCmdChPrivilage(PMP_ADAPTER adapter, PMP_PORT port, UCHAR channel, UCHAR band, UCHAR action,
                          UCHAR requestKind, ULONG durationMs, QZ_CMD_COMPLETION* completion, PVOID context,
                          ULONG contextSize, UCHAR option)
{
    UNREFERENCED_PARAMETER(contextSize);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "channel privilege action %u kind %u on %u (band %u) for %u ms",
             static_cast<unsigned>(action), static_cast<unsigned>(requestKind), static_cast<unsigned>(channel),
             static_cast<unsigned>(band), static_cast<unsigned>(durationMs));
    if (adapter == nullptr || port == nullptr || action > CH_PRIVILEGE_RELEASE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "channel privilege refused: no port or action %u",
                 static_cast<unsigned>(action));
        return STATUS_UNSUCCESSFUL;
    }
    // Done for both actions, so a new request first lets go of the channel held until now. For a
    // request the result is ignored, since holding nothing is an ordinary case. For a release it
    // is returned, so releasing with nothing held gives STATUS_UNSUCCESSFUL.
    const NTSTATUS abortStatus = AbortHeldGrant(adapter, port);
    if (action == CH_PRIVILEGE_RELEASE) {
        return abortStatus;
    }
    // The record must exist before the command is sent: the grant can arrive before the send call
    // returns, and its callback finds the completion only through this record.
    const ULONG number = TakeRequestRecord(adapter, port, completion, context);

    // Set before the send for the same reason. This function clears it again only when the send
    // fails.
    AdapterSetFlag(adapter, ADAPTER_FLAG_CH_PRIVILEGE, __func__);
    CH_PRIVILEGE_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    wire.BssIndex = port->BssIndex;
    wire.Token = GetNextSeqNum(adapter, SEQ_NUM_CLASS_CH_PRIVILEGE, TRUE);
    wire.Action = CH_PRIVILEGE_REQUEST;
    wire.PrimaryChannel = channel;
    wire.Band = band;
    wire.BandIndex = 4;
    wire.Extra = option;
    switch (requestKind) {
    // A join takes its channel from the join target, because the port's own entry describes its
    // link and not the BSS being joined. The caller's durationMs is not used, and RequestKind
    // stays 0 in the wire.
    case CH_PRIVILEGE_KIND_JOIN:
        JoinChannel(adapter, band, &wire);
        wire.DurationMs = JoinDuration(adapter, port);
        break;
    // Kinds 2 and 3 have fixed durations, 500 and 0 ms, and ignore the caller's value: kind 2
    // called with 100 still sends 500. Only the default case passes durationMs on.
    case 2:
        OwnEntryChannel(port, band, &wire);
        wire.RequestKind = requestKind;
        wire.DurationMs = 500;
        break;
    case 3:
        OwnEntryChannel(port, band, &wire);
        wire.RequestKind = requestKind;
        wire.DurationMs = 0;
        break;
    default:
        OwnEntryChannel(port, band, &wire);
        wire.RequestKind = requestKind;
        wire.DurationMs = durationMs;
        break;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD,
             "channel privilege %u (request %u): BSS %u channel %u band %u kind %u for %u ms",
             static_cast<unsigned>(wire.Token), static_cast<unsigned>(number), static_cast<unsigned>(wire.BssIndex),
             static_cast<unsigned>(channel), static_cast<unsigned>(band), static_cast<unsigned>(requestKind),
             static_cast<unsigned>(wire.DurationMs));
    // The grant's callback carries the request's number, which finds the request's own record.
    const NTSTATUS status = ScanSendSet(port, FW_CMD_ID_CH_PRIVILEGE, FW_CMD_FLAGS_WAIT_ANSWER_13, &wire, sizeof(wire),
                                    FwCmdCompletionCallback(ChPrivilegeGranted),
                                    reinterpret_cast<ULONG64>(adapter), number);
    if (status != STATUS_SUCCESS) {
        // Nothing is in flight after a refused or failed request.
        ReturnRequestRecord(adapter, number);
        AdapterClearFlag(adapter, ADAPTER_FLAG_CH_PRIVILEGE, __func__);
    }
    return status;
}

void QzCmdChPrivilegeRecordGrant(PMP_ADAPTER adapter, UCHAR bssIndex, UCHAR channel, UCHAR band)
{
    if (adapter == nullptr) {
        return;
    }
    // The five grant fields change together under the lock, so AbortHeldGrant never builds a
    // release from the BSS index of one grant and the channel of another. A second grant
    // overwrites the first. The current channel and band are written after the lock is released,
    // and it does not guard them.
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    adapter->ChPrivilegeBssIndex = bssIndex;
    adapter->ChPrivilegeChannel = channel;
    adapter->ChPrivilegeBand = band;
    adapter->ChPrivilegeHeld = 1;
    adapter->ChGrantGranted = 1;
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
    // The radio is on the granted channel.
    WriteOnce(adapter->CurrentChannel, channel);
    WriteOnce(adapter->CurrentBand, band);
}

NTSTATUS QzCmdChPrivilegeRelease(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS status = AbortHeldGrant(adapter, port);
    // AbortHeldGrant returns STATUS_UNSUCCESSFUL when no grant is held. Here that counts as
    // success, so a caller can release without knowing whether it holds the channel. Other
    // statuses are passed on.
    return status == STATUS_UNSUCCESSFUL ? STATUS_SUCCESS : status;
}

UCHAR QzCmdChPrivilegeHeld(PMP_ADAPTER adapter)
{
    // The answer is a snapshot: another thread may take or give back the grant as soon as the lock
    // is released. The adapter must not be null.
    KIRQL irql;
    KeAcquireSpinLock(&adapter->ChPrivilegeLock, &irql);
    const UCHAR held = adapter->ChPrivilegeHeld;
    KeReleaseSpinLock(&adapter->ChPrivilegeLock, irql);
    return held;
}

// ================================================================================================
// network-list offload
// ================================================================================================
NTSTATUS QzCmdConfigNLO(PMP_ADAPTER adapter, PMP_PORT port, const NLO_REQUEST* request)
{
    // A null network array is accepted only together with a count of 0, which sends a
    // configuration without profiles or hints.
    if (adapter == nullptr || port == nullptr || request == nullptr ||
        (request->NetworkCount != 0 && request->Networks == nullptr)) {
        return STATUS_UNSUCCESSFUL;
    }
    // From here on the block belongs to this function and is freed after the send. A new early
    // return further down would have to free it as well.
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, sizeof(NLO_CONFIG_WIRE), TAG_ZV47) != STATUS_SUCCESS ||
        block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "network list offload: no payload");
        return STATUS_UNSUCCESSFUL;
    }
    auto* wire = static_cast<NLO_CONFIG_WIRE*>(block);
    PlatformZeroMemory(wire, sizeof(*wire));
    const ULONG networks = Min<ULONG>(request->NetworkCount, NLO_NETWORK_MAX);
    wire->Version = 2;
    // The number is also kept in the adapter, before the send, as the sequence number of the
    // offloaded scan.
    wire->SeqNum = MlmeCntlGetScanSeqNum(adapter);
    adapter->NloScanSeqNum = wire->SeqNum;
    wire->One = 1;
    wire->NetworkCount = static_cast<UCHAR>(networks);
    wire->NetworkCount2 = static_cast<UCHAR>(networks);
    wire->BssIndex = port->BssIndex;
    wire->Param1 = request->Param1;
    wire->Param3 = request->Param3;
    wire->Param2 = request->Param2;
    wire->Param4 = request->Param4;

    ULONG profiles = 0;
    ULONG hints = 0;
    BOOLEAN full = FALSE;
    // Networks are flattened into one profile per pair of authentication and cipher algorithm,
    // with the SSID repeated in each. Two networks with 2 and 3 pairs give 5 profiles. A network
    // without pairs gives no profile, yet still counts in NetworkCount and still adds its channel
    // hints.
    for (ULONG n = 0; n < networks; ++n) {
        const NLO_NETWORK& network = request->Networks[n];
        const UCHAR ssidLength = Min<UCHAR>(network.SsidLength, SCAN_REQ_SSID_LEN);
        const ULONG pairs = Min<ULONG>(network.PairCount, NLO_ALGO_PAIR_MAX);
        for (ULONG p = 0; p < pairs; ++p) {
            // The break leaves only the loop over this network's pairs. The hints of this network
            // and of later ones are still collected.
            if (profiles >= NLO_PROFILE_MAX) {
                full = TRUE;
                break;
            }
            NLO_PROFILE_WIRE& profile = wire->Profiles[profiles];
            PlatformMoveMemory(profile.Ssid, network.Ssid, ssidLength);
            profile.SsidLength = ssidLength;
            // The top bit marks a hidden network and the rest holds the authentication algorithm:
            // algorithm 7 gives 0x87 when hidden and 0x07 when not.
            profile.Flags = static_cast<UCHAR>((network.Hidden ? 0x80 : 0) | (network.Pairs[p].AuthAlgorithm & 0xFF));
            profile.Cipher = static_cast<USHORT>(network.Pairs[p].CipherAlgorithm);
            if (network.Hidden) {
                // The hidden-SSID table is indexed by profile number and not packed, so visible
                // networks leave their slots zero. A hidden network whose profile number lies past
                // the table keeps its profile but gets no entry here.
                if (profiles < NLO_HIDDEN_SSID_MAX) {
                    wire->HiddenSsids[profiles].Length = ssidLength;
                    PlatformMoveMemory(wire->HiddenSsids[profiles].Ssid, network.Ssid, ssidLength);
                } else {
                    full = TRUE;
                }
            }
            ++profiles;
        }
        // The hints of all networks go into one shared list, without a link back to their network
        // and without removing duplicates. A hint with channel 0 is skipped and uses no slot.
        const ULONG networkHints = Min<ULONG>(network.HintCount, NLO_NETWORK_HINT_MAX);
        for (ULONG h = 0; h < networkHints; ++h) {
            if (network.Hints[h].Channel == 0) {
                continue;
            }
            if (hints >= NLO_CHANNEL_HINT_MAX) {
                full = TRUE;
                break;
            }
            wire->Hints[hints].Band = static_cast<UCHAR>(NdisWdiGetBandFromWdiBandId(network.Hints[h].WdiBandId));
            wire->Hints[hints].Channel = network.Hints[h].Channel;
            ++hints;
        }
    }
    if (full) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "network list offload: %u networks do not all fit: %u profiles, %u hints",
                 static_cast<unsigned>(networks), static_cast<unsigned>(profiles), static_cast<unsigned>(hints));
    }
    wire->HintFlag = hints != 0 ? 4 : 0;
    wire->HintCount = static_cast<UCHAR>(hints);
    const NTSTATUS status = ScanSendSet(port, FW_CMD_ID_NLO_CONFIG, FW_CMD_FLAGS_NO_ANSWER_16, wire, sizeof(*wire));
    PlatformFreeMemory(block, sizeof(NLO_CONFIG_WIRE));
    return status;
}

NTSTATUS QzCmdEnableNLO(PMP_ADAPTER adapter, PMP_PORT port, PNLO_OFFLOAD_RECORD record, UCHAR value)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (record != nullptr) {
        // The sense is inverted: value 0 marks the offload active and any other value inactive,
        // while the command carries the value unchanged. The record is updated before the send and
        // does not follow its result.
        record->Active = value == 0 ? 1 : 0;
    }
    const UCHAR payload[4] = {value, 0, 0, 0};
    return ScanSendSet(port, FW_CMD_ID_NLO_ENABLE, FW_CMD_FLAGS_NO_ANSWER_16, payload, sizeof(payload));
}

// ================================================================================================
// radar detection and domain information
// ================================================================================================
NTSTATUS QzCmdDfsRddCtrl(PMP_ADAPTER adapter, UCHAR control)
{
    // A null adapter and a missing port 0 end in the same refusal. The command concerns the whole
    // adapter, so it is sent through port 0.
    PMP_PORT port0 = adapter != nullptr ? adapter->PortList[0] : nullptr;
    if (port0 == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR payload[8] = {control};
    return ScanSendSet(port0, FW_CMD_ID_RDD_CTRL, FW_CMD_FLAGS_NO_ANSWER_8, payload, sizeof(payload));
}

namespace {

void PutCountry(PMP_ADAPTER adapter, PUCHAR out)
{
    // The country code goes out low byte first: 0x1234 becomes 0x34, 0x12.
    const USHORT country = adapter->WorkingCfg.CountryCode;
    out[0] = static_cast<UCHAR>(country);
    out[1] = static_cast<UCHAR>(country >> 8);
}

// The 6 GHz channels the domain names: 5, 21, 37, ...
BOOLEAN Listed6GhzChannel(UCHAR channel) { return static_cast<BOOLEAN>(channel >= 5 && (channel - 5) % 16 == 0); }

}  // namespace

NTSTATUS QzCmdSendDomainInfoCmd_V2(PMP_ADAPTER adapter, PMP_PORT port, BOOLEAN with6G)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG listed = Min<ULONG>(adapter->Country.ChannelListCount, DOMAIN_CHANNEL_MAX);
    UCHAR counts[3] = {};
    // First of two passes: this one counts so that the payload can be sized, the second one
    // writes. Both must accept exactly the same entries. A filter changed in only one of them
    // would write past the block or leave counts that do not match the entries.
    for (ULONG i = 0; i < listed; ++i) {
        const DOMAIN_CHANNEL_ENTRY& entry = adapter->Country.ChannelList[i];
        if (entry.Band == BAND_24G || entry.Band == BAND_5G) {
            // The index works because the 2.4 GHz and 5 GHz band codes are 1 and 2. The 6 GHz
            // count is kept at index 2.
            ++counts[entry.Band - 1];
        } else if (entry.Band == BAND_6G && with6G && Listed6GhzChannel(entry.Channel)) {
            ++counts[2];
        }
    }
    const ULONG n = static_cast<ULONG>(counts[0]) + counts[1] + counts[2];
    // Example: 11 channels on 2.4 GHz, 20 on 5 GHz and none on 6 GHz give the head plus 31
    // entries. With no channel at all, the head is sent alone with three zero counts.
    const ULONG size = sizeof(DOMAIN_INFO_V2_HEAD_WIRE) + n * sizeof(DOMAIN_CHANNEL_WIRE);
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV47) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "domain information: no payload of %u bytes", static_cast<unsigned>(size));
        return STATUS_UNSUCCESSFUL;
    }
    auto* payload = static_cast<PUCHAR>(block);
    PlatformZeroMemory(payload, size);
    auto* head = reinterpret_cast<DOMAIN_INFO_V2_HEAD_WIRE*>(payload);
    PutCountry(adapter, head->Country);
    head->Count24G = counts[0];
    head->Count5G = counts[1];
    head->Count6G = counts[2];
    // Channels go out band by band: 2.4 GHz, 5 GHz, then the listed 6 GHz channels.
    PUCHAR out = payload + sizeof(DOMAIN_INFO_V2_HEAD_WIRE);
    // One walk through the list per band groups the entries as the three counts in the head
    // describe them. Within a band they keep the order of the country's list. This relies on the
    // band codes being consecutive.
    for (ULONG band = BAND_24G; band <= BAND_6G; ++band) {
        for (ULONG i = 0; i < listed; ++i) {
            const DOMAIN_CHANNEL_ENTRY& entry = adapter->Country.ChannelList[i];
            if (entry.Band != band || (band == BAND_6G && (!with6G || !Listed6GhzChannel(entry.Channel)))) {
                continue;
            }
            // Built in a zeroed local and copied bytewise, so fields not set here go out as 0 and
            // `out` needs no particular alignment.
            DOMAIN_CHANNEL_WIRE channel{};
            channel.Channel = entry.Channel;
            channel.Flags = entry.Flags;
            PlatformMoveMemory(out, &channel, sizeof(channel));
            out += sizeof(channel);
        }
    }
    const NTSTATUS status = ScanSendSet(port, FW_CMD_ID_DOMAIN_INFO, FW_CMD_FLAGS_NO_ANSWER_8, payload, size);
    PlatformFreeMemory(block, size);
    return status;
}

NTSTATUS QzCmdSendDomainInfoCmd(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Used by the older form at the end only. The channel-list form reads the adapter's country
    // list instead, so a missing plan does not matter until that choice has been made.
    PCOUNTRY_CHANNEL_PLAN domain = DomainGetDomainInfo(adapter);
    const FW_CHIP_GROUP group = QzCmdChipGroup(adapter);
    const BOOLEAN sixGhz = QzCmdSixGhzUsable(adapter);
    // The unified form knows only the channel-list version: a third generation in RAM always gets it.
    if (group == FW_CHIP_GROUP_ARVEL3X && adapter->FwDownloaded == 1) {
        return QzCmdSendDomainInfoCmd_V2(adapter, port, sixGhz);
    }
    // Elsewhere the channel-list form needs a newer chip group, a device that is not restricted to
    // version 1, and usable 6 GHz. If one is missing, the subband form below is sent; a newer chip
    // without usable 6 GHz therefore gets the subbands.
    if (group != FW_CHIP_GROUP_OLDER && !HalDeviceHasFact(adapter->DeviceId, CHIP_FACT_DOMAIN_V1_ONLY) && sixGhz) {
        return QzCmdSendDomainInfoCmd_V2(adapter, port, TRUE);
    }
    if (domain == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "domain information: the channel plan is not available");
        return STATUS_NOT_SUPPORTED;
    }
    DOMAIN_INFO_V1_WIRE wire;
    PlatformZeroMemory(&wire, sizeof(wire));
    PutCountry(adapter, wire.Country);
    // Every subband slot is sent, in the order of the plan. One whose band is outside 1 to 3
    // passes on just its operating class and band, and its spacing, first channel and count stay
    // 0, so it names no channels.
    for (ULONG i = 0; i < DOMAIN_SUBBAND_COUNT; ++i) {
        const CHANNEL_PLAN_SUBBAND& subband = domain->Subbands[i];
        wire.Subbands[i].OperatingClass = subband.OperatingClass;
        wire.Subbands[i].Band = subband.Band;
        if (subband.Band >= 1 && subband.Band <= 3) {
            wire.Subbands[i].ChannelSpacing = subband.ChannelSpacing;
            wire.Subbands[i].FirstChannel = subband.FirstChannel;
            wire.Subbands[i].ChannelCount = subband.ChannelCount;
        }
    }
    return ScanSendSet(port, FW_CMD_ID_DOMAIN_INFO, FW_CMD_FLAGS_NO_ANSWER_8, &wire, sizeof(wire));
}
