// The firmware containers: lookups by name, the choice between the Wi-Fi and the Bluetooth
// container, the copy-out, and the refusal of containers that do not hold together.
#include "fwdl_support.h"

namespace {

using fwdl::FwFileTest;
using sim::fw::BuildContainer;
using sim::fw::ContainerEntry;
using sim::fw::ContainerFault;

// Holds the characters without a closing zero, so image sizes equal the text lengths.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Every image of every chip is found under its own name, with its bytes intact.
TEST_F(FwFileTest, EveryChipsImagesComeBackByName)
{
    for (uint32_t chip : {0x3501u, 0x3502u, 0x3503u, 0x3601u, 0x3602u, 0x3404u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << chip);
        std::vector<ContainerEntry> entries;
        std::vector<sim::fw::NamedImage> images = sim::fw::StandardImages(chip);
        for (const auto& n : images) {
            entries.push_back({n.name, "20240517093000", n.image.bytes});
        }
        // The first argument picks the container: true fills the Wi-Fi one, false the Bluetooth
        // one.
        Load(true, BuildContainer(entries));
        for (const auto& n : images) {
            PFW_IMAGE_REF ref = HalGetTheTargetImage(&files, n.name.c_str(), TRUE);
            ASSERT_NE(ref, nullptr) << n.name;
            EXPECT_EQ(ref->Size, n.image.bytes.size());
            // The reference points into the container's buffer rather than at a copy, so it is
            // usable only while that container stays loaded.
            EXPECT_EQ(ref->Image, files.WifiContainer.Buffer + ref->Offset);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ref->Info), 14), "20240517093000");
            HalFwFreeImageRef(ref);
            EXPECT_EQ(LoadBig(0, n.name.c_str()), n.image.bytes) << n.name;
        }
        HalFreeBigFW(&files);
    }
}

TEST_F(FwFileTest, StandardContainerHoldsRamCodeAndPatchOnly)
{
    Load(true, sim::fw::StandardContainer(0x3602));
    EXPECT_FALSE(LoadBig(1, "WIFI_RAM_CODE_QZ3602_2_1.bin").empty());
    EXPECT_FALSE(LoadBig(1, "WIFI_QZ3602_PATCH_MCU_2_1_hdr.bin").empty());
    // A name that is not in the container comes back as an empty vector.
    EXPECT_TRUE(LoadBig(1, "EEPROM_QZ3602.bin").empty());
}

// A name matches the first entry that begins with it.
TEST_F(FwFileTest, NameMatchesFirstEntryThatBeginsWithIt)
{
    Load(true, BuildContainer({{"WIFI_RAM_CODE_QZ3501_1a.bin", "1", Bytes("first")},
                               {"WIFI_RAM_CODE_QZ3501_1.bin", "1", Bytes("second")}}));
    // Both entries begin with this text, so the earlier one wins; the full name on the next line
    // differs from that entry at the letter a and reaches the second.
    EXPECT_EQ(LoadBig(0, "WIFI_RAM_CODE_QZ3501_1"), Bytes("first"));
    EXPECT_EQ(LoadBig(0, "WIFI_RAM_CODE_QZ3501_1.bin"), Bytes("second"));
    // Every name begins with the empty text, so the first entry answers.
    EXPECT_EQ(LoadBig(0, ""), Bytes("first"));
    // The match works one way: an entry shorter than the name asked for does not count.
    EXPECT_TRUE(LoadBig(0, "WIFI_RAM_CODE_QZ3501_1.binx").empty());
}

TEST_F(FwFileTest, NameOf48CharactersOrNoNameIsRefused)
{
    std::string longest(47, 'A');
    std::string tooLong(48, 'A');
    Load(true, BuildContainer({{longest, "1", Bytes("x")}}));
    PFW_IMAGE_REF ref = HalGetTheTargetImage(&files, longest.c_str(), TRUE);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->Size, 1u);
    HalFwFreeImageRef(ref);
    EXPECT_EQ(HalGetTheTargetImage(&files, tooLong.c_str(), TRUE), nullptr);
    EXPECT_EQ(HalGetTheTargetImage(&files, nullptr, TRUE), nullptr);
    EXPECT_EQ(HalGetTheTargetImage(&files, "B", TRUE), nullptr);
}

// Which container's image HalLoadBigFW keeps, and the time stamp it records.
TEST_F(FwFileTest, NewerImageWinsOnlyWhenBothContainersAreSearched)
{
    struct Case {
        // Passed on to LoadBig: 0 searches the Wi-Fi container alone, 1 searches both and lets the
        // larger stamp win, with a tie going to Wi-Fi.
        ULONG fwBin;
        const char* wifiStamp;  // null: not in the Wi-Fi container
        const char* btStamp;    // null: not in the Bluetooth container
        const char* expected;   // "wifi", "bt" or null
    };
    const Case cases[] = {
        {1, "20240101000000", "20240102000000", "bt"},
        {1, "20240101000000", "20240101000000", "wifi"},
        {1, "20240102000000", "20240101000000", "wifi"},
        {1, "9", "10", "bt"},  // numbers, not texts
        {1, "junk", "1", "bt"},  // unreadable counts as 0
        {1, "1", "junk", "wifi"},
        {0, "20240101000000", "20240102000000", "wifi"},
        {1, nullptr, "20240102000000", "bt"},
        {0, nullptr, "20240102000000", nullptr},
        {1, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fwBin << " " << (c.wifiStamp ? c.wifiStamp : "-") << " "
                                          << (c.btStamp ? c.btStamp : "-"));
        // A filler entry keeps both containers populated in every row, so a missing image is a
        // failed lookup and not an empty container.
        std::vector<ContainerEntry> wifi = {{"other.bin", "1", Bytes("o")}};
        if (c.wifiStamp != nullptr) {
            wifi.push_back({"img.bin", c.wifiStamp, Bytes("wifi")});
        }
        std::vector<ContainerEntry> bt = {{"else.bin", "1", Bytes("e")}};
        if (c.btStamp != nullptr) {
            bt.push_back({"img.bin", c.btStamp, Bytes("bt")});
        }
        Load(true, BuildContainer(wifi));
        Load(false, BuildContainer(bt));
        std::vector<uint8_t> got = LoadBig(c.fwBin, "img.bin");
        EXPECT_EQ(got, c.expected ? Bytes(c.expected) : std::vector<uint8_t>{});
        HalFreeBigFW(&files);
    }
}

TEST_F(FwFileTest, TimeStampTextKeepsFourteenCharactersFromWifiAndSixteenFromBluetooth)
{
    Load(true, BuildContainer({{"img.bin", "1234567890123456", Bytes("wifi")}}));
    Load(false, BuildContainer({{"bt.bin", "6543210987654321", Bytes("bt")}}));
    // Any byte the loader leaves alone still reads 0xEE afterwards.
    std::memset(files.FwTimeStamp, 0xEE, sizeof(files.FwTimeStamp));
    ASSERT_EQ(LoadBig(1, "img.bin"), Bytes("wifi"));
    // 14 characters, then a zero, then the filler: byte 15 is not written on the Wi-Fi path.
    const UCHAR wifiStamp[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', 0, 0xEE};
    EXPECT_EQ(std::memcmp(files.FwTimeStamp, wifiStamp, 16), 0);
    // Found only in the Bluetooth container, whose stamp fills all 16 bytes and leaves no room for
    // a closing zero, so the result must not be read as a C string.
    ASSERT_EQ(LoadBig(1, "bt.bin"), Bytes("bt"));
    EXPECT_EQ(std::memcmp(files.FwTimeStamp, "6543210987654321", 16), 0);
}

TEST(FwTimestamp, ComparesSignedDecimalNumbersWithinSixteenBytes)
{
    struct Case {
        const char* bt;
        const char* wf;
        // 0 when the numbers are equal, 1 when the Bluetooth one is larger, 2 when the Wi-Fi one
        // is.
        ULONG expected;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first other character that
    // is no digit: 12x9 counts as 12, abc and an empty text as 0. Sixteen nines need more than 32
    // bits.
    const Case cases[] = {
        {"20240102", "20240101", 1}, {"2", "10", 2}, {"  -5", "3", 2}, {"+7", "7", 0},
        {"abc", "0", 0},             {"", "", 0},    {"9999999999999999", "1", 1}, {"12x9", "12", 0},
    };
    for (const Case& c : cases) {
        // No zero after 16 digits: the reader must stop at the 16th byte.
        UCHAR bt[16];
        UCHAR wf[16];
        std::memset(bt, 0, 16);
        std::memset(wf, 0, 16);
        // Copied without the terminator, so a stamp in the table may have at most 16 characters.
        std::memcpy(bt, c.bt, std::strlen(c.bt));
        std::memcpy(wf, c.wf, std::strlen(c.wf));
        EXPECT_EQ(HalCompareBtWfTimestamp(bt, wf), c.expected) << c.bt << " vs " << c.wf;
    }
}

// Containers that do not hold together are refused whole: no lookup, not even of a sound entry.
TEST_F(FwFileTest, MalformedContainersAreRefusedWithTheirStatus)
{
    // Two images are needed so that the overlap fault has something to overlap.
    const std::vector<ContainerEntry> entries = {
        {"a.bin", "1", Bytes("aaaaaaaaaaaaaaaaaaaa")},
        {"b.bin", "1", Bytes("bbbbbbbbbbbbbbbbbbbbbbbbb")},
    };
    struct Case {
        ContainerFault fault;
        NTSTATUS status;
    };
    // The row without a fault shows that the two entries are accepted, so each refusal comes from
    // its fault. A file cut short gives STATUS_END_OF_FILE, an image range outside the file
    // STATUS_FILE_CORRUPT_ERROR, and a range shared with another image or the directory
    // STATUS_DATA_ERROR.
    const Case cases[] = {
        {ContainerFault::None, STATUS_SUCCESS},
        {ContainerFault::TruncatedHeader, STATUS_END_OF_FILE},
        {ContainerFault::TruncatedDirectory, STATUS_END_OF_FILE},
        {ContainerFault::ImagePastEnd, STATUS_FILE_CORRUPT_ERROR},
        {ContainerFault::ImageRangeWraps, STATUS_FILE_CORRUPT_ERROR},
        {ContainerFault::ImagesOverlap, STATUS_DATA_ERROR},
        {ContainerFault::ImageOverlapsDirectory, STATUS_DATA_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        std::vector<uint8_t> bytes = BuildContainer(entries, c.fault);
        EXPECT_EQ(HalFwCheckContainer(bytes.data(), static_cast<ULONG>(bytes.size())), c.status);
        Load(true, bytes);
        PFW_IMAGE_REF loaded = HalGetTheTargetImage(&files, "a.bin", TRUE);
        EXPECT_EQ(loaded != nullptr, c.status == STATUS_SUCCESS);
        // Also reached for refused containers, where loaded is null.
        HalFwFreeImageRef(loaded);
        HalFreeBigFW(&files);
    }
}

// The magic is reported, not required: a container under another magic whose directory and images
// hold together is searched like any other.
TEST_F(FwFileTest, AContainerUnderAnotherMagicIsSearchedAllTheSame)
{
    std::vector<uint8_t> bytes = BuildContainer({{"a.bin", "1", Bytes("aaaa")}, {"b.bin", "2", Bytes("bbbbbb")}},
                                                ContainerFault::WrongMagic);
    // Guards the test itself: if the builder wrote the usual magic, the success below would prove
    // nothing.
    ASSERT_NE(std::memcmp(bytes.data(), "QZL-", 4), 0);
    EXPECT_EQ(HalFwCheckContainer(bytes.data(), static_cast<ULONG>(bytes.size())), STATUS_SUCCESS);
    Load(true, bytes);
    EXPECT_EQ(LoadBig(0, "b.bin"), Bytes("bbbbbb"));
}

TEST_F(FwFileTest, DirectoryLongerThanTheFileAndEmptyImagesAnywhere)
{
    std::vector<uint8_t> bytes = BuildContainer({{"a.bin", "1", Bytes("aaaa")}});
    ULONG size = static_cast<ULONG>(bytes.size());
    // An empty image may point anywhere inside the file, the header included.
    std::memset(&bytes[16 + 64], 0, 8);
    EXPECT_EQ(HalFwCheckContainer(bytes.data(), size), STATUS_SUCCESS);
    // ... but not past its end.
    bytes[16 + 64] = static_cast<uint8_t>(size + 1);
    // A single byte carries the offset, so the container must stay under 255 bytes; at 300, say,
    // size + 1 would be cut to 45 and point inside the file.
    EXPECT_EQ(HalFwCheckContainer(bytes.data(), size), STATUS_FILE_CORRUPT_ERROR);
    // The last index names 65536 entries that the file cannot hold.
    bytes[4] = bytes[5] = 0xFF;
    // The bad offset from above is still in place, so this answer shows that the directory's
    // length is checked before the image ranges.
    EXPECT_EQ(HalFwCheckContainer(bytes.data(), size), STATUS_END_OF_FILE);
    EXPECT_EQ(HalFwCheckContainer(nullptr, 0), STATUS_END_OF_FILE);
}

TEST_F(FwFileTest, ANewBufferIsCheckedAgain)
{
    Load(true, BuildContainer({{"a.bin", "1", Bytes("aaaa")}}, ContainerFault::ImagePastEnd));
    EXPECT_TRUE(LoadBig(0, "a.bin").empty());
    // Loaded over the refused container with no HalFreeBigFW between, so the earlier verdict must
    // not stick to the new buffer.
    Load(true, BuildContainer({{"a.bin", "1", Bytes("aaaa")}}));
    EXPECT_EQ(LoadBig(0, "a.bin"), Bytes("aaaa"));
}

TEST_F(FwFileTest, NoContainerLoadedFindsNothingAndFreeClearsBoth)
{
    EXPECT_EQ(HalGetTheTargetImage(&files, "a.bin", TRUE), nullptr);
    EXPECT_EQ(HalGetTheTargetImage(&files, "a.bin", FALSE), nullptr);
    Load(true, BuildContainer({{"a.bin", "1", Bytes("aaaa")}}));
    Load(false, BuildContainer({{"a.bin", "1", Bytes("bbbb")}}));
    HalFreeBigFW(&files);
    EXPECT_EQ(files.WifiContainer.Buffer, nullptr);
    EXPECT_EQ(files.BtContainer.Buffer, nullptr);
    EXPECT_EQ(files.WifiContainer.Size, 0u);
    EXPECT_TRUE(LoadBig(1, "a.bin").empty());
}

TEST_F(FwFileTest, EmptyImageIsNotCopiedOut)
{
    Load(true, BuildContainer({{"empty.bin", "1", {}}, {"a.bin", "1", Bytes("a")}}));
    PFW_IMAGE_REF ref = HalGetTheTargetImage(&files, "empty.bin", TRUE);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->Size, 0u);
    HalFwFreeImageRef(ref);
    // An empty vector is also what a missing image gives, so a caller of LoadBig cannot tell the
    // two apart; the lookup above can.
    EXPECT_TRUE(LoadBig(0, "empty.bin").empty());
}

TEST_F(FwFileTest, AllocationFailuresAnswerNothingAndLeakNothing)
{
    Load(true, BuildContainer({{"a.bin", "1", Bytes("aaaa")}}));
    // The later stamp, 2 against 1, makes this the image that the last check expects.
    Load(false, BuildContainer({{"a.bin", "2", Bytes("bbbb")}}));
    // The Wi-Fi reference.
    kshim::host::FaultArm("pool", "ZV53", 1, STATUS_INSUFFICIENT_RESOURCES, fwdl::kPoolAttempts);
    EXPECT_EQ(HalGetTheTargetImage(&files, "a.bin", TRUE), nullptr);
    kshim::host::FaultClearAll();
    // The copy, after both references were taken.
    kshim::host::FaultArm("pool", "ZV53", 3, STATUS_INSUFFICIENT_RESOURCES, fwdl::kPoolAttempts);
    // With 1, a reference is taken from each container first, so the copy is the third allocation
    // that the fault counts.
    EXPECT_TRUE(LoadBig(1, "a.bin").empty());
    kshim::host::FaultClearAll();
    // The failed attempts leave both containers loaded and searchable.
    EXPECT_EQ(LoadBig(1, "a.bin"), Bytes("bbbb"));
}

// Without a file system (no file root) nothing can be opened.
TEST_F(FwFileTest, FileThatCannotBeOpenedGivesNothing)
{
    // Starts nonzero so that the zero checked below must come from the call.
    ULONG size = 7;
    EXPECT_EQ(HalLoadBinfromPath(nullptr, u"\\SystemRoot\\qzlwlan.dat", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

}  // namespace
