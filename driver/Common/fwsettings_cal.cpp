// Factory calibration: the records the firmware hands over, the runtime calibration file that keeps
// them between starts, and the unified commands that fetch them and push them back.
#include <cstring>

#include "Common/fwsettings.h"
#include "Common/byteorder.h"
#include "Common/qzcmd.h"
#include "Common/time_units.h"
#include "hal/common/hal_chip.h"
#include "kshim/files.h"
#include "kshim/ke.h"
#include "kshim/ndis.h"
#include "kshim/rtl.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

// Keeps factory calibration records in a ring in memory, saves them to a runtime file and
// exchanges them with the firmware in unified commands. At load the file is parsed into the ring
// and the store, and isLegalData then decides whether the result is usable or a fresh fetch is
// due. Records can also be assembled piece by piece through factCalAddData, written out by
// writeFactCalfile and pushed back by ProcessFactCalPowerOnData. The paths share the two globals
// below, and slot order matters: the validity check expects the chip's key number i in slot i.
FACT_CAL_STORE g_FactCalStore;
// Next names the slot being filled; it moves on only when a record is complete, so a partly built
// record stays in place and is overwritten by the next one.
FACT_CAL_RING g_FactCalRing;

namespace {

// Runtime calibration file items.
constexpr UCHAR kItemBand0 = 0x00;
constexpr UCHAR kItemBand1 = 0x01;
constexpr UCHAR kItemTimeStamp = 0x0A;
constexpr UCHAR kItemChipId = 0x0B;
constexpr UCHAR kItemAddress = 0x0C;
constexpr UCHAR kItemFlag = 0x0D;
constexpr UCHAR kItemEnd = 0xFF;

// Records older than 7 days and 1 ms (100 ns units) are stale.
constexpr LONGLONG kMaxRecordAge = 6048000010000LL;
// Slot numbers are UCHAR and 255 means no match, so FACT_CAL_RECORD_COUNT must not exceed 255.
constexpr UCHAR kNoSlot = 255;
// Whole entries that fit the table of a record, 25 with the present sizes. The file reader rejects
// a larger count, while the writer and the sender cut it down through EntriesOf.
constexpr ULONG kMaxEntries = FACT_CAL_ENTRY_TABLE / FACT_CAL_ENTRY_SIZE;

// Unified calibration payload offsets.
constexpr ULONG kTagAt = 4;
// Counts from the tag onward, so the first 4 bytes of the payload are left out: the value stored
// is the payload size minus kTagAt.
constexpr ULONG kLengthAt = 6;
constexpr ULONG kKeyAt = 8;
constexpr ULONG kPieceAt = 12;
constexpr ULONG kPieceLengthAt = 16;
constexpr ULONG kBandAt = 20;
constexpr ULONG kLastAt = 21;
constexpr ULONG kDataAt = 24;
static_assert(kDataAt + FACT_CAL_CMD_PIECE_MAX <= FACT_CAL_CMD_PAYLOAD_SIZE, "a piece fits its payload");
constexpr USHORT kTagGet = 0;
constexpr USHORT kTagSet = 1;
constexpr USHORT kTagFlag = 3;

// Sets the state and the time it was entered together. The loaded and invalid states are assigned
// directly further down, which leaves StateTime as it was.
void CalSetState(UCHAR state)
{
    g_FactCalStore.State = state;
    g_FactCalStore.StateTime = SystemTimeNow();
}

ULONG ChipKeyCount(PMP_ADAPTER adapter)
{
    // The cap keeps loops over FactoryCalIds inside the array whatever count the chip information
    // reports.
    const ULONG count = adapter->HalInfo.FactoryCalIdCount;
    return count < CHIP_FACTORY_CAL_IDS ? count : CHIP_FACTORY_CAL_IDS;
}

// The table entries of a record that fit the table.
ULONG EntriesOf(const FACT_CAL_RECORD& r) { return r.EntryCount < kMaxEntries ? r.EntryCount : kMaxEntries; }

// The file's items, read from a mapped file: each read checks that its bytes are there.
class FileReader {
public:
    FileReader(const UCHAR* data, ULONG length) : data_(data), length_(length) {}
    bool More() const { return pos_ < length_; }
    bool Take(void* out, ULONG count)
    {
        // pos_ never passes length_, so this subtraction cannot wrap, whereas pos_ + count could
        // for a huge count. A refused read consumes nothing and leaves the output untouched.
        if (count > length_ - pos_) {
            return false;
        }
        std::memcpy(out, data_ + pos_, count);
        pos_ += count;
        return true;
    }

private:
    const UCHAR* data_;
    ULONG length_;
    ULONG pos_ = 0;
};

// One record item of the file into the next ring slot: false when it is cut short or larger than a
// record holds (the file is then not used).
bool ReadRecordItem(FileReader* reader, UCHAR band)
{
    ULONG key = 0;
    UCHAR entries = 0;
    // The count is checked before it sizes the read into r.Entries; a count of 26 would run past
    // the table.
    if (!reader->Take(&key, sizeof(key)) || !reader->Take(&entries, 1) || entries > kMaxEntries) {
        return false;
    }
    FACT_CAL_RECORD& r = g_FactCalRing.Records[g_FactCalRing.Next % FACT_CAL_RECORD_COUNT];
    std::memset(&r, 0, sizeof(r));
    ULONG dataLength = 0;
    // The order of the conditions matters: dataLength must be read and compared with the maximum
    // before it is used as the length of the copy into r.Data.
    if (!reader->Take(r.Entries, entries * FACT_CAL_ENTRY_SIZE) || !reader->Take(&dataLength, sizeof(dataLength)) ||
        dataLength > FACT_CAL_DATA_MAX || !reader->Take(r.Data, dataLength)) {
        // Next has not moved, so clearing the slot leaves no trace of the partial record.
        std::memset(&r, 0, sizeof(r));
        return false;
    }
    r.Band = band;
    r.Key = key;
    r.EntryCount = entries;
    r.DataLength = dataLength;
    // Marked valid only after every field is in place, since lookup, check and file writer all go
    // by Valid.
    r.Valid = 1;
    g_FactCalRing.Next = static_cast<UCHAR>((g_FactCalRing.Next + 1) % FACT_CAL_RECORD_COUNT);
    return true;
}

// Reads the items up to the end mark: true when the end mark was reached.
bool ReadItems(FileReader* reader)
{
    // More() guarantees at least the tag byte, so that read cannot fail. Items may come in any
    // order, and bytes after the end mark are ignored.
    while (reader->More()) {
        UCHAR tag = 0;
        (void)reader->Take(&tag, 1);
        bool whole = true;
        switch (tag) {
        case kItemBand0:
        case kItemBand1:
            // The tags of record items are the band numbers themselves, so the tag is passed on as
            // the band.
            whole = ReadRecordItem(reader, tag);
            break;
        case kItemTimeStamp:
            // The single-value items go straight into the store, before anything has been
            // validated. ForgetRecords empties the ring but does not undo these.
            whole = reader->Take(&g_FactCalStore.TimeStamp, sizeof(g_FactCalStore.TimeStamp));
            break;
        case kItemChipId:
            whole = reader->Take(&g_FactCalStore.ChipId, sizeof(g_FactCalStore.ChipId));
            break;
        case kItemAddress:
            whole = reader->Take(g_FactCalStore.MacAddress, sizeof(g_FactCalStore.MacAddress));
            break;
        case kItemFlag:
            whole = reader->Take(&g_FactCalStore.Flag, sizeof(g_FactCalStore.Flag));
            break;
        case kItemEnd:
            return true;
        default:
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration file: unknown item 0x%02X", static_cast<unsigned>(tag));
            return false;
        }
        if (!whole) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration file: item 0x%02X cut short or too large",
                     static_cast<unsigned>(tag));
            return false;
        }
    }
    // A file that simply runs out is refused even if each item in it was whole, because WriteItems
    // puts the mark last and its absence means the write did not finish.
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration file without its end mark");
    return false;
}

// Records missing or stale: nothing held, a fetch of every key due.
void ForgetRecords()
{
    factCalClear();
    g_FactCalStore.Count = 0;
    CalSetState(FACT_CAL_STATE_REFRESH);
}

NTSTATUS WriteBytes(HANDLE file, const void* data, ULONG length)
{
    // A record may have no entries or no data; such an empty part counts as written without a call
    // to the file system.
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    IO_STATUS_BLOCK io = {};
    // No byte offset is given: the handle is opened for synchronous I/O, so each write continues
    // at the current file position and the items end up back to back.
    return ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<PVOID>(data), length, nullptr, nullptr);
}

NTSTATUS WriteItems(HANDLE file)
{
    // The header takes 26 of the 32 bytes: four tags plus 4, 4, 8 and 6 bytes of values. Adding an
    // item means checking this size again. Values are copied in memory byte order, as ReadItems
    // copies them back.
    UCHAR head[32];
    ULONG n = 0;
    head[n++] = kItemChipId;
    std::memcpy(head + n, &g_FactCalStore.ChipId, 4);
    n += 4;
    head[n++] = kItemFlag;
    std::memcpy(head + n, &g_FactCalStore.Flag, 4);
    n += 4;
    head[n++] = kItemTimeStamp;
    std::memcpy(head + n, &g_FactCalStore.TimeStamp, 8);
    n += 8;
    head[n++] = kItemAddress;
    std::memcpy(head + n, g_FactCalStore.MacAddress, 6);
    n += 6;
    NTSTATUS status = WriteBytes(file, head, n);
    // Slots are written in ring order because the reader refills from slot 0 in file order. A
    // skipped slot moves the later records down by one on the next load, which changes what
    // isLegalData finds in each slot.
    for (ULONG slot = 0; NT_SUCCESS(status) && slot < FACT_CAL_RECORD_COUNT; ++slot) {
        const FACT_CAL_RECORD& r = g_FactCalRing.Records[slot];
        if (r.Valid != 1) {
            continue;
        }
        const ULONG entries = EntriesOf(r);
        const ULONG dataLength = r.DataLength < FACT_CAL_DATA_MAX ? r.DataLength : FACT_CAL_DATA_MAX;
        // Item layout: the band as tag, a 4-byte key, the entry count, then the entries, a 4-byte
        // data length and the data. ReadRecordItem takes the fields in exactly this order, so both
        // must change together.
        UCHAR item[6] = {r.Band, 0, 0, 0, 0, static_cast<UCHAR>(entries)};
        std::memcpy(item + 1, &r.Key, 4);
        status = WriteBytes(file, item, sizeof(item));
        if (NT_SUCCESS(status)) {
            status = WriteBytes(file, r.Entries, entries * FACT_CAL_ENTRY_SIZE);
        }
        if (NT_SUCCESS(status)) {
            status = WriteBytes(file, &dataLength, sizeof(dataLength));
        }
        if (NT_SUCCESS(status)) {
            status = WriteBytes(file, r.Data, dataLength);
        }
    }
    // Reached with success only if all earlier writes succeeded, so a failed write leaves a file
    // without the mark and the next load refuses it.
    if (NT_SUCCESS(status)) {
        const UCHAR end = kItemEnd;
        status = WriteBytes(file, &end, 1);
    }
    return status;
}

NTSTATUS SendCalCommand(PMP_ADAPTER adapter, UCHAR setQuery, UCHAR needResp, UCHAR flags, PUCHAR payload,
                        ULONG length, USHORT answerTag)
{
    // Calibration commands go out through port 0 whatever port the caller is concerned with, so
    // that port must exist first.
    PMP_PORT port = adapter->PortList[0];
    if (port == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration command without port 0");
        return STATUS_UNSUCCESSFUL;
    }
    return QzCmdSendSetQueryUniCmdAdv(port, UNI_CMD_ID_FACT_CAL, setQuery, needResp, flags, nullptr, length, payload,
                                      0, 0, answerTag);
}

// Returns a zeroed buffer, or nullptr on failure. Fields that a command does not write, such as
// the last-piece mark, therefore go out as 0. The caller frees it with the same size.
PUCHAR AllocPayload(PMP_ADAPTER adapter, ULONG size)
{
    PVOID block = nullptr;
    if (PlatformAllocateMemory(adapter, &block, size, TAG_ZV47) != STATUS_SUCCESS || block == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration command: no payload of %u bytes", static_cast<unsigned>(size));
        return nullptr;
    }
    PlatformZeroMemory(block, size);
    return static_cast<PUCHAR>(block);
}

}  // namespace

// ---- the record ring ------------------------------------------------------------------------------------------
BOOLEAN factCalKeyToBandIndex(ULONG key, PUCHAR band, PULONG index)
{
    if (band == nullptr || index == nullptr) {
        return FALSE;
    }
    // A chip key folds band and index into one number: 136 becomes band 0, index 36, and 600
    // becomes band 1, index 400. Keys outside 100 to 600 return FALSE and leave the outputs
    // unchanged.
    if (key >= 100 && key <= 199) {
        *band = 0;
        *index = key - 100;
        return TRUE;
    }
    if (key >= 200 && key <= 600) {
        *band = 1;
        *index = key - 200;
        return TRUE;
    }
    return FALSE;
}

// Builds one record over several calls: continuation 0 starts it with the entry table,
// continuation 1 appends data, and a nonzero last completes it. The pieces carry no slot number,
// so those of one record must arrive in order and not be mixed with another's.
NTSTATUS factCalAddData(ULONG continuation, UCHAR band, ULONG key, const UCHAR* data, ULONG length, UCHAR last)
{
    // A band other than 0 or 1 is ignored and reported as success, leaving the ring untouched.
    if (band >= 2) {
        return STATUS_SUCCESS;
    }
    FACT_CAL_RECORD& r = g_FactCalRing.Records[g_FactCalRing.Next % FACT_CAL_RECORD_COUNT];
    if (continuation == 0) {
        r.DataLength = 0;
        // The slot may still hold an older complete record; clearing Valid hides it from lookups
        // while the new one is being built.
        r.Valid = 0;
        r.Band = band;
        r.Key = key;
        // Capped at 255 so that the narrow field does not wrap: 300 entries would otherwise be
        // stored as 44. The count may exceed what the table below holds, which is why readers of
        // it go through EntriesOf.
        r.EntryCount = static_cast<UCHAR>(length / FACT_CAL_ENTRY_SIZE <= 0xFF ? length / FACT_CAL_ENTRY_SIZE : 0xFF);
        std::memset(r.Entries, 0, sizeof(r.Entries));
        std::memcpy(r.Entries, data, length < sizeof(r.Entries) ? length : sizeof(r.Entries));
    } else if (continuation == 1) {
        // Comparing with the room left, rather than adding the lengths, avoids overflow. A piece
        // that does not fit is dropped whole and the record stays incomplete.
        if (length > sizeof(r.Data) - r.DataLength) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration piece of %u bytes beyond the record (%u held)",
                     static_cast<unsigned>(length), static_cast<unsigned>(r.DataLength));
            return STATUS_UNSUCCESSFUL;
        }
        std::memcpy(r.Data + r.DataLength, data, length);
        r.DataLength += length;
    } else {
        return STATUS_UNSUCCESSFUL;
    }
    if (last != 0) {
        r.Valid = 1;
        // Moving on completes the record; once the ring is full, the next start reuses the oldest
        // slot.
        g_FactCalRing.Next = static_cast<UCHAR>((g_FactCalRing.Next + 1) % FACT_CAL_RECORD_COUNT);
    }
    return STATUS_SUCCESS;
}

UCHAR factCalFindRecord(UCHAR band, ULONG key)
{
    if (band >= 2) {
        return kNoSlot;
    }
    for (UCHAR slot = 0; slot < FACT_CAL_RECORD_COUNT; ++slot) {
        const FACT_CAL_RECORD& r = g_FactCalRing.Records[slot];
        // The key is compared as stored. In records that isLegalData accepts, that is the index
        // within the band, so chip key 136 is found as band 0, key 36.
        if (r.Key == key && r.Valid == 1 && r.Band == band) {
            return slot;
        }
    }
    return kNoSlot;
}

// Also returns Next to 0, so that the first record after a clear lands in slot 0, as the slot
// check in isLegalData requires.
VOID factCalClear() { std::memset(&g_FactCalRing, 0, sizeof(g_FactCalRing)); }

// Judges the ring and the store together: matching chip, acceptable age, and a valid record for
// each key of the chip. Both globals must be filled before the call.
BOOLEAN isLegalData(PMP_ADAPTER adapter)
{
    const ULONG stored = g_FactCalStore.ChipId;
    // The chip is compared only for stored ids that the HAL lists as checked; other ids pass this
    // step.
    if (HalFactCalChipIdChecked(stored) &&
        HalFactCalChipIdOfDevice(adapter->DeviceId) != stored) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "calibration records of chip 0x%04X, not of device 0x%04X",
                 static_cast<unsigned>(stored), static_cast<unsigned>(adapter->DeviceId));
        return FALSE;
    }
    // The stamp comes from the file and may be any 64-bit value: the age is taken in unsigned arithmetic,
    // exact for a stamp at or before now, where a signed difference with a stamp far in the past
    // overflows (and wrapped to a negative age that passed as fresh).
    const LONGLONG now = SystemTimeNow();
    const LONGLONG stamp = g_FactCalStore.TimeStamp;
    // Future stamps are ruled out first, so the subtraction cannot go below zero. An age of
    // exactly 7 days, 6048000000000 units, still passes; 10000 units more is stale.
    if (now < stamp ||
        static_cast<ULONGLONG>(now) - static_cast<ULONGLONG>(stamp) >= static_cast<ULONGLONG>(kMaxRecordAge)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "calibration records stale or from the future");
        return FALSE;
    }
    const ULONG count = ChipKeyCount(adapter);
    for (ULONG i = 0; i < count; ++i) {
        UCHAR band = 0;
        ULONG index = 0;
        const ULONG key = adapter->HalInfo.FactoryCalIds[i];
        // Key i is looked for only in its own slot, not searched for, so a complete set of records
        // in a different order fails. A chip with no keys passes with an empty ring.
        const FACT_CAL_RECORD& r = g_FactCalRing.Records[i % FACT_CAL_RECORD_COUNT];
        if (!factCalKeyToBandIndex(key, &band, &index) || r.Band != band || r.Key != index || r.Valid != 1) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "calibration key %u has no record in slot %u",
                     static_cast<unsigned>(key), static_cast<unsigned>(i));
            return FALSE;
        }
    }
    return TRUE;
}

// ---- the runtime calibration file --------------------------------------------------------------------------------
void readFactlCalFile(PMP_ADAPTER adapter)
{
    factCalClear();
    NDIS_STRING name;
    RtlInitUnicodeString(&name, u"" FACT_CAL_FILE_NAME);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    NDIS_HANDLE file = nullptr;
    UINT fileLength = 0;
    NDIS_PHYSICAL_ADDRESS highest;
    // All bits set puts no upper limit on the physical address of the file buffer.
    highest.QuadPart = -1;
    NdisOpenFile(&status, &file, &fileLength, &name, highest);
    if (status != NDIS_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "no calibration file (0x%08X)", static_cast<unsigned>(status));
        ForgetRecords();
        return;
    }
    PVOID mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    // An empty file may have no mapping; the reader then has length 0, never touches the pointer,
    // and the file is refused for lack of an end mark.
    if (status != NDIS_STATUS_SUCCESS || (mapped == nullptr && fileLength != 0)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration file not mapped (0x%08X)", static_cast<unsigned>(status));
        NdisCloseFile(file);
        ForgetRecords();
        return;
    }
    FileReader reader(static_cast<const UCHAR*>(mapped), fileLength);
    // Parsing must come first, since isLegalData judges the values it puts in the globals.
    if (ReadItems(&reader) && isLegalData(adapter)) {
        g_FactCalStore.Count = static_cast<UCHAR>(ChipKeyCount(adapter));
        g_FactCalStore.State = FACT_CAL_STATE_LOADED;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "calibration records of %u keys loaded",
                 static_cast<unsigned>(g_FactCalStore.Count));
    } else {
        ForgetRecords();
    }
    // Unmapping is fine by now because the reader copied everything it kept; no pointer into the
    // mapping remains.
    NdisUnmapFile(file);
    NdisCloseFile(file);
}

NTSTATUS writeFactCalfile(PMP_ADAPTER adapter)
{
    if (!adapter->Cap.FactoryCalCapable) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "the firmware has no factory calibration: no file written");
        return STATUS_SUCCESS;
    }
    // The header is filled in before the check below. With the stamp and chip id just taken from
    // the clock and this device, the check then turns on whether the ring holds every key in its
    // slot.
    g_FactCalStore.Flag = 1;
    g_FactCalStore.TimeStamp = SystemTimeNow();
    std::memcpy(g_FactCalStore.MacAddress, adapter->PermanentAddress, sizeof(g_FactCalStore.MacAddress));
    g_FactCalStore.ChipId = HalFactCalChipIdOfDevice(adapter->DeviceId);
    // Checking before the file is opened matters: opening it truncates the old contents, so an
    // incomplete ring leaves the existing file alone.
    if (!isLegalData(adapter)) {
        g_FactCalStore.State = FACT_CAL_STATE_INVALID;
        return STATUS_UNSUCCESSFUL;
    }
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"" FACT_CAL_FILE_PATH);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE file = nullptr;
    // SYNCHRONIZE access and the synchronous option belong together and give the handle the file
    // position that WriteBytes relies on. An existing file is overwritten, a missing one is
    // created.
    NTSTATUS status = ZwCreateFile(&file, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OVERWRITE_IF,
                                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration file not created: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    status = WriteItems(file);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "calibration file write: 0x%08X", static_cast<unsigned>(status));
    }
    (void)ZwClose(file);
    return status;
}

// ---- the calibration commands -------------------------------------------------------------------------------------
NTSTATUS QzCmdFactCalGet(PMP_ADAPTER adapter, UCHAR band, ULONG key)
{
    PUCHAR payload = AllocPayload(adapter, FACT_CAL_CMD_PAYLOAD_SIZE);
    if (payload == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (band < 2) {
        WriteLe16(payload + kTagAt, kTagGet);
        WriteLe32(payload + kKeyAt, key);
        payload[kBandAt] = band;
        const NTSTATUS status = SendCalCommand(adapter, 1, 1, FW_CMD_FLAGS_WAIT_ANSWER_13, payload, FACT_CAL_CMD_PAYLOAD_SIZE, kTagGet);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_CMD, "calibration record %u of band %u asked: 0x%08X",
                 static_cast<unsigned>(key), static_cast<unsigned>(band), static_cast<unsigned>(status));
    }
    PlatformFreeMemory(payload, FACT_CAL_CMD_PAYLOAD_SIZE);
    // Success here means only that the payload could be allocated; the result of the send goes to
    // the trace.
    return STATUS_SUCCESS;
}

NTSTATUS QzCmdFactCalSet(PMP_ADAPTER adapter, UCHAR band, ULONG key)
{
    if (band >= 2) {
        return STATUS_UNSUCCESSFUL;
    }
    return ProcessFactCalPowerOnData(adapter, band, key);
}

NTSTATUS ProcessFactCalPowerOnData(PMP_ADAPTER adapter, UCHAR band, ULONG key)
{
    // The key must be in the form the ring stores, and the record must be complete; otherwise
    // nothing is sent.
    const UCHAR slot = factCalFindRecord(band, key);
    if (slot == kNoSlot) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_CMD, "no calibration record %u of band %u to push", static_cast<unsigned>(key),
                 static_cast<unsigned>(band));
        return STATUS_UNSUCCESSFUL;
    }
    PUCHAR payload = AllocPayload(adapter, FACT_CAL_CMD_PAYLOAD_SIZE);
    if (payload == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    const FACT_CAL_RECORD& r = g_FactCalRing.Records[slot];
    WriteLe16(payload + kTagAt, kTagSet);
    WriteLe16(payload + kLengthAt, FACT_CAL_CMD_PAYLOAD_SIZE - kTagAt);
    WriteLe32(payload + kKeyAt, key);
    payload[kBandAt] = band;
    // One buffer serves all pieces: the tag, length, key and band set above stay, while piece
    // number, piece length and data change. The command length is the full payload each time, so
    // bytes after a short piece are left over from earlier ones and kPieceLengthAt tells how many
    // count.
    auto send = [&](ULONG piece, const UCHAR* data, ULONG length) {
        WriteLe32(payload + kPieceAt, piece);
        WriteLe32(payload + kPieceLengthAt, length);
        std::memcpy(payload + kDataAt, data, length);
        (void)SendCalCommand(adapter, 1, 0, FW_CMD_FLAGS_NO_ANSWER_8, payload, FACT_CAL_CMD_PAYLOAD_SIZE, kTagSet);
    };
    // The entry table first (a table of more than 25 entries is sent as the 25 the record holds).
    const ULONG entries = EntriesOf(r);
    send(0, r.Entries, entries * FACT_CAL_ENTRY_SIZE);
    // Then each entry's data in pieces of at most 1400 bytes; no piece spans two entries, and no entry
    // reaches beyond the data the record holds.
    ULONG piece = 1;
    ULONG offset = 0;
    const ULONG held = r.DataLength < FACT_CAL_DATA_MAX ? r.DataLength : FACT_CAL_DATA_MAX;
    for (ULONG i = 0; i < entries; ++i) {
        // The second 32-bit field of an entry is the size of its data. The data of the entries
        // lies back to back in r.Data, so offset is the sum of the sizes before.
        ULONG size = ReadLe32(r.Entries + i * FACT_CAL_ENTRY_SIZE + 4);
        if (size > held - offset) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_CMD, "calibration entry %u of %u bytes beyond the %u held",
                     static_cast<unsigned>(i), static_cast<unsigned>(size), static_cast<unsigned>(held - offset));
            // Cutting the size keeps offset at or below held, so held - offset cannot wrap for
            // later entries; once the data is used up they send nothing.
            size = held - offset;
        }
        while (size != 0) {
            const ULONG length = size < FACT_CAL_CMD_PIECE_MAX ? size : FACT_CAL_CMD_PIECE_MAX;
            send(piece++, r.Data + offset, length);
            offset += length;
            size -= length;
        }
    }
    // The last-piece mark on the buffer as it stands.
    payload[kLastAt] = 1;
    (void)SendCalCommand(adapter, 1, 0, FW_CMD_FLAGS_NO_ANSWER_8, payload, FACT_CAL_CMD_PAYLOAD_SIZE, kTagSet);
    PlatformFreeMemory(payload, FACT_CAL_CMD_PAYLOAD_SIZE);
    return STATUS_SUCCESS;
}

NTSTATUS QzCmdFactCalUpdateFlag(PMP_ADAPTER adapter, UCHAR flag)
{
    PUCHAR payload = AllocPayload(adapter, FACT_CAL_FLAG_PAYLOAD_SIZE);
    if (payload == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    WriteLe16(payload + kTagAt, kTagFlag);
    WriteLe16(payload + kLengthAt, FACT_CAL_FLAG_PAYLOAD_SIZE - kTagAt);
    // The flag travels as 32 bits in the place where record commands carry the key.
    WriteLe32(payload + kKeyAt, flag);
    const NTSTATUS status =
        SendCalCommand(adapter, 1, 0, FW_CMD_FLAGS_NO_ANSWER_8, payload, FACT_CAL_FLAG_PAYLOAD_SIZE, kTagFlag);
    PlatformFreeMemory(payload, FACT_CAL_FLAG_PAYLOAD_SIZE);
    // Unlike the record commands, this one hands the result of the send back to the caller.
    return status;
}
