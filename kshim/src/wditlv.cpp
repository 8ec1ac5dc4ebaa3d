// The WDI TLV library: the checked walk, the parse and cleanup routines and the generators.
#include "kshim/wditlv.h"
#include "kshim/wditlv_p2p.h"

#include <cstring>

#include "kshim/ex.h"

namespace {

// The library's own pool tag.
constexpr ULONG kTlvTag = KSHIM_TAG('W', 'D', 'I', 'L');

// Little-endian and read byte by byte, so the address needs no alignment: the bytes 34 12 give
// 0x1234.
uint16_t ReadU16(const UCHAR* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const UCHAR* p)
{
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted
    // by 24 does not fit a signed int. The bytes 78 56 34 12 give 0x12345678.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// The low word comes first, and the high word is widened before the shift, as shifting a 32-bit
// value by 32 is undefined.
uint64_t ReadU64(const UCHAR* p) { return ReadU32(p) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

// A request for 0 bytes also gives null, so callers settle the empty case before they read null as
// a lack of memory: the list readers return early and Generate asks for at least 1 byte.
PVOID Allocate(SIZE_T bytes) { return bytes == 0 ? nullptr : ExAllocatePool2(POOL_FLAG_NON_PAGED, bytes, kTlvTag); }
void Free(PVOID p)
{
    // Null is accepted, so the cleanup routines can run over zeroed structures. Memory from
    // elsewhere must not come here, because the tag has to match the one used in Allocate.
    if (p != nullptr) {
        ExFreePoolWithTag(p, kTlvTag);
    }
}

// A copy of `length` bytes as a byte array the library owns (an empty array for no bytes).
bool CopyBytes(WDI_BYTE_ARRAY* out, const UCHAR* bytes, ULONG length)
{
    // The array is set to empty before anything can fail, so after a false result it can still go
    // to FreeBytes. Whatever it held is overwritten without being freed, so it must own nothing on
    // entry.
    out->ElementCount = 0;
    out->pElements = nullptr;
    out->MemoryInternallyAllocated = 0;
    if (length == 0) {
        return true;
    }
    auto* copy = static_cast<PUCHAR>(Allocate(length));
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, bytes, length);
    out->ElementCount = length;
    out->pElements = copy;
    // This flag is what makes FreeBytes release the memory. An empty array leaves it 0 and has no
    // memory to release.
    out->MemoryInternallyAllocated = 1;
    return true;
}

void FreeBytes(WDI_BYTE_ARRAY* array)
{
    // An array that the library did not allocate is forgotten and not freed. All fields are reset,
    // so a second call finds nothing to do.
    if (array->MemoryInternallyAllocated) {
        Free(array->pElements);
    }
    array->ElementCount = 0;
    array->pElements = nullptr;
    array->MemoryInternallyAllocated = 0;
}

// Releases a list of SSIDs and the SSIDs in it.
void FreeSsidList(WDI_SSID_LIST* list)
{
    // The SSIDs go first, because the array that holds their pointers is released after the loop.
    for (ULONG i = 0; i < list->ElementCount && list->pElements != nullptr; ++i) {
        FreeBytes(&list->pElements[i]);
    }
    if (list->MemoryInternallyAllocated) {
        Free(list->pElements);
    }
    *list = {};
}

// Reads a TLV value that is a list of two-u32 records into a newly allocated array (none when the
// value is empty); `set` stores one record's two words. A value that is not whole records is refused.
template <typename T, typename Set>
NTSTATUS ReadWordPairs(const UCHAR* v, USHORT l, ULONG* count, T** elements, Set set)
{
    // A record is 8 bytes: a value of 24 bytes holds 3 records, and one of 20 bytes is refused.
    if (l % 8 != 0) {
        return NDIS_STATUS_INVALID_DATA;
    }
    *count = l / 8;
    // An empty value succeeds with a count of 0 and leaves the pointer as the caller set it, so
    // callers start from a zeroed structure.
    if (*count == 0) {
        return STATUS_SUCCESS;
    }
    *elements = static_cast<T*>(Allocate(sizeof(T) * *count));
    if (*elements == nullptr) {
        *count = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Record i starts at byte 8 * i, its second word 4 bytes later; record 2 therefore covers
    // bytes 16 to 23.
    for (ULONG i = 0; i < *count; ++i) {
        set((*elements)[i], ReadU32(v + 8 * i), ReadU32(v + 8 * i + 4));
    }
    return STATUS_SUCCESS;
}

// Appends one element to a list of records of type T (count, pointer, owned flag), growing it by one.
template <typename T>
T* Append(ULONG* count, T** elements, UCHAR* owned)
{
    // With 2 elements in the list, room for 3 is allocated, the 2 are copied over, the old array
    // is freed if the list owned it, and the third slot is zeroed and returned. On failure the
    // list stays as it was.
    const ULONG n = *count;
    if (n >= 0xFFFFu) {  // every element takes at least one TLV header: no message holds more
        return nullptr;
    }
    auto* grown = static_cast<T*>(Allocate(sizeof(T) * (n + 1)));
    if (grown == nullptr) {
        return nullptr;
    }
    if (n != 0) {
        // A bytewise copy moves the pointers inside the elements to the new array. For that reason
        // the old array is freed alone, without releasing what its elements point to.
        std::memcpy(static_cast<void*>(grown), *elements, sizeof(T) * n);
    }
    // An array the list did not own is left to its owner; the grown copy is owned from here on.
    if (*owned) {
        Free(*elements);
    }
    // Zeroed so that a cleanup finds null pointers in the slot if the caller fails before filling
    // it.
    std::memset(static_cast<void*>(&grown[n]), 0, sizeof(T));
    *elements = grown;
    *owned = 1;
    *count = n + 1;
    // Valid until the next Append on the same list, which moves the elements to a new array.
    return &grown[n];
}

// Parses the run of TLVs of one container or message: `each` sees every TLV; a malformed run or a
// refusal of `each` fails the walk.
template <typename Each>
NTSTATUS Walk(const UCHAR* tlvs, ULONG length, Each&& each)
{
    // The shared loop of the parsers. Containers are handled by calling Walk again on a TLV's
    // value, so the inner run is bounded by the length of the outer one.
    WDI_TLV_CURSOR cursor;
    WdiTlvCursorInit(&cursor, tlvs, length);
    USHORT type = 0;
    const UCHAR* value = nullptr;
    USHORT valueLength = 0;
    while (WdiTlvNext(&cursor, &type, &value, &valueLength)) {
        // A failing status ends the walk at once and becomes its result; the remaining TLVs are
        // not looked at.
        NTSTATUS status = each(type, value, valueLength);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // The loop ends both at the end of the run and at a malformed header, and the cursor tells
    // which. The TLVs before a malformed one were already delivered, so the caller has to undo
    // what it stored from them.
    return cursor.Malformed ? NDIS_STATUS_INVALID_DATA : STATUS_SUCCESS;
}

// Writes TLVs into a buffer, or only counts them without one. A container's length is written when
// it ends; a value or container over 65535 bytes fails the whole encoding.
struct Writer {
    // Null selects the counting pass: `used` advances as usual, but no byte is written and `size`
    // is not consulted.
    PUCHAR buffer = nullptr;
    ULONG size = 0;
    // Starts at the reserved header length, so the offsets that Begin returns count from the start
    // of the buffer.
    ULONG used = 0;
    // Once set it stays set, and later calls change nothing. Callers can write a whole message and
    // look at the flag once at the end.
    bool failed = false;

    void Bytes(const void* data, ULONG length)
    {
        if (failed) {
            return;
        }
        // The first test asks whether the sum would pass 32 bits, and it does so before adding, so
        // `used + length` in the second test cannot wrap.
        if (used > 0xFFFFFFFFu - length || (buffer != nullptr && used + length > size)) {
            failed = true;
            return;
        }
        // A length of 0 often comes with a null pointer, from an empty array, so memcpy is skipped
        // then.
        if (buffer != nullptr && length != 0) {
            std::memcpy(buffer + used, data, length);
        }
        used += length;
    }
    ULONG Begin(USHORT type)
    {
        // The start offset is the caller's key to the container and must be given back to End. The
        // length field is written as 0 for now because the size is not known yet.
        const ULONG at = used;
        const UCHAR header[4] = {static_cast<UCHAR>(type), static_cast<UCHAR>(type >> 8), 0, 0};
        Bytes(header, sizeof(header));
        return at;
    }
    void End(ULONG at)
    {
        if (failed) {
            return;
        }
        // With an outer container at 0 and an inner one at 4, a U32 brings `used` to 12: ending
        // the inner one gives 12 - 4 - 4 = 4, ending the outer one 12 - 0 - 4 = 8. Inner
        // containers must be ended first.
        const ULONG length = used - at - WDI_TLV_HEADER_SIZE;
        // The length field has 16 bits. The test runs in the counting pass too, so an oversized
        // message is refused before its buffer is allocated.
        if (length > 0xFFFFu) {
            failed = true;
            return;
        }
        if (buffer != nullptr) {
            // The type takes bytes 0 and 1 of the header, so the length belongs in bytes 2 and 3,
            // low byte first.
            buffer[at + 2] = static_cast<UCHAR>(length);
            buffer[at + 3] = static_cast<UCHAR>(length >> 8);
        }
    }
    void Tlv(USHORT type, const void* value, ULONG length)
    {
        // For values that exist as one piece. Values put together from several fields use Begin
        // and End directly.
        const ULONG at = Begin(type);
        Bytes(value, length);
        End(at);
    }
    void U8(UCHAR v) { Bytes(&v, 1); }
    void U32(ULONG v)
    {
        // Split by hand so that the wire order is little-endian whatever the host's order is:
        // 0x12345678 goes out as 78 56 34 12.
        const UCHAR b[4] = {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v >> 16),
                            static_cast<UCHAR>(v >> 24)};
        Bytes(b, 4);
    }
    void U64(ULONG64 v)
    {
        // The low word goes first, matching ReadU64.
        U32(static_cast<ULONG>(v));
        U32(static_cast<ULONG>(v >> 32));
    }
};

// Runs `fill` once to measure and once into a buffer of that size behind the reserved header bytes.
template <typename Fill>
NTSTATUS Generate(ULONG reservedHeaderLength, PULONG outLength, PUCHAR* outBuffer, Fill&& fill)
{
    // Both results are required. They are cleared right after this test, so a failure further down
    // leaves a length of 0 and a null buffer.
    if (outLength == nullptr || outBuffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *outLength = 0;
    *outBuffer = nullptr;
    Writer measure;
    // The reserved bytes are counted but not written by `fill`; the header in front of the TLVs is
    // the caller's to supply. With 16 reserved bytes and one 10-byte TLV, the total length is 26.
    measure.used = reservedHeaderLength;
    fill(measure);
    if (measure.failed) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // An empty message without a header still gets 1 byte, because Allocate returns null for 0 and
    // that would look like a lack of memory. The reported length remains 0.
    auto* buffer = static_cast<PUCHAR>(Allocate(measure.used == 0 ? 1 : measure.used));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    Writer w;
    w.buffer = buffer;
    w.size = measure.used;
    w.used = reservedHeaderLength;
    fill(w);
    // The two passes must agree to the byte, so `fill` has to write the same TLVs both times and
    // must not change what it reads.
    if (w.failed || w.used != measure.used) {
        Free(buffer);
        return NDIS_STATUS_INVALID_DATA;
    }
    *outLength = w.used;
    *outBuffer = buffer;
    return STATUS_SUCCESS;
}

}  // namespace

// ================================================================================================
// the walk
// ================================================================================================
VOID WdiTlvCursorInit(WDI_TLV_CURSOR* cursor, const UCHAR* tlvs, ULONG length)
{
    cursor->Tlvs = tlvs;
    // A null pointer gives length 0, so the walk cannot read through it.
    cursor->Length = tlvs != nullptr ? length : 0;
    cursor->Offset = 0;
    // Null with a nonzero length is already malformed, while null with length 0 is an ordinary
    // empty run.
    cursor->Malformed = static_cast<BOOLEAN>(tlvs == nullptr && length != 0);
}

// Steps over one TLV and hands out a pointer into the caller's bytes, not a copy. FALSE means
// either the end or a malformed run; the Malformed flag tells them apart.
BOOLEAN WdiTlvNext(WDI_TLV_CURSOR* cursor, USHORT* type, const UCHAR** value, USHORT* valueLength)
{
    if (cursor->Malformed || cursor->Offset >= cursor->Length) {
        return FALSE;
    }
    const ULONG left = cursor->Length - cursor->Offset;
    // One to three leftover bytes cannot hold a header, which makes the run malformed and not
    // merely finished.
    if (left < WDI_TLV_HEADER_SIZE) {
        cursor->Malformed = TRUE;
        return FALSE;
    }
    const UCHAR* p = cursor->Tlvs + cursor->Offset;
    const USHORT length = ReadU16(p + 2);
    // The subtraction cannot wrap, since the test above left room for a header. In the six bytes
    // 05 00 02 00 AA BB, a length of 2 fits the 2 bytes that remain; a length of 3 there would be
    // refused.
    if (left - WDI_TLV_HEADER_SIZE < length) {
        cursor->Malformed = TRUE;
        return FALSE;
    }
    *type = ReadU16(p);
    *value = p + WDI_TLV_HEADER_SIZE;
    *valueLength = length;
    // The next header follows the value directly, without padding, so it may start at an odd
    // address.
    cursor->Offset += WDI_TLV_HEADER_SIZE + length;
    return TRUE;
}

// Releases a buffer returned by the generators in this library, which all allocate through
// Generate; null is accepted.
VOID WdiTlvFreeGenerated(PUCHAR buffer) { Free(buffer); }

// ================================================================================================
// the abort-task property
// ================================================================================================
NTSTATUS WdiTlvParseTaskAbort(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    // An empty message may come with a null pointer. It passes this test and fails later, because
    // the mandatory TLV is missing.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_TASK_ABORT_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool found = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        // Unknown types are skipped. A repeat of the known type is skipped too, without a length
        // check, so the first one decides.
        if (type != WDI_TLV_TASK_ABORT_PARAMETERS || found) {
            return STATUS_SUCCESS;
        }
        if (valueLength < WDI_TLV_TASK_ABORT_PARAMETERS_SIZE) {
            return NDIS_STATUS_INVALID_DATA;
        }
        // The fields are packed: two words at 0 and 4 and a 16-bit port at 8, together 10 bytes.
        // Longer values are accepted and the extra bytes ignored.
        out->MessageId = ReadU32(value);
        out->TransactionId = ReadU32(value + 4);
        out->PortId = ReadU16(value + 8);
        found = true;
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return found ? STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}

// Nothing to release: the abort parse fills fixed fields and allocates no memory.
VOID WdiTlvCleanup(PVOID parameters) { (void)parameters; }

// ================================================================================================
// the scan task
// ================================================================================================
namespace {

// The scan mode and dwell-time TLVs the scan and discover tasks share: taken once, refused when short.
NTSTATUS TakeScanMode(WDI_SCAN_MODE_PARAMETERS* out, bool* taken, const UCHAR* value, USHORT valueLength)
{
    // A repeat is passed over before its length is looked at, so a short duplicate does not fail
    // the message.
    if (*taken) {
        return STATUS_SUCCESS;
    }
    if (valueLength < WDI_TLV_SCAN_MODE_SIZE) {
        return NDIS_STATUS_INVALID_DATA;
    }
    // Packed without alignment: a byte at 0, a word at 1, a byte at 5 and a word at 6, together 10
    // bytes. WriteScanModeAndDwell writes the same order.
    out->ModeByte0 = value[0];
    out->ScanType = ReadU32(value + 1);
    out->ModeByte1 = value[5];
    out->ScanTrigger = ReadU32(value + 6);
    *taken = true;
    return STATUS_SUCCESS;
}

// `taken` belongs to the caller, which reads it after the walk to see whether the mandatory TLV
// arrived.
NTSTATUS TakeDwellTime(WDI_SCAN_DWELL_PARAMETERS* out, bool* taken, const UCHAR* value, USHORT valueLength)
{
    if (*taken) {
        return STATUS_SUCCESS;
    }
    if (valueLength < WDI_TLV_SCAN_DWELL_TIME_SIZE) {
        return NDIS_STATUS_INVALID_DATA;
    }
    for (ULONG i = 0; i < 3; ++i) {
        // Three words at offsets 0, 4 and 8.
        out->Values[i] = ReadU32(value + 4 * i);
    }
    *taken = true;
    return STATUS_SUCCESS;
}

// The scan mode and dwell-time TLVs as the scan and discover tasks write them.
void WriteScanModeAndDwell(Writer& w, const WDI_SCAN_MODE_PARAMETERS& mode, const WDI_SCAN_DWELL_PARAMETERS& dwell)
{
    // Field by field rather than as one structure, since the wire has no padding between the bytes
    // and the words.
    ULONG at = w.Begin(WDI_TLV_SCAN_MODE);
    w.U8(mode.ModeByte0);
    w.U32(mode.ScanType);
    w.U8(mode.ModeByte1);
    w.U32(mode.ScanTrigger);
    w.End(at);
    at = w.Begin(WDI_TLV_SCAN_DWELL_TIME);
    for (ULONG v : dwell.Values) {
        w.U32(v);
    }
    w.End(at);
}

// An SSID TLV appended to a list.
NTSTATUS TakeSsid(WDI_SSID_LIST* list, const UCHAR* value, USHORT valueLength)
{
    // A message may carry many SSID TLVs, and each one becomes an element. If the copy fails, the
    // list keeps a zeroed element, which the caller's cleanup passes over without freeing
    // anything.
    PWDI_BYTE_ARRAY slot = Append(&list->ElementCount, &list->pElements, &list->MemoryInternallyAllocated);
    if (slot == nullptr || !CopyBytes(slot, value, valueLength)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

void WriteSsids(Writer& w, const WDI_SSID_LIST& list)
{
    // A count with a null pointer writes nothing. An SSID of length 0 is still written, as a TLV
    // with an empty value.
    for (ULONG i = 0; i < list.ElementCount && list.pElements != nullptr; ++i) {
        w.Tlv(WDI_TLV_SSID, list.pElements[i].pElements, list.pElements[i].ElementCount);
    }
}

// Parses one band container into a local entry first and appends it once it is complete, so a
// failure leaves the caller's list as it was. Scan and discover share it.
NTSTATUS ParseBandChannelInto(WDI_BAND_CHANNEL_LIST* list, const UCHAR* value, USHORT valueLength)
{
    WDI_BAND_CHANNEL_ENTRY entry{};
    bool haveBand = false;
    bool haveList = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_BAND_ID && !haveBand) {
            // The band may have trailing bytes, but fewer than 4 cannot be read as a word.
            if (l < 4) {
                return NDIS_STATUS_INVALID_DATA;
            }
            entry.BandId = ReadU32(v);
            haveBand = true;
        } else if (type == WDI_TLV_CHANNEL_INFO_LIST && !haveList) {
            // Channels are whole words: 12 bytes give 3 channels, 10 bytes are refused.
            if (l % 4 != 0) {
                return NDIS_STATUS_INVALID_DATA;
            }
            const ULONG count = l / 4;
            // An empty channel list is valid. It leaves the entry's list null with a count of 0
            // and still counts as seen.
            if (count != 0) {
                auto* channels = static_cast<PULONG>(Allocate(sizeof(ULONG) * count));
                if (channels == nullptr) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                for (ULONG i = 0; i < count; ++i) {
                    channels[i] = ReadU32(v + 4 * i);
                }
                // From here on the entry owns the array, and the failure path below relies on the
                // flag to free it.
                entry.ChannelList.ElementCount = count;
                entry.ChannelList.pElements = channels;
                entry.ChannelList.MemoryInternallyAllocated = 1;
            }
            haveList = true;
        }
        return STATUS_SUCCESS;
    });
    // The channel list is optional in this container; the band is not.
    if (NT_SUCCESS(status) && !haveBand) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    PWDI_BAND_CHANNEL_ENTRY slot = nullptr;
    if (NT_SUCCESS(status)) {
        slot = Append(&list->ElementCount, &list->pElements, &list->MemoryInternallyAllocated);
        if (slot == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        // The entry did not reach the list, so nobody else would free its channels. On success the
        // structure copy hands them over to the slot.
        if (entry.ChannelList.MemoryInternallyAllocated) {
            Free(entry.ChannelList.pElements);
        }
        return status;
    }
    *slot = entry;
    return STATUS_SUCCESS;
}

NTSTATUS ParseBandChannel(WDI_SCAN_PARAMETERS* out, const UCHAR* value, USHORT valueLength)
{
    NTSTATUS status = ParseBandChannelInto(&out->BandChannelList, value, valueLength);
    if (NT_SUCCESS(status)) {
        // Set again for each band container. The generator writes the band list only when this bit
        // is set.
        out->Presence |= WDI_SCAN_PRESENT_BAND_CHANNEL;
    }
    return status;
}

void FreeBandChannelList(WDI_BAND_CHANNEL_LIST* list)
{
    // The channel arrays hang off the entries, so they have to be released before the array of
    // entries.
    for (ULONG i = 0; i < list->ElementCount && list->pElements != nullptr; ++i) {
        WDI_U32_LIST& channels = list->pElements[i].ChannelList;
        if (channels.MemoryInternallyAllocated) {
            Free(channels.pElements);
        }
        // Reset so that no entry keeps a stale pointer, which matters when the outer array is not
        // owned and stays in use.
        channels = {};
    }
    if (list->MemoryInternallyAllocated) {
        Free(list->pElements);
    }
    *list = {};
}

void WriteBandChannelList(Writer& w, const WDI_BAND_CHANNEL_LIST& list)
{
    for (ULONG i = 0; i < list.ElementCount && list.pElements != nullptr; ++i) {
        const WDI_BAND_CHANNEL_ENTRY& e = list.pElements[i];
        // One container per entry, holding the band and then the channels. With 3 channels its
        // value is (4 + 4) + (4 + 12) = 24 bytes.
        const ULONG container = w.Begin(WDI_TLV_BAND_CHANNEL);
        const ULONG band = w.Begin(WDI_TLV_BAND_ID);
        w.U32(e.BandId);
        w.End(band);
        const ULONG channels = w.Begin(WDI_TLV_CHANNEL_INFO_LIST);
        // An entry without channels still gets a channel-list TLV, with length 0, and the parser
        // accepts that.
        for (ULONG c = 0; c < e.ChannelList.ElementCount && e.ChannelList.pElements != nullptr; ++c) {
            w.U32(e.ChannelList.pElements[c]);
        }
        w.End(channels);
        w.End(container);
    }
}

// The same pattern as the band container: collect into a local entry, check what is mandatory,
// then append. The entry owns no memory, so failures have nothing to free.
NTSTATUS ParseSixGhz(WDI_SCAN_PARAMETERS* out, const UCHAR* value, USHORT valueLength)
{
    WDI_6GHZ_CHANNEL_ENTRY entry{};
    bool haveBssid = false;
    bool haveChannel = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_BSSID && !haveBssid) {
            if (l < 6) {
                return NDIS_STATUS_INVALID_DATA;
            }
            std::memcpy(entry.Bssid, v, 6);
            haveBssid = true;
        } else if (type == WDI_TLV_CHANNEL_NUMBER && !haveChannel) {
            if (l < 1) {
                return NDIS_STATUS_INVALID_DATA;
            }
            entry.ChannelNumber = v[0];
            haveChannel = true;
        } else if (type == WDI_TLV_BSS_ENTRY_CHANNEL_INFO && (entry.Presence & WDI_6GHZ_PRESENT_CHANNEL_INFO) == 0) {
            // Optional. Its presence bit in the entry doubles as the mark that it was taken.
            if (l < WDI_TLV_BSS_ENTRY_CHANNEL_INFO_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            entry.ChannelInfo[0] = ReadU32(v);
            entry.ChannelInfo[1] = ReadU32(v + 4);
            entry.Presence |= WDI_6GHZ_PRESENT_CHANNEL_INFO;
        }
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The address and the channel number are both mandatory in this container.
    if (!haveBssid || !haveChannel) {
        return NDIS_STATUS_INVALID_DATA;
    }
    PWDI_6GHZ_CHANNEL_ENTRY slot =
        Append(&out->SixGhzList.ElementCount, &out->SixGhzList.pElements, &out->SixGhzList.MemoryInternallyAllocated);
    if (slot == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *slot = entry;
    // The bit is set after the append, so it implies at least one element in the list.
    out->Presence |= WDI_SCAN_PRESENT_6GHZ;
    return STATUS_SUCCESS;
}

}  // namespace

// Fills the structure from a scan message. On any failure during or after the walk, what was
// allocated so far is released here, so the caller runs the cleanup routine only after a success.
NTSTATUS WdiTlvParseTaskScan(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_SCAN_PARAMETERS>(parameters);
    // Clears without freeing, so a structure that still owns lists from an earlier parse must go
    // through the cleanup first. The zeroes also let the cleanup run over a half-filled result.
    std::memset(out, 0, sizeof(*out));
    bool haveBssid = false;
    bool haveMode = false;
    bool haveDwell = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        switch (type) {
        case WDI_TLV_BSSID:
            if (!haveBssid) {
                if (valueLength < 6) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                std::memcpy(out->Bssid, value, 6);
                haveBssid = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SCAN_MODE:
            return TakeScanMode(&out->ScanMode, &haveMode, value, valueLength);
        case WDI_TLV_SCAN_DWELL_TIME:
            return TakeDwellTime(&out->DwellTime, &haveDwell, value, valueLength);
        case WDI_TLV_SSID:
            // No presence bit exists for SSIDs; the element count tells whether there were any.
            return TakeSsid(&out->SsidList, value, valueLength);
        case WDI_TLV_VENDOR_SPECIFIC_IE:
            // An empty vendor TLV sets the bit with a count of 0, which keeps it apart from one
            // that was absent.
            if ((out->Presence & WDI_SCAN_PRESENT_VENDOR_IES) == 0) {
                if (!CopyBytes(&out->VendorIes, value, valueLength)) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                out->Presence |= WDI_SCAN_PRESENT_VENDOR_IES;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_BAND_CHANNEL:
            return ParseBandChannel(out, value, valueLength);
        case WDI_TLV_6_GHZ_BAND_CHANNEL:
            return ParseSixGhz(out, value, valueLength);
        default:
            return STATUS_SUCCESS;
        }
    });
    // The address, the scan mode and the dwell times are mandatory; SSIDs, vendor elements and
    // both channel lists may be missing.
    if (NT_SUCCESS(status) && (!haveBssid || !haveMode || !haveDwell)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupTaskScan(out);
    }
    return status;
}

// Releases what the parse allocated and resets the lists and presence bits, so a second call finds
// nothing. The fixed fields keep their values.
VOID WdiTlvCleanupTaskScan(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_SCAN_PARAMETERS>(parameters);
    FreeSsidList(&p->SsidList);
    FreeBytes(&p->VendorIes);
    FreeBandChannelList(&p->BandChannelList);
    // The 6 GHz entries hold no pointers, so freeing the array is enough.
    if (p->SixGhzList.MemoryInternallyAllocated) {
        Free(p->SixGhzList.pElements);
    }
    p->SixGhzList = {};
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateTaskScan(const WDI_SCAN_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_SCAN_PARAMETERS& p = *parameters;
    // This runs twice, once to count and once to write, so it must only read the parameters.
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        w.Tlv(WDI_TLV_BSSID, p.Bssid, 6);
        WriteScanModeAndDwell(w, p.ScanMode, p.DwellTime);
        WriteSsids(w, p.SsidList);
        // The bit decides, not the count: an empty but present element is written as a TLV of
        // length 0, so it comes back as present when parsed.
        if ((p.Presence & WDI_SCAN_PRESENT_VENDOR_IES) != 0) {
            w.Tlv(WDI_TLV_VENDOR_SPECIFIC_IE, p.VendorIes.pElements, p.VendorIes.ElementCount);
        }
        if ((p.Presence & WDI_SCAN_PRESENT_BAND_CHANNEL) != 0) {
            WriteBandChannelList(w, p.BandChannelList);
        }
        if ((p.Presence & WDI_SCAN_PRESENT_6GHZ) != 0 && p.SixGhzList.pElements != nullptr) {
            for (ULONG i = 0; i < p.SixGhzList.ElementCount; ++i) {
                const WDI_6GHZ_CHANNEL_ENTRY& e = p.SixGhzList.pElements[i];
                // A container with the optional channel info has (4 + 6) + (4 + 1) + (4 + 8) = 27
                // value bytes, and 15 without it.
                const ULONG container = w.Begin(WDI_TLV_6_GHZ_BAND_CHANNEL);
                w.Tlv(WDI_TLV_BSSID, e.Bssid, 6);
                w.Tlv(WDI_TLV_CHANNEL_NUMBER, &e.ChannelNumber, 1);
                if ((e.Presence & WDI_6GHZ_PRESENT_CHANNEL_INFO) != 0) {
                    const ULONG info = w.Begin(WDI_TLV_BSS_ENTRY_CHANNEL_INFO);
                    w.U32(e.ChannelInfo[0]);
                    w.U32(e.ChannelInfo[1]);
                    w.End(info);
                }
                w.End(container);
            }
        }
    });
}

// ================================================================================================
// the BSS entry indication
// ================================================================================================
NTSTATUS WdiTlvGenerateBssEntry(const WDI_BSS_ENTRY_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    // The generator refuses null here, before Generate has cleared the two results, so the
    // caller's length and buffer pointer keep their old values in that case.
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_BSS_ENTRY_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        w.Tlv(WDI_TLV_BSSID, p.Bssid, 6);
        // Probe response and beacon are independent, so an entry may carry both, one or none.
        if ((p.Presence & WDI_BSS_ENTRY_PRESENT_PROBE_RESPONSE) != 0) {
            w.Tlv(WDI_TLV_PROBE_RESPONSE_FRAME, p.ProbeResponseFrame.pElements, p.ProbeResponseFrame.ElementCount);
        }
        if ((p.Presence & WDI_BSS_ENTRY_PRESENT_BEACON) != 0) {
            w.Tlv(WDI_TLV_BEACON_FRAME, p.BeaconFrame.pElements, p.BeaconFrame.ElementCount);
        }
        ULONG at = w.Begin(WDI_TLV_SIGNAL_INFO);
        // The signal strength is signed. It travels as its 32-bit pattern, so -60 goes out as
        // 0xFFFFFFC4 and the parser's cast restores it.
        w.U32(static_cast<ULONG>(p.Rssi));
        w.U32(p.LinkQuality);
        w.End(at);
        at = w.Begin(WDI_TLV_CHANNEL_INFO);
        w.U32(p.ChannelNumber);
        w.U32(p.BandId);
        w.End(at);
        if ((p.Presence & WDI_BSS_ENTRY_PRESENT_DEVICE_CONTEXT) != 0) {
            w.Tlv(WDI_TLV_DEVICE_CONTEXT, p.DeviceContext.pElements, p.DeviceContext.ElementCount);
        }
        // A 64-bit time stamp followed by one byte, 9 bytes in all and without padding.
        at = w.Begin(WDI_TLV_BSS_ENTRY_AGE_INFO);
        w.U64(p.HostTimeStamp);
        w.U8(p.Cached);
        w.End(at);
    });
}

// The reverse of WdiTlvGenerateBssEntry. It accepts the TLVs in any order and frees its own
// partial result when it fails.
NTSTATUS WdiTlvParseBssEntry(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_BSS_ENTRY_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveBssid = false;
    bool haveSignal = false;
    bool haveChannel = false;
    bool haveAge = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        switch (type) {
        case WDI_TLV_BSSID:
            if (!haveBssid) {
                if (valueLength < 6) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                std::memcpy(out->Bssid, value, 6);
                haveBssid = true;
            }
            break;
        case WDI_TLV_PROBE_RESPONSE_FRAME:
            // The first frame wins. Taking a second one without this test would overwrite the
            // pointer and leak the first copy.
            if ((out->Presence & WDI_BSS_ENTRY_PRESENT_PROBE_RESPONSE) == 0) {
                if (!CopyBytes(&out->ProbeResponseFrame, value, valueLength)) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                out->Presence |= WDI_BSS_ENTRY_PRESENT_PROBE_RESPONSE;
            }
            break;
        case WDI_TLV_BEACON_FRAME:
            if ((out->Presence & WDI_BSS_ENTRY_PRESENT_BEACON) == 0) {
                if (!CopyBytes(&out->BeaconFrame, value, valueLength)) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                out->Presence |= WDI_BSS_ENTRY_PRESENT_BEACON;
            }
            break;
        case WDI_TLV_SIGNAL_INFO:
            if (!haveSignal) {
                if (valueLength < WDI_TLV_SIGNAL_INFO_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // The cast gives back the sign: 0xFFFFFFC4 becomes -60.
                out->Rssi = static_cast<LONG>(ReadU32(value));
                out->LinkQuality = ReadU32(value + 4);
                haveSignal = true;
            }
            break;
        case WDI_TLV_CHANNEL_INFO:
            if (!haveChannel) {
                if (valueLength < WDI_TLV_CHANNEL_INFO_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                out->ChannelNumber = ReadU32(value);
                out->BandId = ReadU32(value + 4);
                haveChannel = true;
            }
            break;
        case WDI_TLV_DEVICE_CONTEXT:
            if ((out->Presence & WDI_BSS_ENTRY_PRESENT_DEVICE_CONTEXT) == 0) {
                if (!CopyBytes(&out->DeviceContext, value, valueLength)) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                out->Presence |= WDI_BSS_ENTRY_PRESENT_DEVICE_CONTEXT;
            }
            break;
        case WDI_TLV_BSS_ENTRY_AGE_INFO:
            if (!haveAge) {
                if (valueLength < WDI_TLV_BSS_ENTRY_AGE_INFO_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // The stamp fills bytes 0 to 7 and the flag is byte 8, so the length test above
                // has to cover 9 bytes.
                out->HostTimeStamp = ReadU64(value);
                out->Cached = value[8];
                haveAge = true;
            }
            break;
        default:
            break;
        }
        return STATUS_SUCCESS;
    });
    // The address, signal, channel and age are mandatory. The frames and the device context are
    // optional and are told by presence bits.
    if (NT_SUCCESS(status) && (!haveBssid || !haveSignal || !haveChannel || !haveAge)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupBssEntry(out);
    }
    return status;
}

// Safely repeatable is the rule for callers to keep in mind with FreeBytes: each array is emptied
// as it is released, and the fixed fields are left as they are.
VOID WdiTlvCleanupBssEntry(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_BSS_ENTRY_PARAMETERS>(parameters);
    FreeBytes(&p->ProbeResponseFrame);
    FreeBytes(&p->BeaconFrame);
    FreeBytes(&p->DeviceContext);
    p->Presence = 0;
}

// ================================================================================================
// the network-list-offload property
// ================================================================================================
namespace {

void FreeSsidOffload(WDI_SSID_OFFLOAD_ENTRY& e)
{
    FreeBytes(&e.Ssid);
    // These arrays have no owned flag and are freed whenever they are not null, so entries that
    // come here must hold arrays from Allocate. Borrowed arrays must not be passed to this
    // cleanup.
    Free(e.pPairs);
    Free(e.pHints);
    e = {};
}

NTSTATUS ParseSsidOffload(WDI_NLO_PARAMETERS* out, const UCHAR* value, USHORT valueLength)
{
    // Built up locally with its copies and handed to the list as a whole at the end. Until then
    // this function is the one that must free it.
    WDI_SSID_OFFLOAD_ENTRY entry{};
    bool haveSsid = false;
    bool havePairs = false;
    bool haveHints = false;
    bool haveHidden = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        switch (type) {
        case WDI_TLV_SSID:
            if (!haveSsid) {
                if (!CopyBytes(&entry.Ssid, v, l)) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
                haveSsid = true;
            }
            break;
        case WDI_TLV_ALGORITHM_PAIRS:
            if (!havePairs) {
                // The first word of a record is the authentication algorithm and the second the
                // cipher; the callback names them while ReadWordPairs does the checks and the
                // allocation.
                const NTSTATUS read = ReadWordPairs(v, l, &entry.PairCount, &entry.pPairs,
                                                    [](WDI_ALGORITHM_PAIR& pair, ULONG auth, ULONG cipher) {
                                                        pair.AuthAlgorithm = auth;
                                                        pair.CipherAlgorithm = cipher;
                                                    });
                if (!NT_SUCCESS(read)) {
                    return read;
                }
                // Set even for an empty list, so a TLV with no pairs satisfies the mandatory check
                // below.
                havePairs = true;
            }
            break;
        case WDI_TLV_CHANNEL_HINT_LIST:
            if (!haveHints) {
                // Here the words are the band and then the channel number. A value of 16 bytes
                // gives 2 hints.
                const NTSTATUS read = ReadWordPairs(v, l, &entry.HintCount, &entry.pHints,
                                                    [](WDI_CHANNEL_HINT& hint, ULONG band, ULONG channel) {
                                                        hint.BandId = band;
                                                        hint.ChannelNumber = channel;
                                                    });
                if (!NT_SUCCESS(read)) {
                    return read;
                }
                haveHints = true;
            }
            break;
        case WDI_TLV_HIDDEN_NETWORK:
            if (!haveHidden) {
                if (l < 1) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                entry.Hidden = v[0];
                haveHidden = true;
            }
            break;
        default:
            break;
        }
        return STATUS_SUCCESS;
    });
    // The SSID and the algorithm pairs are mandatory. Channel hints and the hidden flag default to
    // none and 0.
    if (NT_SUCCESS(status) && (!haveSsid || !havePairs)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    PWDI_SSID_OFFLOAD_ENTRY slot = nullptr;
    if (NT_SUCCESS(status)) {
        // Appended last, after the checks, so a refused container does not show up in the caller's
        // list.
        slot = Append(&out->SsidOffloads.ElementCount, &out->SsidOffloads.pElements,
                      &out->SsidOffloads.MemoryInternallyAllocated);
        if (slot == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        // Covers each failure alike: a refused TLV, a missing one and a failed append. The entry
        // started as zeroes, so parts that were not reached are null.
        FreeSsidOffload(entry);
        return status;
    }
    *slot = entry;
    // Raised with the first entry. The generator requires this bit before it writes the entries.
    out->Presence |= WDI_NLO_PRESENT_SSID_OFFLOAD;
    return STATUS_SUCCESS;
}

}  // namespace

// Reads one fixed configuration and any number of SSID containers. The nested copies are released
// here if a later TLV turns out bad.
NTSTATUS WdiTlvParseNetworkListOffload(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_NLO_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveConfig = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        if (type == WDI_TLV_NETWORK_LIST_OFFLOAD_CONFIG && !haveConfig) {
            if (valueLength < WDI_TLV_NETWORK_LIST_OFFLOAD_CONFIG_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            // Four words, so the value must reach 16 bytes.
            for (ULONG i = 0; i < 4; ++i) {
                out->Config[i] = ReadU32(value + 4 * i);
            }
            haveConfig = true;
        } else if (type == WDI_TLV_SSID_OFFLOAD) {
            return ParseSsidOffload(out, value, valueLength);
        }
        return STATUS_SUCCESS;
    });
    // The configuration is mandatory; a message without SSID containers is valid.
    if (NT_SUCCESS(status) && !haveConfig) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupNetworkListOffload(out);
    }
    return status;
}

VOID WdiTlvCleanupNetworkListOffload(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_NLO_PARAMETERS>(parameters);
    // Each entry owns up to three allocations, which go before the array. Like FreeSsidOffload
    // itself, this expects entries made by the parser.
    for (ULONG i = 0; i < p->SsidOffloads.ElementCount && p->SsidOffloads.pElements != nullptr; ++i) {
        FreeSsidOffload(p->SsidOffloads.pElements[i]);
    }
    if (p->SsidOffloads.MemoryInternallyAllocated) {
        Free(p->SsidOffloads.pElements);
    }
    p->SsidOffloads = {};
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateNetworkListOffload(const WDI_NLO_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                          const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_NLO_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        ULONG at = w.Begin(WDI_TLV_NETWORK_LIST_OFFLOAD_CONFIG);
        for (ULONG v : p.Config) {
            w.U32(v);
        }
        w.End(at);
        // Leaves the callback and not the generator: a message with the configuration alone is
        // complete.
        if ((p.Presence & WDI_NLO_PRESENT_SSID_OFFLOAD) == 0 || p.SsidOffloads.pElements == nullptr) {
            return;
        }
        for (ULONG i = 0; i < p.SsidOffloads.ElementCount; ++i) {
            const WDI_SSID_OFFLOAD_ENTRY& e = p.SsidOffloads.pElements[i];
            const ULONG container = w.Begin(WDI_TLV_SSID_OFFLOAD);
            w.Tlv(WDI_TLV_SSID, e.Ssid.pElements, e.Ssid.ElementCount);
            // Written even without pairs, because the parser demands this TLV.
            at = w.Begin(WDI_TLV_ALGORITHM_PAIRS);
            for (ULONG k = 0; k < e.PairCount && e.pPairs != nullptr; ++k) {
                w.U32(e.pPairs[k].AuthAlgorithm);
                w.U32(e.pPairs[k].CipherAlgorithm);
            }
            w.End(at);
            // An empty hint list is left out altogether, and the parser reads the absence as no
            // hints.
            if (e.HintCount != 0 && e.pHints != nullptr) {
                at = w.Begin(WDI_TLV_CHANNEL_HINT_LIST);
                for (ULONG k = 0; k < e.HintCount; ++k) {
                    w.U32(e.pHints[k].BandId);
                    w.U32(e.pHints[k].ChannelNumber);
                }
                w.End(at);
            }
            // Written in each container, also when it is 0, although the parser treats it as
            // optional.
            w.Tlv(WDI_TLV_HIDDEN_NETWORK, &e.Hidden, 1);
            w.End(container);
        }
    });
}

// ================================================================================================
// the connect and roam tasks
// ================================================================================================
namespace {

// A value of whole u32 words as a newly allocated list (none for an empty value).
NTSTATUS ReadU32List(WDI_U32_LIST* out, const UCHAR* v, USHORT l)
{
    *out = {};
    // The list was emptied first, so a refused value leaves nothing to free. A length of 8 gives 2
    // words, and 6 is refused.
    if (l % 4 != 0) {
        return NDIS_STATUS_INVALID_DATA;
    }
    const ULONG count = l / 4u;
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    auto* words = static_cast<PULONG>(Allocate(sizeof(ULONG) * count));
    if (words == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < count; ++i) {
        words[i] = ReadU32(v + 4 * i);
    }
    // The result is published in one go after the words are read, so a list that has a count also
    // has its array.
    out->ElementCount = count;
    out->pElements = words;
    out->MemoryInternallyAllocated = 1;
    return STATUS_SUCCESS;
}

void FreeU32List(WDI_U32_LIST* list)
{
    // Resetting the list makes a second release do nothing, and a list that is not owned is
    // dropped without freeing.
    if (list->MemoryInternallyAllocated) {
        Free(list->pElements);
    }
    *list = {};
}

// A value of whole 6-byte addresses as a newly allocated list.
NTSTATUS ReadAddressList(WDI_MAC_ADDRESS_LIST* out, const UCHAR* v, USHORT l)
{
    *out = {};
    // Addresses follow each other without gaps: 18 bytes give 3, while 16 are refused.
    if (l % 6 != 0) {
        return NDIS_STATUS_INVALID_DATA;
    }
    const ULONG count = l / 6u;
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    auto* addresses = static_cast<PWDI_MAC_ADDRESS>(Allocate(sizeof(WDI_MAC_ADDRESS) * count));
    if (addresses == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // One copy covers the whole list, which relies on WDI_MAC_ADDRESS being exactly 6 bytes.
    std::memcpy(addresses, v, 6u * count);
    out->ElementCount = count;
    out->pElements = addresses;
    out->MemoryInternallyAllocated = 1;
    return STATUS_SUCCESS;
}

// Also used for the network identifiers in the HESSID information, which are stored as the same
// address type.
void FreeAddressList(WDI_MAC_ADDRESS_LIST* list)
{
    if (list->MemoryInternallyAllocated) {
        Free(list->pElements);
    }
    *list = {};
}

void FreeFtParameters(WDI_FT_PARAMETERS& ft)
{
    // The name held in PmkR0Name is a fixed array and needs no freeing; clearing the presence bits
    // is what retires it.
    FreeBytes(&ft.Mde);
    FreeBytes(&ft.Fte);
    ft.Presence = 0;
}

void FreeConnectBssEntry(WDI_CONNECT_BSS_ENTRY& e)
{
    // Frees without looking at the presence bits, as an array that was not filled is empty. The
    // array that contains the entry is the caller's concern.
    FreeBytes(&e.ProbeResponseFrame);
    FreeBytes(&e.BeaconFrame);
    FreeBytes(&e.DeviceContext);
    FreeBytes(&e.ExtraIes);
    FreeFtParameters(e.FtInitial);
    FreeFtParameters(e.FtReassoc);
    e.Presence = 0;
}

// Fills one container of up to three optional parts. A container with none of them, even an empty
// one, is accepted.
NTSTATUS ParseFtParameters(WDI_FT_PARAMETERS* ft, const UCHAR* value, USHORT valueLength)
{
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_FT_MDE && (ft->Presence & WDI_FT_PRESENT_MDE) == 0) {
            if (!CopyBytes(&ft->Mde, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            ft->Presence |= WDI_FT_PRESENT_MDE;
        } else if (type == WDI_TLV_FT_FTE && (ft->Presence & WDI_FT_PRESENT_FTE) == 0) {
            if (!CopyBytes(&ft->Fte, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            ft->Presence |= WDI_FT_PRESENT_FTE;
        } else if (type == WDI_TLV_FT_PMKR0NAME && (ft->Presence & WDI_FT_PRESENT_PMKR0_NAME) == 0) {
            // The destination size sets the minimum, and longer values are cut to it.
            if (l < sizeof(ft->PmkR0Name)) {
                return NDIS_STATUS_INVALID_DATA;
            }
            std::memcpy(ft->PmkR0Name, v, sizeof(ft->PmkR0Name));
            ft->Presence |= WDI_FT_PRESENT_PMKR0_NAME;
        }
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) {
        // The caller sets its own presence bit only after success, so the partial copies are
        // released here at once.
        FreeFtParameters(*ft);
    }
    return status;
}

// Copies a byte TLV once into `array`, marking `bit` in `presence`.
NTSTATUS TakeBytesOnce(ULONG* presence, ULONG bit, WDI_BYTE_ARRAY* array, const UCHAR* v, USHORT l)
{
    // A repeat returns success without touching the array, so the first copy is neither lost nor
    // leaked. The bit is set after the copy, so it is not raised when memory runs out.
    if ((*presence & bit) != 0) {
        return STATUS_SUCCESS;
    }
    if (!CopyBytes(array, v, l)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *presence |= bit;
    return STATUS_SUCCESS;
}

// Parses one candidate network into a local entry and appends it when it is complete. The connect
// task and the association-parameters property both use it.
NTSTATUS ParseConnectBssEntry(WDI_CONNECT_BSS_ENTRY_LIST* list, const UCHAR* value, USHORT valueLength)
{
    WDI_CONNECT_BSS_ENTRY entry{};
    bool haveBssid = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        switch (type) {
        case WDI_TLV_BSSID:
            if (!haveBssid) {
                if (l < 6) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                std::memcpy(entry.Bssid, v, 6);
                haveBssid = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_PROBE_RESPONSE_FRAME:
            return TakeBytesOnce(&entry.Presence, WDI_CONNECT_BSS_PRESENT_PROBE_RESPONSE, &entry.ProbeResponseFrame, v, l);
        case WDI_TLV_BEACON_FRAME:
            return TakeBytesOnce(&entry.Presence, WDI_CONNECT_BSS_PRESENT_BEACON, &entry.BeaconFrame, v, l);
        case WDI_TLV_DEVICE_CONTEXT:
            return TakeBytesOnce(&entry.Presence, WDI_CONNECT_BSS_PRESENT_DEVICE_CONTEXT, &entry.DeviceContext, v, l);
        case WDI_TLV_BSS_ENTRY_EXTRA_IES:
            return TakeBytesOnce(&entry.Presence, WDI_CONNECT_BSS_PRESENT_EXTRA_IES, &entry.ExtraIes, v, l);
        case WDI_TLV_SIGNAL_INFO:
            if ((entry.Presence & WDI_CONNECT_BSS_PRESENT_SIGNAL) == 0) {
                if (l < WDI_TLV_SIGNAL_INFO_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // The same 8-byte layout as in the BSS entry indication, but optional here, with a
                // presence bit of its own.
                entry.Rssi = static_cast<LONG>(ReadU32(v));
                entry.LinkQuality = ReadU32(v + 4);
                entry.Presence |= WDI_CONNECT_BSS_PRESENT_SIGNAL;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_CHANNEL_INFO:
            if ((entry.Presence & WDI_CONNECT_BSS_PRESENT_CHANNEL) == 0) {
                if (l < WDI_TLV_CHANNEL_INFO_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                entry.ChannelNumber = ReadU32(v);
                entry.BandId = ReadU32(v + 4);
                entry.Presence |= WDI_CONNECT_BSS_PRESENT_CHANNEL;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_PMKID:
            if ((entry.Presence & WDI_CONNECT_BSS_PRESENT_PMKID) == 0) {
                // The length must match exactly; the other fixed TLVs in this container accept
                // longer values.
                if (l != WDI_PMKID_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                std::memcpy(entry.Pmkid, v, WDI_PMKID_SIZE);
                entry.Presence |= WDI_CONNECT_BSS_PRESENT_PMKID;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_FT_INITIAL_ASSOC_PARAMETERS:
            if ((entry.Presence & WDI_CONNECT_BSS_PRESENT_FT_INITIAL) == 0) {
                // The initial-association and reassociation parameters have the same layout and
                // are kept apart as two structures.
                NTSTATUS s = ParseFtParameters(&entry.FtInitial, v, l);
                if (!NT_SUCCESS(s)) {
                    return s;
                }
                entry.Presence |= WDI_CONNECT_BSS_PRESENT_FT_INITIAL;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_FT_REASSOC_PARAMETERS:
            if ((entry.Presence & WDI_CONNECT_BSS_PRESENT_FT_REASSOC) == 0) {
                NTSTATUS s = ParseFtParameters(&entry.FtReassoc, v, l);
                if (!NT_SUCCESS(s)) {
                    return s;
                }
                entry.Presence |= WDI_CONNECT_BSS_PRESENT_FT_REASSOC;
            }
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
        }
    });
    // The address is the one mandatory part of an entry.
    if (NT_SUCCESS(status) && !haveBssid) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    PWDI_CONNECT_BSS_ENTRY slot = nullptr;
    if (NT_SUCCESS(status)) {
        slot = Append(&list->ElementCount, &list->pElements, &list->MemoryInternallyAllocated);
        if (slot == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        // Frees the copies of frames, elements and fast-transition parts. After a success the slot
        // owns them, and the local entry must not be freed.
        FreeConnectBssEntry(entry);
        return status;
    }
    *slot = entry;
    return STATUS_SUCCESS;
}

// Writes straight into the output instead of a local copy, so after a failure the partial lists
// stay there for the caller's cleanup to release.
NTSTATUS ParseHessidInfo(WDI_CONNECT_PARAMETERS* out, const UCHAR* value, USHORT valueLength)
{
    WDI_HESSID_INFO& info = out->HessidInfo;
    bool haveType = false;
    bool haveElement = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_ACCESS_NETWORK_TYPE && !haveType) {
            if (l < 1) {
                return NDIS_STATUS_INVALID_DATA;
            }
            info.AccessNetworkType = v[0];
            haveType = true;
        } else if (type == WDI_TLV_HESSID) {
            // Checked for each one, because this TLV may repeat and every occurrence adds an
            // address.
            if (l < 6) {
                return NDIS_STATUS_INVALID_DATA;
            }
            PWDI_MAC_ADDRESS slot =
                Append(&info.Hessids.ElementCount, &info.Hessids.pElements, &info.Hessids.MemoryInternallyAllocated);
            if (slot == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            std::memcpy(slot->Address, v, 6);
        } else if (type == WDI_TLV_HOTSPOT_INDICATION_ELEMENT && !haveElement) {
            if (!CopyBytes(&info.HotspotIndicationElement, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            haveElement = true;
        }
        return STATUS_SUCCESS;
    });
    // The access network type is mandatory; the addresses and the hotspot element are optional.
    if (NT_SUCCESS(status) && !haveType) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (NT_SUCCESS(status)) {
        // Set last. The caller tests this bit to skip a second container, which would otherwise
        // add to the first one's addresses.
        out->Presence |= WDI_CONNECT_PRESENT_HESSID_INFO;
    }
    return status;
}

}  // namespace

// The message has two levels: one container with the connection parameters, and beside it any
// number of BSS entries. The settings, at least one SSID and the three algorithm lists are
// mandatory, and a failure releases everything taken so far.
NTSTATUS WdiTlvParseTaskConnect(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_CONNECT_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveSettings = false;
    bool haveAuth = false;
    bool haveMulticast = false;
    bool haveUnicast = false;
    // The TLVs inside the connect-parameters container.
    auto each = [&](USHORT type, const UCHAR* value, USHORT valueLength) -> NTSTATUS {
        switch (type) {
        case WDI_TLV_CONNECTION_SETTINGS:
            if (!haveSettings) {
                if (valueLength < WDI_TLV_CONNECTION_SETTINGS_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // Fourteen packed bytes: five single bytes, words at 5 and 9, and a last byte at
                // 13.
                WDI_CONNECTION_SETTINGS& s = out->Settings;
                s.RoamRequest = value[0];
                s.HiddenNetwork = value[1];
                s.ExcludeUnencrypted = value[2];
                s.MfpEnabled = value[3];
                s.HostFipsMode = value[4];
                s.RoamingNeededReason = ReadU32(value + 5);
                s.RoamTrigger = ReadU32(value + 9);
                s.FinalSettings = value[13];
                haveSettings = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SSID: {
            // The slot is already part of the output list when the copy is made, so a failed copy
            // is cleared up by the cleanup at the end.
            PWDI_BYTE_ARRAY slot =
                Append(&out->SsidList.ElementCount, &out->SsidList.pElements, &out->SsidList.MemoryInternallyAllocated);
            if (slot == nullptr || !CopyBytes(slot, value, valueLength)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            return STATUS_SUCCESS;
        }
        case WDI_TLV_HESSID_INFO:
            if ((out->Presence & WDI_CONNECT_PRESENT_HESSID_INFO) != 0) {
                return STATUS_SUCCESS;
            }
            return ParseHessidInfo(out, value, valueLength);
        case WDI_TLV_AUTH_ALGO_LIST:
            if (haveAuth) {
                return STATUS_SUCCESS;
            }
            // Marked before the read. A failing read ends the walk anyway, so the flag does not
            // vouch for a bad list. An empty list counts as present.
            haveAuth = true;
            return ReadU32List(&out->AuthAlgorithms, value, valueLength);
        case WDI_TLV_MULTICAST_CIPHER_ALGO_LIST:
            if (haveMulticast) {
                return STATUS_SUCCESS;
            }
            haveMulticast = true;
            return ReadU32List(&out->MulticastCiphers, value, valueLength);
        case WDI_TLV_UNICAST_CIPHER_ALGO_LIST:
            if (haveUnicast) {
                return STATUS_SUCCESS;
            }
            haveUnicast = true;
            return ReadU32List(&out->UnicastCiphers, value, valueLength);
        case WDI_TLV_EXTRA_ASSOCIATION_REQUEST_IES: {
            // The bit is tested and set on a local copy that is stored back afterwards; on failure
            // the copy is unchanged.
            ULONG presence = out->Presence;
            NTSTATUS s = TakeBytesOnce(&presence, WDI_CONNECT_PRESENT_EXTRA_IES, &out->ExtraAssociationRequestIes,
                                       value, valueLength);
            out->Presence = presence;
            return s;
        }
        case WDI_TLV_OWE_DH_IE: {
            ULONG presence = out->Presence;
            NTSTATUS s = TakeBytesOnce(&presence, WDI_CONNECT_PRESENT_OWE_DH, &out->OweDhIe, value, valueLength);
            out->Presence = presence;
            return s;
        }
        case WDI_TLV_PHY_TYPE_LIST:
            if ((out->Presence & WDI_CONNECT_PRESENT_PHY_TYPES) != 0) {
                return STATUS_SUCCESS;
            }
            // The presence bit doubles as the repeat test. It may be set while the list itself is
            // empty, so readers need to look at the count as well.
            out->Presence |= WDI_CONNECT_PRESENT_PHY_TYPES;
            return ReadU32List(&out->PhyTypes, value, valueLength);
        case WDI_TLV_UNAVAILABLE_BANDS:
            if ((out->Presence & WDI_CONNECT_PRESENT_UNAVAILABLE_BANDS) != 0) {
                return STATUS_SUCCESS;
            }
            out->Presence |= WDI_CONNECT_PRESENT_UNAVAILABLE_BANDS;
            return ReadU32List(&out->UnavailableBands, value, valueLength);
        case WDI_TLV_DISALLOWED_BSSIDS_LIST:
            if ((out->Presence & WDI_CONNECT_PRESENT_DISALLOWED) != 0) {
                return STATUS_SUCCESS;
            }
            out->Presence |= WDI_CONNECT_PRESENT_DISALLOWED;
            return ReadAddressList(&out->DisallowedBssids, value, valueLength);
        case WDI_TLV_ALLOWED_BSSIDS_LIST:
            if ((out->Presence & WDI_CONNECT_PRESENT_ALLOWED) != 0) {
                return STATUS_SUCCESS;
            }
            out->Presence |= WDI_CONNECT_PRESENT_ALLOWED;
            return ReadAddressList(&out->AllowedBssids, value, valueLength);
        default:
            return STATUS_SUCCESS;
        }
    };
    bool haveParameters = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        // Only the first container is opened. The flag is set before the inner walk because the
        // container's presence is what is mandatory, and its contents have their own flags.
        if (type == WDI_TLV_CONNECT_PARAMETERS && !haveParameters) {
            haveParameters = true;
            return Walk(value, valueLength, each);
        }
        // These entries belong to the outer level; one found inside the parameters container is
        // ignored by `each`.
        if (type == WDI_TLV_CONNECT_BSS_ENTRY) {
            return ParseConnectBssEntry(&out->BssEntries, value, valueLength);
        }
        return STATUS_SUCCESS;
    });
    // Looks across both levels once the whole message is read, so the order of the TLVs does not
    // matter. BSS entries are not required.
    if (NT_SUCCESS(status) &&
        (!haveParameters || !haveSettings || out->SsidList.ElementCount == 0 || !haveAuth || !haveMulticast || !haveUnicast)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupTaskConnect(out);
    }
    return status;
}

VOID WdiTlvCleanupTaskConnect(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_CONNECT_PARAMETERS>(parameters);
    // Each helper tolerates a part that was not reached, so this routine serves a complete parse
    // as well as one that broke off in the middle.
    FreeSsidList(&p->SsidList);
    FreeAddressList(&p->HessidInfo.Hessids);
    FreeBytes(&p->HessidInfo.HotspotIndicationElement);
    FreeU32List(&p->AuthAlgorithms);
    FreeU32List(&p->MulticastCiphers);
    FreeU32List(&p->UnicastCiphers);
    FreeBytes(&p->ExtraAssociationRequestIes);
    FreeU32List(&p->PhyTypes);
    FreeAddressList(&p->DisallowedBssids);
    FreeAddressList(&p->AllowedBssids);
    FreeBytes(&p->OweDhIe);
    FreeU32List(&p->UnavailableBands);
    // Entries own frames, elements and fast-transition parts, all of which have to go before the
    // array.
    for (ULONG i = 0; i < p->BssEntries.ElementCount && p->BssEntries.pElements != nullptr; ++i) {
        FreeConnectBssEntry(p->BssEntries.pElements[i]);
    }
    if (p->BssEntries.MemoryInternallyAllocated) {
        Free(p->BssEntries.pElements);
    }
    p->BssEntries = {};
    p->Presence = 0;
}

namespace {

void WriteFtParameters(Writer& w, USHORT type, const WDI_FT_PARAMETERS& f)
{
    // The caller passes the container type, because the two kinds of fast-transition parameters
    // differ in nothing else on the wire. With no bits set, an empty container results.
    const ULONG at = w.Begin(type);
    if ((f.Presence & WDI_FT_PRESENT_MDE) != 0) {
        w.Tlv(WDI_TLV_FT_MDE, f.Mde.pElements, f.Mde.ElementCount);
    }
    if ((f.Presence & WDI_FT_PRESENT_FTE) != 0) {
        w.Tlv(WDI_TLV_FT_FTE, f.Fte.pElements, f.Fte.ElementCount);
    }
    if ((f.Presence & WDI_FT_PRESENT_PMKR0_NAME) != 0) {
        w.Tlv(WDI_TLV_FT_PMKR0NAME, f.PmkR0Name, sizeof(f.PmkR0Name));
    }
    w.End(at);
}

// One WDI_TLV_CONNECT_BSS_ENTRY container.
void WriteConnectBssEntry(Writer& w, const WDI_CONNECT_BSS_ENTRY& e)
{
    // Mirrors ParseConnectBssEntry: the address is written unconditionally and the rest by
    // presence bit, so an entry that was parsed and generated again keeps the same parts.
    const ULONG container = w.Begin(WDI_TLV_CONNECT_BSS_ENTRY);
    w.Tlv(WDI_TLV_BSSID, e.Bssid, 6);
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_PROBE_RESPONSE) != 0) {
        w.Tlv(WDI_TLV_PROBE_RESPONSE_FRAME, e.ProbeResponseFrame.pElements, e.ProbeResponseFrame.ElementCount);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_BEACON) != 0) {
        w.Tlv(WDI_TLV_BEACON_FRAME, e.BeaconFrame.pElements, e.BeaconFrame.ElementCount);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_SIGNAL) != 0) {
        const ULONG at = w.Begin(WDI_TLV_SIGNAL_INFO);
        // The signed value goes out as its bit pattern and is cast back when parsed.
        w.U32(static_cast<ULONG>(e.Rssi));
        w.U32(e.LinkQuality);
        w.End(at);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_CHANNEL) != 0) {
        const ULONG at = w.Begin(WDI_TLV_CHANNEL_INFO);
        w.U32(e.ChannelNumber);
        w.U32(e.BandId);
        w.End(at);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_DEVICE_CONTEXT) != 0) {
        w.Tlv(WDI_TLV_DEVICE_CONTEXT, e.DeviceContext.pElements, e.DeviceContext.ElementCount);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_PMKID) != 0) {
        w.Tlv(WDI_TLV_PMKID, e.Pmkid, WDI_PMKID_SIZE);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_EXTRA_IES) != 0) {
        w.Tlv(WDI_TLV_BSS_ENTRY_EXTRA_IES, e.ExtraIes.pElements, e.ExtraIes.ElementCount);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_FT_INITIAL) != 0) {
        // The container is written whenever the bit is set, even if its own parts are absent.
        WriteFtParameters(w, WDI_TLV_FT_INITIAL_ASSOC_PARAMETERS, e.FtInitial);
    }
    if ((e.Presence & WDI_CONNECT_BSS_PRESENT_FT_REASSOC) != 0) {
        WriteFtParameters(w, WDI_TLV_FT_REASSOC_PARAMETERS, e.FtReassoc);
    }
    w.End(container);
}

}  // namespace

// Writes the parameters container first and the BSS entries after it, the two levels the parser
// expects.
NTSTATUS WdiTlvGenerateTaskConnect(const WDI_CONNECT_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                   const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_CONNECT_PARAMETERS& p = *parameters;
    auto u32List = [](Writer& w, USHORT type, const WDI_U32_LIST& list) {
        const ULONG at = w.Begin(type);
        // A null array results in a TLV of length 0, which the parser takes as an empty list.
        for (ULONG i = 0; i < list.ElementCount && list.pElements != nullptr; ++i) {
            w.U32(list.pElements[i]);
        }
        w.End(at);
    };
    auto addressList = [](Writer& w, USHORT type, const WDI_MAC_ADDRESS_LIST& list) {
        // The addresses go out as one block of 6 bytes each, so 3 addresses make an 18-byte value.
        // As in ReadAddressList, this relies on elements of exactly 6 bytes.
        w.Tlv(type, list.pElements, list.pElements != nullptr ? 6u * list.ElementCount : 0u);
    };
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // Stays open until the last of the connection TLVs is written; its length is filled in by
        // the matching End far below.
        const ULONG parameters = w.Begin(WDI_TLV_CONNECT_PARAMETERS);
        ULONG at = w.Begin(WDI_TLV_CONNECTION_SETTINGS);
        const WDI_CONNECTION_SETTINGS& s = p.Settings;
        // The order of these fields is the wire layout that the parser reads at fixed offsets, so
        // the two must be changed together.
        w.U8(s.RoamRequest);
        w.U8(s.HiddenNetwork);
        w.U8(s.ExcludeUnencrypted);
        w.U8(s.MfpEnabled);
        w.U8(s.HostFipsMode);
        w.U32(s.RoamingNeededReason);
        w.U32(s.RoamTrigger);
        w.U8(s.FinalSettings);
        w.End(at);
        for (ULONG i = 0; i < p.SsidList.ElementCount && p.SsidList.pElements != nullptr; ++i) {
            w.Tlv(WDI_TLV_SSID, p.SsidList.pElements[i].pElements, p.SsidList.pElements[i].ElementCount);
        }
        if ((p.Presence & WDI_CONNECT_PRESENT_HESSID_INFO) != 0) {
            const ULONG container = w.Begin(WDI_TLV_HESSID_INFO);
            w.Tlv(WDI_TLV_ACCESS_NETWORK_TYPE, &p.HessidInfo.AccessNetworkType, 1);
            for (ULONG i = 0; i < p.HessidInfo.Hessids.ElementCount && p.HessidInfo.Hessids.pElements != nullptr; ++i) {
                w.Tlv(WDI_TLV_HESSID, p.HessidInfo.Hessids.pElements[i].Address, 6);
            }
            // Has no presence bit, so an element that was present but empty is not written again.
            if (p.HessidInfo.HotspotIndicationElement.ElementCount != 0) {
                w.Tlv(WDI_TLV_HOTSPOT_INDICATION_ELEMENT, p.HessidInfo.HotspotIndicationElement.pElements,
                      p.HessidInfo.HotspotIndicationElement.ElementCount);
            }
            w.End(container);
        }
        // The three algorithm lists are written even when they are empty, because the parser
        // refuses a message that lacks one of them.
        u32List(w, WDI_TLV_AUTH_ALGO_LIST, p.AuthAlgorithms);
        u32List(w, WDI_TLV_MULTICAST_CIPHER_ALGO_LIST, p.MulticastCiphers);
        u32List(w, WDI_TLV_UNICAST_CIPHER_ALGO_LIST, p.UnicastCiphers);
        if ((p.Presence & WDI_CONNECT_PRESENT_EXTRA_IES) != 0) {
            w.Tlv(WDI_TLV_EXTRA_ASSOCIATION_REQUEST_IES, p.ExtraAssociationRequestIes.pElements,
                  p.ExtraAssociationRequestIes.ElementCount);
        }
        if ((p.Presence & WDI_CONNECT_PRESENT_PHY_TYPES) != 0) {
            u32List(w, WDI_TLV_PHY_TYPE_LIST, p.PhyTypes);
        }
        if ((p.Presence & WDI_CONNECT_PRESENT_DISALLOWED) != 0) {
            addressList(w, WDI_TLV_DISALLOWED_BSSIDS_LIST, p.DisallowedBssids);
        }
        if ((p.Presence & WDI_CONNECT_PRESENT_ALLOWED) != 0) {
            addressList(w, WDI_TLV_ALLOWED_BSSIDS_LIST, p.AllowedBssids);
        }
        if ((p.Presence & WDI_CONNECT_PRESENT_OWE_DH) != 0) {
            w.Tlv(WDI_TLV_OWE_DH_IE, p.OweDhIe.pElements, p.OweDhIe.ElementCount);
        }
        if ((p.Presence & WDI_CONNECT_PRESENT_UNAVAILABLE_BANDS) != 0) {
            u32List(w, WDI_TLV_UNAVAILABLE_BANDS, p.UnavailableBands);
        }
        // Has to come before the BSS entries. Left open, it would swallow them, and the parser
        // ignores entries at the inner level.
        w.End(parameters);
        for (ULONG i = 0; i < p.BssEntries.ElementCount && p.BssEntries.pElements != nullptr; ++i) {
            WriteConnectBssEntry(w, p.BssEntries.pElements[i]);
        }
    });
}

// ================================================================================================
// the disconnect, dot11 reset, set-radio-state and change-operation-mode tasks
// ================================================================================================
namespace {

// Parses a message whose one mandatory TLV `type` of at least `minimum` bytes `take` reads.
template <typename Take>
NTSTATUS ParseSingle(ULONG length, const UCHAR* tlvs, PVOID parameters, SIZE_T size, USHORT type, USHORT minimum,
                     Take&& take)
{
    // Runs before anything is written through `parameters`, so the wrappers may cast a null
    // pointer and leave the test to this function.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    std::memset(parameters, 0, size);
    bool found = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT t, const UCHAR* value, USHORT valueLength) {
        // `take` sees the other types and repeats as well, and for those no length was checked
        // here. A callback must therefore test the type, remember that it has taken the value, and
        // check the length of any further TLV it reads.
        if (t != type || found) {
            return take(t, value, valueLength);
        }
        if (valueLength < minimum) {
            return NDIS_STATUS_INVALID_DATA;
        }
        found = true;
        return take(t, value, valueLength);
    });
    // Nothing is released here; a callback that allocates leaves the freeing to its wrapper.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return found ? STATUS_SUCCESS : NDIS_STATUS_INVALID_DATA;
}

}  // namespace

NTSTATUS WdiTlvParseTaskDisconnect(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_DISCONNECT_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_DISCONNECT_PARAMETERS), WDI_TLV_DISCONNECT_PARAMETERS,
                       WDI_TLV_DISCONNECT_PARAMETERS_SIZE, [&](USHORT t, const UCHAR* v, USHORT) {
                           // `taken` matters: a repeat arrives without a length check, so reading
                           // it could run past a short value.
                           if (t == WDI_TLV_DISCONNECT_PARAMETERS && !taken) {
                               std::memcpy(out->MacAddress, v, 6);
                               // The reason follows the 6-byte address directly, so 8 bytes are
                               // read in all.
                               out->Reason = ReadU16(v + 6);
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

// Reads the reset flag and, beside it, an optional address.
NTSTATUS WdiTlvParseTaskDot11Reset(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_DOT11_RESET_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_DOT11_RESET_PARAMETERS), WDI_TLV_DOT11_RESET_PARAMETERS, 1,
                       [&](USHORT t, const UCHAR* v, USHORT l) {
                           if (t == WDI_TLV_DOT11_RESET_PARAMETERS && !taken) {
                               out->SetDefaultMib = v[0];
                               taken = true;
                           } else if (t == WDI_TLV_CONFIGURED_MAC_ADDRESS &&
                                      (out->Presence & WDI_RESET_PRESENT_CONFIGURED_MAC) == 0) {
                               // ParseSingle checked the mandatory TLV alone, so the length of
                               // this one is tested here.
                               if (l < 6) {
                                   return NDIS_STATUS_INVALID_DATA;
                               }
                               std::memcpy(out->ConfiguredMacAddress, v, 6);
                               out->Presence |= WDI_RESET_PRESENT_CONFIGURED_MAC;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvParseTaskSetRadioState(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_SET_RADIO_STATE_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_SET_RADIO_STATE_PARAMETERS), WDI_TLV_RADIO_STATE_PARAMETERS,
                       1, [&](USHORT t, const UCHAR* v, USHORT) {
                           if (t == WDI_TLV_RADIO_STATE_PARAMETERS && !taken) {
                               // Stored as the byte that arrived, not reduced to 0 or 1.
                               out->RadioOn = v[0];
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvParseTaskChangeOperationMode(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_OPERATION_MODE_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_OPERATION_MODE_PARAMETERS), WDI_TLV_CURRENT_OPERATION_MODE,
                       4, [&](USHORT t, const UCHAR* v, USHORT) {
                           if (t == WDI_TLV_CURRENT_OPERATION_MODE && !taken) {
                               // The minimum of 4 bytes handed to ParseSingle covers this read of
                               // one word.
                               out->OperationMode = ReadU32(v);
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvGenerateTaskDisconnect(const WDI_DISCONNECT_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                      const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        const ULONG at = w.Begin(WDI_TLV_DISCONNECT_PARAMETERS);
        w.Bytes(parameters->MacAddress, 6);
        // The reason is split into low and high byte, so 0x0103 goes out as 03 01, the order
        // ReadU16 expects.
        const UCHAR reason[2] = {static_cast<UCHAR>(parameters->Reason), static_cast<UCHAR>(parameters->Reason >> 8)};
        w.Bytes(reason, 2);
        w.End(at);
    });
}

NTSTATUS WdiTlvGenerateTaskDot11Reset(const WDI_DOT11_RESET_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                      const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // One byte taken directly from the structure, so no byte order is involved.
        w.Tlv(WDI_TLV_DOT11_RESET_PARAMETERS, &parameters->SetDefaultMib, 1);
        if ((parameters->Presence & WDI_RESET_PRESENT_CONFIGURED_MAC) != 0) {
            w.Tlv(WDI_TLV_CONFIGURED_MAC_ADDRESS, parameters->ConfiguredMacAddress, 6);
        }
    });
}

// ================================================================================================
// station properties
// ================================================================================================
NTSTATUS WdiTlvParseAdapterConfiguration(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    // Every TLV of this property is optional, so an empty message succeeds with no presence bits
    // set. Nothing is allocated, and no cleanup is needed.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_ADAPTER_CONFIGURATION_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    return Walk(tlvs, length, [&](USHORT type, const UCHAR* v, USHORT l) {
        // Answers in three ways: 1 to take the value, 0 for a repeat to skip and -1 for a value
        // that is too short. The bit is raised here, before the value is copied.
        auto once = [&](ULONG bit, USHORT minimum) {
            if ((out->Presence & bit) != 0) {
                return 0;  // a repeated TLV: the first wins
            }
            if (l < minimum) {
                return -1;
            }
            out->Presence |= bit;
            return 1;
        };
        int take = 0;
        switch (type) {
        case WDI_TLV_CONFIGURED_MAC_ADDRESS:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_MAC, 6);
            if (take > 0) {
                std::memcpy(out->ConfiguredMacAddress, v, 6);
            }
            break;
        case WDI_TLV_UNREACHABLE_DETECTION_THRESHOLD:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_UNREACHABLE, 4);
            if (take > 0) {
                out->UnreachableDetectionThreshold = ReadU32(v);
            }
            break;
        case WDI_TLV_P2P_GO_INTERNAL_RESET_POLICY:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_GO_RESET_POLICY, 4);
            if (take > 0) {
                out->GoInternalResetPolicy = ReadU32(v);
            }
            break;
        case WDI_TLV_BAND_ID_LIST:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_BAND_IDS, 0);
            if (take > 0) {
                if (l % 4 != 0) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // The array has room for 8 bands and further ones are dropped: a value of 40 bytes
                // has 10 words, of which the first 8 are kept.
                out->BandIdCount = l / 4u < 8u ? l / 4u : 8u;
                for (ULONG i = 0; i < out->BandIdCount; ++i) {
                    out->BandIds[i] = ReadU32(v + 4 * i);
                }
            }
            break;
        case WDI_TLV_LINK_QUALITY_BAR_MAP:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_LINK_QUALITY_MAP, 0);
            if (take > 0) {
                // A longer map is cut to the size of the array, and the stored length is the
                // number of bytes actually copied.
                out->LinkQualityMapLength = l < sizeof(out->LinkQualityMap) ? l : sizeof(out->LinkQualityMap);
                std::memcpy(out->LinkQualityMap, v, out->LinkQualityMapLength);
            }
            break;
        case WDI_TLV_ADAPTER_NLO_SCAN_MODE:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_NLO_SCAN_MODE, 4);
            if (take > 0) {
                out->NloScanMode = ReadU32(v);
            }
            break;
        case WDI_TLV_PLDR_SUPPORT:
            take = once(WDI_ADAPTER_CONFIG_PRESENT_PLDR, 1);
            if (take > 0) {
                out->PldrSupport = v[0];
            }
            break;
        default:
            break;
        }
        // The short-value answer of `once` becomes a failure here, at one place for all the cases
        // above.
        return take < 0 ? NDIS_STATUS_INVALID_DATA : STATUS_SUCCESS;
    });
}

NTSTATUS WdiTlvParseLocationPrivacy(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_LOCATION_PRIVACY_PARAMETERS>(parameters);
    bool taken = false;
    // One byte is enough, and like the other single-value parsers it relies on `taken` to ignore a
    // repeat.
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_LOCATION_PRIVACY_PARAMETERS), WDI_TLV_LOCATION_PRIVACY, 1,
                       [&](USHORT t, const UCHAR* v, USHORT) {
                           if (t == WDI_TLV_LOCATION_PRIVACY && !taken) {
                               out->Value = v[0];
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvParsePrivacyExemptionList(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_PRIVACY_EXEMPTION_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        // A second list is skipped whole, so its entries do not mix with those of the first.
        if (type != WDI_TLV_PRIVACY_EXEMPTION_LIST || (out->Presence & WDI_PRIVACY_EXEMPTION_PRESENT_LIST) != 0) {
            return STATUS_SUCCESS;
        }
        // Set before the entries are read, so a list without entries is still reported as present.
        out->Presence |= WDI_PRIVACY_EXEMPTION_PRESENT_LIST;
        return Walk(value, valueLength, [&](USHORT t, const UCHAR* v, USHORT l) {
            if (t != WDI_TLV_PRIVACY_EXEMPTION_ENTRY) {
                return STATUS_SUCCESS;
            }
            // Entries may repeat, and each one is checked. One that is too short refuses the
            // entire message.
            if (l < WDI_TLV_PRIVACY_EXEMPTION_ENTRY_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            PWDI_PRIVACY_EXEMPTION_ENTRY slot =
                Append(&out->ElementCount, &out->pElements, &out->MemoryInternallyAllocated);
            if (slot == nullptr) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            // Packed as a 16-bit type at 0 and words at 2 and 6, together 10 bytes.
            slot->EtherType = ReadU16(v);
            slot->ActionType = ReadU32(v + 2);
            slot->PacketType = ReadU32(v + 6);
            return STATUS_SUCCESS;
        });
    });
    if (!NT_SUCCESS(status)) {
        // Entries appended before the failure are released, and the structure goes back to an
        // empty list.
        WdiTlvCleanupPrivacyExemptionList(out);
    }
    return status;
}

VOID WdiTlvCleanupPrivacyExemptionList(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_PRIVACY_EXEMPTION_PARAMETERS>(parameters);
    // The entries hold no pointers, so the array is the one allocation to return.
    if (p->MemoryInternallyAllocated) {
        Free(p->pElements);
    }
    p->ElementCount = 0;
    p->pElements = nullptr;
    p->MemoryInternallyAllocated = 0;
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateNextDialogToken(UCHAR token, ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                       PUCHAR* outBuffer)
{
    (void)context;
    // The token is a parameter of this function, so its address stays valid for both passes. With
    // the 4-byte header, the TLV takes 5 bytes.
    return Generate(reservedHeaderLength, outLength, outBuffer,
                    [&](Writer& w) { w.Tlv(WDI_TLV_NEXT_DIALOG_TOKEN, &token, 1); });
}

// ================================================================================================
// the cipher key properties
// ================================================================================================
namespace {

void FreeCipherKeyInfo(WDI_SET_CIPHER_KEY_INFO& k)
{
    // Releases the key arrays whatever the presence bits say, since unused ones are empty. The
    // fixed fields, such as the peer address, keep their contents, and the cleared bits mark them
    // as not present.
    FreeBytes(&k.CcmpKey);
    FreeBytes(&k.GcmpKey);
    FreeBytes(&k.TkipInfo.TkipKey);
    FreeBytes(&k.TkipInfo.TkipMic);
    FreeBytes(&k.BipKey);
    FreeBytes(&k.WepKey);
    FreeBytes(&k.IhvKey);
    FreeBytes(&k.Gcmp256Key);
    FreeBytes(&k.BipGmac256Key);
    k.Presence = 0;
}

// The TKIP container: key and MIC, each optional.
NTSTATUS ParseTkipInfo(WDI_CIPHER_KEY_TKIP_INFO* tkip, const UCHAR* value, USHORT valueLength)
{
    // The two marks live just for this walk: 1 for the key and 2 for the MIC. No presence bits are
    // stored, so later readers tell them by their pointers.
    ULONG seen = 0;
    return Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_CIPHER_KEY_TKIP_KEY) {
            return TakeBytesOnce(&seen, 1, &tkip->TkipKey, v, l);
        }
        if (type == WDI_TLV_CIPHER_KEY_TKIP_MIC) {
            return TakeBytesOnce(&seen, 2, &tkip->TkipMic, v, l);
        }
        return STATUS_SUCCESS;
    });
}

// Parses one key container into a local structure and appends it when complete. Which key material
// belongs to which cipher is not checked here; the algorithm and whatever keys arrived are
// recorded as they are.
NTSTATUS ParseCipherKeyInfo(WDI_SET_ADD_CIPHER_KEYS_PARAMETERS* out, const UCHAR* value, USHORT valueLength)
{
    WDI_SET_CIPHER_KEY_INFO key{};
    bool haveType = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        // Shared by the TLVs of fixed size: skip a repeat, refuse a short value, otherwise run the
        // copy and raise the bit. It is created anew for each TLV and so sees the present length.
        auto fixed = [&](ULONG bit, USHORT size, auto&& take) {
            if ((key.Presence & bit) != 0) {
                return STATUS_SUCCESS;
            }
            if (l < size) {
                return NDIS_STATUS_INVALID_DATA;
            }
            take();
            key.Presence |= bit;
            return STATUS_SUCCESS;
        };
        switch (type) {
        case WDI_TLV_PEER_MAC_ADDRESS:
            return fixed(WDI_CIPHER_KEY_PRESENT_PEER, 6, [&] { std::memcpy(key.PeerMacAddress, v, 6); });
        case WDI_TLV_CIPHER_KEY_ID:
            return fixed(WDI_CIPHER_KEY_PRESENT_KEY_ID, 4, [&] { key.CipherKeyId = ReadU32(v); });
        case WDI_TLV_CIPHER_KEY_RECEIVE_SEQUENCE_COUNT:
            return fixed(WDI_CIPHER_KEY_PRESENT_RSC, 6, [&] { std::memcpy(key.ReceiveSequenceCount, v, 6); });
        case WDI_TLV_LINK_ID:
            return fixed(WDI_CIPHER_KEY_PRESENT_LINK_ID, 4, [&] { key.LinkId = ReadU32(v); });
        case WDI_TLV_CIPHER_KEY_TYPE_INFO:
            if (!haveType) {
                if (l < WDI_TLV_CIPHER_KEY_TYPE_INFO_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // Packed into 13 bytes: words at 0 and 4, a byte at 8 and a word at 9, which is
                // not aligned.
                key.CipherKeyTypeInfo.CipherAlgorithm = ReadU32(v);
                key.CipherKeyTypeInfo.Direction = ReadU32(v + 4);
                key.CipherKeyTypeInfo.Static = v[8];
                key.CipherKeyTypeInfo.KeyType = ReadU32(v + 9);
                haveType = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_CIPHER_KEY_CCMP_KEY:
            // The key's length is taken as it comes and is not compared with the cipher; an empty
            // value is accepted as well.
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_CCMP, &key.CcmpKey, v, l);
        case WDI_TLV_CIPHER_KEY_GCMP_KEY:
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_GCMP, &key.GcmpKey, v, l);
        case WDI_TLV_CIPHER_KEY_BIP_KEY:
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_BIP, &key.BipKey, v, l);
        case WDI_TLV_CIPHER_KEY_WEP_KEY:
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_WEP, &key.WepKey, v, l);
        case WDI_TLV_CIPHER_KEY_IHV_KEY:
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_IHV, &key.IhvKey, v, l);
        case WDI_TLV_CIPHER_KEY_GCMP_256_KEY:
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_GCMP_256, &key.Gcmp256Key, v, l);
        case WDI_TLV_CIPHER_KEY_BIP_GMAC_256_KEY:
            return TakeBytesOnce(&key.Presence, WDI_CIPHER_KEY_PRESENT_BIP_GMAC_256, &key.BipGmac256Key, v, l);
        case WDI_TLV_CIPHER_KEY_TKIP_INFO:
            if ((key.Presence & WDI_CIPHER_KEY_PRESENT_TKIP) == 0) {
                // Raised before the inner walk. If that walk fails, the whole key is released
                // below, so the early bit does not survive.
                key.Presence |= WDI_CIPHER_KEY_PRESENT_TKIP;
                return ParseTkipInfo(&key.TkipInfo, v, l);
            }
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
        }
    });
    // The type information is the one mandatory TLV in a key container.
    if (NT_SUCCESS(status) && !haveType) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    PWDI_SET_CIPHER_KEY_INFO slot = nullptr;
    if (NT_SUCCESS(status)) {
        slot = Append(&out->ElementCount, &out->pElements, &out->MemoryInternallyAllocated);
        if (slot == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        // The key owns up to nine arrays at this point. After a successful append they belong to
        // the list, and the copy held here must be left alone.
        FreeCipherKeyInfo(key);
        return status;
    }
    *slot = key;
    return STATUS_SUCCESS;
}

void WriteBytesIf(Writer& w, ULONG presence, ULONG bit, USHORT type, const WDI_BYTE_ARRAY& a)
{
    // A present array with a null pointer goes out as a TLV of length 0, whatever its count says,
    // so no null pointer is read.
    if ((presence & bit) != 0) {
        w.Tlv(type, a.pElements, a.pElements != nullptr ? a.ElementCount : 0);
    }
}

}  // namespace

NTSTATUS WdiTlvParseSetAddCipherKeys(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_SET_ADD_CIPHER_KEYS_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        // Other types at this level are ignored; keys are added in the order in which they arrive.
        return type == WDI_TLV_SET_CIPHER_KEY_INFO ? ParseCipherKeyInfo(out, value, valueLength) : STATUS_SUCCESS;
    });
    // An empty message is well formed, but setting no keys at all is refused.
    if (NT_SUCCESS(status) && out->ElementCount == 0) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupSetAddCipherKeys(out);
    }
    return status;
}

VOID WdiTlvCleanupSetAddCipherKeys(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_SET_ADD_CIPHER_KEYS_PARAMETERS>(parameters);
    // Nine possible arrays per key are released before the list that points to them. The parse
    // calls this on failure too, when the list may hold only the first few keys.
    for (ULONG i = 0; i < p->ElementCount && p->pElements != nullptr; ++i) {
        FreeCipherKeyInfo(p->pElements[i]);
    }
    if (p->MemoryInternallyAllocated) {
        Free(p->pElements);
    }
    *p = {};
}

NTSTATUS WdiTlvGenerateSetAddCipherKeys(const WDI_SET_ADD_CIPHER_KEYS_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                        const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        for (ULONG i = 0; i < parameters->ElementCount && parameters->pElements != nullptr; ++i) {
            const WDI_SET_CIPHER_KEY_INFO& k = parameters->pElements[i];
            // Each key gets its own container, and within it the optional parts follow their
            // presence bits.
            const ULONG container = w.Begin(WDI_TLV_SET_CIPHER_KEY_INFO);
            if ((k.Presence & WDI_CIPHER_KEY_PRESENT_PEER) != 0) {
                w.Tlv(WDI_TLV_PEER_MAC_ADDRESS, k.PeerMacAddress, 6);
            }
            if ((k.Presence & WDI_CIPHER_KEY_PRESENT_KEY_ID) != 0) {
                const ULONG at = w.Begin(WDI_TLV_CIPHER_KEY_ID);
                w.U32(k.CipherKeyId);
                w.End(at);
            }
            // Written without a condition, because the parser refuses a key without it.
            ULONG at = w.Begin(WDI_TLV_CIPHER_KEY_TYPE_INFO);
            w.U32(k.CipherKeyTypeInfo.CipherAlgorithm);
            w.U32(k.CipherKeyTypeInfo.Direction);
            w.U8(k.CipherKeyTypeInfo.Static);
            w.U32(k.CipherKeyTypeInfo.KeyType);
            w.End(at);
            if ((k.Presence & WDI_CIPHER_KEY_PRESENT_RSC) != 0) {
                w.Tlv(WDI_TLV_CIPHER_KEY_RECEIVE_SEQUENCE_COUNT, k.ReceiveSequenceCount, 6);
            }
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_CCMP, WDI_TLV_CIPHER_KEY_CCMP_KEY, k.CcmpKey);
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_GCMP, WDI_TLV_CIPHER_KEY_GCMP_KEY, k.GcmpKey);
            if ((k.Presence & WDI_CIPHER_KEY_PRESENT_TKIP) != 0) {
                at = w.Begin(WDI_TLV_CIPHER_KEY_TKIP_INFO);
                // The TKIP parts have no presence bits, so the pointer stands in for one: non-null
                // gives 1, which matches the bit 1 passed beside it. A part that was parsed as
                // empty has a null pointer and is left out.
                WriteBytesIf(w, k.TkipInfo.TkipKey.pElements != nullptr ? 1 : 0, 1, WDI_TLV_CIPHER_KEY_TKIP_KEY,
                             k.TkipInfo.TkipKey);
                WriteBytesIf(w, k.TkipInfo.TkipMic.pElements != nullptr ? 1 : 0, 1, WDI_TLV_CIPHER_KEY_TKIP_MIC,
                             k.TkipInfo.TkipMic);
                w.End(at);
            }
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_BIP, WDI_TLV_CIPHER_KEY_BIP_KEY, k.BipKey);
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_WEP, WDI_TLV_CIPHER_KEY_WEP_KEY, k.WepKey);
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_IHV, WDI_TLV_CIPHER_KEY_IHV_KEY, k.IhvKey);
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_GCMP_256, WDI_TLV_CIPHER_KEY_GCMP_256_KEY, k.Gcmp256Key);
            WriteBytesIf(w, k.Presence, WDI_CIPHER_KEY_PRESENT_BIP_GMAC_256, WDI_TLV_CIPHER_KEY_BIP_GMAC_256_KEY,
                         k.BipGmac256Key);
            if ((k.Presence & WDI_CIPHER_KEY_PRESENT_LINK_ID) != 0) {
                // The link goes last in the container; the parser accepts the TLVs in any order.
                at = w.Begin(WDI_TLV_LINK_ID);
                w.U32(k.LinkId);
                w.End(at);
            }
            w.End(container);
        }
    });
}

NTSTATUS WdiTlvParseSetDefaultKeyId(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_DEFAULT_KEY_ID_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_DEFAULT_KEY_ID_PARAMETERS),
                       WDI_TLV_DEFAULT_TX_KEY_ID_PARAMETERS, 4, [&](USHORT t, const UCHAR* v, USHORT) {
                           if (t == WDI_TLV_DEFAULT_TX_KEY_ID_PARAMETERS && !taken) {
                               // Four bytes are guaranteed by the minimum passed to ParseSingle,
                               // and `taken` keeps later, unchecked repeats away from this read.
                               out->KeyId = ReadU32(v);
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvGenerateSetDefaultKeyId(const WDI_DEFAULT_KEY_ID_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                       const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // The value is a single word, so the whole TLV takes 8 bytes, header included.
        const ULONG at = w.Begin(WDI_TLV_DEFAULT_TX_KEY_ID_PARAMETERS);
        w.U32(parameters->KeyId);
        w.End(at);
    });
}

// ================================================================================================
// association, connection-quality, fast-transition, neighbour-report and SAE properties
// ================================================================================================
NTSTATUS WdiTlvParseSetAssociationParameters(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    // A message without any entry is accepted and gives an empty list.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_ASSOCIATION_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        // The container is the same as in the connect task and goes through the same parser, so
        // the rules for its contents are identical.
        return type == WDI_TLV_CONNECT_BSS_ENTRY ? ParseConnectBssEntry(&out->BssEntries, value, valueLength)
                                                 : STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) {
        // Releases the entries that were complete before the failing one; the failing one has
        // already been released by its own parser.
        WdiTlvCleanupSetAssociationParameters(out);
    }
    return status;
}

VOID WdiTlvCleanupSetAssociationParameters(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_ASSOCIATION_PARAMETERS>(parameters);
    // First the contents of the entries, then the array, in the same order as in the connect
    // cleanup.
    for (ULONG i = 0; i < p->BssEntries.ElementCount && p->BssEntries.pElements != nullptr; ++i) {
        FreeConnectBssEntry(p->BssEntries.pElements[i]);
    }
    if (p->BssEntries.MemoryInternallyAllocated) {
        Free(p->BssEntries.pElements);
    }
    p->BssEntries = {};
}

NTSTATUS WdiTlvGenerateSetAssociationParameters(const WDI_ASSOCIATION_PARAMETERS* parameters,
                                                ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                                PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // Entries stand at the top level of this message, without a surrounding container.
        for (ULONG i = 0; i < parameters->BssEntries.ElementCount && parameters->BssEntries.pElements != nullptr; ++i) {
            WriteConnectBssEntry(w, parameters->BssEntries.pElements[i]);
        }
    });
}

NTSTATUS WdiTlvParseSetConnectionQuality(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_CONNECTION_QUALITY_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_CONNECTION_QUALITY_PARAMETERS),
                       WDI_TLV_CONNECTION_QUALITY_PARAMETERS, 4, [&](USHORT t, const UCHAR* v, USHORT l) {
                           if (t == WDI_TLV_CONNECTION_QUALITY_PARAMETERS && !taken) {
                               out->ConnectionQuality = ReadU32(v);
                               taken = true;
                           } else if (t == WDI_TLV_LOW_LATENCY_CONNECTION_QUALITY_PARAMETERS &&
                                      (out->Presence & WDI_CONNECTION_QUALITY_PRESENT_LOW_LATENCY) == 0) {
                               // The contents of this TLV are not kept, just its length, so the
                               // reader learns that it was there and how long it was.
                               out->LowLatencyLength = l;
                               out->Presence |= WDI_CONNECTION_QUALITY_PRESENT_LOW_LATENCY;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvGenerateSetConnectionQuality(const WDI_CONNECTION_QUALITY_PARAMETERS* parameters,
                                            ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                            PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        const ULONG at = w.Begin(WDI_TLV_CONNECTION_QUALITY_PARAMETERS);
        w.U32(parameters->ConnectionQuality);
        w.End(at);
        if ((parameters->Presence & WDI_CONNECTION_QUALITY_PRESENT_LOW_LATENCY) != 0) {
            const ULONG low = w.Begin(WDI_TLV_LOW_LATENCY_CONNECTION_QUALITY_PARAMETERS);
            // Zeros stand for the contents, which the structure does not hold. What comes out has
            // the length that was parsed but not the original bytes.
            for (ULONG i = 0; i < parameters->LowLatencyLength; ++i) {
                w.U8(0);
            }
            w.End(low);
        }
    });
}

NTSTATUS WdiTlvParseSetFastBssTransitionParameters(ULONG length, const UCHAR* tlvs, const void* context,
                                                   PVOID parameters)
{
    (void)context;
    // The status word is mandatory, and the three elements are optional. The message counts as
    // valid whatever the status value says.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_FAST_BSS_TRANSITION_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveStatus = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* v, USHORT l) {
        switch (type) {
        case WDI_TLV_STATUS:
            if (!haveStatus) {
                if (l < 4) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // Kept as the raw 32-bit word; its meaning is left to the reader.
                out->Status = ReadU32(v);
                haveStatus = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_FT_RSNIE:
            // The presence bits of the output serve as the repeat marks here, so no further flags
            // are needed for the three elements.
            return TakeBytesOnce(&out->Presence, WDI_FT_PARAMS_PRESENT_RSNIE, &out->RsnIe, v, l);
        case WDI_TLV_FT_MDE:
            return TakeBytesOnce(&out->Presence, WDI_FT_PARAMS_PRESENT_MDE, &out->Mde, v, l);
        case WDI_TLV_FT_FTE:
            return TakeBytesOnce(&out->Presence, WDI_FT_PARAMS_PRESENT_FTE, &out->Fte, v, l);
        default:
            return STATUS_SUCCESS;
        }
    });
    if (NT_SUCCESS(status) && !haveStatus) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        // An element that was copied before the failure is released here, so the caller gets no
        // memory together with an error.
        WdiTlvCleanupSetFastBssTransitionParameters(out);
    }
    return status;
}

VOID WdiTlvCleanupSetFastBssTransitionParameters(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_FAST_BSS_TRANSITION_PARAMETERS>(parameters);
    // The arrays are emptied and the bits cleared. The status word stays, as it owns nothing.
    FreeBytes(&p->RsnIe);
    FreeBytes(&p->Mde);
    FreeBytes(&p->Fte);
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateSetFastBssTransitionParameters(const WDI_FAST_BSS_TRANSITION_PARAMETERS* parameters,
                                                      ULONG reservedHeaderLength, const void* context,
                                                      PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_FAST_BSS_TRANSITION_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // Written first and unconditionally, since the parser requires it.
        const ULONG at = w.Begin(WDI_TLV_STATUS);
        w.U32(p.Status);
        w.End(at);
        // WriteBytesIf ties each element to its bit, so absent elements leave no trace in the
        // message.
        WriteBytesIf(w, p.Presence, WDI_FT_PARAMS_PRESENT_RSNIE, WDI_TLV_FT_RSNIE, p.RsnIe);
        WriteBytesIf(w, p.Presence, WDI_FT_PARAMS_PRESENT_MDE, WDI_TLV_FT_MDE, p.Mde);
        WriteBytesIf(w, p.Presence, WDI_FT_PARAMS_PRESENT_FTE, WDI_TLV_FT_FTE, p.Fte);
    });
}

NTSTATUS WdiTlvParseSetNeighborReportEntries(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_NEIGHBOR_REPORT_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        if (type != WDI_TLV_NEIGHBOR_REPORT_ENTRY) {
            return STATUS_SUCCESS;
        }
        // A fresh entry per container, so values from one neighbour cannot carry over into the
        // next. It owns no memory, and the returns below have nothing to free.
        WDI_NEIGHBOR_REPORT_ENTRY entry{};
        ULONG seen = 0;
        NTSTATUS s = Walk(value, valueLength, [&](USHORT t, const UCHAR* v, USHORT l) {
            // The same three-way answer as in the adapter configuration, but with marks that are
            // local to this container: 1, 2, 4, 8 and 16 for the five parts.
            auto once = [&](ULONG bit, USHORT size) {
                if ((seen & bit) != 0) {
                    return 0;
                }
                if (l < size) {
                    return -1;
                }
                seen |= bit;
                return 1;
            };
            int take = 0;
            // The type is compared first, so `once` runs for the matching case alone. For a repeat
            // it gives 0, the chain goes on, no other type matches and `take` stays 0.
            if (t == WDI_TLV_BSSID && (take = once(1, 6)) > 0) {
                std::memcpy(entry.Bssid, v, 6);
            } else if (t == WDI_TLV_BSSID_INFO && (take = once(2, 4)) > 0) {
                entry.BssidInfo = ReadU32(v);
            } else if (t == WDI_TLV_OPERATING_CLASS && (take = once(4, 1)) > 0) {
                entry.OperatingClass = v[0];
            } else if (t == WDI_TLV_CHANNEL_NUMBER && (take = once(8, 1)) > 0) {
                entry.ChannelNumber = v[0];
            } else if (t == WDI_TLV_PHY_TYPE && (take = once(16, 1)) > 0) {
                entry.PhyType = v[0];
            }
            return take < 0 ? NDIS_STATUS_INVALID_DATA : STATUS_SUCCESS;
        });
        if (!NT_SUCCESS(s)) {
            return s;
        }
        // The address carries mark 1 and is mandatory. Parts that did not arrive remain 0, and no
        // bit in the entry tells them from a real 0.
        if ((seen & 1) == 0) {
            return NDIS_STATUS_INVALID_DATA;
        }
        PWDI_NEIGHBOR_REPORT_ENTRY slot = Append(&out->ElementCount, &out->pElements, &out->MemoryInternallyAllocated);
        if (slot == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        *slot = entry;
        return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) {
        // Drops the entries collected so far, so a message with one bad entry yields no entries at
        // all.
        WdiTlvCleanupSetNeighborReportEntries(out);
    }
    return status;
}

VOID WdiTlvCleanupSetNeighborReportEntries(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_NEIGHBOR_REPORT_PARAMETERS>(parameters);
    // The entries are plain values, so a single release is enough before the reset.
    if (p->MemoryInternallyAllocated) {
        Free(p->pElements);
    }
    *p = {};
}

NTSTATUS WdiTlvGenerateSetNeighborReportEntries(const WDI_NEIGHBOR_REPORT_PARAMETERS* parameters,
                                                ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                                PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        for (ULONG i = 0; i < parameters->ElementCount && parameters->pElements != nullptr; ++i) {
            const WDI_NEIGHBOR_REPORT_ENTRY& e = parameters->pElements[i];
            const ULONG container = w.Begin(WDI_TLV_NEIGHBOR_REPORT_ENTRY);
            // All five parts are written, also those that were absent when the entry was parsed;
            // they then go out as 0.
            w.Tlv(WDI_TLV_BSSID, e.Bssid, 6);
            const ULONG at = w.Begin(WDI_TLV_BSSID_INFO);
            w.U32(e.BssidInfo);
            w.End(at);
            w.Tlv(WDI_TLV_OPERATING_CLASS, &e.OperatingClass, 1);
            w.Tlv(WDI_TLV_CHANNEL_NUMBER, &e.ChannelNumber, 1);
            w.Tlv(WDI_TLV_PHY_TYPE, &e.PhyType, 1);
            w.End(container);
        }
    });
}

namespace {

NTSTATUS ParseSaeCommit(WDI_SAE_COMMIT_REQUEST* c, const UCHAR* value, USHORT valueLength)
{
    // Marks for the parts without a presence bit: 1 for the group, 2 for the scalar and 4 for the
    // element. The token and the rejected groups use the bits of the structure itself.
    ULONG seen = 0;
    return Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        switch (type) {
        case WDI_TLV_SAE_FINITE_CYCLIC_GROUP:
            if ((seen & 1) == 0) {
                if (l < 2) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // A 16-bit group number, low byte first; the bytes 13 00 give 19.
                c->FiniteCyclicGroup = ReadU16(v);
                seen |= 1;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SAE_SCALAR:
            // Scalar and element are copied at whatever length they have; neither length is
            // compared with the group.
            return TakeBytesOnce(&seen, 2, &c->Scalar, v, l);
        case WDI_TLV_SAE_ELEMENT:
            return TakeBytesOnce(&seen, 4, &c->Element, v, l);
        case WDI_TLV_SAE_ANTI_CLOGGING_TOKEN:
            return TakeBytesOnce(&c->Presence, WDI_SAE_COMMIT_PRESENT_TOKEN, &c->AntiCloggingToken, v, l);
        case WDI_TLV_SAE_REJECTED_GROUPS:
            return TakeBytesOnce(&c->Presence, WDI_SAE_COMMIT_PRESENT_REJECTED_GROUPS, &c->RejectedGroups, v, l);
        default:
            return STATUS_SUCCESS;
        }
    });
}

NTSTATUS ParseSaeConfirm(WDI_SAE_CONFIRM_REQUEST* c, const UCHAR* value, USHORT valueLength)
{
    // Mark 1 stands for the counter and 2 for the confirm bytes. Both may be missing without
    // failing this walk.
    ULONG seen = 0;
    return Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_SAE_SEND_CONFIRM && (seen & 1) == 0) {
            if (l < 2) {
                return NDIS_STATUS_INVALID_DATA;
            }
            c->SendConfirm = ReadU16(v);
            seen |= 1;
        } else if (type == WDI_TLV_SAE_CONFIRM) {
            // The status of the copy is passed on, so a lack of memory ends the message's parse.
            return TakeBytesOnce(&seen, 2, &c->Confirm, v, l);
        }
        return STATUS_SUCCESS;
    });
}

}  // namespace

// Reads the peer's address and the request type, which are mandatory, and the commit, confirm and
// status parts, which are optional. Whether the parts fit the request type is not checked here.
NTSTATUS WdiTlvParseSetSaeParams(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_SAE_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveBssid = false;
    bool haveType = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* v, USHORT l) {
        switch (type) {
        case WDI_TLV_BSSID:
            if (!haveBssid) {
                if (l < 6) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                std::memcpy(out->Bssid, v, 6);
                haveBssid = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SAE_REQUEST_TYPE:
            if (!haveType) {
                if (l < 4) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // Stored as it comes; an unknown request type does not fail the parse.
                out->RequestType = ReadU32(v);
                haveType = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SAE_STATUS:
            if ((out->Presence & WDI_SAE_PRESENT_STATUS) == 0) {
                if (l < 4) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                out->Status = ReadU32(v);
                out->Presence |= WDI_SAE_PRESENT_STATUS;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SAE_COMMIT_REQUEST:
            if ((out->Presence & WDI_SAE_PRESENT_COMMIT) == 0) {
                // Raised before the container is read, so a second commit is skipped. If the inner
                // parse fails, the cleanup clears the bit together with the copies.
                out->Presence |= WDI_SAE_PRESENT_COMMIT;
                return ParseSaeCommit(&out->Commit, v, l);
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SAE_CONFIRM_REQUEST:
            if ((out->Presence & WDI_SAE_PRESENT_CONFIRM) == 0) {
                out->Presence |= WDI_SAE_PRESENT_CONFIRM;
                return ParseSaeConfirm(&out->Confirm, v, l);
            }
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
        }
    });
    // Checked after the walk, so the two may stand anywhere in the message.
    if (NT_SUCCESS(status) && (!haveBssid || !haveType)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupSetSaeParams(out);
    }
    return status;
}

VOID WdiTlvCleanupSetSaeParams(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_SAE_PARAMETERS>(parameters);
    // The arrays of commit and confirm are released without asking the presence bits; those not
    // filled are empty.
    FreeBytes(&p->Commit.Scalar);
    FreeBytes(&p->Commit.Element);
    FreeBytes(&p->Commit.AntiCloggingToken);
    FreeBytes(&p->Commit.RejectedGroups);
    FreeBytes(&p->Confirm.Confirm);
    p->Commit.Presence = 0;
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateSetSaeParams(const WDI_SAE_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                    const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_SAE_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        w.Tlv(WDI_TLV_BSSID, p.Bssid, 6);
        ULONG at = w.Begin(WDI_TLV_SAE_REQUEST_TYPE);
        w.U32(p.RequestType);
        w.End(at);
        if ((p.Presence & WDI_SAE_PRESENT_COMMIT) != 0) {
            const ULONG container = w.Begin(WDI_TLV_SAE_COMMIT_REQUEST);
            // Split by hand for the little-endian wire order: group 19 goes out as 13 00.
            const UCHAR group[2] = {static_cast<UCHAR>(p.Commit.FiniteCyclicGroup),
                                    static_cast<UCHAR>(p.Commit.FiniteCyclicGroup >> 8)};
            w.Tlv(WDI_TLV_SAE_FINITE_CYCLIC_GROUP, group, 2);
            // Presence and bit are both 1, so this always writes. The call is used for its
            // handling of a null pointer, which turns into an empty value.
            WriteBytesIf(w, 1, 1, WDI_TLV_SAE_SCALAR, p.Commit.Scalar);
            WriteBytesIf(w, 1, 1, WDI_TLV_SAE_ELEMENT, p.Commit.Element);
            WriteBytesIf(w, p.Commit.Presence, WDI_SAE_COMMIT_PRESENT_TOKEN, WDI_TLV_SAE_ANTI_CLOGGING_TOKEN,
                         p.Commit.AntiCloggingToken);
            WriteBytesIf(w, p.Commit.Presence, WDI_SAE_COMMIT_PRESENT_REJECTED_GROUPS, WDI_TLV_SAE_REJECTED_GROUPS,
                         p.Commit.RejectedGroups);
            w.End(container);
        }
        if ((p.Presence & WDI_SAE_PRESENT_CONFIRM) != 0) {
            const ULONG container = w.Begin(WDI_TLV_SAE_CONFIRM_REQUEST);
            const UCHAR sc[2] = {static_cast<UCHAR>(p.Confirm.SendConfirm),
                                 static_cast<UCHAR>(p.Confirm.SendConfirm >> 8)};
            w.Tlv(WDI_TLV_SAE_SEND_CONFIRM, sc, 2);
            WriteBytesIf(w, 1, 1, WDI_TLV_SAE_CONFIRM, p.Confirm.Confirm);
            w.End(container);
        }
        if ((p.Presence & WDI_SAE_PRESENT_STATUS) != 0) {
            // The status goes last and, unlike the request type, only when its bit is set.
            at = w.Begin(WDI_TLV_SAE_STATUS);
            w.U32(p.Status);
            w.End(at);
        }
    });
}

// ================================================================================================
// the send-request and send-response action-frame tasks
// ================================================================================================
namespace {

// Shared by the request and the response task, which differ in the type of their parameters TLV. A
// message with the other task's TLV fails, because its type is not recognised here.
NTSTATUS ParseSendActionFrame(ULONG length, const UCHAR* tlvs, PVOID parameters, USHORT parametersType)
{
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_SEND_ACTION_FRAME_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveParameters = false;
    bool haveBody = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT t, const UCHAR* v, USHORT l) {
        if (t == parametersType && !haveParameters) {
            if (l < WDI_TLV_SEND_ACTION_FRAME_PARAMETERS_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            // Twenty-two packed bytes: words at 0 and 4, an address at 8, and words at 14 and 18.
            // The last two words are not aligned.
            out->ChannelNumber = ReadU32(v);
            out->BandId = ReadU32(v + 4);
            std::memcpy(out->DestinationAddress, v + 8, 6);
            out->DwellTime = ReadU32(v + 14);
            out->SecondTime = ReadU32(v + 18);
            haveParameters = true;
        } else if (t == WDI_TLV_ACTION_FRAME_BODY && !haveBody) {
            // An empty body is accepted and leaves an empty array, and it still counts as seen.
            if (!CopyBytes(&out->FrameBody, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            haveBody = true;
        }
        return STATUS_SUCCESS;
    });
    // Both the parameters and the body are mandatory.
    if (NT_SUCCESS(status) && (!haveParameters || !haveBody)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        // The body is the one allocation this message can have made.
        FreeBytes(&out->FrameBody);
    }
    return status;
}

NTSTATUS GenerateSendActionFrame(const WDI_SEND_ACTION_FRAME_PARAMETERS* parameters, USHORT parametersType,
                                 ULONG reservedHeaderLength, PULONG outLength, PUCHAR* outBuffer)
{
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // The counterpart of ParseSendActionFrame, with the type again supplied by the caller; the
        // fields follow the same offsets.
        const ULONG at = w.Begin(parametersType);
        w.U32(parameters->ChannelNumber);
        w.U32(parameters->BandId);
        w.Bytes(parameters->DestinationAddress, 6);
        w.U32(parameters->DwellTime);
        w.U32(parameters->SecondTime);
        w.End(at);
        // Written without a condition, since the parser demands a body even if it is empty.
        w.Tlv(WDI_TLV_ACTION_FRAME_BODY, parameters->FrameBody.pElements, parameters->FrameBody.ElementCount);
    });
}

}  // namespace

NTSTATUS WdiTlvParseTaskSendRequestActionFrame(ULONG length, const UCHAR* tlvs, const void* context,
                                               PVOID parameters)
{
    (void)context;
    // The type passed here is all that sets this parser apart from the one for the response.
    return ParseSendActionFrame(length, tlvs, parameters, WDI_TLV_SEND_ACTION_FRAME_REQUEST_PARAMETERS);
}

NTSTATUS WdiTlvParseTaskSendResponseActionFrame(ULONG length, const UCHAR* tlvs, const void* context,
                                                PVOID parameters)
{
    (void)context;
    return ParseSendActionFrame(length, tlvs, parameters, WDI_TLV_SEND_ACTION_FRAME_RESPONSE_PARAMETERS);
}

VOID WdiTlvCleanupTaskSendActionFrame(PVOID parameters)
{
    // Serves both tasks, because they fill the same structure. The body is the only part with
    // memory behind it.
    if (parameters != nullptr) {
        FreeBytes(&static_cast<PWDI_SEND_ACTION_FRAME_PARAMETERS>(parameters)->FrameBody);
    }
}

NTSTATUS WdiTlvGenerateTaskSendRequestActionFrame(const WDI_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                                  ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                                  PUCHAR* outBuffer)
{
    (void)context;
    // The request variant; null parameters are caught in the shared generator.
    return GenerateSendActionFrame(parameters, WDI_TLV_SEND_ACTION_FRAME_REQUEST_PARAMETERS, reservedHeaderLength,
                                   outLength, outBuffer);
}

NTSTATUS WdiTlvGenerateTaskSendResponseActionFrame(const WDI_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                                   ULONG reservedHeaderLength, const void* context,
                                                   PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    return GenerateSendActionFrame(parameters, WDI_TLV_SEND_ACTION_FRAME_RESPONSE_PARAMETERS, reservedHeaderLength,
                                   outLength, outBuffer);
}

// ================================================================================================
// the Wi-Fi Direct messages
// ================================================================================================
namespace {

// A fixed TLV taken once: shorter than its record fails the parse, a repeat is skipped.
bool TakeOnce(ULONG* presence, ULONG bit)
{
    // The bit is raised before the value has been read or copied. No length is tested here, so
    // callers check it themselves.
    if ((*presence & bit) != 0) {
        return false;
    }
    *presence |= bit;
    return true;
}

void WriteU16(Writer& w, USHORT v)
{
    // For 16-bit fields inside a larger value; it adds no header of its own. 0x0188 goes out as 88
    // 01.
    const UCHAR b[2] = {static_cast<UCHAR>(v), static_cast<UCHAR>(v >> 8)};
    w.Bytes(b, 2);
}

void FreeDeviceFilters(WDI_P2P_DEVICE_FILTER_LIST* list)
{
    // The pointer is tested before the first element is touched, so a count without an array is
    // tolerated.
    for (ULONG i = 0; list->pElements != nullptr && i < list->ElementCount; ++i) {
        FreeBytes(&list->pElements[i].GroupSsid);
    }
    if (list->MemoryInternallyAllocated) {
        Free(list->pElements);
    }
    *list = {};
}

// One WDI_TLV_P2P_DEVICE_FILTER container: its parameters are mandatory, its SSID optional.
NTSTATUS ParseDeviceFilter(WDI_P2P_DEVICE_FILTER_LIST* list, const UCHAR* value, USHORT valueLength)
{
    WDI_P2P_DEVICE_FILTER entry{};
    bool haveParameters = false;
    bool haveSsid = false;
    NTSTATUS status = Walk(value, valueLength, [&](USHORT type, const UCHAR* v, USHORT l) {
        if (type == WDI_TLV_P2P_DEVICE_FILTER_PARAMETERS && !haveParameters) {
            if (l < WDI_TLV_P2P_DEVICE_FILTER_PARAMETERS_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            // Six address bytes and then one byte of filter bits, 7 bytes in all.
            std::memcpy(entry.DeviceAddress, v, 6);
            entry.DiscoveryFilterBitmask = v[6];
            haveParameters = true;
        } else if (type == WDI_TLV_SSID && !haveSsid) {
            // An SSID TLV of length 0 gives an empty array, the same as no SSID at all.
            if (!CopyBytes(&entry.GroupSsid, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            haveSsid = true;
        }
        return STATUS_SUCCESS;
    });
    if (NT_SUCCESS(status) && !haveParameters) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    PWDI_P2P_DEVICE_FILTER slot = nullptr;
    if (NT_SUCCESS(status)) {
        // The list grows only after the container has passed its checks, so a bad filter is not
        // left half-filled in it.
        slot = Append(&list->ElementCount, &list->pElements, &list->MemoryInternallyAllocated);
        if (slot == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (!NT_SUCCESS(status)) {
        // The SSID copy is the entry's one allocation. Once the entry sits in its slot,
        // FreeDeviceFilters releases it.
        FreeBytes(&entry.GroupSsid);
        return status;
    }
    *slot = entry;
    return STATUS_SUCCESS;
}

}  // namespace

// Reuses the scan task's readers for the mode, dwell times, SSIDs and band containers, and adds
// the discover mode and the filters. The discover mode, scan mode and dwell times are mandatory.
NTSTATUS WdiTlvParseTaskP2pDiscover(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_P2P_DISCOVER_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveMode = false;
    bool haveScanMode = false;
    bool haveDwell = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) {
        switch (type) {
        case WDI_TLV_P2P_DISCOVER_MODE:
            if (!haveMode) {
                if (valueLength < WDI_TLV_P2P_DISCOVER_MODE_SIZE) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // Fourteen packed bytes: a word at 0, single bytes at 4 and 5, and words at 6 and
                // 10.
                out->DiscoverMode.DiscoverType = ReadU32(value);
                out->DiscoverMode.Flags = value[4];
                out->DiscoverMode.ForcedDiscovery = value[5];
                out->DiscoverMode.ThirdMember = ReadU32(value + 6);
                out->DiscoverMode.LastMember = ReadU32(value + 10);
                haveMode = true;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_SCAN_MODE:
            return TakeScanMode(&out->ScanMode, &haveScanMode, value, valueLength);
        case WDI_TLV_SCAN_DWELL_TIME:
            return TakeDwellTime(&out->DwellTime, &haveDwell, value, valueLength);
        case WDI_TLV_SSID:
            return TakeSsid(&out->SsidList, value, valueLength);
        case WDI_TLV_VENDOR_SPECIFIC_IE:
            // TakeOnce comes first, so a repeat stops the condition before any copy is made and
            // the array is not overwritten.
            if (TakeOnce(&out->Presence, WDI_P2P_DISCOVER_PRESENT_VENDOR_IES) &&
                !CopyBytes(&out->VendorIes, value, valueLength)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            return STATUS_SUCCESS;
        case WDI_TLV_P2P_DISCOVERY_CHANNEL_SETTINGS:
            // Taken once as a whole: the band containers of a second settings TLV are not added to
            // the first ones.
            if (!TakeOnce(&out->Presence, WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS)) {
                return STATUS_SUCCESS;
            }
            return Walk(value, valueLength, [&](USHORT t, const UCHAR* v, USHORT l) {
                // Inside this TLV just band containers count, read by the same code as in the scan
                // task but stored in this structure's own list.
                return t == WDI_TLV_BAND_CHANNEL ? ParseBandChannelInto(&out->ChannelSettings, v, l) : STATUS_SUCCESS;
            });
        case WDI_TLV_P2P_DEVICE_FILTER_LIST:
            if (!TakeOnce(&out->Presence, WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS)) {
                return STATUS_SUCCESS;
            }
            return Walk(value, valueLength, [&](USHORT t, const UCHAR* v, USHORT l) {
                return t == WDI_TLV_P2P_DEVICE_FILTER ? ParseDeviceFilter(&out->DeviceFilters, v, l) : STATUS_SUCCESS;
            });
        default:
            return STATUS_SUCCESS;
        }
    });
    // The three that are mandatory have local flags; the optional parts are told by presence bits
    // or by a count.
    if (NT_SUCCESS(status) && (!haveMode || !haveScanMode || !haveDwell)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupTaskP2pDiscover(out);
    }
    return status;
}

VOID WdiTlvCleanupTaskP2pDiscover(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_P2P_DISCOVER_PARAMETERS>(parameters);
    // Releases the four parts that can own memory, two of them with a second level of allocations
    // beneath the array.
    FreeSsidList(&p->SsidList);
    FreeBytes(&p->VendorIes);
    FreeBandChannelList(&p->ChannelSettings);
    FreeDeviceFilters(&p->DeviceFilters);
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateTaskP2pDiscover(const WDI_P2P_DISCOVER_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                       const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_P2P_DISCOVER_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        ULONG at = w.Begin(WDI_TLV_P2P_DISCOVER_MODE);
        w.U32(p.DiscoverMode.DiscoverType);
        w.U8(p.DiscoverMode.Flags);
        w.U8(p.DiscoverMode.ForcedDiscovery);
        w.U32(p.DiscoverMode.ThirdMember);
        w.U32(p.DiscoverMode.LastMember);
        w.End(at);
        // The shared writer keeps these two TLVs identical to those of the scan task.
        WriteScanModeAndDwell(w, p.ScanMode, p.DwellTime);
        WriteSsids(w, p.SsidList);
        if ((p.Presence & WDI_P2P_DISCOVER_PRESENT_VENDOR_IES) != 0) {
            w.Tlv(WDI_TLV_VENDOR_SPECIFIC_IE, p.VendorIes.pElements, p.VendorIes.ElementCount);
        }
        if ((p.Presence & WDI_P2P_DISCOVER_PRESENT_CHANNEL_SETTINGS) != 0) {
            // Written whenever the bit is set, even if the list is empty, so that a parsed empty
            // container survives the way back.
            at = w.Begin(WDI_TLV_P2P_DISCOVERY_CHANNEL_SETTINGS);
            WriteBandChannelList(w, p.ChannelSettings);
            w.End(at);
        }
        if ((p.Presence & WDI_P2P_DISCOVER_PRESENT_DEVICE_FILTERS) != 0) {
            at = w.Begin(WDI_TLV_P2P_DEVICE_FILTER_LIST);
            for (ULONG i = 0; i < p.DeviceFilters.ElementCount && p.DeviceFilters.pElements != nullptr; ++i) {
                const WDI_P2P_DEVICE_FILTER& f = p.DeviceFilters.pElements[i];
                const ULONG entry = w.Begin(WDI_TLV_P2P_DEVICE_FILTER);
                // Three levels are open here: the list, the filter and its parameters. They are
                // ended in the reverse order.
                const ULONG parameters = w.Begin(WDI_TLV_P2P_DEVICE_FILTER_PARAMETERS);
                w.Bytes(f.DeviceAddress, 6);
                w.U8(f.DiscoveryFilterBitmask);
                w.End(parameters);
                // There is no bit for the SSID, so the count decides, and an empty one is left
                // out.
                if (f.GroupSsid.ElementCount != 0) {
                    w.Tlv(WDI_TLV_SSID, f.GroupSsid.pElements, f.GroupSsid.ElementCount);
                }
                w.End(entry);
            }
            w.End(at);
        }
    });
}

NTSTATUS WdiTlvParseSetP2pListenState(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_P2P_LISTEN_STATE_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_P2P_LISTEN_STATE_PARAMETERS), WDI_TLV_P2P_LISTEN_STATE, 4,
                       [&](USHORT t, const UCHAR* v, USHORT) {
                           if (t == WDI_TLV_P2P_LISTEN_STATE && !taken) {
                               // A word, which the minimum of 4 covers. The value is not checked
                               // against a set of known states.
                               out->ListenState = ReadU32(v);
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvGenerateSetP2pListenState(const WDI_P2P_LISTEN_STATE_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                         const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // An 8-byte TLV, and the entire message after the reserved header.
        const ULONG at = w.Begin(WDI_TLV_P2P_LISTEN_STATE);
        w.U32(parameters->ListenState);
        w.End(at);
    });
}

NTSTATUS WdiTlvParseSetP2pWpsEnabled(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_P2P_WPS_ENABLED_PARAMETERS>(parameters);
    bool taken = false;
    return ParseSingle(length, tlvs, parameters, sizeof(WDI_P2P_WPS_ENABLED_PARAMETERS), WDI_TLV_P2P_WPS_ENABLED, 1,
                       [&](USHORT t, const UCHAR* v, USHORT) {
                           if (t == WDI_TLV_P2P_WPS_ENABLED && !taken) {
                               // Kept as the byte received; whether nonzero means enabled is left
                               // to the reader.
                               out->Enabled = v[0];
                               taken = true;
                           }
                           return STATUS_SUCCESS;
                       });
}

NTSTATUS WdiTlvGenerateSetP2pWpsEnabled(const WDI_P2P_WPS_ENABLED_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                        const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The single byte is written straight from the caller's structure, which has to stay unchanged
    // between the two passes.
    return Generate(reservedHeaderLength, outLength, outBuffer,
                    [&](Writer& w) { w.Tlv(WDI_TLV_P2P_WPS_ENABLED, &parameters->Enabled, 1); });
}

NTSTATUS WdiTlvParseSetAdvertisementInformation(ULONG length, const UCHAR* tlvs, const void* context,
                                                PVOID parameters)
{
    (void)context;
    // No TLV is mandatory, so an empty message succeeds and leaves all presence bits clear.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_P2P_ADVERTISEMENT_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    auto takeBytes = [&](ULONG bit, WDI_BYTE_ARRAY* array, const UCHAR* v, USHORT l) {
        // A repeat is success without a copy. When the copy fails the bit is already set, but the
        // whole parse then fails and the cleanup clears it.
        if (TakeOnce(&out->Presence, bit) && !CopyBytes(array, v, l)) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        return STATUS_SUCCESS;
    };
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* value, USHORT valueLength) -> NTSTATUS {
        switch (type) {
        case WDI_TLV_ADDITIONAL_IES:
            // Three kinds of elements sit inside one container. The bits belong to the elements
            // and not to the container, so a second container can still supply a kind that the
            // first one lacked.
            return Walk(value, valueLength, [&](USHORT t, const UCHAR* v, USHORT l) {
                switch (t) {
                case WDI_TLV_ADDITIONAL_BEACON_IES:
                    return takeBytes(WDI_ADVERTISEMENT_PRESENT_BEACON_IES, &out->BeaconIes, v, l);
                case WDI_TLV_ADDITIONAL_PROBE_RESPONSE_IES:
                    return takeBytes(WDI_ADVERTISEMENT_PRESENT_PROBE_RESPONSE_IES, &out->ProbeResponseIes, v, l);
                case WDI_TLV_DEFAULT_REQUEST_IES:
                    return takeBytes(WDI_ADVERTISEMENT_PRESENT_REQUEST_IES, &out->RequestIes, v, l);
                default:
                    return STATUS_SUCCESS;
                }
            });
        case WDI_TLV_P2P_DEVICE_CAPABILITY:
            // Here the length is tested before the repeat check, so even a duplicate must be long
            // enough.
            if (valueLength < WDI_TLV_P2P_DEVICE_CAPABILITY_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            if (TakeOnce(&out->Presence, WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY)) {
                out->DeviceCapabilityBitmap = value[0];
                // The word starts at byte 1, right behind the bitmap, for 5 bytes in all.
                out->WpsVersions = ReadU32(value + 1);
            }
            return STATUS_SUCCESS;
        case WDI_TLV_P2P_GROUP_OWNER_CAPABILITY:
            if (valueLength < WDI_TLV_P2P_GROUP_OWNER_CAPABILITY_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            if (TakeOnce(&out->Presence, WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY)) {
                out->GroupCapabilityBitmap = value[0];
                out->MaximumGroupLimit = ReadU32(value + 1);
            }
            return STATUS_SUCCESS;
        case WDI_TLV_P2P_DEVICE_INFO:
            if (valueLength < WDI_TLV_P2P_DEVICE_INFO_FIXED_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            if (TakeOnce(&out->Presence, WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO)) {
                // The fixed part is an address at 0, 16 bits of methods at 6 and an 8-byte type at
                // 8.
                std::memcpy(out->DeviceInfo.DeviceAddress, value, 6);
                out->DeviceInfo.ConfigMethods = ReadU16(value + 6);
                std::memcpy(out->DeviceInfo.PrimaryDeviceType, value + 8, 8);
                // The name has no header or length of its own: it is whatever follows the fixed
                // part. A value 5 bytes longer than that part gives a 5-byte name, and one of
                // equal length an empty name.
                if (!CopyBytes(&out->DeviceInfo.DeviceName, value + WDI_TLV_P2P_DEVICE_INFO_FIXED_SIZE,
                               valueLength - WDI_TLV_P2P_DEVICE_INFO_FIXED_SIZE)) {
                    return STATUS_INSUFFICIENT_RESOURCES;
                }
            }
            return STATUS_SUCCESS;
        case WDI_TLV_P2P_SECONDARY_DEVICE_TYPE_LIST:
            // Device types are 8 bytes each, so 24 bytes hold 3. They are kept as one byte array,
            // and the count is its length divided by 8.
            if (valueLength % 8 != 0) {
                return NDIS_STATUS_INVALID_DATA;
            }
            return takeBytes(WDI_ADVERTISEMENT_PRESENT_SECONDARY_TYPES, &out->SecondaryDeviceTypes, value, valueLength);
        default:
            return STATUS_SUCCESS;
        }
    });
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupSetAdvertisementInformation(out);
    }
    return status;
}

VOID WdiTlvCleanupSetAdvertisementInformation(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_P2P_ADVERTISEMENT_PARAMETERS>(parameters);
    // Five byte arrays can own memory here, including the name nested in the device information.
    FreeBytes(&p->BeaconIes);
    FreeBytes(&p->ProbeResponseIes);
    FreeBytes(&p->RequestIes);
    FreeBytes(&p->DeviceInfo.DeviceName);
    FreeBytes(&p->SecondaryDeviceTypes);
    p->Presence = 0;
}

NTSTATUS WdiTlvGenerateSetAdvertisementInformation(const WDI_P2P_ADVERTISEMENT_PARAMETERS* parameters,
                                                   ULONG reservedHeaderLength, const void* context, PULONG outLength,
                                                   PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_P2P_ADVERTISEMENT_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        const ULONG elements = WDI_ADVERTISEMENT_PRESENT_BEACON_IES | WDI_ADVERTISEMENT_PRESENT_PROBE_RESPONSE_IES |
                               WDI_ADVERTISEMENT_PRESENT_REQUEST_IES;
        // The surrounding container is written if at least one of the three kinds is present. This
        // avoids an empty container, which would tell the parser nothing.
        if ((p.Presence & elements) != 0) {
            const ULONG at = w.Begin(WDI_TLV_ADDITIONAL_IES);
            if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_BEACON_IES) != 0) {
                w.Tlv(WDI_TLV_ADDITIONAL_BEACON_IES, p.BeaconIes.pElements, p.BeaconIes.ElementCount);
            }
            if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_PROBE_RESPONSE_IES) != 0) {
                w.Tlv(WDI_TLV_ADDITIONAL_PROBE_RESPONSE_IES, p.ProbeResponseIes.pElements,
                      p.ProbeResponseIes.ElementCount);
            }
            if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_REQUEST_IES) != 0) {
                w.Tlv(WDI_TLV_DEFAULT_REQUEST_IES, p.RequestIes.pElements, p.RequestIes.ElementCount);
            }
            w.End(at);
        }
        if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_DEVICE_CAPABILITY) != 0) {
            const ULONG at = w.Begin(WDI_TLV_P2P_DEVICE_CAPABILITY);
            w.U8(p.DeviceCapabilityBitmap);
            w.U32(p.WpsVersions);
            w.End(at);
        }
        if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_GO_CAPABILITY) != 0) {
            const ULONG at = w.Begin(WDI_TLV_P2P_GROUP_OWNER_CAPABILITY);
            w.U8(p.GroupCapabilityBitmap);
            w.U32(p.MaximumGroupLimit);
            w.End(at);
        }
        if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_DEVICE_INFO) != 0) {
            const ULONG at = w.Begin(WDI_TLV_P2P_DEVICE_INFO);
            w.Bytes(p.DeviceInfo.DeviceAddress, 6);
            WriteU16(w, p.DeviceInfo.ConfigMethods);
            w.Bytes(p.DeviceInfo.PrimaryDeviceType, 8);
            // Appended bare behind the fixed fields, as the parser takes the rest of the value for
            // the name. A length of 0 writes nothing.
            w.Bytes(p.DeviceInfo.DeviceName.pElements, p.DeviceInfo.DeviceName.ElementCount);
            w.End(at);
        }
        if ((p.Presence & WDI_ADVERTISEMENT_PRESENT_SECONDARY_TYPES) != 0) {
            w.Tlv(WDI_TLV_P2P_SECONDARY_DEVICE_TYPE_LIST, p.SecondaryDeviceTypes.pElements,
                  p.SecondaryDeviceTypes.ElementCount);
        }
    });
}

namespace {

void ReadGoNegotiation(WDI_P2P_GO_NEGOTIATION_PARAMETERS* out, const UCHAR* v, bool withStatus)
{
    // The response puts a status byte in front, which moves the other fields by one: the intent is
    // byte 0 in a request and byte 1 in a response, the address starts at 6 or 7, and the last
    // byte read is 12 or 13.
    const ULONG at = withStatus ? 1 : 0;
    out->Status = withStatus ? v[0] : 0;
    out->GoIntent = v[at];
    out->TieBreaker = v[at + 1];
    out->GoConfigTimeout = ReadU16(v + at + 2);
    out->ClientConfigTimeout = ReadU16(v + at + 4);
    std::memcpy(out->IntendedInterfaceAddress, v + at + 6, 6);
    out->GroupCapability = v[at + 12];
}

// Shared by the request and response tasks. The frame TLV of the given type is mandatory; the
// negotiation, invitation and group parts are optional, and which of them belong to the frame type
// is not checked.
NTSTATUS ParseP2pSendActionFrame(ULONG length, const UCHAR* tlvs, PVOID parameters, USHORT frameType)
{
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_P2P_SEND_ACTION_FRAME_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveFrame = false;
    // A fixed TLV of at least `minimum` bytes taken once under its presence bit.
    auto fixed = [&](ULONG bit, USHORT l, USHORT minimum) -> NTSTATUS {
        // The length is tested before the repeat check, so a short duplicate fails the message as
        // well.
        if (l < minimum) {
            return NDIS_STATUS_INVALID_DATA;
        }
        // STATUS_PENDING is used as a private signal for "already taken". It counts as a success
        // status, so callers compare with STATUS_SUCCESS exactly before they store anything.
        return TakeOnce(&out->Presence, bit) ? STATUS_SUCCESS : STATUS_PENDING;
    };
    NTSTATUS status = Walk(tlvs, length, [&](USHORT type, const UCHAR* v, USHORT l) -> NTSTATUS {
        NTSTATUS s = STATUS_PENDING;
        if (type == frameType) {
            // Tested for repeats too, although just the first frame is stored.
            if (l < WDI_TLV_P2P_ACTION_FRAME_PARAMETERS_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            if (!haveFrame) {
                // Nineteen packed bytes: a word at 0, an address at 4, the token at 10, and words
                // at 11 and 15.
                out->Frame.FrameType = ReadU32(v);
                std::memcpy(out->Frame.PeerDeviceAddress, v + 4, 6);
                out->Frame.DialogToken = v[10];
                out->Frame.SendTimeout = ReadU32(v + 11);
                out->Frame.DwellTime = ReadU32(v + 15);
                haveFrame = true;
            }
            return STATUS_SUCCESS;
        }
        switch (type) {
        case WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS:
            s = fixed(WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST, l, WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS_SIZE);
            if (s == STATUS_SUCCESS) {
                // Request, response and confirmation share one structure, so if a message had more
                // than one of them, the later would overwrite fields of the earlier.
                ReadGoNegotiation(&out->GoNegotiation, v, false);
            }
            break;
        case WDI_TLV_P2P_GO_NEGOTIATION_RESPONSE_PARAMETERS:
            s = fixed(WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_RESPONSE, l,
                      WDI_TLV_P2P_GO_NEGOTIATION_RESPONSE_PARAMETERS_SIZE);
            if (s == STATUS_SUCCESS) {
                ReadGoNegotiation(&out->GoNegotiation, v, true);
            }
            break;
        case WDI_TLV_P2P_GO_NEGOTIATION_CONFIRMATION_PARAMETERS:
            s = fixed(WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_CONFIRMATION, l,
                      WDI_TLV_P2P_GO_NEGOTIATION_CONFIRMATION_PARAMETERS_SIZE);
            if (s == STATUS_SUCCESS) {
                // The confirmation is just two bytes, a status and the group capability; the other
                // negotiation fields are left as they were.
                out->GoNegotiation.Status = v[0];
                out->GoNegotiation.GroupCapability = v[1];
            }
            break;
        case WDI_TLV_P2P_INVITATION_REQUEST_PARAMETERS:
            s = fixed(WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST, l, WDI_TLV_P2P_INVITATION_REQUEST_PARAMETERS_SIZE);
            if (s == STATUS_SUCCESS) {
                // Two 16-bit times at 0 and 2 and two single bytes at 4 and 5.
                out->Invitation.GoConfigTimeout = ReadU16(v);
                out->Invitation.ClientConfigTimeout = ReadU16(v + 2);
                out->Invitation.InvitationFlags = v[4];
                out->Invitation.Persistent = v[5];
            }
            break;
        case WDI_TLV_P2P_INVITATION_RESPONSE_PARAMETERS:
            s = fixed(WDI_P2P_ACTION_PRESENT_INVITATION_RESPONSE, l, WDI_TLV_P2P_INVITATION_RESPONSE_PARAMETERS_SIZE);
            if (s == STATUS_SUCCESS) {
                out->Invitation.Status = v[0];
                // The status byte in front shifts the times to the odd offsets 1 and 3.
                out->Invitation.GoConfigTimeout = ReadU16(v + 1);
                out->Invitation.ClientConfigTimeout = ReadU16(v + 3);
            }
            break;
        case WDI_TLV_P2P_PROVISION_DISCOVERY_REQUEST_PARAMETERS:
            s = fixed(WDI_P2P_ACTION_PRESENT_PROVISION_REQUEST, l, 1);
            if (s == STATUS_SUCCESS) {
                out->ProvisionGroupCapability = v[0];
            }
            break;
        case WDI_TLV_P2P_GROUP_ID:
            // The upper bound protects the fixed SSID array, and this value is refused rather than
            // cut when it is too long.
            if (l > 6 + sizeof(out->GroupId.Ssid)) {
                return NDIS_STATUS_INVALID_DATA;
            }
            s = fixed(WDI_P2P_ACTION_PRESENT_GROUP_ID, l, 6);
            if (s == STATUS_SUCCESS) {
                std::memcpy(out->GroupId.DeviceAddress, v, 6);
                // There is no length field for the SSID; it is what remains behind the address. A
                // value of 10 bytes gives an SSID of 4 bytes, and one of 6 an empty SSID.
                out->GroupId.SsidLength = static_cast<UCHAR>(l - 6);
                std::memcpy(out->GroupId.Ssid, v + 6, l - 6);
            }
            break;
        case WDI_TLV_P2P_GROUP_BSSID:
            s = fixed(WDI_P2P_ACTION_PRESENT_GROUP_BSSID, l, 6);
            if (s == STATUS_SUCCESS) {
                std::memcpy(out->GroupBssid, v, 6);
            }
            break;
        case WDI_TLV_P2P_CHANNEL_NUMBER:
            s = fixed(WDI_P2P_ACTION_PRESENT_CHANNEL_NUMBER, l, 5);
            if (s == STATUS_SUCCESS) {
                std::memcpy(out->ChannelNumber, v, 5);
            }
            break;
        case WDI_TLV_VENDOR_SPECIFIC_IE:
            if (TakeOnce(&out->Presence, WDI_P2P_ACTION_PRESENT_VENDOR_IES) && !CopyBytes(&out->VendorIes, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
            return STATUS_SUCCESS;
        default:
            return STATUS_SUCCESS;
        }
        // Turns the private repeat signal back into success, so STATUS_PENDING does not leave the
        // walk as a result.
        return s == STATUS_PENDING ? STATUS_SUCCESS : s;
    });
    if (NT_SUCCESS(status) && !haveFrame) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        // The vendor elements are the only allocation in this structure; everything else is stored
        // in place.
        FreeBytes(&out->VendorIes);
    }
    return status;
}

void WriteGoNegotiation(Writer& w, const WDI_P2P_GO_NEGOTIATION_PARAMETERS& g)
{
    // Thirteen bytes in the order of ReadGoNegotiation without a status. The response's caller
    // writes the status byte before it calls this.
    w.U8(g.GoIntent);
    w.U8(g.TieBreaker);
    WriteU16(w, g.GoConfigTimeout);
    WriteU16(w, g.ClientConfigTimeout);
    w.Bytes(g.IntendedInterfaceAddress, 6);
    w.U8(g.GroupCapability);
}

}  // namespace

NTSTATUS WdiTlvParseTaskP2pSendRequestActionFrame(ULONG length, const UCHAR* tlvs, const void* context,
                                                  PVOID parameters)
{
    (void)context;
    // The frame type passed here makes the response's frame TLV an unknown type, so a message with
    // just that one is refused.
    return ParseP2pSendActionFrame(length, tlvs, parameters, WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS);
}

NTSTATUS WdiTlvParseTaskP2pSendResponseActionFrame(ULONG length, const UCHAR* tlvs, const void* context,
                                                   PVOID parameters)
{
    (void)context;
    // The same parser with the response's frame type; both tasks fill the same structure and share
    // one cleanup.
    return ParseP2pSendActionFrame(length, tlvs, parameters, WDI_TLV_P2P_ACTION_FRAME_RESPONSE_PARAMETERS);
}

VOID WdiTlvCleanupTaskP2pSendActionFrame(PVOID parameters)
{
    if (parameters != nullptr) {
        // Needed after a successful parse; a failed one has already released the array.
        FreeBytes(&static_cast<PWDI_P2P_SEND_ACTION_FRAME_PARAMETERS>(parameters)->VendorIes);
    }
}

NTSTATUS WdiTlvGenerateTaskP2pSendActionFrame(const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS* parameters,
                                              BOOLEAN response, ULONG reservedHeaderLength, const void* context,
                                              PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_P2P_SEND_ACTION_FRAME_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // One generator covers both directions, and `response` affects the type of this first TLV
        // only. The other parts follow their presence bits, so the caller has to set bits that
        // suit the frame.
        ULONG at = w.Begin(response ? WDI_TLV_P2P_ACTION_FRAME_RESPONSE_PARAMETERS
                                    : WDI_TLV_P2P_SEND_ACTION_REQUEST_FRAME_PARAMETERS);
        w.U32(p.Frame.FrameType);
        w.Bytes(p.Frame.PeerDeviceAddress, 6);
        w.U8(p.Frame.DialogToken);
        w.U32(p.Frame.SendTimeout);
        w.U32(p.Frame.DwellTime);
        w.End(at);
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_REQUEST) != 0) {
            at = w.Begin(WDI_TLV_P2P_GO_NEGOTIATION_REQUEST_PARAMETERS);
            WriteGoNegotiation(w, p.GoNegotiation);
            w.End(at);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_RESPONSE) != 0) {
            at = w.Begin(WDI_TLV_P2P_GO_NEGOTIATION_RESPONSE_PARAMETERS);
            // The extra byte that makes the response value 14 bytes long instead of 13.
            w.U8(p.GoNegotiation.Status);
            WriteGoNegotiation(w, p.GoNegotiation);
            w.End(at);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_GO_NEGOTIATION_CONFIRMATION) != 0) {
            // Both values are single bytes, so the small array is already in wire order.
            const UCHAR value[2] = {p.GoNegotiation.Status, p.GoNegotiation.GroupCapability};
            w.Tlv(WDI_TLV_P2P_GO_NEGOTIATION_CONFIRMATION_PARAMETERS, value, 2);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_INVITATION_REQUEST) != 0) {
            at = w.Begin(WDI_TLV_P2P_INVITATION_REQUEST_PARAMETERS);
            WriteU16(w, p.Invitation.GoConfigTimeout);
            WriteU16(w, p.Invitation.ClientConfigTimeout);
            w.U8(p.Invitation.InvitationFlags);
            w.U8(p.Invitation.Persistent);
            w.End(at);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_INVITATION_RESPONSE) != 0) {
            at = w.Begin(WDI_TLV_P2P_INVITATION_RESPONSE_PARAMETERS);
            w.U8(p.Invitation.Status);
            WriteU16(w, p.Invitation.GoConfigTimeout);
            WriteU16(w, p.Invitation.ClientConfigTimeout);
            w.End(at);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_PROVISION_REQUEST) != 0) {
            w.Tlv(WDI_TLV_P2P_PROVISION_DISCOVERY_REQUEST_PARAMETERS, &p.ProvisionGroupCapability, 1);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_GROUP_ID) != 0) {
            // The length byte may claim more than the 32 bytes written at most, so it is limited
            // here: 40 becomes 32.
            const ULONG ssid = p.GroupId.SsidLength > 32 ? 32 : p.GroupId.SsidLength;
            at = w.Begin(WDI_TLV_P2P_GROUP_ID);
            w.Bytes(p.GroupId.DeviceAddress, 6);
            w.Bytes(p.GroupId.Ssid, ssid);
            w.End(at);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_GROUP_BSSID) != 0) {
            w.Tlv(WDI_TLV_P2P_GROUP_BSSID, p.GroupBssid, 6);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_CHANNEL_NUMBER) != 0) {
            // Five bytes are passed through as they are, just as the parser stored them.
            w.Tlv(WDI_TLV_P2P_CHANNEL_NUMBER, p.ChannelNumber, 5);
        }
        if ((p.Presence & WDI_P2P_ACTION_PRESENT_VENDOR_IES) != 0) {
            w.Tlv(WDI_TLV_VENDOR_SPECIFIC_IE, p.VendorIes.pElements, p.VendorIes.ElementCount);
        }
    });
}

// ================================================================================================
// the send-AP-association-response task
// ================================================================================================
NTSTATUS WdiTlvParseTaskSendApAssociationResponse(ULONG length, const UCHAR* tlvs, const void* context,
                                                  PVOID parameters)
{
    (void)context;
    // The accept decision and the request it answers are both mandatory, and the request's details
    // sit one level deeper, in a container.
    if (parameters == nullptr || (length != 0 && tlvs == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<PWDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS>(parameters);
    std::memset(out, 0, sizeof(*out));
    bool haveResponse = false;
    bool haveRequest = false;
    NTSTATUS status = Walk(tlvs, length, [&](USHORT t, const UCHAR* v, USHORT l) {
        if (t == WDI_TLV_ASSOCIATION_RESPONSE_PARAMETERS && !haveResponse) {
            if (l < WDI_TLV_ASSOCIATION_RESPONSE_PARAMETERS_SIZE) {
                return NDIS_STATUS_INVALID_DATA;
            }
            // A byte and then a 16-bit status at the odd offset 1, for 3 bytes in all.
            out->AcceptRequest = v[0];
            out->StatusCode = ReadU16(v + 1);
            haveResponse = true;
        } else if (t == WDI_TLV_VENDOR_SPECIFIC_IE && out->VendorIes.ElementCount == 0) {
            // The count is the mark for "already taken", so an empty element leaves the place open
            // and a later one that has content is stored.
            if (l != 0 && !CopyBytes(&out->VendorIes, v, l)) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        } else if (t == WDI_TLV_INCOMING_ASSOCIATION_REQUEST_INFO && !haveRequest) {
            return Walk(v, l, [&](USHORT it, const UCHAR* iv, USHORT il) {
                // `haveRequest` is set by the inner TLV and not by the container. A container
                // without it leaves the search open, and the message fails if no other supplies
                // it.
                if (it == WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS && !haveRequest) {
                    if (il < WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS_SIZE) {
                        return NDIS_STATUS_INVALID_DATA;
                    }
                    // The peer's address and one byte that tells a reassociation, 7 bytes
                    // together.
                    std::memcpy(out->PeerMacAddress, iv, 6);
                    out->IsReassociationRequest = iv[6];
                    haveRequest = true;
                }
                return STATUS_SUCCESS;
            });
        }
        return STATUS_SUCCESS;
    });
    if (NT_SUCCESS(status) && (!haveResponse || !haveRequest)) {
        status = NDIS_STATUS_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        // The vendor elements are the single allocation here, so the dedicated cleanup routine
        // does the same release.
        FreeBytes(&out->VendorIes);
    }
    return status;
}

VOID WdiTlvCleanupTaskSendApAssociationResponse(PVOID parameters)
{
    // A null pointer is accepted, and a second call finds the array already empty.
    if (parameters != nullptr) {
        FreeBytes(&static_cast<PWDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS>(parameters)->VendorIes);
    }
}

NTSTATUS WdiTlvGenerateTaskSendApAssociationResponse(const WDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS* parameters,
                                                     ULONG reservedHeaderLength, const void* context,
                                                     PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const WDI_SEND_AP_ASSOCIATION_RESPONSE_PARAMETERS& p = *parameters;
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        ULONG at = w.Begin(WDI_TLV_ASSOCIATION_RESPONSE_PARAMETERS);
        w.U8(p.AcceptRequest);
        // The 16-bit status is written by hand because it follows a single byte within the same
        // value.
        const UCHAR status[2] = {static_cast<UCHAR>(p.StatusCode), static_cast<UCHAR>(p.StatusCode >> 8)};
        w.Bytes(status, 2);
        w.End(at);
        // Left out when empty, in step with the parser, which has no presence bit for it.
        if (p.VendorIes.ElementCount != 0) {
            w.Tlv(WDI_TLV_VENDOR_SPECIFIC_IE, p.VendorIes.pElements, p.VendorIes.ElementCount);
        }
        const ULONG container = w.Begin(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_INFO);
        // The outer offset has its own variable, as `at` is used again for the TLV inside the
        // container.
        at = w.Begin(WDI_TLV_INCOMING_ASSOCIATION_REQUEST_PARAMETERS);
        w.Bytes(p.PeerMacAddress, 6);
        w.U8(p.IsReassociationRequest);
        w.End(at);
        w.End(container);
    });
}

// ================================================================================================
// the start-AP task
// ================================================================================================
NTSTATUS WdiTlvParseTaskStartAp(ULONG length, const UCHAR* tlvs, const void* context, PVOID parameters)
{
    (void)context;
    auto* out = static_cast<PWDI_START_AP_PARAMETERS>(parameters);
    bool taken = false;
    const NTSTATUS status = ParseSingle(
        length, tlvs, parameters, sizeof(WDI_START_AP_PARAMETERS), WDI_TLV_START_AP_PARAMETERS,
        WDI_TLV_START_AP_PARAMETERS_SIZE, [&](USHORT t, const UCHAR* v, USHORT l) -> NTSTATUS {
            switch (t) {
            case WDI_TLV_START_AP_PARAMETERS:
                if (!taken) {
                    // Nine packed bytes: words at 0 and 4 and a flag byte at 8.
                    out->BeaconPeriod = ReadU32(v);
                    out->DtimPeriod = ReadU32(v + 4);
                    out->Flag = v[8];
                    taken = true;
                }
                return STATUS_SUCCESS;
            case WDI_TLV_SSID:
                if (out->SsidLength == 0) {
                    // The length from the wire is stored in full, while the copy is cut to the
                    // array. Readers of Ssid have to limit the length in the same way, as the
                    // generator does.
                    out->SsidLength = l;
                    std::memcpy(out->Ssid, v, l < sizeof(out->Ssid) ? l : sizeof(out->Ssid));
                }
                return STATUS_SUCCESS;
            case WDI_TLV_AUTH_ALGO_LIST:
                // The count serves as the mark for "taken", so a list that already has elements is
                // not replaced and its array is not lost. The three lists are optional in this
                // message.
                return out->AuthAlgorithms.ElementCount == 0 ? ReadU32List(&out->AuthAlgorithms, v, l) : STATUS_SUCCESS;
            case WDI_TLV_MULTICAST_CIPHER_ALGO_LIST:
                return out->MulticastCiphers.ElementCount == 0 ? ReadU32List(&out->MulticastCiphers, v, l)
                                                               : STATUS_SUCCESS;
            case WDI_TLV_UNICAST_CIPHER_ALGO_LIST:
                return out->UnicastCiphers.ElementCount == 0 ? ReadU32List(&out->UnicastCiphers, v, l)
                                                             : STATUS_SUCCESS;
            case WDI_TLV_P2P_CHANNEL_NUMBER:
                // {3-byte country, operating class, channel}: the channel is what the start takes.
                if (l < 5) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // Byte 4 is the last of the five; the country and the operating class are not
                // kept.
                out->Channel = v[4];
                out->Presence |= WDI_START_AP_PRESENT_CHANNEL;
                return STATUS_SUCCESS;
            case WDI_TLV_AP_BAND_CHANNEL:
                if (l < 4) {
                    return NDIS_STATUS_INVALID_DATA;
                }
                // The first band wins. The length is tested before this check, so a short repeat
                // still fails the message.
                if ((out->Presence & WDI_START_AP_PRESENT_BAND) == 0) {
                    out->BandId = ReadU32(v);
                    out->Presence |= WDI_START_AP_PRESENT_BAND;
                }
                return STATUS_SUCCESS;
            default:
                return STATUS_SUCCESS;
            }
        });
    if (!NT_SUCCESS(status)) {
        WdiTlvCleanupTaskStartAp(out);
    }
    return status;
}

VOID WdiTlvCleanupTaskStartAp(PVOID parameters)
{
    if (parameters == nullptr) {
        return;
    }
    auto* p = static_cast<PWDI_START_AP_PARAMETERS>(parameters);
    // The SSID is stored in place, so the three lists are all that can own memory.
    FreeU32List(&p->AuthAlgorithms);
    FreeU32List(&p->MulticastCiphers);
    FreeU32List(&p->UnicastCiphers);
}

NTSTATUS WdiTlvGenerateTaskStartAp(const WDI_START_AP_PARAMETERS* parameters, ULONG reservedHeaderLength,
                                   const void* context, PULONG outLength, PUCHAR* outBuffer)
{
    (void)context;
    if (parameters == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return Generate(reservedHeaderLength, outLength, outBuffer, [&](Writer& w) {
        // The one TLV that is always written, because the parser requires it; the rest depends on
        // counts and presence bits.
        const ULONG at = w.Begin(WDI_TLV_START_AP_PARAMETERS);
        w.U32(parameters->BeaconPeriod);
        w.U32(parameters->DtimPeriod);
        w.U8(parameters->Flag);
        w.End(at);
        if (parameters->SsidLength != 0) {
            w.Tlv(WDI_TLV_SSID, parameters->Ssid,
                  parameters->SsidLength < sizeof(parameters->Ssid) ? parameters->SsidLength : sizeof(parameters->Ssid));
        }
        // The two arrays run in parallel, so list i goes out under type i; their order must be
        // kept the same.
        const WDI_U32_LIST* lists[3] = {&parameters->AuthAlgorithms, &parameters->MulticastCiphers,
                                        &parameters->UnicastCiphers};
        const USHORT types[3] = {WDI_TLV_AUTH_ALGO_LIST, WDI_TLV_MULTICAST_CIPHER_ALGO_LIST,
                                 WDI_TLV_UNICAST_CIPHER_ALGO_LIST};
        for (ULONG i = 0; i < 3; ++i) {
            // Empty lists are left out, which this task's parser accepts, unlike the connect
            // task's.
            if (lists[i]->ElementCount != 0) {
                const ULONG list = w.Begin(types[i]);
                for (ULONG k = 0; k < lists[i]->ElementCount; ++k) {
                    w.U32(lists[i]->pElements[k]);
                }
                w.End(list);
            }
        }
        if ((parameters->Presence & WDI_START_AP_PRESENT_CHANNEL) != 0) {
            // The structure holds the channel alone, so the country and class bytes are filled
            // with fixed values. The parser reads back just the last byte.
            const UCHAR channel[5] = {'X', 'X', ' ', 0, parameters->Channel};
            w.Tlv(WDI_TLV_P2P_CHANNEL_NUMBER, channel, sizeof(channel));
        }
        if ((parameters->Presence & WDI_START_AP_PRESENT_BAND) != 0) {
            // The band is written as one word under its own presence bit, independent of the
            // channel.
            const ULONG band = w.Begin(WDI_TLV_AP_BAND_CHANNEL);
            w.U32(parameters->BandId);
            w.End(band);
        }
    });
}
