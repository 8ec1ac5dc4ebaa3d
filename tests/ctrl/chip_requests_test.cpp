// The control tool's requests that reach the chip, on a device brought up by the simulated OS with its
// firmware: registers directly and through the firmware, configuration space, the indexed chip table,
// the firmware's texts and controls, the tool's value, and what runs on the device (time stamp, MAC
// address, efuse, the companion Bluetooth driver's registry values).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "kshim/host/registry.h"
#include "support/eventually.h"
#include "private_request_fixture.h"
#include "chip/our_address.h"

namespace {

using namespace ctrltest;

class ChipRequests : public PrivateRequestTest {
protected:
    Bytes Register(uint32_t address, uint32_t value = 0)
    {
        Bytes b(8);
        Put32(b, 0, address);
        Put32(b, 4, value);
        return b;
    }
    // The legacy commands of the RAM phase with this id (and extended id), in order.
    std::vector<sim::fw::LegacyCommand> Commands(uint8_t id, int ext = -1)
    {
        std::vector<sim::fw::LegacyCommand> out;
        for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
            if (c.cmdId == id && (ext < 0 || c.extCmdId == ext)) {
                out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(ChipRequests, RegistersBelowOneMegabyteAreReadAndWrittenDirectlyAtTheAlignedAddress)
{
    for (USHORT id : {0x3502, 0x3602}) {
        SCOPED_TRACE(id);
        Up(id);
        chip_->SetTranscriptCapacity(1u << 16);
        chip_->ClearTranscript();
        // Below 1 MB a chip address is its own BAR offset.
        DeviceControlRequest write = Request(0xFFFCF002, Register(0x000FFFFF, 0x12345678));
        EXPECT_EQ(write.Status(), STATUS_SUCCESS);
        EXPECT_EQ(write.Information(), 8u);
        DeviceControlRequest read = Request(0xFFFCF001, Register(0x000FFFFF));
        EXPECT_EQ(read.Status(), STATUS_SUCCESS);
        EXPECT_EQ(read.Information(), 8u);
        std::vector<std::pair<bool, uint64_t>> at;  // (write, value) of the accesses at 0xFFFFC
        for (const sim::chip::Access& a : chip_->Transcript()) {
            if (a.space == sim::chip::Access::Space::Bar && a.offset == 0x000FFFFC) {
                at.emplace_back(a.write, a.value);
            }
        }
        ASSERT_EQ(at.size(), 2u) << "the two low bits are cleared";
        EXPECT_EQ(at[0], std::make_pair(true, uint64_t{0x12345678}));
        EXPECT_FALSE(at[1].first);
        EXPECT_EQ(Get32(read.Output(), 4), static_cast<uint32_t>(at[1].second)) << "the value read is reported";
        for (const sim::fw::LegacyCommand& c : Commands(0xC0)) {
            EXPECT_NE(Get32(c.payload, 0) & 0xFFF00000u, 0u) << "nothing of these went through the firmware";
        }
        Down();
    }
}

TEST_F(ChipRequests, RegistersFromOneMegabyteUpGoThroughTheFirmwareUnlessTheModeIsDirect)
{
    Up(0x3502);
    // A write goes out as command 0xC0 (set) carrying the record; a read parks the request and the
    // firmware's register answer completes it with the value.
    EXPECT_EQ(Request(0xFFFCF002, Register(0x00100000, 0xA5A5A5A5)).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Ram().RegisterWrites().at(0x00100000), 0xA5A5A5A5u);
    DeviceControlRequest read = Request(0xFFFCF001, Register(0x00100000));
    EXPECT_EQ(read.Status(), STATUS_SUCCESS);
    EXPECT_EQ(read.Information(), 8u);
    EXPECT_EQ(Get32(read.Output(), 4), 0xA5A5A5A5u);
    std::vector<sim::fw::LegacyCommand> sent;
    for (const sim::fw::LegacyCommand& c : Commands(0xC0)) {
        if (c.payload.size() >= 4 && Get32(c.payload, 0) == 0x00100000) {
            sent.push_back(c);
        }
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].setQuery, 1);
    EXPECT_EQ(sent[1].setQuery, 0);
    EXPECT_EQ(sent[1].payload, Register(0x00100000));

    // Mode 1: every address goes to the bus.
    Bytes mode(4);
    Put32(mode, 0, 1);
    EXPECT_EQ(Request(0xFFFCF128, mode).Status(), STATUS_SUCCESS);
    chip_->Poke(0x820C0094, 0x00050000);
    DeviceControlRequest direct = Request(0xFFFCF001, Register(0x820C0094));
    EXPECT_EQ(Get32(direct.Output(), 4), 0x00050000u);
    size_t toFirmware = 0;
    for (const sim::fw::LegacyCommand& c : Commands(0xC0)) {
        toFirmware += c.payload.size() >= 4 && Get32(c.payload, 0) == 0x820C0094 ? 1 : 0;
    }
    EXPECT_EQ(toFirmware, 0u);
}

TEST_F(ChipRequests, TheCoexistenceAndChipConfigurationQueriesAreParkedUntilTheFirmwaresRecordCompletesThem)
{
    // Each query goes out as its command carrying the tool's record and parks the request; the
    // firmware's answer (event 0x7C of 476 bytes, event 0x44) completes it with the firmware's record.
    // The third generation sends the chip configuration query as a unified command, whose answer
    // carries the text back; it has no unified form of the coexistence command: nothing goes out, and
    // the parked request ends when the periodic work cancels it.
    enum class Road { Legacy, Unified, None };
    struct Case {
        USHORT id;
        uint32_t oid;
        uint8_t command;
        size_t size;
        std::vector<uint8_t> sim::fw::RamSettings::*answer;
        Road road;
    };
    const Case cases[] = {
        {0x3502, 0xFFFCF003, 0x7C, 464, &sim::fw::RamSettings::coexRecord, Road::Legacy},
        {0x3502, 0xFFFCF013, 0xCA, 328, &sim::fw::RamSettings::chipConfigAnswer, Road::Legacy},
        {0x3602, 0xFFFCF003, 0x7C, 464, &sim::fw::RamSettings::coexRecord, Road::None},
        {0x3602, 0xFFFCF013, 0xCA, 328, &sim::fw::RamSettings::chipConfigAnswer, Road::Unified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << c.oid);
        if (device_ == nullptr || Adapter()->DeviceId != c.id) {
            Down();
            Up(c.id);
        }
        // A text record (a chip configuration query is a text command): 4 zero bytes, the length, 2
        // zero bytes, the text and its end.
        Bytes query(c.size, 0);
        const char text[] = "PwrSkuEnhance_2G5G";
        query[4] = sizeof(text) - 1;
        std::memcpy(query.data() + 8, text, sizeof(text));
        Bytes answer(c.size);
        for (size_t i = 0; i < c.size; ++i) {
            answer[i] = static_cast<uint8_t>(0xFF - i);
        }
        Ram().Settings().*c.answer = answer;
        const size_t before = Commands(c.command).size();
        DeviceControlRequest r = Request(c.oid, query);
        if (c.road == Road::None) {
            EXPECT_EQ(r.Status(), STATUS_CANCELLED);
            EXPECT_EQ(r.Output(), query);
            EXPECT_EQ(Commands(c.command).size(), before);
            continue;
        }
        if (c.road == Road::Unified) {
            EXPECT_EQ(r.Status(), STATUS_SUCCESS);
            EXPECT_EQ(r.Information(), c.size);
            EXPECT_EQ(r.Output(), query) << "the text comes back";
            EXPECT_EQ(Commands(c.command).size(), before) << "no legacy command";
            continue;
        }
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        EXPECT_EQ(r.Information(), c.size);
        EXPECT_EQ(r.Output(), answer);
        std::vector<sim::fw::LegacyCommand> sent = Commands(c.command);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().setQuery, 0);
        EXPECT_EQ(sent.back().payload, query);
        // A longer buffer: the record fills its first bytes, the rest keeps what the tool wrote.
        Bytes longer = query;
        longer.resize(c.size + 36, 0xEE);
        DeviceControlRequest l = Request(c.oid, longer);
        EXPECT_EQ(l.Status(), STATUS_SUCCESS);
        EXPECT_EQ(l.Information(), c.size);
        EXPECT_TRUE(std::equal(answer.begin(), answer.end(), l.Output().begin()));
        EXPECT_EQ(l.Output().back(), 0xEE);
        // A shorter record is answered at once with the length it needs, nothing sent.
        DeviceControlRequest s = Request(c.oid, Bytes(c.size - 1));
        EXPECT_EQ(s.Status(), kOverflow);
        EXPECT_EQ(s.Information(), c.size);
        EXPECT_EQ(Commands(c.command).size(), before + 2);
    }
}

TEST_F(ChipRequests, TheSecondGenerationsReportLimitIsRaisedByARegisterWriteAndNeverLowered)
{
    AddDevice(0x3502);
    chip_->Poke(0x820C0094, 0);  // the report register's count field 0 when the bring-up reads it
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    ASSERT_EQ(Adapter()->MsduReportLimit, 26u) << "0 x 32 + 26, from the bring-up's read";
    Bytes mode(4);
    Put32(mode, 0, 1);
    Request(0xFFFCF128, mode);
    Request(0xFFFCF002, Register(0x820C0094, 0x000F0000));
    EXPECT_EQ(Adapter()->MsduReportLimit, 506u);  // 15 x 32 + 26
    Request(0xFFFCF002, Register(0x820C0094, 0x00010000));
    EXPECT_EQ(Adapter()->MsduReportLimit, 506u) << "58 is lower: kept";
    EXPECT_EQ(chip_->Peek(0x820C0094), 0x00010000u) << "the register itself is written";
}

TEST_F(ChipRequests, ConfigurationSpaceIsReadAndWrittenByOffsetAndAShortRecordIsTooSmall)
{
    Up(0x3602);
    Bytes set(8);
    Put32(set, 0, 0x70);
    Put32(set, 4, 0x00000142);
    EXPECT_EQ(Request(0xFFFCF00C, set).Status(), STATUS_SUCCESS);
    EXPECT_EQ(chip_->Config32(0x70), 0x00000142u);
    Bytes get(8);
    Put32(get, 0, 0x00);
    DeviceControlRequest r = Request(0xFFFCF00B, get);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(Get32(r.Output(), 4), chip_->Config32(0));
    DeviceControlRequest shortRecord = Request(0xFFFCF00B, Bytes(7));
    EXPECT_EQ(shortRecord.Status(), kTooSmall);
    EXPECT_EQ(shortRecord.Information(), 0u);
}

TEST_F(ChipRequests, TheChipTableEntryIsSelectedReadAndItsLinkedEntriesFollowed)
{
    Up(0x3602);
    // Index 0x85: group select 0x85, entry address 0x820C4000 | ((0x05 | 0x80) << 6) = 0x820C6140.
    constexpr uint32_t kEntry = 0x820C6140;
    chip_->Poke(kEntry, 0);
    chip_->Poke(kEntry + 4, 0x00010000);       // high half only: not valid by these words
    chip_->Poke(kEntry + 20, 0x07FF0000 | (3u << 7) | 0x11u);  // the first link (group 3, entry 0x11) only
    chip_->ClearTranscript();
    Bytes record(40, 0xEE);
    Put32(record, 24, 0x85);
    DeviceControlRequest r = Request(0xFFFCF10A, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 40u);
    const Bytes out = r.Output();
    EXPECT_EQ(Get32(out, 0), 0x820D4200u);
    EXPECT_EQ(Get32(out, 4), 0x820C4094u);
    EXPECT_EQ(Get32(out, 8), kEntry);
    EXPECT_EQ(Get32(out, 16), 0u) << "first word and low half of the second are 0";
    EXPECT_EQ(Get32(out, 20), 0u);
    std::vector<uint32_t> selects;
    for (const auto& a : chip_->AccessesTo(0x820C4094)) {
        if (a.write) {
            selects.push_back(a.value);
        }
    }
    EXPECT_EQ(selects, (std::vector<uint32_t>{0x85, 0x80000003}));
    // The linked entry is read from its own place in the window: 0x820C4000 | ((0x11 | 0x80) << 6),
    // eight words.
    for (uint32_t i = 0; i < 8; ++i) {
        size_t reads = 0;
        for (const auto& a : chip_->AccessesTo(0x820C6440 + 4 * i)) {
            reads += a.write ? 0 : 1;
        }
        EXPECT_EQ(reads, 1u) << "linked word " << i;
    }
    // A nonzero first word makes the entry valid.
    chip_->Poke(0x820C4094, 0);
    chip_->Poke(kEntry, 1);
    EXPECT_EQ(Get32(Request(0xFFFCF10A, record).Output(), 16), 1u);
}

TEST_F(ChipRequests, FirmwareTextsLogAndDebugControlsGoOutAsTheirCommands)
{
    Up(0x3502);
    Bytes text(328, 0);
    const char kText[] = "KeepFullPwr 1";
    Put32(text, 4, sizeof(kText) - 1);
    std::memcpy(text.data() + 8, kText, sizeof(kText) - 1);
    DeviceControlRequest chip = Request(0xFFFCF012, text);
    EXPECT_EQ(chip.Status(), STATUS_SUCCESS);
    EXPECT_EQ(chip.Information(), 0u) << "the counters stay 0";
    EXPECT_EQ(Ram().ChipConfigTexts().back(), kText);
    EXPECT_EQ(Request(0xFFFCF012, Bytes(327)).Status(), kOverflow) << "a record shorter than its 328 bytes";
    // A text length beyond the record's 320 text bytes is refused before anything reaches the firmware;
    // a text that fills the bytes up to its NUL still goes out.
    const size_t textsBefore = Ram().ChipConfigTexts().size();
    const size_t queriesBefore = Commands(0xCA).size();
    Bytes longText(328, 'a');
    Put32(longText, 0, 0);
    Put32(longText, 4, 321);
    EXPECT_EQ(Request(0xFFFCF012, longText).Status(), static_cast<NTSTATUS>(0xC000000DL));
    DeviceControlRequest longQuery = Request(0xFFFCF013, longText);
    EXPECT_EQ(longQuery.Status(), static_cast<NTSTATUS>(0xC000000DL)) << "refused, not parked";
    EXPECT_EQ(Commands(0xCA).size(), queriesBefore);
    EXPECT_EQ(Ram().ChipConfigTexts().size(), textsBefore);
    Put32(longText, 4, 319);
    longText[327] = 0;
    EXPECT_EQ(Request(0xFFFCF012, longText).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Ram().ChipConfigTexts().size(), textsBefore + 1);

    Bytes log(4);
    Put32(log, 0, 0x00000003);
    EXPECT_EQ(Request(0xFFFCF004, log).Status(), STATUS_SUCCESS);
    ASSERT_EQ(Commands(0xC5).size(), 1u);
    EXPECT_EQ(Commands(0xC5)[0].payload, log);

    Bytes debug(264, 0x77);
    Put32(debug, 0, 0x11);
    Put32(debug, 4, 0x2222);
    EXPECT_EQ(Request(0xFFFCF101, debug).Status(), STATUS_SUCCESS);
    bool found = false;
    for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
        if (c.payload.size() >= 8 && Get32(c.payload, 0) == 0x11 && Get32(c.payload, 4) == 0x2222) {
            found = true;
        }
    }
    EXPECT_TRUE(found) << "the software debug command carries the id and the value";
}

TEST_F(ChipRequests, TheFirmwareKeepsTheLatestCommandsItTookAsALongRunGoesOn)
{
    AddDevice(0x3502);
    Ram().Settings().keptExchanges = 8;
    ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
    Quiesce();
    // Forty software debug commands, each with a value of its own, after the bring-up's many commands.
    for (uint32_t n = 1; n <= 40; ++n) {
        Bytes debug(264, 0);
        Put32(debug, 0, 0x11);
        Put32(debug, 4, n);
        ASSERT_EQ(Request(0xFFFCF101, debug).Status(), STATUS_SUCCESS);
    }
    Quiesce();
    // The record holds the latest 8 to 15 buffers taken, the last debug command last among them.
    const std::vector<sim::fw::RamExchange> kept = Ram().Exchanges();
    EXPECT_GE(kept.size(), 8u);
    EXPECT_LT(kept.size(), 16u);
    std::vector<uint32_t> values;
    for (const sim::fw::LegacyCommand& c : Ram().RamCommands()) {
        if (c.payload.size() >= 8 && Get32(c.payload, 0) == 0x11) {
            values.push_back(Get32(c.payload, 4));
        }
    }
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), 40u);
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_EQ(values[i], values[i - 1] + 1) << "in the order taken";
    }
}

TEST_F(ChipRequests, AParkedWaitIsCompletedByTheNextFirmwareAnswer)
{
    Up(0x3502);
    // Time stands while the request is parked: after 2 s without an answer the periodic work cancels it.
    kshim::host::ClockSetManual();
    Bytes input(4);
    Put32(input, 0, 0xFFFCF100);
    const size_t commandsBefore = Ram().RamCommands().size();
    DeviceControlRequest wait = os_.SendDeviceControl(kControlLink, kPrivateRequestCode, input, 20, Bytes(20, 0x11));
    ASSERT_FALSE(wait.Wait(200)) << "parked; completed with " << std::hex << wait.Status() << " "
                                  << wait.Information();
    kshim::host::ClockSetAuto();
    EXPECT_EQ(Ram().RamCommands().size(), commandsBefore) << "nothing is sent";
    // The next register answer of the firmware completes the oldest parked request: the wait, with the
    // value at offset 4 and 8 bytes reported.
    sim::fw::EventHeader header;
    header.id = 0x05;
    Bytes answer;
    sim::fw::AppendU32(answer, 0x00200000);
    sim::fw::AppendU32(answer, 0x600DF00D);
    Ram().Raise(sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header, answer));
    ASSERT_TRUE(wait.Wait());
    EXPECT_EQ(wait.Status(), STATUS_SUCCESS);
    EXPECT_EQ(wait.Information(), 8u);
    const Bytes out = wait.Output();
    EXPECT_EQ(Get32(out, 4), 0x600DF00Du);
    EXPECT_EQ(Get32(out, 0), 0x11111111u) << "only the value is written";
}

// A parked request whose answer never comes holds the control device's queue, which takes one request
// at a time: the once-a-second periodic work cancels it (0xC0000120) once the last private request is
// 2 s old, with or without a connection, and the next request is taken again.
TEST_F(ChipRequests, AParkedWaitWithoutAnswerIsCancelledAfterTwoSecondsAndTheNextRequestIsTaken)
{
    Up(0x3502);
    Bytes input(4);
    Put32(input, 0, 0xFFFCF100);
    const int64_t sent = kshim::host::ClockNow();
    DeviceControlRequest wait = os_.SendDeviceControl(kControlLink, kPrivateRequestCode, input, 20, Bytes(20));
    ASSERT_TRUE(wait.Wait()) << "still parked";
    EXPECT_EQ(static_cast<uint32_t>(wait.Status()), 0xC0000120u);
    const int64_t waited = kshim::host::ClockNow() - sent;
    EXPECT_GE(waited, 2000 * 10000LL);
    EXPECT_LT(waited, 3100 * 10000LL) << "cancelled by the first periodic run after 2 s";
    EXPECT_EQ(Request(0xFFFCF007, Bytes(100)).Status(), STATUS_SUCCESS);
}

TEST_F(ChipRequests, TheToolsValueIsKeptUntilTheDriverUnloads)
{
    Up(0x3602);
    Bytes value(8);
    Put32(value, 0, 0x01020304);
    Put32(value, 4, 0x05060708);
    EXPECT_EQ(Request(0xFFFCF009, value).Status(), STATUS_SUCCESS);
    DeviceControlRequest r = Request(0xFFFCF008, Bytes(8));
    EXPECT_EQ(r.Output(), value);
    os_.Remove(device_);
    device_ = nullptr;
    ASSERT_TRUE(os_.Unload().clean);
    ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
    firmware_.reset();
    chip_.reset();
    Up(0x3602);
    EXPECT_EQ(Request(0xFFFCF008, Bytes(8, 0xFF)).Output(), Bytes(8, 0));
}

TEST_F(ChipRequests, TheTimeStampAndTheAddressAreReported)
{
    Up(0x3602);
    Bytes record(100, 0xAA);
    DeviceControlRequest r = Request(0xFFFCF007, record);
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Information(), 100u);
    const Bytes out = r.Output();
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 17), Bytes(17, 0xAA)) << "the first 17 bytes are not written";
    // The Wi-Fi container's time stamp: its first 14 bytes and a zero.
    const char kStamp[] = "20240517093000";
    EXPECT_EQ(std::memcmp(out.data() + 17, kStamp, 14), 0);
    EXPECT_EQ(out[31], 0);
    EXPECT_EQ(out[32], 0xAA);

    DeviceControlRequest mac = Request(0xFFFCF105, Bytes(8, 0xAA));
    EXPECT_EQ(mac.Status(), STATUS_SUCCESS);
    // The simulated 0x3602's address, as its capability report gives it.
    const std::array<uint8_t, 6> own = sim::chip::OurAddress(0x36, 0x02, 0x01);
    EXPECT_EQ(mac.Output(), (Bytes{own[0], own[1], own[2], own[3], own[4], own[5], 0xAA, 0xAA}));
    DeviceControlRequest shortMac = Request(0xFFFCF105, Bytes(7));
    EXPECT_EQ(shortMac.Status(), kOverflow);
    EXPECT_EQ(shortMac.Information(), 8u);
}

TEST_F(ChipRequests, EfuseBlocksAreReadWrittenByteWiseAndTheirFreeBlocksCounted)
{
    Up(0x3502);
    Ram().SetEfuseBlock(0x120, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // Writing address 0x123 with 0x5A at record offset 15 changes the fourth byte of block 0x120.
    Bytes write(32, 0);
    write[0] = 1;
    Put32(write, 4, 0x123);
    write[15] = 0x5A;
    DeviceControlRequest w = Request(0xFFFCF01E, write);
    EXPECT_EQ(w.Status(), STATUS_SUCCESS);
    const Bytes written = w.Output();
    EXPECT_EQ(Get32(written, 4), 0x120u) << "the block's address goes back into the record";
    const sim::fw::RamFirmware::EfuseBlock expected{0, 1, 2, 0x5A, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(Ram().EfuseBlocks().at(0x120), expected);
    EXPECT_EQ(Bytes(written.begin() + 12, written.begin() + 28), Bytes(expected.begin(), expected.end()));
    std::vector<sim::fw::LegacyCommand> sent = Commands(0xED, 0x01);
    // The bring-up read block 0x550 first (the form factor of the power-limit files).
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Get32(sent[0].payload, 0), 0x550u);
    sent.erase(sent.begin());
    EXPECT_EQ(sent[0].setQuery, 0) << "the block is read first";
    EXPECT_EQ(sent[1].setQuery, 1);
    EXPECT_EQ(sent[1].payload.size(), 24u);
    // A byte of the block's upper half: address 0x12D with 0xA5 at record offset 25 changes byte 13.
    Bytes upper(32, 0);
    upper[0] = 1;
    Put32(upper, 4, 0x12D);
    upper[25] = 0xA5;
    EXPECT_EQ(Request(0xFFFCF01E, upper).Status(), STATUS_SUCCESS);
    sim::fw::RamFirmware::EfuseBlock changed = expected;
    changed[13] = 0xA5;
    EXPECT_EQ(Ram().EfuseBlocks().at(0x120), changed);

    // A read of 0x12F reads block 0x120.
    Bytes read(32, 0);
    Put32(read, 4, 0x12F);
    const Bytes got = Request(0xFFFCF01E, read).Output();
    EXPECT_EQ(Bytes(got.begin() + 12, got.begin() + 28), Bytes(changed.begin(), changed.end()));
    EXPECT_EQ(Commands(0xED, 0x01).back().setQuery, 0);

    Ram().SetEfuseFreeBlocks(12, 34);
    Bytes free(32, 0);
    free[0] = 2;
    const Bytes blocks = Request(0xFFFCF01E, free).Output();
    EXPECT_EQ(blocks[28], 12);
    EXPECT_EQ(blocks[29], 34);
    ASSERT_EQ(Commands(0xED, 0x4F).size(), 1u);
    EXPECT_EQ(Commands(0xED, 0x4F)[0].payload, (Bytes{0, 1, 0, 0}));

    Bytes other(32, 0);
    other[0] = 7;
    const size_t before = Ram().RamCommands().size();
    EXPECT_EQ(Request(0xFFFCF01E, other).Status(), STATUS_SUCCESS);
    EXPECT_EQ(Ram().RamCommands().size(), before) << "an unknown operation sends nothing";
}

TEST_F(ChipRequests, TheBluetoothDriversValuesAreReadFromItsRegistryKey)
{
    const std::string key = "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\ZUDEVIzirerO64\\Parameters\\qzlbt";
    Up(0x3602);
    // The power table's key missing: the device mode fails first and the record stays as it was.
    DeviceControlRequest missing = Request(0x0FFFC210, Bytes(104, 0xAA));
    EXPECT_NE(missing.Status(), STATUS_SUCCESS);
    EXPECT_EQ(missing.Output(), Bytes(104, 0xAA));

    const char* names[] = {"normal_ble_default_tx_pwr", "normal_ble_default_tx_pwr_2m", "normal_ble_lr_s2",
                           "normal_ble_lr_s8", "normal_br_edr_pwr_mode", "normal_edr_max_tx_pwr",
                           "tablet_ble_default_tx_pwr", "tablet_ble_default_tx_pwr_2m", "tablet_ble_lr_s2",
                           "tablet_ble_lr_s8", "tablet_br_edr_pwr_mode", "tablet_edr_max_tx_pwr", "device_mode"};
    for (uint8_t i = 0; i < 13; ++i) {
        // Values longer than 8 bytes: only their first 8 reach the record.
        kshim::host::RegistrySetBinary(key + "\\power_table", names[i], Bytes(12, static_cast<uint8_t>(0x10 + i)));
    }
    DeviceControlRequest table = Request(0x0FFFC210, Bytes(110, 0xAA));
    EXPECT_EQ(table.Status(), STATUS_SUCCESS);
    EXPECT_EQ(table.Information(), 110u) << "the counters take the whole record";
    const Bytes out = table.Output();
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(Bytes(out.begin() + 8 * i, out.begin() + 8 * i + 8), Bytes(8, static_cast<uint8_t>(0x10 + i))) << i;
    }
    EXPECT_EQ(Bytes(out.begin() + 104, out.end()), Bytes(6, 0xAA));
    // One value missing in the middle: the earlier offsets are written, the later ones are not.
    ASSERT_TRUE(kshim::host::RegistryDeleteValue(key + "\\power_table", names[5]));
    const Bytes partial = Request(0x0FFFC210, Bytes(104, 0xAA)).Output();
    EXPECT_EQ(partial[96], 0x1C) << "device mode first";
    EXPECT_EQ(partial[32], 0x14);
    EXPECT_EQ(partial[40], 0xAA);
    EXPECT_EQ(partial[88], 0xAA);

    // The firmware version text: at most 255 bytes, the rest of the record's 255 cleared.
    kshim::host::RegistrySetString(key, "FWVer", "bt-2.1.7");
    DeviceControlRequest version = Request(0x0FFFC20D, Bytes(300, 0xAA));
    EXPECT_EQ(version.Status(), STATUS_SUCCESS);
    const Bytes text = version.Output();
    EXPECT_EQ(text[0], 'b');  // the text as stored: UTF-16
    EXPECT_EQ(text[2], 't');
    EXPECT_EQ(text[254], 0);
    EXPECT_EQ(text[255], 0xAA);
    kshim::host::RegistrySetBinary(key, "FWVer", Bytes(400, 0x41));
    const Bytes longText = Request(0x0FFFC20D, Bytes(255)).Output();
    EXPECT_EQ(longText, Bytes(255, 0x41)) << "a longer value is cut at 255 bytes";
}

// A chip configuration query whose answer the firmware loses: the command waits its 10 s, the driver
// recovers the firmware and the same query asked again is answered. With three answers lost, the
// recovery's own bring-up loses one on the control thread while the 100 ms heartbeat keeps posting: the
// recovery that time-out asks for still finds an internal-command record, runs, and the device comes back.
TEST_F(ChipRequests, AQueryWhoseAnswerIsLostIsFollowedByARecoveryAfterWhichTheSameQueryIsAnswered)
{
    struct Case {
        USHORT id;
        unsigned lost;
    };
    const Case cases[] = {{0x3502, 1}, {0x3602, 1}, {0x3502, 3}, {0x3602, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << std::dec << ", answers lost " << c.lost);
        Down();
        Up(c.id);
        kshim::host::ClockSetAuto();
        MP_ADAPTER* a = Adapter();
        Bytes query(328, 0);
        const char text[] = "PwrSkuEnhance_2G5G";
        query[4] = sizeof(text) - 1;
        std::memcpy(query.data() + 8, text, sizeof(text));
        Bytes answer(328);
        for (size_t i = 0; i < answer.size(); ++i) {
            answer[i] = static_cast<uint8_t>(0xFF - i);
        }
        Ram().Settings().chipConfigAnswer = answer;
        Ram().Arm(sim::fw::Knob::Drop, sim::fw::kAnyCommand, c.lost);
        Ram().Unified().Arm(sim::fw::Knob::Drop, sim::fw::kAnyCommand, c.lost);
        DeviceControlRequest lost = Request(0xFFFCF013, query);
        EXPECT_NE(lost.Status(), STATUS_SUCCESS);
        const auto idle = [&] {
            return __atomic_load_n(&a->Recovery.RecoveryL05Count, __ATOMIC_ACQUIRE) >= 1 &&
                   __atomic_load_n(&a->Recovery.L05StartTime, __ATOMIC_ACQUIRE) == 0 &&
                   __atomic_load_n(&a->Recovery.FwRecoveryState, __ATOMIC_ACQUIRE) == 0 &&
                   __atomic_load_n(&a->FwCmd.CmdTimeout, __ATOMIC_ACQUIRE) == 0 &&
                   __atomic_load_n(&a->FwCmd.RecoveryInProgress, __ATOMIC_ACQUIRE) == 0;
        };
        // Recovered for good: idle, and still idle with no further recovery once a command's 10 s wait
        // has passed (a lost answer of a command sent just before would otherwise start another).
        bool recovered = false;
        for (int round = 0; round < 4 && !recovered; ++round) {
            if (!qzl_test::Eventually(idle, 20000)) {
                break;
            }
            const unsigned count = __atomic_load_n(&a->Recovery.RecoveryL05Count, __ATOMIC_ACQUIRE);
            const int64_t from = kshim::host::ClockNow();
            recovered = qzl_test::Eventually([&] { return idle() && kshim::host::ClockNow() - from > 11 * 10000000LL; },
                                             20000) &&
                        __atomic_load_n(&a->Recovery.RecoveryL05Count, __ATOMIC_ACQUIRE) == count;
        }
        ASSERT_TRUE(recovered) << "L0.5 count " << unsigned(a->Recovery.RecoveryL05Count) << ", state "
                               << unsigned(a->Recovery.FwRecoveryState) << ", time-out " << unsigned(a->FwCmd.CmdTimeout)
                               << ", in progress " << unsigned(a->FwCmd.RecoveryInProgress);
        if (c.lost == 1) {
            EXPECT_EQ(a->Recovery.RecoveryL05Count, 1u);
        }
        Quiesce();
        DeviceControlRequest again = Request(0xFFFCF013, query);
        EXPECT_EQ(again.Status(), STATUS_SUCCESS);
        EXPECT_EQ(again.Information(), 328u);
        // The second generation's legacy query returns the firmware's record; the third generation's
        // unified one gives the text back.
        EXPECT_EQ(again.Output(), c.id == 0x3502 ? answer : query);
    }
}

// An assert dump from the firmware: one marked as the Bluetooth dump ("bt_coredump" and its NUL, with
// "EnableBtCoredumpExport" at its default 1) first tells the firmware to switch the Bluetooth control
// off (extended command 0xBF, value 0); a Wi-Fi dump sends no such command.
TEST_F(ChipRequests, ABluetoothAssertDumpSwitchesTheBluetoothControlOffAndAWifiDumpDoesNot)
{
    struct Case {
        std::string text;
        bool bluetooth;
    };
    const Case cases[] = {{std::string("bt_coredump", 12) + "bt memory", true}, {"wifi memory", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bluetooth);
        Up(0x3502);
        sim::fw::EventHeader header;
        header.id = 0xF0;
        Ram().Raise(sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header, Bytes(c.text.begin(), c.text.end())));
        if (c.bluetooth) {
            ASSERT_TRUE(qzl_test::Eventually([&] { return !Commands(0xED, 0xBF).empty(); }));
        }
        Quiesce();
        const std::vector<sim::fw::LegacyCommand> sent = Commands(0xED, 0xBF);
        ASSERT_EQ(sent.size(), c.bluetooth ? 1u : 0u);
        if (c.bluetooth) {
            ASSERT_FALSE(sent[0].payload.empty());
            EXPECT_EQ(sent[0].payload[0], 0) << "switched off";
        }
        Down();
    }
}

// An assert dump whose pieces keep coming while the device is removed: the receive path still takes
// them while the teardown releases the dump's end timer and closes its file. The removal completes,
// the driver unloads clean and no file is left open (the fixture's teardown checks both).
TEST_F(ChipRequests, AnAssertDumpThatGoesOnDuringTheRemovalLeavesNothingBehind)
{
    Up(0x3502);
    sim::fw::EventHeader header;
    header.id = 0xF0;
    const std::string piece = "wifi memory";
    const std::vector<uint8_t> event =
        sim::fw::EncodeRamEvent(sim::chip::Generation::Second, header, Bytes(piece.begin(), piece.end()));
    Ram().Raise(event);
    std::atomic<bool> stop{false};
    std::thread firmware([&] {
        while (!stop.load()) {
            Ram().Raise(event);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    os_.Remove(device_);
    device_ = nullptr;
    stop.store(true);
    firmware.join();
    EXPECT_EQ(kshim::host::FilesOpenHandles(), 0u);
}

}  // namespace
