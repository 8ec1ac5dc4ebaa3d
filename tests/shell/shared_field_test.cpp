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

}  // namespace
