// Driver entry, device add and its failure rules, unload, and the event-log entries they write.
#include <cstring>
#include <string>

#include "Common/cnm.h"

#include "Common/logevent.h"
#include "Common/mlme/mlmesync_mactab.h"
#include "kshim/host/control.h"
#include "kshim/host/eventlog.h"
#include "kshim/host/registry.h"
#include "kshim/host/rtl.h"
#include "platform/ndis6/ndis6common.h"
#include "platform/ndiscommon/memory.h"
#include "platform/ndiscommon/ndiscommoninit.h"
#include "platform/wificx/wificxmain.h"
#include "shell/shell_fixture.h"
#include "support/crossings.h"

namespace {

// The wdrvcx part matches the service name that LoadAndAdd passes to Load. The driver entry takes
// its event-log switch from here, so a test has to store a value before the load for that load to
// see it.
const char kServiceKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\wdrvcx\\Parameters";

// Copies the matching entries in the order they were logged, so the result stays usable after
// ErrorLogClear. No match gives an empty vector, which lets callers check for zero entries with
// size().
std::vector<kshim::host::ErrorLogEntry> EntriesWithId(uint32_t id)
{
    std::vector<kshim::host::ErrorLogEntry> found;
    for (const auto& entry : kshim::host::ErrorLogSnapshot()) {
        if (entry.errorCode == id) {
            found.push_back(entry);
        }
    }
    return found;
}

// Each test starts unloaded, with the event-log switch on, an empty log and a fixed OS version.
// Tests load the driver through LoadAndAdd, some of them several times, and TearDown unloads
// whatever is still loaded before the base class does its own teardown.
class DeviceAdd : public shelltest::LeakCheckedTest {
protected:
    void SetUp() override
    {
        LeakCheckedTest::SetUp();
        kshim::host::RegistryClear();
        // Set before any load because the driver entry copies the value. Tests of the switched-off
        // case clear or overwrite it first.
        kshim::host::RegistrySetDword(kServiceKey, "EnableSystemEventLog", 1);
        kshim::host::ErrorLogClear();
        // The build number 22631 comes back in adapter->OsBuildNumber and in the trace line "OS
        // version 10.0 build 22631", so changing it here means changing those expectations too.
        kshim::host::SetOsVersion(10, 0, 22631);
    }
    void TearDown() override
    {
        // A test may have unloaded the driver itself, or its load may have failed. In both cases
        // there is nothing left to unload and no report to check.
        if (os_.Loaded()) {
            kshim::host::UnloadReport report = os_.Unload();
            EXPECT_TRUE(report.clean) << report.text;
        }
        // Checked after the unload, since a loaded driver keeps its trace session open. It also
        // covers tests whose load failed.
        EXPECT_FALSE(kshim::host::TraceSessionActive());
        kshim::host::RegistryClear();
        LeakCheckedTest::TearDown();
    }

    // Loads the driver and adds one device. The device is returned even when the add failed, so
    // callers check AddStatus() themselves. The load is checked with EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    kshim::host::OsDevice* LoadAndAdd()
    {
        EXPECT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_SUCCESS);
        return os_.AddDevice();
    }

    // Can be loaded again after Unload, which the table-driven tests rely on to run a full load,
    // add and unload for each row.
    kshim::host::Os os_;
};

TEST_F(DeviceAdd, CreatesTheDeviceWithItsAdapterCallbacksAndPowerPolicy)
{
    kshim::host::OsDevice* device = LoadAndAdd();
    ASSERT_EQ(device->AddStatus(), STATUS_SUCCESS);
    ASSERT_EQ(device->State(), kshim::host::DeviceState::Added);
    EXPECT_TRUE(kshim::host::TraceSessionActive());

    // The device context is the way from the framework handle to the driver's adapter. The checks
    // below compare both directions of that link, then the values which device add stored.
    MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
    EXPECT_EQ(adapter->Device, device->Handle());
    EXPECT_EQ(adapter->Signature, 0xAABBCCDDu);
    EXPECT_EQ(adapter->EnableSystemEventLog, 1);
    EXPECT_EQ(adapter->Pdo, device->PhysicalDevice());
    EXPECT_EQ(adapter->Fdo, WdfDeviceWdmGetDeviceObject(device->Handle()));
    EXPECT_EQ(adapter->TlvContext.PeerVersion, kshim::host::OsWdiVersion());
    EXPECT_EQ(adapter->TlvContext.AllocationContext, nullptr);
    EXPECT_EQ(adapter->WakeFromSxSupported, 1);
    EXPECT_EQ(adapter->S0IdleSupported, 1);
    EXPECT_EQ(adapter->OsBuildNumber, 22631u);

    // The record holds what the driver handed to the framework, so the callbacks and power
    // settings are checked as registered, without invoking them.
    kshim::host::DeviceRecord record;
    ASSERT_TRUE(kshim::host::DescribeDevice(device->Handle(), &record));
    EXPECT_TRUE(record.netDevice);
    EXPECT_TRUE(record.wifiDevice);
    EXPECT_TRUE(record.wifiInitialized);
    EXPECT_EQ(record.wifi.WdiVersion, 0x20003u);
    EXPECT_EQ(record.wifi.SendCommandHandler, EvtWiFiDeviceSendCommand);
    EXPECT_EQ(record.wifi.CreateAdapter, EvtWiFiDeviceCreateAdapter);
    EXPECT_EQ(record.wifi.CreateWifiDirectDevice, EvtWiFiDeviceCreateDirectDevice);

    ASSERT_TRUE(record.hasPowerCapabilities);
    const WDF_DEVICE_POWER_CAPABILITIES& caps = record.powerCapabilities;
    // These fields have three states. WdfFalse is an explicit refusal of D1 and D2 and differs
    // from WdfUseDefault, which would leave the answer to the framework.
    EXPECT_EQ(caps.DeviceD1, WdfFalse);
    EXPECT_EQ(caps.DeviceD2, WdfFalse);
    EXPECT_EQ(caps.WakeFromD0, WdfTrue);
    EXPECT_EQ(caps.WakeFromD3, WdfTrue);
    // Indexed by SYSTEM_POWER_STATE: unspecified, working (D0), sleeping 1 to 3 and hibernate (D3
    // for all four), then shutdown, which stays at PowerDeviceMaximum.
    const DEVICE_POWER_STATE expected[PowerSystemMaximum] = {
        PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, PowerDeviceD3,
        PowerDeviceMaximum};
    for (int s = 0; s < PowerSystemMaximum; ++s) {
        EXPECT_EQ(caps.DeviceState[s], expected[s]) << s;
    }
    EXPECT_EQ(caps.DeviceWake, PowerDeviceD3);
    EXPECT_EQ(caps.SystemWake, PowerSystemSleeping3);
    // All bits set is the value the framework's init macro puts into the latency fields, so this
    // shows that the driver states no latency of its own.
    EXPECT_EQ(caps.D1Latency, 0xFFFFFFFFu);
    EXPECT_EQ(caps.D3Latency, 0xFFFFFFFFu);
    EXPECT_EQ(caps.IdealDxStateForSx, PowerDeviceD3);

    ASSERT_TRUE(record.hasSxWake);
    EXPECT_EQ(record.sxWake.DxState, PowerDeviceD3);
    EXPECT_EQ(record.sxWake.UserControlOfWakeSettings, WakeAllowUserControl);
    EXPECT_EQ(record.sxWake.Enabled, WdfUseDefault);
    EXPECT_TRUE(record.sxWake.ArmForWakeIfChildrenAreArmedForWake);
    EXPECT_TRUE(record.sxWake.IndicateChildWakeOnParentWake);
    ASSERT_TRUE(record.hasS0Idle);
    EXPECT_EQ(record.s0Idle.IdleCaps, IdleCanWakeFromS0);
    // PowerDeviceMaximum names no particular state: it leaves the choice of the idle state to the
    // framework. Compare the Sx wake settings above, which ask for D3 explicitly.
    EXPECT_EQ(record.s0Idle.DxState, PowerDeviceMaximum);
    EXPECT_EQ(record.s0Idle.IdleTimeout, 5000u);
    EXPECT_EQ(record.s0Idle.UserControlOfIdleSettings, IdleAllowUserControl);
    EXPECT_EQ(record.s0Idle.Enabled, WdfUseDefault);
    EXPECT_EQ(record.s0Idle.PowerUpIdleDeviceOnSystemWake, WdfUseDefault);
    EXPECT_EQ(record.s0Idle.ExcludeD3Cold, WdfUseDefault);
    // With this type the system decides when the idle device powers down, and the 5000 ms above
    // serve as a hint, not as a fixed timeout.
    EXPECT_EQ(record.s0Idle.IdleTimeoutType, SystemManagedIdleTimeoutWithHint);

    // The control device.
    WDFDEVICE control = kshim::host::FindDevice(u"\\DosDevices\\QZLWLAN");
    ASSERT_NE(control, nullptr);
    // The lookup above went through the symbolic link, so this also proves that the link leads to
    // the same device the driver keeps in its global.
    EXPECT_EQ(control, g_ControlDevice);
    EXPECT_EQ(QZCxGetControlDeviceContext(control)->Adapter, adapter);
    kshim::host::DeviceRecord controlRecord;
    ASSERT_TRUE(kshim::host::DescribeDevice(control, &controlRecord));
    EXPECT_TRUE(controlRecord.control);
    EXPECT_EQ(controlRecord.name, u"\\Device\\QZLWLAN");
    // In SDDL terms: full access for the system, read, write and execute for administrators, read
    // and write for everyone, and read for restricted code. The string is compared as a whole, so
    // even a reordering of the entries fails the test.
    EXPECT_EQ(controlRecord.sddl, u"D:P(A;;GA;;;SY)(A;;GRGWGX;;;BA)(A;;GRGW;;;WD)(A;;GR;;;RC)");
    EXPECT_FALSE(controlRecord.exclusive);
    EXPECT_TRUE(controlRecord.hasShutdownNotification);
    EXPECT_EQ(controlRecord.shutdownFlags, WdfDeviceShutdown);
    EXPECT_TRUE(controlRecord.hasDefaultQueue);
    EXPECT_TRUE(controlRecord.controlFinished);

    // Removal: the control device goes, "Driver Unload" is written.
    os_.Remove(device);
    // Looked up by the native device name here, by the \DosDevices link above. Either name
    // resolves while the control device exists.
    EXPECT_EQ(kshim::host::FindDevice(u"\\Device\\QZLWLAN"), nullptr);
    EXPECT_EQ(g_ControlDevice, nullptr);
    EXPECT_EQ(EntriesWithId(0x40021F41u).size(), 1u);
}

// The BSS slot of the port under test and what the net adapter's clean-up left of it.
PBSS_INDEX_SLOT g_slot = nullptr;
// These values live in globals because the clean-up callback is a plain function pointer: the
// lambda assigned to it cannot capture the test's locals.
UCHAR g_slotInUseAfterCleanup = 0;
PMP_PORT g_slotPortAfterCleanup = nullptr;

// A net adapter that goes away with its device: a group owner's port gives back its station entries
// and its firmware BSS slot and forgets the adapter; a station port keeps its entries.
TEST_F(DeviceAdd, NetAdapterCleanupReleasesThePortsSlotAndForgetsTheAdapter)
{
    struct Case {
        ULONG portType;
        // Whether the port's station table must be empty after the clean-up: true for the group
        // owner, false for the station port.
        bool macTableReturned;
    };
    for (Case c : {Case{WFD_GO, true}, Case{EXTSTA, false}}) {
        SCOPED_TRACE(c.portType);
        kshim::host::TraceSetLevel(TRACE_LEVEL_VERBOSE);
        kshim::host::TraceClear();
        kshim::host::OsDevice* device = LoadAndAdd();
        ASSERT_EQ(device->AddStatus(), STATUS_SUCCESS);
        MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
        PMP_PORT port = nullptr;
        // The test owns this port block and frees it itself near the end of the loop, after the
        // last check that reads it.
        ASSERT_EQ(NdisCommonInitAllocPort(adapter, c.portType, 0, &port), STATUS_SUCCESS);
        // The port block alone, numbered and placed as the port creation places it: the test's own
        // create-adapter callback stands in for the driver's, so that it can see the clean-up's result.
        port->PortNumber = 2;  // the port creation's (QZCxCreatePort), which the test's callback stands in for
        port->Adapter = adapter;  // as above
        adapter->PortList[2] = port;  // as above
        static const UCHAR kPeer[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        ASSERT_EQ(MlmeSyncInitMacTabPool(adapter), STATUS_SUCCESS);
        // Puts one entry into the table so that the later check means something. With an empty
        // table, a clean-up that did nothing would look the same as one that returned the entries.
        ASSERT_NE(MacTableInsertEntry(adapter, port, kPeer, TRUE), nullptr);
        PBSS_INDEX_SLOT slot = cnmInitAndGetBssIndexForPort(adapter, port, 1, FALSE);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->InUse, 1);
        g_slot = slot;
        // 0xEE is neither 0 nor 1, so the later check for 0 can pass only if the callback really
        // ran and copied the slot's state. The null port below serves the same purpose.
        g_slotInUseAfterCleanup = 0xEE;
        g_slotPortAfterCleanup = nullptr;

        NETADAPTER created = nullptr;
        // The lambda captures locals by reference, which works because it runs during this call.
        // The cleanup callback set inside it runs much later, in Remove, and therefore uses the
        // globals.
        NTSTATUS status = os_.CreateAdapter(device, 2, WIFI_ADAPTER_WIFI_DIRECT_ROLE, [&](WDFDEVICE, NETADAPTER_INIT* init) {
            WDF_OBJECT_ATTRIBUTES attributes;
            WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, QZCX_NET_ADAPTER);
            // The driver's clean-up, then what it left of the slot (the adapter goes with the device).
            attributes.EvtCleanupCallback = [](WDFOBJECT object) {
                // The driver's clean-up has to run first: the two lines after it record its result
                // while the adapter that holds the slot still exists.
                EvtAdapterContextCleanup(object);
                g_slotInUseAfterCleanup = g_slot->InUse;
                g_slotPortAfterCleanup = g_slot->Port;
            };
            NTSTATUS s = NetAdapterCreate(init, &attributes, &created);
            if (NT_SUCCESS(s)) {
                // The context belongs to the net adapter object, so it can be filled only once
                // creation has succeeded. The clean-up callback is given nothing but that object,
                // and this context is its link back to the driver's adapter.
                QZCxGetNetAdapterContext(created)->Adapter = adapter;
                QZCxGetNetAdapterContext(created)->NetAdapter = created;
            }
            return s;
        });
        ASSERT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(WifiAdapterGetPortId(created), 2);
        port->NetAdapter = created;  // the driver's create-adapter callback's, which the test's stands in for

        os_.Remove(device);  // the net adapter goes with its device, before the device's own clean-up
        EXPECT_EQ(port->NetAdapter, nullptr);
        EXPECT_EQ(g_slotInUseAfterCleanup, 0) << "the port's firmware BSS slot is given back";
        EXPECT_EQ(g_slotPortAfterCleanup, port);  // the slot keeps its port until it is bound again
        // Compares two booleans, so it tests both directions: the group owner must end with a
        // count of 0 and no head, while the station port must not.
        EXPECT_EQ(port->MacTab.Count == 0 && port->MacTab.Head == nullptr, c.macTableReturned);
        PlatformFreeMemory(port, sizeof(*port));
        // Unloading inside the loop lets the next row load again. After the last row TearDown
        // finds nothing loaded.
        kshim::host::UnloadReport report = os_.Unload();
        EXPECT_TRUE(report.clean) << report.text;
    }
}

TEST_F(DeviceAdd, WritesDriverInitThenTheWakeSupportRecord)
{
    LARGE_INTEGER before;
    // Gives a lower bound for the timestamp in the "Driver Init" record, whose exact value the
    // test cannot know.
    KeQuerySystemTime(&before);
    kshim::host::OsDevice* device = LoadAndAdd();
    ASSERT_EQ(device->AddStatus(), STATUS_SUCCESS);
    auto entries = kshim::host::ErrorLogSnapshot();
    // Exactly two entries are expected, and their positions matter: index 0 is the driver's start,
    // index 1 the wake support record.
    ASSERT_EQ(entries.size(), 2u);

    const auto& init = entries[0];
    EXPECT_EQ(init.errorCode, 0x40021F40u) << "Driver Init";
    EXPECT_EQ(init.ioObject, QZCxGetAdapter(device->Handle())->Fdo);
    // The high half is the number of the piece and the low half the count of pieces, so 0x00010001
    // is piece 1 of 1.
    EXPECT_EQ(init.sequenceNumber, 0x00010001u);
    EXPECT_EQ(init.dumpDataSize, 48u);  // 40 bytes, then 8 zero bytes
    ASSERT_EQ(init.dumpData.size(), 48u);
    LONGLONG time;
    std::memcpy(&time, init.dumpData.data(), 8);
    EXPECT_GE(time, before.QuadPart);
    // The data starts with the 8-byte time, so the version text begins at offset 8 and has 32
    // bytes up to offset 40. The zero checked at offset 39 ends that field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(init.dumpData.data() + 8)), "___1.0.0.0___");
    EXPECT_EQ(init.dumpData[39], 0);

    const auto& wake = entries[1];
    EXPECT_EQ(wake.errorCode, 0x400207D0u) << "Support for WakeFromSx/S0Idle";
    EXPECT_EQ(wake.sequenceNumber, 0x00010001u);
    EXPECT_EQ(wake.dumpDataSize, 12u);  // 2 bytes padded to 4, then 8
    ASSERT_GE(wake.dumpData.size(), 2u);
    EXPECT_EQ(wake.dumpData[0], 1);  // wake from Sx accepted
    EXPECT_EQ(wake.dumpData[1], 1);  // S0 idle accepted
    // The serial number travels in ioControlCode. Two calls to the writer differ in it, while the
    // pieces of a single call share it.
    EXPECT_NE(wake.ioControlCode, init.ioControlCode);  // one serial number per call
}

TEST_F(DeviceAdd, PowerStateInvalidIsToleratedWithItsByteZero)
{
    struct Case {
        const char* fault;
        // Expected bytes 0 and 1 of the wake support record. The setting that was made to fail
        // reads 0 and the other one stays 1, which shows that the two are judged independently.
        UCHAR sxByte;
        UCHAR s0Byte;
    } cases[] = {{"wdf.sxwake", 0, 1}, {"wdf.s0idle", 1, 0}};
    for (const Case& c : cases) {
        kshim::host::ErrorLogClear();
        // STATUS_POWER_STATE_INVALID is the status that device add tolerates at these two points.
        // The step-failure test below injects other statuses at the same points and expects the
        // add to fail.
        kshim::host::FaultArm(c.fault, "", 1, STATUS_POWER_STATE_INVALID);
        kshim::host::OsDevice* device = LoadAndAdd();
        kshim::host::FaultClearAll();
        ASSERT_EQ(device->AddStatus(), STATUS_SUCCESS) << c.fault;
        auto wake = EntriesWithId(0x400207D0u);
        ASSERT_EQ(wake.size(), 1u) << c.fault;
        EXPECT_EQ(wake[0].dumpData[0], c.sxByte) << c.fault;
        EXPECT_EQ(wake[0].dumpData[1], c.s0Byte) << c.fault;
        EXPECT_NE(kshim::host::FindDevice(u"\\Device\\QZLWLAN"), nullptr) << c.fault;
        kshim::host::UnloadReport report = os_.Unload();
        EXPECT_TRUE(report.clean) << report.text;
    }
}

TEST_F(DeviceAdd, EachStepsFailureEndsTheAddAndOnlyLaterStepsStillReadTheOsVersion)
{
    struct Case {
        const char* what;
        const char* point;
        const char* key;
        // Selects which matching call fails. For "wdf.create" with the key "WDFDEVICE", the first
        // call creates the device itself and the second the control device, so 1 and 2 reach
        // different steps.
        unsigned nth;
        NTSTATUS injected;
        // Kept apart from the injected status because the control device init call reports failure
        // as a null pointer, not as a status. Its row injects STATUS_UNSUCCESSFUL but expects
        // STATUS_INSUFFICIENT_RESOURCES.
        NTSTATUS returned;
        bool deviceExisted;  // steps 7 to 13: the OS version is still read
    } cases[] = {
        {"1 NetDeviceInitConfig", "net.deviceinitconfig", "", 1, STATUS_INSUFFICIENT_RESOURCES,
         STATUS_INSUFFICIENT_RESOURCES, false},
        {"2 WifiDeviceInitConfig", "wifi.deviceinitconfig", "", 1, STATUS_INVALID_DEVICE_STATE,
         STATUS_INVALID_DEVICE_STATE, false},
        {"5 WdfDeviceCreate", "wdf.create", "WDFDEVICE", 1, STATUS_INSUFFICIENT_RESOURCES,
         STATUS_INSUFFICIENT_RESOURCES, false},
        {"7 WifiDeviceInitialize", "wifi.deviceinitialize", "", 1, STATUS_UNSUCCESSFUL, STATUS_UNSUCCESSFUL, true},
        {"10 Sx wake settings", "wdf.sxwake", "", 1, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, true},
        {"11 S0 idle settings", "wdf.s0idle", "", 1, STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED, true},
        {"13 control device init", "wdf.controlinit", "", 1, STATUS_UNSUCCESSFUL, STATUS_INSUFFICIENT_RESOURCES,
         true},
        {"13 control device create", "wdf.create", "WDFDEVICE", 2, STATUS_INSUFFICIENT_RESOURCES,
         STATUS_INSUFFICIENT_RESOURCES, true},
        {"13 control device link", "wdf.symlink", "", 1, STATUS_OBJECT_NAME_COLLISION, STATUS_OBJECT_NAME_COLLISION,
         true},
    };
    for (const Case& c : cases) {
        kshim::host::TraceClear();
        // The trace and the log are checked for presence and for counts, so what an earlier row
        // left there would falsify this row's result.
        kshim::host::ErrorLogClear();
        kshim::host::FaultArm(c.point, c.key, c.nth, c.injected);
        kshim::host::OsDevice* device = LoadAndAdd();
        kshim::host::FaultClearAll();
        EXPECT_EQ(device->AddStatus(), c.returned) << c.what;
        EXPECT_EQ(device->State(), kshim::host::DeviceState::Failed) << c.what;
        // The failure deletes the adapter that kept the build number: the version's line is all that
        // remains of the read.
        EXPECT_EQ(kshim::host::TraceContains("OS version 10.0 build 22631"), c.deviceExisted) << c.what;
        // The framework deleted the device: what device add created is released.
        EXPECT_EQ(kshim::host::FindDevice(u"\\Device\\QZLWLAN"), nullptr) << c.what;
        EXPECT_EQ(g_ControlDevice, nullptr) << c.what;
        // Once the device exists, a failed add still leaves one "Driver Init" entry and, from the
        // deletion of the device, one "Driver Unload" entry. The earlier failures leave neither.
        EXPECT_EQ(EntriesWithId(0x40021F40u).size(), c.deviceExisted ? 1u : 0u) << c.what;
        EXPECT_EQ(EntriesWithId(0x40021F41u).size(), c.deviceExisted ? 1u : 0u) << c.what;
        kshim::host::UnloadReport report = os_.Unload();
        EXPECT_TRUE(report.clean) << c.what << ": " << report.text;
        EXPECT_FALSE(kshim::host::TraceSessionActive()) << c.what;  // stopped once, at unload
    }
}

TEST_F(DeviceAdd, WithoutTheServiceValueNothingIsLogged)
{
    // Removes the value that SetUp stored, so the load finds no switch at all. A stored value of 0
    // is a separate case, covered by the event-log tests.
    kshim::host::RegistryClear();
    kshim::host::OsDevice* device = LoadAndAdd();
    ASSERT_EQ(device->AddStatus(), STATUS_SUCCESS);
    MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
    EXPECT_EQ(adapter->EnableSystemEventLog, 0);
    // Zero shows that a call made while the switch is off takes no serial number, although device
    // add and removal both pass places that log.
    EXPECT_EQ(adapter->EventSerialNumber, 0);
    os_.Remove(device);
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());

    // A later load with the value set finds the switch on: the switch does not outlive a load.
    os_.Unload();
    kshim::host::RegistrySetDword(kServiceKey, "EnableSystemEventLog", 1);
    device = LoadAndAdd();
    EXPECT_EQ(QZCxGetAdapter(device->Handle())->EnableSystemEventLog, 1);
    os_.Unload();
    // Now the opposite change: after a load with the switch on, a load without the value must read
    // 0 again. That last load is left for TearDown to unload.
    kshim::host::RegistryClear();
    device = LoadAndAdd();
    EXPECT_EQ(QZCxGetAdapter(device->Handle())->EnableSystemEventLog, 0);
}

TEST_F(DeviceAdd, FrameworkDriverFailureStopsTracingAndFailsTheLoad)
{
    kshim::host::FaultArm("wdf.create", "WDFDRIVER", 1, STATUS_INSUFFICIENT_RESOURCES);
    // A failed load leaves nothing to unload, so the driver entry itself has to stop the tracing
    // it started. The checks below look for exactly that.
    EXPECT_EQ(os_.Load(DriverEntry, u"wdrvcx"), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(os_.Loaded());
    EXPECT_FALSE(kshim::host::TraceSessionActive());
}

TEST_F(DeviceAdd, PowerStateNamesForTraces)
{
    struct Case {
        int state;
        const char* name;
    } cases[] = {{0, "Invalid"}, {1, "D0"}, {4, "D3"}, {5, "D3Final"}, {6, "PowerDevicePrepareForHibernation"},
                 {7, "PowerDeviceMaximum"}, {8, "UnKnownPowerState"}, {-1, "UnKnownPowerState"}};
    for (const Case& c : cases) {
        // The cast lets the table pass numbers outside the enumeration. 8 lies just above the last
        // named state, and -1 would slip past a signed check of the upper bound alone, so both
        // ends must give the fallback name.
        EXPECT_STREQ(QZCxPowerStateName(static_cast<WDF_POWER_DEVICE_STATE>(c.state)), c.name);
    }
}

// Calls the registry reader directly, without loading a driver, and so derives from the leak check
// alone. The registry is shared between tests and has to be emptied afterwards.
class ServiceValue : public shelltest::LeakCheckedTest {
protected:
    void TearDown() override
    {
        kshim::host::RegistryClear();
        LeakCheckedTest::TearDown();
    }
};

TEST_F(ServiceValue, FirstByteOfTheValueOrTheCallersByteUnchanged)
{
    kshim::host::RegistryClear();
    // 0x5A is a marker: finding it again after a failed read shows that the caller's byte was left
    // alone, so a caller can preset its default.
    UCHAR value = 0x5A;
    EXPECT_EQ(Ndis6CommonGetRegistryServiceValue(u"EnableSystemEventLog", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, 0x5A);

    // The key now exists but the value does not. The reader gives the same status as for a missing
    // key, so callers cannot tell the two apart.
    kshim::host::RegistryCreateKey(kServiceKey);
    EXPECT_EQ(Ndis6CommonGetRegistryServiceValue(u"EnableSystemEventLog", &value), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(value, 0x5A);

    kshim::host::RegistrySetValue(kServiceKey, "Empty", 3 /*REG_BINARY*/, {});
    EXPECT_NE(Ndis6CommonGetRegistryServiceValue(u"Empty", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x5A);

    // Stored little-endian, 0x0201 is the bytes 01 02 00 00, and the first one is returned. By the
    // same rule a DWORD of 0x0100 would read as 0. The lower-case name below shows that the lookup
    // ignores case.
    kshim::host::RegistrySetDword(kServiceKey, "EnableSystemEventLog", 0x0201);
    EXPECT_EQ(Ndis6CommonGetRegistryServiceValue(u"enablesystemeventlog", &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0x01);

    // A failed allocation of the value's buffer.
    kshim::host::FaultArm("pool", "ZV17", 1, STATUS_INSUFFICIENT_RESOURCES, 6);
    // The successful read above left 0x01 here, so the marker is put back before the next failure
    // is checked.
    value = 0x5A;
    EXPECT_EQ(Ndis6CommonGetRegistryServiceValue(u"EnableSystemEventLog", &value), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(value, 0x5A);
}

// The event-log writer on the adapter of the driver's own device add: its event-log switch is the driver
// entry's copy of the service value "EnableSystemEventLog" (1 unless a test stores another before the
// load), its device object the device's.
class EventLog : public DeviceAdd {
protected:
    // Loads with the registry as it stands at the call, so a test that wants another switch value
    // must store it first. The log is emptied before returning, but the adapter's serial number
    // keeps what device add used.
    MP_ADAPTER* Added()
    {
        kshim::host::OsDevice* device = LoadAndAdd();
        EXPECT_EQ(device->AddStatus(), STATUS_SUCCESS);
        MP_ADAPTER* adapter = QZCxGetAdapter(device->Handle());
        EXPECT_EQ(adapter->Fdo, WdfDeviceWdmGetDeviceObject(device->Handle()));
        kshim::host::ErrorLogClear();  // the device add's own entries
        return adapter;
    }
};

TEST_F(EventLog, DumpsAreCutIn184BytePiecesOfOneSerialNumber)
{
    MP_ADAPTER* adapter = Added();
    ASSERT_EQ(adapter->EnableSystemEventLog, 1);
    // One byte more than a full piece, the smallest length that needs a second one.
    UCHAR data[185];
    for (size_t i = 0; i < sizeof(data); ++i) {
        // Each byte holds its own index, and 184 still fits in a byte, so the first byte of the
        // second piece tells where the cut was made.
        data[i] = static_cast<UCHAR>(i);
    }
    struct Case {
        USHORT length;
        // False passes a null pointer together with a nonzero length. The row with length 10 then
        // expects the same 8 bytes as an empty dump, so the length is ignored without data.
        bool withData;
        std::vector<uint32_t> sequence;
        // Each piece is padded to a multiple of 4 and followed by 8 zero bytes. For 185 bytes: 184
        // + 8 = 192, then 1 padded to 4, plus 8 = 12. For 5 bytes: 8 + 8 = 16.
        std::vector<uint16_t> dumpSizes;
    } cases[] = {
        {185, true, {0x00010002, 0x00020002}, {192, 12}},
        {184, true, {0x00010001}, {192}},
        {0, true, {0x00010001}, {8}},
        {10, false, {0x00010001}, {8}},
        {5, true, {0x00010001}, {16}},
    };
    for (const Case& c : cases) {
        kshim::host::ErrorLogClear();
        EXPECT_EQ(WriteSystemEventLog(adapter, 0x40020407, 0, c.withData ? data : nullptr, c.length),
                  STATUS_SUCCESS);
        auto entries = kshim::host::ErrorLogSnapshot();
        ASSERT_EQ(entries.size(), c.sequence.size()) << c.length;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].errorCode, 0x40020407u);
            EXPECT_EQ(entries[i].sequenceNumber, c.sequence[i]) << c.length;
            EXPECT_EQ(entries[i].dumpDataSize, c.dumpSizes[i]) << c.length;
            EXPECT_EQ(entries[i].ioControlCode, entries[0].ioControlCode);
            // The entry grows with its dump: a dump of 192 bytes gives 240, one of 12 gives 60 and
            // the empty one of 8 gives 56.
            EXPECT_EQ(entries[i].entrySize, 56 + c.dumpSizes[i] - 8);
        }
        if (c.length == 185) {
            EXPECT_EQ(std::memcmp(entries[0].dumpData.data(), data, 184), 0);
            EXPECT_EQ(entries[1].dumpData[0], 184);
            EXPECT_EQ(entries[1].dumpData[1], 0);  // padding, then the 8 zero bytes
        }
    }
}

TEST_F(EventLog, SwitchOffWritesNothingAndKeepsTheSerial)
{
    kshim::host::RegistrySetDword(kServiceKey, "EnableSystemEventLog", 0);
    MP_ADAPTER* adapter = Added();
    ASSERT_EQ(adapter->EnableSystemEventLog, 0);
    // Read after the device add and compared with itself later, so the test does not depend on a
    // particular starting value.
    LONG serial = adapter->EventSerialNumber;
    UCHAR byte = 1;
    // A switched-off log counts as success, so callers need not treat it as an error. The null
    // adapter at the end gets the same answer.
    EXPECT_EQ(WriteSystemEventLog(adapter, EVENT_LOG_WAKE_SUPPORT, 0, &byte, 1), STATUS_SUCCESS);
    EXPECT_TRUE(kshim::host::ErrorLogSnapshot().empty());
    EXPECT_EQ(adapter->EventSerialNumber, serial);
    EXPECT_EQ(WriteSystemEventLog(nullptr, EVENT_LOG_WAKE_SUPPORT, 0, &byte, 1), STATUS_SUCCESS);
}

TEST_F(EventLog, MissingDeviceObjectOrEntryEndsTheCall)
{
    MP_ADAPTER* adapter = Added();
    // 300 bytes make two pieces, 184 and 116, so there is a second allocation to fail after the
    // first piece has been written.
    UCHAR data[300] = {};
    kshim::host::FaultArm("errorlog.alloc", "", 2);
    EXPECT_EQ(WriteSystemEventLog(adapter, 0x40020407, 0, data, sizeof(data)), static_cast<NTSTATUS>(0xFFFFFFFE));
    EXPECT_EQ(kshim::host::ErrorLogSnapshot().size(), 1u);  // the first piece stays written
    kshim::host::FaultClearAll();
    // No device object: only the device add sets it and nothing takes it back, so the writer's guard
    // is reached by clearing it here.
    adapter->Fdo = nullptr;  // no writer takes it back: the writer's guard alone
    // Four bytes fit in one piece, yet the status is the same as for the failed allocation above:
    // the caller cannot tell a missing device object from a missing entry.
    EXPECT_EQ(WriteSystemEventLog(adapter, 0x40020407, 0, data, 4), static_cast<NTSTATUS>(0xFFFFFFFE));
    EXPECT_EQ(kshim::host::ErrorLogOutstanding(), 0u);
}

}  // namespace
