// Steps of the end-to-end tests of this folder that the OS's Wi-Fi service has no call for: a
// transmitter on the test's air that only sends (an access point's action frames are put on the air
// through it), and the control tool's private request.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "air/medium.h"
#include "kshim/host/os.h"

namespace conn_test {

struct AirSender : sim::air::Party {
    bool Hears(sim::air::Channel, int64_t) const override { return false; }
    void Receive(const sim::air::Bytes&, const sim::air::Reception&) override {}
};

// The control tool's private request `code` with `record` as its buffer; its completion status.
inline NTSTATUS PrivateRequest(kshim::host::Os& os, uint32_t code, const std::vector<uint8_t>& record)
{
    constexpr ULONG kPrivateRequestCode = 0x00170002;
    const std::vector<uint8_t> input = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                        static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
    kshim::host::DeviceControlRequest r =
        os.SendDeviceControl(u"\\DosDevices\\QZLWLAN", kPrivateRequestCode, input, record.size(), record);
    EXPECT_TRUE(r.Wait());
    return r.Status();
}

}  // namespace conn_test
