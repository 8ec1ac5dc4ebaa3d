// The wake packet and the wake reason: the receive descriptor's wake bits recognise the packet that
// woke the host, the first data frame after it is kept, and reason and packet go to the OS.
#include "Common/wowlan_recv.h"

#include <cstring>

#include "hal/common/hal_desc.h"
#include "platform/ndis6/n6pci.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/ndiscommonhifpci.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/wdi/wdievent.h"

namespace {

constexpr ULONG kSubReasonPattern = 1;
constexpr ULONG kSubReasonMagic = 2;
constexpr ULONG kSubReasonKind3 = 3;
constexpr ULONG kSubReasonKind4 = 4;
constexpr ULONG kMagicBit = 1u << 13;
constexpr ULONG kPatternBits = 0x1Fu << 14;
constexpr ULONG kKind3Bit = 1u << 21;
constexpr ULONG kKind4Bit = 1u << 22;
constexpr ULONG kKind3Slot = 20;
constexpr ULONG kKind4Slot = 21;
constexpr ULONG kWakePacketMax = 2048;
// Where the descriptor word with the wake bits lies: byte 12 on the older chip, byte 16 on the second
// generation.
constexpr ULONG kOlderWakeWordOffset = 12;
constexpr ULONG kArvel2xWakeWordOffset = 16;

BOOLEAN WakeCapable(PMP_ADAPTER adapter) { return static_cast<BOOLEAN>((adapter->RegistryBlock.WakeUpCapabilities & 0x1) != 0); }

// The wake word of the record's descriptor; FALSE when the descriptor does not reach it.
BOOLEAN WakeWord(PRX_DMAQ_DESC record, ULONG offset, ULONG* word)
{
    if (record == nullptr || record->Descriptor == nullptr || record->Frame == nullptr || record->Frame < record->Descriptor ||
        static_cast<ULONG>(record->Frame - record->Descriptor) < offset + 4) {
        return FALSE;
    }
    *word = TxdGetWord(record->Descriptor, offset / 4);
    return TRUE;
}

BOOLEAN AnyWakeBit(ULONG word) { return static_cast<BOOLEAN>((word & (kMagicBit | kPatternBits | kKind3Bit | kKind4Bit)) != 0); }

// The magic-packet count of the sleep that woke the host: the installed one while wake is armed, the
// one the disarm kept once it removed the patterns.
ULONG WakeMagicCount(WAKE_BLOCK& w)
{
    const ULONG armed = ReadOnce(w.MagicPacketCount);  // the OS's arm and disarm change it meanwhile
    if (armed != 0) {
        return armed;
    }
    KIRQL irql;
    KeAcquireSpinLock(&w.ReportLock, &irql);
    const ULONG kept = w.DisarmedMagicPacketCount;
    KeReleaseSpinLock(&w.ReportLock, irql);
    return kept;
}

// The OS pattern id of the pattern in `slot` during the sleep that woke the host; FALSE when the slot
// held none (neither installed now nor kept by the disarm).
BOOLEAN WakeSlotOsId(WAKE_BLOCK& w, ULONG slot, ULONG* id)
{
    const WOW_PATTERN_ENTRY& entry = w.WowPatterns[slot];
    if (entry.InUse == 1) {
        *id = entry.OsPatternId;
        return TRUE;
    }
    KIRQL irql;
    KeAcquireSpinLock(&w.ReportLock, &irql);
    const BOOLEAN kept = static_cast<BOOLEAN>(w.DisarmedSlotInUse[slot] == 1);
    *id = w.DisarmedOsPatternId[slot];
    KeReleaseSpinLock(&w.ReportLock, irql);
    return kept;
}

// Records the wake the word tells (first match wins); FALSE when it tells none.
BOOLEAN RecordWake(PMP_ADAPTER adapter, ULONG word)
{
    WAKE_BLOCK& w = adapter->Wake;
    ULONG sub = 0;
    ULONG index = 0;
    if ((word & kMagicBit) != 0) {
        sub = kSubReasonMagic;
        index = WakeMagicCount(w);
    } else if ((word & kPatternBits) != 0) {
        sub = kSubReasonPattern;
        index = (word >> 15) & 0xF;
    } else if ((word & kKind3Bit) != 0) {
        sub = kSubReasonKind3;
        index = kKind3Slot;
    } else if ((word & kKind4Bit) != 0) {
        sub = kSubReasonKind4;
        index = kKind4Slot;
    } else {
        return FALSE;
    }
    w.WakeReason = kWakeReasonPacket;
    w.WakeSubReason = sub;
    w.WakePatternIndex = index;
    return TRUE;
}

[[gnu::always_inline]] inline BOOLEAN WakeCheck(PMP_ADAPTER adapter, PRX_DMAQ_DESC record, ULONG offset)
{
    ULONG word = 0;
    // A word without any wake bit (every frame while nothing woke the host) is told by one test.
    if (adapter == nullptr || !WakeCapable(adapter) || !WakeWord(record, offset, &word) || !AnyWakeBit(word)) {
        return FALSE;
    }
    return RecordWake(adapter, word);
}

}  // namespace

BOOLEAN WoWLANWakePacketCheck(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    return WakeCheck(adapter, record, kOlderWakeWordOffset);
}

BOOLEAN Qz3501WoWLANWakePacketCheck(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    return WakeCheck(adapter, record, kArvel2xWakeWordOffset);
}

BOOLEAN WoWLANWakePacketValid(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    ULONG word = 0;
    return static_cast<BOOLEAN>(adapter != nullptr && WakeCapable(adapter) &&
                                WakeWord(record, kArvel2xWakeWordOffset, &word) && AnyWakeBit(word));
}

BOOLEAN WoWLANWakePacketProcess(PMP_ADAPTER adapter, const UCHAR* frame, ULONG length)
{
    if (adapter == nullptr || adapter->PortList[0] == nullptr || frame == nullptr) {
        return FALSE;
    }
    WAKE_BLOCK& w = adapter->Wake;
    ULONG& held = adapter->Ind.WakePacketLength;
    if (w.WakeReason != kWakeReasonPacket || held != 0 || length == 0 || length > kWakePacketMax ||
        length > sizeof(adapter->Ind.WakePacket) || length > sizeof(w.WakePacketCopy)) {
        return FALSE;
    }
    held = length;
    std::memcpy(adapter->Ind.WakePacket, frame, length);
    KIRQL irql;
    KeAcquireSpinLock(&w.ReportLock, &irql);
    std::memcpy(w.WakePacketCopy, frame, length);
    w.WakePacketCopyLength = length;
    KeReleaseSpinLock(&w.ReportLock, irql);
    (void)WOWLANPacketIndicateFunc(adapter, adapter->PortList[0]);
    return TRUE;
}

NTSTATUS WOWLANPacketIndicateFunc(PMP_ADAPTER adapter, PMP_PORT port)
{
    if (adapter == nullptr || port == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    WAKE_BLOCK& w = adapter->Wake;
    const ULONG reason = w.WakeReason;
    if (reason == 0 || reason == 2 || reason == 3) {
        return STATUS_NOT_SUPPORTED;  // not a wake the OS hears of
    }
    if (w.WakePatternIndex >= WOW_PATTERN_SLOTS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "wake reason: pattern index %u", static_cast<unsigned>(w.WakePatternIndex));
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG length = adapter->Ind.WakePacketLength;
    KIRQL irql;
    if (length == 0) {
        KeAcquireSpinLock(&w.ReportLock, &irql);
        w.Report.Class = 0;
        w.Report.Code = reason;
        w.Report.PatternId = 0;
        KeReleaseSpinLock(&w.ReportLock, irql);
        WdiEventIndicateWowWakeReason(adapter, port, reason, nullptr, 0, 0);
        return STATUS_SUCCESS;
    }
    const ULONG sub = w.WakeSubReason;
    if (sub == kSubReasonPattern || sub == kSubReasonKind3 || sub == kSubReasonKind4) {
        ULONG osId = 0;
        if (!WakeSlotOsId(w, w.WakePatternIndex, &osId)) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_POWER, "wake reason: pattern slot %u not in use",
                     static_cast<unsigned>(w.WakePatternIndex));
            return STATUS_NOT_FOUND;
        }
        w.WakePatternIndex = osId;
    } else if (sub == kSubReasonMagic) {
        w.WakePatternIndex = WakeMagicCount(w);
    }
    // What the NetAdapterCx report of the disarm tells, beside the packet's second copy.
    KeAcquireSpinLock(&w.ReportLock, &irql);
    w.Report.Class = sub;
    w.Report.Code = reason;
    w.Report.PatternId = w.WakePatternIndex;
    KeReleaseSpinLock(&w.ReportLock, irql);
    const ULONG bounded = length <= sizeof(adapter->Ind.WakePacket) ? length : sizeof(adapter->Ind.WakePacket);
    WdiEventIndicateWowWakeReason(adapter, port, reason, adapter->Ind.WakePacket, bounded, w.WakePatternIndex);
    WoWLANForgetDisarmedPatterns(adapter);
    return STATUS_SUCCESS;
}

VOID WoWLANKeepDisarmedPatterns(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    WAKE_BLOCK& w = adapter->Wake;
    KIRQL irql;
    KeAcquireSpinLock(&w.ReportLock, &irql);
    for (ULONG slot = 0; slot < WOW_PATTERN_SLOTS; ++slot) {
        w.DisarmedSlotInUse[slot] = w.WowPatterns[slot].InUse;
        w.DisarmedOsPatternId[slot] = w.WowPatterns[slot].OsPatternId;
    }
    w.DisarmedMagicPacketCount = ReadOnce(w.MagicPacketCount);
    KeReleaseSpinLock(&w.ReportLock, irql);
}

VOID WoWLANForgetDisarmedPatterns(PMP_ADAPTER adapter)
{
    if (adapter == nullptr) {
        return;
    }
    WAKE_BLOCK& w = adapter->Wake;
    KIRQL irql;
    KeAcquireSpinLock(&w.ReportLock, &irql);
    std::memset(w.DisarmedSlotInUse, 0, sizeof(w.DisarmedSlotInUse));
    std::memset(w.DisarmedOsPatternId, 0, sizeof(w.DisarmedOsPatternId));
    w.DisarmedMagicPacketCount = 0;
    KeReleaseSpinLock(&w.ReportLock, irql);
}

VOID WowRxRingResumeFunc(PVOID systemSpecific1, PMP_PORT port, PPLATFORM_TIMER timer, PVOID systemSpecific3)
{
    UNREFERENCED_PARAMETER(systemSpecific1);
    UNREFERENCED_PARAMETER(timer);
    UNREFERENCED_PARAMETER(systemSpecific3);
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr) {
        return;
    }
    AdapterClearFlag(adapter, ADAPTER_FLAG_LOW_POWER_RETURN, __func__);
    if (adapter->RegistryBlock.TxRxThreadMode) {
        if (adapter->HifContext != nullptr) {
            NdisSetEvent(&adapter->HifContext->RxThread[0].WakeEvent);
        }
    } else {
        (void)N6PciProcRxDonePkt(adapter, 0);
    }
}
