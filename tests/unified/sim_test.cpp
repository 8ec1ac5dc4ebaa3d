// The simulated RAM code's side of the unified format: what it accepts as a unified command, what it
// refuses, and how it answers the bring-up's commands.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fw/unified_cmd.h"
#include "fw/unified_events.h"
#include "fw/unified_ram.h"

namespace unifiedtest {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A well-formed unified command buffer as the driver writes it.
Bytes Command(uint8_t id, uint8_t option, const Bytes& payload, uint8_t seq = 7)
{
    Bytes b(48, 0);
    const uint32_t w0 = static_cast<uint32_t>(48 + payload.size()) | (1u << 24) | (1u << 30);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(w0 >> (8 * i));
    b[5] = 0x40;  // word 1 bit 14
    Put16(b, 32, static_cast<uint32_t>(16 + payload.size()));
    b[34] = id;
    b[37] = 0xA0;
    b[39] = seq;
    b[43] = option;
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(UnifiedCommandDecode, WellFormedCommandGivesItsFixedPartAndTlvs)
{
    const Bytes payload = {9, 0, 0, 0, 0x03, 0x00, 0x04, 0x00, 0x02, 0x00, 0x06, 0x00, 0xAA, 0xBB};
    std::string why;
    auto c = sim::fw::DecodeUnifiedCommand(Command(0x0E, 2, payload).data(), 48 + payload.size(), &why);
    ASSERT_TRUE(c) << why;
    EXPECT_EQ(c->cmdId, 0x0E);
    EXPECT_EQ(c->seq, 7);
    EXPECT_TRUE(c->Query());
    EXPECT_EQ(c->fixed, (Bytes{9, 0, 0, 0}));
    ASSERT_EQ(c->tlvs.size(), 2u);
    EXPECT_EQ(c->tlvs[0].tag, 3);
    EXPECT_TRUE(c->tlvs[0].value.empty());
    EXPECT_EQ(c->tlvs[1].value, (Bytes{0xAA, 0xBB}));
}

TEST(UnifiedCommandDecode, BuffersThatBreakARuleAreRefusedWithTheirReason)
{
    const Bytes good = Command(0x0F, 6, {0, 0, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0});
    struct Row {
        const char* why;
        std::function<void(Bytes&)> spoil;
    };
    const Row rows[] = {
        {"shorter than descriptor and unified header", [](Bytes& b) { b.resize(47); }},
        {"not a unified header", [](Bytes& b) { b[43] = 0; }},
        {"option byte is none of query, set, set with answer", [](Bytes& b) { b[43] = 3; }},
        {"descriptor word 0 lacks bit 24 or 30", [](Bytes& b) { b[3] = 0x01; }},
        {"descriptor word 1 lacks bit 14", [](Bytes& b) { b[5] = 0; }},
        {"header packet type is not 0xA0", [](Bytes& b) { b[37] = 0; }},
        {"descriptor length differs from the buffer", [](Bytes& b) { b[0] += 1; }},
        {"header length differs from the buffer", [](Bytes& b) { b[32] += 4; }},
        {"command id wider than a byte", [](Bytes& b) { b[35] = 1; }},
        {"sequence number outside 1..99", [](Bytes& b) { b[39] = 0; }},
        {"payload shorter than its fixed part", [](Bytes& b) { b.resize(50); b[0] = 50; b[32] = 18; }},
        {"bytes after the last TLV", [](Bytes& b) { b.resize(62); b[0] = 62; b[32] = 30; }},
        {"TLV shorter than its header", [](Bytes& b) { b[54] = 2; }},
        {"TLV past the payload's end", [](Bytes& b) { b[54] = 9; }},
    };
    for (const Row& r : rows) {
        Bytes b = good;
        r.spoil(b);
        std::string why;
        EXPECT_FALSE(sim::fw::DecodeUnifiedCommand(b.data(), b.size(), &why)) << r.why;
        EXPECT_EQ(why, r.why);
    }
}

TEST(UnifiedRam, MalformedBufferGetsTheSentReportOnly)
{
    sim::fw::UnifiedRamFirmware fw;
    Bytes b = Command(0x0E, 2, {0, 0, 0, 0, 3, 0, 2, 0});
    sim::fw::UnifiedAnswer answer = fw.Consume(b.data(), b.size());
    EXPECT_TRUE(answer.dmaDone);
    EXPECT_TRUE(answer.events.empty());
    EXPECT_EQ(answer.note, "not a unified command: TLV shorter than its header");
    EXPECT_EQ(fw.Record().malformed, 1u);
}

TEST(UnifiedRam, CapabilityAnswerCarriesTheCommandsSequenceNumber)
{
    sim::fw::UnifiedRamFirmware fw;
    Bytes b = Command(0x0E, 2, {0, 0, 0, 0, 3, 0, 4, 0}, 42);
    sim::fw::UnifiedAnswer answer = fw.Consume(b.data(), b.size());
    ASSERT_EQ(answer.events.size(), 1u);
    const Bytes& e = answer.events[0];
    ASSERT_GE(e.size(), 32u + 16u);
    EXPECT_EQ(e[32 + 4], 0x43);
    EXPECT_EQ(e[32 + 5], 42);
    EXPECT_EQ(e[32 + 6], 0x02);
    // The first record is the MAC address.
    EXPECT_EQ(e[32 + 16], 0x07);
    EXPECT_EQ(e[32 + 18], 10);
}

TEST(UnifiedRam, BufferBinPiecesAddUpAndAreComparedWithTheImage)
{
    auto piece = [](uint8_t pieceByte, const Bytes& data) {
        Bytes v = {1, pieceByte, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
        v.insert(v.end(), data.begin(), data.end());
        v.resize(4 + 1024, 0);
        Bytes payload = {0, 0, 0, 0, 2, 0, 0, 0};
        Put16(payload, 6, static_cast<uint32_t>(v.size() + 4));
        payload.insert(payload.end(), v.begin(), v.end());
        return Command(0x2D, 7, payload);
    };
    Bytes image(1024 + 3);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    for (bool spoil : {false, true}) {
        sim::fw::UnifiedRamFirmware fw;
        fw.Settings().expectedBufferBin = image;
        Bytes first(image.begin(), image.begin() + 1024);
        Bytes second(image.begin() + 1024, image.end());
        if (spoil) second[1] ^= 1;
        Bytes b = piece(0x21, first);
        EXPECT_EQ(fw.Consume(b.data(), b.size()).events.size(), 1u);
        EXPECT_FALSE(fw.Record().bufferBinComplete);
        b = piece(0x25, second);
        sim::fw::UnifiedAnswer answer = fw.Consume(b.data(), b.size());
        EXPECT_TRUE(fw.Record().bufferBinComplete);
        EXPECT_EQ(fw.Record().bufferBinMatches, !spoil);
        ASSERT_EQ(answer.events.size(), 1u);
        EXPECT_EQ(answer.events[0][32 + 4], 0x48);
        EXPECT_EQ(answer.events[0][32 + 20], spoil ? 1 : 0);
    }
}

// The record of what the RAM code was given can be forgotten (a long-running sender does so after each
// step); what the RAM code holds stays: a register written before reads back after it.
TEST(UnifiedRam, ClearingTheRecordForgetsWhatWasGivenAndKeepsTheState)
{
    sim::fw::UnifiedRamFirmware fw;
    // A chip-configuration text (0x0E tag 2: {4 bytes, u16 length, 2 reserved, the text}).
    const Bytes text = Command(0x0E, sim::fw::kUniOptionSet,
                               {0, 0, 0, 0, 2, 0, 17, 0, 0, 0, 0, 0, 5, 0, 0, 0, 'L', 'E', 'D', 'O', 'n'});
    // A register write (0x0D tag 0: {address, value}) and the query of the same register.
    const Bytes write = Command(0x0D, sim::fw::kUniOptionSet,
                                {0, 0, 0, 0, 0, 0, 12, 0, 0x00, 0xC8, 0x0C, 0x82, 0x00, 0xC2, 0x03, 0x00});
    const Bytes read = Command(0x0D, sim::fw::kUniOptionQuery,
                               {0, 0, 0, 0, 0, 0, 12, 0, 0x00, 0xC8, 0x0C, 0x82, 0, 0, 0, 0});
    // A dual-band setting (0x28 tag 0, byte 0 the state).
    const Bytes dbdc = Command(0x28, sim::fw::kUniOptionSet, {0, 0, 0, 0, 0, 0, 8, 0, 1, 0, 0, 0});
    for (const Bytes* b : {&text, &write, &dbdc}) {
        (void)fw.Consume(b->data(), b->size());
    }
    EXPECT_EQ(fw.Record().chipConfigTexts, (std::vector<std::string>{"LEDOn"}));
    EXPECT_EQ(fw.Record().registerWrites.size(), 1u);
    EXPECT_EQ(fw.Record().dbdcSettings, (Bytes{1}));

    fw.ClearRecord();
    EXPECT_TRUE(fw.Record().chipConfigTexts.empty());
    EXPECT_TRUE(fw.Record().registerWrites.empty());
    EXPECT_TRUE(fw.Record().dbdcSettings.empty());
    EXPECT_EQ(fw.Record().commands, 3u);
    EXPECT_EQ(fw.Record().dbdcState, 1);
    ASSERT_EQ(fw.Record().registers.count(0x820CC800u), 1u);
    EXPECT_EQ(fw.Record().registers.at(0x820CC800u), 0x0003C200u);
    sim::fw::UnifiedAnswer answer = fw.Consume(read.data(), read.size());
    ASSERT_EQ(answer.events.size(), 1u);
    const Bytes& e = answer.events[0];
    EXPECT_EQ(e[32 + 4], 0x06);
    ASSERT_GE(e.size(), 8u);
    EXPECT_EQ(Bytes(e.end() - 8, e.end()), (Bytes{0x00, 0xC8, 0x0C, 0x82, 0x00, 0xC2, 0x03, 0x00}));
}

// The eFuse commands: a block written reads back (event 0x48, kind 2 at byte 16, the 16 data bytes at
// 60-75, the command's sequence number), a block never written reads as zeros, the free-block query
// answers the chip's two values at bytes 20 and 22.
TEST(UnifiedRam, EfuseBlocksAreWrittenReadAndCounted)
{
    sim::fw::UnifiedRamFirmware fw;
    fw.Settings().efuseFreeBlocks = {0x2A, 0x15};
    // 0x2D tag 1 {u32 address, 4 bytes, 16 data bytes}
    auto access = [](uint8_t option, uint8_t addressLow, uint8_t fill, uint8_t seq) {
        Bytes v = {0, 0, 0, 0, 1, 0, 28, 0, addressLow, 0x02, 0, 0, 0, 0, 0, 0};
        for (uint8_t i = 0; i < 16; ++i) v.push_back(static_cast<uint8_t>(fill + i));
        return Command(0x2D, option, v, seq);
    };
    struct Case {
        Bytes command;
        uint8_t kind;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // (event byte, value)
    };
    const Case cases[] = {
        {access(sim::fw::kUniOptionSetAnswer, 0x30, 0xA0, 11), 2, {{60, 0xA0}, {67, 0xA7}, {75, 0xAF}}},
        {access(sim::fw::kUniOptionQuery, 0x30, 0x00, 12), 2, {{60, 0xA0}, {75, 0xAF}}},
        {access(sim::fw::kUniOptionQuery, 0x40, 0x55, 13), 2, {{60, 0x00}, {75, 0x00}}},
        {Command(0x2D, sim::fw::kUniOptionQuery, {0, 0, 0, 0, 3, 0, 8, 0, 0, 1, 0, 0}, 14), 1, {{20, 0x2A}, {22, 0x15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command[39]));
        sim::fw::UnifiedAnswer answer = fw.Consume(c.command.data(), c.command.size());
        ASSERT_EQ(answer.events.size(), 1u);
        const Bytes& e = answer.events[0];
        EXPECT_EQ(e[32 + 4], 0x48);
        EXPECT_EQ(e[32 + 5], c.command[39]);
        ASSERT_GT(e.size(), 32u + c.bytes.back().first);
        EXPECT_EQ(e[32 + 16], c.kind);
        for (const auto& [at, value] : c.bytes) {
            EXPECT_EQ(e[32 + at], value) << "event byte " << at;
        }
    }
    EXPECT_EQ(fw.Record().efuse.size(), 2u);
}

// The spatial-reuse queries of tags 0xC0 and 0xCB are answered with event 0x25 carrying the query's tag
// at byte 28 and the chip's report from byte 32; the setting of tag 0xCA is not.
TEST(UnifiedRam, SpatialReuseQueriesAreAnsweredWithTheReport)
{
    sim::fw::UnifiedRamFirmware fw;
    for (uint8_t i = 0; i < 24; ++i) fw.Settings().spatialReuse.push_back(static_cast<uint8_t>(0x60 + i));
    auto query = [](uint8_t tag, uint8_t length) {
        Bytes v = {0, 0, 0, 0, tag, 0, length, 0};
        v.resize(4 + length, 0);
        return Command(0x25, sim::fw::kUniOptionQuery, v, 21);
    };
    for (uint8_t tag : {uint8_t{0xC0}, uint8_t{0xCB}}) {
        SCOPED_TRACE(static_cast<int>(tag));
        Bytes b = query(tag, tag == 0xC0 ? 24 : 28);
        sim::fw::UnifiedAnswer answer = fw.Consume(b.data(), b.size());
        ASSERT_EQ(answer.events.size(), 1u);
        const Bytes& e = answer.events[0];
        EXPECT_EQ(e[32 + 4], 0x25);
        EXPECT_EQ(e[32 + 5], 21);
        ASSERT_GE(e.size(), 32u + 56u);
        EXPECT_EQ(e[32 + 16], tag);
        EXPECT_EQ(e[32 + 28], tag);
        EXPECT_EQ(e[32 + 29], 0);
        EXPECT_EQ(e[32 + 32], 0x60);
        EXPECT_EQ(e[32 + 55], 0x77);
    }
    Bytes setting = query(0xCA, 24);
    EXPECT_TRUE(fw.Consume(setting.data(), setting.size()).events.empty());
}

TEST(UnifiedRam, DroppedAnswerStillGetsTheSentReport)
{
    sim::fw::UnifiedRamFirmware fw;
    fw.Arm(sim::fw::Knob::Drop, 0x0E);
    Bytes b = Command(0x0E, 2, {0, 0, 0, 0, 3, 0, 4, 0});
    sim::fw::UnifiedAnswer answer = fw.Consume(b.data(), b.size());
    EXPECT_TRUE(answer.dmaDone);
    EXPECT_TRUE(answer.events.empty());
    // The knob was used up: the next query is answered.
    EXPECT_EQ(fw.Consume(b.data(), b.size()).events.size(), 1u);
}

}  // namespace
}  // namespace unifiedtest
