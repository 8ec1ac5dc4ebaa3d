// The firmware image formats: ROM patches, the Bluetooth patch, the RAM code, the 3404 ROM patch,
// their data modes, the refusal of images that do not hold together, and the image caches.
#include "fwdl_support.h"

namespace {

using fwdl::FwFileTest;
using sim::fw::Image;
using sim::fw::PatchSection;
using sim::fw::RamCodeFault;
using sim::fw::RamCodeLayout;
using sim::fw::RamRegion;
using sim::fw::RomPatchFault;
using sim::fw::RomPatchLayout;

// The pointer leads into the image's own byte vector, and the parsers hand back pointers into the
// same bytes. An image therefore has to stay alive and unchanged for as long as a section list
// made from it is read.
const UCHAR* Data(const Image& image) { return image.bytes.data(); }
ULONG Size(const Image& image) { return static_cast<ULONG>(image.bytes.size()); }

// One image of a chip's package, by name.
Image Find(uint32_t chip, const std::string& name)
{
    // The elements are taken by non-const reference so that the match can be moved out of the
    // list, which is dropped after the search anyway.
    for (auto& n : sim::fw::StandardImages(chip)) {
        if (n.name == name) {
            return std::move(n.image);
        }
    }
    // A misspelt name ends the test here, instead of passing an empty image on to a parser whose
    // refusal would look like a parser error.
    throw std::runtime_error("no image " + name);
}

// Builds a three-section layout with target addresses 0x1000, 0x2000 and 0x3000 and lengths 16, 32
// and 48. Only the middle information word is the caller's. The outer two are fixed and different,
// so the resulting data mode tells which section it was taken from. All three start with target
// kind 2, the kind the Bluetooth parser looks for.
RomPatchLayout ThreeSections(uint32_t firstType, uint32_t secondType, uint32_t thirdType, uint32_t info)
{
    RomPatchLayout layout;
    layout.sections = {
        {firstType, 0x1000, 16, 0x01000001, 2, 1},
        {secondType, 0x2000, 32, info, 2, 2},
        {thirdType, 0x3000, 48, 0x01000003, 2, 3},
    };
    return layout;
}

// ---- data modes ------------------------------------------------------------------------------------------

TEST(FwDataMode, PatchInformationWordByTopByte)
{
    // The top byte picks the rule. With 1 the mode is 0x80000009 plus the word's two lowest bits
    // moved up by one: 0x01000002 gives 9 + 4 = 0xD and 0x01000003 gives 9 + 6 = 0xF, while
    // 0x01FFFFFC has both bits clear and stays at 9. With 2 the mode is 0x80000049 whatever the
    // low bits are. The other top bytes tried here, 0xFF among them, give the plain 0x80000000.
    const std::pair<ULONG, ULONG> cases[] = {
        {0xFFFFFFFF, 0x80000000}, {0x00ABCDEF, 0x80000000}, {0x01000000, 0x80000009}, {0x01000002, 0x8000000D},
        {0x01000003, 0x8000000F}, {0x01FFFFFC, 0x80000009}, {0x02000000, 0x80000049}, {0x02000003, 0x80000049},
        {0x03000000, 0x80000000}, {0xFE000000, 0x80000000},
    };
    for (auto [info, mode] : cases) {
        EXPECT_EQ(HalFwPatchDataMode(info), mode) << std::hex << info;
    }
}

TEST(FwDataMode, RegionFlagsOnEachGeneration)
{
    struct Case {
        UCHAR flags;
        ULONG arvel;
        ULONG qz3404;
    };
    // Bit 0 switches the mode from 0x80000000 to 0x80000009, and without it bit 4 has no effect,
    // as 0x10 shows. Bits 1 and 2 keep their places, unlike in a patch word: 0x07 gives 9 + 6 =
    // 0xF. Bit 4 adds 0x40 only when the second argument is TRUE, so 0x17 gives 0x4F there and
    // 0x0F on 3404. The case 0xA1 shows that bits 5 and 7 do not reach the mode.
    const Case cases[] = {
        {0x00, 0x80000000, 0x80000000}, {0x10, 0x80000000, 0x80000000}, {0x01, 0x80000009, 0x80000009},
        {0x11, 0x80000049, 0x80000009}, {0x07, 0x8000000F, 0x8000000F}, {0x17, 0x8000004F, 0x8000000F},
        {0xA1, 0x80000009, 0x80000009},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HalFwRegionDataMode(c.flags, TRUE), c.arvel) << std::hex << int(c.flags);
        EXPECT_EQ(HalFwRegionDataMode(c.flags, FALSE), c.qz3404) << std::hex << int(c.flags);
    }
}

// ---- ROM patch -----------------------------------------------------------------------------------------

void ExpectSectionsMatch(const PATCH_SECTION_LIST& list, const Image& image)
{
    // A fatal failure in a helper leaves only the helper. It keeps the loop from indexing past the
    // shorter list, but the calling test goes on and still frees its sections.
    ASSERT_EQ(list.Count, image.pieces.size());
    for (ULONG i = 0; i < list.Count; ++i) {
        const sim::fw::Piece& piece = image.pieces[i];
        const PATCH_SECTION_INFO& record = list.Sections[i];
        // A section that is not downloaded keeps its record, with a null Data pointer, so index i
        // means the same section in the list and in the image.
        if (!piece.downloaded) {
            EXPECT_EQ(record.Data, nullptr) << i;
            continue;
        }
        // Comparing addresses rather than bytes proves that the record refers to the image itself
        // and holds no copy.
        EXPECT_EQ(record.Data, Data(image) + piece.fileOffset) << i;
        EXPECT_EQ(record.TargetAddress, piece.address) << i;
        EXPECT_EQ(record.Length, piece.length) << i;
    }
}

TEST_F(FwFileTest, EveryChipsRomPatchParses)
{
    const std::pair<uint32_t, const char*> patches[] = {
        {0x3501, "WIFI_QZ3501_patch_mcu_1_1_hdr.bin"},   {0x3501, "WIFI_QZ3501_patch_mcu_1_2_hdr.bin"},
        {0x3501, "WIFI_QZ3501_patch_mcu_1a_2_hdr.bin"},  {0x3502, "WIFI_QZ3502_patch_mcu_1_1_hdr.bin"},
        {0x3503, "WIFI_QZ3503_patch_mcu_1_1_hdr.bin"},   {0x3601, "WIFI_QZ3601_PATCH_MCU_1_1_hdr.bin"},
        {0x3602, "WIFI_QZ3602_PATCH_MCU_2_1_hdr.bin"},
    };
    for (auto [chip, name] : patches) {
        SCOPED_TRACE(name);
        Image image = Find(chip, name);
        // Both generations' parsers must give the same result for the same file, so each runs on
        // every patch with a fresh list.
        for (auto parse : {AsicArvel2xwlanImageSectionGetPatchInfoV2, AsicArvel3xwlanImageSectionGetPatchInfoV2}) {
            PATCH_SECTION_LIST list{};
            ULONG mode = 0;
            ASSERT_EQ(parse(nullptr, Data(image), Size(image), &mode, &list), STATUS_SUCCESS);
            ExpectSectionsMatch(list, image);
            EXPECT_EQ(mode, 0x8000000Du);
            // Freeing also puts the list back to empty. Tests further down depend on this when
            // they pass the same list to a parser again.
            HalFwFreeSectionList(&list);
            EXPECT_EQ(list.Count, 0u);
            EXPECT_EQ(list.Sections, nullptr);
        }
    }
}

TEST_F(FwFileTest, OnlyTypeTwoSectionsAreDownloadedAndTheLastOneSetsTheMode)
{
    // The middle type has bits set in its upper half and still counts as type 2, so the comparison
    // does not take the whole 32-bit word.
    Image image = sim::fw::BuildRomPatch(ThreeSections(1, 0x00070002, 3, 0x02000000));
    PATCH_SECTION_LIST list{};
    ULONG mode = 0;
    ASSERT_EQ(AsicArvel2xwlanImageSectionGetPatchInfoV2(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_SUCCESS);
    ASSERT_EQ(list.Count, 3u);
    EXPECT_EQ(list.Sections[0].Data, nullptr);
    EXPECT_EQ(list.Sections[1].Data, Data(image) + image.pieces[1].fileOffset);
    EXPECT_EQ(list.Sections[2].Data, nullptr);
    // This is the mode of the middle section's 0x02000000. Had the skipped third section's
    // 0x01000003 counted, the result would be 0x8000000F.
    EXPECT_EQ(mode, 0x80000049u);
    HalFwFreeSectionList(&list);

    // No section of type 2 at all: every record is skipped and the mode is that of word 0.
    image = sim::fw::BuildRomPatch(ThreeSections(1, 3, 4, 0x02000000));
    ASSERT_EQ(AsicArvel2xwlanImageSectionGetPatchInfoV2(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_SUCCESS);
    EXPECT_EQ(list.Count, 3u);
    // The middle word is again 0x02000000, but its section now has type 3, so it no longer brings
    // the mode to 0x80000049.
    EXPECT_EQ(mode, 0x80000000u);
    HalFwFreeSectionList(&list);
}

TEST_F(FwFileTest, PatchWithoutSectionsOrWithTooManyDownloadsNothing)
{
    RomPatchLayout none;
    Image image = sim::fw::BuildRomPatch(none);
    PATCH_SECTION_LIST list{};
    // The start value is not a mode the parser produces here, so it tells a mode that was written
    // from one that was left alone.
    ULONG mode = 0x12345678;
    ASSERT_EQ(AsicArvel2xwlanImageSectionGetPatchInfoV2(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_SUCCESS);
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(mode, 0x80000000u);

    // Too many sections is not reported as an error: the parser returns success with an empty
    // list. Unlike the patch without sections above, it leaves the caller's mode as it was, so a
    // caller can't take success alone as proof that a mode was set.
    image = sim::fw::BuildRomPatch(ThreeSections(2, 2, 2, 0), RomPatchFault::TooManySections);
    mode = 0x12345678;
    ASSERT_EQ(AsicArvel2xwlanImageSectionGetPatchInfoV2(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_SUCCESS);
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(list.Sections, nullptr);
    EXPECT_EQ(mode, 0x12345678u);
}

TEST_F(FwFileTest, MalformedRomPatchesAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        RomPatchFault fault;
        NTSTATUS status;
    };
    // The status names the kind of damage: a file that ends inside its header or section table,
    // section data that runs past the end of the file, or section data that would start inside the
    // header.
    const Case cases[] = {
        {RomPatchFault::TruncatedHeader, STATUS_END_OF_FILE},
        {RomPatchFault::TruncatedSectionTable, STATUS_END_OF_FILE},
        {RomPatchFault::SectionDataPastEnd, STATUS_FILE_CORRUPT_ERROR},
        {RomPatchFault::SectionDataInHeader, STATUS_DATA_ERROR},
    };
    for (bool bluetooth : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << bluetooth << " " << static_cast<int>(c.fault));
            // Only the middle section is of type 2. For the Wi-Fi parser the damage has to reach
            // that section, because the ranges of skipped sections are not checked.
            RomPatchLayout layout = ThreeSections(1, 2, 3, 0x01000002);
            layout.bluetooth = bluetooth;
            Image image = sim::fw::BuildRomPatch(layout, c.fault);
            PATCH_SECTION_LIST list{};
            ULONG mode = 0x12345678;
            auto parse = bluetooth ? AsicArvel2xwlanImageSectionGetBtPatchInfo : AsicArvel2xwlanImageSectionGetPatchInfoV2;
            EXPECT_EQ(parse(nullptr, Data(image), Size(image), &mode, &list), c.status);
            // There is no free call after a refusal, so the list must come back empty. A block
            // left behind would also show up in the fixture's count of ZV99 blocks at teardown.
            EXPECT_EQ(list.Count, 0u);
            EXPECT_EQ(list.Sections, nullptr);
            EXPECT_EQ(mode, 0x12345678u);
        }
    }
}

// A skipped section's ranges are not the driver's business: only downloaded data must lie inside.
TEST_F(FwFileTest, SkippedSectionsMayPointAnywhere)
{
    Image image = sim::fw::BuildRomPatch(ThreeSections(1, 2, 3, 0x01000002));
    // Section 0 (type 1): offset 0xFFFFFFF0, length 0x100.
    const UCHAR far[8] = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0x01, 0};
    // Section 0's record starts at byte 96, with its offset at +4 and its length at +16, both
    // stored high byte first. The values are chosen so that their sum, 0xFFFFFFF0 + 0x100, wraps
    // to 0xF0 in 32 bits: a range check on this section would have to fail or be fooled.
    std::memcpy(&image.bytes[96 + 4], far, 4);
    std::memcpy(&image.bytes[96 + 16], far + 4, 4);
    PATCH_SECTION_LIST list{};
    ULONG mode = 0;
    ASSERT_EQ(AsicArvel2xwlanImageSectionGetPatchInfoV2(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_SUCCESS);
    HalFwFreeSectionList(&list);
}

// ---- Bluetooth patch ------------------------------------------------------------------------------------

TEST_F(FwFileTest, BluetoothPatchesOf3501Parse)
{
    for (const char* name :
         {"BT_RAM_CODE_QZ3501_1_1_hdr.bin", "BT_RAM_CODE_QZ3501_1_2_hdr.bin", "BT_RAM_CODE_QZ3501_1a_2_hdr.bin"}) {
        SCOPED_TRACE(name);
        Image image = Find(0x3501, name);
        PATCH_SECTION_LIST list{};
        ULONG mode = 0;
        ASSERT_EQ(AsicArvel2xwlanImageSectionGetBtPatchInfo(nullptr, Data(image), Size(image), &mode, &list),
                  STATUS_SUCCESS);
        // However many sections the file has, the Bluetooth parser returns a single record, so the
        // record's index says nothing about the section's place in the file.
        ASSERT_EQ(list.Count, 1u);
        const sim::fw::Piece& piece = image.pieces[1];  // the section of target kind 2
        EXPECT_EQ(list.Sections[0].Data, Data(image) + piece.fileOffset);
        EXPECT_EQ(list.Sections[0].TargetAddress, piece.address);
        EXPECT_EQ(list.Sections[0].Length, piece.length);
        EXPECT_EQ(list.Sections[0].TargetKind, 2u);
        EXPECT_EQ(mode, 0x80000049u);
        HalFwFreeSectionList(&list);
    }
}

TEST_F(FwFileTest, BluetoothPatchKeepsTheLastDownloadableSection)
{
    RomPatchLayout layout = ThreeSections(2, 2, 2, 0x02000000);
    layout.bluetooth = true;
    // All three sections have type 2, but this one drops out through its target kind. Sections 0
    // and 2 remain, and the later one, at 0x3000, must win.
    layout.sections[1].targetKind = 1;
    Image image = sim::fw::BuildRomPatch(layout);
    PATCH_SECTION_LIST list{};
    ULONG mode = 0;
    ASSERT_EQ(AsicArvel2xwlanImageSectionGetBtPatchInfo(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_SUCCESS);
    ASSERT_EQ(list.Count, 1u);
    EXPECT_EQ(list.Sections[0].TargetAddress, 0x3000u);
    EXPECT_EQ(mode, 0x8000000Fu);  // section 2's word 0x01000003
    HalFwFreeSectionList(&list);
}

TEST_F(FwFileTest, BluetoothPatchRefusals)
{
    struct Case {
        const char* what;
        RomPatchFault fault;
        bool noSections;
        ULONG mode;  // written data mode, or 0x12345678 when untouched
    };
    // A wrong mark stops the parser before it writes a mode. In the other two cases it has already
    // written the mode of word 0 when it finds nothing to download. A file without sections is a
    // failure here, while the Wi-Fi parser accepts one with an empty list.
    const Case cases[] = {
        {"wrong mark", RomPatchFault::BtWrongMark, false, 0x12345678},
        {"no target kind 2", RomPatchFault::BtNoDownloadSection, false, 0x80000000},
        {"no sections", RomPatchFault::None, true, 0x80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RomPatchLayout layout = ThreeSections(2, 2, 2, 0x02000000);
        layout.bluetooth = true;
        if (c.noSections) {
            layout.sections.clear();
        }
        Image image = sim::fw::BuildRomPatch(layout, c.fault);
        PATCH_SECTION_LIST list{};
        ULONG mode = 0x12345678;
        EXPECT_EQ(AsicArvel2xwlanImageSectionGetBtPatchInfo(nullptr, Data(image), Size(image), &mode, &list),
                  STATUS_UNSUCCESSFUL);
        EXPECT_EQ(list.Count, 0u);
        EXPECT_EQ(list.Sections, nullptr);
        EXPECT_EQ(mode, c.mode);
    }
}

TEST_F(FwFileTest, SectionListAllocationFailure)
{
    Image image = sim::fw::BuildRomPatch(ThreeSections(2, 2, 2, 0));
    PATCH_SECTION_LIST list{};
    ULONG mode = 0x12345678;
    // The allocator retries, so a fault that hit a single pool call would be hidden by the next
    // attempt. All six have to fail for the parser to see the shortage.
    kshim::host::FaultArm("pool", "ZV99", 1, STATUS_INSUFFICIENT_RESOURCES, fwdl::kPoolAttempts);
    EXPECT_EQ(AsicArvel2xwlanImageSectionGetPatchInfoV2(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(list.Sections, nullptr);
    // The mode is written only once the list has been allocated, so a failed call leaves both
    // outputs as the caller set them.
    EXPECT_EQ(mode, 0x12345678u);

    RomPatchLayout bt = ThreeSections(2, 2, 2, 0);
    bt.bluetooth = true;
    image = sim::fw::BuildRomPatch(bt);
    // The first fault is cleared before the next is armed, so that the Bluetooth parser meets
    // exactly one fresh set of six failures.
    kshim::host::FaultClearAll();
    kshim::host::FaultArm("pool", "ZV99", 1, STATUS_INSUFFICIENT_RESOURCES, fwdl::kPoolAttempts);
    // The Bluetooth parser turns the shortage into its general failure status, whereas the Wi-Fi
    // parser passes the allocator's status on. A caller can't tell a lack of memory from a bad
    // file here.
    EXPECT_EQ(AsicArvel2xwlanImageSectionGetBtPatchInfo(nullptr, Data(image), Size(image), &mode, &list),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(list.Sections, nullptr);
}

// ---- RAM code ----------------------------------------------------------------------------------------------

void ExpectRegionsMatch(const FW_RAM_CODE_INFO& info, const Image& image)
{
    ASSERT_EQ(info.RegionCount, image.pieces.size());
    for (ULONG i = 0; i < info.RegionCount; ++i) {
        const sim::fw::Piece& piece = image.pieces[i];
        EXPECT_EQ(info.Regions[i].TargetAddress, piece.address) << i;
        EXPECT_EQ(info.Regions[i].Length, piece.length) << i;
        // Regions carry an offset from the start of the image, not a pointer as patch sections do,
        // so the reader has to add the image's base address.
        EXPECT_EQ(info.Regions[i].DataOffset, piece.fileOffset) << i;
        // The flags are kept raw. Turning them into a data mode is left to HalFwRegionDataMode,
        // since the result depends on the chip generation.
        EXPECT_EQ(info.Regions[i].Flags, piece.modeSource) << i;
    }
    EXPECT_EQ(info.EntryAddress, image.entryAddress);
}

TEST_F(FwFileTest, EveryChipsRamCodeParses)
{
    const std::pair<uint32_t, const char*> codes[] = {
        {0x3501, "WIFI_RAM_CODE_QZ3501_1.bin"}, {0x3501, "WIFI_RAM_CODE_QZ3501_1a.bin"},
        {0x3502, "WIFI_RAM_CODE_QZ3502_1.bin"}, {0x3503, "WIFI_RAM_CODE_QZ3503_1.bin"},
        {0x3601, "WIFI_RAM_CODE_QZ3601_1_1.bin"}, {0x3602, "WIFI_RAM_CODE_QZ3602_2_1.bin"},
        {0x3404, "WIFI_RAM_CODE_QZ3404.bin"},
    };
    for (auto [chip, name] : codes) {
        SCOPED_TRACE(name);
        Image image = Find(chip, name);
        // The structure is left uninitialised on purpose of no default: a successful parse has to
        // fill in each field that is compared below.
        FW_RAM_CODE_INFO info;
        ASSERT_EQ(HalFwParseRamCode(Data(image), Size(image), &info), STATUS_SUCCESS);
        ExpectRegionsMatch(info, image);
        CHAR text[FW_IDENT_TEXT_SIZE];
        NTSTATUS ident = HalFwGetIdentificationText(Data(image), Size(image), text);
        if (chip == 0x3404) {
            EXPECT_EQ(ident, STATUS_END_OF_FILE);  // 3404 code carries none
            continue;
        }
        ASSERT_EQ(ident, STATUS_SUCCESS);
        EXPECT_EQ(text[0], ';');
        // The prefix "WIFI_RAM_CODE_" is 14 characters long, so the six characters from index 14
        // are the chip name, which must also open the identification text after its semicolon.
        EXPECT_EQ(std::string(text + 1, 6), std::string(name).substr(14, 6));  // "QZ35xx" / "QZ36xx"
        EXPECT_EQ(text[81], '\n');
        // The text holds 80 bytes of the image, taken from the fixed offset 0x98698 and placed at
        // indexes 1 to 80, between the semicolon and the newline.
        EXPECT_EQ(std::memcmp(text + 1, Data(image) + 0x98698, 80), 0);
    }
}

TEST_F(FwFileTest, SkippedRegionStillTakesItsPlaceAndTheLastEntryRegionWins)
{
    RamCodeLayout layout;
    // Each region gives address, length, flags, entry address and seed. Flag 0x20 marks a region
    // whose entry address counts, so the candidates are 0xAAAA and 0xBBBB and the later one wins.
    // 0xCCCC comes last but lacks the flag.
    layout.regions = {
        {0x100, 100, 0x21, 0xAAAA, 1},
        {0x200, 50, 0x80, 0, 2},
        {0x300, 70, 0x20, 0xBBBB, 3},
        {0x400, 0, 0x00, 0xCCCC, 4},
    };
    Image image = sim::fw::BuildRamCode(layout);
    FW_RAM_CODE_INFO info;
    ASSERT_EQ(HalFwParseRamCode(Data(image), Size(image), &info), STATUS_SUCCESS);
    // Offsets are the running sum of the lengths before them. The region with flag 0x80 is not
    // downloaded, yet its 50 bytes count: 100 + 50 = 150, then 150 + 70 = 220. Leaving it out
    // would shift the data of each later region.
    EXPECT_EQ(info.Regions[2].DataOffset, 150u);
    EXPECT_EQ(info.Regions[3].DataOffset, 220u);
    EXPECT_EQ(info.EntryAddress, 0xBBBBu);
}

TEST_F(FwFileTest, TenRegionsAreHeldAndNoRegionsMeanNoEntry)
{
    RamCodeLayout layout;
    for (uint32_t i = 0; i < 10; ++i) {
        // The lengths run from 10 to 19, so an offset summed from the wrong regions can't match by
        // chance.
        layout.regions.push_back({0x1000 * i, 10 + i, 0x01, 0, i});
    }
    Image image = sim::fw::BuildRamCode(layout);
    FW_RAM_CODE_INFO info;
    ASSERT_EQ(HalFwParseRamCode(Data(image), Size(image), &info), STATUS_SUCCESS);
    ExpectRegionsMatch(info, image);

    layout.regions.clear();
    image = sim::fw::BuildRamCode(layout);
    ASSERT_EQ(HalFwParseRamCode(Data(image), Size(image), &info), STATUS_SUCCESS);
    // The structure still holds the ten regions of the first parse, so a zero here proves that the
    // parser wrote the count anew.
    EXPECT_EQ(info.RegionCount, 0);
    EXPECT_EQ(info.EntryAddress, 0u);
}

TEST_F(FwFileTest, TrailerIsReported)
{
    RamCodeLayout layout;
    layout.identification = 7;
    layout.revision = 2;
    layout.version = "9.8.7.6543";
    layout.buildDate = "20991231235959";
    layout.regions = {{0x100, 4, 0, 0, 1}};
    Image image = sim::fw::BuildRamCode(layout);
    FW_RAM_CODE_INFO info;
    ASSERT_EQ(HalFwParseRamCode(Data(image), Size(image), &info), STATUS_SUCCESS);
    EXPECT_EQ(info.Identification, 7);
    EXPECT_EQ(info.Revision, 2);
    // Version and build date are compared over their exact lengths, 10 and 14 characters, so the
    // test does not depend on a terminating zero.
    EXPECT_EQ(std::string(info.Version, 10), "9.8.7.6543");
    EXPECT_EQ(std::string(info.BuildDate, 14), "20991231235959");
}

TEST_F(FwFileTest, MalformedRamCodeIsRefused)
{
    struct Case {
        RamCodeFault fault;
        NTSTATUS status;
    };
    // A trailer or region table that does not fit in the file counts as an early end of file. Too
    // many regions make the format invalid, and region data that disagrees with the space before
    // the table makes the file corrupt.
    const Case cases[] = {
        {RamCodeFault::TruncatedTrailer, STATUS_END_OF_FILE},
        {RamCodeFault::TooManyRegions, STATUS_INVALID_IMAGE_FORMAT},
        {RamCodeFault::TablePastStart, STATUS_END_OF_FILE},
        {RamCodeFault::RegionDataPastTable, STATUS_FILE_CORRUPT_ERROR},
        {RamCodeFault::RegionDataShort, STATUS_FILE_CORRUPT_ERROR},
    };
    RamCodeLayout layout;
    layout.regions = {{0x100, 64, 0x01, 0, 1}, {0x200, 64, 0x21, 0x200, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        Image image = sim::fw::BuildRamCode(layout, c.fault);
        FW_RAM_CODE_INFO info;
        // The fill pattern shows whether a refusal wrote to the caller's structure. It works for
        // RegionCount because that field is one byte wide and so reads back as 0xA5.
        std::memset(&info, 0xA5, sizeof(info));
        EXPECT_EQ(HalFwParseRamCode(Data(image), Size(image), &info), c.status);
        EXPECT_EQ(info.RegionCount, 0xA5);  // untouched
    }
}

TEST(FwIdentText, NeedsAllEightyOneBytes)
{
    // The image ends exactly 81 bytes after the start of the text, the smallest size that is
    // accepted.
    std::vector<UCHAR> image(0x98698 + 81, 'x');
    image[0x98698] = 'Q';
    CHAR text[FW_IDENT_TEXT_SIZE];
    ASSERT_EQ(HalFwGetIdentificationText(image.data(), static_cast<ULONG>(image.size()), text), STATUS_SUCCESS);
    EXPECT_EQ(text[1], 'Q');
    EXPECT_EQ(text[80], 'x');
    // The 81st byte of the image is an 'x' as well, but this place holds a newline: the byte must
    // be present in the file, although its value does not appear in the text.
    EXPECT_EQ(text[81], '\n');
    EXPECT_EQ(HalFwGetIdentificationText(image.data(), static_cast<ULONG>(image.size() - 1), text),
              STATUS_END_OF_FILE);
}

// ---- 3404 ROM patch -------------------------------------------------------------------------------------------

TEST(Fw3404Patch, BodyFollowsTheThirtyByteHeader)
{
    struct Case {
        uint32_t body;
        NTSTATUS status;
    };
    // A body of 0 makes a file of just the 30 header bytes, which is refused. One byte more is
    // enough, and the large body shows that address and mode do not depend on the length.
    for (Case c : {Case{0, STATUS_END_OF_FILE}, Case{1, STATUS_SUCCESS}, Case{0x4000, STATUS_SUCCESS}}) {
        sim::fw::Qz3404PatchLayout layout;
        layout.bodyLength = c.body;
        Image image = sim::fw::Build3404RomPatch(layout);
        FW_3404_PATCH_BODY body{};
        ASSERT_EQ(HalFwParse3404RomPatch(Data(image), Size(image), &body), c.status) << c.body;
        if (c.status != STATUS_SUCCESS) {
            continue;
        }
        EXPECT_EQ(body.Data, Data(image) + 30);
        EXPECT_EQ(body.Length, c.body);
        EXPECT_EQ(body.TargetAddress, 0xDC000u);
        EXPECT_EQ(body.DataMode, 0x80000000u);
    }
}

// ---- image caches ----------------------------------------------------------------------------------------------

TEST_F(FwFileTest, CacheServesOnlyAValidImageOfTheSameName)
{
    const UCHAR image[] = {1, 2, 3, 4, 5};
    ULONG size = 0;
    ASSERT_EQ(HalFwImageCacheStore(&g_FwRamCodeCache, "ram.bin", image, sizeof(image)), STATUS_SUCCESS);
    // Storing alone does not make an image available. It has to be marked valid first, so an image
    // whose download failed is not served later.
    EXPECT_EQ(HalFwImageCacheLookup(&g_FwRamCodeCache, "ram.bin", &size), nullptr);  // not downloaded yet
    HalFwImageCacheSetValid(&g_FwRamCodeCache);
    const UCHAR* cached = HalFwImageCacheLookup(&g_FwRamCodeCache, "ram.bin", &size);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(size, sizeof(image));
    EXPECT_EQ(std::memcmp(cached, image, sizeof(image)), 0);
    // The cache keeps its own copy, so the caller may release its buffer after the store.
    EXPECT_NE(cached, image);
    EXPECT_EQ(HalFwImageCacheLookup(&g_FwRamCodeCache, "other.bin", &size), nullptr);
    // A name that is only the beginning of the stored one must not match, so the whole name is
    // compared, not a prefix.
    EXPECT_EQ(HalFwImageCacheLookup(&g_FwRamCodeCache, "ram.bi", &size), nullptr);
    EXPECT_EQ(HalFwImageCacheLookup(&g_FwRomPatchCache, "ram.bin", &size), nullptr);

    // Storing again replaces the image and the cache is not valid until the next download.
    ASSERT_EQ(HalFwImageCacheStore(&g_FwRamCodeCache, "ram2.bin", image, 2), STATUS_SUCCESS);
    // One block above the starting count means that the second store released the first image. Two
    // would mean a leak on each replacement.
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV99"), zv99 + 1);
    EXPECT_EQ(HalFwImageCacheLookup(&g_FwRamCodeCache, "ram2.bin", &size), nullptr);

    ASSERT_EQ(HalFwImageCacheStore(&g_FwRomPatchCache, "patch.bin", image, 3), STATUS_SUCCESS);
    // One call empties both caches. The fixture calls it again at teardown, so it also has to work
    // on caches that are already empty.
    EXPECT_EQ(AsicArvel2xFreeFwImageCache(), STATUS_SUCCESS);
    EXPECT_EQ(kshim::host::PoolOutstandingBlocksWithTag("ZV99"), zv99);
    EXPECT_EQ(g_FwRamCodeCache.Buffer, nullptr);
    EXPECT_EQ(g_FwRomPatchCache.Size, 0u);
}

TEST_F(FwFileTest, CacheValidWithoutImageIsClearedAndBadStoresAreRefused)
{
    const UCHAR image[] = {1};
    ULONG size = 0;
    // The flag is set by hand to reach a state that the store and set-valid calls don't produce in
    // this order: valid, but with no image behind it. The lookup must return nothing and also
    // repair the flag.
    g_FwRomPatchCache.Valid = TRUE;
    EXPECT_EQ(HalFwImageCacheLookup(&g_FwRomPatchCache, "", &size), nullptr);
    EXPECT_FALSE(g_FwRomPatchCache.Valid);

    EXPECT_EQ(HalFwImageCacheStore(&g_FwRomPatchCache, "p.bin", image, 0), STATUS_INVALID_PARAMETER);
    // The longest accepted name has 48 characters: 49 are refused here and 48 are stored below.
    EXPECT_EQ(HalFwImageCacheStore(&g_FwRomPatchCache, std::string(49, 'n').c_str(), image, 1),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(HalFwImageCacheStore(&g_FwRomPatchCache, std::string(48, 'n').c_str(), image, 1), STATUS_SUCCESS);

    kshim::host::FaultArm("pool", "ZV99", 1, STATUS_INSUFFICIENT_RESOURCES, fwdl::kPoolAttempts);
    EXPECT_EQ(HalFwImageCacheStore(&g_FwRomPatchCache, "p.bin", image, 1), STATUS_INSUFFICIENT_RESOURCES);
    // The 48-character store above left an image in the cache. The failed store drops it too, so
    // after a shortage the cache is empty and does not keep the older image.
    EXPECT_EQ(g_FwRomPatchCache.Buffer, nullptr);
    EXPECT_EQ(g_FwRomPatchCache.Size, 0u);
}

}  // namespace
