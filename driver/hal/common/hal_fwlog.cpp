// The firmware log over the memory BAR, and the connection-subsystem semaphores that guard it.
#include "hal/common/hal_fwlog.h"
#include "Common/byteorder.h"

#include <cstring>

#include "Common/qzcmd.h"
#include "hal/common/hal_services.h"
#include "kshim/ke.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_thread.h"
#include "platform/ndiscommon/ndiscommonhif_io.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/trace.h"

// Copies new firmware log bytes from a ring in chip memory to the software trace. Set-up finds the
// ring through two headers, takes a copy buffer and marks this control block active; once started,
// each poll copies the bytes between the driver's read offset and the firmware's write position,
// then reports the new offset. A poll holds the adapter's log lock and, inside it, the hardware
// semaphore for the ring. Teardown detaches the buffer and the adapter under the same lock, so it
// waits for a running poll. Start and stop do nothing until set-up has made the log active.
FW_LOG_CTRL g_FwLogCtrl;

namespace {

constexpr ULONG kSemaTakenA = 1;
constexpr ULONG kSemaTakenB = 3;
constexpr ULONG kSemaRetryUs = 1000;
// The acquire routines return these two values, which are not the register's: success is 0, while
// a taken semaphore reads 1 or 3.
constexpr ULONG kSemaTaken = 0;
constexpr ULONG kSemaNotTaken = 1;
constexpr ULONG kReadPointerToChip = 1;

// Pairs with FwlogStore: a thread that loads a flag or pointer set there also sees what the
// storing thread wrote before it.
template <typename T>
T Load(const T* p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
template <typename T>
void FwlogStore(T* p, T v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// The counter only feeds the closing trace, so the increment is atomic but orders no other memory
// access.
void CountSkipped(PFW_LOG_CTRL control) { __atomic_add_fetch(&control->PollsSkipped, 1u, __ATOMIC_RELAXED); }

// The log ring is reached through the chip's movable windows; a chip without them (or a firmware
// that reported no base) has no ring the driver can read.
bool RingReachable(PMP_ADAPTER adapter, ULONG base)
{
    const PCBUS_REMAP_WINDOW* windows = adapter->HalInfo.BusRemapTable;
    return base != 0 && windows != nullptr && windows[BUS_REMAP_WINDOW_L1] != nullptr &&
           windows[BUS_REMAP_WINDOW_L2] != nullptr;
}

// A range read of chip memory into a zeroed buffer.
NTSTATUS ReadChip(PMP_ADAPTER adapter, ULONG address, PUCHAR buffer, ULONG length)
{
    std::memset(buffer, 0, length);
    return NdisCommonHifPciReadRegRange(adapter->HifContext, address, buffer, length);
}

// The first test keeps the unsigned subtraction from wrapping for a position below the data area.
// The end itself is accepted: with data at 0x1020 and size 0x100, 0x1120 passes and 0x1121 does
// not.
bool InsideData(const FW_LOG_SUB_CTRL& ring, ULONG position)
{
    return position >= ring.DataAddress && position - ring.DataAddress <= ring.DataSize;
}

}  // namespace

// ---- connection-subsystem semaphores ---------------------------------------------------------------------
ULONG consys_sema_acquire(PMP_ADAPTER adapter, ULONG index)
{
    if (index >= CONSYS_SEMA_COUNT) {
        return kSemaNotTaken;
    }
    // The read itself takes the semaphore, so a caller that gets kSemaTaken must give it back with
    // consys_sema_release. Starting from 0, a read that stores nothing counts as not taken.
    ULONG value = 0;
    (void)HifIoRead32(adapter, CONSYS_SEMA_TAKE_BASE + 4 * index, &value);
    return value == kSemaTakenA || value == kSemaTakenB ? kSemaTaken : kSemaNotTaken;
}

ULONG consys_sema_acquire_timeout(PMP_ADAPTER adapter, ULONG index, ULONG tries)
{
    if (index >= CONSYS_SEMA_COUNT) {
        return kSemaNotTaken;
    }
    // The delay follows each failed try, the last one included: 100 tries at 1000 us wait about
    // 100 ms before giving up.
    for (ULONG i = 0; i < tries; ++i) {
        if (consys_sema_acquire(adapter, index) == kSemaTaken) {
            return kSemaTaken;
        }
        NdisCommonGenericDelay(kSemaRetryUs);
    }
    ULONG value = 0;
    (void)HifIoRead32(adapter, CONSYS_SEMA_TAKE_BASE + 4 * index, &value);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "semaphore %u not taken in %u tries (0x%08X)", static_cast<unsigned>(index),
             static_cast<unsigned>(tries), static_cast<unsigned>(value));
    return kSemaNotTaken;
}

VOID consys_sema_release(PMP_ADAPTER adapter, ULONG index)
{
    // An index outside the bank could never have been acquired, so there is nothing to give back
    // and no register is written.
    if (index >= CONSYS_SEMA_COUNT) {
        return;
    }
    (void)HifIoWrite32(adapter, CONSYS_SEMA_RELEASE_BASE + 4 * index, 1);
}

// ---- the ring headers ------------------------------------------------------------------------------------------
NTSTATUS fwLogCtrlInitQueryBaseAddr(PMP_ADAPTER adapter)
{
    // The query is sent through port 0, so it cannot go out before that port exists.
    PMP_PORT port0 = adapter->PortList[0];
    if (port0 == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "log base query without port 0");
        return STATUS_UNSUCCESSFUL;
    }
    // Bytes other than 16 stay 0. The call passes no response buffer; the base is later taken from
    // the adapter's FwEvent.
    UCHAR payload[FW_LOG_BASE_QUERY_SIZE] = {};
    payload[16] = 1;
    return QzCmdSendSetQuery(port0, FW_LOG_BASE_QUERY_CMD, FW_LOG_BASE_QUERY_CLASS, 0, 0, FW_LOG_BASE_QUERY_OPTION,
                             payload, sizeof(payload), nullptr, 0, 0);
}

NTSTATUS fwLogCtrlRefreshCommonHeader(PMP_ADAPTER adapter, PFW_LOG_CTRL control)
{
    control->BaseAddress = Load(&adapter->FwEvent.FwLogBaseAddress);
    // The whole 96-byte header is read, but only its first two words are used: the offset of ring
    // 0's header and the size of its data.
    UCHAR header[FW_LOG_COMMON_HEADER_SIZE];
    NTSTATUS status = ReadChip(adapter, control->BaseAddress, header, sizeof(header));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    FW_LOG_SUB_CTRL& ring0 = control->Rings[0];
    // The header holds an offset, not an address: base 0x1000 and offset 0x60 give a ring header
    // at 0x1060. fwLogCtrlInitSubCtrl checks the result before the ring is used.
    ring0.HeaderAddress = control->BaseAddress + ReadLe32(header);
    ring0.DataSize = ReadLe32(header + 4);
    FwlogStore(&adapter->FwLogRing0Header, ring0.HeaderAddress);
    return STATUS_SUCCESS;
}

NTSTATUS fwLogCtrlRefreshSubHeader(PMP_ADAPTER adapter, PFW_LOG_CTRL control, PFW_LOG_SUB_CTRL ring)
{
    UNREFERENCED_PARAMETER(control);
    UCHAR header[FW_LOG_RING_HEADER_SIZE];
    NTSTATUS status = ReadChip(adapter, ring->HeaderAddress, header, sizeof(header));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // DataSize is not refreshed here. It comes from the common header at set-up, so it keeps
    // matching the size of the allocated buffer while the positions change from poll to poll.
    ring->DataAddress = ring->HeaderAddress + FW_LOG_RING_HEADER_SIZE;
    ring->HeaderReadWord = ReadLe32(header);
    ring->WritePosition = ReadLe32(header + 4);
    ring->SecondPosition = ReadLe32(header + 8);
    return STATUS_SUCCESS;
}

NTSTATUS fwLogCtrlInitSubCtrl(PMP_ADAPTER adapter, PFW_LOG_CTRL control, ULONG ringIndex)
{
    // Checked before Rings is indexed. The ring's header address and size must already be filled
    // in, which fwLogCtrlRefreshCommonHeader does for ring 0.
    if (ringIndex >= FW_LOG_RING_COUNT) {
        return STATUS_INVALID_PARAMETER;
    }
    FW_LOG_SUB_CTRL& ring = control->Rings[ringIndex];
    ring.RingIndex = ringIndex;
    // The sizes come from chip memory: a ring larger than the driver copies, or one whose data area
    // would run past the end of the address space, is not used.
    if (ring.DataSize > FW_LOG_RING_SIZE_MAX ||
        ring.HeaderAddress > 0xFFFFFFFFu - FW_LOG_RING_HEADER_SIZE - ring.DataSize) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "log ring %u: header 0x%08X, size %u not usable",
                 static_cast<unsigned>(ringIndex), static_cast<unsigned>(ring.HeaderAddress),
                 static_cast<unsigned>(ring.DataSize));
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = fwLogCtrlRefreshSubHeader(adapter, control, &ring);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Reading resumes where the ring header says. Later polls keep their own offset and do not
    // take this word again.
    ring.ReadOffset = ring.HeaderReadWord;
    // The offset must stay below the size, since fwLogCtrlSubHandler computes size - read without
    // a further check.
    if (ring.DataSize != 0 && ring.ReadOffset >= ring.DataSize) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "log ring %u: read offset %u outside its %u bytes, reading from 0",
                 static_cast<unsigned>(ringIndex), static_cast<unsigned>(ring.ReadOffset),
                 static_cast<unsigned>(ring.DataSize));
        ring.ReadOffset = 0;
    }
    // A ring of size 0 sets up successfully without a buffer; fwLogCtrlSubHandler then turns away
    // each poll because Buffer is null.
    if (ring.DataSize != 0) {
        PVOID block = nullptr;
        if (PlatformAllocateMemory(adapter, &block, ring.DataSize, TAG_ZV0T) != STATUS_SUCCESS || block == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        PlatformZeroMemory(block, ring.DataSize);
        ring.Buffer = static_cast<PUCHAR>(block);
    }
    return STATUS_SUCCESS;
}

// ---- polling -------------------------------------------------------------------------------------------------------
VOID fwLogCtrlUpdateRp(PMP_ADAPTER adapter, PFW_LOG_CTRL control, PFW_LOG_SUB_CTRL ring, ULONG readOffset)
{
    // Set-up selects this mode; in another mode the offset advances only on the driver's side.
    if (control->ReadPointerMode != kReadPointerToChip) {
        return;
    }
    // The hook is optional per chip. Without it the driver still advances its own offset, so bytes
    // are not traced twice.
    if (adapter->HalOps.CcifSetFwLogReadPointer == nullptr) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_HAL, "the chip takes no log read pointer");
        return;
    }
    adapter->HalOps.CcifSetFwLogReadPointer(adapter, ring->RingIndex, readOffset);
}

VOID fwLogCtrlSubHandler(PMP_ADAPTER adapter, PFW_LOG_CTRL control, PFW_LOG_SUB_CTRL ring)
{
    LARGE_INTEGER start;
    KeQuerySystemTime(&start);
    // The ring header and data are read only while the semaphore is held, so each exit below this
    // point has to release it.
    if (consys_sema_acquire_timeout(adapter, CONSYS_SEMA_FW_LOG, FW_LOG_SEMA_TRIES) != kSemaTaken) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "log ring %u: semaphore busy, poll skipped",
                 static_cast<unsigned>(ring->RingIndex));
        return;
    }
    // The null check also covers size 0, which has no buffer, so the modulo further down cannot
    // divide by 0. Both positions must lie in the data area before they are turned into offsets.
    if (!NT_SUCCESS(fwLogCtrlRefreshSubHeader(adapter, control, ring)) || ring->Buffer == nullptr ||
        !InsideData(*ring, ring->WritePosition) || !InsideData(*ring, ring->SecondPosition)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "log ring %u: positions 0x%08X, 0x%08X outside 0x%08X + %u",
                 static_cast<unsigned>(ring->RingIndex), static_cast<unsigned>(ring->WritePosition),
                 static_cast<unsigned>(ring->SecondPosition), static_cast<unsigned>(ring->DataAddress),
                 static_cast<unsigned>(ring->DataSize));
        consys_sema_release(adapter, CONSYS_SEMA_FW_LOG);
        return;
    }
    ring->WritePosition -= ring->DataAddress;
    ring->SecondPosition -= ring->DataAddress;
    const ULONG size = ring->DataSize;
    const ULONG read = ring->ReadOffset;
    const ULONG write = ring->WritePosition;
    // Equal offsets mean that nothing is new, not that the ring is full.
    if (read == write) {
        consys_sema_release(adapter, CONSYS_SEMA_FW_LOG);
        return;
    }
    // With size 100, read 90 and write 10, count is 20 and first is 10: ten bytes come from the
    // end of the ring and ten from its start. The count cannot exceed the size, so the buffer
    // holds it.
    const ULONG count = read < write ? write - read : write + size - read;
    const ULONG first = size - read < count ? size - read : count;
    NTSTATUS status = ReadChip(adapter, ring->DataAddress + read, ring->Buffer, first);
    if (NT_SUCCESS(status) && count > first) {
        status = ReadChip(adapter, ring->DataAddress, ring->Buffer + first, count - first);
    }
    // Released as soon as the bytes are in the driver's buffer and before the status is tested, so
    // a failed read gives it back too and tracing does not hold up the firmware.
    consys_sema_release(adapter, CONSYS_SEMA_FW_LOG);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_HAL, "log ring %u: read failed 0x%08X", static_cast<unsigned>(ring->RingIndex),
                 static_cast<unsigned>(status));
        // The read offset has not moved, so the next poll tries the same bytes again.
        return;
    }
    LARGE_INTEGER end;
    KeQuerySystemTime(&end);
    // System time counts in 100 ns units, so dividing by 10000 gives milliseconds. The span
    // includes the wait for the semaphore.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_HAL, "log ring %u: %u bytes in %u ms", static_cast<unsigned>(ring->RingIndex),
             static_cast<unsigned>(count), static_cast<unsigned>((end.QuadPart - start.QuadPart) / 10000));
    KTRACE_BINARY(TRACE_LEVEL_INFORMATION, DBG_FW, ring->Buffer, count);
    control->BytesRead[ring->RingIndex % FW_LOG_RING_COUNT] += count;
    // The modulo wraps the offset: read 90 plus 20 bytes in a ring of 100 continues at 10. A write
    // position at the very end becomes 0.
    ring->ReadOffset = (read + count) % size;
    fwLogCtrlUpdateRp(adapter, control, ring, ring->ReadOffset);
}

// ---- the entry points of the shell ----------------------------------------------------------------------------------
VOID fwLogCtrlPrepare()
{
    // A buffer that is still attached also blocks the clear, since zeroing the block would lose
    // the only pointer to it.
    if (Load(&g_FwLogCtrl.Active) == 0 && g_FwLogCtrl.Rings[0].Buffer == nullptr) {
        std::memset(&g_FwLogCtrl, 0, sizeof(g_FwLogCtrl));
    }
}

VOID fwLogCtrlDeInitSubCtrl()
{
    PFW_LOG_CTRL c = &g_FwLogCtrl;
    // Adapter is cleared below, so a second call returns here and the buffer is freed once.
    PMP_ADAPTER adapter = Load(&c->Adapter);
    if (adapter == nullptr) {
        return;
    }
    // Under the poll lock: a poll that runs now finishes with the buffer before it goes.
    KIRQL irql;
    KeAcquireSpinLock(&adapter->FwLogLock, &irql);
    // The buffer and size are copied to locals and detached under the lock; the memory is freed
    // after the lock is released. Polls that get the lock later find Active at 0 and leave.
    PUCHAR buffer = c->Rings[0].Buffer;
    const ULONG size = c->Rings[0].DataSize;
    const bool active = Load(&c->Active) != 0;
    FwlogStore(&c->Active, static_cast<UCHAR>(0));
    c->Rings[0].Buffer = nullptr;
    FwlogStore(&c->Adapter, static_cast<PMP_ADAPTER>(nullptr));
    KeReleaseSpinLock(&adapter->FwLogLock, irql);
    if (buffer != nullptr) {
        PlatformFreeMemory(buffer, size);
    }
    // The counters outlive the teardown and are cleared by the next set-up, so they can still be
    // read here. A log that never became active ends without this trace.
    if (active) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "firmware log stopped: %u calls, %u polls, %u skipped, %u bytes",
                 static_cast<unsigned>(c->HandlerCalls), static_cast<unsigned>(c->PollsDone),
                 static_cast<unsigned>(c->PollsSkipped), static_cast<unsigned>(c->BytesRead[0]));
    }
}

NTSTATUS fwLogMmioInitMcu(PMP_ADAPTER adapter)
{
    PFW_LOG_CTRL c = &g_FwLogCtrl;
    // What an earlier set-up still holds goes first: the clear below must not lose its buffer.
    fwLogCtrlDeInitSubCtrl();
    std::memset(c, 0, sizeof(*c));
    c->ReadPointerMode = kReadPointerToChip;
    // Stored before the set-up steps because the teardown on the failure path needs the adapter to
    // reach the lock and free a buffer.
    FwlogStore(&c->Adapter, adapter);
    NTSTATUS status = STATUS_SUCCESS;
    // Firmware that is already running has its ring read directly; otherwise only the base query
    // is sent, and the log stays inactive.
    if (Load(&adapter->FwDownloaded) == 1) {
        const ULONG base = Load(&adapter->FwEvent.FwLogBaseAddress);
        if (!RingReachable(adapter, base)) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "no firmware log ring to read (base 0x%08X)",
                     static_cast<unsigned>(base));
            c->BaseAddress = base;
            // A missing ring is not an error: Active stays 0, so start and stop do nothing and
            // polls are only counted as skipped.
            return STATUS_SUCCESS;
        }
        status = fwLogCtrlRefreshCommonHeader(adapter, c);
        if (NT_SUCCESS(status)) {
            status = fwLogCtrlInitSubCtrl(adapter, c, 0);
        }
        if (NT_SUCCESS(status)) {
            // Set last, with release order, so a poll that sees Active also sees the finished ring
            // and buffer.
            FwlogStore(&c->Active, static_cast<UCHAR>(1));
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_HAL, "firmware log ring 0 at 0x%08X, %u bytes, read offset %u",
                     static_cast<unsigned>(c->Rings[0].DataAddress), static_cast<unsigned>(c->Rings[0].DataSize),
                     static_cast<unsigned>(c->Rings[0].ReadOffset));
            return STATUS_SUCCESS;
        }
    } else {
        status = fwLogCtrlInitQueryBaseAddr(adapter);
        if (NT_SUCCESS(status)) {
            c->BaseAddress = Load(&adapter->FwEvent.FwLogBaseAddress);
            return STATUS_SUCCESS;
        }
    }
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_HAL, "firmware log set-up: 0x%08X", static_cast<unsigned>(status));
    fwLogCtrlDeInitSubCtrl();
    return status;
}

VOID fwLogMmioStart()
{
    PFW_LOG_CTRL c = &g_FwLogCtrl;
    if (Load(&c->Active) == 0) {
        return;
    }
    // Must come before the call below, or the handler would only note the request again instead of
    // polling.
    FwlogStore(&c->Started, static_cast<UCHAR>(1));
    // The exchange reads and clears the request in one step, so a request noted before the start
    // is served once.
    if (__atomic_exchange_n(&c->PollRequested, static_cast<UCHAR>(0), __ATOMIC_ACQ_REL) != 0) {
        (void)fwLogMmioHandler();
    }
}

VOID fwLogMmioStop()
{
    PFW_LOG_CTRL c = &g_FwLogCtrl;
    if (Load(&c->Active) == 0) {
        return;
    }
    (void)fwLogMmioHandler();
    // Cleared after the last poll; with Started at 0 the handler would not have read the remaining
    // bytes.
    FwlogStore(&c->Started, static_cast<UCHAR>(0));
}

NTSTATUS fwLogMmioHandler()
{
    PFW_LOG_CTRL c = &g_FwLogCtrl;
    __atomic_add_fetch(&c->HandlerCalls, 1u, __ATOMIC_RELAXED);
    PMP_ADAPTER adapter = Load(&c->Adapter);
    if (Load(&c->Active) == 0) {
        CountSkipped(c);
        return STATUS_SUCCESS;
    }
    // A poll that arrives before the start is remembered for fwLogMmioStart. Several of them leave
    // a single request, which is enough because one poll takes all that is new.
    if (Load(&c->Started) == 0) {
        FwlogStore(&c->PollRequested, static_cast<UCHAR>(1));
        CountSkipped(c);
        return STATUS_SUCCESS;
    }
    if (adapter == nullptr) {
        CountSkipped(c);
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    KeAcquireSpinLock(&adapter->FwLogLock, &irql);
    // The log may have been taken down while this poll waited for the lock.
    if (Load(&c->Active) == 0 || Load(&c->Adapter) != adapter) {
        KeReleaseSpinLock(&adapter->FwLogLock, irql);
        CountSkipped(c);
        return STATUS_SUCCESS;
    }
    (void)NdisCommonHifPmSetDriverOwn(adapter);
    // If the firmware still owns the chip after the request for driver ownership, the ring is left
    // alone and its bytes wait for a later poll.
    if (Load(&adapter->LowPower.FwOwn[0]) == 1) {
        CountSkipped(c);
    } else {
        fwLogCtrlSubHandler(adapter, c, &c->Rings[0]);
        // Counts each call of the ring handler, including those that found the semaphore busy or
        // nothing new.
        __atomic_add_fetch(&c->PollsDone, 1u, __ATOMIC_RELAXED);
    }
    (void)NdisCommonHifPmSetFwOwn(adapter, 0);
    KeReleaseSpinLock(&adapter->FwLogLock, irql);
    return STATUS_SUCCESS;
}
