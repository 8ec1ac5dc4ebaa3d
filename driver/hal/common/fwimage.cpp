// Firmware image formats: parsers of the ROM patches and the RAM code, data-mode words, and the
// driver-wide image caches.
#include "hal/common/fwimage.h"

#include <cstring>

#include "Common/byteorder.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/trace.h"

// Turns raw firmware images into records for downloading and keeps copies of two images in the
// driver-wide caches below. A ROM patch is read from its front: the header is reported, the
// section table and the data ranges are checked, and only then is a list of section records
// allocated. RAM code is read from its end, where a trailer gives the number of regions and the
// table before it describes them. The parsed records point into the caller's image or hold offsets
// into it, so that image must outlive them. A cache is filled by a store, answers lookups only
// once it is marked valid, and hands out copies.
FW_IMAGE_CACHE g_FwRomPatchCache;
FW_IMAGE_CACHE g_FwRamCodeCache;

namespace {

// The caches are driver-wide and two devices load firmware at once (one's bring-up beside another's
// recovery): every change and read of a cache is made under this lock, and a loader downloads from
// bytes of its own, never from a cache's buffer, which another device's store releases.
KSPIN_LOCK g_FwImageCacheLock;

}  // namespace

namespace {

constexpr ULONG kSectionTableOffset = sizeof(ROM_PATCH_HEADER);

// Serves the header report only; the parsers call ReadBe32 or ReadLe32 directly for the fields
// they act on.
ULONG ReadWord(const UCHAR* p, bool bigEndian) { return bigEndian ? ReadBe32(p) : ReadLe32(p); }

// Forgets the records without freeing them. The parsers do this on entry, so a list that still
// owns records must go through HalFwFreeSectionList before it is passed in again, or its block is
// lost.
void ResetList(PPATCH_SECTION_LIST list)
{
    list->Sections = nullptr;
    list->Count = 0;
}

// Reads a whole header without a size check, so the caller tests the size first. The precisions in
// the format stop the text fields at their width, since nothing guarantees a terminating zero in
// the image.
void ReportPatchHeader(const UCHAR* image, bool bigEndian, PCSTR who)
{
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW,
             "%s: platform \"%.4s\" version 0x%08X 0x%08X words 0x%08X 0x%08X build \"%.16s\"", who,
             reinterpret_cast<const char*>(image + offsetof(ROM_PATCH_HEADER, Platform)),
             static_cast<unsigned>(ReadWord(image + offsetof(ROM_PATCH_HEADER, Version), bigEndian)),
             static_cast<unsigned>(ReadWord(image + offsetof(ROM_PATCH_HEADER, Version2), bigEndian)),
             static_cast<unsigned>(ReadWord(image + offsetof(ROM_PATCH_HEADER, Reported32), bigEndian)),
             static_cast<unsigned>(ReadWord(image + offsetof(ROM_PATCH_HEADER, Reported36), bigEndian)),
             reinterpret_cast<const char*>(image + offsetof(ROM_PATCH_HEADER, BuildDate)));
}

// Common start of the ROM patch parsers: the arguments, an empty list, a whole header (reported).
NTSTATUS StartPatch(const UCHAR* image, ULONG size, PULONG dataMode, PPATCH_SECTION_LIST list, bool bigEndian,
                    PCSTR who)
{
    if (image == nullptr || dataMode == nullptr || list == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // From here on a parser that fails leaves the list empty, so the caller may pass it to
    // HalFwFreeSectionList whatever the result was.
    ResetList(list);
    if (size < sizeof(ROM_PATCH_HEADER)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: image of %u bytes has no header", who, static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    ReportPatchHeader(image, bigEndian, who);
    return STATUS_SUCCESS;
}

// The header and the section table of `count` sections must lie in the image.
NTSTATUS CheckSectionTable(ULONG size, ULONG count, PCSTR who)
{
    // The count comes straight from the image, so the end is computed in 64 bits; in 32 bits a
    // huge count could wrap to a small end and pass. A table that ends exactly at the end of the
    // image is accepted.
    ULONG64 tableEnd = kSectionTableOffset + static_cast<ULONG64>(count) * sizeof(ROM_PATCH_SECTION);
    if (tableEnd > size) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: %u sections need %llu bytes, image has %u", who,
                 static_cast<unsigned>(count), static_cast<unsigned long long>(tableEnd),
                 static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    return STATUS_SUCCESS;
}

// A section that is downloaded must have its data inside the image and behind the section table.
NTSTATUS CheckSectionData(ULONG size, ULONG count, ULONG index, ULONG offset, ULONG length, PCSTR who)
{
    // The sum needs 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010 and is refused,
    // while a 32-bit sum would wrap to 0x10 and pass.
    ULONG64 end = static_cast<ULONG64>(offset) + length;
    if (end > size) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: section %u data %u+%u beyond the image (%u bytes)", who,
                 static_cast<unsigned>(index), static_cast<unsigned>(offset), static_cast<unsigned>(length),
                 static_cast<unsigned>(size));
        return STATUS_FILE_CORRUPT_ERROR;
    }
    ULONG64 tableEnd = kSectionTableOffset + static_cast<ULONG64>(count) * sizeof(ROM_PATCH_SECTION);
    // A section without data may carry any offset inside the image, even one in the header or the
    // table, because no byte of it is read.
    if (length != 0 && offset < tableEnd) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: section %u data at %u overlaps the header or table", who,
                 static_cast<unsigned>(index), static_cast<unsigned>(offset));
        return STATUS_DATA_ERROR;
    }
    return STATUS_SUCCESS;
}

// Makes no range check: the index must be below a count that CheckSectionTable has accepted for
// this image.
const UCHAR* SectionAt(const UCHAR* image, ULONG index)
{
    return image + kSectionTableOffset + static_cast<SIZE_T>(index) * sizeof(ROM_PATCH_SECTION);
}

// Only the low 16 bits decide; the upper half of the type word may hold anything.
bool IsDownloadSection(ULONG type) { return (type & 0xFFFFu) == ROM_PATCH_SECTION_TYPE_DOWNLOAD; }

// The second- and third-generation parser (the two generations share the format).
NTSTATUS GetPatchInfoV2(struct _MP_ADAPTER* adapter, const UCHAR* image, ULONG size, PULONG dataMode,
                        PPATCH_SECTION_LIST list, PCSTR who)
{
    // This format is big-endian, so every header and section field below is read with ReadBe32.
    // The Bluetooth parser reads the same structures as little-endian.
    NTSTATUS status = StartPatch(image, size, dataMode, list, true, who);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    ULONG count = ReadBe32(image + offsetof(ROM_PATCH_HEADER, SectionCount));
    // Too many sections is not an error to the caller: the call succeeds with an empty list and
    // *dataMode is not written. A caller has to look at list->Count before it uses the mode.
    if (count > ROM_PATCH_MAX_SECTIONS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: %u sections, more than %u: no section is downloaded", who,
                 static_cast<unsigned>(count), ROM_PATCH_MAX_SECTIONS);
        return STATUS_SUCCESS;
    }
    status = CheckSectionTable(size, count, who);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Check every section that will be downloaded before anything is allocated or written.
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* section = SectionAt(image, i);
        // A section that will not be downloaded is not checked, so a bad offset or length in one
        // does not fail the image.
        if (!IsDownloadSection(ReadBe32(section + offsetof(ROM_PATCH_SECTION, Type)))) {
            continue;
        }
        status = CheckSectionData(size, count, i, ReadBe32(section + offsetof(ROM_PATCH_SECTION, DataOffset)),
                                  ReadBe32(section + offsetof(ROM_PATCH_SECTION, Length)), who);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }

    // Stays 0 when no section is downloadable, which HalFwPatchDataMode turns into the plain mode.
    ULONG info = 0;
    // A patch without sections succeeds with an empty list and allocates nothing.
    if (count != 0) {
        PVOID block = nullptr;
        status = PlatformAllocateMemory(adapter, &block, count * static_cast<ULONG>(sizeof(PATCH_SECTION_INFO)),
                                        TAG_ZV99);
        if (!NT_SUCCESS(status)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: no memory for %u section records", who,
                     static_cast<unsigned>(count));
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        list->Sections = static_cast<PPATCH_SECTION_INFO>(block);
        // The count includes the skipped sections, so record i always belongs to table section i.
        // HalFwFreeSectionList derives the block size from this count, so it must not be lowered
        // afterwards.
        list->Count = count;
        for (ULONG i = 0; i < count; ++i) {
            const UCHAR* section = SectionAt(image, i);
            PPATCH_SECTION_INFO record = &list->Sections[i];
            // A skipped section keeps this zeroed record, with null Data and zero Length; code
            // that walks the list has to expect such entries between the real ones.
            std::memset(record, 0, sizeof(*record));
            ULONG type = ReadBe32(section + offsetof(ROM_PATCH_SECTION, Type));
            if (!IsDownloadSection(type)) {
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_FW, "%s: section %u type 0x%08X skipped", who,
                         static_cast<unsigned>(i), static_cast<unsigned>(type));
                continue;
            }
            // The data is not copied: the record points into the image, which must stay allocated
            // while the list is in use. The check loop above has already proved that this range
            // lies inside the image.
            record->Data = image + ReadBe32(section + offsetof(ROM_PATCH_SECTION, DataOffset));
            record->TargetAddress = ReadBe32(section + offsetof(ROM_PATCH_SECTION, TargetAddress));
            record->Length = ReadBe32(section + offsetof(ROM_PATCH_SECTION, Length));
            // Each downloadable section overwrites the word, so the last one sets the mode for the
            // whole image. With 0x01000002 followed by 0x02000000, the result is the mode of
            // 0x02000000, 0x80000049.
            info = ReadBe32(section + offsetof(ROM_PATCH_SECTION, Info));
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: section %u to 0x%08X, %u bytes, info 0x%08X", who,
                     static_cast<unsigned>(i), static_cast<unsigned>(record->TargetAddress),
                     static_cast<unsigned>(record->Length), static_cast<unsigned>(info));
        }
    }
    *dataMode = HalFwPatchDataMode(info);
    return STATUS_SUCCESS;
}

}  // namespace

// ---- data modes -------------------------------------------------------------------------------------

ULONG HalFwPatchDataMode(ULONG info)
{
    // All ones is tested before the top byte is looked at; otherwise it would reach the default
    // case, which gives the same mode but traces a warning.
    if (info == 0xFFFFFFFFu) {
        return FW_DATA_MODE_PLAIN;
    }
    // The top byte selects the kind of mode; only kind 1 takes anything from the lower bits.
    switch (info >> 24) {
    case 0:
        return FW_DATA_MODE_PLAIN;
    case 1:
        // The two low bits move up by one place into bits 1 and 2. For 0x01000002, 2 becomes 4 and
        // the mode is 0x8000000D; for 0x01000003 it is 0x8000000F.
        return 0x80000009u | ((info & 3u) << 1);
    case 2:
        return 0x80000049u;
    default:
        // An unknown kind does not stop the download: it is traced and handled as plain.
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalFwPatchDataMode: unknown information word 0x%08X",
                 static_cast<unsigned>(info));
        return FW_DATA_MODE_PLAIN;
    }
}

// Builds the mode of one RAM code region from its flag byte. Without FW_REGION_FLAG_MODE the other
// flags are ignored and the mode is plain; with it, the mode bits are taken over in place, not
// shifted as in HalFwPatchDataMode.
ULONG HalFwRegionDataMode(UCHAR flags, BOOLEAN extraBit)
{
    if ((flags & FW_REGION_FLAG_MODE) == 0) {
        return FW_DATA_MODE_PLAIN;
    }
    ULONG mode = 0x80000009u | (flags & FW_REGION_FLAG_MODE_BITS);
    // Both are needed: the caller must permit the extra bit and the region must ask for it. A
    // region that asks without permission gets the mode without 0x40, and no trace tells of it.
    if (extraBit && (flags & FW_REGION_FLAG_MODE_EXTRA) != 0) {
        mode |= 0x40u;
    }
    return mode;
}

// ---- ROM patches ------------------------------------------------------------------------------------

NTSTATUS AsicArvel2xwlanImageSectionGetPatchInfoV2(struct _MP_ADAPTER* adapter, const UCHAR* image, ULONG size,
                                                   PULONG dataMode, PPATCH_SECTION_LIST list)
{
    // Passing __func__ makes the shared parser's traces show which generation's entry point was
    // called.
    return GetPatchInfoV2(adapter, image, size, dataMode, list, __func__);
}

NTSTATUS AsicArvel3xwlanImageSectionGetPatchInfoV2(struct _MP_ADAPTER* adapter, const UCHAR* image, ULONG size,
                                                   PULONG dataMode, PPATCH_SECTION_LIST list)
{
    return GetPatchInfoV2(adapter, image, size, dataMode, list, __func__);
}

// Little-endian counterpart of GetPatchInfoV2 that yields a single record instead of one per
// section. A section counts only when both its type and its target kind say download, and an image
// without such a section is a failure here.
NTSTATUS AsicArvel2xwlanImageSectionGetBtPatchInfo(struct _MP_ADAPTER* adapter, const UCHAR* image, ULONG size,
                                                   PULONG dataMode, PPATCH_SECTION_LIST list)
{
    PCSTR who = __func__;
    NTSTATUS status = StartPatch(image, size, dataMode, list, false, who);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG mark = ReadLe32(image + offsetof(ROM_PATCH_HEADER, Version2));
    // Tells a Bluetooth patch from other images with the same header layout, before the section
    // count is believed.
    if (mark != BT_PATCH_VERSION2_MARK) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: header word 0x%08X is not a Bluetooth patch", who,
                 static_cast<unsigned>(mark));
        return STATUS_UNSUCCESSFUL;
    }
    ULONG count = ReadLe32(image + offsetof(ROM_PATCH_HEADER, SectionCount));
    // There is no fixed section limit in this parser; the table having to fit in the image is what
    // bounds the loops below.
    status = CheckSectionTable(size, count, who);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* section = SectionAt(image, i);
        // This condition must stay the same as the one in the second loop, which uses offsets and
        // lengths without checking them again.
        if (!IsDownloadSection(ReadLe32(section + offsetof(ROM_PATCH_SECTION, Type))) ||
            ReadLe32(section + offsetof(ROM_PATCH_SECTION, TargetKind)) != BT_PATCH_TARGET_KIND_DOWNLOAD) {
            continue;
        }
        status = CheckSectionData(size, count, i, ReadLe32(section + offsetof(ROM_PATCH_SECTION, DataOffset)),
                                  ReadLe32(section + offsetof(ROM_PATCH_SECTION, Length)), who);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }

    PVOID block = nullptr;
    // One record is enough because one section is kept. Running out of memory is reported as
    // STATUS_UNSUCCESSFUL here, not as STATUS_INSUFFICIENT_RESOURCES as in GetPatchInfoV2.
    if (!NT_SUCCESS(PlatformAllocateMemory(adapter, &block, sizeof(PATCH_SECTION_INFO), TAG_ZV99))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: no memory for the section record", who);
        return STATUS_UNSUCCESSFUL;
    }
    // The list owns the block before the scan starts, so the failure path below can release it
    // through HalFwFreeSectionList.
    list->Sections = static_cast<PPATCH_SECTION_INFO>(block);
    list->Count = 1;
    std::memset(list->Sections, 0, sizeof(PATCH_SECTION_INFO));

    ULONG info = 0;
    BOOLEAN matched = FALSE;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* section = SectionAt(image, i);
        ULONG kind = ReadLe32(section + offsetof(ROM_PATCH_SECTION, TargetKind));
        if (!IsDownloadSection(ReadLe32(section + offsetof(ROM_PATCH_SECTION, Type))) ||
            kind != BT_PATCH_TARGET_KIND_DOWNLOAD) {
            continue;
        }
        // A later match replaces an earlier one.
        PPATCH_SECTION_INFO record = list->Sections;
        // Points into the image, which has to outlive the list.
        record->Data = image + ReadLe32(section + offsetof(ROM_PATCH_SECTION, DataOffset));
        record->TargetAddress = ReadLe32(section + offsetof(ROM_PATCH_SECTION, TargetAddress));
        record->Length = ReadLe32(section + offsetof(ROM_PATCH_SECTION, Length));
        record->TargetKind = kind;
        info = ReadLe32(section + offsetof(ROM_PATCH_SECTION, Info));
        matched = TRUE;
    }
    *dataMode = HalFwPatchDataMode(info);
    // Also reached with a section count of 0. *dataMode has been written by now, so its value
    // means nothing unless the call succeeds.
    if (!matched) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "%s: none of %u sections is downloadable", who,
                 static_cast<unsigned>(count));
        HalFwFreeSectionList(list);
        return STATUS_UNSUCCESSFUL;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW, "%s: section to 0x%08X, %u bytes, info 0x%08X", who,
             static_cast<unsigned>(list->Sections->TargetAddress), static_cast<unsigned>(list->Sections->Length),
             static_cast<unsigned>(info));
    return STATUS_SUCCESS;
}

// Frees the records but not the image they point into. The list is emptied afterwards, so a second
// call frees nothing.
void HalFwFreeSectionList(PPATCH_SECTION_LIST list)
{
    if (list == nullptr) {
        return;
    }
    if (list->Sections != nullptr) {
        // The size is rebuilt from Count and so has to match the allocation: count records from
        // GetPatchInfoV2, one from the Bluetooth parser.
        PlatformFreeMemory(list->Sections, list->Count * static_cast<ULONG>(sizeof(PATCH_SECTION_INFO)));
    }
    ResetList(list);
}

// ---- RAM code -----------------------------------------------------------------------------------------

NTSTATUS HalFwParseRamCode(const UCHAR* image, ULONG size, PFW_RAM_CODE_INFO info)
{
    if (image == nullptr || info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Must come before the trailer pointer is formed, which would otherwise lie before the start
    // of the image.
    if (size < sizeof(RAM_CODE_TRAILER)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwParseRamCode: image of %u bytes has no trailer",
                 static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    const UCHAR* trailer = image + size - sizeof(RAM_CODE_TRAILER);
    // Everything is collected in a local record and copied out at the very end, so *info is
    // untouched when the parse fails.
    FW_RAM_CODE_INFO parsed;
    std::memset(&parsed, 0, sizeof(parsed));
    parsed.Identification = trailer[offsetof(RAM_CODE_TRAILER, Identification)];
    parsed.Revision = trailer[offsetof(RAM_CODE_TRAILER, Revision)];
    parsed.RegionCount = trailer[offsetof(RAM_CODE_TRAILER, RegionCount)];
    std::memcpy(parsed.Version, trailer + offsetof(RAM_CODE_TRAILER, Version), sizeof(parsed.Version));
    std::memcpy(parsed.BuildDate, trailer + offsetof(RAM_CODE_TRAILER, BuildDate), sizeof(parsed.BuildDate));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW,
             "HalFwParseRamCode: identification %u revision %u regions %u version \"%.10s\" build \"%.15s\"",
             parsed.Identification, parsed.Revision + 1u, parsed.RegionCount, parsed.Version, parsed.BuildDate);

    // Keeps the loop below inside parsed.Regions, whose number of entries is fixed while the count
    // comes from the image.
    if (parsed.RegionCount > FW_MAX_REGIONS) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwParseRamCode: %u regions, at most %u are held",
                 parsed.RegionCount, FW_MAX_REGIONS);
        return STATUS_INVALID_IMAGE_FORMAT;
    }
    // The file ends with the region table followed by the trailer; tail is the size of both
    // together. The count has been limited above, so the sum stays small.
    ULONG tail = static_cast<ULONG>(sizeof(RAM_CODE_TRAILER) + parsed.RegionCount * sizeof(RAM_CODE_REGION));
    if (tail > size) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwParseRamCode: %u regions need %u bytes, image has %u",
                 parsed.RegionCount, static_cast<unsigned>(tail), static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    // The region data fills the file from offset 0 up to the region table, back to back.
    ULONG tableOffset = size - tail;
    // Regions carry no offset of their own, so each one starts where the one before it ended. With
    // a table at 300 and lengths 100 and 200, the offsets are 0 and 100 and the sum ends at 300,
    // as the final check demands.
    ULONG64 dataOffset = 0;
    for (ULONG i = 0; i < parsed.RegionCount; ++i) {
        const UCHAR* region = image + tableOffset + i * sizeof(RAM_CODE_REGION);
        PFW_REGION_DESC desc = &parsed.Regions[i];
        desc->TargetAddress = ReadLe32(region + offsetof(RAM_CODE_REGION, TargetAddress));
        desc->Length = ReadLe32(region + offsetof(RAM_CODE_REGION, Length));
        desc->Reported8 = ReadLe32(region + offsetof(RAM_CODE_REGION, Reported8));
        desc->EntryAddress = ReadLe32(region + offsetof(RAM_CODE_REGION, EntryAddress));
        desc->Reported20 = ReadLe32(region + offsetof(RAM_CODE_REGION, Reported20));
        desc->Flags = region[offsetof(RAM_CODE_REGION, Flags)];
        // The cast loses nothing: the sum was at most tableOffset after the previous round.
        desc->DataOffset = static_cast<ULONG>(dataOffset);
        dataOffset += desc->Length;
        // Tested after every region, with a 64-bit sum, so one huge length cannot wrap round and
        // look valid.
        if (dataOffset > tableOffset) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwParseRamCode: region %u (%u bytes) runs into the region table",
                     static_cast<unsigned>(i), static_cast<unsigned>(desc->Length));
            return STATUS_FILE_CORRUPT_ERROR;
        }
        // If several regions carry the flag, the last one gives the entry address; if none does,
        // it stays 0.
        if ((desc->Flags & FW_REGION_FLAG_ENTRY) != 0) {
            parsed.EntryAddress = desc->EntryAddress;
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW,
                 "HalFwParseRamCode: region %u to 0x%08X, %u bytes at %u, flags 0x%02X, words 0x%08X 0x%08X",
                 static_cast<unsigned>(i), static_cast<unsigned>(desc->TargetAddress),
                 static_cast<unsigned>(desc->Length), static_cast<unsigned>(desc->DataOffset), desc->Flags,
                 static_cast<unsigned>(desc->Reported8), static_cast<unsigned>(desc->Reported20));
    }
    // Unclaimed bytes before the table are refused too: lengths 100 and 150 sum to 250 and fail
    // against a table at 300. An image with no regions passes only if it consists of the trailer
    // alone.
    if (dataOffset != tableOffset) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwParseRamCode: regions hold %llu bytes, the table starts at %u",
                 static_cast<unsigned long long>(dataOffset), static_cast<unsigned>(tableOffset));
        return STATUS_FILE_CORRUPT_ERROR;
    }
    *info = parsed;
    return STATUS_SUCCESS;
}

// Fills all 82 bytes of the text and adds no terminating zero, so users must go by
// FW_IDENT_TEXT_SIZE and not treat it as a C string.
NTSTATUS HalFwGetIdentificationText(const UCHAR* image, ULONG size, CHAR text[FW_IDENT_TEXT_SIZE])
{
    if (image == nullptr || text == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The smallest image that passes has 624280 + 81 = 624361 bytes.
    if (size < FW_IDENT_TEXT_OFFSET + FW_IDENT_TEXT_BYTES) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwGetIdentificationText: image of %u bytes holds no identification",
                 static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    text[0] = ';';
    std::memcpy(text + 1, image + FW_IDENT_TEXT_OFFSET, FW_IDENT_TEXT_BYTES);
    // Index 81 holds the last of the 81 copied bytes, so the line feed replaces it and 80 bytes of
    // the image remain, between the semicolon and the line feed.
    text[FW_IDENT_TEXT_SIZE - 1] = '\n';
    return STATUS_SUCCESS;
}

// ---- 3404 ROM patch ------------------------------------------------------------------------------------

NTSTATUS HalFwParse3404RomPatch(const UCHAR* image, ULONG size, PFW_3404_PATCH_BODY body)
{
    if (image == nullptr || body == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // An image that is only a header is refused as well, so a successful parse gives a Length of
    // at least 1.
    if (size <= sizeof(QZ3404_PATCH_HEADER)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwParse3404RomPatch: image of %u bytes has no body",
                 static_cast<unsigned>(size));
        return STATUS_END_OF_FILE;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_FW,
             "HalFwParse3404RomPatch: platform \"%.4s\" words 0x%08X 0x%08X build \"%.16s\"",
             reinterpret_cast<const char*>(image + offsetof(QZ3404_PATCH_HEADER, Platform)),
             static_cast<unsigned>(ReadLe32(image + offsetof(QZ3404_PATCH_HEADER, Reported20))),
             static_cast<unsigned>(ReadLe32(image + offsetof(QZ3404_PATCH_HEADER, Reported24))),
             reinterpret_cast<const char*>(image + offsetof(QZ3404_PATCH_HEADER, BuildDate)));
    // This format has no section table: everything behind the header is one body, which stays in
    // the caller's image. Target address and mode are fixed and not read from the file.
    body->Data = image + sizeof(QZ3404_PATCH_HEADER);
    body->Length = size - static_cast<ULONG>(sizeof(QZ3404_PATCH_HEADER));
    body->TargetAddress = QZ3404_PATCH_TARGET_ADDRESS;
    body->DataMode = FW_DATA_MODE_PLAIN;
    return STATUS_SUCCESS;
}

// ---- image caches -----------------------------------------------------------------------------------

namespace {

// Measuring one character past the limit tells a name of exactly FW_IMAGE_NAME_SIZE characters,
// which fits, from a longer one. The strcpy in HalFwImageCacheStore relies on this bound.
bool NameFits(PCSTR name) { return name != nullptr && HalFwBoundedLength(name, FW_IMAGE_NAME_SIZE + 1) <= FW_IMAGE_NAME_SIZE; }

}  // namespace

// Takes no lock and returns the cache's own buffer, which a store or release frees. Call it with
// g_FwImageCacheLock held, as HalFwImageCacheCopy does, and do not read through the pointer after
// letting go. It may also write, since it clears Valid on a cache without an image.
const UCHAR* HalFwImageCacheLookup(PFW_IMAGE_CACHE cache, PCSTR name, PULONG size)
{
    if (cache == nullptr || size == nullptr || !cache->Valid) {
        return nullptr;
    }
    if (cache->Buffer == nullptr || cache->Size == 0) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_FW, "HalFwImageCacheLookup: valid cache without an image, cleared");
        cache->Valid = FALSE;
        return nullptr;
    }
    // NameFits goes first because it also turns away a null name, which strcmp could not take.
    if (!NameFits(name) || std::strcmp(cache->Name, name) != 0) {
        return nullptr;
    }
    *size = cache->Size;
    return cache->Buffer;
}

// Replaces the cached image with a private copy that stays invisible to lookups until
// HalFwImageCacheSetValid is called. The image must not be the cache's own buffer, since that is
// freed before the copy is made.
NTSTATUS HalFwImageCacheStore(PFW_IMAGE_CACHE cache, PCSTR name, const UCHAR* image, ULONG size)
{
    if (cache == nullptr || image == nullptr || size == 0 || !NameFits(name)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The old image goes before the new block is requested, so a failed allocation leaves the
    // cache empty and not with the old image.
    HalFwImageCacheRelease(cache);
    PVOID block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(nullptr, &block, size, TAG_ZV99))) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_FW, "HalFwImageCacheStore: no memory for %u bytes of \"%s\"",
                 static_cast<unsigned>(size), name);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Allocation and copy are done before the lock is taken; under the spin lock only the fields
    // are swapped, which keeps the time at raised IRQL short.
    std::memcpy(block, image, size);
    KIRQL irql;
    KeAcquireSpinLock(&g_FwImageCacheLock, &irql);
    // Another device may have stored meanwhile: its image goes, this one stays.
    PUCHAR previous = cache->Buffer;
    const ULONG previousSize = cache->Size;
    cache->Buffer = static_cast<PUCHAR>(block);
    cache->Size = size;
    std::strcpy(cache->Name, name);
    // HalFwImageCacheLookup misses while this is FALSE, even for the right name.
    cache->Valid = FALSE;
    KeReleaseSpinLock(&g_FwImageCacheLock, irql);
    PlatformFreeMemory(previous, previousSize);
    return STATUS_SUCCESS;
}

// Gives the caller a block of its own, to be freed with the returned size. The lock is taken
// twice, once to learn the size and once to copy, so that the allocation between happens without
// it. FALSE covers a miss, no memory, and a cache that changed in the meantime.
BOOLEAN HalFwImageCacheCopy(PFW_IMAGE_CACHE cache, PCSTR name, PUCHAR* copy, PULONG size)
{
    if (cache == nullptr || copy == nullptr || size == nullptr || !NameFits(name)) {
        return FALSE;
    }
    *copy = nullptr;
    *size = 0;
    KIRQL irql;
    KeAcquireSpinLock(&g_FwImageCacheLock, &irql);
    ULONG length = 0;
    // After the lock is released, held serves only for comparison; it is not read through until
    // the second lookup confirms it.
    const UCHAR* held = HalFwImageCacheLookup(cache, name, &length);
    KeReleaseSpinLock(&g_FwImageCacheLock, irql);
    if (held == nullptr) {
        return FALSE;
    }
    PVOID block = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(nullptr, &block, length, TAG_ZV99))) {
        return FALSE;
    }
    KeAcquireSpinLock(&g_FwImageCacheLock, &irql);
    // Copied only while the cache still holds the same image.
    ULONG now = 0;
    // Name, address and size must all still match. An equal size guarantees that the copy fits the
    // block allocated for the first length, and an equal address that held is still the cache's
    // live buffer.
    const BOOLEAN same = static_cast<BOOLEAN>(HalFwImageCacheLookup(cache, name, &now) == held && now == length);
    if (same) {
        std::memcpy(block, held, length);
    }
    KeReleaseSpinLock(&g_FwImageCacheLock, irql);
    if (!same) {
        PlatformFreeMemory(block, length);
        return FALSE;
    }
    *copy = static_cast<PUCHAR>(block);
    *size = length;
    return TRUE;
}

// Makes the stored image visible to lookups. An empty cache is left alone, so Valid is not set on
// a cache without a buffer.
void HalFwImageCacheSetValid(PFW_IMAGE_CACHE cache)
{
    if (cache == nullptr) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&g_FwImageCacheLock, &irql);
    if (cache->Buffer != nullptr) {
        cache->Valid = TRUE;
    }
    KeReleaseSpinLock(&g_FwImageCacheLock, irql);
}

// Empties the cache under the lock and frees the buffer after it. Once the fields are cleared no
// lookup can find the buffer, and a HalFwImageCacheCopy waiting for its second lock sees the
// change and gives up.
void HalFwImageCacheRelease(PFW_IMAGE_CACHE cache)
{
    if (cache == nullptr) {
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&g_FwImageCacheLock, &irql);
    PUCHAR buffer = cache->Buffer;
    const ULONG size = cache->Size;
    cache->Buffer = nullptr;
    cache->Size = 0;
    cache->Valid = FALSE;
    std::memset(cache->Name, 0, sizeof(cache->Name));
    KeReleaseSpinLock(&g_FwImageCacheLock, irql);
    PlatformFreeMemory(buffer, size);
}

// Empties both driver-wide caches for all devices; a load that follows finds no cached image until
// one is stored and marked valid again.
NTSTATUS AsicArvel2xFreeFwImageCache()
{
    HalFwImageCacheRelease(&g_FwRamCodeCache);
    HalFwImageCacheRelease(&g_FwRomPatchCache);
    return STATUS_SUCCESS;
}
