// The simulated boot ROM's download model on its own: what it refuses of a download that does not
// match the image it knows, so that the driver's downloads it accepts are known to be exact.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fw/events.h"
#include "fw/image_builder.h"
#include "fw/rom_download.h"

namespace {

using sim::chip::Generation;
using sim::fw::LegacyCommand;
using sim::fw::RomDownload;

// Only the command id and the payload are set; the other fields keep what LegacyCommand gives
// them. The payload is taken by value and moved, so a caller can pass a temporary without a second
// copy.
LegacyCommand RomCommand(uint8_t id, std::vector<uint8_t> payload)
{
    LegacyCommand c;
    c.cmdId = id;
    c.payload = std::move(payload);
    return c;
}

// Packs 32-bit words into a payload in list order, four bytes each. A region command is thus
// twelve bytes: Words({0x00900000, 3000, 0x80000009}) holds the address, the length and the data
// mode.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        sim::fw::AppendU32(out, w);
    }
    return out;
}

// A RAM code of one 3000-byte region at 0x00900000 with flags 0x21 (mode 0x80000009, entry).
sim::fw::Image OneRegion()
{
    sim::fw::RamCodeLayout layout;
    // Start() sends the same entry address, 0x00900100, so the two must change together.
    layout.regions = {{0x00900000, 3000, 0x21, 0x00900100, 5}};
    return sim::fw::BuildRamCode(layout);
}

// One row of the table: run plays a download against a fresh model that already expects the
// OneRegion() image, and the test then judges the model's faults and state.
struct Sequence {
    // Becomes the test's name suffix, so it must be unique and hold only characters gtest accepts
    // there.
    const char* name;
    std::function<void(RomDownload&, const sim::fw::Image&)> run;
    const char* fault;  // a text the first fault contains; empty: no fault and the RAM code runs
};

class RomModel : public ::testing::TestWithParam<Sequence> {};

TEST_P(RomModel, RefusesWhatTheImageDoesNotHold)
{
    const Sequence& s = GetParam();
    RomDownload rom(Generation::Second);
    const sim::fw::Image image = OneRegion();
    rom.Expect(sim::fw::ImageKind::RamCode, image);
    ASSERT_EQ(rom.FwState(), sim::fw::kStateRomReady);
    s.run(rom, image);
    std::vector<std::string> faults = rom.Faults();
    // The string is built from the pointer, so a row without a fault needs "" and never a null
    // pointer.
    if (std::string(s.fault).empty()) {
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        EXPECT_EQ(rom.FwState(), sim::fw::kStateRamRunning);
        return;
    }
    // Fatal on purpose: front() below is undefined on an empty vector.
    ASSERT_FALSE(faults.empty());
    // Only the first fault is compared, so a row may cause further ones after it, for example when
    // the start follows a bad region.
    EXPECT_NE(faults.front().find(s.fault), std::string::npos) << faults.front();
    EXPECT_EQ(rom.FwState(), sim::fw::kStateRomReady) << "the RAM code does not start";
}

// Points into the image, so it holds only as long as the image does. The one region's data is read
// from offset 0; the patch test below adds a file offset instead.
const uint8_t* ImageData(const sim::fw::Image& image) { return image.bytes.data(); }

// The reply is dropped because the rows are judged by Faults() and FwState() alone.
void Start(RomDownload& rom) { (void)rom.OnCommand(RomCommand(0x02, Words({3, 0x00900100}))); }

INSTANTIATE_TEST_SUITE_P(
    Sequences, RomModel,
    ::testing::Values(
        Sequence{"exact",
                 [](RomDownload& rom, const sim::fw::Image& image) {
                     (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000009})));
                     (void)rom.OnData(ImageData(image), 2048);
                     (void)rom.OnData(ImageData(image) + 2048, 952);
                     // 2048 + 952 = 3000 bytes, so the region is complete before the start.
                     Start(rom);
                 },
                 ""},
        Sequence{"wrongDataMode",
                 [](RomDownload& rom, const sim::fw::Image& image) {
                     (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000049})));
                     (void)rom.OnData(ImageData(image), 3000);
                     // Address, length and bytes all match the image; only the mode differs, by
                     // bit 0x40.
                     Start(rom);
                 },
                 "data mode 0x80000049, expected 0x80000009"},
        Sequence{"unknownRegion",
                 [](RomDownload& rom, const sim::fw::Image& image) {
                     (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 2999, 0x80000009})));
                     (void)rom.OnData(ImageData(image), 2999);
                     // One byte less than the image's 3000: the length is part of what identifies
                     // a region, not just the address.
                     Start(rom);
                 },
                 "has no region 0x00900000 of 2999 bytes"},
        Sequence{"dataPastTheLength",
                 [](RomDownload& rom, const sim::fw::Image& image) {
                     (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000009})));
                     (void)rom.OnData(ImageData(image), 2048);
                     (void)rom.OnData(ImageData(image) + 2048, 953);
                     // 2048 + 953 = 3001, one byte more than announced.
                     Start(rom);
                 },
                 "runs 1 bytes past"},
        Sequence{"shortRegion",
                 [](RomDownload& rom, const sim::fw::Image& image) {
                     (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000009})));
                     (void)rom.OnData(ImageData(image), 2048);
                     // After 2048 bytes another piece could still follow, as in the first row; it
                     // is the start that leaves the region 952 bytes short.
                     Start(rom);
                 },
                 "got 2048 of 3000 bytes"},
        Sequence{"dataWithoutRegion",
                 [](RomDownload& rom, const sim::fw::Image& image) { (void)rom.OnData(ImageData(image), 16); },
                 "without a region"},
        Sequence{"wrongEntry",
                 [](RomDownload& rom, const sim::fw::Image& image) {
                     (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000009})));
                     (void)rom.OnData(ImageData(image), 3000);
                     (void)rom.OnCommand(RomCommand(0x02, Words({2, 0})));
                 },
                 "firmware start with option 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A patch init before the patch semaphore, and a patch finish with a section missing.
TEST(RomModelPatch, SemaphoreFirstAndEverySectionBeforeTheFinish)
{
    RomDownload rom(Generation::Third);
    sim::fw::RomPatchLayout layout;
    // Only the first section, 100 bytes, is sent below; the second, 50 bytes at 0x000E4000, is the
    // one the finish must miss.
    layout.sections = {{2, 0x000E0000, 100, 0x01000002, 0, 1}, {2, 0x000E4000, 50, 0x01000002, 0, 2}};
    const sim::fw::Image patch = sim::fw::BuildRomPatch(layout);
    rom.Expect(sim::fw::ImageKind::RomPatch, patch);
    std::optional<RomDownload::Reply> reply = rom.OnCommand(RomCommand(0x05, Words({0x000E0000, 100, 0x8000000D})));
    ASSERT_TRUE(reply && reply->answered);
    // The early init is recorded as a fault but still answered, which lets the sequence go on to
    // the finish.
    EXPECT_EQ(reply->eventId, 0x01);
    (void)rom.OnData(patch.bytes.data() + patch.pieces[0].fileOffset, 100);
    reply = rom.OnCommand(RomCommand(0x07, {0, 0, 0, 0}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload[0], 1) << "finish refused";
    EXPECT_FALSE(rom.PatchFinished());
    std::vector<std::string> faults = rom.Faults();
    // Both faults are kept in the order they arose; the fatal check guards the two indexes below.
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_NE(faults[0].find("without the patch semaphore"), std::string::npos);
    EXPECT_NE(faults[1].find("0x000E4000 (50 bytes) not received intact"), std::string::npos);
}

// The ROM that reads 0 answers nothing; once the RAM code runs the ROM takes no download command.
TEST(RomModelState, NotRunningAnswersNothingAndRunningRamTakesNoMore)
{
    RomDownload rom(Generation::Second);
    // FwState() itself counts the reads: two calls report not running and the third reports ready.
    // An extra call anywhere before that would shift the expectations below.
    rom.Knobs().romReadyAfterReads = 2;
    std::optional<RomDownload::Reply> reply = rom.OnCommand(RomCommand(0x10, {1, 0, 0, 0}));
    ASSERT_TRUE(reply);
    // A reply marked unanswered differs from no reply at all, which the running RAM code gives at
    // the end of this test.
    EXPECT_FALSE(reply->answered);
    EXPECT_EQ(rom.FwState(), sim::fw::kStateRomNotRunning);
    EXPECT_EQ(rom.FwState(), sim::fw::kStateRomNotRunning);
    EXPECT_EQ(rom.FwState(), sim::fw::kStateRomReady);
    // The same command as before; only the state has changed, and now it is answered.
    reply = rom.OnCommand(RomCommand(0x10, {1, 0, 0, 0}));
    ASSERT_TRUE(reply && reply->answered);
    EXPECT_EQ(reply->payload[0], 2);

    const sim::fw::Image image = OneRegion();
    rom.Expect(sim::fw::ImageKind::RamCode, image);
    (void)rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000009})));
    (void)rom.OnData(image.bytes.data(), 3000);
    Start(rom);
    EXPECT_EQ(rom.FwState(), sim::fw::kStateRamRunning);
    // The region command accepted above now yields an empty optional, so the state alone causes
    // the refusal.
    EXPECT_FALSE(rom.OnCommand(RomCommand(0x01, Words({0x00900000, 3000, 0x80000009}))));
    EXPECT_FALSE(rom.OnCommand(RomCommand(0x03, Words({0, 0x88000004, 0}))));
}

}  // namespace
