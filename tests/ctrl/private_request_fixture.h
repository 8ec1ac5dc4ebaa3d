// Private requests of the control tool on a device brought up by the simulated OS with its firmware:
// one request at a time through the control device, its record as the output buffer's contents.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bringup/bringup_support.h"

namespace ctrltest {

using Bytes = std::vector<uint8_t>;
using kshim::host::DeviceControlRequest;

constexpr ULONG kPrivateRequestCode = 0x00170002;
inline const std::u16string kControlLink = u"\\DosDevices\\QZLWLAN";
constexpr NTSTATUS kOverflow = static_cast<NTSTATUS>(0x80000005L);
constexpr NTSTATUS kTooSmall = static_cast<NTSTATUS>(0xC0000023L);

inline void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline uint32_t Get32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A 4-byte record holding one u32.
inline Bytes Record32(uint32_t value)
{
    Bytes b(4);
    Put32(b, 0, value);
    return b;
}

class PrivateRequestTest : public bringup::BringUpTest {
protected:
    void Up(USHORT deviceId)
    {
        AddDevice(deviceId);
        ASSERT_EQ(os_.Start(device_), STATUS_SUCCESS);
        Quiesce();
    }
    // Removes the device, when there is one, and forgets its chip and firmware: `Up` can start another.
    void Down()
    {
        if (device_ != nullptr) {
            os_.Remove(device_);
            device_ = nullptr;
        }
        firmware_.reset();
        chip_.reset();
    }
    // One request with `record` as the output buffer's contents; waits for its completion.
    DeviceControlRequest Request(ULONG oid, const Bytes& record, size_t length = 0)
    {
        Bytes input(4);
        Put32(input, 0, oid);
        DeviceControlRequest r =
            os_.SendDeviceControl(kControlLink, kPrivateRequestCode, input, length != 0 ? length : record.size(), record);
        EXPECT_TRUE(r.Wait()) << std::hex << oid;
        return r;
    }
    // The country `code` taken through the control tool's country request: operation 4 allows the
    // change (byte 530), operation 2 sets the country (bytes 4-5, first letter in the high byte) and the
    // regulatory set-up builds the adapter's channel table for it. The channels the table then holds, as
    // operation 3 reads them back (count at byte 768, channels from byte 412).
    std::vector<uint8_t> SetCountry(const char (&code)[3])
    {
        constexpr ULONG kCountryRequest = 0xFFFCF014;
        Bytes allow(772, 0);
        allow[0] = 4;
        allow[530] = 1;
        EXPECT_EQ(Request(kCountryRequest, allow).Status(), STATUS_SUCCESS);
        Bytes set(772, 0);
        set[0] = 2;
        set[4] = static_cast<uint8_t>(code[1]);
        set[5] = static_cast<uint8_t>(code[0]);
        EXPECT_EQ(Request(kCountryRequest, set).Status(), STATUS_SUCCESS);
        Bytes get(772, 0);
        get[0] = 3;
        DeviceControlRequest r = Request(kCountryRequest, get);
        EXPECT_EQ(r.Status(), STATUS_SUCCESS);
        const Bytes out = r.Output();
        EXPECT_EQ(out[5], code[0]);
        EXPECT_EQ(out[4], code[1]);
        return std::vector<uint8_t>(out.begin() + 412, out.begin() + 412 + out[768]);
    }
};

}  // namespace ctrltest
