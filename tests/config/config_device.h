// An adapter on a device of the real driver, with its registry store loaded from small text
// fixtures: the reader and the write-back run against the device's configuration, and a restart is
// a fresh device on the same store.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hal/common/hal_chip.h"
#include "kshim/host/control.h"
#include "kshim/host/firmware_tables.h"
#include "kshim/host/os.h"
#include "kshim/host/registry.h"
#include "kshim/ndis.h"
#include "kshim/registry.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wificx/wificxmain.h"

namespace config_test {

// The driver's service key and the keys the reader looks at besides the device configuration.
inline const char kServiceKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\wdrvcx";
inline const char kParametersKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\wdrvcx\\Parameters";
inline const char kAutologgerKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\WMI\\Autologger\\QZLWLFW";

// Both services installed beside each other, the device configuration empty.
inline const char kBaseFixture[] = R"(
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\wdrvcx]
ImagePath=sz:"\SystemRoot\System32\drivers\qzlwlan.sys"
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\wdrvcx\Parameters]
[\Registry\Machine\SYSTEM\CurrentControlSet\Services\ZUDEVIzirero64]
ImagePath=sz:"\SystemRoot\System32\drivers\qzlbtfilter.sys"
[@device]
)";

inline std::u16string Text(const WCHAR* text)
{
    std::u16string s;
    while (*text != 0) {
        s.push_back(*text++);
    }
    return s;
}

class ConfigDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        kshim::host::TraceClear();
        kshim::host::FirmwareTablesReset();
        kshim::host::RegistryClear();
        outstanding_ = kshim::host::PoolOutstandingBlocks();
        Load(kBaseFixture);
    }

    void TearDown() override
    {
        Stop();
        kshim::host::RegistryClear();
        EXPECT_EQ(kshim::host::PoolOutstandingBlocks(), outstanding_) << kshim::host::PoolLeakReport();
        kshim::host::ResetDefaults();
    }

    static void Load(const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(kshim::host::RegistryLoadText(text, &error)) << error;
    }
    // Values of the device configuration, in the text form without the section line.
    static void LoadDevice(const std::string& lines) { Load("[@device]\n" + lines + "\n"); }

    // The driver loaded, a device added, its adapter with the blocks hardware preparation
    // allocates, the chip of `deviceId` selected and port 0 as the software control's set-up creates
    // it (with its own defaults and its send threads).
    void Start(USHORT deviceId = 0x3602)
    {
        ASSERT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
        device_ = os_.AddDevice();
        ASSERT_EQ(device_->State(), kshim::host::DeviceState::Added);
        adapter_ = QZCxGetAdapter(device_->Handle());
        ASSERT_NE(adapter_, nullptr);
        ASSERT_EQ(Ndis6CommonAllocAdapterBlock(adapter_), STATUS_SUCCESS);
        // The NDIS version as hardware preparation takes it from the OS; the OS's WDI version the
        // device add took.
        adapter_->CommonBlock->NdisVersion = NdisGetVersion();
        ASSERT_EQ(adapter_->TlvContext.PeerVersion, kshim::host::OsWdiVersion());
        adapter_->DeviceId = deviceId;
        HalRegisterChip(adapter_);
        ASSERT_EQ(NdisCommonPortInitandCfg(adapter_), STATUS_SUCCESS);
        port_ = adapter_->PortList[0];
        ASSERT_NE(port_, nullptr);
    }

    // A port as the OS's port creation makes it (that of its Wi-Fi Direct device port): with its own
    // defaults and the working configuration's port defaults.
    PMP_PORT CreatePort(ULONG number)
    {
        (void)QZCxCreatePort(adapter_, number, QZCX_PORT_FLAGS_WFD_DEVICE);
        PMP_PORT port = adapter_->PortList[number];
        EXPECT_NE(port, nullptr);
        return port;
    }

    void Stop()
    {
        if (adapter_ != nullptr) {
            // The ports' send threads and port 0's after-recovery send thread end as the teardown of
            // every thread ends them; then every port is terminated and freed.
            adapter_->StopThreads.store(1);
            if (adapter_->SendAfterSerThread.RunState.load() != PLATFORM_THREAD_FREE) {
                PlatformCancelThread(adapter_, &adapter_->SendAfterSerThread);
                PlatformFreeThread(adapter_, &adapter_->SendAfterSerThread);
            }
            N6FreePortMemory(adapter_);
            Ndis6CommonDeallocAdapterBlock(adapter_);
            adapter_ = nullptr;
            port_ = nullptr;
        }
        if (os_.Loaded()) {
            kshim::host::UnloadReport report = os_.Unload();
            EXPECT_TRUE(report.clean) << report.text;
        }
        device_ = nullptr;
    }

    // The driver unloaded and loaded again on the same registry store.
    void Restart(USHORT deviceId = 0x3602)
    {
        Stop();
        Start(deviceId);
    }

    // Starts a device and reads its configuration.
    void StartAndRead(USHORT deviceId = 0x3602)
    {
        Start(deviceId);
        ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_), STATUS_SUCCESS);
    }

    static std::u16string DeviceString(const char* name)
    {
        auto text = kshim::host::RegistryGetString("@device", name);
        std::u16string wide;
        for (char c : text.value_or("")) {
            wide.push_back(static_cast<char16_t>(c));
        }
        return wide;
    }

    kshim::host::Os os_;
    kshim::host::OsDevice* device_ = nullptr;
    PMP_ADAPTER adapter_ = nullptr;
    PMP_PORT port_ = nullptr;
    uint64_t outstanding_ = 0;
};

}  // namespace config_test
