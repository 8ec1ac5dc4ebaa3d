// The unified command format: the translation of legacy requests, and the unified event dispatch.
#include "Common/nic_uni_cmd_event.h"

#include "Common/byteorder.h"
#include "Common/fwsettings.h"
#include "Common/nic_uni_cmd_builder.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/qzevent_handlers.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon_adapter.h"
#include "platform/ndiscommon/shared_field.h"
#include "platform/ndiscommon/trace.h"

// Translates between the driver's legacy command and event formats and the unified ones the
// firmware uses. Outbound, QzCmdSendSetQueryCmdHelper finds a route by legacy id, lets its builder
// append entries to a request, sends them in order and frees them. Inbound, RamModeUniEventHandler
// checks an event, runs the handler of its row and then completes the command waiting for that
// event. Many handlers walk the event's TLVs and rebuild legacy records for the existing legacy
// handlers, while others update adapter state directly. Records come from the stack, the pool or
// one shared reserve buffer, so a built record must be released on each path.
#define ROUTE(cmd, uni, ext, builder) {cmd, uni, ext, builder, #builder}

// Row order matters: the lookup takes the first match. Row 39 carries the extended id its legacy
// sender passes although 0xB1 is no extended command; the extended lookup never selects it.
const UNI_CMD_ROUTE UniCmdRouteTable[UNI_CMD_ROUTE_ROWS] = {
    ROUTE(0x8A, 0x0E, 0, nicUniCmdNicCapability),
    ROUTE(0x02, 0x0B, 0, nicUniCmdWsysFwBasicConfig),
    ROUTE(0xC0, 0x0D, 0, nicUniCmdAccessReg),
    ROUTE(0x28, 0x28, 0, nicUniCmdSetMbmc),
    ROUTE(0xCA, 0x0E, 0, nicUniCmdChipCfg),
    ROUTE(0xC5, 0x0B, 0, nicUniCmdWsysFwLog2Host),
    ROUTE(0x0F, 0x15, 0, nicUniCmdSetDomain),
    ROUTE(0x5D, 0x2C, 0, nicUniCmdSetCountryPwrLimitPerRate),
    ROUTE(0x70, 0x0E, 0, nicUniCmdCustomerCfg),
    ROUTE(0x11, 0x01, 0, nicUniCmdBssActivateCtrl),
    ROUTE(0x03, 0x16, 0, nicUniCmdScanReqV2),
    ROUTE(0x1B, 0x16, 0, nicUniCmdScanCancel),
    ROUTE(0x1C, 0x27, 0, nicUniCmdChPrivilege),
    ROUTE(0x05, 0x02, 0, nicUniCmdPowerSaveMode),
    ROUTE(0x17, 0x02, 0, nicUniCmdPmDisable),
    ROUTE(0x12, 0x02, 0, nicUniCmdSetBssInfo),
    ROUTE(0x16, 0x02, 0, nicUniCmdPmEnable),
    ROUTE(0x19, 0x02, 0, nicUniCmdSetBssRlm),
    ROUTE(0x18, 0x02, 0, nicUniCmdBcnContent),
    ROUTE(0x1E, 0x02, 0, nicUniCmdSetWmmPsTestParams),
    ROUTE(0x15, 0x81, 0, nicUniCmdNotSupport),
    ROUTE(0x14, 0x03, 0, nicUniCmdRemoveStaRec),
    ROUTE(0x13, 0x03, 0, nicUniCmdUpdateStaRec),
    ROUTE(0x07, 0x03, 0, nicUniCmdInstallKey),
    ROUTE(0x08, 0x03, 0, nicUniCmdInstallDefaultKey),
    ROUTE(0x1D, 0x04, 0, nicUniCmdUpdateEdcaSet),
    ROUTE(0x0A, 0x08, 0, nicUniCmdSetRxFilter),
    ROUTE(0x81, 0x23, 0, nicUniCmdGetLinkQuality),
    ROUTE(0x85, 0x23, 0, nicUniCmdGetStaStatistics),
    ROUTE(0x61, 0x16, 0, nicUniCmdSchedScanEnable),
    ROUTE(0x62, 0x16, 0, nicUniCmdSchedScanReq),
    ROUTE(0xC4, 0x0E, 0, nicUniCmdSwDbgCtrl),
    ROUTE(0x58, 0x05, 0, nicUniCmdSetSuspendMode),
    ROUTE(0x04, 0x0F, 0, nicUniCmdPowerCtrl),
    ROUTE(0xFC, 0x24, 0, nicUniCmdSetMonitor),
    ROUTE(0x2A, 0x2F, 0, nicUniCmdSetFixRate),
    ROUTE(0x2B, 0x38, 0, nicUniCmdSetPpCap),
    ROUTE(0x79, 0x27, 0, nicUniCmdCnmGetInfo),
    ROUTE(0xB1, 0x25, 0xA8, nicUniCmdUpdateSrParams),
    ROUTE(0xB0, 0x43, 0, nicUniCmdUpdateMuEdca),
    ROUTE(0xF6, 0x07, 0, nicUniCmdHifCtrl),
    ROUTE(0xC1, 0x0A, 0, nicUniCmdSetMultiAddr),
    ROUTE(0xED, 0x2D, 0x21, nicUniCmdEfuseBufferMode),
    ROUTE(0xED, 0x14, 0x94, nicUniCmdTwtArgtUpdate),
    ROUTE(0xED, 0x33, 0x1E, nicUniCmdBFAction),
    ROUTE(0xED, 0x13, 0x81, nicUniCmdSerAction),
    ROUTE(0xED, 0x1A, 0x3C, nicUniCmdGetTsf),
    ROUTE(0xED, 0x25, 0xA8, nicUniCmdSR),
    ROUTE(0xED, 0x7B, 0xBF, nicUniCmdBtCtrl),
    ROUTE(0x93, 0x49, 0, nicUniCmdSetIcsSniffer),
    ROUTE(0x8F, 0x19, 0, nicUniCmdRddOnOffCtrl),
    ROUTE(0x7E, 0x44, 0, nicUniCmdPerfInd),
    ROUTE(0xED, 0x2D, 0x01, nicUniCmdEfuseAccess),
    ROUTE(0xED, 0x2D, 0x4F, nicUniCmdEfuseFreeBlock),
};

#undef ROUTE

namespace {

// The acquire order keeps later reads from moving ahead of the flag's load.
UCHAR UniCmdEventLoadByte(const UCHAR* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

}  // namespace

// ================================================================================================
// translation of legacy requests
// ================================================================================================
LONG nicUniCmdFindRoute(UCHAR cmdId, UCHAR extCmdId)
{
    // Command 0xB1 with extended id 0xA8 is not extended, so it is matched by command id alone and
    // reaches nicUniCmdUpdateSrParams. An extended command with the same 0xA8 has to match both
    // ids and reaches nicUniCmdSR.
    const BOOLEAN extended = cmdId == FW_CMD_ID_EXTENDED && extCmdId != 0;
    for (ULONG i = 0; i < UNI_CMD_ROUTE_ROWS; ++i) {
        const UNI_CMD_ROUTE& row = UniCmdRouteTable[i];
        // A row without a unified id cannot be selected, so its legacy command counts as unrouted
        // unless a later row matches.
        if (row.UniCmdId == UNI_CMD_ID_NONE) {
            continue;
        }
        if (extended ? row.CmdId == FW_CMD_ID_EXTENDED && row.ExtCmdId == extCmdId : row.CmdId == cmdId) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

// Allocates the entry and its payload as one zeroed block. Returns null without a port or adapter,
// for a payload above 0xFFFF bytes, or when memory runs out. The caller owns the entry until
// nicUniCmdAppendEntry hands it to a request.
PUNI_CMD_ENTRY nicUniCmdAllocEntry(PMP_PORT port, UCHAR uniCmdId, ULONG payloadLength)
{
    PMP_ADAPTER adapter = port != nullptr ? port->Adapter : nullptr;
    if (adapter == nullptr || payloadLength > 0xFFFF) {
        return nullptr;
    }
    const ULONG size = static_cast<ULONG>(sizeof(UNI_CMD_ENTRY)) + payloadLength;
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV54) != STATUS_SUCCESS || block == nullptr) {
        return nullptr;
    }
    PlatformZeroMemory(block, size);
    auto* entry = static_cast<PUNI_CMD_ENTRY>(block);
    InitializeListHead(&entry->Link);
    entry->CmdId = uniCmdId;
    entry->PayloadLength = payloadLength;
    // The payload starts right behind the entry structure, so freeing the entry frees both.
    entry->Payload = reinterpret_cast<PUCHAR>(entry + 1);
    // An entry expects no answer unless its builder sets another tag.
    entry->AnswerTag = UNI_CMD_NO_ANSWER_TAG;
    // Kept because PlatformFreeMemory needs the size again, and the payload length alone does not
    // give it.
    entry->AllocSize = size;
    return entry;
}

void nicUniCmdFreeEntry(PUNI_CMD_ENTRY entry)
{
    // Accepts null, so error paths need no test of their own.
    if (entry != nullptr) {
        PlatformFreeMemory(entry, entry->AllocSize);
    }
}

void nicUniCmdAppendEntry(PUNI_CMD_REQUEST request, PUNI_CMD_ENTRY entry)
{
    // From here on the request owns the entry, and nicUniCmdFreeEntries releases it. The list
    // keeps the order of appending, which is also the order of sending.
    InsertTailList(&request->EntryList, &entry->Link);
    ++request->EntryCount;
}

void nicUniCmdFreeEntries(PUNI_CMD_REQUEST request)
{
    while (!IsListEmpty(&request->EntryList)) {
        // The entry is unlinked before it is freed, because the link lies inside the freed block.
        PLIST_ENTRY link = RemoveHeadList(&request->EntryList);
        nicUniCmdFreeEntry(CONTAINING_RECORD(link, UNI_CMD_ENTRY, Link));
    }
    request->EntryCount = 0;
}

NTSTATUS QzCmdSendSetQueryCmdHelper(PMP_PORT port, UCHAR cmdId, UCHAR cmdClass, UCHAR extCmdId, UCHAR setQuery,
                                    UCHAR flags, const void* payload, USHORT length, FW_CMD_CALLBACK callback,
                                    ULONG64 callbackContext, ULONG callbackArgument)
{
    // The request lives on this stack frame, so builders must not keep a pointer to it.
    UNI_CMD_REQUEST request;
    PlatformZeroMemory(&request, sizeof(request));
    InitializeListHead(&request.EntryList);
    if (port == nullptr || port->Adapter == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "unified command for 0x%02X without a port", static_cast<unsigned>(cmdId));
        return STATUS_UNSUCCESSFUL;
    }
    PMP_ADAPTER adapter = port->Adapter;
    // A firmware that sent an assert dump takes no command until the error recovery.
    if (UniCmdEventLoadByte(&adapter->FwCmd.RecoveryInProgress) || UniCmdEventLoadByte(&adapter->FwCmd.CmdTimeout) ||
        UniCmdEventLoadByte(&adapter->FwDump.FwAsserted)) {
        // The flags are loaded again for the trace, so it can show values that changed after the
        // test above.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD,
                 "unified command for 0x%02X refused: recovery %u, command time-out %u, firmware asserted %u",
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(UniCmdEventLoadByte(&adapter->FwCmd.RecoveryInProgress)),
                 static_cast<unsigned>(UniCmdEventLoadByte(&adapter->FwCmd.CmdTimeout)),
                 static_cast<unsigned>(UniCmdEventLoadByte(&adapter->FwDump.FwAsserted)));
        return STATUS_UNSUCCESSFUL;
    }
    // The returns up to here need no cleanup, as no entry exists before the builder runs.
    const LONG row = nicUniCmdFindRoute(cmdId, extCmdId);
    if (row < 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command 0x%02X/0x%02X (class 0x%02X) has no unified route",
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(extCmdId), static_cast<unsigned>(cmdClass));
        return STATUS_NOT_SUPPORTED;
    }
    const UNI_CMD_ROUTE& route = UniCmdRouteTable[row];
    request.CmdId = cmdId;
    request.ExtCmdId = extCmdId;
    request.SetQuery = setQuery;
    // Flags 5 and 13 are the two that ask for a response; any other value gives 0.
    request.NeedResp = flags == 5 || flags == 13 ? 1 : 0;
    request.Flags = flags;
    request.Callback = callback;
    // A null payload forces the length to 0, so a builder that checks the length does not read
    // through the null pointer.
    request.PayloadLength = payload != nullptr ? length : 0;
    // Borrowed from the caller for the duration of this call; the entries carry payloads of their
    // own.
    request.Payload = static_cast<const UCHAR*>(payload);
    request.CallbackContext = callbackContext;
    request.CallbackArgument = callbackArgument;

    NTSTATUS status = route.Builder(port, &request);
    if (status != STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s refused command 0x%02X/0x%02X: 0x%08X", route.BuilderName,
                 static_cast<unsigned>(cmdId), static_cast<unsigned>(extCmdId), static_cast<unsigned>(status));
        // A builder may have appended entries before it refused; they are freed and none of them
        // is sent.
        nicUniCmdFreeEntries(&request);
        return status;
    }
    // Every entry is sent even when an earlier one failed; the caller learns of the first failure
    // (a later success must not hide it).
    NTSTATUS result = STATUS_SUCCESS;
    // The list is walked without unlinking, since the entries are released together after the
    // loop.
    for (PLIST_ENTRY link = request.EntryList.Flink; link != &request.EntryList; link = link->Flink) {
        PUNI_CMD_ENTRY entry = CONTAINING_RECORD(link, UNI_CMD_ENTRY, Link);
        // Entries differ in command id, payload and answer tag, but share the callback and its
        // context. A callback on a request with several entries can therefore be handed to several
        // sends.
        NTSTATUS sent = QzCmdSendSetQueryUniCmdAdv(port, entry->CmdId, request.SetQuery, request.NeedResp,
                                                   request.Flags, request.Callback, entry->PayloadLength,
                                                   entry->Payload, request.CallbackContext,
                                                   request.CallbackArgument, entry->AnswerTag);
        if (sent != STATUS_SUCCESS) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified command 0x%02X of legacy 0x%02X: 0x%08X",
                     static_cast<unsigned>(entry->CmdId), static_cast<unsigned>(cmdId), static_cast<unsigned>(sent));
            if (result == STATUS_SUCCESS) {
                result = sent;
            }
        }
    }
    // Runs after success and failure alike, so the payloads must not be needed once the sends have
    // returned.
    nicUniCmdFreeEntries(&request);
    return result;
}

// ================================================================================================
// unified events
// ================================================================================================
const UNI_EVENT_ROUTE UniEventRouteTable[UNI_EVENT_ROUTE_ROWS] = {
    {0x01, nicUniCmdEventResultToHif},
    {0x43, nicUniCmdEventQueryNicCapabilityV2},
    {0x04, nicUniEventFwLog2Host},
    {0x0E, nicUniEventScanDone},
    {0x27, nicUniCmdEventChMngrHandleChEvent},
    {0x06, nicUniCmdEventQueryMcrRead},
    {0x23, nicUniCmdEventStatistics},
    {0x07, nicUniCmdEventQueryChipCfg},
    {0x2D, nicUniEventStatusToHost},
    {0x0B, nicUniEventSleepNotify},
    {0x29, nicUniEventBssIsAbsence},
    {0x2C, nicUniEventBaOffload},
    {0x0C, nicUniEventBeaconTimeout},
    {0x1C, nicUniEventSap},
    {0x12, nicUniEventAddKeyDone},
    {0x09, nicUniEventCountdown},
    {0x0F, nicUniEventStaRec},
    {0x53, nicUniEventBssER},
    {0x03, nicUniEventHifCtrl},
    {0x5B, nicUniEventWow},
    {0x33, nicUniCmdEventBF},
    {0x25, nicUniCmdEventQuerySRInfo},
    {0x0A, nicUniCmdEventCoreDump},
    {0x30, nicUniEventPhyIcsRawData},
    {0x28, nicUniEventDbdcCtrl},
    {0x7B, nicUniEventBtCtrl},
    {0x7C, nullptr},  // factory calibration: the dispatch treats it itself
    {0x80, nicUniEventRadioStatus},
    {0x48, nicUniEventEfuseCtrl},
    // The answer of the TSF query, which has an answer callback: handled only so that the waiting
    // command completes with the event.
    {0x1A, nicUniEventTsf},
};

namespace {

// Matches the row with the null handler; the dispatch must test for this id before it calls
// through the row.
constexpr UCHAR kEventIdFactCal = 0x7C;
// Number of zero bytes kept in front of the legacy header in a rebuilt record.
constexpr ULONG kViewPrefix = FW_EVENT_VIEW_HEADER_OFFSET;

// Reads the event id from header[4], so the caller must already know that at least five bytes are
// present.
void CountMalformed(PMP_ADAPTER adapter, const UCHAR* header, PCSTR what, ULONG value, ULONG limit)
{
    // InterlockedIncrement returns the new value, so the trace shows this event's own number even
    // when events are counted in parallel.
    LONG count = InterlockedIncrement(&adapter->UniEvent.UniEventMalformedCount);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified event 0x%02X: %s (%u, limit %u); %d malformed",
             static_cast<unsigned>(header[4]), what, static_cast<unsigned>(value), static_cast<unsigned>(limit),
             static_cast<int>(count));
}

void CountUnknownTag(PMP_ADAPTER adapter, const UCHAR* header, ULONG tag, ULONG tlvLength)
{
    // Kept apart from the malformed count: the TLV is well formed, but no translation uses its
    // tag.
    LONG count = InterlockedIncrement(&adapter->UniEvent.UniEventUnknownTagCount);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "unified event 0x%02X: tag 0x%02X of %u bytes not used; %d unused",
             static_cast<unsigned>(header[4]), static_cast<unsigned>(tag), static_cast<unsigned>(tlvLength),
             static_cast<int>(count));
}

// Walks the TLVs from byte 16 up to the event's checked length. A TLV is taken while its 4-byte
// header fits and its length (at least 4) fits in what remains; anything else ends the walk and is
// counted (unless `quiet`: a second walk of the same event). `visit` gets (tag, tlv, tlv length) and
// answers FALSE to end the walk.
template <typename Visit>
void WalkTlvs(PMP_ADAPTER adapter, PUCHAR header, ULONG length, Visit visit, BOOLEAN quiet = FALSE)
{
    ULONG offset = UNI_EVENT_TLV_OFFSET;
    while (offset < length) {
        const ULONG remaining = length - offset;
        // Between one and three leftover bytes cannot hold a TLV header, so its length field must
        // not be read.
        if (remaining < sizeof(UNI_TLV)) {
            if (!quiet) {
                CountMalformed(adapter, header, "bytes after the last TLV", remaining, sizeof(UNI_TLV));
            }
            return;
        }
        PUCHAR tlv = header + offset;
        const ULONG tlvLength = ReadLe16(tlv + 2);
        // A length below 4 would let the walk stall, since 0 would leave the offset unchanged.
        // With a 40-byte event, a 12-byte TLV at 16 leads to offset 28, where 12 bytes remain; a
        // length of 16 there ends the walk.
        if (tlvLength < sizeof(UNI_TLV) || tlvLength > remaining) {
            if (!quiet) {
                CountMalformed(adapter, header, "TLV length outside the event", tlvLength, remaining);
            }
            return;
        }
        // The visitor may read tlvLength bytes from tlv and no more, because that is all the
        // checks above cover.
        if (!visit(ReadLe16(tlv), tlv, tlvLength)) {
            return;
        }
        // No padding is assumed: the next TLV starts exactly where this one's length ends.
        offset += tlvLength;
    }
}

// A TLV shorter than the bytes its translation reads is skipped and counted.
BOOLEAN TlvHolds(PMP_ADAPTER adapter, const UCHAR* header, ULONG tlvLength, ULONG needed)
{
    // The walk itself guarantees just the 4-byte header, so a visitor calls this before it reads
    // fields. `needed` counts from the start of the TLV, header included.
    if (tlvLength < needed) {
        CountMalformed(adapter, header, "TLV shorter than its fields", tlvLength, needed);
        return FALSE;
    }
    return TRUE;
}

// Room on the stack for a rebuilt legacy event: every event of a fixed size (the largest, the scan
// done's record and the third generation's statistics, under 400 bytes) is rebuilt there, so that
// none of them depends on pool memory.
constexpr ULONG kLocalRecordRoom = 448;

// Records where the bytes came from, so that ReleaseLegacyRecord can give them back in the
// matching way.
enum class RecordPlace : UCHAR { None, Stack, Pool, Reserve };

// A legacy event record in the event-view form the legacy handlers take: 16 zero bytes, the legacy
// header, the payload.
struct LegacyRecord {
    // May point into Local of this same object, so a built record must not be copied or moved.
    PUCHAR Bytes = nullptr;
    ULONG Size = 0;
    RecordPlace Place = RecordPlace::None;
    // Left uninitialised; BuildLegacyRecord clears just the bytes the record uses.
    UCHAR Local[kLocalRecordRoom];
};

// An event whose record found no room (larger than the reserve, or the reserve in use): counted.
void CountLost(PMP_ADAPTER adapter, UCHAR legacyEventId, ULONG payloadLength)
{
    // Counts legacy records that could not be built, separately from malformed input, since the
    // event itself was in order.
    const LONG lost = InterlockedIncrement(&adapter->UniEvent.UniEventLostCount);
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "legacy event 0x%02X of %u payload bytes: no memory and no reserve; %d lost",
             static_cast<unsigned>(legacyEventId), static_cast<unsigned>(payloadLength), static_cast<int>(lost));
}

// Builds the record, zeroed with its header filled: on the stack when it fits, otherwise from the
// pool, and when the pool refuses in the adapter's reserve. FALSE only for an event too large for
// the reserve (or while the reserve holds another).
BOOLEAN BuildLegacyRecord(PMP_ADAPTER adapter, const UCHAR* uniHeader, UCHAR legacyEventId, UCHAR extEventId,
                          ULONG payloadLength, LegacyRecord* record)
{
    // The legacy length field has 16 bits and includes the header. This test keeps the sum within
    // the field and the size below from wrapping.
    if (payloadLength > 0xFFFF - FW_EVENT_HEADER_LENGTH) {
        return FALSE;
    }
    const ULONG size = payloadLength + kViewPrefix + FW_EVENT_HEADER_LENGTH;
    PUCHAR bytes = nullptr;
    RecordPlace place = RecordPlace::None;
    if (size <= kLocalRecordRoom) {
        bytes = record->Local;
        place = RecordPlace::Stack;
    } else {
        PVOID block = nullptr;
        // A failed allocation is not the end: the reserve is tried next.
        if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV54) == STATUS_SUCCESS && block != nullptr) {
            bytes = static_cast<PUCHAR>(block);
            place = RecordPlace::Pool;
        } else if (size <= UNI_EVENT_RESERVE_SIZE &&
                   InterlockedCompareExchange(&adapter->UniEvent.UniEventReserveBusy, 1, 0) == 0) {
            // The exchange from 0 to 1 gives the reserve to one holder at a time; it stays busy
            // until ReleaseLegacyRecord clears the flag.
            bytes = adapter->UniEvent.UniEventReserve;
            place = RecordPlace::Reserve;
        } else {
            return FALSE;
        }
    }
    // Handlers rely on this clearing: fields without a unified counterpart read as zero, and the
    // reserve may still hold an earlier event.
    PlatformZeroMemory(bytes, size);
    PUCHAR h = bytes + kViewPrefix;
    // The length counts the legacy header and the payload, but not the prefix in front.
    WriteLe16(h, payloadLength + FW_EVENT_HEADER_LENGTH);
    WriteLe16(h + 2, ReadLe16(uniHeader + 2));
    h[4] = legacyEventId;
    // Bytes 5, 6 and 11 keep their values and positions from the unified header; the header bytes
    // not written here stay zero.
    h[5] = uniHeader[5];
    h[6] = uniHeader[6];
    h[8] = extEventId;
    h[11] = uniHeader[11];
    record->Bytes = bytes;
    record->Size = size;
    record->Place = place;
    return TRUE;
}

void ReleaseLegacyRecord(PMP_ADAPTER adapter, LegacyRecord* record)
{
    // A stack record needs no action, as it ends with its LegacyRecord.
    if (record->Place == RecordPlace::Pool) {
        PlatformFreeMemory(record->Bytes, record->Size);
    } else if (record->Place == RecordPlace::Reserve) {
        // Clearing the flag must be the last use of the reserve, because another event may claim
        // it at once.
        InterlockedExchange(&adapter->UniEvent.UniEventReserveBusy, 0);
    }
    record->Bytes = nullptr;
    // With the place reset, a second release of the same record does nothing.
    record->Place = RecordPlace::None;
}

// Traces a rebuilt legacy event: its id and the first bytes of its payload.
void TraceLegacyRecord(const UCHAR* record)
{
    constexpr ULONG kShown = 40;
    const ULONG payloadLength = FwEventViewPayloadLength(record);
    const ULONG shown = payloadLength < kShown ? payloadLength : kShown;
    static const char kHex[] = "0123456789ABCDEF";
    // Two digits and a separator for each shown byte, plus one terminator: 40 * 3 + 1 = 121
    // characters.
    char text[kShown * 3 + 1];
    ULONG at = 0;
    for (ULONG i = 0; i < shown; ++i) {
        const UCHAR b = record[FW_EVENT_VIEW_PAYLOAD_OFFSET + i];
        text[at++] = kHex[b >> 4];
        text[at++] = kHex[b & 0xF];
        // The last byte gets a terminator in place of its space. Bytes 0x0A and 0xFF give "0A FF",
        // with `at` ending at 6.
        text[at++] = i + 1 < shown ? ' ' : '\0';
    }
    // Needed for an empty payload, where the loop writes nothing and `at` is still 0.
    text[at] = '\0';
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "legacy event 0x%02X/0x%02X rebuilt, %u bytes: %s",
             static_cast<unsigned>(record[FW_EVENT_VIEW_ID_OFFSET]),
             static_cast<unsigned>(record[FW_EVENT_VIEW_EXT_ID_OFFSET]), static_cast<unsigned>(payloadLength), text);
}

// Runs the handler synchronously and then releases the record, with or without a handler. The
// caller must not touch the record afterwards, and a handler must not keep its pointer.
void RunLegacyRecord(PMP_ADAPTER adapter, LegacyRecord* record)
{
    TraceLegacyRecord(record->Bytes);
    const UCHAR legacyEventId = record->Bytes[FW_EVENT_VIEW_ID_OFFSET];
    FW_EVENT_HANDLER handler = FwEventGetHandler(legacyEventId);
    if (handler != nullptr) {
        handler(adapter, record->Bytes);
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "legacy event 0x%02X has no handler", static_cast<unsigned>(legacyEventId));
    }
    ReleaseLegacyRecord(adapter, record);
}

// Rebuilds a legacy event whose payload the caller fills in place.
template <typename Fill>
void Translate(PMP_ADAPTER adapter, PUCHAR uniHeader, UCHAR legacyEventId, UCHAR extEventId, ULONG payloadLength,
               Fill fill)
{
    // The record puts its 448 bytes of local room on the stack for the whole handler call.
    LegacyRecord record;
    if (!BuildLegacyRecord(adapter, uniHeader, legacyEventId, extEventId, payloadLength, &record)) {
        CountLost(adapter, legacyEventId, payloadLength);
        return;
    }
    // Runs on a zeroed payload of payloadLength bytes. Nothing checks what `fill` writes, so it
    // has to stay within that length.
    fill(record.Bytes + FW_EVENT_VIEW_PAYLOAD_OFFSET);
    RunLegacyRecord(adapter, &record);
}

// The common shape of most handlers: tag 0 (at least `needed` bytes) becomes one legacy event of
// `legacyLength` payload bytes that `fill` writes; other tags are counted.
template <typename Fill>
void TranslateTag0(PMP_ADAPTER adapter, PUCHAR header, ULONG length, ULONG needed, UCHAR legacyEventId,
                   ULONG legacyLength, Fill fill)
{
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (tag != 0) {
            CountUnknownTag(adapter, header, tag, tlvLength);
        } else if (TlvHolds(adapter, header, tlvLength, needed)) {
            // An event with several tag 0 TLVs gives one legacy event for each, in their order.
            Translate(adapter, header, legacyEventId, 0, legacyLength, [&](PUCHAR out) { fill(out, tlv); });
        }
        // Going on after a short or unknown TLV lets the later ones still be translated.
        return TRUE;
    });
}

// Traces every TLV of an event nobody acts on.
void TraceTlvs(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR, ULONG tlvLength) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "unified event 0x%02X: tag 0x%02X, %u bytes",
                 static_cast<unsigned>(header[4]), static_cast<unsigned>(tag), static_cast<unsigned>(tlvLength));
        return TRUE;
    });
}

// Returns the first row with the id, or null. A row that is found may still have a null handler,
// so the caller has to deal with that case.
const UNI_EVENT_ROUTE* FindEventRoute(UCHAR eventId)
{
    for (const UNI_EVENT_ROUTE& row : UniEventRouteTable) {
        if (row.EventId == eventId) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

UCHAR RamModeUniEventHandler(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    if (adapter == nullptr || header == nullptr) {
        return 0;
    }
    // The caller checked the header's length against the received bytes; the fixed part must be there.
    if (length < UNI_EVENT_TLV_OFFSET || ReadLe16(header) < length) {
        // Counted here and not through CountMalformed, which reads header[4]: an event this short
        // may not have that byte. An event whose own length field is below the length passed in is
        // dropped here too.
        LONG count = InterlockedIncrement(&adapter->UniEvent.UniEventMalformedCount);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified event of %u bytes dropped; %d malformed",
                 static_cast<unsigned>(length), static_cast<int>(count));
        return 0;
    }
    const UCHAR eventId = header[4];
    const UNI_EVENT_ROUTE* row = FindEventRoute(eventId);
    if (row == nullptr) {
        // Without a handler the dispatch returns 0 before the completion step, so it completes no
        // waiting command with this event.
        LONG count = InterlockedIncrement(&adapter->FwEvent.FwEventUnknownCount);
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified event 0x%02X has no handler; %d unknown",
                 static_cast<unsigned>(eventId), static_cast<int>(count));
        return 0;
    }
    if (eventId == kEventIdFactCal) {
        // Calibration data arrives in pieces. FALSE means that more are to come or that the piece
        // was malformed, and the waiting command is then not completed by this event.
        if (!nicUniEventFactCal(adapter, header, length)) {
            return 0;
        }
    } else {
        // The handler runs before the completion, so results it stores in the adapter, such as the
        // eFuse data, are in place when the waiting command finishes.
        row->Handler(adapter, header, length);
    }
    // The waiting command gets the event in the event-view form (16 bytes before the header, which
    // the receive descriptor in front of it provides).
    (void)QzCmdEventCompleteWaitingFwCmd(adapter, eventId, header - kViewPrefix, FW_CMD_SLOT_NONE, STATUS_SUCCESS,
                                         TRUE);
    return 1;
}

VOID nicUniEventHelper(PMP_ADAPTER adapter, PUCHAR uniHeader, UCHAR legacyEventId, UCHAR extEventId,
                       const UCHAR* payload, ULONG payloadLength)
{
    // A null payload is accepted with length 0; nicUniEventCountdown uses that form for an event
    // without data.
    if (adapter == nullptr || uniHeader == nullptr || (payload == nullptr && payloadLength != 0)) {
        return;
    }
    Translate(adapter, uniHeader, legacyEventId, extEventId, payloadLength, [&](PUCHAR out) {
        if (payloadLength != 0) {
            PlatformMoveMemory(out, payload, payloadLength);
        }
    });
}

// ---- handlers ---------------------------------------------------------------------------------------
VOID nicUniCmdEventResultToHif(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kNeeded = 20;
    // This event has fixed fields and no TLVs; the dispatch guarantees 16 bytes, while the status
    // ends at byte 20.
    if (length < kNeeded) {
        CountMalformed(adapter, header, "command result shorter than its fields", length, kNeeded);
        return;
    }
    const USHORT uniCmdId = ReadLe16(header + 12);
    const ULONG status = ReadLe32(header + 16);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "unified command 0x%02X result 0x%08X", static_cast<unsigned>(uniCmdId),
             static_cast<unsigned>(status));
    if (uniCmdId == 0x27 && status != 0) {
        // The channel-privilege request failed: no grant will come. AdapterClearFlag takes the flag
        // lock itself where the level allows it.
        AdapterClearFlag(adapter, ADAPTER_FLAG_CH_PRIVILEGE, __func__);
    }
}

VOID nicUniCmdEventQueryNicCapabilityV2(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // The records go to the chip-capability table of the legacy report as its records {u32 tag, u32
    // value length, value}: one walk counts them, a second writes them.
    ULONG count = 0;
    // The report starts with a 4-byte head that holds the record count.
    ULONG bytes = 4;
    WalkTlvs(adapter, header, length, [&](ULONG, PUCHAR, ULONG tlvLength) {
        ++count;
        // A 4-byte TLV header becomes an 8-byte record header. TLVs of 8 and 12 bytes hold values
        // of 4 and 8, so the report needs 4 + 12 + 16 = 32 bytes.
        bytes += 8 + (tlvLength - sizeof(UNI_TLV));
        return TRUE;
    });
    LegacyRecord record;
    // The size depends on the event, so this record can outgrow the stack room and need the pool
    // or the reserve.
    if (!BuildLegacyRecord(adapter, header, 0xEC, 0, bytes, &record)) {
        // The records are independent: each goes to the table as a report of its own.
        WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
            const ULONG valueLength = tlvLength - sizeof(UNI_TLV);
            LegacyRecord one;
            // Four bytes of report head, eight of record header, then the value. Such a record is
            // often small enough for the stack even when the whole report found no room.
            if (BuildLegacyRecord(adapter, header, 0xEC, 0, 4 + 8 + valueLength, &one)) {
                PUCHAR out = one.Bytes + FW_EVENT_VIEW_PAYLOAD_OFFSET;
                WriteLe16(out, 1);
                WriteLe32(out + 4, tag);
                WriteLe32(out + 8, valueLength);
                PlatformMoveMemory(out + 12, tlv + sizeof(UNI_TLV), valueLength);
                ProcessChipCapabilityEvent(adapter, one.Bytes);
                // Released inside the visitor, so the next TLV can claim the reserve if it needs
                // it.
                ReleaseLegacyRecord(adapter, &one);
            } else {
                CountLost(adapter, 0xEC, 4 + 8 + valueLength);
            }
            // The TRUE passed as `quiet` below is there because the first walk already counted any
            // malformed tail.
            return TRUE;
        }, TRUE);
        return;
    }
    PUCHAR out = record.Bytes + FW_EVENT_VIEW_PAYLOAD_OFFSET;
    WriteLe16(out, count);
    ULONG offset = 4;
    ULONG written = 0;
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        const ULONG valueLength = tlvLength - sizeof(UNI_TLV);
        // Stops the second walk from writing more than the first one measured, should the two ever
        // disagree.
        if (written == count || offset + 8 + valueLength > bytes) {
            return FALSE;
        }
        WriteLe32(out + offset, tag);
        WriteLe32(out + offset + 4, valueLength);
        PlatformMoveMemory(out + offset + 8, tlv + sizeof(UNI_TLV), valueLength);
        offset += 8 + valueLength;
        ++written;
        return TRUE;
    }, TRUE);
    TraceLegacyRecord(record.Bytes);
    // Called directly, not through RunLegacyRecord, so the trace and the release stand here as
    // separate steps.
    ProcessChipCapabilityEvent(adapter, record.Bytes);
    ReleaseLegacyRecord(adapter, &record);
}

VOID nicUniEventFwLog2Host(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // The text starts at TLV byte 8, so 9 is the smallest TLV that holds a character.
    constexpr ULONG kNeeded = 9;
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (tag != 0) {
            CountUnknownTag(adapter, header, tag, tlvLength);
            return TRUE;
        }
        if (tlvLength < kNeeded) {
            CountMalformed(adapter, header, "log text TLV too short", tlvLength, kNeeded);
            // A log TLV that is too short, or one without room for its record, ends the walk;
            // later TLVs of the event are not read.
            return FALSE;
        }
        const ULONG textLength = tlvLength - 8;
        LegacyRecord record;
        // The text lands at payload byte 12, so tlvLength + 8 leaves four zero bytes behind it. A
        // 20-byte TLV has 12 text bytes, placed at 12 to 23 of a 28-byte payload.
        if (!BuildLegacyRecord(adapter, header, 0x27, 0, tlvLength + 8, &record)) {
            CountLost(adapter, 0x27, tlvLength + 8);
            return FALSE;
        }
        PUCHAR out = record.Bytes + FW_EVENT_VIEW_PAYLOAD_OFFSET;
        out[2] = tlv[4];
        WriteLe16(out + 8, textLength);
        PlatformMoveMemory(out + 12, tlv + 8, textLength);
        RunLegacyRecord(adapter, &record);
        return TRUE;
    });
}

VOID nicUniEventScanDone(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kRecordSize = 340;
    constexpr ULONG kChannels = 64;
    LegacyRecord record;
    // Unlike the handlers that give one legacy event per TLV, this one gathers all TLVs into one
    // record, so the record is built before the walk. Repeated tags overwrite earlier fields.
    if (!BuildLegacyRecord(adapter, header, 0x0D, 0, kRecordSize, &record)) {
        CountLost(adapter, 0x0D, kRecordSize);
        return;
    }
    PUCHAR out = record.Bytes + FW_EVENT_VIEW_PAYLOAD_OFFSET;
    out[0] = header[UNI_EVENT_FIXED_OFFSET];
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        switch (tag) {
        case 0:
            if (TlvHolds(adapter, header, tlvLength, 12)) {
                out[4] = tlv[4];
                out[5] = tlv[5];
                out[6] = tlv[6];
                // The order changes here: TLV byte 7 goes behind the 32-bit value, to record byte
                // 12.
                out[12] = tlv[7];
                WriteLe32(out + 8, ReadLe32(tlv + 8));
            }
            break;
        case 1:
            if (TlvHolds(adapter, header, tlvLength, 8)) {
                out[1] = tlv[4];
                out[2] = tlv[5];
                out[3] = tlv[6];
                out[16] = tlv[7];
            }
            break;
        case 2: {
            if (!TlvHolds(adapter, header, tlvLength, 8)) {
                break;
            }
            // The record holds 64 channels; the entries must also lie inside the TLV.
            ULONG n = tlv[4];
            // Channel entries are 8 bytes each behind an 8-byte head. A 40-byte TLV holds 4, so a
            // claimed count of 10 is reduced to 4.
            const ULONG present = (tlvLength - 8) / 8;
            if (n > present || n > kChannels) {
                CountMalformed(adapter, header, "scan-done channel entries beyond the record or the TLV", n,
                               present < kChannels ? present : kChannels);
                n = present < kChannels ? present : kChannels;
            }
            for (ULONG i = 0; i < n; ++i) {
                const UCHAR* entry = tlv + 8 + 8 * i;
                // Each entry is spread over three arrays of 64 places: bytes from 20, 16-bit
                // values from 84 and bytes from 276. The last one ends at 340, exactly the record
                // size, which is why the count is capped at 64.
                out[20 + i] = entry[0];
                WriteLe16(out + 84 + 2 * i, ReadLe16(entry + 4));
                out[276 + i] = entry[2];
            }
            break;
        }
        // A known tag without use here, so it is not counted as unknown.
        case 3:
            break;
        default:
            CountUnknownTag(adapter, header, tag, tlvLength);
            break;
        }
        return TRUE;
    });
    // The record is the handler's payload: it reads no more than the record holds.
    const ULONG payloadLength = length - FW_EVENT_HEADER_LENGTH < kRecordSize ? length - FW_EVENT_HEADER_LENGTH
                                                                               : kRecordSize;
    TraceLegacyRecord(record.Bytes);
    ProcessScanDoneEvent(adapter, out, payloadLength, 1);
    // Has to follow the handler call, because `out` points into this record.
    ReleaseLegacyRecord(adapter, &record);
}

VOID nicUniCmdEventChMngrHandleChEvent(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TranslateTag0(adapter, header, length, 20, 0x10, 24, [](PUCHAR out, const UCHAR* tlv) {
        PlatformMoveMemory(out, tlv + 4, 6);
        const UCHAR width = tlv[10];
        // The legacy width codes differ: 1 to 3 stay, 6 becomes 4, and any other value becomes 0.
        out[6] = width >= 1 && width <= 3 ? width : width == 6 ? 4 : 0;
        PlatformMoveMemory(out + 7, tlv + 11, 3);
        const UCHAR band = tlv[14];
        // The two special band codes are mapped to small numbers, 0xFF to 4 and 0xFE to 3;
        // ordinary band numbers pass unchanged.
        out[10] = band == 0xFF ? 4 : band == 0xFE ? 3 : band;
        WriteLe32(out + 12, ReadLe32(tlv + 16));
    });
}

VOID nicUniCmdEventQueryMcrRead(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // Only the first TLV: tag 0 carries {address, value} at once, the 0x99xxxxxx form after a word.
    BOOLEAN first = TRUE;
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (!first) {
            return FALSE;
        }
        first = FALSE;
        // Tag 0 therefore needs 12 bytes and any other tag 16.
        const ULONG at = tag == 0 ? 4 : 8;
        if (TlvHolds(adapter, header, tlvLength, at + 8)) {
            Translate(adapter, header, 0x05, 0, 8, [&](PUCHAR out) {
                WriteLe32(out, ReadLe32(tlv + at));
                WriteLe32(out + 4, ReadLe32(tlv + at + 4));
            });
        }
        // Ends the walk after the first TLV, even when that one was too short.
        return FALSE;
    });
}

VOID nicUniCmdEventStatistics(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // The two chip groups have statistics blocks of different sizes; the length selects both the
    // check and the copy below.
    const ULONG statisticsLength = QzCmdChipGroup(adapter) == FW_CHIP_GROUP_ARVEL3X ? 364 : 296;
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (tag == 1) {
            // The fourth value starts at 4 + 24 and just 6 of its 8 bytes are read, so 34 bytes
            // are enough.
            if (TlvHolds(adapter, header, tlvLength, 4 + 8 * 3 + 6)) {
                Translate(adapter, header, 0x02, 0, 32, [&](PUCHAR out) {
                    for (ULONG i = 0; i < 4; ++i) {
                        // Copies 6 bytes out of each 8-byte step; the upper two bytes of each
                        // legacy field stay zero.
                        PlatformMoveMemory(out + 8 * i, tlv + 4 + 8 * i, 6);
                    }
                });
            }
        } else if (tag == 2) {
            if (TlvHolds(adapter, header, tlvLength, 4 + statisticsLength)) {
                nicUniEventHelper(adapter, header, 0x21, 0, tlv + 4, statisticsLength);
            }
        } else {
            CountUnknownTag(adapter, header, tag, tlvLength);
        }
        return TRUE;
    });
}

VOID nicUniCmdEventQueryChipCfg(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kTextRoom = 320;
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        // Other tags are traced but not counted as unknown.
        if (tag != 2) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "chip configuration answer: tag %u, %u bytes",
                     static_cast<unsigned>(tag), static_cast<unsigned>(tlvLength));
            return TRUE;
        }
        if (!TlvHolds(adapter, header, tlvLength, 12)) {
            return TRUE;
        }
        ULONG textLength = ReadLe16(tlv + 8);
        // The claimed length must fit both the legacy text room and the TLV. A 60-byte TLV has 48
        // bytes behind its 12-byte head, so a claim of 100 is counted as malformed and cut to 48.
        if (textLength > kTextRoom || textLength > tlvLength - 12) {
            CountMalformed(adapter, header, "chip configuration text beyond its room or its TLV", textLength,
                           tlvLength - 12 < kTextRoom ? tlvLength - 12 : kTextRoom);
            textLength = tlvLength - 12 < kTextRoom ? tlvLength - 12 : kTextRoom;
        }
        // 328 is the 8-byte legacy head plus the full text room of 320, whatever the actual text
        // length.
        Translate(adapter, header, 0x44, 0, 328, [&](PUCHAR out) {
            WriteLe16(out, ReadLe16(tlv + 4));
            out[2] = tlv[6];
            out[3] = tlv[7];
            WriteLe16(out + 4, textLength);
            PlatformMoveMemory(out + 8, tlv + 12, textLength);
        });
        return TRUE;
    });
}

VOID nicUniEventStatusToHost(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TranslateTag0(adapter, header, length, 32, 0x0F, 88, [](PUCHAR out, const UCHAR* tlv) {
        // TLV bytes 18 and 19 are not carried over, and legacy payload bytes from 28 to 87 stay
        // zero.
        PlatformMoveMemory(out, tlv + 4, 14);
        WriteLe32(out + 16, ReadLe32(tlv + 20));
        WriteLe32(out + 20, ReadLe32(tlv + 24));
        WriteLe32(out + 24, ReadLe32(tlv + 28));
    });
}

VOID nicUniEventSleepNotify(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TranslateTag0(adapter, header, length, 5, 0x07, 4, [](PUCHAR out, const UCHAR* tlv) { out[0] = tlv[4]; });
}

VOID nicUniEventBssIsAbsence(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // The BSS index stands in the event's fixed part, not in the TLV, so it is read once and
    // applies to each translated TLV.
    const UCHAR bssIndex = header[UNI_EVENT_FIXED_OFFSET];
    TranslateTag0(adapter, header, length, 6, 0x11, 4, [&](PUCHAR out, const UCHAR* tlv) {
        out[0] = bssIndex;
        out[1] = tlv[4];
        out[2] = tlv[5];
    });
}

VOID nicUniEventBaOffload(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // Tag 0: receive agreement (legacy 0x0A); tag 1: receive agreement deleted (0x0B); tag 2: transmit
    // agreement (0x2E). Each names the station record at tag byte 4; a record no station entry carries is
    // skipped.
    static constexpr ULONG kNeeded[3] = {14, 7, 15};
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        // Must come before the length check, because the tag is used as an index into the
        // three-element kNeeded.
        if (tag > 2) {
            CountUnknownTag(adapter, header, tag, tlvLength);
            return TRUE;
        }
        if (!TlvHolds(adapter, header, tlvLength, kNeeded[tag])) {
            return TRUE;
        }
        // The legacy events are built just for stations the driver still has in its table.
        PMAC_TABLE_ENTRY entry = MlmeSyncMacTabMatchedStaRecIdx(adapter, tlv[4]);
        if (entry == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "unified event 0x2C: tag %u of station record %u without an entry",
                     static_cast<unsigned>(tag), static_cast<unsigned>(tlv[4]));
            return TRUE;
        }
        const UCHAR record = entry->StaRecIdx;
        switch (tag) {
        case 0:
            Translate(adapter, header, 0x0A, 0, 12, [&](PUCHAR out) {
                const ULONG window = ReadLe16(tlv + 6);
                out[0] = record;
                out[1] = tlv[12];
                // The window goes to bits 6 and up, tlv[13] to bits 2 and up. A window of 64 with
                // tlv[13] equal to 5 gives 0x1000 | 0x14 = 0x1014.
                const USHORT parameters = static_cast<USHORT>((((window << 4) | tlv[13]) << 2) & 0xFFFF);
                WriteLe16(out + 2, parameters);
                WriteLe16(out + 4, ReadLe16(tlv + 8));
                WriteLe16(out + 6, ReadLe16(tlv + 10));
                // Holds the window bits that the 16-bit field above cuts off: a window of 1024
                // leaves 0 there and 1 here.
                WriteLe16(out + 8, static_cast<USHORT>(window >> 10));
            });
            break;
        case 1:
            Translate(adapter, header, 0x0B, 0, 4, [&](PUCHAR out) {
                out[0] = record;
                out[1] = tlv[6];
            });
            break;
        // Stands for tag 2, since higher tags were turned away at the top.
        default:
            Translate(adapter, header, 0x2E, 0, 32, [&](PUCHAR out) {
                out[0] = record;
                out[1] = tlv[10];
                out[2] = tlv[6];
                out[3] = tlv[11];
                WriteLe16(out + 4, ReadLe16(tlv + 8));
                out[6] = tlv[14];
                // Single bytes in the TLV become 32-bit fields in the legacy event.
                WriteLe32(out + 8, tlv[12]);
                WriteLe32(out + 12, tlv[13]);
            });
            break;
        }
        return TRUE;
    });
}

VOID nicUniEventBeaconTimeout(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    const UCHAR bssIndex = header[UNI_EVENT_FIXED_OFFSET];
    TranslateTag0(adapter, header, length, 5, 0x13, 4, [&](PUCHAR out, const UCHAR* tlv) {
        out[0] = bssIndex;
        out[1] = tlv[4];
    });
}

VOID nicUniEventSap(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TranslateTag0(adapter, header, length, 5, 0x19, 4, [](PUCHAR out, const UCHAR* tlv) { out[0] = tlv[4]; });
}

VOID nicUniEventAddKeyDone(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    const UCHAR bssIndex = header[UNI_EVENT_FIXED_OFFSET];
    TranslateTag0(adapter, header, length, 10, 0x24, 8, [&](PUCHAR out, const UCHAR* tlv) {
        out[0] = bssIndex;
        // Legacy byte 1 stays zero; the six bytes start at 2 and fill the 8-byte payload.
        PlatformMoveMemory(out + 2, tlv + 4, 6);
    });
}

VOID nicUniEventCountdown(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR, ULONG) {
        if (tag == 0) {
            // The event itself is the message: its legacy form has no payload. Tags other than 0
            // are passed over without being counted.
            nicUniEventHelper(adapter, header, 0x61, 0, nullptr, 0);
        }
        return TRUE;
    });
}

VOID nicUniEventStaRec(PMP_ADAPTER adapter, PUCHAR header, ULONG length) { TraceTlvs(adapter, header, length); }

VOID nicUniEventBssER(PMP_ADAPTER adapter, PUCHAR header, ULONG length) { TraceTlvs(adapter, header, length); }

VOID nicUniEventHifCtrl(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    // The 4 bytes at TLV byte 12 become the start of the legacy payload; the other 32 bytes stay
    // zero.
    TranslateTag0(adapter, header, length, 16, 0xF6, 36,
                  [](PUCHAR out, const UCHAR* tlv) { PlatformMoveMemory(out, tlv + 12, 4); });
}

VOID nicUniEventWow(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TranslateTag0(adapter, header, length, 8, 0x5B, 6, [](PUCHAR out, const UCHAR* tlv) {
        // Legacy byte 1 stays zero so that the 16-bit value starts at 2.
        out[0] = tlv[4];
        WriteLe16(out + 2, ReadLe16(tlv + 6));
    });
}

VOID nicUniCmdEventBF(PMP_ADAPTER adapter, PUCHAR header, ULONG length) { TraceTlvs(adapter, header, length); }

VOID nicUniCmdEventQuerySRInfo(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr UCHAR kExtEventSr = 0xA8;
    // This answer is read at fixed offsets and not walked as TLVs, so each form checks the whole
    // event length itself.
    if (length < 30) {
        CountMalformed(adapter, header, "spatial-reuse answer without its sub-id", length, 30);
        return;
    }
    const USHORT subId = ReadLe16(header + 28);
    if (subId == 0xC0) {
        if (length < 52) {
            CountMalformed(adapter, header, "spatial-reuse answer shorter than its fields", length, 52);
            return;
        }
        Translate(adapter, header, FW_CMD_EVENT_EXTENDED, kExtEventSr, 20, [&](PUCHAR out) {
            // The first legacy word tells the two forms apart: 1 for sub-id 0xC0 and 4 for 0xC9.
            WriteLe32(out, 1);
            PlatformMoveMemory(out + 8, header + 32, 8);
            // Header bytes 40 to 47 are left out; the last field read ends at 48 + 4 = 52, the
            // length checked above.
            PlatformMoveMemory(out + 16, header + 48, 4);
        });
    } else if (subId == 0xC9) {
        if (length < 56) {
            CountMalformed(adapter, header, "spatial-reuse answer shorter than its fields", length, 56);
            return;
        }
        Translate(adapter, header, FW_CMD_EVENT_EXTENDED, kExtEventSr, 32, [&](PUCHAR out) {
            WriteLe32(out, 4);
            // The 24 bytes from 32 end at 56, the checked length, and fill the legacy payload from
            // 8 to its end at 32.
            PlatformMoveMemory(out + 8, header + 32, 24);
        });
    } else {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "spatial-reuse answer with sub-id 0x%02X dropped",
                 static_cast<unsigned>(subId));
    }
}

namespace {

// Hands the value of every TLV of one tag to `take`; other tags are counted as unknown.
template <typename Take>
void TakeValuesOfTag(PMP_ADAPTER adapter, PUCHAR header, ULONG length, ULONG wanted, Take take)
{
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (tag != wanted) {
            CountUnknownTag(adapter, header, tag, tlvLength);
        } else {
            // The value points into the event itself and may be empty, as a TLV of just its header
            // passes the walk.
            take(tlv + 4, tlvLength - 4);
        }
        return TRUE;
    });
}

}  // namespace

VOID nicUniCmdEventCoreDump(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TakeValuesOfTag(adapter, header, length, 0,
                    [&](PUCHAR value, ULONG n) { FwDumpTakeUnifiedCoreDump(adapter, value, n); });
}

VOID nicUniEventPhyIcsRawData(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    TakeValuesOfTag(adapter, header, length, 2,
                    [&](PUCHAR value, ULONG n) { nicExtEventPhyIcsRawData(adapter, value, n); });
}

VOID nicUniEventDbdcCtrl(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (tag != 0) {
            CountUnknownTag(adapter, header, tag, tlvLength);
            return TRUE;
        }
        if (!TlvHolds(adapter, header, tlvLength, 8)) {
            return TRUE;
        }
        const UCHAR state = tlv[4];
        // The firmware's state is stored even when the band update below is skipped.
        __atomic_store_n(&adapter->UniEvent.FwDbdcState, state, __ATOMIC_RELEASE);
        // Dual-band concurrency the driver switched on itself keeps the bands its decisions gave.
        if (ReadOnce(adapter->Mlme.Cntl.DbdcActive) == 0 && state == 1) {
            const UCHAR bssMask = tlv[5];
            // Two bits for each BSS, the lowest for index 0. With bssMask 0x05 and bands 0x12,
            // slot 0 gets band 2 and slot 2 gets band 1, while slots 1 and 3 keep theirs.
            const USHORT bands = ReadLe16(tlv + 6);
            for (ULONG i = 0; i < 4; ++i) {
                PBSS_INDEX_SLOT slot = &adapter->BssIndexSlots[i];
                // A slot that is not in use keeps its old band even when the firmware names it.
                if ((bssMask & (1u << i)) != 0 && slot->InUse) {
                    slot->BandIndex = static_cast<UCHAR>((bands >> (2 * i)) & 0x3);
                }
            }
        }
        return TRUE;
    });
}

VOID nicUniEventBtCtrl(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kValues = 6;
    WalkTlvs(adapter, header, length, [&](ULONG tag, PUCHAR tlv, ULONG tlvLength) {
        if (tag != 0) {
            CountUnknownTag(adapter, header, tag, tlvLength);
            return TRUE;
        }
        // Makes sure that all six 32-bit values are present, because ProcessBtCtrlValues is given
        // a pointer without a length.
        if (!TlvHolds(adapter, header, tlvLength, 4 + 4 * kValues)) {
            return TRUE;
        }
        ProcessBtCtrlValues(adapter, tlv + 4);
        return TRUE;
    });
}

VOID nicUniEventRadioStatus(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kResultAt = 16;
    constexpr ULONG kStateAt = 20;
    // The state is the single byte at 20, so 21 bytes are enough.
    if (length < kStateAt + 1) {
        CountMalformed(adapter, header, "radio status shorter than its fields", length, kStateAt + 1);
        return;
    }
    // With a non-zero result the state byte is not used and the last known radio position stays.
    if (ReadLe32(header + kResultAt) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "radio status with result 0x%08X ignored",
                 static_cast<unsigned>(ReadLe32(header + kResultAt)));
        return;
    }
    ProcessRadioSwitchPosition(adapter, header[kStateAt]);
}

VOID nicUniEventEfuseCtrl(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kKindAt = 16;
    // Covers the 16-bit kind; the cases below check the longer lengths they need.
    if (length < kKindAt + 2) {
        CountMalformed(adapter, header, "eFuse answer without its kind", length, kKindAt + 2);
        return;
    }
    switch (ReadLe16(header + kKindAt)) {
    case 0:
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "eFuse buffer mode answered");
        break;
    case 1:
        if (length < 23) {
            CountMalformed(adapter, header, "eFuse status shorter than its fields", length, 23);
            break;
        }
        // Header byte 21 lies between the two status bytes and is not stored.
        adapter->UniEvent.EfuseStatus[0] = header[20];
        adapter->UniEvent.EfuseStatus[1] = header[22];
        break;
    case 2:
        if (length < 76) {
            CountMalformed(adapter, header, "eFuse data shorter than its fields", length, 76);
            break;
        }
        // The copy size comes from the destination array, while the check guarantees 16 bytes from
        // offset 60. Enlarging EfuseData beyond 16 bytes would need a larger length check.
        PlatformMoveMemory(adapter->UniEvent.EfuseData, header + 60, sizeof(adapter->UniEvent.EfuseData));
        break;
    default:
        break;
    }
}

VOID nicUniEventTsf(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    UNREFERENCED_PARAMETER(adapter);
    // No field is read here; the waiting command takes the answer from the event that the dispatch
    // passes on.
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_CMD, "TSF answer of %u bytes", static_cast<unsigned>(length));
    UNREFERENCED_PARAMETER(header);
}

// The result tells the dispatch whether to complete the waiting command: TRUE for an event that is
// not data or for the last piece, FALSE for earlier and malformed pieces.
BOOLEAN nicUniEventFactCal(PMP_ADAPTER adapter, PUCHAR header, ULONG length)
{
    constexpr ULONG kEventTagAt = 16;
    constexpr ULONG kEventKeyAt = 20;
    constexpr ULONG kEventContinuationAt = 24;
    constexpr ULONG kEventPieceLengthAt = 28;
    constexpr ULONG kEventBandAt = 32;
    constexpr ULONG kEventLastAt = 33;
    constexpr ULONG kEventDataAt = 36;
    if (length < kEventTagAt + 2) {
        CountMalformed(adapter, header, "calibration event without its tag", length, kEventTagAt + 2);
        return FALSE;
    }
    if (ReadLe16(header + kEventTagAt) != 0) {
        return TRUE;  // not data: the waiting command is answered at once
    }
    if (length < kEventDataAt) {
        CountMalformed(adapter, header, "calibration piece shorter than its fields", length, kEventDataAt);
        return FALSE;
    }
    const ULONG pieceLength = ReadLe32(header + kEventPieceLengthAt);
    // Subtracting from the checked length avoids the wrap that adding 36 to a very large piece
    // length could cause. A 100-byte event holds at most 64 data bytes.
    if (pieceLength > length - kEventDataAt) {
        CountMalformed(adapter, header, "calibration piece longer than its event", length, kEventDataAt + pieceLength);
        return FALSE;
    }
    const UCHAR last = header[kEventLastAt];
    const NTSTATUS status = factCalAddData(ReadLe32(header + kEventContinuationAt), header[kEventBandAt],
                                           ReadLe32(header + kEventKeyAt), header + kEventDataAt, pieceLength, last);
    // A storing failure is traced but does not change the result, so the last piece still ends the
    // wait.
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "calibration piece not stored: 0x%08X", static_cast<unsigned>(status));
    }
    // The value has to be exactly 1; any other leaves the command waiting for further pieces.
    return last == 1 ? TRUE : FALSE;
}
