// Builders of the firmware files the simulated firmware package ships.
#include "fw/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

#include "kshim/host/files.h"

namespace sim::fw {

namespace {

constexpr size_t kPatchHeaderSize = 96;
constexpr size_t kPatchSectionSize = 64;
constexpr size_t kRamTrailerSize = 36;
constexpr size_t kRamRegionSize = 40;
constexpr size_t k3404HeaderSize = 30;
constexpr size_t kContainerHeaderSize = 16;
// An entry is 48 bytes of name, 16 of information, a 4-byte offset and a 4-byte size; the
// remaining 4 bytes stay zero.
constexpr size_t kContainerEntrySize = 76;
constexpr size_t kContainerNameSize = 48;
constexpr size_t kContainerInfoSize = 16;
constexpr size_t kContainerAlign = 16;

// Writes into bytes that already exist: at() throws when the field lies outside the buffer, so
// callers size it first. 0x12345678 becomes 12 34 56 78 in big-endian order and 78 56 34 12
// otherwise.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out.at(at + i) = static_cast<uint8_t>(value >> shift);
    }
}

void ImageBuilderPut16(std::vector<uint8_t>& out, size_t at, uint16_t value)
{
    out.at(at) = static_cast<uint8_t>(value);
    out.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

// Text into a fixed field, cut or zero-padded.
void PutText(std::vector<uint8_t>& out, size_t at, size_t width, const std::string& text)
{
    for (size_t i = 0; i < width; ++i) {
        // A text as long as the field fills it completely, with no terminating zero.
        out.at(at + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    }
}

void ImageBuilderAppend(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

// Appends `length` bytes of the pattern with this seed, written in place (an image of several hundred
// kilobytes is built once per test: no pattern copy beside it).
void AppendPattern(std::vector<uint8_t>& out, uint32_t seed, size_t length)
{
    const size_t at = out.size();
    out.resize(at + length);
    for (size_t i = 0; i < length; ++i) {
        // The offset counts from the start of the appended block, not of the file, so a section's
        // bytes are the same wherever it lands.
        out[at + i] = PatternByte(seed, static_cast<uint32_t>(i));
    }
}

}  // namespace

// Depends on nothing but seed and offset, so any single byte of an image can be computed again
// without building the image. The products wrap modulo 2^32, and the shifts fold high bits down
// into the low byte that is returned. Changing a constant changes the content of every patterned
// image.
uint8_t PatternByte(uint32_t seed, uint32_t offset)
{
    uint32_t x = seed * 0x9E3779B1u ^ (offset * 0x85EBCA77u + 0x165667B1u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    return static_cast<uint8_t>(x);
}

std::vector<uint8_t> Pattern(uint32_t seed, size_t length)
{
    std::vector<uint8_t> out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = PatternByte(seed, static_cast<uint32_t>(i));
    }
    return out;
}

// The 32-bit FNV-1a hash of the text, with the index mixed in as one more step. Multiplying by an
// odd constant loses nothing modulo 2^32, so two different indexes under one text always give
// different seeds. The loop reads unsigned characters, so bytes from 0x80 up are not
// sign-extended.
uint32_t SeedOf(const std::string& text, uint32_t index)
{
    uint32_t h = 0x811C9DC5u;
    for (unsigned char c : text) {
        h = (h ^ c) * 0x01000193u;
    }
    return (h ^ index) * 0x01000193u;
}

// ---- ROM patch ----------------------------------------------------------------------------------------

Image BuildRomPatch(const RomPatchLayout& layout, RomPatchFault fault)
{
    // The header and section table of a Wi-Fi patch are big-endian, those of a Bluetooth patch
    // little-endian; every Put32 below has to pass this on.
    const bool be = !layout.bluetooth;
    const size_t count = layout.sections.size();
    Image image;
    std::vector<uint8_t>& out = image.bytes;
    size_t total = kPatchHeaderSize + count * kPatchSectionSize;
    for (const PatchSection& s : layout.sections) {
        total += s.length;
    }
    out.reserve(total);
    // Header and table are laid down as zeros first, so fields that are not written read as zero
    // and the end of the buffer is where the next section's data goes. Two sections give 96 + 2 *
    // 64 = 224, the file offset of the first one's data.
    out.assign(kPatchHeaderSize + count * kPatchSectionSize, 0);

    PutText(out, 0, 16, layout.buildDate);
    PutText(out, 16, 4, layout.platform);
    Put32(out, 20, layout.version, be);
    uint32_t version2 = layout.bluetooth ? 0xFFFFFFFFu : layout.version2;
    if (fault == RomPatchFault::BtWrongMark) {
        version2 = 0;
    }
    Put32(out, 24, version2, be);
    Put32(out, 32, 0x00000001u, be);
    Put32(out, 36, 0x00000002u, be);
    // The fault falsifies the count alone; the table behind it still has the real number of
    // entries.
    Put32(out, 44, fault == RomPatchFault::TooManySections ? 1025u : static_cast<uint32_t>(count), be);

    for (size_t i = 0; i < count; ++i) {
        const PatchSection& s = layout.sections[i];
        // With every kind forced to 1, no section of a Bluetooth patch passes the download test
        // below.
        uint32_t kind = fault == RomPatchFault::BtNoDownloadSection ? 1u : s.targetKind;
        Piece piece;
        piece.address = s.address;
        // Taken before the data is appended, while the end of the buffer is still this section's
        // start.
        piece.fileOffset = static_cast<uint32_t>(out.size());
        piece.length = s.length;
        piece.modeSource = s.info;
        piece.targetKind = kind;
        // Only the low half of the type counts: 0x00010002 is downloaded, 0x00000003 is not. A
        // Bluetooth section must have target kind 2 as well.
        piece.downloaded = (s.type & 0xFFFF) == 2 && (!layout.bluetooth || kind == 2);
        size_t at = kPatchHeaderSize + i * kPatchSectionSize;
        Put32(out, at + 0, s.type, be);
        Put32(out, at + 4, piece.fileOffset, be);
        Put32(out, at + 8, static_cast<uint32_t>(i), be);
        Put32(out, at + 12, s.address, be);
        Put32(out, at + 16, s.length, be);
        Put32(out, at + 20, s.info, be);
        Put32(out, at + 28, layout.bluetooth ? kind : 0, be);
        AppendPattern(out, s.seed, s.length);
        image.pieces.push_back(piece);
    }

    // The remaining faults damage an image that is already complete. The pieces keep describing
    // the undamaged one, so they do not match the bytes afterwards.
    auto firstDownloaded = std::find_if(image.pieces.begin(), image.pieces.end(), [](const Piece& p) { return p.downloaded; });
    auto lastDownloaded = std::find_if(image.pieces.rbegin(), image.pieces.rend(), [](const Piece& p) { return p.downloaded; });
    switch (fault) {
    case RomPatchFault::TruncatedHeader:
        out.resize(kPatchHeaderSize / 2);
        break;
    case RomPatchFault::TruncatedSectionTable:
        if (count == 0) {
            throw std::invalid_argument("a truncated section table needs a section");
        }
        // Leaves the last table entry 8 bytes short. Without a section the cut would fall into the
        // header instead, which is a different fault.
        out.resize(kPatchHeaderSize + count * kPatchSectionSize - 8);
        break;
    case RomPatchFault::SectionDataPastEnd:
        if (lastDownloaded == image.pieces.rend()) {
            throw std::invalid_argument("no downloaded section");
        }
        // The distance to rend() less one turns the reverse iterator into a table index. The new
        // length ends exactly one byte past the file: in a file of 14880 bytes with the data at
        // 8736 it becomes 6145 instead of 6144.
        Put32(out, kPatchHeaderSize + (image.pieces.rend() - lastDownloaded - 1) * kPatchSectionSize + 16,
              static_cast<uint32_t>(out.size() - lastDownloaded->fileOffset + 1), be);
        break;
    case RomPatchFault::SectionDataInHeader:
        if (firstDownloaded == image.pieces.end()) {
            throw std::invalid_argument("no downloaded section");
        }
        // Offset 0 makes the section's data start on the file header.
        Put32(out, kPatchHeaderSize + (firstDownloaded - image.pieces.begin()) * kPatchSectionSize + 4, 0, be);
        break;
    default:
        break;
    }
    return image;
}

// ---- RAM code ---------------------------------------------------------------------------------------------

Image BuildRamCode(const RamCodeLayout& layout, RamCodeFault fault)
{
    // The trailer stores the number of regions in one byte.
    if (layout.regions.size() > 255) {
        throw std::invalid_argument("at most 255 regions");
    }
    Image image;
    std::vector<uint8_t>& out = image.bytes;
    // The order here is region data, region table, trailer, so the tables stand at the end of the
    // file, not at its start as in a ROM patch.
    size_t total = layout.regions.size() * kRamRegionSize + kRamTrailerSize;
    for (const RamRegion& r : layout.regions) {
        total += r.length;
    }
    out.reserve(total);
    for (const RamRegion& r : layout.regions) {
        Piece piece;
        piece.address = r.address;
        piece.fileOffset = static_cast<uint32_t>(out.size());
        piece.length = r.length;
        piece.modeSource = r.flags;
        // A region with flag 0x80 is not downloaded, but its data still takes up room in the file
        // and moves the offsets of the regions behind it.
        piece.downloaded = (r.flags & 0x80) == 0;
        // Flag 0x20 makes the region's entry address the image's; if several regions have it, the
        // last one wins.
        if (r.flags & 0x20) {
            image.entryAddress = r.entryAddress;
        }
        AppendPattern(out, r.seed, r.length);
        image.pieces.push_back(piece);
    }
    if (!layout.identificationText.empty()) {
        // Checked before the table is appended, so the text can only replace region data and never
        // reach into the table. Where it lies, the bytes no longer follow the pattern.
        if (out.size() < kIdentTextOffset + kIdentTextBytes) {
            throw std::invalid_argument("region data too short for the identification text");
        }
        std::string text = layout.identificationText;
        // Cuts a longer text and pads a shorter one with spaces, unlike the zero padding of
        // PutText.
        text.resize(kIdentTextBytes, ' ');
        std::copy(text.begin(), text.end(), out.begin() + kIdentTextOffset);
    }

    const size_t tableAt = out.size();
    out.resize(tableAt + layout.regions.size() * kRamRegionSize + kRamTrailerSize, 0);
    for (size_t i = 0; i < layout.regions.size(); ++i) {
        const RamRegion& r = layout.regions[i];
        size_t at = tableAt + i * kRamRegionSize;
        uint32_t length = r.length;
        // Only the length written to the table is changed. One byte more in the first region makes
        // the lengths add up to more data than stands before the table; one byte less in the last
        // leaves a data byte that no region claims.
        if (fault == RamCodeFault::RegionDataPastTable && i == 0) {
            length += 1;
        }
        if (fault == RamCodeFault::RegionDataShort && i + 1 == layout.regions.size()) {
            // Taking one from zero would wrap to 0xFFFFFFFF, a far larger region instead of a
            // shorter one.
            if (length == 0) {
                throw std::invalid_argument("the last region is empty");
            }
            length -= 1;
        }
        Put32(out, at + 0, r.address, false);
        Put32(out, at + 4, length, false);
        Put32(out, at + 8, static_cast<uint32_t>(i), false);
        Put32(out, at + 16, r.entryAddress, false);
        Put32(out, at + 20, 0, false);
        out.at(at + 24) = r.flags;
    }
    size_t trailer = out.size() - kRamTrailerSize;
    out.at(trailer + 0) = layout.identification;
    out.at(trailer + 1) = layout.revision;
    out.at(trailer + 2) = fault == RamCodeFault::TooManyRegions ? 11 : static_cast<uint8_t>(layout.regions.size());
    // The version takes bytes 7 to 16 and the build date 17 to 31; the last four bytes of the
    // trailer stay zero. A version of ten characters such as 1.0.0.0001 fills its field without a
    // terminator.
    PutText(out, trailer + 7, 10, layout.version);
    PutText(out, trailer + 17, 15, layout.buildDate);

    switch (fault) {
    case RamCodeFault::TruncatedTrailer:
        // Cuts from the front and keeps the last 35 bytes, so the end of the file is intact and
        // the trailer lacks its first byte.
        out.erase(out.begin(), out.end() - (kRamTrailerSize - 1));
        break;
    case RamCodeFault::TablePastStart: {
        if (layout.regions.empty()) {
            throw std::invalid_argument("a region table needs a region");
        }
        // Keeps the whole trailer but one byte less than the table needs. With four regions that
        // is 36 + 160 - 1 = 195 bytes, so a table located backwards from the trailer would begin
        // one byte before the file.
        size_t keep = kRamTrailerSize + layout.regions.size() * kRamRegionSize - 1;
        out.erase(out.begin(), out.end() - keep);
        break;
    }
    default:
        break;
    }
    return image;
}

// ---- 3404 ROM patch ------------------------------------------------------------------------------------

Image Build3404RomPatch(const Qz3404PatchLayout& layout)
{
    Image image;
    // This format has no section table: one body follows the 30-byte header and goes to one fixed
    // address. Bytes 28 and 29 of the header stay zero.
    image.bytes.assign(k3404HeaderSize, 0);
    PutText(image.bytes, 0, 16, layout.buildDate);
    PutText(image.bytes, 16, 4, layout.platform);
    Put32(image.bytes, 20, layout.word20, false);
    Put32(image.bytes, 24, layout.word24, false);
    AppendPattern(image.bytes, layout.seed, layout.bodyLength);
    Piece piece;
    piece.address = k3404PatchAddress;
    piece.fileOffset = k3404HeaderSize;
    piece.length = layout.bodyLength;
    image.pieces.push_back(piece);
    return image;
}

// ---- EEPROM image ------------------------------------------------------------------------------------------

Image BuildEeprom(uint32_t length, uint32_t seed)
{
    Image image;
    // An EEPROM image is pattern from its first byte on, with no header and no pieces.
    image.bytes = Pattern(seed, length);
    return image;
}

// ---- container ----------------------------------------------------------------------------------------------

namespace {

// An entry of a container being built: the name, time stamp and bytes stay where the caller has them.
struct EntryRef {
    // These are references, so the strings and byte vectors must stay alive and unmoved until
    // BuildContainerOf returns.
    const std::string& name;
    const std::string& info;
    const std::vector<uint8_t>& bytes;
};

std::vector<uint8_t> BuildContainerOf(const std::vector<EntryRef>& entries, ContainerFault fault)
{
    // The header stores the count less one in 16 bits: 1 is written as 0 and 65536 as 0xFFFF, and
    // an empty container cannot be expressed.
    if (entries.empty() || entries.size() > 65536) {
        throw std::invalid_argument("a container holds 1 to 65536 entries");
    }
    // Two ranges share a byte only if neither is empty.
    if (fault == ContainerFault::ImagesOverlap &&
        (entries.size() < 2 || entries[0].bytes.empty() || entries[1].bytes.empty())) {
        throw std::invalid_argument("an overlap needs two non-empty images");
    }
    const size_t count = entries.size();
    const size_t directoryEnd = kContainerHeaderSize + count * kContainerEntrySize;
    size_t total = directoryEnd;
    for (const EntryRef& e : entries) {
        // An upper bound for the reservation; the padding before an image is at most 15 bytes.
        total += e.bytes.size() + kContainerAlign;
    }
    std::vector<uint8_t> out;
    out.reserve(total);
    out.assign(directoryEnd, 0);
    const char* magic = fault == ContainerFault::WrongMagic ? "QZL_" : "QZL-";
    std::copy(magic, magic + 4, out.begin());
    ImageBuilderPut16(out, 4, static_cast<uint16_t>(count - 1));

    std::vector<uint32_t> offsets(count);
    for (size_t i = 0; i < count; ++i) {
        const EntryRef& e = entries[i];
        if (e.name.size() > kContainerNameSize || e.info.size() > kContainerInfoSize) {
            throw std::invalid_argument("entry name or information too long: " + e.name);
        }
        // Each non-empty image starts on a multiple of 16: after a directory of one entry, which
        // ends at 92, the data begins at 96. An empty image adds no padding, and its offset is
        // simply the current end.
        if (!e.bytes.empty()) {
            out.resize((out.size() + kContainerAlign - 1) / kContainerAlign * kContainerAlign, 0);
        }
        offsets[i] = static_cast<uint32_t>(out.size());
        ImageBuilderAppend(out, e.bytes);
    }
    // The directory is filled in a second pass because the past-the-end fault needs the final size
    // of the file.
    for (size_t i = 0; i < count; ++i) {
        const EntryRef& e = entries[i];
        size_t at = kContainerHeaderSize + i * kContainerEntrySize;
        uint32_t offset = offsets[i];
        uint32_t size = static_cast<uint32_t>(e.bytes.size());
        if (fault == ContainerFault::ImagePastEnd && i + 1 == count) {
            size = static_cast<uint32_t>(out.size() - offset + 1);
        }
        // The end of this range, 0xFFFFFFF0 + 0x20, is 0x10 in 32 bits, so a bounds check that
        // adds without widening sees a small, plausible end.
        if (fault == ContainerFault::ImageRangeWraps && i == 0) {
            offset = 0xFFFFFFF0u;
            size = 0x20;
        }
        if (fault == ContainerFault::ImagesOverlap && i == 1) {
            offset = offsets[0];
        }
        // Points the first image at the directory's first byte; the size is raised to at least 1
        // so that an empty image overlaps too.
        if (fault == ContainerFault::ImageOverlapsDirectory && i == 0) {
            offset = static_cast<uint32_t>(kContainerHeaderSize);
            size = std::max<uint32_t>(size, 1);
        }
        PutText(out, at, kContainerNameSize, e.name);
        PutText(out, at + 48, kContainerInfoSize, e.info);
        Put32(out, at + 64, offset, false);
        Put32(out, at + 68, size, false);
    }
    switch (fault) {
    case ContainerFault::TruncatedHeader:
        // Leaves 10 bytes: the magic and the count are still there, the header is not complete.
        out.resize(kContainerHeaderSize - 6);
        break;
    case ContainerFault::TruncatedDirectory:
        // Takes away all image data and the last byte of the directory.
        out.resize(directoryEnd - 1);
        break;
    default:
        break;
    }
    return out;
}

}  // namespace

std::vector<uint8_t> BuildContainer(const std::vector<ContainerEntry>& entries, ContainerFault fault)
{
    std::vector<EntryRef> refs;
    refs.reserve(entries.size());
    for (const ContainerEntry& e : entries) {
        refs.push_back({e.name, e.info, e.bytes});
    }
    return BuildContainerOf(refs, fault);
}

// ---- the firmware package of each chip ----------------------------------------------------------------

namespace {

// Region layout of the second- and third-generation RAM code: the identification text lies in
// region 1; region 2 is not downloaded; region 3 sends 2048 + 2048 + 904 bytes.
Image GenRamCode(const std::string& name, const std::string& chip)
{
    RamCodeLayout layout;
    layout.version = "1.0.0.0001";
    layout.identificationText = chip + " WLAN RAM code 1.0.0.0001 20240517093000";
    // The flags decide what BuildRamCode records: 0x21 contains 0x20, so the entry address is
    // 0x02000100, and 0x80 keeps the third region out of the download.
    layout.regions = {
        {0x00900000, 0x80000, 0x01, 0, SeedOf(name, 0)},
        {0x02000000, 0x20000, 0x21, 0x02000100, SeedOf(name, 1)},
        {0x00E00000, 0x1000, 0x80, 0, SeedOf(name, 2)},
        {0x00E10000, 5000, 0x17, 0, SeedOf(name, 3)},
    };
    return BuildRamCode(layout);
}

Image GenRomPatch(const std::string& name, const std::string& platform)
{
    RomPatchLayout layout;
    layout.platform = platform;
    // The section of type 3 in the middle is not downloaded but has data in the file, so the third
    // section's data is found only through its file offset, not right behind the first one's.
    layout.sections = {
        {0x00010002, 0x000E0000, 0x2000, 0x01000002, 0, SeedOf(name, 0)},
        {0x00000003, 0x00000000, 0x100, 0, 0, SeedOf(name, 1)},
        {0x00000002, 0x000E4000, 0x1800, 0x01000002, 0, SeedOf(name, 2)},
    };
    return BuildRomPatch(layout);
}

Image BtPatch(const std::string& name)
{
    RomPatchLayout layout;
    layout.bluetooth = true;
    layout.platform = "BT35";
    // The first section has target kind 1 and is not downloaded; the second, of kind 2, is. Its
    // data starts at 224 + 0x400 = 1248.
    layout.sections = {
        {0x00000002, 0x00C00000, 0x400, 0, 1, SeedOf(name, 0)},
        {0x00000002, 0x00900000, 0x3000, 0x02000000, 2, SeedOf(name, 1)},
    };
    return BuildRomPatch(layout);
}

Image Qz3404RamCode(const std::string& name)
{
    RamCodeLayout layout;
    // Flags 0x31 contain 0x20, which makes 0x000C0000 the entry address. No identification text is
    // set, so the region data is pure pattern.
    layout.regions = {
        {0x00080000, 0x3000, 0x00, 0, SeedOf(name, 0)},
        {0x000C0000, 5000, 0x31, 0x000C0000, SeedOf(name, 1)},
    };
    return BuildRamCode(layout);
}

Image Qz3404Patch(const std::string& name)
{
    Qz3404PatchLayout layout;
    layout.bodyLength = 0x4000;
    layout.seed = SeedOf(name, 0);
    return Build3404RomPatch(layout);
}

constexpr uint32_t kEepromSize = 3584;
constexpr uint32_t k3404EepromSize = 1536;

// The power-limit tables of a package, as plain text of their documented layout (docs/firmware-files.md,
// "Power-limit files"): a section per country ("[" two letters, the band letter, the variant "]"; "00"
// the world), rate groups ("<name>" ... "</name>") of rows "chNNN" with one limit per rate of the
// group. The 2.4/5 GHz tables have band letter "-"; the 6 GHz tables one section per power type
// ("0", "1", "2") of the countries that open the band. Variant "0" is the one every variant falls back to.
struct PowerGroup {
    const char* name;
    unsigned values;
    int limit;
};

std::string PowerSection(const std::string& key, const std::vector<unsigned>& channels,
                         const std::vector<PowerGroup>& groups, bool cckOnly24)
{
    std::string text = "[" + key + "]\r\n";
    for (const PowerGroup& g : groups) {
        text += std::string("<") + g.name + ">\r\n";
        for (unsigned ch : channels) {
            // Channels above 14 get no row in the cck group when the caller asks for that; the
            // other groups list every channel.
            if (cckOnly24 && std::string(g.name) == "cck" && ch > 14) {
                continue;
            }
            char row[16];
            std::snprintf(row, sizeof(row), "ch%03u", ch);
            text += row;
            for (unsigned v = 0; v < g.values; ++v) {
                // Channel numbers up to 14 get a limit 2 higher than the group's: a group limit of
                // 30 gives 32 on channel 6 and 30 on channel 36.
                text += "\t" + std::to_string(ch <= 14 ? g.limit + 2 : g.limit);
            }
            text += "\r\n";
        }
        text += std::string("</") + g.name + ">\r\n";
    }
    return text;
}

Image PowerLimitTable(bool sixGhz)
{
    std::string text = "<Ver:00>\r\n";
    std::vector<unsigned> channels;
    if (sixGhz) {
        // Gives the 59 channel numbers 1, 5, 9 up to 233.
        for (unsigned ch = 1; ch <= 233; ch += 4) {
            channels.push_back(ch);
        }
        const std::vector<PowerGroup> groups = {
            {"ofdm", 8, 24}, {"ru242", 12, 24}, {"ru996", 12, 24}, {"ru996x2", 12, 24}, {"eht996x2", 16, 24}};
        for (const char* country : {"US", "CA", "00"}) {
            for (const char* type : {"0", "1", "2"}) {
                // The key is country, power type and variant, for example US10 for type 1.
                text += PowerSection(std::string(country) + type + "0", channels, groups, false);
            }
        }
    } else {
        for (unsigned ch = 1; ch <= 14; ++ch) {
            channels.push_back(ch);
        }
        // Steps of 2 also give rows to the centre channels of wider blocks, such as 38 and 42.
        for (unsigned ch = 36; ch <= 64; ch += 2) {
            channels.push_back(ch);
        }
        for (unsigned ch = 100; ch <= 144; ch += 2) {
            channels.push_back(ch);
        }
        for (unsigned ch = 149; ch <= 177; ch += 2) {
            channels.push_back(ch);
        }
        const std::vector<PowerGroup> groups = {{"cck", 4, 34},  {"ofdm", 8, 30},   {"ht20", 8, 30}, {"ht40", 9, 30},
                                                {"vht80", 12, 28}, {"vht160", 12, 28}, {"ru996", 12, 28}};
        for (const char* country : {"US", "CA", "JP", "DE", "00"}) {
            text += PowerSection(std::string(country) + "-0", channels, groups, true);
        }
    }
    Image image;
    image.bytes.assign(text.begin(), text.end());
    return image;
}

// The power-limit files of a chip, by the slot names of its descriptor (2.4/5 GHz, its one-stream
// variant, 6 GHz, its one-stream variant), in the Wi-Fi container as the driver reads them.
void AddPowerLimitTables(std::vector<NamedImage>& images, const std::vector<std::pair<std::string, bool>>& files)
{
    // Tables with the same band flag have identical bytes and differ only in their file names.
    for (const auto& [name, sixGhz] : files) {
        images.push_back({name, PowerLimitTable(sixGhz), true});
    }
}

}  // namespace

namespace {

std::vector<NamedImage> BuildStandardImages(uint32_t chipCode)
{
    std::vector<NamedImage> images;
    // The last argument decides where an image ends up: true puts it into the Wi-Fi container,
    // false makes WritePackage write it as a file of its own.
    auto add = [&images](const std::string& name, Image image, bool inContainer) {
        images.push_back({name, std::move(image), inContainer});
    };
    auto eeprom = [](const std::string& name, uint32_t size) { return BuildEeprom(size, SeedOf(name, 0)); };
    switch (chipCode) {
    case 0x3501:
        for (const char* n : {"WIFI_RAM_CODE_QZ3501_1.bin", "WIFI_RAM_CODE_QZ3501_1a.bin"}) {
            add(n, GenRamCode(n, "QZ3501"), true);
        }
        for (const char* n : {"WIFI_QZ3501_patch_mcu_1_1_hdr.bin", "WIFI_QZ3501_patch_mcu_1_2_hdr.bin",
                              "WIFI_QZ3501_patch_mcu_1a_2_hdr.bin"}) {
            add(n, GenRomPatch(n, "3501"), true);
        }
        for (const char* n : {"BT_RAM_CODE_QZ3501_1_1_hdr.bin", "BT_RAM_CODE_QZ3501_1_2_hdr.bin",
                              "BT_RAM_CODE_QZ3501_1a_2_hdr.bin"}) {
            add(n, BtPatch(n), false);
        }
        add("EEPROM_QZ3501_1.bin", eeprom("EEPROM_QZ3501_1.bin", kEepromSize), false);
        AddPowerLimitTables(images, {{"qzlwl1.dat", false}, {"qzlwl1_2.dat", true}});
        break;
    case 0x3502:
    case 0x3503: {
        // The chip's name goes into the file names; without its first two letters it is the
        // four-character platform field of the patch, so QZ3502 gives 3502.
        std::string chip = chipCode == 0x3502 ? "QZ3502" : "QZ3503";
        add("WIFI_RAM_CODE_" + chip + "_1.bin", GenRamCode("WIFI_RAM_CODE_" + chip + "_1.bin", chip), true);
        add("WIFI_" + chip + "_patch_mcu_1_1_hdr.bin",
            GenRomPatch("WIFI_" + chip + "_patch_mcu_1_1_hdr.bin", chip.substr(2)), true);
        add("EEPROM_" + chip + "_1.bin", eeprom("EEPROM_" + chip + "_1.bin", kEepromSize), false);
        if (chipCode == 0x3502) {
            AddPowerLimitTables(images, {{"qzlwl2.dat", false}, {"qzlwl2_2.dat", true}, {"qzlwl2s.dat", false},
                                         {"qzlwl2_2s.dat", true}});
        } else {
            AddPowerLimitTables(images, {{"qzlwl3.dat", false}, {"qzlwl3_2.dat", true}});
        }
        break;
    }
    case 0x3601:
        add("WIFI_RAM_CODE_QZ3601_1_1.bin", GenRamCode("WIFI_RAM_CODE_QZ3601_1_1.bin", "QZ3601"), true);
        add("WIFI_QZ3601_PATCH_MCU_1_1_hdr.bin", GenRomPatch("WIFI_QZ3601_PATCH_MCU_1_1_hdr.bin", "3601"), true);
        add("EEPROM_QZ3601.bin", eeprom("EEPROM_QZ3601.bin", kEepromSize), false);
        AddPowerLimitTables(images, {{"qzlwl3601.dat", false}, {"qzlwl3601_1ss1t.dat", false}, {"qzlwl3601_2.dat", true},
                                     {"qzlwl3601_2_1ss1t.dat", true}});
        break;
    case 0x3602:
        add("WIFI_RAM_CODE_QZ3602_2_1.bin", GenRamCode("WIFI_RAM_CODE_QZ3602_2_1.bin", "QZ3602"), true);
        add("WIFI_QZ3602_PATCH_MCU_2_1_hdr.bin", GenRomPatch("WIFI_QZ3602_PATCH_MCU_2_1_hdr.bin", "3602"), true);
        add("EEPROM_QZ3602.bin", eeprom("EEPROM_QZ3602.bin", kEepromSize), false);
        AddPowerLimitTables(images, {{"qzlwl3603.dat", false}, {"qzlwl3603_2.dat", true}, {"qzlwl3603_2_1ss1t.dat", true}});
        break;
    case 0x3404:
        // No image of this chip goes into the container, so StandardContainer throws for it and
        // WritePackage writes loose files only.
        add("WIFI_RAM_CODE_QZ3404.bin", Qz3404RamCode("WIFI_RAM_CODE_QZ3404.bin"), false);
        for (const char* n : {"qz3404_patch_e1_hdr.bin", "qz3404_patch_e2_hdr.bin"}) {
            add(n, Qz3404Patch(n), false);
        }
        add("EEPROM_QZ3402.bin", eeprom("EEPROM_QZ3402.bin", k3404EepromSize), false);
        break;
    default:
        throw std::invalid_argument("unknown chip code");
    }
    return images;
}

}  // namespace

// The images of a chip are the same every time (their patterns are seeded by their names): each chip's
// are built once in a process and copied out from there. A test process brings devices up many times
// (a fault sweep's runs, a suite's fixtures), and building the patterns of every image again was a
// twelfth of a bring-up.
std::vector<NamedImage> StandardImages(uint32_t chipCode)
{
    static std::mutex lock;
    static std::map<uint32_t, std::vector<NamedImage>> built;
    // Held during the build and the copy out, so threads asking for the same chip at once build it
    // one time and the others wait.
    std::lock_guard<std::mutex> guard(lock);
    auto found = built.find(chipCode);
    if (found == built.end()) {
        // An unknown chip code throws before anything is inserted, so a failed call leaves no
        // empty entry behind.
        found = built.emplace(chipCode, BuildStandardImages(chipCode)).first;
    }
    return found->second;
}

std::vector<uint8_t> StandardContainer(uint32_t chipCode, const std::string& info)
{
    std::vector<ContainerEntry> entries;
    // StandardImages returns a copy, so moving the bytes out of it does not empty the stored
    // images.
    for (NamedImage& n : StandardImages(chipCode)) {
        if (n.inContainer) {
            entries.push_back({n.name, info, std::move(n.image.bytes)});
        }
    }
    if (entries.empty()) {
        throw std::invalid_argument("this chip's images are files only");
    }
    return BuildContainer(entries);
}

bool WritePackage(const std::vector<NamedImage>& images, const std::string& info)
{
    // An image named again (a test's own table in place of the standard one) takes the earlier one's
    // place in the container.
    std::vector<const NamedImage*> contained;
    // Loose files are written as the loop meets them, the container after it. A failed write
    // therefore returns with the earlier files already written and no container.
    for (const NamedImage& n : images) {
        if (n.inContainer) {
            auto same = std::find_if(contained.begin(), contained.end(),
                                     [&n](const NamedImage* c) { return c->name == n.name; });
            if (same != contained.end()) {
                *same = &n;
            } else {
                contained.push_back(&n);
            }
        } else if (!kshim::host::FilesWrite(kPackageFolder + n.name, n.image.bytes)) {
            return false;
        }
    }
    std::vector<EntryRef> entries;
    for (const NamedImage* n : contained) {
        entries.push_back({n->name, info, n->image.bytes});
    }
    // Without contained images there is nothing left to write, which counts as success;
    // BuildContainerOf would throw on an empty list.
    return entries.empty() ||
           kshim::host::FilesWrite(kWifiContainerName, BuildContainerOf(entries, ContainerFault::None));
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    // An empty vector may have a null data pointer, so fwrite is skipped; the result is still an
    // empty file.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts because buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace sim::fw
