// Receive processing of unicast data frames: the unicast step, the delivery with its reassembly of
// fragments and the block-ack reordering, and the port stores.
#include "Common/dot11_frame.h"
#include "Common/recv.h"

#include "Common/mlme/mlme.h"
#include "Common/mlme/mlmemem.h"
#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/recv_reorder.h"
#include "Common/recv_types.h"
#include "Common/time_units.h"
#include "Common/wowlan_recv.h"
#include "hal/common/hal_desc.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

enum UC_GENERATION : UCHAR { UC_OLDER, UC_SECOND, UC_THIRD };

constexpr ULONG kMaxUnicast = 4096;
constexpr ULONG kEapTypeOffset = 40;
constexpr UCHAR kEapIdentity = 1;
constexpr ULONG kEarlyDataHlkBit = 0x800;
constexpr UCHAR kTagEapIdentity = 0x51;
constexpr UCHAR kTagEarlyFrame = 0x52;

struct UcFamily {
    PCSTR name;
    BOOLEAN (*reorder)(PMP_ADAPTER, PMP_PORT, PRX_DMAQ_DESC, UCHAR);
};

// A constant table: the steps instantiated for one generation call its reordering directly.
constexpr UcFamily kUc[3] = {
    {"ProcGeneralUcDataPkt", QosBADataParse},
    {"Qz3501ProcGeneralUcDataPkt", Qz3501QosBADataParse},
    {"Arvel3xProcGeneralUcDataPkt", Arvel3xQosBADataParse},
};

BOOLEAN RecvDataRefuse(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, PCSTR name, PCSTR why)
{
    ++adapter->Recv.DroppedDataFrames;
    RecvCountDrop(port, record, name, why);
    return FALSE;
}

BOOLEAN HasEapolLlc(const UCHAR* frame, ULONG length)
{
    return static_cast<BOOLEAN>(length >= DOT11_HEADER_LENGTH + sizeof(DOT11_LLC_EAPOL) &&
                                RtlEqualMemory(frame + DOT11_HEADER_LENGTH, DOT11_LLC_EAPOL, sizeof(DOT11_LLC_EAPOL)));
}

void ClearSlot(PADAPTER_RECV_BLOCK rx, PRX_FRAG_SLOT slot)
{
    if (slot->InUse != 0) {
        __atomic_store_n(&rx->FragSlotsInUse, rx->FragSlotsInUse - 1, __ATOMIC_RELAXED);
    }
    slot->InUse = 0;
    slot->Length = 0;
    slot->Sequence = 0;
    slot->LastFragment = 0;
    slot->NextPn = 0;
}

// Keeps a copy of the frame in one of the port's stores (an MLME buffer taken on first use); FALSE
// when the frame does not fit or no buffer can be had.
BOOLEAN RecvDataStore(PMP_ADAPTER adapter, PUCHAR* buffer, PULONG length, UCHAR tag, const UCHAR* frame, ULONG frameLength)
{
    if (frameLength > RX_PORT_STORE_SIZE) {
        return FALSE;
    }
    if (*buffer == nullptr && !NT_SUCCESS(MlmeAllocateMemoryEx(adapter, tag, buffer))) {
        *buffer = nullptr;
        return FALSE;
    }
    PlatformMoveMemory(*buffer, frame, frameLength);
    *length = frameLength;
    return TRUE;
}

// A frame whose sender has no agreement for its TID, as RxReorderWithoutAgreement describes it; inlined
// into the delivery, which runs it per frame. `wlanIndex` is the descriptor's station index.
[[gnu::always_inline]] inline BOOLEAN WithoutAgreement(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record,
                                                       UCHAR tid, BOOLEAN resetInactivity, UCHAR wlanIndex)
{
    PMAC_TABLE_ENTRY entry = wlanIndex < MAC_TABLE_POOL_SIZE ? RecvSenderEntry(port, record, wlanIndex) : nullptr;
    // Slot 0 is no agreement: the agreement table never makes session 0 active nor changes its station
    // index, so what it holds is read without the reorder lock. An agreement that opens while the
    // frame is on its way is seen as if it had opened right after the frame; one that goes has handed
    // its held frames to the OS before it clears the slot.
    if (entry == nullptr || ReadOnce(entry->BaRecipientSlot[tid % MAC_ENTRY_TID_COUNT]) != 0) {
        return FALSE;
    }
    PREORDER_SESSION s = &port->ReorderSessions[0];
    if (s->State == REORDER_SESSION_ACTIVE) {
        return FALSE;
    }
    if (resetInactivity) {
        WriteOnce(entry->InactivityCount, 0);
    }
    // The frame's sequence number as RxDmaqGetSeqNum reads it (0 without a whole header).
    const USHORT sequence =
        record->Frame != nullptr && record->FrameLength >= DOT11_HEADER_LENGTH ? Dot11SequenceOf(record->Frame) : 0;
    // Kept for the agreement that may follow: its first frame may come after it by far.
    WriteOnce(entry->RxUnorderedSeq[tid % MAC_ENTRY_TID_COUNT], MAC_ENTRY_RX_UNORDERED_VALID | sequence);
    if (s->WlanIndex == wlanIndex) {
        // L of session 0 follows the frame, under the session's lock, before the OS owns the record.
        KIRQL irql;
        KeAcquireSpinLock(&s->Lock, &irql);
        s->LastIndicatedSeq = sequence;
        KeReleaseSpinLock(&s->Lock, irql);
    }
    (void)NdisCommonReportEthFrameToLLC(adapter, port, record, static_cast<UCHAR>(tid & 7), 0, 0);
    return TRUE;
}

// The delivery of one unfragmented frame: straight to the OS, or through the reordering.
template <UC_GENERATION gen>
[[gnu::always_inline]] inline BOOLEAN Deliver(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                              const RXD_FIELDS& f)
{
    const BOOLEAN direct = static_cast<BOOLEAN>((gen == UC_SECOND && WoWLANWakePacketValid(adapter, record)) ||
                                                (gen == UC_OLDER && f.NotAggregate));
    if (direct) {
        (void)NdisCommonReportEthFrameToLLC(adapter, port, record, tid, 0, 0);
        return TRUE;
    }
    if (WithoutAgreement(adapter, port, record, tid, static_cast<BOOLEAN>(gen != UC_OLDER), f.WlanIndex)) {
        return TRUE;
    }
    KIRQL irql;
    KeAcquireSpinLock(&port->Ba.ReorderLock, &irql);
    adapter->ReorderInProgress = 1;
    const BOOLEAN taken = kUc[gen].reorder(adapter, port, record, tid);
    adapter->ReorderInProgress = 0;
    KeReleaseSpinLock(&port->Ba.ReorderLock, irql);
    return taken;
}

// The last fragment joined the frame: the whole frame goes, in a fresh receive record, to the OS. A
// reassembled EAPOL frame does too, whatever the connection state or the driver-authenticator word:
// the MLME queue's station classifier takes management frames only and would drop it.
void HandOnReassembled(PMP_ADAPTER adapter, PMP_PORT port, PUCHAR data, ULONG length, UCHAR tid)
{
    data[1] = static_cast<UCHAR>(data[1] & ~0x04);  // the whole frame has no more fragments
    PRX_DMAQ_DESC whole = RxDmaqAlloc(adapter, 0);
    if (whole == nullptr || whole->BufferVa == nullptr || whole->BufferSize < length) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "no receive record for a reassembled frame of %u bytes",
                 static_cast<unsigned>(length));
        if (whole != nullptr) {
            RxDmaqFree(adapter, whole);
        }
        return;
    }
    PlatformMoveMemory(whole->BufferVa, data, length);
    whole->Frame = whole->BufferVa;
    whole->FrameLength = length;
    (void)NdisCommonReportEthFrameToLLC(adapter, port, whole, tid, 0, 0);
}

// The general unicast step of a record with a frame of a whole header and its fields.
template <UC_GENERATION gen>
[[gnu::always_inline]] inline BOOLEAN GeneralOf(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                                BOOLEAN early, const CHAR* rssi, UCHAR wlanIndex, const RXD_FIELDS& f)
{
    PCSTR name = kUc[gen].name;
    if (wlanIndex >= MAC_TABLE_POOL_SIZE || RecvSenderEntry(port, record, wlanIndex) == nullptr) {
        return RecvDataRefuse(adapter, port, record, name, "no station for the sender");
    }
    PUCHAR frame = record->Frame;
    const ULONG length = record->FrameLength;
    const UCHAR fragment = static_cast<UCHAR>(frame[22] & 0x0F);
    const BOOLEAN more = static_cast<BOOLEAN>((frame[1] & 0x04) != 0);
    const USHORT sequence = Dot11SequenceOf(frame);
    ULONG64 pn = 0;
    const BOOLEAN hasPn = static_cast<BOOLEAN>(gen != UC_OLDER && (fragment != 0 || more) && RxdGetPacketNumber(record, &pn));
    const BOOLEAN hostCipher = static_cast<BOOLEAN>(port->HostCipher != 0);
    PADAPTER_RECV_BLOCK rx = &adapter->Recv;

    if (fragment == 0 || hostCipher) {
        if (more && !hostCipher) {
            // The first fragment: a reassembly starts in the slot of its number.
            KIRQL irql;
            KeAcquireSpinLock(&rx->FragLock, &irql);
            PRX_FRAG_SLOT slot = &rx->FragSlots[sequence % RX_FRAG_SLOTS];
            PlatformMoveMemory(slot->Data, frame, length);
            slot->Length = length;
            slot->Sequence = sequence;
            slot->LastFragment = 0;
            slot->SecurityMode = f.SecurityMode;
            slot->Tid = tid;
            PlatformMoveMemory(slot->Transmitter, frame + 10, sizeof(slot->Transmitter));
            slot->ArrivalTime = SystemTimeStamp();
            slot->NextPn = (f.SecurityMode != 0 && hasPn) ? pn + 1 : 0;
            if (slot->InUse == 0) {
                __atomic_store_n(&rx->FragSlotsInUse, rx->FragSlotsInUse + 1, __ATOMIC_RELAXED);
            }
            slot->InUse = 1;
            KeReleaseSpinLock(&rx->FragLock, irql);
            RxDmaqFree(adapter, record);
            return TRUE;
        }
        if ((ReadOnce(adapter->RegistryBlock.Hlk_feature_optional) & kEarlyDataHlkBit) != 0 &&
            port->PortType == EXTSTA && early) {
            if (!RecvDataStore(adapter, &port->Recv.EarlyFrame, &port->Recv.EarlyFrameLength, kTagEarlyFrame, frame, length)) {
                return RecvDataRefuse(adapter, port, record, name, "early frame not kept");
            }
            port->Recv.EarlyFrameTid = tid;
            RxDmaqFree(adapter, record);
            return TRUE;
        }
        if (!Deliver<gen>(adapter, port, record, tid, f)) {
            return RecvDataRefuse(adapter, port, record, name, "not taken by the reordering");
        }
        // An unfragmented frame ends every reassembly in progress (of which there is usually none).
        if (gen != UC_OLDER && __atomic_load_n(&rx->FragSlotsInUse, __ATOMIC_RELAXED) != 0) {
            Qz3501ClearRxFrag(adapter, TRUE, 0);
        }
        return TRUE;
    }

    // A later fragment.
    KIRQL irql;
    KeAcquireSpinLock(&rx->FragLock, &irql);
    if (gen != UC_OLDER) {
        const ULONG64 now = SystemTimeStamp();
        for (RX_FRAG_SLOT& s : rx->FragSlots) {
            if (s.InUse && now - s.ArrivalTime > RX_FRAG_AGE_UNITS) {
                ClearSlot(rx, &s);
            }
        }
    }
    PRX_FRAG_SLOT slot = &rx->FragSlots[sequence % RX_FRAG_SLOTS];
    const ULONG body = length - DOT11_HEADER_LENGTH;
    BOOLEAN match = static_cast<BOOLEAN>(
        slot->InUse && slot->Sequence == sequence && slot->LastFragment + 1 == fragment &&
        RtlCompareMemory(slot->Transmitter, frame + 10, sizeof(slot->Transmitter)) == sizeof(slot->Transmitter) &&
        slot->Length + body <= RX_FRAG_MAX_FRAME);
    if (match && gen != UC_OLDER) {
        match = static_cast<BOOLEAN>((!hasPn || pn == slot->NextPn) && f.SecurityMode == slot->SecurityMode);
    }
    if (!match) {
        ClearSlot(rx, slot);
        KeReleaseSpinLock(&rx->FragLock, irql);
        return RecvDataRefuse(adapter, port, record, name, "fragment does not continue its frame");
    }
    PlatformMoveMemory(slot->Data + slot->Length, frame + DOT11_HEADER_LENGTH, body);
    slot->Length += body;
    if (slot->SecurityMode != 0) {
        ++slot->NextPn;
    }
    slot->LastFragment = fragment;
    RxDmaqFree(adapter, record);
    if (more) {
        KeReleaseSpinLock(&rx->FragLock, irql);
        return TRUE;
    }
    HandOnReassembled(adapter, port, slot->Data, slot->Length, slot->Tid);
    ClearSlot(rx, slot);
    KeReleaseSpinLock(&rx->FragLock, irql);
    return TRUE;
}

template <UC_GENERATION gen>
BOOLEAN General(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid, BOOLEAN early, const CHAR* rssi,
                UCHAR wlanIndex)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (record == nullptr || record->Frame == nullptr || record->FrameLength < DOT11_HEADER_LENGTH ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return RecvDataRefuse(adapter, port, record, kUc[gen].name, "no frame");
    }
    return GeneralOf<gen>(adapter, port, record, tid, early, rssi, wlanIndex, *fields);
}

template <UC_GENERATION gen>
BOOLEAN UnicastStep(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid, BOOLEAN early,
                    const CHAR* rssi)
{
    PCSTR name = gen == UC_OLDER ? "RecvProcessUnicastDataPkt"
                 : gen == UC_SECOND ? "Qz3501RecvProcessUnicastDataPkt"
                                    : "Arvel3xRecvProcessUnicastDataPkt";
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (adapter == nullptr || port == nullptr || record == nullptr || record->Frame == nullptr ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return FALSE;
    }
    const RXD_FIELDS& f = *fields;
    UCHAR wlanIndex = f.WlanIndex;
    if (wlanIndex == RXD_WLAN_NONE) {
        wlanIndex = MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_PEER);
    }
    const ULONG length = record->FrameLength;
    if (length <= DOT11_HEADER_LENGTH || length > kMaxUnicast) {
        return RecvDataRefuse(adapter, port, record, name, "frame of a header only, or too long");
    }
    ++adapter->Recv.UnicastDataFrames;
    const UCHAR* frame = record->Frame;
    if (!HasEapolLlc(frame, length)) {
        return GeneralOf<gen>(adapter, port, record, tid, early, rssi, wlanIndex, f);  // a frame of more than a header
    }
    // The connection state is the connect machine's phase (1 idle, 2 joining, 5 once the link is up).
    // An EAP identity before the link is up is kept (when capture is on), not handed on. Every other
    // EAPOL frame takes the delivery to the OS, from the link up on and also while the adapter's
    // driver-authenticator word is set (a station joined the driver's own group owner with a key): the
    // MLME queue's station classifier takes management frames only and would drop every message of
    // this port's key exchange, which the OS runs.
    if (ReadOnce(adapter->Ap.DriverAuthenticator) == 0) {
        const ULONG state = ReadOnce(port->Mlme.Cntl.ConnectionPhase);
        const BOOLEAN identity = static_cast<BOOLEAN>(length > kEapTypeOffset && frame[DOT11_EAPOL_TYPE_OFFSET] == EAPOL_TYPE_EAP_PACKET &&
                                                      frame[kEapTypeOffset] == kEapIdentity);
        if (identity && state >= PORT_CONN_STATE_IDLE && state < PORT_CONN_STATE_LINK_UP) {
            if (ReadOnce(port->Recv.IdentityCapture) != 0 &&
                !RecvDataStore(adapter, &port->Recv.EapIdentity, &port->Recv.EapIdentityLength, kTagEapIdentity, frame, length)) {
                return RecvDataRefuse(adapter, port, record, name, "EAP identity not kept");
            }
            RxDmaqFree(adapter, record);
            return TRUE;
        }
    }
    return GeneralOf<gen>(adapter, port, record, tid, early, rssi, wlanIndex, f);  // a frame of more than a header
}

}  // namespace

BOOLEAN RecvProcessUnicastDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid, BOOLEAN early,
                                  const CHAR* rssi)
{
    return UnicastStep<UC_OLDER>(adapter, port, record, tid, early, rssi);
}

BOOLEAN Qz3501RecvProcessUnicastDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                        BOOLEAN early, const CHAR* rssi)
{
    return UnicastStep<UC_SECOND>(adapter, port, record, tid, early, rssi);
}

BOOLEAN Arvel3xRecvProcessUnicastDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                         BOOLEAN early, const CHAR* rssi)
{
    return UnicastStep<UC_THIRD>(adapter, port, record, tid, early, rssi);
}

namespace {

UCHAR SenderOf(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (record == nullptr || (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return RXD_WLAN_NONE;
    }
    const RXD_FIELDS& f = *fields;
    return f.WlanIndex != RXD_WLAN_NONE ? f.WlanIndex : MlmeSyncGetWlanIdxByRoleType(port, MAC_ENTRY_KIND_PEER);
}

}  // namespace

BOOLEAN ProcGeneralUcDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid, BOOLEAN early,
                             const CHAR* rssi)
{
    return General<UC_OLDER>(adapter, port, record, tid, early, rssi, SenderOf(adapter, port, record));
}

BOOLEAN Qz3501ProcGeneralUcDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                   BOOLEAN early, const CHAR* rssi)
{
    return General<UC_SECOND>(adapter, port, record, tid, early, rssi, SenderOf(adapter, port, record));
}

BOOLEAN Arvel3xProcGeneralUcDataPkt(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                    BOOLEAN early, const CHAR* rssi)
{
    return General<UC_THIRD>(adapter, port, record, tid, early, rssi, SenderOf(adapter, port, record));
}

BOOLEAN RxReorderWithoutAgreement(PMP_ADAPTER adapter, PMP_PORT port, PRX_DMAQ_DESC record, UCHAR tid,
                                  BOOLEAN resetInactivity)
{
    RXD_FIELDS scratch;
    const RXD_FIELDS* fields = nullptr;
    if (adapter == nullptr || port == nullptr || record == nullptr ||
        (fields = RxdFieldsOf(adapter, record, &scratch)) == nullptr) {
        return FALSE;
    }
    return WithoutAgreement(adapter, port, record, tid, resetInactivity, fields->WlanIndex);
}

VOID Qz3501ClearRxFrag(PMP_ADAPTER adapter, BOOLEAN all, ULONG index)
{
    if (adapter == nullptr) {
        return;
    }
    PADAPTER_RECV_BLOCK rx = &adapter->Recv;
    if (all && __atomic_load_n(&rx->FragSlotsInUse, __ATOMIC_RELAXED) == 0) {
        return;  // no reassembly in progress: every frame that is not a fragment passes here
    }
    KIRQL irql;
    KeAcquireSpinLock(&adapter->Recv.FragLock, &irql);
    if (all) {
        for (RX_FRAG_SLOT& s : adapter->Recv.FragSlots) {
            if (s.InUse) {
                ClearSlot(rx, &s);
            }
        }
    } else if (index < RX_FRAG_SLOTS) {
        ClearSlot(rx, &adapter->Recv.FragSlots[index]);
    }
    KeReleaseSpinLock(&adapter->Recv.FragLock, irql);
}

VOID RecvFreePortStores(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return;
    }
    for (PUCHAR* buffer : {&port->Recv.EarlyFrame, &port->Recv.EapIdentity}) {
        if (*buffer != nullptr) {
            MlmeFreeMemory(adapter, *buffer);
            *buffer = nullptr;
        }
    }
    port->Recv.EarlyFrameLength = 0;
    port->Recv.EapIdentityLength = 0;
}
