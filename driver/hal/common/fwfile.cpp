// Firmware container files: the container check, lookups by name, the choice between the Wi-Fi and
// the Bluetooth container, and the copy-out of an image.
#include "hal/common/fwfile.h"

#include <cstring>

#include "Common/byteorder.h"
#include "kshim/files.h"
#include "kshim/irql.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

namespace {

// Looks up firmware images by name in container files held in memory and hands out private copies
// of them. HalLoadBinfromPath reads a file into an allocated buffer, and HalFwSetContainer puts a
// buffer into one of the two container slots. A lookup checks the container once per buffer,
// remembers the verdict and returns a reference that points into the buffer. HalLoadBigFW chooses
// between the Wi-Fi and the Bluetooth hit and copies the image out. HalFreeBigFW drops both
// containers, after which earlier references are stale but the copies still hold.
constexpr ULONG kHeaderSize = sizeof(FW_CONTAINER_HEADER);
constexpr ULONG kWifiStampBytes = 14;  // a Wi-Fi time stamp keeps 14 characters and a zero

ULONG EntryCount(const UCHAR* container)
{
    // The header stores the last index, not a count: 0 means one entry and 0xFFFF means 65536. The
    // result is therefore at least 1, and a directory can't be empty.
    return static_cast<ULONG>(ReadLe16(container + offsetof(FW_CONTAINER_HEADER, LastIndex))) + 1;
}

const UCHAR* FwFileEntryAt(const UCHAR* container, ULONG index)
{
    // Doesn't check the index. Callers must keep it below EntryCount and have made sure that the
    // directory fits the buffer.
    return container + kHeaderSize + static_cast<SIZE_T>(index) * sizeof(BIG_FW_ENTRY);
}

// The entry's numbers are read as little-endian values at their byte offsets, without treating the
// file's bytes as a BIG_FW_ENTRY object.
ULONG EntryOffset(const UCHAR* entry) { return ReadLe32(entry + offsetof(BIG_FW_ENTRY, Offset)); }
ULONG EntrySize(const UCHAR* entry) { return ReadLe32(entry + offsetof(BIG_FW_ENTRY, Size)); }

PFW_CONTAINER_FILE ContainerOf(PFW_FILE_BLOCK files, BOOLEAN wifiContainer)
{
    return wifiContainer ? &files->WifiContainer : &files->BtContainer;
}

// The check of a loaded container, made once per buffer.
NTSTATUS CheckLoadedContainer(PFW_CONTAINER_FILE file)
{
    // The verdict is tied to the buffer's address and size, and a refusal is remembered like a
    // success. Bytes changed in place would not be noticed, so a loaded container must be left as
    // it is.
    if (file->CheckedBuffer != file->Buffer || file->CheckedSize != file->Size) {
        file->CheckStatus = HalFwCheckContainer(file->Buffer, file->Size);
        file->CheckedBuffer = file->Buffer;
        file->CheckedSize = file->Size;
    }
    return file->CheckStatus;
}

// Frees the buffer with the size it was stored with. Zeroing the slot also drops the remembered
// verdict, without which a new buffer at the same address and of the same size would pass
// unchecked.
void ClearContainer(PFW_CONTAINER_FILE file)
{
    PlatformFreeMemory(file->Buffer, file->Size);
    std::memset(file, 0, sizeof(*file));
}

// A signed decimal number at the start of an information text (after blanks), as "%lld" reads it,
// never reading beyond the text's 16 bytes; false when there is none.
bool ReadStamp(const UCHAR* info, LONG64* value)
{
    ULONG i = 0;
    // Skips a space and the characters from tab to carriage return, with the bound tested before
    // the byte is read.
    while (i < FW_IMAGE_INFO_SIZE && (info[i] == ' ' || (info[i] >= '\t' && info[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < FW_IMAGE_INFO_SIZE && (info[i] == '+' || info[i] == '-')) {
        negative = info[i] == '-';
        ++i;
    }
    // Counts digits apart from the value, so that "0" is a number while a lone "+" is not. The
    // text " -12x" gives -12 and true, as reading stops at the x.
    ULONG digits = 0;
    LONG64 number = 0;  // at most 16 digits: no overflow
    for (; i < FW_IMAGE_INFO_SIZE && info[i] >= '0' && info[i] <= '9'; ++i, ++digits) {
        number = number * 10 + (info[i] - '0');
    }
    *value = negative ? -number : number;
    return digits != 0;
}

// The lookup in a container that passed HalFwCheckContainer.
NTSTATUS FindInCheckedContainer(const UCHAR* container, PCSTR name, PFW_IMAGE_REF ref)
{
    if (name == nullptr || ref == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalGetTheTargetImage: no name (0x%08X)",
                 static_cast<unsigned>(STATUS_INVALID_PARAMETER));
        return STATUS_INVALID_PARAMETER;
    }
    // A result of FW_IMAGE_NAME_SIZE means that no terminating zero was found in that many
    // characters. Stopping there also keeps the comparison below inside the entry's name field.
    ULONG length = HalFwBoundedLength(name, FW_IMAGE_NAME_SIZE);
    if (length == FW_IMAGE_NAME_SIZE) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalGetTheTargetImage: name longer than %u characters (0x%08X)",
                 FW_IMAGE_NAME_SIZE - 1, static_cast<unsigned>(STATUS_INVALID_PARAMETER));
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = EntryCount(container);
    // Entries are tried in directory order and the first match is taken.
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* entry = FwFileEntryAt(container, i);
        if (std::memcmp(entry + offsetof(BIG_FW_ENTRY, Name), name, length) != 0) {
            continue;
        }
        std::memcpy(ref->Info, entry + offsetof(BIG_FW_ENTRY, Info), FW_IMAGE_INFO_SIZE);
        ref->Offset = EntryOffset(entry);
        ref->Size = EntrySize(entry);
        // Points into the container itself, so the reference is good while that buffer stays
        // loaded. The earlier check has already shown that offset and size lie inside it.
        ref->Image = container + ref->Offset;
        return STATUS_SUCCESS;
    }
    // The count is at least 1, so the last index can't wrap.
    DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalGetTheTargetImage: \"%s\" not among entries 0 to %u", name,
             static_cast<unsigned>(count - 1));
    return STATUS_NOT_FOUND;
}

}  // namespace

// ---- containers in memory ---------------------------------------------------------------------------

NTSTATUS HalFwCheckContainer(const UCHAR* container, ULONG size)
{
    // Comes first because the magic and the entry count are read from the header next.
    if (container == nullptr || size < kHeaderSize) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwCheckContainer: %u bytes hold no header", static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    // Another magic is only reported: the directory and the images decide whether the file holds together.
    if (std::memcmp(container, FW_CONTAINER_MAGIC, 4) != 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalFwCheckContainer: magic %02X %02X %02X %02X is not \"QZL-\"",
                 container[0], container[1], container[2], container[3]);
    }
    ULONG count = EntryCount(container);
    // The whole directory must fit before the loop below reads an entry from it.
    ULONG64 directoryEnd = kHeaderSize + static_cast<ULONG64>(count) * sizeof(BIG_FW_ENTRY);
    if (directoryEnd > size) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwCheckContainer: directory of %u entries ends at %llu, file has %u",
                 static_cast<unsigned>(count), static_cast<unsigned long long>(directoryEnd),
                 static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* entry = FwFileEntryAt(container, i);
        ULONG offset = EntryOffset(entry);
        ULONG length = EntrySize(entry);
        // Added in 64 bits, because the 32-bit sum could wrap and pass: 0xFFFFFFF0 + 0x20 would
        // give 0x10, while here it is 0x100000010 and is refused.
        ULONG64 end = static_cast<ULONG64>(offset) + length;
        if (end > size) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwCheckContainer: entry %u \"%.48s\" at %u+%u beyond %u bytes",
                     static_cast<unsigned>(i), reinterpret_cast<const char*>(entry), static_cast<unsigned>(offset),
                     static_cast<unsigned>(length), static_cast<unsigned>(size));
            return STATUS_FILE_CORRUPT_ERROR;
        }
        // An entry without data occupies no bytes, so it can't overlap anything. Its offset still
        // had to lie within the file.
        if (length == 0) {
            continue;
        }
        if (offset < directoryEnd) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwCheckContainer: entry %u at %u overlaps the directory",
                     static_cast<unsigned>(i), static_cast<unsigned>(offset));
            return STATUS_DATA_ERROR;
        }
        // Compares with the earlier entries alone, which covers each pair once.
        for (ULONG j = 0; j < i; ++j) {
            const UCHAR* other = FwFileEntryAt(container, j);
            ULONG otherOffset = EntryOffset(other);
            ULONG otherLength = EntrySize(other);
            // Ranges that merely touch are allowed: with 100+100 and 200+50, 200 < 200 is false.
            // With 100+100 and 150+10, both 150 < 200 and 100 < 160 hold, so they overlap. Two
            // entries naming the same bytes are refused as well.
            if (otherLength != 0 && offset < static_cast<ULONG64>(otherOffset) + otherLength && otherOffset < end) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwCheckContainer: entries %u and %u overlap",
                         static_cast<unsigned>(j), static_cast<unsigned>(i));
                return STATUS_DATA_ERROR;
            }
        }
    }
    return STATUS_SUCCESS;
}

// ---- the adapter's containers -----------------------------------------------------------------------

PUCHAR HalLoadBinfromPath(struct _MP_ADAPTER* adapter, PCWSTR path, PULONG size)
{
    // Set to 0 before the checks, so a caller that gets null also gets a length of 0.
    if (size != nullptr) {
        *size = 0;
    }
    if (path == nullptr || path[0] == 0 || size == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: no file name");
        return nullptr;
    }
    // The Zw file routines used below must be called at PASSIVE_LEVEL.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: files are read at passive level only");
        return nullptr;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of reach of user mode, whichever process the thread
    // runs in.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE file = nullptr;
    IO_STATUS_BLOCK io;
    // Opened for synchronous use, which needs SYNCHRONIZE, so ZwReadFile returns after the read is
    // finished and io.Information holds its byte count.
    NTSTATUS status = ZwOpenFile(&file, GENERIC_READ | SYNCHRONIZE, &attributes, &io, FILE_SHARE_READ,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: open failed (0x%08X)", static_cast<unsigned>(status));
        return nullptr;
    }

    // Stays null on the failure branches below, which all fall through to the one ZwClose.
    PUCHAR buffer = nullptr;
    ULONG length = 0;
    FILE_STANDARD_INFORMATION information;
    status = ZwQueryInformationFile(file, &io, &information, sizeof(information), FileStandardInformation);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: size query failed (0x%08X)",
                 static_cast<unsigned>(status));
    } else if (information.EndOfFile.QuadPart <= 0 || information.EndOfFile.QuadPart > FW_FILE_MAX_SIZE) {
        // A firmware file is never empty, and never larger than the bound: the size a larger file
        // gives in 32 bits would name a part of it.
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: file of %lld bytes refused (1 to %u)",
                 static_cast<long long>(information.EndOfFile.QuadPart), static_cast<unsigned>(FW_FILE_MAX_SIZE));
    } else {
        // The low 32 bits are the whole size, since the branch above refused anything over
        // FW_FILE_MAX_SIZE.
        length = information.EndOfFile.LowPart;
        PVOID block = nullptr;
        status = PlatformAllocateMemory(adapter, &block, length, TAG_ZV53);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: no memory for %u bytes", static_cast<unsigned>(length));
        } else {
            buffer = static_cast<PUCHAR>(block);
            LARGE_INTEGER offset;
            offset.QuadPart = 0;
            // The size query used the same block, so its count is cleared before the read reports
            // its own.
            io.Information = 0;
            status = ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &offset, nullptr);
            // A short read counts as a failure even with a good status, because the rest of the
            // buffer would hold no file data.
            if (!NT_SUCCESS(status) || io.Information != length) {
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBinfromPath: read %u of %u bytes (0x%08X)",
                         static_cast<unsigned>(io.Information), static_cast<unsigned>(length),
                         static_cast<unsigned>(status));
                PlatformFreeMemory(buffer, length);
                buffer = nullptr;
            }
        }
    }
    (void)ZwClose(file);
    if (buffer != nullptr) {
        *size = length;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "HalLoadBinfromPath: %u bytes", static_cast<unsigned>(length));
    }
    return buffer;
}

// Takes over the buffer, which ClearContainer later frees with this size, so both must match the
// allocation. The old buffer is freed first, so the one already held must not be passed in again.
// A null buffer just empties the slot.
void HalFwSetContainer(PFW_FILE_BLOCK files, BOOLEAN wifiContainer, PUCHAR buffer, ULONG size)
{
    if (files == nullptr) {
        return;
    }
    PFW_CONTAINER_FILE file = ContainerOf(files, wifiContainer);
    ClearContainer(file);
    file->Buffer = buffer;
    file->Size = buffer != nullptr ? size : 0;
}

// Returns an allocated reference that the caller gives back with HalFwFreeImageRef, or null on
// failure. The reference is small; the image bytes stay in the container.
PFW_IMAGE_REF HalGetTheTargetImage(PFW_FILE_BLOCK files, PCSTR name, BOOLEAN wifiContainer)
{
    PCSTR which = wifiContainer ? "Wi-Fi" : "Bluetooth";
    if (files == nullptr) {
        return nullptr;
    }
    PFW_CONTAINER_FILE file = ContainerOf(files, wifiContainer);
    if (file->Buffer == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalGetTheTargetImage: no %s container loaded", which);
        return nullptr;
    }
    NTSTATUS status = CheckLoadedContainer(file);
    if (!NT_SUCCESS(status)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalGetTheTargetImage: %s container refused (0x%08X)", which,
                 static_cast<unsigned>(status));
        return nullptr;
    }
    // Filled on the stack first, so memory is allocated only for a name that was found.
    FW_IMAGE_REF found;
    status = FindInCheckedContainer(file->Buffer, name, &found);
    if (!NT_SUCCESS(status)) {
        return nullptr;
    }
    PVOID block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(nullptr, &block, sizeof(FW_IMAGE_REF), TAG_ZV53))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalGetTheTargetImage: no memory for the reference");
        return nullptr;
    }
    PFW_IMAGE_REF ref = static_cast<PFW_IMAGE_REF>(block);
    *ref = found;
    return ref;
}

void HalFwFreeImageRef(PFW_IMAGE_REF ref) { PlatformFreeMemory(ref, sizeof(FW_IMAGE_REF)); }

// Returns 1 when the Bluetooth stamp is newer, 2 when the Wi-Fi stamp is newer and 0 when they are
// equal. A text without digits counts as 0, so an unreadable stamp loses to a positive one and
// ties with another unreadable one.
ULONG HalCompareBtWfTimestamp(const UCHAR btInfo[FW_IMAGE_INFO_SIZE], const UCHAR wfInfo[FW_IMAGE_INFO_SIZE])
{
    LONG64 bt = 0;
    LONG64 wf = 0;
    if (!ReadStamp(btInfo, &bt)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalCompareBtWfTimestamp: Bluetooth time stamp unreadable");
    }
    if (!ReadStamp(wfInfo, &wf)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalCompareBtWfTimestamp: Wi-Fi time stamp unreadable");
    }
    if (bt > wf) {
        return 1;
    }
    return bt < wf ? 2 : 0;
}

// Copies the chosen image into a block that the caller owns and must free with the returned size.
// On failure it returns null and leaves both the caller's size and FwTimeStamp untouched.
PUCHAR HalLoadBigFW(PFW_FILE_BLOCK files, ULONG fwBin, PCSTR name, PULONG size)
{
    if (files == nullptr || size == nullptr) {
        return nullptr;
    }
    PFW_IMAGE_REF wifi = HalGetTheTargetImage(files, name, TRUE);
    // The Bluetooth container is asked only with FWBin 1; otherwise its null reference leaves the
    // Wi-Fi hit as the sole candidate.
    PFW_IMAGE_REF bt = fwBin == 1 ? HalGetTheTargetImage(files, name, FALSE) : nullptr;
    PFW_IMAGE_REF kept = wifi;
    // Bluetooth wins when Wi-Fi has no such image or an older stamp. Stamps of 7 and 5 pick
    // Bluetooth, while 5 and 5 keep Wi-Fi.
    if (bt != nullptr && (wifi == nullptr || HalCompareBtWfTimestamp(bt->Info, wifi->Info) == 1)) {
        kept = bt;
    }
    PUCHAR copy = nullptr;
    // Also covers a null name, which the lookups refuse, so the branches below can print the name
    // as it is.
    if (kept == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBigFW: \"%s\" is in no container", name != nullptr ? name : "");
    } else if (kept->Size == 0) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBigFW: \"%s\" is empty", name);
    } else {
        PVOID block = nullptr;
        if (!NT_SUCCESS(PlatformAllocateMemory(nullptr, &block, kept->Size, TAG_ZV53))) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalLoadBigFW: no memory for %u bytes of \"%s\"",
                     static_cast<unsigned>(kept->Size), name);
        } else {
            copy = static_cast<PUCHAR>(block);
            std::memcpy(copy, kept->Image, kept->Size);
            *size = kept->Size;
            // The stamp follows the image that was copied. A Bluetooth stamp takes all 16 bytes as
            // they are, while a Wi-Fi stamp is cut to 14 characters with a zero after them.
            if (kept == bt) {
                std::memcpy(files->FwTimeStamp, kept->Info, FW_IMAGE_INFO_SIZE);
            } else {
                std::memcpy(files->FwTimeStamp, kept->Info, kWifiStampBytes);
                files->FwTimeStamp[kWifiStampBytes] = 0;
            }
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "HalLoadBigFW: \"%s\" from the %s container, %u bytes, \"%.16s\"",
                     name, kept == bt ? "Bluetooth" : "Wi-Fi", static_cast<unsigned>(kept->Size),
                     reinterpret_cast<const char*>(kept->Info));
        }
    }
    // Both references go, the losing one included. This comes after the last use of kept, which is
    // one of the two.
    HalFwFreeImageRef(wifi);
    HalFwFreeImageRef(bt);
    return copy;
}

// Frees both buffers and forgets their verdicts, so later lookups find no container loaded until
// HalFwSetContainer is called again.
void HalFreeBigFW(PFW_FILE_BLOCK files)
{
    if (files == nullptr) {
        return;
    }
    ClearContainer(&files->WifiContainer);
    ClearContainer(&files->BtContainer);
}
