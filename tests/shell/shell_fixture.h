// A bare adapter as hardware preparation and the adapter block initialisation leave it: blocks
// allocated, spin locks and queues initialised, the six command pools built.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/common.h"
#include "Common/mlme/mlmesync_rnr.h"
#include "Common/p2p/p2p.h"
#include "kshim/host/control.h"
#include "kshim/host/os.h"
#include "kshim/host/registry.h"
#include "kshim/netadapter.h"
#include "support/eventually.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/adapter.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommon.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/ndiscommon/trace.h"
#include "platform/wdi/ndiswdi.h"
#include "platform/wificx/wificxmain.h"
#include "support/crossings.h"

namespace shelltest {

struct AdapterDeleter {
    void operator()(MP_ADAPTER* adapter) const { delete adapter; }
};
using AdapterPtr = std::unique_ptr<MP_ADAPTER, AdapterDeleter>;

inline AdapterPtr NewZeroedAdapter() { return AdapterPtr(new MP_ADAPTER()); }

// Stand-in defaults, and no pool block left behind by the test.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kshim::host::ResetDefaults();
        kshim::host::TraceClear();
        outstanding_ = kshim::host::PoolOutstandingBlocks();
    }
    void TearDown() override
    {
        EXPECT_EQ(kshim::host::PoolOutstandingBlocks(), outstanding_) << kshim::host::PoolLeakReport();
        kshim::host::ResetDefaults();
    }
    uint64_t outstanding_ = 0;
};

// A driver with a plain framework device: the parent of the adapter's timers and work items.
inline NTSTATUS PlainDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDFDEVICE device = nullptr;
    return WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
}

// A driver entry whose driver adds its devices with `deviceAdd`.
template <NTSTATUS (*deviceAdd)(WDFDRIVER, PWDFDEVICE_INIT)>
NTSTATUS DriverEntryWith(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

inline NTSTATUS PlainDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    return DriverEntryWith<PlainDeviceAdd>(driverObject, registryPath);
}

// A driver whose device is a network device: the driver's configuration read opens its software key
// (the registry values of the device).
inline NTSTATUS NetworkDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    const NTSTATUS status = NetDeviceInitConfig(init);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDFDEVICE device = nullptr;
    return WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
}

inline NTSTATUS NetworkDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    return DriverEntryWith<NetworkDeviceAdd>(driverObject, registryPath);
}

class ShellTest : public LeakCheckedTest {
protected:
    // A fixture that reads the device's registry values through the driver's own read makes its device
    // a network device.
    virtual bool NetworkDevice() const { return false; }

    // On a network device: stores these values in the device's registry and runs the driver's own
    // configuration read; the registry block takes them, every other value its default. The read
    // rewrites every value, which the ports' send threads and the worker threads read: it runs once
    // they have settled (each blocked in its wait, with nothing posted), as the bring-up reads the
    // configuration before it starts them.
    void ReadRegistry(std::initializer_list<std::pair<const char*, uint32_t>> values)
    {
        for (const auto& [name, value] : values) {
            kshim::host::RegistrySetDword("@device", name, value);
        }
        ASSERT_TRUE(qzl_test::Settle());
        ASSERT_EQ(NdisCommonInitNICReadRegParameters(adapter_.get()), STATUS_SUCCESS);
    }

    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        kshim::host::TraceSetLevel(TRACE_LEVEL_VERBOSE);
        ASSERT_EQ(os_.Load(NetworkDevice() ? NetworkDriverEntry : PlainDriverEntry, u"plain"), STATUS_SUCCESS);
        device_ = os_.AddDevice();
        ASSERT_EQ(device_->State(), kshim::host::DeviceState::Added);
        adapter_ = NewZeroedAdapter();
        // A bare adapter is no device's context: the device add's handle (EvtDriverDeviceAdd) and the
        // hardware preparation's copy of the NDIS version (QZCxAllocateResource) are given it here. (On the
        // device's own adapter, signed by its device add, every firmware command would wait for a firmware.)
        adapter_->Device = device_->Handle();  // EvtDriverDeviceAdd's (see above)
        ASSERT_EQ(Ndis6CommonAllocAdapterBlock(adapter_.get()), STATUS_SUCCESS);
        adapter_->CommonBlock->NdisVersion = NDIS_VERSION_630;  // QZCxAllocateResource's (see above)
        NdisCommonSpinLockInit(adapter_.get());
        MP_ADAPTER* a = adapter_.get();
        QzInitCmdQueue(&a->Cmd.ControlQueue);
        QzInitCmdQueue(&a->Cmd.IcsQueue);
        QzInitCmdQueue(&a->Cmd.IntHandlerQueue);
        QzInitCmdQueue(&a->Cmd.FwLogQueue);
        QzInitCmdQueue(&a->P2pBlock->CmdQueue);
        QzInitInternalCmdBuffer(a);
        QzInitFWLogHandlerCmdBuffer(a);
        QzInitIntHandlerCmdBuffer(a);
        QzInitIcsCmdBuffer(a);
        QzInitTXQNetBuffer(a);
        QzInitMsgCmdBuffer(a);
        ScanNeighborAPInfoListInit(a, &a->NeighborApList);
    }

    void TearDown() override
    {
        MP_ADAPTER* a = adapter_.get();
        if (threadsStarted_) {
            NdisCommonFreeAllThreads(a);
        } else {
            // The send threads of the ports created without the worker threads, and port 0's
            // after-recovery send thread: ended as the teardown of every thread ends them.
            a->StopThreads.store(1);
            if (a->SendAfterSerThread.RunState.load() != PLATFORM_THREAD_FREE) {
                PlatformCancelThread(a, &a->SendAfterSerThread);
                PlatformFreeThread(a, &a->SendAfterSerThread);
            }
        }
        // A system thread signals its object a moment before it ends; the unload check counts the
        // threads once every one has ended or waits.
        EXPECT_TRUE(qzl_test::Settle());
        ScanNeighborAPInfoListDeInit(a, &a->NeighborApList);
        N6FreePortMemory(a);
        QzFreeFWLogHandlerCmdBuffer(a);
        QzFreeIcsCmdBuffer(a);
        QzFreeIntHandlerCmdBuffer(a);
        QzFreeInternalCmdBuffer(a);
        QzFreeMsgCmdBuffer(a);
        QzFreeTXQNetBuffer(a);
        NdisCommonDeallocateAllSpinLock(a);
        Ndis6CommonDeallocAdapterBlock(a);
        os_.Remove(device_);
        kshim::host::UnloadReport report = os_.Unload();
        EXPECT_TRUE(report.clean) << report.text;
        LeakCheckedTest::TearDown();
    }

    // A port as the OS makes it: the port creation of the OS's Wi-Fi Direct device port
    // (`QZCxCreatePort`: the port block, its initialisation, its user configuration, its MLME and own
    // station entry, created and active), then the OS's change of its operation mode
    // (`NdisWdiSetCurrentOperationMode`, the operation-mode code: 8 device, 16 group owner, 32 client,
    // 1 access point, 2 station), which gives the port its type and, for the Wi-Fi Direct kinds, its
    // firmware BSS slot. The creation's result is the status of the port's packet-filter command,
    // which finds no firmware on this adapter: not checked here.
    MP_PORT* CreatePort(ULONG number, ULONG mode)
    {
        MP_ADAPTER* a = adapter_.get();
        (void)QZCxCreatePort(a, number, QZCX_PORT_FLAGS_WFD_DEVICE);
        MP_PORT* port = a->PortList[number];
        EXPECT_NE(port, nullptr);
        if (port != nullptr) {
            EXPECT_EQ(port->PortNumber, number);
            EXPECT_EQ(port->Created, 1);
            EXPECT_EQ(port->Active, 1);
            EXPECT_EQ(NdisWdiSetCurrentOperationMode(a, port, NdisWdiGetOpModeValue(a, mode)), STATUS_SUCCESS);
        }
        return port;
    }

    // Port 0 as the software control's set-up creates it (`NdisCommonPortInitandCfg`): the station
    // port, initialised (its send thread and the adapter's after-recovery send thread run), with its
    // user configuration, created and active.
    MP_PORT* CreateStationPort()
    {
        EXPECT_EQ(NdisCommonPortInitandCfg(adapter_.get()), STATUS_SUCCESS);
        MP_PORT* port = adapter_->PortList[0];
        EXPECT_NE(port, nullptr);
        if (port != nullptr) {
            EXPECT_EQ(port->PortType, static_cast<ULONG>(EXTSTA));
            EXPECT_EQ(port->Created, 1);
            EXPECT_EQ(port->Active, 1);
        }
        return port;
    }

    void StartThreads()
    {
        ASSERT_EQ(NdisCommonCreateAllThreads(adapter_.get()), STATUS_SUCCESS);
        threadsStarted_ = true;
    }

    void StopThreads()
    {
        NdisCommonFreeAllThreads(adapter_.get());
        threadsStarted_ = false;
    }

    // Counts read under their locks, while worker threads change them.
    static ULONG FreeCount(CMD_BUFFER_POOL* pool)
    {
        KIRQL old;
        KeAcquireSpinLock(&pool->Lock, &old);
        ULONG n = pool->FreeCount;
        KeReleaseSpinLock(&pool->Lock, old);
        return n;
    }
    static ULONG QueueCount(COMMAND_QUEUE* queue)
    {
        KIRQL old;
        KeAcquireSpinLock(&queue->Lock, &old);
        ULONG n = queue->Count;
        KeReleaseSpinLock(&queue->Lock, old);
        return n;
    }

    // Texts of the captured trace records, in order.
    static std::vector<std::string> TraceTexts()
    {
        std::vector<std::string> texts;
        for (const auto& record : kshim::host::TraceSnapshot()) {
            texts.push_back(record.text);
        }
        return texts;
    }

    static size_t CountTraces(const std::string& needle)
    {
        size_t n = 0;
        for (const auto& text : TraceTexts()) {
            n += text.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    // A firmware-event handler ran when it traced under its own name: "Name: ..." once it does its work,
    // and a call into its service as the stand-in recorded it while that service is still missing.
    static size_t HandlerRuns(const std::string& handler)
    {
        return CountTraces(handler + ": ") + qzltest::NotBuiltCalls(handler);
    }

    // Waits until the predicate holds (support/eventually.h) or two seconds pass.
    static bool Eventually(const std::function<bool()>& predicate) { return qzl_test::Eventually(predicate, 2000); }

    kshim::host::Os os_;
    kshim::host::OsDevice* device_ = nullptr;
    AdapterPtr adapter_;
    bool threadsStarted_ = false;
};

}  // namespace shelltest
