// Receive processing: the receive threads.
#include "Common/dot11_algo.h"
#include "Common/dot11_frame.h"
#include "Common/recv.h"

#include <cstring>

#include "Common/mlme/mlmeaes.h"
#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmeauth.h"
#include "Common/mlme/mlmesync.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/logevent.h"
#include "Common/recv_types.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "Common/mlmeconnect_recv.h"
#include "Common/wowlan_recv.h"
#include "platform/ndis6/n6indicate.h"
#include "Common/mlmeinfo_recv.h"
#include "Common/p2p/p2p_services.h"
#include "hal/common/hal_desc.h"

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

void RxThreadLoop(PMP_ADAPTER adapter, ULONG ring)
{
    PPLATFORM_THREAD thread = &adapter->HifContext->RxThread[ring];
    PlatformSetThreadPriority();
    while (adapter->StopThreads.load() != 1) {
        (void)PlatformWaitEvent(&thread->WakeEvent, 0);
        if (adapter->StopThreads.load() == 1) {
            break;
        }
        // With the software interrupt delay the ring's queue is drained; otherwise one pass per wake.
        do {
            (void)N6PciProcRxDonePkt(adapter, ring);
        } while (adapter->RegistryBlock.SwDlyIntEn != 0 && adapter->StopThreads.load() != 1 &&
                 RxProcqGetCount(adapter, ring <= 1 ? ring : 2) != 0);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "receive thread of ring %u ends", static_cast<unsigned>(ring));
}

}  // namespace

void RxThreadProc0(PVOID context) { RxThreadLoop(static_cast<PMP_ADAPTER>(context), 0); }
void RxThreadProc1(PVOID context) { RxThreadLoop(static_cast<PMP_ADAPTER>(context), 1); }
void RxThreadProc2(PVOID context) { RxThreadLoop(static_cast<PMP_ADAPTER>(context), 2); }

// ---- frame processing after the per-chip dispatch --------------------------------------------------------
VOID RecvFlushPortIndications(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    for (PMP_PORT port : adapter->PortList) {
        if (port == nullptr || port->Active == 0 || port->Recv.Ready == 0) {
            continue;
        }
        KIRQL irql;
        KeAcquireSpinLock(&port->Recv.BatchLock, &irql);
        if (port->Recv.BatchCount == 0) {
            KeReleaseSpinLock(&port->Recv.BatchLock, irql);
            continue;
        }
        // The chain leaves the port's batch in one piece; the batch and the adapter's totals restart.
        LIST_ENTRY chain;
        InitializeListHead(&chain);
        const ULONG count = port->Recv.BatchCount;
        while (!IsListEmpty(&port->Recv.Batch)) {
            InsertTailList(&chain, RemoveHeadList(&port->Recv.Batch));
        }
        port->Recv.BatchCount = 0;
        adapter->Recv.BatchTotals[0] = 0;
        adapter->Recv.BatchTotals[1] = 0;
        KeReleaseSpinLock(&port->Recv.BatchLock, irql);
        PlatformIndicateRecvPktToNdis(adapter, &chain, port->PortNumber, count);
    }
}

VOID RecvPortInit(PMP_ADAPTER adapter, PMP_PORT port)
{
    UNREFERENCED_PARAMETER(adapter);
    if (port == nullptr || port->Recv.Ready) {
        return;
    }
    KeInitializeSpinLock(&port->Recv.BatchLock);
    InitializeListHead(&port->Recv.Batch);
    port->Recv.BatchCount = 0;
    port->Recv.Ready = 1;
}

NTSTATUS RecvGetMacContext(PMP_ADAPTER adapter, const UCHAR* header, PMP_PORT* port)
{
    if (adapter == nullptr || header == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *port = adapter->PortList[0];
    const UCHAR* a1 = header + 4;
    const UCHAR* a2 = header + 10;
    const UCHAR* a3 = header + 16;
    const BOOLEAN group = static_cast<BOOLEAN>((a1[0] & 0x01) != 0);
    // A probe request to every BSS (wildcard address 3) is answered by a running access point or group
    // owner of the adapter: it goes to the first such port, before the BSSID match would give it to a
    // port that does not answer it.
    if (group && header[0] == 0x40 && RtlCompareMemory(a3, DOT11_BROADCAST_ADDRESS, MAC_ADDR_LEN) == MAC_ADDR_LEN) {
        for (PMP_PORT p : adapter->PortList) {
            if (p != nullptr && p->Active != 0 && (ReadOnce(p->Mlme.GoStarted) == 1 || ReadOnce(p->Mlme.ApStarted) == 1)) {
                *port = p;
                return STATUS_SUCCESS;
            }
        }
    }
    for (PMP_PORT p : adapter->PortList) {
        if (p == nullptr || p->Active == 0) {
            continue;
        }
        const BOOLEAN match =
            group ? static_cast<BOOLEAN>(RtlCompareMemory(p->Bssid, a2, MAC_ADDR_LEN) == MAC_ADDR_LEN ||
                                         RtlCompareMemory(p->Bssid, a3, MAC_ADDR_LEN) == MAC_ADDR_LEN)
                  : static_cast<BOOLEAN>(RtlCompareMemory(p->MacAddress, a1, MAC_ADDR_LEN) == MAC_ADDR_LEN);
        if (match) {
            *port = p;
            break;
        }
    }
    return STATUS_SUCCESS;
}

VOID RecvCountDrop(PMP_PORT port, const RX_DMAQ_DESC* record, PCSTR name, PCSTR why)
{
    const BOOLEAN group = static_cast<BOOLEAN>(record != nullptr && record->Frame != nullptr && record->FrameLength >= 10 &&
                                               (record->Frame[4] & 0x01) != 0);
    if (port != nullptr) {
        // Frames of several receive rings may be dropped at once.
        __atomic_fetch_add(&port->MacFrameStats[group ? RX_MAC_STATS_MULTICAST : RX_MAC_STATS_UNICAST][MAC_STAT_RECEIVE_FAILURES],
                           1ull, __ATOMIC_RELAXED);
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: %s (%s frame of %u bytes dropped)", name, why, group ? "group" : "unicast",
             static_cast<unsigned>(record != nullptr ? record->FrameLength : 0));
}

VOID RecvReturnUntaken(PMP_ADAPTER adapter, PRX_DMAQ_DESC record, PCSTR name)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s: frame of %u bytes returned", name,
             static_cast<unsigned>(record != nullptr ? record->FrameLength : 0));
    if (record != nullptr) {
        RxDmaqFree(adapter, record);
    }
}

namespace {

// An EAPOL-Key frame of an RC4 key descriptor on a WEP connection names, in its key index byte (the
// 64th byte of the frame: 24-byte header, 8-byte LLC/SNAP, EAPOL header, descriptor type, key length,
// replay counter and key IV), the key index of the key it delivers in bits 0-6 and whether that key is
// a key-mapping (unicast) key in bit 7. The port's key record of that index keeps the mark: a static
// WEP key installed there later goes to the firmware once, for the access point only.
void RecvNoteWepKeyMapping(PMP_PORT port, const UCHAR* frame, ULONG length)
{
    constexpr ULONG kKeyIndexOffset = 63;
    const ULONG cipher = port->CipherSetting;
    if (cipher != DOT11_CIPHER_ALGO_WEP40 && cipher != DOT11_CIPHER_ALGO_WEP104 && cipher != DOT11_CIPHER_ALGO_WEP) {
        return;
    }
    // The frame must hold the key index byte it is read from.
    if (length <= kKeyIndexOffset || frame[DOT11_EAPOL_TYPE_OFFSET] != EAPOL_TYPE_KEY) {
        return;
    }
    const UCHAR keyIndex = static_cast<UCHAR>(frame[kKeyIndexOffset] & 0x7F);
    if (keyIndex >= SHARED_KEY_SLOTS) {
        return;
    }
    port->Keys.SharedKey.Slot[keyIndex].KeyMappingUse = static_cast<UCHAR>((frame[kKeyIndexOffset] & 0x80) != 0 ? 1 : 0);
}

enum RX_GENERATION : UCHAR { RX_GEN_OLDER, RX_GEN_SECOND, RX_GEN_THIRD };

// The checks of a frame's processing, defined with the receive checks below. The steps of one
// generation call them directly, inlined into the step, so that a frame's checks share what the step
// has already loaded (the record, its fields, the header) instead of reloading it behind a call.
[[gnu::always_inline]] inline NTSTATUS CheckRxErrorLater(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record,
                                                         PCSTR name);
[[gnu::always_inline]] inline ULONG DuplicateOf(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header,
                                                PRX_DMAQ_DESC record, const RXD_FIELDS& f, BOOLEAN mark, PCSTR name);
[[gnu::always_inline]] inline ULONG InvalidEapolOf(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record,
                                                   const RXD_FIELDS& f, const UCHAR* llc, PCSTR name);
[[gnu::always_inline]] inline ULONG ExemptionVerdict(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header,
                                                     ULONG frameLength, ULONG offset);
template <RX_GENERATION gen>
[[gnu::always_inline]] inline BOOLEAN DataStepOf(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record,
                                                 const CHAR* rssi, const RXD_FIELDS& f);

struct RecvFamily {
    PCSTR name;
    NTSTATUS (*checkError)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC);
    BOOLEAN (*management)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, const CHAR*);
    VOID (*beaconTime)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC);
};

// Constant tables: a processing step instantiated for one generation calls its family's functions
// directly (and the compiler may inline them), with no indirect call per frame.
constexpr RecvFamily kRecvFamilies[3] = {
    {"RecvProcessPacket", RecvCheckRxError, RecvProcessMgntPkt, RecvUpdateLastRxBeaconTimeSamp},
    {"Qz3501RecvProcessPacket", Qz3501RecvCheckRxError, Qz3501RecvProcessMgntPkt, Qz3501RecvUpdateLastRxBeaconTimeSamp},
    {"Arvel3xRecvProcessPacket", Arvel3xRecvCheckRxError, Arvel3xRecvProcessMgntPkt,
     Arvel3xRecvUpdateLastRxBeaconTimeSamp},
};

constexpr ULONG kMacHeaderLength = 24;

template <RX_GENERATION gen>
void ProcessPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    constexpr RecvFamily family = kRecvFamilies[gen];
    if (record == nullptr) {
        return;
    }
    if (port == nullptr || record->Frame == nullptr || record->Descriptor == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: no header or descriptor", family.name);
        RxDmaqFree(adapter, record);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: frame of %u bytes", family.name, static_cast<unsigned>(record->FrameLength));
    ++adapter->RxFrameTotal;
    NTSTATUS checked;
    if constexpr (gen == RX_GEN_OLDER) {
        checked = family.checkError(adapter, port, record);
    } else {
        checked = CheckRxErrorLater(adapter, port, record,
                                    gen == RX_GEN_SECOND ? "Qz3501RecvCheckRxError" : "Arvel3xRecvCheckRxError");
    }
    if (!NT_SUCCESS(checked)) {
        RxDmaqFree(adapter, record);
        return;
    }
    ++adapter->RxGoodFrames;
    if (adapter->RxPerPhyCounting != 0) {
        for (ULONG i = 0; i < PORT_PHY_STAT_ENTRIES; ++i) {
            ++port->PhyFrameStats[i][PHY_STAT_RECEIVED_FRAGMENTS];
        }
    }
    const UCHAR* header = record->Frame;
    const UCHAR fc0 = header[0];
    const UCHAR type = static_cast<UCHAR>((fc0 >> 2) & 0x3);
    const BOOLEAN blockAckRequest = static_cast<BOOLEAN>(fc0 == 0x84);
    // A frame of a header or less goes, but for a Block Ack Request (20 bytes) to the port's own
    // address; every data and management step after this one reads the whole 802.11 header.
    const BOOLEAN ownBar = static_cast<BOOLEAN>(blockAckRequest && record->FrameLength >= DOT11_BAR_LENGTH &&
                                                RtlCompareMemory(header + 4, port->MacAddress, MAC_ADDR_LEN) == MAC_ADDR_LEN);
    if (record->FrameLength < 2 || (record->FrameLength <= kMacHeaderLength && !ownBar)) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: %s frame of %u bytes freed", family.name,
                 type == 1 ? "control" : ((fc0 & 0x4C) == 0x48 ? "null data" : "short"),
                 static_cast<unsigned>(record->FrameLength));
        RxDmaqFree(adapter, record);
        return;
    }
    if (gen == RX_GEN_SECOND && (fc0 & 0x3) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: protocol version %u", family.name, static_cast<unsigned>(fc0 & 0x3));
        RxDmaqFree(adapter, record);
        return;
    }
    if (gen == RX_GEN_OLDER) {
        family.beaconTime(adapter, port, record);
    }
    switch (type) {
    case 2: {
        // The duplicate check and the data step, with what this step has established: a port, a
        // descriptor and more than a header (a data frame is no Block Ack Request). Their fields are
        // read once; a record whose fields cannot be had is neither checked nor taken, as the two
        // steps would find.
        RXD_FIELDS scratch;
        const RXD_FIELDS* fields = RxdFieldsOf(adapter, record, &scratch);
        if (fields == nullptr) {
            break;
        }
        if (adapter->RegistryBlock.NetworkType != 3) {
            PCSTR check = gen == RX_GEN_OLDER    ? "RecvCheckDuplicatePkt"
                          : gen == RX_GEN_SECOND ? "Qz3501RecvCheckDuplicatePkt"
                                                 : "Arvel3xRecvCheckDuplicatePkt";
            if (DuplicateOf(adapter, port, header, record, *fields, static_cast<BOOLEAN>(gen == RX_GEN_THIRD), check) != 0) {
                RecvCountDrop(port, record, check, "repeated sequence number");
                break;
            }
        }
        if (DataStepOf<gen>(adapter, port, record, rssi, *fields)) {
            return;
        }
        break;
    }
    case 0:
        if (gen != RX_GEN_OLDER && fc0 == 0x80) {
            family.beaconTime(adapter, port, record);
        }
        if (family.management(adapter, port, record, rssi)) {
            return;
        }
        break;
    case 1:
        if (fc0 >= 0x80 && fc0 <= 0x8F && port->WirelessMode >= 5 && port->WirelessMode <= 14 &&
            ((header[4] & 0x01) != 0 || RtlCompareMemory(header + 4, port->MacAddress, MAC_ADDR_LEN) == MAC_ADDR_LEN)) {
            RXD_FIELDS f = {};
            (void)RxdGetFields(adapter, record, &f);
            CntlEnqueueForRecv(adapter, port, f.WlanIndex, record->FrameLength, header);
        }
        break;
    default:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s: frame of type 3", family.name);
        break;
    }
    RxDmaqFree(adapter, record);
}

void UpdateBeaconTime(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (port == nullptr || record == nullptr || record->Frame == nullptr || record->FrameLength < 2 ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr || fields->BssIndex == RXD_BSS_NONE) {
        return;
    }
    const BOOLEAN fromDs = static_cast<BOOLEAN>((record->Frame[1] & 0x02) != 0);
    if ((ReadOnce(port->ConnectionFlags) & 0x2) != 0 || ((ReadOnce(port->ConnectionFlags) & 0x1) != 0 && fromDs && port->PortNumber == 0)) {
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        adapter->LastBeaconTime = static_cast<ULONG64>(now.QuadPart);
        port->MissedBeaconCount = 0;
    }
}

constexpr ULONG kMaxGroupFrame = 4096;
constexpr ULONG kEventRecvEapol = 0x4002040D;  // "Recv EAPOL" in the system event log

struct StepFamily {
    BOOLEAN (*group)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, UCHAR);
    BOOLEAN (*unicast)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, UCHAR, BOOLEAN, const CHAR*);
    ULONG (*amsdu)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, ULONG);
    ULONG (*pn)(PMP_ADAPTER, PMP_PORT, const UCHAR*, PRX_DMAQ_DESC, ULONG64, UCHAR);
    PCSTR name;
};

constexpr StepFamily kSteps[3] = {
    {RecvProcessBroadMcastDataPkt, RecvProcessUnicastDataPkt, nullptr, RecvCheckRxPktPnAllowed, "RecvProcessDataPkt"},
    {Qz3501RecvProcessBroadMcastDataPkt, Qz3501RecvProcessUnicastDataPkt, Qz3501AmsduAttackDetection,
     Qz3501RecvCheckRxPktPnAllowed, "Qz3501RecvProcessDataPkt"},
    {Arvel3xRecvProcessBroadMcastDataPkt, Arvel3xRecvProcessUnicastDataPkt, Arvel3xAmsduAttackDetection,
     Arvel3xRecvCheckRxPktPnAllowed, "Arvel3xRecvProcessDataPkt"},
};

// The 24-byte header moved `by` bytes towards the body (the two may overlap), with the bits of
// `clear0` cleared in its first byte: read whole, changed in the copy, then written whole. Reading
// the header back while a store to one of its bytes is still on its way would have to wait for
// that store to reach the cache.
void MoveHeaderForward(PUCHAR header, ULONG by, UCHAR clear0)
{
    ULONG64 first = 0;
    ULONG64 second = 0;
    ULONG64 third = 0;
    RtlCopyMemory(&first, header, sizeof(first));
    RtlCopyMemory(&second, header + 8, sizeof(second));
    RtlCopyMemory(&third, header + 16, sizeof(third));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    first &= ~(static_cast<ULONG64>(clear0) << 56);  // byte 0 is the word's highest
#else
    first &= ~static_cast<ULONG64>(clear0);  // byte 0 is the word's lowest
#endif
    RtlCopyMemory(header + by, &first, sizeof(first));
    RtlCopyMemory(header + by + 8, &second, sizeof(second));
    RtlCopyMemory(header + by + 16, &third, sizeof(third));
}

// A data frame the data step does not take: counted as dropped (a null data frame is not).
BOOLEAN RecvRefuse(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, PCSTR name, PCSTR why)
{
    ++adapter->Recv.DroppedDataFrames;
    RecvCountDrop(port, record, name, why);
    return FALSE;
}

// The early-open exception of the port gate (second and third generation): the access point's first
// EAPOL frame may be taken off the ring before the MLME thread has taken its association response
// and opened the port. An SAE link's handshake comes as early as a PSK link's, on either generation:
// without the exception its first message was dropped whenever it overtook the response, and the
// handshake waited for the access point to send it again.
BOOLEAN EarlyOpen(PMP_ADAPTER adapter, PMP_PORT port, RX_GENERATION gen)
{
    if (gen == RX_GEN_OLDER || (ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & 0x800) == 0 ||
        port->PortType != EXTSTA || ReadOnce(adapter->StaKeyState) != 2) {
        return FALSE;
    }
    const ULONG mode = port->AuthMode;
    return static_cast<BOOLEAN>(mode == 6 || mode == 7 || mode == 9 || mode == 10);
}

template <RX_GENERATION gen>
BOOLEAN DataStepOf(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi, const RXD_FIELDS& f)
{
    constexpr StepFamily step = kSteps[gen];
    // 1. The port gate.
    if ((ReadOnce(port->ConnectionFlags) & 0x80) == 0) {
        if (!EarlyOpen(adapter, port, gen)) {
            return RecvRefuse(adapter, port, record, step.name, "port not open for data");
        }
        WriteOnce(port->EarlyData, 1);
    }
    PUCHAR header = record->Frame;
    // 2. Null data frames.
    if ((header[0] & 0x4C) == 0x48) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: null data frame", step.name);
        return FALSE;
    }
    // 3. Conversion to the 24-byte header form.
    UCHAR tid = 0;
    ULONG remove = 0;
    ULONG subframeOffset = 0;
    BOOLEAN amsdu = FALSE;
    const BOOLEAN qos = static_cast<BOOLEAN>((header[0] & 0x80) != 0);
    const BOOLEAN order = static_cast<BOOLEAN>((header[1] & 0x80) != 0);
    if (qos) {
        if (record->FrameLength < kMacHeaderLength + 2) {
            return RecvRefuse(adapter, port, record, step.name, "QoS frame without QoS control");
        }
        tid = f.Tid;
        amsdu = static_cast<BOOLEAN>((header[kMacHeaderLength] & 0x80) != 0);
        remove = 2;
        if (order) {
            remove += 4;
        }
        if (amsdu) {
            subframeOffset = remove + RX_AMSDU_PADDING;
            remove = subframeOffset + 14;
        }
    } else if (order && (ReadOnce(port->ConnectionFlags) & 0x200) != 0 && record->FrameLength >= kMacHeaderLength + 2) {
        const ULONG value = static_cast<ULONG>(header[kMacHeaderLength] | (header[kMacHeaderLength + 1] << 8));
        if (value <= 0x600 && value < record->FrameLength) {
            remove = 2;
        }
    }
    if (record->FrameLength < kMacHeaderLength + remove) {
        return RecvRefuse(adapter, port, record, step.name, "frame shorter than its header fields");
    }
    if (amsdu && step.amsdu != nullptr && step.amsdu(adapter, port, record, subframeOffset) != 0) {
        UpdateLastIndSeqForDroppedFrame(adapter, port, record, tid);
        return RecvRefuse(adapter, port, record, step.name, "forged A-MSDU subframe");
    }
    // The QoS bit goes from the header (a QoS frame always loses its QoS control, so its header
    // always moves: the bit is cleared in the moved copy).
    if (remove != 0) {
        MoveHeaderForward(header, remove, qos ? 0x80 : 0);
        record->Frame = header + remove;
        record->FrameLength -= remove;
        header = record->Frame;
    }
    // 4. Wake packet.
    if (WoWLANWakePacketProcess(adapter, record->Frame, record->FrameLength)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s: wake packet", step.name);
    }
    // 5. Unprotected or misdirected EAPOL and data.
    const UCHAR* llc = record->FrameLength >= kMacHeaderLength + 8 ? header + kMacHeaderLength : nullptr;
    // (The record still has its descriptor and a whole header: the invalid-EAPOL check's own
    // conditions hold, and its fields are the step's.)
    if (gen != RX_GEN_OLDER &&
        InvalidEapolOf(adapter, port, record, f, llc,
                       gen == RX_GEN_SECOND ? "Qz3501DetectRxInvalidEAPOL" : "Arvel3xDetectRxInvalidEAPOL") != 0) {
        return RecvRefuse(adapter, port, record, step.name, "invalid EAPOL or unprotected data");
    }
    // 6. EAPOL.
    const BOOLEAN eapol = static_cast<BOOLEAN>(record->FrameLength >= 32 && header[30] == (ETHERTYPE_EAPOL >> 8) && header[31] == (ETHERTYPE_EAPOL & 0xFF));
    BOOLEAN skipBss = FALSE;
    if (eapol) {
        // The MLME thread clears the early mark and changes the flag word while frames arrive.
        const UCHAR early = ReadOnce(port->EarlyData);
        const ULONG flags = ReadOnce(port->ConnectionFlags);
        const USHORT sequence = static_cast<USHORT>((header[22] | (header[23] << 8)) >> 4);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s: EAPOL sequence %u, retry %u, port %u, early %u, open %u", step.name,
                 static_cast<unsigned>(sequence), static_cast<unsigned>((header[1] >> 3) & 1),
                 static_cast<unsigned>(port->PortNumber), static_cast<unsigned>(early),
                 static_cast<unsigned>((flags >> 7) & 1));
        if (gen == RX_GEN_THIRD && (record->Flag & RX_RECORD_FLAG_DUPLICATE) != 0) {
            return RecvRefuse(adapter, port, record, step.name, "repeated EAPOL frame");
        }
        if ((ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & 0x2000) != 0) {
            adapter->EapolReceived = 1;
        }
        port->EapolSequence = sequence;
        if (gen == RX_GEN_THIRD) {
            (void)WriteSystemEventLog(adapter, kEventRecvEapol, 0, &sequence, sizeof(sequence));
        }
        if (early != 0 && (gen != RX_GEN_THIRD || (flags & 0x1) == 0)) {
            // A newer early frame supersedes the kept one: what the link up hands over is never older
            // than what the OS has already been given.
            port->Recv.EarlyFrameLength = 0;
            skipBss = TRUE;
        }
        if (port->PortType == EXTSTA) {
            WriteOnce(port->EapolProtected, static_cast<UCHAR>((header[1] & DOT11_FC1_PROTECTED) != 0 ? 1 : 0));
        }
        RecvNoteWepKeyMapping(port, header, record->FrameLength);
    }
    // 7. The BSS test.
    if (!eapol && f.BssIndex == RXD_BSS_NONE) {
        return RecvRefuse(adapter, port, record, step.name, "frame of no known BSS");
    }
    const UCHAR* bssid = (ReadOnce(port->ConnectionFlags) & 0x1) != 0 ? header + 10 : header + 16;
    if (!skipBss && !RtlEqualMemory(bssid, port->Bssid, MAC_ADDR_LEN)) {
        return RecvRefuse(adapter, port, record, step.name, "frame of another BSS");
    }
    // 8. The privacy exemption list.
    if (!eapol && port->HostCipher == 0 &&
        ExemptionVerdict(adapter, port, header, record->FrameLength, 0) == RX_EXEMPTION_DROP) {
        return RecvRefuse(adapter, port, record, step.name, "refused by the exemption list");
    }
    // 10. The packet number: group 1's 48 bits, read in place as RxdGetPacketNumber reads them (the
    // record has its descriptor: its fields were decoded from it).
    ULONG64 pn = 0;
    const UCHAR* group1 = record->Groups[RXD_SLOT_GROUP1];
    const BOOLEAN hasPn = static_cast<BOOLEAN>(group1 != nullptr);
    if (hasPn) {
        for (ULONG i = 0; i < 6; ++i) {
            pn |= static_cast<ULONG64>(group1[i]) << (8 * i);
        }
        adapter->RxPnPresent = 1;
    }
    // 11. Group or unicast delivery.
    if (f.Group) {
        if (!hasPn || step.pn(adapter, port, header, record, pn, tid) != 0 || port->HostCipher != 0) {
            return step.group(adapter, port, record, tid);
        }
        return RecvRefuse(adapter, port, record, step.name, "replayed group frame");
    }
    if (f.Unicast || adapter->RegistryBlock.NetworkType == 3) {
        // The receive threads of the three rings count here and the 1 s work reads it: one atomic add.
        (void)__atomic_fetch_add(&adapter->RxUnicastBytes, static_cast<ULONG64>(record->FrameLength), __ATOMIC_RELAXED);
        (void)InterlockedExchangeAdd64(&port->TrafficRxBytes, record->FrameLength);  // the 1 s work reads it
        if (gen == RX_GEN_OLDER && hasPn && step.pn(adapter, port, header, record, pn, tid) == 0) {
            return RecvRefuse(adapter, port, record, step.name, "replayed frame");
        }
        return step.unicast(adapter, port, record, tid, static_cast<BOOLEAN>(skipBss), rssi);
    }
    return RecvRefuse(adapter, port, record, step.name, "frame neither unicast nor group-addressed");
}

template <RX_GENERATION gen>
BOOLEAN RecvDataStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (port == nullptr || record == nullptr || record->Frame == nullptr || record->FrameLength < kMacHeaderLength ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return FALSE;
    }
    return DataStepOf<gen>(adapter, port, record, rssi, *fields);
}

BOOLEAN GroupDataStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid, RX_GENERATION gen)
{
    const UCHAR* header = record->Frame;
    ++adapter->RxGroupDataFrames;
    const BOOLEAN moreFragments = static_cast<BOOLEAN>((header[1] & 0x04) != 0);
    const BOOLEAN fragment = static_cast<BOOLEAN>(moreFragments || (gen != RX_GEN_OLDER && (header[22] & 0x0F) != 0));
    if (fragment) {
        return RecvRefuse(adapter, port, record, "group data", "fragment");
    }
    if (gen != RX_GEN_OLDER && record->FrameLength > kMaxGroupFrame) {
        return RecvRefuse(adapter, port, record, "group data", "frame too long");
    }
    if ((header[1] & 0x02) != 0 && RtlCompareMemory(header + 16, port->MacAddress, MAC_ADDR_LEN) == MAC_ADDR_LEN) {
        return RecvRefuse(adapter, port, record, "group data", "own frame echoed by the distribution system");
    }
    const UCHAR reordering = adapter->ReorderInProgress;
    adapter->ReorderInProgress = 0;
    (void)NdisCommonReportEthFrameToLLC(adapter, port, record, tid, 0, 0);
    adapter->ReorderInProgress = reordering;
    return TRUE;
}

// ---- the management step --------------------------------------------------------------------------------
constexpr ULONG kMaxMgmtPorts = 5;
constexpr ULONG kDeauthMinLength = 26;      // header and reason code
constexpr UCHAR kMgmtMicElement = 76;
constexpr ULONG kPublicTokenOffset = 26;    // category, action, dialog token
constexpr ULONG kCertAllowUnprotectedDeauth = 0x2;

PCSTR MgmtStepName(RX_GENERATION gen)
{
    return gen == RX_GEN_OLDER ? "RecvProcessMgntPkt" : gen == RX_GEN_SECOND ? "Qz3501RecvProcessMgntPkt"
                                                                               : "Arvel3xRecvProcessMgntPkt";
}

// A management frame the step does not take (not counted among the dropped data frames).
BOOLEAN MgmtRefuse(RX_GENERATION gen, PCSTR why)
{
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: %s", MgmtStepName(gen), why);
    return FALSE;
}

// Management-frame protection governs the frame: the adapter's own and the access point's RSN
// capabilities both have MFPC, with CCMP or a protected-management suite, once the station's keys
// are in place.
BOOLEAN MgmtProtectionApplies(PMP_ADAPTER adapter, PMP_PORT port)
{
    return static_cast<BOOLEAN>(MlmeStaMfpInUse(adapter, port, FALSE) != FALSE && ReadOnce(adapter->StaKeyState) == 1);
}

// The protected-management rules; FALSE refuses the frame.
BOOLEAN MgmtProtectionRules(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const RXD_FIELDS& f,
                            RX_GENERATION gen)
{
    const UCHAR* frame = record->Frame;
    const ULONG length = record->FrameLength;
    const UCHAR subtype = static_cast<UCHAR>(frame[0] >> 4);
    const BOOLEAN protectedFrame = static_cast<BOOLEAN>((frame[1] & DOT11_FC1_PROTECTED) != 0);
    const BOOLEAN deauth = static_cast<BOOLEAN>(subtype == DOT11_SUBTYPE_DEAUTH || subtype == DOT11_SUBTYPE_DISASSOC);
    if (deauth) {
        if (length < kDeauthMinLength) {
            return MgmtRefuse(gen, "deauthentication or disassociation without its reason code");
        }
        if (gen != RX_GEN_OLDER) {
            UCHAR mic = 0;
            DOT11_IE_CURSOR cursor;
            Dot11IeCursorInit(&cursor, frame + kDeauthMinLength, length - kDeauthMinLength);
            const UCHAR* element = nullptr;
            UCHAR bodyLength = 0;
            while (Dot11IeNext(&cursor, &element, &bodyLength)) {
                if (element[0] == kMgmtMicElement) {
                    mic = 1;
                    break;
                }
            }
            port->Mlme.MgmtMicPresent = mic;
        }
        if (f.Group && gen != RX_GEN_OLDER && port->PortType == EXTSTA) {
            // A group-addressed deauthentication or disassociation under protection counts only with
            // a Management MIC element that checks out, or anyone on the air could end the link. The
            // chip checks a BIP-CMAC-128 element before the frame gets here; it holds no bytes of a
            // BIP-GMAC-256 key, so that element is checked here.
            if (port->BipGmac.Present != 0) {
                if (rsnCheckBipGmac(port, record) == FALSE) {
                    return MgmtRefuse(gen, "group-addressed deauthentication or disassociation failed BIP-GMAC-256");
                }
            } else if (port->Mlme.MgmtMicPresent == 0) {
                return MgmtRefuse(gen, "group-addressed deauthentication or disassociation without its MIC element");
            }
        }
        if (f.Unicast) {
            const USHORT reason =
                static_cast<USHORT>(frame[DOT11_REASON_OFFSET] | (frame[DOT11_REASON_OFFSET + 1] << 8));
            if (!protectedFrame && port->Mlme.MgmtMicPresent == 0 && reason != 6 && reason != 7 &&
                (adapter->RegistryBlock.CertReg & kCertAllowUnprotectedDeauth) == 0) {
                return MgmtRefuse(gen, "unprotected deauthentication or disassociation");
            }
        }
    }
    if (subtype == DOT11_SUBTYPE_ACTION && length > kMacHeaderLength) {
        const UCHAR category = frame[kMacHeaderLength];
        if (protectedFrame) {
            if (category == DOT11_CATEGORY_PUBLIC) {
                return MgmtRefuse(gen, "protected public action frame");
            }
        } else {
            if (category != DOT11_CATEGORY_PUBLIC && (gen == RX_GEN_OLDER || category != DOT11_CATEGORY_UNPROTECTED_S1G)) {
                return MgmtRefuse(gen, "unprotected robust action frame");
            }
            if (category == DOT11_CATEGORY_PUBLIC && length > kPublicTokenOffset &&
                StateMachineGetState(&port->Mlme.ActionMachine) == ACTION_STATE_SENT &&
                frame[kPublicTokenOffset] == ReadOnce(port->ConnectConfig.ActionDialogToken)) {
                (void)MlmeEnqueue(adapter, port, MLME_ACTION_STATE_MACHINE, MT2_ACTION_FRAME_DONE, 0, nullptr);
            }
        }
    }
    return TRUE;
}

// A wake packet while network-list offload runs: the discovery is indicated for port 0.
void MgmtNloWake(PMP_ADAPTER adapter, PRX_DMAQ_DESC record, const CHAR* rssi, RX_GENERATION gen)
{
    const ULONG body = record->FrameLength - kMacHeaderLength;
    const BOOLEAN fits = static_cast<BOOLEAN>(body < WAKE_PACKET_BUFFER_SIZE);
    if (gen == RX_GEN_OLDER) {
        if (fits) {
            adapter->Wake.WakePacketWord = kWakeReasonNloDiscovery;
            std::memcpy(adapter->Ind.WakePacket, record->Frame + kMacHeaderLength, body);
            adapter->Ind.WakePacketLength = body;
        }
    } else {
        adapter->Wake.WakePatternIndex = 0;
        adapter->Wake.WakeReason = kWakeReasonNloDiscovery;
        if (fits) {
            std::memcpy(adapter->Ind.WakePacket, record->Frame + kMacHeaderLength, body);
        }
        adapter->Ind.WakePacketLength = fits ? body : 0;
        (void)WOWLANPacketIndicateFunc(adapter, adapter->PortList[0]);
    }
    const CHAR average = RssiAverageByChains(adapter, rssi[0], rssi[1], rssi[2]);
    PlatformIndicateNLODiscovery(adapter, adapter->PortList[0], record->Frame, record->FrameLength, average);
}

BOOLEAN MgmtEnqueue(PMP_ADAPTER adapter, PMP_PORT port, UCHAR wlanIndex, PRX_DMAQ_DESC record, const CHAR* rssi,
                    RX_GENERATION gen)
{
    const BOOLEAN queued =
        MlmeEnqueueForRecv(adapter, port, wlanIndex, static_cast<UCHAR>(rssi[0]), static_cast<UCHAR>(rssi[1]),
                           static_cast<UCHAR>(rssi[2]), record->FrameLength, record->Frame);
    if (queued) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: subtype %u queued for port %u", MgmtStepName(gen),
                 static_cast<unsigned>(record->Frame[0] >> 4), static_cast<unsigned>(port->PortNumber));
    }
    return queued;
}

BOOLEAN ManagementStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi, RX_GENERATION gen)
{
    static const CHAR kNoSignal[3] = {0, 0, 0};
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (record == nullptr || record->Frame == nullptr || record->FrameLength < kMacHeaderLength ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return MgmtRefuse(gen, "no frame or receive information");
    }
    const RXD_FIELDS& f = *fields;
    if (rssi == nullptr) {
        rssi = kNoSignal;
    }
    // 1. More ports than the step serves.
    if (adapter->PortCount > kMaxMgmtPorts) {
        return MgmtRefuse(gen, "more ports than served");
    }
    // 2. Protected management frames.
    if (port != nullptr && MgmtProtectionApplies(adapter, port) && !MgmtProtectionRules(adapter, port, record, f, gen)) {
        return FALSE;
    }
    // 3. No port.
    if (port == nullptr) {
        return MgmtRefuse(gen, "no port");
    }
    const UCHAR* header = record->Frame;
    // 4. A wake packet while network-list offload runs.
    if (adapter->RegistryBlock.NLOEnable != 0 && f.Wake) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s: network-list offload wake packet of %u bytes", MgmtStepName(gen),
                 static_cast<unsigned>(record->FrameLength));
        MgmtNloWake(adapter, record, rssi, gen);
        RxDmaqFree(adapter, record);
        return TRUE;
    }
    // 5. The sender's WLAN index by its BSSID.
    UCHAR wlanIndex = f.WlanIndex;
    if (wlanIndex == RXD_WLAN_NONE) {
        PMAC_TABLE_ENTRY sender = MlmeSyncMacTabMatchedBssid(port, header + 10);
        if (sender != nullptr) {
            wlanIndex = sender->WlanIdx;
        }
    }
    const UCHAR subtype = static_cast<UCHAR>(header[0] >> 4);
    PMP_PORT port0 = adapter->PortList[0];
    if ((header[4] & 0x01) != 0) {
        // 6. Group-addressed frames: port 0 first, then the other active ports.
        const BOOLEAN beacon = static_cast<BOOLEAN>(subtype == DOT11_SUBTYPE_BEACON);
        if (beacon && port0 != nullptr && RtlCompareMemory(header + 10, port0->Bssid, MAC_ADDR_LEN) == MAC_ADDR_LEN) {
            ++adapter->RxOwnBssBeacons;
        }
        if (gen != RX_GEN_OLDER && (subtype == DOT11_SUBTYPE_ACTION || subtype == DOT11_SUBTYPE_ACTION_NO_ACK) &&
            record->FrameLength > kMacHeaderLength && header[kMacHeaderLength] == DOT11_CATEGORY_SELF_PROTECTED) {
            PMAC_TABLE_ENTRY sender = gen == RX_GEN_THIRD ? MlmeSyncMacTabMatchedBssidOnly(port, header + 10)
                                                          : MlmeSyncMacTabMatchedBssid(port, header + 10);
            if (sender == nullptr) {
                return MgmtRefuse(gen, "self-protected action frame of an unknown sender");
            }
        }
        if (port0 != nullptr) {
            (void)MgmtEnqueue(adapter, port0, wlanIndex, record, rssi, gen);
        }
        for (ULONG i = 1; i < kMaxMgmtPorts; ++i) {
            PMP_PORT other = adapter->PortList[i];
            if (other == nullptr || other->Active == 0) {
                continue;
            }
            const BOOLEAN linked = static_cast<BOOLEAN>((ReadOnce(other->ConnectionFlags) & 0x1) != 0);
            const BOOLEAN foreignBeacon = static_cast<BOOLEAN>(
                beacon && RtlCompareMemory(header + 10, other->Bssid, MAC_ADDR_LEN) != MAC_ADDR_LEN);
            if (other->PortType == EXTSTA && ReadOnce(other->OpMode) == 0) {
                continue;
            }
            if (other->PortType == WFD_CLIENT && (subtype == DOT11_SUBTYPE_PROBE_REQ || (foreignBeacon && linked))) {
                continue;
            }
            if (other->PortType == EXTSTA && ReadOnce(other->OpMode) == 1 && foreignBeacon && linked) {
                continue;
            }
            (void)MgmtEnqueue(adapter, other, wlanIndex, record, rssi, gen);
        }
    } else if (port->PortType == EXTSTA || port->PortType == WFD_DEVICE || port->PortType == WFD_CLIENT) {
        // 7. Unicast frames for the port's own address.
        const UCHAR* own = ReadOnce(port->OpMode) == 3 && port0 != nullptr ? port0->MacAddress : port->MacAddress;
        if (RtlCompareMemory(header + 4, own, MAC_ADDR_LEN) != MAC_ADDR_LEN) {
            return MgmtRefuse(gen, "unicast frame for another address");
        }
        (void)MgmtEnqueue(adapter, port, wlanIndex, record, rssi, gen);
    }
    // 8. Done with the frame.
    RxDmaqFree(adapter, record);
    return TRUE;
}

}  // namespace

VOID RecvProcessPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    ProcessPacket<RX_GEN_OLDER>(adapter, port, record, rssi);
}

VOID Qz3501RecvProcessPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    ProcessPacket<RX_GEN_SECOND>(adapter, port, record, rssi);
}

VOID Arvel3xRecvProcessPacket(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    ProcessPacket<RX_GEN_THIRD>(adapter, port, record, rssi);
}

BOOLEAN RecvProcessDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return RecvDataStep<RX_GEN_OLDER>(adapter, port, record, rssi);
}
BOOLEAN Qz3501RecvProcessDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return RecvDataStep<RX_GEN_SECOND>(adapter, port, record, rssi);
}
BOOLEAN Arvel3xRecvProcessDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return RecvDataStep<RX_GEN_THIRD>(adapter, port, record, rssi);
}

BOOLEAN RecvProcessBroadMcastDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid)
{
    return GroupDataStep(adapter, port, record, tid, RX_GEN_OLDER);
}
BOOLEAN Qz3501RecvProcessBroadMcastDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid)
{
    return GroupDataStep(adapter, port, record, tid, RX_GEN_SECOND);
}
BOOLEAN Arvel3xRecvProcessBroadMcastDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid)
{
    return GroupDataStep(adapter, port, record, tid, RX_GEN_THIRD);
}

BOOLEAN RecvProcessMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return ManagementStep(adapter, port, record, rssi, RX_GEN_OLDER);
}
BOOLEAN Qz3501RecvProcessMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return ManagementStep(adapter, port, record, rssi, RX_GEN_SECOND);
}
BOOLEAN Arvel3xRecvProcessMgntPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const CHAR* rssi)
{
    return ManagementStep(adapter, port, record, rssi, RX_GEN_THIRD);
}

VOID RecvUpdateLastRxBeaconTimeSamp(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    UpdateBeaconTime(adapter, port, record);
}

VOID Qz3501RecvUpdateLastRxBeaconTimeSamp(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    UpdateBeaconTime(adapter, port, record);
}

VOID Arvel3xRecvUpdateLastRxBeaconTimeSamp(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    UpdateBeaconTime(adapter, port, record);
}

UCHAR IsAnyPortLowLatency(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return 0;
    }
    for (PMP_PORT port : adapter->PortList) {
        if (port != nullptr && port->PortType > WFD_DEVICE && port->LowLatency != 0) {
            return 1;
        }
    }
    return 0;
}

// ================================================================================================
// receive checks
// ================================================================================================
namespace {

constexpr UCHAR kUserPriorityToAc[8] = {1, 0, 0, 1, 2, 2, 3, 3};
// The fields a check reads when a record has no decoded descriptor: every field 0.
constexpr RXD_FIELDS kNoFields = {};

UCHAR FragmentOf(const UCHAR* header) { return static_cast<UCHAR>(header[22] & 0x0F); }
BOOLEAN IsProtected(const UCHAR* header) { return static_cast<BOOLEAN>((header[1] & DOT11_FC1_PROTECTED) != 0); }
UCHAR FrameType(const UCHAR* header) { return static_cast<UCHAR>((header[0] >> 2) & 0x3); }
// A QoS data frame (type 2 with subtype bit 3).
BOOLEAN IsQosData(const UCHAR* header) { return static_cast<BOOLEAN>(FrameType(header) == 2 && (header[0] & 0x80) != 0); }

// The port's statistics entry of its current PHY type.
ULONG64* PhyStats(PMP_PORT port)
{
    const ULONG index = port->PhyTypeIndex < PORT_PHY_STAT_ENTRIES ? port->PhyTypeIndex : 0;
    return port->PhyFrameStats[index];
}

BOOLEAN HasFrame(const RX_DMAQ_DESC* record)
{
    return static_cast<BOOLEAN>(record != nullptr && record->Descriptor != nullptr && record->Frame != nullptr &&
                                record->FrameLength >= DOT11_HEADER_LENGTH);
}

// A whole 802.11 header, a Block Ack Request (20 bytes: it has no third address) or a PS-Poll (16
// bytes: control, association id, two addresses).
BOOLEAN HasFrameOrBar(const RX_DMAQ_DESC* record)
{
    if (HasFrame(record)) {
        return TRUE;
    }
    if (record == nullptr || record->Descriptor == nullptr || record->Frame == nullptr) {
        return FALSE;
    }
    return static_cast<BOOLEAN>((record->FrameLength >= DOT11_BAR_LENGTH && record->Frame[0] == 0x84) ||
                                (record->FrameLength >= DOT11_PS_POLL_LENGTH && record->Frame[0] == 0xA4));
}

// Descriptor errors of the second and third generation: only a missing descriptor or header drops.
NTSTATUS CheckRxErrorLater(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, PCSTR name)
{
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!HasFrameOrBar(record)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: no descriptor or header", name);
        ++PhyStats(port)[PHY_STAT_RECEIVED_FRAMES];
        return STATUS_UNSUCCESSFUL;
    }
    if (adapter->RxTestMode != 0 || adapter->RegistryBlock.NetworkType == 3) {
        ++PhyStats(port)[PHY_STAT_RECEIVED_FRAMES];
    }
    return STATUS_SUCCESS;
}

ULONG CheckDuplicate(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, PRX_DMAQ_DESC record, BOOLEAN mark,
                     PCSTR name)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (port == nullptr || header == nullptr || !HasFrame(record) || adapter->RegistryBlock.NetworkType == 3 ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return 0;
    }
    return DuplicateOf(adapter, port, header, record, *fields, mark, name);
}

// The duplicate check of a frame with a port, a descriptor and a whole header, outside monitor mode.
ULONG DuplicateOf(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, PRX_DMAQ_DESC record, const RXD_FIELDS& f,
                  BOOLEAN mark, PCSTR name)
{
    PMAC_TABLE_ENTRY sender = f.WlanIndex < RX_STA_ENTRIES ? RecvSenderEntry(port, record, f.WlanIndex) : nullptr;
    if (sender == nullptr) {
        return 0;
    }
    ULONG row = 8;
    if (IsQosData(header)) {
        if (record->FrameLength < DOT11_HEADER_LENGTH + 2 || (header[DOT11_HEADER_LENGTH] & 0x80) != 0) {
            return 0;  // an A-MSDU is not checked
        }
        row = f.Tid;
    }
    const USHORT sequence = Dot11SequenceOf(header);
    const UCHAR fragment = FragmentOf(header);
    BOOLEAN found = RecvDupHistorySeen(sender, row, sequence);
    if (found && fragment != 0) {
        // The fragments of one frame share its sequence number: a later fragment repeats the number
        // only when it is the fragment its reassembly slot took last.
        PADAPTER_RECV_BLOCK rx = &adapter->Recv;
        KIRQL irql;
        KeAcquireSpinLock(&rx->FragLock, &irql);
        found = static_cast<BOOLEAN>(rx->FragSlots[sequence % RX_FRAG_SLOTS].LastFragment == fragment);
        KeReleaseSpinLock(&rx->FragLock, irql);
    }
    if (found && mark) {
        record->Flag = static_cast<UCHAR>(record->Flag | RX_RECORD_FLAG_DUPLICATE);
    }
    if (port->Cfg.RxCheckDupFrame == 0) {
        return 0;
    }
    const ULONG at = adapter->RxDupRingIndex % RX_DUP_RING_RECORDS;
    adapter->RxDupRing[at][0] = static_cast<UCHAR>((header[1] >> 3) & 1);
    adapter->RxDupRing[at][1] = static_cast<UCHAR>(sequence);
    adapter->RxDupRing[at][2] = static_cast<UCHAR>(sequence >> 8);
    adapter->RxDupRing[at][3] = fragment;
    adapter->RxDupRing[at][4] = found ? 1 : 0;
    adapter->RxDupRing[at][5] = static_cast<UCHAR>(row);
    adapter->RxDupRing[at][6] = f.WlanIndex;
    adapter->RxDupRing[at][7] = 0;
    adapter->RxDupRingIndex = static_cast<UCHAR>((at + 1) % RX_DUP_RING_RECORDS);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "%s: sequence %u row %u %s", name, static_cast<unsigned>(sequence),
             static_cast<unsigned>(row), found ? "duplicate" : "new");
    return found ? 1 : 0;
}

ULONG CheckPn(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, PRX_DMAQ_DESC record, ULONG64 pn, UCHAR tid,
              PCSTR name)
{
    if (port == nullptr || header == nullptr || !IsProtected(header)) {
        return 1;
    }
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedBssid(port, header + 10);
    if (entry == nullptr) {
        return 1;
    }
    // The sender's own authentication mode (a soft access point's stations each have theirs).
    if (entry->AuthMode != 6 && entry->AuthMode != 7) {
        return 1;
    }
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = RxdFieldsOf(adapter, record, &scratch);
    const RXD_FIELDS& f = fields != nullptr ? *fields : kNoFields;
    ULONG64* last = f.Group ? &entry->RxGroupPn[f.KeyIndex & 0x3] : &entry->RxUnicastPn[kUserPriorityToAc[tid & 0x7]];
    if (RecvPnAdvance(last, pn & 0xFFFFFFFFFFFFull, f.AmsduPosition)) {
        return 1;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: replayed packet number 0x%llX (last 0x%llX)", name,
             static_cast<unsigned long long>(pn), static_cast<unsigned long long>(*last));
    return 0;
}

// The A-MSDU rule for a frame of a known sender: its state is the sender's, per TID row.
ULONG AmsduVerdict(PMP_ADAPTER adapter, PMP_PORT port, PMAC_TABLE_ENTRY sender, PRX_DMAQ_DESC record, ULONG offset)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = RxdFieldsOf(adapter, record, &scratch);
    if (fields == nullptr || fields->Translated) {
        return 0;
    }
    const RXD_FIELDS& f = *fields;
    const UCHAR* header = record->Frame;
    const ULONG row = IsQosData(header) ? (f.Tid4 & 0xF) : MAC_ENTRY_AMSDU_ROWS - 1;
    const USHORT sequence = Dot11SequenceOf(header);
    switch (f.AmsduPosition) {
    case 0:
        return 1;
    case 1:
    case 2: {
        const ULONG attack = sender->RxAmsduBad[row] == 1 && sender->RxAmsduSeq[row] == sequence ? 1 : 0;
        if (f.AmsduPosition == 1) {
            sender->RxAmsduBad[row] = 0;
            sender->RxAmsduSeq[row] = MAC_ENTRY_NO_SEQ;
        }
        return attack;
    }
    default: {
        ULONG verdict = 0;
        const ULONG need = DOT11_HEADER_LENGTH + offset + 12;
        const BOOLEAN fromDs = static_cast<BOOLEAN>((header[1] & 0x02) != 0);
        const BOOLEAN toDs = static_cast<BOOLEAN>((header[1] & 0x01) != 0);
        if ((fromDs || toDs) && (offset > record->FrameLength || record->FrameLength < need)) {
            verdict = 1;  // no room for the subframe header it must carry
        } else if (fromDs) {
            verdict = MacAddrEqual(header + DOT11_HEADER_LENGTH + offset, port->MacAddress) ? 0 : 1;
        } else if (toDs) {
            verdict = MacAddrEqual(header + DOT11_HEADER_LENGTH + offset + 6, header + 10) ? 0 : 1;
        }
        sender->RxAmsduBad[row] = static_cast<UCHAR>(verdict);
        sender->RxAmsduSeq[row] = sequence;
        return verdict;
    }
    }
}

ULONG AmsduAttack(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, ULONG offset, PCSTR name)
{
    if (port == nullptr || !HasFrame(record) || record->ReceivedLength <= 14) {
        return 0;
    }
    PMAC_TABLE_ENTRY sender = MacTableLookup(adapter, port, record->Frame + 10);
    if (sender == nullptr) {
        return 0;
    }
    const ULONG verdict = AmsduVerdict(adapter, port, sender, record, offset);
    if (verdict != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: forged A-MSDU subframe", name);
    }
    return verdict;
}

ULONG InvalidEapol(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const UCHAR* llc, PCSTR name)
{
    if (port == nullptr) {
        return 0;
    }
    if (!HasFrame(record)) {
        return 0;
    }
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = RxdFieldsOf(adapter, record, &scratch);
    return InvalidEapolOf(adapter, port, record, fields != nullptr ? *fields : kNoFields, llc, name);
}

// The invalid-EAPOL check of a frame with a port, a descriptor and a whole header.
ULONG InvalidEapolOf(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const RXD_FIELDS& f, const UCHAR* llc,
                     PCSTR name)
{
    const UCHAR* header = record->Frame;
    // The sender's entry is usually the one of the descriptor's station index: found without a walk
    // of the table under its lock.
    PMAC_TABLE_ENTRY sender = f.WlanIndex != RXD_WLAN_NONE ? RecvSenderEntry(port, record, f.WlanIndex) : nullptr;
    if (sender == nullptr || !MacAddrEqual(sender->Addr, header + 10)) {
        sender = MacTableLookup(adapter, port, header + 10);
    }
    if (sender == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: frame from an unknown sender", name);
        return 1;
    }
    if (record->ReceivedLength <= 14 || f.Translated) {
        return 0;
    }
    // The ethertype is read only where the LLC header lies inside the frame.
    BOOLEAN eapol = FALSE;
    const BOOLEAN laterFragment = static_cast<BOOLEAN>(f.Fragment && FragmentOf(header) != 0);
    if (!laterFragment && llc != nullptr && llc >= header && llc + 8 <= header + record->FrameLength) {
        eapol = static_cast<BOOLEAN>(llc[6] == DOT11_LLC_EAPOL[6] && llc[7] == DOT11_LLC_EAPOL[7]);
    }
    const BOOLEAN open = static_cast<BOOLEAN>(port->HostCipher != 0 || port->AuthMode == 1);
    ULONG drop = 0;
    const ULONG opMode = __atomic_load_n(&port->OpMode, __ATOMIC_RELAXED);  // a role's start and stop change it
    if (opMode == 2 || opMode == 3) {
        if (eapol) {
            if (!MacAddrEqual(header + 16, port->Bssid)) {
                PMAC_TABLE_ENTRY station = MacTableLookup(adapter, port, header + 16);
                drop = station != nullptr && (open || station->KeyReady == 1) ? 0 : 1;
            }
        } else {
            drop = open || IsProtected(header) ? 0 : 1;
        }
    } else if (opMode == 0 && !eapol && !open) {
        const BOOLEAN notReady = static_cast<BOOLEAN>(sender->KeyReady != 1);
        drop = !IsProtected(header) ? 1 : (notReady ? 1 : 0);
    }
    if (drop != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "%s: %s frame dropped", name, eapol ? "EAPOL" : "data");
    }
    return drop;
}

}  // namespace

PMAC_TABLE_ENTRY RecvSenderSearch(PMP_PORT port, PRX_DMAQ_DESC record, UCHAR wlanIndex)
{
    PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedWlanIdx(port, wlanIndex);
    if (record != nullptr && port != nullptr) {
        record->Sender = entry;
        record->SenderPort = port;
        record->SenderIndex = wlanIndex;
    }
    return entry;
}

NTSTATUS RecvCheckRxError(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    if (port == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    ULONG64* phy = PhyStats(port);
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (!HasFrame(record) || (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "RecvCheckRxError: no descriptor or header");
        ++phy[PHY_STAT_RECEIVED_FRAMES];
        return STATUS_UNSUCCESSFUL;
    }
    const RXD_FIELDS& f = *fields;
    if (adapter->RxTestMode != 0 || adapter->RegistryBlock.NetworkType == 3) {
        ++phy[PHY_STAT_RECEIVED_FRAMES];
        return STATUS_SUCCESS;
    }
    const UCHAR* header = record->Frame;
    const ULONG e = f.Errors;
    const BOOLEAN fcs = static_cast<BOOLEAN>((e >> 17) & 1);
    const BOOLEAN mismatch = static_cast<BOOLEAN>((e >> 18) & 1);
    const BOOLEAN lengthMismatch = static_cast<BOOLEAN>((e >> 19) & 1);
    const ULONG icv = (e >> 20) & 1;
    const ULONG mic = (e >> 21) & 1;
    const BOOLEAN protectedFrame = IsProtected(header);
    ULONG64* mac = port->MacFrameStats[f.Unicast ? RX_MAC_STATS_UNICAST : RX_MAC_STATS_MULTICAST];
    if (fcs || (mismatch && protectedFrame) || (e & 0x03F80000u) != 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "RecvCheckRxError: error bits 0x%08X", static_cast<unsigned>(e & 0x03FE0000u));
    }
    if ((e & 0x03C00000u) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "RecvCheckRxError: frame error 0x%X", static_cast<unsigned>((e >> 22) & 0xF));
        if ((e & (1u << 25)) != 0) {
            ++mac[MAC_STAT_WEP_UNDECRYPTABLE];
        }
        return STATUS_UNSUCCESSFUL;
    }
    // Frames of another BSS pass unchecked. The BSS is named where the frame's distribution bits put its
    // BSSID: address 2 of a frame from the distribution system (address 3 is then the source, so that
    // reading address 3 would pass every data frame of the station's own access point unchecked and
    // uncounted), address 1 of a frame to it, address 3 otherwise.
    const UCHAR ds = static_cast<UCHAR>(header[1] & 0x03);
    const UCHAR* bssid = ds == 0x02 ? header + 10 : (ds == 0x01 ? header + 4 : header + 16);
    if (!MacAddrEqual(bssid, port->Bssid)) {
        return STATUS_SUCCESS;
    }
    const ULONG m = icv + 2 * mic;
    if (m == 0) {
        ++phy[PHY_STAT_RECEIVED_FRAMES];
        if (f.Unicast) {
            ++port->MacFrameStats[RX_MAC_STATS_UNICAST][MAC_STAT_RECEIVED_FRAMES];
        } else if (adapter->RxPerPhyCounting != 0) {
            ++port->MacFrameStats[RX_MAC_STATS_MULTICAST][MAC_STAT_RECEIVED_FRAMES];
        }
    }
    if (fcs) {
        ++phy[PHY_STAT_FCS_ERRORS];
        return STATUS_UNSUCCESSFUL;
    }
    if ((header[1] & 0x01) != 0 && ReadOnce(port->OpMode) == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG byteCount = TxdGetField(record->Descriptor, 0, 0, 15);
    if (byteCount > 8192) {
        return STATUS_UNSUCCESSFUL;
    }
    if (m == 0 && !mismatch && !lengthMismatch) {
        ++mac[MAC_STAT_DECRYPT_SUCCESS];
        return STATUS_SUCCESS;
    }
    if (protectedFrame && FrameType(header) == 2) {
        ++mac[MAC_STAT_WEP_UNDECRYPTABLE];
    }
    if ((m != 0 && port->CipherSetting == 0) || (m == 2 && port->CipherSetting == 4)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "RecvCheckRxError: ICV/MIC error %u with cipher 0x%X", static_cast<unsigned>(m),
                 static_cast<unsigned>(port->CipherSetting));
        return STATUS_UNSUCCESSFUL;
    }
    if (m == 0 && !protectedFrame) {
        return STATUS_SUCCESS;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "RecvCheckRxError: decryption error %u", static_cast<unsigned>(m));
    const BOOLEAN bssValid = static_cast<BOOLEAN>(f.BssIndex != RXD_BSS_NONE);
    if (m == 2 && bssValid && (AdapterGetFlags(adapter) & 0x80000000u) == 0) {
        // Key kind 1: a group key (any key index but 0).
        PlatformIndicateMICFailure(adapter, port, header + 10, f.KeyIndex != 0 ? 1u : 0u, f.KeyIndex);
        MlmeInfoTkipMicFailure(adapter);
        ++mac[MAC_STAT_TKIP_LOCAL_MIC_FAILURES];
        ++port->TkipMicFailureTotal;
    } else if (bssValid) {
        ++mac[MAC_STAT_DECRYPT_FAILURE];
    }
    if (m == 0 && (port->KeyExchangeState == 3 || port->KeyExchangeState == 4) && port->HostCipher != 0) {
        return STATUS_SUCCESS;
    }
    switch (port->PortKeyCipher[f.KeyIndex & 0x3]) {
    case 1:
    case 2:
        if (icv != 0 && !bssValid) {
            return STATUS_UNSUCCESSFUL;
        }
        ++mac[MAC_STAT_WEP_ICV_ERRORS];
        return STATUS_UNSUCCESSFUL;
    case 3:
        if (icv != 0) {
            ++mac[MAC_STAT_TKIP_ICV_ERRORS];
        }
        return STATUS_UNSUCCESSFUL;
    case 4:
        if (icv != 0) {
            ++mac[MAC_STAT_CCMP_DECRYPT_ERRORS];
        }
        return STATUS_UNSUCCESSFUL;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "RecvCheckRxError: key %u of cipher %u", static_cast<unsigned>(f.KeyIndex),
                 static_cast<unsigned>(port->PortKeyCipher[f.KeyIndex & 0x3]));
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS Qz3501RecvCheckRxError(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    return CheckRxErrorLater(adapter, port, record, "Qz3501RecvCheckRxError");
}

NTSTATUS Arvel3xRecvCheckRxError(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    return CheckRxErrorLater(adapter, port, record, "Arvel3xRecvCheckRxError");
}

BOOLEAN RecvDupHistorySeen(PMAC_TABLE_ENTRY sender, ULONG row, USHORT sequence)
{
    if (sender == nullptr || row >= MAC_ENTRY_DUP_ROWS) {
        return FALSE;
    }
    USHORT* history = &sender->RxSeqCache[row * MAC_ENTRY_DUP_DEPTH];
    const USHORT number = static_cast<USHORT>(sequence & 0x0FFF);  // an empty place (0xFFFF) matches none
    for (ULONG i = 0; i < MAC_ENTRY_DUP_DEPTH; ++i) {
        if (history[i] == number) {
            return TRUE;
        }
    }
    const UCHAR index = static_cast<UCHAR>(sender->DupCache[row] % MAC_ENTRY_DUP_DEPTH);
    history[index] = number;
    sender->DupCache[MAC_ENTRY_DUP_ROWS + row] = index;
    sender->DupCache[row] = static_cast<UCHAR>((index + 1) % MAC_ENTRY_DUP_DEPTH);
    return FALSE;
}

ULONG RecvCheckDuplicatePkt(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* descriptor, const UCHAR* header,
                            PRX_DMAQ_DESC record)
{
    return CheckDuplicate(adapter, port, header, record, FALSE, "RecvCheckDuplicatePkt");
}

ULONG Qz3501RecvCheckDuplicatePkt(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* descriptor, const UCHAR* header,
                                  PRX_DMAQ_DESC record)
{
    return CheckDuplicate(adapter, port, header, record, FALSE, "Qz3501RecvCheckDuplicatePkt");
}

ULONG Arvel3xRecvCheckDuplicatePkt(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* descriptor, const UCHAR* header,
                                   PRX_DMAQ_DESC record)
{
    return CheckDuplicate(adapter, port, header, record, TRUE, "Arvel3xRecvCheckDuplicatePkt");
}

BOOLEAN RecvPnAdvance(ULONG64* last, ULONG64 packetNumber, UCHAR amsduPosition)
{
    ULONG64 expected = *last + 1;
    if (expected >= 0xFFFFFFFFFFFFull) {
        expected = 0;
    }
    if (packetNumber >= expected) {
        *last = packetNumber;
        return TRUE;
    }
    return static_cast<BOOLEAN>(amsduPosition == 1 || amsduPosition == 2);
}

ULONG RecvCheckRxPktPnAllowed(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, PRX_DMAQ_DESC record,
                              ULONG64 packetNumber, UCHAR tid)
{
    return CheckPn(adapter, port, header, record, packetNumber, tid, "RecvCheckRxPktPnAllowed");
}

ULONG Qz3501RecvCheckRxPktPnAllowed(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, PRX_DMAQ_DESC record,
                                    ULONG64 packetNumber, UCHAR tid)
{
    return CheckPn(adapter, port, header, record, packetNumber, tid, "Qz3501RecvCheckRxPktPnAllowed");
}

ULONG Arvel3xRecvCheckRxPktPnAllowed(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, PRX_DMAQ_DESC record,
                                     ULONG64 packetNumber, UCHAR tid)
{
    return CheckPn(adapter, port, header, record, packetNumber, tid, "Arvel3xRecvCheckRxPktPnAllowed");
}

namespace {

ULONG ExemptionVerdict(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, ULONG frameLength, ULONG offset)
{
    if (port == nullptr || header == nullptr || frameLength < DOT11_HEADER_LENGTH) {
        return 0;
    }
    // Address 1 is a unicast address (asked only where an entry or the exclusion needs it).
    auto unicastFrame = [header] {
        return static_cast<BOOLEAN>((header[4] & 0x01) == 0 && !MacAddrEqual(header + 4, DOT11_BROADCAST_ADDRESS));
    };
    const BOOLEAN protectedFrame = IsProtected(header);
    // The ethertype lies at bytes 30-31 after the LLC offset; a frame too short for it has none.
    const BOOLEAN hasType = static_cast<BOOLEAN>(offset <= frameLength && frameLength - offset >= 32);
    const PORT_OWNED_BUFFER& list = port->PrivacyExemptionList;
    if (hasType && list.Buffer != nullptr && list.Size >= PRIVACY_EXEMPTION_ENTRIES_OFFSET) {
        const BOOLEAN unicast = unicastFrame();
        const USHORT ethertype = static_cast<USHORT>(header[30 + offset] | (header[31 + offset] << 8));
        // The number of entries the list says it holds, never more than its buffer has room for.
        ULONG count = TxdGetWord(list.Buffer + PRIVACY_EXEMPTION_COUNT_OFFSET, 0);
        const ULONG room = (list.Size - PRIVACY_EXEMPTION_ENTRIES_OFFSET) / PRIVACY_EXEMPTION_ENTRY_SIZE;
        count = count < room ? count : room;
        for (ULONG i = 0; i < count; ++i) {
            const UCHAR* e = list.Buffer + PRIVACY_EXEMPTION_ENTRIES_OFFSET + PRIVACY_EXEMPTION_ENTRY_SIZE * i;
            const USHORT type = static_cast<USHORT>(e[0] | (e[1] << 8));
            const USHORT action = static_cast<USHORT>(e[2] | (e[3] << 8));
            const USHORT kind = static_cast<USHORT>(e[4] | (e[5] << 8));
            const BOOLEAN fits = static_cast<BOOLEAN>(kind == 3 || (kind == 1 && unicast) || (kind == 2 && !unicast));
            if (type != ethertype || !fits) {
                continue;
            }
            if (action == 1) {
                return protectedFrame ? RX_EXEMPTION_DROP : 0;
            }
            if (action == 2) {
                if (MlmeInfoFindKeyMappingKey(adapter, port, header + 10) == 1 && !protectedFrame && unicast &&
                    ReadOnce(adapter->StaKeyState) == 1) {
                    const BOOLEAN eapol = static_cast<BOOLEAN>(
                        frameLength - offset >= 32 && RtlCompareMemory(header + 24 + offset, DOT11_LLC_EAPOL, 8) == 8);
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "RecvCheckExemptionList: LLC %02X %02X %02X", header[24 + offset],
                             header[25 + offset], header[26 + offset]);
                    return eapol ? 0 : RX_EXEMPTION_DROP;
                }
                return 0;
            }
            break;
        }
    }
    if (port->ExcludeUnencrypted != 0 && !protectedFrame && FragmentOf(header) == 0 && (header[1] & 0x04) == 0) {
        if (unicastFrame()) {
            ++port->ExcludedUnicast;
        } else {
            ++port->ExcludedGroup;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "RecvCheckExemptionList: unencrypted frame excluded");
        return RX_EXEMPTION_DROP;
    }
    return 0;
}

}  // namespace

ULONG RecvCheckExemptionList(PMP_ADAPTER adapter, PMP_PORT port, const UCHAR* header, ULONG frameLength, ULONG offset)
{
    return ExemptionVerdict(adapter, port, header, frameLength, offset);
}

ULONG Qz3501AmsduAttackDetection(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, ULONG offset)
{
    return AmsduAttack(adapter, port, record, offset, "Qz3501AmsduAttackDetection");
}

ULONG Arvel3xAmsduAttackDetection(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, ULONG offset)
{
    return AmsduAttack(adapter, port, record, offset, "Arvel3xAmsduAttackDetection");
}

ULONG Qz3501DetectRxInvalidEAPOL(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const UCHAR* llc)
{
    return InvalidEapol(adapter, port, record, llc, "Qz3501DetectRxInvalidEAPOL");
}

ULONG Arvel3xDetectRxInvalidEAPOL(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, const UCHAR* llc)
{
    return InvalidEapol(adapter, port, record, llc, "Arvel3xDetectRxInvalidEAPOL");
}

VOID UpdateLastIndSeqForDroppedFrame(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (port == nullptr || !HasFrame(record) || (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return;
    }
    const RXD_FIELDS& f = *fields;
    if (f.WlanIndex == RXD_WLAN_NONE || RecvSenderEntry(port, record, f.WlanIndex) == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "UpdateLastIndSeqForDroppedFrame: no station for index %u",
                 static_cast<unsigned>(f.WlanIndex));
        return;
    }
    for (REORDER_SESSION& session : port->ReorderSessions) {
        if (session.State != REORDER_SESSION_ACTIVE || session.Tid != tid) {
            continue;
        }
        if (session.WlanIndex != f.WlanIndex) {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "UpdateLastIndSeqForDroppedFrame: TID %u belongs to index %u",
                     static_cast<unsigned>(tid), static_cast<unsigned>(session.WlanIndex));
            return;
        }
        const USHORT sequence = Dot11SequenceOf(record->Frame);
        // The reordering moves the window under the port's reorder lock.
        KIRQL reorderIrql;
        KeAcquireSpinLock(&port->Ba.ReorderLock, &reorderIrql);
        KeAcquireSpinLock(&session.Lock, &session.OldIrql);
        if (sequence == ((session.LastIndicatedSeq + 1) & 0x0FFF)) {
            session.LastIndicatedSeq = sequence;
        }
        KIRQL irql = session.OldIrql;
        KeReleaseSpinLock(&session.Lock, irql);
        KeReleaseSpinLock(&port->Ba.ReorderLock, reorderIrql);
        return;
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "UpdateLastIndSeqForDroppedFrame: no reorder record for TID %u",
             static_cast<unsigned>(tid));
}
