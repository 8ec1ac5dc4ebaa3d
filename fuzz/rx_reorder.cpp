// Fuzz target: a random stream of received QoS data frames (TID, sequence number, A-MSDU position,
// sender), Block Ack Requests, time advances (the age-out timers fire on the stand-in's manual clock),
// resynchronisations and agreement tear-downs and set-ups against the receive Block Ack reordering of
// the older, second and third generation. Every frame is a record of the adapter's receive pool with a
// descriptor as the chip writes it; what reaches the OS is taken from the station's receive list after
// every step. Checked besides crashes, leaks and undefined behaviour: every frame reaches the OS at most
// once, a frame the reordering refused never reaches it, and once the agreements are torn down at the
// end of the input every frame it took has reached the OS and every record is back in its pool.
//
// Input: byte 0 chooses the device (bits 0-1: 3404, 3502, 3602, 3601), dual-band concurrency (bit 2)
// and "Ageout" (bits 3-7, milliseconds); byte 1 the window size (1 to 64); bytes 2-3 the starting
// sequence number (12 bits) and which of TIDs 0-3 have an agreement (bits 12-15). Then steps of three
// bytes: the step kind (bits 0-2) and the TID (bits 3-5) in the first, and
//   0-2  a data frame: A-MSDU position (first byte, bits 6-7), sequence number (12 bits of bytes 2-3),
//        sender (byte 3, bits 4-7: 15 an unknown WLAN index, 14 another peer, else the access point);
//   3    a Block Ack Request: starting sequence number (12 bits), a 21-byte frame (byte 3, bit 4), the
//        peer named by address instead of index (bit 5);
//   4    time passes: byte 2 milliseconds;
//   5    the agreement of the TID resynchronises (its next frame is in order);
//   6    the agreement of the TID is torn down (what it holds goes to the OS);
//   7    an agreement for the TID is opened: starting sequence number (12 bits), window byte 3 (bits 4-7).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Common/mlme/mlmesync_ba.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlmeconnect_recv.h"
#include "Common/recv_reorder.h"
#include "hal/common/hal_desc.h"
#include "kshim/host/wait.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wificx/rxqueue.h"
#include "platform/wificx/wificxmain.h"

#include "fuzz_support.h"

namespace {

constexpr USHORT kDevices[] = {0x3404, 0x3502, 0x3602, 0x3601};
constexpr size_t kHeaderBytes = 4;
constexpr size_t kStepBytes = 3;
constexpr ULONG kRecords = 128;      // the receive pool
constexpr ULONG kRecordBytes = 256;
constexpr ULONG kMaxSteps = 128;   // the rest of a longer input is not looked at
constexpr UCHAR kTids = 4;           // TIDs with agreements of the header
constexpr UCHAR kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr UCHAR kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UCHAR kPeer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr ULONG kQosDataHeader = 26;
constexpr ULONG kFrameBytes = kQosDataHeader + sizeof(uint32_t);  // the header, then the frame's tag

struct Device {
    MP_ADAPTER* adapter = nullptr;
    MP_PORT* port = nullptr;
    UCHAR apIndex = 0;
    UCHAR peerIndex = 0;
    UCHAR generation = DESC_GEN_NONE;
};

// One adapter per device, built once: the station port with the access point and a second peer in
// its MAC table, the block-ack records, the receive pool with the reorder queues, and the receive
// lists the OS takes frames from. Its port has a receive queue handle, so frames go to the list.
Device& DeviceFor(ULONG index)
{
    static Device devices[4];
    Device& d = devices[index];
    if (d.adapter != nullptr) {
        return d;
    }
    kshim::host::ClockSetManual();  // time passes only when an input says so
    MP_ADAPTER* adapter = qzlfuzz::NewChipAdapter(kDevices[index]);
    d.port = qzlfuzz::AddPort(adapter, 0, EXTSTA, kOwn, kAp);
    d.port->WifiAdapterType = 1;
    d.port->RxQueue = reinterpret_cast<NETPACKETQUEUE>(d.port);  // never called: the OS is not notified
    if (!NT_SUCCESS(QZCxAllocateResource(adapter)) || !NT_SUCCESS(MlmeSyncInitMacTabPool(adapter)) ||
        !NT_SUCCESS(MlmeSyncInitMacTab(d.port, TRUE))) {
        __builtin_trap();
    }
    WDF_DMA_ENABLER_CONFIG dma;
    WDF_DMA_ENABLER_CONFIG_INIT(&dma, WdfDmaProfileScatterGather64, 0x10000);
    if (!NT_SUCCESS(WdfDmaEnablerCreate(adapter->Device, &dma, WDF_NO_OBJECT_ATTRIBUTES, &adapter->DmaEnabler)) ||
        !NT_SUCCESS(RxDmaqInit(adapter, 0, kRecords, kRecordBytes))) {
        __builtin_trap();
    }
    BATableInit(adapter, d.port);
    PMAC_TABLE_ENTRY ap = MacTableInsertEntry(adapter, d.port, kAp, TRUE);
    PMAC_TABLE_ENTRY peer = MacTableInsertEntry(adapter, d.port, kPeer, TRUE);
    if (ap == nullptr || peer == nullptr) {
        __builtin_trap();
    }
    d.apIndex = ap->WlanIdx;
    d.peerIndex = peer->WlanIdx;
    d.generation = HalDescGeneration(adapter);
    d.adapter = adapter;
    return d;
}

// What happened to each frame of the input, by its tag.
enum Fate : uint8_t { kNone, kTaken, kRefused, kDelivered };

struct Run {
    Device& d;
    Fate fate[kMaxSteps] = {};
    uint32_t frames = 0;

    // The frames the OS received since the last look: each one a frame the reordering took and had
    // not delivered yet. The records go back to their pool as the OS would return them.
    void TakeDelivered()
    {
        MP_ADAPTER* a = d.adapter;
        while (PLIST_ENTRY e = ExInterlockedRemoveHeadList(&a->RxReturnSta.Head, &a->RxReturnSta.Lock)) {
            auto* r = CONTAINING_RECORD(e, RX_RETURN_CONTEXT, Link);
            PRX_DMAQ_DESC record = r->Descriptor;
            if (record == nullptr || r->FrameData == nullptr || r->FrameLength != kFrameBytes) {
                __builtin_trap();
            }
            uint32_t tag = 0;
            std::memcpy(&tag, r->FrameData + kQosDataHeader, sizeof(tag));
            if (tag >= frames || fate[tag] != kTaken) {
                __builtin_trap();  // delivered twice, after a refusal, or never handed over
            }
            fate[tag] = kDelivered;
            r->Descriptor = nullptr;
            RxDmaqFree(a, record);
            if (!QZCxRxReturnFreePut(a, r)) {
                __builtin_trap();  // the free set already held every record: returned twice
            }
        }
    }

    void Data(UCHAR tid, USHORT sequence, UCHAR position, UCHAR sender)
    {
        PRX_DMAQ_DESC record = RxDmaqAlloc(d.adapter, 0);
        if (record == nullptr) {
            return;  // every record is held: the step is lost, as on the air
        }
        const uint32_t tag = frames++;
        PUCHAR buffer = record->BufferVa;
        std::memset(buffer, 0, kRecordBytes);
        const ULONG base = d.generation == DESC_GEN_OLDER     ? RXD_BASE_OLDER
                           : d.generation == DESC_GEN_ARVEL2X ? RXD_BASE_ARVEL2X
                                                              : RXD_BASE_ARVEL3X;
        const UCHAR wlan = sender == 15 ? 0x7F : sender == 14 ? d.peerIndex : d.apIndex;
        TxdSetField(buffer, 0, 0, 15, base + kFrameBytes);
        if (d.generation == DESC_GEN_OLDER) {
            TxdSetField(buffer, 2, 0, 7, wlan);
            TxdSetField(buffer, 2, 8, 10, tid);
            TxdSetField(buffer, 1, 24, 25, position);
        } else {
            TxdSetField(buffer, 1, 0, 7, wlan);
            TxdSetField(buffer, 4, 0, 1, position);
        }
        PUCHAR frame = buffer + base;
        frame[0] = 0x88;  // QoS data, from the access point
        frame[1] = 0x02;
        std::memcpy(frame + 4, kOwn, 6);
        std::memcpy(frame + 10, sender == 14 ? kPeer : kAp, 6);
        std::memcpy(frame + 16, kAp, 6);
        frame[22] = static_cast<UCHAR>(sequence << 4);
        frame[23] = static_cast<UCHAR>(sequence >> 4);
        frame[24] = tid;
        std::memcpy(frame + kQosDataHeader, &tag, sizeof(tag));
        record->ReceivedLength = base + kFrameBytes;
        if (!HalRxdParse(d.adapter, record, d.generation)) {
            __builtin_trap();
        }
        fate[tag] = kTaken;
        MP_PORT* port = d.port;
        KIRQL irql;
        KeAcquireSpinLock(&port->Ba.ReorderLock, &irql);
        const BOOLEAN taken = d.generation == DESC_GEN_OLDER     ? QosBADataParse(d.adapter, port, record, tid)
                              : d.generation == DESC_GEN_ARVEL2X ? Qz3501QosBADataParse(d.adapter, port, record, tid)
                                                                 : Arvel3xQosBADataParse(d.adapter, port, record, tid);
        KeReleaseSpinLock(&port->Ba.ReorderLock, irql);
        if (!taken) {
            TakeDelivered();  // what the frame released before it was refused
            fate[tag] = kRefused;
            RxDmaqFree(d.adapter, record);
        }
    }

    void BlockAckRequest(UCHAR tid, USHORT start, bool longer, bool byAddress)
    {
        UCHAR bar[21] = {};
        bar[0] = 0x84;
        std::memcpy(bar + 4, kOwn, 6);
        std::memcpy(bar + 10, kAp, 6);
        bar[16] = 0x04;
        bar[17] = static_cast<UCHAR>(tid << 4);
        bar[18] = static_cast<UCHAR>(start << 4);
        bar[19] = static_cast<UCHAR>(start >> 4);
        // The request takes the port's receive-reorder lock itself.
        (void)CntlEnqueueForRecv(d.adapter, d.port, byAddress ? 0xFF : d.apIndex, longer ? 21 : 20, bar);
    }

    PREORDER_SESSION Session(UCHAR tid)
    {
        PMAC_TABLE_ENTRY ap = MlmeSyncMacTabMatchedWlanIdx(d.port, d.apIndex);
        const UCHAR slot = ap != nullptr ? ap->BaRecipientSlot[tid % MAC_ENTRY_TID_COUNT] : 0;
        return slot != 0 && slot < REORDER_SESSION_COUNT ? &d.port->ReorderSessions[slot] : nullptr;
    }

    void Open(UCHAR tid, USHORT start, USHORT window)
    {
        BATableInsertEntry(d.adapter, d.port, d.apIndex, 0, start, tid, window, 0, 1);
    }

    void Close(UCHAR tid)
    {
        if (PREORDER_SESSION s = Session(tid)) {
            (void)BATableDeleteRECEntry(d.adapter, d.port, s);
        }
    }

    void Step(const uint8_t* s)
    {
        const UCHAR kind = s[0] & 7;
        const UCHAR tid = (s[0] >> 3) & 7;
        const USHORT number = static_cast<USHORT>(s[1] | ((s[2] & 0x0F) << 8));
        switch (kind) {
        case 0:
        case 1:
        case 2:
            Data(tid, number, static_cast<UCHAR>(s[0] >> 6), static_cast<UCHAR>(s[2] >> 4));
            break;
        case 3:
            BlockAckRequest(tid, number, (s[2] & 0x10) != 0, (s[2] & 0x20) != 0);
            break;
        case 4:
            kshim::host::ClockAdvanceMs(s[1]);
            if (!kshim::host::WaitIdle()) {
                __builtin_trap();
            }
            break;
        case 5:
            if (PREORDER_SESSION session = Session(tid)) {
                session->Resync = 1;
            }
            break;
        case 6:
            Close(tid);
            break;
        default:
            Open(tid, number, static_cast<USHORT>((s[2] >> 4) * 4 + 1));
            break;
        }
        TakeDelivered();
    }

    // The end of the input: every agreement goes, and with it every frame still held.
    void Finish()
    {
        for (UCHAR tid = 0; tid < MAC_ENTRY_TID_COUNT; ++tid) {
            Close(tid);
        }
        if (!kshim::host::WaitIdle()) {
            __builtin_trap();
        }
        TakeDelivered();
        for (uint32_t tag = 0; tag < frames; ++tag) {
            if (fate[tag] == kTaken) {
                __builtin_trap();  // taken by the reordering and lost
            }
        }
        if (RxDmaqGetFreeCount(d.adapter, 0) != kRecords) {
            __builtin_trap();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes) {
        return 0;
    }
    Device& d = DeviceFor(data[0] & 3);
    // The dual-band state the window sizing reads (kept by the dual-band setting command).
    WriteOnce(d.adapter->Mlme.Cntl.DbdcActive, static_cast<UCHAR>((data[0] >> 2) & 1));
    d.adapter->RegistryBlock.Ageout = static_cast<UCHAR>(data[0] >> 3);
    d.adapter->Ba.DuplicateCount = 0;
    const USHORT window = static_cast<USHORT>(data[1] % 64 + 1);
    const USHORT start = static_cast<USHORT>((data[2] | (data[3] << 8)) & 0x0FFF);
    auto* run = new Run{d};
    for (UCHAR tid = 0; tid < kTids; ++tid) {
        if ((data[3] >> (4 + tid)) & 1) {
            run->Open(tid, start, window);
        }
    }
    const size_t steps = (size - kHeaderBytes) / kStepBytes;
    for (size_t i = 0; i < steps && i < kMaxSteps; ++i) {
        run->Step(data + kHeaderBytes + i * kStepBytes);
    }
    run->Finish();
    delete run;
    return 0;
}
