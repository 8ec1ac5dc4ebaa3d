// The PCI Express rings of the bus layer.
#include "platform/ndis6/n6pci.h"
#include "Common/byteorder.h"

#include <cstring>

#include "platform/wificx/rxqueue.h"

#include "platform/ndis6/n6pci_txqueue.h"

#include "Common/mlme/mlmesync_mactab.h"
#include "Common/recv.h"
#include "platform/ndis6/n6indicate.h"
#include "platform/ndis6/n6indicate.h"

#include "Common/qzcmd.h"
#include "hal/chips/qz3501.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"

namespace {

// The older chip's ring registers.
constexpr ULONG kQz3404TxRingRegs = 0x4300;
constexpr ULONG kQz3404RxRingRegs = 0x4400;
constexpr ULONG kRingRegStride = 0x10;
constexpr ULONG kResumeInitRegister = 0x10188;

constexpr ULONG kTxRingSlots[PCI_TX_RING_COUNT] = {PCI_TX_RING0_SLOTS, PCI_TX_RING1_SLOTS, PCI_TX_RING2_SLOTS,
                                                   PCI_TX_RING3_SLOTS};

// A descriptor area of `slots` descriptors; false when the enabler cannot give it.
BOOLEAN CreateRingArea(PMP_ADAPTER adapter, ULONG slots, PCI_RING_AREA* area)
{
    ULONG size = slots * WPDMA_DESC_SIZE;
    WDFCOMMONBUFFER buffer = nullptr;
    if (adapter->DmaEnabler == nullptr ||
        !NT_SUCCESS(WdfCommonBufferCreate(adapter->DmaEnabler, size, WDF_NO_OBJECT_ATTRIBUTES, &buffer))) {
        return FALSE;
    }
    area->CommonBuffer = buffer;
    area->Va = static_cast<PUCHAR>(WdfCommonBufferGetAlignedVirtualAddress(buffer));
    area->La = static_cast<ULONG64>(WdfCommonBufferGetAlignedLogicalAddress(buffer).QuadPart);
    area->Size = size;
    if (area->Va == nullptr) {
        return FALSE;
    }
    PlatformZeroMemory(area->Va, size);
    return TRUE;
}

void DeleteRingArea(PCI_RING_AREA* area)
{
    if (area->CommonBuffer != nullptr) {
        WdfObjectDelete(area->CommonBuffer);
    }
    area->CommonBuffer = nullptr;
    area->Size = 0;
    area->Va = nullptr;
    area->La = 0;
}

// Slot k of an area: its descriptor's addresses.
void PlaceSlot(PDMA_RING_SLOT slot, const PCI_RING_AREA* area, ULONG k)
{
    slot->DescriptorSize = WPDMA_DESC_SIZE;
    slot->DescriptorVa = reinterpret_cast<PWPDMA_DESC>(area->Va + static_cast<size_t>(k) * WPDMA_DESC_SIZE);
    slot->DescriptorLa = area->La + static_cast<ULONG64>(k) * WPDMA_DESC_SIZE;
}

// The command id of a legacy command sits at byte 36 of its buffer; 4 is the firmware power control.
constexpr ULONG kLegacyCmdIdOffset = 36;
constexpr UCHAR kFwPowerCtrlCmdId = 4;

// A filled receive descriptor is waited for every 100 microseconds, at most 101 times.
constexpr ULONG kRxDonePolls = 101;
constexpr ULONG kRxDonePollUs = 100;
// Receive buffer word 0: bits 0-15 the byte count, which must stay below 2352.
constexpr ULONG kRxWord0Length = 4;
constexpr ULONG kRxMaxByteCount = 2352;
// Packet types of receive buffers.
constexpr UCHAR kRxPktFrame = 2;
constexpr UCHAR kRxPktMsduReport = 6;
constexpr UCHAR kRxPktSwDefined = 7;
constexpr UCHAR kRxPktRxReport = 11;
constexpr UCHAR kRxPktIcs = 12;
constexpr UCHAR kRxPktIcs2 = 13;

// Writes a descriptor word the chip reads.
void StoreDescriptorWord(volatile ULONG* word, ULONG value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Puts a record's buffer on the transmit ring's slot at the CPU index (`length` bytes of it) and
// moves the CPU index on; the caller holds the ring lock and has checked that a slot is free.
void FillTxSlot(PDMA_RING_SLOT slot, const TX_DMAQ_DESC* record, ULONG length, ULONG cmdSlotIndex)
{
    slot->CmdSlotIndex = cmdSlotIndex;
    slot->BufferVa = record->BufferVa;
    slot->BufferLa = record->BufferLa;
    slot->BufferLength = record->BytesUsed;
    PWPDMA_DESC d = slot->DescriptorVa;
    StoreDescriptorWord(&d->Control, 0);
    d->BufferLow = static_cast<ULONG>(record->BufferLa);
    d->Word2 = 0;
    d->Word3 = static_cast<ULONG>(record->BufferLa >> 32) & 0xFFFFu;
    // The control word last: the chip reads a complete descriptor.
    StoreDescriptorWord(&d->Control, ((length & WPDMA_CTRL_LENGTH_MASK) << WPDMA_CTRL_LENGTH_SHIFT) | WPDMA_CTRL_LAST_SEGMENT);
}

void PlaceTxDescriptor(PPCI_TX_RING r, const TX_DMAQ_DESC* record, ULONG length, ULONG cmdSlotIndex)
{
    const ULONG c = r->CpuIndex;
    FillTxSlot(&r->Slots[c], record, length, cmdSlotIndex);
    r->CpuIndex = c + 1 < r->SlotCount ? c + 1 : (c + 1) % r->SlotCount;
    ++r->InFlight;
}

void CompleteWaitingRecord(PMP_ADAPTER adapter, PTX_DMAQ_DESC record);
void FlushPendingCompletions(PMP_ADAPTER adapter);

// Stops the chip's ring engine before the rings or buffers it may reach go away.
void StopDmaBeforeRelease(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif->Adapter;
    if (adapter == nullptr || adapter->HalOps.WpdmaConfig == nullptr || hif->BarVa == nullptr ||
        AdapterTestFlags(adapter, ADAPTER_FLAGS_REGISTER_REFUSED)) {
        return;
    }
    adapter->HalOps.WpdmaConfig(adapter, FALSE);
}

}  // namespace

// ================================================================================================
// transmit rings
// ================================================================================================
NTSTATUS N6PciInitTransmit(PPCI_HIF_CONTEXT hif, BOOLEAN allocate)
{
    if (hif == nullptr || hif->Adapter == nullptr || hif->Adapter->Device == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit rings: no context, adapter or device");
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    AdapterSetFlag(adapter, ADAPTER_FLAG_TX_RINGS_READY, __func__);
    struct {
        ULONG records;
        ULONG buffer;
    } const pools[TX_DMAQ_POOL_COUNT] = {{TX_DMAQ_POOL0_RECORDS, TX_DMAQ_POOL0_BUFFER},
                                         {TX_DMAQ_POOL1_RECORDS, TX_DMAQ_POOL1_BUFFER}};
    for (ULONG p = 0; p < TX_DMAQ_POOL_COUNT; ++p) {
        NTSTATUS status = TxDmaqInit(adapter, p, pools[p].records, pools[p].buffer);
        if (status == NDIS_STATUS_INVALID_LENGTH && !allocate) {
            // A re-initialisation keeps the pools it finds.
            continue;
        }
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit pool %u: 0x%08X", static_cast<unsigned>(p),
                     static_cast<unsigned>(status));
            return status;
        }
    }
    for (ULONG ring = 0; ring < PCI_TX_RING_COUNT; ++ring) {
        NTSTATUS status = N6PciInitTxRing(hif, ring, kTxRingSlots[ring], allocate);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS N6PciInitTxRing(PPCI_HIF_CONTEXT hif, ULONG ring, ULONG slots, BOOLEAN allocate)
{
    if (ring >= PCI_TX_RING_COUNT || slots == 0 || slots > PCI_TX_RING_MAX_SLOTS) {
        return STATUS_INVALID_PARAMETER;
    }
    PPCI_TX_RING r = &hif->TxRing[ring];
    if (allocate) {
        if (!CreateRingArea(hif->Adapter, slots, &r->Area)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit ring %u: no common buffer for %u descriptors",
                     static_cast<unsigned>(ring), static_cast<unsigned>(slots));
            DeleteRingArea(&r->Area);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        for (ULONG k = 0; k < slots; ++k) {
            PDMA_RING_SLOT slot = &r->Slots[k];
            PlaceSlot(slot, &r->Area, k);
            slot->BufferLength = 0;
            slot->BufferVa = nullptr;
            slot->BufferLa = 0;
            slot->CmdSlotIndex = PCI_RING_NO_CMD_SLOT;
        }
        PlatformAllocateSpinLock(&hif->TxRingLock[ring].Lock);
    } else if (r->Area.Va == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit ring %u re-initialised before it exists",
                 static_cast<unsigned>(ring));
        return STATUS_UNSUCCESSFUL;
    }
    // A descriptor the host never used reads as done.
    for (ULONG k = 0; k < slots; ++k) {
        PWPDMA_DESC d = reinterpret_cast<PWPDMA_DESC>(r->Area.Va + static_cast<size_t>(k) * WPDMA_DESC_SIZE);
        StoreDescriptorWord(&d->Control, d->Control | WPDMA_CTRL_DMA_DONE);
    }
    r->SlotCount = slots;
    return STATUS_SUCCESS;
}

VOID WpdmaFreeTxRings(PPCI_HIF_CONTEXT hif)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        return;
    }
    StopDmaBeforeRelease(hif);
    for (PCI_TX_RING& ring : hif->TxRing) {
        if (ring.Area.Va != nullptr || ring.Area.CommonBuffer != nullptr) {
            DeleteRingArea(&ring.Area);
        }
        ring.SlotCount = 0;
        ring.CpuIndex = 0;
        ring.ReclaimIndex = 0;
        ring.LastDmaIndex = 0;
        ring.InFlight = 0;
    }
    // The frames still waiting for ring space or for their transmit-done report end here: an OS packet
    // goes back to the OS as unsent (no report said the chip sent it), any other record to its pool;
    // the send completions that wait are handed on. What remains on the other queues goes home with
    // the pools.
    PMP_ADAPTER adapter = hif->Adapter;
    for (UCHAR ac = 0; ac < TX_PROCQ_COUNT; ++ac) {
        for (PTX_DMAQ_DESC r = TxProcqDequeue(adapter, ac); r != nullptr; r = TxProcqDequeue(adapter, ac)) {
            CompleteWaitingRecord(adapter, r);
        }
    }
    for (PTX_DMAQ_DESC r = TxDoneWaitqDequeue(adapter, TX_DONE_WAITQ_HEAD); r != nullptr;
         r = TxDoneWaitqDequeue(adapter, TX_DONE_WAITQ_HEAD)) {
        N6PciTxUncountUnreported(adapter, r);
        CompleteWaitingRecord(adapter, r);
    }
    FlushPendingCompletions(adapter);
    TxDmaqDeInit(adapter);
}

// ================================================================================================
// receive rings
// ================================================================================================
NTSTATUS N6PciInitRecv(PPCI_HIF_CONTEXT hif, BOOLEAN allocate)
{
    if (!allocate) {
        return STATUS_SUCCESS;
    }
    if (hif == nullptr || hif->Adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    struct {
        ULONG records;
        ULONG buffer;
    } const pools[RX_DMAQ_POOL_COUNT] = {{RX_DMAQ_POOL0_RECORDS, RX_DMAQ_POOL0_BUFFER},
                                         {RX_DMAQ_POOL1_RECORDS, RX_DMAQ_POOL1_BUFFER},
                                         {RX_DMAQ_POOL2_RECORDS, RX_DMAQ_POOL2_BUFFER}};
    for (ULONG p = 0; p < RX_DMAQ_POOL_COUNT; ++p) {
        NTSTATUS status = RxDmaqInit(adapter, p, pools[p].records, pools[p].buffer);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "receive pool %u: 0x%08X", static_cast<unsigned>(p),
                     static_cast<unsigned>(status));
            return status;
        }
    }
    NTSTATUS status = N6PciInitRxRing(hif, 0, PCI_RX_RING0_SLOTS, PCI_RX_RING0_BUFFER, allocate);
    if (NT_SUCCESS(status)) {
        ULONG eventBuffer = HalChipHasFact(adapter->HalInfo.ChipCode, CHIP_FACT_LARGE_EVENT_RING) ? PCI_RX_RING1_BUFFER_QZ3503 : PCI_RX_RING1_BUFFER;
        status = N6PciInitRxRing(hif, 1, PCI_RX_RING1_SLOTS, eventBuffer, allocate);
    }
    if (NT_SUCCESS(status) && HalChipGeneration(adapter->HalInfo.ChipCode) != CHIP_GENERATION_OLDER) {
        status = N6PciInitRxRing(hif, 2, PCI_RX_RING2_SLOTS, PCI_RX_RING2_BUFFER, allocate);
    }
    return status;
}

NTSTATUS N6PciInitRxRing(PPCI_HIF_CONTEXT hif, ULONG ring, ULONG slots, ULONG bufferSize, BOOLEAN allocate)
{
    if (!allocate) {
        return STATUS_SUCCESS;
    }
    if (ring >= PCI_RX_RING_COUNT || slots == 0 || slots > PCI_RX_RING_MAX_SLOTS ||
        bufferSize > WPDMA_CTRL_LENGTH_MASK) {
        return STATUS_INVALID_PARAMETER;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    PPCI_RX_RING r = &hif->RxRing[ring];
    if (!CreateRingArea(adapter, slots, &r->Area)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "receive ring %u: no common buffer for %u descriptors",
                 static_cast<unsigned>(ring), static_cast<unsigned>(slots));
        DeleteRingArea(&r->Area);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG pool = ring <= 1 ? ring : 2;
    // A buffer of a freshly built pool is still zero: touching every page of it up front only costs.
    const BOOLEAN zeroed = RxDmaqPoolUntouched(adapter, pool);
    for (ULONG k = 0; k < slots; ++k) {
        PDMA_RING_SLOT slot = &r->Slots[k];
        PlaceSlot(slot, &r->Area, k);
        PRX_DMAQ_DESC record = RxDmaqAlloc(adapter, pool);
        if (record == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "receive ring %u slot %u: pool %u is empty",
                     static_cast<unsigned>(ring), static_cast<unsigned>(k), static_cast<unsigned>(pool));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG64 la = (static_cast<ULONG64>(record->BufferLogicalHigh) << 32) | record->BufferLogicalLow;
        slot->BufferLength = record->BufferSize;
        slot->BufferVa = record->BufferVa;
        slot->BufferLa = la;
        slot->Record = record;
        slot->CmdSlotIndex = PCI_RING_NO_CMD_SLOT;
        if (!zeroed) {
            PlatformZeroMemory(record->BufferVa, record->BufferSize);
        }
        PWPDMA_DESC d = slot->DescriptorVa;
        d->BufferLow = static_cast<ULONG>(la);
        d->Word2 = static_cast<ULONG>(la >> 32);
        d->Word3 = 0;
        StoreDescriptorWord(&d->Control, (bufferSize & WPDMA_CTRL_LENGTH_MASK) << WPDMA_CTRL_LENGTH_SHIFT);
    }
    r->BufferSize = bufferSize;
    r->SlotCount = slots;
    PlatformAllocateSpinLock(&hif->LockArray[ring].Lock);
    return STATUS_SUCCESS;
}

VOID WpdmaFreeRxRings(PPCI_HIF_CONTEXT hif)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        return;
    }
    StopDmaBeforeRelease(hif);
    for (ULONG ring = 0; ring < PCI_RX_RING_COUNT; ++ring) {
        PPCI_RX_RING r = &hif->RxRing[ring];
        if (r->Area.Va != nullptr || r->Area.CommonBuffer != nullptr) {
            DeleteRingArea(&r->Area);
        }
        r->SlotCount = 0;
        r->CpuIndex = 0;
        r->DmaIndex = 0;
        r->ReadIndex = 0;
    }
    // The records attached to the slots, those on the receive queues and those still waiting for the
    // OS's receive queues (the frames a link-down of the halt handed on from the reorder queues among
    // them: the OS's data path has stopped and takes no more) go home, then the pools.
    QZCxRxDropWaiting(hif->Adapter);
    RxDmaqDeInit(hif->Adapter);
    for (PCI_RX_RING& ring : hif->RxRing) {
        for (DMA_RING_SLOT& slot : ring.Slots) {
            slot = DMA_RING_SLOT{};
        }
    }
}

// ================================================================================================
// the older chip's ring registers
// ================================================================================================
VOID WpdmaRestoreRingRegs(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif->Adapter;
    for (ULONG i = 0; i < PCI_TX_RING_COUNT; ++i) {
        PPCI_TX_RING r = &hif->TxRing[i];
        ULONG h = i == PCI_TX_RING_COMMAND ? hif->HwRingCommand : i;
        ULONG block = kQz3404TxRingRegs + kRingRegStride * h;
        r->Regs.Base = block;
        r->Regs.Count = block + 4;
        r->Regs.CpuIndex = block + 8;
        r->Regs.DmaIndex = block + 0xC;
        r->CpuIndex = 0;
        r->ReclaimIndex = 0;
        r->InFlight = 0;
        ULONG dma = 0;
        (void)HifIoRead32(adapter, r->Regs.DmaIndex, &dma);
        r->LastDmaIndex = dma;
        r->ReclaimIndex = dma & PCI_RING_INDEX_MASK;
        (void)HifIoWrite32(adapter, r->Regs.Base, static_cast<ULONG>(r->Area.La));
        (void)HifIoWrite32(adapter, r->Regs.CpuIndex, 0);
        (void)HifIoWrite32(adapter, r->Regs.Count, r->SlotCount);
    }
    for (ULONG i = 0; i < 2; ++i) {
        PPCI_RX_RING r = &hif->RxRing[i];
        ULONG block = kQz3404RxRingRegs + kRingRegStride * i;
        r->Regs.Base = block;
        r->Regs.Count = block + 4;
        r->Regs.CpuIndex = block + 8;
        r->Regs.DmaIndex = block + 0xC;
        r->ReadIndex = 0;
        ULONG dma = 0;
        (void)HifIoRead32(adapter, r->Regs.DmaIndex, &dma);
        r->DmaIndex = dma & PCI_RING_INDEX_MASK;
        r->ReadIndex = r->DmaIndex;
        r->CpuIndex = r->SlotCount != 0 ? r->SlotCount - 1 : 0;
        (void)HifIoWrite32(adapter, r->Regs.Base, static_cast<ULONG>(r->Area.La));
        (void)HifIoWrite32(adapter, r->Regs.CpuIndex, r->CpuIndex);
        (void)HifIoWrite32(adapter, r->Regs.Count, r->SlotCount);
    }
}

// ================================================================================================
// BAR, resume, start
// ================================================================================================
NTSTATUS N6PciIoSpaceUnmap(PMP_ADAPTER adapter)
{
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    if (hif == nullptr || hif->BarVa == nullptr) {
        return STATUS_SUCCESS;
    }
    MmUnmapIoSpace(hif->BarVa, hif->BarLength);
    hif->BarVa = nullptr;
    hif->BarLength = 0;
    return STATUS_SUCCESS;
}

VOID N6PciResumeInitReg(PMP_ADAPTER adapter) { (void)HifIoWrite32(adapter, kResumeInitRegister, 0xFF); }

NTSTATUS N6PciStartTxRx(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif->Adapter;
    if (adapter->HalOps.PciXmitStartTxRx == nullptr) {
        return STATUS_SUCCESS;
    }
    return adapter->HalOps.PciXmitStartTxRx(adapter);
}

// ================================================================================================
// firmware command submission and command-ring completion
// ================================================================================================
NTSTATUS N6PciTxSendCmd(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring, ULONG cmdSlotIndex)
{
    PMP_ADAPTER adapter = hif->Adapter;
    if (ring >= PCI_TX_RING_COUNT || record == nullptr || record->BufferVa == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // While the adapter halts or resets only the firmware power-control command (4) goes out.
    const UCHAR cmdId = record->BytesUsed > kLegacyCmdIdOffset ? record->BufferVa[kLegacyCmdIdOffset] : 0;
    const ULONG flags = AdapterGetFlags(adapter);
    if ((flags & ADAPTER_FLAGS_REGISTER_REFUSED) != 0 ||
        ((flags & (ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_PCI_SUSPENDED)) != 0 && cmdId != kFwPowerCtrlCmdId)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command 0x%02X refused: flags 0x%08X", static_cast<unsigned>(cmdId),
                 static_cast<unsigned>(flags));
        return STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(NdisCommonHifPciFreeDescriptorRequest(hif, static_cast<UCHAR>(ring), 1))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "transmit ring %u filled up", static_cast<unsigned>(ring));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    TxDWaitqEnqueue(adapter, record);
    PPCI_TX_RING r = &hif->TxRing[ring];
    NdisCommonHifPciAcquireTxRingLock(hif, ring);
    // The ring may have filled since the check, and it has registers only once started.
    if (NdisCommonHifPciTxRingFreeCount(r) == 0 || r->Regs.CpuIndex == 0) {
        NdisCommonHifPciReleaseTxRingLock(hif, ring);
        (void)TxDWaitqDequeue(adapter, record->BufferVa);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "transmit ring %u: no descriptor (CPU register 0x%08X)",
                 static_cast<unsigned>(ring), static_cast<unsigned>(r->Regs.CpuIndex));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PlaceTxDescriptor(r, record, record->BytesUsed, cmdSlotIndex);
    if (cmdSlotIndex < FW_CMD_SLOT_COUNT) {
        // The command layer's slot lock nests inside the ring lock.
        KIRQL old;
        KeAcquireSpinLock(&adapter->FwCmd.FwCmdSlotLock, &old);
        adapter->FwCmd.FwCmdSlots[cmdSlotIndex].OnRing = 1;
        KeReleaseSpinLock(&adapter->FwCmd.FwCmdSlotLock, old);
    }
    (void)HifIoWrite32(adapter, r->Regs.CpuIndex, r->CpuIndex);
    NdisCommonHifPciReleaseTxRingLock(hif, ring);
    return STATUS_SUCCESS;
}

VOID N6PciTxRingCmdDmaDoneInterrupt(PPCI_HIF_CONTEXT hif, ULONG ring, BOOLEAN unified)
{
    if (hif == nullptr || hif->Adapter == nullptr || ring >= PCI_TX_RING_COUNT) {
        return;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "command ring %u done (unified %u)", static_cast<unsigned>(ring),
             static_cast<unsigned>(unified));
    PPCI_TX_RING r = &hif->TxRing[ring];
    NdisCommonHifPciAcquireTxRingLock(hif, ring);
    const ULONG n = r->SlotCount;
    if (n == 0 || r->Regs.DmaIndex == 0) {
        NdisCommonHifPciReleaseTxRingLock(hif, ring);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command ring %u done before it was started", static_cast<unsigned>(ring));
        return;
    }
    ULONG raw = 0;
    (void)HifIoRead32(adapter, r->Regs.DmaIndex, &raw);
    const ULONG d = raw & PCI_RING_INDEX_MASK;
    ULONG i = r->ReclaimIndex;
    // The chip can only have finished descriptors handed to it, from the reclaim index up to the CPU
    // index; a DMA index outside that window would never be met by the walk.
    const ULONG handed = (r->CpuIndex + n - i) % n;
    if (d >= n || (d + n - i) % n > handed) {
        NdisCommonHifPciReleaseTxRingLock(hif, ring);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command ring %u: DMA index %u outside slots %u..%u of %u",
                 static_cast<unsigned>(ring), static_cast<unsigned>(d), static_cast<unsigned>(i),
                 static_cast<unsigned>(r->CpuIndex), static_cast<unsigned>(n));
        return;
    }
    const USHORT sentReport = unified ? FW_CMD_UNI_EVENT_DMA_DONE : FW_CMD_EVENT_DMA_DONE;
    while (i != d) {
        PDMA_RING_SLOT slot = &r->Slots[i];
        volatile ULONG* control = &slot->DescriptorVa->Control;
        const ULONG value = __atomic_load_n(control, __ATOMIC_ACQUIRE);
        if ((value & WPDMA_CTRL_DMA_DONE) == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command ring %u: slot %u not done yet", static_cast<unsigned>(ring),
                     static_cast<unsigned>(i));
            break;
        }
        // The slot's record first: a descriptor without one is left as it is (done, not reported),
        // so that it is never reported twice.
        PTX_DMAQ_DESC record = slot->BufferVa != nullptr ? TxDWaitqDequeue(adapter, slot->BufferVa) : nullptr;
        if (record == nullptr) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command ring %u: no record for slot %u", static_cast<unsigned>(ring),
                     static_cast<unsigned>(i));
            break;
        }
        StoreDescriptorWord(control, value & ~WPDMA_CTRL_DMA_DONE);
        (void)QzCmdEventCompleteWaitingFwCmd(adapter, sentReport, nullptr, slot->CmdSlotIndex, STATUS_SUCCESS, unified);
        TxDmaqFree(adapter, record);
        slot->BufferVa = nullptr;
        slot->BufferLa = 0;
        slot->BufferLength = 0;
        slot->CmdSlotIndex = PCI_RING_NO_CMD_SLOT;
        if (r->InFlight != 0) {
            --r->InFlight;
        }
        i = (i + 1) % n;
    }
    r->LastDmaIndex = d;
    r->ReclaimIndex = i;
    NdisCommonHifPciReleaseTxRingLock(hif, ring);
}

// ================================================================================================
// frame ring submission
// ================================================================================================
namespace {

// Offsets of the four segments' address and length words inside the TXP.
struct TxpSegment {
    ULONG address;
    ULONG length;
};
constexpr TxpSegment kTxpSegments[TXP_SEGMENTS] = {{8, 12}, {16, 14}, {20, 24}, {28, 26}};
// A length word carries address bits 32-34 in its bits 12-14.
constexpr ULONG64 kTxpAddressLimit = 1ull << 35;

// The length word of a segment (its length, address bits 32-34 and the last mark): FALSE when the
// segment cannot be expressed.
inline BOOLEAN SegmentLengthWord(ULONG64 address, ULONG length, BOOLEAN last, USHORT* word)
{
    if (length > TXP_SEGMENT_LENGTH_MASK || address >= kTxpAddressLimit) {
        return FALSE;
    }
    *word = static_cast<USHORT>(length | (static_cast<ULONG>(address >> 32) << 12) | (last ? TXP_SEGMENT_LAST : 0));
    return TRUE;
}

// Segment `k` of the TXP: FALSE when the segment cannot be expressed.
BOOLEAN SetSegment(PUCHAR txp, ULONG k, ULONG64 address, ULONG length, BOOLEAN last)
{
    USHORT word = 0;
    if (!SegmentLengthWord(address, length, last, &word)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TXP segment %u: %u bytes at 0x%llx cannot be expressed",
                 static_cast<unsigned>(k), static_cast<unsigned>(length), static_cast<unsigned long long>(address));
        return FALSE;
    }
    WriteLe32(txp + kTxpSegments[k].address, static_cast<ULONG>(address));
    WriteLe16(txp + kTxpSegments[k].length, word);
    return TRUE;
}

// Scatter entry `n` of a transmit-queue packet (the ring of entries wraps).
const TX_SG_ENTRY* PacketFragment(const QZCX_TXQUEUE* queue, const TX_PACKET_SIDE_INFO* side, ULONG n)
{
    const ULONG count = queue->ScatterEntryCount;
    const ULONG slot = side->FirstFragmentIndex + n;
    return &queue->ScatterVa[slot < count ? slot : slot % count];
}

// The TXP of a transmit-queue packet of one fragment, the usual frame, built in four 8-byte words and
// stored once: the token, segment 0 (the header copy behind the descriptor and the TXP) and segment 1
// (the fragment after the OS frame's 802.11 header, the last); segments 2 and 3 stay zero. FALSE,
// with nothing written, when the frame is not of that kind or a segment cannot be expressed: the
// general writer then builds the TXP (or refuses the frame with its trace) as it always has.
BOOLEAN PutOneFragmentTxp(const TX_DMAQ_DESC* record)
{
    const auto* queue = static_cast<const QZCX_TXQUEUE*>(record->TxQueueContext);
    const auto* side = static_cast<const TX_PACKET_SIDE_INFO*>(record->SideInfo);
    if (queue == nullptr || side == nullptr || queue->ScatterVa == nullptr || queue->ScatterEntryCount == 0) {
        return FALSE;
    }
    const TX_SG_ENTRY* fragment = PacketFragment(queue, side, 0);
    const ULONG used = record->BytesUsed;
    if ((fragment->Flags & TX_SG_LAST_OF_PACKET) == 0 || fragment->Length < TXP_OS_HEADER_LENGTH ||
        used < TXP_DATA_DESCRIPTOR_LENGTH + TXP_OS_HEADER_LENGTH || used > record->BufferSize) {
        return FALSE;
    }
    const ULONG64 address0 = record->BufferLa + TXP_DATA_DESCRIPTOR_LENGTH;
    const ULONG length0 = used - TXP_DATA_DESCRIPTOR_LENGTH;
    const ULONG64 address1 = fragment->LogicalAddress + TXP_OS_HEADER_LENGTH;
    const ULONG length1 = fragment->Length - TXP_OS_HEADER_LENGTH;
    USHORT word0 = 0;
    USHORT word1 = 0;
    if (!SegmentLengthWord(address0, length0, FALSE, &word0) || !SegmentLengthWord(address1, length1, TRUE, &word1)) {
        return FALSE;
    }
    static_assert(kTxpSegments[0].address == 8 && kTxpSegments[0].length == 12 && kTxpSegments[1].length == 14 &&
                      kTxpSegments[1].address == 16,
                  "segments 0 and 1 lie in bytes 8-19 of the TXP");
    // Each 8-byte word is put together from the values and stored whole: no part of the TXP is
    // written twice (the general writer clears it first and then stores field by field).
    const PUCHAR txp = record->BufferVa + TXP_OFFSET;
    WriteLe64(txp, static_cast<ULONG64>(static_cast<USHORT>(record->RecordIndex | TXP_TOKEN_VALID)));
    WriteLe64(txp + 8, static_cast<ULONG64>(static_cast<ULONG>(address0)) | (static_cast<ULONG64>(word0) << 32) |
                         (static_cast<ULONG64>(word1) << 48));
    WriteLe64(txp + 16, static_cast<ULONG64>(static_cast<ULONG>(address1)));
    WriteLe64(txp + 24, 0);
    return TRUE;
}

}  // namespace

BOOLEAN N6PciUpdateAppendTxD(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    UNREFERENCED_PARAMETER(adapter);
    if (record == nullptr || record->BufferVa == nullptr) {
        return FALSE;
    }
    if (PutOneFragmentTxp(record)) {
        return TRUE;
    }
    PUCHAR txp = record->BufferVa + TXP_OFFSET;
    std::memset(txp, 0, TXP_SIZE);
    PQZCX_TXQUEUE queue = static_cast<PQZCX_TXQUEUE>(record->TxQueueContext);
    PTX_PACKET_SIDE_INFO side = static_cast<PTX_PACKET_SIDE_INFO>(record->SideInfo);
    const BOOLEAN netAdapterPacket = static_cast<BOOLEAN>(queue != nullptr && side != nullptr);
    if (netAdapterPacket ? (queue->ScatterVa == nullptr || queue->ScatterEntryCount == 0)
                         : (record->OsBuffer == nullptr || record->FirstBufferLa == 0)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TXP of record %u: neither a transmit queue packet nor a mapped net buffer",
                 static_cast<unsigned>(record->RecordIndex));
        return FALSE;
    }
    WriteLe16(txp, static_cast<USHORT>(record->RecordIndex | TXP_TOKEN_VALID));
    // Segment 0: the header copy behind the descriptor and the TXP, exactly as many bytes as were
    // copied (24, or 28 with the QoS control field and its padding).
    if (record->BytesUsed < TXP_DATA_DESCRIPTOR_LENGTH + TXP_OS_HEADER_LENGTH || record->BytesUsed > record->BufferSize) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TXP of record %u: %u bytes used in a %u-byte buffer",
                 static_cast<unsigned>(record->RecordIndex), static_cast<unsigned>(record->BytesUsed),
                 static_cast<unsigned>(record->BufferSize));
        return FALSE;
    }
    if (!SetSegment(txp, 0, record->BufferLa + TXP_DATA_DESCRIPTOR_LENGTH,
                    record->BytesUsed - TXP_DATA_DESCRIPTOR_LENGTH, FALSE)) {
        return FALSE;
    }
    if (!netAdapterPacket) {
        // A buffer-list frame lies in one buffer: its body follows the header the copy replaces.
        if (record->FirstBufferLength <= TXP_OS_HEADER_LENGTH) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TXP of record %u: net buffer of %u bytes has no body",
                     static_cast<unsigned>(record->RecordIndex), static_cast<unsigned>(record->FirstBufferLength));
            return FALSE;
        }
        return SetSegment(txp, 1, record->FirstBufferLa + TXP_OS_HEADER_LENGTH,
                          record->FirstBufferLength - TXP_OS_HEADER_LENGTH, TRUE);
    }
    // The packet's fragments: from its first scatter entry to the one marked last of its packet (a
    // packet of one fragment, the usual one, is known from its first entry).
    const TX_SG_ENTRY* fragment[TXP_SEGMENTS];
    fragment[0] = PacketFragment(queue, side, 0);
    ULONG n = 1;
    while ((fragment[n - 1]->Flags & TX_SG_LAST_OF_PACKET) == 0) {
        if (n == TXP_SEGMENTS - 1) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TXP of record %u: more than %u fragments",
                     static_cast<unsigned>(record->RecordIndex), static_cast<unsigned>(TXP_SEGMENTS - 1));
            return FALSE;
        }
        fragment[n] = PacketFragment(queue, side, n);
        ++n;
    }
    // Segment 1: the first fragment after the OS frame's 802.11 header, which travels in segment 0.
    if (fragment[0]->Length < TXP_OS_HEADER_LENGTH) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "TXP of record %u: first fragment of %u bytes holds no header",
                 static_cast<unsigned>(record->RecordIndex), static_cast<unsigned>(fragment[0]->Length));
        return FALSE;
    }
    const ULONG rest = fragment[0]->Length - TXP_OS_HEADER_LENGTH;
    const ULONG64 restAddress = fragment[0]->LogicalAddress + TXP_OS_HEADER_LENGTH;
    switch (n) {
    case 1:
        return SetSegment(txp, 1, restAddress, rest, TRUE);
    case 2:
        if (rest == 0) {
            // The first fragment held only the header.
            return SetSegment(txp, 1, fragment[1]->LogicalAddress, fragment[1]->Length, TRUE);
        }
        return static_cast<BOOLEAN>(SetSegment(txp, 1, restAddress, rest, FALSE) &&
                                    SetSegment(txp, 2, fragment[1]->LogicalAddress, fragment[1]->Length, TRUE));
    default:
        return static_cast<BOOLEAN>(SetSegment(txp, 1, restAddress, rest, FALSE) &&
                                    SetSegment(txp, 2, fragment[1]->LogicalAddress, fragment[1]->Length, FALSE) &&
                                    SetSegment(txp, 3, fragment[2]->LogicalAddress, fragment[2]->Length, TRUE));
    }
}

namespace {

// Steps 1 and 2 of a submission and the descriptor length it puts on the ring.
NTSTATUS PrepareSubmission(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring, PULONG length)
{
    if (hif == nullptr || hif->Adapter == nullptr || record == nullptr || record->BufferVa == nullptr ||
        ring > PCI_TX_RING_COMMAND) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "frame submission: no context or record, or ring %u", static_cast<unsigned>(ring));
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    const ULONG flags = AdapterGetFlags(adapter);
    if ((flags & ADAPTER_FLAGS_NO_TX_SUBMIT) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "frame not submitted: flags 0x%08X", static_cast<unsigned>(flags));
        return STATUS_UNSUCCESSFUL;
    }
    const BOOLEAN data = static_cast<BOOLEAN>(ring != PCI_TX_RING_COMMAND);
    if (data && !N6PciUpdateAppendTxD(adapter, record)) {
        return STATUS_UNSUCCESSFUL;
    }
    *length = data ? TXP_DATA_DESCRIPTOR_LENGTH : record->BytesUsed;
    if (*length == 0 || *length > WPDMA_CTRL_LENGTH_MASK || record->BytesUsed > record->BufferSize) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "frame submission: %u bytes in a %u-byte buffer",
                 static_cast<unsigned>(record->BytesUsed), static_cast<unsigned>(record->BufferSize));
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Steps 1 and 2 of a data frame's submission into a batch: the batch has checked its context and
// the ring (a data ring). The descriptor length is the TXP's; the TXP refuses a record whose bytes
// go beyond its buffer.
NTSTATUS PrepareBatchedData(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (adapter == nullptr || record == nullptr || record->BufferVa == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "frame submission: no adapter or record");
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG flags = AdapterGetFlags(adapter);
    if ((flags & ADAPTER_FLAGS_NO_TX_SUBMIT) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "frame not submitted: flags 0x%08X", static_cast<unsigned>(flags));
        return STATUS_UNSUCCESSFUL;
    }
    return N6PciUpdateAppendTxD(adapter, record) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The station entry whose in-flight count a data frame is in: the entry of the frame's WLAN index,
// while it is one of the frame's port (entry 0 is never handed out). The entries are the pool's,
// indexed by WLAN index, so that neither the submission nor the report walks the port's list.
PMAC_TABLE_ENTRY PendingEntryOf(PMP_ADAPTER adapter, const TX_DMAQ_DESC* record)
{
    const UCHAR index = record->StationIndex;
    if (record->Port == nullptr || index == 0 || index >= MAC_TABLE_POOL_SIZE) {
        return nullptr;
    }
    PMAC_TABLE_ENTRY entry = &adapter->MacTabPool.Entries[index];
    return ReadOnce(entry->OwnerPort) == record->Port ? entry : nullptr;
}

// Lowers an in-flight count by `frames`, each only while it is not 0 (a link's reset of the count
// may come between a frame's submission and its report).
void UncountFrames(volatile ULONG* count, ULONG frames)
{
    ULONG seen = __atomic_load_n(count, __ATOMIC_ACQUIRE);
    while (seen > 0 && frames > 0) {
        const ULONG now = seen > frames ? seen - frames : 0;
        if (__atomic_compare_exchange_n(count, &seen, now, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            break;
        }
    }
}

// The station entry's in-flight count: `delta` frames of one entry handed to the ring (> 0) or
// taken back before the chip saw them (< 0).
void CountEntryFrames(PMP_ADAPTER adapter, const TX_DMAQ_DESC* record, LONG delta)
{
    PMAC_TABLE_ENTRY entry = PendingEntryOf(adapter, record);
    if (entry == nullptr) {
        return;
    }
    if (delta > 0) {
        (void)__atomic_fetch_add(&entry->TxPendingCount, static_cast<ULONG>(delta), __ATOMIC_ACQ_REL);
    } else {
        UncountFrames(&entry->TxPendingCount, static_cast<ULONG>(-delta));
    }
}

// The in-flight counts a data frame on a data ring is in: the adapter's, its transmit queue's (a
// NetAdapterCx packet), the group owner's and its station entry's; `delta` frames of the same queue,
// port and station.
void CountDataFrames(PMP_ADAPTER adapter, const TX_DMAQ_DESC* record, LONG delta)
{
    CountEntryFrames(adapter, record, delta);
    (void)InterlockedAdd(&adapter->DataTxInFlight, delta);
    auto* queue = static_cast<PQZCX_TXQUEUE>(record->TxQueueContext);
    if (record->SideInfo != nullptr && queue != nullptr) {
        (void)InterlockedAdd(&queue->InFlight, delta);
    }
    if (record->Port != nullptr && record->Port->PortType == WFD_GO) {
        (void)InterlockedAdd(&adapter->GoTxInFlight, delta);
    }
}

// Whether a data frame's doorbell rings now: when the OS asked for it, when no frame of its packet
// follows, or when half the port's transmit quota of doorbells has already been deferred.
inline BOOLEAN DoorbellDue(BOOLEAN kick, const TX_DMAQ_DESC* record, ULONG deferred, ULONG threshold)
{
    return static_cast<BOOLEAN>(kick != 0 || record->MoreFollow == 0 || deferred >= threshold);
}

// The doorbell of a data frame just placed on ring `ring`; the caller holds the ring lock. The port's
// transmit quota is its doorbell threshold.
void DataDoorbell(PMP_ADAPTER adapter, PPCI_TX_RING r, const TX_DMAQ_DESC* record, BOOLEAN kick)
{
    PMP_PORT port = record->Port;
    BOOLEAN doorbell = TRUE;
    if (port != nullptr) {
        doorbell = DoorbellDue(kick, record, port->DeferredDoorbellCount, ReadOnce(port->TxQuota) / 2);
        port->DeferredDoorbellCount = doorbell ? 0 : port->DeferredDoorbellCount + 1;
    }
    if (doorbell) {
        // One write covers every descriptor deferred before it.
        (void)HifIoWrite32(adapter, r->Regs.CpuIndex, r->CpuIndex);
        __atomic_store_n(&r->DoorbellDeferred, UCHAR{0}, __ATOMIC_RELAXED);
    } else {
        __atomic_store_n(&r->DoorbellDeferred, UCHAR{1}, __ATOMIC_RELAXED);
    }
}

// Gives the batch's unused reservation back to its ring.
void ReleaseReservation(PTX_SUBMIT_BATCH batch)
{
    if (batch->Reserved == 0) {
        return;
    }
    PPCI_TX_RING r = &batch->Hif->TxRing[batch->Ring];
    NdisCommonHifPciAcquireTxRingLock(batch->Hif, batch->Ring);
    r->Reserved = r->Reserved > batch->Reserved ? r->Reserved - batch->Reserved : 0;
    NdisCommonHifPciReleaseTxRingLock(batch->Hif, batch->Ring);
    batch->Reserved = 0;
}

// Runs of frames of the same queue, port and station are counted with one interlocked operation each, port 0's
// count of frames waiting for their report with one more.
void CountBatch(PMP_ADAPTER adapter, PTX_SUBMIT_BATCH batch, ULONG count)
{
    ULONG k = 0;
    while (k < count) {
        const TX_DMAQ_DESC* first = batch->Records[k];
        const PVOID queue = first->TxQueueContext;
        PMP_PORT port = first->Port;
        const BOOLEAN side = static_cast<BOOLEAN>(first->SideInfo != nullptr);
        LONG inPort = batch->CountInPort[k] != 0 ? 1 : 0;
        ULONG run = 1;
        for (; k + run < count; ++run) {
            const TX_DMAQ_DESC* next = batch->Records[k + run];
            if (next->TxQueueContext != queue || next->Port != port || (next->SideInfo != nullptr) != side ||
                next->StationIndex != first->StationIndex) {
                break;
            }
            inPort += batch->CountInPort[k + run] != 0 ? 1 : 0;
        }
        CountDataFrames(adapter, first, static_cast<LONG>(run));
        if (inPort != 0 && port != nullptr && port->PortNumber == 0) {
            (void)InterlockedAdd(&port->TxInFlight, inPort);
        }
        k += run;
    }
}

}  // namespace

NTSTATUS N6PciTxSendPkt(PPCI_HIF_CONTEXT hif, PTX_DMAQ_DESC record, ULONG ring, BOOLEAN kick)
{
    ULONG length = 0;
    const NTSTATUS prepared = PrepareSubmission(hif, record, ring, &length);
    if (!NT_SUCCESS(prepared)) {
        return prepared;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    const BOOLEAN data = static_cast<BOOLEAN>(ring != PCI_TX_RING_COMMAND);
    // Room on the ring is checked once, under the ring lock below (the hard transmits asked before).
    PMP_PORT port = record->Port;
    // On its wait queue first: the chip may report the frame as soon as the doorbell is written.
    if (data) {
        CountDataFrames(adapter, record, 1);
        TxDoneWaitqEnqueue(adapter, record);
    } else {
        TxDWaitqEnqueue(adapter, record);
    }
    PPCI_TX_RING r = &hif->TxRing[ring];
    NdisCommonHifPciAcquireTxRingLock(hif, ring);
    if (NdisCommonHifPciTxRingFreeCount(r) == 0 || r->Regs.CpuIndex == 0) {
        NdisCommonHifPciReleaseTxRingLock(hif, ring);
        // No room (filled up since the hard transmit asked), or never started: the record leaves its
        // wait queue again.
        if (data) {
            (void)TxDoneWaitqDequeue(adapter, record->RecordIndex);
            CountDataFrames(adapter, record, -1);
        } else {
            (void)TxDWaitqDequeue(adapter, record->BufferVa);
        }
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "transmit ring %u: no descriptor (CPU register 0x%08X)",
                 static_cast<unsigned>(ring), static_cast<unsigned>(r->Regs.CpuIndex));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PlaceTxDescriptor(r, record, length, PCI_RING_NO_CMD_SLOT);
    if (data) {
        DataDoorbell(adapter, r, record, kick);
    } else {
        if (kick && port != nullptr) {
            port->DeferredDoorbellCount = 0;
        }
        (void)HifIoWrite32(adapter, r->Regs.CpuIndex, r->CpuIndex);
        __atomic_store_n(&r->DoorbellDeferred, UCHAR{0}, __ATOMIC_RELAXED);
    }
    NdisCommonHifPciReleaseTxRingLock(hif, ring);
    return STATUS_SUCCESS;
}

VOID N6PciTxBatchStart(PTX_SUBMIT_BATCH batch, PPCI_HIF_CONTEXT hif, ULONG expected)
{
    batch->Hif = hif;
    batch->Ring = PCI_TX_RING_DATA0;
    batch->Count = 0;
    batch->Reserved = 0;
    batch->Expected = expected;
    batch->FailedCount = 0;
}

NTSTATUS N6PciTxBatchFreeDescriptorRequest(PTX_SUBMIT_BATCH batch, ULONG ring)
{
    if (batch == nullptr || batch->Hif == nullptr || ring >= PCI_TX_RING_COMMAND) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (ring != batch->Ring) {
        // The frames so far keep their place ahead of the new ring's.
        N6PciTxBatchFlush(batch);
        ReleaseReservation(batch);
        batch->Ring = ring;
    }
    if (batch->Reserved != 0) {
        return STATUS_SUCCESS;
    }
    const ULONG want = batch->Expected == 0 ? 1 : (batch->Expected < TX_SUBMIT_BATCH_MAX ? batch->Expected : TX_SUBMIT_BATCH_MAX);
    PPCI_TX_RING r = &batch->Hif->TxRing[ring];
    NdisCommonHifPciAcquireTxRingLock(batch->Hif, ring);
    const ULONG free = NdisCommonHifPciTxRingFreeCount(r);
    const ULONG take = free < want ? free : want;
    r->Reserved += take;
    NdisCommonHifPciReleaseTxRingLock(batch->Hif, ring);
    batch->Reserved = take;
    if (take == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "transmit ring %u: no free descriptor", static_cast<unsigned>(ring));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS N6PciTxSendPktBatched(PTX_SUBMIT_BATCH batch, PTX_DMAQ_DESC record, ULONG ring, BOOLEAN kick, BOOLEAN countInPort)
{
    if (batch == nullptr || batch->Hif == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (ring != batch->Ring || ring >= PCI_TX_RING_COMMAND || batch->Reserved == 0) {
        // No slot reserved for it: submitted alone, behind the batch's frames.
        N6PciTxBatchFlush(batch);
        const NTSTATUS status = N6PciTxSendPkt(batch->Hif, record, ring, kick);
        if (NT_SUCCESS(status) && countInPort && record->Port != nullptr && record->Port->PortNumber == 0) {
            (void)InterlockedIncrement(&record->Port->TxInFlight);
        }
        return status;
    }
    return N6PciTxBatchAdd(batch, record, kick, countInPort);
}

NTSTATUS N6PciTxBatchAdd(PTX_SUBMIT_BATCH batch, PTX_DMAQ_DESC record, BOOLEAN kick, BOOLEAN countInPort)
{
    const NTSTATUS prepared = PrepareBatchedData(batch->Hif->Adapter, record);
    if (!NT_SUCCESS(prepared)) {
        return prepared;
    }
    const ULONG k = batch->Count++;
    batch->Records[k] = record;
    batch->Kick[k] = kick ? 1 : 0;
    batch->CountInPort[k] = countInPort ? 1 : 0;
    --batch->Reserved;
    batch->Expected = batch->Expected != 0 ? batch->Expected - 1 : 0;
    if (kick || record->MoreFollow == 0 || batch->Count == TX_SUBMIT_BATCH_MAX) {
        N6PciTxBatchFlush(batch);
    }
    return STATUS_SUCCESS;
}

VOID N6PciTxBatchFlush(PTX_SUBMIT_BATCH batch)
{
    if (batch == nullptr || batch->Count == 0) {
        return;
    }
    PPCI_HIF_CONTEXT hif = batch->Hif;
    PMP_ADAPTER adapter = hif->Adapter;
    const ULONG count = batch->Count;
    batch->Count = 0;
    // On their wait queue and in the counts first: the chip may report a frame as soon as the
    // doorbell is written.
    CountBatch(adapter, batch, count);
    TxDoneWaitqEnqueueMany(adapter, batch->Records, count);
    PPCI_TX_RING r = &hif->TxRing[batch->Ring];
    NdisCommonHifPciAcquireTxRingLock(hif, batch->Ring);
    // Each frame's slot is one the batch reserved: it is placed into it. The ring's unplaced slots
    // are counted once; each placement takes one of them (and one of the ring's reserved slots).
    const ULONG unplaced = r->Regs.CpuIndex != 0 ? NdisCommonHifPciTxRingUnplacedCount(r) : 0;
    const ULONG placed = count < unplaced ? count : unplaced;
    // The CPU index moves on slot by slot: a doorbell writes it as it stands after its frame, and it
    // is stored with the doorbells and once at the end. Each frame's doorbell is decided as
    // DataDoorbell decides it; the port's count of deferred doorbells is carried from frame to frame
    // while the frames are of one port (stored when the port changes and at the end), and the ring's
    // deferred mark is stored once, as the last frame leaves it.
    const ULONG n = r->SlotCount;
    ULONG c = r->CpuIndex;
    PMP_PORT port = nullptr;  // the port whose count `deferred` holds
    ULONG deferred = 0;
    ULONG threshold = 0;      // its transmit quota's half
    UCHAR deferredMark = 0;
    for (ULONG k = 0; k < placed; ++k) {
        PTX_DMAQ_DESC record = batch->Records[k];
        FillTxSlot(&r->Slots[c], record, TXP_DATA_DESCRIPTOR_LENGTH, PCI_RING_NO_CMD_SLOT);
        c = c + 1 < n ? c + 1 : 0;
        BOOLEAN doorbell = TRUE;
        PMP_PORT framePort = record->Port;
        if (framePort != nullptr) {
            if (framePort != port) {
                if (port != nullptr) {
                    port->DeferredDoorbellCount = deferred;
                }
                port = framePort;
                deferred = port->DeferredDoorbellCount;
                threshold = ReadOnce(port->TxQuota) / 2;
            }
            doorbell = DoorbellDue(batch->Kick[k], record, deferred, threshold);
            deferred = doorbell ? 0 : deferred + 1;
        }
        if (doorbell) {
            // One write covers every descriptor deferred before it.
            r->CpuIndex = c;
            (void)HifIoWrite32(adapter, r->Regs.CpuIndex, c);
        }
        deferredMark = doorbell ? 0 : 1;
    }
    if (port != nullptr) {
        port->DeferredDoorbellCount = deferred;
    }
    if (placed != 0) {
        r->CpuIndex = c;
        __atomic_store_n(&r->DoorbellDeferred, deferredMark, __ATOMIC_RELAXED);
    }
    r->InFlight += placed;
    r->Reserved = r->Reserved > count ? r->Reserved - count : 0;
    NdisCommonHifPciReleaseTxRingLock(hif, batch->Ring);
    for (ULONG k = placed; k < count; ++k) {
        // The ring went away under the batch: the frame leaves the wait queue and the counts again.
        PTX_DMAQ_DESC record = batch->Records[k];
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "transmit ring %u: no descriptor for record %u (CPU register 0x%08X)",
                 static_cast<unsigned>(batch->Ring), static_cast<unsigned>(record->RecordIndex),
                 static_cast<unsigned>(r->Regs.CpuIndex));
        (void)TxDoneWaitqDequeue(adapter, record->RecordIndex);
        CountDataFrames(adapter, record, -1);
        if (batch->CountInPort[k] != 0 && record->Port != nullptr && record->Port->PortNumber == 0) {
            (void)InterlockedDecrement(&record->Port->TxInFlight);
        }
        batch->Failed[batch->FailedCount++] = record;
    }
}

ULONG N6PciTxBatchHeldSlots(const TX_SUBMIT_BATCH* batch, ULONG ring)
{
    return batch != nullptr && batch->Ring == ring ? batch->Reserved : 0;
}

VOID N6PciTxBatchEnd(PTX_SUBMIT_BATCH batch)
{
    if (batch == nullptr || batch->Hif == nullptr) {
        return;
    }
    N6PciTxBatchFlush(batch);
    ReleaseReservation(batch);
}

VOID N6PciTxRingDoorbell(PPCI_HIF_CONTEXT hif, PMP_PORT port, ULONG ring)
{
    if (hif == nullptr || hif->Adapter == nullptr || ring >= PCI_TX_RING_COMMAND) {
        return;
    }
    PPCI_TX_RING r = &hif->TxRing[ring];
    if (__atomic_load_n(&r->DoorbellDeferred, __ATOMIC_RELAXED) == 0) {
        return;  // nothing waits: no lock taken
    }
    NdisCommonHifPciAcquireTxRingLock(hif, ring);
    if (r->DoorbellDeferred != 0 && r->Regs.CpuIndex != 0) {
        (void)HifIoWrite32(hif->Adapter, r->Regs.CpuIndex, r->CpuIndex);
        __atomic_store_n(&r->DoorbellDeferred, UCHAR{0}, __ATOMIC_RELAXED);
        if (port != nullptr) {
            port->DeferredDoorbellCount = 0;
        }
    }
    NdisCommonHifPciReleaseTxRingLock(hif, ring);
}

// ================================================================================================
// receive ring service: fetch, processing, dispatch by packet type, transmit-done and receive reports
// ================================================================================================
namespace {

ULONG RxPoolOfRing(ULONG ring) { return ring <= 1 ? ring : 2; }

// The pending count of the receive ring; the caller holds its lock.
ULONG PendingLocked(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    PMP_ADAPTER adapter = hif->Adapter;
    PPCI_RX_RING r = &hif->RxRing[ring];
    const ULONG n = r->SlotCount & PCI_RING_INDEX_MASK;
    if (n == 0 || r->Regs.CpuIndex == 0) {
        return 0;
    }
    ULONG cpu = 0;
    ULONG dma = 0;
    (void)HifIoRead32(adapter, r->Regs.CpuIndex, &cpu);
    (void)HifIoRead32(adapter, r->Regs.DmaIndex, &dma);
    const ULONG c = cpu & PCI_RING_INDEX_MASK;
    const ULONG d = dma & PCI_RING_INDEX_MASK;
    if (c >= n || d >= n) {
        // Indexes that name no slot of this ring: nothing is taken.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive ring %u: CPU index %u, DMA index %u outside %u slots",
                 static_cast<unsigned>(ring), static_cast<unsigned>(c), static_cast<unsigned>(d),
                 static_cast<unsigned>(n));
        return 0;
    }
    r->DmaIndex = d;
    if (d < c) {
        return d + n - c - 1;
    }
    if (c < d) {
        return d - c - 1;
    }
    return n - 1;
}

// Waits for a descriptor's DMA done: every 100 microseconds, at most 101 polls.
BOOLEAN WaitDescriptorDone(PWPDMA_DESC d, PULONG control)
{
    volatile ULONG* word = &d->Control;  // descriptors lie 16-byte aligned in their ring
    for (ULONG poll = 0; poll < kRxDonePolls; ++poll) {
        *control = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        if ((*control & WPDMA_CTRL_DMA_DONE) != 0) {
            return TRUE;
        }
        KeStallExecutionProcessor(kRxDonePollUs);
    }
    return FALSE;
}

// Word k of a receive buffer, little-endian.
ULONG RxWord(const RX_DMAQ_DESC* record, ULONG k)
{
    const UCHAR* p = record->BufferVa + 4u * k;
    return static_cast<ULONG>(p[0]) | (static_cast<ULONG>(p[1]) << 8) | (static_cast<ULONG>(p[2]) << 16) |
           (static_cast<ULONG>(p[3]) << 24);
}

// Bytes of a receive buffer that may be read: what the chip wrote, never beyond the buffer.
ULONG RxReadable(const RX_DMAQ_DESC* record)
{
    return record->ReceivedLength < record->BufferSize ? record->ReceivedLength : record->BufferSize;
}

// Cache hints for a receive slot a few ahead of the ring service: the record the slot holds (written
// as the slot is taken and read by every later step of its frame: its three lines), the first lines
// of its filled buffer (the receive descriptor, its groups and the 802.11 header), and the fresh
// record that will replace it (read for its buffer's addresses). A hint never faults, so a slot
// without a record or buffer costs nothing but the hint.
void PrefetchRxSlot(const DMA_RING_SLOT* slot, const RX_DMAQ_DESC* fresh)
{
    // Addresses as numbers: a slot may hold no record or buffer yet.
    const auto record = reinterpret_cast<ULONG_PTR>(slot->Record);
    const auto buffer = reinterpret_cast<ULONG_PTR>(slot->BufferVa);
    auto at = [](ULONG_PTR a) { return reinterpret_cast<const void*>(a); };
    static_assert(sizeof(RX_DMAQ_DESC) <= 3 * 64, "a receive record spans at most four lines");
    PrefetchForWrite(at(record));
    PrefetchForWrite(at(record + 64));
    PrefetchForWrite(at(record + 128));
    PrefetchForWrite(at(record + sizeof(RX_DMAQ_DESC) - 1));
    // The buffer's first two lines (the descriptor, the groups a frame usually carries and the
    // 802.11 header with the LLC header) are asked for as for a store: the data step rewrites the
    // header in place, and a line the chip wrote would otherwise be fetched a second time for that store.
    PrefetchForWrite(at(buffer));
    PrefetchForWrite(at(buffer + 64));
    // The fresh record's buffer fields (its address, bus address and size) lie in its first 40 bytes:
    // the line or two they take.
    const auto next = reinterpret_cast<ULONG_PTR>(fresh);
    PreFetchCacheLine(PF_TEMPORAL_LEVEL_1, at(next + offsetof(RX_DMAQ_DESC, BufferVa)));
    PreFetchCacheLine(PF_TEMPORAL_LEVEL_1, at(next + offsetof(RX_DMAQ_DESC, PoolIndex) - 1));
}

BOOLEAN N6PciIsSecondGeneration(PMP_ADAPTER adapter)
{
    return static_cast<BOOLEAN>(HalChipGeneration(adapter->HalInfo.ChipCode) == CHIP_GENERATION_SECOND);
}

// Hands the adapter's waiting buffer-list send completions to the OS.
void FlushPendingCompletions(PMP_ADAPTER adapter)
{
    PNET_BUFFER_LIST chain = adapter->PendingTxCompletions;
    adapter->PendingTxCompletions = nullptr;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "send completions handed to the OS");
    N6PlatformIndicateXmitPktToNdis(adapter, chain, 0, 0);
}

// Completes a record taken off TxDoneWaitq outside a report: an OS packet goes back to the OS, as
// unsent (no report said the chip sent it), any other record to its pool.
void CompleteWaitingRecord(PMP_ADAPTER adapter, PTX_DMAQ_DESC record)
{
    if (record->OsBufferList != nullptr || record->TxQueueContext != nullptr) {
        PlatformIndicateXmitPktToNdis(adapter, record, STATUS_UNSUCCESSFUL);
    } else {
        TxDmaqFree(adapter, record);
    }
}

// Second generation: the frames that waited longer than their time-out, once every "Ageoutreport2"
// seconds since the last sweep that found none (64-bit times).
void StaleSweep(PMP_ADAPTER adapter)
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    const ULONG64 period = static_cast<ULONG64>(adapter->RegistryBlock.Ageoutreport2) * 10000000ull;
    const ULONG64 last = adapter->TxDoneAgeSweepTime;
    const ULONG64 t = static_cast<ULONG64>(now.QuadPart);
    if (t < last || t - last < period) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_TX, "transmit-done sweep of stale frames");
    for (PTX_DMAQ_DESC r = TxDoneWaitqDequeue(adapter, TX_DONE_WAITQ_AGEOUT); r != nullptr;
         r = TxDoneWaitqDequeue(adapter, TX_DONE_WAITQ_AGEOUT)) {
        N6PciTxUncountUnreported(adapter, r);
        CompleteWaitingRecord(adapter, r);
    }
    FlushPendingCompletions(adapter);
}

// Tokens a report's stretch hands over at once: its frames leave TxDoneWaitq under one hold of the
// queue's lock and go back to the OS together.
constexpr ULONG kTokenChunk = 64;

// Lowers the port's in-flight count by `frames`, each only while it is not 0.
void UncountPortFrames(PMP_PORT port, LONG frames)
{
    LONG seen = __atomic_load_n(&port->TxInFlight, __ATOMIC_ACQUIRE);
    while (seen > 0 && frames > 0) {
        const LONG now = seen > frames ? seen - frames : 0;
        if (__atomic_compare_exchange_n(&port->TxInFlight, &seen, now, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            break;
        }
    }
}

// The done counters of `port` for frames of one stretch: its unicast and multicast totals and, per
// channel context, the frames of each kind (every row for port 0, the adapter's current one else).
void CountDone(PMP_ADAPTER adapter, PMP_PORT port, ULONG unicast, ULONG multicast)
{
    port->TxDoneUnicast += unicast;
    port->TxDoneMulticast += multicast;
    if (port->PortNumber == 0) {
        for (ULONG row = 0; row < PORT_TX_DONE_CONTEXTS; ++row) {
            port->TxDoneByContext[row][0] += unicast;
            port->TxDoneByContext[row][1] += multicast;
        }
    } else if (adapter->TxDoneContextIndex < PORT_TX_DONE_CONTEXTS) {
        port->TxDoneByContext[adapter->TxDoneContextIndex][0] += unicast;
        port->TxDoneByContext[adapter->TxDoneContextIndex][1] += multicast;
    }
}

// The tokens of a stretch of a transmit-done report: each frame leaves TxDoneWaitq and goes back to
// the OS. completed[k] is TRUE when tokens[k] completed a frame. The counts of a run of frames of one
// port are added once for the run.
void CompleteTokens(PMP_ADAPTER adapter, const ULONG* tokens, ULONG count, PBOOLEAN completed, BOOLEAN sent)
{
    // Tokens are record indexes of transmit pool 0; the queue's own keys lie above them. The valid
    // ones are taken off the queue: as they came when all are valid, else gathered with their places.
    const ULONG stretch = count < kTokenChunk ? count : kTokenChunk;
    RtlZeroMemory(completed, stretch * sizeof(*completed));
    ULONG invalid = 0;
    for (ULONG k = 0; k < stretch; ++k) {
        invalid |= tokens[k] >= TX_DMAQ_POOL0_RECORDS ? 1u : 0u;
    }
    const BOOLEAN allValid = static_cast<BOOLEAN>(invalid == 0);
    ULONG gathered[kTokenChunk];
    ULONG at[kTokenChunk];
    const ULONG* keys = tokens;
    ULONG n = stretch;
    if (!allValid) {
        n = 0;
        for (ULONG k = 0; k < stretch; ++k) {
            if (tokens[k] >= TX_DMAQ_POOL0_RECORDS) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "transmit-done token %u names no record", static_cast<unsigned>(tokens[k]));
                continue;
            }
            gathered[n] = tokens[k];
            at[n++] = k;
        }
        keys = gathered;
    }
    PTX_DMAQ_DESC records[kTokenChunk];
    TxDoneWaitqDequeueMany(adapter, keys, n, records);
    ULONG done = 0;
    PMP_PORT counted = nullptr;  // the port of the run being counted
    LONG uncount = 0;            // its frames in port 0's in-flight count
    ULONG unicast = 0;
    ULONG multicast = 0;
    const TX_DMAQ_DESC* stationRun = nullptr;  // the first frame of the run of one port and station
    ULONG stationFrames = 0;                   // the run's frames, in its station entry's in-flight count
    for (ULONG i = 0; i < n; ++i) {
        PTX_DMAQ_DESC record = records[i];
        if (record == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "transmit-done token %u: no frame waits", static_cast<unsigned>(keys[i]));
            continue;
        }
        completed[allValid ? i : at[i]] = TRUE;
        records[done++] = record;
        PMP_PORT port = record->Port;
        if (port == nullptr) {
            // The frame left the queue: it goes back to the OS, uncounted.
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "transmit-done token %u: frame without port", static_cast<unsigned>(keys[i]));
            continue;
        }
        if (stationRun == nullptr || stationRun->Port != port || stationRun->StationIndex != record->StationIndex) {
            if (stationRun != nullptr) {
                CountEntryFrames(adapter, stationRun, -static_cast<LONG>(stationFrames));
            }
            stationRun = record;
            stationFrames = 0;
        }
        ++stationFrames;
        if (port != counted) {
            if (counted != nullptr) {
                if (counted->PortNumber == 0) {
                    UncountPortFrames(counted, uncount);
                }
                CountDone(adapter, counted, unicast, multicast);
            }
            counted = port;
            uncount = 0;
            unicast = 0;
            multicast = 0;
        }
        ++uncount;
        if (record->GroupAddressed != 0) {
            ++multicast;
        } else {
            ++unicast;
        }
    }
    if (stationRun != nullptr) {
        CountEntryFrames(adapter, stationRun, -static_cast<LONG>(stationFrames));
    }
    if (counted != nullptr) {
        if (counted->PortNumber == 0) {
            UncountPortFrames(counted, uncount);
        }
        CountDone(adapter, counted, unicast, multicast);
    }
    PlatformIndicateXmitPktsToNdisEx(adapter, records, done, sent);
}

// dBm of an RCPI value: (min(RCPI, 220) >> 1) - 110.
CHAR ReportRssi(UCHAR rcpi)
{
    const ULONG clipped = rcpi < 220 ? rcpi : 220;
    return static_cast<CHAR>(static_cast<LONG>(clipped >> 1) - 110);
}

LONG64 PerfNow()
{
    return KeQueryPerformanceCounter(nullptr).QuadPart;
}

void TracePerf(PMP_ADAPTER adapter, LONG64 start, PCSTR what)
{
    LARGE_INTEGER frequency;
    const LONG64 end = KeQueryPerformanceCounter(&frequency).QuadPart;
    if (frequency.QuadPart > 0) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "%s of receive ring 0: %lld us", what,
                 static_cast<long long>((end - start) * 1000000 / frequency.QuadPart));
    }
    UNREFERENCED_PARAMETER(adapter);
}

}  // namespace

VOID N6PciTxUncountUnreported(PMP_ADAPTER adapter, const TX_DMAQ_DESC* record)
{
    if (adapter == nullptr || record == nullptr || record->Port == nullptr) {
        return;
    }
    CountEntryFrames(adapter, record, -1);
    if (record->Port->PortNumber == 0) {
        UncountPortFrames(record->Port, 1);
    }
}

ULONG N6PciGetRxDmaPendingCnt(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    if (hif == nullptr || ring >= PCI_RX_RING_COUNT) {
        return 0;
    }
    NdisCommonHifPciAcquireRxRingLock(hif, ring);
    ULONG pending = PendingLocked(hif, ring);
    NdisCommonHifPciReleaseRxRingLock(hif, ring);
    return pending;
}

ULONG N6PciGetRxDonePkt(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    if (hif == nullptr || hif->Adapter == nullptr || ring >= PCI_RX_RING_COUNT) {
        return 0;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    if (adapter->StopThreads.load() != 0) {
        return 0;
    }
    const ULONG pool = RxPoolOfRing(ring);
    PPCI_RX_RING r = &hif->RxRing[ring];
    const BOOLEAN timed = static_cast<BOOLEAN>(ring == 0 && (adapter->RegistryBlock.EnduranceTest & 0x8) != 0);
    const LONG64 start = timed ? PerfNow() : 0;
    NdisCommonHifPciAcquireRxRingLock(hif, ring);
    const ULONG pending = PendingLocked(hif, ring);
    if (pending == 0) {
        NdisCommonHifPciReleaseRxRingLock(hif, ring);
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "receive ring %u: nothing pending", static_cast<unsigned>(ring));
        return 0;
    }
    if (ring <= 1 && RxDmaqGetFreeCount(adapter, pool) == 0) {
        __atomic_store_n(&r->Starved, UCHAR{1}, __ATOMIC_RELEASE);
        NdisCommonHifPciReleaseRxRingLock(hif, ring);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive ring %u: pool %u empty, %u pending", static_cast<unsigned>(ring),
                 static_cast<unsigned>(pool), static_cast<unsigned>(pending));
        // Records that came back since the look at the pool serve the ring now.
        N6PciRxPoolRefilled(adapter, pool);
        return pending;
    }
    const ULONG n = r->SlotCount;
    ULONG i = r->ReadIndex % n;
    ULONG c = r->CpuIndex % n;
    ULONG taken = 0;
    // Records are taken from the pool and the filled ones put on RxProcq a chunk at a time: one hold
    // of each lock per chunk instead of two per frame.
    constexpr ULONG kChunk = 32;
    PRX_DMAQ_DESC fresh[kChunk];
    PRX_DMAQ_DESC filled[kChunk];
    BOOLEAN stop = FALSE;
    while (taken < pending && !stop) {
        const ULONG want = pending - taken < kChunk ? pending - taken : kChunk;
        const ULONG got = RxDmaqAllocMany(adapter, pool, fresh, want);
        // The pools hand their records out first in, first out, and a slot's record was attached a
        // whole ring ago: none of them is in the cache. Their lines, and the first lines of the
        // filled buffers (descriptor and header), are asked for a few slots ahead of their use.
        // The slots' own lines, which those hints read the addresses from, are asked for twice as
        // far ahead.
        constexpr ULONG kAhead = 8;
        ULONG ahead = i;
        ULONG far = i;
        for (ULONG k = 0; k < want && k < 2 * kAhead; ++k) {
            PreFetchCacheLine(PF_TEMPORAL_LEVEL_1, &r->Slots[far]);
            far = far + 1 == n ? 0 : far + 1;
        }
        for (ULONG k = 0; k < want && k < kAhead; ++k) {
            PrefetchRxSlot(&r->Slots[ahead], k < got ? fresh[k] : nullptr);
            ahead = ahead + 1 == n ? 0 : ahead + 1;
        }
        ULONG used = 0;
        ULONG queued = 0;
        for (; used < want; ++used) {
            if (used + 2 * kAhead < want) {
                PreFetchCacheLine(PF_TEMPORAL_LEVEL_1, &r->Slots[far]);
                far = far + 1 == n ? 0 : far + 1;
            }
            if (used + kAhead < want) {
                PrefetchRxSlot(&r->Slots[ahead], used + kAhead < got ? fresh[used + kAhead] : nullptr);
                ahead = ahead + 1 == n ? 0 : ahead + 1;
            }
            PDMA_RING_SLOT slot = &r->Slots[i];
            PWPDMA_DESC d = slot->DescriptorVa;
            ULONG control = 0;
            if (!WaitDescriptorDone(d, &control)) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive ring %u: slot %u never done", static_cast<unsigned>(ring),
                         static_cast<unsigned>(i));
                stop = TRUE;
                break;
            }
            // Beyond the chunk's records, one more try marks the exhausted pool as a single take does.
            PRX_DMAQ_DESC record = used < got ? fresh[used] : RxDmaqAlloc(adapter, pool);
            if (record == nullptr) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "receive ring %u: pool %u ran dry at slot %u",
                         static_cast<unsigned>(ring), static_cast<unsigned>(pool), static_cast<unsigned>(i));
                __atomic_store_n(&r->Starved, UCHAR{1}, __ATOMIC_RELEASE);
                stop = TRUE;
                break;
            }
            if (used >= got) {
                fresh[used] = record;
            }
            PRX_DMAQ_DESC old = slot->Record;
            const ULONG64 la = (static_cast<ULONG64>(record->BufferLogicalHigh) << 32) | record->BufferLogicalLow;
            slot->Record = record;
            slot->BufferVa = record->BufferVa;
            slot->BufferLa = la;
            slot->BufferLength = record->BufferSize;
            d->BufferLow = static_cast<ULONG>(la);
            d->Word2 = static_cast<ULONG>(la >> 32);
            d->Word3 = 0;
            StoreDescriptorWord(&d->Control, (r->BufferSize & WPDMA_CTRL_LENGTH_MASK) << WPDMA_CTRL_LENGTH_SHIFT);
            if (old != nullptr) {
                // The chip's length is checked against the buffer it describes.
                ULONG received = (control >> WPDMA_CTRL_LENGTH_SHIFT) & WPDMA_CTRL_LENGTH_MASK;
                if (received > old->BufferSize) {
                    DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive ring %u slot %u: %u bytes in a %u-byte buffer",
                             static_cast<unsigned>(ring), static_cast<unsigned>(i), static_cast<unsigned>(received),
                             static_cast<unsigned>(old->BufferSize));
                    received = old->BufferSize;
                }
                old->ReceivedLength = received;
                filled[queued++] = old;
            }
            // Both stay below n: the next slot without a division.
            i = i + 1 == n ? 0 : i + 1;
            c = c + 1 == n ? 0 : c + 1;
        }
        if (used < got) {
            RxDmaqUnallocMany(adapter, pool, fresh + used, got - used);
        }
        RxProcqEnqueueMany(adapter, filled, queued, pool);
        if (ring == 0 && used != 0) {
            (void)InterlockedAdd(&adapter->RxFrameCount, static_cast<LONG>(used));
        }
        taken += used;
    }
    r->ReadIndex = i;
    r->CpuIndex = c;
    (void)HifIoWrite32(adapter, r->Regs.CpuIndex, c);
    NdisCommonHifPciReleaseRxRingLock(hif, ring);

    if (ring == 0 && AdapterTestFlags(adapter, ADAPTER_FLAG_LOW_POWER_RETURN)) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "received frames wait for the power state");
    } else if (adapter->RegistryBlock.TxRxThreadMode != 0) {
        PlatformSignalThread(&hif->RxThread[ring]);
    } else {
        (void)N6PciProcRxDonePkt(adapter, ring);
    }
    if (timed) {
        TracePerf(adapter, start, "fetch");
    }
    if (taken < pending && __atomic_load_n(&r->Starved, __ATOMIC_ACQUIRE) != 0) {
        N6PciRxPoolRefilled(adapter, pool);
    }
    return pending - taken;
}

VOID N6PciRxPoolRefilled(PMP_ADAPTER adapter, ULONG pool)
{
    if (adapter == nullptr || adapter->HifContext == nullptr || pool >= PCI_RX_RING_COUNT) {
        return;
    }
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    PPCI_RX_RING r = &hif->RxRing[pool];
    // The ring of the pool's number is the one it feeds (pool 2 also feeds no other ring that starves).
    if (__atomic_load_n(&r->Starved, __ATOMIC_ACQUIRE) == 0 || RxDmaqGetFreeCount(adapter, pool) == 0) {
        return;
    }
    if (adapter->RegistryBlock.TxRxThreadMode != 0 && KeGetCurrentThread() != hif->RxThread[pool].ThreadObject) {
        // The ring's own thread serves it: its pass ends with this step. The mark stays set for that
        // step to find; cleared here even for the time of the signal, a pass that ended meanwhile
        // would find no starved ring, and with every record home nothing would serve the ring again.
        PlatformSignalThread(&hif->RxThread[pool]);
        return;
    }
    if (__atomic_exchange_n(&r->Starved, UCHAR{0}, __ATOMIC_ACQ_REL) == 0) {
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "receive ring %u served again: its pool has records", static_cast<unsigned>(pool));
    (void)N6PciGetRxDonePkt(hif, pool);
}

ULONG N6PciRxDmaDoneInterrupt(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    if (hif == nullptr || hif->Adapter == nullptr || ring >= PCI_RX_RING_COUNT) {
        return 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "receive ring %u done", static_cast<unsigned>(ring));
    if (hif->Adapter->RegistryBlock.SwDlyIntEn != 0) {
        NdisCommonHifPciAcquireRxRingLock(hif, ring);
        hif->RxRing[ring].SwDelayLastPending = 0;
        hif->RxRing[ring].SwDelayCount = 0;
        NdisCommonHifPciReleaseRxRingLock(hif, ring);
    }
    return N6PciGetRxDonePkt(hif, ring);
}

BOOLEAN N6PciSwDelayIntRxProc(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    if (hif == nullptr || hif->Adapter == nullptr || ring == 1 || ring >= PCI_RX_RING_COUNT) {
        return TRUE;
    }
    const REGISTRY_BLOCK& config = hif->Adapter->RegistryBlock;
    const ULONG countThreshold = ring == 0 ? config.SwDlyIntRxDataCntTh : config.SwDlyIntRxMsduRptCntTh;
    const ULONG deferThreshold = ring == 0 ? config.SwDlyIntRxDataToTh : config.SwDlyIntRxMsduRptToTh;
    if (countThreshold == 0 && deferThreshold == 0) {
        return TRUE;
    }
    const ULONG pending = N6PciGetRxDmaPendingCnt(hif, ring);
    if (pending >= countThreshold) {
        return TRUE;
    }
    NdisCommonHifPciAcquireRxRingLock(hif, ring);
    PPCI_RX_RING r = &hif->RxRing[ring];
    const ULONG deferrals = ++r->SwDelayCount;
    if (deferrals >= deferThreshold) {
        NdisCommonHifPciReleaseRxRingLock(hif, ring);
        return TRUE;
    }
    r->SwDelayLastPending = pending;
    NdisCommonHifPciReleaseRxRingLock(hif, ring);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_RX, "receive ring %u served later: %u pending, deferral %u", static_cast<unsigned>(ring),
             static_cast<unsigned>(pending), static_cast<unsigned>(deferrals));
    return FALSE;
}

VOID N6PciRxPacketIndicateCheck(PPCI_HIF_CONTEXT hif, ULONG remaining, ULONG ring)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        return;
    }
    if (ring == 0 && remaining > 0) {
        hif->Adapter->RxMorePending = 1;
    }
}

namespace {

// The packet type in word 0 of a receive buffer, as the chip's generation lays it out.
UCHAR PacketTypeOf(ULONG word0, UCHAR generation)
{
    switch (generation) {
    case CHIP_GENERATION_OLDER:
        return static_cast<UCHAR>(word0 >> 29);
    case CHIP_GENERATION_SECOND:
    case CHIP_GENERATION_THIRD:
        return qz3501GetRxPktType(word0);
    default:
        return 0;
    }
}

// N6PciRxPacketHandler with the chip's generation already known (a ring pass asks once); inlined
// into the ring pass, which runs it per frame.
[[gnu::always_inline]] inline void HandlePacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record, UCHAR generation);

}  // namespace

NTSTATUS N6PciProcRxDonePkt(PMP_ADAPTER adapter, ULONG ring)
{
    if (adapter == nullptr || adapter->HifContext == nullptr || ring >= PCI_RX_RING_COUNT) {
        return STATUS_UNSUCCESSFUL;
    }
    PPCI_HIF_CONTEXT hif = adapter->HifContext;
    const BOOLEAN timed = static_cast<BOOLEAN>(ring == 0 && (adapter->RegistryBlock.EnduranceTest & 0x8) != 0);
    const LONG64 start = timed ? PerfNow() : 0;
    const ULONG pool = RxPoolOfRing(ring);
    const ULONG count = RxProcqGetCount(adapter, pool);
    // The frames read their senders' station entries: the frame ring's pass holds the table (the event
    // ring's handlers may remove entries themselves; the report ring's read none).
    MAC_TABLE_READ_HOLD stations = {};
    if (count != 0 && ring == 0) {
        MacTableReadBegin(adapter, &stations);
    }
    // The frames this pass hands to the receive queues go onto their waiting lists together.
    const BOOLEAN batched = count != 0 && QZCxRxPassBegin(adapter, ring, count);
    // The pass that hands this pass's frames on (this one, or the one this pass runs within): each
    // record names it, so that the steps that hand on need not look for it.
    const PRX_RING_PASS pass = count != 0 ? RxRingPassOfThisThread(adapter) : nullptr;
    if (ring == 0 && count != 0) {
        QZCxRxReturnFreeHint(adapter, count);  // the frames' return records, while the first frames are processed
    }
    const UCHAR generation = HalChipGeneration(adapter->HalInfo.ChipCode);
    // Taken off RxProcq a chunk at a time: one hold of its lock per chunk.
    constexpr ULONG kChunk = 32;
    PRX_DMAQ_DESC chunk[kChunk];
    ULONG got = 0;
    ULONG at = 0;
    for (ULONG k = 0; k < count; ++k) {
        if (at == got) {
            const ULONG want = count - k < kChunk ? count - k : kChunk;
            got = RxProcqDequeueMany(adapter, pool, chunk, want);
            at = 0;
            if (got == 0) {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "RxProcq %u emptied early", static_cast<unsigned>(pool));
                break;
            }
        }
        PRX_DMAQ_DESC record = chunk[at++];
        record->Pass = pass;
        const ULONG expected = record->PoolIndex == 0 ? RX_DMAQ_POOL0_BUFFER : RX_DMAQ_POOL1_BUFFER;
        if (record->PoolIndex >= RX_DMAQ_POOL_COUNT || record->BufferSize != expected) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive record of pool %u with a %u-byte buffer",
                     static_cast<unsigned>(record->PoolIndex), static_cast<unsigned>(record->BufferSize));
            RxDmaqFree(adapter, record);
            continue;
        }
        if (record->PoolIndex != 0) {
            HandlePacket(hif, record, generation);
        } else if (adapter->SnifferMode != 0) {
            if (record->BufferVa != nullptr && RxReadable(record) >= kRxWord0Length &&
                N6PciGetRxPktType(hif, record) == kRxPktFrame) {
                if (HalCallOptional(adapter->HalOps.PciProcessRxSnifferPacket, hif, record) == STATUS_NOT_SUPPORTED) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "sniffer frame without the chip's sniffer operation");
                    RxDmaqFree(adapter, record);
                }
            } else {
                DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_RX, "sniffer mode: a buffer that is no frame");
                N6PciRxPacketHandler(hif, record);
            }
        } else {
            N6PciRxPacketIndicateCheck(hif, count - k - 1, ring);
            HandlePacket(hif, record, generation);
        }
    }
    if (batched) {
        QZCxRxPassEnd(adapter, ring);
    }
    MacTableReadEnd(adapter, &stations);
    if (ring == 0) {
        if (adapter->RxMorePending != 0) {
            adapter->RxMorePending = 0;
            RecvFlushPortIndications(adapter);
        }
        // Frames queued for the OS in this pass: the receive queues hear of them once per enabling.
        QZCxRxNotify(adapter);
    }
    if (ring == 2 && adapter->RegistryBlock.TxRxThreadMode != 0 && !AdapterTestFlags(adapter, 0x200C0u)) {
        BOOLEAN waiting = FALSE;
        for (UCHAR ac = 0; ac < TX_PROCQ_COUNT && !waiting; ++ac) {
            waiting = static_cast<BOOLEAN>(TxProcqGetCount(adapter, ac) != 0);
        }
        if (waiting) {
            for (PMP_PORT port : adapter->PortList) {
                if (port != nullptr) {
                    PlatformSignalThread(&port->SendThread);
                }
            }
        }
    }
    if (timed) {
        TracePerf(adapter, start, "processing");
    }
    // The records this pass gave back may be the ones a fetch of the ring waited for.
    N6PciRxPoolRefilled(adapter, pool);
    return STATUS_SUCCESS;
}

UCHAR N6PciGetRxPktType(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    return PacketTypeOf(RxWord(record, 0), HalChipGeneration(hif->Adapter->HalInfo.ChipCode));
}

VOID N6PciRxPacketHandler(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    HandlePacket(hif, record, HalChipGeneration(hif->Adapter->HalInfo.ChipCode));
}

namespace {

void HandlePacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record, UCHAR generation)
{
    PMP_ADAPTER adapter = hif->Adapter;
    if (record->BufferVa == nullptr || RxReadable(record) < kRxWord0Length) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive buffer of %u bytes has no descriptor word",
                 static_cast<unsigned>(record->ReceivedLength));
        RxDmaqFree(adapter, record);
        return;
    }
    const ULONG byteCount = RxWord(record, 0) & 0xFFFFu;
    if (byteCount >= kRxMaxByteCount) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive buffer claims %u bytes", static_cast<unsigned>(byteCount));
        RxDmaqFree(adapter, record);
        return;
    }
    const UCHAR type = PacketTypeOf(RxWord(record, 0), generation);
    if (generation == CHIP_GENERATION_SECOND && record->PoolIndex == 0 && type != kRxPktFrame && type != kRxPktIcs &&
        type != kRxPktIcs2) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "packet type %u on the frame ring", static_cast<unsigned>(type));
        RxDmaqFree(adapter, record);
        return;
    }
    const CHIP_HAL_OPS& ops = adapter->HalOps;
    switch (type) {
    case kRxPktFrame:
        if (ops.PciProcessRxPacket != nullptr) {
            ops.PciProcessRxPacket(hif, record);
        } else {
            RxDmaqFree(adapter, record);
        }
        break;
    case kRxPktSwDefined:
        if (ops.PciProcessRxSwDefinedPacket != nullptr) {
            ops.PciProcessRxSwDefinedPacket(hif, record);
        } else {
            RxDmaqFree(adapter, record);
        }
        break;
    case kRxPktMsduReport: {
        N6PciProcessMsduReport(hif, record);
        // The link power steps depend on whether frames still wait for their reports; the wait queue
        // is counted (under its lock) only when one of them can run.
        const BOOLEAN aspm = static_cast<BOOLEAN>(
            adapter->RegistryBlock.BatteryLifeImprove != 0 && ReadOnce(adapter->LowPower.LowPowerMode) != 0 &&
            __atomic_load_n(&adapter->LowPower.FwOwn[0], __ATOMIC_ACQUIRE) == 0 && ops.PcieAspmCtl != nullptr);
        const BOOLEAN dynamicL1 = static_cast<BOOLEAN>(ReadOnce(adapter->LowPower.LowPowerMode) == 0 &&
                                                       adapter->RegistryBlock.LowPowerEnable != 0 &&
                                                       ops.PcieDynamicL1 != nullptr);
        if (aspm || dynamicL1) {
            const BOOLEAN waiting = static_cast<BOOLEAN>(TxDoneWaitqGetCount(adapter) != 0);
            if (aspm) {
                ops.PcieAspmCtl(adapter, waiting ? 1 : 0);
            }
            if (dynamicL1 && !waiting) {
                ops.PcieDynamicL1(adapter, TRUE);
            }
        }
        break;
    }
    case kRxPktRxReport:
        N6PciProcessRxReport(hif, record);
        break;
    case kRxPktIcs:
    case kRxPktIcs2:
        N6PciProcessRxIcsPacket(hif, record);
        break;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "packet type %u dropped", static_cast<unsigned>(type));
        RxDmaqFree(adapter, record);
        break;
    }
}

VOID ProcessMsduReport(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record);
}  // namespace

VOID N6PciProcessMsduReport(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    PMP_ADAPTER adapter = hif->Adapter;
    (void)InterlockedIncrement(&adapter->TxDoneReportsActive);
    ProcessMsduReport(hif, record);
    (void)InterlockedDecrement(&adapter->TxDoneReportsActive);
}

namespace {
// Word k of a transmit-done report, little-endian: on a little-endian processor one access.
ULONG ReportWord(const RX_DMAQ_DESC* record, ULONG k)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return RxWord(record, k);
#else
    ULONG value;
    std::memcpy(&value, record->BufferVa + 4u * k, sizeof(value));
    return value;
#endif
}

VOID ProcessMsduReport(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    PMP_ADAPTER adapter = hif->Adapter;
    const ULONG readable = RxReadable(record);
    if (record->BufferVa == nullptr || readable < 8) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "transmit-done report of %u bytes", static_cast<unsigned>(readable));
        RxDmaqFree(adapter, record);
        return;
    }
    const ULONG word0 = ReportWord(record, 0);
    const ULONG word1 = ReportWord(record, 1);
    ULONG words = (word0 >> 2) & 0x3FFFu;
    if (words > readable / 4) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "transmit-done report claims %u words, %u bytes received",
                 static_cast<unsigned>(words), static_cast<unsigned>(readable));
        words = readable / 4;
    }
    const ULONG entries = words >= 2 ? words - 2 : 0;
    const ULONG format = (word1 >> 16) & 0x7u;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "transmit-done report: %u entries of format %u, 0x%02X",
             static_cast<unsigned>(entries), static_cast<unsigned>(format), static_cast<unsigned>(word1 & 0xFF));
    if (N6PciIsSecondGeneration(adapter)) {
        // The limit is the chip's (read from its report register at bring-up, raised by a tool's write
        // of that register).
        if (entries > adapter->MsduReportLimit || format < 3) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_TX, "transmit-done report of %u entries (limit %u), format %u refused",
                     static_cast<unsigned>(entries), static_cast<unsigned>(adapter->MsduReportLimit),
                     static_cast<unsigned>(format));
            RxDmaqFree(adapter, record);
            N6PlatformIndicateTxSendRestartToWdi(adapter);
            return;
        }
        StaleSweep(adapter);
    }
    const ULONG batch = adapter->RegistryBlock.TpParameter1;
    BOOLEAN lastFlagged = FALSE;
    BOOLEAN done = FALSE;
    // A format-5 status entry gives the tokens after it their outcome (the report begins with
    // success); a frame dropped by the chip goes back to the OS unsent. While the firmware is not
    // back from a recovery (its state still 2: under way, or failed), no report is taken as proof
    // that a frame left: every frame goes back unsent.
    const BOOLEAN firmwareBack = static_cast<BOOLEAN>(__atomic_load_n(&adapter->Recovery.FwRecoveryState, __ATOMIC_ACQUIRE) != 2);
    BOOLEAN sent = firmwareBack;
    // The tokens are gathered up to a batch end (or a full stretch) and completed together; the
    // batch's completions then go to the OS as they did entry by entry.
    ULONG tokens[kTokenChunk];
    ULONG entryOf[kTokenChunk];
    BOOLEAN endOf[kTokenChunk];  // the token's entry ends a batch
    BOOLEAN completed[kTokenChunk];
    ULONG gathered = 0;
    // Completes the gathered tokens; TRUE when a token of entry `last` completed a frame. The tokens
    // lie in the order of their entries, so the last token that completed carries the end-of-batch
    // flag, and a token of entry `last` completed exactly when that token is one of its.
    auto completeGathered = [&](ULONG last) {
        CompleteTokens(adapter, tokens, gathered, completed, sent);
        BOOLEAN lastCompleted = FALSE;
        for (ULONG k = gathered; k-- != 0;) {
            if (completed[k]) {
                lastFlagged = endOf[k];
                lastCompleted = static_cast<BOOLEAN>(entryOf[k] == last);
                break;
            }
        }
        gathered = 0;
        return lastCompleted;
    };
    // Entries since the last batch end: every `batch`-th entry ends one (counted, not divided).
    ULONG sinceBatchEnd = 0;
    for (ULONG w = 0; w < entries && !done; ++w) {
        const ULONG entry = ReportWord(record, 2 + w);
        ++sinceBatchEnd;
        const BOOLEAN batchBoundary = static_cast<BOOLEAN>(batch != 0 && sinceBatchEnd == batch);
        if (batchBoundary) {
            sinceBatchEnd = 0;
        }
        const BOOLEAN endOfBatch = static_cast<BOOLEAN>(w + 1 == entries || batchBoundary);
        ULONG pair[2] = {0x7FFF, 0x7FFF};
        switch (format) {
        case 0:
            pair[0] = entry & 0xFFFFu;
            pair[1] = entry >> 16;
            break;
        case 1:
            pair[0] = entry & 0xFFFFu;
            break;
        case 3:
            if ((entry & 0x80000000u) == 0) {
                pair[0] = (entry >> 16) & 0x7FFFu;
            }
            break;
        case 5:
            if ((entry & 0x80000000u) != 0) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "transmit-done time stamp %u/%u",
                         static_cast<unsigned>((entry >> 12) & 0xFFF), static_cast<unsigned>((entry >> 24) & 0x7F));
            } else if ((entry & 0x40000000u) != 0) {
                static constexpr PCSTR kTxDoneStatusText[4] = {"Success", "Dropped by HW", "Dropped by MCU or SDO", "?"};
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "transmit-done status: %s", kTxDoneStatusText[(entry >> 28) & 0x3]);
                const BOOLEAN nowSent = static_cast<BOOLEAN>(firmwareBack && ((entry >> 28) & 0x3) == 0);
                if (nowSent != sent) {
                    // The tokens gathered so far keep the outcome they were reported with.
                    if (gathered != 0) {
                        (void)completeGathered(w);
                    }
                    sent = nowSent;
                }
            } else {
                pair[0] = entry & 0x7FFFu;
                pair[1] = (entry >> 15) & 0x7FFFu;
            }
            break;
        default:
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_TX, "transmit-done report format %u not handled", static_cast<unsigned>(format));
            done = TRUE;
            continue;
        }
        for (ULONG token : pair) {
            if (token != 0x7FFF) {
                tokens[gathered] = token;
                endOf[gathered] = endOfBatch;
                entryOf[gathered++] = w;
            }
        }
        if (gathered != 0 && (endOfBatch || gathered + 2 > kTokenChunk) && completeGathered(w) && endOfBatch) {
            // A batch end whose entry completed a frame: the batch goes to the OS.
            FlushPendingCompletions(adapter);
        }
    }
    if (gathered != 0) {
        (void)completeGathered(entries);
    }
    if (!lastFlagged) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_TX, "transmit-done report ends without a batch end");
        FlushPendingCompletions(adapter);
    }
    RxDmaqFree(adapter, record);
}
}  // namespace

VOID N6PciProcessRxReport(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    PMP_ADAPTER adapter = hif->Adapter;
    constexpr ULONG kFixedWords = 20;
    constexpr ULONG kGroupFlagWord = 20;
    constexpr ULONG kGroupsStart = 22;  // byte 88
    const ULONG readable = RxReadable(record);
    if (record->BufferVa == nullptr || readable < 4) {
        RxDmaqFree(adapter, record);
        return;
    }
    const ULONG word0 = RxWord(record, 0);
    const ULONG byteCount = word0 & 0xFFFFu;
    const BOOLEAN groups = static_cast<BOOLEAN>((word0 & (1u << 25)) != 0);
    ULONG flags = 0;
    if (groups && readable >= 4 * (kGroupFlagWord + 1)) {
        flags = RxWord(record, kGroupFlagWord);
    }
    const BOOLEAN g1 = static_cast<BOOLEAN>((flags & (1u << 16)) != 0);
    const BOOLEAN g2 = static_cast<BOOLEAN>((flags & (1u << 17)) != 0);
    const BOOLEAN g3 = static_cast<BOOLEAN>((flags & (1u << 18)) != 0);
    const BOOLEAN g4 = static_cast<BOOLEAN>((flags & (1u << 19)) != 0);
    const ULONG expected = 4 * (kFixedWords + (groups ? 2 : 0) + (g1 ? 18 : 0) + (g2 ? 2 : 0) + (g3 ? 4 : 0) + (g4 ? 26 : 0));
    if (byteCount != expected || expected > readable) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_RX, "receive report of %u bytes, expected %u (%u received)",
                 static_cast<unsigned>(byteCount), static_cast<unsigned>(expected), static_cast<unsigned>(readable));
        RxDmaqFree(adapter, record);
        return;
    }
    PMP_PORT port = adapter->PortList[0];
    if (port != nullptr && groups) {
        ULONG w = kGroupsStart;
        const ULONG group1 = w;
        w += g1 ? 18 : 0;
        const ULONG group2 = w;
        if (g2) {
            port->RxReportTimeStamp = RxWord(record, group2);
        }
        if (g1) {
            // Words 0 (the rate word), 2 and 6 (the RCPI word) go to the receive-vector store.
            const ULONG rcpiWord = RxWord(record, group1 + 6);
            KIRQL irql;
            KeAcquireSpinLock(&port->RxVectorLock, &irql);
            port->RxVectorStore[12] = RxWord(record, group1);
            port->RxVectorStore[14] = RxWord(record, group1 + 2);
            port->RxVectorStore[3] = rcpiWord;
            KeReleaseSpinLock(&port->RxVectorLock, irql);
            for (ULONG b = 0; b < 4; ++b) {
                port->RxReportRcpi[b] = static_cast<UCHAR>(rcpiWord >> (8 * b));
            }
            for (ULONG a = 0; a < 2; ++a) {
                const CHAR rssi = ReportRssi(port->RxReportRcpi[a]);
                // The link down resets these while the receive path keeps them: each is read and stored whole.
                WriteOnce(port->RxReportRssi[a], rssi);
                const SHORT sum = static_cast<SHORT>(ReadOnce(port->RxReportRssiSum[a]) + rssi - ReadOnce(port->RxReportRssiAvg[a]));
                WriteOnce(port->RxReportRssiSum[a], sum);
                WriteOnce(port->RxReportRssiAvg[a], static_cast<CHAR>(sum >> 3));
            }
        }
        if (g2) {
            port->RxVectorStore[15] = port->RxReportTimeStamp;
        }
    }
    RxDmaqFree(adapter, record);
}

VOID N6PciProcessRxIcsPacket(PPCI_HIF_CONTEXT hif, PRX_DMAQ_DESC record)
{
    PMP_ADAPTER adapter = hif->Adapter;
    if (HalCallOptional(adapter->HalOps.RecvProcessIcsLog, adapter, 0UL, record) == STATUS_NOT_SUPPORTED) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_RX, "log packet: the chip has no log operation");
    }
    RxDmaqFree(adapter, record);
}
