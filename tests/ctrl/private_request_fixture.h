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
};

}  // namespace ctrltest
