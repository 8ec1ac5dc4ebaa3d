// The transmit frame checks and the send step.
#include "platform/ndis6/n6xmit.h"
#include "Common/ap/apstatus.h"

#include "Common/common.h"
#include "Common/dot11_frame.h"
#include "Common/logevent.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/p2p/p2p.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/wificx/txqueue.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// The OS's NDIS version from which the low-power tests apply.
constexpr ULONG kFlagsNotReady = 0x20080u;
constexpr ULONG kWdiMessageStopAp = 15;

BOOLEAN IsApOpMode(ULONG opMode) { return static_cast<BOOLEAN>(opMode >= 2 && opMode <= 4); }

}  // namespace

NTSTATUS XmitCheckHWReadyToSend(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return NDIS_STATUS_INVALID_PORT;
    }
    const ULONG flags = AdapterGetFlags(adapter);
    const ULONG ndisVersion = adapter->CommonBlock != nullptr ? adapter->CommonBlock->NdisVersion : 0;
    if (ndisVersion > NDIS_VERSION_629) {
        if ((flags & ADAPTER_FLAG_PCI_SUSPENDED) != 0) {
            return NDIS_STATUS_LOW_POWER_STATE;
        }
        if ((flags & ADAPTER_FLAG_TX_HELD) != 0 && port->PortType != EXTSTA) {
            return NDIS_STATUS_LOW_POWER_STATE;
        }
    }
    if ((flags & ADAPTER_FLAGS_REGISTER_REFUSED) != 0) {
        return NDIS_STATUS_ADAPTER_REMOVED;
    }
    if ((flags & ADAPTER_FLAG_HALT_IN_PROGRESS) != 0) {
        return NDIS_STATUS_CLOSING;
    }
    if ((flags & kFlagsNotReady) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const UCHAR recovery = ReadOnce(adapter->Recovery.FwRecoveryState);  // the recovery sets and clears it
    const UCHAR l05 = ReadOnce(adapter->FwCmd.RecoveryInProgress);       // so does the L0.5, on the control thread
    if (recovery == 1 || recovery == 2 || l05 == 1 || l05 == 2) {
        return STATUS_UNSUCCESSFUL;
    }
    if (IsApOpMode(port->OpMode)) {
        const BOOLEAN goRunning = static_cast<BOOLEAN>(adapter->P2pBlock != nullptr &&
                                                       (ReadOnce(adapter->P2pBlock->P2pRoleFlags) & P2P_ROLE_GO_UP) != 0);
        const BOOLEAN stopPending = static_cast<BOOLEAN>(ReadOnce(adapter->Wdi.CntlBlock.PendingMessageId) == kWdiMessageStopAp);
        if (!goRunning || adapter->TxQueueStartedCount == 0 || stopPending) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    return STATUS_SUCCESS;
}

BOOLEAN XmitIsApOpMode(PMP_PORT port) { return static_cast<BOOLEAN>(port != nullptr && IsApOpMode(port->OpMode)); }

NTSTATUS XmitSendPacket(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (record == nullptr || record->Port == nullptr || !IsApOpMode(record->Port->OpMode)) {
        return STATUS_UNSUCCESSFUL;
    }
    return XmitApSendPacket(adapter, record->Port, record);
}

// ================================================================================================
// frame bytes
// ================================================================================================
namespace {

// The frame's bytes: one or two pieces.
struct FrameView {
    PUCHAR part[2] = {};
    ULONG length[2] = {};
};

// A scatter entry's slot: the index is below the count but for the wrap of a second entry, so the
// division is left for the case that needs it (every frame check reads bytes through here).
ULONG ScatterSlot(ULONG index, ULONG count) { return index < count ? index : index % count; }

FrameView ViewOf(PTX_DMAQ_DESC record)
{
    FrameView v;
    if (record == nullptr) {
        return v;
    }
    auto* q = static_cast<PQZCX_TXQUEUE>(record->TxQueueContext);
    auto* side = static_cast<PTX_PACKET_SIDE_INFO>(record->SideInfo);
    if (q != nullptr && side != nullptr && q->ScatterVa != nullptr && q->ScatterEntryCount != 0) {
        // A NetAdapterCx packet: its scatter entries over the OS fragments (at most two).
        const TX_SG_ENTRY* e0 = &q->ScatterVa[ScatterSlot(side->FirstFragmentIndex, q->ScatterEntryCount)];
        v.part[0] = reinterpret_cast<PUCHAR>(e0->VirtualAddress);
        v.length[0] = e0->Length;
        if ((e0->Flags & TX_SG_LAST_OF_PACKET) == 0) {
            const TX_SG_ENTRY* e1 = &q->ScatterVa[ScatterSlot(side->FirstFragmentIndex + 1, q->ScatterEntryCount)];
            v.part[1] = reinterpret_cast<PUCHAR>(e1->VirtualAddress);
            v.length[1] = e1->Length;
        }
        return v;
    }
    // A buffer-list packet or an internal frame: one piece.
    v.part[0] = record->Frame;
    v.length[0] = record->FirstBufferData != nullptr ? record->FirstBufferLength : record->FrameLength;
    return v;
}

// The byte at `offset` of the frame the view shows; null beyond its end (a piece without an address
// has no bytes). A check that reads several bytes takes the view once.
inline PUCHAR ByteAt(const FrameView& v, ULONG offset)
{
    if (offset < v.length[0]) {
        return v.part[0] != nullptr ? v.part[0] + offset : nullptr;
    }
    const ULONG rest = offset - v.length[0];
    return v.part[1] != nullptr && rest < v.length[1] ? v.part[1] + rest : nullptr;
}

PUCHAR ByteAt(PTX_DMAQ_DESC record, ULONG offset) { return ByteAt(ViewOf(record), offset); }

// The byte, or `fallback` when the frame is shorter.
UCHAR N6XmitByte(const FrameView& v, ULONG offset, UCHAR fallback = 0)
{
    PUCHAR p = ByteAt(v, offset);
    return p != nullptr ? *p : fallback;
}

constexpr USHORT kEtherIpv6 = 0x86DD;
constexpr USHORT kEtherIpv4 = 0x0800;
constexpr ULONG kEventSendDhcp = 0x40020410;
constexpr ULONG kCheckLimit = 1024;

// The QoS offset: 2 behind a QoS control field.
ULONG QosShift(const FrameView& v) { return (N6XmitByte(v, 0) & 0x80) != 0 ? 2 : 0; }

}  // namespace

BOOLEAN N6XmitGetByteFromMdl(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, ULONG offset, PUCHAR value)
{
    UNREFERENCED_PARAMETER(adapter);
    PUCHAR p = ByteAt(record, offset);
    if (p == nullptr || value == nullptr) {
        return FALSE;
    }
    *value = *p;
    return TRUE;
}

BOOLEAN N6XmitSetByteFromMdl(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, ULONG offset, UCHAR value)
{
    UNREFERENCED_PARAMETER(adapter);
    PUCHAR p = ByteAt(record, offset);
    if (p == nullptr) {
        return FALSE;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "frame byte %u: 0x%02X -> 0x%02X", static_cast<unsigned>(offset),
             static_cast<unsigned>(*p), static_cast<unsigned>(value));
    *p = value;
    return TRUE;
}

namespace {

// Whether the DHCP and ARP check looks into the frame's bytes: always with "BlockEAPStart", else
// for a data frame below the limit (a longer frame is passed before its bytes are read).
BOOLEAN DhcpCheckSkips(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    return static_cast<BOOLEAN>(adapter->RegistryBlock.BlockEAPStart == 0 && record->FrameLength >= kCheckLimit);
}

// The DHCP and ARP check over the frame's view, once DhcpCheckSkips has let the frame in; the
// outputs are cleared by the caller.
BOOLEAN CheckDhcp(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, const FrameView v, PUSHORT etherType, PUCHAR groupKey,
                  PUCHAR special, PUCHAR eapolStart)
{
    const BOOLEAN data = static_cast<BOOLEAN>(((N6XmitByte(v, 0) >> 2) & 0x3) == 2);
    if (adapter->RegistryBlock.BlockEAPStart == 0 && !data) {
        return FALSE;
    }
    const ULONG q = QosShift(v);
    const USHORT type = static_cast<USHORT>((N6XmitByte(v, 30 + q) << 8) | N6XmitByte(v, 31 + q));
    *etherType = type;
    if (type == ETHERTYPE_EAPOL) {
        const UCHAR packetType = N6XmitByte(v, 33 + q, 0xFF);
        if (packetType == 3) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "EAPOL-Key frame of %u bytes", static_cast<unsigned>(record->FrameLength));
            if ((ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & 0x2000) != 0) {
                adapter->EapolReceived = 0;
            }
            if ((N6XmitByte(v, 38 + q) & 0x08) == 0) {
                *groupKey = 1;
            } else {
                record->PairwiseEapolKey = 1;
            }
        } else if (packetType == 1) {
            *eapolStart = 1;
        }
        return FALSE;
    }
    if (type == kEtherIpv6) {
        if (N6XmitByte(v, 38 + q) == 58) {
            const UCHAR icmp = N6XmitByte(v, 72 + q);
            if (icmp == 128 || icmp == 129) {
                *special = 0;
            } else {
                *special = 1;
                PMP_PORT port = record->Port;
                if (port != nullptr && port->Cfg.MPolicy != 1) {
                    port->Xmit.Ipv6NdSeen = 1;
                }
            }
        }
        return FALSE;
    }
    PUCHAR sourcePort = ByteAt(v, 53 + q);
    PUCHAR destinationPort = ByteAt(v, 55 + q);
    const BOOLEAN dhcp = static_cast<BOOLEAN>(sourcePort != nullptr && destinationPort != nullptr &&
                                              ((*sourcePort == 68 && *destinationPort == 67) ||
                                               (*sourcePort == 67 && *destinationPort == 68)));
    if (type == ETHERTYPE_ARP) {
        return TRUE;
    }
    if (dhcp) {
        (void)WriteSystemEventLog(adapter, kEventSendDhcp, 0, &type, sizeof(type));
        // The DHCP test of the periodic job (a "Hlk_feature_optional" bit) waits for this.
        WriteOnce(adapter->Mlme.Periodic.DhcpSeen, static_cast<UCHAR>(1));
        return TRUE;
    }
    return FALSE;
}

// The bytes the ICMP echo tag reads lie below this offset, and those its trace line reads too below
// the second one.
constexpr ULONG kIcmpEchoSpan = 53;
constexpr ULONG kIcmpEchoViewSpan = 60;

// The ICMP echo tag over the frame's view. The bytes it reads are read in place when the view's first
// piece holds them all (the usual frame), else through the view byte by byte.
inline BOOLEAN EchoRequestHead(const UCHAR* head)
{
    return static_cast<BOOLEAN>(((head[0] >> 2) & 0x3) == 2 && ((head[30] << 8) | head[31]) == kEtherIpv4 &&
                                head[41] == 1 && head[52] == 8);
}

void TagIcmpEcho(PMP_ADAPTER adapter, const FrameView v, PUCHAR icmpEcho, PUCHAR packetId)
{
    const UCHAR* head = v.part[0] != nullptr && v.length[0] >= kIcmpEchoSpan ? v.part[0] : nullptr;
    if (head != nullptr) {
        if (!EchoRequestHead(head)) {
            return;
        }
    } else {
        if (((N6XmitByte(v, 0) >> 2) & 0x3) != 2) {
            return;
        }
        const USHORT type = static_cast<USHORT>((N6XmitByte(v, 30) << 8) | N6XmitByte(v, 31));
        if (type != kEtherIpv4 || N6XmitByte(v, 41) != 1 || N6XmitByte(v, 52, 0xFF) != 8) {
            return;
        }
    }
    *icmpEcho = 1;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    adapter->Xmit.LastEchoRequestTime = static_cast<ULONG64>(now.QuadPart);
    *packetId = GetNextSeqNum(adapter, SEQ_NUM_CLASS_TX_DONE, TRUE);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "ICMP echo request, sequence %u",
             static_cast<unsigned>((N6XmitByte(v, 58) << 8) | N6XmitByte(v, 59)));
}

}  // namespace

BOOLEAN N6XmitCheckDHCPFrame(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, PUSHORT etherType, PUCHAR groupKey,
                             PUCHAR special, PUCHAR eapolStart)
{
    *etherType = 0xFFFF;
    *groupKey = 0;
    *special = 0;
    *eapolStart = 0;
    if (adapter == nullptr || record == nullptr || DhcpCheckSkips(adapter, record)) {
        return FALSE;
    }
    return CheckDhcp(adapter, record, ViewOf(record), etherType, groupKey, special, eapolStart);
}

namespace {

// Both checks over the view of the frame's pieces.
BOOLEAN CheckDataFrameByView(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, PTX_FRAME_CHECKS checks)
{
    USHORT etherType = 0xFFFF;
    UCHAR groupKey = 0;
    UCHAR special = 0;
    UCHAR start = 0;
    const FrameView v = ViewOf(record);
    const BOOLEAN dhcpOrArp =
        DhcpCheckSkips(adapter, record) ? FALSE : CheckDhcp(adapter, record, v, &etherType, &groupKey, &special, &start);
    checks->EtherType = etherType;
    checks->GroupKey = groupKey;
    checks->Special = special;
    checks->EapolStart = start;
    if (!dhcpOrArp && etherType != ETHERTYPE_EAPOL && etherType != ETHERTYPE_ARP) {
        // The tag step of N6XmitCheckAndTagSpecificFrame on the view this check already took: the
        // routine itself would take the frame's view again and fill a frame record, for every frame.
        TagIcmpEcho(adapter, v, &checks->IcmpEcho, &checks->PacketId);
    }
    return dhcpOrArp;
}

}  // namespace

BOOLEAN N6XmitCheckDataFrame(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, PTX_FRAME_CHECKS checks, const UCHAR* firstPiece,
                             ULONG firstPieceLength)
{
    checks->IcmpEcho = 0;
    checks->PacketId = 0;
    if (firstPiece == nullptr || firstPieceLength < kIcmpEchoViewSpan || !DhcpCheckSkips(adapter, record)) {
        return CheckDataFrameByView(adapter, record, checks);
    }
    // The DHCP check passes the frame by: only the echo tag reads it, and all it reads lies in the
    // first piece the caller holds.
    checks->EtherType = 0xFFFF;
    checks->GroupKey = 0;
    checks->Special = 0;
    checks->EapolStart = 0;
    if (EchoRequestHead(firstPiece)) {
        FrameView head;
        head.part[0] = const_cast<PUCHAR>(firstPiece);
        head.length[0] = firstPieceLength;
        TagIcmpEcho(adapter, head, &checks->IcmpEcho, &checks->PacketId);
    }
    return FALSE;
}

namespace {

// The certification tests turn an EAP response into a TLS fatal alert "unknown CA". Their bytes, at
// offsets from the start of the 802.11 header (behind a QoS control field they move by its 2 bytes).
struct FrameByte {
    UCHAR offset;
    UCHAR value;
};

// Server-certificate test: the EAPOL body and the EAP message become 17 bytes long.
constexpr FrameByte kServerCertHead[] = {{34, 0}, {35, 17}, {38, 0}, {39, 17}};
// Fake-CA test: an EAPOL version 1 EAP packet of 17 bytes holding an EAP response of 17 bytes whose
// TLS flags say the message length is included.
constexpr FrameByte kFakeCaHead[] = {{32, 1}, {33, 0}, {34, 0}, {35, 17}, {36, 2}, {38, 0}, {39, 17}, {41, 0x80}};
// Both: the TLS message length 7, then the alert record: type 21, version 3.3, length 2, level 2
// (fatal), description 48 (unknown CA).
constexpr FrameByte kUnknownCaAlert[] = {{42, 0}, {43, 0}, {44, 0}, {45, 7},  {46, 21}, {47, 3},
                                         {48, 3}, {49, 0}, {50, 2}, {51, 2}, {52, 48}};
// The last byte the rewrite writes: a shorter frame is left as it is (its EAP message would claim
// bytes the frame does not hold).
constexpr ULONG kAlertEnd = kUnknownCaAlert[sizeof(kUnknownCaAlert) / sizeof(kUnknownCaAlert[0]) - 1].offset;

constexpr UCHAR kTlsClientKeyExchange = 16;

struct FrameBytes {
    const FrameByte* bytes;
    ULONG count;
};
template <ULONG N>
constexpr FrameBytes BytesOf(const FrameByte (&bytes)[N])
{
    return {bytes, N};
}

void WriteFrameBytes(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, ULONG q, FrameBytes bytes)
{
    for (ULONG i = 0; i < bytes.count; ++i) {
        (void)N6XmitSetByteFromMdl(adapter, record, bytes.bytes[i].offset + q, bytes.bytes[i].value);
    }
}

// The rewrite: the test's own head, then the alert.
void RewriteAsUnknownCaAlert(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, ULONG q, FrameBytes head)
{
    WriteFrameBytes(adapter, record, q, head);
    WriteFrameBytes(adapter, record, q, BytesOf(kUnknownCaAlert));
}

// Consumes a one-shot test flag another thread sets: true (and the flag cleared) when it was 1.
BOOLEAN TakeOneShot(UCHAR& flag)
{
    UCHAR armed = 1;
    return static_cast<BOOLEAN>(__atomic_compare_exchange_n(&flag, &armed, UCHAR{0}, false, __ATOMIC_RELAXED,
                                                            __ATOMIC_RELAXED));
}

}  // namespace

BOOLEAN N6XmitCheckEAPFrame(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, PUCHAR eapolType)
{
    if (adapter == nullptr || record == nullptr) {
        return FALSE;
    }
    const FrameView v = ViewOf(record);
    const ULONG q = QosShift(v);
    if (N6XmitByte(v, 30 + q) != (ETHERTYPE_EAPOL >> 8) || N6XmitByte(v, 31 + q) != (ETHERTYPE_EAPOL & 0xFF)) {
        return FALSE;
    }
    const UCHAR type = N6XmitByte(v, 33 + q, 0xFF);
    if (eapolType != nullptr) {
        *eapolType = type;
    }
    if (type != EAPOL_TYPE_EAP_PACKET || ByteAt(v, kAlertEnd + q) == nullptr) {
        return TRUE;
    }
    // The server-certificate test: the EAP response carrying the TLS ClientKeyExchange, once after a
    // key was installed on the test's network.
    if (adapter->RegistryBlock.fgCertSCV == 1 && N6XmitByte(v, 51 + q) == kTlsClientKeyExchange &&
        MlmeInfoCertScvNetwork(adapter, record->Port) && TakeOneShot(adapter->Keys.EapolRewriteArmed)) {
        RewriteAsUnknownCaAlert(adapter, record, q, BytesOf(kServerCertHead));
    }
    // The fake-CA test: the EAP response after the receive path saw the test authority's certificate
    // in the access point's last (or only) TLS fragment, one without a length field.
    if (adapter->RegistryBlock.BlockEAPStart == 1 && ReadOnce(adapter->CertTlsLengthIncluded) == 0 &&
        ReadOnce(adapter->CertTlsMoreFragments) == 0 && TakeOneShot(adapter->CertFakeCaSeen)) {
        RewriteAsUnknownCaAlert(adapter, record, q, BytesOf(kFakeCaHead));
    }
    return TRUE;
}

VOID N6XmitCheckAndTagSpecificFrame(PMP_ADAPTER adapter, PTX_DMAQ_DESC record, PTX_FRAME_INFO info)
{
    if (adapter == nullptr || record == nullptr || info == nullptr) {
        return;
    }
    TagIcmpEcho(adapter, ViewOf(record), &info->IcmpEcho, &info->PacketId);
}

namespace {

// The RTP watch shared by both directions: `frame` of `length` bytes with a 24-byte header, `shift`
// bytes of QoS control between header and body.
void CheckRtp(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length, ULONG shift, PCSTR direction)
{
    const ULONG port = adapter->Xmit.RtpMonitorPort;
    if (port == 0 || frame == nullptr || length < 64 + shift) {
        return;
    }
    const UCHAR* f = frame + shift;
    if ((f[32] >> 4) != 4 || f[41] != 17 || static_cast<ULONG>((f[54] << 8) | f[55]) != port) {
        return;
    }
    const USHORT sequence = static_cast<USHORT>((f[62] << 8) | f[63]);
    const ULONG gap = (static_cast<ULONG>(sequence) - adapter->Xmit.RtpExpectedSeq + 0xFFFEu) % 0xFFFEu;
    if (gap != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "%s RTP sequence %u, %u expected", direction, static_cast<unsigned>(sequence),
                 static_cast<unsigned>(adapter->Xmit.RtpExpectedSeq));
    }
    adapter->Xmit.RtpExpectedSeq = static_cast<USHORT>(sequence + 1);
}

}  // namespace

VOID N6XmitCheckRTPFrame(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (adapter == nullptr || record == nullptr) {
        return;
    }
    FrameView v = ViewOf(record);
    // The watched fields lie in the first piece of every frame this system sends.
    CheckRtp(adapter, v.part[0], v.length[0], QosShift(v), "transmit");
}

VOID N6RecvCheckRTPFrame(PMP_ADAPTER adapter, struct _RX_DMAQ_DESC* record)
{
    if (adapter == nullptr || record == nullptr) {
        return;
    }
    CheckRtp(adapter, record->Frame, record->FrameLength, 0, "receive");
}

VOID N6RecvCheckSpecificFrame(PMP_ADAPTER adapter, struct _RX_DMAQ_DESC* record)
{
    UNREFERENCED_PARAMETER(adapter);
    if (record == nullptr || record->Frame == nullptr || record->FrameLength < 60) {
        return;
    }
    const UCHAR* f = record->Frame;
    if (((f[30] << 8) | f[31]) == kEtherIpv4 && f[41] == 1 && f[52] == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "ICMP echo reply, sequence %u", static_cast<unsigned>((f[58] << 8) | f[59]));
    }
}

// ================================================================================================
// the access-point send step
// ================================================================================================
namespace {

constexpr ULONG kBmcPsqLimit = 32;
constexpr ULONG kCmdBeaconTim = 0x10000014;
constexpr ULONG kCmdApPsUpdate = 0x10000013;
constexpr ULONG kPsIndicateLength = 161;

NTSTATUS RefuseAp(PCSTR why)
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "XmitApSendPacket: %s", why);
    return STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS XmitApSendPacket(PMP_ADAPTER adapter, PMP_PORT port, PTX_DMAQ_DESC record)
{
    if (adapter == nullptr || port == nullptr || record == nullptr || record->Frame == nullptr) {
        return RefuseAp("no port or frame");
    }
    if ((port->Xmit.TxBlock[0] != 0 && port->Xmit.TxBlock[1] != 0) ||
        (port->Mlme.ApStarted == 0 && port->Mlme.GoStarted == 0)) {
        return RefuseAp("transmission blocked or the access point is not started");
    }
    UCHAR header[24];
    for (ULONG i = 0; i < sizeof(header); ++i) {
        if (!N6XmitGetByteFromMdl(adapter, record, i, &header[i])) {
            return RefuseAp("frame shorter than its header");
        }
    }
    const UCHAR* destination = (header[1] & 0x01) != 0 ? header + 16 : header + 4;
    const BOOLEAN group = static_cast<BOOLEAN>((destination[0] & 0x01) != 0);
    // A station of the port: a group owner's client or a soft access point's station.
    ULONG assocState = 0;
    UCHAR wlanIndex = 0;
    UCHAR psState = 0;
    UCHAR rateIndex = 0;
    PMAC_TABLE_ENTRY peer = APTxGetPeerEntry(adapter, port, destination, &assocState, &wlanIndex, &psState, &rateIndex);
    if (peer != nullptr && ReadOnce(peer->InactivityCount) >= adapter->RegistryBlock.P2PAgeout) {
        return RefuseAp("station aged out");
    }
    if (!group && peer == nullptr) {
        return RefuseAp("unknown receiver");
    }
    record->StationIndex = wlanIndex;
    PMAC_TABLE_ENTRY station = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (station == nullptr) {
        return RefuseAp("no station entry");
    }
    // The 4-way handshake of a secured access point goes in the voice queue until the keys are in.
    UCHAR type = 0;
    const BOOLEAN eapol = N6XmitCheckEAPFrame(adapter, record, &type);
    PMAC_TABLE_ENTRY own = MlmeSyncMacTabMatchedRoleType(port, GetWlanRoleType(port));
    if (port->Mlme.GoStarted == 0 && port->AuthMode != 1 && eapol && own != nullptr && own->KeyReady != 1) {
        record->AccessCategory = 3;
    }
    record->ApMark = TX_DMAQ_AP_MARK_AP;
    NTSTATUS result = STATUS_SUCCESS;
    if (station->NoBuffering == 0) {
        if (group && __atomic_load_n(&port->Xmit.GroupBuffering, __ATOMIC_SEQ_CST) != 0) {
            const ULONG portIndex = port->PortNumber;
            if (TxBmcPsqGetCount(adapter, portIndex) >= kBmcPsqLimit) {
                return RefuseAp("group power-save queue full");
            }
            TxBmcPsqEnqueue(adapter, record, portIndex);
            (void)InterlockedIncrement(&adapter->Xmit.PsFrames);
            const BOOLEAN fresh = static_cast<BOOLEAN>((port->Xmit.Tim[0] & 1u) == 0);
            port->Xmit.Tim[0] |= 1u;
            if (fresh) {
                (void)QZEnqueueInternalCmd(adapter, port, kCmdBeaconTim, nullptr, 0);
            }
            if (port->PortType != WFD_GO) {
                (void)QZEnqueueInternalCmd(adapter, port, kCmdApPsUpdate, nullptr, 0);
            }
            result = STATUS_PENDING;
            // The last dozing station may have woken meanwhile and found the queue empty: then
            // the frame goes now, not at some later wake.
            if (__atomic_load_n(&port->Xmit.GroupBuffering, __ATOMIC_SEQ_CST) == 0) {
                (void)APReleaseGroupFrames(adapter, port);
            }
        } else if (!group && psState == 1) {
            TxUcPsqEnqueue(adapter, record, peer->WlanIdx);
            (void)InterlockedIncrement(&adapter->Xmit.PsFrames);
            const ULONG n = peer->WlanIdx;
            ULONG& word = port->Xmit.Tim[n < 32 ? 0 : 1];
            const ULONG bit = 1u << (n % 32);
            const BOOLEAN fresh = static_cast<BOOLEAN>((word & bit) == 0);
            word |= bit;
            if (fresh) {
                (void)QZEnqueueInternalCmd(adapter, port, kCmdBeaconTim, nullptr, 0);
            }
            result = STATUS_PENDING;
        }
    }
    // The Wi-Fi Direct power-save flag that the peer power-save indication (APPsIndicate) reads.
    if (port->OpModeCode >= PORT_OP_CODE_P2P_CLIENT && record->FrameLength == kPsIndicateLength) {
        port->Ap.P2pPsFlag = 1;
    }
    return result;
}

VOID XmitKickPortTx(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr || AdapterTestFlags(adapter, 0x201C0u)) {
        return;
    }
    P2pResumeIdleState(adapter, port);
    PlatformSignalThread(&port->SendThread);
}

// ================================================================================================
// buffer-list packets
// ================================================================================================
namespace {

constexpr ULONG kMinNetBufferLength = 25;
constexpr ULONG kMaxNetBufferLength = 2346;
constexpr ULONG kHeaderBytes = 24;

}  // namespace

NTSTATUS N6XmitGetTxbufToDmaq(PMP_ADAPTER adapter, ULONG portIndex, PNET_BUFFER_LIST nbl, PNET_BUFFER nb,
                              PTX_DMAQ_DESC record)
{
    if (adapter == nullptr || nbl == nullptr || nb == nullptr || record == nullptr || nbl->Context == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: no buffer list, record or context word",
                 __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG length = NET_BUFFER_DATA_LENGTH(nb);
    if (length < kMinNetBufferLength || length > kMaxNetBufferLength) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: data length %u", __LINE__,
                 static_cast<unsigned>(length));
        return STATUS_UNSUCCESSFUL;
    }
    PMP_PORT port = portIndex < MP_MAX_PORTS ? adapter->PortList[portIndex] : nullptr;
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: no port %u", __LINE__,
                 static_cast<unsigned>(portIndex));
        return STATUS_UNSUCCESSFUL;
    }
    PMDL mdl = NET_BUFFER_CURRENT_MDL(nb);
    const ULONG offset = NET_BUFFER_CURRENT_MDL_OFFSET(nb);
    if (mdl == nullptr || MmGetMdlByteCount(mdl) < offset || MmGetMdlByteCount(mdl) - offset < kHeaderBytes) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: first buffer shorter than a header",
                 __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG firstLength = MmGetMdlByteCount(mdl) - offset;
    if (firstLength > length && port->HostCipher == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: first buffer %u longer than the data %u",
                 __LINE__, static_cast<unsigned>(firstLength), static_cast<unsigned>(length));
        return STATUS_UNSUCCESSFUL;
    }
    if (NDIS_MDL_LINKAGE(mdl) != nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: more than one memory descriptor list",
                 __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    if (firstLength < length) {
        // One memory descriptor list must hold the whole frame: the net buffer claims more than it has.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: data length %u in a buffer of %u",
                 __LINE__, static_cast<unsigned>(length), static_cast<unsigned>(firstLength));
        return STATUS_UNSUCCESSFUL;
    }
    auto* base = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, 0));
    if (base == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "N6XmitGetTxbufToDmaq line %d: buffer not mapped", __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    record->Origin = TX_DMAQ_ORIGIN_OS;
    record->DataClass = 1;
    record->FrameLength = length;
    record->Port = port;
    record->OsBufferList = nbl;
    record->OsBuffer = nb;
    const UCHAR priority = static_cast<UCHAR>(NET_BUFFER_LIST_USER_PRIORITY(nbl) & 0x0F);
    record->UserPriority = priority;
    record->AccessCategory = priority < 8 ? TxQueueAcOfPriority(priority) : 0;
    // Only the bytes of the first buffer may be read through the frame pointer.
    record->FirstBufferLength = firstLength < length ? firstLength : length;
    record->Frame = base + offset;
    record->FirstBufferData = record->Frame;
    record->FirstBufferLa = static_cast<ULONG64>(nb->DataPhysicalAddress.QuadPart);
    record->DataOffset = offset;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    adapter->LastTxTime = static_cast<ULONG64>(now.QuadPart);
    return STATUS_SUCCESS;
}

namespace {

intptr_t* OutstandingOf(PNET_BUFFER_LIST nbl) { return reinterpret_cast<intptr_t*>(&NET_BUFFER_LIST_MINIPORT_RESERVED(nbl)[1]); }

}  // namespace

VOID N6XmitSetNblOutstanding(PNET_BUFFER_LIST nbl, LONG count)
{
    if (nbl != nullptr) {
        __atomic_store_n(OutstandingOf(nbl), static_cast<intptr_t>(count), __ATOMIC_RELEASE);
    }
}

LONG N6XmitNblOutstandingRelease(PNET_BUFFER_LIST nbl)
{
    if (nbl == nullptr) {
        return 0;
    }
    intptr_t left = __atomic_sub_fetch(OutstandingOf(nbl), 1, __ATOMIC_ACQ_REL);
    if (left < 0) {
        // A list released more often than it was counted: it is done.
        __atomic_store_n(OutstandingOf(nbl), 0, __ATOMIC_RELEASE);
        left = 0;
    }
    return static_cast<LONG>(left);
}
