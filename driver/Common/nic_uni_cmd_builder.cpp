// The unified command builders.
#include "Common/nic_uni_cmd_builder.h"

#include "Common/byteorder.h"
#include "Common/mlme/mlmeconnect_types.h"
#include "Common/mlme/mlmesync_mactab.h"

#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

// Offset of the first TLV in most entries. The station-record and domain entries have an 8-byte
// head instead, so their builders add 8 and not this constant.
constexpr ULONG kFixedPart = 4;

// The request is one the builder knows: its command id, the extended id of an extended command,
// and at least `minimum` payload bytes (`exact`: exactly that many).
BOOLEAN Accepts(PCSTR builder, const UNI_CMD_REQUEST* request, UCHAR cmdId, UCHAR extCmdId, ULONG minimum,
                BOOLEAN exact)
{
    // An exact length suits fixed legacy structures, a minimum suits those with a variable or
    // longer tail. Either way a builder may read only the first `minimum` bytes without a further
    // length check of its own.
    const BOOLEAN lengthOk = exact ? request->PayloadLength == minimum : request->PayloadLength >= minimum;
    // The extended id counts only when the command id is FW_CMD_ID_EXTENDED, so the plain builders
    // pass 0 for it. A null payload is refused only when bytes are required; a builder that asks
    // for a minimum of 0 must therefore not read the payload.
    if (request->CmdId != cmdId || (cmdId == FW_CMD_ID_EXTENDED && request->ExtCmdId != extCmdId) || !lengthOk ||
        (minimum != 0 && request->Payload == nullptr)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: command 0x%02X/0x%02X of %u bytes not accepted", builder,
                 static_cast<unsigned>(request->CmdId), static_cast<unsigned>(request->ExtCmdId),
                 static_cast<unsigned>(request->PayloadLength));
        return FALSE;
    }
    return TRUE;
}

// The shape of every builder here: one entry of `size` bytes whose payload is the 4-byte fixed part
// (all zero) and one TLV of the rest; `fill` writes the TLV's value and may set the answer tag.
// The same with byte 0 of the fixed part set to `head` (a BSS index, or 0xFF).
template <typename Fill>
NTSTATUS BuildHeadTlv(PCSTR builder, PMP_PORT port, PUNI_CMD_REQUEST request, UCHAR uniCmdId, ULONG size, UCHAR head,
                      USHORT tag, Fill fill)
{
    // Nothing touches the request until the entry has been allocated and filled, so a failed
    // allocation leaves the request's entry list as it was and the caller only has to pass the
    // status on.
    PUNI_CMD_ENTRY entry = nicUniCmdAllocEntry(port, uniCmdId, size);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: entry of %u bytes not allocated", builder, static_cast<unsigned>(size));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    entry->Payload[0] = head;
    // The TLV length counts its own 4-byte header, so `fill` has size - 8 value bytes to write: an
    // entry of 12 bytes gets a TLV of 8 with 4 value bytes. `fill` runs before this call returns,
    // which is why the builders' lambdas may capture their locals by reference.
    fill(UniPutTlv(entry->Payload + kFixedPart, tag, static_cast<USHORT>(size - kFixedPart)), entry);
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

template <typename Fill>
NTSTATUS BuildOneTlv(PCSTR builder, PMP_PORT port, PUNI_CMD_REQUEST request, UCHAR uniCmdId, ULONG size, USHORT tag,
                     Fill fill)
{
    return BuildHeadTlv(builder, port, request, uniCmdId, size, 0, tag, fill);
}

}  // namespace

NTSTATUS nicUniCmdNicCapability(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    // The minimum of 0 lets a request without any payload through, which is fine because nothing
    // below reads it.
    if (!Accepts(__func__, request, 0x8A, 0, 0, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // Eight bytes hold just the fixed part and a TLV header. There is no room for a value, so the
    // lambda ignores its first argument and sets the answer tag alone.
    return BuildOneTlv(__func__, port, request, 0x0E, 8, 3, [](PUCHAR, PUNI_CMD_ENTRY entry) { entry->AnswerTag = 3; });
}

NTSTATUS nicUniCmdWsysFwBasicConfig(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x02, 0, 12, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The value reorders the legacy fields: the two 16-bit words at 4 and 6 come first, then the
    // byte at 1. The answer tag is set whether the request is a set or a query.
    return BuildOneTlv(__func__, port, request, 0x0B, 16, 3, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        WriteLe16(v, ReadLe16(legacy + 4));
        WriteLe16(v + 2, ReadLe16(legacy + 6));
        v[4] = legacy[1];
        entry->AnswerTag = 3;
    });
}

NTSTATUS nicUniCmdAccessReg(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xC0, 0, 8, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG address = ReadLe32(request->Payload);
    const ULONG value = ReadLe32(request->Payload + 4);
    // Addresses of the 0x99xxxxxx range take the second form, which names their third byte first.
    const BOOLEAN second = (address >> 24) == 0x99;
    // Only a query names an answer tag. A register write leaves the tag as the allocation set it.
    const BOOLEAN query = !request->SetQuery;
    // The first form has 8 value bytes (address, value) under tag 0. The second has 12 under tag
    // 1, because 4 bytes for the address's third byte come first; size and tag must change
    // together.
    return BuildOneTlv(__func__, port, request, 0x0D, second ? 20 : 16, second ? 1 : 0,
                       [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
                           if (second) {
                               // For address 0x99123456 this writes 0x12. The whole address still
                               // follows in the next field, and moving `v` on by 4 lets both forms
                               // share the two writes below.
                               WriteLe16(v, (address >> 16) & 0xFF);
                               v += 4;
                           }
                           WriteLe32(v, address);
                           WriteLe32(v + 4, value);
                           if (query) {
                               entry->AnswerTag = second ? 1 : 0;
                           }
                       });
}

NTSTATUS nicUniCmdSetMbmc(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (port == nullptr || !Accepts(__func__, request, 0x28, 0, 36, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Of the 36 legacy bytes just those at 0 and 3 are carried over.
    return BuildOneTlv(__func__, port, request, 0x28, 12, 0, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[0] = legacy[0];
        v[1] = legacy[3];
    });
}

NTSTATUS nicUniCmdChipCfg(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    constexpr ULONG kLegacyLength = 328;
    constexpr ULONG kLegacyTextOffset = 8;
    constexpr ULONG kLegacyTextRoom = kLegacyLength - kLegacyTextOffset;  // 320
    if (!Accepts(__func__, request, 0xCA, 0, kLegacyLength, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const USHORT textLength = ReadLe16(legacy + 4);
    // The length comes from the payload and sets the size of the copy below, so it is checked
    // first. The limit of 320 covers both sides: the legacy text room is 328 - 8, and the entry
    // has 336 - 4 - 4 - 8 bytes after its own head.
    if (textLength > kLegacyTextRoom) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: text of %u bytes is longer than its %u", __func__,
                 static_cast<unsigned>(textLength), static_cast<unsigned>(kLegacyTextRoom));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const BOOLEAN query = !request->SetQuery;
    return BuildOneTlv(__func__, port, request, 0x0E, 336, 2, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        WriteLe16(v, ReadLe16(legacy));
        v[2] = legacy[2];
        v[3] = legacy[3];
        // The checked local is written and used for the copy, so the announced length and the
        // copied bytes agree. A length of 0 passes and copies nothing.
        WriteLe16(v + 4, textLength);
        PlatformMoveMemory(v + 8, legacy + kLegacyTextOffset, textLength);
        if (query) {
            entry->AnswerTag = 2;
        }
    });
}

NTSTATUS nicUniCmdWsysFwLog2Host(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xC5, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR level = request->Payload[0];
    return BuildOneTlv(__func__, port, request, 0x0B, 12, 0, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        v[0] = level;
        // The answer tag is set without looking at SetQuery, so a set request names one as well.
        entry->AnswerTag = 0;
    });
}

NTSTATUS nicUniCmdPowerCtrl(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x04, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR value = request->Payload[0];
    // No answer tag is set here, unlike in the builders that expect a reply to match.
    return BuildOneTlv(__func__, port, request, 0x0F, 12, 0, [&](PUCHAR v, PUNI_CMD_ENTRY) { v[0] = value; });
}

NTSTATUS nicUniCmdEfuseBufferMode(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    constexpr ULONG kHead = 4;
    constexpr ULONG kData = 1024;
    // The port and its adapter are tested before the request because BinMode is read through them
    // right after.
    if (port == nullptr || port->Adapter == nullptr ||
        !Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x21, kHead, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR binMode = port->Adapter->RegistryBlock.BinMode;
    const UCHAR* legacy = request->Payload;
    const USHORT dataLength = ReadLe16(legacy + 2);
    // The announced length decides only whether data is copied, not how much. With BinMode 1 and a
    // length of 10, the payload must still hold 4 + 1024 = 1028 bytes.
    const BOOLEAN copyData = binMode == 1 && dataLength != 0;
    // The data always travels as a whole 1024-byte piece; the legacy payload must hold it.
    if (copyData && request->PayloadLength < kHead + kData) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: piece of %u bytes announced in a payload of %u", __func__,
                 static_cast<unsigned>(dataLength), static_cast<unsigned>(request->PayloadLength));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // A nonzero BinMode gives 4 + 4 + 4 + 1024 = 1036 bytes, while 0 gives the 12 bytes of head
    // alone. A mode other than 0 or 1 gets the full size but no data is copied into it.
    const ULONG size = binMode != 0 ? kFixedPart + sizeof(UNI_TLV) + kHead + kData : 12;
    const NTSTATUS status = BuildOneTlv(__func__, port, request, 0x2D, size, 2, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[0] = legacy[0];
        v[1] = legacy[1];
        WriteLe16(v + 2, dataLength);
        if (copyData) {
            PlatformMoveMemory(v + kHead, legacy + kHead, kData);
        }
    });
    // The flags change only once the entry is in the request, so a failed build does not leave the
    // request waiting for an answer. They override whatever the caller had set.
    if (status == STATUS_SUCCESS) {
        // The firmware answers every piece.
        request->SetQuery = 1;
        request->NeedResp = 1;
    }
    return status;
}

NTSTATUS nicUniCmdSerAction(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    // One byte is enough to read the action; how many more are needed depends on that action and
    // is checked next.
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x81, 1, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const UCHAR action = legacy[0];
    // Legacy bytes each action reads.
    static const UCHAR kNeeded[5] = {1, 2, 2, 3, 2};
    // The range test must stay in front of the table lookup, since `action` is the index. Action
    // 3, for example, reads legacy bytes 1 and 2 and so needs three bytes.
    if (action >= 5 || request->PayloadLength < kNeeded[action]) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: action %u with %u bytes not accepted", __func__,
                 static_cast<unsigned>(action), static_cast<unsigned>(request->PayloadLength));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The action number is itself the TLV tag. Action 0 has no value and takes 8 bytes; the others
    // get 4 value bytes.
    return BuildOneTlv(__func__, port, request, 0x13, action == 0 ? 8 : 12, action, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        switch (action) {
        case 1:
        case 4:
            v[0] = legacy[1];
            break;
        case 2:
            // This action widens its one legacy byte to a 32-bit value, where the others write
            // single bytes.
            WriteLe32(v, legacy[1]);
            break;
        case 3:
            v[0] = legacy[1];
            v[1] = legacy[2];
            break;
        default:
            break;
        }
    });
}

NTSTATUS nicUniCmdNotSupport(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    // Success is returned although no entry is appended, so a caller cannot take success to mean
    // that the request now holds something to send.
    UNREFERENCED_PARAMETER(port);
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "command 0x%02X has no unified form", static_cast<unsigned>(request->CmdId));
    return STATUS_SUCCESS;
}

// ================================================================================================
// scan, channel privilege, domain, offload, radar detection
// ================================================================================================
namespace {

// A legacy band-index byte in the unified form: 4 -> 0xFF, 3 -> 0xFE, others unchanged.
UCHAR UniBandIndex(UCHAR legacy) { return legacy == 4 ? 0xFF : legacy == 3 ? 0xFE : legacy; }

// An entry of `size` bytes whose fixed part starts with `head` (the BSS index or 0xFF); the caller
// writes the TLVs. None (traced) when the allocation fails.
PUNI_CMD_ENTRY AllocWithHead(PCSTR builder, PMP_PORT port, UCHAR uniCmdId, ULONG size, UCHAR head)
{
    // The builder owns the entry until it appends it. A builder that gives up in between has to
    // free it, as nicUniCmdBssActivateCtrl does with its first entry.
    PUNI_CMD_ENTRY entry = nicUniCmdAllocEntry(port, uniCmdId, size);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: entry of %u bytes not allocated", builder, static_cast<unsigned>(size));
        return nullptr;
    }
    entry->Payload[0] = head;
    return entry;
}

// A list builder: the fixed part, then each row of the sub-table at the current position.
NTSTATUS BuildTagList(PCSTR builder, PMP_PORT port, PUNI_CMD_REQUEST request, UCHAR uniCmdId, ULONG fixedPart,
                      const UNI_TAG_BUILDER* rows, ULONG rowCount, const UCHAR fixed[4])
{
    // The entry is allocated for the worst case, the fixed part plus the longest output of each
    // row, because the real lengths are known only after the rows have run.
    ULONG room = fixedPart;
    for (ULONG i = 0; i < rowCount; ++i) {
        room += static_cast<ULONG>(rows[i].MaxLength);
    }
    PUNI_CMD_ENTRY entry = nicUniCmdAllocEntry(port, uniCmdId, room);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: entry of %u bytes not allocated", builder, static_cast<unsigned>(room));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Four bytes are copied even when `fixedPart` is 8, as for station records; the caller
    // supplies no more than the first half of that longer head.
    PlatformMoveMemory(entry->Payload, fixed, 4);
    ULONG used = fixedPart;
    for (ULONG i = 0; i < rowCount; ++i) {
        // Each row writes at the current end and returns its byte count. A row that returns 0 adds
        // no TLV and leaves no gap, as the next row starts at the same place.
        const ULONG written = rows[i].Build(port, entry->Payload + used, request->Payload, request->PayloadLength);
        if (written > rows[i].MaxLength) {
            // Every tag builder stays within its row; this would be a fault of the table.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: tag row %u wrote %u of %u bytes", builder, static_cast<unsigned>(i),
                     static_cast<unsigned>(written), static_cast<unsigned>(rows[i].MaxLength));
            // The entry has not been appended yet, so it must be freed here. TLVs already written
            // by earlier rows go with it.
            nicUniCmdFreeEntry(entry);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        used += written;
    }
    // The length shrinks from the worst case to what was written. With a fixed part of 4 and rows
    // of at most 20 and 40 bytes that return 20 and 0, 64 bytes are allocated and 24 are kept.
    entry->PayloadLength = used;
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS nicUniCmdScanReqV2(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x03, 0, UNI_SCAN_LEGACY_LENGTH, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR fixed[4] = {request->Payload[0], request->Payload[1], 0, 0};
    // The tag builders of several commands share one table. The first-row constant and the row
    // count select this command's slice, so rows added or moved in the table must keep these
    // constants in step.
    return BuildTagList(__func__, port, request, 0x16, kFixedPart, UniTagBuilderTable + UNI_TAG_ROWS_SCAN_FIRST,
                        UNI_TAG_ROWS_SCAN, fixed);
}

NTSTATUS nicUniCmdScanCancel(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x1B, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Cancelling uses the same unified command 0x16 as starting a scan, and tag 2 tells them
    // apart. Legacy byte 0 goes to the head and byte 1 to the value.
    return BuildHeadTlv(__func__, port, request, 0x16, 12, legacy[0], 2, [&](PUCHAR v, PUNI_CMD_ENTRY) { v[0] = legacy[1]; });
}

NTSTATUS nicUniCmdChPrivilege(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x1C, 0, 24, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Any value other than 1 takes the request form below, not just one particular value.
    const BOOLEAN abort = legacy[2] == 1;
    // The sizes are the fixed part plus the one TLV of each form: 4 + 12 for an abort and 4 + 24
    // for a request. They must match the lengths given to UniPutTlv below.
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x27, abort ? 16 : 28, 0);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // An abort leaves the answer tag alone; only the request form sets one.
    if (abort) {
        PUCHAR v = UniPutTlv(entry->Payload + kFixedPart, 1, 12);
        v[0] = legacy[0];
        v[1] = legacy[1];
        v[2] = UniBandIndex(legacy[10]);
    } else {
        PUCHAR v = UniPutTlv(entry->Payload + kFixedPart, 0, 24);
        const UCHAR width = legacy[6];
        v[0] = legacy[0];
        v[1] = legacy[1];
        v[2] = legacy[3];
        v[3] = legacy[4];
        v[4] = legacy[5];
        // Widths 0 to 3 stay as they are, 4 becomes 6 and anything higher becomes 0. The
        // untranslated byte is also sent, in v[8].
        v[5] = width <= 3 ? width : width == 4 ? 6 : 0;
        v[6] = legacy[7];
        v[7] = legacy[8];
        // Legacy bytes 7 and 8 go out twice, in v[6] and v[7] and again in v[9] and v[10]. A
        // change to one pair has to consider the other.
        v[8] = legacy[6];
        v[9] = legacy[7];
        v[10] = legacy[8];
        v[11] = legacy[9];
        WriteLe32(v + 12, ReadLe32(legacy + 12));
        // The band index is translated as in the abort form, but it sits at offset 16 here and at
        // offset 2 there.
        v[16] = UniBandIndex(legacy[10]);
        v[17] = legacy[11];
        // The grant event completes the request.
        entry->AnswerTag = 0;
    }
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

// Both names build the same entry, so a change in the V2 builder reaches the requests of either.
NTSTATUS nicUniCmdSetDomain(PMP_PORT port, PUNI_CMD_REQUEST request) { return nicUniCmdSetDomainV2(port, request); }

NTSTATUS nicUniCmdSetDomainV2(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    constexpr ULONG kHead = 12;
    if (!Accepts(__func__, request, 0x0F, 0, kHead, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The sum of three byte counts can reach 765, so it is kept in 32 bits and limited before any
    // size is derived from it.
    const ULONG n = static_cast<ULONG>(legacy[8]) + legacy[9] + legacy[10];
    if (n >= 256) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: %u channels are too many", __func__, static_cast<unsigned>(n));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Only the channel-list form can be translated: its length must be that of its counts.
    if (request->PayloadLength != kHead + 8 * n) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: %u bytes do not hold %u channels", __func__,
                 static_cast<unsigned>(request->PayloadLength), static_cast<unsigned>(n));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The entry has an 8-byte head, a 4-byte TLV header, 4 bytes for the counts and 8 bytes a
    // channel. For 14 channels the legacy payload is 124 bytes, the entry 128 and the TLV length
    // 120.
    PUNI_CMD_ENTRY entry = nicUniCmdAllocEntry(port, 0x15, 16 + 8 * n);
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: entry not allocated", __func__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR p = entry->Payload;
    WriteLe32(p, ReadLe32(legacy));
    p[4] = legacy[4];
    p[5] = legacy[5];
    p[6] = legacy[6];
    PUCHAR v = UniPutTlv(p + 8, 2, static_cast<USHORT>(8 * (n + 1)));
    v[0] = legacy[8];
    v[1] = legacy[9];
    v[2] = legacy[10];
    // The channel records keep their 8-byte layout and order, so they are moved as one block. The
    // length check above guarantees that the source holds them all; with no channels nothing is
    // moved.
    PlatformMoveMemory(v + 4, legacy + kHead, 8 * n);
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdSchedScanEnable(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x61, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR value = request->Payload[0];
    // Tag 4 of the scan command 0x16 carries this one byte.
    return BuildOneTlv(__func__, port, request, 0x16, 12, 4, [&](PUCHAR v, PUNI_CMD_ENTRY) { v[0] = value; });
}

NTSTATUS nicUniCmdSchedScanReq(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x62, 0, UNI_SCHED_SCAN_LEGACY_LENGTH, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // Byte 1160 is read on the strength of the length check alone, so UNI_SCHED_SCAN_LEGACY_LENGTH
    // must stay above 1160. Longer payloads are accepted, and the rows get the real length.
    const UCHAR fixed[4] = {request->Payload[1], request->Payload[1160], 0, 0};
    return BuildTagList(__func__, port, request, 0x16, kFixedPart, UniTagBuilderTable + UNI_TAG_ROWS_SCHED_FIRST,
                        UNI_TAG_ROWS_SCHED, fixed);
}

NTSTATUS nicUniCmdRddOnOffCtrl(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x8F, 0, 8, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Only the first 4 of the 8 legacy bytes are carried; the value has room for 8.
    return BuildOneTlv(__func__, port, request, 0x19, 16, 0,
                       [&](PUCHAR v, PUNI_CMD_ENTRY) { PlatformMoveMemory(v, legacy, 4); });
}

// ================================================================================================
// BSS, station records, keys, EDCA, power management
// ================================================================================================
ULONG nicUniCmdBssInfoConnType(PMP_PORT port)
{
    if (port == nullptr) {
        return 0;
    }
    // The port's mode word: the value it was bound to its BSS slot with (0 the first port, 1 the Wi-Fi
    // Direct roles).
    const ULONG modeWord = port->BssIndexValue;
    // A mode word of 0 gives a connection type only to an EXTSTA port. With any other port type it
    // falls to the next test and yields 0.
    if (port->PortType == EXTSTA && modeWord == 0) {
        return 0x10001;
    }
    if (modeWord != 1) {
        return 0;
    }
    // The device role is tested before the client and group-owner ones, so its op mode code wins
    // over the port type. For the other two roles either the port type or the op mode code is
    // enough.
    if (port->OpModeCode == PORT_OP_CODE_P2P_DEVICE) {
        return 0x20000;
    }
    if (port->PortType == WFD_CLIENT || port->OpModeCode == PORT_OP_CODE_P2P_CLIENT) {
        return 0x20001;
    }
    if (port->PortType == WFD_GO || port->OpModeCode == PORT_OP_CODE_GO) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "port %u: group-owner connection type",
                 static_cast<unsigned>(port->PortNumber));
        return 0x20002;
    }
    return 0;
}

USHORT nicUniCmdBssInfoPhyTypeSet(UCHAR legacy)
{
    // Each legacy bit selects one entry of the table and the entries are ORed: 0x09 gives 0x002 |
    // 0x001 = 0x003. Bit 2 adds nothing. Bits 6 and 7 give 0xFC0, which no longer fits a byte,
    // hence the 16-bit result.
    static const USHORT kBits[8] = {0x002, 0x004, 0x000, 0x001, 0x018, 0x020, 0x1C0, 0xE00};
    USHORT set = 0;
    for (ULONG bit = 0; bit < 8; ++bit) {
        if ((legacy & (1u << bit)) != 0) {
            set = static_cast<USHORT>(set | kBits[bit]);
        }
    }
    return set;
}

ULONG nicUniCmdBssInfoMld(PMP_PORT port, PUCHAR out)
{
    // The 20 bytes are the 4-byte header and 16 value bytes, and the same number is returned. The
    // caller must have reserved that room at `out` and must pass a port, which is read without a
    // check.
    PUCHAR v = UniPutTlv(out, 0x1A, 20);
    v[0] = 0xFF;
    v[1] = port->BssIndex;
    PlatformMoveMemory(v + 2, port->MacAddress, MAC_ADDR_LEN);
    WriteLe32(v + 8, 0x0000FFFF);
    return 20;
}

NTSTATUS nicUniCmdBssActivateCtrl(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (port == nullptr || !Accepts(__func__, request, 0x11, 0, 12, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const UCHAR activate = legacy[1];
    // One legacy request becomes two entries, one for the device and one for the BSS. This one is
    // 16 bytes, a fixed part of 4 and a TLV of 12.
    PUNI_CMD_ENTRY device = AllocWithHead(__func__, port, 0x01, 16, legacy[3]);
    if (device == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    device->Payload[1] = legacy[0] == 4 ? 0xFE : 0xFF;
    PUCHAR d = UniPutTlv(device->Payload + kFixedPart, 0, 12);
    d[0] = activate;
    d[1] = legacy[11];
    PlatformMoveMemory(d + 2, legacy + 4, MAC_ADDR_LEN);

    // The BSS entry is 4 + 32 = 36 bytes, plus the 20 bytes of nicUniCmdBssInfoMld when
    // activating. The same `activate` test guards that call further down, so size and content must
    // be changed together.
    PUNI_CMD_ENTRY bss = AllocWithHead(__func__, port, 0x02, activate ? 56 : 36, legacy[0]);
    if (bss == nullptr) {
        // Both entries are allocated before either is appended. If the second fails, the first
        // still belongs to this function and is freed, so the request never holds half of the
        // pair.
        nicUniCmdFreeEntry(device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The PHY type set and PHY mode byte of the peer entry of the port's role; a port without one
    // sends 16 and 3.
    const USHORT role = GetWlanRoleType(port);
    // The table is searched only when the port has a role. Both no role and no matching entry end
    // in a null `peer`, which the next two lines turn into defaults.
    const PMAC_TABLE_ENTRY peer = role == WLAN_ROLE_NONE ? nullptr : MlmeSyncMacTabMatchedRoleType(port, role);
    const USHORT phyTypeSet = peer != nullptr ? nicUniCmdBssInfoPhyTypeSet(peer->PhyModeFlagsCopy) : 16;
    const USHORT phyMode = peer != nullptr ? peer->NonHtPhyKind : 3;
    PUCHAR b = UniPutTlv(bss->Payload + kFixedPart, 0, 32);
    b[0] = activate;
    b[1] = legacy[3];
    b[2] = legacy[3];
    b[3] = 0xFF;
    WriteLe32(b + 4, nicUniCmdBssInfoConnType(port));
    // 1 while the port has no link: the connected bit (0x80), which a group owner with a client and an
    // ad hoc link carry without the infrastructure link bit.
    b[8] = (ReadOnce(port->ConnectionFlags) & PORT_STATUS_MEDIA_CONNECTED) == 0 ? 1 : 0;
    b[9] = 0;  // the port's WMM set index
    PlatformMoveMemory(b + 10, port->Bssid, MAC_ADDR_LEN);
    WriteLe16(b + 16, legacy[10]);
    WriteLe16(b + 18, port->BeaconInterval);
    b[20] = port->DtimPeriod;
    // The 16-bit PHY type set is split over two separate bytes, the low one here and the high one
    // in b[26]: 0xFC0 is sent as 0xC0 and 0x0F.
    b[21] = static_cast<UCHAR>(phyTypeSet);
    WriteLe16(b + 22, 0xFE);
    WriteLe16(b + 24, phyMode);
    b[26] = static_cast<UCHAR>(phyTypeSet >> 8);
    b[27] = legacy[11];
    if (activate) {
        (void)nicUniCmdBssInfoMld(port, bss->Payload + kFixedPart + 32);
    }
    // The order of the entries matters: the device goes ahead of its BSS on activation, and the
    // BSS goes ahead of the device on deactivation.
    if (activate) {
        nicUniCmdAppendEntry(request, device);
        nicUniCmdAppendEntry(request, bss);
    } else {
        nicUniCmdAppendEntry(request, bss);
        nicUniCmdAppendEntry(request, device);
    }
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdSetBssInfo(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (port == nullptr || !Accepts(__func__, request, 0x12, 0, UNI_BSS_INFO_LEGACY_LENGTH, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // Only the first byte of the head is filled. The rest of the legacy structure is left to the
    // BSS rows of the shared table, which also get the port, so a null port is refused above.
    const UCHAR fixed[4] = {request->Payload[0], 0, 0, 0};
    return BuildTagList(__func__, port, request, 0x02, kFixedPart, UniTagBuilderTable + UNI_TAG_ROWS_BSS_FIRST,
                        UNI_TAG_ROWS_BSS, fixed);
}

ULONG nicUniCmdSetBssRlmImpl(PUCHAR out, const UCHAR* legacy)
{
    // Three TLVs are written back to back at offsets 0, 16 and 24 with lengths 16, 8 and 20, which
    // makes the 44 bytes returned. Changing one length means moving those after it.
    PUCHAR v = UniPutTlv(out, 2, 16);
    v[0] = legacy[2];
    v[1] = legacy[16];
    v[2] = legacy[17];
    // Width code 0 splits in two by legacy byte 3: zero gives 0, anything else gives 1. Codes 1 to
    // 4 become 2, 3, 6 and 7, and an unknown code is sent as 0.
    switch (legacy[15]) {
    case 0:
        v[3] = legacy[3] != 0 ? 1 : 0;
        break;
    case 1:
        v[3] = 2;
        break;
    case 2:
        v[3] = 3;
        break;
    case 3:
        v[3] = 6;
        break;
    case 4:
        v[3] = 7;
        break;
    default:
        v[3] = 0;
        break;
    }
    v[4] = legacy[20];
    v[5] = legacy[21];
    v[6] = legacy[12];
    v[7] = legacy[3];
    v[8] = legacy[1];
    v = UniPutTlv(out + 16, 3, 8);
    // Legacy bytes 4, 5 and 6 are folded into one flag word. Values 1, 2 and 2, for instance, give
    // 0x20 | 0x04 = 0x24, as byte 6 counts only when it is 1.
    ULONG flags = legacy[4] != 0 ? 0x20 : 0;
    flags |= legacy[5] == 1 ? 0x02 : legacy[5] == 2 ? 0x04 : legacy[5] == 3 ? 0x08 : 0;
    flags |= legacy[6] == 1 ? 0x80 : 0;
    WriteLe32(v, flags);
    v = UniPutTlv(out + 24, 0x17, 20);
    v[0] = 1;
    WriteLe16(v + 4, legacy[14] != 0 ? 9 : 20);
    return 44;
}

NTSTATUS nicUniCmdSetBssRlm(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x19, 0, 22, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The size is the fixed part plus the 44 bytes that nicUniCmdSetBssRlmImpl writes. Its return
    // value is ignored below, so this number has to follow any change there.
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x02, 48, request->Payload[0]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    (void)nicUniCmdSetBssRlmImpl(entry->Payload + kFixedPart, request->Payload);
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdPowerSaveMode(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x05, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Like the two power-management builders that follow, this is a BSS command 0x02 told apart by
    // its tag, with the first legacy byte in the head.
    return BuildHeadTlv(__func__, port, request, 0x02, 12, legacy[0], 0x15,
                        [&](PUCHAR v, PUNI_CMD_ENTRY) { v[0] = legacy[1]; });
}

NTSTATUS nicUniCmdPmDisable(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x17, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The first legacy byte in the head is all the request says; the TLV is a bare header, so the
    // lambda has nothing to write.
    return BuildHeadTlv(__func__, port, request, 0x02, 8, request->Payload[0], 0x1B, [](PUCHAR, PUNI_CMD_ENTRY) {});
}

NTSTATUS nicUniCmdPmEnable(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x16, 0, 12, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    return BuildHeadTlv(__func__, port, request, 0x02, 12, legacy[0], 0x16, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        // The 16-bit word at legacy offset 4 moves to the front, and byte 1 follows it.
        WriteLe16(v, ReadLe16(legacy + 4));
        v[2] = legacy[1];
    });
}

NTSTATUS nicUniCmdBcnContent(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    constexpr ULONG kHead = 8;
    if (!Accepts(__func__, request, 0x18, 0, kHead, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const ULONG templateLength = ReadLe16(legacy + 6);
    // The subtraction cannot wrap, because Accepts has already required at least 8 bytes. The
    // check keeps the copy below inside the payload.
    if (templateLength > request->PayloadLength - kHead) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: template of %u bytes in a payload of %u", __func__,
                 static_cast<unsigned>(templateLength), static_cast<unsigned>(request->PayloadLength));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The 20 extra bytes are the fixed part, the TLV header and 12 bytes of fields before the
    // template. A template of 100 bytes gives an entry of 120 and a TLV of 116.
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x02, templateLength + 20, legacy[1]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR v = UniPutTlv(entry->Payload + kFixedPart, 7, static_cast<USHORT>(templateLength + 16));
    const UCHAR kind = legacy[0];
    // Kinds 2, 3, 4 and 5 become 0, 2, 3 and 4; every other kind is sent as 1.
    v[6] = kind == 3 ? 2 : kind == 2 ? 0 : kind == 4 ? 3 : kind == 5 ? 4 : 1;
    v[7] = 1;
    // The length counts the two legacy bytes written to v[10] and v[11] together with the template
    // that follows them, so 100 template bytes are announced as 102.
    WriteLe16(v + 8, templateLength + 2);
    v[10] = legacy[4];
    v[11] = legacy[5];
    PlatformMoveMemory(v + 12, legacy + kHead, templateLength);
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdSetWmmPsTestParams(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x1E, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x02, 20, legacy[0]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR v = UniPutTlv(entry->Payload + kFixedPart, 0x13, 8);
    // One legacy byte holds two 4-bit values, sent as separate bytes: 0xA5 becomes 0x0A and 0x05.
    // The second TLV starts 8 bytes after the first, which fills the entry's 4 + 8 + 8 bytes.
    v[0] = legacy[1] >> 4;
    v[1] = legacy[1] & 0x0F;
    v = UniPutTlv(entry->Payload + kFixedPart + 8, 0x14, 8);
    v[0] = legacy[2];
    v[1] = legacy[3];
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

namespace {

// A station-record command: the 8-byte station head, then one TLV of `size - 8` bytes.
PUNI_CMD_ENTRY AllocStaRec(PCSTR builder, PMP_PORT port, ULONG size, UCHAR bssIndex, UCHAR wlanIndex)
{
    // The TLV of a station-record entry starts at payload offset 8, not at kFixedPart. The callers
    // add that 8 themselves when they call UniPutTlv.
    PUNI_CMD_ENTRY entry = AllocWithHead(builder, port, 0x03, size, bssIndex);
    if (entry != nullptr) {
        entry->Payload[1] = wlanIndex;
    }
    return entry;
}

}  // namespace

NTSTATUS nicUniCmdRemoveStaRec(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (port == nullptr || port->Adapter == nullptr || !Accepts(__func__, request, 0x14, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    UCHAR wlanIndex = 0;
    // Only kinds 0 and 2 name a single station and need its WLAN index. Any other kind skips the
    // lookup and sends index 0.
    if (legacy[0] == 0 || legacy[0] == 2) {
        PMAC_TABLE_ENTRY entry =
            legacy[1] < MAC_TABLE_POOL_SIZE ? MlmeSyncMacTabMatchedStaRecIdx(port->Adapter, legacy[1]) : nullptr;
        if (entry == nullptr) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: no station entry of record %u", __func__,
                     static_cast<unsigned>(legacy[1]));
            return NDIS_STATUS_INVALID_DATA;
        }
        wlanIndex = entry->WlanIdx;
    }
    PUNI_CMD_ENTRY entry = AllocStaRec(__func__, port, 16, legacy[2], wlanIndex);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UniPutTlv(entry->Payload + 8, 0x25, 8)[0] = legacy[0];
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdUpdateStaRec(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x13, 0, UNI_STA_REC_LEGACY_LENGTH, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // These two bytes land where AllocStaRec puts the BSS index and the WLAN index. The head is 8
    // bytes here as well, which is why 8 and not kFixedPart is passed below.
    const UCHAR fixed[4] = {request->Payload[12], request->Payload[54], 0, 0};
    return BuildTagList(__func__, port, request, 0x03, 8, UniTagBuilderTable + UNI_TAG_ROWS_STA_FIRST,
                        UNI_TAG_ROWS_STA, fixed);
}

NTSTATUS nicUniCmdInstallKey(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x07, 0, 64, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    PUNI_CMD_ENTRY entry = AllocStaRec(__func__, port, 76, legacy[10], legacy[14]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The whole 64-byte legacy structure is the value, after a 4-byte header; with the 8-byte head
    // that makes 76. Bytes 10 and 14 are therefore sent twice, in the head and in the copy.
    PlatformMoveMemory(UniPutTlv(entry->Payload + 8, 0x27, 68), legacy, 64);
    // The answer tag depends on legacy byte 0: nonzero sets it, zero leaves the entry without one
    // from this builder.
    if (legacy[0] != 0) {
        entry->AnswerTag = 0x27;
    }
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdInstallDefaultKey(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x08, 0, 4, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    PUNI_CMD_ENTRY entry = AllocStaRec(__func__, port, 16, legacy[0], legacy[2]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The legacy bytes are split by position: 0 and 2 went into the station head above, 1 and 3
    // form the value.
    PUCHAR v = UniPutTlv(entry->Payload + 8, 0x18, 8);
    v[0] = legacy[1];
    v[1] = legacy[3];
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdUpdateEdcaSet(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x1D, 0, 44, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x04, 52, legacy[40]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The legacy payload holds four 10-byte records, followed by the head byte at 40. Each becomes
    // a 12-byte TLV with the same tag 0, told apart by the index in its first byte. Index 2 reads
    // from legacy offset 20 and writes at payload offset 28.
    for (ULONG ac = 0; ac < 4; ++ac) {
        PUCHAR v = UniPutTlv(entry->Payload + kFixedPart + 12 * ac, 0, 12);
        const UCHAR* record = legacy + 10 * ac;
        v[0] = static_cast<UCHAR>(ac);
        v[1] = 0x0F;
        v[2] = record[0];
        v[3] = record[2];
        WriteLe16(v + 4, ReadLe16(record + 4));
        v[6] = record[6];
    }
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdUpdateSrParams(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xB1, 0, 60, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The value mirrors the 60 legacy bytes at their own offsets, but only in part: byte 1, bytes
    // 9 to 11 and those from 28 on are not carried over.
    return BuildHeadTlv(__func__, port, request, 0x25, 68, 0xFF, 0x87, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[0] = legacy[0];
        WriteLe16(v + 2, ReadLe16(legacy + 2));
        PlatformMoveMemory(v + 4, legacy + 4, 5);
        for (ULONG i = 0; i < 4; ++i) {
            WriteLe32(v + 12 + 4 * i, ReadLe32(legacy + 12 + 4 * i));
        }
    });
}

NTSTATUS nicUniCmdUpdateMuEdca(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xB0, 0, 72, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    return BuildOneTlv(__func__, port, request, 0x43, 44, 0, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[0] = legacy[4];
        v[1] = legacy[5];
        v[2] = legacy[6];
        // Four records of 8 bytes start at legacy offset 8 and at value offset 4. The first 5
        // bytes of each are copied and the stride stays 8 on both sides.
        for (ULONG i = 0; i < 4; ++i) {
            PlatformMoveMemory(v + 4 + 8 * i, legacy + 8 + 8 * i, 5);
        }
    });
}

// ================================================================================================
// filters, statistics, device and power controls, diagnostics
// ================================================================================================
NTSTATUS nicUniCmdSetRxFilter(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x0A, 0, 68, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG filter = ReadLe32(request->Payload);
    // Only the first 32-bit word of the 68 legacy bytes is sent, with 0xFF in the head in place of
    // a BSS index.
    return BuildHeadTlv(__func__, port, request, 0x08, 12, 0xFF, 2, [&](PUCHAR v, PUNI_CMD_ENTRY) { WriteLe32(v, filter); });
}

NTSTATUS nicUniCmdGetLinkQuality(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x81, 0, 0, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    return BuildOneTlv(__func__, port, request, 0x23, 8, 1, [](PUCHAR, PUNI_CMD_ENTRY entry) { entry->AnswerTag = 1; });
}

NTSTATUS nicUniCmdGetStaStatistics(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (port == nullptr || port->Adapter == nullptr || !Accepts(__func__, request, 0x85, 0, 28, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    PMAC_TABLE_ENTRY peer = MlmeSyncMacTabMatchedStaRecIdx(port->Adapter, legacy[0]);
    if (peer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: no station entry of record %u", __func__,
                 static_cast<unsigned>(legacy[0]));
    }
    // An unknown record is traced but does not end the command, unlike in nicUniCmdRemoveStaRec;
    // the query then goes out with WLAN index 0.
    const UCHAR wlanIndex = peer != nullptr ? peer->WlanIdx : 0;
    return BuildOneTlv(__func__, port, request, 0x23, 12, 2, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        v[0] = wlanIndex;
        v[1] = legacy[2];
        v[2] = legacy[3];
        v[3] = legacy[10];
        entry->AnswerTag = 2;
    });
}

NTSTATUS nicUniCmdSwDbgCtrl(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xC4, 0, 264, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const BOOLEAN query = !request->SetQuery;
    // Two 32-bit words are all that is taken from the 264 legacy bytes. As in nicUniCmdAccessReg,
    // an answer tag is set for queries alone.
    return BuildOneTlv(__func__, port, request, 0x0E, 16, 0, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        WriteLe32(v, ReadLe32(legacy));
        WriteLe32(v + 4, ReadLe32(legacy + 4));
        if (query) {
            entry->AnswerTag = 0;
        }
    });
}

NTSTATUS nicUniCmdSetSuspendMode(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x58, 0, 68, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Legacy byte 0 goes to the head and the next two bytes form the value; the remaining bytes of
    // the 68 are not sent.
    return BuildHeadTlv(__func__, port, request, 0x05, 16, legacy[0], 0, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[0] = legacy[1];
        v[1] = legacy[2];
    });
}

NTSTATUS nicUniCmdSetMonitor(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xFC, 0, 11, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The 28 bytes are the fixed part, a TLV of 8 for legacy byte 0 and a TLV of 16 for the rest.
    // The head byte comes from legacy offset 7.
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x24, 28, legacy[7]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UniPutTlv(entry->Payload + kFixedPart, 0, 8)[0] = legacy[0];
    PUCHAR v = UniPutTlv(entry->Payload + kFixedPart + 8, 1, 16);
    WriteLe16(v, ReadLe16(legacy + 8));
    // The legacy offset for each value byte from v[2] on. Byte 4 moves ahead of 2 and 3, and the
    // highest offset, 10, is the reason for the minimum length of 11.
    static const UCHAR kOrder[7] = {1, 4, 2, 3, 5, 6, 10};
    for (ULONG i = 0; i < 7; ++i) {
        v[2 + i] = legacy[kOrder[i]];
    }
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdSetFixRate(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x2A, 0, 16, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The 16 legacy bytes start 2 bytes into the value, so the entry needs 4 + 4 + 2 + 16 = 26
    // bytes.
    return BuildOneTlv(__func__, port, request, 0x2F, 26, 0x0F,
                       [&](PUCHAR v, PUNI_CMD_ENTRY) { PlatformMoveMemory(v + 2, legacy, 16); });
}

NTSTATUS nicUniCmdSetPpCap(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x2B, 0, 10, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Legacy bytes 4 to 9 are sent as a block of four and a 16-bit word, which is why at least 10
    // bytes are required. The first four are not carried over.
    return BuildOneTlv(__func__, port, request, 0x38, 16, 0, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        PlatformMoveMemory(v, legacy + 4, 4);
        WriteLe16(v + 4, ReadLe16(legacy + 8));
    });
}

NTSTATUS nicUniCmdCnmGetInfo(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x79, 0, 160, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The legacy payload must have its exact 160 bytes but none of them is read; the request is a
    // bare TLV.
    return BuildOneTlv(__func__, port, request, 0x27, 8, 2, [](PUCHAR, PUNI_CMD_ENTRY entry) { entry->AnswerTag = 2; });
}

NTSTATUS nicUniCmdHifCtrl(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0xF6, 0, 36, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    return BuildHeadTlv(__func__, port, request, 0x07, 16, legacy[0], 0, [&](PUCHAR v, PUNI_CMD_ENTRY) { v[0] = legacy[3]; });
}

NTSTATUS nicUniCmdSetMultiAddr(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    constexpr ULONG kLegacyLength = 204;
    // The division rounds down: 196 / 6 leaves room for 32 whole addresses and 4 spare bytes.
    constexpr ULONG kMaxAddresses = (kLegacyLength - 8) / MAC_ADDR_LEN;  // 32
    if (!Accepts(__func__, request, 0xC1, 0, kLegacyLength, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const ULONG n = ReadLe32(legacy);
    // The count is a full 32-bit value from the payload. Limiting it to 32 keeps the entry size
    // small and the reads in the loop inside the 204 legacy bytes.
    if (n > kMaxAddresses) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: %u addresses", __func__, static_cast<unsigned>(n));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The fixed part and a TLV of 8 come first, then one TLV of 16 for each address. Three
    // addresses give 60 bytes, the last TLV starting at 44 and reading from legacy offset 20. With
    // a count of 0 only the first TLV is sent.
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x0A, 12 + 16 * n, 0xFF);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    UniPutTlv(entry->Payload + kFixedPart, 0, 8)[0] = legacy[4];
    for (ULONG i = 0; i < n; ++i) {
        PUCHAR v = UniPutTlv(entry->Payload + 12 + 16 * i, 2, 16);
        v[1] = legacy[4];
        v[2] = static_cast<UCHAR>(i);
        v[3] = 1;
        PlatformMoveMemory(v + 4, legacy + 8 + MAC_ADDR_LEN * i, MAC_ADDR_LEN);
    }
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdTwtArgtUpdate(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x94, 44, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Legacy byte 7 is sent twice, in the head and within the 28 copied bytes.
    return BuildHeadTlv(__func__, port, request, 0x14, 36, legacy[7], 0,
                        [&](PUCHAR v, PUNI_CMD_ENTRY) { PlatformMoveMemory(v, legacy, 28); });
}

NTSTATUS nicUniCmdBFAction(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x1E, 1, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR action = request->Payload[0];
    // The action is used as an offset into the shared tag table, so this check keeps it inside the
    // rows of this command.
    if (action >= UNI_TAG_ROWS_BF) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: action %u", __func__, static_cast<unsigned>(action));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UNI_TAG_BUILDER& row = UniTagBuilderTable[UNI_TAG_ROWS_BF_FIRST + action];
    PUNI_CMD_ENTRY entry = nicUniCmdAllocEntry(port, 0x33, kFixedPart + static_cast<ULONG>(row.MaxLength));
    if (entry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "%s: entry not allocated", __func__);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A row that returns 0 has refused the payload; the row checks the length, as only one byte
    // was required above. The entry is not yet in the request and must be freed here.
    if (row.Build(port, entry->Payload + kFixedPart, request->Payload, request->PayloadLength) == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: action %u with %u bytes", __func__, static_cast<unsigned>(action),
                 static_cast<unsigned>(request->PayloadLength));
        nicUniCmdFreeEntry(entry);
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The action number also serves as the tag of the expected answer.
    entry->AnswerTag = action;
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdGetTsf(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x3C, 5, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The callback context is read as bytes here. Whoever sets it for this command must point it
    // at a record of at least 5 bytes that is still valid now, or leave it null, which sends 0.
    const auto* record = reinterpret_cast<const UCHAR*>(request->CallbackContext);
    return BuildOneTlv(__func__, port, request, 0x1A, 12, 0, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        v[0] = 0xFF;
        v[1] = legacy[4];
        v[2] = record != nullptr ? record[4] : 0;
        entry->AnswerTag = 0;
    });
}

NTSTATUS nicUniCmdSR(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0xA8, 9, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const UCHAR sub = legacy[0];
    USHORT tag;
    ULONG size;
    USHORT answer;
    // Each known sub-command sets tag, size and answer tag together, and the default leaves the
    // function, so none of the three is used unset below. Sub-command 1 expects no answer.
    switch (sub) {
    case 1:
        tag = 0xCA, size = 28, answer = UNI_CMD_NO_ANSWER_TAG;
        break;
    case 15:
        tag = 0xC0, size = 28, answer = 0xC0;
        break;
    case 18:
        tag = 0xCB, size = 32, answer = 0xCB;
        break;
    default:
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: sub-command %u", __func__, static_cast<unsigned>(sub));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    PUNI_CMD_ENTRY entry = AllocWithHead(__func__, port, 0x25, size, legacy[2]);
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUCHAR v = UniPutTlv(entry->Payload + kFixedPart, tag, static_cast<USHORT>(size - kFixedPart));
    // Only this sub-command carries a value, and it reads legacy byte 8; that is why at least 9
    // bytes are required. The other two send their TLV without writing a value.
    if (sub == 1) {
        v[0] = legacy[8];
    }
    entry->AnswerTag = answer;
    nicUniCmdAppendEntry(request, entry);
    return STATUS_SUCCESS;
}

NTSTATUS nicUniCmdBtCtrl(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0xBF, 1, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR which = request->Payload[0];
    if (which > 1) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: request %u", __func__, static_cast<unsigned>(which));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    // The request number, 0 or 1, is used both as the TLV tag and as the answer tag, and there is
    // no value.
    return BuildOneTlv(__func__, port, request, 0x7B, 8, which,
                       [&](PUCHAR, PUNI_CMD_ENTRY entry) { entry->AnswerTag = which; });
}

NTSTATUS nicUniCmdSetIcsSniffer(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x93, 0, 84, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The value has room for all 84 legacy bytes and keeps their offsets, but only bytes 1, 4 to 6
    // and 8 to 21 are filled in.
    return BuildOneTlv(__func__, port, request, 0x49, 92, 0, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[1] = legacy[1];
        v[4] = legacy[4];
        v[5] = legacy[5];
        v[6] = legacy[6];
        PlatformMoveMemory(v + 8, legacy + 8, 14);
    });
}

NTSTATUS nicUniCmdPerfInd(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, 0x7E, 0, 64, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // The value has 312 bytes, of which the first 64 correspond to the legacy ones. Byte 1 is not
    // carried over, and payload beyond byte 63 is not read.
    return BuildOneTlv(__func__, port, request, 0x44, 320, 0, [&](PUCHAR v, PUNI_CMD_ENTRY) {
        v[0] = legacy[0];
        PlatformMoveMemory(v + 2, legacy + 2, 62);
    });
}

NTSTATUS nicUniCmdEfuseAccess(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x01, 24, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    return BuildOneTlv(__func__, port, request, 0x2D, 32, 1, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        // The first 24 legacy bytes are passed on unchanged. The answer tag is set for every
        // request, whatever SetQuery says.
        PlatformMoveMemory(v, legacy, 24);
        entry->AnswerTag = 1;
    });
}

NTSTATUS nicUniCmdEfuseFreeBlock(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    if (!Accepts(__func__, request, FW_CMD_ID_EXTENDED, 0x4F, 4, FALSE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    // Built like nicUniCmdEfuseAccess, under the same unified command 0x2D, but with 4 bytes and
    // tag 3.
    return BuildOneTlv(__func__, port, request, 0x2D, 12, 3, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        PlatformMoveMemory(v, legacy, 4);
        entry->AnswerTag = 3;
    });
}

NTSTATUS nicUniCmdSetCountryPwrLimitPerRate(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    // The upper limit keeps n + 8, and with it the TLV length of n + 4, within 16 bits. The
    // largest payload, 65527 bytes, gives an entry of exactly 65535.
    if (!Accepts(__func__, request, 0x5D, 0, 1, FALSE) || request->PayloadLength > 0xFFFF - 8) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const ULONG n = request->PayloadLength;
    const UCHAR* legacy = request->Payload;
    return BuildOneTlv(__func__, port, request, 0x2C, n + 8, 1,
                       [&](PUCHAR v, PUNI_CMD_ENTRY) { PlatformMoveMemory(v, legacy, n); });
}

NTSTATUS nicUniCmdCustomerCfg(PMP_PORT port, PUNI_CMD_REQUEST request)
{
    constexpr ULONG kLegacyLength = 284;
    constexpr ULONG kRoom = kLegacyLength - 12;
    if (!Accepts(__func__, request, 0x70, 0, kLegacyLength, TRUE)) {
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const UCHAR* legacy = request->Payload;
    const USHORT length = ReadLe16(legacy + 10);
    // The item length comes from the payload and sizes the copy below. The limit of 272 fits both
    // sides: 284 - 12 in the legacy structure, and 284 - 4 - 4 - 4 in the entry.
    if (length > kRoom) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "%s: item of %u bytes", __func__, static_cast<unsigned>(length));
        return NDIS_STATUS_NOT_ACCEPTED;
    }
    const BOOLEAN query = !request->SetQuery;
    return BuildOneTlv(__func__, port, request, 0x0E, 284, 1, [&](PUCHAR v, PUNI_CMD_ENTRY entry) {
        WriteLe16(v, length);
        v[2] = legacy[8];
        PlatformMoveMemory(v + 4, legacy + 12, length);
        // A set request leaves the answer tag as it was; a query expects its answer under the same
        // tag 1 that it is sent with.
        if (query) {
            entry->AnswerTag = 1;
        }
    });
}
