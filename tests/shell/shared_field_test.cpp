// A flag word two threads change without a lock (the port's connection flags: the MLME thread's link
// bits, the OS's power-mode bit from a WDI task) keeps every thread's bits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kshim/nt_types.h"
#include "platform/ndiscommon/shared_field.h"

namespace {

TEST(SharedField, TwoThreadsChangingTheirOwnBitsOfOneFlagWordLoseNone)
{
    constexpr ULONG kLinkBits = 0x81;     // infrastructure link up, media connected
    constexpr ULONG kPowerModeBit = 0x20;  // power mode set by the OS
    constexpr ULONG kOther = 0x100;        // a bit neither thread touches
    ULONG flags = kOther;
    std::atomic<int> ready{0};
    auto toggle = [&](ULONG bits) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 200000; ++i) {
            SetBitsOnce(flags, bits);
            ClearBitsOnce(flags, bits);
        }
        SetBitsOnce(flags, bits);
    };
    std::thread link(toggle, kLinkBits);
    std::thread power(toggle, kPowerModeBit);
    link.join();
    power.join();
    EXPECT_EQ(ReadOnce(flags), kOther | kLinkBits | kPowerModeBit);
    ClearBitsOnce(flags, kLinkBits);
    EXPECT_EQ(ReadOnce(flags), kOther | kPowerModeBit);
    WriteOnce(flags, 0x13u);
    EXPECT_EQ(ReadOnce(flags), 0x13u);
}

// The antenna-path word: the capability event and the antenna setting replace its low byte, the NSS
// change its transmit nibble, each from its own thread. Every replacement keeps the bits outside its
// mask, the word's high byte included: neither thread ever finds its own bits other than it left them.
TEST(SharedField, ReplacingBitsOfOneWordFromTwoThreadsKeepsTheOthersBits)
{
    USHORT paths = 0x5A22;
    std::atomic<int> ready{0};
    std::atomic<int> lost{0};
    auto replace = [&](USHORT mask, USHORT first, USHORT second) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        USHORT mine = static_cast<USHORT>(ReadOnce(paths) & mask);
        for (int i = 0; i < 200000; ++i) {
            if ((ReadOnce(paths) & mask) != mine) {
                lost.fetch_add(1);
            }
            mine = (i & 1) != 0 ? first : second;
            ReplaceBitsOnce(paths, mask, mine);
        }
    };
    std::thread receive(replace, USHORT{0x000F}, USHORT{0x0002}, USHORT{0x0001});  // ends on 2
    std::thread transmit(replace, USHORT{0x00F0}, USHORT{0x0010}, USHORT{0x0020});  // ends on 1
    receive.join();
    transmit.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(ReadOnce(paths), 0x5A12);
    // Bits given outside the mask are not written.
    ReplaceBitsOnce(paths, 0x00F0u, 0xFF3Fu);
    EXPECT_EQ(ReadOnce(paths), 0x5A32);
}

}  // namespace
