// A fake WiFiCx client driver for checking the OS's Wi-Fi service at its boundary without the real
// driver: it records every command the service sends (message id, transaction, the whole message) and
// answers it as the test's script says, by default with a successful completion and nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "kshim/wdf.h"
#include "kshim/wificx.h"
#include "kshim/wificx_request.h"

namespace worldtest {

struct FakeRequest {
    WDFDEVICE device;
    WIFIREQUEST request;
    uint16_t messageId;
    uint32_t transaction;
    std::vector<uint8_t> message;
    // The TLVs behind the 16-byte header.
    std::vector<uint8_t> Tlvs() const
    {
        return message.size() >= 16 ? std::vector<uint8_t>(message.begin() + 16, message.end())
                                    : std::vector<uint8_t>{};
    }
};
using FakeScript = std::function<void(const FakeRequest&)>;

struct FakeDriverState {
    std::mutex lock;
    FakeScript script;
    std::vector<FakeRequest> seen;
};
inline FakeDriverState& FakeDriver()
{
    static FakeDriverState state;
    return state;
}
// No script, nothing seen: for a test's start and end.
inline void FakeDriverReset()
{
    std::lock_guard<std::mutex> lock(FakeDriver().lock);
    FakeDriver().script = nullptr;
    FakeDriver().seen.clear();
}
// How the fake answers the commands from now on (it completes none itself while a script is set).
inline void FakeDriverScript(FakeScript script)
{
    std::lock_guard<std::mutex> lock(FakeDriver().lock);
    FakeDriver().script = std::move(script);
}
// The commands received so far, in order.
inline std::vector<FakeRequest> FakeDriverSeen()
{
    std::lock_guard<std::mutex> lock(FakeDriver().lock);
    return FakeDriver().seen;
}

inline VOID FakeSendCommand(WDFDEVICE device, WIFIREQUEST request)
{
    UINT in = 0;
    UINT out = 0;
    auto* buffer = static_cast<const uint8_t*>(WifiRequestGetInOutBuffer(request, &in, &out));
    FakeRequest r{device, request, WifiRequestGetMessageId(request), 0, std::vector<uint8_t>(buffer, buffer + in)};
    if (in >= 12) {
        std::memcpy(&r.transaction, buffer + 8, 4);
    }
    FakeScript script;
    {
        std::lock_guard<std::mutex> lock(FakeDriver().lock);
        FakeDriver().seen.push_back(r);
        script = FakeDriver().script;
    }
    if (script) {
        script(r);
    } else {
        WifiRequestComplete(request, STATUS_SUCCESS, 0);
    }
}
inline NTSTATUS FakeCreateAdapter(WDFDEVICE, NETADAPTER_INIT*) { return STATUS_SUCCESS; }
inline NTSTATUS FakeCreateWifiDirectDevice(WDFDEVICE, WIFIDIRECT_DEVICE_INIT*) { return STATUS_SUCCESS; }

inline NTSTATUS FakeDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    NTSTATUS status = NetDeviceInitConfig(init);
    if (NT_SUCCESS(status)) {
        status = WifiDeviceInitConfig(init);
    }
    WDFDEVICE device = nullptr;
    if (NT_SUCCESS(status)) {
        status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
    }
    if (NT_SUCCESS(status)) {
        WIFI_DEVICE_CONFIG wifi;
        WIFI_DEVICE_CONFIG_INIT(&wifi, 0x20003, FakeSendCommand, FakeCreateAdapter, FakeCreateWifiDirectDevice);
        status = WifiDeviceInitialize(device, &wifi);
    }
    return status;
}

inline NTSTATUS FakeDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, FakeDeviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

}  // namespace worldtest
