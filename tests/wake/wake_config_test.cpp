// Wake-on-WLAN configuration: the hardware filter offset of a pattern, the free-slot searches, and the
// commands each generation's firmware receives for patterns, offloads and the enable.
#include <gtest/gtest.h>

#include <cstring>

#include "Common/qzevent.h"
#include "Common/qzevent_handlers.h"
#include "Common/wowlan_recv.h"
#include "platform/wdi/wdiconnect.h"
#include "support/join_steps.h"
#include "wake/wake_fixture.h"

namespace waketest {
namespace {

constexpr NTSTATUS kUnsuccessful = static_cast<NTSTATUS>(0xC0000001);

// ---- hardware filter offset ------------------------------------------------------------------------------
class FilterOffset : public WakeTest {};

TEST_F(FilterOffset, Ipv4DestinationIsTheGroupAndASecondPatternOnItIsADuplicate)
{
    SetUpChip(kSecondGen);
    const Bytes pattern = Frame(42, 0x08, 0x00);
    const Bytes mask = Mask(6, {12, 13, 30, 31, 32, 33});
    ULONG offset = 0;
    // The slots the OS's wake sources took (their arming is internal to the power-down path; the
    // routine under test reads which slots are in use): written.
    adapter_->Wake.WowPatterns[0].InUse = 1;
    ASSERT_EQ(WoWLANHwFilterOffset(adapter_.get(), 0, mask.data(), 6, pattern.data(), 42, &offset), STATUS_SUCCESS);
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(adapter_->Wake.WowPatterns[0].HwFilterOffset, 4u);
    EXPECT_EQ(adapter_->Wake.WowPatterns[0].HwFilterValue, U32(pattern, 30));
    adapter_->Wake.WowPatterns[1].InUse = 1;
    ASSERT_EQ(WoWLANHwFilterOffset(adapter_.get(), 1, mask.data(), 6, pattern.data(), 42, &offset), STATUS_SUCCESS);
    EXPECT_EQ(offset, 0xFFu);
    EXPECT_EQ(adapter_->Wake.WowPatterns[1].HwFilterOffset, 4u);
}

TEST_F(FilterOffset, RefusalsAndGroupsRowByRow)
{
    SetUpChip(kSecondGen);
    struct Row {
        const char* what;
        Bytes pattern;
        Bytes mask;
        NTSTATUS status;
        ULONG offset;
        ULONG value;
    };
    const Bytes ipv6Short = Frame(34, 0x86, 0xDD);
    const Bytes ipv6 = Frame(42, 0x86, 0xDD);
    const Bytes other = Frame(40, 0x88, 0x8E);
    const Row rows[] = {
        {"33 bytes", Frame(33, 0x08, 0x00), Mask(5, {12}), kUnsuccessful, 0xFF, 0},
        {"longer than the mask covers", Frame(40, 0x08, 0x00), Mask(4, {12}), kUnsuccessful, 0xFF, 0},
        // An IPv6 destination that the 34-byte pattern does not hold is not read.
        {"IPv6 destination past the pattern", ipv6Short, Mask(5, {12, 38}), STATUS_SUCCESS, 0, 0},
        {"IPv6 destination", ipv6, Mask(6, {12, 38}), STATUS_SUCCESS, 6, U32(ipv6, 38)},
        // Neither IP type: the first group of four with a masked byte; only its masked bytes count.
        {"first masked group", other, Mask(5, {23, 25}), STATUS_SUCCESS, 2, (0x17u << 8) | (0x19u << 24)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(adapter_->Wake.WowPatterns, 0, sizeof(adapter_->Wake.WowPatterns));
        ULONG offset = 0x55;
        EXPECT_EQ(WoWLANHwFilterOffset(adapter_.get(), 2, r.mask.data(), static_cast<ULONG>(r.mask.size()),
                                       r.pattern.data(), static_cast<ULONG>(r.pattern.size()), &offset),
                  r.status);
        EXPECT_EQ(offset, r.offset);
        if (r.status == STATUS_SUCCESS) {
            EXPECT_EQ(adapter_->Wake.WowPatterns[2].HwFilterValue, r.value);
        }
    }
}

TEST_F(FilterOffset, FreeSlotSearchesStopAtTwentyPatternsAndFourOffloads)
{
    SetUpChip(kSecondGen);
    // The slots are taken as the power-down's wake-source arming takes them (internal to it): written.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(SearchFreePatternID(adapter_.get()), i);
        adapter_->Wake.WowPatterns[i].InUse = 1;
    }
    EXPECT_EQ(SearchFreePatternID(adapter_.get()), 22);
    adapter_->Wake.WowPatterns[7].InUse = 0;
    EXPECT_EQ(SearchFreePatternID(adapter_.get()), 7);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(SearchFreeProtocolID(adapter_.get()), i);
        adapter_->Wake.WowOffloads[i].InUse = 1;
    }
    EXPECT_EQ(SearchFreeProtocolID(adapter_.get()), 4);
}

// ---- third generation: unified commands ------------------------------------------------------------------
class ThirdGenWake : public WakeTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        WakeTest::SetUp();
        SetUpChip(kThirdGen);
    }
};

TEST_F(ThirdGenWake, MagicAndDisconnectOnlySetFeatureBitsAndTheEnableCarriesThem)
{
    ReadRegistry({{"NLOEnable", 1}});
    ASSERT_EQ(adapter_->RegistryBlock.NLOEnable, 1);
    EXPECT_EQ(WowMagicPktConfig(adapter_.get(), 1), STATUS_SUCCESS);
    EXPECT_EQ(WowDisconnectConfig(adapter_.get(), 1), STATUS_SUCCESS);
    EXPECT_TRUE(WakeItems().empty());
    const UCHAR zero[4] = {};
    EXPECT_EQ(WowIpConfig(adapter_.get(), 1, 0, zero, zero, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Wake.WakeFeatureBits, 0x1u | 0x4u | 0x800u);
    EXPECT_EQ(WowEnable(adapter_.get(), 1), STATUS_SUCCESS);
    EXPECT_EQ(WowEnable(adapter_.get(), 0), STATUS_SUCCESS);
    const auto items = WakeItems();
    ASSERT_EQ(items.size(), 3u);
    // The IP class filter: tag 5, IPv4 kind 2, enable, 0x010F.
    EXPECT_EQ(items[0].cmdId, 0x05);
    EXPECT_EQ(items[0].tag, 5);
    EXPECT_EQ(items[0].value.size(), 244u);
    EXPECT_EQ(items[0].value[0], 2);
    EXPECT_EQ(items[0].value[1], 1);
    EXPECT_EQ(U16(items[0].value, 2), 0x010F);
    // The enable: trigger 0x01 magic | 0x04 disconnect | 0x08 | 0x10 | 0x20 network-list offload;
    // wake source 0x02 IPv4 | 0x08.
    EXPECT_EQ(items[1].cmdId, 0x05);
    EXPECT_EQ(items[1].tag, 1);
    EXPECT_EQ(items[1].index, 0);
    EXPECT_EQ(Slice(items[1].value, 0, 6), (Bytes{3, 0x3D, 2, 0, 0x0A, 0}));
    EXPECT_EQ(items[2].value[0], 4);
    EXPECT_EQ(Slice(items[2].value, 1, 5), Bytes(5, 0));
}

// A bitmap pattern and an IPv6 class filter: the enable asks for pattern wakes (trigger 0x40) and
// IPv6 wakes (wake source 0x04); without network-list offload no 0x20.
TEST_F(ThirdGenWake, ABitmapPatternAndAnIpv6FilterAskTheEnableForTheirWakes)
{
    ReadRegistry({{"NLOEnable", 0}});
    const Bytes pattern = Frame(42, 0x08, 0x00);
    const Bytes mask = Mask(6, {12, 13, 30, 31, 32, 33});
    EXPECT_EQ(WowBitmapConfig(adapter_.get(), 2, mask.data(), 6, pattern.data(), 42), STATUS_SUCCESS);
    // The filter's two addresses and its two 16-bit values (ports 5353 and 443).
    UCHAR first[16];
    UCHAR second[16];
    for (UCHAR i = 0; i < 16; ++i) {
        first[i] = static_cast<UCHAR>(0xA0 + i);
        second[i] = static_cast<UCHAR>(0xC0 + i);
    }
    EXPECT_EQ(WowIpConfig(adapter_.get(), 1, 1, first, second, 5353, 443), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Wake.WakeFeatureBits, 0x2u | 0x8u);
    EXPECT_EQ(WowEnable(adapter_.get(), 1), STATUS_SUCCESS);
    const auto items = WakeItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].tag, 5);
    EXPECT_EQ(items[1].value[0], 3) << "the IPv6 class filter";
    // Payload bytes 24 and 28 (value bytes 16 and 20): the two values as u32; the addresses from payload
    // bytes 32 and 48.
    EXPECT_EQ(Slice(items[1].value, 16, 8), (Bytes{0xE9, 0x14, 0, 0, 0xBB, 0x01, 0, 0}));
    EXPECT_EQ(Slice(items[1].value, 24, 16), Bytes(first, first + 16));
    EXPECT_EQ(Slice(items[1].value, 40, 16), Bytes(second, second + 16));
    EXPECT_EQ(items[2].tag, 1);
    EXPECT_EQ(Slice(items[2].value, 0, 6), (Bytes{3, 0x58, 2, 0, 0x0C, 0}));
}

TEST_F(ThirdGenWake, BitmapPatternCarriesSlotOffsetMaskAndPatternAndItsRemovalZeroes)
{
    const Bytes pattern = Frame(42, 0x08, 0x00);
    const Bytes mask = Mask(6, {12, 13, 30, 31, 32, 33});
    EXPECT_EQ(WowBitmapConfig(adapter_.get(), 5, mask.data(), 6, pattern.data(), 42), STATUS_SUCCESS);
    EXPECT_EQ(WowRemoveBitmap(adapter_.get(), 5), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Wake.WakeFeatureBits & 0x2u, 0u);
    const auto items = WakeItems();
    ASSERT_EQ(items.size(), 2u);
    const Bytes& add = items[0].value;
    EXPECT_EQ(items[0].tag, 4);
    ASSERT_EQ(add.size(), 154u);
    EXPECT_EQ(Slice(add, 0, 5), (Bytes{15, 5, 1, 42, 4}));
    // Mask from payload byte 13, pattern from payload byte 29 (the value starts at payload byte 8).
    Bytes expectedMask(16, 0);
    std::copy(mask.begin(), mask.end(), expectedMask.begin());
    EXPECT_EQ(Slice(add, 5, 16), expectedMask);
    EXPECT_EQ(Slice(add, 21, 42), pattern);
    const Bytes& removal = items[1].value;
    EXPECT_EQ(Slice(removal, 0, 5), (Bytes{15, 5, 0, 0, 0}));
    EXPECT_EQ(Slice(removal, 5, 149), Bytes(149, 0));
}

TEST_F(ThirdGenWake, ArpAndNsOffloadsNameTheIndexAndAddress)
{
    const UCHAR host[4] = {192, 168, 1, 20};
    UCHAR target[16];
    for (int i = 0; i < 16; ++i) {
        target[i] = static_cast<UCHAR>(0xF0 + i);
    }
    EXPECT_EQ(WowARPOffloadConfig(adapter_.get(), 1, 2, nullptr, host), STATUS_SUCCESS);
    EXPECT_EQ(WowNSOffloadConfig(adapter_.get(), 1, 2, nullptr, nullptr, nullptr, target), STATUS_SUCCESS);
    EXPECT_EQ(WowARPOffloadConfig(adapter_.get(), 0, 2, nullptr, host), STATUS_SUCCESS);
    const auto items = WakeItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].cmdId, 0x06);
    EXPECT_EQ(items[0].index, 2);
    EXPECT_EQ(items[0].tag, 0);
    EXPECT_EQ(items[0].value, (Bytes{1, 1, 0, 0, 192, 168, 1, 20, 0, 0, 0, 0}));
    EXPECT_EQ(items[1].tag, 1);
    ASSERT_EQ(items[1].value.size(), 20u);
    EXPECT_EQ(Slice(items[1].value, 0, 4), (Bytes{1, 1, 0, 0}));
    EXPECT_EQ(Slice(items[1].value, 4, 16), Bytes(target, target + 16));
    EXPECT_EQ(items[2].value, Bytes(12, 0));
}

TEST_F(ThirdGenWake, GroupKeyRekeyCarriesKeysReversedCounterAndCipherBits)
{
    AddAccessPoint();
    // The OS's connect settings: RSNA-PSK (key version 2), CCMP pairwise and group.
    PMP_ADAPTER a = adapter_.get();
    WdiSetAuthenticationAlgorithm(a, port0_, 7);
    WdiSettUnicastCipherAlgorithm(a, port0_, 4);
    const ULONG group[1] = {4};
    WdiSetMulticastCipherAlgorithm(a, port0_, 1, group);
    ASSERT_EQ(port0_->Cfg.AuthAlgorithm, 7u);
    ASSERT_EQ(port0_->Cfg.PairwiseCipher, 4u);
    ASSERT_EQ(port0_->Cfg.GroupCipher, 4u);
    // The link's ciphers as the connect machine's candidate choice takes them from the access point's
    // RSN element (group TKIP, pairwise CCMP, PSK), not the OS's own group cipher.
    const UCHAR ap[6] = {0x02, 0x41, 0x50, 0x00, 0x00, 0x01};
    const std::vector<UCHAR> rsn = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 2, 1, 0, 0x00, 0x0F, 0xAC, 4,
                                    1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    qzl_test::ChooseCandidate(a, port0_, ap, "lab", 6, BAND_24G, rsn);
    ASSERT_EQ(port0_->Mlme.Cntl.PairwiseCipher, 4u);  // CCMP -> 0x10
    ASSERT_EQ(port0_->Mlme.Cntl.GroupCipher, 2u);     // TKIP -> 0x08
    UCHAR kck[16], kek[16];
    for (int i = 0; i < 16; ++i) {
        kck[i] = static_cast<UCHAR>(0x10 + i);
        kek[i] = static_cast<UCHAR>(0x30 + i);
    }
    EXPECT_EQ(WowSecuritySetting(adapter_.get(), port0_, kck, kek, 0x0102030405060708ull, 16, 16), STATUS_SUCCESS);
    const auto items = WakeItems();
    ASSERT_EQ(items.size(), 1u);
    const Bytes& v = items[0].value;
    EXPECT_EQ(items[0].cmdId, 0x06);
    EXPECT_EQ(items[0].index, 0);  // port 0's own-MAC index
    EXPECT_EQ(items[0].tag, 2);
    ASSERT_EQ(v.size(), 68u);
    EXPECT_EQ(Slice(v, 0, 16), Bytes(kek, kek + 16));
    EXPECT_EQ(Slice(v, 16, 16), Bytes(kck, kck + 16));
    EXPECT_EQ(Slice(v, 32, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(v[40], 2);
    EXPECT_EQ(U32(v, 44), 2u);
    EXPECT_EQ(U32(v, 48), 0x10u);
    EXPECT_EQ(U32(v, 52), 0x08u);
}

// The rekey names the own-MAC index of the port it is for: a Wi-Fi Direct client port the OS created
// after the station adapter is bound to index 1.
TEST_F(ThirdGenWake, GroupKeyRekeyOfAClientPortNamesThatPortsOwnMacIndex)
{
    MP_PORT* client = CreatePort(1, 32);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->PortType, static_cast<ULONG>(WFD_CLIENT));
    ASSERT_EQ(client->OwnMacIndex, 1);
    ASSERT_NE(AddAccessPoint(client), nullptr);
    const size_t before = WakeItems().size();
    UCHAR kck[16] = {}, kek[16] = {};
    EXPECT_EQ(WowSecuritySetting(adapter_.get(), client, kck, kek, 1, 16, 16), STATUS_SUCCESS);
    const auto items = WakeItems();
    ASSERT_EQ(items.size(), before + 1);
    EXPECT_EQ(items.back().cmdId, 0x06);
    EXPECT_EQ(items.back().index, 1);
    EXPECT_EQ(items.back().tag, 2);
}

TEST_F(ThirdGenWake, GroupKeyRekeyRefusesLongKeysAndAMissingAccessPoint)
{
    UCHAR key[32] = {};
    EXPECT_EQ(WowSecuritySetting(adapter_.get(), port0_, key, key, 1, 16, 16), static_cast<NTSTATUS>(0xC0010015));
    AddAccessPoint();
    EXPECT_EQ(WowSecuritySetting(adapter_.get(), port0_, key, key, 1, 32, 16), static_cast<NTSTATUS>(0xC0010014));
    EXPECT_EQ(WowSecuritySetting(adapter_.get(), port0_, key, key, 1, 16, 17), static_cast<NTSTATUS>(0xC0010014));
    EXPECT_TRUE(WakeItems().empty());
}

TEST_F(ThirdGenWake, OversizedPatternFromOutsideIsRefusedUnsent)
{
    Bytes pattern(129, 1);
    Bytes mask(17, 0xFF);
    EXPECT_EQ(nicUniCmdSuspendWowPattern(port0_, adapter_.get(), 0, 1, 0, mask.data(), 17, pattern.data(), 128),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(nicUniCmdSuspendWowPattern(port0_, adapter_.get(), 0, 1, 0, mask.data(), 16, pattern.data(), 129),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(WakeItems().empty());
}

// ---- second generation: the 176-byte block ---------------------------------------------------------------
class SecondGenWake : public WakeTest {
protected:
    bool NetworkDevice() const override { return true; }
    void SetUp() override
    {
        WakeTest::SetUp();
        SetUpChip(kSecondGen);
    }
    static Bytes Block(uint32_t tag, std::initializer_list<std::pair<size_t, uint32_t>> words)
    {
        Bytes b(176, 0);
        for (int i = 0; i < 4; ++i) {
            b[i] = static_cast<uint8_t>(tag >> (8 * i));
        }
        for (const auto& [at, v] : words) {
            for (int i = 0; i < 4; ++i) {
                b[at + i] = static_cast<uint8_t>(v >> (8 * i));
            }
        }
        return b;
    }
};

TEST_F(SecondGenWake, EachItemIsOneBlockWithItsTag)
{
    const UCHAR host[4] = {10, 0, 0, 7};
    UCHAR target[16];
    for (int i = 0; i < 16; ++i) {
        target[i] = static_cast<UCHAR>(0xE0 + i);
    }
    const UCHAR zero[4] = {};
    EXPECT_EQ(WowMagicPktConfig(adapter_.get(), 1), STATUS_SUCCESS);
    EXPECT_EQ(WowDisconnectConfig(adapter_.get(), 1), STATUS_SUCCESS);  // nothing sent
    EXPECT_EQ(WowARPOffloadConfig(adapter_.get(), 1, 0, nullptr, host), STATUS_SUCCESS);
    EXPECT_EQ(WowNSOffloadConfig(adapter_.get(), 1, 0, nullptr, nullptr, nullptr, target), STATUS_SUCCESS);
    EXPECT_EQ(WowIpConfig(adapter_.get(), 1, 0, zero, zero, 0, 0), STATUS_SUCCESS);
    EXPECT_EQ(WowRemoveBitmap(adapter_.get(), 9), STATUS_SUCCESS);
    EXPECT_EQ(WowMagicPktConfig(adapter_.get(), 0), STATUS_SUCCESS);
    const std::vector<Bytes> blocks = WowBlocks();
    ASSERT_EQ(blocks.size(), 6u);
    const uint32_t own = 1u << 0;  // port 0's own-MAC bitmap
    EXPECT_EQ(blocks[0], Block(0, {{4, own}}));
    Bytes arp = Block(2, {{4, 0}, {8, 1}, {12, own}, {16, 0}, {20, 7}});
    std::memcpy(&arp[32], host, 4);
    EXPECT_EQ(blocks[1], arp);
    Bytes ns = Block(2, {{4, 1}, {8, 1}, {12, own}, {16, 1}, {20, 7}});
    std::memcpy(&ns[32], target, 16);
    EXPECT_EQ(blocks[2], ns);
    EXPECT_EQ(blocks[3], Block(6, {{4, 0}, {8, 1}, {12, own}, {16, 1}, {20, 1}}));
    EXPECT_EQ(blocks[4], Block(1, {{4, 9}}));
    EXPECT_EQ(blocks[5], Block(0, {}));
    EXPECT_TRUE(fw_.Record().wakeItems.empty());
}

TEST_F(SecondGenWake, BitmapPatternBlockCarriesOffsetMaskAndPattern)
{
    const Bytes pattern = Frame(42, 0x08, 0x00);
    const Bytes mask = Mask(6, {12, 13, 30, 31, 32, 33});
    EXPECT_EQ(WowBitmapConfig(adapter_.get(), 4, mask.data(), 6, pattern.data(), 42), STATUS_SUCCESS);
    // A pattern the offset cannot be computed for still goes, with offset 0xFF.
    const Bytes shortPattern = Frame(33, 0x08, 0x00);
    EXPECT_EQ(WowBitmapConfig(adapter_.get(), 6, mask.data(), 6, shortPattern.data(), 33), STATUS_SUCCESS);
    const std::vector<Bytes> blocks = WowBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    Bytes expected = Block(1, {{4, 4}, {8, 1}, {12, 1u << 0}, {16, 4}, {28, 42}});
    std::copy(mask.begin(), mask.end(), expected.begin() + 32);
    std::copy(pattern.begin(), pattern.end(), expected.begin() + 48);
    EXPECT_EQ(blocks[0], expected);
    EXPECT_EQ(U32(blocks[1], 16), 0xFFu);
    EXPECT_EQ(U32(blocks[1], 28), 33u);
}

TEST_F(SecondGenWake, GroupKeyRekeyTakesTheFirstSixteenBytesOfALongKey)
{
    AddAccessPoint(nullptr, true);
    // The OS's connect settings: RSNA (6). The group-key copy is the key installer's during the
    // wake-on-WLAN transition, whose mark no routine sets: written.
    WdiSetAuthenticationAlgorithm(adapter_.get(), port0_, 6);
    ASSERT_EQ(port0_->Cfg.AuthAlgorithm, 6u);
    for (int i = 0; i < 16; ++i) {
        adapter_->Keys.WowlanGroupKey[i] = static_cast<UCHAR>(0xC0 + i);
    }
    UCHAR kck[32], kek[16];
    for (int i = 0; i < 32; ++i) {
        kck[i] = static_cast<UCHAR>(i);
    }
    for (int i = 0; i < 16; ++i) {
        kek[i] = static_cast<UCHAR>(0x40 + i);
    }
    EXPECT_EQ(WowSecuritySetting(adapter_.get(), port0_, kck, kek, 0x1122334455667788ull, 32, 16), STATUS_SUCCESS);
    const std::vector<Bytes> blocks = WowBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    const Bytes& b = blocks[0];
    EXPECT_EQ(U32(b, 0), 3u);
    EXPECT_EQ(U32(b, 4), 1u);
    EXPECT_EQ(Slice(b, 8, 16), Bytes(kck, kck + 16));
    EXPECT_EQ(Slice(b, 24, 16), Bytes(kek, kek + 16));
    Bytes apKey(16);
    for (int i = 0; i < 16; ++i) {
        apKey[i] = static_cast<uint8_t>(0xA0 + i);
    }
    EXPECT_EQ(Slice(b, 40, 16), apKey);
    EXPECT_EQ(Slice(b, 56, 16), Bytes(adapter_->Keys.WowlanGroupKey, adapter_->Keys.WowlanGroupKey + 16));
    EXPECT_EQ(Slice(b, 72, 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    EXPECT_EQ(U32(b, 80), 1u);
    EXPECT_EQ(U32(b, 84), 0u);
    EXPECT_EQ(U32(b, 88), 0u);  // port 0's own-MAC index
}

TEST_F(SecondGenWake, EnableClearsTheWakeRecordFirst)
{
    // A record left by an earlier wake: its reason from the firmware's wake-reason event (0x62, code 1:
    // a packet), as the event dispatch hands it to its handler; then the receive path's check of the
    // waking frame's descriptor (its wake word at byte 16 names pattern slot 1; "WakeUpCapabilities" 1),
    // which gives the sub-reason 1, and its wake-packet step, which keeps the frame (60 bytes). No pattern
    // is armed in slot 1, so the wake is not reported and the record stays.
    ASSERT_NO_FATAL_FAILURE(ReadRegistry({{"WakeUpCapabilities", 1}}));
    std::vector<UCHAR> view(FW_EVENT_VIEW_PAYLOAD_OFFSET + 1, 0);
    view[FW_EVENT_VIEW_HEADER_OFFSET] = FW_EVENT_HEADER_LENGTH + 1;
    view[FW_EVENT_VIEW_ID_OFFSET] = 0x62;
    view[FW_EVENT_VIEW_PAYLOAD_OFFSET] = 1;
    ProcessWoWWakeReasonEvent(adapter_.get(), view.data());
    ASSERT_EQ(adapter_->Wake.WakeReason, 1u);
    UCHAR descriptor[24] = {};
    descriptor[17] = 0x80;  // bit 15 of the word at byte 16: a pattern match, slot 1
    Bytes frame(60, 0);
    frame[0] = 0x55;
    RX_DMAQ_DESC record{};
    record.Descriptor = descriptor;
    record.Frame = descriptor + sizeof(descriptor);
    ASSERT_TRUE(Qz3501WoWLANWakePacketCheck(adapter_.get(), &record));
    ASSERT_EQ(adapter_->Wake.WakeSubReason, 1u);
    ASSERT_TRUE(WoWLANWakePacketProcess(adapter_.get(), frame.data(), static_cast<ULONG>(frame.size())));
    ASSERT_EQ(adapter_->Ind.WakePacketLength, 60u);
    ASSERT_EQ(adapter_->Ind.WakePacket[0], 0x55);
    EXPECT_EQ(WowEnable(adapter_.get(), 1), STATUS_SUCCESS);
    EXPECT_EQ(adapter_->Ind.WakePacketLength, 0u);
    EXPECT_EQ(adapter_->Ind.WakePacket[0], 0);
    EXPECT_EQ(adapter_->Wake.WakeReason, 0u);
    EXPECT_EQ(adapter_->Wake.WakeSubReason, 0u);
    EXPECT_EQ(WowEnable(adapter_.get(), 0), STATUS_SUCCESS);
    const std::vector<Bytes> blocks = WowBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], Block(5, {{4, 16}, {8, 1u << 0}}));
    EXPECT_EQ(blocks[1], Block(5, {{4, 16}}));
}

TEST_F(SecondGenWake, WakeGpioAndLinkCountersGoAsTheirCommands)
{
    EXPECT_EQ(WowGpioConfig(adapter_.get(), 1), STATUS_SUCCESS);
    EXPECT_EQ(WowGpioConfig(adapter_.get(), 0), STATUS_SUCCESS);
    EXPECT_EQ(QzCmdQueryPcieLinkStateCounter(port0_, 5), STATUS_SUCCESS);
    const auto sent = Legacy();
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const auto& c = sent[i];
        EXPECT_EQ(c.cmdId, 0x4A);
        EXPECT_EQ(c.setQuery, 1);
        ASSERT_EQ(c.payload.size(), 228u);
        EXPECT_EQ(Slice(c.payload, 0, 11), (Bytes{static_cast<uint8_t>(i == 0 ? 3 : 4), 1, 67, 0, 0, 1, 0, 0, 0x03, 0xFF, 3}));
        EXPECT_EQ(Slice(c.payload, 11, 217), Bytes(217, 0));
    }
    EXPECT_EQ(sent[2].cmdId, 0xDA);
    EXPECT_EQ(sent[2].payload, (Bytes{5, 0, 0, 0}));
}

}  // namespace
}  // namespace waketest
