// The PCI Express bus layer: register access through the fixed, movable and legacy windows, chip
// memory ranges, configuration space and the interrupt resource.
#include "platform/ndiscommon/ndiscommonhifpci.h"

#include "Common/qzcmd.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/common/hal_chip.h"
#include "hal/common/hal_remap.h"
#include "platform/ndiscommon/dmaq.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/ndiscommonhif.h"
#include "platform/wificx/wificxmain.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/trace.h"
#include "Common/time_units.h"

namespace {

// The L1 window shows 64 KB of bus space; a range read moves the L2 window by as much.
constexpr ULONG kWindowSpan = 0x10000;

// The firmware erase polls the sync value 500 times, 1 ms (100 stalls of 10 us) apart.
constexpr ULONG kEraseSyncPolls = 500;
constexpr ULONG kEraseStallsPerPoll = 100;
// The wait for commands and SER to finish: 1 s, or 2 s when a SER step ran at entry; 10 ms polls.
constexpr LONGLONG kCmdAndSerWaitMs = 1000;
constexpr LONGLONG kCmdAndSerWaitMsAfterSer = 2000;
constexpr ULONG kCmdAndSerPollUs = 10000;

// The BAR helpers below do not repeat this test, so every path to BarRead, BarWrite or BarWord has
// to make it first. With a null BarVa, BarWord would turn the bare offset into a pointer.
BOOLEAN DeviceRefused(PPCI_HIF_CONTEXT hif)
{
    return static_cast<BOOLEAN>(AdapterTestFlags(hif->Adapter, ADAPTER_FLAGS_REGISTER_REFUSED) || hif->BarVa == nullptr);
}

// A BAR offset the mapping holds for `width` bytes.
BOOLEAN InsideBar(PPCI_HIF_CONTEXT hif, ULONG offset, ULONG width)
{
    // The order of the two tests keeps the arithmetic from wrapping: the subtraction runs only
    // once offset is known to be at most BarLength. With a BAR of 0x100000 bytes, offset 0xFFFFD
    // leaves 3 bytes, so a 4-byte access is refused. Written as offset + width, an offset of
    // 0xFFFFFFFE would wrap to 2 and pass.
    return static_cast<BOOLEAN>(offset <= hif->BarLength && width <= hif->BarLength - offset);
}

// The offset counts bytes, since BarVa is a byte pointer; the cast comes after the addition for
// that reason.
volatile ULONG* BarWord(PPCI_HIF_CONTEXT hif, ULONG offset)
{
    return reinterpret_cast<volatile ULONG*>(hif->BarVa + offset);
}

// One word at a BAR offset; an offset past the mapping is refused before the device is touched.
NTSTATUS BarRead(PPCI_HIF_CONTEXT hif, ULONG offset, PULONG value)
{
    if (!InsideBar(hif, offset, sizeof(ULONG))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "BAR offset 0x%X beyond the %u-byte BAR", static_cast<unsigned>(offset),
                 static_cast<unsigned>(hif->BarLength));
        // The value is left untouched here. The status differs from STATUS_DEVICE_REMOVED on
        // purpose of the count in HifIoRead32: a bad offset is not taken for a device that has
        // gone.
        return STATUS_UNSUCCESSFUL;
    }
    *value = READ_REGISTER_ULONG(BarWord(hif, offset));
    return STATUS_SUCCESS;
}

// READ/WRITE_REGISTER_* complete each store with a full fence before they return.
NTSTATUS BarWrite(PPCI_HIF_CONTEXT hif, ULONG offset, ULONG value)
{
    if (!InsideBar(hif, offset, sizeof(ULONG))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "BAR offset 0x%X beyond the %u-byte BAR", static_cast<unsigned>(offset),
                 static_cast<unsigned>(hif->BarLength));
        return STATUS_UNSUCCESSFUL;
    }
    WRITE_REGISTER_ULONG(BarWord(hif, offset), value);
    return STATUS_SUCCESS;
}

// One lock covers the select registers of all movable windows, because an access is a select write
// followed by a data access and another processor moving the window in between would redirect the
// data. The lock is not recursive: the select registers and the L2 data port, which are reached
// through the register routines while it is held, must resolve to fixed BAR offsets. A movable or
// legacy route for them would try to take the lock again and hang.
void AcquireRemapLock(PPCI_HIF_CONTEXT hif)
{
    PPCI_HIF_LOCK lock = &hif->LockArray[PCI_HIF_LOCK_REMAP];
    KIRQL old;
    KeAcquireSpinLock(&lock->Lock, &old);
    // The old IRQL goes into the shared slot only once the lock is held, so a processor still
    // waiting cannot replace the value the holder will restore.
    lock->OldIrql = old;
}

void ReleaseRemapLock(PPCI_HIF_CONTEXT hif)
{
    PPCI_HIF_LOCK lock = &hif->LockArray[PCI_HIF_LOCK_REMAP];
    KeReleaseSpinLock(&lock->Lock, lock->OldIrql);
}

// The chip's window pair, or null (with a trace) when the chip lacks the window the access needs.
PCBUS_REMAP_WINDOW WindowPair(PPCI_HIF_CONTEXT hif, BOOLEAN needL2, PCSTR what)
{
    const PCBUS_REMAP_WINDOW* pair = hif->Adapter->HalInfo.BusRemapTable;
    // The L1 entry is needed in both cases, because an L2 access travels through the L1 window.
    // Only the L1 entry is returned; callers that passed needL2 as TRUE may then take the L2 entry
    // from the table without testing it again.
    if (pair == nullptr || pair[BUS_REMAP_WINDOW_L1] == nullptr || (needL2 && pair[BUS_REMAP_WINDOW_L2] == nullptr)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "%s: the chip has no movable window", what);
        return nullptr;
    }
    return pair[BUS_REMAP_WINDOW_L1];
}

// The window routines are reached only through the register routines, which have checked the
// context, the removal flags and the mapping.
enum class Direction { Read, Write };

// Moves the L1 window to the wanted bus address, does one BAR access at the matching offset and
// puts the window back. Nothing is returned: when the chip has no window, or the offset lies
// outside the BAR, a read leaves the caller's value as it was.
void L1Access(PPCI_HIF_CONTEXT hif, ULONG windowAddress, PULONG value, Direction direction)
{
    PCBUS_REMAP_WINDOW l1 = WindowPair(hif, FALSE, "L1 window");
    if (l1 == nullptr) {
        return;
    }
    AcquireRemapLock(hif);
    // The old select value serves twice, as input for the new select value and as the value
    // written back at the end. It starts at 0 so that a failed read still leaves it defined.
    ULONG saved = 0;
    (void)NdisCommonHifPciReadReg(hif, l1->SelectRegister, &saved);
    (void)NdisCommonHifPciWriteReg(hif, l1->SelectRegister, HalRemapWindowSelect(l1, saved, windowAddress));
    // The result is already a BAR offset, so the data access goes straight to BarRead or BarWrite
    // and needs no further address translation.
    ULONG offset = HalRemapL1Offset(l1, windowAddress);
    if (direction == Direction::Read) {
        (void)BarRead(hif, offset, value);
    } else {
        (void)BarWrite(hif, offset, *value);
    }
    (void)NdisCommonHifPciWriteReg(hif, l1->SelectRegister, saved);
    // The release has to follow the write that restores the select register; otherwise that write
    // could move the window away under the next holder's access.
    ReleaseRemapLock(hif);
}

// Points the L1 window at the L2 data port; returns the select value to restore.
ULONG PointL1AtL2(PPCI_HIF_CONTEXT hif, PCBUS_REMAP_WINDOW l1, PCBUS_REMAP_WINDOW l2)
{
    // The caller must hold the remap lock from before this call until it has written the returned
    // value back to the L1 select register.
    ULONG saved = 0;
    (void)NdisCommonHifPciReadReg(hif, l1->SelectRegister, &saved);
    (void)NdisCommonHifPciWriteReg(hif, l1->SelectRegister, HalRemapWindowSelect(l1, saved, HalRemapL2PortAddress(l2)));
    return saved;
}

// Reaches a chip address in two stages: L1 is aimed at the L2 port, the L2 select register
// receives the chip address, and the data then passes through the L2 window base. Both selections
// must be in place before the data access.
void L2Access(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value, Direction direction)
{
    PCBUS_REMAP_WINDOW l1 = WindowPair(hif, TRUE, "L2 window");
    if (l1 == nullptr) {
        return;
    }
    PCBUS_REMAP_WINDOW l2 = hif->Adapter->HalInfo.BusRemapTable[BUS_REMAP_WINDOW_L2];
    AcquireRemapLock(hif);
    ULONG saved = PointL1AtL2(hif, l1, l2);
    (void)NdisCommonHifPciWriteReg(hif, l2->SelectRegister, chipAddress);
    if (direction == Direction::Read) {
        (void)NdisCommonHifPciReadReg(hif, l2->WindowBase, value);
    } else {
        (void)NdisCommonHifPciWriteReg(hif, l2->WindowBase, *value);
    }
    (void)NdisCommonHifPciWriteReg(hif, l1->SelectRegister, saved);
    // Only the L1 selection was put back. The L2 select register may keep the last address,
    // because this routine and the range read both write it anew, under the lock, before they
    // touch the data port.
    ReleaseRemapLock(hif);
}

// Unlike the L1 and L2 routines this one reports a status. The select register is not saved or
// restored either: each legacy access writes its own selection first, so a leftover value does no
// harm.
NTSTATUS LegacyAccess(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value, Direction direction)
{
    ULONG selectOffset = 0;
    if (!NdisCommonHifPciBusAddrRemap(hif->Adapter, BUS_REMAP_LEGACY_SELECT_REGISTER, &selectOffset)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "chip address 0x%08X: the chip has no legacy window",
                 static_cast<unsigned>(chipAddress));
        return STATUS_UNSUCCESSFUL;
    }
    AcquireRemapLock(hif);
    NTSTATUS status = BarWrite(hif, selectOffset, HalRemapLegacySelect(chipAddress));
    // If the selection was refused, the window still shows whatever the previous access chose, so
    // the data access is left out and the refusal is returned.
    if (NT_SUCCESS(status)) {
        ULONG offset = HalRemapLegacyOffset(chipAddress);
        status = direction == Direction::Read ? BarRead(hif, offset, value) : BarWrite(hif, offset, *value);
    }
    ReleaseRemapLock(hif);
    return status;
}

// The memo's slot of a chip address: the index registers of the rings of every generation fall
// into different slots.
ULONG MemoSlot(ULONG chipAddress) { return ((chipAddress >> 2) ^ (chipAddress >> 9)) % PCI_HIF_REGISTER_MEMO_SLOTS; }

// The address of the chip's remap routine serves as the tag of the memo. As long as the tag equals
// the current routine, the remembered offsets belong to this chip; with another routine every
// lookup misses.
PVOID RemapOf(PPCI_HIF_CONTEXT hif) { return reinterpret_cast<PVOID>(hif->Adapter->HalOps.BusAddrRemap); }

// The BAR offset the memo holds for a chip address, when the chip's remap filled it.
BOOLEAN MemoOffset(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG offset)
{
    // Address and offset share one 64-bit word, so a single atomic load yields a matching pair
    // without a lock. Chip address 0x70000100 at BAR offset 0x2100 is held as 0x7000010000002100.
    const ULONG64 seen = __atomic_load_n(&hif->RegisterMemo[MemoSlot(chipAddress)], __ATOMIC_RELAXED);
    // Zero marks an empty slot. Several chip addresses can share a slot, so the upper half must
    // equal the wanted address; a mismatch is only a miss. Address 0 at offset 0 also encodes as
    // zero, so it misses each time and takes the longer road.
    if (seen == 0 || static_cast<ULONG>(seen >> 32) != chipAddress ||
        __atomic_load_n(&hif->RegisterMemoRemap, __ATOMIC_RELAXED) != RemapOf(hif)) {
        return FALSE;
    }
    *offset = static_cast<ULONG>(seen);
    return TRUE;
}

// A fixed window's (or the identity range's) BAR offset goes into the memo; the remap of a chip is
// a fixed table, so an answer stays right for the chip. A memo of another chip's remap is emptied.
void Remember(PPCI_HIF_CONTEXT hif, ULONG chipAddress, ULONG offset)
{
    const PVOID remap = RemapOf(hif);
    // Without emptying the slots, entries filled through the previous remap would match again as
    // soon as the tag names the new one, and accesses would go to wrong offsets.
    if (__atomic_load_n(&hif->RegisterMemoRemap, __ATOMIC_RELAXED) != remap) {
        for (ULONG64& slot : hif->RegisterMemo) {
            __atomic_store_n(&slot, 0ull, __ATOMIC_RELAXED);
        }
        __atomic_store_n(&hif->RegisterMemoRemap, remap, __ATOMIC_RELAXED);
    }
    // Replaces whatever address held the slot before; the displaced one is resolved again at its
    // next access. The widening to 64 bits has to come before the shift, or the address would be
    // lost.
    __atomic_store_n(&hif->RegisterMemo[MemoSlot(chipAddress)], (static_cast<ULONG64>(chipAddress) << 32) | offset,
                     __ATOMIC_RELAXED);
}

// The road of one register access the memo does not know: a fixed window, or the window routines of
// the movable and the legacy windows.
NTSTATUS RoadAccess(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value, Direction direction)
{
    // The meaning of road.Value depends on the route: a BAR offset for the fixed window, a window
    // address for L1, and the address handed on to the window routine for the others.
    BUS_REMAP_RESULT road;
    HalBusRemapResolve(hif->Adapter, chipAddress, &road);
    const BOOLEAN read = static_cast<BOOLEAN>(direction == Direction::Read);
    switch (road.Route) {
    case BusRemapRouteBar:
        // Only this route is remembered. The other routes have no lasting BAR offset, because
        // their window has to be selected under the remap lock for each access. The offset is
        // stored before its range is checked, which is harmless since BarRead and BarWrite check
        // it on every use.
        Remember(hif, chipAddress, road.Value);
        return read ? BarRead(hif, road.Value, value) : BarWrite(hif, road.Value, *value);
    case BusRemapRouteL1:
        if (read) {
            NdisCommonHifPciDevRegL1Read(hif, road.Value, value);
        } else {
            NdisCommonHifPciDevRegL1Write(hif, road.Value, *value);
        }
        // The L1 routines return nothing, so success here means only that the route was taken. For
        // a read, ReadRegister still examines the value for a device that has gone.
        return STATUS_SUCCESS;
    case BusRemapRouteL2:
        if (read) {
            NdisCommonHifPciDevRegL2Read(hif, road.Value, value);
        } else {
            NdisCommonHifPciDevRegL2Write(hif, road.Value, *value);
        }
        return STATUS_SUCCESS;
    // An unrecognised route is treated as legacy, where a chip without that window answers with
    // STATUS_UNSUCCESSFUL.
    case BusRemapRouteLegacy:
    default:
        return read ? NdisCommonHifPciLegacyRegRead(hif, road.Value, value)
                    : NdisCommonHifPciLegacyRegWrite(hif, road.Value, *value);
    }
}

// One register access: a register the memo knows goes straight to its BAR offset.
NTSTATUS Access(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value, Direction direction)
{
    ULONG offset = 0;
    // A hit saves the address resolution but not the range check, which BarRead and BarWrite still
    // make.
    if (MemoOffset(hif, chipAddress, &offset)) {
        return direction == Direction::Read ? BarRead(hif, offset, value) : BarWrite(hif, offset, *value);
    }
    return RoadAccess(hif, chipAddress, value, direction);
}

// The value must be initialised by the caller, because it is examined after the access even when
// the access failed without storing anything. The callers in this module start it at 0.
NTSTATUS ReadRegister(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (DeviceRefused(hif)) {
        return STATUS_DEVICE_REMOVED;
    }
    NTSTATUS status = Access(hif, chipAddress, value, Direction::Read);
    // A PCI Express read from a device that no longer answers completes with all ones, so this
    // value is reported as removal whichever route was used. A register that really holds
    // 0xFFFFFFFF cannot be told apart from that. The value itself stays in the caller's variable.
    if (*value == 0xFFFFFFFFu) {
        status = STATUS_DEVICE_REMOVED;
    }
    return status;
}

// A write yields nothing that could be examined, so removal is noticed only through the flags and
// the mapping before the access, not through the access itself.
NTSTATUS WriteRegister(PPCI_HIF_CONTEXT hif, ULONG chipAddress, ULONG value)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "register write 0x%08X without a bus context",
                 static_cast<unsigned>(chipAddress));
        return STATUS_DEVICE_REMOVED;
    }
    if (DeviceRefused(hif)) {
        return STATUS_DEVICE_REMOVED;
    }
    return Access(hif, chipAddress, &value, Direction::Write);
}

// Called for the facade's two register routines only. The select and data port accesses inside the
// window routines bypass it, so one monitored access is one call with the address the caller asked
// for.
void RegisterAccessHook(PMP_ADAPTER adapter, ULONG chipAddress)
{
    if (adapter->RegistryBlock.MmioMonitorEn != 0) {
        (void)HalCallOptional(adapter->HalOps.RegAccessTraceHook, adapter, chipAddress);
    }
}

}  // namespace

// ================================================================================================
// the host interface's register access
// ================================================================================================
NTSTATUS HifIoRead32(PMP_ADAPTER adapter, ULONG chipAddress, PULONG value)
{
    RegisterAccessHook(adapter, chipAddress);
    *value = 0;
    const NTSTATUS status = ReadRegister(adapter->HifContext, chipAddress, value);
    // Only removal counts as a failure. STATUS_UNSUCCESSFUL, for instance from an offset outside
    // the BAR, is handled like a good read and ends a run of errors.
    const BOOLEAN failed = static_cast<BOOLEAN>(status == STATUS_DEVICE_REMOVED);
    // A read that did not fail only clears a count of failed reads, when there is one.
    if (failed || __atomic_load_n(&adapter->Recovery.IoErrorCount, __ATOMIC_RELAXED) != 0) {
        IoErrRecovery(adapter, failed);
    }
    return status;
}

NTSTATUS HifIoWrite32(PMP_ADAPTER adapter, ULONG chipAddress, ULONG value)
{
    RegisterAccessHook(adapter, chipAddress);
    return WriteRegister(adapter->HifContext, chipAddress, value);
}

// ================================================================================================
// registers
// ================================================================================================
NTSTATUS NdisCommonHifPciReadReg(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value)
{
    // Differs from HifIoRead32 in that it neither clears the value first, nor calls the access
    // hook, nor counts I/O errors. The window routines use it with the remap lock held.
    return ReadRegister(hif, chipAddress, value);
}

NTSTATUS NdisCommonHifPciWriteReg(PPCI_HIF_CONTEXT hif, ULONG chipAddress, ULONG value)
{
    return WriteRegister(hif, chipAddress, value);
}

VOID NdisCommonHifPciDevRegL1Read(PPCI_HIF_CONTEXT hif, ULONG windowAddress, PULONG value)
{
    L1Access(hif, windowAddress, value, Direction::Read);
}

VOID NdisCommonHifPciDevRegL1Write(PPCI_HIF_CONTEXT hif, ULONG windowAddress, ULONG value)
{
    L1Access(hif, windowAddress, &value, Direction::Write);
}

VOID NdisCommonHifPciDevRegL2Read(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value)
{
    L2Access(hif, chipAddress, value, Direction::Read);
}

VOID NdisCommonHifPciDevRegL2Write(PPCI_HIF_CONTEXT hif, ULONG chipAddress, ULONG value)
{
    L2Access(hif, chipAddress, &value, Direction::Write);
}

NTSTATUS NdisCommonHifPciLegacyRegRead(PPCI_HIF_CONTEXT hif, ULONG chipAddress, PULONG value)
{
    return LegacyAccess(hif, chipAddress, value, Direction::Read);
}

NTSTATUS NdisCommonHifPciLegacyRegWrite(PPCI_HIF_CONTEXT hif, ULONG chipAddress, ULONG value)
{
    return LegacyAccess(hif, chipAddress, &value, Direction::Write);
}

BOOLEAN NdisCommonHifPciBusAddrRemap(PMP_ADAPTER adapter, ULONG chipAddress, PULONG barOffset)
{
    // FALSE means there is no fixed BAR offset for the address, and the out value is not written
    // in this case. LegacyAccess and the range read both give up on it.
    if (adapter->HalOps.BusAddrRemap == nullptr) {
        return FALSE;
    }
    return adapter->HalOps.BusAddrRemap(adapter, chipAddress, barOffset);
}

// ================================================================================================
// chip memory ranges
// ================================================================================================
NTSTATUS NdisCommonHifPciReadRegRange(PPCI_HIF_CONTEXT hif, ULONG startAddress, PUCHAR buffer, ULONG byteCount)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (DeviceRefused(hif)) {
        return STATUS_DEVICE_REMOVED;
    }
    // Checked before the lock is taken, so this early return has nothing to undo.
    PCBUS_REMAP_WINDOW l1 = WindowPair(hif, TRUE, "range read");
    if (l1 == nullptr) {
        // Nothing was read: the buffer keeps what it held, and the caller is told so.
        return STATUS_UNSUCCESSFUL;
    }
    PCBUS_REMAP_WINDOW l2 = hif->Adapter->HalInfo.BusRemapTable[BUS_REMAP_WINDOW_L2];
    // The lock is held for the entire range, which keeps other window users out and the processor
    // at DISPATCH_LEVEL. The buffer must therefore be resident memory, and a long range delays
    // everything that waits for the lock.
    AcquireRemapLock(hif);
    ULONG saved = PointL1AtL2(hif, l1, l2);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG port = 0;
    // The whole 64 KB behind the port must lie in the BAR, because the copy loops below read up to
    // that far from it without checking each offset.
    if (!NdisCommonHifPciBusAddrRemap(hif->Adapter, l2->WindowBase, &port) || !InsideBar(hif, port, kWindowSpan)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "range read: the L2 data port 0x%08X is not in the BAR",
                 static_cast<unsigned>(l2->WindowBase));
        // No early return here: L1 already points at the L2 port and the lock is held, so this
        // path must also run through the restore and the release at the end.
        status = STATUS_UNSUCCESSFUL;
    } else {
        // Each round moves the L2 window to the next 64 KB. For 0x18004 bytes the first round
        // copies 0x10000, the second selects startAddress + 0x10000 and copies 0x8004: 0x1000
        // words of 8 bytes and then 4 single bytes. A count of 0 copies nothing and succeeds.
        for (ULONG done = 0; done < byteCount; done += kWindowSpan) {
            ULONG chunk = byteCount - done < kWindowSpan ? byteCount - done : kWindowSpan;
            (void)NdisCommonHifPciWriteReg(hif, l2->SelectRegister, startAddress + done);
            PUCHAR source = hif->BarVa + port;
            ULONG copied = 0;
            for (; copied + sizeof(ULONG64) <= chunk; copied += sizeof(ULONG64)) {
                ULONG64 word = READ_REGISTER_ULONG64(reinterpret_cast<volatile ULONG64*>(source + copied));
                // Copied through a local word because the caller's buffer need not be aligned to 8
                // bytes.
                std::memcpy(buffer + done + copied, &word, sizeof(word));
            }
            // The remainder of fewer than 8 bytes is read bytewise, so nothing is written past the
            // end of the buffer.
            for (; copied < chunk; ++copied) {
                buffer[done + copied] = READ_REGISTER_UCHAR(source + copied);
            }
        }
    }
    (void)NdisCommonHifPciWriteReg(hif, l1->SelectRegister, saved);
    ReleaseRemapLock(hif);
    return status;
}

// ================================================================================================
// configuration space
// ================================================================================================
ULONG NdisCommonHifPciReadConfigurationSpace(PMP_ADAPTER adapter, ULONG offset)
{
    PBUS_INTERFACE_STANDARD bus = &adapter->BusInterface;
    ULONG value = 0;
    // A bus interface without the routine is treated as a transfer of 0 bytes, which leads into
    // the same failure path as a short read.
    ULONG moved = bus->GetBusData != nullptr
                      ? bus->GetBusData(bus->Context, PCI_WHICHSPACE_CONFIG, &value, offset, sizeof(value))
                      : 0;
    if (moved != sizeof(value)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "configuration read at 0x%X gave %u bytes", static_cast<unsigned>(offset),
                 static_cast<unsigned>(moved));
        // The function returns the data itself, so failure has to be told by this reserved value,
        // and callers must compare against it before using the result. A partly filled value is
        // never handed out.
        return PCI_CONFIG_READ_FAILED;
    }
    return value;
}

VOID NdisCommonHifPciWriteConfigurationSpace(PMP_ADAPTER adapter, ULONG offset, ULONG value)
{
    PBUS_INTERFACE_STANDARD bus = &adapter->BusInterface;
    ULONG moved = bus->SetBusData != nullptr
                      ? bus->SetBusData(bus->Context, PCI_WHICHSPACE_CONFIG, &value, offset, sizeof(value))
                      : 0;
    // A short or impossible write is only traced; the caller gets no sign of it.
    if (moved != sizeof(value)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "configuration write at 0x%X took %u bytes", static_cast<unsigned>(offset),
                 static_cast<unsigned>(moved));
    }
}

// ================================================================================================
// interrupt registration
// ================================================================================================
NTSTATUS QZCxHifPciRegisterInterrupt(PPCI_HIF_CONTEXT hif, WDFCMRESLIST raw, WDFCMRESLIST translated)
{
    ULONG count = WdfCmResourceListGetCount(translated);
    PCM_PARTIAL_RESOURCE_DESCRIPTOR found = nullptr;
    ULONG index = 0;
    // Takes the first interrupt descriptor of the translated list. The break keeps index at its
    // position, which is then used for the raw list as well.
    for (; index < count; ++index) {
        PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(translated, index);
        if (d != nullptr && d->Type == CmResourceTypeInterrupt) {
            found = d;
            break;
        }
    }
    if (found == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "no interrupt resource among %u", static_cast<unsigned>(count));
        return STATUS_UNSUCCESSFUL;
    }
    // The raw and translated lists describe the same resources in the same order, so one index
    // fits both.
    PCM_PARTIAL_RESOURCE_DESCRIPTOR rawFound = WdfCmResourceListGetDescriptor(raw, index);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "interrupt resource %u: flags 0x%X vector 0x%X messages %u",
             static_cast<unsigned>(index), static_cast<unsigned>(found->Flags),
             static_cast<unsigned>(found->u.Interrupt.Vector),
             rawFound != nullptr ? static_cast<unsigned>(rawFound->u.MessageInterrupt.Raw.MessageCount) : 0u);
    PMP_ADAPTER adapter = hif->Adapter;
    const CHIP_HAL_OPS& ops = adapter->HalOps;
    // The chip's routines are checked before anything is stored in the bus context, so a chip
    // lacking one leaves the context unchanged. These two become the interrupt service routine and
    // the deferred routine of the interrupt object.
    if (ops.PciMsr == nullptr || ops.PciHandleInterrupt == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "the chip has no interrupt service or deferred routine");
        return STATUS_UNSUCCESSFUL;
    }
    if (ops.EnableInterrupt == nullptr || ops.DisableInterrupt == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "the chip cannot enable or disable its interrupts");
        return STATUS_UNSUCCESSFUL;
    }
    hif->InterruptIndex = index;
    hif->InterruptRaw = rawFound;
    hif->InterruptTranslated = found;

    WDF_INTERRUPT_CONFIG config;
    WDF_INTERRUPT_CONFIG_INIT(&config, ops.PciMsr, ops.PciHandleInterrupt);
    config.EvtInterruptEnable = QZCxInterruptEnable;
    config.EvtInterruptDisable = QZCxInterruptDisable;
    // The framework needs both descriptors when an interrupt object is created while the hardware
    // is being prepared, since it has not assigned resources to the object by itself.
    config.InterruptRaw = rawFound;
    config.InterruptTranslated = found;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WIFICX_INTERRUPT);
    WDFINTERRUPT interrupt = nullptr;
    NTSTATUS status = WdfInterruptCreate(adapter->Device, &config, &attributes, &interrupt);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "interrupt object not created: 0x%08X", static_cast<unsigned>(status));
        return STATUS_UNSUCCESSFUL;
    }
    PWIFICX_INTERRUPT context = QZCxGetInterruptContext(interrupt);
    // The framework's interrupt callbacks receive the interrupt handle, and this context is the
    // way from that handle to the adapter.
    context->Adapter = adapter;
    context->Interrupt = interrupt;
    // Stored only after the object exists; NdisCommonHifPciQuiesceInterrupt takes null to mean
    // that there is nothing to disable.
    hif->Interrupt = interrupt;
    return STATUS_SUCCESS;
}

VOID NdisCommonHifPciQuiesceInterrupt(PPCI_HIF_CONTEXT hif)
{
    // Both the framework's disable call and the DPC flush require PASSIVE_LEVEL. At a higher level
    // the function returns without having quiesced anything.
    if (hif == nullptr || KeGetCurrentIrql() != PASSIVE_LEVEL) {
        return;
    }
    if (hif->Interrupt != nullptr) {
        WdfInterruptDisable(hif->Interrupt);
    }
    // The flush must come after the disable: it waits for deferred routines already queued, and
    // with the interrupt off the device's service routine queues no more. In the reverse order an
    // interrupt in between could leave one running.
    KeFlushQueuedDpcs();
}

// ================================================================================================
// ownership
// ================================================================================================
NTSTATUS NdisCommonHifPciPmSetDriverOwn(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif != nullptr ? hif->Adapter : nullptr;
    // A chip without this operation is a failure here, whereas NdisCommonHifPciEnsureDriverOwn
    // treats its missing operation as a step the chip does not need and succeeds.
    if (adapter == nullptr || adapter->HalOps.HifPciPmSetDriverOwn == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "the chip cannot take driver ownership");
        return STATUS_UNSUCCESSFUL;
    }
    return adapter->HalOps.HifPciPmSetDriverOwn(adapter);
}


NTSTATUS NdisCommonHifPciEnsureDriverOwn(PPCI_HIF_CONTEXT hif)
{
    PMP_ADAPTER adapter = hif != nullptr ? hif->Adapter : nullptr;
    if (adapter == nullptr || adapter->HalOps.EnsureDriverOwn == nullptr) {
        return STATUS_SUCCESS;
    }
    return adapter->HalOps.EnsureDriverOwn(adapter);
}

// ================================================================================================
// rings
// ================================================================================================
VOID NdisCommonHifPciAcquireTxRingLock(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    // The ring number is not checked here; callers must have compared it with PCI_TX_RING_COUNT.
    // As with the remap lock, the IRQL is stored only after the lock is held.
    KIRQL old;
    KeAcquireSpinLock(&hif->TxRingLock[ring].Lock, &old);
    hif->TxRingLock[ring].OldIrql = old;
}

VOID NdisCommonHifPciReleaseTxRingLock(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    KeReleaseSpinLock(&hif->TxRingLock[ring].Lock, hif->TxRingLock[ring].OldIrql);
}

VOID NdisCommonHifPciForgetTxRingRegs(PPCI_HIF_CONTEXT hif)
{
    if (hif == nullptr) {
        return;
    }
    // Each ring is cleared under its own lock, so a reclaim under way finishes with the register
    // addresses it started with. Later reclaims find DmaIndex 0 and report the free count without
    // touching the device.
    for (ULONG ring = 0; ring < PCI_TX_RING_COUNT; ++ring) {
        NdisCommonHifPciAcquireTxRingLock(hif, ring);
        hif->TxRing[ring].Regs = PCI_RING_REGS{};
        NdisCommonHifPciReleaseTxRingLock(hif, ring);
    }
}

// The receive ring locks share LockArray with the remap lock, so a ring number must stay clear of
// PCI_HIF_LOCK_REMAP.
VOID NdisCommonHifPciAcquireRxRingLock(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    KIRQL old;
    KeAcquireSpinLock(&hif->LockArray[ring].Lock, &old);
    hif->LockArray[ring].OldIrql = old;
}

VOID NdisCommonHifPciReleaseRxRingLock(PPCI_HIF_CONTEXT hif, ULONG ring)
{
    KeReleaseSpinLock(&hif->LockArray[ring].Lock, hif->LockArray[ring].OldIrql);
}

// One slot is always kept empty, so that equal indexes mean an empty ring and not a full one. With
// 8 slots, CpuIndex 5 and ReclaimIndex 2, slots 2 to 4 are in use and 2 + 8 - 5 - 1 = 4 remain.
// With CpuIndex 1 and ReclaimIndex 4 it is 4 - 1 - 1 = 2. The callers here hold the ring's lock so
// that the indexes belong together.
ULONG NdisCommonHifPciTxRingUnplacedCount(const PCI_TX_RING* ring)
{
    ULONG c = ring->CpuIndex;
    ULONG r = ring->ReclaimIndex;
    ULONG n = ring->SlotCount;
    // A ring without slots has no room. Without this test, two zero indexes would give 0 - 1,
    // which wraps to 0xFFFFFFFF free slots.
    if (n == 0) {
        return 0;
    }
    return c < r ? r - c - 1 : r + n - c - 1;
}

ULONG NdisCommonHifPciTxRingFreeCount(const PCI_TX_RING* ring)
{
    const ULONG unplaced = NdisCommonHifPciTxRingUnplacedCount(ring);
    // Held at 0 when more slots are reserved than remain: 4 unplaced and 6 reserved give 0, where
    // a plain subtraction would wrap to a huge count.
    return unplaced > ring->Reserved ? unplaced - ring->Reserved : 0;
}

NTSTATUS NdisCommonHifPciInitTransmit(PPCI_HIF_CONTEXT hif, BOOLEAN allocate)
{
    NTSTATUS status = N6PciInitTransmit(hif, allocate);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "transmit rings (allocate %u): 0x%08X", static_cast<unsigned>(allocate),
             static_cast<unsigned>(status));
    return status;
}

NTSTATUS NdisCommonHifPciInitRecv(PPCI_HIF_CONTEXT hif, BOOLEAN allocate)
{
    NTSTATUS status = N6PciInitRecv(hif, allocate);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "receive rings (allocate %u): 0x%08X", static_cast<unsigned>(allocate),
             static_cast<unsigned>(status));
    return status;
}

VOID NdisCommonHifPciFreeTransmit(PPCI_HIF_CONTEXT hif)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "transmit rings released");
    WpdmaFreeTxRings(hif);
}

VOID NdisCommonHifPciFreeRecv(PPCI_HIF_CONTEXT hif)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HIF, "receive rings released");
    WpdmaFreeRxRings(hif);
}

NTSTATUS NdisCommonHifPciStartTxRx(PPCI_HIF_CONTEXT hif)
{
    if (AdapterTestFlags(hif->Adapter, ADAPTER_FLAGS_REGISTER_REFUSED)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit and receive not started: flags 0x%08X",
                 static_cast<unsigned>(AdapterGetFlags(hif->Adapter)));
        return STATUS_UNSUCCESSFUL;
    }
    return N6PciStartTxRx(hif);
}

NTSTATUS NdisCommonHifPciStopTxRx(PPCI_HIF_CONTEXT hif)
{
    // Stopping touches no register here; the check only decides the answer.
    if (AdapterTestFlags(hif->Adapter, ADAPTER_FLAGS_REGISTER_REFUSED)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit and receive not stopped: flags 0x%08X",
                 static_cast<unsigned>(AdapterGetFlags(hif->Adapter)));
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Reads how far the chip has come, takes back the finished slots between ReclaimIndex and that
// point, and returns the free count. An index that cannot be right yields 0, so to the caller the
// ring looks full.
ULONG NdisCommonHifPciUpdateTxRingIdx(PPCI_HIF_CONTEXT hif, UCHAR ringSelector)
{
    if (ringSelector >= PCI_TX_RING_COUNT) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "reclaim of transmit ring %u", static_cast<unsigned>(ringSelector));
        return 0;
    }
    PPCI_TX_RING ring = &hif->TxRing[ringSelector];
    NdisCommonHifPciAcquireTxRingLock(hif, ringSelector);
    ULONG n = ring->SlotCount;
    // Without slots or a known index register nothing can be reclaimed, so the count is taken from
    // the stored indexes alone.
    if (n == 0 || ring->Regs.DmaIndex == 0) {
        ULONG free = NdisCommonHifPciTxRingFreeCount(ring);
        NdisCommonHifPciReleaseTxRingLock(hif, ringSelector);
        return free;
    }
    // The read's status is dropped. A refused read leaves 0, which is then judged like any other
    // index. The register access may take the remap lock inside the ring lock, so no code may take
    // a ring lock while holding the remap lock.
    ULONG raw = 0;
    (void)HifIoRead32(hif->Adapter, ring->Regs.DmaIndex, &raw);
    ULONG d = raw & PCI_RING_INDEX_MASK;
    if (d > PCI_DMA_INDEX_MAX) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit ring %u: DMA index %u beyond every ring",
                 static_cast<unsigned>(ringSelector), static_cast<unsigned>(d));
        NdisCommonHifPciReleaseTxRingLock(hif, ringSelector);
        return 0;
    }
    ULONG r = ring->ReclaimIndex;
    // The chip can only have finished what was handed to it: the slots from the reclaim index up to
    // the CPU index. An index outside that window (beyond this ring, or past the CPU index) would
    // never be met by the reclaim walk; nothing is reclaimed.
    ULONG handed = (ring->CpuIndex + n - r) % n;
    // Both distances are counted from the reclaim index modulo the ring size. With 8 slots,
    // reclaim index 6 and CPU index 2, 4 slots are handed out. DMA index 1 is 3 slots ahead and is
    // accepted, so slots 6, 7 and 0 are walked; DMA index 4 is 6 ahead and is refused.
    if (d >= n || (d + n - r) % n > handed) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HIF, "transmit ring %u: DMA index %u outside slots %u..%u of %u",
                 static_cast<unsigned>(ringSelector), static_cast<unsigned>(d), static_cast<unsigned>(r),
                 static_cast<unsigned>(ring->CpuIndex), static_cast<unsigned>(n));
        NdisCommonHifPciReleaseTxRingLock(hif, ringSelector);
        return 0;
    }
    // The slots reclaimed leave the in-flight count together (it never goes below 0).
    const PDMA_RING_SLOT slots = ring->Slots;
    ULONG reclaimed = 0;
    while (r != d) {
        volatile ULONG* control = &slots[r].DescriptorVa->Control;  // 16-byte aligned in the ring
        // The index alone is not enough: a slot is taken back only when its descriptor carries the
        // done bit. The walk stops at the first slot without it, which keeps reclaiming in ring
        // order, and the next call resumes there.
        if ((__atomic_load_n(control, __ATOMIC_ACQUIRE) & WPDMA_CTRL_DMA_DONE) == 0) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "transmit ring %u: slot %u not done yet",
                     static_cast<unsigned>(ringSelector), static_cast<unsigned>(r));
            break;
        }
        ++reclaimed;
        r = r + 1 < n ? r + 1 : 0;
    }
    ring->InFlight = ring->InFlight > reclaimed ? ring->InFlight - reclaimed : 0;
    ring->ReclaimIndex = r;
    // Records what the chip reported, which may be ahead of ReclaimIndex when the walk stopped
    // early.
    ring->LastDmaIndex = d;
    ULONG free = NdisCommonHifPciTxRingFreeCount(ring);
    NdisCommonHifPciReleaseTxRingLock(hif, ringSelector);
    return free;
}

// Answers from the stored indexes; it neither reclaims finished slots nor reserves the room it
// found. Once the lock is released another sender may use that room, so placing the descriptor can
// still fail.
NTSTATUS NdisCommonHifPciFreeDescriptorRequest(PPCI_HIF_CONTEXT hif, UCHAR ring, ULONG count)
{
    if (ring >= PCI_TX_RING_COUNT) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (count == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    NdisCommonHifPciAcquireTxRingLock(hif, ring);
    ULONG free = NdisCommonHifPciTxRingFreeCount(&hif->TxRing[ring]);
    NdisCommonHifPciReleaseTxRingLock(hif, ring);
    if (free >= count) {
        return STATUS_SUCCESS;
    }
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_HIF, "transmit ring %u: %u free, %u wanted", static_cast<unsigned>(ring),
             static_cast<unsigned>(free), static_cast<unsigned>(count));
    return STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS NdisCommonHifPciEraseFirmware(PPCI_HIF_CONTEXT hif)
{
    if (hif == nullptr || hif->Adapter == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    ULONG sync = AsicArvel2xGetFwSyncValue(adapter);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "firmware erase: sync value %u", static_cast<unsigned>(sync));
    // The command's result does not end the wait. A sync value of 0 counts as erased, whatever the
    // command answered.
    NTSTATUS result = QzCmdSendFwPowerCtrl(adapter, 1);
    for (ULONG poll = 0; poll < kEraseSyncPolls; ++poll) {
        // On a chip without this operation the value read at the start is kept, so the polls have
        // nothing new to see.
        if (adapter->HalOps.GetFwSyncValue != nullptr) {
            sync = adapter->HalOps.GetFwSyncValue(adapter);
        }
        if (sync == 0) {
            // Pairs with the acquire load in NdisCommonHifPciCmdSendMsg, which from then on sends
            // the older generation's commands to the download ring again.
            __atomic_store_n(&adapter->FwDownloaded, static_cast<UCHAR>(0), __ATOMIC_RELEASE);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "firmware erased after %u polls", static_cast<unsigned>(poll + 1));
            return STATUS_SUCCESS;
        }
        // The millisecond is split into short stalls because the processor is kept busy during
        // each one. All 500 polls together spin for about half a second.
        for (ULONG i = 0; i < kEraseStallsPerPoll; ++i) {
            KeStallExecutionProcessor(10);
        }
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "firmware not erased: sync value %u after %u polls, power command 0x%08X",
             static_cast<unsigned>(sync), static_cast<unsigned>(kEraseSyncPolls), static_cast<unsigned>(result));
    return result;
}

// Returns nothing, so a caller cannot tell a finished wait from one that ran out of time.
VOID WaitFwCmdAndSerFinish(PMP_ADAPTER adapter)
{
    const UCHAR serAtEntry = __atomic_load_n(&adapter->Recovery.SerState, __ATOMIC_ACQUIRE);
    if (TxDWaitqGetCount(adapter) == 0 && !QzCmdQueueValidCheck(adapter) && serAtEntry == 0) {
        return;
    }
    // The limit is fixed at entry; a SER that starts during the wait does not lengthen it. System
    // time counts in 100 ns units, so 1000 ms become 10,000,000.
    const LONGLONG limit = (serAtEntry != 0 ? kCmdAndSerWaitMsAfterSer : kCmdAndSerWaitMs) * kUnitsPerMs;
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    for (;;) {
        const ULONG onRings = TxDWaitqGetCount(adapter);
        const BOOLEAN slotsInUse = QzCmdQueueValidCheck(adapter);
        // All three conditions must hold in the same round, since a command may be off the rings
        // while its slot still waits for the answer.
        if (onRings == 0 && !slotsInUse && __atomic_load_n(&adapter->Recovery.SerState, __ATOMIC_ACQUIRE) == 0) {
            return;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "%u commands still on the rings, slots in use %u",
                 static_cast<unsigned>(onRings), static_cast<unsigned>(slotsInUse));
        LARGE_INTEGER now;
        KeQuerySystemTime(&now);
        // The time is checked after the idle test, so work that finishes during the last delay is
        // still noticed before giving up.
        if (now.QuadPart - start.QuadPart >= limit) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "commands and SER not finished after %lld ms",
                     static_cast<long long>((now.QuadPart - start.QuadPart) / kUnitsPerMs));
            return;
        }
        NdisCommonGenericDelay(kCmdAndSerPollUs);
    }
}

NTSTATUS NdisCommonHifPciCmdSendMsg(PPCI_HIF_CONTEXT hif, PFW_CMD_MSG message, ULONG ringSelector)
{
    if (hif == nullptr || hif->Adapter == nullptr || message == nullptr || message->Buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command message without a bus context or a buffer");
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = hif->Adapter;
    const BOOLEAN older = static_cast<BOOLEAN>(HalChipGeneration(adapter->HalInfo.ChipCode) == CHIP_GENERATION_OLDER);
    const BOOLEAN running = static_cast<BOOLEAN>(__atomic_load_n(&adapter->FwDownloaded, __ATOMIC_ACQUIRE) != 0);
    ULONG ring = PCI_TX_RING_DOWNLOAD;
    // The selector counts only when the firmware runs or the chip is not of the older generation.
    // An older chip without running firmware gets the download ring, whatever the selector says.
    if (running || !older) {
        if (ringSelector == FW_CMD_RING_COMMAND) {
            ring = PCI_TX_RING_COMMAND;
        } else if (ringSelector != FW_CMD_RING_DOWNLOAD) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command ring selector %u", static_cast<unsigned>(ringSelector));
            return STATUS_UNSUCCESSFUL;
        }
    }
    const ULONG total = message->TotalLength;
    // Download data of the second and third generation leaves its descriptor and header behind.
    const ULONG skip = !older && message->Class == FW_CMD_CLASS_DOWNLOAD_DATA ? FW_CMD_LEGACY_PREFIX_LENGTH : 0;
    // The first limit protects the record's buffer, the second the message's own buffer. The third
    // refuses a message with nothing left after the skipped prefix and keeps total - skip from
    // wrapping.
    if (total > TX_DMAQ_POOL1_BUFFER || total > message->BufferSize || total <= skip) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command message of %u bytes (buffer %u, class 0x%02X) not sent",
                 static_cast<unsigned>(total), static_cast<unsigned>(message->BufferSize),
                 static_cast<unsigned>(message->Class));
        return STATUS_UNSUCCESSFUL;
    }
    PTX_DMAQ_DESC record = TxDmaqAlloc(adapter, 1);
    if (record == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "no command record for slot %u", static_cast<unsigned>(message->SlotIndex));
        return STATUS_UNSUCCESSFUL;
    }
    // From the allocation until N6PciTxSendCmd succeeds the record belongs to this function, so
    // each failure in between has to return it with TxDmaqFree.
    if (!NT_SUCCESS(NdisCommonHifPciFreeDescriptorRequest(hif, static_cast<UCHAR>(ring), 1))) {
        TxDmaqFree(adapter, record);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "transmit ring %u is full", static_cast<unsigned>(ring));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONG length = total - skip;
    // The bytes are copied into the record, so the chip never reads from the caller's message
    // buffer.
    PlatformMoveMemory(record->BufferVa, message->Buffer + skip, length);
    record->BytesUsed = length;
    NTSTATUS status = N6PciTxSendCmd(hif, record, ring, message->SlotIndex);
    // Only this failure is also reported to the waiter of the slot. The refusals above tell nobody
    // but the caller, through the returned status.
    if (!NT_SUCCESS(status)) {
        TxDmaqFree(adapter, record);
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "command for slot %u not placed on ring %u: 0x%08X",
                 static_cast<unsigned>(message->SlotIndex), static_cast<unsigned>(ring), static_cast<unsigned>(status));
        // The waiter learns the failure through a legacy sent report.
        (void)QzCmdEventCompleteWaitingFwCmd(adapter, FW_CMD_EVENT_DMA_DONE, nullptr, message->SlotIndex, status, FALSE);
        return status;
    }
    return STATUS_SUCCESS;
}
