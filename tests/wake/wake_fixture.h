// An adapter of a chosen chip with port 0, its MAC table and the firmware command thread (the
// command fixture); what the firmware received is read back as the wake items of the unified RAM code
// (third generation) or as the 176-byte blocks of extended command 0x18 (the other chips).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Common/mlme/mlmeinfo.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "Common/mlme/mlmesync_mactab_types.h"
#include "Common/nic_uni_cmd_direct.h"
#include "Common/wowlan.h"
#include "fwcmd_bytes/fwcmds_fixture.h"

namespace waketest {

using Bytes = std::vector<uint8_t>;
using fwcmdstest::kSecondGen;
using fwcmdstest::kThirdGen;

inline uint32_t U32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
           static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
inline uint16_t U16(const Bytes& b, size_t at)
{
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

class WakeTest : public fwcmdstest::FwCmdsTest {
protected:
    void SetUpChip(USHORT deviceId)
    {
        fwcmdstest::FwCmdsTest::SetUpChip(deviceId);
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter_.get()), STATUS_SUCCESS);
        // The OS's station adapter bound port 0 first: own-MAC index 0, bitmap bit 0.
        ASSERT_EQ(port0_->OwnMacIndex, 0);
    }

    // The access point's entry of the port (role kind 1) as the join confirm inserts it; with `key`, its
    // pairwise key (CCMP, bytes 0xA0 up) as the OS installs it (the second generation's firmware answers
    // the key's command; the simulated unified RAM code does not).
    PMAC_TABLE_ENTRY AddAccessPoint(PMP_PORT port = nullptr, bool key = false)
    {
        const UCHAR address[6] = {0x02, 0x41, 0x50, 0x00, 0x00, 0x01};
        PMP_PORT owner = port != nullptr ? port : port0_;
        PMAC_TABLE_ENTRY e = MacTableInsertEntry(adapter_.get(), owner, address, TRUE);
        EXPECT_NE(e, nullptr);
        if (key) {
            KEY_PARAMS material{};
            material.KeyLength = 16;
            for (int i = 0; i < 16; ++i) {
                material.u.Key[i] = static_cast<UCHAR>(0xA0 + i);
            }
            EXPECT_EQ(MlmeInfoAddKey(adapter_.get(), owner, address, 0, DOT11_CIPHER_ALGO_CCMP, sizeof(material),
                                     &material, 0, 1),
                      STATUS_SUCCESS);
            ClearSent();  // the key's installation in the chip is not what these tests look at
        }
        return e;
    }

    // The wake-on-WLAN blocks the firmware received (extended command 0x18), in order.
    std::vector<Bytes> WowBlocks()
    {
        std::vector<Bytes> out;
        for (const sim::fw::LegacyCommand& c : Legacy()) {
            if (c.cmdId == 0xED && c.extCmdId == 0x18) {
                out.push_back(c.payload);
            }
        }
        return out;
    }

    std::vector<sim::fw::UnifiedRamRecord::WakeItem> WakeItems()
    {
        return fw_.Record().wakeItems;
    }
};

// A frame of `length` bytes: Ethernet header with the EtherType, then bytes 14.. counting up.
inline Bytes Frame(size_t length, uint8_t type0, uint8_t type1)
{
    Bytes f(length, 0);
    for (size_t i = 0; i < length; ++i) {
        f[i] = static_cast<uint8_t>(i);
    }
    f[12] = type0;
    f[13] = type1;
    return f;
}

// A mask covering the given byte numbers.
inline Bytes Mask(size_t bytes, std::initializer_list<size_t> covered)
{
    Bytes m(bytes, 0);
    for (size_t n : covered) {
        m[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    }
    return m;
}

}  // namespace waketest
