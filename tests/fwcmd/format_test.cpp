// The legacy command format: golden bytes of the transmit descriptor and the command header per
// chip group and firmware phase, the ring each message is meant for, sequence numbers, and the
// simulated firmware's reading of what the driver writes.
#include <array>

#include "fwcmd_fixture.h"

namespace fwcmdtest {
namespace {

// One send and the exact bytes it must produce. The driver's message is a 32-byte transmit
// descriptor, a 32-byte command header, then the payload, so offsets in the header array are
// message offsets minus 32.
struct GoldenCase {
    const char* name;
    USHORT device;
    UCHAR inRam;
    UCHAR cmdId;
    UCHAR cmdClass;
    // Reaches byte 41 in just two rows, both class 0xED: Arvel2xRamExtendedQuery and
    // OlderRomExtended. Elsewhere the byte must stay 0 even when an id is passed, as with 0x09 in
    // Arvel2xRamDownloadClass.
    UCHAR extCmdId;
    // Shows up in byte 38 in the RAM rows; the ROM rows expect 0 there even when 1 is passed.
    UCHAR setQuery;
    std::vector<uint8_t> payload;
    // Byte 0 counts the whole message: 64 plus the payload, so 24 payload bytes give 88, or 0x58.
    std::array<uint8_t, 8> txd;      // bytes 0-7 of the transmit descriptor; 8-31 are 0
    // Byte 32 counts header plus payload, so 4 payload bytes give 36, or 0x24; the 0x3404 ROM rows
    // expect 0 instead. Byte 36 is the command id and byte 39 the sequence number, both 0 for
    // download data even when an id such as 0x55 is passed.
    std::array<uint8_t, 12> header;  // bytes 32-43; 44-63 are 0
    // On 0x3404 every ROM-phase row expects the download ring; on the other two devices only class
    // 0xEE does.
    ULONG ring;
};

// Counting bytes make a shifted or reordered payload visible. Values wrap past 0xFF; Bytes(8,
// 0x80) yields 0x80 to 0x87.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

std::vector<uint8_t> FormFactorQuery()
{
    std::vector<uint8_t> p(24, 0);
    p[0] = 0x50;
    p[1] = 0x05;
    return p;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the struct's raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

const GoldenCase kGolden[] = {
    {"Arvel2xRomSemaphore", 0x3502, 0, 0x10, 0x10, 0, 1, {1, 0, 0, 0},
     {0x44, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00},
     {0x24, 0x00, 0x00, 0x00, 0x10, 0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel2xRomEmptyPayload", 0x3502, 0, 0x02, 0x02, 0, 1, {},
     {0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00},
     {0x20, 0x00, 0x00, 0x00, 0x02, 0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel2xRamExtendedQuery", 0x3502, 1, 0xED, 0xED, 0x01, 0, FormFactorQuery(),
     {0x58, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00},
     {0x38, 0x00, 0x00, 0x80, 0xED, 0xA0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel2xRamSet", 0x3502, 1, 0x04, 0xED, 0, 1, {1, 0, 0, 0},
     {0x44, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00},
     {0x24, 0x00, 0x00, 0x80, 0x04, 0xA0, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel2xRamDownloadClass", 0x3502, 1, 0x04, 0x10, 0x09, 1, {1, 0, 0, 0},
     {0x44, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00},
     {0x24, 0x00, 0x00, 0x00, 0x04, 0xA0, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel3xRomLogBase", 0x3602, 0, 0x21, 0x03, 0, 0, LogBaseQueryPayload(),
     {0x54, 0x00, 0x00, 0x41, 0x00, 0x40, 0x00, 0x00},
     {0x34, 0x00, 0x00, 0x00, 0x21, 0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel3xRomExtendedKeepsNoExtId", 0x3602, 0, 0xED, 0xED, 0x01, 1, {9, 9},
     {0x42, 0x00, 0x00, 0x41, 0x00, 0x40, 0x00, 0x00},
     {0x22, 0x00, 0x00, 0x00, 0xED, 0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_COMMAND},
    {"Arvel3xDownloadData", 0x3602, 0, 0x55, 0xEE, 0, 1, Bytes(16),
     {0x50, 0x00, 0x80, 0x41, 0x00, 0x40, 0x00, 0x00},
     {0x30, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_DOWNLOAD},
    {"Arvel2xDownloadData", 0x3502, 0, 0x00, 0xEE, 0, 1, Bytes(8, 0x80),
     {0x48, 0x00, 0x80, 0x01, 0x00, 0x00, 0x01, 0x00},
     {0x28, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_DOWNLOAD},
    {"OlderRomSemaphore", 0x3404, 0, 0x10, 0x10, 0, 1, {1, 0, 0, 0},
     {0x44, 0x00, 0x00, 0x80, 0x00, 0xA0, 0x00, 0x02},
     {0x00, 0x00, 0x00, 0x00, 0x10, 0xA0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_DOWNLOAD},
    {"OlderRomExtended", 0x3404, 0, 0xED, 0xED, 0x07, 1, {1, 2},
     {0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x80, 0xED, 0x00, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00}, FW_CMD_RING_DOWNLOAD},
    {"OlderRomDownloadData", 0x3404, 0, 0x00, 0xEE, 0, 1, Bytes(4),
     {0x44, 0x00, 0x00, 0xF8, 0x00, 0xA0, 0x00, 0x03},
     {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, FW_CMD_RING_DOWNLOAD},
    {"OlderRam", 0x3404, 1, 0x04, 0xED, 0, 1, {1, 0, 0, 0},
     {0x44, 0x00, 0x00, 0x80, 0x00, 0xA0, 0x00, 0x02},
     {0x24, 0x00, 0x00, 0x80, 0x04, 0xA0, 0x01, 0x01, 0x00, 0x00, 0x03, 0x00}, FW_CMD_RING_COMMAND},
};

class GoldenTest : public FwCmdFixture, public ::testing::WithParamInterface<GoldenCase> {};

// Row names become test names, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenTest, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(GoldenTest, MessageBytesAndRing)
{
    const GoldenCase& c = GetParam();
    SetUpDevice(c.device);
    RamCodeRuns(c.inRam != 0);
    chipMode_ = ChipMode::Silent;
    KIRQL old;
    // The send runs at DISPATCH_LEVEL, where a thread must not block; the IRQL is lowered again
    // before the test waits for the hand-over.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NTSTATUS status = QzCmdSendSetQuery(port0_, c.cmdId, c.cmdClass, c.extCmdId, c.setQuery, 8,
                                        c.payload.empty() ? nullptr : c.payload.data(),
                                        static_cast<USHORT>(c.payload.size()), nullptr, 0, 0);
    KeLowerIrql(old);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_TRUE(WaitHandedOver(1));
    HandedOver sent = HandedOverMessages()[0];

    // Starting from zeros also checks the bytes the row leaves out, 8-31 and 44-63. Comparing
    // whole vectors fixes the length too, so padding after the payload would fail.
    std::vector<uint8_t> expected(64, 0);
    std::copy(c.txd.begin(), c.txd.end(), expected.begin());
    std::copy(c.header.begin(), c.header.end(), expected.begin() + 32);
    expected.insert(expected.end(), c.payload.begin(), c.payload.end());
    EXPECT_EQ(sent.bytes, expected);
    EXPECT_EQ(sent.ringSelector, c.ring);
    EXPECT_EQ(sent.cmdClass, c.cmdClass);

    // What the firmware reads of it on the ring it fetches from.
    if (c.cmdClass != FW_CMD_CLASS_DOWNLOAD_DATA) {
        std::string why;
        auto decoded = sim::fw::DecodeLegacyCommand(generation_, sent.bytes.data(), sent.bytes.size(), &why);
        ASSERT_TRUE(decoded) << why;
        EXPECT_EQ(decoded->cmdId, c.cmdId);
        EXPECT_EQ(decoded->payload, c.payload);
        // The first numbered command of a new fixture carries 1, matching byte 39 in the rows.
        EXPECT_EQ(decoded->seq, 1);
    }
}

TEST_F(FwCmdFixture, SequenceNumbersRunOneToNinetyNineAndSkipDownloadData)
{
    SetUpDevice(0x3502);
    for (int i = 0; i < 99; ++i) {
        ASSERT_EQ(Send(0x04, 0x10, 8, {1, 0, 0, 0}), STATUS_SUCCESS) << i;
    }
    ASSERT_EQ(Send(0x00, FW_CMD_CLASS_DOWNLOAD_DATA, 8, {1, 2, 3, 4}), STATUS_SUCCESS);
    ASSERT_EQ(Send(0x04, 0x10, 8, {1, 0, 0, 0}), STATUS_SUCCESS);
    std::vector<HandedOver> sent = HandedOverMessages();
    // Must stop the test on a mismatch, since the checks below index up to 100.
    ASSERT_EQ(sent.size(), 101u);
    for (int i = 0; i < 99; ++i) {
        // Byte 39 is header byte 7. Index 0 carries 1 and index 98 carries 99, the last value
        // before the wrap.
        EXPECT_EQ(sent[i].bytes[39], i + 1);
    }
    EXPECT_EQ(sent[99].bytes[39], 0) << "download data carries no sequence number";
    // Had the download data used up a number, this command would carry 2.
    EXPECT_EQ(sent[100].bytes[39], 1) << "the 100th numbered command starts again at 1";
    EXPECT_EQ(Rom().commandsSeen(), 101u);
}

}  // namespace
}  // namespace fwcmdtest
