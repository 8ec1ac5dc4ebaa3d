// The wake packet and its wake reason: the receive descriptor's wake bits of the older chip (word at
// byte 12) and the second generation (word at byte 16), the capture of the first data frame after a
// wake, and the report the OS receives.
#include <cstring>

#include "Common/wowlan_recv.h"
#include "kshim/host/wake.h"
#include "platform/ndiscommon/dmaq_rx.h"
#include "platform/ndiscommon/ndiscommonhif_services.h"
#include "platform/wificx/wificxmain.h"
#include "wdiind_support.h"

namespace {

using kshim::host::WdiIndication;
using wdiind_test::IndTest;
using wdiind_test::Tlv;
using wdiind_test::U32;

class WakePacket : public IndTest {
protected:
    void SetUp() override
    {
        IndTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(Adapter()->RegistryBlock.WakeUpCapabilities, 0xFFFFFFFFu) << "the default: every wake kind";
        std::memset(buffer_, 0, sizeof(buffer_));
        record_.Descriptor = buffer_;
        record_.Frame = buffer_ + 32;
        record_.FrameLength = 40;
    }
    void TearDown() override
    {
        ClearWake();
        IndTest::TearDown();
    }
    void ClearWake()
    {
        WAKE_BLOCK& w = Adapter()->Wake;
        w.WakeReason = w.WakeSubReason = w.WakePatternIndex = 0;
        Adapter()->Ind.WakePacketLength = 0;  // emptied as the wake report leaves it (that report reaches the OS)
    }
    // The wake sources the OS armed on the device, taken by the driver's arm-wake callback: each takes
    // the first free pattern slot in order (a magic packet counts itself in the magic-packet count).
    void Arm(const std::vector<kshim::host::WakeSource>& sources)
    {
        kshim::host::SetWakeSources(device_->Handle(), sources);
        ASSERT_EQ(QZCxAddWowWakeupPattern(device_->Handle()), STATUS_SUCCESS);
        Quiesce();
    }
    static kshim::host::WakeSource Magic()
    {
        kshim::host::WakeSource s;
        s.type = NetWakeSourceTypeMagicPacket;
        return s;
    }
    // An IPv4 frame pattern of the OS's id `id`, every byte of its first 40 compared.
    static kshim::host::WakeSource Pattern(uint32_t id)
    {
        kshim::host::WakeSource s;
        s.type = NetWakeSourceTypeBitmapPattern;
        s.id = id;
        s.pattern.assign(40, 0);
        for (size_t i = 0; i < s.pattern.size(); ++i) {
            s.pattern[i] = static_cast<uint8_t>(i + id);
        }
        s.pattern[12] = 0x08;
        s.pattern[13] = 0x00;
        s.mask.assign(5, 0xFF);
        return s;
    }
    void SetWord(ULONG byteOffset, ULONG word)
    {
        std::memset(buffer_, 0, 32);
        std::memcpy(buffer_ + byteOffset, &word, 4);
    }

    UCHAR buffer_[128];
    RX_DMAQ_DESC record_{};
};

// Bit 13 magic packet (the pattern index becomes the magic-packet count: 1, the OS armed it once), bits
// 14-18 a pattern whose slot is bits 15-18, bit 21 wake kind 3 (slot 20), bit 22 wake kind 4 (slot 21);
// the first match wins.
TEST_F(WakePacket, TheDescriptorWordGivesTheWakeOfEachKind)
{
    struct Row {
        ULONG word;
        BOOLEAN wake;
        ULONG subReason;
        ULONG index;
    } rows[] = {
        {0, FALSE, 0, 0},
        {1u << 13, TRUE, 2, 1},
        {(1u << 13) | (1u << 15), TRUE, 2, 1},
        {(1u << 15) | (1u << 17), TRUE, 1, 5},
        {1u << 14, TRUE, 1, 0},
        {1u << 21, TRUE, 3, 20},
        {1u << 22, TRUE, 4, 21},
        {(1u << 21) | (1u << 22), TRUE, 3, 20},
        {(1u << 12) | (1u << 19) | (1u << 20) | (1u << 23), FALSE, 0, 0},
    };
    // The OS armed the magic packet: the count is 1.
    Arm({Magic()});
    ASSERT_EQ(Adapter()->Wake.MagicPacketCount, 1u);
    struct Form {
        const char* name;
        ULONG offset;
        BOOLEAN (*check)(PMP_ADAPTER, PRX_DMAQ_DESC);
    } forms[] = {{"older chip", 12, WoWLANWakePacketCheck}, {"second generation", 16, Qz3501WoWLANWakePacketCheck}};
    for (const Form& f : forms) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << f.name << ", word 0x" << std::hex << r.word);
            ClearWake();
            SetWord(f.offset, r.word);
            EXPECT_EQ(f.check(Adapter(), &record_), r.wake);
            EXPECT_EQ(Adapter()->Wake.WakeReason, r.wake ? 1u : 0u);
            EXPECT_EQ(Adapter()->Wake.WakeSubReason, r.subReason);
            EXPECT_EQ(Adapter()->Wake.WakePatternIndex, r.index);
            if (f.offset == 16) {
                EXPECT_EQ(WoWLANWakePacketValid(Adapter(), &record_), r.wake);
            }
        }
        // The word of the other form is not read.
        ClearWake();
        SetWord(f.offset == 12 ? 16 : 12, 1u << 13);
        EXPECT_FALSE(f.check(Adapter(), &record_)) << f.name;
    }
    // Without bit 0 of the wake capabilities nothing is a wake packet.
    ReadRegistry({{"WakeUpCapabilities", 0xFFFFFFFEu}});
    SetWord(16, 1u << 13);
    ClearWake();
    EXPECT_FALSE(Qz3501WoWLANWakePacketCheck(Adapter(), &record_));
    EXPECT_FALSE(WoWLANWakePacketValid(Adapter(), &record_));
    EXPECT_EQ(Adapter()->Wake.WakeReason, 0u);
    // A descriptor too short to hold the word.
    ReadRegistry({{"WakeUpCapabilities", 1}});
    record_.Frame = buffer_ + 16;
    EXPECT_FALSE(Qz3501WoWLANWakePacketCheck(Adapter(), &record_));
}

// After a pattern wake the first data frame is kept and reported with the OS's pattern id; a second
// one before the report is gone is not captured; frames of 0 or more than 2048 bytes never are.
TEST_F(WakePacket, TheFirstFrameAfterAWakeIsReportedWithThePatternOfTheOs)
{
    WAKE_BLOCK& w = Adapter()->Wake;
    // The OS armed the magic packet (slot 0) and its pattern 0x4321 (slot 1).
    Arm({Magic(), Pattern(0x4321)});
    ASSERT_EQ(w.WowPatterns[1].InUse, 1);
    ASSERT_EQ(w.WowPatterns[1].OsPatternId, 0x4321u);
    std::vector<UCHAR> frame(100, 0x3C);
    frame[0] = 0x08;
    // No wake recorded: nothing is captured.
    EXPECT_FALSE(WoWLANWakePacketProcess(Adapter(), frame.data(), 100));
    SetWord(16, 1u << 15);  // a pattern wake of slot 1
    ASSERT_TRUE(Qz3501WoWLANWakePacketCheck(Adapter(), &record_));
    EXPECT_FALSE(WoWLANWakePacketProcess(Adapter(), frame.data(), 0));
    std::vector<UCHAR> big(2049, 1);
    EXPECT_FALSE(WoWLANWakePacketProcess(Adapter(), big.data(), 2049));
    EXPECT_TRUE(Seen(WDI_INDICATION_WAKE_REASON).empty());
    EXPECT_TRUE(WoWLANWakePacketProcess(Adapter(), frame.data(), 100));
    std::vector<WdiIndication> seen = Seen(WDI_INDICATION_WAKE_REASON);
    ASSERT_EQ(seen.size(), 1u);
    std::vector<uint8_t> reason = Tlv(seen[0], WDI_TLV_WAKE_REASON);
    EXPECT_EQ(U32(reason, 4), 1u);
    EXPECT_EQ(U32(reason, 8), 100u);
    EXPECT_EQ(U32(reason, 12), 0x4321u);
    EXPECT_EQ(Tlv(seen[0], WDI_TLV_WAKE_PACKET), frame);
    // The report empties the record; the second copy stays for the NetAdapterCx report.
    EXPECT_EQ(w.WakeReason, 0u);
    EXPECT_EQ(w.WakeSubReason, 0u);
    EXPECT_EQ(Adapter()->Ind.WakePacketLength, 0u);
    EXPECT_EQ(w.WakePacketCopyLength, 100u);
    EXPECT_EQ(std::memcmp(w.WakePacketCopy, frame.data(), 100), 0);
    // A frame of 2048 bytes, the largest, is captured and reported whole.
    ASSERT_TRUE(Qz3501WoWLANWakePacketCheck(Adapter(), &record_));
    const std::vector<UCHAR> largest(2048, 0x5A);
    EXPECT_TRUE(WoWLANWakePacketProcess(Adapter(), largest.data(), 2048));
    seen = Seen(WDI_INDICATION_WAKE_REASON);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Tlv(seen[1], WDI_TLV_WAKE_PACKET), largest);
    // A frame held and not yet reported keeps out the next one: a pattern wake of slot 4, which the OS
    // did not arm, holds its frame of 10 bytes and is not reported.
    SetWord(16, (1u << 14) | (4u << 15));
    ASSERT_TRUE(Qz3501WoWLANWakePacketCheck(Adapter(), &record_));
    EXPECT_TRUE(WoWLANWakePacketProcess(Adapter(), frame.data(), 10));
    EXPECT_EQ(Seen(WDI_INDICATION_WAKE_REASON).size(), 2u);
    EXPECT_EQ(Adapter()->Ind.WakePacketLength, 10u);
    SetWord(16, 1u << 15);
    ASSERT_TRUE(Qz3501WoWLANWakePacketCheck(Adapter(), &record_));
    EXPECT_FALSE(WoWLANWakePacketProcess(Adapter(), frame.data(), 100));
    EXPECT_EQ(Seen(WDI_INDICATION_WAKE_REASON).size(), 2u);
}

// What the report sends: reasons 0, 2 and 3 and pattern indexes of 22 or more never; a pattern wake
// whose slot is not in use (the slots 20 and 21 of the further kinds never are) is not reported; a
// magic packet carries the magic-packet count; without a packet the reason alone.
TEST_F(WakePacket, TheReportNamesThePatternOnlyOfASlotInUse)
{
    WAKE_BLOCK& w = Adapter()->Wake;
    // The OS armed the magic packet (slot 0, count 1) and two patterns (slots 1 and 2, ids 76 and 77).
    Arm({Magic(), Pattern(76), Pattern(77)});
    ASSERT_EQ(w.MagicPacketCount, 1u);
    ASSERT_EQ(w.WowPatterns[2].InUse, 1);
    ASSERT_EQ(w.WowPatterns[2].OsPatternId, 77u);
    ASSERT_EQ(w.WowPatterns[4].InUse, 0);
    struct Row {
        ULONG reason, subReason, index, length;
        bool reported;
        ULONG additional;
    } rows[] = {
        {0, 1, 2, 10, false, 0},      {2, 1, 2, 10, false, 0},   {3, 1, 2, 10, false, 0},
        {1, 1, 22, 10, false, 0},     {1, 1, 2, 10, true, 77},   {1, 1, 4, 10, false, 0},
        {1, 3, 20, 10, false, 0},     {1, 4, 21, 10, false, 0},  {1, 2, 9, 10, true, 1},
        {0x1000, 0, 0, 0, true, 0},   {1, 1, 4, 0, true, 0},
    };
    size_t reports = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "reason 0x" << std::hex << r.reason << " sub " << r.subReason << " index "
                                        << std::dec << r.index << " length " << r.length);
        // The report's inputs as a row: the receive path's wake check, the firmware's wake-reason event
        // and the frame capture set them, but also to values none of them gives (reasons 2 and 3 with a
        // packet, index 22) whose guards are tested as written.
        w.WakeReason = r.reason;
        w.WakeSubReason = r.subReason;
        w.WakePatternIndex = r.index;
        Adapter()->Ind.WakePacketLength = r.length;
        (void)WOWLANPacketIndicateFunc(Adapter(), Port());
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_WAKE_REASON);
        ASSERT_EQ(seen.size(), reports + (r.reported ? 1 : 0));
        if (r.reported) {
            std::vector<uint8_t> reason = Tlv(seen.back(), WDI_TLV_WAKE_REASON);
            EXPECT_EQ(U32(reason, 4), r.reason);
            EXPECT_EQ(U32(reason, 8), r.length);
            EXPECT_EQ(U32(reason, 12), r.additional);
            ++reports;
        }
        ClearWake();
    }
}

// The disarm empties the pattern slots before the receive ring holding the wake packet is served: the
// report still names the OS's pattern (and a magic packet's count) of the sleep that woke the host, for
// the first report only (a pattern is reported once, a later magic packet carries no count); after a
// wake is armed again only the slots then in use count.
TEST_F(WakePacket, AfterTheDisarmTheReportStillNamesThePatternsOfTheSleep)
{
    WAKE_BLOCK& w = Adapter()->Wake;
    struct Row {
        ULONG subReason, index, additional;
        size_t reportsOfTwo;
    } rows[] = {{1, 2, 77, 1}, {2, 9, 1, 2}};
    size_t reports = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "sub " << r.subReason << " index " << r.index);
        Arm({Magic(), Pattern(76), Pattern(77)});
        QZCxRemoveWowWakeupPattern(Adapter());
        ASSERT_EQ(w.WowPatterns[2].InUse, 0);
        for (int twice = 0; twice < 2; ++twice) {
            w.WakeReason = 1;
            w.WakeSubReason = r.subReason;
            w.WakePatternIndex = r.index;
            Adapter()->Ind.WakePacketLength = 10;
            (void)WOWLANPacketIndicateFunc(Adapter(), Port());
            ClearWake();
        }
        std::vector<WdiIndication> seen = Seen(WDI_INDICATION_WAKE_REASON);
        ASSERT_EQ(seen.size(), reports + r.reportsOfTwo);
        EXPECT_EQ(U32(Tlv(seen[reports], WDI_TLV_WAKE_REASON), 12), r.additional);
        EXPECT_EQ(U32(Tlv(seen.back(), WDI_TLV_WAKE_REASON), 12), r.reportsOfTwo == 1 ? r.additional : 0u);
        reports = seen.size();
    }
    // A sleep that woke for no packet, then wake armed again with the magic packet alone: slot 2 is
    // no pattern of this sleep.
    Arm({Magic(), Pattern(76), Pattern(77)});
    QZCxRemoveWowWakeupPattern(Adapter());
    Arm({Magic()});
    w.WakeReason = 1;
    w.WakeSubReason = 1;
    w.WakePatternIndex = 2;
    Adapter()->Ind.WakePacketLength = 10;
    (void)WOWLANPacketIndicateFunc(Adapter(), Port());
    ClearWake();
    EXPECT_EQ(Seen(WDI_INDICATION_WAKE_REASON).size(), reports);
    QZCxRemoveWowWakeupPattern(Adapter());
}

}  // namespace
