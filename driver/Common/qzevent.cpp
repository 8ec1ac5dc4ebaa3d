// Firmware event reception and dispatch.
#include "Common/qzevent.h"
#include "Common/byteorder.h"

#include "Common/nic_uni_cmd_event.h"
#include "Common/qzcmd.h"
#include "Common/qzevent_handlers.h"
#include "hal/chips/qzarvel2x.h"
#include "hal/common/hal_chip.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommonioctl.h"
#include "platform/ndiscommon/trace.h"

// Takes each firmware event from its receive buffer to the code that acts on it.
// RecvProcessFwEvent bounds the received length, picks the boot ROM or run-time dialect by the
// adapter's FwDownloaded flag and then frees the record. Both dialect handlers pass CheckedHeader
// first, switch on the event id and, unless they return early, offer the event to the command
// queue so that a waiting command can complete. Unified events of the third generation leave the
// run-time handler for RamModeUniEventHandler. The run-time switch does not consult this table; it
// serves lookups through FwEventGetHandler.
const FW_EVENT_HANDLER_ENTRY FwEventHandlerTable[FW_EVENT_HANDLER_TABLE_ROWS] = {
    {0xED, ProcessLayer0ExtMagicEvent},
    {0x10, ProcessChPrivilegeEvent},
    {0x07, ProcessSleepyInfoEvent},
    {0x11, ProcessBssAbsencePresenceEvent},
    {0x0F, ProcessTxDoneEvent},
    {0x05, ProcessAccessReg},
    {0x27, ProcessFwLogEvent},
    {0x2E, ProcessTxAddBA},
    {0x0A, ProcessRxAddBA},
    {0x0B, ProcessRxDelBA},
    {0x13, ProcessBssBeaconTimeout},
    {0x19, ProcessAPClientAgeout},
    {0x24, ProcessAddKeyDone},
    {0x02, ProcessLinkQualityEvent},
    {0x21, ProcessStaStatisticsEvent},
    {0x44, ProcessGetChipReq},
    {0x61, ProcessCsaDoneEvent},
    {0xF6, ProcessHifControlEvent},
    {0x5B, ProcessWoWWakeReasonEvent},
};
// The array size is fixed by the same macro, so a surplus row fails to compile, while a removed
// row leaves a zero entry at the end unless the macro is lowered too.
const ULONG FwEventHandlerTableCount = FW_EVENT_HANDLER_TABLE_ROWS;

namespace {

// The trace prints the value the interlocked increment returned, so each message carries its own
// number even when drops are counted concurrently.
void CountDropped(PMP_ADAPTER adapter, PCSTR what, ULONG value, ULONG limit)
{
    LONG count = InterlockedIncrement(&adapter->FwEvent.FwEventShortCount);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "firmware event dropped: %s (%u, limit %u); %d dropped", what,
             static_cast<unsigned>(value), static_cast<unsigned>(limit), static_cast<int>(count));
}

// Kept apart from the dropped count: such an event was well formed, merely without a case here,
// and is still offered to the command queue afterwards.
void CountUnknown(PMP_ADAPTER adapter, PCSTR dialect, ULONG eventId)
{
    LONG count = InterlockedIncrement(&adapter->FwEvent.FwEventUnknownCount);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s event 0x%02X has no handler; %d unknown", dialect,
             static_cast<unsigned>(eventId), static_cast<int>(count));
}

// The event header after the receive descriptor, when the received bytes hold the descriptor and a
// header of at least `minimum` bytes and the header's length claims no more than was received.
PUCHAR CheckedHeader(PMP_ADAPTER adapter, PUCHAR buffer, ULONG receivedLength, ULONG minimum, PULONG headerLength)
{
    const ULONG rxd = FwEventRxdLength(adapter);
    // This test must come first: it makes the 16-bit length readable and keeps receivedLength -
    // rxd below from wrapping. A run-time event with a 32-byte descriptor needs at least 32 + 12 =
    // 44 bytes.
    if (buffer == nullptr || receivedLength < rxd + minimum) {
        CountDropped(adapter, "shorter than descriptor and header", receivedLength, rxd + minimum);
        return nullptr;
    }
    PUCHAR header = buffer + rxd;
    const ULONG length = ReadLe16(header);
    // With 60 bytes received and a 32-byte descriptor, 28 remain, so a run-time length of 12 to 28
    // passes and 29 is dropped. The lower bound lets callers subtract their header length without
    // wrapping.
    if (length < minimum || length > receivedLength - rxd) {
        CountDropped(adapter, "header length outside the received bytes", length, receivedLength - rxd);
        return nullptr;
    }
    *headerLength = length;
    return header;
}

// Stores with release order, so writes made earlier are visible to a reader that loads the new
// value with acquire. T is deduced from both arguments, so the value must have exactly the field's
// type.
template <typename T>
void Publish(T* field, T value)
{
    __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

}  // namespace

// The result is null for an id without a row, so it has to be tested before it is called. The
// whole ULONG is compared: 0x110 does not match the row 0x10.
FW_EVENT_HANDLER FwEventGetHandler(ULONG eventId)
{
    for (ULONG i = 0; i < FwEventHandlerTableCount; ++i) {
        if (FwEventHandlerTable[i].EventId == eventId) {
            return FwEventHandlerTable[i].Handler;
        }
    }
    return nullptr;
}

// The default branch also takes in a group value that has no case of its own, giving it the
// 24-byte descriptor.
ULONG FwEventRxdLength(PMP_ADAPTER adapter)
{
    switch (QzCmdChipGroup(adapter)) {
    case FW_CHIP_GROUP_OLDER:
        return FW_EVENT_RXD_LENGTH_OLDER;
    case FW_CHIP_GROUP_ARVEL3X:
        return FW_EVENT_RXD_LENGTH_ARVEL3X;
    default:
        return FW_EVENT_RXD_LENGTH_ARVEL2X;
    }
}

// Owns the record from the null check on: every later path ends in RxDmaqFree, including a refused
// length. The return value is 0 for a refused or dropped event and for one without a handler.
UCHAR RecvProcessFwEvent(PMP_ADAPTER adapter, PRX_DMAQ_DESC record)
{
    if (adapter == nullptr || record == nullptr) {
        return 0;
    }
    UCHAR handled = 0;
    // CheckedHeader trusts receivedLength as the limit of the buffer, so a length above BufferSize
    // has to be stopped here, before either dialect reads anything.
    if (record->BufferVa == nullptr || record->ReceivedLength > record->BufferSize) {
        CountDropped(adapter, "received length beyond the buffer", record->ReceivedLength, record->BufferSize);
    } else if (__atomic_load_n(&adapter->FwDownloaded, __ATOMIC_ACQUIRE)) {
        // The acquire load of the flag keeps the reads made while handling this event from moving
        // ahead of it.
        handled = RamModeEventHandler(adapter, record->BufferVa, record->ReceivedLength);
    } else {
        handled = RomModeEventHandler(adapter, record->BufferVa, record->ReceivedLength);
    }
    // The free comes after the dispatch because headers, views and payloads are pointers into this
    // buffer. A handler that needs the data later must copy it before it returns.
    RxDmaqFree(adapter, record);
    return handled;
}

UCHAR RamModeEventHandler(PMP_ADAPTER adapter, PUCHAR buffer, ULONG receivedLength)
{
    ULONG headerLength = 0;
    PUCHAR header = CheckedHeader(adapter, buffer, receivedLength, FW_EVENT_HEADER_LENGTH, &headerLength);
    if (header == nullptr) {
        return 0;
    }
    auto* fields = reinterpret_cast<PFW_EVENT_HEADER>(header);
    // The view begins 16 bytes before the header, which is buffer offset 0, 8 or 16 for
    // descriptors of 16, 24 or 32 bytes. It therefore stays inside the buffer, and the payload is
    // at view offset 28 in each case.
    PUCHAR view = header - FW_EVENT_VIEW_HEADER_OFFSET;
    const FW_CHIP_GROUP group = QzCmdChipGroup(adapter);
    // The option bit counts only on the third generation. The unified handler takes over
    // completely: the switch and the command completion at the end of this function are not
    // reached for such an event.
    if (group == FW_CHIP_GROUP_ARVEL3X && (fields->Option & FW_EVENT_OPTION_UNIFIED) != 0) {
        return RamModeUniEventHandler(adapter, header, headerLength);
    }
    // This return also skips the command queue, so a packet of another type cannot complete a
    // waiting command.
    if (group == FW_CHIP_GROUP_OLDER && fields->PacketType != FW_EVENT_PACKET_TYPE_OLDER) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "event packet type 0x%04X is not an event",
                 static_cast<unsigned>(fields->PacketType));
        return 0;
    }

    const UCHAR eventId = fields->EventId;
    PUCHAR payload = header + FW_EVENT_HEADER_LENGTH;
    // Cannot wrap, because CheckedHeader accepted no length below the 12 header bytes; a header
    // without payload gives 0.
    const ULONG payloadLength = headerLength - FW_EVENT_HEADER_LENGTH;
    UCHAR handled = 1;
    switch (eventId) {
    case 0x01: ProcessNicCapabilityEvent(adapter, payload, payloadLength); break;
    case 0x02: ProcessLinkQualityEvent(adapter, view); break;
    case 0x05: ProcessAccessReg(adapter, view); break;
    case 0x07: ProcessSleepyInfoEvent(adapter, view); break;
    case 0x0A: ProcessRxAddBA(adapter, view); break;
    case 0x0B: ProcessRxDelBA(adapter, view); break;
    // Nothing to do for this id, but it needs its case: it counts as handled rather than unknown
    // and still reaches the command queue. The same holds for 0x3C.
    case 0x0C: break;
    case 0x0D: ProcessScanDoneEvent(adapter, payload, payloadLength, 1); break;
    case 0x0F: ProcessTxDoneEvent(adapter, view); break;
    case 0x10: ProcessChPrivilegeEvent(adapter, view); break;
    case 0x11: ProcessBssAbsencePresenceEvent(adapter, view); break;
    case 0x13: ProcessBssBeaconTimeout(adapter, view); break;
    case 0x19: ProcessAPClientAgeout(adapter, view); break;
    // The three ids share one handler, which is given the id to tell them apart and no payload.
    case 0x1B:
    case 0x71:
    case 0x72: ProcessWowEvent(adapter, eventId); break;
    case 0x21:
        // The chip's statistics operations get the header: its length (header and payload) and
        // the payload behind it.
        if (HalCallOptional(adapter->HalOps.ProcessStaStatistics, adapter, header) == STATUS_NOT_SUPPORTED) {
            // Runs only when the chip's operation answers STATUS_NOT_SUPPORTED; any other status,
            // a failure included, leaves it out. It takes the view, whereas the chip operation
            // takes the header.
            ProcessStaStatisticsOri(adapter, view);
        }
        break;
    case 0x23: ProcessNLOEvent(adapter, view); break;
    case 0x24: ProcessAddKeyDone(adapter, view); break;
    case 0x27: ProcessFwLogEvent(adapter, view); break;
    case 0x2E: ProcessTxAddBA(adapter, view); break;
    case 0x3C: break;
    case 0x44: ProcessGetChipReq(adapter, view); break;
    case 0x61: ProcessCsaDoneEvent(adapter, view); break;
    case 0x62: ProcessWoWWakeReasonEvent(adapter, view); break;
    case 0x7C: ProcessCoexCtrl(adapter, view); break;
    case 0xCD: ProcessWlanInfo(adapter, view); break;
    case 0xCE:
        // The same fallback pattern as for 0x21, except that the fallback here also takes the
        // header and not the view.
        if (HalCallOptional(adapter->HalOps.ProcessGetMIBInfoEvent, adapter, header) == STATUS_NOT_SUPPORTED) {
            AsicArvel2xProcessGetMIBInfoEvent(adapter, header);
        }
        break;
    case 0xDA: ProcesPcieEnteredLinkStateCounterEvent(adapter, view); break;
    case 0xEC: ProcessChipCapabilityEvent(adapter, view); break;
    case 0xED: ProcessLayer0ExtMagicEvent(adapter, view); break;
    case 0xF0: ProcessAssertDumpEvent(adapter, view, payload, payloadLength); break;
    case 0xF6: ProcessHifControlEvent(adapter, view); break;
    // Unlike the other cases this one gets the whole buffer, receive descriptor included, with the
    // received length instead of the header's.
    case 0xFD: ProcessInitEventCmdResult(adapter, buffer, receivedLength); break;
    default:
        handled = 0;
        CountUnknown(adapter, "RAM-mode", eventId);
        break;
    }
    // Handled or not, the event may answer a waiting command.
    (void)QzCmdEventCompleteWaitingFwCmd(adapter, eventId, view, FW_CMD_SLOT_NONE, STATUS_SUCCESS, FALSE);
    // Says only whether the switch has an action or an empty case for the id, not whether the
    // handler succeeded or a command was completed.
    return handled;
}

// The fields are read by offset instead of through FW_EVENT_HEADER, since only 8 of that
// structure's 12 bytes are certain to be present in this dialect.
UCHAR RomModeEventHandler(PMP_ADAPTER adapter, PUCHAR buffer, ULONG receivedLength)
{
    ULONG headerLength = 0;
    PUCHAR header = CheckedHeader(adapter, buffer, receivedLength, FW_ROM_EVENT_HEADER_LENGTH, &headerLength);
    if (header == nullptr) {
        return 0;
    }
    const UCHAR eventId = header[4];
    const PUCHAR payload = header + FW_ROM_EVENT_HEADER_LENGTH;
    const ULONG payloadLength = headerLength - FW_ROM_EVENT_HEADER_LENGTH;
    const FW_CHIP_GROUP group = QzCmdChipGroup(adapter);

    // The payload bytes an event's action reads; a shorter event is dropped before it is acted on
    // or offered to the command queue.
    ULONG needed = 0;
    // The sizes and chip groups here must match the reads in the second switch; a case that reads
    // more payload needs its minimum raised here. Event 0x02 with header length 15 has 7 payload
    // bytes and is dropped on the newer groups, while length 16 passes.
    switch (eventId) {
    case 0x01:
    case 0x04:
        needed = 1;
        break;
    case 0x02:
    case 0x06:
        needed = group != FW_CHIP_GROUP_OLDER ? 8 : 0;
        break;
    case 0x08:
        needed = group == FW_CHIP_GROUP_ARVEL3X ? 8 : 0;
        break;
    default:
        break;
    }
    // Returning here keeps a truncated answer from completing the command that waits for it.
    if (payloadLength < needed) {
        CountDropped(adapter, "ROM event payload too short", payloadLength, needed);
        return 0;
    }

    UCHAR handled = 1;
    switch (eventId) {
    case 0x01:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "ROM command result: status %u", static_cast<unsigned>(payload[0]));
        if (payload[0] == 6) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "ROM command result 6");
        }
        break;
    case 0x02:
        if (group != FW_CHIP_GROUP_OLDER) {
            const ULONG address = ReadLe32(payload);
            const ULONG value = ReadLe32(payload + 4);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "ROM register read 0x%08X = 0x%08X", static_cast<unsigned>(address),
                     static_cast<unsigned>(value));
            // Each register read is traced, but only the answer for the version address is kept.
            if (address == FW_ROM_VERSION_ADDRESS) {
                Publish(&adapter->FwEvent.RomVersionWord, value);
            }
        }
        break;
    case 0x03:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "ROM event 3");
        // Reported as not handled, yet not counted as unknown, and the command queue is still
        // offered the id.
        handled = 0;
        break;
    case 0x04:
        Publish(&adapter->FwEvent.PatchSemaphoreStatus, payload[0]);
        break;
    case 0x06:
        if (group != FW_CHIP_GROUP_OLDER) {
            Publish(&adapter->FwEvent.BtPatchStatus, payload[0]);
            // The value sits in payload bytes 4 to 7 and bytes 1 to 3 are skipped, hence the
            // minimum of eight bytes.
            Publish(&adapter->FwEvent.BtPatchValue, ReadLe32(payload + 4));
        }
        break;
    case 0x08:
        if (group == FW_CHIP_GROUP_ARVEL3X) {
            // The address is taken only when byte 0 is 1 and byte 1 is 0; any other pair leaves
            // the published one as it was.
            if (payload[1] == 0 && payload[0] == 1) {
                Publish(&adapter->FwEvent.FwLogBaseAddress, ReadLe32(payload + 4));
            } else {
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "ROM log-base answer %u/%u ignored",
                         static_cast<unsigned>(payload[0]), static_cast<unsigned>(payload[1]));
            }
        }
        break;
    default:
        handled = 0;
        CountUnknown(adapter, "ROM-mode", eventId);
        break;
    }
    (void)QzCmdEventCompleteWaitingFwCmd(adapter, eventId, nullptr, FW_CMD_SLOT_NONE, STATUS_SUCCESS, FALSE);
    // The command queue got a null view above, because the view's offsets assume the 12-byte
    // header, which a boot ROM event does not have.
    return handled;
}
