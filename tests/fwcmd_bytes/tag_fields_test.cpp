// The unified tags of the station record, the BSS information and the beamforming actions carry their
// legacy bytes at the places the firmware reads them: a legacy payload of distinct bytes goes in, and
// each tag field is checked against the legacy bytes it comes from.
#include "fwcmd_bytes/fwcmds_fixture.h"

namespace fwcmdstest {
namespace {

// A byte that differs from its neighbours and is nonzero everywhere.
uint8_t Marker(size_t offset) { return static_cast<uint8_t>((offset * 7 + 3) & 0xFF) | 0x01; }

// Byte i holds Marker(i), which gives 3, 11, 17, 25 for offsets 0 to 3, so a tag field taken one
// byte too early or too late fails to match. As no marker is zero, a copied byte also differs from
// one left at zero.
Bytes MarkedPayload(size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) {
        b[i] = Marker(i);
    }
    return b;
}

// `count` bytes of tag `tag`'s value (after its 4-byte header) from `at` equal the legacy bytes from
// `legacy`.
struct FieldRow {
    const char* what;
    uint16_t tag;
    size_t at;
    size_t legacy;
    size_t count;
};

// Compares slices: a row with tag 0x0A, at 6, legacy 64 and count 2 matches value bytes 6 and 7
// against legacy bytes 64 and 65. A missing tag or a short value ends only this helper, and the
// calling test goes on with its own checks. Only the value's length is tested here, so each row
// must stay within the legacy payload.
void ExpectFields(const sim::fw::UnifiedCommand& cmd, const Bytes& legacy, const FieldRow* rows, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const FieldRow& r = rows[i];
        const sim::fw::UniTlv* t = cmd.Find(r.tag);
        ASSERT_NE(t, nullptr) << r.what;
        ASSERT_LE(r.at + r.count, t->value.size()) << r.what;
        EXPECT_EQ(Bytes(t->value.begin() + r.at, t->value.begin() + r.at + r.count),
                  Bytes(legacy.begin() + r.legacy, legacy.begin() + r.legacy + r.count))
            << r.what;
    }
}

class TagFieldsTest : public FwCmdsTest {};

TEST_F(TagFieldsTest, StationRecordTagsCarryTheirLegacyBytes)
{
    SetUpChip(kThirdGen);
    Bytes legacy = MarkedPayload(236);
    legacy[1] = 0x42;   // a group owner's client: connection type 0x20002
    legacy[12] = 0;
    legacy[13] = 0xC1;  // bit 6 or 7: the two aggregation words are whole u16s
    legacy[54] = 5;
    ASSERT_EQ(Send(0x13, 8, legacy), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    const FieldRow rows[] = {
        {"basic: legacy byte 18", 0x00, 5, 18, 1},
        {"basic: u16 at 8", 0x00, 6, 8, 2},
        {"basic: peer address", 0x00, 8, 2, 6},
        {"HT: information and extended capabilities", 0x09, 0, 40, 4},
        {"VHT: capability information", 0x0A, 0, 56, 4},
        {"VHT: receive MCS map", 0x0A, 4, 60, 2},
        {"VHT: transmit MCS map", 0x0A, 6, 64, 2},
        {"HE: MAC and PHY capabilities", 0x19, 0, 136, 17},
        {"HE: MCS map up to 80 MHz", 0x19, 18, 156, 2},
        {"HE: MCS map 160 MHz", 0x19, 20, 160, 2},
        {"HE: MCS map 80+80 MHz", 0x19, 22, 164, 2},
        {"HE 6 GHz band capabilities", 0x17, 0, 168, 2},
        {"state: legacy byte 20", 0x07, 0, 20, 1},
        {"state: u32 at 88", 0x07, 4, 88, 4},
        {"state: legacy byte 69", 0x07, 8, 69, 1},
        {"PHY: u16 at 16", 0x15, 0, 16, 2},
        {"PHY: legacy byte 13", 0x15, 2, 13, 1},
        {"PHY: legacy byte 48", 0x15, 3, 48, 1},
        {"PHY: legacy byte 68", 0x15, 4, 68, 1},
        {"PHY: legacy byte 50", 0x15, 5, 50, 1},
        {"rate: join word", 0x01, 0, 14, 2},
        {"rate: HT receive MCS bitmask", 0x01, 2, 24, 10},
        {"aggregation: legacy bytes 76, 77", 0x16, 0, 76, 2},
        {"aggregation: legacy bytes 128, 129", 0x16, 2, 128, 2},
        {"aggregation: u32 at 132", 0x16, 4, 132, 4},
        {"aggregation: u16 at 92 and 94", 0x16, 8, 92, 4},
        {"U-APSD: legacy byte 19", 0x24, 0, 19, 1},
        {"U-APSD: legacy bytes 52, 53", 0x24, 1, 52, 2},
        {"EHT: u16 at 200", 0x22, 2, 200, 2},
        {"EHT: legacy bytes 202 to 230", 0x22, 4, 202, 29},
    };
    ExpectFields(sent[0], legacy, rows, RTL_NUMBER_OF(rows));
    EXPECT_EQ(sent[0].Find(0x00)->value[0], 0x02) << "entry type 0x42: connection type 0x20002";
    // Stored low byte first, 0x20002 is 02 00 02 00, so its upper half shows in the third byte.
    EXPECT_EQ(sent[0].Find(0x00)->value[2], 0x02);
    // Bytes 4 and 14 enclose the copied range 5 to 13 and are compared with fixed numbers, not
    // with legacy bytes.
    EXPECT_EQ(sent[0].Find(0x00)->value[4], 1);
    EXPECT_EQ(sent[0].Find(0x00)->value[14], 3);
    // The 17 capability bytes fill 0 to 16 and the first MCS map starts at 18, so this is the one
    // byte between them.
    EXPECT_EQ(sent[0].Find(0x19)->value[17], 2);
    EXPECT_EQ(sent[0].Find(0x22)->value[0], 0xFF);

    // Without bit 6 or 7 of legacy byte 13 the two aggregation words are legacy bytes 92 and 93.
    ClearSent();
    legacy[13] = 0x01;
    ASSERT_EQ(Send(0x13, 8, legacy), STATUS_SUCCESS);
    sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    const sim::fw::UniTlv* ba = sent[0].Find(0x16);
    ASSERT_NE(ba, nullptr);
    // Each legacy byte is widened to a little-endian u16: legacy bytes 92 and 93 hold 0x87 and
    // 0x8F, so 87 00 8F 00 is expected, where the first send carried 87 8F 95 9D. The outer
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Bytes(ba->value.begin() + 8, ba->value.begin() + 12), (Bytes{legacy[92], 0, legacy[93], 0}));
}

TEST_F(TagFieldsTest, BssInformationTagsCarryTheirLegacyBytes)
{
    SetUpChip(kThirdGen);
    Bytes legacy = MarkedPayload(116);
    legacy[0] = 0;  // BSS index 0: port 0's
    // The SSID row compares six bytes from legacy byte 3: this length and the five characters
    // after it, legacy bytes 4 to 8.
    legacy[3] = 5;  // SSID length
    ASSERT_EQ(Send(0x12, 8, legacy), STATUS_SUCCESS);
    auto sent = Unified();
    ASSERT_EQ(sent.size(), 1u);
    const FieldRow rows[] = {
        {"rates: supported and basic bitmaps", 0x0B, 0, 44, 4},
        {"authentication mode and connection type", 0x10, 0, 53, 2},
        {"WMM in use", 0x0F, 0, 42, 1},
        {"SSID: connect or hiding option", 0x0D, 0, 59, 1},
        {"SSID: length and bytes", 0x0D, 3, 3, 6},
        {"u32 at 64", 0x0E, 0, 64, 4},
        {"join parameter bytes", 0x06, 0, 102, 2},
        {"legacy byte 56", 0x0C, 0, 56, 1},
        {"IoT access-point parameter", 0x18, 0, 49, 1},
        {"IoT rule", 0x18, 1, 61, 1},
    };
    ExpectFields(sent[0], legacy, rows, RTL_NUMBER_OF(rows));
    EXPECT_EQ(sent[0].Find(0x00), nullptr) << "no peer entry: no basic tag";
}

TEST_F(TagFieldsTest, BeamformingActionsPlaceTheirLegacyBytes)
{
    SetUpChip(kThirdGen);
    const Bytes legacy = MarkedPayload(64);
    struct Action {
        // Serves twice: as byte 0 of the payload and as the number of the tag looked up in the
        // command sent.
        uint8_t action;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // value offset, expected byte
    };
    const auto L = [&](size_t i) { return legacy[i]; };
    // Value bytes not listed are not checked. Action 3 swaps its two sources: legacy byte 2 goes
    // to value byte 0 and legacy byte 1 to value byte 2. Action 6 is sampled at 8, 35, 36 and 63,
    // where the value offset is the legacy offset plus 4.
    const Action actions[] = {
        {0, {{0, L(1)}}},
        {1, {{0, L(1)}, {1, L(2)}, {4, L(4)}, {5, 0}, {6, L(5)}, {8, L(6)}, {10, L(7)}, {12, L(8)}, {15, L(11)}}},
        {2, {{0, L(1)}, {1, 0}, {2, L(2)}, {3, L(3)}, {4, L(4)}, {5, L(5)}}},
        {3, {{0, L(2)}, {1, 0}, {2, L(1)}}},
        {4, {{0, L(1)}, {1, L(2)}, {2, L(3)}}},
        {5, {{0, L(1)}, {1, L(2)}, {2, L(3)}}},
        {6, {{0, L(1)}, {2, L(3)}, {3, 0}, {8, L(4)}, {35, L(31)}, {36, L(32)}, {63, L(59)}}},
        {7, {{0, L(1)}, {1, L(2)}, {2, L(6)}, {3, L(7)}, {4, L(3)}}},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(static_cast<int>(a.action));
        // Commands of earlier actions would otherwise still count in the size check below.
        ClearSent();
        // Only the copy gets the action number; the expected bytes come from the untouched
        // payload, and none of them uses its byte 0.
        Bytes payload = legacy;
        payload[0] = a.action;
        ASSERT_EQ(Send(0xED, 8, payload, 0x1E), STATUS_SUCCESS);
        auto sent = Unified();
        ASSERT_EQ(sent.size(), 1u);
        const sim::fw::UniTlv* t = sent[0].Find(a.action);
        ASSERT_NE(t, nullptr);
        for (const auto& [at, expected] : a.bytes) {
            ASSERT_LT(at, t->value.size());
            EXPECT_EQ(t->value[at], expected) << "value byte " << at;
        }
    }
}

}  // namespace
}  // namespace fwcmdstest
